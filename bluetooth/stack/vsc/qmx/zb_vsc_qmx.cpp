// The second controller family (chipset ids 2000-3999) as far as it goes so
// far: its command-status hook, its installation and its vendor event
// parser. Its template has no operation yet, so every entry point answers
// 3601 on these chipsets.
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

const ZB_VSC_FUNCTIONS_TABLE ZB_VSC_QmxTemplate = {};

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
