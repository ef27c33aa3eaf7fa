#include "wifi/daemon/metrics/wifi_metrics_manager.h"

#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <new>

#include "platform/deviceports/deviceports.h"
#include "platform/telephony/telephony.h"
#include "wifi/daemon/metrics/wifi_metrics.h"
#include "wifi/daemon/metrics/wifi_metrics_autojoin.h"
#include "wifi/daemon/metrics/wifi_metrics_interface_stats.h"
#include "wifi/daemon/metrics/wifi_metrics_pairlane.h"
#include "wifi/daemon/metrics/wifi_metrics_relays.h"
#include "wifi/daemon/metrics/wifi_onestats.h"
#include "wifi/daemon/metrics/wifi_qrm_manager.h"
#include "wifi/daemon/wifi_cellular_connection.h"
#include "wifi/daemon/wifi_device.h"
#include "wifi/daemon/wifi_device_ip.h"
#include "wifi/daemon/wifi_device_power.h"
#include "wifi/daemon/wifi_device_settings.h"
#include "wifi/daemon/wifi_logging.h"
#include "wifi/daemon/wifi_manager_hooks.h"

namespace prim = tessel::prim;
namespace deviceports = tessel::deviceports;

prim::TypeID WiFiMetricsManager::staticTypeID() {
    static const prim::TypeID id = prim::registerType("WiFiMetrics");
    return id;
}

namespace {

std::atomic<WiFiMetricsSoftErrorCountersReader> gSoftErrorCountersReader{nullptr};

} // namespace

void WiFiMetricsManagerSetSoftErrorCountersReader(WiFiMetricsSoftErrorCountersReader reader) {
    gSoftErrorCountersReader.store(reader);
}

namespace {

// The process's metrics manager; cleared by its finaliser.
WiFiMetricsManager* gMetrics = nullptr;

// Seconds before "now" at which the kernel booted, when a test fixes it.
std::atomic<bool> gBootOverridden{false};
std::atomic<double> gBootTimeOverride{0};

double nowAbsolute() { return prim::Date::now()->secondsSinceReferenceDate(); }

// The kernel's boot time as an absolute time.
bool bootTimeAbsolute(double* out) {
    if (gBootOverridden.load()) {
        *out = gBootTimeOverride.load();
        return true;
    }
    timespec now{};
    timespec boot{};
    if (::clock_gettime(CLOCK_REALTIME, &now) != 0 || ::clock_gettime(CLOCK_BOOTTIME, &boot) != 0) return false;
    const double realtime = double(now.tv_sec) + double(now.tv_nsec) / 1e9;
    const double uptime = double(boot.tv_sec) + double(boot.tv_nsec) / 1e9;
    // Seconds from the Unix epoch to the reference date of absolute time.
    constexpr double kReferenceDateSinceEpoch = 978307200.0;
    *out = realtime - uptime - kReferenceDateSinceEpoch;
    return true;
}

// The latest submission of each submitting function, for tests.
struct Submission {
    uint32_t id = 0;
    std::string payload;
};
std::mutex gLastMutex;
std::map<std::string, Submission> gLast;
std::atomic<int64_t> gSubmissions{0};

template <class Action>
void forEachDevice(Action action) {
    auto* array = gMetrics->deviceMetricsArray.get();
    // The array may grow while an action runs: its length is read each step.
    for (size_t i = 0; i < array->size(); ++i) {
        WiFiDevice* device = (*array)[i]->device.get();
        if (device) action(device);
    }
}

void submitHardwareVersion(WiFiDevice* device) {
    static const char* const kFn = "__WiFiMetricsManagerSubmitHWVersion";
    std::string text = "Version string is not available, while WiFi power is off";
    if (prim::String* version = WiFiDeviceGetHardwareVersion(device)) {
        // An empty version has nothing to convert.
        if (version->value().empty()) return;
        text = version->value();
    }
    const size_t size = 1 + text.size() + 1;
    auto* record = static_cast<WiFiQRMHardwareVersionRecord*>(std::calloc(1, size));
    if (!record) {
        WiFiLoggingPrint(kWiFiLogError, "%s: null wifiHardwareVersionMetric\n", kFn);
        return;
    }
    record->powerState = WiFiDeviceGetPower(device, WiFiDeviceGetInterfaceName(device)) == 1 ? 1 : 0;
    std::memcpy(record->version, text.data(), text.size());
    __WiFiMetricsManagerSubmit(kFn, 0x90002, record,
                               std::string(reinterpret_cast<const char*>(record), size));
    std::free(record);
}

void submitWowState(WiFiDevice* device) {
    WiFiQRMWowStateRecord record{static_cast<uint8_t>(WiFiDeviceIsWoWEnabled(device) ? 1 : 0)};
    __WiFiMetricsManagerSubmit("__WiFiMetricsManagerSubmitWoWState", 0x9000B, &record,
                               std::string(1, char(record.isWowEnabled)));
}

// The init failure reason the "wlan" service carries; 0 when none.
uint32_t deviceInitFailureReason() {
    static const char* const kFn = "__WiFiMetricsManagerGetDeviceInitFailureReason";
    auto service = deviceports::matchingService(deviceports::Matching::byName("wlan"));
    if (!service.valid()) {
        WiFiLoggingPrint(kWiFiLogNotice, "%s: service for Class \"wlan\" NOT found \n", kFn);
        return 0;
    }
    auto value = service.searchProperty("com.corvex.wlan.init_failure", deviceports::Plane::Service,
                                        deviceports::kSearchChildren | deviceports::kSearchParents);
    if (!value) {
        WiFiLoggingPrint(kWiFiLogNotice, "%s: WiFi: \"com.corvex.wlan.init_failure\" property not found.\n", kFn);
        return 0;
    }
    WiFiLoggingPrint(kWiFiLogNotice, "%s: data for com.corvex.wlan.init_failure found\n", kFn);
    auto* number = dynamic_cast<prim::Number*>(value.get());
    if (!number) return 0;
    const auto reason = static_cast<uint32_t>(number->int64Value());
    WiFiLoggingPrint(kWiFiLogNotice, "%s: deviceInitFailureReason:0x%0x \n", kFn, reason);
    return reason;
}

void submitDeviceCount() {
    static const char* const kFn = "__WiFiMetricsManagerSubmitDeviceCount";
    if (!gMetrics) {
        WiFiLoggingPrint(kWiFiLogNotice, "%s: null metrics\n", kFn);
        return;
    }
    if (!gMetrics->deviceMetricsArray) {
        WiFiLoggingPrint(kWiFiLogNotice, "%s: null deviceMetricsArray\n", kFn);
        return;
    }
    WiFiQRMDeviceCountRecord record{};
    record.deviceCount = static_cast<uint32_t>(gMetrics->deviceMetricsArray->size());
    const double now = nowAbsolute();
    record.timeSinceBoot = now > gMetrics->managerBootTime ? now - gMetrics->managerBootTime : 0;
    if (record.deviceCount == 0) record.deviceInitFailureReason = deviceInitFailureReason();
    std::string seam(reinterpret_cast<const char*>(&record.deviceCount), 4);
    seam.append(reinterpret_cast<const char*>(&record.deviceInitFailureReason), 4);
    __WiFiMetricsManagerSubmit(kFn, 0x9000D, &record, std::move(seam));
}

void submitSoftErrorCounters() {
    static const char* const kFn = "__WiFiMetricsManagerPrepareSoftErrorCounters";
    WiFiQRMSoftErrorUserFeedbackRecord record{};
    const auto reader = gSoftErrorCountersReader.load();
    if (!reader || !reader(gMetrics->manager, &record)) {
        WiFiLoggingPrint(kWiFiLogNotice, "%s: Null SoftError Counters!\n", kFn);
        return;
    }
    __WiFiMetricsManagerSubmit(kFn, 0x90054, &record, std::string(reinterpret_cast<const char*>(&record), sizeof record));
}

// The coexistence counters are read from the driver's reports off the
// manager thread.
void postToMetricsQueue(void (*submit)()) {
    if (!gMetrics->metricsQueue) return;
    gMetrics->metricsQueue->async(submit);
}

} // namespace

void __WiFiMetricsManagerSubmit(const char* function, uint32_t metricId, void* payload, std::string seamBytes) {
    WiFiQRMManagerSubmitMetric(metricId, payload);
    __WiFiMetricsManagerNoteSubmission(function, metricId, std::move(seamBytes));
}

void __WiFiMetricsManagerNoteSubmission(const char* function, uint32_t metricId, std::string payload) {
    gSubmissions.fetch_add(1);
    {
        std::lock_guard lock(gLastMutex);
        gLast[function] = Submission{metricId, std::move(payload)};
    }
    if (metricId)
        WiFiLoggingPrint(kWiFiLogNotice, "%s: submitted 0x%x\n", function, metricId);
    else
        WiFiLoggingPrint(kWiFiLogNotice, "%s: submitted\n", function);
}

int64_t WiFiMetricsSubmissionCount() { return gSubmissions.load(); }

bool WiFiMetricsCopyLastSubmissionForTesting(const char* function, uint32_t* metricId, std::string* payload) {
    std::lock_guard lock(gLastMutex);
    auto it = gLast.find(function ? function : "");
    if (it == gLast.end()) return false;
    if (metricId) *metricId = it->second.id;
    if (payload) *payload = it->second.payload;
    return true;
}

void WiFiMetricsSetUptimeForTesting(double secondsSinceBoot) {
    if (secondsSinceBoot < 0) {
        gBootOverridden.store(false);
        return;
    }
    gBootTimeOverride.store(nowAbsolute() - secondsSinceBoot);
    gBootOverridden.store(true);
}

WiFiMetricsManager::~WiFiMetricsManager() {
    // Records release their rings, colocated sets and devices with them.
    deviceMetricsArray.reset();
    std::free(keptLinkUpRecord);
    keptLinkUpRecord = nullptr;
    if (gMetrics == this) {
        gMetrics = nullptr;
        WiFiQRMManagerReleaseServerConnection();
    }
}

WiFiMetricsManager* WiFiMetricsManagerGetShared() { return gMetrics; }

WiFiMetricsManager* __WiFiMetricsManagerGetWithRecords(const char* function) {
    if (!gMetrics) {
        WiFiLoggingPrint(kWiFiLogNotice, "%s: null metrics\n", function);
        return nullptr;
    }
    if (!gMetrics->deviceMetricsArray) {
        WiFiLoggingPrint(kWiFiLogNotice, "%s: null deviceMetricsArray !!\n", function);
        return nullptr;
    }
    return gMetrics;
}

namespace {

// The cellular counters of an interface-statistics collection are those of
// the interface that carries the internet data service.
bool copyCellularDataInterfaceName(void* wifiManager, std::string* name, int32_t* domain, int32_t* code) {
    auto* cellular = WiFiManagerCalls().cellularServerConnection(static_cast<WiFiManager*>(wifiManager));
    if (!cellular || !cellular->connection) {
        *domain = -1;
        return false;
    }
    const tessel::telephony::CYError error = cellular->connection->copyInternetDataInterfaceName(name);
    *domain = error.domain;
    *code = error.code;
    return error.ok();
}

} // namespace

WiFiMetricsManager* WiFiMetricsManagerCreate(const void*, WiFiManager* manager) {
    if (!manager || gMetrics) {
        if (gMetrics) gMetrics->retain();
        return gMetrics;
    }
    auto* m = new (std::nothrow) WiFiMetricsManager;
    if (!m) return nullptr;
    gMetrics = m;
    m->managerBootTime = nowAbsolute();
    m->manager = manager;
    m->deviceMetricsArray.reset(new (std::nothrow) std::vector<std::unique_ptr<WiFiMetricsDeviceMetrics>>);
    m->metricsQueue = tessel::dispatch::Queue::main();
    if (!m->deviceMetricsArray) {
        WiFiLoggingPrint(kWiFiLogError, "%s: null metrics->deviceMetricsArray !!\n", __func__);
        return m;
    }
    // The service's requests come back to this manager on this thread.
    WiFiQRMManagerSetHooks({.metricQuery = WiFiMetricsManagerMetricQueryCallback,
                            .collectInterfaceStats =
                                [](int32_t type, bool event, void* device, const char (&cellular)[16]) {
                                    WiFiMetricsManagerCollectInterfaceStats(static_cast<uint32_t>(type),
                                                                            event ? 1 : 0,
                                                                            static_cast<WiFiDevice*>(device), cellular);
                                },
                            .leakyAPMetricConfig = WiFiMetricsManagerSetLeakyAPMetricConfig,
                            .copyCellularDataInterfaceName = copyCellularDataInterfaceName});
    WiFiQRMManagerCreateServerConnection();
    return m;
}

bool WiFiMetricsManagerIsFirstBoot(WiFiMetricsManager* metrics) {
    if (!metrics) {
        WiFiLoggingPrint(kWiFiLogNotice, "%s: null metricsManager\n", __func__);
        return false;
    }
    double boot = 0;
    if (!bootTimeAbsolute(&boot)) {
        WiFiLoggingPrint(kWiFiLogError, "%s: unable to get boot timestamp\n", __func__);
        return false;
    }
    const double difference = metrics->managerBootTime - boot;
    const bool first = difference < 30.0;
    WiFiLoggingPrint(kWiFiLogNotice, "%s: managerBootTime %fsecs, firstBoot %d\n", __func__, difference,
                     first ? 1 : 0);
    return first;
}

void WiFiMetricsManagerSubmitSkeindAvailability() {
    if (!gMetrics) {
        WiFiLoggingPrint(kWiFiLogNotice, "%s: null metrics\n", __func__);
        return;
    }
    double boot = 0;
    if (!bootTimeAbsolute(&boot)) {
        WiFiLoggingPrint(kWiFiLogError, "%s: unable to get boot timestamp\n", __func__);
        return;
    }
    WiFiQRMSkeindAvailabilityRecord record{gMetrics->managerBootTime - boot, static_cast<int32_t>(::getpid())};
    WiFiLoggingPrint(kWiFiLogNotice, "%s: managerBootTime %fsecs, pid %d\n", __func__, record.bootTimeDiff,
                     record.pid);
    __WiFiMetricsManagerSubmit(__func__, 0x9000F, &record, {});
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
    if (!gMetrics->deviceMetricsArray) {
        WiFiLoggingPrint(kWiFiLogNotice, "%s: null deviceMetricsArray !!\n", __func__);
        return;
    }
    std::unique_ptr<WiFiMetricsDeviceMetrics> record(new (std::nothrow) WiFiMetricsDeviceMetrics);
    if (!record) return;
    record->registrationTime = nowAbsolute();
    record->device = prim::Ref<WiFiDevice>::retain(device);
    record->autoJoinRing = prim::Ref<WiFiCircularBuffer>::adopt(
        WiFiCircularBufferCreate(nullptr, kWiFiMetricsAutoJoinRingCapacity, sizeof(WiFiQRMAutoJoinSessionEntry)));
    record->transitionRing = prim::Ref<WiFiCircularBuffer>::adopt(WiFiCircularBufferCreate(
        nullptr, kWiFiMetricsTransitionRingCapacity, sizeof(WiFiQRMNetworkTransitionEntry)));
    gMetrics->deviceMetricsArray->push_back(std::move(record));
    WiFiLoggingPrint(kWiFiLogNotice, "%s # %ld\n", __func__, static_cast<long>(gMetrics->deviceMetricsArray->size()));
    WiFiMetricsManagerCollectInterfaceStatsAsync(4, true, device);
}

WiFiMetricsDeviceMetrics* __WiFiMetricsManagerFindDeviceMetrics(const prim::String* interfaceName) {
    if (!gMetrics || !gMetrics->deviceMetricsArray || !interfaceName) return nullptr;
    for (const auto& record : *gMetrics->deviceMetricsArray) {
        const prim::String* name = record->device ? WiFiDeviceGetInterfaceName(record->device.get()) : nullptr;
        if (name && name->value() == interfaceName->value()) return record.get();
    }
    return nullptr;
}

WiFiMetricsDeviceMetrics* __WiFiMetricsManagerFindDeviceMetricsForDevice(const WiFiDevice* device) {
    if (!gMetrics || !gMetrics->deviceMetricsArray || !device) return nullptr;
    for (const auto& record : *gMetrics->deviceMetricsArray)
        if (record->device.get() == device) return record.get();
    return nullptr;
}

void WiFiMetricsManagerMetricQueryCallback(uint32_t metricId) {
    static const char* const kFn = "WiFiMetricsManagerMetricQueryCallback";
    if (!gMetrics) {
        WiFiLoggingPrint(kWiFiLogNotice, "%s: null metrics\n", kFn);
        return;
    }
    if (!gMetrics->manager) {
        WiFiLoggingPrint(kWiFiLogNotice, "%s: null manager\n", kFn);
        return;
    }
    WiFiLoggingPrint(kWiFiLogNotice, "%s: <Thread %d> <0x%x>\n", kFn, static_cast<int>(::gettid()), metricId);
    // What each device is asked for; null for the identifiers gathered once.
    void (*perDevice)(WiFiDevice*) = nullptr;
    switch (metricId) {
    case 0x90001:
        perDevice = [](WiFiDevice* d) {
            WiFiMetricsManagerSubmitPowerState(d, WiFiDeviceGetPower(d, WiFiDeviceGetInterfaceName(d)) == 1 ? 1 : 0);
        };
        break;
    case 0x90002: perDevice = submitHardwareVersion; break;
    case 0x90007:
        perDevice = [](WiFiDevice* d) {
            // A routable interface's lease times are read by the address
            // code itself; only an unroutable one reports here.
            if (!WiFiDeviceIsInterfaceRoutable(d)) WiFiMetricsManagerSubmitIPv4DHCPLatency(d, 0, 0);
        };
        break;
    case 0x90008: perDevice = [](WiFiDevice* d) { WiFiMetricsManagerCollectInterfaceStatsAsync(4, false, d); }; break;
    case 0x9000A: perDevice = __WiFiMetricsManagerSubmitLqmHistory; break;
    case 0x9000B: perDevice = submitWowState; break;
    case 0x90013: perDevice = WiFiMetricsManagerCollectPairlaneUsageAsync; break;
    case 0x90023: perDevice = WiFiDeviceCollectActiveProbeStats; break;
    case 0x90024: perDevice = [](WiFiDevice* d) { WiFiMetricsOneStatsRecordAssocStats(d, 1); }; break;
    case 0x90027: perDevice = WiFiMetricsManagerSubmitLastSSIDInfoStats; break;
    case 0x90051:
        perDevice = [](WiFiDevice* d) {
            int32_t index = 0;
            WiFiDeviceGetCLTMIndex(d, &index);
            WiFiMetricsOneStatsSubmitCTLMCountersAsync(index, WiFiDeviceGetPowerBudget(d));
        };
        break;
    case 0x90052: perDevice = WiFiMetricsManagerCollectRealTimeModeStats; break;
    case 0x90009:
    case 0x90012:
    case 0x9005A: perDevice = [](WiFiDevice*) {}; break;
    case 0x90004: __WiFiMetricsManagerSubmitMostUsedNetworks(gMetrics->manager); return;
    case 0x9000C: __WiFiMetricsManagerPrepareCustomNetworkSettingMetric(gMetrics->manager); return;
    case 0x90049: postToMetricsQueue(WiFiMetricsOneStatsSubmitTxBlankingCounters); return;
    case 0x9004A: postToMetricsQueue(WiFiMetricsOneStatsSubmitLTECoexCounters); return;
    case 0x9004B: postToMetricsQueue(WiFiMetricsOneStatsSubmitWCI2Counters); return;
    case 0x9000D: submitDeviceCount(); return;
    case 0x9004D: WiFiMetricsManagerSubmitAutoJoinSessionRecordsMetric(); return;
    case 0x9004E: WiFiMetricsManagerSubmitAutoJoinCumulativeMetric(gMetrics->manager); return;
    case 0x9004F: WiFiMetricsManagerSubmitNetworkTransitionSessionRecordsMetric(); return;
    case 0x90050: WiFiMetricsManagerSubmitNetworkTransitionCumulativeMetric(gMetrics->manager); return;
    case 0x90054: submitSoftErrorCounters(); return;
    case 0x90055: WiFiManagerCalls().submitBgScanBlacklistingHistory(gMetrics->manager); return;
    default: return;
    }
    if (!gMetrics->deviceMetricsArray) {
        WiFiLoggingPrint(kWiFiLogNotice, "%s: null deviceMetricsArray !!\n", kFn);
        return;
    }
    forEachDevice(perDevice);
}
