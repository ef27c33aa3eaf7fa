// The receiving half of the first family: installation, the HCI hooks, the
// completion parsers and the vendor event parser. Every read of controller
// bytes is checked first: a short completion reaches its callback as a
// failure, a short event is logged and dropped.
#include "bluetooth/stack/vsc/bcm/zb_vsc_bcm.h"

#include "bluetooth/stack/vsc/zb_vsc_family.h"

namespace {

ZB_VSC_EVENT_CALLBACKS gCallbacks = {};
ZB_VSC_EVENT_CALLBACKS gHandlers = {};
ZB_VSC_AUDIO_SYNC_CALLBACKS gAudioSync = {};
BT_VSC_WordCb gPendingPowerConsumption = nullptr;

constexpr uint16_t kLeMetaOpcode = 0xFCE9;

template <typename Cb>
Cb as(ZB_HCI_Callback callback) {
    return reinterpret_cast<Cb>(callback);
}

bool present(ZB_HCI_Callback callback) { return ZB_VSC_CallbackGiven(callback); }

unsigned pointerBits(ZB_HCI_Callback callback) {
    return static_cast<unsigned>(reinterpret_cast<uintptr_t>(callback));
}

bool readable(const ZB_ByteStream* bs, uint16_t n) { return ZB_VSC_Readable(bs, n); }

ZB_STATUS checkLength(ZB_STATUS status, const ZB_ByteStream* params, uint16_t need) {
    return ZB_VSC_CheckReturnLength(status, params, need);
}

void logFailure(ZB_STATUS status) {
    if (status != ZB_OK) ZB_LOG(ZB_LOG_ERROR, ZB_MODULE_VSC, status, "status %!", status);
}

void dropShortEvent(uint8_t code, const ZB_ByteStream* bs) { ZB_VSC_DropShortEvent(code, bs); }

const uint8_t* here(const ZB_ByteStream* bs) { return ZB_VSC_ReadPointer(bs); }

} // namespace

bool ZB_VSC_CallbackGiven(ZB_HCI_Callback callback) {
    return callback != nullptr && callback != ZB_HCI_NoCallback;
}

// A successful completion whose return parameters are shorter than its
// fields fails with 608 instead: the caller must not take zeros for values.
ZB_STATUS ZB_VSC_CheckReturnLength(ZB_STATUS status, const ZB_ByteStream* params, uint16_t need) {
    if (status != ZB_OK || readable(params, need)) return status;
    ZB_LOG(ZB_LOG_ERROR, ZB_MODULE_VSC, ZB_HCI_BAD_EVENT_PARM_LEN, "Short return parameters: %d bytes, need %d",
           params != nullptr ? ByteStream_NumReadBytesAvail(*params) : 0, need);
    return ZB_HCI_BAD_EVENT_PARM_LEN;
}

// ---- Installation -------------------------------------------------------------------------

void ZB_VSC_BcmFillTable(ZB_VSC_FUNCTIONS_TABLE* table) {
    if (table != nullptr) *table = ZB_VSC_BcmTemplate;
    ZB_HCI_SetVendorStatusHook(ZB_VSC_BcmCommandStatusHook);
    ZB_HCIExpEvQ_SetVendorMatcher(ZB_VSC_BcmCompleteMatchHook);
}

void ZB_VSC_BcmInstallEventHook(ZB_VSC_EventParser* hook, const ZB_VSC_EVENT_CALLBACKS* callbacks) {
    if (hook != nullptr) *hook = ZB_VSC_BcmEventParser;
    if (callbacks != nullptr) gCallbacks = *callbacks;
}

void ZB_VSC_BcmSetHandlerRecord(const ZB_VSC_EVENT_CALLBACKS* record) {
    if (record != nullptr) gHandlers = *record;
}

void ZB_VSC_BcmResetForTesting(void) {
    gCallbacks = {};
    gHandlers = {};
    gAudioSync = {};
    gPendingPowerConsumption = nullptr;
}

// ---- HCI hooks ---------------------------------------------------------------------------

uint8_t ZB_VSC_BcmCommandStatusHook(ZB_STATUS status, uint16_t opcode, uint8_t subcode) {
    ZB_VSC_LogFailedCommandStatus(status, opcode, subcode);
    return (status == ZB_OK && (opcode & 0x3FF) == 0) ? 1 : 0;
}

bool ZB_VSC_BcmCompleteMatchHook(ZB_ByteStream* params, uint16_t opcode, uint8_t subcode) {
    if (opcode != kLeMetaOpcode) return true;
    // A completion without its echoed sub-operation belongs to no LE meta command.
    if (!readable(params, 1)) return false;
    return ByteStream_GetUINT8(*params) == subcode;
}

// ---- Completion parsers ---------------------------------------------------------------------

void ZB_VSC_BcmStatusComplete(ZB_STATUS status, ZB_HCI_Callback callback, ZB_ByteStream*) {
    if (status != ZB_OK)
        ZB_LOG(ZB_LOG_ERROR, ZB_MODULE_VSC, status, "status %d, hlCb 0x%x", status, pointerBits(callback));
    if (present(callback)) as<BT_VSC_StatusCb>(callback)(status);
}

void ZB_VSC_BcmByteComplete(ZB_STATUS status, ZB_HCI_Callback callback, ZB_ByteStream* params) {
    status = checkLength(status, params, 1);
    uint8_t value = 0;
    if (status == ZB_OK) {
        value = ByteStream_GetUINT8(*params);
    } else {
        ZB_LOG(ZB_LOG_ERROR, ZB_MODULE_VSC, status, "status %d, Byte 0x%x, hlCb 0x%x", status, 0,
               pointerBits(callback));
    }
    if (present(callback)) as<BT_VSC_ByteCb>(callback)(status, value);
}

void ZB_VSC_BcmHandleByteComplete(ZB_STATUS status, ZB_HCI_Callback callback, ZB_ByteStream* params) {
    status = checkLength(status, params, 3);
    uint16_t handle = 0;
    uint8_t value = 0;
    if (status == ZB_OK) {
        handle = ByteStream_GetUINT16_LE(*params);
        value = ByteStream_GetUINT8(*params);
    } else {
        ZB_LOG(ZB_LOG_ERROR, ZB_MODULE_VSC, status, "status %d, ConnectionHandle 0x%x, Byte 0x%x, hlCb 0x%x", status,
               0, 0, pointerBits(callback));
    }
    if (present(callback)) as<BT_VSC_HandleByteCb>(callback)(status, handle, value);
}

void ZB_VSC_BcmProfilingStatsComplete(ZB_STATUS status, ZB_HCI_Callback callback, ZB_ByteStream* params) {
    status = checkLength(status, params, 8);
    uint16_t v[4] = {};
    if (status == ZB_OK) {
        for (uint16_t& x : v) x = ByteStream_GetUINT16_LE(*params);
    } else {
        ZB_LOG(ZB_LOG_ERROR, ZB_MODULE_VSC, status, "status %!, transmitting %d, receiving %d, sleep %d, others %d",
               status, 0, 0, 0, 0);
    }
    if (present(callback)) as<BT_VSC_ProfilingCb>(callback)(status, v[0], v[1], v[2], v[3]);
}

void ZB_VSC_BcmEnhancedProfilingStatsComplete(ZB_STATUS status, ZB_HCI_Callback callback, ZB_ByteStream* params) {
    // Command type, four 16-bit percentages, thirty-two 32-bit counters.
    status = checkLength(status, params, 1 + 4 * 2 + 32 * 4);
    ZB_VSC_ENHANCED_PROFILING_STATS stats = {};
    if (status == ZB_OK) {
        stats.words[0] = ByteStream_GetUINT8(*params);
        for (size_t i = 1; i <= 4; ++i) stats.words[i] = ByteStream_GetUINT16_LE(*params);
        for (size_t i = 5; i < ZB_VSC_ENHANCED_PROFILING_WORDS; ++i) stats.words[i] = ByteStream_GetUINT32_LE(*params);
    } else {
        ZB_LOG(ZB_LOG_ERROR, ZB_MODULE_VSC, status, "EnhancedProfilingStats VSC failed with status %!", status);
    }
    if (present(callback)) as<BT_VSC_EnhancedProfilingCb>(callback)(status, &stats);
}

void ZB_VSC_BcmPaCountersComplete(ZB_STATUS status, ZB_HCI_Callback callback, ZB_ByteStream* params) {
    status = checkLength(status, params, 8);
    uint32_t internalPa = 0;
    uint32_t externalPa = 0;
    if (status == ZB_OK) {
        internalPa = ByteStream_GetUINT32_LE(*params);
        externalPa = ByteStream_GetUINT32_LE(*params);
    } else {
        ZB_LOG(ZB_LOG_ERROR, ZB_MODULE_VSC, status, "status %!, iPACounter %d, ePACounter %d", status, 0, 0);
    }
    if (present(callback)) as<BT_VSC_PaCountersCb>(callback)(status, internalPa, externalPa);
}

void ZB_VSC_BcmWordComplete(ZB_STATUS status, ZB_HCI_Callback callback, ZB_ByteStream* params) {
    status = checkLength(status, params, 4);
    const uint32_t value = status == ZB_OK ? ByteStream_GetUINT32_LE(*params) : 0;
    logFailure(status);
    if (present(callback)) as<BT_VSC_WordCb>(callback)(status, value);
}

void ZB_VSC_BcmHandleWordComplete(ZB_STATUS status, ZB_HCI_Callback callback, ZB_ByteStream* params) {
    status = checkLength(status, params, 6);
    uint16_t handle = 0;
    uint32_t value = 0;
    if (status == ZB_OK) {
        handle = ByteStream_GetUINT16_LE(*params);
        value = ByteStream_GetUINT32_LE(*params);
    }
    logFailure(status);
    if (present(callback)) as<BT_VSC_HandleWordCb>(callback)(status, handle, value);
}

void ZB_VSC_BcmThreeBytesComplete(ZB_STATUS status, ZB_HCI_Callback callback, ZB_ByteStream* params) {
    status = checkLength(status, params, 3);
    uint8_t v[3] = {};
    if (status == ZB_OK) {
        for (uint8_t& x : v) x = ByteStream_GetUINT8(*params);
    }
    logFailure(status);
    if (present(callback)) as<BT_VSC_ThreeBytesCb>(callback)(status, v[0], v[1], v[2]);
}

void ZB_VSC_BcmDataComplete(ZB_STATUS status, ZB_HCI_Callback callback, ZB_ByteStream* params) {
    const uint16_t count = readable(params, 0) ? ByteStream_NumReadBytesAvail(*params) : 0;
    if (count < 2) {
        ZB_LOG(ZB_LOG_ERROR, ZB_MODULE_VSC, status, "Invalid data size %d", count);
        return;
    }
    const uint8_t* bytes = here(params);
    if (status != ZB_OK) {
        ZB_LOG(ZB_LOG_ERROR, ZB_MODULE_VSC, status, "hlCb 0x%x, data %@", pointerBits(callback), bytes,
               unsigned{count});
    }
    if (present(callback)) as<BT_VSC_DataCb>(callback)(status, bytes, static_cast<uint8_t>(count));
}

void ZB_VSC_BcmByteAlwaysComplete(ZB_STATUS status, ZB_HCI_Callback callback, ZB_ByteStream* params) {
    // The controller sends the byte on failure too; a failure without it gives 0.
    uint8_t value = 0;
    if (readable(params, 1)) {
        value = ByteStream_GetUINT8(*params);
    } else {
        status = checkLength(status, params, 1);
    }
    logFailure(status);
    if (present(callback)) as<BT_VSC_ByteCb>(callback)(status, value);
}

bool ZB_VSC_BcmPowerConsumptionPending(void) { return gPendingPowerConsumption != nullptr; }

void ZB_VSC_BcmPowerConsumptionComplete(ZB_STATUS status, ZB_HCI_Callback callback, ZB_ByteStream*) {
    if (status == ZB_OK) {
        // The answer comes as vendor event 0xF0.
        gPendingPowerConsumption = present(callback) ? as<BT_VSC_WordCb>(callback) : nullptr;
        return;
    }
    ZB_LOG(ZB_LOG_ERROR, ZB_MODULE_VSC, status, "status %!, hlCb 0x%x, pCallbackFunc %x", status,
           pointerBits(callback), pointerBits(reinterpret_cast<ZB_HCI_Callback>(gPendingPowerConsumption)));
    // The refused request's own caller hears the failure; so does an
    // earlier accepted request, whose event will not come now either.
    const BT_VSC_WordCb own = present(callback) ? as<BT_VSC_WordCb>(callback) : nullptr;
    const BT_VSC_WordCb pending = gPendingPowerConsumption;
    gPendingPowerConsumption = nullptr;
    if (pending != nullptr && pending != own) pending(status, 0);
    if (own != nullptr) own(status, 0);
}

// ---- Vendor events ----------------------------------------------------------------------------

namespace {

void sleepStates(ZB_ByteStream* bs) {
    const uint8_t count = ByteStream_GetUINT8(*bs);
    if (!readable(bs, static_cast<uint16_t>(count * 4))) return dropShortEvent(0x5A, bs);
    for (uint8_t i = 0; i < count; ++i) {
        const uint16_t handle = ByteStream_GetUINT16_LE(*bs);
        const uint8_t state = ByteStream_GetUINT8(*bs);
        ByteStream_Skip(*bs, 1);
        ZB_HCI_CONNECTION* connection = ZB_HCI_ConnectionFromHandle(handle);
        if (connection == nullptr || gCallbacks.remoteSleepStateCb == nullptr) continue;
        gCallbacks.remoteSleepStateCb(connection, (state & 1) == 0 ? 1 : 0);
    }
}

void leMetaEvent(ZB_ByteStream* bs) {
    if (!readable(bs, 1)) return dropShortEvent(0xE9, bs);
    const uint8_t subcode = ByteStream_GetUINT8(*bs);
    switch (subcode) {
    case 2: {
        if (!readable(bs, 4)) return dropShortEvent(0xE9, bs);
        const uint16_t handle = ByteStream_GetUINT16_LE(*bs);
        const uint8_t value = ByteStream_GetUINT8(*bs);
        const int8_t rssi = static_cast<int8_t>(ByteStream_GetUINT8(*bs));
        ZB_HCI_CONNECTION* connection = ZB_HCI_ConnectionFromHandle(handle);
        if (connection == nullptr) {
            ZB_LOG(ZB_LOG_ERROR, ZB_MODULE_VSC, ZB_HCI_NO_SUCH_CONNECTION, "RSSI Prox alert: ACL handle invalid");
            return;
        }
        if (gCallbacks.rssiProximityAlertCb != nullptr) gCallbacks.rssiProximityAlertCb(connection, value, rssi);
        return;
    }
    case 7: {
        const uint16_t n = ByteStream_NumReadBytesAvail(*bs) / 2;
        if (n == 0) {
            ZB_LOG(ZB_LOG_ERROR, ZB_MODULE_VSC, ZB_HCI_BAD_EVENT_PARM_LEN, "LostDevice size is zero");
            return;
        }
        const uint8_t* first = here(bs);
        if (gCallbacks.lostDevicesCb != nullptr)
            gCallbacks.lostDevicesCb(first, static_cast<uint8_t>(n), first + n, static_cast<uint8_t>(n));
        return;
    }
    case 11: {
        if (!readable(bs, 8)) return dropShortEvent(0xE9, bs);
        const uint32_t piconet = ByteStream_GetUINT32_LE(*bs);
        const uint32_t phase = ByteStream_GetUINT32_LE(*bs);
        if (gCallbacks.piconetClockCb != nullptr) gCallbacks.piconetClockCb(piconet, phase);
        return;
    }
    case 12: {
        if (!readable(bs, 3)) return dropShortEvent(0xE9, bs);
        const uint16_t handle = ByteStream_GetUINT16_LE(*bs);
        const uint8_t error = ByteStream_GetUINT8(*bs);
        ZB_VSC_DeliverTransportSwitch(gHandlers, gCallbacks, handle, error);
        return;
    }
    default:
        return;
    }
}

void coreDumpEvent(ZB_ByteStream* bs) {
    ZB_OS_CoreDumpChunk(ByteStream_GetDataPointer(*bs), ByteStream_GetSize(*bs));
}

} // namespace

void ZB_VSC_SetAudioSyncCallbacks(const ZB_VSC_AUDIO_SYNC_CALLBACKS* callbacks) {
    gAudioSync = callbacks != nullptr ? *callbacks : ZB_VSC_AUDIO_SYNC_CALLBACKS{};
}

namespace {

void audioSyncToggle(ZB_ByteStream* bs) {
    if (!readable(bs, 12)) return dropShortEvent(ZB_VSC_EVENT_AUDIO_SYNC_TOGGLE, bs);
    const uint64_t domainTime = ByteStream_GetUINT64_LE(*bs);
    const uint32_t value = ByteStream_GetUINT32_LE(*bs);
    if (gAudioSync.gpioToggleCb != nullptr) gAudioSync.gpioToggleCb(domainTime, value);
}

// Every record the count names must be there; a report cut short is dropped whole.
void audioTxComplete(ZB_ByteStream* bs) {
    if (!readable(bs, 2)) return dropShortEvent(ZB_VSC_EVENT_AUDIO_TX_COMPLETE, bs);
    const uint8_t count = ByteStream_GetUINT8(*bs);
    const uint8_t flags = ByteStream_GetUINT8(*bs);
    const uint16_t length = static_cast<uint16_t>(count * ZB_VSC_TX_COMPLETE_RECORD_LENGTH);
    if (!readable(bs, length)) return dropShortEvent(ZB_VSC_EVENT_AUDIO_TX_COMPLETE, bs);
    if (gAudioSync.txCompleteCb != nullptr) gAudioSync.txCompleteCb(count, flags, here(bs), length);
}

} // namespace

void ZB_VSC_BcmEventParser(ZB_ByteStream* bs) {
    if (!readable(bs, 1)) return dropShortEvent(0, bs);
    const uint8_t code = ByteStream_GetUINT8(*bs);
    switch (code) {
    case 0x1B:
        if (!readable(bs, 1)) return dropShortEvent(code, bs);
        if (ByteStream_GetUINT8(*bs) == 3) coreDumpEvent(bs);
        return;
    case 0xF7: {
        if (!readable(bs, 3)) return dropShortEvent(code, bs);
        const uint8_t a = ByteStream_GetUINT8(*bs);
        const uint8_t b = ByteStream_GetUINT8(*bs);
        const uint8_t c = ByteStream_GetUINT8(*bs);
        if (a == 0 && b == 0x92 && c == 3) coreDumpEvent(bs);
        return;
    }
    case 0x5A:
        if (!readable(bs, 1)) return dropShortEvent(code, bs);
        return sleepStates(bs);
    case 0x80: {
        if (!readable(bs, 4)) return dropShortEvent(code, bs);
        const uint16_t handle = ByteStream_GetUINT16_LE(*bs);
        const uint8_t first = ByteStream_GetUINT8(*bs);
        const uint8_t second = ByteStream_GetUINT8(*bs);
        if (gCallbacks.linkTwoByteCb != nullptr) gCallbacks.linkTwoByteCb(handle, first, second);
        return;
    }
    case 0x88:
        if (gCallbacks.linkRecordCb == nullptr) return;
        // The record is exactly 175 bytes; anything else is not one.
        if (ByteStream_NumReadBytesAvail(*bs) != 175) return dropShortEvent(code, bs);
        gCallbacks.linkRecordCb(here(bs));
        return;
    case 0x8E:
        // The receiver copies a whole pipe statistics record.
        if (!readable(bs, ZB_VSC_PIPE_STATS_LENGTH)) return dropShortEvent(code, bs);
        if (gCallbacks.pipeStatsReportCb != nullptr) gCallbacks.pipeStatsReportCb(here(bs));
        return;
    case 0xA2: {
        if (!readable(bs, 3 + 8)) return dropShortEvent(code, bs);
        ByteStream_Skip(*bs, 3);
        uint16_t v[4];
        for (uint16_t& x : v) x = ByteStream_GetUINT16_LE(*bs);
        if (gCallbacks.linkQuadValueCb != nullptr) gCallbacks.linkQuadValueCb(v[0], v[1], v[2], v[3]);
        return;
    }
    case 0xA3: {
        if (!readable(bs, 3)) return dropShortEvent(code, bs);
        const uint16_t handle = ByteStream_GetUINT16_LE(*bs);
        const uint8_t value = ByteStream_GetUINT8(*bs);
        if (gCallbacks.linkStatusByteCb != nullptr) gCallbacks.linkStatusByteCb(handle, value);
        return;
    }
    case 0xB5: {
        if (!readable(bs, 3)) return dropShortEvent(code, bs);
        const uint8_t a = ByteStream_GetUINT8(*bs);
        const uint8_t b = ByteStream_GetUINT8(*bs);
        const uint8_t c = ByteStream_GetUINT8(*bs);
        const uint16_t left = ByteStream_NumReadBytesAvail(*bs);
        if (gCallbacks.tripleByteDataCb != nullptr)
            gCallbacks.tripleByteDataCb(a, b, c, here(bs), static_cast<uint8_t>(left));
        return;
    }
    case 0xB8:
        if (gCallbacks.rawReportCb != nullptr)
            gCallbacks.rawReportCb(here(bs), static_cast<uint8_t>(ByteStream_NumReadBytesAvail(*bs)));
        return;
    case 0xE9:
        return leMetaEvent(bs);
    case ZB_VSC_EVENT_AUDIO_SYNC_TOGGLE:
        return audioSyncToggle(bs);
    case ZB_VSC_EVENT_AUDIO_TX_COMPLETE:
        return audioTxComplete(bs);
    case 0xF0: {
        if (!readable(bs, 2)) return dropShortEvent(code, bs);
        if (ByteStream_GetUINT16_LE(*bs) != 0x0300) return;
        if (!readable(bs, 4)) return dropShortEvent(code, bs);
        const uint32_t value = ByteStream_GetUINT32_LE(*bs);
        if (BT_VSC_WordCb pending = gPendingPowerConsumption) {
            gPendingPowerConsumption = nullptr;
            pending(ZB_OK, value);
        }
        return;
    }
    case 0xFD: {
        if (gCallbacks.hdrConnPacketTypeCb == nullptr) return;
        if (!readable(bs, 6)) return dropShortEvent(code, bs);
        const uint16_t handle = ByteStream_GetUINT16_LE(*bs);
        const uint32_t value = ByteStream_GetUINT32_LE(*bs);
        gCallbacks.hdrConnPacketTypeCb(handle, value);
        return;
    }
    case 0xFE: {
        if (gCallbacks.hdrPacketTypePreferenceCb == nullptr) return;
        if (!readable(bs, 3)) return dropShortEvent(code, bs);
        const uint16_t handle = ByteStream_GetUINT16_LE(*bs);
        const uint8_t value = ByteStream_GetUINT8(*bs);
        gCallbacks.hdrPacketTypePreferenceCb(handle, value);
        return;
    }
    default:
        return;
    }
}
