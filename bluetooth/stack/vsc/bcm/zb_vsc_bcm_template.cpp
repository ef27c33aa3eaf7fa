// The first family's command builders and its template. Each builder writes
// its parameter bytes into the layer's command stream and hands them over
// with the completion parser that decodes the controller's answer.
#include "bluetooth/stack/vsc/bcm/zb_vsc_bcm.h"

#include "bluetooth/stack/vsc/zb_vsc_family.h"

namespace {

// OCFs.
constexpr uint16_t kOcfControllerSettings = 0xE2;
constexpr uint16_t kOcfLeMeta = 0xE9;

using Stream = ZB_ByteStream;

ZB_HCI_CmdCompleteDecoder const kStatus = ZB_VSC_BcmStatusComplete;

// Every builder: take the command stream, write the fields, hand it over
// with the completion that decodes the answer.
template <typename Cb, typename Fill>
ZB_STATUS build(uint16_t ocf, Cb cb, ZB_HCI_CmdCompleteDecoder parser, Fill fill) {
    Stream bs;
    if (ZB_STATUS s = ZB_VSC_CreateCommand(&bs); s != ZB_OK) return s;
    fill(bs);
    return ZB_VSC_SendCommand(ocf, ByteStream_GetDataPointer(bs), static_cast<uint8_t>(ByteStream_GetPos(bs)),
                              ZB_HCI_CB(cb), parser);
}

void u8(Stream& bs, uint32_t v) { ByteStream_PutUINT8(bs, static_cast<uint8_t>(v)); }
void u16(Stream& bs, uint32_t v) { ByteStream_PutUINT16_LE(bs, static_cast<uint16_t>(v)); }
void u32(Stream& bs, uint32_t v) { ByteStream_PutUINT32_LE(bs, v); }
void rsv(Stream& bs, uint16_t n) {
    for (uint16_t i = 0; i < n; ++i) ByteStream_PutUINT8(bs, 0);
}
void handle(Stream& bs, const ZB_HCI_CONNECTION* c) { u16(bs, c != nullptr ? c->lmHandle : ZB_HCI_NO_HANDLE); }
void address(Stream& bs, const uint8_t* a) { ByteStream_PutBdAddr(bs, a); }
void raw(Stream& bs, const uint8_t* p, uint16_t n) {
    if (n > 0) ByteStream_PutBytes(bs, p, n);
}
// The caller's bytes, then zeros up to `width`.
void filled(Stream& bs, const uint8_t* p, uint8_t n, uint8_t width) {
    raw(bs, p, n);
    rsv(bs, static_cast<uint16_t>(width - n));
}
void mask(Stream& bs, uint8_t n) {
    for (uint8_t i = 0; i < n; ++i) ByteStream_PutUINT8(bs, 0xFF);
}

// ---- Controller settings group: OCF 0xE2, a 32-bit sub-operation first ---------------------

template <typename Cb, typename Fill>
ZB_STATUS settings(uint32_t subop, Cb cb, ZB_HCI_CmdCompleteDecoder parser, Fill fill) {
    return build(kOcfControllerSettings, cb, parser, [&](Stream& bs) {
        u32(bs, subop);
        fill(bs);
    });
}
template <typename Cb>
ZB_STATUS settingsByte(uint32_t subop, uint8_t v, Cb cb) {
    return settings(subop, cb, kStatus, [&](Stream& bs) { u8(bs, v); });
}
template <typename Cb>
ZB_STATUS settingsByteRsv3(uint32_t subop, uint8_t v, Cb cb) {
    return settings(subop, cb, kStatus, [&](Stream& bs) {
        u8(bs, v);
        rsv(bs, 3);
    });
}

ZB_STATUS bcmSetNumCompletedPktThreshold(uint8_t count, BT_VSC_StatusCb cb) {
    // The count is checked after the stream is asked for, before its answer.
    Stream bs;
    const ZB_STATUS created = ZB_VSC_CreateCommand(&bs);
    if (count > 3) return ZB_STATUS_INVALID_PARAMETERS;
    if (created != ZB_OK) return created;
    u32(bs, 0);
    u8(bs, count);
    rsv(bs, 3);
    return ZB_VSC_SendCommand(kOcfControllerSettings, ByteStream_GetDataPointer(bs),
                              static_cast<uint8_t>(ByteStream_GetPos(bs)), ZB_HCI_CB(cb), kStatus);
}
ZB_STATUS bcmSetRssiThreshold(uint32_t first, uint32_t second, BT_VSC_StatusCb cb) {
    return settings(1, cb, kStatus, [&](Stream& bs) {
        u32(bs, first);
        u32(bs, second);
    });
}
ZB_STATUS bcmSetHiPrioRssi(uint8_t threshold, BT_VSC_StatusCb cb) {
    return settings(4, cb, kStatus, [&](Stream& bs) { u32(bs, threshold); });
}
ZB_STATUS bcmReadBtSettings(BT_VSC_ByteCb cb) { return settings(5, cb, ZB_VSC_BcmByteComplete, [](Stream&) {}); }
ZB_STATUS bcmIgnoreFec(uint8_t value, ZB_HCI_CONNECTION* acl, BT_VSC_StatusCb cb) {
    return settings(7, cb, kStatus, [&](Stream& bs) {
        u8(bs, value);
        rsv(bs, 3);
        handle(bs, acl);
        rsv(bs, 2);
    });
}
ZB_STATUS bcmLinkQualStats(ZB_HCI_CONNECTION* acl, uint8_t enable, uint16_t a, uint16_t b, uint16_t c, uint16_t d,
                           BT_VSC_StatusCb cb) {
    return settings(8, cb, kStatus, [&](Stream& bs) {
        handle(bs, acl);
        u8(bs, enable);
        rsv(bs, 1);
        for (uint16_t v : {a, b, c, d}) u16(bs, v);
    });
}
ZB_STATUS bcmLeAudio(ZB_HCI_CONNECTION* link, uint8_t modeHigh, uint8_t modeLow, BT_VSC_StatusCb cb) {
    return settings(9, cb, kStatus, [&](Stream& bs) {
        rsv(bs, 5);
        u8(bs, ((modeHigh & 0x0F) << 4) | (modeLow & 0x0F));
        handle(bs, link);
    });
}
ZB_STATUS bcmReadLeSettings(BT_VSC_ByteCb cb) { return settings(10, cb, ZB_VSC_BcmByteComplete, [](Stream&) {}); }
ZB_STATUS bcmChangeLeSettings(uint8_t v, BT_VSC_StatusCb cb) { return settingsByte(11, v, cb); }
ZB_STATUS bcmReadProfilingStats(uint8_t flag, BT_VSC_ProfilingCb cb) {
    return settings(13, cb, ZB_VSC_BcmProfilingStatsComplete, [&](Stream& bs) { u8(bs, flag); });
}
ZB_STATUS bcmLeMetaSetZoneRssi(uint8_t v, BT_VSC_StatusCb cb) { return settingsByte(14, v, cb); }
ZB_STATUS bcmLeNumOfCompletedPkt(uint8_t v, BT_VSC_StatusCb cb) { return settingsByte(15, v, cb); }
ZB_STATUS bcmSetMaxTxRxPairs(uint8_t v, BT_VSC_StatusCb cb) { return settingsByte(16, v, cb); }
ZB_STATUS bcmSelectLeCountryPower(uint8_t value, ZB_HCI_CONNECTION* c, BT_VSC_StatusCb cb) {
    return settings(18, cb, kStatus, [&](Stream& bs) {
        handle(bs, c);
        u8(bs, value);
    });
}
ZB_STATUS bcmSelectCountryCode(uint8_t selector, uint8_t first, uint8_t second, BT_VSC_DataCb cb) {
    return settings(19, cb, ZB_VSC_BcmDataComplete, [&](Stream& bs) {
        u8(bs, selector);
        if (selector == 0) return;
        u8(bs, first);
        u8(bs, second);
    });
}
ZB_STATUS bcmSelect300KhzDeviation(ZB_HCI_CONNECTION* link, uint8_t value, BT_VSC_StatusCb cb) {
    // This one's sub-operation is a byte and two zeros, its handle high byte first.
    return build(kOcfControllerSettings, cb, kStatus, [&](Stream& bs) {
        u8(bs, 20);
        rsv(bs, 2);
        ByteStream_PutUINT16_BE(bs, link != nullptr ? link->lmHandle : ZB_HCI_NO_HANDLE);
        u8(bs, value);
    });
}
ZB_STATUS bcmSetAntennaPreference(const uint8_t* block6, BT_VSC_DataCb cb) {
    return settings(21, cb, ZB_VSC_BcmDataComplete, [&](Stream& bs) { raw(bs, block6, 6); });
}
ZB_STATUS bcmA2dpAclSimultaneous(uint8_t v, BT_VSC_StatusCb cb) { return settingsByteRsv3(25, v, cb); }
ZB_STATUS bcmSetTxPowerCap(uint8_t cap, BT_VSC_StatusCb cb) {
    return settings(27, cb, kStatus, [&](Stream& bs) { u32(bs, cap); });
}
ZB_STATUS bcmSetMinAfhLeChannels(uint8_t v, BT_VSC_StatusCb cb) { return settingsByte(28, v, cb); }
ZB_STATUS bcmConfigAdvDuplicateFilterBypass(uint32_t v, BT_VSC_StatusCb cb) {
    return settings(30, cb, kStatus, [&](Stream& bs) { u32(bs, v); });
}
ZB_STATUS bcmConfigCoexMultiHidLe(uint32_t first, uint32_t second, BT_VSC_StatusCb cb) {
    return settings(31, cb, kStatus, [&](Stream& bs) {
        u32(bs, first);
        u32(bs, second);
    });
}
ZB_STATUS bcmEnableEpaVse(uint8_t v, BT_VSC_StatusCb cb) { return settingsByteRsv3(32, v, cb); }
ZB_STATUS bcmLeSetDataLength(ZB_HCI_CONNECTION* c, uint16_t txOctets, uint16_t txTime, uint16_t rxOctets,
                             uint16_t rxTime, BT_VSC_StatusCb cb) {
    return settings(33, cb, kStatus, [&](Stream& bs) {
        handle(bs, c);
        for (uint16_t v : {txOctets, txTime, rxOctets, rxTime}) u16(bs, v);
    });
}
ZB_STATUS bcmLeSetDefaultDataLength(uint16_t a, uint16_t b, uint16_t c, uint16_t d, BT_VSC_StatusCb cb) {
    return settings(34, cb, kStatus, [&](Stream& bs) {
        for (uint16_t v : {a, b, c, d}) u16(bs, v);
    });
}
ZB_STATUS bcmLeResetDataLength(BT_VSC_StatusCb cb) { return settings(35, cb, kStatus, [](Stream&) {}); }
ZB_STATUS bcmSetLeTransportSwitchWorkaround(uint8_t v, BT_VSC_StatusCb cb) { return settingsByte(37, v, cb); }
ZB_STATUS bcmSetSarLocation(uint8_t first, uint8_t second, BT_VSC_StatusCb cb) {
    return settings(38, cb, kStatus, [&](Stream& bs) {
        u8(bs, first);
        u8(bs, second);
    });
}
ZB_STATUS bcmEnableLmpRouting(uint8_t v, BT_VSC_StatusCb cb) { return settingsByte(39, v, cb); }
ZB_STATUS bcmEnableHostWakeReport(uint8_t v, BT_VSC_StatusCb cb) { return settingsByte(42, v, cb); }

// ---- LE meta group: OCF 0xE9, a one-byte sub-operation first --------------------------------

template <typename Cb, typename Fill>
ZB_STATUS leMeta(uint8_t subop, Cb cb, ZB_HCI_CmdCompleteDecoder parser, Fill fill) {
    return build(kOcfLeMeta, cb, parser, [&](Stream& bs) {
        u8(bs, subop);
        fill(bs);
    });
}
ZB_STATUS leMetaBare(uint8_t subop, BT_VSC_StatusCb cb) { return leMeta(subop, cb, kStatus, [](Stream&) {}); }

constexpr uint8_t kZonePatternWidth = 21;
constexpr uint8_t kMatchingPatternWidth = 22;

ZB_STATUS bcmLeMetaEnableFeatures(uint32_t features, BT_VSC_StatusCb cb) {
    return leMeta(0x01, cb, kStatus, [&](Stream& bs) { u32(bs, features); });
}
ZB_STATUS bcmLeMetaAddIrkToList(uint8_t type, const uint8_t* addr, const uint8_t* irk, uint8_t irkLength,
                                BT_VSC_StatusCb cb) {
    return leMeta(0x02, cb, kStatus, [&](Stream& bs) {
        raw(bs, irk, irkLength);
        u8(bs, type);
        address(bs, addr);
    });
}
ZB_STATUS bcmLeMetaRemoveIrkFromList(uint8_t type, const uint8_t* addr, BT_VSC_StatusCb cb) {
    return leMeta(0x03, cb, kStatus, [&](Stream& bs) {
        u8(bs, type);
        address(bs, addr);
    });
}
ZB_STATUS bcmLeMetaClearIrkList(BT_VSC_StatusCb cb) { return leMetaBare(0x04, cb); }
ZB_STATUS bcmLeMetaAdvPcfFeatureSelect(BT_VSC_StatusCb cb) {
    return leMeta(0x05, cb, kStatus, [](Stream& bs) {
        u8(bs, 0x00);
        rsv(bs, 6);
        u8(bs, 0x02);
        u8(bs, 0x04);
        u8(bs, 0x00);
        rsv(bs, 3);
    });
}
// The content filter's "clear" form: action 2 on feature 2.
ZB_STATUS pcfClear(uint8_t subop, BT_VSC_StatusCb cb) {
    return leMeta(subop, cb, kStatus, [](Stream& bs) {
        u8(bs, 0x02);
        rsv(bs, 6);
        u8(bs, 0x02);
    });
}
ZB_STATUS bcmLeMetaAdvPcfFeatureClear(BT_VSC_StatusCb cb) { return pcfClear(0x05, cb); }
ZB_STATUS bcmLeMetaAdvPcfServiceUuidClear(BT_VSC_StatusCb cb) { return pcfClear(0x07, cb); }
ZB_STATUS bcmLeMetaAdvPcfServiceUuid(const uint8_t* uuid, uint8_t length, uint8_t add, BT_VSC_StatusCb cb) {
    if (length != 2 && length != 16) ZB_SoftAssert();
    return leMeta(0x07, cb, kStatus, [&](Stream& bs) {
        u8(bs, add != 0 ? 0x00 : 0x01);
        rsv(bs, 6);
        u8(bs, 0x02);
        u8(bs, 0x00);
        for (uint8_t i = length; i > 0; --i) u8(bs, uuid[i - 1]);
    });
}
ZB_STATUS bcmLeMetaMonitorRssiForProximity(ZB_HCI_CONNECTION* link, const uint8_t* block, uint8_t length,
                                           BT_VSC_StatusCb cb) {
    return leMeta(0x0B, cb, kStatus, [&](Stream& bs) {
        u8(bs, 0x01);
        handle(bs, link);
        u8(bs, 0x05);
        raw(bs, block, length);
    });
}
ZB_STATUS bcmLeMetaGetZoneMonitorCap(BT_VSC_ByteCb cb) {
    return leMeta(0x1C, cb, ZB_VSC_BcmByteComplete, [](Stream&) {});
}
ZB_STATUS bcmLeMetaAddZoneMonitorEntry(const uint8_t* pattern, uint8_t length, uint8_t value, BT_VSC_StatusCb cb) {
    return leMeta(0x1D, cb, kStatus, [&](Stream& bs) {
        filled(bs, pattern, length, kZonePatternWidth);
        mask(bs, length);
        rsv(bs, static_cast<uint16_t>(kZonePatternWidth - length));
        u8(bs, value);
    });
}
ZB_STATUS bcmLeMetaResetAdvMatchingRules(BT_VSC_StatusCb cb) { return leMetaBare(0x1E, cb); }
ZB_STATUS bcmLeMetaRemoveZoneMonitorEntry(const uint8_t* pattern, uint8_t length, BT_VSC_StatusCb cb) {
    // The controller takes the mask unfilled and no value here.
    return leMeta(0x1F, cb, kStatus, [&](Stream& bs) {
        filled(bs, pattern, length, kZonePatternWidth);
        mask(bs, length);
    });
}
ZB_STATUS bcmLeMetaResetZoneMonitorFeature(BT_VSC_StatusCb cb) { return leMetaBare(0x20, cb); }
ZB_STATUS bcmLeMetaConnRssiHistory(ZB_HCI_CONNECTION* link, uint8_t enable, uint8_t count, BT_VSC_StatusCb cb) {
    return leMeta(0x30, cb, kStatus, [&](Stream& bs) {
        u8(bs, enable);
        handle(bs, link);
        u8(bs, count);
    });
}
ZB_STATUS bcmLeMetaAdvMatchingRule(const uint8_t* pattern, uint8_t patternLength, const uint8_t* maskBytes,
                                   uint8_t maskLength, uint8_t first, uint8_t second, uint8_t add, uint8_t kind,
                                   uint8_t, BT_VSC_StatusCb cb) {
    return leMeta(add != 0 ? 0x32 : 0x33, cb, kStatus, [&](Stream& bs) {
        u8(bs, kind != 0 ? 0x02 : 0x03);
        rsv(bs, 6);
        filled(bs, pattern, patternLength, kMatchingPatternWidth);
        filled(bs, maskBytes, maskLength, kMatchingPatternWidth);
        u8(bs, first);
        u8(bs, second);
    });
}
ZB_STATUS bcmLeMetaAddToWhitelist(const ZB_VSC_ACCEPT_LIST_ENTRY* entry, BT_VSC_StatusCb cb) {
    return leMeta(0x34, cb, kStatus, [&](Stream& bs) {
        u8(bs, entry->addressType);
        address(bs, entry->address);
        for (uint16_t v : entry->values) u16(bs, v);
    });
}
ZB_STATUS addressList(uint8_t action, uint64_t typed, BT_VSC_StatusCb cb) {
    return leMeta(0x35, cb, kStatus, [&](Stream& bs) {
        u8(bs, action);
        u8(bs, static_cast<uint8_t>(typed >> 48));
        for (unsigned i = 0; i < 6; ++i) u8(bs, static_cast<uint8_t>(typed >> (8 * i)));
    });
}
ZB_STATUS bcmLeMetaAdvMatchingAddressListAdd(uint64_t typed, BT_VSC_StatusCb cb) { return addressList(0, typed, cb); }
ZB_STATUS bcmLeMetaAdvMatchingAddressListRemove(uint64_t typed, BT_VSC_StatusCb cb) {
    return addressList(1, typed, cb);
}
ZB_STATUS bcmLeMetaAdvMatchingAddressListClear(BT_VSC_StatusCb cb) {
    return leMeta(0x35, cb, kStatus, [](Stream& bs) { u8(bs, 0x02); });
}

ZB_VSC_FUNCTIONS_TABLE makeTemplate() {
    ZB_VSC_FUNCTIONS_TABLE t = {};
    // Controller settings group.
    t.SetNumCompletedPktThreshold = bcmSetNumCompletedPktThreshold;
    t.SetRssiThreshold = bcmSetRssiThreshold;
    t.SetHiPrioRssi = bcmSetHiPrioRssi;
    t.ReadBtSettings = bcmReadBtSettings;
    t.IgnoreFec = bcmIgnoreFec;
    t.LinkQualStats = bcmLinkQualStats;
    t.LeAudio = bcmLeAudio;
    t.ReadLeSettings = bcmReadLeSettings;
    t.ChangeLeSettings = bcmChangeLeSettings;
    t.ReadProfilingStats = bcmReadProfilingStats;
    t.LeMetaSetZoneRssi = bcmLeMetaSetZoneRssi;
    t.LeNumOfCompletedPkt = bcmLeNumOfCompletedPkt;
    t.SetMaxTxRxPairs = bcmSetMaxTxRxPairs;
    t.SelectLeCountryPower = bcmSelectLeCountryPower;
    t.SelectCountryCode = bcmSelectCountryCode;
    t.Select300KhzDeviation = bcmSelect300KhzDeviation;
    t.SetAntennaPreference = bcmSetAntennaPreference;
    t.A2dpAclSimultaneous = bcmA2dpAclSimultaneous;
    t.SetTxPowerCap = bcmSetTxPowerCap;
    t.SetMinAfhLeChannels = bcmSetMinAfhLeChannels;
    t.ConfigAdvDuplicateFilterBypass = bcmConfigAdvDuplicateFilterBypass;
    t.ConfigCoexMultiHidLe = bcmConfigCoexMultiHidLe;
    t.EnableEpaVse = bcmEnableEpaVse;
    t.LeSetDataLength = bcmLeSetDataLength;
    t.LeSetDefaultDataLength = bcmLeSetDefaultDataLength;
    t.LeResetDataLength = bcmLeResetDataLength;
    t.SetLeTransportSwitchWorkaround = bcmSetLeTransportSwitchWorkaround;
    t.SetSarLocation = bcmSetSarLocation;
    t.EnableLmpRouting = bcmEnableLmpRouting;
    t.EnableHostWakeReport = bcmEnableHostWakeReport;
    // LE meta group.
    t.LeMetaEnableFeatures = bcmLeMetaEnableFeatures;
    t.LeMetaAddIrkToList = bcmLeMetaAddIrkToList;
    t.LeMetaRemoveIrkFromList = bcmLeMetaRemoveIrkFromList;
    t.LeMetaClearIrkList = bcmLeMetaClearIrkList;
    t.LeMetaAdvPcfFeatureSelect = bcmLeMetaAdvPcfFeatureSelect;
    t.LeMetaAdvPcfFeatureClear = bcmLeMetaAdvPcfFeatureClear;
    t.LeMetaAdvPcfServiceUuidClear = bcmLeMetaAdvPcfServiceUuidClear;
    t.LeMetaAdvPcfServiceUuid = bcmLeMetaAdvPcfServiceUuid;
    t.LeMetaMonitorRssiForProximity = bcmLeMetaMonitorRssiForProximity;
    t.LeMetaGetZoneMonitorCap = bcmLeMetaGetZoneMonitorCap;
    t.LeMetaAddZoneMonitorEntry = bcmLeMetaAddZoneMonitorEntry;
    t.LeMetaResetAdvMatchingRules = bcmLeMetaResetAdvMatchingRules;
    t.LeMetaRemoveZoneMonitorEntry = bcmLeMetaRemoveZoneMonitorEntry;
    t.LeMetaResetZoneMonitorFeature = bcmLeMetaResetZoneMonitorFeature;
    t.LeMetaConnRssiHistory = bcmLeMetaConnRssiHistory;
    t.LeMetaAdvMatchingRule = bcmLeMetaAdvMatchingRule;
    t.LeMetaAddToWhitelist = bcmLeMetaAddToWhitelist;
    t.LeMetaAdvMatchingAddressListAdd = bcmLeMetaAdvMatchingAddressListAdd;
    t.LeMetaAdvMatchingAddressListRemove = bcmLeMetaAdvMatchingAddressListRemove;
    t.LeMetaAdvMatchingAddressListClear = bcmLeMetaAdvMatchingAddressListClear;
    return t;
}

} // namespace

const ZB_VSC_FUNCTIONS_TABLE ZB_VSC_BcmTemplate = makeTemplate();
