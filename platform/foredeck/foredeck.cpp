/*
 * Publishes a display's on/off status as the state value of a notification, and its layout as a
 * plist file for each display type followed by a notification. A monitor wakes on the layout
 * notification, reads the file of its own type again and hands the result to its handler.
 */
#include "platform/foredeck/foredeck.h"

#include <atomic>
#include <mutex>

#include "platform/base/paths.h"
#include "platform/notify/notify.h"
#include "platform/primlib/plist.h"
#include "platform/primlib/values.h"

namespace tessel::foredeck {
namespace {

class Monitor final : public DisplayLayoutMonitor, public std::enable_shared_from_this<Monitor> {
public:
    Monitor(int32_t type, Handler handler) : type_(type), handler_(std::move(handler)) {}

    bool start(dispatch::QueuePtr queue) {
        // shared_from_this needs an owning shared_ptr, so create calls start after make_shared.
        // The callback holds only a weak reference, so the registration does not keep the monitor
        // alive, while lock() keeps it alive during a delivery.
        std::weak_ptr<Monitor> weak = shared_from_this();
        int token = 0;
        if (notify::registerDispatch(kDisplayLayoutNotification, &token, std::move(queue), [weak](int) {
                if (auto self = weak.lock()) self->deliver();
            }) != notify::kOK)
            return false;
        token_ = token;
        return true;
    }

    void invalidate() override {
        // The exchange lets only the first call through, so an explicit invalidate followed by the
        // destructor cancels the token once.
        if (invalid_.exchange(true)) return;
        notify::cancel(token_);
    }

    ~Monitor() override { invalidate(); }

private:
    void deliver() {
        if (invalid_) return;
        DisplayLayout layout;
        // Layouts of all display types share one notification, so the handler may run when its own
        // layout has not changed. It gets null if the file can't be read or decoded, and the
        // pointer is good only during the call.
        bool ok = copyDisplayLayout(type_, &layout);
        handler_(ok ? &layout : nullptr);
    }

    int32_t type_;
    Handler handler_;
    int token_ = 0;
    std::atomic<bool> invalid_{false};
};

} // namespace

std::filesystem::path layoutPath(int32_t displayType) {
    return paths::runDir() / "foredeck" / ("layout-" + std::to_string(displayType) + ".plist");
}

bool setDisplayStatus(bool on) {
    int token = 0;
    if (notify::registerCheck(kDisplayStatusNotification, &token) != notify::kOK) return false;
    // The state is set before the post, so a listener that reads it on waking finds the new value.
    bool ok = notify::setState(token, on ? 1 : 0) == notify::kOK;
    notify::cancel(token);
    return ok && notify::post(kDisplayStatusNotification) == notify::kOK;
}

bool getDisplayStatus(uint64_t* state) {
    if (!state) return false;
    int token = 0;
    if (notify::registerCheck(kDisplayStatusNotification, &token) != notify::kOK) return false;
    bool ok = notify::getState(token, state) == notify::kOK;
    notify::cancel(token);
    return ok;
}

bool setDisplayLayout(const DisplayLayout& layout) {
    auto elements = prim::array();
    for (const auto& e : layout.elements) elements->append(prim::str(e.identifier));
    auto d = prim::dict({{"displayType", layout.displayType}, {"elements", elements}});
    auto path = layoutPath(layout.displayType);
    if (!paths::ensureDirectory(path.parent_path())) return false;
    // The file has to be in place before the post, because monitors read it when they are
    // notified; a failed write posts nothing.
    if (!prim::writePlistFile(path, *d, prim::PlistFormat::XML)) return false;
    return notify::post(kDisplayLayoutNotification) == notify::kOK;
}

namespace {

bool decodeLayout(const prim::Result<prim::Ref<prim::Value>>& r, int32_t displayType, DisplayLayout* layout) {
    if (!layout || !r) return false;
    auto d = prim::cast<prim::Dictionary>(r.value());
    if (!d) return false;
    // Decoding fills a local first, so a bad element part way through leaves the caller's layout
    // untouched. A dictionary without elements succeeds with an empty list.
    DisplayLayout out;
    out.displayType = displayType;
    if (auto elements = d->getArray("elements")) {
        for (const auto& v : *elements) {
            auto s = prim::cast<prim::String>(v);
            if (!s) return false; // not a layout this module wrote
            out.elements.push_back({std::string(s->value())});
        }
    }
    *layout = std::move(out);
    return true;
}

} // namespace

bool parseDisplayLayout(std::string_view bytes, int32_t displayType, DisplayLayout* layout) {
    return decodeLayout(prim::readPlist(bytes), displayType, layout);
}

bool copyDisplayLayout(int32_t displayType, DisplayLayout* layout) {
    return decodeLayout(prim::readPlistFile(layoutPath(displayType)), displayType, layout);
}

std::shared_ptr<DisplayLayoutMonitor> DisplayLayoutMonitor::create(int32_t displayType, dispatch::QueuePtr queue,
                                                                   Handler handler) {
    if (!queue || !handler) return nullptr;
    auto m = std::make_shared<Monitor>(displayType, std::move(handler));
    if (!m->start(std::move(queue))) return nullptr;
    return m;
}

} // namespace tessel::foredeck
