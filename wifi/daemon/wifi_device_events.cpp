#include "wifi/daemon/wifi_device_events.h"

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string>

#include "platform/log/log.h"
#include "platform/netstate/netstate.h"
#include "wifi/daemon/wifi_command_queue.h"
#include "wifi/daemon/wifi_device.h"
#include "wifi/daemon/wifi_device_association.h"
#include "wifi/daemon/wifi_device_hosted.h"
#include "wifi/daemon/wifi_device_lq.h"
#include "wifi/daemon/wifi_device_scan.h"
#include "wifi/daemon/wifi_device_settings.h"
#include "wifi/daemon/wifi_logging.h"
#include "wifi/daemon/wifi_metrics_hooks.h"
#include "wifi/daemon/wifi_network.h"
#include "wifi/daemon/wifi_network_lists.h"
#include "wifi/daemon/wifi_process_transactions.h"
#include "wifi/daemon/wifi_values.h"
#include "wifi/driverapi/corvex80211.h"

using namespace tessel;
using prim::Dictionary;
using prim::Ref;

namespace {

using namespace std::chrono_literals;

template <class T>
T* as(const prim::Value* v) {
    return v ? dynamic_cast<T*>(const_cast<prim::Value*>(v)) : nullptr;
}
template <class T, class U>
prim::Ref<T> as(const prim::Ref<U>& v) {
    return prim::cast<T>(v);
}

void armTimer(const runloop::TimerPtr& timer, std::chrono::seconds delay) {
    if (timer) timer->setNextFireTime(runloop::Clock::now() + delay);
}

void parkTimer(const runloop::TimerPtr& timer) {
    if (timer)
        timer->setNextFireTime(runloop::Clock::now() +
                               std::chrono::seconds(static_cast<int64_t>(kWiFiDeviceTimerNever)));
}

double now() { return prim::Date::now()->secondsSinceReferenceDate(); }

// Events whose payload the library hands over as a decoded value; every
// other event arrives as raw bytes.
bool isValueEvent(uint32_t event) {
    switch (event) {
    case 2: case 4: case 9: case 10: case 14: case 31: case 34: case 39: case 52: case 55: case 57: case 60:
    case 61: case 63: case 72: case 73: case 74: case 75: case 76: case 78: case 80: case 81: case 83: case 86:
    case 89: case 90: case 96:
        return true;
    default:
        return false;
    }
}

// The command kind an event completes, or -1.
int completesKind(uint32_t event) {
    switch (event) {
    case 9: return kWiFiDeviceCommandAssociation;
    case 10: return kWiFiDeviceCommandScan;
    case 30: return kWiFiDeviceCommandStartWiFiDirectGroup;
    case 57: return kWiFiDeviceCommandGas;
    case 83: return kWiFiDeviceCommandStartRanging;
    default: return -1;
    }
}

int64_t intOf(const Dictionary* d, std::string_view key, int64_t fallback = 0) {
    if (!d) return fallback;
    auto n = d->get<prim::Number>(key);
    return n ? n->int64Value() : fallback;
}

Ref<prim::String> interfaceNameOf(WiFiDevice* device) {
    return Ref<prim::String>::retain(WiFiDeviceGetInterfaceName(device));
}

// ---- Actions ---------------------------------------------------------------------

void processPower(WiFiDevice* device, prim::String* name) {
    device->power = WiFiDeviceGetPower(device, name);
    if (device->power != kWiFiDevicePowerOn) {
        __WiFiDeviceFlushCommandQueue(device);
        parkTimer(device->primaryWaitTimer);
        parkTimer(device->routabilityWaitTimer);
        parkTimer(device->scanCacheTimer);
        __WiFiDevicePurgeScanCache(device, false);
        parkTimer(device->vif.gasCacheTimer);
        __WiFiDevicePurgeGasCache(device);
    }
    if (auto& cb = device->callbacks.power) cb.function(device, name, cb.context);
    __WiFiDeviceUpdateQuaysideEntity(device);
}

void processBSSIDChanged(WiFiDevice* device, prim::String* name) {
    if (auto& cb = device->callbacks.bssidChanged) cb.function(device, name, cb.context);
    if (device->ip.ipState == 2) armTimer(device->routabilityWaitTimer, 30s);
    __WiFiDeviceUpdateQuaysideEntity(device);
}

void processLinkDownData(WiFiDevice* device, prim::String* name, Dictionary* event) {
    __WiFiDeviceProcessRSSIEvent(device, name, event);
    WiFiMetrics().collectInterfaceStatsAsync(3, false, device);
    parkTimer(device->primaryWaitTimer);
    parkTimer(device->routabilityWaitTimer);
    device->ip.ipState = 0;
    auto invol = event->get<prim::Number>("LINKDOWN_IS_INVOL");
    auto reason = event->get<prim::Number>("LINKDOWN_REASON_CODE");
    auto subreason = event->get<prim::Number>("LINKDOWN_SUBREASON_CODE");
    if (invol && reason && subreason) {
        const int64_t r = reason->int64Value();
        const int64_t sr = subreason->int64Value();
        WiFiMetrics().submitWiFiLinkChangeData(device, false, invol->int64Value() != 0, static_cast<int32_t>(r),
                                               static_cast<uint32_t>(sr), nullptr);
        if (r == 3) {
            auto text = Ref<prim::String>::adopt(
                __WiFiDeviceCopyLinkChangedSubReasonString(device->session, static_cast<int32_t>(sr)));
            WiFiLoggingPrint(kWiFiLogNotice,
                             "Link went down: isInVoluntary %d, reason %@(0x%x), subreason %@(0x%x), rssi %d\n",
                             invol->int64Value(), prim::str(__WiFiDeviceGetLinkDownReasonString(r)), r, text, sr,
                             device->lastRssi);
        } else {
            WiFiLoggingPrint(kWiFiLogNotice, "Link went down: isInVoluntary %d, reason %@(%d), subreason %d, rssi %d\n",
                             invol->int64Value(), prim::str(__WiFiDeviceGetLinkDownReasonString(r)), r, sr,
                             device->lastRssi);
        }
    } else {
        WiFiLoggingPrint(kWiFiLogError, "%s: linkChangedEventDataDict has null key values\n",
                         "__WiFiDeviceProcessLinkDownData");
    }
    device->lastRssi = 0;
    device->lastScaledRssi = 0;
    device->lastSnr = 0;
    device->lastNoise = 0;
    device->core0Rssi = device->core1Rssi = 0;
    device->snrPresent = device->noisePresent = device->perCoreRssiPresent = false;
    device->lastRssi = static_cast<int32_t>(device->rssiMin);
    __WiFiDeviceResetLqmHistories(device);
}

void processLinkEvent(WiFiDevice* device, prim::String* name, Dictionary* event) {
    static constexpr const char* kFn = "__WiFiDeviceProcessLinkEvent";
    if (!event) {
        WiFiLoggingPrint(kWiFiLogNotice, "%s: linkChangedEventDataDict is NULL\n", kFn);
        return;
    }
    auto isDown = event->get<prim::Number>("LINK_CHANGED_IS_LINKDOWN");
    if (!isDown) {
        WiFiLoggingPrint(kWiFiLogError, "%s: isLinkDownNumRef is null\n", kFn);
        return;
    }
    if (!event->get<prim::Number>("RSSI")) {
        WiFiLoggingPrint(kWiFiLogError, "%s: rssiNumRef is null\n", kFn);
        return;
    }
    const bool down = isDown->int64Value() != 0;
    WiFiLoggingPrint(kWiFiLogNotice, "%s: isLinkDown %d\n", kFn, static_cast<int>(down));
    Ref<WiFiNetwork> network;
    if (down) {
        auto invol = event->get<prim::Number>("LINKDOWN_IS_INVOL");
        auto reason = event->get<prim::Number>("LINKDOWN_REASON_CODE");
        if (invol && reason && invol->int64Value() == 0 && reason->int64Value() == 0)
            event->set("LINKDOWN_REASON_CODE", prim::num(device->lastDisassociationReason));
    } else {
        network = Ref<WiFiNetwork>::adopt(WiFiDeviceCopyCurrentNetwork(device, name));
        if (!network) {
            WiFiLoggingPrint(kWiFiLogError, "Link up event with no current network detected. Dropping.\n");
            return;
        }
        event->set("LINK_CHANGED_NETWORK", Ref<prim::Value>::adopt(WiFiNetworkCopyRecord(network.get())));
    }
    if (auto& cb = device->callbacks.linkEvent) cb.function(device, name, cb.context, event);
    if (down) {
        processLinkDownData(device, name, event);
        return;
    }
    __WiFiDeviceResetLqmHistories(device);
    __WiFiDeviceProcessRSSIEvent(device, name, event);
    WiFiLoggingPrint(kWiFiLogNotice, "%s: Initializing lqm value: rawRssi %d, scaledRssi %f, noise %ld, snr %ld\n",
                     "__WiFiDeviceProcessLinkUpData", device->lastRssi, static_cast<double>(device->lastScaledRssi),
                     device->lastNoise, device->lastSnr);
    // The device manager sets these bits during a join; they belong to this
    // link-up alone.
    WiFiMetrics().submitWiFiLinkChangeData(device, true, false, static_cast<int32_t>(device->associationReason),
                                           *WiFiDeviceLinkUpFlagsWord(), network.get());
    *WiFiDeviceLinkUpFlagsWord() = 0;
    WiFiMetrics().collectInterfaceStatsAsync(3, true, device);
    armTimer(device->primaryWaitTimer, 300s);
    armTimer(device->routabilityWaitTimer, 60s);
    device->linkUpTime = now();
    device->lastDisassociationReason = 0;
}

void processAssociationDone(WiFiDevice* device, prim::String* name, prim::Value* data, int32_t status) {
    auto cb = device->link.driverAssociation;
    device->link.driverAssociation.clear();
    Ref<WiFiNetwork> network;
    if (auto* dict = as<Dictionary>(data)) network = Ref<WiFiNetwork>::adopt(WiFiNetworkCreate(nullptr, dict));
    if (status == 0) {
        WiFiNotifyAssociationChange(true, network.get(), static_cast<uint32_t>(device->associationReason));
    }
    if (cb) cb.function(device, name, network.get(), nullptr, status, cb.context);
}

void processStation(WiFiDevice* device, prim::String* name, const uint8_t* record, uint32_t length, bool arrive) {
    int32_t count = 1;
    if (record && length > 6) count = record[6];
    WiFiLoggingPrint(kWiFiLogNotice, "%s: staNum %d\n",
                     arrive ? "__WiFiDeviceProcessSTAArriveEvent" : "__WiFiDeviceProcessSTALeaveEvent", count);
    if (arrive && record && length >= kWiFiMetricTetheredOUISize) {
        if (auto* block = static_cast<uint8_t*>(std::malloc(kWiFiMetricTetheredOUISize))) {
            std::memcpy(block, record, kWiFiMetricTetheredOUISize);
            WiFiMetrics().submitTetheredDeviceOUI(block);
        }
    }
    auto& cb = arrive ? device->callbacks.staArrive : device->callbacks.staLeave;
    if (cb) cb.function(device, name, count, cb.context);
}

void processBGScanDiscovered(WiFiDevice* device, prim::String* name, prim::Value* data) {
    auto* networks = as<prim::Array>(data);
    if (networks)
        WiFiLoggingPrint(kWiFiLogNotice, "%s: Discovered networks=%@\n", "__WiFiDeviceProcessBGScanNetworkDiscoveredEvent",
                         networks);
    else
        WiFiLoggingPrint(kWiFiLogNotice, "%s: NULL evendata\n", "__WiFiDeviceProcessBGScanNetworkDiscoveredEvent");
    if (auto& cb = device->callbacks.bgScanNetworkDiscovered) cb.function(device, name, networks, cb.context);
}

void processBGScanCached(WiFiDevice* device, prim::String* name, prim::Value* data) {
    auto* networks = as<prim::Array>(data);
    std::string text;
    if (networks) {
        text = "network count=" + std::to_string(networks->size()) + ", ";
        for (const auto& item : *networks) {
            auto* entry = as<Dictionary>(item.get());
            auto bssid = entry ? entry->get("BSSID") : nullptr;
            auto age = entry ? entry->get("AGE") : nullptr;
            text += " " + (bssid ? bssid->description() : std::string("(null)")) + "/" +
                    (age ? age->description() : std::string("(null)")) + "s";
        }
    } else {
        text = "NULL eventData";
    }
    WiFiLoggingPrint(kWiFiLogNotice, "%s: %@\n", "__WiFiDeviceProcessBGScanCachedNetworkEvent", prim::str(text));
    if (auto& cb = device->callbacks.bgScanCachedNetwork) cb.function(device, name, networks, cb.context);
}

void processDriverAvailable(WiFiDevice* device, prim::String* name, Dictionary* event) {
    static constexpr const char* kFn = "__WiFiDeviceProcessDriverAvailableEvent";
    if (!event) {
        WiFiLoggingPrint(kWiFiLogNotice, "%s: null eventData\n", kFn);
        return;
    }
    auto available = event->get("DRIVER_AVAILABLE");
    if (!available) {
        WiFiLoggingPrint(kWiFiLogNotice, "%s: available key missing\n", kFn);
        return;
    }
    const uint32_t reason = static_cast<uint32_t>(intOf(event, "DRIVER_AVAILABLE_REASON"));
    const uint32_t subreason = static_cast<uint32_t>(intOf(event, "DRIVER_AVAILABLE_SUBREASON"));
    const uint32_t pc = static_cast<uint32_t>(intOf(event, "DRIVER_AVAILABLE_PROGRAM_COUNTER"));
    const uint32_t lr = static_cast<uint32_t>(intOf(event, "DRIVER_AVAILABLE_LINK_REGISTER"));
    const uint32_t line = static_cast<uint32_t>(intOf(event, "DRIVER_AVAILABLE_LINENUMBER"));
    auto subText = Ref<prim::String>::adopt(
        __WiFiDeviceCopyLinkChangedSubReasonString(device->session, static_cast<int32_t>(subreason)));
    const char* reasonName = __WiFiDeviceGetDriverStateString(reason);
    if (strcasecmp(reasonName, "Unknown") != 0) event->set("DRIVER_AVAILABLE_REASON_STRING", reasonName);
    WiFiLoggingPrint(kWiFiLogNotice, "%s: driver availability:%@, reason:%@(0x%x), subreason:%@(0x%x) \n\n", kFn,
                     available, prim::str(reasonName), reason, subText, subreason);
    if (reason != 0xe0821804u) {
        auto function = event->get<prim::String>("DRIVER_AVAILABLE_FUNCTION ");
        auto file = event->get<prim::String>("DRIVER_AVAILABLE_FILENAME");
        auto isAvailable = WiFiGetIntegerFromNumberOrBoolean(available.get()) != 0;
        if (isAvailable) {
            const int64_t flags = intOf(event, "DRIVER_AVAILABLE_FLAGS");
            const int32_t kind = (flags & 8) ? 2 : (flags & 4) ? 1 : 0;
            if (kind == 0)
                WiFiLoggingPrint(kWiFiLogNotice, "%s No watch dog extended info flags set for this availability report\n",
                                 kFn);
            else if (int32_t rc = WiFiMetrics().checkQueryableWatchdogInfo(kind, event, device->session); rc != 0)
                WiFiLoggingPrint(kWiFiLogNotice, "%s WiFiMetricsManagerCheckQueryableWatchdogInfo() returned error %d\n",
                                 kFn, rc);
        }
        if (reason != 0xe0821803u || pc != 0 || lr != 0) {
            WiFiLoggingPrint(kWiFiLogNotice,
                             "%s: driver programCounter:(0x%0x),  linkRegister:(0x%x), fileName:%@ lineNumber:(%u) "
                             "functionName:%@ \n\n",
                             kFn, pc, lr, file, line, function);
            WiFiMetrics().submitWatchdogEvent(device, event);
        }
    }
    if (auto& cb = device->callbacks.driverAvailable) cb.function(device, name, event, cb.context);
}

void processRoamStatus(WiFiDevice* device, prim::String* name, Dictionary* event) {
    if (!event) return;
    auto network = Ref<WiFiNetwork>::adopt(WiFiDeviceCopyCurrentNetwork(device, name));
    if (!network) return;
    WiFiLoggingPrint(kWiFiLogNotice, "%s: received roam status event for network %@: %@\n",
                     "__WiFiDeviceProcessRoamStatusEvent", WiFiNetworkGetSSID(network.get()), event);
    // The metrics module frees the record; without one the metric is skipped.
    if (auto* record = static_cast<uint8_t*>(std::malloc(kWiFiDeviceRoamStatusRecordSize))) {
        __WiFiDeviceFillRoamStatusRecord(event, WiFiNetworkGetSecurityFlags(network.get()), record);
        WiFiMetrics().submitRoamStatus(record);
    }
    WiFiLoggingPrint(kWiFiLogNotice, "%s: Reporting RoamStatus Event\n", "__WiFiDeviceReportRoamStatusEvent");
    if (auto& cb = device->callbacks.roamStatus) cb.function(device, name, cb.context);
}

void processCCA(WiFiDevice* device, Dictionary* event) {
    if (!event) {
        WiFiLoggingPrint(kWiFiLogNotice, "null ccaDict\n");
        return;
    }
    auto cca = event->get("CCA");
    if (!cca) {
        WiFiLoggingPrint(kWiFiLogNotice, "null ccaNum\n");
        return;
    }
    __WiFiDeviceUpdateCCAHistory(device, cca.get(), __WiFiDeviceLqmCurrentTime());
}

} // namespace

bool __WiFiDeviceEventCarriesValue(uint32_t event) { return isValueEvent(event); }

// ---- Names ---------------------------------------------------------------------------

const char* __WiFiDeviceGetEventName(uint32_t event) {
    switch (event) {
    case 1: return "CORVEX80211_M_POWER_CHANGED";
    case 3: return "CORVEX80211_M_BSSID_CHANGED";
    case 4: return "CORVEX80211_M_LINK_CHANGED";
    case 8: return "CORVEX80211_M_MODE_CHANGED";
    case 9: return "CORVEX80211_M_ASSOC_DONE";
    case 10: return "CORVEX80211_M_SCAN_DONE";
    case 12: return "CORVEX80211_M_STA_ARRIVE";
    case 13: return "CORVEX80211_M_STA_LEAVE";
    case 14: return "CORVEX80211_M_DECRYPTION_FAILURE";
    case 30: return "CORVEX80211_M_WIFI_DIRECT_GROUP_STARTED";
    case 31: return "CORVEX80211_M_BGSCAN_NET_DISCOVERED";
    case 32: return "CORVEX80211_M_ROAMED";
    case 35: return "CORVEX80211_M_BLACKLIST_NETWORK";
    case 36: return "CORVEX80211_M_RESUME_SCAN";
    case 37: return "CORVEX80211_M_BGSCAN_SUSPENDED";
    case 38: return "CORVEX80211_M_BGSCAN_RESUMED";
    case 39: return "CORVEX80211_M_RSSI_CHANGED";
    case 55: return "CORVEX80211_M_DRIVER_AVAILABLE";
    case 57: return "CORVEX80211_M_GAS_DONE";
    case 60: return "CORVEX80211_M_HOMECHAN_QUAL_CHANGED";
    case 61: return "CORVEX80211_M_POWER_STATS_UPDATE";
    case 63: return "CORVEX80211_M_BGSCAN_CACHED_NETWORK_AVAILABLE";
    case 79: return "CORVEX80211_M_DUMP_LOGS";
    case 80: return "CORVEX80211_M_ROAM_STATUS";
    case 81: return "CORVEX80211_M_LEAKY_AP_STATS";
    case 83: return "CORVEX80211_M_RANGING_MEASUREMENT_DONE";
    case 89: return "CORVEX80211_M_TX_FAIL_HISTORY_EVENT";
    case 90: return "CORVEX80211_M_SCAN_BACKOFF_REPORT";
    case 96: return "CORVEX80211_M_ACTION_FRAME_EVENT";
    default: return "Unknown";
    }
}

const char* __WiFiDeviceGetDriverStateString(uint32_t code) {
    switch (code) {
    case 0xe0821801u: return "ShutdownPending";
    case 0xe0821802u: return "UnInited";
    case 0xe0821803u: return "Initializing";
    case 0xe0821804u: return "PowerOff";
    case 0xe0821805u: return "PoweringOff";
    case 0xe0822801u: return "OnThread";
    case 0xe0822802u: return "NotInGate";
    case 0xe0822803u: return "BootedImage";
    case 0xe0823801u: return "Watchdog";
    case 0xe0823802u: return "WDRunning";
    case 0xe0823803u: return "WDTriggered";
    case 0xe0823804u: return "WDFailed";
    default: return "Unknown";
    }
}

const char* __WiFiDeviceGetLinkDownReasonString(int64_t reason) {
    switch (reason) {
    case 1: return "Deauth";
    case 2: return "Beacon Lost";
    case 3: return "Internal Error";
    default: return "Unknown";
    }
}

prim::String* __WiFiDeviceCopyLinkChangedSubReasonString(CorvexSession* session, int32_t code) {
    char buffer[64] = {};
    const int32_t rc = Corvex80211ReturnToString(session, code, buffer, sizeof buffer);
    if (rc != 0) {
        WiFiLoggingPrint(kWiFiLogNotice, "%s: Corvex80211ReturnToString failed %d\n", __func__, rc);
        return nullptr;
    }
    buffer[sizeof buffer - 1] = '\0';
    return prim::String::make(buffer).detach();
}

uint32_t* WiFiDeviceLinkUpFlagsWord() {
    static uint32_t flags = 0;
    return &flags;
}

// ---- The filter ----------------------------------------------------------------------

int __WiFiDeviceIsEventExpected(WiFiDevice* device, uint32_t event) {
    if (!device) return 0;
    bool pending = false;
    WiFiDeviceCommandRecord head;
    if (device->commandQueue) {
        void* payload = nullptr;
        size_t length = sizeof head;
        uint64_t sequence = 0;
        if (WiFiCommandQueuePeek(device->commandQueue.get(), &payload, &length, &sequence) == 0 && payload &&
            length >= sizeof head) {
            std::memcpy(&head, payload, sizeof head);
            pending = head.inProgress != 0;
        }
    }
    const int kind = completesKind(event);
    if (pending) {
        if (kind < 0 || static_cast<uint32_t>(kind) == head.kind) return 1;
        if (event == 30) {
            if (auto& cb = device->vif.hostApState) cb.function(device, nullptr, cb.context, 1);
        }
        WiFiLoggingPrint(kWiFiLogError, "Event %@ is not expected while command %@ is pending\n",
                         prim::str(__WiFiDeviceGetEventName(event)),
                         prim::str(__WiFiDeviceGetCommandTypeString(head.kind)));
        return 0;
    }
    if (event == 9 || event == 10 || event == 30 || event == 57) {
        WiFiLoggingPrint(kWiFiLogError, "Event %@ is not expected while there is no command pending\n",
                         prim::str(__WiFiDeviceGetEventName(event)));
        return 0;
    }
    return 1;
}

// ---- The handler ---------------------------------------------------------------------

void __WiFiDeviceEventCallback(int32_t status, CorvexSession* /*session*/, uint32_t event, void* data,
                               uint32_t length, void* context) {
    auto* device = static_cast<WiFiDevice*>(context);
    if (!device) return;
    // Keep the device alive while a callback might release its last owner.
    auto keep = Ref<WiFiDevice>::retain(device);
    WiFiProcessTransactionBegin();
    __WiFiDeviceResetCurrentNetworkCache(device);
    if (!__WiFiDeviceIsEventExpected(device, event)) {
        WiFiProcessTransactionEnd();
        return;
    }
    prim::Value* value = isValueEvent(event) && length == sizeof(void*) ? static_cast<prim::Value*>(data) : nullptr;
    const auto* raw = isValueEvent(event) ? nullptr : static_cast<const uint8_t*>(data);
    const uint32_t rawLength = raw ? length : 0;
    auto* dict = as<Dictionary>(value);
    auto name = interfaceNameOf(device);
    auto& cbs = device->callbacks;
    auto simple = [&](WiFiDeviceCallbackPair<WiFiDeviceSimpleCallback>& cb) {
        if (cb) cb.function(device, name.get(), cb.context);
    };
    switch (event) {
    case 1: processPower(device, name.get()); break;
    case 3: processBSSIDChanged(device, name.get()); break;
    case 4: processLinkEvent(device, name.get(), dict); break;
    case 8: __WiFiDeviceProcessHostApStateChange(device, name.get(), status); break;
    case 9: processAssociationDone(device, name.get(), value, status); break;
    case 10: __WiFiDeviceProcessScanDoneEvent(device, name.get(), as<prim::Array>(value), status); break;
    case 12: processStation(device, name.get(), raw, rawLength, true); break;
    case 13: processStation(device, name.get(), raw, rawLength, false); break;
    case 14: simple(cbs.decryptionFailure); break;
    case 30: __WiFiDeviceProcessWiFiDirectGroupStartedEvent(device, name.get(), status); break;
    case 31: processBGScanDiscovered(device, name.get(), value); break;
    case 32: simple(cbs.roamed); break;
    case 35: simple(cbs.blacklistNetwork); break;
    case 36: simple(cbs.resumeScan); break;
    case 37:
    case 38:
        if (auto& cb = cbs.bgScanState) cb.function(device, name.get(), event == 37, cb.context);
        break;
    case 39: __WiFiDeviceProcessRSSIEvent(device, name.get(), dict); break;
    case 55: processDriverAvailable(device, name.get(), dict); break;
    case 57: __WiFiDeviceProcessGasDoneEvent(device, name.get(), value, status); break;
    case 60: processCCA(device, dict); break;
    case 61:
        if (!value)
            WiFiLoggingPrint(kWiFiLogNotice, "%s: null eventData\n", "__WiFiDeviceProcessPowerStatsUpdateEvent");
        else
            WiFiMetrics().submitPowerStatsUpdateEvent(device, value);
        break;
    case 63: processBGScanCached(device, name.get(), value); break;
    case 79:
        WiFiLoggingPrint(kWiFiLogError, "%s: Dump logs event received, dumped skeind log buffer to file\n",
                         "__WiFiDeviceProcessDumpLogsEvent");
        WiFiLoggingDumpBuffer();
        break;
    case 80: processRoamStatus(device, name.get(), dict); break;
    case 81:
        if (auto& cb = cbs.leakyAP)
            cb.function(device, name.get(), cb.context, value);
        else
            WiFiLoggingPrint(kWiFiLogError, "%s Callback not registered\n", "__WiFiDeviceProcessLeakyAPStatsEvent");
        break;
    case 83:
        __WiFiDeviceProcessRangingDoneEvent(device, name.get(), as<prim::Array>(value), status);
        break;
    case 89:
        if (!value)
            WiFiLoggingPrint(kWiFiLogNotice, "%s: eventData is NULL!\n", "__WiFiDeviceProcessTxFailEvent");
        else if (auto& cb = cbs.txFail)
            cb.function(device, name.get(), cb.context, value);
        break;
    case 90:
        if (auto& cb = cbs.scanBackoffReport) cb.function(device, name.get(), dict, cb.context);
        break;
    case 92:
        // Only whether the driver's flag is set is reported.
        if (raw && rawLength > 0) WiFiMetrics().submitTxInhibitEvent(raw[0] != 0 ? 1 : 0);
        break;
    case 93: {
        int32_t index = -1;
        WiFiDeviceGetCLTMIndex(device, &index);
        WiFiMetrics().submitCTLMCountersAsync(index, WiFiDeviceGetPowerBudget(device));
        break;
    }
    case 96:
        if (value)
            if (auto& cb = cbs.actionFrame) cb.function(device, name.get(), cb.context, value);
        break;
    default: break;
    }
    WiFiProcessTransactionEnd();
}

// ---- Link quality --------------------------------------------------------------------

void __WiFiDeviceProcessRSSIEvent(WiFiDevice* device, prim::String* interfaceName, Dictionary* report) {
    if (!device) return;
    if (!report) {
        WiFiLoggingPrint(kWiFiLogError, "%s: lqmDict is null\n", __func__);
        return;
    }
    if (device->settings.simulateLink) {
        WiFiLoggingPrint(kWiFiLogError, "Hijacking the RSSI event with simulated link!\n");
        if (device->settings.simulatedLQM) report = device->settings.simulatedLQM.get();
    }
    auto rssi = report->get<prim::Number>("RSSI");
    if (!rssi) {
        WiFiLoggingPrint(kWiFiLogError, "%s: null rssiNumRef - lqmDict %@\n", __func__, report);
        return;
    }
    device->lastRssi = static_cast<int32_t>(rssi->int64Value());
    device->lastScaledRssi = WiFiGetScaledRSSI(device->lastRssi);
    auto copy = as<Dictionary>(report->deepCopy());
    if (!copy) {
        WiFiLoggingPrint(kWiFiLogError, "%s: null lqmMutableDict\n", __func__);
        return;
    }
    if (!copy->contains("SCALED_RSSI")) copy->set("SCALED_RSSI", prim::num(static_cast<double>(device->lastScaledRssi)));
    device->snrPresent = false;
    if (auto snr = report->get<prim::Number>("SNR")) {
        device->lastSnr = static_cast<int16_t>(snr->int64Value());
        device->snrPresent = true;
    }
    device->noisePresent = false;
    if (auto noise = report->get<prim::Number>("NOISE")) {
        device->lastNoise = static_cast<int16_t>(noise->int64Value());
        device->noisePresent = true;
    }
    device->perCoreRssiPresent = false;
    auto perCore = report->get("PER_CORE_RSSI");
    if (perCore) {
        device->core0Rssi = device->core1Rssi = 0;
        if (auto* cores = as<prim::Array>(perCore.get()); cores && cores->size() == 2) {
            if (auto c0 = as<prim::Number>(cores->at(0))) device->core0Rssi = static_cast<int8_t>(c0->int64Value());
            if (auto c1 = as<prim::Number>(cores->at(1))) device->core1Rssi = static_cast<int8_t>(c1->int64Value());
            device->perCoreRssiPresent = true;
        }
    }
    if (!copy->contains("LQMTIMESTAMP")) copy->set("LQMTIMESTAMP", prim::Date::now());
    if (!copy->contains("WiFiIPState")) copy->set("WiFiIPState", prim::num(device->ip.ipState));
    if (!copy->contains("WiFiHasNoGatewayIP")) copy->set("WiFiHasNoGatewayIP", device->ip.hasNoGateway);
    __WiFiDeviceRecordRssiEventHistories(device, report, device->lastNoise, device->lastSnr,
                                         __WiFiDeviceLqmCurrentTime());
    if (auto& cb = device->callbacks.lqm) cb.function(device, interfaceName, cb.context, copy.get());
}

// ---- Interface state -------------------------------------------------------------------

void __WiFiDeviceUpdateQuaysideEntity(WiFiDevice* device) {
    if (!device || !device->session || !WiFiDeviceGetInterfaceName(device)) return;
    Dictionary* raw = nullptr;
    const int32_t rc = WiFiDeviceRetryWhileBusy([&] {
        if (raw) {
            raw->release();
            raw = nullptr;
        }
        return Corvex80211CopyLinkSummary(device->session, &raw);
    });
    auto summary = Ref<Dictionary>::adopt(raw);
    if (rc != 0 || !summary) return;
    auto entity = as<Dictionary>(summary->deepCopy());
    auto bssid = entity->get("BSSID");
    Ref<prim::Data> bytes;
    if (auto* text = as<prim::String>(bssid.get())) {
        std::string s = text->value().substr(0, 18);
        unsigned b[6];
        char tail = 0;
        if (std::sscanf(s.c_str(), "%x:%x:%x:%x:%x:%x%c", &b[0], &b[1], &b[2], &b[3], &b[4], &b[5], &tail) != 6)
            return;
        uint8_t out[6];
        for (int i = 0; i < 6; ++i) {
            if (b[i] > 0xff) return;
            out[i] = static_cast<uint8_t>(b[i]);
        }
        bytes = prim::Data::make(out, sizeof out);
    } else if (auto* data = as<prim::Data>(bssid.get())) {
        bytes = Ref<prim::Data>::retain(data);
    } else {
        const uint8_t zero = 0;
        bytes = prim::Data::make(&zero, 1);
    }
    entity->set("BSSID", bytes);
    if (!device->ip.dynamicStore) return;
    (void)device->ip.dynamicStore->setValue(
        netstate::networkInterfaceEntityKey(netstate::kDomainState, WiFiDeviceGetInterfaceName(device)->value(),
                                            "Quayside"),
        entity);
}

void __WiFiDeviceFillRoamStatusRecord(const Dictionary* event, int32_t securityFlags,
                                      uint8_t record[kWiFiDeviceRoamStatusRecordSize]) {
    std::memset(record, 0, kWiFiDeviceRoamStatusRecordSize);
    auto put64 = [&](size_t offset, int64_t v) {
        for (int i = 0; i < 8; ++i) record[offset + i] = static_cast<uint8_t>(static_cast<uint64_t>(v) >> (8 * i));
    };
    auto put32 = [&](size_t offset, int64_t v) {
        const auto u = static_cast<uint32_t>(static_cast<int32_t>(v));
        for (int i = 0; i < 4; ++i) record[offset + i] = static_cast<uint8_t>(u >> (8 * i));
    };
    auto putOUI = [&](size_t offset, std::string_view key) {
        auto data = event ? event->getData(key) : nullptr;
        if (!data) return;
        std::memcpy(record + offset, data->bytes().data(), std::min<size_t>(3, data->size()));
    };
    put64(0, intOf(event, "ROAMEDEVENT_TIME_STARTED"));
    put64(8, intOf(event, "ROAMEDEVENT_TIME_ENDED"));
    put32(16, securityFlags);
    static constexpr std::pair<size_t, std::string_view> k32[] = {
        {20, "ROAMEDEVENT_FLAGS"},          {24, "ROAMEDEVENT_STATUS"},         {28, "ROAMEDEVENT_REASON"},
        {32, "ROAMEDEVENT_PROFILE_TYPE"},   {36, "ROAMEDEVENT_ORIGIN_RSSI"},    {40, "ROAMEDEVENT_TARGET_RSSI"},
        {44, "ROAMEDEVENT_ORIGIN_CHANNEL"}, {48, "ROAMEDEVENT_TARGET_CHANNEL"},
    };
    for (const auto& [offset, key] : k32) put32(offset, intOf(event, key));
    putOUI(52, "ROAMEDEVENT_ORIGIN_OUI");
    putOUI(55, "ROAMEDEVENT_TARGET_OUI");
}

void __WiFiDevicePairlaneEventRelay(WiFiDevice* device, prim::String* interfaceName, prim::Value* data,
                                    int32_t status) {
    if (!device) return;
    if (auto& cb = device->callbacks.pairlaneEvent) cb.function(device, interfaceName, data, status, cb.context);
}
