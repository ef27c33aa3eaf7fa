// Peer bytes as HIDP messages on a connected device's control and interrupt
// channels: the header split, answers matched to the pending request
// (GET_REPORT, SET_REPORT, SET_PROTOCOL), virtual cable unplug, report and
// boot protocol input. Each input gets a fresh connection.
//
// Input: byte 0: bits 0-1 the request made first (0 none, 1 GET_REPORT, 2
// SET_REPORT, 3 SET_PROTOCOL), bit 2 boot protocol, bits 4-7 pick the
// incoming MTU (16 + 16 * value); then records [selector, length, bytes]:
// selector bit 0 chooses the interrupt channel.
#include <cstdint>

#include "bluetooth/stack/profiles/hid/tests/hid_test_connection.h"

namespace {

void touch(const uint8_t* p, uint16_t n) {
    volatile uint8_t x = 0;
    for (uint16_t i = 0; p != nullptr && i < n; ++i) x = static_cast<uint8_t>(x ^ p[i]);
}
void connectInd(const uint8_t*, uint16_t) {}
void status(uint16_t, ZB_STATUS) {}
void unplug(uint16_t) {}
void getReport(uint16_t, uint8_t, uint8_t, const uint8_t* d, uint16_t n, uint8_t, uint8_t) { touch(d, n); }
void setReport(uint16_t, uint8_t, const uint8_t* d, uint16_t n, ZB_STATUS) { touch(d, n); }
void setProtocol(uint16_t, uint8_t, ZB_STATUS) {}
void input(uint16_t, const uint8_t* d, uint16_t n, uint8_t, uint8_t) { touch(d, n); }
void keyboard(uint16_t, uint8_t, const uint8_t keys[6]) { touch(keys, 6); }
void mouse(uint16_t, uint8_t, int8_t, int8_t) {}
const ZB_HIDHost_CALLBACKS kCallbacks = {connectInd, status, status, unplug,  getReport, setReport, nullptr, setProtocol,
                                         nullptr,    nullptr, input, nullptr, keyboard,  mouse,     nullptr};

bool start() { return hid_test::start(&kCallbacks); }
using hid_test::channel;
using hid_test::drop;
using hid_test::kDevice;

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const bool ready = start();
    if (!ready || size < 1) return 0;
    const uint16_t mtu = uint16_t(16 + 16 * (data[0] >> 4));
    const uint16_t control = channel(ZB_PSM_HID_CONTROL, mtu);
    const uint16_t interrupt = channel(ZB_PSM_HID_INTERRUPT, mtu);
    const uint16_t handle =
        control != 0 && interrupt != 0
            ? ZB_HIDHost_OpenForTesting(kDevice, control, interrupt, mtu, mtu, (data[0] & 4) ? 0 : 1)
            : 0;
    static const uint8_t kReport[] = {1, 2, 3};
    if (handle != 0) {
        switch (data[0] & 3) {
        case 1: ZB_HIDHost_GetReport(handle, 1, 3, 64); break;
        case 2: ZB_HIDHost_SetReport(handle, 2, kReport, sizeof kReport); break;
        case 3: ZB_HIDHost_SetProtocol(handle, 0); break;
        default: break;
        }
        size_t at = 1;
        while (at + 2 <= size) {
            const bool onInterrupt = data[at] & 1;
            const size_t length = data[at + 1];
            at += 2;
            if (length > size - at) break;
            ZB_HIDHost_ReceiveForTesting(onInterrupt ? interrupt : control, data + at, uint16_t(length));
            at += length;
        }
        // Write completions (the next segments, the confirmations) before the
        // connection goes.
        for (int i = 0; i < 4; ++i) ZB_Dispatch_Run();
        ZB_HIDHost_CloseForTesting(handle);
    }
    drop(control);
    drop(interrupt);
    return 0;
}
