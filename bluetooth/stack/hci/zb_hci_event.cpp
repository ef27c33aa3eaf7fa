// HCI event reception and dispatch.
#include "bluetooth/stack/hci/zb_hci_event.h"

#include <atomic>
#include <cstring>

#include "bluetooth/stack/hci/zb_hci_cmd_desc.h"
#include "bluetooth/stack/hci/zb_hci_conn.h"
#include "bluetooth/stack/hci/zb_hci_flow.h"
#include "bluetooth/stack/hci/zb_hci_init.h"
#include "bluetooth/stack/hci/zb_hci_layers.h"
#include "bluetooth/stack/hci/zb_hci_queue.h"
#include "bluetooth/stack/hci/zb_hci_send.h"
#include "bluetooth/stack/runtime/runtime.h"
#include "bluetooth/stack/support/support.h"

namespace {

// The tables of the layers above (zb_hci_layers.h), installed at start-up.
std::atomic<const ZB_HCI_DEVMGR_OPS*> gDevMgrOps{nullptr};
std::atomic<const ZB_HCI_SECMGR_OPS*> gSecMgrOps{nullptr};
std::atomic<const ZB_HCI_LE_OPS*> gLeOps{nullptr};
std::atomic<const ZB_HCI_L2CAP_LINK_OPS*> gL2capLinkOps{nullptr};

// The class decides what the waiter queue does with an event: ZB_HCI_MatchEvent skips U rows at
// once, logs an error when an S row finds no waiter, and stays quiet when an E row finds none,
// since the peer or the controller may have started it.
constexpr uint8_t S = ZB_HCI_EVT_SOLICITED;
constexpr uint8_t U = ZB_HCI_EVT_UNSOLICITED;
constexpr uint8_t E = ZB_HCI_EVT_EITHER;
// How a waiter is recognised once its event code fits: M_ANY takes the first one, M_H compares the
// connection handle and M_A the six address bytes. In the table M_NONE goes with U rows, which
// return from ZB_HCI_MatchEvent before any comparison.
constexpr uint8_t M_NONE = ZB_HCI_EVT_MATCH_NONE;
constexpr uint8_t M_ANY = ZB_HCI_EVT_MATCH_ANY;
constexpr uint8_t M_H = ZB_HCI_EVT_MATCH_HANDLE;
constexpr uint8_t M_A = ZB_HCI_EVT_MATCH_ADDR;

// A format holds one character per field, so its length is also the number of slots the event
// fills: "sh114444" gives 8. A null format gives 0, and ZB_HCI_ParseEvent then leaves every slot
// at zero.
constexpr uint8_t len(const char* f) { return f ? static_cast<uint8_t>(std::char_traits<char>::length(f)) : 0; }

// `own` marks an event that ZB_HCI_EventReceived routes to a handler of its own; such a row may
// still carry a format, as 0x03 and 0x05 do, because their handlers use the common parser. `plen`
// is the sum of the field sizes: "shs" is 1 + 2 + 1 = 4.
#define EV(code, own, plen, fmt, cls, match, opc) {code, own, plen, len(fmt), fmt, cls, match, opc}

// Match "none" of the event table is kind 5: the first waiter for the code.
const ZB_HCI_EVT_DESC kTable[ZB_HCI_EVT_TABLE_SIZE] = {
    EV(0x01, 0, 1, "s", S, M_ANY, 0x0401),
    EV(0x02, 1, 0, nullptr, U, M_NONE, 0),
    EV(0x03, 1, 11, "sha11", E, M_A, 0),
    EV(0x04, 0, 10, "a31", U, M_NONE, 0),
    EV(0x05, 1, 4, "shs", E, M_H, 0x0406),
    EV(0x06, 0, 3, "sh", E, M_H, 0x0411),
    EV(0x07, 0, 255, "san", S, M_A, 0x0419),
    EV(0x08, 0, 4, "sh1", E, M_H, 0x0413),
    EV(0x09, 0, 3, "sh", S, M_H, 0x0415),
    EV(0x0A, 0, 4, "sh1", E, M_ANY, 0x0417),
    EV(0x0B, 0, 11, "shf", S, M_H, 0x041B),
    EV(0x0C, 0, 8, "sh122", S, M_H, 0x041D),
    EV(0x0D, 0, 21, "sh114444", E, M_H, 0x0807),
    EV(0x0E, 1, 0, nullptr, U, M_NONE, 0),
    EV(0x0F, 1, 4, "s12", U, M_NONE, 0),
    EV(0x10, 0, 1, "1", U, M_NONE, 0),
    EV(0x11, 0, 2, "h", U, M_NONE, 0),
    EV(0x12, 0, 8, "sa1", E, M_A, 0x080B),
    EV(0x13, 1, 0, nullptr, U, M_NONE, 0),
    EV(0x14, 0, 6, "sh12", E, M_H, 0),
    EV(0x15, 1, 0, nullptr, U, M_NONE, 0),
    EV(0x16, 0, 6, "a", U, M_NONE, 0),
    EV(0x17, 0, 6, "a", U, M_NONE, 0),
    EV(0x18, 0, 23, "akt", U, M_NONE, 0),
    EV(0x19, 1, 0, nullptr, U, M_NONE, 0),
    EV(0x1A, 0, 1, "1", U, M_NONE, 0),
    EV(0x1B, 0, 3, "h1", U, M_NONE, 0),
    EV(0x1C, 0, 5, "sh2", S, M_H, 0x041F),
    EV(0x1D, 0, 5, "sh2", E, M_H, 0x040F),
    EV(0x1E, 0, 2, "h", U, M_NONE, 0),
    EV(0x1F, 0, 7, "a1", U, M_NONE, 0),
    EV(0x20, 0, 7, "a1", U, M_NONE, 0),
    EV(0x21, 0, 22, "sh1114444", S, M_H, 0x0810),
    EV(0x22, 1, 0, nullptr, U, M_NONE, 0),
    EV(0x23, 0, 13, "sh11f", S, M_H, 0x041C),
    EV(0x2C, 1, 17, "sha111221", E, M_A, 0),
    EV(0x2D, 0, 9, "sh1122", E, M_H, 0x0428),
    EV(0x2E, 0, 11, "sh2222", U, M_NONE, 0),
    EV(0x2F, 1, 0, nullptr, U, M_NONE, 0),
    EV(0x30, 0, 3, "sh", E, M_H, 0x0C53),
    EV(0x31, 0, 6, "a", U, M_NONE, 0),
    EV(0x32, 0, 9, "a111", U, M_NONE, 0),
    EV(0x33, 0, 10, "a4", U, M_NONE, 0),
    EV(0x34, 0, 6, "a", U, M_NONE, 0),
    EV(0x35, 0, 6, "a", U, M_NONE, 0),
    EV(0x36, 0, 7, "sa", U, M_NONE, 0),
    EV(0x38, 0, 4, "h2", U, M_NONE, 0),
    EV(0x39, 0, 2, "h", S, M_H, 0x0C5F),
    EV(0x3B, 0, 10, "a4", U, M_NONE, 0),
    EV(0x3C, 0, 7, "a1", U, M_NONE, 0),
    EV(0x3D, 0, 14, "a8", U, M_NONE, 0),
    EV(0x3E, 1, 0, nullptr, U, M_NONE, 0),
    EV(0x47, 0, 2, "h", S, M_H, 0x043C),
    EV(0x48, 1, 0, nullptr, U, M_NONE, 0),
    EV(0x57, 0, 2, "h", U, M_NONE, 0),
    EV(0xFE, 1, 0, nullptr, U, M_NONE, 0),
    EV(0xFF, 1, 0, nullptr, U, M_NONE, 0),
};
#undef EV

// While this is null, a successful Command Status for a vendor command that waits for Command
// Complete is reported to its decoder as an unknown error.
ZB_HCI_VendorStatusHook vendorStatusHook = nullptr;

// Stands in for fixed-size fields a failed event left out.
const uint8_t kZeros[248] = {};

constexpr uint8_t EVT_CONNECTION_COMPLETE = 0x03;
constexpr uint8_t EVT_AUTHENTICATION_COMPLETE = 0x06;
constexpr uint8_t EVT_SYNC_CONNECTION_COMPLETE = 0x2C;
constexpr uint16_t OPCODE_INQUIRY = 0x0401;
constexpr uint16_t OPCODE_INQUIRY_CANCEL = 0x0402;
constexpr uint16_t OPCODE_LE_CREATE_CONNECTION = 0x200D;

// A reader over buf[start, end); buf holds at least the 2 header bytes, so
// end is never 0 even for an empty parameter list.
void openReader(ZB_ByteStream& bs, uint8_t* buf, uint16_t start, uint16_t end) {
    // Both offsets count from the start of the event, header included, so the end doubles as the
    // stream's length. A Disconnection Complete with 4 parameter bytes is opened with start 2 and
    // end 6.
    ByteStream_Init(bs, buf, end);
    ByteStream_Open(bs, BYTESTREAM_READ);
    ByteStream_SetPos(bs, start);
}

// The pump is handed to the dispatcher instead of being called here, so queued commands are not
// sent from the middle of an event handler that is still working on the waiter queue.
void registerPump() {
    ZB_Dispatch_RegisterFunc(ZB_HCICmdQ_Pump, nullptr, nullptr);
}

bool isReady() { return ZB_HCI_GetState() == ZB_HCI_STATE_READY; }

// A slot is one machine word holding either a number or a pointer. Nothing records which, so the
// accessor must agree with the format character at that position: in "sh122" slot 2 is a byte and
// slots 3 and 4 are 16-bit values.
uint8_t slotU8(const uintptr_t* s, int i) { return static_cast<uint8_t>(s[i]); }
uint16_t slotU16(const uintptr_t* s, int i) { return static_cast<uint16_t>(s[i]); }
uint32_t slotU32(const uintptr_t* s, int i) { return static_cast<uint32_t>(s[i]); }
ZB_STATUS slotStatus(const uintptr_t* s, int i) { return static_cast<ZB_STATUS>(s[i]); }
ZB_HCI_CONNECTION* slotConn(const uintptr_t* s, int i) { return reinterpret_cast<ZB_HCI_CONNECTION*>(s[i]); }
const uint8_t* slotPtr(const uintptr_t* s, int i) { return reinterpret_cast<const uint8_t*>(s[i]); }

// A null connection counts as not LE, so an event for an unknown handle takes the classic branch
// in the dispatcher, and that consumer receives the null pointer.
bool isLe(const ZB_HCI_CONNECTION* c) { return c && c->kind == ZB_HCI_CONN_KIND_LE; }

// Decoder step 4: the waiter's time-out no longer applies; connection
// events and others led by a status still reach their consumer.
void decodeFailed(const ZB_HCI_EVT_DESC* desc, ZB_STATUS failure, uintptr_t* slots, uint8_t paramLen) {
    if (paramLen != desc->paramLength)
        ZB_LOG(ZB_LOG_ERROR, ZB_MODULE_HCI, failure, "missing parameters, expected %d, got %d",
               desc->paramLength, paramLen);
    // The handle or address may not have been decoded, so the waiter can't be matched exactly; the
    // first one registered for this event code is dropped.
    if (desc->eventClass != ZB_HCI_EVT_UNSOLICITED) {
        uint16_t index = 0;
        if (ZB_HCIExpEvQ_FindFirst(desc->eventCode, &index)) ZB_HCIExpEvQ_RemoveEvent(index);
    }
    // Slot 0 now carries the decoding failure. Fields the parser did not reach are still zero, so
    // the consumer sees null for a connection or address that was not decoded. Events that don't
    // begin with a status have no way to report the failure and end here.
    if (desc->format && desc->format[0] == 's') {
        slots[0] = failure;
        ZB_HCI_DispatchEvent(desc->eventCode, slots);
    }
}

bool matchesWaiter(const ZB_HCI_EVT_DESC* desc, const ZB_HCI_EXPECTED_EVENT* r, uint16_t handle,
                   const uint8_t* address) {
    // A waiter can name two event codes, for a command that may be concluded by either of two
    // events; one of them fitting is enough.
    if (r->eventCode != desc->eventCode && r->altEventCode != desc->eventCode) return false;
    switch (desc->matchKind) {
    case ZB_HCI_EVT_MATCH_ANY: return true;
    case ZB_HCI_EVT_MATCH_HANDLE: return r->matchHandle == handle;
    // Callers that match by handle pass no address, and a missing address matches no waiter.
    case ZB_HCI_EVT_MATCH_ADDR: return address && std::memcmp(r->matchAddr, address, 6) == 0;
    default: return false;
    }
}

// ---- Own handling -----------------------------------------------------------------------

void handleInquiryResults(const ZB_HCI_EVT_DESC* desc, const uint8_t* p, uint8_t paramLen) {
    const uint8_t code = desc->eventCode;
    if (paramLen == 0) {
        ZB_LOG(ZB_LOG_ERROR, ZB_MODULE_HCI, ZB_STATUS_DATA_ERROR,
               "handle_InquiryResult bad parm length: expected %d, got %d", 1, paramLen);
        return;
    }
    // The first byte is the number of responses. One event has at most 255 parameter bytes, so at
    // 14 bytes each no more than 18 fit (14 * 18 + 1 = 253); larger counts fail the length checks
    // below, which are computed in 32 bits and do not wrap.
    const uint32_t n = p[0];
    // Each response takes 14 bytes in all three layouts: address 6, repetition mode 1, class of
    // device 3 and clock offset 2, plus two mode bytes in event 0x02, or one reserved byte and the
    // RSSI in the others.
    uint32_t stride = 14;
    bool extraByte = false;
    if (code == 0x02) {
        if (paramLen != 14 * n + 1) {
            ZB_LOG(ZB_LOG_ERROR, ZB_MODULE_HCI, ZB_STATUS_DATA_ERROR,
                   "handle_InquiryResult bad parm length: expected %d, got %d", 14 * n + 1, paramLen);
            return;
        }
    } else if (code == 0x22) {
        // Some controllers keep the second mode byte in the RSSI layout, which makes a response 15
        // bytes: one response then gives 16 parameter bytes instead of 15. The event is logged but
        // still decoded. A count of 0 gives length 1 in both layouts, so it is left to the normal
        // check.
        if (paramLen == 15 * n + 1 && n != 0) {
            ZB_LOG(ZB_LOG_ERROR, ZB_MODULE_HCI, ZB_STATUS_DATA_ERROR,
                   "handle_InquiryResult misinterpreted spec: expected %d, got %d", 14 * n + 1, paramLen);
            stride = 15;
            extraByte = true;
        } else if (paramLen != 14 * n + 1) {
            ZB_LOG(ZB_LOG_ERROR, ZB_MODULE_HCI, ZB_STATUS_DATA_ERROR,
                   "handle_InquiryResult bad parm length: expected %d, got %d", 14 * n + 1, paramLen);
            return;
        }
    } else {  // 0x2F: one response and its 240-byte extended inquiry response
        // The extended response fills the whole event, 1 + 14 + 240 = 255 bytes, so there is no
        // room for a second one.
        if (n != 1) {
            ZB_LOG(ZB_LOG_ERROR, ZB_MODULE_HCI, ZB_STATUS_DATA_ERROR,
                   "handle_InquiryResult misinterpreted spec: expected 1 resp, got %d", n);
            return;
        }
        if (paramLen != 255) {
            ZB_LOG(ZB_LOG_ERROR, ZB_MODULE_HCI, ZB_STATUS_DATA_ERROR,
                   "handle_InquiryResult bad parm length: expected %d, got %d", 255, paramLen);
            return;
        }
    }
    const uint8_t* r = p + 1;
    for (uint32_t i = 0; i < n; ++i, r += stride) {
        // The result lives on the stack for one turn of the loop, and its `eir` points into the
        // event buffer. A consumer that wants to keep either must copy it before the dispatch
        // returns.
        ZB_INQUIRY_RESULT res{};
        // The controller sends the address least significant byte first; the stack keeps it most
        // significant first.
        ZB_MemCopyReversed(res.address, r, 6);
        res.pageScanRepetitionMode = r[6];
        const uint8_t* q = r + 7;
        if (code == 0x02) {
            res.pagePeriodMode = q[0];
            res.pageScanMode = q[1];
            q += 2;
        } else {
            res.pagePeriodMode = q[0];  // reserved on the wire; passed on as it came
            // Moves to the class of device, past the one reserved byte or, in the 15-byte layout,
            // past two bytes.
            q += extraByte ? 2 : 1;
        }
        // Three bytes, least significant first: 0C 01 5A becomes 0x5A010C.
        res.classOfDevice = static_cast<uint32_t>(q[0] | (q[1] << 8) | (q[2] << 16));
        res.clockOffset = static_cast<uint16_t>(q[3] | (q[4] << 8));
        q += 5;
        // The RSSI is a signed byte, so 0xC4 reads as -60. Event 0x02 has none and its result
        // keeps 0.
        if (code != 0x02) res.rssi = static_cast<int8_t>(q[0]);
        if (code == 0x2F) res.eir = q + 1;
        uintptr_t slots[ZB_HCI_EVT_MAX_SLOTS] = {reinterpret_cast<uintptr_t>(&res)};
        ZB_HCI_DispatchEvent(code, slots);
    }
}

// Connection Complete and Synchronous Connection Complete.
void handleConnectionComplete(const ZB_HCI_EVT_DESC* desc, uint8_t* buf, uint8_t paramLen) {
    ZB_ByteStream bs;
    openReader(bs, buf, 2, static_cast<uint16_t>(2 + paramLen));
    uintptr_t slots[ZB_HCI_EVT_MAX_SLOTS];
    uint16_t handle = 0;
    uint8_t addr[6] = {};
    // The handle slot is looked up while the new link's record does not hold its handle yet, so
    // slot 1 is of no use here; it is replaced by the record found below.
    ZB_STATUS st = ZB_HCI_ParseEvent(desc, &bs, slots, &handle, addr);
    if (st != ZB_OK) {
        decodeFailed(desc, st, slots, paramLen);
        return;
    }
    const ZB_STATUS status = slotStatus(slots, 0);
    const uint8_t linkType = slotU8(slots, 3);
    // Connection waiters are matched by address, because the handle is not known when the request
    // is made.
    bool found = ZB_HCI_MatchEvent(desc, handle, addr, 1) == ZB_OK;
    if (!found) {
        // A synchronous link can be reported by either of the two events, so when nobody waits for
        // this one the waiter for the other is taken off the queue. Finding none there is normal
        // for a link the peer started.
        const uint8_t other = desc->eventCode == EVT_CONNECTION_COMPLETE ? EVT_SYNC_CONNECTION_COMPLETE
                                                                          : EVT_CONNECTION_COMPLETE;
        ZB_HCI_MatchEvent(ZB_HCI_EventDescriptor(other), handle, addr, 1);
    } else if (desc->eventCode == EVT_CONNECTION_COMPLETE) {
        // Once the link is up, further waiters for the same address have nothing left to wait for.
        // Each successful match removes one entry, so the loop ends when none is left.
        if (status == ZB_OK) {
            while (ZB_HCI_MatchEvent(desc, handle, addr, 1) == ZB_OK) {
            }
        } else if (ZB_HCI_MatchEvent(desc, handle, addr, 0) == ZB_OK) {
            return;  // the next attempt for this address is still waited for
        }
    }

    ZB_HCI_CONNECTION* record = nullptr;
    const bool sco = linkType == 0 || linkType == 2;
    if (sco) {
        // Looks for a synchronous record still waiting for its completion, since a device may
        // already have another synchronous link up.
        record = ZB_HCI_PendingScoFromAddr(addr);
    } else if (linkType == 1 || linkType == 240) {
        record = ZB_HCI_AclConnectionFromAddr(addr);
        // A record that already has a handle belongs to a live link and must not be given this
        // one. Clearing the pointer sends the event down the path for unknown connections.
        if (record && record->lmHandle != ZB_HCI_NO_HANDLE) {
            ZB_LOG(ZB_LOG_ERROR, ZB_MODULE_HCI, ZB_STATUS_NONE,
                   "ConnectComplete RXed for existing remote device: %d - %d", record->lmHandle, handle);
            record = nullptr;
        }
    } else {
        ZB_LOG(ZB_LOG_ERROR, ZB_MODULE_HCI, ZB_STATUS_NONE,
               "ZB_HCIFlow_ConnectionComplete, unknown link type %d", linkType);
        record = ZB_HCI_AclConnectionFromAddr(addr);
    }

    // No record waited for this link. A failure then has nothing to clean up here, and the device
    // manager is told the status and address with a null connection; a success needs a record made
    // now.
    if (!record) {
        if (status != ZB_OK) {
            ZB_HCI_TO_DEVMGR(connectionComplete, status, nullptr, addr, linkType, 0);
            return;
        }
        if (sco) {
            ZB_LOG(ZB_LOG_DEFAULT, ZB_MODULE_HCI, ZB_STATUS_NONE,
                   "HCI Connection Completed event - unknown SCO connection (%:)", addr);
            ZB_HCI_CONNECTION* acl = ZB_HCI_AclConnectionFromAddr(addr);
            record = ZB_HCI_AllocScoConnection(addr);
            if (record) {
                // The ACL link is filled in only if the allocation left it empty, and it may be
                // null when no ACL record has this address.
                if (!record->sco.aclConnection) record->sco.aclConnection = acl;
                if (acl) ZB_HCI_TO_DEVMGR(connectionAdded, acl);
            }
        } else {
            ZB_LOG(ZB_LOG_DEFAULT, ZB_MODULE_HCI, ZB_STATUS_NONE,
                   "HCI Connection Completed event - unknown ACL connection (%:)", addr);
            // Nobody here asked for this link, so the new record starts in the accepting state.
            record = ZB_HCI_AllocAclConnection(addr, ZB_HCI_CONN_ACCEPTING_CONNECT);
        }
        if (!record) {
            ZB_LOG(ZB_LOG_ERROR, ZB_MODULE_HCI, ZB_STATUS_NO_RESOURCES,
                   "HCI Connection Completed unable to allocate connection for %: disconnecting", addr);
            // The command encodes a record's handle; this link has no record.
            ZB_HCI_CONNECTION stand{};
            stand.lmHandle = handle;
            stand.kind = ZB_HCI_CONN_KIND_ACL;
            // Only a successful status gets this far, so the controller holds a live link that no
            // record can track; it is taken down rather than left up unseen.
            ZB_STATUS s = ZB_HCI_SendEventCommand(ZB_HCI_CMD_ID_DISC, &stand, 0x14);
            if (s != ZB_OK) ZB_LOG(ZB_LOG_ERROR, ZB_MODULE_HCI, s, "ZB_HCICMD_Disconnect failed: %!", s);
            return;
        }
    }
    if (status == ZB_OK) {
        // Later events and data find their record by handle alone, so two records with one handle
        // would mix up two links. The record itself may already own the handle; any other owner is
        // fatal.
        ZB_HCI_CONNECTION* owner = ZB_HCI_ConnectionFromHandle(handle);
        if (owner && owner != record) {
            ZB_LOG(ZB_LOG_FAULT, ZB_MODULE_HCI, ZB_HCI_DUPLICATE_LM_HANDLE,
                   "Duplicate LM handle 0x%x was already in use %:", handle, addr);
            ZB_FatalError(ZB_HCI_DUPLICATE_LM_HANDLE);
        }
        // The handle must be in the record before flow control hears of the link, since the record
        // is all it is given. After a failed connect the handle stays as it was and flow control
        // is not told.
        record->lmHandle = handle;
        ZB_HCIFlow_ConnectionAdded(record);
    }
    // Consumers get the record chosen above in place of the parser's early lookup. The address
    // slot points to the local `addr`, which is valid until the dispatch returns.
    slots[1] = reinterpret_cast<uintptr_t>(record);
    ZB_HCI_DispatchEvent(desc->eventCode, slots);
}

// Ends a link in a fixed order: drop its waiters, mark the record disconnected, take it out of
// flow control, tell the consumers, then release it if nobody held a reference. Each step still
// needs the record the next one uses, so the release has to come last.
void handleDisconnectionComplete(const ZB_HCI_EVT_DESC* desc, uint8_t* buf, uint8_t paramLen) {
    ZB_ByteStream bs;
    openReader(bs, buf, 2, static_cast<uint16_t>(2 + paramLen));
    uintptr_t slots[ZB_HCI_EVT_MAX_SLOTS];
    uint16_t handle = 0;
    uint8_t addr[6] = {};
    ZB_STATUS st = ZB_HCI_ParseEvent(desc, &bs, slots, &handle, addr);
    if (st != ZB_OK) {
        decodeFailed(desc, st, slots, paramLen);
        return;
    }
    ZB_HCI_MatchEvent(desc, handle, nullptr, 1);
    // An authentication still running on this link won't complete any more, so its waiter goes
    // too. Left behind, it could match a later link that is given the same handle.
    ZB_HCI_MatchEvent(ZB_HCI_EventDescriptor(EVT_AUTHENTICATION_COMPLETE), handle, nullptr, 1);
    // A link that ended must have a reason. When the controller reports success for both, the
    // reason is replaced so that consumers don't take it for a status without error.
    if (slots[0] == ZB_OK && slots[2] == ZB_OK) {
        ZB_LOG(ZB_LOG_ERROR, ZB_MODULE_HCI, ZB_STATUS_NONE, "Status and Reason both SUCCESS for disconnect");
        slots[2] = ZB_STATUS_INTERNAL_ERROR;
    }
    // Null when no record holds the handle. The waiters for the handle have been removed by then,
    // so nothing keeps waiting for it.
    ZB_HCI_CONNECTION* record = slotConn(slots, 1);
    if (!record) {
        ZB_LOG(ZB_LOG_ERROR, ZB_MODULE_HCI, ZB_STATUS_NONE,
               "Disconnect complete event for a connection we didn't know about %d\n", handle);
        return;
    }
    // The reference count is read before the dispatch, because consumers may drop their
    // references, and with them the record, while they handle the event. Reading it afterwards
    // could touch freed memory.
    int32_t taken = 0;
    switch (record->kind) {
    case ZB_HCI_CONN_KIND_LE:
        record->le.state = ZB_HCI_CONN_DISCONNECTED;
        taken = record->le.refCount;
        break;
    case ZB_HCI_CONN_KIND_SCO:
        record->sco.disconnected = 1;
        break;
    case ZB_HCI_CONN_KIND_ACL:
        record->acl.state = ZB_HCI_CONN_DISCONNECTED;
        taken = record->acl.refCount;
        break;
    default:
        // A record holds only its own view; an OTHER record has no LE view
        // to write into.
        ZB_SoftAssert();
        if (record->kind == ZB_HCI_CONN_KIND_OTHER) record->other.state = ZB_HCI_OTHER_DISCONNECTED;
        break;
    }
    // Done while the record is surely alive, and before consumers run, so that they find flow
    // control already rid of the link.
    ZB_HCIFlow_ConnectionRemoved(record);
    ZB_HCI_DispatchEvent(desc->eventCode, slots);
    // With no references at the start, this function releases the record. With some, it is left to
    // their holders. Synchronous and OTHER records have no count here, so `taken` stays 0 and they
    // are released at once.
    if (taken == 0) ZB_HCI_ReleaseConnection(record);
}

// Takes the controller's new command allowance, finds the command this event answers and gives its
// decoder the status and a reader over the return parameters. `buf` is the private copy used for
// decoding; `raw` is the event as received, passed on untouched for vendor events.
void handleCommandComplete(const uint8_t* raw, uint16_t length, uint8_t* buf, uint8_t paramLen) {
    if (paramLen < 3) {
        ZB_LOG(ZB_LOG_ERROR, ZB_MODULE_HCI, ZB_STATUS_DATA_ERROR,
               "bad parm length: expected at least 3, got %d; eventId %d", paramLen, 0x0E);
        return;
    }
    const uint8_t* p = buf + 2;
    // The byte is the controller's current allowance, not an increment, so it replaces the old
    // value. It is taken before the opcode is looked at, because an event with opcode 0 exists
    // just to update it.
    ZB_HCIFlow_NumCmdPktsAllowed = p[0];
    // Least significant byte first: 03 0C is opcode 0x0C03.
    const uint16_t opcode = static_cast<uint16_t>(p[1] | (p[2] << 8));
    if (opcode != 0) {
        // Without a status byte the command can't be concluded. Its waiter stays queued, but the
        // pump below still runs for the new allowance.
        if (paramLen == 3) {
            ZB_LOG(ZB_LOG_ERROR, ZB_MODULE_HCI, ZB_STATUS_DATA_ERROR,
                   "handle_CommandComplete bad parm length: no status byte");
        } else {
            const ZB_STATUS status = ZB_HCI_ErrorToStatus(p[3]);
            ZB_ByteStream bs;
            // Return parameters begin at offset 6: two header bytes, the allowance, two opcode
            // bytes and the status. With paramLen 4 the end is also 6 and the reader is empty.
            openReader(bs, buf, 6, static_cast<uint16_t>(2 + paramLen));
            ZB_HCI_EXPECTED_EVENT rec{};
            if (ZB_HCIExpEvQ_TakeCommandComplete(&bs, opcode, &rec)) {
                // A cancelled inquiry sends no Inquiry Complete, so its waiter has to be removed
                // here. It is either waiting for event 0x01 already or, if its Command Status has
                // not come yet, still among the status waiters.
                if (opcode == OPCODE_INQUIRY_CANCEL) {
                    ZB_HCI_EXPECTED_EVENT inq{};
                    if (!ZB_HCIExpEvQ_TakeEvent(0x01, nullptr, OPCODE_INQUIRY, &inq))
                        ZB_HCIExpEvQ_TakeCommandStatus(nullptr, OPCODE_INQUIRY, &inq);
                }
                // The decoder starts where the vendor matcher left the reader.
                const uint16_t matched = ByteStream_GetPos(bs);
                openReader(bs, buf, matched, static_cast<uint16_t>(2 + paramLen));
                if (rec.complete.decoder) rec.complete.decoder(status, rec.complete.callback, &bs);
            } else if (ZB_HCIExpEvQ_TakeCommandStatus(&bs, opcode, &rec)) {
                ZB_HCIExpEvQ_FailCompletionEvent(&rec, status != ZB_OK ? status : ZB_HCIERR_UNKNOWN_ERROR);
            } else if (opcode < 0xFC00) {
                ZB_LOG(ZB_LOG_FAULT, ZB_MODULE_HCI, status,
                       "Command Complete, orphan event, opcode: %x, status %!\n", opcode, status);
                ZB_ErrorRestart(ZB_HCI_EXPECTED_EVENT_ORPHANED, ZB_HCI_OpcodeName(opcode));
            } else {
                ZB_HCI_TO_DEVMGR(dispatchVendorEvent, raw, length);
            }
        }
    }
    // Runs however the opcode was handled, since the new allowance may let a queued command go.
    registerPump();
}

// Concludes the first half of a command that finishes with a later event. On success its waiter
// moves from the status queue to the expected-event queue, where ZB_HCI_MatchEvent finds it; on
// failure no event will follow and the waiter is failed at once.
void handleCommandStatus(const uint8_t* raw, uint16_t length, uint8_t* buf, uint8_t paramLen) {
    if (paramLen != 4) {
        ZB_LOG(ZB_LOG_ERROR, ZB_MODULE_HCI, ZB_STATUS_DATA_ERROR,
               "handle_CommandStatus bad parm length: expected 4, got %d", paramLen);
        return;
    }
    const uint8_t* p = buf + 2;
    const ZB_STATUS status = ZB_HCI_ErrorToStatus(p[0]);
    // The order differs from Command Complete: here the status comes first and the allowance
    // second.
    ZB_HCIFlow_NumCmdPktsAllowed = p[1];
    const uint16_t opcode = static_cast<uint16_t>(p[2] | (p[3] << 8));
    if (opcode == 0) {
        registerPump();
        return;
    }
    // During initialisation a success for a standard command is dropped with its waiter left
    // queued and the pump not registered, though the allowance is already updated. Failures and
    // vendor opcodes go on.
    if (status == ZB_OK && opcode < 0xFC00 && !isReady()) {
        ZB_LOG(ZB_LOG_ERROR, ZB_MODULE_HCI, ZB_STATUS_NOT_INITIALIZED,
               "HCI not initialized, ignoring event: %16@", raw, length);
        return;
    }
    ZB_ByteStream bs;
    // Command Status has no parameters after the opcode, so start and end are both 6: the matchers
    // and decoders get an empty reader.
    openReader(bs, buf, 6, 6);
    ZB_HCI_EXPECTED_EVENT rec{};
    if (ZB_HCIExpEvQ_TakeCommandStatus(&bs, opcode, &rec)) {
        if (status != ZB_OK) {
            ZB_HCIExpEvQ_FailCompletionEvent(&rec, status);
        } else if (opcode != OPCODE_LE_CREATE_CONNECTION) {
            const ZB_HCI_CMD_DESC* cmd = ZB_HCI_GetCmdDesc(rec.commandId);
            if (!cmd) {
                ZB_LOG(ZB_LOG_ERROR, ZB_MODULE_HCI, ZB_HCI_EVENT_TABLE_ERROR, "%! (%d)",
                       ZB_HCI_EVENT_TABLE_ERROR, rec.commandId);
            } else {
                // The command's descriptor names the event, and possibly a second one, that will
                // conclude it. The handle, address and callback stay in the record as they were
                // when the command was sent.
                rec.eventCode = cmd->eventCode;
                rec.altEventCode = cmd->altEventCode;
                uint16_t index = 0;
                // If the waiter can't be queued, the event that concludes the command would arrive
                // with nobody to claim it, so the stack restarts.
                ZB_STATUS s = ZB_HCIExpEvQ_AddEvent(&rec, &index);
                if (s != ZB_OK) {
                    ZB_LOG(ZB_LOG_FAULT, ZB_MODULE_HCI, s,
                           "Unable to add opcode 0x%x to expected event queue with status %!", opcode, s);
                    ZB_SoftAssert();
                    ZB_ErrorRestart(ZB_HCI_EXPECTED_EVENT_ORPHANED, ZB_HCI_OpcodeName(opcode));
                }
            }
        }
    } else if (ZB_HCIExpEvQ_TakeCommandComplete(&bs, opcode, &rec)) {
        // The family's hook hears failures too (it logs them); only a
        // success needs its consent.
        const bool accepted = (opcode >> 8) >= 0xFC && vendorStatusHook && vendorStatusHook(status, opcode, 255);
        ZB_STATUS st = status;
        // The command wanted return parameters that a Command Status can't carry, so success alone
        // is not enough. For 0xFC01 with status 0 the decoder gets ZB_OK if the hook agrees; for
        // 0x0C03 with status 0 it gets the unknown error.
        if (st == ZB_OK) st = accepted ? ZB_OK : ZB_HCIERR_UNKNOWN_ERROR;
        openReader(bs, buf, 6, 6);
        if (rec.complete.decoder) rec.complete.decoder(st, rec.complete.callback, &bs);
    } else if ((opcode >> 8) >= 0xFC) {
        ZB_HCI_TO_DEVMGR(dispatchVendorEvent, raw, length);
    } else {
        // Unlike an orphaned Command Complete, this is logged without a restart.
        ZB_LOG(ZB_LOG_ERROR, ZB_MODULE_HCI, status, "Command Status, orphan event, opcode: %x, status %!",
               opcode, status);
    }
    registerPump();
}

void handleReturnLinkKeys(const uint8_t* p, uint8_t paramLen) {
    if (paramLen == 0) {
        ZB_LOG(ZB_LOG_ERROR, ZB_MODULE_HCI, ZB_STATUS_DATA_ERROR,
               "handle_ReturnLinkKeys bad parm length: expected at least 1, got %d", paramLen);
        return;
    }
    const uint32_t n = p[0];
    // A record is 22 bytes, a 6-byte address and a 16-byte key, so 11 records (243 bytes) are the
    // most that fit. A count of 12 needs 265 bytes, which as a byte is 9: an event of 9 parameter
    // bytes equals `expected`, and the second test below rejects it.
    const uint8_t expected = static_cast<uint8_t>(22 * n + 1);
    // The modulo lets a count whose keys cannot fit in one event pass the
    // length check; the keys must also lie inside the parameters.
    if (paramLen != expected || 22 * n + 1 > paramLen) {
        ZB_LOG(ZB_LOG_ERROR, ZB_MODULE_HCI, ZB_STATUS_DATA_ERROR,
               "handle_ReturnLinkKeys bad parm length: expected %d, got %d", expected, paramLen);
        return;
    }
    for (uint32_t i = 0; i < n; ++i) {
        const uint8_t* r = p + 1 + 22 * i;
        uint8_t addr[6];
        ZB_MemCopyReversed(addr, r, 6);
        // The address is a reversed local copy while the key stays in the event buffer; both
        // pointers end with the dispatch.
        uintptr_t slots[ZB_HCI_EVT_MAX_SLOTS] = {reinterpret_cast<uintptr_t>(addr),
                                                reinterpret_cast<uintptr_t>(r + 6)};
        ZB_HCI_DispatchEvent(0x15, slots);
    }
}

void handleLeMeta(const ZB_HCI_EVT_DESC* desc, uint8_t* buf, uint8_t paramLen) {
    // Any LE meta event settles the first waiter for 0x3E, whatever its subevent, and having no
    // waiter is not an error. It is removed before the LE layer runs, so a waiter added by that
    // layer is not the one taken.
    uint16_t index = 0;
    if (ZB_HCIExpEvQ_FindFirst(0x3E, &index)) {
        ZB_STATUS s = ZB_HCIExpEvQ_RemoveEvent(index);
        if (s != ZB_OK) ZB_LOG(ZB_LOG_ERROR, ZB_MODULE_HCI, s, "%! (%d)", s, 0x3E);
    }
    ZB_ByteStream bs;
    // The reader starts at the first parameter, the subevent code. The LE layer does all further
    // decoding, as the table row has no format.
    openReader(bs, buf, 2, static_cast<uint16_t>(2 + paramLen));
    ZB_HCI_TO_LE(metaEvent, &bs, desc, paramLen);
}

// The common path for events described fully by their table row: parse, settle the waiter,
// dispatch.
void handleByFormat(const ZB_HCI_EVT_DESC* desc, uint8_t* buf, uint8_t paramLen) {
    ZB_ByteStream bs;
    openReader(bs, buf, 2, static_cast<uint16_t>(2 + paramLen));
    uintptr_t slots[ZB_HCI_EVT_MAX_SLOTS];
    uint16_t handle = 0;
    uint8_t addr[6] = {};
    ZB_STATUS st = ZB_HCI_ParseEvent(desc, &bs, slots, &handle, addr);
    if (st != ZB_OK) {
        decodeFailed(desc, st, slots, paramLen);
        return;
    }
    // The result is ignored because the event is delivered with or without a waiter. Removal comes
    // before the dispatch, so a consumer that sends the same command again does not have its new
    // waiter taken by this event.
    ZB_HCI_MatchEvent(desc, handle, addr, 1);
    ZB_HCI_DispatchEvent(desc->eventCode, slots);
}

} // namespace

const ZB_HCI_EVT_DESC* ZB_HCI_EventTable(void) { return kTable; }

// Finds the row by arithmetic instead of a search: each range of codes subtracts the gaps before
// it, so the table must stay sorted and a new row shifts the offsets after it. 0x2C is 44 and
// gives row 35; 0xFE is 254 and gives (254 + 57) % 256 = 55.
const ZB_HCI_EVT_DESC* ZB_HCI_EventDescriptor(uint8_t eventCode) {
    uint32_t index;
    if (eventCode < 36) index = eventCode - 1u;
    else if (eventCode <= 54) index = eventCode - 9u;
    else if (eventCode <= 57) index = eventCode - 10u;
    else if (eventCode <= 62) index = eventCode - 11u;
    else if (eventCode <= 72) index = eventCode - 19u;
    else if (eventCode <= 87) index = eventCode - 33u;
    else index = (eventCode + 57u) % 256u;
    // Codes inside a gap land on a neighbour's row, so the code is compared as well: 0x37 gives
    // row 45, which is 0x36, and is refused. Code 0 wraps to a huge index and fails the range
    // test.
    if (index <= 56 && kTable[index].eventCode == eventCode) return &kTable[index];
    ZB_LOG(ZB_LOG_ERROR, ZB_MODULE_HCI, ZB_HCI_UNKNOWN_EVENT_CODE, "Unrecognized Event (%d) index is %d\n",
           eventCode, static_cast<int32_t>(index));
    return nullptr;
}

// Walks the format, one character per field, and fills one slot per field. Numbers are stored in
// the slot itself, while addresses, names and byte blocks are stored as pointers into `addrBuf` or
// the event buffer, so the slots are good only as long as both exist.
ZB_STATUS ZB_HCI_ParseEvent(const ZB_HCI_EVT_DESC* desc, ZB_ByteStream* params, uintptr_t* slots,
                            uint16_t* handle, uint8_t addrBuf[6]) {
    for (uint32_t i = 0; i < ZB_HCI_EVT_MAX_SLOTS; ++i) slots[i] = 0;
    if (!desc->format) return ZB_OK;
    bool failedStatus = false;
    for (uint32_t i = 0; i < desc->fieldCount && i < ZB_HCI_EVT_MAX_SLOTS; ++i) {
        const char c = desc->format[i];
        uint16_t need;
        switch (c) {
        case 's': case '1': case 't': need = 1; break;
        case 'h': case '2': need = 2; break;
        case '3': need = 3; break;
        case '4': need = 4; break;
        case 'a': need = 6; break;
        case '8': case 'f': need = 8; break;
        case 'c': need = 10; break;
        case 'k': need = 16; break;
        case 'n': need = 248; break;
        default:
            ZB_SoftAssert();
            return ZB_HCI_EVENT_TABLE_ERROR;
        }
        // Fields are checked one by one instead of against the row's length, so extra bytes at the
        // end are tolerated. A short event is an error unless a failing status came first.
        if (ByteStream_NumReadBytesAvail(*params) < need) {
            if (!failedStatus) return ZB_HCI_BAD_EVENT_PARM_LEN;
            // Failed events may leave fields out: consumers get neutral values.
            switch (c) {
            // A second status, such as the reason of a disconnect, must not read as success when
            // it is absent.
            case 's': slots[i] = ZB_HCI_FAIL_MISSING_PARAMS; break;
            // Points to the caller's buffer as it stands; the handlers here clear it first, so a
            // missing address reads as all zeros.
            case 'a': slots[i] = reinterpret_cast<uintptr_t>(addrBuf); break;
            case '8': case 'c': case 'f': case 'k': case 'n':
                slots[i] = reinterpret_cast<uintptr_t>(kZeros);
                break;
            // Numbers and connections keep the zero set at the start.
            default: break;
            }
            continue;
        }
        switch (c) {
        case 's': {
            ZB_STATUS s = ZB_HCI_ErrorToStatus(ByteStream_GetUINT8(*params));
            if (s != ZB_OK) failedStatus = true;
            slots[i] = s;
            break;
        }
        case '1': case 't': slots[i] = ByteStream_GetUINT8(*params); break;
        case '2': slots[i] = ByteStream_GetUINT16_LE(*params); break;
        case '3': slots[i] = ByteStream_GetUINT24_LE(*params); break;
        case '4': slots[i] = ByteStream_GetUINT32_LE(*params); break;
        case 'h': {
            uint16_t h = ByteStream_GetUINT16_LE(*params);
            // The raw handle is returned apart from the record, because the lookup can give null
            // while the waiter still has to be matched by handle.
            if (handle) *handle = h;
            slots[i] = reinterpret_cast<uintptr_t>(ZB_HCI_ConnectionFromHandle(h));
            break;
        }
        case 'a':
            // There is one address buffer per event, so a format can hold a single 'a'.
            ByteStream_GetBdAddr(*params, addrBuf);
            slots[i] = reinterpret_cast<uintptr_t>(addrBuf);
            break;
        case 'n': {
            uint8_t* name = ByteStream_GetDataPointer(*params) + ByteStream_GetPos(*params);
            ByteStream_Skip(*params, need);
            // The field is 248 bytes and a full-length name may come without a terminator. The
            // last byte is overwritten, which limits the name to 247 characters and requires a
            // writable buffer.
            name[247] = 0;
            slots[i] = reinterpret_cast<uintptr_t>(name);
            break;
        }
        default: {
            // Blocks are not copied or reordered: the consumer gets them in the order they were
            // received.
            uint8_t* ptr = ByteStream_GetDataPointer(*params) + ByteStream_GetPos(*params);
            ByteStream_Skip(*params, need);
            slots[i] = reinterpret_cast<uintptr_t>(ptr);
            break;
        }
        }
    }
    return ZB_OK;
}

// Looks for the waiter an event settles; `remove` 0 merely asks whether there is one. A null
// descriptor is accepted, so the result of ZB_HCI_EventDescriptor can be passed in directly.
ZB_STATUS ZB_HCI_MatchEvent(const ZB_HCI_EVT_DESC* desc, uint16_t handle, const uint8_t* address,
                            uint8_t remove) {
    if (!desc || desc->eventClass == ZB_HCI_EVT_UNSOLICITED) return ZB_STATUS_NOT_FOUND;
    uint16_t index = 0;
    for (bool more = ZB_HCIExpEvQ_FindFirst(desc->eventCode, &index); more;
         more = ZB_HCIExpEvQ_FindNext(desc->eventCode, &index)) {
        const ZB_HCI_EXPECTED_EVENT* r = ZB_HCIExpEvQ_Get(index);
        if (r && matchesWaiter(desc, r, handle, address)) {
            // The search stops at the removal, so the index is not used again after the queue has
            // changed.
            if (remove) ZB_HCIExpEvQ_RemoveEvent(index);
            return ZB_OK;
        }
    }
    if (desc->eventClass == ZB_HCI_EVT_SOLICITED)
        ZB_LOG(ZB_LOG_ERROR, ZB_MODULE_HCI, ZB_HCI_UNEXPECTED_EVENT, "%! (%d)", ZB_HCI_UNEXPECTED_EVENT,
               desc->eventCode);
    return ZB_STATUS_NOT_FOUND;
}

// Hands a decoded event to the layer that handles it. The slot numbers in each case follow the
// event's format in kTable, so a change to a format must be repeated here. Also called from
// decodeFailed, with slot 0 a failure and later slots possibly zero.
void ZB_HCI_DispatchEvent(uint8_t code, const uintptr_t* s) {
    switch (code) {
    case 0x01: ZB_HCI_TO_DEVMGR(inquiryComplete, slotStatus(s, 0)); break;
    case 0x02: case 0x22: case 0x2F:
        ZB_HCI_TO_DEVMGR(inquiryResult, reinterpret_cast<const ZB_INQUIRY_RESULT*>(s[0]));
        break;
    case 0x03:
        ZB_HCI_TO_DEVMGR(connectionComplete, slotStatus(s, 0), slotConn(s, 1), slotPtr(s, 2), slotU8(s, 3),
                         slotU8(s, 4));
        break;
    case 0x04: ZB_HCI_TO_DEVMGR(connectionRequested, slotPtr(s, 0), slotU32(s, 1), slotU8(s, 2)); break;
    case 0x05:
        // The reason is carried as a status (700 + code, or 105).
        if (isLe(slotConn(s, 1)))
            ZB_HCI_TO_LE(disconnectionComplete, slotStatus(s, 0), slotConn(s, 1), slotStatus(s, 2));
        else
            ZB_HCI_TO_DEVMGR(disconnectionComplete, slotStatus(s, 0), slotConn(s, 1), slotStatus(s, 2));
        break;
    case 0x06: ZB_HCI_TO_SECMGR(authenticationComplete, slotStatus(s, 0), slotConn(s, 1)); break;
    case 0x07: ZB_HCI_TO_DEVMGR(remoteNameRequestComplete, slotStatus(s, 0), slotPtr(s, 1), slotPtr(s, 2)); break;
    case 0x08:
        if (isLe(slotConn(s, 1)))
            ZB_HCI_TO_SECMGR(leEncryptionChange, slotStatus(s, 0), slotConn(s, 1), slotU8(s, 2));
        else
            ZB_HCI_TO_SECMGR(encryptionChange, slotStatus(s, 0), slotConn(s, 1), slotU8(s, 2));
        break;
    case 0x09: ZB_HCI_TO_SECMGR(changeLinkKeyComplete, slotStatus(s, 0), slotConn(s, 1)); break;
    case 0x0A: ZB_HCI_TO_SECMGR(masterLinkKeyComplete, slotStatus(s, 0), slotConn(s, 1)); break;
    case 0x0B: ZB_HCI_TO_DEVMGR(readRemoteFeaturesComplete, slotStatus(s, 0), slotConn(s, 1), slotPtr(s, 2)); break;
    case 0x0C:
        if (isLe(slotConn(s, 1)))
            ZB_HCI_TO_LE(readRemoteVersionComplete, slotStatus(s, 0), slotConn(s, 1), slotU8(s, 2),
                         slotU16(s, 3), slotU16(s, 4));
        else
            ZB_HCI_TO_DEVMGR(readRemoteVersionComplete, slotStatus(s, 0), slotConn(s, 1), slotU8(s, 2),
                             slotU16(s, 3), slotU16(s, 4));
        break;
    case 0x0D:
        // The callback is fetched for each event and called at once, so a newly set one takes
        // effect with the next event.
        ZB_HCI_GetQosSetupCallback()(slotStatus(s, 0), slotConn(s, 1), slotU8(s, 2), slotU8(s, 3), slotU32(s, 4),
                                     slotU32(s, 5), slotU32(s, 6), slotU32(s, 7));
        break;
    case 0x10: ZB_HCI_TO_DEVMGR(hardwareError, slotU8(s, 0)); break;
    case 0x11: {
        // L2CAP gets the raw handle bytes as the event's parameters.
        const ZB_HCI_DATA_CALLBACKS* cb = ZB_HCI_GetDataCallbacks();
        // Rebuilds the two wire bytes from the record, least significant first: handle 0x0123
        // becomes 23 01. For an unknown handle both stay 0 and the connection is null.
        uint8_t raw[2] = {0, 0};
        if (ZB_HCI_CONNECTION* c = slotConn(s, 0)) {
            raw[0] = static_cast<uint8_t>(c->lmHandle);
            raw[1] = static_cast<uint8_t>(c->lmHandle >> 8);
        }
        if (cb && cb->flushOccurred) cb->flushOccurred(slotConn(s, 0), raw);
        break;
    }
    case 0x12: ZB_HCI_TO_DEVMGR(roleChange, slotStatus(s, 0), slotPtr(s, 1), slotU8(s, 2)); break;
    case 0x14: ZB_HCI_TO_DEVMGR(modeChange, slotStatus(s, 0), slotConn(s, 1), slotU8(s, 2), slotU16(s, 3)); break;
    case 0x15:
        ZB_LOG(ZB_LOG_DEFAULT, ZB_MODULE_HCI, ZB_STATUS_NONE, "Read link keys event is not supported");
        break;
    case 0x16: ZB_HCI_TO_SECMGR(pinCodeRequest, slotPtr(s, 0)); break;
    case 0x17: ZB_HCI_TO_SECMGR(linkKeyRequest, slotPtr(s, 0)); break;
    case 0x18: ZB_HCI_TO_SECMGR(linkKeyNotification, slotPtr(s, 0), slotPtr(s, 1), slotU8(s, 2)); break;
    case 0x19: ZB_HCI_TO_DEVMGR(dispatchLoopback, slotPtr(s, 0), slotU16(s, 1)); break;
    case 0x1A: ZB_HCI_TO_DEVMGR(dataBufferOverflow, slotU8(s, 0)); break;
    case 0x1B: ZB_HCI_TO_DEVMGR(maxSlotsChange, slotConn(s, 0), slotU8(s, 1)); break;
    case 0x1C: ZB_HCI_TO_DEVMGR(readClockOffsetComplete, slotStatus(s, 0), slotConn(s, 1), slotU16(s, 2)); break;
    case 0x1D: ZB_HCI_TO_DEVMGR(connectionPacketTypeChanged, slotStatus(s, 0), slotConn(s, 1), slotU16(s, 2)); break;
    case 0x1E: ZB_HCI_TO_L2CAP(qosViolation, slotConn(s, 0)); break;
    case 0x1F: ZB_HCI_TO_DEVMGR(pageScanModeChange, slotPtr(s, 0), slotU8(s, 1)); break;
    case 0x20: ZB_HCI_TO_DEVMGR(pageScanRepetitionModeChange, slotPtr(s, 0), slotU8(s, 1)); break;
    case 0x21:
        ZB_HCI_GetFlowSpecCallback()(slotStatus(s, 0), slotConn(s, 1), slotU8(s, 2), slotU8(s, 3), slotU8(s, 4),
                                     slotU32(s, 5), slotU32(s, 6), slotU32(s, 7), slotU32(s, 8));
        break;
    case 0x23:
        ZB_HCI_TO_DEVMGR(readRemoteExtendedFeaturesComplete, slotStatus(s, 0), slotConn(s, 1), slotU8(s, 2),
                         slotU8(s, 3), slotPtr(s, 4));
        break;
    case 0x2C:
        ZB_HCI_TO_DEVMGR(synchronousConnectionComplete, slotStatus(s, 0), slotConn(s, 1), slotPtr(s, 2),
                         slotU8(s, 3), slotU8(s, 4), slotU8(s, 5), slotU16(s, 6),
                         slotU16(s, 7), slotU8(s, 8));
        break;
    case 0x2D:
        ZB_HCI_TO_DEVMGR(scoConfigChanged, slotStatus(s, 0), slotConn(s, 1), slotU8(s, 2), slotU8(s, 3),
                         slotU16(s, 4), slotU16(s, 5));
        break;
    case 0x2E:
        ZB_HCI_TO_DEVMGR(sniffSubrating, slotStatus(s, 0), slotConn(s, 1), slotU16(s, 2), slotU16(s, 3),
                         slotU16(s, 4), slotU16(s, 5));
        break;
    case 0x30:
        if (isLe(slotConn(s, 1)))
            ZB_HCI_TO_SECMGR(leKeyRefreshComplete, slotStatus(s, 0), slotConn(s, 1));
        else
            ZB_HCI_TO_SECMGR(encryptionKeyRefreshComplete, slotStatus(s, 0), slotConn(s, 1));
        break;
    case 0x31: ZB_HCI_TO_SECMGR(ioCapabilityRequest, slotPtr(s, 0)); break;
    case 0x32:
        ZB_HCI_TO_SECMGR(ioCapabilityResponse, slotPtr(s, 0), slotU8(s, 1), slotU8(s, 2), slotU8(s, 3));
        break;
    case 0x33: ZB_HCI_TO_SECMGR(userConfirmationRequest, slotPtr(s, 0), slotU32(s, 1)); break;
    case 0x34: ZB_HCI_TO_SECMGR(userPasskeyRequest, slotPtr(s, 0)); break;
    case 0x35: ZB_HCI_TO_SECMGR(remoteOobDataRequest, slotPtr(s, 0)); break;
    case 0x36: ZB_HCI_TO_SECMGR(simplePairingComplete, slotStatus(s, 0), slotPtr(s, 1)); break;
    case 0x38: ZB_HCI_TO_DEVMGR(linkSupervisionTimeoutChanged, slotConn(s, 0), slotU16(s, 1)); break;
    case 0x39: ZB_HCI_TO_DEVMGR(enhancedFlushComplete, slotConn(s, 0)); break;
    case 0x3B: ZB_HCI_TO_SECMGR(userPasskeyNotification, slotPtr(s, 0), slotU32(s, 1)); break;
    case 0x3C: ZB_HCI_TO_SECMGR(keypressNotification, slotPtr(s, 0), slotU8(s, 1)); break;
    case 0x3D: ZB_HCI_TO_DEVMGR(remoteHostFeaturesNotification, slotPtr(s, 0), slotPtr(s, 1)); break;
    // Nobody needs the event itself; its waiter was already settled before the dispatch.
    case 0x47: break;
    case 0x57: ZB_HCI_TO_SECMGR(authenticatedPayloadTimeoutExpired, slotConn(s, 0)); break;
    case 0xFE: ZB_HCI_TO_DEVMGR(dispatchEventFE, slotPtr(s, 0), slotU16(s, 1)); break;
    // These are handled completely before the dispatcher, so one arriving here is a mistake in the
    // stack, not in the controller.
    case 0x0E: case 0x0F: case 0x13:
        ZB_SoftAssert();
        break;
    default:
        ZB_LOG(ZB_LOG_ERROR, ZB_MODULE_HCI, ZB_STATUS_NONE, "Unknown event type, event id %x", code);
        ZB_SoftAssert();
        break;
    }
}

void ZB_HCI_SetVendorStatusHook(ZB_HCI_VendorStatusHook hook) { vendorStatusHook = hook; }

// The table is kept by pointer, not copied, so it must stay alive and unchanged while installed.
// The pointer is atomic: a reader sees the old table or the new one, and null until the first
// call.
void ZB_HCI_SetDevMgrOps(const ZB_HCI_DEVMGR_OPS* ops) { gDevMgrOps.store(ops); }
const ZB_HCI_DEVMGR_OPS* ZB_HCI_DevMgrOps(void) { return gDevMgrOps.load(); }
void ZB_HCI_SetSecMgrOps(const ZB_HCI_SECMGR_OPS* ops) { gSecMgrOps.store(ops); }
const ZB_HCI_SECMGR_OPS* ZB_HCI_SecMgrOps(void) { return gSecMgrOps.load(); }
void ZB_HCI_SetLeOps(const ZB_HCI_LE_OPS* ops) { gLeOps.store(ops); }
const ZB_HCI_LE_OPS* ZB_HCI_LeOps(void) { return gLeOps.load(); }
void ZB_HCI_SetL2capLinkOps(const ZB_HCI_L2CAP_LINK_OPS* ops) { gL2capLinkOps.store(ops); }
const ZB_HCI_L2CAP_LINK_OPS* ZB_HCI_L2capLinkOps(void) { return gL2capLinkOps.load(); }

void ZB_HCI_IgnoreResultCb(ZB_STATUS) {}

// Entry point for each event from the transport: checks the header, filters by controller state,
// copies the event and passes it to its handler. The order of the checks matters, because the
// handlers rely on paramLen bytes being present after the header.
void ZB_HCI_EventReceived(const uint8_t* bytes, uint16_t length) {
    // At least one parameter byte is required; a bare two-byte header is refused too.
    if (length <= 2) {
        ZB_LOG(ZB_LOG_ERROR, ZB_MODULE_HCI, ZB_STATUS_DATA_ERROR, "Short event, numBytes = %d", length);
        return;
    }
    const uint8_t code = bytes[0];
    // Taken before the state checks and the copy, so finished packets are counted in any state.
    // The flow code receives the transport's full length; the declared one has not been compared
    // with it yet.
    if (code == 0x13) {
        ZB_HCIFlow_NumCompletedPackets(bytes, length);
        return;
    }
    const ZB_HCI_EVT_DESC* desc = ZB_HCI_EventDescriptor(code);
    if (!desc) {
        ZB_LOG(ZB_LOG_FAULT, ZB_MODULE_HCI, ZB_HCI_UNKNOWN_EVENT_CODE, "%! (%d)", ZB_HCI_UNKNOWN_EVENT_CODE, code);
        ZB_FatalError(ZB_HCI_UNKNOWN_EVENT_CODE);
    }
    const uint8_t paramLen = bytes[1];
    // Declared parameters must have arrived in full: a paramLen of 4 in a 5-byte event leaves 3
    // bytes and is fatal. More bytes than declared are allowed.
    if (paramLen > length - 2) {
        ZB_LOG(ZB_LOG_FAULT, ZB_MODULE_HCI, ZB_HCI_EVENT_DATA_UNDERRUN,
               "event data underrun, paramTotalLen: %d, bytesAvail: %d, eventId: %d", paramLen, length - 2, code);
        ZB_FatalError(ZB_HCI_EVENT_DATA_UNDERRUN);
    }
    // Bytes past the declared length are ignored from here on.
    const uint16_t eventLen = static_cast<uint16_t>(paramLen + 2);
    const uint8_t state = ZB_HCI_GetState();
    if (state == ZB_HCI_STATE_INIT_FAILED || state == ZB_HCI_STATE_RESET_FAILED) {
        ZB_LOG(ZB_LOG_ERROR, ZB_MODULE_HCI, ZB_STATUS_NONE, "HCI device initialation/reset failed, ignoring event %@",
               bytes, eventLen);
        return;
    }
    // Until the controller is ready, just the two command answers and vendor events pass, which
    // the initialisation itself needs.
    if (state != ZB_HCI_STATE_READY && code != 0x0E && code != 0x0F && code != 0xFF) {
        ZB_LOG(ZB_LOG_DEFAULT, ZB_MODULE_HCI, ZB_STATUS_NONE, "HCI Device initialization in progress, ignoring event %@",
               bytes, eventLen);
        return;
    }
    // A private copy: the decoder terminates names in place, and the
    // transport's buffer is not ours to write.
    uint8_t buf[2 + 255];
    std::memcpy(buf, bytes, eventLen);
    const uint8_t* p = buf + 2;

    switch (code) {
    case 0x02: case 0x22: case 0x2F: handleInquiryResults(desc, p, paramLen); break;
    case 0x03: case 0x2C: handleConnectionComplete(desc, buf, paramLen); break;
    case 0x05: handleDisconnectionComplete(desc, buf, paramLen); break;
    case 0x0E: handleCommandComplete(bytes, eventLen, buf, paramLen); break;
    case 0x0F: handleCommandStatus(bytes, eventLen, buf, paramLen); break;
    case 0x15: handleReturnLinkKeys(p, paramLen); break;
    case 0x19: case 0xFE: {
        // These two are passed on undecoded, as a pointer to the parameters and their length.
        uintptr_t slots[ZB_HCI_EVT_MAX_SLOTS] = {reinterpret_cast<uintptr_t>(p), paramLen};
        ZB_HCI_DispatchEvent(code, slots);
        break;
    }
    case 0x3E: handleLeMeta(desc, buf, paramLen); break;
    case 0xFF: ZB_HCI_TO_DEVMGR(dispatchVendorEvent, bytes, eventLen); break;
    // Accepted and dropped without a log line.
    case 0x48: break;
    default:
        // Keeps a row marked as having its own handling, but no case above, away from the format
        // parser.
        if (desc->ownParser) break;
        handleByFormat(desc, buf, paramLen);
        break;
    }
}
