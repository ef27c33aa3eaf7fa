#include "wifi/diagd/engine/wb_perf_update.h"

#include "wifi/diagd/engine/wb_perf_configuration.h"

namespace tessel::brisance {

const WBModelClass& WBPerfUpdate::modelClass() {
    static const WBModelClass cls = WBMakeModelClass<WBPerfUpdate>("WBPerfUpdate", {
        {"configuration", WBPropertyKind::Object, [] { return &WBPerfConfiguration::modelClass(); }},
        {"start", WBPropertyKind::Dictionary},
        {"update", WBPropertyKind::Dictionary},
        {"standardOut", WBPropertyKind::Text},
        {"standardErr", WBPropertyKind::Text},
    });
    return cls;
}

prim::Ref<WBPerfUpdate> WBPerfUpdate::make() { return prim::Ref<WBPerfUpdate>::adopt(new WBPerfUpdate(modelClass())); }

prim::Ref<WBPerfConfiguration> WBPerfUpdate::configuration() const { return object<WBPerfConfiguration>("configuration"); }
void WBPerfUpdate::setConfiguration(prim::Ref<WBPerfConfiguration> v) { setValue("configuration", std::move(v)); }

} // namespace tessel::brisance
