// WBLogManager: log collection for client requests, one request at a
// time. This system has no log item collectors yet, so every request is
// answered with the unsupported error and no receipts; queueing, cancel by
// UUID and teardown behave as they will with collectors.
#pragma once

#include <functional>
#include <memory>

#include "platform/dispatch/dispatch.h"
#include "platform/foundation/gnd_secure_coding.h"
#include "wifi/diagd/engine/wb_model.h"
#include "wifi/diagd/engine/wb_request_queue.h"

namespace tessel::brisance {

class WBStatusSource;
class WBDiagnosticsService;

struct WBLogItemRequestInternal {
    prim::Ref<prim::UUID> uuid;
    prim::Ref<prim::Array> itemRequests; // of WBLogItemRequest
    bool compress = false;
    prim::Ref<gnd::GndURLValue> outputURL;
    prim::Ref<gnd::GndURLValue> additionalLog;
    std::function<void(prim::Ref<prim::Error>, prim::Ref<prim::Array> receipts)> reply;
};

// (request UUID, receipt or null, next item request or null, percentage done)
using WBCollectedItemCallback =
    std::function<void(prim::Ref<prim::UUID>, WBLogItemReceiptRef, WBLogItemRequestRef, double)>;
using WBEventCallback = std::function<void(WBEventRef)>;

class WBLogManager {
public:
    ~WBLogManager();
    // Null when either manager is missing.
    static std::unique_ptr<WBLogManager> create(std::shared_ptr<WBStatusSource> status,
                                                WBDiagnosticsService* diagnostics);

    void setCollectedItemCallback(WBCollectedItemCallback callback);
    void setPingCallback(WBEventCallback callback);
    WBCollectedItemCallback collectedItemCallback();
    WBEventCallback pingCallback();

    void addRequest(std::shared_ptr<WBLogItemRequestInternal> request);
    void cancelRequestWithUUID(prim::Ref<prim::UUID> uuid, WBErrorReply reply);
    void teardownAndNotify(std::function<void()> done);

    const dispatch::QueuePtr& queue() const { return queue_.queue(); }

private:
    explicit WBLogManager(std::shared_ptr<WBStatusSource> status);
    void run(const std::shared_ptr<WBLogItemRequestInternal>& request);
    std::shared_ptr<WBStatusSource> status_;
    WBManagerQueue queue_;
    dispatch::QueuePtr debugLogQueue_;
    dispatch::QueuePtr taskQueue_;
    WBRequestQueue<WBLogItemRequestInternal> requests_;
    WBCallbackSlot<WBCollectedItemCallback> collectedItem_{queue_};
    WBCallbackSlot<WBEventCallback> ping_{queue_};
};

} // namespace tessel::brisance
