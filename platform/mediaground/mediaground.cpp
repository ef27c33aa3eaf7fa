#include "platform/mediaground/mediaground.h"

#include <map>
#include <mutex>

#include "platform/base/paths.h"
#include "platform/dispatch/dispatch.h"
#include "platform/notify/notify.h"
#include "platform/primlib/plist.h"
#include "platform/primlib/values.h"

namespace tessel::mediaground {
namespace {

class Session final : public AudioSession {
public:
    RouteDescription currentRoute() override {
        RouteDescription route;
        auto r = prim::readPlistFile(routePath());
        if (!r) return route;
        auto d = prim::cast<prim::Dictionary>(r.value());
        auto outputs = d ? d->getArray("outputs") : nullptr;
        if (!outputs) return route;
        for (size_t i = 0; i < outputs->size(); ++i) {
            auto port = prim::cast<prim::Dictionary>(outputs->at(i));
            auto type = port ? port->getString("portType") : std::nullopt;
            if (type) route.outputs.push_back({*type});
        }
        return route;
    }

    uint64_t addRouteChangeObserver(std::function<void()> handler) override {
        if (!handler) return 0;
        int token = 0;
        if (notify::registerDispatch(kRouteChangeNotification, &token, queue_, [handler](int) { handler(); }) !=
            notify::kOK)
            return 0;
        std::lock_guard<std::mutex> g(lock_);
        tokens_[++next_] = token;
        return next_;
    }

    void removeRouteChangeObserver(uint64_t id) override {
        int token = 0;
        {
            std::lock_guard<std::mutex> g(lock_);
            auto it = tokens_.find(id);
            if (it == tokens_.end()) return;
            token = it->second;
            tokens_.erase(it);
        }
        notify::cancel(token);
        // A handler already running finishes before this returns.
        if (dispatch::Queue::current() != queue_) queue_->sync([] {});
    }

private:
    dispatch::QueuePtr queue_ = dispatch::Queue::create("com.corvex.mediaground.notifications");
    std::mutex lock_;
    uint64_t next_ = 0;
    std::map<uint64_t, int> tokens_;
};

} // namespace

std::filesystem::path routePath() { return paths::runDir() / "mediaground" / "route.plist"; }

AudioSession& AudioSession::sharedInstance() {
    static Session* session = new Session; // process-wide, never released
    return *session;
}

bool setCurrentRoute(const std::vector<std::string>& outputPortTypes) {
    auto outputs = prim::Array::make();
    for (const auto& type : outputPortTypes) outputs->append(prim::dict({{"portType", type}}));
    if (!paths::ensureDirectory(routePath().parent_path())) return false;
    if (!prim::writePlistFile(routePath(), *prim::dict({{"outputs", outputs}}), prim::PlistFormat::XML)) return false;
    return notify::post(kRouteChangeNotification) == notify::kOK;
}

} // namespace tessel::mediaground
