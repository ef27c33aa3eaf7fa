/*
 * Builds a report hub from the controller's channel table and copies every element's four value
 * slots into it whenever the statistics' generation has moved.
 */
#include "platform/wifidriver/stats_publisher.h"

#include <vector>

namespace tessel::wifidriver {

bool StatsPublisher::start(const ControllerStats& stats) {
    std::vector<ReportChannel> channels;
    channels.reserve(stats.channels().size());
    for (const auto& c : stats.channels())
        channels.push_back({.id = c.id, .type = c.type, .name = c.name, .group = c.group, .subgroup = c.subgroup,
                            .unit = c.unit});
    hub_ = std::make_unique<ReportHub>(kStatsServiceName, std::move(channels));
    hub_->setServiceClass(kStatsServiceName, {"IO80211Controller"});
    if (!hub_->start()) {
        // Without a hub, poll() and stop() do nothing, so both may be called after a failed start.
        hub_.reset();
        return false;
    }
    poll(stats);
    return true;
}

void StatsPublisher::poll(const ControllerStats& stats) {
    if (!hub_ || stats.generation() == published_) return;
    published_ = stats.generation();
    for (const auto& c : stats.channels()) {
        // The element count is the type's upper half: a type of 3 << 32 | 5 has 3 elements.
        const uint32_t elements = uint32_t(c.type >> 32);
        for (uint32_t e = 0; e < elements; ++e) {
            const auto slots = stats.elementValues(c.id, e);
            for (uint32_t s = 0; s < 4; ++s) hub_->setValue(c.id, e, s, slots[s]);
        }
    }
}

void StatsPublisher::stop() {
    if (hub_) hub_->stop();
    hub_.reset();
}

} // namespace tessel::wifidriver
