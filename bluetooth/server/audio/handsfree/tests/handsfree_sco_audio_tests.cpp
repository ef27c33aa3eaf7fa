// The hands-free unit's voice audio: codec, data path and SCO parameter
// choice, AAC-ELD framing, the rules of the audio link requests, and the
// gateway's audio device and audio events over a unit of the device model
// (no stack running: every stack call answers that the AG is not
// registered).
#include <gtest/gtest.h>

#include <limits>
#include <string>

#include "bluetooth/server/audio/handsfree/handsfree_audio_gateway.h"
#include "bluetooth/server/audio/handsfree/handsfree_sco_audio.h"
#include "bluetooth/server/audio/devices/hfp_send_thread.h"
#include "bluetooth/server/controller/bluetooth_controller.h"
#include "bluetooth/server/core/platform_capabilities.h"
#include "bluetooth/server/core/work_queue.h"
#include "bluetooth/server/devices/tests/device_fixture.h"

namespace kelp {
namespace {

using namespace kelp::testing;

TEST(HandsfreeScoCodecTest, SampleRateChoosesTheCodecTheUnitSupports) {
    struct Case {
        int32_t rate;
        bool wbs, uwbs;
        bool known;
        int32_t codec;
        const char* name;
    };
    // The current codec is 7 so that a choice left unmade shows.
    const Case cases[] = {
        {8000, false, false, true, kScoCodecCvsd, "CVSD"},
        {8000, true, true, true, kScoCodecCvsd, "CVSD"},
        {16000, true, false, true, kScoCodecMsbc, "mSBC"},
        {16000, false, true, false, 7, ""},  // no WBS: not CVSD, unknown
        {24000, true, true, true, kScoCodecAacEld, "AAC-ELD"},
        {24000, true, false, false, 7, ""},  // no AAC-ELD: the codec stays
        {44100, true, true, false, 7, ""},
        {0, true, true, false, 7, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.rate) + " wbs " + std::to_string(c.wbs) + " uwbs " + std::to_string(c.uwbs));
        const ScoCodecChoice choice = SelectScoCodecFor(c.rate, c.wbs, c.uwbs, 7);
        EXPECT_EQ(choice.known, c.known);
        EXPECT_EQ(choice.codec, c.codec);
        EXPECT_STREQ(choice.name, c.name);
    }
}

TEST(HandsfreeScoCodecTest, CodecsAndSampleRatesMapBothWays) {
    const std::pair<int32_t, int32_t> pairs[] = {{kScoCodecCvsd, 8000}, {kScoCodecMsbc, 16000}, {kScoCodecAacEld, 24000}};
    for (auto [codec, rate] : pairs) {
        EXPECT_EQ(codecForSampleRate(rate), codec);
        EXPECT_EQ(sampleRateForCodec(codec), rate);
    }
    EXPECT_EQ(codecForSampleRate(22050), 0);
    EXPECT_EQ(sampleRateForCodec(3), 0);
}

TEST(HandsfreeScoRouteTest, DataSourceGivesPathAndTransport) {
    struct Case {
        uint32_t source;
        bool known;
        uint32_t path;
        int32_t transport;
        bool forcesCvsd;
    };
    const Case cases[] = {
        {FourCharCode("saps"), true, 3, 3, false}, {FourCharCode("sapt"), true, 4, 4, false},
        {FourCharCode("sbbs"), true, 1, 3, true},  {FourCharCode("shci"), true, 2, 2, false},
        {FourCharCode("shcx"), false, 0, 0, false}, {0, false, 0, 0, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.source);
        const ScoDataSourceChoice choice = ScoDataSourceFor(c.source);
        EXPECT_EQ(choice.known, c.known);
        EXPECT_EQ(choice.path, c.path);
        EXPECT_EQ(choice.transport, c.transport);
        EXPECT_EQ(choice.forcesCvsd, c.forcesCvsd);
    }
    EXPECT_EQ(FourCharCode("tsco"), 0x7473636Fu);
}

TEST(HandsfreeScoRouteTest, ParameterSetsOfEachCodecAndTransport) {
    struct Case {
        int32_t codec;
        int32_t transport;
        uint16_t firstLatency, firstVoice, firstTypes;
        bool second;
        uint16_t acceptLatency, acceptVoice;
        uint8_t acceptEffort;
        uint16_t acceptTypes;
    };
    const Case cases[] = {
        {kScoCodecMsbc, 2, 12, 0x0063, 0x0380, true, 28, 0, 1, 0x003F},
        {kScoCodecMsbc, 3, 12, 0x0063, 0x0380, true, 0xFFFF, 0, 0xFF, 0x003F},
        {kScoCodecCvsd, 2, 26, 0, 0x02BE, false, 28, 0, 1, 0x003F},
        {kScoCodecCvsd, 4, 26, 0, 0x02BE, false, 0xFFFF, 0, 0xFF, 0x003F},
        {kScoCodecAacEld, 2, 12, 0x0063, 0x0380, false, 12, 0x0063, 2, 0x0380},
        {kScoCodecAacEld, 3, 12, 0x0063, 0x0380, false, 12, 0x0063, 2, 0x0380},
        {99, 2, 26, 0, 0x02BE, false, 28, 0, 1, 0x003F},  // as CVSD
    };
    for (const Case& c : cases) {
        SCOPED_TRACE("codec " + std::to_string(c.codec) + " transport " + std::to_string(c.transport));
        ScoParameterSets sets;
        sets.build(c.codec, c.transport);
        const ZB_ESCO_PARAMS& first = sets.preferred[0];
        EXPECT_EQ(first.txBandwidth, 8000u);
        EXPECT_EQ(first.rxBandwidth, 8000u);
        EXPECT_EQ(first.maxLatency, c.firstLatency);
        EXPECT_EQ(first.voiceSetting, c.firstVoice);
        EXPECT_EQ(first.retransmissionEffort, 2);
        EXPECT_EQ(first.packetTypes, c.firstTypes);
        ASSERT_EQ(first.next != nullptr, c.second);
        if (c.second) {
            EXPECT_EQ(first.next, &sets.preferred[1]);
            EXPECT_EQ(first.next->maxLatency, 8);
            EXPECT_EQ(first.next->voiceSetting, 0x0063);
            EXPECT_EQ(first.next->packetTypes, 0x03C8);
            EXPECT_EQ(first.next->next, nullptr);
        }
        EXPECT_EQ(sets.accept.txBandwidth, 8000u);
        EXPECT_EQ(sets.accept.maxLatency, c.acceptLatency);
        EXPECT_EQ(sets.accept.voiceSetting, c.acceptVoice);
        EXPECT_EQ(sets.accept.retransmissionEffort, c.acceptEffort);
        EXPECT_EQ(sets.accept.packetTypes, c.acceptTypes);
    }
}

TEST(HandsfreeScoDataTest, AacEldPacketsKeepTheirSizeOnlyWhenItIsRight) {
    struct Case {
        std::vector<uint8_t> packet;
        uint32_t txLength;
        bool erroneous;
        size_t framed;
        uint8_t sizeByte;
    };
    const Case cases[] = {
        {{5, 3, 0xA, 0xB, 0xC}, 5, false, 5, 3},        // right size
        {{5, 9, 0xA, 0xB, 0xC}, 5, false, 5, 0},        // wrong size byte
        {{5, 3, 0xA, 0xB, 0xC}, 5, true, 5, 0},         // marked erroneous
        {{5, 3, 0xA, 0xB, 0xC, 0xD, 0xE}, 5, false, 5, 3},  // only txPacketLength bytes
        {{5, 3, 0xA}, 5, false, 3, 0},                  // shorter than its size byte says
        {{5}, 5, false, 0, 5},                          // no room for the header
        {{5, 0}, 0, false, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.packet.size());
        std::vector<uint8_t> bytes = c.packet;
        EXPECT_EQ(FrameAacEldScoPacket(bytes.data(), bytes.size(), c.txLength, c.erroneous), c.framed);
        if (bytes.size() >= 2) EXPECT_EQ(bytes[1], c.sizeByte);
        EXPECT_EQ(bytes[0], 5) << "the sequence number is kept";
    }
    EXPECT_EQ(FrameAacEldScoPacket(nullptr, 4, 4, false), 0u);
}

TEST(HandsfreeScoDeviceTest, CategoryAndDelayOfAUnit) {
    const std::pair<uint32_t, int32_t> categories[] = {{16, 1}, {18, 1}, {20, 1}, {19, 3}, {21, 3}, {23, 3},
                                                       {17, 2}, {22, 2}, {0, 0},  {24, 0}, {46, 0}};
    for (auto [type, category] : categories) EXPECT_EQ(DeviceCategoryForType(type), category) << type;
    struct Delay {
        bool device;
        int32_t extra;
        bool corvex;
        int32_t delay;
    };
    const Delay delays[] = {{false, 900, true, 1250}, {true, 0, false, 1250}, {true, 900, false, 900},
                            {true, 3000, false, 2500}, {true, 900, true, 0},  {true, 3000, true, 0}};
    for (const Delay& d : delays)
        EXPECT_EQ(ScoDelayFor(d.device, d.extra, d.corvex), d.delay) << d.device << " " << d.extra << " " << d.corvex;
}

TEST(HandsfreeAudioLinkTest, TheLinkStaysOpenOnlyWhileAnsweringForAudioIO) {
    KeepScoOpenFacts keeps;
    keeps.controllerAllows = true;
    keeps.answeringCall = true;
    keeps.callPresent = true;
    keeps.scoEnableReason = kScoReasonAudioIO;
    keeps.codec = kScoCodecMsbc;
    EXPECT_TRUE(KeepsScoOpenWhileAnswering(keeps));
    struct Change {
        const char* what;
        void (*apply)(KeepScoOpenFacts&);
    };
    const Change changes[] = {
        {"keep-open not allowed", [](KeepScoOpenFacts& f) { f.keepOpenNotAllowed = true; }},
        {"after voice recognition", [](KeepScoOpenFacts& f) { f.voiceRecognitionWasActive = true; }},
        {"AAC-ELD", [](KeepScoOpenFacts& f) { f.codec = kScoCodecAacEld; }},
        {"controller", [](KeepScoOpenFacts& f) { f.controllerAllows = false; }},
        {"not answering", [](KeepScoOpenFacts& f) { f.answeringCall = false; }},
        {"no call", [](KeepScoOpenFacts& f) { f.callPresent = false; }},
        {"asked for a call", [](KeepScoOpenFacts& f) { f.scoEnableReason = kScoReasonCall; }},
    };
    for (const Change& c : changes) {
        KeepScoOpenFacts facts = keeps;
        c.apply(facts);
        EXPECT_FALSE(KeepsScoOpenWhileAnswering(facts)) << c.what;
    }
}

TEST(HandsfreeAudioLinkTest, CodecSelectionBeforeALink) {
    struct Case {
        uint16_t features;
        int32_t audioState, codec, lastCodec;
        bool needed;
    };
    const Case cases[] = {
        {0x0036, 0, 2, 0, false},  // no codec negotiation
        {0x0080, 0, 1, 0, true},   // not connected
        {0x0080, 3, 2, 2, true},
        {0x0080, 5, 2, 2, false},  // connected, same codec
        {0x0080, 5, 1, 2, true},   // connected, another codec
        {0x0080, 5, 1, 0, false},  // connected, none selected yet
    };
    for (const Case& c : cases)
        EXPECT_EQ(NeedsCodecSelection(c.features, c.audioState, c.codec, c.lastCodec), c.needed)
            << c.features << " " << c.audioState << " " << c.codec << " " << c.lastCodec;
}

TEST(HandsfreeAudioLinkTest, ControllerPlatformsThatKeepScoWhileAnswering) {
    // The hardware model decides, not the device class.
    const std::pair<uint8_t, bool> models[] = {{0, false}, {1, false}, {3, false},  {4, true},  {7, true},
                                               {8, false}, {9, false}, {10, true}, {14, true}, {92, true}};
    for (auto [model, keeps] : models) EXPECT_EQ(ModelAbove9Or4To7(model), keeps) << int(model);
    EXPECT_EQ(ControllerKeepsScoWhileAnswering(), ModelAbove9Or4To7(HardwareModelNumber()));
}

// ---- The gateway over a unit of the device model ----

class HandsfreeScoGatewayTest : public DeviceTest {
protected:
    void SetUp() override {
        DeviceTest::SetUp();
        device = make();
        gateway.trackDevice(device.get(), kHandle);
        state = gateway.deviceStateForHandle(kHandle);
        ASSERT_NE(state, nullptr);
        ASSERT_NE(state->audioContext(), nullptr);
        audio = state->audioContext()->deviceForHandle(kHandle);
        ASSERT_NE(audio, nullptr);
    }
    void TearDown() override {
        gateway.removeDevice(device.get(), kHandle);
        // The audio device is closed on the telephony queue.
        GetTelephonyQueue()->sync([] {});
        DeviceTest::TearDown();
    }
    HandsfreeStackEvent event(uint32_t kind, uint32_t first = 0) {
        HandsfreeStackEvent e;
        e.kind = kind;
        e.handle = kHandle;
        e.first = first;
        return e;
    }

    static constexpr uint16_t kHandle = 6;
    HandsfreeAudioGateway gateway;
    std::unique_ptr<Device> device;
    HandsfreeDeviceState* state = nullptr;
    HFPAudioDevice* audio = nullptr;
};

TEST_F(HandsfreeScoGatewayTest, ANewAudioDeviceStartsAtTwelveSixteenthsAndFollowsTheSpeakerGain) {
    EXPECT_EQ(gateway.deviceStateForAudioDevice(audio), state);
    float volume = 0;
    ASSERT_TRUE(audio->getVolumeScalar(&volume));
    EXPECT_FLOAT_EQ(volume, 0.75f);
    EXPECT_EQ(state->codec(), kScoCodecCvsd);
    // AT+VGS=7 is stored plus one and shown as a scalar.
    gateway.handleStackEvent(event(ZB_HFAG_EVENT_SPEAKER_GAIN, 7));
    EXPECT_EQ(state->speakerGain(), 8);
    ASSERT_TRUE(audio->getVolumeScalar(&volume));
    EXPECT_FLOAT_EQ(volume, 0.5f);
    gateway.handleStackEvent(event(ZB_HFAG_EVENT_MICROPHONE_GAIN, 11));
    EXPECT_EQ(state->micGain(), 11);
}

TEST_F(HandsfreeScoGatewayTest, ThePluginsVolumeBecomesTheUnitsSpeakerGain) {
    const std::pair<float, uint8_t> cases[] = {{0.5f, 7},  {1.0f, 15}, {0.0f, 0},
                                               {2.0f, 15}, {-1.0f, 0}, {std::numeric_limits<float>::quiet_NaN(), 0}};
    for (auto [volume, gain] : cases) {
        state->setSpeakerGain(99);
        gateway.onVolumeChanged(audio, volume);
        EXPECT_EQ(state->speakerGain(), gain) << volume;
    }
}

TEST_F(HandsfreeScoGatewayTest, AnAudioRequestWithoutACallIsRefused) {
    gateway.handleStackEvent(event(ZB_HFAG_EVENT_AUDIO_REQUEST, 1));
    EXPECT_EQ(state->audioState(), 0);
    gateway.handleStackEvent(event(ZB_HFAG_EVENT_CODEC_CONNECTION));
    EXPECT_EQ(state->audioState(), 0);
}

TEST_F(HandsfreeScoGatewayTest, AnAudioRequestDuringAnIncomingCallWaitsForTheRoute) {
    GndUUID::Bytes id{};
    id[15] = 1;
    BT::CallInfo incoming(GndUUID::make(id));
    incoming.index = 1;
    incoming.state = kCallStateIncoming;
    incoming.number = PhoneNumber("5550100");
    CallList calls;
    calls.add(incoming);
    gateway.state().setCalls(calls);
    gateway.handleStackEvent(event(ZB_HFAG_EVENT_AUDIO_REQUEST, 1));
    EXPECT_EQ(state->audioState(), 3) << "held for the plug-in's route";
}

TEST_F(HandsfreeScoGatewayTest, CodecAndDataSourceChoicesOnTheUnit) {
    // 24 kHz without AAC-ELD: no codec is chosen, the previous one stays.
    state->setCodec(kScoCodecMsbc);
    gateway.selectScoCodec(state, 24000);
    EXPECT_EQ(state->codec(), kScoCodecMsbc);
    gateway.selectScoCodec(state, 16000);
    EXPECT_EQ(state->codec(), kScoCodecMsbc) << "16 kHz without WBS is unknown";
    state->setWbsSupported(true);
    gateway.selectScoCodec(state, 16000);
    EXPECT_EQ(state->codec(), kScoCodecMsbc);
    // Baseband to PCM forces CVSD whatever the rate.
    EXPECT_TRUE(gateway.selectScoDataSource(state, int32_t(kScoDataSourceBasebandPcm)));
    EXPECT_EQ(state->codec(), kScoCodecCvsd);
    EXPECT_EQ(state->scoTransport(), 3);
    EXPECT_EQ(state->escoCodec(), kScoCodecCvsd);
    EXPECT_TRUE(gateway.selectScoDataSource(state, int32_t(kScoDataSourceHci)));
    EXPECT_EQ(state->scoTransport(), 2);
    // An unknown source changes nothing.
    EXPECT_FALSE(gateway.selectScoDataSource(state, int32_t(FourCharCode("abcd"))));
    EXPECT_EQ(state->scoTransport(), 2);
}

TEST_F(HandsfreeScoGatewayTest, AudioDisconnectionOfALinkAlreadyGoneKeepsTheUnit) {
    state->setAnsweringCall(true);
    EXPECT_TRUE(gateway.disconnectAudio(kHandle, false));
    EXPECT_FALSE(state->answeringCall());
    EXPECT_NE(gateway.deviceStateForHandle(kHandle), nullptr);
}

// Taking the audio link down ends the unit's voice recognition and the
// virtual call the link carried; an unknown handle has nothing to take down.
TEST_F(HandsfreeScoGatewayTest, AudioDisconnectionEndsVoiceRecognitionAndTheVirtualCall) {
    state->setVoiceCommandActive(true);
    state->setVoiceCommandPending(true);
    gateway.state().setVirtualCallActive(true);
    gateway.state().setCallPresent(true);
    EXPECT_TRUE(gateway.disconnectAudio(kHandle, false));
    EXPECT_FALSE(state->voiceCommandActive());
    EXPECT_FALSE(state->voiceCommandPending());
    EXPECT_FALSE(gateway.state().virtualCallActive());
    EXPECT_FALSE(gateway.state().callPresent()) << "the units see the virtual call end";
    EXPECT_TRUE(gateway.disconnectAudio(kHandle + 1, false));
}

// The controller's clock read at an accepted link is kept for the unit
// only when the read succeeded.
TEST_F(HandsfreeScoGatewayTest, OnlyASuccessfulClockReadIsKept) {
    gateway.localClockRead(0, kHandle, 0x123456);
    EXPECT_EQ(state->localClock(), 0x123456u);
    gateway.localClockRead(1, kHandle, 0x999);
    EXPECT_EQ(state->localClock(), 0x123456u) << "a failed read";
    gateway.localClockRead(0, kHandle + 1, 0x777);
    EXPECT_EQ(state->localClock(), 0x123456u) << "another unit's read";
}

TEST_F(HandsfreeScoGatewayTest, AccessoryUpdatesNeedTheUnitsAudioDevice) {
    EXPECT_EQ(gateway.updateRemoteStreamState(device.get(), 2), 0);
    EXPECT_EQ(gateway.updateListenMode(device.get()), 0);
    Device other(BdAddr{0x00, 0x1B, 0xDC, 0x07, 0x32, 0x98});
    EXPECT_EQ(gateway.updateRemoteStreamState(&other, 2), 1);
    EXPECT_EQ(gateway.updateInEarStatus(&other), 1);
    EXPECT_EQ(gateway.updateInEarEnabled(&other), 1);
}

TEST_F(HandsfreeScoGatewayTest, TheSendThreadsSeeTheUnitsScoLink) {
    HFPSendThread* thread = reinterpret_cast<HFPSendThread*>(1);
    ASSERT_TRUE(gateway.sendThreadForDevice(kHandle, &thread));
    EXPECT_EQ(thread, nullptr);
    EXPECT_FALSE(gateway.sendThreadForDevice(kHandle + 1, &thread));
    EXPECT_FALSE(gateway.sendThreadForDevice(0x10000 + kHandle, &thread));
    EXPECT_EQ(gateway.scoConnectionForDevice(kHandle), kNoScoConnection);
    gateway.escoParametersReceived(0, kHandle, 0x0101, 12, 2, 60, 60, 2);
    EXPECT_EQ(gateway.scoConnectionForDevice(kHandle), 0x0101u);
    EXPECT_EQ(state->txPacketLength(), 60u);
    EXPECT_EQ(state->txInterval(), 12u);
    EXPECT_EQ(gateway.outputRingForDevice(kHandle), nullptr) << "no shared memory before StartIO";
}

// Without the device manager the SCO buffer read fails: the send thread
// made then has no packet length and sends nothing, whatever its periods.
TEST_F(HandsfreeScoGatewayTest, ASendThreadAfterAFailedBufferReadSendsNothing) {
    gateway.onStreamWillStart(audio);
    EXPECT_TRUE(state->streaming());
    HFPSendThread* thread = state->audioContext()->sendThread.get();
    ASSERT_NE(thread, nullptr);
    EXPECT_FALSE(thread->started()) << "no SCO handle yet";
    EXPECT_EQ(thread->packetSize(), 0u);
    thread->markPreparedForTesting();
    for (int i = 0; i < 4; ++i) EXPECT_TRUE(thread->runPeriodForTesting());
    EXPECT_EQ(thread->outstanding(), 0u);
    gateway.onStreamDidStop(audio);
    EXPECT_FALSE(state->streaming());
    EXPECT_EQ(state->audioContext()->sendThread, nullptr);
}

} // namespace
} // namespace kelp
