#include "platform/touchviews/tv_device_battery.h"
#include "platform/touchviews/tv_status_bar_server.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/foundation/gnd_notification_center.h"
#include "platform/touchviews/tv_view.h"

using namespace tessel;
using namespace tessel::tv;

TEST(StatusBarServer, KeepsTheNewestRecord) {
    const uint64_t before = TVStatusBarServer::postCount();
    std::vector<uint8_t> a{1, 2, 3}, b{9};
    TVStatusBarServer::postStatusBarData(a, 0);
    TVStatusBarServer::postStatusBarData(b, 4);
    EXPECT_EQ(TVStatusBarServer::postCount(), before + 2);
    EXPECT_EQ(TVStatusBarServer::currentData(), b);
    EXPECT_EQ(TVStatusBarServer::currentActions(), 4u);
}

TEST(DeviceBattery, ReportedOnlyWhileMonitoredAndChangesAreAnnounced) {
    auto& device = TVDevice::currentDevice();
    auto& center = gnd::GndNotificationCenter::defaultCenter();
    std::vector<std::string> heard;
    auto token = center.addObserverForName("", &device, nullptr,
                                           [&](const gnd::GndNotification& n) { heard.push_back(n.name); });
    const bool wasMonitoring = device.isBatteryMonitoringEnabled();

    device.setBatteryMonitoringEnabled(false);
    TVDeviceBattery::setBatteryLevel(0.5f);
    TVDeviceBattery::setBatteryState(TVDeviceBatteryState::Charging);
    EXPECT_EQ(TVDeviceBattery::batteryLevel(), -1.0f);
    EXPECT_EQ(TVDeviceBattery::batteryState(), TVDeviceBatteryState::Unknown);
    EXPECT_TRUE(heard.empty());

    device.setBatteryMonitoringEnabled(true);
    EXPECT_EQ(TVDeviceBattery::batteryLevel(), 0.5f);
    EXPECT_EQ(TVDeviceBattery::batteryState(), TVDeviceBatteryState::Charging);
    TVDeviceBattery::setBatteryLevel(0.25f);
    TVDeviceBattery::setBatteryLevel(0.25f); // unchanged: not announced
    TVDeviceBattery::setBatteryState(TVDeviceBatteryState::Unplugged);
    EXPECT_EQ(heard, (std::vector<std::string>{TVDeviceBatteryLevelDidChangeNotification,
                                               TVDeviceBatteryStateDidChangeNotification}));

    center.removeObserver(token);
    device.setBatteryMonitoringEnabled(wasMonitoring);
}
