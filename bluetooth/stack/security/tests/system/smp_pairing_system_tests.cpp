// LE pairing between two stacks, each on its own simulated controller:
// legacy and Secure Connections pairing by each method with this stack as
// master and as slave, started by the master (Pairing Request) or by the
// slave (Security Request); the link ends encrypted on both sides with the
// key type of the method. A wrong passkey fails at the confirm check, a
// refused comparison with the cancel, a short PDU with Pairing Failed 8
// and a public key off the curve fails too; each failing side frees its
// pairing.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "bluetooth/stack/l2cap/tests/system/two_stack_fixture.h"
#include "bluetooth/stack/l2cap/tests/system/two_stack_support.h"
#include "bluetooth/stack/security/security.h"
#include "platform/testing/testing.h"

namespace {

using namespace std::chrono_literals;
using l2cap_test::replyStatus;
using l2cap_test::replyValues;
using l2cap_test::splitWords;

constexpr const char* kLocalAddress = "00:1B:DC:00:00:5A";
constexpr const char* kPeerAddress = "00:1B:DC:00:00:5B";

// IO capabilities as "input output" of the registration.
constexpr const char* kNoIo = "1 16";
constexpr const char* kDisplayOnly = "1 32";
constexpr const char* kDisplayYesNo = "2 32";
constexpr const char* kKeyboardOnly = "3 16";

// Either stack, driven the same way.
struct Side {
    l2cap_test::LocalStack* local;
    l2cap_test::PeerProcess* peer;
    std::string command(const std::string& line) { return local != nullptr ? local->command(line) : peer->command(line); }
    l2cap_test::LineLog& events() { return local != nullptr ? local->events() : peer->events(); }
    bool isLocal() const { return local != nullptr; }
};

class LePairingTwoStacks : public l2cap_test::TwoStackTest {
protected:
    void SetUp() override {
        ASSERT_NO_FATAL_FAILURE(startStacks(kLocalAddress, kPeerAddress));
        L_ = {&local_, nullptr};
        P_ = {nullptr, peer_.get()};
    }

    // The link, with this stack as master (it connects) or as slave.
    void connect(bool localIsMaster) {
        Side central = localIsMaster ? L_ : P_;
        Side peripheral = localIsMaster ? P_ : L_;
        const char* centralAddress = localIsMaster ? kLocalAddress : kPeerAddress;
        const char* peripheralAddress = localIsMaster ? kPeerAddress : kLocalAddress;
        ASSERT_EQ(replyStatus(peripheral.command("le-advertise on")), ZB_OK);
        ASSERT_EQ(peripheral.events().take("le-advertise-done ", 10s), "le-advertise-done 0");
        ASSERT_EQ(replyStatus(central.command(std::string("le-connect ") + peripheralAddress)), ZB_OK);
        const std::vector<std::string> c =
            splitWords(central.events().take(std::string("le-connected ") + peripheralAddress + " ", 10s));
        ASSERT_EQ(c.size(), 4u) << "no connection at the central";
        const std::vector<std::string> p =
            splitWords(peripheral.events().take(std::string("le-connected ") + centralAddress + " ", 10s));
        ASSERT_EQ(p.size(), 4u) << "no connection at the peripheral";
        (localIsMaster ? localHandle_ : peerHandle_) = c[2];
        (localIsMaster ? peerHandle_ : localHandle_) = p[2];
        ASSERT_NE(central.events().take("le-ready " + c[2] + " ", 10s), "");
        ASSERT_NE(peripheral.events().take("le-ready " + p[2] + " ", 10s), "");
    }

    void setUp(const std::string& localIo, const std::string& peerIo, bool sc) {
        const std::string flag = sc ? " 1" : " 0";
        ASSERT_EQ(replyStatus(L_.command("le-pair-setup " + localIo + flag)), ZB_OK);
        ASSERT_EQ(replyStatus(P_.command("le-pair-setup " + peerIo + flag)), ZB_OK);
    }

    // The pairing's end at a side, or -1 when none came.
    long pairedAt(Side side, const std::string& handle) {
        const std::string line = side.events().take("le-paired " + handle + " ", 30s);
        const std::vector<std::string> v = splitWords(line);
        return v.size() == 3 ? std::stol(v[2]) : -1;
    }

    // "ENCRYPTED SIZE TYPE BONDED" of a side's link.
    std::vector<std::string> encInfo(Side side, const char* address) {
        std::vector<std::string> v = replyValues(side.command(std::string("le-enc-info ") + address));
        if (!v.empty()) v.erase(v.begin());
        return v;
    }

    // Both sides see the link go; what they reported is forgotten.
    void dropLink() {
        ASSERT_EQ(replyStatus(L_.command(std::string("le-drop ") + kPeerAddress)), ZB_OK);
        ASSERT_NE(L_.events().take("le-disconnected " + localHandle_ + " ", 10s), "");
        ASSERT_NE(P_.events().take("le-disconnected " + peerHandle_ + " ", 10s), "");
        L_.events().drop("");
        P_.events().drop("");
    }

    // A link, both sides set up without IO and paired by the master.
    void pairByJustWorks(bool localIsMaster, bool sc) {
        ASSERT_NO_FATAL_FAILURE(connect(localIsMaster));
        ASSERT_NO_FATAL_FAILURE(setUp(kNoIo, kNoIo, sc));
        ASSERT_EQ(replyStatus(L_.command(std::string("le-pair ") + kPeerAddress)), ZB_OK);
        ASSERT_EQ(pairedAt(L_, localHandle_), 0);
        ASSERT_EQ(pairedAt(P_, peerHandle_), 0);
    }

    bool stillPairing(Side side, const char* address) {
        const std::vector<std::string> v = replyValues(side.command(std::string("le-pairing ") + address));
        return v.size() != 2 || v[1] != "0";
    }
    // Each side frees its pairing record once its own part is through,
    // which on a busy machine can come after the other side's event.
    bool pairingEnds(Side side, const char* address) {
        return tessel::testing::waitFor([&] { return !stillPairing(side, address); }, 20s);
    }

    Side L_{}, P_{};
    std::string localHandle_;
    std::string peerHandle_;
};

struct MethodCase {
    const char* name;
    const char* localIo;
    const char* peerIo;
    bool sc;
    bool localIsMaster;
    bool slaveStarts; // a Security Request from the slave starts it
    const char* keyType; // expected on both sides
};

TEST_F(LePairingTwoStacks, EachMethodPairsInBothRolesAndEncryptsBothSides) {
    // Passkey cases: the side that cannot display enters what the other shows.
    const MethodCase cases[] = {
        {"legacy just works, master starts", kNoIo, kNoIo, false, true, false, "0"},
        {"legacy passkey, local slave shows it", kDisplayOnly, kKeyboardOnly, false, false, false, "1"},
        {"secure just works, slave starts", kNoIo, kNoIo, true, true, true, "2"},
        {"secure passkey, local master enters", kKeyboardOnly, kDisplayOnly, true, true, false, "3"},
        {"secure numeric comparison, local slave", kDisplayYesNo, kDisplayYesNo, true, false, true, "3"},
    };
    for (const MethodCase& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_NO_FATAL_FAILURE(connect(c.localIsMaster));
        ASSERT_NO_FATAL_FAILURE(setUp(c.localIo, c.peerIo, c.sc));
        Side starter = (c.localIsMaster != c.slaveStarts) ? L_ : P_;
        const char* starterPeer = starter.isLocal() ? kPeerAddress : kLocalAddress;
        ASSERT_EQ(replyStatus(starter.command(std::string("le-pair ") + starterPeer)), ZB_OK);

        const bool passkey = std::string(c.localIo) == kKeyboardOnly || std::string(c.peerIo) == kKeyboardOnly;
        if (passkey) {
            // The displaying side shows 1 to 999999; the other types it in.
            Side shows = std::string(c.localIo) == kKeyboardOnly ? P_ : L_;
            Side enters = shows.isLocal() ? P_ : L_;
            const char* showsAddress = shows.isLocal() ? kLocalAddress : kPeerAddress;
            const std::vector<std::string> shown =
                splitWords(shows.events().take(std::string("le-display "), 20s));
            ASSERT_EQ(shown.size(), 4u);
            ASSERT_EQ(shown[2], "1");
            const unsigned long value = std::stoul(shown[3]);
            EXPECT_GE(value, 1u);
            EXPECT_LE(value, 999999u);
            const std::vector<std::string> asked = splitWords(enters.events().take("le-display ", 20s));
            ASSERT_EQ(asked.size(), 4u);
            EXPECT_EQ(asked[2], "2");
            ASSERT_EQ(replyStatus(enters.command(std::string("le-passkey ") + showsAddress + " " + shown[3])), ZB_OK);
        }
        if (std::string(c.localIo) == kDisplayYesNo) {
            const std::vector<std::string> here = splitWords(L_.events().take("le-display " + std::string(kPeerAddress) + " 4 ", 20s));
            const std::vector<std::string> there = splitWords(P_.events().take("le-display " + std::string(kLocalAddress) + " 4 ", 20s));
            ASSERT_EQ(here.size(), 4u);
            ASSERT_EQ(there.size(), 4u);
            EXPECT_EQ(here[3], there[3]) << "both users compare the same number";
        }
        EXPECT_EQ(pairedAt(L_, localHandle_), 0);
        EXPECT_EQ(pairedAt(P_, peerHandle_), 0);
        EXPECT_EQ(encInfo(L_, kPeerAddress), (std::vector<std::string>{"1", "16", c.keyType, "1"}));
        EXPECT_EQ(encInfo(P_, kLocalAddress), (std::vector<std::string>{"1", "16", c.keyType, "1"}));
        EXPECT_TRUE(pairingEnds(L_, kPeerAddress));
        EXPECT_TRUE(pairingEnds(P_, kLocalAddress));
        // What L2CAP and GATT read: bonded, authenticated by the method, the key's size.
        const std::string authenticated = std::string(c.keyType) == "1" || std::string(c.keyType) == "3" ? "1" : "0";
        const std::vector<std::string> facts = {"0", "1", authenticated, "16"};
        EXPECT_EQ(replyValues(L_.command(std::string("le-pair-facts ") + kPeerAddress)), facts);
        EXPECT_EQ(replyValues(P_.command(std::string("le-pair-facts ") + kLocalAddress)), facts);

        ASSERT_NO_FATAL_FAILURE(dropLink());
    }
}

// Legacy pairing distributes both sides' keys; the upper layer stores the
// peer's LTK with its EDIV and Rand, its IRK and identity, and its own EDIV
// and Rand; Secure Connections stores the LTK both computed.
TEST_F(LePairingTwoStacks, KeysReachTheKeyStore) {
    ASSERT_NO_FATAL_FAILURE(connect(true));
    ASSERT_NO_FATAL_FAILURE(setUp(kNoIo, kNoIo, false));
    ASSERT_EQ(replyStatus(L_.command(std::string("le-pair ") + kPeerAddress)), ZB_OK);
    EXPECT_EQ(pairedAt(L_, localHandle_), 0);
    EXPECT_EQ(pairedAt(P_, peerHandle_), 0);
    for (const char* id : {"0 16", "3 2", "4 8", "10 16", "11 7", "8 2", "9 8"}) {
        EXPECT_NE(L_.events().take(std::string("le-key-stored ") + kPeerAddress + " " + id, 5s), "") << id;
        EXPECT_NE(P_.events().take(std::string("le-key-stored ") + kLocalAddress + " " + id, 5s), "") << id;
    }
}

TEST_F(LePairingTwoStacks, SecureConnectionsStoresTheComputedLtk) {
    ASSERT_NO_FATAL_FAILURE(connect(true));
    ASSERT_NO_FATAL_FAILURE(setUp(kNoIo, kNoIo, true));
    ASSERT_EQ(replyStatus(L_.command(std::string("le-pair ") + kPeerAddress)), ZB_OK);
    EXPECT_EQ(pairedAt(L_, localHandle_), 0);
    EXPECT_EQ(pairedAt(P_, peerHandle_), 0);
    for (const char* id : {"5 16", "7 1", "6 1", "10 16", "11 7"}) {
        EXPECT_NE(L_.events().take(std::string("le-key-stored ") + kPeerAddress + " " + id, 5s), "") << id;
        EXPECT_NE(P_.events().take(std::string("le-key-stored ") + kLocalAddress + " " + id, 5s), "") << id;
    }
}

TEST_F(LePairingTwoStacks, AWrongPasskeyFailsTheConfirmCheckOnBothSides) {
    for (bool sc : {false, true}) {
        SCOPED_TRACE(sc ? "secure connections" : "legacy");
        ASSERT_NO_FATAL_FAILURE(connect(true));
        ASSERT_NO_FATAL_FAILURE(setUp(kKeyboardOnly, kDisplayOnly, sc));
        ASSERT_EQ(replyStatus(L_.command(std::string("le-pair ") + kPeerAddress)), ZB_OK);
        const std::vector<std::string> shown = splitWords(P_.events().take("le-display ", 20s));
        ASSERT_EQ(shown.size(), 4u);
        const unsigned long wrong = std::stoul(shown[3]) ^ 0x1; // the lowest bit differs
        ASSERT_NE(L_.events().take("le-display ", 20s), "");
        ASSERT_EQ(replyStatus(L_.command(std::string("le-passkey ") + kPeerAddress + " " + std::to_string(wrong))),
                  ZB_OK);
        EXPECT_EQ(pairedAt(L_, localHandle_), ZB_LE_SECURITY_CONFIRM_VALUE_FAILED);
        EXPECT_EQ(pairedAt(P_, peerHandle_), ZB_LE_SECURITY_CONFIRM_VALUE_FAILED);
        EXPECT_TRUE(pairingEnds(L_, kPeerAddress));
        EXPECT_TRUE(pairingEnds(P_, kLocalAddress));
        EXPECT_EQ(encInfo(L_, kPeerAddress).at(0), "0");
        ASSERT_NO_FATAL_FAILURE(dropLink());
    }
}

TEST_F(LePairingTwoStacks, ARefusedComparisonEndsThePairingOnBothSides) {
    ASSERT_NO_FATAL_FAILURE(connect(true));
    ASSERT_NO_FATAL_FAILURE(setUp(kDisplayYesNo, kDisplayYesNo, true));
    ASSERT_EQ(replyStatus(P_.command("le-pair-answer refuse-compare")), ZB_OK);
    ASSERT_EQ(replyStatus(L_.command(std::string("le-pair ") + kPeerAddress)), ZB_OK);
    const std::vector<std::string> there = splitWords(P_.events().take("le-display ", 20s));
    ASSERT_EQ(there.size(), 4u);
    EXPECT_EQ(there[2], "4");
    EXPECT_EQ(pairedAt(L_, localHandle_), ZB_LE_SECURITY_UNSPECIFIED_REASON);
    EXPECT_EQ(pairedAt(P_, peerHandle_), ZB_LE_SECURITY_UNSPECIFIED_REASON);
    EXPECT_EQ(encInfo(L_, kPeerAddress).at(0), "0");
    EXPECT_EQ(encInfo(P_, kLocalAddress).at(0), "0");
}

// A Pairing Response one octet long: the master answers Pairing Failed 8
// and frees its pairing; the slave hears the reason.
TEST_F(LePairingTwoStacks, AShortPduIsAnsweredWithUnspecifiedReasonAndItsPairingFreed) {
    ASSERT_NO_FATAL_FAILURE(connect(true));
    ASSERT_NO_FATAL_FAILURE(setUp(kNoIo, kNoIo, true));
    ASSERT_EQ(replyStatus(P_.command("le-pair-answer hold")), ZB_OK);
    ASSERT_EQ(replyStatus(L_.command(std::string("le-pair ") + kPeerAddress)), ZB_OK);
    ASSERT_NE(P_.events().take("le-pairing-request ", 10s), "");
    EXPECT_TRUE(stillPairing(L_, kPeerAddress));
    ASSERT_EQ(replyStatus(P_.command(std::string("le-smp-raw ") + kLocalAddress + " 0203")), ZB_OK);
    EXPECT_EQ(pairedAt(L_, localHandle_), ZB_LE_SECURITY_UNSPECIFIED_REASON);
    EXPECT_EQ(pairedAt(P_, peerHandle_), ZB_LE_SECURITY_UNSPECIFIED_REASON);
    EXPECT_TRUE(pairingEnds(L_, kPeerAddress));
    EXPECT_TRUE(pairingEnds(P_, kLocalAddress));
}

// The master sends a public key whose point is not on P-256: the slave
// cannot compute a DHKey and fails the pairing.
TEST_F(LePairingTwoStacks, APublicKeyOffTheCurveFailsThePairing) {
    ASSERT_NO_FATAL_FAILURE(connect(true));
    ASSERT_NO_FATAL_FAILURE(setUp(kNoIo, kNoIo, true));
    ASSERT_EQ(replyStatus(L_.command("le-pair-answer hold")), ZB_OK); // its own key stays back
    ASSERT_EQ(replyStatus(L_.command(std::string("le-pair ") + kPeerAddress)), ZB_OK);
    ASSERT_NE(L_.events().take("le-display ", 10s), "");
    std::string offCurve = "0c";
    for (int i = 0; i < 64; ++i) offCurve += "01";
    ASSERT_EQ(replyStatus(L_.command(std::string("le-smp-raw ") + kPeerAddress + " " + offCurve)), ZB_OK);
    EXPECT_EQ(pairedAt(P_, peerHandle_), ZB_LE_SECURITY_UNSPECIFIED_REASON);
    EXPECT_EQ(pairedAt(L_, localHandle_), ZB_LE_SECURITY_UNSPECIFIED_REASON);
    EXPECT_TRUE(pairingEnds(P_, kLocalAddress));
}

// The keys pairing handed to each upper layer encrypt the next link without
// pairing, as the master's link set-up asks for them: the legacy LTK the
// slave regenerates from EDIV and Rand, or the Secure Connections LTK both
// stored.
TEST_F(LePairingTwoStacks, ReconnectionIsEncryptedFromTheStoredKeys) {
    for (bool sc : {false, true}) {
        SCOPED_TRACE(sc ? "secure connections" : "legacy");
        ASSERT_NO_FATAL_FAILURE(connect(true));
        ASSERT_NO_FATAL_FAILURE(setUp(kNoIo, kNoIo, sc));
        ASSERT_EQ(replyStatus(L_.command(std::string("le-pair ") + kPeerAddress)), ZB_OK);
        ASSERT_EQ(pairedAt(L_, localHandle_), 0);
        ASSERT_EQ(pairedAt(P_, peerHandle_), 0);
        ASSERT_NO_FATAL_FAILURE(dropLink());

        // The master's link set-up asks its upper layer for the peer's keys.
        ASSERT_NO_FATAL_FAILURE(connect(true));
        EXPECT_EQ(L_.events().take("le-encryption " + localHandle_ + " ", 10s), "le-encryption " + localHandle_ + " 0 1");
        EXPECT_EQ(P_.events().take("le-encryption " + peerHandle_ + " ", 10s), "le-encryption " + peerHandle_ + " 0 1");
        const std::string type = sc ? "2" : "0";
        EXPECT_EQ(encInfo(L_, kPeerAddress), (std::vector<std::string>{"1", "16", type, "1"}));
        EXPECT_EQ(encInfo(P_, kLocalAddress), (std::vector<std::string>{"1", "16", type, "1"}));
        EXPECT_EQ(L_.events().count("le-paired "), 0u) << "no pairing ran";
        EXPECT_EQ(P_.events().count("le-paired "), 0u);
        ASSERT_NO_FATAL_FAILURE(dropLink());
    }
}

// After pairing the link stays encrypted under the key it made, and an LE
// credit-based channel carries SDUs both ways over it (the controllers seal
// each packet under the session key, so a key the two sides did not share
// would end the link), in both roles and with both kinds of pairing.
TEST_F(LePairingTwoStacks, DataCrossesBothWaysOnTheEncryptedLinkAfterPairing) {
    const struct {
        const char* name;
        bool sc;
        bool localIsMaster;
    } cases[] = {
        {"legacy, local master", false, true},
        {"secure connections, local slave", true, false},
    };
    bool accepting = false;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_NO_FATAL_FAILURE(pairByJustWorks(c.localIsMaster, c.sc));
        ASSERT_EQ(encInfo(L_, kPeerAddress).at(0), "1");
        ASSERT_EQ(encInfo(P_, kLocalAddress).at(0), "1");

        if (!accepting) ASSERT_EQ(replyStatus(P_.command("le-accept 0x80")), ZB_OK);
        accepting = true;
        const std::string opened = L_.command(std::string("le-open ") + kPeerAddress + " 0x80");
        ASSERT_EQ(replyStatus(opened), ZB_OK) << opened;
        const std::string localCid = replyValues(opened).at(1);
        const std::vector<std::string> connected = splitWords(L_.events().take("connected " + localCid + " ", 10s));
        ASSERT_EQ(connected.size(), 5u) << "no channel";
        EXPECT_EQ(connected[4], "0");
        const std::vector<std::string> indication = splitWords(P_.events().take("connect-ind 0x80 ", 10s));
        ASSERT_EQ(indication.size(), 3u);
        const std::string peerCid = indication[2];
        ASSERT_NE(P_.events().take("connected " + peerCid + " ", 10s), "");
        for (unsigned i = 0; i < 4; ++i) {
            // Past one LE packet from the second SDU on.
            std::vector<uint8_t> a(40 + 90 * i), b(30 + 100 * i);
            for (size_t j = 0; j < a.size(); ++j) a[j] = uint8_t(i * 7 + j);
            for (size_t j = 0; j < b.size(); ++j) b[j] = uint8_t(0xA0 ^ (i + j));
            const std::string out = l2cap_test::toHex(a.data(), a.size());
            const std::string back = l2cap_test::toHex(b.data(), b.size());
            ASSERT_EQ(replyStatus(L_.command("send " + localCid + " " + out)), ZB_OK);
            EXPECT_EQ(P_.events().take("data " + peerCid + " ", 10s), "data " + peerCid + " " + out);
            ASSERT_EQ(replyStatus(P_.command("send " + peerCid + " " + back)), ZB_OK);
            EXPECT_EQ(L_.events().take("data " + localCid + " ", 10s), "data " + localCid + " " + back);
        }
        EXPECT_EQ(encInfo(L_, kPeerAddress).at(0), "1") << "still encrypted";
        EXPECT_EQ(L_.events().count("le-disconnected "), 0u);
        EXPECT_EQ(P_.events().count("le-disconnected "), 0u);
        ASSERT_NO_FATAL_FAILURE(dropLink());
    }
}

// The IRK the peer distributed joins this stack's resolving list (emptied
// when pairing was set up): the peer, back from a fresh resolvable private
// address, is recognised by its identity.
TEST_F(LePairingTwoStacks, APeerOnAResolvableAddressIsKnownByItsIrkAfterPairing) {
    ASSERT_NO_FATAL_FAILURE(pairByJustWorks(true, true));
    ASSERT_NE(L_.events().take(std::string("le-key-stored ") + kPeerAddress + " 11 7", 5s), "") << "no identity";
    ASSERT_NO_FATAL_FAILURE(dropLink());

    const std::vector<std::string> made = replyValues(P_.command("le-address 3"));
    ASSERT_EQ(made.size(), 3u);
    ASSERT_EQ(made[1], "1") << "random";
    const std::string rpa = made[2];
    ASSERT_EQ(P_.events().take("le-local-address 1 " + rpa, 10s), "le-local-address 1 " + rpa);
    ASSERT_TRUE(rpa[0] >= '4' && rpa[0] <= '7') << rpa << ": 01 in the top bits";
    ASSERT_EQ(replyStatus(P_.command("le-advertise on")), ZB_OK);
    ASSERT_EQ(P_.events().take("le-advertise-done ", 10s), "le-advertise-done 0");
    ASSERT_EQ(replyStatus(L_.command("le-connect " + rpa + " random")), ZB_OK);
    const std::vector<std::string> here = splitWords(L_.events().take("le-connected ", 10s));
    ASSERT_EQ(here.size(), 4u);
    EXPECT_EQ(here[1], kPeerAddress) << "the identity, not " << rpa;
    EXPECT_EQ(here[3], "0");
}

} // namespace
