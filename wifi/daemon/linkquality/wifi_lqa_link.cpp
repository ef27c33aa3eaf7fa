// Link states: association events and link reports move the link between
// Unassociated, GoodLinkIdle and BadLink (the active-probe states belong to
// the probes); every report is kept, scored and, on a bad link, put to the
// trigger-disconnect decision.
#include <netinet/ether.h>

#include <chrono>
#include <cstring>
#include <string>

#include "platform/malaise/malaise.h"
#include "wifi/daemon/context/wifi_motion_services.h"
#include "wifi/daemon/linkquality/wifi_lqa_internal.h"
#include "wifi/daemon/metrics/wifi_metrics.h"
#include "wifi/daemon/perfassoc/wifi_perf_per_assoc.h"
#include "wifi/daemon/wifi_device.h"
#include "wifi/daemon/wifi_device_association.h"
#include "wifi/daemon/wifi_device_settings.h"
#include "wifi/daemon/wifi_logging.h"
#include "wifi/daemon/wifi_network.h"

namespace prim = tessel::prim;
using prim::Ref;

namespace {

// Also the length of the long-window average, which runs over the reports kept.
constexpr size_t kMaxLqmReports = 6;
constexpr size_t kMaxRssiSamples = 20;
constexpr double kRecoveryHold = 5;     // seconds above the poor threshold that make a bad link good
constexpr double kStatsLogInterval = 5; // seconds between statistics lines
// Used for a network until its own beacons have been counted by adaptBeaconThresholds.
constexpr float kDefaultBcnTxPer = 0.9f;

double now() { return prim::Date::now()->secondsSinceReferenceDate(); }

int64_t intOf(const prim::Dictionary* d, const char* key) { return d ? d->getInt(key).value_or(0) : 0; }

// Announces a change of link quality, 1 for a link turned bad and 0 for a good one, with the BSSID
// as a number. It reads currentNetwork, so the network has to be set before the call; without one
// the BSSID goes out as 0.
void sendLinkQualityReport(WiFiLQAMgr* m, uint64_t state) {
    if (m->lqaMode != 1 && m->lqaMode != 2) return;
    auto report = tessel::malaise::Report::create("com.corvex.wifimanager.link-quality");
    if (!report) return;
    report->setQualifier(state, 0);
    report->setQualifier(__WiFiLQAMgrGetCurBssid(m->currentNetwork.get()), 1);
    report->send();
}

void parkTimers(WiFiLQAMgr* m) {
    WiFiLQAMgrParkTimer(m->activeProbeTimer);
    WiFiLQAMgrParkTimer(m->roamTimer);
}

void dropActiveProbe(WiFiLQAMgr* m) {
    m->activeProbeOngoing = false;
    WiFiLQAMgrIgnoreDiagnosticProbe(m, m->activeProbeRequest);
}

// A new link context: the kept reports and the metrics records go.
void clearLinkTables(WiFiLQAMgr* m) {
    // Only the count is zeroed, so records must be submitted before this or they are lost to
    // WiFiMetricsManagerSubmitTriggerDisconnectData.
    m->metrics.totalRecords = 0;
    m->curRecord = 0;
    // The record a deferred decision was waiting with is gone, so nothing is left to protect from
    // the next report's reset.
    m->waitingForCallback = false;
    m->lqmReports = prim::Array::make();
    m->rssiHistory = prim::Array::make();
}

void submitRecords(WiFiLQAMgr* m, const char* fn) {
    // Hands over what the link gathered and skips empty submissions. It has to come before
    // clearLinkTables, which zeroes the count tested here.
    if (m->metrics.totalRecords == 0) return;
    WiFiLoggingPrint(kWiFiLogNotice, "%s: submittotalRecords %d\n", fn, int(m->metrics.totalRecords));
    WiFiMetricsManagerSubmitTriggerDisconnectData(&m->metrics);
}

void setCurrentNetwork(WiFiLQAMgr* m, WiFiNetwork* network) {
    // Read before the old network is let go: holding one at this point is what makes the log say
    // "Roamed" and not "Joined".
    const bool roamed = static_cast<bool>(m->currentNetwork);
    m->currentNetwork = nullptr;
    m->apEnvironment = 0;
    if (network) {
        m->currentNetwork = Ref<WiFiNetwork>::retain(network);
        // The callback is optional; without it apEnvironment stays at the 0 set above.
        if (m->apEnvironmentCallback) m->apEnvironment = m->apEnvironmentCallback(m, network, m->apEnvironmentContext);
        auto* ssid = WiFiNetworkGetSSID(network);
        auto* bssid = WiFiNetworkGetProperty(network, "BSSID");
        auto* channel = WiFiNetworkGetChannel(network);
        WiFiLoggingPrint(kWiFiLogNotice, "%s: %s SSID: %@ BSSID: %@ RSSI: %ld Chan: %d ApEnv: %d\n",
                         "__WiFiLQAMgrSetCurrentNetwork", roamed ? "Roamed" : "Joined", ssid, bssid,
                         long(WiFiNetworkGetIntProperty(network, "RSSI")), channel ? int(channel->int64Value()) : 0,
                         m->apEnvironment);
    }
    // Brackets 1 and 2 go back to the default and the totals below to zero together, because what
    // was learned from one network's beacons says nothing about the next.
    for (size_t b : {1, 2}) m->rssiBracketConfig[b].bcnPer.bcnTxPer = kDefaultBcnTxPer;
    m->beaconTotals[0] = m->beaconTotals[1] = 0;
}

void logRoamState(const WiFiLQAMgr* m, const prim::Dictionary* report) {
    auto roam = report->get<prim::Dictionary>("ROAM_STATE");
    if (!roam) return;
    std::string line = tessel::log::format("CurrentBSS  {%@dbm, %@, %@ms %s} RoamCache - {", roam->get("RSSI").get(),
                                           roam->get("ROAM_SCAN_COUNT").get(), roam->get("ROAM_SCAN_AGE").get(),
                                           m->edgeBss ? "edgeBSS" : "");
    if (auto cache = roam->getArray("ROAM_CACHE")) {
        for (const auto& item : *cache) {
            auto* entry = dynamic_cast<prim::Dictionary*>(item.get());
            // The first entry that is not a dictionary ends the list; the entries already added
            // are still logged.
            if (!entry) break;
            line += tessel::log::format("{%@, %@, %@}", entry->get("BSSID").get(), entry->get("RSSI").get(),
                                        entry->get("CHANNEL").get());
        }
    }
    line += "}\n";
    WiFiLoggingPrint(kWiFiLogNotice, "%s", line);
}

void logStats(const WiFiLQAMgr* m, const prim::Dictionary* r) {
    const double txFrames = double(intOf(r, "TXFRAMES"));
    const double sched = double(intOf(r, "RXBEACONSCHED"));
    // 30 failures in 200 frames give 15.0%. With no frames sent the rate is 0, which avoids a
    // division by zero.
    const double txPer = txFrames > 0 ? 100.0 * double(intOf(r, "TXFAIL")) / txFrames : 0;
    // Counts the beacons missed: 45 received of 50 scheduled give 10.0%.
    const double bcnPer = sched > 0 ? 100.0 * (sched - double(intOf(r, "RXBEACONFRMS"))) / sched : 0;
    std::string cores;
    // Printed only for exactly two cores; with another number the field stays empty.
    if (auto per = r->getArray("PER_CORE_RSSI"); per && per->size() == 2) {
        auto core = [&](size_t i) {
            auto n = per->get<prim::Number>(i);
            // The narrowing restores the sign when the value was stored as an unsigned byte: 196
            // reads as -60.
            return n ? int(int8_t(n->int64Value())) : 0;
        };
        cores = " {" + std::to_string(core(0)) + " " + std::to_string(core(1)) + "}";
    }
    WiFiLoggingPrint(kWiFiLogNotice,
                     "%s(%s): Rssi: %d%s Cca: %d TxPer: %.1f%% (%d) BcnPer: %.1f%% (%d, %.1f%%) RxFrms: %d "
                     "RxRetryFrames: %d TxRate: %d RxRate: %d FBRate: %d TxFwFrms: %d TxFwFail: %d TxReTrans: %d "
                     "time: %.1fsecs\n",
                     "__WiFiLQAMgrLogStats", WiFiMotionStateToString(m->motionState), int(intOf(r, "RSSI")), cores,
                     int(int8_t(intOf(r, "CCA"))), txPer, int(txFrames), bcnPer, int(sched),
                     double(m->rssiBracketConfig[1].bcnPer.bcnTxPer) * 100, int(intOf(r, "RXFRAMES")),
                     int(intOf(r, "RXRETRYFRMS")), int(intOf(r, "TXRATE")), int(intOf(r, "RXRATE")),
                     int(intOf(r, "TXFBRATE")), int(intOf(r, "TXFWFRAMES")), int(intOf(r, "TXFWFAIL")),
                     int(intOf(r, "TXRETRANS")), m->motionStateTime ? now() - m->motionStateTime : 0.0);
}

// Takes its sample from the report at index 0, so the new report has to be inserted before this is
// called. A report lacking RSSI or timestamp adds nothing, and the history keeps its earlier
// samples.
void addRssiSample(WiFiLQAMgr* m) {
    auto newest = m->lqmReports->get<prim::Dictionary>(0);
    auto rssi = newest ? newest->get<prim::Number>("RSSI") : nullptr;
    auto stamp = newest ? newest->get<prim::Date>("LQMTIMESTAMP") : nullptr;
    if (!rssi || !stamp) {
        WiFiLoggingPrint(kWiFiLogError, "%s: report without RSSI or timestamp\n", "__WiFiLQAMgrUpdateRssiHistory");
        return;
    }
    // Newest first, like the reports, so trimming takes the oldest from the end. The motion state
    // is stored with the sample, since by the time the history is read it may have changed.
    m->rssiHistory->insert(0, prim::dict({{"LQMTIMESTAMP", stamp}, {"RSSI", rssi}, {"motion-state", m->motionState}}));
    while (m->rssiHistory->size() > kMaxRssiSamples) m->rssiHistory->removeAt(m->rssiHistory->size() - 1);
}

// Clears what earlier events and notifications contributed, so that a new report is judged on its
// own inputs. Both scores become 0, which the health handlers read as absent.
void resetReportInputs(WiFiLQAMgr* m) {
    m->dnsServersImpacted = m->arpFailures = m->dnsServersTotal = 0;
    m->failCredits = 0;
    // A decision waiting for its Malaise fetch or the user's answer finishes
    // with the signals it was made on: a report arriving meanwhile would
    // leave its record and its "signatures" line without them.
    if (!m->waitingForCallback) {
        m->lastTrgDiscStatus = 0;
        m->trgDiscSignalFired = false;
    }
    m->dnsFailureSeen = false;
    m->dataStallScore = 0;
    m->appPolicyScore = 0;
}

void checkTriggerDisconnect(WiFiLQAMgr* m) {
    if (__WiFiLQAMgrCheckTriggerDisconnect(m, 0, 0)) __WiFiLQAMgrTriggerDisconnect(m, nullptr);
}

// GoodLinkIdle: the beacon rows follow the beacons this network delivers.
void adaptBeaconThresholds(WiFiLQAMgr* m, const prim::Dictionary* report) {
    if (!report) return;
    auto sched = report->getInt("RXBEACONSCHED");
    auto received = report->getInt("RXBEACONFRMS");
    // Both counts are needed: adding one without the other would skew the ratio of the running
    // totals.
    if (sched && received) {
        m->beaconTotals[0] += uint64_t(*sched);
        m->beaconTotals[1] += uint64_t(*received);
    }
    // Nothing scheduled yet on this network, so the threshold stays as it is and the division
    // below is avoided.
    if (m->beaconTotals[0] == 0) return;
    // Half the share of beacons received is taken off 1: 900 of 1000 give 1 - 0.45 = 0.55. A
    // network that delivers them all gets 0.5 and one that delivers none gets 1.0, so a network
    // losing many beacons even on a good link is given a higher threshold.
    const float per = float(1.0 - 0.5 * double(m->beaconTotals[1]) / double(m->beaconTotals[0]));
    for (size_t b : {1, 2}) m->rssiBracketConfig[b].bcnPer.bcnTxPer = per;
}

// Moves the link between good and bad on the newest report and puts a bad link to the decision.
// Needs resetReportInputs to have run for this report.
void judgeLink(WiFiLQAMgr* m, const prim::Dictionary* newest) {
    const char* fn = "WiFiLQAMgrLQMNotify";
    std::optional<int64_t> rssi = newest ? newest->getInt("RSSI") : std::nullopt;
    // An audio accessory is judged on the average of the kept reports, not on the newest one.
    if (m->audioAccessory) rssi = __WiFiLQAMgrGetLongWindowRSSI(m);
    switch (m->lqaState) {
    case kLQAStateGoodLinkIdle:
        m->rssiRecoveryTime = 0;
        // The limit itself counts as bad, while recovery below asks for a value strictly above it,
        // so one reading cannot satisfy both. A report without RSSI changes nothing.
        if (rssi && *rssi <= m->rssiBrcks[0]) {
            WiFiLoggingPrint(kWiFiLogNotice, "%s: LQAManager BadLinkRssi %d\n", fn, int(*rssi));
            // Set before the decision runs, so that the decision sees a bad link.
            m->lqaState = kLQAStateBadLink;
            m->failCredits = 0;
            sendLinkQualityReport(m, 1);
            checkTriggerDisconnect(m);
        } else {
            adaptBeaconThresholds(m, newest);
        }
        return;
    case kLQAStateBadLink:
    case kLQAStateBadLinkActiveProbe:
    case kLQAStateBadLinkRoamWait: {
        const double t = now();
        // Marks the first report above the limit since the link turned bad. It tests currentRssi
        // even where the average is used for the rest.
        if (m->rssiRecoveryTime == 0 && m->currentRssi > m->rssiBrcks[0]) m->rssiRecoveryTime = t;
        // Two ways back: above goodRssi at once, or above the bad limit once the hold has run.
        // With a limit of -80 and a goodRssi of -70, -69 recovers straight away, while -75
        // recovers only when rssiRecoveryTime lies 5 seconds or more back.
        const bool good = rssi && (*rssi > m->goodRssi ||
                                   (*rssi > m->rssiBrcks[0] && m->rssiRecoveryTime != 0 &&
                                    t - m->rssiRecoveryTime >= kRecoveryHold));
        if (!good) {
            // Repeated on each report for as long as the link stays bad, not just when it turns
            // bad.
            checkTriggerDisconnect(m);
            return;
        }
        WiFiLoggingPrint(kWiFiLogNotice, "%s: LQAManager: GoodLinkRssi %d +veCrossTime %.1f\n", fn, int(*rssi),
                         m->rssiRecoveryTime ? t - m->rssiRecoveryTime : 0.0);
        // From here everything begun on the bad link is undone: the cached decision, the timers,
        // the credits and the active probe.
        m->cachedDecision = false;
        m->lqaState = kLQAStateGoodLinkIdle;
        parkTimers(m);
        sendLinkQualityReport(m, 0);
        m->failCredits = 0;
        dropActiveProbe(m);
        // Only a roam this manager asked for is withdrawn, by sending the roam parameters again
        // with a last argument of 0.
        if (WiFiLQAMgrIsRoamPossible(m) && m->roamTriggered) {
            m->roamTriggered = false;
            m->roamTriggerTime = 0;
            WiFiDeviceSetRoamParams(m->device, m->interfaceName.get(), m->apEnvironment, 0);
        }
        return;
    }
    default:
        // Reached from LQMNotify only with a state outside those above, as it leaves Unassociated
        // before calling here.
        WiFiLoggingPrint(kWiFiLogError, "%s: Bogus state %d\n", fn, m->lqaState);
    }
}

// The rows adjoin without gaps from -99 to 49, so the first match is the only one. Keep them so
// when changing a limit.
const struct {
    int32_t low, high;
    float score;
} kScoreRows[] = {{-15, 49, 1.0f}, {-55, -16, 0.9f}, {-65, -56, 0.7f}, {-75, -66, 0.5f}, {-82, -76, 0.3f}, {-99, -83, 0.1f}};

} // namespace

const char* WiFiLQAMgrStateName(int32_t state) {
    // Indexed by the state's value, so the order must follow the kLQAState constants; the bound
    // below has to grow with the list.
    static const char* const names[] = {"UnassociatedState", "GoodLinkIdleState", "BadLinkState",
                                        "BadLinkActiveProbeState", "BadLinkRoamWaitState"};
    return state >= 0 && state < 5 ? names[state] : "Bogus";
}

float WiFiLQAMgrScaledLinkScore(int32_t longWindowRssi, bool fiveGHz) {
    // On 5 GHz, values from -65 to -1 are lifted to -15 to 49 and so score 1.0. At -66 there is no
    // lift and the score is 0.5, the same as on the other band.
    const int32_t value = longWindowRssi + (fiveGHz && longWindowRssi > -66 ? 50 : 0);
    for (const auto& row : kScoreRows)
        if (value >= row.low && value <= row.high) return row.score;
    // Values outside the table, such as -100, score 0.
    return 0;
}

// The device's interface name, copied at link up: the name the roam
// requests and the disconnect callback go by.
static void copyInterfaceName(WiFiLQAMgr* m, const char* fn) {
    // When the device has no name to give, the earlier copy is kept and the error is logged.
    if (auto* name = WiFiDeviceGetInterfaceName(m->device))
        m->interfaceName = prim::String::make(name->value());
    else
        WiFiLoggingPrint(kWiFiLogError, "%s: Main Interface is Null\n", fn);
}

// Event 1 takes the link down, 0 is a join and 2 a roam. Each starts a new link context: old
// records are handed over where due, tables emptied, timers parked and probes disowned before the
// new state is used by reports.
void WiFiLQAMgrLinkStateNotify(WiFiLQAMgr* m, WiFiNetwork* network, int32_t event, bool edge) {
    const char* fn = __func__;
    if (!m) return;
    if (event == 1) {
        // Must precede clearLinkTables, which drops the records.
        submitRecords(m, fn);
        clearLinkTables(m);
        m->currentRssi = 0;
        m->lqaState = kLQAStateUnassociated;
        parkTimers(m);
        dropActiveProbe(m);
        m->initProbeHappened = false;
        m->gatewayPingable = false;
        WiFiLQAMgrIgnoreDiagnosticProbe(m, m->initProbeRequest);
        m->activeProbeResultCount = 0;
        m->gatewayARPState = 0;
        setCurrentNetwork(m, nullptr);
        m->userInputGiven = false;
        m->linkEventHappened = true;
        m->roamTriggered = false;
        m->roamTriggerTime = 0;
    } else if (event == 0 || event == 2) {
        // Returns before anything is touched, so the old context stays whole, the two resets at
        // the end included.
        if (!network) {
            WiFiLoggingPrint(kWiFiLogError, "%s: curNetwork is NULL in Event %d\n", fn, event);
            return;
        }
        // A join is expected from Unassociated and a roam from any other state. A mismatch, such
        // as event 2 while Unassociated, is logged and then handled like the expected case.
        if ((event == 0) != (m->lqaState == kLQAStateUnassociated))
            WiFiLoggingPrint(kWiFiLogError, "%s: Unexpected Event %d currState %s\n", fn, event,
                             WiFiLQAMgrStateName(m->lqaState));
        // A roam closes the link's records; a join starts over without them.
        if (event == 2) submitRecords(m, fn);
        clearLinkTables(m);
        m->edgeBss = edge;
        copyInterfaceName(m, fn);
        setCurrentNetwork(m, network);
        m->lqaState = kLQAStateGoodLinkIdle;
        parkTimers(m);
        dropActiveProbe(m);
        m->activeProbeResultCount = 0;
        m->userInputGiven = false;
        m->linkUpTime = now();
        m->linkEventHappened = true;
        m->roamTriggered = false;
        m->roamTriggerTime = 0;
        // Sent after setCurrentNetwork, so that the report carries the new BSSID.
        sendLinkQualityReport(m, 0);
    } else {
        WiFiLoggingPrint(kWiFiLogError, "%s: Unknown Link State Notification %d\n", fn, event);
    }
    // Also reached after an unknown event, which changes nothing else.
    m->rssiRecoveryTime = 0;
    m->trgDiscSignalFired = false;
}

// Takes in one link report and returns the link score, 0 when the report is refused. Keeping the
// report, clearing the inputs, scoring and judging must stay in this order, as each step reads
// what the one before it left.
float WiFiLQAMgrLQMNotify(WiFiLQAMgr* m, const prim::Dictionary* report) {
    const char* fn = __func__;
    if (!m) return 0;
    if (!report) {
        WiFiLoggingPrint(kWiFiLogError, "%s: lqmDict is null\n", fn);
        return 0;
    }
    if (int8_t(intOf(report, "LINK_CHANGED_IS_LINKDOWN")) != 0) return 0;
    // A report can come before the association event. If the device already has a network, the
    // link is brought up from here; if not, the report is dropped.
    if (m->lqaState == kLQAStateUnassociated) {
        copyInterfaceName(m, fn);
        // The copy call hands over a reference of its own, so it is adopted and not retained a
        // second time.
        auto network = Ref<WiFiNetwork>::adopt(WiFiDeviceCopyCurrentNetwork(m->device, m->interfaceName.get()));
        if (!network) {
            WiFiLoggingPrint(kWiFiLogNotice, "%s: LQAManager LQM Event in %s\n", fn, WiFiLQAMgrStateName(m->lqaState));
            return 0;
        }
        setCurrentNetwork(m, network.get());
        m->lqaState = kLQAStateGoodLinkIdle;
        m->linkUpTime = now();
    }
    if (auto* tracker = WiFiPerfPerAssoc::sharedInstance()) tracker->ingestLQMUpdate(report);
    logRoamState(m, report);
    if (m->lqmReports) {
        // A report without RSSI leaves the previous value standing.
        if (auto rssi = report->getInt("RSSI")) m->currentRssi = int32_t(*rssi);
        const double t = now();
        // Limits the statistics line to one per interval; the reports in between are still kept
        // and judged.
        if (t - m->lastStatsLogTime > kStatsLogInterval) {
            m->lastStatsLogTime = t;
            logStats(m, report);
        }
        // Kept as given: the device manager shares the dictionary.
        m->lqmReports->insert(0, Ref<prim::Dictionary>::retain(const_cast<prim::Dictionary*>(report)));
        while (m->lqmReports->size() > kMaxLqmReports) m->lqmReports->removeAt(m->lqmReports->size() - 1);
        addRssiSample(m);
    }
    // After the report is stored and before it is judged, so the decision does not count the
    // previous report's signals.
    resetReportInputs(m);
    float score = 0;
    if (m->lqmReports && m->currentNetwork)
        score = WiFiLQAMgrScaledLinkScore(__WiFiLQAMgrGetLongWindowRSSI(m),
                                          WiFiNetworkGetChannelValue(m->currentNetwork.get()) == 2);
    // A disabled manager still keeps reports and returns a score; it just never changes state or
    // decides on them here.
    if (!m->lqaEnable) return score;
    judgeLink(m, m->lqmReports ? m->lqmReports->get<prim::Dictionary>(0).get() : nullptr);
    return score;
}

// Averages the RSSI of the kept reports, from the newest back to the first one without a value. A
// result of 0 doubles as "no data".
int32_t __WiFiLQAMgrGetLongWindowRSSI(WiFiLQAMgr* m) {
    const char* fn = __func__;
    if (!m) return 0;
    // The table is tested for null before it is asked whether it is empty, and the first thing
    // found missing picks the message.
    const char* missing = !m->lqmReports       ? "%s, LQAManager: LQM table is NULL\n"
                          : !m->currentNetwork ? "%s, LQAManager: Current Network is NULL\n"
                          : m->lqmReports->empty() ? "%s, LQAManager: No LQM reports available\n"
                                                   : nullptr;
    if (missing) {
        WiFiLoggingPrint(kWiFiLogError, missing, fn);
        return 0;
    }
    int64_t sum = 0, count = 0;
    for (size_t i = 0; i < m->lqmReports->size(); ++i) {
        auto r = m->lqmReports->get<prim::Dictionary>(i);
        auto rssi = r ? r->getInt("RSSI") : std::nullopt;
        if (!rssi) {
            // Without a value in the newest report there is no average; a gap further back only
            // shortens the window.
            if (i == 0) {
                WiFiLoggingPrint(kWiFiLogError, "%s, LQAManager: LQM Report at %d index is NULL\n", fn, 0);
                return 0;
            }
            break;
        }
        sum += *rssi;
        ++count;
    }
    // The count is at least 1 here, since a gap at index 0 has returned. -70, -72 and -77 give
    // -73; the division drops fractions toward zero, so -70 and -75 give -72.
    return int32_t(sum / count);
}

// Turns the network's BSSID text into a number for the reports; 0 stands for each kind of failure.
uint64_t __WiFiLQAMgrGetCurBssid(WiFiNetwork* network) {
    const char* fn = __func__;
    if (!network) {
        WiFiLoggingPrint(kWiFiLogError, "%s: curNetwork is NULL\n", fn);
        return 0;
    }
    auto* bssid = dynamic_cast<prim::String*>(WiFiNetworkGetProperty(network, "BSSID"));
    if (!bssid) {
        WiFiLoggingPrint(kWiFiLogError, "%s: curNetwork BSSID is NULL\n", fn);
        return 0;
    }
    // The usual form with two digits per octet has 17 characters, so it passes.
    if (bssid->value().size() > 18) {
        WiFiLoggingPrint(kWiFiLogError, "%s: CString conversion failure\n", fn);
        return 0;
    }
    ether_addr address{};
    if (!::ether_aton_r(bssid->value().c_str(), &address)) return 0;
    uint64_t value = 0;
    // The first octet ends up in the lowest byte: 02:00:00:00:00:01 becomes 0x010000000002.
    // Whoever compares these numbers must use the same order.
    for (int i = 5; i >= 0; --i) value = value << 8 | address.ether_addr_octet[i];
    return value;
}

void WiFiLQAMgrSetRouterIpv4Addr(WiFiLQAMgr* m, const prim::String* interfaceName, const prim::Dictionary* ipv4State) {
    if (!m || !m->lqaEnable) return;
    // If the address is absent, the one stored earlier stays in use.
    auto router = ipv4State ? ipv4State->get<prim::String>("ARPResolvedIPAddress") : nullptr;
    if (!router) {
        WiFiLoggingPrint(kWiFiLogError, "%s, LQAManager IPAddr is NULL\n", __func__);
        return;
    }
    m->routerIPv4Address = prim::String::make(router->value());
    // A null name leaves the one copied at link up.
    if (interfaceName) m->interfaceName = prim::String::make(interfaceName->value());
}

int32_t WiFiLQAMgrSetGatewayARPState(WiFiLQAMgr* m, const prim::String*, int32_t state) {
    if (!m) {
        WiFiLoggingPrint(kWiFiLogError, "%s, LQAManagerRef is NULL\n", __func__);
        return kWiFiLQAMgrFailure;
    }
    // A repeated state is refused, which keeps gatewayARPStateTime at the moment of the change.
    // The health log line measures the unreachable time from it.
    if (state == m->gatewayARPState) return kWiFiLQAMgrFailure;
    m->gatewayARPState = state;
    m->gatewayARPStateTime = now();
    WiFiLoggingPrint(kWiFiLogNotice, "%s: GatewayARPState %s\n", __func__, state == 1 ? "Expired" : "Alive");
    return 0;
}
