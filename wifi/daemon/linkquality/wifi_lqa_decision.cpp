// The trigger-disconnect decision: whether a link that is still up but no
// longer carries traffic is given up, the hand-over of that disconnect to
// the device manager, the decision cached until a foreground application
// needs the link, and the way back into auto-join for a network given up.
#include <algorithm>
#include <cstdint>

#include "platform/malaise/malaise.h"
#include "wifi/daemon/linkquality/wifi_lqa_internal.h"
#include "wifi/daemon/wifi_logging.h"
#include "wifi/daemon/wifi_network.h"

namespace prim = tessel::prim;

namespace {

// The decision's debug lines name it as its signature too.
constexpr const char* kCheckSignature = "bool __WiFiLQAMgrCheckTriggerDisconnect(WiFiLQAMgrRef, int64_t, int64_t)";

double now() { return prim::Date::now()->secondsSinceReferenceDate(); }

// Report counters are the driver's: summed wide and held to 32 bits, so a
// huge value stays huge instead of wrapping.
int32_t clamp32(int64_t v) { return int32_t(std::clamp<int64_t>(v, INT32_MIN, INT32_MAX)); }

int64_t counter(const prim::Dictionary* d, const char* key) { return d->getInt(key).value_or(0); }

// The counters of one evaluation.
struct Aggregates {
    int32_t txFrames = 0, txFail = 0, txRetrans = 0;
    int32_t fwFrames = 0, fwFail = 0, fwRetrans = 0;
    int32_t bcnRx = 0, bcnSched = 0, rxFrames = 0, rssi = 0;
};

// Sums the reports of the last `lqmMaxAge` seconds; false when there is
// nothing to judge (logged).
bool collect(WiFiLQAMgr* m, double t, Aggregates* a, const char* fn) {
    const auto& reports = m->lqmReports;
    auto newest = reports ? reports->get<prim::Dictionary>(0) : nullptr;
    int64_t tx = 0, fail = 0, retrans = 0, fw = 0, fwFail = 0, fwRetrans = 0;
    size_t used = 0;
    for (size_t i = 0; reports && i < reports->size(); ++i) {
        auto r = reports->get<prim::Dictionary>(i);
        if (!r) continue;
        auto stamp = r->get<prim::Date>("LQMTIMESTAMP");
        if (!stamp) {
            WiFiLoggingPrint(kWiFiLogNotice, "%s: No Timestamp in LQM Record\n", fn);
            continue;
        }
        if (t - stamp->secondsSinceReferenceDate() > m->lqmMaxAge) continue;
        fw += counter(r.get(), "TXFWFRAMES");
        fwFail += counter(r.get(), "TXFWFAIL");
        fwRetrans += counter(r.get(), "TXFWRETRANS");
        auto f = r->getInt("TXFAIL"), n = r->getInt("TXFRAMES"), re = r->getInt("TXRETRANS");
        if (!f || !n || !re) return false;
        fail += *f;
        tx += *n;
        retrans += *re;
        ++used;
    }
    if (!newest || used == 0) {
        WiFiLoggingPrint(kWiFiLogNotice, "%s: LQAManager No LQMDicts\n", fn);
        return false;
    }
    *a = {clamp32(tx),
          clamp32(fail),
          clamp32(retrans),
          clamp32(fw),
          clamp32(fwFail),
          clamp32(fwRetrans),
          clamp32(counter(newest.get(), "RXBEACONFRMS")),
          clamp32(counter(newest.get(), "RXBEACONSCHED")),
          clamp32(counter(newest.get(), "RXFRAMES")),
          clamp32(counter(newest.get(), "RSSI"))};
    return true;
}

bool fires(const TrgDiscTxPerEntry& row, const Aggregates& a) {
    return row.enable && a.txFrames >= row.minTxFrms && row.txPer * float(a.txFrames) <= float(a.txFail) &&
           int64_t(a.txRetrans) > int64_t(row.retryFactor) * a.txFrames;
}

// The host-side condition of the firmware and beacon rows.
bool hostFails(int32_t minHostFrames, float txPer, const Aggregates& a) {
    return a.txFrames < minHostFrames || txPer * float(a.txFrames) <= float(a.txFail);
}

bool fires(const TrgDiscFwTxPerEntry& row, const Aggregates& a) {
    return row.enable && a.fwFrames >= row.fwMinTxFrms && row.fwTxPer * float(a.fwFrames) <= float(a.fwFail) &&
           hostFails(row.minHostFrames, row.txPer, a);
}

bool fires(const TrgDiscBcnPerEntry& row, const Aggregates& a) {
    return row.enable && a.bcnSched > row.minBcnSched && (1 - row.bcnTxPer) * float(a.bcnSched) > float(a.bcnRx) &&
           hostFails(row.minHostFrames, row.txPer, a);
}

template <class Rows>
bool anyFires(const Rows& rows, const Aggregates& a) {
    return std::any_of(rows.begin(), rows.end(), [&](const auto& row) { return fires(row, a); });
}

// The RSSI bracket whose rows judge this evaluation; `*motionAggressive`
// tells whether walking or driving made it stricter.
size_t selectBracket(const WiFiLQAMgr* m, int32_t rssi, double t, bool* motionAggressive) {
    *motionAggressive = false;
    if (!(m->aggrTD && m->rnfState)) return 0;
    const double motionTime = m->motionStateTime == 0 ? 0 : t - m->motionStateTime;
    if (m->motionState == 2 && motionTime > m->walkingTime) {
        WiFiLoggingPrint(kWiFiLogNotice, "Usr walking for %.2f secs, using aggressive trigger disconnect\n", motionTime);
        *motionAggressive = true;
    } else if (m->motionState == 4 && motionTime > m->automotiveTime) {
        WiFiLoggingPrint(kWiFiLogNotice, "Usr in Automotive for %.2f secs, using aggressive trigger disconnect\n",
                         motionTime);
        *motionAggressive = true;
    }
    if (rssi <= m->rssiBrcks[2] || (*motionAggressive && rssi <= m->rssiBrcks[1])) return 2;
    if (rssi <= m->rssiBrcks[1]) return 1;
    return 0;
}

// The signal bits of the counters and inputs (decision bit not yet set).
uint32_t signals(WiFiLQAMgr* m, const Aggregates& a, size_t bracket, int64_t sent, int64_t failed, double t) {
    const bool rnf = m->aggrTD && m->rnfState;
    const auto& base = m->rssiBracketConfig[0];
    const auto& sel = m->rssiBracketConfig[bracket];
    uint32_t word = 0;
    // In RNF mode one row of each kind from bracket 0 counts as a TD1.0 signal.
    auto td1 = [&](bool fired, uint32_t bit) {
        if (!fired) return;
        word |= bit;
        m->trgDiscSignalFired = true;
    };
    if (rnf) td1(fires(base.txPer[1], a), kTrgDiscStatusTxPer);
    if (anyFires(sel.txPer, a)) word |= kTrgDiscStatusTxPer;
    if (rnf) td1(fires(base.bcnPer, a), kTrgDiscStatusBcnPer);
    if (fires(sel.bcnPer, a)) word |= kTrgDiscStatusBcnPer;
    if (rnf) td1(fires(base.fwTxPer[0], a), kTrgDiscStatusFwTxPer);
    if (anyFires(sel.fwTxPer, a)) word |= kTrgDiscStatusFwTxPer;
    td1(m->gwArpSigEnable && m->gatewayARPState == 1 && t - m->gatewayARPStateTime >= m->gwArpTime,
        kTrgDiscStatusGwArp);
    td1(m->malSigEnable && m->failCredits >= m->malThres, kTrgDiscStatusMalaise);
    if (m->actPrEnable && sent != 0 && m->gatewayPingable && m->actPrTxPer * float(sent) < float(failed))
        word |= kTrgDiscStatusProbe;
    return word;
}

bool decide(const WiFiLQAMgr* m, uint32_t word) {
    const bool mac = word & (kTrgDiscStatusTxPer | kTrgDiscStatusFwTxPer | kTrgDiscStatusBcnPer | kTrgDiscStatusGwArp);
    switch (m->lqaMode) {
    case 0:
        return mac;
    case 1:
        return mac || (word & kTrgDiscStatusMalaise);
    case 2:
        if (word & kTrgDiscStatusProbe) return true;
        return !m->gatewayPingable && mac;
    default:
        return false;
    }
}

// The claimed record's share of the evaluation.
void fillRecord(const WiFiLQAMgr* m, LQAMetricsRecord* r, const Aggregates& a, uint32_t word, double t) {
    r->txFrames = a.txFrames;
    r->txFail = a.txFail;
    r->txRetrans = a.txRetrans;
    r->bcnSched = a.bcnSched;
    r->bcnRcvs = a.bcnRx;
    r->fwTxFrames = a.fwFrames;
    r->fwTxFail = a.fwFail;
    r->fwTxRetrans = a.fwRetrans;
    r->rxFrames = a.rxFrames;
    r->rssi = int8_t(std::clamp(a.rssi, -128, 127));
    r->gwArp = (word & kTrgDiscStatusGwArp) != 0;
    r->motion = uint8_t(m->motionState);
    r->walkout = m->userWalkout;
    r->roamPossible = m->possibleRoam;
    r->edge = m->edgeBss;
    r->dnsSignal = (word & kTrgDiscStatusMalaise) != 0;
    r->motionTime = m->motionStateTime == 0 ? 0 : t - m->motionStateTime;
    r->sinceLastTrgDisc = m->timeSinceLastTrgDisc;
}

// Why an evaluation ended, as far as its log line cares.
enum class Ending { Plain, Cached, MonitorOnly, Suppressed, Roam, Waiting };

// Step 17: acting on a positive decision.
bool act(WiFiLQAMgr* m, Ending* ending, const char* fn) {
    if (!m->audioAccessory) {
        m->impactFlags = 0;
        if (__WiFiLQAMgrRequestLatestMalaiseEvent(m)) {
            m->waitingForCallback = true;
            *ending = Ending::Waiting;
            return false;
        }
    }
    if (!__WiFiLQAMgrDoesForegroundAppUseWiFi(m)) {
        m->waitingForCallback = false;
        WiFiLoggingPrint(kWiFiLogNotice, "%s:%s Foreground Networking App not present. Cache TrgDisc decision\n",
                         kCheckSignature, fn);
        m->cachedDecision = true;
        *ending = Ending::Cached;
        return false;
    }
    if (m->monitorOnly) {
        *ending = Ending::MonitorOnly;
        return false;
    }
    if (!m->askToDisc) return true;
    if (m->userInputGiven) {
        WiFiLoggingPrint(kWiFiLogNotice, "%s:%s Suppress TrgDisc decision with User's previous input\n",
                         kCheckSignature, fn);
        *ending = Ending::Suppressed;
        return false;
    }
    // A prompt still out (an association event ended the wait, not the
    // prompt) is waited for again; only one that cannot be shown lets the
    // disconnect go ahead.
    if (!m->userPrompt && __WiFiLQAMgrCheckUsrInput(m)) return true;
    m->waitingForCallback = true;
    *ending = Ending::Waiting;
    return false;
}

bool bypassed(const WiFiLQAMgr* m, double t, const char* fn) {
    if (m->linkUpTime != 0 && t - m->linkUpTime <= m->linkUpGraceTime) {
        WiFiLoggingPrint(kWiFiLogNotice, "%s: Bypassed, Link established just before %2.2f secs\n", fn,
                         t - m->linkUpTime);
        return true;
    }
    if (m->systemWakeTime != 0 && t - m->systemWakeTime <= m->wakeGraceTime) {
        WiFiLoggingPrint(kWiFiLogNotice, "%s: Bypassed, System woke up before %2.2f secs\n", fn, t - m->systemWakeTime);
        return true;
    }
    return false;
}

// Steps 1 to 7: whether an evaluation runs at all.
bool evaluationRuns(WiFiLQAMgr* m, double t, const char* fn) {
    if (!m->lqaEnable) {
        WiFiLoggingPrint(kWiFiLogNotice, "%s:%s: LQA is disabled\n",
                         kCheckSignature, fn);
        return false;
    }
    if (m->lqaState == kLQAStateGoodLinkIdle) {
        WiFiLoggingPrint(kWiFiLogNotice, "%s: Trigger Disconnect check in GoodLinkState\n", fn);
        return false;
    }
    if (m->lqaState == kLQAStateUnassociated) {
        WiFiLoggingPrint(kWiFiLogNotice, "%s: Trigger Disconnect check in UnassociatedState\n", fn);
        return false;
    }
    m->cachedDecision = false;
    if (!m->audioAccessory && m->fallbackPref && !m->override && !m->monitorOnly) {
        WiFiLoggingPrint(kWiFiLogNotice, "%s:%s: Better inf not available\n",
                         kCheckSignature, fn);
        return false;
    }
    if (m->waitingForCallback) {
        WiFiLoggingPrint(kWiFiLogNotice, "%s Wait for callback\n", fn);
        return false;
    }
    m->linkEventHappened = false;
    return !bypassed(m, t, fn);
}

bool evaluate(WiFiLQAMgr* m, int64_t sent, int64_t failed, const char* fn) {
    const double t = now();
    if (!evaluationRuns(m, t, fn)) return false;
    const bool roamPossible = WiFiLQAMgrIsRoamPossible(m);
    Aggregates a;
    if (!collect(m, t, &a, fn)) return false;
    bool motionAggressive = false;
    const size_t bracket = selectBracket(m, a.rssi, t, &motionAggressive);
    uint32_t word = signals(m, a, bracket, sent, failed, t);
    const bool decision = decide(m, word);

    auto newest = m->lqmReports->get<prim::Dictionary>(0);
    m->userWalkout = __WiFiLQAMgrDetectWalkOut(m, newest.get(), m->edgeBss);
    m->possibleRoam = __WiFiLQAMgrEvaluateRoamCache(m);
    if (decision) word |= kTrgDiscStatusDecision;
    if (motionAggressive) word |= kTrgDiscStatusMotionAggr;
    if (m->userWalkout) word |= kTrgDiscStatusUsrWalkout;
    if (m->edgeBss) word |= kTrgDiscStatusEdgeBss;
    if (!m->possibleRoam) word |= kTrgDiscStatusNoRoam;
    if (m->appNetworkUsageState & 0x11) word |= kTrgDiscStatusFgApp;
    if (m->trgDiscSignalFired) word |= kTrgDiscStatusTD1;
    const uint8_t record = __WiFiLQAMgrGetNextLQAMetricsRecordIdx(m);
    LQAMetricsRecord* claimed = record == kLQAMetricsNoRecord ? nullptr : &m->metrics.records[record];
    if (claimed) fillRecord(m, claimed, a, word, t);

    uint32_t loggedOnly = 0;
    Ending ending = Ending::Plain;
    bool answer = false;
    LQARoamStep step = LQARoamStep::Store;
    if (roamPossible && !m->monitorOnly)
        step = __WiFiLQAMgrRoamStep(m, {decision, a.rssi, a.txFrames, a.txFail}, &word, &loggedOnly);
    if (step == LQARoamStep::AnswerFalse) {
        ending = Ending::Roam;
    } else if (step != LQARoamStep::Withdrawn) {
        if (step == LQARoamStep::Store) {
            m->lastTrgDiscStatus = word;
            if (claimed) claimed->status = word;
        }
        if (decision) answer = act(m, &ending, fn);
    }
    if (!m->waitingForCallback && claimed) {
        claimed->trgDisc = answer;
        __WiFiLQAMgrFinishCurLQAMetricsRecord(m, record);
    }

    const bool logIt = ending == Ending::Waiting ? false
                       : ending == Ending::Plain ? WiFiLQAMgrTrgDiscLoggingEnabled()
                                                 : true;
    if (logIt) {
        const double unreachableGw = m->gatewayARPState == 1 ? t - m->gatewayARPStateTime : 0.0;
        WiFiLoggingPrint(kWiFiLogNotice,
                         "%s: TrgDiscStatus %u [Rssi %d TxFrms %d TxFail %d TxRet %d fwFrms %d fwFail %d fwRtry %d "
                         "RxFrms %d BcnSch %d BcnRx %d walkout %d possibleRoam %d Qrm %d initPr %ld UnGw %f FgApp %ld "
                         "MalScore %ld UsrInput %ld]\n",
                         fn, word | loggedOnly, a.rssi, a.txFrames, a.txFail, a.txRetrans, a.fwFrames, a.fwFail,
                         a.fwRetrans, a.rxFrames, a.bcnSched, a.bcnRx, int(m->userWalkout), int(m->possibleRoam),
                         int(m->failCredits), long(m->gatewayPingable), unreachableGw,
                         long(__WiFiLQAMgrDoesForegroundAppUseWiFi(m)), long(m->impactFlags),
                         long(m->userInputGiven));
    }
    return answer;
}

} // namespace

bool __WiFiLQAMgrCheckTriggerDisconnect(WiFiLQAMgr* m, int64_t probesSent, int64_t probesFailed) {
    if (!m) {
        WiFiLoggingPrint(kWiFiLogError, "%s: LQAMgrRef is null\n", __func__);
        return false;
    }
    const bool answer = evaluate(m, probesSent, probesFailed, __func__);
    // Credits count DNS failures toward one evaluation only.
    m->failCredits = 0;
    return answer;
}

void __WiFiLQAMgrTriggerDisconnect(WiFiLQAMgr* m, prim::String* reason) {
    const char* fn = __func__;
    if (!m) return;
    if (!m->lqaEnable) {
        WiFiLoggingPrint(kWiFiLogNotice, "%s: LQA is disabled\n", fn);
        return;
    }
    if (m->linkEventHappened) {
        WiFiLoggingPrint(kWiFiLogNotice, "%s: LinkEvent happened, Do not Trigger Disconnect\n", fn);
        return;
    }
    if (!m->lqmReports) {
        WiFiLoggingPrint(kWiFiLogError, "%s, LQAManager: LQM table is NULL\n", fn);
        return;
    }
    auto newest = m->lqmReports->get<prim::Dictionary>(0);
    if (!newest) {
        WiFiLoggingPrint(kWiFiLogError, "%s, LQAManager: Latest LQM Report is NULL\n", fn);
        return;
    }
    auto rssi = newest->getInt("RSSI");
    if (!rssi) {
        WiFiLoggingPrint(kWiFiLogError, "%s: LQAManager: rssiNumRef is NULL %@\n", fn, newest.get());
        return;
    }
    if (m->triggerDisconnectCallback)
        m->triggerDisconnectCallback(m, m->interfaceName.get(), m->triggerDisconnectContext, clamp32(*rssi), reason);
    if (auto report = tessel::malaise::Report::create("com.corvex.wifimanager.trigger-disconnect")) report->send();
    WiFiLoggingPrint(kWiFiLogNotice, "%s:%s: Notified Malaise about Trigger Disconnected network\n",
                     "void __WiFiLQAMgrTriggerDisconnect(WiFiLQAMgrRef, CFMutableStringRef)", fn);
    WiFiLQAMgrParkTimer(m->activeProbeTimer);
    WiFiLQAMgrParkTimer(m->roamTimer);
}

int32_t WiFiLQAMgrSetAppNetworkUsageState(WiFiLQAMgr* m, uint64_t state) {
    if (!m) return kWiFiLQAMgrFailure;
    m->appNetworkUsageState = state;
    ++m->appNetworkUsageUpdates;
    if ((state & 0x11) && m->cachedDecision) {
        WiFiLoggingPrint(kWiFiLogNotice, "Trigger Disconnecting using Cached decision\n");
        __WiFiLQAMgrTriggerDisconnect(m, nullptr);
    }
    return 0;
}

bool __WiFiLQAMgrDoesForegroundAppUseWiFi(const WiFiLQAMgr* m) {
    if (!m) {
        WiFiLoggingPrint(kWiFiLogError, "%s: LQAMgr is NULL\n", __func__);
        return false;
    }
    if (m->audioAccessory) return true;
    const auto f = uint32_t(m->impactFlags);
    return (f & 0x20) || (f & 0x0b) == 0x09 || (f & 0x05) == 0x05;
}

bool WiFiLQAMgrForegroundAppUsesWiFi(const WiFiLQAMgr* m) { return __WiFiLQAMgrDoesForegroundAppUseWiFi(m); }

bool WiFiLQAMgrAllowNetworkForAutoJoin(WiFiLQAMgr* m, WiFiNetwork* network, int32_t triggeredDisconnectRssi) {
    const char* fn = __func__;
    if (!m) {
        WiFiLoggingPrint(kWiFiLogError, "%s: LQAMgr is NULL\n", fn);
        return false;
    }
    if (!network) {
        WiFiLoggingPrint(kWiFiLogError, "%s: network is NULL\n", fn);
        return false;
    }
    const int32_t rssi = clamp32(WiFiNetworkGetIntProperty(network, "RSSI"));
    const int64_t threshold =
        std::min<int64_t>(int64_t(m->rssiBrcks[0]) + m->ajRssi, int64_t(triggeredDisconnectRssi) + m->ajRssi);
    if (rssi >= threshold) {
        WiFiLoggingPrint(kWiFiLogNotice, "%s: Allowed TriggerDisconnected network %@ for auto-join, RSSI: %d, Thres: %d\n",
                         fn, WiFiNetworkGetSSID(network), rssi, int(clamp32(threshold)));
        return true;
    }
    WiFiLoggingPrint(kWiFiLogNotice, "%s: Skipping TriggerDisconnected network %@ for auto-join, RSSI: %d, Thres: %d\n",
                     fn, WiFiNetworkGetSSID(network), rssi, int(clamp32(threshold)));
    if (rssi >= -89) {
        if (auto report = tessel::malaise::Report::create("com.corvex.wifimanager.auto-join-scan")) report->send();
        WiFiLoggingPrint(kWiFiLogNotice, "%s:%s: Notified Malaise about found Trigger Disconnected network\n",
                         "Boolean WiFiLQAMgrAllowNetworkForAutoJoin(WiFiLQAMgrRef, WiFiNetworkRef, int)", fn);
    }
    return false;
}
