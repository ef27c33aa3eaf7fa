// The AVRCP target's pass-through operations as the media commands its
// agent forwards, what the audio side asks of the profile while the
// controller sends nothing, and the two roles' registration.
#include "bluetooth/server/services/avrcp_profile.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "bluetooth/server/services/agents/avrcp_agent.h"
#include "bluetooth/stack/l2cap/tests/l2cap_bringup.h"
#include "bluetooth/stack/profiles/avctp/avctp.h"
#include "bluetooth/stack/profiles/avrcp/avrcp.h"
#include "bluetooth/stack/sdp/sdp.h"
#include "bluetooth/stack/sdp/tests/sdp_record_text.h"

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

// The profile's registration with the stack, on a stack of L2CAP and the
// SDP database alone.
class AVRCPProfileRecords : public ::testing::Test {
protected:
    static void noTimer(uint32_t) {}
    void SetUp() override {
        ASSERT_EQ(l2cap_test::bringUpL2capWithoutThread(noTimer), ZB_OK);
        ASSERT_EQ(ZB_SDPDB_Init(), ZB_OK);
    }
    void TearDown() override {
        ZB_AVRCP_Shutdown();
        ZB_AVCTP_Shutdown();
        ZB_SDPDB_Shutdown();
    }
};

// Peers find both roles: the target that remote controls drive, and the
// controller of a headset's or speaker's volume, each record naming the
// device and its role; stopping the profile takes both away.
TEST_F(AVRCPProfileRecords, TheTargetAndTheControllerAreRegisteredAndRemoved) {
    using sdp_test::hex;
    const std::string provider = "0100 250c" + hex({'A', 'V', 'R', 'C', 'P', ' ', 'D', 'e', 'v', 'i', 'c', 'e'});
    const std::string service = "0101 2515" + hex({'R', 'e', 'm', 'o', 't', 'e', ' ', 'C', 'o', 'n', 't', 'r', 'o',
                                                   'l', ' ', 'D', 'e', 'v', 'i', 'c', 'e'});
    ASSERT_EQ(AVRCPProfile::instance()->registerWithStack(), 0);
    const std::vector<std::string> target = sdp_test::recordAttributes(ZB_AVRCP_TargetRecordHandle());
    ASSERT_GE(target.size(), 2u);
    EXPECT_EQ(target.front(), "0001 3503" "19110c");
    EXPECT_NE(std::find(target.begin(), target.end(), provider), target.end());
    EXPECT_NE(std::find(target.begin(), target.end(), service), target.end());
    // Category 1, player application settings, browsing, multiple players.
    EXPECT_EQ(target.back(), "0311 0900d1");

    ASSERT_NE(ZB_AVRCP_ControllerRecordHandle(), 0u);
    const std::vector<std::string> controller = sdp_test::recordAttributes(ZB_AVRCP_ControllerRecordHandle());
    const std::vector<std::string> expected = {
        "0001 3506" "19110e" "19110f",
        "0004 3510" "3506" "190100" "090017" "3506" "190017" "090104",
        "0009 3508" "3506" "19110e" "090104",
        provider,
        service,
        "0311 090002",
    };
    EXPECT_EQ(controller, expected);
    // A second registration (a restarted profile on a running stack) keeps them.
    EXPECT_EQ(AVRCPProfile::instance()->registerWithStack(), 0);

    EXPECT_EQ(AVRCPProfile::instance()->deregisterFromStack(), 0);
    EXPECT_EQ(ZB_AVRCP_TargetRecordHandle(), 0u);
    EXPECT_EQ(ZB_AVRCP_ControllerRecordHandle(), 0u);
    // AVCTP went with the last role.
    EXPECT_EQ(ZB_AVCTP_Deregister(ZB_AVCTP_PID_AVRCP), ZB_STATUS_INVALID_STATE);
    EXPECT_EQ(AVRCPProfile::instance()->deregisterFromStack(), 0) << "nothing registered is nothing to remove";
}

} // namespace
} // namespace kelp
