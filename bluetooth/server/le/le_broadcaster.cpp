#include "bluetooth/server/le/le_broadcaster.h"

#include <atomic>
#include <cstring>
#include <mutex>

#include "bluetooth/server/core/daemon_server.h"
#include "bluetooth/server/core/stack_lock_guard.h"
#include "bluetooth/server/core/work_queue.h"
#include "bluetooth/stack/le/le_stack.h"
#include "bluetooth/stack/support/support.h"
#include "platform/log/log.h"

namespace kelp {
namespace {
const tessel::log::Logger kLog("com.corvex.bluetooth", "Server.LE.Broadcaster");

// The own-address choice of advertising: the platform never asks for the
// public address, so advertising runs on a resolvable private address.
constexpr uint8_t kOwnAddressResolvable = 3;

std::mutex& sourceMutex() {
    static std::mutex* m = new std::mutex();
    return *m;
}
std::function<bool()>& multipleAdvertisingSource() {
    static auto* source = new std::function<bool()>();
    return *source;
}

// The address set-up's completion names no context: the broadcaster that
// asked last hears it.
std::atomic<LeBroadcaster*> g_initTarget{nullptr};

// The stack's completions run on the stack thread: they only post.
void initAdvertisingCallback(ZB_STATUS status, const uint8_t* /*handles*/, uint8_t count) {
    LeBroadcaster* broadcaster = g_initTarget.load();
    if (broadcaster == nullptr) return;
    GetShoalkitQueue()->async([broadcaster, status, count] { broadcaster->initAdvertisingCompleted(status, count); });
}

void advertisingCallback(ZB_STATUS status, void* context, uint8_t /*instance*/) {
    auto* broadcaster = static_cast<LeBroadcaster*>(context);
    if (broadcaster == nullptr) return;
    GetShoalkitQueue()->async([broadcaster, status] { broadcaster->advertisingCompleted(status); });
}

std::string uuidListText(const std::vector<UuidValue>& list) {
    std::string text;
    for (const UuidValue& uuid : list) text += uuid.toString() + " ";
    return text;
}

// The log line of a start request: only what the request carries.
std::string requestText(const std::string& session, const LeAdvertisementData& r) {
    std::string text = "Received 'start advertising' request from session \"" + session + "\", with ";
    if (!r.serviceUuids.empty()) text += "advertised UUID(s) [ " + uuidListText(r.serviceUuids) + "], ";
    if (!r.solicitedServiceUuids.empty())
        text += "solicited UUID(s) [ " + uuidListText(r.solicitedServiceUuids) + "], ";
    auto bytes = [&text](const char* label, const RefPtr<ByteBuffer>& buffer) {
        if (ByteBuffer::length(buffer) == 0) return;
        text += label;
        text += ByteBuffer::toHexString(buffer) + " ], ";
    };
    bytes("manufacturer data [ ", r.manufacturerData);
    bytes("le bt addr [ ", r.leBluetoothAddress);
    bytes("manufacturer data (type 2) [ ", r.manufacturerDataInternal);
    text += "interval " + std::to_string(r.advertisingInterval) + ", ";
    text += r.localName.empty() ? std::string("no name") : "name \"" + r.localName + "\"";
    return text;
}

std::string instanceText(const LeAdvertisingInstance& instance, size_t index, const LeAdvertisingPacking& p) {
    std::string text;
    if (instance.interval >= kLeAdvertisingIntervalUnused) text += "Not ";
    text += "Starting ";
    if (index == 1) text += "Non ";
    text += "Connectable advertisement with ";
    text += p.name.empty() ? std::string("no name, ") : "name \"" + p.name + "\", ";
    text += p.advertised.empty() ? std::string("no advertised UUIDs, ")
                                 : "advertised UUID(s) [ " + uuidListText(p.advertised) + "], ";
    text += p.hashed.empty() ? std::string("no hashed UUIDs, ") : "hashed UUID(s) [ " + uuidListText(p.hashed) + "], ";
    text += p.solicited.empty() ? std::string("and no solicited UUIDs, ")
                                : "and solicited UUID(s) [ " + uuidListText(p.solicited) + "], ";
    char interval[48];
    std::snprintf(interval, sizeof interval, "with an interval of %gms", instance.interval * 0.625);
    return text + interval;
}

bool sameInstance(const LeAdvertisingInstance& a, const LeAdvertisingInstance& b) {
    return std::memcmp(&a, &b, sizeof a) == 0;
}
} // namespace

// ---- Environment -----------------------------------------------------------------------

bool LeBroadcaster::Environment::leEnabled() {
    StackLockGuard lock;
    return LE_IsEnabled();
}

ZB_STATUS LeBroadcaster::Environment::initAdvertising(uint8_t ownAddressType, bool multipleInstances,
                                                      LeBroadcaster* broadcaster) {
    g_initTarget.store(broadcaster);
    StackLockGuard lock;
    return LE_GAP_GenerateAddress(ownAddressType, 1, multipleInstances ? 1 : 0, &initAdvertisingCallback);
}

ZB_STATUS LeBroadcaster::Environment::startAdvertising(const LeAdvertisingInstance* instances, uint8_t count,
                                                       LeBroadcaster* broadcaster) {
    StackLockGuard lock;
    return LE_InitMultipleAdvertising(instances, count, nullptr, &advertisingCallback, broadcaster);
}

ZB_STATUS LeBroadcaster::Environment::stopAdvertising() {
    StackLockGuard lock;
    return LE_GAP_StopAdvertising();
}

uint8_t LeBroadcaster::Environment::numAdvertisingInstances() { return LE_GetNumAdvertisingInstances(); }

void LeBroadcaster::Environment::resetAdvertising() {
    StackLockGuard lock;
    (void)LE_GAP_StopAndFreeAdvertising();
}

ZB_STATUS LeBroadcaster::Environment::overrideLocalAddress(uint64_t typedAddress) {
    StackLockGuard lock;
    return LE_GAP_OverrideLocalAddress(typedAddress);
}

void LeBroadcaster::Environment::post(std::function<void()> work) { GetShoalkitQueue()->async(std::move(work)); }

// Hands-free and LE audio and isochronous pipes need the air time.
bool LeBroadcaster::Environment::allowsHighDutyAdvertising() { return DaemonServer::instance()->isVoiceIdle(); }

bool LeBroadcaster::Environment::supportsMultipleAdvertising() {
    std::function<bool()> source;
    {
        std::lock_guard<std::mutex> guard(sourceMutex());
        source = multipleAdvertisingSource();
    }
    return source ? source() : false;
}

void LeBroadcaster::Environment::softAssert() { ZB_SoftAssert(); }

void LeBroadcaster::setMultipleAdvertisingSource(std::function<bool()> source) {
    std::lock_guard<std::mutex> guard(sourceMutex());
    multipleAdvertisingSource() = std::move(source);
}

// ---- Object ------------------------------------------------------------------------------

LeBroadcaster* LeBroadcaster::instance() {
    static LeBroadcaster* broadcaster = new LeBroadcaster();
    return broadcaster;
}

LeBroadcaster::LeBroadcaster(Environment* environment) : env_(environment) {
    if (env_ == nullptr) {
        ownEnv_ = std::make_unique<Environment>();
        env_ = ownEnv_.get();
    }
}

LeBroadcaster::~LeBroadcaster() {
    LeBroadcaster* self = this;
    g_initTarget.compare_exchange_strong(self, nullptr);
}

void LeBroadcaster::initialize() {
    StackManager::instance()->stackEventListeners().add(this);
    if (!env_->supportsMultipleAdvertising()) {
        kLog.notice("Using a single advertising instance");
        MutexGuard guard(lock_);
        technique_ = SingleInstance;
    }
}

void LeBroadcaster::shutdown() { StackManager::instance()->stackEventListeners().remove(this); }

void LeBroadcaster::setApplicationSource(LeScanApplicationSource* source) {
    MutexGuard guard(lock_);
    apps_ = source;
}

std::string LeBroadcaster::sessionName(void* session) {
    return apps_ != nullptr ? apps_->sessionName(session) : std::string();
}

const char* LeBroadcaster::stateName(int32_t state) {
    static const char* const names[] = {"Idle", "Starting", "Advertising", "Stopping"};
    return state >= 0 && state <= 3 ? names[state] : "UNKNOWN";
}

void LeBroadcaster::setAdvertisingState(int32_t state) {
    MutexGuard guard(lock_);
    kLog.notice("Advertising state change:  %s(%d) --> %s(%d) stack:%s", stateName(state_), int(state_),
                stateName(state), int(state), stackOn_ ? "ON" : "OFF");
    state_ = state;
}

void LeBroadcaster::postUpdate() {
    env_->post([this] { updateAdvertisement(); });
}

int32_t LeBroadcaster::startAdvertising(void* session, const RefPtr<LeAdvertisementData>& request) {
    if (!request) return kLeBroadcasterNotAdvertising;
    MutexGuard guard(lock_);
    const std::string name = sessionName(session);
    if (requests_.count(session) != 0) {
        kLog.error("Already advertising data for session \"%{public}s\"", name);
        return kLeBroadcasterAlreadyAdvertising;
    }
    kLog.notice("%{public}s", requestText(name, *request));
    requests_[session] = request;
    if (stackOn_) {
        kLog.notice("Calling updateAdvertisement");
        postUpdate();
    } else {
        kLog.notice("Stack is not ready, waiting for the stack to start");
    }
    return 0;
}

int32_t LeBroadcaster::stopAdvertising(void* session) {
    MutexGuard guard(lock_);
    const std::string name = sessionName(session);
    auto it = requests_.find(session);
    if (it == requests_.end()) {
        kLog.error("Already not advertising data for session \"%{public}s\"", name);
        return kLeBroadcasterNotAdvertising;
    }
    kLog.notice("Received 'stop advertising' request from session \"%{public}s\"", name);
    requests_.erase(it);
    if (stackOn_) postUpdate();
    return 0;
}

bool LeBroadcaster::isAdvertising() {
    MutexGuard guard(lock_);
    return state_ != Idle;
}

RefPtr<LeAdvertisementData> LeBroadcaster::getAdvertisingData(void* session) {
    MutexGuard guard(lock_);
    auto it = requests_.find(session);
    return it == requests_.end() ? RefPtr<LeAdvertisementData>() : it->second;
}

void LeBroadcaster::addListener(LeAdvertisingListener* listener) {
    if (listener == nullptr) return;
    MutexGuard guard(lock_);
    listeners_.insert(listener);
}

void LeBroadcaster::removeListener(LeAdvertisingListener* listener) {
    MutexGuard guard(lock_);
    listeners_.erase(listener);
}

int32_t LeBroadcaster::overrideLocalAddress(uint64_t typedAddress) {
    const ZB_STATUS status = env_->overrideLocalAddress(typedAddress);
    if (status != ZB_OK) kLog.error("LE_GAP_OverrideLocalAddress returned %d", int(status));
    return int32_t(status);
}

bool LeBroadcaster::supportsMultipleAdvertising() { return env_->supportsMultipleAdvertising(); }

void LeBroadcaster::updateAdvertisement() {
    MutexGuard guard(lock_);
    if (!stackOn_) {
        kLog.notice("Stack is not started, updateAdvertisement returning");
        return;
    }
    // A copy to pack without the lock; the records are shared, not copied.
    std::vector<LeAdvertisingRequest> requests;
    requests.reserve(requests_.size());
    for (const auto& [session, data] : requests_) {
        LeAdvertisingRequest r;
        r.sessionName = sessionName(session);
        r.applicationState = apps_ != nullptr ? apps_->applicationState(session) : kAppStateUnknown;
        r.supportsBackgrounding = apps_ != nullptr && apps_->supportsBackgrounding(session);
        r.data = data;
        requests.push_back(std::move(r));
    }
    if (technique_ == Undetermined) {
        kLog.error("Advertising tech still unkown. We'll revisit once we know how to advertise");
        return;
    }
    guard.unlock();

    // The record holds two instances; the stack's start takes one or two.
    uint8_t count = env_->numAdvertisingInstances();
    if (count == 0) count = 1;
    if (count > 2) count = 2;
    const bool highDuty = env_->allowsHighDutyAdvertising();
    const LeAdvertisingPacking packing = LeBuildAdvertisingInstances(requests, count, highDuty);

    bool wanted = false;
    for (const LeAdvertisingRequest& r : requests)
        wanted = wanted || (r.applicationState & (kAppStateForegroundRunning | kAppStateDaemon)) != 0 ||
                 r.supportsBackgrounding;

    guard.lock();
    bool changed = false;
    for (size_t i = 0; i < count; ++i) {
        const LeAdvertisingInstance& now = packing.instances[i];
        const LeAdvertisingInstance& old = current_[i];
        if (!changed && sameInstance(now, old)) continue;
        changed = true;
        kLog.debug("Advertising instance %d changed (type=%d interval=%d)", int(i), int(now.type), int(now.interval));
        kLog.debug("Old Advertising Data : %{public}s(%d)", LeAdvertisingHexText(old.data, old.dataLength),
                   int(old.dataLength));
        kLog.debug("New Advertising Data  : %{public}s(%d)", LeAdvertisingHexText(now.data, now.dataLength),
                   int(now.dataLength));
        kLog.debug("Old Scan Response : %{public}s(%d)", LeAdvertisingHexText(old.scanResponse, old.scanResponseLength),
                   int(old.scanResponseLength));
        kLog.debug("New Scan Response : %{public}s(%d)", LeAdvertisingHexText(now.scanResponse, now.scanResponseLength),
                   int(now.scanResponseLength));
    }

    if (state_ == Idle && (wanted || changed)) {
        for (size_t i = 0; i < count; ++i) kLog.debug("%{public}s", instanceText(packing.instances[i], i, packing));
        const ZB_STATUS status = env_->startAdvertising(packing.instances.data(), count, this);
        if (status != ZB_OK) {
            kLog.error("Failed to start advertising with result %{bluetooth:ZB_STATUS}u", unsigned(status));
            return;
        }
        setAdvertisingState(Starting);
        for (size_t i = 0; i < count; ++i) current_[i] = packing.instances[i];
    } else if (state_ == Advertising && (!wanted || changed)) {
        if (changed && wanted) {
            kLog.debug("Restarting advertisement as data has changed!");
        } else {
            kLog.debug("Stopping advertisement as there are no more advertising sessions");
            for (size_t i = 0; i < count; ++i) current_[i] = {};
        }
        const ZB_STATUS status = env_->stopAdvertising();
        if (status != ZB_OK) {
            kLog.error("Failed to stop advertising with result %{bluetooth:ZB_STATUS}u", unsigned(status));
            return;
        }
        setAdvertisingState(Stopping);
    }
    // In Starting and Stopping the completion posts the next update.
}

void LeBroadcaster::advertisingCompleted(ZB_STATUS status) {
    MutexGuard guard(lock_);
    if (!stackOn_) {
        kLog.notice("Stack is off");
        setAdvertisingState(Idle);
        return;
    }
    if (status != ZB_OK) {
        kLog.error("Advertising failed to %{public}s with result %{bluetooth:ZB_STATUS}u",
                   state_ == Starting ? "start" : "stop", unsigned(status));
        setAdvertisingState(Idle);
        return;
    }
    kLog.notice("%{public}s advertising successfully", state_ == Starting ? "Started" : "Stopped");
    setAdvertisingState(state_ == Starting ? Advertising : Idle);
    const bool advertising = state_ != Idle;
    std::vector<LeAdvertisingListener*> listeners(listeners_.begin(), listeners_.end());
    guard.unlock();
    for (LeAdvertisingListener* listener : listeners) listener->advertisingStateChanged(advertising);
    // Requests that changed meanwhile are applied now; a restart stopped
    // first and starts here.
    postUpdate();
}

void LeBroadcaster::applicationStateChanged(void* session, int32_t /*state*/) {
    MutexGuard guard(lock_);
    if (stackOn_ && requests_.count(session) != 0) postUpdate();
}

void LeBroadcaster::stackDidStart() {
    bool single = false;
    {
        MutexGuard guard(lock_);
        setAdvertisingState(Idle);
        single = technique_ == SingleInstance;
    }
    if (!env_->leEnabled()) return;
    const ZB_STATUS status = env_->initAdvertising(kOwnAddressResolvable, !single, this);
    if (status != ZB_OK) {
        kLog.error("LE_GAP_InitAdvertising failed with status %d", int(status));
        env_->softAssert();
    }
}

void LeBroadcaster::initAdvertisingCompleted(ZB_STATUS status, uint8_t instanceCount) {
    if (status != ZB_OK) return;
    {
        MutexGuard guard(lock_);
        instanceCount_ = instanceCount;
        technique_ = instanceCount != 0 ? MultipleInstances : SingleInstance;
        stackOn_ = true;
        postUpdate();
    }
    const uint8_t n = env_->numAdvertisingInstances();
    kLog.notice("Stack supports %d advertising instances", int(n != 0 ? n : 1));
}

void LeBroadcaster::stackWillStop() {
    if (env_->leEnabled()) env_->resetAdvertising();
    std::vector<LeAdvertisingListener*> listeners;
    {
        MutexGuard guard(lock_);
        setAdvertisingState(Idle);
        current_ = {};
        listeners.assign(listeners_.begin(), listeners_.end());
        stackOn_ = false;
    }
    for (LeAdvertisingListener* listener : listeners) listener->advertisingStateChanged(false);
}

void LeBroadcaster::stackDidStop() { setAdvertisingState(Idle); }

std::array<LeAdvertisingInstance, 2> LeBroadcaster::currentInstances() {
    MutexGuard guard(lock_);
    return current_;
}

void LeBroadcaster::statedump() {
    MutexGuard guard(lock_);
    kLog.notice("statedump: -------------------- LE Broadcaster ---------------------");
    kLog.notice("statedump: Advertisement state: %{public}s(%d)", stateName(state_), int(state_));
    kLog.notice("statedump: Advertisement tech: %d", int(technique_));
    kLog.notice("statedump: Advertisement # of instances: %d", int(instanceCount_));
    kLog.notice("statedump: Stack:%s", stackOn_ ? "ON" : "OFF");
    for (size_t i = 0; i < instanceCount_ && i < current_.size(); ++i) {
        const LeAdvertisingInstance& instance = current_[i];
        kLog.notice("statedump: %d. type:%d interval:%d ", int(i), int(instance.type), int(instance.interval));
        kLog.notice("statedump:     data:%s", LeAdvertisingHexText(instance.data, instance.dataLength));
        kLog.notice("statedump:     scanRspData:%s",
                    LeAdvertisingHexText(instance.scanResponse, instance.scanResponseLength));
    }
    kLog.notice("statedump: Advertising sessions:");
    for (const auto& [session, r] : requests_) {
        kLog.notice("statedump:    \"%{public}s\" %{public}sConnectable", sessionName(session),
                    r->connectable ? "" : "NON-");
        if (!r->localName.empty()) kLog.notice("statedump:       Name: %s", r->localName);
        const char* labels[3] = {"      16-bit UUID(s): ", "      32-bit UUID(s): ", "      128-bit UUID(s): "};
        const size_t sizes[3] = {2, 4, 16};
        for (size_t i = 0; i < 3; ++i) {
            const std::vector<UuidValue> list = r->serviceUuidsOfLength(sizes[i]);
            if (!list.empty()) kLog.notice("statedump: %{public}s", labels[i] + uuidListText(list));
        }
    }
}

} // namespace kelp
