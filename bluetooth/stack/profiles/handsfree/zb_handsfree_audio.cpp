// The unit's voice link (created, accepted, refused and released through
// the device manager), codec selection with +BCS and AT+BCS and its 2.9 s
// limit, and the fast-connect setters and getters of the descriptor.
#include <cstring>

#include "bluetooth/stack/profiles/handsfree/zb_handsfree_internal.h"

namespace {

constexpr ZB_MODULE_ID kLog = ZB_MODULE_HANDSFREE_AG;
constexpr uint16_t kCodecTicks = 29; // 2.9 s

const uint8_t* aclAddressOf(const ZB_HCI_CONNECTION* connection) {
    if (connection == nullptr) return nullptr;
    if (ZB_HCI_IsAclConnection(connection)) return connection->acl.addr;
    if (ZB_HCI_IsScoConnection(connection) && connection->sco.aclConnection != nullptr)
        return connection->sco.aclConnection->acl.addr;
    return nullptr;
}

bool tearingDown(const HfLink* l) {
    return l->rfcommState == HF_RFCOMM_NONE || l->rfcommState == HF_RFCOMM_DISCONNECTING ||
           l->rfcommState == HF_RFCOMM_FORCING;
}

void onScoConnectComplete(ZB_STATUS status, ZB_HCI_CONNECTION* connection, const uint8_t* address) {
    if (address == nullptr) address = aclAddressOf(connection);
    HfLink* l = HfRaw_FindLinkByAddress(address);
    if (l == nullptr) l = HfRaw_FindLinkBySco(connection);
    if (l == nullptr) return;
    if (status == ZB_OK) {
        l->sco = ZB_HCI_IsScoConnection(connection) ? connection : nullptr;
        l->scoState = HF_SCO_CONNECTED;
    } else {
        if (l->scoState == HF_SCO_CONNECTED) return;
        l->scoState = HF_SCO_NONE;
        l->sco = nullptr;
    }
    const uint16_t handle = l->handle;
    HfRaw_Raise(ZB_HFAG_EVENT_AUDIO_CONNECTED, handle, status);
    if (HfLink* again = HfRaw_FindLink(handle); again != nullptr && tearingDown(again)) HfRaw_Teardown(again);
}

void onScoDisconnected(ZB_STATUS status, ZB_HCI_CONNECTION* sco, ZB_STATUS) {
    HfLink* l = HfRaw_FindLinkBySco(sco);
    if (l == nullptr) {
        ZB_LOG_TEXT(ZB_LOG_ERROR, kLog, "Could not find sco handle for device %d", sco != nullptr ? int(sco->lmHandle) : -1);
        return;
    }
    if (status != ZB_OK) {
        ZB_LOG(ZB_LOG_ERROR, kLog, status, "SCO disconnect failed for handle %d, %!", int(l->handle), unsigned(status));
        return;
    }
    l->scoState = HF_SCO_NONE;
    l->sco = nullptr;
    const uint16_t handle = l->handle;
    HfRaw_Raise(ZB_HFAG_EVENT_AUDIO_DISCONNECTED, handle, ZB_OK);
    if (HfLink* again = HfRaw_FindLink(handle); again != nullptr && tearingDown(again)) HfRaw_Teardown(again);
}

ZB_STATUS onScoRequest(const uint8_t* address, uint32_t) {
    HfLink* l = HfRaw_FindLinkByAddress(address);
    if (l == nullptr || l->rfcommState != HF_RFCOMM_CONNECTED ||
        (l->scoState != HF_SCO_NONE && l->scoState != HF_SCO_CONNECTING)) {
        ZB_DEVMGR_ScoConnectAccept(address, false);
        return ZB_OK;
    }
    l->scoState = HF_SCO_INCOMING;
    HfRaw_Raise(ZB_HFAG_EVENT_AUDIO_REQUEST, l->handle, 1);
    return ZB_OK;
}

void codecTimeout(ZB_DispatchArg* arg) {
    HfSlot* slot = HfAg_FindSlot(HfArg_Handle(arg));
    if (slot == nullptr) return;
    slot->codecTimer = 0;
    HfAg_FailCodecSelection(slot, ZB_HANDSFREE_CODEC_SELECTION_TIMEOUT);
}

uint32_t codecBit(uint32_t codec) {
    switch (codec) {
    case 1: return ZB_HFAG_CODEC_CVSD;
    case 2: return ZB_HFAG_CODEC_MSBC;
    case 256: return ZB_HFAG_CODEC_THIRD;
    default: return 0;
    }
}

HfSlot* connectedSlot(uint16_t handle) {
    return HfAg_Started() ? HfAg_FindSlot(handle) : nullptr;
}

} // namespace

const ZB_SCO_APP_CALLBACKS kHfScoCallbacks = {onScoConnectComplete, onScoDisconnected, onScoRequest};

void HfAg_Activate(HfSlot* slot, unsigned position, uint8_t value) {
    switch (position) {
    case 1: slot->activeService = value; break;
    case 4: slot->activeBattery = value; break;
    case 5: slot->activeSignal = value; break;
    case 6: slot->activeRoam = value; break;
    default: break;
    }
}

uint32_t HfAg_UpdateCommonCodecs(HfSlot* slot) {
    const uint32_t common = HfAg_Context()->codecMask & slot->codecMask;
    slot->features = uint16_t((slot->features & ~(ZB_HF_FEATURE_MSBC_COMMON | ZB_HF_FEATURE_THIRD_CODEC_COMMON)) |
                              ((common & ZB_HFAG_CODEC_MSBC) ? ZB_HF_FEATURE_MSBC_COMMON : 0) |
                              ((common & ZB_HFAG_CODEC_THIRD) ? ZB_HF_FEATURE_THIRD_CODEC_COMMON : 0));
    return common;
}

void HfAg_FailCodecSelection(HfSlot* slot, ZB_STATUS status) {
    if (slot->codecTimer != 0) ZB_Dispatch_CancelFunc(slot->codecTimer);
    slot->codecTimer = 0;
    if (!slot->codecPending) return;
    slot->codecPending = 0;
    HfAg_RaiseEvent(ZB_HFAG_EVENT_AUDIO_CONNECTED, slot->handle, status, 0);
}

ZB_STATUS HfAg_HandleBcs(uint16_t handle, ZB_AT_Command* command) {
    HfSlot* slot = HfAg_FindSlot(handle);
    if (slot == nullptr) {
        ZB_LOG_TEXT(ZB_LOG_ERROR, kLog, "Device not connected");
        return ZB_HANDSFREE_NOT_CONNECTED;
    }
    if (!HfAg_CodecNegotiation(slot)) return ZB_AT_ERROR;
    const char* p = ZB_AT_GetNextParam(command, &command->cursor, nullptr);
    uint32_t codec = 0;
    bool number = p != nullptr && *p != '\0' && std::strlen(p) <= 5;
    for (const char* q = p; number && *q != '\0'; ++q) {
        if (*q < '0' || *q > '9') number = false;
        else codec = codec * 10 + uint32_t(*q - '0');
    }
    if (!number || codec != slot->selectedCodec) {
        HfAg_FailCodecSelection(slot, ZB_HANDSFREE_CODEC_SELECTION_FAILED);
        return ZB_AT_ERROR;
    }
    const ZB_STATUS s = ZB_HandsfreeAG_SendResultCode(handle, ZB_OK, 0);
    slot = HfAg_FindSlot(handle);
    if (slot == nullptr) return ZB_STATUS_SEND_COMPLETE;
    if (slot->codecTimer != 0) ZB_Dispatch_CancelFunc(slot->codecTimer);
    slot->codecTimer = 0;
    if (slot->codecPending) {
        slot->codecPending = 0;
        HfAg_RaiseEvent(ZB_HFAG_EVENT_CODEC_CONFIRMED, handle, codec, 0);
    }
    return s == ZB_OK ? ZB_STATUS_SEND_COMPLETE : s;
}

ZB_STATUS ZB_HandsfreeAG_ConnectAudio(uint16_t handle) {
    if (HfRaw_Context() == nullptr) return ZB_STATUS_INVALID_STATE;
    HfLink* l = HfRaw_FindLink(handle);
    if (l == nullptr || l->rfcommState != HF_RFCOMM_CONNECTED) return ZB_HANDSFREE_NOT_CONNECTED;
    if (l->scoState != HF_SCO_NONE) return ZB_HANDSFREE_AUDIO_ALREADY_CONNECTED;
    const ZB_STATUS s = ZB_DEVMGR_ScoCreateConnection(l->address);
    if (s == ZB_OK) {
        if (HfLink* again = HfRaw_FindLink(handle); again != nullptr && again->scoState == HF_SCO_NONE)
            again->scoState = HF_SCO_CONNECTING;
    }
    return s;
}

ZB_STATUS ZB_HandsfreeAG_AcceptAudio(uint16_t handle, uint8_t accept) {
    if (HfRaw_Context() == nullptr) return ZB_STATUS_INVALID_STATE;
    HfLink* l = HfRaw_FindLink(handle);
    if (l == nullptr) return ZB_HANDSFREE_NOT_CONNECTED;
    HfSlot* slot = HfAg_FindSlot(handle);
    if (slot != nullptr && HfAg_CodecNegotiation(slot)) {
        if (accept) return ZB_HandsfreeAG_ConnectAudio(handle);
        return ZB_HandsfreeAG_SendError(handle, ZB_AT_ERROR);
    }
    if (l->scoState != HF_SCO_INCOMING) return ZB_HANDSFREE_AUDIO_NOT_CONNECTED;
    uint8_t address[6];
    std::memcpy(address, l->address, 6);
    const ZB_STATUS s = ZB_DEVMGR_ScoConnectAccept(address, accept != 0);
    if (HfLink* again = HfRaw_FindLink(handle); again != nullptr && again->scoState == HF_SCO_INCOMING)
        again->scoState = (accept && s == ZB_OK) ? HF_SCO_CONNECTING : HF_SCO_NONE;
    return s;
}

ZB_STATUS ZB_HandsfreeAG_DisconnectAudio(uint16_t handle) {
    if (HfRaw_Context() == nullptr) return ZB_STATUS_INVALID_STATE;
    HfLink* l = HfRaw_FindLink(handle);
    if (l == nullptr) return ZB_HANDSFREE_NOT_CONNECTED;
    if (l->scoState == HF_SCO_CONNECTED) {
        const ZB_STATUS s = ZB_DEVMGR_ScoDisconnect(l->sco);
        if (s == ZB_OK) {
            if (HfLink* again = HfRaw_FindLink(handle); again != nullptr && again->scoState == HF_SCO_CONNECTED)
                again->scoState = HF_SCO_DISCONNECTING;
        }
        return s;
    }
    if (l->scoState == HF_SCO_CONNECTING) {
        l->scoState = HF_SCO_NONE;
        return ZB_DEVMGR_ScoCancelCreate() == ZB_OK ? ZB_OK : ZB_HANDSFREE_AUDIO_NOT_CONNECTED;
    }
    return ZB_HANDSFREE_AUDIO_NOT_CONNECTED;
}

bool ZB_HandsfreeAG_IsAudioConnected(uint16_t handle) {
    const HfLink* l = HfRaw_FindLink(handle);
    return l != nullptr && l->scoState == HF_SCO_CONNECTED;
}

uint16_t ZB_HandsfreeAG_GetHandleFromScoHandle(const ZB_HCI_CONNECTION* sco) {
    ZB_ASSERT(ZB_HCI_IsScoConnection(sco));
    if (sco == nullptr || !ZB_HCI_IsScoConnection(sco)) return 0;
    if (const HfLink* l = HfRaw_FindLinkBySco(sco)) return l->handle;
    ZB_LOG_TEXT(ZB_LOG_ERROR, kLog, "Could not find sco hfp handle for sco hci connection handle %d", int(sco->lmHandle));
    return 0;
}

ZB_STATUS ZB_HandsfreeAG_SelectCodec(uint16_t handle, uint32_t codec) {
    HfSlot* slot = connectedSlot(handle);
    if (!HfAg_Started()) return ZB_STATUS_INVALID_STATE;
    if (slot == nullptr) return ZB_HANDSFREE_NOT_CONNECTED;
    if (!HfAg_CodecNegotiation(slot)) return ZB_AT_ERROR;
    const uint32_t bit = codecBit(codec);
    if (bit == 0 || (slot->codecMask & bit) == 0) return ZB_HANDSFREE_CODEC_NOT_SUPPORTED;
    slot->selectedCodec = codec;
    const ZB_STATUS s = HfAg_SendFormatted(handle, HF_RESPONSE_BCS, "\r\n+BCS:%d\r\n", int(codec));
    if (s != ZB_OK) return s;
    slot = HfAg_FindSlot(handle);
    if (slot == nullptr) return ZB_HANDSFREE_NOT_CONNECTED;
    slot->codecPending = 1;
    if (slot->codecTimer != 0) ZB_Dispatch_CancelFunc(slot->codecTimer);
    const ZB_STATUS t = HfArg_Arm(codecTimeout, handle, kCodecTicks, &slot->codecTimer);
    if (t != ZB_OK) slot->codecTimer = 0;
    return ZB_OK;
}

// ---- Fast connect ----

ZB_STATUS ZB_HandsfreeAG_FastConnect_DestroyChannel(const uint8_t* address, uint16_t channelId, uint16_t handle) {
    if (HfAg_FindSlot(handle) != nullptr) HfAg_DestroySlot(handle);
    return ZB_HandsfreeRaw_FastConnect_DestroyChannel(address, channelId);
}

ZB_STATUS ZB_HandsfreeAG_FastConnect_SetRemoteFeatures(uint16_t handle, uint16_t features) {
    if (!HfAg_Started()) return ZB_STATUS_INVALID_STATE;
    HfSlot* slot = HfAg_FindSlot(handle);
    if (slot == nullptr) return ZB_HANDSFREE_NOT_CONNECTED;
    slot->features = features;
    return ZB_OK;
}

ZB_STATUS ZB_HandsfreeAG_FastConnect_SetCodecs(uint16_t handle, const uint8_t* codecs, uint32_t count) {
    if (!HfAg_Started()) return ZB_STATUS_INVALID_STATE;
    HfSlot* slot = HfAg_FindSlot(handle);
    if (slot == nullptr) return ZB_HANDSFREE_NOT_CONNECTED;
    if (!HfAg_CodecNegotiation(slot)) return ZB_AT_ERROR;
    if (codecs == nullptr && count != 0) return ZB_STATUS_INVALID_PARAMETERS;
    slot->codecMask = 0;
    for (uint32_t i = 0; i < count; ++i) {
        if (codecs[i] == 1) slot->codecMask |= ZB_HFAG_CODEC_CVSD;
        else if (codecs[i] == 2) slot->codecMask |= ZB_HFAG_CODEC_MSBC;
        else if (codecs[i] == 128) slot->codecMask |= ZB_HFAG_CODEC_THIRD;
    }
    HfAg_UpdateCommonCodecs(slot);
    return ZB_OK;
}

ZB_STATUS ZB_HandsfreeAG_FastConnect_SetEventReporting(uint16_t handle, uint8_t on) {
    if (!HfAg_Started()) return ZB_STATUS_INVALID_STATE;
    if (HfSlot* slot = HfAg_FindSlot(handle)) slot->eventReporting = on ? 1 : 0;
    return ZB_OK;
}

ZB_STATUS ZB_HandsfreeAG_FastConnect_SetIndicatorActivation(uint16_t handle, const uint8_t* bytes, uint32_t count) {
    if (!HfAg_Started()) return ZB_STATUS_INVALID_STATE;
    HfSlot* slot = HfAg_FindSlot(handle);
    if (slot == nullptr) {
        ZB_LOG_TEXT(ZB_LOG_ERROR, kLog, "FastConnect Device not connected");
        return ZB_HANDSFREE_NOT_CONNECTED;
    }
    if (bytes == nullptr && count != 0) return ZB_STATUS_INVALID_PARAMETERS;
    for (uint32_t i = 0; i < count && i < 20; ++i)
        if (bytes[i] == 0 || bytes[i] == 1) HfAg_Activate(slot, i + 1, bytes[i]);
    return ZB_OK;
}

ZB_STATUS ZB_HandsfreeAG_GetCallHoldFeatures(uint16_t, uint16_t* features) {
    const HfAgContext* ag = HfAg_Context();
    if (ag == nullptr) return ZB_STATUS_INVALID_STATE;
    if (features == nullptr) return ZB_STATUS_INVALID_PARAMETERS;
    if ((ag->features & ZB_HFAG_FEATURE_THREE_WAY) == 0) return ZB_AT_ERROR;
    uint16_t f = 0x0A; // "1" and "2"
    if (ag->callHoldOptions & 0x01) f |= 0x01;
    if (ag->features & ZB_HFAG_FEATURE_ENHANCED_CONTROL) f |= 0x14;
    if (ag->callHoldOptions & 0x08) f |= 0x20;
    if (ag->callHoldOptions & 0x10) f |= 0x40;
    *features = f;
    return ZB_OK;
}
