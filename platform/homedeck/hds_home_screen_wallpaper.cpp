#include "platform/homedeck/hds_home_screen_wallpaper.h"

#include "platform/base/paths.h"
#include "platform/prefs/prefs.h"
#include "platform/touchviews/tv_paint.h"

#include <algorithm>
#include <stdexcept>

namespace tessel::homedeck {

namespace {

// Mid-dark blue at the top to teal at the bottom: calm, and dark enough that
// light cards added over it stay visible.
void paintDefaultWallpaper(cairo_t* cr, double width, double height) {
    cairo_pattern_t* gradient = cairo_pattern_create_linear(0, 0, 0, height);
    cairo_pattern_add_color_stop_rgb(gradient, 0, 0.11, 0.20, 0.42);
    cairo_pattern_add_color_stop_rgb(gradient, 1, 0.06, 0.42, 0.44);
    cairo_set_source(cr, gradient);
    cairo_rectangle(cr, 0, 0, width, height);
    cairo_fill(cr);
    cairo_pattern_destroy(gradient);
}

// False when the file is not a readable PNG of some size.
bool paintImage(cairo_t* cr, const std::filesystem::path& path, double width, double height) {
    cairo_surface_t* image = cairo_image_surface_create_from_png(path.c_str());
    const bool readable = cairo_surface_status(image) == CAIRO_STATUS_SUCCESS &&
                          cairo_image_surface_get_width(image) > 0 && cairo_image_surface_get_height(image) > 0;
    if (readable) {
        const double iw = cairo_image_surface_get_width(image), ih = cairo_image_surface_get_height(image);
        const double scale = std::max(width / iw, height / ih);
        cairo_save(cr);
        cairo_rectangle(cr, 0, 0, width, height);
        cairo_clip(cr);
        cairo_translate(cr, (width - iw * scale) / 2, (height - ih * scale) / 2);
        cairo_scale(cr, scale, scale);
        cairo_set_source_surface(cr, image, 0, 0);
        cairo_pattern_set_filter(cairo_get_source(cr), CAIRO_FILTER_GOOD);
        // The edges' pixels reach to the cut, not fading into the page.
        cairo_pattern_set_extend(cairo_get_source(cr), CAIRO_EXTEND_PAD);
        cairo_paint(cr);
        cairo_restore(cr);
    }
    cairo_surface_destroy(image);
    return readable;
}

} // namespace

std::optional<std::filesystem::path> HDSWallpaperImagePath() {
    auto domain = prefs::Domain::open(kHDSPreferencesDomain);
    if (!domain) return std::nullopt;
    const auto path = (*domain)->getString(kHDSWallpaperImagePathKey);
    if (!path || path->empty()) return std::nullopt;
    try {
        return paths::resolve(*path);
    } catch (const std::invalid_argument&) {
        return std::nullopt; // a path out of the root is not read
    }
}

void HDSPaintWallpaper(cairo_t* cr, double width, double height) {
    if (!(width > 0) || !(height > 0)) return;
    if (const auto path = HDSWallpaperImagePath(); path && paintImage(cr, *path, width, height)) return;
    paintDefaultWallpaper(cr, width, height);
}

void HDSInstallWallpaperBehindClearWindows() {
    tv::TVSetBehindClearWindowsPainter(
        [](cairo_t* cr, tv::TVSize size) { HDSPaintWallpaper(cr, size.width, size.height); });
}

} // namespace tessel::homedeck
