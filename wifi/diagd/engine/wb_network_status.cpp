/*
 * Declares the named, typed properties of the network status model and creates instances bound to
 * that declaration. The accessors in the class find their values by the same names, so the table
 * and the accessors have to change together.
 */
#include "wifi/diagd/engine/wb_network_status.h"

namespace tessel::brisance {

const WBModelClass& WBNetworkStatus::modelClass() {
    // The function-local static is built on the first call and shared by every later one.
    static const WBModelClass cls = WBMakeModelClass<WBNetworkStatus>("WBNetworkStatus", {
        {"primaryIPv4InterfaceName", WBPropertyKind::Text},
        {"primaryIPv4ServiceName", WBPropertyKind::Text},
        {"primaryIPv4ServiceID", WBPropertyKind::Text},
        {"primaryIPv6InterfaceName", WBPropertyKind::Text},
        {"primaryIPv6ServiceName", WBPropertyKind::Text},
        {"primaryIPv6ServiceID", WBPropertyKind::Text},
        {"primaryIPv4Addresses", WBPropertyKind::Array},
        {"primaryIPv6Addresses", WBPropertyKind::Array},
        {"primaryIPv4Router", WBPropertyKind::Text},
        {"primaryIPv6Router", WBPropertyKind::Text},
        {"primaryDNSAddresses", WBPropertyKind::Array},
        {"isCorvexReachable", WBPropertyKind::Integer},
    });
    return cls;
}

prim::Ref<WBNetworkStatus> WBNetworkStatus::make() { return prim::Ref<WBNetworkStatus>::adopt(new WBNetworkStatus(modelClass())); }

} // namespace tessel::brisance
