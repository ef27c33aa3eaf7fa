/*
 * Builds the property table for a throughput test's outcome and defines the accessors for the
 * configuration stored with it. The remaining accessors sit in the header and reach their values
 * by the names listed here, so the names and kinds have to match on both sides.
 */
#include "wifi/diagd/engine/wb_perf_result.h"

#include "wifi/diagd/engine/wb_perf_configuration.h"

namespace tessel::brisance {

const WBModelClass& WBPerfResult::modelClass() {
    // Byte, datagram and retransmit counts are integers, while times, rates and percentages are
    // doubles. The duration is a double here although the configuration's property of the same
    // name is an integer.
    static const WBModelClass cls = WBMakeModelClass<WBPerfResult>("WBPerfResult", {
        {"configuration", WBPropertyKind::Object, [] { return &WBPerfConfiguration::modelClass(); }},
        {"start", WBPropertyKind::Double},
        {"end", WBPropertyKind::Double},
        {"standardOut", WBPropertyKind::Data},
        {"standardErr", WBPropertyKind::Data},
        {"duration", WBPropertyKind::Double},
        {"sentBytes", WBPropertyKind::Integer},
        {"sentBitrate", WBPropertyKind::Double},
        {"receivedBytes", WBPropertyKind::Integer},
        {"receivedBitrate", WBPropertyKind::Double},
        {"bitrate", WBPropertyKind::Double},
        {"retransmits", WBPropertyKind::Integer},
        {"jitter", WBPropertyKind::Double},
        {"lostDatagrams", WBPropertyKind::Integer},
        {"totalDatagrams", WBPropertyKind::Integer},
        {"lossPercent", WBPropertyKind::Double},
    });
    return cls;
}

prim::Ref<WBPerfResult> WBPerfResult::make() { return prim::Ref<WBPerfResult>::adopt(new WBPerfResult(modelClass())); }

// Defined here because the header only forward-declares the configuration type.
prim::Ref<WBPerfConfiguration> WBPerfResult::configuration() const { return object<WBPerfConfiguration>("configuration"); }
void WBPerfResult::setConfiguration(prim::Ref<WBPerfConfiguration> v) { setValue("configuration", std::move(v)); }

} // namespace tessel::brisance
