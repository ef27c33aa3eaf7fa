/*
 * Plays one recorded list of drawing operations in two ways: TVPaintGraphics draws it onto a cairo
 * context, and TVGraphicsSVG writes it as SVG text. Both walk the operations in order, and the
 * group, clip and transform operations nest, so an opening one must come before its matching end.
 * Font faces, icon handles and tinted icon surfaces sit in maps that live as long as the process
 * and lend out their pointers. Those maps have no lock here, so calls that reach them must not
 * overlap. Radius limits and corner order are worked out alike on both paths, so a change to one
 * usually needs its twin changed too.
 */
#include "platform/touchviews/tv_paint.h"

#include "platform/touchviews/tv_bitmap_image.h"

#include "platform/touchviews/tv_glyphs.h"
#include "platform/touchviews/tv_icons.h"

#include <cairo-ft.h>
#include <ft2build.h>
#include FT_FREETYPE_H
#include <librsvg/rsvg.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <map>
#include <tuple>
#include <vector>

namespace tessel::tv {

namespace {

// Kept for the process: cairo holds the FreeType faces it was given for as
// long as the font faces live, and the pictures reuse them.
struct FontFaces {
    // Stays null until the first font file is asked for; TVCairoFontFace starts it then and reuses
    // it for later files.
    FT_Library library = nullptr;
    // Holds one reference per loaded face, keyed by file path. A null value records a file that
    // failed to load.
    std::map<std::string, cairo_font_face_t*> faces;
};

FontFaces& fontFaces() {
    // Allocated once and not deleted, so no destructor runs at exit while a cairo object might
    // still use a face.
    static auto* f = new FontFaces;
    return *f;
}

// Parsed SVG icons by file path, shared by all sizes and colours of the same icon. A null value
// marks a file that did not parse.
std::map<std::string, RsvgHandle*>& iconHandles() {
    static auto* handles = new std::map<std::string, RsvgHandle*>;
    return *handles;
}

// Gives the parsed icon for a path, or null. The map owns the handle, so the caller must not unref
// it.
RsvgHandle* iconHandle(const std::string& path) {
    auto& handles = iconHandles();
    if (auto it = handles.find(path); it != handles.end()) return it->second;
    GError* error = nullptr;
    RsvgHandle* handle = rsvg_handle_new_from_file(path.c_str(), &error);
    if (error != nullptr) g_error_free(error);
    handles[path] = handle; // a file that does not load is not tried again
    return handle;
}

using IconKey = std::tuple<std::string, int, int, uint32_t, bool, int>;

// Finished icons, keyed by path, pixel size, packed colour, flip and weight steps. Entries are not
// dropped, so each new size or colour adds a surface that stays in memory.
std::map<IconKey, cairo_surface_t*>& iconSurfaces() {
    static auto* surfaces = new std::map<IconKey, cairo_surface_t*>;
    return *surfaces;
}

// Packs a colour as red, green, blue, alpha from the top byte down, to serve as a map key. Red 1,
// green 0.5, blue 0, alpha 1 gives 0xFF8000FF, since 127.5 rounds to 128. Colours that round to
// the same bytes share one cached icon or SVG tint.
uint32_t packed(const TVColor& c) {
    auto b = [](double v) { return static_cast<uint32_t>(std::lround(std::clamp(v, 0.0, 1.0) * 255)); };
    return b(c.red) << 24 | b(c.green) << 16 | b(c.blue) << 8 | b(c.alpha);
}

// Corner bits as TVRectCorner: 1 top left, 2 top right, 4 bottom left,
// 8 bottom right; a corner without its bit stays square.
void roundedRectPath(cairo_t* cr, const TVRect& r, double radius, uint32_t corners = 0xF) {
    // The radius is capped at half the shorter side so that opposite arcs cannot overlap: a 100 by
    // 20 rectangle with radius 30 gets 10.
    const double rr = std::min({radius, r.width() / 2, r.height() / 2});
    if (rr <= 0 || (corners & 0xF) == 0) {
        cairo_rectangle(cr, r.minX(), r.minY(), r.width(), r.height());
        return;
    }
    const double x0 = r.minX(), y0 = r.minY(), x1 = r.maxX(), y1 = r.maxY();
    // Drops the current point, so no line is drawn from an earlier shape to the first arc. If the
    // top right corner is square, the first cairo_line_to then acts as a move.
    cairo_new_sub_path(cr);
    // The outline runs clockwise on screen from the top right corner. The straight sides need no
    // calls of their own, because cairo_arc first draws a line from the current point to where the
    // arc starts.
    if (corners & 2) cairo_arc(cr, x1 - rr, y0 + rr, rr, -M_PI / 2, 0);
    else cairo_line_to(cr, x1, y0);
    if (corners & 8) cairo_arc(cr, x1 - rr, y1 - rr, rr, 0, M_PI / 2);
    else cairo_line_to(cr, x1, y1);
    if (corners & 4) cairo_arc(cr, x0 + rr, y1 - rr, rr, M_PI / 2, M_PI);
    else cairo_line_to(cr, x0, y1);
    if (corners & 1) cairo_arc(cr, x0 + rr, y0 + rr, rr, M_PI, 3 * M_PI / 2);
    else cairo_line_to(cr, x0, y0);
    cairo_close_path(cr);
}

// A blurred shadow without a blur filter: rings of the shape, each grown a
// step further and adding a share of the opacity, so the shadow is full
// inside the shape and fades to nothing over the blur radius.
constexpr int kShadowSteps = 8;

// Here op.lineWidth carries the blur radius, not a line width. With no blur, the shape is filled
// once at the combined opacity.
void paintShadow(cairo_t* cr, const TVDrawOp& op) {
    const double blur = op.lineWidth;
    if (blur <= 0) {
        roundedRectPath(cr, op.rect, op.radius);
        cairo_set_source_rgba(cr, op.color.red, op.color.green, op.color.blue, op.color.alpha * op.alpha);
        cairo_fill(cr);
        return;
    }
    // The rings gather in a group of their own, so the shadow's opacity is applied once to the
    // result and not to each ring where they overlap.
    cairo_push_group(cr);
    for (int i = 0; i < kShadowSteps; ++i) {
        // The steps spread evenly around the true edge, from just under half the blur inside to
        // the same distance outside. For a blur of 16 the values are -7, -5, -3, -1, 1, 3, 5 and
        // 7.
        const double grow = blur * (i + 0.5) / kShadowSteps - blur / 2;
        const TVRect r = op.rect.insetBy(-grow, -grow);
        // A small shape with a wide blur can shrink away: a height of 10 with grow -7 leaves -4,
        // so that ring is left out.
        if (r.width() <= 0 || r.height() <= 0) continue;
        // The radius changes with the ring, which keeps the corners concentric. It stops at zero
        // when the ring shrinks by more than the radius.
        roundedRectPath(cr, r, std::max(0.0, op.radius + grow));
        cairo_set_source_rgba(cr, op.color.red, op.color.green, op.color.blue, 1.0 / kShadowSteps);
        cairo_fill(cr);
    }
    cairo_pop_group_to_source(cr);
    cairo_paint_with_alpha(cr, op.color.alpha * op.alpha);
}

// Needs op.bitmap to be set, as it is dereferenced at once. The cairo surface borrows the bitmap's
// pixels without copying them, so it is made and released within this call.
void paintBitmap(cairo_t* cr, const TVDrawOp& op) {
    const TVBitmapImage& b = *op.bitmap;
    // cairo only reads the pixels; the bitmap stays as it is.
    cairo_surface_t* surface = cairo_image_surface_create_for_data(const_cast<uint8_t*>(b.pixels().data()),
                                                                   CAIRO_FORMAT_ARGB32, b.pixelWidth(),
                                                                   b.pixelHeight(), int(b.bytesPerRow()));
    // A size or row stride that cairo refuses comes back as a surface in an error state; nothing
    // is drawn then, and destroying it is still correct.
    if (cairo_surface_status(surface) == CAIRO_STATUS_SUCCESS) {
        cairo_save(cr);
        cairo_rectangle(cr, op.rect.minX(), op.rect.minY(), op.rect.width(), op.rect.height());
        cairo_clip(cr);
        cairo_translate(cr, op.rect.minX(), op.rect.minY());
        // Stretches the pixels to fill op.rect, with width and height scaled apart: 200 pixels
        // across a width of 100 gives 0.5. The clip set before keeps the filtered edges from
        // spilling over the rectangle.
        cairo_scale(cr, op.rect.width() / b.pixelWidth(), op.rect.height() / b.pixelHeight());
        cairo_set_source_surface(cr, surface, 0, 0);
        cairo_pattern_set_filter(cairo_get_source(cr), CAIRO_FILTER_GOOD);
        cairo_paint(cr);
        cairo_restore(cr);
    }
    cairo_surface_destroy(surface);
}

// One corner's quarter ellipse, from `angle` on, centred at (cx, cy).
void ellipseArc(cairo_t* cr, double cx, double cy, TVSize radii, double angle, bool reversed) {
    // With both radii zero the centre is the corner itself, so a line to it makes a square corner.
    // Scaling by zero instead would give a matrix that cannot be inverted and put the context in
    // an error state.
    if (radii.width <= 0 || radii.height <= 0) {
        cairo_line_to(cr, cx, cy);
        return;
    }
    cairo_save(cr);
    cairo_translate(cr, cx, cy);
    cairo_scale(cr, radii.width, radii.height);
    if (reversed) cairo_arc_negative(cr, 0, 0, 1, angle + M_PI / 2, angle);
    else cairo_arc(cr, 0, 0, 1, angle, angle + M_PI / 2);
    // Restoring brings back the matrix but keeps the path, because cairo's path is not part of the
    // saved state. The next corner therefore starts from unscaled coordinates.
    cairo_restore(cr);
}

// Limits each corner's radii to half the rectangle, for both the cairo and the SVG outline. The
// order is top left, top right, bottom right, bottom left, which differs from the corner bits,
// where bottom left comes third. The rectangle must not have a negative size, since std::clamp
// needs its upper bound to be at least the lower.
void subpathCorners(const TVShapeSubpath& p, TVSize out[4]) {
    for (int i = 0; i < 4; ++i)
        out[i] = {std::clamp(p.cornerRadii[i].width, 0.0, p.rect.width() / 2),
                  std::clamp(p.cornerRadii[i].height, 0.0, p.rect.height() / 2)};
}

// Adds one closed outline to the path, clockwise on screen, or the other way round when reversed.
// The direction matters because paintPath fills by winding.
void shapeSubpath(cairo_t* cr, const TVShapeSubpath& p) {
    TVSize r[4];
    subpathCorners(p, r);
    const double x0 = p.rect.minX(), y0 = p.rect.minY(), x1 = p.rect.maxX(), y1 = p.rect.maxY();
    cairo_new_sub_path(cr);
    if (!p.reversed) {
        cairo_move_to(cr, x0 + r[0].width, y0);
        ellipseArc(cr, x1 - r[1].width, y0 + r[1].height, r[1], -M_PI / 2, false);
        ellipseArc(cr, x1 - r[2].width, y1 - r[2].height, r[2], 0, false);
        ellipseArc(cr, x0 + r[3].width, y1 - r[3].height, r[3], M_PI / 2, false);
        ellipseArc(cr, x0 + r[0].width, y0 + r[0].height, r[0], M_PI, false);
    } else {
        // The reversed outline starts on the left side below the top left corner and goes down, so
        // the corners follow as bottom left, bottom right, top right, top left.
        cairo_move_to(cr, x0, y0 + r[0].height);
        ellipseArc(cr, x0 + r[3].width, y1 - r[3].height, r[3], M_PI / 2, true);
        ellipseArc(cr, x1 - r[2].width, y1 - r[2].height, r[2], 0, true);
        ellipseArc(cr, x1 - r[1].width, y0 + r[1].height, r[1], -M_PI / 2, true);
        ellipseArc(cr, x0 + r[0].width, y0 + r[0].height, r[0], M_PI, true);
    }
    cairo_close_path(cr);
}

void paintPath(cairo_t* cr, const TVDrawOp& op) {
    cairo_new_path(cr);
    // All outlines go into one path and are filled together. Under the winding rule a reversed
    // outline inside a forward one counts 1 - 1 = 0 and leaves a hole; filling them one by one
    // would lose it.
    for (const auto& sub : op.subpaths) shapeSubpath(cr, sub);
    cairo_set_fill_rule(cr, CAIRO_FILL_RULE_WINDING);
    cairo_set_source_rgba(cr, op.color.red, op.color.green, op.color.blue, op.color.alpha);
    cairo_fill(cr);
}

// The end points are in the same coordinates as op.rect, not relative to it. Beyond them cairo
// carries on the first and last stop colours, its default for gradients.
void paintGradient(cairo_t* cr, const TVDrawOp& op) {
    cairo_pattern_t* pattern = cairo_pattern_create_linear(op.from.x, op.from.y, op.to.x, op.to.y);
    for (const auto& stop : op.stops)
        cairo_pattern_add_color_stop_rgba(pattern, std::clamp(stop.location, 0.0, 1.0), stop.color.red,
                                          stop.color.green, stop.color.blue, stop.color.alpha);
    cairo_rectangle(cr, op.rect.minX(), op.rect.minY(), op.rect.width(), op.rect.height());
    cairo_set_source(cr, pattern);
    cairo_fill(cr);
    // cairo_set_source took its own reference, so this gives up just the one from creation.
    cairo_pattern_destroy(pattern);
}

void setColor(cairo_t* cr, const TVColor& c) { cairo_set_source_rgba(cr, c.red, c.green, c.blue, c.alpha); }

// Draws glyphs by index at places worked out by placeGlyphs, so cairo does no text layout. The
// face and the placing must use the same weight, or the indices would belong to another font file.
// A face that cannot be loaded means no text is drawn.
void paintText(cairo_t* cr, const TVDrawOp& op) {
    const auto weight = TVFontGlyphWeight(op.font);
    cairo_font_face_t* face = TVCairoFontFace(glyph::facePath(weight));
    if (face == nullptr) return;
    const auto placed = glyph::placeGlyphs(op.text, weight, op.font.pointSize);
    std::vector<cairo_glyph_t> glyphs;
    glyphs.reserve(placed.size());
    // Offsets run along x from op.from, and all glyphs share op.from.y as their baseline.
    for (const auto& p : placed) glyphs.push_back({p.index, op.from.x + p.x, op.from.y});
    cairo_save(cr);
    cairo_set_font_face(cr, face);
    cairo_set_font_size(cr, op.font.pointSize);
    if (op.cutOut) {
        // Cut-out letters erase what the current target holds under them. Inside a group that is
        // the group's own surface, so what lies behind shows through the letters once the group is
        // composed.
        cairo_set_operator(cr, CAIRO_OPERATOR_CLEAR);
    } else {
        setColor(cr, op.color);
    }
    cairo_show_glyphs(cr, glyphs.data(), static_cast<int>(glyphs.size()));
    cairo_restore(cr);
}

// Works out the icon's size in device pixels, so the SVG is drawn at the size it is shown: a 24
// unit icon under a scale of 2 is drawn at 48 pixels.
void paintIcon(cairo_t* cr, const TVDrawOp& op) {
    double x = op.rect.minX(), y = op.rect.minY(), w = op.rect.width(), h = op.rect.height();
    cairo_user_to_device(cr, &x, &y);
    // Lengths go through the distance form, which leaves out the translation. A mirroring
    // transform makes them negative, hence the absolute values below.
    cairo_user_to_device_distance(cr, &w, &h);
    const int pw = static_cast<int>(std::lround(std::abs(w))), ph = static_cast<int>(std::lround(std::abs(h)));
    cairo_surface_t* icon = TVTintedIconSurface(op.path, pw, ph, op.color, op.flipped, op.emboldenSteps);
    // The surface belongs to the icon cache, so it is not destroyed here. Null means a size out of
    // range or an icon that could not be drawn.
    if (icon == nullptr) return;
    // On whole device pixels, so the icon stays as sharp as it was drawn.
    cairo_save(cr);
    // The position is already in device pixels, so the transform is removed to keep it from being
    // applied twice.
    cairo_identity_matrix(cr);
    cairo_set_source_surface(cr, icon, std::round(x), std::round(y));
    cairo_paint(cr);
    cairo_restore(cr);
}

// Reads the PNG from disk each time it is drawn, unlike the icons, which are cached.
void paintPicture(cairo_t* cr, const TVDrawOp& op) {
    cairo_surface_t* picture = cairo_image_surface_create_from_png(op.path.c_str());
    const int w = cairo_image_surface_get_width(picture), h = cairo_image_surface_get_height(picture);
    // A file that cannot be read gives a surface in an error state, so nothing is painted. The
    // size test also keeps the scale below from dividing by zero.
    if (cairo_surface_status(picture) == CAIRO_STATUS_SUCCESS && w > 0 && h > 0) {
        cairo_save(cr);
        cairo_rectangle(cr, op.rect.minX(), op.rect.minY(), op.rect.width(), op.rect.height());
        cairo_clip(cr);
        cairo_translate(cr, op.rect.minX(), op.rect.minY());
        cairo_scale(cr, op.rect.width() / w, op.rect.height() / h);
        cairo_set_source_surface(cr, picture, 0, 0);
        cairo_pattern_set_filter(cairo_get_source(cr), CAIRO_FILTER_GOOD);
        cairo_paint(cr);
        cairo_restore(cr);
    }
    cairo_surface_destroy(picture);
}

// Turns three bytes at a time into four digits of six bits. A short last group counts missing
// bytes as zero and pads with '=': the two bytes "Ma" give 0x4D6100, whose digits 19, 22 and 4
// make "TWE=".
std::string base64(const std::string& bytes) {
    static const char* digits = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    out.reserve((bytes.size() + 2) / 3 * 4);
    for (size_t i = 0; i < bytes.size(); i += 3) {
        // The cast to uint8_t comes first because char may be signed; a byte above 0x7F would
        // otherwise spread ones over the higher bits.
        const uint32_t v = uint32_t(uint8_t(bytes[i])) << 16 |
                           (i + 1 < bytes.size() ? uint32_t(uint8_t(bytes[i + 1])) << 8 : 0) |
                           (i + 2 < bytes.size() ? uint32_t(uint8_t(bytes[i + 2])) : 0);
        out += digits[v >> 18];
        out += digits[(v >> 12) & 63];
        out += i + 1 < bytes.size() ? digits[(v >> 6) & 63] : '=';
        out += i + 2 < bytes.size() ? digits[v & 63] : '=';
    }
    return out;
}

// A file's bytes as base64, for pictures carried inside the SVG.
std::string base64File(const std::string& path) {
    FILE* f = fopen(path.c_str(), "rb");
    // A file that cannot be opened gives an empty string, on which the caller leaves the picture
    // out of the SVG.
    if (!f) return {};
    std::string bytes;
    char buf[65536];
    for (size_t n; (n = fread(buf, 1, sizeof buf, f)) > 0;) bytes.append(buf, n);
    fclose(f);
    return base64(bytes);
}

} // namespace

// Loads a font file once and answers later calls from the map. The result is borrowed: the map
// keeps its reference, so a caller must not destroy it. An empty path gives null and is not
// recorded.
cairo_font_face_t* TVCairoFontFace(const std::string& path) {
    if (path.empty()) return nullptr;
    auto& f = fontFaces();
    if (auto it = f.faces.find(path); it != f.faces.end()) return it->second;
    cairo_font_face_t* face = nullptr;
    FT_Face ft = nullptr;
    // The library is started just once, and the file is opened only if that worked, since && stops
    // at the first failure. The 0 picks the first face in the file.
    if ((f.library != nullptr || FT_Init_FreeType(&f.library) == 0) && FT_New_Face(f.library, path.c_str(), 0, &ft) == 0) {
        face = cairo_ft_font_face_create_for_ft_face(ft, 0);
        if (cairo_font_face_status(face) != CAIRO_STATUS_SUCCESS) {
            cairo_font_face_destroy(face);
            face = nullptr;
        }
    }
    // A failure is stored as null too, so a missing font costs one attempt and not one for each
    // text.
    f.faces[path] = face;
    return face;
}

// Gives the icon in one colour at an exact pixel size, drawing it on first use. The cache owns the
// surface; callers must neither change nor destroy it, because later calls with the same key get
// the same one.
cairo_surface_t* TVTintedIconSurface(const std::string& path, int pixelWidth, int pixelHeight, const TVColor& color,
                                     bool flipped, int emboldenSteps) {
    // Sizes out of range are turned away before the cache is touched, so they leave no entry. At
    // the limit of 4096 by 4096 a single surface already takes 64 MiB.
    if (pixelWidth <= 0 || pixelHeight <= 0 || pixelWidth > 4096 || pixelHeight > 4096) return nullptr;
    const IconKey key{path, pixelWidth, pixelHeight, packed(color), flipped, emboldenSteps};
    auto& surfaces = iconSurfaces();
    if (auto it = surfaces.find(key); it != surfaces.end()) return it->second;
    RsvgHandle* handle = iconHandle(path);
    cairo_surface_t* out = nullptr;
    if (handle != nullptr) {
        // The symbol's shape as coverage, then the colour through it.
        cairo_surface_t* shape = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, pixelWidth, pixelHeight);
        cairo_t* s = cairo_create(shape);
        if (flipped) {
            // Mirrors left to right inside the same box: x becomes width minus x, so the left edge
            // lands on the right one. Without the shift the drawing would fall at negative x, off
            // the surface.
            cairo_translate(s, pixelWidth, 0);
            cairo_scale(s, -1, 1);
        }
        const RsvgRectangle viewport{0, 0, double(pixelWidth), double(pixelHeight)};
        const bool drawn = rsvg_handle_render_document(handle, s, &viewport, nullptr);
        cairo_destroy(s);
        if (drawn && emboldenSteps > 0) {
            // A heavier weight: the shape laid down again around itself.
            cairo_surface_t* heavy = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, pixelWidth, pixelHeight);
            cairo_t* h = cairo_create(heavy);
            // The offset grows with the weight steps and with icons wider than 24 pixels. One step
            // at 48 pixels gives 0.3 x 1 x 2 = 0.6 pixels; at 24 or below one step gives 0.3.
            const double d = 0.3 * emboldenSteps * std::max(1.0, pixelWidth / 24.0);
            // Nine copies, the unmoved one included, are painted over each other, which thickens
            // the strokes on all sides.
            for (int dx = -1; dx <= 1; ++dx)
                for (int dy = -1; dy <= 1; ++dy) {
                    cairo_set_source_surface(h, shape, dx * d, dy * d);
                    cairo_paint(h);
                }
            cairo_destroy(h);
            cairo_surface_destroy(shape);
            // The thicker shape takes the place of the first, which was just released, so the one
            // destroy at the end serves both cases.
            shape = heavy;
        }
        if (drawn) {
            out = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, pixelWidth, pixelHeight);
            cairo_t* t = cairo_create(out);
            setColor(t, color);
            // The mask uses just the alpha of the shape, so the colours inside the icon file do
            // not matter; the colour's own alpha is multiplied in.
            cairo_mask_surface(t, shape, 0, 0);
            cairo_destroy(t);
            cairo_surface_flush(out);
        }
        cairo_surface_destroy(shape);
    }
    // Null is stored as well, for an icon that did not load or draw, so it is not tried again
    // under this key.
    surfaces[key] = out;
    return out;
}

namespace {

// Plus-darker onto pixels: behind + front - 1 where both are opaque, in
// premultiplied terms front + behind - (front alpha x behind alpha), never
// below black. False when the surfaces are not ARGB pixels (then the front
// is laid over instead).
bool paintPlusDarker(cairo_t* cr, cairo_pattern_t* group, double alpha) {
    cairo_surface_t* front = nullptr;
    // The surface still belongs to the pattern, so it is not destroyed here.
    if (cairo_pattern_get_surface(group, &front) != CAIRO_STATUS_SUCCESS) return false;
    cairo_surface_t* behind = cairo_get_group_target(cr);
    for (cairo_surface_t* surface : {front, behind})
        if (cairo_surface_get_type(surface) != CAIRO_SURFACE_TYPE_IMAGE ||
            cairo_image_surface_get_format(surface) != CAIRO_FORMAT_ARGB32)
            return false;
    // Both surfaces must finish any pending drawing before their memory is read directly.
    cairo_surface_flush(front);
    cairo_surface_flush(behind);
    // A group's pixels lie over its target's shifted by the difference of
    // their device offsets.
    double fx = 0, fy = 0, bx = 0, by = 0;
    cairo_surface_get_device_offset(front, &fx, &fy);
    cairo_surface_get_device_offset(behind, &bx, &by);
    // Turns a column or row of the group into one of the target. If the group begins at x = 40 on
    // a target with offset 0, its own offset is -40, so dx is 40 and its column 0 falls on column
    // 40.
    const long dx = std::lround(bx - fx), dy = std::lround(by - fy);
    const int fw = cairo_image_surface_get_width(front), fh = cairo_image_surface_get_height(front);
    const int bw = cairo_image_surface_get_width(behind), bh = cairo_image_surface_get_height(behind);
    const int fstride = cairo_image_surface_get_stride(front), bstride = cairo_image_surface_get_stride(behind);
    const unsigned char* fdata = cairo_image_surface_get_data(front);
    unsigned char* bdata = cairo_image_surface_get_data(behind);
    const double a = std::clamp(alpha, 0.0, 1.0);
    for (int j = 0; j < fh; ++j) {
        const long y = j + dy;
        // Rows, and below columns, that fall outside the target are skipped, so nothing is read or
        // written past its memory.
        if (y < 0 || y >= bh) continue;
        const auto* frow = reinterpret_cast<const uint32_t*>(fdata + size_t(j) * size_t(fstride));
        auto* brow = reinterpret_cast<uint32_t*>(bdata + size_t(y) * size_t(bstride));
        for (int i = 0; i < fw; ++i) {
            const long x = i + dx;
            if (x < 0 || x >= bw) continue;
            const uint32_t f = frow[i];
            // The group's opacity scales alpha and colours alike, which keeps them premultiplied.
            // A fully clear pixel leaves what is behind as it was.
            const double fa = double(f >> 24) * a;
            if (fa <= 0) continue;
            const uint32_t b = brow[x];
            const double ba = double(b >> 24);
            const double both = fa * ba / 255;
            const double ra = std::min(255.0, fa + ba - both);
            uint32_t out = uint32_t(std::lround(ra)) << 24;
            for (int shift = 0; shift < 24; shift += 8) {
                const double fc = double((f >> shift) & 0xFF) * a, bc = double((b >> shift) & 0xFF);
                // With both opaque, 200 over 100 gives 200 + 100 - 255 = 45, and 100 over 100
                // stops at 0. Where nothing is behind, `both` is 0 and the front comes through
                // unchanged. The upper limit is the new alpha, since a premultiplied colour may
                // not exceed it.
                const double rc = std::clamp(fc + bc - both, 0.0, ra);
                out |= uint32_t(std::lround(rc)) << shift;
            }
            brow[x] = out;
        }
    }
    // Tells cairo that the pixels changed outside its own calls, so it does not go on using an
    // older copy.
    cairo_surface_mark_dirty(behind);
    return true;
}

// Lays the group just drawn onto what lies behind it at its opacity,
// blended by its compositing filter.
void composeGroup(cairo_t* cr, double alpha, const std::string& blend) {
    if (blend == kTVFilterPlusD) {
        // Popped as a pattern rather than straight into the source, because the blend needs the
        // group's pixels.
        cairo_pattern_t* group = cairo_pop_group(cr);
        if (!paintPlusDarker(cr, group, alpha)) {
            cairo_set_source(cr, group);
            cairo_paint_with_alpha(cr, alpha);
        }
        cairo_pattern_destroy(group);
        return;
    }
    cairo_pop_group_to_source(cr);
    // Saved after the pop, so the changed operator ends with the restore and does not affect later
    // drawing.
    cairo_save(cr);
    // Linear dodge is the sum of the colours, as the ADD operator makes it.
    if (blend == kTVFilterLinearDodgeBlendMode) cairo_set_operator(cr, CAIRO_OPERATOR_ADD);
    cairo_paint_with_alpha(cr, alpha);
    cairo_restore(cr);
}

} // namespace

// Draws the operations in list order onto the caller's context, in its current transform and clip.
// The font options stay set on the context afterwards.
void TVPaintGraphics(const TVGraphics& graphics, cairo_t* cr) {
    cairo_font_options_t* options = cairo_font_options_create();
    cairo_font_options_set_antialias(options, CAIRO_ANTIALIAS_GRAY);
    cairo_font_options_set_hint_style(options, CAIRO_HINT_STYLE_SLIGHT);
    cairo_font_options_set_hint_metrics(options, CAIRO_HINT_METRICS_OFF);
    cairo_set_font_options(cr, options);
    cairo_font_options_destroy(options);
    // Opacity and blend are read when a group opens but are needed when it closes, so they wait
    // here, innermost group last.
    std::vector<std::pair<double, std::string>> groups;
    for (const auto& op : graphics.ops()) {
        switch (op.kind) {
        case TVDrawOp::Kind::Fill:
            roundedRectPath(cr, op.rect, op.radius, op.corners);
            setColor(cr, op.color);
            // Filling also clears the path, as stroking does, so the next shape starts from an
            // empty one.
            cairo_fill(cr);
            break;
        case TVDrawOp::Kind::Stroke: {
            // cairo centres a line on its path, so the path moves in by half the width to keep the
            // border inside op.rect. A 100 wide box with a line of 4 gets a path 96 wide starting
            // 2 in, and radius 10 becomes 8.
            const double half = op.lineWidth / 2;
            const TVRect inner(op.rect.minX() + half, op.rect.minY() + half, std::max(0.0, op.rect.width() - op.lineWidth),
                               std::max(0.0, op.rect.height() - op.lineWidth));
            roundedRectPath(cr, inner, std::max(0.0, op.radius - half));
            setColor(cr, op.color);
            cairo_set_line_width(cr, op.lineWidth);
            cairo_stroke(cr);
            break;
        }
        case TVDrawOp::Kind::Ellipse:
            cairo_save(cr);
            cairo_translate(cr, op.rect.midX(), op.rect.midY());
            cairo_scale(cr, op.rect.width() / 2, op.rect.height() / 2);
            cairo_arc(cr, 0, 0, 1, 0, 2 * M_PI);
            // The scale is undone once the circle is in the path; the path keeps its shape, and
            // the fill that follows runs in the normal coordinates.
            cairo_restore(cr);
            setColor(cr, op.color);
            cairo_fill(cr);
            break;
        case TVDrawOp::Kind::Line:
            cairo_move_to(cr, op.from.x, op.from.y);
            cairo_line_to(cr, op.to.x, op.to.y);
            setColor(cr, op.color);
            cairo_set_line_width(cr, op.lineWidth);
            cairo_stroke(cr);
            break;
        case TVDrawOp::Kind::Text: paintText(cr, op); break;
        case TVDrawOp::Kind::Icon: paintIcon(cr, op); break;
        case TVDrawOp::Kind::Picture: paintPicture(cr, op); break;
        case TVDrawOp::Kind::BeginGroup:
            cairo_push_group(cr);
            groups.emplace_back(op.alpha, op.blend);
            break;
        case TVDrawOp::Kind::EndGroup:
            // An end with no open group is ignored, since popping a group that was not pushed
            // would put the context in an error state and stop all further drawing.
            if (groups.empty()) break;
            composeGroup(cr, groups.back().first, groups.back().second);
            groups.pop_back();
            break;
        case TVDrawOp::Kind::PushClip:
            // A clip can only be narrowed, so the state is saved first and PopClip widens it again
            // by restoring. The save must be undone before an enclosing group ends.
            cairo_save(cr);
            roundedRectPath(cr, op.rect, op.radius, op.corners);
            cairo_clip(cr);
            break;
        case TVDrawOp::Kind::PopClip: cairo_restore(cr); break;
        case TVDrawOp::Kind::Bitmap: paintBitmap(cr, op); break;
        case TVDrawOp::Kind::Shadow: paintShadow(cr, op); break;
        case TVDrawOp::Kind::Gradient: paintGradient(cr, op); break;
        case TVDrawOp::Kind::Path: paintPath(cr, op); break;
        case TVDrawOp::Kind::PushTransform: {
            cairo_save(cr);
            cairo_matrix_t m;
            // The six numbers are in cairo's order xx, yx, xy, yy, x0, y0, the same as in SVG's
            // matrix(), so the SVG writer passes them on unchanged.
            cairo_matrix_init(&m, op.matrix[0], op.matrix[1], op.matrix[2], op.matrix[3], op.matrix[4], op.matrix[5]);
            cairo_transform(cr, &m);
            break;
        }
        case TVDrawOp::Kind::PopTransform: cairo_restore(cr); break;
        }
    }
}

namespace {

std::string n(double v) { return formatNumber(v); }

// Works for both element text and quoted attributes. Bytes are taken as unsigned so that those of
// UTF-8 sequences, 0x80 and up, pass through; as signed values they would be below 0x20 and turn
// into question marks.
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

// Gives one or two attributes with a leading space, ready to append to a tag. Opacity is left out
// at 1, the SVG default.
std::string paint(const char* attribute, const TVColor& c) {
    std::string out = std::string(" ") + attribute + "=\"" + c.hexString() + "\"";
    if (c.alpha != 1) out += std::string(" ") + attribute + "-opacity=\"" + n(c.alpha) + "\"";
    return out;
}

// A rectangle with some corners rounded, as an SVG path's data.
std::string cornersPath(const TVRect& r, double radius, uint32_t corners) {
    const double rr = std::min({radius, r.width() / 2, r.height() / 2});
    const double x0 = r.minX(), y0 = r.minY(), x1 = r.maxX(), y1 = r.maxY();
    // The last flag, 1, makes the arc turn clockwise on screen, which bulges it outwards for this
    // direction of travel.
    auto arc = [&](double x, double y) { return " A" + n(rr) + " " + n(rr) + " 0 0 1 " + n(x) + " " + n(y); };
    std::string d = "M" + n((corners & 1) ? x0 + rr : x0) + " " + n(y0);
    d += " L" + n((corners & 2) ? x1 - rr : x1) + " " + n(y0);
    if (corners & 2) d += arc(x1, y0 + rr);
    d += " L" + n(x1) + " " + n((corners & 8) ? y1 - rr : y1);
    if (corners & 8) d += arc(x1 - rr, y1);
    d += " L" + n((corners & 4) ? x0 + rr : x0) + " " + n(y1);
    if (corners & 4) d += arc(x0, y1 - rr);
    d += " L" + n(x0) + " " + n((corners & 1) ? y0 + rr : y0);
    if (corners & 1) d += arc(x0 + rr, y0);
    return d + " Z";
}

// A shape outline as SVG path data, in the direction it runs.
std::string subpathData(const TVShapeSubpath& p) {
    TVSize r[4];
    subpathCorners(p, r);
    const double x0 = p.rect.minX(), y0 = p.rect.minY(), x1 = p.rect.maxX(), y1 = p.rect.maxY();
    auto arc = [&](TVSize radii, double x, double y, bool sweep) {
        return " A" + n(radii.width) + " " + n(radii.height) + " 0 0 " + (sweep ? "1 " : "0 ") + n(x) + " " + n(y);
    };
    if (!p.reversed)
        return "M" + n(x0 + r[0].width) + " " + n(y0) + " L" + n(x1 - r[1].width) + " " + n(y0) +
               arc(r[1], x1, y0 + r[1].height, true) + " L" + n(x1) + " " + n(y1 - r[2].height) +
               arc(r[2], x1 - r[2].width, y1, true) + " L" + n(x0 + r[3].width) + " " + n(y1) +
               arc(r[3], x0, y1 - r[3].height, true) + " L" + n(x0) + " " + n(y0 + r[0].height) +
               arc(r[0], x0 + r[0].width, y0, true) + " Z";
    // Going the other way round, the arcs need sweep flag 0; with 1 they would curve into the
    // shape.
    return "M" + n(x0) + " " + n(y0 + r[0].height) + " L" + n(x0) + " " + n(y1 - r[3].height) +
           arc(r[3], x0 + r[3].width, y1, false) + " L" + n(x1 - r[2].width) + " " + n(y1) +
           arc(r[2], x1, y1 - r[2].height, false) + " L" + n(x1) + " " + n(y0 + r[1].height) +
           arc(r[1], x1 - r[1].width, y0, false) + " L" + n(x0 + r[0].width) + " " + n(y0) +
           arc(r[0], x0, y0 + r[0].height, false) + " Z";
}

std::string rectAttributes(const TVRect& r, double radius) {
    std::string out = "x=\"" + n(r.minX()) + "\" y=\"" + n(r.minY()) + "\" width=\"" + n(r.width()) + "\" height=\"" +
                      n(r.height()) + "\"";
    // SVG limits the two radii separately, so radius 30 on a 100 by 20 box would become 30 by 10.
    // Taking the smallest first gives round corners of 10, as in the cairo drawing.
    if (radius > 0) out += " rx=\"" + n(std::min({radius, r.width() / 2, r.height() / 2})) + "\"";
    return out;
}

// Goes through the same weight choice as paintText, so both outputs pick the same one of four
// weights.
const char* weightName(const TVFont& font) {
    switch (TVFontGlyphWeight(font)) {
    case glyph::GlyphWeight::Regular: return "400";
    case glyph::GlyphWeight::Medium: return "500";
    case glyph::GlyphWeight::Semibold: return "600";
    case glyph::GlyphWeight::Bold: return "700";
    }
    // Reached just by a value outside the four named weights.
    return "400";
}

// The fill arrives as a ready attribute because cut-out letters in a mask need black and not their
// own colour. No glyph positions are written, so the viewer spaces the letters with whichever
// listed font it has. The xml:space attribute keeps leading and repeated spaces.
std::string textElement(const TVDrawOp& op, const std::string& fill) {
    return "<text x=\"" + n(op.from.x) + "\" y=\"" + n(op.from.y) + "\" font-family=\"Inter, DejaVu Sans, sans-serif\"" +
           " font-size=\"" + n(op.font.pointSize) + "\" font-weight=\"" + weightName(op.font) + "\"" + fill +
           " xml:space=\"preserve\">" + xmlEscaped(op.text) + "</text>";
}

} // namespace

std::string TVGraphicsSVG(const TVGraphics& graphics, TVSize size) {
    // Definitions are gathered apart from the shapes, since they turn up along the way but are
    // written ahead of the body.
    std::string defs, body;
    // One counter serves all kinds of definition, so no two ids share a number.
    int ids = 0;
    std::map<uint32_t, std::string> tints;
    std::string indent = "  ";
    const auto& ops = graphics.ops();
    for (size_t i = 0; i < ops.size(); ++i) {
        const auto& op = ops[i];
        switch (op.kind) {
        case TVDrawOp::Kind::Fill:
            // SVG's rect rounds all corners or none, so a mix of round and square ones needs a
            // path. With no corner bit set, the rect is written with radius 0.
            if (op.radius > 0 && (op.corners & 0xF) != 0xF && (op.corners & 0xF) != 0)
                body += indent + "<path d=\"" + cornersPath(op.rect, op.radius, op.corners) + "\"" +
                        paint("fill", op.color) + "/>\n";
            else
                body += indent + "<rect " + rectAttributes(op.rect, (op.corners & 0xF) ? op.radius : 0) +
                        paint("fill", op.color) + "/>\n";
            break;
        case TVDrawOp::Kind::Shadow: {
            const std::string id = "shadow" + std::to_string(++ids);
            // The filter area reaches half the box's size past each side; SVG's default margin of
            // a tenth would cut the blur off sooner.
            defs += "    <filter id=\"" + id + "\" x=\"-50%\" y=\"-50%\" width=\"200%\" height=\"200%\">"
                    "<feGaussianBlur stdDeviation=\"" + n(op.lineWidth / 2) + "\"/></filter>\n";
            body += indent + "<rect " + rectAttributes(op.rect, op.radius) +
                    paint("fill", op.color.colorWithAlphaComponent(op.color.alpha * op.alpha)) + " filter=\"url(#" +
                    id + ")\"/>\n";
            break;
        }
        case TVDrawOp::Kind::Gradient: {
            const std::string id = "gradient" + std::to_string(++ids);
            // userSpaceOnUse makes the end points plain drawing coordinates; by default they would
            // be read as fractions of the filled box.
            defs += "    <linearGradient id=\"" + id + "\" gradientUnits=\"userSpaceOnUse\" x1=\"" + n(op.from.x) +
                    "\" y1=\"" + n(op.from.y) + "\" x2=\"" + n(op.to.x) + "\" y2=\"" + n(op.to.y) + "\">";
            for (const auto& stop : op.stops)
                defs += "<stop offset=\"" + n(std::clamp(stop.location, 0.0, 1.0)) + "\" stop-color=\"" +
                        stop.color.hexString() + "\" stop-opacity=\"" + n(stop.color.alpha) + "\"/>";
            defs += "</linearGradient>\n";
            body += indent + "<rect " + rectAttributes(op.rect, 0) + " fill=\"url(#" + id + ")\"/>\n";
            break;
        }
        case TVDrawOp::Kind::Path: {
            std::string d;
            // The outlines share one path element so that reversed ones cut holes under the
            // nonzero rule.
            for (const auto& sub : op.subpaths) d += (d.empty() ? "" : " ") + subpathData(sub);
            body += indent + "<path d=\"" + d + "\" fill-rule=\"nonzero\"" + paint("fill", op.color) + "/>\n";
            break;
        }
        case TVDrawOp::Kind::Bitmap: {
            const auto data = base64(TVBitmapPNGData(*op.bitmap));
            // An image that gives no PNG data is left out, not written as an empty link.
            if (!data.empty())
                body += indent + "<image " + rectAttributes(op.rect, 0) +
                        " preserveAspectRatio=\"none\" href=\"data:image/png;base64," + data + "\"/>\n";
            break;
        }
        case TVDrawOp::Kind::Stroke: {
            const double half = op.lineWidth / 2;
            const TVRect inner(op.rect.minX() + half, op.rect.minY() + half, std::max(0.0, op.rect.width() - op.lineWidth),
                               std::max(0.0, op.rect.height() - op.lineWidth));
            body += indent + "<rect " + rectAttributes(inner, std::max(0.0, op.radius - half)) + " fill=\"none\"" +
                    paint("stroke", op.color) + " stroke-width=\"" + n(op.lineWidth) + "\"/>\n";
            break;
        }
        case TVDrawOp::Kind::Ellipse:
            body += indent + "<ellipse cx=\"" + n(op.rect.midX()) + "\" cy=\"" + n(op.rect.midY()) + "\" rx=\"" +
                    n(op.rect.width() / 2) + "\" ry=\"" + n(op.rect.height() / 2) + "\"" + paint("fill", op.color) + "/>\n";
            break;
        case TVDrawOp::Kind::Line:
            body += indent + "<line x1=\"" + n(op.from.x) + "\" y1=\"" + n(op.from.y) + "\" x2=\"" + n(op.to.x) +
                    "\" y2=\"" + n(op.to.y) + "\"" + paint("stroke", op.color) + " stroke-width=\"" + n(op.lineWidth) +
                    "\"/>\n";
            break;
        case TVDrawOp::Kind::Text:
            // Cut-out letters belong to their group's mask (below).
            if (!op.cutOut) body += indent + textElement(op, paint("fill", op.color)) + "\n";
            break;
        case TVDrawOp::Kind::Icon: {
            // Looking up a new colour creates an empty string, which is the sign that its filter
            // is still to be written. Later icons of that colour reuse the id.
            auto& tint = tints[packed(op.color)];
            if (tint.empty()) {
                tint = "tint" + std::to_string(++ids);
                // The filter floods the area with the colour and keeps it where the icon has
                // alpha, the SVG form of the mask in TVTintedIconSurface.
                defs += "    <filter id=\"" + tint + "\"><feFlood flood-color=\"" + op.color.hexString() +
                        "\" flood-opacity=\"" + n(op.color.alpha) +
                        "\"/><feComposite in2=\"SourceGraphic\" operator=\"in\"/></filter>\n";
            }
            std::string transform;
            if (op.flipped)
                transform = " transform=\"translate(" + n(2 * op.rect.minX() + op.rect.width()) + " 0) scale(-1 1)\"";
            // The icon is linked by its path, not carried inside, so the path should be absolute
            // and the file present where the SVG is viewed.
            body += indent + "<image " + rectAttributes(op.rect, 0) + " href=\"file://" + xmlEscaped(op.path) +
                    "\" filter=\"url(#" + tint + ")\"" + transform + "><title>" + xmlEscaped(op.text) +
                    "</title></image>\n";
            break;
        }
        case TVDrawOp::Kind::Picture: {
            // Carried inside, so the SVG shows it wherever it is read.
            const auto data = base64File(op.path);
            if (!data.empty())
                body += indent + "<image " + rectAttributes(op.rect, 0) +
                        " preserveAspectRatio=\"none\" href=\"data:image/png;base64," + data + "\"/>\n";
            break;
        }
        case TVDrawOp::Kind::BeginGroup: {
            // Letters cut out inside the group make its mask.
            std::string mask;
            int depth = 0;
            // The opening tag must name its mask, so the letters are looked up ahead, as far as
            // the matching end. In a list A, B, end B, end A, the inner group raises depth to 1,
            // end B brings it back to 0, and end A stops the search.
            for (size_t k = i + 1; k < ops.size(); ++k) {
                if (ops[k].kind == TVDrawOp::Kind::BeginGroup) ++depth;
                if (ops[k].kind == TVDrawOp::Kind::EndGroup && depth-- == 0) break;
                if (ops[k].kind == TVDrawOp::Kind::Text && ops[k].cutOut)
                    mask += "      " + textElement(ops[k], " fill=\"#000000\"") + "\n";
            }
            std::string attributes = op.alpha != 1 ? " opacity=\"" + n(op.alpha) + "\"" : std::string();
            if (op.blend == kTVFilterLinearDodgeBlendMode) attributes += " style=\"mix-blend-mode:plus-lighter\"";
            if (op.blend == kTVFilterPlusD) attributes += " style=\"mix-blend-mode:plus-darker\"";
            if (!mask.empty()) {
                const std::string id = "cut" + std::to_string(++ids);
                // The mask covers the whole drawing in its own coordinates; whatever lies outside
                // a mask's area is hidden.
                defs += "    <mask id=\"" + id + "\" maskUnits=\"userSpaceOnUse\" x=\"0\" y=\"0\" width=\"" +
                        n(size.width) + "\" height=\"" + n(size.height) + "\">\n      <rect x=\"0\" y=\"0\" width=\"" +
                        n(size.width) + "\" height=\"" + n(size.height) + "\" fill=\"#ffffff\"/>\n" + mask +
                        "    </mask>\n";
                attributes += " mask=\"url(#" + id + ")\"";
            }
            body += indent + "<g" + attributes + ">\n";
            indent += "  ";
            break;
        }
        case TVDrawOp::Kind::PushClip: {
            const std::string id = "clip" + std::to_string(++ids);
            if (op.radius > 0 && (op.corners & 0xF) != 0xF && (op.corners & 0xF) != 0)
                defs += "    <clipPath id=\"" + id + "\"><path d=\"" + cornersPath(op.rect, op.radius, op.corners) +
                        "\"/></clipPath>\n";
            else
                defs += "    <clipPath id=\"" + id + "\"><rect " +
                        rectAttributes(op.rect, (op.corners & 0xF) ? op.radius : 0) + "/></clipPath>\n";
            body += indent + "<g clip-path=\"url(#" + id + ")\">\n";
            indent += "  ";
            break;
        }
        case TVDrawOp::Kind::PushTransform: {
            std::string m;
            for (int k = 0; k < 6; ++k) m += (k ? " " : "") + n(op.matrix[k]);
            body += indent + "<g transform=\"matrix(" + m + ")\">\n";
            indent += "  ";
            break;
        }
        case TVDrawOp::Kind::EndGroup:
        case TVDrawOp::Kind::PopTransform:
        case TVDrawOp::Kind::PopClip:
            // Begin and push operations open exactly one g element each, so one branch can close
            // all three kinds. The guard keeps the base indent of two spaces when there are more
            // ends than beginnings.
            if (indent.size() > 2) indent.resize(indent.size() - 2);
            body += indent + "</g>\n";
            break;
        }
    }
    // The viewBox equals the width and height, so one drawing unit is one SVG pixel at the natural
    // size.
    std::string out = "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"" + n(size.width) + "\" height=\"" +
                      n(size.height) + "\" viewBox=\"0 0 " + n(size.width) + " " + n(size.height) + "\">\n";
    if (!defs.empty()) out += "  <defs>\n" + defs + "  </defs>\n";
    return out + body + "</svg>\n";
}

} // namespace tessel::tv
