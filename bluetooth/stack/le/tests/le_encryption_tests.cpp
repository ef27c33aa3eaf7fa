// LE encryption and keys against a scripted controller: the LTK parameter
// of LE Enable Encryption and of the LTK reply masked to the key size, the
// slave's key requests (answered from the regenerated legacy key, refused
// at key size 0, without an upper layer, and after 500 s of silence), and
// the encryption change that makes a link encrypted with its key type.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "bluetooth/stack/le/tests/le_link_fixture.h"
#include "bluetooth/stack/security/security.h"

namespace {

using namespace le_link_test;

// An HCI opcode is the group shifted left by 10 plus the command number: for the LE group 0x08,
// 0x2000 + 0x19 gives 0x2019.
constexpr uint16_t kStartEncryption = 0x2019;
constexpr uint16_t kLtkReply = 0x201A;
constexpr uint16_t kLtkNegativeReply = 0x201B;
constexpr uint16_t kHandle = 0x0040;

const uint8_t kRand[8] = {0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77, 0x88};
// No octet here is zero, so a zero in a sent key can come only from the masking, and the distinct
// values show a wrong order.
const uint8_t kLtk[16] = {0xA0, 0xA1, 0xA2, 0xA3, 0xA4, 0xA5, 0xA6, 0xA7,
                          0xA8, 0xA9, 0xAA, 0xAB, 0xAC, 0xAD, 0xAE, 0xAF};
// The two root keys differ in every octet, so a key derived with them swapped does not match.
const uint8_t kEr[16] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
const uint8_t kDhk[16] = {17, 18, 19, 20, 21, 22, 23, 24, 25, 26, 27, 28, 29, 30, 31, 32};
// Compared with masked key tails and with zero Rand and EDIV, passed for the root keys a case does
// not use, and read over 7 octets as a peer that has no link.
const uint8_t kZeros[16] = {};

// The arguments are copied by value, so a case can examine them after the callback has returned.
struct KeyRequest {
    uint8_t peer[7];
    uint8_t rand[8];
    uint16_t ediv;
};
std::vector<KeyRequest> g_requests;
void onKeyRequest(const uint8_t* peer, const uint8_t* rand, uint16_t ediv, void*) {
    KeyRequest r{};
    std::memcpy(r.peer, peer, 7);
    std::memcpy(r.rand, rand, 8);
    r.ediv = ediv;
    g_requests.push_back(r);
}
// This set has no keys-request entry; it serves the cases in which the slave answers from the
// legacy key alone.
const LE_SMP_SECURITY_CALLBACKS kCallbacks = {onKeyRequest, nullptr, nullptr};

std::vector<std::vector<uint8_t>> g_keysAsked;
void onKeysRequest(const uint8_t* peer, void*) { g_keysAsked.emplace_back(peer, peer + 7); }
const LE_SMP_SECURITY_CALLBACKS kKeysCallbacks = {onKeyRequest, onKeysRequest, nullptr};

std::vector<ZB_STATUS> g_outcomes;
void onState(ZB_HCI_CONNECTION*, ZB_STATUS status, uint8_t, void*) { g_outcomes.push_back(status); }
// Follows encryption changes alone. SetUp registers it for every case, so it is also one more
// entry in the list whenever a case registers sets of its own.
const LE_SMP_STATE_CHANGE_CALLBACKS kRecorderSet = {onState, nullptr, nullptr, nullptr};

// A record the stack can start from: a full 16-octet Secure Connections key of type 3, with the
// present bit that says it is there. Cases shorten the size or change the type to see which of
// them counts.
LE_SMP_KEYS scKeys() {
    LE_SMP_KEYS k{};
    std::memcpy(k.scLtk, kLtk, 16);
    k.scKeySize = 16;
    k.scKeyType = 3;
    k.present = LE_SMP_KEYS_SC_LTK;
    return k;
}

class LeEncryption : public LeLinkFixture {
protected:
    // Most cases leave their security callbacks registered, and a second registration is refused,
    // so each case depends on starting from a reset state. The recorder is registered last, after
    // the reset, and the globals are cleared because they outlive the fixture object.
    void SetUp() override {
        LeLinkFixture::SetUp();
        LE_SMP_Reset();
        LE_SMP_InstallHooks();
        g_requests.clear();
        g_keysAsked.clear();
        g_outcomes.clear();
        ASSERT_EQ(LE_SMP_RegisterStateChangeCallbacks(&kRecorderSet), ZB_OK);
    }
    void TearDown() override {
        LE_SMP_Reset();
        LeLinkFixture::TearDown();
    }

    // Role 0 is the master and 1 the slave. The set-up commands are taken and dropped here, so
    // what a case later finds in the queue was caused by its own calls.
    ZB_HCI_CONNECTION* link(uint8_t role) {
        ZB_HCI_CONNECTION* c = linkUp(kHandle, role);
        commandStatus(kReadRemoteVersion, 0); // the set-up's first command leaves the queue
        (void)takeCommands();
        return c;
    }
    // Builds LE Long Term Key Request: 2 octets of handle, 8 of Rand and 2 of EDIV, 12 in all.
    // Rand is the same for all requests; the cases vary EDIV.
    static void ltkRequest(uint16_t ediv) {
        Bytes p;
        put16(p, kHandle);
        p.insert(p.end(), kRand, kRand + 8);
        put16(p, ediv);
        deliverMeta(0x05, p);
    }
    // The event code, the length 4, then status, handle with its low octet first (0x0040 goes as
    // 0x40, 0x00) and the enabled flag.
    static void encryptionChange(uint8_t status, uint8_t enabled) {
        hci_event_test::deliverEvent({0x08, 4, status, uint8_t(kHandle), uint8_t(kHandle >> 8), enabled});
    }
    // The parameters of the one command `opcode` among those sent.
    static Bytes sent(uint16_t opcode) {
        // Taking the commands empties the queue, so other opcodes are dropped and a second call
        // finds nothing. A wrong count fails the case but still returns, possibly with an empty
        // result, which is why callers check the size before they index into it.
        Bytes found;
        size_t n = 0;
        for (const auto& p : takeCommands())
            if (p.handleOrOpcode == opcode) {
                found = p.payload;
                ++n;
            }
        EXPECT_EQ(n, 1u) << "opcode " << opcode;
        return found;
    }
};

TEST_F(LeEncryption, MasterStartsWithTheKeyMaskedToItsSizeAndOnePendingStartAtATime) {
    ZB_HCI_CONNECTION* c = link(0);
    ASSERT_EQ(LE_SMP_StartEncryption(c, kRand, 0x1234, kLtk, 7, 1), ZB_OK);
    const Bytes p = sent(kStartEncryption);
    // 2 octets of handle, 8 of Rand, 2 of EDIV and 16 of key make 28, so the fields start at 0, 2,
    // 10 and 12.
    ASSERT_EQ(p.size(), 28u);
    EXPECT_EQ(get16(p, 0), kHandle);
    EXPECT_EQ(std::memcmp(p.data() + 2, kRand, 8), 0);
    EXPECT_EQ(get16(p, 10), 0x1234);
    // A 7-octet key fills 12 to 18; the remaining 16 - 7 = 9 octets start at 19.
    EXPECT_EQ(std::memcmp(p.data() + 12, kLtk, 7), 0);
    EXPECT_EQ(std::memcmp(p.data() + 19, kZeros, 9), 0) << "octets past the key size are zero";
    // The arguments are good, with a full key size, so it is the start still waiting for its
    // answer that makes this one fail.
    EXPECT_EQ(LE_SMP_StartEncryption(c, kRand, 0x1234, kLtk, 16, 1), ZB_BUSY_FAIL);

    // Enable Encryption is answered by a command status, which says no more than that the
    // controller took it. The outcome comes with the Encryption Change event.
    commandStatus(kStartEncryption, 0);
    encryptionChange(0, 1);
    EXPECT_TRUE(LE_SMP_IsEncrypted(c));
    uint8_t size = 0;
    ASSERT_EQ(LE_SMP_GetKeySize(c, &size), ZB_OK);
    // The event carries no key size, so the 7 must have been kept from the start call until the
    // change arrived.
    EXPECT_EQ(size, 7);
    EXPECT_TRUE(LE_SMP_IsBonded(c));
    EXPECT_FALSE(LE_SMP_IsAuthenticated(c)) << "no upper layer has registered";
    // Nothing about the link changes between the two checks; the registration alone turns the
    // answer, although the key type was given before it.
    ASSERT_EQ(LE_SMP_RegisterSecurityCallbacks(&kKeysCallbacks, nullptr, 1, 16, 1, 0), ZB_OK);
    EXPECT_TRUE(LE_SMP_IsAuthenticated(c)) << "key type 1 is MITM-protected";
}

// Each row spoils one argument and keeps the others good, so the status belongs to that argument.
// 17 is one past the longest key of 16 octets.
TEST_F(LeEncryption, StartRefusesBadArguments) {
    ZB_HCI_CONNECTION* c = link(0);
    struct Case {
        const char* name;
        const uint8_t* rand;
        const uint8_t* ltk;
        uint8_t length;
        ZB_HCI_CONNECTION* connection;
        ZB_STATUS expected;
    } cases[] = {
        {"no rand", nullptr, kLtk, 16, c, ZB_STATUS_INVALID_PARAMETERS},
        {"no key", kRand, nullptr, 16, c, ZB_STATUS_INVALID_PARAMETERS},
        {"key too long", kRand, kLtk, 17, c, ZB_STATUS_INVALID_PARAMETERS},
        {"no LE link", kRand, kLtk, 16, nullptr, ZB_DEVMGR_NO_SUCH_CONNECTION},
    };
    for (const Case& k : cases)
        EXPECT_EQ(LE_SMP_StartEncryption(k.connection, k.rand, 0, k.ltk, k.length, 0), k.expected) << k.name;
    // A refusal must come before anything is queued, so after all four rows the controller has
    // heard nothing.
    EXPECT_TRUE(takeCommands().empty());
}

TEST_F(LeEncryption, SlaveRegeneratesTheLegacyKeyMaskedToTheKeySize) {
    // The last two root keys are the ones the expected key is computed from below: kEr goes into
    // d1 and kDhk into dm.
    ASSERT_EQ(LE_SMP_SetRootKeys(kZeros, kZeros, kEr, kDhk), ZB_OK);
    ASSERT_EQ(LE_SMP_RegisterSecurityCallbacks(&kCallbacks, nullptr, 1, 16, 1, 0), ZB_OK);
    // Even the very same set is refused while one is registered, unlike the connection callbacks,
    // where a repeat is accepted.
    EXPECT_EQ(LE_SMP_RegisterSecurityCallbacks(&kCallbacks, nullptr, 1, 16, 1, 0), ZB_STATUS_ALREADY_REGISTERED);
    ZB_HCI_CONNECTION* c = link(1);

    // The key the local device handed out for DIV 0x0102 and kRand.
    uint64_t rand = 0;
    // Octet 0 is the lowest: 0x11, 0x22 ... 0x88 becomes 0x8877665544332211.
    for (int i = 0; i < 8; ++i) rand |= uint64_t(kRand[i]) << (8 * i);
    uint16_t mask = 0;
    ASSERT_EQ(LE_SMP_Crypto_dm(kDhk, rand, &mask), ZB_OK);
    // EDIV is DIV hidden by an exclusive or with the mask from dm. The slave computes the same
    // mask from the Rand in the request, and EDIV ^ mask gives 0x0102 back, so it need not store
    // the key it handed out.
    const uint16_t ediv = uint16_t(0x0102 ^ mask);
    uint8_t ltk[16];
    ASSERT_EQ(LE_SMP_Crypto_d1(kEr, 0x0102, 0, ltk), ZB_OK);

    ltkRequest(ediv);
    ASSERT_EQ(g_requests.size(), 1u);
    EXPECT_EQ(std::memcmp(g_requests[0].peer, kPeer, 7), 0);
    EXPECT_EQ(std::memcmp(g_requests[0].rand, kRand, 8), 0);
    EXPECT_EQ(g_requests[0].ediv, ediv);
    EXPECT_TRUE(takeCommands().empty()) << "the controller waits for the upper layer";

    // The reply names a size and a type but no key; the stack has to work the key out from EDIV
    // and Rand.
    ASSERT_EQ(LE_SMP_KeyRequestReply(kPeer, kRand, ediv, 7, 0), ZB_OK);
    const Bytes p = sent(kLtkReply);
    // 2 octets of handle and 16 of key. With size 7 the key ends before octet 9, and the 9 octets
    // from there to the end are zero.
    ASSERT_EQ(p.size(), 18u);
    EXPECT_EQ(std::memcmp(p.data() + 2, ltk, 7), 0);
    EXPECT_EQ(std::memcmp(p.data() + 9, kZeros, 9), 0);

    // A tick is a tenth of a second here, so 500 s are 5000 ticks, and 5001 is just past the
    // time-out.
    hci_event_test::advanceTicks(5001);
    EXPECT_TRUE(takeCommands().empty()) << "the answer cancelled the 500 s time-out";
    commandComplete(kLtkReply, {0x00, uint8_t(kHandle), 0});
    encryptionChange(0, 1);
    EXPECT_TRUE(LE_SMP_IsEncrypted(c));
    EXPECT_FALSE(LE_SMP_IsAuthenticated(c)) << "key type 0";
}

TEST_F(LeEncryption, SlaveRefusesWithoutUpperLayerAtKeySizeZeroAndAfterSilence) {
    ZB_HCI_CONNECTION* c = link(1);
    ASSERT_NE(c, nullptr);
    // With no callbacks registered there is nobody to ask, so the refusal goes out at once,
    // without waiting for the time-out.
    ltkRequest(7);
    EXPECT_EQ(sent(kLtkNegativeReply).size(), 2u) << "no upper layer";

    ASSERT_EQ(LE_SMP_RegisterSecurityCallbacks(&kCallbacks, nullptr, 3, 32, 1, 0), ZB_OK);
    EXPECT_EQ(LE_SMP_GetIoCapability(), LE_SMP_IO_KEYBOARD_DISPLAY);
    // The controller has to complete the first refusal before the next one is looked for, as a
    // command left unanswered can hold back those after it.
    commandComplete(kLtkNegativeReply, {0x00, uint8_t(kHandle), 0});
    ltkRequest(7);
    // Key size 0 is how the upper layer says it has no key. The call itself succeeds; the refusal
    // goes to the controller.
    ASSERT_EQ(LE_SMP_KeyRequestReply(kPeer, kRand, 7, 0, 0), ZB_OK);
    EXPECT_EQ(sent(kLtkNegativeReply).size(), 2u) << "key size 0";

    commandComplete(kLtkNegativeReply, {0x00, uint8_t(kHandle), 0});
    ltkRequest(7);
    // 499 s pass without an answer and nothing is sent; 20 more ticks make 501 s, which is past
    // the limit. Testing on both sides shows that the limit is neither shorter nor missing.
    hci_event_test::advanceTicks(4990);
    EXPECT_TRUE(takeCommands().empty());
    hci_event_test::advanceTicks(20);
    EXPECT_EQ(sent(kLtkNegativeReply).size(), 2u) << "no answer within 500 s";
    // The size and the other arguments are good; the address belongs to no link, and that is what
    // is reported.
    EXPECT_EQ(LE_SMP_KeyRequestReply(kZeros, kRand, 7, 16, 0), ZB_STATUS_NOT_CONNECTED);
}

TEST_F(LeEncryption, MasterAsksTheUpperLayerForKeysAndStartsWithTheSecureConnectionsLtk) {
    ZB_HCI_CONNECTION* c = link(0);
    // Nothing is registered yet, so there is no one to ask. The caller gets an error at once and
    // not a time-out later.
    EXPECT_EQ(LE_SMP_RequestKeys(c), ZB_STATUS_INVALID_PARAMETERS) << "no keys-request callback";
    EXPECT_EQ(LE_SMP_RequestKeys(nullptr), ZB_DEVMGR_NO_SUCH_CONNECTION);
    ASSERT_EQ(LE_SMP_RegisterSecurityCallbacks(&kKeysCallbacks, nullptr, 1, 16, 1, 0), ZB_OK);
    ASSERT_EQ(LE_SMP_RequestKeys(c), ZB_OK);
    EXPECT_TRUE(g_keysAsked.empty()) << "the request is deferred";
    // The callback runs from the next tick and not inside LE_SMP_RequestKeys, so a caller is not
    // re-entered from its own call.
    hci_event_test::advanceTicks(1);
    ASSERT_EQ(g_keysAsked.size(), 1u);
    EXPECT_EQ(std::memcmp(g_keysAsked[0].data(), kPeer, 7), 0);

    const LE_SMP_KEYS keys = scKeys();
    // Handing over the record is enough to start encryption; no separate start call follows.
    ASSERT_EQ(LE_SMP_ProvideKeys(kPeer, &keys), ZB_OK);
    const Bytes p = sent(kStartEncryption);
    ASSERT_EQ(p.size(), 28u);
    // The 10 octets are 8 of Rand and 2 of EDIV. The key follows at 12, unmasked because its size
    // is 16.
    EXPECT_EQ(std::memcmp(p.data() + 2, kZeros, 10), 0) << "Rand and EDIV are zero for a Secure Connections key";
    EXPECT_EQ(std::memcmp(p.data() + 12, kLtk, 16), 0);
    hci_event_test::advanceTicks(5001);
    EXPECT_TRUE(g_outcomes.empty()) << "the keys cancelled the 500 s time-out";
    commandStatus(kStartEncryption, 0);
    encryptionChange(0, 1);
    // Comparing the whole vector also shows that success is reported once, with nothing left from
    // the wait for keys.
    ASSERT_EQ(g_outcomes, (std::vector<ZB_STATUS>{ZB_OK}));
    EXPECT_TRUE(LE_SMP_IsAuthenticated(c));
}

TEST_F(LeEncryption, KeysThatCannotStartAndSilenceAreReportedAsEncryptionFailures) {
    ZB_HCI_CONNECTION* c = link(0);
    ASSERT_EQ(LE_SMP_RegisterSecurityCallbacks(&kKeysCallbacks, nullptr, 1, 16, 1, 0), ZB_OK);
    LE_SMP_KEYS none{};
    // The record has no present bit set, so there is no key to start with, and both ways of
    // passing it on are refused.
    EXPECT_EQ(LE_SMP_ProvideKeys(kPeer, &none), ZB_STATUS_INVALID_PARAMETERS);
    EXPECT_EQ(LE_SMP_StartEncryptionWithKeys(c, &none), ZB_STATUS_INVALID_PARAMETERS) << "missing keys";
    EXPECT_EQ(LE_SMP_ProvideKeys(kZeros, &none), ZB_STATUS_NOT_CONNECTED);
    hci_event_test::advanceTicks(1);
    // The refusals on this link leave exactly one report after a tick, so an upper layer that
    // waits for the outcome hears of it through its callback too.
    EXPECT_EQ(g_outcomes, (std::vector<ZB_STATUS>{ZB_LE_SECURITY_NO_KEY}));

    g_outcomes.clear();
    // This time the request is accepted and the upper layer stays silent, so the failure can come
    // only from the time-out.
    ASSERT_EQ(LE_SMP_RequestKeys(c), ZB_OK);
    hci_event_test::advanceTicks(4990);
    EXPECT_TRUE(g_outcomes.empty());
    hci_event_test::advanceTicks(20);
    EXPECT_EQ(g_outcomes, (std::vector<ZB_STATUS>{ZB_LE_SECURITY_TIMEOUT}));
    EXPECT_TRUE(takeCommands().empty());
}

TEST_F(LeEncryption, SlaveAnswersASecureConnectionsRequestWithTheKeysRecord) {
    ZB_HCI_CONNECTION* c = link(1);
    ASSERT_EQ(LE_SMP_RegisterSecurityCallbacks(&kKeysCallbacks, nullptr, 1, 16, 1, 0), ZB_OK);
    ltkRequest(0);
    ASSERT_EQ(g_requests.size(), 1u);
    // Type 2 makes this reply a promise, not an answer: the link stays in the wait for the key,
    // and the keys record is asked for on the next tick.
    ASSERT_EQ(LE_SMP_KeyRequestReply(kPeer, kRand, 0, 16, 2), ZB_OK);
    EXPECT_EQ(c->le.encryptionState, ZB_HCI_LE_ENC_WAIT_LTK);
    hci_event_test::advanceTicks(1);
    ASSERT_EQ(g_keysAsked.size(), 1u);
    LE_SMP_KEYS keys = scKeys();
    // The record says 10 although the reply said 16. The key sent is cut to 10 octets, so the
    // record's size is the one that counts.
    keys.scKeySize = 10;
    keys.scKeyType = 2;
    ASSERT_EQ(LE_SMP_ProvideKeys(kPeer, &keys), ZB_OK);
    const Bytes p = sent(kLtkReply);
    ASSERT_EQ(p.size(), 18u);
    EXPECT_EQ(std::memcmp(p.data() + 2, kLtk, 10), 0);
    // The handle takes 2 octets and the key 10, so the zeros start at 12 and fill the last 6.
    EXPECT_EQ(std::memcmp(p.data() + 12, kZeros, 6), 0);
    // The key has been given, but the link is not encrypted until the controller reports the
    // change.
    EXPECT_EQ(c->le.encryptionState, ZB_HCI_LE_ENC_PEND);
}

// Output 32 counts as a display and 16 does not. Input 2, a yes or no, is worth nothing without a
// display to show the question, while input 3 alone still gives a keyboard. Output 8 matches
// neither value, and then even input 3 counts for nothing.
TEST_F(LeEncryption, IoCapabilityFollowsInputAndOutput) {
    struct Case {
        uint8_t input, output, expected;
    } cases[] = {
        {1, 16, LE_SMP_IO_NO_INPUT_NO_OUTPUT}, {1, 32, LE_SMP_IO_DISPLAY_ONLY},
        {2, 16, LE_SMP_IO_NO_INPUT_NO_OUTPUT}, {2, 32, LE_SMP_IO_DISPLAY_YES_NO},
        {3, 16, LE_SMP_IO_KEYBOARD_ONLY},      {3, 32, LE_SMP_IO_KEYBOARD_DISPLAY},
        {3, 8, LE_SMP_IO_NO_INPUT_NO_OUTPUT},
    };
    for (const Case& k : cases)
        EXPECT_EQ(LE_SMP_IoCapabilityFor(k.input, k.output), k.expected) << int(k.input) << "/" << int(k.output);
}

// The BR/EDR link key of an LE-paired device: the Secure Connections LTK
// of n octets repeated to 16, through h6 or h7 to the ILK, then h6 lebr.
TEST(LeLinkKey, DerivedFromTheRepeatedLtkThroughTheNamedFunction) {
    LE_SMP_KEYS keys{};
    // All 16 octets are filled though the size is 7, so a derivation that used the octets past the
    // size would give another result.
    for (int i = 0; i < 16; ++i) keys.scLtk[i] = uint8_t(0x30 + i);
    keys.scKeySize = 7;
    keys.scKeyType = 3;
    keys.present = LE_SMP_KEYS_SC_LTK;
    uint8_t repeated[16];
    // Octets 0 to 6 are 0x30 to 0x36, octet 7 is 0x30 again and octet 15 is 0x31, as 15 % 7 is 1.
    for (int i = 0; i < 16; ++i) repeated[i] = keys.scLtk[i % 7];
    for (uint8_t function : {LE_SMP_LINK_KEY_H6, LE_SMP_LINK_KEY_H7}) {
        keys.linkKeyFunction = function;
        uint8_t ilk[16], expected[16], got[16];
        // The argument orders differ: h7 takes the salt first and the key second, h6 the key first
        // and the key ID second. The two functions differ in this first step alone.
        if (function == LE_SMP_LINK_KEY_H7) ASSERT_EQ(LE_SMP_Crypto_h7(LE_SMP_SALT_TMP1, repeated, ilk), ZB_OK);
        else ASSERT_EQ(LE_SMP_Crypto_h6(repeated, LE_SMP_KEY_ID_TMP1, ilk), ZB_OK);
        ASSERT_EQ(LE_SMP_Crypto_h6(ilk, LE_SMP_KEY_ID_LEBR, expected), ZB_OK);
        uint8_t type = 0;
        ASSERT_EQ(LE_SMP_DeriveLinkKeyFromLtk(got, &type, &keys), ZB_OK);
        EXPECT_EQ(std::memcmp(got, expected, 16), 0) << int(function);
        EXPECT_EQ(type, 3);
    }
    // The present bit is still set, so it is the type that rules the record out. Below, the type
    // is good and the bit is missing.
    keys.scKeyType = 1;
    uint8_t type = 0, out[16];
    EXPECT_EQ(LE_SMP_DeriveLinkKeyFromLtk(out, &type, &keys), ZB_STATUS_NOT_IMPLEMENTED) << "legacy LTK";
    keys.scKeyType = 2;
    keys.present = 0;
    EXPECT_EQ(LE_SMP_DeriveLinkKeyFromLtk(out, &type, &keys), ZB_STATUS_NOT_IMPLEMENTED) << "no SC LTK";
    // The record still has no key at this point, yet the status names the bad argument, so the
    // pointers are checked before the content.
    EXPECT_EQ(LE_SMP_DeriveLinkKeyFromLtk(out, nullptr, &keys), ZB_STATUS_INVALID_PARAMETERS);
    EXPECT_EQ(LE_SMP_DeriveLinkKeyFromLtk(out, &type, nullptr), ZB_STATUS_INVALID_PARAMETERS);
}

// Which set heard what, with which context, in order.
struct Heard {
    char set;
    char what; // 'e' encryption change, 'p' pairing complete
    void* context;
};
std::vector<Heard> g_heard;
// Their values do not matter; their addresses serve as three contexts that can be told apart.
int g_contextA, g_contextB, g_upperContext;
void encryptionA(ZB_HCI_CONNECTION*, ZB_STATUS, uint8_t, void* context) { g_heard.push_back({'A', 'e', context}); }
void pairedA(ZB_HCI_CONNECTION*, ZB_STATUS, void* context) { g_heard.push_back({'A', 'p', context}); }
void pairedB(ZB_HCI_CONNECTION*, ZB_STATUS, void* context) { g_heard.push_back({'B', 'p', context}); }
const LE_SMP_STATE_CHANGE_CALLBACKS kSetA = {encryptionA, pairedA, nullptr, &g_contextA};
const LE_SMP_STATE_CHANGE_CALLBACKS kSetB = {nullptr, pairedB, nullptr, &g_contextB};

TEST_F(LeEncryption, StateChangeSetsKeepTheirOrderAndHearTheirContexts) {
    ZB_HCI_CONNECTION* c = link(0);
    g_heard.clear();
    // The recorder from SetUp is in the list, so an unknown set is an error. With an empty list,
    // as at the end of this case, the same call succeeds.
    EXPECT_EQ(LE_SMP_UnregisterStateChangeCallbacks(&kSetA), ZB_STATUS_INVALID_PARAMETERS) << "not registered";
    ASSERT_EQ(LE_SMP_RegisterStateChangeCallbacks(&kSetA), ZB_OK);
    ASSERT_EQ(LE_SMP_RegisterStateChangeCallbacks(&kSetB), ZB_OK);
    ASSERT_EQ(LE_SMP_UnregisterStateChangeCallbacks(&kSetA), ZB_OK);
    ASSERT_EQ(LE_SMP_RegisterStateChangeCallbacks(&kSetA), ZB_OK);
    // The recorder and A also follow encryption, but a failed pairing is no encryption change, so
    // g_heard holds the two pairing reports and nothing else.
    LE_SMP_PairingComplete(c, ZB_LE_SECURITY_TIMEOUT, false);
    ASSERT_EQ(g_heard.size(), 2u);
    EXPECT_EQ(g_heard[0].set, 'B') << "A registered again after B";
    EXPECT_EQ(g_heard[0].context, &g_contextB);
    EXPECT_EQ(g_heard[1].set, 'A');
    EXPECT_EQ(g_heard[1].context, &g_contextA);

    // An encryption change hands every set the upper layer's context.
    ASSERT_EQ(LE_SMP_RegisterSecurityCallbacks(&kKeysCallbacks, &g_upperContext, 1, 16, 1, 0), ZB_OK);
    g_heard.clear();
    ASSERT_EQ(LE_SMP_StartEncryption(c, kRand, 0x1234, kLtk, 16, 1), ZB_OK);
    commandStatus(kStartEncryption, 0);
    encryptionChange(0, 1);
    // B has no encryption entry and the recorder writes elsewhere, which leaves A alone. It gets
    // g_upperContext in place of its own g_contextA.
    ASSERT_EQ(g_heard.size(), 1u);
    EXPECT_EQ(g_heard[0].what, 'e');
    EXPECT_EQ(g_heard[0].context, &g_upperContext);

    for (const LE_SMP_STATE_CHANGE_CALLBACKS* set : {&kRecorderSet, &kSetB, &kSetA})
        EXPECT_EQ(LE_SMP_UnregisterStateChangeCallbacks(set), ZB_OK);
    EXPECT_EQ(LE_SMP_UnregisterStateChangeCallbacks(&kSetA), ZB_OK) << "none registered";
}

void encryptionC(ZB_HCI_CONNECTION*, ZB_STATUS, uint8_t, void* context) { g_heard.push_back({'C', 'e', context}); }
void encryptionD(ZB_HCI_CONNECTION*, ZB_STATUS, uint8_t, void* context) { g_heard.push_back({'D', 'e', context}); }
void pairedByAddressD(const uint8_t*, ZB_STATUS, void* context) { g_heard.push_back({'D', 'p', context}); }
const LE_SMP_STATE_CHANGE_CALLBACKS kSetC = {encryptionC, nullptr, nullptr, &g_contextB};
// D takes the pairing's end through the entry that gets an address instead of a connection, and
// also follows encryption, so it shows that this entry too replaces the encryption report.
const LE_SMP_STATE_CHANGE_CALLBACKS kSetD = {encryptionD, nullptr, pairedByAddressD, &g_contextB};

// A pairing's end reaches a set that takes it once, as its end, not as one
// more encryption change; a set that only follows encryption hears that the
// link is now secured. A failed pairing is no encryption change for anyone.
TEST_F(LeEncryption, APairingsEndIsOneReportForASetThatTakesIt) {
    ZB_HCI_CONNECTION* c = link(0);
    for (const LE_SMP_STATE_CHANGE_CALLBACKS* set : {&kSetA, &kSetC, &kSetD})
        ASSERT_EQ(LE_SMP_RegisterStateChangeCallbacks(set), ZB_OK);
    struct Case {
        ZB_STATUS status;
        std::string heard; // set and kind, in order
    };
    const Case cases[] = {
        {ZB_OK, "Ap Ce Dp"},
        {ZB_LE_SECURITY_TIMEOUT, "Ap Dp"},
    };
    for (const Case& k : cases) {
        g_heard.clear();
        LE_SMP_PairingComplete(c, k.status, true);
        std::string heard;
        // Writes each report as set and kind with a space between, so order, missing reports and
        // repeats all show in one comparison: success gives "Ap Ce Dp".
        for (const Heard& h : g_heard) heard += std::string(heard.empty() ? "" : " ") + h.set + h.what;
        EXPECT_EQ(heard, k.heard) << k.status;
    }
    for (const LE_SMP_STATE_CHANGE_CALLBACKS* set : {&kSetA, &kSetC, &kSetD})
        EXPECT_EQ(LE_SMP_UnregisterStateChangeCallbacks(set), ZB_OK);
}

std::vector<ZB_STATUS> g_pairingEnds;
void onPairingEnd(ZB_HCI_CONNECTION*, ZB_STATUS status, void*) { g_pairingEnds.push_back(status); }
const LE_SMP_STATE_CHANGE_CALLBACKS kPairingEndSet = {nullptr, onPairingEnd, nullptr, nullptr};

// A link record released while a pairing runs on it (no disconnection was
// heard for it) ends the pairing as not connected, with its report.
TEST_F(LeEncryption, ReleasingTheLinkRecordEndsItsPairing) {
    ZB_HCI_CONNECTION* c = link(0);
    ASSERT_EQ(LE_SMP_SetRootKeys(kEr, kDhk, kEr, kDhk), ZB_OK);
    ASSERT_EQ(LE_SMP_RegisterStateChangeCallbacks(&kPairingEndSet), ZB_OK);
    g_pairingEnds.clear();
    // A Security Request (code 0x0B) that asks for bonding. A slave sends it, and the master here
    // answers it by starting to pair.
    const uint8_t securityRequest[] = {0x0B, 0x01};
    LE_SMP_ReceivePdu(c, securityRequest, sizeof securityRequest);
    ASSERT_TRUE(LE_SMP_ConnectionIsPairing(c));
    // No disconnection event is delivered first, so the release alone has to end the pairing, and
    // the vector shows it does so once.
    ZB_HCI_ReleaseConnection(c);
    EXPECT_EQ(g_pairingEnds, std::vector<ZB_STATUS>{ZB_STATUS_NOT_CONNECTED});
    EXPECT_EQ(LE_SMP_UnregisterStateChangeCallbacks(&kPairingEndSet), ZB_OK);
}

TEST_F(LeEncryption, AControllerWithoutLeRefusesRegistration) {
    // SetUp registered the recorder while the controller still had LE. It has to go first, or the
    // registration below would not be a new one.
    ASSERT_EQ(LE_SMP_UnregisterStateChangeCallbacks(&kRecorderSet), ZB_OK);
    auto* info = const_cast<ZB_HCI_CONTROLLER_INFO*>(ZB_HCI_GetControllerInfo());
    // The description is shared and edited in place. The checks before it is put back are EXPECTs,
    // since a failing ASSERT would return and leave the controller without LE.
    const ZB_HCI_CONTROLLER_INFO saved = *info;
    info->lmpVersion = 9;
    info->leSupported = 0;
    EXPECT_EQ(LE_SMP_RegisterSecurityCallbacks(&kKeysCallbacks, nullptr, 1, 16, 1, 0), ZB_STATUS_LE_NOT_SUPPORTED);
    EXPECT_EQ(LE_SMP_RegisterStateChangeCallbacks(&kRecorderSet), ZB_STATUS_LE_NOT_SUPPORTED);
    // Unregistering does not need LE, so a caller can clean up whatever the controller says.
    EXPECT_EQ(LE_SMP_UnregisterSecurityCallbacks(&kKeysCallbacks), ZB_OK);
    *info = saved;
    // The same set is accepted once LE is back, so the refused attempt left nothing registered.
    EXPECT_EQ(LE_SMP_RegisterSecurityCallbacks(&kKeysCallbacks, nullptr, 1, 16, 1, 0), ZB_OK);
}

} // namespace
