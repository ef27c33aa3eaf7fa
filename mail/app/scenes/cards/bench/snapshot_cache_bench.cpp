// Twenty evicted card snapshots requested back through the cache (file read
// and PNG decode on its update queue, admitted on the main thread), beside a
// plain read and libpng decode of the same files; and the cache saving
// twenty fresh snapshots beside a plain libpng write of the same bitmaps.
#include "mail/app/scenes/cards/mf_actor_item_snapshot_cache.h"

#include "platform/runloop/runloop.h"

#include <benchmark/benchmark.h>
#include <png.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace tessel::quillon {
namespace {

constexpr int kCards = 20;

// A card as the phone shows it, at a third of its points per side (the
// cache's work grows with the pixels, the comparison does not).
tv::TVBitmapImagePtr cardPicture(int index) {
    auto card = tv::TVView::create(tv::TVRect{0, 0, 390, 280});
    card->setBackgroundColor(tv::TVColor::whiteColor());
    for (int i = 0; i < 12; ++i) {
        auto line = tv::TVView::create(tv::TVRect{16, 20.0 + i * 20, 200.0 + (i * 37 + index * 11) % 150, 10});
        line->setBackgroundColor(tv::TVColor::colorWithWhiteAlpha(0.2 + 0.05 * (i % 5), 1));
        card->addSubview(line);
    }
    return tv::TVBitmapImageOfView(*card, 2);
}

struct Delegate : MFActorItemSnapshotCacheDelegate {
    std::vector<tv::TVBitmapImagePtr> pictures;
    std::vector<MFSnapshotIdentifier> ids;
    tv::TVBitmapImagePtr snapshotCacheUpdatedSnapshotForItemWithIdentifier(MFActorItemSnapshotCache&,
                                                                           const MFSnapshotIdentifier& id) override {
        for (size_t i = 0; i < ids.size(); ++i)
            if (ids[i]->string() == id->string()) return pictures[i];
        return nullptr;
    }
    void snapshotCacheDidCacheSnapshotForItemWithIdentifier(MFActorItemSnapshotCache&,
                                                            const MFSnapshotIdentifier&) override {}
    void snapshotCacheDidEvictSnapshotForItemWithIdentifier(MFActorItemSnapshotCache&,
                                                            const MFSnapshotIdentifier&) override {}
    bool snapshotCacheShouldEvictSnapshotForItemWithIdentifier(MFActorItemSnapshotCache&,
                                                               const MFSnapshotIdentifier&) override {
        return true;
    }
};

struct Cards {
    Delegate delegate;
    std::shared_ptr<MFActorItemSnapshotCache> cache = MFActorItemSnapshotCache::create();
    Cards() {
        runloop::RunLoop::main();
        for (int i = 0; i < kCards; ++i) {
            delegate.pictures.push_back(cardPicture(i));
            delegate.ids.push_back(prim::UUID::random());
        }
        cache->setDelegate(&delegate);
        cache->setIdentifiersToCache(delegate.ids);
        // Serving the main queue: the cache's file work hands its results
        // to the main thread and waits for it.
        runloop::RunLoop::main().runUntil([&] { return !anyIn(MFSnapshotCacheItemStateUndetermined); },
                                          std::chrono::seconds(60));
    }
    bool anyIn(int64_t state) const {
        for (const auto& id : delegate.ids)
            if (cache->itemForIdentifier(id)->state() == state) return true;
        return false;
    }
    bool allIn(int64_t state) const {
        for (const auto& id : delegate.ids)
            if (cache->itemForIdentifier(id)->state() != state) return false;
        return true;
    }
    // Every card drawn and its file written.
    void saveAll() {
        for (const auto& id : delegate.ids) cache->invalidateSnapshotItemNow(true, id);
        runloop::RunLoop::main().runUntil([&] { return allIn(MFSnapshotCacheItemStateCached); }, std::chrono::seconds(60));
    }
    // As a memory warning does: every image leaves memory, the files stay.
    void evictAll() {
        cache->_didReceiveMemoryWarning();
        runloop::RunLoop::main().runUntil([] { return false; }, std::chrono::milliseconds(0));
    }
};

Cards& cards() {
    static Cards* c = [] {
        auto* made = new Cards();
        made->saveAll();
        return made;
    }();
    return *c;
}

void BM_CacheRequestsEvictedSnapshots(benchmark::State& state) {
    state.SetLabel("vs BM_PlainReadAndDecode; goal <= 3x");
    auto& c = cards();
    for (auto _ : state) {
        state.PauseTiming();
        c.evictAll();
        state.ResumeTiming();
        int answered = 0;
        for (const auto& id : c.delegate.ids)
            c.cache->requestSnapshotItemWithIdentifier(id, [&](tv::TVBitmapImagePtr image) {
                benchmark::DoNotOptimize(image.get());
                ++answered;
            });
        runloop::RunLoop::main().runUntil([&] { return answered == kCards; }, std::chrono::seconds(60));
        if (answered != kCards) state.SkipWithError("requests not answered");
    }
    state.SetItemsProcessed(state.iterations() * kCards);
}
BENCHMARK(BM_CacheRequestsEvictedSnapshots)->Unit(benchmark::kMillisecond)->UseRealTime();

// The baseline: the same files read and decoded with libpng's own reader.
void BM_PlainReadAndDecode(benchmark::State& state) {
    auto& c = cards();
    std::vector<std::string> paths;
    for (const auto& id : c.delegate.ids) paths.push_back(MFActorItemSnapshotCache::snapshotPathForIdentifier(id));
    std::vector<uint8_t> pixels;
    for (auto _ : state) {
        for (const auto& path : paths) {
            std::ifstream in(path, std::fstream::binary);
            const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
            png_image image{};
            image.version = PNG_IMAGE_VERSION;
            if (!png_image_begin_read_from_memory(&image, bytes.data(), bytes.size())) {
                state.SkipWithError("unreadable");
                return;
            }
            image.format = PNG_FORMAT_BGRA;
            pixels.resize(PNG_IMAGE_SIZE(image));
            png_image_finish_read(&image, nullptr, pixels.data(), 0, nullptr);
            benchmark::DoNotOptimize(pixels.data());
        }
    }
    state.SetItemsProcessed(state.iterations() * kCards);
}
BENCHMARK(BM_PlainReadAndDecode)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_CacheSavesSnapshots(benchmark::State& state) {
    state.SetLabel("vs BM_PlainPNGWrite; goal <= 3x");
    auto& c = cards();
    for (auto _ : state) c.saveAll();
    state.SetItemsProcessed(state.iterations() * kCards);
}
BENCHMARK(BM_CacheSavesSnapshots)->Unit(benchmark::kMillisecond)->UseRealTime();

// The baseline: libpng's simplified writer, to files beside the cache's.
void BM_PlainPNGWrite(benchmark::State& state) {
    auto& c = cards();
    const auto dir = _MFSceneThumbnailCacheDirectoryPath();
    for (auto _ : state) {
        for (int i = 0; i < kCards; ++i) {
            const auto& picture = *c.delegate.pictures[size_t(i)];
            png_image image{};
            image.version = PNG_IMAGE_VERSION;
            image.width = png_uint_32(picture.pixelWidth());
            image.height = png_uint_32(picture.pixelHeight());
            image.format = PNG_FORMAT_BGRA; // cairo's words on a little-endian machine
            const std::string path = (dir / ("plain-" + std::to_string(i) + ".png")).string();
            png_image_write_to_file(&image, path.c_str(), 0, picture.pixels().data(),
                                    png_int_32(picture.bytesPerRow()), nullptr);
        }
    }
    state.SetItemsProcessed(state.iterations() * kCards);
}
BENCHMARK(BM_PlainPNGWrite)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace
} // namespace tessel::quillon
