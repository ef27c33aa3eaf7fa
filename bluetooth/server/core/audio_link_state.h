// The audio link manager's connection counts as the core's sleep check reads
// them: made zeroed on first use with its flag set; the check sums the two
// counters.
#pragma once

#include <atomic>
#include <cstdint>

namespace kelp {

struct AudioLinkSharedState {
    uint8_t flag = 1;
    std::atomic<uint32_t> a2dpConnections{0};
    std::atomic<uint32_t> handsfreeConnections{0};
};
AudioLinkSharedState* audioLinkSharedState();

} // namespace kelp
