#include "diagmode/shell/gnt_user_settings.h"

#include "platform/gantryservices/gantry_services.h"

namespace gantry {

namespace {

const tessel::log::Logger& logger() {
    return tessel::gantryservices::GantryLogHandleForCategory(tessel::gantryservices::kGantryLogCategoryShell);
}

} // namespace

std::shared_ptr<GNTUserSettings> GNTUserSettings::sharedInstance() {
    static const std::shared_ptr<GNTUserSettings> instance = std::make_shared<GNTUserSettings>();
    return instance;
}

GNTUserSettings::GNTUserSettings() { logger().notice("Creating user settings keeper…"); }

void GNTUserSettings::checkInWiFiSettings(bool on) {
    if (checkedInWiFiSettings_) {
        logger().notice("User's Wi-Fi settings already checked in (%d); keeping them", wifiPowerStateOn_);
        return;
    }
    logger().notice("Checking in user's Wi-Fi settings…");
    checkedInWiFiSettings_ = true;
    wifiPowerStateOn_ = on;
    logger().notice("User's Setting [Wi-Fi]: %d", wifiPowerStateOn_);
}

} // namespace gantry
