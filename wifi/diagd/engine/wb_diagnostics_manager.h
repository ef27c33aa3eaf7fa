// How the engine reaches the diagnostics manager: its requests, cancel by
// UUID, the callbacks and teardown. The diagnostics register the real
// manager (WBSetManagerFactories); without one the engine gets
// WBUnavailableDiagnostics, which answers every request with the
// unsupported error and no results (queueing, cancel and teardown real).
#pragma once

#include <functional>
#include <memory>

#include "wifi/diagd/engine/wb_log_manager.h"
#include "wifi/diagd/engine/wb_model.h"
#include "wifi/diagd/engine/wb_request_queue.h"

namespace tessel::brisance {

class WBStatusSource;

struct WBDiagnosticsTestRequestInternal {
    prim::Ref<prim::UUID> uuid;
    prim::Ref<prim::Array> tests; // of WBDiagnosticsTestRequest
    std::function<void(prim::Ref<prim::Error>, prim::Ref<prim::Array> results)> reply;
};

// (request UUID, result or null, next test request or null, percentage done)
using WBCompletedTestCallback =
    std::function<void(prim::Ref<prim::UUID>, WBDiagnosticsTestResultRef, WBDiagnosticsTestRequestRef, double)>;

class WBDiagnosticsService {
public:
    virtual ~WBDiagnosticsService() = default;

    virtual void setCompletedTestCallback(WBCompletedTestCallback callback) = 0;
    virtual void setPingCallback(WBEventCallback callback) = 0;
    virtual WBCompletedTestCallback completedTestCallback() const = 0;
    virtual WBEventCallback pingCallback() const = 0;

    virtual void addRequest(std::shared_ptr<WBDiagnosticsTestRequestInternal> request) = 0;
    virtual void cancelRequestWithUUID(prim::Ref<prim::UUID> uuid, WBErrorReply reply) = 0;
    virtual void teardownAndNotify(std::function<void()> done) = 0;
    // Network name to {test id: latest failed result} of the last day (a
    // copy); must not be called on the manager's queue.
    virtual prim::Ref<prim::Dictionary> diagnosticsHistory() = 0;
    // The manager's serial queue, on which replies and progress are called.
    virtual const dispatch::QueuePtr& queue() const = 0;
    // Using Wi-Fi as the default route around a group of log items: this
    // system routes as it is, so they change nothing.
    virtual void beginWiFiDefaultRoute() {}
    virtual void endWiFiDefaultRoute() {}
};

class WBUnavailableDiagnostics final : public WBDiagnosticsService {
public:
    ~WBUnavailableDiagnostics() override;
    // Null when the status manager is missing.
    static std::unique_ptr<WBUnavailableDiagnostics> create(std::shared_ptr<WBStatusSource> status);

    void setCompletedTestCallback(WBCompletedTestCallback callback) override;
    void setPingCallback(WBEventCallback callback) override;
    WBCompletedTestCallback completedTestCallback() const override;
    WBEventCallback pingCallback() const override;

    void addRequest(std::shared_ptr<WBDiagnosticsTestRequestInternal> request) override;
    void cancelRequestWithUUID(prim::Ref<prim::UUID> uuid, WBErrorReply reply) override;
    void teardownAndNotify(std::function<void()> done) override;
    prim::Ref<prim::Dictionary> diagnosticsHistory() override;

    const dispatch::QueuePtr& queue() const override { return queue_.queue(); }

private:
    explicit WBUnavailableDiagnostics(std::shared_ptr<WBStatusSource> status);
    void run(const std::shared_ptr<WBDiagnosticsTestRequestInternal>& request);

    std::shared_ptr<WBStatusSource> status_;
    WBManagerQueue queue_;
    WBRequestQueue<WBDiagnosticsTestRequestInternal> requests_;
    WBCallbackSlot<WBCompletedTestCallback> completedTest_{queue_};
    WBCallbackSlot<WBEventCallback> ping_{queue_};
};

} // namespace tessel::brisance
