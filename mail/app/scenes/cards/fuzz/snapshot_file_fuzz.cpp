// A card's saved snapshot file is read back at launch and whenever an
// evicted card is shown: whatever bytes are there, the header check and the
// decoder agree, never decode more pixels than a snapshot may have, and
// hand back a bitmap whose buffer holds every row.
#include <cstddef>
#include <cstdint>

#include <fstream>

#include "mail/app/scenes/cards/mf_actor_item_snapshot_cache.h"
#include "platform/testing/fuzz_check.h"

using namespace tessel;
using tessel::testing::fuzzCheck;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const auto identifier = prim::UUID::random();
    {
        std::ofstream out(quillon::MFActorItemSnapshotCache::snapshotPathForIdentifier(identifier),
                          std::fstream::binary | std::fstream::trunc);
        out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
    }
    const auto announced = quillon::MFActorItemSnapshotCache::_savedSnapshotDecodedSize(identifier);
    const auto image = quillon::MFActorItemSnapshotCache::_fetchSavedSnapshotImageFromDiskWithIdentifier(identifier, tv::TVScreen::mainScreen().scale());
    if (announced) fuzzCheck(*announced > 0 && *announced <= quillon::kMFSnapshotMaximumPixels * 4);
    if (image) {
        // Only a file whose header passed is decoded, to the size it gave.
        fuzzCheck(announced.has_value());
        fuzzCheck(uint64_t(image->pixelWidth()) * uint64_t(image->pixelHeight()) * 4 == *announced);
        fuzzCheck(image->pixels().size() >= image->bytesPerRow() * size_t(image->pixelHeight()));
        fuzzCheck(image->bytesPerRow() >= size_t(image->pixelWidth()) * 4);
        // What was read writes back out as a PNG of the same size.
        const std::string png = tv::TVBitmapPNGData(*image);
        const auto again = tv::TVPNGDataSize(png);
        fuzzCheck(again && int64_t(again->width) == image->pixelWidth() && int64_t(again->height) == image->pixelHeight());
    }
    return 0;
}
