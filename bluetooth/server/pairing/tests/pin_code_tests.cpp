/*
 * Checks how PIN codes are cut, compared and copied, and which HCI commands the different kinds of
 * pairing attempt send when accepted or rejected. The reply cases build an attempt for the
 * fixture's device, answer it, and read the commands with sent() or opcodes(); a read also empties
 * the record, so the next one shows only what came after it. The kinds follow different rules: a
 * PIN attempt answers once, a confirmation answers each call, and a passkey of 0 turns accept into
 * a refusal. The last case goes the other way, delivering a controller event and checking the
 * reply built from the key store.
 */
#include "bluetooth/server/pairing/pin_code.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "bluetooth/server/devices/device.h"
#include "bluetooth/server/devices/device_manager.h"
#include "bluetooth/server/pairing/pairing.h"
#include "bluetooth/server/pairing/tests/stack_replies.h"
#include "bluetooth/stack/devmgr/devmgr.h"
#include "bluetooth/stack/hci/hci.h"
#include "bluetooth/stack/hci/tests/event_test_support.h"
#include "bluetooth/stack/security/security.h"
#include "bluetooth/stack/support/support.h"

namespace kelp {
namespace {
using namespace pairing_test;

TEST(PinCodes, FromText) {
    // A PIN holds at most 16 bytes: the 20 digits below keep their first 16, and exactly 16 pass
    // unchanged. Null and empty text both give length 0.
    const struct {
        const char* text;
        std::string expected;
    } cases[] = {
        {nullptr, ""},
        {"", ""},
        {"0000", "0000"},
        {"12345678901234567890", "1234567890123456"},
        {"1234567890123456", "1234567890123456"},
    };
    for (const auto& c : cases) {
        const PinCode pin(c.text);
        EXPECT_EQ(pin.toString(), c.expected) << (c.text ? c.text : "null");
        EXPECT_EQ(pin.length(), c.expected.size());
    }
    const std::string long300(300, '7');
    EXPECT_EQ(PinCode(long300.c_str()).toString(), std::string(16, '7'));

    PinCode pin("1234");
    // A shorter text replaces the whole PIN: "98" must not leave the old "34" behind it.
    pin = "98";
    EXPECT_EQ(pin.toString(), "98");
    pin.assign(nullptr);
    EXPECT_EQ(pin.toString(), "98") << "a null text changes nothing";
    pin.clear();
    EXPECT_EQ(pin.length(), 0);
    const PinCode empty;
    // All 16 bytes can be read from data() whatever the length, and in an empty PIN they are zero.
    EXPECT_EQ(std::vector<uint8_t>(empty.data(), empty.data() + 16), std::vector<uint8_t>(16, 0));
}

TEST(PinCodes, Order) {
    // Each pair is compared both ways. Equal PINs must answer false both times, since std::map
    // takes two keys to be the same when neither is less than the other.
    const struct {
        PinCode a, b;
        bool aFirst, bFirst;
    } cases[] = {
        {PinCode("9999"), PinCode("00000"), true, false}, // the shorter first, whatever the bytes
        {PinCode(""), PinCode("0"), true, false},
        {PinCode("1234"), PinCode("1235"), true, false},
        {PinCode("\x80"), PinCode("\x7F"), false, true}, // bytes compare unsigned
        {PinCode("1234"), PinCode("1234"), false, false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.a < c.b, c.aFirst) << c.a.toString() << " < " << c.b.toString();
        EXPECT_EQ(c.b < c.a, c.bFirst) << c.b.toString() << " < " << c.a.toString();
    }
    // Bytes past the length do not count.
    PinCode cut("1234567");
    cut.assign("1234");
    EXPECT_TRUE(cut == PinCode("1234")) << "bytes past the length are not compared";
    const PinCode copy(cut);
    EXPECT_TRUE(copy == cut);

    // The agent counts tries per PIN in a map keyed by it.
    std::map<PinCode, int> tries;
    // "0000" occurs three times, while "1234" and "00000" occur once each, which makes three keys.
    // The five zeros are a PIN of their own because the length takes part in the order.
    for (const char* t : {"0000", "1234", "0000", "00000", "0000"}) ++tries[PinCode(t)];
    EXPECT_EQ(tries.size(), 3u);
    EXPECT_EQ(tries[PinCode("0000")], 3);
}

class StackReplies : public pairing_test::StackRepliesFixture {};

TEST_F(StackReplies, APinCodeAttemptAnswersOnce) {
    PinCodeAttempt rejected(device, 4);
    EXPECT_EQ(rejected.kind(), PairingAttempt::kPinCode);
    EXPECT_EQ(rejected.parameter(), 4);
    EXPECT_FALSE(rejected.replied());
    rejected.reject();
    // The first answer settles the attempt, so this later PIN must send nothing.
    rejected.acceptWithPinCode(PinCode("0000"));
    EXPECT_EQ(opcodes(), std::vector<uint16_t>{kPinNegativeReply}) << "rejected, then never accepted";

    PinCodeAttempt accepted(device, 4);
    accepted.acceptWithPinCode(PinCode("1234"));
    accepted.acceptWithPinCode(PinCode("9999"));
    accepted.reject();
    const std::vector<Command> commands = sent();
    ASSERT_EQ(commands.size(), 1u) << "only the first PIN";
    EXPECT_EQ(commands[0].opcode, kPinReply);
    std::vector<uint8_t> expected = wireAddress();
    // The reply's parameters are 6 address bytes, one length byte (4 here) and a fixed 16-byte PIN
    // field, 23 in all. The resize fills the 12 unused PIN bytes with zeros.
    expected.push_back(4);
    for (char c : std::string("1234")) expected.push_back(uint8_t(c));
    expected.resize(6 + 1 + 16, 0);
    EXPECT_EQ(commands[0].params, expected);
    EXPECT_EQ(accepted.pinCode().toString(), "1234");
    EXPECT_TRUE(accepted.replied());

    // A copy keeps its own flag.
    PinCodeAttempt original(device, 4);
    PinCodeAttempt copy(original);
    // The copy was taken before either had answered. Each therefore still has its one reply to
    // give, which makes two negative replies in total.
    copy.reject();
    EXPECT_TRUE(copy.replied());
    EXPECT_FALSE(original.replied());
    original.reject();
    EXPECT_EQ(opcodes(), (std::vector<uint16_t>{kPinNegativeReply, kPinNegativeReply}));
    original.accept(); // the base's: the positive answer needs a PIN
    EXPECT_TRUE(opcodes().empty());

    copy.clear();
    EXPECT_EQ(copy.device(), nullptr);
    EXPECT_FALSE(copy.replied());
    EXPECT_EQ(copy.pinCode().length(), 0);
    EXPECT_EQ(copy.parameter(), 0);
}

TEST_F(StackReplies, ConfirmationsAnswerEveryCall) {
    ConfirmationAttempt attempt(device, 123456, true);
    EXPECT_EQ(attempt.kind(), PairingAttempt::kConfirmation);
    EXPECT_EQ(attempt.value(), 123456);
    EXPECT_TRUE(attempt.isNumericComparison());
    // Unlike a PIN attempt, nothing here remembers an earlier answer: three calls send three
    // commands, even a rejection after two acceptances.
    attempt.accept();
    attempt.accept();
    attempt.reject();
    const std::vector<Command> commands = sent();
    ASSERT_EQ(commands.size(), 3u);
    EXPECT_EQ(commands[0].opcode, kConfirmReply);
    EXPECT_EQ(commands[1].opcode, kConfirmReply);
    EXPECT_EQ(commands[2].opcode, kConfirmNegativeReply);
    EXPECT_EQ(commands[0].params, wireAddress());
    ConfirmationAttempt plain(device, 0, false);
    EXPECT_FALSE(plain.isNumericComparison());
    // clear() goes back to the defaults, and the default is numeric comparison, so the flag turns
    // from false to true.
    plain.clear();
    EXPECT_TRUE(plain.isNumericComparison());
    EXPECT_EQ(plain.device(), nullptr);
}

TEST_F(StackReplies, PasskeysAnswerWithTheirNumberOrRefuse) {
    PasskeyAttempt zero(device, 0);
    zero.accept();
    EXPECT_EQ(opcodes(), std::vector<uint16_t>{kPasskeyNegativeReply}) << "passkey 0 is refused";
    PasskeyAttempt attempt(device, 0x0001E240); // 123456
    EXPECT_EQ(attempt.kind(), PairingAttempt::kPasskey);
    attempt.accept();
    // Passkey attempts do not stop after the first answer either: the rejection still goes out
    // after the accept.
    attempt.reject();
    const std::vector<Command> commands = sent();
    ASSERT_EQ(commands.size(), 2u);
    EXPECT_EQ(commands[0].opcode, kPasskeyReply);
    std::vector<uint8_t> expected = wireAddress();
    // The passkey is sent as four bytes, lowest first: 123456 is 0x0001E240, hence 40 E2 01 00.
    for (uint8_t b : {0x40, 0xE2, 0x01, 0x00}) expected.push_back(b);
    EXPECT_EQ(commands[0].params, expected);
    EXPECT_EQ(commands[1].opcode, kPasskeyNegativeReply);
}

TEST_F(StackReplies, EveryKindTimesOutAfter30Seconds) {
    // Adds nothing to PairingAttempt, so accept() and reject() on it run the base's own versions.
    struct Base : PairingAttempt {
        explicit Base(Device* d) : PairingAttempt(d, kNone) {}
    } base(device);
    PinCodeAttempt pin(device, 0);
    ConfirmationAttempt confirmation(device, 1, true);
    PasskeyAttempt passkey(device, 1);
    const PairingAttempt* all[] = {&base, &pin, &confirmation, &passkey};
    for (const PairingAttempt* a : all) EXPECT_EQ(a->timeoutSeconds(), 30u) << a->kind();
    base.accept();
    base.reject();
    EXPECT_TRUE(opcodes().empty()) << "the base answers nothing";
    ZB_Time now;
    ZB_Time_Now(&now);
    // The clock is read after the attempts are built, so a creation time can equal it but not be
    // later.
    EXPECT_LE(ZB_Time_Compare(&pin.created(), &now), 0);

    // Kept through the base, as the pairing manager keeps them.
    std::unique_ptr<PairingAttempt> held = std::make_unique<PasskeyAttempt>(passkey);
    // The copy is owned through a base pointer and must keep its real kind. Destroying it that way
    // needs PairingAttempt to have a virtual destructor.
    EXPECT_EQ(held->kind(), PairingAttempt::kPasskey);
    EXPECT_EQ(held->device(), device);
}

// The security entity answers the controller's Link Key Request from the
// key store: the stored key goes back in the reply; a key stored for
// another controller is not loaded at the stack's start, so that the
// controller pairs afresh; a deleted key is gone at once.
TEST_F(StackReplies, StoredLinkKeysLoadAtLinkKeyRequest) {
    const uint8_t* address = device->getAddress().data();
    uint8_t key[16];
    for (int i = 0; i < 16; ++i) key[i] = uint8_t(0x30 + i);
    uint8_t local[6];
    // The key is filed under the local controller's address when the stack knows it, because a key
    // filed under another controller would not be loaded at start.
    const bool stackKnowsItsAddress = ZB_DEVMGR_GetCachedLocalBdAddr(local) == ZB_OK;
    ASSERT_EQ(KeyStore::instance()->writeLinkKey(stackKnowsItsAddress ? local : nullptr, address,
                                                 LinkKeyRecord(key, 5)),
              0);
    auto request = [&] {
        // 0x17 is the HCI Link Key Request event and 6 the size of its parameters, the device
        // address in wire order.
        std::vector<uint8_t> event = {0x17, 6};
        const std::vector<uint8_t> wire = wireAddress();
        event.insert(event.end(), wire.begin(), wire.end());
        hci_event_test::deliverEvent(event);
        ZB_Dispatch_RunPending();
    };
    request();
    std::vector<Command> commands = sent();
    ASSERT_EQ(commands.size(), 1u);
    // 0x040B is Link Key Request Reply, with 6 address bytes and 16 key bytes; 0x040C, expected
    // further down, is the negative reply with no key.
    EXPECT_EQ(commands[0].opcode, 0x040B);
    std::vector<uint8_t> expected = wireAddress();
    expected.insert(expected.end(), key, key + 16);
    EXPECT_EQ(commands[0].params, expected);

    if (stackKnowsItsAddress) {
        const uint8_t other[6] = {0xC0, 0xFF, 0xEE, 0x00, 0x00, 0x99};
        ASSERT_EQ(KeyStore::instance()->writeLinkKey(other, address, LinkKeyRecord(key, 5)), 0);
        // Keys load again at the next stack start.
        SecurityManager::instance()->stackWillStop();
        SecurityManager::instance()->stackDidStart();
        request();
        commands = sent();
        ASSERT_EQ(commands.size(), 1u);
        EXPECT_EQ(commands[0].opcode, 0x040C) << "another controller's key";
    }
    ASSERT_EQ(SecurityManager::instance()->deleteLinkKey(device), 0);
    request();
    commands = sent();
    ASSERT_EQ(commands.size(), 1u);
    EXPECT_EQ(commands[0].opcode, 0x040C) << "no key";
}

} // namespace
} // namespace kelp
