// The first family's command builders and its template. Each builder writes
// its parameter bytes into the layer's command stream and hands them over
// with the completion parser that decodes the controller's answer.
#include "bluetooth/stack/vsc/bcm/zb_vsc_bcm.h"

#include "bluetooth/stack/devmgr/devmgr.h"
#include "bluetooth/stack/vsc/zb_vsc_builder.h"
#include "bluetooth/stack/vsc/zb_vsc_family.h"

namespace {

// OCFs.
constexpr uint16_t kOcfControllerSettings = 0xE2;
constexpr uint16_t kOcfLeMeta = 0xE9;

using namespace zb_vsc_builder;

ZB_HCI_CmdCompleteDecoder const kStatus = ZB_VSC_BcmStatusComplete;

// The common shapes: one byte; a link's handle and one byte.
ZB_STATUS oneByte(uint16_t ocf, uint8_t v, BT_VSC_StatusCb cb) {
    return build(ocf, cb, kStatus, [&](Stream& bs) { u8(bs, v); });
}
ZB_STATUS handleByte(uint16_t ocf, const ZB_HCI_CONNECTION* c, uint8_t v, BT_VSC_StatusCb cb) {
    return build(ocf, cb, kStatus, [&](Stream& bs) {
        handle(bs, c);
        u8(bs, v);
    });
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

// ---- LE advertising instances and LE links ----------------------------------------------------


ZB_STATUS bcmLeCreateExtAdvInstance(const uint8_t* typed, BT_VSC_ByteCb cb) {
    return build(0x148, cb, ZB_VSC_BcmByteAlwaysComplete, [&](Stream& bs) { typedAddress(bs, typed); });
}
ZB_STATUS bcmLeRemoveExtAdvInstance(uint8_t instance, BT_VSC_StatusCb cb) {
    return oneByte(0x149, instance, cb);
}
ZB_STATUS bcmLeSetExtAdvInstParams(uint8_t instance, uint16_t minInterval, uint16_t maxInterval, uint8_t type,
                                   uint8_t channelMap, uint8_t filterPolicy, BT_VSC_StatusCb cb) {
    return build(0x14A, cb, kStatus, [&](Stream& bs) {
        advertisingParams(bs, instance, minInterval, maxInterval, type, channelMap, filterPolicy);
    });
}
ZB_STATUS advData(uint16_t ocf, uint8_t instance, uint8_t length, const uint8_t* data, BT_VSC_StatusCb cb) {
    return build(ocf, cb, kStatus, [&](Stream& bs) { advertisingData(bs, instance, length, data); });
}
ZB_STATUS bcmLeSetExtAdvInstData(uint8_t instance, uint8_t length, const uint8_t* data, BT_VSC_StatusCb cb) {
    return advData(0x14B, instance, length, data, cb);
}
ZB_STATUS bcmLeSetExtScanRspData(uint8_t instance, uint8_t length, const uint8_t* data, BT_VSC_StatusCb cb) {
    return advData(0x14C, instance, length, data, cb);
}
ZB_STATUS bcmLeSetExtAdvInstEnable(uint8_t instance, uint8_t enable, uint32_t value, uint8_t byte,
                                   BT_VSC_StatusCb cb) {
    return build(0x14D, cb, kStatus,
                 [&](Stream& bs) { advertisingEnable(bs, instance, enable != 0 ? 1 : 0, value, byte); });
}
ZB_STATUS bcmLeSetExtAdvInstAddress(uint8_t instance, const uint8_t* typed, BT_VSC_StatusCb cb) {
    return build(0x14E, cb, kStatus, [&](Stream& bs) { advertisingAddress(bs, instance, typed); });
}
ZB_STATUS bcmEnableExtendedDuplicateFilter(uint8_t enable, uint16_t value, BT_VSC_StatusCb cb) {
    return build(0x147, cb, kStatus, [&](Stream& bs) {
        ByteStream_PutUINT16_BE(bs, value);
        u8(bs, enable);
    });
}
// Link priority, given a handle; the classic form looks its link up first.
ZB_STATUS linkPriority(uint16_t h, uint8_t priority, BT_VSC_StatusCb cb) {
    return build(0x57, cb, kStatus, [&](Stream& bs) {
        u16(bs, h);
        u8(bs, priority);
    });
}
ZB_STATUS bcmWriteHiPrioLeConn(uint16_t h, uint8_t priority, BT_VSC_StatusCb cb) { return linkPriority(h, priority, cb); }
ZB_STATUS bcmWriteLeRemotePublicAddr(ZB_HCI_CONNECTION* link, const uint8_t* addr, BT_VSC_StatusCb cb) {
    return build(0x182, cb, kStatus, [&](Stream& bs) {
        handle(bs, link);
        address(bs, addr);
    });
}
ZB_STATUS bcmSetMaximumConnectionUpdateInstant(ZB_HCI_CONNECTION* link, uint8_t value, BT_VSC_StatusCb cb) {
    return handleByte(0x1EB, link, value, cb);
}

// ---- Audio, SCO and voice path ----------------------------------------------------------------

ZB_STATUS bcmEnableWbs(uint8_t enable, ZB_HCI_CONNECTION* acl, BT_VSC_StatusCb cb) {
    // The early chipsets take the command without a link.
    const uint32_t chip = ZB_VSC_GetChipsetId();
    const bool linkless = chip == 0 || (chip >= 2 && chip <= 5);
    return build(linkless ? 0x7E : 0x102, cb, kStatus, [&](Stream& bs) {
        u8(bs, enable);
        u16(bs, 2);
        if (!linkless) handle(bs, acl);
    });
}
ZB_STATUS bcmWritePcmParam(uint8_t mode, BT_VSC_StatusCb cb) {
    return build(0x1C, cb, kStatus, [&](Stream& bs) {
        u8(bs, mode == 1 ? 1 : 0);
        u8(bs, mode == 2 ? 2 : 0);
        u8(bs, mode == 2 ? 0 : 1);
        rsv(bs, 2);
    });
}
ZB_STATUS bcmSetScoPath(const uint8_t* block, uint8_t length, BT_VSC_StatusCb cb) {
    return build(0x61, cb, kStatus, [&](Stream& bs) { raw(bs, block, length); });
}
ZB_STATUS bcmWriteI2sPcmInterface(uint8_t mode, uint8_t length, BT_VSC_StatusCb cb) {
    // Modes other than 1 are sent as mode 0; the block has 4 bytes.
    const uint8_t block[4] = {0x01, 0x00, static_cast<uint8_t>(mode == 1 ? 1 : 0), static_cast<uint8_t>(mode == 1 ? 2 : 1)};
    return build(0x6D, cb, kStatus, [&](Stream& bs) { raw(bs, block, length < 4 ? length : 4); });
}
ZB_STATUS bcmDynamicVoiceRouteChange(ZB_HCI_CONNECTION* acl, BT_VSC_StatusCb cb) {
    return build(0x83, cb, kStatus, [&](Stream& bs) {
        u8(bs, 0x00);
        u8(bs, 0x01);
        handle(bs, acl);
        rsv(bs, 3);
    });
}
ZB_STATUS bcmGpioAudioSyncReport(uint8_t first, uint8_t second, uint16_t a, uint16_t b, uint16_t c,
                                 BT_VSC_StatusCb cb) {
    return build(0x205, cb, kStatus, [&](Stream& bs) {
        u8(bs, first);
        u8(bs, second);
        u16(bs, b);
        u16(bs, c);
        u16(bs, a);
    });
}

// ---- Coexistence, antenna and radio -------------------------------------------------------------

ZB_STATUS bcmLteVsc(uint8_t value, BT_VSC_StatusCb cb) {
    return build(0x17F, cb, kStatus, [&](Stream& bs) {
        u32(bs, 0);
        u8(bs, value);
    });
}
ZB_STATUS bcmLteVscWithParams(uint8_t selector, uint8_t first, uint8_t second, BT_VSC_StatusCb cb) {
    return build(0x17F, cb, kStatus, [&](Stream& bs) {
        u8(bs, selector);
        rsv(bs, 3);
        u8(bs, first);
        u8(bs, second);
    });
}
ZB_STATUS bcmLteEnableWci2(const uint8_t* block, uint8_t length, BT_VSC_StatusCb cb) {
    return build(0x10E, cb, kStatus, [&](Stream& bs) { raw(bs, block, length); });
}
ZB_STATUS bcmLteTriggerWci2(const uint8_t* block, uint8_t length, BT_VSC_StatusCb cb) {
    return build(0x10D, cb, kStatus, [&](Stream& bs) { raw(bs, block, length); });
}
ZB_STATUS bcmLteCoexLinkQualMetrics(ZB_HCI_CONNECTION* acl, const uint8_t* metrics, uint8_t length,
                                    BT_VSC_StatusCb cb) {
    // The link's handle takes the place of the block's third and fourth bytes.
    if (metrics == nullptr || length < 4) return ZB_STATUS_INVALID_PARAMETERS;
    return build(0x10C, cb, kStatus, [&](Stream& bs) {
        raw(bs, metrics, 2);
        handle(bs, acl);
        raw(bs, metrics + 4, static_cast<uint16_t>(length - 4));
    });
}
ZB_STATUS bcmForceWlan5G(uint8_t first, uint8_t second, BT_VSC_StatusCb cb) {
    return build(0x188, cb, kStatus, [&](Stream& bs) {
        u8(bs, first);
        u8(bs, second);
    });
}
ZB_STATUS bcmRemoteApWriteLocalState(uint8_t state, BT_VSC_StatusCb cb) {
    return build(0x15C, cb, kStatus, [&](Stream& bs) {
        u8(bs, state);
        u8(bs, 0);
    });
}
ZB_STATUS bcmAntennaDiversity(const ZB_VSC_ANTENNA_DIVERSITY* r, BT_VSC_DataCb cb) {
    return build(0x121, cb, ZB_VSC_BcmDataComplete, [&](Stream& bs) {
        u8(bs, r->first);
        u16(bs, r->value);
        if (r->first == 0) return;
        raw(bs, r->bytes3, sizeof r->bytes3);
        for (uint16_t v : r->values) u16(bs, v);
        raw(bs, r->bytes5, sizeof r->bytes5);
    });
}
ZB_STATUS bcmDiversityAfhMaps(const uint8_t* block, BT_VSC_StatusCb cb) {
    return build(0x1D1, cb, kStatus, [&](Stream& bs) { raw(bs, block, ZB_VSC_AFH_MAPS_LENGTH); });
}
ZB_STATUS bcmDiversityCellCoex(const uint8_t* block, BT_VSC_StatusCb cb) {
    return build(0x1DE, cb, kStatus, [&](Stream& bs) { raw(bs, block, ZB_VSC_CELL_COEX_LENGTH); });
}
ZB_STATUS bcmFactoryCalReadTable(uint8_t table, BT_VSC_DataCb cb) {
    return build(0x11B, cb, ZB_VSC_BcmDataComplete, [&](Stream& bs) { u8(bs, table); });
}
ZB_STATUS bcmEpaGpioToggleEnable(uint8_t enable, BT_VSC_StatusCb cb) {
    return build(0x208, cb, kStatus, [&](Stream& bs) {
        u32(bs, 0);
        u8(bs, enable);
        u8(bs, 4);
    });
}
ZB_STATUS bcmEpaGpioReadStatus(BT_VSC_ThreeBytesCb cb) {
    return build(0x208, cb, ZB_VSC_BcmThreeBytesComplete, [](Stream& bs) { u32(bs, 1); });
}
ZB_STATUS bcmPcapAntWifi5gHbStatus(uint16_t status, BT_VSC_DataCb cb) {
    return build(0x207, cb, ZB_VSC_BcmDataComplete, [&](Stream& bs) { u16(bs, status); });
}
ZB_STATUS bcmEnableCoexDebugCounters(uint8_t enable, BT_VSC_StatusCb cb) {
    return oneByte(0xFDAF, enable, cb);
}

// ---- Power, host wake, statistics and firmware diagnostics ----------------------------------------

constexpr uint16_t kOcfFirmwareDiagnostics = 0xFD1C;

ZB_STATUS bcmGetPowerConsumption(BT_VSC_WordCb cb) {
    return build(0x000, cb, ZB_VSC_BcmPowerConsumptionComplete, [](Stream& bs) {
        u8(bs, 0xF0);
        u8(bs, 0x03);
        // A request whose event has not come yet is still waiting: the new
        // one goes out all the same.
        if (ZB_VSC_BcmPowerConsumptionPending()) ZB_SoftAssert();
    });
}
ZB_STATUS bcmWriteSleepModeParam(uint8_t enable, BT_VSC_StatusCb cb) {
    static const uint8_t kOn[12] = {0x01, 0x00, 0x00, 0x01, 0x01, 0x00, 0x01, 0x00, 0x00, 0x00, 0x00, 0x01};
    static const uint8_t kOff[12] = {};
    return build(0x27, cb, kStatus, [&](Stream& bs) { raw(bs, enable != 0 ? kOn : kOff, 12); });
}
ZB_STATUS bcmPowerLdoDuringSleep(uint8_t enable, BT_VSC_StatusCb cb) {
    return oneByte(0x181, enable != 0 ? 1 : 0, cb);
}
ZB_STATUS bcmDelayedHostWake(uint16_t value, BT_VSC_StatusCb cb) {
    return build(0x19B, cb, kStatus, [&](Stream& bs) { u16(bs, value); });
}
ZB_STATUS bcmDelayedHostWakePcie(uint16_t value, BT_VSC_StatusCb cb) {
    return build(0x1F0, cb, kStatus, [&](Stream& bs) {
        u8(bs, 0x09);
        u16(bs, value);
    });
}
ZB_STATUS bcmReadEnhancedProfilingStats(uint8_t flag, BT_VSC_EnhancedProfilingCb cb) {
    return build(0x1F0, cb, ZB_VSC_BcmEnhancedProfilingStatsComplete, [&](Stream& bs) {
        u8(bs, 0x01);
        u32(bs, flag);
    });
}
ZB_STATUS bcmReadTransmitIpaEpaCounters(uint8_t mode, BT_VSC_PaCountersCb cb) {
    return build(0x210, cb, ZB_VSC_BcmPaCountersComplete, [&](Stream& bs) { u8(bs, mode); });
}
ZB_STATUS bcmCoreDump(BT_VSC_StatusCb cb) {
    return oneByte(0x11C, 0xF1, cb);
}
ZB_STATUS bcmReadFwMemoryStatistics(BT_VSC_StatusCb cb) {
    return build(kOcfFirmwareDiagnostics, cb, kStatus, [](Stream& bs) {
        u8(bs, 0x50);
        u32(bs, 0);
        u16(bs, 2);
    });
}
ZB_STATUS bcmEnableDisableFwLogStreaming(uint8_t enable, uint16_t value, BT_VSC_StatusCb cb) {
    // Where the firmware streams its log differs from chipset 13 on.
    static const uint8_t kNewer[4] = {0x90, 0x0B, 0x48, 0x04};
    static const uint8_t kOlder[4] = {0x00, 0x00, 0x48, 0x04};
    return build(kOcfFirmwareDiagnostics, cb, kStatus, [&](Stream& bs) {
        u8(bs, 0x51);
        u8(bs, enable != 0 ? 1 : 0);
        if (enable == 0) return;
        u16(bs, static_cast<uint16_t>(value * 2));
        u32(bs, 6000);
        raw(bs, ZB_VSC_GetChipsetId() >= 13 ? kNewer : kOlder, 4);
    });
}
ZB_STATUS bcmWriteByte189(uint8_t value, BT_VSC_StatusCb cb) {
    return oneByte(0x189, value, cb);
}

// ---- Link and connection features ---------------------------------------------------------------

ZB_STATUS bcmWriteHiPrioConn(const uint8_t* addr, uint8_t priority, BT_VSC_StatusCb cb) {
    ZB_HCI_CONNECTION* acl = nullptr;
    if (ZB_STATUS s = ZB_DEVMGR_GetAclHandleFromAddr(addr, &acl); s != ZB_OK) {
        ZB_LOG(ZB_LOG_ERROR, ZB_MODULE_VSC, s, "VSC Error %!", s);
        return s;
    }
    return linkPriority(acl->lmHandle, priority, cb);
}
ZB_STATUS bcmReadRawRssi(ZB_HCI_CONNECTION* acl, BT_VSC_HandleByteCb cb) {
    return build(0x48, cb, ZB_VSC_BcmHandleByteComplete, [&](Stream& bs) { handle(bs, acl); });
}
ZB_STATUS bcmEnhancedLinkQualStats(ZB_HCI_CONNECTION* c, uint8_t first, uint8_t second, uint8_t third, uint8_t value,
                                   BT_VSC_StatusCb cb) {
    const uint8_t mode = static_cast<uint8_t>((first & 1) | ((second & 1) << 1) | ((first & third & 1) << 2));
    return build(0x1DD, cb, kStatus, [&](Stream& bs) {
        handle(bs, c);
        u8(bs, mode);
        u8(bs, value);
    });
}
ZB_STATUS bcmBtSync(ZB_HCI_CONNECTION* c, uint16_t value, BT_VSC_StatusCb cb) {
    return build(0x173, cb, kStatus, [&](Stream& bs) {
        handle(bs, c);
        u16(bs, value);
    });
}
ZB_STATUS bcmTrinketDetected(ZB_HCI_CONNECTION* c, uint8_t value, BT_VSC_StatusCb cb) {
    return handleByte(0x18A, c, value, cb);
}
ZB_STATUS bcmHpBtClassic(uint16_t h, uint8_t a, uint8_t b, uint8_t c, uint8_t d, BT_VSC_StatusCb cb) {
    return build(0x1B3, cb, kStatus, [&](Stream& bs) {
        u16(bs, h);
        for (uint8_t v : {a, b, c, d}) u8(bs, v);
    });
}
void repeated(Stream& bs, uint8_t v, uint8_t times) {
    for (uint8_t i = 0; i < times; ++i) u8(bs, v);
}
ZB_STATUS bcmHpEdrAccessory(uint16_t h, uint8_t first, uint8_t repeat, uint8_t last, BT_VSC_StatusCb cb) {
    return build(0x1B9, cb, kStatus, [&](Stream& bs) {
        u16(bs, h);
        u8(bs, first);
        repeated(bs, repeat, 16);
        u8(bs, last);
    });
}
ZB_STATUS bcmHpEdrHdr(uint16_t h, uint8_t first, uint8_t second, uint8_t repeat, uint8_t last, BT_VSC_StatusCb cb) {
    return build(0x1FC, cb, kStatus, [&](Stream& bs) {
        u16(bs, h);
        u8(bs, first);
        u8(bs, second);
        repeated(bs, repeat, 24);
        u8(bs, last);
    });
}
ZB_STATUS bcmLowLatencyPrioConn(uint16_t h, uint8_t enable, BT_VSC_StatusCb cb) {
    return build(0x1E4, cb, kStatus, [&](Stream& bs) {
        u16(bs, h);
        u8(bs, enable);
    });
}
ZB_STATUS bcmSetPrioritizationThreshold(ZB_HCI_CONNECTION* c, uint8_t threshold, BT_VSC_StatusCb cb) {
    return handleByte(0x1C1, c, threshold, cb);
}
ZB_STATUS bcmSetLmpRoutingMode(uint8_t enable, BT_VSC_StatusCb cb) {
    return build(0x1EA, cb, kStatus, [&](Stream& bs) {
        u8(bs, 0xF0);
        u8(bs, enable != 0 ? 0x03 : 0x00);
    });
}
ZB_STATUS bcmHdrControl(uint8_t value, BT_VSC_StatusCb cb) {
    return oneByte(0x1FD, value, cb);
}
ZB_STATUS bcmReadPropLocalFeatures(BT_VSC_WordCb cb) { return build(0x1DA, cb, ZB_VSC_BcmWordComplete, [](Stream&) {}); }
ZB_STATUS bcmReadPropRemoteFeatures(uint16_t h, BT_VSC_HandleWordCb cb) {
    return build(0x20A, cb, ZB_VSC_BcmHandleWordComplete, [&](Stream& bs) { u16(bs, h); });
}
ZB_STATUS bcmHdrChangeConnPktType(uint16_t h, uint32_t packetTypes, BT_VSC_StatusCb cb) {
    return build(0x1DB, cb, kStatus, [&](Stream& bs) {
        u16(bs, h);
        u32(bs, packetTypes);
    });
}
ZB_STATUS bcmBrindleEnable(ZB_HCI_CONNECTION* c, uint16_t value, uint8_t flag, BT_VSC_StatusCb cb) {
    return build(0x200, cb, kStatus, [&](Stream& bs) {
        handle(bs, c);
        u16(bs, value);
        u8(bs, flag);
    });
}
ZB_STATUS bcmSetEncryptionKeySize(uint8_t size, BT_VSC_StatusCb cb) {
    // Every key size from the given one up to 16 bytes is allowed.
    const uint32_t shift = (static_cast<uint32_t>(size) - 1u) % 32u;
    const uint16_t mask = static_cast<uint16_t>(uint32_t{0xFFFF} << shift);
    return build(0x16, cb, kStatus, [&](Stream& bs) { u16(bs, mask); });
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
    // LE advertising instances and LE links.
    t.LeCreateExtAdvInstance = bcmLeCreateExtAdvInstance;
    t.LeRemoveExtAdvInstance = bcmLeRemoveExtAdvInstance;
    t.LeSetExtAdvInstParams = bcmLeSetExtAdvInstParams;
    t.LeSetExtAdvInstData = bcmLeSetExtAdvInstData;
    t.LeSetExtScanRspData = bcmLeSetExtScanRspData;
    t.LeSetExtAdvInstEnable = bcmLeSetExtAdvInstEnable;
    t.LeSetExtAdvInstAddress = bcmLeSetExtAdvInstAddress;
    t.EnableExtendedDuplicateFilter = bcmEnableExtendedDuplicateFilter;
    t.WriteHiPrioLeConn = bcmWriteHiPrioLeConn;
    t.WriteLeRemotePublicAddr = bcmWriteLeRemotePublicAddr;
    t.SetMaximumConnectionUpdateInstant = bcmSetMaximumConnectionUpdateInstant;
    // Audio, SCO and voice path.
    t.EnableWbs = bcmEnableWbs;
    t.WritePcmParam = bcmWritePcmParam;
    t.SetScoPath = bcmSetScoPath;
    t.WriteI2sPcmInterface = bcmWriteI2sPcmInterface;
    t.DynamicVoiceRouteChange = bcmDynamicVoiceRouteChange;
    t.GpioAudioSyncReport = bcmGpioAudioSyncReport;
    // Coexistence, antenna and radio.
    t.LteVsc = bcmLteVsc;
    t.LteVscWithParams = bcmLteVscWithParams;
    t.LteEnableWci2 = bcmLteEnableWci2;
    t.LteTriggerWci2 = bcmLteTriggerWci2;
    t.LteCoexLinkQualMetrics = bcmLteCoexLinkQualMetrics;
    t.ForceWlan5G = bcmForceWlan5G;
    t.RemoteApWriteLocalState = bcmRemoteApWriteLocalState;
    t.AntennaDiversity = bcmAntennaDiversity;
    t.DiversityAfhMaps = bcmDiversityAfhMaps;
    t.DiversityCellCoex = bcmDiversityCellCoex;
    t.FactoryCalReadTable = bcmFactoryCalReadTable;
    t.EpaGpioToggleEnable = bcmEpaGpioToggleEnable;
    t.EpaGpioReadStatus = bcmEpaGpioReadStatus;
    t.PcapAntWifi5gHbStatus = bcmPcapAntWifi5gHbStatus;
    t.EnableCoexDebugCounters = bcmEnableCoexDebugCounters;
    // Power, host wake, statistics and firmware diagnostics.
    t.GetPowerConsumption = bcmGetPowerConsumption;
    t.WriteSleepModeParam = bcmWriteSleepModeParam;
    t.PowerLdoDuringSleep = bcmPowerLdoDuringSleep;
    t.DelayedHostWake = bcmDelayedHostWake;
    t.DelayedHostWakePcie = bcmDelayedHostWakePcie;
    t.ReadEnhancedProfilingStats = bcmReadEnhancedProfilingStats;
    t.ReadTransmitIpaEpaCounters = bcmReadTransmitIpaEpaCounters;
    t.CoreDump = bcmCoreDump;
    t.ReadFwMemoryStatistics = bcmReadFwMemoryStatistics;
    t.EnableDisableFwLogStreaming = bcmEnableDisableFwLogStreaming;
    t.WriteByte189 = bcmWriteByte189;
    // Link and connection features.
    t.WriteHiPrioConn = bcmWriteHiPrioConn;
    t.ReadRawRssi = bcmReadRawRssi;
    t.EnhancedLinkQualStats = bcmEnhancedLinkQualStats;
    t.BtSync = bcmBtSync;
    t.TrinketDetected = bcmTrinketDetected;
    t.HpBtClassic = bcmHpBtClassic;
    t.HpEdrAccessory = bcmHpEdrAccessory;
    t.HpEdrHdr = bcmHpEdrHdr;
    t.LowLatencyPrioConn = bcmLowLatencyPrioConn;
    t.SetPrioritizationThreshold = bcmSetPrioritizationThreshold;
    t.SetLmpRoutingMode = bcmSetLmpRoutingMode;
    t.HdrControl = bcmHdrControl;
    t.ReadPropLocalFeatures = bcmReadPropLocalFeatures;
    t.ReadPropRemoteFeatures = bcmReadPropRemoteFeatures;
    t.HdrChangeConnPktType = bcmHdrChangeConnPktType;
    t.BrindleEnable = bcmBrindleEnable;
    t.SetEncryptionKeySize = bcmSetEncryptionKeySize;
    return t;
}

} // namespace

const ZB_VSC_FUNCTIONS_TABLE ZB_VSC_BcmTemplate = makeTemplate();
