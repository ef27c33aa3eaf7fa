// The manager's side of a test run, for the speed tests: a real status
// manager (without a Wi-Fi interface, which these tests never read), a
// clock that moves one second per reading, a task queue and the test table.
#pragma once

#include <memory>
#include <vector>

#include "wifi/diagd/diagnostics/wb_diagnostics_context.h"
#include "wifi/diagd/status/status_manager.h"

namespace tessel::brisance::testing {

class SpeedTestContext final : public WBDiagnosticsTestContext {
public:
    SpeedTestContext() {
        ::brisance::status::WBStatusManagerOptions options;
        options.makeWiFiInterface = [](const ::brisance::status::WiFiInterfaceHooks&) {
            return std::shared_ptr<::brisance::status::WBWiFiInterface>();
        };
        status_ = ::brisance::status::WBStatusManager::init(std::move(options));
    }

    const std::shared_ptr<::brisance::status::WBStatusManager>& status() const override { return status_; }
    double now() const override { return clock_ += 1.0; }
    prim::Ref<prim::Array> scanResults() override { return nullptr; }
    prim::Ref<prim::Array> refreshScanResults(const prim::Ref<prim::Dictionary>&) override { return nullptr; }
    const dispatch::QueuePtr& taskQueue() const override { return taskQueue_; }
    void emitPingEvent(const WBEventRef& event) override { pings.push_back(event); }
    WBDiagnosticsTestResultRef runDiagnosticsTest(const WBDiagnosticsTestRequestRef& request) override {
        auto op = ops.find(request->testID().value_or(0));
        return op == ops.end() ? nullptr : op->second(*this, request->configuration());
    }

    WBDiagnosticsTestOperations ops;
    std::vector<WBEventRef> pings;

private:
    std::shared_ptr<::brisance::status::WBStatusManager> status_;
    mutable double clock_ = 1000.0;
    dispatch::QueuePtr taskQueue_ =
        dispatch::Queue::create("com.corvex.wifibrisance.diagnostics.task", dispatch::QueueKind::Concurrent);
};

} // namespace tessel::brisance::testing
