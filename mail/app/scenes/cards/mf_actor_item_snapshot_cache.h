// The snapshots of the cards: decoded images kept in memory up to a byte
// budget, each also kept as a PNG file under the mail directory's
// "SceneThumbnailCache" so that it outlives purges and relaunches. The
// cache draws nothing itself: it asks its delegate (the scene controller)
// for a fresh image when the saved one is missing or stale. Cards are
// known by their snapshot identifiers.
//
// Every member is called on the main thread; files are opened, read and
// written on the cache's serial "snapshot update queue", which hands each
// result back to the main thread. That work outlives no cache: the cache's
// destructor cancels what has not started and waits for what has.
#pragma once

#include "platform/dispatch/dispatch.h"
#include "platform/primlib/values.h"
#include "platform/touchviews/tv_bitmap_image.h"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace tessel::quillon {

using MFSnapshotIdentifier = prim::Ref<prim::UUID>;

enum MFSnapshotCacheItemState : int64_t {
    MFSnapshotCacheItemStateUndetermined = 0,
    MFSnapshotCacheItemStateNeedsUpdate = 1,
    MFSnapshotCacheItemStateSaving = 2,
    MFSnapshotCacheItemStateCached = 3,
    MFSnapshotCacheItemStateEvicted = 4,
};

class MFSnapshotCacheItem {
public:
    explicit MFSnapshotCacheItem(MFSnapshotIdentifier identifier) : identifier_(std::move(identifier)) {}
    bool isUpdating() const { return updating_; }
    void setUpdating(bool u) { updating_ = u; }
    const tv::TVBitmapImagePtr& snapshotImage() const { return image_; }
    void setSnapshotImage(tv::TVBitmapImagePtr image) { image_ = std::move(image); }
    const MFSnapshotIdentifier& identifier() const { return identifier_; }
    int64_t state() const { return state_; }
    void setState(int64_t s) { state_ = s; }
    uint64_t decodedSize() const { return decodedSize_; }
    void setDecodedSize(uint64_t s) { decodedSize_ = s; }

private:
    bool updating_ = false;
    tv::TVBitmapImagePtr image_;
    MFSnapshotIdentifier identifier_;
    int64_t state_ = MFSnapshotCacheItemStateUndetermined;
    uint64_t decodedSize_ = 0;
};
using MFSnapshotCacheItemPtr = std::shared_ptr<MFSnapshotCacheItem>;

class MFActorItemSnapshotCache;

class MFActorItemSnapshotCacheDelegate {
public:
    virtual ~MFActorItemSnapshotCacheDelegate() = default;
    // A fresh snapshot of the card now, or null when none can be made.
    virtual tv::TVBitmapImagePtr snapshotCacheUpdatedSnapshotForItemWithIdentifier(MFActorItemSnapshotCache&,
                                                                                   const MFSnapshotIdentifier&) = 0;
    virtual void snapshotCacheDidCacheSnapshotForItemWithIdentifier(MFActorItemSnapshotCache&,
                                                                    const MFSnapshotIdentifier&) = 0;
    virtual void snapshotCacheDidEvictSnapshotForItemWithIdentifier(MFActorItemSnapshotCache&,
                                                                    const MFSnapshotIdentifier&) = 0;
    virtual bool snapshotCacheShouldEvictSnapshotForItemWithIdentifier(MFActorItemSnapshotCache&,
                                                                       const MFSnapshotIdentifier&) = 0;
};

// "SceneThumbnailCache" in the mail directory, made when missing; computed
// once per process, and read from any thread after that.
const std::filesystem::path& _MFSceneThumbnailCacheDirectoryPath();
// The capacity a device of that much physical memory gets (nullopt: the
// memory is not known).
int64_t MFSnapshotCacheCapacityForPhysicalMemory(std::optional<uint64_t> bytes);
// A saved snapshot is never larger than this many pixels (a phone screen at
// its scale is far smaller); a bigger file is not decoded.
inline constexpr uint64_t kMFSnapshotMaximumPixels = 4096ull * 4096ull;

class MFActorItemSnapshotCache : public std::enable_shared_from_this<MFActorItemSnapshotCache> {
public:
    using Completion = std::function<void(tv::TVBitmapImagePtr)>;

    // Made through create(): its queued work holds it weakly.
    static std::shared_ptr<MFActorItemSnapshotCache> create();
    MFActorItemSnapshotCache();
    ~MFActorItemSnapshotCache();
    MFActorItemSnapshotCache(const MFActorItemSnapshotCache&) = delete;
    MFActorItemSnapshotCache& operator=(const MFActorItemSnapshotCache&) = delete;

    // Bytes; from the physical memory, once per process.
    static int64_t maximumSnapshotCacheCapacity();
    // Forgets the once-computed capacity, so the next call reads the memory
    // again (tests that set the memory).
    static void _resetMaximumSnapshotCacheCapacityForTesting();
    // Deletes every saved file that belongs to none of `identifiers`.
    static void removeSavedSnapshotsKeepingSnapshotsWithIdentifiers(const std::vector<MFSnapshotIdentifier>& identifiers);
    // The card's file.
    static std::filesystem::path snapshotPathForIdentifier(const MFSnapshotIdentifier& identifier);

    const std::vector<MFSnapshotIdentifier>& identifiersToCache() const { return identifiersToCache_; }
    void setIdentifiersToCache(const std::vector<MFSnapshotIdentifier>& identifiers);
    int64_t capacity() const { return capacity_; }
    void setCapacity(int64_t capacity) { capacity_ = capacity; }
    MFActorItemSnapshotCacheDelegate* delegate() const { return delegate_; }
    void setDelegate(MFActorItemSnapshotCacheDelegate* delegate) { delegate_ = delegate; }

    void requestSnapshotItemWithIdentifier(const MFSnapshotIdentifier& identifier, Completion completion);
    void invalidateSnapshotItemNow(bool now, const MFSnapshotIdentifier& identifier);
    bool ensureSnapshotIsValidForItemWithIdentifier(const MFSnapshotIdentifier& identifier);
    void evictSnapshotItemsIfNecessary();

    // The item of a card, or null (tests and the scene controller's dump).
    MFSnapshotCacheItemPtr itemForIdentifier(const MFSnapshotIdentifier& identifier) const;
    // Its work only posts to the main thread, never waits on it.
    const dispatch::QueuePtr& snapshotUpdateQueue() const { return snapshotUpdateQueue_; }

    int64_t _remainingCapacity() const;
    tv::TVBitmapImagePtr _fetchUpdatedSnapshotForItemWithIdentifier(const MFSnapshotIdentifier& identifier);
    void _asynchronouslyDetermineInitialStateForIdentifier(const MFSnapshotIdentifier& identifier);
    void _saveSnapshotForIdentifier(const MFSnapshotIdentifier& identifier);
    // On the update queue: the card's saved image at `scale` (the main
    // screen's, read on the main thread), or null when the file is missing,
    // damaged, not a PNG or too large.
    static tv::TVBitmapImagePtr _fetchSavedSnapshotImageFromDiskWithIdentifier(const MFSnapshotIdentifier& identifier,
                                                                               double scale);
    // On the update queue: the decoded size a saved file announces in its
    // header (width x height x 4), or nullopt when there is no usable file.
    static std::optional<uint64_t> _savedSnapshotDecodedSize(const MFSnapshotIdentifier& identifier);
    void _didReceiveMemoryWarning();

private:
    class FileWork;

    static bool contains(const std::vector<MFSnapshotIdentifier>& set, const MFSnapshotIdentifier& identifier);
    void runEvictionPass();

    // Runs `work` on the update queue unless the cache has gone by then.
    void onUpdateQueue(std::function<void()> work);

    // Set first, gone last: the queued work checks it.
    std::shared_ptr<FileWork> fileWork_;
    // Keyed by the identifier's string form: one order for every pass.
    std::map<std::string, MFSnapshotCacheItemPtr> snapshotItems_;
    dispatch::QueuePtr snapshotUpdateQueue_;
    std::vector<MFSnapshotIdentifier> identifiersToCache_;
    int64_t capacity_;
    MFActorItemSnapshotCacheDelegate* delegate_ = nullptr;
    uint64_t memoryWarningObserver_ = 0;
};
using MFActorItemSnapshotCachePtr = std::shared_ptr<MFActorItemSnapshotCache>;

} // namespace tessel::quillon
