// Chipwright on a PCIe device (transport encoding 7) against the simulated
// controller behind the converged transport library: the whole image on the
// boot-image transport, then HCI; the module driver's function reset; and a
// missing library, a refused image and a controller that does not answer.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "bluetooth/stack/transport/tests/pcie_library_support.h"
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
using test::makePatch;
using test::writeFile;
using test::anyLineFailed;
namespace prim = tessel::prim;

std::string status() { return tessel::btc::controlRequest("btcontroller", "status").value_or("no controller"); }

bool has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

class ChipwrightPcieTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The tool's log lines on its standard error, where the run's output has them.
        ::setenv("TESSEL_LOG_STDERR", "1", 1);
        // The Wi-Fi side names the combined chip: "BCM" 4377 and the module's "B1".
        ASSERT_NO_FATAL_FAILURE(describe("C=ab m=3.1 s=B1 V=m", prim::dict({{"WifiChipset", "4377"}})));
    }
    static void describe(const char* moduleInfo, const prim::Ref<prim::Dictionary>& traits) {
        auto bluetooth = prim::dict(
            {{"name", "bluetooth"}, {"properties", prim::dict({{"transport-encoding", prim::Data::make({7, 0, 0, 0})}})}});
        auto root = prim::dict({{"name", "device-tree"}, {"children", prim::array({bluetooth})}});
        auto wifi =
            prim::dict({{"name", "CorvexBCMWLANCore"}, {"properties", prim::dict({{"ModuleInfo", moduleInfo}})}});
        ASSERT_TRUE(tessel::deviceports::writeDescription(*prim::dict(
                                                              {{"DeviceTree", root},
                                                               {"Services", prim::array({wifi})},
                                                               {"Traits", traits}}))
                        .ok());
    }
    void TearDown() override { ::unsetenv("TESSEL_LOG_STDERR"); }
    void startController(std::vector<std::string> extra = {}) {
        ASSERT_TRUE(pcie_test::installPcieLibrary());
        std::vector<std::string> args = {"--id",     "btcontroller", "--pcie", "--module-driver",
                                         "--no-air", "--chipset",    "100"};
        args.insert(args.end(), extra.begin(), extra.end());
        controller_.emplace("btcontroller", args);
        ASSERT_TRUE(controller_->waitForLine("btcontroller ready"));
    }
    static HelperProcess::Run chipwright(const std::string& commands) {
        return HelperProcess::run("Chipwright", {"-c", commands}, 60s);
    }
    static void setAnswerTimeout(int ms) {
        auto prefs = tessel::prefs::Domain::open("com.corvex.Chipwright");
        ASSERT_TRUE(prefs.ok());
        ASSERT_TRUE((*prefs)->setValue("ControllerAnswerTimeout", prim::Number::fromInt(ms)).ok());
        ASSERT_TRUE((*prefs)->synchronize().ok());
    }
    std::optional<HelperProcess> controller_;
};

TEST_F(ChipwrightPcieTest, TheWholeImageGoesOverTheBootTransportThenCommandsOverHci) {
    startController();
    // Larger than one message of the library's socket.
    const Bytes image = makePatch(150, 0x00300000, 3);
    const std::string path = writeFile("pcie.hcd", image);
    auto run = chipwright("device -D\nbcm -w " + path + "\nhci reset\nbcm -a 00:11:22:33:44:55");
    EXPECT_EQ(run.status, 0) << run.output;
    EXPECT_FALSE(anyLineFailed(run.output)) << run.output;
    EXPECT_TRUE(has(run.output, "PCIe creating BTI transport")) << run.output;
    EXPECT_TRUE(has(run.output, "ModuleInfo \"C=ab m=3.1 s=B1 V=m\"")) << run.output;
    EXPECT_TRUE(has(run.output, "PCIe successfully transferred FW File")) << run.output;
    EXPECT_TRUE(has(run.output, "PCIe successfully created HCI transport")) << run.output;
    EXPECT_TRUE(has(run.output, "Issued HCI Reset")) << run.output;
    std::string s = status();
    EXPECT_TRUE(has(s, " pcie-firmware running")) << s;
    EXPECT_TRUE(has(s, " pcie-image " + tessel::btc::sha256Hex(image.data(), image.size()) + " " +
                           std::to_string(image.size())))
        << s;
    // The address packet reached the chip without its indicator.
    EXPECT_TRUE(has(s, " bdaddr 00:11:22:33:44:55")) << s;

    // A fresh tool finds the firmware running: the boot ROM refuses the
    // boot-image transport and the tool falls back to HCI.
    auto again = chipwright("device -D\nhci reset");
    EXPECT_EQ(again.status, 0) << again.output;
    EXPECT_FALSE(anyLineFailed(again.output)) << again.output;
    EXPECT_TRUE(has(again.output, "PCIe failed to create BTI transport")) << again.output;
    EXPECT_TRUE(has(again.output, "PCIe successfully created HCI transport")) << again.output;
    // An image for a chip that runs its firmware is refused at once.
    auto late = chipwright("device -D\nbcm -w " + path);
    EXPECT_EQ(late.status, 1) << late.output;
    EXPECT_TRUE(anyLineFailed(late.output)) << late.output;
    EXPECT_TRUE(has(late.output, "PCIe sendImage failed")) << late.output;

    // Power off is the function-level reset: the chip waits in its boot ROM
    // again and the boot-image transport opens first.
    auto reset = chipwright("power off\ndevice -D");
    EXPECT_EQ(reset.status, 0) << reset.output;
    EXPECT_FALSE(anyLineFailed(reset.output)) << reset.output;
    EXPECT_TRUE(has(reset.output, "PCIe FLR")) << reset.output;
    EXPECT_TRUE(has(reset.output, "PCIe successfully created BTI transport")) << reset.output;
    s = status();
    EXPECT_TRUE(has(s, " pcie-firmware boot")) << s;
    EXPECT_TRUE(has(s, " module-function-resets 1")) << s;
}

TEST_F(ChipwrightPcieTest, ARefusedImageOrASilentControllerFailsTheCommand) {
    setAnswerTimeout(300);
    startController();
    const std::string path = writeFile("pcie.hcd", makePatch(20, 0x00300000, 3));
    ASSERT_EQ(tessel::btc::controlRequest("btcontroller", "pcie-refuse-images 1").value_or(""), "ok");
    auto refused = chipwright("device -D\nbcm -w " + path);
    EXPECT_EQ(refused.status, 1) << refused.output;
    EXPECT_TRUE(anyLineFailed(refused.output)) << refused.output;
    EXPECT_TRUE(has(refused.output, "PCIe sendImage failed")) << refused.output;
    EXPECT_TRUE(has(status(), " pcie-firmware boot pcie-image none pcie-images-refused 1")) << status();

    ASSERT_EQ(tessel::btc::controlRequest("btcontroller", "stall on").value_or(""), "ok");
    auto stalled = chipwright("device -D\nbcm -w " + path + "\nhci reset");
    EXPECT_EQ(stalled.status, 1) << stalled.output;
    EXPECT_TRUE(anyLineFailed(stalled.output)) << stalled.output;
    EXPECT_TRUE(has(stalled.output, "no answer from the controller on PCIE within 300 ms")) << stalled.output;
}

TEST_F(ChipwrightPcieTest, WithoutTheLibraryOrTheModuleDriverNothingOpens) {
    // No library under the root (an earlier test may have put it there) and
    // no controller.
    std::error_code ec;
    std::filesystem::remove(tessel::paths::resolve("usr/lib/CorvexConvergedTransport.dylib"), ec);
    auto run = chipwright("device -D\ndevice -D\npower off");
    EXPECT_EQ(run.status, 1) << run.output;
    EXPECT_TRUE(anyLineFailed(run.output)) << run.output;
    const std::string& out = run.output;
    EXPECT_TRUE(has(out, "PCIe failed to dlopen ")) << out;
    // Loaded once: the second open fails without trying again.
    EXPECT_EQ(out.find("PCIe failed to dlopen "), out.rfind("PCIe failed to dlopen ")) << out;
    const size_t first = out.find("PCIe failed to load transport library");
    ASSERT_NE(first, std::string::npos) << out;
    EXPECT_NE(out.find("PCIe failed to load transport library", first + 1), std::string::npos) << out;
    EXPECT_TRUE(has(out, "Unable to open device.")) << out;
    EXPECT_TRUE(has(out, "PCIe could not find CorvexBluetoothModule service")) << out;
}

// The long power table of the B2 module: two chunks, each logged with the
// parameter bytes it carries.
TEST_F(ChipwrightPcieTest, TheLongPowerTableIsSentInTwoLoggedChunks) {
    const Bytes product = {0x0f, 0x1e, 0x2d, 0x3c, 0x4b, 0x5a, 0x69, 0x78, 0x87, 0x96,
                           0xa5, 0xb4, 0xc3, 0xd2, 0xe1, 0xf0, 0x0f, 0x1e, 0x2d, 0x3c};
    ASSERT_NO_FATAL_FAILURE(describe("C=ab m=3.1 s=B2 V=m", prim::dict({{"ProductHash", prim::Data::make(product)},
                                                                          {"WifiVendor", "Murata"},
                                                                          {"WifiChipset", "4377"}})));
    Bytes table(378);
    for (size_t i = 0; i < table.size(); ++i) table[i] = uint8_t(i * 3 + 1);
    const std::filesystem::path firmware = tessel::paths::root() / "usr/share/firmware/bluetooth";
    std::filesystem::create_directories(firmware);
    std::ofstream(firmware / "BCM4377B2_Tessel_C_MURK_R_01.ptb", std::fstream::binary)
        .write(reinterpret_cast<const char*>(table.data()), std::streamsize(table.size()));
    startController();
    // The loaded image's name names the module that takes the long table.
    const std::string path = writeFile("Harrier.hcd", makePatch(20, 0x00300000, 3));
    auto run = chipwright("device -D\nbcm -w " + path + "\nbcm -x");
    auto hex = [](const uint8_t* b, size_t n) {
        std::string out;
        for (size_t i = 0; i < n; ++i) {
            char pair[3];
            std::snprintf(pair, sizeof pair, "%02x", b[i]);
            out += pair;
        }
        return out;
    };
    Bytes first = {1, 0}, second = {0, 0};
    first.insert(first.end(), table.begin(), table.begin() + 207);
    second.insert(second.end(), table.begin() + 207, table.end());
    second.resize(209, 0);
    EXPECT_TRUE(has(run.output, "Regulatory data : " + hex(table.data(), table.size()))) << run.output;
    EXPECT_TRUE(has(run.output, "Loading 207 bytes of ptb data: " + hex(first.data(), first.size()))) << run.output;
    EXPECT_TRUE(has(run.output, "Loading 171 bytes of ptb data: " + hex(second.data(), second.size()))) << run.output;
}

} // namespace
} // namespace chipwright
