// LE managers as the core sees them: the observer, broadcaster and security
// manager have units of their own; the least connection manager and the
// address texts live here. Nothing connects yet;
// the LE managers subsystem fills them in.
#pragma once

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "bluetooth/server/le/byte_buffer.h"
#include "bluetooth/server/le/le_advertisement_data.h"
#include "bluetooth/server/le/le_device_manager.h"
#include "bluetooth/server/le/le_observer.h"
#include "bluetooth/server/le/le_security_manager.h"
#include "bluetooth/server/le/uuid_value.h"

namespace kelp {

// What the least managers answer for work that needs a part not built yet:
// the not-ready status the managers give before the stack runs.
inline constexpr int32_t kLeManagersNotReady = 111;

// An LE address with its type (0 public, 1 random).
struct LeAddress {
    std::array<uint8_t, 6> bytes{}; // most significant first
    uint8_t type = 0;
};
// Six two-digit hexadecimal groups separated by colons, optionally after an
// address-type word ("Public", "Random"); false for anything else.
bool LeAddressFromString(const std::string& text, LeAddress* address);

// One advertisement as the observer reports it.
struct LeAdvertisementRecord {
    bool connectable = false;
    std::array<uint8_t, 6> address{}; // most significant byte first
    uint8_t addressType = 0;
    std::vector<UuidValue> serviceUuids;
    std::vector<UuidValue> solicitedServiceUuids;
    std::string localName;
    std::optional<int8_t> txPower;
    std::vector<std::pair<UuidValue, std::vector<uint8_t>>> serviceData;
    std::vector<uint8_t> manufacturerData;
    std::vector<uint8_t> leAddress; // address and type, 7 bytes when known
    int64_t proximityLevel = 0;
    uint8_t channel = 0;
    bool wlanRssi = false;
    bool wSaturated = false;
};

class LeConnectionListener {
public:
    virtual ~LeConnectionListener() = default;
    virtual void leDeviceConnected(const LePeerId& peer) = 0;
    virtual void leDeviceDisconnected(const LePeerId& peer) = 0;
};

// Connection parameters asked for an LE peer's link (intervals in ms).
struct LeConnectionParameterRequest {
    double minInterval = 0, preferredInterval = 0, maxInterval = 0;
    uint64_t pairs = 0, preferredSlaveLatency = 0, maxSlaveLatency = 0, timeout = 0;
    uint8_t maxDeferment = 0;
};

// The connection manager's answer to a pause or resume in the wrong state.
inline constexpr int32_t kLeConnectionManagerInvalidState = 12;

class LeConnectionManager {
public:
    static LeConnectionManager* instance();

    bool hasConnections();
    std::vector<LePeerId> getConnectedDeviceUuids();
    // The priority is kept with the listener for the order of notification.
    void addListener(LeConnectionListener* listener, int priority);
    void removeListener(LeConnectionListener* listener);
    // Controller reports about the LE peer on connection `handle`: it went
    // awake or asleep, or its RSSI crossed the low or high threshold.
    void deviceSleepStateChanged(uint16_t handle, bool awake);
    // The connection handle of the LE peer `peer`; false when it has no LE
    // connection (none is held yet).
    bool getConnection(const LePeerId& peer, uint16_t* handle);
    void rssiThresholdCrossed(uint16_t handle, bool low, int value);
    // The identifier of the LE device on a stack connection record; false
    // when the manager holds no device on it (it holds none yet).
    bool getUuidForConnection(const void* connection, LePeerId* uuid);
    // The controller's current LE local address, packed as getAddress packs
    // addresses; 0 while there is none.
    uint64_t getLocalLeAddress();
    // The role on the device's connection; 255 when none is held.
    uint8_t connectionRole(const LePeerId& peer);
    // Whether an LE connection record of the device is held.
    bool hasDevice(const LePeerId& peer);
    bool isLinkEncrypted(const LePeerId& peer);
    // The device's link's channel map (5 bytes); 0, or non-zero without a link.
    int32_t setConnectionAFHMap(const LePeerId& peer, const uint8_t map[5]);
    // Starts collecting the clock-alignment data of the device's link: 0 or
    // 10 when the data will follow, another status when it will not.
    int32_t startClockAlignData(const LePeerId& peer);
    // Asks for new parameters on the peer's link; with no link held the
    // request is only kept (the latest one per peer).
    void updateConnectionParameters(const LePeerId& peer, const LeConnectionParameterRequest& request);
    std::optional<LeConnectionParameterRequest> requestedConnectionParameters(const LePeerId& peer);
    // No connection work runs yet, so there is nothing to pause or resume
    // and no notification would follow: both answer
    // kLeConnectionManagerInvalidState (logged once).
    int32_t pauseConnectionManager();
    int32_t resumeConnectionManager();

private:
    std::mutex lock_;
    std::vector<std::pair<int, LeConnectionListener*>> listeners_;
    std::map<LePeerId, LeConnectionParameterRequest> parameterRequests_; // under lock_
    std::atomic<bool> pauseLogged_{false};
};

} // namespace kelp
