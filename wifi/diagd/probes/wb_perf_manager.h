// The throughput-test manager: the pool of ports a test may use (9001 to
// 9099), reserved and given back under a request UUID, and the runs of the
// throughput tool ("/usr/local/bin/iperf3") as a client against an address
// and port or as a server on a port, with their progress and result read
// from the tool's "-fm" output (wifi/diagd/tools/wb_perf_parsers.h).
//
// Every state change happens on the manager's serial queue
// "com.corvex.wifibrisance.performance"; the replies and the progress block
// are called there. A client request has one reply, when its run ends or
// fails to start; a server request has one reply, when the server has
// started or failed to. A port is in the pool or under one UUID, never in
// both; it goes back on relinquish or when a run under its UUID ends.
//
// Errors in kWBErrorDomain: 7 no offered port is free, 1 nothing held under
// the UUID (relinquish, cancel); the task runner's errors as they come.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "wifi/diagd/engine/wb_perf_manager.h"

namespace tessel::brisance {

inline constexpr const char* kWBPerfToolPath = "/usr/local/bin/iperf3";
inline constexpr int64_t kWBPerfFirstPort = 9001;
inline constexpr int64_t kWBPerfLastPort = 9099;

// The text split at every single blank; blanks in a row or at an end give
// empty arguments, which are kept.
std::vector<std::string> WBPerfSplitArguments(const std::string& text);
// The tool's arguments for a client run against `address` and `port`, and
// for a server on `port`; the server's time limit in seconds (its duration
// and 10 more).
std::vector<std::string> WBPerfClientArguments(const WBPerfConfiguration& configuration, const std::string& address,
                                               int64_t port);
std::vector<std::string> WBPerfServerArguments(const WBPerfConfiguration& configuration, int64_t port);
double WBPerfServerTimeout(const WBPerfConfiguration& configuration);

class WBPerfManager final : public WBPerfService {
public:
    ~WBPerfManager() override;
    // None when the queue cannot be made. `toolPath` is the tool's platform
    // path (tests name another).
    static std::unique_ptr<WBPerfManager> init(std::string toolPath = kWBPerfToolPath);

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
    // The UUIDs with a running client or server (read on the queue).
    size_t runningClients() const;
    size_t runningServers() const;

    struct Core;

private:
    explicit WBPerfManager(std::shared_ptr<Core> core);
    std::shared_ptr<Core> core_;
};

} // namespace tessel::brisance
