// The pairing area has no cloud pairing manager that pushes to the
// account's devices yet: the push is reported as not sent, and the other
// devices fetch at their own next sync.
#include "bluetooth/server/accessory/cloud_pairing_neighbours.h"

#include "platform/log/log.h"

namespace kelp {
namespace {

const tessel::log::Logger kLog("com.corvex.bluetooth", "Accessory.CloudPairing");

} // namespace

bool RequestCloudPairingPush() {
    kLog.info("Cloud pairing manager not ready: the account's other devices are not asked to fetch");
    return false;
}

} // namespace kelp
