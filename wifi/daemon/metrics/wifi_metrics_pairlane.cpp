#include "wifi/daemon/metrics/wifi_metrics_pairlane.h"

#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>
#include <utility>

#include "wifi/daemon/metrics/wifi_metrics_bytes.h"
#include "wifi/daemon/metrics/wifi_metrics_interface_stats.h"
#include "wifi/daemon/metrics/wifi_metrics_manager.h"
#include "wifi/daemon/metrics/wifi_onestats.h"
#include "wifi/daemon/wifi_device.h"
#include "wifi/daemon/wifi_device_hosted.h"
#include "wifi/daemon/wifi_device_settings.h"
#include "wifi/daemon/wifi_logging.h"
#include "wifi/daemon/wifi_virtual_interface.h"

namespace prim = tessel::prim;

namespace {

const char* const kCollect = "WiFiMetricsManagerCollectPairlaneUsageAsync";

std::mutex gSourceMutex;
WiFiMetricsPairlaneSource gSource;

WiFiMetricsPairlaneSource source() {
    std::lock_guard lock(gSourceMutex);
    return gSource;
}

const prim::String* pairlaneNameOf(WiFiDevice* device) {
    auto s = source();
    return s.interfaceName ? s.interfaceName(device) : WiFiDeviceGetPairlaneInterfaceName(device);
}

prim::Dictionary* copyPairlaneStats(WiFiDevice* device, const prim::String* name) {
    auto s = source();
    return s.copyStats ? s.copyStats(device, name) : WiFiDeviceCopyInterfaceStats(device, name);
}

// The first record whose device has a peer-link interface of this name.
WiFiMetricsDeviceMetrics* recordForPairlane(const prim::String* name) {
    WiFiMetricsManager* metrics = WiFiMetricsManagerGetShared();
    if (!metrics || !metrics->deviceMetricsArray || !name) return nullptr;
    for (const auto& record : *metrics->deviceMetricsArray) {
        const prim::String* other = record->device ? pairlaneNameOf(record->device.get()) : nullptr;
        if (other && other->value() == name->value()) return record.get();
    }
    return nullptr;
}

uint64_t u64(const prim::Dictionary* d, const char* key) {
    auto n = d ? d->get<prim::Number>(key) : nullptr;
    return n ? static_cast<uint64_t>(n->int64Value()) : 0;
}
uint32_t u32(const prim::Dictionary* d, const char* key) { return static_cast<uint32_t>(u64(d, key)); }
uint8_t u8(const prim::Dictionary* d, const char* key) { return static_cast<uint8_t>(u64(d, key)); }

// The entries of an array value; absent or not an array: none.
prim::Ref<prim::Array> arrayOf(const prim::Dictionary* d, const char* key) { return d->get<prim::Array>(key); }

template <class T>
WiFiMetricsOwned<T> allocate(size_t count) {
    return WiFiMetricsOwned<T>(static_cast<T*>(std::calloc(count, sizeof(T))));
}

// Bins of a histogram array; false on allocation failure.
bool readHistogram(const prim::Array* bins, WiFiMetricsOwned<WiFiQRMPairlaneHistogramBin>* out, uint32_t* count) {
    *count = 0;
    if (!bins || bins->empty()) return true;
    auto entries = allocate<WiFiQRMPairlaneHistogramBin>(bins->size());
    if (!entries) return false;
    for (size_t i = 0; i < bins->size(); ++i) {
        auto bin = bins->get<prim::Dictionary>(i);
        auto value = [&](const char* key) {
            auto n = bin ? bin->get<prim::Number>(key) : nullptr;
            return n ? n->doubleValue() : 0.0;
        };
        entries[i] = {value("PAIRLANE_STATS_HISTOGRAM_BIN_START"), value("PAIRLANE_STATS_HISTOGRAM_BIN_END"),
                      value("PAIRLANE_STATS_HISTOGRAM_BIN_VALUE")};
    }
    *count = static_cast<uint32_t>(bins->size());
    *out = std::move(entries);
    return true;
}

// The record of the device's peer-link interface; null after logging what
// is missing.
WiFiMetricsDeviceMetrics* recordOfPairlaneDevice(const char* function, WiFiDevice* device,
                                                 const prim::String** pairlane) {
    *pairlane = pairlaneNameOf(device);
    if (!*pairlane) {
        WiFiLoggingPrint(kWiFiLogNotice, "%s: null pairlaneIfName\n", function);
        return nullptr;
    }
    WiFiMetricsDeviceMetrics* r = recordForPairlane(*pairlane);
    if (!r) WiFiLoggingPrint(kWiFiLogNotice, "%s: null deviceMetricRef\n", function);
    return r;
}

void clearUsage(WiFiMetricsDeviceMetrics& r) {
    r.pairlaneStates.reset();
    r.pairlaneServices.reset();
    r.pairlaneHopCountHistogram.reset();
    r.pairlaneParentRssiHistogram.reset();
    r.pairlaneMigration.reset();
    r.pairlaneUsage = WiFiQRMPairlaneUsageRecord{};
}

} // namespace

void WiFiMetricsManagerCollectPairlaneUsageAsync(WiFiDevice* device) {
    if (!device) {
        WiFiLoggingPrint(kWiFiLogNotice, "%s: null device\n", kCollect);
        return;
    }
    WiFiMetricsManager* metrics = WiFiMetricsManagerGetShared();
    if (!metrics || !metrics->manager) {
        WiFiLoggingPrint(kWiFiLogNotice, "%s: null metrics manager\n", kCollect);
        return;
    }
    const prim::String* pairlane = nullptr;
    WiFiMetricsDeviceMetrics* r = recordOfPairlaneDevice(kCollect, device, &pairlane);
    if (!r) return;
    clearUsage(*r);
    auto stats = prim::Ref<prim::Dictionary>::adopt(copyPairlaneStats(device, pairlane));
    if (!stats) {
        WiFiLoggingPrint(kWiFiLogNotice, "%s: null stats\n", kCollect);
        return;
    }
    const prim::Dictionary* s = stats.get();
    auto& u = r->pairlaneUsage;
    u.flags = u32(s, "PAIRLANE_STATS_FLAGS");
    u.ifPacketFailures = u32(s, "PAIRLANE_STATS_PACKET_FAILURES");
    u.ifRxBytes = u32(s, "PAIRLANE_STATS_RXBYTES");
    u.ifTxBytes = u32(s, "PAIRLANE_STATS_TXBYTES");
    u.selfInfraChannel = u8(s, "PAIRLANE_STATS_SELF_INFRA_CHANNEL");
    u.peerInfraChannel = u8(s, "PAIRLANE_STATS_PEER_INFRA_CHANNEL");
    u.numOfPeers = u8(s, "PAIRLANE_STATS_NUM_PEERS");
    u.numOfCachedPeers = u8(s, "PAIRLANE_STATS_NUM_CACHED_PEERS");
    u.cachedPeersOn24G = u8(s, "PAIRLANE_STATS_NUM_CACHED_PEERS_2GHZ");
    u.cachedPeersOn5G = u8(s, "PAIRLANE_STATS_NUM_CACHED_PEERS_5GHZ");
    u.cachedPeersOnDFS = u8(s, "PAIRLANE_STATS_NUM_CACHED_PEERS_DFS");
    u.cachedPeersNotAssociated = u8(s, "PAIRLANE_STATS_NUM_CACHED_PEERS_UNASSOC");
    u.cachedPeersDifferentInfra = u8(s, "PAIRLANE_STATS_NUM_CACHED_PEERS_DIFF_INFRA");
    u.cachedPeersSameInfra = u8(s, "PAIRLANE_STATS_NUM_CACHED_PEERS_SAME_INFRA");
    u.noServiceIdleTime = u64(s, "PAIRLANE_STATS_NO_SERVICE_IDLE_TIME");

    if (auto states = arrayOf(s, "PAIRLANE_STATS_STATES"); states && !states->empty()) {
        auto entries = allocate<WiFiQRMPairlaneStateEntry>(states->size());
        if (!entries) {
            WiFiLoggingPrint(kWiFiLogNotice, "%s: null states\n", kCollect);
            return;
        }
        for (size_t i = 0; i < states->size(); ++i) {
            auto state = states->get<prim::Dictionary>(i);
            entries[i] = {u32(state.get(), "PAIRLANE_STATS_STATE_COUNT"), u64(state.get(), "PAIRLANE_STATS_STATE_DURATION")};
        }
        u.stateCount = static_cast<uint32_t>(states->size());
        r->pairlaneStates = std::move(entries);
        u.states = r->pairlaneStates.get();
    }

    if (auto services = arrayOf(s, "PAIRLANE_STATS_SERVICES"); services && !services->empty()) {
        auto entries = allocate<WiFiQRMPairlaneServiceEntry>(services->size());
        if (!entries) {
            WiFiLoggingPrint(kWiFiLogNotice, "%s: null services\n", kCollect);
            return;
        }
        for (size_t i = 0; i < services->size(); ++i) {
            auto service = services->get<prim::Dictionary>(i);
            auto& e = entries[i];
            e.duration = u64(service.get(), "PAIRLANE_STATS_SERVICE_DURATION");
            e.serviceId = u32(service.get(), "PAIRLANE_STATS_SERVICE_ID");
            e.type = u8(service.get(), "PAIRLANE_STATS_SERVICE_TYPE");
            e.opcode = u8(service.get(), "PAIRLANE_STATS_SERVICE_OPCODE");
            if (auto key = service ? service->get<prim::Data>("PAIRLANE_STATS_SERVICE_KEY") : nullptr)
                std::memcpy(e.serviceKey, key->begin(), key->size() < sizeof e.serviceKey ? key->size() : sizeof e.serviceKey);
        }
        u.serviceCount = static_cast<uint32_t>(services->size());
        r->pairlaneServices = std::move(entries);
        u.services = r->pairlaneServices.get();
    }

    if (!readHistogram(arrayOf(s, "PAIRLANE_STATS_HOPCOUNT").get(), &r->pairlaneHopCountHistogram,
                       &u.hopCountHistogramCount) ||
        !readHistogram(arrayOf(s, "PAIRLANE_STATS_PARENTRSSI").get(), &r->pairlaneParentRssiHistogram,
                       &u.parentRssiHistogramCount)) {
        WiFiLoggingPrint(kWiFiLogNotice, "%s: null hop count histogram container\n", kCollect);
        return;
    }
    u.hopCountHistogram = r->pairlaneHopCountHistogram.get();
    u.parentRssiHistogram = r->pairlaneParentRssiHistogram.get();

    u.dfspCSAReceivedFromPeer = u32(s, "PAIRLANE_STATS_DFSP_CSA_PEER");
    u.dfspCSAReceivedFromAP = u32(s, "PAIRLANE_STATS_DFSP_CSA_AP");
    u.dfspSuspect = u32(s, "PAIRLANE_STATS_DFSP_CSA_SUSPECT");
    u.dfspResume = u32(s, "PAIRLANE_STATS_DFSP_CSA_RESUME");
    u.dfspBeamcastConnected = u32(s, "PAIRLANE_STATS_DFSPBEAMCAST_CONNECTED");
    u.dfspBeamcastFailed = u32(s, "PAIRLANE_STATS_DFSPBEAMCAST_FAILED");
    u.syncChangesCount = u64(s, "PAIRLANE_STATS_NUM_SYNC_CHANGES");

    r->pairlaneMigration = allocate<WiFiQRMPairlaneMigrationStats>(1);
    if (!r->pairlaneMigration) {
        WiFiLoggingPrint(kWiFiLogNotice, "%s: null D2D migration statistics container\n", kCollect);
        return;
    }
    u.d2dMigrationStats = r->pairlaneMigration.get();
    auto migration = s->get<prim::Dictionary>("D2D_MIGRATION_STATISTICS");
    if (!migration) {
        WiFiLoggingPrint(kWiFiLogNotice, "%s: D2D migration statistics not found\n", kCollect);
        return;
    }
    r->pairlaneMigration[0].sessionDuration = u64(migration.get(), "D2D_MIGRATION_SESSION_DURATION");
    r->pairlaneMigration[0].channel = u8(migration.get(), "D2D_MIGRATION_ACTIVE_CHANNEL");
    WiFiMetricsManagerProcessPairlaneUsageData(device, 0, 0);
}

void WiFiMetricsManagerProcessPairlaneUsageData(WiFiDevice* device, double appRxBytes, double appTxBytes) {
    static const char* const kFn = "WiFiMetricsManagerProcessPairlaneUsageData";
    if (!device) {
        WiFiLoggingPrint(kWiFiLogNotice, "%s: null device\n", kFn);
        return;
    }
    if (!__WiFiMetricsManagerGetWithRecords(kFn)) return;
    const prim::String* pairlane = nullptr;
    WiFiMetricsDeviceMetrics* r = recordOfPairlaneDevice(kFn, device, &pairlane);
    if (!r) return;
    // The application counters are 32-bit values carried in doubles.
    auto counter = [](double v) { return v > 0 && v < 4294967296.0 ? static_cast<uint32_t>(v) : 0u; };
    const uint32_t rx = counter(appRxBytes);
    const uint32_t tx = counter(appTxBytes);
    const double now = WiFiMetricsNow();
    if (r->lastUsageSubmission == 0) {
        WiFiLoggingPrint(kWiFiLogNotice,
                         "%s: initializing PAIRLANE metrics collection: timestamp:%f rx:%f bytes tx:%f bytes\n", kFn,
                         now, appRxBytes, appTxBytes);
    } else {
        auto& u = r->pairlaneUsage;
        u.appRxBytes = WiFiMetricsKilobytes(WiFiMetricsCounterDelta(rx, r->appRxBytesLast));
        u.appTxBytes = WiFiMetricsKilobytes(WiFiMetricsCounterDelta(tx, r->appTxBytesLast));
        u.periodInMinutes = WiFiMetricsMinutesSince(r->lastUsageSubmission, now);
        WiFiLoggingPrint(kWiFiLogNotice, "%s: submitting PAIRLANE metrics: duration:%d\n", kFn,
                         static_cast<int>(u.periodInMinutes));
        WiFiMetricsNoteBytes seam;
        seam.u32(u.flags).u32(u.ifRxBytes).u32(u.ifTxBytes).u32(u.appRxBytes).u32(u.appTxBytes).u32(u.periodInMinutes);
        seam.u32(u.stateCount).u32(u.serviceCount).u32(u.hopCountHistogramCount).u32(u.parentRssiHistogramCount);
        seam.i64(static_cast<int64_t>(u.d2dMigrationStats ? u.d2dMigrationStats->sessionDuration : 0));
        __WiFiMetricsManagerSubmit(kFn, 0x90013, &u, std::move(seam.bytes));
    }
    r->lastUsageSubmission = now;
    r->appRxBytesLast = rx;
    r->appTxBytesLast = tx;
}

void WiFiMetricsSetPairlaneSourceForTesting(WiFiMetricsPairlaneSource source) {
    std::lock_guard lock(gSourceMutex);
    gSource = std::move(source);
}

void WiFiMetricsManagerCollectRealTimeModeStats(WiFiDevice* device) {
    if (device)
        if (WiFiVirtualInterface* vif = WiFiDeviceGetPairlaneInterface(device))
            WiFiMetricsManagerCollectPairlaneUsageAsync(WiFiVirtualInterfaceGetDevice(vif));
    WiFiMetricsManager* metrics = WiFiMetricsManagerGetShared();
    if (!metrics || !metrics->metricsQueue) return;
    metrics->metricsQueue->async([] { WiFiMetricsOneStatsSubmitTDMSDBStats(); });
}
