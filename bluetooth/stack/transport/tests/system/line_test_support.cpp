#include "bluetooth/stack/transport/tests/system/line_test_support.h"

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <thread>

#include "bluetooth/stack/runtime/runtime.h"
#include "bluetooth/stack/support/support.h"
#include "bluetooth/stack/transport/zb_h4.h"
#include "bluetooth/stack/transport/zb_transport.h"

namespace transport_test {

std::vector<Packet> gReceived;
std::vector<ZB_STATUS> gCompleted;
Bytes gPayload;

namespace {

void onData(uint8_t type, const uint8_t* bytes, uint16_t length) {
    gReceived.push_back({type, Bytes(bytes, bytes + length)});
}
void onCompleted(uint8_t, ZB_STATUS status) { gCompleted.push_back(status); }
void onReset(void) {}
void onCopy(uint8_t* destination) { std::memcpy(destination, gPayload.data(), gPayload.size()); }
void onSent(uint16_t, const uint8_t*, size_t, uint8_t) {}
void onTraced(const uint8_t*, size_t, uint8_t) {}
void onNote(const char*) {}
bool onWakeModel(void) { return false; }
const ZB_H4Calls kCalls = {onData, onCompleted, onReset, onCopy, onSent, onTraced, onNote, onWakeModel};

void noTimer(uint32_t) {}

} // namespace

Locked::Locked() { ZB_StackLock_Acquire(); }
Locked::~Locked() { ZB_StackLock_Release(); }

void runDispatcher() {
    for (int i = 0; i < 16; ++i) ZB_Dispatch_Run();
}

void LineTest::SetUp() {
    ZB_H4_SetCallsForTesting(&kCalls);
    ZB_StackWrapperToken_Init();
    Locked lock;
    ZB_InitFlags_Clear();
    ZB_ConfigTable_Init();
    ZB_Dispatch_Init(nullptr, noTimer);
    gReceived.clear();
    gCompleted.clear();
    gPayload.clear();
}

void LineTest::TearDown() {
    {
        Locked lock;
        ZB_Transport_Terminate();
    }
    ZB_H4_SetCallsForTesting(nullptr);
    unsetenv("BT_HCI_TRANSPORT");
}

std::unique_ptr<tessel::testing::HelperProcess> LineTest::controller(std::vector<std::string> args) {
    auto p = std::make_unique<tessel::testing::HelperProcess>("btcontroller", std::move(args));
    EXPECT_TRUE(p->waitForLine("btcontroller ready"));
    return p;
}

void LineTest::startTransport(const std::string& value, int attempts) {
    setenv("BT_HCI_TRANSPORT", value.c_str(), 1);
    ZB_STATUS status;
    {
        Locked lock;
        status = ZB_Transport_Init();
    }
    for (int i = 0; i < attempts && status == ZB_STATUS_INITIALIZATION_PENDING; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        Locked lock;
        runDispatcher();
        status = ZB_Transport_IsReady();
    }
    ASSERT_EQ(status, ZB_OK);
}

} // namespace transport_test
