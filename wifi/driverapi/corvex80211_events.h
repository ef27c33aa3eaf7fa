// Driver events: the event numbers, the kernel event message, and the
// decoding of a message into what the session's event callback receives.
// Monitoring itself (Corvex80211EventMonitoringInit and friends) is in
// corvex80211.h.
#pragma once

#include <cstddef>
#include <cstdint>

#include "wifi/driverapi/corvex80211.h"
#include "wifi/driverapi/corvex80211_requests.h"

// Driver event numbers (1 to 97).
enum : uint32_t {
    CORVEX80211_M_POWER_CHANGED = 1,
    CORVEX80211_M_SETSSID_RESULT = 2,
    CORVEX80211_M_BSSID_CHANGED = 3,
    CORVEX80211_M_LINK_CHANGED = 4,
    CORVEX80211_M_MODE_CHANGED = 8,
    CORVEX80211_M_ASSOC_DONE = 9,
    CORVEX80211_M_SCAN_DONE = 10,
    CORVEX80211_M_STA_ARRIVE = 12,
    CORVEX80211_M_STA_LEAVE = 13,
    CORVEX80211_M_DECRYPTION_FAILURE = 14,
    CORVEX80211_M_P2P_PEER_DETECTED = 22,
    CORVEX80211_M_P2P_LISTEN_COMPLETE = 23,
    CORVEX80211_M_P2P_SCAN_COMPLETE = 24,
    CORVEX80211_M_WIFI_DIRECT_GROUP_STARTED = 30,
    CORVEX80211_M_BGSCAN_NET_DISCOVERED = 31,
    CORVEX80211_M_ROAMED = 32,
    CORVEX80211_M_DEAUTH_RECEIVED = 34,
    CORVEX80211_M_BLACKLIST_NETWORK = 35,
    CORVEX80211_M_RESUME_SCAN = 36,
    CORVEX80211_M_BGSCAN_SUSPENDED = 37,
    CORVEX80211_M_BGSCAN_RESUMED = 38,
    CORVEX80211_M_RSSI_CHANGED = 39,
    CORVEX80211_M_PAIRLANE_LINK_EVENT = 46,
    CORVEX80211_M_PAIRLANE_PEER_PRESENCE = 47,
    CORVEX80211_M_PAIRLANE_SERVICE_EVENT = 52,
    CORVEX80211_M_DRIVER_AVAILABLE = 55,
    CORVEX80211_M_GAS_DONE = 57,
    CORVEX80211_M_HOMECHAN_QUAL_CHANGED = 60,
    CORVEX80211_M_POWER_STATS_UPDATE = 61,
    CORVEX80211_M_BGSCAN_CACHED_NETWORK_AVAILABLE = 63,
    CORVEX80211_M_PAIRLANE_STATISTICS = 65,
    CORVEX80211_M_PAIRLANE_REALTIME_MODE_START = 67,
    CORVEX80211_M_PAIRLANE_REALTIME_MODE_END = 68,
    CORVEX80211_M_DISASSOC_RECEIVED = 72,
    CORVEX80211_M_REASSOC_EVENT = 73,
    CORVEX80211_M_AUTH_EVENT = 74,
    CORVEX80211_M_PRUNE_EVENT = 75,
    CORVEX80211_M_SUPPLICANT_EVENT = 76,
    CORVEX80211_M_ASSOC_EVENT = 78,
    CORVEX80211_M_DUMP_LOGS = 79,
    CORVEX80211_M_ROAM_STATUS = 80,
    CORVEX80211_M_LEAKY_AP_STATS = 81,
    CORVEX80211_M_RANGING_MEASUREMENT_DONE = 83,
    CORVEX80211_M_NEARBY_LOG_TRIGGER = 86,
    CORVEX80211_M_TX_FAIL_HISTORY_EVENT = 89,
    CORVEX80211_M_SCAN_BACKOFF_REPORT = 90,
    CORVEX80211_M_TX_INHIBIT = 92,
    CORVEX80211_M_LOCAL_THERMAL_MITIGATION = 93,
    CORVEX80211_M_ACTION_FRAME_EVENT = 96,
    CORVEX80211_M_MAX = 97,
};

// Kernel event message of the 802.11 event class (little-endian).
inline constexpr uint32_t kCorvex80211EventVendor = 1;
inline constexpr uint32_t kCorvex80211EventClass = 6;
inline constexpr uint32_t kCorvex80211EventSubclass = 1;
inline constexpr size_t kCorvex80211EventHeaderSize = 40;
inline constexpr size_t kCorvex80211EventMaxRead = 2072;

struct Corvex80211EventMessage {
    uint32_t totalSize; // header included
    uint32_t vendor;
    uint32_t eventClass;
    uint32_t subclass;
    uint32_t identifier;
    uint32_t event;
    char interfaceName[16];
    // payload follows
};
static_assert(sizeof(Corvex80211EventMessage) == kCorvex80211EventHeaderSize);

// A new kernel-event socket filtered to vendor 1, class 6, subclass 1, or -1.
int _openEventSocket();
// Decodes one message read from the event socket and delivers it to the
// session's callback (when its number is monitored and its interface is the
// session's). `length` is the number of bytes read.
void _eventRead(CorvexSession* session, const uint8_t* message, size_t length);
// The asynchronous completions, from events 9 and 10 and from the timers.
// `hasStatus` tells whether the event carried a 4-byte status.
void _assocDoneAsync(CorvexSession* session, bool hasStatus, uint32_t status);
void _scanDoneAsync(CorvexSession* session, bool hasStatus, uint32_t status);
// Always -3903.
int32_t _unsupportedOperation();

// Events 83, 57 and 63 are decoded by the query code
// (corvex80211_queries.cpp); `payload` is the event's payload inside the
// message buffer, `length` its length.
void _dispatchRangingResults(CorvexSession* session, const uint8_t* payload, uint32_t length);
void _dispatchGasResults(CorvexSession* session, const uint8_t* payload, uint32_t length);
void _dispatchCachedNetworks(CorvexSession* session, const uint8_t* payload, uint32_t length);
// The next attempt of the asynchronous WEP fallback
// (corvex80211_scan_assoc.cpp): resends `request` (the saved association
// request, its data address pointing at the session's saved association
// record) with the key built from `password` in form `keyForm` and attempt
// flags `flags`; 0 when the attempt is under way.
int32_t _startWEPAttemptAsync(CorvexSession* session, Corvex80211Request* request, const char* password,
                              int32_t keyForm, int32_t flags);
