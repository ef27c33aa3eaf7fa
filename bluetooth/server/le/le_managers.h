// LE managers as the core sees them: the observer (scanning, its own unit),
// broadcaster (advertising), connection, device and security managers, and
// the counted byte buffer. Nothing advertises or connects yet; the LE
// managers subsystem fills them in.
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
#include "bluetooth/server/le/le_connection_manager.h"
#include "bluetooth/server/le/le_device_manager.h"
#include "bluetooth/server/le/le_observer.h"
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

class LeAdvertisingListener {
public:
    virtual ~LeAdvertisingListener() = default;
    virtual void advertisingStateChanged(bool advertising) = 0;
};

// One advertisement a peripheral session asks for.
struct LeAdvertisement {
    bool connectable = true;
    std::string localName;
    std::vector<UuidValue> serviceUuids;
    std::vector<UuidValue> solicitedServiceUuids;
    RefPtr<ByteBuffer> manufacturerData;
    RefPtr<ByteBuffer> leAddressData;
    RefPtr<ByteBuffer> internalManufacturerData;
    uint16_t interval = 290; // 0.625 ms units
};

class LeBroadcaster {
public:
    static LeBroadcaster* instance();
    // Replaces the controller's LE local address (none is set yet).
    void overrideLocalAddress(const LeAddress& address);
    // Whether the controller runs several advertising instances (the
    // controller object answers; false until it is installed).
    bool supportsMultipleAdvertising();
    void setMultipleAdvertisingSource(std::function<bool()> source);

    bool isAdvertising();
    void addListener(LeAdvertisingListener* listener);
    void removeListener(LeAdvertisingListener* listener);

private:
    std::mutex lock_;
    std::vector<LeAdvertisingListener*> listeners_;
    std::function<bool()> multipleAdvertising_;
};

// Out-of-band pairing data: the random and the confirmation value.
struct LeOobData {
    static constexpr size_t kSerializedSize = 34;
    std::array<uint8_t, 16> random{};
    std::array<uint8_t, 16> confirm{};
    // A tag byte 'r' and the random value, then 'c' and the confirmation value.
    std::vector<uint8_t> serialize() const;
    // Reads the two blocks in either order. Another length, another tag or a
    // block given twice: false, logged, and both values zeroed.
    bool parse(const uint8_t* bytes, size_t length);
};

// An agent's answer to a pairing request, kept until the stack takes it.
struct LePairingResponse {
    LePeerId device{};
    bool accept = false;
    uint32_t passkey = 0;
    std::optional<LeOobData> oob; // the answer to an out-of-band request
};

class LeSecurityManager {
public:
    static LeSecurityManager* instance();

    // The paired LE devices (none is paired yet).
    std::vector<LePeerId> getPairedDevices();
    // Starts pairing the device; false when no pairing can start, whose
    // outcome the caller reports at once. No LE link is held to pair on
    // yet, so none starts (logged once).
    bool pairDevice(const LePeerId& device, bool mitm, bool distributeIrk);
    // Forgets the device's pairing.
    void unpairDevice(const LePeerId& device);
    void respondToPairing(const LePeerId& device, bool accept, uint32_t passkey);
    void respondToOobPairing(const LePeerId& device, bool accept, const LeOobData& data);
    std::vector<LePairingResponse> pendingResponses();
    // For one device, or for all when none is given.
    void setOobEnabled(const std::optional<LePeerId>& device, bool enabled);
    bool isOobEnabled(const LePeerId& device);
    // Local out-of-band data for the device; false when none can be made
    // (the controller's local data is not read yet).
    bool generateOobData(const LePeerId& device, LeOobData* out);
    void renewPrivateMode(uint16_t seconds);
    uint16_t privateModeTimeout();

    bool hasPendingPairing();
    // Reloads the paired devices synced from other devices (none are synced yet).
    void reloadSyncedDevices();
    // The paired device whose keys resolve a private address; false when
    // none does (nothing is paired yet).
    bool resolveAddress(const uint8_t address[6], uint8_t type, LePeerId* peer);
    // No LE keys are stored yet, so no device counts as paired here.
    bool isDevicePaired(const LePeerId& device);
    // The LE root keys are not read from the credential store yet: the
    // first call hands random roots of this run to the stack's UUID
    // derivation, so one address keeps one UUID while the daemon runs (the
    // device cache keeps it across runs). They are never logged or stored.
    void ensureLeRootKeys();

private:
    std::mutex mu_;
    std::atomic<bool> pairingNotReadyLogged_{false};
    std::vector<LePairingResponse> responses_;
    bool oobForAll_ = false;
    std::set<LePeerId> oobDevices_;
    uint16_t privateModeTimeout_ = 0;
    bool rootKeysHandedOver_ = false;
};

} // namespace kelp
