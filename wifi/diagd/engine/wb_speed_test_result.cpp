/*
 * Sets up the one property table that all speed test records share, and the factory that creates
 * records on it.
 */
#include "wifi/diagd/engine/wb_speed_test_result.h"

namespace tessel::brisance {

const WBModelClass& WBSpeedTestResult::modelClass() {
    // "error" has a kind of its own: the accessors store the error wrapped in a value object,
    // while the dictionaries and numbers go in directly.
    static const WBModelClass cls = WBMakeModelClass<WBSpeedTestResult>("WBSpeedTestResult", {
        {"direction", WBPropertyKind::Integer},
        {"size", WBPropertyKind::Integer},
        {"bytes", WBPropertyKind::Integer},
        {"duration", WBPropertyKind::Double},
        {"throughput", WBPropertyKind::Double},
        {"speed", WBPropertyKind::Double},
        {"location", WBPropertyKind::Dictionary},
        {"error", WBPropertyKind::Error},
        {"info", WBPropertyKind::Dictionary},
    });
    return cls;
}

prim::Ref<WBSpeedTestResult> WBSpeedTestResult::make() { return prim::Ref<WBSpeedTestResult>::adopt(new WBSpeedTestResult(modelClass())); }

} // namespace tessel::brisance
