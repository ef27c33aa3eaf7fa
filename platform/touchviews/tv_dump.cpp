#include "platform/touchviews/tv_dump.h"

#include "platform/base/paths.h"

#include <fcntl.h>
#include <algorithm>
#include <unistd.h>

#include <cairo.h>
#include <librsvg/rsvg.h>

#include <cerrno>
#include <cmath>
#include <cstdio>

// Fontconfig, under librsvg's text layout, keeps the font patterns it loads
// for the life of the process and frees them only in FcFini, which cannot
// run while the layout library still caches them: not a leak of ours, so a
// leak-checking build of any program that draws pictures is told so.
extern "C" const char* __lsan_default_suppressions() { return "leak:libfontconfig.so\n"; }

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

std::string xmlEscaped(const std::string& s) {
    std::string out;
    for (unsigned char c : s) {
        switch (c) {
        case '&': out += "&amp;"; break;
        case '<': out += "&lt;"; break;
        case '>': out += "&gt;"; break;
        case '"': out += "&quot;"; break;
        case '\'': out += "&apos;"; break;
        default:
            // Control bytes are not allowed in XML 1.0 text.
            if (c < 0x20 && c != '\t' && c != '\n') out += "?";
            else out += char(c);
        }
    }
    return out;
}

std::string n(double v) { return formatNumber(v); }

// A flat image is its colour filling the ellipse of its rectangle (the
// small marks tinted this way are dots, rings and glyph-like symbols); a
// composed one is its parts, scaled into the rectangle; any other is a
// crossed placeholder box.
void imageInto(const TVImage& img, const TVRect& r, const std::string& indent, std::string& out) {
    const double x = r.origin.x, y = r.origin.y, w = r.width(), h = r.height();
    if (!img.parts().empty()) {
        TVSize s = img.size();
        double sx = s.width > 0 ? w / s.width : 1, sy = s.height > 0 ? h / s.height : 1;
        for (const auto& part : img.parts()) {
            if (!part.image) continue;
            imageInto(*part.image,
                      TVRect(x + part.rect.origin.x * sx, y + part.rect.origin.y * sy, part.rect.width() * sx,
                             part.rect.height() * sy),
                      indent, out);
        }
    } else if (const auto& tint = img.tintColor()) {
        out += indent + "<ellipse cx=\"" + n(x + w / 2) + "\" cy=\"" + n(y + h / 2) + "\" rx=\"" + n(w / 2) +
               "\" ry=\"" + n(h / 2) + "\" fill=\"" + tint->hexString() + "\"";
        if (tint->alpha != 1) out += " fill-opacity=\"" + n(tint->alpha) + "\"";
        out += "/>\n";
    } else {
        out += indent + "<rect x=\"" + n(x) + "\" y=\"" + n(y) + "\" width=\"" + n(w) + "\" height=\"" + n(h) +
               "\" fill=\"#dddddd\" stroke=\"#666666\" stroke-width=\"0.5\"/>\n";
        out += indent + "<path d=\"M" + n(x) + " " + n(y) + " L" + n(x + w) + " " + n(y + h) + " M" + n(x + w) + " " +
               n(y) + " L" + n(x) + " " + n(y + h) + "\" stroke=\"#666666\" stroke-width=\"0.5\"/>\n";
    }
    out += indent + "<title>" + xmlEscaped(img.name()) + "</title>\n";
}

void svgInto(const TVView& v, const TVView& root, std::string& out, int depth) {
    if (v.isHidden()) return;
    std::string indent(size_t(depth) * 2 + 2, ' ');
    TVRect r = v.convertRectToView(v.bounds(), nullptr);
    TVRect rootOrigin = root.convertRectToView(root.bounds(), nullptr);
    r = r.offsetBy(-rootOrigin.origin.x, -rootOrigin.origin.y);
    out += indent + "<g data-class=\"" + xmlEscaped(v.className()) + "\"";
    if (v.alpha() != 1) out += " opacity=\"" + n(v.alpha()) + "\"";
    out += ">\n";
    std::string fill = "none";
    std::string fillOpacity;
    if (auto c = v.backgroundColor(); c && c->alpha > 0) {
        fill = c->hexString();
        if (c->alpha != 1) fillOpacity = " fill-opacity=\"" + n(c->alpha) + "\"";
    }
    out += indent + "  <rect x=\"" + n(r.origin.x) + "\" y=\"" + n(r.origin.y) + "\" width=\"" + n(r.width()) +
           "\" height=\"" + n(r.height()) + "\" fill=\"" + fill + "\"" + fillOpacity +
           " stroke=\"#999999\" stroke-width=\"0.5\"/>\n";
    if (auto img = v.dumpImage()) {
        TVSize s = img->size();
        double w = std::min(s.width, r.width()), h = std::min(s.height, r.height());
        double x = r.origin.x + (r.width() - w) / 2, y = r.origin.y + (r.height() - h) / 2;
        imageInto(*img, TVRect(x, y, w, h), indent + "  ", out);
    }
    std::string text = v.dumpImage() && v.dumpText().rfind("image=", 0) == 0 ? std::string() : v.dumpText();
    if (auto style = v.dumpTextStyle()) {
        for (size_t i = 0; i < style->lines.size(); ++i) {
            double y = r.origin.y + style->firstBaseline + style->lineHeight * double(i);
            out += indent + "  <text x=\"" + n(style->alignRight ? r.maxX() - style->trailingInset : r.origin.x) +
                   "\" y=\"" + n(y) +
                   "\" font-family=\"DejaVu Sans\" font-size=\"" + n(style->pointSize) + "\"" +
                   (style->bold ? " font-weight=\"bold\"" : "") + (style->alignRight ? " text-anchor=\"end\"" : "") +
                   " fill=\"" + style->color.hexString() + "\"" +
                   (style->color.alpha != 1 ? " fill-opacity=\"" + n(style->color.alpha) + "\"" : std::string()) +
                   " xml:space=\"preserve\">" + xmlEscaped(style->lines[i]) + "</text>\n";
        }
    } else if (!text.empty()) {
        out += indent + "  <text x=\"" + n(r.origin.x + 2) + "\" y=\"" + n(r.origin.y + std::min(r.height(), 14.0)) +
               "\" font-family=\"sans-serif\" font-size=\"12\">" + xmlEscaped(text) + "</text>\n";
    }
    for (auto& s : v.subviews()) svgInto(*s, root, out, depth + 1);
    out += indent + "</g>\n";
}

} // namespace

std::string TVViewTreeDump(const TVView& root) {
    std::string out;
    dumpInto(root, 0, out);
    return out;
}

std::string TVViewTreeSVG(const TVView& root) {
    TVRect b = root.bounds();
    std::string out = "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"" + n(b.width()) + "\" height=\"" +
                      n(b.height()) + "\" viewBox=\"0 0 " + n(b.width()) + " " + n(b.height()) + "\">\n";
    if (!root.isHidden() || dynamic_cast<const TVWindow*>(&root)) {
        // A window is hidden until shown; its picture is still wanted.
        if (root.isHidden()) {
            out += "  <g data-class=\"" + xmlEscaped(root.className()) + "\">\n";
            out += "    <rect x=\"0\" y=\"0\" width=\"" + n(b.width()) + "\" height=\"" + n(b.height()) +
                   "\" fill=\"none\" stroke=\"#999999\" stroke-width=\"0.5\"/>\n";
            for (auto& s : root.subviews()) svgInto(*s, root, out, 1);
            out += "  </g>\n";
        } else {
            svgInto(root, root, out, 0);
        }
    }
    return out + "</svg>\n";
}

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
    std::string tmp = path.string() + ".tmp";
    int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0644);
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
    const std::string svg = TVViewTreeSVG(root);
    GError* error = nullptr;
    RsvgHandle* handle = rsvg_handle_new_from_data(reinterpret_cast<const guint8*>(svg.data()), svg.size(), &error);
    if (handle == nullptr) {
        if (error != nullptr) g_error_free(error);
        return {};
    }
    cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, width, height);
    cairo_t* cr = cairo_create(surface);
    // An opaque white page, as the screen would show behind the views.
    cairo_set_source_rgb(cr, 1, 1, 1);
    cairo_paint(cr);
    const RsvgRectangle viewport{0, 0, double(width), double(height)};
    const bool drawn = rsvg_handle_render_document(handle, cr, &viewport, &error);
    if (error != nullptr) g_error_free(error);
    cairo_destroy(cr);
    std::string png;
    if (drawn && cairo_surface_write_to_png_stream(surface, appendPng, &png) != CAIRO_STATUS_SUCCESS) png.clear();
    cairo_surface_destroy(surface);
    g_object_unref(handle);
    return drawn ? png : std::string();
}

bool TVWriteViewTreePNG(const TVView& root, const std::string& relativePath, double scale) {
    const std::string png = TVViewTreePNG(root, scale);
    return !png.empty() && writeUnderRoot(relativePath, png);
}

} // namespace tessel::tv
