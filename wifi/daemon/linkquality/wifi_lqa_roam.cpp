// Walk-out detection and roam steering: two refinements of the
// trigger-disconnect decision in RNF mode. A steady RSSI fall while the user
// walks marks a walk-out; before giving a link up the driver is asked to
// roam when its roam cache shows a better access point, and the link goes
// only when no roam is possible, the user walks out, or the roam asked for
// did not happen within 10 s.
#include "platform/primlib/values.h"
#include "wifi/daemon/linkquality/wifi_lqa_internal.h"
#include "wifi/daemon/wifi_device_settings.h"
#include "wifi/daemon/wifi_logging.h"

namespace prim = tessel::prim;

namespace {

constexpr int32_t kMotionWalking = 2;
constexpr double kRoamWait = 10;         // seconds a requested roam is given
constexpr double kRoamCandidateHold = 5; // seconds a candidate seen before a request stays unsuitable

double now() { return prim::Date::now()->secondsSinceReferenceDate(); }

bool rnfMode(const WiFiLQAMgr* m) { return m->aggrTD && m->rnfState; }

// A run of falling or rising samples; 0 also means "no value" for the RSSIs.
struct Run {
    int32_t count = 0, first = 0, last = 0;
};

// One RSSI history sample's values, logged when missing.
bool sampleValues(const prim::Array* history, size_t index, int64_t* rssi, int64_t* motion, const char* fn) {
    auto sample = history->get<prim::Dictionary>(index);
    if (!sample) {
        WiFiLoggingPrint(kWiFiLogError, "%s: LQAManager: paramDict is NULL!\n", fn);
        return false;
    }
    auto r = sample->getInt("RSSI");
    if (!r) {
        WiFiLoggingPrint(kWiFiLogError, "%s: LQAManager: rssiNumRef is NULL!\n", fn);
        return false;
    }
    auto s = sample->getInt("motion-state");
    if (!s) {
        WiFiLoggingPrint(kWiFiLogError, "%s: LQAManager: motionStateRef is NULL!\n", fn);
        return false;
    }
    *rssi = *r;
    *motion = *s;
    return true;
}

} // namespace

bool __WiFiLQAMgrDetectWalkOut(WiFiLQAMgr* m, prim::Dictionary* newest, bool edge) {
    const char* fn = __func__;
    if (!m) return false;
    m->userWalkout = false;
    if (!rnfMode(m)) return false;
    const prim::Array* history = m->rssiHistory.get();
    const size_t count = history ? history->size() : 0;
    if (count < 4) {
        WiFiLoggingPrint(kWiFiLogNotice, "%s:Insufficient samples for walk out detection\n", fn);
        return false;
    }
    int64_t prevRssi = 0, prevMotion = 0;
    if (!sampleValues(history, count - 1, &prevRssi, &prevMotion, fn)) return false;
    // Pairs are logged only for an edge BSS that started weak.
    const bool logPairs = edge && prevRssi < -69;
    Run fall, rise;
    bool flag = false;
    double score = 0.0;
    for (size_t i = count - 1; i-- > 0;) {
        int64_t curRssi = 0, curMotion = 0;
        if (!sampleValues(history, i, &curRssi, &curMotion, fn)) return false;
        if (prevMotion == kMotionWalking && curMotion == kMotionWalking) {
            const auto cur = int32_t(curRssi), prev = int32_t(prevRssi);
            const int64_t d = curRssi - prevRssi;
            int64_t drop = 0;
            if (d <= 0) {
                rise = {};
                ++fall.count;
                if (fall.first == 0) fall.first = prev;
                fall.last = cur;
                drop = int64_t(fall.first) - cur;
            } else if (d == 1) {
                drop = int64_t(fall.first) - fall.last;
            } else {
                fall = {};
                ++rise.count;
                if (rise.first == 0) rise.first = prev;
                rise.last = cur;
            }
            if (fall.count >= 3 && drop >= 12) {
                flag = true;
                score = 0.9;
            } else if (fall.count >= 3 && drop >= 8) {
                flag = true;
                score = 0.75;
            } else if (fall.count == 3 && fall.first < -80 && drop >= 5) {
                flag = true;
                score = 0.5;
            }
            if (rise.count >= 3 && int64_t(rise.last) - rise.first >= 6) {
                flag = false;
                score = 0.0;
            }
            if (logPairs)
                WiFiLoggingPrint(kWiFiLogNotice,
                                 "Walkout(%d %d): %s (%f) +veSlope{ %d %d %d } -veSlope { %d %d %d }\n", int(edge),
                                 cur, flag ? "YES" : "NO", score, rise.count, rise.first, rise.last, fall.count,
                                 fall.first, fall.last);
        }
        prevRssi = curRssi;
        prevMotion = curMotion;
    }
    if (!flag) return false;
    if (logPairs && newest) {
        newest->set("userCoverageWalkout", prim::num(int64_t{1}));
        newest->set("userCoverageWalkoutConfidenceScore", prim::num(double(score)));
        WiFiLoggingPrint(kWiFiLogNotice, "User Walkout detected with score %f\n", score);
    }
    m->userWalkout = edge && fall.last <= -71 && score >= 0.5;
    return m->userWalkout;
}

bool __WiFiLQAMgrEvaluateRoamCache(WiFiLQAMgr* m) {
    const char* fn = __func__;
    if (!m || !rnfMode(m)) return true;
    auto newest = m->lqmReports ? m->lqmReports->get<prim::Dictionary>(0) : nullptr;
    auto roam = newest ? newest->get<prim::Dictionary>("ROAM_STATE") : nullptr;
    if (!roam) return true;
    auto scans = roam->getInt("ROAM_SCAN_COUNT");
    auto age = roam->getInt("ROAM_SCAN_AGE");
    if (!scans || *scans == 0 || !age) return true;
    // A roam scan this fresh found nothing better; one this old says nothing.
    if (*age < 2000) return false;
    if (*age > 10000) return true;
    auto current = roam->getInt("RSSI");
    if (!current) return true;
    auto cache = roam->getArray("ROAM_CACHE");
    if (!cache) return false;
    const double t = now();
    for (size_t i = 0; i < cache->size(); ++i) {
        auto candidate = cache->get<prim::Dictionary>(i);
        if (!candidate) {
            WiFiLoggingPrint(kWiFiLogError, "%s: roamCandidateDictRef is NULL!\n", fn);
            return true;
        }
        auto rssi = candidate->getInt("RSSI");
        if (!rssi) {
            WiFiLoggingPrint(kWiFiLogError, "%s: roamCandidateRssi is NULL!\n", fn);
            return true;
        }
        if (*rssi < -89) continue;
        if (*rssi > -76) return true;
        if (*rssi < *current + 5) continue;
        if (m->roamTriggerTime == 0) return true;
        if (t - m->roamTriggerTime >= kRoamCandidateHold) continue;
        if (m->roamTriggered) return true;
    }
    return false;
}

LQARoamStep __WiFiLQAMgrRoamStep(WiFiLQAMgr* m, const LQADecisionInputs& in, uint32_t* word, uint32_t* logged) {
    const char* fn = __func__;
    const bool rnf = rnfMode(m);
    float fraction = m->improvedPer[0];
    if (rnf && in.rssi <= m->rssiBrcks[2])
        fraction = m->improvedPer[2];
    else if (rnf && in.rssi <= m->rssiBrcks[1])
        fraction = m->improvedPer[1];

    if (rnf && in.decision && in.rssi <= m->rssiBrcks[1] && !(m->possibleRoam && !m->userWalkout)) {
        WiFiLoggingPrint(kWiFiLogNotice, "Not Triggering Roaming - userWalkout %d, possibleRoam %d\n",
                         int(m->userWalkout), int(m->possibleRoam));
        *logged |= kTrgDiscStatusRoamStep | kTrgDiscStatusNoRoamDisc;
        return LQARoamStep::Act;
    }
    if (in.txFrames >= 5 && m->roamTriggered && fraction * float(in.txFrames) > float(in.txFail)) {
        WiFiDeviceSetRoamParams(m->device, m->interfaceName.get(), m->apEnvironment, 0);
        m->roamTriggered = false;
        WiFiLoggingPrint(kWiFiLogNotice, "%s: Improved PER, TxFrms %d TxFail %d\n", fn, in.txFrames, in.txFail);
        *logged |= kTrgDiscStatusImprovedPer | kTrgDiscStatusRoamStep;
        return LQARoamStep::Withdrawn;
    }
    *word |= kTrgDiscStatusRoamStep;
    if (!in.decision) return LQARoamStep::Store;
    const double t = now();
    if (!m->roamTriggered) {
        m->roamTriggerTime = t;
        WiFiDeviceSetRoamParams(m->device, m->interfaceName.get(), m->apEnvironment, 1);
        m->roamTriggered = true;
        WiFiLoggingPrint(kWiFiLogNotice, "%s: Overriding TriggerDisconnect decision for Roam\n", fn);
        *logged |= kTrgDiscStatusRoamRequested | kTrgDiscStatusRoamStep;
        return LQARoamStep::AnswerFalse;
    }
    const double waited = t - m->roamTriggerTime;
    if (waited > kRoamWait) return LQARoamStep::Store;
    WiFiLoggingPrint(kWiFiLogNotice, "%s: Not Roamed for %2.2f secs\n", fn, waited);
    *logged |= kTrgDiscStatusRoamStep | kTrgDiscStatusRoamWait;
    return LQARoamStep::AnswerFalse;
}
