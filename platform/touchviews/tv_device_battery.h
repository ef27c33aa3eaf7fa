// The current device's battery as the toolkit reports it: the charge level
// (0..1, -1 when not known) and the charging state, with a notification for
// each change. Values are only reported while battery monitoring is on
// (TVDevice::setBatteryMonitoringEnabled); otherwise level -1, state
// Unknown. The device's power supply is played by tests and tools through
// the setters. Main thread.
#pragma once

#include <string>

namespace tessel::tv {

enum class TVDeviceBatteryState { Unknown = 0, Unplugged = 1, Charging = 2, Full = 3 };

// Posted through the process notification centre, object &TVDevice::currentDevice().
extern const std::string TVDeviceBatteryLevelDidChangeNotification;
extern const std::string TVDeviceBatteryStateDidChangeNotification;

class TVDeviceBattery {
public:
    static float batteryLevel();
    static TVDeviceBatteryState batteryState();

    // The power supply changed: posts the notification when the reported
    // value changed and monitoring is on.
    static void setBatteryLevel(float level);
    static void setBatteryState(TVDeviceBatteryState state);
};

} // namespace tessel::tv
