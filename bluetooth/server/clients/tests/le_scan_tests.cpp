// Scan messages of the LE attribute service: the option dictionary, the
// maker's filters and zones, the requests reaching the scanning manager,
// and the advertisement dictionary of discovery events.
#include <gtest/gtest.h>

#include <sys/socket.h>
#include <unistd.h>

#include <filesystem>

#include "bluetooth/server/clients/hopwire_registry.h"
#include "bluetooth/server/clients/le_hopwire_session.h"
#include "bluetooth/server/clients/tests/hopwire_test_support.h"
#include "platform/log/log.h"
#include "platform/primlib/plist.h"
#include "platform/security/security.h"
#include "platform/testing/testing.h"

namespace kelp {
namespace {

namespace fs = std::filesystem;
using testing::runMainUntil;

void entitle(std::initializer_list<const char*> entitlements) { testing::entitle("com.test.scanner", entitlements); }

// A session over a pair whose peer is this process, kept for its parser.
struct ParserSession {
    hw::ConnectionPtr server;
    LeHopwireSession* session;
    int peer;
    ParserSession() {
        int sv[2];
        EXPECT_EQ(::socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, sv), 0);
        peer = sv[0];
        server = hw::Connection::createWithSocket(tessel::UniqueFd(sv[1]), nullptr);
        session = new LeHopwireSession(0, server, tessel::dispatch::Queue::create("parser"));
    }
    ~ParserSession() {
        ::close(peer);
        server->cancel();
    }
    int parse(const hw::Ref<hw::Object>& options, LeScanOptions& out) { return session->parseScanOptions(options, out); }
};

hw::Ref<hw::Data> data(std::vector<uint8_t> b) { return hw::Data::make(std::move(b)); }

hw::Ref<hw::Dictionary> filter(bool withMask) {
    auto f = hw::Dictionary::make();
    f->setInt64("kSHScanOptionCorvexFilterPuckType", 0x107);
    f->set("kSHScanOptionCorvexFilterPayload", data({1, 2}));
    if (withMask) f->set("kSHScanOptionCorvexFilterPayloadMask", data({0xFF, 0xF0}));
    f->setInt64("kSHScanOptionCorvexFilterRssi", -60);
    return f;
}

TEST(LeScanOptionsTest, OptionsOfAnUnentitledSession) {
    entitle({});
    ParserSession p;
    struct Case {
        const char* what;
        std::function<void(const hw::Ref<hw::Dictionary>&)> fill;
        int status;
        std::function<void(const LeScanOptions&)> check;
    };
    const Case cases[] = {
        {"empty", [](auto&) {}, 0,
         [](const LeScanOptions& o) {
             EXPECT_FALSE(o.allowDuplicates || o.customParameters || o.activeScan || o.requiresActive);
             EXPECT_FALSE(o.peers);
         }},
        {"window 0",
         [](auto& d) {
             d->setInt64("kSHScanOptionScanWindow", 0);
             d->setInt64("kSHScanOptionScanInterval", 96);
             d->setInt64("kSHScanOptionActiveScan", 1);
         },
         0, [](const LeScanOptions& o) { EXPECT_FALSE(o.customParameters || o.activeScan); }},
        {"custom parameters",
         [](auto& d) {
             d->setInt64("kSHScanOptionScanWindow", 48);
             d->setInt64("kSHScanOptionScanInterval", 96);
             d->setInt64("kSHScanOptionActiveScan", 1);
         },
         0,
         [](const LeScanOptions& o) {
             EXPECT_TRUE(o.customParameters && o.activeScan);
             EXPECT_EQ(o.scanInterval, 96u);
             EXPECT_EQ(o.scanWindow, 48u);
         }},
        {"screen off as a string", [](auto& d) { d->setString("kSHScanOptionAllowedWhenScreenOff", "yes"); }, 3, nullptr},
        {"screen off as an integer", [](auto& d) { d->setInt64("kSHScanOptionAllowedWhenScreenOff", 1); }, 0,
         nullptr},
        {"duplicates as a string", [](auto& d) { d->setString("kSHScanOptionAllowDuplicates", "1"); }, 3, nullptr},
        {"level-gated keys ignored",
         [](auto& d) {
             d->setInt64("kSHScanOptionAllowedWhenPaused", 1);
             d->setInt64("kSHScanOptionProximityThreshold", -40);
             d->setInt64("kSHScanOptionAllowDuplicates", 1);
         },
         0,
         [](const LeScanOptions& o) {
             EXPECT_FALSE(o.allowedWhenPaused);
             EXPECT_EQ(o.proximityThreshold, 0);
             EXPECT_TRUE(o.allowDuplicates);
         }},
        {"zones and filters ignored without the right",
         [](auto& d) {
             auto bad = hw::Array::make();
             bad->append(filter(false));
             d->set("kSHScanOptionCorvexFilter", bad);
         },
         0, [](const LeScanOptions& o) { EXPECT_TRUE(o.filters.empty()); }},
        {"peers and solicited services",
         [](auto& d) {
             auto peers = hw::Array::make();
             peers->append(hw::UUID::make(hw::UUID::Bytes{1}));
             d->set("kSHScanOptionPeers", peers);
             auto solicited = hw::Array::make();
             solicited->append(data({0x18, 0x0F}));
             solicited->append(data({0x00, 0x00, 0x18, 0x0F}));
             d->set("kSHScanOptionSolicitedServiceUUIDs", solicited);
         },
         0,
         [](const LeScanOptions& o) {
             ASSERT_TRUE(o.peers);
             EXPECT_EQ(o.peers->size(), 1u);
             EXPECT_EQ(o.solicitedServiceUuids.size(), 1u) << "the same UUID twice";
         }},
        {"peers with another element count as absent",
         [](auto& d) {
             auto peers = hw::Array::make();
             peers->append(hw::String::make("x"));
             d->set("kSHScanOptionPeers", peers);
         },
         0, [](const LeScanOptions& o) { EXPECT_FALSE(o.peers); }},
    };
    for (const Case& c : cases) {
        auto d = hw::Dictionary::make();
        c.fill(d);
        LeScanOptions o;
        EXPECT_EQ(p.parse(d, o), c.status) << c.what;
        if (c.check) c.check(o);
    }
    LeScanOptions o;
    EXPECT_EQ(p.parse(hw::String::make("not options"), o), 3);
}

TEST(LeScanOptionsTest, ZonesAndFiltersOfAnInternalSession) {
    entitle({"com.corvex.bluetooth.internal"});
    ParserSession p;
    ASSERT_EQ(p.session->accessLevel(), 2);
    auto d = hw::Dictionary::make();
    auto zones = hw::Array::make();
    zones->append(hw::String::make("zone"));
    zones->append(data({9, 9}));
    d->set("kSHScanOptionZone", zones);
    auto filters = hw::Array::make();
    filters->append(filter(true));
    d->set("kSHScanOptionCorvexFilter", filters);
    d->setInt64("kSHScanOptionAllowedWhenPaused", 1);
    d->setInt64("kSHScanOptionProximityThreshold", 0x1C4); // low 8 bits: -60
    LeScanOptions o;
    ASSERT_EQ(p.parse(d, o), 0);
    ASSERT_EQ(o.zones.size(), 1u) << "the string is skipped";
    ASSERT_EQ(o.filters.size(), 1u);
    EXPECT_EQ(o.filters[0].puckType, 0x07);
    EXPECT_EQ(o.filters[0].rssiThreshold, -60);
    EXPECT_EQ(o.filters[0].mask->length(), 2u);
    EXPECT_TRUE(o.allowedWhenPaused);
    EXPECT_EQ(o.proximityThreshold, int8_t(0xC4));

    // A second filter without its mask fails the whole request.
    filters->append(filter(false));
    LeScanOptions again;
    EXPECT_EQ(p.parse(d, again), 3);
}

TEST(LeAdvertisementDictionaryTest, KeysByAccessLevelAndTheMakersData) {
    LeAdvertisementData r;
    r.connectable = true;
    r.peerAddress = 0x01'0102'0304'0506;
    r.localName = "Tag";
    r.hasTxPower = true;
    r.txPower = -8;
    const uint8_t seven = 7, leAddress[] = {0, 1, 2, 3, 4, 5, 6};
    r.serviceData = {{UuidValue(uint16_t(0xFE2C)), ByteBuffer::create(&seven, 1)}};
    r.leBluetoothAddress = ByteBuffer::create(leAddress, sizeof leAddress);
    const uint8_t lo = uint8_t(CorvexCompanyId), hi = uint8_t(CorvexCompanyId >> 8);
    struct Case {
        std::vector<uint8_t> manufacturer;
        bool showCorvexData;
        bool sent;
    };
    const Case cases[] = {
        {{lo, hi, 1}, false, false}, {{lo, hi, 1}, true, true}, {{lo, hi}, false, true},
        {{0x34, 0x12, 1}, false, true}, {{}, false, false},
    };
    for (const Case& c : cases) {
        r.manufacturerData = ByteBuffer::create(c.manufacturer.data(), c.manufacturer.size());
        auto d = advertisementDictionary(r, {}, 0, c.showCorvexData);
        EXPECT_EQ(d->contains("kSHAdvDataManufacturerData"), c.sent) << c.manufacturer.size();
        EXPECT_EQ(d->contains("kSHAdvDataChannel"), c.showCorvexData);
    }
    auto plain = advertisementDictionary(r, {}, 1, false);
    EXPECT_TRUE(plain->getBool("kSHAdvDataIsConnectable"));
    EXPECT_FALSE(plain->contains("kSHAdvDataDeviceAddress"));
    EXPECT_FALSE(plain->contains("kSHAdvDataHashedServiceUUIDs"));
    EXPECT_STREQ(plain->getString("kSHAdvDataLocalName"), "Tag");
    EXPECT_EQ(plain->getInt64("kSHAdvDataTxPowerLevel"), -8);
    EXPECT_EQ(plain->getArray("kSHAdvDataServiceData")->count(), 2u);
    EXPECT_EQ(plain->getData("kSHAdvDataLeBluetoothDeviceAddress").size(), 7u);
    EXPECT_FALSE(plain->contains("kSHAdvDataProximityLevel"));
    auto internal = advertisementDictionary(r, {UuidValue(uint16_t(0x180F))}, 2, false);
    const auto address = internal->getData("kSHAdvDataDeviceAddress");
    EXPECT_EQ(std::vector<uint8_t>(address.begin(), address.end()), (std::vector<uint8_t>{1, 2, 3, 4, 5, 6}));
    EXPECT_EQ(internal->getInt64("kSHAdvDataDeviceAddressType"), 1);
    EXPECT_EQ(internal->getArray("kSHAdvDataHashedServiceUUIDs")->count(), 1u);
}

struct ScanClient : testing::PairedClient {
    ScanClient() : PairedClient(HopwireListenerSet::kAttService) {}
    void checkIn() {
        auto args = hw::Dictionary::make();
        args->setString("kSHMsgArgName", "com.test.app");
        args->setInt64("kSHMsgArgType", 0);
        args->setInt64("kSHMsgArgVersion", kShoalkitProtocolVersion);
        args->set("kSHMsgArgOptions", hw::Dictionary::make());
        send(kSHMsgIdCheckIn, args);
    }
    void scan(hw::Ref<hw::Dictionary> options) {
        auto args = hw::Dictionary::make();
        args->set("kSHMsgArgUUIDs", hw::Array::make());
        args->set("kSHMsgArgOptions", options);
        send(kSHMsgIdScan, args);
    }
};

// Occurrences of `line` in this process's log.
size_t loggedCount(const std::string& line) {
    const std::string log = tessel::testing::readFile(tessel::log::logFilePath());
    size_t n = 0;
    for (size_t at = log.find(line); at != std::string::npos; at = log.find(line, at + 1)) ++n;
    return n;
}

TEST(LeScanMessagesTest, AGoodScanReachesTheObserverAndABadOneDoesNot) {
    entitle({});
    LeHopwireSession::registerWithListenerSet();
    AppManager::instance()->setPowerStateSource([] { return 1; });
    ScanClient client;
    client.checkIn();
    ASSERT_TRUE(runMainUntil([&] { return client.states().size() == 1; }));
    // Nothing scans yet: the observer answers that it is stopped.
    const std::string refused = "Failed to start scan with error 105";
    const size_t before = loggedCount(refused);
    auto options = hw::Dictionary::make();
    options->setInt64("kSHScanOptionAllowDuplicates", 1);
    client.scan(options);
    ASSERT_TRUE(runMainUntil([&] { return loggedCount(refused) == before + 1; }));
    EXPECT_EQ(LeObserver::instance()->scanState(), LeObserver::Stopped) << "no stack runs here";
    auto bad = hw::Dictionary::make();
    bad->setString("kSHScanOptionAllowedWhenScreenOff", "no");
    client.scan(bad);
    ASSERT_TRUE(runMainUntil([] {
        return tessel::testing::readFile(tessel::log::logFilePath()).find("Failed to start scan with error 3") !=
               std::string::npos;
    }));
    EXPECT_EQ(loggedCount(refused), before + 1) << "the bad scan never reached the observer";
    const size_t paused = loggedCount("pauseScans returned");
    client.send(kSHMsgIdPauseScans); // access level 0: refused
    client.send(kSHMsgIdStopScan);
    ASSERT_TRUE(client.request(kSHMsgIdPeripheralHasTag)); // handled after both
    EXPECT_EQ(loggedCount("pauseScans returned"), paused) << "the pause never reached the observer";
    AppManager::instance()->setPowerStateSource(nullptr);
}

// No stack runs here: the observer's pause and resume end at once (0, the
// notification follows at once), and so do the connection manager's, idle
// without a connection attempt.
TEST(LeScanMessagesTest, PausesAndResumesOfAnInternalClientReachTheManagers) {
    entitle({"com.corvex.bluetooth.internal"});
    LeHopwireSession::registerWithListenerSet();
    AppManager::instance()->setPowerStateSource([] { return 1; });
    ScanClient client;
    client.checkIn();
    ASSERT_TRUE(runMainUntil([&] { return client.states().size() == 1; }));
    const char* lines[] = {"pauseScans returned 0", "resumeScans returned 0", "pauseLeConnectionManager returned 0",
                           "resumeConnectionManager returned 0"};
    ASSERT_TRUE(client.request(kSHMsgIdPeripheralHasTag)); // the check-in's own events are in
    const size_t events = client.ids().size();
    std::vector<size_t> before;
    for (const char* line : lines) before.push_back(loggedCount(line));
    for (int64_t id : {kSHMsgIdPauseScans, kSHMsgIdResumeScans, kSHMsgIdPauseLeConnectionManager,
                       kSHMsgIdResumeLeConnectionManager})
        client.send(id);
    ASSERT_TRUE(client.request(kSHMsgIdPeripheralHasTag)); // handled after all four
    for (size_t i = 0; i < std::size(lines); ++i)
        EXPECT_TRUE(runMainUntil([&] { return loggedCount(lines[i]) == before[i] + 1; })) << lines[i];
    EXPECT_EQ(client.ids().size(), events) << "none of them is answered with an event";
    AppManager::instance()->setPowerStateSource(nullptr);
}

TEST(LeScanMessagesTest, DiscoveryAndZoneLostEventsReachTheClient) {
    entitle({});
    LeHopwireSession* session = nullptr;
    HopwireListenerSet::instance()->setSessionFactory(
        HopwireListenerSet::kAttService, [&](uint64_t id, const hw::ConnectionPtr& c, tessel::dispatch::QueuePtr q) {
            session = new LeHopwireSession(id, c, std::move(q));
        });
    ScanClient client;
    client.checkIn();
    ASSERT_TRUE(runMainUntil([&] { return client.states().size() == 1; }));
    ASSERT_NE(session, nullptr);
    LeAdvertisementData r;
    r.localName = "Beacon";
    const LePeerId device{4, 2};
    session->sendPeripheralDiscovered(device, r, -70);
    session->zoneLost({1, 2}, {0xFF});
    ASSERT_TRUE(runMainUntil([&] { return client.ids().size() == 3; }));
    auto events = client.received();
    EXPECT_EQ(events[1]->getInt64(kSHMsgId), kSHMsgIdPeripheralDiscovered);
    auto discovered = events[1]->getDictionary(kSHMsgArgs);
    EXPECT_EQ(discovered->getInt64("kSHMsgArgRssi"), -70);
    ASSERT_NE(discovered->getUUID(kSHMsgArgDeviceUUID), nullptr);
    EXPECT_EQ(*discovered->getUUID(kSHMsgArgDeviceUUID), device);
    EXPECT_STREQ(discovered->getDictionary("kSHMsgArgAdvertisementData")->getString("kSHAdvDataLocalName"), "Beacon");
    EXPECT_EQ(events[2]->getInt64(kSHMsgId), kSHMsgIdPeripheralZoneLostEvent);
    EXPECT_EQ(events[2]->getDictionary(kSHMsgArgs)->getData("kSHMsgArgLeZone").size(), 2u);
}

} // namespace
} // namespace kelp
