// The vendor command layer against the simulated controller program running
// as a first-family chipset: commands built by the layer go through HCI and
// the virtual controller files, the controller's answers come back through
// the family's completion parsers and its vendor event parser. The stack
// runs as in the daemon: stack thread, stack lock, the receive thread.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "bluetooth/stack/bringup/bringup.h"
#include "bluetooth/stack/hci/tests/system/stack_lock_scope.h"
#include "bluetooth/stack/runtime/runtime.h"
#include "bluetooth/stack/vsc/vsc.h"
#include "platform/base/paths.h"
#include "platform/testing/helper_process.h"
#include "platform/testing/testing.h"

namespace {

using namespace std::chrono_literals;
using tessel::testing::HelperProcess;

using stack_test::Locked;

// The answer of one command, written on the receive thread.
struct Answer {
    std::mutex mutex;
    bool done = false;
    ZB_STATUS status = ZB_STATUS_NONE;
    uint32_t value = 0;
};
Answer gAnswer;

void record(ZB_STATUS status, uint32_t value) {
    std::lock_guard<std::mutex> g(gAnswer.mutex);
    gAnswer.status = status;
    gAnswer.value = value;
    gAnswer.done = true;
}
void onStatus(ZB_STATUS status) { record(status, 0); }
void onByte(ZB_STATUS status, uint8_t value) { record(status, value); }
void onWord(ZB_STATUS status, uint32_t value) { record(status, value); }

// Builds and sends under the stack lock, then waits without it for the
// callback; the entry point's refusal, the callback's status, or none.
ZB_STATUS roundTrip(const std::function<ZB_STATUS()>& send, uint32_t* value = nullptr) {
    {
        std::lock_guard<std::mutex> g(gAnswer.mutex);
        gAnswer.done = false;
        gAnswer.status = ZB_STATUS_NONE;
        gAnswer.value = 0;
    }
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
        10s);
    if (!answered) return ZB_STATUS_NONE;
    std::lock_guard<std::mutex> g(gAnswer.mutex);
    if (value != nullptr) *value = gAnswer.value;
    return gAnswer.status;
}

ZB_STATUS configDone(ZB_StaticSettingsCompletion completion, void*) {
    completion(ZB_OK);
    return ZB_OK;
}

class VscSystemTest : public ::testing::Test {
protected:
    // A controller (with `--chipset chipset` when given) and the stack on it.
    void start(const std::vector<std::string>& extra, uint32_t chipset) {
        std::vector<std::string> args{"--id", "v", "--address", "00:11:22:33:44:55", "--no-air"};
        args.insert(args.end(), extra.begin(), extra.end());
        controller_ = std::make_unique<HelperProcess>("btcontroller", args);
        ASSERT_TRUE(controller_->waitForLine("btcontroller ready"));
        const std::string transport = "VIRT:VIRT:" + tessel::paths::resolve("dev/v").string();
        setenv("BT_HCI_TRANSPORT", transport.c_str(), 1);
        ZB_Stack_SetStaticSettingsHook(configDone, nullptr);
        ZB_Stack_SetControllerBringUp(true);
        ASSERT_EQ(ZB_StackWrapper_Init(1, nullptr), ZB_OK);
        Locked lock;
        ASSERT_EQ(ZB_VSC_Init(chipset, nullptr), ZB_OK);
    }
    void TearDown() override {
        if (ZB_StackWrapper_IsRunning()) ZB_StackWrapper_Terminate();
        ZB_Stack_SetControllerBringUp(false);
        ZB_Stack_SetStaticSettingsHook(nullptr, nullptr);
        unsetenv("BT_HCI_TRANSPORT");
    }
    std::unique_ptr<HelperProcess> controller_;
};

TEST_F(VscSystemTest, FirstFamilyCommandsRoundTripThroughTheController) {
    start({"--chipset", "7"}, 7);
    uint32_t value = 0xFF;
    // A setting the controller keeps and reads back.
    EXPECT_EQ(roundTrip([] { return BT_VSC_ReadLeSettings(onByte); }, &value), ZB_OK);
    EXPECT_EQ(value, 0u);
    EXPECT_EQ(roundTrip([] { return BT_VSC_ChangeLeSettings(5, onStatus); }), ZB_OK);
    EXPECT_EQ(roundTrip([] { return BT_VSC_ReadLeSettings(onByte); }, &value), ZB_OK);
    EXPECT_EQ(value, 5u);
    // An LE meta answer pairs by its echoed sub-operation; the parser reads after it.
    EXPECT_EQ(roundTrip([] { return BT_VSC_LeMetaGetZoneMonitorCap(onByte); }, &value), ZB_OK);
    EXPECT_EQ(value, 1u);
    // The power consumption answer comes as a vendor event after the Command Status.
    EXPECT_EQ(roundTrip([] { return BT_VSC_GetPowerConsumption(onWord); }, &value), ZB_OK);
    EXPECT_EQ(value, 10000u);
    // An operation of the other family is refused before anything is sent.
    EXPECT_EQ(roundTrip([] { return BT_VSC_SetTraceMode(1, onStatus); }), BT_VSC_NOT_IMPLEMENTED_ERROR);
}

TEST_F(VscSystemTest, GenericControllerRefusesVendorCommands) {
    start({}, 7);
    EXPECT_EQ(roundTrip([] { return BT_VSC_ChangeLeSettings(5, onStatus); }), ZB_HCI_ErrorToStatus(0x01));
    uint32_t value = 0xFF;
    EXPECT_EQ(roundTrip([] { return BT_VSC_ReadLeSettings(onByte); }, &value), ZB_HCI_ErrorToStatus(0x01));
    EXPECT_EQ(value, 0u) << "a failed read hands zero";
}

} // namespace
