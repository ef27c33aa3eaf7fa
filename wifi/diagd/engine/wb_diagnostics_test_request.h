// WBDiagnosticsTestRequest: one test to run.
#pragma once

#include "wifi/diagd/engine/wb_model_object.h"

namespace tessel::brisance {

// Describes a test by its number and an optional dictionary of settings, both kept in the base
// class under the names in modelClass().
class WBDiagnosticsTestRequest final : public WBModelObject {
public:
    explicit WBDiagnosticsTestRequest(const WBModelClass& cls) : WBModelObject(cls) {}
    static const WBModelClass& modelClass();
    static prim::TypeID staticTypeID() { return modelClass().type; }
    static prim::Ref<WBDiagnosticsTestRequest> make();
    // A request for one test with its configuration (none for none).
    static prim::Ref<WBDiagnosticsTestRequest> requestWithTestIDConfiguration(int64_t testID, prim::Ref<prim::Dictionary> configuration);

    // None on a request whose number is not set, which differs from 0, the number that the test
    // descriptions show as "None".
    std::optional<int64_t> testID() const { return integer("testID"); }
    void setTestID(std::optional<int64_t> v) { setInteger("testID", v); }
    // The reference can be null when the request has no configuration, so test it before reading
    // entries.
    prim::Ref<prim::Dictionary> configuration() const { return dictionary("configuration"); }
    void setConfiguration(prim::Ref<prim::Dictionary> v) { setValue("configuration", std::move(v)); }
};

using WBDiagnosticsTestRequestRef = prim::Ref<WBDiagnosticsTestRequest>;

} // namespace tessel::brisance
