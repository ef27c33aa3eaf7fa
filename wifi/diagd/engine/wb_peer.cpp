/*
 * Declares the two text properties of the peer model, which its accessors look up by name, and
 * creates instances.
 */
#include "wifi/diagd/engine/wb_peer.h"

namespace tessel::brisance {

const WBModelClass& WBPeer::modelClass() {
    static const WBModelClass cls = WBMakeModelClass<WBPeer>("WBPeer", {
        {"peerID", WBPropertyKind::Text},
        {"name", WBPropertyKind::Text},
    });
    return cls;
}

prim::Ref<WBPeer> WBPeer::make() { return prim::Ref<WBPeer>::adopt(new WBPeer(modelClass())); }

} // namespace tessel::brisance
