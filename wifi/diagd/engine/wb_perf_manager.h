// WBPerfManager: throughput-test ports and runs. The port pool is real;
// the throughput tool is not on this system, so a client or server run is
// answered with the unsupported error (its ports go back to the pool).
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "wifi/diagd/engine/wb_model.h"
#include "wifi/diagd/engine/wb_request_queue.h"

namespace tessel::brisance {

// (request UUID, progress)
using WBUpdatedPerfCallback = std::function<void(prim::Ref<prim::UUID>, WBPerfUpdateRef)>;

class WBPerfManager {
public:
    ~WBPerfManager();
    // The ports the pool starts with.
    static constexpr int64_t kFirstPort = 5201;
    static constexpr int64_t kPortCount = 16;

    static std::unique_ptr<WBPerfManager> create();

    void setUpdatedPerfCallback(WBUpdatedPerfCallback callback);
    WBUpdatedPerfCallback updatedPerfCallback() const;

    void reserveAvailablePorts(int64_t count, prim::Ref<prim::UUID> uuid,
                               std::function<void(prim::Ref<prim::Error>, std::vector<int64_t>)> reply);
    void reserveMatchingAvailablePort(std::vector<int64_t> offered, prim::Ref<prim::UUID> uuid,
                                      std::function<void(prim::Ref<prim::Error>, std::optional<int64_t>)> reply);
    void relinquishPortsWithUUID(prim::Ref<prim::UUID> uuid, WBErrorReply reply);
    void runPerfClientWithConfiguration(WBPerfConfigurationRef configuration, std::string address, int64_t port,
                                        prim::Ref<prim::UUID> uuid,
                                        std::function<void(prim::Ref<prim::Error>, WBPerfResultRef)> reply);
    void cancelPerfClientWithUUID(prim::Ref<prim::UUID> uuid, WBErrorReply reply);
    void runPerfServerWithConfiguration(WBPerfConfigurationRef configuration, int64_t port, prim::Ref<prim::UUID> uuid,
                                        WBErrorReply reply);
    void cancelPerfServerWithUUID(prim::Ref<prim::UUID> uuid, WBErrorReply reply);
    void teardownAndNotify(std::function<void()> done);

    // The free ports, in pool order (read on the manager's queue).
    std::vector<int64_t> availablePorts() const;

private:
    WBPerfManager();
    // Returns the ports of `key` to the pool; false when none are recorded.
    bool relinquish(const std::string& key);

    WBManagerQueue queue_;
    WBCallbackSlot<WBUpdatedPerfCallback> updated_{queue_};
    std::deque<int64_t> available_;
    std::map<std::string, std::vector<int64_t>> reserved_; // by UUID text
};

} // namespace tessel::brisance
