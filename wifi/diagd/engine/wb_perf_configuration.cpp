/*
 * Builds the property table behind the throughput-test settings and defines the accessors for the
 * nested server object. The names in the table are the keys the typed getters and setters pass to
 * the base class, so renaming a property means changing both places.
 */
#include "wifi/diagd/engine/wb_perf_configuration.h"

#include "wifi/diagd/engine/wb_peer.h"

namespace tessel::brisance {

const WBModelClass& WBPerfConfiguration::modelClass() {
    // Built on the first call and then shared, so each object made by make() refers to the same
    // table.
    static const WBModelClass cls = WBMakeModelClass<WBPerfConfiguration>("WBPerfConfiguration", {
        {"server", WBPropertyKind::Object, [] { return &WBPeer::modelClass(); }},
        {"upload", WBPropertyKind::Boolean},
        {"usingUDP", WBPropertyKind::Boolean},
        {"overPairlane", WBPropertyKind::Boolean},
        {"bandwidth", WBPropertyKind::Integer},
        {"numberOfClientStreams", WBPropertyKind::Integer},
        {"duration", WBPropertyKind::Integer},
        {"additionalClientParameters", WBPropertyKind::Text},
        {"additionalServerParameters", WBPropertyKind::Text},
    });
    return cls;
}

prim::Ref<WBPerfConfiguration> WBPerfConfiguration::make() { return prim::Ref<WBPerfConfiguration>::adopt(new WBPerfConfiguration(modelClass())); }

prim::Ref<WBPeer> WBPerfConfiguration::server() const { return object<WBPeer>("server"); }
void WBPerfConfiguration::setServer(prim::Ref<WBPeer> v) { setValue("server", std::move(v)); }

} // namespace tessel::brisance
