// Baseband fast connect (see bbfc.h).
#include "bluetooth/server/devices/bbfc.h"

#include <chrono>
#include <mutex>

#include "bluetooth/server/core/singletons.h"
#include "bluetooth/server/core/stack_lock_guard.h"
#include "bluetooth/server/core/work_queue.h"
#include "bluetooth/server/devices/devices.h"
#include "bluetooth/server/le/le_broadcaster.h"
#include "bluetooth/stack/devmgr/devmgr.h"
#include "bluetooth/stack/runtime/runtime.h"
#include "bluetooth/stack/security/security.h"
#include "bluetooth/stack/support/support.h"
#include "platform/log/log.h"

namespace kelp {
namespace {

const tessel::log::Logger kLog("com.corvex.bluetooth", "Server.FastconnectACL");

constexpr int32_t kBbfcFailed = 1;
constexpr int32_t kBbfcBusy = 303;
constexpr int32_t kZeroKey = 103;
constexpr uint64_t kRandomAddressType = uint64_t(1) << 48;
constexpr uint64_t kAddressBits = (uint64_t(1) << 48) - 1;

} // namespace

BBFC::BBFC(std::unique_ptr<BbfcOperations> operations) : ops_(std::move(operations)) {}
BBFC::~BBFC() = default;

bool BBFC::withTiming() { return timeLogging_ && ops_->isInternalBuild(); }

uint64_t BBFC::privateAddress() const {
    uint64_t value = 0;
    for (uint8_t byte : address_) value = value << 8 | byte;
    return value;
}

uint64_t BBFC::ticksToMs(uint64_t ticks) {
    uint64_t numerator = 0, denominator = 0;
    ops_->timeBase(&numerator, &denominator);
    if (denominator == 0) return 0;
    return ticks * numerator / denominator / 1000000;
}

// ---- Life cycle ---------------------------------------------------------------------------

void BBFC::init() {
    ops_->addListeners(this);
    uint64_t handle = 0;
    if (ops_->attachSession(kBbfcSessionName, &handle) != 0) {
        kLog.error("Failed to create session for \"%{public}s\"", kBbfcSessionName);
        return;
    }
    session_ = handle;
}

void BBFC::deinit() {
    ops_->removeListeners(this);
    if (session_ != 0) ops_->detachSession(session_);
    session_ = 0;
}

void BBFC::registerObserver() {
    if (observerRegistered_) return;
    if (ops_->registerConnectionCompleteObserver() != 0) {
        kLog.error("Failed to register the connection-confirmation callback");
        return;
    }
    observerRegistered_ = true;
}

void BBFC::setTimeLogging(bool on) {
    kLog.notice("BBFC TimeLogging is %s", on ? "enabled" : "disabled");
    timeLogging_ = on;
    if (!observerRegistered_) return;
    if (ops_->unregisterConnectionCompleteObserver() == 0) {
        observerRegistered_ = false;
    } else {
        kLog.error("Failed to unregister the connection-confirmation callback");
    }
}

void BBFC::stackDidStart() {
    kLog.notice("stackDidStart");
    keyCached_ = false;
    observerRegistered_ = false;
    if (withTiming()) {
        fastConnectStart_ = leScanStart_ = leScanEnd_ = 0;
        registerObserver();
    }
}

void BBFC::stackDidStop() {
    observerRegistered_ = false;
    expectingObserverResume_ = false;
    leScanRunning_ = false;
    scanTimeoutTask_ = foundTask_ = 0;
    target_ = nullptr;
}

void BBFC::addConnectingDevice(std::vector<Device*>& devices) {
    if (target_) devices.push_back(target_);
}

// ---- The LE step ----------------------------------------------------------------------------

int32_t BBFC::makePrivateAddress(BbfcOperations& ops, const std::array<uint8_t, 16>& irk,
                                 std::array<uint8_t, 6>* address) {
    uint8_t prand[3];
    for (;;) {
        const int32_t status = ops.randomBytes(prand, sizeof prand);
        if (status != 0) return status;
        // 22 random bits, neither all zero nor all one.
        const uint32_t bits = (uint32_t(prand[0] & 0x3F) << 16) | uint32_t(prand[1]) << 8 | prand[2];
        if (bits != 0 && bits != 0x3FFFFF) break;
    }
    prand[0] = uint8_t((prand[0] & 0x3F) | 0x40);
    bool zero = true;
    for (uint8_t byte : irk) zero = zero && byte == 0;
    if (zero) return kZeroKey;
    uint8_t hash[3];
    const int32_t status = ops.addressHash(irk.data(), prand, hash);
    if (status != 0) return status;
    *address = {prand[0], prand[1], prand[2], hash[0], hash[1], hash[2]};
    return 0;
}

int32_t BBFC::startFastConnect(Device* device) {
    if (!device || session_ == 0) return kBbfcFailed;
    if (target_) {
        kLog.error("Previous connection request wasn't completed");
        return kBbfcBusy;
    }
    if (withTiming()) {
        fastConnectStart_ = ops_->nowTicks();
        registerObserver();
    }
    target_ = device;
    if (leScanRunning_ || waitingForConnectionManagerPause_ || expectingConnectionManagerResume_ ||
        waitingForObserverPause_ || expectingObserverResume_) {
        // The previous attempt is still restoring the LE managers: this
        // device is paged at once instead of waiting for them.
        kLog.notice("LE Scan is running alredy for device \"%{public}s\"", ops_->deviceName(device));
        handOver();
        return 0;
    }
    kLog.notice("Start BBFC");
    int32_t status = kBbfcFailed;
    if (!keyCached_) {
        status = ops_->getCloudIrk(&irk_);
        if (status == 0) status = makePrivateAddress(*ops_, irk_, &address_);
        if (status == 0) keyCached_ = true;
    } else {
        status = makePrivateAddress(*ops_, irk_, &address_);
    }
    if (status != 0) {
        kLog.error("Fail to set Nimbra RPA, skip BBFC");
        handOver();
        return 0;
    }
    waitingForConnectionManagerPause_ = true;
    if (ops_->pauseConnectionManager() != 0) {
        kLog.error("Fail to pause LEConnectionManager");
        waitingForConnectionManagerPause_ = false;
        handOver();
    }
    return 0;
}

void BBFC::leConnectionManagerPaused() {
    if (!waitingForConnectionManagerPause_) return;
    waitingForConnectionManagerPause_ = false;
    kLog.notice("leConnectionManagerPaused");
    ops_->postLe([this] {
        waitingForObserverPause_ = true;
        if (ops_->pauseScans() == 0) return;
        kLog.error("Fail to pause LEObserver, Skip BBFC");
        waitingForObserverPause_ = false;
        ops_->postLe([this] {
            expectingConnectionManagerResume_ = true;
            ops_->resumeConnectionManager();
        });
        handOver();
    });
}

void BBFC::resumeObserver() {
    ops_->postLe([this] {
        expectingObserverResume_ = true;
        ops_->resumeScans();
    });
}

void BBFC::leScanPaused() {
    if (session_ == 0 || !waitingForObserverPause_) return;
    kLog.notice("leScanPaused");
    waitingForObserverPause_ = false;
    kLog.notice("add EventListener In Paused");
    ops_->addPausedScanListener(this);
    if (ops_->overrideLocalAddress(privateAddress() | kRandomAddressType) != 0) {
        kLog.error("Fail to set RPA, skip BBFC");
        resumeObserver();
        handOver();
        return;
    }
    ops_->postLe([this] { startLeScan(); });
}

void BBFC::startLeScan() {
    const std::string name = ops_->sessionName(session_);
    kLog.notice("Start LE scanning for session \"%{public}s\"", name);
    LeScanOptions options;
    options.allowDuplicates = false;
    options.allowedWhenPaused = true;
    const int32_t status = ops_->startScan(session_, options);
    if (status != 0) {
        kLog.error("Fail LE scan for session \"%{public}s\" with error %d, skipp BBFC", name, status);
        ops_->overrideLocalAddress(0);
        resumeObserver();
        handOver();
        return;
    }
    if (withTiming()) leScanStart_ = ops_->nowTicks();
    leScanRunning_ = true;
    const uint64_t task = nextTask_++;
    scanTimeoutTask_ = task;
    ops_->postRoot(kBbfcScanTimeoutMs, [this, task] { leScanEnd(task, true); });
}

void BBFC::advertisementFound(void* session, const LeDeviceUuid&, const RefPtr<LeAdvertisementData>& record,
                              const std::vector<UuidValue>&) {
    if (record) leDeviceFound(sessionHandle(session), *record);
}

void BBFC::leDeviceFound(uint64_t session, const LeAdvertisementData& advertisement) {
    if (session_ == 0 || !target_ || session != session_) return;
    uint64_t classic = 0;
    for (uint8_t byte : target_->getAddress()) classic = classic << 8 | byte;
    if ((advertisement.peerAddress & kAddressBits) != classic) return;
    kLog.notice("Found devie \"%{public}s\" ", ops_->deviceName(target_));
    const uint64_t task = nextTask_++;
    foundTask_ = task;
    ops_->postServiceManager([this, task] { leScanEnd(task, false); });
}

void BBFC::leScanEnd(uint64_t task, bool timeout) {
    if (session_ == 0 || !target_ || !leScanRunning_ || !ops_->isStackRunning()) return;
    if (task != scanTimeoutTask_ && task != foundTask_) return;
    if (timeout) kLog.notice("LE Scan timeout for session\"%{public}s\" ", ops_->sessionName(session_));
    if (withTiming()) leScanEnd_ = ops_->nowTicks();
    stopLeScan(target_);
    handOver();
    ops_->overrideLocalAddress(0);
    kLog.notice("Resume leScan");
    resumeObserver();
}

void BBFC::stopLeScan(Device*) {
    kLog.notice("LE stop scanning for session \"%{public}s\"", ops_->sessionName(session_));
    if (leScanRunning_) {
        ops_->syncLe([this] { ops_->stopScan(session_); });
        leScanRunning_ = false;
    }
    scanTimeoutTask_ = foundTask_ = 0;
}

void BBFC::leScanResumed() {
    if (!expectingObserverResume_) return;
    kLog.notice("leScanResumed");
    expectingObserverResume_ = false;
    ops_->removePausedScanListener(this);
    expectingConnectionManagerResume_ = true;
    ops_->resumeConnectionManager();
}

void BBFC::leConnectionManagerResumed() {
    if (!expectingConnectionManagerResume_) return;
    kLog.notice("leConnectionManagerResumed");
    expectingConnectionManagerResume_ = false;
}

// The target stays set until the posted hand over has run: a new request
// meanwhile is refused.
void BBFC::handOver() {
    Device* device = target_;
    if (!device) return;
    ops_->postRoot(0, [this, device] {
        const bool profileFastConnect =
            ops_->isPaired(device) && ops_->isFeatureSupported(device, kAccessoryFeatureProfileFastConnect);
        ops_->startConnectServices(device, profileFastConnect);
        if (target_ == device) target_ = nullptr;
    });
}

BbfcTimes BBFC::connectionComplete(int32_t status) {
    BbfcTimes times;
    if (!ops_->isInternalBuild()) return times;
    const uint64_t now = ops_->nowTicks();
    if (leScanStart_ != 0) {
        times.scanPrep = ticksToMs(leScanStart_ - fastConnectStart_);
        times.scan = ticksToMs(leScanEnd_ > leScanStart_ ? leScanEnd_ - leScanStart_ : 0);
        times.page = ticksToMs(now > leScanEnd_ ? now - leScanEnd_ : 0);
    } else {
        kLog.notice("BBFC wasn't started");
    }
    times.connection = ticksToMs(fastConnectStart_ != 0 ? now - fastConnectStart_ : 0);
    fastConnectStart_ = leScanStart_ = leScanEnd_ = 0;
    if (status == 0) {
        kLog.notice("BBFC scanprep_time = %llums scan_time = %llums page_time = %llums connection_time = %llums",
                    times.scanPrep, times.scan, times.page, times.connection);
    }
    return times;
}

// ---- The daemon's operations --------------------------------------------------------------

LeObserver* BbfcLeManagers::observer() { return observer_ ? observer_ : LeObserver::instance(); }
LeConnectionManager* BbfcLeManagers::connections() {
    return connections_ ? connections_ : LeConnectionManager::instance();
}

// The connection manager's normal list: nothing BBFC does needs to come
// before the other listeners.
void BbfcLeManagers::addListeners(BBFC* bbfc) {
    observer()->observerListeners().add(bbfc);
    connections()->addListener(bbfc, false);
}

// A deinit half-way through a fast connect leaves no list naming BBFC.
void BbfcLeManagers::removeListeners(BBFC* bbfc) {
    observer()->observerListeners().remove(bbfc);
    observer()->pausedModeListeners().remove(bbfc);
    connections()->removeListener(bbfc);
}

void BbfcLeManagers::addPausedScanListener(BBFC* bbfc) { observer()->pausedModeListeners().add(bbfc); }
void BbfcLeManagers::removePausedScanListener(BBFC* bbfc) { observer()->pausedModeListeners().remove(bbfc); }
int32_t BbfcLeManagers::pauseConnectionManager() { return connections()->pauseConnectionManager(); }
int32_t BbfcLeManagers::resumeConnectionManager() { return connections()->resumeConnectionManager(); }
int32_t BbfcLeManagers::pauseScans() { return observer()->pauseScans(); }
int32_t BbfcLeManagers::resumeScans() { return observer()->resumeScans(); }

int32_t BbfcLeManagers::startScan(uint64_t session, const LeScanOptions& options) {
    return observer()->startScan(BBFC::observerSession(session), std::make_unique<LeScanOptions>(options));
}

int32_t BbfcLeManagers::stopScan(uint64_t session) { return observer()->stopScan(BBFC::observerSession(session)); }

namespace {

std::mutex gCloudIrkMutex;
std::function<int32_t(std::array<uint8_t, 16>*)> gCloudIrkSource;

int32_t cloudIrk(std::array<uint8_t, 16>* irk) {
    std::function<int32_t(std::array<uint8_t, 16>*)> source;
    {
        std::lock_guard<std::mutex> guard(gCloudIrkMutex);
        source = gCloudIrkSource;
    }
    return source ? source(irk) : 1;
}

void onConnectionComplete(ZB_STATUS status, ZB_HCI_CONNECTION*, const uint8_t*, uint8_t, uint8_t) {
    BBFC::instance()->connectionComplete(status);
}

class DaemonOperations : public BbfcOperations {
public:
    void postLe(std::function<void()> work) override { GetShoalkitQueue()->async(std::move(work)); }
    void syncLe(const std::function<void()>& work) override {
        if (GetShoalkitQueue()->isCurrent()) {
            work();
        } else {
            GetShoalkitQueue()->sync(work);
        }
    }
    void postRoot(uint64_t delayMs, std::function<void()> work) override {
        if (delayMs == 0) {
            GetRootQueue()->async(std::move(work));
        } else {
            GetRootQueue()->asyncAfter(delayMs, std::move(work));
        }
    }
    // The service manager's queue (through the device manager's service
    // hooks); the root queue keeps the order the same until it is there.
    void postServiceManager(std::function<void()> work) override {
        if (auto post = DeviceManager::instance()->serviceHooks().postServiceBlock) post(std::move(work));
        else GetRootQueue()->async(std::move(work));
    }

    int32_t attachSession(const std::string& name, uint64_t* handle) override {
        BTSession session = 0;
        const BTResult result = SessionManager::instance()->attachSession(name, &session);
        *handle = session;
        return result;
    }
    void detachSession(uint64_t handle) override { SessionManager::instance()->detachSession(BTSession(handle)); }
    std::string sessionName(uint64_t handle) override {
        SessionPtr session = SessionManager::instance()->getSession(handle);
        return session ? session->getName() : std::string();
    }
    void addListeners(BBFC* bbfc) override {
        SessionManager::instance()->addListener(bbfc);
        le_.addListeners(bbfc);
        AddStackEventListener(bbfc);
    }
    void removeListeners(BBFC* bbfc) override {
        StackManager::instance()->removeStackEventListener(bbfc);
        le_.removeListeners(bbfc);
        SessionManager::instance()->removeListener(bbfc);
    }
    void addPausedScanListener(BBFC* bbfc) override { le_.addPausedScanListener(bbfc); }
    void removePausedScanListener(BBFC* bbfc) override { le_.removePausedScanListener(bbfc); }

    int32_t pauseConnectionManager() override { return le_.pauseConnectionManager(); }
    int32_t resumeConnectionManager() override { return le_.resumeConnectionManager(); }
    int32_t pauseScans() override { return le_.pauseScans(); }
    int32_t resumeScans() override { return le_.resumeScans(); }
    int32_t startScan(uint64_t session, const LeScanOptions& options) override {
        return le_.startScan(session, options);
    }
    int32_t stopScan(uint64_t session) override { return le_.stopScan(session); }
    // The stack's refusal (private mode, a public address) reaches fast
    // connect, which then does not advertise on an address it lacks.
    int32_t overrideLocalAddress(uint64_t address) override {
        return LeBroadcaster::instance()->overrideLocalAddress(address);
    }

    int32_t getCloudIrk(std::array<uint8_t, 16>* irk) override { return cloudIrk(irk); }
    int32_t randomBytes(uint8_t* bytes, size_t length) override { return ZB_RandomBytes(bytes, length); }
    int32_t addressHash(const uint8_t irk[16], const uint8_t prand[3], uint8_t hash[3]) override {
        StackLockGuard lock;
        return ZB_SMP_AddressHash(irk, prand, hash);
    }
    bool isStackRunning() override { return StackManager::instance()->isReady(); }
    bool isInternalBuild() override { return ZB_IsInternalBuild(); }
    int32_t registerConnectionCompleteObserver() override {
        StackLockGuard lock;
        return ZB_DEVMGR_RegisterConnectionCompleteObserver(onConnectionComplete);
    }
    int32_t unregisterConnectionCompleteObserver() override {
        StackLockGuard lock;
        return ZB_DEVMGR_UnregisterConnectionCompleteObserver(onConnectionComplete);
    }
    uint64_t nowTicks() override {
        return uint64_t(std::chrono::duration_cast<std::chrono::nanoseconds>(
                            std::chrono::steady_clock::now().time_since_epoch())
                            .count());
    }
    void timeBase(uint64_t* numerator, uint64_t* denominator) override { *numerator = *denominator = 1; }

    bool isPaired(Device* device) override { return device && device->isPaired(); }
    bool isFeatureSupported(Device* device, int feature) override { return device->isFeatureSupported(feature); }
    std::string deviceName(Device* device) override { return device->getName(); }
    void startConnectServices(Device* device, bool profileFastConnect) override {
        if (auto start = DeviceManager::instance()->serviceHooks().startConnectServices) start(device, profileFastConnect);
        else kLog.notice("No service manager to connect the services (profile fast connect %d)", profileFastConnect);
    }

private:
    BbfcLeManagers le_;
};

} // namespace

void SetBbfcCloudIrkSource(std::function<int32_t(std::array<uint8_t, 16>*)> source) {
    std::lock_guard<std::mutex> guard(gCloudIrkMutex);
    gCloudIrkSource = std::move(source);
}

std::unique_ptr<BbfcOperations> MakeDaemonBbfcOperations() { return std::make_unique<DaemonOperations>(); }

BBFC* BBFC::instance() {
    static std::once_flag once;
    static BBFC* bbfc = nullptr;
    return singletonInstance(once, bbfc, [] { return new BBFC(MakeDaemonBbfcOperations()); });
}

} // namespace kelp
