// How the engine reaches the throughput-test manager: its ports, its
// client and server runs and their progress. The probes register the real
// one (WBSetManagerFactories, wifi/diagd/probes/wb_perf_manager.h); without
// it the engine gets WBUnavailablePerf, whose port pool is real but which
// answers a client or server run with the unsupported error (its ports go
// back to the pool).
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

using WBPortsReply = std::function<void(prim::Ref<prim::Error>, std::vector<int64_t>)>;
using WBPortReply = std::function<void(prim::Ref<prim::Error>, std::optional<int64_t>)>;
using WBPerfClientReply = std::function<void(prim::Ref<prim::Error>, WBPerfResultRef)>;

class WBPerfService {
public:
    virtual ~WBPerfService() = default;

    virtual void setUpdatedPerfCallback(WBUpdatedPerfCallback callback) = 0;
    virtual WBUpdatedPerfCallback updatedPerfCallback() const = 0;

    virtual void reserveAvailablePorts(int64_t count, prim::Ref<prim::UUID> uuid, WBPortsReply reply) = 0;
    virtual void reserveMatchingAvailablePort(std::vector<int64_t> offered, prim::Ref<prim::UUID> uuid,
                                              WBPortReply reply) = 0;
    virtual void relinquishPortsWithUUID(prim::Ref<prim::UUID> uuid, WBErrorReply reply) = 0;
    virtual void runPerfClientWithConfiguration(WBPerfConfigurationRef configuration, std::string address,
                                                int64_t port, prim::Ref<prim::UUID> uuid,
                                                WBPerfClientReply reply) = 0;
    virtual void cancelPerfClientWithUUID(prim::Ref<prim::UUID> uuid, WBErrorReply reply) = 0;
    virtual void runPerfServerWithConfiguration(WBPerfConfigurationRef configuration, int64_t port,
                                                prim::Ref<prim::UUID> uuid, WBErrorReply reply) = 0;
    virtual void cancelPerfServerWithUUID(prim::Ref<prim::UUID> uuid, WBErrorReply reply) = 0;
    virtual void teardownAndNotify(std::function<void()> done) = 0;

    // The free ports, in pool order (read on the manager's queue).
    virtual std::vector<int64_t> availablePorts() const = 0;
};

class WBUnavailablePerf final : public WBPerfService {
public:
    ~WBUnavailablePerf() override;
    // The ports the pool starts with.
    static constexpr int64_t kFirstPort = 5201;
    static constexpr int64_t kPortCount = 16;

    static std::unique_ptr<WBUnavailablePerf> create();

    void setUpdatedPerfCallback(WBUpdatedPerfCallback callback) override;
    WBUpdatedPerfCallback updatedPerfCallback() const override;

    void reserveAvailablePorts(int64_t count, prim::Ref<prim::UUID> uuid, WBPortsReply reply) override;
    void reserveMatchingAvailablePort(std::vector<int64_t> offered, prim::Ref<prim::UUID> uuid,
                                      WBPortReply reply) override;
    void relinquishPortsWithUUID(prim::Ref<prim::UUID> uuid, WBErrorReply reply) override;
    void runPerfClientWithConfiguration(WBPerfConfigurationRef configuration, std::string address, int64_t port,
                                        prim::Ref<prim::UUID> uuid, WBPerfClientReply reply) override;
    void cancelPerfClientWithUUID(prim::Ref<prim::UUID> uuid, WBErrorReply reply) override;
    void runPerfServerWithConfiguration(WBPerfConfigurationRef configuration, int64_t port, prim::Ref<prim::UUID> uuid,
                                        WBErrorReply reply) override;
    void cancelPerfServerWithUUID(prim::Ref<prim::UUID> uuid, WBErrorReply reply) override;
    void teardownAndNotify(std::function<void()> done) override;

    std::vector<int64_t> availablePorts() const override;

private:
    WBUnavailablePerf();
    // Returns the ports of `key` to the pool; false when none are recorded.
    bool relinquish(const std::string& key);

    WBManagerQueue queue_;
    WBCallbackSlot<WBUpdatedPerfCallback> updated_{queue_};
    std::deque<int64_t> available_;
    std::map<std::string, std::vector<int64_t>> reserved_; // by UUID text
};

} // namespace tessel::brisance
