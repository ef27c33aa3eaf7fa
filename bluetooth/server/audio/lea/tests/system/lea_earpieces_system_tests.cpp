// Two LE earpieces against a running kelpd: each is the two-stack peer
// program on its own simulated controller on the shared air, connects to
// the phone while a client of kelpd advertises, and checks in with the LE
// audio version command; kelpd's LE audio profile answers with its own
// version, refuses commands out of their order, takes both sessions and
// publishes one LE audio device for the pair, which the stand-in media
// server plug-in `soundhostd` sees.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "bluetooth/server/audio/devices/audio_plugin_protocol.h"
#include "bluetooth/server/clients/testclient/commanded_program.h"
#include "bluetooth/server/core/tests/system/kelpd_system_support.h"
#include "bluetooth/stack/l2cap/tests/system/two_stack_support.h"
#include "platform/base/paths.h"
#include "platform/primlib/plist.h"
#include "platform/primlib/values.h"
#include "platform/testing/helper_process.h"
#include "platform/testing/testing.h"

namespace kelp::testing {
namespace {

using namespace std::chrono_literals;
using l2cap_test::replyStatus;
using l2cap_test::splitWords;

class LEAEarpiecesSystemTest : public KelpdSystemTest {
protected:
    void SetUp() override {
        onAir_ = true;
        deviceClassNumber_ = 1;
        // A chipset of the first family, which reports its LE audio buffer.
        controllerOptions_ = {"--chipset", "13"};
        ASSERT_NO_FATAL_FAILURE(KelpdSystemTest::SetUp());
    }
    void TearDown() override {
        for (auto& e : earpieces_) e->peer.reset();
        earpieces_.clear();
        if (client_) client_->finish();
        client_.reset();
        session_.reset();
        KelpdSystemTest::TearDown();
    }

    struct Earpiece {
        std::optional<tessel::testing::HelperProcess> controller;
        std::unique_ptr<l2cap_test::PeerProcess> peer;
    };

    // An earpiece's stack on its own controller, with the LE audio table.
    Earpiece& addEarpiece(const std::string& id, const std::string& address) {
        earpieces_.push_back(std::make_unique<Earpiece>());
        Earpiece& e = *earpieces_.back();
        e.controller.emplace("btcontroller", std::vector<std::string>{"--id", id, "--address", address, "--name", id});
        EXPECT_TRUE(e.controller->waitForLine("btcontroller ready"));
        e.peer = std::make_unique<l2cap_test::PeerProcess>(id);
        std::string own;
        EXPECT_TRUE(e.peer->waitReady(&own));
        EXPECT_EQ(replyStatus(e.peer->command("lea-init")), 0);
        // No input and no output, with secure connections: Just Works.
        EXPECT_EQ(replyStatus(e.peer->command("le-pair-setup 1 16 1")), 0);
        return e;
    }

    // kelpd running with an LE client advertising "Phone"; each earpiece
    // finds it, connects, checks in, pairs when asked (the client is the
    // pairing agent and accepts) and sends its capabilities and codecs.
    void checkInEarpieces(bool pair) {
        ASSERT_NO_FATAL_FAILURE(writeDescription(true, "Phone13,1"));
        if (pair) {
            // kelp-leclient is an internal client, so it may answer pairing
            // requests itself; the policy is read as each session begins.
            auto policy = tessel::prim::Dictionary::make();
            policy->set(std::filesystem::canonical("/proc/self/exe").string(),
                        tessel::prim::dict({{"SigningIdentifier", "com.corvex.kelpd.system.tests"},
                                            {"Entitlements", tessel::prim::Dictionary::make()}}));
            policy->set(std::filesystem::canonical(tessel::paths::program("kelp-leclient")).string(),
                        tessel::prim::dict({{"SigningIdentifier", "com.corvex.kelp-leclient"},
                                            {"Entitlements", tessel::prim::dict({{"com.corvex.bluetooth.internal", true}})}}));
            ASSERT_TRUE(tessel::prim::writePlistFile(tessel::testing::testRoot() / "System/Library/Security/entitlements.plist",
                                                     *policy, tessel::prim::PlistFormat::XML)
                            .ok());
        }
        session_ = startUntilStackReady();
        ASSERT_TRUE(session_);
        if (pair) {
            // Devices the phone finds are kept once the user has unlocked it.
            const auto unlocked = tessel::testing::HelperProcess::run("lockvaultctl", {"unlock"}, 30s);
            ASSERT_EQ(unlocked.status, 0) << unlocked.output;
        }
        client_ = std::make_unique<leclient::CommandedProgram>(tessel::paths::program("kelp-leclient"), "lea-advertiser",
                                                               std::vector<std::string>{"--name", "lea", "--timeout", "60"});
        ASSERT_TRUE(client_->valid());
        client_->command("check-in");
        ASSERT_EQ(client_->lineStartingWith("event 4"), "event 4 {kSHMsgArgState: 5}") << kelpdLogTail();
        client_->command("send 17 {kSHAdvDataLocalName: \"Phone\"}");
        ASSERT_EQ(client_->lineStartingWith("event 28"), "event 28 {kSHMsgArgResult: 0}") << kelpdLogTail();
        if (pair) {
            // The session answers in order: the paired devices' reply follows the registration.
            client_->command("send 5 {kSHMsgArgProgrammaticPairing: 1}");
            client_->command("request 7");
            ASSERT_EQ(client_->lineStartingWith("reply 7"), "reply 7 {kSHMsgArgDevices: []}");
        }

        const std::vector<std::pair<std::string, std::string>> ids = {{"l", "00:1B:DC:00:00:A1"},
                                                                      {"r", "00:1B:DC:00:00:A2"}};
        for (const auto& [id, address] : ids) {
            SCOPED_TRACE(id);
            Earpiece& e = addEarpiece(id, address);
            std::string phone;
            if (pair) {
                ASSERT_NO_FATAL_FAILURE(connectFromThePhone(e, &phone));
            } else {
                // The phone advertises from a private address: the earpiece finds it
                // by its name.
                ASSERT_EQ(replyStatus(e.peer->command("le-discover active")), 0);
                std::vector<std::string> found;
                ASSERT_TRUE(tessel::testing::waitFor(
                    [&] {
                        found = splitWords(e.peer->events().take("le-found ", 1s));
                        return found.size() == 5 && found[4] == "Phone";
                    },
                    20s))
                    << kelpdLogTail();
                ASSERT_EQ(replyStatus(e.peer->command("le-discover-stop")), 0);
                phone = found[1];
                ASSERT_EQ(replyStatus(e.peer->command("le-connect " + phone + (found[2] == "0" ? "" : " random"))), 0);
                ASSERT_FALSE(e.peer->events().take("le-connected " + phone + " ", 20s).empty()) << kelpdLogTail();
            }
            // The link may need a moment on kelpd's side before its device is
            // known: the earpiece asks again until the phone answers.
            std::string answer;
            ASSERT_TRUE(tessel::testing::waitFor(
                [&] {
                    e.peer->command("lea-version " + phone);
                    answer = e.peer->events().take("lea-version ", 2s);
                    return !answer.empty();
                },
                30s))
                << kelpdLogTail();
            const std::vector<std::string> words = splitWords(answer);
            ASSERT_EQ(words.size(), 5u) << answer;
            EXPECT_EQ(words[1], "1");
            EXPECT_EQ(words[2], "76");
            // A codec ready before the capabilities is refused with (4, 3).
            ASSERT_EQ(replyStatus(e.peer->command("lea-send " + phone + " 046400")), 0);
            EXPECT_EQ(e.peer->events().take("lea-error ", 10s), "lea-error 4 3") << kelpdLogTail();
            // Capabilities (60 bytes, output) and the codecs it plays.
            ASSERT_EQ(replyStatus(e.peer->command("lea-send " + phone + " 0c3c01")), 0);
            ASSERT_EQ(replyStatus(e.peer->command("lea-send " + phone + " 02010405")), 0);
            phones_.push_back(phone);
        }
    }

    // The phone as the central, as with earpieces it knows: the earpiece
    // advertises, the client scans, connects and pairs (Just Works, which
    // the client as the pairing agent confirms); `*phone` is the phone's
    // address as the earpiece sees it.
    void connectFromThePhone(Earpiece& e, std::string* phone) {
        ASSERT_EQ(replyStatus(e.peer->command("le-advertise service 0xFE3C")), 0);
        ASSERT_EQ(e.peer->events().take("le-advertise-done ", 10s), "le-advertise-done 0");
        client_->command("send 46 {kSHMsgArgUUIDs: [<FE3C>], kSHMsgArgOptions: {}}");
        const std::string device = deviceUuidOf(client_->lineStartingWith("event 51"));
        client_->command("send 47");
        ASSERT_NE(device, "") << kelpdLogTail();
        client_->command("send 48 {kSHMsgArgDeviceUUID: uuid(" + device + "), kSHMsgArgOptions: {}}");
        ASSERT_NE(client_->lineStartingWith("event 52"), "") << kelpdLogTail();
        const std::vector<std::string> connected = splitWords(e.peer->events().take("le-connected ", 20s));
        ASSERT_EQ(connected.size(), 4u) << kelpdLogTail();
        *phone = connected[1];
        ASSERT_EQ(replyStatus(e.peer->command("le-advertise off")), 0);

        client_->command("send 8 {kSHMsgArgDeviceUUID: uuid(" + device + ")}");
        const std::string asked = client_->lineStartingWith("event 13");
        const std::string key = "kSHMsgArgPairingType: ";
        const size_t at = asked.find(key);
        ASSERT_NE(at, std::string::npos) << asked << kelpdLogTail();
        const std::string type = asked.substr(at + key.size(), asked.find('u', at) - at - key.size());
        client_->command("send 9 {kSHMsgArgDeviceUUID: uuid(" + device + "), kSHMsgArgPairingType: " + type +
                         ", kSHMsgArgPairingAccept: 1}");
        const std::string paired = client_->lineStartingWith("event 14");
        ASSERT_NE(paired.find("kSHMsgArgResult: 0"), std::string::npos) << paired << kelpdLogTail();
    }

    std::unique_ptr<SessionClient> session_;
    std::unique_ptr<leclient::CommandedProgram> client_;
    std::vector<std::unique_ptr<Earpiece>> earpieces_;
    std::vector<std::string> phones_;
};

TEST_F(LEAEarpiecesSystemTest, TwoEarpiecesCheckInAndThePlugInSeesOneDeviceForThePair) {
    ASSERT_NO_FATAL_FAILURE(checkInEarpieces(false));
    EXPECT_EQ(countOf(kelpdLogOfCase(), "Received 'version' command from device"), 2u) << kelpdLogTail();

    // One device for the pair: the first earpiece's set-up publishes it, the
    // second (the same packet size and output) joins it.
    ASSERT_TRUE(tessel::testing::waitFor(
        [&] { return countOf(kelpdLogOfCase(), "Protocol state change (P: WaitingForSupportedCodecList => "
                                               "PendingEncryption") == 2; },
        20s))
        << kelpdLogTail();
    const std::string log = kelpdLogOfCase();
    EXPECT_EQ(countOf(log, "Creating LEAAudioDevice for device"), 1u) << kelpdLogTail();
    EXPECT_EQ(countOf(log, "Capabilities mismatch"), 0u) << kelpdLogTail();

    // The media server's plug-in sees it as an LE audio device.
    tessel::testing::HelperProcess plugin("soundhostd", {}, std::nullopt,
                                          tessel::testing::HelperProcess::Output::Standard,
                                          "connect\nhello soundhostd\nwait published\nquit\n");
    std::string line;
    for (line = plugin.readLine(); !line.empty() && line.rfind("published ", 0) != 0; line = plugin.readLine()) {
    }
    const std::vector<std::string> published = splitWords(line);
    ASSERT_GE(published.size(), 3u) << line << kelpdLogTail();
    EXPECT_EQ(published[1].substr(published[1].size() - 5), "-tlea");
    EXPECT_EQ(published[2], std::to_string(audio::kDeviceTypeLEA));
}

// The paired earpieces stream: the plug-in picks codec 5 (177-byte frames
// in up to four fragments of the 60-byte packets) and starts I/O; each
// earpiece's encryption is refreshed, it is told the codec, answers codec
// ready and is told to start; the frames written into the output ring then
// arrive at both earpieces as fragments behind their header byte.
TEST_F(LEAEarpiecesSystemTest, PairedEarpiecesGetTheFramesInFragments) {
    ASSERT_NO_FATAL_FAILURE(checkInEarpieces(true));
    ASSERT_TRUE(tessel::testing::waitFor(
        [&] { return countOf(kelpdLogOfCase(), "Creating LEAAudioDevice for device") == 1; }, 20s))
        << kelpdLogTail();
    EXPECT_NE(kelpdLogOfCase().find("LEA max packet size is 60 bytes"), std::string::npos) << kelpdLogTail();

    leclient::CommandedProgram plugin(tessel::paths::program("soundhostd"), "lea-plugin");
    ASSERT_TRUE(plugin.valid());
    plugin.command("connect");
    plugin.command("hello soundhostd");
    const std::vector<std::string> published = splitWords(plugin.lineStartingWith("published "));
    ASSERT_GE(published.size(), 3u) << kelpdLogTail();
    const std::string uid = published[1];
    plugin.command("command " + uid + " 10 5");
    plugin.command("start " + uid + " output");

    for (size_t i = 0; i < earpieces_.size(); ++i) {
        SCOPED_TRACE(i);
        Earpiece& e = *earpieces_[i];
        const std::string selected = e.peer->events().take("lea-select-codec ", 20s);
        ASSERT_FALSE(selected.empty()) << kelpdLogTail();
        EXPECT_EQ(splitWords(selected)[1].substr(0, 2), "05") << selected;
        ASSERT_EQ(replyStatus(e.peer->command("lea-send " + phones_[i] + " 041400")), 0);
        ASSERT_FALSE(e.peer->events().take("lea-start-stream ", 20s).empty()) << kelpdLogTail();
    }
    EXPECT_EQ(countOf(kelpdLogOfCase(), "Encryption refreshed with device"), 2u) << kelpdLogTail();

    plugin.command("frames " + uid + " 40 177");
    ASSERT_EQ(plugin.lineStartingWith("framed "), "framed " + uid + " 40") << kelpdLogTail();
    for (size_t i = 0; i < earpieces_.size(); ++i) {
        SCOPED_TRACE(i);
        // Each packet: the frame's header byte (its id times 4 plus the
        // fragments after the first), at most 59 bytes of the frame, the
        // sequence byte. Three fragments make a whole frame again.
        std::vector<uint8_t> frame;
        int header = -1;
        bool whole = false;
        ASSERT_TRUE(tessel::testing::waitFor(
            [&] {
                const std::vector<std::string> words = splitWords(earpieces_[i]->peer->events().take("lea-audio ", 1s));
                if (words.size() != 2) return false;
                std::vector<uint8_t> packet;
                for (size_t at = 0; at + 1 < words[1].size(); at += 2)
                    packet.push_back(uint8_t(std::stoul(words[1].substr(at, 2), nullptr, 16)));
                EXPECT_GE(packet.size(), 3u);
                EXPECT_LE(packet.size(), 61u);
                if (packet.size() < 3) return false;
                EXPECT_EQ(packet[0] & 3, 2) << words[1];
                if (packet[0] != header) frame.clear();
                header = packet[0];
                frame.insert(frame.end(), packet.begin() + 1, packet.end() - 1);
                whole = frame.size() == 177;
                return whole;
            },
            30s))
            << kelpdLogTail();
        ASSERT_TRUE(whole);
        // Byte j of a frame is its number plus j.
        for (size_t j = 0; j < frame.size(); ++j) ASSERT_EQ(uint8_t(frame[j] - frame[0]), uint8_t(j)) << j;
    }
    plugin.command("stop " + uid);
    for (auto& e : earpieces_) EXPECT_FALSE(e->peer->events().take("lea-stop-stream", 20s).empty()) << kelpdLogTail();
    EXPECT_EQ(plugin.finish(), 0);
}

} // namespace
} // namespace kelp::testing
