// RFCOMM frames and the multiplexer on DLCI 0. Every received L2CAP packet
// of an RFCOMM channel is one frame; it is checked here before any of its
// fields is used, and answers are queued on the session in order.
#include "bluetooth/stack/rfcomm/zb_rfcomm_frame.h"

#include <cstring>

#include "bluetooth/stack/runtime/runtime.h"
#include "bluetooth/stack/support/support.h"

namespace {

constexpr ZB_MODULE_ID kLog = ZB_MODULE_RFCOMM;
constexpr uint8_t kTimerT1 = 1;
constexpr uint8_t kTimerT2 = 2;

bool validLinkDlci(uint8_t dlci) { return dlci >= 2 && dlci <= 61; }

uint8_t dlciOctet(uint8_t dlci) { return uint8_t(dlci << 2 | 0x03); }

bool isCommandControl(uint8_t control) {
    return control == ZB_RFCOMM_SABM || control == ZB_RFCOMM_DISC || control == ZB_RFCOMM_UIH;
}

// A frame in an owned one-cell chain; null when memory runs out.
ZB_MBUF* makeFrame(uint8_t dlci, uint8_t cr, uint8_t controlWithPf, const uint8_t* info, uint16_t infoLength,
                   int credits, uint8_t** infoOut = nullptr) {
    size_t room = size_t(infoLength) + ZB_RFCOMM_MAX_HEADER + 1;
    auto* bytes = static_cast<uint8_t*>(ZB_Malloc(room));
    if (bytes == nullptr) return nullptr;
    size_t length = ZB_RFCOMM_BuildFrame(bytes, dlci, cr, controlWithPf, info, infoLength, credits);
    if (infoOut != nullptr) *infoOut = bytes + (length - 1 - infoLength);
    ZB_MBUF* mbuf = ZB_MBUF_Wrap(bytes, uint16_t(length), ZB_MBUF_OWN);
    if (mbuf == nullptr) ZB_Free(bytes);
    return mbuf;
}

void startTimer(ZB_RFCOMM_SESSION* s, uint8_t kind) {
    ZB_DispatchHandle* handle = kind == kTimerT1 ? &s->t1 : &s->t2;
    if (*handle != 0) ZB_Dispatch_CancelFunc(*handle);
    *handle = 0;
    const ZB_RfcommConfig* config = ZB_RFCOMM_GetConfig();
    uint16_t ticks = kind == kTimerT1 ? config->t1 : config->t2;
    uint8_t value[2] = {s->index, kind};
    ZB_DispatchArg arg{2, value};
    if (ZB_Dispatch_RegisterTimedFunc(ZB_RFCOMM_TimerExpired, &arg, ticks, handle) != ZB_OK) *handle = 0;
}

void stopTimer(ZB_DispatchHandle* handle) {
    if (*handle != 0) ZB_Dispatch_CancelFunc(*handle);
    *handle = 0;
}

ZB_STATUS sendPnValues(ZB_RFCOMM_SESSION* s, uint8_t dlci, bool isCommand, uint8_t priority, uint16_t n1,
                       uint8_t credits) {
    uint8_t cl = 0;
    if (s->creditFlow) cl = isCommand ? 0xF0 : 0xE0;
    uint8_t values[8] = {dlci, cl, priority, 0, uint8_t(n1 & 0xFF), uint8_t(n1 >> 8), 0, s->creditFlow ? credits : uint8_t(0)};
    return ZB_RFCOMM_SendMux(s, ZB_RFCOMM_MUX_PN, isCommand, values, 8);
}

void logInvalid(uint8_t dlci) {
    ZB_LOG(ZB_LOG_ERROR, kLog, ZB_RFCOMM_INVALID_PACKET, "%! (%d)", ZB_RFCOMM_INVALID_PACKET, dlci);
}

bool sessionAlive(uint8_t index, ZB_RFCOMM_SESSION* s) { return ZB_RFCOMM_GetSession(index) == s; }

// ---- Control frames ---------------------------------------------------------------------------

void receiveSabm(ZB_RFCOMM_SESSION* s, const ZB_RFCOMM_PARSED_FRAME& f) {
    uint8_t dlci = f.dlci;
    if (s->state == ZB_RFCOMM_SESSION_OPEN && validLinkDlci(dlci)) {
        ZB_RFCOMM_LINK* link = ZB_RFCOMM_FindLink(s, dlci);
        if (link != nullptr && link->state == ZB_RFCOMM_LINK_DISC_SENT) {
            ZB_RFCOMM_SendControl(s, dlci, ZB_RFCOMM_DM);
            return;
        }
        if (link == nullptr) {
            ZB_STATUS status = ZB_RFCOMM_MakeServerLink(s, dlci, &link);
            if (status != ZB_OK) {
                ZB_LOG(ZB_LOG_ERROR, kLog, status, "SABM refused (%d)", 0);
                ZB_RFCOMM_SendControl(s, dlci, ZB_RFCOMM_DM);
                return;
            }
        }
        link->state = ZB_RFCOMM_LINK_SABM_RECEIVED;
        ZB_RFCOMM_SERVER* server = ZB_RFCOMM_FindServer(uint8_t(dlci / 2));
        if (server == nullptr) {
            // A link of this side's own making on the peer's DLCI.
            ZB_RFCOMM_FreeLink(link, false);
            return;
        }
        uint8_t address[6];
        std::memcpy(address, s->address, 6);
        server->connectInd(address, uint8_t(dlci / 2), link->maxFrameSize, link->handle);
        return;
    }
    if (s->state == ZB_RFCOMM_SESSION_OPEN && dlci != 0) {
        ZB_LOG(ZB_LOG_ERROR, kLog, ZB_RFCOMM_LINK_NOT_FOUND, "SABM on DLCI %d", dlci);
        ZB_RFCOMM_SendControl(s, dlci, ZB_RFCOMM_DM);
        return;
    }
    if (s->state == ZB_RFCOMM_SESSION_AWAIT_SABM && dlci == 0) {
        if (ZB_RFCOMM_SendControl(s, 0, ZB_RFCOMM_UA) == ZB_OK) {
            s->state = ZB_RFCOMM_SESSION_OPEN;
            ZB_RFCOMM_StartWaitingLinks(s);
        }
        return;
    }
    ZB_RFCOMM_SendControl(s, dlci, ZB_RFCOMM_DM);
}

void receiveDisc(ZB_RFCOMM_SESSION* s, const ZB_RFCOMM_PARSED_FRAME& f, uint8_t peerCommandCr) {
    uint8_t dlci = f.dlci;
    if (f.cr != peerCommandCr) {
        logInvalid(dlci);
        return;
    }
    if (dlci == 1 || dlci > 61) {
        ZB_LOG(ZB_LOG_ERROR, kLog, ZB_RFCOMM_INVALID_DLCI, "DISC on DLCI %d", dlci);
        return;
    }
    if (s->state != ZB_RFCOMM_SESSION_OPEN) {
        ZB_RFCOMM_SendControl(s, dlci, ZB_RFCOMM_UA);
        return;
    }
    if (dlci == 0) {
        s->state = ZB_RFCOMM_SESSION_REMOTE_CLOSING;
        uint16_t delay = ZB_RFCOMM_GetConfig()->sessionCloseDelay;
        if (delay == 0) delay = 30;
        ZB_RFCOMM_ArmShutdownTimer(s, delay);
        ZB_RFCOMM_SendControl(s, 0, ZB_RFCOMM_UA);
        return;
    }
    ZB_RFCOMM_LINK* link = ZB_RFCOMM_FindLink(s, dlci);
    if (link == nullptr) {
        ZB_LOG_TEXT(ZB_LOG_ERROR, kLog, "DLCI %d not found", dlci);
        return;
    }
    uint8_t before = link->state;
    if (before == ZB_RFCOMM_LINK_OPEN)
        link->state = ZB_RFCOMM_LINK_REMOTE_DISC;
    else if (before != ZB_RFCOMM_LINK_DISC_SENT && before != ZB_RFCOMM_LINK_CLOSING)
        link->state = ZB_RFCOMM_LINK_REMOTE_REFUSED;
    ZB_STATUS status = ZB_RFCOMM_SendControl(s, dlci, ZB_RFCOMM_UA);
    if (status == ZB_OK) return; // the UA's completion closes the link
    if (link->state == ZB_RFCOMM_LINK_REMOTE_DISC) {
        ZB_RFCOMM_CloseLink(link, ZB_RFCOMM_REMOTE_DEVICE_DISCONNECTED, false);
    } else if (link->state == ZB_RFCOMM_LINK_REMOTE_REFUSED) {
        ZB_RFCOMM_CONNECT_CFM_CB cfm = link->connectConfirm;
        uint16_t handle = link->handle;
        ZB_RFCOMM_FreeLink(link, false);
        if (cfm != nullptr) cfm(handle, 0, ZB_RFCOMM_REMOTE_DEVICE_DISCONNECTED);
    }
}

void receiveUa(ZB_RFCOMM_SESSION* s, const ZB_RFCOMM_PARSED_FRAME& f) {
    uint8_t dlci = f.dlci;
    if (s->state == ZB_RFCOMM_SESSION_LOCAL_CLOSING) {
        if (dlci == 0) {
            ZB_RFCOMM_ShutdownSession(s, true);
            return;
        }
        ZB_RFCOMM_LINK* link = ZB_RFCOMM_FindLink(s, dlci);
        if (link == nullptr) {
            ZB_LOG(ZB_LOG_ERROR, kLog, ZB_RFCOMM_LINK_NOT_FOUND, "UA on DLCI %d", dlci);
            return;
        }
        ZB_RFCOMM_CloseLink(link, ZB_RFCOMM_LOCAL_DEVICE_DISCONNECTED, true);
        return;
    }
    if (s->state == ZB_RFCOMM_SESSION_OPEN) {
        if (!validLinkDlci(dlci)) {
            ZB_LOG(ZB_LOG_ERROR, kLog, ZB_STATUS_INVALID_PARAMETERS, "UA on DLCI %d", dlci);
            return;
        }
        ZB_RFCOMM_LINK* link = ZB_RFCOMM_FindLink(s, dlci);
        if (link == nullptr) {
            ZB_LOG(ZB_LOG_ERROR, kLog, ZB_RFCOMM_LINK_NOT_FOUND, "UA on DLCI %d", dlci);
            return;
        }
        if (link->state == ZB_RFCOMM_LINK_DISC_SENT) {
            ZB_RFCOMM_CloseLink(link, ZB_RFCOMM_LOCAL_DEVICE_DISCONNECTED, true);
        } else if (link->state == ZB_RFCOMM_LINK_SABM_SENT) {
            link->state = ZB_RFCOMM_LINK_CONNECTED;
            ZB_RFCOMM_SendMSC(s, dlci, true, link->localSignals, -1);
        } else {
            ZB_LOG(ZB_LOG_ERROR, kLog, ZB_STATUS_INVALID_STATE, "UA in link state %d", link->state);
        }
        return;
    }
    if (s->state == ZB_RFCOMM_SESSION_SABM_SENT && dlci == 0) {
        s->state = ZB_RFCOMM_SESSION_OPEN;
        ZB_RFCOMM_StartWaitingLinks(s);
    }
}

void receiveDm(ZB_RFCOMM_SESSION* s, const ZB_RFCOMM_PARSED_FRAME& f) {
    uint8_t dlci = f.dlci;
    ZB_RFCOMM_LINK* link = ZB_RFCOMM_FindLink(s, dlci);
    if (link == nullptr) ZB_LOG(ZB_LOG_ERROR, kLog, ZB_RFCOMM_LINK_NOT_FOUND, "DM on DLCI %d", dlci);
    if (link != nullptr && !f.pf &&
        (link->state == ZB_RFCOMM_LINK_SABM_SENT || link->state == ZB_RFCOMM_LINK_DISC_SENT))
        return;
    if (s->state != ZB_RFCOMM_SESSION_OPEN) {
        if (s->state == ZB_RFCOMM_SESSION_SABM_SENT) {
            ZB_RFCOMM_StopT1(s);
            ZB_RFCOMM_ShutdownSession(s, false);
        } else {
            ZB_LOG_TEXT(ZB_LOG_ERROR, kLog, "Unexpected DM received");
        }
        return;
    }
    if (link == nullptr) return;
    if (link->state == ZB_RFCOMM_LINK_SABM_SENT || link->state == ZB_RFCOMM_LINK_DISC_SENT)
        ZB_RFCOMM_StopT1(s);
    else
        ZB_RFCOMM_StopT2(s);
    if (link->state >= ZB_RFCOMM_LINK_CONNECTED) {
        ZB_RFCOMM_CloseLink(link, ZB_RFCOMM_REMOTE_DEVICE_DISCONNECTED, true);
    } else if (link->state <= ZB_RFCOMM_LINK_SABM_SENT) {
        ZB_RFCOMM_CONNECT_CFM_CB cfm = link->connectConfirm;
        if (cfm == nullptr) {
            ZB_LOG_TEXT(ZB_LOG_ERROR, kLog, "Received unsolicited remote reject, ignore");
            return;
        }
        uint16_t handle = link->handle;
        ZB_RFCOMM_FreeLink(link, false);
        cfm(handle, 0, ZB_RFCOMM_REMOTE_REJECT);
    } else {
        ZB_LOG_TEXT(ZB_LOG_ERROR, kLog, "DM received after SABM received (?)");
        ZB_RFCOMM_FreeLink(link, false);
    }
}

// ---- Multiplexer --------------------------------------------------------------------------------

void muxPn(ZB_RFCOMM_SESSION* s, bool isCommand, const uint8_t* v, uint8_t n) {
    if (n != 8) {
        logInvalid(n > 0 ? uint8_t(v[0] & 0x3F) : 0);
        return;
    }
    uint8_t dlci = v[0] & 0x3F;
    if (!validLinkDlci(dlci)) {
        logInvalid(dlci);
        return;
    }
    uint8_t cl = v[1];
    uint8_t priority = v[2] & 0x3F;
    uint16_t n1 = uint16_t(v[4] | v[5] << 8);
    uint8_t credits = v[7];
    ZB_RFCOMM_LINK* link = ZB_RFCOMM_FindLink(s, dlci);
    if (link == nullptr) {
        if (!isCommand) {
            ZB_LOG(ZB_LOG_ERROR, kLog, ZB_RFCOMM_LINK_NOT_FOUND, "PN response on DLCI %d", dlci);
            return;
        }
        ZB_STATUS status = ZB_RFCOMM_MakeServerLink(s, dlci, &link);
        if (status != ZB_OK) {
            ZB_LOG(ZB_LOG_ERROR, kLog, status, "PN on DLCI %d", dlci);
            ZB_RFCOMM_SendControl(s, dlci, ZB_RFCOMM_DM);
            return;
        }
    }
    if (!isCommand) {
        if (link->state != ZB_RFCOMM_LINK_PN_SENT) return;
        ZB_RFCOMM_StopT2(s);
        s->creditFlow = (cl & 0xF0) == 0xE0 ? 1 : 0;
        if (n1 > link->maxFrameSize) {
            logInvalid(dlci);
            ZB_RFCOMM_CONNECT_CFM_CB cfm = link->connectConfirm;
            uint16_t handle = link->handle;
            ZB_RFCOMM_SendControl(s, dlci, ZB_RFCOMM_DISC);
            ZB_RFCOMM_FreeLink(link, false);
            if (cfm != nullptr) cfm(handle, 0, ZB_RFCOMM_REMOTE_REJECT);
            return;
        }
        link->maxFrameSize = n1;
        if (s->creditFlow) link->txCredits = credits & 7;
        ZB_RFCOMM_SendControl(s, dlci, ZB_RFCOMM_SABM);
        return;
    }
    if (link->state != ZB_RFCOMM_LINK_NEW) {
        sendPnValues(s, dlci, false, priority, n1, 0);
        return;
    }
    if (n1 < link->maxFrameSize) link->maxFrameSize = n1;
    s->creditFlow = cl >= 0xF0 ? 1 : 0;
    if (s->creditFlow) {
        link->txCredits = credits & 7;
        ZB_STATUS status = ZB_RFCOMM_AllocRxBuffers(link);
        if (status != ZB_OK) {
            ZB_LOG(ZB_LOG_ERROR, kLog, status, "PN on DLCI %d", dlci);
            link->state = ZB_RFCOMM_LINK_CLOSING;
            ZB_RFCOMM_SendControl(s, dlci, ZB_RFCOMM_DM);
            return;
        }
    } else {
        link->rxCredits = 0;
    }
    ZB_RFCOMM_SendPN(link, false, priority);
    link->state = ZB_RFCOMM_LINK_PN_SENT;
}

void muxMsc(ZB_RFCOMM_SESSION* s, bool isCommand, const uint8_t* v, uint8_t n) {
    uint8_t dlci = n > 0 ? uint8_t(v[0] >> 2) : 0;
    if (n != 2 && n != 3) {
        logInvalid(dlci);
        return;
    }
    uint8_t signals = v[1];
    uint8_t breakLength = (n == 3 && (v[2] & 0x02)) ? uint8_t(v[2] >> 4) : 0;
    ZB_RFCOMM_LINK* link = validLinkDlci(dlci) ? ZB_RFCOMM_FindLink(s, dlci) : nullptr;
    if (link == nullptr) {
        ZB_LOG(ZB_LOG_ERROR, kLog, ZB_RFCOMM_LINK_NOT_FOUND, "MSC on DLCI %d", dlci);
        if (isCommand) ZB_RFCOMM_SendControl(s, dlci, ZB_RFCOMM_DM);
        return;
    }
    if (isCommand) {
        ZB_RFCOMM_SendMSC(s, dlci, false, signals, n == 3 ? breakLength : -1);
        if (!s->creditFlow) {
            if (signals & 0x02) {
                link->remoteFlowOn = 0;
            } else {
                link->remoteFlowOn = 1;
                ZB_RFCOMM_ResumeWrite(link);
            }
        }
        if (link->indications.modemStatusInd != nullptr)
            link->indications.modemStatusInd(link->handle, signals & 0xCE, breakLength);
        return;
    }
    ZB_RFCOMM_StopT2(s);
    if (link->state != ZB_RFCOMM_LINK_CONNECTED) return;
    link->state = ZB_RFCOMM_LINK_OPEN;
    if (s->creditFlow) {
        uint8_t grant = ZB_RFCOMM_CreditsToGrant(link);
        if (grant != 0 && ZB_RFCOMM_SendCredits(link, grant) == ZB_OK) link->rxCredits = uint8_t(link->rxCredits + grant);
    }
    ZB_RFCOMM_CONNECT_CFM_CB cfm = link->connectConfirm;
    link->connectConfirm = nullptr;
    if (cfm != nullptr) cfm(link->handle, link->maxFrameSize, ZB_OK);
}

ZB_RFCOMM_PORT_SETTINGS decodePort(const uint8_t* v) {
    ZB_RFCOMM_PORT_SETTINGS p{};
    p.baudRate = v[1];
    p.dataBits = v[2] & 0x03;
    p.stopBit = v[2] & 0x04;
    p.parity = v[2] & 0x08;
    p.parityType = v[2] & 0x30;
    p.flowControl = v[3] & 0x3F;
    p.xon = v[4];
    p.xoff = v[5];
    p.parameterMask = uint16_t(v[6] | v[7] << 8);
    return p;
}

void applyPort(ZB_RFCOMM_PORT_SETTINGS* to, const ZB_RFCOMM_PORT_SETTINGS& from) {
    uint16_t m = from.parameterMask;
    if (m & 0x0001) to->baudRate = from.baudRate;
    if (m & 0x0002) to->dataBits = from.dataBits;
    if (m & 0x0004) to->stopBit = from.stopBit;
    if (m & 0x0008) to->parity = from.parity;
    if (m & 0x0010) to->parityType = from.parityType;
    if (m & 0x0020) to->xon = from.xon;
    if (m & 0x0040) to->xoff = from.xoff;
    for (int bit = 0; bit < 6; ++bit) {
        if (!(m & (0x0100 << bit))) continue;
        to->flowControl = uint8_t((to->flowControl & ~(1 << bit)) | (from.flowControl & (1 << bit)));
    }
}

void muxRpn(ZB_RFCOMM_SESSION* s, bool isCommand, const uint8_t* v, uint8_t n) {
    uint8_t dlci = n > 0 ? uint8_t(v[0] >> 2) : 0;
    if ((n != 1 && n != 8) || !validLinkDlci(dlci)) {
        logInvalid(dlci);
        return;
    }
    ZB_RFCOMM_LINK* link = ZB_RFCOMM_FindLink(s, dlci);
    if (n == 1) {
        if (!isCommand) {
            ZB_LOG_TEXT(ZB_LOG_DEFAULT, kLog, "Mux_ReceiveRPN, command is parameter report but C/R bit is not set, ignoring");
            return;
        }
        if (link == nullptr) {
            ZB_LOG(ZB_LOG_DEFAULT, kLog, ZB_RFCOMM_LINK_NOT_FOUND, "Receive RPN with result %! on DLCI %d",
                   ZB_RFCOMM_LINK_NOT_FOUND, dlci);
            const ZB_RFCOMM_PORT_SETTINGS defaults{0x3F7F, 7, 3, 0, 0, 0, 0, 0x11, 0x13};
            ZB_RFCOMM_SendRPNResponse(s, dlci, &defaults);
            return;
        }
        ZB_RFCOMM_PORT_SETTINGS current = link->portSettings;
        ZB_RFCOMM_SendRPNResponse(s, dlci, &current);
        return;
    }
    if (link == nullptr) {
        if (!isCommand) {
            ZB_LOG(ZB_LOG_ERROR, kLog, ZB_RFCOMM_LINK_NOT_FOUND, "RPN response on DLCI %d", dlci);
            return;
        }
        ZB_STATUS status = ZB_RFCOMM_MakeServerLink(s, dlci, &link);
        if (status != ZB_OK) {
            ZB_LOG(ZB_LOG_ERROR, kLog, status, "RPN on DLCI %d", dlci);
            ZB_RFCOMM_SendControl(s, dlci, ZB_RFCOMM_DM);
            return;
        }
    }
    if (!isCommand) {
        ZB_LOG_TEXT(ZB_LOG_DEFAULT, kLog, "Mux_ReceiveRPN, unsolicited response, ignoring");
        return;
    }
    ZB_RFCOMM_PORT_SETTINGS received = decodePort(v);
    uint8_t index = s->index;
    uint16_t handle = link->handle;
    if (link->indications.portNegInd != nullptr) link->indications.portNegInd(handle, &received);
    if (!sessionAlive(index, s)) return;
    link = ZB_RFCOMM_FindLink(s, dlci);
    if (link != nullptr) applyPort(&link->portSettings, received);
    ZB_RFCOMM_SendRPNResponse(s, dlci, &received);
}

void muxRls(ZB_RFCOMM_SESSION* s, bool isCommand, const uint8_t* v, uint8_t n) {
    uint8_t dlci = n > 0 ? uint8_t(v[0] >> 2) : 0;
    if (n != 2 || !validLinkDlci(dlci)) {
        logInvalid(dlci);
        return;
    }
    if (!isCommand) {
        ZB_RFCOMM_StopT2(s);
        return;
    }
    ZB_RFCOMM_LINK* link = ZB_RFCOMM_FindLink(s, dlci);
    if (link == nullptr) {
        ZB_LOG(ZB_LOG_ERROR, kLog, ZB_RFCOMM_LINK_NOT_FOUND, "RLS on DLCI %d", dlci);
        ZB_RFCOMM_SendControl(s, dlci, ZB_RFCOMM_DM);
        return;
    }
    uint8_t values[2] = {v[0], v[1]};
    ZB_RFCOMM_SendMux(s, ZB_RFCOMM_MUX_RLS, false, values, 2);
    if (link->indications.lineStatusInd != nullptr) link->indications.lineStatusInd(link->handle, v[1] & 0x0F);
}

void receiveMux(ZB_RFCOMM_SESSION* s, const uint8_t* info, uint16_t infoLength) {
    uint8_t typeOctet = infoLength > 0 ? info[0] : 0;
    uint8_t type = typeOctet & 0xFC;
    if (infoLength < 2 || (info[1] & 0x01) == 0 || (info[1] >> 1) != infoLength - 2) {
        ZB_LOG_TEXT(ZB_LOG_ERROR, kLog, "Invalid RFCOMM packet received, command (%d), force disconnect the link", type);
        uint8_t address[6];
        std::memcpy(address, s->address, 6);
        ZB_RFCOMM_Lower()->forceDisconnectAcl(address);
        return;
    }
    bool isCommand = (typeOctet & 0x02) != 0;
    const uint8_t* v = info + 2;
    uint8_t n = uint8_t(infoLength - 2);
    switch (type) {
    case ZB_RFCOMM_MUX_PN: muxPn(s, isCommand, v, n); return;
    case ZB_RFCOMM_MUX_MSC: muxMsc(s, isCommand, v, n); return;
    case ZB_RFCOMM_MUX_RPN: muxRpn(s, isCommand, v, n); return;
    case ZB_RFCOMM_MUX_RLS: muxRls(s, isCommand, v, n); return;
    case ZB_RFCOMM_MUX_TEST:
        if (isCommand) {
            ZB_RFCOMM_SendMux(s, ZB_RFCOMM_MUX_TEST, false, v, n);
        } else {
            ZB_RFCOMM_StopT2(s);
            ZB_LOG_TEXT(ZB_LOG_DEFAULT, kLog, "Mux_ReceiveTEST, receive response but no outstanding command, ignoring");
        }
        return;
    case ZB_RFCOMM_MUX_FCOFF:
    case ZB_RFCOMM_MUX_FCON:
        if (!isCommand) {
            ZB_RFCOMM_StopT2(s);
            return;
        }
        ZB_RFCOMM_SendMux(s, type, false, nullptr, 0);
        if (s->creditFlow) return;
        s->flowOn = type == ZB_RFCOMM_MUX_FCON ? 1 : 0;
        if (s->flowOn) {
            uint8_t index = s->index;
            // A resumed write may end and its owner act on the session.
            for (uint8_t dlci = 2; dlci <= 61; ++dlci) {
                if (!sessionAlive(index, s)) return;
                ZB_RFCOMM_ResumeWrite(ZB_RFCOMM_FindLink(s, dlci));
            }
        }
        return;
    case ZB_RFCOMM_MUX_NSC:
        if (n != 1) {
            logInvalid(0);
            return;
        }
        ZB_RFCOMM_StopT2(s);
        ZB_RFCOMM_ShutdownSession(s, true);
        return;
    default: {
        uint8_t value = uint8_t(typeOctet & ~0x01);
        ZB_RFCOMM_SendMux(s, ZB_RFCOMM_MUX_NSC, false, &value, 1);
        return;
    }
    }
}

} // namespace

// ---- Coding ----------------------------------------------------------------------------------------

uint8_t ZB_RFCOMM_ComputeFcs(const uint8_t* data, size_t length) {
    uint8_t crc = 0xFF;
    for (size_t i = 0; i < length; ++i) {
        crc ^= data[i];
        for (int bit = 0; bit < 8; ++bit) crc = (crc & 1) ? uint8_t((crc >> 1) ^ 0xE0) : uint8_t(crc >> 1);
    }
    return uint8_t(0xFF - crc);
}

int ZB_RFCOMM_ParseFrame(const uint8_t* data, size_t length, bool creditFlow, ZB_RFCOMM_PARSED_FRAME* out) {
    *out = ZB_RFCOMM_PARSED_FRAME{};
    if (data == nullptr || length < 4) return ZB_RFCOMM_PARSE_SHORT;
    out->address = data[0];
    out->dlci = data[0] >> 2;
    out->cr = (data[0] >> 1) & 1;
    out->control = uint8_t(data[1] & ~ZB_RFCOMM_PF);
    out->pf = (data[1] & ZB_RFCOMM_PF) ? 1 : 0;
    out->fcs = data[length - 1];
    bool uih = out->control == ZB_RFCOMM_UIH;
    if (!uih && out->control != ZB_RFCOMM_SABM && out->control != ZB_RFCOMM_UA && out->control != ZB_RFCOMM_DM &&
        out->control != ZB_RFCOMM_DISC)
        return ZB_RFCOMM_PARSE_CONTROL;
    if (ZB_RFCOMM_ComputeFcs(data, uih ? 2 : 3) != out->fcs) return ZB_RFCOMM_PARSE_FCS;
    if (!uih) return ZB_RFCOMM_PARSE_OK; // control frames carry no information
    if ((data[0] & 0x01) == 0) return ZB_RFCOMM_PARSE_EA;
    size_t pos = 2;
    uint16_t infoLength = data[pos] >> 1;
    if (data[pos] & 0x01) {
        pos += 1;
    } else {
        if (length < 5) return ZB_RFCOMM_PARSE_LENGTH;
        infoLength = uint16_t(infoLength | data[pos + 1] << 7);
        pos += 2;
    }
    if (out->pf) {
        if (!creditFlow) return ZB_RFCOMM_PARSE_CREDIT;
        if (pos >= length - 1) return ZB_RFCOMM_PARSE_LENGTH;
        out->hasCredits = 1;
        out->credits = data[pos++];
    }
    if (pos + infoLength + 1 != length) return ZB_RFCOMM_PARSE_LENGTH;
    out->headerLength = uint8_t(pos);
    out->infoLength = infoLength;
    out->info = data + pos;
    return ZB_RFCOMM_PARSE_OK;
}

size_t ZB_RFCOMM_BuildFrame(uint8_t* out, uint8_t dlci, uint8_t cr, uint8_t controlWithPf, const uint8_t* info,
                            uint16_t infoLength, int credits) {
    size_t pos = 0;
    out[pos++] = uint8_t((dlci & 0x3F) << 2 | (cr & 1) << 1 | 0x01);
    out[pos++] = controlWithPf;
    if (infoLength <= 127) {
        out[pos++] = uint8_t(infoLength * 2 + 1);
    } else {
        out[pos++] = uint8_t((infoLength * 2) & 0xFF);
        out[pos++] = uint8_t(infoLength >> 7);
    }
    bool uih = (controlWithPf & ~ZB_RFCOMM_PF) == ZB_RFCOMM_UIH;
    uint8_t fcs = ZB_RFCOMM_ComputeFcs(out, uih ? 2 : 3);
    if (credits >= 0) out[pos++] = uint8_t(credits);
    if (infoLength > 0 && info != nullptr) std::memcpy(out + pos, info, infoLength);
    pos += infoLength;
    out[pos++] = fcs;
    return pos;
}

uint8_t ZB_RFCOMM_CrBit(uint8_t initiator, uint8_t control, bool fromPeer) {
    bool senderIsInitiator = fromPeer ? !initiator : initiator != 0;
    bool command = isCommandControl(uint8_t(control & ~ZB_RFCOMM_PF));
    return (command == senderIsInitiator) ? 1 : 0;
}

// ---- Sending ---------------------------------------------------------------------------------------

ZB_STATUS ZB_RFCOMM_SendControl(ZB_RFCOMM_SESSION* session, uint8_t dlci, uint8_t control) {
    ZB_MBUF* frame = makeFrame(dlci, ZB_RFCOMM_CrBit(session->initiator, control, false), uint8_t(control | ZB_RFCOMM_PF),
                               nullptr, 0, -1);
    if (frame == nullptr) return ZB_STATUS_OUT_OF_MEMORY;
    if (dlci != 0) {
        ZB_RFCOMM_LINK* link = ZB_RFCOMM_FindLink(session, dlci);
        if (link != nullptr) {
            link->lastControl = control;
            if (control == ZB_RFCOMM_DISC) link->state = ZB_RFCOMM_LINK_DISC_SENT;
            if (control == ZB_RFCOMM_SABM) link->state = ZB_RFCOMM_LINK_SABM_SENT;
        }
    }
    // T1 guards every SABM and DISC: a peer that never answers a link's
    // SABM (or answers with DM without F) releases the session on expiry.
    if (control == ZB_RFCOMM_SABM || control == ZB_RFCOMM_DISC) ZB_RFCOMM_StartT1(session);
    return ZB_RFCOMM_SendFrame(session, frame, false, dlci, control);
}

ZB_STATUS ZB_RFCOMM_SendData(ZB_RFCOMM_LINK* link, ZB_MBUF* chain, uint16_t length) {
    ZB_RFCOMM_SESSION* s = link->session;
    uint8_t* info = nullptr;
    ZB_MBUF* frame = makeFrame(link->dlci, ZB_RFCOMM_CrBit(s->initiator, ZB_RFCOMM_UIH, false), ZB_RFCOMM_UIH, nullptr,
                               length, -1, &info);
    if (frame == nullptr) return ZB_STATUS_OUT_OF_MEMORY;
    if (ZB_MBUF_PullBytes(info, chain, length) != length) ZB_SoftAssert();
    return ZB_RFCOMM_SendFrame(s, frame, true, link->dlci, ZB_RFCOMM_UIH);
}

ZB_STATUS ZB_RFCOMM_SendCredits(ZB_RFCOMM_LINK* link, uint8_t credits) {
    ZB_RFCOMM_SESSION* s = link->session;
    ZB_MBUF* frame = makeFrame(link->dlci, ZB_RFCOMM_CrBit(s->initiator, ZB_RFCOMM_UIH, false),
                               uint8_t(ZB_RFCOMM_UIH | ZB_RFCOMM_PF), nullptr, 0, credits);
    if (frame == nullptr) return ZB_STATUS_OUT_OF_MEMORY;
    return ZB_RFCOMM_SendFrame(s, frame, false, link->dlci, ZB_RFCOMM_UIH);
}

ZB_STATUS ZB_RFCOMM_SendMux(ZB_RFCOMM_SESSION* session, uint8_t type, bool isCommand, const uint8_t* values,
                            uint8_t length) {
    if (length > 127) return ZB_STATUS_INVALID_PARAMETERS;
    uint8_t info[129];
    info[0] = uint8_t(type | (isCommand ? 0x02 : 0) | 0x01);
    info[1] = uint8_t(length * 2 + 1);
    if (length > 0) std::memcpy(info + 2, values, length);
    ZB_MBUF* frame = makeFrame(0, ZB_RFCOMM_CrBit(session->initiator, ZB_RFCOMM_UIH, false), ZB_RFCOMM_UIH, info,
                               uint16_t(length + 2), -1);
    if (frame == nullptr) return ZB_STATUS_OUT_OF_MEMORY;
    if (isCommand) ZB_RFCOMM_StartT2(session);
    return ZB_RFCOMM_SendFrame(session, frame, false, 0, ZB_RFCOMM_UIH);
}

ZB_STATUS ZB_RFCOMM_SendPN(ZB_RFCOMM_LINK* link, bool isCommand, uint8_t priority) {
    return sendPnValues(link->session, link->dlci, isCommand, isCommand ? 0 : priority, link->maxFrameSize,
                        link->rxCredits);
}

ZB_STATUS ZB_RFCOMM_SendMSC(ZB_RFCOMM_SESSION* session, uint8_t dlci, bool isCommand, uint8_t signals,
                            int breakLength) {
    uint8_t values[3] = {dlciOctet(dlci), uint8_t(signals | 0x01), 0};
    uint8_t n = 2;
    if (breakLength >= 0) values[n++] = uint8_t((breakLength & 0x0F) * 16 + 3);
    return ZB_RFCOMM_SendMux(session, ZB_RFCOMM_MUX_MSC, isCommand, values, n);
}

ZB_STATUS ZB_RFCOMM_ValidatePortSettings(const ZB_RFCOMM_PORT_SETTINGS* p) {
    if (p->baudRate > 8) return ZB_RFCOMM_INVALID_BAUDRATE;
    if (p->dataBits > 3) return ZB_RFCOMM_INVALID_DATABIT;
    if (p->stopBit != 0 && p->stopBit != 0x04) return ZB_RFCOMM_INVALID_STOPBIT;
    if (p->parity != 0 && p->parity != 0x08) return ZB_RFCOMM_INVALID_PARITY;
    if (p->parityType != 0x00 && p->parityType != 0x10 && p->parityType != 0x20 && p->parityType != 0x30)
        return ZB_RFCOMM_INVALID_PARITYTYPE;
    if (p->flowControl > 32) return ZB_RFCOMM_INVALID_FLOWCONTROL;
    return ZB_OK;
}

ZB_STATUS ZB_RFCOMM_SendRPNResponse(ZB_RFCOMM_SESSION* session, uint8_t dlci, const ZB_RFCOMM_PORT_SETTINGS* p) {
    ZB_STATUS status = ZB_RFCOMM_ValidatePortSettings(p);
    if (status != ZB_OK) {
        ZB_LOG(ZB_LOG_ERROR, kLog, status, "RPN response on DLCI %d not sent", dlci);
        return status;
    }
    uint8_t values[8] = {dlciOctet(dlci),
                         p->baudRate,
                         uint8_t(p->dataBits | p->stopBit | p->parity | p->parityType),
                         p->flowControl,
                         p->xon,
                         p->xoff,
                         uint8_t(p->parameterMask & 0xFF),
                         uint8_t(p->parameterMask >> 8)};
    return ZB_RFCOMM_SendMux(session, ZB_RFCOMM_MUX_RPN, false, values, 8);
}

// ---- Receiving -------------------------------------------------------------------------------------

void ZB_RFCOMM_ReceiveFrame(ZB_RFCOMM_SESSION* s, const uint8_t* data, uint16_t length) {
    ZB_RFCOMM_PARSED_FRAME f;
    int result = ZB_RFCOMM_ParseFrame(data, length, s->creditFlow != 0, &f);
    if (result == ZB_RFCOMM_PARSE_SHORT) {
        logInvalid(0);
        return;
    }
    if (result == ZB_RFCOMM_PARSE_CONTROL) return;
    if (result == ZB_RFCOMM_PARSE_FCS) {
        ZB_LOG_TEXT(ZB_LOG_ERROR, kLog, f.control == ZB_RFCOMM_UIH ? "UIH FCS Error: %@" : "FCS Error: %@", data,
                    uint32_t(length));
        return;
    }
    uint8_t peerCommandCr = ZB_RFCOMM_CrBit(s->initiator, ZB_RFCOMM_SABM, true);
    uint8_t peerResponseCr = ZB_RFCOMM_CrBit(s->initiator, ZB_RFCOMM_UA, true);
    if (f.control == ZB_RFCOMM_UIH) {
        if (result != ZB_RFCOMM_PARSE_OK || f.cr != peerCommandCr) {
            logInvalid(f.dlci);
            return;
        }
        if (s->state != ZB_RFCOMM_SESSION_OPEN) return;
        if (f.dlci == 1 || f.dlci > 61) {
            logInvalid(f.dlci);
            return;
        }
        if (f.dlci == 0) {
            receiveMux(s, f.info, f.infoLength);
            return;
        }
        ZB_RFCOMM_LINK* link = ZB_RFCOMM_FindLink(s, f.dlci);
        if (link == nullptr) {
            ZB_LOG(ZB_LOG_ERROR, kLog, ZB_RFCOMM_LINK_NOT_FOUND, "UIH on DLCI %d", f.dlci);
            return;
        }
        if (s->creditFlow && f.hasCredits) {
            uint32_t sum = uint32_t(link->txCredits) + f.credits;
            if (sum >= 65535) {
                ZB_LOG(ZB_LOG_ERROR, kLog, ZB_RFCOMM_CREDIT_ERROR, "credits on DLCI %d", f.dlci);
                ZB_RFCOMM_Disconnect(link->handle);
                return;
            }
            bool wasZero = link->txCredits == 0;
            link->txCredits = uint16_t(sum);
            if (wasZero && f.credits > 0) {
                uint8_t index = s->index;
                ZB_RFCOMM_ResumeWrite(link);
                if (!sessionAlive(index, s) || ZB_RFCOMM_FindLink(s, f.dlci) != link) return;
            }
        }
        if (f.infoLength > 0 && (link->state == ZB_RFCOMM_LINK_OPEN || link->state == ZB_RFCOMM_LINK_CONNECTED))
            ZB_RFCOMM_DeliverData(link, f.info, f.infoLength);
        return;
    }
    bool ea = (f.address & 0x01) != 0;
    switch (f.control) {
    case ZB_RFCOMM_SABM:
        if (ea && f.pf && f.cr == peerCommandCr) receiveSabm(s, f);
        return;
    case ZB_RFCOMM_DISC:
        if (ea && f.pf) receiveDisc(s, f, peerCommandCr);
        return;
    case ZB_RFCOMM_UA:
        ZB_RFCOMM_StopT1(s);
        if (ea && f.pf && f.cr == peerResponseCr) receiveUa(s, f);
        return;
    case ZB_RFCOMM_DM:
        if (ea && f.cr == peerResponseCr) receiveDm(s, f);
        return;
    default: return;
    }
}

// ---- Timers ----------------------------------------------------------------------------------------

void ZB_RFCOMM_StartT1(ZB_RFCOMM_SESSION* session) { startTimer(session, kTimerT1); }
void ZB_RFCOMM_StopT1(ZB_RFCOMM_SESSION* session) { stopTimer(&session->t1); }
void ZB_RFCOMM_StartT2(ZB_RFCOMM_SESSION* session) { startTimer(session, kTimerT2); }
void ZB_RFCOMM_StopT2(ZB_RFCOMM_SESSION* session) { stopTimer(&session->t2); }

void ZB_RFCOMM_TimerExpired(ZB_DispatchArg* arg) {
    if (arg == nullptr || arg->data == nullptr || arg->size < 2) return;
    uint8_t value[2];
    std::memcpy(value, arg->data, 2);
    ZB_RFCOMM_SESSION* s = ZB_RFCOMM_GetSession(value[0]);
    if (s == nullptr) return;
    if (value[1] == kTimerT1)
        s->t1 = 0;
    else
        s->t2 = 0;
    ZB_LOG(ZB_LOG_ERROR, kLog, ZB_RFCOMM_SESSION_SHUTDOWN, "RFCOMM T%d expired", value[1]);
    ZB_RFCOMM_ShutdownSession(s, true);
}
