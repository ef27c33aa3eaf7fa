// What the OBEX profiles' two-stack tests share: the peer's RFCOMM link to
// a server of this side found by SDP, its requests and answers
// (obex_commands_support.cpp), reading both sides' HCI traces back with
// tshark with OBEX decoded on the RFCOMM channels the test used, and the
// peer's hex texts.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "bluetooth/stack/hci/hci.h"
#include "bluetooth/stack/l2cap/tests/system/two_stack_support.h"
#include "bluetooth/stack/profiles/avrcp/tests/system/profile_fixture.h"

namespace obex_test {

using namespace std::chrono_literals;

// The text of a hex field of the peer's events ("-" is empty).
inline std::string asciiOfHex(const std::string& hex) {
    if (hex == "-") return {};
    const std::vector<uint8_t> b = l2cap_test::fromHex(hex);
    return std::string(b.begin(), b.end());
}

// OBEX on both directed channels of each RFCOMM server channel: every frame
// decodes without a malformed one, and each of `opcodes` is among the requests.
inline void expectObexTrace(const std::string& trace, const std::vector<unsigned>& channels,
                            const std::vector<const char*>& opcodes) {
    std::string decode;
    for (unsigned c : channels)
        decode += "-d btrfcomm.dlci==" + std::to_string(2 * c) + ",obex -d btrfcomm.dlci==" + std::to_string(2 * c + 1) + ",obex ";
    const std::vector<std::string> frames = l2cap_test::tshark(trace, decode + "-T fields -e frame.protocols");
    ASSERT_FALSE(frames.empty()) << trace;
    bool obex = false;
    for (const std::string& f : frames) {
        obex = obex || f.find(":obex") != std::string::npos;
        EXPECT_EQ(f.find("malformed"), std::string::npos) << f;
    }
    EXPECT_TRUE(obex) << "no OBEX in " << trace;
    const std::vector<std::string> malformed =
        l2cap_test::tshark(trace, decode + "-Y _ws.malformed -T fields -e frame.number -e _ws.col.Info");
    EXPECT_TRUE(malformed.empty()) << malformed.front();
    std::string seen;
    for (const std::string& line : l2cap_test::tshark(trace, decode + "-Y obex -T fields -e obex.opcode")) seen += line + ";";
    for (const char* op : opcodes) EXPECT_NE(seen.find(op), std::string::npos) << op << " in " << seen;
}

// This side's trace and the peer's.
inline void expectObexTraces(l2cap_test::PeerProcess& peer, const std::vector<unsigned>& channels,
                             const std::vector<const char*>& opcodes) {
    HciTrace_Flush();
    {
        SCOPED_TRACE("this side's trace");
        expectObexTrace(HciTrace_CurrentPath(), channels, opcodes);
    }
    const std::vector<std::string> flushed = l2cap_test::replyValues(peer.command("hci-trace-flush"));
    ASSERT_EQ(flushed.size(), 2u) << "the peer keeps no trace";
    SCOPED_TRACE("the peer's trace");
    expectObexTrace(flushed[1], channels, opcodes);
}

class ObexTwoStack : public profiles_test::ProfileTwoStack {
protected:
    using profiles_test::ProfileTwoStack::ProfileTwoStack;

    // `registration` on this side ("> NAME 0 CHANNEL"), then the peer finds
    // the record of `uuid` by SDP, naming that channel, and opens its link.
    void openLink(const std::string& registration, const char* uuid) {
        const std::vector<std::string> registered = l2cap_test::replyValues(local_.command(registration));
        ASSERT_EQ(registered.size(), 2u);
        ASSERT_EQ(registered[0], "0");
        // The preferred channel, unless an earlier case of this process still holds it.
        channel_ = registered[1];
        ASSERT_EQ(l2cap_test::replyStatus(peer_->command(std::string("rfcomm-find ") + local + " " + uuid)), ZB_OK);
        const std::vector<std::string> found = l2cap_test::splitWords(peer_->events().take("rfcomm-found ", 15s));
        ASSERT_GE(found.size(), 3u) << "no record of " << uuid;
        ASSERT_EQ(found[1], "0");
        ASSERT_EQ(found[2], channel_) << "the record names the server's channel";
        ASSERT_NO_FATAL_FAILURE(reopen());
    }
    // Another RFCOMM link to the registered server. The RFCOMM session of a
    // last link may still be closing, which an attempt can meet; the next
    // one opens a new session.
    void reopen() {
        const auto deadline = std::chrono::steady_clock::now() + 15s;
        std::vector<std::string> up;
        while (std::chrono::steady_clock::now() < deadline) {
            if (l2cap_test::replyStatus(peer_->command(std::string("obex-open ") + local + " " + channel_)) != ZB_OK) continue;
            up = l2cap_test::splitWords(peer_->events().take("obex-link ", 15s));
            if (up.size() == 3 && up[2] == "0") break;
        }
        ASSERT_EQ(up.size(), 3u);
        ASSERT_EQ(up[2], "0");
        link_ = up[1];
    }
    // The peer's next answer: obex-rsp HANDLE OP CODE PACKETS PARAMS BODY.
    std::vector<std::string> response(std::chrono::milliseconds limit = 15s) {
        return l2cap_test::splitWords(peer_->events().take("obex-rsp " + link_ + " ", limit));
    }
    std::vector<std::string> request(const std::string& command) {
        EXPECT_EQ(l2cap_test::replyStatus(peer_->command(command)), ZB_OK) << command;
        return response();
    }

    std::string link_;
    std::string channel_;
};

} // namespace obex_test
