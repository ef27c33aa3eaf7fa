// The command queue and the expected-event queue.
#include "bluetooth/stack/hci/zb_hci_queue.h"

#include <cstring>

#include "bluetooth/stack/hci/zb_hci_capture.h"
#include "bluetooth/stack/hci/zb_hci_conn.h"
#include "bluetooth/stack/hci/zb_hci_event.h"
#include "bluetooth/stack/hci/zb_hci_ifc.h"
#include "bluetooth/stack/hci/zb_hci_layers.h"
#include "bluetooth/stack/hci/zb_hci_send.h"
#include "bluetooth/stack/runtime/runtime.h"
#include "bluetooth/stack/support/support.h"

uint8_t ZB_HCIFlow_NumCmdPktsAllowed = 1;

namespace {

constexpr uint8_t kEvtInquiryComplete = 0x01;
constexpr uint8_t kEvtConnectionComplete = 0x03;
constexpr uint8_t kEvtDisconnectionComplete = 0x05;
constexpr uint8_t kEvtCommandComplete = 0x0E;
constexpr uint8_t kEvtCommandStatus = 0x0F;
constexpr uint8_t kEvtModeChange = 0x14;
constexpr uint8_t kEvtSyncConnectionComplete = 0x2C;
constexpr uint8_t kEvtLeMeta = 0x3E;

constexpr uint16_t kOpHostNumCompleted = ZB_DHCI_HOST_NUM_COMPLETED_PKTS_OPCODE;
constexpr uint16_t kOpVendorPassThrough = ZB_DHCI_VENDOR_OPCODE;

struct CmdEntry {
    uint8_t* packet;
    uint16_t length;
    ZB_HCI_EXPECTED_EVENT record;
};

struct CmdQueue {
    CmdEntry* entries;
    uint16_t capacity;
    uint16_t count;
    uint16_t highWater;
    bool transportReady;
};

struct ExpEvQueue {
    ZB_HCI_EXPECTED_EVENT* records;
    uint16_t capacity;
    uint16_t count;
    ZB_DispatchHandle timer;
};

CmdQueue gCmd{};
ExpEvQueue gExp{};
ZB_HCIExpEvQ_VendorMatcher gVendorMatcher = nullptr;
ZB_HCI_ExpectedEventTimeoutHook gTimeoutHook = nullptr;

ZB_HciConfig hciConfig() {
    ZB_HciConfig defaults{1024, 16, {10, 10, 45, 16}, {0, 0, 0, 0, 0}};
    const auto* config = static_cast<const ZB_HciConfig*>(ZB_ConfigTable_GetConfig(ZB_CONFIG_HCI));
    return config != nullptr ? *config : defaults;
}

uint32_t nowSeconds() {
    ZB_Time now{};
    ZB_Time_Now(&now);
    return now.seconds;
}

// OGF 0x3F.
bool isVendorOpcode(uint16_t opcode) { return (opcode >> 10) == 63; }

const ZB_HCI_CMD_DESC* commandDesc(uint8_t commandId) {
    return commandId < ZB_HCI_CMD_DESC_COUNT ? ZB_HCI_GetCmdDesc(commandId) : nullptr;
}

uint8_t commandMatchKind(const ZB_HCI_EXPECTED_EVENT& record) {
    const ZB_HCI_CMD_DESC* desc = commandDesc(record.commandId);
    return desc != nullptr ? desc->matchKind : 0;
}

void registerImmediate(ZB_DispatchFunc function, const ZB_DispatchArg* arg) {
    ZB_DispatchHandle handle = 0;
    ZB_STATUS status = ZB_Dispatch_RegisterFunc(function, arg, &handle);
    if (status != ZB_OK) ZB_LOG(ZB_LOG_ERROR, ZB_MODULE_HCI, status, "Unable to register dispatcher work");
}

// ---- Expected-event queue internals ----

void removeAt(uint16_t index) {
    std::memmove(&gExp.records[index], &gExp.records[index + 1],
                 sizeof(ZB_HCI_EXPECTED_EVENT) * size_t(gExp.count - index - 1));
    --gExp.count;
}

void timerFired(ZB_DispatchArg*);

// Cancels the timer, hands every expired record to an immediate time-out
// call, and arms the timer for the nearest remaining deadline.
void rearmTimer() {
    if (gExp.timer != 0) {
        ZB_STATUS status = ZB_Dispatch_CancelFunc(gExp.timer);
        if (status != ZB_OK) ZB_LOG_TEXT(ZB_LOG_ERROR, ZB_MODULE_HCI, "%! (%d)", unsigned(status), 339);
        gExp.timer = 0;
    }
    if (gExp.count == 0) return;
    const uint32_t now = nowSeconds();
    uint32_t smallest = UINT32_MAX;
    for (int i = int(gExp.count) - 1; i >= 0; --i) {
        const ZB_HCI_EXPECTED_EVENT& record = gExp.records[i];
        if (record.deadline <= now) {
            ZB_DispatchArg arg{int16_t(sizeof record), const_cast<ZB_HCI_EXPECTED_EVENT*>(&record)};
            registerImmediate(ZB_HCIExpEvQ_TimeoutFunc, &arg);
            removeAt(uint16_t(i));
        } else if (record.deadline - now < smallest) {
            smallest = record.deadline - now;
        }
    }
    if (gExp.count == 0) return;
    uint32_t ticks = smallest * 10 + 1;
    if (smallest > (ZB_DISPATCH_MAX_TIMEOUT - 1) / 10) ticks = ZB_DISPATCH_MAX_TIMEOUT;
    ZB_STATUS status = ZB_Dispatch_RegisterTimedFunc(timerFired, nullptr, uint16_t(ticks), &gExp.timer);
    if (status != ZB_OK) {
        gExp.timer = 0;
        ZB_LOG_TEXT(ZB_LOG_ERROR, ZB_MODULE_HCI, "%! (%d)", unsigned(status), 396);
    }
}

void timerFired(ZB_DispatchArg*) {
    gExp.timer = 0;
    rearmTimer();
}

uint32_t deadlineFor(const ZB_HCI_EXPECTED_EVENT& record, uint32_t now) {
    const ZB_HciConfig config = hciConfig();
    switch (record.eventCode) {
    case kEvtInquiryComplete: {
        uint8_t watchdog = ZB_HCI_GetInquiryWatchdog();
        if (watchdog == 0) ZB_SoftAssert();
        return now + 5u * watchdog;
    }
    case kEvtCommandComplete:
        if (isVendorOpcode(record.opcode)) return now + config.waitSeconds[3];
        if (record.opcode == ZB_DHCI_WRITE_CLASS_OF_DEVICE_OPCODE) return now + config.waitSeconds[0] / 3u;
        return now + config.waitSeconds[0];
    case kEvtCommandStatus:
        return now + config.waitSeconds[1];
    default:
        return now + config.waitSeconds[2];
    }
}

bool answers(const ZB_HCI_EXPECTED_EVENT& record, uint8_t eventCode) {
    return record.eventCode == eventCode || record.altEventCode == eventCode;
}

bool vendorAccepts(ZB_ByteStream* params, const ZB_HCI_EXPECTED_EVENT& record, uint16_t opcode) {
    if (!isVendorOpcode(opcode) || gVendorMatcher == nullptr) return true;
    // The matcher reads from a copy, so a refused waiter leaves the reader
    // put; what it read for the waiter it accepts stays consumed, and the
    // completion's decoder starts after it.
    if (params == nullptr) return gVendorMatcher(nullptr, opcode, record.vendorSubcode);
    ZB_ByteStream copy = *params;
    if (!gVendorMatcher(&copy, opcode, record.vendorSubcode)) return false;
    ByteStream_SetPos(*params, ByteStream_GetPos(copy));
    return true;
}

bool take(uint8_t eventCode, ZB_ByteStream* params, uint16_t opcode, ZB_HCI_EXPECTED_EVENT* out) {
    for (uint16_t i = 0; i < gExp.count; ++i) {
        const ZB_HCI_EXPECTED_EVENT& record = gExp.records[i];
        if (!answers(record, eventCode) || record.opcode != opcode) continue;
        if (!vendorAccepts(params, record, opcode)) continue;
        if (out != nullptr) *out = record;
        removeAt(i);
        rearmTimer();
        return true;
    }
    return false;
}

// ---- Failure delivery ----

// Zero bytes behind the pointer fields of a synthesized event (the longest
// is a 248-byte name).
const uint8_t kZeroes[256] = {};

void buildFailureSlots(const ZB_HCI_EVT_DESC* desc, uint8_t matchKind, const ZB_HCI_EXPECTED_EVENT& record,
                       ZB_STATUS status, uintptr_t* slots) {
    const char* format = desc->format != nullptr ? desc->format : "";
    ZB_HCI_CONNECTION* connection = nullptr;
    for (uint32_t i = 0; i < desc->fieldCount && i < ZB_HCI_EVT_MAX_SLOTS && format[i] != '\0'; ++i) {
        switch (format[i]) {
        case 's':
            slots[i] = status;
            break;
        case 'h':
            if (matchKind == ZB_HCI_MATCH_ADDR) {
                ZB_HCI_CONNECTION* sco = ZB_HCI_PendingScoFromAddr(record.matchAddr);
                if (sco != nullptr && sco->sco.aclConnection != nullptr &&
                    sco->sco.aclConnection->acl.state != ZB_HCI_CONN_DISCONNECTED) {
                    connection = sco;
                } else {
                    connection = ZB_HCI_AclConnectionFromAddr(record.matchAddr);
                    if (connection == nullptr) {
                        ZB_LOG(ZB_LOG_ERROR, ZB_MODULE_HCI, ZB_STATUS_NONE, "No connection record found for %:",
                               record.matchAddr);
                    }
                }
            } else if (matchKind == ZB_HCI_MATCH_HANDLE) {
                connection = ZB_HCI_ConnectionFromHandle(record.matchHandle);
            } else {
                ZB_LOG(ZB_LOG_ERROR, ZB_MODULE_HCI, ZB_STATUS_NONE,
                       "Unable to recover handle from failed status event - no event context");
            }
            slots[i] = reinterpret_cast<uintptr_t>(connection);
            break;
        case 'a':
            slots[i] = matchKind == ZB_HCI_MATCH_ADDR ? reinterpret_cast<uintptr_t>(record.matchAddr)
                                                      : reinterpret_cast<uintptr_t>(kZeroes);
            break;
        case '8':
        case 'c':
        case 'e':
        case 'f':
        case 'k':
        case 'n':
        case 'p':
            // Consumers read these as buffers; never hand them a null.
            slots[i] = reinterpret_cast<uintptr_t>(kZeroes);
            break;
        default:
            slots[i] = 0;
            break;
        }
    }
    if (desc->eventCode == kEvtModeChange && ZB_HCI_IsAclConnection(connection) && desc->fieldCount > 2) {
        slots[2] = connection->acl.mode & ZB_HCI_MODE_MASK;
    }
    if (desc->eventCode == kEvtSyncConnectionComplete && desc->fieldCount > 3) slots[3] = ZB_HCI_LINK_ESCO;
}

void failLe(const ZB_HCI_EXPECTED_EVENT& record, ZB_STATUS status) {
    uint64_t parameter = 0;
    switch (record.opcode) {
    case ZB_DHCI_CMD_ID_LE_CREATE_CONNECTION_OPCODE:
        parameter = reinterpret_cast<uintptr_t>(record.matchTypedAddr);
        break;
    case ZB_DHCI_CMD_ID_LE_CONNECTION_UPDATE_OPCODE:
    case ZB_DHCI_CMD_ID_LE_READ_REMOTE_USED_FEATURES_OPCODE:
    case ZB_DHCI_CMD_ID_LE_START_ENCRYPTION_OPCODE:
        parameter = record.matchHandle;
        break;
    default:
        ZB_LOG(ZB_LOG_ERROR, ZB_MODULE_HCI, ZB_STATUS_NONE, "Unknown expected param type.");
        break;
    }
    ZB_HCI_TO_LE(commandFailure, record.opcode, status, parameter);
}

// Delivers `status` as the event `eventCode` would have carried it. False
// when the event has no descriptor.
bool deliverAsEvent(uint8_t eventCode, uint8_t matchKind, const ZB_HCI_EXPECTED_EVENT& record, ZB_STATUS status) {
    const ZB_HCI_EVT_DESC* desc = ZB_HCI_EventDescriptor(eventCode);
    if (desc == nullptr) return false;
    if (eventCode == kEvtLeMeta) {
        failLe(record, status);
        return true;
    }
    uintptr_t slots[ZB_HCI_EVT_MAX_SLOTS] = {};
    buildFailureSlots(desc, matchKind, record, status, slots);
    ZB_HCI_DispatchEvent(eventCode, slots);
    return true;
}

bool noFailureOnRelease(const ZB_HCI_EXPECTED_EVENT& record) {
    switch (record.eventCode) {
    case kEvtConnectionComplete:
    case kEvtDisconnectionComplete:
    case kEvtModeChange:
    case kEvtSyncConnectionComplete:
        return true;
    case kEvtCommandStatus:
        switch (record.commandId) {
        case ZB_HCI_CMD_ID_CREATE_CNCT:
        case ZB_HCI_CMD_ID_DISC:
        case ZB_HCI_CMD_ID_ADD_SCO_CNCT:
        case ZB_HCI_CMD_ID_ACCEPT_CNCT_REQ:
        case ZB_HCI_CMD_ID_REJ_CNCT_REQ:
        case ZB_HCI_CMD_ID_ACCEPT_SYNCHRONOUS_CNCT:
        case ZB_HCI_CMD_ID_REJ_SYNCHRONOUS_CNCT:
        case ZB_HCI_CMD_ID_SNIFF_MODE:
        case ZB_HCI_CMD_ID_EXIT_SNIFF_MODE:
            return true;
        default:
            return false;
        }
    default:
        return false;
    }
}

} // namespace

// ---- Command queue ---------------------------------------------------------------------------

ZB_STATUS ZB_HCICmdQ_Init(void) {
    // A reset initialises again: give back what an earlier run left.
    if (gCmd.entries != nullptr) {
        for (uint16_t i = 0; i < gCmd.count; ++i) ZB_Free(gCmd.entries[i].packet);
        ZB_Free(gCmd.entries);
    }
    gCmd = {};
    const uint16_t capacity = hciConfig().cmdQueueEntries;
    gCmd.entries = static_cast<CmdEntry*>(ZB_Calloc(sizeof(CmdEntry) * (capacity ? capacity : 1)));
    if (gCmd.entries == nullptr) return ZB_STATUS_OUT_OF_MEMORY;
    gCmd.capacity = capacity;
    gCmd.transportReady = true;
    ZB_HCIFlow_NumCmdPktsAllowed = 1;
    return ZB_OK;
}

ZB_STATUS ZB_HCICmdQ_Enqueue(uint8_t* packet, uint16_t length, const ZB_HCI_EXPECTED_EVENT* record) {
    if (gCmd.entries == nullptr || record == nullptr) {
        ZB_Free(packet);
        return gCmd.entries == nullptr ? ZB_STATUS_NOT_INITIALIZED : ZB_STATUS_INVALID_PARAMETERS;
    }
    if (gCmd.count > gCmd.capacity) ZB_SoftAssert();
    if (gCmd.count >= gCmd.capacity) {
        ZB_Free(packet);
        return ZB_HCI_CMD_QUEUE_FULL;
    }
    gCmd.entries[gCmd.count] = {packet, length, *record};
    ++gCmd.count;
    if (gCmd.count > gCmd.highWater) gCmd.highWater = gCmd.count;
    if (ZB_HCIFlow_NumCmdPktsAllowed != 0 && gCmd.transportReady) ZB_HCICmdQ_SendNext();
    return ZB_OK;
}

void ZB_HCICmdQ_SendNext(void) {
    if (gCmd.count == 0 || gCmd.entries == nullptr) {
        ZB_SoftAssert();
        return;
    }
    if (gCmd.count > gCmd.capacity || ZB_HCIFlow_NumCmdPktsAllowed == 0 || !gCmd.transportReady) ZB_SoftAssert();

    // The head leaves the queue before anything is delivered, so a waiter
    // that sends again from its callback never sees this entry at the head.
    CmdEntry head = gCmd.entries[0];
    std::memmove(&gCmd.entries[0], &gCmd.entries[1], sizeof(CmdEntry) * size_t(gCmd.count - 1));
    --gCmd.count;

    const uint16_t opcode = head.record.opcode;
    const bool answered = opcode != kOpHostNumCompleted;
    uint16_t index = 0;
    if (answered) {
        ZB_STATUS status = ZB_HCIExpEvQ_AddEvent(&head.record, &index);
        if (status != ZB_OK) {
            ZB_LOG_TEXT(ZB_LOG_ERROR, ZB_MODULE_HCI, "Unable to add opcode 0x%x to expected event queue with status %!",
                        unsigned(opcode), unsigned(status));
            ZB_SoftAssert();
            ZB_ErrorRestart(ZB_HCI_EXPECTED_EVENT_ORPHANED, ZB_HCI_OpcodeName(opcode));
        }
    }

    if (head.length < 1 || head.packet[0] != ZB_HCI_PKT_COMMAND) ZB_SoftAssert();
    if (opcode != kOpVendorPassThrough &&
        (head.length < 3 || uint16_t(head.packet[1] | (head.packet[2] << 8)) != opcode)) {
        ZB_SoftAssert();
    }

    const uint16_t paramLength = head.length > 4 ? uint16_t(head.length - 4) : 0;
    ZB_MBUF_Storage storage;
    ZB_MBUF_Init(&storage.header, 1);
    if (paramLength != 0) ZB_MBUF_Append(&storage.header, head.packet + 4, paramLength, ZB_MBUF_REF);
    ZB_STATUS status = ZB_HCIIfc_Send_Req(ZB_HCI_PKT_COMMAND, opcode, &storage.header, paramLength);
    ZB_MBUF_Reset(&storage.header);

    if (status != ZB_OK && status != ZB_HCI_TX_COMPLETE) {
        if (answered) {
            ZB_STATUS removed = ZB_HCIExpEvQ_RemoveEvent(index);
            if (removed != ZB_OK) {
                ZB_LOG_TEXT(ZB_LOG_ERROR, ZB_MODULE_HCI, "ZB_HCIExpEvQ_RemoveEvent failed: %!", unsigned(removed));
            }
        }
        ZB_LOG(ZB_LOG_ERROR, ZB_MODULE_HCI, status, "ZB_HCIIfc_SendHciCommand failed");
        ZB_Free(head.packet);
        ZB_HCIExpEvQ_ReportFailure(status, &head.record);
        return;
    }

    if (answered) {
        if (ZB_HCIFlow_NumCmdPktsAllowed == 0) {
            ZB_SoftAssert();
        } else {
            --ZB_HCIFlow_NumCmdPktsAllowed;
        }
    }
    if (status == ZB_OK) {
        gCmd.transportReady = false;
    } else if (gCmd.count != 0 && ZB_HCIFlow_NumCmdPktsAllowed != 0 && gCmd.transportReady) {
        registerImmediate(ZB_HCICmdQ_Pump, nullptr);
    }
    ZB_Free(head.packet);
}

void ZB_HCICmdQ_SendCompleted(void) {
    gCmd.transportReady = true;
    if (gCmd.count != 0 && ZB_HCIFlow_NumCmdPktsAllowed != 0) ZB_HCICmdQ_SendNext();
}

void ZB_HCICmdQ_Pump(ZB_DispatchArg* /*arg*/) {
    if (gCmd.count != 0 && ZB_HCIFlow_NumCmdPktsAllowed != 0 && gCmd.transportReady) ZB_HCICmdQ_SendNext();
}

void ZB_HCICmdQ_Flush(void) {
    if (gCmd.entries == nullptr) return;
    // Detach the entries first: a waiter told of the reset may queue anew.
    const uint16_t count = gCmd.count;
    CmdEntry* taken = static_cast<CmdEntry*>(ZB_Malloc(sizeof(CmdEntry) * (count ? count : 1)));
    if (taken == nullptr) {
        // No room for the copy: fail them in place, nobody re-enters safely anyway.
        for (uint16_t i = 0; i < count; ++i) ZB_Free(gCmd.entries[i].packet);
        gCmd.count = 0;
    } else {
        std::memcpy(taken, gCmd.entries, sizeof(CmdEntry) * count);
        gCmd.count = 0;
        for (uint16_t i = 0; i < count; ++i) {
            if (taken[i].record.opcode != kOpHostNumCompleted) {
                ZB_HCIExpEvQ_ReportFailure(ZB_STATUS_RESET_IN_PROGRESS, &taken[i].record);
            }
            ZB_Free(taken[i].packet);
        }
        ZB_Free(taken);
    }
    if (ZB_HCIFlow_NumCmdPktsAllowed == 0) ZB_HCIFlow_NumCmdPktsAllowed = 1;
    gCmd.transportReady = true;
}

void ZB_HCICmdQ_Dump(void) {
    ZB_Printf("HciCmdQueue:\n");
    ZB_Printf("   %d cmds queued: \n", int(gCmd.count));
    ZB_Printf("   queueHighWaterMark = %d\n", int(gCmd.highWater));
    ZB_Printf("   Command Transport Ready = %s\n", gCmd.transportReady ? "TRUE" : "FALSE");
    ZB_Printf("   ZB_HCIFlow_NumCmdPktsAllowed = %d\n", int(ZB_HCIFlow_NumCmdPktsAllowed));
}

uint16_t ZB_HCICmdQ_Count(void) { return gCmd.count; }
uint16_t ZB_HCICmdQ_HighWaterMark(void) { return gCmd.highWater; }
bool ZB_HCICmdQ_TransportReady(void) { return gCmd.transportReady; }

// ---- Expected-event queue -----------------------------------------------------------------------

ZB_STATUS ZB_HCIExpEvQ_Init(void) {
    if (gExp.timer != 0) ZB_Dispatch_CancelFunc(gExp.timer);
    ZB_Free(gExp.records);
    gExp = {};
    const uint16_t capacity = hciConfig().cmdQueueEntries;
    gExp.records = static_cast<ZB_HCI_EXPECTED_EVENT*>(
        ZB_Calloc(sizeof(ZB_HCI_EXPECTED_EVENT) * (capacity ? capacity : 1)));
    if (gExp.records == nullptr) return ZB_STATUS_OUT_OF_MEMORY;
    gExp.capacity = capacity;
    return ZB_OK;
}

ZB_STATUS ZB_HCIExpEvQ_AddEvent(const ZB_HCI_EXPECTED_EVENT* record, uint16_t* index) {
    if (record == nullptr || gExp.records == nullptr) return ZB_STATUS_INVALID_PARAMETERS;
    ZB_HCI_EXPECTED_EVENT copy = *record;
    copy.deadline = deadlineFor(copy, nowSeconds());
    if (gExp.count >= gExp.capacity) return ZB_HCI_CB_LIST_FULL;
    gExp.records[gExp.count] = copy;
    if (index != nullptr) *index = gExp.count;
    ++gExp.count;
    rearmTimer();
    return ZB_OK;
}

ZB_STATUS ZB_HCIExpEvQ_RemoveEvent(uint16_t index) {
    if (index >= gExp.count) {
        ZB_SoftAssert();
        return ZB_HCI_EXPECTED_EVENT_NOT_FOUND;
    }
    removeAt(index);
    rearmTimer();
    return ZB_OK;
}

bool ZB_HCIExpEvQ_TakeCommandComplete(ZB_ByteStream* params, uint16_t opcode, ZB_HCI_EXPECTED_EVENT* out) {
    return take(kEvtCommandComplete, params, opcode, out);
}

bool ZB_HCIExpEvQ_TakeCommandStatus(ZB_ByteStream* params, uint16_t opcode, ZB_HCI_EXPECTED_EVENT* out) {
    return take(kEvtCommandStatus, params, opcode, out);
}

bool ZB_HCIExpEvQ_TakeEvent(uint8_t eventCode, ZB_ByteStream* params, uint16_t opcode, ZB_HCI_EXPECTED_EVENT* out) {
    return take(eventCode, params, opcode, out);
}

bool ZB_HCIExpEvQ_FindFirst(uint8_t eventCode, uint16_t* index) {
    for (uint16_t i = 0; i < gExp.count; ++i) {
        if (answers(gExp.records[i], eventCode)) {
            if (index != nullptr) *index = i;
            return true;
        }
    }
    return false;
}

bool ZB_HCIExpEvQ_FindNext(uint8_t eventCode, uint16_t* index) {
    if (index == nullptr) return false;
    for (uint32_t i = uint32_t(*index) + 1; i < gExp.count; ++i) {
        if (answers(gExp.records[i], eventCode)) {
            *index = uint16_t(i);
            return true;
        }
    }
    return false;
}

ZB_HCI_EXPECTED_EVENT* ZB_HCIExpEvQ_Get(uint16_t index) {
    return index < gExp.count ? &gExp.records[index] : nullptr;
}

uint16_t ZB_HCIExpEvQ_Count(void) { return gExp.count; }

void ZB_HCIExpEvQ_Flush(ZB_HCI_CONNECTION* connection) {
    const bool acl = ZB_HCI_IsAclConnection(connection);
    if (!acl && !ZB_HCI_IsLeConnection(connection) && !ZB_HCI_IsScoConnection(connection)) {
        ZB_LOG(ZB_LOG_ERROR, ZB_MODULE_HCI, ZB_STATUS_INVALID_PARAMETERS, "ZB_HCIExpEvQ_Flush: %x",
               unsigned(reinterpret_cast<uintptr_t>(connection)));  // may be stale: not read
        return;
    }
    for (int i = int(gExp.count) - 1; i >= 0; --i) {
        // A delivered failure may have changed the queue under us.
        if (i >= int(gExp.count)) continue;
        const ZB_HCI_EXPECTED_EVENT& record = gExp.records[i];
        const uint8_t kind = commandMatchKind(record);
        const bool byHandle = kind == ZB_HCI_MATCH_HANDLE && record.matchHandle == connection->lmHandle;
        const bool byAddr = acl && kind == ZB_HCI_MATCH_ADDR && std::memcmp(record.matchAddr, connection->acl.addr, 6) == 0;
        if (!byHandle && !byAddr) continue;
        const ZB_HCI_EXPECTED_EVENT taken = record;
        ZB_LOG(ZB_LOG_DEFAULT, ZB_MODULE_HCI, ZB_HCI_EXPECTED_EVENT_CONN_RELEASED, "Handle disconnected: %d, expected %2x",
               int(connection->lmHandle), unsigned(taken.eventCode));
        removeAt(uint16_t(i));
        rearmTimer();
        if (!noFailureOnRelease(taken)) ZB_HCIExpEvQ_ReportFailure(ZB_HCI_EXPECTED_EVENT_CONN_RELEASED, &taken);
    }
}

void ZB_HCIExpEvQ_FailAll(void) {
    // Only the records queued now; a waiter may queue a new command while told.
    for (int i = int(gExp.count) - 1; i >= 0; --i) {
        if (i >= int(gExp.count)) continue;
        const ZB_HCI_EXPECTED_EVENT taken = gExp.records[i];
        removeAt(uint16_t(i));
        rearmTimer();
        ZB_HCIExpEvQ_ReportFailure(ZB_STATUS_RESET_IN_PROGRESS, &taken);
    }
}

void ZB_HCIExpEvQ_SetVendorMatcher(ZB_HCIExpEvQ_VendorMatcher matcher) { gVendorMatcher = matcher; }

void ZB_HCI_SetExpectedEventTimeoutHook(ZB_HCI_ExpectedEventTimeoutHook hook) { gTimeoutHook = hook; }

void ZB_HCIExpEvQ_TimeoutFunc(ZB_DispatchArg* arg) {
    if (arg == nullptr || arg->data == nullptr || arg->size != int16_t(sizeof(ZB_HCI_EXPECTED_EVENT))) {
        ZB_SoftAssert();
        return;
    }
    ZB_HCI_EXPECTED_EVENT record;
    std::memcpy(&record, arg->data, sizeof record);
    ZB_HCIExpEvQ_Timeout(&record);
}

void ZB_HCIExpEvQ_Timeout(const ZB_HCI_EXPECTED_EVENT* record) {
    if (record == nullptr) return;
    const uint8_t eventCode = record->eventCode;
    ZB_HCIExpEvQ_ReportFailure(ZB_HCI_EXPECTED_EVENT_TIMEOUT, record);
    // A lost answer must not stall the queue.
    if ((eventCode == kEvtCommandComplete || eventCode == kEvtCommandStatus) && ZB_HCIFlow_NumCmdPktsAllowed == 0) {
        ZB_HCIFlow_NumCmdPktsAllowed = 1;
        registerImmediate(ZB_HCICmdQ_Pump, nullptr);
    }
}

void ZB_HCIExpEvQ_ReportFailure(ZB_STATUS status, const ZB_HCI_EXPECTED_EVENT* record) {
    if (record == nullptr) {
        ZB_SoftAssert();
        return;
    }
    const bool timedOut = status == ZB_HCI_EXPECTED_EVENT_TIMEOUT;
    ZB_LOG_TEXT(ZB_LOG_ERROR, ZB_MODULE_HCI, "HCI expected event %d with opcode %s (0x%x) %s, reason is %!",
                int(record->eventCode), ZB_HCI_OpcodeName(record->opcode), unsigned(record->opcode),
                timedOut ? "timedout" : "error", unsigned(status));
    if (ZB_OS_CoreDumpInProgress()) {
        ZB_LOG_TEXT(ZB_LOG_DEFAULT, ZB_MODULE_HCI,
                    "Controller core dump is in progress, don't trigger expected event timeouts");
        return;
    }
    if (timedOut) {
        if (gTimeoutHook == nullptr) {
            ZB_SoftAssert();
        } else {
            gTimeoutHook(status, record->opcode,
                         record->opcode == kOpVendorPassThrough ? record->vendorSubcode : uint8_t(0));
        }
    }
    switch (record->eventCode) {
    case kEvtCommandComplete: {
        if (record->complete.decoder == nullptr) return;  // nobody waits for the values
        uint8_t none = 0;
        ZB_ByteStream empty;
        ByteStream_Init(empty, &none, 1);
        ByteStream_Open(empty, BYTESTREAM_READ);
        ByteStream_SetSize(empty, 0);
        record->complete.decoder(status, record->complete.callback, &empty);
        return;
    }
    case kEvtCommandStatus:
        ZB_HCIExpEvQ_FailCompletionEvent(record, status);
        return;
    default:
        if (!deliverAsEvent(record->eventCode, commandMatchKind(*record), *record, status)) {
            ZB_LOG(ZB_LOG_ERROR, ZB_MODULE_HCI, ZB_STATUS_NONE, "Failed to find event descriptor for %x",
                   unsigned(record->eventCode));
        }
        return;
    }
}

void ZB_HCIExpEvQ_FailCompletionEvent(const ZB_HCI_EXPECTED_EVENT* record, ZB_STATUS status) {
    if (record == nullptr) {
        ZB_SoftAssert();
        return;
    }
    const ZB_HCI_CMD_DESC* desc = commandDesc(record->commandId);
    const uint8_t eventCode = desc != nullptr ? desc->eventCode : 0;
    if (desc == nullptr || eventCode == 0 || !deliverAsEvent(eventCode, desc->matchKind, *record, status)) {
        ZB_LOG_TEXT(ZB_LOG_ERROR, ZB_MODULE_HCI, "%! (%d)", unsigned(ZB_HCI_EVENT_TABLE_ERROR), int(eventCode));
        ZB_SoftAssert();
    }
}

// ---- Start-up hooks ----------------------------------------------------------------------

// The command queue's section of the stack dump.
void ZB_HCICmdQ_InstallHooks(void) {
    ZB_StackDump_AddSection(ZB_DUMP_HCI_COMMANDS, ZB_HCICmdQ_Dump);
}

namespace {

const ZB_StartupHook kHooks(ZB_HCICmdQ_InstallHooks);

} // namespace
