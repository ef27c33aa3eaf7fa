// The description texts: every table with its fallback, the bit-set and
// channel texts, the driver records and the scan-record elements.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "platform/primlib/values.h"
#include "wifi/diagd/tools/wb_description_texts.h"

namespace tessel::brisance {
namespace {

struct Case {
    std::string got, want;
};

void expectAll(std::initializer_list<Case> cases) {
    size_t row = 0;
    for (const auto& c : cases) {
        EXPECT_EQ(c.got, c.want) << "row " << row;
        ++row;
    }
}

TEST(WBDescriptionTexts, LookupTablesAndFallbacks) {
    expectAll({
        // The engine's own tables, reached through this family's header.
        {WBDescriptionForRequestType(7), "? (7)"},
        {WBDescriptionForPeerMessageType(15), "Cancel Perf"},
        {WBDescriptionForPeerMessageType(16), "? (16)"},
        {WBDescriptionForTrafficClass(150), "<150>"},
        {WBDescriptionForTrafficClass(700), "VI"},

        {WBDescriptionForFlingDiscoverableMode(0), "Off"},
        {WBDescriptionForFlingDiscoverableMode(1), "Contacts Only"},
        {WBDescriptionForFlingDiscoverableMode(2), "Everyone"},
        {WBDescriptionForFlingDiscoverableMode(3), "Unknown (3)"},
        {WBDescriptionForFlingDiscoverableMode(-1), "Unknown (-1)"},

        {WBDescriptionForPairlaneScheduleState(0), "Discovery"},
        {WBDescriptionForPairlaneScheduleState(9), "RealTimeData"},
        {WBDescriptionForPairlaneScheduleState(20), "Scan + RealtimeData"},
        {WBDescriptionForPairlaneScheduleState(22), "Piggyback Scan + Data"},
        {WBDescriptionForPairlaneScheduleState(24), "Forced"},
        {WBDescriptionForPairlaneScheduleState(1), "Unknown (1)"},
        {WBDescriptionForPairlaneScheduleState(0xFFFFFFFFu), "Unknown (4294967295)"},

        {WBDescriptionForIPv4ConfigMethod(3), "DHCP"},
        {WBDescriptionForIPv4ConfigMethod(7), "PPP"},
        {WBDescriptionForIPv4ConfigMethod(8), "? (8)"},
        {WBDescriptionForIPv6ConfigMethod(4), "Router Advertisement"},
        {WBDescriptionForIPv6ConfigMethod(5), "6to4"},
        {WBDescriptionForIPv6ConfigMethod(6), "? (6)"},

        {WBDescriptionForSecurityType(0), "None"},
        {WBDescriptionForSecurityType(4), "WPA2 Personal"},
        {WBDescriptionForSecurityType(5), "?"},
        {WBDescriptionForSecurityType(6), "Dynamic WEP"},
        {WBDescriptionForSecurityType(9), "WPA2 Enterprise"},
        {WBDescriptionForSecurityType(10), "?"},

        {WBDescriptionForEAPOLControlMode(2), "LoginWindow"},
        {WBDescriptionForEAPOLControlMode(4), "? (4)"},
        {WBDescriptionForEAPOLControlState(3), "Stopping"},
        {WBDescriptionForEAPOLControlState(-2), "? (-2)"},
        {WBDescriptionForSupplicantState(8), "NoAuthenticator"},
        {WBDescriptionForSupplicantState(9), "? (9)"},

        {WBDescriptionForPHYMode(0), "None"},
        {WBDescriptionForPHYMode(16), "11n"},
        {WBDescriptionForPHYMode(128), "11ac"},
        // Only single values have names: a set of modes shows as hex.
        {WBDescriptionForPHYMode(0x90), "? (0x90)"},
        {WBDescriptionForPHYMode(0xAB), "? (0xAB)"},

        {WBDescriptionForTxPowerState(1), "Disabled"},
        {WBDescriptionForTxPowerState(3), "3"},
        {WBDescriptionForCoexMode(3), "Full TDM"},
        {WBDescriptionForCoexMode(7), "Hybrid"},
        {WBDescriptionForCoexMode(8), "? (8)"},
        {WBDescriptionForPowerSourceType(3), "UPS"},
        {WBDescriptionForPowerSourceType(4), "? (4)"},
        {WBDescriptionForBatteryWarningLevel(1), "None"},
        {WBDescriptionForBatteryWarningLevel(3), "Final"},
        {WBDescriptionForBatteryWarningLevel(0), "? (0)"},
        {WBDescriptionForSpeedTestSize(5), "12MB"},
        {WBDescriptionForSpeedTestSize(0), "??? (0)"},
        {WBDescriptionForSpeedTestDirection(1), "Upload"},

        {WBDescriptionForWPACipher(4), "ccmp"},
        {WBDescriptionForWPACipher(3), "<3>"},
        {WBDescriptionForWPAAuthSelector(2), "psk"},
        {WBDescriptionForWPAAuthSelector(3), "<3>"},
        {WBDescriptionForRSNCipher(3), "aes_ocb"},
        {WBDescriptionForRSNCipher(0), "<0>"},
        {WBDescriptionForRSNAuthSelector(4), "ft_psk"},
        {WBDescriptionForRSNAuthSelector(5), "<5>"},

        {WBDescriptionForBluetoothRole(1), "Central"},
        {WBDescriptionForBluetoothRole(4), "Slave"},
        {WBDescriptionForBluetoothRole(5), "<5>"},
        {WBDescriptionForBluetoothLinkMode(2), "Sniff"},
        {WBDescriptionForBluetoothLinkMode(5), "<5>"},
        {WBDescriptionForWiFiDropReason(1), "Wi-Fi Link"},
        {WBDescriptionForWiFiDropReason(6), "Load Webpage"},
        {WBDescriptionForWiFiDropReason(7), "<7>"},
    });
}

TEST(WBDescriptionTexts, BluetoothManufacturer) {
    expectAll({
        {WBDescriptionForBluetoothManufacturer(0), "Ericsson"},
        {WBDescriptionForBluetoothManufacturer(2), "Intel"},
        {WBDescriptionForBluetoothManufacturer(13), "Texas Instruments"},
        {WBDescriptionForBluetoothManufacturer(15), "Broadcom"},
        {WBDescriptionForBluetoothManufacturer(29), "Qualcomm"},
        {WBDescriptionForBluetoothManufacturer(63), "Bluetooth SIG"},
        {WBDescriptionForBluetoothManufacturer(69), "Atheros Comms"},
        {WBDescriptionForBluetoothManufacturer(76), "Corvex"},
        {WBDescriptionForBluetoothManufacturer(82), "JandM"},
        {WBDescriptionForBluetoothManufacturer(87), "Harmon"},
        {WBDescriptionForBluetoothManufacturer(89), "Nordic"},
        {WBDescriptionForBluetoothManufacturer(90), "EMMicro"},
        {WBDescriptionForBluetoothManufacturer(91), "<91>"},
        {WBDescriptionForBluetoothManufacturer(-1), "<-1>"},
        {WBDescriptionForBluetoothManufacturer(65534), "<65534>"},
        {WBDescriptionForBluetoothManufacturer(65535), "Interop ID"},
    });
    // Every assigned identifier up to 90 has a name of its own.
    for (int64_t id = 0; id <= 90; ++id) {
        const std::string name = WBDescriptionForBluetoothManufacturer(id);
        EXPECT_FALSE(name.empty()) << id;
        EXPECT_NE(name.front(), '<') << id;
    }
}

TEST(WBDescriptionTexts, OpModeAndBands) {
    expectAll({
        {WBDescriptionForInterfaceOpMode(0x11), "MONITOR"},
        {WBDescriptionForInterfaceOpMode(0x1), "STA"},
        {WBDescriptionForInterfaceOpMode(0x3), "STA"},
        {WBDescriptionForInterfaceOpMode(0x2), "IBSS"},
        {WBDescriptionForInterfaceOpMode(0xA), "IBSS"},
        {WBDescriptionForInterfaceOpMode(0x8), "HOSTAP"},
        {WBDescriptionForInterfaceOpMode(0), "None"},
        {WBDescriptionForInterfaceOpMode(0x40), "? (0x40)"},
        {WBDescriptionForInterfaceOpMode(0x4), "? (0x4)"},
        {WBDescriptionForBands(0x3), "2GHz 5GHz"},
        {WBDescriptionForBands(0x1), "2GHz"},
        {WBDescriptionForBands(0x6), "5GHz"},
        {WBDescriptionForBands(0x4), "None"},
        {WBDescriptionForBands(0), "None"},
    });
}

WBWiFiChannelRef channel(int64_t number, std::optional<int64_t> flags) {
    auto c = WBWiFiChannel::make();
    c->setChannel(number);
    c->setFlags(flags);
    return c;
}

TEST(WBDescriptionTexts, ChannelAndWidth) {
    struct Row {
        int64_t number;
        std::optional<int64_t> flags;
        std::optional<std::string> channel, width;
    };
    const Row rows[] = {
        {36, 0x404, "36 (80 MHz, Active)", "80 MHz"},
        {36, 0x502, "36 (80 MHz, DFS)", "80 MHz"},
        {36, 0, "36 (?, Active)", std::nullopt},
        {36, std::nullopt, "36 (?, Active)", std::nullopt},
        {100, 0xC00 | 0x100, "100 (160 MHz, DFS)", "80 MHz"},
        // 160 MHz alone is no width this text knows.
        {100, 0x800, "100 (160 MHz, Active)", std::nullopt},
        {6, 0x6, "6 (40 MHz, Active)", "40 MHz"},
        {1, 0x2, "1 (20 MHz, Active)", "20 MHz"},
    };
    for (const auto& r : rows) {
        const auto c = channel(r.number, r.flags);
        EXPECT_EQ(WBDescriptionForChannel(c.get()), r.channel) << r.number << " " << r.flags.value_or(-1);
        EXPECT_EQ(WBDescriptionForChannelWidth(c.get()), r.width) << r.number << " " << r.flags.value_or(-1);
    }
    EXPECT_EQ(WBDescriptionForChannel(nullptr), std::nullopt);
    EXPECT_EQ(WBDescriptionForChannelWidth(nullptr), std::nullopt);
}

TEST(WBDescriptionTexts, PowerCapabilities) {
    EXPECT_EQ(WBDescriptionForPowerCapabilities(0x1), "CPU");
    EXPECT_EQ(WBDescriptionForPowerCapabilities(0x0F), "CPU Graphics Audio Network");
    // Only the low 8 bits are described.
    EXPECT_EQ(WBDescriptionForPowerCapabilities(0x1F03), "CPU Graphics");
    EXPECT_EQ(WBDescriptionForPowerCapabilities(0x1F00), std::nullopt);
    EXPECT_EQ(WBDescriptionForPowerCapabilities(0), std::nullopt);
}

TEST(WBDescriptionTexts, ReachabilityFlagsThroughTheFamily) {
    const std::string d = WBDescriptionForReachabilityFlags(0x2, "  ");
    EXPECT_EQ(d,
              "  TransientConnection: No\n  Reachable: Yes\n  ConnectionRequired: No\n  ConnectionOnTraffic: No\n"
              "  InterventionRequired: No\n  ConnectionOnDemand: No\n  IsLocalAddress: No\n  IsDirect: No\n"
              "  IsWWAN: No");
}

std::vector<uint8_t> u32s(std::initializer_list<uint32_t> values) {
    std::vector<uint8_t> out;
    for (uint32_t v : values) {
        for (int i = 0; i < 4; ++i) out.push_back(static_cast<uint8_t>(v >> (8 * i)));
    }
    return out;
}

TEST(WBDescriptionTexts, ChainStates) {
    const auto power = u32s({1, 3, 1, 2, 7, 0});
    EXPECT_EQ(WBDescriptionForChainPowerStates(power), "On,Tx,7");
    EXPECT_EQ(WBDescriptionForChainPowerStates(u32s({1, 0, 1, 2, 7, 0})), "");
    EXPECT_EQ(WBDescriptionForChainPowerStates({}), "");
    EXPECT_EQ(WBDescriptionForChainPowerStates(u32s({1, 5, 0, 1, 2, 3, 4})), "Off,On,Tx,Rx,Restricted");
    EXPECT_EQ(WBDescriptionForChainAckStates(u32s({1, 3, 0, 1, 2})), "Off,On,2");
    EXPECT_EQ(WBDescriptionForChainAckStates({}), "");
    // A count past the record's bytes lists only the entries it holds.
    EXPECT_EQ(WBDescriptionForChainPowerStates(u32s({1, 1000, 1, 3})), "On,Rx");
    EXPECT_EQ(WBDescriptionForChainAckStates(u32s({1, 0xFFFFFFFF})), "");
    // A record too short for its count has no entries.
    EXPECT_EQ(WBDescriptionForChainPowerStates(std::vector<uint8_t>{1, 0, 0, 0, 3}), "");
}

std::vector<uint8_t> desense(uint32_t bands, int16_t a, int16_t b, int16_t c, int16_t d) {
    auto out = u32s({1, bands});
    for (int16_t v : {a, b, c, d}) {
        out.push_back(static_cast<uint8_t>(v & 0xFF));
        out.push_back(static_cast<uint8_t>((static_cast<uint16_t>(v) >> 8) & 0xFF));
    }
    return out;
}

TEST(WBDescriptionTexts, Desense) {
    const auto level = u32s({1, 3});
    expectAll({
        {WBDescriptionForDesense(desense(0x3, -1, 2, 3, -4), level), "2GHz[-1,2] 5GHz[3,-4] lvl 3"},
        {WBDescriptionForDesense(desense(0x1, -1, 2, 3, -4), level), "2GHz[-1,2] lvl 3"},
        {WBDescriptionForDesense(desense(0x2, -1, 2, 3, -4), level), "5GHz[3,-4] lvl 3"},
        {WBDescriptionForDesense(desense(0x4, -1, 2, 3, -4), level), "None"},
        {WBDescriptionForDesense(desense(0x3, 1, 2, 3, 4), {}), ""},
        {WBDescriptionForDesense({}, level), ""},
        {WBDescriptionForDesense(desense(0x3, 1, 2, 3, 4), u32s({1, 0xFFFFFFFF})), "2GHz[1,2] 5GHz[3,4] lvl -1"},
    });
}

prim::Ref<prim::Array> numbers(std::initializer_list<int64_t> values) {
    auto a = prim::Array::make();
    for (int64_t v : values) a->append(prim::Number::fromInt(v));
    return a;
}

WBWiFiScanResultRef scanWith(const char* element, prim::Ref<prim::Dictionary> ie) {
    auto r = WBWiFiScanResult::make();
    auto record = prim::Dictionary::make();
    if (ie) record->set(element, ie);
    r->setScanRecord(record);
    return r;
}

TEST(WBDescriptionTexts, InformationElements) {
    auto rsn = prim::Dictionary::make();
    rsn->set("IE_KEY_RSN_MCIPHER", prim::Number::fromInt(4));
    rsn->set("IE_KEY_RSN_UCIPHERS", numbers({4}));
    rsn->set("IE_KEY_RSN_AUTHSELS", numbers({2}));
    EXPECT_EQ(WBDescriptionForRSNIE(scanWith("RSN_IE", rsn).get()),
              "[mcast=aes_ccm, ucast={ aes_ccm }, auths={ psk }]");
    // The WPA element has its own names, and only WPA_IE is read for it.
    EXPECT_EQ(WBDescriptionForWPAIE(scanWith("RSN_IE", rsn).get()), std::nullopt);

    auto wpa = prim::Dictionary::make();
    wpa->set("IE_KEY_WPA_MCIPHER", prim::Number::fromInt(2));
    wpa->set("IE_KEY_WPA_UCIPHERS", numbers({4, 2, 9}));
    wpa->set("IE_KEY_WPA_AUTHSELS", numbers({1, 2}));
    EXPECT_EQ(WBDescriptionForWPAIE(scanWith("WPA_IE", wpa).get()),
              "[mcast=tkip, ucast={ ccmp tkip <9> }, auths={ 8021x psk }]");

    // An element without its lists gives empty braces.
    auto bare = prim::Dictionary::make();
    bare->set("IE_KEY_RSN_MCIPHER", prim::Number::fromInt(5));
    EXPECT_EQ(WBDescriptionForRSNIE(scanWith("RSN_IE", bare).get()), "[mcast=wep104, ucast={ }, auths={ }]");

    EXPECT_EQ(WBDescriptionForRSNIE(scanWith("RSN_IE", nullptr).get()), std::nullopt);
    EXPECT_EQ(WBDescriptionForRSNIE(WBWiFiScanResult::make().get()), std::nullopt);
    EXPECT_EQ(WBDescriptionForWPAIE(nullptr), std::nullopt);
}

TEST(WBDescriptionTexts, BluetoothDeviceClass) {
    expectAll({
        {WBDescriptionForBluetoothDeviceClass(5, 0x10), "Peripheral - Keyboard"},
        {WBDescriptionForBluetoothDeviceClass(5, 0x20), "Peripheral - Mouse"},
        {WBDescriptionForBluetoothDeviceClass(5, 0x30), "Peripheral - Combo"},
        {WBDescriptionForBluetoothDeviceClass(5, 0x12), "Peripheral - Gamepad"},
        {WBDescriptionForBluetoothDeviceClass(5, 0x40), "Peripheral - 0x40"},
        {WBDescriptionForBluetoothDeviceClass(5, 0x1A), "Peripheral - Keyboard"},
        {WBDescriptionForBluetoothDeviceClass(6, 12), "Imaging - 0xc"},
        {WBDescriptionForBluetoothDeviceClass(6, 16), "Imaging - Scanner"},
        {WBDescriptionForBluetoothDeviceClass(6, 32), "Imaging - Printer"},
        {WBDescriptionForBluetoothDeviceClass(6, 36), "Imaging - 0x24"},
        {WBDescriptionForBluetoothDeviceClass(6, 1), "Imaging - 0x1"},
        {WBDescriptionForBluetoothDeviceClass(12, 3), "0xc - 0x3"},
        {WBDescriptionForBluetoothDeviceClass(31, 2), "Unclassified - 0x2"},
        {WBDescriptionForBluetoothDeviceClass(0, 0), "Misc - 0x0"},
        {WBDescriptionForBluetoothDeviceClass(3, 1), "Access Point - 0x1"},
        {WBDescriptionForBluetoothDeviceClass(1, 3), "Computer - Laptop"},
        {WBDescriptionForBluetoothDeviceClass(2, 3), "Phone - Smartphone"},
        {WBDescriptionForBluetoothDeviceClass(4, 3), "Audio - 0x3"},
        {WBDescriptionForBluetoothDeviceClass(4, 18), "Audio - Gaming Console"},
        {WBDescriptionForBluetoothDeviceClass(7, 5), "Wearable - Glasses"},
        {WBDescriptionForBluetoothDeviceClass(8, 0), "Toy - 0x0"},
        {WBDescriptionForBluetoothDeviceClass(9, 7), "Health - Data Display"},
    });
}

// ---- Leaky access-point statistics --------------------------------------------------

class LeakyAPRecord {
public:
    LeakyAPRecord() : bytes_(kWBLeakyAPStatsSize, 0) {}
    void set32(size_t offset, int32_t v) { std::memcpy(&bytes_[offset], &v, 4); }
    void set16(size_t offset, uint16_t v) { std::memcpy(&bytes_[offset], &v, 2); }
    void guard(size_t row, size_t index, int32_t v) { set32(4 + 88 * row + 4 * index, v); }
    void packets(size_t row, size_t slot, size_t index, int32_t v) { set32(444 + 1600 * row + 80 * slot + 4 * index, v); }
    std::string text() const { return WBDescriptionForLeakyAPStats(bytes_); }
    const std::vector<uint8_t>& bytes() const { return bytes_; }

private:
    std::vector<uint8_t> bytes_;
};

size_t occurrences(const std::string& text, const std::string& what) {
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
}

TEST(WBDescriptionTexts, LeakyAPRecordOfZeros) {
    const std::string t = LeakyAPRecord().text();
    const std::string ranges = " 0\t 0-1\t 1-2\t 2-3\t 3-4\t 4-5\t 5-6\t 6-7\t 7-8\t 8-9\t 9-10\t 11-15\t "
                               "16-20\t 21-30\t 31-60\t 60+\n";
    std::string zeros16;
    for (int i = 0; i < 16; ++i) zeros16 += " 0\t";
    std::string want = " \n AP STATUS DETERMINED AS: UNDEFINED \n";
    want += " \n GENERAL RX RATE PERIOD REPORT \n";
    want += " Number of events     :" + zeros16 + " \n";
    want += " Period Ranges [sec]  :" + ranges + " \n";
    want += " LINK DOWN LOW RX RATE PERIOD REPORT \n";
    want += " Number of events    :" + zeros16 + " \n";
    want += " Period Ranges [sec] :" + ranges + " \n";
    want += " ERRORS SUMMARY: GUARD PERIOD START TIME ZERO EVENT \n";
    want += " Number of reports:     0\t 0\t 0\t 0\t \n";
    want += " Guard Period reason:  FRTS\t SCAN\t PSF\t AW\t \n\n";
    for (const char* reason : {"FRTS", "SCAN", "Pairlane_PSF", "Pairlane_AW", "INVALID"}) {
        want += std::string(" ERRORS SUMMARY: LONG ") + reason + " GUARD PERIOD - TOTAL 0  \n";
        want += " Number of reports: \t 0\t 0\t 0\t 0\t 0\t 0\t 0 \n";
        want += "  Guard        Time: \t 16-20\t 21-30\t 31-40\t 41-50\t 51-100\t 101-200 201+\n";
        want += " \n";
    }
    want += " \n ERRORS SUMMARY: INVALID PACKET AMOUNT REPORTS \n";
    want += " Number of reports:       0\t 0\t 0\t 0\t \n";
    want += " Guard Period reason:     FRTS\t SCAN\t PSF\t AW\t \n";
    want += " \n ERRORS SUMMARY: PACKET ARRIVAL TIME BEFORE GUARD TIME PERIOD REPORTS \n";
    want += " Number of packets:       0\t 0\t 0\t 0\t \n";
    want += " Number of guard periods: 0\t 0\t 0\t 0\t \n";
    want += " Guard Period reason:     FRTS\t SCAN\t PSF\t AW\t \n";
    for (const char* reason : {"FRTS", "SCAN", "Pairlane_PSF", "Pairlane_AW", "INVALID"}) {
        want += std::string(" \n GUARD TIME ") + reason + " REPORT\n";
        want += " Guard Time distribution in 1 milisec granualty \n";
        want += " Number of reports:  \n";
        want += " Guard        Time:  \n";
    }
    EXPECT_EQ(t, want);
    EXPECT_EQ(occurrences(t, "Packet distribution"), 0u);
}

TEST(WBDescriptionTexts, LeakyAPStatusNames) {
    const std::pair<int32_t, const char*> rows[] = {
        {0, "AS: UNDEFINED \n"}, {1, "AS: NOT LEAKY \n"}, {2, "AS: IS LEAKY \n"}, {3, "AS:  INVALID \n"}, {-1, "AS:  INVALID \n"}};
    for (const auto& [status, line] : rows) {
        LeakyAPRecord r;
        r.set32(0x2314, status);
        EXPECT_NE(r.text().find(line), std::string::npos) << status;
    }
}

TEST(WBDescriptionTexts, LeakyAPReportCarriesTheRecordsValues) {
    LeakyAPRecord r;
    r.set32(0x2314, 2);
    r.set16(0x2318, 65535);
    r.set16(0x2318 + 2 * 15, 4);
    r.set16(0x2338 + 2, 9);
    r.set32(0x22CC, 1);
    r.set32(0x22CC + 12, -2);
    r.set32(0x2290 + 4, 6);
    r.set32(0x22A4 + 8, 7);
    r.set32(0x22B8, 8);
    // SCAN: a 3 ms guard counted 5 times, a 12 ms one twice, and long periods.
    r.guard(1, 3, 5);
    r.guard(1, 12, 2);
    r.guard(1, 15, 10);
    r.guard(1, 21, 20);
    // Packets within SCAN's 3 ms slot, and within its long slot 15.
    r.packets(1, 3, 0, 11);
    r.packets(1, 3, 2, 12);
    r.packets(1, 15, 21, 13);
    // A slot with packets but no guard count of its own is not shown.
    r.packets(1, 4, 2, 99);
    // The counted slots 12 and 21 hold no packets and get no section.
    const std::string t = r.text();

    EXPECT_NE(t.find(" Number of events     : 65535\t 0\t"), std::string::npos);
    EXPECT_NE(t.find(" 0\t 4\t \n Period Ranges [sec]  :"), std::string::npos);
    EXPECT_NE(t.find(" Number of events    : 0\t 9\t 0\t"), std::string::npos);
    EXPECT_NE(t.find(" Number of reports:     1\t 0\t 0\t -2\t \n"), std::string::npos);
    EXPECT_NE(t.find(" ERRORS SUMMARY: LONG SCAN GUARD PERIOD - TOTAL 30  \n"
                     " Number of reports: \t 10\t 0\t 0\t 0\t 0\t 0\t 20 \n"),
              std::string::npos);
    EXPECT_NE(t.find(" ERRORS SUMMARY: LONG FRTS GUARD PERIOD - TOTAL 0  \n"), std::string::npos);
    EXPECT_NE(t.find(" Number of reports:       0\t 6\t 0\t 0\t \n"), std::string::npos);
    EXPECT_NE(t.find(" Number of packets:       0\t 0\t 7\t 0\t \n"), std::string::npos);
    EXPECT_NE(t.find(" Number of guard periods: 8\t 0\t 0\t 0\t \n"), std::string::npos);
    EXPECT_NE(t.find(" \n GUARD TIME SCAN REPORT\n Guard Time distribution in 1 milisec granualty \n"
                     " Number of reports: \t 5\t 2 \n Guard        Time: \t 3\t 12 \n"
                     " \n Packet distribution within the Guard Time 3 [ time slot 1 milisecond] \n"
                     " Number of packets: \t 11\t 12 \n Time        Slots: \t 0\t 2 \n"
                     " \n Packet distribution within the Guard Time 15 [ time slot 1 milisecond] \n"
                     " Number of packets: \t 13 \n Time        Slots: \t 21 \n"
                     " \n GUARD TIME Pairlane_PSF REPORT\n"),
              std::string::npos)
        << t;
    EXPECT_EQ(occurrences(t, "Packet distribution"), 2u);
}

TEST(WBDescriptionTexts, LeakyAPSlotRowsReadTwentyTwoValues) {
    // Rows are 80 bytes apart but each holds 22 values: the last two of a
    // slot's row are the first two of the next slot's.
    LeakyAPRecord r;
    r.guard(0, 3, 1);
    r.packets(0, 4, 1, 42);
    EXPECT_NE(r.text().find(" Guard Time 3 [ time slot 1 milisecond] \n Number of packets: \t 42 \n"
                            " Time        Slots: \t 21 \n"),
              std::string::npos);
}

TEST(WBDescriptionTexts, LeakyAPTotalsDoNotWrap) {
    LeakyAPRecord r;
    for (size_t i = 15; i < 22; ++i) r.guard(4, i, 0x7FFFFFFF);
    EXPECT_NE(r.text().find("LONG INVALID GUARD PERIOD - TOTAL 15032385529  \n"), std::string::npos);
}

TEST(WBDescriptionTexts, LeakyAPAbsentOrShortRecord) {
    LeakyAPRecord r;
    EXPECT_EQ(WBDescriptionForLeakyAPStats({}), "");
    EXPECT_EQ(WBDescriptionForLeakyAPStats(std::span(r.bytes()).first(kWBLeakyAPStatsSize - 1)), "");
    // Bytes past the record are not part of it.
    std::vector<uint8_t> longer = r.bytes();
    longer.resize(kWBLeakyAPStatsSize + 100, 0xFF);
    EXPECT_EQ(WBDescriptionForLeakyAPStats(longer), r.text());
}

} // namespace
} // namespace tessel::brisance
