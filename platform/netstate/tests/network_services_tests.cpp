// The network services of a preferences session: the default configuration
// of an interface in a set, the interface chains of the services, a
// protocol's configuration method, and sets taking a service.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>

#include "platform/netstate/network_configuration.h"
#include "platform/netstate/network_services.h"
#include "platform/primlib/values.h"

namespace tessel::netstate {
namespace {

class NetworkServicesTest : public ::testing::Test {
protected:
    void SetUp() override {
        std::filesystem::remove_all(preferencesDirectory());
        prefs_ = Preferences::create("tests", "network-services.plist");
        ASSERT_TRUE(prefs_);
        // Two sets, the first current; a VLAN service over en9.
        auto sets = prim::dict({{"S1", prim::dict({{"UserDefinedName", "Home"}})},
                                {"S2", prim::dict({{"UserDefinedName", "Away"}})}});
        ASSERT_TRUE(prefs_->setValue("Sets", sets));
        auto vlan = prim::dict({{"UserDefinedName", "VLAN"},
                                {"Interface", prim::dict({{"DeviceName", "vlan0"},
                                                          {"Interface", prim::dict({{"DeviceName", "en9"}})}})},
                                {"IPv4", prim::dict({{"ConfigMethod", "Manual"}, {"Addresses", "10.0.0.2"}})}});
        ASSERT_TRUE(prefs_->setValue("NetworkServices", prim::dict({{"V1", vlan}})));
        ASSERT_TRUE(prefs_->setValue("CurrentSet", networkSetPath("S1")));
    }
    PreferencesPtr prefs_;
};

TEST_F(NetworkServicesTest, AnInterfaceGetsOneServiceInTheSet) {
    ASSERT_EQ(currentNetworkSetID(*prefs_), "S1");
    int64_t error = -1;
    ASSERT_TRUE(establishDefaultInterfaceConfiguration(*prefs_, "S1", "btp2p1", "Ethernet", "Bluetooth P2P", &error));
    EXPECT_EQ(error, kNetworkServiceNoError);
    std::string service;
    for (const std::string& id : networkServiceIDs(*prefs_))
        for (const std::string& name : serviceInterfaceChain(*prefs_, id))
            if (name == "btp2p1") service = id;
    ASSERT_FALSE(service.empty());
    // Configured already: false with no error.
    EXPECT_FALSE(establishDefaultInterfaceConfiguration(*prefs_, "S1", "btp2p1", "Ethernet", "Bluetooth P2P", &error));
    EXPECT_EQ(error, kNetworkServiceNoError);
    // An interface beneath another counts too.
    EXPECT_FALSE(establishDefaultInterfaceConfiguration(*prefs_, "S1", "en9", "Ethernet", "", &error));
    EXPECT_EQ(error, kNetworkServiceNoError);
    EXPECT_EQ(serviceInterfaceChain(*prefs_, "V1"), (std::vector<std::string>{"vlan0", "en9"}));

    struct Failure {
        const char* set;
        const char* name;
        int64_t error;
    } failures[] = {{"S9", "btpan0", kNetworkServiceNoSuchSet}, {"", "btpan0", kNetworkServiceInvalidArgument},
                    {"S1", "", kNetworkServiceInvalidArgument}};
    for (const Failure& f : failures) {
        EXPECT_FALSE(establishDefaultInterfaceConfiguration(*prefs_, f.set, f.name, "Ethernet", "", &error));
        EXPECT_EQ(error, f.error) << f.set << "/" << f.name;
    }
}

TEST_F(NetworkServicesTest, ConfigurationMethodsAndSets) {
    int64_t error = -1;
    // An existing entity keeps its other keys; a missing one is added.
    ASSERT_TRUE(setProtocolConfigMethod(*prefs_, "V1", kNetworkProtocolIPv4, kConfigMethodKey,
                                        kIPv4ConfigMethodLinkLocal, &error));
    ASSERT_TRUE(setProtocolConfigMethod(*prefs_, "V1", kNetworkProtocolIPv6, kConfigMethodKey,
                                        kIPv6ConfigMethodLinkLocal, &error));
    auto services = prim::cast<prim::Dictionary>(prefs_->getValue("NetworkServices"));
    ASSERT_TRUE(services);
    auto v1 = services->getDict("V1");
    ASSERT_TRUE(v1);
    EXPECT_EQ(v1->getDict("IPv4")->getString("ConfigMethod"), std::optional<std::string>("LinkLocal"));
    EXPECT_EQ(v1->getDict("IPv4")->getString("Addresses"), std::optional<std::string>("10.0.0.2"));
    EXPECT_EQ(v1->getDict("IPv6")->getString("ConfigMethod"), std::optional<std::string>("LinkLocal"));
    EXPECT_FALSE(setProtocolConfigMethod(*prefs_, "V9", kNetworkProtocolIPv4, kConfigMethodKey, "DHCP", &error));
    EXPECT_EQ(error, kNetworkServiceNoSuchService);
    EXPECT_FALSE(setProtocolConfigMethod(*prefs_, "V1", "", kConfigMethodKey, "DHCP", &error));
    EXPECT_EQ(error, kNetworkServiceInvalidArgument);

    EXPECT_FALSE(setContainsService(*prefs_, "S2", "V1"));
    ASSERT_TRUE(addServiceToSet(*prefs_, "S2", "V1", &error));
    EXPECT_TRUE(setContainsService(*prefs_, "S2", "V1"));
    EXPECT_FALSE(setContainsService(*prefs_, "S1", "V1"));
    EXPECT_FALSE(addServiceToSet(*prefs_, "S9", "V1", &error));
    EXPECT_EQ(error, kNetworkServiceNoSuchSet);
    std::vector<std::string> sets = networkSetIDs(*prefs_);
    std::sort(sets.begin(), sets.end());
    EXPECT_EQ(sets, (std::vector<std::string>{"S1", "S2"}));
}

} // namespace
} // namespace tessel::netstate
