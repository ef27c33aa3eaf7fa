// LE advertising: the legacy set or two vendor instances, their start, stop
// and restart sequences, and GAP's start of one or two instances.
#include "bluetooth/stack/le/zb_le_adv.h"

#include <cstring>

#include "bluetooth/stack/hci/hci.h"
#include "bluetooth/stack/le/le_stack.h"
#include "bluetooth/stack/le/zb_le_conn.h"
#include "bluetooth/stack/le/zb_le_gap.h"
#include "bluetooth/stack/runtime/runtime.h"
#include "bluetooth/stack/support/support.h"
#include "bluetooth/stack/vsc/vsc.h"

namespace {

#define LE_LOG(status, ...) ZB_LOG(ZB_LOG_ERROR, ZB_MODULE_LE, (status), __VA_ARGS__)
#define LE_NOTE(...) ZB_LOG_TEXT(ZB_LOG_DEFAULT, ZB_MODULE_LE, __VA_ARGS__)

struct Advertising {
    LE_AdvertisingRecord records[LE_ADV_MAX_INSTANCES];
    uint8_t gNumOfAdvHandles; // 0: legacy
    uint8_t handles[LE_ADV_MAX_INSTANCES];
    uint8_t currentHandle; // the instance index the running sequence works on
    uint8_t nonConnectableAddress[7];
    LE_AdvertisingInstancesCb gInitMultiAdvCb;
    uint8_t restart;
};
Advertising g_adv = {};

struct MultiAdvertising {
    uint8_t index;
    LE_AdvertisingCompleteCb gMultiAdvCompleteCb;
    LE_AdvertisingInstanceParams records[LE_ADV_MAX_INSTANCES];
    uint8_t count;
    ZB_DispatchHandle durationTimer;
};
MultiAdvertising g_multi = {};

bool legacy() { return g_adv.gNumOfAdvHandles == 0; }
LE_AdvertisingRecord& rec(uint8_t index) { return g_adv.records[index]; }
uint8_t handleOf(uint8_t index) { return g_adv.handles[index]; }

void clearData(LE_AdvertisingRecord& r) {
    r.dataLength = 0;
    r.scanResponseLength = 0;
    std::memset(r.data, 0, sizeof r.data);
    std::memset(r.scanResponse, 0, sizeof r.scanResponse);
}

// Ends a sequence: the data go with a failure or a stop.
void completed(ZB_STATUS status, bool clear, uint8_t index) {
    if (status != ZB_OK || clear) clearData(rec(index));
    const bool restarting = g_adv.restart != 0;
    g_adv.restart = 0;
    if (restarting) return;
    LE_AdvertisingCompleteCb cb = rec(1).callback != nullptr ? rec(1).callback : rec(0).callback;
    if (cb != nullptr) cb(status, rec(0).context, index);
}

void failedStep(ZB_STATUS status) {
    LE_LOG(status, "Could not start advertising : %!", unsigned(status));
    const uint8_t x = g_adv.currentHandle;
    rec(x).state = LE_ADV_IDLE;
    completed(status, false, x);
}

// ---- Start sequence -----------------------------------------------------------------------
void enabled(ZB_STATUS status) {
    const uint8_t x = g_adv.currentHandle;
    if (status == ZB_OK) {
        rec(x).state = LE_ADV_ADVERTISING;
    } else {
        LE_LOG(status, "Could not start advertising : %!", unsigned(status));
        rec(x).state = LE_ADV_IDLE;
    }
    completed(status, false, x);
}

ZB_STATUS sendEnable(uint8_t x, uint8_t on, ZB_HCI_Callback legacyCb, BT_VSC_StatusCb vendorCb) {
    if (legacy()) return ZB_HCI_SendCommand(ZB_HCI_CMD_ID_LE_SET_ADVERTISE_ENABLE, legacyCb, unsigned(on));
    return BT_VSC_LeSetExtAdvInstEnable(handleOf(x), on, 0, 0, vendorCb);
}

void scanResponseSet(ZB_STATUS status) {
    // A controller may refuse an empty scan response; enabling goes on.
    if (status != ZB_OK && rec(g_adv.currentHandle).scanResponseLength != 0) return failedStep(status);
    const ZB_STATUS s = sendEnable(g_adv.currentHandle, 1, ZB_HCI_CB(enabled), enabled);
    if (s != ZB_OK) failedStep(s);
}

void dataSet(ZB_STATUS status) {
    if (status != ZB_OK) return failedStep(status);
    const uint8_t x = g_adv.currentHandle;
    const LE_AdvertisingRecord& r = rec(x);
    const ZB_STATUS s = legacy() ? ZB_HCI_SendCommand(ZB_HCI_CMD_ID_LE_SET_SCAN_RESPONSE_DATA,
                                                      ZB_HCI_CB(scanResponseSet), unsigned(r.scanResponseLength),
                                                      r.scanResponse)
                                 : BT_VSC_LeSetExtScanRspData(handleOf(x), r.scanResponseLength, r.scanResponse,
                                                              scanResponseSet);
    if (s != ZB_OK) failedStep(s);
}

void parametersSet(ZB_STATUS status) {
    if (status != ZB_OK) return failedStep(status);
    const uint8_t x = g_adv.currentHandle;
    const LE_AdvertisingRecord& r = rec(x);
    const ZB_STATUS s = legacy() ? ZB_HCI_SendCommand(ZB_HCI_CMD_ID_LE_SET_ADVERTISING_DATA, ZB_HCI_CB(dataSet),
                                                      unsigned(r.dataLength), r.data)
                                 : BT_VSC_LeSetExtAdvInstData(handleOf(x), r.dataLength, r.data, dataSet);
    if (s != ZB_OK) failedStep(s);
}

ZB_STATUS sendParameters(uint8_t x) {
    const LE_AdvertisingRecord& r = rec(x);
    if (!legacy())
        return BT_VSC_LeSetExtAdvInstParams(handleOf(x), r.intervalMin, r.intervalMax, r.type, r.channelMap,
                                            r.filterPolicy, parametersSet);
    uint8_t local[7];
    LE_GAP_GetLocalAddress(local);
    return ZB_HCI_SendCommand(ZB_HCI_CMD_ID_LE_SET_ADVERTISING_PARAMETERS, ZB_HCI_CB(parametersSet),
                              unsigned(r.intervalMin), unsigned(r.intervalMax), unsigned(r.type), unsigned(local[0]),
                              unsigned(r.directAddress[0]), r.directAddress + 1, unsigned(r.channelMap),
                              unsigned(r.filterPolicy));
}

// A restart sends instance 0's (or the legacy set's) parameters again.
void restartAfterStop(ZB_STATUS status) {
    g_adv.currentHandle = 0;
    rec(0).state = LE_ADV_STARTING;
    const ZB_STATUS s = sendParameters(0);
    if (s == ZB_OK) return;
    LE_LOG(s, "Failed to restart advertising : %!", unsigned(s));
    rec(0).state = LE_ADV_IDLE;
    g_adv.restart = 0;
    completed(status != ZB_OK ? status : s, true, 0);
}

// ---- Stop sequence ------------------------------------------------------------------------
int firstAdvertisingFrom(uint8_t from) {
    for (uint8_t i = from; i < g_adv.gNumOfAdvHandles; ++i)
        if (rec(i).state == LE_ADV_ADVERTISING) return i;
    return -1;
}

void instanceDisabled(ZB_STATUS status);
ZB_STATUS disableInstance(uint8_t x) {
    g_adv.currentHandle = x;
    const ZB_STATUS s = BT_VSC_LeSetExtAdvInstEnable(handleOf(x), 0, 0, 0, instanceDisabled);
    if (s == ZB_OK) rec(x).state = LE_ADV_STOPPING;
    return s;
}

void instanceDisabled(ZB_STATUS status) {
    const uint8_t x = g_adv.currentHandle;
    rec(x).state = LE_ADV_IDLE;
    const int next = firstAdvertisingFrom(uint8_t(x + 1));
    if (next >= 0) {
        const ZB_STATUS s = disableInstance(uint8_t(next));
        if (s == ZB_OK) return;
        LE_LOG(s, "Could not stop the LE advertising : %!", unsigned(s));
        rec(uint8_t(next)).state = LE_ADV_IDLE;
    }
    for (uint8_t i = 0; i < g_adv.gNumOfAdvHandles; ++i)
        if (rec(i).state != LE_ADV_IDLE) ZB_SoftAssert();
    if (g_adv.restart) return restartAfterStop(status);
    completed(status, true, x);
}

void legacyDisabled(ZB_STATUS status) {
    rec(0).state = LE_ADV_IDLE;
    if (g_adv.restart) return restartAfterStop(status);
    completed(status, true, 0);
}

void stopOnTimer(ZB_DispatchArg*) {
    g_multi.durationTimer = 0;
    (void)LE_StopAdvertising();
}

// Two instances: each start's completion starts the next.
void chained(ZB_STATUS status, void* context, uint8_t /*instance*/) {
    LE_AdvertisingCompleteCb cb = g_multi.gMultiAdvCompleteCb;
    if (status != ZB_OK) {
        LE_LOG(status, "failed to start advertising instance %d with status %d . Abort ! Abort ! Abort !",
               int(g_multi.index), int(status));
        if (g_multi.index > 1) {
            g_multi.index = g_multi.count;
            (void)LE_GAP_StopAdvertising();
        }
        if (cb != nullptr) cb(status, context, g_multi.index);
        return;
    }
    const uint8_t state0 = rec(0).state;
    if (g_multi.index >= g_multi.count || state0 == LE_ADV_IDLE || state0 == LE_ADV_STOPPING) {
        g_multi.index = 0;
        if (cb != nullptr) cb(ZB_OK, context, 0);
        return;
    }
    const LE_AdvertisingInstanceParams copy[LE_ADV_MAX_INSTANCES] = {g_multi.records[0], g_multi.records[1]};
    const ZB_STATUS s = LE_InitMultipleAdvertising(copy, 2, nullptr, nullptr, context);
    if (s == ZB_OK) return;
    if (s == ZB_STATUS_INVALID_PARAMETERS) {
        g_multi.index = 0;
        if (cb != nullptr) cb(ZB_OK, context, 0);
        return;
    }
    if (cb != nullptr) cb(s, context, g_multi.index);
}

// ---- Instance set-up ----------------------------------------------------------------------
void instanceCreated(ZB_STATUS status, uint8_t handle);
void finishCreate(ZB_STATUS status) {
    LE_AdvertisingInstancesCb cb = g_adv.gInitMultiAdvCb;
    g_adv.gInitMultiAdvCb = nullptr;
    if (cb != nullptr) cb(status, g_adv.handles, g_adv.gNumOfAdvHandles);
}

void instanceCreated(ZB_STATUS status, uint8_t handle) {
    if (status != ZB_OK) {
        g_adv.gNumOfAdvHandles = 0;
        return finishCreate(status);
    }
    // The first instance is pending until the second exists; legacy runs
    // meanwhile, so the count changes only at the end.
    if (g_adv.nonConnectableAddress[0] == 0) {
        g_adv.handles[0] = handle;
        uint8_t* a = g_adv.nonConnectableAddress;
        a[0] = 1;
        (void)ZB_RandomBytes(a + 1, 6);
        a[1] &= 0x3F; // non-resolvable
        const ZB_STATUS s = BT_VSC_LeCreateExtAdvInstance(a, instanceCreated);
        if (s != ZB_OK) {
            std::memset(a, 0, 7);
            finishCreate(s);
        }
        return;
    }
    g_adv.handles[1] = handle;
    g_adv.gNumOfAdvHandles = 2;
    finishCreate(ZB_OK);
}

void instanceRemoved(ZB_STATUS status) {
    if (status != ZB_OK) LE_LOG(status, "Could not remove an LE advertising instance %!", unsigned(status));
}

void disabledWithoutCompletion(ZB_STATUS) {}

} // namespace

const LE_AdvertisingRecord* LE_GetAdvertisingRecord(uint8_t index) {
    return index < LE_ADV_MAX_INSTANCES ? &g_adv.records[index] : nullptr;
}

ZB_STATUS LE_StartAdvertising(LE_AdvertisingCompleteCb callback, void* context, uint16_t intervalMin,
                              uint16_t intervalMax, uint8_t type, const uint8_t* directAddress, uint8_t channelMap,
                              uint8_t filterPolicy, uint8_t dataLength, const uint8_t* data,
                              uint8_t scanResponseLength, const uint8_t* scanResponse, uint8_t instance) {
    if (callback == nullptr) return ZB_STATUS_INVALID_PARAMETERS;
    if (legacy() && instance != 0) {
        LE_LOG(ZB_STATUS_INVALID_PARAMETERS, "We're doing legacy advertising, why did we try to set handle to %d",
               int(instance));
        ZB_SoftAssert();
        return ZB_STATUS_INVALID_PARAMETERS;
    }
    if (instance >= LE_ADV_MAX_INSTANCES) return ZB_STATUS_INVALID_PARAMETERS;
    LE_AdvertisingRecord& r = rec(instance);
    if (r.state != LE_ADV_IDLE) {
        LE_LOG(ZB_BUSY_FAIL, "LE Advertising already in progress (handle:%d state:%d).", int(instance), int(r.state));
        return ZB_BUSY_FAIL;
    }
    auto refuse = [](const char* what, int value) {
        LE_LOG(ZB_STATUS_INVALID_PARAMETERS, what, value);
        return ZB_STATUS_INVALID_PARAMETERS;
    };
    if (intervalMin < 32 || intervalMin > 16384) return refuse("Invalid advertising interval parameters : %d", intervalMin);
    if (intervalMax < 32 || intervalMax > 16384) return refuse("Invalid advertising interval parameters : %d", intervalMax);
    if (type > 3) return refuse("Invalid advertising type parameters : %d", type);
    if (type == 1 && directAddress == nullptr) {
        LE_LOG(ZB_STATUS_INVALID_PARAMETERS, "Address can't be NULL");
        return ZB_STATUS_INVALID_PARAMETERS;
    }
    if (type == 1 && directAddress[0] > 1) return refuse("Invalid address type parameters : %d", directAddress[0]);
    if (channelMap < 1 || channelMap > 7) return refuse("Invalid advertising map parameters : %d", channelMap);
    if (filterPolicy > 3) return refuse("Invalid advertising filter parameters : %d", filterPolicy);
    if ((dataLength != 0 && data == nullptr) || dataLength > LE_ADV_DATA_MAX)
        return refuse("Invalid advertising data length parameters : %d", dataLength);
    if ((scanResponseLength != 0 && scanResponse == nullptr) || scanResponseLength > LE_ADV_DATA_MAX)
        return refuse("Invalid scan data length parameters : %d", scanResponseLength);

    g_adv.currentHandle = instance;
    r.callback = callback;
    r.context = context;
    r.intervalMin = intervalMin;
    r.intervalMax = intervalMax;
    r.type = type;
    std::memset(r.directAddress, 0, sizeof r.directAddress);
    if (legacy() && type == 1) std::memcpy(r.directAddress, directAddress, 7);
    r.channelMap = channelMap;
    r.filterPolicy = filterPolicy;
    clearData(r);
    r.dataLength = dataLength;
    if (dataLength != 0) std::memcpy(r.data, data, dataLength);
    r.scanResponseLength = scanResponseLength;
    if (scanResponseLength != 0) std::memcpy(r.scanResponse, scanResponse, scanResponseLength);
    r.state = LE_ADV_STARTING;
    const ZB_STATUS s = sendParameters(instance);
    if (s != ZB_OK) {
        LE_LOG(s, "Could not start a LE advertising %!", unsigned(s));
        r.state = LE_ADV_IDLE;
    }
    return s;
}

ZB_STATUS LE_StopAdvertising(void) {
    if (legacy()) {
        if (rec(0).state != LE_ADV_ADVERTISING) return ZB_OK;
        g_adv.currentHandle = 0;
        const ZB_STATUS s = ZB_HCI_SendCommand(ZB_HCI_CMD_ID_LE_SET_ADVERTISE_ENABLE, ZB_HCI_CB(legacyDisabled), 0u);
        if (s != ZB_OK) {
            LE_LOG(s, "Could not stop the LE advertising : %!", unsigned(s));
            return s;
        }
        rec(0).state = LE_ADV_STOPPING;
        return ZB_OK;
    }
    const int first = firstAdvertisingFrom(0);
    if (first < 0) return ZB_OK;
    const ZB_STATUS s = disableInstance(uint8_t(first));
    if (s != ZB_OK) LE_LOG(s, "Could not stop the LE advertising : %!", unsigned(s));
    return s;
}

ZB_STATUS LE_RestartAdvertising(uint8_t whiteList) {
    if (rec(0).state != LE_ADV_ADVERTISING || g_adv.restart) return ZB_OK;
    if (whiteList && rec(0).filterPolicy != 3) return ZB_OK;
    const ZB_STATUS s = LE_StopAdvertising();
    if (s == ZB_OK) g_adv.restart = 1;
    return s;
}

void LE_AdvertisingStopped(void) {
    bool active = false;
    for (const auto& r : g_adv.records) active = active || r.state != LE_ADV_IDLE;
    // A slave link on a set this layer never started tells nobody.
    if (!active) return;
    g_adv.restart = 0;
    for (auto& r : g_adv.records) r.state = LE_ADV_IDLE;
    for (uint8_t i = 1; i < g_adv.gNumOfAdvHandles; ++i) {
        const ZB_STATUS s = BT_VSC_LeSetExtAdvInstEnable(handleOf(i), 0, 0, 0, disabledWithoutCompletion);
        if (s != ZB_OK)
            LE_LOG(s, "Could not stop the LE advertising for handle %d with status %!, but moving forward !", int(i),
                   unsigned(s));
    }
    completed(ZB_OK, true, 0);
}

bool LE_IsConnectableAdvertising(void) {
    return rec(0).type <= 1 && rec(0).state == LE_ADV_ADVERTISING;
}

bool LE_IsAdvertising(void) {
    for (const auto& r : g_adv.records)
        if (r.state == LE_ADV_ADVERTISING) return true;
    return false;
}

ZB_STATUS LE_CreateAdvertisingInstances(LE_AdvertisingInstancesCb callback, const uint8_t* typedAddr) {
    if (g_adv.gInitMultiAdvCb != nullptr) {
        LE_LOG(ZB_STATUS_INVALID_STATE, "Already initializing");
        return ZB_STATUS_INVALID_STATE;
    }
    if (g_adv.gNumOfAdvHandles != 0) return ZB_STATUS_ALREADY_INITIALIZED;
    if (typedAddr == nullptr) return ZB_STATUS_INVALID_PARAMETERS;
    for (auto& r : g_adv.records) r = {};
    std::memset(g_adv.nonConnectableAddress, 0, sizeof g_adv.nonConnectableAddress);
    g_adv.gInitMultiAdvCb = callback;
    const ZB_STATUS s = BT_VSC_LeCreateExtAdvInstance(typedAddr, instanceCreated);
    if (s != ZB_OK) g_adv.gInitMultiAdvCb = nullptr;
    return s;
}

ZB_STATUS LE_RemoveAdvertisingInstances(void) {
    if (g_adv.gNumOfAdvHandles == 0) return ZB_STATUS_NOT_INITIALIZED;
    for (uint8_t i = 0; i < g_adv.gNumOfAdvHandles; ++i)
        (void)BT_VSC_LeRemoveExtAdvInstance(handleOf(i), instanceRemoved);
    g_adv.gNumOfAdvHandles = 0;
    g_adv.gInitMultiAdvCb = nullptr;
    for (auto& r : g_adv.records) r = {};
    return ZB_OK;
}

uint8_t LE_GetNumAdvertisingInstances(void) { return g_adv.gNumOfAdvHandles; }
uint8_t LE_GAP_GetNumAdvertisingInstances(void) { return g_adv.gNumOfAdvHandles; }
const uint8_t* LE_GetNonConnectableAddress(void) { return g_adv.nonConnectableAddress; }

ZB_STATUS LE_SetInstanceRandomAddress(uint8_t instance, const uint8_t* typedAddr) {
    if (instance >= LE_ADV_MAX_INSTANCES || typedAddr == nullptr) return ZB_STATUS_INVALID_PARAMETERS;
    return BT_VSC_LeSetExtAdvInstAddress(handleOf(instance), typedAddr, instanceRemoved);
}

void LE_DumpAdvertisingState(void) {
    const uint8_t* a = g_adv.nonConnectableAddress;
    LE_NOTE("LE_Advertising:\n");
    LE_NOTE("gNumOfAdvHandles=%d gInitMultiAdvCb=%x nonConnectableAddress=%: addresstype=%d currentHandle=%d",
            int(g_adv.gNumOfAdvHandles), unsigned(g_adv.gInitMultiAdvCb != nullptr), a + 1, int(a[0]),
            int(g_adv.currentHandle));
    for (uint8_t i = 0; i < LE_ADV_MAX_INSTANCES; ++i) {
        const LE_AdvertisingRecord& r = rec(i);
        LE_NOTE("advertisingParams for handle %d :", int(i));
        LE_NOTE("\tintervalMin=%d intervalMax=%d type=%d channelMap=%d state=%d", int(r.intervalMin),
                int(r.intervalMax), int(r.type), int(r.channelMap), int(r.state));
        LE_NOTE("\tdata:%@", r.data, unsigned(r.dataLength));
        LE_NOTE("\tscanRsp:%@", r.scanResponse, unsigned(r.scanResponseLength));
    }
}

void LE_ResetAdvertisingState(void) {
    if (g_multi.durationTimer != 0) (void)ZB_Dispatch_CancelFunc(g_multi.durationTimer);
    g_adv = {};
    g_multi = {};
}

// ---- GAP ----------------------------------------------------------------------------------------

void LE_GAP_ResetMultiAdvertising(void) {
    g_multi.index = 0;
    g_multi.gMultiAdvCompleteCb = nullptr;
    std::memset(g_multi.records, 0, sizeof g_multi.records);
}

ZB_STATUS LE_GAP_BuildAdvertisingData(const LE_AdvertisingInstanceParams* record, uint8_t* data, uint8_t* dataLength,
                                      uint8_t* scanResponse, uint8_t* scanResponseLength, uint8_t instance) {
    const LE_GAP_STATE* gap = LE_GAP_GetState();
    uint8_t n = 0;
    data[n++] = 2;
    data[n++] = 0x01;
    data[n++] = instance > 0 ? uint8_t(gap->ADFlags | 3) : gap->ADFlags;
    if (record->includeTxPower) {
        data[n++] = 2;
        data[n++] = 0x0A;
        data[n++] = uint8_t(gap->advertisingTxPower);
    }
    if (n + record->dataLength > LE_ADV_DATA_MAX) {
        LE_LOG(ZB_STATUS_INVALID_PARAMETERS, "Not enough room in ADV packet. (currently length=%d)",
               int(n + record->dataLength));
        return ZB_STATUS_INVALID_PARAMETERS;
    }
    std::memcpy(data + n, record->data, record->dataLength);
    *dataLength = uint8_t(n + record->dataLength);
    if (record->scanResponseLength > LE_ADV_DATA_MAX) {
        LE_LOG(ZB_STATUS_INVALID_PARAMETERS, "Not enough room in SCN_RSP packet.");
        return ZB_STATUS_INVALID_PARAMETERS;
    }
    std::memcpy(scanResponse, record->scanResponse, record->scanResponseLength);
    *scanResponseLength = record->scanResponseLength;
    return ZB_OK;
}

ZB_STATUS LE_InitMultipleAdvertising(const LE_AdvertisingInstanceParams* records, uint8_t count,
                                     const uint8_t* directAddress, LE_AdvertisingCompleteCb callback,
                                     void* context) {
    if (!ZB_InitFlags_IsSet(ZB_MODULE_LE)) return ZB_STATUS_NOT_INITIALIZED;
    if (records == nullptr || count == 0) {
        LE_LOG(ZB_STATUS_INVALID_PARAMETERS, "You must specify at least numOfInstances>=1");
        return ZB_STATUS_INVALID_PARAMETERS;
    }
    if (count > LE_ADV_MAX_INSTANCES) {
        LE_LOG(ZB_STATUS_INVALID_PARAMETERS, "numOfInstances can not be greater than %d", int(LE_ADV_MAX_INSTANCES));
        return ZB_STATUS_INVALID_PARAMETERS;
    }
    const uint8_t instances = g_adv.gNumOfAdvHandles;
    if (count == 2 && instances == 0) {
        LE_LOG(ZB_STATUS_INVALID_PARAMETERS, "Two advertising instances asked for without multi-advertising");
        return ZB_STATUS_INVALID_PARAMETERS;
    }
    if (instances != 0 && count > instances) {
        LE_LOG(ZB_STATUS_INVALID_PARAMETERS, "numOfInstances can not be greater than %d", int(instances));
        return ZB_STATUS_INVALID_PARAMETERS;
    }
    std::memcpy(g_multi.records, records, count * sizeof *records);
    g_multi.count = count;
    if (callback != nullptr) g_multi.index = 0;
    while (g_multi.index < count && g_multi.records[g_multi.index].interval > 16383) ++g_multi.index;
    if (g_multi.index >= count) return ZB_STATUS_INVALID_PARAMETERS;

    const uint8_t i = g_multi.index;
    LE_AdvertisingInstanceParams& r = g_multi.records[i];
    const LE_GAP_STATE* gap = LE_GAP_GetState();
    if (i > 0) {
        r.type = 3;
    } else {
        static constexpr uint8_t kStateBit[4] = {2, 3, 1, 0};
        if (r.type > 3) return ZB_STATUS_INVALID_PARAMETERS;
        const uint8_t* states = LE_GetControllerInfo()->supportedStates;
        if ((states[0] & (1u << kStateBit[r.type])) == 0) {
            if (r.type == 2) LE_LOG(ZB_DEVMGR_NO_SUPPORT, "Device does not support discoverable advertising.");
            if (r.type == 3) LE_LOG(ZB_DEVMGR_NO_SUPPORT, "Device does not support non-connectable advertising.");
            return ZB_DEVMGR_NO_SUPPORT;
        }
        if ((gap->LeRoles & (LE_ROLE_PERIPHERAL | LE_ROLE_BROADCASTER)) == 0) {
            LE_LOG(ZB_STATUS_INVALID_ROLE, "We can only advertise in Peripheral or Broadcaster mode.");
            return ZB_STATUS_INVALID_ROLE;
        }
        if (r.type >= 2 && (gap->LeRoles & LE_ROLE_BROADCASTER) != 0) {
            LE_GAP_SetADFlags(uint8_t(gap->ADFlags & ~0x03));
        } else {
            if ((gap->LeRoles & LE_ROLE_PERIPHERAL) == 0) {
                LE_LOG(LE_GAP_START_ADVERTISING_ERROR, "We can't be connectable in Broadcaster mode.");
                return LE_GAP_START_ADVERTISING_ERROR;
            }
            LE_GAP_SetADFlags(uint8_t((gap->ADFlags & ~0x03) | (r.limited ? 0x01 : 0x02)));
        }
    }
    uint8_t data[LE_ADV_DATA_MAX], dataLength = 0, scan[LE_ADV_DATA_MAX], scanLength = 0;
    const ZB_STATUS built = LE_GAP_BuildAdvertisingData(&r, data, &dataLength, scan, &scanLength, i);
    if (built != ZB_OK) return built;
    if (callback != nullptr) g_multi.gMultiAdvCompleteCb = count == 2 ? callback : nullptr;
    uint16_t mn = r.interval, mx = r.interval;
    if (r.interval == 0) {
        mn = r.limited ? 400 : 2048;
        mx = r.limited ? 800 : 4096;
    }
    const ZB_STATUS s = LE_StartAdvertising(count == 2 ? chained : callback, context, mn, mx, r.type, directAddress, 7,
                                            0, dataLength, data, scanLength, scan, i);
    if (s != ZB_OK) {
        LE_LOG(s, "LE_StartAdvertising failed with status %! currentAdvHandle=%d gMultiAdvCompleteCb=%p "
                  "numOfInstances=%d",
               unsigned(s), int(i), reinterpret_cast<void*>(g_multi.gMultiAdvCompleteCb), int(count));
        return s;
    }
    if (r.limited) {
        if (g_multi.durationTimer != 0) (void)ZB_Dispatch_CancelFunc(g_multi.durationTimer);
        g_multi.durationTimer = 0;
        if (ZB_Dispatch_RegisterTimedFunc(stopOnTimer, nullptr, LE_ADV_LIMITED_TICKS, &g_multi.durationTimer) != ZB_OK)
            LE_LOG(ZB_STATUS_OUT_OF_MEMORY, "Could not register callback");
    }
    ++g_multi.index;
    return ZB_OK;
}

ZB_STATUS LE_GAP_StopAdvertising(void) {
    if (!ZB_InitFlags_IsSet(ZB_MODULE_LE)) return ZB_STATUS_NOT_INITIALIZED;
    if (g_multi.durationTimer != 0) {
        (void)ZB_Dispatch_CancelFunc(g_multi.durationTimer);
        g_multi.durationTimer = 0;
    }
    LE_GAP_SetADFlags(uint8_t(LE_GAP_GetState()->ADFlags & ~0x03));
    g_multi.index = g_multi.count;
    return LE_StopAdvertising();
}

ZB_STATUS LE_GAP_StopAndFreeAdvertising(void) {
    const ZB_STATUS s = LE_GAP_StopAdvertising();
    if (s == ZB_STATUS_NOT_INITIALIZED) return s;
    g_multi.index = 0;
    g_multi.gMultiAdvCompleteCb = nullptr;
    LE_GAP_SetCurrentAddressType(0);
    std::memset(g_multi.records, 0, sizeof g_multi.records);
    if (g_adv.gNumOfAdvHandles != 0) (void)LE_RemoveAdvertisingInstances();
    return s;
}
