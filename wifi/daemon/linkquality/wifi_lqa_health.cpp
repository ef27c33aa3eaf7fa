// Network-health inputs: the service's trigger-disconnect notification and
// the series of managed events it announces (DNS failures feed the
// decision's credits), and the latest event that confirms or vetoes a
// positive decision before it is acted on. Fetch completions arrive on the
// service's queue; they only carry their results over to the manager's run
// loop, where everything else happens.
#include <unistd.h>

#include <arpa/inet.h>

#include <ctime>
#include <string>
#include <vector>

#include "platform/malaise/malaise.h"
#include "platform/notify/notify.h"
#include "wifi/daemon/linkquality/wifi_lqa_internal.h"
#include "wifi/daemon/wifi_device_settings.h"
#include "wifi/daemon/wifi_logging.h"
#include "wifi/daemon/wifi_network.h"

namespace prim = tessel::prim;
namespace malaise = tessel::malaise;
using prim::Ref;

namespace {

// Upper limit on the events asked for in one series fetch by __WiFiLQAMgrMalaiseCallback.
constexpr uint32_t kSeriesMax = 7;
constexpr int kLowPriority = -2;
constexpr uint64_t kCodeDnsFailure = 3;
// Stored by latestArrived before it reads an event, so a score the event lacks reads as "no data
// stall".
constexpr int32_t kNoDataStall = 65535;
// Lies outside the 0.01 to 1.01 range that appPolicyPresent accepts, so it reads as "no score".
constexpr float kNoAppPolicy = 2.0f;

// Two values mean absent: 0, which a new link report stores, and 65535, which latestArrived
// stores. Any other value, negative ones included, counts as a stall.
bool dataStallPresent(int32_t score) { return score != 0 && score != kNoDataStall; }
// The 0 stored by a new link report and the 2.0 stored by latestArrived both fall outside this
// range; 0.5 falls inside.
bool appPolicyPresent(float score) { return score >= 0.01f && score <= 1.01f; }

// Runs `block` on the manager's run loop with the manager held; false when
// the manager is not on one. The manager's reference travels with the block
// so that it is let go on the run loop's thread.
template <class Block>
std::function<void(Block)> onRunLoop(WiFiLQAMgr* m) {
    tessel::runloop::RunLoop* loop = m->runLoop;
    // Without a run loop the returned function is empty, and callers must test it before starting
    // a fetch.
    if (!loop) return {};
    const tessel::runloop::Mode mode = m->runLoopMode;
    // Retained here, before the asynchronous fetch starts, so the manager outlives the wait for
    // its completion.
    auto held = Ref<WiFiLQAMgr>::retain(m);
    // The call moves the held reference out into the block, so the returned function is good for
    // one call. That is why the completions set `post` to null after using it.
    return [loop, mode, held = std::move(held)](Block block) mutable {
        loop->perform([held = std::move(held), block = std::move(block)]() mutable { block(held.get()); }, mode);
        // Wakes the loop so that a sleeping one takes up the block now and not at its next event.
        loop->wakeUp();
    };
}

// Hands work to the handler behind `source` instead of calling it directly, so the handler runs in
// its own pass of the run loop. A null source makes this a no-op.
void signalOnRunLoop(WiFiLQAMgr* m, const tessel::runloop::SourcePtr& source) {
    if (!source) return;
    source->signal();
    if (m->runLoop) m->runLoop->wakeUp();
}

std::string eventTime(double absolute) {
    // Short date and time, as the en_US formatter writes them.
    const time_t t = time_t(absolute + 978307200.0);
    struct tm local{};
    // The reentrant form fills our own struct, so threads formatting times at once do not share a
    // buffer.
    localtime_r(&t, &local);
    char text[32] = {};
    std::strftime(text, sizeof text, "%m/%d/%y, %I:%M %p", &local);
    return text;
}

// Tallies one event by its code. A DNS failure also raises dnsFailureSeen, which seriesArrived
// tests once the whole series has been counted.
void countEvent(WiFiLQAMgr* m, uint64_t code) {
    auto& c = m->malaiseEventCounts;
    switch (code) {
    case 1: ++c.code1; break;
    // A known code that is left out of the tallies on purpose of this switch; without the case it
    // would land in `other`.
    case 2: break;
    case kCodeDnsFailure:
        ++c.dnsFailures;
        m->dnsFailureSeen = true;
        break;
    case 4: ++c.code4; break;
    case 7: ++c.code7; break;
    default: ++c.other; break;
    }
}

// Runs on the run loop with the fetched series. Logging and counting come first and happen in
// whatever mode or state the link is; only after that is it decided whether a DNS failure should
// be passed on to the decision.
void seriesArrived(WiFiLQAMgr* m, int32_t result, const std::vector<malaise::Event>& events) {
    const char* fn = "__WiFiLQAMgrMalaiseCallback_block_invoke";
    WiFiLoggingPrint(kWiFiLogNotice, "%s Malaise Event fetch %s\n", fn, result != 0 ? "failure" : "success");
    // Cleared before the result is tested, so the flag speaks for this series alone and a failed
    // fetch leaves it false.
    m->dnsFailureSeen = false;
    if (result != 0) return;
    for (const auto& e : events) {
        WiFiLoggingPrint(kWiFiLogNotice, "%s Malaise Event (id/class/time/reason/code): %lld %s %s %s %lld\n", fn,
                         (long long)e.identifier, e.className.c_str(), eventTime(e.time).c_str(), e.reason.c_str(),
                         (long long)e.code);
        if (e.details) WiFiLoggingPrint(kWiFiLogNotice, "%s Malaise Event Details: %@\n", fn, e.details.get());
        countEvent(m, e.code);
        // The record holds a single code, so with several events the last one in the series stays.
        // The bound is checked before curRecord is used as an index.
        if (m->curRecordBusy && m->curRecord < kLQAMetricsRecordCount)
            m->metrics.records[m->curRecord].malaiseCode = uint8_t(e.code);
    }
    if (m->lqaMode == 0) {
        WiFiLoggingPrint(kWiFiLogNotice, "%s Malaise Event ignored in MAC statistics mode\n", fn);
        return;
    }
    // Only a link already judged bad takes the DNS failure further. BadLinkRoamWait is not listed,
    // so a failure arriving there is logged as ignored like one on a good link.
    switch (m->lqaState) {
    case kLQAStateBadLink:
    case kLQAStateBadLinkActiveProbe:
        if (!m->dnsFailureSeen) {
            WiFiLoggingPrint(kWiFiLogNotice, "%s Malaise Event ignored: no DNS failure\n", fn);
        } else if (m->aggrTD && m->rnfState) {
            WiFiLoggingPrint(kWiFiLogNotice, "%s Malaise Event ignored in aggressive RNF mode\n", fn);
        } else {
            // One signal per series, however many DNS failures it held: three of them still lead
            // to one run of __WiFiLQAMgrMalaiseDNSFailureInputCallBack, provided the source is not
            // signalled elsewhere.
            signalOnRunLoop(m, m->dnsFailureSource);
        }
        return;
    default:
        WiFiLoggingPrint(kWiFiLogNotice, "%s Malaise Event ignored in %s\n", fn, WiFiLQAMgrStateName(m->lqaState));
    }
}

// Stores the latest event's figures for the waiting decision. Scores and counters are set to their
// "absent" values first, so a failed fetch, an event without details or a missing key leaves
// nothing from an earlier event to veto with.
void latestArrived(WiFiLQAMgr* m, int32_t result, const malaise::Event* event) {
    const char* fn = "__WiFiLQAMgrCheckTriggerDisconnect_block_invoke";
    m->dataStallScore = kNoDataStall;
    m->appPolicyScore = kNoAppPolicy;
    m->dnsServersImpacted = m->arpFailures = m->dnsServersTotal = 0;
    if (result != 0 || !event) {
        WiFiLoggingPrint(kWiFiLogError, "%s: Error %d from Managed Event Fetch\n", fn, result);
    } else if (!event->details) {
        WiFiLoggingPrint(kWiFiLogError, "%s: additional_info NULL from Managed Event Fetch\n", fn);
    } else {
        const prim::Dictionary* d = event->details.get();
        // impactFlags is not reset above, so an event without this key leaves the previous flags
        // in place.
        if (auto v = d->getInt("impact-flags")) m->impactFlags = int32_t(*v);
        if (auto qrm = d->get<prim::Dictionary>("QRM-info")) {
            if (auto v = qrm->getInt("ARP-failures")) m->arpFailures = uint32_t(*v);
            if (auto v = qrm->getInt("dns-total")) m->dnsServersTotal = uint32_t(*v);
            if (auto v = qrm->getInt("dns-impacted")) m->dnsServersImpacted = uint32_t(*v);
            if (auto v = qrm->getInt("data-stalls-score")) m->dataStallScore = int32_t(*v);
            if (auto v = qrm->getDouble("rnf-denials-score")) m->appPolicyScore = float(*v);
        }
        WiFiLoggingPrint(kWiFiLogNotice, "%s Malaise Input: %@\n", fn, d);
    }
    // Signalled on the error paths too: __WiFiLQAMgrMalaiseInputCallBack is what ends the deferred
    // decision and clears waitingForCallback, so a failed fetch must reach it as well.
    signalOnRunLoop(m, m->malaiseInputSource);
}

// "Trigger Disconnect with signatures - " and each signal's name.
std::string signatures(uint32_t word) {
    // The order of the rows is the order of the names in the log line, whatever the order of the
    // bits.
    static const std::pair<uint32_t, const char*> kNames[] = {
        {kTrgDiscStatusTxPer, "TxPER, "},        {kTrgDiscStatusFwTxPer, "FwTxPER, "},
        {kTrgDiscStatusBcnPer, "BeaconPER, "},   {kTrgDiscStatusMalaise, "Malaise, "},
        {kTrgDiscStatusGwArp, "ARP, "},          {kTrgDiscStatusMotionAggr, "MotionAggr, "},
        {kTrgDiscStatusUsrWalkout, "UsrWalkout, "}, {kTrgDiscStatusEdgeBss, "EdgeBss, "},
        {kTrgDiscStatusNoRoam, "RoamCache, "},   {kTrgDiscStatusProbe, "Probe, "},
        {kTrgDiscStatusTD1, "TD1.0, "},
    };
    std::string line = "Trigger Disconnect with signatures - ";
    // With the TxPer and GwArp bits set the line ends in "TxPER, ARP, "; the last separator stays.
    for (const auto& [bit, name] : kNames)
        if (word & bit) line += name;
    return line;
}

// True tells the handler to stop. The handlers run some time after the event that signalled them,
// so the link may have recovered or gone down meanwhile and the state has to be looked at again.
bool stateStops(WiFiLQAMgr* m, const char* fn) {
    if (m->lqaState == kLQAStateGoodLinkIdle) {
        WiFiLoggingPrint(kWiFiLogNotice, "%s: Trigger Disconnect in GoodLinkState\n", fn);
        return true;
    }
    if (m->lqaState == kLQAStateUnassociated) {
        WiFiLoggingPrint(kWiFiLogNotice, "%s: Trigger Disconnect in UnassociatedState\n", fn);
        return true;
    }
    return false;
}

} // namespace

void __WiFiLQAMgrMalaiseCallback(WiFiLQAMgr* m) {
    const char* fn = __func__;
    if (!m) {
        WiFiLoggingPrint(kWiFiLogError, "%s: LQA mgr is null\n", fn);
        return;
    }
    // Each posting leaves one token on the descriptor.
    if (m->malaisePort >= 0) {
        // Taken off before the enabled test below, so a disabled manager drains it too. An unread
        // token would keep the descriptor readable.
        uint32_t raw = 0;
        (void)::read(m->malaisePort, &raw, sizeof raw);
    }
    if (!m->lqaEnable) {
        WiFiLoggingPrint(kWiFiLogNotice, "%s: LQA mgr is disabled\n", fn);
        return;
    }
    uint64_t state = 0;
    // The notification carries no payload beyond this state value, which is what the fetch uses to
    // name the series.
    const auto rc = tessel::notify::getState(m->malaiseNotifyToken, &state);
    if (rc != tessel::notify::kOK) {
        WiFiLoggingPrint(kWiFiLogError, "%s Unable to get Malaise Event ID Error %d\n", fn, int(rc));
        return;
    }
    auto post = onRunLoop<std::function<void(WiFiLQAMgr*)>>(m);
    // No run loop means nowhere to deliver the results, so the fetch is not started.
    if (!post) return;
    malaise::fetchEventSeries(
        state, kSeriesMax,
        [post = std::move(post)](int32_t result, const std::vector<malaise::Event>& events) mutable {
            // The events are copied into the block, because the vector belongs to the completion
            // and the block runs later on another thread.
            post([result, events](WiFiLQAMgr* held) { seriesArrived(held, result, events); });
            post = nullptr;
        },
        kLowPriority);
}

// Starts the fetch whose completion continues a deferred decision. On false no continuation will
// come from this request, so the caller has to finish the decision itself.
bool __WiFiLQAMgrRequestLatestMalaiseEvent(WiFiLQAMgr* m) {
    auto post = onRunLoop<std::function<void(WiFiLQAMgr*)>>(m);
    if (!post) return false;
    return malaise::fetchLatestEvents(
        1,
        [post = std::move(post)](int32_t result, const malaise::Event* event) mutable {
            // The event pointer is not relied on after the completion returns, so the event is
            // copied; the optional keeps "no event" distinct from an empty one.
            std::optional<malaise::Event> copy;
            if (event) copy = *event;
            // The pointer handed over points into the block's own copy, which lives as long as the
            // call.
            post([result, copy](WiFiLQAMgr* held) { latestArrived(held, result, copy ? &*copy : nullptr); });
            post = nullptr;
        },
        kLowPriority);
}

void __WiFiLQAMgrMalaiseDNSFailureInputCallBack(WiFiLQAMgr* m) {
    const char* fn = __func__;
    if (!m) {
        WiFiLoggingPrint(kWiFiLogError, "%s: LQAMgr is NULL\n", fn);
        return;
    }
    if (stateStops(m, fn)) return;
    // -84 and stronger are discarded, so -85 is the first value that earns a credit. At a stronger
    // signal the DNS failure is not held against the link.
    if (m->currentRssi >= -84) {
        WiFiLoggingPrint(kWiFiLogNotice, "%s: DNS failure discarded at RSSI %d\n", fn, m->currentRssi);
        return;
    }
    ++m->failCredits;
    WiFiLoggingPrint(kWiFiLogNotice, "%s: Malaise Notification, failcredits %d\n", fn, int(m->failCredits));
    // Mode 1 puts the added credit to the decision at once, while mode 2 sends an active probe
    // first.
    if (m->lqaMode == 1) {
        if (__WiFiLQAMgrCheckTriggerDisconnect(m, 0, 0)) __WiFiLQAMgrTriggerDisconnect(m, nullptr);
    } else if (m->lqaMode == 2) {
        __WiFiLQAMgrDoActiveProbe(m);
    }
    if (m->dnsServersTotal == m->dnsServersImpacted) WiFiDeviceReportMalaiseEvent(m->device, m->interfaceName.get(), 3);
}

// Finishes a decision that was deferred for the latest event. It settles in turn whether the event
// vetoes, whether settings, the foreground application or the user hold the disconnect back, and
// then stores the signal word, closes the metrics record and disconnects if still called for.
void __WiFiLQAMgrMalaiseInputCallBack(WiFiLQAMgr* m) {
    const char* fn = __func__;
    if (!m) {
        WiFiLoggingPrint(kWiFiLogError, "%s: LQAMgr is NULL\n", fn);
        return;
    }
    if (stateStops(m, fn)) {
        // The decision is dropped here. Left set, the flag would make resetReportInputs keep the
        // old signal word on later reports.
        m->waitingForCallback = false;
        return;
    }
    const bool rnf = m->aggrTD && m->rnfState;
    const bool stall = dataStallPresent(m->dataStallScore), policy = appPolicyPresent(m->appPolicyScore);
    // The event can veto only in aggressive RNF mode and only while the signal is above the third
    // bracket. With a bracket of -80, an RSSI of -80 proceeds whatever the scores say and -79 goes
    // on to the tests below.
    bool proceed = !rnf || m->currentRssi <= m->rssiBrcks[2];
    if (!proceed) {
        // A stall score vetoes only when trgDiscSignalFired is not set; once it is, the policy
        // score alone can still veto. With neither, the decision stands.
        if (!m->trgDiscSignalFired && stall)
            WiFiLoggingPrint(kWiFiLogNotice, "%s Malaise overriding TrgDisc decision - DataStallScore %d\n", fn,
                             m->dataStallScore);
        else if (policy)
            WiFiLoggingPrint(kWiFiLogNotice, "%s Malaise overriding TrgDisc decision - AppPolicyScore %f\n", fn,
                             double(m->appPolicyScore));
        else
            proceed = true;
    }
    const bool fgApp = __WiFiLQAMgrDoesForegroundAppUseWiFi(m);
    // Starts from the signals the decision was made on and works out afresh the bits that depend
    // on the event just fetched. The two "No" bits are set when the score is absent.
    uint32_t word = m->lastTrgDiscStatus &
                    ~(kTrgDiscStatusFgApp | kTrgDiscStatusAggrRnf | kTrgDiscStatusNoDataStall | kTrgDiscStatusNoAppPolicy);
    if (fgApp) word |= kTrgDiscStatusFgApp;
    if (rnf) word |= kTrgDiscStatusAggrRnf;
    if (!stall) word |= kTrgDiscStatusNoDataStall;
    if (!policy) word |= kTrgDiscStatusNoAppPolicy;
    word |= kTrgDiscStatusCellData;
    if (!m->appCellularDataAllowed) word &= ~(kTrgDiscStatusCellData | kTrgDiscStatusDecision);

    bool disconnect = false;
    // The cellular setting blocks the disconnect only in aggressive RNF mode; outside it, the
    // setting shows just in the word.
    if (rnf && !m->appCellularDataAllowed) {
        WiFiLoggingPrint(kWiFiLogNotice, "%s CellData setting overriding TrgDisc decision\n", fn);
    } else if (proceed) {
        WiFiLoggingPrint(kWiFiLogNotice, "%s Proceeding with Trigger Discconect - DataStallScore %d AppPolicyScore %f\n",
                         fn, m->dataStallScore, double(m->appPolicyScore));
        // Tests run from the strongest reason to keep the link: no foreground application, then
        // monitor-only mode, which falls through with `disconnect` false, then the user's say.
        if (!fgApp) {
            WiFiLoggingPrint(kWiFiLogNotice, "%s Foreground Networking App not present. Overriding TrgDisc decision\n",
                             fn);
        } else if (m->monitorOnly) {
        } else if (m->askToDisc) {
            if (m->userInputGiven) {
                // An answer already given on this link holds until the next link event clears
                // userInputGiven.
                WiFiLoggingPrint(kWiFiLogNotice, "%s Suppress TrgDisc decision with User's previous input\n", fn);
            } else if (m->userPrompt || !__WiFiLQAMgrCheckUsrInput(m)) {
                // waitingForCallback stays true here, so reports arriving while the prompt is up
                // do not wipe the signals. A prompt already showing is not asked for again, since
                // userPrompt is tested first.
                return; // the prompt's answer finishes the decision and its record
            } else {
                disconnect = true;
            }
        } else {
            disconnect = true;
        }
    }
    // The Decision bit is rewritten from the final outcome, so the stored word and the record
    // agree with what is done below.
    if (disconnect) {
        word |= kTrgDiscStatusDecision;
    } else {
        word &= ~kTrgDiscStatusDecision;
    }
    m->lastTrgDiscStatus = word;

    // Stays null unless a record is busy and the link is to be dropped; the disconnect at the end
    // goes ahead without a reason text too.
    Ref<prim::String> reason;
    if (const uint8_t index = __WiFiLQAMgrGetCurrentLQAMetricsRecordIdx(m); index != kLQAMetricsNoRecord) {
        LQAMetricsRecord& r = m->metrics.records[index];
        r.trgDisc = disconnect;
        r.impact1 = r.impact2 = m->impactFlags;
        r.arpFailures = int32_t(m->arpFailures);
        r.dnsImpacted = int32_t(m->dnsServersImpacted);
        r.dnsTotal = int32_t(m->dnsServersTotal);
        r.policyScore = double(m->appPolicyScore);
        r.dataStall = m->dataStallScore;
        r.status = word;
        if (disconnect) {
            reason = prim::String::make(tessel::log::format(
                "Your WiFi %@ was automatically disconnected due to poor connectivity",
                m->currentNetwork ? WiFiNetworkGetSSID(m->currentNetwork.get()) : nullptr));
            WiFiLoggingPrint(kWiFiLogNotice, "%s\n", signatures(word));
        }
        // Seconds the gateway has been unreachable: ARP state 1 entered at 1000.0 and a clock of
        // 1012.5 give 12.5. In other states it is 0.
        const double unreachableGw =
            m->gatewayARPState == 1 ? prim::Date::now()->secondsSinceReferenceDate() - m->gatewayARPStateTime : 0.0;
        WiFiLoggingPrint(kWiFiLogNotice,
                         "%s: TrgDiscStatus %u [Rssi %d TxFrms %ld TxFail %ld TxRet %ld fwFrms %ld fwFail %ld fwRtry "
                         "%ld RxFrms %ld BcnSch %ld BcnRx %ld Qrm %ld UnGw %f FgApp %ld Walkout %d possibleRoam %d "
                         "DataStallScore %ld DeltaTime %fsecs TD1 %d]\n",
                         fn, word, int(r.rssi), long(r.txFrames), long(r.txFail), long(r.txRetrans), long(r.fwTxFrames),
                         long(r.fwTxFail), long(r.fwTxRetrans), long(r.rxFrames), long(r.bcnSched), long(r.bcnRcvs),
                         long(m->failCredits), unreachableGw, long(fgApp), int(m->userWalkout), int(m->possibleRoam),
                         long(m->dataStallScore), r.sinceLastTrgDisc, int(m->trgDiscSignalFired));
        // Closed after the log line above, which still reads the record's fields.
        __WiFiLQAMgrFinishCurLQAMetricsRecord(m, index);
    }
    if (disconnect) __WiFiLQAMgrTriggerDisconnect(m, reason.get());
    // Cleared last, so the signals of this decision stay protected from resetReportInputs until it
    // is wholly finished.
    m->waitingForCallback = false;
}
