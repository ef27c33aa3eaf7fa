// LE observer: the merge of scan requests into one controller scan (levels,
// screen, audio, pauses), the scan state machine, and report matching with
// its duplicate, manufacturer-data and proximity rules.
#include "bluetooth/server/le/le_observer.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <map>

#include "bluetooth/server/le/le_device_manager.h"
#include "platform/testing/testing.h"

namespace kelp {
namespace {

struct FakeEnvironment : LeObserver::Environment {
    std::vector<LeScanParameters> starts;
    int stops = 0;
    ZB_STATUS startStatus = 0;
    ZB_STATUS stopStatus = 0;
    bool le = true;
    bool iso = false;
    bool highDuty = true;
    bool screen = true;
    uint64_t now = 5000;
    std::vector<int32_t> restarts;
    struct Timer {
        uint64_t delayMs;
        std::function<void()> work;
    };
    std::vector<Timer> timers;

    ZB_STATUS startScan(const LeScanParameters& p, LeObserver*) override {
        starts.push_back(p);
        return startStatus;
    }
    ZB_STATUS stopScan() override {
        ++stops;
        return stopStatus;
    }
    bool leEnabled() override { return le; }
    void post(std::function<void()> work) override { work(); }
    void sync(const std::function<void()>& work) override { work(); }
    void after(uint64_t delayMs, std::function<void()> work) override { timers.push_back({delayMs, std::move(work)}); }
    uint64_t nowMs() override { return now; }
    bool isoPipeActive() override { return iso; }
    bool allowsHighDutyScan() override { return highDuty; }
    bool screenOn() override { return screen; }
    void restartDaemon(int32_t status) override { restarts.push_back(status); }

    // Runs the latest timer (the decay timer of the last agent touched).
    uint64_t fireLastTimer() {
        Timer timer = std::move(timers.back());
        timers.pop_back();
        timer.work();
        return timer.delayMs;
    }
};

struct FakeApps : LeScanApplicationSource {
    std::map<void*, int32_t> states;
    std::map<void*, bool> backgrounding;
    int32_t applicationState(void* s) override { return states.count(s) ? states[s] : kAppStateForegroundRunning; }
    bool supportsBackgrounding(void* s) override { return backgrounding[s]; }
    std::string sessionName(void*) override { return "test-session"; }
};

struct Delivery {
    void* session;
    LeDeviceUuid device;
    RefPtr<LeAdvertisementData> record;
    std::vector<UuidValue> hashed;
};

struct RecordingListener : LeObserverListener {
    std::vector<Delivery> found;
    int paused = 0, resumed = 0;
    void advertisementFound(void* s, const LeDeviceUuid& d, const RefPtr<LeAdvertisementData>& r,
                            const std::vector<UuidValue>& h) override {
        found.push_back({s, d, r, h});
    }
    void scansPaused() override { ++paused; }
    void scansResumed() override { ++resumed; }
};

void* session(int n) { return reinterpret_cast<void*>(uintptr_t(0x1000 + n)); }

const UuidValue kHeartRate = UuidValue::from16(0x180D);
const UuidValue kBattery = UuidValue::from16(0x180F);

struct LeObserverTest : ::testing::Test {
    void SetUp() override {
        char dir[] = "/tmp/le-observer-XXXXXX";
        ASSERT_NE(mkdtemp(dir), nullptr);
        root = dir;
        auto cache = std::make_unique<LeDeviceCache>(root / "cache.sqlite");
        cache->setUnlockedSinceBootCheck([] { return true; });
        devices = std::make_unique<LeDeviceManager>(std::move(cache));
        devices->start();
        // Reports of unpaired devices count once the protected cache is in.
        ASSERT_TRUE(tessel::testing::waitFor(
            [&] { return devices->trackAddress(0x00'00AA'BBCC'DDEEull, true, true) != LeDeviceUuid{}; }));
        observer = std::make_unique<LeObserver>(&env, devices.get());
        observer->setApplicationSource(&apps);
        observer->observerListeners().add(&listener);
        observer->pausedModeListeners().add(&pausedListener);
    }
    void TearDown() override {
        observer.reset();
        devices->stop();
        devices.reset();
        std::filesystem::remove_all(root);
    }

    void startStack() { observer->stackDidStart(); }

    // A request of session n in `state`; then its level decays to `level`.
    int32_t request(int n, int32_t state, LeScanOptions options = {}, int level = 1, bool backgrounding = false) {
        apps.states[session(n)] = state;
        apps.backgrounding[session(n)] = backgrounding;
        const int32_t status = observer->startScan(session(n), std::make_unique<LeScanOptions>(options));
        for (int l = 1; l < level; ++l) env.fireLastTimer();
        return status;
    }

    // Completes whatever start or stop the observer asked of the stack.
    void settle() {
        for (int i = 0; i < 8; ++i) {
            if (observer->scanState() == LeObserver::Starting) observer->handleScanStartedEvent(0);
            else if (observer->scanState() == LeObserver::Stopping) observer->handleScanStoppedEvent(0);
            else return;
        }
    }

    std::filesystem::path root;
    FakeEnvironment env;
    FakeApps apps;
    RecordingListener listener, pausedListener;
    std::unique_ptr<LeDeviceManager> devices;
    std::unique_ptr<LeObserver> observer;
};

LeScanOptions withUuids(std::vector<UuidValue> uuids) {
    LeScanOptions o;
    o.serviceUuids = std::move(uuids);
    return o;
}

LeScanOptions daemonParameters(uint32_t intervalMs, uint32_t windowMs, bool active) {
    LeScanOptions o;
    o.isPrivilegedDaemon = true;
    o.customParameters = true;
    o.scanInterval = intervalMs;
    o.scanWindow = windowMs;
    o.activeScan = active;
    return o;
}

TEST_F(LeObserverTest, MergedScanParametersFollowLevelsDaemonsAudioAndScreen) {
    struct Agent {
        int32_t state;
        LeScanOptions options;
        int level = 1;
        bool backgrounding = false;
    };
    LeScanOptions duplicates;
    duplicates.allowDuplicates = true;
    struct Case {
        const char* name;
        std::vector<Agent> agents;
        bool iso, highDuty, screen;
        LeScanParameters expected; // passive, reserved, white list, filter dups, interval, window
    } cases[] = {
        {"no agents", {}, false, true, true, {true, 0, false, true, 1545, 48}},
        {"foreground level 1", {{16, {}}}, false, true, true, {false, 0, false, true, 64, 48}},
        {"foreground level 2", {{16, {}, 2}}, false, true, true, {false, 0, false, true, 96, 48}},
        {"foreground level 3", {{16, {}, 3}}, false, true, true, {false, 0, false, true, 480, 48}},
        {"lowest level wins", {{16, {}, 3}, {16, {}, 2}}, false, true, true, {false, 0, false, true, 96, 48}},
        {"duplicates allowed", {{16, duplicates}}, false, true, true, {false, 0, false, false, 64, 48}},
        {"daemon 100/50 beside level 3", {{32, daemonParameters(100, 50, false)}, {16, {}, 3}}, false, true, true,
         {false, 0, false, true, 160, 80}},
        {"daemon 100/50 beside level 1", {{32, daemonParameters(100, 50, false)}, {16, {}}}, false, true, true,
         {false, 0, false, true, 64, 48}},
        {"active daemon alone", {{32, daemonParameters(100, 50, true)}}, false, true, true,
         {false, 0, false, true, 160, 80}},
        {"passive daemon alone", {{32, daemonParameters(100, 50, false)}}, false, true, true,
         {true, 0, false, true, 160, 80}},
        {"audio stream limits level 1", {{16, {}}}, false, false, true, {false, 0, false, true, 480, 48}},
        {"iso pipe limits level 1", {{16, {}}}, true, false, true, {false, 0, false, true, 480, 24}},
        {"audio leaves level 3 alone", {{16, {}, 3}}, false, false, true, {false, 0, false, true, 480, 48}},
        {"screen off forces passive", {{16, {}}}, false, true, false, {true, 0, false, true, 64, 48}},
        {"background request has no level", {{4, withUuids({kHeartRate}), 1, true}}, false, true, true,
         {true, 0, false, true, 1545, 48}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TearDown();
        env = FakeEnvironment();
        SetUp();
        env.iso = c.iso;
        env.highDuty = c.highDuty;
        startStack();
        observer->screenStateChanged(c.screen);
        int n = 0;
        for (const Agent& a : c.agents) ASSERT_EQ(request(++n, a.state, a.options, a.level, a.backgrounding), 0);
        EXPECT_EQ(observer->computeScanParameters(), c.expected);
    }
}

TEST_F(LeObserverTest, ForegroundScanDecaysThroughItsLevelsAndResetsInTheForeground) {
    startStack();
    ASSERT_EQ(request(1, 16), 0);
    ASSERT_EQ(env.starts.size(), 1u);
    EXPECT_EQ(env.starts.back(), (LeScanParameters{false, 0, false, true, 64, 48}));
    settle();
    EXPECT_TRUE(observer->isScanning());

    EXPECT_EQ(env.fireLastTimer(), 21000u);
    EXPECT_EQ(env.stops, 1); // new parameters need a restart
    settle();
    EXPECT_EQ(env.starts.back(), (LeScanParameters{false, 0, false, true, 96, 48}));
    EXPECT_EQ(env.fireLastTimer(), 90000u);
    settle();
    EXPECT_EQ(env.starts.back(), (LeScanParameters{false, 0, false, true, 480, 48}));
    EXPECT_TRUE(env.timers.empty()); // level 3 is the last

    observer->applicationStateChanged(session(1), kAppStateForegroundRunning);
    settle();
    EXPECT_EQ(env.starts.back(), (LeScanParameters{false, 0, false, true, 64, 48}));
    EXPECT_EQ(observer->agent(session(1))->level, 1);

    // A replaced request starts at level 1 again, and the old timer is void.
    env.fireLastTimer();
    settle();
    ASSERT_EQ(observer->agent(session(1))->level, 2);
    const size_t stale = env.timers.size() - 1;
    ASSERT_EQ(request(1, 16), 0);
    EXPECT_EQ(observer->agent(session(1))->level, 1);
    env.timers[stale].work();
    EXPECT_EQ(observer->agent(session(1))->level, 1);
}

TEST_F(LeObserverTest, OnlyValidRequestsMakeTheObserverScan) {
    startStack();
    ASSERT_EQ(request(1, kAppStateSuspended), 0); // no UUIDs
    ASSERT_EQ(request(2, kAppStateSuspended, withUuids({kHeartRate})), 0); // no backgrounding
    env.screen = false;
    observer->screenStateChanged(false);
    LeScanOptions active;
    active.requiresActive = true;
    ASSERT_EQ(request(3, 16, active), 0);
    EXPECT_FALSE(observer->haveAnyValidScanRequests());
    EXPECT_TRUE(env.starts.empty());
    ASSERT_EQ(observer->stopScan(session(3)), 0);

    // A background request with UUIDs from a session that backgrounds: passive.
    ASSERT_EQ(request(4, kAppStateSuspended, withUuids({kHeartRate}), 1, true), 0);
    ASSERT_EQ(env.starts.size(), 1u);
    EXPECT_EQ(env.starts.back(), (LeScanParameters{true, 0, false, true, 1545, 48}));
    settle();

    // When the last valid request goes, the running scan stops.
    ASSERT_EQ(observer->stopScan(session(4)), 0);
    EXPECT_EQ(env.stops, 1);
    settle();
    EXPECT_EQ(observer->scanState(), LeObserver::Idle);
    EXPECT_EQ(env.starts.size(), 1u);
}

TEST_F(LeObserverTest, StatusesOfRequestsPausesAndStackEvents) {
    // Before the stack starts, and when it starts without LE.
    EXPECT_EQ(request(1, 16), kLeObserverStopped);
    env.le = false;
    startStack();
    EXPECT_EQ(request(1, 16), kLeObserverStopped);
    EXPECT_EQ(observer->stopScan(session(1)), kLeObserverStopped);
    EXPECT_EQ(observer->agent(session(1)), nullptr);
    env.le = true;
    startStack();
    EXPECT_EQ(observer->stopScan(session(1)), kLeObserverNoRequest);

    EXPECT_EQ(observer->resumeScans(), kLeObserverRefused);
    EXPECT_EQ(observer->pauseScans(), 0);
    EXPECT_EQ(observer->observerState(), LeObserver::Paused);
    EXPECT_EQ(listener.paused, 1);
    EXPECT_EQ(observer->pauseScans(), kLeObserverRefused);
    // While paused a new ordinary request does not scan.
    ASSERT_EQ(request(1, 16), 0);
    EXPECT_TRUE(env.starts.empty());
    EXPECT_EQ(observer->resumeScans(), 0);
    EXPECT_EQ(observer->observerState(), LeObserver::Active);
    EXPECT_EQ(listener.resumed, 1);
    ASSERT_EQ(env.starts.size(), 1u);

    // A started event with an error leaves Starting; a stopped event with
    // an error restarts the daemon.
    observer->handleScanStartedEvent(12);
    EXPECT_EQ(observer->scanState(), LeObserver::Starting);
    observer->handleScanStoppedEvent(0);
    EXPECT_EQ(observer->scanState(), LeObserver::Starting); // evaluated again: started once more
    EXPECT_EQ(env.starts.size(), 2u);
    observer->handleScanStoppedEvent(31);
    EXPECT_EQ(env.restarts, std::vector<int32_t>{31});

    // The stack's stop drops every request.
    observer->stackWillStop();
    EXPECT_EQ(observer->scanState(), LeObserver::Stopped);
    EXPECT_EQ(observer->agent(session(1)), nullptr);
    observer->handleScanStartedEvent(0);
    EXPECT_EQ(observer->scanState(), LeObserver::Stopped);
}

// No stopped event comes without a stack: a pause or resume then ends at
// once instead of staying half-way (and refusing every later one).
TEST_F(LeObserverTest, PausesAndResumesEndWithoutAStack) {
    EXPECT_EQ(observer->pauseScans(), 0);
    EXPECT_EQ(observer->observerState(), LeObserver::Paused);
    EXPECT_EQ(listener.paused, 1);
    EXPECT_EQ(observer->resumeScans(), 0);
    EXPECT_EQ(observer->observerState(), LeObserver::Active);
    EXPECT_EQ(listener.resumed, 1);

    // The stack stops while a running scan is being stopped for a pause.
    startStack();
    ASSERT_EQ(request(1, 16), 0);
    settle();
    ASSERT_EQ(observer->pauseScans(), 0);
    ASSERT_EQ(observer->observerState(), LeObserver::Pausing);
    observer->stackWillStop();
    EXPECT_EQ(observer->observerState(), LeObserver::Paused);
    startStack();
    EXPECT_EQ(observer->resumeScans(), 0);
    EXPECT_EQ(observer->observerState(), LeObserver::Active);
}

TEST_F(LeObserverTest, PausedModeRunsOnlyRequestsAllowedWhilePaused) {
    startStack();
    ASSERT_EQ(request(1, 16), 0);
    settle();
    ASSERT_EQ(observer->pauseScans(), 0);
    EXPECT_EQ(observer->observerState(), LeObserver::Pausing);
    settle(); // the stop completes the pause
    EXPECT_EQ(observer->observerState(), LeObserver::Paused);
    const size_t starts = env.starts.size();

    LeScanOptions paused;
    paused.allowedWhenPaused = true;
    env.screen = false;
    observer->screenStateChanged(false);
    ASSERT_EQ(request(2, kAppStateDaemon, paused), 0);
    ASSERT_EQ(env.starts.size(), starts + 1);
    // Active at level 1 even with the screen off.
    EXPECT_EQ(env.starts.back(), (LeScanParameters{false, 0, false, true, 64, 48}));
    settle();

    const uint64_t address = 0x00'0011'2233'4455ull;
    auto record = LeAdvertisementData::create();
    observer->handleAdvertisingReport(address, 0, record, -60);
    // Every matching request is told, through the paused-mode listeners.
    ASSERT_EQ(pausedListener.found.size(), 2u);
    EXPECT_EQ(pausedListener.found[1].session, session(2));
    EXPECT_TRUE(listener.found.empty());
}

RefPtr<ByteBuffer> bytes(std::vector<uint8_t> b) { return ByteBuffer::create(b.data(), b.size()); }

const uint8_t kCompanyLow = uint8_t(CorvexCompanyId & 0xFF), kCompanyHigh = uint8_t(CorvexCompanyId >> 8);

TEST_F(LeObserverTest, ReportsAreDeliveredOncePerChangeToMatchingRequests) {
    startStack();
    ASSERT_EQ(request(1, 16, withUuids({kHeartRate})), 0);
    ASSERT_EQ(request(2, 16), 0); // every device
    // A background request from a session that backgrounds.
    ASSERT_EQ(request(3, kAppStateSuspended, withUuids({kHeartRate}), 1, true), 0);
    settle();

    const uint64_t address = 0x00'0011'2233'4455ull;
    auto report = [&](std::vector<UuidValue> uuids, std::string name, int8_t rssi) {
        listener.found.clear();
        auto r = LeAdvertisementData::create();
        r->serviceUuids = std::move(uuids);
        r->localName = std::move(name);
        observer->handleAdvertisingReport(address, 0, r, rssi);
        std::vector<void*> sessions;
        for (const auto& d : listener.found) sessions.push_back(d.session);
        return sessions;
    };
    const std::vector<void*> all = {session(1), session(2), session(3)};
    EXPECT_EQ(report({kHeartRate}, "Strap", -60), all);
    EXPECT_EQ(report({kHeartRate}, "Strap", -60), std::vector<void*>{});
    EXPECT_EQ(report({kHeartRate}, "Strap", -70), std::vector<void*>{}); // RSSI alone
    EXPECT_EQ(report({kHeartRate}, "Strap 2", -70), all);
    EXPECT_EQ(report({kBattery}, "Strap 2", -70), std::vector<void*>{session(2)});
    ASSERT_FALSE(listener.found.empty());
    EXPECT_EQ(listener.found[0].record->peerAddress, address);
    EXPECT_EQ(listener.found[0].record->rssi, -70);
    EXPECT_EQ(devices->getName(listener.found[0].device), "Strap 2");

    // The scan response is merged into the advertising record.
    listener.found.clear();
    auto response = LeAdvertisementData::create();
    response->hasTxPower = true;
    response->txPower = 4;
    observer->handleAdvertisingReport(address, 4, response, -70);
    ASSERT_EQ(listener.found.size(), 1u);
    EXPECT_EQ(listener.found[0].record->localName, "Strap 2");
    EXPECT_TRUE(listener.found[0].record->hasTxPower);
}

TEST_F(LeObserverTest, MakerManufacturerDataMatchesHashedUuidsAndBadDataMatchesOnlyOpenRequests) {
    startStack();
    ASSERT_EQ(request(1, 16, withUuids({kHeartRate})), 0);
    ASSERT_EQ(request(2, 16), 0);
    settle();
    uint8_t byte = 0, bit = 0;
    ASSERT_TRUE(UuidBitmapPosition(kHeartRate, &byte, &bit));
    std::vector<uint8_t> hashed = {kCompanyLow, kCompanyHigh, 1};
    hashed.resize(3 + 16, 0);
    hashed[3 + byte] = uint8_t(1u << bit);
    hashed.push_back(0); // the bitmap must end before the data does

    auto r = LeAdvertisementData::create();
    r->manufacturerData = bytes(hashed);
    observer->handleAdvertisingReport(0x00'0011'2233'4401ull, 0, r, -60);
    ASSERT_EQ(listener.found.size(), 2u);
    EXPECT_EQ(listener.found[0].session, session(1));
    EXPECT_EQ(listener.found[0].hashed, std::vector<UuidValue>{kHeartRate});
    EXPECT_TRUE(listener.found[1].hashed.empty());

    // Type 5 with an extended length byte missing: no match for the UUID
    // request, yet the open request still receives it.
    listener.found.clear();
    auto bad = LeAdvertisementData::create();
    bad->manufacturerData = bytes({kCompanyLow, kCompanyHigh, 5, 0x1F});
    observer->handleAdvertisingReport(0x00'0011'2233'4402ull, 0, bad, -60);
    ASSERT_EQ(listener.found.size(), 1u);
    EXPECT_EQ(listener.found[0].session, session(2));
}

TEST(LeScanAgentTest, ManufacturerDataWalkStaysInsideTheData) {
    LeScanOptions options = withUuids({kHeartRate});
    LeScanAgent agent(options, false, kAppStateForegroundRunning);
    LeScanOptions rules = options;
    rules.filters.push_back({});
    LeScanAgent ruled(rules, false, kAppStateDaemon);
    struct Case {
        std::vector<uint8_t> data;
        bool plain, withRules;
    } cases[] = {
        {{kCompanyLow, kCompanyHigh}, false, false},
        {{kCompanyLow, kCompanyHigh, 1, 0, 0}, false, false},             // bitmap cut short
        {{kCompanyLow, kCompanyHigh, 5}, false, false},                   // no length byte
        {{kCompanyLow, kCompanyHigh, 5, 0x1F}, false, false},             // no extended byte
        {{kCompanyLow, kCompanyHigh, 5, 0x04, 1, 2}, false, false},       // payload past the end
        {{kCompanyLow, kCompanyHigh, 5, 0x02, 1, 2}, false, true},        // fits
        {{kCompanyLow, kCompanyHigh, 5, 0x1F, 0x01, 1}, false, false},    // 32 bytes claimed
        {{kCompanyLow, kCompanyHigh, 5, 0x00, 6, 0x00}, false, true},     // two empty elements
    };
    for (size_t i = 0; i < std::size(cases); ++i) {
        auto data = bytes(cases[i].data);
        std::vector<UuidValue> hashed;
        EXPECT_EQ(agent.matchManufacturerData(*data, hashed), cases[i].plain) << i;
        EXPECT_EQ(ruled.matchManufacturerData(*data, hashed), cases[i].withRules) << i;
        EXPECT_TRUE(hashed.empty()) << i;
    }
}

TEST(LeScanAgentTest, ProximityLevelsAverageOneSecondWithHysteresis) {
    LeScanOptions options;
    options.proximityThreshold = 2;
    LeScanAgent agent(options, false, kAppStateForegroundRunning);
    const LeDeviceUuid near{1}, far{2};
    auto sample = [&](const LeDeviceUuid& device, int8_t rssi, uint64_t now) {
        LeAdvertisementData record;
        record.rssi = rssi;
        const bool passed = agent.checkProximity(device, record, now);
        return std::make_pair(passed, unsigned(record.proximityLevel));
    };
    for (int i = 0; i < 9; ++i) EXPECT_FALSE(sample(near, -50, 10000).first) << i;
    EXPECT_EQ(sample(near, -50, 10000), std::make_pair(true, 2u));
    // A second later the old samples are gone: fewer than ten again.
    EXPECT_FALSE(sample(near, -50, 11000).first);

    for (int i = 0; i < 9; ++i) sample(near, -38, 20000);
    EXPECT_EQ(sample(near, -38, 20000), std::make_pair(true, 1u));
    for (int i = 0; i < 10; ++i) EXPECT_EQ(sample(near, -48, 20001), std::make_pair(true, 1u)); // average -43
    EXPECT_EQ(sample(near, -54, 20002), std::make_pair(true, 1u)); // -43.5 truncates to -43
    EXPECT_EQ(sample(near, -54, 20002), std::make_pair(true, 2u)); // -44: 3 dB past the threshold

    for (int i = 0; i < 9; ++i) sample(far, -75, 30000);
    EXPECT_FALSE(sample(far, -75, 30000).first); // level 3 is above the threshold
    EXPECT_EQ(agent.proximity[far].level, 3u);
}

} // namespace
} // namespace kelp
