// Classic security between two stacks over two simulated controllers that
// run Secure Simple Pairing between them: enforcing level 2 on a new link
// pairs (numeric comparison showing one number on both sides, or just
// works) and ends with the link encrypted on both sides; a refused
// comparison fails; the stored key authenticates the next link without
// pairing; a key that differs on one side fails with Authentication
// Failure, one missing there with Key Missing.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "bluetooth/stack/l2cap/tests/system/two_stack_fixture.h"
#include "bluetooth/stack/l2cap/tests/system/two_stack_support.h"
#include "platform/testing/testing.h"

namespace {

using namespace std::chrono_literals;
using l2cap_test::replyStatus;
using l2cap_test::replyValues;

constexpr const char* kLocalAddress = "00:1B:DC:00:00:3A";
constexpr const char* kPeerAddress = "00:1B:DC:00:00:3B";
constexpr ZB_STATUS kAuthenticationFailure = 705; // HCI error 0x05
constexpr ZB_STATUS kKeyMissing = 706;            // HCI error 0x06

std::vector<std::string> words(const std::string& line) { return l2cap_test::splitWords(line); }

class ClassicSecurity : public l2cap_test::TwoStackTest {
protected:
    void SetUp() override { startStacks(kLocalAddress, kPeerAddress); }

    void entities(const std::string& localIo, const std::string& peerIo, const char* peerAccepts = "yes") {
        ASSERT_EQ(replyStatus(local_.command("sec-entity " + localIo + " yes")), ZB_OK);
        ASSERT_EQ(replyStatus(peer_->command("sec-entity " + peerIo + " " + peerAccepts)), ZB_OK);
    }
    int localLinks() { return std::stoi(replyValues(local_.command("links")).at(1)); }
    int peerLinks() { return std::stoi(replyValues(peer_->command("links")).at(1)); }
    // Up at both ends: the peer takes its Connection Complete (and its own
    // set-up steps) in its own time, and a case may have it enforce next.
    void connect() {
        ASSERT_EQ(replyStatus(local_.command(std::string("acl-connect ") + kPeerAddress)), ZB_OK);
        const std::string answer = local_.events().take(std::string("acl-connected ") + kPeerAddress, 20s);
        ASSERT_FALSE(answer.empty());
        ASSERT_EQ(words(answer).at(2), "0");
        ASSERT_TRUE(tessel::testing::waitFor([&] { return peerLinks() == 1; }, 20s)) << "the peer never had the link";
    }
    void disconnect() {
        ASSERT_EQ(replyStatus(local_.command(std::string("drop ") + kPeerAddress)), ZB_OK);
        ASSERT_TRUE(tessel::testing::waitFor([&] { return localLinks() == 0 && peerLinks() == 0; }, 20s))
            << "the link stayed up";
        // The request's reference went with the link; giving it back is harmless.
        local_.command(std::string("acl-release ") + kPeerAddress);
    }
    // The enforcement's outcome at this side.
    ZB_STATUS secure() {
        EXPECT_EQ(replyStatus(local_.command(std::string("secure ") + kPeerAddress)), ZB_OK);
        const std::string done = local_.events().take(std::string("secured ") + kPeerAddress, 30s);
        return done.empty() ? ZB_STATUS_NONE : ZB_STATUS(std::stoul(words(done).at(2)));
    }
    // "STATE MODE TYPE" of a side's link and stored key.
    std::string linkAt(l2cap_test::LocalStack& side, const char* address) {
        auto v = replyValues(side.command(std::string("sec-link ") + address));
        return v.size() == 4 ? v[1] + " " + v[2] + " " + v[3] : "none";
    }
    std::string linkAtPeer(const char* address) {
        auto v = replyValues(peer_->command(std::string("sec-link ") + address));
        return v.size() == 4 ? v[1] + " " + v[2] + " " + v[3] : "none";
    }
};

TEST_F(ClassicSecurity, NumericComparisonShowsOneNumberAndEndsEncrypted) {
    entities("1", "1"); // DisplayYesNo on both sides
    connect();
    EXPECT_EQ(secure(), ZB_OK);
    const std::string here = local_.events().take(std::string("confirm ") + kPeerAddress, 5s);
    const std::string there = peer_->events().take(std::string("confirm ") + kLocalAddress, 5s);
    ASSERT_FALSE(here.empty());
    ASSERT_FALSE(there.empty());
    EXPECT_EQ(words(here).at(2), words(there).at(2)) << "both users see the same six digits";
    // Encrypted (record 2) by AES-CCM (mode 2, Secure Connections) with an
    // authenticated P-256 key on both sides.
    EXPECT_EQ(linkAt(local_, kPeerAddress), "2 2 8");
    EXPECT_FALSE(peer_->events().take(std::string("encryption ") + kLocalAddress + " 2", 10s).empty());
    EXPECT_EQ(linkAtPeer(kLocalAddress), "2 2 8");
}

TEST_F(ClassicSecurity, JustWorksPairsWithoutAskingAndAStoredKeyReconnects) {
    entities("3", "3"); // NoInputNoOutput on both sides
    connect();
    EXPECT_EQ(secure(), ZB_OK);
    EXPECT_EQ(linkAt(local_, kPeerAddress), "2 2 7") << "unauthenticated P-256 key";
    disconnect();

    // The next link authenticates with the stored key: no pairing.
    local_.events().drop("pairing-started");
    peer_->events().drop("pairing-started");
    connect();
    EXPECT_EQ(secure(), ZB_OK);
    EXPECT_EQ(local_.events().count("pairing-started"), 0u);
    EXPECT_EQ(peer_->events().count("pairing-started"), 0u);
    EXPECT_EQ(linkAt(local_, kPeerAddress), "2 2 7");
}

TEST_F(ClassicSecurity, ARefusedComparisonFails) {
    entities("1", "1", "no");
    connect();
    EXPECT_EQ(secure(), kAuthenticationFailure);
    EXPECT_FALSE(peer_->events().take(std::string("paired ") + kLocalAddress, 5s).empty());
    EXPECT_EQ(linkAt(local_, kPeerAddress), "0 0 -") << "no key, not encrypted";
}

TEST_F(ClassicSecurity, AKeyThatDiffersOrIsMissingOnOneSideFails) {
    entities("3", "3");
    connect();
    ASSERT_EQ(secure(), ZB_OK);
    disconnect();

    // The peer holds another key for this device: Authentication Failure.
    ASSERT_EQ(replyStatus(peer_->command(std::string("sec-key ") + kLocalAddress +
                                         " 00112233445566778899aabbccddeeff 7")),
              ZB_OK);
    connect();
    EXPECT_EQ(secure(), kAuthenticationFailure);
    disconnect();

    // The peer forgot it: Key Missing.
    ASSERT_EQ(replyStatus(peer_->command(std::string("sec-key ") + kLocalAddress + " forget")), ZB_OK);
    connect();
    EXPECT_EQ(secure(), kKeyMissing);
}

// Each pair of IO capabilities pairs by its association model, whichever
// side enforces; the key type says whether the pairing was protected
// against a man in the middle (8) or not (7). Passkey entry: the test types
// what the displaying side shows, or one digit off.
TEST_F(ClassicSecurity, EachPairOfIoCapabilitiesPairsByItsModelInBothDirections) {
    struct Case {
        const char* name;
        const char* localIo;
        const char* peerIo;
        bool peerEnforces;
        int passkeyOff; // -1: no passkey entry
        ZB_STATUS status;
        const char* keyType;
    } cases[] = {
        {"numeric comparison, peer enforces", "1", "1", true, -1, ZB_OK, "8"},
        {"NoInputNoOutput here: just works", "3", "1", false, -1, ZB_OK, "7"},
        {"NoInputNoOutput there, peer enforces", "1", "3", true, -1, ZB_OK, "7"},
        {"DisplayOnly cannot confirm: just works", "0", "1", false, -1, ZB_OK, "7"},
        {"passkey: this side shows, the peer types", "0", "2", false, 0, ZB_OK, "8"},
        {"passkey: the peer shows and enforces, this side types", "2", "0", true, 0, ZB_OK, "8"},
        {"a wrong passkey", "0", "2", false, 1, kAuthenticationFailure, "-"},
    };
    bool first = true;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_EQ(replyStatus(local_.command(std::string("sec-entity ") + c.localIo + " yes")), ZB_OK);
        ASSERT_EQ(replyStatus(peer_->command(std::string("sec-entity ") + c.peerIo + " yes")), ZB_OK);
        if (!first) disconnect();
        first = false;
        local_.command(std::string("sec-key ") + kPeerAddress + " forget");
        peer_->command(std::string("sec-key ") + kLocalAddress + " forget");
        connect();
        l2cap_test::LocalStack* here = &local_;
        l2cap_test::PeerProcess* there = peer_.get();
        const char* target = c.peerEnforces ? kLocalAddress : kPeerAddress;
        if (c.peerEnforces) ASSERT_EQ(replyStatus(peer_->command(std::string("secure ") + target)), ZB_OK);
        else ASSERT_EQ(replyStatus(local_.command(std::string("secure ") + target)), ZB_OK);
        if (c.passkeyOff >= 0) {
            // The side with DisplayOnly shows, the KeyboardOnly one is asked.
            const bool localShows = std::string(c.localIo) == "0";
            std::string shown = localShows ? here->events().take("passkey-shown", 10s)
                                           : there->events().take("passkey-shown", 10s);
            ASSERT_FALSE(shown.empty());
            std::string asked = localShows ? there->events().take("passkey-request", 10s)
                                           : here->events().take("passkey-request", 10s);
            ASSERT_FALSE(asked.empty());
            const unsigned typed = (std::stoul(words(shown).at(2)) + unsigned(c.passkeyOff)) % 1000000u;
            const std::string answer =
                std::string("sec-passkey ") + words(asked).at(1) + " " + std::to_string(typed);
            ASSERT_EQ(replyStatus(localShows ? there->command(answer) : here->command(answer)), ZB_OK);
        }
        const std::string done = c.peerEnforces ? peer_->events().take(std::string("secured ") + target, 30s)
                                                : local_.events().take(std::string("secured ") + target, 30s);
        ASSERT_FALSE(done.empty());
        EXPECT_EQ(ZB_STATUS(std::stoul(words(done).at(2))), c.status);
        // This side hears of the encryption on its own, maybe after the peer.
        if (c.status == ZB_OK)
            EXPECT_FALSE(local_.events().take(std::string("encryption ") + kPeerAddress + " 2", 10s).empty());
        const std::string state = linkAt(local_, kPeerAddress);
        EXPECT_EQ(words(state).at(2), c.keyType);
        if (c.status == ZB_OK) EXPECT_EQ(state.substr(0, 3), "2 2") << "encrypted by AES-CCM";
        local_.events().drop("");
        peer_->events().drop("");
    }
}

} // namespace

// A channel that names a service opens only once its link meets the level
// the security database gives that service: the policy manager's security
// step pairs and encrypts first, and the peer hears the Connection Request
// on an encrypted link. A level the pairing cannot reach, or a refused
// pairing, ends the channel before the peer hears of it; level 0 opens it
// without pairing. An incoming channel waits alike.
TEST_F(ClassicSecurity, AChannelOpensOnlyOnceItsLinkMeetsTheServicesLevel) {
    constexpr ZB_STATUS kInsufficientKey = 1419;
    struct Case {
        const char* name;
        const char* localIo;
        const char* peerIo;
        const char* peerAccepts;
        const char* level;
        bool peerOpens; // the peer opens towards this side's service
        ZB_STATUS status;
        const char* link; // this side's "STATE MODE TYPE" afterwards
    } cases[] = {
        {"level 2 by just works", "3", "3", "yes", "2", false, ZB_OK, "2 2 7"},
        {"level 3 by numeric comparison", "1", "1", "yes", "3", false, ZB_OK, "2 2 8"},
        {"level 3 is more than just works gives", "3", "3", "yes", "3", false, kInsufficientKey, "1 0 7"},
        {"level 2 with the comparison refused", "1", "1", "no", "2", false, kAuthenticationFailure, "0 0 -"},
        {"level 0 opens without pairing", "3", "3", "yes", "0", false, ZB_OK, "0 0 -"},
        {"an incoming channel at level 2", "3", "3", "yes", "2", true, ZB_OK, "2 2 7"},
    };
    ASSERT_EQ(replyStatus(peer_->command("accept 0x1001")), ZB_OK);
    ASSERT_EQ(replyStatus(local_.command("accept-service 0x1003 0x1101")), ZB_OK);
    ASSERT_EQ(replyStatus(local_.command("connectable")), ZB_OK);
    ASSERT_FALSE(local_.events().take("connectable-done 0", 10s).empty());
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_EQ(replyStatus(local_.command(std::string("sec-entity ") + c.localIo + " yes " + c.level)), ZB_OK);
        ASSERT_EQ(replyStatus(peer_->command(std::string("sec-entity ") + c.peerIo + " " + c.peerAccepts)), ZB_OK);
        // Each case on a link of its own (the last one's may be gone already).
        local_.command(std::string("drop ") + kPeerAddress);
        const auto end = std::chrono::steady_clock::now() + 10s;
        while (std::chrono::steady_clock::now() < end &&
               (std::stoi(replyValues(local_.command("links")).at(1)) != 0 ||
                std::stoi(replyValues(peer_->command("links")).at(1)) != 0))
            std::this_thread::sleep_for(50ms);
        ASSERT_EQ(std::stoi(replyValues(local_.command("links")).at(1)), 0);
        local_.command(std::string("sec-key ") + kPeerAddress + " forget");
        peer_->command(std::string("sec-key ") + kLocalAddress + " forget");
        local_.events().drop("");
        peer_->events().drop("");

        if (c.peerOpens) {
            const std::string opened = peer_->command(std::string("open ") + kLocalAddress + " 0x1003");
            ASSERT_EQ(replyStatus(opened), ZB_OK) << opened;
            const std::string there = peer_->events().take("connected " + replyValues(opened).at(1) + " ", 30s);
            ASSERT_FALSE(there.empty()) << "the peer's channel never completed";
            EXPECT_EQ(ZB_STATUS(std::stoul(words(there).back())), c.status);
            const std::string here = local_.events().take("connected ", 10s);
            ASSERT_FALSE(here.empty());
            EXPECT_EQ(ZB_STATUS(std::stoul(words(here).back())), c.status);
        } else {
            const std::string opened =
                local_.command(std::string("open-service ") + kPeerAddress + " 0x1001 0x1101");
            ASSERT_EQ(replyStatus(opened), ZB_OK) << opened;
            const std::string done = local_.events().take("connected " + replyValues(opened).at(1) + " ", 30s);
            ASSERT_FALSE(done.empty()) << "the channel never completed";
            EXPECT_EQ(ZB_STATUS(std::stoul(words(done).back())), c.status);
            if (c.status == ZB_OK) {
                // The Connection Request came on a link already encrypted,
                // by AES-CCM as both sides have Secure Connections (or, at
                // level 0, left as it was).
                const std::string asked = peer_->events().take("ind-encryption 0x1001 ", 5s);
                ASSERT_FALSE(asked.empty());
                EXPECT_EQ(words(asked).at(2), std::string(c.level) == "0" ? "0" : "2");
            } else {
                EXPECT_EQ(peer_->events().count("connect-ind "), 0u) << "the peer never heard of the channel";
            }
        }
        EXPECT_EQ(local_.events().count("pairing-started ") + peer_->events().count("pairing-started ") == 0,
                  std::string(c.level) == "0");
        EXPECT_EQ(linkAt(local_, kPeerAddress), c.link);
    }
}

// An RFCOMM link naming a service asks its level alike: it connects once
// the link is paired and encrypted, and not at all when the pairing fails.
TEST_F(ClassicSecurity, AnRfcommLinkConnectsOnlyOnceItsLinkMeetsTheServicesLevel) {
    struct Case {
        const char* name;
        const char* peerAccepts;
        ZB_STATUS status;
        const char* link;
    } cases[] = {
        {"a refused comparison", "no", kAuthenticationFailure, "0 0 -"},
        {"numeric comparison", "yes", ZB_OK, "2 2 8"},
    };
    const std::string listened = peer_->command("rfcomm-listen 5");
    ASSERT_EQ(replyStatus(listened), ZB_OK) << listened;
    bool first = true;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        entities("1", "1", c.peerAccepts);
        if (!first) disconnect();
        first = false;
        local_.command(std::string("sec-key ") + kPeerAddress + " forget");
        peer_->command(std::string("sec-key ") + kLocalAddress + " forget");
        // The last case's session may still be on its way out with its link
        // (1301 until it has gone).
        const std::string connect =
            std::string("rfcomm-connect ") + kPeerAddress + " " + replyValues(listened).at(1) + " 0x1101";
        std::string opened = local_.command(connect);
        for (auto end = std::chrono::steady_clock::now() + 10s;
             replyStatus(opened) == ZB_DEVMGR_NO_CONNECTION && std::chrono::steady_clock::now() < end;
             opened = local_.command(connect))
            std::this_thread::sleep_for(50ms);
        ASSERT_EQ(replyStatus(opened), ZB_OK) << opened;
        const std::string done = local_.events().take("rfcomm-connected " + replyValues(opened).at(1) + " ", 30s);
        ASSERT_FALSE(done.empty()) << "the link never completed";
        EXPECT_EQ(ZB_STATUS(std::stoul(words(done).at(2))), c.status);
        EXPECT_EQ(peer_->events().count("rfcomm-connect-ind "), c.status == ZB_OK ? 1u : 0u);
        EXPECT_EQ(linkAt(local_, kPeerAddress), c.link);
        local_.events().drop("");
        peer_->events().drop("");
    }
}

// The peer's controller pairs only by PIN: enforcing level 2 pairs by the
// PIN both hosts give, gives a combination key (type 0, enough on a link
// without Simple Pairing) and encrypts; the stored key authenticates the
// next link without a PIN; a wrong PIN fails with Authentication Failure,
// a refused one with Key Missing.
class LegacySecurity : public ClassicSecurity {
protected:
    void SetUp() override {
        peerControllerOptions_ = {"--legacy-pairing"};
        ClassicSecurity::SetUp();
    }
};

TEST_F(LegacySecurity, APinPairsTheLinkAndAWrongOrRefusedOneFails) {
    constexpr ZB_STATUS kKeyMissing = 706;
    struct Case {
        const char* name;
        const char* peerPin;
        bool forget; // both sides forget the last key first
        ZB_STATUS status;
        const char* link;
    } cases[] = {
        {"the same PIN", "1234", true, ZB_OK, "2 1 0"},
        {"the stored key, no PIN", "1234", false, ZB_OK, "2 1 0"},
        {"a wrong PIN", "4321", true, kAuthenticationFailure, "0 0 -"},
        {"a refused PIN", "none", true, kKeyMissing, "0 0 -"},
    };
    ASSERT_EQ(replyStatus(local_.command("sec-pin 1234")), ZB_OK);
    entities("3", "3");
    bool first = true;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_EQ(replyStatus(peer_->command(std::string("sec-pin ") + c.peerPin)), ZB_OK);
        if (!first) disconnect();
        first = false;
        if (c.forget) {
            local_.command(std::string("sec-key ") + kPeerAddress + " forget");
            peer_->command(std::string("sec-key ") + kLocalAddress + " forget");
        }
        local_.events().drop("");
        peer_->events().drop("");
        connect();
        EXPECT_EQ(secure(), c.status);
        const bool askedHere = local_.events().count("pin-request ") != 0;
        const bool askedThere = peer_->events().count("pin-request ") != 0;
        EXPECT_EQ(askedHere, c.forget);
        EXPECT_EQ(askedThere, c.forget);
        EXPECT_EQ(local_.events().count("pairing-started "), 0u) << "no Simple Pairing";
        EXPECT_EQ(linkAt(local_, kPeerAddress), c.link);
    }
}
