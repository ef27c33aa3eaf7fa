#include <gtest/gtest.h>

#include <vector>

#include "bluetooth/stack/gatt/gatt_services.h"

namespace {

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
