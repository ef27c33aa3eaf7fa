// The stack's start against the simulated controller program over the
// virtual controller files: the whole initialisation chain, a command the
// controller never answers, a Hardware Error event, and the parameter-cache
// replay after a controller reset. The stack runs as in the daemon: stack
// thread, stack lock, the transport's receive thread.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "bluetooth/stack/bringup/bringup.h"
#include "bluetooth/stack/devmgr/devmgr.h"
#include "bluetooth/stack/hci/tests/system/stack_lock_scope.h"
#include "bluetooth/stack/hci/zb_hci_flow.h"
#include "bluetooth/stack/hci/zb_hci_init.h"
#include "bluetooth/stack/hci/zb_hci_queue.h"
#include "bluetooth/stack/hci/zb_hci_send.h"
#include "bluetooth/stack/runtime/runtime.h"
#include "bluetooth/stack/runtime/zb_os_testing.h"
#include "bluetooth/stack/support/support.h"
#include "bluetooth/stack/transport/transport.h"
#include "platform/base/paths.h"
#include "platform/log/log.h"
#include "platform/testing/helper_process.h"
#include "platform/testing/testing.h"

namespace {

using namespace std::chrono_literals;
using tessel::testing::HelperProcess;
namespace paths = tessel::paths;

constexpr const char* kAddress = "00:11:22:33:44:55";

using stack_test::Locked;

// One command's answer, written by the callback on the receive thread (or
// the stack thread for a time-out) and read by the test.
struct Answer {
    std::mutex mutex;
    bool done = false;
    ZB_STATUS status = ZB_STATUS_NONE;
    uint32_t value = 0;
};
Answer gAnswer;

void resetAnswer() {
    std::lock_guard<std::mutex> g(gAnswer.mutex);
    gAnswer.done = false;
    gAnswer.status = ZB_STATUS_NONE;
    gAnswer.value = 0;
}
void onStatus(ZB_STATUS status) {
    std::lock_guard<std::mutex> g(gAnswer.mutex);
    gAnswer.status = status;
    gAnswer.done = true;
}
void onU8(ZB_STATUS status, uint8_t value) {
    std::lock_guard<std::mutex> g(gAnswer.mutex);
    gAnswer.status = status;
    gAnswer.value = value;
    gAnswer.done = true;
}

// Sends under the stack lock, then waits without it for the callback.
// Answers the callback's status, or the send's refusal.
ZB_STATUS roundTrip(const std::function<ZB_STATUS()>& send, std::chrono::milliseconds limit = 5s) {
    resetAnswer();
    ZB_STATUS sent;
    {
        Locked lock;
        sent = send();
    }
    if (sent != ZB_OK) return sent;
    const bool answered = tessel::testing::waitFor(
        [] {
            std::lock_guard<std::mutex> g(gAnswer.mutex);
            return gAnswer.done;
        },
        limit);
    if (!answered) return ZB_STATUS_NONE;
    std::lock_guard<std::mutex> g(gAnswer.mutex);
    return gAnswer.status;
}

ZB_STATUS readScanEnable(uint8_t* value) {
    ZB_STATUS s = roundTrip([] {
        return ZB_HCI_SendCommand(ZB_HCI_CMD_ID_READ_SCAN_ENABLE, ZB_HCI_CB(onU8));
    });
    std::lock_guard<std::mutex> g(gAnswer.mutex);
    *value = uint8_t(gAnswer.value);
    return s;
}

// Command Complete waits 2 s instead of 10, so that a lost answer is seen
// quickly; set through the customization hook, after the table's defaults.
ZB_HciConfig gHciConfig;
void shortCommandWait() {
    gHciConfig = *static_cast<const ZB_HciConfig*>(ZB_ConfigTable_GetConfig(ZB_CONFIG_HCI));
    gHciConfig.waitSeconds[0] = 2;
    ZB_ConfigTable_SetConfig(&gHciConfig, ZB_CONFIG_HCI);
}

std::atomic<int> gHardwareErrors{0};
std::atomic<int> gHardwareErrorCode{-1};
void onHardwareError(uint8_t code) {
    gHardwareErrorCode = code;
    gHardwareErrors.fetch_add(1);
}

std::atomic<int> gTimeouts{0};
std::atomic<int> gTimeoutOpcode{0};
std::atomic<int> gTimeoutStatus{0};
void onTimeout(ZB_STATUS status, uint16_t opcode, uint8_t) {
    gTimeoutStatus = status;
    gTimeoutOpcode = opcode;
    gTimeouts.fetch_add(1);
}

// Configuration finished at once, as the stack manager's hook would after
// writing its settings.
ZB_STATUS configDone(ZB_StaticSettingsCompletion completion, void*) {
    completion(ZB_OK);
    return ZB_OK;
}

class HciSystemTest : public ::testing::Test {
protected:
    void SetUp() override {
        controller_ = std::make_unique<HelperProcess>(
            "btcontroller", std::vector<std::string>{"--id", "a", "--address", kAddress, "--name", "sim", "--no-air"});
        ASSERT_TRUE(controller_->waitForLine("btcontroller ready"));
        const std::string value = "VIRT:VIRT:" + paths::resolve("dev/a").string();
        setenv("BT_HCI_TRANSPORT", value.c_str(), 1);
        ZB_Stack_SetStaticSettingsHook(configDone, nullptr);
        ZB_Stack_SetControllerBringUp(true);
    }
    void TearDown() override {
        if (ZB_StackWrapper_IsRunning()) ZB_StackWrapper_Terminate();
        ZB_Stack_SetControllerBringUp(false);
        ZB_Stack_SetStaticSettingsHook(nullptr, nullptr);
        unsetenv("BT_HCI_TRANSPORT");
    }
    void start() {
        ASSERT_EQ(ZB_StackWrapper_Init(1, shortCommandWait), ZB_OK);
        Locked lock;
        ASSERT_EQ(ZB_HCI_GetState(), ZB_HCI_STATE_READY);
    }
    // `btcontroller --control a COMMAND…`; true when it answered "ok".
    bool control(std::vector<std::string> words) {
        std::vector<std::string> args{"--control", "a"};
        args.insert(args.end(), words.begin(), words.end());
        HelperProcess ctl("btcontroller", args);
        const std::string reply = ctl.readLine();
        ctl.wait();
        return reply == "ok";
    }

    std::unique_ptr<HelperProcess> controller_;
};

TEST_F(HciSystemTest, InitialisationChainLearnsTheController) {
    start();
    Locked lock;
    EXPECT_EQ(ZB_HCI_GetInitStatus(), ZB_OK);
    const ZB_HCI_CONTROLLER_INFO* info = ZB_HCI_GetControllerInfo();
    ASSERT_NE(info, nullptr);
    const uint8_t expected[6] = {0x00, 0x11, 0x22, 0x33, 0x44, 0x55};
    EXPECT_EQ(std::memcmp(info->localAddr, expected, 6), 0);
    EXPECT_EQ(info->lmpVersion, 0x09);
    EXPECT_TRUE(info->brEdrSupported);
    EXPECT_TRUE(info->leSupported);
    // ACL 1021 x 8 and LE 251 x 8, as the controller answers them.
    EXPECT_EQ(ZB_HCIFlow_MaxAclLength(), 1021);
    EXPECT_EQ(ZB_HCIAPI_GetTotalNumAclBuffers(), 8);
    EXPECT_EQ(info->leBufferLength, 251);
    EXPECT_EQ(info->leBufferCount, 8);
    EXPECT_EQ(ZB_HCIAPI_GetTotalNumLeBuffers(), 8);
    EXPECT_TRUE(ZB_HCI_IsCommandSupported(ZB_HCI_GetCmdDesc(ZB_HCI_CMD_ID_READ_SCAN_ENABLE)));
}

// A controller that never answers Read Local Version Information fails the
// chain at start: the daemon restarts (exit status 0) so that the launcher
// starts it again.
TEST_F(HciSystemTest, FailedInitialisationRestartsTheDaemon) {
    ASSERT_TRUE(ZB_SetInternalBuildForTesting(false));
    ASSERT_TRUE(control({"drop", "0x1001"}));
    EXPECT_EXIT(
        {
            tessel::log::setMirrorToStderr(true);
            ZB_StackWrapper_Init(1, shortCommandWait);
        },
        ::testing::ExitedWithCode(0), "HCI initialization failed");
}

TEST_F(HciSystemTest, UnansweredCommandTimesOutAndTheQueueGoesOn) {
    start();
    {
        Locked lock;
        ZB_HCI_SetExpectedEventTimeoutHook(onTimeout);
    }
    ASSERT_TRUE(control({"drop", "0x0c19"}));
    uint8_t scan = 0xFF;
    const auto t0 = std::chrono::steady_clock::now();
    EXPECT_EQ(readScanEnable(&scan), ZB_HCI_EXPECTED_EVENT_TIMEOUT);
    EXPECT_GE(std::chrono::steady_clock::now() - t0, 1s);
    EXPECT_EQ(scan, 0) << "a failed read hands zero values";
    EXPECT_EQ(gTimeouts.load(), 1);
    EXPECT_EQ(gTimeoutOpcode.load(), 0x0C19);
    EXPECT_EQ(gTimeoutStatus.load(), ZB_HCI_EXPECTED_EVENT_TIMEOUT);

    // The lost answer does not hold up the next command.
    ASSERT_TRUE(control({"undrop", "0x0c19"}));
    EXPECT_EQ(readScanEnable(&scan), ZB_OK);
    Locked lock;
    ZB_HCI_SetExpectedEventTimeoutHook(nullptr);
}

TEST_F(HciSystemTest, HardwareErrorReachesTheDeviceManager) {
    start();
    {
        Locked lock;
        ASSERT_EQ(ZB_DEVMGR_RegisterHardwareErrorCallback(onHardwareError), ZB_OK);
    }
    ASSERT_TRUE(control({"hwerror", "0x42"}));
    ASSERT_TRUE(tessel::testing::waitFor([] { return gHardwareErrors.load() == 1; }, 5s));
    EXPECT_EQ(gHardwareErrorCode.load(), 0x42);
    // The stack goes on: recovery is the stack manager's.
    uint8_t scan = 0xFF;
    EXPECT_EQ(readScanEnable(&scan), ZB_OK);
}

TEST_F(HciSystemTest, ControllerResetReplaysTheCachedSettings) {
    start();
    ASSERT_EQ(roundTrip([] { return ZB_HCI_SendCommand(ZB_HCI_CMD_ID_WRITE_SCAN_ENABLE, ZB_HCI_CB(onStatus), 3u); }),
              ZB_OK);
    uint8_t scan = 0;
    ASSERT_EQ(readScanEnable(&scan), ZB_OK);
    ASSERT_EQ(scan, 3);

    // The chip resets (it forgets its settings) and the transport reports it.
    ASSERT_EQ(roundTrip([] { return ZB_HCI_Reset(onStatus); }), ZB_OK);
    ASSERT_EQ(readScanEnable(&scan), ZB_OK);
    ASSERT_EQ(scan, 0);
    {
        Locked lock;
        ZB_HCIIfc_DeviceHasBeenReset();
        EXPECT_NE(ZB_HCI_GetState(), ZB_HCI_STATE_READY);
    }
    ASSERT_TRUE(tessel::testing::waitFor(
        [] {
            Locked lock;
            return ZB_HCI_GetState() == ZB_HCI_STATE_READY;
        },
        10s));
    EXPECT_EQ(readScanEnable(&scan), ZB_OK);
    EXPECT_EQ(scan, 3) << "the cached scan enable is written back";
}

} // namespace
