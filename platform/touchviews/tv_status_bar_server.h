// The status bar server that the system application runs: it takes the
// status bar's raw data record (the platform's fixed layout, filled by the
// system application) with an action mask, and shows the newest one.
// Main thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace tessel::tv {

class TVStatusBarServer {
public:
    // Takes a copy of the record; the server draws the newest.
    static void postStatusBarData(std::span<const uint8_t> data, uint32_t actions);
    // The newest record (empty before the first post) and its action mask.
    static const std::vector<uint8_t>& currentData();
    static uint32_t currentActions();
    // Posts so far (tests).
    static uint64_t postCount();
};

} // namespace tessel::tv
