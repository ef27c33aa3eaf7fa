#include <gtest/gtest.h>

#include <vector>

#include "bluetooth/stack/gatt/gatt_services.h"
#include "platform/deviceports/power.h"

namespace dp = tessel::deviceports;

namespace {

bool held(const std::string& name) {
    for (const auto& a : dp::listAssertions())
        if (a.name == name) return true;
    return false;
}

TEST(PowerAssertionTest, HeldWhileTheObjectLives) {
    auto a = PowerAssertion::create("com.corvex.bluetooth.gatt.test");
    ASSERT_TRUE(a);
    EXPECT_TRUE(held("com.corvex.bluetooth.gatt.test"));
    a.reset();
    EXPECT_FALSE(held("com.corvex.bluetooth.gatt.test"));
}

TEST(GattGatewayTest, DiscoveryEventsReachTheSinkAndAreDroppedWithoutOne) {
    GattGateway::instance().serviceDiscoveryRequested(); // no sink: nothing happens
    std::vector<uint32_t> events;
    GattGateway::instance().setMetricSink([&](uint32_t id) { events.push_back(id); });
    GattGateway::instance().serviceDiscoveryRequested();
    GattGateway::instance().servicesDiscovered();
    GattGateway::instance().setMetricSink(nullptr);
    EXPECT_EQ(events, (std::vector<uint32_t>{8, 9}));
}

} // namespace
