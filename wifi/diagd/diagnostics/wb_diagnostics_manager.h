// WBDiagnosticsManager: runs the numbered diagnostics tests of brisanced.
// Requests queue and run one at a time; within a request the tests run one
// after another on the manager's queue, each finished test is reported
// through the progress block and the request's reply gets the results. The
// failed results of the last day are kept per network name, and a network
// service order left in the order file is restored at start.
//
// The test operations come from a table (test id to operation) that the
// environment and connectivity tests fill; ids 55 and 56 are built here.
#pragma once

#include <deque>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "platform/dispatch/dispatch.h"
#include "wifi/diagd/diagnostics/wb_diagnostics_context.h"
#include "wifi/diagd/engine/wb_diagnostics_manager.h"
#include "wifi/diagd/engine/wb_request_queue.h"

namespace tessel::brisance {

// How long a failed result stays in the history.
inline constexpr double kWBDiagnosticsHistoryAge = 86400;
// How long the daemon is kept alive after a request's run ended.
inline constexpr double kWBDiagnosticsTransactionHold = 120;

struct WBDiagnosticsManagerOptions {
    std::shared_ptr<::brisance::status::WBStatusManager> status;
    WBDiagnosticsTestOperations operations;
    // Sets the network service order (a list of service identifiers);
    // false when it could not. None: an order cannot be restored.
    std::function<bool(const prim::Ref<prim::Array>&)> setNetworkServiceOrder;
    // The order file; empty: "wifibrisance-tmp" in the root's var/run.
    std::filesystem::path orderFile;
    // Seconds since the reference date; none: the clock.
    std::function<double()> now;
    // Whether the ping tool can be run; none: "/sbin/ping" below the root
    // is an executable file.
    std::function<bool()> pingAvailable;
    double transactionHold = kWBDiagnosticsTransactionHold;
    // The network a failed result is kept under: the Wi-Fi interface's
    // current SSID, or its last associated one for the link test. None:
    // asked of the status manager's Wi-Fi interface.
    std::function<std::optional<std::string>(bool lastAssociated)> networkName;
};

class WBDiagnosticsManager final : public WBDiagnosticsService, private WBDiagnosticsTestContext {
public:
    ~WBDiagnosticsManager() override;
    // None without a status manager or when a part cannot be made.
    static std::unique_ptr<WBDiagnosticsManager> initWithStatusManager(WBDiagnosticsManagerOptions options);

    void setCompletedTestCallback(WBCompletedTestCallback callback) override;
    void setPingCallback(WBEventCallback callback) override;
    WBCompletedTestCallback completedTestCallback() const override;
    WBEventCallback pingCallback() const override;

    void addRequest(std::shared_ptr<WBDiagnosticsTestRequestInternal> request) override;
    void cancelRequestWithUUID(prim::Ref<prim::UUID> uuid, WBErrorReply reply) override;
    // Drops what waits and what runs without replies, restores the
    // remembered service order, then calls `done` (on the queue).
    void teardownAndNotify(std::function<void()> done) override;
    prim::Ref<prim::Dictionary> diagnosticsHistory() override;
    const dispatch::QueuePtr& queue() const override { return queue_.queue(); }

    void resetNetworkServiceOrderForTeardown();
    // The operations of tests 55 and 56: nothing to do.
    void beginWiFiDefaultRoute() override {}
    void endWiFiDefaultRoute() override {}

    // The 44 tests of a request without a list, sharing one configuration.
    static prim::Ref<prim::Array> __defaultDiagnosticsTests(bool pingAvailable);
    // Runs the test its id names; none for an id without a test.
    WBDiagnosticsTestResultRef __runDiagnosticsTest(const WBDiagnosticsTestRequestRef& request);

private:
    explicit WBDiagnosticsManager(WBDiagnosticsManagerOptions options);
    bool setUp();

    // The test context.
    const std::shared_ptr<::brisance::status::WBStatusManager>& status() const override { return options_.status; }
    double now() const override;
    prim::Ref<prim::Array> scanResults() override;
    prim::Ref<prim::Array> refreshScanResults(const prim::Ref<prim::Dictionary>& configuration) override;
    const dispatch::QueuePtr& taskQueue() const override { return taskQueue_; }
    void emitPingEvent(const WBEventRef& event) override;
    WBDiagnosticsTestResultRef runDiagnosticsTest(const WBDiagnosticsTestRequestRef& request) override {
        return __runDiagnosticsTest(request);
    }

    struct Run;
    void __nextRequest();
    void __runRequest(const std::shared_ptr<WBDiagnosticsTestRequestInternal>& request,
                      std::function<void(prim::Ref<prim::Error>, prim::Ref<prim::Array>)> completion);
    void __runTest(const std::shared_ptr<Run>& run, size_t index);
    void __updateHistory(const WBDiagnosticsTestResultRef& result);
    void __purgeHistory();
    void __restoreNetworkServiceOrderFromFile();
    void resetNetworkServiceOrderForTeardownOnQueue();

    WBDiagnosticsManagerOptions options_;
    WBManagerQueue queue_;
    dispatch::QueuePtr taskQueue_;
    dispatch::QueuePtr defaultRouteQueue_;
    WBCallbackSlot<WBCompletedTestCallback> completedTest_{queue_};
    // Read by the tests from any thread (the concurrent test's sub-tests
    // run off the queue), so kept under a lock rather than on the queue.
    mutable std::mutex pingLock_;
    WBEventCallback ping_;

    // On queue_.
    std::deque<std::shared_ptr<WBDiagnosticsTestRequestInternal>> pendingRequests_;
    std::shared_ptr<WBDiagnosticsTestRequestInternal> activeRequest_;
    // From a request's start until its run has ended, also when the request
    // was cancelled or torn down meanwhile: no two runs overlap.
    bool runInProgress_ = false;
    prim::Ref<prim::Dictionary> diagnosticsHistory_;

    // The shared scan results, under their own lock (the concurrent test
    // runs tests off the queue).
    std::mutex scanLock_;
    prim::Ref<prim::Array> wifiScanResults_;
    double wifiScanTimestamp_ = 0;

    // On defaultRouteQueue_.
    prim::Ref<prim::Array> previousNetworkServiceOrder_;

    // Lets timers and runs that outlive the manager find it gone.
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

// The manager the daemon registers: the status manager behind `source`,
// with `operations`; none when the source has no status manager.
std::unique_ptr<WBDiagnosticsService> WBMakeDiagnosticsManager(
    const std::shared_ptr<WBStatusSource>& source, WBDiagnosticsTestOperations operations,
    std::function<bool(const prim::Ref<prim::Array>&)> setNetworkServiceOrder);

} // namespace tessel::brisance
