// The OBEX server: one registration per RFCOMM server channel, one client
// link at a time on each, the server side of CONNECT, DISCONNECT, PUT, GET,
// SETPATH and ABORT with OBEX authentication, and the application's answers.
#include <cstring>

#include "bluetooth/stack/profiles/obex/obex.h"
#include "bluetooth/stack/support/support.h"

// Runs the server side of OBEX in a fixed table of registrations, whose index is the handle the
// application uses. A link moves its slot from idle through accepted and up; a matching CONNECT,
// authenticated if the target asks for it, makes it connected, and PUT, GET and SETPATH then take
// it through their own states. Requests arrive through received and processRequest, the
// application answers through the response calls, and written finishes the operation once the
// answer has gone out. A request that arrives while an answer is still being written waits.
// endConnection returns the slot to idle and keeps the registration.
ZB_OBEXSRV_CONTEXT* ZB_OBEXSRV_ConnectionSlots[ZB_OBEXSRV_MAX_CONNECTIONS] = {};

namespace {

constexpr ZB_MODULE_ID kLog = ZB_MODULE_OBEX_2;

// Ids are shared by all registrations and start at 1; connectCommand hands them out and goes back
// to 1 before 0xFFFFFFFF would be used.
uint32_t gNextConnectionId = 1;

uint32_t registeredCount() {
    uint32_t n = 0;
    for (const ZB_OBEXSRV_CONTEXT* c : ZB_OBEXSRV_ConnectionSlots) n += c != nullptr ? 1 : 0;
    return n;
}

const ZB_ObexConfig* config() {
    // Used when no server configuration is present: field0 and field1 are the connect timeouts
    // without and with authentication, field3 is the packet size and the text goes into
    // authentication challenges.
    static const ZB_ObexConfig kFallback{50, 300, 0, 4000, "Tessel OBEX"};
    const auto* c = static_cast<const ZB_ObexConfig*>(ZB_ConfigTable_GetConfig(ZB_CONFIG_OBEX_SERVER));
    return c != nullptr ? c : &kFallback;
}
uint16_t maxPacket() {
    const uint32_t n = config()->field3;
    // The size is held between 255 and 65535 because the packet length field has 16 bits; the
    // fallback 4000 passes unchanged.
    return uint16_t(n < 255 ? 255 : n > 0xFFFF ? 0xFFFF : n);
}

const ZB_RFCOMM_INDICATIONS kIndications = {ZB_OBEXSRV_RfcommDisconnectInd, ZB_OBEXSRV_RfcommDataInd, nullptr,
                                            nullptr, nullptr};

// Gives null for an empty slot as well as for a bad handle, so callers have to check. 0xFFFF is
// accepted quietly as no handle, while other values past the table raise an assertion.
ZB_OBEXSRV_CONTEXT* byHandle(uint16_t handle) {
    if (handle >= ZB_OBEXSRV_MAX_CONNECTIONS) {
        if (handle != 0xFFFF) ZB_SoftAssert();
        return nullptr;
    }
    return ZB_OBEXSRV_ConnectionSlots[handle];
}

ZB_OBEXSRV_CONTEXT* byChannel(uint8_t channel) {
    for (ZB_OBEXSRV_CONTEXT* c : ZB_OBEXSRV_ConnectionSlots)
        if (c != nullptr && c->serverChannel == channel) return c;
    ZB_LOG_TEXT(ZB_LOG_ERROR, kLog, "getContextByRfcommChannel - context not found");
    return nullptr;
}

// Idle slots are skipped, so a link handle that an idle record still holds cannot match a new link
// with the same number.
ZB_OBEXSRV_CONTEXT* byLink(uint16_t link) {
    for (ZB_OBEXSRV_CONTEXT* c : ZB_OBEXSRV_ConnectionSlots)
        if (c != nullptr && c->state != ZB_OBEXSRV_IDLE && c->common.transport == ZB_OBEX_TRANSPORT_RFCOMM &&
            c->common.linkHandle == link)
            return c;
    ZB_LOG_TEXT(ZB_LOG_ERROR, kLog, "GetContextByRfcommHandle - context not found");
    return nullptr;
}

// Until a CONNECT has chosen a target, the callbacks given at registration apply; from then on
// those of the matched target do.
const ZB_OBEXSRV_CALLBACKS* callbacks(ZB_OBEXSRV_CONTEXT* c) {
    return c->matched != nullptr ? c->matched->callbacks : c->target.callbacks;
}

void cancelConnectTimer(ZB_OBEXSRV_CONTEXT* c) {
    if (c->connectTimer != 0) ZB_Dispatch_CancelFunc(c->connectTimer);
    c->connectTimer = 0;
}

void writeDone(uint16_t handle, ZB_MBUF* buffer, ZB_STATUS status) { ZB_OBEXSRV_RfcommWriteCfm(handle, buffer, status); }

// Writes the packet in transit on the connection's link.
ZB_STATUS sendPacket(ZB_OBEXSRV_CONTEXT* c) {
    ZB_MBUF* packet = c->common.packetInTransit;
    ZB_STATUS status = ZB_STATUS_INVALID_PARAMETERS;
    if (c->common.transport == ZB_OBEX_TRANSPORT_RFCOMM)
        status = ZB_OBEX_Link()->write(writeDone, c->common.linkHandle, packet);
    else if (c->common.transport == ZB_OBEX_TRANSPORT_L2CAP)
        status = ZB_OBEX_Link()->l2capWrite(c->common.linkHandle, packet);
    // A write that was refused leaves the packet here, so it is freed and the place is cleared for
    // the next answer. An accepted packet is freed in written.
    if (status != ZB_OK) {
        ZB_LOG(ZB_LOG_ERROR, kLog, status, "ServerSendPacket failed %! for transport %!", status, c->common.transport);
        ZB_MBUF_Free(packet);
        c->common.packetInTransit = nullptr;
    } else {
        c->common.packetHanded = 1;
    }
    return status;
}

void endConnection(ZB_OBEXSRV_CONTEXT* c);
void bareWritten(uint16_t linkHandle, uint32_t transport);

// With deferred set, the record stays in use until the link reports its disconnect. If the link
// refuses to disconnect, the record is ended here and does not wait for that report.
ZB_STATUS disconnectTransport(ZB_OBEXSRV_CONTEXT* c, bool deferred) {
    ZB_STATUS status = ZB_STATUS_INVALID_PARAMETERS;
    if (c->common.transport == ZB_OBEX_TRANSPORT_RFCOMM) status = ZB_OBEX_Link()->disconnect(c->common.linkHandle);
    else if (c->common.transport == ZB_OBEX_TRANSPORT_L2CAP) status = ZB_OBEX_Link()->l2capDisconnect(c->common.linkHandle);
    if (status != ZB_OK) {
        ZB_LOG(ZB_LOG_ERROR, kLog, status, "DisconnectTransport failed with %! for transport %!", status,
               c->common.transport);
        endConnection(c);
    } else if (!deferred) {
        endConnection(c);
    }
    return status;
}

// A bare response of the status's code.
void sendBare(ZB_OBEXSRV_CONTEXT* c, ZB_STATUS status) {
    ZB_OBEXCOMMON_SendSimple(&c->common, ZB_OBEXSRV_StatusToResponse(status));
}

void endConnection(ZB_OBEXSRV_CONTEXT* c) {
    const uint32_t state = c->state;
    // The state goes idle before any callback runs, so an answer the application tries to give
    // from inside one is refused and does not reach a link that is gone.
    c->state = ZB_OBEXSRV_IDLE;
    // The count of authentication attempts belongs to one link; the next client starts again from
    // zero.
    c->authAttempts = 0;
    c->forcedDisconnect = 0;
    c->requestWaiting = 0;
    cancelConnectTimer(c);
    // Fetched while matched is still set, because the target that took the connection has to hear
    // of its end.
    const ZB_OBEXSRV_CALLBACKS* cb = callbacks(c);
    // An application in the middle of a GET or PUT hears through that operation's callback first
    // that it will not finish; the disconnect indication follows.
    if ((state == ZB_OBEXSRV_GET_WAITING || state == ZB_OBEXSRV_GET_FINAL) && cb->getInd != nullptr)
        cb->getInd(c->handle, nullptr, ZB_OBEX_NOT_CONNECTED);
    if ((state == ZB_OBEXSRV_PUT || state == ZB_OBEXSRV_PUT_FINAL) && cb->putInd != nullptr)
        cb->putInd(c->handle, nullptr, ZB_OBEX_NOT_CONNECTED);
    ZB_OBEXCOMMON_Release(&c->common);
    // A disconnect is reported if a connect was indicated before, so a link that fell earlier goes
    // unnoticed by the application.
    if (c->connectIndicated) {
        c->connectIndicated = 0;
        cb->disconnectInd(c->handle);
    }
    c->matched = nullptr;
}

// ---- CONNECT answers ------------------------------------------------------------------------------------

ZB_STATUS acceptConnect(ZB_OBEXSRV_CONTEXT* c, bool accept, ZB_STATUS status) {
    // Three is the most a success needs: the connection id, the Who header and the answer to the
    // client's challenge.
    ZB_OBEX_HEADER headers[3];
    uint8_t n = 0;
    uint8_t code = 0;
    ZB_STATUS result = ZB_OK;
    if (!accept) {
        c->state = ZB_OBEXSRV_LINK_UP;
        code = ZB_OBEXSRV_StatusToResponse(status);
    } else if (c->serverChallenges) {
        c->state = ZB_OBEXSRV_LINK_UP;
        result = ZB_OBEXAUTH_BuildChallenge(config()->text, &c->common, &headers[n++]);
        code = ZB_OBEX_RSP_UNAUTHORIZED;
    } else {
        // The connection counts as established once this answer has been written; written then
        // moves the state to CONNECTED.
        c->state = ZB_OBEXSRV_CONNECT_SENDING;
        code = ZB_OBEX_RSP_SUCCESS;
        // The id and the Who header, which repeats the matched target's bytes, are sent when the
        // client named a target.
        if (c->connectionIdInUse) {
            headers[n++] = ZB_OBEX_FourHeader(ZB_OBEX_HDR_CONNECTION_ID, c->connectionId);
            headers[n++] = ZB_OBEX_BytesHeader(ZB_OBEX_HDR_WHO, c->matched->bytes, c->matched->length);
        }
        if (c->clientChallenged) result = ZB_OBEXAUTH_BuildResponse(&c->common, &headers[n++]);
    }
    if (result == ZB_OK) {
        ZB_ByteStream stream;
        ZB_OBEXCOMMON_InitPacketHeader(&c->common, code, &stream);
        // Refusals and challenges carry the version, flags and packet size too, since a CONNECT
        // response has these fields whatever its code.
        ByteStream_PutUINT8(stream, ZB_OBEX_VERSION);
        ByteStream_PutUINT8(stream, 0x00);
        ByteStream_PutUINT16_BE(stream, c->common.maxRecvPktLen);
        result = ZB_OBEXCOMMON_MarshalPacket(&c->common, &stream, headers, n, nullptr);
        if (result == ZB_OK) result = sendPacket(c);
    }
    if (result != ZB_OK) {
        ZB_LOG(ZB_LOG_ERROR, kLog, result, "acceptConnect error %!", result);
        // If nothing could be sent, the link goes back to waiting for a CONNECT, and the connect
        // timer limits how long that lasts.
        c->state = ZB_OBEXSRV_LINK_UP;
        ZB_OBEXAUTH_Reset(&c->common);
    } else if (!accept) {
        // A refusal ends the authentication exchange. After a challenge the state is kept, because
        // the client's next response is checked against it.
        ZB_OBEXAUTH_Reset(&c->common);
    }
    return result;
}

void indicateConnect(ZB_OBEXSRV_CONTEXT* c, bool authRequested) {
    // Counted here and not per CONNECT, so a first CONNECT that is merely answered with a
    // challenge does not use up one of the three attempts.
    c->authAttempts++;
    // Set before the callback, so that a link that ends from here on is reported with a disconnect
    // indication.
    c->connectIndicated = 1;
    const ZB_OBEX_AUTH* auth = c->common.auth;
    const bool haveUser = auth != nullptr && auth->receivedUserIdLength > 0;
    callbacks(c)->connectInd(c->handle, authRequested, haveUser ? auth->receivedUserId : nullptr,
                             haveUser ? auth->receivedUserIdLength : 0);
}

void connectAgain(ZB_DispatchArg* arg) {
    uint16_t handle = 0;
    std::memcpy(&handle, arg->data, sizeof handle);
    ZB_OBEXSRV_CONTEXT* c = byHandle(handle);
    // The link may have ended or the connect been answered before this runs, and then there is
    // nothing left to ask. Otherwise the application gets its second connect indication, now
    // without an authentication request.
    if (c == nullptr || c->state != ZB_OBEXSRV_CONNECT_INDICATED) return;
    c->connectIndicated = 1;
    callbacks(c)->connectInd(c->handle, false, nullptr, 0);
}

void connectTimeout(ZB_DispatchArg* arg) {
    uint16_t handle = 0;
    std::memcpy(&handle, arg->data, sizeof handle);
    ZB_OBEXSRV_CONTEXT* c = byHandle(handle);
    if (c == nullptr) return;
    c->connectTimer = 0;
    ZB_LOG_TEXT(ZB_LOG_ERROR, kLog, "Connection timeout: RFCOMM disconnect on link %x!", c->common.linkHandle);
    // The client did not complete its CONNECT in time, authentication included, so the link is
    // dropped.
    ZB_OBEXSRV_ForceDisconnect(handle);
}

// ---- Requests --------------------------------------------------------------------------------------------

ZB_STATUS verifyConnectionId(ZB_OBEXSRV_CONTEXT* c, const ZB_OBEX_HEADER_LIST* list) {
    // A connection made without a Target header has no id to check. With one, the header has to be
    // there and hold the id given in the CONNECT response.
    if (!c->connectionIdInUse) return ZB_OK;
    const ZB_OBEX_HEADER* id = ZB_OBEXCOMMON_FindHeader(list, ZB_OBEX_HDR_CONNECTION_ID);
    if (id == nullptr) return ZB_OBEX_REQUIRED_HEADER_NOT_FOUND;
    return id->value.four == c->connectionId ? ZB_OK : ZB_OBEX_SERVICE_UNAVAILABLE;
}

ZB_STATUS connectCommand(ZB_OBEXSRV_CONTEXT* c, ZB_ByteStream& in, bool* refused) {
    *refused = false;
    if (c->state != ZB_OBEXSRV_LINK_UP) {
        // A CONNECT on a connected link starts over from the link's state.
        if (c->state == ZB_OBEXSRV_CONNECTED) c->state = ZB_OBEXSRV_LINK_UP;
        return ZB_OBEX_SERVICE_UNAVAILABLE;
    }
    // The remaining length is checked before each field is read, so a short packet is refused and
    // not read past its end.
    if (ByteStream_NumReadBytesAvail(in) < 1) return ZB_OBEX_INCOMPLETE_PACKET;
    const uint8_t version = ByteStream_GetUINT8(in);
    if ((version >> 4) != 1) {
        ZB_LOG_TEXT(ZB_LOG_ERROR, kLog, "OBEX Server connect - version mismatch %d.%d", version >> 4, version & 15);
        return ZB_OBEX_UNSUPPORTED_VERSION;
    }
    if (ByteStream_NumReadBytesAvail(in) < 1) return ZB_OBEX_INCOMPLETE_PACKET;
    if (ByteStream_GetUINT8(in) != 0) return ZB_OBEX_COMMAND_ERROR;
    if (ByteStream_NumReadBytesAvail(in) < 2) return ZB_OBEX_INCOMPLETE_PACKET;
    const uint16_t peerMax = ByteStream_GetUINT16_BE(in);
    // 199 is refused and 200 accepted; GetMaxBodySize and the marshalling work from the value
    // stored below.
    if (peerMax <= 199) {
        ZB_LOG_TEXT(ZB_LOG_ERROR, kLog, "OBEX Server connect - packet size too small %d", peerMax);
        return ZB_OBEX_VALUE_NOT_ACCEPTABLE;
    }
    c->common.maxSendLen = peerMax;
    ZB_OBEX_HEADER_LIST list{};
    ZB_STATUS status = ZB_OBEXCOMMON_ParseHeaderList(&list, &in);
    if (status != ZB_OK) return status;
    const ZB_OBEX_HEADER* target = ZB_OBEXCOMMON_FindHeader(&list, ZB_OBEX_HDR_TARGET);
    c->matched = nullptr;
    // A Target header has to equal a registered target in length and bytes. A CONNECT without one
    // goes to the first target registered with length 0, the default service.
    for (ZB_OBEXSRV_TARGET* t = &c->target; t != nullptr; t = t->next) {
        if (target != nullptr ? (t->length == target->value.bytes.len && t->length > 0 &&
                                 std::memcmp(t->bytes, target->value.bytes.data, t->length) == 0)
                              : t->length == 0) {
            c->matched = t;
            break;
        }
    }
    if (c->matched == nullptr) {
        ZB_LOG_TEXT(ZB_LOG_ERROR, kLog, "No matching server target was found");
        ZB_OBEXCOMMON_FreeHeaderList(&list);
        return ZB_OBEX_SERVICE_UNAVAILABLE;
    }
    c->connectionIdInUse = target != nullptr;
    if (c->connectionIdInUse) c->connectionId = gNextConnectionId++;
    // The counter is reset right after use: once 0xFFFFFFFE has been given out the next id is 1.
    if (gNextConnectionId == 0xFFFFFFFF) gNextConnectionId = 1;
    const ZB_OBEX_HEADER* challenge = ZB_OBEXCOMMON_FindHeader(&list, ZB_OBEX_HDR_AUTH_CHALLENGE);
    const ZB_OBEX_HEADER* response = ZB_OBEXCOMMON_FindHeader(&list, ZB_OBEX_HDR_AUTH_RESPONSE);
    // Authentication state is needed if either side challenges. The code below relies on it being
    // there when the target has an authentication mode.
    if ((challenge != nullptr || c->matched->authMode != ZB_OBEXSRV_AUTH_NONE) && ZB_OBEXAUTH_Get(&c->common) == nullptr) {
        ZB_LOG_TEXT(ZB_LOG_ERROR, kLog, "OBEX server could not allocate authentication state");
        ZB_OBEXCOMMON_FreeHeaderList(&list);
        return ZB_STATUS_OUT_OF_MEMORY;
    }
    if (challenge != nullptr) {
        (void)ZB_OBEXAUTH_ParseChallenge(&c->common, challenge);
        c->clientChallenged = 1;
    } else {
        c->clientChallenged = 0;
    }
    if (c->matched->authMode != ZB_OBEXSRV_AUTH_NONE) {
        c->common.authInUse = 1;
        c->serverChallenges = 1;
        c->common.auth->userIdRequired = c->matched->authMode == ZB_OBEXSRV_AUTH_PASSWORD_USERID;
        // After three indicated attempts on this link a further CONNECT is refused before its
        // response is looked at.
        if (c->authAttempts >= 3) {
            ZB_OBEXAUTH_Reset(&c->common);
            ZB_OBEXCOMMON_FreeHeaderList(&list);
            return ZB_OBEX_ACCESS_DENIED;
        }
        if (response != nullptr) {
            status = ZB_OBEXAUTH_ParseResponse(&c->common, response);
            // A response without a user id is refused here if the target asks for one, so the
            // application is not asked to check a password with no user.
            if (status == ZB_OK && c->matched->authMode == ZB_OBEXSRV_AUTH_PASSWORD_USERID &&
                c->common.auth->receivedUserIdLength == 0)
                status = ZB_OBEX_ACCESS_DENIED;
            if (status != ZB_OK) {
                ZB_OBEXCOMMON_FreeHeaderList(&list);
                return status;
            }
        }
    } else {
        c->common.authInUse = c->clientChallenged;
        c->serverChallenges = 0;
    }
    ZB_OBEXCOMMON_FreeHeaderList(&list);
    c->state = ZB_OBEXSRV_CONNECT_INDICATED;
    // The application is asked if no server authentication is needed or if the client has sent a
    // response to check. The remaining case, a first CONNECT to a protected target, is answered
    // with a challenge below.
    if (response != nullptr || c->matched->authMode == ZB_OBEXSRV_AUTH_NONE) {
        indicateConnect(c, c->serverChallenges || c->clientChallenged);
        return ZB_OK;
    }
    *refused = true; // answered here: the challenge goes out at once
    status = acceptConnect(c, true, ZB_OK);
    if (status != ZB_OK) ZB_LOG(ZB_LOG_ERROR, kLog, status, "OBEX server could not accept connection");
    // A failure to send is logged and not returned, as processRequest would answer an error status
    // with a second response.
    return ZB_OK;
}

typedef ZB_STATUS (*RequestInd)(uint16_t handle, ZB_OBEX_HEADER_LIST* list, ZB_STATUS status);

// Hands a request's headers to the application; a non-zero answer ends the
// operation with that status's code.
void indicate(ZB_OBEXSRV_CONTEXT* c, RequestInd ind, ZB_OBEX_HEADER_LIST* list, ZB_STATUS status) {
    // The header list is freed as soon as the callback returns, so the application has to copy
    // whatever it wants to keep. Returning ZB_OK means that the answer comes through a response
    // call.
    const ZB_STATUS answer = ind(c->handle, list, status);
    ZB_OBEXCOMMON_FreeHeaderList(list);
    if (answer != ZB_OK) {
        c->state = ZB_OBEXSRV_CONNECTED;
        sendBare(c, answer);
    }
}

// A PUT or GET that failed: the application hears of it when the operation
// had started (`told`), the connection is idle again and the failure answered.
void failRequest(ZB_OBEXSRV_CONTEXT* c, RequestInd ind, ZB_OBEX_HEADER_LIST* list, ZB_STATUS status, bool told) {
    ZB_OBEXCOMMON_FreeHeaderList(list);
    if (told) {
        // The state goes back to CONNECTED after the callback, so the application cannot answer
        // this failed request itself from inside it.
        if (ind != nullptr) ind(c->handle, nullptr, status);
        c->state = ZB_OBEXSRV_CONNECTED;
    }
    sendBare(c, status);
}

ZB_STATUS putCommand(ZB_OBEXSRV_CONTEXT* c, ZB_ByteStream& in, uint8_t opcode) {
    ZB_OBEX_HEADER_LIST list{};
    // The state is remembered from before parsing, because a first packet changes it to PUT and
    // the failure path needs to know where the request started.
    const uint32_t before = c->state;
    ZB_STATUS status = ZB_OBEXCOMMON_ParseHeaderList(&list, &in);
    if (status == ZB_OK) {
        if (c->state == ZB_OBEXSRV_CONNECTED) {
            // The connection id is checked on the first packet of a PUT; later packets belong to
            // an operation already under way.
            status = verifyConnectionId(c, &list);
            if (status == ZB_OK) c->state = ZB_OBEXSRV_PUT;
        } else if (c->state != ZB_OBEXSRV_PUT) {
            status = ZB_OBEX_OPERATION_IN_PROGRESS;
        }
    }
    if (status == ZB_OK && callbacks(c)->putInd == nullptr) status = ZB_OBEX_SERVICE_UNAVAILABLE;
    if (status == ZB_OK) {
        // A packet with the final bit is passed up as ZB_OK, the end of the object; without the
        // bit it is ZB_OBEX_CONTINUE and more packets follow.
        indicate(c, callbacks(c)->putInd, &list, (opcode & ZB_OBEX_FINAL) != 0 ? ZB_OK : ZB_OBEX_CONTINUE);
        return ZB_OK;
    }
    ZB_LOG(ZB_LOG_ERROR, kLog, status, "PutCommand error %!", status);
    failRequest(c, callbacks(c)->putInd, &list, status,
                before == ZB_OBEXSRV_CONNECTED || before == ZB_OBEXSRV_PUT || before == ZB_OBEXSRV_PUT_FINAL);
    return ZB_OK;
}

ZB_STATUS getCommand(ZB_OBEXSRV_CONTEXT* c, ZB_ByteStream& in, uint8_t opcode) {
    const uint32_t before = c->state;
    ZB_OBEX_HEADER_LIST list{};
    ZB_STATUS status = ZB_OK;
    if (c->state != ZB_OBEXSRV_CONNECTED && c->state != ZB_OBEXSRV_GET_WAITING && c->state != ZB_OBEXSRV_GET_FINAL)
        status = ZB_OBEX_OPERATION_IN_PROGRESS;
    else if (callbacks(c)->getInd == nullptr)
        status = ZB_OBEX_SERVICE_UNAVAILABLE;
    if (status == ZB_OK) {
        status = ZB_OBEXCOMMON_ParseHeaderList(&list, &in);
        if (status != ZB_OK) ZB_LOG(ZB_LOG_ERROR, kLog, status, "ZB_OBEXCOMMON_ParseHeaderList failed %!", status);
    }
    if (status == ZB_OK && before == ZB_OBEXSRV_CONNECTED) {
        // A GET has to say what it wants by name or by type. This is asked of the first packet,
        // since later ones just request more data.
        if (ZB_OBEXCOMMON_FindHeader(&list, ZB_OBEX_HDR_NAME) == nullptr &&
            ZB_OBEXCOMMON_FindHeader(&list, ZB_OBEX_HDR_TYPE) == nullptr)
            status = ZB_OBEX_REQUIRED_HEADER_NOT_FOUND;
        if (status == ZB_OK) {
            status = verifyConnectionId(c, &list);
            if (status != ZB_OK) ZB_LOG(ZB_LOG_ERROR, kLog, status, "VerifyConnectionId failed %!", status);
        }
        if (status == ZB_OK) {
            // A body left over from an earlier GET must not be sent as the answer to this one.
            c->common.pendingBody = ZB_OBEX_HEADER{};
            c->state = ZB_OBEXSRV_GET_WAITING;
        }
    }
    // The application has already supplied the body and part of it is unsent, so this GET is
    // answered with the next segment and the application is not called. The state stays as it is.
    if (status == ZB_OK && before != ZB_OBEXSRV_CONNECTED && c->common.pendingBody.id != 0) {
        ZB_OBEXCOMMON_FreeHeaderList(&list);
        status = ZB_OBEXCOMMON_MarshalBodySegment(&c->common);
        if (status != ZB_OK) ZB_LOG(ZB_LOG_ERROR, kLog, status, "ZB_OBEXCOMMON_MarshalBodySegment failed %!", status);
        if (status == ZB_OK) status = sendPacket(c);
        if (status == ZB_OK) return ZB_OK;
    } else if (status == ZB_OK) {
        // The final bit says that the client's request is complete and data can be returned;
        // without it the application is told that more request headers are coming.
        indicate(c, callbacks(c)->getInd, &list,
                 (opcode & ZB_OBEX_FINAL) != 0 ? ZB_OBEX_CONTINUE : ZB_OBEXSRV_INCOMPLETE_GET);
        return ZB_OK;
    }
    ZB_LOG(ZB_LOG_ERROR, kLog, status, "OBEX get command error %!", status);
    failRequest(c, callbacks(c)->getInd, &list, status, before >= ZB_OBEXSRV_CONNECTED && before <= ZB_OBEXSRV_GET_FINAL);
    return ZB_OK;
}

ZB_STATUS setPathCommand(ZB_OBEXSRV_CONTEXT* c, ZB_ByteStream& in) {
    ZB_STATUS status = ZB_OK;
    ZB_OBEX_HEADER_LIST list{};
    // A path change is accepted between operations; during a PUT, a GET or another SETPATH it is
    // refused.
    if (c->state != ZB_OBEXSRV_CONNECTED) status = ZB_OBEX_OPERATION_IN_PROGRESS;
    else if (callbacks(c)->setPathInd == nullptr) status = ZB_OBEX_SERVICE_UNAVAILABLE;
    else if (ByteStream_NumReadBytesAvail(in) < 2) status = ZB_OBEX_BAD_REQUEST;
    uint8_t flags = 0;
    if (status == ZB_OK) {
        flags = ByteStream_GetUINT8(in);
        (void)ByteStream_GetUINT8(in); // constants
        status = ZB_OBEXCOMMON_ParseHeaderList(&list, &in);
    }
    if (status == ZB_OK) status = verifyConnectionId(c, &list);
    if (status == ZB_OK) {
        const ZB_OBEX_HEADER* name = ZB_OBEXCOMMON_FindHeader(&list, ZB_OBEX_HDR_NAME);
        const bool named = name != nullptr && name->value.text.count > 0;
        // Bit 1 of the flags means that no folder is to be created. When it is clear a name is
        // required: flags 0 with no name is refused, while flags 2 with no name reaches the
        // application with a null name.
        if ((flags & 2) == 0 && !named) {
            status = ZB_OBEX_VALUE_NOT_ACCEPTABLE;
        } else {
            // Set before the callback, so that the application can call ZB_OBEXSRV_SetPathConfirm
            // from inside it.
            c->state = ZB_OBEXSRV_SETPATH;
            const bool backUp = (flags & 1) != 0;
            uint16_t count = named ? name->value.text.count : 0;
            // The application gets the characters without the terminator.
            if (count > 0 && name->value.text.chars[count - 1] == 0) count--;
            // When backing up, the name is not passed on: flags 3 gives a null name, backUp true
            // and create false.
            const uint16_t* chars = named && !backUp && count > 0 ? name->value.text.chars : nullptr;
            status = callbacks(c)->setPathInd(c->handle, chars, chars != nullptr ? count : 0, backUp, (flags & 2) == 0);
        }
    }
    ZB_OBEXCOMMON_FreeHeaderList(&list);
    if (status != ZB_OK) {
        ZB_LOG(ZB_LOG_ERROR, kLog, status, "SetPathCommand error %!", status);
        // A refusal by the application leaves the state at SETPATH, which has to be undone or
        // later requests would be turned away as busy.
        if (c->state == ZB_OBEXSRV_SETPATH) c->state = ZB_OBEXSRV_CONNECTED;
        sendBare(c, status);
    }
    return ZB_OK;
}

void processRequest(ZB_OBEXSRV_CONTEXT* c) {
    ZB_ByteStream& in = c->common.rcvPacket;
    // The client has already sent a DISCONNECT, so whatever follows is not executed and the link
    // is dropped.
    if (c->state == ZB_OBEXSRV_DISCONNECTED) {
        ZB_LOG_TEXT(ZB_LOG_ERROR, kLog, "Received command after a disconnect");
        c->common.reassembly = ZB_OBEX_REASSEMBLY_IDLE;
        disconnectTransport(c, true);
        return;
    }
    const uint8_t opcode = ByteStream_GetUINT8(in);
    ByteStream_Skip(in, 2);
    // Bit 7 is the final bit and is masked off for the choice: 0x80 is CONNECT, 0x02 and 0x82 are
    // both PUT, and 0xFF is ABORT. PUT and GET still get the full byte because they need that bit.
    switch (opcode & 0x7F) {
    case 0x00: {
        bool answered = false;
        const ZB_STATUS status = connectCommand(c, in, &answered);
        if (status != ZB_OK) {
            ZB_LOG(ZB_LOG_ERROR, kLog, status, "ConnectCommand error %!", status);
            const uint32_t state = c->state;
            // The refusal carries the CONNECT fields; it needs the link's state.
            if (state == ZB_OBEXSRV_LINK_UP || state == ZB_OBEXSRV_CONNECT_INDICATED) {
                const ZB_STATUS sent = acceptConnect(c, false, status);
                if (sent != ZB_OK) ZB_LOG(ZB_LOG_ERROR, kLog, sent, "OBEX server failed to accept connection %!", sent);
            } else {
                sendBare(c, status);
            }
        }
        break;
    }
    case 0x01:
        // Set before the answer, so that a further command from this client is treated as coming
        // after the disconnect.
        c->state = ZB_OBEXSRV_DISCONNECTED;
        if (const ZB_STATUS s = ZB_OBEXCOMMON_SendSimple(&c->common, ZB_OBEX_RSP_SUCCESS); s != ZB_OK) {
            ZB_LOG(ZB_LOG_ERROR, kLog, s, "ZB_OBEXCOMMON_SendOk failed %!", s);
            c->common.reassembly = ZB_OBEX_REASSEMBLY_IDLE;
            disconnectTransport(c, true);
            return;
        }
        break;
    case 0x02:
        // putCommand can then take it that a CONNECT has been completed. getCommand makes this
        // check itself.
        if (c->state < ZB_OBEXSRV_CONNECTED) {
            sendBare(c, ZB_OBEX_OPERATION_IN_PROGRESS);
            break;
        }
        putCommand(c, in, opcode);
        break;
    case 0x03:
        getCommand(c, in, opcode);
        break;
    case 0x05:
        setPathCommand(c, in);
        break;
    case 0x7F: {
        const ZB_OBEXSRV_CALLBACKS* cb = callbacks(c);
        // The application hears of the abort while the state still shows the operation. Afterwards
        // the state is set back and the unsent body dropped, so the next GET starts fresh.
        if ((c->state == ZB_OBEXSRV_GET_WAITING || c->state == ZB_OBEXSRV_GET_FINAL) && cb->getInd != nullptr)
            cb->getInd(c->handle, nullptr, ZB_OBEX_CLIENT_ABORTED_COMMAND);
        if ((c->state == ZB_OBEXSRV_PUT || c->state == ZB_OBEXSRV_PUT_FINAL) && cb->putInd != nullptr)
            cb->putInd(c->handle, nullptr, ZB_OBEX_CLIENT_ABORTED_COMMAND);
        if (c->state >= ZB_OBEXSRV_CONNECTED && c->state <= ZB_OBEXSRV_SETPATH) {
            c->state = ZB_OBEXSRV_CONNECTED;
            c->common.pendingBody = ZB_OBEX_HEADER{};
        }
        // The abort is answered with success even if no operation was running, since the client
        // waits for a response either way.
        ZB_OBEXCOMMON_SendSimple(&c->common, ZB_OBEX_RSP_SUCCESS);
        break;
    }
    default:
        ZB_LOG(ZB_LOG_ERROR, kLog, ZB_OBEX_UNKNOWN_COMMAND, "OBEX request error %!", ZB_OBEX_UNKNOWN_COMMAND);
        break;
    }
    // The record may have gone idle (a forced disconnect), which drops the buffer.
    c->common.reassembly = ZB_OBEX_REASSEMBLY_IDLE;
}

void startConnectTimer(ZB_OBEXSRV_CONTEXT* c) {
    cancelConnectTimer(c);
    // The matched target is not known yet, so the registration's own mode decides. With the
    // fallback values that is 50 ticks without authentication and 300 with it, leaving time for a
    // password to be entered.
    const uint16_t ticks = c->target.authMode == ZB_OBEXSRV_AUTH_NONE ? config()->field0 : config()->field1;
    // The handle is passed and not a pointer, so a timeout that runs late looks the slot up again.
    const ZB_DispatchArg arg{sizeof c->handle, &c->handle};
    const ZB_STATUS status = ZB_Dispatch_RegisterTimedFunc(connectTimeout, &arg, ticks, &c->connectTimer);
    if (status != ZB_OK) {
        ZB_LOG(ZB_LOG_ERROR, kLog, status, "Register connect timeout handler failed %!\n", status);
        c->connectTimer = 0;
    }
}

ZB_STATUS answerGet(ZB_OBEXSRV_CONTEXT* c, const ZB_OBEX_HEADER_LIST* list, uint8_t code) {
    ZB_ByteStream stream;
    ZB_OBEXCOMMON_InitPacketHeader(&c->common, code, &stream);
    // A body too large for one packet stays in pendingBody, and the client's following GETs fetch
    // the rest.
    ZB_STATUS status = ZB_OBEXCOMMON_MarshalPacket(&c->common, &stream, nullptr, 0, list);
    if (status == ZB_OK) status = sendPacket(c);
    return status;
}

} // namespace

// ---- Registration ----------------------------------------------------------------------------------------

ZB_STATUS ZB_OBEXSRV_RegisterServer(const uint8_t* target, uint16_t targetLength, const ZB_OBEXSRV_CALLBACKS* cb,
                                    uint32_t authMode, uint8_t* serverChannel, const ZB_RFCOMM_POLICY* policy) {
    if (cb == nullptr || cb->connectInd == nullptr || cb->disconnectInd == nullptr || policy == nullptr ||
        serverChannel == nullptr || (targetLength > 0 && target == nullptr))
        return ZB_STATUS_INVALID_PARAMETERS;
    auto* c = static_cast<ZB_OBEXSRV_CONTEXT*>(ZB_Calloc(sizeof(ZB_OBEXSRV_CONTEXT)));
    ZB_STATUS status = c == nullptr ? ZB_STATUS_NO_RESOURCES : ZB_OK;
    int slot = -1;
    if (status == ZB_OK) {
        // The slot is found before the channel is registered with the link, so a full table leaves
        // nothing to undo there.
        for (int i = 0; i < ZB_OBEXSRV_MAX_CONNECTIONS && slot < 0; ++i)
            if (ZB_OBEXSRV_ConnectionSlots[i] == nullptr) slot = i;
        if (slot < 0) {
            ZB_LOG_TEXT(ZB_LOG_ERROR, kLog, "No more OBEX handles available!");
            status = ZB_STATUS_NO_RESOURCES;
        }
    }
    if (status == ZB_OK) {
        const uint16_t frame = maxPacket();
        // The channel is passed by address and read back below, so the link can choose the number.
        status = ZB_OBEX_Link()->registerServer(ZB_OBEXSRV_RfcommConnectInd, &kIndications, frame, uint32_t(frame) * 2,
                                                serverChannel, policy);
    }
    if (status != ZB_OK) {
        ZB_LOG(ZB_LOG_ERROR, kLog, status, "ZB_OBEXSRV_RegisterServer error %!", status);
        ZB_Free(c);
        return status;
    }
    ZB_OBEXCOMMON_SetBareDoneHook(0, bareWritten);
    ZB_LOG_TEXT(ZB_LOG_DEFAULT, kLog, "Using channel number %d", *serverChannel);
    c->serverChannel = *serverChannel;
    // The target bytes and the callback table are kept as pointers, so the caller has to keep both
    // alive for as long as the server is registered.
    c->target = ZB_OBEXSRV_TARGET{targetLength, target, cb, authMode, nullptr};
    c->handle = uint16_t(slot);
    ZB_OBEXSRV_ConnectionSlots[slot] = c;
    return ZB_OK;
}

ZB_STATUS ZB_OBEXSRV_DeregisterServer(uint8_t serverChannel) {
    ZB_OBEXSRV_CONTEXT* c = nullptr;
    for (ZB_OBEXSRV_CONTEXT* s : ZB_OBEXSRV_ConnectionSlots)
        if (s != nullptr && s->serverChannel == serverChannel) c = s;
    if (c == nullptr) return ZB_OBEX_SERVICE_UNAVAILABLE;
    // A slot with a link cannot be freed, because callbacks and timers still refer to it; the
    // connection has to end first.
    if (c->state != ZB_OBEXSRV_IDLE) return ZB_STATUS_STILL_CONNECTED;
    const ZB_STATUS status = ZB_OBEX_Link()->deregisterServer(serverChannel);
    if (status == ZB_OK) {
        // The first target is part of the record itself, so freeing starts with the second. The
        // next pointer is read before its element is freed.
        for (ZB_OBEXSRV_TARGET* t = c->target.next; t != nullptr;) {
            ZB_OBEXSRV_TARGET* next = t->next;
            ZB_Free(t);
            t = next;
        }
    } else {
        ZB_LOG(ZB_LOG_ERROR, kLog, status, "ZB_RFCOMM_DeregisterServer channel %d failed %!", serverChannel, status);
    }
    // The record goes even if the link could not deregister the channel, and the caller gets the
    // link's status.
    ZB_OBEXCOMMON_Release(&c->common);
    ZB_OBEXSRV_ConnectionSlots[c->handle] = nullptr;
    ZB_Free(c);
    return status;
}

// ---- Application answers -----------------------------------------------------------------------------------

ZB_STATUS ZB_OBEXSRV_AcceptConnect(uint16_t handle, bool accept, ZB_STATUS status) {
    if (registeredCount() == 0) return ZB_STATUS_NOT_INITIALIZED;
    ZB_OBEXSRV_CONTEXT* c = byHandle(handle);
    if (c == nullptr || c->state != ZB_OBEXSRV_CONNECT_INDICATED) return ZB_OBEX_INVALID_OPERATION;
    // Accepting goes with ZB_OK and refusing with an error, since the response code of a refusal
    // is made from that status.
    if ((accept && status != ZB_OK) || (!accept && status == ZB_OK)) {
        ZB_LOG_TEXT(ZB_LOG_ERROR, kLog, "Invalid combination of accept and status");
        return ZB_STATUS_INVALID_PARAMETERS;
    }
    return acceptConnect(c, accept, status);
}

ZB_STATUS ZB_OBEXSRV_AuthenticationRsp(uint16_t handle, const uint8_t* userId, uint8_t userIdLength,
                                       const char* password, bool readOnly) {
    if (registeredCount() == 0) return ZB_STATUS_NOT_INITIALIZED;
    ZB_OBEXSRV_CONTEXT* c = byHandle(handle);
    // Credentials are wanted while a connect indication is open and at least one side has issued a
    // challenge.
    if (c == nullptr || c->state != ZB_OBEXSRV_CONNECT_INDICATED || !(c->serverChallenges || c->clientChallenged))
        return ZB_OBEX_INVALID_OPERATION;
    c->common.readOnly = readOnly;
    ZB_OBEX_AUTH* auth = ZB_OBEXAUTH_Get(&c->common);
    ZB_STATUS status = auth == nullptr ? ZB_STATUS_OUT_OF_MEMORY
                                       : ZB_OBEXAUTH_SetCredentials(auth, userId, userIdLength, password != nullptr ? password : "");
    // The client's response is checked first. A match ends the server's challenge and the
    // application is asked once more, through the dispatcher, whether to accept. A mismatch brings
    // a new challenge, until the third attempt is refused.
    if (status == ZB_OK && c->serverChallenges) {
        if (ZB_OBEXAUTH_VerifyResponse(&c->common) == ZB_OK) {
            c->serverChallenges = 0;
            const ZB_DispatchArg arg{sizeof c->handle, &c->handle};
            status = ZB_Dispatch_RegisterFunc(connectAgain, &arg, nullptr);
        } else if (c->authAttempts >= 3) {
            status = ZB_OBEX_ACCESS_DENIED;
        } else {
            status = acceptConnect(c, true, ZB_OK);
        }
    } else if (status == ZB_OK) {
        // Here the client alone issued a challenge, so the connect is accepted at once and the
        // credentials go into the response to it.
        status = acceptConnect(c, true, ZB_OK);
    }
    if (status != ZB_OK) {
        ZB_LOG(ZB_LOG_ERROR, kLog, status, "ZB_OBEXSRV_AuthenticationRsp error %!", status);
        // acceptConnect moves the state to LINK_UP when it fails, so this test keeps a refusal
        // from being sent on top of an answer already tried.
        if (c->state == ZB_OBEXSRV_CONNECT_INDICATED) {
            const ZB_STATUS sent = acceptConnect(c, false, status);
            if (sent != ZB_OK)
                ZB_LOG(ZB_LOG_ERROR, kLog, sent, "ZB_OBEXSRV_AuthenticationRsp: Failure to send error response %!", sent);
        }
        c->state = ZB_OBEXSRV_LINK_UP;
        ZB_OBEXAUTH_Reset(&c->common);
    }
    return status;
}

ZB_STATUS ZB_OBEXSRV_GetResponse(uint16_t handle, const ZB_OBEX_HEADER_LIST* list, ZB_STATUS status) {
    ZB_OBEXSRV_CONTEXT* c = byHandle(handle);
    if (c == nullptr) return ZB_STATUS_INVALID_PARAMETERS;
    if (c->state != ZB_OBEXSRV_GET_WAITING) return ZB_OBEX_OPERATION_IN_PROGRESS;
    uint8_t code = 0;
    if (status == ZB_OK) {
        // GET_FINAL marks the application's last data. written reports completion when no body is
        // left, whereas with CONTINUE the state stays at GET_WAITING and the application is asked
        // again.
        c->state = ZB_OBEXSRV_GET_FINAL;
        code = ZB_OBEX_RSP_SUCCESS;
    } else if (status == ZB_OBEX_CONTINUE) {
        code = ZB_OBEX_RSP_CONTINUE;
    } else {
        c->state = ZB_OBEXSRV_CONNECTED;
        sendBare(c, status);
        return ZB_OK;
    }
    const ZB_STATUS result = answerGet(c, list, code);
    if (result != ZB_OK) {
        ZB_LOG(ZB_LOG_ERROR, kLog, result, "ZB_OBEXSRV_GetResponse failed %!", result);
        // The operation is given up and the client still gets an error response, so it is not left
        // waiting.
        c->state = ZB_OBEXSRV_CONNECTED;
        c->common.pendingBody = ZB_OBEX_HEADER{};
        sendBare(c, result);
    }
    return result;
}

ZB_STATUS ZB_OBEXSRV_PutResponse(uint16_t handle, const ZB_OBEX_HEADER_LIST* list, ZB_STATUS status) {
    ZB_OBEXSRV_CONTEXT* c = byHandle(handle);
    if (c == nullptr) return ZB_STATUS_INVALID_PARAMETERS;
    if (c->state != ZB_OBEXSRV_PUT) return ZB_OBEX_OPERATION_IN_PROGRESS;
    uint8_t code = 0;
    bool final = false;
    if (status == ZB_OK || status == ZB_OBEX_PARTIAL_CONTENT) {
        c->state = ZB_OBEXSRV_PUT_FINAL;
        // Partial content has no named constant here: 0xA6 is the response code 0x26 with the
        // final bit 0x80.
        code = status == ZB_OK ? ZB_OBEX_RSP_SUCCESS : 0xA6;
        final = true;
    } else if (status == ZB_OBEX_CONTINUE) {
        code = ZB_OBEX_RSP_CONTINUE;
    } else {
        c->state = ZB_OBEXSRV_CONNECTED;
        sendBare(c, status);
        return ZB_OK;
    }
    ZB_STATUS result = ZB_OK;
    // An answer with headers is a full packet, and its write completion ends the PUT and calls
    // putInd with ZB_OK. A bare answer ends the PUT below, without that call.
    if (list != nullptr && list->count > 0) {
        result = answerGet(c, list, code);
    } else {
        result = ZB_OBEXCOMMON_SendSimple(&c->common, code);
        // No write completion follows a bare answer.
        if (result == ZB_OK && final) c->state = ZB_OBEXSRV_CONNECTED;
    }
    if (result != ZB_OK) {
        ZB_LOG(ZB_LOG_ERROR, kLog, result, "ZB_OBEXSRV_PutResponse failed %!", result);
        c->state = ZB_OBEXSRV_CONNECTED;
        sendBare(c, result);
    }
    return result;
}

ZB_STATUS ZB_OBEXSRV_SetPathConfirm(uint16_t handle, ZB_STATUS status) {
    ZB_OBEXSRV_CONTEXT* c = byHandle(handle);
    if (c == nullptr || c->state != ZB_OBEXSRV_SETPATH) return ZB_OBEX_INVALID_OPERATION;
    // The state is released first, so the connection can take the next request whether or not this
    // answer can be sent.
    c->state = ZB_OBEXSRV_CONNECTED;
    if (status == ZB_OK) return ZB_OBEXCOMMON_SendSimple(&c->common, ZB_OBEX_RSP_SUCCESS);
    sendBare(c, status);
    return ZB_OK;
}

uint16_t ZB_OBEXSRV_GetMaxBodySize(uint16_t handle) {
    ZB_OBEXSRV_CONTEXT* c = byHandle(handle);
    if (c == nullptr || c->state <= ZB_OBEXSRV_LINK_UP) return 0;
    // Six bytes go to the packet header (3) and the body header (3): a client that accepts 1024
    // bytes can be sent 1018 bytes of body.
    return uint16_t(c->common.maxSendLen - 6);
}

ZB_STATUS ZB_OBEXSRV_GetClientAddress(uint16_t handle, uint8_t address[6]) {
    ZB_OBEXSRV_CONTEXT* c = byHandle(handle);
    if (c == nullptr) return ZB_OBEX_NOT_CONNECTED;
    // Nothing clears the address at a disconnect, so an idle slot gives its last client's address,
    // or zeros if there has been none.
    std::memcpy(address, c->clientAddress, 6);
    return ZB_OK;
}

ZB_STATUS ZB_OBEXSRV_ForceDisconnect(uint16_t handle) {
    ZB_OBEXSRV_CONTEXT* c = byHandle(handle);
    if (c == nullptr) return ZB_STATUS_INVALID_PARAMETERS;
    if (c->state == ZB_OBEXSRV_IDLE) {
        ZB_LOG_TEXT(ZB_LOG_ERROR, kLog, "Service is registered but not connected!");
        return ZB_OBEX_NOT_CONNECTED;
    }
    // The slot stays in use after this call; endConnection clears the mark when the link reports
    // its disconnect or refuses the request.
    c->forcedDisconnect = 1;
    return disconnectTransport(c, true);
}

// ---- Link indications --------------------------------------------------------------------------------------

void ZB_OBEXSRV_RfcommConnectInd(const uint8_t* address, uint8_t serverChannel, uint16_t /*frameSize*/,
                                 uint16_t handle) {
    ZB_OBEXSRV_CONTEXT* c = byChannel(serverChannel);
    // A channel with no registration and one that already serves a client are both turned away.
    if (c == nullptr || c->state != ZB_OBEXSRV_IDLE) {
        // One client at a time per registration.
        ZB_OBEX_Link()->accept(ZB_OBEXSRV_RfcommConnectCfm, handle, false);
        return;
    }
    // What the last connection left is released before the record is overwritten, since the
    // assignment below would lose its pointers.
    ZB_OBEXCOMMON_Release(&c->common);
    c->common = ZB_OBEX_COMMON{};
    std::memcpy(c->clientAddress, address, 6);
    c->common.linkHandle = handle;
    c->common.transport = ZB_OBEX_TRANSPORT_RFCOMM;
    c->common.maxSendLen = ZB_OBEX_MIN_PACKET;
    c->common.maxRecvPktLen = maxPacket();
    c->common.rcvBuffer = static_cast<uint8_t*>(ZB_Malloc(c->common.maxRecvPktLen));
    ZB_STATUS status = c->common.rcvBuffer == nullptr ? ZB_STATUS_OUT_OF_MEMORY : ZB_OK;
    if (status == ZB_OK) {
        // Set before accepting, because ZB_OBEXSRV_RfcommConnectCfm finds its slot by this state
        // and the link handle.
        c->state = ZB_OBEXSRV_LINK_ACCEPTED;
        status = ZB_OBEX_Link()->accept(ZB_OBEXSRV_RfcommConnectCfm, handle, true);
    } else {
        ZB_OBEX_Link()->accept(ZB_OBEXSRV_RfcommConnectCfm, handle, false);
    }
    if (status != ZB_OK) {
        // Reached when the buffer could not be allocated or the link refused the accept; either
        // way the slot goes back to idle for the next client.
        ZB_Free(c->common.rcvBuffer);
        c->common.rcvBuffer = nullptr;
        ZB_LOG(ZB_LOG_ERROR, kLog, status, "OBEX server error %! accepting link request from %:", status, address);
        c->state = ZB_OBEXSRV_IDLE;
        return;
    }
    if (ZB_OBEX_Link()->setContext(handle, c) != ZB_OK) ZB_SoftAssert();
}

void ZB_OBEXSRV_RfcommConnectCfm(uint16_t handle, uint16_t frameSize, ZB_STATUS status) {
    ZB_OBEXSRV_CONTEXT* c = nullptr;
    for (ZB_OBEXSRV_CONTEXT* s : ZB_OBEXSRV_ConnectionSlots)
        if (s != nullptr && s->state == ZB_OBEXSRV_LINK_ACCEPTED && s->common.linkHandle == handle) c = s;
    if (c == nullptr) {
        if (status == ZB_OK) ZB_LOG_TEXT(ZB_LOG_ERROR, kLog, "RFCOMM connect confirm called for bogus link handle %x", handle);
        return;
    }
    if (status != ZB_OK) {
        ZB_LOG(ZB_LOG_ERROR, kLog, status, "OBEX server RFCOMM connection failed: %!", status);
        // The application has not been told of this link yet, so the slot returns to idle without
        // a callback.
        c->state = ZB_OBEXSRV_IDLE;
        ZB_OBEXCOMMON_Release(&c->common);
        return;
    }
    c->common.frameSize = frameSize;
    c->state = ZB_OBEXSRV_LINK_UP;
    // From here the client has a limited time to complete its CONNECT; the timer is stopped when
    // the success response has been written or the connection ends.
    startConnectTimer(c);
}

void ZB_OBEXSRV_RfcommDisconnectInd(uint16_t handle, ZB_STATUS reason) {
    ZB_OBEXSRV_CONTEXT* c = byLink(handle);
    if (c == nullptr) {
        ZB_LOG(ZB_LOG_ERROR, kLog, reason, "OBEX server RFCOMM disconnect on bogus link handle %x %!", handle, reason);
        return;
    }
    endConnection(c);
}

namespace {

void received(ZB_OBEXSRV_CONTEXT* c, const uint8_t* data, uint16_t length) {
    const ZB_STATUS status = ZB_OBEXCOMMON_ReassemblePacket(&c->common, data, length);
    if (status != ZB_OK) {
        ZB_LOG(ZB_LOG_ERROR, kLog, status, "ZB_OBEXCOMMON_ReassemblePacket failed %!", status);
        return;
    }
    if (c->common.reassembly != ZB_OBEX_REASSEMBLY_COMPLETE) return;
    // The answer to the last request is still being written: one write at a
    // time per link, so this request waits for it.
    if (c->common.packetInTransit != nullptr || c->common.bareInFlight > 0) {
        c->requestWaiting = 1;
        return;
    }
    processRequest(c);
}

// A request that waited for the link's writes is processed once none is left.
void processWaiting(ZB_OBEXSRV_CONTEXT* c) {
    // Full packets and bare answers are tracked separately, and both have to be finished before
    // the waiting request may produce another write.
    if (!c->requestWaiting || c->common.packetInTransit != nullptr || c->common.bareInFlight > 0) return;
    // Cleared before processing, so that the request is not run again by a later completion.
    c->requestWaiting = 0;
    if (c->common.reassembly == ZB_OBEX_REASSEMBLY_COMPLETE) processRequest(c);
}

void written(ZB_OBEXSRV_CONTEXT* c, ZB_MBUF* buffer, ZB_STATUS status) {
    // The buffer and its place are given up before anything else, because the steps below may put
    // a new packet there.
    if (buffer != nullptr && buffer == c->common.packetInTransit) {
        ZB_MBUF_Free(buffer);
        c->common.packetInTransit = nullptr;
        c->common.packetHanded = 0;
    }
    if (status != ZB_OK) {
        ZB_LOG(ZB_LOG_ERROR, kLog, status, "OBEX server RFCOMM write error %! - disconnecting", status);
        // After a failed write the client can no longer be answered reliably, so the link is
        // dropped and endConnection tells the application.
        disconnectTransport(c, true);
        return;
    }
    if (c->requestWaiting) {
        processWaiting(c);
        // The waiting request has produced an answer of its own, and that answer's completion will
        // come through here in turn.
        if (c->common.packetInTransit != nullptr) return;
    }
    const ZB_OBEXSRV_CALLBACKS* cb = callbacks(c);
    switch (c->state) {
    case ZB_OBEXSRV_CONNECT_SENDING:
        // The exchange is over once the success response is out, so the credentials and challenges
        // are no longer kept.
        ZB_OBEXAUTH_Reset(&c->common);
        c->state = ZB_OBEXSRV_CONNECTED;
        cancelConnectTimer(c);
        break;
    case ZB_OBEXSRV_GET_FINAL:
        // With a body still pending, the client has to ask for the rest, and this is checked again
        // after each segment. The application hears of the end when the last one is written.
        if (c->common.pendingBody.id == 0) {
            c->state = ZB_OBEXSRV_CONNECTED;
            if (cb->getInd != nullptr) cb->getInd(c->handle, nullptr, ZB_OK);
        }
        break;
    case ZB_OBEXSRV_PUT_FINAL:
        // Set before the callback, so the connection is ready for the next operation when the
        // application hears that the PUT is complete.
        c->state = ZB_OBEXSRV_CONNECTED;
        if (cb->putInd != nullptr) cb->putInd(c->handle, nullptr, ZB_OK);
        break;
    case ZB_OBEXSRV_DISCONNECTED:
        disconnectTransport(c, true);
        break;
    default: break;
    }
}

void bareWritten(uint16_t linkHandle, uint32_t transport) {
    for (ZB_OBEXSRV_CONTEXT* c : ZB_OBEXSRV_ConnectionSlots) {
        // Transport and handle are compared together, since an RFCOMM handle and an L2CAP channel
        // id can have the same number.
        if (c == nullptr || c->state == ZB_OBEXSRV_IDLE || c->common.transport != transport ||
            c->common.linkHandle != linkHandle || c->common.bareInFlight == 0)
            continue;
        // A request held back because of this answer can run as soon as the count reaches zero and
        // no packet is in transit.
        c->common.bareInFlight--;
        processWaiting(c);
        return;
    }
}

} // namespace

void ZB_OBEXSRV_RfcommDataInd(uint16_t handle, const uint8_t* data, uint16_t length) {
    ZB_OBEXSRV_CONTEXT* c = byLink(handle);
    // Data is taken once the link is confirmed; a slot that is still being accepted ignores it.
    if (c == nullptr || c->state < ZB_OBEXSRV_LINK_UP) {
        ZB_LOG_TEXT(ZB_LOG_ERROR, kLog, "OBEX received data for unknown connection");
        return;
    }
    received(c, data, length);
}

void ZB_OBEXSRV_RfcommWriteCfm(uint16_t handle, ZB_MBUF* buffer, ZB_STATUS status) {
    ZB_OBEXSRV_CONTEXT* c = nullptr;
    for (ZB_OBEXSRV_CONTEXT* s : ZB_OBEXSRV_ConnectionSlots)
        if (s != nullptr && s->common.transport == ZB_OBEX_TRANSPORT_RFCOMM && s->common.linkHandle == handle &&
            s->common.packetInTransit == buffer && buffer != nullptr)
            c = s;
    if (c == nullptr) {
        ZB_LOG(ZB_LOG_ERROR, kLog, status, "Write confirmation for bogus link %x %!", handle, status);
        // Not ours any more (the connection ended while it was written).
        if (buffer != nullptr) ZB_MBUF_Free(buffer);
        return;
    }
    written(c, buffer, status);
}

// Finds the slot of a connection carried directly on L2CAP, where linkHandle holds the channel id.
ZB_OBEXSRV_CONTEXT* GetConnectionByCid(uint16_t cid) {
    for (ZB_OBEXSRV_CONTEXT* c : ZB_OBEXSRV_ConnectionSlots)
        if (c != nullptr && c->common.transport == ZB_OBEX_TRANSPORT_L2CAP && c->common.linkHandle == cid) return c;
    ZB_LOG_TEXT(ZB_LOG_ERROR, kLog, "GetConnectionByCid - context not found");
    return nullptr;
}

void ZB_OBEXSRV_WriteCfm(uint16_t cid, ZB_MBUF* buffer, ZB_STATUS status) {
    ZB_OBEXSRV_CONTEXT* c = GetConnectionByCid(cid);
    // Bare answers on L2CAP are confirmed through this same call with a buffer that is not the
    // packet in transit. The buffer is freed and the answer counted as done, which may let a
    // waiting request run.
    if (c == nullptr || buffer == nullptr || buffer != c->common.packetInTransit) {
        // A bare answer, or a packet of a connection that has ended.
        if (c == nullptr) ZB_LOG(ZB_LOG_ERROR, kLog, status, "Write confirmation for bogus link %x %!", cid, status);
        if (buffer != nullptr) ZB_MBUF_Free(buffer);
        if (c != nullptr) bareWritten(cid, ZB_OBEX_TRANSPORT_L2CAP);
        return;
    }
    written(c, buffer, status);
}

