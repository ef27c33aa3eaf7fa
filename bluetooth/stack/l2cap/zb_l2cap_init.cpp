// L2CAP start-up and the registries: PSMs (classic and LE share one table so
// a value is registered only once), fixed-channel information callbacks and
// the group receive table.
#include "bluetooth/stack/l2cap/zb_l2cap_init.h"

#include <cstring>

#include "bluetooth/stack/l2cap/zb_l2cap_chan.h"
#include "bluetooth/stack/l2cap/zb_l2cap_le.h"
#include "bluetooth/stack/l2cap/zb_l2cap_sar.h"
#include "bluetooth/stack/l2cap/zb_l2cap_sched.h"
#include "bluetooth/stack/runtime/runtime.h"
#include "bluetooth/stack/support/support.h"

namespace {

struct FixedInfoSlot {
    ZB_L2CAP_FIXED_CHANNEL_INFO_CB callback;
    uint16_t cid;
};

ZB_L2CAP_PSM_ENTRY* g_psms = nullptr;
ZB_L2CAP_GROUP_ENTRY* g_groups = nullptr;
uint16_t g_tableSize = 0;
FixedInfoSlot g_fixedInfo[ZB_L2CAP_FIXED_CHANNEL_INFO_SLOTS];

bool validClassicPsm(uint16_t psm) { return (psm & 0x0001) != 0 && (psm & 0x0100) == 0; }

bool validLePsm(uint16_t spsm) { return spsm >= 0x0001 && spsm <= 0x00FF; }

ZB_L2CAP_PSM_ENTRY* findAny(uint16_t psm) {
    for (uint16_t i = 0; g_psms != nullptr && i < g_tableSize; ++i)
        if (g_psms[i].psm == psm) return &g_psms[i];
    return nullptr;
}

ZB_L2CAP_PSM_ENTRY* findKind(uint16_t psm, bool isLe) {
    for (uint16_t i = 0; g_psms != nullptr && i < g_tableSize; ++i)
        if (g_psms[i].psm == psm && (g_psms[i].isLe != 0) == isLe) return &g_psms[i];
    return nullptr;
}

// Registration needs the registry; calling before initialisation is a
// caller bug, but the registry of an earlier, failed start still works.
bool registryReady() {
    if (!ZB_L2CAP_IsInitialized()) ZB_SoftAssert();
    return g_psms != nullptr;
}

void freeRegistries() {
    ZB_Free(g_psms);
    ZB_Free(g_groups);
    g_psms = nullptr;
    g_groups = nullptr;
    g_tableSize = 0;
    std::memset(g_fixedInfo, 0, sizeof g_fixedInfo);
}

} // namespace

// ---- Initialisation ------------------------------------------------------------------

bool ZB_L2CAP_IsInitialized(void) { return ZB_InitFlags_IsSet(ZB_CONFIG_L2CAP) != 0; }

const ZB_L2capConfig* ZB_L2CAP_GetConfig(void) {
    return static_cast<const ZB_L2capConfig*>(ZB_ConfigTable_GetConfig(ZB_CONFIG_L2CAP));
}

void ZB_L2CAP_Shutdown(void) {
    ZB_ChanMan_Shutdown();
    freeRegistries();
    ZB_InitFlags_Unset(ZB_CONFIG_L2CAP);
}

ZB_STATUS ZB_L2CAP_Init(const void* config) {
    if (config != nullptr) {
        ZB_LOG_TEXT(ZB_LOG_DEFAULT, ZB_MODULE_L2CAP,
                    "ZB_L2CAP_Init: configuration parameter is deprecated");
        ZB_ConfigTable_SetConfig(config, ZB_CONFIG_L2CAP);
    }
    if (ZB_L2CAP_IsInitialized()) return ZB_OK;
    const ZB_L2capConfig* cfg = ZB_L2CAP_GetConfig();
    if (cfg == nullptr) {
        ZB_SoftAssert();
        return ZB_STATUS_NOT_CONFIGURED;
    }
    // A restarted stack (flags cleared) starts from no registrations and no
    // channels; what an earlier start left is dropped here.
    ZB_ChanMan_Shutdown();
    freeRegistries();

    g_tableSize = cfg->psmTableSize;
    g_psms = static_cast<ZB_L2CAP_PSM_ENTRY*>(
        ZB_Calloc((g_tableSize ? g_tableSize : 1) * sizeof(ZB_L2CAP_PSM_ENTRY)));
    if (g_psms == nullptr) {
        g_tableSize = 0;
        ZB_LOG(ZB_LOG_ERROR, ZB_MODULE_L2CAP, ZB_STATUS_OUT_OF_MEMORY, "PSM registry allocation failed");
        return ZB_STATUS_OUT_OF_MEMORY;
    }
    ZB_STATUS status = ZB_ChanMan_Init();
    if (status != ZB_OK) {
        ZB_LOG(ZB_LOG_ERROR, ZB_MODULE_L2CAP, status, "ZB_ChanMan_Init failed %!", unsigned(status));
        return status;
    }
    status = ZB_GroupMan_Init();
    if (status != ZB_OK) {
        ZB_LOG(ZB_LOG_ERROR, ZB_MODULE_L2CAP, status, "ZB_GroupMan_Init failed %!", unsigned(status));
        return status;
    }
    status = ZB_SignalMan_Init();
    if (status != ZB_OK) {
        ZB_LOG(ZB_LOG_ERROR, ZB_MODULE_L2CAP, status, "ZB_SignalMan_Init failed %!", unsigned(status));
        return status;
    }
    status = ZB_Sar_Init();
    if (status != ZB_OK) {
        ZB_LOG(ZB_LOG_ERROR, ZB_MODULE_L2CAP, status, "Sar_Init failed %!", unsigned(status));
        return status;
    }
    status = BT_L2CAP_Queue_Init();
    if (status != ZB_OK) {
        ZB_LOG(ZB_LOG_ERROR, ZB_MODULE_L2CAP, status, "Queue_Init failed %!", unsigned(status));
        return status;
    }
    status = LE_SecurityCbInit();
    if (status != ZB_OK) {
        ZB_LOG(ZB_LOG_ERROR, ZB_MODULE_L2CAP, status, "LE_SecurityCbInit failed %!", unsigned(status));
        return status;
    }
    ZB_InitFlags_Set(ZB_CONFIG_L2CAP);
    return ZB_OK;
}

ZB_STATUS ZB_L2CAP_GetExtendedFeatureMask(uint8_t mask[4]) {
    uint32_t bits = 0;
    const ZB_L2capConfig* cfg = ZB_L2CAP_GetConfig();
    // Flow control, retransmission and streaming (bits 0, 1, 4) are not offered.
    if (cfg != nullptr && cfg->ertmSupported) bits |= 1u << 3;
    if (cfg != nullptr && cfg->fcsSupported) bits |= 1u << 5;
    bits |= 1u << 7; // fixed channels
    bits |= 1u << 9; // unicast connectionless data reception
    for (int i = 0; i < 4; ++i) mask[i] = static_cast<uint8_t>(bits >> (8 * i));
    return ZB_OK;
}

// ---- Signalling identifiers and response timer -----------------------------------------

namespace {
uint8_t g_identifier = 0;
} // namespace

ZB_STATUS ZB_SignalMan_Init(void) {
    g_identifier = 0;
    ZB_SignalMan_ClearTrackers();
    return ZB_OK;
}

uint8_t ZB_SignalMan_NextIdentifier(void) {
    g_identifier = g_identifier == 255 ? 1 : static_cast<uint8_t>(g_identifier + 1);
    return g_identifier;
}

ZB_STATUS ZB_SignalMan_StartResponseTimer(ZB_L2CAP_CHANNEL* channel, uint16_t ticks) {
    if (channel == nullptr || channel->dynamicPart == nullptr) {
        ZB_SoftAssert();
        return ZB_STATUS_INVALID_PARAMETERS;
    }
    ZB_L2CAP_DYNAMIC_INFO* d = channel->dynamicPart;
    ZB_Dispatch_CancelFunc(d->responseTimer);
    d->responseTimer = 0;
    ZB_DispatchArg arg{static_cast<int16_t>(sizeof channel), &channel};
    ZB_DispatchHandle handle = 0;
    ZB_STATUS status = ZB_Dispatch_RegisterTimedFunc(ZB_SignalMan_ResponseTimeout, &arg, ticks, &handle);
    if (status == ZB_OK) d->responseTimer = handle;
    return status;
}

// ---- PSM registry ----------------------------------------------------------------------

ZB_STATUS ZB_L2CAP_RegisterPsm(uint16_t psm, bool isLe, ZB_L2CAP_CONNECTION_IND classicCb,
                               LE_L2CAP_CONNECTION_IND leCb) {
    if (!registryReady()) return ZB_STATUS_NOT_INITIALIZED;
    // An entry without its indication could never answer a connection.
    if (psm == 0 || (isLe ? leCb == nullptr : classicCb == nullptr))
        return ZB_STATUS_INVALID_PARAMETERS;
    if (findAny(psm) != nullptr) return ZB_STATUS_PSM_ALREADY_REGISTERED;
    for (uint16_t i = 0; i < g_tableSize; ++i) {
        ZB_L2CAP_PSM_ENTRY& e = g_psms[i];
        if (e.psm != 0) continue;
        e.psm = psm;
        e.isLe = isLe ? 1 : 0;
        e.connectIndicationCb = isLe ? nullptr : classicCb;
        e.leConnectIndicationCb = isLe ? leCb : nullptr;
        return ZB_OK;
    }
    ZB_LOG(ZB_LOG_ERROR, ZB_MODULE_L2CAP, ZB_STATUS_NO_RESOURCES,
           "Could not register L2CAP: no resources.");
    return ZB_STATUS_NO_RESOURCES;
}

ZB_STATUS ZB_L2CAP_Register(uint16_t psm, ZB_L2CAP_CONNECTION_IND connectIndicationCb) {
    if (!validClassicPsm(psm)) return ZB_L2CAP_INVALID_PSM;
    return ZB_L2CAP_RegisterPsm(psm, false, connectIndicationCb, nullptr);
}

ZB_STATUS LE_L2CAP_Register(uint16_t spsm, LE_L2CAP_CONNECTION_IND leConnectIndicationCb) {
    if (!validLePsm(spsm)) return ZB_L2CAP_INVALID_PSM;
    return ZB_L2CAP_RegisterPsm(spsm, true, nullptr, leConnectIndicationCb);
}

ZB_STATUS LE_L2CAP_AllocatePsm(uint16_t* spsm) {
    for (uint16_t v = LE_L2CAP_DYNAMIC_SPSM_FIRST; v <= LE_L2CAP_DYNAMIC_SPSM_LAST; ++v) {
        if (findKind(v, true) == nullptr) {
            if (spsm) *spsm = v;
            return ZB_OK;
        }
    }
    return ZB_STATUS_NO_RESOURCES;
}

ZB_STATUS ZB_L2CAP_DeregisterPsm(uint16_t psm, bool isLe) {
    ZB_L2CAP_PSM_ENTRY* e = findKind(psm, isLe);
    if (e == nullptr || psm == 0) return ZB_STATUS_NOT_FOUND;
    // The owner may not leave while a channel the peer opened on it is live.
    ZB_L2CAP_CHANNEL* table = ZB_ChanMan_GetChannelTable();
    for (uint32_t i = 0; table != nullptr && i < ZB_ChanMan_GetChannelCount(); ++i) {
        const ZB_L2CAP_CHANNEL& c = table[i];
        if (c.kind == ZB_L2CAP_CHANNEL_CO && c.psm == psm && c.dynamicPart != nullptr &&
            c.dynamicPart->incoming && c.dynamicPart->state != 0)
            return ZB_STATUS_STILL_CONNECTED;
    }
    std::memset(e, 0, sizeof *e);
    return ZB_OK;
}

ZB_STATUS ZB_L2CAP_Deregister(uint16_t psm) { return ZB_L2CAP_DeregisterPsm(psm, false); }

ZB_STATUS LE_L2CAP_Deregister(uint16_t spsm) { return ZB_L2CAP_DeregisterPsm(spsm, true); }

const ZB_L2CAP_PSM_ENTRY* ZB_L2CAP_FindPsm(uint16_t psm, bool isLe) {
    return psm == 0 ? nullptr : findKind(psm, isLe);
}

ZB_STATUS ZB_L2CAP_IndicateConnect(const uint8_t* address, uint16_t cid, uint16_t psm) {
    const ZB_L2CAP_PSM_ENTRY* e = ZB_L2CAP_FindPsm(psm, false);
    if (e == nullptr || e->connectIndicationCb == nullptr) {
        static const uint8_t kNoAddress[6] = {};
        ZB_LOG(ZB_LOG_ERROR, ZB_MODULE_L2CAP, ZB_STATUS_PSM_NOT_FOUND, "%! (%d over %d addr %:",
               unsigned(ZB_STATUS_PSM_NOT_FOUND), int(psm), 0, address ? address : kNoAddress);
        return ZB_STATUS_PSM_NOT_FOUND;
    }
    e->connectIndicationCb(psm, address, cid);
    return ZB_OK;
}

ZB_STATUS LE_L2CAP_IndicateConnect(const uint8_t* typedAddress, uint16_t cid, uint16_t spsm) {
    const ZB_L2CAP_PSM_ENTRY* e = ZB_L2CAP_FindPsm(spsm, true);
    if (e == nullptr || e->leConnectIndicationCb == nullptr) {
        static const uint8_t kNoAddress[7] = {};
        ZB_LOG(ZB_LOG_ERROR, ZB_MODULE_L2CAP, ZB_STATUS_PSM_NOT_FOUND, "%! (%d over %d) addr %:",
               unsigned(ZB_STATUS_PSM_NOT_FOUND), int(spsm), 1,
               (typedAddress ? typedAddress : kNoAddress) + 1);
        return ZB_STATUS_PSM_NOT_FOUND;
    }
    e->leConnectIndicationCb(spsm, typedAddress, cid);
    return ZB_OK;
}

// ---- Fixed-channel information callbacks ----------------------------------------------

ZB_STATUS ZB_ConnectMan_Register_FixedChannelInfo_callback(ZB_L2CAP_FIXED_CHANNEL_INFO_CB callback,
                                                           uint16_t cid) {
    if (callback == nullptr) return ZB_STATUS_INVALID_PARAMETERS;
    for (auto& slot : g_fixedInfo)
        if (slot.callback == callback) slot = {};
    for (auto& slot : g_fixedInfo) {
        if (slot.callback == nullptr) {
            slot = {callback, cid};
            return ZB_OK;
        }
    }
    return ZB_STATUS_NO_RESOURCES;
}

ZB_STATUS ZB_ConnectMan_Deregister_FixedChannelInfo_callback(ZB_L2CAP_FIXED_CHANNEL_INFO_CB callback) {
    for (auto& slot : g_fixedInfo) {
        if (callback != nullptr && slot.callback == callback) {
            slot = {};
            return ZB_OK;
        }
    }
    return ZB_STATUS_CID_NOT_FOUND;
}

void ZB_ConnectMan_NotifyFixedChannelInfo(const uint8_t* address, const uint8_t peerMap[8]) {
    if (peerMap == nullptr) return;
    // A callback may deregister itself; walk a copy.
    FixedInfoSlot slots[ZB_L2CAP_FIXED_CHANNEL_INFO_SLOTS];
    std::memcpy(slots, g_fixedInfo, sizeof slots);
    for (const auto& slot : slots) {
        if (slot.callback == nullptr || slot.cid > 63) continue;
        if (peerMap[slot.cid / 8] & (1u << (slot.cid % 8))) slot.callback(address, slot.cid);
    }
}

// ---- Group receive table ---------------------------------------------------------------

ZB_STATUS ZB_GroupMan_Init(void) {
    ZB_Free(g_groups);
    uint16_t size = g_tableSize ? g_tableSize : 1;
    g_groups = static_cast<ZB_L2CAP_GROUP_ENTRY*>(ZB_Calloc(size * sizeof(ZB_L2CAP_GROUP_ENTRY)));
    return g_groups == nullptr ? ZB_STATUS_OUT_OF_MEMORY : ZB_OK;
}

ZB_L2CAP_GROUP_ENTRY* ZB_GroupMan_GetTable(uint16_t* count) {
    if (count) *count = g_groups ? g_tableSize : 0;
    return g_groups;
}
