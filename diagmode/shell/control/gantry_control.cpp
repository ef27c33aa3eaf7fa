#include "diagmode/shell/control/gantry_control.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cairo.h>
#include <cstdio>
#include <fstream>
#include <map>
#include <sstream>

#include "platform/base/paths.h"
#include "platform/base/unix_socket.h"
#include "platform/log/log.h"
#include "platform/reardeck/reardeck_user_events.h"
#include "platform/runloop/runloop.h"
#include "platform/touchviews/tv_application.h"
#include "platform/touchviews/tv_dump.h"
#include "platform/touchviews/tv_graphics.h"
#include "platform/touchviews/tv_paint.h"
#include "platform/touchviews/tv_navigation_controller.h"
#include "platform/touchviews/tv_text_field.h"
#include "platform/touchviews/touchviews_screen_touches.h"
#include "platform/touchviews/touchviews_window_levels.h"

namespace gantry {

using namespace tessel;

namespace {

const log::Logger kLog("com.corvex.Gantry", "control");

constexpr size_t kMaxCommandLine = 4096;

struct Recorder {
    std::string lastDump;
    unsigned written = 0;
    runloop::ObserverPtr observer;
};
Recorder& recorder() {
    static Recorder r;
    return r;
}

struct Client {
    UniqueFd fd;
    runloop::FdSourcePtr source;
    std::string buffer;
};
struct Control {
    UniqueFd listener;
    runloop::FdSourcePtr source;
    std::map<int, std::shared_ptr<Client>> clients;
};
Control& control() {
    static Control c;
    return c;
}

bool visibleInTree(const tv::TVView& v) {
    for (const tv::TVView* p = &v; p; p = p->superview().get()) {
        if (p->isHidden() || p->alpha() <= 0) return false;
    }
    return true;
}

std::shared_ptr<tv::TVView> findShowing(const std::shared_ptr<tv::TVView>& v, const std::string& text) {
    if (v->isHidden() || v->alpha() <= 0) return nullptr;
    // Topmost first: later subviews lie above earlier ones.
    const auto& subs = v->subviews();
    for (auto it = subs.rbegin(); it != subs.rend(); ++it) {
        if (auto hit = findShowing(*it, text)) return hit;
    }
    return v->dumpText() == text ? v : nullptr;
}

// The topmost visible navigation bar whose back button says `text`; the
// button is drawn, not a view, so its title is no view's text.
std::shared_ptr<tv::TVNavigationBar> findBackButton(const std::shared_ptr<tv::TVView>& v, const std::string& text) {
    if (v->isHidden() || v->alpha() <= 0) return nullptr;
    const auto& subs = v->subviews();
    for (auto it = subs.rbegin(); it != subs.rend(); ++it) {
        if (auto hit = findBackButton(*it, text)) return hit;
    }
    auto bar = std::dynamic_pointer_cast<tv::TVNavigationBar>(v);
    if (bar && !bar->backButtonRect().isEmpty() && bar->backButtonTitle() == text) return bar;
    return nullptr;
}

// Whether a controller of a window is sliding in or out, or a navigation
// controller among them is moving between its views: a press is refused
// then, or lands on a view on its way, as the user's would.
bool transitionRunning(const std::shared_ptr<tv::TVViewController>& vc) {
    if (!vc) return false;
    if (vc->isBeingPresented() || vc->isBeingDismissed()) return true;
    if (auto nav = vc->asNavigationController(); nav && nav->isInTransition()) return true;
    for (const auto& child : vc->childViewControllers())
        if (transitionRunning(child)) return true;
    return transitionRunning(vc->presentedViewController());
}

bool screenChanging() {
    for (const auto& w : tv::TVVisibleWindowsInLevelOrder())
        if (transitionRunning(w->rootViewController())) return true;
    return false;
}

void tapInWindow(const std::shared_ptr<tv::TVWindow>& window, tv::TVPoint p) {
    tv::TVEventInjector injector(window);
    injector.tap(p);
    injector.flush();
}

// The enabled bar item with that title shown for a controller (the top of
// a navigation stack, or what it presents), topmost first.
std::shared_ptr<tv::TVBarButtonItem> barItemIn(const std::shared_ptr<tv::TVViewController>& vc, const std::string& title) {
    if (!vc) return nullptr;
    if (auto hit = barItemIn(vc->presentedViewController(), title)) return hit;
    if (auto nav = vc->asNavigationController()) {
        if (auto top = nav->topViewController()) {
            if (auto hit = barItemIn(top, title)) return hit;
            auto item = top->navigationItem();
            for (const auto* items : {&item->rightBarButtonItems(), &item->leftBarButtonItems()}) {
                for (const auto& b : *items) {
                    if (b && b->isEnabled() && b->title() == title) return b;
                }
            }
        }
    }
    for (const auto& child : vc->childViewControllers()) {
        if (auto hit = barItemIn(child, title)) return hit;
    }
    return nullptr;
}

std::shared_ptr<tv::TVTextField> focusedTextField() {
    auto windows = tv::TVVisibleWindowsInLevelOrder();
    for (auto it = windows.rbegin(); it != windows.rend(); ++it) {
        if (auto field = std::dynamic_pointer_cast<tv::TVTextField>((*it)->firstResponder())) return field;
    }
    return nullptr;
}

std::string writeScreen(const std::string& name) {
    auto png = GantryScreenPNG();
    if (png.empty()) return "error: nothing to draw";
    auto dir = GantryScreensDirectory();
    if (!paths::ensureDirectory(dir)) return "error: cannot make " + dir.string();
    auto path = dir / (name + ".png");
    auto tmp = dir / ("." + name + ".png.tmp");
    {
        std::ofstream out(tmp, std::ofstream::binary | std::ofstream::trunc);
        out.write(png.data(), static_cast<std::streamsize>(png.size()));
        if (!out) return "error: cannot write " + tmp.string();
    }
    std::error_code ec;
    std::filesystem::rename(tmp, path, ec);
    if (ec) return "error: " + ec.message();
    return "ok";
}

void closeClient(int fd) {
    auto& c = control();
    auto it = c.clients.find(fd);
    if (it == c.clients.end()) return;
    it->second->source->invalidate();
    c.clients.erase(it);
}

void clientReadable(int fd) {
    auto& c = control();
    auto it = c.clients.find(fd);
    if (it == c.clients.end()) return;
    auto client = it->second;
    char buf[1024];
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n <= 0) {
        closeClient(fd);
        return;
    }
    client->buffer.append(buf, static_cast<size_t>(n));
    size_t nl;
    while ((nl = client->buffer.find('\n')) != std::string::npos) {
        std::string line = client->buffer.substr(0, nl);
        client->buffer.erase(0, nl + 1);
        std::string reply = GantryRunControlCommand(line) + "\n";
        // Each command's screen, before the next command of the same read
        // changes it again.
        GantryRecordScreenIfChanged();
        if (!net::writeAll(fd, reply.data(), reply.size())) {
            closeClient(fd);
            return;
        }
    }
    if (client->buffer.size() > kMaxCommandLine) {
        static const std::string tooLong = "error: command too long\n";
        (void)net::writeAll(fd, tooLong.data(), tooLong.size());
        closeClient(fd);
    }
}

void listenerReadable() {
    auto& c = control();
    for (;;) {
        UniqueFd fd = net::acceptUnix(c.listener.get());
        if (!fd.valid()) return;
        int raw = fd.get();
        auto client = std::make_shared<Client>();
        client->fd = std::move(fd);
        client->source = runloop::FdSource::create(raw, uint32_t(runloop::FdEvent::Readable),
                                                   [raw](uint32_t) { clientReadable(raw); });
        c.clients[raw] = client;
        runloop::RunLoop::main().addFdSource(client->source);
    }
}

} // namespace

std::string GantryScreenDump() {
    std::string out;
    for (const auto& w : tv::TVVisibleWindowsInLevelOrder()) out += tv::TVViewTreeDump(*w);
    return out;
}

std::string GantryScreenPNG(double scale) {
    auto windows = tv::TVVisibleWindowsInLevelOrder();
    if (windows.empty()) return {};
    tv::TVRect screen = windows.front()->frame();
    for (const auto& w : windows) {
        auto f = w->frame();
        screen.size.width = std::max(screen.size.width, f.origin.x + f.size.width);
        screen.size.height = std::max(screen.size.height, f.origin.y + f.size.height);
    }
    int pw = static_cast<int>(screen.size.width * scale + 0.5), ph = static_cast<int>(screen.size.height * scale + 0.5);
    if (pw <= 0 || ph <= 0 || pw > tv::kMaxPictureSide || ph > tv::kMaxPictureSide) return {};
    cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, pw, ph);
    cairo_t* cr = cairo_create(surface);
    cairo_set_source_rgb(cr, 0, 0, 0);
    cairo_paint(cr);
    cairo_scale(cr, scale, scale);
    for (const auto& w : windows) {
        w->layoutIfNeeded();
        cairo_save(cr);
        auto f = w->frame();
        cairo_translate(cr, f.origin.x, f.origin.y);
        cairo_rectangle(cr, 0, 0, f.size.width, f.size.height);
        cairo_clip(cr);
        tv::TVPaintGraphics(tv::TVDrawViewTree(*w), cr);
        cairo_restore(cr);
    }
    cairo_destroy(cr);
    std::string png;
    cairo_surface_write_to_png_stream(
        surface,
        [](void* closure, const unsigned char* data, unsigned int length) {
            static_cast<std::string*>(closure)->append(reinterpret_cast<const char*>(data), length);
            return CAIRO_STATUS_SUCCESS;
        },
        &png);
    cairo_surface_destroy(surface);
    return png;
}

std::filesystem::path GantryScreensDirectory() { return paths::root() / "gantry"; }
std::filesystem::path GantryControlSocketPath() { return paths::runDir() / "gantry" / "control.sock"; }

bool GantryButtonEvent(const std::string& name, bool down, foredeck::FDHIDEvent* event) {
    uint32_t page = 0, usage = 0;
    if (name == "home") {
        page = foredeck::kHIDPageConsumer;
        usage = foredeck::kHIDUsageConsumerMenu;
    } else if (name == "lock") {
        page = foredeck::kHIDPageConsumer;
        usage = foredeck::kHIDUsageConsumerPower;
    } else if (name == "ringer") {
        page = foredeck::kHIDPageTelephony;
        usage = foredeck::kHIDUsageTelephonyRingerButton;
    } else {
        return false;
    }
    *event = foredeck::keyboardEvent(page, usage, down);
    return true;
}

std::string GantryRunControlCommand(const std::string& rawLine) {
    std::string line = rawLine;
    if (!line.empty() && line.back() == '\r') line.pop_back();
    std::istringstream in(line);
    std::string verb;
    in >> verb;
    std::string rest;
    std::getline(in, rest);
    if (!rest.empty() && rest.front() == ' ') rest.erase(0, 1);
    // Input from the control is the user's, as the touch screen and the
    // buttons are: it counts for the idle timer.
    if (verb == "tap" || verb == "tap-label" || verb == "type" || verb == "return" || verb == "button")
        reardeck::userEventOccurred();
    if ((verb == "tap" || verb == "tap-label") && screenChanging()) return "error: the screen is still changing";
    if (verb == "tap") {
        double x = 0, y = 0;
        std::istringstream xy(rest);
        if (!(xy >> x >> y)) return "error: usage: tap X Y";
        // The window the screen gives the touch to: a clear part of a
        // window lets it through to what lies behind.
        auto window = tv::TVWindowTakingTouchAtScreenPoint({x, y});
        if (!window) return "error: nothing at that point";
        tapInWindow(window, tv::TVWindowPointForScreenPoint(*window, {x, y}));
        return "ok";
    }
    if (verb == "tap-label") {
        if (rest.empty()) return "error: usage: tap-label TEXT";
        auto windows = tv::TVVisibleWindowsInLevelOrder();
        for (auto it = windows.rbegin(); it != windows.rend(); ++it) {
            (*it)->layoutIfNeeded();
            std::shared_ptr<tv::TVView> view = findShowing(*it, rest);
            tv::TVRect b;
            if (view && visibleInTree(*view)) {
                b = view->bounds();
            } else if (auto bar = findBackButton(*it, rest); bar && visibleInTree(*bar)) {
                view = bar;
                b = bar->backButtonRect();
            } else {
                continue;
            }
            auto centre = view->convertPointToView({b.origin.x + b.size.width / 2, b.origin.y + b.size.height / 2}, nullptr);
            tapInWindow(*it, centre);
            return "ok";
        }
        // A navigation bar's items are drawn, not views.
        for (auto it = windows.rbegin(); it != windows.rend(); ++it) {
            if (auto item = barItemIn((*it)->rootViewController(), rest)) {
                return item->press() ? "ok" : "error: \"" + rest + "\" is disabled";
            }
        }
        return "error: no visible view shows \"" + rest + "\"";
    }
    if (verb == "type") {
        auto field = focusedTextField();
        if (!field) return "error: no text field has the focus";
        return field->insertText(rest) ? "ok" : "error: the field refused the text";
    }
    if (verb == "return") {
        auto field = focusedTextField();
        if (!field) return "error: no text field has the focus";
        return field->pressReturnKey() ? "ok" : "error: the return key is disabled";
    }
    if (verb == "button") {
        std::istringstream args(rest);
        std::string name, phase;
        args >> name >> phase;
        foredeck::FDHIDEvent event;
        if ((phase != "down" && phase != "up") || !GantryButtonEvent(name, phase == "down", &event)) {
            return "error: usage: button home|lock|ringer down|up";
        }
        auto app = std::dynamic_pointer_cast<foredeck::FDSystemApplication>(tv::TVApplication::sharedApplication());
        if (!app) return "error: no system application";
        app->dispatchHIDEvent(event);
        return "ok";
    }
    if (verb == "dump") return GantryScreenDump() + ".";
    if (verb == "shot") {
        if (!paths::isSafeComponent(rest)) return "error: usage: shot NAME";
        return writeScreen(rest);
    }
    return "error: unknown command \"" + verb + "\"";
}

bool GantryRecordScreenIfChanged() {
    auto& r = recorder();
    auto dump = GantryScreenDump();
    if (dump.empty() || dump == r.lastDump) return false;
    char name[32];
    std::snprintf(name, sizeof name, "screen-%04u", r.written + 1);
    if (writeScreen(name) != "ok") return false;
    (void)writeScreen("latest");
    r.lastDump = dump;
    ++r.written;
    kLog.notice("Screen %{public}s written", name);
    return true;
}

bool GantryStartControl() {
    auto& r = recorder();
    if (!r.observer) {
        r.observer = runloop::Observer::create(runloop::kBeforeWaiting, true,
                                               [](runloop::Activity) { GantryRecordScreenIfChanged(); });
        runloop::RunLoop::main().addObserver(r.observer);
    }
    auto& c = control();
    if (c.listener.valid()) return true;
    auto path = GantryControlSocketPath();
    if (!paths::ensureDirectory(path.parent_path(), 0700)) return false;
    c.listener = net::listenUnix(path);
    if (!c.listener.valid()) {
        kLog.error("Cannot listen on %{public}s", path.c_str());
        return false;
    }
    ::chmod(path.c_str(), 0600);
    c.source = runloop::FdSource::create(c.listener.get(), uint32_t(runloop::FdEvent::Readable),
                                         [](uint32_t) { listenerReadable(); });
    runloop::RunLoop::main().addFdSource(c.source);
    return true;
}

} // namespace gantry
