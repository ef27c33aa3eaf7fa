// kelpd (under its own wardend) and the simulated remote playing a
// fast-connect accessory: a headset of the maker (Device ID vendor 76,
// an audio product) whose feature word offers profile fast connect. It is
// paired through an ordinary hands-free connection first, which also reads
// its SDP records (the database state fast connect compares); then its audio
// service is connected through fast connect (echo exchange, the channel
// opened without signalling, authentication, descriptors, Setup Complete),
// or the usual way when the accessory calls itself a source or stays silent.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include "bluetooth/server/services/tests/system/remote_system_support.h"

namespace kelp {
namespace {

using namespace std::chrono_literals;
using testing::kelpdLogTail;
using tessel::testing::waitFor;

constexpr const char* kAccessoryAddress = "00:1B:DC:0F:00:02";
constexpr uint8_t kAccessoryBytes[6] = {0x00, 0x1B, 0xDC, 0x0F, 0x00, 0x02};
constexpr const char* kAccessoryName = "TesselBuds";
// Device ID source 1, vendor 76, an audio product; feature 21 (profile fast connect).
constexpr const char* kDeviceId = " 1 76 0x2002 1 0x200000";
// The same with feature 19 (baseband fast connect) as well.
constexpr const char* kBasebandDeviceId = " 1 76 0x2002 1 0x280000";
constexpr uint32_t kHandsfree = 0x1;
constexpr uint32_t kAudioSink = 0x10;
constexpr uint64_t kServiceCallback = 0x6200;
constexpr uint64_t kContext = 0x67;
constexpr uint32_t kConnectionResult = 11;
constexpr uint32_t kDisconnectionResult = 12;

class FastConnectSystemTest : public testing::RemoteSystemTest {
protected:
    std::string remoteCommand(const std::string& line) { return remote_->command(line); }

    // The accessory on its own controller; kelpd up with a session that
    // hears every service event and holds the accessory's handle.
    void startAccessoryAndClient(const char* deviceId = kDeviceId) {
        ASSERT_NO_FATAL_FAILURE(startRemoteDevice(kAccessoryAddress, kAccessoryName, std::string("3") + deviceId));
        for (const char* line : {"connectable", "discoverable 2"})
            ASSERT_EQ(l2cap_test::replyStatus(remoteCommand(line)), ZB_OK) << line;
        ASSERT_NE(remote_->events().take("connectable-done 0"), "");
        ASSERT_NO_FATAL_FAILURE(attachRegisteredSession("com.corvex.fastconnect.tests", kServiceCallback, kContext));
        ASSERT_NO_FATAL_FAILURE(takeRemoteHandle(kAccessoryBytes));
    }

    // The results of the next service events with `code`, one for each of
    // `masks`, in whatever order they come: each service reports from its
    // own queue. A mask that heard nothing within `limit` is missing.
    std::map<uint32_t, uint32_t> nextResults(uint32_t code, const std::vector<uint32_t>& masks,
                                             std::chrono::seconds limit = 40s) {
        std::map<uint32_t, uint32_t> results;
        const auto until = std::chrono::steady_clock::now() + limit;
        while (results.size() < masks.size() && std::chrono::steady_clock::now() < until) {
            SessionCallback cb;
            if (client_->receiveCallback(cb, 1000) != tessel::mach::kSuccess) continue;
            if (cb.id != 0xfa30eu || cb.size < 64 || cb.handle() != remoteHandle_ || cb.u32(56) != code) continue;
            for (uint32_t mask : masks)
                if ((cb.u32(48) & mask) != 0) results.emplace(mask, cb.u32(60));
        }
        return results;
    }
    // The result of the next service event with `code` for `mask`.
    std::optional<uint32_t> nextResult(uint32_t code, uint32_t mask, std::chrono::seconds limit = 40s) {
        const auto results = nextResults(code, {mask}, limit);
        if (results.empty()) return std::nullopt;
        return results.begin()->second;
    }

    // Paired (and its records read) through an ordinary hands-free
    // connection, which is then taken down again, its RFCOMM session too.
    void pairThroughHandsfree() {
        ASSERT_EQ(connect(kHandsfree), 0) << kelpdLogTail();
        ASSERT_EQ(nextResult(kConnectionResult, kHandsfree), std::optional<uint32_t>(0u)) << kelpdLogTail();
        // kelpd's address, as the accessory saw it pair.
        const std::string pairing = remote_->events().take("pairing-started ", 1s);
        ASSERT_NE(pairing, "");
        kelpdAddress_ = pairing.substr(pairing.find(' ') + 1);
        ASSERT_TRUE(waitFor([&] { return deviceValue(0xfa347) == std::optional<uint32_t>(0xFFFFFFFF); }, 10s))
            << "the pairing reached the device model";
        ASSERT_TRUE(waitFor([&] { return (deviceValue(0xfa352).value_or(0) & kAudioSink) != 0; }, 10s));
        ASSERT_EQ(deviceCall(0xfa350, kHandsfree), 0);
        ASSERT_EQ(nextResult(kDisconnectionResult, kHandsfree), std::optional<uint32_t>(0u)) << kelpdLogTail();
        // The result comes as the link closes; the session closes after it
        // (DISC and UA on DLCI 0, then its L2CAP channel), and a fast
        // connect's RFCOMM session cannot be made while it stands. The
        // accessory answers kelpd's L2CAP disconnect request before it lets
        // the session go, so kelpd has its answer ahead of anything later.
        ASSERT_TRUE(waitFor(
            [&] {
                return l2cap_test::replyStatus(remoteCommand("hf-session-cid " + kelpdAddress_)) ==
                       ZB_STATUS_NOT_FOUND;
            },
            20s))
            << kelpdLogTail();
        remote_->events().drop("connect-ind ");
    }

    // The audio service connects the usual way: its signalling channel is
    // asked for on PSM 25.
    void expectUsualAudioConnection(std::chrono::seconds limit) {
        EXPECT_EQ(nextResult(kConnectionResult, kAudioSink, limit), std::optional<uint32_t>(0u)) << kelpdLogTail();
        EXPECT_NE(remote_->events().take("connect-ind 0x19", 5s), "") << kelpdLogTail();
    }

    // The devices the local device lists as connecting (0xFA314), as the
    // session's handles.
    std::vector<uint64_t> connectingDevices() {
        SessionRequest getDefault(0xfa302);
        getDefault.u64(client_->session());
        SessionReply local;
        EXPECT_EQ(client_->call(getDefault, local), tessel::mach::kSuccess);
        if (local.returnCode() != 0) return {};
        SessionRequest r(0xfa314);
        r.u64(local.u64(36)).u32(16);
        SessionReply reply;
        EXPECT_EQ(client_->call(r, reply), tessel::mach::kSuccess);
        EXPECT_EQ(reply.returnCode(), 0);
        if (reply.returnCode() != 0) return {};
        const std::vector<uint8_t> region = reply.region();
        std::vector<uint64_t> handles(std::min<size_t>(reply.u32(52), region.size() / 8));
        if (!handles.empty()) std::memcpy(handles.data(), region.data(), handles.size() * 8);
        return handles;
    }

    // kelpd's fast-connect lines, for failure messages.
    std::string fastConnectLines() const {
        std::string lines;
        const std::string log = kelpdLogOfCase();
        for (size_t at = 0, end; at < log.size(); at = end + 1) {
            end = log.find('\n', at);
            if (end == std::string::npos) end = log.size();
            const std::string line = log.substr(at, end - at);
            if (line.find("FastConnect") != std::string::npos || line.find("PolicyMgr") != std::string::npos)
                lines += line + "\n";
        }
        return lines;
    }

    std::string kelpdAddress_;
};

TEST_F(FastConnectSystemTest, AudioConnectsThroughFastConnect) {
    ASSERT_NO_FATAL_FAILURE(startAccessoryAndClient());
    ASSERT_NO_FATAL_FAILURE(pairThroughHandsfree());
    ASSERT_EQ(l2cap_test::replyStatus(remoteCommand("accessory sink")), ZB_OK);

    ASSERT_EQ(connect(kAudioSink), 0);
    // The 34-byte block behind its 16-bit length, answered with the accessory's own channel.
    EXPECT_EQ(remote_->events().take("fc-echo-req ", 20s), "fc-echo-req 36") << kelpdLogTail();
    EXPECT_EQ(remote_->events().take("fc-echo-rsp ").substr(0, 14), "fc-echo-rsp 2 ");
    // Descriptors after authentication, then the configure and Setup Complete.
    EXPECT_NE(remote_->events().take("fc-msg 3 ", 20s), "") << fastConnectLines();
    // The daemon's audio descriptor: its versions and its stream endpoints.
    const std::string audio = remote_->events().take("fc-a2dp-desc ");
    EXPECT_EQ(audio.substr(0, 21), "fc-a2dp-desc 102 103 ") << audio;
    EXPECT_EQ(audio.find(" 0", 20), std::string::npos) << "no endpoints: " << audio;
    EXPECT_EQ(remote_->events().take("fc-sent 4 "), "fc-sent 4 0");
    EXPECT_EQ(remote_->events().take("fc-msg 5 "), "fc-msg 5 18") << "version, A2DP with its two endpoints";
    EXPECT_EQ(remote_->events().take("fc-channels-open "), "fc-channels-open 16");
    EXPECT_EQ(remote_->events().take("fc-sent 6 "), "fc-sent 6 0");

    EXPECT_EQ(nextResult(kConnectionResult, kAudioSink), std::optional<uint32_t>(0u)) << kelpdLogTail();
    // The fast-connect channel goes once the set-up is over; no channel was
    // asked for through signalling.
    EXPECT_NE(remote_->events().take("fc-channel-closed ", 10s), "") << kelpdLogTail();
    EXPECT_EQ(remote_->events().count("connect-ind "), 0u);
    const std::string log = kelpdLogOfCase();
    // The sink is the A2DP client's, with its record and stream.
    for (const char* line : {"Authentication took", "Setup Complete with profiles 10", "Total connection took",
                             "parseA2DPEndpoints Creating A2DPAudioDevice", "Fast Connect A2DP Setup Complete result 0"})
        EXPECT_NE(log.find(line), std::string::npos) << line << kelpdLogTail();
    EXPECT_TRUE(waitFor([&] { return (deviceValue(0xfa351).value_or(0) & kAudioSink) != 0; }, 10s))
        << "the audio service is connected";

    // The adopted signalling channel closes as an opened one would.
    ASSERT_EQ(deviceCall(0xfa350, kAudioSink), 0);
    EXPECT_EQ(nextResult(kDisconnectionResult, kAudioSink), std::optional<uint32_t>(0u)) << kelpdLogTail();
}

// An accessory that is also a hands-free unit gets both profiles from one
// exchange: the gateway's descriptor is read by the accessory's own reader,
// the unit's answer sets up the gateway's side, and both connect.
TEST_F(FastConnectSystemTest, HandsfreeAndAudioConnectThroughFastConnect) {
    ASSERT_NO_FATAL_FAILURE(startAccessoryAndClient());
    ASSERT_NO_FATAL_FAILURE(pairThroughHandsfree());
    ASSERT_EQ(l2cap_test::replyStatus(remoteCommand("accessory sink 11")), ZB_OK);

    ASSERT_EQ(connect(kAudioSink), 0);
    EXPECT_EQ(remote_->events().take("fc-echo-req ", 20s), "fc-echo-req 36") << kelpdLogTail();
    EXPECT_NE(remote_->events().take("fc-msg 3 ", 20s), "") << fastConnectLines();
    // Version 104, the gateway's features and indicator maxima, its hold
    // options, the vendor value without a voice-trigger state (7), its
    // channel, and the RFCOMM link on server channel 8 with 255 credits.
    const std::string handsfree = remote_->events().take("fc-hfp-desc ");
    EXPECT_EQ(handsfree.substr(0, 16), "fc-hfp-desc 104 ") << handsfree;
    EXPECT_NE(handsfree.find(" 113551"), std::string::npos) << handsfree;
    EXPECT_NE(handsfree.find(" 7 1 8 255 "), std::string::npos) << handsfree;
    EXPECT_EQ(remote_->events().take("fc-sent 4 "), "fc-sent 4 0");
    EXPECT_EQ(remote_->events().take("fc-channels-open ", 20s), "fc-channels-open 17") << fastConnectLines();
    EXPECT_EQ(remote_->events().take("fc-sent 6 "), "fc-sent 6 0");

    const auto connected = nextResults(kConnectionResult, {kAudioSink, kHandsfree});
    EXPECT_EQ(connected, (std::map<uint32_t, uint32_t>{{kAudioSink, 0u}, {kHandsfree, 0u}})) << kelpdLogTail();
    // The unit's features from its descriptor reached the gateway; the
    // fast-connect manager's summary may come after the results. Looked
    // for from the fast connect on: the pairing's connection logged its own.
    auto sinceFastConnect = [this] {
        const std::string log = kelpdLogOfCase();
        const size_t from = log.find("Compose Profile Descriptor");
        return from == std::string::npos ? std::string() : log.substr(from);
    };
    for (const char* line : {"Setup Complete with profiles 11", "Remote BRSF has feature bits bf", "Fast Connect HFP Setup Complete result 0",
                             "Now tracking handle"})
        EXPECT_TRUE(waitFor([&] { return sinceFastConnect().find(line) != std::string::npos; }, 10s))
            << line << kelpdLogTail();
    // The profiles complete in the descriptor's order, audio then
    // hands-free, though their services report in either order.
    const std::string log = sinceFastConnect();
    EXPECT_LT(log.find("Fast Connect A2DP Setup Complete result 0"), log.find("Fast Connect HFP Setup Complete result 0"))
        << fastConnectLines();
    EXPECT_TRUE(waitFor([&] { return (deviceValue(0xfa351).value_or(0) & kHandsfree) != 0; }, 10s))
        << "the hands-free service is connected";
}

// A paired accessory offering baseband fast connect goes through it first:
// with the phone signed out of the cloud account there is no cloud identity
// key, so the LE step is skipped and the device handed back, and profile
// fast connect connects its audio.
TEST_F(FastConnectSystemTest, BasebandFastConnectSkipsItsLeStepAndHandsOver) {
    ASSERT_NO_FATAL_FAILURE(startAccessoryAndClient(kBasebandDeviceId));
    ASSERT_NO_FATAL_FAILURE(pairThroughHandsfree());
    ASSERT_EQ(l2cap_test::replyStatus(remoteCommand("accessory sink")), ZB_OK);

    ASSERT_EQ(connect(kAudioSink), 0);
    EXPECT_EQ(remote_->events().take("fc-echo-req ", 20s), "fc-echo-req 36") << kelpdLogTail();
    EXPECT_NE(remote_->events().take("fc-sent 6 ", 20s), "") << fastConnectLines();
    EXPECT_EQ(nextResult(kConnectionResult, kAudioSink), std::optional<uint32_t>(0u)) << kelpdLogTail();
    const std::string log = kelpdLogOfCase();
    const size_t start = log.find("Start BBFC");
    EXPECT_NE(start, std::string::npos) << kelpdLogTail();
    EXPECT_NE(log.find("Fail to set Nimbra RPA, skip BBFC", start), std::string::npos) << kelpdLogTail();
    EXPECT_EQ(log.find("Failed to create session"), std::string::npos) << kelpdLogTail();
}

// An accessory that calls itself a source is refused (4507) and its audio
// connects the usual way.
TEST_F(FastConnectSystemTest, SourcePeerIsRefusedAndConnectsTheUsualWay) {
    ASSERT_NO_FATAL_FAILURE(startAccessoryAndClient());
    ASSERT_NO_FATAL_FAILURE(pairThroughHandsfree());
    ASSERT_EQ(l2cap_test::replyStatus(remoteCommand("accessory source")), ZB_OK);

    ASSERT_EQ(connect(kAudioSink), 0);
    EXPECT_NE(remote_->events().take("fc-echo-rsp 2 ", 20s), "") << kelpdLogTail();
    expectUsualAudioConnection(40s);
    const std::string log = kelpdLogOfCase();
    EXPECT_NE(log.find("PFC Source Not Supported"), std::string::npos) << kelpdLogTail();
    EXPECT_NE(log.find("fastConnectEchoRspEvent failed with status 4507"), std::string::npos) << kelpdLogTail();
    EXPECT_EQ(remote_->events().count("fc-msg "), 0u);
}

// An accessory that never answers the echo: the request times out and the
// audio connects the usual way. While fast connect waits for the echo (no
// connection record yet) the device is listed as connecting.
TEST_F(FastConnectSystemTest, SilentPeerFallsBackToTheUsualRoad) {
    ASSERT_NO_FATAL_FAILURE(startAccessoryAndClient());
    ASSERT_NO_FATAL_FAILURE(pairThroughHandsfree());
    ASSERT_EQ(l2cap_test::replyStatus(remoteCommand("accessory silent")), ZB_OK);
    EXPECT_EQ(connectingDevices(), std::vector<uint64_t>{});

    ASSERT_EQ(connect(kAudioSink), 0);
    EXPECT_EQ(remote_->events().take("fc-echo-req ", 20s), "fc-echo-req 36") << kelpdLogTail();
    EXPECT_EQ(connectingDevices(), std::vector<uint64_t>{remoteHandle_}) << kelpdLogTail();
    expectUsualAudioConnection(120s);
    EXPECT_EQ(remote_->events().count("fc-echo-rsp "), 0u);
}

// The link drops while the echo is outstanding (the stack drops that echo
// without an answer): the attempt ends as a failed echo and the audio
// connects the usual way; a later fast connect to the device runs whole
// instead of being refused as one already under way.
TEST_F(FastConnectSystemTest, LinkLostUnderTheEchoEndsTheAttemptAndTheNextRuns) {
    ASSERT_NO_FATAL_FAILURE(startAccessoryAndClient());
    ASSERT_NO_FATAL_FAILURE(pairThroughHandsfree());
    ASSERT_EQ(l2cap_test::replyStatus(remoteCommand("accessory silent")), ZB_OK);

    ASSERT_EQ(connect(kAudioSink), 0);
    ASSERT_EQ(remote_->events().take("fc-echo-req ", 20s), "fc-echo-req 36") << kelpdLogTail();
    ASSERT_EQ(l2cap_test::replyStatus(remoteCommand("drop " + kelpdAddress_)), ZB_OK);
    expectUsualAudioConnection(60s);
    EXPECT_NE(kelpdLogOfCase().find("went down with the echo request outstanding"), std::string::npos) << kelpdLogTail();
    ASSERT_EQ(deviceCall(0xfa350, kAudioSink), 0);
    ASSERT_EQ(nextResult(kDisconnectionResult, kAudioSink), std::optional<uint32_t>(0u)) << kelpdLogTail();

    ASSERT_EQ(l2cap_test::replyStatus(remoteCommand("accessory sink")), ZB_OK);
    remote_->events().drop("fc-");
    ASSERT_EQ(connect(kAudioSink), 0);
    EXPECT_EQ(remote_->events().take("fc-echo-req ", 20s), "fc-echo-req 36") << kelpdLogTail();
    EXPECT_NE(remote_->events().take("fc-sent 6 ", 20s), "") << fastConnectLines();
    EXPECT_EQ(nextResult(kConnectionResult, kAudioSink), std::optional<uint32_t>(0u)) << kelpdLogTail();
    EXPECT_EQ(kelpdLogOfCase().find("ignoring duplicate request"), std::string::npos) << fastConnectLines();
}

} // namespace
} // namespace kelp
