// The report texts of diagnostics test results: the header, a result's
// line with its verdict, finding, times and catalogue name, and its info
// entries in key order with lists one entry a line.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <ctime>
#include <optional>
#include <string>

#include "platform/primlib/values.h"
#include "wifi/diagd/engine/wb_ping_result.h"
#include "wifi/diagd/engine/wb_wifi_channel.h"
#include "wifi/diagd/engine/wb_wifi_scan_result.h"
#include "wifi/diagd/tools/wb_model_texts.h"
#include "wifi/diagd/tools/tests/wb_utc_test_zone.h"

namespace tessel::brisance {
namespace {

// 2026-12-31 03:15:58 UTC, in seconds since the reference date.
constexpr double kCompleted = 1798686958.0 - prim::Date::kReferenceToUnix;

// Local times print in UTC here, whatever the machine's zone.
class WBModelTextsTest : public WBUTCZoneTest {};

// Builds a result from plain values. An absent optional leaves that time unset, which prints as a
// dash, and leaving out `info` gives a result with no entries below its line. The verdict and the
// finding are separate inputs: nothing here ties a found condition to a failure.
WBDiagnosticsTestResultRef result(int64_t id, bool pass, bool found, std::optional<double> started,
                                  std::optional<double> completed, prim::Ref<prim::Dictionary> info = nullptr) {
    auto r = WBDiagnosticsTestResult::make();
    r->setTestID(id);
    r->setDidPass(pass);
    // The finding is stored as a number, not a flag: 1 prints YES under FOUND and 0 prints NO.
    r->setResult(found ? 1 : 0);
    r->setTestStarted(started);
    r->setTestCompleted(completed);
    r->setInfo(std::move(info));
    return r;
}

// The dashes show the column widths the rows must keep: 3, 29, 6, 5, 23 and 8 characters with two
// spaces between. A completed time such as 2026-12-31 03:15:58.125 fills its 23 exactly, so a
// change of time format has to change this header too.
TEST_F(WBModelTextsTest, TheHeaderNamesTheColumns) {
    EXPECT_EQ(WBFormattedHeaderForDiagnosticsTestResults(),
              " ID  TEST                           RESULT  FOUND  COMPLETED                TIME\n"
              "---  -----------------------------  ------  -----  -----------------------  --------\n");
}

// Each expected text ends in two line breaks: one closes the result's line, the other sets it
// apart from the next result even when no info entries follow.
TEST_F(WBModelTextsTest, OneLinePerResultUnderTheHeader) {
    struct Row {
        const char* name;
        WBDiagnosticsTestResultRef r;
        std::string want;
    };
    // The first row starts 0.532 s before the base time and ends 0.125 s after it, giving 0.657 s.
    // In the rounded row the carry goes past the milliseconds, so second 58 becomes 59. A quarter
    // second before 1970 has to read 23:59:59.750, which needs the fraction counted up from the
    // lower whole second, not cut towards zero. The duration needs both ends: with a completion
    // but no start, the date prints and the time is a dash.
    const Row rows[] = {
        {"pass", result(1, true, false, kCompleted - 0.532, kCompleted + 0.125),
         "  1  Ping LAN                       PASS    NO     2026-12-31 03:15:58.125  0.657 s\n\n"},
        // A time just short of a millisecond rounds to it.
        {"rounded", result(12, true, false, kCompleted, kCompleted + 0.9999996),
         " 12  IPv4 Assigned                  PASS    NO     2026-12-31 03:15:59.000  1.000 s\n\n"},
        {"before 1970", result(9, false, false, -prim::Date::kReferenceToUnix - 0.25, -prim::Date::kReferenceToUnix - 0.25),
         "  9  Reach Corvex                   FAIL    NO     1969-12-31 23:59:59.750  0.000 s\n\n"},
        {"found", result(24, false, true, kCompleted - 2, kCompleted),
         " 24  Congested Wi-Fi Channel        FAIL    YES    2026-12-31 03:15:58.000  2.000 s\n\n"},
        // Tests 33, 52, 57 and 58 report a condition that is no fault.
        {"both flags", result(57, true, true, kCompleted, kCompleted),
         " 57  Primary IPv4 is Wi-Fi          PASS    YES    2026-12-31 03:15:58.000  0.000 s\n\n"},
        {"longest name", result(41, true, false, kCompleted, kCompleted),
         " 41  Legacy Wi-Fi Rates (802.11b)   PASS    NO     2026-12-31 03:15:58.000  0.000 s\n\n"},
        // Outside the catalogue: the number stands for the name.
        {"id 59", result(59, false, false, std::nullopt, kCompleted),
         " 59  <59>                           FAIL    NO     2026-12-31 03:15:58.000  -\n\n"},
        {"id 0, no times", result(0, false, false, std::nullopt, std::nullopt),
         "  0  None                           FAIL    NO     -                        -\n\n"},
        {"no test id", WBDiagnosticsTestResult::make(),
         "  0  None                           FAIL    NO     -                        -\n\n"},
        {"a time no clock gives", result(4, false, false, -1e300, 1e300),
         "  4  Ping WAN                       FAIL    NO     -                        -\n\n"},
        {"not a number", result(4, false, false, 0.0, std::nan("")),
         "  4  Ping WAN                       FAIL    NO     -                        -\n\n"},
    };
    for (const auto& r : rows) EXPECT_EQ(WBFormattedDescriptionForDiagnosticsTestResult(r.r.get()), r.want) << r.name;
    // An absent result is one with nothing set.
    EXPECT_EQ(WBFormattedDescriptionForDiagnosticsTestResult(nullptr),
              "  0  None                           FAIL    NO     -                        -\n\n");
}

// The entries go in unsorted and come out by key, with names padded so the colons line up. The
// text also pins a form for each kind of value: a flag as YES, bytes as their count alone, and a
// nested dictionary on one line with its own keys sorted, so `b` then `a` prints a first.
TEST_F(WBModelTextsTest, InfoEntriesFollowInKeyOrder) {
    auto ping = WBPingResult::make();
    // Figures with fewer digits than the text shows bring out its fixed precision: the loss keeps
    // one decimal, while 1.5 and 0.1 become 1.500 and 0.100.
    ping->setAddress("192.168.1.1");
    ping->setPacketLoss(75.0);
    ping->setMin(0.412);
    ping->setAvg(1.5);
    ping->setMax(3.25);
    ping->setStddev(0.1);
    auto channel = WBWiFiChannel::make();
    channel->setChannel(36);
    channel->setFlags(0x404);
    auto info = prim::dict({
        {"PingResult", ping},
        {"CurrentChannel", channel},
        {"IPv4ConfigMethod", prim::Number::fromInt(4)},
        {"Ratio", prim::Number::fromDouble(0.25)},
        {"Joined", prim::Boolean::get(true)},
        {"InterfaceName", "en0"},
        {"Record", prim::Data::make("\x01\x02\x03", 3)},
        {"Nested", prim::dict({{"b", prim::Number::fromInt(2)}, {"a", prim::array({"x", "y"})}})},
    });
    // The temporary result lives until the end of this full expression, so the raw pointer stays
    // valid for the call.
    const std::string text = WBFormattedDescriptionForDiagnosticsTestResult(
        result(3, false, false, kCompleted - 1, kCompleted, info).get());
    EXPECT_EQ(text,
              "  3  Ping LAN (UrlLoader)           FAIL    NO     2026-12-31 03:15:58.000  1.000 s\n"
              "    CurrentChannel       : 36 (80 MHz, Active)\n"
              "    IPv4ConfigMethod     : 4\n"
              "    InterfaceName        : en0\n"
              "    Joined               : YES\n"
              "    Nested               : {a = (x, y), b = 2}\n"
              "    PingResult           : 192.168.1.1 loss=75.0% min/avg/max/stddev=0.412/1.500/3.250/0.100 ms\n"
              "    Ratio                : 0.25\n"
              "    Record               : <3 bytes>\n"
              "\n");
}

// A list directly under an info key gets a count and indented lines, unlike the array inside the
// nested dictionary above, which stays inline as (x, y). An empty list still prints its key, with
// 0 and no lines below.
TEST_F(WBModelTextsTest, ListsGiveTheirCountAndOneLineAnEntry) {
    // An absent name prints as <HIDDEN> without quotes, while a present one is quoted, which keeps
    // the two apart.
    auto network = [](std::optional<std::string> ssid, const char* bssid, int64_t ch, int64_t rssi) {
        auto n = WBWiFiScanResult::make();
        n->setSsidString(std::move(ssid));
        n->setBssid(bssid);
        auto c = WBWiFiChannel::make();
        c->setChannel(ch);
        c->setFlags(0x2);
        n->setChannel(c);
        n->setRssi(rssi);
        return n;
    };
    auto pings = prim::Array::make();
    auto info = prim::dict({
        {"RecommendedChannels", prim::array({prim::Number::fromInt(1), prim::Number::fromInt(11)})},
        {"ScanResults", prim::array({network("Home", "00:11:22:33:44:55", 6, -48), network(std::nullopt, "66:77:88:99:aa:bb", 1, -80)})},
        {"PingResults", pings},
    });
    EXPECT_EQ(WBFormattedDescriptionForDiagnosticsTestResult(result(37, false, true, kCompleted, kCompleted, info).get()),
              " 37  Conflicting PHY Mode 11n       FAIL    YES    2026-12-31 03:15:58.000  0.000 s\n"
              "    PingResults          : 0\n"
              "    RecommendedChannels  : 2\n"
              "        - 1\n"
              "        - 11\n"
              "    ScanResults          : 2\n"
              "        - 'Home' 00:11:22:33:44:55 channel=6 (20 MHz, Active) rssi=-48\n"
              "        - <HIDDEN> 66:77:88:99:aa:bb channel=1 (20 MHz, Active) rssi=-80\n"
              "\n");
}

// A sub-test shrinks to its number, name and verdict; its times and finding are left out. The
// outer verdict is passed in by hand as well: the helper does not work it out from the sub-tests.
TEST_F(WBModelTextsTest, AConcurrentResultListsItsSubTestsByVerdict) {
    auto info = prim::dict({{"ConcurrentResults", prim::array({result(1, true, false, kCompleted, kCompleted),
                                                               result(7, false, false, kCompleted, kCompleted)})}});
    EXPECT_EQ(WBFormattedDescriptionForDiagnosticsTestResult(result(53, false, false, kCompleted, kCompleted, info).get()),
              " 53  Concurrent                     FAIL    NO     2026-12-31 03:15:58.000  0.000 s\n"
              "    ConcurrentResults    : 2\n"
              "        - [1] Ping LAN PASS\n"
              "        - [7] Resolve DNS FAIL\n"
              "\n");
}

} // namespace
} // namespace tessel::brisance
