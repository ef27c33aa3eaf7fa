// Raster2D stand-in: bitmap images as the share activities decode them. An
// image is a bitmap description (size, layout, colour space, byte order)
// over either its pixels or an image provider that decodes pixels on
// request as block sets (rectangles of pixel rows). TouchViews images that
// stand for one are TVRasterImage. Thread-safe once made.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/touchviews/tv_view.h"

namespace tessel::raster {

// Byte order and alpha of a bitmap, as the bitmap info word spells them.
inline constexpr uint32_t kR2DBitmapByteOrder32Little = 0x2000;
inline constexpr uint32_t kR2DAlphaPremultipliedFirst = 2;
inline constexpr uint32_t kR2DAlphaNoneSkipFirst = 6;

struct R2DRect {
    size_t x = 0, y = 0, width = 0, height = 0;
    bool operator==(const R2DRect&) const = default;
};

// One block: `height` rows of `bytesPerRow` bytes, `width` pixels each.
struct R2DImageBlock {
    size_t width = 0, height = 0, bytesPerRow = 0;
    const uint8_t* pixels = nullptr;
};

class R2DImageBlockSet {
public:
    R2DImageBlockSet(R2DRect rect, std::vector<R2DImageBlock> blocks, std::shared_ptr<const void> storage)
        : rect_(rect), blocks_(std::move(blocks)), storage_(std::move(storage)) {}
    R2DRect rect() const { return rect_; }
    const std::vector<R2DImageBlock>& blocks() const { return blocks_; }

private:
    R2DRect rect_;
    std::vector<R2DImageBlock> blocks_;
    std::shared_ptr<const void> storage_; // keeps the pixels
};
using R2DImageBlockSetRef = std::shared_ptr<R2DImageBlockSet>;

enum class R2DBlockFormat { BGRx8 };
struct R2DImageBlockSetOptions {
    R2DBlockFormat format = R2DBlockFormat::BGRx8;
    bool singleBlock = true;
    bool readOnly = true;
    size_t baseAddressAlignment = 4;
    size_t bytesPerRowAlignment = 4;
};

class R2DImageProvider {
public:
    virtual ~R2DImageProvider() = default;
    // The pixels of `rect` at full size; null when they cannot be had.
    virtual R2DImageBlockSetRef copyImageBlockSet(R2DRect rect, const R2DImageBlockSetOptions& options) = 0;
};
using R2DImageProviderRef = std::shared_ptr<R2DImageProvider>;

struct R2DImage {
    size_t width = 0, height = 0;
    size_t bitsPerComponent = 8, bitsPerPixel = 32, bytesPerRow = 0;
    std::string colorSpace = "sRGB";
    uint32_t bitmapInfo = 0;
    bool hasAlpha = false;
    std::vector<double> decode;
    bool shouldInterpolate = true;
    int renderingIntent = 0;
    // Behind the image: a provider that decodes on request, or pixels.
    R2DImageProviderRef provider;
    std::shared_ptr<const void> pixelOwner;
    const uint8_t* pixels = nullptr;
};
using R2DImageRef = std::shared_ptr<const R2DImage>;

// An image of a file gdk-pixbuf reads, decoded only when its provider is
// asked; null when the file is not an image.
R2DImageRef R2DImageCreateWithContentsOfFile(const std::filesystem::path& path);

} // namespace tessel::raster

namespace tessel::tv {

enum class TVImageOrientation { Up = 0, Down = 1, Left = 2, Right = 3 };

// A TouchViews image that stands for a bitmap (null: none behind it).
class TVRasterImage : public TVImage {
public:
    TVRasterImage(raster::R2DImageRef bitmap, double scale, TVImageOrientation orientation);
    const raster::R2DImageRef& bitmap() const { return bitmap_; }
    double scale() const { return scale_; }
    TVImageOrientation imageOrientation() const { return orientation_; }

private:
    raster::R2DImageRef bitmap_;
    double scale_;
    TVImageOrientation orientation_;
};

} // namespace tessel::tv
