/*
 * Defines the two properties of a test request and two ways to create one, either blank or already
 * filled in.
 */
#include "wifi/diagd/engine/wb_diagnostics_test_request.h"

namespace tessel::brisance {

const WBModelClass& WBDiagnosticsTestRequest::modelClass() {
    static const WBModelClass cls = WBMakeModelClass<WBDiagnosticsTestRequest>("WBDiagnosticsTestRequest", {
        {"testID", WBPropertyKind::Integer},
        {"configuration", WBPropertyKind::Dictionary},
    });
    return cls;
}

prim::Ref<WBDiagnosticsTestRequest> WBDiagnosticsTestRequest::make() { return prim::Ref<WBDiagnosticsTestRequest>::adopt(new WBDiagnosticsTestRequest(modelClass())); }

// Starts from make() and uses the ordinary setters, so the result is the same as filling in a
// blank request by hand. The test number is not checked against the known tests.
prim::Ref<WBDiagnosticsTestRequest> WBDiagnosticsTestRequest::requestWithTestIDConfiguration(int64_t testID, prim::Ref<prim::Dictionary> configuration) {
    auto request = make();
    request->setTestID(testID);
    request->setConfiguration(std::move(configuration));
    return request;
}

} // namespace tessel::brisance
