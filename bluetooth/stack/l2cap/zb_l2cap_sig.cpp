// L2CAP signalling manager (CID 0x0001).
#include "bluetooth/stack/l2cap/zb_l2cap_sig.h"

#include <cstdarg>
#include <cstring>

#include "bluetooth/stack/hci/hci.h"
#include "bluetooth/stack/l2cap/zb_l2cap_config.h"
#include "bluetooth/stack/l2cap/zb_l2cap_conn.h"
#include "bluetooth/stack/l2cap/zb_l2cap_txq.h"
#include "bluetooth/stack/runtime/runtime.h"
#include "bluetooth/stack/support/support.h"

namespace {

ZB_L2CAP_CMD_TRACKER* g_trackers = nullptr;
ZB_L2CAP_ECHO_HOOK g_echoHook = nullptr;
ZB_L2CAP_SIG_SEND_HOOK g_sendHook = nullptr;

constexpr uint8_t kMakerWord[] = {'C', 'o', 'r', 'v', 'e', 'x'};
constexpr char kMakerReply[] = "Corvex Devices Inc."; // sent with its terminating zero

uint16_t getU16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }
uint32_t getU32(const uint8_t* p) {
    return uint32_t(p[0]) | (uint32_t(p[1]) << 8) | (uint32_t(p[2]) << 16) | (uint32_t(p[3]) << 24);
}
void putU16(uint8_t* p, uint16_t v) {
    p[0] = static_cast<uint8_t>(v);
    p[1] = static_cast<uint8_t>(v >> 8);
}

uint16_t responseTicks() {
    const ZB_L2capConfig* c = ZB_L2CAP_GetConfig();
    return c != nullptr && c->responseTimeout != 0 ? c->responseTimeout : ZB_L2CAP_SIG_RESPONSE_TICKS;
}

bool isResponseCode(uint8_t code) {
    switch (code) {
    case ZB_L2CAP_SIG_COMMAND_REJECT:
    case ZB_L2CAP_SIG_CONNECT_RSP:
    case ZB_L2CAP_SIG_CONFIG_RSP:
    case ZB_L2CAP_SIG_DISCONNECT_RSP:
    case ZB_L2CAP_SIG_CREATE_CHANNEL_RSP:
    case ZB_L2CAP_SIG_MOVE_CHANNEL_RSP:
    case ZB_L2CAP_SIG_MOVE_CHANNEL_CONFIRM_RSP:
        return true;
    default:
        return false;
    }
}

void forceDisconnectAcl(ZB_HCI_CONNECTION* connection, uint8_t reason) {
    const uint8_t* address = ZB_HCI_AclConnectionAddr(connection);
    if (address == nullptr) return;
    const ZB_STATUS status = ZB_ConnectMan_LinkServices()->forceDisconnect(address, reason);
    if (status != ZB_OK)
        ZB_LOG(ZB_LOG_ERROR, ZB_MODULE_L2CAP, status, "Failed to forced disconnect %!", unsigned(status));
}

// ---- Bounded writer of the send buffer ------------------------------------------------------

struct Writer {
    uint8_t* data;   // data area of the send buffer
    size_t used;
    bool overflow;

    uint8_t* room(size_t n) {
        if (overflow || used + n > ZB_L2CAP_SIG_MAX_DATA) {
            overflow = true;
            return nullptr;
        }
        uint8_t* p = data + used;
        used += n;
        return p;
    }
    void u8(unsigned v) {
        if (uint8_t* p = room(1)) p[0] = static_cast<uint8_t>(v);
    }
    void u16(unsigned v) {
        if (uint8_t* p = room(2)) putU16(p, static_cast<uint16_t>(v));
    }
    void u32(uint32_t v) {
        u16(v & 0xFFFF);
        u16(v >> 16);
    }
    void bytes(const uint8_t* src, size_t n) {
        if (n == 0) return;
        if (src == nullptr) {
            overflow = true;
            return;
        }
        if (uint8_t* p = room(n)) std::memcpy(p, src, n);
    }
};

// ---- Command trackers ---------------------------------------------------------------------------

bool trackerInList(const ZB_L2CAP_CMD_TRACKER* tracker) {
    for (const ZB_L2CAP_CMD_TRACKER* t = g_trackers; t != nullptr; t = t->next)
        if (t == tracker) return true;
    return false;
}

void unlinkTracker(ZB_L2CAP_CMD_TRACKER* tracker) {
    for (ZB_L2CAP_CMD_TRACKER** link = &g_trackers; *link != nullptr; link = &(*link)->next) {
        if (*link == tracker) {
            *link = tracker->next;
            tracker->next = nullptr;
            return;
        }
    }
}

ZB_L2CAP_CMD_TRACKER* findTracker(uint8_t identifier) {
    for (ZB_L2CAP_CMD_TRACKER* t = g_trackers; t != nullptr; t = t->next)
        if (t->identifier == identifier) return t;
    return nullptr;
}

void destroyTracker(ZB_L2CAP_CMD_TRACKER* tracker) {
    if (tracker->data != nullptr) ZB_Free(tracker->data);
    ZB_Free(tracker);
}

void trackerTimeout(ZB_DispatchArg* arg) {
    ZB_L2CAP_CMD_TRACKER* tracker = nullptr;
    if (arg == nullptr || arg->data == nullptr) return;
    std::memcpy(&tracker, arg->data, sizeof tracker);
    if (!trackerInList(tracker)) return;
    tracker->timer = 0;
    ZB_SignalMan_FreeTracker(tracker, tracker->code == ZB_L2CAP_SIG_ECHO_REQ ? ZB_L2CAP_PING_TIMEOUT
                                                                             : ZB_L2CAP_GET_INFO_TIMEOUT);
}

// Links a filled tracker and asks for its ACL; the tracker is gone on failure.
ZB_STATUS startTracker(ZB_L2CAP_CMD_TRACKER* tracker) {
    tracker->identifier = ZB_SignalMan_NextIdentifier();
    tracker->next = g_trackers;
    g_trackers = tracker;
    const ZB_STATUS status = ZB_ConnectMan_LinkServices()->connectReq(ZB_SignalMan_TrackerAclComplete,
                                                                      tracker->address, ZB_LP_REQUESTER_DBG);
    if (status != ZB_OK) {
        unlinkTracker(tracker);
        destroyTracker(tracker);
    }
    return status;
}

// ---- Received commands --------------------------------------------------------------------------

void recvCommandReject(ZB_HCI_CONNECTION* connection, uint8_t identifier, const uint8_t* d, uint16_t len) {
    if (len < 2) {
        ZB_LOG(ZB_LOG_ERROR, ZB_MODULE_L2CAP, ZB_STATUS_INVALID_PACKET, "SignalMan_RecvCommandReject - %!",
               unsigned(ZB_STATUS_INVALID_PACKET));
        return;
    }
    const uint16_t reason = getU16(d);
    ZB_LOG_TEXT(ZB_LOG_DEFAULT, ZB_MODULE_L2CAP, "Received Command Reject, identifier %d, handle %d, reason %d",
                int(identifier), int(connection->lmHandle), int(reason));
    if (reason == ZB_L2CAP_REJECT_INVALID_CID) {
        if (len < 6) {
            ZB_LOG(ZB_LOG_ERROR, ZB_MODULE_L2CAP, ZB_STATUS_INVALID_PACKET, "SignalMan_RecvCommandReject - %!",
                   unsigned(ZB_STATUS_INVALID_PACKET));
            return;
        }
        ZB_LOG_TEXT(ZB_LOG_DEFAULT, ZB_MODULE_L2CAP, "  Rejected - invalid CID, localCID %d, remoteCID %d",
                    int(getU16(d + 2)), int(getU16(d + 4)));
    } else if (reason == ZB_L2CAP_REJECT_MTU_EXCEEDED) {
        if (len < 4) {
            ZB_LOG(ZB_LOG_ERROR, ZB_MODULE_L2CAP, ZB_STATUS_INVALID_PACKET, "SignalMan_RecvCommandReject - %!",
                   unsigned(ZB_STATUS_INVALID_PACKET));
            return;
        }
        ZB_LOG_TEXT(ZB_LOG_DEFAULT, ZB_MODULE_L2CAP, "  Rejected - MTU exceeded, max MTU = %d", int(getU16(d + 2)));
    } else if (reason == ZB_L2CAP_REJECT_NOT_UNDERSTOOD) {
        ZB_LOG_TEXT(ZB_LOG_DEFAULT, ZB_MODULE_L2CAP, "  Rejected - Command not understood");
    } else {
        ZB_LOG_TEXT(ZB_LOG_DEFAULT, ZB_MODULE_L2CAP, "  Rejected - unknown reason code");
    }
    ZB_L2CAP_CHANNEL* channel = nullptr;
    if (ZB_ChanMan_FindChannelByIdentifier(connection, identifier, &channel) != ZB_OK || channel == nullptr ||
        channel->kind != ZB_L2CAP_CHANNEL_CO) {
        ZB_LOG_TEXT(ZB_LOG_DEFAULT, ZB_MODULE_L2CAP,
                    "No channel found for identifier %d, ignoring command reject packet", int(identifier));
        return;
    }
    ZB_ConnectMan_CloseChannel(channel, ZB_L2CAP_CMD_REJECT_RCVD);
}

// Reads one option header at d[pos]; false when it runs past `len`.
bool optionAt(const uint8_t* d, uint16_t len, uint16_t pos, uint8_t* type, uint8_t* optLen) {
    if (pos + 2u > len) return false;
    *type = d[pos];
    *optLen = d[pos + 1];
    return pos + 2u + *optLen <= len;
}

void readFlowOption(const uint8_t* v, ZB_L2CAP_FLOW_OPTION* flow) {
    flow->mode = v[0];
    flow->txWindow = v[1];
    flow->maxTransmit = v[2];
    flow->retransmissionTimeout = getU16(v + 3);
    flow->monitorTimeout = getU16(v + 5);
    flow->maxPduSize = getU16(v + 7);
}

void recvConfigReq(ZB_HCI_CONNECTION* connection, uint8_t identifier, const uint8_t* d, uint16_t len) {
    if (len < 4) {
        ZB_LOG(ZB_LOG_ERROR, ZB_MODULE_L2CAP, ZB_STATUS_INVALID_PACKET,
               "Bogus length in configuration request - must be corrupt packet");
        return;
    }
    const uint16_t destinationCid = getU16(d);
    const uint16_t flags = getU16(d + 2);
    ZB_L2CAP_CONFIG_REQUEST request{};
    uint8_t* unknown = nullptr;
    uint16_t unknownLen = 0;
    ZB_STATUS error = ZB_OK;
    uint16_t pos = 4;
    while (pos < len && error == ZB_OK) {
        uint8_t type = 0;
        uint8_t optLen = 0;
        const bool fits = optionAt(d, len, pos, &type, &optLen);
        const uint8_t* v = d + pos + 2;
        const uint8_t base = type & static_cast<uint8_t>(~ZB_L2CAP_OPT_HINT);
        // The smallest value each known option needs.
        uint8_t need = 0;
        switch (base) {
        case ZB_L2CAP_OPT_MTU: need = 2; break;
        case ZB_L2CAP_OPT_FLUSH: need = 2; break;
        case ZB_L2CAP_OPT_QOS: need = 2; break;
        case ZB_L2CAP_OPT_FLOW: need = 9; break;
        case ZB_L2CAP_OPT_FCS: need = 1; break;
        case ZB_L2CAP_OPT_EXT_FLOW_SPEC: need = 16; break;
        case ZB_L2CAP_OPT_EXT_WINDOW: need = 2; break;
        default: need = 0xFF; break;
        }
        if (need == 0xFF && (type & ZB_L2CAP_OPT_HINT) == 0) {
            if (!fits) {
                error = ZB_STATUS_INVALID_PACKET;
                ZB_LOG(ZB_LOG_ERROR, ZB_MODULE_L2CAP, error, "Bogus length in unknown option - must be corrupt packet");
                break;
            }
            const uint16_t whole = static_cast<uint16_t>(2 + optLen);
            if (unknownLen + whole > ZB_L2CAP_MAX_UNKNOWN_OPTIONS) {
                error = ZB_STATUS_BUFFER_TOO_SMALL;
                ZB_LOG(ZB_LOG_ERROR, ZB_MODULE_L2CAP, error,
                       "Buffers can not accomedate unknownOptsLen %d, optionLen %d", int(unknownLen), int(optLen));
                forceDisconnectAcl(connection, 0x0D);
                break;
            }
            if (unknown == nullptr) {
                unknown = static_cast<uint8_t*>(ZB_Malloc(len - 4u));
                if (unknown == nullptr) {
                    error = ZB_STATUS_NO_RESOURCES;
                    ZB_LOG(ZB_LOG_ERROR, ZB_MODULE_L2CAP, error, "Unable to allocate buffer for unknown opts");
                    break;
                }
            }
            std::memcpy(unknown + unknownLen, d + pos, whole);
            unknownLen = static_cast<uint16_t>(unknownLen + whole);
            ZB_LOG(ZB_LOG_ERROR, ZB_MODULE_L2CAP, ZB_L2CAP_CONFIG_FAIL_UNKNOWN_OPTIONS,
                   "Received config request with unknown option (%d), optionLen %d, unknownOptsLen %d", int(type),
                   int(optLen), int(unknownLen));
            pos = static_cast<uint16_t>(pos + whole);
            continue;
        }
        if (!fits || (need != 0xFF && optLen < need)) {
            error = ZB_STATUS_INVALID_PACKET;
            break;
        }
        switch (base) {
        case ZB_L2CAP_OPT_MTU:
            request.present |= ZB_L2CAP_CFG_HAS_MTU;
            request.mtu = getU16(v);
            break;
        case ZB_L2CAP_OPT_FLUSH:
            request.present |= ZB_L2CAP_CFG_HAS_FLUSH;
            request.flushTimeout = getU16(v);
            break;
        case ZB_L2CAP_OPT_QOS:
            request.present |= ZB_L2CAP_CFG_HAS_QOS;
            request.qosServiceType = v[1];
            break;
        case ZB_L2CAP_OPT_FLOW:
            request.present |= ZB_L2CAP_CFG_HAS_FLOW;
            readFlowOption(v, &request.flow);
            break;
        case ZB_L2CAP_OPT_FCS:
            request.present |= ZB_L2CAP_CFG_HAS_FCS;
            request.fcs = v[0];
            break;
        case ZB_L2CAP_OPT_EXT_FLOW_SPEC:
            request.present |= ZB_L2CAP_CFG_HAS_EXT_FLOW_SPEC;
            request.extFlowSpec.identifier = v[0];
            request.extFlowSpec.serviceType = v[1];
            request.extFlowSpec.maxSduSize = getU16(v + 2);
            request.extFlowSpec.sduInterArrivalTime = getU32(v + 4);
            request.extFlowSpec.accessLatency = getU32(v + 8);
            request.extFlowSpec.flushTimeout = getU32(v + 12);
            break;
        case ZB_L2CAP_OPT_EXT_WINDOW:
            request.present |= ZB_L2CAP_CFG_HAS_EXT_WINDOW;
            request.extWindowSize = getU16(v);
            break;
        default:
            break; // an unknown hint: skipped
        }
        pos = static_cast<uint16_t>(pos + 2 + optLen);
    }
    if (error != ZB_OK) {
        ZB_LOG(ZB_LOG_ERROR, ZB_MODULE_L2CAP, error, "SignalMan_RecvConfigReq %!", unsigned(error));
        if (unknown != nullptr) ZB_Free(unknown);
        return;
    }
    if (unknown != nullptr) {
        ZB_L2CAP_CHANNEL* channel = nullptr;
        if (ZB_ChanMan_GetChannel(destinationCid, &channel) != ZB_OK || channel == nullptr ||
            channel->dynamicPart == nullptr) {
            ZB_LOG_TEXT(ZB_LOG_DEFAULT, ZB_MODULE_L2CAP, "cid %d not found", int(destinationCid));
        } else {
            ZB_SignalMan_SendCommand("aaad", ZB_L2CAP_SIG_CONFIG_RSP, nullptr, connection, identifier,
                                     unsigned(channel->dynamicPart->remoteCid), unsigned(flags & 1u),
                                     unsigned(ZB_L2CAP_CONFIG_RESULT_UNKNOWN_OPTIONS),
                                     static_cast<const uint8_t*>(unknown), unsigned(unknownLen));
        }
        ZB_Free(unknown);
        return;
    }
    ZB_ConnectMan_RecvConfigReq(connection, identifier, destinationCid, static_cast<uint8_t>(flags & 1u), &request);
}

void recvConfigRsp(ZB_HCI_CONNECTION* connection, uint8_t identifier, const uint8_t* d, uint16_t len) {
    if (len < 6) {
        ZB_LOG(ZB_LOG_ERROR, ZB_MODULE_L2CAP, ZB_STATUS_INVALID_PACKET, "SignalMan_RecvConfigRsp - %!",
               unsigned(ZB_STATUS_INVALID_PACKET));
        return;
    }
    const uint16_t sourceCid = getU16(d);
    const uint16_t flags = getU16(d + 2);
    const uint16_t result = getU16(d + 4);
    uint16_t mtu = 0, flush = 0;
    uint8_t qos = 0, fcs = 0;
    ZB_L2CAP_FLOW_OPTION flow{};
    bool hasMtu = false, hasFlush = false, hasQos = false, hasFlow = false, hasFcs = false;
    uint16_t pos = 6;
    while (pos < len) {
        uint8_t type = 0;
        uint8_t optLen = 0;
        bool ok = optionAt(d, len, pos, &type, &optLen);
        const uint8_t* v = d + pos + 2;
        if (ok) {
            switch (type) {
            case ZB_L2CAP_OPT_MTU:
                ok = optLen >= 2;
                if (ok) mtu = getU16(v), hasMtu = true;
                break;
            case ZB_L2CAP_OPT_FLUSH:
                ok = optLen >= 2;
                if (ok) flush = getU16(v), hasFlush = true;
                break;
            case ZB_L2CAP_OPT_QOS:
                ok = optLen >= 2;
                if (ok) qos = v[1], hasQos = true;
                break;
            case ZB_L2CAP_OPT_FLOW:
                ok = optLen >= 9;
                if (ok) readFlowOption(v, &flow), hasFlow = true;
                break;
            case ZB_L2CAP_OPT_FCS:
                ok = optLen >= 1;
                if (ok) fcs = v[0], hasFcs = true;
                break;
            default:
                ZB_LOG_TEXT(ZB_LOG_DEFAULT, ZB_MODULE_L2CAP, "rcvd config rsp with unknown option (%d) len %d, ignoring option",
                            int(type), int(optLen));
                break;
            }
        }
        if (!ok) {
            ZB_LOG(ZB_LOG_ERROR, ZB_MODULE_L2CAP, ZB_STATUS_INVALID_PACKET, "SignalMan_RecvConfigRsp - %!",
                   unsigned(ZB_STATUS_INVALID_PACKET));
            return;
        }
        pos = static_cast<uint16_t>(pos + 2 + optLen);
    }
    ZB_ConnectMan_RecvConfigRsp(connection, identifier, sourceCid, static_cast<uint8_t>(flags & 1u),
                                hasMtu ? &mtu : nullptr, hasQos ? &qos : nullptr, hasFlush ? &flush : nullptr,
                                hasFlow ? &flow : nullptr, hasFcs ? &fcs : nullptr, result);
}

void recvEchoReq(ZB_HCI_CONNECTION* connection, uint8_t identifier, const uint8_t* d, uint16_t len,
                 const uint8_t* whole, uint16_t wholeLen) {
    if (ZB_HCI_AclConnectionAddr(connection) == nullptr) {
        ZB_LOG_TEXT(ZB_LOG_ERROR, ZB_MODULE_L2CAP, "getBdaddrFromHandle failed");
        return;
    }
    if (len >= ZB_L2CAP_ECHO_HOOK_MIN && g_echoHook != nullptr) {
        g_echoHook(whole, wholeLen, len, identifier, connection);
        return;
    }
    if (len == sizeof kMakerWord && std::memcmp(d, kMakerWord, sizeof kMakerWord) == 0) {
        ZB_SignalMan_SendCommand("d", ZB_L2CAP_SIG_ECHO_RSP, nullptr, connection, identifier,
                                 reinterpret_cast<const uint8_t*>(kMakerReply), unsigned(sizeof kMakerReply));
        return;
    }
    const uint16_t n = len > ZB_L2CAP_ECHO_MAX_REPLY ? ZB_L2CAP_ECHO_MAX_REPLY : len;
    ZB_SignalMan_SendCommand("d", ZB_L2CAP_SIG_ECHO_RSP, nullptr, connection, identifier, d, unsigned(n));
}

void recvEchoRsp(uint8_t identifier, const uint8_t* d, uint16_t len) {
    ZB_L2CAP_CMD_TRACKER* tracker = findTracker(identifier);
    if (tracker == nullptr || tracker->code != ZB_L2CAP_SIG_ECHO_REQ) {
        ZB_LOG_TEXT(ZB_LOG_DEFAULT, ZB_MODULE_L2CAP, "Unexpected Echo Response (id %d)", int(identifier));
        return;
    }
    if (tracker->echoCb != nullptr)
        tracker->echoCb(tracker->address, tracker->context, tracker->data, tracker->dataLength, d, len, ZB_OK);
    ZB_SignalMan_FreeTracker(tracker, ZB_OK);
}

void recvInfoReq(ZB_HCI_CONNECTION* connection, uint8_t identifier, const uint8_t* d, uint16_t len) {
    if (len < 2) {
        ZB_LOG(ZB_LOG_ERROR, ZB_MODULE_L2CAP, ZB_STATUS_INVALID_PACKET, "SignalMan_RecvInfoReq - %!",
               unsigned(ZB_STATUS_INVALID_PACKET));
        return;
    }
    const uint16_t type = getU16(d);
    uint8_t data[8] = {};
    uint16_t dataLen = 0;
    uint16_t result = ZB_L2CAP_INFO_RESULT_SUCCESS;
    switch (type) {
    case ZB_L2CAP_INFO_CONNECTIONLESS_MTU: {
        const ZB_L2capConfig* c = ZB_L2CAP_GetConfig();
        putU16(data, c != nullptr ? c->connectionlessMtu : ZB_L2CAP_DEFAULT_OUT_MTU);
        dataLen = 2;
        break;
    }
    case ZB_L2CAP_INFO_EXTENDED_FEATURES:
        ZB_L2CAP_GetExtendedFeatureMask(data);
        dataLen = 4;
        break;
    case ZB_L2CAP_INFO_FIXED_CHANNELS:
        ZB_ChanMan_GetFixedChannelMap(data);
        dataLen = 8;
        break;
    default:
        result = ZB_L2CAP_INFO_RESULT_NOT_SUPPORTED;
        break;
    }
    ZB_SignalMan_SendCommand("aad", ZB_L2CAP_SIG_INFO_RSP, nullptr, connection, identifier, unsigned(type),
                             unsigned(result), static_cast<const uint8_t*>(data), unsigned(dataLen));
}

void recvInfoRsp(ZB_HCI_CONNECTION* connection, uint8_t identifier, const uint8_t* d, uint16_t len,
                 uint16_t available) {
    if (len < 4 || len > available) {
        ZB_LOG_TEXT(ZB_LOG_ERROR, ZB_MODULE_L2CAP,
                    "Invalid RecvInfoRsp input: cmdLen %d, NumReadBytesAvail %d.  Disconecting physical link.",
                    int(len), int(available));
        forceDisconnectAcl(connection, ZB_L2CAP_ACL_RELEASE_REASON);
        return;
    }
    const uint16_t type = getU16(d);
    const uint16_t result = getU16(d + 2);
    const uint8_t* data = nullptr;
    uint16_t dataLen = 0;
    ZB_STATUS status = ZB_OK;
    if (result == ZB_L2CAP_INFO_RESULT_SUCCESS) {
        data = d + 4;
        dataLen = static_cast<uint16_t>(len - 4);
    } else {
        status = static_cast<ZB_STATUS>(ZB_L2CAP_GET_INFO_BASE + result);
    }
    ZB_L2CAP_CMD_TRACKER* tracker = findTracker(identifier);
    if (tracker == nullptr || tracker->code != ZB_L2CAP_SIG_INFO_REQ) {
        ZB_LOG_TEXT(ZB_LOG_DEFAULT, ZB_MODULE_L2CAP, "Unexpected Info Response (id %d)", int(identifier));
        return;
    }
    ZB_Dispatch_CancelFunc(tracker->timer);
    tracker->timer = 0;
    if (tracker->infoCb != nullptr)
        tracker->infoCb(tracker->address, tracker->context, type, data, dataLen, status);
    // The callback may have started new requests; this one is still linked.
    ZB_SignalMan_FreeTracker(tracker, ZB_OK);
}

// The high-speed channel commands: size checks only; nothing here creates
// or moves channels.
void recvChannelCommand(ZB_HCI_CONNECTION* connection, uint8_t code, uint8_t identifier, uint16_t len) {
    switch (code) {
    case ZB_L2CAP_SIG_CREATE_CHANNEL_REQ:
        if (len != 5) {
            ZB_LOG_TEXT(ZB_LOG_ERROR, ZB_MODULE_L2CAP, "Wrong command size for channel creation command");
            return;
        }
        ZB_SignalMan_SendCommandReject(connection, ZB_L2CAP_REJECT_NOT_UNDERSTOOD, 0, 0, 0, identifier);
        return;
    case ZB_L2CAP_SIG_CREATE_CHANNEL_RSP:
        if (len != 8) {
            ZB_LOG_TEXT(ZB_LOG_ERROR, ZB_MODULE_L2CAP, "Wrong command size for channel creation response");
            return;
        }
        ZB_LOG_TEXT(ZB_LOG_DEFAULT, ZB_MODULE_L2CAP, "Unexpected create channel Response (id %d)", int(identifier));
        return;
    case ZB_L2CAP_SIG_MOVE_CHANNEL_REQ:
        if (len != 3) {
            ZB_LOG_TEXT(ZB_LOG_ERROR, ZB_MODULE_L2CAP, "Wrong command size for channel move command");
            return;
        }
        ZB_SignalMan_SendCommandReject(connection, ZB_L2CAP_REJECT_NOT_UNDERSTOOD, 0, 0, 0, identifier);
        return;
    case ZB_L2CAP_SIG_MOVE_CHANNEL_RSP:
        if (len != 4) {
            ZB_LOG_TEXT(ZB_LOG_ERROR, ZB_MODULE_L2CAP, "Wrong command size for channel move response");
            return;
        }
        ZB_LOG_TEXT(ZB_LOG_DEFAULT, ZB_MODULE_L2CAP, "Unexpected move channel Response (id %d)", int(identifier));
        return;
    case ZB_L2CAP_SIG_MOVE_CHANNEL_CONFIRM:
        if (len != 4) {
            ZB_LOG_TEXT(ZB_LOG_ERROR, ZB_MODULE_L2CAP, "Wrong command size for channel move confirmation");
            return;
        }
        ZB_SignalMan_SendCommandReject(connection, ZB_L2CAP_REJECT_NOT_UNDERSTOOD, 0, 0, 0, identifier);
        return;
    default: // confirmation response
        if (len != 2) {
            ZB_LOG_TEXT(ZB_LOG_ERROR, ZB_MODULE_L2CAP, "Wrong command size for channel move response");
            return;
        }
        ZB_LOG_TEXT(ZB_LOG_DEFAULT, ZB_MODULE_L2CAP, "Unexpected move channel Confirmation Response (id %d)",
                    int(identifier));
        return;
    }
}

} // namespace

// ---- Receive --------------------------------------------------------------------------------------

void ZB_SignalMan_Recv(ZB_HCI_CONNECTION* connection, const uint8_t* data, uint16_t length) {
    if (!ZB_HCI_IsAclConnection(connection)) {
        ZB_LOG_TEXT(ZB_LOG_ERROR, ZB_MODULE_L2CAP, "Signalling channel should only be used by ACL handles.");
        return;
    }
    if (data == nullptr || length < 4) {
        ZB_LOG_TEXT(ZB_LOG_ERROR, ZB_MODULE_L2CAP, "Received L2CAP header with 0 length, disc ACL");
        forceDisconnectAcl(connection, ZB_L2CAP_ACL_RELEASE_REASON);
        return;
    }
    // Handlers may close channels or links and so reach the buffer the data
    // came in; several commands are parsed from a private copy.
    uint8_t* copy = nullptr;
    if (4u + getU16(data + 2) != length) {
        copy = static_cast<uint8_t*>(ZB_Malloc(length));
        if (copy == nullptr) {
            ZB_LOG_TEXT(ZB_LOG_ERROR, ZB_MODULE_L2CAP, "ZB_SignalMan_Recv Malloc failed!");
            return;
        }
        std::memcpy(copy, data, length);
        data = copy;
    }
    uint16_t pos = 0;
    while (pos < length) {
        const uint16_t remaining = static_cast<uint16_t>(length - pos);
        if (remaining < 4) {
            ZB_LOG(ZB_LOG_ERROR, ZB_MODULE_L2CAP, ZB_STATUS_INVALID_PACKET, "ZB_SignalMan_Recv - %!",
                   unsigned(ZB_STATUS_INVALID_PACKET));
            break;
        }
        const uint8_t* command = data + pos;
        const uint8_t code = command[0];
        const uint8_t identifier = command[1];
        const uint16_t len = getU16(command + 2);
        const uint16_t available = static_cast<uint16_t>(remaining - 4);
        if (isResponseCode(code)) {
            // Identifier 0 is never sent, and channels with nothing
            // outstanding hold it: it answers none of them.
            ZB_L2CAP_CHANNEL* channel = nullptr;
            if (identifier == 0 ||
                ZB_ChanMan_FindChannelByIdentifier(connection, identifier, &channel) != ZB_OK || channel == nullptr)
                break; // a response nobody waits for ends the PDU
            ZB_SignalMan_StopResponseTimer(channel);
        }
        if (len > available) {
            if (code == ZB_L2CAP_SIG_INFO_RSP) {
                recvInfoRsp(connection, identifier, command + 4, len, available);
            } else {
                ZB_LOG(ZB_LOG_ERROR, ZB_MODULE_L2CAP, ZB_STATUS_INVALID_PACKET, "%! - Signalling packet length error",
                       unsigned(ZB_STATUS_INVALID_PACKET));
            }
            break;
        }
        const uint8_t* d = command + 4;
        switch (code) {
        case ZB_L2CAP_SIG_COMMAND_REJECT:
            recvCommandReject(connection, identifier, d, len);
            break;
        case ZB_L2CAP_SIG_CONNECT_REQ:
            if (len >= 4) ZB_ConnectMan_RecvConnectReq(connection, getU16(d), getU16(d + 2), identifier);
            break;
        case ZB_L2CAP_SIG_CONNECT_RSP:
            if (len >= 8)
                RecvConnectRsp(connection, getU16(d + 2), getU16(d), getU16(d + 4), getU16(d + 6), identifier);
            break;
        case ZB_L2CAP_SIG_CONFIG_REQ:
            recvConfigReq(connection, identifier, d, len);
            break;
        case ZB_L2CAP_SIG_CONFIG_RSP:
            recvConfigRsp(connection, identifier, d, len);
            break;
        case ZB_L2CAP_SIG_DISCONNECT_REQ:
            if (len >= 4) ZB_ConnectMan_RecvDisconnectReq(connection, getU16(d), getU16(d + 2), identifier);
            break;
        case ZB_L2CAP_SIG_DISCONNECT_RSP:
            if (len >= 4) ZB_ConnectMan_RecvDisconnectRsp(connection, getU16(d), getU16(d + 2));
            break;
        case ZB_L2CAP_SIG_ECHO_REQ:
            recvEchoReq(connection, identifier, d, len, command, remaining);
            break;
        case ZB_L2CAP_SIG_ECHO_RSP:
            recvEchoRsp(identifier, d, len);
            break;
        case ZB_L2CAP_SIG_INFO_REQ:
            recvInfoReq(connection, identifier, d, len);
            break;
        case ZB_L2CAP_SIG_INFO_RSP:
            recvInfoRsp(connection, identifier, d, len, available);
            break;
        case ZB_L2CAP_SIG_CREATE_CHANNEL_REQ:
        case ZB_L2CAP_SIG_CREATE_CHANNEL_RSP:
        case ZB_L2CAP_SIG_MOVE_CHANNEL_REQ:
        case ZB_L2CAP_SIG_MOVE_CHANNEL_RSP:
        case ZB_L2CAP_SIG_MOVE_CHANNEL_CONFIRM:
        case ZB_L2CAP_SIG_MOVE_CHANNEL_CONFIRM_RSP:
            recvChannelCommand(connection, code, identifier, len);
            break;
        default:
            ZB_LOG_TEXT(ZB_LOG_ERROR, ZB_MODULE_L2CAP, "Unrecognized command (%d), sending CommandReject", int(code));
            ZB_SignalMan_SendCommandReject(connection, ZB_L2CAP_REJECT_NOT_UNDERSTOOD, 0, 0, 0, identifier);
            break;
        }
        // A handler may have taken the link down; the record is then gone.
        if (!ZB_HCI_IsAclConnection(connection)) break;
        pos = static_cast<uint16_t>(pos + 4 + len);
    }
    if (copy != nullptr) ZB_Free(copy);
}

// ---- Send -----------------------------------------------------------------------------------------

ZB_STATUS ZB_SignalMan_SendCommand(const char* format, uint8_t code, ZB_L2CAP_CHANNEL* channel,
                                   ZB_HCI_CONNECTION* connection, unsigned identifierArg, ...) {
    if (format == nullptr) return ZB_STATUS_INVALID_PARAMETERS;
    uint8_t pdu[ZB_L2CAP_SIG_HEADER + ZB_L2CAP_SIG_MAX_DATA];
    Writer w{pdu + ZB_L2CAP_SIG_HEADER, 0, false};
    uint8_t identifier = static_cast<uint8_t>(identifierArg);
    unsigned lastA = 0;
    va_list args;
    va_start(args, identifierArg);
    for (const char* f = format; *f != '\0'; ++f) {
        switch (*f) {
        case 'a':
            lastA = va_arg(args, unsigned);
            w.u16(lastA);
            break;
        case 'c':
            w.u8(va_arg(args, unsigned));
            break;
        case 'd': {
            const uint8_t* bytes = va_arg(args, const uint8_t*);
            const unsigned count = va_arg(args, unsigned);
            w.bytes(bytes, count);
            break;
        }
        case 'm':
        case 'f': {
            const uint16_t* value = va_arg(args, const uint16_t*);
            if (value != nullptr) {
                w.u8(*f == 'm' ? ZB_L2CAP_OPT_MTU : ZB_L2CAP_OPT_FLUSH);
                w.u8(2);
                w.u16(*value);
            }
            break;
        }
        case 's': {
            const uint8_t* service = va_arg(args, const uint8_t*);
            if (service != nullptr) {
                w.u8(ZB_L2CAP_OPT_QOS);
                w.u8(22);
                w.u8(0);
                w.u8(*service);
                w.u32(0);
                w.u32(0);
                w.u32(0);
                w.u32(0xFFFFFFFFu);
                w.u32(0xFFFFFFFFu);
            }
            break;
        }
        case 'r': {
            const uint8_t* mode = va_arg(args, const uint8_t*);
            const uint8_t* window = va_arg(args, const uint8_t*);
            const uint8_t* maxTransmit = va_arg(args, const uint8_t*);
            const uint16_t* retransmission = va_arg(args, const uint16_t*);
            const uint16_t* monitor = va_arg(args, const uint16_t*);
            const uint16_t* maxPdu = va_arg(args, const uint16_t*);
            if (mode != nullptr) {
                w.u8(ZB_L2CAP_OPT_FLOW);
                w.u8(9);
                w.u8(*mode);
                w.u8(window != nullptr ? *window : (lastA & 0xFF));
                w.u8(maxTransmit != nullptr ? *maxTransmit : (lastA & 0xFF));
                w.u16(retransmission != nullptr ? *retransmission : lastA);
                w.u16(monitor != nullptr ? *monitor : lastA);
                w.u16(maxPdu != nullptr ? *maxPdu : lastA);
            }
            break;
        }
        case 'o': {
            const uint8_t* fcs = va_arg(args, const uint8_t*);
            if (fcs != nullptr) {
                w.u8(ZB_L2CAP_OPT_FCS);
                w.u8(1);
                w.u8(*fcs);
            }
            break;
        }
        default:
            w.overflow = true; // an unknown letter: its arguments cannot be skipped
            break;
        }
    }
    va_end(args);
    if (w.overflow) {
        ZB_LOG(ZB_LOG_ERROR, ZB_MODULE_L2CAP, ZB_STATUS_INVALID_PARAMETERS,
               "Signalling command 0x%x does not fit the send buffer", unsigned(code));
        return ZB_STATUS_INVALID_PARAMETERS;
    }
    if (identifier == 0) identifier = ZB_SignalMan_NextIdentifier();
    const bool channelRequest = code == ZB_L2CAP_SIG_CONNECT_REQ || code == ZB_L2CAP_SIG_CONFIG_REQ ||
                                code == ZB_L2CAP_SIG_DISCONNECT_REQ;
    if (channelRequest && channel != nullptr && channel->dynamicPart != nullptr) {
        if (ZB_SignalMan_StartResponseTimer(channel, responseTicks()) != ZB_OK) return ZB_STATUS_NO_RESOURCES;
        channel->dynamicPart->identifier = identifier;
    }
    // The two length fields go in last, once the data is known.
    const uint16_t dataLen = static_cast<uint16_t>(w.used);
    putU16(pdu, static_cast<uint16_t>(4 + dataLen));
    putU16(pdu + 2, ZB_L2CAP_CID_SIGNALLING);
    pdu[4] = code;
    pdu[5] = identifier;
    putU16(pdu + 6, dataLen);
    return ZB_SignalMan_SendPdu(connection, pdu, static_cast<uint16_t>(ZB_L2CAP_SIG_HEADER + dataLen));
}

ZB_STATUS ZB_SignalMan_SendCommandReject(ZB_HCI_CONNECTION* connection, uint16_t reason, uint16_t mtu,
                                         uint16_t localCid, uint16_t remoteCid, uint8_t identifier) {
    if (reason == ZB_L2CAP_REJECT_INVALID_CID)
        return ZB_SignalMan_SendCommand("aaa", ZB_L2CAP_SIG_COMMAND_REJECT, nullptr, connection, identifier,
                                        unsigned(reason), unsigned(localCid), unsigned(remoteCid));
    if (reason == ZB_L2CAP_REJECT_MTU_EXCEEDED)
        return ZB_SignalMan_SendCommand("aa", ZB_L2CAP_SIG_COMMAND_REJECT, nullptr, connection, identifier,
                                        unsigned(reason), unsigned(mtu));
    return ZB_SignalMan_SendCommand("a", ZB_L2CAP_SIG_COMMAND_REJECT, nullptr, connection, identifier,
                                    unsigned(reason));
}

ZB_STATUS ZB_SignalMan_SendConfigPdu(ZB_L2CAP_CHANNEL* channel, const ZB_L2CAP_CONFIG_PDU* pdu) {
    if (channel == nullptr || channel->dynamicPart == nullptr || pdu == nullptr) return ZB_STATUS_INVALID_PARAMETERS;
    const ZB_L2CAP_FLOW_OPTION* flow = pdu->flow;
    const uint8_t* mode = flow != nullptr ? &flow->mode : nullptr;
    const uint8_t* window = flow != nullptr ? &flow->txWindow : nullptr;
    const uint8_t* maxTransmit = flow != nullptr ? &flow->maxTransmit : nullptr;
    const uint16_t* retransmission = flow != nullptr ? &flow->retransmissionTimeout : nullptr;
    const uint16_t* monitor = flow != nullptr ? &flow->monitorTimeout : nullptr;
    const uint16_t* maxPdu = flow != nullptr ? &flow->maxPduSize : nullptr;
    ZB_HCI_CONNECTION* connection = channel->dynamicPart->connection;
    if (pdu->code == ZB_L2CAP_SIG_CONFIG_REQ)
        return ZB_SignalMan_SendCommand("aamsfro", ZB_L2CAP_SIG_CONFIG_REQ, channel, connection, pdu->identifier,
                                        unsigned(pdu->remoteCid), unsigned(pdu->flags), pdu->mtu,
                                        pdu->qosServiceType, pdu->flushTimeout, mode, window, maxTransmit,
                                        retransmission, monitor, maxPdu, pdu->fcs);
    if (pdu->code == ZB_L2CAP_SIG_CONFIG_RSP)
        return ZB_SignalMan_SendCommand("aaamsfro", ZB_L2CAP_SIG_CONFIG_RSP, nullptr, connection, pdu->identifier,
                                        unsigned(pdu->remoteCid), unsigned(pdu->flags), unsigned(pdu->result),
                                        pdu->mtu, pdu->qosServiceType, pdu->flushTimeout, mode, window,
                                        maxTransmit, retransmission, monitor, maxPdu, pdu->fcs);
    return ZB_STATUS_INVALID_PARAMETERS;
}

ZB_STATUS ZB_SignalMan_SendPdu(ZB_HCI_CONNECTION* connection, const uint8_t* pdu, uint16_t length) {
    if (pdu == nullptr || length < ZB_L2CAP_SIG_HEADER) return ZB_STATUS_INVALID_PARAMETERS;
    ZB_STATUS status;
    if (g_sendHook != nullptr) {
        status = g_sendHook(connection, pdu, length);
    } else {
        ZB_L2CAP_TX_REQUEST request;
        std::memset(&request, 0, sizeof request);
        ZB_MBUF_Init(&request.mbuf, 1);
        status = ZB_MBUF_Append(&request.mbuf, pdu, length, ZB_MBUF_COPY);
        if (status == ZB_OK) {
            request.reliable = 1; // signalling is never flushed
            request.totalSize = length;
            status = BT_L2CAP_Queue_Send(&request, connection, ZB_L2CAP_TX_POINT_TO_POINT, ZB_L2CAP_CID_SIGNALLING);
        }
        ZB_MBUF_Reset(&request.mbuf);
    }
    if (status == ZB_STATUS_SEND_COMPLETE) status = ZB_OK;
    if (status != ZB_OK)
        ZB_LOG(ZB_LOG_ERROR, ZB_MODULE_L2CAP, status, "Signalling send failed %!", unsigned(status));
    return status;
}

void ZB_SignalMan_StopResponseTimer(ZB_L2CAP_CHANNEL* channel) {
    if (channel == nullptr || channel->dynamicPart == nullptr) return;
    if (channel->dynamicPart->responseTimer != 0) ZB_Dispatch_CancelFunc(channel->dynamicPart->responseTimer);
    channel->dynamicPart->responseTimer = 0;
}

void ZB_SignalMan_ResponseTimeout(ZB_DispatchArg* arg) {
    ZB_L2CAP_CHANNEL* channel = nullptr;
    if (arg == nullptr || arg->data == nullptr) return;
    std::memcpy(&channel, arg->data, sizeof channel);
    // The record may have been freed (and its memory reused by the table)
    // since the timer was armed: only a record of the table still in use
    // counts.
    ZB_L2CAP_CHANNEL* table = ZB_ChanMan_GetChannelTable();
    const uint32_t count = ZB_ChanMan_GetChannelCount();
    const bool inTable = table != nullptr && channel >= table && channel < table + count;
    if (!inTable || channel->kind == ZB_L2CAP_CHANNEL_FREE || channel->dynamicPart == nullptr) {
        ZB_LOG_TEXT(ZB_LOG_DEFAULT, ZB_MODULE_L2CAP, "Timer expired, but channel %p is not used any more.",
                    static_cast<void*>(channel));
        return;
    }
    ZB_L2CAP_DYNAMIC_INFO* d = channel->dynamicPart;
    d->responseTimer = 0;
    switch (d->state) {
    case ZB_L2CAP_STATE_WAIT_CONNECT_RSP:
        ZB_LOG_TEXT(ZB_LOG_ERROR, ZB_MODULE_L2CAP, "Timeout waiting for CONNECT_RSP");
        break;
    case ZB_L2CAP_STATE_CONFIGURING:
    case ZB_L2CAP_STATE_RECONFIGURING:
        ZB_LOG_TEXT(ZB_LOG_ERROR, ZB_MODULE_L2CAP, "Timeout waiting for CONFIG_RSP");
        break;
    case ZB_L2CAP_STATE_WAIT_DISCONNECT_RSP:
        ZB_LOG_TEXT(ZB_LOG_ERROR, ZB_MODULE_L2CAP, "Timeout waiting for DISCONNECT_RSP");
        break;
    default:
        ZB_LOG_TEXT(ZB_LOG_ERROR, ZB_MODULE_L2CAP, "Timeout for unknown message type!");
        return;
    }
    ZB_ConnectMan_CloseChannel(channel, ZB_L2CAP_SIGNALMAN_TIMEOUT);
}

// ---- Trackers ---------------------------------------------------------------------------------------

ZB_STATUS ZB_SignalMan_EchoRequest(ZB_L2CAP_ECHO_CB callback, void* context, const uint8_t* address,
                                   const uint8_t* data, uint16_t length) {
    if (callback == nullptr || address == nullptr || (data == nullptr && length != 0))
        return ZB_STATUS_INVALID_PARAMETERS;
    auto* tracker = static_cast<ZB_L2CAP_CMD_TRACKER*>(ZB_Calloc(sizeof(ZB_L2CAP_CMD_TRACKER)));
    if (tracker == nullptr) return ZB_STATUS_NO_RESOURCES;
    if (length != 0) {
        tracker->data = static_cast<uint8_t*>(ZB_Malloc(length));
        if (tracker->data == nullptr) {
            ZB_Free(tracker);
            return ZB_STATUS_NO_RESOURCES;
        }
        std::memcpy(tracker->data, data, length);
    }
    tracker->code = ZB_L2CAP_SIG_ECHO_REQ;
    tracker->context = context;
    std::memcpy(tracker->address, address, 6);
    tracker->echoCb = callback;
    tracker->dataLength = length;
    return startTracker(tracker);
}

ZB_STATUS AllocCommandTracker(ZB_L2CAP_INFO_CB callback, void* context, const uint8_t* address, uint16_t infoType) {
    if (callback == nullptr || address == nullptr) return ZB_STATUS_INVALID_PARAMETERS;
    auto* tracker = static_cast<ZB_L2CAP_CMD_TRACKER*>(ZB_Calloc(sizeof(ZB_L2CAP_CMD_TRACKER)));
    if (tracker == nullptr) {
        ZB_LOG(ZB_LOG_ERROR, ZB_MODULE_L2CAP, ZB_STATUS_NO_RESOURCES, "AllocCommandTracker() failed");
        return ZB_STATUS_NO_RESOURCES;
    }
    tracker->code = ZB_L2CAP_SIG_INFO_REQ;
    tracker->context = context;
    std::memcpy(tracker->address, address, 6);
    tracker->infoType = infoType;
    tracker->infoCb = callback;
    return startTracker(tracker);
}

void ZB_SignalMan_TrackerAclComplete(ZB_STATUS status, const uint8_t* address, ZB_HCI_CONNECTION* acl) {
    // Each tracker made its own ACL request, so each answer goes to one
    // tracker of that address still waiting for its link.
    ZB_L2CAP_CMD_TRACKER* tracker = nullptr;
    for (ZB_L2CAP_CMD_TRACKER* t = g_trackers; t != nullptr && address != nullptr; t = t->next) {
        if (t->connection == nullptr && std::memcmp(t->address, address, 6) == 0) {
            tracker = t;
            break;
        }
    }
    if (tracker == nullptr) {
        ZB_LOG_TEXT(ZB_LOG_ERROR, ZB_MODULE_L2CAP, "Missing command tracker %:", address);
        if (status == ZB_OK && acl != nullptr)
            ZB_ConnectMan_LinkServices()->disconnectReq(acl, ZB_L2CAP_ACL_RELEASE_REASON);
        return;
    }
    if (status != ZB_OK || acl == nullptr) {
        ZB_SignalMan_FreeTracker(tracker, status != ZB_OK ? status : ZB_STATUS_NOT_CONNECTED);
        return;
    }
    tracker->connection = acl;
    ZB_STATUS sent;
    if (tracker->code == ZB_L2CAP_SIG_ECHO_REQ)
        sent = ZB_SignalMan_SendCommand("ad", ZB_L2CAP_SIG_ECHO_REQ, nullptr, acl, tracker->identifier,
                                        unsigned(tracker->dataLength), static_cast<const uint8_t*>(tracker->data),
                                        unsigned(tracker->dataLength));
    else
        sent = ZB_SignalMan_SendCommand("a", ZB_L2CAP_SIG_INFO_REQ, nullptr, acl, tracker->identifier,
                                        unsigned(tracker->infoType));
    if (sent == ZB_OK) {
        ZB_DispatchArg arg{static_cast<int16_t>(sizeof tracker), &tracker};
        ZB_DispatchHandle handle = 0;
        sent = ZB_Dispatch_RegisterTimedFunc(trackerTimeout, &arg, responseTicks(), &handle);
        if (sent == ZB_OK) tracker->timer = handle;
    }
    if (sent != ZB_OK) {
        ZB_LOG(ZB_LOG_ERROR, ZB_MODULE_L2CAP, sent, "Failed to send command");
        ZB_SignalMan_FreeTracker(tracker, sent);
    }
}

void ZB_SignalMan_FreeTracker(ZB_L2CAP_CMD_TRACKER* tracker, ZB_STATUS status) {
    if (tracker == nullptr || !trackerInList(tracker)) return;
    unlinkTracker(tracker);
    if (tracker->connection != nullptr)
        ZB_ConnectMan_LinkServices()->disconnectReq(tracker->connection, ZB_L2CAP_ACL_RELEASE_REASON);
    if (tracker->timer != 0) ZB_Dispatch_CancelFunc(tracker->timer);
    tracker->timer = 0;
    if (status != ZB_OK && ZB_HCI_AclConnectionFromAddr(tracker->address) != nullptr) {
        if (tracker->code == ZB_L2CAP_SIG_ECHO_REQ && tracker->echoCb != nullptr)
            tracker->echoCb(tracker->address, tracker->context, tracker->data, tracker->dataLength, nullptr, 0, status);
        else if (tracker->code == ZB_L2CAP_SIG_INFO_REQ && tracker->infoCb != nullptr)
            tracker->infoCb(tracker->address, tracker->context, tracker->infoType, nullptr, 0, status);
    }
    destroyTracker(tracker);
}

void ZB_SignalMan_ClearTrackers(void) {
    while (g_trackers != nullptr) {
        ZB_L2CAP_CMD_TRACKER* t = g_trackers;
        g_trackers = t->next;
        if (t->timer != 0) ZB_Dispatch_CancelFunc(t->timer);
        destroyTracker(t);
    }
}

ZB_L2CAP_CMD_TRACKER* ZB_SignalMan_GetTrackers(void) { return g_trackers; }

void ZB_SignalMan_LinkDown(ZB_HCI_CONNECTION* connection) {
    if (connection == nullptr) return;
    ZB_L2CAP_CMD_TRACKER** link = &g_trackers;
    while (*link != nullptr) {
        ZB_L2CAP_CMD_TRACKER* t = *link;
        if (t->connection != connection) {
            link = &t->next;
            continue;
        }
        *link = t->next;
        if (t->timer != 0) ZB_Dispatch_CancelFunc(t->timer);
        destroyTracker(t);
    }
}

ZB_STATUS ZB_SignalMan_RegisterEchoHook(ZB_L2CAP_ECHO_HOOK hook) {
    if (hook == nullptr) return ZB_STATUS_INVALID_PARAMETERS;
    g_echoHook = hook;
    return ZB_OK;
}

void ZB_SignalMan_DeregisterEchoHook(void) { g_echoHook = nullptr; }

void ZB_SignalMan_SetSendHookForTesting(ZB_L2CAP_SIG_SEND_HOOK hook) { g_sendHook = hook; }
