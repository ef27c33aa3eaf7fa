// The network-health service: reports a daemon sends (a name and numbered
// qualifiers) and the managed events it hands out, with the notification
// that announces a Wi-Fi trigger-disconnect event.
//
//   auto report = malaise::Report::create("com.corvex.wifimanager.link-quality");
//   report->setQualifier(1, 0);          // value, qualifier number
//   report->send();
//   malaise::fetchEventSeries(state, 7, [](int32_t result, const std::vector<malaise::Event>& events) { ... }, -2);
//   malaise::fetchLatestEvents(1, [](int32_t result, const malaise::Event* event) { ... }, -2);
//
//   malaise::injectEvent(event);         // tests: the service detects one
//   malaise::copySentReports();          // tests: what was sent
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/primlib/values.h"

namespace tessel::malaise {

// Posted (with the newest event's identifier as its state) whenever the
// service has a new Wi-Fi trigger-disconnect event.
inline constexpr const char* kWiFiTriggerDisconnectNotification =
    "com.corvex.malaise.managed_events.wifi-trigger-disconnect";

// Results of the fetches.
inline constexpr int32_t kOK = 0;
inline constexpr int32_t kNotAvailable = 1; // no service: nothing is fetched

// ---- Reports ------------------------------------------------------------------

class Report {
public:
    // Null for a name that is empty, longer than 256 bytes or holds a
    // control character or a space.
    static std::shared_ptr<Report> create(std::string_view name);
    const std::string& name() const { return name_; }
    // A later value of the same qualifier replaces the earlier one.
    void setQualifier(uint64_t value, uint32_t qualifier);
    const std::map<uint32_t, uint64_t>& qualifiers() const { return qualifiers_; }
    // Hands the report to the service; false (and a log line) when there is
    // no service or the record could not be written.
    bool send() const;

private:
    explicit Report(std::string name) : name_(std::move(name)) {}
    std::string name_;
    std::map<uint32_t, uint64_t> qualifiers_;
};

struct SentReport {
    std::string name;
    std::map<uint32_t, uint64_t> qualifiers;
    bool operator==(const SentReport&) const = default;
};

// Every report sent under this TESSEL_ROOT (by any process), oldest first.
std::vector<SentReport> copySentReports();
void clearSentReports();

// ---- Managed events -------------------------------------------------------------

struct Event {
    uint64_t identifier = 0;
    std::string className;
    double time = 0; // absolute time
    uint64_t code = 0;
    std::string reason;
    prim::Ref<prim::Dictionary> details; // may be null
};

// The events up to the one whose identifier is `state` (the notification's
// state), newest first, at most `maxCount`. The completion runs once, on the
// service's own queue. `priority` is the caller's queue priority (accepted,
// not used: the service has one queue).
using SeriesCompletion = std::function<void(int32_t result, const std::vector<Event>& events)>;
void fetchEventSeries(uint64_t state, uint32_t maxCount, SeriesCompletion completion, int priority);

// The newest `count` events (the completion sees the newest one, or null
// when there is none). False, and no completion, when the request is refused:
// no service, a count of 0 or no completion. An accepted request completes
// exactly once, later, on the service's queue.
using LatestCompletion = std::function<void(int32_t result, const Event* event)>;
bool fetchLatestEvents(uint32_t count, LatestCompletion completion, int priority);

// ---- The service side (tests) ----------------------------------------------------

// Keeps the event for later fetches by any process of the root (an
// identifier of 0 gets the next one), sets the notification's state to its
// identifier and posts it. Returns the identifier, or 0 when the event could
// not be kept or the notification not posted (a kept event stays).
uint64_t injectEvent(Event event);
// Without a service, reports are dropped and fetches answer as above; each
// says so in the log.
void setServiceAvailableForTesting(bool available);
// Forgets the root's events and makes the service available again.
void resetForTesting();

} // namespace tessel::malaise
