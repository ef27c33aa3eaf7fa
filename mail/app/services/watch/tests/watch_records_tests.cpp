/*
 * Checks how phone mail data turns into what the watch receives, and how the watch's ids lead back
 * to library messages. The plain tests run tables through the pure conversions of flags, result
 * status and mailbox type. The fixture's tests store real messages in the shared default library
 * under one account, build records from them and look the messages up again by id or criterion.
 * Lookups also report whether protected data could be read, which depends on the process-wide lock
 * state, so a test that locks must unlock again.
 */
#include <gtest/gtest.h>

#include "mail/app/model/mf_results_generator.h"
#include "mail/app/services/watch/mf_bangle_records.h"
#include "mail/app/services/watch/tests/watch_test_support.h"
#include "platform/lockvault/lockvault.h"

namespace tessel::quillon {
namespace {

struct StatusCase {
    const char* name;
    uint64_t flags;
    uint64_t conversationFlags;
    uint64_t status;
};

TEST(WatchStatusBits, FromMessageFlags) {
    // Bit 0 of the flags means read, so unread comes from a clear bit and most rows set 1 to keep
    // it out. In the third row bit 0 is clear (1), bit 4 is flagged (8), the field at bit 10 holds
    // one attachment (16) and the conversation flag 1 notifies (128), 153 in all. The attachment
    // field is six bits wide, and its full value 63 counts as unknown, not as 63 attachments.
    const StatusCase cases[] = {
        {"read, nothing else", 1, 0, 0},
        {"unread", 0, 0, 1},
        {"unread flagged one attachment notifying", 1ULL << 4 | 1ULL << 10, 1, 1 + 8 + 16 + 128},
        {"replied forwarded", 1 | 1ULL << 2 | 1ULL << 8, 0, 2 + 4},
        {"attachment field 63 is unknown", 1 | 0x3FULL << 10, 0, 0},
        {"attachment field 62", 1 | 62ULL << 10, 0, 16},
        {"to me", 1 | 1ULL << 39, 0, 32},
        {"cc me", 1 | 1ULL << 40, 0, 32},
        {"VIP", 1 | 1ULL << 24, 0, 64},
        {"junk", 1 | 1ULL << 21, 0, 256},
        {"deleted", 1 | 1ULL << 1, 0, 512},
        {"muted thread does not notify", 1, 2, 0},
    };
    for (const auto& c : cases)
        EXPECT_EQ(bgmkMailItemStatusFromMFMessageFlagsConversationFlags(c.flags, c.conversationFlags), c.status) << c.name;
}

TEST(WatchStatusBits, FromResultsStatus) {
    // The bits 1, 2, 4, 8, 16 and 128 keep their values, while the three named ones move to 32, 64
    // and 256. Other bits must be dropped, since 512 means deleted in the watch's status.
    const std::pair<uint64_t, uint64_t> cases[] = {
        {1 | 2 | 4 | 8 | 16 | 128, 1 | 2 | 4 | 8 | 16 | 128},
        {PDMessageStatusToOrCcMe, 32},
        {PDMessageStatusVIP, 64},
        {PDMessageStatusBit21, 256},
        {512 | 1024 | (1ULL << 20), 0}, // bits the results never carry to the watch
    };
    for (const auto& [in, out] : cases) EXPECT_EQ(bangle_bgmkMailItemStatusFromPDResultsStatus(in), out) << in;
}

TEST(WatchMailboxType, Table) {
    // Phone types 1 to 6 share a watch type with the value 100 higher, as 4 and 104 both give 2.
    // Type 7 breaks the pattern: its partner is 100, and 107 is unknown. Unknown and negative
    // values give 0.
    const std::pair<int, uint64_t> cases[] = {{7, 1},   {100, 1}, {4, 2}, {104, 2}, {2, 3}, {102, 3}, {3, 4},
                                              {103, 4}, {1, 5},   {101, 5}, {5, 6}, {105, 6}, {6, 7}, {106, 7},
                                              {8, 8},   {0, 0},   {9, 0},   {107, 0}, {-1, 0}};
    for (const auto& [phone, watch] : cases) EXPECT_EQ(bangle_mailboxTypeForType(phone), watch) << phone;
}

class WatchRecordsTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The lock state is shared by the process, and a case that stopped early could have left
        // it locked.
        ASSERT_TRUE(lockvault::setLockState(lockvault::kLockStateUnlocked));
        watchtest::setAccounts({"A1"});
        library = mail::MFMailMessageLibrary::defaultInstance();
        inbox = library->mailboxUidForAccountPath("A1", "INBOX", mail::kMFMailboxTypeInbox);
        work = library->mailboxUidForAccountPath("A1", "Work", mail::kMFMailboxTypeOrdinary);
    }
    void TearDown() override { watchtest::forgetAccounts(); }
    std::shared_ptr<mail::MFMailMessageLibrary> library;
    mail::MFMailboxUidRef inbox, work;
};

TEST_F(WatchRecordsTest, MailboxIdAndRecord) {
    EXPECT_EQ(bangle_mailboxId(*work), "A1/Work");
    auto record = bangle_mailbox(*inbox);
    EXPECT_EQ(record.mailboxId, "A1/INBOX");
    EXPECT_EQ(record.type, 1u);
    EXPECT_EQ(record.url, inbox->URLString());
    EXPECT_EQ(record.accountId, "A1");
    EXPECT_EQ(record.accountLocalId, std::optional<std::string>("A1"));
}

TEST_F(WatchRecordsTest, MessageRecordAndIdsRoundTrip) {
    // The library is shared and outlives a case, so the serial keeps ids distinct when the test is
    // repeated in one process.
    static int serial = 0;
    const std::string id = "rec-" + std::to_string(++serial);
    // Bit 4 is set and the read bit is clear, hence the status 1 + 8 checked below.
    auto message = watchtest::addMessage(work, id, 1ULL << 4);
    ASSERT_TRUE(message);
    auto record = bangleMessage(*message);
    EXPECT_FALSE(record.messageId.empty());
    EXPECT_EQ(record.mailboxId, "A1/Work");
    EXPECT_EQ(record.accountId, "A1");
    EXPECT_EQ(record.subject, id);
    EXPECT_EQ(record.status, 1u + 8u);
    ASSERT_TRUE(record.from);
    EXPECT_EQ(record.from->address, "pia@example.net");
    ASSERT_EQ(record.cc.size(), 1u);
    // The notification id is built from the folder name without its account, plus the id the
    // message was added under.
    EXPECT_EQ(record.notificationMessageId,
              banglemail::BGMKMessage::generateNotificationIdWithFolderIdRemoteId("Work", id));
    EXPECT_EQ(record.conversationId, std::to_string(message->conversationID()));

    // With headers, the headers speak for sender, recipients and subject.
    mail::MFMimeMessage headers;
    headers.from = {{"Other", "other@example.org"}};
    headers.bcc = {{"", "hidden@example.org"}};
    headers.headers.insert({"subject", "From the headers"});
    headers.headers.insert({"message-id", "<h@example.org>"});
    auto withHeaders = bangleMessageWithHeaders(*message, &headers);
    EXPECT_EQ(withHeaders.from->address, "other@example.org");
    ASSERT_EQ(withHeaders.bcc.size(), 1u);
    EXPECT_EQ(withHeaders.subject, "From the headers");
    EXPECT_EQ(withHeaders.messageIdHeader, "<h@example.org>");

    // Ids go back to the same message; unparsable ids are skipped.
    auto again = libraryMessageForMessageIdLibraryOptions(record.messageId, kBangleLibraryOptions);
    ASSERT_TRUE(again);
    EXPECT_EQ(again->libraryID(), message->libraryID());
    bool available = false;
    // The list mixes an unparsable text, a foreign scheme and one real id. One hit shows that bad
    // ids do not stop the search, and the flag, false beforehand, must have been set by the call.
    auto found = libraryMessagesForMessageIdsProtectedDataAvailable({"::not a url::", "x-other://nothing", record.messageId},
                                                                     &available);
    ASSERT_EQ(found.size(), 1u);
    EXPECT_EQ(found[0]->libraryID(), message->libraryID());
    EXPECT_TRUE(available);
    EXPECT_EQ(bangleMessageIdsForMailMessages({message}), std::vector<std::string>{record.messageId});
}

TEST_F(WatchRecordsTest, NoIdsFindNothingAndLockedDataIsReported) {
    bool available = false;
    EXPECT_TRUE(libraryMessagesForMessageIdsProtectedDataAvailable({}, &available).empty());
    EXPECT_TRUE(available);
    ASSERT_TRUE(lockvault::setLockState(lockvault::kLockStateLocked));
    auto criterion = mail::MFMessageCriterion::criterionForMailbox(*work);
    // The messages returned are ignored. The flag was left true by the call above, so false shows
    // that this call wrote it.
    loadLibraryMessagesFromLibraryMatchingCriterionCountProtectedDataAvailable(*criterion, 1, &available);
    EXPECT_FALSE(available);
    ASSERT_TRUE(lockvault::setLockState(lockvault::kLockStateUnlocked));
}

TEST_F(WatchRecordsTest, LoadingWithACount) {
    static int serial = 0;
    const std::string base = "count-" + std::to_string(++serial) + "-";
    for (int i = 0; i < 3; ++i) ASSERT_TRUE(watchtest::addMessage(work, base + std::to_string(i)));
    auto criterion = mail::MFMessageCriterion::criterionForMailbox(*work);
    EXPECT_EQ(loadLibraryMessagesFromLibraryMatchingCriterionCountProtectedDataAvailable(*criterion, 2, nullptr).size(), 2u);
    // kMFNotFound as the count means no limit. The check is "at least 3" because other cases may
    // have left messages in the same mailbox.
    EXPECT_GE(loadLibraryMessagesFromLibraryMatchingCriterionCountProtectedDataAvailable(*criterion, mail::kMFNotFound,
                                                                                          nullptr)
                  .size(),
              3u);
}

} // namespace
} // namespace tessel::quillon
