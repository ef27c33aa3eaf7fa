// Signalling data received on CID 0x0001 of a classic ACL: every command
// parser, the connection and configuration entry points they call, and the
// trackers and response timers they arm. One open channel (CID 0x0100,
// peer CID 0x0040) and a registered PSM 0x1001 whose owner accepts at once
// give the channel requests something to act on.
//
// Input: records [length, bytes]; each is one signalling payload handed to
// the receive entry. A length of 0 moves the clock 7 s on instead, so that
// pending response and configuration timers fire.
#include <cstdint>
#include <cstring>

#include "bluetooth/stack/hci/hci.h"
#include "bluetooth/stack/l2cap/tests/l2cap_bringup.h"
#include "bluetooth/stack/l2cap/zb_l2cap_chan.h"
#include "bluetooth/stack/l2cap/zb_l2cap_config.h"
#include "bluetooth/stack/l2cap/zb_l2cap_conn.h"
#include "bluetooth/stack/l2cap/zb_l2cap_init.h"
#include "bluetooth/stack/l2cap/zb_l2cap_sched.h"
#include "bluetooth/stack/l2cap/zb_l2cap_sig.h"
#include "bluetooth/stack/l2cap/zb_l2cap_txq.h"
#include "bluetooth/stack/support/support.h"

namespace {

const uint32_t kNoSecurity[2] = {0, 0};
const uint8_t kPeer[6] = {0, 0x1B, 0xDC, 0, 0, 1};
uint64_t g_nowMs = 1000000;
uint32_t g_policy = 1;
ZB_HCI_CONNECTION* g_acl = nullptr;

void clock(ZB_Time* out) {
    out->seconds = uint32_t(g_nowMs / 1000);
    out->milliseconds = uint16_t(g_nowMs % 1000);
}
void noTimer(uint32_t) {}

// Everything sent is read in full, so that a length past the buffer shows.
ZB_STATUS sink(ZB_HCI_CONNECTION*, const uint8_t* pdu, uint16_t length) {
    volatile uint8_t x = 0;
    for (uint16_t i = 0; i < length; ++i) x = static_cast<uint8_t>(x ^ pdu[i]);
    return ZB_STATUS_SEND_COMPLETE;
}
ZB_STATUS connectReq(ZB_LP_CONNECT_CB, const uint8_t*, uint8_t) { return ZB_OK; }
ZB_STATUS disconnectReq(ZB_HCI_CONNECTION*, uint8_t) { return ZB_OK; }
ZB_STATUS connectionAdded(ZB_HCI_CONNECTION*) { return ZB_OK; }
ZB_STATUS forceDisconnect(const uint8_t*, uint8_t) { return ZB_OK; }
ZB_STATUS policyNew(ZB_POLICYMGR_RESULT_CB, const uint8_t*, const uint32_t*, uint32_t* handle, uint8_t) {
    *handle = g_policy++;
    return ZB_OK;
}
void policyDisconnect(uint32_t) {}
bool securityRequired(ZB_HCI_CONNECTION*, const uint32_t*) { return false; }
ZB_STATUS noLsto(ZB_HCI_CONNECTION*, uint16_t) { return ZB_OK; }

void connectComplete(uint16_t, uint16_t, uint16_t, ZB_STATUS) {}
void disconnected(uint16_t, ZB_STATUS) {}
void received(uint16_t, const uint8_t*, uint16_t) {}
void indication(uint16_t, const uint8_t*, uint16_t cid) {
    ZB_L2CAP_Accept(connectComplete, disconnected, received, cid, nullptr, 1, kNoSecurity);
}

bool start() {
    ZB_Dispatch_SetClockForTesting(clock);
    if (l2cap_test::bringUpL2capWithoutThread(noTimer) != ZB_OK) return false;
    ZB_SignalMan_SetSendHookForTesting(sink);
    ZB_L2CAP_SetLinkSupervisionHookForTesting(noLsto);
    const ZB_L2CAP_LINK_SERVICES services = {connectReq, disconnectReq,    connectionAdded, forceDisconnect,
                                             policyNew,  policyDisconnect, securityRequired};
    ZB_ConnectMan_SetLinkServicesForTesting(&services);
    g_acl = ZB_HCI_AllocAclConnection(kPeer, ZB_HCI_CONN_CONNECTED);
    if (g_acl == nullptr) return false;
    if (ZB_L2CAP_Register(0x1001, indication) != ZB_OK) return false;
    ZB_L2CAP_CHANNEL* ch = nullptr;
    if (ZB_ChanMan_AllocateChannel(ZB_L2CAP_CHANNEL_CO, &ch, false) != ZB_OK) return false;
    ch->psm = 0x1001;
    ch->dynamicPart->connection = g_acl;
    std::memcpy(ch->dynamicPart->address, kPeer, 6);
    ch->dynamicPart->state = 4;
    ch->dynamicPart->remoteCid = 0x0040;
    ch->dynamicPart->connectCompleteCb = connectComplete;
    ch->dynamicPart->disconnectCb = disconnected;
    ch->receiveCb = received;
    ZB_L2CAP_TX_QUEUE* q = nullptr;
    BT_L2CAP_Queue_Register(ch->cid, 4, 5, nullptr, &q, ZB_L2CAP_TX_NO_SERVICE_INTERVAL);
    ch->txQueue = q;
    return true;
}

// Each input starts from the same stack, so that channels it opened do not
// fill the table for the next one.
void stop() {
    ZB_SignalMan_ClearTrackers();
    ZB_HCI_CONNECTION* c = nullptr;
    while (ZB_HCI_NextAclConnection(&c)) {
        ZB_HCI_ReleaseConnection(c);
        c = nullptr;
    }
    BT_L2CAP_Queue_Terminate();
    ZB_L2CAP_Shutdown();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (!start()) {
        stop();
        return 0;
    }
    size_t at = 0;
    while (at < size && ZB_HCI_IsAclConnection(g_acl)) {
        const size_t length = data[at++];
        if (length == 0) {
            for (int i = 0; i < 70; ++i) {
                g_nowMs += 100;
                ZB_Dispatch_Run();
            }
            continue;
        }
        const size_t n = length < size - at ? length : size - at;
        // A buffer of exactly the record's bytes, so that a read past it shows.
        auto* copy = new uint8_t[n];
        std::memcpy(copy, data + at, n);
        ZB_SignalMan_Recv(g_acl, copy, static_cast<uint16_t>(n));
        delete[] copy;
        at += n;
    }
    stop();
    return 0;
}
