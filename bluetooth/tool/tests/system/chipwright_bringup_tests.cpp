// Chipwright against the simulated controller on its pseudo-terminal: a
// first-family chip booted from a patch file, a controller that does not
// answer, and bad patch files.
#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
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
#include "platform/testing/testing.h"

namespace chipwright {
namespace {

using namespace std::chrono_literals;
using tessel::testing::HelperProcess;
using Bytes = std::vector<uint8_t>;
using test::makePatch;
using test::writeFile;
using test::anyLineFailed;

std::string sha256(const Bytes& b) { return tessel::btc::sha256Hex(b.data(), b.size()); }

std::string status() { return tessel::btc::controlRequest("btcontroller", "status").value_or("no controller"); }

class ChipwrightBringupTest : public ::testing::Test {
protected:
    // A UART device with no traits, whatever an earlier test of the program
    // described under the shared root; a test may describe its own.
    void SetUp() override { ASSERT_TRUE(tessel::deviceports::writeDescription(*tessel::prim::dict({})).ok()); }
    // A first-family chip (BCM4355C0 by its version) behind a pseudo-terminal.
    void startController(std::vector<std::string> extra = {}) {
        std::vector<std::string> args = {"--id",  "btcontroller", "--pty", "h4", "--no-air", "--chipset", "100",
                                         "--manufacturer", "15", "--lmp-subversion", "0x6103"};
        args.insert(args.end(), extra.begin(), extra.end());
        controller_.emplace("btcontroller", args);
        ASSERT_TRUE(controller_->waitForLine("btcontroller ready"));
    }
    // 300 ms for each answer, so that a silent controller fails a line soon.
    static void shortenAnswerTimeout() {
        auto prefs = tessel::prefs::Domain::open("com.corvex.Chipwright");
        ASSERT_TRUE(prefs.ok());
        ASSERT_TRUE((*prefs)->setValue("ControllerAnswerTimeout", tessel::prim::Number::fromInt(300)).ok());
        ASSERT_TRUE((*prefs)->synchronize().ok());
    }
    // The tool's own answer time-out again, for lines that must succeed on
    // a busy machine too.
    static void restoreAnswerTimeout() {
        auto prefs = tessel::prefs::Domain::open("com.corvex.Chipwright");
        ASSERT_TRUE(prefs.ok());
        ASSERT_TRUE((*prefs)->removeValue("ControllerAnswerTimeout").ok());
        ASSERT_TRUE((*prefs)->synchronize().ok());
    }
    HelperProcess::Run chipwright(const std::string& commands) {
        return HelperProcess::run("Chipwright", {"-c", commands}, 60s);
    }
    std::optional<HelperProcess> controller_;
};

TEST_F(ChipwrightBringupTest, BootsTheChipFromAPatchFile) {
    startController();
    const Bytes patch = makePatch(120);
    const std::string path = writeFile("patch.hcd", patch);
    auto run = chipwright("device -D\nhci reset\nbcm -w " + path + "\nbcm -a 00:11:22:33:44:55\nbcm -b 921600\nhci reset");
    EXPECT_EQ(run.status, 0) << run.output;
    EXPECT_FALSE(anyLineFailed(run.output)) << run.output;
    EXPECT_NE(run.output.find("Issued HCI Reset"), std::string::npos) << run.output;
    const std::string s = status();
    EXPECT_NE(s.find(" patch " + sha256(patch) + " patch-records 121"), std::string::npos) << s;
    EXPECT_NE(s.find(" bdaddr 00:11:22:33:44:55"), std::string::npos) << s;
    EXPECT_NE(s.find(" speed 921600"), std::string::npos) << s;
}

TEST_F(ChipwrightBringupTest, BadPatchFilesFailAndStopAtTheLastGoodRecord) {
    startController();
    Bytes truncated = makePatch(3);
    truncated.resize(truncated.size() - 2);
    Bytes notVendor = makePatch(2);
    notVendor.insert(notVendor.begin() + 207, {0x03, 0x0C, 0x00});
    struct Case {
        const char* name;
        std::string path;
        const char* patchState;
    } cases[] = {
        {"ends inside the launch record", writeFile("short.hcd", truncated), " patch loading"},
        {"a record that is not a vendor command", writeFile("odd.hcd", notVendor), " patch loading"},
        {"missing file", (tessel::paths::root() / "none.hcd").string(), " patch none"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto run = chipwright("device -D\nbcm -w " + c.path);
        EXPECT_EQ(run.status, 1) << run.output;
        EXPECT_TRUE(anyLineFailed(run.output)) << run.output;
        EXPECT_NE(run.output.find("bcm returned -1"), std::string::npos) << run.output;
        EXPECT_NE(run.output.find(c.path), std::string::npos) << run.output;
        EXPECT_NE(status().find(c.patchState), std::string::npos) << status();
        // The next boot starts over.
        tessel::btc::controlRequest("btcontroller", "power off");
        tessel::btc::controlRequest("btcontroller", "power on");
    }
}

TEST_F(ChipwrightBringupTest, AControllerThatDoesNotAnswerFailsTheCommand) {
    ASSERT_NO_FATAL_FAILURE(shortenAnswerTimeout());
    for (const char* fault : {"--stall", "--powered-off"}) {
        SCOPED_TRACE(fault);
        startController({fault});
        auto run = chipwright("device -D\nhci reset\nbcm -w /nonexistent");
        EXPECT_EQ(run.status, 1) << run.output;
        EXPECT_TRUE(anyLineFailed(run.output)) << run.output;
        EXPECT_NE(run.output.find("no answer from the controller on UART - com.corvex.uart.bluetooth within 300 ms"),
                  std::string::npos)
            << run.output;
        EXPECT_NE(run.output.find("hci returned 24"), std::string::npos) << run.output;
        controller_.reset();
    }
}

TEST_F(ChipwrightBringupTest, PowerLinesSwitchTheChip) {
    ASSERT_NO_FATAL_FAILURE(shortenAnswerTimeout());
    startController({"--power-lines"});
    // Held open, the power-off line takes the supply away: nothing answers.
    auto off = chipwright("device -D\nwake on\npower off\nhci reset");
    EXPECT_EQ(off.status, 1) << off.output;
    EXPECT_TRUE(anyLineFailed(off.output)) << off.output;
    EXPECT_NE(off.output.find("no answer from the controller"), std::string::npos) << off.output;
    ASSERT_NO_FATAL_FAILURE(restoreAnswerTimeout());
    // A chip that served a host before the boot's power cycle reports the
    // reset when it comes up (as after a restart of kelpd): the tool's reset
    // waits past that report for its own answer.
    auto served = chipwright("device -D\nhci reset");
    EXPECT_EQ(served.status, 0) << served.output;
    EXPECT_FALSE(anyLineFailed(served.output)) << served.output;
    auto cycled = chipwright("device -D\npower off\nmsleep 50\npower on\nmsleep 50\nhci reset");
    EXPECT_EQ(cycled.status, 0) << cycled.output;
    EXPECT_FALSE(anyLineFailed(cycled.output)) << cycled.output;
    EXPECT_NE(tessel::testing::readFile(tessel::paths::logDir() / "btcontroller.btcontroller.log")
                  .find("reset while serving a host"),
              std::string::npos);
    // The tool has ended: every line it held is released.
    EXPECT_NE(status().find(" lines poweroff:released reset:released wake:released power on"), std::string::npos)
        << status();
}

TEST_F(ChipwrightBringupTest, BuiltinSequencesRunFromTheCommandLine) {
    // The catalogue's product A with a Murata module, as kelpd's device has it.
    const std::vector<uint8_t> productA = {0x5e, 0x0d, 0x8c, 0x3b, 0x9f, 0x1a, 0x2e, 0x4d, 0x6c, 0x7b,
                                           0x8a, 0x9f, 0x0e, 0x1d, 0x2c, 0x3b, 0x4a, 0x59, 0x68, 0x77};
    namespace prim = tessel::prim;
    auto bluetooth = prim::dict(
        {{"name", "bluetooth"},
         {"properties", prim::dict({{"local-mac-address", prim::Data::make({0x00, 0x1A, 0x7D, 0xDA, 0x71, 0x13})}})}});
    auto root = prim::dict({{"name", "device-tree"}, {"children", prim::array({bluetooth})}});
    auto traits = prim::dict({{"ProductHash", prim::Data::make(productA)}, {"WifiVendor", "Murata"}});
    ASSERT_TRUE(tessel::deviceports::writeDescription(*prim::dict({{"DeviceTree", root}, {"Traits", traits}})).ok());
    startController({"--power-lines"});
    for (const char* kind : {"boot", "init", "deepsleep"}) {
        SCOPED_TRACE(kind);
        auto run = HelperProcess::run("Chipwright", {"-F", kind}, 60s);
        EXPECT_EQ(run.status, 0) << run.output;
        EXPECT_FALSE(anyLineFailed(run.output)) << run.output;
    }
    EXPECT_NE(status().find(" patch-records 266"), std::string::npos) << status();
    EXPECT_EQ(HelperProcess::run("Chipwright", {"-F", "boot2"}, 60s).status, 1);
    EXPECT_EQ(HelperProcess::run("Chipwright", {"-f", "/nonexistent"}, 60s).status, 3);
}

TEST_F(ChipwrightBringupTest, KernelHciTransportWithItsManagementClient) {
    namespace prim = tessel::prim;
    // Transport encoding 6: the kernel HCI user client.
    auto bluetooth = prim::dict(
        {{"name", "bluetooth"}, {"properties", prim::dict({{"transport-encoding", prim::Data::make({6, 0, 0, 0})}})}});
    auto root = prim::dict({{"name", "device-tree"}, {"children", prim::array({bluetooth})}});
    ASSERT_TRUE(tessel::deviceports::writeDescription(*prim::dict({{"DeviceTree", root}})).ok());
    const Bytes patch = makePatch(60);
    const std::string path = writeFile("kernel.hcd", patch);
    controller_.emplace("btcontroller", std::vector<std::string>{"--id", "btcontroller", "--kpipe", "--no-air",
                                                                 "--chipset", "100"});
    ASSERT_TRUE(controller_->waitForLine("btcontroller ready"));
    auto run = chipwright("device -D\npower off\nmsleep 50\npower on\nmsleep 50\nhci reset\nbcm -w " + path +
                          "\nautobaud\ndevice -C");
    EXPECT_EQ(run.status, 0) << run.output;
    EXPECT_FALSE(anyLineFailed(run.output)) << run.output;
    EXPECT_NE(run.output.find("Issued HCI Reset"), std::string::npos) << run.output;
    EXPECT_NE(run.output.find("autobaud not supported for CorvexBT!"), std::string::npos) << run.output;
    EXPECT_NE(status().find(" patch " + sha256(patch)), std::string::npos) << status();

    // A stalled chip behind the kernel pipes fails the command after the
    // answer time-out too, though the kernel read itself never gives up.
    ASSERT_NO_FATAL_FAILURE(shortenAnswerTimeout());
    ASSERT_EQ(tessel::btc::controlRequest("btcontroller", "stall on").value_or(""), "ok");
    auto stalled = chipwright("device -D\nhci reset\nhci info");
    EXPECT_EQ(stalled.status, 1) << stalled.output;
    EXPECT_TRUE(anyLineFailed(stalled.output)) << stalled.output;
    EXPECT_NE(stalled.output.find("no answer from the controller on CorvexBT HCI device within 300 ms"),
              std::string::npos)
        << stalled.output;
}

// What the hci sub-commands print is the controller's answer, field by
// field: its version, address and name, and the raw return parameters.
TEST_F(ChipwrightBringupTest, HciSubcommandsPrintTheControllersAnswers) {
    startController(
        {"--address", "00:11:22:33:44:55", "--name", "Sandpiper", "--hci-version", "8", "--manufacturer", "76"});
    auto run = chipwright("device -D\nhci info\nhci localName\nhci cmd 0x1009\nhci wse 3\nhci sef 0 0 0\nhci cmd 0");
    EXPECT_EQ(run.status, 0) << run.output;
    EXPECT_FALSE(anyLineFailed(run.output)) << run.output;
    for (const char* line : {"Radio Manufacturer:            Corvex\n",
                             "Bluetooth HCI Specification:   4.2\n",
                             "Bluetooth LMP Subversion:      0x6103\n",
                             "Bluetooth Address:             00:11:22:33:44:55\n",
                             "Local Name: Sandpiper\n",
                             "HCI Command Response: 01 09 10 00 55 44 33 22 11 00 \n",
                             "Write Scan Enable Response: 01 1A 0C 00 \n",
                             "Set Event Filter Response: 01 05 0C 00 \n"})
        EXPECT_NE(run.output.find(line), std::string::npos) << line << run.output;
    // Opcode 0 is nothing to send.
    size_t responses = 0;
    for (size_t at = 0; (at = run.output.find("HCI Command Response:", at)) != std::string::npos; ++at) ++responses;
    EXPECT_EQ(responses, 1u) << run.output;
}

// The exchange under the hci sub-commands takes only the Command Complete:
// a controller that sends another event instead, and then nothing, fails
// the command once the answer time-out has passed.
TEST_F(ChipwrightBringupTest, AnHciExchangeWithoutItsCommandCompleteFails) {
    ASSERT_NO_FATAL_FAILURE(shortenAnswerTimeout());
    startController();
    ASSERT_EQ(tessel::btc::controlRequest("btcontroller", "hwerror-on 0x0c1a 7").value_or(""), "ok");
    auto run = chipwright("device -D\nhci wse 3");
    EXPECT_EQ(run.status, 1) << run.output;
    EXPECT_NE(run.output.find("hci returned 24"), std::string::npos) << run.output;
    EXPECT_EQ(run.output.find("Write Scan Enable Response"), std::string::npos) << run.output;
}

// "reset on" holds the chip off its supply until "reset off"; a pulse holds
// it for the time asked, 10 ms at the least, and needs that time; a word the
// commands do not know fails the line.
TEST_F(ChipwrightBringupTest, ResetHoldsTheChipUntilReleasedAndPulsesForAtLeastTenMs) {
    ASSERT_NO_FATAL_FAILURE(shortenAnswerTimeout());
    startController({"--power-lines"});
    auto held = chipwright("device -D\nreset on\nhci reset");
    EXPECT_EQ(held.status, 1) << held.output;
    EXPECT_NE(held.output.find("no answer from the controller"), std::string::npos) << held.output;
    ASSERT_NO_FATAL_FAILURE(restoreAnswerTimeout());
    auto released = chipwright("device -D\nreset on\nreset off\nmsleep 50\nhci reset");
    EXPECT_EQ(released.status, 0) << released.output;
    EXPECT_FALSE(anyLineFailed(released.output)) << released.output;

    auto pulsed = chipwright("reset pulse 5\nreset pulse 30\nreset pulse");
    EXPECT_EQ(pulsed.status, 0) << pulsed.output;
    const std::string log = tessel::testing::readFile(tessel::paths::logDir() / "Chipwright.log");
    EXPECT_NE(log.find("bluetooth reset was pulsed 10 ms"), std::string::npos) << log;
    EXPECT_NE(log.find("bluetooth reset was pulsed 30 ms"), std::string::npos) << log;
    for (const char* line : {"reset sideways", "wake"}) {
        SCOPED_TRACE(line);
        auto refused = chipwright(line);
        EXPECT_EQ(refused.status, 1) << refused.output;
    }
}

} // namespace
} // namespace chipwright
