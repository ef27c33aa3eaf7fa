// The AVRCP target's pass-through operations as the media commands its
// agent forwards, and what the audio side asks of the profile while the
// controller role is not there.
#include "bluetooth/server/services/avrcp_profile.h"

#include <gtest/gtest.h>

#include <vector>

#include "bluetooth/server/services/agents/avrcp_agent.h"

namespace kelp {
namespace {

TEST(AVRCPProfilePassThrough, OperationsBecomeMediaCommands) {
    constexpr uint8_t kReleased = 0x80;
    struct Case {
        uint8_t operation;
        int32_t command;
    } cases[] = {
        {0x44, kAVRCPCommandPlay},
        {0x44 | kReleased, 0},
        {0x46, kAVRCPCommandPause},
        {0x45, kAVRCPCommandStop},
        {0x4C, kAVRCPCommandPrevious},
        {0x4B, kAVRCPCommandNext},
        {0x41, kAVRCPCommandVolumeUp},
        {0x42, kAVRCPCommandVolumeDown},
        {0x43, kAVRCPCommandMute},
        // Fast forward and rewind are held: both edges go to the service.
        {0x49, kAVRCPCommandFastForwardPressed},
        {0x49 | kReleased, kAVRCPCommandFastForwardReleased},
        {0x48, kAVRCPCommandRewindPressed},
        {0x48 | kReleased, kAVRCPCommandRewindReleased},
        {0x40, 0},
        {0x7E, 0},
        {0x00, 0},
    };
    for (const Case& c : cases) EXPECT_EQ(AVRCPMediaCommandForPassThrough(c.operation), c.command) << int(c.operation);
    // Volume keys reach the agent, which forwards none of them.
    for (int32_t id : {kAVRCPCommandVolumeUp, kAVRCPCommandVolumeDown, kAVRCPCommandMute})
        EXPECT_EQ(AVRCPServiceCommand(id), -1);
}

TEST(AVRCPProfileVolume, NoneKnownAndSendingIsNotReady) {
    float volume = 0.25f;
    EXPECT_FALSE(AVRCPProfile::instance()->getAbsoluteVolume(nullptr, &volume));
    EXPECT_EQ(volume, 0.25f);
    EXPECT_EQ(AVRCPProfile::instance()->sendAbsoluteVolume(nullptr, 0.5f), AVRCPProfile::kNotReady);
    EXPECT_EQ(AVRCPProfile::instance()->connectDevice(nullptr), AVRCPProfile::kNotReady);
}

// The profile goes on the A2DP client's workaround listeners when it
// initialises and comes off at clean-up, through what kelpd installs.
TEST(AVRCPProfileWorkaround, TheProfileRegistersAtInitialiseAndLeavesAtCleanUp) {
    std::vector<bool> calls;
    AVRCPProfile::setWorkaroundRegistration([&](bool add) { calls.push_back(add); });
    EXPECT_EQ(AVRCPProfile::instance()->initialize(), 0);
    EXPECT_EQ(AVRCPProfile::instance()->cleanup(), 0);
    AVRCPProfile::setWorkaroundRegistration(nullptr);
    EXPECT_EQ(calls, (std::vector<bool>{true, false}));
    // Without a registration nothing is called; a device without a link
    // is ignored.
    EXPECT_EQ(AVRCPProfile::instance()->initialize(), 0);
    AVRCPProfile::instance()->workaroundDeviceConnected(nullptr);
    AVRCPProfile::instance()->workaroundStartReceived(nullptr);
    EXPECT_EQ(calls.size(), 2u);
}

} // namespace
} // namespace kelp
