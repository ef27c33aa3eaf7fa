// CartoLink stand-in: the usage-event collector of the maps service and the
// event records the Wi-Fi daemon hands it. A captured record is appended,
// as one line of JSON (its dictionary representation), to
// <TESSEL_ROOT>/var/cartolink/usage-events.jsonl, which tests and tools read.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "platform/primlib/values.h"

namespace tessel::cartolink {

struct CTKLatLng {
    double lat = 0;
    double lng = 0;
};
struct CTKLocation {
    CTKLatLng latLng;
};
// One access point seen near the association.
struct CTKWiFiAP {
    int32_t rssi = 0;
    std::string uniqueID;
    uint32_t channel = 0;
};

// The quality of one Wi-Fi association.
class CTKWiFiConnectionQuality {
public:
    void setOverAllStay(uint64_t v) { overAllStay = v; }
    void setLowLQMStay(uint64_t v) { lowLQMStay = v; }
    void setLowqStay(uint64_t v) { lowqStay = v; }
    void setFaultyStay(uint64_t v) { faultyStay = v; }
    void setLqmTranCount(uint64_t v) { lqmTranCount = v; }
    void setPacketsIn(uint64_t v) { packetsIn = v; }
    void setPacketsOut(uint64_t v) { packetsOut = v; }
    void setBytesInTotal(uint64_t v) { bytesInTotal = v; }
    void setBytesOutTotal(uint64_t v) { bytesOutTotal = v; }
    void setReTxBytes(uint64_t v) { reTxBytes = v; }
    void setDataStalls(uint64_t v) { dataStalls = v; }
    void setReceivedDupes(uint64_t v) { receivedDupes = v; }
    void setRxOutOfOrderBytes(uint64_t v) { rxOutOfOrderBytes = v; }
    void setRoundTripTimeMin(float v) { roundTripTimeMin = v; }
    void setRoundTripTimeAvg(float v) { roundTripTimeAvg = v; }
    void setRoundTripTimeVar(float v) { roundTripTimeVar = v; }
    void setBytesInActive(uint64_t v) { bytesInActive = v; }
    void setBytesOutActive(uint64_t v) { bytesOutActive = v; }
    void setRoundTripTimeAvgActive(float v) { roundTripTimeAvgActive = v; }
    void setRoundTripTimeMinActive(float v) { roundTripTimeMinActive = v; }
    void setRoundTripTimeVarActive(float v) { roundTripTimeVarActive = v; }
    void setCca(int64_t v) { cca = v; }
    void setRssi(int64_t v) { rssi = v; }
    void setSnr(int64_t v) { snr = v; }
    void setUniqueID(std::optional<std::string> v) { uniqueID = std::move(v); }
    void setEssMembers(std::vector<CTKWiFiAP> v) { essMembers = std::move(v); }
    void setNearbyBSSs(std::vector<CTKWiFiAP> v) { nearbyBSSs = std::move(v); }
    void setAssociationReason(int32_t v) { associationReason = v; }
    void setDisassociationReason(uint32_t v) { disassociationReason = v; }
    void setCaptiveDetermination(uint32_t v) { captiveDetermination = v; }
    void setHotspot20(bool v) { hotspot20 = v; }
    void setBand(uint32_t v) { band = v; }
    void setChannel(uint32_t v) { channel = v; }
    void setChannelWidth(uint32_t v) { channelWidth = v; }
    void setPhyMode(uint32_t v) { phyMode = v; }
    void setTimeOfDay(uint64_t v) { timeOfDay = v; }
    void setAssociationLength(uint32_t v) { associationLength = v; }
    void setNetworkType(uint32_t v) { networkType = v; }
    void setWasCaptiveFlag(bool v) { wasCaptiveFlag = v; }
    void setLocation(std::optional<CTKLocation> v) { location = v; }
    void addAuthTraits(int32_t trait) { authTraits.push_back(trait); }
    void setNetworkOrigin(int32_t v) { networkOrigin = v; }
    void setTopDLRate(float v) { topDLRate = v; }
    void setIsKnownGood(bool v) { isKnownGood = v; }
    void setLowInternetDL(bool v) { lowInternetDL = v; }
    void setLowInternetUL(bool v) { lowInternetUL = v; }
    void setIsEdgeBSS(bool v) { isEdgeBSS = v; }
    void addTraits(int32_t trait) { traits.push_back(trait); }

    // Every field under its name (the setter's without "set"/"add", first
    // letter lower case); the location as {"lat", "lng"}, access points as
    // {"rssi", "uniqueID", "channel"}. Fields never set are absent only for
    // the optional ones (unique ID, location).
    prim::Ref<prim::Dictionary> dictionaryRepresentation() const;

    uint64_t overAllStay = 0, lowLQMStay = 0, lowqStay = 0, faultyStay = 0, lqmTranCount = 0;
    uint64_t packetsIn = 0, packetsOut = 0, bytesInTotal = 0, bytesOutTotal = 0, reTxBytes = 0, dataStalls = 0;
    uint64_t receivedDupes = 0, rxOutOfOrderBytes = 0;
    float roundTripTimeMin = 0, roundTripTimeAvg = 0, roundTripTimeVar = 0;
    uint64_t bytesInActive = 0, bytesOutActive = 0;
    float roundTripTimeAvgActive = 0, roundTripTimeMinActive = 0, roundTripTimeVarActive = 0;
    int64_t cca = 0, rssi = 0, snr = 0;
    std::optional<std::string> uniqueID;
    std::vector<CTKWiFiAP> essMembers, nearbyBSSs;
    int32_t associationReason = 0;
    uint32_t disassociationReason = 0, captiveDetermination = 0;
    bool hotspot20 = false;
    uint32_t band = 0, channel = 0, channelWidth = 0, phyMode = 0;
    uint64_t timeOfDay = 0;
    uint32_t associationLength = 0, networkType = 0;
    bool wasCaptiveFlag = false;
    std::optional<CTKLocation> location;
    std::vector<int32_t> authTraits;
    int32_t networkOrigin = 0;
    float topDLRate = 0;
    bool isKnownGood = false, lowInternetDL = false, lowInternetUL = false, isEdgeBSS = false;
    std::vector<int32_t> traits;
};

class CTKUsageManager {
public:
    // Null while the collector is missing.
    static CTKUsageManager* sharedManager();
    // Whether this collector takes Wi-Fi connection-quality events (an
    // older one does not).
    bool respondsToCaptureWiFiConnectionQualityEvent() const;
    // Appends the record; false when the file cannot be written.
    bool captureWiFiConnectionQualityEvent(const CTKWiFiConnectionQuality& event);
};

// ---- For tests and tools -------------------------------------------------------------------
std::filesystem::path usageEventsPath();
// The records captured so far (any process), oldest first; lines that are
// not a JSON object are skipped.
std::vector<prim::Ref<prim::Dictionary>> copyCapturedEvents();
void clearCapturedEvents();
// In-process switches: no collector, or one that does not take the event.
void setAvailableForTesting(bool available);
void setTakesConnectionQualityEventsForTesting(bool takes);

} // namespace tessel::cartolink
