// The card snapshot cache against its files under the test's mail
// directory, with a delegate that draws cards as coloured views.
#include "mail/app/scenes/cards/mf_actor_item_snapshot_cache.h"

#include "platform/devicetraits/physical_memory.h"
#include "platform/foundation/gnd_notification_center.h"
#include "platform/runloop/runloop.h"
#include "platform/touchviews/tv_application.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <string>
#include <vector>

namespace tessel::quillon {
namespace {

using namespace std::chrono_literals;

// Serves the main run loop until the condition holds, and returns false after 20 seconds. Blocking
// the thread instead would hold up the very callbacks the tests wait for.
bool runUntil(const std::function<bool()>& condition) {
    return runloop::RunLoop::main().runUntil(condition, 20s);
}

// Rendering at scale 1 makes the picture exactly width x height pixels, which the size checks
// below count on.
tv::TVBitmapImagePtr cardPicture(double width, double height, const tv::TVColor& color) {
    auto view = tv::TVView::create(tv::TVRect{0, 0, width, height});
    view->setBackgroundColor(color);
    return tv::TVBitmapImageOfView(*view, 1);
}

// Records each callback in order, by identifier string, so tests can compare whole lists. The maps
// and sets decide the answers: a card missing from colors cannot be drawn, and one in keep may not
// be evicted by a pass.
struct Delegate : MFActorItemSnapshotCacheDelegate {
    std::map<std::string, tv::TVColor> colors; // cards that can be drawn
    std::vector<std::string> drawn, cached, evicted;
    std::set<std::string> keep;                // refused eviction
    std::function<void(const MFSnapshotIdentifier&)> whileDrawing;
    tv::TVBitmapImagePtr snapshotCacheUpdatedSnapshotForItemWithIdentifier(MFActorItemSnapshotCache&,
                                                                           const MFSnapshotIdentifier& id) override {
        drawn.push_back(id->string());
        // Runs before the picture is returned, while the cache is still in the middle of its
        // request, so a test can call back into it.
        if (whileDrawing) whileDrawing(id);
        auto it = colors.find(id->string());
        // Drawn cards are 20 x 10 whatever the item, so the width alone tells a fresh drawing from
        // a picture read out of a file.
        return it == colors.end() ? nullptr : cardPicture(20, 10, it->second);
    }
    void snapshotCacheDidCacheSnapshotForItemWithIdentifier(MFActorItemSnapshotCache&,
                                                            const MFSnapshotIdentifier& id) override {
        cached.push_back(id->string());
    }
    void snapshotCacheDidEvictSnapshotForItemWithIdentifier(MFActorItemSnapshotCache&,
                                                            const MFSnapshotIdentifier& id) override {
        evicted.push_back(id->string());
    }
    bool snapshotCacheShouldEvictSnapshotForItemWithIdentifier(MFActorItemSnapshotCache&,
                                                               const MFSnapshotIdentifier& id) override {
        return !keep.count(id->string());
    }
};

struct SnapshotCacheTest : ::testing::Test {
    std::shared_ptr<MFActorItemSnapshotCache> cache;
    Delegate delegate;
    void SetUp() override {
        runloop::RunLoop::main();
        cache = MFActorItemSnapshotCache::create();
        // The cache gets the address of the fixture's own delegate, so recorded calls can be read
        // directly from the test body.
        cache->setDelegate(&delegate);
    }
    void TearDown() override {
        // Queued file work ends before the next test's files are made.
        if (!cache) return;
        drain();
        // Work on the update queue may leave blocks for the main queue. The condition is never
        // true, so this serves them for the full 10 ms.
        runloop::RunLoop::main().runUntil([] { return false; }, 10ms);
    }
    // Waits, serving the main queue, until the update queue has run what
    // was queued so far (its work waits on the main thread: a plain sync
    // from here would never return).
    void drain() {
        // The flag is shared with the block, so a block that runs after the wait has timed out
        // still writes to live memory. It is queued last, and so reports that the earlier work is
        // over.
        auto done = std::make_shared<std::atomic<bool>>(false);
        cache->snapshotUpdateQueue()->async([done] { *done = true; });
        ASSERT_TRUE(runUntil([&] { return done->load(); }));
    }
    int64_t stateOf(const MFSnapshotIdentifier& id) const {
        auto item = cache->itemForIdentifier(id);
        // -1 means that the card is not in the cache's set at all, as opposed to any state an item
        // can have.
        return item ? item->state() : -1;
    }
    bool settlesIn(const MFSnapshotIdentifier& id, int64_t state) {
        return runUntil([&] { return stateOf(id) == state; });
    }
    // Puts bytes where the cache looks for the card's picture. Call it before
    // setIdentifiersToCache, which is what starts the look at the file. Binary mode keeps PNG
    // bytes unchanged, and the stream is closed on return.
    static void writeFile(const MFSnapshotIdentifier& id, const std::string& bytes) {
        std::ofstream out(MFActorItemSnapshotCache::snapshotPathForIdentifier(id), std::fstream::binary);
        out << bytes;
    }
};

TEST(SnapshotCacheCapacity, FollowsThePhysicalMemoryRoundedUpToAPowerOfTwo) {
    constexpr uint64_t MiB = 1u << 20;
    // 512 MiB gives 64 MiB, while 513 rounds up to 1024 and gives 128 MiB. More memory does not
    // raise it: 4096 MiB still gives 128. Less does not lower it, and unknown memory counts like a
    // small device.
    const struct {
        std::optional<uint64_t> memory;
        int64_t capacity;
    } cases[] = {
        {256 * MiB, 67108864}, {512 * MiB, 67108864}, {513 * MiB, 134217728}, {600 * MiB, 134217728},
        {1024 * MiB, 134217728}, {4096 * MiB, 134217728}, {std::nullopt, 67108864},
    };
    for (const auto& c : cases)
        EXPECT_EQ(MFSnapshotCacheCapacityForPhysicalMemory(c.memory), c.capacity) << c.memory.value_or(0);
    // Through the device's memory, which is read once until reset.
    for (const auto& [memory, capacity] : {std::pair<uint64_t, int64_t>{512 * MiB, 67108864},
                                           {600 * MiB, 134217728}, {0, 67108864}}) {
        devicetraits::setPhysicalMemoryForTesting(memory);
        MFActorItemSnapshotCache::_resetMaximumSnapshotCacheCapacityForTesting();
        EXPECT_EQ(MFActorItemSnapshotCache::maximumSnapshotCacheCapacity(), capacity) << memory;
        // The memory changes here without a reset, so the value read before must come back. The 64
        // MiB rows are the ones that can tell, since 4096 MiB would give 128 MiB.
        devicetraits::setPhysicalMemoryForTesting(4096 * MiB);
        EXPECT_EQ(MFActorItemSnapshotCache::maximumSnapshotCacheCapacity(), capacity) << "kept for the process";
        EXPECT_EQ(MFActorItemSnapshotCache::create()->capacity(), capacity);
    }
    // Both steps are needed: without the reset, the capacity worked out from the last override
    // would stay for the rest of the process.
    devicetraits::clearPhysicalMemoryForTesting();
    MFActorItemSnapshotCache::_resetMaximumSnapshotCacheCapacityForTesting();
}

TEST_F(SnapshotCacheTest, ACardWithoutAFileIsDrawnSavedAndReadBackAfterEviction) {
    auto unknown = prim::UUID::random();
    bool answered = false;
    // A card outside the set is answered with a null image before the call returns, so a caller
    // must be ready for its completion to run inside the request.
    cache->requestSnapshotItemWithIdentifier(unknown, [&](tv::TVBitmapImagePtr image) {
        answered = true;
        EXPECT_FALSE(image);
    });
    EXPECT_TRUE(answered) << "at once";

    auto id = prim::UUID::random();
    delegate.colors[id->string()] = tv::TVColor::redColor();
    cache->setIdentifiersToCache({id});
    // The item exists at once, but its state is settled later, after the look for a file. Finding
    // none makes it NeedsUpdate.
    EXPECT_EQ(stateOf(id), MFSnapshotCacheItemStateUndetermined);
    ASSERT_TRUE(settlesIn(id, MFSnapshotCacheItemStateNeedsUpdate));

    tv::TVBitmapImagePtr got;
    cache->requestSnapshotItemWithIdentifier(id, [&](tv::TVBitmapImagePtr image) { got = image; });
    ASSERT_TRUE(runUntil([&] { return got != nullptr; }));
    EXPECT_EQ(delegate.drawn, std::vector<std::string>{id->string()});
    EXPECT_EQ(delegate.cached, std::vector<std::string>{id->string()});
    EXPECT_EQ(cache->itemForIdentifier(id)->decodedSize(), got->bytesPerRow() * 10);
    // The image may be delivered while its file is still being written. Waiting for Cached is what
    // makes the existence check below reliable.
    ASSERT_TRUE(settlesIn(id, MFSnapshotCacheItemStateCached));
    const auto path = MFActorItemSnapshotCache::snapshotPathForIdentifier(id);
    EXPECT_EQ(path.filename().string(), id->string() + ".png");
    EXPECT_EQ(path.parent_path().filename().string(), "SceneThumbnailCache");
    EXPECT_EQ(path.parent_path().parent_path().filename().string(), "Mail");
    ASSERT_TRUE(std::filesystem::exists(path));

    // A memory warning drops it; the next request reads the file instead
    // of drawing again.
    gnd::GndNotificationCenter::defaultCenter().postNotificationName(tv::TVApplicationDidReceiveMemoryWarningNotification);
    EXPECT_EQ(stateOf(id), MFSnapshotCacheItemStateEvicted);
    // Eviction drops the image but keeps the item, so the card can still be requested.
    EXPECT_FALSE(cache->itemForIdentifier(id)->snapshotImage());
    tv::TVBitmapImagePtr reread;
    cache->requestSnapshotItemWithIdentifier(id, [&](tv::TVBitmapImagePtr image) { reread = image; });
    ASSERT_TRUE(runUntil([&] { return reread != nullptr; }));
    EXPECT_EQ(delegate.drawn.size(), 1u);
    EXPECT_EQ(stateOf(id), MFSnapshotCacheItemStateCached);
    // The PNG is read back at the screen's scale even though the card was drawn at 1. The pixel
    // count stays 20; only the size in points can differ.
    EXPECT_DOUBLE_EQ(reread->scale(), tv::TVScreen::mainScreen().scale());
    EXPECT_EQ(reread->pixelWidth(), 20);
    const auto c = reread->pixelColor(5, 5);
    EXPECT_NEAR(c.red, 1, 0.01);
    EXPECT_NEAR(c.green, 0, 0.01);
}

TEST_F(SnapshotCacheTest, ARequestWhileTheCardIsBeingDrawnIsDropped) {
    auto id = prim::UUID::random();
    delegate.colors[id->string()] = tv::TVColor::grayColor();
    cache->setIdentifiersToCache({id});
    ASSERT_TRUE(settlesIn(id, MFSnapshotCacheItemStateNeedsUpdate));
    int inner = 0, outer = 0;
    // If the nested request were taken up, it would draw again, which would request again without
    // end. It is dropped without calling its completion.
    delegate.whileDrawing = [&](const MFSnapshotIdentifier& drawing) {
        cache->requestSnapshotItemWithIdentifier(drawing, [&](tv::TVBitmapImagePtr) { ++inner; });
    };
    cache->requestSnapshotItemWithIdentifier(id, [&](tv::TVBitmapImagePtr image) {
        ++outer;
        EXPECT_TRUE(image);
    });
    ASSERT_TRUE(runUntil([&] { return outer == 1; }));
    // Leaves time for a stray second completion to arrive before the counts are checked.
    runloop::RunLoop::main().runUntil([] { return false; }, 20ms);
    EXPECT_EQ(inner, 0);
    EXPECT_EQ(delegate.drawn.size(), 1u);
    EXPECT_FALSE(cache->itemForIdentifier(id)->isUpdating());

    // A card the delegate cannot draw: no completion, and it waits evicted.
    auto blank = prim::UUID::random();
    cache->setIdentifiersToCache({id, blank});
    ASSERT_TRUE(settlesIn(blank, MFSnapshotCacheItemStateNeedsUpdate));
    bool called = false;
    // The hook is removed first, as it would otherwise make a nested request for the blank card as
    // well.
    delegate.whileDrawing = nullptr;
    // A known card with no picture gets no answer at all, unlike an unknown card, which is
    // answered with null. Code waiting on a completion must allow for this.
    cache->requestSnapshotItemWithIdentifier(blank, [&](tv::TVBitmapImagePtr) { called = true; });
    runloop::RunLoop::main().runUntil([] { return false; }, 20ms);
    EXPECT_FALSE(called);
    EXPECT_EQ(stateOf(blank), MFSnapshotCacheItemStateEvicted);
}

// A PNG header claiming `width` x `height` pixels, with valid checksums.
std::string pngHeader(uint32_t width, uint32_t height) {
    std::string ihdr = "IHDR";
    // Each number is written as four bytes, highest first: 200 becomes 00 00 00 C8.
    for (uint32_t v : {width, height})
        for (int shift = 24; shift >= 0; shift -= 8) ihdr += char((v >> shift) & 0xFF);
    // The length is given because the literal holds zero bytes, at which a plain C string would
    // end. The signature below needs the same.
    ihdr += std::string("\x08\x06\x00\x00\x00", 5);
    // The checksum covers the chunk's type and data but not its length field, so it is taken
    // before the signature and length are put in front.
    const uint32_t crc = uint32_t(crc32(0, reinterpret_cast<const Bytef*>(ihdr.data()), uInt(ihdr.size())));
    std::string out("\x89PNG\r\n\x1a\n\x00\x00\x00\x0d", 12);
    out += ihdr;
    for (int shift = 24; shift >= 0; shift -= 8) out += char((crc >> shift) & 0xFF);
    // No picture data follows, so reading the size works and decoding the pixels does not.
    return out;
}

TEST_F(SnapshotCacheTest, SavedFilesCountTheirPixelsAndDamagedOnesAreDrawnAgain) {
    const std::string good = tv::TVBitmapPNGData(*cardPicture(100, 200, tv::TVColor::whiteColor()));
    // The first look reads only the header: 100 * 200 pixels at 4 bytes are 80000, and the card
    // waits as Evicted even if the rest is damaged. The damage shows on request, when decoding
    // fails and the card is drawn again. The huge header would need 60000 * 60000 * 4 bytes, over
    // 14 billion, and is turned down at the first look, like a file that is no PNG.
    const struct {
        const char* name;
        std::string bytes;
        int64_t initialState;
        uint64_t initialSize;
        bool drawnAgain;
    } cases[] = {
        {"whole PNG", good, MFSnapshotCacheItemStateEvicted, 80000, false},
        {"truncated", good.substr(0, good.size() - 40), MFSnapshotCacheItemStateEvicted, 80000, true},
        {"header only", pngHeader(100, 200), MFSnapshotCacheItemStateEvicted, 80000, true},
        {"not a PNG", "BM this is a bitmap of another kind", MFSnapshotCacheItemStateNeedsUpdate, 0, true},
        {"empty", "", MFSnapshotCacheItemStateNeedsUpdate, 0, true},
        {"huge", pngHeader(60000, 60000), MFSnapshotCacheItemStateNeedsUpdate, 0, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto id = prim::UUID::random();
        writeFile(id, c.bytes);
        delegate.colors[id->string()] = tv::TVColor::blackColor();
        // The delegate is shared by all the cases, so its list is emptied to count only this
        // card's drawings.
        delegate.drawn.clear();
        cache->setIdentifiersToCache({id});
        ASSERT_TRUE(runUntil([&] { return stateOf(id) != MFSnapshotCacheItemStateUndetermined; }));
        EXPECT_EQ(stateOf(id), c.initialState);
        EXPECT_EQ(cache->itemForIdentifier(id)->decodedSize(), c.initialSize);
        tv::TVBitmapImagePtr got;
        cache->requestSnapshotItemWithIdentifier(id, [&](tv::TVBitmapImagePtr image) { got = image; });
        ASSERT_TRUE(runUntil([&] { return got != nullptr; }));
        EXPECT_EQ(delegate.drawn.size(), c.drawnAgain ? 1u : 0u);
        // Width and colour both name the source: 100 and white come from the file, 20 and black
        // from the delegate.
        EXPECT_EQ(got->pixelWidth(), c.drawnAgain ? 20 : 100);
        EXPECT_NEAR(got->pixelColor(1, 1).red, c.drawnAgain ? 0 : 1, 0.01);
    }
}

TEST_F(SnapshotCacheTest, ChangingTheSetDeletesTheDroppedCardsFilesOnly) {
    auto a = prim::UUID::random(), b = prim::UUID::random();
    const std::string png = tv::TVBitmapPNGData(*cardPicture(4, 4, tv::TVColor::redColor()));
    writeFile(a, png);
    writeFile(b, png);
    cache->setIdentifiersToCache({a, b});
    ASSERT_TRUE(settlesIn(a, MFSnapshotCacheItemStateEvicted));
    ASSERT_TRUE(settlesIn(b, MFSnapshotCacheItemStateEvicted));
    // The same set again reads nothing: a file replaced now stays unread.
    writeFile(a, "not a picture");
    // The identifier is parsed into a new object with the same value, so the sets must be compared
    // by value and not by pointer. Reading the replaced file would turn the card into NeedsUpdate.
    cache->setIdentifiersToCache({prim::UUID::parse(a->string()), b});
    // Serves the update queue and then the main queue, so that a read started by mistake would
    // have shown its result by now.
    drain();
    runloop::RunLoop::main().runUntil([] { return false; }, 10ms);
    EXPECT_EQ(stateOf(a), MFSnapshotCacheItemStateEvicted);
    cache->setIdentifiersToCache({a});
    EXPECT_FALSE(cache->itemForIdentifier(b));
    // Checked with no wait in between: the file of a dropped card is gone by the time the call
    // returns.
    EXPECT_FALSE(std::filesystem::exists(MFActorItemSnapshotCache::snapshotPathForIdentifier(b)));
    EXPECT_TRUE(std::filesystem::exists(MFActorItemSnapshotCache::snapshotPathForIdentifier(a)));
}

TEST_F(SnapshotCacheTest, AnEvictionPassEvictsEveryCardTheDelegateLetsGo) {
    std::vector<MFSnapshotIdentifier> ids;
    for (int i = 0; i < 3; ++i) {
        ids.push_back(prim::UUID::random());
        delegate.colors[ids.back()->string()] = tv::TVColor::whiteColor();
    }
    delegate.keep.insert(ids[2]->string());
    // Taken from a real picture, as the bytes per row are the bitmap's own choice.
    const uint64_t one = cardPicture(20, 10, tv::TVColor::whiteColor())->bytesPerRow() * 10;
    // Room for two cards and a byte: the third fills it.
    cache->setCapacity(int64_t(2 * one + 1));
    cache->setIdentifiersToCache(ids);
    for (const auto& id : ids) ASSERT_TRUE(settlesIn(id, MFSnapshotCacheItemStateNeedsUpdate));
    // A true result means that a drawing was started; further down, a cached card gives false.
    for (const auto& id : ids) ASSERT_TRUE(cache->ensureSnapshotIsValidForItemWithIdentifier(id));
    // Saving cards do not count; once written they do, and the budget is spent.
    for (const auto& id : ids) ASSERT_TRUE(settlesIn(id, MFSnapshotCacheItemStateCached));
    EXPECT_TRUE(delegate.evicted.empty());
    // The three cards leave 2 * one + 1 - 3 * one = 1 - one, which is negative. Going over the
    // budget evicts nothing by itself; a pass has to be asked for.
    EXPECT_LT(cache->_remainingCapacity(), 0);
    cache->evictSnapshotItemsIfNecessary();
    EXPECT_TRUE(delegate.evicted.empty()) << "the pass runs later, on the main queue";
    ASSERT_TRUE(runUntil([&] { return delegate.evicted.size() >= 2; }));
    // Two evictions end the wait above, so this gives a wrong third one time to appear.
    runloop::RunLoop::main().runUntil([] { return false; }, 20ms);
    EXPECT_EQ(stateOf(ids[0]), MFSnapshotCacheItemStateEvicted);
    EXPECT_EQ(stateOf(ids[1]), MFSnapshotCacheItemStateEvicted);
    EXPECT_EQ(delegate.evicted.size(), 2u) << "every card let go, though one would have been enough";
    EXPECT_NE(stateOf(ids[2]), MFSnapshotCacheItemStateEvicted) << "kept by the delegate";
    EXPECT_TRUE(cache->itemForIdentifier(ids[2])->snapshotImage());
    // One card remains, leaving 2 * one + 1 - one = one + 1 bytes.
    EXPECT_GT(cache->_remainingCapacity(), 0);
    // A cached card is valid: no new drawing.
    EXPECT_EQ(stateOf(ids[2]), MFSnapshotCacheItemStateCached);
    EXPECT_FALSE(cache->ensureSnapshotIsValidForItemWithIdentifier(ids[2]));
    EXPECT_EQ(delegate.drawn.size(), 3u);
    // Invalidating now draws it again at once.
    cache->invalidateSnapshotItemNow(true, ids[2]);
    // The drawing happens inside the call, and the state goes back to Saving until the new file is
    // written.
    EXPECT_EQ(delegate.drawn.size(), 4u);
    EXPECT_EQ(stateOf(ids[2]), MFSnapshotCacheItemStateSaving);
}

TEST_F(SnapshotCacheTest, AMemoryWarningEvictsEveryCardAndTellsTheDelegateOfEach) {
    auto drawnCard = prim::UUID::random(), noFile = prim::UUID::random();
    delegate.colors[drawnCard->string()] = tv::TVColor::whiteColor();
    cache->setIdentifiersToCache({drawnCard, noFile});
    ASSERT_TRUE(settlesIn(noFile, MFSnapshotCacheItemStateNeedsUpdate));
    ASSERT_TRUE(settlesIn(drawnCard, MFSnapshotCacheItemStateNeedsUpdate));
    // The card is now drawn but its save is not waited for, so the warning can arrive while the
    // file is being written.
    ASSERT_TRUE(cache->ensureSnapshotIsValidForItemWithIdentifier(drawnCard));
    delegate.keep = {drawnCard->string(), noFile->string()}; // not asked on a warning
    gnd::GndNotificationCenter::defaultCenter().postNotificationName(tv::TVApplicationDidReceiveMemoryWarningNotification);
    // States change while the notification is being posted, but the delegate may hear of it later,
    // hence the wait below. The card that never had an image is evicted and reported too.
    EXPECT_EQ(stateOf(drawnCard), MFSnapshotCacheItemStateEvicted);
    EXPECT_EQ(stateOf(noFile), MFSnapshotCacheItemStateEvicted);
    ASSERT_TRUE(runUntil([&] { return delegate.evicted.size() == 2; }));
    // The save under way does not bring the dropped image back as cached.
    drain();
    runloop::RunLoop::main().runUntil([] { return false; }, 20ms);
    EXPECT_EQ(stateOf(drawnCard), MFSnapshotCacheItemStateEvicted);
}

// A save still queued when its cache goes is dropped rather than run later
// against what the cache (or, at exit, the process) has torn down by then:
// no file appears for a card nobody holds any more.
TEST_F(SnapshotCacheTest, ASaveStillQueuedWhenTheCacheGoesIsDropped) {
    auto id = prim::UUID::random();
    delegate.colors[id->string()] = tv::TVColor::redColor();
    cache->setIdentifiersToCache({id});
    ASSERT_TRUE(settlesIn(id, MFSnapshotCacheItemStateNeedsUpdate));
    const auto path = MFActorItemSnapshotCache::snapshotPathForIdentifier(id);
    // The test keeps its own reference to the queue, as it has to resume and use it after the
    // cache is gone.
    const dispatch::QueuePtr queue = cache->snapshotUpdateQueue();
    // Suspending first makes the order certain: the drawing still runs on this thread, but the
    // save can only wait in the queue.
    queue->suspend();
    ASSERT_TRUE(cache->ensureSnapshotIsValidForItemWithIdentifier(id));
    EXPECT_EQ(stateOf(id), MFSnapshotCacheItemStateSaving) << "its file is still to be written";
    // Releases the test's only reference while the save is pending. TearDown then finds no cache
    // to drain.
    cache.reset();
    queue->resume();
    auto done = std::make_shared<std::atomic<bool>>(false);
    // Queued behind the save, so once the flag is set the save has had its turn and a missing file
    // means that it was dropped.
    queue->async([done] { *done = true; });
    ASSERT_TRUE(runUntil([&] { return done->load(); }));
    EXPECT_FALSE(std::filesystem::exists(path));
}

TEST_F(SnapshotCacheTest, TheStaleFileSweepDeletesOnlyInsideTheCacheDirectory) {
    const auto dir = _MFSceneThumbnailCacheDirectoryPath();
    auto kept = prim::UUID::random(), stale = prim::UUID::random();
    // The contents are not pictures: the sweep goes by file name and does not need to read them.
    writeFile(kept, "k");
    writeFile(stale, "s");
    // A sibling of the cache directory, so a sweep that followed either link below would delete
    // the file in it.
    const auto outside = dir.parent_path() / ("outside-" + kept->string());
    std::filesystem::create_directories(outside);
    std::ofstream(outside / "precious.png") << "p";
    std::filesystem::create_directory_symlink(outside, dir / "linked");
    std::filesystem::create_symlink(outside / "precious.png", dir / (stale->string() + "-link.png"));
    // A kept card's name does not protect a file in a subdirectory, nor one with an extra .tmp
    // ending. Only the exact name directly in the cache directory counts.
    std::filesystem::create_directories(dir / "nested");
    std::ofstream(dir / "nested" / (kept->string() + ".png")) << "n";
    std::ofstream(dir / (kept->string() + ".png.tmp")) << "t";

    // The sweep is static and needs no cache object; it is finished on return, so the directory
    // can be listed straight away.
    MFActorItemSnapshotCache::removeSavedSnapshotsKeepingSnapshotsWithIdentifiers({kept});
    std::vector<std::string> left;
    for (const auto& e : std::filesystem::directory_iterator(dir)) left.push_back(e.path().filename().string());
    // Both links, the nested directory, the temporary file and the stale picture must all be gone.
    // With one name left, the listing order does not matter.
    EXPECT_EQ(left, std::vector<std::string>{kept->string() + ".png"});
    EXPECT_TRUE(std::filesystem::exists(outside / "precious.png"));
    // The sweep leaves this directory alone, so the test removes it itself.
    std::filesystem::remove_all(outside);
}

} // namespace
} // namespace tessel::quillon
