// WBWiFiSniffManager: monitor-mode captures, one at a time. There is no
// capture tool on this system, so every capture is answered with the
// unsupported error; queueing, cancel by UUID and teardown are real.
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

class WBWiFiSniffManager {
public:
    ~WBWiFiSniffManager();
    // Null when the status manager is missing.
    static std::unique_ptr<WBWiFiSniffManager> create(std::shared_ptr<WBStatusSource> status);

    void addRequest(std::shared_ptr<WBWiFiSnifferRequest> request);
    void cancelRequestWithUUID(prim::Ref<prim::UUID> uuid, WBErrorReply reply);
    void teardownAndNotify(std::function<void()> done);

    const dispatch::QueuePtr& queue() const { return queue_.queue(); }

private:
    explicit WBWiFiSniffManager(std::shared_ptr<WBStatusSource> status);
    void run(const std::shared_ptr<WBWiFiSnifferRequest>& request);

    std::shared_ptr<WBStatusSource> status_;
    WBManagerQueue queue_;
    dispatch::QueuePtr taskQueue_;
    WBRequestQueue<WBWiFiSnifferRequest> requests_;
};

} // namespace tessel::brisance
