// Stored link keys, and the per-link commands on a live classic link: each
// answer as the host's stack reads it, status and return parameters.
#include <gtest/gtest.h>

#include <utility>
#include <vector>

#include "platform/btcontroller/tests/two_controllers.h"

namespace tessel::btc::testing {
namespace {

// Up to 16 keys are kept; a key for an address already kept replaces it.
// Keys are never read back, only counted.
TEST(CommandStatusTest, StoredLinkKeysAreCountedAsWrittenAndDeleted) {
    Harness h;
    auto completeOf = [&](uint16_t opcode, const std::string& params) {
        h.command(opcode, hex(params));
        std::vector<Bytes> e = h.take(ev::kCommandComplete);
        EXPECT_EQ(e.size(), 1u);
        return e.empty() ? std::string() : toHex(std::span(e[0]).subspan(3));
    };
    auto keyFor = [](int i) {
        char addr[32];
        std::snprintf(addr, sizeof addr, "%02X 00 00 00 00 00 ", i);
        return std::string(addr) + "00 11 22 33 44 55 66 77 88 99 AA BB CC DD EE FF ";
    };
    EXPECT_EQ(completeOf(op::kReadStoredLinkKey, "00 00 00 00 00 00 01"), "00 10 00 00 00")
        << "16 keys at most, none read back";
    // Eleven fill a command's 255 octets.
    std::string eleven = "0B ", four = "04 ";
    for (int i = 1; i <= 11; ++i) eleven += keyFor(i);
    for (int i = 12; i <= 15; ++i) four += keyFor(i);
    EXPECT_EQ(completeOf(op::kWriteStoredLinkKey, eleven), "00 0B");
    EXPECT_EQ(completeOf(op::kWriteStoredLinkKey, four), "00 04");
    EXPECT_EQ(completeOf(op::kWriteStoredLinkKey, "02 " + keyFor(16) + keyFor(17)), "00 01")
        << "the sixteenth kept, the seventeenth not";
    EXPECT_EQ(completeOf(op::kWriteStoredLinkKey, "01 " + keyFor(3)), "00 01") << "a kept address is replaced";
    EXPECT_EQ(completeOf(op::kDeleteStoredLinkKey, "03 00 00 00 00 00 00"), "00 01 00");
    EXPECT_EQ(completeOf(op::kDeleteStoredLinkKey, "03 00 00 00 00 00 00"), "00 00 00");
    EXPECT_EQ(completeOf(op::kDeleteStoredLinkKey, "00 00 00 00 00 00 01"), "00 0F 00") << "all that are left";
    EXPECT_EQ(completeOf(op::kReadNumberOfSupportedIac, ""), "00 02");
}

// Command Complete's return parameters past the status on a live link
// (handle 0x0001), for each per-link command; "" for a status alone.
TEST_F(TwoControllers, PerLinkCommandsAnswerForTheirLink) {
    connectClassic();
    struct Case {
        const char* name;
        uint16_t opcode;
        const char* params;
        uint8_t status;
        const char* rest; // after status and handle; null: not compared
    } cases[] = {
        {"flush timeout 0x07FF", op::kWriteAutomaticFlushTimeout, "01 00 FF 07", 0x00, ""},
        {"flush timeout 0x0800", op::kWriteAutomaticFlushTimeout, "01 00 00 08", 0x12, ""},
        {"flush timeout written", op::kWriteAutomaticFlushTimeout, "01 00 23 01", 0x00, ""},
        {"flush timeout read", op::kReadAutomaticFlushTimeout, "01 00", 0x00, "23 01"},
        {"current transmit power", op::kReadTransmitPowerLevel, "01 00 00", 0x00, "04"},
        {"maximum transmit power", op::kReadTransmitPowerLevel, "01 00 01", 0x00, "14"},
        {"transmit power type 2", op::kReadTransmitPowerLevel, "01 00 02", 0x12, ""},
        {"supervision timeout written", op::kWriteLinkSupervisionTimeout, "01 00 40 1F", 0x00, ""},
        {"supervision timeout read", op::kReadLinkSupervisionTimeout, "01 00", 0x00, "40 1F"},
        {"payload timeout 0", op::kWriteAuthenticatedPayloadTimeout, "01 00 00 00", 0x12, ""},
        {"payload timeout written", op::kWriteAuthenticatedPayloadTimeout, "01 00 B8 0B", 0x00, ""},
        {"payload timeout read", op::kReadAuthenticatedPayloadTimeout, "01 00", 0x00, "B8 0B"},
        {"failed contacts of a fresh link", op::kReadFailedContactCounter, "01 00", 0x00, "00 00"},
        {"key size of a link not encrypted", op::kReadEncryptionKeySize, "01 00", 0x0C, ""},
        {"piconet clock of an unknown link", op::kReadClock, "09 00 01", 0x02, ""},
        {"clock kind 2", op::kReadClock, "01 00 02", 0x12, ""},
        {"local clock, whatever the handle", op::kReadClock, "09 00 00", 0x00, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        a->command(c.opcode, hex(c.params));
        std::vector<Bytes> e = a->take(ev::kCommandComplete);
        ASSERT_EQ(e.size(), 1u);
        ASSERT_GE(e[0].size(), 4u);
        EXPECT_EQ(e[0][3], c.status);
        if (c.status == 0x00 && c.rest) {
            ASSERT_GE(e[0].size(), 6u);
            EXPECT_EQ(toHex(std::span(e[0]).subspan(6)), c.rest);
        }
    }
    // The piconet clock of the live link comes with its accuracy.
    a->command(op::kReadClock, hex("01 00 01"));
    std::vector<Bytes> clock = a->take(ev::kCommandComplete);
    ASSERT_EQ(clock.size(), 1u);
    ASSERT_EQ(clock[0].size(), 12u);
    EXPECT_EQ(clock[0][3], 0x00);
    EXPECT_EQ(toHex(std::span(clock[0]).subspan(10)), "14 00");
}

// Commands that report through an event of their own: the command's status
// first, then the event's status for the link.
TEST_F(TwoControllers, LinkEventsFollowTheLinksSecurity) {
    connectClassic();
    // Enhanced Flush takes only automatically-flushable packets (type 0).
    a->command(op::kEnhancedFlush, hex("01 00 01"));
    EXPECT_EQ(statusOfAnswer(*a, ev::kCommandStatus, op::kEnhancedFlush), 0x12);
    a->command(op::kEnhancedFlush, hex("01 00 00"));
    EXPECT_EQ(statusOfAnswer(*a, ev::kCommandStatus, op::kEnhancedFlush), 0x00);
    EXPECT_EQ(toHex(a->take(ev::kEnhancedFlushComplete).at(0)), "01 00");

    // Not yet encrypted: the key cannot be refreshed; turning encryption off
    // needs no authentication, turning it on does.
    a->command(op::kRefreshEncryptionKey, hex("01 00"));
    EXPECT_EQ(statusOfAnswer(*a, ev::kCommandStatus, op::kRefreshEncryptionKey), 0x00);
    EXPECT_EQ(toHex(a->take(ev::kEncryptionKeyRefreshComplete).at(0)), "0C 01 00");
    a->command(op::kSetConnectionEncryption, hex("01 00 00"));
    EXPECT_EQ(statusOfAnswer(*a, ev::kCommandStatus, op::kSetConnectionEncryption), 0x00);
    a->command(op::kSetConnectionEncryption, hex("01 00 01"));
    EXPECT_EQ(statusOfAnswer(*a, ev::kCommandStatus, op::kSetConnectionEncryption), 0x0C);
    air.pump();
    a->host.clear();
    b->host.clear();

    // Authentication while one runs is refused.
    const char* key = "00 11 22 33 44 55 66 77 88 99 AA BB CC DD EE FF";
    a->command(op::kAuthenticationRequested, hex("01 00"));
    EXPECT_EQ(statusOfAnswer(*a, ev::kCommandStatus, op::kAuthenticationRequested), 0x00);
    a->command(op::kAuthenticationRequested, hex("01 00"));
    EXPECT_EQ(statusOfAnswer(*a, ev::kCommandStatus, op::kAuthenticationRequested), 0x0C);
    answerLinkKeys(key);
    a->command(op::kSetConnectionEncryption, hex("01 00 01"));
    air.pump();
    EXPECT_EQ(toHex(a->take(ev::kEncryptionChange).at(0)), "00 01 00 01");

    // Encrypted: the key refreshes and has its size.
    a->command(op::kRefreshEncryptionKey, hex("01 00"));
    EXPECT_EQ(toHex(a->take(ev::kEncryptionKeyRefreshComplete).at(0)), "00 01 00");
    a->host.clear();
    a->command(op::kReadEncryptionKeySize, hex("01 00"));
    EXPECT_EQ(toHex(std::span(a->take(ev::kCommandComplete).at(0)).subspan(3)), "00 01 00 10");
}

// With the link up: a second connection to the peer, or a cancel of one, is
// told the link is there; the peer's features are read up to its last page;
// a synchronous link asked for twice before the first is made is refused.
TEST_F(TwoControllers, ALiveLinkAnswersForItsPeer) {
    connectClassic();
    a->command(op::kCreateConnectionCancel, hex("0B 00 00 00 00 00"));
    EXPECT_EQ(statusOfAnswer(*a, ev::kCommandComplete, op::kCreateConnectionCancel), 0x0B);
    a->command(op::kReadRemoteExtendedFeatures, hex("01 00 02"));
    std::vector<Bytes> page2 = a->take(ev::kReadRemoteExtendedFeaturesComplete);
    ASSERT_EQ(page2.size(), 1u);
    EXPECT_EQ(toHex(std::span(page2[0]).first(5)), "00 01 00 02 02");
    a->command(op::kReadRemoteExtendedFeatures, hex("01 00 03"));
    std::vector<Bytes> page3 = a->take(ev::kReadRemoteExtendedFeaturesComplete);
    ASSERT_EQ(page3.size(), 1u);
    EXPECT_EQ(toHex(std::span(page3[0]).first(5)), "12 01 00 03 02");
    a->host.clear();

    const char* sync = "01 00 40 1F 00 00 40 1F 00 00 0A 00 60 00 02 BF 03";
    a->command(op::kSetupSynchronousConnection, hex(sync));
    EXPECT_EQ(statusOfAnswer(*a, ev::kCommandStatus, op::kSetupSynchronousConnection), 0x00);
    a->command(op::kSetupSynchronousConnection, hex(sync));
    EXPECT_EQ(statusOfAnswer(*a, ev::kCommandStatus, op::kSetupSynchronousConnection), 0x0C);
}

// Only the central of an LE link starts its encryption.
TEST_F(TwoControllers, OnlyTheCentralStartsLeEncryption) {
    connectLe();
    const std::string start = "01 00 00 00 00 00 00 00 00 00 00 00 00 11 22 33 44 55 66 77 88 99 AA BB CC DD EE FF";
    b->command(op::kLeStartEncryption, hex(start));
    EXPECT_EQ(statusOfAnswer(*b, ev::kCommandStatus, op::kLeStartEncryption), 0x0C);
    a->command(op::kLeStartEncryption, hex(start));
    EXPECT_EQ(statusOfAnswer(*a, ev::kCommandStatus, op::kLeStartEncryption), 0x00);
}

} // namespace
} // namespace tessel::btc::testing
