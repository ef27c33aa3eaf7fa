#include "wifi/daemon/wifi_metrics.h"

#include <bit>

#include "wifi/daemon/linkquality/wifi_lqa_manager.h"
#include "wifi/daemon/metrics/wifi_qrm_manager.h"

#include "wifi/daemon/devicemanager/wifi_device_manager.h"

#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <vector>

#include "platform/devicetraits/devicetraits.h"
#include "platform/runloop/runloop.h"
#include "wifi/daemon/wifi_device.h"
#include "wifi/daemon/wifi_device_association.h"
#include "wifi/daemon/wifi_device_lq.h"
#include "wifi/daemon/wifi_logging.h"
#include "wifi/daemon/wifi_network.h"
#include "wifi/daemon/wifi_utilities.h"
#include "wifi/daemon/wifi_virtual_interface.h"
#include "wifi/driverapi/corvex80211.h"
#include "wifi/driverapi/corvex80211_requests.h"

namespace prim = tessel::prim;

prim::TypeID WiFiMetricsManager::staticTypeID() {
    static const prim::TypeID id = prim::registerType("WiFiMetrics");
    return id;
}

namespace {

std::atomic<int64_t> gSubmissions{0};
std::atomic<double> gUptimeOverride{-1.0};
// The process's metrics manager; cleared by its finaliser.
WiFiMetricsManager* gMetrics = nullptr;

bool uptimeSeconds(double* out) {
    const double forced = gUptimeOverride.load();
    if (forced >= 0) {
        *out = forced;
        return true;
    }
    timespec ts{};
    if (::clock_gettime(CLOCK_BOOTTIME, &ts) != 0) return false;
    *out = static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
    return true;
}

struct Submission {
    uint32_t id = 0;
    std::string payload;
};
std::mutex gLastMutex;
// The latest submission of each submitting function: what a query of the
// metrics service is answered from, and what tests read.
std::map<std::string, Submission> gLast;

// What no metrics service takes yet is said once per process, by the
// function that was asked.
void notTakenYet(std::atomic<bool>& said, const char* function, const char* what) {
    if (!said.exchange(true)) WiFiLoggingPrint(kWiFiLogNotice, "%s: %s\n", function, what);
}

void submitted(const char* what, uint32_t id = 0, std::string payload = {}) {
    gSubmissions.fetch_add(1);
    if (gMetrics) ++gMetrics->submissions;
    {
        std::lock_guard lock(gLastMutex);
        gLast[what] = Submission{id, std::move(payload)};
    }
    if (id)
        WiFiLoggingPrint(kWiFiLogNotice, "%s: submitted 0x%x\n", what, id);
    else
        WiFiLoggingPrint(kWiFiLogNotice, "%s: submitted\n", what);
}

// Little-endian fields of a metric payload.
struct Payload {
    std::string bytes;
    Payload& u8(uint8_t v) {
        bytes.push_back(static_cast<char>(v));
        return *this;
    }
    Payload& u32(uint32_t v) {
        for (int i = 0; i < 4; ++i) bytes.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
        return *this;
    }
    Payload& i32(int32_t v) { return u32(static_cast<uint32_t>(v)); }
    Payload& i64(int64_t v) {
        u32(static_cast<uint32_t>(static_cast<uint64_t>(v) & 0xFFFFFFFFu));
        return u32(static_cast<uint32_t>(static_cast<uint64_t>(v) >> 32));
    }
    // A 16-bit length, then the bytes (at most 65535 of them).
    Payload& text(std::string_view t) {
        const size_t n = t.size() < 0xFFFF ? t.size() : 0xFFFF;
        bytes.push_back(static_cast<char>(n & 0xFF));
        bytes.push_back(static_cast<char>(n >> 8));
        bytes.append(t.data(), n);
        return *this;
    }
    Payload& raw(const void* data, size_t n) {
        bytes.append(static_cast<const char*>(data), n);
        return *this;
    }
};

// Asynchronous metrics work runs on the manager thread's run loop, one block
// at a time, after the caller's event is done.
void runAsync(std::function<void()> block) { tessel::runloop::RunLoop::current().perform(std::move(block)); }

double nowSeconds() { return prim::Date::now()->secondsSinceReferenceDate(); }

} // namespace

struct WiFiMetricsManager::DeviceRecords {
    struct Entry {
        prim::Ref<WiFiDevice> device;
        WiFiMetricsDeviceRecord record;
    };
    std::vector<Entry> entries;
};

namespace {

WiFiMetricsDeviceRecord* recordOf(const WiFiDevice* device) {
    if (!gMetrics || !gMetrics->deviceMetrics || !device) return nullptr;
    for (auto& e : gMetrics->deviceMetrics->entries)
        if (e.device.get() == device) return &e.record;
    return nullptr;
}

} // namespace

WiFiMetricsManager::~WiFiMetricsManager() {
    if (gMetrics == this) {
        gMetrics = nullptr;
        WiFiQRMManagerReleaseServerConnection();
    }
}

WiFiMetricsManager* WiFiMetricsManagerCreate(const void*, WiFiManager* manager) {
    if (!manager || gMetrics) {
        if (gMetrics) gMetrics->retain();
        return gMetrics;
    }
    auto* m = new WiFiMetricsManager;
    m->manager = manager;
    double up = 0;
    m->creationTime = uptimeSeconds(&up) ? up : -1;
    m->deviceMetrics = std::make_unique<WiFiMetricsManager::DeviceRecords>();
    gMetrics = m;
    // The service's requests come back to this manager on this thread.
    WiFiQRMManagerSetHooks({.metricQuery = WiFiMetricsManagerMetricQueryCallback});
    WiFiQRMManagerCreateServerConnection();
    return m;
}

bool WiFiMetricsManagerIsFirstBoot(WiFiMetricsManager* metrics) {
    if (!metrics) return false;
    if (metrics->creationTime < 0) {
        WiFiLoggingPrint(kWiFiLogError, "%s: unable to get boot timestamp", __func__);
        return false;
    }
    const bool first = metrics->creationTime < 30.0;
    WiFiLoggingPrint(kWiFiLogNotice, "%s: managerBootTime %fsecs, firstBoot %d", __func__, metrics->creationTime,
                     first ? 1 : 0);
    return first;
}

void WiFiMetricsManagerSubmitSkeindAvailability() {
    if (!gMetrics) {
        WiFiLoggingPrint(kWiFiLogNotice, "%s: null metrics\n", __func__);
        return;
    }
    submitted(__func__);
}

void WiFiMetricsManagerProcessBTEvent(int32_t type, bool connected) {
    if (!gMetrics) {
        WiFiLoggingPrint(kWiFiLogNotice, "%s: null metrics\n", __func__);
        return;
    }
    WiFiLoggingPrint(kWiFiLogNotice, "%s: type %d connected %d\n", __func__, type, connected ? 1 : 0);
}

void WiFiMetricsManagerSubmitWiFiKnownNetworksEvent(WiFiManager*, int32_t eventType, WiFiNetwork*) {
    if (!gMetrics) return;
    (void)eventType;
    submitted(__func__);
}

void WiFiMetricsManagerSubmitAutoJoinSessionRecordsMetric() {
    if (!gMetrics) return;
    submitted(__func__);
}

void WiFiMetricsManagerProcessAutoJoinEvent(WiFiMetricsManager* metrics, WiFiDeviceManager*, WiFiDevice*,
                                            const prim::Dictionary*) {
    if (!metrics) WiFiLoggingPrint(kWiFiLogNotice, "%s: null metrics\n", __func__);
}

// No metrics service takes access-point system information yet: nothing is
// submitted, so the caller keeps it unsent (it records what was sent and
// never sends it again).
int WiFiMetricsManagerSubmitWiFiOtaSystemInfo(WiFiManager*, WiFiNetwork* network, int32_t kind,
                                              const prim::Data* systemInfo) {
    if (!gMetrics || !network || !systemInfo || (kind != 0 && kind != 1)) return 0;
    static std::atomic<bool> said{false};
    notTakenYet(said, __func__, "no metrics service takes system information yet");
    return 0;
}

int64_t WiFiMetricsSubmissionCount() { return gSubmissions.load(); }

// ---- Device metrics -------------------------------------------------------------------

bool __WiFiMetricsManagerPrepareLqmHistoryArray(WiFiDevice* device, WiFiLqmHistoryRecord* record) {
    if (!record) return false;
    int32_t cca[30] = {};
    int32_t rssi[30] = {};
    if (!WiFiDevicePrepareLqmHistoryArray(device, cca, 0)) {
        WiFiLoggingPrint(kWiFiLogNotice, "%s: cca history preparation failed\n", __func__);
        return false;
    }
    if (!WiFiDevicePrepareLqmHistoryArray(device, rssi, 1)) {
        WiFiLoggingPrint(kWiFiLogNotice, "%s: rssi history preparation failed\n", __func__);
        return false;
    }
    for (int i = 0; i < 30; ++i)
        record->slots[i] =
            static_cast<int32_t>(static_cast<uint32_t>(rssi[i]) | (static_cast<uint32_t>(cca[i]) << 24));
    if (!WiFiDevicePrepareTxRxHistoryArray(device, record)) {
        WiFiLoggingPrint(kWiFiLogNotice, "%s: tx rx history preparation failed\n", __func__);
        return false;
    }
    if (!WiFiDevicePrepareEncodedPerCoreRssiHistoryArray(device, record)) {
        WiFiLoggingPrint(kWiFiLogNotice, "%s: Encoding PerCore Rssi failed\n", __func__);
        return false;
    }
    if (!WiFiDevicePrepareGatewayARPHistory(device, record)) {
        WiFiLoggingPrint(kWiFiLogNotice, "%s: GateWay ARP history preparation failed\n", __func__);
        return false;
    }
    return true;
}

void WiFiMetricsManagerRegisterDevice(WiFiDevice* device) {
    if (!device) {
        WiFiLoggingPrint(kWiFiLogNotice, "%s: null device !!\n", __func__);
        return;
    }
    if (!gMetrics) {
        WiFiLoggingPrint(kWiFiLogNotice, "%s: null metrics !!\n", __func__);
        return;
    }
    if (!gMetrics->deviceMetrics) {
        WiFiLoggingPrint(kWiFiLogNotice, "%s: null deviceMetricsArray !!\n", __func__);
        return;
    }
    if (!recordOf(device))
        gMetrics->deviceMetrics->entries.push_back({prim::Ref<WiFiDevice>::retain(device), {}});
    WiFiMetricsManagerCollectInterfaceStatsAsync(4, false, device);
}

void WiFiMetricsManagerCollectInterfaceStatsAsync(int32_t kind, bool flag, WiFiDevice* device) {
    if (!gMetrics || !device) return;
    if (!tessel::devicetraits::boolTrait("cellular-data", false)) {
        WiFiLoggingPrint(kWiFiLogNotice, "%s: device is not cellular data capable\n", __func__);
        return;
    }
    // A registered device is kept by its record, so the pointer is only
    // followed once the record is found.
    runAsync([device, kind, flag] {
        auto* record = recordOf(device);
        if (!record) return;
        ++record->interfaceStatsCollections;
        record->lastStatsKind = kind;
        record->lastStatsFlag = flag;
    });
}

void WiFiMetricsManagerCollectPairlaneUsageAsync(WiFiDevice* device) {
    if (!gMetrics || !device) return;
    runAsync([device] {
        auto* record = recordOf(device);
        auto* vif = record ? WiFiDeviceGetPairlaneInterface(device) : nullptr;
        if (!record || !vif) {
            WiFiLoggingPrint(kWiFiLogNotice, "%s: null deviceMetricRef", "WiFiMetricsManagerCollectPairlaneUsageAsync");
            return;
        }
        prim::Value* value = nullptr;
        const int32_t rc = WiFiVirtualInterfaceCopyValue(vif, CORVEX80211_IOC_PAIRLANE_STATISTICS, &value);
        auto stats = prim::Ref<prim::Value>::adopt(value);
        auto* dict = dynamic_cast<prim::Dictionary*>(stats.get());
        if (rc != 0 || !dict) return;
        auto count = [&](const char* key) {
            auto n = dict->get<prim::Number>(key);
            // The driver's counters are unsigned 32-bit.
            return n ? static_cast<int64_t>(static_cast<uint32_t>(n->int64Value())) : int64_t{0};
        };
        record->pairlaneRxBytes += count("PAIRLANE_STATS_RXBYTES");
        record->pairlaneTxBytes += count("PAIRLANE_STATS_TXBYTES");
        ++record->pairlaneCollections;
    });
}

void WiFiMetricsCollectDevicePairlaneUsage(WiFiDevice* device) {
    if (device)
        if (auto* vif = WiFiDeviceGetPairlaneInterface(device))
            WiFiMetricsManagerCollectPairlaneUsageAsync(WiFiVirtualInterfaceGetDevice(vif));
    if (!gMetrics) return;
    runAsync([] {
        if (gMetrics) ++gMetrics->usageTasks;
    });
}

void WiFiMetricsManagerMetricQueryCallback(uint32_t metricId) {
    WiFiLoggingPrint(kWiFiLogNotice, "%s: <Thread %d> <0x%x>\n", __func__, static_cast<int>(::gettid()), metricId);
    if (!gMetrics || metricId == 0) return;
    Submission found;
    std::string what;
    {
        std::lock_guard lock(gLastMutex);
        for (const auto& [name, sub] : gLast)
            if (sub.id == metricId) {
                what = name;
                found = sub;
            }
    }
    if (what.empty()) return;
    submitted(what.c_str(), found.id, found.payload);
}

int32_t WiFiMetricsManagerCheckQueryableWatchdogInfo(int32_t kind, const prim::Dictionary* availability,
                                                     CorvexSession* session) {
    if ((kind != 1 && kind != 2) || !availability || !session) return -3900;
    // The driver's watchdog information is not queried yet.
    static std::atomic<bool> said{false};
    notTakenYet(said, __func__, "watchdog information is not queried yet");
    return kWiFiDeviceErrorUnsupported;
}

void WiFiMetricsManagerSubmitAssociationFailure(WiFiDevice* device, int32_t error, WiFiNetwork* network) {
    if (!network) {
        WiFiLoggingPrint(kWiFiLogNotice, "%s: no Network object!\n", __func__);
        return;
    }
    if (!gMetrics) return;
    const int flags = WiFiNetworkGetSecurityFlags(network);
    const char* security = (flags & 4) ? "802.1X" : (flags & 2) ? "WPA Personal" : (flags & 1) ? "WEP" : "Open";
    std::string bssid;
    if (auto* b = dynamic_cast<prim::String*>(WiFiNetworkGetProperty(network, "BSSID"))) bssid = std::string(b->view());
    Payload p;
    p.i32(error)
        .i32(WiFiGetIntegerFromNumberOrBoolean(WiFiNetworkGetChannel(network)))
        .i32(static_cast<int32_t>(WiFiNetworkGetIntProperty(network, "RSSI")))
        .text(bssid)
        .text(security)
        .i32(device ? device->lastDisassociationReason : 0);
    submitted(__func__, 0, std::move(p.bytes));
}

void WiFiMetricsManagerSubmitDriverFlag(uint8_t flag) {
    if (!gMetrics) return;
    const uint8_t block = flag ? 1 : 0;
    submitted(__func__, kWiFiMetricDriverFlag, std::string(1, static_cast<char>(block)));
}

void WiFiMetricsManagerSubmitHostApStation(uint8_t* block) {
    if (!block) return;
    if (gMetrics)
        submitted(__func__, kWiFiMetricHostApStation,
                  std::string(reinterpret_cast<const char*>(block), kWiFiMetricHostApStationSize));
    std::free(block);
}

void WiFiMetricsManagerSubmitTriggerDisconnectData(const LQAMetricsBlock* block) {
    if (!block) {
        WiFiLoggingPrint(kWiFiLogNotice, "%s: null stats\n", __func__);
        return;
    }
    const LQAMetricsBlock copy = *block; // the manager goes on filling its own
    if (copy.totalRecords > kLQAMetricsRecordCount) {
        WiFiLoggingPrint(kWiFiLogError, "%s: Invalid LQM History Size %d\n", __func__, int(copy.totalRecords));
        return;
    }
    auto f64 = [](Payload& p, double v) -> Payload& { return p.i64(std::bit_cast<int64_t>(v)); };
    Payload p;
    p.u8(copy.totalRecords);
    for (uint8_t i = 0; i < copy.totalRecords; ++i) {
        const LQAMetricsRecord& r = copy.records[i];
        p.i32(r.txFrames).i32(r.txFail).i32(r.txRetrans).i32(r.bcnSched).i32(r.bcnRcvs);
        p.i32(r.fwTxFrames).i32(r.fwTxFail).i32(r.fwTxRetrans).i32(r.rxFrames);
        p.u8(uint8_t(r.rssi)).u8(r.trgDisc).u8(r.gwArp).u8(r.motion).u8(r.walkout).u8(r.roamPossible).u8(r.edge);
        p.u8(r.dnsSignal).i32(r.impact1).i32(r.impact2).u8(r.malaiseCode).i32(r.arpFailures).i32(r.dnsImpacted);
        f64(p.i32(r.dnsTotal), r.motionTime).u32(r.status);
        f64(f64(p, r.policyScore), r.sinceLastTrgDisc).i32(r.dataStall);
    }
    submitted(__func__, kWiFiMetricLinkQualityStats, std::move(p.bytes));
}

void WiFiMetricsManagerSubmitRoamStatus(uint8_t* record) {
    if (!record) return;
    if (gMetrics)
        submitted(__func__, kWiFiMetricRoamStatus,
                  std::string(reinterpret_cast<const char*>(record), kWiFiMetricRoamStatusSize));
    std::free(record);
}

void WiFiMetricsManagerSubmitIPv4DHCPLatency(WiFiDevice* device, int32_t flag, uint32_t leaseMinutes) {
    if (!device) {
        WiFiLoggingPrint(kWiFiLogNotice, "%s: null device\n", __func__);
        return;
    }
    int32_t latency = -1;
    if (flag == 1) {
        const double stamp = WiFiDeviceGetLinkUpTime(device);
        const double now = nowSeconds();
        if (stamp <= 0 || stamp >= now) return;
        // One report per association.
        WiFiDeviceSetLinkUpTime(device, 0);
        const double ms = (now - stamp) * 1000.0;
        latency = ms > 2147483647.0 ? INT32_MAX : static_cast<int32_t>(ms);
    }
    if (!gMetrics) return;
    auto network = prim::Ref<WiFiNetwork>::adopt(WiFiDeviceCopyCurrentNetwork(device, WiFiDeviceGetInterfaceName(device)));
    if (!network) return;
    Payload p;
    p.i32(latency).i32(WiFiGetIntegerFromNumberOrBoolean(WiFiNetworkGetChannel(network.get()))).u32(leaseMinutes);
    submitted(__func__, kWiFiMetricIPv4DHCPLatency, std::move(p.bytes));
}

void WiFiMetricsManagerSubmitPowerState(WiFiDevice* device, uint32_t power) {
    if (!device) {
        WiFiLoggingPrint(kWiFiLogNotice, "%s: Invalid device ref!\n", __func__);
        return;
    }
    if (!gMetrics) return;
    submitted(__func__, 0, std::string(1, static_cast<char>(power == 1 ? 1 : 0)));
}

void WiFiMetricsManagerSubmitPowerStatsUpdateEvent(WiFiDevice* device, const prim::Value* powerStats) {
    if (!gMetrics || !device || !powerStats) return;
    std::string payload;
    if (auto* data = dynamic_cast<const prim::Data*>(powerStats))
        payload.assign(reinterpret_cast<const char*>(data->bytes().data()), data->size());
    else
        payload = powerStats->description();
    submitted(__func__, 0, std::move(payload));
}

void WiFiMetricsManagerSubmitWatchdogEvent(WiFiDevice* device, const prim::Dictionary* availability) {
    if (!gMetrics || !device || !availability) return;
    auto field = [&](const char* key) {
        auto n = availability->get<prim::Number>(key);
        return n ? static_cast<uint32_t>(n->int64Value()) : 0u;
    };
    Payload p;
    p.u32(field("DRIVER_AVAILABLE_REASON"))
        .u32(field("DRIVER_AVAILABLE_SUBREASON"))
        .u32(field("DRIVER_AVAILABLE_PROGRAM_COUNTER"))
        .u32(field("DRIVER_AVAILABLE_LINK_REGISTER"));
    submitted(__func__, 0, std::move(p.bytes));
}

void WiFiMetricsManagerSubmitWiFiLinkChangeData(WiFiDevice* device, bool linkUp, bool involuntary, int32_t reason,
                                                uint32_t subreasonOrFlags, WiFiNetwork* network) {
    if (!gMetrics || !device) return;
    Payload p;
    p.u8(linkUp ? 1 : 0)
        .u8(involuntary ? 1 : 0)
        .i32(reason)
        .u32(subreasonOrFlags)
        .i32(network ? WiFiGetIntegerFromNumberOrBoolean(WiFiNetworkGetChannel(network)) : 0)
        .i32(network ? WiFiNetworkGetSecurityFlags(network) : 0);
    // The last 30 seconds of the link go with it.
    WiFiLqmHistoryRecord history;
    if (__WiFiMetricsManagerPrepareLqmHistoryArray(device, &history)) p.raw(history.slots, sizeof history.slots);
    submitted(__func__, 0, std::move(p.bytes));
}

void __WiFiMetricsManagerNoteAssocStats(WiFiDevice* device, int32_t kind) {
    auto* record = recordOf(device);
    if (!record) return;
    record->assocStatsKind = kind;
    ++record->assocStatsSnapshots;
    record->assocStatsRssi = device->lastRssi;
}

void WiFiMetricsOneStatsSubmitCTLMCountersAsync(int32_t thermalIndex, int32_t powerBudget) {
    if (!gMetrics) return;
    runAsync([thermalIndex, powerBudget] {
        if (!gMetrics) return;
        Payload p;
        p.i32(thermalIndex).i32(powerBudget);
        submitted("WiFiMetricsOneStatsSubmitCTLMCountersAsync", 0, std::move(p.bytes));
    });
}

void WiFiMetricsManagerRecordNetworkTransitionTrigger(WiFiDeviceManager* dm, const prim::String* name,
                                                      int32_t trigger) {
    if (dm && trigger >= 0 && trigger < 32) dm->metrics.transitionTriggers |= 1u << trigger;
    WiFiLoggingPrint(kWiFiLogNotice, "%s: %@ trigger %d\n", __func__, name, trigger);
}

void WiFiMetricsManagerRecordNetworkTransitionError(WiFiDeviceManager* dm, const prim::String* name, int32_t code) {
    if (dm) dm->metrics.lastTransitionError = code;
    if (dm && code >= 0 && code < 32) dm->metrics.transitionErrors |= 1u << code;
    WiFiLoggingPrint(kWiFiLogNotice, "%s: %@ error %d\n", __func__, name, code);
    WiFiMetricsManagerRecordNetworkTransitionState(dm, name, 1);
}

void WiFiMetricsManagerRecordNetworkTransitionState(WiFiDeviceManager* dm, const prim::String* name, int32_t state) {
    if (dm) dm->metrics.transitionState = state;
    WiFiLoggingPrint(kWiFiLogNotice, "%s: %@ state %d\n", __func__, name, state);
}

void WiFiMetricsManagerRecordNetworkTransitionChannels(WiFiDeviceManager* dm, const prim::String*,
                                                       const prim::Array* channels) {
    if (!dm) return;
    dm->metrics.transitionChannels =
        channels ? prim::cast<prim::Array>(channels->deepCopy()) : prim::Ref<prim::Array>();
}

void WiFiMetricsManagerSubmitActionFrameStats(uint8_t* record) {
    if (!record) return;
    Payload p;
    p.raw(record, kWiFiActionFrameStatsSize);
    std::free(record);
    submitted("WiFiMetricsManagerSubmitActionFrameStats", 0x9005b, std::move(p.bytes));
}

void WiFiMetricsManagerSubmitLeakyAPStats(const WiFiLeakyAPStats* record) {
    if (!record) return;
    Payload p;
    p.u8(record->oui[0]).u8(record->oui[1]).u8(record->oui[2]).u32(record->version).u32(record->decision);
    p.i64(static_cast<int64_t>(record->hash));
    submitted("WiFiMetricsManagerSubmitLeakyAPStats", 0x90021, std::move(p.bytes));
}

void WiFiMetricsManagerSubmitHotspotTransportType(uint8_t* counts) {
    if (!counts) return;
    Payload p;
    p.i64(static_cast<int64_t>(nowSeconds() * 1000)).u8(counts[0]).u8(counts[1]).u8(counts[2]);
    std::free(counts);
    submitted("WiFiMetricsManagerSubmitHotspotTransportType", kQRMWiFiMetricHotspotTransportType, std::move(p.bytes));
}

void WiFiMetricsManagerSubmitActiveProbeStats(const QRMWiFiMetricActiveProbeStats* record) {
    if (!record) {
        WiFiLoggingPrint(kWiFiLogNotice, "%s: null stats\n", __func__);
        return;
    }
    Payload p;
    p.i64(static_cast<int64_t>(nowSeconds() * 1000));
    for (const auto* group : {record->averageRtt, record->maximumRtt, record->minimumRtt, record->lossPercent})
        for (int i = 0; i < 3; ++i) p.u32(group[i]);
    submitted("WiFiMetricsManagerSubmitActiveProbeStats", kQRMWiFiMetricActiveProbeStats, std::move(p.bytes));
}

void WiFiMetricsManagerSubmitTHQSessionMetric(int32_t reason, int32_t status, double durationSeconds) {
    // Synchronous: the caller clears its record right after.
    Payload p;
    p.i32(reason).i32(status).i64(static_cast<int64_t>(durationSeconds * 1000));
    submitted("WiFiMetricsManagerSubmitTHQSessionMetric", 0x90056, std::move(p.bytes));
}

void WiFiMetricsManagerSubmitUserBlacklistEvent(WiFiUserAutoJoinEventRecord* record) {
    std::unique_ptr<WiFiUserAutoJoinEventRecord> owned(record);
    if (!owned) return;
    Payload p;
    p.text(owned->networkIdentifier ? owned->networkIdentifier->value() : std::string());
    p.i32(owned->authFlags).i32(owned->enabled).i64(owned->trigger);
    p.raw(&owned->secondsDisabled, sizeof owned->secondsDisabled);
    p.i64(static_cast<int64_t>(owned->distanceMetres)).i32(owned->locationState);
    submitted("WiFiMetricsManagerSubmitUserBlacklistEvent", 0, std::move(p.bytes));
}

bool WiFiMetricsCopyLastSubmissionForTesting(const char* function, uint32_t* metricId, std::string* payload) {
    std::lock_guard lock(gLastMutex);
    auto it = gLast.find(function ? function : "");
    if (it == gLast.end()) return false;
    if (metricId) *metricId = it->second.id;
    if (payload) *payload = it->second.payload;
    return true;
}

bool WiFiMetricsCopyDeviceRecordForTesting(const WiFiDevice* device, WiFiMetricsDeviceRecord* record) {
    auto* found = recordOf(device);
    if (!found) return false;
    if (record) *record = *found;
    return true;
}

int64_t WiFiMetricsUsageTaskCountForTesting() { return gMetrics ? gMetrics->usageTasks : 0; }

void WiFiMetricsSetUptimeForTesting(double secondsSinceBoot) { gUptimeOverride.store(secondsSinceBoot); }
