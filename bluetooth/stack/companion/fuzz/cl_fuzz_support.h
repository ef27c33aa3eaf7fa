// What the companion-link fuzz targets share: a fresh stack per input
// (L2CAP without its thread, the companion link, a master link with its peer
// and a slave link without one), the services registered on it, and the
// passes that let queued writes complete.
#pragma once

#include <cstddef>
#include <cstdint>

#include "bluetooth/stack/companion/companion.h"
#include "bluetooth/stack/hci/hci.h"
#include "bluetooth/stack/l2cap/l2cap.h"
#include "bluetooth/stack/l2cap/tests/l2cap_bringup.h"
#include "bluetooth/stack/le/le_stack.h"
#include "bluetooth/stack/support/support.h"

namespace cl_fuzz {

inline void noTimer(uint32_t) {}

// Touches every byte so that a read past the data shows.
inline void sink(uint16_t, const uint8_t* data, uint16_t length) {
    volatile uint8_t x = 0;
    for (uint16_t i = 0; i < length; ++i) x = static_cast<uint8_t>(x ^ data[i]);
}
inline void opened(ZB_HCI_CONNECTION*, uint16_t, const uint8_t* name, uint8_t length, uint32_t, uint8_t) {
    sink(0, name, length);
}
inline void closed(uint16_t) {}
inline void unregistered(const uint8_t* name, uint8_t length, uint32_t) { sink(0, name, length); }
inline const BT_CL_ServiceCallbacks kCallbacks = {nullptr, opened, closed, sink, unregistered};

struct Links {
    ZB_HCI_CONNECTION* master = nullptr;
    ZB_HCI_CONNECTION* slave = nullptr;
};

inline void registerService(const char* name, uint32_t type, uint8_t priority, uint8_t encryption) {
    uint8_t length = 0;
    while (name[length] != 0) ++length;
    (void)BT_CL_RegisterService(reinterpret_cast<const uint8_t*>(name), length, type, priority, encryption, 0,
                                priority == 10 ? 1 : 0, &kCallbacks);
}

inline Links setUp() {
    Links links;
    if (l2cap_test::bringUpL2capWithoutThread(noTimer) != ZB_OK) return links;
    (void)BT_CL_Init(1, 0);
    const uint8_t a[7] = {0, 0xC0, 0x1B, 0xDC, 0, 0, 2};
    const uint8_t b[7] = {0, 0xC0, 0x1B, 0xDC, 0, 0, 3};
    links.master = ZB_HCI_AllocLeConnection(a);
    links.slave = ZB_HCI_AllocLeConnection(b);
    if (links.master == nullptr || links.slave == nullptr) return Links{};
    links.master->lmHandle = 0x0040;
    links.master->le.role = 0;
    links.slave->lmHandle = 0x0041;
    links.slave->le.role = 1;
    (void)BT_CL_AddPeer(links.master);
    registerService("svc", BT_CL_SERVICE_SERVER, 6, 0);
    registerService("cli", BT_CL_SERVICE_CLIENT, 2, 0);
    registerService("secret", BT_CL_SERVICE_SERVER, 6, 1);
    registerService("com.corvex.BT.TS", BT_CL_SERVICE_PEER_TO_PEER, 10, 1);
    registerService("rt", BT_CL_SERVICE_CLIENT, 13, 0);
    return links;
}

// Lets the transmit queues drain and completions run.
inline void pass() {
    BT_L2CAP_Queue_Service();
    ZB_Dispatch_Run();
}

// Calls `f(selector, bytes, length)` for each [selector, length, bytes]
// record of an input; a record cut short ends it.
template <class F>
void forEachRecord(const uint8_t* data, size_t size, F&& f) {
    size_t at = 0;
    while (at + 2 <= size) {
        const uint8_t selector = data[at];
        const size_t length = data[at + 1];
        at += 2;
        if (length > size - at) return;
        f(selector, data + at, static_cast<uint16_t>(length));
        at += length;
    }
}

inline void tearDown() {
    BT_CL_Deinit();
    ZB_HCI_CONNECTION* c = nullptr;
    while (ZB_HCI_NextLeConnection(&c)) {
        ZB_HCI_ReleaseConnection(c);
        c = nullptr;
    }
    BT_L2CAP_Queue_Terminate();
    ZB_L2CAP_Shutdown();
    LE_SMP_Reset();
}

} // namespace cl_fuzz
