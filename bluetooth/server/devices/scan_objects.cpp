/*
 * Runs four kinds of scan as state machines: a full inquiry with name and service queries, a short
 * device-to-device inquiry, a single name request, and service queries to paired devices. Each
 * step starts one asynchronous operation and returns; its completion calls step again until
 * nothing is left and finish tells the listener. Stack callbacks carry a registry number instead
 * of a pointer and hop to the object's own queue, so a late answer to a deleted scan is dropped.
 * stop only marks the scan finished and cancels the running operation, whose completion then ends
 * the scan.
 */
#include "bluetooth/server/devices/scan_objects.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <condition_variable>
#include <map>
#include <mutex>
#include <thread>
#include <utility>

#include "bluetooth/server/core/stack_lock_guard.h"
#include "bluetooth/server/pairing/pairing.h"
#include "platform/log/log.h"

namespace kelp {

namespace {

const tessel::log::Logger kLog("com.corvex.bluetooth", "Server.Discovery");

// What a name request that was never sent ends with.
constexpr int32_t kStatusFail = 114;
// In units of 1.28 s, so 4 periods last 5.12 s.
constexpr uint8_t kInquiryPeriods = 4;
// Pause between the last operation of a full scan and its completion report.
constexpr uint32_t kEndWaitMs = 250;
constexpr uint32_t kNameRequestWaitSeconds = 4;
constexpr uint32_t kLastSeenAfterQuerySeconds = 120;
constexpr size_t kMaxNameLength = 248;

// Live scan objects by registry number: the stack's callbacks and the
// queued blocks find their object through it, or nothing once it went.
// An object being deleted from another thread waits for its block in
// flight (retire); one deleted by its own block does not wait for itself.
struct Registered {
    // The three fields are read and written under g_registryLock; runner means something only
    // while running is true.
    ScanObjBase* object = nullptr;
    bool running = false;
    std::thread::id runner;
};
// Held for lookups and bookkeeping but not while a block runs, since the block may delete its
// object and so take this lock again in retire.
std::mutex g_registryLock;
std::condition_variable g_registryIdle;
std::map<uint32_t, Registered> g_registry;
uint32_t g_nextId = 1;

// Numbers start at 1 and skip 0 when the counter wraps, so 0 is not given to an object.
uint32_t registerObject(ScanObjBase* object) {
    std::lock_guard<std::mutex> lock(g_registryLock);
    uint32_t id = g_nextId++;
    if (g_nextId == 0) g_nextId = 1;
    g_registry[id].object = object;
    return id;
}

// The number itself travels in the stack's context pointer and is never dereferenced; 7 becomes
// the pointer value 7 and idOf turns it back into 7.
void* contextOf(uint32_t id) { return reinterpret_cast<void*>(uintptr_t(id)); }
uint32_t idOf(void* context) { return uint32_t(reinterpret_cast<uintptr_t>(context)); }

ZB_Time now() {
    ZB_Time time{};
    ZB_Time_Now(&time);
    return time;
}

// An inquiry result copied off the stack thread.
struct InquiryCopy {
    InquiryResult result;
    std::array<uint8_t, kEirDataLength> eir{};
    bool hasEir = false;

    // Copies the fields and the EIR bytes while the stack's result is still at hand, because the
    // block that uses them runs later.
    explicit InquiryCopy(const ZB_INQUIRY_RESULT* r) {
        std::memcpy(result.address.data(), r->address, 6);
        result.classOfDevice = r->classOfDevice;
        result.rssi = r->rssi;
        if (r->eir) {
            std::memcpy(eir.data(), r->eir, kEirDataLength);
            hasEir = true;
        }
    }
    // The EIR pointer is set on each call to this object's own array, not stored in result, where
    // it would go stale if the struct were copied. The returned value is therefore usable only
    // while this InquiryCopy lives.
    InquiryResult get() const {
        InquiryResult out = result;
        out.eir = hasEir ? eir.data() : nullptr;
        return out;
    }
};

std::string nameText(const uint8_t* name) {
    if (name == nullptr) return {};
    const char* text = reinterpret_cast<const char*>(name);
    // A name that fills all 248 bytes has no terminator, so the search for one is bounded.
    return std::string(text, strnlen(text, kMaxNameLength));
}

BdAddr addressOf(const uint8_t* address) {
    BdAddr out{};
    if (address) std::memcpy(out.data(), address, 6);
    return out;
}

// Only logs: the scan that wrote the timeout does not wait for this answer.
void pageTimeoutWritten(ZB_STATUS status) {
    if (status != ZB_OK) kLog.error("Failed to set page timeout.");
}

} // namespace

// ---- Environment ----------------------------------------------------------------------------

ZB_STATUS ScanEnvironment::inquiry(uint8_t length, ZB_DEVMGR_INQUIRY_RESULT_CB onResult,
                                   ZB_DEVMGR_INQUIRY_DONE_CB onDone, void* context) {
    // Each wrapper holds the stack lock just for the call that starts or cancels an operation; the
    // outcome arrives later through the callback.
    StackLockGuard lock;
    return ZB_DEVMGR_Inquiry(ZB_DEVMGR_GIAC, length, 64, onResult, onDone, context);
}
ZB_STATUS ScanEnvironment::cancelInquiry(ZB_DEVMGR_INQUIRY_DONE_CB onCancelled, void* context) {
    StackLockGuard lock;
    return ZB_DEVMGR_CancelInquiry(onCancelled, context);
}
ZB_STATUS ScanEnvironment::remoteNameRequest(ZB_DEVMGR_NAME_CB callback, const BdAddr& address, uint32_t userValue) {
    StackLockGuard lock;
    return DEVMGR_RemoteNameRequestWithTimeout(callback, address.data(), kNameRequestWaitSeconds, userValue);
}
ZB_STATUS ScanEnvironment::cancelRemoteNameRequest(const BdAddr& address) {
    StackLockGuard lock;
    return ZB_DEVMGR_CancelRemoteNameRequest(address.data());
}
ZB_STATUS ScanEnvironment::writePageTimeout(ZB_HCI_StatusCallback callback, uint16_t slots) {
    StackLockGuard lock;
    return ZB_HCI_WritePageTimeout(callback, slots);
}
void ScanEnvironment::startQuery(Device* device, SdpQueryListener* listener, bool allowFurtherQueries) {
    SdpManager::instance()->startQuery(device, listener, allowFurtherQueries);
}
void ScanEnvironment::cancelQueries(bool keepAllowed) { SdpManager::instance()->cancelQueries(keepAllowed); }
Device* ScanEnvironment::deviceFromInquiryResult(const InquiryResult& result, const ZB_Time& time, bool* eirChanged,
                                                 bool* nameComplete) {
    return DeviceManager::instance()->deviceFromInquiryResult(result, time, eirChanged, nameComplete);
}
Device* ScanEnvironment::getDevice(const BdAddr& address) { return DeviceManager::instance()->getDevice(address, true); }
int32_t ScanEnvironment::pairedDevices(std::vector<Device*>* out) {
    PairingManager::instance()->getPairedDevices(*out);
    return 0;
}
uint32_t ScanEnvironment::localSeconds() {
    int64_t seconds = 0;
    int32_t micros = 0;
    ZB_Time_GetLocalSeconds(&seconds, &micros);
    return uint32_t(seconds);
}
// Widened before multiplying: 5,000,000 ms is 5,000,000,000 microseconds, which does not fit in 32
// bits.
void ScanEnvironment::sleepMs(uint32_t milliseconds) { ZB_SleepMicroseconds64(uint64_t(milliseconds) * 1000); }

ScanEnvironment* ScanEnvironment::standard() {
    // Allocated once and not deleted, so scans can still use it while other static objects are
    // being destroyed.
    static ScanEnvironment* const environment = new ScanEnvironment();
    return environment;
}

// ---- Base -------------------------------------------------------------------------------------

ScanObjBase::ScanObjBase(ScanObjListener* listener, int32_t type, ScanEnvironment* environment)
    : listener_(listener), env_(environment), type_(type), id_(registerObject(this)) {}

// Retiring again after a derived destructor has done it is harmless: the entry is gone, so there
// is nothing to wait for or erase.
ScanObjBase::~ScanObjBase() { retire(); }

// Takes the object out of the registry once no other thread is running a block for it. From then
// on postTo and blocks already queued find no entry and do nothing.
void ScanObjBase::retire() {
    std::unique_lock<std::mutex> lock(g_registryLock);
    // The entry is looked up anew on each wake. Without the thread check, a block that ends its
    // scan and so deletes the object would wait here for itself.
    g_registryIdle.wait(lock, [this] {
        auto found = g_registry.find(id_);
        return found == g_registry.end() || !found->second.running ||
               found->second.runner == std::this_thread::get_id();
    });
    g_registry.erase(id_);
}

const char* ScanObjBase::DisplayName(int32_t type) {
    switch (type) {
    case kScanTypeInquiry: return "Bluetooth";
    case kScanTypeDeviceToDevice: return "DeviceToDevice";
    case kScanTypeNameRequest: return "Name Request";
    case kScanTypeInRange: return "In range";
    default: return "Unknown";
    }
}

// Begins the scan on the caller's thread. A second start while it runs asserts and is ignored;
// finish clears the flag.
void ScanObjBase::start() {
    {
        MutexGuard guard(runLock_);
        if (running_) {
            ZB_SoftAssert();
            return;
        }
        running_ = true;
    }
    // The listener hears of the scan before step can report a device or complete. Step may finish
    // at once and the listener may then delete this object, so no member is used after it.
    listener_->scanStarted(this);
    step();
}

// Blocks the calling thread for the wait. Callers release the state lock first, so stop can still
// get in meanwhile.
void ScanObjBase::finishAfter(uint32_t ms) {
    kLog.notice("Sleeping %u ms before ending scan", ms);
    env_->sleepMs(ms);
    finish(0);
}

// Must be the caller's last use of the object, with its state lock released: scanCompleted may
// delete the scan, and a lock guard still held would then unlock a destroyed mutex.
void ScanObjBase::finish(int32_t status) {
    {
        MutexGuard guard(runLock_);
        running_ = false;
    }
    // running_ is cleared and its lock released first, because the object may be gone when this
    // returns.
    listener_->scanCompleted(status);
}

// Runs the block on the object's queue if the object still exists at that moment. The lookup
// happens twice: here to reach the queue, and again in the queued block because the object may be
// deleted in between. There is one running flag per object, so the queue has to run its blocks one
// at a time.
void ScanObjBase::postTo(uint32_t id, std::function<void(ScanObjBase*)> block) {
    std::lock_guard<std::mutex> lock(g_registryLock);
    auto it = g_registry.find(id);
    // An object without a queue, such as an InRangeScanObj, gets no posted blocks.
    if (it == g_registry.end() || !it->second.object->queue_) return;
    it->second.object->queue_->async([id, block = std::move(block)] {
        ScanObjBase* object = nullptr;
        {
            std::lock_guard<std::mutex> again(g_registryLock);
            auto found = g_registry.find(id);
            if (found == g_registry.end()) return;
            object = found->second.object;
            // Marked under the same lock as the lookup; otherwise retire could slip in between and
            // let the object be deleted before the block uses it.
            found->second.running = true;
            found->second.runner = std::this_thread::get_id();
        }
        // The object stays while the block runs: deleting it elsewhere
        // waits in retire; the block may delete it itself (finish).
        block(object);
        {
            std::lock_guard<std::mutex> again(g_registryLock);
            // Looked up by number again, since the block may have deleted the object and its
            // entry.
            auto found = g_registry.find(id);
            if (found != g_registry.end()) found->second.running = false;
        }
        // Wakes a retire in another thread that waits for this block to end.
        g_registryIdle.notify_all();
    });
}

// The block may capture this, because postTo runs it only while the object is registered and holds
// off deletion by other threads until it returns.
void ScanObjBase::postToQueue(std::function<void()> block) {
    postTo(id_, [block = std::move(block)](ScanObjBase*) { block(); });
}

// The copy is shared because std::function needs a copyable lambda; the EIR buffer then lives
// until the block is done.
void ScanObjBase::inquiryResultCallback(const ZB_INQUIRY_RESULT* result, void* context) {
    if (result == nullptr) return;
    auto copy = std::make_shared<InquiryCopy>(result);
    postTo(idOf(context), [copy](ScanObjBase* object) { object->inquiryResult(copy->get()); });
}

void ScanObjBase::inquiryDoneCallback(ZB_STATUS status, void* context) {
    postTo(idOf(context), [status](ScanObjBase* object) { object->inquiryDone(int32_t(status)); });
}

// Call with the state lock held. Starts the query at the head of the list, or marks the scan
// finished and returns false when none waits. The device stays in the list until its completion
// removes it, so a completion that skipped the removal would make the next step query the same
// device again.
bool ScanObjBase::startNextQueryLocked(SdpQueryListener* listener) {
    if (queries_.empty()) {
        mode_ = kScanModeFinished;
        return false;
    }
    mode_ = kScanModeSdp;
    env_->startQuery(queries_.first(), listener, true);
    return true;
}

// An error ends the scan at once and drops the names and queries gathered so far. Status 0 moves
// on through step, which after a stop finds the finished mode and only winds up.
void ScanObjBase::inquiryDone(int32_t status) {
    if (status != 0) {
        finish(status);
        return;
    }
    step();
}

void ScanObjBase::logStep() { kLog.notice("Stepping scan with mode %u", mode_); }
void ScanObjBase::logStop() { kLog.notice("Stopping scan with mode %u", mode_); }

// ---- Query lists --------------------------------------------------------------------------------

bool ScanQueryList::contains(const Device* device) const { return DeviceList::contains(devices_, device); }
// Ignores null and devices already listed, so a device that answers an inquiry several times is
// asked once.
void ScanQueryList::append(Device* device) {
    if (device && !contains(device)) devices_.push_back(device);
}
void ScanQueryList::remove(const Device* device) { std::erase(devices_, device); }

// ---- ScanObj ------------------------------------------------------------------------------------

namespace {

// Declared ahead of its body because step passes the callback, while the body needs ScanObjAccess,
// defined further down.
struct ScanObjCallbacks {
    static void name(ZB_STATUS status, const uint8_t* address, const uint8_t* name, uint32_t id);
};

} // namespace

ScanObj::ScanObj(ScanObjListener* listener, ScanEnvironment* environment)
    : ScanObjBase(listener, kScanTypeInquiry, environment) {
    // Inquiry results, name answers and query completions are all handled on this queue, off the
    // stack's thread.
    queue_ = std::make_unique<WorkQueue>("BT ScanObj");
    queue_->create(tessel::dispatch::QoS::UserInitiated);
}

// Picks the next operation from the mode: inquiry, then each missing name, then each service
// query, then the end. For example, with one device needing both, the calls go inquiry, name
// request, query, finish.
void ScanObj::step() {
    MutexGuard guard(stateLock_);
    logStep();
    switch (mode_) {
    case kScanModeNotStarted: {
        kLog.notice("Scanning for %u scan periods (%u x 1.28s)", unsigned(kInquiryPeriods), unsigned(kInquiryPeriods));
        const ZB_STATUS status = env_->inquiry(kInquiryPeriods, inquiryResultCallback, inquiryDoneCallback,
                                               contextOf(id()));
        if (status != ZB_OK) {
            // finish may lead to deletion of this object, so the lock is let go first.
            guard.unlock();
            finish(int32_t(status));
            return;
        }
        // Set after the call but still under the lock; the callbacks only post to the queue, and
        // their handlers need this lock to change the scan's lists or mode.
        mode_ = kScanModeInquiry;
        return;
    }
    case kScanModeInquiry:
    case kScanModeNameRequest:
        // The device asked stays at the head until nameResult takes it out, which is also how stop
        // knows whose request to cancel.
        if (Device* next = names_.first()) {
            const ZB_STATUS status = env_->remoteNameRequest(ScanObjCallbacks::name, next->getAddress(), id());
            // A request that the stack refuses ends the whole scan with its status; the remaining
            // names and queries are not tried.
            if (status != ZB_OK) {
                mode_ = kScanModeFinished;
                guard.unlock();
                finish(int32_t(status));
                return;
            }
            mode_ = kScanModeNameRequest;
            return;
        }
        if (startNextQueryLocked(this)) return;
        break;
    case kScanModeSdp:
        if (startNextQueryLocked(this)) return;
        break;
    default:
        break;
    }
    // Reached with nothing left to do or after a stop, whose cancelled operation brought control
    // back here.
    guard.unlock();
    finishAfter(kEndWaitMs);
}

// Files a found device under what it still lacks and tells the listener whether it passes the
// filter. After a stop a late result may still add to the lists, but step no longer reads them in
// the finished mode.
void ScanObj::inquiryResult(const InquiryResult& result) {
    bool eirChanged = false, nameComplete = false;
    Device* device = env_->deviceFromInquiryResult(result, now(), &eirChanged, &nameComplete);
    if (device == nullptr) return;
    uint32_t flags = 0;
    const bool matched = listener_->checkDevice(device, &flags, eirChanged);
    {
        MutexGuard guard(stateLock_);
        // A complete name in the inquiry data spares the separate request even when the listener
        // asks for one.
        if ((flags & kScanNeedsName) && !nameComplete) names_.append(device);
        if (flags & kScanNeedsSdp) queries_.append(device);
    }
    if (matched) listener_->deviceFound(device);
    else listener_->deviceLost(device);
}

// Handles the answer to the request for the head of the names list, then moves on. A failed
// request leaves the name unchanged but is not an error of the scan.
void ScanObj::nameResult(int32_t status, const BdAddr& address, const std::string& name) {
    Device* device = env_->getDevice(address);
    if (device != nullptr) {
        if (status == 0) {
            device->setName(name, now());
            listener_->nameChanged(device);
        }
        uint32_t flags = 0;
        // Asked again after the name was set, because a new name can change what the device needs;
        // the query list drops it if it is already there.
        listener_->checkDevice(device, &flags, false);
        MutexGuard guard(stateLock_);
        // Removed on failure too; otherwise step would keep asking the same device.
        names_.remove(device);
        if (flags & kScanNeedsSdp) queries_.append(device);
    } else {
        // Without a device the head of the list is the one answered.
        MutexGuard guard(stateLock_);
        if (Device* head = names_.first()) names_.remove(head);
    }
    step();
}

// Moves to the scan's queue before touching the lists. The query's status is not used: the device
// is reported as found either way.
void ScanObj::queryComplete(Device* device, int32_t) {
    postToQueue([this, device] { serviceQueryDone(device); });
}

void ScanObj::serviceQueryDone(Device* device) {
    {
        MutexGuard guard(stateLock_);
        queries_.remove(device);
    }
    listener_->deviceFound(device);
    step();
}

// Returns without waiting. The mode is changed before each cancel so that the completion, arriving
// on the queue, makes step wind up instead of starting more work.
void ScanObj::stop() {
    MutexGuard guard(stateLock_);
    logStop();
    switch (mode_) {
    case kScanModeNotStarted:
        // Nothing is in flight, so no completion will come; a later start goes straight to the end
        // of step.
        mode_ = kScanModeFinished;
        break;
    case kScanModeInquiry:
        mode_ = kScanModeFinished;
        env_->cancelInquiry(inquiryDoneCallback, contextOf(id()));
        break;
    case kScanModeNameRequest: {
        // Read before the list is cleared, since the cancel needs this device's address.
        Device* head = names_.first();
        names_.clear();
        mode_ = kScanModeFinished;
        if (head) env_->cancelRemoteNameRequest(head->getAddress());
        break;
    }
    case kScanModeSdp:
        queries_.clear();
        mode_ = kScanModeFinished;
        env_->cancelQueries(true);
        break;
    default:
        break;
    }
}

// The callbacks reach the object by number, on its own queue.
class ScanObjAccess {
public:
    static void postName(uint32_t id, int32_t status, const BdAddr& address, std::string name) {
        ScanObjBase::postTo(id, [status, address, name = std::move(name)](ScanObjBase* object) {
            // The cast drops the answer if the number belongs to a scan of another kind.
            if (auto* scan = dynamic_cast<ScanObj*>(object)) scan->nameResult(status, address, name);
        });
    }
};

void ScanObjCallbacks::name(ZB_STATUS status, const uint8_t* address, const uint8_t* name, uint32_t id) {
    // Address and name are copied here, before the hop, because the block runs after this callback
    // has returned.
    ScanObjAccess::postName(id, int32_t(status), addressOf(address), nameText(name));
}

// ---- D2DScanObj ---------------------------------------------------------------------------------

namespace {

struct D2DCallbacks {
    static void cancelled(ZB_STATUS status, void* context);
};

} // namespace

// The first scan waits 1000 ms and then inquires for 2 periods (2.56 s); later ones start at once
// and inquire for 3 periods (3.84 s).
D2DScanObj::D2DScanObj(ScanObjListener* listener, bool firstScan, ScanEnvironment* environment)
    : ScanObjBase(listener, kScanTypeDeviceToDevice, environment),
      firstScan_(firstScan),
      waitBeforeInquiryMs_(firstScan ? 1000 : 0),
      inquiryLength_(firstScan ? 2 : 3),
      waitBeforeCompletionMs_(1000) {
    queue_ = std::make_unique<WorkQueue>("BT D2DScanObj");
    queue_->create(tessel::dispatch::QoS::UserInitiated);
}

D2DScanObj::~D2DScanObj() {
    // Has to come before this class's members are destroyed. The base destructor retires as well,
    // but by then a block in flight could be using members that are gone.
    retire();
    // A delayed cancel still scheduled finds the object gone (registry).
    MutexGuard guard(stateLock_);
    cancelArmed_ = false;
}

// As in ScanObj but without name requests. The inquiry can also be cut short by delayedCancel, so
// two completions, the inquiry's and the cancel's, may lead on from it.
void D2DScanObj::step() {
    MutexGuard guard(stateLock_);
    logStep();
    switch (mode_) {
    case kScanModeInquiry:
    case kScanModeSdp:
        if (startNextQueryLocked(this)) return;
        break;
    case kScanModeNotStarted: {
        // Released for the wait so that stop can change the mode meanwhile; the mode is checked
        // again once the lock is back.
        guard.unlock();
        if (firstScan_) {
            kLog.notice("Sleeping %u ms before starting first scan", waitBeforeInquiryMs_);
            env_->sleepMs(waitBeforeInquiryMs_);
        }
        guard.lock();
        // A stop during the wait ends the object instead of starting the inquiry.
        if (mode_ != kScanModeNotStarted) break;
        kLog.notice("Scanning for %u scan periods (%u x 1.28s)", unsigned(inquiryLength_), unsigned(inquiryLength_));
        const ZB_STATUS status =
            env_->inquiry(inquiryLength_, inquiryResultCallback, inquiryDoneCallback, contextOf(id()));
        if (status != ZB_OK) {
            kLog.error("Failed to perform inquiry with result %{bluetooth:ZB_STATUS}u", status);
            guard.unlock();
            finish(int32_t(status));
            return;
        }
        mode_ = kScanModeInquiry;
        return;
    }
    default:
        break;
    }
    if (cancelPending_) {
        // The cancel's completion carries the scan on.
        cancelPending_ = false;
        return;
    }
    guard.unlock();
    finishAfter(waitBeforeCompletionMs_);
}

// Reports matching devices and, unlike ScanObj, says nothing of the others. The first device that
// needs a query also schedules the end of the inquiry, so queries need not wait for its full
// length.
void D2DScanObj::inquiryResult(const InquiryResult& result) {
    bool eirChanged = false;
    Device* device = env_->deviceFromInquiryResult(result, now(), &eirChanged, nullptr);
    if (device == nullptr) return;
    uint32_t flags = 0;
    if (listener_->checkDevice(device, &flags, eirChanged)) listener_->deviceFound(device);
    MutexGuard guard(stateLock_);
    // A late result after stop must not mark or queue a device, because stop has already cleared
    // the marks.
    if (mode_ == kScanModeFinished || !(flags & kScanNeedsSdp)) return;
    // Its query reads only the PANU records.
    device->d2dFlag = 1;
    queries_.append(device);
    cancelDelayMs_ = kCancelDelayMs;
    // One timer serves the whole inquiry: devices found while it runs join the list without
    // postponing the cancel.
    if (cancelArmed_) return;
    cancelArmed_ = true;
    const uint32_t id = this->id();
    queue_->asyncAfter(cancelDelayMs_, [id] {
        // Runs on the object's queue; postTo finds it again, or nothing.
        postTo(id, [](ScanObjBase* object) {
            if (auto* scan = dynamic_cast<D2DScanObj*>(object)) scan->delayedCancel();
        });
    });
}

// Ends the inquiry early, unless it is already over or the scan was stopped while the timer ran.
void D2DScanObj::delayedCancel() {
    MutexGuard guard(stateLock_);
    if (!cancelArmed_ || mode_ != kScanModeInquiry) return;
    cancelPending_ = true;
    // If the cancel is refused no completion of it will come, so the mark is taken back and the
    // inquiry's own completion carries on through step.
    if (env_->cancelInquiry(D2DCallbacks::cancelled, contextOf(id())) != ZB_OK) cancelPending_ = false;
}

// Goes on to the queries after an early end of the inquiry. If step has already cleared the
// pending mark it found nothing to query and left the ending to this call, which finishes with 0
// and no further wait.
void D2DScanObj::cancelDone(int32_t) {
    MutexGuard guard(stateLock_);
    cancelArmed_ = false;
    if (cancelPending_) {
        cancelPending_ = false;
        if (startNextQueryLocked(this)) return;
    }
    guard.unlock();
    finish(0);
}

void D2DScanObj::queryComplete(Device* device, int32_t) {
    postToQueue([this, device] { serviceQueryDone(device); });
}

// Checks the device again now that its query is over, and reports a change only if it matches and
// needs nothing more. Step follows in either case, so one failed query does not hold up the rest.
void D2DScanObj::serviceQueryDone(Device* device) {
    {
        MutexGuard guard(stateLock_);
        queries_.remove(device);
    }
    uint32_t flags = 0;
    const bool matched = listener_->checkDevice(device, &flags, false);
    if (flags == 0 && matched) listener_->deviceChanged(device);
    step();
}

void D2DScanObj::stop() {
    MutexGuard guard(stateLock_);
    logStop();
    // The mark limits a query to the PANU records, so devices still waiting lose it here;
    // otherwise a later query of theirs could be limited too.
    for (Device* device : queries_.devices()) device->d2dFlag = 0;
    switch (mode_) {
    case kScanModeNotStarted:
        mode_ = kScanModeFinished;
        break;
    case kScanModeInquiry:
        mode_ = kScanModeFinished;
        env_->cancelInquiry(inquiryDoneCallback, contextOf(id()));
        break;
    case kScanModeSdp:
        mode_ = kScanModeFinished;
        env_->cancelQueries(true);
        break;
    default:
        break;
    }
}

// Hands the cancel's completion to the scan by number; the cast ignores objects of another kind.
class D2DAccess {
public:
    static void postCancelDone(uint32_t id, int32_t status) {
        ScanObjBase::postTo(id, [status](ScanObjBase* object) {
            if (auto* scan = dynamic_cast<D2DScanObj*>(object)) scan->cancelDone(status);
        });
    }
};

void D2DCallbacks::cancelled(ZB_STATUS status, void* context) {
    D2DAccess::postCancelDone(idOf(context), int32_t(status));
}

// ---- NameRequestScanObj ---------------------------------------------------------------------------

namespace {
// Declared early because step passes it to the stack, while its body needs NameRequestAccess
// below.
void nameRequestAnswered(ZB_STATUS status, const uint8_t* address, const uint8_t* name, uint32_t id);
} // namespace

// The device may be null; step then ends the scan with kStatusFail without asking the stack.
NameRequestScanObj::NameRequestScanObj(ScanObjListener* listener, Device* device, ScanEnvironment* environment)
    : ScanObjBase(listener, kScanTypeNameRequest, environment), device_(device) {
    queue_ = std::make_unique<WorkQueue>("BT NameRequestScanObj");
    queue_->create(tessel::dispatch::QoS::UserInitiated);
}

// Sends the one request. A scan stopped before its start, or one without a device, keeps the
// initial 114 and finishes with it.
void NameRequestScanObj::step() {
    MutexGuard guard(stateLock_);
    logStep();
    int32_t status = kStatusFail;
    if (mode_ == kScanModeNotStarted && device_ != nullptr) {
        // The answer may come, and end this object, before the request
        // returns: the mode is set first, and a request that went out
        // leaves the object alone.
        mode_ = kScanModeNameRequest;
        // Everything the call needs is copied out while the lock is held, since the object may be
        // deleted as soon as the lock is released and the request is out.
        const BdAddr address = device_->getAddress();
        const uint32_t requestId = id();
        ScanEnvironment* env = env_;
        guard.unlock();
        status = int32_t(env->remoteNameRequest(nameRequestAnswered, address, requestId));
        if (status == 0) return;
        // A refused request gets no answer that could end the object, so its members can be used
        // again here.
        guard.lock();
    }
    mode_ = kScanModeFinished;
    guard.unlock();
    finish(status);
}

// Finishes with 0 even if the device gave no name: the request was carried out, and listeners
// learn of a new name only through nameChanged.
void NameRequestScanObj::nameResult(int32_t status, const BdAddr& address, const std::string& name) {
    Device* device = env_->getDevice(address);
    if (status == 0 && device != nullptr) {
        device->setName(name, now());
        listener_->nameChanged(device);
    }
    finish(0);
}

// Does not finish the scan itself. The answer to the cancelled request does that through
// nameResult, or step does if the scan had not started.
void NameRequestScanObj::stop() {
    MutexGuard guard(stateLock_);
    logStop();
    if (mode_ == kScanModeNameRequest) {
        mode_ = kScanModeFinished;
        if (device_) env_->cancelRemoteNameRequest(device_->getAddress());
    } else if (mode_ == kScanModeNotStarted) {
        mode_ = kScanModeFinished;
    }
}

class NameRequestAccess {
public:
    static void post(uint32_t id, int32_t status, const BdAddr& address, std::string name) {
        ScanObjBase::postTo(id, [status, address, name = std::move(name)](ScanObjBase* object) {
            if (auto* scan = dynamic_cast<NameRequestScanObj*>(object)) scan->nameResult(status, address, name);
        });
    }
};

namespace {
void nameRequestAnswered(ZB_STATUS status, const uint8_t* address, const uint8_t* name, uint32_t id) {
    NameRequestAccess::post(id, int32_t(status), addressOf(address), nameText(name));
}
} // namespace

// ---- InRangeScanObj -------------------------------------------------------------------------------

InRangeScanObj::InRangeScanObj(ScanObjListener* listener, uint32_t serviceMask, ScanEnvironment* environment)
    : ScanObjBase(listener, kScanTypeInRange, environment), serviceMask_(serviceMask) {}

// Lists the paired devices for which at least one service in the mask has support value 0, most
// recently seen first. Call with the state lock held. No paired devices, or an empty mask, leaves
// the list empty.
void InRangeScanObj::collectCandidatesLocked() {
    std::vector<Device*> paired;
    if (env_->pairedDevices(&paired) != 0 || paired.empty()) return;
    // Stable, so devices with equal times keep the order in which they were handed over.
    std::stable_sort(paired.begin(), paired.end(), [](Device* a, Device* b) {
        return a->getLastSeenLocalTime() > b->getLastSeenLocalTime();
    });
    for (Device* device : paired) {
        // Visits all 32 bits and stops when the shift drops the last one and leaves 0. A mask of 5
        // tests the services 1 and 4.
        for (uint32_t bit = 1; bit != 0; bit <<= 1) {
            if (!(serviceMask_ & bit) || device->getServiceSupport(bit) != 0) continue;
            kLog.notice("Checking device %{private}s with last seen time %u", device->description(),
                        device->getLastSeenLocalTime());
            queries_.append(device);
            // One such service is enough, so the remaining bits are skipped.
            break;
        }
    }
}

// Queries the candidates one after another with a short page timeout, so that absent devices are
// given up sooner, and puts the normal timeout back before it finishes.
void InRangeScanObj::step() {
    MutexGuard guard(stateLock_);
    logStep();
    if (mode_ == kScanModeSdp) {
        if (startNextQueryLocked(this)) return;
    } else if (mode_ == kScanModeNotStarted) {
        collectCandidatesLocked();
        if (startNextQueryLocked(this)) {
            // Written once, when the first query has started; the queries that follow run under
            // the same setting.
            if (env_->writePageTimeout(pageTimeoutWritten, kShortPageTimeout) != ZB_OK)
                kLog.error("Failed to write page timeout.");
            return;
        }
        if (startNextQueryLocked(this)) return;
    }
    // Runs when the queries are used up, when there were none, and after a stop. It has to precede
    // finish, after which the object may be gone.
    if (env_->writePageTimeout(pageTimeoutWritten, kNormalPageTimeout) != ZB_OK)
        kLog.error("Failed to rewrite page timeout.");
    guard.unlock();
    finish(0);
}

// This scan has no queue, so the work is done on the thread that reports the query. A device that
// did not answer is dropped from the list without a report.
void InRangeScanObj::queryComplete(Device* device, int32_t status) {
    {
        MutexGuard guard(stateLock_);
        queries_.remove(device);
    }
    if (status == 0) {
        // Set ahead of the present: at local second 1000 the device gets 1120, so the next
        // candidate sort puts it before one seen at 1100.
        device->setLastSeenLocalTime(env_->localSeconds() + kLastSeenAfterQuerySeconds);
        listener_->deviceFound(device);
    }
    step();
}

void InRangeScanObj::stop() {
    MutexGuard guard(stateLock_);
    logStop();
    switch (mode_) {
    case kScanModeFinished:
        break;
    case kScanModeSdp:
        // Emptied before the cancel, so a completion that it causes finds no further device to
        // query.
        queries_.clear();
        mode_ = kScanModeFinished;
        env_->cancelQueries(true);
        break;
    case kScanModeNotStarted:
        mode_ = kScanModeFinished;
        break;
    // This kind of scan does not enter the inquiry or name request modes, so reaching this means
    // the mode is corrupt; it is logged and left as it is.
    default:
        kLog.error("Invalid scan state.");
        break;
    }
}

} // namespace kelp
