// WBDiagnosticsTestResult: the outcome of one test; the times are seconds since the reference date.
#pragma once

#include "wifi/diagd/engine/wb_model_object.h"

namespace tessel::brisance {

// Carries its own test number and configuration, so a result can be understood without the request
// that led to it. Values live in the base class under the names in modelClass().
class WBDiagnosticsTestResult final : public WBModelObject {
public:
    explicit WBDiagnosticsTestResult(const WBModelClass& cls) : WBModelObject(cls) {}
    static const WBModelClass& modelClass();
    static prim::TypeID staticTypeID() { return modelClass().type; }
    static prim::Ref<WBDiagnosticsTestResult> make();

    std::optional<int64_t> testID() const { return integer("testID"); }
    void setTestID(std::optional<int64_t> v) { setInteger("testID", v); }
    // A plain bool, so false alone does not show whether the test failed or the flag was never
    // set.
    bool didPass() const { return boolean("didPass"); }
    void setDidPass(bool v) { setBoolean("didPass", v); }
    // Both times are optional and set separately. Check that both are present before subtracting
    // them to get a duration.
    std::optional<double> testStarted() const { return real("testStarted"); }
    void setTestStarted(std::optional<double> v) { setReal("testStarted", v); }
    std::optional<double> testCompleted() const { return real("testCompleted"); }
    void setTestCompleted(std::optional<double> v) { setReal("testCompleted", v); }
    // A number kept apart from didPass; setting one does not update the other, so the code that
    // fills in a result must set both.
    std::optional<int64_t> result() const { return integer("result"); }
    void setResult(std::optional<int64_t> v) { setInteger("result", v); }
    prim::Ref<prim::Dictionary> info() const { return dictionary("info"); }
    void setInfo(prim::Ref<prim::Dictionary> v) { setValue("info", std::move(v)); }
    prim::Ref<prim::Dictionary> configuration() const { return dictionary("configuration"); }
    void setConfiguration(prim::Ref<prim::Dictionary> v) { setValue("configuration", std::move(v)); }
};

using WBDiagnosticsTestResultRef = prim::Ref<WBDiagnosticsTestResult>;

} // namespace tessel::brisance
