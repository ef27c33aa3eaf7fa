// The accessory calls' PIN codes go to the key store (the security manager
// has no call for them); their link keys go through the security manager.
#include "bluetooth/server/accessory/accessory_security_neighbours.h"

#include "bluetooth/server/core/stack_manager.h"
#include "bluetooth/server/devices/device.h"
#include "bluetooth/server/pairing/key_store.h"
#include "bluetooth/server/pairing/pairing.h"
#include "bluetooth/server/pairing/pin_code.h"
#include "platform/log/log.h"

namespace kelp {
namespace {

const tessel::log::Logger kLog("com.corvex.bluetooth", "Server.Accessory");

} // namespace

int32_t StoreAccessoryPinCode(Device* device, const PinCode& pin) {
    const int32_t status = KeyStore::instance()->writePinCode(device->getAddress().data(), pin);
    // Never the code itself.
    if (status != 0) kLog.error("Failed to store PIN code for device %{private}s - result %d", device->description(), status);
    return status;
}

int32_t StoreAccessoryLinkKey(Device* device, const uint8_t key[16], uint32_t type, uint32_t notification) {
    uint8_t local[6];
    if (const ZB_STATUS status = StackManager::instance()->getLocalAddress(local); status != 0) return status;
    const int32_t status = SecurityManager::instance()->storeLinkKey(device->getAddress().data(), LinkKeyRecord(key, type),
                                                                     (notification & 1) != 0);
    if (status != 0) kLog.error("Failed to store link key for device %{private}s - result %d", device->description(), status);
    return status;
}

} // namespace kelp
