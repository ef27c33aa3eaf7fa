// The LE attribute service of a running kelpd over real Hopwire: two
// clients at once check in, hear the manager state, are gated before
// check-in and after a wrong version, and check out; an internal client's
// tags, state text, problem report, debug commands, pairing agent and L2CAP
// channels.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "bluetooth/server/clients/testclient/le_client.h"
#include "bluetooth/server/core/tests/system/kelpd_system_support.h"
#include "platform/hopwire/hopwire.h"
#include "platform/primlib/plist.h"
#include "platform/testing/testing.h"

namespace kelp {
namespace {

using namespace std::chrono_literals;
using tessel::testing::waitFor;
namespace hw = tessel::hopwire;
namespace prim = tessel::prim;

using leclient::kAttService;
constexpr int64_t kVersion = 20161219;

// An attribute-service client of the test client library, checking in as
// a central of the framework's name.
struct LeClient : leclient::ServiceClient {
    LeClient() : ServiceClient(kAttService) {}
    void checkIn(int64_t version) { ServiceClient::checkIn("com.test.framework-name", 0, version); }
    // A message that waits for its reply; none on an error or a timeout.
    hw::Ref<hw::Dictionary> request(int64_t id, hw::Ref<hw::Dictionary> args = nullptr) { return requestSync(id, args); }
};

class LeAttributeServiceSystemTest : public testing::KelpdSystemTest {
protected:
    // Gives this test program one entitlement in the root's policy file.
    static void grantEntitlement(const char* entitlement) {
        namespace fs = std::filesystem;
        auto policy = prim::Dictionary::make();
        policy->set(fs::canonical("/proc/self/exe").string(),
                    prim::dict({{"SigningIdentifier", "com.corvex.kelpd.system.tests"},
                                {"Entitlements", prim::dict({{entitlement, true}})}}));
        ASSERT_TRUE(prim::writePlistFile(tessel::testing::testRoot() / "System/Library/Security/entitlements.plist",
                                         *policy, prim::PlistFormat::XML)
                        .ok());
    }
};

TEST_F(LeAttributeServiceSystemTest, TwoClientsCheckInHearTheStateAndCheckOut) {
    ASSERT_NO_FATAL_FAILURE(writeDescription(true));
    auto session = startUntilStackReady();
    ASSERT_TRUE(session);

    LeClient a, b;
    a.send(46); // a scan before check-in is ignored
    a.checkIn(kVersion);
    b.checkIn(kVersion - 1);
    ASSERT_TRUE(waitFor([&] { return a.states().size() == 1 && b.states().size() == 1; }, 20s))
        << testing::kelpdLog();
    EXPECT_EQ(a.states(), (std::vector<int64_t>{5})) << "the stack is up: On";
    EXPECT_EQ(b.states(), (std::vector<int64_t>{2})) << "a wrong version: Unsupported";

    // The session name is the signing identifier, the role, the pid and the id.
    const std::string prefix = "Received Hopwire check-in from session \"com.corvex.kelpd.system.tests-central-" +
                               std::to_string(::getpid()) + "-";
    EXPECT_TRUE(waitFor([&] { return testing::kelpdLog().find(prefix) != std::string::npos; }, 10s))
        << testing::kelpdLog();
    EXPECT_NE(testing::kelpdLog().find("Shoalkit version 20161218 differs from kelpd version 20161219"),
              std::string::npos);

    // A scan reaches the application manager, which hands it to the
    // observer, and the controller scans. The unsupported client's scan
    // never gets that far.
    auto scan = hw::Dictionary::make();
    scan->set("kSHMsgArgUUIDs", hw::Array::make());
    auto options = hw::Dictionary::make();
    options->setInt64("kSHScanOptionScanInterval", 96);
    options->setInt64("kSHScanOptionScanWindow", 48);
    scan->set("kSHMsgArgOptions", options);
    b.send(46, scan); // Unsupported: dropped
    a.send(46, scan);
    ASSERT_TRUE(waitFor(
        [&] {
            const std::string log = testing::kelpdLog();
            return log.find("Received 'start scan' request without duplicates for all UUIDs from session \"" +
                            prefix.substr(prefix.find('"') + 1)) != std::string::npos &&
                   log.find("Scanning started successfully") != std::string::npos;
        },
        20s))
        << testing::kelpdLog();
    {
        const std::string log = testing::kelpdLog();
        const std::string started = "LE start scanning for application '";
        const size_t first = log.find(started);
        EXPECT_NE(first, std::string::npos);
        EXPECT_EQ(log.find(started, first + 1), std::string::npos) << "only the supported client's scan";
    }
    ASSERT_TRUE(waitFor(
        [&] {
            ::kill(testing::kelpdStarts().back(), SIGUSR2);
            return waitFor([&] { return testing::kelpdLog().find("statedump: Sessions: 1") != std::string::npos; },
                           1s);
        },
        20s))
        << "the unsupported client registered nothing\n"
        << testing::kelpdLog();

    // A read of a device whose services kelpd does not know: a restricted
    // handle, refused at once with the client's own arguments.
    auto read = hw::Dictionary::make();
    read->set("kSHMsgArgDeviceUUID", hw::UUID::make(hw::UUID::Bytes{0xD0}));
    read->setInt64("kSHMsgArgCharacteristicHandle", 0x21);
    read->setInt64("kSHMsgArgCharacteristicValueHandle", 0x22);
    a.send(90, read);
    ASSERT_TRUE(waitFor([&] { return a.ids().size() == 2; }, 20s)) << testing::kelpdLog();
    {
        auto refused = a.events()[1];
        EXPECT_EQ(refused->getInt64("kSHMsgId"), 95);
        EXPECT_EQ(refused->getDictionary("kSHMsgArgs")->getInt64("kSHMsgArgResult"), 902);
        EXPECT_EQ(refused->getDictionary("kSHMsgArgs")->getInt64("kSHMsgArgCharacteristicValueHandle"), 0x22);
    }

    a.send(2);
    b.send(2);
    ASSERT_TRUE(waitFor([&] { return a.ids().size() == 3 && b.ids().size() == 2; }, 20s)) << testing::kelpdLog();
    // The scan before check-in got nothing.
    EXPECT_EQ(a.ids(), (std::vector<int64_t>{4, 95, 3}));
    EXPECT_EQ(b.ids(), (std::vector<int64_t>{4, 3}));
}

TEST_F(LeAttributeServiceSystemTest, InternalClientTagsReadsTheStateRunsDebugCommandsPairsAndOpensChannels) {
    ASSERT_NO_FATAL_FAILURE(writeDescription(true));
    // This test program as an internal client (access level 2).
    ASSERT_NO_FATAL_FAILURE(grantEntitlement("com.corvex.bluetooth.internal"));
    auto session = startUntilStackReady();
    ASSERT_TRUE(session);

    LeClient a;
    a.checkIn(kVersion);
    ASSERT_TRUE(waitFor([&] { return a.states().size() == 1; }, 20s)) << testing::kelpdLog();

    auto state = a.request(106);
    ASSERT_TRUE(state) << testing::kelpdLog();
    auto list = state->getArray("kSHMsgArgs");
    ASSERT_TRUE(list && list->count() == 1);
    const char* text = list->getDictionary(0)->getString("Local Device");
    ASSERT_NE(text, nullptr);
    for (const char* line : {"Name: ", "Model: ", "SW Version: ", "Address: "})
        EXPECT_NE(std::string(text).find(line), std::string::npos) << line << " in " << text;

    // Tags go on devices kelpd knows: one retrieved by its address.
    auto byAddress = hw::Dictionary::make();
    byAddress->setString("kSHMsgArgAddressString", "Public 00:1B:DC:0A:D1:02");
    auto retrieved = a.request(50, byAddress);
    ASSERT_TRUE(retrieved);
    auto devices = retrieved->getArray("kSHMsgArgDevices");
    ASSERT_TRUE(devices && devices->count() == 1);
    const hw::UUID::Bytes* device = devices->getDictionary(0)->getUUID("kSHMsgArgDeviceUUID");
    ASSERT_NE(device, nullptr);
    auto tag = hw::Dictionary::make();
    tag->set("kSHMsgArgDeviceUUID", hw::UUID::make(*device));
    tag->setString("kSHMsgArgName", "com.test.tag");
    a.send(73, tag);
    auto tagged = a.request(75, tag);
    ASSERT_TRUE(tagged);
    EXPECT_TRUE(tagged->getBool("kSHMsgArgData")) << "an internal client tags devices";
    a.send(74, tag);
    tagged = a.request(75, tag);
    ASSERT_TRUE(tagged);
    EXPECT_FALSE(tagged->getBool("kSHMsgArgData"));
    // A tag the daemon itself reads has its effect: a watch's keys are
    // shared, and no longer once it is untagged.
    tag->setString("kSHMsgArgName", "IsWristlet");
    for (const auto& [id, line] : {std::pair{73, "\" is tagged as a watch"}, std::pair{74, "\" is untagged as a watch"}}) {
        a.send(id, tag);
        EXPECT_TRUE(waitFor([line = line] { return testing::kelpdLog().find(line) != std::string::npos; }, 20s))
            << line << testing::kelpdLog();
    }

    auto report = hw::Dictionary::make();
    report->setInt64("kSHMsgArgReasonEnum", 1);
    a.send(16, report);
    EXPECT_TRUE(waitFor(
        [] {
            return testing::kelpdLog().find("BT Problem reported. Session:\"com.corvex.kelpd.system.tests-central-") !=
                   std::string::npos;
        },
        20s))
        << testing::kelpdLog();
    EXPECT_NE(testing::kelpdLog().find("reason:SHBTErrorReasonAdvertisingWatchNotFoundInternal"), std::string::npos);

    auto command = [](int64_t id) {
        auto inner = hw::Dictionary::make();
        inner->setInt64("kSHMsgId", id);
        auto selector = hw::Dictionary::make();
        selector->setInt64("kSHMsgArgState", 0);
        inner->set("kSHMsgArgs", selector);
        auto outer = hw::Dictionary::make();
        outer->set("kSHMsgArgs", inner);
        return outer;
    };
    a.send(107, command(9));
    auto stats = a.request(107, command(5));
    ASSERT_TRUE(stats) << testing::kelpdLog();
    for (const char* key : {"kSHTransmitStat", "kSHReceiveStat", "kSHSleepStat", "kSHOthersStat"})
        EXPECT_TRUE(stats->contains(key)) << key;
    EXPECT_TRUE(waitFor([] { return testing::kelpdLog().find("Unknown debug command with ID 9") != std::string::npos; },
                        20s))
        << testing::kelpdLog();
    EXPECT_NE(testing::kelpdLog().find("Handling debug command 5"), std::string::npos);

    // The pairing agent: no LE device is paired, and this device's
    // out-of-band data comes in its 34-byte form (r, then C).
    auto agent = hw::Dictionary::make();
    agent->setInt64("kSHMsgArgProgrammaticPairing", 1);
    a.send(5, agent);
    auto paired = a.request(7);
    ASSERT_TRUE(paired) << testing::kelpdLog();
    ASSERT_TRUE(paired->getArray("kSHMsgArgDevices"));
    EXPECT_EQ(paired->getArray("kSHMsgArgDevices")->count(), 0u);
    auto oob = a.request(12, tag);
    ASSERT_TRUE(oob) << testing::kelpdLog();
    ASSERT_EQ(oob->getData("kSHMsgArgPairingData").size(), 34u);
    EXPECT_EQ(oob->getData("kSHMsgArgPairingData")[0], 'r');
    EXPECT_EQ(oob->getData("kSHMsgArgPairingData")[17], 'c');
    EXPECT_TRUE(waitFor(
        [] { return testing::kelpdLog().find("with programmatic pairing enabled") != std::string::npos; }, 20s))
        << testing::kelpdLog();

    // L2CAP channels: a PSM of 0x10000 is dropped; an open towards a device
    // without a link fails at once.
    auto publish = hw::Dictionary::make();
    publish->setInt64("kSHMsgArgPSM", 0x10000);
    publish->setInt64("kSHMsgArgRequiresEncryption", 0);
    publish->set("kSHMsgArgOptions", hw::Dictionary::make());
    a.send(26, publish);
    auto open = hw::Dictionary::make();
    open->set("kSHMsgArgDeviceUUID", hw::UUID::make(hw::UUID::Bytes{0xD1, 0x03}));
    open->setInt64("kSHMsgArgPSM", 0x0080);
    open->set("kSHMsgArgOptions", hw::Dictionary::make());
    a.send(77, open);
    auto opened = [&] {
        auto ids = a.ids();
        return std::find(ids.begin(), ids.end(), 41) != ids.end();
    };
    ASSERT_TRUE(waitFor(opened, 20s)) << testing::kelpdLog();
    {
        for (auto& e : a.events()) {
            EXPECT_NE(e->getInt64("kSHMsgId"), 39) << "the bad publish has no answer";
            if (e->getInt64("kSHMsgId") != 41) continue;
            EXPECT_EQ(e->getDictionary("kSHMsgArgs")->getInt64("kSHMsgArgResult"), 1104) << "no LE link to the device";
            EXPECT_EQ(e->getDictionary("kSHMsgArgs")->getUInt64("kSHMsgArgPSM"), 0x0080u);
        }
    }
}

// Publishing a PSM registers it with the stack; the device to
// pair with and connect to was never seen, and it has no GATT link to
// discover services over: each of those is answered with its failure, never a
// success and never left waiting. Advertising is taken by the broadcaster (a second request of the
// same session is refused) and a service is published in the local GATT
// server.
TEST_F(LeAttributeServiceSystemTest, AdvertisingAndServicesRunAndPairingAnswersThatItCannotYet) {
    ASSERT_NO_FATAL_FAILURE(writeDescription(true));
    ASSERT_NO_FATAL_FAILURE(grantEntitlement("com.corvex.Kelpserv.programmaticPairing"));
    auto session = startUntilStackReady();
    ASSERT_TRUE(session);

    LeClient a;
    a.checkIn(kVersion);
    ASSERT_TRUE(waitFor([&] { return a.states().size() == 1; }, 20s)) << testing::kelpdLog();
    ASSERT_EQ(a.states(), (std::vector<int64_t>{5}));

    auto advertisement = hw::Dictionary::make();
    advertisement->setString("kSHAdvDataLocalName", "Lamp");
    a.send(17, advertisement);
    auto service = hw::Dictionary::make();
    service->setInt64("kSHMsgArgAttributeID", 4);
    service->set("kSHMsgArgUUID", hw::Data::make(std::vector<uint8_t>{0x18, 0x0D}));
    service->setInt64("kSHMsgArgType", 1);
    service->set("kSHMsgArgAttributeIDs", hw::Array::make());
    service->set("kSHMsgArgCharacteristics", hw::Array::make());
    a.send(19, service);
    auto pair = hw::Dictionary::make();
    const hw::UUID::Bytes device{0xD2, 0x07};
    pair->set("kSHMsgArgDeviceUUID", hw::UUID::make(device));
    a.send(8, pair);
    // Connecting, discovering a device's services and publishing a PSM.
    auto connect = hw::Dictionary::make();
    connect->set("kSHMsgArgDeviceUUID", hw::UUID::make(device));
    connect->set("kSHMsgArgOptions", hw::Dictionary::make());
    a.send(48, connect);
    auto discover = hw::Dictionary::make();
    discover->set("kSHMsgArgDeviceUUID", hw::UUID::make(device));
    discover->set("kSHMsgArgUUIDs", hw::Array::make());
    a.send(72, discover);
    auto publish = hw::Dictionary::make();
    publish->setInt64("kSHMsgArgPSM", 0x0081);
    publish->setInt64("kSHMsgArgRequiresEncryption", 0);
    publish->set("kSHMsgArgOptions", hw::Dictionary::make());
    a.send(26, publish);

    auto eventOf = [&](int64_t id) -> hw::Ref<hw::Dictionary> {
        for (auto& e : a.events())
            if (e->getInt64("kSHMsgId") == id) return e->getDictionary("kSHMsgArgs");
        return nullptr;
    };
    ASSERT_TRUE(waitFor([&] { return eventOf(28) && eventOf(30) && eventOf(14) && eventOf(52) && eventOf(82) && eventOf(39); },
                        20s))
        << "every request is answered; events " << a.ids().size() << "\n"
        << testing::kelpdLog();
    EXPECT_EQ(eventOf(28)->getInt64("kSHMsgArgResult"), 0) << "advertising: taken by the broadcaster";
    EXPECT_EQ(eventOf(30)->getInt64("kSHMsgArgResult"), 0) << "published in the local GATT server";
    EXPECT_EQ(eventOf(30)->getInt64("kSHMsgArgAttributeID"), 4);
    EXPECT_EQ(eventOf(14)->getInt64("kSHMsgArgResult"), 1) << "the pairing failed";
    ASSERT_TRUE(eventOf(14)->getUUID("kSHMsgArgDeviceUUID"));
    EXPECT_EQ(*eventOf(14)->getUUID("kSHMsgArgDeviceUUID"), device);
    EXPECT_EQ(eventOf(52)->getInt64("kSHMsgArgResult"), 8) << "connecting: an unknown device";
    ASSERT_TRUE(eventOf(52)->getUUID("kSHMsgArgDeviceUUID"));
    EXPECT_EQ(*eventOf(52)->getUUID("kSHMsgArgDeviceUUID"), device);
    EXPECT_EQ(eventOf(82)->getInt64("kSHMsgArgResult"), 312) << "discovery: no GATT link record";
    EXPECT_EQ(eventOf(39)->getInt64("kSHMsgArgResult"), 0) << "publishing a PSM: registered with the stack";
    EXPECT_EQ(eventOf(39)->getUInt64("kSHMsgArgPSM"), 0x0081u);

    // A second round gets the same answers, but for advertising, which the
    // session already does; the PSM was registered once.
    a.send(17, advertisement);
    ASSERT_TRUE(waitFor(
        [&] {
            auto ids = a.ids();
            return std::count(ids.begin(), ids.end(), 28) == 2;
        },
        20s))
        << testing::kelpdLog();
    {
        int64_t second = -1;
        for (auto& e : a.events())
            if (e->getInt64("kSHMsgId") == 28) second = e->getDictionary("kSHMsgArgs")->getInt64("kSHMsgArgResult");
        EXPECT_EQ(second, 122) << "already advertising";
    }
    const std::string log = testing::kelpdLog();
    for (const char* line : {"Registering L2CAP Channel with PSM 0x0081 for session"}) {
        const size_t first = log.find(line);
        EXPECT_NE(first, std::string::npos) << line;
        EXPECT_EQ(log.find(line, first + 1), std::string::npos) << line << " logged more than once";
    }
}

} // namespace
} // namespace kelp
