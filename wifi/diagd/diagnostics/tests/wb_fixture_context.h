// The manager as a diagnostics test sees it, for the tests of the tests:
// a real status manager, the shared scan results and their refresh (scan
// records from `scan`, or `nextScan` without it), a clock the test sets,
// and the dispatcher over a table of operations.
#pragma once

#include <functional>
#include <memory>
#include <mutex>

#include "platform/dispatch/dispatch.h"
#include "platform/primlib/values.h"
#include "wifi/diagd/diagnostics/wb_diagnostics_context.h"
#include "wifi/diagd/engine/wb_model.h"
#include "wifi/diagd/status/status_manager.h"

namespace tessel::brisance {

class WBFixtureContext final : public WBDiagnosticsTestContext {
public:
    explicit WBFixtureContext(std::shared_ptr<::brisance::status::WBStatusManager> manager)
        : manager_(std::move(manager)),
          queue_(dispatch::Queue::create("com.corvex.wifibrisance.tests.task", dispatch::QueueKind::Concurrent)) {}

    const std::shared_ptr<::brisance::status::WBStatusManager>& status() const override { return manager_; }
    double now() const override { return clock; }
    prim::Ref<prim::Array> scanResults() override {
        std::lock_guard lock(lock_);
        return results_;
    }
    // The manager's refresh: rescans when "MaxScanCacheAge" is 0 or more and
    // the last scan is older than that.
    prim::Ref<prim::Array> refreshScanResults(const prim::Ref<prim::Dictionary>& configuration) override {
        const int64_t age = configuration ? configuration->getInt("MaxScanCacheAge").value_or(0) : 0;
        std::lock_guard lock(lock_);
        if (age >= 0 && clock - scanTimestamp_ > double(age)) {
            ++scans;
            results_ = ::brisance::status::WBWiFiScanResultsWithScanRecords(scan ? scan() : nextScan);
            scanTimestamp_ = clock;
        }
        return results_;
    }
    const dispatch::QueuePtr& taskQueue() const override { return queue_; }
    void emitPingEvent(const WBEventRef&) override {}
    WBDiagnosticsTestResultRef runDiagnosticsTest(const WBDiagnosticsTestRequestRef& request) override {
        if (!ops || !request) return nullptr;
        auto found = ops->find(request->testID().value_or(0));
        return found == ops->end() ? nullptr : found->second(*this, request->configuration());
    }

    double clock = 1000.0; // seconds since the reference date
    int scans = 0;
    std::function<prim::Ref<prim::Array>()> scan;
    prim::Ref<prim::Array> nextScan = prim::Array::make();
    WBDiagnosticsTestOperations* ops = nullptr;

private:
    std::shared_ptr<::brisance::status::WBStatusManager> manager_;
    dispatch::QueuePtr queue_;
    std::mutex lock_;
    prim::Ref<prim::Array> results_;
    double scanTimestamp_ = 0;
};

} // namespace tessel::brisance
