// What the accessory keys, easy pairing and the Weave pairing key manager
// ask of the managers around them: the LE observer's encryption keys and
// the LE security manager's resolving keys, the companion's messages
// through the LE server endpoint, the LE device manager's addresses, the
// pairing manager, the stack's Weave pairing module and the cloud half of
// the key manager. The defaults call the real objects; a test installs its
// own set to watch what is handed over. Key bytes pass through these calls
// only; no implementation logs them.
#pragma once

#include <array>
#include <cstdint>
#include <string>

#include "bluetooth/stack/security/weavePairing/BT_WeavePairing.h"

namespace kelp {

class Device;
using BdAddr = std::array<uint8_t, 6>;
using AccessoryKey = std::array<uint8_t, 16>;
// LE address as the stack keeps it: type, then the 6 address bytes.
using AccessoryLeAddress = std::array<uint8_t, 7>;

// Type 0 (public) followed by the device address.
AccessoryLeAddress PublicLeAddress(const BdAddr& address);

class AccessoryKeyNeighbours {
public:
    virtual ~AccessoryKeyNeighbours() = default;

    // ---- LE managers: 16 zero bytes are answered when no key is kept.
    virtual AccessoryKey getPeerKey(const AccessoryLeAddress& address);
    virtual void setPeerKey(const AccessoryLeAddress& address, const AccessoryKey& key);
    virtual void removePeerKey(const AccessoryLeAddress& address);
    virtual AccessoryKey getIrkCacheEntry(const AccessoryLeAddress& address);
    virtual void updateIrkCacheEntry(const AccessoryLeAddress& address, const AccessoryKey& irk);
    virtual void removeIrkCacheEntry(const AccessoryLeAddress& address);
    // The typed LE address of an LE peer (LeDeviceManager::getAddress: its
    // identity address when resolved): the type in bits 48 to 55, the six
    // address bytes below, the first in bits 40 to 47; 0 without a record.
    virtual uint64_t leAddressOfPeer(const std::array<uint8_t, 16>& peer);

    // ---- The companion through the LE server endpoint
    virtual void sendClassicPairStateRequest(const BdAddr& device);
    virtual void sendStoreClassicLinkKeyRequest(const BdAddr& device, const std::string& name, const AccessoryKey& key);
    virtual void sendStoreClassicLinkKeyRequestExtended(const BdAddr& device, const std::string& name,
                                                        const AccessoryKey& key, uint32_t services,
                                                        uint32_t classOfDevice);

    // ---- Local controller and services
    // False when the controller's address is not known.
    virtual bool localAddress(BdAddr* address);
    virtual uint32_t supportedServices(Device* device);
    // Whether the platform allows the accessory control service at all.
    virtual bool isAccessoryServiceAllowed();

    // ---- Pairing and device store
    virtual void addPairedDevice(Device* device);
    virtual bool isDevicePaired(Device* device);
    // The device's classic link key, through the security manager; its
    // listeners hear the new key with `fromAccessoryPairing` as the flag (set
    // for a key the Weave pairing made, which ends no pairing of the pairing
    // manager's). 0 or the key store's failure.
    virtual int32_t storeLinkKey(Device* device, const AccessoryKey& key, uint32_t type, bool fromAccessoryPairing);
    // Completes an unpair the accessory confirmed (PairingManager::finishUnpair).
    virtual void finishUnpair(Device* device);
    // PairingManager::unpairDevice: the accessory's easy unpair first, or at once.
    virtual void unpairDevice(Device* device);
    // PairingManager::incomingPairingStarted: an accessory paired elsewhere
    // arrives from the cloud.
    virtual void startIncomingPairing(Device* device);

    // ---- The stack's Weave pairing module and device manager, stack lock held
    virtual ZB_STATUS weaveInit();
    virtual ZB_STATUS weaveRegisterCallbacks(const ZB_WP_CALLBACKS* callbacks);
    virtual ZB_STATUS weaveSetHintTable(ZB_WP_HINT_ENTRY* entries, uint8_t count);
    virtual ZB_STATUS weaveTerminate();
    virtual ZB_STATUS forceDisconnect(const BdAddr& address);

    // ---- Random bytes of the platform: 0 when filled.
    virtual int32_t randomBytes(uint8_t* bytes, size_t length);
};

// Null restores the defaults; the set must outlive its use. Answers the
// set replaced.
AccessoryKeyNeighbours* SetAccessoryKeyNeighbours(AccessoryKeyNeighbours* neighbours);
AccessoryKeyNeighbours& GetAccessoryKeyNeighbours();

} // namespace kelp
