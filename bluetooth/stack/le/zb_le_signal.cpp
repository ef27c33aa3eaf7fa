// LE signalling channel, least body: the credit-based connection commands
// framed on CID 0x0005 and their parser.
#include "bluetooth/stack/le/zb_le_signal.h"

#include "bluetooth/stack/hci/hci.h"
#include "bluetooth/stack/l2cap/l2cap.h"
#include "bluetooth/stack/support/support.h"

namespace {

constexpr uint8_t kQueueDepth = 16;
constexpr uint8_t kQueuePriority = 10;
constexpr uint16_t kHeaderSize = 4; // code, identifier, u16 length
constexpr size_t kMaxCommand = kHeaderSize + 10;

void putU16(uint8_t* p, uint16_t v) {
    p[0] = uint8_t(v);
    p[1] = uint8_t(v >> 8);
}
uint16_t getU16(const uint8_t* p) { return uint16_t(p[0] | (p[1] << 8)); }

// One command: header then the u16 fields.
ZB_STATUS send(ZB_HCI_CONNECTION* connection, uint8_t code, uint8_t identifier, const uint16_t* fields,
               uint8_t count) {
    ZB_L2CAP_CHANNEL* channel = nullptr;
    if (ZB_ChanMan_GetChannel(ZB_L2CAP_CID_LE_SIGNALLING, &channel) != ZB_OK || channel == nullptr) {
        ZB_LOG(ZB_LOG_ERROR, ZB_MODULE_LE, ZB_STATUS_NO_RESOURCES, "Unable to allocate buffer for LE Signal transmit.");
        return ZB_STATUS_NO_RESOURCES;
    }
    uint8_t command[kMaxCommand];
    command[0] = code;
    command[1] = identifier;
    putU16(command + 2, uint16_t(count * 2));
    for (uint8_t i = 0; i < count; ++i) putU16(command + kHeaderSize + 2 * i, fields[i]);
    ZB_MBUF_Storage storage;
    ZB_MBUF_Init(&storage.header, 1);
    // The transmit queue copies the chain: a reference to this frame is enough.
    ZB_STATUS status = ZB_MBUF_Append(&storage.header, command, uint16_t(kHeaderSize + count * 2), ZB_MBUF_REF);
    if (status != ZB_OK) {
        ZB_LOG(ZB_LOG_ERROR, ZB_MODULE_LE, ZB_STATUS_NO_RESOURCES, "Unable to allocate buffer for LE Signal transmit.");
        return ZB_STATUS_NO_RESOURCES;
    }
    status = ZB_ConnectMan_WriteFixedMBUF(channel, connection, &storage.header);
    ZB_MBUF_Reset(&storage.header);
    if (status == ZB_STATUS_SEND_COMPLETE) status = ZB_OK;
    if (status != ZB_OK)
        ZB_LOG(ZB_LOG_ERROR, ZB_MODULE_LE, status, "Could not write the to LE signal channel for handle 0x%x",
               unsigned(connection->lmHandle));
    return status;
}

ZB_STATUS leOnly(ZB_HCI_CONNECTION* connection, ZB_STATUS status) {
    if (ZB_HCI_IsLeConnection(connection)) return ZB_OK;
    ZB_LOG(ZB_LOG_ERROR, ZB_MODULE_LE, status, "This command is only available to LE devices.");
    return status;
}

void receive(ZB_HCI_CONNECTION* connection, uint8_t code, uint8_t identifier, const uint8_t* p, uint16_t length) {
    switch (code) {
    case LE_SIGNAL_CONNECT_REQ:
        if (length < 10) break;
        LE_ConnectMan_RecvConnectReq(connection, getU16(p), getU16(p + 2), getU16(p + 4), getU16(p + 6),
                                     getU16(p + 8), identifier);
        return;
    case LE_SIGNAL_CONNECT_RSP:
        if (length < 10) break;
        RecvLeConnectRsp(connection, getU16(p), getU16(p + 2), getU16(p + 4), getU16(p + 6), getU16(p + 8),
                         identifier);
        return;
    case LE_SIGNAL_DISCONNECT_REQ:
        if (length < 4) break;
        LE_ConnectMan_RecvDisconnectReq(connection, getU16(p), getU16(p + 2), identifier);
        return;
    case LE_SIGNAL_DISCONNECT_RSP:
        if (length < 4) break;
        LE_ConnectMan_RecvDisconnectRsp(connection, getU16(p + 2), getU16(p));
        return;
    case LE_SIGNAL_FLOW_CONTROL_CREDIT: {
        if (length < 4) break;
        ZB_L2CAP_CHANNEL* channel = nullptr;
        if (ZB_ChanMan_FindLeChannelByRemoteCid(getU16(p), connection, &channel) != ZB_OK || channel == nullptr) {
            ZB_LOG(ZB_LOG_ERROR, ZB_MODULE_LE, ZB_STATUS_NONE, "Credits for an invalid channel CID");
            return;
        }
        (void)LE_L2CAP_IncreaseRemoteCredits(channel, getU16(p + 2));
        return;
    }
    case LE_SIGNAL_COMMAND_REJECT:
        // Our requests have no response timers yet: nothing waits for it.
        return;
    default:
        break;
    }
    (void)LE_SignalMan_SendCommandReject(connection, LE_SIGNAL_REJECT_NOT_UNDERSTOOD, 0, 0, 0, identifier);
}

} // namespace

ZB_STATUS LE_SignalMan_Init(void) {
    if (ZB_ChanMan_GetChannel(ZB_L2CAP_CID_LE_SIGNALLING, nullptr) == ZB_OK) return ZB_OK;
    ZB_L2CAP_CHANNEL* channel = nullptr;
    return ZB_ChanMan_AllocateFixedChannel(ZB_L2CAP_CID_LE_SIGNALLING, ZB_L2CAP_LINK_MASK_LE, kQueueDepth,
                                           kQueuePriority, &channel, LE_SignalMan_Recv);
}

ZB_STATUS LE_SignalMan_SendConnectReq(ZB_HCI_CONNECTION* connection, uint8_t identifier, uint16_t spsm,
                                      uint16_t sourceCid, uint16_t mtu, uint16_t mps, uint16_t initialCredits) {
    if (ZB_STATUS s = leOnly(connection, LE_SIGNALMAN_SEND_CHANN_REQ)) return s;
    const uint16_t fields[] = {spsm, sourceCid, mtu, mps, initialCredits};
    return send(connection, LE_SIGNAL_CONNECT_REQ, identifier, fields, 5);
}

ZB_STATUS LE_SignalMan_SendConnectRsp(ZB_HCI_CONNECTION* connection, uint8_t identifier, uint16_t destinationCid,
                                      uint16_t mtu, uint16_t mps, uint16_t initialCredits, uint16_t result) {
    if (ZB_STATUS s = leOnly(connection, LE_SIGNALMAN_SEND_CHANN_RSP)) return s;
    const uint16_t fields[] = {destinationCid, mtu, mps, initialCredits, result};
    return send(connection, LE_SIGNAL_CONNECT_RSP, identifier, fields, 5);
}

ZB_STATUS LE_SignalMan_SendCommandReject(ZB_HCI_CONNECTION* connection, uint16_t reason, uint16_t mtu,
                                         uint16_t localCid, uint16_t remoteCid, uint8_t identifier) {
    if (ZB_STATUS s = leOnly(connection, LE_SIGNALMAN_CMD_REJECT_ERROR)) return s;
    const uint16_t fields[] = {reason, reason == 1 ? mtu : localCid, remoteCid};
    const uint8_t count = reason == LE_SIGNAL_REJECT_INVALID_CID ? 3 : reason == 1 ? 2 : 1;
    return send(connection, LE_SIGNAL_COMMAND_REJECT, identifier, fields, count);
}

ZB_STATUS LE_SignalMan_SendDisconnectReq(ZB_HCI_CONNECTION* connection, uint8_t identifier, uint16_t sourceCid,
                                         uint16_t destinationCid) {
    if (ZB_STATUS s = leOnly(connection, LE_SIGNALMAN_DISC_REQ_ERROR)) return s;
    // On the wire the destination CID comes first.
    const uint16_t fields[] = {destinationCid, sourceCid};
    return send(connection, LE_SIGNAL_DISCONNECT_REQ, identifier, fields, 2);
}

ZB_STATUS LE_SignalMan_SendDisconnectRsp(ZB_HCI_CONNECTION* connection, uint8_t identifier,
                                         uint16_t destinationCid, uint16_t sourceCid) {
    if (ZB_STATUS s = leOnly(connection, LE_SIGNALMAN_DISC_RSP_ERROR)) return s;
    const uint16_t fields[] = {destinationCid, sourceCid};
    return send(connection, LE_SIGNAL_DISCONNECT_RSP, identifier, fields, 2);
}

ZB_STATUS LE_SignalMan_SendFlowControlCredit(ZB_HCI_CONNECTION* connection, uint8_t identifier, uint16_t cid,
                                             uint16_t credits) {
    if (ZB_STATUS s = leOnly(connection, LE_SIGNALMAN_FLOW_ERROR)) return s;
    const uint16_t fields[] = {cid, credits};
    return send(connection, LE_SIGNAL_FLOW_CONTROL_CREDIT, identifier, fields, 2);
}

void LE_SignalMan_Recv(ZB_HCI_CONNECTION* connection, const uint8_t* data, uint16_t length) {
    if (!ZB_HCI_IsLeConnection(connection) || data == nullptr) return;
    // An LE C-frame carries one command; what follows it is ignored.
    if (length < kHeaderSize) return;
    const uint16_t commandLength = getU16(data + 2);
    if (commandLength > length - kHeaderSize) {
        ZB_LOG(ZB_LOG_ERROR, ZB_MODULE_LE, ZB_STATUS_NONE, "LE signal command length %d exceeds the frame",
               int(commandLength));
        return;
    }
    receive(connection, data[0], data[1], data + kHeaderSize, commandLength);
}

// ---- Start-up hooks ----------------------------------------------------------------------

namespace {

const ZB_L2CAP_LE_SIGNALLING kL2capSignalling = {
    .sendConnectReq = LE_SignalMan_SendConnectReq,
    .sendConnectRsp = LE_SignalMan_SendConnectRsp,
    .sendCommandReject = LE_SignalMan_SendCommandReject,
    .sendDisconnectReq = LE_SignalMan_SendDisconnectReq,
    .sendDisconnectRsp = LE_SignalMan_SendDisconnectRsp,
    .sendFlowControlCredit = LE_SignalMan_SendFlowControlCredit,
};

} // namespace

// L2CAP's LE channels send their commands on the signalling channel from
// start-up on.
void LE_SignalMan_InstallHooks(void) {
    ZB_L2CAP_SetLeSignalling(&kL2capSignalling);
}

namespace {

const ZB_StartupHook kHooks(LE_SignalMan_InstallHooks);

} // namespace
