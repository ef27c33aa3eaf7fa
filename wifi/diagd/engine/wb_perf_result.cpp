#include "wifi/diagd/engine/wb_perf_result.h"

#include "wifi/diagd/engine/wb_perf_configuration.h"

namespace tessel::brisance {

const WBModelClass& WBPerfResult::modelClass() {
    static const WBModelClass cls = WBMakeModelClass<WBPerfResult>("WBPerfResult", {
        {"configuration", WBPropertyKind::Object, [] { return &WBPerfConfiguration::modelClass(); }},
        {"start", WBPropertyKind::Dictionary},
        {"end", WBPropertyKind::Dictionary},
        {"standardOut", WBPropertyKind::Text},
        {"standardErr", WBPropertyKind::Text},
    });
    return cls;
}

prim::Ref<WBPerfResult> WBPerfResult::make() { return prim::Ref<WBPerfResult>::adopt(new WBPerfResult(modelClass())); }

prim::Ref<WBPerfConfiguration> WBPerfResult::configuration() const { return object<WBPerfConfiguration>("configuration"); }
void WBPerfResult::setConfiguration(prim::Ref<WBPerfConfiguration> v) { setValue("configuration", std::move(v)); }

} // namespace tessel::brisance
