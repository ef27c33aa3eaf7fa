// skeind on the simulated driver's "best" radio environment with only a
// Hotspot 2.0 account installed by a client: no known network is in range,
// so the daemon asks the Hotspot 2.0 access point its GAS question, and
// joins the network whose answer names the account's home operator.
#include <string>

#include "platform/eap8021x/eap8021x.h"
#include "wifi/daemon/tests/system/autojoin_fixture_support.h"

namespace prim = tessel::prim;
using namespace std::chrono_literals;
using namespace skeind_test;

namespace {

class AutoJoinHotspot20SystemTest : public AutoJoinFixtureSystemTest {
protected:
    void SetUp() override { startOn("best.plist"); }
};

TEST_F(AutoJoinHotspot20SystemTest, JoinsTheProvisionedNetworkAfterTheGasQuery) {
    // The account: its home operator's domain and the 802.1X credentials.
    auto eap = prim::dict({{"UserName", "alice"}, {"UserPassword", "operator-secret"},
                           {"AcceptEAPTypes", prim::array({21})}});
    auto account = prim::dict({{"SSID_STR", "Operator"},
                               {"AP_MODE", 2},
                               {"DomainName", "example.com"},
                               {"EnterpriseProfile", prim::dict({{"EAPClientConfiguration", eap}})}});
    ASSERT_EQ(client_->addNetwork(*account), 0);
    ASSERT_EQ(client_->setUserAutoJoinState(true), 0);
    // The association with the provisioned network starts the 802.1X
    // exchange; the test plays the supplicant's side of it.
    ASSERT_TRUE(tessel::testing::waitFor(
        [] {
            auto entry = tessel::eap8021x::copyEntry("en0");
            return entry && entry->getInt("ControlState").value_or(0) == 2;
        },
        60s))
        << driverStatus() << "\n" << skeindLog();
    ASSERT_TRUE(tessel::eap8021x::completeExchange("en0"));
    EXPECT_TRUE(tessel::testing::waitFor(
        [] { return associatedTo("00:1b:2c:00:00:0a"); }, 30s))
        << driverStatus() << "\n" << skeindLog();
    // Joined. When the device managers next get the known networks (before
    // or after the join: the account's password going to Credstore reloads
    // them) is no part of this.
    EXPECT_TRUE(tessel::testing::waitFor(
        [] { return skeindLog().find("autoJoinSuccess, network Passpoint") != std::string::npos; }, 20s))
        << skeindLog();
    EXPECT_TRUE(inOrder(skeindLog(),
                        {
                            "Adding HS20 Account: ",
                            "AJScan: Starting Broadcast scan with ALL channels",
                            "Scanning For Broadcast found: ",
                            "Preparing GAS queries for HS2.0 networks",
                            "__WiFiDeviceManagerProcessDeferredNetworks: Sending GAS request to 0:1b:2c:0:0:a",
                            "found response from home operator example.com, marking Passpoint provisioned",
                            "Auto join GAS query completed (0) with current state: Waiting for GAS responses",
                            "__WiFiDeviceManagerFilterProvisionedHS20Networks: found provisioned network Passpoint",
                            "Attempting auto-join for networks in following order: Passpoint(HS2.0-h",
                            "Attempting auto join association of Passpoint",
                            "Auto join association completed (0) with current state: Associating, network: Passpoint",
                            "autoJoinSuccess, network Passpoint",
                        }))
        << skeindLog();
    EXPECT_EQ(skeindLog().find("operator-secret"), std::string::npos) << "the password stays out of the log";
}

} // namespace
