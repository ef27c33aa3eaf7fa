// BangleRegistry stand-in: the paired watch of this device, its
// compatibility state, and the notifications of pairing and of state
// changes.
//
//   bangleregistry::pair({"phone-1", "watch-1", hubSocketPath});   // a tool or a test pairs
//   auto& registry = bangleregistry::BRPairedDeviceRegistry::sharedInstance();
//   uint16_t state = registry.compatibilityState();
//   bangleregistry::setCompatibilityState(2);  // observers in every process of the root hear it
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

namespace tessel::bangleregistry {

// System notification (platform/notify): a watch was paired.
inline constexpr const char* kDeviceDidPairNotification = "com.corvex.bangleregistry.devicedidpair";
// In-process notification (platform/foundation's centre) of a new
// compatibility state; the state is the integer under the key below.
inline constexpr const char* BRPairedDeviceRegistryDeviceDidEnterCompatibilityStateNotification =
    "BRPairedDeviceRegistryDeviceDidEnterCompatibilityStateNotification";
inline constexpr const char* BRPairedDeviceRegistryCompatibilityStateKey = "BRPairedDeviceRegistryCompatibilityStateKey";
// System notification behind the in-process one.
inline constexpr const char* kCompatibilityStateChangedNotification =
    "com.corvex.bangleregistry.compatibilitystatechanged";

struct Pairing {
    std::string localDevice;  // this device's identifier
    std::string pairedDevice; // the watch (or phone) it is paired with
    // The PeerRelay hub socket the two devices meet at (absolute: the two
    // devices have roots of their own).
    std::filesystem::path hub;
};

// From `Library/BangleRegistry/registry.plist` under TESSEL_ROOT; nullopt
// when nothing is paired (or the file is damaged).
std::optional<Pairing> copyPairing();
// Writes the pairing and posts kDeviceDidPairNotification. False when the
// file cannot be written or an identifier is empty.
bool pair(const Pairing& pairing);
bool unpair();

// Writes the state (kept beside the pairing) and tells every process of the root.
bool setCompatibilityState(uint16_t state);

class BRPairedDeviceRegistry {
public:
    // The first call starts turning state changes into in-process notifications.
    static BRPairedDeviceRegistry& sharedInstance();
    // 0 when none was ever set.
    uint16_t compatibilityState() const;

private:
    BRPairedDeviceRegistry();
    int token_ = -1;
};

} // namespace tessel::bangleregistry
