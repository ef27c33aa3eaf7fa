// A HID host connection without L2CAP signalling, for the module's unit
// tests and fuzz target: L2CAP without its transmit thread, an ACL link to
// kDevice, and open channels made as fast connect makes them (the host's
// requests stay queued; their write completions run with the dispatcher).
#pragma once

#include <cstdint>

#include "bluetooth/stack/hci/hci.h"
#include "bluetooth/stack/l2cap/l2cap.h"
#include "bluetooth/stack/l2cap/tests/l2cap_bringup.h"
#include "bluetooth/stack/profiles/hid/hid.h"
#include "bluetooth/stack/profiles/hid/zb_hid_host_testing.h"
#include "bluetooth/stack/support/support.h"

namespace hid_test {

inline constexpr uint8_t kDevice[6] = {0, 0x1B, 0xDC, 0, 0, 9};

inline void noTimer(uint32_t) {}
inline void noConnect(uint16_t, uint16_t, uint16_t, ZB_STATUS) {}
inline void noDisconnect(uint16_t, ZB_STATUS) {}
inline void noData(uint16_t, const uint8_t*, uint16_t) {}

// L2CAP up, the link to kDevice, the host registered with `callbacks`.
inline bool start(const ZB_HIDHost_CALLBACKS* callbacks) {
    if (l2cap_test::bringUpL2capWithoutThread(noTimer) != ZB_OK) return false;
    ZB_HCI_CONNECTION* acl = ZB_HCI_AllocAclConnection(kDevice, ZB_HCI_CONN_CONNECTED);
    if (acl == nullptr) return false;
    // An active link: L2CAP queues writes only on a link in a known mode.
    acl->acl.mode = ZB_HCI_MODE_ACTIVE;
    acl->acl.refCount = 1;
    const ZB_HIDHost_CONFIG config{2};
    return ZB_HIDHost_Register(&config, callbacks) == ZB_OK;
}

// An open L2CAP channel for the host's requests to be written on.
inline uint16_t channel(uint16_t psm, uint16_t mtu) {
    ZB_L2CAP_CONNECT_PARAMS params{};
    params.inMtu = mtu < 128 ? 128 : mtu;
    params.flushTimeout = 0xFFFF;
    uint16_t cid = 0;
    if (ZB_L2CAP_createChannelForFastConnect(psm, &params, kDevice, noConnect, noDisconnect, noData, &cid, nullptr) !=
        ZB_OK)
        return 0;
    if (ZB_L2CAP_CHANNEL* ch = nullptr; ZB_ChanMan_GetChannel(cid, &ch) == ZB_OK) {
        ZB_L2CAP_DYNAMIC_INFO* d = ZB_ChanMan_GetDynamicInfo(ch);
        d->outMtu = mtu;
        // Without a device manager the channel takes no reference on the
        // link and keeps none: it is given the link itself, or every write
        // would be refused before the host's own code is reached.
        if (d->connection == nullptr) d->connection = ZB_HCI_AclConnectionFromAddr(kDevice);
    }
    return cid;
}

inline void drop(uint16_t cid) {
    ZB_L2CAP_CHANNEL* ch = nullptr;
    if (cid != 0 && ZB_ChanMan_GetChannel(cid, &ch) == ZB_OK) ZB_ChanMan_FreeChannel(ch);
}

} // namespace hid_test
