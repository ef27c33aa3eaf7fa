// The security manager offers no call that stores a PIN code or a link key
// for a device yet, so these go to its key store directly and tell its
// listeners as a stored key does.
#include "bluetooth/server/accessory/accessory_security_neighbours.h"

#include "bluetooth/server/core/stack_manager.h"
#include "bluetooth/server/core/work_queue.h"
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
    const int32_t status = KeyStore::instance()->writeLinkKey(local, device->getAddress().data(), LinkKeyRecord(key, type));
    if (status != 0) {
        kLog.error("Failed to store link key for device %{private}s - result %d", device->description(), status);
        return status;
    }
    GetRootQueue()->async([device, notification] { SecurityManager::instance()->notifyDevicePaired(device, notification); });
    return 0;
}

} // namespace kelp
