/*
 * Drives the LE audio profile with the commands an earpiece sends and checks the recorded calls,
 * the session states and the published device. Each fixture test starts with a fresh profile over
 * the recording environment, where a call is a string such as "error 1 7/6" that begins with its
 * name and link. Time does not have to pass, because the tests fire timers by their length in
 * milliseconds. Tests that compare the whole call list clear it first, so that only the step under
 * test shows. The last test checks the packing of the system version without a profile.
 */
#include <gtest/gtest.h>

#include "bluetooth/server/audio/lea/tests/lea_fixture.h"
#include "platform/log/log.h"
#include "platform/testing/testing.h"

namespace kelp::lea_testing {
namespace {


TEST_F(LEAProfileTest, VersionCommandsOpenAtMostTwoSessions) {
    // A connection without a known device.
    profile_->handleVersion(link(9), 1, 76, 0, 0);
    // The fixture knows links 1 to 4, so link 9 has no device; the answer 1/3 differs from the 1/7
    // of a refused known device.
    EXPECT_TRUE(env_->called("error 9 1/3"));

    profile_->handleVersion(link(1), 1, 76, 2, 3);
    // 3089 is 12 * 256 + 16 + 1, the value the last test expects for "12.1.1".
    EXPECT_TRUE(env_->called("version 1 1/76/7/3089"));
    EXPECT_EQ(protocol(1), kLEAProtocolWaitingForCapabilities);
    ASSERT_EQ(env_->timers.size(), 1u);
    // 3000 is the stall time-out of WaitingForCapabilities, armed on entry.
    EXPECT_EQ(env_->timers[0].milliseconds, 3000u);

    // A second version on the same link is ignored.
    env_->clear();
    profile_->handleVersion(link(1), 1, 76, 2, 3);
    EXPECT_TRUE(env_->calls.empty());

    profile_->handleVersion(link(2), 1, 76, 2, 3);
    EXPECT_TRUE(session(2)->secondary);
    env_->clear();
    // Link 3 has a known device, so the refusal comes from the two sessions already open.
    profile_->handleVersion(link(3), 1, 76, 2, 3);
    EXPECT_EQ(env_->calls, std::vector<std::string>({"error 3 1/7"}));
    EXPECT_EQ(session(3), nullptr);

    // A disabled device is refused too.
    profile_->handleRestart(link(2));
    env_->tags[{uuidOf(3), "DisableLEA"}] = true;
    env_->clear();
    profile_->handleVersion(link(3), 1, 76, 2, 3);
    EXPECT_EQ(env_->calls, std::vector<std::string>({"error 3 1/7"}));
}

TEST_F(LEAProfileTest, ASecondaryKeepsItsMarkAndANewcomerJoinsAsPrimaryInFront) {
    profile_->handleVersion(link(1), 1, 76, 0, 0);
    profile_->handleVersion(link(2), 1, 76, 0, 0);
    ASSERT_EQ(profile_->sessions().size(), 2u);
    EXPECT_FALSE(profile_->sessions()[0]->secondary);
    EXPECT_TRUE(profile_->sessions()[1]->secondary);

    profile_->handleDisconnected(link(1));
    ASSERT_EQ(profile_->sessions().size(), 1u);
    // The earpiece left behind is not promoted, which leaves the primary's place to the next one.
    EXPECT_TRUE(session(2)->secondary);

    profile_->handleVersion(link(3), 1, 76, 0, 0);
    ASSERT_EQ(profile_->sessions().size(), 2u);
    // The newcomer takes index 0 although it arrived later, so the order of the list follows the
    // mark and not the time of arrival.
    EXPECT_EQ(profile_->sessions()[0]->connection, link(3));
    EXPECT_FALSE(session(3)->secondary);
}

TEST_F(LEAProfileTest, CommandsInTheWrongStateAreAnsweredWithTheirErrors) {
    struct Case {
        const char* what;
        std::function<void()> send;
        const char* answer;
    };
    // The cases share this session: a refused command must leave it waiting for capabilities,
    // which the loop checks after each one.
    profile_->handleVersion(link(1), 1, 76, 0, 0);
    const uint8_t codecs[] = {1};
    // In these answers the number before the slash goes with the command. The one after it is 3
    // for a wrong state or an absent session, and 6 when passthrough finds no receiver.
    const Case cases[] = {
        {"codec list before capabilities", [&] { profile_->handleSupportedCodecList(link(1), codecs, 1); },
         "error 1 2/3"},
        {"codec ready", [&] { profile_->handleCodecReady(link(1), 5); }, "error 1 4/3"},
        {"set volume before the codec list", [&] { profile_->handleSetVolume(link(1), 5); }, "error 1 10/3"},
        {"capabilities without a session", [&] { profile_->handleCapabilities(link(2), 60, 1); }, "error 2 12/3"},
        {"passthrough without a session", [&] { profile_->handlePassthrough(link(2), codecs, 1); }, "error 2 7/3"},
        {"passthrough with no one to forward to", [&] { profile_->handlePassthrough(link(1), codecs, 1); },
         "error 1 7/6"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        env_->clear();
        c.send();
        EXPECT_EQ(env_->calls, std::vector<std::string>({c.answer}));
        EXPECT_EQ(protocol(1), kLEAProtocolWaitingForCapabilities);
    }
    // Ignored without an answer.
    env_->clear();
    profile_->handleStreamReady(link(1));
    profile_->handleError(link(1), 3, 4);
    profile_->handleAudio(link(1), codecs, 1);
    profile_->handleStreamReady(link(2));
    profile_->handleRestart(link(2));
    profile_->handleConnectionUpdated(link(2), 3);
    EXPECT_TRUE(env_->calls.empty());

    // Capabilities a second time are out of turn as well.
    profile_->handleCapabilities(link(1), 40, 1);
    ASSERT_EQ(protocol(1), kLEAProtocolWaitingForSupportedCodecList);
    env_->clear();
    // The first capabilities moved the session on, so a repeat gets the same error as capabilities
    // without a session, and the state stays.
    profile_->handleCapabilities(link(1), 60, 1);
    EXPECT_EQ(env_->calls, std::vector<std::string>({"error 1 12/3"}));
    EXPECT_EQ(protocol(1), kLEAProtocolWaitingForSupportedCodecList);
}

TEST_F(LEAProfileTest, TheFirstEarpiecePublishesOneDeviceAtTheSmallerPacketSize) {
    // The earpiece announces 60 but the controller's buffer holds 40, so the pair must run at 40.
    env_->leAudioBufferSize = 40;
    checkIn(1, 60, kOutput | kStereo | kMixing, {1, 5, 9});
    EXPECT_EQ(protocol(1), kLEAProtocolPendingEncryption);
    EXPECT_EQ(profile_->maxPacketSize(), 40u);
    ASSERT_NE(device(), nullptr);
    EXPECT_EQ(env_->created.size(), 1u);
    EXPECT_EQ(device()->deviceUID(), LeDeviceUuidString(uuidOf(1)) + "-tlea");
    int32_t direction = 0;
    EXPECT_TRUE(device()->getDirection(&direction));
    EXPECT_EQ(direction, 2);
    bool stereo = false;
    EXPECT_TRUE(device()->getIsStereo(&stereo));
    EXPECT_TRUE(stereo);

    // The second earpiece of the pair joins the same device.
    checkIn(2, 60, kOutput | kStereo | kRight);
    EXPECT_EQ(protocol(2), kLEAProtocolPendingEncryption);
    // Still one creation: a second device for the pair would make this 2.
    EXPECT_EQ(env_->created.size(), 1u);
}

TEST_F(LEAProfileTest, SetUpWithoutTheControllersBufferSizeOrWithoutOutputPublishesNothing) {
    // With no buffer size the session still goes on to PendingEncryption, but no device is
    // published.
    env_->leAudioBufferSize.reset();
    checkIn(1, 60, kOutput);
    EXPECT_EQ(protocol(1), kLEAProtocolPendingEncryption);
    EXPECT_EQ(device(), nullptr);
    EXPECT_TRUE(env_->created.empty());
    // Ends the session so that link 1 can check in again from the start.
    profile_->handleRestart(link(1));

    env_->leAudioBufferSize = 60;
    env_->clear();
    checkIn(1, 60, kStereo);
    // The check-in records other calls too, such as the version answer, so this looks for the one
    // error and does not compare the whole list.
    EXPECT_TRUE(env_->called("error 1 12/8"));
    // Invalid and not 99, the helper's value for no session: the refused session still exists.
    EXPECT_EQ(protocol(1), kLEAProtocolInvalid);
    EXPECT_EQ(device(), nullptr);
}

TEST_F(LEAProfileTest, IncompatibleSecondEarpiecesAreRefused) {
    struct Case {
        const char* what;
        uint8_t firstSize, firstFlags, secondSize, secondFlags;
        bool compatible;
    };
    const Case cases[] = {
        {"different packet sizes", 60, kOutput, 40, kOutput, false},
        {"a stereo pair without a right channel", 60, kOutput | kStereo, 60, kOutput | kStereo, false},
        {"mono with stereo", 60, kOutput, 60, kOutput | kStereo, false},
        {"stereo with mono", 60, kOutput | kStereo | kRight, 60, kOutput, false},
        {"second without output", 60, kOutput, 60, 0, false},
        {"a stereo pair", 60, kOutput | kStereo, 60, kOutput | kStereo | kRight, true},
        {"two mono earpieces", 60, kOutput, 60, kOutput, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // The framework sets the fixture up once per test, not per case, so each case rebuilds it
        // by hand to be rid of the last pair.
        TearDown();
        SetUp();
        checkIn(1, c.firstSize, c.firstFlags);
        env_->clear();
        checkIn(2, c.secondSize, c.secondFlags);
        EXPECT_EQ(env_->called("error 2 12/8"), !c.compatible);
        EXPECT_EQ(protocol(2), c.compatible ? kLEAProtocolPendingEncryption : kLEAProtocolInvalid);
        // Refusing the second earpiece must not take down the device that the first one published.
        EXPECT_NE(device(), nullptr);
    }
}

// The codec the media server names is looked up at the pair's packet size.
TEST_F(LEAProfileTest, SelectCodecTakesTheEntryOfTheCurrentPacketSize) {
    struct Case {
        uint32_t bufferSize;
        int32_t codec;
        int frameSize; // 0: none selected
    };
    // Codec 0x105 finds the same entry as 5, so the low byte decides. At 50 there is no table and
    // at 56 no codec 1, so both leave the codec null.
    const Case cases[] = {{40, 5, 156}, {56, 5, 165}, {60, 5, 177}, {60, 0x105, 177}, {50, 5, 0}, {56, 1, 0}};
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "size " << c.bufferSize << " codec " << c.codec);
        TearDown();
        SetUp();
        env_->leAudioBufferSize = c.bufferSize;
        checkIn(1, 60, kOutput);
        profile_->selectCodec(device(), c.codec);
        const LEACodecDescriptor* codec = profile_->audioContext()->codec;
        EXPECT_EQ(codec ? int(codec->frameSize) : 0, c.frameSize);
        // The request stays marked as pending even when the lookup found no codec.
        EXPECT_TRUE(session(1)->selectCodecPending);
    }
}

TEST_F(LEAProfileTest, AStreamStartsThroughEncryptionCodecReadyAndTheLinkInterval) {
    checkIn(1, 60, kOutput | kStreamReady);
    profile_->selectCodec(device(), 1); // interval 3
    // Unlike the codec's interval of 3, so the profile has to ask for a change and the link passes
    // through InFlux.
    env_->intervals[link(1)] = 6;
    env_->clear();
    memory_.startIO(device());
    EXPECT_EQ(env_->calls, std::vector<std::string>({"mode 1 0/0", "refresh 1"}));
    EXPECT_EQ(protocol(1), kLEAProtocolWaitingForEncryption);
    EXPECT_TRUE(env_->streamingFlag);
    // The send thread exists as soon as I/O starts, before encryption is done and before any
    // session streams.
    ASSERT_NE(thread(), nullptr);

    env_->clear();
    profile_->handleEncryptionRefreshed(link(1));
    EXPECT_EQ(env_->calls, std::vector<std::string>({"select 1 1/60/3/0"}));
    EXPECT_EQ(protocol(1), kLEAProtocolWaitingForCodecReady);

    env_->clear();
    profile_->handleCodecReady(link(1), 100);
    int32_t latency = 0;
    EXPECT_TRUE(AudioValueAsInt32(device()->copyProperty("kBTAudioMsgPropertyLatency"), &latency));
    // 1350 equals the start value 1250 plus the 100 that came with codec ready.
    EXPECT_EQ(latency, 1350);
    // Start value 1250 for the primary; the link runs at another interval.
    EXPECT_EQ(env_->calls, std::vector<std::string>({"start 1 short/0/1250/1", "interval 1 3"}));
    EXPECT_EQ(linkState(1), kLEALinkInFlux);
    // The earpiece announced kStreamReady, so the session waits for that command. In the next test
    // the flag is absent and sessions reach Streaming without it.
    EXPECT_EQ(protocol(1), kLEAProtocolWaitingForStreamReady);

    profile_->handleStreamReady(link(1));
    EXPECT_EQ(protocol(1), kLEAProtocolStreaming);
    profile_->handleConnectionUpdated(link(1), 3);
    // Protocol and link state advance separately, and a session counts as streaming only when both
    // say so.
    EXPECT_EQ(linkState(1), kLEALinkStreaming);

    // The media server stops: stop stream, back to Idle.
    env_->clear();
    profile_->streamDidStop(device());
    EXPECT_EQ(env_->calls, std::vector<std::string>({"flush", "stop 1"}));
    EXPECT_EQ(protocol(1), kLEAProtocolIdle);
    EXPECT_FALSE(env_->streamingFlag);
    EXPECT_EQ(profile_->audioContext()->sendThread, nullptr);
}

TEST_F(LEAProfileTest, ASecondaryStartsWithZeroAndBcmControllersKeepZero) {
    env_->bcm = true;
    checkIn(1, 60, kOutput);
    checkIn(2, 60, kOutput);
    env_->clear();
    // Both links already run at 3, the interval of codec 1, so they reach Streaming without a
    // connection update.
    stream({1, 2}, 1, 3);
    EXPECT_TRUE(env_->called("start 1 short/0/1250/0"));
    EXPECT_TRUE(env_->called("start 2 short/0/0/0"));
    EXPECT_TRUE(env_->called("mode 2 0/1"));
    EXPECT_EQ(protocol(1), kLEAProtocolStreaming);
    EXPECT_EQ(protocol(2), kLEAProtocolStreaming);
    EXPECT_EQ(linkState(2), kLEALinkStreaming);

    // Stop goes only to streaming sessions; the Idle one hears nothing.
    profile_->streamDidStop(device());
    env_->clear();
    profile_->streamDidStop(device());
    EXPECT_EQ(env_->calls, std::vector<std::string>({"flush"}));
}

TEST_F(LEAProfileTest, StallsOfEncryptionAndOfTheLinkDisconnectOthersAreOnlyLogged) {
    checkIn(1, 60, kOutput);
    profile_->selectCodec(device(), 1);
    memory_.startIO(device());
    ASSERT_EQ(protocol(1), kLEAProtocolWaitingForEncryption);
    env_->clear();
    env_->fire(3000); // the capabilities and codec list timers: replaced, nothing
    EXPECT_TRUE(env_->calls.empty());
    // The link is not in flux yet, so the only current timer of this length is the one for
    // encryption.
    env_->fire(6000);
    EXPECT_EQ(env_->calls, std::vector<std::string>({"disconnect 1"}));

    // Codec ready's stall is only reported.
    profile_->handleEncryptionRefreshed(link(1));
    ASSERT_EQ(protocol(1), kLEAProtocolWaitingForCodecReady);
    env_->clear();
    // The log is the only trace of this stall, as no call is made and the state stays.
    tessel::testing::FileMark log(tessel::log::logFilePath());
    env_->fire(5000);
    EXPECT_TRUE(env_->calls.empty());
    EXPECT_TRUE(log.has("Protocol state is stalled for device")) << log.text();
    EXPECT_EQ(protocol(1), kLEAProtocolWaitingForCodecReady);

    // A link that stays in flux is ended.
    env_->intervals[link(1)] = 6;
    profile_->handleCodecReady(link(1), 0);
    ASSERT_EQ(linkState(1), kLEALinkInFlux);
    env_->clear();
    env_->fire(6000);
    // Exactly one disconnect: the earlier encryption timer has the same length but is no longer
    // current and must not act.
    EXPECT_EQ(env_->calls, std::vector<std::string>({"disconnect 1"}));
}

TEST_F(LEAProfileTest, VolumeCommandsAreLimitedToOnePerHundredMilliseconds) {
    checkIn(1, 60, kOutput);
    env_->clear();
    for (int i = 1; i <= 10; ++i) {
        device()->setVolumeScalar(float(i) / 10.0f);
        profile_->volumeUpdate(device(), float(i) / 10.0f);
    }
    // The first update goes out at once: 0.1 * 255 = 25.5, cut to 25. The other nine come before
    // the 100 milliseconds are over and send nothing.
    EXPECT_EQ(env_->calls, std::vector<std::string>({"volume 1 25"}));
    env_->clear();
    // One timer serves all ten updates and sends the latest volume, 1.0 as 255; the values between
    // are dropped.
    EXPECT_EQ(env_->fire(100), 1u);
    EXPECT_EQ(env_->calls, std::vector<std::string>({"volume 1 255"}));
    // The value already sent is not sent again.
    env_->clear();
    env_->fire(100);
    EXPECT_TRUE(env_->calls.empty());
}

TEST_F(LEAProfileTest, AnEarpiecesVolumeGoesToTheOtherAndPassthroughToTheSameMaker) {
    checkIn(1, 60, kOutput);
    checkIn(2, 60, kOutput);
    env_->clear();
    profile_->handleSetVolume(link(1), 51);
    // The new volume goes to the other earpiece and is not echoed to the sender.
    EXPECT_EQ(env_->calls, std::vector<std::string>({"volume 2 51"}));
    float scalar = 0;
    ASSERT_TRUE(device()->getVolumeScalar(&scalar));
    // The device takes the volume as well, scaled from the byte: 51 / 255 = 0.2.
    EXPECT_FLOAT_EQ(scalar, 51.0f / 255.0f);

    const uint8_t bytes[] = {1, 2, 3};
    env_->clear();
    profile_->handlePassthrough(link(1), bytes, 3);
    EXPECT_EQ(env_->calls, std::vector<std::string>({"passthrough 2 3"}));

    profile_->handleRestart(link(2));
    // The earpiece returns with company 99 while link 1 has 76, so a second session exists but may
    // not receive the bytes.
    checkIn(2, 60, kOutput, {1}, 99);
    env_->clear();
    profile_->handlePassthrough(link(1), bytes, 3);
    EXPECT_EQ(env_->calls, std::vector<std::string>({"error 1 7/6"}));
}

TEST_F(LEAProfileTest, TheContextGoesOnlyWithTheLastSessionPastTheCodecList) {
    checkIn(1, 60, kOutput);
    profile_->handleVersion(link(2), 1, 76, 0, 0);
    // The session left is still waiting for capabilities: the device goes.
    profile_->handleDisconnected(link(1));
    // Link 2 has not passed the codec list, so it does not keep the context alive.
    EXPECT_EQ(profile_->audioContext(), nullptr);

    checkIn(1, 60, kOutput);
    profile_->handleCapabilities(link(2), 60, kOutput);
    // An empty codec list with a null pointer is accepted and still moves the session past this
    // state, so it now holds the context after link 1 goes.
    profile_->handleSupportedCodecList(link(2), nullptr, 0);
    profile_->handleDisconnected(link(1));
    EXPECT_NE(profile_->audioContext(), nullptr);
    profile_->handleDisconnected(link(2));
    EXPECT_EQ(profile_->audioContext(), nullptr);
}

TEST_F(LEAProfileTest, AnUnauthenticatedAccessoryLosesItsSessionAfterNinetySeconds) {
    // With this setting off, each check-in starts an authentication that has 90 seconds to
    // succeed.
    env_->ignoreCertaccSetting = false;
    checkIn(1, 60, kOutput);
    checkIn(2, 60, kOutput);
    EXPECT_EQ(env_->count("connectOnce"), 2u);
    // Only link 2 gets the tag. Both timers still fire below, and the tag decides which session
    // stays.
    env_->tags[{uuidOf(2), "IsCertaccAuthenticated_CertClass0B"}] = true;
    EXPECT_EQ(env_->fire(90000), 2u);
    EXPECT_EQ(session(1), nullptr);
    EXPECT_NE(session(2), nullptr);
    // The link stays up.
    EXPECT_FALSE(env_->called("disconnect 1"));
}

TEST_F(LEAProfileTest, TheServiceManagerNeverConnectsThroughTheProfile) {
    // The null devices show that these answers do not depend on the device passed in.
    EXPECT_EQ(profile_->connectDevice(nullptr), 108);
    EXPECT_EQ(profile_->disconnectDevice(nullptr), 108);
    EXPECT_FALSE(profile_->canConnectOutgoing(nullptr));
    EXPECT_EQ(profile_->getKind(), kProfileKindLeAudio);
    EXPECT_STREQ(profile_->getName(), "LE Audio");
}

TEST(LEASoftwareVersion, TheSystemVersionPacksIntoSixteenBits) {
    // The major version fills the high byte, the minor counts 16 and the last part 1: 3072 + 16 +
    // 1 = 3089.
    EXPECT_EQ(LEAPackSoftwareVersion("12.1.1"), 12 * 256 + 16 + 1);
    // A minor version of 13 enters as 3, giving 3072 + 48 = 3120.
    EXPECT_EQ(LEAPackSoftwareVersion("12.13"), 12 * 256 + 3 * 16);
    EXPECT_EQ(LEAPackSoftwareVersion(""), 288);
    // Text without a number gives the same fixed 288 as no text, not 0.
    EXPECT_EQ(LEAPackSoftwareVersion("twelve"), 288);
}

} // namespace
} // namespace kelp::lea_testing
