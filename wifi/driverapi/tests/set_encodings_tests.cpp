// Set request encodings: the records Corvex80211Set sends for its argument
// objects, and the arguments it refuses before anything is sent.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "wifi/driverapi/corvex80211_requests.h"
#include "wifi/driverapi/corvex80211_set_encodings.h"
#include "wifi/driverapi/tests/request_capture_support.h"

using namespace tessel;
using dreq_test::Bytes;
using dreq_test::Call;
using dreq_test::le16;
using dreq_test::le32;
using dreq_test::RequestCapture;
using prim::Ref;

namespace {

int32_t set(CorvexSession* s, uint32_t request, const Ref<prim::Value>& argument, int32_t value = 0) {
    return Corvex80211Set(s, request, value, argument.get(), argument ? 8 : 0);
}

Ref<prim::Array> ssidOnly(int n) {
    auto a = prim::Array::make();
    for (int i = 0; i < n; ++i) a->append(prim::dict({{"SSID_STR", "n" + std::to_string(i)}}));
    return a;
}

} // namespace

TEST(SetEncodings, RefusedArgumentsSendNothing) {
    RequestCapture driver;
    CorvexSession* s = driver.session();
    auto five = prim::array({1, 1, 1, 1, 1});
    struct Case {
        const char* name;
        uint32_t request;
        Ref<prim::Value> argument;
        int32_t expected;
    } cases[] = {
        {"power with five values", 19, five, -3900},
        {"log trigger version 1", 253, prim::dict({{"NEARBY_LOG_TRIGER_VER", 1}, {"NEARBY_LOG_TRIGER_UNIQUE_ID", 7}}),
         -3900},
        {"background scan of 20 SSIDs", 47, prim::dict({{"SCAN_SSID_LIST", ssidOnly(20)}}), -3900},
        {"channel without CHANNEL", 4, prim::dict({{"CHANNEL_FLAGS", 2}}), -3900},
        {"channel beyond 32 bits", 4, prim::dict({{"CHANNEL", int64_t(1) << 33}}), -3900},
        {"SSID of 33 bytes", 1, prim::str(std::string(33, 's')), -3900},
        {"BSSID unparsable", 9, prim::str("nope"), -3901},
        {"deauthenticate without address", 29, prim::dict({{"DEAUTH_REASON", 1}}), -3900},
        {"wake conditions above 5", 69, prim::dict({{"WOW_WAKE_CONDITIONS", prim::array({6})}}), -3900},
        {"thirteen wake patterns", 69,
         [] {
             auto a = prim::Array::make();
             for (int i = 0; i < 13; ++i) a->append(prim::bytes(Bytes{1}));
             return prim::dict({{"WOW_PATTERNS", a}});
         }(),
         -3900},
        {"virtual interface without role", 94, prim::dict(), -3900},
        {"peer service of type 3 with a key", 120,
         prim::dict({{"service_type", 3}, {"service_delete", 0}, {"service_key", prim::bytes(Bytes{1})}}), -3900},
        {"peer service without key", 120, prim::dict({{"service_type", 1}, {"service_delete", 0}}), -3900},
        {"traffic with empty contexts", 164, prim::dict({{"TR_PEER_CONTEXTS", prim::array()}}), -3900},
        {"traffic peer address of 5 bytes", 164,
         prim::dict({{"PAIRLANE_TR_UID", "u"}, {"PAIRLANE_TR_IFNAME", "nan0"},
                     {"PAIRLANE_TR_ADDR", prim::bytes(Bytes(5, 1))}}),
         -3900},
        {"peer key of 15 bytes", 219,
         prim::dict({{"STATION_MAC", prim::bytes(Bytes(6, 1))}, {"ENCRYPTION_KEY", prim::bytes(Bytes(15, 1))}}),
         -3900},
        {"learned data without SSID", 245, prim::dict(), -3900},
        {"coexistence chain of 6", 255, prim::dict(), -3900},
        {"chip reset text of 129", 239, prim::dict({{"CHIP_RESET_TRIGGER", std::string(129, 'r')}}), -3900},
        {"MCS index above 95", 66, prim::array({96}), -3900},
        {"unknown request", 150, prim::dict(), -3903},
        {"disassociate without reason", 22, prim::dict({{"X", 1}}), -3900},
    };
    for (const auto& c : cases) EXPECT_EQ(set(s, c.request, c.argument), c.expected) << c.name;
    EXPECT_TRUE(driver.calls().empty());
}

// Each limit refuses the first value past it, and the refusal sends nothing.
TEST(SetEncodings, ArgumentsJustPastTheirLimitsAreRefused) {
    RequestCapture driver;
    CorvexSession* s = driver.session();
    auto learned = [](size_t bytes) {
        return prim::dict({{"LEAKY_AP_SSID", "Leaky"},
                           {"LEAKY_AP_LEARNED_DATA_ARRAY",
                            prim::array({prim::dict({{"LEAKY_AP_BSSID", "2:11:22:33:44:55"},
                                                     {"LEAKY_AP_LEARNED_DATA", prim::bytes(Bytes(bytes, 1))}})})}});
    };
    auto coexistence = [](size_t chains) {
        auto d = prim::Dictionary::make();
        for (const char* key : {"UCM_VERSION", "UCM_PROFILE_INDEX", "UCM_MODE_STRONG_WL_BT", "UCM_MODE_WEAK_WL",
                                "UCM_MODE_WEAK_BT", "UCM_MODE_WEAK_WL_BT", "UCM_MODE_WL_HI_LO_RSSI_THRESH",
                                "UCM_MODE_WL_LO_HI_RSSI_THRESH", "UCM_MODE_BT_HI_LO_RSSI_THRESH",
                                "UCM_MODE_BT_LO_HI_RSSI_THRESH", "UCM_DESENSE_WL_HI_LO_RSSI_THRESH",
                                "UCM_DESENSE_WL_LO_HI_RSSI_THRESH", "UCM_ACK_PWR_WL_HI_LO_RSSI_THRESH",
                                "UCM_ACK_PWR_WL_LO_HI_RSSI_THRESH", "UCM_TX_PWR_WL_HI_LO_RSSI_THRESH",
                                "UCM_TX_PWR_WL_LO_HI_RSSI_THRESH"})
            d->set(key, prim::num(1));
        auto list = prim::Array::make();
        for (size_t i = 0; i < chains; ++i)
            list->append(prim::dict({{"UCM_DESENSE_LEVEL", 1}, {"UCM_ACK_PWR_STRONG_RSSI", 1}, {"UCM_ACK_PWR_WEAK_RSSI", 1},
                                     {"UCM_TX_PWR_STRONG_RSSI", 1}, {"UCM_TX_PWR_WEAK_RSSI", 1}}));
        d->set("UCM_CHAIN_ATTR", list);
        return d;
    };
    struct Case {
        const char* name;
        uint32_t request;
        Ref<prim::Value> argument;
    } cases[] = {
        {"background-scan SSID of 33 bytes", 47,
         prim::dict({{"SCAN_SSID_LIST", prim::array({prim::dict({{"SSID_STR", std::string(33, 's')}})})}})},
        {"seven wake conditions", 69, prim::dict({{"WOW_WAKE_CONDITIONS", prim::array({0, 1, 2, 3, 4, 5, 0})}})},
        {"traffic service name of 129", 164,
         prim::dict({{"TR_PEER_CONTEXTS", prim::array({prim::dict()})}, {"TR_SRV_NAME", std::string(129, 'n')}})},
        {"traffic interface name filling its field", 164,
         prim::dict({{"PAIRLANE_TR_UID", "u"}, {"PAIRLANE_TR_IFNAME", std::string(16, 'i')}})},
        {"learned data with an empty SSID", 245, prim::dict({{"LEAKY_AP_SSID", ""}})},
        {"learned data of 71 bytes", 245, learned(71)},
        {"coexistence with six chains", 255, coexistence(6)},
        {"channel flags one past 32 bits", 4,
         prim::dict({{"CHANNEL", 6}, {"CHANNEL_FLAGS", int64_t(UINT32_MAX) + 1}})},
    };
    for (const auto& c : cases) EXPECT_EQ(set(s, c.request, c.argument), -3900) << c.name;
    EXPECT_TRUE(driver.calls().empty());
    // At the limits themselves they are sent.
    EXPECT_EQ(set(s, 245, learned(72)), 0);
    EXPECT_EQ(set(s, 164, prim::dict({{"PAIRLANE_TR_UID", "u"}, {"PAIRLANE_TR_IFNAME", std::string(15, 'i')}})), 0);
    EXPECT_EQ(set(s, 255, coexistence(5)), 0);
    EXPECT_EQ(driver.calls().size(), 3u);
}

TEST(SetEncodings, SimpleRecords) {
    RequestCapture driver;
    CorvexSession* s = driver.session();
    struct Case {
        const char* name;
        uint32_t request;
        Ref<prim::Value> argument;
        Bytes expected;
    } cases[] = {
        {"channel 11", 4, prim::dict({{"CHANNEL", 11}}), {1, 0, 0, 0, 0, 0, 0, 0, 11, 0, 0, 0, 10, 0, 0, 0}},
        {"channel 36", 4, prim::dict({{"CHANNEL", 36}}), {1, 0, 0, 0, 0, 0, 0, 0, 36, 0, 0, 0, 18, 0, 0, 0}},
        {"channel 14", 4, prim::dict({{"CHANNEL", 14}}), {1, 0, 0, 0, 0, 0, 0, 0, 14, 0, 0, 0, 10, 0, 0, 0}},
        {"channel flags given", 4, prim::dict({{"CHANNEL", 1}, {"CHANNEL_FLAGS", 0x8}}),
         {1, 0, 0, 0, 0, 0, 0, 0, 1, 0, 0, 0, 8, 0, 0, 0}},
        // The largest 32-bit values are values, not overflows.
        {"channel of 32 ones", 4, prim::dict({{"CHANNEL", int64_t(UINT32_MAX)}}),
         {1, 0, 0, 0, 0, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0xFF, 18, 0, 0, 0}},
        {"channel flags of 32 ones", 4, prim::dict({{"CHANNEL", 6}, {"CHANNEL_FLAGS", int64_t(UINT32_MAX)}}),
         {1, 0, 0, 0, 0, 0, 0, 0, 6, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0xFF}},
        {"SSID up to the first zero", 1, prim::str(std::string("ab\0c", 4)), {'a', 'b'}},
        {"BSSID", 9, prim::str("0:12:34:a:c:ff"), {0, 0x12, 0x34, 0xa, 0xc, 0xff}},
        {"power", 19, prim::array({1, 0}), {1, 0, 0, 0, 2, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}},
        {"country code", 51, prim::str("DE"), {1, 0, 0, 0, 'D', 'E', 0, 0}},
        {"block ack", 62, prim::dict({{"BA", true}, {"IMMEDIATE_BA", 0}, {"CCBA", 1}, {"IMPLICIT_BA", false}}),
         {1, 0, 0, 0, 1, 0, 1, 0}},
        {"MCS set", 66, prim::array({0, 9, 76}), [] {
             Bytes b(16, 0);
             b[0] = 1;
             b[4] = 1;
             b[5] = 2;
             b[4 + 9] = 0x10;
             return b;
         }()},
        {"debug flags", 81, prim::dict({{"V_DBG_FLAG_CONNECTION", true}}), {2}},
        {"BSSID filter", 107, prim::dict({{"BSSID", prim::bytes(Bytes{1, 2, 3, 4, 5, 6})}}),
         {1, 0, 0, 0, 1, 2, 3, 4, 5, 6, 0, 0}},
        {"BSSID filter cleared", 107, nullptr, {1, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0, 0}},
        {"disassociate with reason", 22, prim::dict({{"DISASSOC_REASON", 3}}), {0, 0, 0, 0, 3, 0, 0, 0}},
        {"log trigger", 253, prim::dict({{"NEARBY_LOG_TRIGER_VER", 0}, {"NEARBY_LOG_TRIGER_UNIQUE_ID", 0x0102}}),
         {0, 0, 0, 0, 2, 1, 0, 0}},
        {"chain disable", 260, prim::dict({{"BTCOEX_2G_CHAIN_DISABLE", 1}, {"BTCOEX_2G_CHAIN_DISABLE_REASSOC", 0}}),
         {1, 0, 0, 0, 1, 0, 0, 0}},
    };
    for (const auto& c : cases) {
        driver.clear();
        ASSERT_EQ(set(s, c.request, c.argument), 0) << c.name;
        auto sent = driver.calls(c.request);
        ASSERT_EQ(sent.size(), 1u) << c.name;
        EXPECT_EQ(sent[0].data(), c.expected) << c.name;
    }
    // Integer-pointer forms: 117 carries the integer twice, 205 once.
    int32_t v = 7;
    ASSERT_EQ(Corvex80211Set(s, 117, 0, &v, 4), 0);
    auto sync = driver.calls(117);
    ASSERT_EQ(sync.size(), 1u);
    EXPECT_EQ(sync[0].request.value, 7u);
    EXPECT_EQ(sync[0].data(), (Bytes{0, 0, 0, 0, 0, 0, 0, 0, 7, 0, 0, 0}));
    EXPECT_EQ(Corvex80211Set(s, 205, 0, &v, 8), -3900);

    // Hosted networks without a dictionary stop: value 2, no data.
    driver.clear();
    ASSERT_EQ(set(s, 25, nullptr), 0);
    ASSERT_EQ(driver.calls(25).size(), 1u);
    EXPECT_EQ(driver.calls(25)[0].request.value, 2u);
    EXPECT_TRUE(driver.calls(25)[0].data().empty());

    // Chip reset: the trigger text one byte per character, or none.
    ASSERT_EQ(set(s, 239, prim::dict({{"CHIP_RESET_TRIGGER", "caf\xC3\xA9"}})), 0);
    ASSERT_EQ(set(s, 239, nullptr), 0);
    auto resets = driver.calls(239);
    ASSERT_EQ(resets.size(), 2u);
    ASSERT_EQ(resets[0].data().size(), size_t(kCorvex80211ChipResetRecordSize));
    EXPECT_EQ(Bytes(resets[0].data().begin() + 4, resets[0].data().begin() + 9), (Bytes{'c', 'a', 'f', 0xE9, 0}));
    EXPECT_EQ(resets[1].data()[4], 0);
    EXPECT_EQ(set(s, 239, prim::dict({{"CHIP_RESET_TRIGGER", "\xE2\x82\xAC"}})), -3900); // beyond eight bits

    // Rate set entries.
    auto rates = prim::array({prim::dict({{"RATESET_RATE", 54}, {"RATESET_FLAGS", 1}}),
                              prim::dict({{"RATESET_RATE", 6}, {"RATESET_FLAGS", 0}})});
    ASSERT_EQ(set(s, 32, rates), 0);
    const Bytes r = driver.calls(32).at(0).data();
    ASSERT_EQ(r.size(), size_t(kCorvex80211RateSetRecordSize));
    EXPECT_EQ(le16(r, 4), 2u);
    EXPECT_EQ(le32(r, 8 + 4), 54u);
    EXPECT_EQ(le32(r, 8 + 8), 1u);
    EXPECT_EQ(le32(r, 20 + 4), 6u);
    EXPECT_EQ(Corvex80211Set(s, 32, 0, rates.get(), 0), -3900); // size must be non-zero
}

TEST(SetEncodings, BackgroundScanEntries) {
    RequestCapture driver;
    CorvexSession* s = driver.session();
    auto list = prim::array({
        prim::dict({{"SSID_STR", "Home"}, {"HIDDEN_NETWORK", true}, {"HOTSPOT", 1}, {"BGSCANRSSITHRES", -75}}),
        prim::dict({{"BSSID", "1:2:3:4:5:6"}, {"ENTRY_NETWORK", true}, {"EXIT_NETWORK", true}}),
        prim::dict({{"BSSID", "1:2:3:4:5:7"}, {"EXIT_NETWORK", true}}),
        prim::dict({{"BSSID", "1:2:3:4:5:8"}}),
    });
    auto scan = prim::dict({{"SCAN_SSID_LIST", list},
                            {"SCAN_CHANNELS", prim::array({prim::dict({{"CHANNEL", 149}})})},
                            {"BGSCAN_CACHE", 2},
                            {"BGSCAN_CACHE_WSB_ROLLOVER", true}});
    ASSERT_EQ(set(s, 47, scan), 0);
    auto sent = driver.calls(47);
    ASSERT_EQ(sent.size(), 1u);
    const Bytes& r = sent[0].data();
    ASSERT_EQ(r.size(), size_t(kCorvex80211BackgroundScanRecordSize));
    EXPECT_EQ(le32(r, 4), 1u);
    EXPECT_EQ(le32(r, 8 + 4), 4u);
    EXPECT_EQ(r[8 + 48], 4); // hotspot
    EXPECT_EQ(r[8 + 49], 1); // hidden
    EXPECT_EQ(int32_t(le32(r, 8 + 52)), -75);
    EXPECT_EQ(le32(r, 904), 3u);
    EXPECT_EQ(Bytes(r.begin() + 908, r.begin() + 915), (Bytes{1, 2, 3, 4, 5, 6, 3}));
    EXPECT_EQ(r[908 + 7 + 6], 2);
    EXPECT_EQ(r[908 + 14 + 6], 1);
    EXPECT_EQ(le32(r, 2168), 1u);
    EXPECT_EQ(le32(r, 2172 + 4), 149u);
    EXPECT_EQ(le32(r, 3708), 2u);
    EXPECT_EQ(le32(r, 3712), 1u);
}

TEST(SetEncodings, TrafficRegistrationForms) {
    RequestCapture driver;
    CorvexSession* s = driver.session();
    auto peer = [](uint8_t last, const char* ifname) {
        return prim::dict({{"TR_PEER_ADDRESS", prim::bytes(Bytes{2, 0, 0, 0, 0, last})}, {"TR_IFNAME", ifname}});
    };
    auto three = prim::dict({{"TR_PEER_CONTEXTS", prim::array({peer(1, "nan0"), peer(2, "nan1"), peer(3, "nan2")})},
                             {"TR_SRV_NAME", "svc"},
                             {"TR_ACTIVE", true},
                             {"PAIRLANE_TR_CHANNEL", 6}});
    ASSERT_EQ(set(s, 164, three), 0);
    auto one = prim::dict({{"TR_PEER_CONTEXTS", prim::array({peer(9, "nan0")})}, {"TR_SRV_NAME", "svc"}});
    ASSERT_EQ(set(s, 164, one), 0);
    auto none = prim::dict({{"PAIRLANE_TR_UID", "uid"}, {"PAIRLANE_TR_IFNAME", "nan0"}, {"PAIRLANE_TR_ACTIVE", 1}});
    ASSERT_EQ(set(s, 164, none), 0);
    auto sent = driver.calls(164);
    ASSERT_EQ(sent.size(), 3u);
    const Bytes& m = sent[0].data();
    ASSERT_EQ(m.size(), 512u);
    EXPECT_EQ(le32(m, 0), 2u);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(m.data() + 4)), "svc");
    EXPECT_EQ(m[44], 1);
    EXPECT_EQ(m[60 + 28 * 2 + 5], 3);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(m.data() + 60 + 28 * 2 + 6)), "nan2");
    EXPECT_EQ(le16(m, 508), 6u);
    const Bytes& o = sent[1].data();
    ASSERT_EQ(o.size(), 180u);
    EXPECT_EQ(le32(o, 0), 1u);
    EXPECT_EQ(o[9], 9);
    EXPECT_EQ(le32(o, 12), 3u);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(o.data() + 152)), "nan0");
    const Bytes& n = sent[2].data();
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(n.data() + 16)), "uid");
    EXPECT_EQ(n[168], 1);
}

TEST(SetEncodings, PeerServiceBlobTravelsWithTheRecord) {
    RequestCapture driver;
    CorvexSession* s = driver.session();
    auto d = prim::dict({{"service_type", 2},
                         {"service_delete", 0},
                         {"service_key", prim::bytes(Bytes{0xA, 0xB})},
                         {"service_value", prim::bytes(Bytes{0xC})}});
    ASSERT_EQ(set(s, 120, d), 0);
    auto sent = driver.calls(120);
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(le16(sent[0].data(), 16), 12u);
    ASSERT_EQ(sent[0].segments.size(), 2u);
    EXPECT_EQ(sent[0].segments[1], (Bytes{2, 9, 0, 2, 0, 0xA, 0xB, 1, 0, 0, 0, 0xC}));
    EXPECT_EQ(sent[0].data()[10], 0);
}

TEST(SetEncodings, PeerKeyIsTwoSends) {
    RequestCapture driver;
    CorvexSession* s = driver.session();
    auto d = prim::dict({{"STATION_MAC", prim::bytes(Bytes{1, 2, 3, 4, 5, 6})},
                         {"ENCRYPTION_KEY", prim::bytes(Bytes(16, 0x5A))}});
    ASSERT_EQ(set(s, 219, d), 0);
    auto key = driver.calls(219), commit = driver.calls(220);
    ASSERT_EQ(key.size(), 1u);
    ASSERT_EQ(commit.size(), 1u);
    EXPECT_EQ(le32(key[0].data(), 4), 16u);
    EXPECT_EQ(le32(key[0].data(), 8), 5u);
    EXPECT_EQ(le16(key[0].data(), 14), 1u);
    EXPECT_EQ(key[0].data()[16], 0x5A);
    EXPECT_EQ(Bytes(key[0].data().begin() + 92, key[0].data().begin() + 98), (Bytes{1, 2, 3, 4, 5, 6}));
    EXPECT_EQ(commit[0].data(), (Bytes{1, 0, 0, 0, 5, 0, 0, 0}));

    driver.clear();
    driver.setHandler([](Call& c) -> int32_t { return c.request.type == 220 ? 16 : 0; });
    EXPECT_EQ(set(s, 219, d), 16);
    EXPECT_EQ(driver.calls().size(), 2u);
}

TEST(SetEncodings, VirtualInterfaceNameComesBack) {
    RequestCapture driver;
    CorvexSession* s = driver.session();
    driver.setHandler([](Call& c) -> int32_t {
        if (c.request.type == 94) std::memcpy(c.segments[0].data() + 16, "p2p0", 5);
        return 0;
    });
    auto d = prim::dict({{"VIRT_IF_ROLE", 3}});
    ASSERT_EQ(set(s, 94, d), 0);
    EXPECT_EQ(d->getString("VIRT_IF_NAME"), "p2p0");
    EXPECT_EQ(le32(driver.calls(94)[0].data(), 12), 3u);

    driver.setHandler([](Call&) -> int32_t { return 22; });
    auto e = prim::dict({{"VIRT_IF_ROLE", 3}});
    EXPECT_EQ(set(s, 94, e), -3900); // the standard mapping
    EXPECT_FALSE(e->contains("VIRT_IF_NAME"));
}

TEST(SetEncodings, WakeOnWirelessPatternsTravel) {
    RequestCapture driver;
    CorvexSession* s = driver.session();
    auto d = prim::dict({{"WOW_WAKE_CONDITIONS", prim::array({0, 5})},
                         {"WOW_BEACON_LOSS_TIME", 30},
                         {"WOW_PATTERNS", prim::array({prim::bytes(Bytes{1, 2, 3}), prim::bytes(Bytes{4})})}});
    ASSERT_EQ(set(s, 69, d), 0);
    auto sent = driver.calls(69);
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(le32(sent[0].data(), 4), 0x21u);
    EXPECT_EQ(le32(sent[0].data(), 8), 30u);
    EXPECT_EQ(le32(sent[0].data(), 12), 2u);
    ASSERT_GE(sent[0].segments.size(), 3u);
    EXPECT_EQ(sent[0].segments[1], (Bytes{1, 2, 3}));
    EXPECT_EQ(sent[0].segments[2], (Bytes{4}));
}

TEST(SetEncodings, CoexistenceAndLearnedData) {
    RequestCapture driver;
    CorvexSession* s = driver.session();
    auto coex = prim::dict({{"UCM_VERSION", 0x0102}});
    const char* keys[] = {"UCM_PROFILE_INDEX", "UCM_MODE_STRONG_WL_BT", "UCM_MODE_WEAK_WL", "UCM_MODE_WEAK_BT",
                          "UCM_MODE_WEAK_WL_BT", "UCM_MODE_WL_HI_LO_RSSI_THRESH", "UCM_MODE_WL_LO_HI_RSSI_THRESH",
                          "UCM_MODE_BT_HI_LO_RSSI_THRESH", "UCM_MODE_BT_LO_HI_RSSI_THRESH",
                          "UCM_DESENSE_WL_HI_LO_RSSI_THRESH", "UCM_DESENSE_WL_LO_HI_RSSI_THRESH",
                          "UCM_ACK_PWR_WL_HI_LO_RSSI_THRESH", "UCM_ACK_PWR_WL_LO_HI_RSSI_THRESH",
                          "UCM_TX_PWR_WL_HI_LO_RSSI_THRESH", "UCM_TX_PWR_WL_LO_HI_RSSI_THRESH"};
    int i = 0;
    for (const char* k : keys) coex->set(k, ++i);
    coex->set("UCM_CHAIN_ATTR", prim::array({prim::dict({{"UCM_DESENSE_LEVEL", 1},
                                                         {"UCM_ACK_PWR_STRONG_RSSI", -50},
                                                         {"UCM_ACK_PWR_WEAK_RSSI", 2},
                                                         {"UCM_TX_PWR_STRONG_RSSI", 3},
                                                         {"UCM_TX_PWR_WEAK_RSSI", 4}})}));
    ASSERT_EQ(set(s, 255, coex), 0);
    auto coexCalls = driver.calls(255);
    const Bytes& r = coexCalls.at(0).data();
    EXPECT_EQ(le16(r, 0), 0x0102u);
    EXPECT_EQ(r[3], 1);
    EXPECT_EQ(r[4], 1);
    EXPECT_EQ(r[18], 15);
    EXPECT_EQ(int8_t(r[20]), -50);
    driver.setHandler([](Call&) -> int32_t { return 22; });
    EXPECT_EQ(set(s, 255, coex), 22); // unmapped
    driver.setHandler(nullptr);

    auto learned = prim::dict({{"LEAKY_AP_SSID", "Cafe"},
                               {"LEAKY_AP_LEARNED_DATA_ARRAY",
                                prim::array({prim::dict({{"LEAKY_AP_BSSID", "1:2:3:4:5:6"},
                                                         {"LEAKY_AP_LEARNED_DATA", prim::bytes(Bytes(80, 7))}})})}});
    ASSERT_EQ(set(s, 245, learned), 0);
    auto learnedCalls = driver.calls(245);
    const Bytes& l = learnedCalls.at(0).data();
    ASSERT_EQ(l.size(), size_t(kCorvex80211LearnedDataRecordSize));
    EXPECT_EQ(le32(l, 0), 2u);
    EXPECT_EQ(le32(l, 4), 4u);
    EXPECT_EQ(le32(l, 40), 1u);
    EXPECT_EQ(l[84 + 5], 6);
    EXPECT_EQ(l[84 + 8 + 71], 7);
    EXPECT_EQ(l[84 + 8 + 72], 0);

    // The record holds ten entries: those past the tenth are left out, and
    // the tenth fills the record to its end.
    auto many = prim::Array::make();
    for (int i = 1; i <= 12; ++i)
        many->append(prim::dict({{"LEAKY_AP_BSSID", "2:0:0:0:0:" + std::to_string(i)},
                                 {"LEAKY_AP_LEARNED_DATA", prim::bytes(Bytes(72, uint8_t(i)))}}));
    driver.clear();
    ASSERT_EQ(set(s, 245, prim::dict({{"LEAKY_AP_SSID", "Cafe"}, {"LEAKY_AP_LEARNED_DATA_ARRAY", many}})), 0);
    auto tenCalls = driver.calls(245);
    ASSERT_EQ(tenCalls.size(), 1u);
    const Bytes& ten = tenCalls[0].data();
    ASSERT_EQ(ten.size(), size_t(kCorvex80211LearnedDataRecordSize));
    EXPECT_EQ(le32(ten, 40), 10u);
    EXPECT_EQ(ten[84 + 120 * 9 + 5], 0x10) << "the tenth entry's BSSID";
    EXPECT_EQ(ten.back(), 10) << "the tenth entry's data ends the record";
}
