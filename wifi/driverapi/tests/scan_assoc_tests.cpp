// Scan parameters, scans, associations, hosted networks and the small key
// helpers, against a driver that records what the library sends.
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <string>

#include "platform/base/paths.h"
#include "platform/runloop/runloop.h"
#include "platform/testing/testing.h"
#include "wifi/driverapi/corvex80211_answers.h"
#include "wifi/driverapi/corvex80211_events.h"
#include "wifi/driverapi/corvex80211_keys.h"
#include "wifi/driverapi/corvex80211_requests.h"
#include "wifi/driverapi/corvex80211_scan_assoc.h"
#include "wifi/driverapi/tests/request_capture_support.h"

using namespace tessel;
using dreq_test::Bytes;
using dreq_test::Call;
using dreq_test::le16;
using dreq_test::le32;
using dreq_test::RequestCapture;
using prim::Ref;

namespace {

Bytes record(const prim::Dictionary* scan, int32_t* result = nullptr, bool* merge = nullptr, uint32_t* scans = nullptr) {
    Bytes r(kCorvex80211ScanRecordSize, 0xAA);
    bool m = false, q = false, t = false;
    int32_t rssi = 0;
    uint32_t n = 0;
    int32_t res = _buildScanParameters(scan, r.data(), &m, &rssi, &n, &q, &t);
    if (result) *result = res;
    if (merge) *merge = m;
    if (scans) *scans = n;
    return r;
}

Ref<prim::Array> ssidList(int n) {
    auto a = prim::Array::make();
    for (int i = 0; i < n; ++i) a->append(prim::dict({{"SSID_STR", "net" + std::to_string(i)}}));
    return a;
}

Ref<prim::Array> channelList(int n) {
    auto a = prim::Array::make();
    for (int i = 0; i < n; ++i) a->append(prim::dict({{"CHANNEL", i + 1}, {"CHANNEL_FLAGS", 10}}));
    return a;
}

} // namespace

TEST(ScanParameters, DefaultsWithoutDictionary) {
    int32_t r;
    bool merge;
    uint32_t scans;
    Bytes b = record(nullptr, &r, &merge, &scans);
    EXPECT_EQ(r, 0);
    EXPECT_EQ(le32(b, 0), 1u);
    EXPECT_EQ(le32(b, 4), 3u);   // BSS type
    EXPECT_EQ(le32(b, 52), 1u);  // scan type
    EXPECT_EQ(le32(b, 56), 1u);  // PHY mode
    EXPECT_EQ(le32(b, 1612), uint32_t(INT32_MIN));
    EXPECT_EQ(le32(b, 68), 0u);
    EXPECT_TRUE(merge);
    EXPECT_EQ(scans, 1u);
    EXPECT_EQ(_buildScanParameters(nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr), -3900);
}

TEST(ScanParameters, RejectsBadDictionaries) {
    struct Case {
        const char* name;
        Ref<prim::Dictionary> scan;
    } cases[] = {
        {"ssid with ssid list", prim::dict({{"SSID_STR", "a"}, {"SCAN_SSID_LIST", ssidList(1)}})},
        {"bssid with bssid list", prim::dict({{"BSSID", "0:1:2:3:4:5"}, {"SCAN_BSSID_LIST", prim::array()}})},
        {"ssid of 33 bytes", prim::dict({{"SSID_STR", std::string(33, 'x')}})},
        {"list element without ssid", prim::dict({{"SCAN_SSID_LIST", prim::array({prim::dict({{"X", 1}})})}})},
        {"list element not a dictionary", prim::dict({{"SCAN_SSID_LIST", prim::array({"a"})}})},
        {"bad bssid", prim::dict({{"BSSID", "zz:1:2:3:4:5"}})},
        {"channel without flags", prim::dict({{"SCAN_CHANNELS", prim::array({prim::dict({{"CHANNEL", 1}})})}})},
        {"dwell time beyond 16 bits", prim::dict({{"SCAN_DWELL_TIME", 70000}})},
        {"scan type not a number", prim::dict({{"SCAN_TYPE", "fast"}})},
    };
    for (const auto& c : cases) {
        int32_t r;
        record(c.scan.get(), &r);
        EXPECT_EQ(r, -3900) << c.name;
    }
}

TEST(ScanParameters, ListsAreCapped) {
    int32_t r;
    Bytes b = record(prim::dict({{"SCAN_SSID_LIST", ssidList(20)}, {"SCAN_CHANNELS", channelList(130)}}).get(), &r);
    ASSERT_EQ(r, 0);
    EXPECT_EQ(le32(b, 1616), 16u);
    EXPECT_EQ(le32(b, 68), 128u);
    // The last channel entry is the 128th channel; the 16th SSID entry is net15.
    EXPECT_EQ(le32(b, 72 + 127 * 12 + 4), 128u);
    const uint8_t* last = b.data() + 1620 + 15 * 56;
    EXPECT_EQ(le32(b, 1620 + 15 * 56), 1u);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(last + 8), le32(b, 1620 + 15 * 56 + 4)), "net15");
}

TEST(ScanParameters, FieldsAndFlags) {
    int32_t r;
    bool merge;
    uint32_t scans;
    auto scan = prim::dict({{"SSID_STR", "Home"},
                            {"BSSID", "0:12:34:a:c:ff"},
                            {"SCAN_MERGE", 0},
                            {"SCAN_FLAGS", 0x100},
                            {"SCAN_LOW_PRIORITY", 1},
                            {"SCAN_INC_OFFCHANNEL_BSS", true},
                            {"SCAN_RSSI_THRESHOLD", -70},
                            {"SCAN_NUM_SCANS", 3},
                            {"SCAN_TYPE", 3},
                            {"SCAN_DWELL_TIME", 40},
                            {"SCAN_REST_TIME", 15}});
    Bytes b = record(scan.get(), &r, &merge, &scans);
    ASSERT_EQ(r, 0);
    EXPECT_EQ(le32(b, 16), 4u);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(b.data() + 20), 4), "Home");
    const uint8_t bssid[6] = {0x00, 0x12, 0x34, 0x0a, 0x0c, 0xff};
    EXPECT_EQ(std::memcmp(b.data() + 8, bssid, 6), 0);
    EXPECT_FALSE(merge); // a number stands for a boolean
    EXPECT_EQ(le32(b, 1608), 0x100u | 2u | 8u);
    EXPECT_EQ(int32_t(le32(b, 1612)), -70);
    EXPECT_EQ(scans, 3u);
    EXPECT_EQ(le32(b, 52), 3u);
    EXPECT_EQ(le16(b, 60), 40u);
    EXPECT_EQ(le32(b, 64), 15u);
}

TEST(HexBytes, Table) {
    struct Case {
        const char* text;
        size_t max;
        bool ok;
        size_t count;
        Bytes bytes;
    } cases[] = {
        {"", 8, true, 0, {}},
        {"   ", 8, true, 0, {}},
        {"  0aFf", 8, true, 2, {0x0a, 0xff}},
        {"abc", 8, false, 1, {0xab}},
        {"12zz", 8, false, 1, {0x12}},
        {"010203", 2, true, 2, {1, 2}}, // further pairs checked, not stored
        {"0102x3", 2, false, 2, {1, 2}},
    };
    for (const auto& c : cases) {
        uint8_t out[8] = {};
        size_t count = 99;
        EXPECT_EQ(_parseHexBytes(c.text, strlen(c.text), c.max, out, &count), c.ok) << c.text;
        EXPECT_EQ(count, c.count) << c.text;
        EXPECT_EQ(Bytes(out, out + c.bytes.size()), c.bytes) << c.text;
    }
}

TEST(PresharedKey, PassphraseHexAndErrors) {
    uint8_t key[32];
    bool hashed = true;
    const uint8_t ssid[] = {'I', 'E', 'E', 'E'};
    EXPECT_EQ(_derivePresharedKey("1234567", key, &hashed, ssid, 4), -100);
    EXPECT_FALSE(hashed);
    EXPECT_EQ(_derivePresharedKey(nullptr, key, &hashed, ssid, 4), -100);
    EXPECT_EQ(_derivePresharedKey("password", key, nullptr, nullptr, 0), -100);
    EXPECT_EQ(_derivePresharedKey(std::string(64, 'g').c_str(), key, &hashed, ssid, 4), -100);

    // IEEE 802.11i test vector: "password", SSID "IEEE".
    ASSERT_EQ(_derivePresharedKey("password", key, &hashed, ssid, 4), 0);
    EXPECT_TRUE(hashed);
    const uint8_t expected[32] = {0xf4, 0x2c, 0x6f, 0xc5, 0x2d, 0xf0, 0xeb, 0xef, 0x9e, 0xbb, 0x4b,
                                  0x90, 0xb3, 0x8a, 0x5f, 0x90, 0x2e, 0x83, 0xfe, 0x1b, 0x13, 0x5a,
                                  0x70, 0xe2, 0x3a, 0xed, 0x76, 0x2e, 0x97, 0x10, 0xa1, 0x2e};
    EXPECT_EQ(std::memcmp(key, expected, 32), 0);

    std::string hex;
    for (int i = 0; i < 32; ++i) hex += "0" + std::string(1, "0123456789abcdef"[i % 16]);
    ASSERT_EQ(_derivePresharedKey(hex.c_str(), key, &hashed, ssid, 4), 0);
    EXPECT_FALSE(hashed);
    EXPECT_EQ(key[0], 0x00);
    EXPECT_EQ(key[15], 0x0f);
    EXPECT_EQ(key[31], 0x0f);
}

TEST(BooleanFromNumber, NumbersBecomeBooleans) {
    auto zero = prim::num(0), five = prim::num(5), half = prim::num(0.5);
    auto text = prim::str("yes");
    EXPECT_EQ(_booleanFromNumber(zero.get()), prim::Boolean::get(false).get());
    EXPECT_EQ(_booleanFromNumber(five.get()), prim::Boolean::get(true).get());
    EXPECT_EQ(_booleanFromNumber(half.get()), prim::Boolean::get(true).get());
    EXPECT_EQ(_booleanFromNumber(text.get()), text.get());
    EXPECT_EQ(_booleanFromNumber(nullptr), nullptr);
}

TEST(RangingPeerList, EntriesFromEachForm) {
    Bytes r(kCorvex80211RangingPeerRecordSize, 0xEE);
    EXPECT_EQ(_buildRangingPeerList(prim::array().get(), nullptr), -3900);
    auto peers = prim::array({
        prim::dict({{"STATION_MAC", "1:2:3:4:5:6"},
                    {"RANGING_PMK", prim::bytes(Bytes(70, 0x11))},
                    {"RANGING_NUM_MEASUREMENTS", 4},
                    {"RANGING_CORE_MASK", 3},
                    {"RANGING_RETURN_PARTIAL", true}}),
        // Skipped: no address. Its key must not reach the next peer.
        prim::dict({{"RANGING_PMK", prim::bytes(Bytes(16, 0x22))}}),
        "a:b:c:d:e:f",
        "not an address",
        prim::bytes(Bytes{9, 8, 7, 6, 5, 4, 3}),
        prim::num(5),
    });
    ASSERT_EQ(_buildRangingPeerList(peers.get(), r.data()), 0);
    EXPECT_EQ(le32(r, 0), 1u);
    ASSERT_EQ(le32(r, 4), 3u);
    const uint8_t* e0 = r.data() + 8;
    EXPECT_EQ(Bytes(e0 + 4, e0 + 10), (Bytes{1, 2, 3, 4, 5, 6}));
    EXPECT_EQ(le16(r, 8 + 80), 64u); // at most 64 key bytes
    EXPECT_EQ(e0[16 + 63], 0x11);
    EXPECT_EQ(le16(r, 8 + 82), 4u);
    EXPECT_EQ(le16(r, 8 + 96), 3u);
    EXPECT_EQ(e0[284], 1);
    const uint8_t* e1 = r.data() + 8 + 288;
    EXPECT_EQ(Bytes(e1 + 4, e1 + 10), (Bytes{0xa, 0xb, 0xc, 0xd, 0xe, 0xf}));
    EXPECT_EQ(e1[16], 0);            // nothing of the skipped dictionary
    EXPECT_EQ(le16(r, 8 + 288 + 80), 0u);
    const uint8_t* e2 = r.data() + 8 + 576;
    EXPECT_EQ(Bytes(e2 + 4, e2 + 10), (Bytes{9, 8, 7, 6, 5, 4}));
    EXPECT_EQ(e2[10], 0);

    auto many = prim::Array::make();
    for (int i = 0; i < 10; ++i) many->append(prim::bytes(Bytes(6, uint8_t(i))));
    ASSERT_EQ(_buildRangingPeerList(many.get(), r.data()), 0);
    EXPECT_EQ(le32(r, 4), 8u);
}

// --- Against the recording driver ---------------------------------------------------

namespace {

// Answers request 11 with the given networks (SSID, BSSID last byte), then 5.
dreq_test::Handler scanDriver(std::vector<std::pair<std::string, uint8_t>> networks, int* reads = nullptr) {
    auto cursor = std::make_shared<size_t>(0);
    return [networks, cursor, reads](Call& c) -> int32_t {
        if (c.request.type != CORVEX80211_IOC_SCAN_RESULT) return 0;
        if (reads) ++*reads;
        if (*cursor >= networks.size()) return 5;
        const auto& [ssid, last] = networks[(*cursor)++];
        Corvex80211ScanResultRecord rec;
        std::memcpy(&rec, c.data().data(), sizeof rec);
        rec.channel = 6;
        rec.channelFlags = 10;
        rec.rssi = -50;
        rec.capabilities = 1;
        uint8_t bssid[6] = {0, 1, 2, 3, 4, last};
        std::memcpy(rec.bssid, bssid, 6);
        rec.ssidLength = uint8_t(ssid.size());
        std::memcpy(rec.ssid, ssid.data(), ssid.size());
        rec.elementsLength = 0;
        std::memcpy(c.segments[0].data(), &rec, sizeof rec);
        return 0;
    };
}

Ref<prim::Dictionary> rsnNetwork(std::vector<int> authsels, bool mfp) {
    auto rsn = prim::dict({{"IE_KEY_RSN_VERSION", 1},
                           {"IE_KEY_RSN_MCIPHER", 4},
                           {"IE_KEY_RSN_UCIPHERS", prim::array({4})},
                           {"IE_KEY_RSN_CAPS", prim::dict({{"MFP_CAPABLE", true}})}});
    auto a = prim::Array::make();
    for (int v : authsels) a->append(v);
    rsn->set("IE_KEY_RSN_AUTHSELS", a);
    return prim::dict({{"SSID", prim::bytes(std::string_view("IEEE"))}, {"RSN_IE", rsn}, {"80211W_ENABLED", mfp}});
}

// Answers request 21 with `status` (and sets nothing else).
dreq_test::Handler assocDriver(uint32_t status) {
    return [status](Call& c) -> int32_t {
        if (!c.isSet() && c.request.type == CORVEX80211_IOC_ASSOCIATE_RESULT) c.request.value = status;
        return 0;
    };
}

} // namespace

TEST(Scan, SynchronousReadsEveryPassAndMergesRepeats) {
    RequestCapture driver;
    CorvexSession* s = driver.session();
    ASSERT_NE(s, nullptr);
    driver.setHandler(scanDriver({{"alpha", 1}, {"beta", 2}, {"alpha", 1}}));
    prim::Array* results = nullptr;
    // Type 3: the records are read without waiting for the scan-done event.
    auto scan = prim::dict({{"SCAN_TYPE", 3}, {"SCAN_DWELL_TIME", 5}});
    ASSERT_EQ(Corvex80211Scan(s, &results, scan.get()), 0);
    auto owned = Ref<prim::Array>::adopt(results);
    EXPECT_EQ(owned->size(), 2u);
    auto sets = driver.calls(CORVEX80211_IOC_SCAN_REQ);
    ASSERT_EQ(sets.size(), 1u);
    EXPECT_EQ(sets[0].data().size(), size_t(kCorvex80211ScanRecordSize));
    EXPECT_EQ(le16(sets[0].data(), 60), 5u);
    // Every read points the driver at a 1024-byte element buffer.
    auto reads = driver.calls(CORVEX80211_IOC_SCAN_RESULT);
    ASSERT_EQ(reads.size(), 4u);
    EXPECT_EQ(le16(reads[0].data(), 138), 1024u);
    EXPECT_EQ(le32(reads[0].data(), 0), 1u);
}

TEST(Scan, ZeroScansSendsNothingAndErrorsPassThrough) {
    RequestCapture driver;
    CorvexSession* s = driver.session();
    prim::Array* results = nullptr;
    ASSERT_EQ(Corvex80211Scan(s, &results, prim::dict({{"SCAN_NUM_SCANS", 0}}).get()), 0);
    auto owned = Ref<prim::Array>::adopt(results);
    EXPECT_TRUE(owned->empty());
    EXPECT_TRUE(driver.calls(CORVEX80211_IOC_SCAN_REQ).empty());

    driver.setHandler([](Call& c) -> int32_t { return c.request.type == CORVEX80211_IOC_SCAN_REQ ? 16 : 0; });
    results = nullptr;
    EXPECT_EQ(Corvex80211Scan(s, &results, nullptr), 16);
    EXPECT_EQ(results, nullptr);
    EXPECT_EQ(Corvex80211Scan(nullptr, &results, nullptr), -3900);
    EXPECT_EQ(Corvex80211ScanAsync(s, prim::dict({{"SSID_STR", "a"}, {"SCAN_SSID_LIST", ssidList(1)}}).get()), -3900);
}

TEST(Scan, SynchronousWaitsForScanDoneOfItsInterface) {
    RequestCapture driver;
    CorvexSession* s = driver.session();
    auto inner = scanDriver({{"alpha", 1}});
    driver.setHandler([&driver, inner](Call& c) mutable -> int32_t {
        if (c.isSet() && c.request.type == CORVEX80211_IOC_SCAN_REQ) {
            driver.sendEvent("en1", CORVEX80211_M_SCAN_DONE); // another interface: ignored
            driver.sendEvent("en0", CORVEX80211_M_LINK_CHANGED);
            driver.sendEvent("en0", CORVEX80211_M_SCAN_DONE);
            return 0;
        }
        return inner(c);
    });
    prim::Array* results = nullptr;
    ASSERT_EQ(Corvex80211Scan(s, &results, nullptr), 0);
    auto owned = Ref<prim::Array>::adopt(results);
    EXPECT_EQ(owned->size(), 1u);
}

TEST(Scan, SynchronousWaitsOnTheMonitoringRunLoop) {
    RequestCapture driver;
    CorvexSession* s = driver.session();
    auto cb = [](int32_t, CorvexSessionRef, uint32_t, void*, uint32_t, void*) {};
    ASSERT_EQ(Corvex80211EventMonitoringInit(s, cb, nullptr, &runloop::RunLoop::current()), 0);
    ASSERT_EQ(Corvex80211StartMonitoringEvent(s, CORVEX80211_M_SCAN_DONE), 0);
    auto inner = scanDriver({{"alpha", 1}});
    driver.setHandler([&driver, inner](Call& c) mutable -> int32_t {
        if (c.isSet() && c.request.type == CORVEX80211_IOC_SCAN_REQ) {
            driver.sendEvent("en0", CORVEX80211_M_SCAN_DONE);
            return 0;
        }
        return inner(c);
    });
    auto started = std::chrono::steady_clock::now();
    prim::Array* results = nullptr;
    ASSERT_EQ(Corvex80211Scan(s, &results, nullptr), 0);
    auto owned = Ref<prim::Array>::adopt(results);
    EXPECT_EQ(owned->size(), 1u);
    // Stopped by the scan-done event, not by the ten-second bound.
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(5));
    std::lock_guard<std::mutex> lock(s->scanLock);
    EXPECT_EQ(s->scanWaitRunLoop, nullptr);
}

TEST(Scan, AsynchronousStoresPendingState) {
    RequestCapture driver;
    CorvexSession* s = driver.session();
    auto scan = prim::dict({{"SCAN_NUM_SCANS", 2}, {"SCAN_RSSI_THRESHOLD", -80}, {"MONITOR_QBSS_LOAD", true}});
    ASSERT_EQ(Corvex80211ScanAsync(s, scan.get()), 0);
    {
        std::lock_guard<std::mutex> lock(s->scanLock);
        EXPECT_EQ(s->scanPending, 1);
        EXPECT_EQ(s->scansLeft, 2u);
        EXPECT_EQ(s->scanRSSIThreshold, -80);
        EXPECT_EQ(s->scanQBSS, 1);
        ASSERT_TRUE(s->scanParameters);
        EXPECT_NE(s->scanParameters.get(), scan.get()); // a copy
        EXPECT_TRUE(s->scanParameters->isEqual(*scan));
    }
    // A second start while pending keeps the first one's state.
    ASSERT_EQ(Corvex80211ScanAsync(s, nullptr), 0);
    std::lock_guard<std::mutex> lock(s->scanLock);
    EXPECT_EQ(s->scansLeft, 2u);
    EXPECT_EQ(driver.calls(CORVEX80211_IOC_SCAN_REQ).size(), 2u);
}

TEST(Scan, WithCallbackScansChannelByChannel) {
    RequestCapture driver;
    CorvexSession* s = driver.session();
    driver.setHandler(scanDriver({{"alpha", 1}, {"beta", 2}}));
    auto scan = prim::dict({{"SCAN_CHANNELS", channelList(2)}, {"SCAN_TYPE", 3}});
    std::vector<size_t> sizes;
    auto cb = [](int32_t status, CorvexSessionRef, prim::Array* results, void* ctx) {
        EXPECT_EQ(status, 0);
        static_cast<std::vector<size_t>*>(ctx)->push_back(results->size());
    };
    ASSERT_EQ(Corvex80211ScanWithCallback(s, scan.get(), cb, &sizes), 0);
    EXPECT_EQ(sizes, (std::vector<size_t>{1, 2}));
    auto sets = driver.calls(CORVEX80211_IOC_SCAN_REQ);
    ASSERT_EQ(sets.size(), 2u);
    EXPECT_EQ(le32(sets[1].data(), 68), 1u);
    EXPECT_EQ(le32(sets[1].data(), 72 + 4), 2u); // the second channel alone
    EXPECT_EQ(Corvex80211ScanWithCallback(s, prim::dict({{"SCAN_TYPE", 3}}).get(), cb, &sizes), -3900);
    EXPECT_EQ(Corvex80211ScanWithCallback(s, scan.get(), nullptr, nullptr), -3900);
}

TEST(Association, ParameterErrorsSendNothing) {
    RequestCapture driver;
    CorvexSession* s = driver.session();
    auto ssid = prim::bytes(std::string_view("Net"));
    auto pw = prim::str("secret123");
    auto longPassword = prim::str(std::string(86, 'p'));
    struct Case {
        const char* name;
        Ref<prim::Dictionary> network;
        const prim::String* password;
        int32_t expected;
    } cases[] = {
        {"no SSID", prim::dict({{"X", 1}}), nullptr, -3900},
        {"SSID of 33 bytes", prim::dict({{"SSID", prim::bytes(std::string(33, 'a'))}}), nullptr, -3900},
        {"empty SSID", prim::dict({{"SSID", prim::bytes(std::string_view())}}), nullptr, -3900},
        {"password for an open network", prim::dict({{"SSID", ssid}}), pw.get(), -101},
        {"WEP without password", prim::dict({{"SSID", ssid}, {"WEP", true}}), nullptr, -100},
        {"forced BSSID missing", prim::dict({{"SSID", ssid}, {"FORCE_BSSID", true}}), nullptr, -3900},
        {"password too long", prim::dict({{"SSID", ssid}, {"WEP", true}}),
         longPassword.get(), -3900},
        {"AP mode beyond 16 bits", prim::dict({{"SSID", ssid}, {"AP_MODE", 70000}}), nullptr, -3900},
        {"ad hoc WPA2 with TKIP group", [&] {
             auto n = rsnNetwork({2}, false);
             n->set("AP_MODE", 1);
             n->getDict("RSN_IE")->set("IE_KEY_RSN_MCIPHER", 2);
             return n;
         }(), pw.get(), -3900},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(Corvex80211AssociateAsync(s, c.network.get(), c.password), c.expected) << c.name;
    }
    EXPECT_TRUE(driver.calls(CORVEX80211_IOC_ASSOCIATE).empty());
    EXPECT_EQ(Corvex80211Associate(nullptr, cases[0].network.get(), nullptr), -3900);
}

TEST(Association, RSNKeyManagementFollowsRanksAndProtection) {
    struct Case {
        bool mfp;
        uint16_t keyMgmt;
    } cases[] = {{true, 1024}, {false, 8}};
    for (const auto& c : cases) {
        RequestCapture driver;
        CorvexSession* s = driver.session();
        auto pw = prim::str("password");
        ASSERT_EQ(Corvex80211AssociateAsync(s, rsnNetwork({6, 2}, c.mfp).get(), pw.get()), 0);
        auto sent = driver.calls(CORVEX80211_IOC_ASSOCIATE);
        ASSERT_EQ(sent.size(), 1u);
        const Bytes& r = sent[0].data();
        ASSERT_EQ(r.size(), size_t(kCorvex80211AssocRecordSize));
        EXPECT_EQ(le16(r, 8), c.keyMgmt) << c.mfp;
        EXPECT_EQ(le16(r, 6), 1u);     // open system
        EXPECT_EQ(le16(r, 204), 22u);  // RSN element length field
        const Bytes rsn = {48, 20, 1, 0, 0, 0x0F, 0xAC, 4, 1, 0, 0, 0x0F, 0xAC, 4, 1, 0, 0, 0x0F, 0xAC, 6};
        EXPECT_EQ(Bytes(r.begin() + 206, r.begin() + 226), rsn);
        EXPECT_EQ(r[226], c.mfp ? 0x80 : 0x00); // MFP capable only with 802.11w
        // The pairwise master key of "password" for "IEEE".
        EXPECT_EQ(le32(r, 56 + 4), 32u);
        EXPECT_EQ(le32(r, 56 + 8), 6u);
        EXPECT_EQ(r[56 + 16], 0xf4);
        EXPECT_EQ(r[56 + 16 + 31], 0x2e);
        std::lock_guard<std::mutex> lock(s->associationLock);
        ASSERT_TRUE(s->associationParameters);
        EXPECT_EQ(s->wepRetryPending, 0);
    }
}

TEST(Association, EnterpriseRSNSendsNoKey) {
    RequestCapture driver;
    CorvexSession* s = driver.session();
    auto pw = prim::str("password");
    ASSERT_EQ(Corvex80211AssociateAsync(s, rsnNetwork({1}, false).get(), pw.get()), 0);
    auto sent = driver.calls(CORVEX80211_IOC_ASSOCIATE);
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(le16(sent[0].data(), 8), 4u);
    EXPECT_EQ(le32(sent[0].data(), 56 + 4), 0u);
    EXPECT_EQ(Bytes(sent[0].data().begin() + 72, sent[0].data().begin() + 136), Bytes(64, 0));
}

TEST(Association, WPANeedsCapabilityAndBuildsItsElement) {
    RequestCapture driver;
    CorvexSession* s = driver.session();
    auto wpa = prim::dict({{"IE_KEY_WPA_MCIPHER", 2},
                           {"IE_KEY_WPA_UCIPHERS", prim::array({2, 4})},
                           {"IE_KEY_WPA_AUTHSELS", prim::array({2})}});
    auto network = prim::dict({{"SSID", prim::bytes(std::string_view("W"))}, {"WPA_IE", wpa}});
    auto pw = prim::str("password");
    driver.setCapabilities({0, 1, 3, 14});
    EXPECT_EQ(Corvex80211AssociateAsync(s, network.get(), pw.get()), -3903);
    driver.setCapabilities({0, 1, 3, 13});
    ASSERT_EQ(Corvex80211AssociateAsync(s, network.get(), pw.get()), 0);
    auto sent = driver.calls(CORVEX80211_IOC_ASSOCIATE);
    ASSERT_EQ(sent.size(), 1u);
    const Bytes& r = sent[0].data();
    EXPECT_EQ(le16(r, 8), 2u);
    EXPECT_EQ(le16(r, 204), 24u);
    const Bytes e = {221, 22, 0, 0x50, 0xF2, 1, 1, 0, 0, 0x50, 0xF2, 2, 1, 0, 0, 0x50, 0xF2, 4, 1, 0, 0, 0x50, 0xF2, 2};
    EXPECT_EQ(Bytes(r.begin() + 206, r.begin() + 230), e);
}

TEST(Association, SynchronousResultsAndCleanup) {
    struct Case {
        uint32_t status;
        int32_t expected;
    } cases[] = {{1, 0}, {9, -3905}, {2, -3906}, {21, -3924}, {30, -3902}};
    for (const auto& c : cases) {
        RequestCapture driver;
        CorvexSession* s = driver.session();
        driver.setHandler(assocDriver(c.status));
        auto pw = prim::str("password");
        EXPECT_EQ(Corvex80211Associate(s, rsnNetwork({2}, false).get(), pw.get()), c.expected) << c.status;
        // A failed WPA/RSN join is followed by a disassociation.
        EXPECT_EQ(driver.calls(CORVEX80211_IOC_DISASSOCIATE).size(), c.expected ? 1u : 0u) << c.status;
    }
}

TEST(Association, DriverCodesAreTranslated) {
    RequestCapture driver;
    CorvexSession* s = driver.session();
    driver.setHandler([](Call& c) -> int32_t {
        if (c.isSet() && c.request.type == CORVEX80211_IOC_ASSOCIATE) return int32_t(0xE0000123u);
        if (!c.isSet() && c.request.type == 210) {
            EXPECT_EQ(le32(c.data(), 0), 1u);
            EXPECT_EQ(le32(c.data(), 4), 0xE0000123u);
            int32_t answer = -3909;
            std::memcpy(c.segments[0].data() + 12, &answer, 4);
        }
        return 0;
    });
    auto pw = prim::str("password");
    EXPECT_EQ(Corvex80211AssociateAsync(s, rsnNetwork({2}, false).get(), pw.get()), -3909);
    // Without an answer the driver's code stands.
    driver.setHandler([](Call& c) -> int32_t {
        if (c.isSet() && c.request.type == CORVEX80211_IOC_ASSOCIATE) return int32_t(0xE0000123u);
        return c.request.type == 210 ? 5 : 0;
    });
    EXPECT_EQ(Corvex80211AssociateAsync(s, rsnNetwork({2}, false).get(), pw.get()), int32_t(0xE0000123u));
}

TEST(Association, OpenAndWPSNetworks) {
    RequestCapture driver;
    CorvexSession* s = driver.session();
    driver.setHandler(assocDriver(1));
    auto network = prim::dict({{"SSID", prim::bytes(std::string_view("Cafe"))},
                               {"ASSOC_FLAGS", 0x10001},
                               {"SCAN_DIRECTED", 1},
                               {"FORCE_BSSID", true},
                               {"BSSID", "0:12:34:a:c:ff"}});
    ASSERT_EQ(Corvex80211Associate(s, network.get(), nullptr), 0);
    auto sent = driver.calls(CORVEX80211_IOC_ASSOCIATE);
    ASSERT_EQ(sent.size(), 1u);
    const Bytes& r = sent[0].data();
    EXPECT_EQ(le16(r, 4), 2u); // infrastructure
    EXPECT_EQ(le16(r, 6), 1u);
    EXPECT_EQ(le16(r, 8), 0u);
    EXPECT_EQ(le32(r, 12), 4u);
    EXPECT_EQ(Bytes(r.begin() + 48, r.begin() + 54), (Bytes{0, 0x12, 0x34, 0xa, 0xc, 0xff}));
    EXPECT_EQ(le16(r, 463), 0x0001u | 0x4u | 0x20u); // ASSOC_FLAGS bits 0-15, directed, forced BSSID

    driver.clear();
    auto wps = prim::dict({{"SSID", prim::bytes(std::string_view("W"))},
                           {"RSN_IE", prim::dict()},
                           {"WPS_ASSOCIATE", true}});
    ASSERT_EQ(Corvex80211AssociateAsync(s, wps.get(), nullptr), 0);
    sent = driver.calls(CORVEX80211_IOC_ASSOCIATE);
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(le16(sent[0].data(), 8), 256u);
}

TEST(Association, WAPIWithoutItsLibraryDisassociates) {
    RequestCapture driver;
    CorvexSession* s = driver.session();
    auto network = prim::dict({{"SSID", prim::bytes(std::string_view("W"))}, {"WAPI", 7}});
    auto pw = prim::str("0123abcd");
    EXPECT_EQ(Corvex80211AssociateAsync(s, network.get(), pw.get()), -1);
    EXPECT_TRUE(driver.calls(CORVEX80211_IOC_ASSOCIATE).empty());
    EXPECT_EQ(driver.calls(CORVEX80211_IOC_DISASSOCIATE).size(), 1u);
    EXPECT_FALSE(network->contains("PSK")); // the caller's dictionary is left alone
}

TEST(Association, WEPFallbackTriesFormsInOrder) {
    RequestCapture driver;
    CorvexSession* s = driver.session();
    // Shared-key authentication is refused (status 6: -3910); open works.
    auto lastAlg = std::make_shared<uint32_t>(0);
    driver.setHandler([lastAlg](Call& c) -> int32_t {
        if (c.isSet() && c.request.type == CORVEX80211_IOC_ASSOCIATE) *lastAlg = le16(c.data(), 6);
        if (!c.isSet() && c.request.type == CORVEX80211_IOC_ASSOCIATE_RESULT) c.request.value = *lastAlg == 2 ? 6 : 1;
        return 0;
    });
    auto network = prim::dict({{"SSID", prim::bytes(std::string_view("Old"))}, {"WEP", true}});
    auto pw = prim::str("abcde");
    ASSERT_EQ(Corvex80211Associate(s, network.get(), pw.get()), 0);
    auto sent = driver.calls(CORVEX80211_IOC_ASSOCIATE);
    ASSERT_EQ(sent.size(), 4u);
    // flags 1, 2, 3 (shared key), then 5 (40-bit plain, open system).
    const uint32_t algs[4] = {2, 2, 2, 1}, lengths[4] = {5, 13, 5, 5};
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(le16(sent[i].data(), 6), algs[i]) << i;
        EXPECT_EQ(le32(sent[i].data(), 56 + 4), lengths[i]) << i;
        EXPECT_EQ(le32(sent[i].data(), 56), 1u) << i;
        EXPECT_EQ(le16(sent[i].data(), 56 + 12), 15u) << i;
    }
    EXPECT_EQ(Bytes(sent[3].data().begin() + 72, sent[3].data().begin() + 77), (Bytes{'a', 'b', 'c', 'd', 'e'}));
}

TEST(Association, AsynchronousWEPSavesItsStateAndContinues) {
    RequestCapture driver;
    CorvexSession* s = driver.session();
    auto network = prim::dict({{"SSID", prim::bytes(std::string_view("Old"))}, {"WEP", true}});
    auto pw = prim::str("abcde");
    ASSERT_EQ(Corvex80211AssociateAsync(s, network.get(), pw.get()), 0);
    Corvex80211Request request;
    char password[256];
    {
        std::lock_guard<std::mutex> lock(s->associationLock);
        EXPECT_EQ(s->wepRetryPending, 1);
        EXPECT_EQ(s->wepKeyForm, 1);
        EXPECT_EQ(s->wepAuthFlags, 1);
        EXPECT_STREQ(s->associationPassword, "abcde");
        EXPECT_EQ(s->associationRequest.type, uint32_t(CORVEX80211_IOC_ASSOCIATE));
        EXPECT_EQ(s->associationRequest.data, uint64_t(reinterpret_cast<uintptr_t>(s->associationPayload)));
        request = s->associationRequest;
        std::memcpy(password, s->associationPassword, sizeof password);
    }
    // The event handling moves on to stage 2: 104-bit hashed, shared key.
    ASSERT_EQ(_startWEPAttemptAsync(s, &request, password, 2, 1), 0);
    auto sent = driver.calls(CORVEX80211_IOC_ASSOCIATE);
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(le32(sent[1].data(), 56 + 4), 13u);
    EXPECT_EQ(le16(sent[1].data(), 6), 2u);
    std::lock_guard<std::mutex> lock(s->associationLock);
    EXPECT_EQ(s->wepAuthFlags, 2);
}

TEST(Association, AsynchronousWEPCompletesThroughTheEventHandling) {
    RequestCapture driver;
    CorvexSession* s = driver.session();
    struct Done {
        int count = 0;
        int32_t status = 1;
        Ref<prim::Dictionary> parameters;
    } done;
    auto cb = [](int32_t status, CorvexSessionRef, uint32_t event, void* data, uint32_t, void* ctx) {
        if (event != CORVEX80211_M_ASSOC_DONE) return;
        auto* d = static_cast<Done*>(ctx);
        ++d->count;
        d->status = status;
        if (data) d->parameters = prim::cast<prim::Dictionary>(Ref<prim::Value>::retain(static_cast<prim::Value*>(data)));
    };
    ASSERT_EQ(Corvex80211EventMonitoringInit(s, cb, &done, &runloop::RunLoop::current()), 0);
    ASSERT_EQ(Corvex80211StartMonitoringEvent(s, CORVEX80211_M_ASSOC_DONE), 0);
    // Shared-key authentication is refused; every association is answered
    // by an association-done event.
    auto lastAlg = std::make_shared<uint32_t>(0);
    driver.setHandler([&driver, lastAlg](Call& c) -> int32_t {
        if (c.isSet() && c.request.type == CORVEX80211_IOC_ASSOCIATE) {
            *lastAlg = le16(c.data(), 6);
            driver.sendEvent("en0", CORVEX80211_M_ASSOC_DONE);
        }
        if (!c.isSet() && c.request.type == CORVEX80211_IOC_ASSOCIATE_RESULT) c.request.value = *lastAlg == 2 ? 6 : 1;
        return 0;
    });
    auto network = prim::dict({{"SSID", prim::bytes(std::string_view("Old"))}, {"WEP", true}});
    auto pw = prim::str("abcde");
    ASSERT_EQ(Corvex80211AssociateAsync(s, network.get(), pw.get()), 0);
    ASSERT_TRUE(runloop::RunLoop::current().runUntil([&] { return done.count > 0; }, std::chrono::seconds(5)));
    EXPECT_EQ(done.status, 0);
    // Shared 40-bit first, then (after "unsupported algorithm") the open 40-bit form.
    auto sent = driver.calls(CORVEX80211_IOC_ASSOCIATE);
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(le16(sent[0].data(), 6), 2u);
    EXPECT_EQ(le16(sent[1].data(), 6), 1u);
    ASSERT_TRUE(done.parameters);
    EXPECT_EQ(done.parameters->getInt("WEP_AUTH_Flags"), 5);
    std::lock_guard<std::mutex> lock(s->associationLock);
    EXPECT_EQ(s->associationPassword[0], 0); // the password is not kept
}

TEST(HostedNetwork, HostAccessPointWritesDaemonConfiguration) {
    RequestCapture driver;
    CorvexSession* s = driver.session();
    auto ap = prim::dict({{"AP_MODE_AUTH_LOWER", 1},
                          {"AP_MODE_AUTH_UPPER", 8},
                          {"CHANNEL", 36},
                          {"AP_MODE_CYPHER_TYPE", 6},
                          {"SSID", "Tether"},
                          {"AP_MODE_KEY", "password"},
                          {"AP_MODE_IE_LIST", prim::bytes(Bytes{0xDD, 1, 2})}});
    ASSERT_EQ(Corvex80211Set(s, CORVEX80211_IOC_HOST_AP_MODE, 0, ap.get(), 8), 0);
    auto sent = driver.calls(CORVEX80211_IOC_HOST_AP_MODE);
    ASSERT_EQ(sent.size(), 1u);
    const Bytes& r = sent[0].data();
    EXPECT_EQ(sent[0].request.value, 1u);
    EXPECT_EQ(le16(r, 4), 2u);
    EXPECT_EQ(le32(r, 12 + 8), 18u); // channel flags default above channel 14
    EXPECT_EQ(le32(r, 60 + 4), 32u);
    EXPECT_EQ(le32(r, 60 + 8), 6u);
    EXPECT_EQ(le32(r, 472), 3u);
    ASSERT_EQ(sent[0].segments.size(), 2u); // the extra element list travels along
    EXPECT_EQ(sent[0].segments[1], (Bytes{0xDD, 1, 2}));
    std::string conf = tessel::testing::readFile(tessel::paths::resolve("var/run/hostapd.conf"));
    EXPECT_NE(conf.find("interface=ap1\nssid=Tether\nhw_mode=a\nchannel=36\n"), std::string::npos) << conf;
    EXPECT_NE(conf.find("\nwpa=2\nwpa_passphrase=password\nwpa_key_mgmt=WPA-PSK\nwpa_pairwise=CCMP\n"),
              std::string::npos)
        << conf;
    EXPECT_EQ(std::filesystem::status(tessel::paths::resolve("var/run/hostapd.conf")).permissions() &
                  std::filesystem::perms::others_read,
              std::filesystem::perms::none);
    std::filesystem::remove(tessel::paths::resolve("var/run/hostapd.conf"));
}

TEST(HostedNetwork, DaemonConfigurationVariants) {
    struct Case {
        uint32_t upper;
        uint32_t channel;
        const char* expected;
    } cases[] = {
        {2, 6, "hw_mode=g\nchannel=6\n"},
        {2, 6, "\nwpa=1\n"},
        {2, 6, "wpa_pairwise=TKIP\n"},
        {10, 11, "\nwpa=3\n"},
        {10, 11, "wpa_pairwise=TKIP CCMP\n"},
        {8, 149, "hw_mode=a\nchannel=149\n"},
    };
    for (const auto& c : cases) {
        RequestCapture driver;
        CorvexSession* s = driver.session();
        driver.setHandler([](Call& call) -> int32_t {
            if (call.request.type == CORVEX80211_IOC_CARD_CAPABILITIES) call.segments[0][2] = 0x02; // bit 17
            return 0;
        });
        auto ap = prim::dict({{"AP_MODE_AUTH_LOWER", 1}, {"AP_MODE_AUTH_UPPER", c.upper}, {"CHANNEL", c.channel},
                              {"AP_MODE_CYPHER_TYPE", 0}, {"SSID", "Net"}, {"AP_MODE_KEY", "password"}});
        ASSERT_EQ(_startHostedNetwork(s, ap.get(), CORVEX80211_IOC_HOST_AP_MODE), 0);
        std::string conf = tessel::testing::readFile(tessel::paths::resolve("var/run/hostapd.conf"));
        EXPECT_NE(conf.find(c.expected), std::string::npos) << c.expected << "\n" << conf;
        EXPECT_NE(conf.find("wme_enabled=1\n"), std::string::npos);
        std::filesystem::remove(tessel::paths::resolve("var/run/hostapd.conf"));
    }
}

TEST(HostedNetwork, FailuresStopTheNetwork) {
    // What a refused start writes is judged against a root without the file.
    std::filesystem::remove(tessel::paths::resolve("var/run/hostapd.conf"));
    RequestCapture driver;
    CorvexSession* s = driver.session();
    auto base = [] {
        return prim::dict({{"AP_MODE_AUTH_LOWER", 1}, {"AP_MODE_AUTH_UPPER", 2}, {"CHANNEL", 6},
                           {"AP_MODE_CYPHER_TYPE", 6}, {"SSID", "Net"}, {"AP_MODE_KEY", "password"}});
    };
    // A line break in the SSID would add directives to the daemon's file.
    auto injected = base();
    injected->set("SSID", "Net\nwpa=0");
    EXPECT_EQ(_startHostedNetwork(s, injected.get(), CORVEX80211_IOC_HOST_AP_MODE), -3900);
    auto stops = driver.calls(CORVEX80211_IOC_HOST_AP_MODE);
    ASSERT_EQ(stops.size(), 2u);
    EXPECT_EQ(stops[1].request.value, 2u);
    EXPECT_TRUE(stops[1].data().empty());
    EXPECT_TRUE(tessel::testing::readFile(tessel::paths::resolve("var/run/hostapd.conf")).empty());

    driver.clear();
    auto empty = base();
    empty->set("SSID", "");
    EXPECT_EQ(_startHostedNetwork(s, empty.get(), CORVEX80211_IOC_IBSS_MODE), -3900);
    ASSERT_EQ(driver.calls().size(), 1u);
    EXPECT_EQ(driver.calls()[0].request.value, 2u);

    driver.clear();
    auto both = base();
    both->set("AP_MODE_IE_LIST", prim::bytes(Bytes{1}));
    both->set("AP_MODE_DASHLINK", true);
    EXPECT_EQ(_startHostedNetwork(s, both.get(), CORVEX80211_IOC_HOST_AP_MODE), -3900);
    auto wepFour = base();
    wepFour->set("AP_MODE_CYPHER_TYPE", 4);
    EXPECT_EQ(_startHostedNetwork(s, wepFour.get(), CORVEX80211_IOC_HOST_AP_MODE), -3903);
    EXPECT_EQ(_startHostedNetwork(s, base().get(), 26), -3900);
    EXPECT_TRUE(driver.calls().empty());

    driver.setHandler([](Call&) -> int32_t { return 6; });
    EXPECT_EQ(_startHostedNetwork(s, base().get(), CORVEX80211_IOC_HOST_AP_MODE), -3903);
}

TEST(HostedNetwork, AdHocWPA2FromAnAssociation) {
    RequestCapture driver;
    CorvexSession* s = driver.session();
    auto network = rsnNetwork({2}, false);
    network->set("AP_MODE", 1);
    network->set("CHANNEL", 11);
    network->set("CHANNEL_FLAGS", 10);
    auto rsn = network->getDict("RSN_IE");
    rsn->set("IE_KEY_RSN_CAPS", prim::dict({{"PRE_AUTH", false},
                                             {"NO_PAIRWISE", false},
                                             {"PTKSA_REPLAY_COUNTERS", 4},
                                             {"GTKSA_REPLAY_COUNTERS", 1}}));
    auto pw = prim::str("password");
    ASSERT_EQ(Corvex80211AssociateAsync(s, network.get(), pw.get()), 0);
    EXPECT_TRUE(driver.calls(CORVEX80211_IOC_ASSOCIATE).empty());
    auto sent = driver.calls(CORVEX80211_IOC_IBSS_MODE);
    ASSERT_EQ(sent.size(), 1u);
    const Bytes& r = sent[0].data();
    EXPECT_EQ(le16(r, 4), 1u);
    EXPECT_EQ(le16(r, 8), 8u);
    const Bytes e = {0x30, 0x14, 1, 0, 0, 0x0F, 0xAC, 4, 1, 0, 0, 0x0F, 0xAC, 4, 1, 0, 0, 0x0F, 0xAC, 2, 8, 0};
    EXPECT_EQ(Bytes(r.begin() + 212, r.begin() + 234), e);
    EXPECT_EQ(r[60 + 16], 0xf4); // the PSK of "password" for "IEEE"
}

TEST(Disassociation, WithAndWithoutReason) {
    RequestCapture driver;
    CorvexSession* s = driver.session();
    ASSERT_EQ(Corvex80211Disassociate(s), 0);
    ASSERT_EQ(Corvex80211DisassociateExt(s, prim::dict({{"DISASSOC_REASON", 8}}).get()), 0);
    EXPECT_EQ(Corvex80211DisassociateExt(s, prim::dict({{"OTHER", 1}}).get()), -3900);
    auto sent = driver.calls(CORVEX80211_IOC_DISASSOCIATE);
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_TRUE(sent[0].data().empty());
    ASSERT_EQ(sent[1].data().size(), 8u);
    EXPECT_EQ(le32(sent[1].data(), 0), 0u);
    EXPECT_EQ(le32(sent[1].data(), 4), 8u);
}
