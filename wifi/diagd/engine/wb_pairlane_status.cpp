/*
 * Declares the properties of the peer-link status model and creates instances of it. The driver
 * records are declared as Data, so the model carries their bytes without describing their layout.
 */
#include "wifi/diagd/engine/wb_pairlane_status.h"

namespace tessel::brisance {

const WBModelClass& WBPairlaneStatus::modelClass() {
    static const WBModelClass cls = WBMakeModelClass<WBPairlaneStatus>("WBPairlaneStatus", {
        {"interfaceName", WBPropertyKind::Text},
        {"power", WBPropertyKind::Boolean},
        {"ipv6Addresses", WBPropertyKind::Array},
        {"pairlaneSyncEnabled", WBPropertyKind::Data},
        {"pairlaneSyncState", WBPropertyKind::Data},
        {"pairlaneSyncChannelSequence", WBPropertyKind::Data},
        {"pairlaneStrategy", WBPropertyKind::Data},
        {"pairlaneElectionParameters", WBPropertyKind::Data},
        {"pairlaneMasterChannel", WBPropertyKind::Data},
        {"pairlaneSecondaryMasterChannel", WBPropertyKind::Data},
        {"pairlaneOpMode", WBPropertyKind::Data},
        {"pairlaneSyncParameters", WBPropertyKind::Data},
        {"flingDiscoverableMode", WBPropertyKind::Integer},
        {"pairlanePeerDatabase", WBPropertyKind::Collection},
    });
    return cls;
}

// Binding the object to modelClass() ties it to the table whose names the accessors use, and the
// returned Ref takes over the new object.
prim::Ref<WBPairlaneStatus> WBPairlaneStatus::make() { return prim::Ref<WBPairlaneStatus>::adopt(new WBPairlaneStatus(modelClass())); }

} // namespace tessel::brisance
