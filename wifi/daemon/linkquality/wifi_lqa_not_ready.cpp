// Steps of the trigger-disconnect decision that belong to parts not built
// yet: the network-health continuation, the metrics records, the user
// prompt. Each answers as a manager without that part would: the event
// fetch is refused, no record is claimed, no prompt is shown. Each says so
// once per manager.
#include "wifi/daemon/linkquality/wifi_lqa_internal.h"
#include "wifi/daemon/wifi_logging.h"

namespace prim = tessel::prim;

namespace {

enum : uint32_t { kMalaise = 1, kRecords = 2, kPrompt = 4 };

void logOnce(WiFiLQAMgr* m, uint32_t which, const char* fn, const char* what) {
    if (!m || (m->notReadyLogged & which)) return;
    m->notReadyLogged |= which;
    WiFiLoggingPrint(kWiFiLogNotice, "%s: %s is not available\n", fn, what);
}

} // namespace

bool __WiFiLQAMgrRequestLatestMalaiseEvent(WiFiLQAMgr* m) {
    logOnce(m, kMalaise, __func__, "the network-health continuation");
    return false;
}

uint8_t __WiFiLQAMgrGetNextLQAMetricsRecordIdx(WiFiLQAMgr* m) {
    logOnce(m, kRecords, __func__, "the metrics record");
    return 255;
}

void __WiFiLQAMgrFinishCurLQAMetricsRecord(WiFiLQAMgr*, uint8_t) {}

bool __WiFiLQAMgrCheckUsrInput(WiFiLQAMgr* m) {
    logOnce(m, kPrompt, __func__, "the trigger-disconnect prompt");
    return true;
}
