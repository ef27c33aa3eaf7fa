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

} // namespace tessel::brisance
