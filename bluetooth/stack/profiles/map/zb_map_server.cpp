// The MAP server: registration with its record, seven peer slots, GET and
// PUT requests collected across packets and decoded (Type, Name, body and
// application parameters), the request handlers and the application's
// answers; and the notification client that pushes event reports.
#include <cstring>

#include "bluetooth/stack/profiles/map/map.h"
#include "bluetooth/stack/rfcomm/rfcomm.h"
#include "bluetooth/stack/sdp/sdp.h"
#include "bluetooth/stack/support/support.h"

namespace {

constexpr ZB_MODULE_ID kLog = ZB_MODULE_MAP;

// The OBEX server is registered under this target, while kMnsTarget travels the other way, in the
// CONNECT the notification client sends. The two differ in the fourth byte alone, 0x40 against
// 0x41, so a mix-up is easy to miss.
const uint8_t kMasTarget[16] = {0xbb, 0x58, 0x2b, 0x40, 0x42, 0x0c, 0x11, 0xdb,
                                0xb0, 0xde, 0x08, 0x00, 0x20, 0x0c, 0x9a, 0x66};
const uint8_t kMnsTarget[16] = {0xbb, 0x58, 0x2b, 0x41, 0x42, 0x0c, 0x11, 0xdb,
                                0xb0, 0xde, 0x08, 0x00, 0x20, 0x0c, 0x9a, 0x66};
const ZB_RFCOMM_POLICY kServerPolicy = ZB_L2CAP_ServiceRequirement(0x1132);
const ZB_RFCOMM_POLICY kMnsPolicy = ZB_L2CAP_ServiceRequirement(0x1133);

// The kind is fixed by the first packet of a request: collect refuses a later packet of the other
// kind, and wrongOperation refuses a handler that was reached by the wrong one.
enum : uint8_t { kPut = 1, kGet = 2 };

// Fixed value lengths of the known tags 1 to 25; 0: any length.
const uint8_t kTagLength[26] = {0, 2, 2, 1, 0, 0, 1, 0, 0, 1, 1, 1, 1, 1, 1, 1, 4, 2, 2, 1, 1, 1, 1, 1, 1, 0};

// These tags also index kTagLength, and parseParameters skips whatever lies outside 1 to 25. A new
// tag therefore needs an entry in that table and a wider range test there, or its parameter never
// reaches a handler.
enum : uint8_t {
    kMaxListCount = 0x01,
    kListStartOffset = 0x02,
    kFilterMessageType = 0x03,
    kFilterPeriodBegin = 0x04,
    kFilterPeriodEnd = 0x05,
    kFilterReadStatus = 0x06,
    kFilterRecipient = 0x07,
    kFilterOriginator = 0x08,
    kFilterPriority = 0x09,
    kAttachment = 0x0A,
    kTransparent = 0x0B,
    kRetry = 0x0C,
    kNewMessage = 0x0D,
    kNotificationStatus = 0x0E,
    kMasInstanceId = 0x0F,
    kParameterMask = 0x10,
    kFolderListingSize = 0x11,
    kMessagesListingSize = 0x12,
    kSubjectLength = 0x13,
    kCharset = 0x14,
    kFractionRequest = 0x15,
    kFractionDeliver = 0x16,
    kStatusIndicator = 0x17,
    kStatusValue = 0x18,
    kServerTime = 0x19,
};

// One decoded application parameter. The value is a heap copy owned by the request and is never
// null, since even an empty value gets a one-byte block.
struct Parameter {
    uint8_t tag;
    uint8_t* value;
    uint8_t length;
};

struct Request;
typedef void (*Handler)(Request* request, uint16_t handle);

// A GET or PUT while its packets are being collected. It owns name, body and the parameter values;
// handler and type point at static data. A null name or body means that no such header, or only
// empty body headers, arrived, so handlers replace a null name with "" before they pass it on.
struct Request {
    uint8_t kind;
    char* name;
    Handler handler;
    // Besides naming the type, a non-null value records across packets that a Type header was
    // seen. An unknown Type is stored as "" for that reason, with handler left null.
    const char* type; // the handler's Type text, for its log lines
    Parameter parameters[ZB_MAP_MAX_PARAMETERS];
    uint8_t parameterCount;
    uint8_t* body;
    uint16_t bodyLength;
    uint8_t endOfBody;
};

// One connected message client. The request is owned by the slot and is null between operations;
// it also leaves the slot just before its handler runs.
struct Slot {
    uint8_t inUse;
    uint8_t address[6];
    uint16_t handle;
    Request* request;
};

// The whole server state, allocated at registration. The count must equal the number of slots in
// use, because obexConnectInd relies on it to know that a free slot exists. The callbacks are a
// copy, so the caller's table is not read again after registration.
struct Server {
    uint32_t sdpHandle;
    uint8_t serverChannel;
    Slot slots[ZB_MAP_MAX_CONNECTIONS];
    uint8_t count;
    ZB_MAP_CALLBACKS callbacks;
    ZB_OBEX_SERVICE_RECORD record;
};

// One outgoing connection to a peer's notification server. The slot is taken as soon as the
// connect has been started, so inUse does not yet mean usable: connected tells that. A non-null
// queued marks a report waiting for the confirmation, and sendComplete is then the callback of
// that report.
struct MnsSlot {
    uint8_t inUse;
    uint8_t address[6];
    uint16_t clientHandle;
    ZB_MAP_SEND_COMPLETE_CB sendComplete;
    uint8_t connected;     // the OBEX connection was confirmed
    uint8_t* queued;       // a report sent before that, put once it is
    uint16_t queuedLength;
};

struct Mns {
    MnsSlot slots[ZB_MAP_MAX_CONNECTIONS];
    uint8_t count;
};

// Both pointers are set together as the last step of a successful registration and cleared
// together by ZB_MAPServer_Deregister. Null means not registered, and callbacks that can arrive
// late test for it.
Server* gServer = nullptr;
Mns* gMns = nullptr;

// ---- Slots and requests ----------------------------------------------------------------------------

Slot* slotOf(uint16_t handle) {
    if (gServer == nullptr) return nullptr;
    for (Slot& s : gServer->slots)
        if (s.inUse && s.handle == handle) return &s;
    return nullptr;
}

// Releases everything a request owns. Name and body may still be null here, as a request can be
// dropped after its first packet. The parameter loop trusts parameterCount, so an entry may be
// counted only once its value is stored.
void freeRequest(Request* r) {
    if (r == nullptr) return;
    ZB_Free(r->name);
    ZB_Free(r->body);
    for (uint8_t i = 0; i < r->parameterCount; ++i) ZB_Free(r->parameters[i].value);
    ZB_Free(r);
}

// Clearing the pointer matters as much as the freeing: the slot may live on, and the next packet
// starts a new request only when it finds null here.
void dropRequest(Slot* slot) {
    freeRequest(slot->request);
    slot->request = nullptr;
}

void releaseSlot(Slot* slot) {
    dropRequest(slot);
    *slot = Slot{};
    // The slot has to be in use when it gets here, since the count drops with every call; callers
    // obtain it from slotOf, which returns only used slots.
    if (gServer->count > 0) gServer->count--;
}

// Finds the first parameter with this tag. Duplicates are all stored in order of arrival, so when
// a client sends a tag twice the earlier value wins.
const Parameter* parameter(const Request* r, uint8_t tag) {
    for (uint8_t i = 0; i < r->parameterCount; ++i)
        if (r->parameters[i].tag == tag) return &r->parameters[i];
    return nullptr;
}

// The fallback serves both a missing parameter and one whose length is not 1, so p->value[0] is
// read only when that byte exists.
uint8_t byteParameter(const Request* r, uint8_t tag, uint8_t fallback) {
    const Parameter* p = parameter(r, tag);
    return p != nullptr && p->length == 1 ? p->value[0] : fallback;
}

uint16_t wordParameter(const Request* r, uint8_t tag, uint16_t fallback) {
    const Parameter* p = parameter(r, tag);
    // The value is big-endian on the wire: the bytes 04 00 give (4 << 8) | 0 = 1024.
    return p != nullptr && p->length == 2 ? uint16_t((p->value[0] << 8) | p->value[1]) : fallback;
}

// A text parameter, zero-terminated in `out` (at most `max` bytes kept).
void textParameter(const Request* r, uint8_t tag, char* out, size_t max) {
    out[0] = 0;
    const Parameter* p = parameter(r, tag);
    if (p == nullptr) return;
    // The terminator is not counted in max, so out needs max + 1 bytes. With the 32-byte period
    // buffers and a max of 31, a 40-byte value keeps its first 31 bytes and the zero lands in
    // out[31].
    const size_t n = p->length < max ? p->length : max;
    std::memcpy(out, p->value, n);
    out[n] = 0;
}

// Logs the parameters a handler does not read.
void logOthers(const Request* r, std::initializer_list<uint8_t> read) {
    for (uint8_t i = 0; i < r->parameterCount; ++i) {
        bool known = false;
        for (uint8_t tag : read) known = known || tag == r->parameters[i].tag;
        if (!known) ZB_LOG_TEXT(ZB_LOG_DEFAULT, kLog, "Unknown application parameter %d", r->parameters[i].tag);
    }
}

// Returns true when the request came by the other operation than the handler wants. It only logs;
// the caller must still answer the client and return.
bool wrongOperation(const Request* r, uint8_t wanted) {
    if (r->kind == wanted) return false;
    if (wanted == kPut) ZB_LOG_TEXT(ZB_LOG_ERROR, kLog, "Send events should be PUT, not %d", r->kind);
    else ZB_LOG_TEXT(ZB_LOG_ERROR, kLog, "Send events should be GET, not %d", r->kind);
    return true;
}

// Answers a failed GET or PUT of a handler.
void answerFailure(const Request* r, uint16_t handle, ZB_STATUS status) {
    // The answer has to match the operation that was received, not the one the handler wanted, so
    // the request's own kind picks the response call.
    const ZB_STATUS sent = r->kind == kGet ? ZB_OBEXSRV_GetResponse(handle, nullptr, status)
                                           : ZB_OBEXSRV_PutResponse(handle, nullptr, status);
    if (sent != ZB_OK) ZB_LOG(ZB_LOG_ERROR, kLog, sent, "Could not send %s response : %!", r->kind == kGet ? "GET" : "PUT", sent);
}

// ---- MNS client -----------------------------------------------------------------------------------

MnsSlot* mnsByAddress(const uint8_t* address) {
    if (gMns == nullptr) return nullptr;
    for (MnsSlot& s : gMns->slots)
        if (s.inUse && std::memcmp(s.address, address, 6) == 0) return &s;
    return nullptr;
}

MnsSlot* mnsByClient(uint16_t client) {
    if (gMns == nullptr) return nullptr;
    for (MnsSlot& s : gMns->slots)
        if (s.inUse && s.clientHandle == client) return &s;
    return nullptr;
}

// Accepts null, so the callbacks can pass on a failed lookup. The slot is wiped, which also clears
// sendComplete: whoever still has to report a failure must copy that pointer first.
void releaseMns(MnsSlot* s) {
    if (s == nullptr) return;
    ZB_Free(s->queued);
    *s = MnsSlot{};
    if (gMns->count > 0) gMns->count--;
}

// Tells whether this peer has a server connection. It keeps a second connection of the same
// address out, and stops a lookup or retry that finishes after the peer has left from opening a
// notification link.
bool peerConnected(const uint8_t* address) {
    if (gServer == nullptr) return false;
    for (const Slot& s : gServer->slots)
        if (s.inUse && std::memcmp(s.address, address, 6) == 0) return true;
    return false;
}

ZB_STATUS mnsPut(MnsSlot* s, const uint8_t* report, uint16_t length);

// Ends the connecting phase of a notification slot. On success a waiting report is sent and the
// slot kept; on failure the slot is released and the report's sender is told the connect status.
void mnsConnectConfirm(uint16_t client, ZB_OBEX_HEADER_LIST*, ZB_STATUS status) {
    MnsSlot* s = mnsByClient(client);
    if (status == ZB_OK) {
        if (s == nullptr) return;
        s->connected = 1;
        if (s->queued == nullptr) return;
        // Queue and callback are taken out of the slot before the put, so the slot no longer shows
        // a waiting report. The callback then goes one of two ways: it is called here when the put
        // could not start, or returns to the slot for mnsSent to call when the answer comes.
        uint8_t* report = s->queued;
        s->queued = nullptr;
        const ZB_MAP_SEND_COMPLETE_CB done = s->sendComplete;
        s->sendComplete = nullptr;
        const ZB_STATUS sent = mnsPut(s, report, s->queuedLength);
        ZB_Free(report);
        if (sent != ZB_OK && done != nullptr) done(client, sent);
        else if (sent == ZB_OK) s->sendComplete = done;
        return;
    }
    ZB_LOG(ZB_LOG_ERROR, kLog, status, "Failed to connect to MNS : %!", status);
    // A report waiting for this connection fails with it.
    const ZB_MAP_SEND_COMPLETE_CB done = s != nullptr && s->queued != nullptr ? s->sendComplete : nullptr;
    // The callback was copied above because this call clears the slot. Calling it after the
    // release means it finds no slot for this connection any more, and an event it sends for that
    // peer gets ZB_STATUS_NOT_CONNECTED.
    releaseMns(s);
    if (done != nullptr) done(client, status);
}
// Frees the slot of a closed notification link. A report still queued at this point will never be
// put, so its sender is told ZB_OBEX_NOT_CONNECTED; as above, the callback is read before the slot
// is wiped.
void mnsDisconnected(uint16_t client) {
    MnsSlot* s = mnsByClient(client);
    const ZB_MAP_SEND_COMPLETE_CB done = s != nullptr && s->queued != nullptr ? s->sendComplete : nullptr;
    releaseMns(s);
    if (done != nullptr) done(client, ZB_OBEX_NOT_CONNECTED);
}
void mnsAuth(uint16_t client, bool) { ZB_LOG_TEXT(ZB_LOG_ERROR, kLog, "MNS AUTH required. Handle=%d", client); }

void mnsOpen(const uint8_t* address);

// Timed second try of mnsOpen for a peer whose lookup could not start. The peer may have
// disconnected in the meantime, hence the test. If the lookup is again refused as busy, mnsOpen
// schedules the next try, so this repeats until it starts, fails otherwise or the peer is gone.
void mnsRetry(ZB_DispatchArg* arg) {
    uint8_t address[6];
    std::memcpy(address, arg->data, 6);
    if (peerConnected(address)) mnsOpen(address);
}

// Second step of opening a notification link: the SDP lookup has ended and, if it found the server
// channel, the OBEX connect is started. The link becomes usable only with mnsConnectConfirm.
void mnsQueryDone(ZB_RFCOMM_SD_QUERY* query, ZB_STATUS status) {
    uint8_t address[6];
    // Address and channel are copied out because the query block, allocated by mnsOpen, is freed
    // here on success and failure alike.
    std::memcpy(address, query->address, 6);
    const uint8_t channel = uint8_t(query->serverChannel);
    ZB_Free(query);
    if (status != ZB_OK) {
        ZB_LOG(ZB_LOG_ERROR, kLog, status, "Error connecting to SDP %!", status);
        return;
    }
    // The lookup runs asynchronously, so the server may have been deregistered or the peer may
    // have left since it began. Without this test the slot search below could go through a null
    // gMns.
    if (gMns == nullptr || !peerConnected(address)) return;
    static const ZB_OBEX_HEADER kTargetHeader = ZB_OBEX_BytesHeader(ZB_OBEX_HDR_TARGET, kMnsTarget, 16);
    uint16_t client = 0;
    const ZB_STATUS s = ZB_OBEXCLI_Connect(address, channel, 0, &kTargetHeader, 1, mnsConnectConfirm, mnsDisconnected,
                                           mnsAuth, &client, &kMnsPolicy);
    if (s != ZB_OK) {
        ZB_LOG(ZB_LOG_ERROR, kLog, s, "Error connecting to the message notification service %!", s);
        return;
    }
    if (mnsByClient(client) != nullptr || mnsByAddress(address) != nullptr) return;
    for (MnsSlot& slot : gMns->slots) {
        if (slot.inUse) continue;
        // The slot starts with connected = 0: reports sent from now on are queued by mnsSend until
        // the confirmation arrives. The count rises here too, so ZB_MAPServer_NotificationCount
        // includes links still being set up.
        slot = MnsSlot{1, {}, client, nullptr, 0, nullptr, 0};
        std::memcpy(slot.address, address, 6);
        gMns->count++;
        return;
    }
    ZB_LOG_TEXT(ZB_LOG_ERROR, kLog, "No connection slots left");
}

// First step of opening a notification link: looks up the peer's notification server by SDP, with
// mnsQueryDone carrying on from there. Nothing is returned to the caller; failures are only
// logged, as the client's registration has already been answered.
void mnsOpen(const uint8_t* address) {
    if (gMns == nullptr) return;
    if (mnsByAddress(address) != nullptr) {
        ZB_LOG(ZB_LOG_ERROR, kLog, BT_MAP_CONNECT_MNS_MAX_CONN, "MNS already connected to %:", address);
        return;
    }
    // The query must outlive this function, so it is on the heap. Once the lookup has started it
    // belongs to mnsQueryDone, which frees it; when the start fails that callback is not relied on
    // and the block is freed below.
    auto* query = static_cast<ZB_RFCOMM_SD_QUERY*>(ZB_Calloc(sizeof(ZB_RFCOMM_SD_QUERY)));
    if (query == nullptr) return;
    std::memcpy(query->address, address, 6);
    query->uuid32 = 0x1133;
    const ZB_STATUS status = ZB_RFCOMM_SD_Query(query, 0, mnsQueryDone);
    if (status == ZB_OK) return;
    ZB_Free(query);
    ZB_LOG(ZB_LOG_ERROR, kLog, status, "Error connecting to SDP %!", status);
    // These two results mean that SDP is busy and the same lookup can work later, so it is tried
    // again by mnsRetry. Other errors end the attempt until the client registers again.
    if (status == ZB_RFCOMM_QUERY_IN_PROGRESS || status == ZB_SDP_SERVER_TOO_MANY_CONNECTIONS) {
        const ZB_DispatchArg arg{6, const_cast<uint8_t*>(address)};
        ZB_Dispatch_RegisterTimedFunc(mnsRetry, &arg, 20, nullptr);
    }
}

// Only asks for the disconnect. The slot stays in use until mnsDisconnected releases it, so an
// open requested before that is still turned away as already connected.
void mnsClose(const uint8_t* address) {
    MnsSlot* s = mnsByAddress(address);
    if (s == nullptr) return;
    const ZB_STATUS status = ZB_OBEXCLI_Disconnect(s->clientHandle);
    if (status != ZB_OK) ZB_LOG(ZB_LOG_ERROR, kLog, status, "Could not disconnect MNS from %: : %!", address, status);
}

void mnsSent(uint16_t client, ZB_OBEX_HEADER_LIST*, ZB_STATUS status) {
    // ZB_OBEX_CONTINUE is not logged as an error, but the sender's callback below gets it
    // unchanged, like any other status.
    if (status != ZB_OK && status != ZB_OBEX_CONTINUE)
        ZB_LOG(ZB_LOG_ERROR, kLog, status, "Server didn't ACK send for connection %d : %!", client, status);
    MnsSlot* s = mnsByClient(client);
    if (s == nullptr) {
        ZB_LOG_TEXT(ZB_LOG_ERROR, kLog, "Invalid connection ID %d", client);
        return;
    }
    const ZB_MAP_SEND_COMPLETE_CB done = s->sendComplete;
    // The callback is cleared before it runs, so it may send the next event itself: the callback
    // stored by that send would otherwise be wiped on return.
    s->sendComplete = nullptr;
    if (done != nullptr) done(client, status);
}

// Sends one report as a single PUT with three headers: the Type, the application parameters and
// the whole report as End-of-Body. The size of kType includes its terminating zero, and kInstance
// goes out as 0F 01 00, instance 0.
ZB_STATUS mnsPut(MnsSlot* s, const uint8_t* report, uint16_t length) {
    static const uint8_t kType[] = "x-bt/MAP-event-report";
    static const uint8_t kInstance[] = {kMasInstanceId, 1, 0};
    ZB_OBEX_HEADER headers[3] = {ZB_OBEX_BytesHeader(ZB_OBEX_HDR_TYPE, kType, sizeof kType),
                                 ZB_OBEX_BytesHeader(ZB_OBEX_HDR_APP_PARAMS, kInstance, sizeof kInstance),
                                 ZB_OBEX_BytesHeader(ZB_OBEX_HDR_END_OF_BODY, report, length)};
    const ZB_OBEX_HEADER_LIST list{headers, 3};
    const ZB_STATUS status = OBEXCLI_PutReq(s->clientHandle, &list, mnsSent, ZB_OK);
    if (status != ZB_OK) ZB_LOG(ZB_LOG_ERROR, kLog, status, "Failed to send message");
    return status;
}

// Sends a report over the peer's notification link, or holds it while that link is being set up.
// At most one report is held per link; a second gets ZB_OBEX_NOT_CONNECTED. An error return means
// the report was not taken and sendComplete will not be called for it.
ZB_STATUS mnsSend(const uint8_t* address, ZB_MAP_SEND_COMPLETE_CB done, const uint8_t* report, uint16_t length) {
    MnsSlot* s = mnsByAddress(address);
    if (s == nullptr) return ZB_STATUS_NOT_CONNECTED;
    if (!s->connected) {
        // The connection to the peer's notification server is still being
        // made: the report goes out once it is, instead of being lost.
        if (s->queued != nullptr || s->sendComplete != nullptr) return ZB_OBEX_NOT_CONNECTED;
        // The caller's buffer may be gone by the time the link is up, so the report is copied. An
        // empty report still gets one byte, because a null queued would read as nothing waiting
        // and its callback would be lost.
        auto* copy = static_cast<uint8_t*>(ZB_Malloc(length ? length : 1));
        if (copy == nullptr) return ZB_STATUS_NO_RESOURCES;
        if (length) std::memcpy(copy, report, length);
        s->queued = copy;
        s->queuedLength = length;
        s->sendComplete = done;
        return ZB_OK;
    }
    const ZB_STATUS status = mnsPut(s, report, length);
    if (status == ZB_OK) s->sendComplete = done;
    return status;
}

// ---- Handlers ------------------------------------------------------------------------------------------

void notificationHandler(Request* r, uint16_t handle) {
    if (wrongOperation(r, kPut)) {
        answerFailure(r, handle, ZB_OBEX_BAD_PACKET);
        return;
    }
    logOthers(r, {kNotificationStatus});
    const uint8_t status = byteParameter(r, kNotificationStatus, 0);
    // The PUT is answered before the notification link is touched: the client gets its reply at
    // once and does not wait for the lookup and connect. A failure to open the link is therefore
    // not visible in the answer.
    ZB_STATUS s = ZB_OBEXSRV_PutResponse(handle, nullptr, ZB_OK);
    if (s != ZB_OK) ZB_LOG(ZB_LOG_ERROR, kLog, s, "Could not send PUT response : %!", s);
    uint8_t address[6];
    s = ZB_OBEXSRV_GetClientAddress(handle, address);
    if (s != ZB_OK) {
        ZB_LOG(ZB_LOG_ERROR, kLog, s, "Could get address from connection %d : %!", handle, s);
        return;
    }
    if (gServer->callbacks.notificationRegistration != nullptr) gServer->callbacks.notificationRegistration(handle, status);
    if (status != 0) mnsOpen(address);
    else mnsClose(address);
}

void folderListingHandler(Request* r, uint16_t handle) {
    if (wrongOperation(r, kGet)) {
        answerFailure(r, handle, ZB_OBEX_BAD_PACKET);
        return;
    }
    logOthers(r, {kMaxListCount, kListStartOffset});
    const auto cb = gServer->callbacks.getFolderListing;
    // On ZB_OK nothing is sent here: the callback must have the listing sent with
    // ZB_MAPServer_SendFolderListing. Any other status, including the one for a missing callback,
    // is turned into the answer. An absent list count is passed on as 0.
    const ZB_STATUS s = cb != nullptr ? cb(handle, wordParameter(r, kMaxListCount, 0), wordParameter(r, kListStartOffset, 0))
                                      : ZB_OBEX_NOT_IMPLEMENTED;
    if (s != ZB_OK) answerFailure(r, handle, s);
}

// Collects the filters of a message listing and hands them to the application with a default for
// each one the client left out. The answer comes from ZB_MAPServer_SendMessageListing, so only a
// failed callback is answered here.
void messageListingHandler(Request* r, uint16_t handle) {
    if (wrongOperation(r, kGet)) {
        answerFailure(r, handle, ZB_OBEX_BAD_PACKET);
        return;
    }
    logOthers(r, {kMaxListCount, kListStartOffset, kFilterMessageType, kFilterPeriodBegin, kFilterPeriodEnd,
                  kFilterReadStatus, kFilterRecipient, kFilterOriginator, kFilterPriority, kSubjectLength,
                  kParameterMask});
    // A client that sends no mask, or one of another length, leaves 0. The four bytes are
    // big-endian: 00 00 10 01 gives 0x1001.
    uint32_t mask = 0;
    if (const Parameter* p = parameter(r, kParameterMask); p != nullptr && p->length == 4)
        mask = (uint32_t(p->value[0]) << 24) | (uint32_t(p->value[1]) << 16) | (uint32_t(p->value[2]) << 8) | p->value[3];
    // These buffers live on the stack and end with this call, so the callback has to copy the
    // texts it wants to keep. The limits passed below are one less than the sizes, which leaves
    // room for the terminator.
    char begin[32], end[32], recipient[255], originator[255];
    textParameter(r, kFilterPeriodBegin, begin, 31);
    textParameter(r, kFilterPeriodEnd, end, 31);
    textParameter(r, kFilterRecipient, recipient, 254);
    textParameter(r, kFilterOriginator, originator, 254);
    const auto cb = gServer->callbacks.getMessageListing;
    // With just a folder name in the request, the callback sees a maximum of 1024, offset 0,
    // subject length 255 and message type 12. The two-stack test reads exactly that back as "inbox
    // 1024 255 12".
    const ZB_STATUS s =
        cb != nullptr ? cb(handle, r->name != nullptr ? r->name : "", wordParameter(r, kMaxListCount, 1024),
                           wordParameter(r, kListStartOffset, 0), byteParameter(r, kSubjectLength, 255), mask,
                           byteParameter(r, kFilterMessageType, 12), begin, end, byteParameter(r, kFilterReadStatus, 0),
                           recipient, originator, byteParameter(r, kFilterPriority, 0))
                      : ZB_OBEX_NOT_IMPLEMENTED;
    if (s != ZB_OK) answerFailure(r, handle, s);
}

// One Type serves both directions, so this handler branches on the kind and does not call
// wrongOperation: a PUT pushes a message into the folder in Name, a GET fetches the message Name
// identifies.
void messageHandler(Request* r, uint16_t handle) {
    ZB_STATUS s = ZB_OK;
    if (r->kind == kPut) {
        logOthers(r, {kTransparent, kRetry, kCharset});
        const uint8_t transparent = byteParameter(r, kTransparent, 0);
        const uint8_t retry = byteParameter(r, kRetry, 1);
        const uint8_t charset = byteParameter(r, kCharset, 1);
        ZB_LOG_TEXT(ZB_LOG_DEFAULT, kLog, "Transparent is set to %s", transparent ? "ON" : "OFF");
        ZB_LOG_TEXT(ZB_LOG_DEFAULT, kLog, "Retry is set to %s", retry ? "ON" : "OFF");
        ZB_LOG_TEXT(ZB_LOG_DEFAULT, kLog, "Charset is set to %s", charset ? "UTF8" : "native");
        const auto cb = gServer->callbacks.pushMessage;
        // The body is null with length 0 when the PUT carried none. Name and body belong to the
        // request, which runRequest frees as soon as the handler returns, so the callback must
        // copy what it needs later.
        s = cb != nullptr ? cb(handle, transparent, retry, charset == 1, r->name != nullptr ? r->name : "", r->body,
                               r->bodyLength)
                          : ZB_OBEX_NOT_IMPLEMENTED;
    } else {
        logOthers(r, {kAttachment, kCharset, kFractionRequest});
        const uint8_t attachment = byteParameter(r, kAttachment, 0);
        const uint8_t charset = byteParameter(r, kCharset, 1);
        const uint8_t fraction = byteParameter(r, kFractionRequest, 1);
        ZB_LOG_TEXT(ZB_LOG_DEFAULT, kLog, "Attachement is set to %s", attachment ? "ON" : "OFF");
        ZB_LOG_TEXT(ZB_LOG_DEFAULT, kLog, "Fraction set to %s", fraction == 0 ? "First" : "Next");
        const auto cb = gServer->callbacks.getMessage;
        s = cb != nullptr ? cb(handle, r->name != nullptr ? r->name : "", attachment, charset, fraction)
                          : ZB_OBEX_NOT_IMPLEMENTED;
    }
    // After ZB_OK no response is sent from here. For a GET the callback has it sent through
    // ZB_MAPServer_SendMessage, as the test's callback does; a second response would follow that
    // one.
    if (s == ZB_OK) return;
    const ZB_STATUS sent = r->kind == kGet ? ZB_OBEXSRV_GetResponse(handle, nullptr, s)
                                           : ZB_OBEXSRV_PutResponse(handle, nullptr, s);
    if (sent != ZB_OK) ZB_LOG(ZB_LOG_ERROR, kLog, sent, "Error in GET or PUT message : %!", sent);
}

// Sets the read or the deleted mark of the message in Name. Unlike the listing handlers it answers
// itself in every case, so these callbacks only return a status and send nothing.
void messageStatusHandler(Request* r, uint16_t handle) {
    if (wrongOperation(r, kPut)) {
        answerFailure(r, handle, ZB_OBEX_BAD_PACKET);
        return;
    }
    logOthers(r, {kStatusIndicator, kStatusValue});
    const uint8_t indicator = byteParameter(r, kStatusIndicator, 0);
    const bool value = byteParameter(r, kStatusValue, 0) != 0;
    const char* name = r->name != nullptr ? r->name : "";
    // This start value remains for an indicator other than 0 or 1 and for a callback that was not
    // set. A StatusIndicator of 2 thus reaches neither callback and the client gets the
    // not-implemented answer, 209 in the two-stack test.
    ZB_STATUS s = ZB_OBEX_NOT_IMPLEMENTED;
    if (indicator == 0 && gServer->callbacks.setReadStatus != nullptr) s = gServer->callbacks.setReadStatus(handle, value, name);
    else if (indicator == 1 && gServer->callbacks.setDeletedStatus != nullptr)
        s = gServer->callbacks.setDeletedStatus(handle, value, name);
    const ZB_STATUS sent = ZB_OBEXSRV_PutResponse(handle, nullptr, s);
    if (sent != ZB_OK) ZB_LOG(ZB_LOG_ERROR, kLog, sent, "Could not send PUT response : %!", sent);
}

void updateInboxHandler(Request* r, uint16_t handle) {
    if (wrongOperation(r, kPut)) {
        answerFailure(r, handle, ZB_OBEX_BAD_PACKET);
        return;
    }
    // The callback receives the request itself, which is freed right after this handler, so the
    // pointer must not be kept. Its result does not influence the answer, which is ZB_OK with or
    // without a callback.
    if (gServer->callbacks.updateInbox != nullptr) (void)gServer->callbacks.updateInbox(r, handle);
    const ZB_STATUS sent = ZB_OBEXSRV_PutResponse(handle, nullptr, ZB_OK);
    if (sent != ZB_OK) ZB_LOG(ZB_LOG_ERROR, kLog, sent, "Could not send PUT response : %!", sent);
}

struct TypeHandler {
    const char* type;
    Handler handler;
};
// Type texts and the functions that serve them. typeMatches compares the full length, so
// "x-bt/message" (12 characters) cannot catch "x-bt/messageStatus" (18), and the order of the
// entries does not matter.
const TypeHandler kHandlers[] = {
    {"x-bt/MAP-NotificationRegistration", notificationHandler},
    {"x-obex/folder-listing", folderListingHandler},
    {"x-bt/MAP-msg-listing", messageListingHandler},
    {"x-bt/message", messageHandler},
    {"x-bt/messageStatus", messageStatusHandler},
    {"x-bt/MAP-messageUpdate", updateInboxHandler},
};

// ---- Parsing a request --------------------------------------------------------------------------------

ZB_STATUS parseParameters(Request* r, const uint8_t* p, uint16_t n) {
    if (n == 0) {
        ZB_LOG_TEXT(ZB_LOG_DEFAULT, kLog, "App Params = 0. Ignoring");
        return ZB_OK;
    }
    uint32_t at = 0;
    uint8_t tag = 0, len = 0;
    const uint8_t* v = nullptr;
    for (int more; (more = ZB_OBEX_NextTriplet(p, n, &at, &tag, &len, &v)) != 0;) {
        // A negative result means that a triplet runs past the header. The bytes 0A 05 with
        // nothing behind them announce five value bytes that are not there; the client gets 204
        // for them in the two-stack test.
        if (more < 0) {
            ZB_LOG_TEXT(ZB_LOG_ERROR, kLog, "MAP: Application parameters are corrupted");
            return ZB_OBEX_PRECONDITION_FAILED;
        }
        if (tag < 1 || tag > 25) {
            ZB_LOG_TEXT(ZB_LOG_DEFAULT, kLog, "Unknown tag.");
            continue;
        }
        // The length check is what lets handlers fall back to defaults: a two-byte StatusValue,
        // say, is skipped with a log line and then looks the same as one never sent.
        if (kTagLength[tag] != 0 && kTagLength[tag] != len) {
            ZB_LOG_TEXT(ZB_LOG_DEFAULT, kLog, "Invalid size %d != %d.", len, kTagLength[tag]);
            continue;
        }
        if (r->parameterCount == ZB_MAP_MAX_PARAMETERS) {
            ZB_LOG_TEXT(ZB_LOG_ERROR, kLog, "MAP: more than %d application parameters", ZB_MAP_MAX_PARAMETERS);
            return ZB_OBEX_PRECONDITION_FAILED;
        }
        auto* value = static_cast<uint8_t*>(ZB_Malloc(len > 0 ? len : 1));
        if (value == nullptr) {
            ZB_LOG_TEXT(ZB_LOG_ERROR, kLog, "Could not allocate buffer of size %d.", len);
            return ZB_STATUS_OUT_OF_MEMORY;
        }
        if (len > 0) std::memcpy(value, v, len);
        // The index moves only now that the value is allocated and filled, so freeRequest never
        // meets a counted entry without its value.
        r->parameters[r->parameterCount++] = Parameter{tag, value, len};
    }
    return ZB_OK;
}

// Compares a Type header with a table text, ignoring case. Zero bytes at the end are cut off
// first, so a client may send the terminator or leave it out. The header bytes are not terminated
// by contract here, hence the comparison by length.
bool typeMatches(const ZB_OBEX_HEADER& h, const char* type) {
    uint16_t n = h.value.bytes.len;
    while (n > 0 && h.value.bytes.data[n - 1] == 0) n--;
    const size_t want = std::strlen(type);
    return n == want && ZB_StrNCaseCmp(reinterpret_cast<const char*>(h.value.bytes.data), type, uint32_t(want)) == 0;
}

// Merges one packet's headers into the request. It runs once per packet, so body pieces and
// parameters add up, a later Name is ignored and a second Type is an error even when it comes in
// another packet.
ZB_STATUS parseHeaders(Request* r, const ZB_OBEX_HEADER_LIST* list) {
    bool typeSeen = r->type != nullptr;
    for (uint8_t i = 0; i < list->count; ++i) {
        const ZB_OBEX_HEADER& h = list->headers[i];
        switch (h.id) {
        case ZB_OBEX_HDR_NAME: {
            if (r->name != nullptr) {
                ZB_LOG_TEXT(ZB_LOG_DEFAULT, kLog, "Got 2 names. ignoring.");
                break;
            }
            const uint16_t count = h.value.text.count;
            // The zeroed block makes the name an empty string from the start, also for a Name
            // header without characters.
            r->name = static_cast<char*>(ZB_Calloc(count > 0 ? count : 1));
            if (r->name == nullptr) return ZB_STATUS_OUT_OF_MEMORY;
            // A name that does not fit in as many bytes as it has characters stays empty.
            if (count > 0 && ZB_Utf16ToUtf8(h.value.text.chars, count, r->name, count) != ZB_OK) r->name[0] = 0;
            break;
        }
        case ZB_OBEX_HDR_TYPE:
            if (typeSeen) {
                ZB_LOG_TEXT(ZB_LOG_ERROR, kLog, "2 Header types in this header.");
                return ZB_OBEX_BAD_PACKET;
            }
            typeSeen = true;
            // An empty Type is refused at once, whereas an unknown one passes and is dealt with
            // only when the request is complete and runRequest finds no handler.
            if (h.value.bytes.len == 0) return ZB_OBEX_ACCESS_DENIED;
            for (const TypeHandler& t : kHandlers) {
                if (!typeMatches(h, t.type)) continue;
                r->handler = t.handler;
                r->type = t.type;
                break;
            }
            if (r->type == nullptr) r->type = "";
            break;
        case ZB_OBEX_HDR_BODY:
        case ZB_OBEX_HDR_END_OF_BODY: {
            if (h.id == ZB_OBEX_HDR_END_OF_BODY) r->endOfBody = 1;
            const uint16_t add = h.value.bytes.len;
            if (add == 0) break;
            // The sum is formed in 32 bits because bodyLength holds 16: 0xFFF0 bytes plus 0x0F
            // just fit, while 0x10 more would make 0x10000 and wrap to 0. Such a body takes the
            // null path and is refused like a failed allocation.
            auto* body = uint32_t(r->bodyLength) + add <= 0xFFFF
                             ? static_cast<uint8_t*>(ZB_Malloc(size_t(r->bodyLength) + add))
                             : nullptr;
            if (body == nullptr) {
                ZB_LOG_TEXT(ZB_LOG_ERROR, kLog, "Could not store body length.");
                return ZB_STATUS_OUT_OF_MEMORY;
            }
            // The old body is copied before it is freed, and the request is changed only after the
            // new block is filled. On the failure path above it therefore still owns a valid body
            // for dropRequest to free.
            if (r->bodyLength > 0) std::memcpy(body, r->body, r->bodyLength);
            std::memcpy(body + r->bodyLength, h.value.bytes.data, add);
            ZB_Free(r->body);
            r->body = body;
            r->bodyLength = uint16_t(r->bodyLength + add);
            break;
        }
        case ZB_OBEX_HDR_APP_PARAMS: {
            const ZB_STATUS s = parseParameters(r, h.value.bytes.data, h.value.bytes.len);
            if (s != ZB_OK) return s;
            break;
        }
        default: break;
        }
    }
    return ZB_OK;
}

// ---- OBEX indications ---------------------------------------------------------------------------------

void obexConnectInd(uint16_t handle, bool authRequested, const uint8_t* userId, uint8_t userIdLength) {
    uint8_t address[6] = {};
    ZB_STATUS refusal = ZB_OK;
    if (gServer == nullptr) {
        refusal = ZB_OBEX_SERVICE_UNAVAILABLE;
    } else if (ZB_OBEXSRV_GetClientAddress(handle, address) != ZB_OK) {
        ZB_LOG_TEXT(ZB_LOG_ERROR, kLog, "Failed to get client address");
        refusal = BT_MAP_SERVER_CONN_IND_MAX_CLIENT;
    } else if (peerConnected(address)) {
        ZB_LOG_TEXT(ZB_LOG_ERROR, kLog, "Device is already connected.");
        refusal = BT_MAP_SERVER_CONN_IND_MAX_CLIENT;
    } else if (gServer->count >= ZB_MAP_MAX_CONNECTIONS) {
        ZB_LOG_TEXT(ZB_LOG_ERROR, kLog, "No connection slots left");
        ZB_LOG_TEXT(ZB_LOG_ERROR, kLog, "Could not create new device.");
        refusal = BT_MAP_SERVER_CONN_IND_MAX_CLIENT;
    }
    if (refusal != ZB_OK) {
        if (ZB_OBEXSRV_AcceptConnect(handle, false, refusal) != ZB_OK)
            ZB_LOG_TEXT(ZB_LOG_ERROR, kLog, "Failed to inform client of connection failure");
        return;
    }
    // The slot is filled before connectInd runs, because the application may accept or refuse from
    // inside that callback and ZB_MAPServer_AcceptConnection looks the handle up. The count test
    // above ensures that this loop finds a free entry.
    for (Slot& s : gServer->slots) {
        if (s.inUse) continue;
        s = Slot{1, {}, handle, nullptr};
        std::memcpy(s.address, address, 6);
        gServer->count++;
        break;
    }
    gServer->callbacks.connectInd(address, authRequested, userId, userIdLength, handle);
}

void obexDisconnectInd(uint16_t handle) {
    Slot* slot = slotOf(handle);
    // No slot means the connection was refused, here or by the application, or the server is gone;
    // the application then hears nothing of the disconnect.
    if (slot == nullptr) return;
    releaseSlot(slot);
    gServer->callbacks.disconnectInd(handle, ZB_OK);
}

// Adds a packet's headers to the slot's request of `kind` (a new one when
// there is none): 0, or the status that ends the operation.
ZB_STATUS collect(Slot* slot, uint8_t kind, const ZB_OBEX_HEADER_LIST* list) {
    if (slot->request == nullptr) {
        // The zeroed block is relied upon: null pointers and zero counts are the valid empty state
        // for parseHeaders and freeRequest.
        slot->request = static_cast<Request*>(ZB_Calloc(sizeof(Request)));
        if (slot->request == nullptr) {
            ZB_LOG_TEXT(ZB_LOG_ERROR, kLog, "ERROR : ZB_STATUS_OUT_OF_MEMORY");
            return ZB_STATUS_OUT_OF_MEMORY;
        }
        slot->request->kind = kind;
    } else if (slot->request->kind != kind) {
        ZB_LOG_TEXT(ZB_LOG_ERROR, kLog, "ERROR : ZB_OBEX_PRECONDITION_FAILED");
        return ZB_OBEX_PRECONDITION_FAILED;
    }
    // On a parse error the whole request goes, including what earlier packets brought, and the
    // status is handed up through the indication's return value. The slot stays, so the client can
    // start another operation.
    const ZB_STATUS s = parseHeaders(slot->request, list);
    if (s != ZB_OK) {
        ZB_LOG(ZB_LOG_ERROR, kLog, s, "ERROR (parsing): %!", s);
        dropRequest(slot);
    }
    return s;
}

// More packets of the request follow: the client is asked for them.
void askForMore(Slot* slot, uint16_t handle) {
    const bool get = slot->request->kind == kGet;
    const ZB_STATUS s = get ? ZB_OBEXSRV_GetResponse(handle, nullptr, ZB_OBEX_CONTINUE)
                            : ZB_OBEXSRV_PutResponse(handle, nullptr, ZB_OBEX_CONTINUE);
    if (s == ZB_OK) return;
    if (get) ZB_LOG(ZB_LOG_ERROR, kLog, s, "ERROR (ZB_OBEXSRV_GetResponse): %!", s);
    else ZB_LOG(ZB_LOG_ERROR, kLog, s, "Could not send PUT response (continue) %!", s);
    // If the continue answer cannot be sent, no further packet will be asked for, so the partial
    // request is discarded and not left to mix with the next operation.
    dropRequest(slot);
}

// The request is complete: its handler runs and it is freed. False when
// its Type named no handler.
bool runRequest(Slot* slot, uint16_t handle) {
    Request* r = slot->request;
    // The request is detached before the handler runs. A handler or callback may refuse or drop
    // the connection, and releaseSlot would then free a request still in use here, to be freed
    // once more below.
    slot->request = nullptr;
    const bool handled = r->handler != nullptr;
    if (handled) r->handler(r, handle);
    freeRequest(r);
    return handled;
}

// Collects a GET and runs it when complete. Here ZB_OBEXSRV_INCOMPLETE_GET means that more request
// packets follow and ZB_OBEX_CONTINUE that the request is complete, the reverse of what the latter
// means in obexPutInd. Every other status ends the operation and drops what was collected.
ZB_STATUS obexGetInd(uint16_t handle, ZB_OBEX_HEADER_LIST* list, ZB_STATUS status) {
    Slot* slot = slotOf(handle);
    if (slot == nullptr) {
        ZB_LOG_TEXT(ZB_LOG_ERROR, kLog, "Could not get the device.");
        return BT_MAP_SERVER_GET_IND_MAX_CLIENT;
    }
    if (status != ZB_OBEXSRV_INCOMPLETE_GET && status != ZB_OBEX_CONTINUE) {
        dropRequest(slot);
        return ZB_OK;
    }
    // A packet without headers is fine as the continuation of a request, but cannot start one:
    // with no request there would be nothing for askForMore or runRequest to work on.
    if (list == nullptr && slot->request == nullptr) return ZB_OBEX_PRECONDITION_FAILED;
    if (list != nullptr) {
        const ZB_STATUS s = collect(slot, kGet, list);
        if (s != ZB_OK) return s;
    }
    if (status == ZB_OBEXSRV_INCOMPLETE_GET) {
        askForMore(slot, handle);
        return ZB_OK;
    }
    if (!runRequest(slot, handle)) {
        ZB_LOG_TEXT(ZB_LOG_ERROR, kLog, "No function defined for this GET.");
        // A GET with a missing or unknown Type gets a plain success without headers, so the client
        // is not left without an answer.
        ZB_OBEXSRV_GetResponse(handle, nullptr, ZB_OK);
    }
    return ZB_OK;
}

// Collects a PUT and runs it when complete. ZB_OBEX_CONTINUE announces further packets, any other
// status completes the request, and a null list abandons it.
ZB_STATUS obexPutInd(uint16_t handle, ZB_OBEX_HEADER_LIST* list, ZB_STATUS status) {
    Slot* slot = slotOf(handle);
    if (slot == nullptr) {
        ZB_LOG_TEXT(ZB_LOG_ERROR, kLog, "Could not get the device.");
        return BT_MAP_SERVER_PUT_IND_MAX_CLIENT;
    }
    if (list == nullptr) {
        dropRequest(slot);
        return ZB_OK;
    }
    const ZB_STATUS s = collect(slot, kPut, list);
    if (s != ZB_OK) return s;
    if (status == ZB_OBEX_CONTINUE) {
        askForMore(slot, handle);
        return ZB_OK;
    }
    if (runRequest(slot, handle)) return ZB_OK;
    // Without an answer the client would wait for ever.
    ZB_LOG_TEXT(ZB_LOG_ERROR, kLog, "No function defined for this PUT.");
    return ZB_OBEX_SERVICE_UNAVAILABLE;
}

ZB_STATUS obexSetPathInd(uint16_t handle, const uint16_t* name, uint16_t count, bool backUp, bool create) {
    // Folders cannot be created, so this is refused before anything else is looked at; the
    // callback consequently always gets false for create. The two-stack test sees 195 as the
    // answer.
    if (create) return ZB_OBEX_ACCESS_DENIED;
    if (slotOf(handle) == nullptr) return BT_MAP_SERVER_CONN_IND_MAX_CLIENT;
    // The zeroed buffer means a request without a name reaches the callback as an empty folder
    // string of length 0, with backUp telling the rest.
    char folder[256] = {};
    if (name != nullptr && count > 0 && ZB_Utf16ToUtf8(name, count, folder, sizeof folder) != ZB_OK) {
        ZB_LOG(ZB_LOG_ERROR, kLog, ZB_OBEX_ERROR, "Failed to get UTF8 string from UTF16 : %!", ZB_OBEX_ERROR);
        return ZB_OBEX_ERROR;
    }
    const auto cb = gServer->callbacks.setFolder;
    const ZB_STATUS status = cb != nullptr ? cb(handle, folder, uint16_t(std::strlen(folder)), backUp, false)
                                           : ZB_OBEX_NOT_IMPLEMENTED;
    const ZB_STATUS sent = ZB_OBEXSRV_SetPathConfirm(handle, status);
    if (sent != ZB_OK) ZB_LOG(ZB_LOG_ERROR, kLog, sent, "Can't confirm SetPath %!", sent);
    // The callback's status, good or bad, has already gone out through the confirm call, so ZB_OK
    // is returned here even for a refused folder. Only the early exits above hand their status
    // back.
    return ZB_OK;
}

const ZB_OBEXSRV_CALLBACKS kObexCallbacks = {obexConnectInd, obexDisconnectInd, obexGetInd, obexPutInd, obexSetPathInd};

// A response operation's checks: 103 before registration, `unknown` for a
// handle without a connection.
ZB_STATUS check(uint16_t handle, ZB_STATUS unknown, Slot** slot) {
    if (gServer == nullptr) {
        ZB_LOG_TEXT(ZB_LOG_ERROR, kLog, "MAP is not initialized");
        return ZB_STATUS_NOT_INITIALIZED;
    }
    *slot = slotOf(handle);
    if (*slot == nullptr) {
        ZB_LOG_TEXT(ZB_LOG_ERROR, kLog, "Invalid connection ID %d.", handle);
        return unknown;
    }
    return ZB_OK;
}

// Answers of the three GET responses, kept until the next of their kind.
uint8_t gMessageParams[3];
uint8_t gListingParams[24];
uint8_t gFolderParams[4];

// Sends a complete GET answer in one call: the application parameters and, if withBody is set, the
// data as a single End-of-Body header. Leaving the body out only shortens the list to its first
// entry.
ZB_STATUS finalGet(uint16_t handle, const uint8_t* params, uint16_t paramLength, const uint8_t* body, uint16_t length,
                   bool withBody) {
    ZB_OBEX_HEADER headers[2] = {ZB_OBEX_BytesHeader(ZB_OBEX_HDR_APP_PARAMS, params, paramLength),
                                 ZB_OBEX_BytesHeader(ZB_OBEX_HDR_END_OF_BODY, body, length)};
    const ZB_OBEX_HEADER_LIST list{headers, uint8_t(withBody ? 2 : 1)};
    return ZB_OBEXSRV_GetResponse(handle, &list, ZB_OK);
}

} // namespace

// Builds the server in steps: memory, OBEX server, SDP record, and last the globals. Each failure
// undoes the steps before it, so an error leaves nothing registered and the call can be repeated.
ZB_STATUS ZB_MAPServer_Register(const ZB_MAP_CALLBACKS* callbacks, const ZB_SDPDB_ATTRIBUTE* attributes,
                                uint16_t attributeCount, uint8_t supportedMessageTypes) {
    if (callbacks == nullptr || callbacks->connectInd == nullptr || callbacks->disconnectInd == nullptr)
        return ZB_STATUS_INVALID_PARAMETERS;
    if (gServer != nullptr) return ZB_STATUS_ALREADY_REGISTERED;
    auto* s = static_cast<Server*>(ZB_Calloc(sizeof(Server)));
    if (s == nullptr) {
        ZB_LOG_TEXT(ZB_LOG_ERROR, kLog, "Failed to allocate memory for MAP server structure");
        return ZB_STATUS_OUT_OF_MEMORY;
    }
    auto* mns = static_cast<Mns*>(ZB_Calloc(sizeof(Mns)));
    if (mns == nullptr) {
        ZB_LOG(ZB_LOG_ERROR, kLog, ZB_STATUS_OUT_OF_MEMORY, "Failed to register the MAP client %!", ZB_STATUS_OUT_OF_MEMORY);
        ZB_Free(s);
        return ZB_STATUS_OUT_OF_MEMORY;
    }
    uint8_t channel = 2;
    // The channel is passed by address and read back afterwards; the record and the later
    // deregistration must use the value found here, not the one it started with.
    ZB_STATUS status = ZB_OBEXSRV_RegisterServer(kMasTarget, 16, &kObexCallbacks, ZB_OBEXSRV_AUTH_NONE, &channel, &kServerPolicy);
    if (status != ZB_OK) {
        ZB_LOG(ZB_LOG_ERROR, kLog, status, "Failed to register the MAP server %!", status);
        ZB_Free(mns);
        ZB_Free(s);
        return status;
    }
    s->serverChannel = channel;
    ZB_OBEX_InitServiceRecord(&s->record, 0x1132, channel, 0x1134, 0x0100);
    ZB_OBEX_AddRecordByte(&s->record, 0x0315, 0);
    ZB_OBEX_AddRecordByte(&s->record, 0x0316, supportedMessageTypes);
    // A null attribute list is taken as empty whatever count came with it.
    const ZB_SDPDB_RECORD record = {s->record.attributes, s->record.count, attributes,
                                    attributes != nullptr ? attributeCount : uint16_t(0)};
    status = ZB_SDPDB_AddServiceRecord(&record, &s->sdpHandle);
    if (status != ZB_OK) {
        ZB_LOG(ZB_LOG_ERROR, kLog, status, "ZB_SDPDB_AddServiceRecord failed: %!", status);
        ZB_OBEXSRV_DeregisterServer(channel);
        ZB_Free(mns);
        ZB_Free(s);
        return status;
    }
    s->callbacks = *callbacks;
    // The globals are set only when everything has succeeded. Until then obexConnectInd finds no
    // server and refuses with ZB_OBEX_SERVICE_UNAVAILABLE, and so never calls an application
    // callback that is not yet stored.
    gServer = s;
    gMns = mns;
    return ZB_OK;
}

ZB_STATUS ZB_MAPServer_Deregister(void) {
    if (gServer == nullptr) {
        ZB_LOG_TEXT(ZB_LOG_ERROR, kLog, "MAP is not registered.");
        return ZB_STATUS_NOT_REGISTERED;
    }
    // The teardown goes on when a step fails, and only this first status is returned. Channel and
    // record handle are read from gServer, so both removals must come before it is freed.
    const ZB_STATUS status = ZB_OBEXSRV_DeregisterServer(gServer->serverChannel);
    if (status != ZB_OK) ZB_LOG(ZB_LOG_ERROR, kLog, status, "Error deregistering server");
    if (ZB_SDPDB_RemoveServiceRecord(gServer->sdpHandle) != ZB_OK) ZB_LOG_TEXT(ZB_LOG_ERROR, kLog, "Error removing service record");
    for (Slot& s : gServer->slots) dropRequest(&s);
    ZB_Free(gMns);
    gMns = nullptr;
    ZB_Free(gServer);
    gServer = nullptr;
    return status;
}

ZB_STATUS ZB_MAPServer_AcceptConnection(uint16_t handle, bool accept) {
    Slot* slot = nullptr;
    const ZB_STATUS s = check(handle, BT_MAP_SERVER_ACCEPT_MAX_CLIENT, &slot);
    if (s != ZB_OK) return s;
    // A refused connection gives up its slot first, so the disconnect that may follow finds none
    // and disconnectInd is not called for a link the application never accepted.
    if (!accept) releaseSlot(slot);
    return ZB_OBEXSRV_AcceptConnect(handle, accept, accept ? ZB_OK : ZB_OBEX_ACCESS_DENIED);
}

ZB_STATUS ZB_MAPServer_Disconnect(uint16_t handle) {
    Slot* slot = nullptr;
    const ZB_STATUS s = check(handle, BT_MAP_SERVER_DISC_MAX_CLIENT, &slot);
    if (s != ZB_OK) return s;
    // The notification link is closed first, while the slot still holds the peer's address. The
    // slot itself is not released here; that happens in obexDisconnectInd.
    mnsClose(slot->address);
    return ZB_OBEXSRV_ForceDisconnect(handle);
}

// The handle is that of the client's server connection, not of the notification link, which is
// found through the shared address. Without a registered notification link the result is
// ZB_STATUS_NOT_CONNECTED.
ZB_STATUS ZB_MAPServer_SendEvent(uint16_t handle, ZB_MAP_SEND_COMPLETE_CB sendComplete, const uint8_t* report,
                                 uint16_t length) {
    Slot* slot = nullptr;
    const ZB_STATUS s = check(handle, BT_MAP_SEND_MAX_CLIENT, &slot);
    if (s != ZB_OK) return s;
    return mnsSend(slot->address, sendComplete, report, length);
}

ZB_STATUS ZB_MAPServer_SendMessage(uint16_t handle, const uint8_t* message, uint16_t length, uint8_t fractionDeliver) {
    Slot* slot = nullptr;
    const ZB_STATUS s = check(handle, BT_MAP_GETRESPONSE_MAX_CLIENT, &slot);
    if (s != ZB_OK) return s;
    gMessageParams[0] = kFractionDeliver;
    gMessageParams[1] = 1;
    gMessageParams[2] = fractionDeliver;
    // The three bytes are tag, length and value: a fractionDeliver of 1 goes out as 16 01 01, as
    // the test expects.
    const ZB_STATUS sent = finalGet(handle, gMessageParams, 3, message, length, true);
    if (sent != ZB_OK) ZB_LOG(ZB_LOG_ERROR, kLog, sent, "Failed to send GET response %!", sent);
    return sent;
}

ZB_STATUS ZB_MAPServer_SendMessageListing(uint16_t handle, uint8_t newMessage, uint16_t listingSize,
                                          const uint8_t* listing, uint16_t length, const char* serverTime) {
    Slot* slot = nullptr;
    const ZB_STATUS s = check(handle, BT_MAP_SEND_MSG_MAX_CLIENT, &slot);
    if (s != ZB_OK) return s;
    // Three parameters are laid out at fixed places: 3 bytes for the new-message flag, 2 + 15 for
    // the time and 2 + 2 for the size, 24 in all. For a flag of 1 and a size of 1 that is 0D 01
    // 01, 19 0F and the time, 12 02 00 01.
    uint8_t* p = gListingParams;
    p[0] = kNewMessage;
    p[1] = 1;
    p[2] = newMessage;
    p[3] = kServerTime;
    p[4] = 15;
    // Exactly 15 characters are copied, so a time of any other length is replaced by the
    // 15-character pattern; a shorter one would be read past its end.
    const char* time = serverTime != nullptr && std::strlen(serverTime) == 15 ? serverTime : "YYYYMMDDTHHMMSS";
    std::memcpy(p + 5, time, 15);
    p[20] = kMessagesListingSize;
    p[21] = 2;
    p[22] = uint8_t(listingSize >> 8);
    p[23] = uint8_t(listingSize);
    // A null or empty listing is answered with the parameters alone. This lets a client ask just
    // for the size, while the message and folder answers always carry a body header.
    return finalGet(handle, gListingParams, 24, listing, length, listing != nullptr && length != 0);
}

ZB_STATUS ZB_MAPServer_SendFolderListing(uint16_t handle, uint16_t listingSize, const uint8_t* listing, uint16_t length) {
    Slot* slot = nullptr;
    const ZB_STATUS s = check(handle, BT_MAP_GET_FOLDER_MAX_CLIENT, &slot);
    if (s != ZB_OK) return s;
    gFolderParams[0] = kFolderListingSize;
    gFolderParams[1] = 2;
    // The size is split high byte first: 3 folders give 11 02 00 03. It is the caller's number and
    // is not checked against the listing text.
    gFolderParams[2] = uint8_t(listingSize >> 8);
    gFolderParams[3] = uint8_t(listingSize);
    return finalGet(handle, gFolderParams, 4, listing, length, true);
}

// This getter and those below give 0 while nothing is registered, so they may be called at any
// time.
uint8_t ZB_MAPServer_GetServerChannel(void) { return gServer != nullptr ? gServer->serverChannel : 0; }
uint32_t ZB_MAPServer_GetRecordHandle(void) { return gServer != nullptr ? gServer->sdpHandle : 0; }
uint8_t ZB_MAPServer_ConnectionCount(void) { return gServer != nullptr ? gServer->count : 0; }
uint8_t ZB_MAPServer_NotificationCount(void) { return gMns != nullptr ? gMns->count : 0; }
const ZB_OBEXSRV_CALLBACKS* ZB_MAPServer_ObexCallbacksForTesting(void) { return &kObexCallbacks; }
