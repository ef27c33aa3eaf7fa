#include <gdk-pixbuf/gdk-pixbuf.h>
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <limits>
#include <vector>

#include "platform/base/paths.h"
#include "platform/raster2d/r2d_image.h"

namespace tessel::raster {
namespace {

using Rgba = std::array<uint8_t, 4>;

// Writes a PNG of `width` x rows of the pixels given (RGBA, or RGB when
// `alpha` is false and the fourth byte is ignored).
std::filesystem::path writePng(const std::string& name, int width, const std::vector<Rgba>& pixels, bool alpha = true) {
    const int height = int(pixels.size()) / width;
    GdkPixbuf* pixbuf = gdk_pixbuf_new(GDK_COLORSPACE_RGB, alpha, 8, width, height);
    const int stride = gdk_pixbuf_get_rowstride(pixbuf);
    guint8* data = gdk_pixbuf_get_pixels(pixbuf);
    const int channels = alpha ? 4 : 3;
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            for (int c = 0; c < channels; ++c) data[y * stride + x * channels + c] = pixels[size_t(y * width + x)][size_t(c)];
    const auto path = paths::resolve(name);
    GError* error = nullptr;
    const bool saved = gdk_pixbuf_save(pixbuf, path.c_str(), "png", &error, nullptr);
    if (error) g_error_free(error);
    g_object_unref(pixbuf);
    EXPECT_TRUE(saved) << path;
    return path;
}

// The BGRx bytes of pixel (x, y) of a one-block set.
Rgba pixelAt(const R2DImageBlockSet& set, size_t x, size_t y) {
    const R2DImageBlock& b = set.blocks().front();
    const uint8_t* p = b.pixels + y * b.bytesPerRow + x * 4;
    return {p[0], p[1], p[2], p[3]};
}

TEST(Raster2DImage, AFileIsDescribedAsPremultipliedLittleEndianBGRA) {
    const auto path = writePng("r2d-describe.png", 3, {{1, 2, 3, 4}, {1, 2, 3, 4}, {1, 2, 3, 4}, {1, 2, 3, 4}, {1, 2, 3, 4}, {1, 2, 3, 4}});
    const auto image = R2DImageCreateWithContentsOfFile(path);
    ASSERT_TRUE(image);
    EXPECT_EQ(image->width, 3u);
    EXPECT_EQ(image->height, 2u);
    EXPECT_EQ(image->bytesPerRow, 12u);
    EXPECT_EQ(image->bitsPerComponent, 8u);
    EXPECT_EQ(image->bitsPerPixel, 32u);
    EXPECT_TRUE(image->hasAlpha);
    EXPECT_EQ(image->bitmapInfo, kR2DBitmapByteOrder32Little | kR2DAlphaPremultipliedFirst);
    EXPECT_TRUE(image->provider);
    EXPECT_EQ(image->pixels, nullptr);
}

TEST(Raster2DImage, WhatIsNotAnImageGivesNoImage) {
    EXPECT_EQ(R2DImageCreateWithContentsOfFile(paths::resolve("r2d-missing.png")), nullptr);
    const auto text = paths::resolve("r2d-text.png");
    std::ofstream(text) << "this is not a picture\n";
    EXPECT_EQ(R2DImageCreateWithContentsOfFile(text), nullptr);
}

TEST(Raster2DImage, PixelsComeBlueFirstAndPremultiplied) {
    const struct {
        Rgba rgba;
        bool alpha;
        Rgba bgra;
    } cases[] = {
        {{10, 20, 30, 255}, true, {30, 20, 10, 255}},
        {{200, 100, 50, 128}, true, {25, 50, 100, 128}}, // each scaled by 128/255, rounded down
        {{255, 255, 255, 0}, true, {0, 0, 0, 0}},
        {{255, 0, 128, 1}, true, {0, 0, 1, 1}},
        {{10, 20, 30, 0}, false, {30, 20, 10, 255}}, // no alpha channel: opaque
    };
    for (const auto& c : cases) {
        const auto path = writePng("r2d-pixel.png", 1, {c.rgba}, c.alpha);
        const auto image = R2DImageCreateWithContentsOfFile(path);
        ASSERT_TRUE(image);
        const auto set = image->provider->copyImageBlockSet({0, 0, 1, 1}, {});
        ASSERT_TRUE(set);
        ASSERT_EQ(set->blocks().size(), 1u);
        EXPECT_EQ(pixelAt(*set, 0, 0), c.bgra) << testing::PrintToString(c.rgba) << " alpha " << c.alpha;
    }
}

TEST(Raster2DImage, APartOfTheImageComesInOneBlockWithAlignedRows) {
    std::vector<Rgba> pixels;
    for (uint8_t y = 0; y < 3; ++y)
        for (uint8_t x = 0; x < 5; ++x) pixels.push_back({uint8_t(10 * x), uint8_t(10 * y), 0, 255});
    const auto image = R2DImageCreateWithContentsOfFile(writePng("r2d-part.png", 5, pixels));
    ASSERT_TRUE(image);
    const struct {
        R2DRect rect;
        size_t alignment;
        size_t bytesPerRow;
    } cases[] = {
        {{0, 0, 5, 3}, 4, 20}, {{1, 1, 3, 2}, 4, 12}, {{1, 1, 3, 2}, 16, 16},
        {{2, 0, 3, 3}, 0, 12}, {{4, 2, 1, 1}, 64, 64},
    };
    for (const auto& c : cases) {
        R2DImageBlockSetOptions options;
        options.bytesPerRowAlignment = c.alignment;
        const auto set = image->provider->copyImageBlockSet(c.rect, options);
        ASSERT_TRUE(set);
        EXPECT_EQ(set->rect(), c.rect);
        ASSERT_EQ(set->blocks().size(), 1u);
        const auto& b = set->blocks().front();
        EXPECT_EQ(b.width, c.rect.width);
        EXPECT_EQ(b.height, c.rect.height);
        EXPECT_EQ(b.bytesPerRow, c.bytesPerRow) << "alignment " << c.alignment;
        for (size_t y = 0; y < c.rect.height; ++y)
            for (size_t x = 0; x < c.rect.width; ++x)
                EXPECT_EQ(pixelAt(*set, x, y), (Rgba{0, uint8_t(10 * (c.rect.y + y)), uint8_t(10 * (c.rect.x + x)), 255}))
                    << "at " << x << "," << y << " of rect at " << c.rect.x << "," << c.rect.y;
    }
}

TEST(Raster2DImage, ARectOutsideTheImageOrEmptyGivesNoPixels) {
    const auto image = R2DImageCreateWithContentsOfFile(writePng("r2d-bounds.png", 2, {{1, 1, 1, 255}, {2, 2, 2, 255}, {3, 3, 3, 255}, {4, 4, 4, 255}}));
    ASSERT_TRUE(image);
    constexpr size_t kHuge = std::numeric_limits<size_t>::max();
    const R2DRect rects[] = {
        {0, 0, 3, 1}, {0, 0, 1, 3}, {1, 0, 2, 1}, {0, 1, 1, 2}, {2, 0, 1, 1}, {0, 0, 0, 1}, {0, 0, 1, 0},
        {kHuge, 0, 2, 1}, {0, kHuge, 1, 2}, {1, 0, kHuge, 1}, // sums that wrap around
    };
    for (const auto& r : rects)
        EXPECT_EQ(image->provider->copyImageBlockSet(r, {}), nullptr) << r.x << "," << r.y << " " << r.width << "x" << r.height;
    EXPECT_TRUE(image->provider->copyImageBlockSet({1, 1, 1, 1}, {}));
}

TEST(Raster2DImage, TheFileIsDecodedWhenThePixelsAreAskedFor) {
    const auto path = writePng("r2d-late.png", 1, {{10, 20, 30, 255}});
    const auto image = R2DImageCreateWithContentsOfFile(path);
    ASSERT_TRUE(image);
    writePng("r2d-late.png", 1, {{40, 50, 60, 255}});
    auto set = image->provider->copyImageBlockSet({0, 0, 1, 1}, {});
    ASSERT_TRUE(set);
    EXPECT_EQ(pixelAt(*set, 0, 0), (Rgba{60, 50, 40, 255}));
    std::filesystem::remove(path);
    EXPECT_EQ(image->provider->copyImageBlockSet({0, 0, 1, 1}, {}), nullptr);
    // Pixels already handed out stay with their set.
    EXPECT_EQ(pixelAt(*set, 0, 0), (Rgba{60, 50, 40, 255}));
}

} // namespace
} // namespace tessel::raster

namespace tessel::tv {
namespace {

TEST(TVRasterImage, ItsSizeIsTheBitmapsOverTheScale) {
    auto bitmap = std::make_shared<raster::R2DImage>();
    bitmap->width = 30;
    bitmap->height = 12;
    const struct {
        raster::R2DImageRef bitmap;
        double scale;
        double width, height;
    } cases[] = {
        {bitmap, 1, 30, 12}, {bitmap, 3, 10, 4}, {bitmap, 0.5, 60, 24}, {bitmap, 0, 0, 0}, {bitmap, -2, 0, 0}, {nullptr, 2, 0, 0},
    };
    for (const auto& c : cases) {
        TVRasterImage image(c.bitmap, c.scale, TVImageOrientation::Left);
        EXPECT_EQ(image.size().width, c.width) << "scale " << c.scale;
        EXPECT_EQ(image.size().height, c.height) << "scale " << c.scale;
        EXPECT_EQ(image.scale(), c.scale);
        EXPECT_EQ(image.imageOrientation(), TVImageOrientation::Left);
        EXPECT_EQ(image.bitmap(), c.bitmap);
    }
}

} // namespace
} // namespace tessel::tv
