// The transmit queue and scheduler fixture.
#include "bluetooth/stack/l2cap/tests/txq_sched_support.h"

#include <cstring>

#include "bluetooth/stack/hci/hci.h"
#include "bluetooth/stack/hci/tests/scripted_init.h"
#include "bluetooth/stack/l2cap/zb_l2cap_lefc.h"
#include "bluetooth/stack/support/support.h"
#include "bluetooth/stack/transport/transport.h"

namespace l2tx_test {

std::vector<AclPacket> gPackets;
std::vector<ZB_STATUS> gAnswers;
std::vector<uint16_t> gCommands;
uint64_t gNowMs = 100000;

namespace {


ZB_STATUS fakeSend(uint8_t type, uint16_t handleOrOpcode, uint16_t length) {
    ZB_STATUS answer = ZB_HCI_TX_COMPLETE;
    if (!gAnswers.empty()) {
        answer = gAnswers.front();
        gAnswers.erase(gAnswers.begin());
    }
    // A busy transport takes nothing.
    if (answer == ZB_BUSY_FAIL) return answer;
    std::vector<uint8_t> payload(length);
    if (length) ZB_HciIfc_CopyPayload(payload.data());
    if (type == ZB_HCI_PKT_ACL)
        gPackets.push_back({uint16_t(handleOrOpcode & 0x0FFF), uint8_t((handleOrOpcode >> 12) & 3), std::move(payload)});
    else if (type == ZB_HCI_PKT_COMMAND)
        gCommands.push_back(handleOrOpcode);
    return answer;
}


uint32_t gTick = 1000;
void dispatchClock(ZB_Time* out) {
    out->seconds = gTick / 10;
    out->milliseconds = uint16_t((gTick % 10) * 100);
}

uint64_t schedulerClock(void) { return gNowMs; }

uint16_t gRemoteCid = 0x0040;

} // namespace

void TxFixture::SetUp() {
    gPackets.clear();
    gAnswers.clear();
    gCommands.clear();
    gNowMs = 100000;
    gRemoteCid = 0x0040;
    hci_scripted::ControllerAnswers answers;
    answers.aclLength = aclLength_;
    answers.aclCount = aclCount_;
    answers.leLength = leLength_;
    answers.leCount = leCount_;
    hci_scripted::installFakeTransport(fake_, "TEST", fakeSend);
    gTick = 1000;
    ZB_Dispatch_SetClockForTesting(dispatchClock);
    ASSERT_EQ(hci_scripted::startScriptedHci(ZB_HciConfig{1024, 16, {10, 10, 45, 16}, {0, 0, 0, 0, 0}}, answers), ZB_OK);
    ASSERT_EQ(ZB_ChanMan_Init(), ZB_OK);
    BT_L2CAP_Queue_SetThreadEnabledForTesting(false);
    BT_L2CAP_Queue_SetClockForTesting(schedulerClock);
    ASSERT_EQ(BT_L2CAP_Queue_Init(), ZB_OK);
    gPackets.clear();
    gCommands.clear();
}

void TxFixture::TearDown() {
    ZB_HCI_ReleaseAllConnections();
    BT_L2CAP_Queue_Terminate();
    BT_L2CAP_Queue_SetClockForTesting(nullptr);
    ZB_ChanMan_Shutdown();
    ZB_HCICmdQ_Flush();
    ZB_HCIFlow_Terminate();
    ZB_Dispatch_SetClockForTesting(nullptr);
    // The fake transport goes with the fixture; a later soft assertion must
    // not ask it for a capture.
    ZB_Transport_ClearInstall();
}

ZB_HCI_CONNECTION* aclLink(uint8_t lastAddrByte, uint16_t handle) {
    const uint8_t addr[6] = {0x00, 0x11, 0x22, 0x33, 0x44, lastAddrByte};
    ZB_HCI_CONNECTION* c = ZB_HCI_AllocAclConnection(addr, ZB_HCI_CONN_CONNECTED);
    if (!c) return nullptr;
    c->lmHandle = handle;
    c->acl.mode = ZB_HCI_MODE_ACTIVE;
    ZB_HCIFlow_ConnectionAdded(c);
    return c;
}

ZB_HCI_CONNECTION* leLink(uint8_t lastAddrByte, uint16_t handle) {
    const uint8_t typed[7] = {0, 0x11, 0x22, 0x33, 0x44, 0x55, lastAddrByte};
    ZB_HCI_CONNECTION* c = ZB_HCI_AllocLeConnection(typed);
    if (!c) return nullptr;
    c->le.state = ZB_HCI_CONN_CONNECTED;
    c->lmHandle = handle;
    ZB_HCIFlow_ConnectionAdded(c);
    return c;
}

ZB_L2CAP_CHANNEL* openChannel(ZB_HCI_CONNECTION* link, uint8_t mode, uint8_t depth, uint8_t priority, uint32_t kind,
                              uint32_t serviceInterval) {
    ZB_L2CAP_CHANNEL* channel = nullptr;
    const bool le = mode == ZB_L2CAP_MODE_LE_CREDIT;
    if (ZB_ChanMan_AllocateChannel(kind, &channel, le) != ZB_OK) return nullptr;
    ZB_L2CAP_DYNAMIC_INFO* info = ZB_ChanMan_GetDynamicInfo(channel);
    info->connection = link;
    info->mode = mode;
    info->configuredMode = mode;
    info->remoteCid = gRemoteCid++;
    info->state = 4; // open
    info->peerParams.txWindow = 10;
    info->peerParams.maxPduSize = 1000;
    if (le) {
        // A credit-based channel as set-up leaves it: SDUs of 1000 bytes in
        // PDUs of 251 for the peer, who granted plenty of credits.
        info->outMtu = 1000;
        info->localParams.maxPduSize = 251;
        if (LE_L2CAP_InitLocalParams(channel, 10, 5) != ZB_OK) return nullptr;
        if (LE_L2CAP_InitRemoteParams(channel, 100) != ZB_OK) return nullptr;
    }
    if (BT_L2CAP_Queue_Register(channel->cid, depth, priority, nullptr, &channel->txQueue, serviceInterval) != ZB_OK)
        return nullptr;
    return channel;
}

void makeFrame(Request& r, ZB_HCI_CONNECTION* link, uint16_t cid, uint16_t payloadLength, uint8_t fill) {
    r.bytes.assign(4 + payloadLength, fill);
    r.bytes[0] = uint8_t(payloadLength);
    r.bytes[1] = uint8_t(payloadLength >> 8);
    r.bytes[2] = uint8_t(cid);
    r.bytes[3] = uint8_t(cid >> 8);
    std::memset(&r.request, 0, sizeof r.request);
    r.request.connection = link;
    r.request.cid = cid;
    r.request.totalSize = uint16_t(r.bytes.size());
    ZB_MBUF_Init(&r.request.mbuf, 3);
    ZB_MBUF_Append(&r.request.mbuf, r.bytes.data(), uint16_t(r.bytes.size()), ZB_MBUF_REF);
}

ZB_STATUS sendFrame(ZB_HCI_CONNECTION* link, uint16_t cid, uint16_t payloadLength, uint8_t fill) {
    Request r;
    makeFrame(r, link, cid, payloadLength, fill);
    ZB_STATUS status = BT_L2CAP_Queue_Send(&r.request, link, ZB_L2CAP_TX_POINT_TO_POINT, cid);
    ZB_MBUF_Reset(&r.request.mbuf);
    return status;
}

void completePackets(uint16_t handle, uint16_t count) {
    const std::vector<uint8_t> ev = {0x13, 5, 1, uint8_t(handle), uint8_t(handle >> 8), uint8_t(count),
                                     uint8_t(count >> 8)};
    ZB_HCIIfc_DataReceived(ZB_HCI_PKT_EVENT, ev.data(), uint16_t(ev.size()));
}

void runDispatcher() {
    ++gTick;
    ZB_Dispatch_Run();
}

} // namespace l2tx_test
