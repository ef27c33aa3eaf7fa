// Two UART transports against the simulated controller over a
// pseudo-terminal: H5 while the controller drops and corrupts its frames
// (every command must still be answered), and H4DS through link
// establishment, sleep, and wake-ups from either side.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "bluetooth/stack/runtime/runtime.h"
#include "bluetooth/stack/support/support.h"
#include "bluetooth/stack/transport/tests/system/line_test_support.h"
#include "bluetooth/stack/transport/zb_h4.h"
#include "bluetooth/stack/transport/zb_h4ds.h"
#include "bluetooth/stack/transport/zb_transport.h"
#include "platform/base/paths.h"
#include "platform/testing/helper_process.h"
#include "platform/testing/testing.h"

namespace {

using namespace transport_test;
using tessel::testing::HelperProcess;
namespace paths = tessel::paths;

class UartFaultsTest : public LineTest {
protected:
    // A command on the controller's control socket, through the program.
    void control(const std::string& id, std::vector<std::string> words) {
        std::vector<std::string> args = {"--control", id};
        args.insert(args.end(), words.begin(), words.end());
        HelperProcess p("btcontroller", args);
        EXPECT_TRUE(p.waitForLine("ok"));
        EXPECT_EQ(p.wait(), 0);
    }

    void startTransport(const std::string& value) { LineTest::startTransport(value, 100); }

    ZB_STATUS send(uint16_t opcode) {
        Locked lock;
        return ZB_Transport_SendRequest(1, opcode, 0);
    }

    // The next received event with that code; the dispatcher runs meanwhile.
    std::optional<Bytes> await(uint8_t code, std::chrono::milliseconds timeout = std::chrono::seconds(8)) {
        std::optional<Bytes> found;
        tessel::testing::waitFor(
            [&] {
                Locked lock;
                runDispatcher();
                for (size_t i = 0; i < gReceived.size(); ++i) {
                    if (gReceived[i].type == 4 && !gReceived[i].bytes.empty() && gReceived[i].bytes[0] == code) {
                        found = gReceived[i].bytes;
                        gReceived.erase(gReceived.begin() + long(i));
                        return true;
                    }
                }
                return false;
            },
            timeout);
        return found;
    }

    // Command Complete for `opcode`, status 0.
    void expectAnswered(uint16_t opcode) {
        auto cc = await(0x0E);
        ASSERT_TRUE(cc) << "no answer to " << opcode;
        ASSERT_GE(cc->size(), 6u);
        EXPECT_EQ(uint16_t((*cc)[3] | (*cc)[4] << 8), opcode);
        EXPECT_EQ((*cc)[5], 0x00);
    }

    uint8_t sleepState() {
        Locked lock;
        runDispatcher();
        return ZB_H4DS_Snapshot().sleepState;
    }

    bool controllerLogHas(const std::string& id, const std::string& needle) {
        return tessel::testing::waitFor(
            [&] {
                std::string text = tessel::testing::readFile(paths::resolve("var/log/btcontroller." + id + ".log"));
                return text.find(needle) != std::string::npos;
            },
            std::chrono::seconds(3));
    }
};

TEST_F(UartFaultsTest, H5SurvivesDroppedAndCorruptedFrames) {
    // Faults from the start of the active link, then more at run time.
    auto proc = controller({"--id", "h5f", "--pty", "h5", "--pty-link", "dev/uart.bluetooth", "--no-air",
                            "--h5drop", "2", "--h5corrupt", "2"});
    startTransport("H5:POSIX");
    const uint16_t kCommands[] = {0x0C03, 0x1009, 0x1001, 0x1005, 0x1002, 0x1003};
    for (uint16_t opcode : kCommands) {
        SCOPED_TRACE(opcode);
        EXPECT_EQ(send(opcode), ZB_OK);
        expectAnswered(opcode);
    }
    EXPECT_TRUE(controllerLogHas("h5f", "dropped (fault)"));
    EXPECT_TRUE(controllerLogHas("h5f", "corrupted (fault)"));

    control("h5f", {"h5drop", "3"});
    control("h5f", {"h5corrupt", "3"});
    for (uint16_t opcode : kCommands) {
        SCOPED_TRACE(opcode);
        EXPECT_EQ(send(opcode), ZB_OK);
        expectAnswered(opcode);
    }
    // Every command also completed on the host side.
    tessel::testing::waitFor(
        [&] {
            Locked lock;
            runDispatcher();
            return gCompleted.size() >= 2 * std::size(kCommands);
        },
        std::chrono::seconds(3));
    Locked lock;
    EXPECT_EQ(gCompleted.size(), 2 * std::size(kCommands));
    for (ZB_STATUS s : gCompleted) EXPECT_EQ(s, ZB_OK);
}

TEST_F(UartFaultsTest, H4DSSleepsAndWakes) {
    auto proc = controller({"--id", "ds", "--pty", "h4ds", "--pty-link", "dev/uart.bluetooth", "--no-air",
                            "--address", "00:00:00:00:00:0D"});
    startTransport("H4DS:POSIX");
    EXPECT_EQ(send(0x0C03), ZB_OK);
    expectAnswered(0x0C03);

    // Quiet: the host offers sleep, the controller agrees, both sleep.
    ASSERT_TRUE(tessel::testing::waitFor([&] { return sleepState() == ZB_H4DS_DS_ASLEEP; }, std::chrono::seconds(5)));

    // The host wakes the controller for a command; it is held meanwhile.
    EXPECT_EQ(send(0x1009), ZB_OK);
    auto cc = await(0x0E);
    ASSERT_TRUE(cc);
    ASSERT_EQ(cc->size(), 12u);
    EXPECT_EQ((*cc)[6], 0x0D);

    // Asleep again, the controller wakes the host for an event of its own.
    ASSERT_TRUE(tessel::testing::waitFor([&] { return sleepState() == ZB_H4DS_DS_ASLEEP; }, std::chrono::seconds(5)));
    control("ds", {"hwerror", "0x42"});
    auto hw = await(0x10);
    ASSERT_TRUE(hw);
    EXPECT_EQ(*hw, (Bytes{0x10, 0x01, 0x42}));
}

} // namespace
