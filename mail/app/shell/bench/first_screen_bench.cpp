// The first screen of Quillon (the fixture inbox of `./run.sh mail`, drawn
// in this process) rendered to PNG, beside a baseline in the same run that
// draws the same rectangles, text runs and images directly with cairo:
// glyphs placed, faces loaded and icons rasterised once beforehand, as a
// program that knew its picture would draw it. Each pair also without the
// PNG encoding, which both share.
#include <benchmark/benchmark.h>

#include <cairo.h>

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <iostream>
#include <memory>
#include <string>
#include <vector>

#include "mail/app/list/mailbox_content_view_controller.h"
#include "mail/app/shell/demo/demo_fixture.h"
#include "mail/app/shell/mail_app_controller.h"
#include "mail/app/shell/mail_navigation_controller.h"
#include "platform/base/process.h"
#include "platform/glyphlayout/glyph_layout.h"
#include "platform/lockvault/lockvault.h"
#include "platform/runloop/runloop.h"
#include "platform/touchviews/tv_dump.h"
#include "platform/touchviews/tv_glyphs.h"
#include "platform/touchviews/tv_graphics.h"
#include "platform/touchviews/tv_paint.h"

namespace {

using namespace tessel;
// Pixels per point, shared by both sides of the comparison: a view 320 points wide is drawn 640
// pixels wide.
constexpr double kScale = 2;

// The application launched on the fixture mail, its first screen laid out.
// The server stops once the screen is on: drawing needs nothing more. The
// application is kept for the process, as the program keeps it.
tv::TVWindow* firstScreen() {
    // The initialiser runs on the first call only, and its result is kept even when it is null.
    // After a failed launch the other benchmarks skip at once instead of waiting out the timeout
    // again.
    static tv::TVWindow* window = [] () -> tv::TVWindow* {
        // What this process starts detached (the notification hub) ends with it.
        ::setenv(process::kTestOwnerVariable, std::to_string(::getpid()).c_str(), 1);
        ::setenv("TZ", "UTC", 1);
        runloop::RunLoop::setMainThread();
        auto server = quillon::demo::setUpFixtureMail(std::cerr);
        if (!server) return nullptr;
        lockvault::setLockState(lockvault::kLockStateUnlocked);
        // Never deleted on purpose: the window is handed out as a raw pointer and is valid only
        // while the application holds it.
        auto* app = new std::shared_ptr<quillon::MailAppController>(quillon::MailAppController::create());
        (*app)->setDelegate(*app);
        (*app)->launchWithOptions(prim::Dictionary::make());
        auto& loop = runloop::RunLoop::main();
        // False until the list is the top controller, its view is loaded and it has at least nine
        // rows. The checks run in that order because the loop asks repeatedly during launch, when
        // any of these may still be absent.
        auto rows = [&]() -> bool {
            auto nav = (*app)->masterNavigationController;
            auto list = nav ? std::dynamic_pointer_cast<quillon::MailboxContentViewController>(nav->topViewController())
                            : nullptr;
            return list && list->isViewLoaded() && list->tableView()->numberOfRowsInSection(0) >= 9;
        };
        if (!loop.runUntil([&] { return (*app)->finishedLaunching && rows(); }, std::chrono::seconds(30))) {
            std::cerr << "first screen bench: the inbox did not show its rows\n";
            return nullptr;
        }
        // The condition is never true, so the loop runs the full 300 ms and late work gets done
        // before anything is measured.
        loop.runUntil([] { return false; }, std::chrono::milliseconds(300));
        auto w = (*app)->window;
        // Laid out after that wait, so that changes made during it are in the measured picture.
        w->layoutPass();
        w->layoutIfNeeded();
        server.reset();
        return w.get();
    }();
    return window;
}

// ---- What TouchViews does: walk the tree, record, paint ----------------------

cairo_surface_t* pictureSurface(const tv::TVWindow& window) {
    // Rounded up so that a fractional edge is not cut off: 320.25 points give 640.5, hence 641
    // pixels. The caller destroys the surface.
    const tv::TVRect b = window.bounds();
    return cairo_image_surface_create(CAIRO_FORMAT_ARGB32, int(std::ceil(b.width() * kScale)),
                                      int(std::ceil(b.height() * kScale)));
}

// Launching happens before the loop and is not timed. The byte count is that of the last picture,
// to be held against the baseline's.
void BM_FirstScreenPNG(benchmark::State& state) {
    auto* window = firstScreen();
    if (!window) return state.SkipWithError("no first screen");
    size_t bytes = 0;
    for (auto _ : state) {
        const std::string png = tv::TVViewTreePNG(*window, kScale);
        bytes = png.size();
        benchmark::DoNotOptimize(png.data());
    }
    state.counters["png_bytes"] = double(bytes);
    state.SetLabel("vs BM_CairoFirstScreenPNG; goal <= 3x");
}
BENCHMARK(BM_FirstScreenPNG)->Unit(benchmark::kMillisecond);

// Creating and destroying the surface is timed here, as it is in the baseline, so the two differ
// only in how the picture is drawn.
void BM_FirstScreenDraw(benchmark::State& state) {
    auto* window = firstScreen();
    if (!window) return state.SkipWithError("no first screen");
    for (auto _ : state) {
        cairo_surface_t* surface = pictureSurface(*window);
        cairo_t* cr = cairo_create(surface);
        // A new ARGB32 surface is transparent, so the white page has to be painted first.
        cairo_set_source_rgb(cr, 1, 1, 1);
        cairo_paint(cr);
        // From here on coordinates are in points.
        cairo_scale(cr, kScale, kScale);
        tv::TVPaintGraphics(tv::TVDrawViewTree(*window), cr);
        cairo_destroy(cr);
        // Cairo requires a flush before the pixels are read directly.
        cairo_surface_flush(surface);
        benchmark::DoNotOptimize(cairo_image_surface_get_data(surface));
        cairo_surface_destroy(surface);
    }
    state.SetLabel("vs BM_CairoFirstScreenDraw; goal <= 3x");
}
BENCHMARK(BM_FirstScreenDraw)->Unit(benchmark::kMillisecond);

// ---- The baseline: the same picture drawn straight with cairo ----------------

// One shape of the picture with what cairo needs for it at hand.
struct Shape {
    tv::TVDrawOp op;
    cairo_font_face_t* face = nullptr;
    std::vector<cairo_glyph_t> glyphs;
    cairo_surface_t* icon = nullptr;
    double iconX = 0, iconY = 0; // device pixels
};

// Walks the view tree once and keeps each operation with its face, glyphs or icon resolved. The
// baseline benchmarks call this before their timed loop, which keeps the preparation out of the
// measurement. An empty list means there was no first screen.
const std::vector<Shape>& baselineShapes() {
    static const std::vector<Shape> shapes = [] {
        std::vector<Shape> out;
        auto* window = firstScreen();
        if (!window) return out;
        const tv::TVGraphics graphics = tv::TVDrawViewTree(*window);
        for (const auto& op : graphics.ops()) {
            Shape s;
            s.op = op;
            if (op.kind == tv::TVDrawOp::Kind::Text) {
                const auto weight = tv::TVFontGlyphWeight(op.font);
                s.face = tv::TVCairoFontFace(glyph::facePath(weight));
                // Glyph offsets count from the start of the run: a run at x 10 with a glyph at 7.5
                // puts it at 17.5. All glyphs of a run share its y.
                for (const auto& g : glyph::placeGlyphs(op.text, weight, op.font.pointSize))
                    s.glyphs.push_back({g.index, op.from.x + g.x, op.from.y});
            } else if (op.kind == tv::TVDrawOp::Kind::Icon) {
                // Rasterised at final pixel size: 14.5 points become 29 pixels.
                s.icon = tv::TVTintedIconSurface(op.path, int(std::lround(op.rect.width() * kScale)),
                                                 int(std::lround(op.rect.height() * kScale)), op.color, op.flipped,
                                                 op.emboldenSteps);
                // Whole pixels keep the bitmap from being resampled when painted: 10.3 points give
                // 20.6, hence 21.
                s.iconX = std::round(op.rect.minX() * kScale);
                s.iconY = std::round(op.rect.minY() * kScale);
            }
            out.push_back(std::move(s));
        }
        return out;
    }();
    return shapes;
}

// Adds the outline to the current path only; the caller fills, strokes or clips with it.
void rect(cairo_t* cr, const tv::TVRect& r, double radius) {
    // No corner may exceed half a side: a 40 by 20 box with radius 15 gets 10, which makes its
    // ends half circles. Zero or less draws square corners.
    const double rr = std::min({radius, r.width() / 2, r.height() / 2});
    if (rr <= 0) return cairo_rectangle(cr, r.minX(), r.minY(), r.width(), r.height());
    // Without a new sub-path, cairo would join the first arc to any current point with a line.
    cairo_new_sub_path(cr);
    // Clockwise from the top right corner, as y grows downwards; cairo_arc adds the straight sides
    // between the arcs itself.
    cairo_arc(cr, r.maxX() - rr, r.minY() + rr, rr, -M_PI / 2, 0);
    cairo_arc(cr, r.maxX() - rr, r.maxY() - rr, rr, 0, M_PI / 2);
    cairo_arc(cr, r.minX() + rr, r.maxY() - rr, rr, M_PI / 2, M_PI);
    cairo_arc(cr, r.minX() + rr, r.minY() + rr, rr, M_PI, 3 * M_PI / 2);
    cairo_close_path(cr);
}

// Replays the operations in recorded order, since later shapes cover earlier ones. Group and clip
// operations must come in nested pairs, because both lean on cairo's stack of saved states.
void drawBaseline(cairo_t* cr) {
    using Kind = tv::TVDrawOp::Kind;
    // Alphas of the open groups, innermost last: the value arrives with BeginGroup but is needed
    // only at EndGroup.
    std::vector<double> groups;
    for (const auto& s : baselineShapes()) {
        const auto& op = s.op;
        const auto& c = op.color;
        switch (op.kind) {
        case Kind::Fill:
        case Kind::Stroke:
            rect(cr, op.rect, op.radius);
            cairo_set_source_rgba(cr, c.red, c.green, c.blue, c.alpha);
            if (op.kind == Kind::Fill) {
                cairo_fill(cr);
            } else {
                cairo_set_line_width(cr, op.lineWidth);
                cairo_stroke(cr);
            }
            break;
        case Kind::Ellipse:
            // A unit circle under a stretched matrix: a 30 by 10 box scales it by 15 and 5.
            // Restoring the matrix does not drop the path, so the fill still finds it.
            cairo_save(cr);
            cairo_translate(cr, op.rect.midX(), op.rect.midY());
            cairo_scale(cr, op.rect.width() / 2, op.rect.height() / 2);
            cairo_arc(cr, 0, 0, 1, 0, 2 * M_PI);
            cairo_restore(cr);
            cairo_set_source_rgba(cr, c.red, c.green, c.blue, c.alpha);
            cairo_fill(cr);
            break;
        case Kind::Line:
            cairo_move_to(cr, op.from.x, op.from.y);
            cairo_line_to(cr, op.to.x, op.to.y);
            cairo_set_source_rgba(cr, c.red, c.green, c.blue, c.alpha);
            cairo_set_line_width(cr, op.lineWidth);
            cairo_stroke(cr);
            break;
        case Kind::Text:
            if (!s.face) break;
            cairo_save(cr);
            cairo_set_font_face(cr, s.face);
            cairo_set_font_size(cr, op.font.pointSize);
            // Clearing erases what lies under the glyphs, so no colour is needed. The restore
            // below brings the normal operator back for the next shape.
            if (op.cutOut) cairo_set_operator(cr, CAIRO_OPERATOR_CLEAR);
            else cairo_set_source_rgba(cr, c.red, c.green, c.blue, c.alpha);
            cairo_show_glyphs(cr, s.glyphs.data(), int(s.glyphs.size()));
            cairo_restore(cr);
            break;
        case Kind::Icon:
            if (!s.icon) break;
            cairo_save(cr);
            // The icon's size and position are already in device pixels; under the page scale it
            // would be enlarged a second time.
            cairo_identity_matrix(cr);
            cairo_set_source_surface(cr, s.icon, s.iconX, s.iconY);
            cairo_paint(cr);
            cairo_restore(cr);
            break;
        case Kind::BeginGroup:
            // The group's shapes are drawn together off screen and faded as one. At alpha 0.5, a
            // shape covered by another in the group does not show through it, as it would if each
            // were faded alone.
            cairo_push_group(cr);
            groups.push_back(op.alpha);
            break;
        case Kind::EndGroup:
            cairo_pop_group_to_source(cr);
            cairo_paint_with_alpha(cr, groups.back());
            groups.pop_back();
            break;
        case Kind::PushClip:
            // The clip lasts until the restore at the matching PopClip.
            cairo_save(cr);
            rect(cr, op.rect, op.radius);
            cairo_clip(cr);
            break;
        case Kind::PopClip: cairo_restore(cr); break;
        case Kind::Picture: break; // the first screen shows no page pictures
        }
    }
}

cairo_status_t appendPng(void* closure, const unsigned char* data, unsigned int length) {
    // Cairo hands over the file in pieces, so each is appended to the string that the closure
    // points to.
    static_cast<std::string*>(closure)->append(reinterpret_cast<const char*>(data), length);
    return CAIRO_STATUS_SUCCESS;
}

// Surface, white page, the picture's scale and font options, the shapes.
cairo_surface_t* drawBaselinePicture(const tv::TVWindow& window) {
    // The caller owns the returned surface; destroying the context below drops only the context's
    // own reference.
    cairo_surface_t* surface = pictureSurface(window);
    cairo_t* cr = cairo_create(surface);
    cairo_set_source_rgb(cr, 1, 1, 1);
    cairo_paint(cr);
    cairo_scale(cr, kScale, kScale);
    cairo_font_options_t* options = cairo_font_options_create();
    cairo_font_options_set_antialias(options, CAIRO_ANTIALIAS_GRAY);
    cairo_font_options_set_hint_style(options, CAIRO_HINT_STYLE_SLIGHT);
    cairo_font_options_set_hint_metrics(options, CAIRO_HINT_METRICS_OFF);
    cairo_set_font_options(cr, options);
    // The context took a copy, so the options can go at once.
    cairo_font_options_destroy(options);
    drawBaseline(cr);
    cairo_destroy(cr);
    cairo_surface_flush(surface);
    return surface;
}

void BM_CairoFirstScreenPNG(benchmark::State& state) {
    auto* window = firstScreen();
    // Asking for the shapes here also builds them, ahead of the timed loop.
    if (!window || baselineShapes().empty()) return state.SkipWithError("no first screen");
    size_t bytes = 0;
    for (auto _ : state) {
        cairo_surface_t* surface = drawBaselinePicture(*window);
        // A fresh string each round; a shared one would pile up the pictures and spoil the byte
        // count.
        std::string png;
        cairo_surface_write_to_png_stream(surface, appendPng, &png);
        cairo_surface_destroy(surface);
        bytes = png.size();
        benchmark::DoNotOptimize(png.data());
    }
    state.counters["png_bytes"] = double(bytes);
}
BENCHMARK(BM_CairoFirstScreenPNG)->Unit(benchmark::kMillisecond);

// Same drawing as the PNG baseline, ending at the pixels instead of encoding them.
void BM_CairoFirstScreenDraw(benchmark::State& state) {
    auto* window = firstScreen();
    if (!window || baselineShapes().empty()) return state.SkipWithError("no first screen");
    for (auto _ : state) {
        cairo_surface_t* surface = drawBaselinePicture(*window);
        benchmark::DoNotOptimize(cairo_image_surface_get_data(surface));
        cairo_surface_destroy(surface);
    }
}
BENCHMARK(BM_CairoFirstScreenDraw)->Unit(benchmark::kMillisecond);

} // namespace
