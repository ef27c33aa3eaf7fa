// Two kelpd daemons, each under its own wardend and root, on two simulated
// controllers sharing one air, with kelp-leclient clients of each root:
// A's client advertises a service UUID, a name and manufacturer data, B's
// client scans for that UUID, B's controller hears A's advertisement
// across the air and B's client discovers A; both HCI traces decode in
// tshark without a malformed packet.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <string>

#include "bluetooth/server/core/tests/system/two_daemon_support.h"
#include "platform/testing/testing.h"

namespace kelp {
namespace {

using namespace std::chrono_literals;
using tessel::testing::waitFor;

// tshark's output for `arguments` over `trace` (standard error dropped).
std::string tshark(const std::filesystem::path& trace, const std::string& arguments) {
    const std::string command = "tshark -r '" + trace.string() + "' " + arguments + " 2>/dev/null";
    std::string out;
    if (FILE* p = ::popen(command.c_str(), "r")) {
        char buf[512];
        while (std::fgets(buf, sizeof buf, p)) out += buf;
        ::pclose(p);
    }
    return out;
}

class LeTwoDaemonSystemTest : public testing::TwoDaemonSystemTest {};

TEST_F(LeTwoDaemonSystemTest, BDiscoversAsAdvertisementAcrossTheAirAndBothTracesDecode) {
    auto advertiser = checkedInClient(a_, "com.test.advertiser");
    auto scanner = checkedInClient(b_, "com.test.scanner");

    // Manufacturer data is whole AD structures: company 0xFFFF, then 01 02.
    advertiser->command("send 17 {kSHAdvDataServiceUUIDs: [<FE3C>], kSHAdvDataLocalName: \"Tessel A\", "
                        "kSHAdvDataCorvexMfgData: <05FFFFFF0102>}");
    EXPECT_EQ(advertiser->lineStartingWith("event 28"), "event 28 {kSHMsgArgResult: 0}") << a_.log();
    scanner->command("send 46 {kSHMsgArgUUIDs: [<FE3C>], kSHMsgArgOptions: {}}");

    // B's controller reports A's advertising data, as A's host set it.
    const std::string report = "-Y 'bthci_evt.le_meta_subevent == 0x02 && btcommon.eir_ad.entry.uuid_16 == 0xfe3c' "
                               "-T fields -e btcommon.eir_ad.entry.device_name -e btcommon.eir_ad.entry.data";
    std::string heard;
    ASSERT_TRUE(waitFor([&] { return !(heard = tshark(b_.trace(), report)).empty(); }, 30s))
        << tshark(b_.trace(), "") << b_.log();
    EXPECT_EQ(heard.substr(0, heard.find('\n')), "Tessel A\t0102");
    // B was not unlocked since its boot: its scan drops unpaired devices
    // until the first unlock loads the protected device cache.
    b_.unlock();
    const std::string discovered = scanner->lineStartingWith("event 51");
    EXPECT_NE(discovered.find("kSHAdvDataLocalName: \"Tessel A\""), std::string::npos) << discovered << b_.log();
    EXPECT_NE(discovered.find("kSHAdvDataServiceUUIDs: [<fe3c>]"), std::string::npos) << discovered;

    for (const auto* side : {&a_, &b_}) {
        SCOPED_TRACE(side->name);
        EXPECT_NE(tshark(side->trace(), "-Y bthci_evt -T fields -e frame.number"), "");
        EXPECT_NE(tshark(side->trace(), "-Y bthci_cmd -T fields -e frame.number"), "");
        EXPECT_EQ(tshark(side->trace(), "-Y _ws.malformed -T fields -e frame.number"), "")
            << tshark(side->trace(), "-Y _ws.malformed");
    }
}

} // namespace
} // namespace kelp
