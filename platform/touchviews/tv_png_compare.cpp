/*
 * Decodes PNG bytes held in memory into cairo surfaces of one pixel format, then works on their
 * raw 32-bit pixels. Both public functions go through `load` and `pixel`; one walks two pictures
 * together and paints a third showing where they differ, the other tallies the colours of a band
 * of rows. A surface that `load` returns belongs to the caller, so each path out of those
 * functions destroys it.
 */
#include "platform/touchviews/tv_png_compare.h"

#include <cairo.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <map>

namespace tessel::tv {

namespace {

// A cursor over borrowed bytes: the string must outlive the read.
struct Reader {
    const std::string* bytes;
    size_t at;
};

cairo_status_t readPng(void* closure, unsigned char* data, unsigned int length) {
    auto* r = static_cast<Reader*>(closure);
    // `at` moves only after this check, so it never passes the size and the subtraction cannot
    // wrap. A truncated file ends here as a read error, and `load` then returns null.
    if (r->bytes->size() - r->at < length) return CAIRO_STATUS_READ_ERROR;
    std::memcpy(data, r->bytes->data() + r->at, length);
    r->at += length;
    return CAIRO_STATUS_SUCCESS;
}

cairo_status_t appendPng(void* closure, const unsigned char* data, unsigned int length) {
    static_cast<std::string*>(closure)->append(reinterpret_cast<const char*>(data), length);
    return CAIRO_STATUS_SUCCESS;
}

// An ARGB32 surface of the PNG, or null.
cairo_surface_t* load(const std::string& png) {
    Reader reader{&png, 0};
    cairo_surface_t* s = cairo_image_surface_create_from_png_stream(readPng, &reader);
    // cairo reports failure through an error surface, not a null pointer; that surface is released
    // like a good one.
    if (cairo_surface_status(s) != CAIRO_STATUS_SUCCESS) {
        cairo_surface_destroy(s);
        return nullptr;
    }
    // One format for both, whatever the files held.
    cairo_surface_t* argb = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, cairo_image_surface_get_width(s),
                                                       cairo_image_surface_get_height(s));
    cairo_t* cr = cairo_create(argb);
    cairo_set_source_surface(cr, s, 0, 0);
    // SOURCE copies alpha along with colour instead of blending, so transparent pixels arrive as
    // they were.
    cairo_set_operator(cr, CAIRO_OPERATOR_SOURCE);
    cairo_paint(cr);
    cairo_destroy(cr);
    cairo_surface_destroy(s);
    // Pending drawing must reach memory before `pixel` reads the data directly.
    cairo_surface_flush(argb);
    return argb;
}

uint32_t pixel(cairo_surface_t* s, int x, int y) {
    uint32_t v;
    // Rows lie a stride apart, which may exceed width * 4. The value has alpha in its top byte and
    // colour premultiplied by it: opaque red reads as 0xFFFF0000.
    std::memcpy(&v, cairo_image_surface_get_data(s) + size_t(y) * size_t(cairo_image_surface_get_stride(s)) + size_t(x) * 4, 4);
    return v;
}

} // namespace

TVPictureComparison TVComparePNG(const std::string& actual, const std::string& expected, int channelTolerance) {
    TVPictureComparison out;
    cairo_surface_t* a = load(actual);
    cairo_surface_t* e = load(expected);
    out.readable = a && e;
    if (a) {
        out.width = cairo_image_surface_get_width(a);
        out.height = cairo_image_surface_get_height(a);
    }
    // `readable` comes first so that a null `e` is never asked for its size.
    out.sameSize = out.readable && out.width == cairo_image_surface_get_width(e) &&
                   out.height == cairo_image_surface_get_height(e);
    if (out.sameSize && out.width > 0 && out.height > 0) {
        cairo_surface_t* diff = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, out.width, out.height);
        cairo_surface_flush(diff);
        unsigned char* d = cairo_image_surface_get_data(diff);
        const int stride = cairo_image_surface_get_stride(diff);
        for (int y = 0; y < out.height; ++y)
            for (int x = 0; x < out.width; ++x) {
                const uint32_t pa = pixel(a, x, y), pe = pixel(e, x, y);
                // The widest gap over the four channels, alpha included. 0xFF102030 against
                // 0xFF10283A has gaps of 10, 8, 0 and 0, so it counts as differing at tolerance 9
                // but not at 10.
                int far = 0;
                for (int shift = 0; shift < 32; shift += 8)
                    far = std::max(far, std::abs(int((pa >> shift) & 0xFF) - int((pe >> shift) & 0xFF)));
                uint32_t shown;
                if (far > channelTolerance) {
                    ++out.differing;
                    shown = 0xFFFF0000u;
                } else {
                    // The expected picture at a quarter of its contrast, on white.
                    auto fade = [&](int shift) { return uint32_t(0xFF - (0xFF - ((pe >> shift) & 0xFF)) / 4) << shift; };
                    // A channel of 0 becomes 255 - 255 / 4 = 192 and 255 stays 255, so the faded
                    // picture keeps to light tones and red stands out.
                    shown = 0xFF000000u | fade(16) | fade(8) | fade(0);
                }
                std::memcpy(d + size_t(y) * size_t(stride) + size_t(x) * 4, &shown, 4);
            }
        // The pixels were written behind cairo's back; it must be told before it encodes them.
        cairo_surface_mark_dirty(diff);
        out.differingFraction = double(out.differing) / (double(out.width) * double(out.height));
        // Equal pictures leave `diffPng` empty too.
        if (out.differing > 0) cairo_surface_write_to_png_stream(diff, appendPng, &out.diffPng);
        cairo_surface_destroy(diff);
    }
    if (a) cairo_surface_destroy(a);
    if (e) cairo_surface_destroy(e);
    return out;
}

int64_t TVPNGInkInRows(const std::string& png, int top, int bottom, int channelTolerance) {
    cairo_surface_t* s = load(png);
    if (!s) return -1;
    const int width = cairo_image_surface_get_width(s), height = cairo_image_surface_get_height(s);
    // `bottom` is exclusive, so it may equal the height. Refusing empty bands also ensures
    // `counts` has an entry to dereference below.
    if (top < 0 || bottom > height || top >= bottom || width == 0) {
        cairo_surface_destroy(s);
        return -1;
    }
    std::map<uint32_t, int64_t> counts;
    for (int y = top; y < bottom; ++y)
        for (int x = 0; x < width; ++x) ++counts[pixel(s, x, y)];
    // On a tie the lowest pixel value wins, as the map is ordered and the first maximum is taken.
    const uint32_t background =
        std::max_element(counts.begin(), counts.end(), [](const auto& a, const auto& b) { return a.second < b.second; })
            ->first;
    int64_t ink = 0;
    // Works per distinct colour, and the break adds each count once however many channels are off.
    // With 90 white pixels, 6 black and 4 of 0xFFFAFAFA, tolerance 8 gives 6.
    for (const auto& [colour, count] : counts) {
        for (int shift = 0; shift < 32; shift += 8)
            if (std::abs(int((colour >> shift) & 0xFF) - int((background >> shift) & 0xFF)) > channelTolerance) {
                ink += count;
                break;
            }
    }
    cairo_surface_destroy(s);
    return ink;
}

} // namespace tessel::tv
