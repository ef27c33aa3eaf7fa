// The entry points of the vendor operations: each checks its arguments,
// converts those the slot takes in another form, and calls its slot of the
// selected family. The answer is only the outcome of building and queueing
// the command; the command's own outcome reaches the callback later.
#include "bluetooth/stack/vsc/vsc.h"

#include <cstring>

#include "bluetooth/stack/devmgr/devmgr.h"

namespace {

ZB_STATUS entryResult(ZB_STATUS status) {
    if (status != ZB_OK) ZB_LOG(ZB_LOG_ERROR, ZB_MODULE_VSC, status, "VSC failed %!", status);
    return status;
}

template <typename Slot, typename... Args>
ZB_STATUS callSlot(Slot slot, Args... args) {
    return entryResult(slot == nullptr ? BT_VSC_NOT_IMPLEMENTED_ERROR : slot(args...));
}

bool liveLe(const ZB_HCI_CONNECTION* link) { return ZB_HCI_IsLeConnection(link); }

} // namespace

#define VSC_EXPAND(...) __VA_ARGS__
#define VSC_ENTRY_PLAIN(name, params, args) \
    ZB_STATUS BT_VSC_##name params { return callSlot(ZB_VSC_FUNCTIONS.name, VSC_EXPAND args); }
#define VSC_ENTRY_CUSTOM(name, params, args)
#define VSC_ENTRY_NONE(name, params, args)
#define VSC_SLOT(slot, name, params, args, entry) VSC_ENTRY_##entry(name, params, args)
#include "bluetooth/stack/vsc/zb_vsc_slots.def"
#undef VSC_SLOT
#undef VSC_ENTRY_PLAIN
#undef VSC_ENTRY_CUSTOM
#undef VSC_ENTRY_NONE

// ---- LE links ------------------------------------------------------------------------------

ZB_STATUS BT_VSC_LeAudio(ZB_HCI_CONNECTION* link, uint8_t modeHigh, uint8_t modeLow, BT_VSC_StatusCb cb) {
    if (!liveLe(link)) return ZB_STATUS_NOT_CONNECTED;
    return callSlot(ZB_VSC_FUNCTIONS.LeAudio, link, modeHigh, modeLow, cb);
}

ZB_STATUS BT_VSC_Select300KhzDeviation(ZB_HCI_CONNECTION* link, uint8_t value, BT_VSC_StatusCb cb) {
    if (!liveLe(link)) return ZB_STATUS_NOT_CONNECTED;
    return callSlot(ZB_VSC_FUNCTIONS.Select300KhzDeviation, link, value, cb);
}

ZB_STATUS BT_VSC_LeMetaConnRssiHistory(ZB_HCI_CONNECTION* link, uint8_t enable, uint32_t span, BT_VSC_StatusCb cb) {
    if (!liveLe(link)) return ZB_STATUS_NOT_CONNECTED;
    // The controller counts connection events, not time.
    uint32_t count = 127;
    if (link->le.interval == 0) {
        ZB_SoftAssert();
    } else {
        count = span / link->le.interval;
        if (count > 255) ZB_SoftAssert();
    }
    return callSlot(ZB_VSC_FUNCTIONS.LeMetaConnRssiHistory, link, enable, static_cast<uint8_t>(count), cb);
}

ZB_STATUS BT_VSC_LeMetaMonitorRssiForProximity(ZB_HCI_CONNECTION* link, const uint8_t* thresholds, uint8_t length,
                                               BT_VSC_StatusCb cb) {
    if (!liveLe(link)) return ZB_STATUS_NOT_CONNECTED;
    if (thresholds == nullptr) return ZB_STATUS_INVALID_PARAMETERS;
    return callSlot(ZB_VSC_FUNCTIONS.LeMetaMonitorRssiForProximity, link, thresholds, length, cb);
}

ZB_STATUS BT_VSC_ClearLeRemotePublicAddr(ZB_HCI_CONNECTION* link, BT_VSC_StatusCb cb) {
    if (!liveLe(link)) return ZB_STATUS_NOT_CONNECTED;
    static const uint8_t kNoAddress[6] = {};
    return callSlot(ZB_VSC_FUNCTIONS.WriteLeRemotePublicAddr, link, kNoAddress, cb);
}

ZB_STATUS BT_VSC_WriteLeRemotePublicAddr(const uint8_t* address, BT_VSC_StatusCb cb) {
    if (address == nullptr) return ZB_STATUS_INVALID_PARAMETERS;
    // The identity may be public or random; only a public one is written.
    uint8_t typed[ZB_HCI_TYPED_ADDR_LEN] = {0};
    std::memcpy(typed + 1, address, 6);
    ZB_HCI_CONNECTION* link = ZB_HCI_LeConnectionFromAddr(typed);
    if (link == nullptr) {
        typed[0] = 1;
        link = ZB_HCI_LeConnectionFromAddr(typed);
    }
    if (!liveLe(link)) return ZB_STATUS_NOT_CONNECTED;
    const uint8_t* peer = ZB_HCI_LeConnectionAddr(link);
    if (peer == nullptr || peer[0] != 0) return entryResult(ZB_STATUS_INVALID_PARAMETERS);
    return callSlot(ZB_VSC_FUNCTIONS.WriteLeRemotePublicAddr, link, peer + 1, cb);
}

ZB_STATUS BT_VSC_WriteHiPrioLeConn(ZB_HCI_CONNECTION* link, uint8_t value, BT_VSC_StatusCb cb) {
    if (!liveLe(link)) return ZB_STATUS_NOT_CONNECTED;
    return callSlot(ZB_VSC_FUNCTIONS.WriteHiPrioLeConn, link->lmHandle, value, cb);
}

ZB_STATUS BT_VSC_SetMaximumConnectionUpdateInstant(ZB_HCI_CONNECTION* link, uint8_t value, BT_VSC_StatusCb cb) {
    if (!liveLe(link)) return ZB_STATUS_NOT_CONNECTED;
    return callSlot(ZB_VSC_FUNCTIONS.SetMaximumConnectionUpdateInstant, link, value, cb);
}

// ---- ACL links by address -------------------------------------------------------------------

#define VSC_WITH_ACL(address, call)                                             \
    do {                                                                        \
        ZB_HCI_CONNECTION* acl = nullptr;                                       \
        const ZB_STATUS found = ZB_DEVMGR_GetAclHandleFromAddr((address), &acl); \
        if (found != ZB_OK) return found;                                       \
        return call;                                                            \
    } while (0)

ZB_STATUS BT_VSC_IgnoreFec(uint8_t value, const uint8_t* address, BT_VSC_StatusCb cb) {
    VSC_WITH_ACL(address, callSlot(ZB_VSC_FUNCTIONS.IgnoreFec, value, acl, cb));
}
ZB_STATUS BT_VSC_EnableWbs(uint8_t flag, const uint8_t* address, BT_VSC_StatusCb cb) {
    VSC_WITH_ACL(address, callSlot(ZB_VSC_FUNCTIONS.EnableWbs, flag, acl, cb));
}
ZB_STATUS BT_VSC_ReadRawRssi(const uint8_t* address, BT_VSC_HandleByteCb cb) {
    VSC_WITH_ACL(address, callSlot(ZB_VSC_FUNCTIONS.ReadRawRssi, acl, cb));
}
ZB_STATUS BT_VSC_DynamicVoiceRouteChange(const uint8_t* address, BT_VSC_StatusCb cb) {
    VSC_WITH_ACL(address, callSlot(ZB_VSC_FUNCTIONS.DynamicVoiceRouteChange, acl, cb));
}
ZB_STATUS BT_VSC_LteCoexLinkQualMetrics(const uint8_t* address, const uint8_t* metrics, uint8_t length,
                                        BT_VSC_StatusCb cb) {
    VSC_WITH_ACL(address, callSlot(ZB_VSC_FUNCTIONS.LteCoexLinkQualMetrics, acl, metrics, length, cb));
}
ZB_STATUS BT_VSC_LinkQualStats(const uint8_t* address, uint8_t value, uint16_t a, uint16_t b, uint16_t c, uint16_t d,
                               BT_VSC_StatusCb cb) {
    VSC_WITH_ACL(address, callSlot(ZB_VSC_FUNCTIONS.LinkQualStats, acl, value, a, b, c, d, cb));
}
ZB_STATUS BT_VSC_EnhancedLinkQualStats(const uint8_t* address, uint8_t first, uint8_t second, uint8_t third,
                                       uint8_t value, BT_VSC_StatusCb cb) {
    VSC_WITH_ACL(address, callSlot(ZB_VSC_FUNCTIONS.EnhancedLinkQualStats, acl, first, second, third, value, cb));
}
ZB_STATUS BT_VSC_WriteLinkConfig(const uint8_t* address, uint8_t a, uint8_t b, uint8_t c, BT_VSC_StatusCb cb) {
    VSC_WITH_ACL(address, callSlot(ZB_VSC_FUNCTIONS.WriteLinkConfig, acl, a, b, c, cb));
}

#undef VSC_WITH_ACL

ZB_STATUS BT_VSC_WriteHiPrioConn(const uint8_t* address, uint32_t requester, uint8_t high, uint32_t* requesters,
                                 BT_VSC_StatusCb cb) {
    if (requesters == nullptr) ZB_SoftAssert();
    if (address == nullptr) return ZB_STATUS_INVALID_PARAMETERS;
    ZB_HCI_CONNECTION* acl = nullptr;
    const ZB_STATUS found = ZB_DEVMGR_GetAclHandleFromAddr(address, &acl);
    if (found != ZB_OK) return found;
    if (acl->lmHandle == ZB_HCI_NO_HANDLE) return ZB_STATUS_INVALID_PARAMETERS;
    auto store = [requesters](uint32_t set) {
        if (requesters != nullptr) *requesters = set;
    };
    // The controller hears only of the set turning non-empty or empty.
    const uint32_t old = acl->acl.hiPrioRequesters;
    if (high != 0) {
        acl->acl.hiPrioRequesters = old | requester;
        store(acl->acl.hiPrioRequesters);
        if (old != 0) return BT_VSC_HI_PRIO_UNCHANGED;
    } else {
        acl->acl.hiPrioRequesters = old & ~requester;
        if (old == 0 || acl->acl.hiPrioRequesters != 0) {
            store(acl->acl.hiPrioRequesters);
            return BT_VSC_HI_PRIO_UNCHANGED;
        }
        // The last requester left: a role switch held back for it may go now.
        if (acl->acl.role == ZB_HCI_ROLE_SLAVE && acl->acl.roleSwitchDeferred != 0) {
            acl->acl.roleSwitchDeferred = 0;
            ZB_DEVMGR_DispatchGentleMaster(acl, 2);
        }
        store(acl->acl.hiPrioRequesters);
    }
    return callSlot(ZB_VSC_FUNCTIONS.WriteHiPrioConn, address, high, cb);
}

// ---- Pointers and lengths ----------------------------------------------------------------------

ZB_STATUS BT_VSC_SetAntennaPreference(const uint8_t* block, BT_VSC_DataCb cb) {
    if (block == nullptr) return ZB_STATUS_INVALID_PARAMETERS;
    return callSlot(ZB_VSC_FUNCTIONS.SetAntennaPreference, block, cb);
}

ZB_STATUS BT_VSC_LeSetDataLength(ZB_HCI_CONNECTION* connection, uint16_t txOctets, uint16_t txTime, uint16_t rxOctets,
                                 uint16_t rxTime, BT_VSC_StatusCb cb) {
    if (connection == nullptr) return ZB_STATUS_INVALID_PARAMETERS;
    return callSlot(ZB_VSC_FUNCTIONS.LeSetDataLength, connection, txOctets, txTime, rxOctets, rxTime, cb);
}

ZB_STATUS BT_VSC_SetLeTransportSwitchWorkaround(uint8_t flag, BT_VSC_StatusCb cb) {
    // Only chipset 9 needs the workaround; elsewhere it is no failure.
    if (ZB_VSC_GetChipsetId() != 9) return BT_VSC_NOT_IMPLEMENTED_ERROR;
    return callSlot(ZB_VSC_FUNCTIONS.SetLeTransportSwitchWorkaround, flag, cb);
}

ZB_STATUS BT_VSC_LeMetaAddIrkToList(uint8_t addressType, const uint8_t* address, const uint8_t* irk,
                                    uint8_t irkLength, BT_VSC_StatusCb cb) {
    if (address == nullptr || irk == nullptr) return ZB_STATUS_INVALID_PARAMETERS;
    return callSlot(ZB_VSC_FUNCTIONS.LeMetaAddIrkToList, addressType, address, irk, irkLength, cb);
}

ZB_STATUS BT_VSC_LeMetaRemoveIrkFromList(uint8_t addressType, const uint8_t* address, BT_VSC_StatusCb cb) {
    if (address == nullptr) return ZB_STATUS_INVALID_PARAMETERS;
    return callSlot(ZB_VSC_FUNCTIONS.LeMetaRemoveIrkFromList, addressType, address, cb);
}

ZB_STATUS BT_VSC_LeMetaAdvPcfServiceUuid(const uint8_t* uuid, uint8_t length, uint8_t add, BT_VSC_StatusCb cb) {
    if (uuid == nullptr) return ZB_STATUS_INVALID_PARAMETERS;
    return callSlot(ZB_VSC_FUNCTIONS.LeMetaAdvPcfServiceUuid, uuid, length, add, cb);
}

namespace {
constexpr uint8_t kMaxZonePattern = 21;
constexpr uint8_t kMaxMatchingPattern = 22;
} // namespace

ZB_STATUS BT_VSC_LeMetaAddZoneMonitorEntry(const uint8_t* pattern, uint8_t length, uint8_t value, BT_VSC_StatusCb cb) {
    if (pattern == nullptr || length > kMaxZonePattern) return ZB_STATUS_INVALID_PARAMETERS;
    return callSlot(ZB_VSC_FUNCTIONS.LeMetaAddZoneMonitorEntry, pattern, length, value, cb);
}

ZB_STATUS BT_VSC_LeMetaRemoveZoneMonitorEntry(const uint8_t* pattern, uint8_t length, BT_VSC_StatusCb cb) {
    if (pattern == nullptr || length > kMaxZonePattern) return ZB_STATUS_INVALID_PARAMETERS;
    return callSlot(ZB_VSC_FUNCTIONS.LeMetaRemoveZoneMonitorEntry, pattern, length, cb);
}

ZB_STATUS BT_VSC_LeMetaAdvMatchingRule(const uint8_t* pattern, uint8_t patternLength, const uint8_t* mask,
                                       uint8_t maskLength, uint8_t first, uint8_t second, uint8_t add, uint8_t kind,
                                       uint8_t ninth, BT_VSC_StatusCb cb) {
    if (pattern == nullptr || mask == nullptr || patternLength > kMaxMatchingPattern || maskLength > patternLength)
        return ZB_STATUS_INVALID_PARAMETERS;
    return callSlot(ZB_VSC_FUNCTIONS.LeMetaAdvMatchingRule, pattern, patternLength, mask, maskLength, first, second,
                    add, kind, ninth, cb);
}

ZB_STATUS BT_VSC_LeMetaAddToWhitelist(const ZB_VSC_ACCEPT_LIST_ENTRY* entry, BT_VSC_StatusCb cb) {
    if (entry == nullptr || entry->address == nullptr) return ZB_STATUS_INVALID_PARAMETERS;
    return callSlot(ZB_VSC_FUNCTIONS.LeMetaAddToWhitelist, entry, cb);
}

ZB_STATUS BT_VSC_SetScoPath(const uint8_t* block, uint8_t length, BT_VSC_StatusCb cb) {
    if (block == nullptr) return ZB_STATUS_INVALID_PARAMETERS;
    return callSlot(ZB_VSC_FUNCTIONS.SetScoPath, block, length, cb);
}

ZB_STATUS BT_VSC_LteEnableWci2(const uint8_t* block, uint8_t length, BT_VSC_StatusCb cb) {
    if (block == nullptr) return ZB_STATUS_INVALID_PARAMETERS;
    return callSlot(ZB_VSC_FUNCTIONS.LteEnableWci2, block, length, cb);
}

ZB_STATUS BT_VSC_LteTriggerWci2(const uint8_t* block, uint8_t length, BT_VSC_StatusCb cb) {
    if (block == nullptr) return ZB_STATUS_INVALID_PARAMETERS;
    return callSlot(ZB_VSC_FUNCTIONS.LteTriggerWci2, block, length, cb);
}

ZB_STATUS BT_VSC_AntennaDiversity(const ZB_VSC_ANTENNA_DIVERSITY* record, BT_VSC_DataCb cb) {
    if (record == nullptr) return ZB_STATUS_INVALID_PARAMETERS;
    return callSlot(ZB_VSC_FUNCTIONS.AntennaDiversity, record, cb);
}

ZB_STATUS BT_VSC_DiversityAfhMaps(const uint8_t* block, BT_VSC_StatusCb cb) {
    if (block == nullptr) return ZB_STATUS_INVALID_PARAMETERS;
    return callSlot(ZB_VSC_FUNCTIONS.DiversityAfhMaps, block, cb);
}

ZB_STATUS BT_VSC_DiversityCellCoex(const uint8_t* block16, BT_VSC_StatusCb cb) {
    if (block16 == nullptr) return ZB_STATUS_INVALID_PARAMETERS;
    return callSlot(ZB_VSC_FUNCTIONS.DiversityCellCoex, block16, cb);
}

ZB_STATUS BT_VSC_BtSync(ZB_HCI_CONNECTION* connection, uint16_t period, BT_VSC_StatusCb cb) {
    if (connection == nullptr) return ZB_STATUS_INVALID_PARAMETERS;
    return callSlot(ZB_VSC_FUNCTIONS.BtSync, connection, period, cb);
}

ZB_STATUS BT_VSC_SetBadCompanyIdForLe2m(uint8_t count, BT_VSC_StatusCb cb) {
    // The one company whose devices misbehave on LE 2M.
    static const uint16_t kBadCompanies[4] = {0x0059, 0, 0, 0};
    return callSlot(ZB_VSC_FUNCTIONS.SetBadCompanyIdForLe2m, count, count == 0 ? nullptr : kBadCompanies, cb);
}
