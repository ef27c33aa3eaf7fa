// The phone-book road between two stacks on the simulated air: the peer,
// as a car kit's phone-book client, finds the server by SDP, connects OBEX
// over RFCOMM, moves through the folders, asks for a size, pulls a listing,
// an entry and a phone book in chunks of its own maximum; a client that
// sends no CONNECT loses its link; the link lost in the middle of a pull;
// malformed packets. Both sides' traces decode as OBEX.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "bluetooth/stack/l2cap/tests/system/two_stack_fixture.h"
#include "bluetooth/stack/l2cap/tests/system/two_stack_support.h"
#include "bluetooth/stack/profiles/avrcp/tests/system/profile_fixture.h"
#include "bluetooth/stack/profiles/obex/tests/system/obex_two_stack.h"
#include "bluetooth/stack/support/support.h"

namespace {

using namespace std::chrono_literals;
using l2cap_test::replyStatus;
using l2cap_test::replyValues;

constexpr const char* kLocal = "00:1B:DC:00:00:5A";
constexpr const char* kPeer = "00:1B:DC:00:00:5B";

using obex_test::asciiOfHex;

class PbapTwoStack : public obex_test::ObexTwoStack {
protected:
    PbapTwoStack() : obex_test::ObexTwoStack(kLocal, kPeer, "pbap-reset") {}

    void openLink() { ASSERT_NO_FATAL_FAILURE(obex_test::ObexTwoStack::openLink("pbap-register", "0x112F")); }
    void connect(unsigned maxPacket) {
        ASSERT_NO_FATAL_FAILURE(openLink());
        ASSERT_EQ(replyStatus(peer_->command("obex-connect " + link_ + " pbap " + std::to_string(maxPacket))), ZB_OK);
        const std::vector<std::string> rsp = response();
        ASSERT_EQ(rsp.size(), 7u);
        ASSERT_EQ(rsp[3], "160");
        ASSERT_EQ(local_.events().take("pbap-connect ", 10s), std::string("pbap-connect ") + kPeer + " 0");
    }
};

class PbapTracedTwoStack : public PbapTwoStack {
protected:
    PbapTracedTwoStack() { traced = true; }
};

// The road: SETPATH telecom and pb, the size of telecom/pb.vcf (PhonebookSize
// only), the listing of the current phone book and entry 1A.vcf in chunks of
// the client's maximum, the whole phone book from the root, DISCONNECT.
TEST_F(PbapTracedTwoStack, TheCarKitReadsThePhoneBookInChunksOfItsMaximum) {
    ASSERT_NO_FATAL_FAILURE(connect(1024));
    EXPECT_EQ(request("obex-setpath " + link_ + " 2 telecom")[3], "160");
    EXPECT_EQ(request("obex-setpath " + link_ + " 2 pb")[3], "160");

    std::vector<std::string> rsp = request("obex-get " + link_ + " x-bt/phonebook telecom/pb.vcf 04020000");
    ASSERT_EQ(rsp.size(), 7u);
    EXPECT_EQ(rsp[3], "160");
    EXPECT_EQ(rsp[4], "1");
    EXPECT_EQ(rsp[5], "08020004") << "PhonebookSize only";
    EXPECT_EQ(rsp[6], "-");
    EXPECT_EQ(local_.events().take("pbap-size-ind ", 5s), "pbap-size-ind 0 0");

    rsp = request("obex-get " + link_ + " x-bt/vcard-listing -");
    ASSERT_EQ(rsp.size(), 7u);
    EXPECT_EQ(rsp[3], "160");
    EXPECT_EQ(local_.events().take("pbap-open ", 5s), "pbap-open listing 0 0");
    EXPECT_NE(asciiOfHex(rsp[6]).find("<card handle=\"2.vcf\" name=\"Person2\"/>"), std::string::npos);

    rsp = request("obex-get " + link_ + " x-bt/vcard 1A.vcf");
    ASSERT_EQ(rsp.size(), 7u);
    EXPECT_EQ(rsp[3], "160");
    EXPECT_EQ(local_.events().take("pbap-open ", 5s), "pbap-open entry 0 0 26");
    const std::string entry = asciiOfHex(rsp[6]);
    EXPECT_EQ(entry.rfind("BEGIN:VCARD\r\nVERSION:2.1\r\nN:Person26\r\n", 0), 0u);
    // A body of 1018 bytes at most per packet: the first answer, then chunks.
    EXPECT_EQ(std::stoul(rsp[4]), 1 + (entry.size() + 1017) / 1018);

    EXPECT_EQ(request("obex-setpath " + link_ + " 3")[3], "160");
    EXPECT_EQ(request("obex-setpath " + link_ + " 3")[3], "160");
    EXPECT_EQ(request("obex-setpath " + link_ + " 3")[3], "196") << "nothing above the root";
    rsp = request("obex-get " + link_ + " x-bt/phonebook telecom/pb.vcf");
    ASSERT_EQ(rsp.size(), 7u);
    EXPECT_EQ(rsp[3], "160");
    EXPECT_GE(std::stoul(rsp[4]), 4u);
    EXPECT_NE(asciiOfHex(rsp[6]).find("N:Notes"), std::string::npos);
    rsp = request("obex-get " + link_ + " x-bt/phonebook telecom/mch.vcf");
    EXPECT_EQ(rsp[5], "090102") << "the new missed calls given at accept";

    EXPECT_EQ(request("obex-disconnect " + link_)[3], "160");
    ASSERT_EQ(replyStatus(peer_->command("obex-close " + link_)), ZB_OK);
    EXPECT_FALSE(local_.events().take("pbap-disconnect", 10s).empty());

    obex_test::expectObexTraces(*peer_, {unsigned(std::stoul(channel_))}, {"0x00", "0x05", "0x03", "0x01"});
}

// A server that asks for a password: the car kit answers each challenge;
// with the right password it is indicated again without authentication and
// served, with a wrong one it is refused 0xC3 after three attempts.
TEST_F(PbapTwoStack, APasswordIsAskedForThreeTimesAtTheMost) {
    const std::vector<std::string> registered = replyValues(local_.command("pbap-register auth 4711"));
    ASSERT_EQ(registered.size(), 2u);
    ASSERT_EQ(registered[0], "0");
    channel_ = registered[1];
    ASSERT_NO_FATAL_FAILURE(reopen());
    std::vector<std::string> rsp = request("obex-connect " + link_ + " pbap 1024 0000");
    ASSERT_EQ(rsp.size(), 7u);
    EXPECT_EQ(rsp[3], "195") << "refused after the third wrong digest";
    EXPECT_EQ(rsp[4], "4") << "three challenges, then the refusal";
    for (int attempt = 0; attempt < 3; ++attempt)
        EXPECT_EQ(local_.events().take("pbap-connect ", 5s), std::string("pbap-connect ") + kPeer + " 1") << attempt;
    EXPECT_TRUE(local_.events().take("pbap-connect ", 300ms).empty());

    ASSERT_EQ(replyStatus(peer_->command("obex-close " + link_)), ZB_OK);
    ASSERT_FALSE(peer_->events().take("obex-closed " + link_ + " ", 15s).empty());
    ASSERT_NO_FATAL_FAILURE(reopen());
    rsp = request("obex-connect " + link_ + " pbap 1024 4711");
    ASSERT_EQ(rsp.size(), 7u);
    EXPECT_EQ(rsp[3], "160");
    EXPECT_EQ(rsp[4], "2") << "one challenge, then the accept";
    EXPECT_EQ(local_.events().take("pbap-connect ", 5s), std::string("pbap-connect ") + kPeer + " 1");
    EXPECT_EQ(local_.events().take("pbap-connect ", 5s), std::string("pbap-connect ") + kPeer + " 0");
    EXPECT_EQ(request("obex-get " + link_ + " x-bt/phonebook telecom/pb.vcf 04020000")[5], "08020004");
}

// The CONNECT guard: a link that carries no CONNECT is dropped after 5 s.
TEST_F(PbapTwoStack, AClientThatSendsNoConnectLosesItsLinkAfterFiveSeconds) {
    ASSERT_NO_FATAL_FAILURE(openLink());
    const auto start = std::chrono::steady_clock::now();
    const std::string closed = peer_->events().take("obex-closed " + link_ + " ", 20s);
    ASSERT_FALSE(closed.empty()) << "the silent client kept its link";
    const auto waited = std::chrono::steady_clock::now() - start;
    EXPECT_GE(waited, 4500ms) << "dropped before the guard's 5 s";
    // A client that then connects in time is served, and keeps its link.
    ASSERT_NO_FATAL_FAILURE(reopen());
    EXPECT_EQ(request("obex-connect " + link_ + " pbap 1024")[3], "160");
    EXPECT_TRUE(peer_->events().take("obex-closed " + link_ + " ", 6s).empty());
}

// The ACL goes in the middle of a pull: the open object is closed, the
// server is free again and the next car kit is served.
TEST_F(PbapTwoStack, LosingTheLinkMidTransferClosesTheObjectAndFreesTheServer) {
    ASSERT_NO_FATAL_FAILURE(connect(255));
    ASSERT_EQ(replyStatus(peer_->command("obex-get " + link_ + " x-bt/phonebook telecom/pb.vcf")), ZB_OK);
    EXPECT_EQ(local_.events().take("pbap-open ", 10s), "pbap-open phonebook 0 0");
    ASSERT_EQ(replyStatus(peer_->command(std::string("drop ") + kLocal)), ZB_OK);
    EXPECT_FALSE(local_.events().take("pbap-disconnect", 15s).empty());
    EXPECT_EQ(local_.events().take("pbap-close ", 5s), "pbap-close 1709");
    EXPECT_FALSE(peer_->events().take("obex-closed " + link_ + " ", 15s).empty());

    ASSERT_NO_FATAL_FAILURE(reopen());
    EXPECT_EQ(request("obex-connect " + link_ + " pbap 1024")[3], "160");
    EXPECT_EQ(request("obex-get " + link_ + " x-bt/phonebook telecom/pb.vcf 04020000")[5], "08020004");
}

// Malformed packets from the client: a length past the buffer goes
// unanswered and the next request is served; an odd-length text is a bad
// request; a GET without Name or Type too.
TEST_F(PbapTwoStack, MalformedRequestsAreRefusedAndTheConnectionStays) {
    ASSERT_NO_FATAL_FAILURE(connect(1024));
    ASSERT_EQ(replyStatus(peer_->command("obex-raw " + link_ + " 83FFFF")), ZB_OK);
    EXPECT_TRUE(response(1500ms).empty()) << "a packet longer than the buffer gets no answer";
    struct Case {
        const char* what;
        const char* packet;
    } cases[] = {
        {"an odd-length Name", "83000701000441"},
        {"neither Name nor Type", "830003"},
        {"a header running past the packet", "83000842000A7878"},
    };
    for (const Case& c : cases) {
        const std::vector<std::string> rsp = request("obex-raw " + link_ + " " + c.packet);
        ASSERT_EQ(rsp.size(), 7u) << c.what;
        EXPECT_EQ(rsp[3], "192") << c.what;
    }
    EXPECT_EQ(request("obex-get " + link_ + " x-bt/phonebook telecom/pb.vcf 04020000")[5], "08020004")
        << "the connection is still served";
}

} // namespace
