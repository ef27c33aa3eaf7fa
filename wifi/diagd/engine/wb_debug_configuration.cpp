/*
 * Defines the three integer properties of a debug configuration and the factory that creates one.
 */
#include "wifi/diagd/engine/wb_debug_configuration.h"

namespace tessel::brisance {

const WBModelClass& WBDebugConfiguration::modelClass() {
    // The names are the same strings the header's accessors pass, so a change to one has to be
    // made in both places.
    static const WBModelClass cls = WBMakeModelClass<WBDebugConfiguration>("WBDebugConfiguration", {
        {"wifi", WBPropertyKind::Integer},
        {"eapol", WBPropertyKind::Integer},
        {"bluetooth", WBPropertyKind::Integer},
    });
    return cls;
}

prim::Ref<WBDebugConfiguration> WBDebugConfiguration::make() { return prim::Ref<WBDebugConfiguration>::adopt(new WBDebugConfiguration(modelClass())); }

} // namespace tessel::brisance
