#include "platform/sharedtools/wifi_manager.h"

#include <cstdint>

#include "platform/notify/notify.h"

namespace tessel::sharedtools {

STWiFiManager& STWiFiManager::sharedInstance() {
    static auto* manager = new STWiFiManager;
    return *manager;
}

bool STWiFiManager::isAssociated() const {
    int token = 0;
    if (notify::registerCheck(kWiFiAssociationNotification, &token) != notify::kOK) return false;
    uint64_t state = 0;
    const bool read = notify::getState(token, &state) == notify::kOK;
    notify::cancel(token);
    return read && state != 0;
}

bool STWiFiManager::setAssociated(bool associated) {
    int token = 0;
    if (notify::registerCheck(kWiFiAssociationNotification, &token) != notify::kOK) return false;
    const bool set = notify::setState(token, associated ? 1 : 0) == notify::kOK;
    notify::cancel(token);
    return set && notify::post(kWiFiAssociationNotification) == notify::kOK;
}

} // namespace tessel::sharedtools
