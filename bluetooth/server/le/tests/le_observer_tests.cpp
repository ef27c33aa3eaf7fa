// LE observer: the merge of scan requests into one controller scan (levels,
// screen, audio, pauses), the scan state machine, and report matching with
// its duplicate, manufacturer-data and proximity rules.
#include "bluetooth/server/le/le_observer.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <stdlib.h>

#include <filesystem>
#include <map>

#include "bluetooth/server/core/metric_events.h"
#include "bluetooth/server/le/le_controller.h"
#include "bluetooth/server/le/le_device_manager.h"
#include "platform/testing/testing.h"
#include "bluetooth/server/le/tests/le_test_devices.h"
#include "bluetooth/server/core/filters/service_filter.h"
#include "bluetooth/server/pairing/key_store.h"
#include "platform/credstore/credstore.h"
#include "platform/lockvault/lockvault.h"

namespace kelp {
namespace {
namespace cs = tessel::credstore;

// The observer's world and its controller in one, recording what they
// are asked.
struct FakeEnvironment : LeObserver::Environment, LeObserverController {
    // One entry for each startScan call, recorded before the status is returned, so a start that
    // startStatus makes fail still counts. Tests read back() for the latest parameters and size()
    // to prove that no extra start took place.
    std::vector<LeScanParameters> starts;
    int stops = 0;
    ZB_STATUS startStatus = 0;
    ZB_STATUS stopStatus = 0;
    bool le = true;
    bool iso = false;
    bool highDuty = true;
    bool screen = true;
    // This clock moves when a test changes it; firing a timer leaves it alone. A test that depends
    // on elapsed time, such as the 30-second hold of zone-lost events, has to add to now and also
    // run the timers.
    uint64_t now = 5000;
    std::vector<int32_t> restarts;
    struct Timer {
        uint64_t delayMs;
        std::function<void()> work;
    };
    // Timers wait here, in the order they were armed, until a test runs them. Nothing removes an
    // entry when its request ends or is replaced, so a test can also run a timer that has gone
    // stale.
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
    // Posted and synchronous work runs inside the call, so what the observer queues has finished
    // by the time its own method returns. The tests rely on this when they check starts, stops and
    // deliveries on the next line without waiting.
    void post(std::function<void()> work) override { work(); }
    void sync(const std::function<void()>& work) override { work(); }
    void after(uint64_t delayMs, std::function<void()> work) override { timers.push_back({delayMs, std::move(work)}); }
    uint64_t nowMs() override { return now; }
    bool isoPipeActive() override { return iso; }
    bool allowsHighDutyScan() override { return highDuty; }
    bool screenOn() override { return screen; }
    void restartDaemon(int32_t status) override { restarts.push_back(status); }

    // The controller's filter commands, as text in the order sent.
    std::vector<std::string> commands;
    int failUuidFilters = 0; // the UUID adds that fail, from the first
    std::optional<uint32_t> chipset;
    std::vector<LePeerKey> storedKeys;
    std::string accessoryName;
    std::vector<std::pair<std::array<uint8_t, 6>, uint8_t>> accessoryUpdates;
    struct Metric {
        uint32_t type;
        std::string session;
        uint32_t valueA, valueB;
        std::vector<UuidValue> services;
        bool flag1, flag2;
    };
    std::vector<Metric> metrics;
    std::vector<std::string> usage;

    int32_t note(std::string text, int32_t result = 0) {
        commands.push_back(std::move(text));
        return result;
    }
    int32_t addMatchingAddress(uint64_t a) override {
        char text[40];
        // Fourteen hex digits cover seven bytes, the address type and then the six address bytes,
        // so 0x1000 is recorded as "address 00000000001000".
        std::snprintf(text, sizeof text, "address %014llX", (unsigned long long)a);
        return note(text);
    }
    int32_t clearMatchingAddresses() override { return note("clear addresses"); }
    int32_t selectScanFilterFeatures(bool on) override { return note(on ? "uuid filter on" : "uuid filter off"); }
    int32_t addServiceUuidFilter(const UuidValue& u) override {
        // The count is compared before it is decremented: with 2, the first two adds return 1 and
        // the third returns 0. After that it is negative, which keeps later adds successful. A
        // failing add is still recorded as a command.
        return note("uuid " + u.toString(), failUuidFilters-- > 0 ? 1 : 0);
    }
    int32_t clearServiceUuidFilters() override { return note("clear uuids"); }
    int32_t addZoneMonitorEntry(const uint8_t* zone, size_t length, uint8_t value) override {
        // The bytes are in hex with spaces between them and the value is in decimal, so zone
        // {0x10, 0x20} with value 240 reads "zone 10 20 240".
        return note("zone " + ByteBuffer::toHexString(ByteBuffer::create(zone, length)) + " " + std::to_string(value));
    }
    int32_t resetZoneMonitor() override { return note("reset zones"); }
    int32_t setZoneMonitoring(bool on) override { return note(on ? "zone monitoring on" : "zone monitoring off"); }
    int32_t resetAdvMatchingRules() override { return note("reset rules"); }
    int32_t addAdvMatchingRule(const LeScanFilter& r, bool matchAll) override {
        // The third number is the length of the payload, not its content: "rule 3 -70 2 all" is
        // type 3, threshold -70 and two payload bytes. The last word tells whether the rule covers
        // every device or just the listed peers.
        return note("rule " + std::to_string(r.puckType) + " " + std::to_string(r.rssiThreshold) + " " +
                    std::to_string(ByteBuffer::length(r.payload)) + (matchAll ? " all" : " peers"));
    }
    int32_t setDuplicateFilterBypass(uint32_t mask) override { return note("bypass " + std::to_string(mask)); }
    int32_t enableExtendedDuplicateFilter(bool on) override { return note(on ? "ext dups on" : "ext dups off"); }
    std::optional<uint32_t> chipsetId() override { return chipset; }
    void addListener(ControllerEventListener*) override { note("listen"); }
    void removeListener(ControllerEventListener*) override { note("unlisten"); }
    LeObserverController& controller() override { return *this; }
    void submitMetricsEvent(const MetricsEvent& e) override {
        // The services are copied out because the event refers to them indirectly. An event
        // without services is stored as an empty list, so the two cases look the same to a test.
        metrics.push_back({e.type, e.sessionName, e.valueA, e.valueB,
                           e.services ? *e.services : std::vector<UuidValue>{}, e.flag1, e.flag2});
    }
    void logScanRequest(const std::string& s, bool started, bool dups, bool bg) override {
        // The two digits at the end are duplicates and then background, so "started 11" means that
        // both were set.
        usage.push_back("request " + s + (started ? " started " : " stopped ") + std::to_string(dups) +
                        std::to_string(bg));
    }
    void logScanState(bool on, const LeScanParameters& p) override {
        usage.push_back(std::string("scan ") + (on ? "on " : "off ") + std::to_string(p.interval) + "/" +
                        std::to_string(p.window) + (p.passive ? " passive" : " active"));
    }
    std::vector<LePeerKey> readPeerKeys() override { return storedKeys; }
    std::string updateAccessoryDevice(const std::array<uint8_t, 6>& address, uint8_t colour) override {
        accessoryUpdates.push_back({address, colour});
        return accessoryName;
    }

    // Runs the latest timer (the decay timer of the last agent touched).
    uint64_t fireLastTimer() {
        // The timer is moved out and popped before it runs, because its work may arm the next one
        // through after(). That call appends to the same vector: a reference into it could dangle,
        // and a pop afterwards would remove the new timer instead of this one. The list must not
        // be empty.
        Timer timer = std::move(timers.back());
        timers.pop_back();
        timer.work();
        return timer.delayMs;
    }
};

struct FakeApps : LeScanApplicationSource {
    std::map<void*, int32_t> states;
    std::map<void*, bool> backgrounding;
    // A session without a recorded state counts as running in the foreground. The count() check
    // avoids the zero entry that operator[] would insert for an unknown session.
    int32_t applicationState(void* s) override { return states.count(s) ? states[s] : kAppStateForegroundRunning; }
    bool supportsBackgrounding(void* s) override { return backgrounding[s]; }
    std::string sessionName(void*) override { return "test-session"; }
};

// One call of advertisementFound. A report that matches three requests gives three of these, and
// the reference in record keeps the delivered data alive for checks after the call.
struct Delivery {
    void* session;
    LeDeviceUuid device;
    RefPtr<LeAdvertisementData> record;
    std::vector<UuidValue> hashed;
};

// The fixture registers two of these, one with the observer's ordinary listeners and one with its
// paused-mode listeners, so a test can tell which group was called.
struct RecordingListener : LeObserverListener {
    std::vector<Delivery> found;
    std::vector<std::pair<RefPtr<ByteBuffer>, RefPtr<ByteBuffer>>> lostZones;
    int paused = 0, resumed = 0;
    void zoneLost(const RefPtr<ByteBuffer>& zone, const RefPtr<ByteBuffer>& mask) override {
        lostZones.push_back({zone, mask});
    }
    void advertisementFound(void* s, const LeDeviceUuid& d, const RefPtr<LeAdvertisementData>& r,
                            const std::vector<UuidValue>& h) override {
        found.push_back({s, d, r, h});
    }
    void scansPaused() override { ++paused; }
    void scansResumed() override { ++resumed; }
};

// Sessions are told apart by pointer value alone. These values point at no object, so they serve
// as keys and for comparison and must not be dereferenced.
void* session(int n) { return reinterpret_cast<void*>(uintptr_t(0x1000 + n)); }

const UuidValue kHeartRate = UuidValue::from16(0x180D);
const UuidValue kBattery = UuidValue::from16(0x180F);

struct LeObserverTest : ::testing::Test {
    void SetUp() override {
        // mkdtemp replaces the six X characters in place, so the template has to be a writable
        // array rather than a string literal.
        char dir[] = "/tmp/le-observer-XXXXXX";
        ASSERT_NE(mkdtemp(dir), nullptr);
        root = dir;
        devices = StartedLeDeviceManager(root);
        // Reports of unpaired devices count once the protected cache is in.
        ASSERT_TRUE(tessel::testing::waitFor(
            [&] { return devices->trackAddress(0x00'00AA'BBCC'DDEEull, true, true) != LeDeviceUuid{}; }));
        // The observer is given plain pointers to env and to the device manager, so both must
        // outlive it. TearDown and the order of the members below keep to that.
        observer = std::make_unique<LeObserver>(&env, devices.get());
        observer->setApplicationSource(&apps);
        observer->observerListeners().add(&listener);
        observer->pausedModeListeners().add(&pausedListener);
    }
    void TearDown() override {
        // The observer goes first because it holds a plain pointer to the device manager, which is
        // stopped and destroyed next. The directory is removed last, once the manager that was
        // started on it is gone.
        observer.reset();
        devices->stop();
        devices.reset();
        std::filesystem::remove_all(root);
    }

    void startStack() { observer->stackDidStart(); }

    // A request of session n in `state`; then its level decays to `level`.
    int32_t request(int n, int32_t state, LeScanOptions options = {}, int level = 1, bool backgrounding = false) {
        // State and backgrounding are set before startScan, so that the application source already
        // gives the right answers if the observer asks during the call.
        apps.states[session(n)] = state;
        apps.backgrounding[session(n)] = backgrounding;
        const int32_t status = observer->startScan(session(n), std::make_unique<LeScanOptions>(options));
        // Each pass fires one decay timer and so raises the level by one: level 3 takes two
        // passes, level 1 takes none. This needs the newest timer to belong to this request, which
        // holds because startScan has just armed it.
        for (int l = 1; l < level; ++l) env.fireLastTimer();
        return status;
    }

    // Completes whatever start or stop the observer asked of the stack.
    void settle() {
        // Completing one step can set off the next, for example a stop followed by a start with
        // new parameters, hence the loop. The limit of eight keeps a state machine that never
        // comes to rest from hanging the test.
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
    // Declared after env, apps, the listeners and devices, so that it is destroyed before them
    // even when TearDown did not reset it.
    std::unique_ptr<LeObserver> observer;
};

LeScanOptions withUuids(std::vector<UuidValue> uuids) {
    LeScanOptions o;
    o.serviceUuids = std::move(uuids);
    return o;
}

// The arguments are in milliseconds, while the merged parameters count units of 0.625 ms. An
// interval of 100 ms and a window of 50 ms therefore appear in the expectations as 160 and 80.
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
    // One request to make before the merge is computed. The defaults describe a request at level 1
    // from a session that does not background.
    struct Agent {
        int32_t state;
        LeScanOptions options;
        int level = 1;
        bool backgrounding = false;
    };
    LeScanOptions duplicates;
    duplicates.allowDuplicates = true;
    // In units of 0.625 ms, level 1's 64/48 listens for 30 ms of every 40 ms, level 2's 96/48 half
    // of the time and level 3's 480/48 a tenth of it. In the two mixed daemon cases the pair with
    // the shorter interval wins: 160/80 beats 480/48 but loses to 64/48. One active request is
    // enough to make the merged scan active while the screen is on.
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
        // The framework has already run SetUp once, so each case first takes that fixture down and
        // builds its own. The framework's final TearDown then matches the last SetUp in the loop.
        TearDown();
        // Assigning a new value resets the recordings and switches but leaves env at the same
        // address. It happens while no observer exists, so nothing is reset under a live one.
        env = FakeEnvironment();
        SetUp();
        env.iso = c.iso;
        env.highDuty = c.highDuty;
        startStack();
        // env.screen stays true throughout this test, so the screen-off case depends on the value
        // carried by this event.
        observer->screenStateChanged(c.screen);
        int n = 0;
        for (const Agent& a : c.agents) ASSERT_EQ(request(++n, a.state, a.options, a.level, a.backgrounding), 0);
        // The merge is asked for directly, without settling. The result must follow from the
        // requests and the switches, not from the scan that is still being started.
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

    // The return value is the delay the timer was armed with, so this checks how long level 1
    // lasts: 21 s, followed by 90 s at level 2. A foreground request thus reaches its slowest rate
    // after 111 s.
    EXPECT_EQ(env.fireLastTimer(), 21000u);
    EXPECT_EQ(env.stops, 1); // new parameters need a restart
    settle();
    EXPECT_EQ(env.starts.back(), (LeScanParameters{false, 0, false, true, 96, 48}));
    EXPECT_EQ(env.fireLastTimer(), 90000u);
    settle();
    EXPECT_EQ(env.starts.back(), (LeScanParameters{false, 0, false, true, 480, 48}));
    EXPECT_TRUE(env.timers.empty()); // level 3 is the last

    // Coming to the foreground returns the request from level 3 to level 1 and arms a decay timer
    // again, although none was left. The steps below fire that timer.
    observer->applicationStateChanged(session(1), kAppStateForegroundRunning);
    settle();
    EXPECT_EQ(env.starts.back(), (LeScanParameters{false, 0, false, true, 64, 48}));
    EXPECT_EQ(observer->agent(session(1))->level, 1);

    // A replaced request starts at level 1 again, and the old timer is void.
    env.fireLastTimer();
    settle();
    ASSERT_EQ(observer->agent(session(1))->level, 2);
    // The timer is remembered by its index, because the replacement arms another one behind it.
    // That may move the vector's storage, which would invalidate a pointer or reference, and
    // back() would then name the new timer.
    const size_t stale = env.timers.size() - 1;
    ASSERT_EQ(request(1, 16), 0);
    EXPECT_EQ(observer->agent(session(1))->level, 1);
    // This is the 90 s timer of the replaced request. If it still counted, the new request would
    // leave level 1 early.
    env.timers[stale].work();
    EXPECT_EQ(observer->agent(session(1))->level, 1);
}

TEST_F(LeObserverTest, OnlyValidRequestsMakeTheObserverScan) {
    startStack();
    // startScan accepts a request that cannot scan at the moment: the status is 0 and the request
    // is kept, but it does not count as valid. The same holds for the next two requests.
    ASSERT_EQ(request(1, kAppStateSuspended), 0); // no UUIDs
    ASSERT_EQ(request(2, kAppStateSuspended, withUuids({kHeartRate})), 0); // no backgrounding
    env.screen = false;
    observer->screenStateChanged(false);
    LeScanOptions active;
    // With the screen off, ordinary scans are passive, so a request that insists on active
    // scanning cannot be met and must not cause a passive scan in its place.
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
    // Requests 1 and 2 are still registered here. They are not valid, so they neither keep the
    // scan running nor start another one after the stop, as the unchanged start count shows below.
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
    // A refused start must leave no request behind. Otherwise session 1 would begin to scan by
    // itself at the next stack start, and stopScan below would find a request to remove.
    EXPECT_EQ(observer->agent(session(1)), nullptr);
    env.le = true;
    startStack();
    EXPECT_EQ(observer->stopScan(session(1)), kLeObserverNoRequest);

    // Resuming is refused unless scans are paused, and a second pause is refused as well. Callers
    // therefore get an error for an unbalanced pair instead of a silent success.
    EXPECT_EQ(observer->resumeScans(), kLeObserverRefused);
    EXPECT_EQ(observer->pauseScans(), 0);
    // With no scan running there is nothing to wait for, so the pause is complete when pauseScans
    // returns and the Pausing state is not seen.
    EXPECT_EQ(observer->observerState(), LeObserver::Paused);
    EXPECT_EQ(listener.paused, 1);
    EXPECT_EQ(observer->pauseScans(), kLeObserverRefused);
    // While paused a new ordinary request does not scan.
    ASSERT_EQ(request(1, 16), 0);
    EXPECT_TRUE(env.starts.empty());
    EXPECT_EQ(observer->resumeScans(), 0);
    EXPECT_EQ(observer->observerState(), LeObserver::Active);
    EXPECT_EQ(listener.resumed, 1);
    // The request made during the pause was kept, and the resume starts its scan without the
    // session asking again.
    ASSERT_EQ(env.starts.size(), 1u);

    // A started event with an error leaves Starting; a stopped event with
    // an error restarts the daemon.
    observer->handleScanStartedEvent(12);
    EXPECT_EQ(observer->scanState(), LeObserver::Starting);
    observer->handleScanStoppedEvent(0);
    EXPECT_EQ(observer->scanState(), LeObserver::Starting); // evaluated again: started once more
    EXPECT_EQ(env.starts.size(), 2u);
    observer->handleScanStoppedEvent(31);
    // The status of the failed stop is passed to the restart unchanged.
    EXPECT_EQ(env.restarts, std::vector<int32_t>{31});

    // The stack's stop drops every request.
    observer->stackWillStop();
    EXPECT_EQ(observer->scanState(), LeObserver::Stopped);
    EXPECT_EQ(observer->agent(session(1)), nullptr);
    // A started event can still arrive after the stack was told to stop. It must not bring the
    // observer back from Stopped.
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
    // The scan has to be running before the pause. Then the pause must wait for a stopped event,
    // which leaves the observer in Pausing, the state this part of the test needs.
    settle();
    ASSERT_EQ(observer->pauseScans(), 0);
    ASSERT_EQ(observer->observerState(), LeObserver::Pausing);
    observer->stackWillStop();
    EXPECT_EQ(observer->observerState(), LeObserver::Paused);
    startStack();
    // The pause outlasts the stack's stop and start. A resume is accepted just while paused, so
    // its status of 0 shows that the new start did not clear the pause.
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
    // The count is taken after the pause has completed, so the comparison below sees the
    // paused-mode start by itself.
    const size_t starts = env.starts.size();

    LeScanOptions paused;
    paused.allowedWhenPaused = true;
    env.screen = false;
    observer->screenStateChanged(false);
    // This request is allowed during a pause, so it starts a scan at once. Request 1 is still
    // registered but does not cause one.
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
    // Deliveries follow the order of the requests, so the second one belongs to session 2. The
    // first goes to session 1, whose request cannot start a scan now but still matches what the
    // paused scan reports.
    EXPECT_EQ(pausedListener.found[1].session, session(2));
    EXPECT_TRUE(listener.found.empty());
}

RefPtr<ByteBuffer> bytes(std::vector<uint8_t> b) { return ByteBuffer::create(b.data(), b.size()); }

// Manufacturer data begins with the company identifier, low byte first.
const uint8_t kCompanyLow = uint8_t(CorvexCompanyId & 0xFF), kCompanyHigh = uint8_t(CorvexCompanyId >> 8);

TEST_F(LeObserverTest, ReportsAreDeliveredOncePerChangeToMatchingRequests) {
    startStack();
    ASSERT_EQ(request(1, 16, withUuids({kHeartRate})), 0);
    ASSERT_EQ(request(2, 16), 0); // every device
    // A background request from a session that backgrounds.
    ASSERT_EQ(request(3, kAppStateSuspended, withUuids({kHeartRate}), 1, true), 0);
    settle();

    const uint64_t address = 0x00'0011'2233'4455ull;
    // Builds a new record for every report, so the duplicate check has to compare contents and
    // cannot succeed on object identity. The list is cleared first, which makes the result the
    // sessions told about this report alone.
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
    // The sessions are listed in the order of their requests, which is also the order of delivery,
    // so the comparisons check both.
    const std::vector<void*> all = {session(1), session(2), session(3)};
    EXPECT_EQ(report({kHeartRate}, "Strap", -60), all);
    EXPECT_EQ(report({kHeartRate}, "Strap", -60), std::vector<void*>{});
    EXPECT_EQ(report({kHeartRate}, "Strap", -70), std::vector<void*>{}); // RSSI alone
    EXPECT_EQ(report({kHeartRate}, "Strap 2", -70), all);
    // The UUID changed, so this is a new report, yet requests 1 and 3 ask for heart rate and are
    // passed over. The request without UUIDs takes it.
    EXPECT_EQ(report({kBattery}, "Strap 2", -70), std::vector<void*>{session(2)});
    ASSERT_FALSE(listener.found.empty());
    // The lambda sets neither address nor RSSI on the record; the observer fills them in from the
    // arguments of the report.
    EXPECT_EQ(listener.found[0].record->peerAddress, address);
    EXPECT_EQ(listener.found[0].record->rssi, -70);
    EXPECT_EQ(devices->getName(listener.found[0].device), "Strap 2");

    // The scan response is merged into the advertising record.
    listener.found.clear();
    auto response = LeAdvertisementData::create();
    response->hasTxPower = true;
    response->txPower = 4;
    observer->handleAdvertisingReport(address, 4, response, -70);
    // The merged record still advertises the battery UUID from the last report, so request 2 alone
    // receives it. The name also comes from that earlier advertisement, since the response carries
    // just the transmit power.
    ASSERT_EQ(listener.found.size(), 1u);
    EXPECT_EQ(listener.found[0].record->localName, "Strap 2");
    EXPECT_TRUE(listener.found[0].record->hasTxPower);
}

TEST_F(LeObserverTest, MakerManufacturerDataMatchesHashedUuidsAndBadDataMatchesOnlyOpenRequests) {
    startStack();
    ASSERT_EQ(request(1, 16, withUuids({kHeartRate})), 0);
    ASSERT_EQ(request(2, 16), 0);
    settle();
    const auto [byte, bit] = ServiceFilter::uuidPosition(kHeartRate);
    std::vector<uint8_t> hashed = {kCompanyLow, kCompanyHigh, 1};
    hashed.resize(3 + 16, 0);
    // After the two company bytes and the type byte comes a bitmap of 16 bytes, one bit per hashed
    // position. A UUID at byte 5, bit 2 would set data[8] to 0x04.
    hashed[3 + byte] = uint8_t(1u << bit);
    hashed.push_back(0); // the bitmap must end before the data does

    auto r = LeAdvertisementData::create();
    r->manufacturerData = bytes(hashed);
    observer->handleAdvertisingReport(0x00'0011'2233'4401ull, 0, r, -60);
    ASSERT_EQ(listener.found.size(), 2u);
    EXPECT_EQ(listener.found[0].session, session(1));
    EXPECT_EQ(listener.found[0].hashed, std::vector<UuidValue>{kHeartRate});
    // A request without UUIDs accepts the record without looking for any, so its delivery lists no
    // hashed match.
    EXPECT_TRUE(listener.found[1].hashed.empty());

    // Type 5 with an extended length byte missing: no match for the UUID
    // request, yet the open request still receives it.
    listener.found.clear();
    auto bad = LeAdvertisementData::create();
    bad->manufacturerData = bytes({kCompanyLow, kCompanyHigh, 5, 0x1F});
    // A second address keeps this report apart from the first one, so neither the duplicate check
    // nor a merge with the earlier record can affect the result.
    observer->handleAdvertisingReport(0x00'0011'2233'4402ull, 0, bad, -60);
    ASSERT_EQ(listener.found.size(), 1u);
    EXPECT_EQ(listener.found[0].session, session(2));
}

TEST(LeScanAgentTest, ManufacturerDataWalkStaysInsideTheData) {
    LeScanOptions options = withUuids({kHeartRate});
    LeScanAgent agent(options, false, kAppStateForegroundRunning);
    LeScanOptions rules = options;
    // One default rule is enough for well-formed elements to match. The ruled agent thereby shows
    // whether the walk accepted the data, where the plain agent returns false for good and bad
    // data alike.
    rules.filters.push_back({});
    LeScanAgent ruled(rules, false, kAppStateDaemon);
    // A length byte counts the payload after it. In {5, 0x04, 1, 2} four bytes are claimed and two
    // are left, so the data is rejected; with 0x02 the payload ends exactly at the end and passes.
    // 0x1F takes in one more byte, so 0x1F, 0x01 claims 31 + 1 = 32 bytes.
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
        // Neither agent may report a hashed UUID, not even for the bitmap that is cut short. One
        // list serves both calls, so a stray entry from either would be found here.
        EXPECT_TRUE(hashed.empty()) << i;
    }
}

TEST(LeScanAgentTest, ProximityLevelsAverageOneSecondWithHysteresis) {
    LeScanOptions options;
    options.proximityThreshold = 2;
    LeScanAgent agent(options, false, kAppStateForegroundRunning);
    const LeDeviceUuid near{1}, far{2};
    // The time is an argument, so the test decides which samples fall within the same second. The
    // result pairs the verdict with the level that checkProximity wrote into the record.
    auto sample = [&](const LeDeviceUuid& device, int8_t rssi, uint64_t now) {
        LeAdvertisementData record;
        record.rssi = rssi;
        const bool passed = agent.checkProximity(device, record, now);
        return std::make_pair(passed, unsigned(record.proximityLevel));
    };
    // Nine samples are too few for a verdict and the tenth brings it. An average of -50 gives
    // level 2, which the threshold of 2 still accepts.
    for (int i = 0; i < 9; ++i) EXPECT_FALSE(sample(near, -50, 10000).first) << i;
    EXPECT_EQ(sample(near, -50, 10000), std::make_pair(true, 2u));
    // A second later the old samples are gone: fewer than ten again.
    EXPECT_FALSE(sample(near, -50, 11000).first);

    // Nine seconds on, none of the earlier samples count, so the average is -38 and the level
    // drops to 1.
    for (int i = 0; i < 9; ++i) sample(near, -38, 20000);
    EXPECT_EQ(sample(near, -38, 20000), std::make_pair(true, 1u));
    for (int i = 0; i < 10; ++i) EXPECT_EQ(sample(near, -48, 20001), std::make_pair(true, 1u)); // average -43
    // Within this second there are ten samples of -38 and ten of -48, a sum of -860. The first -54
    // makes it -914 over 21, about -43.5; the second makes it -968 over 22, exactly -44. The level
    // holds until that last step, so a reading near the boundary does not flip it back and forth.
    EXPECT_EQ(sample(near, -54, 20002), std::make_pair(true, 1u)); // -43.5 truncates to -43
    EXPECT_EQ(sample(near, -54, 20002), std::make_pair(true, 2u)); // -44: 3 dB past the threshold

    for (int i = 0; i < 9; ++i) sample(far, -75, 30000);
    EXPECT_FALSE(sample(far, -75, 30000).first); // level 3 is above the threshold
    // Samples and levels are kept per device, so the near device's readings play no part here. The
    // level is stored even though the device was rejected.
    EXPECT_EQ(agent.proximity[far].level, 3u);
}


// ---- Controller filters, zones, peer keys, metrics ----------------------------------------

bool contains(const std::vector<std::string>& list, const std::string& item) {
    // For checks where a command's presence matters and its position does not.
    return std::find(list.begin(), list.end(), item) != list.end();
}

LeScanFilter rule(uint8_t type, int8_t rssi, bool forceDuplicates, std::vector<LePeerId> peers = {}) {
    LeScanFilter f;
    f.puckType = type;
    f.payload = bytes({2, 0x15});
    f.mask = bytes({0xFF, 0xFF});
    f.rssiThreshold = rssi;
    f.forceDuplicates = forceDuplicates;
    // An empty list leaves the peers unset, so the rule applies to every device. Setting an empty
    // list instead would give a rule that is limited to peers but names none.
    if (!peers.empty()) f.peers = std::move(peers);
    return f;
}

// Takes the UUID filter's place when the filter is switched on but no request contributes a UUID,
// as in the daemon and solicited cases below.
const char* const kPlaceholder = "uuid 67F70D9E-147E-45B8-9823-E78E9B155BF3";
// Expected where the filters are on but the requests bring no rules of their own; the daemon case,
// which has two rules, does without it.
const char* const kBogusRule = "rule 255 -87 22 all";

// The commands each mix of requests sends before the scan starts.
TEST_F(LeObserverTest, ControllerFiltersFollowTheRequestsAndTheScreen) {
    LeScanOptions zonesAndRules;
    zonesAndRules.isPrivilegedDaemon = true;
    // The empty zone is skipped and the 25-byte zone is cut to 21 bytes, so two zone commands are
    // expected from these three entries.
    zonesAndRules.zones = {{0x10, 0x20}, {}, std::vector<uint8_t>(25, 0xAB)};
    // The rule of type 3 forces duplicates and the rule of type 5 does not. The bypass mask has
    // one bit per type, so it is 1 << 3 = 8.
    zonesAndRules.filters = {rule(3, -70, true), rule(5, -80, false)};
    std::vector<UuidValue> nine;
    // Nine UUIDs, 0x1800 to 0x1808, are one more than the filter takes; 0x1808 must be missing
    // from the expected commands.
    for (uint16_t i = 0; i < 9; ++i) nine.push_back(UuidValue::from16(uint16_t(0x1800 + i)));

    struct Case {
        const char* name;
        bool screen;
        int32_t state;
        LeScanOptions options;
        std::vector<std::string> expected; // after the stack's own start commands
    };
    const std::string z21 = ByteBuffer::toHexString(bytes(std::vector<uint8_t>(21, 0xAB)));
    const std::vector<Case> cases = {
        {"foreground with the screen on runs unfiltered", true, 16, withUuids({kHeartRate}), {}},
        {"background UUIDs close the rule filter with the bogus rule", false, kAppStateSuspended,
         withUuids({kHeartRate}),
         {kBogusRule, "uuid filter on", "uuid 0x180D"}},
        {"a daemon's zones and rules, no UUID: the placeholder", false, kAppStateDaemon, zonesAndRules,
         {"zone 10 20 240", "zone " + z21 + " 240", "rule 3 -70 2 all", "rule 5 -80 2 all", "bypass 8",
          "zone monitoring on", "uuid filter on", kPlaceholder}},
        {"a foreground request with solicited UUIDs adds no UUID", false, 16,
         [] {
             LeScanOptions o = withUuids({kHeartRate});
             o.solicitedServiceUuids = {kBattery};
             return o;
         }(),
         {"bypass 0", kBogusRule, "uuid filter on", kPlaceholder}},
        {"background requests share eight UUIDs", false, kAppStateBackgroundRunning, withUuids(nine),
         {kBogusRule, "uuid filter on", "uuid 0x1800", "uuid 0x1801", "uuid 0x1802", "uuid 0x1803", "uuid 0x1804",
          "uuid 0x1805", "uuid 0x1806", "uuid 0x1807"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TearDown();
        SetUp();
        // The observer already holds a pointer to env, and assignment keeps the address, so this
        // resets the recordings and switches it will use from here on.
        env = FakeEnvironment();
        // No screen event is sent in this test, so the observer has to take the state from the
        // environment. It is therefore set before initialize and the stack start.
        env.screen = c.screen;
        observer->initialize();
        startStack();
        env.commands.clear();
        ASSERT_EQ(request(1, c.state, c.options, 1, true), 0);
        // The whole list is compared, in order and without settling, so the filters must have been
        // sent by the time the scan is being started.
        EXPECT_EQ(env.commands, c.expected);
        EXPECT_EQ(observer->scanState(), LeObserver::Starting);
        // Every non-empty list above switches the UUID filter on, so an empty list is the one case
        // that leaves the filters off.
        EXPECT_EQ(observer->haveUuidFilters(), !c.expected.empty());
        observer->shutdown();
    }
}

TEST_F(LeObserverTest, RulePeersFillTheAddressListUpToThirty) {
    env.screen = false;
    observer->initialize();
    startStack();
    auto peersOf = [&](int count) {
        std::vector<LePeerId> peers;
        // Tracking consecutive addresses from 0x1000 makes each one known to the device manager
        // and returns the identifier that the rule stores. The address commands below show the
        // rule's peers turned back into those addresses.
        for (int i = 0; i < count; ++i) peers.push_back(devices->trackAddress(0x00'0000'0000'1000ull + i, true, true));
        return peers;
    };
    LeScanOptions options;
    options.isPrivilegedDaemon = true;
    options.filters = {rule(6, -60, false, peersOf(2))};
    options.filters[0].peers->push_back(LePeerId{0x42}); // not held: skipped
    ASSERT_EQ(request(1, kAppStateDaemon, options), 0);
    EXPECT_TRUE(contains(env.commands, "address 00000000001000"));
    EXPECT_TRUE(contains(env.commands, "address 00000000001001"));
    EXPECT_TRUE(contains(env.commands, "rule 6 -60 2 peers"));

    // 31 peers: no address at all, and the rule matches every device.
    observer->stopScan(session(1));
    // The stop has to complete first, so that its filter removal is recorded before the list is
    // cleared and does not mix with the commands of the second request.
    settle();
    env.commands.clear();
    options.filters = {rule(6, -60, false, peersOf(31))};
    ASSERT_EQ(request(1, kAppStateDaemon, options), 0);
    settle();
    // Searching backwards from position 0 can match just at the beginning, so this tests for a
    // prefix. "clear addresses" contains the word but does not start with it, and is allowed.
    for (const std::string& command : env.commands) EXPECT_NE(command.rfind("address", 0), 0u) << command;
    EXPECT_TRUE(contains(env.commands, "rule 6 -60 2 all"));
}

TEST_F(LeObserverTest, FiltersAreRemovedAtStopsAndBeforePausedScans) {
    env.screen = false;
    observer->initialize();
    startStack();
    LeScanOptions zones;
    zones.isPrivilegedDaemon = true;
    zones.zones = {{0x01, 0x02}};
    ASSERT_EQ(request(1, kAppStateDaemon, zones), 0);
    settle();
    EXPECT_TRUE(observer->haveZoneFilters());
    EXPECT_TRUE(observer->haveRuleFilters());

    // A new request rebuilds the filters: the stop removes the UUIDs and
    // rules; the zones stay, for the set of zones did not change.
    env.commands.clear();
    ASSERT_EQ(request(2, kAppStateSuspended, withUuids({kHeartRate}), 1, true), 0);
    // Settling completes a stop and then a new start. The first three commands belong to the stop,
    // and the filters of the new start follow them.
    settle();
    const std::vector<std::string> removed = {"clear uuids", "reset rules", "clear addresses"};
    // The iterator range below needs at least three commands, so the test ends here when there are
    // fewer.
    ASSERT_GE(env.commands.size(), removed.size());
    EXPECT_EQ(std::vector<std::string>(env.commands.begin(), env.commands.begin() + 3), removed);
    EXPECT_FALSE(contains(env.commands, "reset zones"));
    EXPECT_FALSE(contains(env.commands, "zone 01 02 240"));
    EXPECT_TRUE(observer->haveZoneFilters());

    // Removing the zones' request changes the set: the zones go too.
    env.commands.clear();
    ASSERT_EQ(observer->stopScan(session(1)), 0);
    settle();
    EXPECT_EQ(std::vector<std::string>(env.commands.begin(), env.commands.begin() + 2),
              (std::vector<std::string>{"reset zones", "zone monitoring off"}));
    EXPECT_FALSE(observer->haveZoneFilters());

    // A paused scan runs without any filter.
    LeScanOptions paused;
    // Requests that are allowed during a pause are what can start a scan now. Request 2 still has
    // a UUID, and it must not bring its filter into the paused scan.
    paused.allowedWhenPaused = true;
    ASSERT_EQ(observer->pauseScans(), 0);
    settle();
    env.commands.clear();
    ASSERT_EQ(request(3, 16, paused), 0);
    settle();
    EXPECT_TRUE(contains(env.commands, "reset zones"));
    EXPECT_TRUE(contains(env.commands, "clear uuids"));
    EXPECT_TRUE(contains(env.commands, "reset rules"));
    EXPECT_FALSE(contains(env.commands, "uuid filter on"));
    EXPECT_FALSE(observer->haveUuidFilters());
}

TEST_F(LeObserverTest, TheStackStartsAndStopsZoneMonitoringAndLoadsPeerKeys) {
    LePeerKey stored;
    // The first byte is the address type and the other six are the address.
    stored.address = {0, 1, 2, 3, 4, 5, 6};
    stored.key.fill(0x5A);
    env.storedKeys = {stored};
    startStack();
    // The order matters: the listener is in place before zone monitoring is switched on, and at
    // the stop monitoring goes off before the listener is removed. No zone event can then fall
    // outside the time the observer listens.
    EXPECT_EQ(env.commands, (std::vector<std::string>{"listen", "zone monitoring on", "ext dups on"}));
    std::array<uint8_t, 16> key{};
    EXPECT_TRUE(observer->getPeerKey(stored.address, &key));
    EXPECT_EQ(key, stored.key);
    env.commands.clear();
    observer->stackWillStop();
    EXPECT_EQ(env.commands, (std::vector<std::string>{"zone monitoring off", "unlisten"}));
    // Keys outlive the stack; a reload replaces, never duplicates.
    startStack();
    EXPECT_EQ(observer->peerKeyCount(), 1u);
}

TEST(LeObserverPeerKeyTest, OneKeyPerAddress) {
    FakeEnvironment env;
    // Peer keys need neither a device manager nor a started stack, so a null manager is enough
    // here.
    LeObserver observer(&env, nullptr);
    // The two addresses differ in the type byte alone, so a lookup that ignored it would mix up
    // their keys.
    const LeStackAddress a = {0, 1, 2, 3, 4, 5, 6}, b = {1, 1, 2, 3, 4, 5, 6};
    std::array<uint8_t, 16> k1{}, k2{}, out{};
    k1.fill(1);
    k2.fill(2);
    struct Step {
        const char* op;
        LeStackAddress address;
        std::array<uint8_t, 16> key;
        size_t count;
    };
    // Setting a again replaces its key, so the count stays at 2 while the new key is returned.
    // Removing b a second time finds nothing and changes nothing.
    const std::vector<Step> steps = {{"set", a, k1, 1}, {"set", b, k1, 2}, {"set", a, k2, 2},
                                     {"remove", b, {}, 1}, {"remove", b, {}, 1}, {"remove", a, {}, 0}};
    for (const Step& s : steps) {
        if (std::string(s.op) == "set") {
            observer.setPeerKey(s.address, s.key);
            ASSERT_TRUE(observer.getPeerKey(s.address, &out));
            EXPECT_EQ(out, s.key);
        } else {
            observer.removePeerKey(s.address);
            EXPECT_FALSE(observer.getPeerKey(s.address, &out));
        }
        EXPECT_EQ(observer.peerKeyCount(), s.count) << s.op;
    }
    // The type comes from the top byte of the number and the address follows with its highest byte
    // first.
    EXPECT_EQ(LeStackAddressFrom(0x01'A1B2'C3D4'E5F6ull), (LeStackAddress{1, 0xA1, 0xB2, 0xC3, 0xD4, 0xE5, 0xF6}));
}

TEST_F(LeObserverTest, ZoneLostEventsSoonAfterAScanStopWaitForTheirBeacon) {
    env.chipset = 4u;
    startStack();
    ASSERT_EQ(request(1, 16), 0);
    settle();
    ASSERT_EQ(observer->scanState(), LeObserver::Scanning);
    auto zoneLost = [&](std::vector<uint8_t> zone, std::vector<uint8_t> mask) {
        observer->handleZoneLostEvent(bytes(std::move(zone)), bytes(std::move(mask)));
    };
    auto beacon = [&](uint8_t first, uint8_t second) {
        std::vector<uint8_t> data = {kCompanyLow, kCompanyHigh, 0x02, 21, first, second};
        // The length byte 21 counts what follows it, so the data is 4 + 21 = 25 bytes long. The
        // payload starts with the two bytes that a zone is compared with, and the rest is zero.
        data.resize(25, 0);
        auto r = LeAdvertisementData::create();
        r->manufacturerData = bytes(data);
        observer->handleAdvertisingReport(0x00'0011'2233'4499ull, 3, r, -50);
    };

    // Beyond the timeout (no stop yet): delivered at once; this chipset's
    // scan restarts.
    const int stops = env.stops;
    zoneLost({0x10, 0x20}, {0xFF, 0xF0});
    ASSERT_EQ(listener.lostZones.size(), 1u);
    EXPECT_EQ(ByteBuffer::toHexString(listener.lostZones[0].first), "10 20");
    EXPECT_EQ(env.stops, stops + 1);
    settle();

    // Sizes that do not fit are dropped.
    zoneLost(std::vector<uint8_t>(22, 1), std::vector<uint8_t>(22, 1));
    zoneLost({1, 2}, {1});
    EXPECT_EQ(listener.lostZones.size(), 1u);
    EXPECT_EQ(observer->pendingZoneLostEvents(), 0u);

    // One second after a scan stop: held, once.
    observer->stopScan(session(1));
    settle();
    env.now += 1000;
    listener.lostZones.clear();
    zoneLost({0x10, 0x20}, {0xFF, 0xF0});
    zoneLost({0x10, 0x20}, {0xFF, 0xF0});
    zoneLost({0x30}, {0xFF});
    EXPECT_TRUE(listener.lostZones.empty());
    // The repeated event for zone 10 20 is merged with the one already held, which leaves two:
    // that zone and zone 30.
    EXPECT_EQ(observer->pendingZoneLostEvents(), 2u);
    EXPECT_EQ(env.timers.back().delayMs, 30000u);

    // A beacon of a different zone changes nothing; the zone's own beacon
    // (under its mask) cancels it for good.
    beacon(0x11, 0x20);
    EXPECT_EQ(observer->pendingZoneLostEvents(), 2u);
    beacon(0x10, 0x2F);
    EXPECT_EQ(observer->pendingZoneLostEvents(), 1u);

    // Without a beacon the other one is delivered after 30 s; the timers
    // armed before do nothing.
    env.now += 30000;
    // The loop keeps references into env.timers, so it relies on no work arming a new timer here.
    // With no request left there is no level to decay.
    for (auto& timer : env.timers) timer.work();
    ASSERT_EQ(listener.lostZones.size(), 1u);
    EXPECT_EQ(ByteBuffer::toHexString(listener.lostZones[0].first), "30");
    EXPECT_EQ(observer->pendingZoneLostEvents(), 0u);
}

// The queue keeps the observer's timers (a level's decay, held zone-lost
// events) after the observer is gone; they then do nothing.
TEST_F(LeObserverTest, TimersOfAnObserverThatIsGoneDoNothing) {
    env.chipset = 4u;
    startStack();
    ASSERT_EQ(request(1, 16), 0);
    settle();
    observer->stopScan(session(1));
    settle();
    env.now += 1000;
    // Together with the request below this leaves both kinds of timer in the queue, a held
    // zone-lost event and a level's decay, so both are run after the observer is destroyed.
    observer->handleZoneLostEvent(bytes({0x30}), bytes({0xFF}));
    ASSERT_EQ(observer->pendingZoneLostEvents(), 1u);
    ASSERT_EQ(request(2, 16), 0);
    ASSERT_GE(env.timers.size(), 2u);
    const size_t starts = env.starts.size();
    observer.reset();
    // Later than either delay, 30 s for the held event and 21 s for the decay, so the clock gives
    // neither timer a reason to hold back.
    env.now += 90000;
    for (auto& timer : env.timers) timer.work();
    EXPECT_EQ(env.starts.size(), starts);
    EXPECT_TRUE(listener.lostZones.empty());
}

// A status advertisement whose block is encrypted under `key`.
std::vector<uint8_t> statusAdvertisement(const std::array<uint8_t, 16>& key, const std::array<uint8_t, 16>& plain,
                                         uint8_t colour) {
    // Thirteen bytes stay in the clear, with the type at index 2, the format at index 4 and the
    // colour at index 11. The length 25 counts the nine clear bytes after it and the 16 encrypted
    // ones, 29 bytes in all.
    std::vector<uint8_t> data = {kCompanyLow, kCompanyHigh, 0x07, 25, 0x01, 9, 8, 7, 6, 5, 4, colour, 0xEE};
    uint8_t block[32];
    int n = 0, tail = 0;
    EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
    EXPECT_EQ(EVP_EncryptInit_ex(ctx, EVP_aes_128_ecb(), nullptr, key.data(), nullptr), 1);
    // Padding has to be off before the data goes in. With it, 16 bytes of input would give 32
    // bytes of output, and the check that n + tail is 16 would fail.
    EVP_CIPHER_CTX_set_padding(ctx, 0);
    EXPECT_EQ(EVP_EncryptUpdate(ctx, block, &n, plain.data(), 16), 1);
    EXPECT_EQ(EVP_EncryptFinal_ex(ctx, block + n, &tail), 1);
    EVP_CIPHER_CTX_free(ctx);
    EXPECT_EQ(n + tail, 16);
    data.insert(data.end(), block, block + 16);
    return data;
}

TEST_F(LeObserverTest, StatusAdvertisementsAreDecryptedUnderThePeersKey) {
    startStack();
    ASSERT_EQ(request(1, 16), 0);
    settle();
    std::array<uint8_t, 16> key, plain;
    // No two bytes of the key are equal, and the same goes for the plain block, so an offset or a
    // reversed order would show up in the comparison.
    for (int i = 0; i < 16; ++i) key[i] = uint8_t(0x20 + 3 * i), plain[i] = uint8_t(0xC0 ^ i);
    const uint64_t address = 0x00'A1B2'C3D4'E5F6ull;
    const std::array<uint8_t, 6> classic = {0xA1, 0xB2, 0xC3, 0xD4, 0xE5, 0xF6};
    observer->setPeerKey(LeStackAddressFrom(address), key);
    env.accessoryName = "Pods";
    const std::vector<uint8_t> sealed = statusAdvertisement(key, plain, 3);
    // The expected record keeps the 13 clear bytes and has the decrypted block in place of the
    // encrypted one, so its length does not change.
    std::vector<uint8_t> opened(sealed.begin(), sealed.begin() + 13);
    opened.insert(opened.end(), plain.begin(), plain.end());

    struct Case {
        const char* name;
        uint64_t address;
        std::vector<uint8_t> data;
        std::vector<uint8_t> delivered;
        bool accessory;
    };
    // Each variant differs from the sealed data in one respect: type, format or length. It must
    // reach the listener unchanged, which shows that decryption requires all three to fit.
    std::vector<uint8_t> otherType = sealed, otherFormat = sealed, shorter = sealed;
    otherType[2] = 0x06;
    otherFormat[4] = 2;
    shorter.pop_back();
    const std::vector<Case> cases = {
        {"the peer's status advertisement", address, sealed, opened, true},
        {"another address has no key", address + 1, sealed, sealed, false},
        {"another type", address, otherType, otherType, false},
        {"another format", address, otherFormat, otherFormat, false},
        {"28 bytes", address, shorter, shorter, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        listener.found.clear();
        env.accessoryUpdates.clear();
        auto r = LeAdvertisementData::create();
        r->manufacturerData = bytes(c.data);
        observer->handleAdvertisingReport(c.address, 3, r, -50);
        ASSERT_EQ(listener.found.size(), 1u);
        const RefPtr<ByteBuffer>& got = listener.found[0].record->manufacturerData;
        EXPECT_EQ(std::vector<uint8_t>(got->data(), got->data() + got->length()), c.delivered);
        // The stored report keeps what came over the air.
        EXPECT_EQ(std::vector<uint8_t>(r->manufacturerData->data(), r->manufacturerData->data() + c.data.size()),
                  c.data);
        EXPECT_EQ(env.accessoryUpdates.size(), c.accessory ? 1u : 0u);
        if (c.accessory) {
            EXPECT_EQ(env.accessoryUpdates[0], std::make_pair(classic, uint8_t(3)));
            // The name returned by the accessory update becomes the name of the device.
            EXPECT_EQ(devices->getName(listener.found[0].device), "Pods");
        }
    }

    // The same advertisement twice decrypts to the same record: the second
    // is a duplicate.
    for (size_t expected : {1u, 0u}) {
        // The last report from this address was the 28-byte variant, so the first pass counts as a
        // change and is delivered. The second repeats it and is dropped.
        listener.found.clear();
        auto again = LeAdvertisementData::create();
        again->manufacturerData = bytes(sealed);
        observer->handleAdvertisingReport(address, 3, again, -50);
        EXPECT_EQ(listener.found.size(), expected);
    }
}

TEST_F(LeObserverTest, RequestsAndControllerScansSubmitMetricsAndUsageEvents) {
    startStack();
    LeScanOptions options = withUuids({kHeartRate});
    options.allowDuplicates = true;
    ASSERT_EQ(request(1, 16, options, 1, true), 0);
    settle();
    auto r = LeAdvertisementData::create();
    r->serviceUuids = {kHeartRate};
    observer->handleAdvertisingReport(0x00'0011'2233'4455ull, 0, r, -60);
    ASSERT_EQ(observer->stopScan(session(1)), 0);
    settle();

    ASSERT_EQ(env.metrics.size(), 2u);
    EXPECT_EQ(env.metrics[0].type, uint32_t(kMetricsEventLeScanStart));
    EXPECT_EQ(env.metrics[0].session, "test-session");
    // This is the application state the request was made in, and the stop event carries it as
    // well.
    EXPECT_EQ(env.metrics[0].valueA, 16u);
    EXPECT_EQ(env.metrics[0].services, std::vector<UuidValue>{kHeartRate});
    // The request allows duplicates and its session supports backgrounding, so both flags are set
    // here and the usage line ends in 11.
    EXPECT_TRUE(env.metrics[0].flag1);
    EXPECT_TRUE(env.metrics[0].flag2);
    EXPECT_EQ(env.metrics[1].type, uint32_t(kMetricsEventLeScanStop));
    EXPECT_EQ(env.metrics[1].valueA, 16u);
    EXPECT_EQ(env.metrics[1].valueB, 1u); // devices delivered
    // The request is logged as stopped before the scan goes off, because the scan ends as a result
    // of it. The scan's last entry reads 0/0 since no parameters are in force any more.
    EXPECT_EQ(env.usage, (std::vector<std::string>{"request test-session started 11", "scan on 64/48 active",
                                                   "request test-session stopped 00", "scan off 0/0 active"}));
}

// At a stack start the observer learns every accessory's advertisement key
// that the key store holds, under the accessory's public address.
TEST(LeObserverStoredKeysTest, TheKeyStoresAdvertisementKeysAreReadAtTheStackStart) {
    // The store lies outside this test's own objects, so leftovers would add keys and break the
    // count of one. It is emptied here and again at the end.
    std::filesystem::remove_all(cs::databasePath().parent_path());
    ASSERT_TRUE(tessel::lockvault::setLockState(tessel::lockvault::kLockStateUnlocked));
    const std::array<uint8_t, 6> keyed = {0xA1, 0xB2, 0xC3, 0xD4, 0xE5, 0xF6};
    const std::array<uint8_t, 6> hintOnly = {0x11, 0x22, 0x33, 0x44, 0x55, 0x66};
    std::array<uint8_t, 16> key{}, hint{};
    key.fill(0x5A);
    hint.fill(0x3C);
    ASSERT_EQ(KeyStore::instance()->writeWeaveKey(keyed.data(), KeyStore::kWeaveEncKey, key.data()), 0);
    // This accessory has a hint but no advertisement key, so it must not appear among the keys
    // that are read.
    ASSERT_EQ(KeyStore::instance()->writeWeaveKey(hintOnly.data(), KeyStore::kWeaveHint, hint.data()), 0);

    // The base class is used directly, because the fake environment replaces readPeerKeys with its
    // own list.
    LeObserver::Environment env;
    EXPECT_TRUE(env.readPeerKeys().empty()) << "no reader installed";
    SetPeerKeyReader(&ReadAccessoryAdvertisementKeys);
    const std::vector<LePeerKey> keys = env.readPeerKeys();
    // The reader is installed outside env and would outlive this test, so it is taken out again as
    // soon as the keys are read.
    SetPeerKeyReader(nullptr);
    ASSERT_EQ(keys.size(), 1u);
    EXPECT_EQ(keys[0].address, (LeStackAddress{0, 0xA1, 0xB2, 0xC3, 0xD4, 0xE5, 0xF6}));
    EXPECT_EQ(keys[0].key, key);
    std::filesystem::remove_all(cs::databasePath().parent_path());
}

} // namespace
} // namespace kelp
