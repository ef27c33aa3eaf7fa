#include "platform/cartolink/cartolink.h"

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <fstream>

#include "platform/base/paths.h"
#include "platform/foundation/gnd_json_serialization.h"

namespace tessel::cartolink {

namespace {

std::atomic<bool> gAvailable{true};
std::atomic<bool> gTakesQuality{true};

prim::Ref<prim::Dictionary> apDictionary(const CTKWiFiAP& ap) {
    return prim::dict({{"rssi", ap.rssi}, {"uniqueID", ap.uniqueID}, {"channel", ap.channel}});
}

prim::Ref<prim::Array> apArray(const std::vector<CTKWiFiAP>& aps) {
    auto a = prim::Array::make();
    for (const auto& ap : aps) a->append(apDictionary(ap));
    return a;
}

prim::Ref<prim::Array> intArray(const std::vector<int32_t>& values) {
    auto a = prim::Array::make();
    for (int32_t v : values) a->append(v);
    return a;
}

} // namespace

prim::Ref<prim::Dictionary> CTKWiFiConnectionQuality::dictionaryRepresentation() const {
    auto d = prim::dict({
        {"overAllStay", overAllStay}, {"lowLQMStay", lowLQMStay}, {"lowqStay", lowqStay},
        {"faultyStay", faultyStay}, {"lqmTranCount", lqmTranCount}, {"packetsIn", packetsIn},
        {"packetsOut", packetsOut}, {"bytesInTotal", bytesInTotal}, {"bytesOutTotal", bytesOutTotal},
        {"reTxBytes", reTxBytes}, {"dataStalls", dataStalls}, {"receivedDupes", receivedDupes},
        {"rxOutOfOrderBytes", rxOutOfOrderBytes}, {"roundTripTimeMin", roundTripTimeMin},
        {"roundTripTimeAvg", roundTripTimeAvg}, {"roundTripTimeVar", roundTripTimeVar},
        {"bytesInActive", bytesInActive}, {"bytesOutActive", bytesOutActive},
        {"roundTripTimeAvgActive", roundTripTimeAvgActive}, {"roundTripTimeMinActive", roundTripTimeMinActive},
        {"roundTripTimeVarActive", roundTripTimeVarActive}, {"cca", cca}, {"rssi", rssi}, {"snr", snr},
        {"essMembers", apArray(essMembers)}, {"nearbyBSSs", apArray(nearbyBSSs)},
        {"associationReason", associationReason}, {"disassociationReason", disassociationReason},
        {"captiveDetermination", captiveDetermination}, {"hotspot20", hotspot20}, {"band", band},
        {"channel", channel}, {"channelWidth", channelWidth}, {"phyMode", phyMode}, {"timeOfDay", timeOfDay},
        {"associationLength", associationLength}, {"networkType", networkType},
        {"wasCaptiveFlag", wasCaptiveFlag}, {"authTraits", intArray(authTraits)},
        {"networkOrigin", networkOrigin}, {"topDLRate", topDLRate}, {"isKnownGood", isKnownGood},
        {"lowInternetDL", lowInternetDL}, {"lowInternetUL", lowInternetUL}, {"isEdgeBSS", isEdgeBSS},
        {"traits", intArray(traits)},
    });
    if (uniqueID) d->set("uniqueID", *uniqueID);
    if (location) d->set("location", prim::dict({{"lat", location->latLng.lat}, {"lng", location->latLng.lng}}));
    return d;
}

CTKUsageManager* CTKUsageManager::sharedManager() {
    static CTKUsageManager* shared = new CTKUsageManager; // lives as long as the process
    return gAvailable.load() ? shared : nullptr;
}

bool CTKUsageManager::respondsToCaptureWiFiConnectionQualityEvent() const { return gTakesQuality.load(); }

bool CTKUsageManager::captureWiFiConnectionQualityEvent(const CTKWiFiConnectionQuality& event) {
    auto text = gnd::GndJSONSerialization::dataWithJSONObject(
        *prim::dict({{"type", "WiFiConnectionQuality"}, {"event", event.dictionaryRepresentation()}}),
        gnd::kGndJSONWritingSortedKeys);
    if (!text.ok()) return false;
    const auto path = usageEventsPath();
    if (!paths::ensureDirectory(path.parent_path())) return false;
    // One write of a whole line with O_APPEND, so records of several
    // processes never interleave.
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
    if (fd < 0) return false;
    const std::string line = *text + "\n";
    const bool ok = ::write(fd, line.data(), line.size()) == static_cast<ssize_t>(line.size());
    ::close(fd);
    return ok;
}

std::filesystem::path usageEventsPath() { return paths::resolve("var/cartolink/usage-events.jsonl"); }

std::vector<prim::Ref<prim::Dictionary>> copyCapturedEvents() {
    std::vector<prim::Ref<prim::Dictionary>> out;
    std::ifstream in(usageEventsPath());
    std::string line;
    while (std::getline(in, line))
        if (auto d = prim::cast<prim::Dictionary>(gnd::GndJSONSerialization::JSONObjectWithData(line)))
            out.push_back(std::move(d));
    return out;
}

void clearCapturedEvents() {
    std::error_code ec;
    std::filesystem::remove(usageEventsPath(), ec);
}

void setAvailableForTesting(bool available) { gAvailable.store(available); }
void setTakesConnectionQualityEventsForTesting(bool takes) { gTakesQuality.store(takes); }

} // namespace tessel::cartolink
