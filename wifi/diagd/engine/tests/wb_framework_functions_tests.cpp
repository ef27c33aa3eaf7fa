// The framework's functions: the serial number from the device
// description, and the known-network list through its provider.
#include <gtest/gtest.h>

#include "platform/deviceports/deviceports.h"
#include "wifi/diagd/engine/wb_machine_serial_number.h"
#include "wifi/diagd/engine/wb_model.h"

namespace tessel::brisance {
namespace {

TEST(WBFrameworkFunctionsTest, SerialNumberComesFromTheDeviceTreeRoot) {
    auto describe = [](const char* serial) {
        auto root = prim::Dictionary::make();
        root->set("name", "device-tree");
        auto props = prim::Dictionary::make();
        if (serial) props->set("IOPlatformSerialNumber", serial);
        root->set("properties", props);
        auto d = prim::Dictionary::make();
        d->set("DeviceTree", root);
        ASSERT_TRUE(deviceports::writeDescription(*d));
    };
    describe("C02XK1ABCDEF");
    EXPECT_EQ(WBMachineSerialNumber(), "C02XK1ABCDEF");
    describe("");
    EXPECT_FALSE(WBMachineSerialNumber());
    describe(nullptr);
    EXPECT_FALSE(WBMachineSerialNumber());
}

TEST(WBFrameworkFunctionsTest, KnownNetworksComeOnlyFromTheProvider) {
    WBWiFiPreferredNetwork::setPreferredNetworksListProvider(nullptr);
    EXPECT_FALSE(WBWiFiPreferredNetwork::preferredNetworksList());
    auto known = WBWiFiPreferredNetwork::make();
    known->setSsidString("Lab");
    known->setIsCaptive(true);
    WBWiFiPreferredNetwork::setPreferredNetworksListProvider([known] {
        auto list = prim::Array::make();
        list->append(known);
        list->append(prim::String::make("not a network"));
        return list;
    });
    auto list = WBWiFiPreferredNetwork::preferredNetworksList();
    ASSERT_TRUE(list);
    ASSERT_EQ(list->size(), 1u);
    auto first = list->get<WBWiFiPreferredNetwork>(0);
    ASSERT_TRUE(first);
    EXPECT_EQ(first->ssidString(), "Lab");
    EXPECT_TRUE(first->isCaptive());
    WBWiFiPreferredNetwork::setPreferredNetworksListProvider(nullptr);
}

} // namespace
} // namespace tessel::brisance
