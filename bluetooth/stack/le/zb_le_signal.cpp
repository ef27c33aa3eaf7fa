// LE signalling channel, least body: the credit-based connection commands
// framed on CID 0x0005 and their parser.
#include "bluetooth/stack/le/zb_le_signal.h"

#include <cstdio>

#include "bluetooth/stack/hci/hci.h"
#include "bluetooth/stack/l2cap/l2cap.h"
#include "bluetooth/stack/le/zb_le_conn.h"
#include "bluetooth/stack/support/support.h"

namespace {

// Builds, sends and parses the commands of the LE signalling channel: connection requests,
// credits, disconnects and connection parameter updates. Outgoing calls check that the link is LE,
// put their u16 values in wire order and hand them to send, which frames them and writes them to
// the fixed channel. Incoming frames reach LE_SignalMan_Recv, which checks the framing; receive
// then passes the fields to the channel code or to parameterRequest. LE_SignalMan_Init or
// LE_SignalMan_Register must have allocated the channel before send can work. g_forwarder, if set,
// is asked about a peer's parameter request before the built-in limits.
constexpr uint8_t kQueueDepth = 6;
constexpr uint8_t kQueuePriority = 3;
constexpr uint16_t kChannelMtu = 23; // the LE signalling MTU (Vol 3 Part A 4)
constexpr uint16_t kHeaderSize = 4; // code, identifier, u16 length
// Room for five u16 fields, the most a caller here passes. send doesn't check count, so a longer
// command needs a larger value here; 14 bytes also stay below the MTU of 23.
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
    // The length field counts the data without the header: two fields give 4, in a frame of 8
    // bytes.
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
    // Reset on success and failure alike, since the chain refers to command, which goes away with
    // this call.
    ZB_MBUF_Reset(&storage.header);
    // ZB_STATUS_SEND_COMPLETE is a success too; callers compare with ZB_OK, so it is folded into
    // that.
    if (status == ZB_STATUS_SEND_COMPLETE) status = ZB_OK;
    if (status != ZB_OK)
        ZB_LOG(ZB_LOG_ERROR, ZB_MODULE_LE, status, "Could not write the to LE signal channel for handle 0x%x",
               unsigned(connection->lmHandle));
    return status;
}

LE_SignalMan_ParameterRequestForwarder g_forwarder = nullptr;
// Identifier of the last parameter update request sent from here; 0 means none since start or
// reset. The other commands get theirs from the caller.
uint8_t g_identifier = 0;

#define SIG_LOG(status, ...) ZB_LOG(ZB_LOG_ERROR, ZB_MODULE_LE, (status), __VA_ARGS__)

// The limits both sides of a parameter update keep (intervals in 1.25 ms,
// timeout in 10 ms units): false with the first broken one's line in `line`.
bool withinLimits(uint16_t mn, uint16_t mx, uint16_t latency, uint16_t timeout, bool remote, char (&line)[200]) {
    // One interval unit is 1.25 ms, or 125 hundredths, which keeps the sums in whole numbers: an
    // mx of 40 gives 5000, or 50 ms. Both callers limit mx to 3200 and latency to 500 first, so
    // the products below fit in 32 bits.
    const uint32_t maxMs125 = uint32_t(mx) * 125; // hundredths of a millisecond
    auto broken = [&line](const char* text) {
        std::snprintf(line, sizeof line, "%s", text);
        return false;
    };
    // The longest silence the slave may keep is the interval times latency + 1, and the limit of
    // 200000 stands for 2 seconds. With mx 400 (500 ms), latency 3 gives exactly 200000 and
    // passes, while latency 4 gives 250000 and is refused.
    if (maxMs125 * (latency + 1u) > 2000u * 100u)
        return broken(remote ? "Remote side wants an interval / latency combination that would provide a poor user "
                               "experience (more than 2seconds syncups.)"
                             : "Requesting an interval / latency combination that would provide a poor user "
                               "experience (more than 2seconds syncups.)");
    // A peer may ask for the shortest interval (7.5 ms); we do not.
    if (!remote && uint32_t(mn) * 125 < 1000u)
        return broken("Requesting a min interval smaller than 10 ms. Let's refuse and not drain the battery...");
    // The range must span at least 8 units of 1.25 ms: 24 to 32 gives 1000 and passes, 24 to 31
    // gives 875 and fails. mx must not be below mn, since the difference would turn into a huge
    // unsigned number and pass; both callers check that first.
    if (uint32_t(mx - mn) * 125 < 1000u) {
        std::snprintf(line, sizeof line, "Intervals should be %d ms apart - refusing.", 10);
        return false;
    }
    if (latency > 4)
        return broken(remote ? "Remote side wants a slave latency more than 4 so we drain our battery and they don't "
                               "- refusing."
                             : "Requesting a slave latency more than 4 so we drain our battery and they don't - "
                               "refusing.");
    // Applies to the peer's requests alone: 600 (6000 ms) passes, 601 (6010 ms) doesn't.
    if (remote && uint32_t(timeout) * 10 >= 6010)
        return broken("Remote sides asks for a timeout of more than 6 seconds, this is not very user friendly - "
                      "refusing.");
    // The timeout must cover three of the longest silences, with both sides in hundredths of a
    // millisecond. With mx 40 and latency 0 that is 5000 * 3 = 15000, so a timeout of 15 (150 ms)
    // passes and 14 is refused; latency 4 raises the need to 75.
    if (maxMs125 * (3u * latency + 3u) > uint32_t(timeout) * 10u * 100u) {
        std::snprintf(line, sizeof line,
                      "%s for a timeout(%dms) / latency(%d) / maxInterval(%dms) that would cause link timeouts under "
                      "bad conditions. - refusing.",
                      remote ? "Remote sides asks" : "Requesting", int(timeout) * 10, int(latency),
                      int(maxMs125 / 100));
        return false;
    }
    return true;
}

// A peer's request, as master: the handler or the stack's own rules decide.
void parameterRequest(ZB_HCI_CONNECTION* connection, uint8_t identifier, uint16_t mn, uint16_t mx, uint16_t latency,
                      uint16_t timeout) {
    // Deciding on this request is the master's part; as slave we answer with a command reject and
    // not with an update response.
    if (connection->le.role == ZB_HCI_ROLE_SLAVE) {
        SIG_LOG(ZB_STATUS_INVALID_ROLE, "This command should only be received if we are master.");
        (void)LE_SignalMan_SendCommandReject(connection, identifier, LE_SIGNAL_REJECT_NOT_UNDERSTOOD);
        return;
    }
    // Three outcomes: ZB_OK leaves the answer to the handler, ZB_STATUS_NOT_REGISTERED (also the
    // value without a handler) falls back to the rules below, and another status refuses the
    // request.
    const ZB_STATUS forwarded =
        g_forwarder != nullptr ? g_forwarder(connection, identifier, mn, mx, latency, timeout) : ZB_STATUS_NOT_REGISTERED;
    if (forwarded == ZB_OK) return; // the handler answers later
    // Refused unless the whole chain of checks passes; 0 means accepted. Ranges come first, then
    // mx against mn, because withinLimits relies on both.
    uint16_t result = 1;
    if (forwarded == ZB_STATUS_NOT_REGISTERED) {
        char broken[200];
        if (mn < 6 || mn > 3200) SIG_LOG(ZB_STATUS_INVALID_PARAMETERS, "Invalid minimum interval %d.", int(mn));
        else if (mx < 6 || mx > 3200) SIG_LOG(ZB_STATUS_INVALID_PARAMETERS, "Invalid maximum interval %d.", int(mx));
        else if (mx < mn)
            SIG_LOG(ZB_STATUS_INVALID_PARAMETERS, "Maximum interval is smaller than minimum interval : %d > %d.",
                    int(mn), int(mx));
        else if (latency > 500) SIG_LOG(ZB_STATUS_INVALID_PARAMETERS, "Invalid slave latency %d.", int(latency));
        else if (timeout < 10 || timeout > 3200)
            SIG_LOG(ZB_STATUS_INVALID_PARAMETERS, "Invalid timeout multiplier %d.", int(timeout));
        else if (!withinLimits(mn, mx, latency, timeout, true, broken))
            SIG_LOG(ZB_STATUS_INVALID_PARAMETERS, "%s", broken);
        else result = 0;
    }
    (void)LE_SignalMan_ConnectionParameterUpdateResponse(connection, identifier, result, mn, mx, latency, timeout, 0,
                                                         0);
}

// Gives ZB_OK for an LE link, else the status the caller chose, so the result tells which command
// was refused. Callers test it in the if that declares it, which relies on ZB_OK being 0.
ZB_STATUS leOnly(ZB_HCI_CONNECTION* connection, ZB_STATUS status) {
    if (ZB_HCI_IsLeConnection(connection)) return ZB_OK;
    ZB_LOG(ZB_LOG_ERROR, ZB_MODULE_LE, status, "This command is only available to LE devices.");
    return status;
}

// Each command's data has one length; a PDU of another is logged and
// dropped without an answer.
bool sized(uint16_t length, uint16_t wanted, const char* what) {
    if (length == wanted) return true;
    SIG_LOG(ZB_STATUS_DATA_ERROR, "Invalid size in %s : %d", what, int(length));
    return false;
}

// Dispatches one command whose framing LE_SignalMan_Recv has checked. The size test comes before
// the getU16 calls in each case that reads fields, because p holds just length bytes. The other
// cases end in a return; the default alone breaks out to the command reject at the end.
void receive(ZB_HCI_CONNECTION* connection, uint8_t code, uint8_t identifier, const uint8_t* p, uint16_t length) {
    switch (code) {
    case LE_SIGNAL_CONNECT_REQ:
        if (!sized(length, 10, "LE Connection Oriented L2CAP Channel connection request")) return;
        LE_ConnectMan_RecvConnectReq(connection, getU16(p), getU16(p + 2), getU16(p + 4), getU16(p + 6),
                                     getU16(p + 8), identifier);
        return;
    case LE_SIGNAL_CONNECT_RSP:
        if (!sized(length, 10, "LE Connection Oriented L2CAP Channel connection response")) return;
        RecvLeConnectRsp(connection, getU16(p), getU16(p + 2), getU16(p + 4), getU16(p + 6), getU16(p + 8),
                         identifier);
        return;
    case LE_SIGNAL_DISCONNECT_REQ:
        if (!sized(length, 4, "Disconnect request")) return;
        LE_ConnectMan_RecvDisconnectReq(connection, getU16(p), getU16(p + 2), identifier);
        return;
    case LE_SIGNAL_DISCONNECT_RSP:
        if (!sized(length, 4, "Disconnect response")) return;
        // A disconnect response repeats the request's order, with the answering side's CID first.
        // The swap hands over our own CID first, as in the request case above.
        LE_ConnectMan_RecvDisconnectRsp(connection, getU16(p + 2), getU16(p));
        return;
    case LE_SIGNAL_FLOW_CONTROL_CREDIT: {
        if (!sized(length, 4, "LEConnection Oriented L2CAP Channel connection Flow Credit")) return;
        ZB_L2CAP_CHANNEL* channel = nullptr;
        // The CID in a credit packet names the sender's own end of the channel, so the lookup goes
        // by remote CID.
        if (ZB_ChanMan_FindLeChannelByRemoteCid(getU16(p), connection, &channel) != ZB_OK || channel == nullptr) {
            ZB_LOG(ZB_LOG_ERROR, ZB_MODULE_LE, ZB_STATUS_NONE, "Credits for an invalid channel CID");
            return;
        }
        (void)LE_L2CAP_IncreaseRemoteCredits(channel, getU16(p + 2));
        return;
    }
    case LE_SIGNAL_COMMAND_REJECT:
    case LE_SIGNAL_PARAMETER_UPDATE_RSP:
        // Our requests have no response timers: nothing waits for these.
        return;
    case LE_SIGNAL_PARAMETER_UPDATE_REQ:
        if (!sized(length, 8, "parameter update request")) return;
        parameterRequest(connection, identifier, getU16(p), getU16(p + 2), getU16(p + 4), getU16(p + 6));
        return;
    default:
        SIG_LOG(ZB_STATUS_DATA_ERROR, "LE Signaling channel error : invalid opcode %d", int(code));
        break;
    }
    (void)LE_SignalMan_SendCommandReject(connection, identifier, LE_SIGNAL_REJECT_NOT_UNDERSTOOD);
}

} // namespace

ZB_STATUS LE_SignalMan_Init(void) {
    // A channel that exists is kept, so repeated calls, or LE_SignalMan_Register after an earlier
    // start, don't allocate a second one.
    if (ZB_ChanMan_GetChannel(ZB_L2CAP_CID_LE_SIGNALLING, nullptr) == ZB_OK) return ZB_OK;
    ZB_L2CAP_CHANNEL* channel = nullptr;
    const ZB_STATUS s = ZB_ChanMan_AllocateFixedChannel(ZB_L2CAP_CID_LE_SIGNALLING, ZB_L2CAP_LINK_MASK_LE,
                                                        kQueueDepth, kQueuePriority, &channel, LE_SignalMan_Recv);
    if (s != ZB_OK) return s;
    if (ZB_L2CAP_FIXED_INFO* fixed = ZB_ChanMan_GetFixedInfo(channel)) {
        fixed->mtu = kChannelMtu;
        fixed->flushTimeout = ZB_L2CAP_FLUSH_TIMEOUT_INFINITE;
    }
    return ZB_OK;
}

ZB_STATUS LE_SignalMan_Register(LE_SignalMan_ParameterRequestForwarder forwarder) {
    g_forwarder = forwarder;
    const ZB_STATUS s = LE_SignalMan_Init();
    if (s != ZB_OK) SIG_LOG(s, "Could not register the LE signal channel : %!", unsigned(s));
    return s;
}

ZB_STATUS LE_SignalMan_Deregister(void) {
    g_forwarder = nullptr;
    ZB_L2CAP_CHANNEL* channel = nullptr;
    if (ZB_ChanMan_GetChannel(ZB_L2CAP_CID_LE_SIGNALLING, &channel) != ZB_OK || channel == nullptr) return ZB_OK;
    const ZB_STATUS s = ZB_ChanMan_FreeChannel(channel);
    if (s != ZB_OK) SIG_LOG(s, "Could not de-register the LE signal channel : %!", unsigned(s));
    return s;
}

ZB_STATUS LE_SignalMan_SendCommandReject(ZB_HCI_CONNECTION* connection, uint8_t identifier, uint16_t reason) {
    if (ZB_STATUS s = leOnly(connection, LE_SIGNALMAN_SEND_REJECTED)) return s;
    const uint16_t fields[] = {reason};
    const ZB_STATUS s = send(connection, LE_SIGNAL_COMMAND_REJECT, identifier, fields, 1);
    if (s != ZB_OK) SIG_LOG(s, "Could not send the LE signal Command Reject %!", unsigned(s));
    return s;
}

ZB_STATUS LE_SignalMan_SendCommandRejectData(ZB_HCI_CONNECTION* connection, uint8_t identifier, uint16_t reason,
                                             uint16_t mtu, uint16_t firstCid, uint16_t secondCid) {
    if (ZB_STATUS s = leOnly(connection, LE_SIGNALMAN_CMD_REJECT_ERROR)) return s;
    // The data depends on the reason: 1 carries the MTU, an invalid CID carries both CIDs, other
    // reasons carry nothing. So count is 2, 3 or 1 and the length field 4, 6 or 2; array entries
    // beyond count aren't sent.
    const uint16_t fields[] = {reason, reason == 1 ? mtu : firstCid, secondCid};
    const uint8_t count = reason == LE_SIGNAL_REJECT_INVALID_CID ? 3 : reason == 1 ? 2 : 1;
    const ZB_STATUS s = send(connection, LE_SIGNAL_COMMAND_REJECT, identifier, fields, count);
    if (s != ZB_OK) SIG_LOG(s, "Could not send the LE signal Command Reject %!", unsigned(s));
    return s;
}

ZB_STATUS LE_SignalMan_LeCreditConnectionRequest(ZB_HCI_CONNECTION* connection, uint8_t identifier, uint16_t lePsm,
                                                 uint16_t sourceCid, uint16_t mtu, uint16_t mps,
                                                 uint16_t initialCredits) {
    if (ZB_STATUS s = leOnly(connection, LE_SIGNALMAN_SEND_CHANN_REQ)) return s;
    const uint16_t fields[] = {lePsm, sourceCid, mtu, mps, initialCredits};
    return send(connection, LE_SIGNAL_CONNECT_REQ, identifier, fields, 5);
}

ZB_STATUS LE_SignalMan_LeCreditConnectionResponse(ZB_HCI_CONNECTION* connection, uint8_t identifier,
                                                  uint16_t destinationCid, uint16_t mtu, uint16_t mps,
                                                  uint16_t initialCredits, uint16_t result) {
    if (ZB_STATUS s = leOnly(connection, LE_SIGNALMAN_SEND_CHANN_RSP)) return s;
    const uint16_t fields[] = {destinationCid, mtu, mps, initialCredits, result};
    return send(connection, LE_SIGNAL_CONNECT_RSP, identifier, fields, 5);
}

ZB_STATUS LE_SignalMan_FlowControlCredit(ZB_HCI_CONNECTION* connection, uint8_t identifier, uint16_t cid,
                                         uint16_t credits) {
    if (ZB_STATUS s = leOnly(connection, LE_SIGNALMAN_FLOW_ERROR)) return s;
    const uint16_t fields[] = {cid, credits};
    return send(connection, LE_SIGNAL_FLOW_CONTROL_CREDIT, identifier, fields, 2);
}

ZB_STATUS LE_SignalMan_DisconnectionRequest(ZB_HCI_CONNECTION* connection, uint8_t identifier, uint16_t localCid,
                                            uint16_t remoteCid) {
    if (ZB_STATUS s = leOnly(connection, LE_SIGNALMAN_DISC_REQ_ERROR)) return s;
    // The wire wants the CID of the receiving side first, so the arguments are swapped here.
    const uint16_t fields[] = {remoteCid, localCid};
    return send(connection, LE_SIGNAL_DISCONNECT_REQ, identifier, fields, 2);
}

ZB_STATUS LE_SignalMan_DisconnectionResponse(ZB_HCI_CONNECTION* connection, uint8_t identifier, uint16_t localCid,
                                             uint16_t remoteCid) {
    if (ZB_STATUS s = leOnly(connection, LE_SIGNALMAN_DISC_RSP_ERROR)) return s;
    // Here our own CID goes first: the response repeats the order in which the peer's request
    // named the two.
    const uint16_t fields[] = {localCid, remoteCid};
    return send(connection, LE_SIGNAL_DISCONNECT_RSP, identifier, fields, 2);
}

ZB_STATUS LE_SignalMan_ConnectionParameterUpdateRequest(ZB_HCI_CONNECTION* connection, uint16_t mn, uint16_t mx,
                                                        uint16_t latency, uint16_t timeout) {
    if (!ZB_HCI_IsLeConnection(connection) || connection->le.role != ZB_HCI_ROLE_SLAVE) {
        SIG_LOG(ZB_STATUS_INVALID_ROLE, "Connection is not slave.");
        return ZB_STATUS_INVALID_ROLE;
    }
    char broken[200];
    // The order matters at the end of this chain: mn must be known to be below mx before
    // withinLimits subtracts them. Equal values are refused by that test already, unlike in a
    // peer's request.
    if (mn < 6 || mn > 3200) SIG_LOG(ZB_STATUS_INVALID_PARAMETERS, "Invalid min interval 0x%x.", unsigned(mn));
    else if (mx < 6 || mx > 3200) SIG_LOG(ZB_STATUS_INVALID_PARAMETERS, "Invalid max interval : 0x%x.", unsigned(mx));
    else if (latency > 500) SIG_LOG(ZB_STATUS_INVALID_PARAMETERS, "Invalid slave latency %d.", int(latency));
    else if (uint32_t(timeout) * 10 < 6 || uint32_t(timeout) * 10 > 3200)
        SIG_LOG(ZB_STATUS_INVALID_PARAMETERS, "Invalid supervision timeout : 0x%x.", unsigned(timeout));
    else if (mn >= mx)
        SIG_LOG(ZB_STATUS_INVALID_PARAMETERS, "Invalid interval range : 0x%x - 0x%x.", unsigned(mn), unsigned(mx));
    else if (!withinLimits(mn, mx, latency, timeout, false, broken))
        SIG_LOG(ZB_STATUS_INVALID_PARAMETERS, "%s", broken);
    else {
        // Runs from 1 to 255 and then back to 1: 0 is skipped, as it isn't a valid signalling
        // identifier. The number is used up even if send fails.
        g_identifier = uint8_t(g_identifier == 255 ? 1 : g_identifier + 1);
        const uint16_t fields[] = {mn, mx, latency, timeout};
        return send(connection, LE_SIGNAL_PARAMETER_UPDATE_REQ, g_identifier, fields, 4);
    }
    return ZB_STATUS_INVALID_PARAMETERS;
}

ZB_STATUS LE_SignalMan_ConnectionParameterUpdateResponse(ZB_HCI_CONNECTION* connection, uint8_t identifier,
                                                         uint16_t result, uint16_t mn, uint16_t mx, uint16_t latency,
                                                         uint16_t timeout, uint16_t ceMin, uint16_t ceMax) {
    if (ZB_STATUS s = leOnly(connection, LE_SIGNALMAN_SEND_CONN_UPDATE)) return s;
    // The new parameters are applied before the answer goes out, so a failed update can still turn
    // an acceptance into a refusal. With a non-zero result the parameters are ignored and just the
    // result is sent.
    if (result == 0 && LE_UpdateConnectionParameters(connection, mn, mx, latency, timeout, ceMin, ceMax) != ZB_OK) {
        SIG_LOG(ZB_STATUS_NONE, "Failed to update connection parameters.");
        result = 1;
    }
    const uint16_t fields[] = {result};
    return send(connection, LE_SIGNAL_PARAMETER_UPDATE_RSP, identifier, fields, 1);
}

void LE_SignalMan_SetParameterRequestForwarder(LE_SignalMan_ParameterRequestForwarder forwarder) {
    g_forwarder = forwarder;
}

void LE_SignalMan_ResetIdentifier(void) { g_identifier = 0; }

void LE_SignalMan_Recv(ZB_HCI_CONNECTION* connection, const uint8_t* data, uint16_t length) {
    if (!ZB_HCI_IsLeConnection(connection)) {
        SIG_LOG(ZB_STATUS_INVALID_PARAMETERS, "LE Signaling channel error : not a LE handle.");
        return;
    }
    if (data == nullptr) {
        SIG_LOG(ZB_STATUS_INVALID_PARAMETERS, "LE Signaling channel error : invalid data on");
        return;
    }
    if (length < kHeaderSize) {
        SIG_LOG(ZB_STATUS_DATA_ERROR, "LE Signaling channel error : invalid packet size");
        return;
    }
    // An LE C-frame carries exactly one command.
    const uint16_t commandLength = getU16(data + 2);
    // The length field must match exactly, so trailing bytes are refused as well as missing ones:
    // a disconnect request has 4 here and 8 in length. The subtraction can't go negative after the
    // size check above.
    if (commandLength != length - kHeaderSize) {
        SIG_LOG(ZB_STATUS_DATA_ERROR, "LE Signaling channel error : corrupted packet size");
        return;
    }
    receive(connection, data[0], data[1], data + kHeaderSize, commandLength);
}

// ---- Start-up hooks ----------------------------------------------------------------------

namespace {

// L2CAP names the reject's identifier last.
ZB_STATUS l2capCommandReject(ZB_HCI_CONNECTION* connection, uint16_t reason, uint16_t mtu, uint16_t firstCid,
                             uint16_t secondCid, uint8_t identifier) {
    return LE_SignalMan_SendCommandRejectData(connection, identifier, reason, mtu, firstCid, secondCid);
}

// The senders L2CAP calls through. The command reject goes by way of l2capCommandReject, because
// its identifier comes last; the others fit directly. The table has static lifetime, so the
// pointer passed on in LE_SignalMan_InstallHooks stays valid.
const ZB_L2CAP_LE_SIGNALLING kL2capSignalling = {
    .sendConnectReq = LE_SignalMan_LeCreditConnectionRequest,
    .sendConnectRsp = LE_SignalMan_LeCreditConnectionResponse,
    .sendCommandReject = l2capCommandReject,
    .sendDisconnectReq = LE_SignalMan_DisconnectionRequest,
    .sendDisconnectRsp = LE_SignalMan_DisconnectionResponse,
    .sendFlowControlCredit = LE_SignalMan_FlowControlCredit,
};

} // namespace

// L2CAP's LE channels send their commands on the signalling channel from
// start-up on.
void LE_SignalMan_InstallHooks(void) {
    ZB_L2CAP_SetLeSignalling(&kL2capSignalling);
}

namespace {

// Constructed during static initialisation, which hands over the install function; no other code
// here calls it.
const ZB_StartupHook kHooks(LE_SignalMan_InstallHooks);

} // namespace
