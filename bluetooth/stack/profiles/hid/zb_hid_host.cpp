// HID host: the connection table and transport layer (channels,
// segmentation, transaction timer) and the host layer (requests, answers,
// input reports, idle timer).
#include <cstring>

#include "bluetooth/stack/hci/hci.h"
#include "bluetooth/stack/l2cap/l2cap.h"
#include "bluetooth/stack/profiles/hid/hid.h"
#include "bluetooth/stack/support/support.h"

namespace {

// Runs HID connections as a pair of L2CAP channels, control and interrupt, held in a fixed table
// behind the global gHid. A connection counts as set up once both channels are open; L2CAP
// callbacks find their entry by channel id and drive its state, and the results reach the
// application through the registered callbacks. Requests go through startTransaction and sendOn to
// writeSegment, and dataInd passes what the device sends to controlAnswer or interruptData. One
// control transaction may be outstanding per connection, ended by an answer or by its timer.
// Register must come first, and Deregister succeeds once no entry is in use.
constexpr ZB_MODULE_ID kLog = ZB_MODULE_HID;

// CH_CLOSED and CONN_FREE must stay 0: the table comes zeroed from ZB_Calloc and allocate resets
// an entry with Connection{}, so zero has to mean unused.
constexpr uint8_t CH_CLOSED = 0, CH_CONNECTING = 1, CH_OPEN = 2, CH_CLOSING = 4;
constexpr uint8_t CONN_FREE = 0, CONN_SETUP = 1, CONN_CONNECTED = 2, CONN_DISCONNECTING = 4, CONN_NO_INTERRUPT = 5;
// The two-stack tests see a transaction expire after 3 s and idleness reported after 30 s, so 30
// and 300 ticks make a tick 100 ms.
constexpr uint16_t kTransactionTicks = 30;
constexpr uint16_t kIdleTicks = 300;

// Both channels, outgoing and incoming, are opened with this one requirement.
constexpr ZB_L2CAP_SECURITY_REQUIREMENT kPolicy = ZB_L2CAP_ServiceRequirement(0x1124);

using Completion = void (*)(uint16_t handle, const uint8_t* data, uint16_t length, ZB_STATUS status);

// One L2CAP channel together with the single message it may be sending. A cid of 0 means no
// channel.
struct Channel {
    uint16_t cid;
    // Borrowed from the application, not copied. The interrupt channel's parameters are first used
    // after the control channel has opened, so they must live at least that long.
    const ZB_L2CAP_CONNECT_PARAMS* params;
    uint8_t state;
    uint16_t inMtu;
    uint16_t outMtu;
    // The message being sent. It is cleared when the write ends, which is why the request's
    // pointer and length are kept a second time below.
    const uint8_t* data;
    uint16_t length;
    // The last request's data, kept for its answer's confirmation.
    const uint8_t* requestData;
    uint16_t requestLength;
    uint16_t sent;
    bool owned; // the request's payload is ours to free
    bool sending;
    // Null for control requests, whose outcome is the device's answer and not the end of the
    // write.
    Completion completion;
    // 0 before the first segment, 1 when the latest segment filled the MTU and another must
    // follow, 2 when the message is complete.
    uint8_t last;
    uint8_t type; // control channel: the pending transaction (0 none)
    uint8_t param;
};

// One device. The entry is taken from the first connect or indication until release, so set-up and
// teardown count as in use too.
struct Connection {
    uint8_t address[6];
    // 1 when this host opened the connection. It then also opens the interrupt channel; otherwise
    // it waits for the device to do so.
    uint8_t initiator;
    uint8_t protocol;
    // Held apart from protocol because input keeps being read in the old protocol until the device
    // answers SET_PROTOCOL.
    uint8_t requestedProtocol;
    Channel control;
    Channel interrupt;
    // The control channel's cid at set-up. It is stored separately so that the connection can
    // still be found and reported after control.cid has been cleared.
    uint16_t handle;
    uint8_t state;
    uint32_t transactionTimer;
    uint32_t idleTimer;
    // Set by input while the idle timer runs and read when it expires, which saves re-arming the
    // timer for every report.
    uint8_t activity;
    uint8_t pending; // the pending control transaction
};

// Exists from Register to Deregister or Shutdown; a null gHid means the service is not running.
struct Context {
    Connection* table;
    ZB_HIDHost_CALLBACKS cb;
    uint8_t maxConnections;
    uint8_t inUse;
};

Context* gHid = nullptr;

// Handle 0 never matches, so a missing handle and argHandle's failure value both end in null.
// Entries still being set up or torn down are found too, and callers that need an open connection
// must check the state.
Connection* byHandle(uint16_t handle) {
    if (gHid == nullptr || handle == 0) return nullptr;
    for (uint8_t i = 0; i < gHid->maxConnections; ++i) {
        if (gHid->table[i].state != CONN_FREE && gHid->table[i].handle == handle) return &gHid->table[i];
    }
    return nullptr;
}

// Rejects cid 0 because a closed channel is stored as 0 and would otherwise match any half-open
// connection.
Connection* byCid(uint16_t cid) {
    if (gHid == nullptr || cid == 0) return nullptr;
    for (uint8_t i = 0; i < gHid->maxConnections; ++i) {
        Connection& c = gHid->table[i];
        if (c.state != CONN_FREE && (c.control.cid == cid || c.interrupt.cid == cid)) return &c;
    }
    return nullptr;
}

// Finds connections in any state but free, which keeps a device to one entry even while its first
// connection is still being set up.
Connection* byAddress(const uint8_t* address) {
    if (gHid == nullptr) return nullptr;
    for (uint8_t i = 0; i < gHid->maxConnections; ++i) {
        if (gHid->table[i].state != CONN_FREE && std::memcmp(gHid->table[i].address, address, 6) == 0)
            return &gHid->table[i];
    }
    return nullptr;
}

// Takes the first free slot and wipes what its former user left. The caller must have checked that
// gHid exists and that the address has no entry yet; null means the table is full.
Connection* allocate(const uint8_t* address) {
    for (uint8_t i = 0; i < gHid->maxConnections; ++i) {
        Connection& c = gHid->table[i];
        if (c.state == CONN_FREE) {
            c = Connection{};
            std::memcpy(c.address, address, 6);
            c.state = CONN_SETUP;
            gHid->inUse++;
            return &c;
        }
    }
    return nullptr;
}

// Drops a message without calling its completion, unlike finish.
void endSend(Channel& ch) {
    if (ch.owned) ZB_Free(const_cast<uint8_t*>(ch.data));
    ch.data = nullptr;
    ch.owned = false;
    ch.sending = false;
}

// Frees the entry without telling the application and may be called on a free one. It does not
// cancel the idle timer, so a caller whose connection may have one running must do that itself.
void release(Connection* c) {
    if (c == nullptr || c->state == CONN_FREE) return;
    if (c->transactionTimer != 0) ZB_Dispatch_CancelFunc(c->transactionTimer);
    c->transactionTimer = 0;
    // A request still in flight belongs to the chain L2CAP holds; its
    // completion finds no connection and frees only the chain.
    if (c->control.owned) endSend(c->control);
    if (c->interrupt.owned) endSend(c->interrupt);
    c->state = CONN_FREE;
    std::memset(c->address, 0, 6);
    c->handle = 0;
    if (gHid->inUse > 0) gHid->inUse--;
}

// The host layer's end of a connection: slot 2, then the idle timer.
void reportDisconnect(Connection* c, ZB_STATUS reason) {
    // Handle and timer id are copied first because release clears the handle. The slot is already
    // free when the callback runs, so the application can connect to the same device again from
    // inside it, and c must not be used afterwards.
    const uint16_t handle = c->handle;
    const uint32_t idle = c->idleTimer;
    c->idleTimer = 0;
    release(c);
    gHid->cb.disconnectInd(handle, reason);
    if (idle != 0) ZB_Dispatch_CancelFunc(idle);
}

// Ends a connection that never got fully up. The application hears of it through connectCfm with
// an error status, not through disconnectInd.
void reportSetupFailure(Connection* c, ZB_STATUS status) {
    const uint16_t handle = c->handle;
    if (c->idleTimer != 0) ZB_Dispatch_CancelFunc(c->idleTimer);
    c->idleTimer = 0;
    release(c);
    gHid->cb.connectCfm(handle, status);
}

// ---- Timers -----------------------------------------------------------------------------------

ZB_STATUS arm(void (*fn)(ZB_DispatchArg*), uint16_t handle, uint16_t ticks, uint32_t* timer) {
    ZB_DispatchArg arg{2, &handle};
    return ZB_Dispatch_RegisterTimedFunc(fn, &arg, ticks, timer);
}

// Returns 0 for a missing or wrongly sized argument, which byHandle then rejects. Timers carry a
// handle and not a pointer, so one that fires after its connection was released finds nothing.
uint16_t argHandle(ZB_DispatchArg* arg) {
    uint16_t handle = 0;
    if (arg != nullptr && arg->size == 2 && arg->data != nullptr) std::memcpy(&handle, arg->data, 2);
    return handle;
}

void idleExpired(ZB_DispatchArg* arg) {
    Connection* c = byHandle(argHandle(arg));
    if (c == nullptr) return;
    c->idleTimer = 0;
    // Input arrived during this period, so another full one starts. A last report 10 s in is
    // noticed at 30 s and idleness is reported at 60 s, so the callback comes between 30 and 60 s
    // after the last input.
    if (c->activity) {
        c->activity = 0;
        arm(idleExpired, c->handle, kIdleTicks, &c->idleTimer);
        return;
    }
    // The timer is left stopped, so a silent device is reported once; the next input or control
    // answer starts it again through startIdle.
    if (gHid->cb.idle != nullptr) gHid->cb.idle(c->handle);
}

// Leaves a running timer alone. Only a new one clears the activity mark.
void startIdle(Connection* c) {
    if (c->idleTimer == 0 || !ZB_Dispatch_IsFuncRegistered(c->idleTimer)) {
        c->activity = 0;
        arm(idleExpired, c->handle, kIdleTicks, &c->idleTimer);
    }
}

void cancelTransaction(Connection* c) {
    if (c->transactionTimer != 0) ZB_Dispatch_CancelFunc(c->transactionTimer);
    c->transactionTimer = 0;
}

void closeChannel(Connection* c, bool interrupt);

void transactionExpired(ZB_DispatchArg* arg) {
    Connection* c = byHandle(argHandle(arg));
    if (c == nullptr) {
        ZB_LOG_TEXT(ZB_LOG_ERROR, kLog, "Invalid HID host handle in transaction timeout");
        return;
    }
    // The timer has fired, so its id is forgotten before anything below could try to cancel it.
    c->transactionTimer = 0;
    ZB_LOG_TEXT(ZB_LOG_ERROR, kLog, "Didn't get transaction response within timeout period");
    const uint8_t pending = c->pending;
    // Cleared before the callback so that the application can start its next request from inside
    // it instead of getting ZB_BUSY_FAIL.
    c->pending = 0;
    const uint16_t handle = c->handle;
    switch (pending) {
    case ZB_HIDP_GET_REPORT:
        if (gHid->cb.getReportCfm) gHid->cb.getReportCfm(handle, ZB_HID_RESULT_FATAL, 0, nullptr, 0, 1, 1);
        break;
    case ZB_HIDP_SET_REPORT:
        // No data is handed back on a time-out, unlike the answered case in controlAnswer.
        if (gHid->cb.setReportCfm) gHid->cb.setReportCfm(handle, ZB_HID_RESULT_FATAL, nullptr, 0, ZB_HID_TIMEOUT);
        break;
    case ZB_HIDP_SET_PROTOCOL:
        if (gHid->cb.setProtocolCfm) gHid->cb.setProtocolCfm(handle, ZB_HID_RESULT_FATAL, ZB_HID_TIMEOUT);
        break;
    default:
        ZB_LOG_TEXT(ZB_LOG_ERROR, kLog, "No transactions outstanding, disconnecting");
        ZB_HIDHost_Disconnect(handle);
        break;
    }
}

// ---- Transport: sending ------------------------------------------------------------------------

void writeCfm(uint16_t cid, ZB_MBUF* chain, uint16_t length, ZB_STATUS status);

// Sends the next piece of the message, one header byte and up to outMtu - 1 bytes of payload. With
// outMtu 48 and 100 bytes it takes three calls, carrying 47, 47 and 6 bytes.
ZB_STATUS writeSegment(Channel& ch) {
    const uint16_t room = ch.outMtu > 1 ? uint16_t(ch.outMtu - 1) : 0;
    if (room == 0) return ZB_STATUS_INVALID_PARAMETERS;
    const uint16_t remaining = uint16_t(ch.length - ch.sent);
    const uint16_t n = remaining < room ? remaining : room;
    // The first segment carries the request's own header and later ones DATC with the same
    // parameter. Testing last as well as sent keeps the two apart even if no payload has been sent
    // yet.
    const uint8_t header = ch.sent == 0 && !ch.last ? uint8_t(ch.type << 4 | ch.param) : uint8_t(0xB0 | ch.param);
    ZB_MBUF* chain = ZB_MBUF_Alloc(2);
    if (chain == nullptr) return ZB_STATUS_OUT_OF_MEMORY;
    ZB_STATUS status = ZB_MBUF_Append(chain, &header, 1, ZB_MBUF_COPY);
    // The header is copied since it lives on this stack frame, while the payload is only
    // referenced. The payload must therefore stay valid until the write is confirmed, which the
    // callers of the API have to respect.
    if (status == ZB_OK && n > 0) status = ZB_MBUF_Append(chain, ch.data + ch.sent, n, ZB_MBUF_REF);
    if (status == ZB_OK) status = ZB_L2CAP_WriteMBUF(writeCfm, ch.cid, nullptr, chain, false);
    if (status != ZB_OK) {
        // The chain is still ours when the write was not accepted. After an accepted write it
        // comes back in writeCfm and is freed there.
        ZB_MBUF_Free(chain);
        return status;
    }
    ch.sent = uint16_t(ch.sent + n);
    // "last" marks that the first segment went out (the header changes to
    // DATC); the end is a segment shorter than the MTU.
    ch.last = uint8_t(1 + n < ch.outMtu ? 2 : 1);
    return ZB_OK;
}

// Ends a message and reports it. The channel is marked idle before the completion runs, so the
// completion can send again at once; an owned payload is freed after it because the completion is
// given the pointer.
void finish(Connection* c, Channel& ch, ZB_STATUS status) {
    const uint8_t* data = ch.data;
    const uint16_t length = ch.length;
    Completion completion = ch.completion;
    const bool owned = ch.owned;
    ch.data = nullptr;
    ch.owned = false;
    ch.sending = false;
    ch.completion = nullptr;
    if (completion != nullptr) completion(c->handle, data, length, status);
    if (owned) ZB_Free(const_cast<uint8_t*>(data));
}

void writeCfm(uint16_t cid, ZB_MBUF* chain, uint16_t, ZB_STATUS status) {
    // Freed before the lookup, so the chain is released even if the connection is gone by now.
    ZB_MBUF_Free(chain);
    Connection* c = byCid(cid);
    if (c == nullptr) return;
    Channel& ch = c->control.cid == cid ? c->control : c->interrupt;
    if (!ch.sending) return;
    // The last segment filled the MTU, so the device expects more. A 47-byte payload at outMtu 48
    // fills it exactly: last is 1, and a second segment with the DATC header alone ends the
    // message. A failure to send it ends the message with that status.
    if (status == ZB_OK && ch.last == 1) {
        status = writeSegment(ch);
        if (status == ZB_OK) return;
    }
    finish(c, ch, status);
}

// Starts a message on one channel and returns after its first segment; writeCfm sends the rest. An
// error return means that nothing is in flight, that completion will not run and that data still
// belongs to the caller, even with owned set.
ZB_STATUS sendOn(uint16_t handle, uint16_t psm, uint8_t type, uint8_t param, const uint8_t* data, uint16_t length,
                 bool owned, Completion completion) {
    if (gHid == nullptr) return ZB_STATUS_INVALID_STATE;
    if (data == nullptr && length > 0) return ZB_STATUS_INVALID_PARAMETERS;
    Connection* c = byHandle(handle);
    if (c == nullptr) return ZB_STATUS_INVALID_HANDLE;
    if (c->state != CONN_CONNECTED) {
        if (c->state != CONN_DISCONNECTING) ZB_LOG_TEXT(ZB_LOG_ERROR, kLog, "connection isn't in connected state");
        return ZB_STATUS_NOT_CONNECTED;
    }
    if (psm != ZB_PSM_HID_CONTROL && psm != ZB_PSM_HID_INTERRUPT) {
        ZB_LOG_TEXT(ZB_LOG_ERROR, kLog, "channel must be ZB_PSM_HID_INTERRUPT or ZB_PSM_HID_CONTROL");
        return ZB_STATUS_INVALID_PARAMETERS;
    }
    Channel& ch = psm == ZB_PSM_HID_CONTROL ? c->control : c->interrupt;
    // A channel carries one message at a time, since its progress is kept in the Channel itself.
    if (ch.sending) return ZB_STATUS_WRITE_IN_PROGRESS;
    ch.data = data;
    ch.length = length;
    // An owned payload is freed when the write ends, so no pointer to it is kept for the answer.
    ch.requestData = owned ? nullptr : data;
    ch.requestLength = length;
    ch.sent = 0;
    ch.owned = owned;
    ch.sending = true;
    ch.completion = completion;
    ch.last = 0;
    ch.type = type;
    ch.param = param;
    ZB_STATUS status = writeSegment(ch);
    if (status != ZB_OK) {
        // The payload is let go without freeing it. GetReport frees it when it sees the error, and
        // freeing it here too would do so twice.
        ch.sending = false;
        ch.data = nullptr;
        ch.owned = false;
    }
    return status;
}

// ---- Transport: channels --------------------------------------------------------------------

void controlConnectCfm(uint16_t cid, uint16_t inMtu, uint16_t outMtu, ZB_STATUS status);
void interruptConnectCfm(uint16_t cid, uint16_t inMtu, uint16_t outMtu, ZB_STATUS status);
void disconnectInd(uint16_t cid, ZB_STATUS reason);
void dataInd(uint16_t cid, const uint8_t* data, uint16_t length);

// Travels by value through the dispatcher to deferredClose, which checks the size before it reads
// it.
struct DeferredClose {
    uint16_t cid;
    ZB_STATUS status;
};

void deferredClose(ZB_DispatchArg* arg) {
    if (arg == nullptr || arg->size != sizeof(DeferredClose)) return;
    DeferredClose d;
    std::memcpy(&d, arg->data, sizeof d);
    disconnectInd(d.cid, d.status);
}

// Asks L2CAP to close one channel; the connection's state moves on later, in disconnectInd.
void closeChannel(Connection* c, bool interrupt) {
    Channel& ch = interrupt ? c->interrupt : c->control;
    if (ch.cid == 0) {
        ZB_LOG_TEXT(ZB_LOG_ERROR, kLog, "DoInterruptDisconnect called on connection with cid 0");
        return;
    }
    ch.state = CH_CLOSING;
    const uint16_t cid = ch.cid;
    ZB_STATUS status = ZB_L2CAP_Disconnect(cid);
    if (status != ZB_OK) {
        // L2CAP will not report a disconnection it refused, so one is queued to disconnectInd to
        // keep the teardown going. It is queued and not called directly because disconnectInd
        // itself calls closeChannel and would be re-entered halfway.
        DeferredClose d{cid, status};
        ZB_DispatchArg arg{sizeof d, &d};
        ZB_STATUS s = ZB_Dispatch_RegisterFunc(deferredClose, &arg, nullptr);
        if (s != ZB_OK) ZB_LOG(ZB_LOG_ERROR, kLog, s, "ZB_Dispatch_RegisterFunc failed: %!\n", s);
    }
}

void controlConnectCfm(uint16_t cid, uint16_t inMtu, uint16_t outMtu, ZB_STATUS status) {
    Connection* c = byCid(cid);
    if (c == nullptr || c->control.cid != cid) return;
    if (status != ZB_OK) {
        ZB_LOG(ZB_LOG_ERROR, kLog, status, "L2capControlConnectCfm: %!", status);
        reportSetupFailure(c, status);
        return;
    }
    if (c->control.state != CH_CONNECTING) {
        ZB_LOG_TEXT(ZB_LOG_ERROR, kLog, "Unexpected L2cap connection confirmation");
        return;
    }
    c->control.state = CH_OPEN;
    c->control.inMtu = inMtu;
    c->control.outMtu = outMtu;
    // For an incoming connection the device opens the interrupt channel, which arrives at
    // interruptConnectInd.
    if (!c->initiator) return;
    uint16_t icid = 0;
    ZB_STATUS s = ZB_L2CAP_Connect(interruptConnectCfm, disconnectInd, dataInd, ZB_PSM_HID_INTERRUPT, c->address,
                                   c->interrupt.params, &icid, kPolicy.words);
    if (s != ZB_OK) {
        // The control channel is open but useless alone. This state makes its coming disconnect
        // indication end in reportSetupFailure, so the application gets a failed connectCfm and
        // not a disconnection of something it never saw connected.
        c->state = CONN_NO_INTERRUPT;
        closeChannel(c, false);
        return;
    }
    c->interrupt.cid = icid;
    c->interrupt.state = CH_CONNECTING;
}

void interruptConnectCfm(uint16_t cid, uint16_t inMtu, uint16_t outMtu, ZB_STATUS status) {
    Connection* c = byCid(cid);
    if (c == nullptr || c->interrupt.cid != cid || c->interrupt.state != CH_CONNECTING) {
        ZB_LOG_TEXT(ZB_LOG_ERROR, kLog, "Unexpected L2cap connection confirmation");
        return;
    }
    if (status != ZB_OK) {
        // The control channel goes with the failed set-up.
        c->interrupt.cid = 0;
        c->interrupt.state = CH_CLOSED;
        // Saved because reportSetupFailure releases the entry. The later indication for this cid
        // finds no connection and is just logged.
        const uint16_t control = c->control.cid;
        reportSetupFailure(c, status);
        if (control != 0) ZB_L2CAP_Disconnect(control);
        return;
    }
    c->state = CONN_CONNECTED;
    c->interrupt.state = CH_OPEN;
    c->interrupt.inMtu = inMtu;
    c->interrupt.outMtu = outMtu;
    // A new connection starts in report protocol, so input goes to inputReport until a
    // SET_PROTOCOL is answered.
    c->protocol = 1;
    startIdle(c);
    gHid->cb.connectCfm(c->handle, ZB_OK);
}

// Called once for each channel, in either order. The first one to go closes or awaits the other,
// and the last one reports, so the application hears of one disconnection per connection.
void disconnectInd(uint16_t cid, ZB_STATUS reason) {
    Connection* c = byCid(cid);
    if (c == nullptr) {
        ZB_LOG_TEXT(ZB_LOG_ERROR, kLog, "Unexpected L2cap disconnect indication");
        return;
    }
    const uint16_t handle = c->handle;
    if (c->interrupt.cid == cid) {
        // Ends an unfinished output report while the entry still exists. A reason of ZB_OK becomes
        // ZB_STATUS_NOT_CONNECTED, as the data did not get through.
        if (c->interrupt.sending) finish(c, c->interrupt, reason != ZB_OK ? reason : ZB_STATUS_NOT_CONNECTED);
        c->interrupt.cid = 0;
        c->interrupt.state = CH_CLOSED;
        c->interrupt.inMtu = c->interrupt.outMtu = 0;
        if (c->state == CONN_DISCONNECTING) {
            // The host is disconnecting: the interrupt channel went first and the control channel
            // follows now, unless it is already closing.
            if (c->control.cid != 0 && c->control.state != CH_CLOSING) closeChannel(c, false);
        } else {
            // The device closed the interrupt channel by itself. The control channel is left for
            // the device to close, and sendOn refuses new messages meanwhile.
            c->state = CONN_DISCONNECTING;
        }
        // Looked up again because finish and closeChannel have called out of this function. While
        // the control channel has a cid, its own indication will make the report.
        c = byHandle(handle);
        if (c == nullptr || c->control.cid != 0) return;
        reportDisconnect(c, reason);
        return;
    }
    // Control channel.
    if (c->control.sending) finish(c, c->control, reason != ZB_OK ? reason : ZB_STATUS_NOT_CONNECTED);
    if (c->state == CONN_SETUP || c->state == CONN_NO_INTERRUPT) {
        // The interrupt channel may already be under way. Its cid is saved before the entry is
        // released and closed after the failure has been reported.
        const uint16_t interrupt = c->interrupt.cid;
        reportSetupFailure(c, ZB_HID_CONTROL_DISC_IND);
        if (interrupt != 0) ZB_L2CAP_Disconnect(interrupt);
        return;
    }
    if (c->interrupt.cid != 0 && c->interrupt.state != CH_CLOSED) {
        // The control channel went first. The entry stays, found by its handle, until the
        // interrupt channel's indication sees control.cid 0 and reports.
        c->control.cid = 0;
        c->control.state = CH_CLOSED;
        c->state = CONN_DISCONNECTING;
        if (c->interrupt.state != CH_CLOSING) closeChannel(c, true);
        return;
    }
    reportDisconnect(c, reason);
}

// ---- Host layer: answers and input ------------------------------------------------------------

void controlAnswer(Connection* c, uint8_t type, uint8_t param, const uint8_t* data, uint16_t length, uint8_t last) {
    // Unplug can come unasked and answers no request. The channels are not closed here; the
    // disconnection is reported separately when they go.
    if (type == ZB_HIDP_HID_CONTROL && param == ZB_HID_CONTROL_VIRTUAL_CABLE_UNPLUG) {
        cancelTransaction(c);
        gHid->cb.virtualCableUnplug(c->handle);
        return;
    }
    cancelTransaction(c);
    startIdle(c);
    const uint8_t pending = c->pending;
    // Cleared before the callbacks so that they may start the next request. The segmented
    // GET_REPORT case below sets it again.
    c->pending = 0;
    const uint16_t handle = c->handle;
    switch (pending) {
    case ZB_HIDP_GET_REPORT:
        if (type == ZB_HIDP_DATA || type == ZB_HIDP_DATC) {
            if (!last) {
                // The rest follows in further segments, under a new timer.
                c->pending = ZB_HIDP_GET_REPORT;
                arm(transactionExpired, handle, kTransactionTicks, &c->transactionTimer);
            }
            if (gHid->cb.getReportCfm)
                gHid->cb.getReportCfm(handle, ZB_HID_RESULT_SUCCESSFUL, param & 3, data, length,
                                      type == ZB_HIDP_DATA, last);
        } else if (gHid->cb.getReportCfm) {
            // A handshake that reports success carries no report, so for GET_REPORT it becomes
            // ZB_HID_RESULT_UNKNOWN like any other unexpected answer. Handshake 02 is passed on as
            // result 2.
            const uint8_t code = type == ZB_HIDP_HANDSHAKE && param != 0 ? param : ZB_HID_RESULT_UNKNOWN;
            gHid->cb.getReportCfm(handle, code, 0, nullptr, 0, 1, 1);
        }
        break;
    case ZB_HIDP_SET_REPORT: {
        const uint8_t code = type == ZB_HIDP_HANDSHAKE ? param : ZB_HID_RESULT_FATAL;
        // Hands back the pointer given to SetReport. The write has usually finished by now and
        // cleared control.data, hence the separate copy.
        if (gHid->cb.setReportCfm) gHid->cb.setReportCfm(handle, code, c->control.requestData, c->control.requestLength, ZB_OK);
        break;
    }
    case ZB_HIDP_SET_PROTOCOL: {
        uint8_t code;
        if (type == ZB_HIDP_HANDSHAKE) {
            c->protocol = c->requestedProtocol;
            code = param;
        } else {
            // An answer other than a handshake leaves the device's mode unknown, so input is read
            // in report protocol whatever was requested.
            c->protocol = 1;
            code = ZB_HID_RESULT_FATAL;
        }
        if (gHid->cb.setProtocolCfm) gHid->cb.setProtocolCfm(handle, code, ZB_OK);
        break;
    }
    default:
        ZB_LOG_TEXT(ZB_LOG_INFO, kLog, "No transactions outstanding, ignoring packet from device");
        break;
    }
}

// Takes input reports and sends them to the report or the boot callbacks by the current protocol.
// What is dropped is logged and not reported to the application.
void interruptData(Connection* c, uint8_t type, uint8_t param, const uint8_t* data, uint16_t length, uint8_t last) {
    if (type != ZB_HIDP_DATA && type != ZB_HIDP_DATC) {
        ZB_LOG_TEXT(ZB_LOG_INFO, kLog, "Received non DATA/DATC transaction on interrupt endpoint. Ignoring.");
        return;
    }
    if (param != 1) {
        ZB_LOG_TEXT(ZB_LOG_INFO, kLog, "Received non-input report type on interrupt endpoint. Ignoring.");
        return;
    }
    // Counts as activity even if the report is dropped further down, because this comes before the
    // length checks.
    if (c->idleTimer != 0 && ZB_Dispatch_IsFuncRegistered(c->idleTimer)) {
        c->activity = 1;
    } else {
        startIdle(c);
    }
    if (c->protocol == 1) {
        if (gHid->cb.inputReport == nullptr) {
            ZB_LOG_TEXT(ZB_LOG_INFO, kLog, "No report-protocol handler present. Ignoring.");
            return;
        }
        // Passed on segment by segment, report id included; joining the segments is up to the
        // application.
        gHid->cb.inputReport(c->handle, data, length, type == ZB_HIDP_DATA, last);
        return;
    }
    // Must stay ahead of the reads of data[0] below.
    if (length == 0) {
        ZB_LOG_TEXT(ZB_LOG_INFO, kLog, "Received empty boot report. Ignoring.");
        return;
    }
    // Boot reports are short and fixed, so a part of a longer message cannot be one and is not
    // reassembled.
    if (!last || type == ZB_HIDP_DATC) {
        ZB_LOG_TEXT(ZB_LOG_INFO, kLog, "Received segmented boot report. Ignoring.");
        return;
    }
    if (data[0] == 1) {
        // Nine bytes are the id, the modifiers, a reserved byte and six keys, which is why the
        // keys start at data + 3. An eight-byte report would leave the sixth key outside the data.
        if (length < 9) {
            ZB_LOG_TEXT(ZB_LOG_INFO, kLog, "Boot-mode keyboard report too short. Ignoring.");
            return;
        }
        if (gHid->cb.bootKeyboard) gHid->cb.bootKeyboard(c->handle, data[1], data + 3);
    } else if (data[0] == 2) {
        if (length < 4) {
            ZB_LOG_TEXT(ZB_LOG_INFO, kLog, "Boot-mode mouse report too short. Ignoring.");
            return;
        }
        // The movements are signed. The report 02 01 ff 05 means button mask 1, x -1 and y 5.
        if (gHid->cb.bootMouse) gHid->cb.bootMouse(c->handle, data[1], int8_t(data[2]), int8_t(data[3]));
    } else {
        ZB_LOG_TEXT(ZB_LOG_INFO, kLog, "Received unknown boot protocol report ID %d", data[0]);
    }
}

void dataInd(uint16_t cid, const uint8_t* data, uint16_t length) {
    Connection* c = byCid(cid);
    if (c == nullptr) {
        ZB_LOG_TEXT(ZB_LOG_ERROR, kLog, "Unexpected L2capRecvDataInd");
        return;
    }
    if (length == 0 || data == nullptr) {
        ZB_LOG_TEXT(ZB_LOG_ERROR, kLog, "0 bytes received");
        return;
    }
    // The first byte holds the transaction type in its high half and a parameter in its low half:
    // a1 is type 10 with parameter 1. The length check above makes this read possible.
    const uint8_t type = data[0] >> 4;
    const uint8_t param = data[0] & 0x0F;
    // A packet shorter than the MTU ends its message, while one that fills it announces more. With
    // an MTU of 672, 671 bytes give last 1 and 672 bytes give last 0.
    const uint8_t last = length < c->control.inMtu ? 1 : 0;
    if (cid == c->control.cid) {
        controlAnswer(c, type, param, data + 1, uint16_t(length - 1), last);
    } else if (cid == c->interrupt.cid) {
        interruptData(c, type, param, data + 1, uint16_t(length - 1), last);
    } else {
        ZB_LOG_TEXT(ZB_LOG_ERROR, kLog, "recvDataInd cid (%d) doesn't match control (%d) or interrupt (%d)", cid,
                    c->control.cid, c->interrupt.cid);
    }
}

// Turns an incoming channel down: an accept call with the accept flag 0 and no callbacks.
void refuse(uint16_t cid) { ZB_L2CAP_Accept(nullptr, nullptr, nullptr, cid, nullptr, 0, nullptr); }

// An incoming connection starts here, unless the device already has an entry or the table is full.
// The application decides by calling ZB_HIDHost_Accept.
void controlConnectInd(uint16_t, const uint8_t* address, uint16_t cid) {
    if (gHid == nullptr || byAddress(address) != nullptr) {
        refuse(cid);
        return;
    }
    Connection* c = allocate(address);
    if (c == nullptr) {
        refuse(cid);
        return;
    }
    c->initiator = 0;
    c->handle = cid;
    c->control.cid = cid;
    c->control.state = CH_CONNECTING;
    uint8_t copy[6];
    std::memcpy(copy, address, 6);
    // Comes last because the application may call ZB_HIDHost_Accept from inside it. That needs the
    // handle, cid and state set above, and it may release c.
    gHid->cb.connectInd(copy, cid);
}

void interruptConnectInd(uint16_t, const uint8_t* address, uint16_t cid) {
    Connection* c = byAddress(address);
    if (c == nullptr) {
        ZB_LOG_TEXT(ZB_LOG_INFO, kLog, "No connection associated with this BDADDR.");
        refuse(cid);
        return;
    }
    // CH_CONNECTING is allowed since the interrupt channel can arrive before the control channel's
    // confirmation. A nonzero interrupt cid means that there is one already.
    if ((c->control.state != CH_CONNECTING && c->control.state != CH_OPEN) || c->interrupt.cid != 0) {
        ZB_LOG_TEXT(ZB_LOG_INFO, kLog, "Control channel must be connected first. Refusing.");
        refuse(cid);
        return;
    }
    // Set before accepting so that interruptConnectCfm can match the cid and the state.
    c->interrupt.cid = cid;
    c->interrupt.state = CH_CONNECTING;
    ZB_STATUS status = ZB_L2CAP_Accept(interruptConnectCfm, disconnectInd, dataInd, cid, c->interrupt.params, 1,
                                       kPolicy.words);
    if (status != ZB_OK) {
        // Cleared so that the device may try its interrupt channel again; the control channel
        // stays.
        c->interrupt.cid = 0;
        c->interrupt.state = CH_CLOSED;
    }
}

void outputReportCfm(uint16_t handle, const uint8_t* data, uint16_t length, ZB_STATUS status) {
    if (byHandle(handle) == nullptr) {
        ZB_LOG_TEXT(ZB_LOG_ERROR, kLog, "Couldn't get endpoint handle in OutputReportSendDataCfm");
        return;
    }
    if (gHid->cb.outputReportCfm) gHid->cb.outputReportCfm(handle, data, length, status);
}

// Sends a control request that expects an answer and starts its timer. No completion is passed, so
// a later segment that fails to go out shows up as the time-out.
ZB_STATUS startTransaction(uint16_t handle, uint8_t type, uint8_t param, const uint8_t* data, uint16_t length,
                           bool owned) {
    Connection* c = byHandle(handle);
    if (c == nullptr) return ZB_STATUS_INVALID_HANDLE;
    if (c->pending != 0) return ZB_BUSY_FAIL;
    ZB_STATUS status = sendOn(handle, ZB_PSM_HID_CONTROL, type, param, data, length, owned, nullptr);
    if (status != ZB_OK) return status;
    // Set only once the first segment is accepted, so a refused request does not block the next
    // one.
    c->pending = type;
    c->control.type = type;
    cancelTransaction(c);
    arm(transactionExpired, handle, kTransactionTicks, &c->transactionTimer);
    return ZB_OK;
}

} // namespace

// ---- Interfaces -----------------------------------------------------------------------------------

ZB_STATUS ZB_HIDHost_Register(const ZB_HIDHost_CONFIG* config, const ZB_HIDHost_CALLBACKS* callbacks) {
    // These four callbacks are called without a null check, so they are required. The others may
    // be null and are tested before use.
    if (config == nullptr || callbacks == nullptr || callbacks->connectInd == nullptr ||
        callbacks->connectCfm == nullptr || callbacks->disconnectInd == nullptr ||
        callbacks->virtualCableUnplug == nullptr || config->maxConnections == 0)
        return ZB_STATUS_INVALID_PARAMETERS;
    if (gHid != nullptr) return ZB_STATUS_ALREADY_REGISTERED;
    gHid = static_cast<Context*>(ZB_Calloc(sizeof(Context)));
    if (gHid == nullptr) return ZB_STATUS_OUT_OF_MEMORY;
    // The table is walked with a uint8_t index, which could never reach 256, so a request for 300
    // connections gets 255.
    gHid->maxConnections = uint8_t(config->maxConnections > 255 ? 255 : config->maxConnections);
    gHid->table = static_cast<Connection*>(ZB_Calloc(sizeof(Connection) * gHid->maxConnections));
    if (gHid->table == nullptr) {
        ZB_Free(gHid);
        gHid = nullptr;
        return ZB_STATUS_OUT_OF_MEMORY;
    }
    gHid->cb = *callbacks;
    ZB_STATUS status = ZB_L2CAP_Register(ZB_PSM_HID_CONTROL, controlConnectInd);
    if (status != ZB_OK) {
        ZB_LOG(ZB_LOG_ERROR, kLog, status, "Couldn't regster ZB_PSM_HID_CONTROL: %!", status);
    } else {
        status = ZB_L2CAP_Register(ZB_PSM_HID_INTERRUPT, interruptConnectInd);
        if (status != ZB_OK) {
            ZB_LOG(ZB_LOG_ERROR, kLog, status, "Couldn't regster ZB_PSM_HID_INTERRUPT: %!", status);
            // Undoes the first registration so that a later Register starts from nothing.
            ZB_L2CAP_Deregister(ZB_PSM_HID_CONTROL);
        }
    }
    if (status != ZB_OK) {
        ZB_Free(gHid->table);
        ZB_Free(gHid);
        gHid = nullptr;
    }
    return status;
}

ZB_STATUS ZB_HIDHost_Deregister(void) {
    if (gHid == nullptr) return ZB_STATUS_NOT_REGISTERED;
    // Entries still connecting or disconnecting count too, so this can fail after
    // ZB_HIDHost_Disconnect until the disconnection has been reported.
    if (gHid->inUse > 0) return ZB_STATUS_STILL_CONNECTED;
    ZB_STATUS status = ZB_L2CAP_Deregister(ZB_PSM_HID_CONTROL);
    if (status != ZB_OK) return status;
    status = ZB_L2CAP_Deregister(ZB_PSM_HID_INTERRUPT);
    if (status != ZB_OK) return status;
    ZB_Free(gHid->table);
    ZB_Free(gHid);
    gHid = nullptr;
    return ZB_OK;
}

// Opens the control channel; the interrupt channel follows from controlConnectCfm. ZB_OK means
// only that set-up has begun, and the outcome arrives in connectCfm. The handle is written on
// success alone.
ZB_STATUS ZB_HIDHost_Connect(const uint8_t* address, const ZB_HIDHost_CHANNEL_PARAMS* params, uint16_t* handle) {
    if (gHid == nullptr) return ZB_HID_HOST_SERVICE_NOT_STARTED;
    if (address == nullptr || handle == nullptr) return ZB_STATUS_INVALID_PARAMETERS;
    if (byAddress(address) != nullptr) {
        ZB_LOG_TEXT(ZB_LOG_ERROR, kLog, "A connection to %: already exists", address);
        return ZB_STATUS_ALREADY_CONNECTED;
    }
    Connection* c = allocate(address);
    if (c == nullptr) {
        ZB_LOG_TEXT(ZB_LOG_ERROR, kLog, "Too many connections. Refusing connection allocation request.");
        return ZB_STATUS_NO_RESOURCES;
    }
    c->initiator = 1;
    c->control.params = params != nullptr ? params->control : nullptr;
    c->interrupt.params = params != nullptr ? params->interrupt : nullptr;
    uint16_t cid = 0;
    ZB_STATUS status = ZB_L2CAP_Connect(controlConnectCfm, disconnectInd, dataInd, ZB_PSM_HID_CONTROL, address,
                                        c->control.params, &cid, kPolicy.words);
    if (status != ZB_OK) {
        release(c);
        return status;
    }
    c->handle = cid;
    c->control.cid = cid;
    c->control.state = CH_CONNECTING;
    c->state = CONN_SETUP;
    if (ZB_HCI_CONNECTION* acl = ZB_HCI_AclConnectionFromAddr(address)) acl->acl.sniffExitOnTraffic = 0;
    *handle = cid;
    return ZB_OK;
}

// Answers connectInd. A refusal, or a failure to accept, releases the entry with no further
// callback, so the handle is invalid from then on. Acceptance ends in connectCfm once the device
// has opened its interrupt channel.
ZB_STATUS ZB_HIDHost_Accept(uint16_t handle, const ZB_HIDHost_CHANNEL_PARAMS* params, uint8_t accept) {
    if (gHid == nullptr) return ZB_STATUS_INVALID_STATE;
    Connection* c = byHandle(handle);
    if (c == nullptr) return ZB_STATUS_INVALID_HANDLE;
    // Connections this host opened and control channels already open have nothing to accept.
    if (c->initiator || c->control.state != CH_CONNECTING) return ZB_STATUS_INVALID_STATE;
    if (!accept) {
        refuse(c->control.cid);
        release(c);
        return ZB_OK;
    }
    c->control.params = params != nullptr ? params->control : nullptr;
    c->interrupt.params = params != nullptr ? params->interrupt : nullptr;
    ZB_STATUS status = ZB_L2CAP_Accept(controlConnectCfm, disconnectInd, dataInd, c->control.cid, c->control.params,
                                       1, kPolicy.words);
    if (status != ZB_OK) release(c);
    return status;
}

// Starts an orderly close, interrupt channel before control; disconnectInd reports the end. A
// connection still being set up cannot be closed this way.
ZB_STATUS ZB_HIDHost_Disconnect(uint16_t handle) {
    if (gHid == nullptr) return ZB_STATUS_INVALID_STATE;
    Connection* c = byHandle(handle);
    if (c == nullptr) return ZB_STATUS_INVALID_HANDLE;
    if (c->state != CONN_CONNECTED) return ZB_STATUS_NOT_CONNECTED;
    c->state = CONN_DISCONNECTING;
    closeChannel(c, true);
    return ZB_OK;
}

// HID_CONTROL has no answer, so no transaction or timer is started. It still waits for a pending
// request, as both use the control channel.
ZB_STATUS ZB_HIDHost_SendControl(uint16_t handle, uint8_t operation) {
    if (gHid == nullptr) return ZB_STATUS_INVALID_STATE;
    Connection* c = byHandle(handle);
    if (c == nullptr) return ZB_STATUS_INVALID_HANDLE;
    if (c->pending != 0) return ZB_BUSY_FAIL;
    return sendOn(handle, ZB_PSM_HID_CONTROL, ZB_HIDP_HID_CONTROL, uint8_t(operation & 0x0F), nullptr, 0, false,
                  nullptr);
}

// Builds the GET_REPORT header and its payload and returns the payload length, or -1 for a null
// pointer; out needs room for 3 bytes. Type 1, id 3 and size 64 give header 0x49 and 03 40 00.
// With id 9 and size 65535 the size is left out: header 0x41 and the single byte 09.
int ZB_HIDHost_GetReportRequest(uint8_t reportType, int reportId, uint16_t bufferSize, uint8_t* header, uint8_t* out) {
    if (out == nullptr || header == nullptr) return -1;
    int n = 0;
    if (reportId >= 0) out[n++] = uint8_t(reportId);
    if (bufferSize != 0xFFFF) {
        out[n++] = uint8_t(bufferSize);
        out[n++] = uint8_t(bufferSize >> 8);
    }
    *header = uint8_t(ZB_HIDP_GET_REPORT << 4 | (reportType & 3) | (bufferSize != 0xFFFF ? 0x08 : 0));
    return n;
}

ZB_STATUS ZB_HIDHost_GetReport(uint16_t handle, uint8_t reportType, int reportId, uint16_t bufferSize) {
    if (gHid == nullptr) return ZB_STATUS_INVALID_STATE;
    // On the heap because the segment only references it and is still in flight when this function
    // returns. Three bytes are the most GetReportRequest writes.
    auto* payload = static_cast<uint8_t*>(ZB_Malloc(3));
    if (payload == nullptr) return ZB_STATUS_OUT_OF_MEMORY;
    uint8_t header;
    const int n = ZB_HIDHost_GetReportRequest(reportType, reportId, bufferSize, &header, payload);
    ZB_STATUS status = startTransaction(handle, ZB_HIDP_GET_REPORT, header & 0x0F, payload, uint16_t(n), true);
    // Ownership passes to the channel on success only.
    if (status != ZB_OK) ZB_Free(payload);
    return status;
}

// The data is referenced, not copied, and handed back in setReportCfm, so the caller must keep it
// until that callback. Type 2 with 01 07 goes out as 52 01 07.
ZB_STATUS ZB_HIDHost_SetReport(uint16_t handle, uint8_t reportType, const uint8_t* data, uint16_t length) {
    if (gHid == nullptr) return ZB_STATUS_INVALID_STATE;
    return startTransaction(handle, ZB_HIDP_SET_REPORT, uint8_t(reportType & 3), data, length, false);
}

ZB_STATUS ZB_HIDHost_SetProtocol(uint16_t handle, uint8_t protocol) {
    if (gHid == nullptr) return ZB_STATUS_INVALID_STATE;
    Connection* c = byHandle(handle);
    if (c == nullptr) return ZB_STATUS_INVALID_HANDLE;
    // Checked before requestedProtocol is touched, since a pending SET_PROTOCOL will take its
    // value from there when answered.
    if (c->pending != 0) return ZB_BUSY_FAIL;
    const uint8_t previous = c->requestedProtocol;
    c->requestedProtocol = uint8_t(protocol & 1);
    ZB_STATUS status = startTransaction(handle, ZB_HIDP_SET_PROTOCOL, uint8_t(protocol & 1), nullptr, 0, false);
    // Nothing was sent, so the earlier choice is put back.
    if (status != ZB_OK) c->requestedProtocol = previous;
    return status;
}

// Goes out on the interrupt channel as DATA, type 2 giving header a2, and has no answer:
// outputReportCfm reports the end of the write. The data must stay valid until then.
ZB_STATUS ZB_HIDHost_SendOutputReport(uint16_t handle, uint8_t reportType, const uint8_t* data, uint16_t length) {
    if (gHid == nullptr) return ZB_STATUS_INVALID_STATE;
    Connection* c = byHandle(handle);
    if (c == nullptr) return ZB_STATUS_INVALID_PARAMETERS;
    if (c->interrupt.cid == 0) return ZB_STATUS_INVALID_HANDLE;
    if (c->pending != 0) return ZB_BUSY_FAIL;
    return sendOn(handle, ZB_PSM_HID_INTERRUPT, ZB_HIDP_DATA, uint8_t(reportType & 3), data, length, false,
                  outputReportCfm);
}

// Drops everything at once without callbacks to the application. L2CAP events that arrive later
// find gHid null in byCid and are ignored.
void ZB_HIDHost_Shutdown(void) {
    if (gHid == nullptr) return;
    for (uint8_t i = 0; i < gHid->maxConnections; ++i) {
        Connection& c = gHid->table[i];
        if (c.state == CONN_FREE) continue;
        if (c.idleTimer != 0) ZB_Dispatch_CancelFunc(c.idleTimer);
        c.idleTimer = 0;
        release(&c);
    }
    (void)ZB_L2CAP_Deregister(ZB_PSM_HID_CONTROL);
    (void)ZB_L2CAP_Deregister(ZB_PSM_HID_INTERRUPT);
    ZB_Free(gHid->table);
    ZB_Free(gHid);
    gHid = nullptr;
}

// ---- Fuzzing ------------------------------------------------------------------------------------

#include "bluetooth/stack/profiles/hid/zb_hid_host_testing.h"

// Fills in an entry as if both channels had been opened, without calling L2CAP. Returns the
// handle, which is controlCid, or 0 if the service is not running, the address is null or in use,
// or the table is full. No idle timer runs until data arrives.
uint16_t ZB_HIDHost_OpenForTesting(const uint8_t* address, uint16_t controlCid, uint16_t interruptCid, uint16_t inMtu,
                                   uint16_t outMtu, uint8_t protocol) {
    if (gHid == nullptr || address == nullptr || byAddress(address) != nullptr) return 0;
    Connection* c = allocate(address);
    if (c == nullptr) return 0;
    c->initiator = 1;
    c->handle = controlCid;
    c->state = CONN_CONNECTED;
    c->protocol = protocol;
    for (Channel* ch : {&c->control, &c->interrupt}) {
        ch->state = CH_OPEN;
        ch->inMtu = inMtu;
        ch->outMtu = outMtu;
    }
    c->control.cid = controlCid;
    c->interrupt.cid = interruptCid;
    return controlCid;
}

void ZB_HIDHost_ReceiveForTesting(uint16_t cid, const uint8_t* data, uint16_t length) { dataInd(cid, data, length); }

// Frees the entry without a disconnect callback and without closing any L2CAP channel.
void ZB_HIDHost_CloseForTesting(uint16_t handle) {
    Connection* c = byHandle(handle);
    if (c == nullptr) return;
    if (c->idleTimer != 0) ZB_Dispatch_CancelFunc(c->idleTimer);
    c->idleTimer = 0;
    release(c);
}
