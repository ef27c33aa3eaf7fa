// Whole attempts over the simulated driver's "best" radio environment:
// known networks of several securities, bands and strengths, unknown ones,
// a known public hotspot and a Hotspot 2.0 network. The attempt must join
// what the ranking puts first, and a Hotspot 2.0 network only after its
// GAS answer; the driver's status and the log show it.
#include "platform/eap8021x/eap8021x.h"
#include "wifi/daemon/devicemanager/autojoin/tests/autojoin_support.h"
#include "wifi/daemon/wifi_device_eap.h"

namespace {

using namespace ajtest;

class BestJoinTest : public FixtureJoinTest {
protected:
    const char* fixture() const override { return SKEIN_AUTOJOIN_FIXTURES "/best.plist"; }
};

TEST_F(BestJoinTest, JoinsTheTopRankedKnownNetwork) {
    auto networks = prim::array({knownFromScan("CafeOpen"), knownFromScan("HomeNet", "home-net-pass"),
                                 knownFromScan("OfficeWPA", "office-pass-1"), knownFromScan("OldWEP", "0102030405"),
                                 knownFromScan("FarCorp"),
                                 knownFromScan("AirportFree", nullptr, prim::dict({{"IsHotspot", true}}))});
    start(networks);
    ASSERT_TRUE(loop().runUntil([&] { return dm_->autoJoinState == 0 && dm_->linkUp; }, 30s))
        << WiFiLoggingCopyBufferText();
    EXPECT_TRUE(associatedWith("00:1b:2c:00:00:03")) << driverStatus() << "\n" << WiFiLoggingCopyBufferText();
    EXPECT_TRUE(logInOrder({
        "__WiFiDeviceManagerStateMachineRun: current state: Idle",
        "AJScan: Starting Broadcast scan with 2.4Ghz channels",
        "Scanning 2Ghz Channels found: ",
        "Deferring auto-join attempt for AirportFree",
        "AJScan: Found {4 Nw, 0 hidden 1 HS, 0 HS20, busych 0, force ",
        "AJScan: Starting Broadcast scan with 5Ghz channels",
        "__WiFiDeviceManagerStateMachineRun: current state: Scanning 5Ghz Channels",
        "AJScan: Network found on two bands: {{ HomeNet-0:1b:2c:0:0:2-( C:6, R:-62, A:0,, WPA ) }}, "
        "{{ HomeNet-0:1b:2c:0:0:3-( C:36, R:-48, A:0,, WPA ) }}",
        "AJScan: Network found on 2Ghz only: {{ CafeOpen-",
        "Filtering scan results due to AJ RSSI threshold: FarCorp(-86), ",
        "Attempting auto-join for networks in following order: HomeNet(W, 36), OfficeWPA(W, 11), OldWEP(WEP, 1), "
        "CafeOpen(1)",
        "Autojoin is processing network 1 of 4 candidates",
        "Attempting auto join association of HomeNet",
        "Auto join association completed (0) with current state: Associating, network: HomeNet",
        "__WiFiDeviceManagerStateMachineRun: current state: Associating",
    })) << WiFiLoggingCopyBufferText();
    EXPECT_FALSE(logHas("Attempting auto join association of AirportFree")) << "the hotspot waits for the end";
    EXPECT_FALSE(logHas("Neighbour(")) << "unknown networks are no candidates";
    EXPECT_EQ(statuses_,
              (std::vector<std::string>{"kWiFiAutoJoinStatusBegan", "autoJoinAssociating", "autoJoinSuccess"}));
}

// With only a Hotspot 2.0 account, the scan holds the Hotspot 2.0 network
// for the GAS query; its provisioned answer is joined.
TEST_F(BestJoinTest, JoinsTheHotspot20NetworkAfterItsGasAnswer) {
    dm_->optimizedAutoJoin = 0; // one scan of every channel
    auto eap = prim::dict({{"UserName", "alice"}, {"AcceptEAPTypes", prim::array({21})}});
    auto account = known("Operator", prim::dict({{"DomainName", "example.com"},
                                                 {"EnterpriseProfile", prim::dict({{"EAPClientConfiguration", eap}})}}));
    start(prim::array({account}));
    ASSERT_FALSE(dm_->hs20QueryIds->empty());
    // The 802.1X exchange (the supplicant stand-in's) succeeds once the
    // association with the provisioned network is up.
    auto* supplicant = static_cast<WiFiDeviceEAP*>(dm_->device->eap.get());
    ASSERT_TRUE(loop().runUntil(
        [&] { return supplicant && WiFiDeviceEAPGetState(supplicant) == kWiFiDeviceEAPStateAuthenticating; }, 30s))
        << WiFiLoggingCopyBufferText();
    ASSERT_TRUE(eap8021x::completeExchange("en0"));
    ASSERT_TRUE(loop().runUntil([&] { return dm_->autoJoinState == 0 && dm_->linkUp; }, 30s))
        << WiFiLoggingCopyBufferText();
    EXPECT_TRUE(associatedWith("00:1b:2c:00:00:0a")) << driverStatus();
    EXPECT_TRUE(logInOrder({
        "AJScan: Starting Broadcast scan with ALL channels",
        "__WiFiDeviceManagerStateMachineRun: current state: Scanning For Broadcast",
        "Preparing GAS queries for HS2.0 networks",
        "__WiFiDeviceManagerProcessDeferredNetworks: Sending GAS request to 0:1b:2c:0:0:a",
        "found response from home operator example.com, marking Passpoint provisioned",
        "Auto join GAS query completed (0) with current state: Waiting for GAS responses",
        "__WiFiDeviceManagerFilterProvisionedHS20Networks: found provisioned network Passpoint, adding to tmp array",
        "Attempting auto-join for networks in following order: Passpoint(HS2.0-h",
        "Attempting auto join association of Passpoint",
        "Auto join association completed (0) with current state: Associating, network: Passpoint",
    })) << WiFiLoggingCopyBufferText();
    EXPECT_EQ(statuses_,
              (std::vector<std::string>{"kWiFiAutoJoinStatusBegan", "autoJoinAssociating", "autoJoinSuccess"}));
}

} // namespace
