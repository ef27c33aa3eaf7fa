// What the probes' tests share: a test context over a real status manager
// whose sources the test scripts (no Wi-Fi interface of its own, the
// reachability flags of the reference host as the test sets them), the
// manager's task queue, a clock that ticks one second per read, the ping
// events, and a dispatcher over the connectivity tests' own table.
#pragma once

#include <atomic>
#include <mutex>
#include <vector>

#include "wifi/diagd/probes/wb_connectivity_tests.h"
#include "wifi/diagd/status/status_manager.h"

namespace tessel::brisance::probes_test {

namespace status = ::brisance::status;

class TestContext : public WBDiagnosticsTestContext {
public:
    explicit TestContext(std::shared_ptr<WBConnectivityProbes> probes) : probes_(std::move(probes)) {
        status::WBStatusManagerOptions options;
        options.sources.reachabilityFlags = [this] { return reachability_.load(); };
        options.makeWiFiInterface = [](const status::WiFiInterfaceHooks&) {
            return std::shared_ptr<status::WBWiFiInterface>();
        };
        status_ = status::WBStatusManager::init(std::move(options));
        WBAddConnectivityTests(ops_, probes_);
    }

    const std::shared_ptr<status::WBStatusManager>& status() const override { return status_; }
    double now() const override { return clock_.fetch_add(1) + 1000.0; }
    prim::Ref<prim::Array> scanResults() override { return nullptr; }
    prim::Ref<prim::Array> refreshScanResults(const prim::Ref<prim::Dictionary>&) override { return nullptr; }
    const dispatch::QueuePtr& taskQueue() const override { return taskQueue_; }
    void emitPingEvent(const WBEventRef& event) override {
        std::lock_guard guard(lock_);
        events_.push_back(event);
    }
    WBDiagnosticsTestResultRef runDiagnosticsTest(const WBDiagnosticsTestRequestRef& request) override {
        auto op = ops_.find(request->testID().value_or(0));
        if (op == ops_.end()) return nullptr;
        return op->second(*this, request->configuration());
    }

    // Runs test `id` with the configuration (none: the test's defaults).
    WBDiagnosticsTestResultRef run(int64_t id, prim::Ref<prim::Dictionary> configuration = nullptr) {
        auto request = WBDiagnosticsTestRequest::make();
        request->setTestID(id);
        request->setConfiguration(configuration);
        return runDiagnosticsTest(request);
    }

    std::vector<WBEventRef> events() {
        std::lock_guard guard(lock_);
        return events_;
    }
    void setReachability(uint32_t flags) { reachability_ = flags; }
    const WBDiagnosticsTestOperations& ops() const { return ops_; }

private:
    std::shared_ptr<WBConnectivityProbes> probes_;
    std::shared_ptr<status::WBStatusManager> status_;
    WBDiagnosticsTestOperations ops_;
    dispatch::QueuePtr taskQueue_ =
        dispatch::Queue::create("com.corvex.wifibrisance.diagnostics.task", dispatch::QueueKind::Concurrent);
    mutable std::atomic<int64_t> clock_{0};
    std::atomic<uint32_t> reachability_{0};
    std::mutex lock_;
    std::vector<WBEventRef> events_;
};

} // namespace tessel::brisance::probes_test
