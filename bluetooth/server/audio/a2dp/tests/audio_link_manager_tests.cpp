// The audio link manager's clock-align holder: made for a playing sink
// only on controllers that align clocks, gone when the stream stops; and
// host ticks in each unit.
#include "bluetooth/server/audio/a2dp/audio_link_manager.h"

#include <gtest/gtest.h>

namespace kelp {
namespace {

TEST(AudioLinkManager, ClockAlignFollowsTheChipsetAndTheDebugKey) {
    const struct {
        bool disabled;
        uint32_t chipset;
        bool wanted;
    } cases[] = {{false, 13, true}, {false, 1999, true}, {false, 12, false}, {false, 2000, false},
                 {true, 100, false}, {false, 0, false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.chipset);
        EXPECT_EQ(AudioLinkManager::clockAlignWanted(c.disabled, c.chipset), c.wanted);
    }
}

TEST(AudioLinkManager, AStopDropsTheHolder) {
    AudioLinkManager manager;
    manager.a2dpStreamingChanged(nullptr, 7, false, false, 0);
    EXPECT_FALSE(manager.isCurrentClockAlignContext(1));
    manager.reportPacketSent();
    manager.reportPacketPurged(1, 20);
    EXPECT_EQ(manager.packetsSent(), 1u);
    EXPECT_EQ(manager.packetsPurged(), 1u);
}

TEST(AudioLinkManager, TicksInEachUnit) {
    EXPECT_FLOAT_EQ(AudioLinkManager::hostTicksToTime(2'500'000'000ull, 0), 2.5f);
    EXPECT_FLOAT_EQ(AudioLinkManager::hostTicksToTime(2'500'000ull, 1), 2.5f);
    EXPECT_FLOAT_EQ(AudioLinkManager::hostTicksToTime(2'500'999ull, 2), 2500.0f);
    EXPECT_FLOAT_EQ(AudioLinkManager::hostTicksToTime(1000, 3), 0.0f);
}

} // namespace
} // namespace kelp
