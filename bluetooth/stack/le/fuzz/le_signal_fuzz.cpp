// LE signalling PDUs from a peer, on a link where this stack is master and
// on one where it is slave: connection parameter update requests and
// responses against the rules, Command Rejects, and the credit-based
// commands beside them. Each input starts from a fresh stack.
//
// Input: records [selector, length, bytes]; selector bit 0 picks the slave
// link, the bytes are one C-frame payload (code, identifier, length, data).
#include <cstdint>

#include "bluetooth/stack/hci/hci.h"
#include "bluetooth/stack/l2cap/l2cap.h"
#include "bluetooth/stack/l2cap/tests/l2cap_bringup.h"
#include "bluetooth/stack/le/le_stack.h"
#include "bluetooth/stack/support/support.h"

namespace {

void noTimer(uint32_t) {}

// A link on `handle` from LE Connection Complete, so that LE knows it.
ZB_HCI_CONNECTION* linkUp(uint16_t handle, uint8_t role, uint8_t last) {
    uint8_t event[] = {0x01, 0x00, uint8_t(handle), uint8_t(handle >> 8), role, 0x00, last, 0x00, 0x00, 0xDC, 0x1B,
                       0x00, 0x18, 0x00, 0x00, 0x00, 0xF4, 0x01, 0x00};
    ZB_ByteStream bs;
    ByteStream_Init(bs, event, sizeof event);
    ByteStream_Open(bs, BYTESTREAM_READ);
    LE_HandleLeMetaEvent(&bs, nullptr, uint8_t(sizeof event));
    return ZB_HCI_ConnectionFromHandle(handle);
}

bool setUp() {
    if (l2cap_test::bringUpL2capWithoutThread(noTimer) != ZB_OK) return false;
    if (LE_GAP_Init() != ZB_OK) return false;
    return LE_SignalMan_Init() == ZB_OK;
}

void tearDown() {
    ZB_HCI_CONNECTION* c = nullptr;
    while (ZB_HCI_NextLeConnection(&c)) {
        ZB_HCI_ReleaseConnection(c);
        c = nullptr;
    }
    (void)LE_GAP_Terminate();
    LE_Events_Reset();
    BT_L2CAP_Queue_Terminate();
    ZB_L2CAP_Shutdown();
    LE_SMP_Reset();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (setUp()) {
        ZB_HCI_CONNECTION* links[2] = {linkUp(0x0040, 0, 0x2A), linkUp(0x0041, 1, 0x2B)};
        size_t at = 0;
        while (links[0] != nullptr && links[1] != nullptr && at + 2 <= size) {
            const uint8_t selector = data[at];
            const size_t length = data[at + 1];
            at += 2;
            if (length > size - at) break;
            LE_SignalMan_Recv(links[selector & 1], data + at, static_cast<uint16_t>(length));
            at += length;
        }
    }
    tearDown();
    return 0;
}
