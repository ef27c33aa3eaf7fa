#include "wifi/daemon/wifi_metrics.h"

#include <time.h>

#include <atomic>

#include "wifi/daemon/wifi_logging.h"

namespace prim = tessel::prim;

prim::TypeID WiFiMetricsManager::staticTypeID() {
    static const prim::TypeID id = prim::registerType("WiFiMetrics");
    return id;
}
prim::TypeID WiFiSoftErrorManager::staticTypeID() {
    static const prim::TypeID id = prim::registerType("WiFiSoftErrorManager");
    return id;
}
prim::TypeID WiFiPerfPerAssoc::staticTypeID() {
    static const prim::TypeID id = prim::registerType("WiFiPerfPerAssoc");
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

void submitted(const char* what) {
    gSubmissions.fetch_add(1);
    if (gMetrics) ++gMetrics->submissions;
    WiFiLoggingPrint(kWiFiLogNotice, "%s: submitted\n", what);
}

} // namespace

WiFiMetricsManager::~WiFiMetricsManager() {
    if (gMetrics == this) gMetrics = nullptr;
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
    gMetrics = m;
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

int WiFiMetricsManagerSubmitWiFiOtaSystemInfo(WiFiManager*, WiFiNetwork* network, int32_t kind,
                                              const prim::Data* systemInfo) {
    if (!gMetrics || !network || !systemInfo || (kind != 0 && kind != 1)) return 0;
    submitted(__func__);
    return 1;
}

int64_t WiFiMetricsSubmissionCount() { return gSubmissions.load(); }

void WiFiMetricsSetUptimeForTesting(double secondsSinceBoot) { gUptimeOverride.store(secondsSinceBoot); }

// ---- Soft errors ------------------------------------------------------------------------

WiFiSoftErrorManager* WiFiSoftErrorManager::initWithWiFiManagerRefRunLoopRunLoopMode(WiFiManager* manager,
                                                                                     tessel::runloop::RunLoop* loop,
                                                                                     const tessel::runloop::Mode& mode) {
    auto* s = new WiFiSoftErrorManager;
    s->manager = manager;
    s->runLoop = loop;
    s->runLoopMode = mode;
    return s;
}

WiFiSoftErrorCounters* WiFiSoftErrorManagerGetErrorCounters(WiFiSoftErrorManager* softErrors) {
    if (!softErrors) {
        WiFiLoggingPrint(kWiFiLogError, "%s:SoftErrorManagerRef is NULL!", __func__);
        return nullptr;
    }
    return &softErrors->errorCounters;
}

void WiFiSoftErrorManagerEvent(void* context, WiFiSoftErrorManager* softErrors, int32_t kind, prim::Value* data) {
    if (!context) {
        WiFiLoggingPrint(kWiFiLogError, "%s: deviceManager is NULL!", __func__);
        return;
    }
    if (!softErrors) {
        WiFiLoggingPrint(kWiFiLogError, "%s:SoftErrorManagerRef is NULL!", __func__);
        return;
    }
    if ((kind == 6 || kind == 12) && !data) return;
    ++softErrors->events;
}

// ---- Per-association performance ----------------------------------------------------------

WiFiPerfPerAssoc* WiFiPerfPerAssoc::sharedInstance() {
    static WiFiPerfPerAssoc* shared = new WiFiPerfPerAssoc;
    return shared;
}

void WiFiPerfPerAssoc::updateWiFiManagerRef(void* manager) { sharedInstance()->manager = manager; }

void WiFiPerfPerAssoc::associatedStateDidChangeWithAssociatedNetworkRecordWithChangeReason(int32_t state,
                                                                                         WiFiNetwork*,
                                                                                         int32_t reason) {
    associated = state != 0;
    lastReason = reason;
}
