// The suggestions service's metrics that mail reports into: events the
// reader was shown through a data-detector link in the application. Counts
// only (the service submits them with its own metrics). Any thread.
#pragma once

#include <atomic>
#include <cstdint>

namespace tessel::hintminer {

class HMSuggestionsMetrics {
public:
    static HMSuggestionsMetrics& shared();
    void recordEventShownThroughDataDetectorLinkInApplication() { ++eventsShown_; }
    uint64_t eventsShownThroughDataDetectorLinks() const { return eventsShown_; }

private:
    std::atomic<uint64_t> eventsShown_{0};
};

} // namespace tessel::hintminer
