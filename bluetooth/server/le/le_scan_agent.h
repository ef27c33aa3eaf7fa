// One LE client session's scan request inside the observer: the parsed
// options, the session's application state and scan level, and what the
// session was last given for each device (duplicates and proximity).
#pragma once

#include <cstdint>
#include <deque>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "bluetooth/server/core/byte_buffer.h"
#include "bluetooth/server/le/le_advertisement_data.h"
#include "bluetooth/server/le/le_device.h"
#include "bluetooth/server/core/uuid_value.h"

namespace kelp {

class LeObserverController;

// An LE peer's identifier (a UUID's 16 bytes).
using LePeerId = std::array<uint8_t, 16>;

// A matching rule on the maker's manufacturer data.
struct LeScanFilter {
    uint8_t puckType = 0;
    RefPtr<ByteBuffer> payload;
    RefPtr<ByteBuffer> mask;
    int8_t rssiThreshold = 0;
    uint8_t forceDuplicates = 0;
    std::optional<std::vector<LePeerId>> peers;
};

// One client's scan request as the session layer parses it.
struct LeScanOptions {
    bool allowDuplicates = false;
    bool isPrivilegedDaemon = false;
    bool requiresActive = false;
    bool allowedWhenPaused = false;
    bool reserved = false;
    // Screen-off scanning entitlement; nothing sets it yet.
    bool entitledScanClient = false;
    std::vector<UuidValue> serviceUuids;
    std::vector<UuidValue> solicitedServiceUuids;
    std::optional<std::vector<LePeerId>> peers;
    std::vector<LeScanFilter> filters; // the matching rules
    std::vector<std::vector<uint8_t>> zones;
    bool customParameters = false; // interval, window and active are set
    bool reloadMigratableItems = false;
    uint32_t scanInterval = 0; // ms
    uint32_t scanWindow = 0;   // ms
    bool activeScan = false;
    int8_t proximityThreshold = 0; // 0: none
};

// Application states of the application manager.
inline constexpr int32_t kAppStateUnknown = 1;
inline constexpr int32_t kAppStateTerminated = 2;
inline constexpr int32_t kAppStateSuspended = 4;
inline constexpr int32_t kAppStateBackgroundRunning = 8;
inline constexpr int32_t kAppStateForegroundRunning = 16;
inline constexpr int32_t kAppStateDaemon = 32;
// Terminated, suspended and background-running.
inline bool IsBackgroundAppState(int32_t state) {
    return state == kAppStateTerminated || state == kAppStateSuspended || state == kAppStateBackgroundRunning;
}

// The value the controller takes with each zone entry.
inline constexpr uint8_t kZoneMonitorEntryValue = 240;
// A zone entry holds at most this many bytes.
inline constexpr size_t kMaxZoneLength = 21;

// Average-RSSI thresholds of the proximity levels 0 to 3 (dB).
inline constexpr int kProximityThresholds[4] = {127, -40, -60, -128};

class LeScanAgent {
public:
    LeScanAgent(LeScanOptions options, bool supportsBackgrounding, int32_t applicationState);
    virtual ~LeScanAgent() = default;

    LeScanOptions options;
    bool supportsBackgrounding = false;
    int32_t applicationState = kAppStateUnknown;
    uint64_t decayTimer = 0; // the current timer's serial; 0 none
    int level = 1;
    std::map<LeDeviceUuid, RefPtr<LeAdvertisementData>> deliveredDevices;

    struct ProximitySample {
        uint64_t timeMs;
        int rssi;
    };
    struct Proximity {
        std::deque<ProximitySample> samples; // newest first
        int sum = 0;
        uint8_t level = 0;
    };
    std::map<LeDeviceUuid, Proximity> proximity;

    bool allowsDuplicates() const { return options.allowDuplicates; }
    bool requiresActive() const { return options.requiresActive; }
    bool hasDaemonScanParameters() const { return options.isPrivilegedDaemon && options.customParameters; }
    bool hasZones() const { return !options.zones.empty(); }
    bool hasRules() const { return !options.filters.empty(); }
    bool wantsActiveScan() const;
    bool hasBackgroundFilter() const;
    bool lacksUuidFilter() const;

    // Whether the record goes to this session; the hashed UUIDs of the
    // maker's bitmap that matched are added to `hashedUuids`. `nowMs` is
    // the monotonic time of the report (proximity averaging).
    bool matches(const LeDeviceUuid& device, const RefPtr<LeAdvertisementData>& record,
                 std::vector<UuidValue>& hashedUuids, uint64_t nowMs);

    bool matchesFilters(const LeDeviceUuid& device, const LeAdvertisementData& record, bool& forceDuplicates,
                        std::vector<UuidValue>& hashedUuids) const;
    // The walk over the maker's manufacturer data elements.
    bool matchManufacturerData(const ByteBuffer& data, std::vector<UuidValue>& hashedUuids) const;
    bool matchesPeers(const LeDeviceUuid& device) const;
    bool checkProximity(const LeDeviceUuid& device, LeAdvertisementData& record, uint64_t nowMs);
    bool isNewOrChanged(const LeAdvertisementData& record, const LeAdvertisementData& stored) const;

    // Installs the request's zones; stops at the first failure.
    void addZoneFilters(LeObserverController& controller) const;
    // Installs the request's rules (every one matching all devices with
    // `matchAll`) and the duplicate filter bypass of its force-duplicates
    // rules.
    void addRuleFilters(LeObserverController& controller, bool matchAll) const;
};

// True when some UUID of `request` is the same UUID as one of `record`
// (short and expanded forms equal); the first hit is logged.
bool MatchUuidLists(const std::vector<UuidValue>& request, const std::vector<UuidValue>& record,
                    const LeDeviceUuid& device);

} // namespace kelp
