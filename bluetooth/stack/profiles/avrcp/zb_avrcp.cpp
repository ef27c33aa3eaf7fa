// AVRCP core: the context, the connection tables and their transitions,
// the frame codec, the send queue and the binding to AVCTP.
#include <cstring>

#include "bluetooth/stack/profiles/avctp/avctp.h"
#include "bluetooth/stack/profiles/avrcp/zb_avrcp_internal.h"

// Keeps AVRCP's connection state for a controller and a target role in one heap context and
// carries its frames over AVCTP. Connecting or accepting claims an entry in each role's table
// before AVCTP is asked, and the AVCTP callbacks then move those entries to connected or clear
// them and tell the application. Received messages are parsed and passed to the target's handler
// for commands or the controller's for responses. Frames that AVCTP cannot take yet wait in a
// linked queue, which each send confirmation advances by one. The code depends on ZB_AVRCP_Init
// having created the context, and most entry points return early when it is null.
AvrcpContext* gAvrcp = nullptr;

namespace {

// An all-zero address marks a free table slot, so it can never name a peer. AVRCP_ResetEntry
// writes it, and AVRCP_RequestState searches for it when claiming a slot.
constexpr uint8_t kZeroAddress[6] = {};

// Used when the configuration table has no AVRCP entry, so AVRCP_Config never returns null and its
// callers need no check.
const ZB_AVRCP_CONFIG kFallbackConfig = {16, 16, 0, 4, 8, 50, 512};

// Picks the role whose entry stands for the connection: the target if it has a table, otherwise
// the controller. onConnectCfm applies the same preference when it chooses between the two
// results. The caller must have checked gAvrcp.
AvrcpRole* deciding() {
    return gAvrcp->targetRole.table != nullptr ? &gAvrcp->targetRole : &gAvrcp->controllerRole;
}

void resetBoth(const uint8_t* address) {
    AVRCP_ResetEntry(&gAvrcp->controllerRole, address);
    AVRCP_ResetEntry(&gAvrcp->targetRole, address);
}

// The count covers connections rather than table entries: one peer adds one, although it may hold
// an entry in both roles. The test keeps a late call from going below zero, for example after
// ZB_AVRCP_Shutdown has cleared the count.
void lowerCount() {
    if (gAvrcp->connections > 0) gAvrcp->connections--;
}

// Undoes what claimBoth did, then reports. The entries are cleared before the callback runs, so
// the application can start a new connection to the same address from inside it.
void failConnect(const uint8_t* address, ZB_STATUS status) {
    resetBoth(address);
    lowerCount();
    if (gAvrcp->app.connectCfm != nullptr) gAvrcp->app.connectCfm(address, status);
}

// ---- AVCTP callbacks -------------------------------------------------------------------------

// Appends a frame waiting for AVCTP at the tail of the send queue.
void enqueue(AvrcpQueued* q) {
    // A node taken off the head may be queued again, so its old link has to be cut before it
    // becomes the tail.
    q->next = nullptr;
    if (gAvrcp->queueTail != nullptr) {
        gAvrcp->queueTail->next = q;
    } else {
        gAvrcp->queueHead = q;
    }
    gAvrcp->queueTail = q;
}

// A message with the IPID flag: for a response the peer does not know the
// PID (`failure` for the controller's transaction); a command is ignored.
void invalidPid(const uint8_t* address, uint8_t label, uint8_t type, ZB_STATUS failure) {
    if (type == ZB_AVCTP_RESPONSE) {
        ZB_AVRCPController_CommandFailed(address, label, failure);
    } else {
        ZB_LOG_TEXT(ZB_LOG_INFO, kAvrcpLog, "Peer sent command with invalidPID flag set. Ignoring.");
    }
}

// Only passes the request on. No entry is claimed until the application answers through
// ZB_AVRCP_Accept.
void onConnectInd(const uint8_t* address) {
    if (gAvrcp != nullptr && gAvrcp->app.connectInd != nullptr) gAvrcp->app.connectInd(address);
}

void onConnectCfm(const uint8_t* address, uint16_t, uint16_t, ZB_STATUS status) {
    if (gAvrcp == nullptr) return;
    if (status == ZB_OK) {
        // Both roles are moved, but one result decides. A role without a table answers ZB_OK,
        // which is why the controller's result must be used when the target has no table.
        ZB_STATUS c = AVRCP_RequestState(&gAvrcp->controllerRole, address, AVRCP_CONNECTED);
        ZB_STATUS t = AVRCP_RequestState(&gAvrcp->targetRole, address, AVRCP_CONNECTED);
        ZB_STATUS decided = gAvrcp->targetRole.table != nullptr ? t : c;
        if (decided == ZB_OK) {
            if (gAvrcp->app.connectCfm != nullptr) gAvrcp->app.connectCfm(address, ZB_OK);
            return;
        }
        // AVCTP is connected but the table refused the change, for instance because no entry was
        // pending for this address. The channel is closed again and the application gets the
        // table's status as a failed connect.
        ZB_STATUS d = ZB_AVCTP_Disconnect(address);
        if (d != ZB_OK)
            ZB_LOG(ZB_LOG_ERROR, kAvrcpLog, decided, "AVRCP error %!. Failed to disconnet AVCTP %!, still connected",
                   decided, d);
        status = decided;
    }
    failConnect(address, status);
}

void onDisconnectInd(const uint8_t* address, ZB_STATUS reason) {
    if (gAvrcp == nullptr) return;
    // The controller is told and the peer's waiting frames are freed before the entries are
    // cleared. The label -1 matches all frames for this address.
    AVRCP_ControllerDisconnected(address, reason);
    AVRCP_DropQueued(address, -1);
    ZB_AVRCP_CONNECTION* entry = AVRCP_FindEntry(deciding(), address);
    // A link lost while still pending was never confirmed to the application, so it ends as a
    // failed connectCfm instead of a disconnectInd. The application therefore gets one outcome for
    // its connect, not a disconnect for a connection it never had.
    if (entry != nullptr && entry->state == AVRCP_CONNECT_PENDING) {
        ZB_LOG_TEXT(ZB_LOG_INFO, kAvrcpLog,
                    "(addr=%s) Cannot disconnect when state is AVRCP_CONNECT_PENDING, issuing failure on ConnectCfm",
                    ZB_Dbg_BdAddrText(address));
        failConnect(address, ZB_STATUS_PENDING);
        return;
    }
    resetBoth(address);
    lowerCount();
    if (gAvrcp->app.disconnectInd != nullptr) gAvrcp->app.disconnectInd(address, reason);
}

void onRecvInd(const uint8_t* address, uint8_t label, uint8_t type, uint8_t ipid, const uint8_t* payload,
               uint16_t length) {
    if (gAvrcp == nullptr) return;
    if (ipid) {
        invalidPid(address, label, type, ZB_AVRCP_RECVIND_INVALID_PID_ERROR);
        return;
    }
    ZB_AVRCP_FRAME frame;
    // Three bytes are the smallest frame: ctype, subunit and opcode. The parsed operands point
    // into `payload` and are not copied, so a handler that needs them after it returns has to copy
    // them.
    if (length < 3 || ZB_AVRCP_ParseFrame(&frame, payload, length) != ZB_OK) return;
    // A role that has set no handler leaves its pointer null, and the frame is then dropped
    // without an answer.
    AvrcpFrameHandler handler = type == ZB_AVCTP_COMMAND ? gAvrcp->targetCommand : gAvrcp->controllerResponse;
    if (handler != nullptr) handler(address, label, &frame);
}

// Sends at most one waiting frame. The node is unlinked first, so each path below either frees it
// or queues it again.
void sendHeadOfQueue() {
    AvrcpQueued* q = gAvrcp->queueHead;
    if (q == nullptr) return;
    gAvrcp->queueHead = q->next;
    if (gAvrcp->queueHead == nullptr) gAvrcp->queueTail = nullptr;
    // On ZB_OK just the node is freed. The bytes now belong to the send in progress, and onSendCfm
    // frees them when the confirmation hands them back.
    ZB_STATUS status = ZB_AVCTP_SendMessage(q->address, ZB_AVCTP_PID_AVRCP, q->label, q->type, q->bytes, q->length);
    if (status == ZB_OK) {
        ZB_Free(q);
        return;
    }
    if (status == ZB_STATUS_WRITE_IN_PROGRESS) {
        ZB_LOG_TEXT(ZB_LOG_INFO, kAvrcpLog, "Got WRITE_IN_PROGRESS from AVCTP on a sendcfm. Trying again later.");
        // The node goes back with its bytes untouched, to be tried at a later confirmation.
        enqueue(q);
        return;
    }
    // Address and label live inside the node, so they are copied out before it is freed; the
    // failure report below still needs them.
    uint8_t address[6];
    std::memcpy(address, q->address, 6);
    const uint8_t label = q->label;
    const bool command = q->type == ZB_AVCTP_COMMAND;
    ZB_Free(q->bytes);
    ZB_Free(q);
    if (command) ZB_AVRCPController_CommandFailed(address, label, status);
}

void onSendCfm(const uint8_t* address, uint16_t, uint8_t label, uint8_t type, uint8_t* payload, uint16_t,
               ZB_STATUS status) {
    // This is the buffer that ZB_AVRCP_SendFrame allocated. It is freed before the context check,
    // so a confirmation arriving after the context is gone does not leak it.
    ZB_Free(payload);
    if (gAvrcp == nullptr) return;
    if (type == ZB_AVCTP_COMMAND && status != ZB_OK) ZB_AVRCPController_CommandFailed(address, label, status);
    // The context is tested again because the failure report above can run code that ends the
    // module.
    if (gAvrcp != nullptr) sendHeadOfQueue();
}

void onBrowseConnectCfm(const uint8_t* address, uint16_t, uint16_t mtu, ZB_STATUS status) {
    if (gAvrcp != nullptr && gAvrcp->app.browseConnectCfm != nullptr)
        gAvrcp->app.browseConnectCfm(address, status, mtu);
}

void onBrowseDisconnectInd(const uint8_t*, ZB_STATUS) {}
void onBrowseSendCfm(const uint8_t*, uint16_t, uint8_t, uint8_t, uint8_t*, uint16_t, ZB_STATUS) {}

void onBrowseRecvInd(const uint8_t* address, uint8_t label, uint8_t type, uint8_t ipid, const uint8_t* payload,
                     uint16_t length) {
    if (gAvrcp == nullptr) return;
    if (ipid) {
        invalidPid(address, label, type, ZB_AVRCP_B_RECVIND_INVALID_PID_ERROR);
        return;
    }
    // A browsing message starts with a one-byte PDU and a two-byte parameter length, so anything
    // shorter has no complete header.
    if (length < 3) return;
    const uint8_t pdu = payload[0];
    const uint16_t parameterLength = AVRCP_Be16(payload + 1);
    if (parameterLength != length - 3) {
        ZB_LOG_TEXT(ZB_LOG_INFO, kAvrcpLog, "Length doesn't match : AVCTP says %d, AVRCP says %d", length - 3,
                    parameterLength);
        // A length below what arrived is accepted and the surplus ignored; one above it would make
        // the handler read past the payload. With length 10, seven parameter bytes are present: a
        // stated 5 passes five on, while a stated 9 drops the message.
        if (parameterLength > length - 3) return;
    }
    AvrcpBrowseHandler handler = type == ZB_AVCTP_COMMAND ? gAvrcp->targetBrowse : gAvrcp->controllerBrowse;
    if (handler != nullptr) handler(address, label, pdu, parameterLength, payload + 3);
}

// The initialiser is positional, so the order must follow the fields of ZB_AVCTP_CALLBACKS.
const ZB_AVCTP_CALLBACKS kAvctpCallbacks = {onConnectInd,       onConnectCfm,          onDisconnectInd,
                                            onRecvInd,          onSendCfm,             onBrowseConnectCfm,
                                            onBrowseDisconnectInd, onBrowseRecvInd,    onBrowseSendCfm};

// Claims both roles or neither, and counts the connection once. An address already in a table is
// refused by AVRCP_RequestState: pending gives ZB_STATUS_PENDING, connected gives
// ZB_STATUS_CONNECTION_EXISTS. Each successful claim must later be matched by one lowerCount.
ZB_STATUS claimBoth(const uint8_t* address) {
    if (gAvrcp->connections >= gAvrcp->maxConnections) return ZB_AVRCP_TOO_MANY_CONNECTIONS;
    ZB_STATUS status = AVRCP_RequestState(&gAvrcp->controllerRole, address, AVRCP_CONNECT_PENDING);
    if (status != ZB_OK) return status;
    status = AVRCP_RequestState(&gAvrcp->targetRole, address, AVRCP_CONNECT_PENDING);
    if (status != ZB_OK) {
        // The controller's entry was claimed just above. Left in place, it would block the next
        // attempt to this address with ZB_STATUS_PENDING.
        AVRCP_ResetEntry(&gAvrcp->controllerRole, address);
        return status;
    }
    gAvrcp->connections++;
    return ZB_OK;
}

} // namespace

// ---- Internal services -------------------------------------------------------------------------

const ZB_AVRCP_CONFIG* AVRCP_Config(void) {
    const auto* config = static_cast<const ZB_AVRCP_CONFIG*>(ZB_ConfigTable_GetConfig(ZB_CONFIG_AVRCP));
    return config != nullptr ? config : &kFallbackConfig;
}

ZB_AVRCP_CONNECTION* AVRCP_FindEntry(AvrcpRole* role, const uint8_t* address) {
    if (gAvrcp == nullptr || role->table == nullptr || address == nullptr) return nullptr;
    // Without this test a zero address would match the first free slot and return it as a live
    // entry.
    if (std::memcmp(address, kZeroAddress, 6) == 0) return nullptr;
    for (uint8_t i = 0; i < gAvrcp->maxConnections; ++i) {
        if (std::memcmp(role->table[i].address, address, 6) == 0) return &role->table[i];
    }
    return nullptr;
}

// Moves an entry through its states, or claims a free slot when the address is unknown and the
// request is AVRCP_CONNECT_PENDING. The usual path is pending, connected, disconnecting, and then
// AVRCP_ResetEntry, which writes idle directly without asking here. A role without a table accepts
// any request, so callers can treat both roles alike.
ZB_STATUS AVRCP_RequestState(AvrcpRole* role, const uint8_t* address, uint8_t state) {
    if (role->table == nullptr) return ZB_OK;
    ZB_AVRCP_CONNECTION* entry = AVRCP_FindEntry(role, address);
    if (entry == nullptr) {
        if (state != AVRCP_CONNECT_PENDING || address == nullptr) return ZB_STATUS_NOT_FOUND;
        for (uint8_t i = 0; i < gAvrcp->maxConnections; ++i) {
            if (std::memcmp(role->table[i].address, kZeroAddress, 6) == 0) {
                std::memcpy(role->table[i].address, address, 6);
                role->table[i].state = AVRCP_CONNECT_PENDING;
                return ZB_OK;
            }
        }
        // No free slot is left, which gives the same status as an unknown address.
        return ZB_STATUS_NOT_FOUND;
    }
    switch (entry->state) {
    case AVRCP_IDLE:
        if (state != AVRCP_CONNECT_PENDING) return ZB_STATUS_NOT_CONNECTED;
        break;
    case AVRCP_CONNECTED:
        if (state != AVRCP_DISCONNECTING) return ZB_STATUS_CONNECTION_EXISTS;
        break;
    // A pending entry cannot go straight to disconnecting; it has to be connected or cleared
    // first.
    case AVRCP_CONNECT_PENDING:
        if (state != AVRCP_IDLE && state != AVRCP_CONNECTED) return ZB_STATUS_PENDING;
        break;
    default:
        if (state != AVRCP_IDLE) return ZB_STATUS_PENDING;
        break;
    }
    entry->state = state;
    return ZB_OK;
}

void AVRCP_FreeContinuation(ZB_AVRCP_CONNECTION* entry) {
    if (entry == nullptr || entry->continuation == nullptr) return;
    ZB_Free(entry->continuation);
    entry->continuation = nullptr;
}

// Zeroing the address is what frees the slot. The continuation is released as well, so the next
// peer to use the slot does not inherit it.
ZB_STATUS AVRCP_ResetEntry(AvrcpRole* role, const uint8_t* address) {
    if (role->table == nullptr) return ZB_OK;
    ZB_AVRCP_CONNECTION* entry = AVRCP_FindEntry(role, address);
    if (entry == nullptr) return ZB_STATUS_NOT_FOUND;
    std::memset(entry->address, 0, 6);
    entry->state = AVRCP_IDLE;
    AVRCP_FreeContinuation(entry);
    return ZB_OK;
}

// A negative label drops all frames for the address, while a label of zero or more drops the first
// match and stops. `next` is read before the node is freed, and `previous` advances only past
// nodes that stay.
void AVRCP_DropQueued(const uint8_t* address, int label) {
    if (gAvrcp == nullptr) return;
    AvrcpQueued* previous = nullptr;
    for (AvrcpQueued* q = gAvrcp->queueHead; q != nullptr;) {
        AvrcpQueued* next = q->next;
        if (std::memcmp(q->address, address, 6) == 0 && (label < 0 || q->label == label)) {
            if (previous != nullptr) {
                previous->next = next;
            } else {
                gAvrcp->queueHead = next;
            }
            // If the tail is removed, the node before it becomes the tail, or null when the queue
            // is now empty. A stale tail would make enqueue write into freed memory.
            if (gAvrcp->queueTail == q) gAvrcp->queueTail = previous;
            ZB_Free(q->bytes);
            ZB_Free(q);
            if (label >= 0) return;
        } else {
            previous = q;
        }
        q = next;
    }
}

ZB_STATUS AVRCP_RegisterAvctp(void) {
    ZB_STATUS status = ZB_AVCTP_Register(ZB_AVCTP_PID_AVRCP, &kAvctpCallbacks);
    // Both roles share one AVCTP registration, so finding it already in place counts as success.
    return status == ZB_STATUS_ALREADY_REGISTERED ? ZB_OK : status;
}

// Frames waiting for AVCTP to take them again are dropped.
static void dropQueuedFrames() {
    while (gAvrcp->queueHead != nullptr) {
        AvrcpQueued* q = gAvrcp->queueHead;
        gAvrcp->queueHead = q->next;
        ZB_Free(q->bytes);
        ZB_Free(q);
    }
    gAvrcp->queueTail = nullptr;
}

// The shared registration stays while either role is registered, and that case returns ZB_OK. With
// both gone, open connections still prevent the release.
ZB_STATUS AVRCP_ReleaseAvctp(void) {
    if (gAvrcp == nullptr) return ZB_STATUS_INVALID_STATE;
    if (gAvrcp->targetRegistered || gAvrcp->controllerRegistered) return ZB_OK;
    if (gAvrcp->connections > 0) return ZB_STATUS_STILL_CONNECTED;
    dropQueuedFrames();
    return ZB_AVCTP_Deregister(ZB_AVCTP_PID_AVRCP);
}

// Joins the fixed attributes and the caller's extra ones into one array owned by the role. It is
// kept after success and freed by AVRCP_RemoveRecord. With 8 fixed and 2 extra attributes, the
// extras land at indexes 8 and 9. `extra` must not be null, even when it adds nothing.
ZB_STATUS AVRCP_AddRecord(AvrcpRole* role, const ZB_SDPDB_ATTRIBUTE* fixed, uint16_t fixedCount,
                          const ZB_AVRCP_ATTRIBUTES* extra) {
    const uint16_t count = uint16_t(fixedCount + extra->count);
    role->attributes = static_cast<ZB_SDPDB_ATTRIBUTE*>(ZB_Calloc(sizeof(ZB_SDPDB_ATTRIBUTE) * count));
    if (role->attributes == nullptr) return ZB_STATUS_OUT_OF_MEMORY;
    std::memcpy(role->attributes, fixed, sizeof(ZB_SDPDB_ATTRIBUTE) * fixedCount);
    if (extra->count > 0)
        std::memcpy(role->attributes + fixedCount, extra->list, sizeof(ZB_SDPDB_ATTRIBUTE) * extra->count);
    ZB_SDPDB_RECORD record{role->attributes, count, nullptr, 0};
    ZB_STATUS status = ZB_SDPDB_AddServiceRecord(&record, &role->sdpHandle);
    if (status != ZB_OK) {
        ZB_Free(role->attributes);
        role->attributes = nullptr;
        role->sdpHandle = 0;
    }
    return status;
}

void AVRCP_RemoveRecord(AvrcpRole* role) {
    // A handle of 0 means no record was added. The record was built on the role's array, so it is
    // withdrawn before the array is freed.
    if (role->sdpHandle != 0) ZB_SDPDB_RemoveServiceRecord(role->sdpHandle);
    role->sdpHandle = 0;
    ZB_Free(role->attributes);
    role->attributes = nullptr;
}

// ---- Interfaces -----------------------------------------------------------------------------------

ZB_STATUS ZB_AVRCP_Init(const ZB_AVRCP_CALLBACKS* callbacks) {
    if (gAvrcp != nullptr) return ZB_STATUS_ALREADY_REGISTERED;
    if (callbacks == nullptr) return ZB_STATUS_INVALID_PARAMETERS;
    gAvrcp = static_cast<AvrcpContext*>(ZB_Calloc(sizeof(AvrcpContext)));
    if (gAvrcp == nullptr) return ZB_STATUS_OUT_OF_MEMORY;
    gAvrcp->app = *callbacks;
    const ZB_AVRCP_CONFIG* config = AVRCP_Config();
    gAvrcp->maxTransactions = config->maxTransactions;
    // An out-of-range value is corrected rather than refused: both 0 and 17 become 16, and
    // initialisation goes on.
    if (gAvrcp->maxTransactions < 1 || gAvrcp->maxTransactions > 16) {
        ZB_LOG_TEXT(ZB_LOG_ERROR, kAvrcpLog, "invalid maxTransactions value (%d), setting to %d\n",
                    config->maxTransactions, 16);
        gAvrcp->maxTransactions = 16;
    }
    gAvrcp->maxConnections = config->maxConnections;
    if (gAvrcp->maxConnections == 0) {
        ZB_LOG_TEXT(ZB_LOG_ERROR, kAvrcpLog, "invalid maxConnections value (%d), setting to 1\n", 0);
        gAvrcp->maxConnections = 1;
    }
    return ZB_OK;
}

// Refuses while anything still depends on the context: a registered role, a waiting frame or a
// connection, tested in that order. ZB_AVRCP_Shutdown is the variant that clears these itself.
ZB_STATUS ZB_AVRCP_Terminate(void) {
    if (gAvrcp == nullptr) return ZB_STATUS_INVALID_STATE;
    if (gAvrcp->targetRegistered || gAvrcp->controllerRegistered) return ZB_STATUS_INVALID_COMMAND;
    if (gAvrcp->queueHead != nullptr) return ZB_BUSY_FAIL;
    if (gAvrcp->connections > 0) return ZB_STATUS_STILL_CONNECTED;
    ZB_Free(gAvrcp);
    gAvrcp = nullptr;
    return ZB_OK;
}

ZB_STATUS ZB_AVRCP_Connect(const uint8_t* address, const ZB_L2CAP_CONNECT_PARAMS* params, uint8_t browsingWanted) {
    if (gAvrcp == nullptr) return ZB_STATUS_INVALID_STATE;
    if (address == nullptr) return ZB_STATUS_INVALID_PARAMETERS;
    // Claimed before AVCTP is called, because onConnectCfm needs a pending entry to move to
    // connected.
    ZB_STATUS status = claimBoth(address);
    if (status != ZB_OK) return status;
    status = ZB_AVCTP_Connect(address, ZB_AVCTP_PID_AVRCP, params, browsingWanted);
    if (status != ZB_OK) {
        resetBoth(address);
        lowerCount();
    }
    return status;
}

ZB_STATUS ZB_AVRCP_Accept(const uint8_t* address, uint8_t accept, uint8_t browsingWanted) {
    if (gAvrcp == nullptr) return ZB_STATUS_INVALID_STATE;
    if (address == nullptr) return ZB_STATUS_INVALID_PARAMETERS;
    // A rejection claims nothing, so it has nothing to undo if AVCTP fails.
    if (accept) {
        ZB_STATUS status = claimBoth(address);
        if (status != ZB_OK) return status;
    }
    ZB_STATUS status = ZB_AVCTP_Accept(address, accept, browsingWanted);
    if (accept && status != ZB_OK) {
        resetBoth(address);
        lowerCount();
    }
    return status;
}

ZB_STATUS ZB_AVRCP_Disconnect(const uint8_t* address) {
    if (gAvrcp == nullptr) return ZB_STATUS_INVALID_STATE;
    ZB_STATUS status = ZB_AVCTP_Disconnect(address);
    // The context is tested again because callbacks during the AVCTP call may have ended the
    // module.
    if (status != ZB_OK || gAvrcp == nullptr) return status;
    // The disconnection may already have reset the entries.
    if (AVRCP_FindEntry(&gAvrcp->controllerRole, address) == nullptr &&
        AVRCP_FindEntry(&gAvrcp->targetRole, address) == nullptr)
        return ZB_OK;
    status = AVRCP_RequestState(&gAvrcp->controllerRole, address, AVRCP_DISCONNECTING);
    if (status != ZB_OK) return status;
    return AVRCP_RequestState(&gAvrcp->targetRole, address, AVRCP_DISCONNECTING);
}

ZB_STATUS ZB_AVRCP_FastConnect_ConnectTable(const uint8_t* address) {
    if (gAvrcp == nullptr) return ZB_STATUS_INVALID_STATE;
    ZB_STATUS status = claimBoth(address);
    if (status != ZB_OK) return status;
    // claimBoth leaves the entries pending, the one state from which connected is accepted, so
    // this table-only connect needs both steps. No AVCTP call is made and connectCfm is not run.
    status = AVRCP_RequestState(&gAvrcp->controllerRole, address, AVRCP_CONNECTED);
    if (status != ZB_OK) return status;
    return AVRCP_RequestState(&gAvrcp->targetRole, address, AVRCP_CONNECTED);
}

ZB_STATUS ZB_AVRCP_FastConnect_DisconnectTable(const uint8_t* address) {
    if (gAvrcp == nullptr) return ZB_STATUS_INVALID_STATE;
    AVRCP_ResetEntry(&gAvrcp->controllerRole, address);
    ZB_STATUS status = AVRCP_ResetEntry(&gAvrcp->targetRole, address);
    lowerCount();
    return status;
}

uint16_t ZB_AVRCP_EncodeFrame(const ZB_AVRCP_FRAME* frame, uint8_t* out, uint16_t size) {
    // The sum is made in 32 bits so that a large operand count cannot wrap and pass the size test.
    // A return of 0 means nothing was written.
    if (frame == nullptr || out == nullptr || uint32_t(frame->operandCount) + 3 > size) return 0;
    out[0] = frame->ctype;
    // The type fills the upper five bits and the id the lower three: type 9 with id 0 gives 0x48.
    out[1] = uint8_t((frame->subunitType & 0x1F) << 3 | (frame->subunitId & 0x07));
    out[2] = frame->opcode;
    if (frame->operandCount > 0) std::memcpy(out + 3, frame->operands, frame->operandCount);
    return uint16_t(frame->operandCount + 3);
}

ZB_STATUS ZB_AVRCP_SendFrame(const uint8_t* address, uint8_t label, const ZB_AVRCP_FRAME* frame) {
    if (gAvrcp == nullptr) return ZB_STATUS_INVALID_STATE;
    // The operand limit keeps the length within 16 bits: 65532 operands give 65535, and one more
    // would wrap to 0.
    if (frame == nullptr || address == nullptr || frame->ctype > 15 ||
        (frame->operandCount > 0 && frame->operands == nullptr) || frame->operandCount > 0xFFFF - 3)
        return ZB_STATUS_INVALID_PARAMETERS;
    // These two values announce extended subunit addressing, which needs further address bytes
    // that this three-byte header has no room for. ZB_AVRCP_ParseFrame turns them away too.
    if (frame->subunitType == 0x1E || frame->subunitId == 5) return ZB_STATUS_NOT_IMPLEMENTED;
    const uint16_t length = uint16_t(frame->operandCount + 3);
    auto* bytes = static_cast<uint8_t*>(ZB_Malloc(length));
    if (bytes == nullptr) return ZB_STATUS_OUT_OF_MEMORY;
    ZB_AVRCP_EncodeFrame(frame, bytes, length);
    // Bit 3 of ctype separates the directions: 0 to 7 are commands, 8 to 15 responses.
    const uint8_t type = (frame->ctype & 0x08) ? ZB_AVCTP_RESPONSE : ZB_AVCTP_COMMAND;
    ZB_STATUS status = ZB_AVCTP_SendMessage(address, ZB_AVCTP_PID_AVRCP, label, type, bytes, length);
    if (status == ZB_OK) return ZB_OK;
    if (status != ZB_STATUS_WRITE_IN_PROGRESS) {
        ZB_Free(bytes);
        return status;
    }
    // AVCTP is busy, so the frame is queued with its buffer and the caller gets ZB_OK. If a queued
    // command fails later, that is reported through ZB_AVRCPController_CommandFailed.
    auto* q = static_cast<AvrcpQueued*>(ZB_Calloc(sizeof(AvrcpQueued)));
    if (q == nullptr) {
        ZB_Free(bytes);
        return ZB_STATUS_OUT_OF_MEMORY;
    }
    std::memcpy(q->address, address, 6);
    q->label = label;
    q->type = type;
    q->bytes = bytes;
    q->length = length;
    enqueue(q);
    return ZB_OK;
}

ZB_STATUS ZB_AVRCP_ParseFrame(ZB_AVRCP_FRAME* frame, const uint8_t* bytes, uint16_t length) {
    if (gAvrcp == nullptr) return ZB_STATUS_INVALID_STATE;
    if (frame == nullptr || bytes == nullptr || length < 3) return ZB_STATUS_INVALID_PACKET;
    const uint8_t subunitType = bytes[1] >> 3;
    const uint8_t subunitId = bytes[1] & 0x07;
    if (subunitType == 0x1E || subunitId == 5) return ZB_STATUS_INVALID_PACKET;
    frame->ctype = bytes[0];
    frame->subunitType = subunitType;
    frame->subunitId = subunitId;
    frame->opcode = bytes[2];
    // Points into the caller's buffer, so the frame is valid only as long as `bytes` is. With a
    // length of 3 the count is 0 and this pointer must not be read.
    frame->operands = bytes + 3;
    frame->operandCount = uint16_t(length - 3);
    return ZB_OK;
}

void ZB_AVRCP_Shutdown(void) {
    if (gAvrcp == nullptr) return;
    // The count is cleared first because AVRCP_ReleaseAvctp refuses with ZB_STATUS_STILL_CONNECTED
    // while it is above zero. The application gets no disconnectInd from this function for the
    // connections dropped here.
    gAvrcp->connections = 0;
    dropQueuedFrames();
    if (gAvrcp->targetRegistered) (void)ZB_AVRCP_DeregisterTarget();
    if (gAvrcp->controllerRegistered) (void)ZB_AVRCP_DeregisterController();
    ZB_Free(gAvrcp);
    gAvrcp = nullptr;
}
