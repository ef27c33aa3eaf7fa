// kelpd's AVRCP target with the stand-in media service
// (kelpserv-avrcp-test) beside it, and the simulated remote device as an
// AVRCP controller (a car kit) on the shared air. The controller connects;
// its pass-through commands and metadata requests reach the media service
// through the device's agent, the service's answers come back as AVRCP
// responses, a registration is answered INTERIM and, on the service's
// event, CHANGED on the same label, and the player list is browsed as the
// items' wire encoding.
#include <gtest/gtest.h>

#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include "bluetooth/server/services/agents/tests/kelpserv_avrcp_events.h"
#include "bluetooth/server/services/tests/system/remote_system_support.h"
#include "platform/base/paths.h"
#include "platform/primlib/plist.h"
#include "platform/primlib/values.h"
#include "platform/testing/helper_process.h"

namespace kelp {
namespace {

using namespace std::chrono_literals;
using testing::kelpdLogTail;
namespace hw = tessel::hopwire;
namespace prim = tessel::prim;

constexpr const char* kRemoteAddress = "00:1B:DC:0F:00:01";
constexpr const char* kRemoteName = "TesselCarKit";
constexpr uint8_t kRemoteBytes[6] = {0x00, 0x1B, 0xDC, 0x0F, 0x00, 0x01};
constexpr uint32_t kHandsfree = 0x1;

std::vector<std::string> words(const std::string& line) { return l2cap_test::splitWords(line); }

class AvrcpSystemTest : public testing::RemoteSystemTest {
protected:
    void TearDown() override {
        if (media_) media_->kill();
        media_.reset();
        testing::RemoteSystemTest::TearDown();
    }

    void startMediaService() {
        auto ok = [](prim::Ref<prim::Dictionary> args) {
            auto reply = prim::dict({});
            reply->set("kMsgStatus", int64_t(4));
            reply->set("kMsgArgs", args);
            return reply;
        };
        auto play = prim::dict({});
        play->set("kTrackDuration", 215000.0);
        play->set("kTrackPosition", 1200.0);
        play->set("kPlaybackState", int64_t(1));
        auto state = prim::dict({});
        state->set("kPlaybackState", int64_t(1));
        auto player = prim::dict({});
        player->set("kName", std::string());
        player->set("kPlayerId", int64_t(1));
        player->set("kPlaybackState", int64_t(1));
        player->set("kIsBrowsable", true);
        auto items = prim::dict({});
        items->set("kItems", prim::array({player}));
        auto elements = prim::dict({});
        elements->set("kTitle", std::string("Song"));
        elements->set("kArtist", std::string("Band"));
        auto replies = prim::dict({});
        replies->set("GetPlayStatus", ok(play));
        replies->set("GetElementAttributes", ok(elements));
        replies->set("RegisterForPlaybackStateChanges", ok(state));
        replies->set("GetFolderItems", ok(items));
        const auto path = tessel::paths::runDir() / "avrcp-media-replies.plist";
        ASSERT_TRUE(prim::writePlistFile(path, *replies, prim::PlistFormat::XML));
        media_.emplace("kelpserv-avrcp-test", std::vector<std::string>{"--replies", path.string()}, std::nullopt,
                       tessel::testing::HelperProcess::Output::Standard, std::string());
        ASSERT_EQ(media_->readLine(), "ready");
    }

    // The controller (the remote) connected to kelpd's target, browsing too.
    void connectController() {
        ASSERT_NO_FATAL_FAILURE(startRemoteDevice(kRemoteAddress, kRemoteName, "3", {}, "kelp_remote_device",
                                                  "remote-setup", {"--trace", tracePath()}));
        ASSERT_EQ(l2cap_test::replyStatus(remote_->command("connectable")), ZB_OK);
        ASSERT_EQ(remote_->events().take("connectable-done "), "connectable-done 0 1");
        ASSERT_EQ(l2cap_test::replyStatus(remote_->command("avrcp-init")), ZB_OK);
        ASSERT_EQ(l2cap_test::replyStatus(remote_->command("avrcp-controller")), ZB_OK);
        ASSERT_NO_FATAL_FAILURE(startMediaService());
        ASSERT_NO_FATAL_FAILURE(attachRegisteredSession("com.corvex.avrcp.tests", 0x6100, 0x66));
        // The car kit's hands-free link first (kelpd pages it and pairs);
        // the controller then opens AVRCP over that link.
        ASSERT_NO_FATAL_FAILURE(takeRemoteHandle(kRemoteBytes));
        ASSERT_EQ(connect(kHandsfree), 0) << kelpdLogTail();
        auto connected = nextCallback(
            [](const testing::Callback& c) {
                return c.id == 0xfa30eu && c.bytes.size() >= 64 && c.u32(56) == 11 && (c.u32(48) & kHandsfree) != 0;
            },
            40s);
        ASSERT_TRUE(connected) << kelpdLogTail();
        ASSERT_EQ(connected->u32(60), 0u) << kelpdLogTail();
        // kelpd's address, as the remote paired with it.
        const std::vector<std::string> paired = words(remote_->events().take("paired ", 15s));
        ASSERT_EQ(paired.size(), 3u);
        ASSERT_EQ(paired[2], "0");
        kelpdAddress_ = paired[1];
        std::string last;
        ASSERT_TRUE(tessel::testing::waitFor(
            [&] {
                last = remote_->command("avrcp-connect " + kelpdAddress_ + " browse");
                if (l2cap_test::replyStatus(last) != ZB_OK) return false;
                last = remote_->events().take("avrcp-connected ", 30s);
                const std::vector<std::string> done = words(last);
                return done.size() == 3 && done[2] == "0";
            },
            60s))
            << last << "\n" << kelpdLogOfCase();
        ASSERT_NE(remote_->events().take("avrcp-browse-connected ", 15s), "") << kelpdLogTail();
    }

    std::string command(const std::string& name, const std::string& tail = "") {
        std::string line = name + " " + kelpdAddress_;
        if (!tail.empty()) line += " " + tail;
        return remote_->command(line);
    }
    // The label a command was sent with.
    std::string sent(const std::string& reply) {
        const std::vector<std::string> v = l2cap_test::replyValues(reply);
        EXPECT_EQ(v.size(), 2u) << reply;
        EXPECT_EQ(v.empty() ? "" : v[0], "0") << reply;
        return v.size() == 2 ? v[1] : "";
    }
    // The metadata answer on `label`: PDU, packet type, status, code, parameters.
    std::vector<std::string> meta(const std::string& label) {
        const std::vector<std::string> w =
            words(remote_->events().take("avrcp-meta " + kelpdAddress_ + " " + label + " ", 20s));
        return w.size() == 8 ? std::vector<std::string>(w.begin() + 3, w.end()) : std::vector<std::string>{};
    }
    // Has the media service send its events to the daemon's agents.
    void emit(const hw::Ref<hw::Array>& events) { EXPECT_TRUE(testing::emitMediaServiceEvents(events)); }

    static std::string tracePath() {
        return ::testing::TempDir() + "avrcp-remote-hci-" + std::to_string(::getpid()) + ".tscb";
    }
    // The remote's HCI trace so far reads back as AVCTP and AVRCP, nothing
    // malformed.
    void expectCleanTrace() {
        const std::vector<std::string> flushed = l2cap_test::replyValues(remote_->command("hci-trace-flush"));
        ASSERT_EQ(flushed.size(), 2u);
        ASSERT_EQ(flushed[0], "0");
        const std::vector<std::string> frames = l2cap_test::tshark(flushed[1], "-T fields -e frame.protocols");
        ASSERT_FALSE(frames.empty()) << "tshark read nothing from " << flushed[1];
        for (const char* protocol : {":btavctp", ":btavrcp"}) {
            bool seen = false;
            for (const std::string& line : frames) seen = seen || line.find(protocol) != std::string::npos;
            EXPECT_TRUE(seen) << protocol << " is not in " << flushed[1];
        }
        // The browsing channel runs in enhanced retransmission mode with
        // "No FCS" agreed on both sides; tshark takes the last two octets of
        // its frames for a checksum all the same, so those are left out. Its
        // supervisory frames (an acknowledgement that goes out on its own)
        // carry no PSM in tshark's reading, so the channel is told by its
        // channel IDs, as its data frames show them.
        std::string browsing = "btl2cap.psm == 0x001b";
        for (const std::string& cid : l2cap_test::tshark(
                 flushed[1], "-Y \"btl2cap.psm == 0x001b && btl2cap.cid != 0x0001\" -T fields -e btl2cap.cid")) {
            if (!cid.empty()) browsing += " || btl2cap.cid == " + cid;
        }
        const std::vector<std::string> malformed = l2cap_test::tshark(
            flushed[1], "-Y \"_ws.malformed && !(" + browsing + ")\" -T fields -e frame.number -e _ws.col.Info");
        EXPECT_TRUE(malformed.empty()) << "malformed frame " << malformed.front();
    }

    std::optional<tessel::testing::HelperProcess> media_;
    std::string kelpdAddress_;
};

TEST_F(AvrcpSystemTest, ControllerRequestsReachTheMediaServiceAndItsAnswersComeBack) {
    ASSERT_NO_FATAL_FAILURE(connectController());

    // Play and pause pass through, accepted, as the service's commands.
    const std::string play = sent(command("avrcp-pass", "0x44"));
    const std::vector<std::string> accepted =
        words(remote_->events().take("avrcp-response " + kelpdAddress_ + " " + play + " ", 20s));
    ASSERT_GE(accepted.size(), 5u);
    EXPECT_EQ(accepted[4], "9") << "ACCEPTED";
    EXPECT_EQ(media_->readLine(), std::string("received SendCommand kCommand=0 kSource=") + kRemoteAddress)
        << kelpdLogTail();
    sent(command("avrcp-pass", "0x46"));
    EXPECT_EQ(media_->readLine(), std::string("received SendCommand kCommand=1 kSource=") + kRemoteAddress);

    // A registration: INTERIM with the service's value, CHANGED on its event.
    const std::string notify = sent(command("avrcp-notify", "1"));
    EXPECT_EQ(meta(notify), (std::vector<std::string>{"49", "0", "0", "15", "0101"})) << kelpdLogTail();
    EXPECT_EQ(media_->readLine(), "received RegisterForPlaybackStateChanges -");
    emit(hw::array({hw::dict({{"kMsgId", "PlaybackStateDidChange"}, {"kMsgArgs", hw::dict({{"kPlaybackState", 2}})}})}));
    EXPECT_EQ(meta(notify), (std::vector<std::string>{"49", "0", "0", "13", "0102"})) << kelpdLogTail();

    // Play status from the service: 215000 ms, at 1200 ms, playing.
    const std::string status = sent(command("avrcp-play-status"));
    EXPECT_EQ(meta(status), (std::vector<std::string>{"48", "0", "0", "12", "000347d8000004b001"}));
    EXPECT_EQ(media_->readLine(), "received GetPlayStatus -");

    // An operation the target does not know: NOT IMPLEMENTED, and nothing
    // reaches the service (its next request is the one below).
    const std::string power = sent(command("avrcp-pass", "0x40"));
    const std::vector<std::string> refused =
        words(remote_->events().take("avrcp-response " + kelpdAddress_ + " " + power + " ", 20s));
    ASSERT_GE(refused.size(), 5u) << kelpdLogTail();
    EXPECT_EQ(refused[4], "8") << "NOT IMPLEMENTED";

    // The title alone, as the controller asked: one attribute, in UTF-8.
    const std::string elements = sent(command("avrcp-elements"));
    EXPECT_EQ(meta(elements), (std::vector<std::string>{"32", "0", "0", "12", "0100000001006a0004536f6e67"}))
        << kelpdLogTail();
    EXPECT_EQ(media_->readLine(), "received GetElementAttributes -");

    // A notification the target does not offer (playback position) is
    // REJECTED with "invalid parameter" (the controller's stack reports it
    // as status 3306).
    const std::string position = sent(command("avrcp-notify", "5"));
    EXPECT_EQ(meta(position), (std::vector<std::string>{"49", "0", "3306", "10", "01"})) << kelpdLogTail();

    // The player list: one unnamed browsable player, 31 octets.
    ASSERT_EQ(l2cap_test::replyStatus(command("avrcp-browse", "71000a00000000000000000900")), ZB_OK);
    const std::vector<std::string> browsed = words(remote_->events().take("avrcp-browse-rsp ", 20s));
    ASSERT_EQ(browsed.size(), 5u) << kelpdLogTail();
    EXPECT_EQ(browsed[3], "113");
    EXPECT_EQ(browsed[4], "04" "0000" "0001"
                          "01" "001c" "0001" "01" "00000000" "01"
                          "0000000000b7011c0200000000000000" "006a" "0000");
    EXPECT_EQ(media_->readLine(), "received GetFolderItems kEndItem=9 kScope=0 kStartItem=0");

    ASSERT_EQ(l2cap_test::replyStatus(command("avrcp-disconnect")), ZB_OK);
    EXPECT_NE(remote_->events().take("avrcp-disconnected ", 20s), "");
    expectCleanTrace();
    if (!HasFailure()) std::remove(tracePath().c_str());
}

} // namespace
} // namespace kelp
