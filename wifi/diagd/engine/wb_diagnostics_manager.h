// WBDiagnosticsManager: diagnostics test requests, one at a time. The test
// catalogue is not on this system yet, so every request is answered with
// the unsupported error and no results; queueing, cancel by UUID and
// teardown are real.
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

class WBDiagnosticsManager {
public:
    ~WBDiagnosticsManager();
    // Null when the status manager is missing.
    static std::unique_ptr<WBDiagnosticsManager> create(std::shared_ptr<WBStatusSource> status);

    void setCompletedTestCallback(WBCompletedTestCallback callback);
    void setPingCallback(WBEventCallback callback);
    WBCompletedTestCallback completedTestCallback() const;
    WBEventCallback pingCallback() const;

    void addRequest(std::shared_ptr<WBDiagnosticsTestRequestInternal> request);
    void cancelRequestWithUUID(prim::Ref<prim::UUID> uuid, WBErrorReply reply);
    void teardownAndNotify(std::function<void()> done);

    const dispatch::QueuePtr& queue() const { return queue_.queue(); }

private:
    explicit WBDiagnosticsManager(std::shared_ptr<WBStatusSource> status);
    void run(const std::shared_ptr<WBDiagnosticsTestRequestInternal>& request);

    std::shared_ptr<WBStatusSource> status_;
    WBManagerQueue queue_;
    WBRequestQueue<WBDiagnosticsTestRequestInternal> requests_;
    WBCallbackSlot<WBCompletedTestCallback> completedTest_{queue_};
    WBCallbackSlot<WBEventCallback> ping_{queue_};
};

} // namespace tessel::brisance
