#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "mail/app/conversation/tv_image_wayfarer_immediate_decoding.h"
#include "platform/base/paths.h"

using namespace tessel;
using namespace tessel::quillon;

namespace {

// A provider that answers with blocks of its own making.
class FixedProvider : public raster::R2DImageProvider {
public:
    FixedProvider(raster::R2DRect rect, size_t blocks) : rect_(rect), blocks_(blocks) {}
    // The requested rectangle and the options are ignored, so the answer can disagree with the
    // bitmap that asks.
    raster::R2DImageBlockSetRef copyImageBlockSet(raster::R2DRect, const raster::R2DImageBlockSetOptions&) override {
        auto pixels = std::make_shared<std::vector<uint8_t>>(rect_.width * rect_.height * 4, 0x7f);
        // The blocks hold bare pointers into one shared buffer, which is why the buffer is handed
        // to the block set together with them. More than one block therefore changes the count and
        // nothing else.
        std::vector<raster::R2DImageBlock> blocks(blocks_, {rect_.width, rect_.height, rect_.width * 4, pixels->data()});
        return std::make_shared<raster::R2DImageBlockSet>(rect_, blocks, pixels);
    }

private:
    raster::R2DRect rect_;
    size_t blocks_;
};

// The default size of 4 by 2 matches the rectangles used below, so each case differs from a usable
// image in one respect. The bitmap gets a provider but no pixels.
std::shared_ptr<tv::TVRasterImage> imageWith(raster::R2DImageProviderRef provider, size_t w = 4, size_t h = 2) {
    auto bitmap = std::make_shared<raster::R2DImage>();
    bitmap->width = w;
    bitmap->height = h;
    bitmap->provider = std::move(provider);
    return std::make_shared<tv::TVRasterImage>(bitmap, 3, tv::TVImageOrientation::Left);
}

const unsigned char kPNG[] = {
    0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a, 0x00, 0x00, 0x00, 0x0d, 0x49, 0x48, 0x44, 0x52, 0x00, 0x00,
    0x00, 0x01, 0x00, 0x00, 0x00, 0x01, 0x08, 0x06, 0x00, 0x00, 0x00, 0x1f, 0x15, 0xc4, 0x89, 0x00, 0x00, 0x00,
    0x0d, 0x49, 0x44, 0x41, 0x54, 0x78, 0x9c, 0x63, 0xf8, 0xcf, 0xc0, 0xf0, 0x1f, 0x00, 0x05, 0x00, 0x01, 0xff,
    0x89, 0x99, 0x3d, 0x1d, 0x00, 0x00, 0x00, 0x00, 0x49, 0x45, 0x4e, 0x44, 0xae, 0x42, 0x60, 0x82};

} // namespace

// Comparing shared pointers tests identity: an equal-looking copy would fail.
TEST(ImmediateDecoding, EveryObstacleGivesTheSameImageBack) {
    auto plain = tv::TVImage::imageNamed("TVActivityPrint.png");
    EXPECT_EQ(decodeImageUsingImmediateDecodingIfPossible(plain), plain);
    auto noProvider = imageWith(nullptr);
    EXPECT_EQ(decodeImageUsingImmediateDecodingIfPossible(noProvider), noProvider);
    auto severalBlocks = imageWith(std::make_shared<FixedProvider>(raster::R2DRect{0, 0, 4, 2}, 2));
    EXPECT_EQ(decodeImageUsingImmediateDecodingIfPossible(severalBlocks), severalBlocks);
    auto wrongRect = imageWith(std::make_shared<FixedProvider>(raster::R2DRect{0, 0, 4, 1}, 1));
    EXPECT_EQ(decodeImageUsingImmediateDecodingIfPossible(wrongRect), wrongRect);
    // The empty rectangle agrees with the 0 by 0 bitmap and there is a single block, so the lack
    // of pixels is the only obstacle left.
    auto noPixels = imageWith(std::make_shared<FixedProvider>(raster::R2DRect{0, 0, 0, 0}, 1), 0, 0);
    EXPECT_EQ(decodeImageUsingImmediateDecodingIfPossible(noPixels), noPixels);
}

TEST(ImmediateDecoding, ADecodedImageTakesTheScreensScaleAndUp) {
    const auto path = paths::resolve("immediate-decoding.png");
    // The temporary stream closes at the end of this statement, so the bytes are on disk before
    // the next line reads them.
    std::ofstream(path, std::fstream::binary).write(reinterpret_cast<const char*>(kPNG), sizeof kPNG);
    auto bitmap = raster::R2DImageCreateWithContentsOfFile(path);
    ASSERT_TRUE(bitmap);
    auto image = std::make_shared<tv::TVRasterImage>(bitmap, 3, tv::TVImageOrientation::Right);
    auto& screen = tv::TVScreen::mainScreen();
    const double scale = screen.scale();
    screen.setScale(2);
    auto decoded = std::dynamic_pointer_cast<tv::TVRasterImage>(decodeImageUsingImmediateDecodingIfPossible(image));
    // Restored before the first ASSERT that follows, so a failure there cannot leave the altered
    // scale to later tests.
    screen.setScale(scale);
    ASSERT_TRUE(decoded);
    ASSERT_NE(decoded, image);
    EXPECT_EQ(decoded->scale(), 2);
    EXPECT_EQ(decoded->imageOrientation(), tv::TVImageOrientation::Up);
    const auto& b = *decoded->bitmap();
    EXPECT_EQ(b.width, 1u);
    EXPECT_EQ(b.height, 1u);
    EXPECT_EQ(b.bitmapInfo, 0x2002u); // little-endian, premultiplied alpha first
    ASSERT_TRUE(b.pixels);
    EXPECT_EQ(b.provider, nullptr);
    std::filesystem::remove(path);
}
