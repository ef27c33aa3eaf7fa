// How the engine reaches the packet-capture manager (monitor-mode
// captures, one at a time). The probes register the real one
// (WBSetManagerFactories, wifi/diagd/probes/wb_wifi_sniff_manager.h);
// without it the engine gets WBUnavailableSniffManager, which answers every
// capture with the unsupported error (queueing, cancel by UUID and teardown
// are real).
#pragma once

#include <functional>
#include <memory>

#include "platform/foundation/gnd_secure_coding.h"
#include "wifi/diagd/engine/wb_model.h"
#include "wifi/diagd/engine/wb_request_queue.h"

namespace tessel::brisance {

class WBStatusSource;

struct WBWiFiSnifferRequest {
    prim::Ref<prim::UUID> uuid;
    WBWiFiChannelRef channel;
    double duration = 0; // seconds
    prim::Ref<gnd::GndURLValue> outputFile;
    bool monitorMode = false;
    WBErrorReply reply;
};

class WBSniffService {
public:
    virtual ~WBSniffService() = default;
    virtual void addRequest(std::shared_ptr<WBWiFiSnifferRequest> request) = 0;
    virtual void cancelRequestWithUUID(prim::Ref<prim::UUID> uuid, WBErrorReply reply) = 0;
    virtual void teardownAndNotify(std::function<void()> done) = 0;
    virtual const dispatch::QueuePtr& queue() const = 0;
};

class WBUnavailableSniffManager final : public WBSniffService {
public:
    ~WBUnavailableSniffManager() override;
    // Null when the status manager is missing.
    static std::unique_ptr<WBUnavailableSniffManager> create(std::shared_ptr<WBStatusSource> status);

    void addRequest(std::shared_ptr<WBWiFiSnifferRequest> request) override;
    void cancelRequestWithUUID(prim::Ref<prim::UUID> uuid, WBErrorReply reply) override;
    void teardownAndNotify(std::function<void()> done) override;

    const dispatch::QueuePtr& queue() const override { return queue_.queue(); }

private:
    explicit WBUnavailableSniffManager(std::shared_ptr<WBStatusSource> status);
    void run(const std::shared_ptr<WBWiFiSnifferRequest>& request);

    std::shared_ptr<WBStatusSource> status_;
    WBManagerQueue queue_;
    dispatch::QueuePtr taskQueue_;
    WBRequestQueue<WBWiFiSnifferRequest> requests_;
};

} // namespace tessel::brisance
