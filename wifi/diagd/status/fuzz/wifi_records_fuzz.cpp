// The decoders of driver answers against arbitrary bytes. The first byte
// picks the decoder: 0 SSID text, 1 BSSID text, 2 link-changed payload,
// 3 channel-switch payload, 4 power record, 5 PHY-mode record, 6 and up one
// of the Pairlane and statistics records; the rest is the driver's answer.
#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>
#include <tuple>
#include <utility>

#include "wifi/diagd/status/wifi_records.h"

namespace {

using namespace brisance::status;

using Records = std::tuple<PairlaneSyncEnabled, PairlaneSyncState, PairlaneSyncChannelSequence, PairlaneStrategy,
                           PairlaneElectionParameters, PairlaneSocialTimeSlots, PairlaneExtensionStateMachineParameters,
                           PairlaneElectionID, PairlaneElectionMetric, PairlanePresenceMode, PairlaneGuardTime,
                           PairlaneAvailabilityWindowAPAlignment, PairlaneRSSIThresholds, PairlaneMasterChannel,
                           PairlaneSecondaryMasterChannel, PairlaneElectionAlgorithmEnabled, PairlaneAFTXMode,
                           PairlaneOpMode, PairlanePeerTrafficRegistration, PairlaneStatistics, PairlaneEncryptionType,
                           PairlaneSyncParameters, PairlaneBTLEStateParameters, LeakyAPStats>;

// Being volatile, this forces each store to happen, so the compiler cannot drop a decoder whose
// result is otherwise unused.
volatile uint32_t g_sink;

// Works for any record type that recordFromAnswer can build and that has a version member, which
// is read so that the decoded record counts as used.
template <class R>
void readRecord(std::span<const uint8_t> answer) {
    R r = recordFromAnswer<R>(0, answer);
    g_sink = r.version;
}

// Turns a run-time index into a type: the fold compares the index with each tuple position in turn
// and decodes only at the match. An index past the end would match nothing and decode nothing.
template <size_t... I>
void readRecordAt(size_t index, std::span<const uint8_t> answer, std::index_sequence<I...>) {
    ((index == I ? readRecord<std::tuple_element_t<I, Records>>(answer) : void()), ...);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // The selector byte must exist. An input of exactly one byte goes on with an empty answer, so
    // the decoders meet that case too.
    if (size < 1) return 0;
    const unsigned pick = data[0];
    std::span<const uint8_t> rest(data + 1, size - 1);
    switch (pick) {
    case 0:
        if (auto s = ssidText(rest)) g_sink = uint32_t(s->size());
        break;
    case 1:
        // The view carries its length, so a zero byte inside the input does not end the text
        // early.
        if (auto s = bssidText(std::string_view(reinterpret_cast<const char*>(rest.data()), rest.size())))
            g_sink = uint32_t(s->size());
        break;
    case 2:
        if (auto c = decodeLinkChange(rest)) g_sink = c->reason ^ c->subreason;
        break;
    case 3:
        if (auto c = decodeChannelSwitch(rest)) g_sink = c->channel ^ c->flags;
        break;
    case 4: readRecord<PowerRecord>(rest); break;
    case 5: readRecord<PHYModeRecord>(rest); break;
    default:
        // The pick is at least 6 here, so the subtraction cannot wrap. With 24 records, 6 gives
        // index 0 (PairlaneSyncEnabled), 29 gives 23 (LeakyAPStats) and 30 starts again at 0.
        readRecordAt((pick - 6) % std::tuple_size_v<Records>, rest,
                     std::make_index_sequence<std::tuple_size_v<Records>>{});
        break;
    }
    return 0;
}
