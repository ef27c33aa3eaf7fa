// BNEP on a link without L2CAP signalling, for BNEP's and PAN's unit tests,
// fuzz targets and benchmarks: L2CAP without its transmit thread, ACL links
// to the test devices, and open channels made as fast connect makes them
// (writes complete when the dispatcher runs).
#pragma once

#include <cstdint>

#include "bluetooth/stack/hci/hci.h"
#include "bluetooth/stack/l2cap/l2cap.h"
#include "bluetooth/stack/l2cap/tests/l2cap_bringup.h"
#include "bluetooth/stack/profiles/bnep/bnep.h"
#include "bluetooth/stack/profiles/bnep/zb_bnep_testing.h"
#include "bluetooth/stack/support/support.h"

namespace bnep_test {

inline constexpr uint8_t kPeer[6] = {0x00, 0x1B, 0xDC, 0x00, 0x00, 0x0A};
inline constexpr uint8_t kPeer2[6] = {0x00, 0x1B, 0xDC, 0x00, 0x00, 0x0B};
inline constexpr uint8_t kPeer3[6] = {0x00, 0x1B, 0xDC, 0x00, 0x00, 0x0C};

inline void noTimer(uint32_t) {}
inline void noConnect(uint16_t, uint16_t, uint16_t, ZB_STATUS) {}
inline void noDisconnect(uint16_t, ZB_STATUS) {}
inline void noData(uint16_t, const uint8_t*, uint16_t) {}

inline bool link(const uint8_t* address) {
    ZB_HCI_CONNECTION* acl = ZB_HCI_AllocAclConnection(address, ZB_HCI_CONN_CONNECTED);
    if (acl == nullptr) return false;
    acl->acl.mode = ZB_HCI_MODE_ACTIVE;
    acl->acl.refCount = 1;
    return true;
}

// L2CAP up and links to the three test devices.
inline bool start() {
    if (l2cap_test::bringUpL2capWithoutThread(noTimer) != ZB_OK) return false;
    return link(kPeer) && link(kPeer2) && link(kPeer3);
}

// The PSM of the test channels: one BNEP never registers, so that its
// registrations come and go while a channel lives.
inline constexpr uint16_t kChannelPsm = 0x1001;

// An open basic-mode channel with both MTUs at `mtu`. Its L2CAP callbacks
// are the test's: BNEP hears of it only through the testing entry points.
inline uint16_t channel(const uint8_t* address, uint16_t mtu = ZB_BNEP_MIN_MTU) {
    ZB_L2CAP_CONNECT_PARAMS params{};
    params.inMtu = mtu;
    params.flushTimeout = 0xFFFF;
    uint16_t cid = 0;
    if (ZB_L2CAP_createChannelForFastConnect(kChannelPsm, &params, address, noConnect, noDisconnect, noData, &cid,
                                             nullptr) != ZB_OK)
        return 0;
    if (ZB_L2CAP_CHANNEL* ch = nullptr; ZB_ChanMan_GetChannel(cid, &ch) == ZB_OK) {
        ZB_L2CAP_DYNAMIC_INFO* d = ZB_ChanMan_GetDynamicInfo(ch);
        d->outMtu = mtu;
        if (d->connection == nullptr) d->connection = ZB_HCI_AclConnectionFromAddr(address);
    }
    return cid;
}

inline void drop(uint16_t cid) {
    ZB_L2CAP_CHANNEL* ch = nullptr;
    if (cid != 0 && ZB_ChanMan_GetChannel(cid, &ch) == ZB_OK) ZB_ChanMan_FreeChannel(ch);
}

// Without the transmit thread nothing leaves L2CAP's queues: the frames a
// test has seen written are dropped so the queue takes more.
inline void drain(uint16_t cid) { BT_L2CAP_Queue_Flush(cid); }

// Ends a local close as L2CAP's disconnect indication would.
inline void closed(uint16_t handle, uint16_t cid, ZB_STATUS reason = ZB_OK) {
    if (ZB_BNEP_GetState(handle) == ZB_BNEP_STATE_CLOSING) ZB_BNEP_ChannelClosedForTesting(cid, reason);
}

inline void stop() {
    ZB_BNEP_Shutdown();
    ZB_HCI_ReleaseAllConnections();
    BT_L2CAP_Queue_Terminate();
    ZB_L2CAP_Shutdown();
}

} // namespace bnep_test
