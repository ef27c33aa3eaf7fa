// Steps of the trigger-disconnect decision that belong to parts not built
// yet: the network-health continuation, the metrics records, the user
// prompt and roam steering. Each answers as a manager without that part
// would: the event fetch is refused, no record is claimed, no prompt is
// shown, no walk-out is seen, and a decision on a link that could roam keeps
// the link (steering would ask for a roam first). Each says so once per
// manager.
#include "wifi/daemon/linkquality/wifi_lqa_internal.h"
#include "wifi/daemon/wifi_logging.h"

namespace prim = tessel::prim;

namespace {

enum : uint32_t { kMalaise = 1, kRecords = 2, kPrompt = 4, kWalkOut = 8, kRoam = 16 };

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

bool __WiFiLQAMgrDetectWalkOut(WiFiLQAMgr* m, prim::Dictionary*, bool) {
    logOnce(m, kWalkOut, __func__, "walk-out detection");
    if (m) m->userWalkout = false;
    return false;
}

bool __WiFiLQAMgrEvaluateRoamCache(WiFiLQAMgr*) { return true; }

LQARoamStep __WiFiLQAMgrRoamStep(WiFiLQAMgr* m, const LQADecisionInputs& inputs, uint32_t*) {
    if (!inputs.decision) return LQARoamStep::Store;
    logOnce(m, kRoam, __func__, "roam steering; the link that could roam is kept");
    return LQARoamStep::AnswerFalse;
}
