#include "bluetooth/server/accessory/accessory_key_neighbours.h"

#include <algorithm>
#include <atomic>
#include <cstring>

#include "bluetooth/server/accessory/accessory_hooks.h"
#include "bluetooth/server/accessory/glvm_client.h"
#include "bluetooth/server/clients/le_server_endpoint.h"
#include "bluetooth/server/core/platform_capabilities.h"
#include "bluetooth/server/core/stack_lock_guard.h"
#include "bluetooth/server/core/stack_manager.h"
#include "bluetooth/server/devices/device.h"
#include "bluetooth/server/le/le_device_manager.h"
#include "bluetooth/server/le/le_observer.h"
#include "bluetooth/server/le/le_security_manager.h"
#include "bluetooth/server/pairing/pairing.h"
#include "bluetooth/server/services/service_manager.h"
#include "bluetooth/stack/devmgr/devmgr.h"
#include "bluetooth/stack/runtime/runtime.h"
#include "platform/log/log.h"

namespace kelp {
namespace {

const tessel::log::Logger kLog("com.corvex.bluetooth", "Server.GLVM");

AccessoryKeyNeighbours gDefaultNeighbours;
std::atomic<AccessoryKeyNeighbours*> gNeighbours{nullptr};

// The LE managers' typed address: type in bits 48 and up, the first
// address byte the most significant of the rest.
uint64_t typedAddress(const AccessoryLeAddress& address) {
    uint64_t v = uint64_t(address[0]) << 48;
    for (int i = 1; i <= 6; ++i) v |= uint64_t(address[i]) << (8 * (6 - i));
    return v;
}

} // namespace

AccessoryLeAddress PublicLeAddress(const BdAddr& address) {
    AccessoryLeAddress out{};
    std::memcpy(out.data() + 1, address.data(), address.size());
    return out;
}

AccessoryKeyNeighbours* SetAccessoryKeyNeighbours(AccessoryKeyNeighbours* neighbours) {
    return gNeighbours.exchange(neighbours);
}

AccessoryKeyNeighbours& GetAccessoryKeyNeighbours() {
    AccessoryKeyNeighbours* n = gNeighbours.load();
    return n ? *n : gDefaultNeighbours;
}

AccessoryKey AccessoryKeyNeighbours::getPeerKey(const AccessoryLeAddress& address) {
    AccessoryKey key{};
    if (!LeObserver::instance()->getPeerKey(address, &key)) key.fill(0);
    return key;
}

void AccessoryKeyNeighbours::setPeerKey(const AccessoryLeAddress& address, const AccessoryKey& key) {
    LeObserver::instance()->setPeerKey(address, key);
}

void AccessoryKeyNeighbours::removePeerKey(const AccessoryLeAddress& address) {
    LeObserver::instance()->removePeerKey(address);
}

AccessoryKey AccessoryKeyNeighbours::getIrkCacheEntry(const AccessoryLeAddress& address) {
    AccessoryKey irk{};
    if (!LeSecurityManager::instance()->lookupIrk(typedAddress(address), irk.data())) irk.fill(0);
    return irk;
}

void AccessoryKeyNeighbours::updateIrkCacheEntry(const AccessoryLeAddress& address, const AccessoryKey& irk) {
    LeSecurityManager::instance()->updateIrkCacheEntry(typedAddress(address), irk.data());
}

void AccessoryKeyNeighbours::removeIrkCacheEntry(const AccessoryLeAddress& address) {
    LeSecurityManager::instance()->removeIrkCacheEntry(typedAddress(address));
}

uint64_t AccessoryKeyNeighbours::leAddressOfPeer(const std::array<uint8_t, 16>& peer) {
    return LeDeviceManager::instance()->getAddress(peer, false);
}

void AccessoryKeyNeighbours::sendClassicPairStateRequest(const BdAddr& device) {
    LeServerEndpoint::instance()->classicPairStateRequest(device);
}

void AccessoryKeyNeighbours::sendStoreClassicLinkKeyRequest(const BdAddr& device, const std::string& name,
                                                            const AccessoryKey& key) {
    LeServerEndpoint::instance()->storeClassicLinkKeyRequest(device, name, key);
}

void AccessoryKeyNeighbours::sendStoreClassicLinkKeyRequestExtended(const BdAddr& device, const std::string& name,
                                                                    const AccessoryKey& key, uint32_t services,
                                                                    uint32_t classOfDevice) {
    LeServerEndpoint::instance()->storeClassicLinkKeyRequestExtended(device, name, key, services, classOfDevice);
}

bool AccessoryKeyNeighbours::localAddress(BdAddr* address) {
    return StackManager::instance()->getLocalAddress(address->data()) == ZB_OK;
}

uint32_t AccessoryKeyNeighbours::supportedServices(Device* device) {
    return ServiceManager::instance()->getSupportedServices(device);
}

bool AccessoryKeyNeighbours::isAccessoryServiceAllowed() {
    return PlatformCapabilities::instance()->isServiceSupported(0x80000);
}

void AccessoryKeyNeighbours::addPairedDevice(Device* device) { SecurityManager::instance()->addPairedDevice(device); }

bool AccessoryKeyNeighbours::isDevicePaired(Device* device) {
    return SecurityManager::instance()->isDevicePaired(device->getAddress().data());
}

int32_t AccessoryKeyNeighbours::storeLinkKey(Device* device, const AccessoryKey& key, uint32_t type,
                                             bool fromAccessoryPairing) {
    return SecurityManager::instance()->storeLinkKey(device->getAddress().data(), LinkKeyRecord(key.data(), type),
                                                     fromAccessoryPairing);
}

void AccessoryKeyNeighbours::finishUnpair(Device* device) { (void)PairingManager::instance()->finishUnpair(device); }

// The pairing manager asks the accessory for an easy unpair first.
void AccessoryKeyNeighbours::unpairDevice(Device* device) { PairingManager::instance()->unpairDevice(device); }

void AccessoryKeyNeighbours::startIncomingPairing(Device* device) {
    (void)PairingManager::instance()->incomingPairingStarted(device);
}

ZB_STATUS AccessoryKeyNeighbours::weaveInit() { return WP_Init(); }
ZB_STATUS AccessoryKeyNeighbours::weaveRegisterCallbacks(const ZB_WP_CALLBACKS* callbacks) {
    return WP_RegisterCallbacks(callbacks);
}
ZB_STATUS AccessoryKeyNeighbours::weaveSetHintTable(ZB_WP_HINT_ENTRY* entries, uint8_t count) {
    return WP_SetHintTable(entries, count);
}
ZB_STATUS AccessoryKeyNeighbours::weaveTerminate() { return WP_Terminate(); }
ZB_STATUS AccessoryKeyNeighbours::forceDisconnect(const BdAddr& address) {
    return ZB_DEVMGR_ForceDisconnectUserTerminated(address.data());
}

int32_t AccessoryKeyNeighbours::randomBytes(uint8_t* bytes, size_t length) { return ZB_RandomBytes(bytes, length); }

} // namespace kelp
