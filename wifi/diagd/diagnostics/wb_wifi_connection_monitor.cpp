/*
 * Watches a Wi-Fi connection by running diagnostics tests in repeated cycles and reports a dropped
 * connection through one callback. A timer starts a short test set; when it shows a failure, a
 * larger set runs after a delay, and only a failure in that second set can raise an event. A cycle
 * arms the next one at its end, so a cycle whose reply finds monitoring stopped or paused ends the
 * chain. All of this lives in a shared State confined to one queue, which pending blocks keep
 * alive after the monitor itself is gone.
 */
#include "wifi/diagd/diagnostics/wb_wifi_connection_monitor.h"

#include <algorithm>
#include <chrono>
#include <limits>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "wifi/diagd/engine/wb_model.h"
#include "wifi/diagd/engine/wb_request_queue.h"
#include "wifi/diagd/status/engine_status_source.h"
#include "wifi/diagd/status/status_manager.h"

namespace tessel::brisance {

namespace {

// The tests whose failure gives a reason, with that reason.
constexpr std::pair<int64_t, int64_t> kReasonOfTest[] = {
    {52, kWBWiFiDropReasonLink},  {3, kWBWiFiDropReasonPingLAN}, {6, kWBWiFiDropReasonPingWAN},
    {9, kWBWiFiDropReasonReach},  {7, kWBWiFiDropReasonDNS},     {11, kWBWiFiDropReasonRetrieve},
};

prim::Ref<prim::Array> testRequests(std::initializer_list<int64_t> ids) {
    auto out = prim::Array::make();
    for (int64_t id : ids) {
        auto request = WBDiagnosticsTestRequest::make();
        request->setTestID(id);
        out->append(request);
    }
    return out;
}

} // namespace

// Reduces a result list to one reason: the smallest reason value among the failed tests found in
// kReasonOfTest, whatever the order of the results. If tests 3 and 7 both fail, the smaller of
// kWBWiFiDropReasonPingLAN and kWBWiFiDropReasonDNS is returned. Null results, results without a
// test id and failures of tests outside the table count as no reason.
int64_t WBWiFiDropReasonForResults(const prim::Ref<prim::Array>& results) {
    int64_t reason = kWBWiFiDropReasonNone;
    if (!results) return reason;
    for (const auto& value : *results) {
        auto result = prim::cast<WBDiagnosticsTestResult>(value);
        if (!result || result->didPass() || !result->testID()) continue;
        for (auto [test, r] : kReasonOfTest)
            if (test == *result->testID() && (reason == kWBWiFiDropReasonNone || r < reason)) reason = r;
    }
    return reason;
}

WBConnectionMonitorClock WBSystemConnectionMonitorClock() {
    WBConnectionMonitorClock clock;
    clock.now = [] { return prim::Date::now()->secondsSinceReferenceDate(); };
    clock.after = [](const dispatch::QueuePtr& queue, double seconds, std::function<void()> work) {
        // A negative delay is raised to zero, so the work is still queued rather than run inline.
        const auto delay =
            std::chrono::duration_cast<dispatch::Duration>(std::chrono::duration<double>(std::max(seconds, 0.0)));
        queue->asyncAfter(delay, std::move(work));
    };
    return clock;
}

// Everything the monitor's blocks touch. Blocks that may outlive the
// monitor (the manager's replies, delayed work) hold it and find `alive`
// cleared; every field is read and written on the queue only.
struct WBWiFiConnectionMonitor::State : std::enable_shared_from_this<State> {
    State(std::shared_ptr<::brisance::status::WBStatusManager> s, WBDiagnosticsService* d, WBConnectionMonitorClock c)
        : queue("com.corvex.wifibrisance.wifi-conn-monitor"), status(std::move(s)), diagnostics(d),
          clock(std::move(c)) {}

    WBManagerQueue queue;
    std::shared_ptr<::brisance::status::WBStatusManager> status;
    // Not owned, so the service must outlive the monitor; the destructor sets it to null on the
    // queue.
    WBDiagnosticsService* diagnostics;
    WBConnectionMonitorClock clock;
    WBEventCallback droppedWiFiConnectionCallback;
    bool alive = true;
    bool isMonitoring = false;
    // In the seconds of clock.now(). Zero means no pause was set, and the largest double means
    // paused until a resume.
    double isPausedUntil = 0;
    // The reason of the last completed cycle, kept so that a lasting failure is reported once.
    int64_t cachedReason = kWBWiFiDropReasonNone;
    // The one-shot timer: armed for the generation it carries; a new arming
    // or an idle timer makes earlier firings stale.
    uint64_t timerGeneration = 0;

    bool active() const { return alive && isMonitoring && clock.now() > isPausedUntil; }

    void idleTimer() { ++timerGeneration; }

    // Nothing is cancelled here; raising the generation turns every earlier firing into a no-op.
    // If this call takes generation 5 and idleTimer() then moves it to 6, the block carrying 5
    // fires and does nothing. At most one armed timer is therefore live.
    void armTimer(double seconds) {
        const uint64_t generation = ++timerGeneration;
        clock.after(queue.queue(), seconds, [self = shared_from_this(), generation] {
            if (self->alive && generation == self->timerGeneration) self->cycle();
        });
    }

    std::optional<std::string> ssidString() const {
        auto wifi = status ? status->wifi() : nullptr;
        return wifi ? wifi->ssidString() : std::nullopt;
    }

    // Must run on the queue while alive is set, because diagnostics is null afterwards. The error
    // of the reply is not looked at: only the results decide the reason, and the reply is dropped
    // when the monitor has gone in the meantime.
    void runTests(prim::Ref<prim::Array> tests, std::function<void(int64_t, prim::Ref<prim::Array>)> reply) {
        auto request = std::make_shared<WBDiagnosticsTestRequestInternal>();
        request->uuid = prim::UUID::random();
        request->tests = std::move(tests);
        // Called on the manager's queue; the answer moves to the monitor's.
        request->reply = [self = shared_from_this(), reply = std::move(reply)](prim::Ref<prim::Error>,
                                                                                prim::Ref<prim::Array> results) {
            const int64_t reason = WBWiFiDropReasonForResults(results);
            self->queue.queue()->async([self, reply, reason, results] {
                if (self->alive) reply(reason, results);
            });
        };
        diagnostics->addRequest(std::move(request));
    }

    // Step 1: the timer fired.
    void cycle() {
        // The name is taken before the tests run and carried through the cycle, so the event can
        // still find this network's history if the link is lost meanwhile.
        auto ssid = ssidString();
        runTests(__initialTests(), [self = shared_from_this(), ssid](int64_t reason, prim::Ref<prim::Array>) {
            self->initialReply(reason, ssid);
        });
    }

    // Step 2; step 3 two seconds later.
    void initialReply(int64_t reason, const std::optional<std::string>& ssid) {
        if (!active()) return;
        if (reason == kWBWiFiDropReasonNone) {
            cachedReason = kWBWiFiDropReasonNone;
            armTimer(kCycleInterval);
            return;
        }
        // This delay does not carry a timer generation, so a stop or pause during it takes effect
        // through the active() check inside the block.
        clock.after(queue.queue(), kFollowupDelay, [self = shared_from_this(), ssid] {
            if (!self->active()) return;
            self->runTests(__followupTests(), [self, ssid](int64_t r, prim::Ref<prim::Array>) {
                self->followupReply(r, ssid);
            });
        });
    }

    // Step 4.
    void followupReply(int64_t reason, const std::optional<std::string>& ssid) {
        if (!active()) return;
        // Only a change of reason raises an event. The same failure in two cycles gives one event;
        // with a passing cycle in between it gives two, since the pass resets cachedReason. A
        // different reason is reported at once, without a pass first.
        if (reason > kWBWiFiDropReasonNone && reason != cachedReason) {
            auto event = makeEvent(reason, ssid);
            if (droppedWiFiConnectionCallback) droppedWiFiConnectionCallback(event);
        }
        cachedReason = reason;
        armTimer(kCycleInterval);
    }

    WBEventRef makeEvent(int64_t reason, const std::optional<std::string>& ssid) {
        auto info = prim::Dictionary::make();
        auto wifi = status ? status->wifi() : nullptr;
        if (wifi) info->set("InterfaceName", prim::str(wifi->interfaceName()));
        info->set("WiFiDropReason", prim::num(reason));
        if (auto results = historyOf(ssid)) info->set("DiagnosticsTestResults", results);
        auto event = WBEvent::make();
        event->setEventID(kWBEventDroppedWiFiConnection);
        event->setTimestamp(clock.now());
        event->setInfo(info);
        return event;
    }

    // Every result the manager keeps for the network, by test id; null when
    // there is no name or no entry.
    prim::Ref<prim::Array> historyOf(const std::optional<std::string>& ssid) {
        if (!ssid) return nullptr;
        auto history = diagnostics->diagnosticsHistory();
        auto entry = history ? history->getDict(*ssid) : nullptr;
        if (!entry) return nullptr;
        std::vector<std::pair<int64_t, prim::Ref<prim::Value>>> byTest;
        for (const auto& e : *entry) {
            auto id = prim::cast<prim::Number>(e.key);
            // A key that is not a number sorts as id 0. The stable sort below keeps entries with
            // equal ids in the order the dictionary gave them.
            byTest.emplace_back(id ? id->int64Value() : 0, e.value);
        }
        std::stable_sort(byTest.begin(), byTest.end(),
                         [](const auto& a, const auto& b) { return a.first < b.first; });
        auto out = prim::Array::make();
        for (auto& [id, value] : byTest) out->append(value);
        return out;
    }
};

// Returns null when status or diagnostics is missing, or when the source yields no status manager.
// Each clock function is filled in separately, so a caller may replace only one of them.
std::unique_ptr<WBWiFiConnectionMonitor> WBWiFiConnectionMonitor::create(std::shared_ptr<WBStatusSource> status,
                                                                         WBDiagnosticsService* diagnostics,
                                                                         WBConnectionMonitorClock clock) {
    if (!status || !diagnostics) return nullptr;
    auto manager = ::brisance::status::WBStatusManagerOfSource(status);
    if (!manager) return nullptr;
    auto system = WBSystemConnectionMonitorClock();
    if (!clock.now) clock.now = system.now;
    if (!clock.after) clock.after = system.after;
    return std::unique_ptr<WBWiFiConnectionMonitor>(
        new WBWiFiConnectionMonitor(std::make_shared<State>(std::move(manager), diagnostics, std::move(clock))));
}

WBWiFiConnectionMonitor::WBWiFiConnectionMonitor(std::shared_ptr<State> state) : state_(std::move(state)) {}

// Clearing the fields on the queue keeps this from overlapping a running block. Blocks still
// pending hold State and find alive false when their turn comes.
WBWiFiConnectionMonitor::~WBWiFiConnectionMonitor() {
    // After this no block of the monitor touches the managers.
    state_->queue.onQueue([&] {
        state_->alive = false;
        state_->droppedWiFiConnectionCallback = nullptr;
        state_->status.reset();
        state_->diagnostics = nullptr;
    });
}

const dispatch::QueuePtr& WBWiFiConnectionMonitor::queue() const { return state_->queue.queue(); }

void WBWiFiConnectionMonitor::setCallback(WBEventCallback callback) {
    state_->queue.onQueue([&] { state_->droppedWiFiConnectionCallback = std::move(callback); });
}

WBEventCallback WBWiFiConnectionMonitor::callback() const {
    WBEventCallback out;
    state_->queue.onQueue([&] { out = state_->droppedWiFiConnectionCallback; });
    return out;
}

// A second call while monitoring changes nothing, so it does not restart a cycle already under
// way.
void WBWiFiConnectionMonitor::startMonitoring() {
    state_->queue.queue()->async([s = state_] {
        if (!s->alive || s->isMonitoring) return;
        s->isMonitoring = true;
        s->armTimer(0);
    });
}

// Leaves cachedReason and any pause untouched, so a restart does not report the same reason again
// unless a cycle has passed in between.
void WBWiFiConnectionMonitor::stopMonitoring() {
    state_->queue.queue()->async([s = state_] {
        if (!s->isMonitoring) return;
        s->isMonitoring = false;
        s->idleTimer();
    });
}

// Tests already running are not cancelled; their replies fail the active() check and arm nothing,
// which leaves the restart to resumeMonitoringAfter().
void WBWiFiConnectionMonitor::pauseMonitoring() {
    state_->queue.queue()->async([s = state_] {
        s->idleTimer();
        s->isPausedUntil = std::numeric_limits<double>::max();
    });
}

void WBWiFiConnectionMonitor::resumeMonitoringAfter(double seconds) {
    state_->queue.queue()->async([s = state_, seconds] {
        if (!s->alive || !s->isMonitoring) return;
        const double until = s->clock.now() + seconds;
        // A resume can only bring the end of a pause forward. With a pause until 105, a call at
        // 101 for 10 seconds gives 111 and is ignored, while one for 1 second gives 102 and is
        // taken. Without a pause, or after one has expired, it returns here and leaves the armed
        // timer alone.
        if (s->isPausedUntil <= until) return;
        // The extra second puts the firing past the end of the pause, as active() needs a time
        // strictly later than isPausedUntil: resuming at 100 for 5 seconds ends the pause at 105
        // and fires at 106.
        s->armTimer(seconds + 1);
        s->isPausedUntil = until;
    });
}

bool WBWiFiConnectionMonitor::isMonitoring() const {
    bool out = false;
    state_->queue.onQueue([&] { out = state_->isMonitoring; });
    return out;
}

bool WBWiFiConnectionMonitor::isPaused() const {
    bool out = false;
    // The exact opposite of the time check in active(), so the moment equal to isPausedUntil still
    // counts as paused.
    state_->queue.onQueue([&] { out = !(state_->clock.now() > state_->isPausedUntil); });
    return out;
}

int64_t WBWiFiConnectionMonitor::cachedReason() const {
    int64_t out = 0;
    state_->queue.onQueue([&] { out = state_->cachedReason; });
    return out;
}

// Test 32 has no entry in kReasonOfTest, so its failure alone does not lead to the follow-up
// tests; the same holds for 23 in the follow-up set and an event.
prim::Ref<prim::Array> WBWiFiConnectionMonitor::__initialTests() { return testRequests({52, 3, 6, 7, 9, 11, 32}); }

prim::Ref<prim::Array> WBWiFiConnectionMonitor::__followupTests() {
    return testRequests({52, 3, 6, 7, 9, 11, 23, 32});
}

// Moves to the queue first because runTests() uses fields confined to it. The reply arrives on
// that queue too, and is never called if the monitor is destroyed before then.
void WBWiFiConnectionMonitor::__runDiagnosticsTests(
    prim::Ref<prim::Array> tests, std::function<void(int64_t reason, prim::Ref<prim::Array> results)> reply) {
    state_->queue.queue()->async([s = state_, tests = std::move(tests), reply = std::move(reply)]() mutable {
        if (s->alive) s->runTests(std::move(tests), std::move(reply));
    });
}

} // namespace tessel::brisance
