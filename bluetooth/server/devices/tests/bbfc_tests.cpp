// Baseband fast connect against stand-ins for the LE managers, the queues,
// the key store and the service manager.
#include "bluetooth/server/devices/bbfc.h"

#include <gtest/gtest.h>

#include <deque>

#include "bluetooth/server/devices/devices.h"

namespace kelp {
namespace {

struct Calls {
    std::deque<std::function<void()>> le, root, serviceManager;
    std::vector<uint64_t> rootDelays;
    int32_t attach = 0, irk = 0, pauseCm = 0, pauseScans = 0, override_ = 0, scan = 0, registerObserver = 0;
    std::vector<uint64_t> overrides;
    std::vector<std::pair<Device*, bool>> handedOver;
    std::vector<LeScanOptions> scans;
    int stops = 0, cmPauses = 0, cmResumes = 0, scanPauses = 0, scanResumes = 0, pausedAdds = 0, pausedRemoves = 0;
    int registered = 0, unregistered = 0;
    bool internal = true, running = true, paired = true, feature21 = true;
    uint64_t ticks = 0;
    std::deque<std::array<uint8_t, 3>> randoms;
};

class FakeOps : public BbfcOperations {
public:
    explicit FakeOps(Calls* c) : c_(c) {}
    void postLe(std::function<void()> w) override { c_->le.push_back(std::move(w)); }
    void syncLe(const std::function<void()>& w) override { w(); }
    void postRoot(uint64_t delay, std::function<void()> w) override {
        c_->rootDelays.push_back(delay);
        c_->root.push_back(std::move(w));
    }
    void postServiceManager(std::function<void()> w) override { c_->serviceManager.push_back(std::move(w)); }
    int32_t attachSession(const std::string& name, uint64_t* handle) override {
        EXPECT_EQ(name, kBbfcSessionName);
        *handle = 0x00070000;
        return c_->attach;
    }
    void detachSession(uint64_t) override {}
    std::string sessionName(uint64_t) override { return "FastconnectACL-1"; }
    void addListeners(BBFC*) override {}
    void removeListeners(BBFC*) override {}
    void addPausedScanListener(BBFC*) override { ++c_->pausedAdds; }
    void removePausedScanListener(BBFC*) override { ++c_->pausedRemoves; }
    int32_t pauseConnectionManager() override {
        ++c_->cmPauses;
        return c_->pauseCm;
    }
    int32_t resumeConnectionManager() override {
        ++c_->cmResumes;
        return 0;
    }
    int32_t pauseScans() override {
        ++c_->scanPauses;
        return c_->pauseScans;
    }
    int32_t resumeScans() override {
        ++c_->scanResumes;
        return 0;
    }
    int32_t startScan(uint64_t session, const LeScanOptions& options) override {
        EXPECT_EQ(session, 0x00070000u);
        c_->scans.push_back(options);
        return c_->scan;
    }
    int32_t stopScan(uint64_t) override {
        ++c_->stops;
        return 0;
    }
    int32_t overrideLocalAddress(uint64_t address) override {
        c_->overrides.push_back(address);
        return address ? c_->override_ : 0;
    }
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

    LeAdvertisementRecord advertisement(const BdAddr& address) {
        LeAdvertisementRecord record;
        record.address = address;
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
        const size_t first = c.rootDelays.size() - pending.size();
        std::vector<uint64_t> delays(c.rootDelays.begin() + long(first), c.rootDelays.end());
        c.root.clear();
        c.rootDelays.clear();
        for (size_t i = 0; i < pending.size(); ++i) {
            if (delays[i] == 0) pending[i]();
            else keep.push_back(pending[i]);
        }
        for (auto& work : keep) postDelayed(std::move(work));
    }

    void postDelayed(std::function<void()> work) {
        c.root.push_back(std::move(work));
        c.rootDelays.push_back(kBbfcScanTimeoutMs);
    }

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

TEST_F(BbfcTest, ADeviceSeenAtOnceEndsTheScanAndIsPaged) {
    startScanning();
    EXPECT_FALSE(c.scans[0].allowDuplicates);
    EXPECT_TRUE(c.scans[0].allowedWhenPaused);
    EXPECT_EQ(c.pausedAdds, 1);
    ASSERT_EQ(c.overrides.size(), 1u);
    EXPECT_EQ(c.overrides[0] >> 48, 1u);                       // random address
    EXPECT_EQ((c.overrides[0] >> 40) & 0xC0, 0x40u);           // resolvable
    EXPECT_EQ(c.overrides[0] & 0xFFFFFFFFFFFFull, bbfc->privateAddress());
    ASSERT_EQ(c.rootDelays, std::vector<uint64_t>{kBbfcScanTimeoutMs});

    bbfc->leDeviceFound(0x00070000, advertisement(device.getAddress()));
    drain(c.serviceManager);
    EXPECT_EQ(c.stops, 1);
    EXPECT_EQ(c.overrides.back(), 0u);
    EXPECT_EQ(bbfc->target(), &device); // until the hand over has run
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

TEST_F(BbfcTest, ADeviceNeverSeenIsHandedOverAfterTheSecond) {
    c.feature21 = false;
    startScanning();
    bbfc->leDeviceFound(0x00070000, advertisement(other.getAddress())); // another address
    bbfc->leDeviceFound(0x00080000, advertisement(device.getAddress())); // another session
    EXPECT_TRUE(c.serviceManager.empty());
    drain(c.root);
    drain(c.root);
    ASSERT_EQ(c.handedOver.size(), 1u);
    EXPECT_EQ(c.handedOver[0], std::make_pair(&device, false));
    EXPECT_EQ(c.stops, 1);
    restore();
    EXPECT_EQ(bbfc->startFastConnect(&other), 0);
}

TEST_F(BbfcTest, EveryFailureHandsTheDeviceOverAtOnce) {
    struct {
        const char* name;
        std::function<void(Calls&)> arrange;
        int scanResumes, cmResumes;
        bool addressRestored;
    } cases[] = {
        {"no cloud key", [](Calls& k) { k.irk = 1; }, 0, 0, false},
        {"connection manager refuses", [](Calls& k) { k.pauseCm = 12; }, 0, 0, false},
        {"observer refuses", [](Calls& k) { k.pauseScans = 1; }, 0, 1, false},
        {"address refused", [](Calls& k) { k.override_ = 408; }, 1, 1, false},
        {"scan refused", [](Calls& k) { k.scan = 105; }, 1, 1, true},
    };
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
        bbfc->leScanResumed();
        drain(c.le);
        runRootHandOvers();
        ASSERT_EQ(c.handedOver.size(), 1u);
        EXPECT_EQ(c.handedOver[0].first, &device);
        EXPECT_EQ(c.scanResumes, t.scanResumes);
        EXPECT_EQ(c.cmResumes, t.cmResumes);
        EXPECT_EQ(!c.overrides.empty() && c.overrides.back() == 0, t.addressRestored);
        EXPECT_EQ(bbfc->target(), nullptr);
        EXPECT_TRUE(c.root.empty()); // no scan time-out left behind
    }
}

TEST_F(BbfcTest, RequestsWithoutDeviceOrSessionAndUnaskedNotificationsAreRefused) {
    EXPECT_EQ(bbfc->startFastConnect(nullptr), 1);
    Calls k;
    k.attach = 100;
    BBFC sessionless(std::make_unique<FakeOps>(&k));
    sessionless.init();
    EXPECT_FALSE(sessionless.hasSession());
    EXPECT_EQ(sessionless.startFastConnect(&device), 1);

    bbfc->leConnectionManagerPaused();
    bbfc->leScanPaused();
    bbfc->leScanResumed();
    bbfc->leConnectionManagerResumed();
    EXPECT_TRUE(c.le.empty());
    EXPECT_EQ(c.scanPauses + c.cmResumes + c.scanResumes, 0);
}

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
    EXPECT_EQ(c.cmPauses, 1);
}

TEST_F(BbfcTest, StackStopClearsTheTargetAndTheScan) {
    startScanning();
    bbfc->stackDidStop();
    EXPECT_EQ(bbfc->target(), nullptr);
    drain(c.root);
    EXPECT_TRUE(c.handedOver.empty());
}

TEST(BbfcPrivateAddress, DrawsAgainForDegenerateRandomsAndMarksItResolvable) {
    Calls c;
    c.randoms = {{0x00, 0x00, 0x00}, {0xFF, 0xFF, 0xFF}, {0x3F, 0xFF, 0xFF}, {0x81, 0x02, 0x03}};
    FakeOps ops(&c);
    std::array<uint8_t, 16> irk;
    irk.fill(0xA0);
    std::array<uint8_t, 6> address{};
    ASSERT_EQ(BBFC::makePrivateAddress(ops, irk, &address), 0);
    EXPECT_TRUE(c.randoms.empty());
    EXPECT_EQ(address, (std::array<uint8_t, 6>{0x41, 0x02, 0x03, 0x41 ^ 0xA0, 0x02 ^ 0xA0, 0x03 ^ 0xA0}));
    irk.fill(0);
    EXPECT_EQ(BBFC::makePrivateAddress(ops, irk, &address), 103);
}

TEST_F(BbfcTest, TimeLoggingMeasuresEachPhaseOnInternalBuilds) {
    bbfc->setTimeLogging(true);
    c.ticks = 1000000; // 1 s
    startScanning();
    EXPECT_EQ(c.registered, 1);
    c.ticks += 0; // scan started at once
    c.ticks += 300000;
    bbfc->leDeviceFound(0x00070000, advertisement(device.getAddress()));
    drain(c.serviceManager);
    c.ticks += 200000;
    const BbfcTimes times = bbfc->connectionComplete(0);
    EXPECT_EQ(times.scanPrep, 0u);
    EXPECT_EQ(times.scan, 300u);
    EXPECT_EQ(times.page, 200u);
    EXPECT_EQ(times.connection, 500u);

    const BbfcTimes none = bbfc->connectionComplete(0); // "BBFC wasn't started"
    EXPECT_EQ(none.scan + none.page + none.scanPrep + none.connection, 0u);

    bbfc->setTimeLogging(true); // a registered observer is let go
    EXPECT_EQ(c.unregistered, 1);
}

TEST_F(BbfcTest, NoTimesWithoutTimeLoggingOrOnReleaseBuilds) {
    c.ticks = 5000000;
    startScanning();
    EXPECT_EQ(c.registered, 0);
    const BbfcTimes times = bbfc->connectionComplete(0);
    EXPECT_EQ(times.connection, 0u);
    c.internal = false;
    bbfc->setTimeLogging(true);
    EXPECT_EQ(bbfc->connectionComplete(0).connection, 0u);
}

} // namespace
} // namespace kelp
