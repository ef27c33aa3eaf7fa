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

#include "bluetooth/stack/hci/hci.h"
#include "bluetooth/stack/l2cap/l2cap.h"
#include "bluetooth/stack/l2cap/tests/l2cap_bringup.h"
#include "bluetooth/stack/profiles/hid/hid.h"
#include "bluetooth/stack/profiles/hid/zb_hid_host_testing.h"
#include "bluetooth/stack/support/support.h"

namespace {

const uint8_t kDevice[6] = {0, 0x1B, 0xDC, 0, 0, 9};
constexpr uint16_t kControl = 0x0150;
constexpr uint16_t kInterrupt = 0x0151;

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

void noTimer(uint32_t) {}
void noConnect(uint16_t, uint16_t, uint16_t, ZB_STATUS) {}
void noDisconnect(uint16_t, ZB_STATUS) {}
void noData(uint16_t, const uint8_t*, uint16_t) {}

bool start() {
    if (l2cap_test::bringUpL2capWithoutThread(noTimer) != ZB_OK) return false;
    if (ZB_HCI_AllocAclConnection(kDevice, ZB_HCI_CONN_CONNECTED) == nullptr) return false;
    const ZB_HIDHost_CONFIG config{2};
    return ZB_HIDHost_Register(&config, &kCallbacks) == ZB_OK;
}

// An open L2CAP channel for the host's requests to be written on (they
// stay queued: there is no transmit thread).
uint16_t channel(uint16_t psm, uint16_t mtu) {
    ZB_L2CAP_CONNECT_PARAMS params{};
    params.inMtu = mtu < 128 ? 128 : mtu;
    params.flushTimeout = 0xFFFF;
    uint16_t cid = 0;
    if (ZB_L2CAP_createChannelForFastConnect(psm, &params, kDevice, noConnect, noDisconnect, noData, &cid, nullptr) !=
        ZB_OK)
        return 0;
    if (ZB_L2CAP_CHANNEL* ch = nullptr; ZB_ChanMan_GetChannel(cid, &ch) == ZB_OK)
        ZB_ChanMan_GetDynamicInfo(ch)->outMtu = mtu;
    return cid;
}

void drop(uint16_t cid) {
    ZB_L2CAP_CHANNEL* ch = nullptr;
    if (cid != 0 && ZB_ChanMan_GetChannel(cid, &ch) == ZB_OK) ZB_ChanMan_FreeChannel(ch);
}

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
        ZB_HIDHost_CloseForTesting(handle);
    }
    drop(control);
    drop(interrupt);
    return 0;
}
