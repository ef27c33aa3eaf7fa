// The cloud half of the Weave pairing key manager: master keys from the
// account, the sign-in state, uploads and merges of the device records.
// Not built yet: every operation logs that it did nothing, so no record
// reaches the cloud and nothing from the cloud changes a record.
#include "bluetooth/server/accessory/weave_pairing_manager.h"

#include "platform/log/log.h"

namespace kelp {
namespace {

const tessel::log::Logger kLog("com.corvex.bluetooth", "Server.WeavePairing");

void notAvailable(const char* operation) {
    kLog.notice("%{public}s: Weave pairing cloud synchronisation is not available yet", operation);
}

} // namespace

void WeavePairingManager::uploadDeviceInfo() { notAvailable("uploadDeviceInfo"); }

void WeavePairingManager::deviceInfoChanged(Device*) { notAvailable("deviceInfoChanged"); }

// The stored sign-in state stays unread: signed out.
void WeavePairingManager::loadSignInStatus() { notAvailable("loadSignInStatus"); }

void WeavePairingManager::masterKeysAvailable(const uint8_t*, const uint8_t*) { notAvailable("masterKeysAvailable"); }

void WeavePairingManager::deviceInfoReceived(const WeaveDeviceInfoRecord*, size_t) {
    notAvailable("deviceInfoReceived");
}

void WeavePairingManager::signInStatusChanged(bool) { notAvailable("signInStatusChanged"); }

void WeavePairingManager::uploadStatus(bool) { notAvailable("uploadStatus"); }

void WeavePairingManager::powerModesChanged(bool, bool) { notAvailable("powerModesChanged"); }

} // namespace kelp
