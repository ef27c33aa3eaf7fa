// The peer-link report's record formatters against arbitrary bytes. The
// first byte picks the formatter (0 to 19 the parameter records in the
// report's order, 20 the statistics of an enabled link, 21 a service key
// with the next two bytes as length and width, 22 and up the whole report
// with every record the same bytes); the rest is the record as the driver
// would hand it over, of any length.
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

#include "wifi/diagd/tools/wb_pairlane_report_texts.h"

using namespace tessel::brisance;

namespace {

using Formatter = std::string (*)(WBDriverRecord);
constexpr Formatter kFormatters[] = {
    WBDescriptionForPairlaneSyncEnabled,
    WBDescriptionForPairlaneOpMode,
    WBDescriptionForPairlanePeerTrafficRegistration,
    WBDescriptionForPairlaneMasterChannel,
    WBDescriptionForPairlaneSecondaryMasterChannel,
    WBDescriptionForPairlaneSyncChannelSequence,
    WBDescriptionForPairlaneElectionParameters,
    WBDescriptionForPairlaneElectionMetric,
    WBDescriptionForPairlaneRSSIThresholds,
    WBDescriptionForPairlaneSocialTimeSlots,
    WBDescriptionForPairlaneEncryptionType,
    WBDescriptionForPairlaneStrategy,
    WBDescriptionForPairlanePresenceMode,
    WBDescriptionForPairlaneGuardTime,
    WBDescriptionForPairlaneAvailabilityWindowAPAlignment,
    WBDescriptionForPairlaneElectionAlgorithmEnabled,
    WBDescriptionForPairlaneSyncState,
    WBDescriptionForPairlaneAFTXMode,
    WBDescriptionForPairlaneExtensionParameters,
    WBDescriptionForPairlaneSyncParameters,
};
constexpr size_t kFormatterCount = sizeof kFormatters / sizeof kFormatters[0];
constexpr uint8_t kSyncEnabled[12] = {1, 0, 0, 0, 0, 0, 0, 0, 1, 0, 0, 0};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    const uint8_t pick = data[0];
    const WBDriverRecord record(data + 1, size - 1);
    std::string text;
    if (pick < kFormatterCount) {
        text = kFormatters[pick](record);
    } else if (pick == kFormatterCount) {
        text = WBDescriptionForPairlaneStatistics(record, kSyncEnabled);
    } else if (pick == kFormatterCount + 1) {
        if (record.size() < 2) return 0;
        text = WBDescriptionForPairlaneServiceKey(record.data() + 2, std::min<size_t>(record[0], record.size() - 2),
                                                  record[1]);
    } else {
        const std::string bytes(record.begin(), record.end());
        WBPairlaneReportRecords all;
        for (std::string* r : {&all.syncEnabled, &all.opMode, &all.peerTrafficRegistration, &all.masterChannel,
                               &all.secondaryMasterChannel, &all.syncChannelSequence, &all.electionParameters,
                               &all.electionMetric, &all.rssiThresholds, &all.socialTimeSlots, &all.encryptionType,
                               &all.strategy, &all.presenceMode, &all.guardTime, &all.availabilityWindowAPAlignment,
                               &all.electionAlgorithmEnabled, &all.syncState, &all.aftxMode, &all.extensionParameters,
                               &all.syncParameters, &all.statistics})
            *r = bytes;
        text = WBPairlaneReport(all, static_cast<int64_t>(pick) - 23);
    }
    volatile size_t sink = text.size();
    (void)sink;
    return 0;
}
