// The second controller family (chipset ids 2000-3999) as far as it goes so
// far: its command-status hook, its installation, its vendor event parser,
// its completion parsers and its first encoder. The operations it has no
// encoder for yet answer 3601 on these chipsets.
#include "bluetooth/stack/vsc/qmx/zb_vsc_qmx.h"

#include "bluetooth/stack/vsc/zb_vsc_family.h"

namespace {

ZB_VSC_EVENT_CALLBACKS gCallbacks = {};
ZB_VSC_EVENT_CALLBACKS gHandlers = {};

// A successful Command Status never completes a command of this family
// that waits for Command Complete; a failed one is logged.
uint8_t qmxCommandStatusHook(ZB_STATUS status, uint16_t opcode, uint8_t subcode) {
    ZB_VSC_LogFailedCommandStatus(status, opcode, subcode);
    return 0;
}


} // namespace

// ---- Completions ----------------------------------------------------------------------------

void ZB_VSC_QmxRawRssiComplete(ZB_STATUS status, ZB_HCI_Callback callback, ZB_ByteStream* params) {
    status = ZB_VSC_CheckReturnLength(status, params, 4);
    uint16_t handle = 0;
    int8_t rssi = 0;
    if (status == ZB_OK) {
        handle = ByteStream_GetUINT16_LE(*params);
        // Sixteenths of a dB: the whole dB are bits 4 to 11.
        rssi = static_cast<int8_t>(static_cast<uint8_t>(ByteStream_GetUINT16_LE(*params) >> 4));
    } else {
        ZB_LOG(ZB_LOG_ERROR, ZB_MODULE_VSC, status, "status %d, ConnectionHandle 0x%x, rssi 0x%x, hlCb 0x%x", status,
               0, 0, static_cast<unsigned>(reinterpret_cast<uintptr_t>(callback)));
    }
    if (ZB_VSC_CallbackGiven(callback))
        reinterpret_cast<BT_VSC_HandleByteCb>(callback)(status, handle, static_cast<uint8_t>(rssi));
}

void ZB_VSC_QmxTransportSwitchStatsComplete(ZB_STATUS status, ZB_HCI_Callback callback, ZB_ByteStream* params) {
    status = ZB_VSC_CheckReturnLength(status, params, 16);
    uint32_t counters[4] = {};
    if (status == ZB_OK) {
        for (uint32_t& c : counters) c = ByteStream_GetUINT32_LE(*params);
    } else {
        ZB_LOG(ZB_LOG_ERROR, ZB_MODULE_VSC, status,
               "status %d, total %d, successful %d, downgraded %d, involuntaryDowngraded %d, hlCb 0x%x", status, 0, 0,
               0, 0, static_cast<unsigned>(reinterpret_cast<uintptr_t>(callback)));
    }
    if (ZB_VSC_CallbackGiven(callback)) reinterpret_cast<BT_VSC_CountersCb>(callback)(status, counters, 4);
}

// ---- Encoders ---------------------------------------------------------------------------------

namespace {

ZB_STATUS qmxSetConnectionDescriptor(ZB_HCI_CONNECTION* connection, uint32_t descriptor, uint16_t duration,
                                     BT_VSC_StatusCb cb) {
    ZB_ByteStream bs;
    if (ZB_STATUS s = ZB_VSC_CreateCommand(&bs); s != ZB_OK) return s;
    ByteStream_PutUINT8(bs, 1);
    ByteStream_PutUINT16_LE(bs, connection != nullptr ? connection->lmHandle : ZB_HCI_NO_HANDLE);
    ByteStream_PutUINT32_LE(bs, descriptor);
    // The controller counts in units of 0.8 ms; the low 16 bits of the product go out.
    const double units = static_cast<double>(duration) * 1.25;
    ByteStream_PutUINT16_LE(bs, static_cast<uint16_t>(static_cast<uint32_t>(units)));
    return ZB_VSC_SendCommand(0x3C2, ByteStream_GetDataPointer(bs), static_cast<uint8_t>(ByteStream_GetPos(bs)),
                              ZB_HCI_CB(cb), ZB_VSC_QmxStatusComplete);
}

ZB_VSC_FUNCTIONS_TABLE makeTemplate() {
    ZB_VSC_FUNCTIONS_TABLE t = {};
    t.SetConnectionDescriptor = qmxSetConnectionDescriptor;
    return t;
}

} // namespace

const ZB_VSC_FUNCTIONS_TABLE ZB_VSC_QmxTemplate = makeTemplate();

void ZB_VSC_QmxFillTable(ZB_VSC_FUNCTIONS_TABLE* table) {
    if (table != nullptr) *table = ZB_VSC_QmxTemplate;
    ZB_HCI_SetVendorStatusHook(qmxCommandStatusHook);
    // This family pairs completions by opcode alone.
    ZB_HCIExpEvQ_SetVendorMatcher(nullptr);
}

void ZB_VSC_QmxInstallEventHook(ZB_VSC_EventParser* hook, const ZB_VSC_EVENT_CALLBACKS* callbacks) {
    if (hook != nullptr) *hook = ZB_VSC_QmxEventParser;
    if (callbacks != nullptr) gCallbacks = *callbacks;
}

void ZB_VSC_QmxSetHandlerRecord(const ZB_VSC_EVENT_CALLBACKS* record) {
    if (record != nullptr) gHandlers = *record;
}

// ---- Vendor events ---------------------------------------------------------------------------

namespace {

bool readable(const ZB_ByteStream* bs, uint16_t n) { return ZB_VSC_Readable(bs, n); }

const uint8_t* here(const ZB_ByteStream* bs) { return ZB_VSC_ReadPointer(bs); }

void unhandled(uint16_t code) {
    ZB_LOG(ZB_LOG_ERROR, ZB_MODULE_VSC, ZB_STATUS_NONE, "Unhandled Vendor Specific Event: 0x%x", unsigned{code});
}

void dropShort(uint16_t code, const ZB_ByteStream* bs) { ZB_VSC_DropShortEvent(code, bs); }

// A fixed-size record: delivered only when the event holds exactly it, so
// that no member reads past the event or past the record.
void record(uint16_t code, ZB_ByteStream* bs, uint16_t size, void (*member)(const uint8_t*, uint8_t)) {
    if (member == nullptr) return;
    if (ByteStream_NumReadBytesAvail(*bs) != size) {
        ZB_SoftAssert();
        return dropShort(code, bs);
    }
    member(here(bs), static_cast<uint8_t>(size));
}

} // namespace

void ZB_VSC_QmxResetForTesting(void) {
    gCallbacks = {};
    gHandlers = {};
}

void ZB_VSC_QmxEventParser(ZB_ByteStream* bs) {
    if (!readable(bs, 2)) return dropShort(0, bs);
    const uint16_t code = ByteStream_GetUINT16_LE(*bs);
    const ZB_VSC_EVENT_CALLBACKS& cb = gCallbacks;
    switch (code) {
    case 0x0800: {
        if (!readable(bs, 4)) return dropShort(code, bs);
        const uint16_t handle = ByteStream_GetUINT16_LE(*bs);
        const uint8_t state = ByteStream_GetUINT8(*bs);
        ByteStream_Skip(*bs, 1);
        ZB_HCI_CONNECTION* connection = ZB_HCI_ConnectionFromHandle(handle);
        if (connection == nullptr) return unhandled(code);
        if (cb.remoteSleepStateCb != nullptr) cb.remoteSleepStateCb(connection, (state & 1) == 0 ? 1 : 0);
        return;
    }
    case 0x1600: {
        if (!readable(bs, 1)) return dropShort(code, bs);
        if (ByteStream_GetUINT8(*bs) != 1) return unhandled(code);
        const uint16_t n = ByteStream_NumReadBytesAvail(*bs) / 2;
        if (n == 0) {
            ZB_LOG(ZB_LOG_ERROR, ZB_MODULE_VSC, ZB_HCI_BAD_EVENT_PARM_LEN, "LostDevice size is zero");
            return unhandled(code);
        }
        const uint8_t* first = here(bs);
        if (cb.lostDevicesCb != nullptr)
            cb.lostDevicesCb(first, static_cast<uint8_t>(n), first + n, static_cast<uint8_t>(n));
        return;
    }
    case 0x1900:
        if (!readable(bs, 2 + 30)) return dropShort(code, bs);
        // Problem reports are switched on by an operation this family does
        // not have yet: they stay off.
        return unhandled(code);
    case 0x2300: {
        if (cb.hdrConnPacketTypeCb == nullptr) return;
        if (!readable(bs, 6)) return dropShort(code, bs);
        const uint16_t handle = ByteStream_GetUINT16_LE(*bs);
        const uint32_t value = ByteStream_GetUINT32_LE(*bs);
        cb.hdrConnPacketTypeCb(handle, value);
        return;
    }
    case 0x2400: {
        if (cb.hdrPacketTypePreferenceCb == nullptr) return;
        if (!readable(bs, 3)) return dropShort(code, bs);
        const uint16_t handle = ByteStream_GetUINT16_LE(*bs);
        const uint8_t value = ByteStream_GetUINT8(*bs);
        cb.hdrPacketTypePreferenceCb(handle, value);
        return;
    }
    case 0xE90C: {
        if (!readable(bs, 3)) return dropShort(code, bs);
        const uint16_t handle = ByteStream_GetUINT16_LE(*bs);
        const uint8_t error = ByteStream_GetUINT8(*bs);
        ZB_VSC_DeliverTransportSwitch(gHandlers, cb, handle, error);
        return;
    }
    case 0xFF01:
    case 0xFF08:
        return;
    case 0xFF06: return record(code, bs, ZB_VSC_QMX_STATS_LONG_LENGTH, cb.statisticsCb19);
    case 0xFF07: return record(code, bs, ZB_VSC_QMX_STATS_SHORT_LENGTH, cb.statisticsCb20);
    case 0xFF09: return record(code, bs, 251, cb.reportCb8);
    case 0xFF0A: return record(code, bs, 220, cb.reportCb9);
    case 0xFF11: return record(code, bs, 64, cb.reportCb10);
    case 0xFF12: return record(code, bs, 224, cb.reportCb11);
    case 0xFF13: return record(code, bs, 218, cb.reportCb12);
    case 0xFF14: return record(code, bs, 240, cb.reportCb13);
    case 0xFF8E:
        // The receiver copies a whole pipe statistics record.
        if (cb.pipeStatsReportCb == nullptr) return;
        if (!readable(bs, ZB_VSC_PIPE_STATS_LENGTH)) return dropShort(code, bs);
        cb.pipeStatsReportCb(here(bs));
        return;
    default:
        return unhandled(code);
    }
}
