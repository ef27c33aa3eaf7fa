// Alerts that the diagnostics application asks the shell to show: one
// context per pending alert, keyed by the alert's identifier, that holds
// the alert's window and, once the user tapped, the chosen action's index.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "diagmode/shell/gnt_server.h"
#include "diagmode/shell/gnt_service_protocols.h"
#include "platform/touchviews/tv_view_controller.h"

namespace gantry {

class GNTWindow;

// The remote-alert service object of the shell; it has no behaviour of its
// own.
class GNTRemoteAlertServer {};

class GNTRemoteUIAlertControllerContext {
public:
    // No action has been chosen yet.
    static constexpr uint64_t kNoResponse = kGNTSNoAlertResponse;

    explicit GNTRemoteUIAlertControllerContext(std::string identifier) : identifier_(std::move(identifier)) {}

    const std::string& identifier() const { return identifier_; }
    uint64_t response() const;
    // Stores the index and wakes every waiter.
    void setResponse(uint64_t response);
    // Blocks until a response is stored.
    uint64_t waitForResponse();
    // The same, for at most `seconds`; a time-out that is not a positive
    // number, or one beyond 10^7 s, waits without limit. kNoResponse when
    // the time passed first.
    uint64_t waitForResponseWithTimeout(double seconds);

    // Main thread only.
    std::shared_ptr<tessel::tv::TVViewController> alertController() const { return alertController_; }
    void setAlertController(std::shared_ptr<tessel::tv::TVViewController> c) { alertController_ = std::move(c); }
    std::shared_ptr<GNTWindow> window() const { return window_; }
    void setWindow(std::shared_ptr<GNTWindow> w) { window_ = std::move(w); }
    const std::function<void(uint64_t)>& completion() const { return completion_; }
    void setCompletion(std::function<void(uint64_t)> c) { completion_ = std::move(c); }

    // Main thread only: whether the presentation has completed, and
    // whether the window is to be taken down as soon as it has.
    bool presented() const { return presented_; }
    void setPresented(bool p) { presented_ = p; }
    bool dismissWhenPresented() const { return dismissWhenPresented_; }
    void setDismissWhenPresented(bool d) { dismissWhenPresented_ = d; }

private:
    const std::string identifier_;
    mutable std::mutex responseLock_;
    std::condition_variable responseCondition_;
    uint64_t response_ = kNoResponse;
    std::shared_ptr<tessel::tv::TVViewController> alertController_;
    std::function<void(uint64_t)> completion_; // the shell never sets it
    std::shared_ptr<GNTWindow> window_;
    bool presented_ = false;
    bool dismissWhenPresented_ = false;
};
using GNTRemoteUIAlertControllerContextPtr = std::shared_ptr<GNTRemoteUIAlertControllerContext>;

class GNTRemoteAlertsManager : public GNTRemoteAlertServerDelegate,
                               public std::enable_shared_from_this<GNTRemoteAlertsManager> {
public:
    // Made once; it makes itself the shared server's remote-alerts delegate.
    static std::shared_ptr<GNTRemoteAlertsManager> sharedInstance();

    void serverCreateAlertTimeoutCompletion(GNTServer& server, tessel::prim::Ref<GNTSUIAlert> alert, double timeout,
                                            std::function<void(bool)> completion) override;
    // Blocks the caller's queue until the user chose an action, or the
    // time-out passed (completion with kNoResponse, the alert withdrawn).
    // An identifier with no pending alert is answered kNoResponse at once.
    void serverReceiveResponseFromAlertWithIdentifierTimeoutCompletion(
        GNTServer& server, const std::string& identifier, double timeout,
        std::function<void(uint64_t)> completion) override;

    // The pending context of an identifier, or null.
    GNTRemoteUIAlertControllerContextPtr contextForIdentifier(const std::string& identifier) const;
    size_t contextCount() const;
    // An alert of another process is pending on the shared manager (none
    // when it was never made).
    static bool anyAlertPending();
    const GNTRemoteAlertServer& remoteAlertServer() const { return remoteAlertServer_; }

    GNTRemoteAlertsManager() = default;

private:
    // Takes the context's window down once its presentation has completed.
    static void dismissContext_(const GNTRemoteUIAlertControllerContextPtr& context);

    mutable std::mutex contextsLock_;
    std::map<std::string, GNTRemoteUIAlertControllerContextPtr> contexts_;
    GNTRemoteAlertServer remoteAlertServer_;
};

} // namespace gantry
