// The second controller family (chipset ids 2000-3999):
// its command-status hook, its installation, its vendor event parser, its
// completion parsers and its encoders (74 of the 133 operations).
#include "bluetooth/stack/vsc/qmx/zb_vsc_qmx.h"

#include <utility>

#include "bluetooth/stack/devmgr/devmgr.h"
#include "bluetooth/stack/runtime/runtime.h"
#include "bluetooth/stack/vsc/zb_vsc_builder.h"
#include "bluetooth/stack/vsc/zb_vsc_family.h"

namespace {

ZB_VSC_EVENT_CALLBACKS gCallbacks = {};
ZB_VSC_EVENT_CALLBACKS gHandlers = {};
// Set by BT_VSC_EnableTapToBugdesk: the controller's problem reports are wanted.
uint8_t gProblemReports = 0;
// The controller's component in the problem tracker.
constexpr uint32_t kProblemComponentId = 421337;
constexpr const char* kProblemComponentName = "Bluetooth Controller Firmware";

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

void ZB_VSC_QmxProfileStatsComplete(ZB_STATUS status, ZB_HCI_Callback callback, ZB_ByteStream* params) {
    status = ZB_VSC_CheckReturnLength(status, params, 14 * 4);
    uint32_t c[14] = {};
    if (status == ZB_OK) {
        for (uint32_t& v : c) v = ByteStream_GetUINT32_LE(*params);
        // The controller sends iPATxLE before ePATxBT; the callback takes them
        // by transmitter first.
        std::swap(c[6], c[7]);
    } else {
        ZB_LOG(ZB_LOG_ERROR, ZB_MODULE_VSC, status,
               "status %d, durationTotal %d, durationActive %d, durationIdle %d, durationSleep %d disableCounter %d, "
               "iPATxBT %d, ePATxBT %d, iPATxLE %d, ePATxLE %d, connectedRxBT %d, connectedRxLE %d, scanRxBT %d "
               "scanRxLE %d, totalPHYCal %d, hlCb 0x%x",
               status, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
               static_cast<unsigned>(reinterpret_cast<uintptr_t>(callback)));
    }
    if (ZB_VSC_CallbackGiven(callback)) reinterpret_cast<BT_VSC_CountersCb>(callback)(status, c, 14);
}

// ---- Encoders ---------------------------------------------------------------------------------

namespace {

using namespace zb_vsc_builder;

ZB_HCI_CmdCompleteDecoder const kStatus = ZB_VSC_QmxStatusComplete;

// Many of this family's commands end in two all-ones words.
void allOnes16(Stream& bs) { u16(bs, 0xFFFF); }
void allOnes32(Stream& bs) { u32(bs, 0xFFFFFFFFu); }
void twoAllOnesWords(Stream& bs) {
    allOnes32(bs);
    allOnes32(bs);
}
template <typename Cb>
ZB_STATUS trailerOnly(uint16_t ocf, Cb cb, ZB_HCI_CmdCompleteDecoder parser = kStatus) {
    return build(ocf, cb, parser, [](Stream& bs) { twoAllOnesWords(bs); });
}
ZB_STATUS oneByte(uint16_t ocf, uint8_t v, BT_VSC_StatusCb cb) {
    return build(ocf, cb, kStatus, [&](Stream& bs) { u8(bs, v); });
}
ZB_STATUS bare(uint16_t ocf, BT_VSC_StatusCb cb) { return build(ocf, cb, kStatus, [](Stream&) {}); }

ZB_STATUS qmxSetConnectionDescriptor(ZB_HCI_CONNECTION* connection, uint32_t descriptor, uint16_t duration,
                                     BT_VSC_StatusCb cb) {
    return build(0x3C2, cb, kStatus, [&](Stream& bs) {
        u8(bs, 1);
        handle(bs, connection);
        u32(bs, descriptor);
        // The controller takes the duration in 0.8 ms units; the low 16 bits go out.
        u16(bs, static_cast<uint32_t>(static_cast<double>(duration) * 1.25));
    });
}

// ---- LE commands ----

ZB_STATUS qmxChangeLeSettings(uint8_t settings, BT_VSC_StatusCb cb) { return oneByte(0x1AD, settings, cb); }
ZB_STATUS qmxLeNumOfCompletedPkt(uint8_t a, BT_VSC_StatusCb cb) {
    if (a == 255) return ZB_STATUS_INVALID_PARAMETERS;
    return build(0x2FD, cb, kStatus, [&](Stream& bs) {
        u8(bs, a);
        allOnes16(bs);
    });
}
ZB_STATUS qmxSetMaxTxRxPairs(uint8_t a, BT_VSC_StatusCb cb) { return oneByte(0x146, a, cb); }
ZB_STATUS qmxLeMetaSetZoneRssi(uint8_t a, BT_VSC_StatusCb cb) {
    return build(0x1D8, cb, kStatus, [&](Stream& bs) {
        u8(bs, a);
        twoAllOnesWords(bs);
    });
}
ZB_STATUS qmxLeSetDataLength(ZB_HCI_CONNECTION* c, uint16_t txOctets, uint16_t txTime, uint16_t rxOctets,
                             uint16_t rxTime, BT_VSC_StatusCb cb) {
    return build(0x143, cb, kStatus, [&](Stream& bs) {
        handle(bs, c);
        for (uint16_t v : {txOctets, txTime, rxOctets, rxTime}) u16(bs, v);
    });
}
ZB_STATUS qmxLeSetDefaultDataLength(uint16_t a, uint16_t b, uint16_t c, uint16_t d, BT_VSC_StatusCb cb) {
    return build(0x145, cb, kStatus, [&](Stream& bs) {
        for (uint16_t v : {a, b, c, d}) u16(bs, v);
    });
}
ZB_STATUS qmxLeResetDataLength(BT_VSC_StatusCb cb) { return bare(0x144, cb); }
ZB_STATUS qmxLeMetaEnableFeatures(uint32_t features, BT_VSC_StatusCb cb) {
    // The server's feature word, in this family's own bits.
    uint32_t word = 0;
    if (features & 0x10000) word |= 0x2;
    if (features & 0x40000) word |= 0x4;
    if (features & 0x100000) word |= 0x1;
    if (word != 0) word |= 0x80000000u;
    return build(0x1BD, cb, kStatus, [&](Stream& bs) {
        u32(bs, word);
        u32(bs, 0x80000007u);
        twoAllOnesWords(bs);
    });
}
void reversed(Stream& bs, const uint8_t* p, uint8_t n) {
    for (uint8_t i = n; i > 0; --i) u8(bs, p[i - 1]);
}
ZB_STATUS qmxLeMetaAddIrkToList(uint8_t, const uint8_t* addr, const uint8_t* irk, uint8_t irkLength,
                                BT_VSC_StatusCb cb) {
    return build(0x2FF, cb, kStatus, [&](Stream& bs) {
        u8(bs, 0);
        address(bs, addr);
        reversed(bs, irk, irkLength);
    });
}
ZB_STATUS qmxLeMetaRemoveIrkFromList(uint8_t, const uint8_t* addr, BT_VSC_StatusCb cb) {
    return build(0x2FF, cb, kStatus, [&](Stream& bs) {
        u8(bs, 1);
        address(bs, addr);
    });
}
ZB_STATUS qmxLeMetaClearIrkList(BT_VSC_StatusCb cb) { return bare(0x2FA, cb); }
// The packet content filter's head: action (0 add, 1 remove, 2 clear), UUID kind (1 16-bit, 2 other), 2, 0.
void pcfHead(Stream& bs, uint8_t action, uint8_t kind) {
    u8(bs, action);
    u8(bs, kind);
    u8(bs, 2);
    u8(bs, 0);
}
ZB_STATUS qmxLeMetaAdvPcfFeatureClear(BT_VSC_StatusCb cb) {
    return build(0x1E6, cb, kStatus, [](Stream& bs) {
        pcfHead(bs, 2, 1);
        u16(bs, 0);
        twoAllOnesWords(bs);
    });
}
ZB_STATUS qmxLeMetaAdvPcfServiceUuidClear(BT_VSC_StatusCb cb) {
    // Nothing to clear on this family's controllers.
    if (cb != nullptr) cb(ZB_OK);
    return ZB_OK;
}
ZB_STATUS qmxLeMetaAdvPcfServiceUuid(const uint8_t* uuid, uint8_t length, uint8_t add, BT_VSC_StatusCb cb) {
    if (length != 2 && length != 16) ZB_SoftAssert();
    return build(0x1E6, cb, kStatus, [&](Stream& bs) {
        pcfHead(bs, add != 0 ? 0 : 1, length == 2 ? 1 : 2);
        reversed(bs, uuid, length);
        twoAllOnesWords(bs);
    });
}
ZB_STATUS qmxLeMetaGetZoneMonitorCap(BT_VSC_ByteCb cb) { return trailerOnly(0x1E1, cb, ZB_VSC_QmxByteComplete); }
// The zone monitor's pattern field (22 bytes, the last always 0) and mask field (21 bytes).
void zoneFields(Stream& bs, const uint8_t* pattern, uint8_t length) {
    const uint8_t n = length < 21 ? length : 21;
    filled(bs, pattern, n, 22);
    mask(bs, n);
    rsv(bs, static_cast<uint16_t>(21 - n));
}
ZB_STATUS qmxLeMetaAddZoneMonitorEntry(const uint8_t* pattern, uint8_t length, uint8_t a, BT_VSC_StatusCb cb) {
    return build(0x1E0, cb, kStatus, [&](Stream& bs) {
        zoneFields(bs, pattern, length);
        u8(bs, a);
        twoAllOnesWords(bs);
    });
}
ZB_STATUS qmxLeMetaRemoveZoneMonitorEntry(const uint8_t* pattern, uint8_t length, BT_VSC_StatusCb cb) {
    return build(0x1BB, cb, kStatus, [&](Stream& bs) {
        zoneFields(bs, pattern, length);
        twoAllOnesWords(bs);
    });
}
ZB_STATUS qmxLeMetaResetZoneMonitorFeature(BT_VSC_StatusCb cb) { return trailerOnly(0x1D9, cb); }
ZB_STATUS qmxLeMetaAdvMatchingRule(const uint8_t* pattern, uint8_t patternLength, const uint8_t* maskBytes,
                                   uint8_t maskLength, uint8_t a, uint8_t b, uint8_t add, uint8_t, uint8_t,
                                   BT_VSC_StatusCb cb) {
    const uint8_t d = patternLength < 22 ? patternLength : 22;
    const uint8_t m = maskLength < 22 ? maskLength : 22;
    return build(add != 0 ? 0x1D7 : 0x1D6, cb, kStatus, [&](Stream& bs) {
        u8(bs, d < m ? d : m);
        filled(bs, pattern, d, 22);
        filled(bs, maskBytes, m, 22);
        u8(bs, a);
        u8(bs, b);
        if (add & 1) rsv(bs, 2);
        twoAllOnesWords(bs);
    });
}
ZB_STATUS qmxLeMetaResetAdvMatchingRules(BT_VSC_StatusCb cb) { return trailerOnly(0x1B2, cb); }
ZB_STATUS qmxLeMetaEnableAsymmetricLatency(uint8_t a, BT_VSC_StatusCb cb) {
    return build(0x1BE, cb, kStatus, [&](Stream& bs) {
        allOnes16(bs);
        u8(bs, a);
        u8(bs, 2);
    });
}
ZB_STATUS qmxLeMetaAddToWhitelist(const ZB_VSC_ACCEPT_LIST_ENTRY* entry, BT_VSC_StatusCb cb) {
    return build(0x2FE, cb, kStatus, [&](Stream& bs) {
        u8(bs, entry->addressType);
        address(bs, entry->address);
        for (uint16_t v : entry->values) u16(bs, v);
    });
}
ZB_STATUS qmxLeCreateExtAdvInstance(const uint8_t* typed, BT_VSC_ByteCb cb) {
    return build(0x13A, cb, ZB_VSC_QmxAdvInstanceComplete, [&](Stream& bs) { typedAddress(bs, typed); });
}
ZB_STATUS qmxLeRemoveExtAdvInstance(uint8_t instance, BT_VSC_StatusCb cb) { return oneByte(0x13B, instance, cb); }
ZB_STATUS qmxLeSetExtAdvInstParams(uint8_t instance, uint16_t minInterval, uint16_t maxInterval, uint8_t type,
                                   uint8_t channelMap, uint8_t filterPolicy, BT_VSC_StatusCb cb) {
    return build(0x13C, cb, kStatus, [&](Stream& bs) {
        advertisingParams(bs, instance, minInterval, maxInterval, type, channelMap, filterPolicy);
    });
}
ZB_STATUS qmxLeSetExtAdvInstData(uint8_t instance, uint8_t length, const uint8_t* data, BT_VSC_StatusCb cb) {
    return build(0x13D, cb, kStatus, [&](Stream& bs) { advertisingData(bs, instance, length, data); });
}
ZB_STATUS qmxLeSetExtScanRspData(uint8_t instance, uint8_t length, const uint8_t* data, BT_VSC_StatusCb cb) {
    return build(0x13E, cb, kStatus, [&](Stream& bs) { advertisingData(bs, instance, length, data); });
}
ZB_STATUS qmxLeSetExtAdvInstEnable(uint8_t instance, uint8_t enable, uint32_t c, uint8_t d, BT_VSC_StatusCb cb) {
    return build(0x13F, cb, kStatus, [&](Stream& bs) { advertisingEnable(bs, instance, enable, c, d); });
}
ZB_STATUS qmxLeSetExtAdvInstAddress(uint8_t instance, const uint8_t* typed, BT_VSC_StatusCb cb) {
    return build(0x141, cb, kStatus, [&](Stream& bs) { advertisingAddress(bs, instance, typed); });
}
ZB_STATUS qmxEnableExtendedDuplicateFilter(uint8_t flag, uint16_t b, BT_VSC_StatusCb cb) {
    return build(0x1C0, cb, kStatus, [&](Stream& bs) {
        u16(bs, b);
        u8(bs, flag);
        u8(bs, 0xFF);
        allOnes16(bs);
    });
}
ZB_STATUS qmxSetBadCompanyIdForLe2m(uint8_t count, const uint16_t* list, BT_VSC_StatusCb cb) {
    const uint8_t given = list == nullptr ? 0 : (count < 4 ? count : 4);
    return build(0x180, cb, kStatus, [&](Stream& bs) {
        u8(bs, count);
        for (uint8_t i = 0; i < 4; ++i) u16(bs, i < given ? list[i] : 0);
    });
}

// ---- Link, audio, power and coexistence ----

ZB_STATUS qmxReadBtSettings(BT_VSC_ByteCb cb) {
    // Known without asking: settings value 1, wide-band speech supported.
    if (cb != nullptr) cb(ZB_OK, 1);
    return ZB_OK;
}
ZB_STATUS handleByte(uint16_t ocf, const ZB_HCI_CONNECTION* c, uint8_t v, BT_VSC_StatusCb cb) {
    return build(ocf, cb, kStatus, [&](Stream& bs) {
        handle(bs, c);
        u8(bs, v);
    });
}
ZB_STATUS byteAndZero(uint16_t ocf, uint8_t v, BT_VSC_StatusCb cb) {
    return build(ocf, cb, kStatus, [&](Stream& bs) {
        u8(bs, v);
        u8(bs, 0);
    });
}
ZB_STATUS qmxSelect300KhzDeviation(ZB_HCI_CONNECTION* link, uint8_t a, BT_VSC_StatusCb cb) {
    return handleByte(0x3A6, link, a, cb);
}
ZB_STATUS qmxSetNumCompletedPktThreshold(uint8_t a, BT_VSC_StatusCb cb) {
    if (a > 4) return ZB_STATUS_INVALID_PARAMETERS;
    return build(0x17D, cb, kStatus, [&](Stream& bs) {
        allOnes16(bs);
        u8(bs, a);
        allOnes16(bs);
    });
}
ZB_STATUS qmxIgnoreFec(uint8_t a, ZB_HCI_CONNECTION* acl, BT_VSC_StatusCb cb) {
    return build(0x168, cb, kStatus, [&](Stream& bs) {
        u8(bs, a);
        handle(bs, acl);
    });
}
ZB_STATUS qmxSelectCountryCode(uint8_t a, uint8_t b, uint8_t, BT_VSC_DataCb cb) {
    if (a == 0) {
        // Nothing to tell the controller: the caller hears at once, rather
        // than waiting for a completion that never comes.
        if (cb != nullptr) cb(ZB_OK, nullptr, 0);
        return ZB_OK;
    }
    return build(0x131, cb, kStatus, [&](Stream& bs) { u8(bs, b); });
}
ZB_STATUS qmxSetHiPrioRssi(uint8_t a, BT_VSC_StatusCb cb) {
    return oneByte(0x157, static_cast<uint8_t>(-static_cast<int>(a)), cb);
}
ZB_STATUS qmxRemoteApWriteLocalState(uint8_t a, BT_VSC_StatusCb cb) { return byteAndZero(0x1A0, a, cb); }
// The ACL link of a device address, looked up before any command is opened.
ZB_STATUS aclOf(const uint8_t* addr, ZB_HCI_CONNECTION** acl) {
    const ZB_STATUS s = ZB_DEVMGR_GetAclHandleFromAddr(addr, acl);
    if (s != ZB_OK) ZB_LOG(ZB_LOG_ERROR, ZB_MODULE_VSC, s, "VSC Error %!", s);
    return s;
}
ZB_STATUS qmxWriteHiPrioConn(const uint8_t* addr, uint8_t a, BT_VSC_StatusCb cb) {
    ZB_HCI_CONNECTION* acl = nullptr;
    if (ZB_STATUS s = aclOf(addr, &acl); s != ZB_OK) return s;
    return handleByte(0x229, acl, a, cb);
}
ZB_STATUS qmxLteVsc(uint8_t a, BT_VSC_StatusCb cb) { return oneByte(0x39D, a, cb); }
ZB_STATUS qmxEnableWbs(uint8_t a, ZB_HCI_CONNECTION* acl, BT_VSC_StatusCb cb) {
    return build(0x211, cb, kStatus, [&](Stream& bs) {
        u8(bs, a);
        handle(bs, acl);
        allOnes32(bs);
    });
}
ZB_STATUS qmxWritePcmParam(uint8_t mode, BT_VSC_StatusCb cb) {
    return build(0x210, cb, kStatus, [&](Stream& bs) {
        u8(bs, mode != 0 ? 1 : 0);
        u8(bs, 0);
        allOnes32(bs);
    });
}
ZB_STATUS qmxReadRawRssi(ZB_HCI_CONNECTION* acl, BT_VSC_HandleByteCb cb) {
    return build(0x1FC, cb, ZB_VSC_QmxRawRssiComplete, [&](Stream& bs) { handle(bs, acl); });
}
ZB_STATUS qmxLinkQualStats(ZB_HCI_CONNECTION* acl, uint8_t a, uint16_t b, uint16_t c, uint16_t d, uint16_t e,
                           BT_VSC_StatusCb cb) {
    return build(0x30E, cb, kStatus, [&](Stream& bs) {
        handle(bs, acl);
        u8(bs, a);
        u8(bs, 0);
        for (uint16_t v : {b, c, d, e}) u16(bs, v);
    });
}
ZB_STATUS qmxDelayedHostWake(uint16_t a, BT_VSC_StatusCb cb) {
    return build(0x194, cb, kStatus, [&](Stream& bs) { u16(bs, a); });
}
ZB_STATUS qmxFactoryCalReadTable(uint8_t table, BT_VSC_DataCb cb) {
    // The table number picks the command and, for most, an index byte.
    uint16_t ocf = 0;
    int index = -1;
    if (table >= 145 && table <= 147) {
        ocf = uint16_t(0x125 + (table - 145));
    } else if (table >= 148 && table <= 153) {
        ocf = 0x12C;
        index = table - 148;
    } else if (table >= 154 && table <= 159) {
        ocf = 0x12E;
        index = table - 154;
    } else if (table == 161 || table == 162) {
        ocf = 0x12E;
        index = table - 155;
    } else if (table >= 163 && table <= 165) {
        ocf = 0x120;
        index = table - 163;
    } else {
        // No such table: sending OCF 0 would ask the controller something else.
        return ZB_STATUS_INVALID_PARAMETERS;
    }
    return build(ocf, cb, ZB_VSC_QmxCalTableComplete, [&](Stream& bs) {
        if (index >= 0) u8(bs, static_cast<uint8_t>(index));
    });
}
ZB_STATUS qmxWriteLinkConfig(ZB_HCI_CONNECTION* acl, uint8_t a, uint8_t b, uint8_t c, BT_VSC_StatusCb cb) {
    return build(0x2FC, cb, kStatus, [&](Stream& bs) {
        handle(bs, acl);
        for (uint8_t v : {a, b, c}) u8(bs, v);
    });
}
ZB_STATUS qmxEnableLmpRouting(uint8_t a, BT_VSC_StatusCb cb) {
    return build(0x368, cb, kStatus, [&](Stream& bs) {
        u8(bs, 1);
        u8(bs, a);
    });
}
ZB_STATUS qmxEnableAudioStatistics(ZB_HCI_CONNECTION* c, uint16_t a, uint16_t b, BT_VSC_StatusCb cb) {
    return build(0x367, cb, kStatus, [&](Stream& bs) {
        handle(bs, c);
        u16(bs, a);
        u16(bs, b);
    });
}
ZB_STATUS qmxEnableHighPower(const uint8_t* addr, uint8_t a, uint8_t b, uint8_t c, uint8_t d, BT_VSC_StatusCb cb) {
    ZB_HCI_CONNECTION* acl = nullptr;
    if (ZB_STATUS s = aclOf(addr, &acl); s != ZB_OK) return s;
    return build(0x128, cb, kStatus, [&](Stream& bs) {
        u8(bs, a);
        handle(bs, acl);
        for (uint8_t v : {b, c, d}) u8(bs, v);
    });
}
ZB_STATUS qmxConfigPageScanResponse(uint8_t a, BT_VSC_StatusCb cb) { return byteAndZero(0x16C, a, cb); }
ZB_STATUS qmxHdrControl(uint8_t a, BT_VSC_StatusCb cb) { return oneByte(0x1F3, a, cb); }
ZB_STATUS qmxReadPropLocalFeatures(BT_VSC_WordCb cb) {
    return build(0x3A3, cb, ZB_VSC_QmxLocalFeaturesComplete, [](Stream&) {});
}
ZB_STATUS qmxReadPropRemoteFeatures(uint16_t h, BT_VSC_HandleWordCb cb) {
    return build(0x3A4, cb, ZB_VSC_QmxRemoteFeaturesComplete, [&](Stream& bs) { u16(bs, h); });
}
ZB_STATUS qmxHdrChangeConnPktType(uint16_t h, uint32_t packetTypes, BT_VSC_StatusCb cb) {
    return build(0x391, cb, kStatus, [&](Stream& bs) {
        u16(bs, h);
        u32(bs, packetTypes);
    });
}
ZB_STATUS qmxBrindleEnable(ZB_HCI_CONNECTION* c, uint16_t a, uint8_t b, BT_VSC_StatusCb cb) {
    return build(0x362, cb, kStatus, [&](Stream& bs) {
        handle(bs, c);
        u16(bs, a);
        u8(bs, b);
    });
}
ZB_STATUS qmxSetMwsCoexRxGainMode(uint8_t a, BT_VSC_StatusCb cb) { return oneByte(0x3AA, a, cb); }
ZB_STATUS qmxSetBidirectionalMaxPowerMode(ZB_HCI_CONNECTION* c, uint8_t a, BT_VSC_StatusCb cb) {
    return handleByte(0x134, c, a, cb);
}
ZB_STATUS qmxSetEncryptionKeySize(uint8_t size, BT_VSC_StatusCb cb) {
    return build(0x325, cb, kStatus, [&](Stream& bs) {
        u8(bs, 16);
        u8(bs, 16);
        u8(bs, size);
    });
}

// ---- Statistics, trace and debug ----

ZB_STATUS qmxGetQrmDataEvent(uint8_t eventId, BT_VSC_StatusCb cb) { return oneByte(0x374, eventId, cb); }
ZB_STATUS qmxReadDetailedProfileStats(BT_VSC_CountersCb cb) {
    return build(0x3E6, cb, ZB_VSC_QmxProfileStatsComplete, [](Stream&) {});
}
ZB_STATUS qmxClearDetailedProfileStats(BT_VSC_StatusCb cb) { return bare(0x3E8, cb); }
ZB_STATUS qmxReadTransportSwitchStats(BT_VSC_CountersCb cb) {
    return build(0x1A4, cb, ZB_VSC_QmxTransportSwitchStatsComplete, [](Stream&) {});
}
ZB_STATUS qmxClearTransportSwitchStats(BT_VSC_StatusCb cb) { return bare(0x1A5, cb); }
ZB_STATUS qmxSetTraceMode(uint8_t mode, BT_VSC_StatusCb cb) {
    return build(0x3F0, cb, kStatus, [&](Stream& bs) {
        u8(bs, 0xFF);
        u8(bs, 1);
        u8(bs, mode);
    });
}
// A level or a time-out, then two zero words.
ZB_STATUS traceLevel(uint16_t ocf, uint8_t level, BT_VSC_StatusCb cb) {
    return build(ocf, cb, kStatus, [&](Stream& bs) {
        u8(bs, level);
        rsv(bs, 8);
    });
}
ZB_STATUS qmxSetTraceLevel(uint8_t level, BT_VSC_StatusCb cb) { return traceLevel(0x394, level, cb); }
ZB_STATUS qmxSetPhyTraceLevel(uint8_t level, BT_VSC_StatusCb cb) { return traceLevel(0x395, level, cb); }
constexpr uint16_t kTraceMaskLength = 32;
ZB_STATUS qmxSetTraceMask(const uint8_t* mask32, BT_VSC_StatusCb cb) {
    if (mask32 == nullptr) return ZB_STATUS_INVALID_PARAMETERS;
    return build(0x17A, cb, kStatus, [&](Stream& bs) {
        raw(bs, mask32, kTraceMaskLength);
        u8(bs, 0xFF);
    });
}
ZB_STATUS qmxSetPhyTraceMask(const uint8_t* mask32, BT_VSC_StatusCb cb) {
    if (mask32 == nullptr) return ZB_STATUS_INVALID_PARAMETERS;
    return build(0x396, cb, kStatus, [&](Stream& bs) {
        raw(bs, mask32, kTraceMaskLength);
        rsv(bs, 8);
    });
}
ZB_STATUS qmxSetCaptureTimeout(uint32_t timeout, BT_VSC_StatusCb cb) {
    return build(0x397, cb, kStatus, [&](Stream& bs) {
        u32(bs, timeout);
        rsv(bs, 8);
    });
}
ZB_STATUS qmxTriggerCapture(uint32_t value, BT_VSC_StatusCb cb) {
    return build(0x3F2, cb, kStatus, [&](Stream& bs) { u32(bs, value); });
}
ZB_STATUS qmxEnableTapToBugdesk(uint8_t enable, BT_VSC_StatusCb cb) {
    // Nothing for the controller: the answer first, then the switch.
    if (cb != nullptr) cb(ZB_OK);
    gProblemReports = enable;
    return ZB_OK;
}
ZB_STATUS qmxGeneralDebug(uint16_t opcode, const uint8_t* bytes, uint16_t length, BT_VSC_StatusCb cb) {
    // The caller composed the command: its own bytes go out as they are.
    if (bytes == nullptr && length != 0) return ZB_STATUS_INVALID_PARAMETERS;
    return ZB_VSC_SendCommand(static_cast<uint16_t>(opcode & 0x3FF), bytes, static_cast<uint8_t>(length),
                              ZB_HCI_CB(cb), kStatus);
}

ZB_VSC_FUNCTIONS_TABLE makeTemplate() {
    ZB_VSC_FUNCTIONS_TABLE t = {};
    t.ChangeLeSettings = qmxChangeLeSettings;
    t.LeNumOfCompletedPkt = qmxLeNumOfCompletedPkt;
    t.SetMaxTxRxPairs = qmxSetMaxTxRxPairs;
    t.LeMetaSetZoneRssi = qmxLeMetaSetZoneRssi;
    t.LeSetDataLength = qmxLeSetDataLength;
    t.LeSetDefaultDataLength = qmxLeSetDefaultDataLength;
    t.LeResetDataLength = qmxLeResetDataLength;
    t.SetConnectionDescriptor = qmxSetConnectionDescriptor;
    t.LeMetaEnableFeatures = qmxLeMetaEnableFeatures;
    t.LeMetaAddIrkToList = qmxLeMetaAddIrkToList;
    t.LeMetaRemoveIrkFromList = qmxLeMetaRemoveIrkFromList;
    t.LeMetaClearIrkList = qmxLeMetaClearIrkList;
    t.LeMetaAdvPcfFeatureClear = qmxLeMetaAdvPcfFeatureClear;
    t.LeMetaAdvPcfServiceUuidClear = qmxLeMetaAdvPcfServiceUuidClear;
    t.LeMetaAdvPcfServiceUuid = qmxLeMetaAdvPcfServiceUuid;
    t.LeMetaGetZoneMonitorCap = qmxLeMetaGetZoneMonitorCap;
    t.LeMetaAddZoneMonitorEntry = qmxLeMetaAddZoneMonitorEntry;
    t.LeMetaRemoveZoneMonitorEntry = qmxLeMetaRemoveZoneMonitorEntry;
    t.LeMetaResetZoneMonitorFeature = qmxLeMetaResetZoneMonitorFeature;
    t.LeMetaAdvMatchingRule = qmxLeMetaAdvMatchingRule;
    t.LeMetaResetAdvMatchingRules = qmxLeMetaResetAdvMatchingRules;
    t.LeMetaEnableAsymmetricLatency = qmxLeMetaEnableAsymmetricLatency;
    t.LeMetaAddToWhitelist = qmxLeMetaAddToWhitelist;
    t.LeCreateExtAdvInstance = qmxLeCreateExtAdvInstance;
    t.LeRemoveExtAdvInstance = qmxLeRemoveExtAdvInstance;
    t.LeSetExtAdvInstParams = qmxLeSetExtAdvInstParams;
    t.LeSetExtAdvInstData = qmxLeSetExtAdvInstData;
    t.LeSetExtScanRspData = qmxLeSetExtScanRspData;
    t.LeSetExtAdvInstEnable = qmxLeSetExtAdvInstEnable;
    t.LeSetExtAdvInstAddress = qmxLeSetExtAdvInstAddress;
    t.EnableExtendedDuplicateFilter = qmxEnableExtendedDuplicateFilter;
    t.SetBadCompanyIdForLe2m = qmxSetBadCompanyIdForLe2m;
    // Link, audio, power and coexistence.
    t.ReadBtSettings = qmxReadBtSettings;
    t.Select300KhzDeviation = qmxSelect300KhzDeviation;
    t.SetNumCompletedPktThreshold = qmxSetNumCompletedPktThreshold;
    t.IgnoreFec = qmxIgnoreFec;
    t.SelectCountryCode = qmxSelectCountryCode;
    t.SetHiPrioRssi = qmxSetHiPrioRssi;
    t.RemoteApWriteLocalState = qmxRemoteApWriteLocalState;
    t.WriteHiPrioConn = qmxWriteHiPrioConn;
    t.LteVsc = qmxLteVsc;
    t.EnableWbs = qmxEnableWbs;
    t.WritePcmParam = qmxWritePcmParam;
    t.ReadRawRssi = qmxReadRawRssi;
    t.LinkQualStats = qmxLinkQualStats;
    t.DelayedHostWake = qmxDelayedHostWake;
    t.FactoryCalReadTable = qmxFactoryCalReadTable;
    t.WriteLinkConfig = qmxWriteLinkConfig;
    t.EnableLmpRouting = qmxEnableLmpRouting;
    t.EnableAudioStatistics = qmxEnableAudioStatistics;
    t.EnableHighPower = qmxEnableHighPower;
    t.ConfigPageScanResponse = qmxConfigPageScanResponse;
    t.HdrControl = qmxHdrControl;
    t.ReadPropLocalFeatures = qmxReadPropLocalFeatures;
    t.ReadPropRemoteFeatures = qmxReadPropRemoteFeatures;
    t.HdrChangeConnPktType = qmxHdrChangeConnPktType;
    t.BrindleEnable = qmxBrindleEnable;
    t.SetMwsCoexRxGainMode = qmxSetMwsCoexRxGainMode;
    t.SetBidirectionalMaxPowerMode = qmxSetBidirectionalMaxPowerMode;
    t.SetEncryptionKeySize = qmxSetEncryptionKeySize;
    // Statistics, trace and debug.
    t.GetQrmDataEvent = qmxGetQrmDataEvent;
    t.ReadDetailedProfileStats = qmxReadDetailedProfileStats;
    t.ClearDetailedProfileStats = qmxClearDetailedProfileStats;
    t.ReadTransportSwitchStats = qmxReadTransportSwitchStats;
    t.ClearTransportSwitchStats = qmxClearTransportSwitchStats;
    t.SetTraceMode = qmxSetTraceMode;
    t.SetTraceLevel = qmxSetTraceLevel;
    t.SetPhyTraceLevel = qmxSetPhyTraceLevel;
    t.SetTraceMask = qmxSetTraceMask;
    t.SetPhyTraceMask = qmxSetPhyTraceMask;
    t.SetCaptureTimeout = qmxSetCaptureTimeout;
    t.TriggerCapture = qmxTriggerCapture;
    t.EnableTapToBugdesk = qmxEnableTapToBugdesk;
    t.GeneralDebug = qmxGeneralDebug;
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
    gProblemReports = 0;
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
    case 0x1900: {
        if (!readable(bs, 2 + 30)) return dropShort(code, bs);
        if (gProblemReports == 0) return unhandled(code);
        ByteStream_Skip(*bs, 2);
        // At most 29 characters of the reason.
        char reason[30];
        ByteStream_GetBytes(*bs, reason, sizeof reason);
        reason[sizeof reason - 1] = '\0';
        ZB_Customization_Notify(1, reason, kProblemComponentId, kProblemComponentName, "All");
        return;
    }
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
