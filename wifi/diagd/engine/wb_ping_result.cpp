/*
 * Describes the properties of a ping record once, in a table that every record from make() shares.
 * The header's accessors look their values up by the names listed here.
 */
#include "wifi/diagd/engine/wb_ping_result.h"

namespace tessel::brisance {

const WBModelClass& WBPingResult::modelClass() {
    // The kind of an entry has to agree with its accessor: "timeout" is Double and goes through
    // real(), "count" is Integer and goes through integer(). Changing one side alone still
    // compiles.
    static const WBModelClass cls = WBMakeModelClass<WBPingResult>("WBPingResult", {
        {"address", WBPropertyKind::Text},
        {"interfaceName", WBPropertyKind::Text},
        {"count", WBPropertyKind::Integer},
        {"timeout", WBPropertyKind::Double},
        {"wait", WBPropertyKind::Double},
        {"interval", WBPropertyKind::Double},
        {"trafficClass", WBPropertyKind::Integer},
        {"dataLength", WBPropertyKind::Integer},
        {"startedAt", WBPropertyKind::Double},
        {"endedAt", WBPropertyKind::Double},
        {"command", WBPropertyKind::Text},
        {"output", WBPropertyKind::Text},
        {"packetLoss", WBPropertyKind::Double},
        {"min", WBPropertyKind::Double},
        {"avg", WBPropertyKind::Double},
        {"max", WBPropertyKind::Double},
        {"stddev", WBPropertyKind::Double},
        {"info", WBPropertyKind::Dictionary},
    });
    return cls;
}

prim::Ref<WBPingResult> WBPingResult::make() { return prim::Ref<WBPingResult>::adopt(new WBPingResult(modelClass())); }

} // namespace tessel::brisance
