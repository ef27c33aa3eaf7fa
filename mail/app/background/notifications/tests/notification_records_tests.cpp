// The new-mail filter's cutoffs and the records that carry a message to its
// notification: which mail passes, how cutoffs move, and the subsections,
// subtype, grouping name and title a record works out.
#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "mail/app/background/notifications/mf_mail_bulletin_sections.h"
#include "mail/app/background/notifications/mf_mail_notification_message_info.h"
#include "mail/app/background/notifications/mf_message_bulletins_filter.h"
#include "mail/app/model/mf_results_generator.h"
#include "platform/foundation/gnd_notification_center.h"
#include "platform/mailengine/mf_imap_account.h"

namespace tessel::quillon {
namespace {

using mail::MFMailboxUid;
using mail::MFMailboxUidRef;

// Carries just the four values the filter cases vary, so a message can be tested without importing
// one into a library. The mailbox may be null, which one of the cases relies on.
class StubMessage : public mail::MFMailMessage {
public:
    StubMessage(MFMailboxUidRef mailbox, uint64_t flags, uint64_t conversationFlags, int64_t received)
        : mailbox_(std::move(mailbox)) {
        setMessageFlags(flags);
        setConversationFlags(conversationFlags);
        setDateReceived(received);
    }
    MFMailboxUidRef mailbox() const override { return mailbox_; }

private:
    MFMailboxUidRef mailbox_;
};

constexpr uint64_t kRead = mail::kMFMessageFlagRead;
constexpr uint64_t kSearch = mail::kMFMessageFlagServerSearchResult;
constexpr uint64_t kVIP = mail::kMFMessageFlagSenderIsVIP;
// Unlike the three above, this belongs to the conversation flags, so in the case tables it goes in
// the field after the message flags.
constexpr uint64_t kMuted = mail::kMFConversationFlagMute;

// Runs every case through a new filter and checks two results of the one call: which messages came
// back and what the cutoff table holds afterwards. The second check matters because mail that is
// rejected can still move a cutoff.
TEST(NotificationFilterTest, CutoffsMoveForTheWholeBatchBeforeAnyMessageIsTested) {
    auto inbox = std::make_shared<MFMailboxUid>(1, "acct", "INBOX", mail::kMFMailboxTypeInbox);
    auto work = std::make_shared<MFMailboxUid>(2, "acct", "Work", mail::kMFMailboxTypeOrdinary);
    // Cutoff tables are keyed by the mailbox's URL string, not by the mailbox object, so the
    // expected tables need these strings.
    const std::string in = inbox->URLString(), wk = work->URLString();
    struct Msg {
        MFMailboxUidRef mailbox;
        uint64_t flags, conversation;
        int64_t received;
    };
    // In the read-message case, the read mail of 200 raises the inbox cutoff from nothing to 200
    // before testing starts. The unread mail of 100 listed ahead of it then fails, while Work has
    // no cutoff and lets 150 through without gaining an entry.
    struct Case {
        const char* name;
        MFMessageBulletinsFilter::CutoffTable before;
        std::vector<Msg> batch;
        // When set, it acts as a lower bound on the cutoff of each mailbox in the batch. With 300,
        // the inbox keeps its later 500 and so rejects 450, while Work goes from no entry to 300,
        // rejecting 250 and passing 350.
        std::optional<double> afterDate;
        // Positions in the batch, in the order the filter returns them.
        std::vector<size_t> passed;
        // The server-search case shows why this is listed separately: neither result passes, yet
        // the one that is also read still sets Work's cutoff to 100. A read message without a
        // mailbox has no entry to move, so there the table stays as it was.
        MFMessageBulletinsFilter::CutoffTable after;
    } cases[] = {
        {"unread mail without a date moves nothing", {}, {{inbox, 0, 0, 100}}, {}, {0}, {}},
        {"older than the cutoff fails, exactly at it passes", {{in, 100}},
         {{inbox, 0, 0, 99}, {inbox, 0, 0, 100}, {inbox, 0, 0, 101}}, {}, {1, 2}, {{in, 100}}},
        {"a later read message lifts the cutoff over an earlier unread one", {},
         {{inbox, 0, 0, 100}, {inbox, kRead, 0, 200}, {work, 0, 0, 150}}, {}, {2}, {{in, 200}}},
        {"an after-date bounds every mailbox of the batch", {{in, 500}},
         {{inbox, 0, 0, 450}, {work, 0, 0, 250}, {work, 0, 0, 350}}, 300.0, {2}, {{in, 500}, {wk, 300}}},
        {"a muted thread notifies only for a VIP", {},
         {{inbox, 0, kMuted, 100}, {inbox, kVIP, kMuted, 100}}, {}, {1}, {}},
        {"a server-search result never passes", {}, {{inbox, kSearch, 0, 100}, {work, kSearch | kRead, 0, 100}}, {}, {},
         {{wk, 100}}},
        {"a message without a mailbox is tested without a cutoff", {{in, 100}}, {{nullptr, 0, 0, 50}, {nullptr, kRead, 0, 500}},
         {}, {0}, {{in, 100}}},
    };
    for (const auto& c : cases) {
        MFMessageBulletinsFilter filter;
        filter.setNotificationCutoffDateByMailbox(c.before);
        std::vector<mail::MFMailMessageRef> batch;
        for (const auto& m : c.batch) batch.push_back(std::make_shared<StubMessage>(m.mailbox, m.flags, m.conversation, m.received));
        auto passed = filter.messagesNeedingNotificationAfterDate(batch, c.afterDate);
        std::vector<size_t> indices;
        // Messages are matched by pointer, so two with equal flags and dates stay distinct.
        // Indices are collected in the returned order, which makes the comparison below check
        // order as well as membership.
        for (const auto& p : passed)
            for (size_t i = 0; i < batch.size(); ++i)
                if (batch[i] == p) indices.push_back(i);
        EXPECT_EQ(indices, c.passed) << c.name;
        EXPECT_EQ(filter.notificationCutoffsByMailbox(), c.after) << c.name;
    }
}

// One filter is kept through the whole test and each step starts from the cutoffs the previous one
// left, so the steps can't be reordered on their own.
TEST(NotificationFilterTest, FlagChangesAndSavedCutoffsOnlyEverMoveForward) {
    auto inbox = std::make_shared<MFMailboxUid>(1, "acct", "INBOX", mail::kMFMailboxTypeInbox);
    auto trash = std::make_shared<MFMailboxUid>(3, "acct", "Trash", mail::kMFMailboxTypeTrash);
    const std::string in = inbox->URLString();
    MFMessageBulletinsFilter filter;
    filter.updateCutoffForMailboxesWithMessages({std::make_shared<StubMessage>(inbox, 0, 0, 300)});
    EXPECT_TRUE(filter.notificationCutoffsByMailbox().empty()) << "mail marked unread moves nothing";
    filter.updateCutoffForMailboxesWithMessages({std::make_shared<StubMessage>(inbox, kRead, 0, 300)});
    EXPECT_EQ(filter.notificationCutoffsByMailbox(), (MFMessageBulletinsFilter::CutoffTable{{in, 300}}));
    filter.updateCutoffForMailboxesWithMessages({std::make_shared<StubMessage>(inbox, kRead, 0, 200)});
    EXPECT_EQ(filter.notificationCutoffsByMailbox().at(in), 300) << "reading older mail never lowers the cutoff";

    // Both entries go in with one call to show they are judged separately: 250 loses to the
    // inbox's 300, while Trash has no cutoff yet and takes 50 as it is.
    filter.updateCutoffForMailboxesWithDate({{in, 250}, {trash->URLString(), 50}});
    EXPECT_EQ(filter.notificationCutoffsByMailbox().at(in), 300) << "an earlier saved cutoff is ignored";
    EXPECT_EQ(filter.notificationCutoffsByMailbox().at(trash->URLString()), 50);
    filter.updateCutoffForMailboxesWithDate({{in, 400}});
    EXPECT_EQ(filter.notificationCutoffsByMailbox().at(in), 400);

    // Removal drops the entry itself instead of lowering it, and leaves the Trash entry alone.
    filter.removeMailbox(*inbox);
    EXPECT_EQ(filter.notificationCutoffsByMailbox(), (MFMessageBulletinsFilter::CutoffTable{{trash->URLString(), 50}}));
}

// One account named Work with a favourite mailbox named Clients.
class NotificationRecordsTest : public ::testing::Test {
protected:
    // The account is registered before any record is built, because records carry just an account
    // reference string. The mailboxes come from the account's own library, so their URLs belong to
    // that account.
    void SetUp() override {
        account = mail::IMAPAccount::create({{mail::MFMailAccountUsername, "tester"},
                                             {mail::MailAccountHostname, "127.0.0.1"},
                                             {mail::MFMailAccountDescription, "Work"}});
        ASSERT_TRUE(account);
        ASSERT_TRUE(mail::MailAccount::setMailAccounts({account}).ok());
        clients = account->library()->mailboxUidForAccountPath(account->uniqueId(), "Clients", mail::kMFMailboxTypeOrdinary);
        inbox = account->library()->mailboxUidForAccountPath(account->uniqueId(), "INBOX", mail::kMFMailboxTypeInbox);
        ASSERT_TRUE(clients && inbox);
        // The provider answers for this account alone and captures the fixture, so it must not
        // outlive the test.
        MFMailNotificationMessageInfo::setFavoriteMailboxesProvider([this](const mail::MailAccountRef& a) {
            return a == account ? std::vector<MFMailboxUidRef>{clients} : std::vector<MFMailboxUidRef>{};
        });
    }
    // The provider and the account list are static state shared by the whole process. Left in
    // place, the provider would hold a pointer to a destroyed fixture, and later tests would still
    // see this account. GoogleTest calls this even when an assertion in SetUp fails.
    void TearDown() override {
        MFMailNotificationMessageInfo::setFavoriteMailboxesProvider(nullptr);
        (void)mail::MailAccount::setMailAccounts({});
    }

    // Builds the result dictionary a record is made from. A null sender or subject leaves its key
    // out altogether, which differs from storing an empty string. The mailbox must not be null,
    // since its URL is read.
    prim::Ref<prim::Dictionary> message(uint64_t status, const MFMailboxUidRef& mailbox, const char* sender,
                                        const char* subject, const std::string& accountRef) {
        auto d = prim::Dictionary::make();
        d->set(PDResultsKeyStatus, static_cast<int64_t>(status));
        d->set(PDResultsKeyMailboxURL, mailbox->URLString());
        d->set(PDResultsKeyAccountReference, accountRef);
        d->set(_PDResultsKeyLocalMessageReference, std::string("x-corvex-mail://message/1"));
        if (sender) d->set(PDResultsKeySender, std::string(sender));
        if (subject) d->set(PDResultsKeySubject, std::string(subject));
        return d;
    }

    std::shared_ptr<mail::IMAPAccount> account;
    MFMailboxUidRef clients, inbox;
};

TEST_F(NotificationRecordsTest, SubsectionsSubtypeAndGroupingFollowVIPThreadAndFavourites) {
    const std::string ref = account->uniqueId();
    const std::string vip = kMFMailBulletinSubsectionVIP, thread = kMFMailBulletinSubsectionThreadNotify,
                      fav = kMFMailBulletinSubsectionFavoriteMailboxes;
    constexpr uint64_t V = PDMessageStatusVIP, T = PDMessageStatusNotifyThread;
    // The subtype names a single reason, with VIP (1) ahead of notified thread (2) and favourite
    // mailbox (3), and 0 for the rest. The subsections instead add up: a VIP in a notified thread
    // gets both, plus the account's ID because its mailbox is not a favourite.
    struct Case {
        const char* name;
        uint64_t status;
        bool inFavourite;
        const char* sender;
        std::string accountRef;
        int64_t subtype;
        std::set<std::string> subsections;
        // The grouping follows the subtype: sender name for a VIP, subject for a thread, account
        // and mailbox for a favourite, account name for plain mail. An unknown account has no name
        // to offer, so it gives an empty string, and its favourite mailbox goes unrecognised.
        std::string grouping, title;
    } cases[] = {
        {"VIP in a notified thread", V | T, false, "Dana Partner <dana@example.com>", ref, 1, {vip, thread, ref}, "Dana Partner",
         "Dana Partner"},
        {"VIP in a favourite mailbox", V, true, "Dana Partner <dana@example.com>", ref, 1, {vip, fav}, "Dana Partner",
         "Dana Partner"},
        {"notified thread in a favourite mailbox", T, true, "Dana Partner <dana@example.com>", ref, 2, {thread, fav}, "Plans",
         "Dana Partner"},
        {"plain mail of a favourite mailbox", 0, true, "Dana Partner <dana@example.com>", ref, 3, {fav}, "Work - Clients",
         "Dana Partner"},
        {"plain inbox mail", 0, false, "<dana@example.com>", ref, 0, {ref}, "Work", "<dana@example.com>"},
        {"an account that does not exist", 0, true, "Dana <dana@example.com>", "no-such-account", 0, {"no-such-account"}, "",
         "Dana"},
    };
    for (const auto& c : cases) {
        // The subject is the same in each case, which is where the expected grouping "Plans" of
        // the notified thread comes from.
        auto record = MFMailNotificationMessageInfo::notificationMessageInfoFromMessage(
            *message(c.status, c.inFavourite ? clients : inbox, c.sender, "Plans", c.accountRef));
        EXPECT_EQ(record->sectionSubtype(), c.subtype) << c.name;
        EXPECT_EQ(record->subsectionIDs(), c.subsections) << c.name;
        EXPECT_EQ(record->coalesceThreadID(), c.grouping) << c.name;
        EXPECT_EQ(record->title(), c.title) << c.name;
        EXPECT_FALSE(record->showLoading()) << c.name;
    }
}

// The filter is not called directly here: it learns of the change from the posted notification, so
// it has to exist before the first post.
TEST_F(NotificationRecordsTest, AnAccountNoLongerDisplayedLosesTheCutoffsOfAllItsMailboxes) {
    MFMessageBulletinsFilter filter;
    // Belongs to an account the fixture does not register, so its cutoff shows that entries are
    // matched by the account in the URL.
    const std::string elsewhere = "x-corvex-mailbox://other-account/INBOX";
    filter.setNotificationCutoffDateByMailbox({{inbox->URLString(), 10}, {clients->URLString(), 20}, {elsewhere, 30}});
    auto ids = [](std::vector<std::string> v) {
        auto a = prim::Array::make();
        for (auto& s : v) a->append(s);
        return a;
    };
    // Posts the account IDs displayed before and after a change. The expectations read the table
    // as soon as this returns, so they also require that the filter handles the notification
    // before the post ends.
    auto post = [&](std::vector<std::string> before, std::vector<std::string> now) {
        auto info = prim::Dictionary::make();
        info->set("identifiersOfPreviouslyDisplayedAccounts", ids(std::move(before)));
        info->set("identifiersOfDisplayedAccounts", ids(std::move(now)));
        gnd::GndNotificationCenter::defaultCenter().postNotificationName("MailApplicationDidChangeAccounts", nullptr, info);
    };
    post({account->uniqueId()}, {account->uniqueId()});
    EXPECT_EQ(filter.notificationCutoffsByMailbox().size(), 3u) << "still displayed: nothing goes";
    // The fixture's account is in the first list and gone from the second, so its INBOX (10) and
    // Clients (20) cutoffs both go. The other account is in both lists and keeps its 30.
    post({account->uniqueId(), "other-account"}, {"other-account"});
    EXPECT_EQ(filter.notificationCutoffsByMailbox(), (MFMessageBulletinsFilter::CutoffTable{{elsewhere, 30}}));
}

// The expected texts are looked up through the same function instead of being spelled out, so the
// test does not depend on their wording.
TEST_F(NotificationRecordsTest, MissingSenderAndSubjectGetTheTablesTexts) {
    auto record = MFMailNotificationMessageInfo::notificationMessageInfoFromMessage(
        *message(0, inbox, nullptr, nullptr, account->uniqueId()));
    EXPECT_EQ(record->title(), MFMailBulletinLocalized("NO_FROM"));
    EXPECT_EQ(record->subject, MFMailBulletinLocalized("NO_SUBJECT"));
    EXPECT_FALSE(record->messageBodySummary.has_value()) << "no summary is not an empty one";
    EXPECT_EQ(record->localMessageReference, "x-corvex-mail://message/1");
}

} // namespace
} // namespace tessel::quillon
