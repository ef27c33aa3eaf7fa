// The status and diagnostics reports: line layouts, missing values and
// their replacements, list continuation lines, the 802.1X condition, the
// coexistence and transmit-power blocks (and blocks shorter than their
// counts), Bluetooth devices, the sorted scan list with its counts, and
// the test and ping results with concurrent tests in their place.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <ctime>
#include <optional>
#include <string>
#include <vector>

#include "platform/primlib/values.h"
#include "wifi/diagd/engine/wb_bluetooth_device.h"
#include "wifi/diagd/engine/wb_diagnostics_test_result.h"
#include "wifi/diagd/engine/wb_ping_result.h"
#include "wifi/diagd/engine/wb_wifi_channel.h"
#include "wifi/diagd/tools/wb_model_texts.h"
#include "wifi/diagd/tools/wb_status_report_texts.h"
#include "wifi/diagd/tools/tests/wb_utc_test_zone.h"

namespace tessel::brisance {
namespace {

// A byte block of 32-bit little-endian words.
prim::Ref<prim::Data> words(std::initializer_list<int32_t> values) {
    // Each value goes to uint32_t before it is shifted, so the shift works on the two's complement
    // bits of a negative number: -60 becomes the bytes C4 FF FF FF.
    std::vector<uint8_t> b;
    for (int32_t v : values)
        for (int i = 0; i < 4; ++i) b.push_back(static_cast<uint8_t>(static_cast<uint32_t>(v) >> (8 * i)));
    return prim::Data::make(b);
}

// Joins the blocks byte for byte with no padding or length between them, so a test can put a
// header before its records or leave a record cut short at the end.
prim::Ref<prim::Data> concat(std::initializer_list<prim::Ref<prim::Data>> parts) {
    std::vector<uint8_t> b;
    for (const auto& p : parts) b.insert(b.end(), p->begin(), p->end());
    return prim::Data::make(b);
}

// Compares whole lines, padding included, and gives the index of the first match, or npos when
// there is none.
size_t lineIndex(const std::vector<std::string>& lines, const std::string& line) {
    for (size_t i = 0; i < lines.size(); ++i)
        if (lines[i] == line) return i;
    return std::string::npos;
}

// Splits at each newline and leaves the newlines out. Blank lines are kept as empty strings, so
// indexes match the printed layout. Text after the last newline is dropped: a report line without
// its newline would be missing from the result.
std::vector<std::string> linesOf(const std::string& text) {
    std::vector<std::string> out;
    size_t start = 0;
    for (size_t nl; (nl = text.find('\n', start)) != std::string::npos; start = nl + 1)
        out.push_back(text.substr(start, nl - start));
    return out;
}

TEST(WBStatusReportTextsTest, TheSeparatorIsSixtyEightEmDashes) {
    // An em dash takes three bytes in UTF-8, so the size is 68 * 3 + 1 = 205, the last byte being
    // the newline. This is an ASSERT because the loop below cuts the string at offsets that need
    // this length.
    ASSERT_EQ(kWBReportSeparator.size(), 68u * 3 + 1);
    for (size_t i = 0; i < 68; ++i) EXPECT_EQ(kWBReportSeparator.substr(3 * i, 3), "\xE2\x80\x94");
    EXPECT_EQ(kWBReportSeparator.back(), '\n');
}

TEST(WBStatusReportTextsTest, NetworkStatusLinesAndReachability) {
    auto n = WBNetworkStatus::make();
    n->setPrimaryIPv4InterfaceName("en0");
    // IPv4 gets a service name but no ID, and IPv6 an ID but no name. Together they show that each
    // half of the parenthesis gets its own "(null)" while the interface name still prints.
    n->setPrimaryIPv4ServiceName("Wi-Fi");
    n->setPrimaryIPv4Addresses(prim::array({"192.168.1.20", "10.0.0.5"}));
    n->setPrimaryIPv6InterfaceName("en0");
    n->setPrimaryIPv6ServiceID("SVC-6");
    n->setPrimaryDNSAddresses(prim::array({"192.168.1.1", "8.8.8.8", "1.1.1.1"}));
    n->setIsCorvexReachable(0x2);
    EXPECT_EQ(WBLogNetworkStatus(n.get()),
              "    Primary IPv4         : en0 (Wi-Fi / (null))\n"
              "                         : 192.168.1.20\n"
              "                         : 10.0.0.5\n"
              "    Primary IPv6         : en0 ((null) / SVC-6)\n"
              "    DNS Addresses        : 192.168.1.1\n"
              "                         : 8.8.8.8\n"
              "                         : 1.1.1.1\n"
              "    Corvex               : Reachable\n");
    // A null status keeps all four labels. The addresses read "None" and the reachability falls to
    // "Not Reachable", the same text as for flags of 0.
    EXPECT_EQ(WBLogNetworkStatus(nullptr),
              "    Primary IPv4         : None\n"
              "    Primary IPv6         : None\n"
              "    DNS Addresses        : None\n"
              "    Corvex               : Not Reachable\n");

    // The rows show how the bits combine: 0x2 alone reads as reachable, adding 0x4 turns that into
    // not reachable, and 0x40000 adds the "(WWAN)" suffix without changing the verdict. So 0x40002
    // is reachable with the suffix, and 0x40006 is not reachable with it.
    const std::pair<int64_t, const char*> flags[] = {
        {0x2, "Reachable"},         {0x6, "Not Reachable"},          {0x40002, "Reachable (WWAN)"},
        {0x0, "Not Reachable"},     {0x40000, "Not Reachable (WWAN)"}, {0x40006, "Not Reachable (WWAN)"},
    };
    for (const auto& [f, want] : flags) {
        auto s = WBNetworkStatus::make();
        s->setIsCorvexReachable(f);
        // The label before the text and the newline after it make the search exact. Without them
        // "Reachable" would also be found inside "Not Reachable" and "Reachable (WWAN)".
        EXPECT_NE(WBLogNetworkStatus(s.get()).find(std::string("    Corvex               : ") + want + "\n"),
                  std::string::npos)
            << f;
    }
}

// The baseline for the Wi-Fi tests. It leaves out the country code, service ID, IPv6 addresses,
// channel and driver blocks on purpose of the missing-value checks, so setting one of them here
// changes what those checks see. Tests that need a block add it to the status they get back.
WBWiFiStatusRef joinedStatus(int64_t security) {
    auto s = WBWiFiStatus::make();
    s->setMacAddress("a4:83:e7:01:02:03");
    s->setInterfaceName("en0");
    s->setPowerOn(true);
    s->setPower(words({1, 2, 1, 1}));
    // The SSID is held twice, as bytes and as a string. The two are set separately, which lets a
    // test clear the bytes and leave the string in place.
    s->setSsid(prim::Data::make("Home", 4));
    s->setSsidString("Home");
    s->setBssid("00:11:22:33:44:55");
    s->setRssi(-52);
    s->setNoise(-92);
    s->setTxRate(866.7);
    s->setSecurity(security);
    s->setMcsIndex(9);
    s->setGuardInterval(800);
    s->setNumberOfSpacialStreams(2);
    s->setIpv4Addresses(prim::array({"192.168.1.20", "192.168.1.21", "192.168.1.22"}));
    s->setIpv4RouterAddress("192.168.1.1");
    s->setDnsAddresses(prim::array({"192.168.1.1"}));
    return s;
}

TEST(WBStatusReportTextsTest, WiFiStatusListsAndReplacements) {
    const auto lines = linesOf(WBLogWiFiStatus(joinedStatus(4).get()));
    EXPECT_EQ(lines.at(0), "    MAC Address          : a4:83:e7:01:02:03");
    EXPECT_EQ(lines.at(1), "    Interface Name       : en0");
    // The state text comes from the same function the report's wording is compared with, so this
    // checks the label, the "On" and the brackets, not the names of the states.
    EXPECT_EQ(lines.at(2), "    Power                : On [" + WBDescriptionForChainPowerStates(words({1, 2, 1, 1})->bytes()) + "]");
    EXPECT_EQ(lines.at(4), "    SSID                 : Home");
    EXPECT_EQ(lines.at(6), "    RSSI                 : -52 dBm");
    EXPECT_EQ(lines.at(7), "    Noise                : -92 dBm");
    EXPECT_EQ(lines.at(8), "    Tx Rate              : 866.7 Mbps");
    // Three addresses: the first on the labelled line, two continuations, then the router.
    const size_t v4 = lineIndex(lines, "    IPv4 Address         : 192.168.1.20");
    // Stops the test when the line is missing. Otherwise npos + 1 would wrap to 0 and the next
    // checks would compare the top of the report with address lines.
    ASSERT_NE(v4, std::string::npos);
    EXPECT_EQ(lines.at(v4 + 1), "                         : 192.168.1.21");
    EXPECT_EQ(lines.at(v4 + 2), "                         : 192.168.1.22");
    EXPECT_EQ(lines.at(v4 + 3), "    IPv4 Router          : 192.168.1.1");
    EXPECT_NE(lineIndex(lines, "    Guard Interval       : 800"), std::string::npos);
    // Missing values have two replacements, depending on the field: the country code prints
    // "(null)", while the service ID, the IPv6 address and the channel print "None".
    EXPECT_NE(lineIndex(lines, "    Country Code         : (null)"), std::string::npos);
    EXPECT_NE(lineIndex(lines, "    NetworkServiceID     : None"), std::string::npos);
    EXPECT_NE(lineIndex(lines, "    IPv6 Address         : None"), std::string::npos);
    EXPECT_NE(lineIndex(lines, "    Channel              : None"), std::string::npos);
    // Blocks the driver did not give.
    EXPECT_EQ(lines.at(lines.size() - 3), "    BTC Mode             : Unavailable");
    // Counted from the end, because the number of lines above depends on the addresses and the
    // security type. With no profile or transmit-power data set, these three close the report.
    EXPECT_EQ(lines.at(lines.size() - 2), "    Desense              : Unavailable");
    EXPECT_EQ(lines.at(lines.size() - 1), "    Chain Ack            : Unavailable");

    // No network: no SSID, BSSID or security, guard interval 0.
    const auto bare = linesOf(WBLogWiFiStatus(nullptr));
    EXPECT_EQ(bare.at(0), "    MAC Address          : (null)");
    // The brackets stay even when there are no chain states to put in them.
    EXPECT_EQ(bare.at(2), "    Power                : Off []");
    EXPECT_EQ(bare.at(4), "    SSID                 : None");
    EXPECT_EQ(bare.at(5), "    BSSID                : None");
    EXPECT_EQ(bare.at(9), "    Security             : None");
    EXPECT_EQ(bare.at(12), "    Guard Interval       : 0");
    // Security 9 is a type that brings the 802.1X lines when joined. With the SSID bytes gone it
    // reads "None", and the stored guard interval of 800 prints as 0. The SSID string is still
    // "Home" here, so it is the bytes that decide whether there is a network.
    auto unjoined = joinedStatus(9);
    unjoined->setSsid(nullptr);
    const auto u = linesOf(WBLogWiFiStatus(unjoined.get()));
    EXPECT_EQ(u.at(9), "    Security             : None");
    EXPECT_NE(lineIndex(u, "    Guard Interval       : 0"), std::string::npos);
}

TEST(WBStatusReportTextsTest, EnterpriseSecurityAddsThe8021XLines) {
    struct Case {
        int64_t security;
        bool eapol;
    };
    // Types 6 to 9 bring the 802.1X lines; 0, 1 and 4 do not.
    const Case cases[] = {{0, false}, {1, false}, {4, false}, {6, true}, {7, true}, {8, true}, {9, true}};
    for (const auto& c : cases) {
        const auto lines = linesOf(WBLogWiFiStatus(joinedStatus(c.security).get()));
        EXPECT_EQ(lines.at(9), "    Security             : " + WBDescriptionForSecurityType(c.security)) << c.security;
        // rfind with position 0 can match at the start of the line and nowhere else, so it is a
        // prefix test. What follows the label is left open, since the baseline sets no 802.1X
        // values.
        const bool has = lines.at(10).rfind("    802.1X Mode          : ", 0) == 0 &&
                         lines.at(11).rfind("    802.1X Supplicant    : ", 0) == 0;
        EXPECT_EQ(has, c.eapol) << c.security;
        // The PHY mode moves from index 10 to index 12 when the 802.1X lines are there. This also
        // catches a report that printed just one of the two, which the check above would count as
        // having none.
        EXPECT_EQ(lines.at(c.eapol ? 12 : 10).rfind("    PHY Mode             : ", 0), 0u) << c.security;
    }
    // An open network's security reads "None".
    EXPECT_EQ(linesOf(WBLogWiFiStatus(joinedStatus(0).get())).at(9), "    Security             : None");
}

// A coexistence profile record: mode 1, both bands, level 2, thresholds
// -60/-70, two chains, SISO entries three.
prim::Ref<prim::Data> profile(int32_t mode) {
    // The record is 35 words, 140 bytes: mode, bands, level, two thresholds, the chain count, four
    // chain acks, four power offsets, threshold and hysteresis for Wi-Fi and then Bluetooth, the
    // SISO count, eight enable entries and eight power entries. The counts, 2 and 3 here, say how
    // many entries of the fixed arrays are printed.
    return words({mode, 3, 2, -60, -70, 2, 1, 0, 1, 1, -2, -4, 0, 0, -70, 5, -80, 6,
                  3, 1, 0, 1, 0, 0, 0, 0, 0, 12, 10, 8, 0, 0, 0, 0, 0});
}

TEST(WBStatusReportTextsTest, OneCoexistenceProfile) {
    // The thresholds print in the reverse of their stored order: -60 then -70 in the record gives
    // [-70,-60]. The chain acks are stored as 1, 0, 1, 1, and the count of 2 cuts them to
    // [On,Off].
    EXPECT_EQ(WBLogBTCProfile(profile(1)->bytes()),
              "      Mode                        : " + WBDescriptionForCoexMode(1) + "\n"
              "      Desense                     : 2GHz 5GHz\n"
              "      Desense Level               : 2\n"
              "      Desense Thresh              : [-70,-60]\n"
              "      Chain Ack                   : [On,Off]\n"
              "      Chain Tx Power Offset       : [-2,-4]\n"
              "      WiFi RSSI Thresh / Hyst     : -70/5\n"
              "      BT RSSI Thresh / Hyst       : -80/6\n"
              "      SISO Resp Enable            : [1,0,1]\n"
              "      Max SISO Resp Power         : [12,10,8]\n");
    // Counts past the record's arrays list only what the arrays hold.
    const std::string big = WBLogBTCProfile(words({0, 0, 0, 0, 0, 99, 1, 1, 1, 1, 5, 6, 7, 8, 0, 0, 0, 0, 200,
                                                   1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16})->bytes());
    // A chain count of 99 is held to the four entries of the array.
    EXPECT_NE(big.find("      Chain Ack                   : [On,On,On,On]\n"), std::string::npos);
    // A SISO count of 200 is held to eight. The entries run from 1 to 16 across the two arrays, so
    // reading past the first one would show up as a 9 after the 8.
    EXPECT_NE(big.find("      SISO Resp Enable            : [1,2,3,4,5,6,7,8]\n"), std::string::npos);
    EXPECT_NE(big.find("      Max SISO Resp Power         : [9,10,11,12,13,14,15,16]\n"), std::string::npos);
}

TEST(WBStatusReportTextsTest, CoexistenceHeadersFollowTheSelectedProfile) {
    auto s = joinedStatus(4);
    s->setValue("btcConfig", words({1, 1, 1, 0, 1}));
    // The profiles follow a three-word header whose last word is their count, 3 here and 2 in the
    // 5GHz block. Each profile has its own mode, so the text under a header tells which record was
    // printed.
    s->setValue("btcProfiles2GHz", concat({words({1, 0, 3}), profile(1), profile(2), profile(3)}));
    s->setValue("btcProfiles5GHz", concat({words({1, 0, 2}), profile(4), profile(5)}));
    const std::string text = WBLogWiFiStatus(s.get());
    std::vector<std::string> headers;
    for (const auto& l : linesOf(text))
        if (l.find("BTC Profile") != std::string::npos) headers.push_back(l);
    // All 2.4GHz profiles come before the 5GHz ones, and the index starts again at 0 for each
    // band. With this configuration index 1 is active in 2.4GHz, while index 1 in 5GHz stays
    // inactive.
    const std::vector<std::string> want = {
        "    BTC Profile 2.4GHz [0]        : Inactive", "    BTC Profile 2.4GHz [1]        : Active",
        "    BTC Profile 2.4GHz [2]        : Inactive", "    BTC Profile 5GHz [0]          : Inactive",
        "    BTC Profile 5GHz [1]          : Inactive"};
    EXPECT_EQ(headers, want);
    // Each header is followed by its profile's lines.
    EXPECT_NE(text.find("    BTC Profile 2.4GHz [1]        : Active\n" + WBLogBTCProfile(profile(2)->bytes())),
              std::string::npos);

    // Without a configuration every profile is inactive; a count past the
    // buffer prints only the whole records it holds.
    auto t = joinedStatus(4);
    // The header announces nine profiles, but after its 12 bytes the buffer holds 152, which is
    // one record of 140 bytes and 12 left over. One profile is printed and the rest is dropped.
    t->setValue("btcProfiles2GHz", concat({words({1, 0, 9}), profile(1), words({1, 2, 3})}));
    const std::string cut = WBLogWiFiStatus(t.get());
    EXPECT_NE(cut.find("    BTC Profile 2.4GHz [0]        : Inactive\n"), std::string::npos);
    EXPECT_EQ(cut.find("BTC Profile 2.4GHz [1]"), std::string::npos);
}

TEST(WBStatusReportTextsTest, TransmitPowerBlocks) {
    auto s = joinedStatus(4);
    // Two records announced, one and a half held.
    s->setValue("txChainPower", concat({words({1, 2}), words({2, -3, 18, 0, 24}), words({1, 1})}));
    s->setValue("chainAck", words({1, 2, 1, 0}));
    // The mode is the second word, so this block reads as mode 3.
    s->setBtcMode(words({1, 3}));
    const std::string text = WBLogWiFiStatus(s.get());
    // The report does not keep the record's order. The words 2, -3, 18, 0, 24 are state, offset,
    // current, minimum and maximum, and the current power is printed ahead of the offset.
    EXPECT_NE(text.find("    Tx Power [0]         : " + WBDescriptionForTxPowerState(2) + "\n"
                        "      Current            : 18\n"
                        "      Offset             : -3\n"
                        "      Min                : 0\n"
                        "      Max                : 24\n"),
              std::string::npos)
        << text;
    // The half record is left out entirely, with no header and no partly filled lines.
    EXPECT_EQ(text.find("Tx Power [1]"), std::string::npos);
    EXPECT_NE(text.find("    Chain Ack            : [" + WBDescriptionForChainAckStates(words({1, 2, 1, 0})->bytes()) + "]\n"),
              std::string::npos);
    EXPECT_NE(text.find("    BTC Mode             : " + WBDescriptionForCoexMode(3) + "\n"), std::string::npos);
    // A negative count prints no block.
    auto n = joinedStatus(4);
    // A whole record follows the count of -1, so it is the count that suppresses the block and not
    // a lack of data.
    n->setValue("txChainPower", concat({words({1, -1}), words({2, -3, 18, 0, 24})}));
    EXPECT_EQ(WBLogWiFiStatus(n.get()).find("Tx Power ["), std::string::npos);
}

// Sets what the report prints for every device. The address is the same for all of them, so a test
// tells them apart by name.
WBBluetoothDeviceRef device(const char* name, bool paired, bool cloud, bool connected) {
    auto d = WBBluetoothDevice::make();
    d->setName(name);
    d->setAddress("00:1a:7d:da:71:13");
    d->setIsPaired(paired);
    d->setIsCloudPaired(cloud);
    d->setIsConnected(connected);
    return d;
}

TEST(WBStatusReportTextsTest, BluetoothStatusAndDevices) {
    auto s = WBBluetoothStatus::make();
    s->setPowerOn(true);
    s->setIsConnectable(true);
    // The connected device carries the extra values, because its entry goes on past the
    // "Connected" line. The headset's entry ends there.
    auto connected = device("Keys", true, false, true);
    connected->setValue("rssi", prim::Number::fromInt(-45));
    connected->setValue("manufacturer", prim::Number::fromInt(15));
    connected->setValue("lmpVersion", prim::Number::fromInt(9));
    connected->setValue("lmpSubversion", prim::Number::fromInt(12));
    connected->setValue("connectionModeInterval", prim::Number::fromInt(30));
    // The channel map is a string and is printed as it stands.
    connected->setValue("afhMap", prim::String::make("ffffffffffffff7f"));
    connected->setValue("isLowEnergy", prim::Boolean::get(true));
    s->setDevices(prim::array({device("Headset", true, true, false), connected}));
    const std::string text = WBLogBluetoothStatus(s.get());
    // The counts overlap: both devices are paired, one of them is also cloud paired and the other
    // is connected, which gives 2, 1 and 1. The device class is not set and is described as class
    // 0, 0.
    const std::string head =
        "    Power                : On\n"
        "    MAC Address          : None\n"
        "    Discoverable         : No\n"
        "    Connectable          : Yes\n"
        "    Scanning             : No\n"
        "    Devices              : 2 (paired=2 cloud=1 connected=1)\n"
        "\n"
        "    Headset\n"
        "    Address          : 00:1a:7d:da:71:13\n"
        "    Paired           : Yes\n"
        "    CloudPaired      : Yes\n"
        "    Connected        : No\n"
        "\n"
        "    Keys\n"
        "    Address          : 00:1a:7d:da:71:13\n"
        "    Paired           : Yes\n"
        "    CloudPaired      : No\n"
        "    Connected        : Yes\n"
        "    Type             : " +
        WBDescriptionForBluetoothDeviceClass(0, 0) + "\n";
    EXPECT_EQ(text.substr(0, head.size()), head);
    // The LMP version prints in hex without padding and the subversion with at least two digits: 9
    // and 12 give (0x9, 0x0c). The role, link mode and Corvex flag are not set and print as 0, 0
    // and "No".
    const std::string tail = "    RSSI             : -45 dBm\n"
                             "    Manufacturer     : " + WBDescriptionForBluetoothManufacturer(15) + " (0x9, 0x0c)\n"
                             "    Role             : " + WBDescriptionForBluetoothRole(0) + "\n"
                             "    Conn Mode        : " + WBDescriptionForBluetoothLinkMode(0) + "\n"
                             "    Conn Interval    : 30\n"
                             "    AFH Map          : ffffffffffffff7f\n"
                             "    LE               : Yes\n"
                             "    Corvex           : No\n"
                             "\n";
    // Takes everything after the head, so the two comparisons cover the whole report and extra
    // text at the end would fail.
    EXPECT_EQ(text.substr(head.size()), tail);
    EXPECT_EQ(WBLogBluetoothStatus(nullptr),
              "    Power                : Off\n"
              "    MAC Address          : None\n"
              "    Discoverable         : No\n"
              "    Connectable          : No\n"
              "    Scanning             : No\n"
              "    Devices              : 0 (paired=0 cloud=0 connected=0)\n"
              "\n");
}

// An absent SSID makes a hidden network, and channel 0 leaves the channel object unset rather than
// storing a zero. The signal strength is the same throughout, so it cannot affect the order.
WBWiFiScanResultRef network(std::optional<std::string> ssid, const char* bssid, int64_t channel, int64_t flags) {
    auto r = WBWiFiScanResult::make();
    if (ssid) {
        r->setSsid(prim::Data::make(ssid->data(), ssid->size()));
        r->setSsidString(*ssid);
    }
    r->setBssid(bssid);
    r->setRssi(-60);
    if (channel) {
        auto c = WBWiFiChannel::make();
        c->setChannel(channel);
        c->setFlags(flags);
        r->setChannel(c);
    }
    return r;
}

TEST(WBStatusReportTextsTest, ScanResultsSortedWithCounts) {
    // The counts line is followed by two blank lines even when there are no networks, and a null
    // list prints the same as an empty one.
    EXPECT_EQ(WBLogScanResults(nullptr), "total=0, 5GHz=0, 2GHz=0, ibss=0, hidden=0, passpoint=0, quayside=0\n\n\n");
    EXPECT_EQ(WBLogScanResults(prim::array({}).get()),
              "total=0, 5GHz=0, 2GHz=0, ibss=0, hidden=0, passpoint=0, quayside=0\n\n\n");

    auto ibss = network("beta", "00:00:00:00:00:02", 6, 0x8);
    ibss->setValue("isIBSS", prim::Boolean::get(true));
    auto station = network("Alpha", "00:00:00:00:00:09", 36, 0x10);
    // This record feeds both outputs: the product ID raises the quayside count to 1 and prints as
    // quayside=[120], and the WEP entry turns wep to "yes".
    station->setScanRecord(prim::dict({{"CORVEX_IE", prim::dict({{"CORVEX_IE_PRODUCT_ID", 120}})}, {"WEP", true}}));
    // The input is in exactly the reverse of the expected order, so an unsorted list fails. The
    // hidden network comes first, then Alpha, then BETA, whose BSSID ends in 01, before beta,
    // whose BSSID ends in 02.
    auto list = prim::array({ibss, network("BETA", "00:00:00:00:00:01", 149, 0x10), station,
                             network(std::nullopt, "00:00:00:00:00:05", 0, 0)});
    const std::string text = WBLogScanResults(list.get());
    const auto lines = linesOf(text);
    // The network without a channel is counted under 2GHz. It makes up the two there with beta on
    // channel 6, and the 5GHz pair are channels 36 and 149.
    EXPECT_EQ(lines.at(0), "total=4, 5GHz=2, 2GHz=2, ibss=1, hidden=1, passpoint=0, quayside=1");
    // The counts line and two blank lines make three, and each network adds its own line and a
    // blank one, so networks stand at indexes 3, 5, 7 and 9.
    ASSERT_EQ(lines.size(), 3u + 4 * 2);
    EXPECT_EQ(lines.at(3).rfind("<HIDDEN>, bssid=00:00:00:00:00:05, channel=[(null)], ", 0), 0u) << lines.at(3);
    // The SSID prints as text and as hex bytes in groups of four, so the five bytes of "Alpha"
    // split into 416c7068 and 61.
    EXPECT_EQ(lines.at(5).rfind("'Alpha' <416c7068 61>, bssid=00:00:00:00:00:09, ", 0), 0u) << lines.at(5);
    EXPECT_EQ(lines.at(7).rfind("'BETA' ", 0), 0u) << lines.at(7);
    EXPECT_EQ(lines.at(9).rfind("'beta' ", 0), 0u) << lines.at(9);
    EXPECT_EQ(lines.at(4), "");
    EXPECT_EQ(text.substr(text.size() - 2), "\n\n");
    // The base station's flags and model.
    const std::string alpha = *WBDescriptionForNetwork(station.get());
    EXPECT_NE(alpha.find(", wep=yes, ibss=no, ph=no, swap=no, hs20=no, quayside=[120]"), std::string::npos) << alpha;
    EXPECT_EQ(alpha.back(), ']');
    EXPECT_NE(lines.at(9).find(", rssi=-60, rsn=(null), wpa=(null), wep=no, ibss=yes, ph=no, swap=no, hs20=no, "),
              std::string::npos)
        << lines.at(9);
    // A null network gives an empty optional, not an empty string.
    EXPECT_FALSE(WBDescriptionForNetwork(nullptr));
}

// Local times print in UTC here, whatever the machine's zone.
class WBDiagnosticsReportTextsTest : public WBUTCZoneTest {};

// 2026-12-31 03:15:58 UTC, in seconds since the reference date.
constexpr double kAt = 1798686958.0 - prim::Date::kReferenceToUnix;

WBPingResultRef ping(const char* command, double started) {
    auto p = WBPingResult::make();
    p->setCommand(command);
    // The output repeats the command, so each printed block shows which ping it came from.
    p->setOutput(std::string(command) + " output");
    p->setStartedAt(started);
    // 1.25 and the offsets the tests use are exact in binary, so the milliseconds print without
    // rounding error.
    p->setEndedAt(started + 1.25);
    return p;
}

WBDiagnosticsTestResultRef test(int64_t id, prim::Ref<prim::Dictionary> info) {
    auto r = WBDiagnosticsTestResult::make();
    r->setTestID(id);
    r->setInfo(std::move(info));
    return r;
}

TEST_F(WBDiagnosticsReportTextsTest, ConcurrentResultsStandInTheirPlace) {
    auto a = test(1, nullptr), b = test(4, nullptr), c = test(12, nullptr);
    auto inner = test(53, prim::dict({{"ConcurrentResults", prim::array({c})}}));
    // The outer test is replaced by its two children. The inner one is a concurrent test too, and
    // c inside it gets no entry of its own.
    auto concurrent = test(53, prim::dict({{"ConcurrentResults", prim::array({b, inner})}}));
    const std::string text = WBLogDiagnosticsTestResults(prim::array({a, concurrent}).get());
    // One level deep: a nested concurrent test prints as itself.
    EXPECT_EQ(text, WBFormattedHeaderForDiagnosticsTestResults() + WBFormattedDescriptionForDiagnosticsTestResult(a.get()) +
                        WBFormattedDescriptionForDiagnosticsTestResult(b.get()) +
                        WBFormattedDescriptionForDiagnosticsTestResult(inner.get()));
    // The header prints even without results.
    EXPECT_EQ(WBLogDiagnosticsTestResults(nullptr), WBFormattedHeaderForDiagnosticsTestResults());
}

TEST_F(WBDiagnosticsReportTextsTest, PingResultsOfEveryDepth) {
    // This test holds both a list of pings and a single one. The list prints first and the single
    // ping after it.
    auto lan = test(1, prim::dict({{"PingResults", prim::array({ping("ping -c 1 a", kAt), ping("ping -c 1 b", kAt + 2)})},
                                   {"PingResult", ping("ping -c 1 c", kAt + 4)}}));
    // This ping sits below two levels of concurrent tests and is still found, whereas the results
    // report opens one level.
    auto deep = test(53, prim::dict({{"ConcurrentResults", prim::array({test(4, prim::dict({{"PingResult", ping("ping d", kAt + 6.5)}}))})}}));
    auto concurrent = test(53, prim::dict({{"ConcurrentResults", prim::array({deep})}}));
    auto none = test(2, nullptr);
    // The test without info adds nothing, not even a separator. The offsets carry over the minute:
    // 03:15:58 plus 6.5 seconds is 03:16:04.500, and the end 1.25 seconds later is 03:16:05.750.
    const std::string text = WBLogDiagnosticsPingResults(prim::array({lan, none, concurrent}).get());
    const std::string& sep = kWBReportSeparator;
    EXPECT_EQ(text, sep + "[03:15:58.000 - 03:15:59.250]\nping -c 1 a\nping -c 1 a output\n" +
                        sep + "[03:16:00.000 - 03:16:01.250]\nping -c 1 b\nping -c 1 b output\n" +
                        sep + "[03:16:02.000 - 03:16:03.250]\nping -c 1 c\nping -c 1 c output\n" +
                        sep + "[03:16:04.500 - 03:16:05.750]\nping d\nping d output\n");
    // A ping without times or text prints "(null)" in their place.
    auto bare = test(1, prim::dict({{"PingResult", WBPingResult::make()}}));
    EXPECT_EQ(WBLogDiagnosticsPingResults(prim::array({bare}).get()), sep + "[(null) - (null)]\n(null)\n(null)\n");
    // Unlike the results report, this one has no header, so a null list gives an empty string.
    EXPECT_EQ(WBLogDiagnosticsPingResults(nullptr), "");
}

} // namespace
} // namespace tessel::brisance
