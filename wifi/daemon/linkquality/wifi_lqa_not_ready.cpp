// Entry points of the decision and the network-health inputs, which are
// not built yet. None judges or disconnects: they keep what they are told for the device manager and
// answer what a manager with nothing to report answers (tests stand in for
// the missing answers through the record's stand-in fields).
#include "wifi/daemon/linkquality/wifi_lqa_manager.h"
#include "wifi/daemon/wifi_logging.h"

namespace prim = tessel::prim;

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

bool __WiFiLQAMgrCheckTriggerDisconnect(WiFiLQAMgr* m, uint32_t, uint32_t) {
    if (m && !m->decisionNotReadyLogged) {
        m->decisionNotReadyLogged = true;
        WiFiLoggingPrint(kWiFiLogNotice, "%s: the trigger-disconnect decision is not available; the link is kept\n",
                         __func__);
    }
    return false;
}

void __WiFiLQAMgrTriggerDisconnect(WiFiLQAMgr*, prim::String*) {
    // Nothing decides to disconnect yet, so nothing is disconnected.
}
