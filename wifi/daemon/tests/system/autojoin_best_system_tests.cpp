// skeind on the simulated driver's "best" radio environment (the auto-join
// fixture): with known networks of several securities in range, the daemon
// joins the one auto-join ranks first, and its log shows the attempt.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "platform/primlib/values.h"
#include "platform/testing/testing.h"
#include "wifi/client/skein_client.h"
#include "wifi/daemon/tests/system/autojoin_system_support.h"

namespace prim = tessel::prim;
using namespace std::chrono_literals;
using namespace skeind_test;

namespace {

class AutoJoinBestSystemTest : public AutoJoinSystemTest {
protected:
    const char* fixture() const override { return "best.plist"; }
};

TEST_F(AutoJoinBestSystemTest, JoinsTheTopRankedKnownNetwork) {
    ASSERT_TRUE(tessel::testing::waitFor(
        [&] {
            auto devices = client_->copyDevices().as<prim::Array>();
            return devices && !devices->empty();
        },
        20s))
        << skeindLog().substr(0, 6000);
    ASSERT_EQ(client_->addNetwork(*prim::dict({{"SSID_STR", "CafeOpen"}, {"AP_MODE", 2}})), 0);
    ASSERT_EQ(client_->addNetwork(*personal("OfficeWPA", "office-pass-1", false)), 0);
    ASSERT_EQ(client_->addNetwork(*personal("HomeNet", "home-net-pass", true)), 0);
    ASSERT_EQ(client_->setUserAutoJoinState(true), 0);
    EXPECT_TRUE(tessel::testing::waitFor(
        [] { return driverStatus().find("associated 00:1b:2c:00:00:03") != std::string::npos; }, 60s))
        << driverStatus() << "\n" << skeindLog();
    // The driver links up before the daemon hears of it.
    EXPECT_TRUE(tessel::testing::waitFor(
        [] { return skeindLog().find("Auto join association completed (0)") != std::string::npos; }, 20s));
    EXPECT_TRUE(inOrder(skeindLog(), {
                                         "Enabling automatic association",
                                         "AJScan: Starting Broadcast scan with ALL channels",
                                         "Scanning For Broadcast found: ",
                                         "Attempting auto-join for networks in following order: HomeNet(W, 36), "
                                         "OfficeWPA(W, 11), CafeOpen(1)",
                                         "Attempting auto join association of HomeNet",
                                         "Auto join association completed (0) with current state: Associating",
                                     }))
        << skeindLog();
}

} // namespace
