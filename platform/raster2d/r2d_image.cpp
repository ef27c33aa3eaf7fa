/*
 * Reads image files through gdk-pixbuf in two steps: the creating function takes only the size
 * from the file and describes the bitmap, and the provider it attaches decodes the pixels when a
 * block set is asked for. Nothing is cached, so each such request decodes the file again and
 * copies the wanted rectangle into storage that the block set keeps alive. The last part derives a
 * TouchViews image's size from such a bitmap and its scale.
 */
#include "platform/raster2d/r2d_image.h"

#include <gdk-pixbuf/gdk-pixbuf.h>

#include <mutex>

namespace tessel::raster {
namespace {

// Decodes its file at the first request, into one BGRx block.
class PixbufProvider : public R2DImageProvider {
public:
    explicit PixbufProvider(std::filesystem::path path) : path_(std::move(path)) {}
    R2DImageBlockSetRef copyImageBlockSet(R2DRect rect, const R2DImageBlockSetOptions& options) override {
        if (options.format != R2DBlockFormat::BGRx8) return nullptr;
        GError* error = nullptr;
        GdkPixbuf* pixbuf = gdk_pixbuf_new_from_file(path_.c_str(), &error);
        if (error) g_error_free(error);
        if (!pixbuf) return nullptr;
        const size_t w = size_t(gdk_pixbuf_get_width(pixbuf)), h = size_t(gdk_pixbuf_get_height(pixbuf));
        // Compared without sums, which a rect far out could wrap around.
        if (rect.width == 0 || rect.height == 0 || rect.width > w || rect.x > w - rect.width || rect.height > h ||
            rect.y > h - rect.height) {
            g_object_unref(pixbuf);
            return nullptr;
        }
        const int channels = gdk_pixbuf_get_n_channels(pixbuf);
        const bool alpha = gdk_pixbuf_get_has_alpha(pixbuf);
        const size_t stride = size_t(gdk_pixbuf_get_rowstride(pixbuf));
        const guint8* src = gdk_pixbuf_read_pixels(pixbuf);
        size_t row = rect.width * 4;
        const size_t align = options.bytesPerRowAlignment ? options.bytesPerRowAlignment : 1;
        // Rounds the row up to the alignment: 3 pixels are 12 bytes, and with an alignment of 16
        // that gives (12 + 15) / 16 * 16 = 16.
        row = (row + align - 1) / align * align;
        auto storage = std::make_shared<std::vector<uint8_t>>(row * rect.height);
        for (size_t y = 0; y < rect.height; ++y)
            for (size_t x = 0; x < rect.width; ++x) {
                const guint8* p = src + (rect.y + y) * stride + (rect.x + x) * size_t(channels);
                uint8_t* q = storage->data() + y * row + x * 4;
                // Without alpha there may be only three channels, so p[3] would belong to the next
                // pixel.
                const uint8_t a = alpha ? p[3] : 255;
                // Premultiplied, blue first.
                q[0] = uint8_t(p[2] * a / 255);
                // A green of 200 at alpha 128 becomes 200 * 128 / 255 = 100, rounded down.
                q[1] = uint8_t(p[1] * a / 255);
                q[2] = uint8_t(p[0] * a / 255);
                q[3] = a;
            }
        g_object_unref(pixbuf);
        R2DImageBlock block{rect.width, rect.height, row, storage->data()};
        return std::make_shared<R2DImageBlockSet>(rect, std::vector<R2DImageBlock>{block}, storage);
    }

private:
    std::filesystem::path path_;
};

} // namespace

R2DImageRef R2DImageCreateWithContentsOfFile(const std::filesystem::path& path) {
    int width = 0, height = 0;
    GdkPixbufFormat* format = gdk_pixbuf_get_file_info(path.c_str(), &width, &height);
    if (!format || width <= 0 || height <= 0) return nullptr;
    auto image = std::make_shared<R2DImage>();
    image->width = size_t(width);
    image->height = size_t(height);
    image->bytesPerRow = size_t(width) * 4;
    // True for every file, as the decoded blocks always carry an alpha byte, 255 where the file
    // has none.
    image->hasAlpha = true;
    image->bitmapInfo = kR2DBitmapByteOrder32Little | kR2DAlphaPremultipliedFirst;
    image->provider = std::make_shared<PixbufProvider>(path);
    return image;
}

} // namespace tessel::raster

namespace tessel::tv {

// The base is built before bitmap_ takes over the pointer, so the parameter can still be read
// here. A width of 300 pixels at scale 2 gives 150; a null bitmap or a scale not above 0 gives an
// empty size.
TVRasterImage::TVRasterImage(raster::R2DImageRef bitmap, double scale, TVImageOrientation orientation)
    : TVImage("raster", bitmap && scale > 0 ? TVSize{double(bitmap->width) / scale, double(bitmap->height) / scale}
                                             : TVSize{0, 0}),
      bitmap_(std::move(bitmap)), scale_(scale), orientation_(orientation) {}

} // namespace tessel::tv
