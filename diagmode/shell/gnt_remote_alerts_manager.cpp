#include "diagmode/shell/gnt_remote_alerts_manager.h"

#include <atomic>
#include <chrono>

#include "diagmode/shell/gnt_window.h"
#include "diagmode/shell/gnt_window_manager.h"
#include "platform/dispatch/dispatch.h"
#include "platform/gantryservices/gantry_services.h"
#include "platform/gantryservices/gnts_ui_alert.h"

namespace gantry {

namespace ts = tessel;

namespace {
const ts::log::Logger& alertsLog() {
    return ts::gantryservices::GantryLogHandleForCategory(ts::gantryservices::kGantryLogCategoryAlerts);
}
} // namespace

// ---- context ----

uint64_t GNTRemoteUIAlertControllerContext::response() const {
    std::lock_guard lock(responseLock_);
    return response_;
}

void GNTRemoteUIAlertControllerContext::setResponse(uint64_t response) {
    {
        std::lock_guard lock(responseLock_);
        response_ = response;
    }
    responseCondition_.notify_all();
}

uint64_t GNTRemoteUIAlertControllerContext::waitForResponse() { return waitForResponseWithTimeout(0); }

uint64_t GNTRemoteUIAlertControllerContext::waitForResponseWithTimeout(double seconds) {
    std::unique_lock lock(responseLock_);
    auto answered = [this] { return response_ != kNoResponse; };
    // Beyond this the steady clock's arithmetic could overflow; such a
    // bound is no bound for a person at the screen anyway.
    constexpr double kLongestBound = 1e7;
    if (!(seconds > 0) || !(seconds <= kLongestBound)) {
        responseCondition_.wait(lock, answered);
    } else {
        auto deadline = std::chrono::steady_clock::now() +
                        std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                            std::chrono::duration<double>(seconds));
        responseCondition_.wait_until(lock, deadline, answered);
    }
    return response_;
}

// ---- manager ----

namespace {
// The shared manager once made; asking whether an alert is pending makes
// none (nor the server it would register with).
std::atomic<GNTRemoteAlertsManager*> madeInstance{nullptr};
} // namespace

std::shared_ptr<GNTRemoteAlertsManager> GNTRemoteAlertsManager::sharedInstance() {
    static const std::shared_ptr<GNTRemoteAlertsManager> instance = [] {
        auto m = std::make_shared<GNTRemoteAlertsManager>();
        GNTServer::sharedInstance()->setRemoteAlertsDelegate(m);
        madeInstance = m.get();
        return m;
    }();
    return instance;
}

bool GNTRemoteAlertsManager::anyAlertPending() {
    auto* m = madeInstance.load();
    return m && m->contextCount() > 0;
}

GNTRemoteUIAlertControllerContextPtr GNTRemoteAlertsManager::contextForIdentifier(const std::string& identifier) const {
    std::lock_guard lock(contextsLock_);
    auto it = contexts_.find(identifier);
    return it == contexts_.end() ? nullptr : it->second;
}

size_t GNTRemoteAlertsManager::contextCount() const {
    std::lock_guard lock(contextsLock_);
    return contexts_.size();
}

void GNTRemoteAlertsManager::serverCreateAlertTimeoutCompletion(GNTServer&, ts::prim::Ref<GNTSUIAlert> alert, double,
                                                                std::function<void(bool)> completion) {
    if (!alert) {
        if (completion) completion(false);
        return;
    }
    auto context = std::make_shared<GNTRemoteUIAlertControllerContext>(alert->identifier());
    // Every action answers with its index; the handler holds the context
    // weakly, so a withdrawn alert's late tap stores nothing anywhere.
    for (size_t i = 0; i < alert->actions().size(); ++i) {
        std::weak_ptr<GNTRemoteUIAlertControllerContext> weak = context;
        alert->actions()[i]->setHandler([weak, i](const auto&) {
            alertsLog().notice("Action triggered: %lu", static_cast<unsigned long>(i));
            if (auto c = weak.lock()) c->setResponse(i);
        });
    }
    {
        std::lock_guard lock(contextsLock_);
        contexts_[context->identifier()] = context;
    }
    ts::dispatch::Queue::main()->async([context, alert, completion = std::move(completion)]() mutable {
        auto controller = alert->alertController();
        context->setAlertController(controller);
        std::weak_ptr<GNTRemoteUIAlertControllerContext> weak = context;
        auto window = GNTWindowManager::sharedInstance()->presentViewControllerOnLayerWallpaperTunnelStatusBarVisibleAnimatedCompletion(
            controller, GNTWindowManager::kAlertLayer, false, false, true,
            [weak, identifier = context->identifier(), completion = std::move(completion)] {
                if (completion) completion(true);
                alertsLog().notice("Remote alert [%@] presented", identifier);
                auto c = weak.lock();
                if (!c) return;
                c->setPresented(true);
                if (c->dismissWhenPresented()) dismissContext_(c);
            });
        context->setWindow(window);
    });
}

void GNTRemoteAlertsManager::dismissContext_(const GNTRemoteUIAlertControllerContextPtr& context) {
    // A window still being presented cannot be taken down yet: the
    // presentation's completion does it.
    if (!context->presented()) {
        context->setDismissWhenPresented(true);
        return;
    }
    context->setDismissWhenPresented(false);
    if (auto window = context->window()) window->dismissViewControllerAnimated(true);
}

void GNTRemoteAlertsManager::serverReceiveResponseFromAlertWithIdentifierTimeoutCompletion(
    GNTServer&, const std::string& identifier, double timeout, std::function<void(uint64_t)> completion) {
    auto context = contextForIdentifier(identifier);
    if (!context) {
        // Nothing can ever answer this wait: say so now rather than leave
        // the client waiting.
        alertsLog().notice("No pending alert [%@]", identifier);
        if (completion) completion(GNTRemoteUIAlertControllerContext::kNoResponse);
        return;
    }
    alertsLog().notice("Waiting for response: %@", identifier);
    uint64_t response = context->waitForResponseWithTimeout(timeout);
    if (completion) completion(response);
    ts::dispatch::Queue::main()->async([context] { dismissContext_(context); });
    {
        std::lock_guard lock(contextsLock_);
        // A newer alert under the same identifier stays.
        auto it = contexts_.find(identifier);
        if (it != contexts_.end() && it->second == context) contexts_.erase(it);
    }
    if (response == GNTRemoteUIAlertControllerContext::kNoResponse)
        alertsLog().notice("No response within %f s for [%@]; alert withdrawn", timeout, identifier);
    else
        alertsLog().notice("Response received: %lu for [%@]", static_cast<unsigned long>(response), identifier);
}

} // namespace gantry
