// The kernel-pipe transport against the simulated controller behind its
// simulated HCI driver (`btcontroller --kpipe`): the stack starts over it
// and runs the whole HCI initialisation chain, commands go both ways, a
// read the driver aborts is read again, and a read failing with the device
// error ends the daemon with 1214.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "bluetooth/stack/hci/hci.h"
#include "bluetooth/stack/runtime/runtime.h"
#include "bluetooth/stack/runtime/zb_os_testing.h"
#include "bluetooth/stack/support/support.h"
#include "bluetooth/stack/transport/tests/system/line_test_support.h"
#include "bluetooth/stack/transport/tests/system/stack_test_support.h"
#include "bluetooth/stack/transport/zb_corvexbt.h"
#include "bluetooth/stack/transport/zb_transport.h"
#include "platform/log/log.h"
#include "platform/testing/helper_process.h"
#include "platform/testing/testing.h"

namespace {

using namespace std::chrono_literals;
using tessel::testing::HelperProcess;
using transport_test::Locked;
using transport_test::readScanEnable;
using transport_test::StackTest;

class CorvexBTStackTest : public StackTest {
protected:
    void startKpipeController() { startController("k", {"--kpipe", "--address", "00:11:22:33:44:66", "--no-air"}); }
    void start() {
        ASSERT_EQ(startStack("CORVEXBT"), ZB_OK);
        Locked lock;
        ASSERT_EQ(ZB_HCI_GetState(), ZB_HCI_STATE_READY);
    }
};

class CorvexBTSystemTest : public CorvexBTStackTest {
protected:
    void SetUp() override { startKpipeController(); }
};

// The death test's child runs the program afresh and starts its own
// controller: one the parent had started would already serve the driver's
// pipes, and a second is refused.
using CorvexBTDeathTest = CorvexBTStackTest;

TEST_F(CorvexBTSystemTest, InitialisationChainOverKernelPipes) {
    // The transport's counters live as long as the process and go on from
    // an earlier case; this case's controller numbers its events from 0,
    // which the receive side follows after its first event.
    const uint8_t sentBefore = ZB_CorvexBT_Snapshot().sequence[0];
    start();
    {
        Locked lock;
        EXPECT_EQ(ZB_HCI_GetInitStatus(), ZB_OK);
        const ZB_HCI_CONTROLLER_INFO* info = ZB_HCI_GetControllerInfo();
        ASSERT_NE(info, nullptr);
        const uint8_t expected[6] = {0x00, 0x11, 0x22, 0x33, 0x44, 0x66};
        EXPECT_EQ(std::memcmp(info->localAddr, expected, 6), 0);
        // Pipe 1 carries items of 1030 bytes.
        EXPECT_EQ(ZB_Transport_MaxPacketSize(), 1029);
    }
    // The stack may send its next command as soon as it is ready: its
    // event can still be on the way.
    ZB_CorvexBTSnapshot s{};
    tessel::testing::waitFor(
        [&] {
            Locked lock;
            s = ZB_CorvexBT_Snapshot();
            return s.sequence[5] == uint8_t(s.sequence[0] - sentBefore);
        },
        10s);
    const uint8_t sent = uint8_t(s.sequence[0] - sentBefore);
    EXPECT_TRUE(s.open);
    EXPECT_TRUE(s.threadRunning);
    EXPECT_GT(sent, 5) << "every command of the chain went out on pipe 0";
    EXPECT_EQ(s.sequence[5], sent) << "one event back for each";
    uint8_t scan = 0xFF;
    EXPECT_EQ(readScanEnable(&scan), ZB_OK);
    EXPECT_EQ(scan, 0);

    // An aborted read is read again; nothing is lost.
    ASSERT_TRUE(control({"kpipe-read-fail", "aborted"}));
    EXPECT_EQ(readScanEnable(&scan), ZB_OK);
    EXPECT_TRUE(tessel::testing::readFile(tessel::log::logFilePath())
                    .find("method kCorvexBTHciRead was aborted by signal! Read again") != std::string::npos);

    ZB_StackWrapper_Terminate();
    EXPECT_FALSE(ZB_CorvexBT_Snapshot().open);
    EXPECT_FALSE(ZB_CorvexBT_Snapshot().threadRunning);
}

TEST_F(CorvexBTDeathTest, ReadDeviceErrorIsFatal) {
    ASSERT_TRUE(ZB_SetInternalBuildForTesting(false));
    EXPECT_DEATH(
        {
            tessel::log::setMirrorToStderr(true);
            startKpipeController();
            start();
            control({"kpipe-read-fail", "device"});
            // The receive thread ends the process.
            tessel::testing::waitFor([] { return false; }, 10s);
        },
        "ZB_HCIIfc_FatalErrorDetected[^\n]*1214(.|\n)*Bluetooth fatal error - crashing \\{ build: release, reason: 1214");
}

} // namespace
