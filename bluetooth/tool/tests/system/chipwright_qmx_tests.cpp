// Chipwright's `qmx` against a simulated second-family chip on its
// pseudo-terminal: images packet by packet, the settings, the status and
// versions, the boot and init sequences from the device's files, and a
// controller that is not open or does not answer.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "bluetooth/tool/tests/system/patch_support.h"
#include "platform/base/paths.h"
#include "platform/btcontroller/bringup.h"
#include "platform/btcontroller/controller.h"
#include "platform/deviceports/deviceports.h"
#include "platform/prefs/prefs.h"
#include "platform/primlib/values.h"
#include "platform/testing/helper_process.h"

namespace chipwright {
namespace {

using namespace std::chrono_literals;
using tessel::testing::HelperProcess;
using Bytes = std::vector<uint8_t>;
using test::writeFile;
using test::anyLineFailed;

// An image of `packets` image packets of 100 bytes, one of them the packet
// that gets no answer, each with its indicator; and the same without
// indicators, as the chip digests it.
Bytes makeImage(int packets, Bytes* digested) {
    Bytes out;
    for (int i = 0; i < packets; ++i) {
        const uint16_t opcode = i == 1 ? 0xFF83 : 0xFF80;
        Bytes packet = {uint8_t(opcode), uint8_t(opcode >> 8), 100};
        for (int j = 0; j < 100; ++j) packet.push_back(uint8_t(i * 11 + j));
        out.push_back(0x01);
        out.insert(out.end(), packet.begin(), packet.end());
        digested->insert(digested->end(), packet.begin(), packet.end());
    }
    return out;
}

std::string status() { return tessel::btc::controlRequest("btcontroller", "status").value_or("no controller"); }
bool has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

class ChipwrightQmxTest : public ::testing::Test {
protected:
    void SetUp() override {
        // A UART device with no traits, whatever an earlier test of the
        // program described under the shared root.
        ASSERT_TRUE(tessel::deviceports::writeDescription(*tessel::prim::dict({})).ok());
        // A chip of the second family, named by its maker's id.
        controller_.emplace("btcontroller", std::vector<std::string>{"--id", "btcontroller", "--pty", "h4", "--no-air",
                                                                     "--chipset", "2000", "--manufacturer", "76"});
        ASSERT_TRUE(controller_->waitForLine("btcontroller ready"));
    }
    static HelperProcess::Run chipwright(const std::string& commands) {
        return HelperProcess::run("Chipwright", {"-c", commands}, 60s);
    }
    std::optional<HelperProcess> controller_;
};

TEST_F(ChipwrightQmxTest, AnImageAndTheSettingsReachTheChip) {
    Bytes digested;
    const std::string path = writeFile("qmx.hcd", makeImage(30, &digested));
    auto run = chipwright("device -D\nqmx -w " + path +
                          "\nqmx -b 921600\nqmx -a 0A:1b:2C:3d:4E:5f\nqmx -n Tessel\nqmx -R\nqmx -t\nqmx -U");
    EXPECT_EQ(run.status, 0) << run.output;
    EXPECT_FALSE(anyLineFailed(run.output)) << run.output;
    const std::string s = status();
    EXPECT_TRUE(has(s, " image-packets 30 image " + tessel::btc::sha256Hex(digested.data(), digested.size()))) << s;
    // The address as written, first pair first.
    EXPECT_TRUE(has(s, " bdaddr 0A:1B:2C:3D:4E:5F")) << s;
    EXPECT_TRUE(has(s, " speed 921600")) << s;
    EXPECT_TRUE(has(s, " name Tessel")) << s;
    EXPECT_TRUE(has(s, " random-seeds 1")) << s;
    // The status report: a BGA chip, its versions and every field.
    EXPECT_TRUE(has(run.output, "CHIP is: BGA")) << run.output;
    EXPECT_TRUE(has(run.output, "MAC FW Version:              2.5.1.0")) << run.output;
    EXPECT_TRUE(has(run.output, "HCI UART Baud Rate:          000e1000")) << run.output;
    EXPECT_TRUE(has(run.output, "PHY bin id:")) << run.output;
    EXPECT_TRUE(has(run.output, "Bluetooth Address:")) << run.output;
}

TEST_F(ChipwrightQmxTest, BootAndInitSequencesLoadTheDevicesImages) {
    Bytes bootDigest, initDigest;
    const std::filesystem::path dir = tessel::paths::root() / "etc/chipwright";
    std::filesystem::create_directories(dir);
    writeFile("etc/chipwright/qmx_boot.hcd", makeImage(5, &bootDigest));
    auto boot = HelperProcess::run("Chipwright", {"-c", "device -D\nqmx -F"}, 60s);
    EXPECT_EQ(boot.status, 0) << boot.output;
    EXPECT_FALSE(anyLineFailed(boot.output)) << boot.output;
    EXPECT_TRUE(has(status(), " image-packets 5 image " + tessel::btc::sha256Hex(bootDigest.data(), bootDigest.size())))
        << status();
    // The boot ends on the device it reopened, at the predefined speed.
    EXPECT_TRUE(has(status(), " speed 2400000")) << status();

    tessel::btc::controlRequest("btcontroller", "power off");
    tessel::btc::controlRequest("btcontroller", "power on");
    writeFile("etc/chipwright/qmx_init.hcd", makeImage(7, &initDigest));
    auto init = chipwright("device -D\nqmx -W");
    EXPECT_EQ(init.status, 0) << init.output;
    EXPECT_FALSE(anyLineFailed(init.output)) << init.output;
    EXPECT_TRUE(has(status(), " image-packets 7 image " + tessel::btc::sha256Hex(initDigest.data(), initDigest.size())))
        << status();
}

TEST_F(ChipwrightQmxTest, BadImagesTablesAndSilentControllersFail) {
    auto prefs = tessel::prefs::Domain::open("com.corvex.Chipwright");
    ASSERT_TRUE(prefs.ok());
    ASSERT_TRUE((*prefs)->setValue("ControllerAnswerTimeout", tessel::prim::Number::fromInt(300)).ok());
    ASSERT_TRUE((*prefs)->synchronize().ok());
    Bytes digested;
    Bytes noIndicator = makeImage(2, &digested);
    noIndicator.erase(noIndicator.begin());
    struct Case {
        const char* name;
        std::string commands;
        const char* message;
    } cases[] = {
        {"no device open", "qmx -U", "First open the port with device -D command"},
        {"a file packet without its indicator", "device -D\nqmx -w " + writeFile("bad.hcd", noIndicator), "qmx returned -1"},
        {"a missing file", "device -D\nqmx -w /nonexistent.hcd", "Unable to load HCD file /nonexistent.hcd"},
        {"no power table for this device", "device -D\nqmx -K", "qmx returned 22"},
        {"an unset $NAME", "device -D\nqmx -b $CW_NO_SUCH_RATE", "environment variable CW_NO_SUCH_RATE is not set"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto run = chipwright(c.commands);
        EXPECT_EQ(run.status, 1) << run.output;
        EXPECT_TRUE(anyLineFailed(run.output)) << run.output;
        EXPECT_TRUE(has(run.output, c.message)) << run.output;
    }
    EXPECT_TRUE(has(status(), " image-packets 0")) << status();
    ASSERT_EQ(tessel::btc::controlRequest("btcontroller", "stall on").value_or(""), "ok");
    auto stalled = chipwright("device -D\nqmx -U");
    EXPECT_EQ(stalled.status, 1) << stalled.output;
    EXPECT_TRUE(anyLineFailed(stalled.output)) << stalled.output;
    EXPECT_TRUE(has(stalled.output, "no answer from the controller")) << stalled.output;
}

} // namespace
} // namespace chipwright
