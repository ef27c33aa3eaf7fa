// The program's publisher of the controller's statistics: a reporting
// driver service "CorvexWLANStatistics" of class "IO80211Controller" whose
// legend is the channel table of controller_stats.h, and the report hub
// "IOReportHub" serving its values to other processes. poll() copies the
// core's counters into the hub when they moved.
#pragma once

#include <cstdint>
#include <memory>

#include "platform/wifidriver/driver.h"
#include "platform/wifidriver/report_hub.h"

namespace tessel::wifidriver {

inline constexpr const char* kStatsServiceName = "CorvexWLANStatistics";

class StatsPublisher {
public:
    // False (logged by the caller) when the hub cannot be served.
    bool start(const ControllerStats& stats);
    void poll(const ControllerStats& stats);
    void stop();

private:
    std::unique_ptr<ReportHub> hub_;
    uint64_t published_ = UINT64_MAX;
};

} // namespace tessel::wifidriver
