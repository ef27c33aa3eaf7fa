// AVDTP between two stacks on the simulated air: this process plays the
// phone (an SBC source endpoint, the Audio Source and PnP Information
// records), the peer a
// headset (an SBC sink with delay reporting, the module answering stream
// commands itself). The headset finds the record, opens signalling; the
// phone discovers, reads capabilities, configures, opens, starts, streams,
// suspends and closes. Bad signalling from the headset is answered with the
// right rejects; fast connect brings a stream up without signalling.
#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <cctype>
#include <string>
#include <thread>
#include <vector>

#include "bluetooth/stack/hci/hci.h"
#include "bluetooth/stack/l2cap/tests/system/two_stack_fixture.h"
#include "bluetooth/stack/l2cap/tests/system/two_stack_support.h"
#include "bluetooth/stack/profiles/avdtp/avdtp.h"
#include "bluetooth/stack/profiles/avrcp/tests/system/profile_fixture.h"
#include "bluetooth/stack/support/support.h"

namespace {

using namespace std::chrono_literals;
using l2cap_test::replyStatus;
using l2cap_test::replyValues;

constexpr const char* kLocalAddress = "00:1B:DC:00:00:2A";
constexpr const char* kPeerAddress = "00:1B:DC:00:00:2B";

std::vector<std::string> words(const std::string& line) { return l2cap_test::splitWords(line); }
std::string lower(std::string s) {
    std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return char(std::tolower(c)); });
    return s;
}

class AvdtpTwoStack : public l2cap_test::TwoStackTest {
protected:
    void SetUp() override {
        peerProgram_ = "avdtp_test_peer";
        if (traced()) {
            if (!l2cap_test::haveTshark()) GTEST_SKIP() << "tshark is not installed";
            // From before the controller's reset, so the capture sees the
            // Connection Complete that names the ACL handle; on both sides,
            // with the media packets whole.
            // A new file of this case's own, so that a repeated case reads
            // its own session only.
            const std::string trace = profiles_test::tracePath("phone");
            std::remove(trace.c_str());
            ASSERT_NO_FATAL_FAILURE(startStacks(kLocalAddress, kPeerAddress, profiles_test::peerTraceOptions(true, false), [&] {
                ASSERT_TRUE(HciTrace_Init(trace.c_str()));
                HciTrace_Configure(true, false, HCITRACE_DEFAULT_FILE_SIZE, HCITRACE_DEFAULT_NUM_TRACES);
                ASSERT_TRUE(HciTrace_Start());
            }));
        } else {
            ASSERT_NO_FATAL_FAILURE(startStacks(kLocalAddress, kPeerAddress));
        }
        // The security managers' entities (as the daemons register them);
        // the services ask for no security level here.
        ASSERT_EQ(replyStatus(local_.command("sec-entity 3 yes 0")), 0);
        ASSERT_EQ(replyStatus(peer_->command("sec-entity 3 yes 0")), 0);
        // The headset pages the phone.
        ASSERT_EQ(replyStatus(local_.command("connectable")), ZB_OK);
        ASSERT_EQ(local_.events().take("connectable-done "), "connectable-done 0 1");
        ASSERT_EQ(local_.command("avdtp-register"), "> avdtp-register 0");
        ASSERT_EQ(local_.command("avdtp-endpoint source"), "> avdtp-endpoint 0 1");
        ASSERT_EQ(peer_->command("avdtp-register auto"), "> avdtp-register 0");
        ASSERT_EQ(peer_->command("avdtp-endpoint sink delay"), "> avdtp-endpoint 0 1");
    }
    virtual bool traced() const { return false; }

    void TearDown() override {
        if (!peer_) return;
        local_.command("avdtp-record off");
        local_.command("avdtp-pnp off");
        local_.command("avdtp-deregister-endpoint 1");
        local_.command("avdtp-deregister");
        l2cap_test::TwoStackTest::TearDown();
    }

    // The headset opens signalling; the phone accepts. The handles on both sides.
    void connect(std::string* localHandle, std::string* peerHandle) {
        ASSERT_EQ(replyStatus(peer_->command(std::string("avdtp-connect ") + kLocalAddress)), ZB_OK);
        const std::vector<std::string> ind = words(local_.events().take("avdtp-connect-ind ", 15s));
        ASSERT_EQ(ind.size(), 3u) << "no connect indication; the headset heard: " << peer_->events().take("", 1s)
                                  << " / " << local_.events().take("", 1s);
        *localHandle = ind[2];
        ASSERT_EQ(local_.command("avdtp-accept " + *localHandle + " 1"), "> avdtp-accept 0");
        EXPECT_EQ(local_.events().take("avdtp-connect-cfm ", 10s),
                  std::string("avdtp-connect-cfm ") + kPeerAddress + " " + *localHandle + " 0");
        const std::vector<std::string> cfm = words(peer_->events().take("avdtp-connect-cfm ", 10s));
        ASSERT_EQ(cfm.size(), 4u) << "no confirmation at the headset";
        ASSERT_EQ(cfm[3], "0");
        *peerHandle = cfm[2];
    }

    // The phone configures the headset's sink and opens the stream; the
    // local stream handle.
    std::string configureAndOpen(const std::string& handle) {
        const std::vector<std::string> set = replyValues(local_.command("avdtp-setconfig " + handle + " 1 1"));
        EXPECT_EQ(set.size(), 3u);
        if (set.size() != 3 || set[0] != "0") return "?";
        const std::vector<std::string> ind = words(peer_->events().take("avdtp-setconfig-ind ", 10s));
        EXPECT_EQ(ind.size(), 7u) << "no configuration indication";
        if (ind.size() != 7) return "?";
        EXPECT_EQ(lower(ind[6]), "0100070600002115" "0235");
        EXPECT_EQ(peer_->command("avdtp-setconfig-rsp " + ind[5] + " " + ind[1] + " 0"), "> avdtp-setconfig-rsp 0");
        EXPECT_EQ(local_.events().take("avdtp-setconfig-cfm ", 10s),
                  "avdtp-setconfig-cfm " + set[1] + " " + set[2] + " 0 0");
        const std::string stream = set[2];
        const std::vector<std::string> open = replyValues(local_.command("avdtp-open " + stream));
        EXPECT_EQ(open.size(), 2u);
        const std::vector<std::string> cfm = words(local_.events().take("avdtp-open-cfm ", 10s));
        EXPECT_EQ(cfm.size(), 5u) << "no open confirmation";
        if (cfm.size() == 5) {
            EXPECT_EQ(cfm[2], stream);
            EXPECT_EQ(cfm[4], "0");
            EXPECT_NE(cfm[3], "0") << "the media channel's MTU";
        }
        EXPECT_FALSE(peer_->events().take("avdtp-open-ind ", 10s).empty());
        // The headset's side hears of its media channel too.
        EXPECT_FALSE(peer_->events().take("avdtp-open-cfm ", 10s).empty());
        EXPECT_EQ(local_.command("avdtp-state " + stream), "> avdtp-state 0 3");
        return stream;
    }

    // Media packets 1..count of kFrames SBC frames of a tone each; a packet
    // L2CAP cannot take yet is tried again.
    static constexpr int kFrames = 5;
    void stream(const std::string& stream, int count) {
        for (int seq = 1; seq <= count; ++seq) {
            const auto deadline = std::chrono::steady_clock::now() + 10s;
            std::string answer;
            do {
                answer = local_.command("avdtp-sbc " + stream + " " + std::to_string(seq) + " " + std::to_string(kFrames));
                if (answer == "> avdtp-sbc 0") break;
                std::this_thread::yield();
            } while (std::chrono::steady_clock::now() < deadline);
            ASSERT_EQ(answer, "> avdtp-sbc 0") << "packet " << seq;
        }
    }

    // The headset counts packets 1..count in order, each of kFrames SBC
    // frames that decode whole.
    void expectMedia(int count) {
        for (int seq = 1; seq <= count; ++seq) {
            const std::vector<std::string> media = words(peer_->events().take("avdtp-media-ind ", 10s));
            ASSERT_EQ(media.size(), 6u) << "packet " << seq << " did not arrive";
            EXPECT_EQ(media[2], std::to_string(seq)) << "out of order";
            EXPECT_EQ(media[4], "0");
            EXPECT_EQ(media[5], std::to_string(kFrames)) << "packet " << seq << " is not whole SBC frames";
        }
    }

    // The headset writes raw bytes on its channel `cid`; one write at a time.
    void sendRaw(const std::string& cid, const std::string& hex) {
        EXPECT_EQ(peer_->command("send " + cid + " " + hex), "> send 0");
        EXPECT_FALSE(peer_->events().take("write-done " + cid + " ", 10s).empty()) << hex;
    }

    // The answer the headset read on its signalling channel `cid` to the raw
    // command `hex` (the payload after the L2CAP header).
    std::string rawAnswer(const std::string& cid, const std::string& hex) {
        sendRaw(cid, hex);
        const std::vector<std::string> rx = words(peer_->events().take("rx " + cid + " ", 10s));
        if (rx.size() != 3 || rx[2].size() < 8) return "none";
        return lower(rx[2].substr(8));
    }
};

TEST_F(AvdtpTwoStack, TheHeadsetFindsTheSourceAndThePhoneStreamsToIt) {
    ASSERT_EQ(local_.command("avdtp-record"), "> avdtp-record 0");
    ASSERT_EQ(replyStatus(peer_->command(std::string("sdp-search ") + kLocalAddress + " 0x110A")), ZB_OK);
    const std::vector<std::string> found = words(peer_->events().take("sdp-handles ", 15s));
    ASSERT_EQ(found.size(), 3u) << "no search answer";
    EXPECT_EQ(found[1], "0");
    EXPECT_NE(found[2], "-");
    // The PnP Information record too, by the next search (one at a time).
    ASSERT_FALSE(peer_->events().take("sdp-closed ", 15s).empty());
    ASSERT_EQ(local_.command("avdtp-pnp"), "> avdtp-pnp 0");
    ASSERT_EQ(replyStatus(peer_->command(std::string("sdp-search ") + kLocalAddress + " 0x1200")), ZB_OK);
    const std::vector<std::string> pnp = words(peer_->events().take("sdp-handles ", 15s));
    ASSERT_EQ(pnp.size(), 3u) << "no search answer";
    EXPECT_EQ(pnp[1], "0");
    EXPECT_NE(pnp[2], "-");
    EXPECT_NE(pnp[2], found[2]);

    std::string handle, peerHandle;
    ASSERT_NO_FATAL_FAILURE(connect(&handle, &peerHandle));

    ASSERT_EQ(replyStatus(local_.command("avdtp-discover " + handle)), ZB_OK);
    const std::vector<std::string> discovered = words(local_.events().take("avdtp-discover-cfm ", 10s));
    ASSERT_EQ(discovered.size(), 5u) << "no discovery";
    EXPECT_EQ(discovered[3], "0");
    EXPECT_EQ(discovered[4], "1:0:0:1") << "SEID 1, free, audio, sink";

    // GET_CAPABILITIES leaves delay reporting out, GET_ALL_CAPABILITIES keeps it.
    ASSERT_EQ(replyStatus(local_.command("avdtp-getcaps " + handle + " 1")), ZB_OK);
    std::vector<std::string> caps = words(local_.events().take("avdtp-getcaps-cfm ", 10s));
    ASSERT_EQ(caps.size(), 6u);
    EXPECT_EQ(caps[4], "0");
    // Announced at 44.1 kHz only (the 48 kHz bitmap is left all ones).
    EXPECT_EQ(lower(caps[5]), "010007060000" "2fff0235");
    ASSERT_EQ(replyStatus(local_.command("avdtp-getallcaps " + handle + " 1")), ZB_OK);
    caps = words(local_.events().take("avdtp-getallcaps-cfm ", 10s));
    ASSERT_EQ(caps.size(), 6u);
    EXPECT_EQ(lower(caps[5]), "010007060000" "2fff0235" "0800");

    const std::string s = configureAndOpen(handle);
    ASSERT_NE(s, "?");
    ASSERT_EQ(replyStatus(local_.command("avdtp-start " + s)), ZB_OK);
    EXPECT_EQ(words(local_.events().take("avdtp-start-cfm ", 10s)).size(), 5u);
    EXPECT_FALSE(peer_->events().take("avdtp-start-ind ", 10s).empty());
    EXPECT_EQ(local_.command("avdtp-state " + s), "> avdtp-state 0 4");

    ASSERT_NO_FATAL_FAILURE(stream(s, 20));
    ASSERT_NO_FATAL_FAILURE(expectMedia(20));

    ASSERT_EQ(replyStatus(local_.command("avdtp-suspend " + s)), ZB_OK);
    const std::vector<std::string> suspended = words(local_.events().take("avdtp-suspend-cfm ", 10s));
    ASSERT_EQ(suspended.size(), 5u);
    EXPECT_EQ(suspended[4], "0");
    EXPECT_EQ(local_.command("avdtp-state " + s), "> avdtp-state 0 3");
    EXPECT_EQ(local_.command("avdtp-sbc " + s + " 21 5"), "> avdtp-sbc 408") << "only while streaming";

    ASSERT_EQ(replyStatus(local_.command("avdtp-close " + s)), ZB_OK);
    const std::vector<std::string> closed = words(local_.events().take("avdtp-close-cfm ", 10s));
    ASSERT_EQ(closed.size(), 4u) << "no close confirmation";
    EXPECT_EQ(closed[2], s);
    EXPECT_EQ(closed[3], "0");
    EXPECT_FALSE(peer_->events().take("avdtp-close-ind ", 10s).empty());
    EXPECT_EQ(local_.command("avdtp-state " + s), "> avdtp-state 0 255") << "the stream is released";

    ASSERT_EQ(local_.command("avdtp-disconnect " + handle), "> avdtp-disconnect 0");
    EXPECT_FALSE(local_.events().take("avdtp-disconnect-ind ", 10s).empty());
    EXPECT_FALSE(peer_->events().take("avdtp-disconnect-ind ", 10s).empty());
}

// The headset learns the phone's class of device from the phone's page:
// the Capturing bit (0x080000) is in it while the Audio Source record
// exists, and gone after the record's removal.
TEST_F(AvdtpTwoStack, TheCapturingClassBitFollowsTheSourceRecord) {
    const struct {
        const char* record;
        bool capturing;
    } steps[] = {{"avdtp-record", true}, {"avdtp-record off", false}};
    for (const auto& step : steps) {
        SCOPED_TRACE(step.record);
        ASSERT_EQ(replyStatus(local_.command(step.record)), ZB_OK);
        ASSERT_NO_FATAL_FAILURE(connectAcl(kPeerAddress));
        const std::vector<std::string> cod = replyValues(peer_->command(std::string("remote-class ") + kLocalAddress));
        ASSERT_EQ(cod.size(), 2u);
        EXPECT_EQ((std::stoul(cod[1], nullptr, 16) & 0x080000) != 0, step.capturing) << cod[1];
        ASSERT_EQ(replyStatus(local_.command(std::string("acl-release ") + kPeerAddress)), ZB_OK);
        // The link is gone at both ends before the next page.
        const auto deadline = std::chrono::steady_clock::now() + 15s;
        while ((local_.command("links") != "> links 0 0" || peer_->command("links") != "> links 0 0") &&
               std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(20ms);
        ASSERT_EQ(peer_->command("links"), "> links 0 0");
        ASSERT_EQ(local_.command("links"), "> links 0 0");
    }
}

TEST_F(AvdtpTwoStack, ASecondSignallingChannelAndAMediaChannelOutOfTurnAreRefused) {
    std::string handle, peerHandle;
    ASSERT_NO_FATAL_FAILURE(connect(&handle, &peerHandle));
    EXPECT_EQ(peer_->command(std::string("avdtp-connect ") + kLocalAddress), "> avdtp-connect 126");
    // A second L2CAP channel on PSM 0x0019 while no stream is opening.
    const std::vector<std::string> open = replyValues(peer_->command(std::string("open ") + kLocalAddress + " 0x19"));
    ASSERT_EQ(open.size(), 2u);
    ASSERT_EQ(open[0], "0");
    const std::vector<std::string> refused = words(peer_->events().take("connected " + open[1] + " ", 10s));
    ASSERT_EQ(refused.size(), 5u) << "no answer to the channel";
    EXPECT_NE(refused[4], "0") << "refused";
}

TEST_F(AvdtpTwoStack, ARefusedChannelReportsNotFoundAndFreesItsHandle) {
    ASSERT_EQ(replyStatus(peer_->command(std::string("avdtp-connect ") + kLocalAddress)), ZB_OK);
    const std::vector<std::string> ind = words(local_.events().take("avdtp-connect-ind ", 15s));
    ASSERT_EQ(ind.size(), 3u);
    ASSERT_EQ(local_.command("avdtp-accept " + ind[2] + " 0"), "> avdtp-accept 0");
    const std::vector<std::string> cfm = words(peer_->events().take("avdtp-connect-cfm ", 10s));
    ASSERT_EQ(cfm.size(), 4u);
    EXPECT_EQ(cfm[3], "120") << "the record is gone with the channel";
    EXPECT_EQ(local_.command("avdtp-cid " + ind[2]), "> avdtp-cid 120 0x0");
    // The next channel takes the same handle.
    std::string handle, peerHandle;
    ASSERT_NO_FATAL_FAILURE(connect(&handle, &peerHandle));
    EXPECT_EQ(handle, ind[2]);
}

TEST_F(AvdtpTwoStack, BadSignallingIsAnsweredWithTheRightReject) {
    std::string handle, peerHandle;
    ASSERT_NO_FATAL_FAILURE(connect(&handle, &peerHandle));
    const std::vector<std::string> cid = replyValues(peer_->command("avdtp-cid " + peerHandle));
    ASSERT_EQ(cid.size(), 2u);
    ASSERT_EQ(peer_->command("trace-rx on"), "> trace-rx 0");
    struct Case {
        const char* what;
        const char* command;
        const char* answer;
    };
    const Case cases[] = {
        {"a message of one byte", "10", "1100"},
        {"reserved bits of the signal identifier", "204e", "210e"},
        {"GET_CAPABILITIES for an unknown SEID", "300224", "330212"},
        {"OPEN of a SEID without stream", "400604", "430631"},
        {"SET_CONFIGURATION cut short in the codec", "5003040401000706000021", "53030023"},
        {"SET_CONFIGURATION of a recovery capability with LOSC 2", "6003040403020102", "63030018"},
        {"START without SEIDs", "7007", "73070018"},
        {"GET_CONFIGURATION without SEID", "8004", "830411"},
    };
    for (const Case& c : cases) EXPECT_EQ(rawAnswer(cid[1], c.command), c.answer) << c.what;

    // A start packet of 0 fragments and a stray continue packet are dropped
    // unanswered: the next command is still answered.
    sendRaw(cid[1], "94000102");
    sendRaw(cid[1], "9801");
    EXPECT_EQ(rawAnswer(cid[1], "a00224"), "a30212");
}

TEST_F(AvdtpTwoStack, FastConnectMakesAnOpenStreamWithoutSignalling) {
    ASSERT_NO_FATAL_FAILURE(connectAcl(kPeerAddress));
    const std::vector<std::string> here = replyValues(local_.command(std::string("avdtp-fast-create ") + kPeerAddress));
    const std::vector<std::string> there = replyValues(peer_->command(std::string("avdtp-fast-create ") + kLocalAddress));
    ASSERT_EQ(here.size(), 3u);
    ASSERT_EQ(there.size(), 3u);
    ASSERT_EQ(here[0], "0");
    ASSERT_EQ(there[0], "0");
    // What each side's descriptor tells the other: the channels' CIDs.
    EXPECT_EQ(local_.command("avdtp-fast-remote " + here[1] + " " + there[1]), "> avdtp-fast-remote 0");
    EXPECT_EQ(local_.command("avdtp-fast-remote " + here[2] + " " + there[2]), "> avdtp-fast-remote 0");
    EXPECT_EQ(peer_->command("avdtp-fast-remote " + there[1] + " " + here[1]), "> avdtp-fast-remote 0");
    EXPECT_EQ(peer_->command("avdtp-fast-remote " + there[2] + " " + here[2]), "> avdtp-fast-remote 0");
    // The endpoint block: one endpoint, SEID 1 free audio sink, 12 bytes of
    // capabilities in full.
    EXPECT_EQ(lower(replyValues(peer_->command("avdtp-fast-endpoints"))[1]), "01" "0408" "0c" "0100070600003fff02350800");

    const std::vector<std::string> stream = replyValues(local_.command("avdtp-fast-config 1 1 1 " + here[2]));
    const std::vector<std::string> peerStream = replyValues(peer_->command("avdtp-fast-config 1 1 1 " + there[2]));
    ASSERT_EQ(stream.size(), 2u);
    ASSERT_EQ(peerStream.size(), 2u);
    ASSERT_EQ(stream[0], "0");
    ASSERT_EQ(peerStream[0], "0");
    EXPECT_EQ(local_.command("avdtp-state " + stream[1]), "> avdtp-state 0 3") << "OPEN at once";

    // START goes over the fast-connected signalling channel; the headset
    // answers it itself.
    ASSERT_EQ(replyStatus(local_.command("avdtp-start " + stream[1])), ZB_OK);
    const std::vector<std::string> started = words(local_.events().take("avdtp-start-cfm ", 10s));
    ASSERT_EQ(started.size(), 5u) << "no start confirmation; the headset heard: " << peer_->events().take("", 1s);
    EXPECT_EQ(started[4], "0");
    ASSERT_NO_FATAL_FAILURE(this->stream(stream[1], 5));
    ASSERT_NO_FATAL_FAILURE(expectMedia(5));
    EXPECT_EQ(local_.command("avdtp-fast-clean " + std::string(kPeerAddress) + " " + here[1] + " " + here[2] + " 1"),
              "> avdtp-fast-clean 0");
    EXPECT_EQ(local_.command("avdtp-state " + stream[1]), "> avdtp-state 0 255");
    EXPECT_EQ(peer_->command("avdtp-fast-clean " + std::string(kLocalAddress) + " " + there[1] + " " + there[2] + " 1"),
              "> avdtp-fast-clean 0");
    EXPECT_EQ(replyStatus(local_.command(std::string("acl-release ") + kPeerAddress)), ZB_OK);
}

TEST_F(AvdtpTwoStack, LinkLossWhileStreamingEndsTheStreamAndTheChannel) {
    std::string handle, peerHandle;
    ASSERT_NO_FATAL_FAILURE(connect(&handle, &peerHandle));
    const std::string s = configureAndOpen(handle);
    ASSERT_NE(s, "?");
    ASSERT_EQ(replyStatus(local_.command("avdtp-start " + s)), ZB_OK);
    ASSERT_FALSE(local_.events().take("avdtp-start-cfm ", 10s).empty());
    ASSERT_NO_FATAL_FAILURE(stream(s, 3));
    ASSERT_EQ(replyStatus(peer_->command(std::string("drop ") + kLocalAddress)), ZB_OK);
    // The media channel's loss is an abort; the signalling channel's loss follows.
    const std::vector<std::string> aborted = words(local_.events().take("avdtp-abort-cfm ", 15s));
    ASSERT_EQ(aborted.size(), 4u) << "no abort confirmation";
    EXPECT_EQ(aborted[2], s);
    EXPECT_FALSE(local_.events().take("avdtp-disconnect-ind " + std::string(kPeerAddress) + " " + handle, 15s).empty());
    EXPECT_EQ(local_.command("avdtp-state " + s), "> avdtp-state 0 255");
    EXPECT_EQ(local_.command("avdtp-cid " + handle), "> avdtp-cid 120 0x0");
}

// Both sides' HCI traces of a session, read back by tshark: SDP, AVDTP
// signalling and the media packets (known as A2DP's SBC from the
// signalling, kept whole) decode with nothing malformed.
// The session in one side's trace: the six signals and the five media
// packets of five SBC frames each.
void expectSession(const std::string& trace) {
    size_t avdtp = 0, media = 0;
    for (const std::string& line : l2cap_test::tshark(trace, "-T fields -e frame.protocols")) {
        avdtp += line.find(":btavdtp") != std::string::npos;
        media += line.find(":bta2dp:rtp:sbc") != std::string::npos;
    }
    EXPECT_GE(avdtp, 12u) << "six commands and their answers at least";
    EXPECT_EQ(media, 5u) << "the media packets, known as A2DP's SBC from the signalling";
    // DISCOVER, GET_ALL_CAPABILITIES, SET_CONFIGURATION, OPEN, START, CLOSE.
    const std::set<std::string> signals = l2cap_test::fieldValues(trace, "btavdtp.signal_id");
    EXPECT_EQ(signals.size(), 6u) << l2cap_test::joined(signals);
    const std::set<std::string> frames = l2cap_test::fieldValues(trace, "sbc.number_of_frames");
    EXPECT_EQ(frames, std::set<std::string>{"5"}) << "the SBC payload headers: " << l2cap_test::joined(frames);
}

class AvdtpTraced : public AvdtpTwoStack {
protected:
    bool traced() const override { return true; }
    void TearDown() override {
        AvdtpTwoStack::TearDown();
        // The later tests of the program are not this one's trace.
        profiles_test::endTrace();
        std::remove(profiles_test::tracePath("phone").c_str());
    }
};

TEST_F(AvdtpTraced, BothTracesDecodeAsAvdtpAndSbcWithNothingMalformed) {
    ASSERT_EQ(local_.command("avdtp-record"), "> avdtp-record 0");
    ASSERT_EQ(replyStatus(peer_->command(std::string("sdp-search ") + kLocalAddress + " 0x110A")), ZB_OK);
    ASSERT_FALSE(peer_->events().take("sdp-handles ", 15s).empty());
    ASSERT_FALSE(peer_->events().take("sdp-closed ", 15s).empty());
    std::string handle, peerHandle;
    ASSERT_NO_FATAL_FAILURE(connect(&handle, &peerHandle));
    ASSERT_EQ(replyStatus(local_.command("avdtp-discover " + handle)), ZB_OK);
    ASSERT_FALSE(local_.events().take("avdtp-discover-cfm ", 10s).empty());
    ASSERT_EQ(replyStatus(local_.command("avdtp-getallcaps " + handle + " 1")), ZB_OK);
    ASSERT_FALSE(local_.events().take("avdtp-getallcaps-cfm ", 10s).empty());
    const std::string s = configureAndOpen(handle);
    ASSERT_NE(s, "?");
    ASSERT_EQ(replyStatus(local_.command("avdtp-start " + s)), ZB_OK);
    ASSERT_FALSE(local_.events().take("avdtp-start-cfm ", 10s).empty());
    ASSERT_NO_FATAL_FAILURE(stream(s, 5));
    ASSERT_NO_FATAL_FAILURE(expectMedia(5));
    ASSERT_EQ(replyStatus(local_.command("avdtp-close " + s)), ZB_OK);
    ASSERT_FALSE(local_.events().take("avdtp-close-cfm ", 10s).empty());
    ASSERT_FALSE(peer_->events().take("avdtp-close-ind ", 10s).empty());

    const std::vector<std::string> protocols = {"btsdp", "btavdtp", "bta2dp:rtp:sbc"};
    {
        SCOPED_TRACE("the phone's trace");
        HciTrace_Flush();
        const std::string trace = HciTrace_CurrentPath();
        ASSERT_NO_FATAL_FAILURE(profiles_test::expectCleanTrace(trace, protocols));
        expectSession(trace);
    }
    SCOPED_TRACE("the headset's trace");
    const std::vector<std::string> flushed = l2cap_test::replyValues(peer_->command("hci-trace-flush"));
    ASSERT_EQ(flushed.size(), 2u);
    ASSERT_NO_FATAL_FAILURE(profiles_test::expectCleanTrace(flushed[1], protocols));
    expectSession(flushed[1]);
}

} // namespace
