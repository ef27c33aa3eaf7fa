/*
 * Defines the property table of a test result and the factory that creates one.
 */
#include "wifi/diagd/engine/wb_diagnostics_test_result.h"

namespace tessel::brisance {

const WBModelClass& WBDiagnosticsTestResult::modelClass() {
    // Start and completion are of kind Double, matching the real accessors in the header. Changing
    // a kind here means changing the accessor and its setter too.
    static const WBModelClass cls = WBMakeModelClass<WBDiagnosticsTestResult>("WBDiagnosticsTestResult", {
        {"testID", WBPropertyKind::Integer},
        {"didPass", WBPropertyKind::Boolean},
        {"testStarted", WBPropertyKind::Double},
        {"testCompleted", WBPropertyKind::Double},
        {"result", WBPropertyKind::Integer},
        {"info", WBPropertyKind::Dictionary},
        {"configuration", WBPropertyKind::Dictionary},
    });
    return cls;
}

prim::Ref<WBDiagnosticsTestResult> WBDiagnosticsTestResult::make() { return prim::Ref<WBDiagnosticsTestResult>::adopt(new WBDiagnosticsTestResult(modelClass())); }

} // namespace tessel::brisance
