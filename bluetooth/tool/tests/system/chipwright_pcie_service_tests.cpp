// The built-in scripts of a PCIe product (the catalogue's product C, a
// BCM4377B1 by its Wi-Fi side) against the simulated controller behind the
// converged transport library: from the command line, and through the
// service, whose failed boot is retried and then power-cycles the chip.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <chrono>
#include <filesystem>
#include <fstream>

#include "bluetooth/stack/transport/tests/pcie_library_support.h"
#include "platform/base/paths.h"
#include "platform/btcontroller/controller.h"
#include "platform/deviceports/deviceports.h"
#include "platform/dispatch/dispatch.h"
#include "platform/hopwire/hopwire.h"
#include "platform/primlib/values.h"
#include "platform/testing/helper_process.h"
#include "platform/testing/testing.h"
#include "bluetooth/tool/tests/system/patch_support.h"
#include "bluetooth/tool/tests/system/service_support.h"

namespace chipwright {
namespace {

namespace hw = tessel::hopwire;
namespace prim = tessel::prim;
namespace fs = std::filesystem;
using namespace std::chrono_literals;
using test::anyLineFailed;
using tessel::testing::HelperProcess;

const std::vector<uint8_t> kProductC = {0x0f, 0x1e, 0x2d, 0x3c, 0x4b, 0x5a, 0x69, 0x78, 0x87, 0x96,
                                        0xa5, 0xb4, 0xc3, 0xd2, 0xe1, 0xf0, 0x0f, 0x1e, 0x2d, 0x3c};

std::string status() { return tessel::btc::controlRequest("btcontroller", "status").value_or("no controller"); }

bool has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

class ChipwrightPcieServiceTest : public ::testing::Test {
protected:
    void SetUp() override {
        auto bluetooth = prim::dict(
            {{"name", "bluetooth"},
             {"properties", prim::dict({{"transport-encoding", prim::Data::make({7, 0, 0, 0})},
                                        {"local-mac-address", prim::Data::make({0x00, 0x1A, 0x7D, 0xDA, 0x71, 0x14})}})}});
        auto root = prim::dict({{"name", "device-tree"}, {"children", prim::array({bluetooth})}});
        auto wifi = prim::dict({{"name", "CorvexBCMWLANCore"},
                                {"properties", prim::dict({{"ModuleInfo", "C=ab m=3.1 s=B1 V=m"}})}});
        auto traits = prim::dict(
            {{"ProductHash", prim::Data::make(kProductC)}, {"WifiVendor", "Murata"}, {"WifiChipset", "4377"}});
        ASSERT_TRUE(tessel::deviceports::writeDescription(
                        *prim::dict({{"DeviceTree", root}, {"Services", prim::array({wifi})}, {"Traits", traits}}))
                        .ok());
        // The catalogue's ".bin" files where the tool looks for them.
        const fs::path firmware = tessel::paths::root() / "usr/share/firmware/bluetooth";
        fs::create_directories(firmware);
        for (const auto& f : fs::directory_iterator(CHIPWRIGHT_FIRMWARE_DIR))
            fs::copy_file(f.path(), firmware / f.path().filename(), fs::copy_options::overwrite_existing);
        // The chip's regulatory table, found by the record's pattern without a SKU.
        std::vector<char> table(210);
        for (size_t i = 0; i < table.size(); ++i) table[i] = char(i * 5 + 1);
        std::ofstream(firmware / "BCM4377B1_Tessel_C_MURK_R_01.ptb", std::fstream::binary).write(table.data(), 210);
        ASSERT_TRUE(pcie_test::installPcieLibrary());
        controller_.emplace("btcontroller", std::vector<std::string>{"--id", "btcontroller", "--pcie", "--module-driver",
                                                                     "--no-air", "--chipset", "100"});
        ASSERT_TRUE(controller_->waitForLine("btcontroller ready"));
    }
    void TearDown() override {
        tessel::testing::stopLauncher();
    }
    int64_t runBuiltin(const char* script, std::string* firmware = nullptr) {
        return chipwright::test::runBuiltinScript(connection_, script, 25s, firmware);
    }
    std::optional<HelperProcess> controller_;
    hw::ConnectionPtr connection_;
};

TEST_F(ChipwrightPcieServiceTest, EachScriptKindRunsFromTheCommandLine) {
    for (const char* kind : {"boot", "init", "deepsleep"}) {
        SCOPED_TRACE(kind);
        auto run = HelperProcess::run("Chipwright", {"-F", kind}, 60s);
        EXPECT_EQ(run.status, 0) << run.output;
        EXPECT_FALSE(anyLineFailed(run.output)) << run.output;
    }
    const std::string s = status();
    EXPECT_TRUE(has(s, " pcie-firmware running pcie-image ")) << s;
    EXPECT_TRUE(has(s, " bdaddr 00:1A:7D:DA:71:14")) << s;
    EXPECT_TRUE(has(s, " table 210:")) << s;
    // The boot's power off is the function-level reset.
    EXPECT_TRUE(has(s, " module-function-resets 1")) << s;
}

TEST_F(ChipwrightPcieServiceTest, AFailedBootIsRetriedAndTheNextScriptPowerCyclesTheChip) {
    ASSERT_EQ(tessel::btc::controlRequest("btcontroller", "pcie-refuse-images 2").value_or(""), "ok");
    EXPECT_NE(runBuiltin("boot"), 0);
    EXPECT_TRUE(has(status(), " pcie-images-refused 2 ")) << status();

    // The power cycle fails: -1, nothing run, still pending.
    ASSERT_EQ(tessel::btc::controlRequest("btcontroller", "module-fail on").value_or(""), "ok");
    EXPECT_EQ(runBuiltin("boot"), -1);
    EXPECT_TRUE(has(status(), " module-power-cycles 0 ")) << status();

    ASSERT_EQ(tessel::btc::controlRequest("btcontroller", "module-fail off").value_or(""), "ok");
    std::string firmware;
    EXPECT_EQ(runBuiltin("boot", &firmware), 0);
    EXPECT_EQ(firmware, "BCM4377B1_Tessel_C_MUR.bin");
    const std::string s = status();
    EXPECT_TRUE(has(s, " module-power-cycles 1 ")) << s;
    EXPECT_TRUE(has(s, " pcie-firmware running")) << s;
}

} // namespace
} // namespace chipwright
