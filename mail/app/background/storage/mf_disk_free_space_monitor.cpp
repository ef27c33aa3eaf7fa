/*
 * Turns free bytes into a yes or no for disk writes. A timer, the purge notification and explicit
 * queries lead to _measure, which reads the space, updates the recovery flag and hands the status
 * to setFreeSpaceStatus, where a change is stored and posted. The answer depends on both status_
 * and recovering_, so the flag must be set before the status is passed on. Measurements run on one
 * serial queue, except those started by setSpaceSourceForTesting.
 */
#include "mail/app/background/storage/mf_disk_free_space_monitor.h"

#include "mail/app/background/storage/mf_disk_cache_utilities.h"
#include "mail/app/model/mf_programming_error.h"
#include "platform/foundation/gnd_notification_center.h"
#include "platform/foundation/gnd_user_defaults.h"
#include "platform/log/log.h"

namespace tessel::quillon {

namespace {
const log::Logger& logger() {
    // Never destroyed: a measurement may still run on the monitor's queue
    // while the process exits.
    static const auto* kLog = new log::Logger("com.corvex.mail", "FreeSpace");
    return *kLog;
}
} // namespace

std::shared_ptr<MFDiskFreeSpaceMonitor> MFDiskFreeSpaceMonitor::defaultMonitor() {
    // Never destroyed: its first measurement starts at once on a worker and
    // may still run while the process exits.
    static auto* monitor = new std::shared_ptr<MFDiskFreeSpaceMonitor>(create());
    return *monitor;
}

std::shared_ptr<MFDiskFreeSpaceMonitor> MFDiskFreeSpaceMonitor::create() {
    auto monitor = std::shared_ptr<MFDiskFreeSpaceMonitor>(new MFDiskFreeSpaceMonitor());
    // start needs shared_from_this, which works only once a shared_ptr owns the object; called
    // from the constructor it would throw std::bad_weak_ptr.
    monitor->start();
    return monitor;
}

MFDiskFreeSpaceMonitor::MFDiskFreeSpaceMonitor()
    : queue_(dispatch::Queue::create("com.corvex.quillon.diskCacheMonitor.freeSpaceStatusQueue", dispatch::QueueKind::Serial,
                                     dispatch::Queue::global(dispatch::QoS::Background))) {}

void MFDiskFreeSpaceMonitor::start() {
    // The timer and the notification center get a weak reference. A strong one in the timer, which
    // the monitor itself holds, would form a cycle and keep the destructor from running.
    std::weak_ptr<MFDiskFreeSpaceMonitor> weak = shared_from_this();
    timer_ = dispatch::Source::createTimer(queue_);
    timer_->setTimer(dispatch::Clock::now(), std::chrono::seconds(60), std::chrono::seconds(10));
    timer_->setEventHandler([weak] {
        if (auto self = weak.lock()) self->_retrieveFreeSpaceStatus(nullptr);
    });
    timer_->resume();
    gnd::GndNotificationCenter::defaultCenter().addObserver(this, kMFMailPurgeableStorageDidPurgeSpace, nullptr,
                                                            [weak](const gnd::GndNotification&) {
                                                                if (auto self = weak.lock()) self->handleDidPurgeSpace();
                                                            });
}

MFDiskFreeSpaceMonitor::~MFDiskFreeSpaceMonitor() {
    gnd::GndNotificationCenter::defaultCenter().removeObserver(this);
    if (timer_) timer_->cancel();
}

void MFDiskFreeSpaceMonitor::canPerformDiskWritesWithCompletionHandler(std::function<void(bool)> handler) {
    // The strong reference keeps the monitor alive until the queued work and its handler are done.
    auto self = shared_from_this();
    queue_->async([self, handler = std::move(handler)] {
        uint64_t status = self->_retrieveFreeSpaceStatus(nullptr);
        if (handler) handler(self->_allowDiskWritesForCurrentDiskStatus(status));
    });
}

bool MFDiskFreeSpaceMonitor::canPerformDiskWritesUsingCachedDiskStatus(bool cached) {
    if (cached) return _allowDiskWritesForCurrentDiskStatus(status_.load(std::memory_order_acquire));
    // Waiting for a serial queue from a block on that same queue would never end, hence the check
    // before sync.
    if (queue_->isCurrent()) MFProgrammingError("a synchronous free-space query from the monitor's own queue");
    uint64_t status = 0;
    queue_->sync([&] { status = _retrieveFreeSpaceStatus(nullptr); });
    return _allowDiskWritesForCurrentDiskStatus(status);
}

uint64_t MFDiskFreeSpaceMonitor::freeSpaceStatus() const {
    std::lock_guard lock(lock_);
    return status_.load();
}

void MFDiskFreeSpaceMonitor::setFreeSpaceStatus(uint64_t status) {
    bool allowed;
    {
        std::lock_guard lock(lock_);
        allowed = _allowDiskWritesForCurrentDiskStatus(status);
        // Tied to the answer clients act on, not to the status alone: a
        // recovery that ends inside the band changes no status, yet writes
        // are allowed again, and whoever stopped on the last notification
        // must hear of it.
        if (status == status_.load() && allowed == allowed_) return;
        status_.store(status, std::memory_order_release);
        allowed_ = allowed;
    }
    logger().info("free space status %llu: writes %{public}s", static_cast<unsigned long long>(status),
                  allowed ? "allowed" : "refused");
    // The lock is released by now, because an observer may call freeSpaceStatus, which takes the
    // same non-recursive mutex.
    gnd::GndNotificationCenter::defaultCenter().postNotificationName(
        kMFDiskFreeSpaceMonitorDidChangeNotification, this,
        prim::dict({{kMFDiskFreeSpaceMonitorAllowDiskWritesNotificationKey, allowed}}));
}

void MFDiskFreeSpaceMonitor::handleDidPurgeSpace() { canPerformDiskWritesWithCompletionHandler(nullptr); }

bool MFDiskFreeSpaceMonitor::_allowDiskWritesForCurrentDiskStatus(uint64_t status) const {
    // An undetermined status allows writes unless a recovery is under way, so a failed reading
    // alone stops nobody.
    return !recovering_.load() && status != MFDiskFreeSpaceMonitorStatusCritical;
}

uint64_t MFDiskFreeSpaceMonitor::_retrieveFreeSpaceStatus(prim::Ref<prim::Error>* error) {
    if (!queue_->isCurrent()) MFProgrammingError("free space is measured on the monitor queue only");
    return _measure(error);
}

// Has no queue check of its own, so that setSpaceSourceForTesting can run it on the caller's
// thread.
uint64_t MFDiskFreeSpaceMonitor::_measure(prim::Ref<prim::Error>* error) {
    SpaceSource source;
    {
        std::lock_guard lock(sourceMutex_);
        source = source_;
    }
    auto space = source ? source(error) : MFDiskCacheUtilities::systemSpaceWithError(error);
    // Stays undetermined when the dictionary or its free-size entry is missing; recovering_ then
    // keeps its earlier value.
    uint64_t status = MFDiskFreeSpaceMonitorStatusUndetermined;
    if (space) {
        auto value = space->get<prim::Number>(kMFFileSystemFreeSize);
        if (value) {
            const uint64_t free = value->uint64Value();
            // The flag gives the band its memory. Readings of 150000000, 160000000 and 170000000
            // bytes give critical and refused, then normal but still refused, then normal and
            // allowed; the last step posts although the status stays normal. A first reading of
            // 160000000, with no critical one before it, allows writes.
            if (free >= kCriticalFreeBytes) {
                status = MFDiskFreeSpaceMonitorStatusNormal;
                if (free >= kRecoveredFreeBytes) recovering_.store(false);
            } else {
                recovering_.store(true);
                status = MFDiskFreeSpaceMonitorStatusCritical;
            }
        }
    } else if (error && *error) {
        logger().error("Unable to retrieve free space with error: %{public}s", (*error)->description().c_str());
    }
    // Applied after the real reading, so the simulation starts no recovery: once it is switched
    // off, the next measurement goes by the disk alone.
    if (gnd::GndUserDefaults::standardUserDefaults().boolForKey(kSimulateCriticalFreeSpaceStatusKey)) {
        logger().info("Simulate critical free space is enabled: returning MFDiskFreeSpaceMonitorStatusCritical");
        status = MFDiskFreeSpaceMonitorStatusCritical;
    }
    setFreeSpaceStatus(status);
    return status;
}

void MFDiskFreeSpaceMonitor::setSpaceSourceForTesting(SpaceSource source) {
    {
        std::lock_guard lock(sourceMutex_);
        source_ = std::move(source);
    }
    // Measured on the caller's thread, which also receives a change
    // notification: a caller on the main thread must not wait for the
    // monitor queue while an observer there waits for the main thread.
    _measure(nullptr);
}

void MFDiskFreeSpaceMonitor::setFreeBytesOverride(std::optional<uint64_t> bytes) {
    if (!bytes) return setSpaceSourceForTesting(nullptr);
    // An override of 0 is a real figure that leads to critical, unlike none. The dictionary below
    // carries just the free size, the one entry _measure reads.
    const uint64_t free = *bytes;
    setSpaceSourceForTesting([free](prim::Ref<prim::Error>*) {
        return prim::dict({{kMFFileSystemFreeSize, prim::Number::fromUInt(free)}});
    });
}

} // namespace tessel::quillon
