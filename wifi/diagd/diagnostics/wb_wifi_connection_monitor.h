// WBWiFiConnectionMonitor: watches whether the Wi-Fi connection still
// carries traffic. Every cycle it runs a small set of tests through the
// diagnostics manager; when one of them fails it waits two seconds, runs a
// larger follow-up set and, when the failure is confirmed and differs from
// the last one it reported, raises event 35 with the reason, the interface
// name and the network's recent failed results. The engine starts it while
// a client has subscribed to event 35, pauses it while the device sleeps or
// Wi-Fi is off and resumes it after a delay.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>

#include "platform/dispatch/dispatch.h"
#include "platform/primlib/values.h"
#include "wifi/diagd/engine/wb_diagnostics_manager.h"
#include "wifi/diagd/engine/wb_wifi_connection_monitor.h"

namespace brisance::status {
class WBStatusManager;
}

namespace tessel::brisance {

inline constexpr int64_t kWBEventDroppedWiFiConnection = 35;

// The reasons of a dropped connection ("WiFiDropReason"), by the test whose
// failure gives them; the smallest one of a set's failures wins.
enum WBWiFiDropReason : int64_t {
    kWBWiFiDropReasonNone = 0,
    kWBWiFiDropReasonLink = 1,      // 52 "Wi-Fi Link"
    kWBWiFiDropReasonPingLAN = 2,   // 3 "Ping LAN (UrlLoader)"
    kWBWiFiDropReasonPingWAN = 3,   // 6 "Ping WAN (UrlLoader)"
    kWBWiFiDropReasonReach = 4,     // 9 "Reach Corvex"
    kWBWiFiDropReasonDNS = 5,       // 7 "Resolve DNS"
    kWBWiFiDropReasonRetrieve = 6,  // 11 "Retrieve Corvex Over WiFi"
};

// The drop reason of a set's results (WBDiagnosticsTestResult): the
// smallest reason among the failed tests, 0 when none of those failed.
// Failures of other tests (23, 32) give no reason.
int64_t WBWiFiDropReasonForResults(const prim::Ref<prim::Array>& results);

// The monitor's time and its delayed work; tests hand in their own so that
// cycles do not wait real seconds.
struct WBConnectionMonitorClock {
    // Seconds since the reference date.
    std::function<double()> now;
    // Runs `work` on `queue` once `seconds` have passed.
    std::function<void(const dispatch::QueuePtr& queue, double seconds, std::function<void()> work)> after;
};
// The system clock and dispatch's delayed blocks.
WBConnectionMonitorClock WBSystemConnectionMonitorClock();

class WBWiFiConnectionMonitor final : public WBConnectionMonitorService {
public:
    // Seconds between cycles, and from a failed first set to its follow-up.
    static constexpr double kCycleInterval = 10;
    static constexpr double kFollowupDelay = 2;

    // Null when the status source or the diagnostics manager is missing, or
    // when the source has no status manager behind it. An unset clock (or
    // member of it) is the system's.
    static std::unique_ptr<WBWiFiConnectionMonitor> create(std::shared_ptr<WBStatusSource> status,
                                                           WBDiagnosticsService* diagnostics,
                                                           WBConnectionMonitorClock clock = {});
    ~WBWiFiConnectionMonitor() override;
    WBWiFiConnectionMonitor(const WBWiFiConnectionMonitor&) = delete;
    WBWiFiConnectionMonitor& operator=(const WBWiFiConnectionMonitor&) = delete;

    // Replaced on the monitor queue, synchronously (directly when on it).
    void setCallback(WBEventCallback callback) override;
    WBEventCallback callback() const override;

    // Asynchronous on the monitor queue.
    void startMonitoring() override;
    void stopMonitoring() override;
    void pauseMonitoring() override;
    // Only while monitoring, and only when the pause would end later than
    // now + `seconds`: the next cycle starts `seconds` + 1 from now.
    void resumeMonitoringAfter(double seconds) override;

    bool isMonitoring() const override;
    // True until the pause time has passed.
    bool isPaused() const override;
    // The reason of the last finished cycle.
    int64_t cachedReason() const;

    // The two test sets (WBDiagnosticsTestRequest, without configuration).
    static prim::Ref<prim::Array> __initialTests();
    static prim::Ref<prim::Array> __followupTests();

    // Runs `tests` through the diagnostics manager; `reply` gets the drop
    // reason and the results, on the monitor queue.
    void __runDiagnosticsTests(prim::Ref<prim::Array> tests,
                               std::function<void(int64_t reason, prim::Ref<prim::Array> results)> reply);

    // The monitor's serial queue.
    const dispatch::QueuePtr& queue() const;

    struct State;

private:
    explicit WBWiFiConnectionMonitor(std::shared_ptr<State> state);
    std::shared_ptr<State> state_;
};

} // namespace tessel::brisance
