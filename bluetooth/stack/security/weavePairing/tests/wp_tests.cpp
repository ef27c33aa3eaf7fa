// The accessory pairing protocol against a scripted accessory: the hint's
// layout, the whole exchange with the ratchet followed and the derived key,
// and a table of wrong, short and early answers, each ending with the
// status the accessory hears, the outcome the key manager hears and the
// slot freed.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "bluetooth/stack/security/weavePairing/tests/wp_fixture.h"

namespace {

using wp_test::Bytes;
using wp_test::kAccessory;
using wp_test::world;

const uint8_t kKey[16] = {0x00, 0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07,
                          0x08, 0x09, 0x0A, 0x0B, 0x0C, 0x0D, 0x0E, 0x0F};
const uint8_t kR[16] = {0x52, 0x52, 0x52, 0x52, 0x01, 0x02, 0x03, 0x04,
                        0x05, 0x06, 0x07, 0x08, 0x09, 0x0A, 0x0B, 0x0C};

Bytes ratcheted(int steps) {
    Bytes k(kKey, kKey + 16);
    for (int i = 0; i < steps; ++i) WP_RatchetKey(k.data(), k.data());
    return k;
}

class WeavePairing : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_EQ(wp_test::bringUp(kKey, 5), ZB_OK); }
    void TearDown() override { wp_test::tearDown(); }

    // The phone finds the channel and sends its hint; nonce A from it.
    Bytes hinted() {
        WP_FastConnectChannelReady(kAccessory);
        const Bytes a = wp_test::lastNonceA();
        EXPECT_EQ(a.size(), 16u);
        return a;
    }
    // The status byte of the last PDU when it was a status PDU, else -1.
    int lastStatusSent() const {
        if (world().sent.empty()) return -1;
        const Bytes& p = world().sent.back();
        return p.size() == 3 && p[0] == WP_OP_STATUS ? p[2] : -1;
    }
    bool hasSlot() const {
        uint8_t state = 0;
        return WP_GetDeviceState(kAccessory, &state);
    }
};

TEST_F(WeavePairing, TheHintNamesTheKeyTheNonceAndTheCounter) {
    EXPECT_FALSE(WP_IsPairingInProgress(kAccessory)) << "a slot is allocated, idle";
    uint8_t state = 0xEE;
    ASSERT_TRUE(WP_GetDeviceState(kAccessory, &state));
    EXPECT_EQ(state, WP_STATE_IDLE);

    hinted();
    ASSERT_EQ(world().sent.size(), 1u);
    const Bytes& p = world().sent[0];
    ASSERT_EQ(p.size(), 53u) << "opcode, version and 51 bytes";
    EXPECT_EQ(Bytes(p.begin(), p.begin() + 7), (Bytes{0x01, 0x01, 0x03, 0x10, 0x00, 0x10, 0x00}));
    EXPECT_EQ(Bytes(p.begin() + 7, p.begin() + 23), Bytes(world().hints[0].hint, world().hints[0].hint + 16));
    EXPECT_EQ(Bytes(p.begin() + 23, p.begin() + 27), (Bytes{0x20, 0x00, 0x10, 0x00}));
    EXPECT_EQ(Bytes(p.begin() + 43, p.end()), (Bytes{0x00, 0x01, 0x04, 0x00, 5, 0, 0, 0, 0, 0}));
    ASSERT_TRUE(WP_GetDeviceState(kAccessory, &state));
    EXPECT_EQ(state, WP_STATE_SENT_HINT);
    EXPECT_TRUE(WP_IsPairingInProgress(kAccessory));
    // The exchange starts once per slot.
    WP_FastConnectChannelReady(kAccessory);
    EXPECT_EQ(world().sent.size(), 1u);
}

TEST_F(WeavePairing, AVerifiedExchangeFollowsTheRatchetAndDerivesOneKeyOnBothSides) {
    const Bytes a = hinted();
    // The accessory is three ratchet steps ahead of the key manager's copy.
    const Bytes key = ratcheted(3);
    wp_test::receive(wp_test::keysPdu(wp_test::sealKeys(key.data(), kR, a.data(), kAccessory), 8));
    ASSERT_EQ(world().sent.size(), 2u);
    const Bytes& confirm = world().sent[1];
    ASSERT_EQ(confirm.size(), 87u);
    EXPECT_EQ(Bytes(confirm.begin(), confirm.begin() + 7), (Bytes{0x03, 0x01, 0x01, 0x80, 0x00, 80, 0x00}));
    EXPECT_EQ(world().hints[0].ratchetCounter, 8u);
    EXPECT_EQ(Bytes(world().hints[0].accessoryKey, world().hints[0].accessoryKey + 16), key);
    uint8_t state = 0;
    ASSERT_TRUE(WP_GetDeviceState(kAccessory, &state));
    EXPECT_EQ(state, WP_STATE_SENT_AES_SIV);

    // The accessory opens the confirm: A, B, R and the hint.
    uint8_t exchange[32], plain[64];
    ASSERT_EQ(WP_DeriveExchangeKey(key.data(), exchange), ZB_OK);
    ASSERT_EQ(ZB_AES_SIV_Decrypt(exchange, 32, nullptr, 0, confirm.data() + 7, 80, plain, sizeof plain), ZB_OK);
    EXPECT_EQ(Bytes(plain, plain + 16), a);
    EXPECT_EQ(Bytes(plain + 32, plain + 48), Bytes(kR, kR + 16));
    EXPECT_EQ(Bytes(plain + 48, plain + 64), Bytes(world().hints[0].hint, world().hints[0].hint + 16));
    uint8_t accessoryLinkKey[16];
    ASSERT_EQ(WP_DeriveLinkKey(plain + 16, kR, accessoryLinkKey), ZB_OK);

    wp_test::receive({WP_OP_CONFIRM, 1});
    const wp_test::Outcome& o = world().outcome;
    EXPECT_EQ(o.calls, 1);
    EXPECT_EQ(o.status, WP_STATUS_SUCCESS);
    EXPECT_EQ(o.linkKey, Bytes(accessoryLinkKey, accessoryLinkKey + 16));
    EXPECT_EQ(o.counter, 8u);
    EXPECT_TRUE(o.keyDuringCallback) << "the security manager's lookup finds it while the outcome is handed on";
    EXPECT_FALSE(hasSlot());
    ZB_LINK_KEY_RECORD record{};
    EXPECT_FALSE(WP_GetLinkKey(kAccessory, &record));
}

TEST_F(WeavePairing, TheEntryNeverRatchetsBackAndFollowsAtMostTheBound) {
    struct Case {
        const char* name;
        uint32_t counter; // what the accessory sends
        int keySteps;     // how far its key is ahead of the entry's
    } cases[] = {
        {"a counter behind the entry's, the same key", 4, 0},
        {"the same counter", 5, 0},
        {"the furthest counter followed", 5 + 1024, 1024},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        wp_test::tearDown();
        ASSERT_EQ(wp_test::bringUp(kKey, 5), ZB_OK);
        const Bytes a = hinted();
        const Bytes key = ratcheted(c.keySteps);
        wp_test::receive(wp_test::keysPdu(wp_test::sealKeys(key.data(), kR, a.data(), kAccessory), c.counter));
        EXPECT_EQ(lastStatusSent(), -1) << "the keys are verified";
        uint8_t state = 0;
        ASSERT_TRUE(WP_GetDeviceState(kAccessory, &state));
        EXPECT_EQ(state, WP_STATE_SENT_AES_SIV);
        EXPECT_EQ(world().hints[0].ratchetCounter, 5u + c.keySteps);
        EXPECT_EQ(Bytes(world().hints[0].accessoryKey, world().hints[0].accessoryKey + 16), key);
    }
}

TEST_F(WeavePairing, WrongShortAndEarlyAnswersEndTheExchange) {
    struct Case {
        const char* name;
        bool hint;        // the phone sent its hint first
        int statusSent;   // what the accessory hears (-1: no status PDU)
        uint8_t outcome;  // what the key manager hears
        Bytes (*pdu)(const Bytes& nonceA);
    } cases[] = {
        {"another key", true, 7, 7,
         [](const Bytes& a) {
             const Bytes other = ratcheted(1);
             return wp_test::keysPdu(wp_test::sealKeys(other.data(), kR, a.data(), kAccessory), 5);
         }},
        {"another key a step ahead", true, 7, 7,
         [](const Bytes& a) {
             const Bytes other = ratcheted(2);
             return wp_test::keysPdu(wp_test::sealKeys(other.data(), kR, a.data(), kAccessory), 6);
         }},
        {"another key at the furthest counter followed", true, 7, 7,
         [](const Bytes& a) {
             const Bytes other = ratcheted(1);
             return wp_test::keysPdu(wp_test::sealKeys(other.data(), kR, a.data(), kAccessory), 5 + 1024);
         }},
        {"a wrong echo of nonce A", true, 7, 7,
         [](const Bytes& a) {
             Bytes wrong = a;
             wrong[0] ^= 1;
             return wp_test::keysPdu(wp_test::sealKeys(kKey, kR, wrong.data(), kAccessory), 5);
         }},
        {"another address", true, 7, 7,
         [](const Bytes& a) {
             const uint8_t other[6] = {0x00, 0x1B, 0xDC, 0x00, 0x00, 0x43};
             return wp_test::keysPdu(wp_test::sealKeys(kKey, kR, a.data(), other), 5);
         }},
        {"a counter too far ahead", true, 7, 7,
         [](const Bytes& a) {
             return wp_test::keysPdu(wp_test::sealKeys(kKey, kR, a.data(), kAccessory), 0xFFFFFFFF);
         }},
        {"an AES-SIV item of 53 bytes", true, 1, 1,
         [](const Bytes&) {
             Bytes pdu = {WP_OP_KEYS, 1, 2};
             wp_test::putItem(pdu, WP_ITEM_AES_SIV, Bytes(53, 0x11));
             wp_test::putItem(pdu, WP_ITEM_RATCHET, wp_test::le32(5));
             return pdu;
         }},
        {"an unknown item", true, 3, 3,
         [](const Bytes&) {
             Bytes pdu = {WP_OP_KEYS, 1, 1};
             wp_test::putItem(pdu, 0x0040, Bytes(4, 0));
             return pdu;
         }},
        {"an item past the end", true, 3, 3,
         [](const Bytes& a) {
             Bytes pdu = wp_test::keysPdu(wp_test::sealKeys(kKey, kR, a.data(), kAccessory), 5);
             pdu.resize(pdu.size() - 2);
             return pdu;
         }},
        {"a header past the end", true, 3, 3, [](const Bytes&) { return Bytes{WP_OP_KEYS, 1, 2, 0x80, 0x00, 54}; }},
        {"keys without payload", true, 3, 3, [](const Bytes&) { return Bytes{WP_OP_KEYS, 1}; }},
        {"a counter item of 2 bytes", true, 3, 3,
         [](const Bytes&) {
             Bytes pdu = {WP_OP_KEYS, 1, 1};
             wp_test::putItem(pdu, WP_ITEM_RATCHET, Bytes{1, 0});
             return pdu;
         }},
        {"keys without the AES-SIV item", true, 7, 7,
         [](const Bytes&) {
             Bytes pdu = {WP_OP_KEYS, 1, 1};
             wp_test::putItem(pdu, WP_ITEM_RATCHET, wp_test::le32(5));
             return pdu;
         }},
        {"keys before any hint", false, 7, 7,
         [](const Bytes&) {
             const Bytes zero(16, 0);
             return wp_test::keysPdu(wp_test::sealKeys(kKey, kR, zero.data(), kAccessory), 5);
         }},
        {"a confirm before the keys", true, 7, 7, [](const Bytes&) { return Bytes{WP_OP_CONFIRM, 1}; }},
        {"success before the keys", true, 7, 7, [](const Bytes&) { return Bytes{WP_OP_STATUS, 1, 0}; }},
        {"the accessory's failure", true, -1, 4, [](const Bytes&) { return Bytes{WP_OP_STATUS, 1, 4}; }},
        {"a status without its byte", true, -1, 1, [](const Bytes&) { return Bytes{WP_OP_STATUS, 1}; }},
        {"an unknown opcode", true, -1, 3, [](const Bytes&) { return Bytes{0x55, 1, 9, 9}; }},
        {"one byte", true, 3, 3, [](const Bytes&) { return Bytes{WP_OP_KEYS}; }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        wp_test::tearDown();
        ASSERT_EQ(wp_test::bringUp(kKey, 5), ZB_OK);
        Bytes a(16, 0);
        if (c.hint) a = hinted();
        else EXPECT_FALSE(WP_IsPairingInProgress(kAccessory)); // an idle slot
        const size_t before = world().sent.size();
        wp_test::receive(c.pdu(a));
        EXPECT_EQ(lastStatusSent(), c.statusSent);
        if (c.statusSent < 0) EXPECT_EQ(world().sent.size(), before) << "nothing is sent";
        EXPECT_EQ(world().outcome.calls, 1);
        EXPECT_EQ(world().outcome.status, c.outcome);
        EXPECT_TRUE(world().outcome.linkKey.empty());
        EXPECT_FALSE(hasSlot()) << "the record is freed";
        // Only an accessory that proved its key moves the entry's ratchet.
        EXPECT_EQ(world().hints[0].ratchetCounter, 5u);
        EXPECT_EQ(Bytes(world().hints[0].accessoryKey, world().hints[0].accessoryKey + 16), Bytes(kKey, kKey + 16));
    }
}

TEST_F(WeavePairing, ADisconnectionEndsTheExchangeWithoutAnOutcome) {
    hinted();
    WP_LinkDisconnected(ZB_OK, world().link, 0x13);
    EXPECT_FALSE(hasSlot());
    EXPECT_EQ(world().outcome.calls, 0);
}

TEST_F(WeavePairing, AnAccessoryAskingWithoutKeysHearsStatus8AndTheSlotStaysInError) {
    WP_SetHintTable(nullptr, 0);
    wp_test::receive({WP_OP_START, 1});
    EXPECT_EQ(lastStatusSent(), 8);
    uint8_t state = 0;
    ASSERT_TRUE(WP_GetDeviceState(kAccessory, &state));
    EXPECT_EQ(state, WP_STATE_ERROR);
    EXPECT_EQ(world().outcome.calls, 0);
    EXPECT_FALSE(WP_IsPairingInProgress(kAccessory)) << "without a table nothing is in progress";
    // Once the key manager knows it, asking again starts the exchange.
    WP_SetHintTable(world().hints, 1);
    wp_test::receive({WP_OP_START, 1});
    ASSERT_TRUE(WP_GetDeviceState(kAccessory, &state));
    EXPECT_EQ(state, WP_STATE_SENT_HINT);
}

TEST_F(WeavePairing, AHintFromTheAccessoryGetsThePlaceholderAndSevenSlotsAtMost) {
    // The placeholder is larger than the channel's MTU: the writer sees it
    // here, L2CAP would refuse it.
    EXPECT_FALSE(WP_IsPairingInProgress(kAccessory));
    wp_test::receive({WP_OP_HINT, 1});
    ASSERT_EQ(world().sent.size(), 1u);
    EXPECT_EQ(world().sent[0].size(), 110u);
    EXPECT_EQ(Bytes(world().sent[0].begin(), world().sent[0].begin() + 5), (Bytes{0x02, 0x01, 0x80, 0x01, 0x68}));

    for (uint8_t i = 1; i < 8; ++i) {
        ZB_WP_HINT_ENTRY& e = world().hints[i];
        e = world().hints[0];
        e.address[5] = uint8_t(0x50 + i);
    }
    WP_SetHintTable(world().hints, 8);
    int allocated = 0;
    for (uint8_t i = 1; i < 8; ++i) {
        (void)WP_IsPairingInProgress(world().hints[i].address);
        uint8_t state = 0;
        allocated += WP_GetDeviceState(world().hints[i].address, &state) ? 1 : 0;
    }
    EXPECT_EQ(allocated, 6) << "the accessory holds the first of seven";
}

TEST_F(WeavePairing, DerivationsFollowTheirDefinitions) {
    // The ratchet is AES-128 of a zero block; the block helpers invert.
    uint8_t next[16], zero[16] = {}, back[16];
    WP_RatchetKey(kKey, next);
    ASSERT_EQ(WP_AesDecryptBlock(kKey, next, back), ZB_OK);
    EXPECT_EQ(std::memcmp(back, zero, 16), 0);
    uint8_t viaBlock[16];
    ASSERT_EQ(WP_AesEncryptBlock(kKey, zero, viaBlock), ZB_OK);
    EXPECT_EQ(std::memcmp(viaBlock, next, 16), 0);
    // The link key: AES(B, R) xor AES(R, 0).
    const uint8_t b[16] = {9, 8, 7, 6, 5, 4, 3, 2, 1, 0, 1, 2, 3, 4, 5, 6};
    uint8_t key[16], x[16], y[16];
    ASSERT_EQ(WP_DeriveLinkKey(b, kR, key), ZB_OK);
    ASSERT_EQ(WP_AesEncryptBlock(b, kR, x), ZB_OK);
    ASSERT_EQ(WP_AesEncryptBlock(kR, zero, y), ZB_OK);
    for (int i = 0; i < 16; ++i) EXPECT_EQ(key[i], uint8_t(x[i] ^ y[i]));
}

} // namespace
