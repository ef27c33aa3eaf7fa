/*
 * Keeps no association of its own: the setter writes 1 or 0 as the notification's state, and the
 * getter reads that state again on each call.
 */
#include "platform/sharedtools/wifi_manager.h"

#include <cstdint>

#include "platform/notify/notify.h"

namespace tessel::sharedtools {

STWiFiManager& STWiFiManager::sharedInstance() {
    // Never deleted, so the reference stays valid through process exit.
    static auto* manager = new STWiFiManager;
    return *manager;
}

bool STWiFiManager::isAssociated() const {
    uint64_t state = 0;
    return notify::getNameState(kWiFiAssociationNotification, &state) == notify::kOK && state != 0;
}

bool STWiFiManager::setAssociated(bool associated) {
    return notify::setNameStateAndPost(kWiFiAssociationNotification, associated ? 1 : 0) == notify::kOK;
}

} // namespace tessel::sharedtools
