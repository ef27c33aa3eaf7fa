// Whether the application may write new mail data to disk: the free space of
// the volume holding the mail directory, measured every 60 seconds and after
// every purge, kept as a three-valued status with a recovery band, and told
// to interested parts by a notification when the answer changes.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>

#include "platform/dispatch/dispatch.h"
#include "platform/primlib/error.h"
#include "platform/primlib/values.h"

namespace tessel::quillon {

inline constexpr const char* kMFDiskFreeSpaceMonitorDidChangeNotification = "MFDiskFreeSpaceMonitorDidChangeNotification";
inline constexpr const char* kMFDiskFreeSpaceMonitorAllowDiskWritesNotificationKey =
    "MFDiskFreeSpaceMonitorAllowDiskWritesNotificationKey";
inline constexpr const char* kMFMailPurgeableStorageDidPurgeSpace = "MFMailPurgeableStorageDidPurgeSpace";
inline constexpr const char* kSimulateCriticalFreeSpaceStatusKey = "SimulateCriticalFreeSpaceStatus";

enum MFDiskFreeSpaceMonitorStatus : uint64_t {
    MFDiskFreeSpaceMonitorStatusUndetermined = 0,
    MFDiskFreeSpaceMonitorStatusNormal = 1,
    MFDiskFreeSpaceMonitorStatusCritical = 2,
};

// What clients hold the monitor through.
class MFDiskFreeSpaceMonitorProtocol {
public:
    virtual ~MFDiskFreeSpaceMonitorProtocol() = default;
    virtual void canPerformDiskWritesWithCompletionHandler(std::function<void(bool)> handler) = 0;
    virtual bool canPerformDiskWritesUsingCachedDiskStatus(bool cached) = 0;
};

class MFDiskFreeSpaceMonitor : public MFDiskFreeSpaceMonitorProtocol,
                               public std::enable_shared_from_this<MFDiskFreeSpaceMonitor> {
public:
    // Below this much free space the status is critical (150 MiB) ...
    static constexpr uint64_t kCriticalFreeBytes = 157286400ull;
    // ... and writes stay refused after a critical period until this much
    // is free again (156 MiB).
    static constexpr uint64_t kRecoveredFreeBytes = 163577856ull;

    static std::shared_ptr<MFDiskFreeSpaceMonitor> defaultMonitor();
    // A monitor of its own (tests); the shared one is defaultMonitor().
    static std::shared_ptr<MFDiskFreeSpaceMonitor> create();
    ~MFDiskFreeSpaceMonitor() override;

    // Re-measures on the monitor queue, then calls the handler (when there
    // is one) there with the allow-writes answer.
    void canPerformDiskWritesWithCompletionHandler(std::function<void(bool)> handler) override;
    // `cached`: the answer for the stored status at once; otherwise a
    // measurement now, waited for (never from the monitor queue).
    bool canPerformDiskWritesUsingCachedDiskStatus(bool cached) override;

    uint64_t freeSpaceStatus() const;
    void setFreeSpaceStatus(uint64_t status);
    bool recoveringFromCriticalStatus() const { return recovering_.load(); }
    void setRecoveringFromCriticalStatus(bool recovering) { recovering_.store(recovering); }

    void handleDidPurgeSpace();
    // Measures, stores and answers the status; on the monitor queue only.
    uint64_t _retrieveFreeSpaceStatus(prim::Ref<prim::Error>* error);
    bool _allowDiskWritesForCurrentDiskStatus(uint64_t status) const;

    // Tests and tools: where the file-system answer comes from (none: the
    // disk cache utilities'), and a fixed free-space figure in its place
    // (none: measure the disk); either is followed by a measurement.
    using SpaceSource = std::function<prim::Ref<prim::Dictionary>(prim::Ref<prim::Error>* error)>;
    void setSpaceSourceForTesting(SpaceSource source);
    void setFreeBytesOverride(std::optional<uint64_t> bytes);

    const dispatch::QueuePtr& queue() const { return queue_; }

private:
    MFDiskFreeSpaceMonitor();
    void start();
    uint64_t _measure(prim::Ref<prim::Error>* error);

    dispatch::QueuePtr queue_;
    dispatch::SourcePtr timer_;
    mutable std::mutex lock_; // "com.corvex.quillon.diskCacheMonitor.freeSpaceStatusLock"
    std::atomic<bool> recovering_{false};
    // Written under the lock; the cached query reads it without.
    std::atomic<uint64_t> status_{MFDiskFreeSpaceMonitorStatusUndetermined};
    // The allow-writes answer last told (under the lock).
    bool allowed_ = true;
    std::mutex sourceMutex_;
    SpaceSource source_;
};
using MFDiskFreeSpaceMonitorRef = std::shared_ptr<MFDiskFreeSpaceMonitor>;

} // namespace tessel::quillon
