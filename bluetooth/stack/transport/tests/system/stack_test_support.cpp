#include "bluetooth/stack/transport/tests/system/stack_test_support.h"

#include <chrono>
#include <cstdlib>
#include <mutex>

#include "bluetooth/stack/bringup/bringup.h"
#include "bluetooth/stack/hci/hci.h"
#include "bluetooth/stack/runtime/runtime.h"
#include "bluetooth/stack/transport/tests/system/line_test_support.h"
#include "bluetooth/stack/transport/zb_transport.h"
#include "platform/testing/testing.h"

namespace transport_test {

namespace {

using namespace std::chrono_literals;

std::mutex gMutex;
bool gDone = false;
ZB_STATUS gStatus = ZB_STATUS_NONE;
uint8_t gValue = 0;

void onU8(ZB_STATUS status, uint8_t value) {
    std::lock_guard<std::mutex> g(gMutex);
    gStatus = status;
    gValue = value;
    gDone = true;
}

ZB_STATUS configDone(ZB_StaticSettingsCompletion completion, void*) {
    completion(ZB_OK);
    return ZB_OK;
}

} // namespace

void StackTest::TearDown() {
    if (ZB_StackWrapper_IsRunning()) ZB_StackWrapper_Terminate();
    ZB_Stack_SetControllerBringUp(false);
    ZB_Stack_SetStaticSettingsHook(nullptr, nullptr);
    unsetenv("BT_HCI_TRANSPORT");
}

void StackTest::startController(const std::string& id, std::vector<std::string> args) {
    id_ = id;
    args.insert(args.begin(), {"--id", id});
    controller_ = std::make_unique<tessel::testing::HelperProcess>("btcontroller", std::move(args));
    ASSERT_TRUE(controller_->waitForLine("btcontroller ready"));
}

ZB_STATUS StackTest::startStack(const std::string& transport) {
    setenv("BT_HCI_TRANSPORT", transport.c_str(), 1);
    ZB_Stack_SetStaticSettingsHook(configDone, nullptr);
    ZB_Stack_SetControllerBringUp(true);
    return ZB_StackWrapper_Init(1, nullptr);
}

bool StackTest::control(std::vector<std::string> words) {
    std::vector<std::string> args{"--control", id_};
    args.insert(args.end(), words.begin(), words.end());
    tessel::testing::HelperProcess ctl("btcontroller", args);
    const std::string reply = ctl.readLine();
    ctl.wait();
    return reply == "ok";
}

ZB_STATUS readScanEnable(uint8_t* value) {
    {
        std::lock_guard<std::mutex> g(gMutex);
        gDone = false;
    }
    ZB_STATUS sent;
    {
        Locked lock;
        sent = ZB_HCI_SendCommand(ZB_HCI_CMD_ID_READ_SCAN_ENABLE, ZB_HCI_CB(onU8));
    }
    if (sent != ZB_OK) return sent;
    if (!tessel::testing::waitFor(
            [] {
                std::lock_guard<std::mutex> g(gMutex);
                return gDone;
            },
            5s))
        return ZB_STATUS_NONE;
    std::lock_guard<std::mutex> g(gMutex);
    *value = gValue;
    return gStatus;
}

} // namespace transport_test
