/*
 * Moves each card's snapshot through a small state machine held in one item per identifier. An
 * item starts Undetermined; a look at its file's header on the update queue makes it Evicted
 * (usable file, nothing in memory) or NeedsUpdate (no usable file). Requests then load the file or
 * have the delegate draw, and a drawn image is Saving until its write has been tried, then Cached.
 * Items and their states change on the main queue, so file work carries a weak reference there and
 * looks the item up again, since the card may have been dropped or evicted meanwhile.
 */
#include "mail/app/scenes/cards/mf_actor_item_snapshot_cache.h"

#include "platform/devicetraits/physical_memory.h"
#include "platform/foundation/gnd_notification_center.h"
#include "platform/log/log.h"
#include "platform/mailengine/mf_mail_directory.h"
#include "platform/touchviews/tv_application.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cmath>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <set>
#include <system_error>

namespace tessel::quillon {

namespace {

const log::Logger& cacheLog() {
    static const log::Logger logger("com.corvex.quillon", "SnapshotCache");
    return logger;
}

const log::Logger& mailGeneralLog() {
    static const log::Logger logger("com.corvex.mail", "General");
    return logger;
}

// Identifiers are compared and looked up by this string, so two separate UUID objects with the
// same value mean the same card. A null identifier becomes the empty string.
std::string key(const MFSnapshotIdentifier& identifier) { return identifier ? identifier->string() : std::string(); }

// -1: not yet computed.
std::atomic<int64_t> maximumCapacity{-1};

// Only the header is read; a file claiming more pixels than a snapshot can
// have is taken for no file at all.
std::optional<uint64_t> savedDecodedSize(const std::filesystem::path& path) {
    // O_NOFOLLOW makes the open fail when the file itself is a symbolic link, which then counts as
    // no file.
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0) return std::nullopt;
    // A PNG holds its width and height in bytes 16 to 23, so 64 bytes are enough and the pixels
    // need not be decoded to learn their size.
    char header[64];
    ssize_t n;
    // A signal can interrupt the read before any byte arrives; only that case is tried again.
    // Other errors and an empty file end at the check below.
    do n = ::read(fd, header, sizeof header);
    while (n < 0 && errno == EINTR);
    ::close(fd);
    if (n <= 0) return std::nullopt;
    const auto size = tv::TVPNGDataSize(std::string_view(header, size_t(n)));
    if (!size) return std::nullopt;
    // Widened before multiplying, so the product is formed in 64 bits and the limit below is
    // tested against the real pixel count.
    const uint64_t pixels = uint64_t(size->width) * size->height;
    if (pixels == 0 || pixels > kMFSnapshotMaximumPixels) return std::nullopt;
    // Four bytes per pixel: 1170 x 2532 is 2962440 pixels, so 11849760 bytes. At the limit of 4096
    // x 4096 it is 67108864 bytes, as much as the whole smaller capacity.
    return pixels * 4;
}

tv::TVBitmapImagePtr savedImage(const std::filesystem::path& path, double scale) {
    return tv::TVBitmapFromPNGFile(path, scale, kMFSnapshotMaximumPixels);
}

} // namespace

// What the update queue runs for a cache, as its destructor sees it: work
// not yet begun is dropped once the cache goes, work under way is waited
// for, so none of it reads what the cache or the process tears down after.
class MFActorItemSnapshotCache::FileWork {
public:
    // False once cancelled: the work is then dropped.
    bool begin() {
        // The flag is tested and the count raised under one lock, so no work can slip in between a
        // cancellation and the wait that follows it. Each true result must be paired with one
        // end(), or cancelAndWait() would never return.
        std::lock_guard lock(mu_);
        if (cancelled_) return false;
        ++running_;
        return true;
    }
    void end() {
        std::lock_guard lock(mu_);
        if (--running_ == 0) idle_.notify_all();
    }
    void cancelAndWait() {
        std::unique_lock lock(mu_);
        cancelled_ = true;
        // Returns at once when nothing is running. Setting the flag first means the count can only
        // fall from here on.
        idle_.wait(lock, [this] { return running_ == 0; });
    }

private:
    std::mutex mu_;
    std::condition_variable idle_;
    bool cancelled_ = false;
    int running_ = 0;
};

const std::filesystem::path& _MFSceneThumbnailCacheDirectoryPath() {
    // Built by the first caller; the language makes other threads wait until this initializer is
    // done, so the directory is created at most once per process.
    static const std::filesystem::path path = [] {
        std::filesystem::path p = mail::MFMailDirectory() / "SceneThumbnailCache";
        std::error_code error;
        std::filesystem::create_directories(p, error);
        // The cache still works without its files: every card then needs a
        // fresh snapshot.
        if (error) cacheLog().error("error == nil (%{public}s)", error.message());
        return p;
    }();
    return path;
}

// The rounding puts the dividing line just above 2^29 bytes: 500000000 rounds up to 536870912 and
// gets the small capacity, while 600000000 rounds up to 1073741824 and gets the large one.
int64_t MFSnapshotCacheCapacityForPhysicalMemory(std::optional<uint64_t> bytes) {
    constexpr int64_t kSmall = 67108864, kLarge = 134217728;
    // Without a known memory size the device is taken for a small one.
    if (!bytes || *bytes == 0) return kSmall;
    // Up to the next power of two (a power of two stays itself).
    const double rounded = std::exp2(std::ceil(std::log2(double(*bytes))));
    return rounded < double(1ull << 30) ? kSmall : kLarge;
}

int64_t MFActorItemSnapshotCache::maximumSnapshotCacheCapacity() {
    // The lock lets one thread do the measuring while others wait for its result. The value is
    // atomic as well because the testing reset stores to it without this lock.
    static std::mutex mu;
    std::lock_guard lock(mu);
    int64_t value = maximumCapacity.load();
    if (value >= 0) return value;
    const auto memory = devicetraits::physicalMemorySize();
    if (!memory) {
        // errno is read before anything else can change it; EIO stands in when the failed call
        // left it at zero. The failure is not retried: the small capacity is stored like any other
        // result.
        const int code = errno ? errno : EIO;
        mailGeneralLog().error("host_info(%d) : %s.\n", code, std::strerror(code));
    }
    value = MFSnapshotCacheCapacityForPhysicalMemory(memory);
    maximumCapacity.store(value);
    return value;
}

void MFActorItemSnapshotCache::_resetMaximumSnapshotCacheCapacityForTesting() { maximumCapacity.store(-1); }

std::filesystem::path MFActorItemSnapshotCache::snapshotPathForIdentifier(const MFSnapshotIdentifier& identifier) {
    return _MFSceneThumbnailCacheDirectoryPath() / (key(identifier) + ".png");
}

void MFActorItemSnapshotCache::removeSavedSnapshotsKeepingSnapshotsWithIdentifiers(
    const std::vector<MFSnapshotIdentifier>& identifiers) {
    const std::filesystem::path& dir = _MFSceneThumbnailCacheDirectoryPath();
    std::error_code error;
    // Only a real directory is swept: a link put in its place leads out of
    // the mail directory.
    if (!std::filesystem::is_directory(std::filesystem::symlink_status(dir, error))) return;
    // Files are matched by their name without the extension, so "X.png" stays when X is listed,
    // and so does any other file whose stem is X.
    std::set<std::string> keep;
    for (const auto& identifier : identifiers) keep.insert(key(identifier));
    // Collected first and deleted afterwards, because removing entries during a directory
    // iteration leaves it unspecified whether the iterator still sees them. If the iteration stops
    // on an error, what was found up to then is still deleted.
    std::vector<std::filesystem::path> stale;
    for (std::filesystem::directory_iterator it(dir, error), end; !error && it != end; it.increment(error)) {
        const std::filesystem::path relative = it->path().filename();
        if (!keep.count(relative.stem().string())) stale.push_back(it->path());
    }
    for (const auto& path : stale) {
        // remove_all deletes a link itself, never what it points to, and
        // does not descend through links.
        std::error_code removeError;
        std::filesystem::remove_all(path, removeError);
        if (removeError) cacheLog().info("App Scene couldn't remove unused snapshot at path: %{public}s", path.string());
    }
}

// The observer is added here and not in the constructor because a weak reference to the cache
// exists only once a shared pointer owns it. A strong one in the block would keep the cache alive
// for as long as it is registered, and the destructor that removes it would never run.
std::shared_ptr<MFActorItemSnapshotCache> MFActorItemSnapshotCache::create() {
    auto cache = std::make_shared<MFActorItemSnapshotCache>();
    std::weak_ptr<MFActorItemSnapshotCache> weak = cache;
    cache->memoryWarningObserver_ = gnd::GndNotificationCenter::defaultCenter().addObserverForName(
        tv::TVApplicationDidReceiveMemoryWarningNotification, nullptr, nullptr, [weak](const gnd::GndNotification&) {
            if (auto self = weak.lock()) self->_didReceiveMemoryWarning();
        });
    return cache;
}

MFActorItemSnapshotCache::MFActorItemSnapshotCache()
    : fileWork_(std::make_shared<FileWork>()),
      snapshotUpdateQueue_(dispatch::Queue::create("snapshot update queue", dispatch::QueueKind::Serial,
                                                   dispatch::Queue::global(dispatch::QoS::Utility))),
      capacity_(maximumSnapshotCacheCapacity()) {}

MFActorItemSnapshotCache::~MFActorItemSnapshotCache() {
    // Its work never waits on the main thread, where this runs, so the wait
    // ends.
    fileWork_->cancelAndWait();
    if (memoryWarningObserver_) gnd::GndNotificationCenter::defaultCenter().removeObserver(memoryWarningObserver_);
}

// The queued block shares ownership of the FileWork, so it can still run, and find itself
// cancelled, after the cache is gone. Work passed in must not lock its weak reference on this
// queue: if that became the last reference, the destructor would run here and wait for the very
// work it is in.
void MFActorItemSnapshotCache::onUpdateQueue(std::function<void()> work) {
    snapshotUpdateQueue_->async([fileWork = fileWork_, work = std::move(work)] {
        if (!fileWork->begin()) return;
        work();
        fileWork->end();
    });
}

bool MFActorItemSnapshotCache::contains(const std::vector<MFSnapshotIdentifier>& set,
                                        const MFSnapshotIdentifier& identifier) {
    const std::string k = key(identifier);
    return std::any_of(set.begin(), set.end(), [&](const MFSnapshotIdentifier& i) { return key(i) == k; });
}

MFSnapshotCacheItemPtr MFActorItemSnapshotCache::itemForIdentifier(const MFSnapshotIdentifier& identifier) const {
    auto it = snapshotItems_.find(key(identifier));
    return it == snapshotItems_.end() ? nullptr : it->second;
}

// Only Cached items count; one that is Saving joins the sum when its write is over. The result is
// signed because it can fall below zero: with 67108864 bytes, five images of 11849760 leave
// 7860064, and a sixth makes it -3989696.
int64_t MFActorItemSnapshotCache::_remainingCapacity() const {
    int64_t used = 0;
    for (const auto& [k, item] : snapshotItems_)
        if (item->state() == MFSnapshotCacheItemStateCached) used += int64_t(item->decodedSize());
    return capacity_ - used;
}

void MFActorItemSnapshotCache::setIdentifiersToCache(const std::vector<MFSnapshotIdentifier>& identifiers) {
    auto same = [](const std::vector<MFSnapshotIdentifier>& a, const std::vector<MFSnapshotIdentifier>& b) {
        if (a.size() != b.size()) return false;
        for (size_t i = 0; i < a.size(); ++i)
            if (key(a[i]) != key(b[i])) return false;
        return true;
    };
    // The order counts too, so a reordered list goes through the steps below, though it drops
    // nothing. This early return also covers a caller handing back the cache's own list, which the
    // clear() below would otherwise empty while it is being read.
    if (same(identifiers, identifiersToCache_)) return;
    // Cards no longer listed lose both their item and their file. Those in both lists keep their
    // item, with its state and image.
    for (const auto& old : identifiersToCache_) {
        if (contains(identifiers, old)) continue;
        snapshotItems_.erase(key(old));
        const auto path = snapshotPathForIdentifier(old);
        if (::unlink(path.c_str()) != 0)
            cacheLog().info("Snapshot Cache couldn't remove snapshot at path: %{public}s", path.string());
    }
    // An ordered set: an identifier given twice counts once.
    identifiersToCache_.clear();
    for (const auto& identifier : identifiers)
        if (identifier && !contains(identifiersToCache_, identifier)) identifiersToCache_.push_back(identifier);
    for (const auto& identifier : identifiersToCache_) {
        // For a new card the lookup inserts a null entry, filled in on the next line. Null
        // identifiers never get this far, as they were left out of the list above.
        auto& item = snapshotItems_[key(identifier)];
        if (!item) item = std::make_shared<MFSnapshotCacheItem>(identifier);
        if (item->state() == MFSnapshotCacheItemStateUndetermined)
            _asynchronouslyDetermineInitialStateForIdentifier(identifier);
    }
}

// The path is worked out here and only the header is read on the update queue. Should an item be
// queued twice, the second result finds its state already settled and changes nothing.
void MFActorItemSnapshotCache::_asynchronouslyDetermineInitialStateForIdentifier(const MFSnapshotIdentifier& identifier) {
    std::weak_ptr<MFActorItemSnapshotCache> weak = weak_from_this();
    onUpdateQueue([weak, identifier, path = snapshotPathForIdentifier(identifier)] {
        const auto size = savedDecodedSize(path);
        const uint64_t decoded = size.value_or(0);
        const int64_t state = size ? MFSnapshotCacheItemStateEvicted : MFSnapshotCacheItemStateNeedsUpdate;
        // Ahead of any request queued after it, which also passes through
        // the main queue.
        dispatch::Queue::main()->async([weak, identifier, decoded, state] {
            auto self = weak.lock();
            if (!self) return;
            auto item = self->itemForIdentifier(identifier);
            // A fresh snapshot or an invalidation since then stands.
            if (!item || item->state() != MFSnapshotCacheItemStateUndetermined) return;
            item->setDecodedSize(decoded);
            item->setState(state);
        });
    });
}

void MFActorItemSnapshotCache::requestSnapshotItemWithIdentifier(const MFSnapshotIdentifier& identifier,
                                                                 Completion completion) {
    auto item = itemForIdentifier(identifier);
    if (!item) {
        if (completion) completion(nullptr);
        return;
    }
    std::weak_ptr<MFActorItemSnapshotCache> weak = weak_from_this();
    switch (item->state()) {
    // Both queues run their blocks in order, so the hop through each of them lands after the block
    // that settles the state.
    case MFSnapshotCacheItemStateUndetermined:
        // Behind the initial-state work queued for the item.
        onUpdateQueue([weak, identifier, completion] {
            dispatch::Queue::main()->async([weak, identifier, completion] {
                auto self = weak.lock();
                if (!self) return;
                auto current = self->itemForIdentifier(identifier);
                // Asking again only once the state is settled keeps this from circling; the second
                // call takes one of the other cases.
                if (current && current->state() != MFSnapshotCacheItemStateUndetermined)
                    self->requestSnapshotItemWithIdentifier(identifier, completion);
            });
        });
        return;
    case MFSnapshotCacheItemStateNeedsUpdate: {
        // Covers the time from posting the update to its end, including a request made by the
        // delegate while it is drawing, so one card is not drawn twice at once.
        if (item->isUpdating()) return;
        item->setUpdating(true);
        // Holds the item itself, so the image can still be handed over if the delegate drops the
        // card in its callbacks. Eviction is posted, not run on the spot, so it cannot clear the
        // image before the completion gets it.
        auto run = [weak, identifier, completion, item] {
            auto self = weak.lock();
            if (!self) return;
            if (self->ensureSnapshotIsValidForItemWithIdentifier(identifier) && completion)
                completion(item->snapshotImage());
            item->setUpdating(false);
        };
        if (dispatch::Queue::main()->isCurrent()) run();
        else dispatch::Queue::main()->async(run);
        return;
    }
    // The image is in memory in both states, so the completion runs before this call returns.
    case MFSnapshotCacheItemStateSaving:
    case MFSnapshotCacheItemStateCached:
        if (completion) completion(item->snapshotImage());
        return;
    case MFSnapshotCacheItemStateEvicted:
        // The update queue is serial, so this read comes after any write of the same file queued
        // earlier, as when a card was evicted while still being saved.
        onUpdateQueue([weak, identifier, completion, scale = tv::TVScreen::mainScreen().scale()] {
            auto image = _fetchSavedSnapshotImageFromDiskWithIdentifier(identifier, scale);
            dispatch::Queue::main()->async([weak, identifier, completion, image] {
                auto self = weak.lock();
                if (!self) return;
                auto item = self->itemForIdentifier(identifier);
                if (!item) {
                    if (completion) completion(nullptr);
                    return;
                }
                // The file is missing or unusable, so the delegate is asked instead. This cannot
                // loop: the second request draws, and a failed drawing does not ask again.
                if (!image) {
                    item->setState(MFSnapshotCacheItemStateNeedsUpdate);
                    self->requestSnapshotItemWithIdentifier(identifier, completion);
                    return;
                }
                const uint64_t size = image->bytesPerRow() * uint64_t(image->pixelHeight());
                // Admitted unless it would exactly use up what is left; the
                // eviction check below keeps the budget either way.
                if (int64_t(size) != self->_remainingCapacity()) {
                    item->setState(MFSnapshotCacheItemStateCached);
                    item->setSnapshotImage(image);
                    // A size known from the file's header or from drawing is kept. It is still
                    // zero when, for example, a memory warning evicted the item before its header
                    // was looked at.
                    if (item->decodedSize() == 0) item->setDecodedSize(size);
                }
                if (completion) completion(image);
                self->evictSnapshotItemsIfNecessary();
            });
        });
        return;
    default: return;
    }
}

tv::TVBitmapImagePtr MFActorItemSnapshotCache::_fetchUpdatedSnapshotForItemWithIdentifier(
    const MFSnapshotIdentifier& identifier) {
    return delegate_ ? delegate_->snapshotCacheUpdatedSnapshotForItemWithIdentifier(*this, identifier) : nullptr;
}

// True only when a new image was taken in this call; an item already Cached gives false without
// the delegate being asked. The new image is in memory at once, while its file is written later.
bool MFActorItemSnapshotCache::ensureSnapshotIsValidForItemWithIdentifier(const MFSnapshotIdentifier& identifier) {
    auto item = itemForIdentifier(identifier);
    if (item && item->state() != MFSnapshotCacheItemStateCached) {
        auto image = _fetchUpdatedSnapshotForItemWithIdentifier(identifier);
        // The delegate may have dropped the card while drawing it.
        item = itemForIdentifier(identifier);
        if (item && image && contains(identifiersToCache_, identifier)) {
            item->setState(MFSnapshotCacheItemStateSaving);
            item->setDecodedSize(image->bytesPerRow() * uint64_t(image->pixelHeight()));
            // Must be set before the save below, which takes the image from the item.
            item->setSnapshotImage(image);
            _saveSnapshotForIdentifier(identifier);
            if (delegate_) delegate_->snapshotCacheDidCacheSnapshotForItemWithIdentifier(*this, identifier);
            evictSnapshotItemsIfNecessary();
            return true;
        }
        // With no new image the next request tries the saved file, and comes back to the delegate
        // only if that cannot be read.
        if (item) item->setState(MFSnapshotCacheItemStateEvicted);
    }
    evictSnapshotItemsIfNecessary();
    return false;
}

// The block holds the image itself, so the file is written even if an eviction clears the item's
// copy first. The state becomes Cached after a failed write too, since the image is still in
// memory.
void MFActorItemSnapshotCache::_saveSnapshotForIdentifier(const MFSnapshotIdentifier& identifier) {
    auto item = itemForIdentifier(identifier);
    if (!item) return;
    auto image = item->snapshotImage();
    std::weak_ptr<MFActorItemSnapshotCache> weak = weak_from_this();
    onUpdateQueue([weak, identifier, image, item, path = snapshotPathForIdentifier(identifier)] {
        // A file that cannot be written is skipped: the next launch finds
        // none and asks for a fresh snapshot.
        if (image) (void)tv::TVWriteBitmapPNG(*image, path);
        dispatch::Queue::main()->async([weak, identifier, item] {
            auto self = weak.lock();
            // Only the item that was saved, and only while it still waits
            // for its file (an invalidation or eviction since then stands).
            if (!self || self->itemForIdentifier(identifier) != item) return;
            if (item->state() == MFSnapshotCacheItemStateSaving) item->setState(MFSnapshotCacheItemStateCached);
        });
    });
}

std::optional<uint64_t> MFActorItemSnapshotCache::_savedSnapshotDecodedSize(const MFSnapshotIdentifier& identifier) {
    return savedDecodedSize(snapshotPathForIdentifier(identifier));
}

tv::TVBitmapImagePtr MFActorItemSnapshotCache::_fetchSavedSnapshotImageFromDiskWithIdentifier(
    const MFSnapshotIdentifier& identifier, double scale) {
    return savedImage(snapshotPathForIdentifier(identifier), scale);
}

// Without `now` the card is only marked, and the next request draws it. A marked item no longer
// counts towards the used capacity, even while it still holds its old image.
void MFActorItemSnapshotCache::invalidateSnapshotItemNow(bool now, const MFSnapshotIdentifier& identifier) {
    auto item = itemForIdentifier(identifier);
    if (!item) return;
    item->setState(MFSnapshotCacheItemStateNeedsUpdate);
    if (now) ensureSnapshotIsValidForItemWithIdentifier(identifier);
}

// Posted so that callers finish with the item and its image before a pass can clear it. A
// remainder of exactly zero also starts a pass.
void MFActorItemSnapshotCache::evictSnapshotItemsIfNecessary() {
    if (_remainingCapacity() > 0) return;
    std::weak_ptr<MFActorItemSnapshotCache> weak = weak_from_this();
    dispatch::Queue::main()->async([weak] {
        if (auto self = weak.lock()) self->runEvictionPass();
    });
}

void MFActorItemSnapshotCache::runEvictionPass() {
    // Every item the delegate lets go leaves memory, not only as many as
    // the budget needs.
    std::vector<MFSnapshotCacheItemPtr> items;
    // A copy, because the delegate calls below may add or drop cards, which would disturb an
    // iteration over the map itself.
    for (const auto& [k, item] : snapshotItems_) items.push_back(item);
    for (const auto& item : items) {
        const MFSnapshotIdentifier identifier = item->identifier();
        // Without a delegate nothing is evicted, whatever the budget says.
        if (!delegate_ || !delegate_->snapshotCacheShouldEvictSnapshotForItemWithIdentifier(*this, identifier)) continue;
        // The delegate may have dropped or replaced the card while answering; such an item is left
        // alone.
        if (itemForIdentifier(identifier) != item) continue;
        // A stale card gets its file first, so it can still be shown later.
        if (item->state() == MFSnapshotCacheItemStateNeedsUpdate) ensureSnapshotIsValidForItemWithIdentifier(identifier);
        // A save queued just above has its own hold on the image, so the file still gets written.
        // When it is done it finds the item Evicted and leaves it so.
        item->setSnapshotImage(nullptr);
        item->setState(MFSnapshotCacheItemStateEvicted);
        // Asked again because the delegate could have been unset during the calls above.
        if (delegate_) delegate_->snapshotCacheDidEvictSnapshotForItemWithIdentifier(*this, identifier);
    }
}

// Unlike an eviction pass, this clears the image of every card without asking the delegate. The
// files stay, so later requests can load from them.
void MFActorItemSnapshotCache::_didReceiveMemoryWarning() {
    std::weak_ptr<MFActorItemSnapshotCache> weak = weak_from_this();
    for (const auto& [k, item] : snapshotItems_) {
        item->setSnapshotImage(nullptr);
        item->setState(MFSnapshotCacheItemStateEvicted);
        const MFSnapshotIdentifier identifier = item->identifier();
        // The delegate is told after the loop, from the main queue, so whatever it does to the
        // list of cards cannot disturb this iteration.
        dispatch::Queue::main()->async([weak, identifier] {
            auto self = weak.lock();
            if (self && self->delegate_) self->delegate_->snapshotCacheDidEvictSnapshotForItemWithIdentifier(*self, identifier);
        });
    }
}

} // namespace tessel::quillon
