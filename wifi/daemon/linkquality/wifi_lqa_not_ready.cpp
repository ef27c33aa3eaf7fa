// Entry points of the probes, the link states, the decision and the
// network-health inputs, which are not built yet. None probes, judges or
// disconnects: they keep what they are told for the device manager and
// answer what a manager with nothing to report answers (tests stand in for
// the missing answers through the record's stand-in fields).
#include <algorithm>

#include "wifi/daemon/linkquality/wifi_lqa_manager.h"
#include "wifi/daemon/wifi_logging.h"

namespace prim = tessel::prim;

void WiFiLQAMgrLinkStateNotify(WiFiLQAMgr*, WiFiNetwork*, int32_t, bool) {
    // Link states are not followed yet: nothing is probed or judged.
}

float WiFiLQAMgrLQMNotify(WiFiLQAMgr* m, const prim::Dictionary*) {
    if (!m) return 0;
    ++m->lqmReportCount;
    return m->scaledLqm;
}

void WiFiLQAMgrSetWiFiPrimaryInterface(WiFiLQAMgr* m) {
    if (m) m->wifiPrimary = true;
}

int32_t WiFiLQAMgrSetGatewayARPState(WiFiLQAMgr* m, const prim::String*, int32_t state) {
    if (!m) return kWiFiLQAMgrFailure;
    m->gatewayARPState = state;
    m->gatewayARPStateTime = prim::Date::now()->secondsSinceReferenceDate();
    return 0;
}

int32_t WiFiLQAMgrSetAppNetworkUsageState(WiFiLQAMgr* m, uint64_t state) {
    if (!m) return kWiFiLQAMgrFailure;
    m->appNetworkUsageState = state;
    ++m->appNetworkUsageUpdates;
    return 0;
}

bool WiFiLQAMgrForegroundAppUsesWiFi(const WiFiLQAMgr* m) {
    if (!m) return false;
    if (m->foregroundAppUsesWiFiOverride) return true;
    const uint32_t flags = m->foregroundAppFlags;
    return (flags & 0x20) || (flags & 0xb) == 9 || (flags & 0x5) == 0x5;
}

bool WiFiLQAMgrAllowNetworkForAutoJoin(WiFiLQAMgr* m, WiFiNetwork*, int32_t) {
    return m && m->allowNetworkForAutoJoin;
}

int32_t WiFiLQAMgrEnqueueDiagnosticProbe(WiFiLQAMgr* m, const prim::Dictionary* options,
                                         void (*)(prim::Array*, int32_t, void*), uint64_t* handle, void*) {
    if (!m || !options || !handle) return 1;
    if (m->enqueueResult && !m->unsupportedProbeLogged) {
        m->unsupportedProbeLogged = true;
        WiFiLoggingPrint(kWiFiLogNotice, "%s: diagnostic probes are not supported by this link-quality manager\n",
                         __func__);
    }
    if (m->enqueueResult) return m->enqueueResult;
    m->lastProbeOptions = prim::Ref<prim::Dictionary>::retain(const_cast<prim::Dictionary*>(options));
    *handle = m->nextProbe++;
    m->probes.push_back(*handle);
    return 0;
}

int32_t WiFiLQAMgrIgnoreDiagnosticProbe(WiFiLQAMgr* m, uint64_t handle) {
    if (!m || std::erase(m->probes, handle) == 0) return 1;
    return 0;
}
