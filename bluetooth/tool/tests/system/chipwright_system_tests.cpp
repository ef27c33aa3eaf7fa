// Chipwright started on demand by wardend for "com.corvex.Chipwright",
// booting a simulated first-family controller through the built-in scripts
// of its firmware record, as kelpd asks.
#include <gtest/gtest.h>

#include <chrono>

#include "platform/btcontroller/controller.h"
#include "platform/deviceports/deviceports.h"
#include "platform/dispatch/dispatch.h"
#include "platform/hopwire/hopwire.h"
#include "platform/primlib/values.h"
#include "platform/testing/helper_process.h"
#include "platform/testing/testing.h"
#include "bluetooth/tool/tests/system/service_support.h"

namespace chipwright {
namespace {

namespace hw = tessel::hopwire;
namespace prim = tessel::prim;
using namespace std::chrono_literals;

// The catalogue's product A (its "ProductHash"), with a Murata module.
const std::vector<uint8_t> kProductA = {0x5e, 0x0d, 0x8c, 0x3b, 0x9f, 0x1a, 0x2e, 0x4d, 0x6c, 0x7b,
                                        0x8a, 0x9f, 0x0e, 0x1d, 0x2c, 0x3b, 0x4a, 0x59, 0x68, 0x77};

void describeController(const std::string& id) {
    auto bluetooth = prim::dict(
        {{"name", "bluetooth"},
         {"properties", prim::dict({{"simulated-controller", id},
                                    {"local-mac-address", prim::Data::make({0x00, 0x1A, 0x7D, 0xDA, 0x71, 0x13})}})}});
    auto root = prim::dict({{"name", "device-tree"}, {"children", prim::array({bluetooth})}});
    auto traits = prim::dict({{"ProductHash", prim::Data::make(kProductA)}, {"WifiVendor", "Murata"}});
    ASSERT_TRUE(tessel::deviceports::writeDescription(*prim::dict({{"DeviceTree", root}, {"Traits", traits}})).ok());
}

class ChipwrightSystemTest : public ::testing::Test {
protected:
    void TearDown() override {
        tessel::testing::stopLauncher();
    }
    int64_t runBuiltin(const char* script, std::string* firmware = nullptr, int64_t* manufacturer = nullptr) {
        return chipwright::test::runBuiltinScript(connection_, script, 20s, firmware, manufacturer);
    }
    hw::ConnectionPtr connection_;
};

bool has(const std::optional<std::string>& s, const std::string& part) {
    return s && s->find(part) != std::string::npos;
}

TEST_F(ChipwrightSystemTest, BuiltinScriptsBootTheControllerFromItsFirmwareRecord) {
    describeController("chip1");
    // A BCM4355C0 by its version information.
    tessel::testing::HelperProcess controller(
        "btcontroller", {"--id", "chip1", "--pty", "h4", "--no-air", "--chipset", "100", "--manufacturer", "15",
                         "--lmp-subversion", "0x6103"});
    ASSERT_TRUE(controller.waitForLine("btcontroller ready"));

    std::string firmware;
    int64_t manufacturer = 0;
    EXPECT_EQ(runBuiltin("boot", &firmware, &manufacturer), 0);
    EXPECT_EQ(firmware, "BCM4355C0_Tessel_A_MUR.hcd");
    EXPECT_EQ(manufacturer, 0x6D757261);
    auto status = tessel::btc::controlRequest("chip1", "status");
    // The record's image (265 Write RAM records and the launch), the
    // device tree's address, the predefined speed, the built-in table and
    // the sleep mode of its boot script.
    EXPECT_TRUE(has(status, " patch-records 266")) << status.value_or("");
    EXPECT_FALSE(has(status, " patch none")) << status.value_or("");
    EXPECT_TRUE(has(status, " bdaddr 00:1A:7D:DA:71:13")) << status.value_or("");
    EXPECT_TRUE(has(status, " speed 2400000")) << status.value_or("");
    EXPECT_TRUE(has(status, " table 210:")) << status.value_or("");
    EXPECT_TRUE(has(status, " sleep 01,00,00,01,01,00,01,00,00,00,00,01")) << status.value_or("");

    EXPECT_EQ(runBuiltin("deepsleep"), 0);
    EXPECT_EQ(runBuiltin("init"), 0);
    EXPECT_EQ(runBuiltin("Boot"), 1);
}

TEST_F(ChipwrightSystemTest, ADeviceWithoutAFirmwareRecordFailsTheBoot) {
    auto traits = prim::dict({{"ProductHash", prim::Data::make(std::vector<uint8_t>(20, 0x42))}, {"WifiVendor", "Murata"}});
    ASSERT_TRUE(tessel::deviceports::writeDescription(*prim::dict({{"Traits", traits}})).ok());
    EXPECT_EQ(runBuiltin("boot"), 10);
}

} // namespace
} // namespace chipwright
