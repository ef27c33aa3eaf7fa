// Baseband fast connect against stand-ins for the LE managers, the queues,
// the key store and the service manager; and against the real LE observer
// and connection manager over scripted stacks, whose pause reports drive it.
#include "bluetooth/server/devices/bbfc.h"

#include <gtest/gtest.h>

#include <deque>

#include "bluetooth/server/devices/devices.h"
#include "bluetooth/server/le/le_controller.h"
#include "bluetooth/server/le/tests/le_connection_fake.h"
#include "platform/testing/testing.h"

namespace kelp {
namespace {

struct Calls {
    std::deque<std::function<void()>> le, root, serviceManager;
    // One delay for each root post. drain takes work off root but leaves its delay here, so this
    // list can be longer than root.
    std::vector<uint64_t> rootDelays;
    int32_t attach = 0, irk = 0, pauseCm = 0, pauseScans = 0, override_ = 0, scan = 0, registerObserver = 0;
    std::vector<uint64_t> overrides;
    std::vector<std::pair<Device*, bool>> handedOver;
    std::vector<LeScanOptions> scans;
    int stops = 0, cmPauses = 0, cmResumes = 0, scanPauses = 0, scanResumes = 0, pausedAdds = 0, pausedRemoves = 0;
    int registered = 0, unregistered = 0;
    // The defaults let a fast connect run through every step.
    bool internal = true, running = true, paired = true, feature21 = true;
    uint64_t ticks = 0;
    // Taken from the front, one per draw; once empty, randomBytes answers 12 34 56.
    std::deque<std::array<uint8_t, 3>> randoms;
    // When set, the LE managers' calls reach real ones through it (the
    // counts above are kept all the same).
    BbfcLeManagers* managers = nullptr;
};

class FakeOps : public BbfcOperations {
public:
    explicit FakeOps(Calls* c) : c_(c) {}
    void postLe(std::function<void()> w) override { c_->le.push_back(std::move(w)); }
    // Runs in place, since the caller counts on the work being done when this returns.
    void syncLe(const std::function<void()>& w) override { w(); }
    // The delay is noted and not waited for: a test makes the time-out happen by running the root
    // queue.
    void postRoot(uint64_t delay, std::function<void()> w) override {
        c_->rootDelays.push_back(delay);
        c_->root.push_back(std::move(w));
    }
    void postServiceManager(std::function<void()> w) override { c_->serviceManager.push_back(std::move(w)); }
    // The handle is written even when the status is a failure, so a BBFC without a session must
    // have gone by the status.
    int32_t attachSession(const std::string& name, uint64_t* handle) override {
        EXPECT_EQ(name, kBbfcSessionName);
        *handle = 0x00070000;
        return c_->attach;
    }
    void detachSession(uint64_t) override {}
    std::string sessionName(uint64_t) override { return "FastconnectACL-1"; }
    void addListeners(BBFC* b) override {
        if (c_->managers) c_->managers->addListeners(b);
    }
    void removeListeners(BBFC* b) override {
        if (c_->managers) c_->managers->removeListeners(b);
    }
    void addPausedScanListener(BBFC* b) override {
        ++c_->pausedAdds;
        if (c_->managers) c_->managers->addPausedScanListener(b);
    }
    void removePausedScanListener(BBFC* b) override {
        ++c_->pausedRemoves;
        if (c_->managers) c_->managers->removePausedScanListener(b);
    }
    // Success means the pause was accepted. Without real managers no report follows, and the test
    // sends leConnectionManagerPaused itself.
    int32_t pauseConnectionManager() override {
        ++c_->cmPauses;
        return c_->managers ? c_->managers->pauseConnectionManager() : c_->pauseCm;
    }
    int32_t resumeConnectionManager() override {
        ++c_->cmResumes;
        return c_->managers ? c_->managers->resumeConnectionManager() : 0;
    }
    int32_t pauseScans() override {
        ++c_->scanPauses;
        return c_->managers ? c_->managers->pauseScans() : c_->pauseScans;
    }
    int32_t resumeScans() override {
        ++c_->scanResumes;
        return c_->managers ? c_->managers->resumeScans() : 0;
    }
    // The options are kept before the status is returned, so a refused scan is listed as well.
    int32_t startScan(uint64_t session, const LeScanOptions& options) override {
        EXPECT_EQ(session, 0x00070000u);
        c_->scans.push_back(options);
        return c_->managers ? c_->managers->startScan(session, options) : c_->scan;
    }
    int32_t stopScan(uint64_t session) override {
        ++c_->stops;
        return c_->managers ? c_->managers->stopScan(session) : 0;
    }
    // Address 0 takes the override away and succeeds even when override_ is set to fail. Both
    // kinds of call are recorded, so a last entry of 0 shows that the local address was restored.
    int32_t overrideLocalAddress(uint64_t address) override {
        c_->overrides.push_back(address);
        return address ? c_->override_ : 0;
    }
    // The key is filled in even on failure; the status alone tells that there is none.
    int32_t getCloudIrk(std::array<uint8_t, 16>* irk) override {
        irk->fill(0x11);
        return c_->irk;
    }
    int32_t randomBytes(uint8_t* bytes, size_t n) override {
        std::array<uint8_t, 3> value = {0x12, 0x34, 0x56};
        if (!c_->randoms.empty()) {
            value = c_->randoms.front();
            c_->randoms.pop_front();
        }
        // Writes three bytes at most and leaves the rest of a larger buffer untouched.
        for (size_t i = 0; i < n && i < 3; ++i) bytes[i] = value[i];
        return 0;
    }
    // A stand-in hash that shows which prand it was given.
    int32_t addressHash(const uint8_t irk[16], const uint8_t prand[3], uint8_t hash[3]) override {
        for (int i = 0; i < 3; ++i) hash[i] = uint8_t(prand[i] ^ irk[i]);
        return 0;
    }
    bool isStackRunning() override { return c_->running; }
    bool isInternalBuild() override { return c_->internal; }
    int32_t registerConnectionCompleteObserver() override {
        ++c_->registered;
        return c_->registerObserver;
    }
    int32_t unregisterConnectionCompleteObserver() override {
        ++c_->unregistered;
        return 0;
    }
    // Time stands still unless a test moves ticks.
    uint64_t nowTicks() override { return c_->ticks; }
    // One tick is a microsecond.
    void timeBase(uint64_t* n, uint64_t* d) override {
        *n = 1000;
        *d = 1;
    }
    bool isPaired(Device*) override { return c_->paired; }
    bool isFeatureSupported(Device*, int feature) override {
        return feature == kAccessoryFeatureProfileFastConnect && c_->feature21;
    }
    std::string deviceName(Device*) override { return "Pods"; }
    void startConnectServices(Device* d, bool profile) override { c_->handedOver.emplace_back(d, profile); }

private:
    Calls* c_;
};

// Each piece is moved out and popped before it runs, because it may post to the same deque. Work
// added that way runs too, so the queue is empty on return.
void drain(std::deque<std::function<void()>>& queue) {
    while (!queue.empty()) {
        auto work = std::move(queue.front());
        queue.pop_front();
        work();
    }
}

class BbfcTest : public ::testing::Test {
protected:
    void SetUp() override {
        bbfc = std::make_unique<BBFC>(std::make_unique<FakeOps>(&c));
        bbfc->init();
    }

    // A public address's report.
    static RefPtr<LeAdvertisementData> advertisement(const BdAddr& address) {
        RefPtr<LeAdvertisementData> record = LeAdvertisementData::create();
        // The first byte ends up highest: 00 1B DC 0A 0B 0C becomes 0x001BDC0A0B0C. The bits above
        // the 48 stay 0, which marks the address as public.
        for (uint8_t byte : address) record->peerAddress = record->peerAddress << 8 | byte;
        return record;
    }

    // Through both pauses into the LE scan.
    void startScanning() {
        ASSERT_EQ(bbfc->startFastConnect(&device), 0);
        bbfc->leConnectionManagerPaused();
        drain(c.le);
        bbfc->leScanPaused();
        drain(c.le);
        ASSERT_EQ(c.scans.size(), 1u);
    }

    // The root queue's hand over (delay 0) runs; the scan time-out is kept.
    void runRootHandOvers() {
        // The delays of the work still queued are the last ones recorded.
        std::deque<std::function<void()>> pending = std::move(c.root), keep;
        // With three delays recorded and two pieces still queued, first is 1, and the last two
        // delays belong to the queued work.
        const size_t first = c.rootDelays.size() - pending.size();
        std::vector<uint64_t> delays(c.rootDelays.begin() + long(first), c.rootDelays.end());
        // Both lists are emptied before any work runs, so that what a hand over posts is recorded
        // afresh and stays queued for the test.
        c.root.clear();
        c.rootDelays.clear();
        for (size_t i = 0; i < pending.size(); ++i) {
            if (delays[i] == 0) pending[i]();
            else keep.push_back(pending[i]);
        }
        // Kept work goes back with its delay, behind anything posted meanwhile, so the two lists
        // match again.
        for (auto& work : keep) postDelayed(std::move(work));
    }

    // Assumes that work with a delay is the scan time-out, since it records that delay whatever
    // the first one was.
    void postDelayed(std::function<void()> work) {
        c.root.push_back(std::move(work));
        c.rootDelays.push_back(kBbfcScanTimeoutMs);
    }

    // The LE queue runs first because the resumes are requested there. The reports then come in
    // the order BBFC waits for them, the observer before the connection manager.
    void restore() {
        drain(c.le);
        bbfc->leScanResumed();
        bbfc->leConnectionManagerResumed();
    }

    Calls c;
    Device device{BdAddr{0x00, 0x1B, 0xDC, 0x0A, 0x0B, 0x0C}};
    Device other{BdAddr{0x00, 0x1B, 0xDC, 0x0A, 0x0B, 0x0D}};
    std::unique_ptr<BBFC> bbfc;
};

// The whole path with the device found: pauses, private address, scan, report, hand over, and then
// everything undone once.
TEST_F(BbfcTest, ADeviceSeenAtOnceEndsTheScanAndIsPaged) {
    startScanning();
    EXPECT_FALSE(c.scans[0].allowDuplicates);
    EXPECT_TRUE(c.scans[0].allowedWhenPaused);
    EXPECT_EQ(c.pausedAdds, 1);
    // A single override so far; restoring the address adds a second entry further down.
    ASSERT_EQ(c.overrides.size(), 1u);
    EXPECT_EQ(c.overrides[0] >> 48, 1u);                       // random address
    EXPECT_EQ((c.overrides[0] >> 40) & 0xC0, 0x40u);           // resolvable
    // The mask drops the address type held above the 48 address bits.
    EXPECT_EQ(c.overrides[0] & 0xFFFFFFFFFFFFull, bbfc->privateAddress());
    ASSERT_EQ(c.rootDelays, std::vector<uint64_t>{kBbfcScanTimeoutMs});

    // The report only queues work for the service manager; the scan ends when that work runs.
    bbfc->leDeviceFound(0x00070000, *advertisement(device.getAddress()));
    drain(c.serviceManager);
    EXPECT_EQ(c.stops, 1);
    EXPECT_EQ(c.overrides.back(), 0u);
    EXPECT_EQ(bbfc->target(), &device); // until the hand over has run
    // While a target is set, another request is turned away with 303 and does not disturb the
    // first.
    EXPECT_EQ(bbfc->startFastConnect(&other), 303);
    runRootHandOvers();
    ASSERT_EQ(c.handedOver.size(), 1u);
    EXPECT_EQ(c.handedOver[0], std::make_pair(&device, true));
    EXPECT_EQ(bbfc->target(), nullptr);

    // The time-out finds the scan stopped.
    drain(c.root);
    EXPECT_EQ(c.handedOver.size(), 1u);
    EXPECT_EQ(c.stops, 1);
    restore();
    EXPECT_EQ(c.scanResumes, 1);
    EXPECT_EQ(c.cmResumes, 1);
    EXPECT_EQ(c.pausedRemoves, 1);
}

// The path without a sighting. Without the accessory feature the device is handed over with false
// as its profile flag.
TEST_F(BbfcTest, ADeviceNeverSeenIsHandedOverAfterTheSecond) {
    c.feature21 = false;
    startScanning();
    // A report has to match in both address and session; each of these two matches in one alone.
    bbfc->leDeviceFound(0x00070000, *advertisement(other.getAddress())); // another address
    bbfc->leDeviceFound(0x00080000, *advertisement(device.getAddress())); // another session
    EXPECT_TRUE(c.serviceManager.empty());
    // Running the root queue stands for the second having passed.
    drain(c.root);
    drain(c.root);
    ASSERT_EQ(c.handedOver.size(), 1u);
    EXPECT_EQ(c.handedOver[0], std::make_pair(&device, false));
    EXPECT_EQ(c.stops, 1);
    restore();
    // With both managers reported as resumed, a new request is accepted again.
    EXPECT_EQ(bbfc->startFastConnect(&other), 0);
}

// Each row makes one step fail and states what must be undone: the steps that had succeeded by
// then and no others. The request itself still returns 0, and the device is handed over through
// the root queue.
TEST_F(BbfcTest, EveryFailureHandsTheDeviceOverAtOnce) {
    struct {
        const char* name;
        std::function<void(Calls&)> arrange;
        // When the observer refuses, the connection manager is already paused, so it is resumed
        // once and the scans not at all. When the address is refused, both pauses are in force and
        // both are resumed.
        int scanResumes, cmResumes;
        bool addressRestored;
    } cases[] = {
        {"no cloud key", [](Calls& k) { k.irk = 1; }, 0, 0, false},
        {"connection manager refuses", [](Calls& k) { k.pauseCm = 12; }, 0, 0, false},
        {"observer refuses", [](Calls& k) { k.pauseScans = 1; }, 0, 1, false},
        {"address refused", [](Calls& k) { k.override_ = 408; }, 1, 1, false},
        {"scan refused", [](Calls& k) { k.scan = 105; }, 1, 1, true},
    };
    // The same reports are sent for every row, so those that fail early must also ignore reports
    // they no longer wait for.
    for (const auto& t : cases) {
        SCOPED_TRACE(t.name);
        c = Calls();
        t.arrange(c);
        bbfc = std::make_unique<BBFC>(std::make_unique<FakeOps>(&c));
        bbfc->init();
        ASSERT_EQ(bbfc->startFastConnect(&device), 0);
        bbfc->leConnectionManagerPaused();
        drain(c.le);
        bbfc->leScanPaused();
        drain(c.le);
        // In the last two rows this report is what lets the connection manager's resume follow.
        bbfc->leScanResumed();
        drain(c.le);
        runRootHandOvers();
        ASSERT_EQ(c.handedOver.size(), 1u);
        EXPECT_EQ(c.handedOver[0].first, &device);
        EXPECT_EQ(c.scanResumes, t.scanResumes);
        EXPECT_EQ(c.cmResumes, t.cmResumes);
        // Restored means that the last override is 0. A refused address leaves its own non-zero
        // value last; a refused scan leaves the address and then 0.
        EXPECT_EQ(!c.overrides.empty() && c.overrides.back() == 0, t.addressRestored);
        EXPECT_EQ(bbfc->target(), nullptr);
        EXPECT_TRUE(c.root.empty()); // no scan time-out left behind
    }
}

TEST_F(BbfcTest, RequestsWithoutDeviceOrSessionAndUnaskedNotificationsAreRefused) {
    // Refused with status 1, with no hand over to wait for.
    EXPECT_EQ(bbfc->startFastConnect(nullptr), 1);
    Calls k;
    k.attach = 100;
    BBFC sessionless(std::make_unique<FakeOps>(&k));
    sessionless.init();
    EXPECT_FALSE(sessionless.hasSession());
    EXPECT_EQ(sessionless.startFastConnect(&device), 1);

    // No request is under way, so none of the four reports may queue work or ask a manager for
    // anything.
    bbfc->leConnectionManagerPaused();
    bbfc->leScanPaused();
    bbfc->leScanResumed();
    bbfc->leConnectionManagerResumed();
    EXPECT_TRUE(c.le.empty());
    // The counters only go up, so a sum of 0 means each of them is 0.
    EXPECT_EQ(c.scanPauses + c.cmResumes + c.scanResumes, 0);
}

// Between the hand over and the last resume report there is no target, yet the managers are not
// back. A request then skips the scan instead of pausing them again.
TEST_F(BbfcTest, ARequestWhileTheLastOneRestoresIsPagedAtOnce) {
    startScanning();
    drain(c.root);
    drain(c.root);
    ASSERT_EQ(c.handedOver.size(), 1u);
    drain(c.le); // the observer is resuming, not yet resumed
    EXPECT_EQ(bbfc->startFastConnect(&other), 0);
    runRootHandOvers();
    ASSERT_EQ(c.handedOver.size(), 2u);
    EXPECT_EQ(c.handedOver[1].first, &other);
    // Still the first request's pause; the second one went straight to the hand over.
    EXPECT_EQ(c.cmPauses, 1);
}

TEST_F(BbfcTest, StackStopClearsTheTargetAndTheScan) {
    startScanning();
    bbfc->stackDidStop();
    EXPECT_EQ(bbfc->target(), nullptr);
    // The scan time-out is still queued after the stop. It must find neither scan nor target and
    // hand nothing over.
    drain(c.root);
    EXPECT_TRUE(c.handedOver.empty());
}

TEST(BbfcPrivateAddress, DrawsAgainForDegenerateRandomsAndMarksItResolvable) {
    Calls c;
    // Three draws are rejected: all bits clear, all bits set, and 3F FF FF, whose lower 22 bits
    // are all set. The top two bits do not count, as they are replaced by the resolvable mark.
    c.randoms = {{0x00, 0x00, 0x00}, {0xFF, 0xFF, 0xFF}, {0x3F, 0xFF, 0xFF}, {0x81, 0x02, 0x03}};
    FakeOps ops(&c);
    std::array<uint8_t, 16> irk;
    irk.fill(0xA0);
    std::array<uint8_t, 6> address{};
    ASSERT_EQ(BBFC::makePrivateAddress(ops, irk, &address), 0);
    // All four draws were used, so none of the first three was accepted.
    EXPECT_TRUE(c.randoms.empty());
    EXPECT_EQ(address, (std::array<uint8_t, 6>{0x41, 0x02, 0x03, 0x41 ^ 0xA0, 0x02 ^ 0xA0, 0x03 ^ 0xA0}));
    irk.fill(0);
    EXPECT_EQ(BBFC::makePrivateAddress(ops, irk, &address), 103);
}

// The clock is moved by hand between the steps, so each phase has an exact length in milliseconds.
TEST_F(BbfcTest, TimeLoggingMeasuresEachPhaseOnInternalBuilds) {
    bbfc->setTimeLogging(true);
    c.ticks = 1000000; // 1 s
    startScanning();
    EXPECT_EQ(c.registered, 1);
    c.ticks += 0; // scan started at once
    c.ticks += 300000;
    bbfc->leDeviceFound(0x00070000, *advertisement(device.getAddress()));
    drain(c.serviceManager);
    c.ticks += 200000;
    const BbfcTimes times = bbfc->connectionComplete(0);
    // The clock did not move during the pauses, so the preparation takes 0 ms. The 300000 ticks up
    // to the report give 300 ms, the 200000 after it 200 ms, and the connection is their sum, 500
    // ms.
    EXPECT_EQ(times.scanPrep, 0u);
    EXPECT_EQ(times.scan, 300u);
    EXPECT_EQ(times.page, 200u);
    EXPECT_EQ(times.connection, 500u);

    // The first call ended the measurement, so a second completion has nothing to report.
    const BbfcTimes none = bbfc->connectionComplete(0); // "BBFC wasn't started"
    EXPECT_EQ(none.scan + none.page + none.scanPrep + none.connection, 0u);

    bbfc->setTimeLogging(true); // a registered observer is let go
    EXPECT_EQ(c.unregistered, 1);
}

TEST_F(BbfcTest, NoTimesWithoutTimeLoggingOrOnReleaseBuilds) {
    // A clock away from 0 makes a mistake visible: measured from a start that was never set, the
    // connection would show 5000 ms.
    c.ticks = 5000000;
    startScanning();
    EXPECT_EQ(c.registered, 0);
    const BbfcTimes times = bbfc->connectionComplete(0);
    EXPECT_EQ(times.connection, 0u);
    // The second half turns time logging on, but as a release build, which must report no times
    // either.
    c.internal = false;
    bbfc->setTimeLogging(true);
    EXPECT_EQ(bbfc->connectionComplete(0).connection, 0u);
}


// The observer over a controller that accepts every command and records its
// scan starts and stops; its own queue's work runs at once.
struct ScriptedObserverStack : LeObserver::Environment, LeObserverController {
    // Accepts the scan without reporting that it started; the test sends that event itself, which
    // lets it check the state before and after. stopScan works the same way.
    ZB_STATUS startScan(const LeScanParameters&, LeObserver*) override {
        ++starts;
        return 0;
    }
    ZB_STATUS stopScan() override {
        ++stops;
        return 0;
    }
    bool leEnabled() override { return true; }
    void post(std::function<void()> work) override { work(); }
    void sync(const std::function<void()>& work) override { work(); }
    // Delayed work is dropped, so none of the observer's timers fire in these tests.
    void after(uint64_t, std::function<void()>) override {}
    uint64_t nowMs() override { return 5000; }
    bool isoPipeActive() override { return false; }
    bool allowsHighDutyScan() override { return true; }
    bool screenOn() override { return true; }
    // A restart request means the observer took the scripted stack for broken, so it fails the
    // test.
    void restartDaemon(int32_t) override { ADD_FAILURE() << "observer restart"; }
    int32_t addMatchingAddress(uint64_t) override { return 0; }
    int32_t clearMatchingAddresses() override { return 0; }
    int32_t selectScanFilterFeatures(bool) override { return 0; }
    int32_t addServiceUuidFilter(const UuidValue&) override { return 0; }
    int32_t clearServiceUuidFilters() override { return 0; }
    int32_t addZoneMonitorEntry(const uint8_t*, size_t, uint8_t) override { return 0; }
    int32_t resetZoneMonitor() override { return 0; }
    int32_t setZoneMonitoring(bool) override { return 0; }
    int32_t resetAdvMatchingRules() override { return 0; }
    int32_t addAdvMatchingRule(const LeScanFilter&, bool) override { return 0; }
    int32_t setDuplicateFilterBypass(uint32_t) override { return 0; }
    int32_t enableExtendedDuplicateFilter(bool) override { return 0; }
    std::optional<uint32_t> chipsetId() override { return std::nullopt; }
    // Listeners are not kept: controller events reach the observer through the tests' direct
    // calls.
    void addListener(ControllerEventListener*) override {}
    void removeListener(ControllerEventListener*) override {}
    // One object plays both the environment and the controller.
    LeObserverController& controller() override { return *this; }
    void submitMetricsEvent(const MetricsEvent&) override {}
    void logScanRequest(const std::string&, bool, bool, bool) override {}
    void logScanState(bool, const LeScanParameters&) override {}
    std::vector<LePeerKey> readPeerKeys() override { return {}; }
    std::string updateAccessoryDevice(const std::array<uint8_t, 6>&, uint8_t) override { return {}; }

    int starts = 0, stops = 0;
};

// BBFC joined to a started LE observer and to the fixture's started
// connection manager, both over scripted stacks.
class BbfcLeManagersTest : public testing::LeConnectionFixture {
protected:
    void SetUp() override {
        LeConnectionFixture::SetUp();
        // The observer reports unpaired devices once the protected cache is in.
        ASSERT_TRUE(tessel::testing::waitFor(
            [&] { return devices->trackAddress(0x00'00AA'BBCC'DDEEull, true, true) != LeDeviceUuid{}; }));
        observer = std::make_unique<LeObserver>(&observerStack, devices.get());
        observer->stackDidStart();
        le = std::make_unique<BbfcLeManagers>(observer.get(), manager.get());
        c.managers = le.get();
        bbfc = std::make_unique<BBFC>(std::make_unique<FakeOps>(&c));
        bbfc->init();
    }
    void TearDown() override {
        // Leaves the lists while both managers still exist, so the checks below see what deinit
        // did and not what destruction did.
        bbfc->deinit();
        EXPECT_FALSE(observer->observerListeners().contains(bbfc.get()));
        EXPECT_FALSE(observer->pausedModeListeners().contains(bbfc.get()));
        // BBFC goes before the observer it reaches, and the observer before the fixture that owns
        // its device list.
        bbfc.reset();
        observer.reset();
        LeConnectionFixture::TearDown();
    }

    // The observer's report of a public address, as the stack hands it over.
    void report(const BdAddr& address) {
        uint64_t packed = 0;
        for (uint8_t byte : address) packed = packed << 8 | byte;
        // The record is left empty: the device is recognised by the packed address passed beside
        // it.
        observer->handleAdvertisingReport(packed, 0, LeAdvertisementData::create(), -50);
    }

    // After the connection manager's pause report: the observer pauses,
    // BBFC's scan starts and the stack reports it started.
    void pauseObserverAndScan() {
        // Runs the observer's pause that BBFC queued. Nothing is being scanned, so the pause
        // completes at once and BBFC's own scan starts within the same drain.
        drain(c.le);
        EXPECT_EQ(observer->observerState(), LeObserver::Paused);
        EXPECT_TRUE(observer->pausedModeListeners().contains(bbfc.get()));
        // The observer had no scan of its own, so the one start is BBFC's.
        ASSERT_EQ(observerStack.starts, 1);
        ASSERT_NE(observer->agent(BBFC::observerSession(0x00070000)), nullptr);
        // Stands for the controller's report of success; until it comes, the observer does not
        // count as scanning.
        observer->handleScanStartedEvent(0);
        ASSERT_EQ(observer->scanState(), LeObserver::Scanning);
    }

    // The found task ends the scan; the observer's stop, then its resume,
    // then the connection manager's resume follow, each on the report of
    // the one before.
    void findAndRestore() {
        // A different device comes first, to show that it queues nothing.
        report(other.getAddress());
        EXPECT_TRUE(c.serviceManager.empty());
        report(device.getAddress());
        ASSERT_EQ(c.serviceManager.size(), 1u);
        drain(c.serviceManager);
        // The session's scan request is gone as soon as the found task has run, before the
        // controller has reported the stop.
        EXPECT_EQ(observer->agent(BBFC::observerSession(0x00070000)), nullptr);
        EXPECT_EQ(observerStack.stops, 1);
        drain(c.le);
        EXPECT_EQ(observer->observerState(), LeObserver::Resuming); // until the scan has stopped
        EXPECT_EQ(manager->managerState(), kLeManagerPaused);
        // This single report sets off the rest: the observer turns active, BBFC leaves the paused
        // list, and the connection manager is resumed.
        observer->handleScanStoppedEvent(0);
        EXPECT_EQ(observer->observerState(), LeObserver::Active);
        EXPECT_FALSE(observer->pausedModeListeners().contains(bbfc.get()));
        EXPECT_EQ(manager->managerState(), kLeManagerActive);
        // One pause and one resume in this order; a repeated request would show up as an extra
        // event.
        EXPECT_EQ(listener.take(), (std::vector<testing::LeConnectionEvent>{{"paused"}, {"resumed"}}));
        // Runs the hand over and the scan time-out together; the time-out must not hand the device
        // over again.
        drain(c.root);
        ASSERT_EQ(c.handedOver.size(), 1u);
        EXPECT_EQ(c.handedOver[0].first, &device);
    }

    ScriptedObserverStack observerStack;
    std::unique_ptr<LeObserver> observer;
    std::unique_ptr<BbfcLeManagers> le;
    Calls c;
    Device device{BdAddr{0x00, 0x1B, 0xDC, 0x0A, 0x0B, 0x0C}};
    Device other{BdAddr{0x00, 0x1B, 0xDC, 0x0A, 0x0B, 0x0D}};
    std::unique_ptr<BBFC> bbfc;
};

TEST_F(BbfcLeManagersTest, InitJoinsBothManagersAndDeinitLeavesThem) {
    EXPECT_TRUE(observer->observerListeners().contains(bbfc.get()));
    EXPECT_FALSE(observer->pausedModeListeners().contains(bbfc.get()));
    bbfc->deinit();
    EXPECT_FALSE(observer->observerListeners().contains(bbfc.get()));
    // Gone from the connection manager's list: its pause reaches no BBFC.
    ASSERT_EQ(manager->pauseConnectionManager(), 0);
    // The pause would have queued LE work had BBFC still been listening.
    EXPECT_TRUE(c.le.empty());
    ASSERT_EQ(manager->resumeConnectionManager(), 0);
    // Joining again after deinit must work, and it leaves TearDown a joined BBFC to take down.
    bbfc->init();
    EXPECT_TRUE(observer->observerListeners().contains(bbfc.get()));
}

// An idle connection manager reports the pause within the call; the whole
// step then runs on the managers' reports, and a second fast connect finds
// every flag down again.
TEST_F(BbfcLeManagersTest, IdleManagersPauseAtOnceAndResumeOnTheirReports) {
    // The pause report arrives inside this call, so BBFC must already be waiting for it when it
    // asks the manager to pause.
    ASSERT_EQ(bbfc->startFastConnect(&device), 0);
    EXPECT_EQ(manager->managerState(), kLeManagerPaused);
    ASSERT_EQ(c.le.size(), 1u); // the observer's pause, on the LE client queue
    pauseObserverAndScan();
    findAndRestore();
    EXPECT_EQ(bbfc->target(), nullptr);

    ASSERT_EQ(bbfc->startFastConnect(&other), 0);
    // The second request paused the manager again, so it took the full path and not the direct
    // hand over used while a restore is under way.
    EXPECT_EQ(c.cmPauses, 2);
    EXPECT_EQ(manager->managerState(), kLeManagerPaused);
}

// While the connection manager connects, the fast connect waits: nothing
// else happens until the cancelled auto-connection closes and the manager
// reports its pause.
TEST_F(BbfcLeManagersTest, AConnectingManagerEndsTheWaitOnlyWithItsPauseReport) {
    ASSERT_EQ(manager->connect(known(1)), 0);
    // The connection manager's work is queued in the fixture's stack and needs this call to reach
    // the connecting state.
    stack.runPosted();
    ASSERT_EQ(manager->connectionState(), kLeConnConnecting);
    // Throws away the calls made so far, so that the next check sees the cancel alone.
    stack.takeCalls();

    ASSERT_EQ(bbfc->startFastConnect(&device), 0);
    // The manager accepts the pause but cannot finish it while a connection attempt is open.
    EXPECT_EQ(manager->managerState(), kLeManagerPausing);
    EXPECT_EQ(stack.takeCalls(), std::vector<std::string>{"cancel"});
    EXPECT_TRUE(c.le.empty());
    EXPECT_EQ(c.scanPauses, 0);
    EXPECT_TRUE(c.handedOver.empty());
    // A resume report nobody asked for changes nothing.
    bbfc->connectionManagerResumed();
    EXPECT_TRUE(c.le.empty());

    manager->handleConnectionCancelledCallback(0);
    // The cancel being accepted is not the end of the attempt, so the wait goes on.
    EXPECT_TRUE(c.le.empty());
    // The cancelled attempt closes here with an error status; this completes the pause and queues
    // BBFC's next step.
    manager->handleConnectionCompleteCallback(0, false, nullptr, ZB_HCIERR_UNKNOWN_CONNECTION_IDENTIFIER);
    EXPECT_EQ(manager->managerState(), kLeManagerPaused);
    ASSERT_EQ(c.le.size(), 1u);
    pauseObserverAndScan();
    findAndRestore();
    // The resumed manager connects its device again.
    EXPECT_EQ(manager->connectionState(), kLeConnConnecting);
}

// An observer that is already paused refuses; the connection manager is
// resumed on BBFC's request and the device paged at once.
TEST_F(BbfcLeManagersTest, APausedObserverRefusesAndTheConnectionManagerIsResumed) {
    // Done before the request, so that BBFC's own pause of the observer is the one refused.
    ASSERT_EQ(observer->pauseScans(), 0);
    ASSERT_EQ(bbfc->startFastConnect(&device), 0);
    drain(c.le);
    // The connection manager had been paused for this request, so the refusal must also bring it
    // back.
    EXPECT_EQ(manager->managerState(), kLeManagerActive);
    EXPECT_EQ(listener.take(), (std::vector<testing::LeConnectionEvent>{{"paused"}, {"resumed"}}));
    EXPECT_FALSE(observer->pausedModeListeners().contains(bbfc.get()));
    drain(c.root);
    ASSERT_EQ(c.handedOver.size(), 1u);
    // The device went to the hand over without any scan having started.
    EXPECT_EQ(observerStack.starts, 0);
}

} // namespace
} // namespace kelp
