/*
 * Keeps one process-wide supply record and reports it through the current device's monitoring
 * switch. The setters store a changed value before they post, so an observer that reads it back in
 * its handler gets the new one. With monitoring off the readers hide the record, but the setters
 * still update it.
 */
#include "platform/touchviews/tv_device_battery.h"

#include "platform/foundation/gnd_notification_center.h"
#include "platform/touchviews/tv_view.h"

namespace tessel::tv {

const std::string TVDeviceBatteryLevelDidChangeNotification = "TVDeviceBatteryLevelDidChangeNotification";
const std::string TVDeviceBatteryStateDidChangeNotification = "TVDeviceBatteryStateDidChangeNotification";

namespace {

struct Supply {
    float level = -1;
    TVDeviceBatteryState state = TVDeviceBatteryState::Unknown;
};

Supply& supply() {
    static Supply s;
    return s;
}

bool monitoring() { return TVDevice::currentDevice().isBatteryMonitoringEnabled(); }

} // namespace

float TVDeviceBattery::batteryLevel() { return monitoring() ? supply().level : -1.0f; }

TVDeviceBatteryState TVDeviceBattery::batteryState() {
    return monitoring() ? supply().state : TVDeviceBatteryState::Unknown;
}

void TVDeviceBattery::setBatteryLevel(float level) {
    // The comparison is with the stored level, not the reported one: 0.5 set while monitoring is
    // off is kept silently, and setting 0.5 again once it is on returns here.
    if (supply().level == level) return;
    supply().level = level;
    if (monitoring())
        gnd::GndNotificationCenter::defaultCenter().postNotificationName(TVDeviceBatteryLevelDidChangeNotification,
                                                                         &TVDevice::currentDevice());
}

void TVDeviceBattery::setBatteryState(TVDeviceBatteryState state) {
    if (supply().state == state) return;
    supply().state = state;
    if (monitoring())
        gnd::GndNotificationCenter::defaultCenter().postNotificationName(TVDeviceBatteryStateDidChangeNotification,
                                                                         &TVDevice::currentDevice());
}

} // namespace tessel::tv
