// What a diagnostics test sees of the manager that runs it. The manager
// (WBDiagnosticsManager) keeps a table from test id to test operation; the
// environment tests here and the connectivity tests of the probes add
// theirs to it. An operation runs on the manager's queue (or, for the
// concurrent test, on a queue of its own while the manager waits) and
// answers one result, or none.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>

#include "platform/dispatch/dispatch.h"
#include "platform/primlib/values.h"
#include "wifi/diagd/engine/wb_model.h"

namespace brisance::status {
class WBStatusManager;
}

namespace tessel::brisance {

class WBDiagnosticsTestContext {
public:
    virtual ~WBDiagnosticsTestContext() = default;

    // The status manager every Wi-Fi, Bluetooth, network and peer-link
    // query of the tests goes through.
    virtual const std::shared_ptr<::brisance::status::WBStatusManager>& status() const = 0;
    // Seconds since the reference date (1 January 2001, UTC).
    virtual double now() const = 0;

    // The scan results (WBWiFiScanResult) the tests share, as taken under
    // the manager's lock: the interface's cached results at the start of a
    // request, or those of the last scan a test made. Null when none.
    virtual prim::Ref<prim::Array> scanResults() = 0;
    // The scan refresh: reads "MaxScanCacheAge" (missing: 0); when it is 0
    // or more and the last scan a test made is older than that, scans every
    // channel and keeps the results and the time. Answers the results the
    // test is to use, taken under the lock.
    virtual prim::Ref<prim::Array> refreshScanResults(const prim::Ref<prim::Dictionary>& configuration) = 0;

    // Concurrent queue on which the probes do their blocking work.
    virtual const dispatch::QueuePtr& taskQueue() const = 0;
    // Hands an event to the manager's ping callback when one is set.
    virtual void emitPingEvent(const WBEventRef& event) = 0;
    // Runs one test request by its id, as the manager's dispatcher does;
    // none for an id without a test.
    virtual WBDiagnosticsTestResultRef runDiagnosticsTest(const WBDiagnosticsTestRequestRef& request) = 0;
};

// A test operation: the configuration is the one the test runs with (the
// manager has put "InternalUUID" in it). Tests that take no configuration
// ignore it.
using WBDiagnosticsTestOperation =
    std::function<WBDiagnosticsTestResultRef(WBDiagnosticsTestContext&, const prim::Ref<prim::Dictionary>& configuration)>;
using WBDiagnosticsTestOperations = std::map<int64_t, WBDiagnosticsTestOperation>;

} // namespace tessel::brisance
