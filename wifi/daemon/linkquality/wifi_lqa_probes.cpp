// Probes: ICMP echo to the router through one first-in, first-out queue of
// requests. One worker on the manager's serial probe queue runs the request
// in flight and hands it back through `probeDoneSource`; the callbacks, the
// state changes and the next request happen on the run loop.
#include <chrono>

#include "platform/urlloader/urlloader.h"
#include "wifi/daemon/linkquality/wifi_lqa_internal.h"
#include "wifi/daemon/wifi_logging.h"

namespace prim = tessel::prim;
using prim::Ref;

namespace {

// Turns a bad link into evidence for or against disconnecting by pinging the router. Callers
// enqueue a request, which waits in a queue until the one in flight is retired; a worker then
// fills in its results, and a run loop callback reports them before starting the next. The initial
// probe only records whether the gateway answers. Active probes are driven by a timer: the state
// moves from bad link to active probe when one is enqueued, and a usable result either leads to a
// disconnect or puts the bad link state back and sets the timer again. Queue, state and credits
// live in the manager and are touched outside the worker.
constexpr double kActiveProbeSpacing = 10; // seconds between active probes, and the timer's retry

double now() { return prim::Date::now()->secondsSinceReferenceDate(); }

// Seconds to milliseconds, truncated toward zero.
int64_t ms(double seconds) { return static_cast<int64_t>(seconds * 1000); }

// Builds the result entry for one packet size, with times in whole milliseconds. The average
// counts answered pings only: 3 sent, 1 failed and a sum of 0.025 s give 0.0125 s, stored as 12.
// With no answer the average is 0 instead of a division by zero, and minimum and maximum stay at
// their initial 0.
Ref<prim::Dictionary> sizeStatistics(int64_t sent, int64_t failed, double sum, double minimum, double maximum) {
    const int64_t answered = sent - failed;
    return prim::dict({{"kWiFiLqaMgrNumProbesSent", sent},
                       {"kWiFiLqaMgrNumProbesFail", failed},
                       {"kWiFiLqaMgrAverageRTT", answered > 0 ? ms(sum / double(answered)) : 0},
                       {"kWiFiLqaMgrMinimumRTT", ms(minimum)},
                       {"kWiFiLqaMgrMaximumRTT", ms(maximum)}});
}

// The worker: reads only the request, writes only its results.
void doDiagnosticProbe(const std::shared_ptr<WiFiLQAProbeRequest>& request) {
    const char* fn = "__WiFiLQAMgrDoDiagnosticProbe";
    auto& p = *request->parameters;
    const auto count = p.getInt("kWiFiLqaMgrNumProbes");
    const auto sizes = p.getArray("kWiFiLqaMgrProbeSize");
    const auto timeout = p.getDouble("kWiFiLqaMgrProbeTimeoutSecs");
    const auto target = p.getString("kWiFiLqaMgrIpv4Addr");
    // Returning here leaves `statistics` null, which is how the run loop side recognises a request
    // that never ran. An empty size list counts as missing too.
    if (!count || !sizes || sizes->empty() || !timeout || !target) {
        WiFiLoggingPrint(kWiFiLogError, "%s: Probe failed due to missing params\n", fn);
        return;
    }
    tessel::urlloader::PingOptions options;
    // One packet per call, so the loop below can count and time each try and can stop between
    // tries.
    options.packetCount = 1;
    options.timeoutSeconds = *timeout;
    auto statistics = prim::Array::make();
    int32_t error = 0;
    for (const auto& item : *sizes) {
        auto* size = dynamic_cast<const prim::Number*>(item.get());
        const int64_t bytes = size ? size->int64Value() : -1;
        // A negative size, or an entry that is not a number, becomes one more than the maximum
        // ping length, so it cannot pass for a valid size. The upper clamp prevents wraparound:
        // without it 4294967300 would be cut down to 4.
        options.dataLength = bytes < 0 ? tessel::urlloader::kMaxPingDataLength + 1 : uint32_t(std::min<int64_t>(bytes, UINT32_MAX));
        WiFiLoggingPrint(kWiFiLogNotice, "%s:Triggered probe to %s with %lld bytes and %ld tries with timeout as %g secs\n",
                         fn, target->c_str(), static_cast<long long>(bytes), long(*count), *timeout);
        int64_t sent = 0, failed = 0;
        double sum = 0, minimum = 0, maximum = 0;
        for (int64_t i = 0; i < *count; ++i) {
            // Checked before each ping, so a ping already under way runs to its answer or timeout
            // first. A request ignored while it was still queued stops here without sending
            // anything.
            if (request->ignore.load()) {
                error = 2;
                break;
            }
            // The steady clock keeps the round-trip time right when the wall clock is adjusted
            // during a ping.
            const auto start = std::chrono::steady_clock::now();
            const bool answered = tessel::urlloader::PlbNetDiagnosticPingWithOptions(*target, options, nullptr);
            const double elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
            ++sent;
            // Failed pings count as sent and failed but add no time, so a timeout does not distort
            // the average, minimum or maximum.
            if (!answered) {
                ++failed;
                continue;
            }
            sum += elapsed;
            // Zero means no answer has been timed yet, so the first answered ping sets both
            // bounds. Answers of 0.004 s and then 0.009 s leave a minimum of 0.004 and a maximum
            // of 0.009.
            if (minimum == 0 || elapsed < minimum) minimum = elapsed;
            if (maximum == 0 || elapsed > maximum) maximum = elapsed;
        }
        // One entry per size, in the order of the size list. A size cut short by the ignore flag
        // still gets its partial counts, and the sizes after it get no entry.
        statistics->append(sizeStatistics(sent, failed, sum, minimum, maximum));
        if (error) break;
    }
    request->statistics = statistics;
    request->error = error;
}

// The request with this handle among the pending ones and the one in flight.
WiFiLQAProbeRequest* findRequest(WiFiLQAMgr* m, uint64_t handle) {
    // The pointer is borrowed from the manager's shared pointer and is good only while the request
    // is queued or in flight. A handle that has been retired is not found.
    if (m->currentProbe && m->currentProbe->handle == handle) return m->currentProbe.get();
    for (const auto& r : m->pendingProbes)
        if (r->handle == handle) return r.get();
    return nullptr;
}

// The first statistics entry of a result the manager's own callbacks can
// use, or null after logging why not.
prim::Dictionary* firstStatistics(prim::Array* statistics, int32_t error, const char* fn, const char* kind) {
    // The error is tested first, because an ignored request can carry both an error and partial
    // statistics, and those must not be judged.
    if (error) {
        WiFiLoggingPrint(kWiFiLogError, "%s: %s Probe gave an error %ld\n", fn, kind, long(error));
        return nullptr;
    }
    if (!statistics) {
        WiFiLoggingPrint(kWiFiLogError, "%s: probeResultRef is null\n", fn);
        return nullptr;
    }
    if (statistics->empty()) {
        WiFiLoggingPrint(kWiFiLogError, "%s: zero elements in probeResultRef\n", fn);
        return nullptr;
    }
    // Stands in when the first entry is not a dictionary. Callers then read every count as 0
    // through their defaults. It is shared between calls, so callers must not write to it.
    static Ref<prim::Dictionary> kEmpty = prim::Dictionary::make();
    auto first = statistics->get<prim::Dictionary>(0);
    return first ? first.get() : kEmpty.get();
}

} // namespace

// Sets the next firing relative to now, replacing the one planned before. Does nothing when the
// manager has no timer.
void WiFiLQAMgrStartActiveProbeTimer(WiFiLQAMgr* m, double seconds) {
    if (m->activeProbeTimer)
        m->activeProbeTimer->setNextFireTime(
            tessel::runloop::Clock::now() +
            std::chrono::duration_cast<tessel::runloop::Duration>(std::chrono::duration<double>(seconds)));
}

// Does two jobs, chosen by the argument: a request is appended to the queue, while null retires
// the one in flight. Either way the next request starts if nothing is running. With A running,
// enqueuing B only stores it and returns 0; the later call with null drops A and starts B. So 0
// means accepted, not started.
int32_t __WiFiLQAMgrTriggerProbe(WiFiLQAMgr* m, std::shared_ptr<WiFiLQAProbeRequest> request) {
    if (!m) return 1;
    if (request)
        m->pendingProbes.push_back(std::move(request));
    else
        m->currentProbe = nullptr;
    // Keeps at most one request in flight. The result callback relies on this, since it takes
    // `currentProbe` to be the request that has finished.
    if (m->currentProbe || m->pendingProbes.empty()) return 0;
    m->currentProbe = m->pendingProbes.front();
    m->pendingProbes.pop_front();
    m->probeStartTime = now();
    // The worker holds the request and the source, never the manager.
    m->probeQueue->async([r = m->currentProbe, done = std::weak_ptr(m->probeDoneSource), loop = m->runLoop] {
        doDiagnosticProbe(r);
        // Must come after the probe has stored its results: the run loop reads `statistics` and
        // `error` only once it sees this flag set, so setting it earlier would expose half-written
        // results.
        r->finished = true;
        auto source = done.lock();
        // The manager may have dropped or invalidated the source while the ping was blocking. The
        // result is then discarded along with the request.
        if (!source || !source->isValid()) return;
        source->signal();
        // Wakes a sleeping loop so that the signal is handled now and not at the next unrelated
        // event.
        if (loop) loop->wakeUp();
    });
    return 0;
}

// Runs on the run loop once the worker has signalled. It logs the result, calls the requester and
// then retires the request, which starts the next one. Each path that finds a finished request has
// to reach the retiring call, or the queue would stall behind it.
void __WiFiLQAMgrDiagProbeResultCallBack(WiFiLQAMgr* m) {
    const char* fn = __func__;
    if (!m) return;
    // This copy of the shared pointer keeps the request and its statistics alive through the
    // callback, whatever happens to `currentProbe` meanwhile.
    auto request = m->currentProbe;
    if (!request) {
        WiFiLoggingPrint(kWiFiLogError, "%s: CurrentProbe is NULL\n", fn);
        return;
    }
    if (!request->finished.load()) return; // a signal of a request already retired
    // The worker found parameters missing. The requester's callback is not called in this case.
    if (!request->statistics) {
        WiFiLoggingPrint(kWiFiLogError, "%s: probeResultsRef is NULL\n", fn);
        // Retired all the same, so that the requests behind it still run.
        __WiFiLQAMgrTriggerProbe(m, nullptr);
        return;
    }
    const int32_t error = request->error;
    WiFiLoggingPrint(kWiFiLogNotice, "%s:-------- DiagProbe finished in %f secs with %serror (%ld) ---------\n", fn,
                     m->probeStartTime ? now() - m->probeStartTime : 0.0, error == 0 ? "no " : "", long(error));
    for (const auto& item : *request->statistics) {
        auto* s = dynamic_cast<prim::Dictionary*>(item.get());
        if (!s) continue;
        auto v = [s](const char* key) { return long(s->getInt(key).value_or(0)); };
        WiFiLoggingPrint(kWiFiLogNotice, "%s:Probes Sent %ld, Fail %ld Error %ld avgRtt %ld minRtt %ld maxRtt %ld\n", fn,
                         v("kWiFiLqaMgrNumProbesSent"), v("kWiFiLqaMgrNumProbesFail"), long(error),
                         v("kWiFiLqaMgrAverageRTT"), v("kWiFiLqaMgrMinimumRTT"), v("kWiFiLqaMgrMaximumRTT"));
    }
    // Error 2 marks an ignored request, whose callback and context are left alone. The callback
    // runs while the request is still current, so a probe enqueued from inside it waits its turn
    // behind those already pending and cannot start a second worker.
    if (request->callback && error != 2) request->callback(request->statistics.get(), error, request->context);
    __WiFiLQAMgrTriggerProbe(m, nullptr);
}

// Fills in what the caller left out, gives the request a handle and queues it. The defaults are
// the manager's probe count and size, a timeout of 1 second and the router's address, so null
// `parameters` is allowed. The values go into a new dictionary, leaving the caller's own
// unchanged. Returns 0 when queued and 1 when refused; the outcome of the pings arrives only
// through the callback.
int32_t WiFiLQAMgrEnqueueDiagnosticProbe(WiFiLQAMgr* m, const prim::Dictionary* parameters,
                                         DiagProbeCallback callback, uint64_t* handle, void* context) {
    const char* fn = __func__;
    if (!m) {
        WiFiLoggingPrint(kWiFiLogError, "%s: LQAMgr is NULL\n", fn);
        return 1;
    }
    if (m->lqaState == kLQAStateUnassociated) {
        WiFiLoggingPrint(kWiFiLogError, "%s: Ignoring diagnostic probe in unassociated state\n", fn);
        return 1;
    }
    // Cleared first so that a failure further down leaves 0, the value for no request. The two
    // refusals above return before this and leave the caller's variable as it was.
    if (handle) *handle = 0;
    auto request = std::make_shared<WiFiLQAProbeRequest>();
    request->parameters = prim::Dictionary::make();
    auto& p = *request->parameters;
    auto given = [parameters](const char* key) { return parameters ? parameters->get(key) : Ref<prim::Value>(); };
    p.set("kWiFiLqaMgrNumProbes", given("kWiFiLqaMgrNumProbes") ? given("kWiFiLqaMgrNumProbes")
                                                                 : Ref<prim::Value>(prim::num(m->numActProbes)));
    p.set("kWiFiLqaMgrProbeSize", given("kWiFiLqaMgrProbeSize")
                                      ? given("kWiFiLqaMgrProbeSize")
                                      : Ref<prim::Value>(prim::array({int64_t(m->defaultProbeSize)})));
    p.set("kWiFiLqaMgrProbeTimeoutSecs",
          given("kWiFiLqaMgrProbeTimeoutSecs") ? given("kWiFiLqaMgrProbeTimeoutSecs") : Ref<prim::Value>(prim::num(1)));
    Ref<prim::Value> target = given("kWiFiLqaMgrIpv4Addr");
    if (!target && m->routerIPv4Address) target = m->routerIPv4Address;
    // Fails only when the caller gave no address and the router's is not known yet.
    if (!target) {
        WiFiLoggingPrint(kWiFiLogError, "%s: DiagProbe ipv4Addr is NULL\n", fn);
        return 1;
    }
    p.set("kWiFiLqaMgrIpv4Addr", target);
    p.set("kWiFiLqaMgrIgnoreProbe", false);
    // Only logged: the request still runs, and its results go to the log.
    if (!callback) WiFiLoggingPrint(kWiFiLogError, "%s: Callback is NULL\n", fn);
    request->callback = callback;
    request->context = context;
    request->handle = m->nextProbeHandle++;
    // Copied out now because the request is moved away by the next call.
    const uint64_t id = request->handle;
    if (__WiFiLQAMgrTriggerProbe(m, std::move(request)) != 0) {
        WiFiLoggingPrint(kWiFiLogError, "%s: Triggering Probe Failed\n", fn);
        return 1;
    }
    if (handle) *handle = id;
    return 0;
}

// Marks the request instead of removing it, so the queue order is untouched. A pending request
// still gets its turn, stops before its first ping with error 2 and is retired without its
// callback.
int32_t WiFiLQAMgrIgnoreDiagnosticProbe(WiFiLQAMgr* m, uint64_t handle) {
    if (!m) {
        WiFiLoggingPrint(kWiFiLogError, "%s: LQAMgr is NULL\n", __func__);
        return 1;
    }
    if (!handle) return 1;
    WiFiLoggingPrint(kWiFiLogError, "%s: Ingore Diag Handle\n", __func__);
    if (auto* r = findRequest(m, handle)) {
        r->ignore.store(true);
        return 0;
    }
    WiFiLoggingPrint(kWiFiLogError, "%s: Invalid Handle\n", __func__);
    return 1;
}

// Starts the first probe of an association, which tells whether the gateway answers pings at all.
// It needs the feature enabled, mode 2, an association and a router address.
void WiFiLQAMgrSetWiFiPrimaryInterface(WiFiLQAMgr* m) {
    const char* fn = __func__;
    if (!m || !m->lqaEnable || m->lqaMode != 2) return;
    WiFiLoggingPrint(kWiFiLogNotice, "%s: initProbeHappened %d lqaState %d\n", fn, int(m->initProbeHappened),
                     m->lqaState);
    if (m->lqaState == kLQAStateUnassociated) return;
    // Returns before the flag below is set, so a later call can still start the probe once the
    // address is known.
    if (!m->routerIPv4Address) {
        WiFiLoggingPrint(kWiFiLogError, "%s: No Router IP Address\n", fn);
        return;
    }
    if (m->initProbeHappened) return;
    // Three pings of 32 bytes; the timeout and the target are left to the enqueue defaults.
    auto parameters = prim::dict({{"kWiFiLqaMgrProbeSize", prim::array({32})}, {"kWiFiLqaMgrNumProbes", 3}});
    m->initProbeHappened = true; // once per association, even when it cannot be queued
    WiFiLQAMgrEnqueueDiagnosticProbe(m, parameters.get(), __WiFiLQAMgrInitProbeResultCallBack, &m->initProbeRequest, m);
}

// Decides whether an active probe may start now. It goes ahead only from the bad link state; the
// other states are refused, or park the timer while a roam is awaited.
void __WiFiLQAMgrDoActiveProbe(WiFiLQAMgr* m) {
    const char* fn = __func__;
    if (!m) {
        WiFiLoggingPrint(kWiFiLogError, "%s: LQA mgr is null\n", fn);
        return;
    }
    const char* refused = !m->lqaEnable                                  ? "%s: LQA mgr is disabled\n"
                          : m->lqaState == kLQAStateUnassociated         ? "%s: ActProbe Callback in UnassociatedState\n"
                          : m->lqaState == kLQAStateGoodLinkIdle         ? "%s: ActProbe Callback in GoodLinkState\n"
                          : m->lqaState == kLQAStateBadLinkActiveProbe   ? "%s: ActProbe ongoing\n"
                                                                         : nullptr;
    if (refused) {
        WiFiLoggingPrint(kWiFiLogError, refused, fn);
        return;
    }
    if (m->lqaMode != 2) {
        WiFiLoggingPrint(kWiFiLogError, "%s: LQA Mode %d\n", fn, m->lqaMode);
        return;
    }
    WiFiLoggingPrint(kWiFiLogNotice, "%s:%s: ActProbeTimer Credits: %d lqaState: %s\n", "void __WiFiLQAMgrDoActiveProbe(WiFiLQAMgrRef)",
                     fn, int(m->failCredits), WiFiLQAMgrStateName(m->lqaState));
    // A bad link that is waiting for a roam is not probed, so the timer is parked instead of being
    // set to retry.
    if (m->lqaState == kLQAStateBadLinkRoamWait) {
        WiFiLQAMgrParkTimer(m->activeProbeTimer);
        return;
    }
    if (m->lqaState != kLQAStateBadLink) return;
    const double t = now();
    // Needs at least one fail credit, no active probe outstanding and 10 seconds since the last
    // one started; a last time of 0 means none has run. If the last began at 100 and it is now
    // 106, the probe is put off and the timer retries at 116.
    const bool admitted = m->failCredits > 0 && !m->activeProbeOngoing &&
                          (m->lastActiveProbeTime == 0 || t - m->lastActiveProbeTime >= kActiveProbeSpacing);
    if (!admitted) {
        if (m->activeProbeOngoing)
            WiFiLoggingPrint(kWiFiLogNotice, "%s: ActProbe ongoing for %f many seconds\n", fn, t - m->lastActiveProbeTime);
        WiFiLQAMgrStartActiveProbeTimer(m, kActiveProbeSpacing);
        return;
    }
    if (m->activeProbeSize == 0) {
        WiFiLoggingPrint(kWiFiLogError, "%s: Null probe size or Null probeSizeRef\n", fn);
        return;
    }
    auto parameters = prim::dict({{"kWiFiLqaMgrProbeSize", prim::array({int64_t(m->activeProbeSize)})}});
    // The result callback judges a result only in this state, and a further call to this method is
    // refused while it holds. It is undone below if the enqueue fails.
    m->lqaState = kLQAStateBadLinkActiveProbe;
    if (WiFiLQAMgrEnqueueDiagnosticProbe(m, parameters.get(), __WiFiLQAMgrActiveProbeResultCallBack, &m->activeProbeRequest, m) != 0) {
        m->lqaState = kLQAStateBadLink;
        WiFiLoggingPrint(kWiFiLogError, "%s: ActProbeEnqueue Failed, reverting to BadLinkState\n", fn);
        WiFiLQAMgrStartActiveProbeTimer(m, kActiveProbeSpacing);
        return;
    }
    // Credits and event counts are spent only once the request is queued. A failed enqueue keeps
    // them, so the retry 10 seconds later can still be admitted.
    m->activeProbeOngoing = true;
    m->failCredits = 0;
    m->malaiseEventCounts = {};
    m->lastActiveProbeTime = t;
}

void __WiFiLQAMgrActiveProbeTimerCallback(tessel::runloop::Timer*, WiFiLQAMgr* m) {
    if (!m) {
        WiFiLoggingPrint(kWiFiLogError, "%s: LQA mgr is null\n", __func__);
        return;
    }
    __WiFiLQAMgrDoActiveProbe(m);
}

void __WiFiLQAMgrInitProbeResultCallBack(prim::Array* statistics, int32_t error, void* context) {
    auto* m = static_cast<WiFiLQAMgr*>(context);
    if (!m || !m->lqaEnable) return;
    auto* first = firstStatistics(statistics, error, "__WiFiLQAMgrInitProbeResultCallBack", "Init");
    if (!first) return;
    const int64_t sent = first->getInt("kWiFiLqaMgrNumProbesSent").value_or(0);
    const int64_t failed = first->getInt("kWiFiLqaMgrNumProbesFail").value_or(0);
    // Only a complete failure counts as not pingable: 3 sent and 3 failed gives false, 3 sent and
    // 2 failed gives true. With nothing sent there is no evidence against the gateway, so the
    // result is true. An erroneous result returned earlier and left the old value in place.
    m->gatewayPingable = !(sent > 0 && failed == sent);
    WiFiLoggingPrint(kWiFiLogNotice, m->gatewayPingable ? "%s: Gateway pingeable\n" : "%s: Gateway NOT pingeable\n",
                     "__WiFiLQAMgrInitProbeResultCallBack");
}

// Receives the result of an active probe and either asks for a disconnect or returns to the bad
// link state to probe again later.
void __WiFiLQAMgrActiveProbeResultCallBack(prim::Array* statistics, int32_t error, void* context) {
    const char* fn = __func__;
    auto* m = static_cast<WiFiLQAMgr*>(context);
    if (!m || !m->lqaEnable) return;
    // Cleared before the result is examined, so an unusable result does not leave a probe marked
    // as outstanding.
    m->activeProbeOngoing = false;
    ++m->activeProbeResultCount;
    auto* first = firstStatistics(statistics, error, fn, "Active");
    if (!first) return;
    const int64_t sent = first->getInt("kWiFiLqaMgrNumProbesSent").value_or(0);
    const int64_t failed = first->getInt("kWiFiLqaMgrNumProbesFail").value_or(0);
    // The state can change while the ping is running, for instance when the association ends. Such
    // a result no longer describes the present link and must not cause a disconnect.
    if (m->lqaState != kLQAStateBadLinkActiveProbe) {
        WiFiLoggingPrint(kWiFiLogError, "%s: Called from lqaState: %s\n", fn, WiFiLQAMgrStateName(m->lqaState));
        return;
    }
    // Zero pings sent says nothing about the link, so the disconnect check is skipped and probing
    // simply continues.
    if (sent == 0) {
        WiFiLoggingPrint(kWiFiLogError, "%s: LQA mgr No Probes sent\n", fn);
    } else if (__WiFiLQAMgrCheckTriggerDisconnect(m, sent, failed)) {
        // Returns without restoring the bad link state or setting the timer, so what follows is
        // left to the disconnect.
        __WiFiLQAMgrTriggerDisconnect(m, nullptr);
        return;
    }
    WiFiLQAMgrStartActiveProbeTimer(m, kActiveProbeSpacing);
    m->lqaState = kLQAStateBadLink;
}
