#include "wifi/diagd/engine/wb_ping_result.h"

namespace tessel::brisance {

const WBModelClass& WBPingResult::modelClass() {
    static const WBModelClass cls = WBMakeModelClass<WBPingResult>("WBPingResult", {
        {"address", WBPropertyKind::Text},
        {"packetsSent", WBPropertyKind::Integer},
        {"packetsReceived", WBPropertyKind::Integer},
        {"minRoundTrip", WBPropertyKind::Double},
        {"avgRoundTrip", WBPropertyKind::Double},
        {"maxRoundTrip", WBPropertyKind::Double},
        {"info", WBPropertyKind::Dictionary},
    });
    return cls;
}

prim::Ref<WBPingResult> WBPingResult::make() { return prim::Ref<WBPingResult>::adopt(new WBPingResult(modelClass())); }

} // namespace tessel::brisance
