// How the engine reaches the log manager that collects log items for
// client requests. The tools register the real one (WBSetManagerFactories,
// wifi/diagd/tools/wb_log_manager.h); without it the engine gets
// WBUnavailableLogManager, which answers every request with the unsupported
// error and no receipts (queueing, cancel by UUID and teardown are real).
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

    // Two requests are the same request when their UUIDs are equal.
    bool operator==(const WBLogItemRequestInternal& other) const;
    size_t hash() const;
    // "UUID: ", "OutputURL: ", "AdditionalLog: " lines, "Requests:" and a
    // line per item ("(null)" for what is not set).
    std::string description() const;
};

// (request UUID, receipt or null, next item request or null, percentage done)
using WBCollectedItemCallback =
    std::function<void(prim::Ref<prim::UUID>, WBLogItemReceiptRef, WBLogItemRequestRef, double)>;
using WBEventCallback = std::function<void(WBEventRef)>;

class WBLogService {
public:
    virtual ~WBLogService() = default;
    virtual void setCollectedItemCallback(WBCollectedItemCallback callback) = 0;
    virtual void setPingCallback(WBEventCallback callback) = 0;
    virtual WBCollectedItemCallback collectedItemCallback() = 0;
    virtual WBEventCallback pingCallback() = 0;

    virtual void addRequest(std::shared_ptr<WBLogItemRequestInternal> request) = 0;
    virtual void cancelRequestWithUUID(prim::Ref<prim::UUID> uuid, WBErrorReply reply) = 0;
    virtual void teardownAndNotify(std::function<void()> done) = 0;

    virtual const dispatch::QueuePtr& queue() const = 0;
};

class WBUnavailableLogManager final : public WBLogService {
public:
    ~WBUnavailableLogManager() override;
    // Null when either manager is missing.
    static std::unique_ptr<WBUnavailableLogManager> create(std::shared_ptr<WBStatusSource> status,
                                                           WBDiagnosticsService* diagnostics);

    void setCollectedItemCallback(WBCollectedItemCallback callback) override;
    void setPingCallback(WBEventCallback callback) override;
    WBCollectedItemCallback collectedItemCallback() override;
    WBEventCallback pingCallback() override;

    void addRequest(std::shared_ptr<WBLogItemRequestInternal> request) override;
    void cancelRequestWithUUID(prim::Ref<prim::UUID> uuid, WBErrorReply reply) override;
    void teardownAndNotify(std::function<void()> done) override;

    const dispatch::QueuePtr& queue() const override { return queue_.queue(); }

private:
    explicit WBUnavailableLogManager(std::shared_ptr<WBStatusSource> status);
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
