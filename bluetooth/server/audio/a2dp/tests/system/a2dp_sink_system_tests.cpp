// kelpd (under its own wardend, on a simulated controller on the shared
// air), the stand-in audio plug-in `soundhostd` checked in with it, and a
// simulated A2DP sink (kelp_a2dp_sink_device: our stack with AVDTP and one
// SBC sink endpoint, on a controller of its own) in range. A session
// client connects the sink's A2DP service: kelpd's A2DP client connects
// AVDTP, discovers the sink's endpoint, chooses SBC at 44.1 kHz with
// bitpool 53, configures and opens the stream and publishes the sink's
// audio device, which the plug-in sees; a disconnect closes the device.
#include <gtest/gtest.h>

#include <signal.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <cstdlib>
#include <chrono>
#include <string>
#include <vector>

#include "bluetooth/server/services/tests/system/remote_system_support.h"
#include "platform/primlib/plist.h"
#include "platform/primlib/values.h"
#include "platform/testing/helper_process.h"

namespace kelp {
namespace {

using namespace std::chrono_literals;
using testing::kelpdLog;
using testing::kelpdLogTail;
using tessel::testing::HelperProcess;
using tessel::testing::waitFor;

constexpr const char* kSinkName = "TesselSpeaker";
constexpr uint32_t kAudioSink = 0x10;
constexpr uint64_t kServiceCallback = 0x6100;
constexpr uint64_t kContext = 0x66;
constexpr uint32_t kConnectionResult = 11;
constexpr uint32_t kDisconnectionResult = 12;
constexpr uint32_t kA2DPDeviceType = 0x7461636C; // "tacl"

// What tshark prints for `filter` over kelpd's HCI trace.
std::string traceFrames(const std::string& filter, bool details = false) {
    const std::filesystem::path trace = tessel::testing::testRoot() / "Library/Logs/Bluetooth/kelpd-hci-latest.tscb";
    return testing::tshark(trace, "-Y " + filter + (details ? "" : " -T fields -e frame.number"));
}

std::vector<std::string> words(const std::string& line) {
    std::vector<std::string> out;
    size_t at = 0;
    while (at < line.size()) {
        const size_t space = line.find(' ', at);
        const size_t end = space == std::string::npos ? line.size() : space;
        if (end > at) out.push_back(line.substr(at, end - at));
        at = end + 1;
    }
    return out;
}

class A2DPSinkSystemTest : public testing::RemoteSystemTest {
protected:
    // Each case's sink has an address of its own, so cases that run at the
    // same time do not meet on the air.
    void SetUp() override {
        const std::string name = ::testing::UnitTest::GetInstance()->current_test_info()->name();
        int last = 0x0A;
        if (name == "TheMediaServerStartsAndSuspendsTheStream") last = 0x0B;
        if (name == "ASinkStartedStreamIsSuspendedWhileTheMediaServerIsSilent") last = 0x0C;
        if (name == "TheMediaServersToneReachesTheSink") last = 0x0D;
        // A first-family chip of the clock-aligned generation: the
        // controller object (Phone13,1: chipset 13) and the simulated chip.
        const bool aligned = name == "ThePlayingLinksSettingsAndTransmitTimesSteerTheDeliverySpeed";
        if (aligned) {
            last = 0x0E;
            controllerOptions_ = {"--chipset", "13"};
        }
        if (name == "AFourthSinksOwnConnectionIsRefused") last = 0x10;
        if (name == "AControllerThatFallsBehindCostsOnlyThePacketsThatDidNotFit") last = 0x0F;
        if (name == "ASinkWithoutAnAudioSinkEndpointIsDisconnected") last = 0x20; // past the fourth-sink case's extra sinks
        sinkBytes_[5] = uint8_t(last);
        char text[18];
        std::snprintf(text, sizeof text, "00:1B:DC:0F:00:%02X", last);
        sinkAddress_ = text;
        sinkUid_ = sinkAddress_ + "-tacl";
        if (last == 0x0D) {
            // kelpd keeps an HCI trace of the stream.
            auto debug = tessel::prim::dict({{"HCITraces", tessel::prim::dict({{"StackDebugEnabled", tessel::prim::num(1)}, {"RawAudioTrace", tessel::prim::num(1)}})}});
            std::filesystem::create_directories(tessel::testing::testRoot() / "Library/Preferences");
            ASSERT_TRUE(tessel::prim::writePlistFile(tessel::testing::testRoot() /
                                                         "Library/Preferences/com.corvex.KelpClient.debug.plist",
                                                     *debug, tessel::prim::PlistFormat::XML)
                            .ok());
        }
        testing::RemoteSystemTest::SetUp();
        if (aligned) ASSERT_NO_FATAL_FAILURE(writeDescription(false, "Phone13,1"));
    }
    void TearDown() override {
        if (plugin_) plugin_.reset();
        testing::RemoteSystemTest::TearDown();
    }

    // The sink on its own controller: AVDTP registered (the module answers
    // open, start, suspend, close and abort), one SBC sink endpoint,
    // connectable.
    void startSink(const std::string& kind = "sink", int count = 2) {
        ASSERT_NO_FATAL_FAILURE(startRemoteDevice(sinkAddress_.c_str(), kSinkName, "", {}, "kelp_a2dp_sink_device",
                                                  "sink-setup"));
        ASSERT_NO_FATAL_FAILURE(registerSink(*remote_, &sinkEndpoints_, kind, count));
    }
    // A set-up sink's AVDTP: registered, two endpoints (the second lets the
    // sink propose a stream of its own), connectable. A peer of another kind
    // takes `count` endpoints of `kind`.
    static void registerSink(l2cap_test::PeerProcess& sink, std::vector<std::string>* endpoints,
                             const std::string& kind = "sink", int count = 2) {
        ASSERT_EQ(sink.events().take("sink-name-set "), "sink-name-set 0");
        ASSERT_EQ(sink.events().take("sink-eir-set "), "sink-eir-set 0");
        ASSERT_EQ(l2cap_test::replyStatus(sink.command("avdtp-register auto")), ZB_OK);
        for (int i = 0; i < count; ++i) {
            const std::vector<std::string> endpoint = words(sink.command("avdtp-endpoint " + kind));
            ASSERT_EQ(endpoint.size(), 4u);
            ASSERT_EQ(endpoint[2], "0");
            endpoints->push_back(endpoint[3]);
        }
        ASSERT_EQ(l2cap_test::replyStatus(sink.command("connectable")), ZB_OK);
        ASSERT_EQ(sink.events().take("connectable-done "), "connectable-done 0 1");
    }
    // One more sink, on a controller of its own with id `id` at 00:1B:DC:0F:00:<last>.
    struct ExtraSink {
        std::optional<HelperProcess> controller;
        std::unique_ptr<l2cap_test::PeerProcess> peer;
        std::vector<std::string> endpoints;
        uint8_t bytes[6] = {0x00, 0x1B, 0xDC, 0x0F, 0x00, 0x00};
        ~ExtraSink() {
            if (peer) peer->quit();
        }
    };
    static void startExtraSink(ExtraSink& sink, const std::string& id, uint8_t last) {
        char address[18];
        std::snprintf(address, sizeof address, "00:1B:DC:0F:00:%02X", last);
        sink.bytes[5] = last;
        sink.controller.emplace("btcontroller",
                                std::vector<std::string>{"--id", id, "--address", address, "--name", kSinkName});
        ASSERT_TRUE(sink.controller->waitForLine("btcontroller ready"));
        sink.peer = std::make_unique<l2cap_test::PeerProcess>(id, std::vector<std::string>{}, "kelp_a2dp_sink_device");
        std::string ready;
        ASSERT_TRUE(sink.peer->waitReady(&ready));
        ASSERT_EQ(ready, address);
        ASSERT_EQ(l2cap_test::replyStatus(sink.peer->command(std::string("sink-setup ") + kSinkName)), ZB_OK);
        ASSERT_NO_FATAL_FAILURE(registerSink(*sink.peer, &sink.endpoints));
    }
    // kelpd connects the sink at `address`: it accepts, takes kelpd's
    // configuration and opens the stream. kelpd's address as the sink saw it.
    std::string connectSink(l2cap_test::PeerProcess& sink, const uint8_t address[6]) {
        takeRemoteHandle(address);
        EXPECT_EQ(connect(kAudioSink), 0) << kelpdLogTail();
        const std::vector<std::string> ind = words(sink.events().take("avdtp-connect-ind ", 40s));
        EXPECT_EQ(ind.size(), 3u) << kelpdLogTail();
        if (ind.size() != 3) return "";
        EXPECT_EQ(sink.command("avdtp-accept " + ind[2] + " 1"), "> avdtp-accept 0");
        // The sink's stack confirms the accepted connection too.
        EXPECT_EQ(words(sink.events().take("avdtp-connect-cfm ", 10s)).size(), 4u);
        EXPECT_EQ(nextResult(kConnectionResult), std::optional<uint32_t>(0u)) << kelpdLogTail();
        const std::vector<std::string> config = words(sink.events().take("avdtp-setconfig-ind ", 30s));
        EXPECT_EQ(config.size(), 7u) << kelpdLogTail();
        if (config.size() != 7) return "";
        EXPECT_EQ(sink.command("avdtp-setconfig-rsp " + config[5] + " " + config[1] + " 0"), "> avdtp-setconfig-rsp 0");
        EXPECT_FALSE(sink.events().take("avdtp-open-ind ", 30s).empty()) << kelpdLogTail();
        return ind[1];
    }
    // The plug-in, checked in, printing what kelpd sends until told to end
    // (its script waits for the device's close).
    void startPlugin(const std::string& script = "") {
        plugin_.emplace("soundhostd", std::vector<std::string>{}, std::nullopt, HelperProcess::Output::Standard,
                        "connect\nhello soundhostd\n" + script + "wait closed " + sinkUid_ + "\nquit\n");
        ASSERT_TRUE(waitFor([&] { return kelpdLog().find("AudioDeviceManager received new hopwire connection") !=
                                         std::string::npos; },
                            20s))
            << kelpdLogTail();
    }
    std::optional<uint32_t> nextResult(uint32_t code, std::chrono::seconds limit = 40s) {
        auto cb = nextCallback(
            [&](const testing::Callback& c) {
                return c.id == 0xfa30eu && c.bytes.size() >= 64 && c.u32(56) == code && (c.u32(48) & kAudioSink) != 0;
            },
            limit);
        if (!cb) return std::nullopt;
        return cb->u32(60);
    }

    // The sink set up, the session and the plug-in (with `script` before
    // it waits for the close) up, the sink connected, configured as kelpd
    // chose and its stream open; the published device seen.
    // The plug-in checks in once the sink's side of the stream is open too
    // (kelpd publishes the device again to a plug-in that checks in).
    void connectAndOpen(const std::string& script) {
        ASSERT_NO_FATAL_FAILURE(startSink());
        ASSERT_NO_FATAL_FAILURE(acceptSignalling());
        ASSERT_EQ(nextResult(kConnectionResult), std::optional<uint32_t>(0u)) << kelpdLogTail();
        const std::vector<std::string> config = words(remote_->events().take("avdtp-setconfig-ind ", 30s));
        ASSERT_EQ(config.size(), 7u) << kelpdLogTail();
        stream_ = config[5];
        ASSERT_EQ(remote_->command("avdtp-setconfig-rsp " + stream_ + " " + config[1] + " 0"),
                  "> avdtp-setconfig-rsp 0");
        ASSERT_FALSE(remote_->events().take("avdtp-open-ind ", 30s).empty()) << kelpdLogTail();
        ASSERT_TRUE(waitFor([&] { return remote_->command("avdtp-state " + stream_) == "> avdtp-state 0 3"; }, 20s));
        ASSERT_TRUE(waitFor([&] { return kelpdLog().find("Publishing audio device ") != std::string::npos; }, 20s))
            << kelpdLogTail();
        ASSERT_NO_FATAL_FAILURE(startPlugin(script));
        // The check-in's republish resets the stream (nothing plays yet).
        ASSERT_TRUE(plugin_->waitForLine("published " + sinkUid_ + " " + std::to_string(kA2DPDeviceType) +
                                         " " + kSinkName));
        ASSERT_TRUE(waitFor([&] { return kelpdLog().find("Suspending A2DP audio stream") != std::string::npos; }, 20s))
            << kelpdLogTail();
    }
    // The session attached and kelpd connecting the set-up sink, which
    // takes the signalling channel.
    void acceptSignalling() {
        ASSERT_NO_FATAL_FAILURE(attachRegisteredSession("com.corvex.a2dp.tests", kServiceCallback, kContext));
        ASSERT_NO_FATAL_FAILURE(takeRemoteHandle(sinkBytes_));
        ASSERT_EQ(connect(kAudioSink), 0) << kelpdLogTail();
        const std::vector<std::string> ind = words(remote_->events().take("avdtp-connect-ind ", 40s));
        ASSERT_EQ(ind.size(), 3u) << kelpdLogTail();
        ASSERT_EQ(remote_->command("avdtp-accept " + ind[2] + " 1"), "> avdtp-accept 0");
    }
    // The sink connected and open, and the plug-in playing `packets` of its
    // tone into it before it stops: the stream started, the device ready.
    void playTone(int packets) {
        const std::string& uid = sinkUid_;
        ASSERT_NO_FATAL_FAILURE(connectAndOpen("wait published " + uid + "\nstart " + uid + "\nwait ready " + uid +
                                               "\ntone " + uid + " " + std::to_string(packets) + "\nstop " + uid +
                                               "\n"));
        ASSERT_FALSE(remote_->events().take("avdtp-start-ind ", 30s).empty()) << kelpdLogTail();
        ASSERT_TRUE(plugin_->waitForLine("ready " + uid)) << kelpdLogTail();
    }
    // The tone's packets as the sink takes them, up to `packets` (the first
    // within 30 s, each next within 5 s): RTP packets of 7 whole SBC frames
    // with their count, sequence numbers rising. How many came.
    int takeTone(int packets, int received = 0) {
        int lastSequence = -1;
        while (received < packets) {
            const std::vector<std::string> media =
                words(remote_->events().take("avdtp-media-ind ", received ? 5s : 30s));
            if (media.size() != 6) break;
            EXPECT_EQ(media[1], stream_);
            EXPECT_EQ(media[4], "0") << "a packet the sink's stack refused";
            EXPECT_EQ(media[5], "7") << "7 SBC frames that decode whole, with their count";
            EXPECT_EQ(media[3], std::to_string(1 + 7 * 119)) << "the frame count, then the frames";
            const int sequence = std::stoi(media[2]);
            EXPECT_GT(sequence, lastSequence) << "RTP sequence numbers rise";
            lastSequence = sequence;
            ++received;
        }
        return received;
    }
    void disconnectAndSeeTheClose() {
        ASSERT_EQ(deviceCall(0xfa350, kAudioSink), 0);
        EXPECT_EQ(nextResult(kDisconnectionResult), std::optional<uint32_t>(0u)) << kelpdLogTail();
        EXPECT_TRUE(plugin_->waitForLine("closed " + sinkUid_)) << kelpdLogTail();
    }

    // The simulated chip's status line (its control client).
    static std::string chipStatus() {
        HelperProcess control("btcontroller", {"--control", testing::kSimulatedChip, "status"});
        std::string status, line;
        while (!(line = control.readLine()).empty()) status += line;
        // A control client that never ends is killed; its status line is
        // then all there is.
        EXPECT_GE(control.wait(20s), 0) << "the chip's control client did not end";
        return status;
    }
    static bool chipControl(const std::vector<std::string>& words) {
        std::vector<std::string> args{"--control", testing::kSimulatedChip};
        args.insert(args.end(), words.begin(), words.end());
        HelperProcess control("btcontroller", args);
        const std::string reply = control.readLine();
        EXPECT_GE(control.wait(20s), 0) << "the chip's control client did not end";
        return reply == "ok";
    }
    bool kelpdLogHas(const std::string& text) { return kelpdLogOfCase().find(text) != std::string::npos; }

    std::string sinkAddress_;
    std::string sinkUid_;
    uint8_t sinkBytes_[6] = {0x00, 0x1B, 0xDC, 0x0F, 0x00, 0x0A};
    std::optional<HelperProcess> plugin_;
    std::vector<std::string> sinkEndpoints_;
    std::string stream_; // the sink's stream handle
};

TEST_F(A2DPSinkSystemTest, TheSinkConnectsStreamsSBCAndItsDeviceComesAndGoes) {
    ASSERT_NO_FATAL_FAILURE(startSink());
    ASSERT_NO_FATAL_FAILURE(attachRegisteredSession("com.corvex.a2dp.tests", kServiceCallback, kContext));
    ASSERT_NO_FATAL_FAILURE(startPlugin());
    ASSERT_NO_FATAL_FAILURE(takeRemoteHandle(sinkBytes_));

    ASSERT_EQ(connect(kAudioSink), 0) << kelpdLogTail();
    // The signalling channel reaches the sink, which takes it.
    const std::vector<std::string> ind = words(remote_->events().take("avdtp-connect-ind ", 40s));
    ASSERT_EQ(ind.size(), 3u) << kelpdLogTail();
    EXPECT_EQ(remote_->command("avdtp-accept " + ind[2] + " 1"), "> avdtp-accept 0");
    EXPECT_EQ(nextResult(kConnectionResult), std::optional<uint32_t>(0u)) << kelpdLogTail();

    // Discovery and capabilities, then the configuration kelpd chose: SBC
    // (media transport, then the codec: 44.1 kHz joint stereo, bitpool up
    // to 53).
    const std::vector<std::string> config = words(remote_->events().take("avdtp-setconfig-ind ", 30s));
    ASSERT_EQ(config.size(), 7u) << kelpdLogTail();
    const std::string& caps = config[6];
    ASSERT_EQ(caps.size(), 20u) << caps;
    EXPECT_EQ(caps.substr(0, 12), "010007060000") << caps;
    EXPECT_EQ(caps.substr(12, 2), "21") << "44.1 kHz, joint stereo: " << caps;
    EXPECT_EQ(caps.substr(18, 2), "35") << "bitpool 53: " << caps;
    EXPECT_EQ(remote_->command("avdtp-setconfig-rsp " + config[5] + " " + config[1] + " 0"),
              "> avdtp-setconfig-rsp 0");

    // The media channel opens and the audio device goes to the plug-in.
    EXPECT_FALSE(remote_->events().take("avdtp-open-ind ", 30s).empty()) << kelpdLogTail();
    ASSERT_TRUE(plugin_->waitForLine("published " + sinkUid_ + " " + std::to_string(kA2DPDeviceType) +
                                     " " + kSinkName))
        << kelpdLogTail();
    // Its properties: SBC at 44.1 kHz with bitpool 53, its frames, and the
    // audio pipe the plug-in opens.
    std::vector<std::string> with;
    for (std::string line = plugin_->readLine(); !line.empty() && line != "end " + sinkUid_;
         line = plugin_->readLine())
        with.push_back(line);
    const std::string prefix = "with " + sinkUid_ + " kBTAudioMsgProperty";
    for (const char* property : {"Codec=0", "Bitpool=53", "SampleRate=44100", "FrameLen=", "NexusUuid=",
                                 "DuctwayKey="}) {
        const bool found = std::any_of(with.begin(), with.end(), [&](const std::string& line) {
            return line.rfind(prefix + property, 0) == 0;
        });
        EXPECT_TRUE(found) << property << " in " << ::testing::PrintToString(with);
    }
    EXPECT_TRUE(waitFor([&] { return kelpdLog().find("Successfully opened streaming channel") != std::string::npos; },
                        10s));
    EXPECT_NE(kelpdLog().find("Publishing audio device "), std::string::npos) << kelpdLogTail();

    // With the stream open, a configuration the sink proposes on its other
    // endpoint is refused as in use (0x13), and the open stream stays.
    const std::string otherLocal = config[3] == sinkEndpoints_[0] ? sinkEndpoints_[1] : sinkEndpoints_[0];
    const std::string otherRemote = config[4] == "1" ? "2" : "1";
    const std::vector<std::string> proposed =
        words(remote_->command("avdtp-setconfig " + ind[2] + " " + otherRemote + " " + otherLocal));
    ASSERT_EQ(proposed.size(), 5u);
    ASSERT_EQ(proposed[2], "0");
    const std::vector<std::string> refused = words(remote_->events().take("avdtp-setconfig-cfm " + proposed[3] + " ", 20s));
    ASSERT_EQ(refused.size(), 5u) << kelpdLogTail();
    EXPECT_EQ(refused[4], std::to_string(0x13)) << kelpdLogTail();
    EXPECT_TRUE(waitFor([&] { return kelpdLog().find("Rejecting incoming set config") != std::string::npos; }, 10s));

    // A disconnect closes the device.
    ASSERT_EQ(deviceCall(0xfa350, kAudioSink), 0);
    EXPECT_EQ(nextResult(kDisconnectionResult), std::optional<uint32_t>(0u)) << kelpdLogTail();
    EXPECT_TRUE(plugin_->waitForLine("closed " + sinkUid_)) << kelpdLogTail();
    EXPECT_TRUE(waitFor([&] { return kelpdLog().find("Current number of A2DP devices: 0") != std::string::npos; },
                        10s));
}

// A peer whose only endpoint is a source has nothing to stream to: kelpd
// drops its signalling channel after discovery instead of leaving it open.
TEST_F(A2DPSinkSystemTest, ASinkWithoutAnAudioSinkEndpointIsDisconnected) {
    ASSERT_NO_FATAL_FAILURE(startSink("source", 1));
    ASSERT_NO_FATAL_FAILURE(acceptSignalling());
    EXPECT_FALSE(remote_->events().take("avdtp-disconnect-ind ", 30s).empty()) << kelpdLogTail();
    EXPECT_TRUE(waitFor([&] { return kelpdLogHas("Couldn't find any valid stream endpoint IDs"); }, 10s))
        << kelpdLogTail();
    EXPECT_TRUE(remote_->events().take("avdtp-setconfig-ind ", 1s).empty()) << "nothing was configured";
}

// The media server plays: its StartIO starts the stream (the sink hears
// AVDTP start and kelpd tells the plug-in the stream is ready); its StopIO
// suspends it.
TEST_F(A2DPSinkSystemTest, TheMediaServerStartsAndSuspendsTheStream) {
    const std::string uid = sinkUid_;
    ASSERT_NO_FATAL_FAILURE(connectAndOpen("wait published " + uid + "\nstart " + uid + "\nwait ready " + uid +
                                           "\nstop " + uid + "\n"));
    const std::vector<std::string> start = words(remote_->events().take("avdtp-start-ind ", 30s));
    ASSERT_GE(start.size(), 3u) << kelpdLogTail();
    EXPECT_EQ(start[2], stream_);
    ASSERT_TRUE(plugin_->waitForLine("ready " + uid)) << kelpdLogTail();
    EXPECT_TRUE(waitFor([&] { return kelpdLog().find("Starting A2DP audio streaming to device") != std::string::npos; },
                        10s));
    const std::vector<std::string> suspend = words(remote_->events().take("avdtp-suspend-ind ", 30s));
    ASSERT_GE(suspend.size(), 3u) << kelpdLogTail();
    EXPECT_EQ(suspend[2], stream_);
    EXPECT_TRUE(waitFor([&] { return kelpdLog().find("Successfully suspended stream to device") != std::string::npos; },
                        10s))
        << kelpdLogTail();
    ASSERT_NO_FATAL_FAILURE(disconnectAndSeeTheClose());
}

// The media server plays a 440 Hz tone into the device's pipe: each packet
// reaches the sink as an RTP packet of 7 SBC frames with its frame count,
// in sequence, and the sink decodes the tone (its frequency, not silence).
// The plug-in's StopIO then suspends the stream, and kelpd's HCI trace
// decodes in tshark as AVDTP and A2DP with no malformed packet.
TEST_F(A2DPSinkSystemTest, TheMediaServersToneReachesTheSink) {
    constexpr int kPackets = 150; // 3 s of audio
    ASSERT_NO_FATAL_FAILURE(playTone(kPackets));
    const int received = takeTone(kPackets);
    // A packet may be dropped on a loaded machine, never most of them.
    EXPECT_GE(received, kPackets * 9 / 10) << kelpdLogTail();
    const std::vector<std::string> heard = words(remote_->command("avdtp-heard"));
    ASSERT_EQ(heard.size(), 6u); // "> avdtp-heard 0 SAMPLES HZ PEAK"
    EXPECT_GE(std::stoul(heard[3]), unsigned(received) * 7 * 128);
    EXPECT_NEAR(std::stod(heard[4]), 440.0, 5.0) << "the tone's frequency";
    EXPECT_GT(std::stoi(heard[5]), 4000) << "the tone, not silence";

    const std::vector<std::string> suspend = words(remote_->events().take("avdtp-suspend-ind ", 30s));
    ASSERT_GE(suspend.size(), 3u) << kelpdLogTail();
    EXPECT_EQ(suspend[2], stream_);
    ASSERT_NO_FATAL_FAILURE(disconnectAndSeeTheClose());

    if (std::system("command -v tshark >/dev/null 2>&1") != 0) GTEST_SKIP() << "tshark is not installed";
    ASSERT_TRUE(std::filesystem::exists(tessel::testing::testRoot() / "Library/Logs/Bluetooth/kelpd-hci-latest.tscb"));
    // tshark 4.0 takes the Read Clock completion for malformed although its
    // 12 bytes are those of the command's return parameters (status,
    // handle, clock, accuracy); every other packet must decode.
    const std::string malformed = "'_ws.malformed && !(bthci_evt.opcode == 0x1407)'";
    EXPECT_EQ(traceFrames(malformed), "") << traceFrames(malformed, true);
    EXPECT_NE(traceFrames("btavdtp"), "") << "AVDTP signalling";
    EXPECT_NE(traceFrames("bta2dp"), "") << "A2DP media";
}

// The host's controller stops taking packets while the tone plays (as a
// loaded machine's may): its buffers and then the media channel's queue
// fill, and the client drops the oldest queued packet for each new one.
// Once the controller goes on, so does the stream: only the packets that
// did not fit are lost, not the rest of the tone.
TEST_F(A2DPSinkSystemTest, AControllerThatFallsBehindCostsOnlyThePacketsThatDidNotFit) {
    constexpr int kPackets = 150; // 3 s of audio
    ASSERT_NO_FATAL_FAILURE(playTone(kPackets));
    ASSERT_EQ(takeTone(1), 1) << kelpdLogTail();
    const auto overflows = [&] {
        const std::string log = kelpdLogOfCase();
        size_t n = 0;
        for (size_t at = log.find("Audio Queue full"); at != std::string::npos; at = log.find("Audio Queue full", at + 1))
            ++n;
        return n;
    };
    const size_t before = overflows();
    ASSERT_EQ(::kill(controller_->pid(), SIGSTOP), 0);
    const bool overflowed = waitFor([&] { return overflows() > before; }, 20s);
    ASSERT_EQ(::kill(controller_->pid(), SIGCONT), 0);
    ASSERT_TRUE(overflowed) << kelpdLogTail();
    const int received = takeTone(kPackets, 1);
    EXPECT_GE(received, kPackets / 2) << "the stream went on after the overflow\n" << kelpdLogTail();
    ASSERT_FALSE(remote_->events().take("avdtp-suspend-ind ", 30s).empty()) << kelpdLogTail();
    ASSERT_NO_FATAL_FAILURE(disconnectAndSeeTheClose());
}

// While the media server plays, the sink's link is high priority and A2DP
// runs beside ACL at the chip, and the chip's GPIO audio sync report is on
// for the link: its toggles make kelpd's clock alignment a clock and its
// transmit-complete records are matched with the packets sent. When the
// chip's transmit queue backs up (each packet leaves later than the one
// before), the alignment slows the media server's delivery down through
// the A2DP client. The stop takes the simultaneous setting and the report
// back.
TEST_F(A2DPSinkSystemTest, ThePlayingLinksSettingsAndTransmitTimesSteerTheDeliverySpeed) {
    constexpr int kPackets = 500; // 10 s of audio
    ASSERT_NO_FATAL_FAILURE(playTone(kPackets));
    EXPECT_TRUE(waitFor(
        [&] {
            const std::string s = chipStatus();
            return s.find(" high-priority ") != std::string::npos && s.find(" a2dp-acl") != std::string::npos &&
                   s.find(" sync-report ") != std::string::npos;
        },
        20s))
        << chipStatus();
    // Toggles became a clock; the first transmit report only matched the counts.
    EXPECT_TRUE(waitFor([&] { return kelpdLogHas("Audio Clockalign: Clockalign engine initializing"); }, 20s))
        << kelpdLogTail();
    EXPECT_TRUE(waitFor([&] { return kelpdLogHas("Audio Clockalign: Number of packets in queue not yet in sync"); },
                        20s))
        << kelpdLogTail();

    // The chip's queue backs up: 3 ms more a packet.
    ASSERT_TRUE(chipControl({"vendor-event", "audio-tx-lag", "3"}));
    EXPECT_TRUE(waitFor([&] { return kelpdLogHas("Audio Clockalign: Slowing Down Audio delivery speed"); }, 30s))
        << kelpdLogTail();
    EXPECT_TRUE(waitFor([&] { return kelpdLogHas("Initiate Audio Delivery Speed Change Latency change target=0"); },
                        10s))
        << kelpdLogTail();
    ASSERT_TRUE(chipControl({"vendor-event", "audio-tx-lag", "0"}));

    ASSERT_FALSE(remote_->events().take("avdtp-suspend-ind ", 60s).empty()) << kelpdLogTail();
    EXPECT_TRUE(waitFor(
        [&] {
            const std::string s = chipStatus();
            return s.find(" a2dp-acl") == std::string::npos && s.find(" sync-report ") == std::string::npos;
        },
        20s))
        << chipStatus();
    // The suspend's confirmation lets the link's priority go.
    EXPECT_TRUE(waitFor([&] { return chipStatus().find(" high-priority ") == std::string::npos; }, 20s))
        << chipStatus();
    ASSERT_NO_FATAL_FAILURE(disconnectAndSeeTheClose());
}

// Three sinks are the most: with three connected, a fourth sink's own
// connection is refused, and the three stay connected. The stack's AVDTP
// has signalling records for three sinks, so it refuses the fourth's
// channel itself ("rejecting") before the client's own check (which logs
// "Rejecting") could.
TEST_F(A2DPSinkSystemTest, AFourthSinksOwnConnectionIsRefused) {
    ASSERT_NO_FATAL_FAILURE(startSink());
    ASSERT_NO_FATAL_FAILURE(attachRegisteredSession("com.corvex.a2dp.tests", kServiceCallback, kContext));
    ExtraSink second, third, fourth;
    ASSERT_NO_FATAL_FAILURE(startExtraSink(second, "sink2", 0x11));
    ASSERT_NO_FATAL_FAILURE(startExtraSink(third, "sink3", 0x12));
    ASSERT_NO_FATAL_FAILURE(startExtraSink(fourth, "sink4", 0x13));
    // The fourth is known first (kelpd pairs with it as it connects it), then
    // let go, so that its own connection later authenticates.
    const std::string kelpdAddress = connectSink(*fourth.peer, fourth.bytes);
    ASSERT_FALSE(kelpdAddress.empty());
    ASSERT_EQ(deviceCall(0xfa350, kAudioSink), 0);
    ASSERT_EQ(nextResult(kDisconnectionResult), std::optional<uint32_t>(0u)) << kelpdLogTail();
    ASSERT_FALSE(fourth.peer->events().take("avdtp-disconnect-ind ", 20s).empty());
    // Counted from here: the fourth's stream may have been published before
    // its release.
    const size_t published = testing::countOf(kelpdLogOfCase(), "Publishing audio device ");
    ASSERT_FALSE(connectSink(*remote_, sinkBytes_).empty());
    ASSERT_FALSE(connectSink(*second.peer, second.bytes).empty());
    ASSERT_FALSE(connectSink(*third.peer, third.bytes).empty());
    EXPECT_TRUE(waitFor(
        [&] { return testing::countOf(kelpdLogOfCase(), "Publishing audio device ") >= published + 3; }, 20s))
        << kelpdLogTail();

    // kelpd connectable (the local device's routine), so that the fourth can page it.
    {
        SessionRequest get(0xfa302);
        get.u64(client_->session());
        SessionReply got;
        ASSERT_EQ(client_->call(get, got), tessel::mach::kSuccess);
        ASSERT_EQ(got.returnCode(), 0);
        const uint64_t device = got.u64(36);
        SessionRequest connectable(0xfa30e);
        connectable.u64(device).u32(1);
        SessionReply reply;
        ASSERT_EQ(client_->call(connectable, reply), tessel::mach::kSuccess);
        ASSERT_EQ(reply.returnCode(), 0);
        ASSERT_TRUE(kelp::testing::waitUntilConnectable(*client_, device))
            << kelpdLogTail();
    }
    ASSERT_EQ(l2cap_test::replyStatus(fourth.peer->command("avdtp-connect " + kelpdAddress)), ZB_OK);
    const std::vector<std::string> cfm = words(fourth.peer->events().take("avdtp-connect-cfm ", 40s));
    ASSERT_EQ(cfm.size(), 4u) << kelpdLogTail();
    EXPECT_NE(cfm[3], "0") << "refused";
    const std::string log = kelpdLogOfCase();
    EXPECT_TRUE(log.find("AVDTP signaling channel allocation failed, rejecting") != std::string::npos ||
                log.find("Rejecting incoming connection attempt from device") != std::string::npos)
        << kelpdLogTail();
    EXPECT_EQ(testing::countOf(log, "Accepting incoming connection attempt"), 0u);
    // The three are still there: only the fourth's first connection was closed.
    EXPECT_EQ(remote_->events().count("avdtp-disconnect-ind "), 0u);
    EXPECT_EQ(second.peer->events().count("avdtp-disconnect-ind "), 0u);
    EXPECT_EQ(third.peer->events().count("avdtp-disconnect-ind "), 0u);
    EXPECT_EQ(testing::countOf(kelpdLogOfCase(), "Current number of A2DP devices"), 1u);
}

// A sink that starts the stream while the media server is silent has it
// accepted, and suspended again 12 s later.
TEST_F(A2DPSinkSystemTest, ASinkStartedStreamIsSuspendedWhileTheMediaServerIsSilent) {
    ASSERT_NO_FATAL_FAILURE(connectAndOpen(""));
    const std::vector<std::string> sent = words(remote_->command("avdtp-start " + stream_));
    ASSERT_GE(sent.size(), 3u);
    ASSERT_EQ(sent[2], "0");
    const std::vector<std::string> cfm = words(remote_->events().take("avdtp-start-cfm ", 20s));
    ASSERT_EQ(cfm.size(), 5u) << kelpdLogTail();
    EXPECT_EQ(cfm[4], "0") << "accepted";
    const std::vector<std::string> suspend = words(remote_->events().take("avdtp-suspend-ind ", 40s));
    ASSERT_GE(suspend.size(), 3u) << kelpdLogTail();
    EXPECT_EQ(suspend[2], stream_);
    EXPECT_NE(kelpdLog().find("soundhostd is not streaming to us, suspend the stream"), std::string::npos);
    ASSERT_NO_FATAL_FAILURE(disconnectAndSeeTheClose());
}

} // namespace
} // namespace kelp
