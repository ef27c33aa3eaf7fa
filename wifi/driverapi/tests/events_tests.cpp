// Driver events: which messages reach the callback, what each decodes to,
// the asynchronous scan and association completions, and the result texts.
#include <gtest/gtest.h>

#include <unistd.h>

#include "platform/log/log.h"
#include "platform/runloop/runloop.h"
#include "platform/testing/testing.h"
#include "wifi/driverapi/tests/fake_driver_support.h"

namespace prim = tessel::prim;
using namespace corvex_test;

namespace {

struct Delivery {
    int32_t status;
    uint32_t event;
    prim::Ref<prim::Value> value; // dictionary events
    std::vector<uint8_t> raw;     // raw events
    bool nullData;
    uint32_t length;
};

class DriverEventTest : public ::testing::Test {
protected:
    void SetUp() override {
        session = makeSession(driver);
        session->eventCallback = &DriverEventTest::callback;
        session->eventContext = this;
        std::memset(session->monitoredEvents, 0xFF, sizeof(session->monitoredEvents));
    }
    void TearDown() override { destroySession(session); }

    static void callback(int32_t status, CorvexSessionRef, uint32_t event, void* data, uint32_t length, void* context) {
        auto* self = static_cast<DriverEventTest*>(context);
        Delivery d{status, event, nullptr, {}, data == nullptr, length};
        // Completions of events 9 and 10 hand the parameters or results.
        bool completion = (event == 9 || event == 10) && length == 8;
        if (data && (completion || self->dictionaryEvent(event)))
            d.value = prim::Ref<prim::Value>::retain(static_cast<prim::Value*>(data));
        else if (data)
            d.raw.assign(static_cast<uint8_t*>(data), static_cast<uint8_t*>(data) + length);
        self->deliveries.push_back(std::move(d));
    }
    bool dictionaryEvent(uint32_t event) const {
        static const uint32_t raw[] = {1, 3, 8, 9, 12, 13, 30, 32, 35, 36, 37, 38, 79, 92, 93, 5, 6, 7, 22, 97};
        for (uint32_t r : raw)
            if (r == event) return false;
        return true;
    }
    void read(uint32_t event, const std::vector<uint8_t>& payload, const char* name = "en0") {
        auto m = eventMessage(event, payload, name);
        _eventRead(session, m.data(), m.size());
    }
    prim::Ref<prim::Dictionary> onlyDictionary() {
        EXPECT_EQ(deliveries.size(), 1u);
        if (deliveries.size() != 1) return nullptr;
        EXPECT_EQ(deliveries[0].length, 8u);
        return prim::cast<prim::Dictionary>(deliveries[0].value);
    }

    FakeDriver driver;
    CorvexSession* session = nullptr;
    std::vector<Delivery> deliveries;
};

TEST_F(DriverEventTest, MessagesNotForThisSessionCallNothing) {
    read(1, {1, 2, 3}, "en1");
    auto shortMessage = eventMessage(1, {});
    put32(shortMessage, 0, 39);
    _eventRead(session, shortMessage.data(), shortMessage.size());
    // A size claiming more than arrived is not decoded.
    auto truncated = eventMessage(4, std::vector<uint8_t>(28));
    put32(truncated, 0, 40 + 200);
    _eventRead(session, truncated.data(), truncated.size());
    read(0, {});
    read(98, {});
    session->monitoredEvents[0] &= uint8_t(~1u); // event 1
    read(1, {1});
    EXPECT_TRUE(deliveries.empty());

    read(3, {0xAA, 0xBB});
    ASSERT_EQ(deliveries.size(), 1u);
    EXPECT_EQ(deliveries[0].raw, (std::vector<uint8_t>{0xAA, 0xBB}));
    read(97, {});
    ASSERT_EQ(deliveries.size(), 2u);
    EXPECT_TRUE(deliveries[1].nullData);
    EXPECT_EQ(deliveries[1].length, 0u);
}

TEST_F(DriverEventTest, StatusReasonPairsNeedExactlyEightBytes) {
    struct Case {
        uint32_t event;
        const char* status;
        const char* reason;
    } cases[] = {{2, "SETSSID_STATUS", "SETSSID_REASON"},
                 {14, "DECRYPTIONFAILURE_STATUS", "DECRPYTIONFAILURE_REASON"},
                 {73, "REASSOCEVENT_STATUS", "REASSPCEVENT_REASON"},
                 {78, "ASSOCEVENT_STATUS", "ASSOCEVENT_REASON"}};
    for (const auto& c : cases) {
        deliveries.clear();
        read(c.event, std::vector<uint8_t>(12));
        read(c.event, std::vector<uint8_t>(7));
        EXPECT_TRUE(deliveries.empty()) << c.event;
        std::vector<uint8_t> payload;
        put32(payload, 0, uint32_t(-3));
        put32(payload, 4, 15);
        read(c.event, payload);
        auto d = onlyDictionary();
        ASSERT_TRUE(d) << c.event;
        EXPECT_EQ(d->getInt(c.status), -3);
        EXPECT_EQ(d->getInt(c.reason), 15);
        EXPECT_EQ(d->size(), 2u);
    }
}

TEST_F(DriverEventTest, LinkChangedUpAndDown) {
    std::vector<uint8_t> up(28);
    put32(up, 4, uint32_t(-60));
    put16(up, 8, 0);   // SNR 0: left out
    put16(up, 10, uint16_t(-92));
    read(4, up);
    auto d = onlyDictionary();
    ASSERT_TRUE(d);
    EXPECT_EQ(d->getInt("LINK_CHANGED_IS_LINKDOWN"), 0);
    EXPECT_EQ(d->getInt("RSSI"), -60);
    EXPECT_FALSE(d->contains("SNR"));
    EXPECT_EQ(d->getInt("NOISE"), -92);
    EXPECT_FALSE(d->contains("LINKDOWN_REASON_CODE"));

    deliveries.clear();
    std::vector<uint8_t> down(28);
    down[0] = 1;
    put16(down, 8, 30);
    down[16] = 1;
    put32(down, 20, 4);
    put32(down, 24, 9);
    read(4, down);
    d = onlyDictionary();
    ASSERT_TRUE(d);
    EXPECT_FALSE(d->contains("SNR"));
    EXPECT_EQ(d->getInt("LINKDOWN_IS_INVOL"), 1);
    EXPECT_EQ(d->getInt("LINKDOWN_REASON_CODE"), 4);
    EXPECT_EQ(d->getInt("LINKDOWN_SUBREASON_CODE"), 9);

    deliveries.clear();
    read(4, std::vector<uint8_t>(27));
    EXPECT_TRUE(deliveries.empty());
}

TEST_F(DriverEventTest, BackgroundScanNetworks) {
    read(31, {});
    ASSERT_EQ(deliveries.size(), 1u);
    EXPECT_TRUE(deliveries[0].nullData);

    auto record = [](std::vector<uint8_t>& p, size_t at, const std::string& ssid, int16_t rssi) {
        put32(p, at + 4, uint32_t(ssid.size()));
        std::memcpy(p.data() + at + 8, ssid.data(), ssid.size());
        const uint8_t bssid[6] = {0, 0x11, 0x22, 0x33, 0x44, 0x0F};
        std::memcpy(p.data() + at + 40, bssid, 6);
        put16(p, at + 48, uint16_t(rssi));
        put32(p, at + 52, 12);
    };
    std::vector<uint8_t> p(8 + 56 * 2);
    put32(p, 4, 2);
    record(p, 8, "Home", -55);
    record(p, 64, "", -70);
    deliveries.clear();
    read(31, p);
    ASSERT_EQ(deliveries.size(), 1u);
    auto networks = prim::cast<prim::Array>(deliveries[0].value);
    ASSERT_TRUE(networks);
    ASSERT_EQ(networks->size(), 2u);
    auto first = networks->get<prim::Dictionary>(0);
    EXPECT_EQ(first->getString("SSID_STR"), "Home");
    EXPECT_EQ(first->getInt("RSSI"), -55);
    EXPECT_EQ(first->getInt("AGE"), 12);
    EXPECT_EQ(first->getString("BSSID"), "0:11:22:33:44:f");
    auto second = networks->get<prim::Dictionary>(1);
    EXPECT_FALSE(second->contains("SSID"));
    EXPECT_FALSE(second->contains("SSID_STR"));

    // A count that disagrees with the length delivers nothing.
    put32(p, 4, 3);
    deliveries.clear();
    read(31, p);
    put32(p, 4, 1);
    read(31, p);
    EXPECT_TRUE(deliveries.empty());
}

TEST_F(DriverEventTest, RssiChangedKeysFollowTheirFlags) {
    std::vector<uint8_t> p(160);
    p[0] = 1;
    put32(p, 4, uint32_t(-48));
    p[11] = 1;
    put16(p, 12, 25);
    put32(p, 20, 3);
    put32(p, 64, 866);
    put32(p, 92, 1 | 2 | 4); // directed true, internet false
    p[98] = 1;
    p[96] = uint8_t(-70);
    p[97] = 200; // more cache entries than the payload holds
    p[99] = 2;
    const uint8_t bssid[6] = {2, 3, 4, 5, 6, 7};
    std::memcpy(p.data() + 112, bssid, 6);
    p[112 + 6] = 36;
    read(39, p);
    auto d = onlyDictionary();
    ASSERT_TRUE(d);
    EXPECT_EQ(d->getInt("RSSI"), -48);
    EXPECT_EQ(d->getInt("SNR"), 25);
    EXPECT_FALSE(d->contains("NOISE"));
    EXPECT_FALSE(d->contains("PER_CORE_RSSI"));
    EXPECT_FALSE(d->contains("TXFWFAIL"));
    EXPECT_FALSE(d->contains("QBSS_STA_COUNT"));
    EXPECT_EQ(d->getInt("TXFAIL"), 3);
    EXPECT_EQ(d->getInt("TXRATE"), 866);
    EXPECT_EQ(d->getBool("DIRECTED_NETWORK"), true);
    EXPECT_EQ(d->getBool("INTERNET_ACCESS"), false);
    auto roam = d->getDict("ROAM_STATE");
    ASSERT_TRUE(roam);
    EXPECT_EQ(roam->getInt("RSSI"), -70);
    EXPECT_EQ(roam->getInt("ROAM_SCAN_COUNT"), 2);
    auto cache = roam->getArray("ROAM_CACHE");
    ASSERT_TRUE(cache);
    EXPECT_EQ(cache->size(), 3u); // (160 - 112) / 16
    EXPECT_EQ(cache->get<prim::Dictionary>(0)->getInt("CHANNEL"), 36);
    EXPECT_EQ(cache->get<prim::Dictionary>(0)->getString("BSSID"), "2:3:4:5:6:7");

    deliveries.clear();
    read(39, std::vector<uint8_t>(159));
    EXPECT_TRUE(deliveries.empty());
}

// Each of the flagged readings is reported only when the driver says it
// measured it: a zero flag leaves the key out however its field is filled.
TEST_F(DriverEventTest, RssiChangedEachFlagGatesOnlyItsOwnKey) {
    struct Case {
        size_t flag;
        const char* key;
    };
    const Case cases[] = {{0, "RSSI"}, {8, "PER_CORE_RSSI"}, {11, "SNR"}, {14, "NOISE"}, {18, "CCA"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.key);
        std::vector<uint8_t> p(160, 0);
        put32(p, 4, uint32_t(-51));
        p[9] = uint8_t(-52);
        p[10] = uint8_t(-53);
        put16(p, 12, 30);
        put16(p, 16, uint16_t(-92));
        p[19] = 40;
        p[c.flag] = 1;
        deliveries.clear();
        read(39, p);
        auto d = onlyDictionary();
        ASSERT_TRUE(d);
        for (const auto& other : cases) EXPECT_EQ(d->contains(other.key), other.flag == c.flag) << other.key;
    }
}

// The SSID field of a background-scan record is 32 bytes: a larger length
// reads no further than the field.
TEST_F(DriverEventTest, BackgroundScanSsidLengthIsCutToTheField) {
    std::vector<uint8_t> p(8 + 56, 0);
    put32(p, 4, 1);
    put32(p, 8 + 4, 200);
    const std::string ssid(32, 'n');
    std::memcpy(p.data() + 8 + 8, ssid.data(), ssid.size());
    const uint8_t bssid[6] = {0, 0x11, 0x22, 0x33, 0x44, 0x0F};
    std::memcpy(p.data() + 8 + 40, bssid, 6);
    read(31, p);
    ASSERT_EQ(deliveries.size(), 1u);
    auto networks = prim::cast<prim::Array>(deliveries[0].value);
    ASSERT_TRUE(networks && networks->size() == 1u);
    auto first = networks->get<prim::Dictionary>(0);
    EXPECT_EQ(first->getString("SSID_STR"), ssid);
    auto data = first->getData("SSID");
    ASSERT_TRUE(data);
    EXPECT_EQ(data->size(), 32u);
}

TEST_F(DriverEventTest, FixedLengthDictionaryEvents) {
    struct Case {
        uint32_t event;
        size_t good;
        std::vector<size_t> bad;
    } cases[] = {{80, 56, {55, 57}}, {81, 120, {119, 121}}, {86, 76, {75, 78}}, {90, 16, {15, 17}}};
    for (const auto& c : cases) {
        deliveries.clear();
        for (size_t n : c.bad) read(c.event, std::vector<uint8_t>(n));
        EXPECT_TRUE(deliveries.empty()) << c.event;
        read(c.event, std::vector<uint8_t>(c.good));
        EXPECT_EQ(deliveries.size(), 1u) << c.event;
    }
}

TEST_F(DriverEventTest, NearbyLogTriggerAndScanBackoff) {
    read(86, std::vector<uint8_t>(78));
    EXPECT_TRUE(deliveries.empty());
    EXPECT_NE(tessel::testing::readFile(tessel::log::logFilePath())
                  .find("_eventRead Unable to parse event: P2P Log Trigger error (Parameter error)"),
              std::string::npos);
    std::vector<uint8_t> p(76);
    put32(p, 0, 2);
    put16(p, 4, 0xBEEF);
    const char name[] = "trace.log";
    std::memcpy(p.data() + 12, name, sizeof(name) - 1);
    read(86, p);
    auto d = onlyDictionary();
    ASSERT_TRUE(d);
    EXPECT_EQ(d->getString("PAIRLANE_DATA_EVENT_TYPE"), "NEARBY_LOG_TRIGER");
    EXPECT_EQ(d->getInt("NEARBY_LOG_TRIGER_UNIQUE_ID"), 0xBEEF);
    EXPECT_EQ(d->getString("NEARBY_LOG_TRIGER_FILE_NAME_KEY"), "trace.log");

    struct Case {
        uint32_t groups, reason;
        const char* group;
        const char* text; // null: no reason key
    } cases[] = {{3, 2, "SSID_GROUPBSSID_GROUP", nullptr},
                 {1, 0, "SSID_GROUP", "BACKOFF_APPLIED"},
                 {2, 1, "BSSID_GROUP", "BACKOFF_RESET"},
                 {0, 0, "", "BACKOFF_APPLIED"}};
    for (const auto& c : cases) {
        deliveries.clear();
        std::vector<uint8_t> b(16);
        put32(b, 8, c.groups);
        put32(b, 12, c.reason);
        read(90, b);
        d = onlyDictionary();
        ASSERT_TRUE(d);
        EXPECT_EQ(d->getString("SCAN_BACKOFF_REPORT_SCANGROUP"), c.group);
        if (c.text)
            EXPECT_EQ(d->getString("SCAN_BACKOFF_REPORT_REASON"), c.text);
        else
            EXPECT_FALSE(d->contains("SCAN_BACKOFF_REPORT_REASON"));
    }
}

TEST_F(DriverEventTest, ActionFrames) {
    read(96, {5, 1, 2});
    auto d = onlyDictionary();
    ASSERT_TRUE(d);
    EXPECT_TRUE(d->empty());

    deliveries.clear();
    read(96, {10, 9, 1}); // unknown action
    EXPECT_NE(tessel::testing::readFile(tessel::log::logFilePath()).find("_dispatchActionFrameEvent:Invalid Action Frame Event:9"),
              std::string::npos);
    read(96, {10, 7, 1, 0, 0});  // request too short
    read(96, {10, 8, 1});        // response too short
    read(96, {10, 7});
    EXPECT_TRUE(deliveries.empty());

    read(96, {10, 7, 4, 0x05, 0x10, 0x00, 9});
    d = onlyDictionary();
    ASSERT_TRUE(d);
    EXPECT_EQ(d->getInt("PREF_CANDIDATE_INCLUDED"), 1);
    EXPECT_EQ(d->getInt("ABRIDGED"), 0);
    EXPECT_EQ(d->getInt("DISASSOC_IMMINENT"), 1);
    EXPECT_EQ(d->getInt("DISASSOC_TIMEOUT"), 16);
    EXPECT_EQ(d->getInt("VALIDITY_INTERVAL"), 9);
    EXPECT_EQ(d->getInt("DIALOG_TOKEN"), 4);

    // Six bytes hold no validity interval: it is left out, not read beyond.
    deliveries.clear();
    read(96, {10, 7, 4, 0x01, 0x10, 0x00});
    d = onlyDictionary();
    ASSERT_TRUE(d);
    EXPECT_FALSE(d->contains("VALIDITY_INTERVAL"));

    deliveries.clear();
    read(96, {10, 8, 3, 0, 5});
    d = onlyDictionary();
    ASSERT_TRUE(d);
    EXPECT_EQ(d->getInt("BTM_RSP_STATUS"), 0);
    EXPECT_EQ(d->getInt("BSS_TERM_DELAY"), 5);
}

TEST_F(DriverEventTest, TxFailureHistorySeries) {
    std::vector<uint8_t> p(8 + 52 * 3);
    put32(p, 0, 3);
    put32(p, 4, 77);
    auto series = [&](size_t i, uint8_t type, uint8_t ampdu, uint8_t streams) {
        size_t at = 8 + 52 * i;
        p[at] = type;
        p[at + 1] = ampdu;
        p[at + 2] = streams;
        for (int c = 0; c < 12; ++c) put32(p, at + 4 + 4 * c, uint32_t(c + i));
    };
    series(0, 2, 0, 1);
    series(1, 9, 0, 1); // unknown type: dropped, the loop goes on
    series(2, 4, 6, 2);
    read(89, p);
    auto d = onlyDictionary();
    ASSERT_TRUE(d);
    EXPECT_EQ(d->getInt("TX_FAILURE_PHYRATE_SERIES_COUNT"), 3);
    EXPECT_EQ(d->getInt("TX_FAILURE_EVENT_SEQUENCE_NUMBER"), 77);
    ASSERT_TRUE(d->getArray("TX_FAILURE_PHYRATE_SERIES_11N_1SS"));
    EXPECT_EQ(d->getArray("TX_FAILURE_PHYRATE_SERIES_11N_1SS")->size(), 12u);
    ASSERT_TRUE(d->getArray("TX_FAILURE_PHYRATE_SERIES_11AC_2SS"));
    EXPECT_EQ(d->getArray("TX_FAILURE_PHYRATE_SERIES_11AC_2SS")->get<prim::Number>(11)->int64Value(), 13);
    EXPECT_EQ(d->getInt("TX_FAILURE_PHYRATE_AMPDU_FRAMES"), 6);

    deliveries.clear();
    put32(p, 0, 2); // count disagrees with the length
    read(89, p);
    read(89, std::vector<uint8_t>(59));
    read(89, std::vector<uint8_t>(61));
    EXPECT_TRUE(deliveries.empty());
}

TEST_F(DriverEventTest, ShortDriverAvailableAndPowerStatsReadAsZero) {
    std::vector<uint8_t> p(12);
    put32(p, 8, 1);
    read(55, p);
    auto d = onlyDictionary();
    ASSERT_TRUE(d);
    EXPECT_EQ(deliveries[0].status, 0);
    EXPECT_EQ(d->getBool("DRIVER_AVAILABLE"), true);
    EXPECT_EQ(d->getString("DRIVER_AVAILABLE_REASON_STRING"), "");
    EXPECT_EQ(d->getInt("DRIVER_AVAILABLE_TRAP_SEQUENCE"), 0);
    EXPECT_TRUE(d->contains("DRIVER_AVAILABLE_FUNCTION "));

    deliveries.clear();
    read(61, {1, 0, 0, 0});
    d = onlyDictionary();
    ASSERT_TRUE(d);
    EXPECT_EQ(d->getInt("POWER_STATS_TYPE"), 1);
    EXPECT_EQ(d->getDouble("POWER_STATS_DUTY_CYCLE"), 0.0);
}

TEST_F(DriverEventTest, PeerLinkServiceEventIsReadFromTheDriverInChunks) {
    // Service record: bytes 3-4 key length, key from 5, value from 9 + k.
    std::vector<uint8_t> service(9 + 3 + 1500, 0);
    put16(service, 3, 3);
    service[5] = 'k';
    service[6] = 'e';
    service[7] = 'y';
    for (size_t i = 12; i < service.size(); ++i) service[i] = uint8_t(i);
    size_t offset = 0;
    driver.handlers[120] = [&](uint32_t, Corvex80211Request& request, uint8_t* record) {
        EXPECT_EQ(request.length, 32u);
        uint16_t capacity;
        std::memcpy(&capacity, record + 16, 2);
        uint64_t address;
        std::memcpy(&address, record + 24, 8);
        size_t n = std::min<size_t>(capacity, service.size() - offset);
        std::memcpy(reinterpret_cast<void*>(uintptr_t(address)), service.data() + offset, n);
        offset += n;
        uint16_t filled = uint16_t(n);
        std::memcpy(record + 16, &filled, 2);
        record[10] = 1;
        return 0;
    };
    read(52, {});
    auto d = onlyDictionary();
    ASSERT_TRUE(d);
    EXPECT_EQ(d->getData("service_key")->size(), 3u);
    EXPECT_EQ(d->getData("service_value")->size(), 1500u);
    EXPECT_EQ(d->getData("service_value")->bytes()[0], uint8_t(12));
    EXPECT_EQ(d->getInt("service_event_delete"), 1);
    EXPECT_EQ(driver.countOf(120), 3u); // 1024, 488, then 0

    // A driver that never stops is cut off at 64 KiB.
    deliveries.clear();
    driver.handlers[120] = [](uint32_t, Corvex80211Request&, uint8_t* record) {
        uint16_t filled = 1024;
        std::memcpy(record + 16, &filled, 2);
        return 0;
    };
    read(52, {});
    EXPECT_TRUE(deliveries.empty());
}

TEST_F(DriverEventTest, AssociationDoneNotOwnedIsDeliveredRawWithTheMappedStatus) {
    read(9, {3, 0, 0, 0});
    ASSERT_EQ(deliveries.size(), 1u);
    EXPECT_EQ(deliveries[0].status, 3);

    uint32_t status = 0;
    driver.handlers[21] = [&](uint32_t, Corvex80211Request& request, uint8_t*) {
        request.value = status;
        return 0;
    };
    struct Case {
        uint32_t status;
        int32_t result;
    } cases[] = {{1, 0}, {2, -3906}, {8, -3912}, {9, -3905}, {10, -3913}, {24, -3927}, {25, -3902}, {0, -3902}};
    for (const auto& c : cases) {
        deliveries.clear();
        status = c.status;
        read(9, {});
        ASSERT_EQ(deliveries.size(), 1u);
        EXPECT_EQ(deliveries[0].status, c.result) << c.status;
    }
    deliveries.clear();
    driver.handlers[21] = [](uint32_t, Corvex80211Request&, uint8_t*) { return 5; };
    read(9, {});
    EXPECT_TRUE(deliveries.empty());
}

TEST_F(DriverEventTest, AsynchronousAssociationPollsFortyTimesThenTimesOut) {
    driver.handlers[21] = [](uint32_t, Corvex80211Request& request, uint8_t*) {
        request.value = 0xFFFF;
        return 0;
    };
    session->associationParameters = prim::dict({{"SSID_STR", "Home"}});
    session->associationThread = std::this_thread::get_id();
    std::strcpy(session->associationPassword, "secret");
    read(9, {}); // the event, then 40 timer polls
    for (int i = 0; i < 40; ++i) {
        EXPECT_TRUE(deliveries.empty()) << i;
        _assocDoneAsync(session, false, 0);
    }
    ASSERT_EQ(deliveries.size(), 1u);
    EXPECT_EQ(deliveries[0].status, -3905);
    auto parameters = prim::cast<prim::Dictionary>(deliveries[0].value);
    ASSERT_TRUE(parameters);
    EXPECT_EQ(parameters->getString("SSID_STR"), "Home");
    EXPECT_EQ(driver.countOf(21), 41u);
    // The pending state is gone, the password with it.
    EXPECT_FALSE(session->associationParameters);
    EXPECT_EQ(session->associationPassword[0], '\0');
    _assocDoneAsync(session, false, 0);
    EXPECT_EQ(deliveries.size(), 1u);
}

TEST_F(DriverEventTest, AsynchronousAssociationCompletesWithTheEventStatus) {
    session->associationParameters = prim::dict({{"SSID_STR", "Home"}});
    session->associationThread = std::this_thread::get_id();
    read(9, {0, 0, 0, 0});
    ASSERT_EQ(deliveries.size(), 1u);
    EXPECT_EQ(deliveries[0].status, 0);
    EXPECT_TRUE(prim::cast<prim::Dictionary>(deliveries[0].value));
    EXPECT_EQ(driver.countOf(21), 0u);
}

TEST_F(DriverEventTest, AsynchronousAssociationOfAnotherThreadIsNotCompletedHere) {
    session->associationParameters = prim::dict({{"SSID_STR", "Home"}});
    std::thread([&] { session->associationThread = std::this_thread::get_id(); }).join();
    read(9, {0, 0, 0, 0});
    ASSERT_EQ(deliveries.size(), 1u);
    EXPECT_FALSE(deliveries[0].value); // raw, not the parameters
    EXPECT_TRUE(session->associationParameters);
}

// A synchronous association waiting on its run loop is woken by
// association-done, not left to its ten-second limit.
TEST_F(DriverEventTest, AssociationDoneStopsTheWaitingRunLoop) {
    auto& loop = tessel::runloop::RunLoop::current();
    {
        std::lock_guard lock(session->associationLock);
        session->associationWaitRunLoop = &loop;
    }
    auto timer = tessel::runloop::Timer::create(tessel::runloop::Clock::now() + std::chrono::milliseconds(20), {},
                                                [this](tessel::runloop::Timer&) { read(9, {0, 0, 0, 0}); });
    loop.addTimer(timer);
    const auto start = std::chrono::steady_clock::now();
    loop.runInMode(tessel::runloop::kDefaultMode, std::chrono::seconds(10));
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
    EXPECT_EQ(deliveries.size(), 1u);
    EXPECT_EQ(session->associationWaitRunLoop, nullptr);
    timer->invalidate();
}

TEST_F(DriverEventTest, SynchronousScanDoneStopsTheWaitingRunLoop) {
    session->scanThread = std::this_thread::get_id();
    read(10, {});
    ASSERT_EQ(deliveries.size(), 1u);
    EXPECT_TRUE(deliveries[0].nullData);
    EXPECT_EQ(deliveries[0].length, 0u);
    EXPECT_EQ(session->scanThread, std::thread::id());
    // A second one is no longer owned.
    read(10, {});
    EXPECT_EQ(deliveries.size(), 1u);
}

TEST_F(DriverEventTest, BusyScanReadIsRetriedFiveTimesThenFails) {
    driver.handlers[11] = [](uint32_t, Corvex80211Request&, uint8_t*) { return 16; };
    session->scanThread = std::this_thread::get_id();
    session->scanPending = 1;
    session->scansLeft = 1;
    read(10, {});
    for (int i = 0; i < 5; ++i) {
        EXPECT_TRUE(deliveries.empty()) << i;
        _scanDoneAsync(session, false, 0);
    }
    ASSERT_EQ(deliveries.size(), 1u);
    EXPECT_EQ(deliveries[0].status, 16);
    EXPECT_EQ(driver.countOf(11), 6u);
    EXPECT_EQ(session->scanPending, 0);
    EXPECT_EQ(session->scanRSSIThreshold, INT32_MIN);
}

// A scan read that fails with anything but the end-of-records answers (or
// busy) finishes the scan with that error; a driver that never runs out of
// records is cut off at the 10,000th read.
TEST_F(DriverEventTest, ScanReadFailuresFinishWithTheirError) {
    struct Case {
        int32_t answer;
        int32_t expected;
        uint32_t reads;
    };
    const Case cases[] = {
        {-1, -1, 1},
        {61, 61, 1},
        {int32_t(0xE0820447u), int32_t(0xE0820447u), 1},
        {0, kCorvex80211ErrUnknown, 10000},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.answer);
        deliveries.clear();
        driver.sent.clear();
        driver.handlers[11] = [&](uint32_t, Corvex80211Request&, uint8_t*) { return c.answer; };
        session->scanThread = std::this_thread::get_id();
        session->scanPending = 1;
        session->scansLeft = 1;
        read(10, {});
        ASSERT_EQ(deliveries.size(), 1u);
        EXPECT_EQ(deliveries[0].status, c.expected);
        EXPECT_EQ(driver.countOf(11), c.reads);
        EXPECT_EQ(session->scanPending, 0);
    }
}

TEST_F(DriverEventTest, ScanDoneReadsRecordsUntilTheDriverRunsOut) {
    int records = 3;
    driver.handlers[11] = [&](uint32_t, Corvex80211Request& request, uint8_t* data) {
        if (records == 0) return 5;
        EXPECT_EQ(request.length, 152u);
        uint16_t elementsLength;
        std::memcpy(&elementsLength, data + 138, 2);
        EXPECT_EQ(elementsLength, 1024);
        --records;
        uint8_t bssid[6] = {0, 1, 2, 3, 4, uint8_t(records)};
        std::memcpy(data + 28, bssid, 6);
        data[96] = 4;
        std::memcpy(data + 97, "Home", 4);
        std::memset(data + 138, 0, 2);
        return 0;
    };
    session->scanThread = std::this_thread::get_id();
    session->scanPending = 1;
    session->scansLeft = 1;
    read(10, {7, 0, 0, 0});
    ASSERT_EQ(deliveries.size(), 1u);
    EXPECT_EQ(deliveries[0].status, 7); // the event's status, as the scan succeeded
    auto results = prim::cast<prim::Array>(deliveries[0].value);
    ASSERT_TRUE(results);
    EXPECT_EQ(results->size(), 3u);
    EXPECT_EQ(driver.countOf(11), 4u);
    EXPECT_FALSE(session->scanResults);
    EXPECT_EQ(session->scanThread, std::thread::id());
}

TEST_F(DriverEventTest, ScanWithTwoPassesDeliversOneCallbackWithBothPasses) {
    uint8_t next = 1;
    bool exhausted = false;
    driver.handlers[10] = [&](uint32_t command, Corvex80211Request&, uint8_t*) {
        EXPECT_EQ(command, kCorvex80211SetCommand);
        exhausted = false;
        return 0;
    };
    driver.handlers[11] = [&](uint32_t, Corvex80211Request&, uint8_t* data) {
        if (exhausted) return 5;
        exhausted = true; // one record per pass
        uint8_t bssid[6] = {0, 1, 2, 3, 4, next++};
        std::memcpy(data + 28, bssid, 6);
        data[96] = 4;
        std::memcpy(data + 97, "Home", 4);
        std::memset(data + 138, 0, 2);
        return 0;
    };
    session->scanThread = std::this_thread::get_id();
    session->scanPending = 1;
    session->scansLeft = 2;
    session->scanParameters = prim::dict({{"SCAN_NUM_SCANS", 2}});
    read(10, {0, 0, 0, 0});
    EXPECT_TRUE(deliveries.empty());
    EXPECT_EQ(driver.countOf(10), 1u); // the second pass was started
    EXPECT_EQ(session->scanPending, 1);
    read(10, {0, 0, 0, 0});
    ASSERT_EQ(deliveries.size(), 1u);
    EXPECT_EQ(deliveries[0].status, 0);
    auto results = prim::cast<prim::Array>(deliveries[0].value);
    ASSERT_TRUE(results);
    EXPECT_EQ(results->size(), 2u);
    EXPECT_EQ(session->scanPending, 0);
    EXPECT_FALSE(session->scanParameters);
}

TEST_F(DriverEventTest, WepFallbackStartsTheNextAttemptInsteadOfFinishing) {
    driver.handlers[20] = [](uint32_t, Corvex80211Request&, uint8_t*) { return 0; };
    session->associationParameters = prim::dict({{"SSID_STR", "OldRouter"}});
    session->associationThread = std::this_thread::get_id();
    session->wepRetryPending = 1;
    session->wepKeyForm = 2;
    session->wepAuthFlags = 1;
    std::strcpy(session->associationPassword, "abcde");
    _prepareRequest(session, &session->associationRequest, CORVEX80211_IOC_ASSOCIATE);
    _attachRequestData(&session->associationRequest, session->associationPayload, 468);
    _assocDoneAsync(session, true, uint32_t(kCorvex80211ErrAuthAlgorithmUnsupported));
    EXPECT_TRUE(deliveries.empty());
    EXPECT_EQ(session->firstWEPResult, kCorvex80211ErrAuthAlgorithmUnsupported);
    EXPECT_EQ(session->wepKeyForm, 4); // -3910 skips to the last form
    EXPECT_EQ(driver.countOf(20), 1u);
    ASSERT_TRUE(session->associationParameters);

    _assocDoneAsync(session, true, 0);
    ASSERT_EQ(deliveries.size(), 1u);
    EXPECT_EQ(deliveries[0].status, 0);
    auto parameters = prim::cast<prim::Dictionary>(deliveries[0].value);
    ASSERT_TRUE(parameters);
    EXPECT_TRUE(parameters->contains("WEP_AUTH_Flags"));
    EXPECT_EQ(session->wepRetryPending, 0);
    EXPECT_EQ(session->associationPassword[0], '\0');
}

TEST_F(DriverEventTest, TimersArePolledOnTheMonitoringRunLoop) {
    auto& loop = tessel::runloop::RunLoop::current();
    driver.handlers[21] = [](uint32_t, Corvex80211Request& request, uint8_t*) {
        request.value = 0xFFFF;
        return 0;
    };
    auto interval = std::chrono::milliseconds(200);
    session->associationTimer = tessel::runloop::Timer::create(
        tessel::runloop::Clock::now() + std::chrono::hours(24), interval,
        [this](tessel::runloop::Timer&) { _assocDoneAsync(session, false, 0); });
    loop.addTimer(session->associationTimer);
    session->associationParameters = prim::dict({{"SSID_STR", "Home"}});
    session->associationThread = std::this_thread::get_id();
    // Armed as the first poll left it, three polls before the timeout.
    session->associationTimerCount = 38;
    session->associationTimer->setNextFireTime(tessel::runloop::Clock::now() + interval);
    EXPECT_TRUE(loop.runUntil([&] { return !deliveries.empty(); }, std::chrono::seconds(5)));
    ASSERT_EQ(deliveries.size(), 1u);
    EXPECT_EQ(deliveries[0].status, -3905);
    // Parked again: years ahead.
    EXPECT_GT(session->associationTimer->nextFireTime(), tessel::runloop::Clock::now() + std::chrono::hours(24 * 365));
    session->associationTimer->invalidate();
}

TEST(Corvex80211EventMonitoring, NumbersOutsideTheRangeOrWithoutMonitoringAreRefused) {
    FakeDriver driver;
    CorvexSession* session = makeSession(driver);
    EXPECT_EQ(Corvex80211StartMonitoringEvent(session, 10), -3900); // not started
    EXPECT_EQ(Corvex80211GetEventSocket(session), nullptr);
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    session->eventSource = tessel::runloop::FdSource::create(fds[0], 1, [](uint32_t) {});
    for (uint32_t bad : {0u, 98u}) EXPECT_EQ(Corvex80211StartMonitoringEvent(session, bad), -3900);
    EXPECT_EQ(Corvex80211StartMonitoringEvent(session, 97), 0);
    EXPECT_EQ(Corvex80211StartMonitoringEvent(session, 1), 0);
    EXPECT_EQ(session->monitoredEvents[0], 1);
    EXPECT_EQ(session->monitoredEvents[12], 1);
    EXPECT_EQ(Corvex80211StopMonitoringEvent(session, 1), 0);
    EXPECT_EQ(session->monitoredEvents[0], 0);
    EXPECT_EQ(Corvex80211StopMonitoringEvent(session, 98), -3900);
    EXPECT_EQ(Corvex80211EventMonitoringStop(session), 0);
    EXPECT_EQ(session->monitoredEvents[12], 0);
    EXPECT_FALSE(session->eventSource);
    ::close(fds[0]);
    ::close(fds[1]);
    destroySession(session);
    EXPECT_EQ(Corvex80211EventMonitoringStop(nullptr), -3900);
}

TEST(Corvex80211ResultTexts, ErrorTextAndReturnToString) {
    EXPECT_STREQ(Corvex80211ErrorText(0), "No Error");
    EXPECT_STREQ(Corvex80211ErrorText(-1), "Unknown error");
    EXPECT_STREQ(Corvex80211ErrorText(-3932), "Unknown error");
    EXPECT_STREQ(Corvex80211ErrorText(-3900), "Parameter error");
    EXPECT_STREQ(Corvex80211ErrorText(-3931), "Error");
    EXPECT_STREQ(Corvex80211ErrorText(-100), "Unknown error");
    EXPECT_STREQ(Corvex80211ErrorText(16), "Device or resource busy");

    char text[16];
    EXPECT_EQ(Corvex80211ReturnToString(nullptr, -100, text, sizeof(text)), 0);
    EXPECT_STREQ(text, "Auth Param Err");
    EXPECT_EQ(Corvex80211ReturnToString(nullptr, 82, text, sizeof(text)), 0);
    EXPECT_STREQ(text, "Not Powered");
    EXPECT_EQ(Corvex80211ReturnToString(nullptr, -3926, text, sizeof(text)), 0);
    EXPECT_EQ(std::strlen(text), sizeof(text) - 1); // truncated
    EXPECT_EQ(Corvex80211ReturnToString(nullptr, -5, text, sizeof(text)), 2);

    FakeDriver driver;
    CorvexSession* session = makeSession(driver);
    EXPECT_EQ(Corvex80211ReturnToString(session, -5, text, sizeof(text)), 1);
    EXPECT_EQ(Corvex80211ReturnToString(session, int32_t(0xE0820446u), text, sizeof(text)), 3);
    driver.handlers[209] = [](uint32_t, Corvex80211Request& request, uint8_t* data) {
        uint32_t code;
        std::memcpy(&code, data + 4, 4);
        EXPECT_EQ(code, 0xE0820446u);
        EXPECT_EQ(request.length, 216u);
        std::strcpy(reinterpret_cast<char*>(data + 12), "driver says no");
        return 0;
    };
    char longer[64];
    EXPECT_EQ(Corvex80211ReturnToString(session, int32_t(0xE0820446u), longer, sizeof(longer)), 0);
    EXPECT_STREQ(longer, "driver says no");
    destroySession(session);

    prim::Number* value = nullptr;
    EXPECT_EQ(Corvex80211CopyLeakyAPLearnedValue(prim::Data::make({1, 2, 3, 4, 0xF0}).get(), &value), 0);
    auto owned = prim::Ref<prim::Number>::adopt(value);
    EXPECT_EQ(owned->int64Value(), int8_t(0xF0));
    EXPECT_EQ(Corvex80211CopyLeakyAPLearnedValue(prim::Data::make({1, 2, 3, 4}).get(), &value), -3900);
}

} // namespace
