/*
 * Builds the property table of the throughput progress record and the two accessors for its nested
 * configuration. The table is made on the first call of modelClass() and shared by every record
 * that make() creates; the names in it are the keys the typed getters and setters pass to the base
 * class.
 */
#include "wifi/diagd/engine/wb_perf_update.h"

#include "wifi/diagd/engine/wb_perf_configuration.h"

namespace tessel::brisance {

const WBModelClass& WBPerfUpdate::modelClass() {
    // A function-local static is initialised once even when several threads make the first call. A
    // renamed entry must be renamed in its getter and setter too, as the strings are matched at
    // run time, not by the compiler.
    static const WBModelClass cls = WBMakeModelClass<WBPerfUpdate>("WBPerfUpdate", {
        {"configuration", WBPropertyKind::Object, [] { return &WBPerfConfiguration::modelClass(); }},
        {"start", WBPropertyKind::Double},
        {"update", WBPropertyKind::Double},
        {"standardOut", WBPropertyKind::Data},
        {"standardErr", WBPropertyKind::Data},
        {"intervalStart", WBPropertyKind::Double},
        {"intervalEnd", WBPropertyKind::Double},
        {"bytesTransferred", WBPropertyKind::Integer},
        {"bitrate", WBPropertyKind::Double},
        {"retransmits", WBPropertyKind::Integer},
        {"congestionWindow", WBPropertyKind::Integer},
        {"jitter", WBPropertyKind::Double},
        {"lostDatagrams", WBPropertyKind::Integer},
        {"totalDatagrams", WBPropertyKind::Integer},
        {"lossPercent", WBPropertyKind::Double},
    });
    return cls;
}

prim::Ref<WBPerfUpdate> WBPerfUpdate::make() { return prim::Ref<WBPerfUpdate>::adopt(new WBPerfUpdate(modelClass())); }

// Defined here because the header only forward-declares WBPerfConfiguration, and the conversions
// to and from the stored value need the full type.
prim::Ref<WBPerfConfiguration> WBPerfUpdate::configuration() const { return object<WBPerfConfiguration>("configuration"); }
void WBPerfUpdate::setConfiguration(prim::Ref<WBPerfConfiguration> v) { setValue("configuration", std::move(v)); }

} // namespace tessel::brisance
