// Two LE earpieces against a running kelpd: each is the two-stack peer
// program on its own simulated controller on the shared air, connects to
// the phone while a client of kelpd advertises, and checks in with the LE
// audio version command; kelpd's LE audio profile answers with its own
// version, refuses commands out of their order, takes both sessions and
// publishes one LE audio device for the pair, which the stand-in media
// server plug-in `soundhostd` sees.
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "bluetooth/server/audio/devices/audio_plugin_protocol.h"
#include "bluetooth/server/clients/testclient/commanded_program.h"
#include "bluetooth/server/core/tests/system/kelpd_system_support.h"
#include "bluetooth/stack/l2cap/tests/system/two_stack_support.h"
#include "platform/base/paths.h"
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
        return e;
    }

    std::unique_ptr<leclient::CommandedProgram> client_;
    std::vector<std::unique_ptr<Earpiece>> earpieces_;
    std::vector<std::string> phones_;
};

TEST_F(LEAEarpiecesSystemTest, TwoEarpiecesCheckInAndThePlugInSeesOneDeviceForThePair) {
    ASSERT_NO_FATAL_FAILURE(writeDescription(true, "Phone13,1"));
    auto session = startUntilStackReady();
    ASSERT_TRUE(session);
    client_ = std::make_unique<leclient::CommandedProgram>(tessel::paths::program("kelp-leclient"), "lea-advertiser",
                                                           std::vector<std::string>{"--name", "lea", "--timeout", "60"});
    ASSERT_TRUE(client_->valid());
    client_->command("check-in");
    ASSERT_EQ(client_->lineStartingWith("event 4"), "event 4 {kSHMsgArgState: 5}") << kelpdLogTail();
    client_->command("send 17 {kSHAdvDataLocalName: \"Phone\"}");
    ASSERT_EQ(client_->lineStartingWith("event 28"), "event 28 {kSHMsgArgResult: 0}") << kelpdLogTail();

    const std::vector<std::pair<std::string, std::string>> ids = {{"l", "00:1B:DC:00:00:A1"},
                                                                  {"r", "00:1B:DC:00:00:A2"}};
    for (const auto& [id, address] : ids) {
        SCOPED_TRACE(id);
        Earpiece& e = addEarpiece(id, address);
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
        const std::string phone = found[1];
        ASSERT_EQ(replyStatus(e.peer->command("le-connect " + phone + (found[2] == "0" ? "" : " random"))), 0);
        ASSERT_FALSE(e.peer->events().take("le-connected " + phone + " ", 20s).empty()) << kelpdLogTail();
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

} // namespace
} // namespace kelp::testing
