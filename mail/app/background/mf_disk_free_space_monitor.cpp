/*
 * Decides whether there is room to write by comparing free bytes with a fixed threshold, and
 * remembers the last answer. A query that finds no usable cached answer, the asynchronous query
 * and the override setter go through measure(), which stores the result and announces a change.
 * The mutex guards the remembered answer and the override; it is held for short copies, not while
 * the disk is read or a notification is posted.
 */
#include "mail/app/background/mf_disk_free_space_monitor.h"

#include <filesystem>
#include <system_error>

#include "platform/foundation/gnd_notification_center.h"
#include "platform/log/log.h"
#include "platform/mailengine/mf_mail_directory.h"

namespace tessel::quillon {

namespace {
const log::Logger& logger() {
    static const log::Logger kLog("com.corvex.mail", "FreeSpace");
    return kLog;
}
} // namespace

std::shared_ptr<MFDiskFreeSpaceMonitor> MFDiskFreeSpaceMonitor::defaultMonitor() {
    static std::shared_ptr<MFDiskFreeSpaceMonitor> monitor = create();
    return monitor;
}

std::shared_ptr<MFDiskFreeSpaceMonitor> MFDiskFreeSpaceMonitor::create() {
    return std::shared_ptr<MFDiskFreeSpaceMonitor>(new MFDiskFreeSpaceMonitor());
}

MFDiskFreeSpaceMonitor::MFDiskFreeSpaceMonitor()
    : queue_(dispatch::Queue::create("com.corvex.quillon.DiskFreeSpaceMonitor")) {}

bool MFDiskFreeSpaceMonitor::measure() {
    std::optional<uint64_t> bytes;
    std::optional<bool> previous;
    {
        std::lock_guard lock(mutex_);
        bytes = override_;
        previous = allowed_;
    }
    if (!bytes) {
        std::error_code ec;
        auto dir = mail::MFMailDirectory();
        // The directory may not exist yet: measure the nearest existing parent.
        while (!dir.empty() && !std::filesystem::exists(dir, ec)) dir = dir.parent_path();
        // Errors come back in ec instead of as an exception; UINT64_MAX then passes the comparison
        // below, so writes stay allowed.
        auto info = std::filesystem::space(dir.empty() ? std::filesystem::path("/") : dir, ec);
        // A disk we cannot measure is not known to be full.
        bytes = ec ? UINT64_MAX : info.available;
    }
    // Exactly 104857600 free bytes still allows writes; one byte less does not.
    bool allowed = *bytes >= kCriticalFreeBytes;
    {
        std::lock_guard lock(mutex_);
        allowed_ = allowed;
    }
    // Without an earlier status there is no change to announce, so the first measurement is
    // silent.
    if (previous && *previous != allowed) {
        logger().info("free space changed: writes %{public}s", allowed ? "allowed" : "disallowed");
        // The mutex is not recursive and is already released here, so an observer can ask for the
        // cached status from its callback.
        gnd::GndNotificationCenter::defaultCenter().postNotificationName(
            kMFDiskFreeSpaceMonitorDidChangeNotification, this,
            prim::dict({{kMFDiskFreeSpaceMonitorAllowDiskWritesNotificationKey, allowed}}));
    }
    return allowed;
}

bool MFDiskFreeSpaceMonitor::canPerformDiskWritesUsingCachedDiskStatus(bool useCached) {
    if (useCached) {
        std::lock_guard lock(mutex_);
        if (allowed_) return *allowed_;
    }
    return measure();
}

void MFDiskFreeSpaceMonitor::canPerformDiskWritesWithCompletionHandler(std::function<void(bool)> handler) {
    if (!handler) return;
    // The captured pointer keeps the monitor alive until the queued block has run.
    auto self = shared_from_this();
    queue_->async([self, handler = std::move(handler)] { handler(self->measure()); });
}

void MFDiskFreeSpaceMonitor::setFreeBytesOverride(std::optional<uint64_t> bytes) {
    {
        std::lock_guard lock(mutex_);
        override_ = bytes;
    }
    // Called after the lock is released, because measure() takes the same mutex.
    measure();
}

} // namespace tessel::quillon
