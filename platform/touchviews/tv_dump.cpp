#include "platform/touchviews/tv_dump.h"

#include "platform/base/paths.h"

#include <fcntl.h>
#include <algorithm>
#include <unistd.h>

#include "platform/touchviews/tv_application.h"
#include "platform/touchviews/tv_graphics.h"
#include "platform/touchviews/tv_paint.h"

#include <cairo.h>

#include <cerrno>
#include <cmath>
#include <cstdio>

// Fontconfig, under librsvg (which draws the icons), keeps the font patterns
// it loads for the life of the process and frees them only in FcFini, which
// cannot run while the layout library still caches them: not a leak of ours,
// so a leak-checking build of any program that draws pictures is told so.
// Weak: a program that also runs WebKit links that list, which names
// fontconfig among the web libraries, and that one is taken instead.
extern "C" __attribute__((weak)) const char* __lsan_default_suppressions() {
    return "leak:libfontconfig.so\n";
}

namespace tessel::tv {

namespace {

// Quotes for the dump: backslash, quote and control bytes escaped so one
// view stays on one line.
std::string quotedText(const std::string& s) {
    std::string out = "\"";
    for (unsigned char c : s) {
        if (c == '"' || c == '\\') {
            out += '\\';
            out += char(c);
        } else if (c == '\n') {
            out += "\\n";
        } else if (c < 0x20 || c == 0x7f) {
            char buf[8];
            std::snprintf(buf, sizeof buf, "\\x%02x", c);
            out += buf;
        } else {
            out += char(c);
        }
    }
    return out + "\"";
}

void dumpInto(const TVView& v, int depth, std::string& out) {
    out.append(size_t(depth) * 2, ' ');
    out += v.className() + " frame=" + describe(v.frame());
    if (v.isHidden()) out += " hidden";
    if (v.alpha() != 1) out += " alpha=" + formatNumber(v.alpha());
    std::string text = v.dumpText();
    if (!text.empty()) out += " text=" + quotedText(text);
    out += "\n";
    for (auto& s : v.subviews()) dumpInto(*s, depth + 1, out);
}

} // namespace

std::string TVViewTreeDump(const TVView& root) {
    std::string out;
    dumpInto(root, 0, out);
    return out;
}

std::string TVViewTreeSVG(const TVView& root) { return TVGraphicsSVG(TVDrawViewTree(root), root.bounds().size); }

namespace {

// Writes `bytes` to `relativePath` under TESSEL_ROOT through a temporary
// file and a rename, so a reader never sees half a picture.
bool writeUnderRoot(const std::string& relativePath, const std::string& bytes) {
    std::filesystem::path path;
    try {
        path = paths::resolve(relativePath);
    } catch (const std::invalid_argument&) {
        return false;
    }
    if (!paths::ensureDirectory(path.parent_path())) return false;
    return TVWriteFileReplacing(path, bytes, 0644);
}

} // namespace

bool TVWriteFileReplacing(const std::filesystem::path& path, const std::string& bytes, unsigned mode) {
    std::string tmp = path.string() + ".tmp";
    int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, mode);
    if (fd < 0) return false;
    size_t off = 0;
    while (off < bytes.size()) {
        ssize_t w = ::write(fd, bytes.data() + off, bytes.size() - off);
        if (w < 0) {
            if (errno == EINTR) continue;
            ::close(fd);
            ::unlink(tmp.c_str());
            return false;
        }
        off += size_t(w);
    }
    if (::close(fd) != 0 || ::rename(tmp.c_str(), path.c_str()) != 0) {
        ::unlink(tmp.c_str());
        return false;
    }
    return true;
}

namespace {

TVBehindClearWindowsPainter& behindClearWindows() {
    static auto* painter = new TVBehindClearWindowsPainter;
    return *painter;
}

// A window lets what is behind it show when it says so or paints no
// opaque colour of its own.
bool showsWallpaperBehind(const TVView& root) {
    if (!dynamic_cast<const TVWindow*>(&root)) return false;
    auto app = TVApplication::sharedApplication();
    if (!app || app->backgroundStyle() != 2) return false;
    const auto color = root.backgroundColor();
    return !root.isOpaque() || !color || color->alpha < 1;
}

cairo_status_t appendPng(void* closure, const unsigned char* data, unsigned int length) {
    static_cast<std::string*>(closure)->append(reinterpret_cast<const char*>(data), length);
    return CAIRO_STATUS_SUCCESS;
}

} // namespace

bool TVWriteViewTreeSVG(const TVView& root, const std::string& relativePath) {
    return writeUnderRoot(relativePath, TVViewTreeSVG(root));
}

std::string TVViewTreePNG(const TVView& root, double scale) {
    const TVRect b = root.bounds();
    const int width = int(std::ceil(b.width() * scale));
    const int height = int(std::ceil(b.height() * scale));
    if (width <= 0 || height <= 0 || width > kMaxPictureSide || height > kMaxPictureSide || !(scale > 0)) return {};
    const TVGraphics graphics = TVDrawViewTree(root);
    cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, width, height);
    cairo_t* cr = cairo_create(surface);
    // An opaque white page, as the screen would show behind the views.
    cairo_set_source_rgb(cr, 1, 1, 1);
    cairo_paint(cr);
    cairo_scale(cr, scale, scale);
    if (const auto& painter = behindClearWindows(); painter && showsWallpaperBehind(root)) {
        cairo_save(cr);
        painter(cr, b.size);
        cairo_restore(cr);
    }
    TVPaintGraphics(graphics, cr);
    const bool drawn = cairo_status(cr) == CAIRO_STATUS_SUCCESS;
    cairo_destroy(cr);
    std::string png;
    if (drawn && cairo_surface_write_to_png_stream(surface, appendPng, &png) != CAIRO_STATUS_SUCCESS) png.clear();
    cairo_surface_destroy(surface);
    return drawn ? png : std::string();
}

void TVSetBehindClearWindowsPainter(TVBehindClearWindowsPainter painter) {
    behindClearWindows() = std::move(painter);
}

bool TVWriteViewTreePNG(const TVView& root, const std::string& relativePath, double scale) {
    const std::string png = TVViewTreePNG(root, scale);
    return !png.empty() && writeUnderRoot(relativePath, png);
}

} // namespace tessel::tv
