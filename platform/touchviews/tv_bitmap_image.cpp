/*
 * Holds pictures as premultiplied ARGB words in the layout cairo uses, and moves them between
 * views, drawing and PNG. A view is painted by cairo straight into the memory of a blank bitmap.
 * PNG stores colour that is not multiplied by alpha, so writing divides it out and reading
 * multiplies it back in. Bitmaps made here come from blank(), which limits their sides; the PNG
 * reader checks the declared size before it takes memory for the pixels.
 */
#include "platform/touchviews/tv_bitmap_image.h"

#include "platform/touchviews/tv_dump.h"
#include "platform/touchviews/tv_graphics.h"
#include "platform/touchviews/tv_paint.h"

#include <cairo.h>
#include <fcntl.h>
#include <png.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <csetjmp>
#include <cstring>

namespace tessel::tv {

namespace {

// Pictures wider or taller than this are refused before any memory is
// taken for them.
constexpr int kMaxSide = 16384;

// Copies instead of casting the pointer, which avoids alignment and aliasing trouble. The word is
// in the byte order of the machine, as cairo keeps it, so alpha is the top 8 bits on any host.
uint32_t wordAt(const uint8_t* p) {
    uint32_t w;
    std::memcpy(&w, p, 4);
    return w;
}

} // namespace

// A row length below 4 bytes per pixel is raised to that. It is computed from width_, so width_
// must be declared before bytesPerRow_ in the class.
TVBitmapImage::TVBitmapImage(int pixelWidth, int pixelHeight, size_t bytesPerRow, double scale,
                             std::vector<uint8_t> pixels)
    : TVImage("", {scale > 0 ? pixelWidth / scale : 0.0, scale > 0 ? pixelHeight / scale : 0.0}),
      width_(std::max(0, pixelWidth)), height_(std::max(0, pixelHeight)),
      bytesPerRow_(std::max(bytesPerRow, size_t(width_) * 4)), scale_(scale > 0 ? scale : 1),
      pixels_(std::move(pixels)) {
    // A buffer that is too short is filled up with zeros, which are transparent pixels; a longer
    // one is kept whole. Row and pixel offsets within the sides therefore stay inside the buffer.
    pixels_.resize(std::max(pixels_.size(), bytesPerRow_ * size_t(height_)), 0);
}

std::shared_ptr<TVBitmapImage> TVBitmapImage::blank(int pixelWidth, int pixelHeight, double scale) {
    if (pixelWidth <= 0 || pixelHeight <= 0 || pixelWidth > kMaxSide || pixelHeight > kMaxSide) return nullptr;
    // Cairo chooses the row length, because it refuses to make a surface over memory whose stride
    // does not suit it.
    const int stride = cairo_format_stride_for_width(CAIRO_FORMAT_ARGB32, pixelWidth);
    return std::make_shared<TVBitmapImage>(pixelWidth, pixelHeight, size_t(stride), scale,
                                           std::vector<uint8_t>(size_t(stride) * size_t(pixelHeight), 0));
}

TVColor TVBitmapImage::pixelColor(int x, int y) const {
    if (x < 0 || y < 0 || x >= width_ || y >= height_) return TVColor::clearColor();
    const uint32_t w = wordAt(pixels_.data() + size_t(y) * bytesPerRow_ + size_t(x) * 4);
    const double a = (w >> 24) / 255.0;
    if (a <= 0) return TVColor::clearColor();
    // Divides alpha back out. The word 0x80400000 has alpha 128 and red 64, so red comes out as
    // about 0.5. The cap covers words whose channel exceeds their alpha.
    auto channel = [&](int shift) { return std::min(1.0, ((w >> shift) & 0xFF) / 255.0 / a); };
    return {channel(16), channel(8), channel(0), a};
}

bool TVBitmapImage::drawInGraphics(TVGraphics& graphics, const TVRect& rect, const TVColor& tint) const {
    (void)tint;
    // An image not owned by a shared_ptr has no pointer to share, so a copy is handed over
    // instead.
    auto self = weak_from_this().lock();
    graphics.bitmap(self ? std::shared_ptr<const TVBitmapImage>(self) : std::make_shared<TVBitmapImage>(*this), rect);
    return true;
}

TVBitmapImagePtr TVBitmapImageOfView(const TVView& view, double scale) {
    const TVRect b = view.bounds();
    // Written this way round so that NaN is refused too.
    if (!(scale > 0)) return nullptr;
    // Rounded up so that a partly covered pixel at the edge is kept: 33.3 points at scale 2 make
    // 67 pixels.
    const int width = int(std::ceil(b.width() * scale)), height = int(std::ceil(b.height() * scale));
    auto image = TVBitmapImage::blank(width, height, scale);
    if (!image) return nullptr;
    // The surface borrows the pixels of `image`, which must neither be resized nor freed until the
    // surface is destroyed.
    cairo_surface_t* surface = cairo_image_surface_create_for_data(image->mutablePixels().data(), CAIRO_FORMAT_ARGB32,
                                                                   width, height, int(image->bytesPerRow()));
    cairo_t* cr = cairo_create(surface);
    cairo_scale(cr, scale, scale);
    TVPaintGraphics(TVDrawViewTree(view), cr);
    // Read before the context is destroyed. A surface that could not be made also shows up here,
    // as cairo_create then returns a context in an error state.
    const bool drawn = cairo_status(cr) == CAIRO_STATUS_SUCCESS;
    cairo_destroy(cr);
    cairo_surface_flush(surface);
    cairo_surface_destroy(surface);
    return drawn ? image : nullptr;
}

namespace {

void appendBytes(png_structp png, png_bytep data, png_size_t length) {
    static_cast<std::string*>(png_get_io_ptr(png))->append(reinterpret_cast<const char*>(data), length);
}

// Passed explicitly because libpng would otherwise use its own flush, which takes the io pointer
// for a FILE.
void noFlush(png_structp) {}

// libpng reports its errors by jumping back; the message is not wanted.
void silentError(png_structp png, png_const_charp) { png_longjmp(png, 1); }
void silentWarning(png_structp, png_const_charp) {}

// Rows of straight (not premultiplied) RGBA from the bitmap's words.
std::vector<uint8_t> straightRows(const TVBitmapImage& image) {
    const int w = image.pixelWidth(), h = image.pixelHeight();
    std::vector<uint8_t> rows(size_t(w) * 4 * size_t(h));
    for (int y = 0; y < h; ++y) {
        const uint8_t* src = image.pixels().data() + size_t(y) * image.bytesPerRow();
        uint8_t* dst = rows.data() + size_t(y) * size_t(w) * 4;
        for (int x = 0; x < w; ++x) {
            const uint32_t word = wordAt(src + size_t(x) * 4);
            const uint32_t a = word >> 24;
            auto un = [&](int shift) {
                const uint32_t c = (word >> shift) & 0xFF;
                // Rounds to nearest: alpha 128 and channel 64 give (16320 + 64) / 128 = 128. Alpha
                // 0 is handled apart to avoid dividing by zero.
                return uint8_t(a == 0 ? 0 : std::min<uint32_t>(255, (c * 255 + a / 2) / a));
            };
            dst[x * 4 + 0] = un(16);
            dst[x * 4 + 1] = un(8);
            dst[x * 4 + 2] = un(0);
            dst[x * 4 + 3] = uint8_t(a);
        }
    }
    return rows;
}

} // namespace

std::string TVBitmapPNGData(const TVBitmapImage& image) {
    const int w = image.pixelWidth(), h = image.pixelHeight();
    if (w <= 0 || h <= 0) return {};
    std::vector<uint8_t> rows = straightRows(image);
    std::vector<png_bytep> rowPointers(static_cast<size_t>(h));
    for (int y = 0; y < h; ++y) rowPointers[size_t(y)] = rows.data() + size_t(y) * size_t(w) * 4;
    std::string out;
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, silentError, silentWarning);
    if (!png) return {};
    png_infop info = png_create_info_struct(png);
    // Later libpng errors jump back to this point. The buffers above are built before it, so they
    // are still destroyed normally on return.
    if (!info || setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, info ? &info : nullptr);
        return {};
    }
    png_set_write_fn(png, &out, appendBytes, noFlush);
    png_set_IHDR(png, info, png_uint_32(w), png_uint_32(h), 8, PNG_COLOR_TYPE_RGB_ALPHA, PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_set_filter(png, PNG_FILTER_TYPE_BASE, PNG_FILTER_NONE);
    png_write_info(png, info);
    png_write_image(png, rowPointers.data());
    png_write_end(png, info);
    png_destroy_write_struct(&png, &info);
    return out;
}

bool TVWriteBitmapPNG(const TVBitmapImage& image, const std::filesystem::path& path) {
    const std::string png = TVBitmapPNGData(image);
    if (png.empty()) return false;
    // Only the owner reads a card's pixels.
    return TVWriteFileReplacing(path, png, 0600);
}

std::optional<TVPNGSize> TVPNGDataSize(std::string_view bytes) {
    // The signature, then the header chunk, which a PNG always has first:
    // its size is known from the first 24 bytes, whatever follows.
    static constexpr unsigned char kSignature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
    // 24 bytes are 8 of signature, 4 of chunk length, 4 of chunk type and 4 each for width and
    // height.
    if (bytes.size() < 24 || std::memcmp(bytes.data(), kSignature, 8) != 0) return std::nullopt;
    auto u32 = [&](size_t at) {
        // PNG numbers have the high byte first: 00 00 01 2C is 300. The cast to uint8_t keeps a
        // negative char from spreading its sign over the higher bits.
        return uint32_t(uint8_t(bytes[at])) << 24 | uint32_t(uint8_t(bytes[at + 1])) << 16 |
               uint32_t(uint8_t(bytes[at + 2])) << 8 | uint32_t(uint8_t(bytes[at + 3]));
    };
    if (u32(8) != 13 || bytes.substr(12, 4) != "IHDR") return std::nullopt;
    const TVPNGSize size{u32(16), u32(20)};
    // Sides are at most 2^31 - 1 and never 0.
    if (size.width == 0 || size.height == 0 || size.width > 0x7FFFFFFFu || size.height > 0x7FFFFFFFu)
        return std::nullopt;
    return size;
}

TVBitmapImagePtr TVBitmapFromPNGData(std::string_view bytes, double scale, uint64_t maxPixels) {
    png_image png;
    std::memset(&png, 0, sizeof png);
    png.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_memory(&png, bytes.data(), bytes.size())) {
        png_image_free(&png);
        return nullptr;
    }
    // Multiplied in 64 bits, where two 32-bit sides cannot overflow. Only the header has been read
    // so far, so a small file that declares a huge picture is refused before the buffer is
    // allocated.
    const uint64_t pixels = uint64_t(png.width) * uint64_t(png.height);
    if (png.width == 0 || png.height == 0 || png.width > uint32_t(kMaxSide) || png.height > uint32_t(kMaxSide) ||
        pixels > maxPixels) {
        png_image_free(&png);
        return nullptr;
    }
    // Asks libpng to convert whatever the file holds, such as grey or palette, to 8-bit RGBA, so
    // the loop below has one layout to handle.
    png.format = PNG_FORMAT_RGBA;
    std::vector<uint8_t> rgba(size_t(pixels) * 4);
    if (!png_image_finish_read(&png, nullptr, rgba.data(), 0, nullptr)) {
        png_image_free(&png);
        return nullptr;
    }
    auto image = TVBitmapImage::blank(int(png.width), int(png.height), scale);
    png_image_free(&png);
    if (!image) return nullptr;
    for (int y = 0; y < image->pixelHeight(); ++y) {
        uint8_t* dst = image->mutablePixels().data() + size_t(y) * image->bytesPerRow();
        const uint8_t* src = rgba.data() + size_t(y) * size_t(image->pixelWidth()) * 4;
        for (int x = 0; x < image->pixelWidth(); ++x) {
            const uint32_t a = src[x * 4 + 3];
            // Multiplies by alpha with rounding: 128 at alpha 128 gives (16384 + 127) / 255 = 64,
            // which straightRows turns back into 128.
            auto pre = [&](int i) { return (uint32_t(src[x * 4 + i]) * a + 127) / 255; };
            const uint32_t word = a << 24 | pre(0) << 16 | pre(1) << 8 | pre(2);
            std::memcpy(dst + size_t(x) * 4, &word, 4);
        }
    }
    return image;
}

TVBitmapImagePtr TVBitmapFromPNGFile(const std::filesystem::path& path, double scale, uint64_t maxPixels,
                                     uint64_t maxFileBytes) {
    // A symbolic link as the last part of the path is refused. The checks below use the open
    // descriptor, so they apply to the very file that is read, even if the path is replaced
    // meanwhile.
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0) return nullptr;
    struct stat st{};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || uint64_t(st.st_size) > maxFileBytes) {
        ::close(fd);
        return nullptr;
    }
    std::string bytes(size_t(st.st_size), '\0');
    size_t off = 0;
    while (off < bytes.size()) {
        const ssize_t n = ::read(fd, bytes.data() + off, bytes.size() - off);
        if (n < 0 && errno == EINTR) continue;
        // An error or an early end stops the reading. The buffer is then cut to the bytes that
        // arrived, and the decoder judges whether they make a picture.
        if (n <= 0) break;
        off += size_t(n);
    }
    ::close(fd);
    bytes.resize(off);
    return TVBitmapFromPNGData(bytes, scale, maxPixels);
}

} // namespace tessel::tv
