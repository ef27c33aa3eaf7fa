// Ranging, GAS and peer-link queries: the records they send and the
// decoding of their done events.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "wifi/driverapi/corvex80211_events.h"
#include "wifi/driverapi/corvex80211_queries.h"
#include "wifi/driverapi/corvex80211_requests.h"
#include "wifi/driverapi/tests/request_capture_support.h"

using namespace tessel;
using dreq_test::Bytes;
using dreq_test::Call;
using dreq_test::le16;
using dreq_test::le32;
using dreq_test::RequestCapture;
using prim::Ref;

namespace {

struct Delivery {
    int count = 0;
    int32_t status = 0;
    uint32_t event = 0;
    uint32_t length = 0;
    Ref<prim::Array> array;
};

void record(int32_t status, CorvexSessionRef, uint32_t event, void* data, uint32_t length, void* context) {
    auto* d = static_cast<Delivery*>(context);
    ++d->count;
    d->status = status;
    d->event = event;
    d->length = length;
    auto* value = static_cast<prim::Value*>(data);
    d->array = value ? prim::cast<prim::Array>(Ref<prim::Value>::retain(value)) : nullptr;
}

void listen(CorvexSession* s, Delivery* d) {
    s->eventCallback = record;
    s->eventContext = d;
}

Bytes element(uint16_t id, Bytes body) {
    Bytes e = {uint8_t(id), uint8_t(id >> 8), uint8_t(body.size()), uint8_t(body.size() >> 8)};
    e.insert(e.end(), body.begin(), body.end());
    return e;
}

Ref<prim::Dictionary> anqp(const Bytes& data) {
    auto d = prim::Dictionary::make();
    _parseAnqpElements(data.data(), data.size(), d.get());
    return d;
}

Ref<prim::Array> networks(int n) {
    auto a = prim::Array::make();
    for (int i = 0; i < n; ++i) a->append(prim::dict({{"BSSID", "0:1:2:3:4:" + std::to_string(i % 10)}, {"CHANNEL", 6}}));
    return a;
}

} // namespace

TEST(RangingFlags, Text) {
    struct Case {
        uint32_t flags;
        const char* text;
    } cases[] = {
        {0, "no error"},
        {0x8003, "(correlation/lo,correlation/rx,group_delay)"},
        {0x10000, "(0x10000)"},
        {0x40 | 0x20000, "(start_win,0x20000)"},
        {0x0F00, "(timing,EVM,LTE,throttling)"},
    };
    char buffer[128];
    for (const auto& c : cases) {
        ASSERT_EQ(Corvex80211RangingFlagsToString(c.flags, buffer, sizeof buffer), 0);
        EXPECT_STREQ(buffer, c.text) << c.flags;
    }
    char small[6];
    ASSERT_EQ(Corvex80211RangingFlagsToString(0x8003, small, sizeof small), 0);
    EXPECT_STREQ(small, "(corr");
    EXPECT_EQ(Corvex80211RangingFlagsToString(1, nullptr, 10), -3900);
    EXPECT_EQ(Corvex80211RangingFlagsToString(1, buffer, 0), -3900);
}

TEST(AnqpElements, Table) {
    // Capability list of length 6: three ids.
    auto d = anqp(element(257, {0x01, 0x01, 0x02, 0x01, 0x0C, 0x01}));
    ASSERT_TRUE(d->getArray("ANQP_CAPABILITY_LIST"));
    EXPECT_EQ(d->getArray("ANQP_CAPABILITY_LIST")->size(), 3u);
    EXPECT_EQ(d->getArray("ANQP_CAPABILITY_LIST")->get<prim::Number>(2)->int64Value(), 268);

    // PLMNs: 13 F0 62 is 310F26 (two-digit MNC), 13 00 62 is 310260.
    d = anqp(element(264, {0, 0, 0, 0, 2, 0x13, 0xF0, 0x62, 0x13, 0x00, 0x62}));
    auto plmn = d->getArray("ANQP_CELL_NETWORK_INFO");
    ASSERT_TRUE(plmn);
    ASSERT_EQ(plmn->size(), 2u);
    EXPECT_EQ(plmn->get<prim::String>(0)->value(), "310F26");
    EXPECT_EQ(plmn->get<prim::String>(1)->value(), "310260");
    EXPECT_FALSE(anqp(element(264, {0, 0, 0, 0, 0}))->contains("ANQP_CELL_NETWORK_INFO"));

    // Roaming consortium: a 6-byte OI is skipped, 00 1B C5 kept.
    d = anqp(element(261, {6, 1, 2, 3, 4, 5, 6, 3, 0x00, 0x1B, 0xC5}));
    auto ois = d->getArray("ANQP_ROAMING_CONSORTIUM_OI_LIST");
    ASSERT_TRUE(ois);
    ASSERT_EQ(ois->size(), 1u);
    EXPECT_EQ(ois->get<prim::String>(0)->value(), "001BC5");

    // Domain names; an invalid UTF-8 name drops the key.
    d = anqp(element(268, {7, 'e', 'x', 'a', 'm', 'p', 'l', 'e', 3, 'o', 'r', 'g'}));
    ASSERT_TRUE(d->getArray("ANQP_DOMAIN_NAME_LIST"));
    EXPECT_EQ(d->getArray("ANQP_DOMAIN_NAME_LIST")->get<prim::String>(1)->value(), "org");
    EXPECT_FALSE(anqp(element(268, {2, 0xC3, 0x28}))->contains("ANQP_DOMAIN_NAME_LIST"));
    EXPECT_TRUE(anqp(element(268, {}))->getArray("ANQP_DOMAIN_NAME_LIST")->empty());

    // Venue: group, type and one name.
    d = anqp(element(258, {2, 8, 6, 'e', 'n', 'g', 'C', 'a', 'f'}));
    auto venue = d->getDict("ANQP_VENUE_NAME_INFO");
    ASSERT_TRUE(venue);
    EXPECT_EQ(venue->getInt("ANQP_VENUE_GROUP"), 2);
    ASSERT_EQ(venue->getArray("ANQP_VENUE_NAMES")->size(), 1u);
    EXPECT_EQ(venue->getArray("ANQP_VENUE_NAMES")->get<prim::Dictionary>(0)->getString("ANQP_VENUE_OPERATOR_NAME"),
              "Caf");
    // A venue name that is no valid UTF-8 leaves the whole element out.
    EXPECT_FALSE(anqp(element(258, {2, 8, 5, 'e', 'n', 'g', 0xC3, 0x28}))->contains("ANQP_VENUE_NAME_INFO"));

    // NAI realm: one field.
    d = anqp(element(263, {1, 0, 7, 0, 0, 5, 'a', '.', 'c', 'o', 'm'}));
    auto realms = d->getArray("ANQP_NAI_REALM_LIST");
    ASSERT_TRUE(realms);
    ASSERT_EQ(realms->size(), 1u);
    EXPECT_EQ(realms->get<prim::Dictionary>(0)->getString("ANQP_NAI_REALM_NAME"), "a.com");

    // Authentication types: one with a URL, one without.
    d = anqp(element(260, {1, 3, 0, 'u', 'r', 'l', 0, 0, 0}));
    auto auth = d->getArray("ANQP_NET_AUTH_TYPE");
    ASSERT_TRUE(auth);
    ASSERT_EQ(auth->size(), 2u);
    EXPECT_EQ(auth->get<prim::Dictionary>(0)->getString("ANQP_NET_AUTH_TYPE_REDIRECT_URL"), "url");
    EXPECT_FALSE(auth->get<prim::Dictionary>(1)->contains("ANQP_NET_AUTH_TYPE_REDIRECT_URL"));

    // Truncated and over-long input: nothing read past the data.
    Bytes cut = element(257, {1, 1, 2, 1});
    cut.resize(cut.size() - 1);
    EXPECT_TRUE(anqp(cut)->empty());
    Bytes lying = {0x01, 0x01, 0xFF, 0x00, 1, 2};
    EXPECT_TRUE(anqp(lying)->empty());
    // An unknown id is skipped, the next element read.
    Bytes both = element(999, {1, 2, 3});
    Bytes cap = element(257, {1, 1});
    both.insert(both.end(), cap.begin(), cap.end());
    EXPECT_TRUE(anqp(both)->contains("ANQP_CAPABILITY_LIST"));
}

TEST(Gas, QueryRecordAndRefusals) {
    RequestCapture driver;
    CorvexSession* s = driver.session();
    struct Case {
        const char* name;
        Ref<prim::Dictionary> query;
        int32_t expected;
    } cases[] = {
        {"64 networks", prim::dict({{"GAS_PROTOCOL", 0}, {"GAS_QUERY", prim::array({257})}, {"GAS_NETWORKS", networks(64)}}),
         -3900},
        {"protocol 1", prim::dict({{"GAS_PROTOCOL", 1}, {"GAS_QUERY", prim::array({257})}, {"GAS_NETWORKS", networks(1)}}),
         -3903},
        {"no protocol", prim::dict({{"GAS_QUERY", prim::array({257})}, {"GAS_NETWORKS", networks(1)}}), -3903},
        {"protocol text", prim::dict({{"GAS_PROTOCOL", "x"}, {"GAS_QUERY", prim::array({257})}}), -3900},
        {"no query", prim::dict({{"GAS_PROTOCOL", 0}, {"GAS_NETWORKS", networks(1)}}), -3900},
        {"no networks", prim::dict({{"GAS_PROTOCOL", 0}, {"GAS_QUERY", prim::array({257})}}), -3900},
        {"bad BSSID", prim::dict({{"GAS_PROTOCOL", 0}, {"GAS_QUERY", prim::array({257})},
                                  {"GAS_NETWORKS", prim::array({prim::dict({{"BSSID", "x"}, {"CHANNEL", 1}})})}}),
         -3900},
        {"a network that is no dictionary",
         prim::dict({{"GAS_PROTOCOL", 0}, {"GAS_QUERY", prim::array({257})}, {"GAS_NETWORKS", prim::array({5})}}),
         -3900},
    };
    for (const auto& c : cases) EXPECT_EQ(Corvex80211GasRequest(s, c.query.get()), c.expected) << c.name;
    EXPECT_TRUE(driver.calls().empty());

    auto query = prim::dict({{"GAS_PROTOCOL", 0}, {"GAS_QUERY", prim::array({257, 10, 268})}, {"GAS_NETWORKS", networks(2)}});
    ASSERT_EQ(Corvex80211GasRequest(s, query.get()), 0);
    auto sent = driver.calls(197);
    ASSERT_EQ(sent.size(), 1u);
    const Bytes& r = sent[0].data();
    ASSERT_EQ(r.size(), size_t(kCorvex80211GasRecordSize));
    EXPECT_EQ(le16(r, 8), 23u);
    EXPECT_EQ(le16(r, 10), 256u);
    EXPECT_EQ(le16(r, 12), 4u);
    EXPECT_EQ(le16(r, 14), 257u);
    EXPECT_EQ(le16(r, 16), 268u);
    EXPECT_EQ(Bytes(r.begin() + 18, r.begin() + 29), (Bytes{0xDD, 0xDD, 7, 0, 0x50, 0x6F, 0x9A, 0x11, 1, 0, 10}));
    EXPECT_EQ(le16(r, 528), 2u);
    EXPECT_EQ(le16(r, 536 + 12), 6u);
    EXPECT_EQ(r[538 + 12 + 5], 1);
    std::lock_guard<std::mutex> lock(s->gasLock);
    EXPECT_EQ(s->gasPending, 1);
}

TEST(Gas, DoneEventStatusesAndShortAnswers) {
    RequestCapture driver;
    CorvexSession* s = driver.session();
    Delivery d;
    listen(s, &d);
    auto payload = [](uint32_t z, uint32_t c, uint32_t st) {
        Bytes p(12);
        for (int i = 0; i < 4; ++i) p[i] = uint8_t(z >> (8 * i)), p[4 + i] = uint8_t(c >> (8 * i)), p[8 + i] = uint8_t(st >> (8 * i));
        return p;
    };
    Bytes p = payload(256, 1, 4);
    _dispatchGasResults(s, p.data(), uint32_t(p.size()));
    EXPECT_EQ(d.count, 1);
    EXPECT_EQ(d.status, 82);
    EXPECT_EQ(d.event, 57u);
    EXPECT_EQ(d.length, 8u);
    ASSERT_TRUE(d.array);
    EXPECT_TRUE(d.array->empty());

    // Three networks: ANQP data of 3 bytes (left out), a non-zero ANQP
    // status (kept as it is), and a driver failure that ends the loop.
    driver.setHandler([](Call& c) -> int32_t {
        if (c.request.type != 200) return 0;
        Bytes& a = c.segments[0];
        if (c.request.value == 2) return 5;
        a[0] = 11;
        a[6] = c.request.value == 0 ? 3 : 8;
        a[7] = 0;
        a[4] = c.request.value == 1 ? 1 : 0;
        a[13] = uint8_t(c.request.value);
        return 0;
    });
    p = payload(256, 3, 0);
    _dispatchGasResults(s, p.data(), uint32_t(p.size()));
    EXPECT_EQ(d.count, 2);
    EXPECT_EQ(d.status, -3902);
    ASSERT_EQ(d.array->size(), 1u);
    auto net = d.array->get<prim::Dictionary>(0);
    EXPECT_EQ(net->getInt("ANQP_STATUS"), 1);
    EXPECT_EQ(net->getInt("CHANNEL"), 11);
    EXPECT_EQ(net->getString("BSSID"), "0:0:0:0:0:1");
    // Every answer points the driver at a buffer of the size the event gave.
    auto answers = driver.calls(200);
    ASSERT_EQ(answers.size(), 3u);
    EXPECT_EQ(le16(answers[0].data(), 6), 256u);

    p = payload(0, 1, 0);
    _dispatchGasResults(s, p.data(), uint32_t(p.size()));
    EXPECT_EQ(d.status, -3900);
    std::lock_guard<std::mutex> lock(s->gasLock);
    EXPECT_EQ(s->gasPending, 0);
}

TEST(Ranging, StartAndDone) {
    RequestCapture driver;
    CorvexSession* s = driver.session();
    EXPECT_EQ(Corvex80211RangingStart(s, prim::array().get(), 1.0), -3900);
    ASSERT_EQ(Corvex80211RangingStart(s, prim::array({"1:2:3:4:5:6"}).get(), 2.9), 0);
    auto start = driver.calls(242);
    ASSERT_EQ(start.size(), 1u);
    EXPECT_EQ(start[0].request.value, 2u);
    EXPECT_EQ(le32(start[0].data(), 4), 1u);
    {
        std::lock_guard<std::mutex> lock(s->rangingLock);
        EXPECT_EQ(s->rangingPending, 1);
    }

    Delivery d;
    listen(s, &d);
    // Two entries: one with a valid first sample and results, one without.
    driver.setHandler([](Call& c) -> int32_t {
        if (c.isSet() || c.request.type != 242) return 0;
        Bytes& r = c.segments[0];
        r[4] = 2;
        uint8_t* e0 = r.data() + 8;
        e0[9] = 0x66;
        e0[272] = 0x50; // initiator, valid
        float distance = 2500.0f;
        std::memcpy(e0 + 276, &distance, 4);
        e0[282] = 3;
        e0[283] = 1;
        e0[16 + 24] = 200; // RTT of the first sample
        e0[16 + 4] = 50;   // peak ratio 0.5
        uint8_t* e1 = r.data() + 8 + 288;
        e1[272] = 0x40; // valid, but no measurements: the result stays 0
        return 0;
    });
    Bytes payload = {0, 0, 0, 0, 2, 0, 0, 0, 4, 0, 0, 0};
    _dispatchRangingResults(s, payload.data(), uint32_t(payload.size()));
    ASSERT_EQ(d.count, 1);
    EXPECT_EQ(d.event, 83u);
    EXPECT_EQ(d.status, 0);
    ASSERT_EQ(d.array->size(), 2u);
    auto p0 = d.array->get<prim::Dictionary>(0);
    EXPECT_EQ(p0->getString("STATION_MAC"), "0:0:0:0:0:66");
    EXPECT_EQ(p0->getBool("RANGING_INITIATOR"), true);
    EXPECT_EQ(p0->getInt("RANGING_STATUS"), 4); // partial results report status 4
    EXPECT_DOUBLE_EQ(*p0->getDouble("RANGING_DISTANCE"), 2.5);
    auto sample = p0->getArray("RANGING_RESULTS")->get<prim::Dictionary>(0);
    EXPECT_EQ(sample->getInt("RANGING_RTT"), 200);
    EXPECT_NEAR(*sample->getDouble("RANGING_PEAK_RATIO"), 0.5, 1e-6);
    EXPECT_EQ(driver.calls(242).back().request.value, 1u);
    {
        std::lock_guard<std::mutex> lock(s->rangingLock);
        EXPECT_EQ(s->rangingPending, 0);
    }

    struct Case {
        uint32_t status;
        int32_t expected;
    } statuses[] = {{1, -3906}, {2, -3905}, {3, -3925}, {5, -3932}, {9, -3902}};
    for (const auto& c : statuses) {
        Bytes p = {0, 0, 0, 0, 1, 0, 0, 0, uint8_t(c.status), 0, 0, 0};
        _dispatchRangingResults(s, p.data(), uint32_t(p.size()));
        EXPECT_EQ(d.status, c.expected) << c.status;
        EXPECT_TRUE(d.array->empty()) << c.status;
    }
}

TEST(Ranging, DecodedEntriesWithoutValidSamples) {
    Bytes r(kCorvex80211RangingPeerRecordSize);
    r[4] = 2;
    auto results = prim::Array::make();
    EXPECT_EQ(_decodeRangingResults(r.data(), r.size(), 0, results.get()), -3933);
    EXPECT_EQ(results->size(), 2u);
    r[4] = 0;
    EXPECT_EQ(_decodeRangingResults(r.data(), r.size(), 0, results.get()), -3906);
    // A count beyond the record is bounded by it.
    r[4] = 200;
    auto more = prim::Array::make();
    _decodeRangingResults(r.data(), 8 + 288, 0, more.get());
    EXPECT_EQ(more->size(), 1u);
}

TEST(CachedNetworks, DeliveredWithTheirRecordLength) {
    RequestCapture driver;
    CorvexSession* s = driver.session();
    Delivery d;
    listen(s, &d);
    driver.setHandler([](Call& c) -> int32_t {
        if (c.request.type != 215) return 0;
        Bytes& b = c.segments[0];
        b[5] = 1;
        b[8] = 30;  // age
        b[12] = 36; // channel
        b[16] = 0xB0, b[17] = 0xFF, b[18] = 0xFF, b[19] = 0xFF; // RSSI -80
        b[20 + 5] = 2;
        return 0;
    });
    uint8_t zero = 0;
    _dispatchCachedNetworks(s, &zero, 1);
    EXPECT_EQ(d.count, 0);
    uint8_t two = 2;
    _dispatchCachedNetworks(s, &two, 1);
    ASSERT_EQ(d.count, 1);
    EXPECT_EQ(d.length, 40u);
    ASSERT_EQ(d.array->size(), 2u);
    auto n = d.array->get<prim::Dictionary>(0);
    EXPECT_EQ(n->getString("BSSID"), "0:0:0:0:0:1");
    EXPECT_EQ(n->getInt("RSSI"), -80);
    EXPECT_EQ(n->getInt("CHANNEL"), 36);
    EXPECT_EQ(n->getInt("AGE"), 30);
}

TEST(MaxRate, FromMCSSetOrRateSet) {
    struct Case {
        const char* name;
        std::vector<int> mcs; // empty: request 66 fails
        bool forty;
        std::initializer_list<uint32_t> caps;
        int32_t expected;
    } cases[] = {
        {"MCS 0-15, 40 MHz, short GI", {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15}, true, {18}, 300},
        {"MCS 0-15, 40 MHz, long GI", {0, 15}, true, {19}, 270},
        {"MCS 7, 20 MHz, long GI", {7}, false, {18}, 65},
        {"MCS 7, 20 MHz, short GI", {7}, false, {19}, 72},
        {"MCS 32 only, 20 MHz", {32}, false, {}, 0},
        {"MCS 76, 40 MHz, short GI", {76}, true, {18}, 495},
        {"MCS 76, 20 MHz, long GI", {76}, false, {}, 215},
        {"rate set fallback", {}, false, {}, 54},
    };
    for (const auto& c : cases) {
        RequestCapture driver;
        CorvexSession* s = driver.session();
        driver.setCapabilities(c.caps);
        driver.setHandler([&c](Call& call) -> int32_t {
            Bytes& b = call.segments[0];
            switch (call.request.type) {
            case 66:
                if (c.mcs.empty()) return 102;
                for (int m : c.mcs) b[4 + m / 8] |= uint8_t(1u << (m % 8));
                return 0;
            case 4: b[12] = c.forty ? 4 : 0; return 0;
            case 32:
                b[4] = 3;
                b[8 + 4] = 11, b[20 + 4] = 54, b[32 + 4] = 6;
                return 0;
            }
            return 0;
        });
        int32_t rate = -1;
        ASSERT_EQ(Corvex80211GetMaxRate(s, &rate), 0) << c.name;
        EXPECT_EQ(rate, c.expected) << c.name;
    }
    EXPECT_EQ(Corvex80211GetMaxRate(nullptr, nullptr), -3900);
}

TEST(PeerLinkAndRangingCapabilities, Records) {
    RequestCapture driver;
    CorvexSession* s = driver.session();
    driver.setHandler([](Call& c) -> int32_t {
        Bytes& b = c.segments[0];
        if (c.request.type == 244) b[4] = 149, b[6] = 6, b[8] = 0xAB, b[9] = 0xCD;
        if (c.request.type == 266) b[4] = 7, b[8] = 1, b[16] = 36, b[20] = 0x10;
        return 0;
    });
    prim::Dictionary* info = nullptr;
    ASSERT_EQ(Corvex80211CopyPairlaneInfo(s, &info), 0);
    auto owned = Ref<prim::Dictionary>::adopt(info);
    EXPECT_EQ(owned->getInt("PAIRLANE_INFO_PREFERRED_CHANNEL"), 149);
    EXPECT_EQ(owned->getInt("PAIRLANE_INFO_PEER_MASTER_CHANNEL"), 6);
    EXPECT_EQ(owned->getData("PAIRLANE_INFO_EXT")->vector(), (Bytes{0xAB, 0xCD}));
    prim::Dictionary* caps = nullptr;
    ASSERT_EQ(Corvex80211CopyRangingCapabilities(s, &caps), 0);
    auto ownedCaps = Ref<prim::Dictionary>::adopt(caps);
    EXPECT_EQ(ownedCaps->getInt("RANGING_FEATURES"), 7);
    ASSERT_EQ(ownedCaps->getArray("RANGING_SUPP_CHANNELS")->size(), 1u);
    EXPECT_EQ(ownedCaps->getArray("RANGING_SUPP_CHANNELS")->get<prim::Dictionary>(0)->getInt("RANGING_CHANNEL_FLAGS"),
              0x10);
    EXPECT_EQ(Corvex80211CopyRangingCapabilities(s, nullptr), -3901);
    driver.setHandler([](Call&) -> int32_t { return 16; });
    info = nullptr;
    EXPECT_EQ(Corvex80211CopyPairlaneInfo(s, &info), 16);
    EXPECT_EQ(info, nullptr);
}
