// Accessory pairing between two stacks over two simulated controllers: the
// peer plays the accessory on channel 0x0030 with its own copy of the
// accessory key. Opening a channel to it finds the fixed channel and runs
// the exchange: the same key derives one link key on both sides, which then
// authenticates the classic link without pairing; a different key fails
// with status 7 and leaves the key manager's entry alone; an accessory that
// never answers fails with status 6 after 2.5 s; one that asks for an
// exchange the phone has no keys for hears status 8.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "bluetooth/stack/l2cap/tests/system/two_stack_fixture.h"
#include "bluetooth/stack/l2cap/tests/system/two_stack_support.h"
#include "bluetooth/stack/security/weavePairing/BT_WeavePairing.h"

namespace {

using namespace std::chrono_literals;
using l2cap_test::replyStatus;
using l2cap_test::replyValues;

constexpr const char* kLocalAddress = "00:1B:DC:00:00:7A";
constexpr const char* kPeerAddress = "00:1B:DC:00:00:7B";
constexpr const char* kPsm = "0x1001";
constexpr const char* kHint = "48494e5430313233343536373839414a";
constexpr const char* kKey = "000102030405060708090a0b0c0d0e0f";
constexpr const char* kOtherKey = "f0e0d0c0b0a090807060504030201000";

std::vector<std::string> words(const std::string& line) { return l2cap_test::splitWords(line); }
std::string at(const char* prefix, const char* address) { return std::string(prefix) + " " + address; }

std::string ratcheted(const char* key, int steps) {
    std::vector<uint8_t> k = l2cap_test::fromHex(key);
    for (int i = 0; i < steps; ++i) WP_RatchetKey(k.data(), k.data());
    return l2cap_test::toHex(k.data(), k.size());
}

class AccessoryPairing : public l2cap_test::TwoStackTest {
protected:
    void SetUp() override {
        startStacks(kLocalAddress, kPeerAddress);
        ASSERT_EQ(replyStatus(local_.command("sec-entity 3 yes")), ZB_OK);
        ASSERT_EQ(replyStatus(peer_->command("sec-entity 3 yes")), ZB_OK);
        ASSERT_EQ(replyStatus(local_.command("wp-init")), ZB_OK);
    }
    void accessory(const std::string& key, uint32_t counter, const char* mode) {
        ASSERT_EQ(replyStatus(peer_->command(std::string("wp-accessory ") + kHint + " " + key + " " +
                                             std::to_string(counter) + " " + mode)),
                  ZB_OK);
        ASSERT_EQ(replyStatus(peer_->command(std::string("accept ") + kPsm)), ZB_OK);
    }
    void hint(uint32_t counter) {
        ASSERT_EQ(replyStatus(local_.command(at("wp-hint", kPeerAddress) + " " + kHint + " " + kKey + " " +
                                             std::to_string(counter))),
                  ZB_OK);
    }
    // Opening a channel asks the accessory for its fixed channels, which
    // starts the exchange; the outcome's status at this side.
    int openAndPair(std::chrono::milliseconds* took = nullptr) {
        const auto start = std::chrono::steady_clock::now();
        EXPECT_EQ(replyStatus(local_.command(at("open", kPeerAddress) + " " + kPsm)), ZB_OK);
        const std::string done = local_.events().take(at("wp-complete", kPeerAddress), 20s);
        if (took) *took = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
        return done.empty() ? -1 : std::stoi(words(done).at(2));
    }
    std::vector<std::string> entry() { return replyValues(local_.command(at("wp-entry", kPeerAddress))); }
};

TEST_F(AccessoryPairing, TheDerivedKeyAuthenticatesTheLinkWithoutPairing) {
    hint(0);
    // The accessory's key ratcheted twice since the phone's copy was made.
    accessory(ratcheted(kKey, 2), 2, "answer");
    ASSERT_EQ(openAndPair(), WP_STATUS_SUCCESS);
    EXPECT_FALSE(peer_->events().take(at("wp-accessory-paired", kLocalAddress), 10s).empty());
    // The phone followed the ratchet in the key manager's entry.
    const auto e = entry();
    ASSERT_EQ(e.size(), 3u);
    EXPECT_EQ(e[1], "2");
    EXPECT_EQ(e[2], ratcheted(kKey, 2));
    // The channel the exchange held back opens.
    EXPECT_FALSE(local_.events().take("connected ", 10s).empty());

    // Both sides hold the derived key (type 5) and the link authenticates
    // and encrypts with it: no pairing on either side.
    local_.events().drop("pairing-started");
    ASSERT_EQ(replyStatus(local_.command(at("secure", kPeerAddress))), ZB_OK);
    const std::string secured = local_.events().take(at("secured", kPeerAddress), 30s);
    ASSERT_FALSE(secured.empty());
    EXPECT_EQ(words(secured).at(2), "0");
    EXPECT_EQ(local_.events().count("pairing-started"), 0u);
    EXPECT_EQ(peer_->events().count("pairing-started"), 0u);
    EXPECT_EQ(replyValues(local_.command(at("sec-link", kPeerAddress))).at(3), "5");
    EXPECT_EQ(replyValues(peer_->command(at("sec-link", kLocalAddress))).at(3), "5");
    // Encrypted by AES-CCM (mode 2): both hosts have Secure Connections.
    EXPECT_EQ(replyValues(local_.command(at("sec-link", kPeerAddress))).at(2), "2") << "encrypted";
    // The finished exchange's slot was freed; the policy manager's later
    // questions hold a fresh one, idle.
    const auto state = replyValues(local_.command(at("wp-state", kPeerAddress)));
    EXPECT_TRUE(state.size() != 2 || state[1] == std::to_string(WP_STATE_IDLE));
}

TEST_F(AccessoryPairing, AWrongAccessoryKeyFailsVerification) {
    hint(0);
    accessory(kOtherKey, 1, "answer");
    ASSERT_EQ(openAndPair(), WP_STATUS_FAILED_VERIFICATION);
    EXPECT_FALSE(peer_->events().take(at("wp-accessory-status", kLocalAddress) + " 7", 10s).empty());
    // The counter the accessory sent moves nothing while its keys fail:
    // the entry keeps counter 0 and its key.
    const auto e = entry();
    ASSERT_EQ(e.size(), 3u);
    EXPECT_EQ(e[1], "0");
    EXPECT_EQ(e[2], ratcheted(kKey, 0));
    EXPECT_EQ(peer_->events().count("wp-accessory-paired"), 0u);
}

TEST_F(AccessoryPairing, SilenceFailsAfterTwoAndAHalfSeconds) {
    hint(0);
    accessory(kKey, 0, "silent");
    std::chrono::milliseconds took{};
    ASSERT_EQ(openAndPair(&took), WP_STATUS_OPERATION_TIMED_OUT);
    // 25 ticks of 100 ms, the first of which may be partly gone when the
    // time-out is armed with the hint (after the channel open began).
    EXPECT_GE(took.count(), 2400) << "the time-out is 25 stack ticks";
    EXPECT_FALSE(peer_->events().take(at("wp-accessory-status", kLocalAddress) + " 6", 10s).empty());
}

TEST_F(AccessoryPairing, AnAccessoryAskingWithoutKeysHearsNoKeysForPeer) {
    accessory(kKey, 0, "answer"); // the phone's key manager knows no accessory
    ASSERT_NO_FATAL_FAILURE(connectAcl(kPeerAddress));
    ASSERT_EQ(replyStatus(peer_->command(at("wp-accessory-start", kLocalAddress))), ZB_OK);
    EXPECT_FALSE(peer_->events().take(at("wp-accessory-status", kLocalAddress) + " 8", 10s).empty());
    // The slot stays in STATE_ERROR until the link goes; no outcome is reported.
    const auto state = replyValues(local_.command(at("wp-state", kPeerAddress)));
    ASSERT_EQ(state.size(), 2u);
    EXPECT_EQ(state[1], std::to_string(WP_STATE_ERROR));
    EXPECT_EQ(local_.events().count("wp-complete"), 0u);
}

} // namespace
