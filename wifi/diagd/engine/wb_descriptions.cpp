/*
 * Turns the daemon's numeric codes into text for people to read. The name functions share one
 * pattern: a fixed table indexed by the code, a range check before the access, and a fallback text
 * that keeps the unknown number visible. The reachability function differs, since it tests bits
 * and prints a line for each flag in its table. The functions keep no changing state, so they can
 * be called in any order.
 */
#include "wifi/diagd/engine/wb_descriptions.h"

#include <array>
#include <utility>

namespace tessel::brisance {

std::string WBDescriptionForRequestType(int64_t type) {
    // The position in the table is the code, so 2 gives "Collect Logs". Inserting a name in the
    // middle would relabel the codes after it.
    static constexpr std::array<const char*, 5> kNames = {"None", "Run Diagnostics", "Collect Logs", "Run Perf",
                                                          "Run WiFi Sniffer"};
    // The check for negative values has to come before the cast, because -1 as a size_t becomes a
    // huge index. With the check, -1 gives "? (-1)" and 5 gives "? (5)".
    if (type >= 0 && type < static_cast<int64_t>(kNames.size())) return kNames[static_cast<size_t>(type)];
    return "? (" + std::to_string(type) + ")";
}

std::string WBDescriptionForLogItemID(int64_t itemID) {
    // The array size is written out and must equal the number of names. A larger size would
    // compile and leave null pointers at the end, which pass the range check but cannot be turned
    // into a std::string. Order matters as well: 20 is "DriverTrace (24h)" and 64, the last, is
    // "END Wi-Fi Default Route".
    static constexpr std::array<const char*, 65> kNames = {
        "None",
        "[spindump]",
        "[ping]",
        "[netstat]",
        "[arp]",
        "System Profiler",
        "[ndp]",
        "[ifconfig]",
        "[ipconfig]",
        "[traceroute]",
        "[ioreg]",
        "[kextstat]",
        "[strataup]",
        "Hosts",
        "[fullsweep]",
        "[pmset]",
        "Dynamic Store",
        "[top]",
        "[swvers]",
        "DriverTrace",
        "DriverTrace (24h)",
        "DriverTrace (Dump)",
        "DriverTrace (Pre)",
        "DriverTrace (Post)",
        "TCP Dump (Pre)",
        "TCP Dump (Post)",
        "Diagnostics",
        "NetStateStore",
        "Wi-Fi Scan Results",
        "Beamcast Logs",
        "Bluetooth Logs",
        "System Log",
        "System Log (24h)",
        "EAPOL Logs",
        "IPConfig Logs",
        "Crash/Spin (24h)",
        "Sharing Logs",
        "Wi-Fi Logs",
        "Wi-Fi Logs (24h)",
        "Wi-Fi Logs (Dump)",
        "Wi-Fi Preferences",
        "Nearwave Logs",
        "Ping (using ChatBasics)",
        "Ping (using UrlLoader)",
        "Network Status",
        "Wi-Fi Status",
        "Pairlane Status",
        "Bluetooth Status",
        "Leaky AP Stats",
        "Hailnet Records",
        "Event History",
        "Per-SSID Diagnostics History",
        "Additional Log",
        "Multiple",
        "For WiFi Diagnostics App",
        "For WiFi Diagnostics Extension",
        "For fullsweep",
        // The Wi-Fi command-line test tool, /usr/local/bin/wifitesttool.
        "[wifitesttool]",
        "[security]",
        // The feedback application's preset.
        "For Feedback",
        "For Tap-to-Bugdesk",
        "WiFiStats (Pre)",
        "WiFiStats (Post)",
        "BEGIN Wi-Fi Default Route",
        "END Wi-Fi Default Route",
    };
    // The limit follows the array size, so 64 still has a name while 65 comes out as "<65>".
    if (itemID >= 0 && itemID < static_cast<int64_t>(kNames.size())) return kNames[static_cast<size_t>(itemID)];
    return "<" + std::to_string(itemID) + ">";
}

// Test numbers are separate from log item numbers, even where the names look alike: 2 is "Ping LAN
// (ChatBasics)" here but "[ping]" among the log items. Passing one kind of number to the other
// function gives a believable but wrong name.
std::string WBDescriptionForDiagnosticsTestID(int64_t testID) {
    // The short names of the test catalogue, as the report texts show them.
    static constexpr std::array<const char*, 59> kNames = {
        "None",
        "Ping LAN",
        "Ping LAN (ChatBasics)",
        "Ping LAN (UrlLoader)",
        "Ping WAN",
        "Ping WAN (ChatBasics)",
        "Ping WAN (UrlLoader)",
        "Resolve DNS",
        "Double NAT",
        "Reach Corvex",
        "Retrieve Corvex",
        "Retrieve Corvex Over WiFi",
        "IPv4 Assigned",
        "IPv6 Assigned",
        "Custom IPv4",
        "Custom IPv6",
        "Custom DNS",
        "Custom Web Proxy",
        "High BT Paired Count",
        "High BT Connected Count",
        "BT Coex Active",
        "Pairlane Enabled",
        "Pairlane Real Time Mode",
        "Congested Wi-Fi Channel CCA",
        "Congested Wi-Fi Channel",
        "Congested Wi-Fi 2.4GHz Band",
        "Congested Wi-Fi 5GHz Band",
        "HT40 2.4GHz Networks",
        "Conflicting Wi-Fi CC",
        "Conflicting Wi-Fi Security",
        "Hidden Wi-Fi Scan Results",
        "No Scan Results",
        "Poor Wi-Fi Signal",
        "Quayside Base Station",
        "Long Beacon Interval",
        "Long DTIM Interval",
        "Conflicting PHY Mode 11ac",
        "Conflicting PHY Mode 11n",
        "No Wi-Fi Security (Open)",
        "Legacy Wi-Fi Security (WEP)",
        "Legacy Wi-Fi Security (WPA)",
        "Legacy Wi-Fi Rates (802.11b)",
        "Ambiguous Network Name",
        "Hidden Network",
        "Tessel Personal Hotspot",
        "Passpoint",
        "Captive Portal",
        "Large PNL",
        "PNL Contains Hidden",
        "Speedtest Download",
        "Speedtest Upload",
        "Leaky AP",
        "Wi-Fi Link",
        "Concurrent",
        "Curl Corvex",
        "BEGIN Wi-Fi Default Route",
        "END Wi-Fi Default Route",
        "Primary IPv4 is Wi-Fi",
        "Primary IPv6 is Wi-Fi",
    };
    // Valid indexes run from 0 to 58, so 49 gives "Speedtest Download" and 59 falls through to
    // "<59>".
    if (testID >= 0 && testID < static_cast<int64_t>(kNames.size())) return kNames[static_cast<size_t>(testID)];
    return "<" + std::to_string(testID) + ">";
}

std::string WBDescriptionForReachabilityFlags(uint32_t flags, const std::string& indent) {
    // Each entry pairs a single-bit mask with its label, and the order here is the order of the
    // output lines. The masks jump from 0x20 to 0x10000, so they cannot be worked out from the
    // position.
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
        // Flags that are not set are printed too, so the text has the same lines for any input.
        // For example, 0x20002 gives "Yes" for Reachable and IsDirect and "No" for the other
        // seven. Bits without a table entry are ignored.
        out += indent + kFlags[i].second + ": " + ((flags & kFlags[i].first) ? "Yes" : "No");
        // The line end goes between entries, so the caller decides what follows the last one.
        if (i + 1 < kFlags.size()) out += "\n";
    }
    return out;
}

std::string WBDescriptionForTrafficClass(int64_t trafficClass) {
    static constexpr std::array<const char*, 10> kNames = {"BE", "BK_SYS", "BK", "RD", "AV",
                                                           "RV", "OAM",    "VI", "VO", "CTL"};
    // Classes are numbered in steps of 100, so 700 becomes index 7, "VI". The remainder test keeps
    // 150 from being rounded down to "BK_SYS", and 1000 fails the limit because index 10 is past
    // the end. The sign test is needed because -100 also has a remainder of 0.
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
    // 1 is upload and 2 is download, the reverse of the order in which the speed tests appear
    // among the diagnostics tests. The literal 2 must stay in step with the table.
    if (direction >= 0 && direction <= 2) return kNames[static_cast<size_t>(direction)];
    return "??? (" + std::to_string(direction) + ")";
}

} // namespace tessel::brisance
