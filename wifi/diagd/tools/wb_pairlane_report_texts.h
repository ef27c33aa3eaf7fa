// The report of the peer-to-peer link (Pairlane) for the "Pairlane Status"
// log item: the file-sharing discoverability, the link's parameters read
// one record at a time from the driver, and the link's statistics.
//
// Each formatter has two forms: one over a record's bytes as the driver
// laid them out (32-bit little-endian words; an empty span is an absent
// record) and one that reads the record from the Pairlane interface (none:
// every field reads 0). Reads stay inside the bytes given: a field past
// their end reads 0.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "wifi/diagd/engine/wb_pairlane_status.h"
#include "wifi/diagd/tools/wb_description_texts.h"

namespace brisance::status {
class WBWiFiInterface;
}

namespace tessel::brisance {

using WBPairlaneInterface = ::brisance::status::WBWiFiInterface;

// ---- One record each ---------------------------------------------------------------
std::string WBDescriptionForPairlaneSyncEnabled(WBDriverRecord record);
std::string WBDescriptionForPairlaneOpMode(WBDriverRecord record);
std::string WBDescriptionForPairlanePeerTrafficRegistration(WBDriverRecord record);
std::string WBDescriptionForPairlaneMasterChannel(WBDriverRecord record);
std::string WBDescriptionForPairlaneSecondaryMasterChannel(WBDriverRecord record);
std::string WBDescriptionForPairlaneSyncChannelSequence(WBDriverRecord record);
std::string WBDescriptionForPairlaneElectionParameters(WBDriverRecord record);
std::string WBDescriptionForPairlaneElectionMetric(WBDriverRecord record);
std::string WBDescriptionForPairlaneRSSIThresholds(WBDriverRecord record);
std::string WBDescriptionForPairlaneSocialTimeSlots(WBDriverRecord record);
std::string WBDescriptionForPairlaneEncryptionType(WBDriverRecord record);
std::string WBDescriptionForPairlaneStrategy(WBDriverRecord record);
std::string WBDescriptionForPairlanePresenceMode(WBDriverRecord record);
std::string WBDescriptionForPairlaneGuardTime(WBDriverRecord record);
std::string WBDescriptionForPairlaneAvailabilityWindowAPAlignment(WBDriverRecord record);
std::string WBDescriptionForPairlaneElectionAlgorithmEnabled(WBDriverRecord record);
std::string WBDescriptionForPairlaneSyncState(WBDriverRecord record);
std::string WBDescriptionForPairlaneAFTXMode(WBDriverRecord record);
std::string WBDescriptionForPairlaneExtensionParameters(WBDriverRecord record);
std::string WBDescriptionForPairlaneSyncParameters(WBDriverRecord record);
// The statistics part; `syncEnabled` is the sync-enabled record, which
// decides whether the figures are printed at all.
std::string WBDescriptionForPairlaneStatistics(WBDriverRecord statistics, WBDriverRecord syncEnabled);

// The same, each reading its record from `pairlane` (may be null).
std::string WBDescriptionForPairlaneSyncEnabled(WBPairlaneInterface* pairlane);
std::string WBDescriptionForPairlaneOpMode(WBPairlaneInterface* pairlane);
std::string WBDescriptionForPairlanePeerTrafficRegistration(WBPairlaneInterface* pairlane);
std::string WBDescriptionForPairlaneMasterChannel(WBPairlaneInterface* pairlane);
std::string WBDescriptionForPairlaneSecondaryMasterChannel(WBPairlaneInterface* pairlane);
std::string WBDescriptionForPairlaneSyncChannelSequence(WBPairlaneInterface* pairlane);
std::string WBDescriptionForPairlaneElectionParameters(WBPairlaneInterface* pairlane);
std::string WBDescriptionForPairlaneElectionMetric(WBPairlaneInterface* pairlane);
std::string WBDescriptionForPairlaneRSSIThresholds(WBPairlaneInterface* pairlane);
std::string WBDescriptionForPairlaneSocialTimeSlots(WBPairlaneInterface* pairlane);
std::string WBDescriptionForPairlaneEncryptionType(WBPairlaneInterface* pairlane);
std::string WBDescriptionForPairlaneStrategy(WBPairlaneInterface* pairlane);
std::string WBDescriptionForPairlanePresenceMode(WBPairlaneInterface* pairlane);
std::string WBDescriptionForPairlaneGuardTime(WBPairlaneInterface* pairlane);
std::string WBDescriptionForPairlaneAvailabilityWindowAPAlignment(WBPairlaneInterface* pairlane);
std::string WBDescriptionForPairlaneElectionAlgorithmEnabled(WBPairlaneInterface* pairlane);
std::string WBDescriptionForPairlaneSyncState(WBPairlaneInterface* pairlane);
std::string WBDescriptionForPairlaneAFTXMode(WBPairlaneInterface* pairlane);
std::string WBDescriptionForPairlaneExtensionParameters(WBPairlaneInterface* pairlane);
std::string WBDescriptionForPairlaneSyncParameters(WBPairlaneInterface* pairlane);
std::string WBDescriptionForPairlaneStatistics(WBPairlaneInterface* pairlane);

// A service key: at most `length` bytes up to the first zero byte,
// printable ASCII as itself and any other byte as ".", padded with spaces
// to `width` characters.
std::string WBDescriptionForPairlaneServiceKey(const uint8_t* bytes, size_t length, size_t width);

// Every record the report prints, as bytes; an empty one reads as zeros.
struct WBPairlaneReportRecords {
    std::string syncEnabled, opMode, peerTrafficRegistration, masterChannel, secondaryMasterChannel,
        syncChannelSequence, electionParameters, electionMetric, rssiThresholds, socialTimeSlots,
        encryptionType, strategy, presenceMode, guardTime, availabilityWindowAPAlignment,
        electionAlgorithmEnabled, syncState, aftxMode, extensionParameters, syncParameters, statistics;
};
// The records read from `pairlane`, in the report's order; all empty
// without an interface.
WBPairlaneReportRecords WBPairlaneReportRecordsFromInterface(WBPairlaneInterface* pairlane);

// The whole report from its records and the Fling discoverable mode.
std::string WBPairlaneReport(const WBPairlaneReportRecords& records, int64_t flingDiscoverableMode);

// The log manager's report of item 46: the interface's records (none: all
// zero) and the status's Fling discoverable mode (no status: mode 0).
std::string WBLogPairlaneInfo(WBPairlaneInterface* pairlane, const WBPairlaneStatus* status);

} // namespace tessel::brisance
