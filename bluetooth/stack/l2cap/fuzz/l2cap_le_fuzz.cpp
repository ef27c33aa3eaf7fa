// LE signalling commands and K-frames from a peer into the LE credit-based
// layers: connection requests (accepted by an owner), responses to our own
// requests, disconnections, credit packets, SDUs cut into K-frames, and
// pairing outcomes in between. Each input starts from a fresh stack.
//
// Input: records [selector, length, bytes]. Selector bits 0-1: 0 an LE
// signalling C-frame payload, 1 a K-frame for channel 0x0040 + bits 2-3,
// 2 an outgoing connect on the SPSM of the first byte, 3 a pairing outcome
// (status 0 when bit 2 is clear).
#include <cstdint>

#include "bluetooth/stack/hci/hci.h"
#include "bluetooth/stack/l2cap/tests/l2cap_bringup.h"
#include "bluetooth/stack/l2cap/zb_l2cap_chan.h"
#include "bluetooth/stack/l2cap/zb_l2cap_init.h"
#include "bluetooth/stack/l2cap/zb_l2cap_le.h"
#include "bluetooth/stack/l2cap/zb_l2cap_lefc.h"
#include "bluetooth/stack/l2cap/zb_l2cap_sar.h"
#include "bluetooth/stack/l2cap/zb_l2cap_sched.h"
#include "bluetooth/stack/l2cap/zb_l2cap_txq.h"
#include "bluetooth/stack/le/le_stack.h"
#include "bluetooth/stack/support/support.h"

namespace {

void noTimer(uint32_t) {}

void sink(uint16_t, const uint8_t* data, uint16_t length) {
    // Touch every byte so that a read past the SDU shows.
    volatile uint8_t x = 0;
    for (uint16_t i = 0; i < length; ++i) x = static_cast<uint8_t>(x ^ data[i]);
}
void connected(uint16_t, uint16_t, uint16_t, ZB_STATUS) {}
void disconnected(uint16_t, ZB_STATUS) {}

const ZB_LE_L2CAP_PARAMS kParams = {256, 64, 0, 0, 2, 4, 0};

void accept(uint16_t, const uint8_t*, uint16_t cid) {
    (void)LE_L2CAP_Accept(connected, disconnected, sink, cid, &kParams, true);
}

ZB_HCI_CONNECTION* setUp() {
    if (l2cap_test::bringUpL2capWithoutThread(noTimer) != ZB_OK) return nullptr;
    if (LE_SignalMan_Init() != ZB_OK) return nullptr;
    if (LE_L2CAP_Register(0x0080, accept) != ZB_OK) return nullptr;
    const uint8_t typed[7] = {0, 0xC0, 0x1B, 0xDC, 0, 0, 2};
    return ZB_HCI_AllocLeConnection(typed);
}

void tearDown() {
    ZB_HCI_CONNECTION* c = nullptr;
    while (ZB_HCI_NextLeConnection(&c)) {
        ZB_HCI_ReleaseConnection(c);
        c = nullptr;
    }
    BT_L2CAP_Queue_Terminate();
    ZB_L2CAP_Shutdown();
    LE_SMP_Reset();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    ZB_HCI_CONNECTION* le = setUp();
    if (le != nullptr) {
        size_t at = 0;
        while (at + 2 <= size) {
            const uint8_t selector = data[at];
            const size_t length = data[at + 1];
            at += 2;
            if (length > size - at) break;
            const uint8_t* bytes = data + at;
            at += length;
            switch (selector & 3) {
            case 0:
                LE_SignalMan_Recv(le, bytes, static_cast<uint16_t>(length));
                break;
            case 1: {
                ZB_L2CAP_CHANNEL* ch = nullptr;
                const uint16_t cid = static_cast<uint16_t>(LE_L2CAP_CID_FIRST + ((selector >> 2) & 3));
                if (ZB_ChanMan_GetChannel(cid, &ch) == ZB_OK && ch->dynamicPart != nullptr &&
                    ch->dynamicPart->mode == ZB_L2CAP_MODE_LE_CREDIT && ch->dynamicPart->state == 4)
                    (void)LE_L2CAP_Flow_RecvData(ch, bytes, static_cast<uint16_t>(length));
                break;
            }
            case 2: {
                uint16_t cid = 0;
                (void)LE_L2CAP_Connect(connected, disconnected, sink, length != 0 ? bytes[0] : 0x80, le, &kParams,
                                       &cid);
                break;
            }
            default:
                LE_SMP_PairingComplete(le, (selector & 4) ? ZB_STATUS_NO_RESOURCES : ZB_OK, (selector & 8) != 0);
                break;
            }
            // What we answered has left.
            BT_L2CAP_Queue_Flush(ZB_L2CAP_CID_LE_SIGNALLING);
        }
    }
    tearDown();
    return 0;
}
