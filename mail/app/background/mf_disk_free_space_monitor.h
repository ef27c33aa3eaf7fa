// The free-space monitor: whether the mail data directory's disk may still
// be written. Writes stop while free space is critical.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>

#include "platform/dispatch/dispatch.h"

namespace tessel::quillon {

inline constexpr const char* kMFDiskFreeSpaceMonitorDidChangeNotification = "MFDiskFreeSpaceMonitorDidChangeNotification";
inline constexpr const char* kMFDiskFreeSpaceMonitorAllowDiskWritesNotificationKey =
    "MFDiskFreeSpaceMonitorAllowDiskWritesNotificationKey";

class MFDiskFreeSpaceMonitor : public std::enable_shared_from_this<MFDiskFreeSpaceMonitor> {
public:
    // Free space below this many bytes is critical.
    static constexpr uint64_t kCriticalFreeBytes = 100ull * 1024 * 1024;

    static std::shared_ptr<MFDiskFreeSpaceMonitor> defaultMonitor();
    static std::shared_ptr<MFDiskFreeSpaceMonitor> create();

    // NO while the disk is critically full. With `useCached` the last
    // measured status answers (measured now when there is none).
    bool canPerformDiskWritesUsingCachedDiskStatus(bool useCached);
    // Answers on the monitor's own queue.
    void canPerformDiskWritesWithCompletionHandler(std::function<void(bool)> handler);

    // Tests and tools: pretend the free space is this many bytes (none:
    // measure the disk). A change of status posts the change notification.
    void setFreeBytesOverride(std::optional<uint64_t> bytes);

    const dispatch::QueuePtr& queue() const { return queue_; }

private:
    MFDiskFreeSpaceMonitor();
    bool measure();

    dispatch::QueuePtr queue_;
    std::mutex mutex_;
    std::optional<bool> allowed_;
    std::optional<uint64_t> override_;
};
using MFDiskFreeSpaceMonitorRef = std::shared_ptr<MFDiskFreeSpaceMonitor>;

} // namespace tessel::quillon
