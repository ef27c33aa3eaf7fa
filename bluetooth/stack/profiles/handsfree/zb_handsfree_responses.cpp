// Everything the gateway sends to a unit: one text in flight per link and a
// queue behind it (a full queue disconnects the unit), the result codes
// with +CME ERROR and +CMS ERROR, the +CIEV indicator updates with their
// reporting rules, and the unsolicited results the application asks for.
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "bluetooth/stack/profiles/handsfree/zb_handsfree_internal.h"

namespace {

constexpr ZB_MODULE_ID kLog = ZB_MODULE_HANDSFREE_AG;

const char* const kResultTexts[] = {"\r\nOK\r\n",        "\r\nERROR\r\n",   "\r\nNO CARRIER\r\n", "\r\nBUSY\r\n",
                                    "\r\nNO ANSWER\r\n", "\r\nDELAYED\r\n", "\r\nBLACKLISTED\r\n"};

void writeDone(uint16_t handle, const char* text, uint16_t length, ZB_STATUS status);

void freeIf(char* text, uint8_t flag) {
    if (flag) ZB_Free(text);
}

ZB_STATUS writeNow(HfSlot* slot, uint32_t type, char* text, uint16_t length, uint8_t freeWhenDone) {
    const ZB_STATUS s = ZB_HandsfreeRaw_Write(slot->handle, writeDone, text, length);
    if (s == ZB_OK) {
        slot->flightType = type;
        slot->flightText = text;
        slot->flightLength = length;
        slot->flightFree = freeWhenDone;
    } else {
        slot->flightType = 0;
    }
    return s;
}

void sendNext(uint16_t handle) {
    for (;;) {
        HfSlot* slot = HfAg_FindSlot(handle);
        if (slot == nullptr || slot->flightType != 0) return;
        ZB_List* head = ZB_List_RemoveHead(&slot->queue);
        if (head == nullptr) return;
        HfQueued* node = reinterpret_cast<HfQueued*>(head);
        if (slot->queuedCount > 0) --slot->queuedCount;
        const uint32_t type = node->type;
        const ZB_STATUS s = writeNow(slot, type, node->text, node->length, node->freeWhenDone);
        if (s != ZB_OK) freeIf(node->text, node->freeWhenDone);
        ZB_Free(node);
        if (s == ZB_OK) return;
        ZB_LOG(ZB_LOG_ERROR, kLog, s, "SendResponse failed from SendNext %!, type %d\n", unsigned(s), int(type));
        HfAg_ResponseFailed(handle, type, s);
    }
}

// Texts whose slot went while RFCOMM still held them: RFCOMM may read a
// long text segment by segment until its write completes, so each is freed
// at its completion (or when the gateway shuts down).
constexpr size_t kOrphans = 16;
char* gOrphans[kOrphans];

void freeOrphan(const char* text) {
    for (char*& o : gOrphans)
        if (o != nullptr && o == text) {
            ZB_Free(o);
            o = nullptr;
            return;
        }
}

void writeDone(uint16_t handle, const char* text, uint16_t, ZB_STATUS status) {
    HfSlot* slot = HfAg_FindSlot(handle);
    if (slot == nullptr || slot->flightText != text) {
        // Not the slot's text: one left behind by a slot that went.
        freeOrphan(text);
        return;
    }
    const uint32_t type = slot->flightType;
    if (status != ZB_OK) {
        ZB_LOG(ZB_LOG_ERROR, kLog, status, "Write failed %!\n", unsigned(status));
        HfAg_ResponseFailed(handle, type, status);
        slot = HfAg_FindSlot(handle);
        if (slot == nullptr) return;
    }
    freeIf(slot->flightText, slot->flightFree);
    slot->flightText = nullptr;
    slot->flightType = 0;
    sendNext(handle);
}

bool started() { return HfAg_Started(); }

// The unit an indicator update is sent to once its gateway-wide value is
// stored: null, with the setter's result in *status, when it is not sent.
HfSlot* reportingSlot(uint16_t handle, bool vendorRefuses, ZB_STATUS* status) {
    HfSlot* slot = HfAg_FindSlot(handle);
    *status = ZB_OK;
    if (slot == nullptr) *status = ZB_HANDSFREE_NOT_CONNECTED;
    else if (vendorRefuses && slot->eventReporting == 2) *status = ZB_STATUS_INVALID_COMMAND;
    else if (slot->eventReporting == 1) return slot;
    return nullptr;
}

// "+CIEV: N,V" as the response type of indicator N (9 to 15); a link that
// is not connected (408) counts as sent.
ZB_STATUS sendCiev(HfSlot* slot, unsigned number, unsigned value) {
    const ZB_STATUS s = HfAg_SendFormatted(slot->handle, HF_RESPONSE_CIEV_SERVICE + number - 1, "\r\n+CIEV: %u,%u\r\n",
                                           number, value);
    return s == ZB_STATUS_INVALID_STATE ? ZB_OK : s;
}

// Service, battery charge, signal and roaming: sent while reporting is on
// and the unit has the indicator activated.
ZB_STATUS sendActivated(uint16_t handle, bool vendorRefuses, uint8_t HfSlot::*active, unsigned number, unsigned value) {
    ZB_STATUS status;
    HfSlot* slot = reportingSlot(handle, vendorRefuses, &status);
    if (slot == nullptr || !(slot->*active)) return status;
    return sendCiev(slot, number, value);
}


} // namespace

ZB_STATUS HfAg_SendFormatted(uint16_t handle, uint32_t type, const char* format, ...) {
    va_list args;
    va_start(args, format);
    char probe[1];
    va_list copy;
    va_copy(copy, args);
    const int n = std::vsnprintf(probe, sizeof probe, format, copy);
    va_end(copy);
    if (n < 0 || n > 0xFFFF) {
        va_end(args);
        return ZB_STATUS_INVALID_PARAMETERS;
    }
    char* text = static_cast<char*>(ZB_Malloc(size_t(n) + 1));
    if (text == nullptr) {
        va_end(args);
        return ZB_STATUS_OUT_OF_MEMORY;
    }
    std::vsnprintf(text, size_t(n) + 1, format, args);
    va_end(args);
    return ZB_HandsfreeAG_SendResponse(handle, type, text, uint16_t(n), 1);
}

ZB_STATUS HfAg_ResultText(ZB_VarString* text, ZB_STATUS status, uint32_t errorNumber, bool cmee) {
    if (status == ZB_OK) return ZB_VarString_PutStr(text, kResultTexts[0]);
    if (status >= ZB_AT_ERROR && status <= ZB_AT_BLACKLISTED)
        return ZB_VarString_PutStr(text, kResultTexts[status - ZB_AT_ERROR + 1]);
    if ((status == ZB_AT_CME_ERROR || status == ZB_AT_CMS_ERROR) && cmee) {
        ZB_STATUS s = ZB_VarString_PutStr(text, status == ZB_AT_CME_ERROR ? "\r\n+CME ERROR: " : "\r\n+CMS ERROR: ");
        if (s == ZB_OK) s = ZB_VarString_PutUnsigned(text, errorNumber);
        if (s == ZB_OK) s = ZB_VarString_PutStr(text, "\r\n");
        return s;
    }
    return ZB_VarString_PutStr(text, kResultTexts[1]);
}

ZB_STATUS ZB_HandsfreeAG_SendResponse(uint16_t handle, uint32_t type, char* text, uint16_t length,
                                      uint8_t freeWhenDone) {
    HfSlot* slot = HfAg_FindSlot(handle);
    ZB_STATUS s = ZB_OK;
    if (slot == nullptr) {
        s = ZB_HANDSFREE_NOT_CONNECTED;
    } else if (slot->flightType == 0) {
        s = writeNow(slot, type, text, length, freeWhenDone);
        if (s == ZB_OK) return ZB_OK;
    } else if (slot->queuedCount < HfAg_Context()->maxQueued) {
        HfQueued* node = static_cast<HfQueued*>(ZB_Calloc(sizeof(HfQueued)));
        if (node != nullptr) {
            node->type = type;
            node->text = text;
            node->length = length;
            node->freeWhenDone = freeWhenDone;
            ZB_List_AddTail(&node->link, &slot->queue);
            ++slot->queuedCount;
            return ZB_OK;
        }
        s = ZB_STATUS_OUT_OF_MEMORY;
    } else {
        ZB_LOG_TEXT(ZB_LOG_ERROR, kLog, "SendResponse failed: pending responses queue is full (%d)!\n",
                    int(slot->queuedCount));
        s = ZB_STATUS_NO_RESOURCES;
    }
    ZB_LOG(ZB_LOG_ERROR, kLog, s, "SendResponse failed %!, type %d", unsigned(s), int(type));
    freeIf(text, freeWhenDone);
    if (s == ZB_STATUS_NO_RESOURCES) {
        const ZB_STATUS d = ZB_HandsfreeAG_Disconnect(handle);
        if (d != ZB_OK) ZB_LOG(ZB_LOG_ERROR, kLog, d, "ZB_HandsfreeAG_Disconnect failed %!", unsigned(d));
        if (HfSlot* again = HfAg_FindSlot(handle)) HfAg_FlushQueue(again);
    }
    return s;
}

void HfAg_ResponseFailed(uint16_t handle, uint32_t type, ZB_STATUS status) {
    HfSlot* slot = HfAg_FindSlot(handle);
    if (slot == nullptr) {
        ZB_HandsfreeAG_Disconnect(handle);
        return;
    }
    if (slot->slcInProgress) {
        ZB_LOG(ZB_LOG_ERROR, kLog, status, "Error %! occurred sending response, disconnecting\n", unsigned(status));
        slot->slcStatus = status;
        ZB_HandsfreeAG_Disconnect(handle);
        return;
    }
    if (slot->codecPending) {
        ZB_LOG(ZB_LOG_ERROR, kLog, status, "Error %! Response\n", unsigned(status));
        HfAg_FailCodecSelection(slot, status);
        return;
    }
    ZB_LOG(ZB_LOG_ERROR, kLog, status, "Error %! occurred while sending response, type %d\n", unsigned(status), int(type));
    HfAg_RaiseEvent(ZB_HFAG_EVENT_RESPONSE_FAILED, handle, type, status);
}

void HfAg_OrphanFlight(HfSlot* slot) {
    if (slot->flightType != 0 && slot->flightText != nullptr && slot->flightFree) {
        char** free = nullptr;
        for (char*& o : gOrphans)
            if (o == nullptr) free = &o;
        if (free == nullptr) {
            // Out of room: the oldest one goes (its write is long overdue).
            ZB_Free(gOrphans[0]);
            std::memmove(gOrphans, gOrphans + 1, sizeof(gOrphans[0]) * (kOrphans - 1));
            free = &gOrphans[kOrphans - 1];
        }
        *free = slot->flightText;
    }
    slot->flightText = nullptr;
    slot->flightType = 0;
}

void HfAg_FreeOrphans(void) {
    for (char*& o : gOrphans) {
        ZB_Free(o);
        o = nullptr;
    }
}

void HfAg_FlushQueue(HfSlot* slot) {
    const uint16_t handle = slot->handle;
    while (ZB_List* head = ZB_List_RemoveHead(&slot->queue)) {
        HfQueued* node = reinterpret_cast<HfQueued*>(head);
        const uint32_t type = node->type;
        freeIf(node->text, node->freeWhenDone);
        ZB_Free(node);
        if (slot->queuedCount > 0) --slot->queuedCount;
        HfAg_ResponseFailed(handle, type, ZB_STATUS_NOT_CONNECTED);
    }
    slot->queuedCount = 0;
}

ZB_STATUS ZB_HandsfreeAG_SendResultCode(uint16_t handle, ZB_STATUS status, uint32_t errorNumber) {
    if (!started()) return ZB_STATUS_INVALID_STATE;
    HfSlot* slot = HfAg_FindSlot(handle);
    if (slot == nullptr) return ZB_HANDSFREE_NOT_CONNECTED;
    ZB_VarString text{};
    if (ZB_VarString_Alloc(&text, 32) != ZB_OK) return ZB_STATUS_OUT_OF_MEMORY;
    if (HfAg_ResultText(&text, status, errorNumber, slot->cmee != 0) != ZB_OK) {
        ZB_VarString_Free(&text);
        return ZB_STATUS_OUT_OF_MEMORY;
    }
    const uint16_t length = text.length;
    return ZB_HandsfreeAG_SendResponse(handle, HF_RESPONSE_RESULT, ZB_VarString_GetString(&text), length, 1);
}

ZB_STATUS ZB_HandsfreeAG_SendError(uint16_t handle, ZB_STATUS status) {
    if (status == ZB_AT_CME_ERROR || status == ZB_AT_CMS_ERROR) {
        ZB_LOG_TEXT(ZB_LOG_ERROR, kLog, "Extended error specified without extended error code %d\n", int(status));
        status = ZB_AT_ERROR;
    }
    return ZB_HandsfreeAG_SendResultCode(handle, status, 0);
}

ZB_STATUS ZB_HandsfreeAG_SendText(uint16_t handle, const char* text, uint16_t length) {
    if (!started()) return ZB_STATUS_INVALID_STATE;
    if (text == nullptr) return ZB_STATUS_INVALID_PARAMETERS;
    if (HfAg_FindSlot(handle) == nullptr) return ZB_HANDSFREE_NOT_CONNECTED;
    char* copy = static_cast<char*>(ZB_Malloc(size_t(length) + 1));
    if (copy == nullptr) return ZB_STATUS_OUT_OF_MEMORY;
    std::memcpy(copy, text, length);
    copy[length] = '\0';
    return ZB_HandsfreeAG_SendResponse(handle, HF_RESPONSE_TEXT, copy, length, 1);
}

ZB_STATUS ZB_HandsfreeAG_SetSpeakerGain(uint16_t handle, uint8_t gain) {
    if (!started()) return ZB_STATUS_INVALID_STATE;
    if (gain > 15) return ZB_STATUS_INVALID_PARAMETERS;
    HfSlot* slot = HfAg_FindSlot(handle);
    if (slot == nullptr) return ZB_HANDSFREE_NOT_CONNECTED;
    if ((slot->features & ZB_HF_FEATURE_REMOTE_VOLUME) == 0) return ZB_HANDSFREE_FEATURE_NOT_SUPPORTED;
    return HfAg_SendFormatted(handle, HF_RESPONSE_VGS, "\r\n+VGS=%d\r\n", int(gain));
}

ZB_STATUS ZB_HandsfreeAG_SetVoiceRecognition(uint16_t handle, uint8_t on) {
    if (!started()) return ZB_STATUS_INVALID_STATE;
    if ((HfAg_Context()->features & ZB_HFAG_FEATURE_VOICE_RECOGNITION) == 0) return ZB_HANDSFREE_FEATURE_NOT_SUPPORTED;
    if (HfAg_FindSlot(handle) == nullptr) return ZB_HANDSFREE_NOT_CONNECTED;
    return HfAg_SendFormatted(handle, HF_RESPONSE_BVRA, "\r\n+BVRA: %c\r\n", on ? '1' : '0');
}

ZB_STATUS ZB_HandsfreeAG_SendInput(uint16_t handle, const char* number) {
    if (!started()) return ZB_STATUS_INVALID_STATE;
    if ((HfAg_Context()->features & ZB_HFAG_FEATURE_VOICE_TAG) == 0) return ZB_HANDSFREE_FEATURE_NOT_SUPPORTED;
    if (number == nullptr || std::strlen(number) > 32) return ZB_STATUS_INVALID_PARAMETERS;
    if (HfAg_FindSlot(handle) == nullptr) return ZB_HANDSFREE_NOT_CONNECTED;
    return HfAg_SendFormatted(handle, HF_RESPONSE_BINP, "\r\n+BINP: \"%s\"\r\n", number);
}

ZB_STATUS ZB_HandsfreeAG_SendRingWithName(uint16_t handle, const char* number, uint8_t numberType,
                                          const char* name, uint8_t force) {
    if (!started()) return ZB_STATUS_INVALID_STATE;
    if (number != nullptr && std::strlen(number) >= 33) number = nullptr;
    if (name != nullptr && std::strlen(name) >= 129) name = nullptr;
    HfSlot* slot = HfAg_FindSlot(handle);
    if (slot == nullptr) return ZB_HANDSFREE_NOT_CONNECTED;
    char text[8 + 12 + 32 + 8 + 128 + 8];
    if (number != nullptr && (slot->features & ZB_HF_FEATURE_CLI) != 0 && slot->clip) {
        if (name != nullptr)
            std::snprintf(text, sizeof text, "\r\nRING\r\n\r\n+CLIP: \"%s\",%d,,,\"%s\"\r\n", number, int(numberType), name);
        else
            std::snprintf(text, sizeof text, "\r\nRING\r\n\r\n+CLIP: \"%s\",%d\r\n", number, int(numberType));
    } else {
        std::snprintf(text, sizeof text, "\r\nRING\r\n");
    }
    const size_t length = std::strlen(text);
    char* copy = static_cast<char*>(ZB_Malloc(length + 1));
    if (copy == nullptr) return ZB_STATUS_OUT_OF_MEMORY;
    std::memcpy(copy, text, length + 1);
    ZB_Free(slot->ringText);
    slot->ringText = copy;
    const HfAgContext* ag = HfAg_Context();
    if ((ag->features & ZB_HFAG_FEATURE_INBAND_RING) == 0 || ag->count > 1 || ZB_HandsfreeAG_IsAudioConnected(handle) ||
        force) {
        slot->ringText = nullptr;
        return ZB_HandsfreeAG_SendResponse(handle, HF_RESPONSE_RING, copy, uint16_t(length), 1);
    }
    ZB_LOG_TEXT(ZB_LOG_DEFAULT, kLog, "Not sending ring with name as SCO is not connected");
    ZB_Free(slot->ringText);
    slot->ringText = nullptr;
    return ZB_OK;
}

ZB_STATUS ZB_HandsfreeAG_SendCallWaitingWithName(uint16_t handle, const char* number, uint8_t numberType,
                                                 const char* name) {
    if (!started()) return ZB_STATUS_INVALID_STATE;
    HfSlot* slot = HfAg_FindSlot(handle);
    if (slot == nullptr) return ZB_HANDSFREE_NOT_CONNECTED;
    if ((HfAg_Context()->features & ZB_HFAG_FEATURE_THREE_WAY) == 0 || (slot->features & ZB_HF_FEATURE_THREE_WAY) == 0)
        return ZB_HANDSFREE_FEATURE_NOT_SUPPORTED;
    if ((number != nullptr && std::strlen(number) > 32) || (name != nullptr && std::strlen(name) > 128))
        return ZB_STATUS_INVALID_PARAMETERS;
    if (number == nullptr || *number == '\0') {
        number = "";
        numberType = 129;
    }
    if (name != nullptr)
        return HfAg_SendFormatted(handle, HF_RESPONSE_CCWA, "\r\n+CCWA: \"%s\",%d,1,\"%s\"\r\n", number, int(numberType), name);
    return HfAg_SendFormatted(handle, HF_RESPONSE_CCWA, "\r\n+CCWA: \"%s\",%d,1\r\n", number, int(numberType));
}

ZB_STATUS ZB_HandsfreeAG_SendSubscriberNumber(uint16_t handle, const char* number, uint8_t numberType,
                                              uint8_t service) {
    if (!started()) return ZB_STATUS_INVALID_STATE;
    if (number == nullptr) return ZB_STATUS_INVALID_PARAMETERS;
    if (HfAg_FindSlot(handle) == nullptr) return ZB_HANDSFREE_NOT_CONNECTED;
    return HfAg_SendFormatted(handle, HF_RESPONSE_CNUM, "\r\n+CNUM: ,\"%s\",%d,,%d\r\n", number, int(numberType),
                              int(service));
}

ZB_STATUS ZB_HandsfreeAG_SendCurrentCall(uint16_t handle, uint8_t index, uint8_t incoming, uint8_t status,
                                         uint8_t mode, uint8_t multiparty, const char* number, uint8_t numberType,
                                         const char* name) {
    if (!started()) return ZB_STATUS_INVALID_STATE;
    if ((HfAg_Context()->features & ZB_HFAG_FEATURE_ENHANCED_STATUS) == 0) return ZB_HANDSFREE_FEATURE_NOT_SUPPORTED;
    if (status > 5 || mode > 2) return ZB_STATUS_INVALID_PARAMETERS;
    if (HfAg_FindSlot(handle) == nullptr) return ZB_HANDSFREE_NOT_CONNECTED;
    if (number != nullptr && std::strlen(number) >= 33) number = nullptr;
    if (name != nullptr && std::strlen(name) >= 129) name = nullptr;
    const char dir = incoming ? '1' : '0';
    const char mpty = multiparty ? '1' : '0';
    if (number != nullptr && name != nullptr)
        return HfAg_SendFormatted(handle, HF_RESPONSE_CLCC, "\r\n+CLCC: %d,%c,%d,%d,%c,\"%s\",%d,\"%s\"\r\n", int(index),
                                  dir, int(status), int(mode), mpty, number, int(numberType), name);
    if (number != nullptr)
        return HfAg_SendFormatted(handle, HF_RESPONSE_CLCC, "\r\n+CLCC: %d,%c,%d,%d,%c,\"%s\",%d\r\n", int(index), dir,
                                  int(status), int(mode), mpty, number, int(numberType));
    return HfAg_SendFormatted(handle, HF_RESPONSE_CLCC, "\r\n+CLCC: %d,%c,%d,%d,%c,,,\r\n", int(index), dir, int(status),
                              int(mode), mpty);
}

ZB_STATUS ZB_HandsfreeAG_SendOperator(uint16_t handle, uint8_t mode, const char* name) {
    if (!started()) return ZB_STATUS_INVALID_STATE;
    if (mode > 4) return ZB_STATUS_INVALID_PARAMETERS;
    if (HfAg_FindSlot(handle) == nullptr) return ZB_HANDSFREE_NOT_CONNECTED;
    if (name != nullptr) return HfAg_SendFormatted(handle, HF_RESPONSE_COPS, "\r\n+COPS: %d,0,\"%s\"\r\n", int(mode), name);
    return HfAg_SendFormatted(handle, HF_RESPONSE_COPS, "\r\n+COPS: %d\r\n", int(mode));
}

// ---- Indicators ----

ZB_STATUS ZB_HandsfreeAG_SetServiceIndicator(uint16_t handle, uint8_t value) {
    if (!started()) return ZB_STATUS_INVALID_STATE;
    HfAgContext* ag = HfAg_Context();
    ag->service = value ? 1 : 0;
    return sendActivated(handle, true, &HfSlot::activeService, 1, ag->service);
}

ZB_STATUS ZB_HandsfreeAG_SetCallIndicator(uint16_t handle, uint8_t value) {
    if (!started()) return ZB_STATUS_INVALID_STATE;
    HfAgContext* ag = HfAg_Context();
    ag->call = value ? 1 : 0;
    ZB_STATUS status;
    HfSlot* slot = reportingSlot(handle, true, &status);
    if (slot == nullptr || slot->lastCall == ag->call) return status;
    slot->lastCall = ag->call;
    return sendCiev(slot, 2, ag->call);
}

ZB_STATUS ZB_HandsfreeAG_SetCallSetupIndicator(uint16_t handle, uint8_t value) {
    if (!started()) return ZB_STATUS_INVALID_STATE;
    if (value > 4) return ZB_STATUS_INVALID_PARAMETERS;
    HfAgContext* ag = HfAg_Context();
    ag->callSetup = value;
    ZB_STATUS status;
    HfSlot* slot = reportingSlot(handle, true, &status);
    if (slot == nullptr || slot->lastCallSetup == value) return status;
    slot->lastCallSetup = value;
    return sendCiev(slot, 3, value);
}

ZB_STATUS ZB_HandsfreeAG_SetCallHeldIndicator(uint16_t handle, uint8_t value) {
    if (!started()) return ZB_STATUS_INVALID_STATE;
    if (value > 2) return ZB_STATUS_INVALID_PARAMETERS;
    HfAgContext* ag = HfAg_Context();
    if ((ag->features & ZB_HFAG_FEATURE_THREE_WAY) == 0) return ZB_HANDSFREE_FEATURE_NOT_SUPPORTED;
    ag->callHeld = value;
    HfSlot* slot = HfAg_FindSlot(handle);
    if (slot == nullptr) return ZB_HANDSFREE_NOT_CONNECTED;
    if (slot->eventReporting == 2) return ZB_STATUS_INVALID_COMMAND;
    if ((slot->features & ZB_HF_FEATURE_THREE_WAY) == 0) return ZB_HANDSFREE_FEATURE_NOT_SUPPORTED;
    if (slot->eventReporting != 1 || (value == 0 && slot->lastCallHeld == 0)) return ZB_OK;
    slot->lastCallHeld = value;
    return sendCiev(slot, 7, value);
}

ZB_STATUS ZB_HandsfreeAG_SetBatteryIndicator(uint16_t handle, uint8_t value) {
    if (!started()) return ZB_STATUS_INVALID_STATE;
    if (value > 5) return ZB_STATUS_INVALID_PARAMETERS;
    HfAgContext* ag = HfAg_Context();
    ag->battery = value;
    return sendActivated(handle, false, &HfSlot::activeBattery, 4, value);
}

ZB_STATUS ZB_HandsfreeAG_SetSignalIndicator(uint16_t handle, uint8_t value) {
    if (!started()) return ZB_STATUS_INVALID_STATE;
    if (value > 5) return ZB_STATUS_INVALID_PARAMETERS;
    HfAgContext* ag = HfAg_Context();
    ag->signal = value;
    return sendActivated(handle, true, &HfSlot::activeSignal, 5, value);
}

ZB_STATUS ZB_HandsfreeAG_SetRoamIndicator(uint16_t handle, uint8_t value) {
    if (!started()) return ZB_STATUS_INVALID_STATE;
    HfAgContext* ag = HfAg_Context();
    ag->roam = value ? 1 : 0;
    return sendActivated(handle, true, &HfSlot::activeRoam, 6, ag->roam);
}

ZB_STATUS ZB_HandsfreeAG_SetCallState(uint8_t call, uint8_t callSetup, uint8_t callHeld) {
    if (!started()) return ZB_STATUS_INVALID_STATE;
    if (callSetup > 4 || callHeld > 2) return ZB_STATUS_INVALID_PARAMETERS;
    HfAgContext* ag = HfAg_Context();
    ag->call = call ? 1 : 0;
    ag->callSetup = callSetup;
    ag->callHeld = callHeld;
    return ZB_OK;
}

ZB_STATUS ZB_HandsfreeAG_SetNetworkIndicators(uint8_t service, uint8_t roaming, uint8_t signal, uint8_t battery) {
    if (!started()) return ZB_STATUS_INVALID_STATE;
    if (signal > 5 || battery > 5) return ZB_STATUS_INVALID_PARAMETERS;
    HfAgContext* ag = HfAg_Context();
    ag->service = service ? 1 : 0;
    ag->roam = roaming ? 1 : 0;
    ag->signal = signal;
    ag->battery = battery;
    return ZB_OK;
}

ZB_STATUS ZB_HandsfreeAG_GetCallState(uint8_t* call, uint8_t* callSetup, uint8_t* callHeld) {
    if (!started()) return ZB_STATUS_INVALID_STATE;
    if (call == nullptr || callSetup == nullptr || callHeld == nullptr) return ZB_STATUS_INVALID_PARAMETERS;
    const HfAgContext* ag = HfAg_Context();
    *call = ag->call;
    *callSetup = ag->callSetup;
    *callHeld = ag->callHeld;
    return ZB_OK;
}

ZB_STATUS ZB_HandsfreeAG_GetIndicatorValues(uint8_t* values, uint32_t size) {
    if (!started()) return ZB_STATUS_INVALID_STATE;
    if (values == nullptr || size < 7) return ZB_AT_ERROR;
    const HfAgContext* ag = HfAg_Context();
    const uint8_t v[7] = {uint8_t(ag->service ? 1 : 0), uint8_t(ag->call ? 1 : 0), ag->callSetup, ag->battery,
                          ag->signal, uint8_t(ag->roam ? 1 : 0), ag->callHeld};
    std::memcpy(values, v, 7);
    return ZB_OK;
}

ZB_STATUS ZB_HandsfreeAG_GetIndicatorRanges(uint8_t* ranges, uint32_t size) {
    if (!started()) return ZB_STATUS_INVALID_STATE;
    if (ranges == nullptr || size < 7) return ZB_AT_ERROR;
    const uint16_t f = HfAg_Context()->features;
    const bool heldTwo = (f & ZB_HFAG_FEATURE_THREE_WAY) && (f & (ZB_HFAG_FEATURE_ENHANCED_STATUS | ZB_HFAG_FEATURE_ENHANCED_CONTROL));
    const uint8_t r[7] = {1, 1, 3, 5, 5, 1, uint8_t(heldTwo ? 2 : 1)};
    std::memcpy(ranges, r, 7);
    return ZB_OK;
}
