// Peer bytes as AVCTP packets on a signalling channel: the header and PID
// reads, the IPID answer, and reassembly of start, continue and end
// packets. The channel is made as fast connect makes it, on a classic ACL
// with L2CAP up and no transmit thread; each input gets a fresh channel.
//
// Input: byte 0 and 1 the channel's incoming MTU (at least 5); then records
// [length, bytes], each one L2CAP payload handed to the channel.
#include <cstdint>
#include <cstring>

#include "bluetooth/stack/hci/hci.h"
#include "bluetooth/stack/l2cap/l2cap.h"
#include "bluetooth/stack/l2cap/tests/l2cap_bringup.h"
#include "bluetooth/stack/profiles/avctp/avctp.h"
#include "bluetooth/stack/support/support.h"

namespace {

const uint8_t kPeer[6] = {0, 0x1B, 0xDC, 0, 0, 7};

// Everything delivered is read in full, so that a length past the buffer shows.
void touch(const uint8_t* p, uint16_t n) {
    volatile uint8_t x = 0;
    for (uint16_t i = 0; i < n; ++i) x = static_cast<uint8_t>(x ^ p[i]);
}
void connectInd(const uint8_t*) {}
void connectCfm(const uint8_t*, uint16_t, uint16_t, ZB_STATUS) {}
void disconnectInd(const uint8_t*, ZB_STATUS) {}
void recvInd(const uint8_t*, uint8_t, uint8_t, uint8_t, const uint8_t* p, uint16_t n) { touch(p, n); }
void sendCfm(const uint8_t*, uint16_t, uint8_t, uint8_t, uint8_t* p, uint16_t, ZB_STATUS) { ZB_Free(p); }
void browseSendCfm(const uint8_t*, uint16_t, uint8_t, uint8_t, uint8_t*, uint16_t, ZB_STATUS) {}
const ZB_AVCTP_CALLBACKS kCallbacks = {connectInd, connectCfm, disconnectInd, recvInd,      sendCfm,
                                       connectCfm, disconnectInd, recvInd,    browseSendCfm};
void noTimer(uint32_t) {}

bool start() {
    if (l2cap_test::bringUpL2capWithoutThread(noTimer) != ZB_OK) return false;
    if (ZB_HCI_AllocAclConnection(kPeer, ZB_HCI_CONN_CONNECTED) == nullptr) return false;
    return ZB_AVCTP_Register(ZB_AVCTP_PID_AVRCP, &kCallbacks) == ZB_OK;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const bool ready = start();
    if (!ready || size < 2) return 0;
    uint16_t mtu = uint16_t(data[0] | data[1] << 8);
    if (mtu < 5) mtu = 5;
    uint16_t cid = 0;
    if (ZB_AVCTP_createAVRCPChannels(kPeer, nullptr, &cid) != ZB_OK) return 0;
    ZB_AVCTP_SetFastConnectMTU(cid, mtu, mtu);
    ZB_L2CAP_CHANNEL* channel = nullptr;
    if (ZB_ChanMan_GetChannel(cid, &channel) == ZB_OK && channel->receiveCb != nullptr) {
        size_t at = 2;
        while (at < size) {
            const size_t length = data[at++];
            if (length > size - at) break;
            channel->receiveCb(cid, data + at, uint16_t(length));
            at += length;
        }
    }
    ZB_AVCTP_cleanFastConnectAVRCP(kPeer, cid, 0);
    return 0;
}
