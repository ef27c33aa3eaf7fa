#include "wifi/diagd/engine/wb_descriptions.h"

#include <array>
#include <utility>

namespace tessel::brisance {

std::string WBDescriptionForRequestType(int64_t type) {
    static constexpr std::array<const char*, 5> kNames = {"None", "Run Diagnostics", "Collect Logs", "Run Perf",
                                                          "Run WiFi Sniffer"};
    if (type >= 0 && type < static_cast<int64_t>(kNames.size())) return kNames[static_cast<size_t>(type)];
    return "? (" + std::to_string(type) + ")";
}

std::string WBDescriptionForLogItemID(int64_t itemID) {
    // The collectors of log items, and their names, come with the log
    // manager's items; until then every identifier shows as its number.
    return "<" + std::to_string(itemID) + ">";
}

std::string WBDescriptionForReachabilityFlags(uint32_t flags, const std::string& indent) {
    static const std::array<std::pair<uint32_t, const char*>, 9> kFlags = {{
        {0x1, "TransientConnection"},
        {0x2, "Reachable"},
        {0x4, "ConnectionRequired"},
        {0x8, "ConnectionOnTraffic"},
        {0x10, "InterventionRequired"},
        {0x20, "ConnectionOnDemand"},
        {0x10000, "IsLocalAddress"},
        {0x20000, "IsDirect"},
        {0x40000, "IsWWAN"},
    }};
    std::string out;
    for (size_t i = 0; i < kFlags.size(); ++i) {
        out += indent + kFlags[i].second + ": " + ((flags & kFlags[i].first) ? "Yes" : "No");
        if (i + 1 < kFlags.size()) out += "\n";
    }
    return out;
}

std::string WBDescriptionForTrafficClass(int64_t trafficClass) {
    static constexpr std::array<const char*, 10> kNames = {"BE", "BK_SYS", "BK", "RD", "AV",
                                                           "RV", "OAM",    "VI", "VO", "CTL"};
    if (trafficClass >= 0 && trafficClass % 100 == 0 && trafficClass / 100 < static_cast<int64_t>(kNames.size())) {
        return kNames[static_cast<size_t>(trafficClass / 100)];
    }
    return "<" + std::to_string(trafficClass) + ">";
}

std::string WBDescriptionForSpeedTestSize(int64_t size) {
    static constexpr std::array<const char*, 6> kNames = {"1MB", "2MB", "4MB", "8MB", "12MB", "16MB"};
    if (size >= 1 && size <= 6) return kNames[static_cast<size_t>(size - 1)];
    return "??? (" + std::to_string(size) + ")";
}

std::string WBDescriptionForSpeedTestDirection(int64_t direction) {
    static constexpr std::array<const char*, 3> kNames = {"None", "Upload", "Download"};
    if (direction >= 0 && direction <= 2) return kNames[static_cast<size_t>(direction)];
    return "??? (" + std::to_string(direction) + ")";
}

} // namespace tessel::brisance
