// The OBEX client: an RFCOMM link to a remote OBEX server channel, CONNECT,
// PUT (with ABORT) and DISCONNECT, each result reported through callbacks,
// every request guarded by a response timer.
#include <cstring>

#include "bluetooth/stack/profiles/obex/obex.h"
#include "bluetooth/stack/support/support.h"

namespace {

// Runs the client side of OBEX over RFCOMM as a small state machine per link. Connecting opens the
// link, the link's confirmation sends the CONNECT packet, and received data is reassembled into
// responses that processResponse handles by the client's state. One request is outstanding at a
// time: send starts the response timer, and a response that overtakes its write confirmation is
// held until that confirmation arrives. Failures go through clientError, which drops the link, and
// endConnection reports the end and frees the client. The clients sit in one linked list searched
// by link handle.
constexpr ZB_MODULE_ID kLog = ZB_MODULE_OBEX;
constexpr uint16_t kResponseTicks = 200;   // CONNECT and PUT
constexpr uint16_t kDisconnectTicks = 30;
constexpr uint16_t kAbortTicks = 50;
constexpr uint8_t kAbortTerminating = 2;

// One outgoing connection. The numeric order of the state values matters, because several methods
// compare them with < and >= to tell a link still opening, a session being set up or closed, and a
// session in use.
struct Client {
    ZB_OBEX_COMMON common;
    uint16_t responseTimeout;
    ZB_DispatchHandle responseTimer;
    ZB_OBEXCLI_DISCONNECT_IND_CB disconnectInd;
    ZB_OBEXCLI_AUTH_IND_CB authInd;
    ZB_OBEXCLI_CONFIRM_CB confirm;
    ZB_OBEX_HEADER connectHeaders[ZB_OBEXCLI_MAX_CONNECT_HEADERS];
    uint8_t connectHeaderCount;
    // -1 means the server gave no connection id; requests carry the header when the value is zero
    // or more.
    int32_t connectionId;
    uint32_t abortState;
    uint8_t disconnecting;
    uint32_t authMode;
    uint32_t state;
    uint8_t responseWaiting; // a complete response waits for our write in transit
    // Set by send and cleared by cancelTimer; while it is set OBEXCLI_PutReq refuses a new
    // request.
    uint8_t awaitingResponse;
    // The error the link is being dropped for: the link's end reports it
    // rather than the link's own reason.
    ZB_STATUS endStatus;
    Client* next;
};

Client* gClients = nullptr;
uint32_t gClientCount = 0;

const ZB_RFCOMM_INDICATIONS kIndications = {ZB_OBEXCLI_RfcommDisconnectInd, ZB_OBEXCLI_RfcommDataInd, nullptr,
                                            nullptr, nullptr};

uint16_t maxPacket() {
    const auto* c = static_cast<const ZB_ObexConfig*>(ZB_ConfigTable_GetConfig(ZB_CONFIG_OBEX_CLIENT));
    const uint32_t n = c != nullptr ? c->field3 : 4000;
    // Keeps the packet size within 255 to 65535, so it fits the 16-bit OBEX length field: a
    // configured 100 becomes 255 and 70000 becomes 65535.
    return uint16_t(n < 255 ? 255 : n > 0xFFFF ? 0xFFFF : n);
}

Client* find(uint16_t handle) {
    for (Client* c = gClients; c != nullptr; c = c->next)
        if (c->common.linkHandle == handle) return c;
    return nullptr;
}

// Also clears awaitingResponse, so stopping the timer means that no response is expected any more.
// It can be called with no timer running.
void cancelTimer(Client* c) {
    if (c->responseTimer != 0) ZB_Dispatch_CancelFunc(c->responseTimer);
    c->responseTimer = 0;
    c->awaitingResponse = 0;
}

// Unlinks the client before freeing it, so that find cannot return a dead pointer. Whatever the
// common part holds has to be released by the caller beforehand.
void freeClient(Client* c) {
    for (Client** p = &gClients; *p != nullptr; p = &(*p)->next) {
        if (*p == c) {
            *p = c->next;
            break;
        }
    }
    ZB_Free(c);
    if (gClientCount > 0) gClientCount--;
}

// Ends the connection: the pending confirm, then the disconnect indication.
void endConnection(Client* c, ZB_STATUS status) {
    // State and handle are saved first, because the state is overwritten next and the handle is
    // still needed after the client is freed.
    const uint32_t state = c->state;
    const uint16_t handle = c->common.linkHandle;
    // The client is still in the list during the confirm callback. With the state at ENDED, a PUT
    // made from there is refused as not connected and a disconnect returns without ending the
    // client a second time.
    c->state = ZB_OBEXCLI_ENDED;
    cancelTimer(c);
    ZB_OBEXCOMMON_Release(&c->common);
    const ZB_OBEXCLI_CONFIRM_CB confirm = c->confirm;
    ZB_OBEXCLI_DISCONNECT_IND_CB disconnectInd = c->disconnectInd;
    c->confirm = nullptr;
    if (state == ZB_OBEXCLI_LINK_OPENING || state == ZB_OBEXCLI_CONNECT_SENT) {
        // A connect in progress learns of its end through its confirm alone.
        disconnectInd = nullptr;
        if (confirm != nullptr) confirm(handle, nullptr, status);
    } else if (state == ZB_OBEXCLI_ABORT_SENT) {
        if (confirm != nullptr) confirm(handle, nullptr, ZB_OBEX_CLIENT_ABORTED_COMMAND);
    } else if (state == ZB_OBEXCLI_PUT) {
        if (confirm != nullptr) confirm(handle, nullptr, status);
    }
    // The client is freed before the disconnect indication, so the handle is already unknown when
    // the application hears of the end.
    freeClient(c);
    if (disconnectInd != nullptr) disconnectInd(handle);
}

void clientError(Client* c, ZB_STATUS status) {
    ZB_LOG(ZB_LOG_ERROR, kLog, status, "OBEX client error %!", status);
    c->common.reassembly = ZB_OBEX_REASSEMBLY_IDLE;
    c->abortState = 0;
    // From CONNECT_SENT on there is a link to bring down first, and the state is left alone so
    // that endConnection can still tell which confirm is due. A client still opening its link, or
    // one already disconnecting, is ended at once.
    if (c->state >= ZB_OBEXCLI_CONNECT_SENT && !c->disconnecting) {
        c->disconnecting = 1;
        // Kept for ZB_OBEXCLI_RfcommDisconnectInd: after a response timeout, for example, the
        // application gets ZB_OBEX_CONNECTION_TIMEOUT and not the link's reason.
        c->endStatus = status;
        cancelTimer(c);
        const ZB_STATUS s = ZB_OBEX_Link()->disconnect(c->common.linkHandle);
        if (s == ZB_OK) return; // the disconnect indication ends it
        ZB_LOG(ZB_LOG_ERROR, kLog, s, "RFCOMM disconnect failed %!", s);
    }
    endConnection(c, status);
}

void responseTimeout(ZB_DispatchArg* arg) {
    uint16_t handle = 0;
    // The timer argument carries the link handle and not a client pointer, so a timeout that finds
    // its client gone does nothing.
    std::memcpy(&handle, arg->data, sizeof handle);
    Client* c = find(handle);
    if (c == nullptr) return;
    // This timer has fired, so its handle is cleared here and cancelTimer will not try to cancel
    // it later.
    c->responseTimer = 0;
    c->awaitingResponse = 0;
    clientError(c, ZB_OBEX_CONNECTION_TIMEOUT);
}

void writeDone(uint16_t handle, ZB_MBUF* buffer, ZB_STATUS status);

// Writes the packet in transit and starts the response timer.
ZB_STATUS send(Client* c, uint16_t ticks) {
    const ZB_STATUS status = ZB_OBEX_Link()->write(writeDone, c->common.linkHandle, c->common.packetInTransit);
    // A refused write leaves the packet with this side, so it is freed here. After an accepted
    // write it stays in packetInTransit until the write confirmation returns it.
    if (status != ZB_OK) {
        ZB_MBUF_Free(c->common.packetInTransit);
        c->common.packetInTransit = nullptr;
        return status;
    }
    c->common.packetHanded = 1;
    // Must come before awaitingResponse is set below, because cancelTimer clears that flag.
    cancelTimer(c);
    c->responseTimeout = ticks;
    const ZB_DispatchArg arg{sizeof c->common.linkHandle, &c->common.linkHandle};
    // If no timer can be registered the request still counts as sent and the client waits for its
    // response without a time limit.
    if (ZB_Dispatch_RegisterTimedFunc(responseTimeout, &arg, ticks, &c->responseTimer) != ZB_OK) c->responseTimer = 0;
    c->awaitingResponse = 1;
    return ZB_OK;
}

ZB_STATUS sendRequest(Client* c, uint8_t code, const ZB_OBEX_HEADER* headers, uint8_t n,
                      const ZB_OBEX_HEADER_LIST* list, uint16_t ticks) {
    ZB_ByteStream stream;
    ZB_OBEXCOMMON_InitPacketHeader(&c->common, code, &stream);
    // CONNECT carries four extra bytes ahead of its headers: the version, the flags, and the
    // largest packet this side receives, high byte first.
    if (code == ZB_OBEX_OP_CONNECT) {
        ByteStream_PutUINT8(stream, ZB_OBEX_VERSION);
        ByteStream_PutUINT8(stream, 0x00);
        ByteStream_PutUINT16_BE(stream, c->common.maxRecvPktLen);
    }
    ZB_STATUS status = ZB_OBEXCOMMON_MarshalPacket(&c->common, &stream, headers, n, list);
    if (status == ZB_OK) status = send(c, ticks);
    return status;
}

ZB_STATUS sendAbort(Client* c) {
    ZB_OBEX_HEADER id = ZB_OBEX_FourHeader(ZB_OBEX_HDR_CONNECTION_ID, uint32_t(c->connectionId));
    const ZB_STATUS status = sendRequest(c, ZB_OBEX_OP_ABORT, &id, c->connectionId >= 0 ? 1 : 0, nullptr, kAbortTicks);
    // The state changes after the abort was accepted for writing; a failure ends the connection
    // through clientError, so the caller must not touch the client after an error.
    if (status == ZB_OK) {
        c->state = ZB_OBEXCLI_ABORT_SENT;
        return ZB_OK;
    }
    ZB_LOG_TEXT(ZB_LOG_ERROR, kLog, "Could not send abort command");
    clientError(c, ZB_OBEX_ERROR);
    return status;
}

ZB_STATUS connectResponse(Client* c, ZB_ByteStream& in, uint8_t code) {
    const ZB_STATUS mapped = ZB_OBEXCLI_ResponseToStatus(code, ZB_OBEX_CONNECT_FAILED);
    // An unauthorized answer is read on like a success, because its headers hold the server's
    // authentication challenge. Other refusals end here.
    if (mapped != ZB_OK && mapped != ZB_OBEX_UNAUTHORIZED) return mapped;
    if (ByteStream_NumReadBytesAvail(in) < 1) return ZB_OBEX_INCOMPLETE_PACKET;
    const uint8_t version = ByteStream_GetUINT8(in);
    // The major version is in the high four bits: 0x10 is version 1.0 and passes, 0x20 is refused.
    if ((version >> 4) != 1) {
        ZB_LOG_TEXT(ZB_LOG_ERROR, kLog, "OBEX Client connect - version mismatch %d.%d", version >> 4, version & 15);
        return ZB_OBEX_UNSUPPORTED_VERSION;
    }
    // One flags byte, which is skipped, and two bytes of packet size have to be there.
    if (ByteStream_NumReadBytesAvail(in) < 3) return ZB_OBEX_INCOMPLETE_PACKET;
    (void)ByteStream_GetUINT8(in);
    const uint16_t peerMax = ByteStream_GetUINT16_BE(in);
    // The smallest peer packet size accepted is 200; the value limits what this side sends from
    // now on.
    if (peerMax <= 199) return ZB_OBEX_VALUE_NOT_ACCEPTABLE;
    c->common.maxSendLen = peerMax;
    ZB_OBEX_HEADER_LIST list{};
    ZB_STATUS status = ZB_OBEXCOMMON_ParseHeaderList(&list, &in);
    if (status != ZB_OK) return status;
    if (mapped == ZB_OK) {
        if (const ZB_OBEX_HEADER* id = ZB_OBEXCOMMON_FindHeader(&list, ZB_OBEX_HDR_CONNECTION_ID))
            c->connectionId = int32_t(id->value.four);
        ZB_OBEXCOMMON_FreeHeaderList(&list);
        // The client is already connected when the confirm runs, so the application can start a
        // PUT from inside it.
        c->state = ZB_OBEXCLI_CONNECTED;
        if (c->confirm != nullptr) c->confirm(c->common.linkHandle, nullptr, ZB_OK);
        return ZB_OK;
    }
    c->common.authInUse = 1;
    const ZB_OBEX_HEADER* challenge = ZB_OBEXCOMMON_FindHeader(&list, ZB_OBEX_HDR_AUTH_CHALLENGE);
    // An unauthorized answer is usable if it holds a challenge and this client has authentication
    // state, which ZB_OBEXCLI_Connect sets up when the application passes an authentication
    // callback.
    if (challenge == nullptr) status = ZB_OBEX_REQUIRED_HEADER_NOT_FOUND;
    else if (c->common.auth == nullptr) status = ZB_OBEX_NOT_IMPLEMENTED;
    else (void)ZB_OBEXAUTH_ParseChallenge(&c->common, challenge);
    ZB_OBEXCOMMON_FreeHeaderList(&list);
    if (status != ZB_OK) return status;
    // The connect waits for the application (the link drops eventually).
    if (c->authInd != nullptr) c->authInd(c->common.linkHandle, c->common.auth->userIdRequested != 0);
    return ZB_OK;
}

void processResponse(Client* c) {
    ZB_ByteStream& in = c->common.rcvPacket;
    cancelTimer(c);
    const uint8_t code = ByteStream_GetUINT8(in);
    // Skips the two length bytes, which reassembly has already used to find the end of the packet.
    ByteStream_Skip(in, 2);
    c->common.reassembly = ZB_OBEX_REASSEMBLY_IDLE;
    // Once the link is being dropped a late response is discarded, so it cannot move the state or
    // confirm a request that is about to be reported as failed.
    if (c->disconnecting) return;
    switch (c->state) {
    case ZB_OBEXCLI_CONNECT_SENT: {
        const ZB_STATUS status = connectResponse(c, in, code);
        if (status != ZB_OK) {
            ZB_LOG(ZB_LOG_ERROR, kLog, status, "OBEX Client connection failed %!", status);
            clientError(c, status);
        }
        return;
    }
    case ZB_OBEXCLI_PUT: {
        const ZB_STATUS status = ZB_OBEXCLI_ResponseToStatus(code, ZB_OBEX_PUT_RESPONSE_ERROR);
        if (status == ZB_OBEX_CONTINUE) {
            if (c->abortState == kAbortTerminating) {
                sendAbort(c);
            } else if (c->common.pendingBody.id != 0) {
                // The body did not fit in one packet, so its next piece goes out without asking
                // the application. Once nothing is pending, a CONTINUE is passed up so that the
                // application can supply more.
                ZB_STATUS s = ZB_OBEXCOMMON_MarshalBodySegment(&c->common);
                if (s == ZB_OK) s = send(c, kResponseTicks);
                if (s != ZB_OK) clientError(c, s);
            } else if (c->confirm != nullptr) {
                c->confirm(c->common.linkHandle, nullptr, ZB_OBEX_CONTINUE);
            }
            return;
        }
        // The finished PUT is cleared away before the confirm runs, so the callback can issue the
        // next PUT. The response headers belong to this method and are freed after the callback
        // returns.
        c->state = ZB_OBEXCLI_CONNECTED;
        c->abortState = 0;
        c->common.pendingBody = ZB_OBEX_HEADER{};
        ZB_OBEX_HEADER_LIST list{};
        const ZB_STATUS parsed = ZB_OBEXCOMMON_ParseHeaderList(&list, &in);
        if (c->confirm != nullptr)
            c->confirm(c->common.linkHandle, parsed == ZB_OK && list.count > 0 ? &list : nullptr, status);
        ZB_OBEXCOMMON_FreeHeaderList(&list);
        return;
    }
    case ZB_OBEXCLI_ABORT_SENT:
        c->state = ZB_OBEXCLI_CONNECTED;
        c->abortState = 0;
        c->common.pendingBody = ZB_OBEX_HEADER{};
        if (c->confirm != nullptr) c->confirm(c->common.linkHandle, nullptr, ZB_OBEX_CLIENT_ABORTED_COMMAND);
        return;
    case ZB_OBEXCLI_DISCONNECT_SENT: {
        const ZB_STATUS status = ZB_OBEXCLI_ResponseToStatus(code, ZB_OBEX_DISCONNECT_FAILED);
        if (status != ZB_OK) {
            clientError(c, status);
            return;
        }
        // The server agreed to the DISCONNECT, so the link goes next. The client normally ends
        // with the link's disconnect indication; if the link refuses the call, it is ended right
        // here.
        c->disconnecting = 1;
        if (ZB_OBEX_Link()->disconnect(c->common.linkHandle) != ZB_OK) endConnection(c, ZB_OBEX_DISCONNECT_FAILED);
        return;
    }
    default:
        ZB_LOG_TEXT(ZB_LOG_ERROR, kLog, "Unexpected response packet");
        clientError(c, ZB_OBEX_ERROR);
        return;
    }
}

void writeDone(uint16_t handle, ZB_MBUF* buffer, ZB_STATUS status) { ZB_OBEXCLI_RfcommWriteCfm(handle, buffer, status); }

} // namespace

ZB_STATUS ZB_OBEXCLI_Connect(const uint8_t* address, uint8_t serverChannel, uint32_t authMode,
                             const ZB_OBEX_HEADER* headers, uint8_t headerCount, ZB_OBEXCLI_CONFIRM_CB connectConfirm,
                             ZB_OBEXCLI_DISCONNECT_IND_CB disconnectInd, ZB_OBEXCLI_AUTH_IND_CB authInd,
                             uint16_t* handle, const ZB_RFCOMM_POLICY* policy) {
    // The authentication callback is the optional one: without it no authentication state is
    // allocated, and a server that asks for authentication makes the connect fail.
    if (address == nullptr || connectConfirm == nullptr || disconnectInd == nullptr || handle == nullptr ||
        policy == nullptr || headerCount > ZB_OBEXCLI_MAX_CONNECT_HEADERS || (headerCount > 0 && headers == nullptr))
        return ZB_STATUS_INVALID_PARAMETERS;
    auto* c = static_cast<Client*>(ZB_Calloc(sizeof(Client)));
    if (c == nullptr) return ZB_STATUS_NO_RESOURCES;
    c->common.maxRecvPktLen = maxPacket();
    // Until the server states its own limit in the CONNECT response, packets are held to the OBEX
    // minimum.
    c->common.maxSendLen = ZB_OBEX_MIN_PACKET;
    c->common.transport = ZB_OBEX_TRANSPORT_RFCOMM;
    c->common.rcvBuffer = static_cast<uint8_t*>(ZB_Malloc(c->common.maxRecvPktLen));
    ZB_STATUS status = c->common.rcvBuffer == nullptr ? ZB_STATUS_NO_RESOURCES : ZB_OK;
    if (status == ZB_OK && authInd != nullptr && ZB_OBEXAUTH_Get(&c->common) == nullptr) status = ZB_STATUS_OUT_OF_MEMORY;
    if (status == ZB_OK) {
        // The headers are copied because the CONNECT packet is built later, when the link opens,
        // and by then this call has returned.
        for (uint8_t i = 0; i < headerCount; ++i) c->connectHeaders[i] = headers[i];
        c->connectHeaderCount = headerCount;
        c->connectionId = -1;
        c->authMode = authMode;
        c->confirm = connectConfirm;
        c->disconnectInd = disconnectInd;
        c->authInd = authInd;
        c->state = ZB_OBEXCLI_LINK_OPENING;
        uint16_t link = 0;
        status = ZB_OBEX_Link()->connect(ZB_OBEXCLI_RfcommConnectCfm, &kIndications, address, serverChannel,
                                         c->common.maxRecvPktLen, uint32_t(c->common.maxRecvPktLen) * 2, &link, policy);
        if (status == ZB_OK) {
            c->common.linkHandle = link;
            ZB_OBEX_Link()->setContext(link, c);
            // The client joins the list once the link has given it a handle, since find looks it
            // up by that handle.
            c->next = gClients;
            gClients = c;
            gClientCount++;
            *handle = link;
            return ZB_OK;
        }
    }
    // This client was never put in the list or counted, so it is released directly and not through
    // freeClient.
    ZB_OBEXCOMMON_Release(&c->common);
    ZB_Free(c);
    return status;
}

ZB_STATUS OBEXCLI_PutReq(uint16_t handle, const ZB_OBEX_HEADER_LIST* list, ZB_OBEXCLI_CONFIRM_CB putConfirm,
                         ZB_STATUS status) {
    if (putConfirm == nullptr) return ZB_STATUS_INVALID_PARAMETERS;
    Client* c = find(handle);
    // States up to DISCONNECT_SENT have no usable session: the link is still opening, the session
    // is being set up or closed, or the client has ended.
    if (c == nullptr || c->state <= ZB_OBEXCLI_DISCONNECT_SENT) return ZB_OBEX_NOT_CONNECTED;
    // The common part has room for one packet in transit, so a second request before the write
    // confirmation and the response would overwrite the first.
    if (c->awaitingResponse || c->common.packetInTransit != nullptr) return ZB_OBEX_OPERATION_IN_PROGRESS;
    if (c->state != ZB_OBEXCLI_CONNECTED && c->state != ZB_OBEXCLI_PUT) return ZB_OBEX_OPERATION_IN_PROGRESS;
    c->confirm = putConfirm;
    // An error status from the application means that it cannot go on with the PUT, so an ABORT is
    // sent in place of more data. ZB_OK marks the last packet and ZB_OBEX_CONTINUE one with more
    // to follow.
    if (status != ZB_OK && status != ZB_OBEX_CONTINUE) {
        ZB_LOG(ZB_LOG_ERROR, kLog, status, "OBEX client terminating PUT operation with error %!", status);
        c->abortState = kAbortTerminating;
        return sendAbort(c);
    }
    if (list == nullptr) return ZB_STATUS_INVALID_PARAMETERS;
    const uint32_t before = c->state;
    ZB_OBEX_HEADER id = ZB_OBEX_FourHeader(ZB_OBEX_HDR_CONNECTION_ID, uint32_t(c->connectionId));
    // The connection id goes into the first packet of a PUT; the packets that continue it leave it
    // out.
    const bool withId = before == ZB_OBEXCLI_CONNECTED && c->connectionId >= 0;
    c->state = ZB_OBEXCLI_PUT;
    const ZB_STATUS result = sendRequest(c, status == ZB_OK ? uint8_t(ZB_OBEX_OP_PUT | ZB_OBEX_FINAL) : ZB_OBEX_OP_PUT,
                                         &id, withId ? 1 : 0, list, kResponseTicks);
    if (result != ZB_OK) {
        ZB_LOG(ZB_LOG_ERROR, kLog, result, "OBEXCLI_PutReq %!", result);
        c->state = ZB_OBEXCLI_CONNECTED;
    }
    return result;
}

ZB_STATUS ZB_OBEXCLI_Disconnect(uint16_t handle) {
    Client* c = find(handle);
    // An unknown handle counts as already disconnected, so a repeated call does no harm.
    if (c == nullptr) return ZB_OK;
    if (c->state == ZB_OBEXCLI_CONNECTED) {
        ZB_OBEX_HEADER id = ZB_OBEX_FourHeader(ZB_OBEX_HDR_CONNECTION_ID, uint32_t(c->connectionId));
        c->state = ZB_OBEXCLI_DISCONNECT_SENT;
        const ZB_STATUS status =
            sendRequest(c, ZB_OBEX_OP_DISCONNECT, &id, c->connectionId >= 0 ? 1 : 0, nullptr, kDisconnectTicks);
        if (status != ZB_OK) clientError(c, status);
        return ZB_OK;
    }
    // A PUT or an ABORT is under way; the caller has to wait for its confirm before disconnecting.
    if (c->state > ZB_OBEXCLI_DISCONNECT_SENT) return ZB_OBEX_OPERATION_IN_PROGRESS;
    if (c->state >= ZB_OBEXCLI_LINK_OPENING) {
        // Abandoned: a connect in progress hears it through its confirm.
        if (!c->disconnecting) {
            c->disconnecting = 1;
            ZB_OBEX_Link()->disconnect(c->common.linkHandle);
        }
        // The client is ended without waiting for the link, so the later disconnect indication
        // finds no client and is ignored.
        endConnection(c, ZB_OBEX_CLIENT_ABORTED_COMMAND);
    }
    return ZB_OK;
}

uint32_t ZB_OBEXCLI_GetState(uint16_t handle) {
    const Client* c = find(handle);
    return c != nullptr ? c->state : ZB_OBEXCLI_ENDED;
}

void ZB_OBEXCLI_RfcommConnectCfm(uint16_t handle, uint16_t frameSize, ZB_STATUS status) {
    Client* c = find(handle);
    if (c == nullptr || c->state != ZB_OBEXCLI_LINK_OPENING) {
        ZB_LOG_TEXT(ZB_LOG_ERROR, kLog, "Error: null connection handle!");
        return;
    }
    if (status != ZB_OK) {
        endConnection(c, status);
        return;
    }
    c->common.frameSize = frameSize;
    c->state = ZB_OBEXCLI_CONNECT_SENT;
    const ZB_STATUS s = sendRequest(c, ZB_OBEX_OP_CONNECT, c->connectHeaders, c->connectHeaderCount, nullptr, kResponseTicks);
    if (s != ZB_OK) clientError(c, s);
}

void ZB_OBEXCLI_RfcommDisconnectInd(uint16_t handle, ZB_STATUS reason) {
    Client* c = find(handle);
    if (c == nullptr) return;
    const bool wasConnected = c->state >= ZB_OBEXCLI_DISCONNECT_SENT;
    // An error recorded by clientError comes first, then the link's own reason. A link that closes
    // without a reason in a session counts as ZB_OBEX_NOT_CONNECTED.
    if (c->endStatus != ZB_OK) endConnection(c, c->endStatus);
    else endConnection(c, reason != ZB_OK ? reason : wasConnected ? ZB_OBEX_NOT_CONNECTED : ZB_OK);
}

void ZB_OBEXCLI_RfcommDataInd(uint16_t handle, const uint8_t* data, uint16_t length) {
    Client* c = find(handle);
    if (c == nullptr) {
        ZB_LOG_TEXT(ZB_LOG_ERROR, kLog, "OBEX received data for unknown connection [%d]", handle);
        return;
    }
    const ZB_STATUS status = ZB_OBEXCOMMON_ReassemblePacket(&c->common, data, length);
    if (status != ZB_OK) {
        clientError(c, status);
        return;
    }
    if (c->common.reassembly != ZB_OBEX_REASSEMBLY_COMPLETE) return;
    // The response came in before the write confirmation of its request. Handling it now could
    // start a new packet while the old one still occupies packetInTransit, so
    // ZB_OBEXCLI_RfcommWriteCfm picks it up.
    if (c->common.packetInTransit != nullptr) {
        c->responseWaiting = 1;
        return;
    }
    processResponse(c);
}

void ZB_OBEXCLI_RfcommWriteCfm(uint16_t handle, ZB_MBUF* buffer, ZB_STATUS status) {
    Client* c = find(handle);
    // The buffer comes back with its confirmation, so one that matches no current packet, for
    // example because its client has ended, is freed here.
    if (c == nullptr || buffer == nullptr || buffer != c->common.packetInTransit) {
        if (c == nullptr) ZB_LOG_TEXT(ZB_LOG_ERROR, kLog, "Write confirmation for unknown link [%d]", handle);
        if (buffer != nullptr) ZB_MBUF_Free(buffer);
        return;
    }
    ZB_MBUF_Free(buffer);
    c->common.packetInTransit = nullptr;
    c->common.packetHanded = 0;
    if (status != ZB_OK) {
        clientError(c, status);
        return;
    }
    if (c->responseWaiting) {
        c->responseWaiting = 0;
        if (c->common.reassembly == ZB_OBEX_REASSEMBLY_COMPLETE) processResponse(c);
    }
}

void ZB_OBEX_ResetForTesting(void) {
    // Clients and servers are dropped without any callback to the application. freeClient moves
    // gClients on, which is what ends this loop.
    while (gClients != nullptr) {
        Client* c = gClients;
        cancelTimer(c);
        ZB_OBEXCOMMON_Release(&c->common);
        freeClient(c);
    }
    // The loop variable is a reference to the slot itself, so setting it to null empties the table
    // entry.
    for (ZB_OBEXSRV_CONTEXT*& s : ZB_OBEXSRV_ConnectionSlots) {
        if (s == nullptr) continue;
        if (s->connectTimer != 0) ZB_Dispatch_CancelFunc(s->connectTimer);
        // Its channel goes too when no link holds it any more.
        (void)ZB_OBEX_Link()->deregisterServer(s->serverChannel);
        ZB_OBEXCOMMON_Release(&s->common);
        ZB_Free(s);
        s = nullptr;
    }
}
