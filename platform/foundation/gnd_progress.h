// GndProgress: the progress of a piece of work in units (bytes, files),
// made of its own completed units and of children, each of which counts
// for a share (its pending count) of its parent's units when complete.
// Observers hear the completed fraction change; a cancellation handler
// runs once when the work is cancelled. Thread-safe; observers and the
// handler run on the thread that made the change, outside the lock.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

namespace tessel::gnd {

class GndProgress : public std::enable_shared_from_this<GndProgress> {
public:
    static std::shared_ptr<GndProgress> progressWithTotalUnitCount(int64_t total);

    int64_t totalUnitCount() const;
    void setTotalUnitCount(int64_t total);
    // Its own units plus the finished children's pending counts.
    int64_t completedUnitCount() const;
    void setCompletedUnitCount(int64_t completed);
    // 0 to 1; the children's partial progress counts in proportion.
    double fractionCompleted() const;
    bool isFinished() const;

    bool isPaused() const;
    void setPaused(bool paused);
    bool isCancelled() const;
    void cancel();
    void setCancellationHandler(std::function<void()> handler);

    // `child` counts for `pendingUnitCount` of this progress's units.
    void addChildWithPendingUnitCount(const std::shared_ptr<GndProgress>& child, int64_t pendingUnitCount);

    // `observer` hears the fraction at once and after every change; the
    // token stops it.
    uint64_t observeFractionCompleted(std::function<void(double fraction)> observer);
    void removeObserver(uint64_t token);

private:
    void changed_();
    struct Child {
        std::shared_ptr<GndProgress> progress;
        int64_t pending;
        uint64_t token;
    };
    mutable std::recursive_mutex mutex_;
    int64_t total_ = 0;
    int64_t completed_ = 0;
    bool paused_ = false;
    bool cancelled_ = false;
    std::function<void()> cancellationHandler_;
    std::vector<Child> children_;
    std::map<uint64_t, std::function<void(double)>> observers_;
    uint64_t nextToken_ = 1;
};
using GndProgressRef = std::shared_ptr<GndProgress>;

} // namespace tessel::gnd
