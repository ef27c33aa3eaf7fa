// The push goes through the cloud pairing manager, which asks the
// account's other devices over the identity service.
#include "bluetooth/server/accessory/cloud_pairing_neighbours.h"

#include "bluetooth/server/pairing/cloud_pairing_manager.h"
#include "platform/log/log.h"

namespace kelp {
namespace {

const tessel::log::Logger kLog("com.corvex.bluetooth", "Accessory.CloudPairing");

} // namespace

bool RequestCloudPairingPush() {
    CloudPairingManager* manager = CloudPairingManager::instance();
    // Without cloud pairing (no LE, no controller address) there is no one to ask.
    if (!manager->cloudPairing()) {
        kLog.info("Cloud pairing is off: the account's other devices are not asked to fetch");
        return false;
    }
    manager->sendArkletPush();
    return true;
}

} // namespace kelp
