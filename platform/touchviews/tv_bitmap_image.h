// Images of pixels: a bitmap in memory (a view tree's snapshot, a PNG file
// read back), drawn scaled to where it is shown. Pixels are cairo's ARGB32:
// one native-endian 32-bit word per pixel, alpha premultiplied, rows
// `bytesPerRow` apart. PNG files are written and read with libpng.
#pragma once

#include "platform/touchviews/tv_view.h"

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tessel::tv {

class TVBitmapImage : public TVImage, public std::enable_shared_from_this<TVBitmapImage> {
public:
    // `pixels` holds at least bytesPerRow x pixelHeight bytes; bytesPerRow
    // is at least 4 x pixelWidth. Its size in points is the pixel size
    // divided by `scale`.
    TVBitmapImage(int pixelWidth, int pixelHeight, size_t bytesPerRow, double scale, std::vector<uint8_t> pixels);
    // A transparent bitmap of that size, rows packed as cairo wants them.
    static std::shared_ptr<TVBitmapImage> blank(int pixelWidth, int pixelHeight, double scale);

    int pixelWidth() const { return width_; }
    int pixelHeight() const { return height_; }
    size_t bytesPerRow() const { return bytesPerRow_; }
    double scale() const { return scale_; }
    const std::vector<uint8_t>& pixels() const { return pixels_; }
    std::vector<uint8_t>& mutablePixels() { return pixels_; }
    // The pixel's colour, alpha not premultiplied; clear outside the bitmap.
    TVColor pixelColor(int x, int y) const;

    bool drawInGraphics(TVGraphics& graphics, const TVRect& rect, const TVColor& tint) const override;

private:
    int width_, height_;
    size_t bytesPerRow_;
    double scale_;
    std::vector<uint8_t> pixels_;
};
using TVBitmapImagePtr = std::shared_ptr<TVBitmapImage>;

// The view and its subviews as they draw (tv_graphics.h), its bounds at
// `scale` pixels a point, on a transparent page; null for an empty or
// oversized view.
TVBitmapImagePtr TVBitmapImageOfView(const TVView& view, double scale);

// PNG bytes of the bitmap: 8-bit RGBA, no row filters (the files are
// written often and read soon; filtering would only cost time). Empty on
// failure.
std::string TVBitmapPNGData(const TVBitmapImage& image);
// Writes them to `path` (created or replaced, never through a link);
// false when the file cannot be written.
bool TVWriteBitmapPNG(const TVBitmapImage& image, const std::filesystem::path& path);

// The pixel size a PNG's header chunk gives, from its first 24 bytes and
// without decoding anything; nullopt when they do not start a PNG.
struct TVPNGSize {
    uint32_t width = 0, height = 0;
};
std::optional<TVPNGSize> TVPNGDataSize(std::string_view bytes);
// Decodes PNG bytes at `scale`; null when they are not a whole PNG or hold
// more than `maxPixels` pixels (checked from the header before any pixel is
// decoded).
TVBitmapImagePtr TVBitmapFromPNGData(std::string_view bytes, double scale, uint64_t maxPixels);
// The same for a file (of at most `maxFileBytes`); null when it cannot be
// read.
TVBitmapImagePtr TVBitmapFromPNGFile(const std::filesystem::path& path, double scale, uint64_t maxPixels,
                                     uint64_t maxFileBytes = 256u << 20);

} // namespace tessel::tv
