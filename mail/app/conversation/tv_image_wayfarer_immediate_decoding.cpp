#include "mail/app/conversation/tv_image_wayfarer_immediate_decoding.h"

namespace tessel::quillon {

tv::TVImagePtr decodeImageUsingImmediateDecodingIfPossible(const tv::TVImagePtr& image) {
    auto rasterImage = std::dynamic_pointer_cast<tv::TVRasterImage>(image);
    if (!rasterImage || !rasterImage->bitmap() || !rasterImage->bitmap()->provider) return image;
    const raster::R2DImage& source = *rasterImage->bitmap();
    const raster::R2DRect whole{0, 0, source.width, source.height};
    raster::R2DImageBlockSetOptions options; // BGRx 8-bit, one block, read-only, alignments of 4
    auto set = source.provider->copyImageBlockSet(whole, options);
    if (!set) return image;
    if (!(set->rect() == whole) || set->blocks().size() != 1) return image;
    const raster::R2DImageBlock& block = set->blocks().front();
    if (!block.pixels || block.width == 0 || block.height == 0 || block.bytesPerRow < block.width * 4) return image;

    auto bitmap = std::make_shared<raster::R2DImage>();
    bitmap->width = block.width;
    bitmap->height = block.height;
    bitmap->bitsPerComponent = 8;
    bitmap->bitsPerPixel = 32;
    bitmap->bytesPerRow = block.bytesPerRow;
    bitmap->colorSpace = source.colorSpace;
    bitmap->hasAlpha = source.hasAlpha;
    bitmap->bitmapInfo = raster::kR2DBitmapByteOrder32Little |
                         (source.hasAlpha ? raster::kR2DAlphaPremultipliedFirst : raster::kR2DAlphaNoneSkipFirst);
    bitmap->decode = source.decode;
    bitmap->shouldInterpolate = source.shouldInterpolate;
    bitmap->renderingIntent = source.renderingIntent;
    // The block set stays alive as long as the pixels are used.
    bitmap->pixelOwner = set;
    bitmap->pixels = block.pixels;
    return std::make_shared<tv::TVRasterImage>(bitmap, tv::TVScreen::mainScreen().scale(), tv::TVImageOrientation::Up);
}

} // namespace tessel::quillon
