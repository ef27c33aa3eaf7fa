/*
 * Checks how a mailbox's filter bits and a fetch parameter become message criteria, and which
 * stored messages come back when the service runs them. The first two tests call static functions
 * and inspect the resulting criterion leaf by leaf, where the order of leaves matters. The fixture
 * then registers two accounts in the default message library, stores messages with different flags
 * and compares the ids a fetch returns. A mailbox whose bits give no criterion is skipped, and the
 * parameter is also an output: a fetch that really runs sets its protected-data flag.
 */
#include <gtest/gtest.h>

#include <set>

#include "mail/app/services/watch/mf_bangle_message_fetch_service.h"
#include "mail/app/services/watch/mf_bangle_records.h"
#include "mail/app/services/watch/tests/watch_test_support.h"
#include "platform/lockvault/lockvault.h"

namespace tessel::quillon {
namespace {

using mail::MFMessageCriterion;
using Service = MFBangleServerMessageFetchService;

banglemail::BGMKMailbox watchMailbox(std::string url, uint64_t filterType) {
    banglemail::BGMKMailbox m;
    m.url = std::move(url);
    m.filterType = filterType;
    return m;
}

TEST(WatchFetchCriteria, FilterBitsInTheirOrder) {
    using Make = mail::MFMessageCriterionRef (*)();
    // `none` separates two results that both have an empty leaf list: no criterion at all, and a
    // criterion that is an OR with nothing in it.
    struct Case {
        const char* name;
        uint64_t bits;
        std::vector<Make> leaves; // in OR order
        bool none = false;
    };
    // Bit 1 wins over other bits: 1 | 8 gives no filter although 8 alone would ask for one. An
    // unknown bit such as 128 still gives a criterion, just without leaves.
    const Case cases[] = {
        {"all messages: no filter", 1 | 8, {}, true},
        {"unread and flagged: flagged first", 8 | 4,
         {&MFMessageCriterion::flaggedMessageCriterion, &MFMessageCriterion::unreadMessageCriterion}},
        {"VIP", 2, {&MFMessageCriterion::VIPSenderMessageCriterion}},
        {"notify before to-me", 16 | 32,
         {&MFMessageCriterion::notifiedConversationCriterion, &MFMessageCriterion::includesMeCriterion}},
        {"unknown bits only: an OR over nothing", 128, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto filter = Service::filterTypeCriterionForMailbox(watchMailbox("u", c.bits));
        if (c.none) {
            EXPECT_FALSE(filter);
            continue;
        }
        ASSERT_TRUE(filter);
        std::vector<mail::MFMessageCriterionRef> leaves;
        for (auto make : c.leaves) leaves.push_back(make());
        EXPECT_TRUE(filter->isEquivalentToCriterion(*MFMessageCriterion::orCompoundCriterionWithCriteria(leaves)))
            << filter->description();
    }
    // Bit 64 is kept out of the table because only the presence of a date-received leaf is
    // checked, not the date in it.
    auto today = Service::filterTypeCriterionForMailbox(watchMailbox("u", 64));
    ASSERT_TRUE(today);
    EXPECT_TRUE(today->hasCriterionOfType(mail::kMFCriterionTypeDateReceived));
}

TEST(WatchFetchCriteria, DatesAndConversationBecomeLeavesAfterTheMailbox) {
    MFBangleServerFetchParam param;
    // The fraction is there on purpose: the date leaves expected below carry whole seconds, "1000"
    // and "999".
    param.beforeDateReceived = 1000.9;
    param.dateReceivedLimit = 1000.0;
    param.conversationId = "42";
    // With filter bits 0 the mailbox gives no criterion, even though the dates and the
    // conversation id are set.
    EXPECT_FALSE(Service::criterionForMessagesFromMailbox(watchMailbox("imap://x/INBOX", 0), param));
    auto c = Service::criterionForMessagesFromMailbox(watchMailbox("imap://x/INBOX", 1), param);
    ASSERT_TRUE(c);
    EXPECT_TRUE(c->allCriteriaMustBeSatisfied());
    struct Leaf {
        int type, qualifier;
        const char* expression;
    };
    // Leaves are compared by position, so this list fixes their order as well: mailbox, the two
    // dates, conversation.
    const Leaf expected[] = {{22, 3, "imap://x/INBOX"}, {11, 5, "1000"}, {11, 6, "999"}, {33, 3, "42"}};
    // Stops the test on a wrong size, because the loop indexes the leaves by the length of
    // `expected`.
    ASSERT_EQ(c->criteria().size(), std::size(expected));
    for (size_t i = 0; i < std::size(expected); ++i) {
        EXPECT_EQ(c->criteria()[i]->criterionType(), expected[i].type) << i;
        EXPECT_EQ(c->criteria()[i]->qualifier(), expected[i].qualifier) << i;
        EXPECT_EQ(c->criteria()[i]->expression(), expected[i].expression) << i;
    }
}

// Two accounts with one inbox each, plus an ordinary mailbox in the first account that inbox-wide
// filters must leave out.
class WatchFetchServiceTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(lockvault::setLockState(lockvault::kLockStateUnlocked));
        // Fresh accounts each time, so messages of an earlier run never match.
        static int run = 0;
        // The two declarators are evaluated in order, so both names get the same number: F1r1 and
        // F2r1 on the first run.
        const std::string a = "F1r" + std::to_string(++run), b = "F2r" + std::to_string(run);
        watchtest::setAccounts({a, b});
        library = mail::MFMailMessageLibrary::defaultInstance();
        inbox1 = library->mailboxUidForAccountPath(a, "INBOX", mail::kMFMailboxTypeInbox);
        inbox2 = library->mailboxUidForAccountPath(b, "INBOX", mail::kMFMailboxTypeInbox);
        other = library->mailboxUidForAccountPath(a, "Other", mail::kMFMailboxTypeOrdinary);
    }
    void TearDown() override { watchtest::forgetAccounts(); }
    std::shared_ptr<mail::MFMailMessageLibrary> library;
    mail::MFMailboxUidRef inbox1, inbox2, other;
};

TEST_F(WatchFetchServiceTest, AFilteredViewCoversEveryInboxAndSkippedMailboxesAddNothing) {
    // Without a URL the criterion has one leaf for each inbox, in the order the accounts were
    // registered.
    auto nil = Service::criterionForMailboxUrl(std::nullopt);
    ASSERT_TRUE(nil);
    ASSERT_EQ(nil->criteria().size(), 2u);
    EXPECT_EQ(nil->criteria()[0]->expression(), inbox1->URLString());
    EXPECT_EQ(nil->criteria()[1]->expression(), inbox2->URLString());

    static int serial = 0;
    const std::string tag = "fetch" + std::to_string(++serial);
    // Read, unread and flagged messages across the inboxes and another mailbox.
    auto readMsg = watchtest::addMessage(inbox1, tag + "-read", mail::kMFMessageFlagRead);
    auto unread = watchtest::addMessage(inbox2, tag + "-unread", 0);
    auto flagged = watchtest::addMessage(inbox1, tag + "-flagged", mail::kMFMessageFlagRead | mail::kMFMessageFlagFlagged);
    // Unread like the match in the second inbox, so only its mailbox can keep it out of the
    // filtered result.
    auto elsewhere = watchtest::addMessage(other, tag + "-other", 0);
    ASSERT_TRUE(readMsg && unread && flagged && elsewhere);

    Service service;
    MFBangleServerFetchParam param;
    param.count = mail::kMFNotFound;
    // Starts as false so that the true checked after the fetch can only have come from the fetch.
    param.protectedDataAvailable = false;
    // One filtered view (unread or flagged over the inboxes) and one mailbox that gives nothing.
    auto found = service.messagesForMailboxes({watchMailbox("", 8 | 4), watchMailbox(other->URLString(), 0)}, param);
    // Collected in a set, so the order in which the messages come back is not part of the check.
    std::set<uint32_t> ids;
    for (const auto& m : found) ids.insert(m->libraryID());
    EXPECT_EQ(ids, (std::set<uint32_t>{unread->libraryID(), flagged->libraryID()}));
    EXPECT_TRUE(param.protectedDataAvailable);

    // No criterion at all: nothing, and the flag is left as it was.
    MFBangleServerFetchParam none;
    none.protectedDataAvailable = false;
    EXPECT_TRUE(service.messagesForMailboxes({watchMailbox(other->URLString(), 0)}, none).empty());
    EXPECT_FALSE(none.protectedDataAvailable);

    // A mailbox URL with bit 1 gives all its messages.
    auto mine = service.messagesForMailboxes({watchMailbox(other->URLString(), 1)}, param);
    // The accounts are new for this run, so the one message added above is all that this mailbox
    // holds.
    ASSERT_EQ(mine.size(), 1u);
    EXPECT_EQ(mine[0]->libraryID(), elsewhere->libraryID());
}

} // namespace
} // namespace tessel::quillon
