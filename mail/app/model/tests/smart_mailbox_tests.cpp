// Smart-mailbox controllers over a real message library: the badge counts
// of the eight kinds, exposure and cancelled counts, the unread-count
// trigger, the threading setting and the today icon.
#include <gtest/gtest.h>

#include <chrono>
#include <ctime>
#include <map>
#include <string>
#include <vector>

#include "mail/app/model/conversation_flags_library.h"
#include "mail/app/model/mail_app_services.h"
#include "mail/app/model/mail_change_manager.h"
#include "mail/app/model/mf_mail_accounts_provider.h"
#include "mail/app/model/shared_mailbox_controller.h"
#include "mail/app/model/tests/fixed_accounts_provider.h"
#include "platform/foundation/gnd_notification_center.h"
#include "platform/foundation/gnd_user_defaults.h"
#include "platform/mailengine/mf_account.h"
#include "platform/mailengine/mf_library.h"
#include "platform/runloop/runloop.h"
#include "platform/testing/testing.h"

namespace tessel::quillon {
namespace {

using namespace std::chrono_literals;

// A minimal account that ties an ID to the message library. The constructor is private, so
// accounts come from make() and already have their library set.
class InboxAccount : public mail::MailAccount {
public:
    static std::shared_ptr<InboxAccount> make(const std::string& id, mail::MFMailMessageLibraryRef library) {
        // Uses new because std::make_shared cannot reach the private constructor.
        std::shared_ptr<InboxAccount> account(new InboxAccount({{mail::MailAccountUniqueIdKey, id}}));
        account->setLibrary(std::move(library));
        return account;
    }
    std::string accountTypeString() const override { return "InboxAccount"; }

private:
    explicit InboxAccount(Properties p) : MailAccount(std::move(p)) {}
};

using Accounts = testing::FixedAccountsProvider;

// Stands in for the application around the controllers. Tests change the public fields directly:
// the provider supplies the accounts, and the two right-to-left flags steer the today icon.
class Services final : public MailAppServices {
public:
    std::shared_ptr<Accounts> provider = std::make_shared<Accounts>();
    bool rightToLeft = false, calendarRightToLeft = false;
    bool isProtectedDataAvailable() override { return true; }
    void emptyTrashForAccount(const mail::MailAccountRef&) override {}
    void displayErrorForAccountMode(const prim::Ref<prim::Error>&, const mail::MailAccountRef&,
                                    ErrorDisplayMode) override {}
    std::shared_ptr<MailFetchBookkeeping> fetchBookkeeping() override { return nullptr; }
    std::shared_ptr<MFAccountsProvider> accountsProvider() override { return provider; }
    bool prefersRightToLeftInterfaceLayout() override { return rightToLeft; }
    bool calendarIsRightToLeft() override { return calendarRightToLeft; }
};

// Builds an import from raw message text. The subject doubles as Message-ID and remote ID, so it
// has to be unique within a mailbox and fit in a header line. The Date header is fixed in 2024,
// and attachment and today each switch on one further trait.
mail::MFMessageImport message(const std::string& subject, const std::string& from, const std::string& to,
                              uint64_t flags, bool attachment = false, bool today = false) {
    std::string text = "From: " + from + "\r\nTo: " + to + "\r\nSubject: " + subject + "\r\nMessage-ID: <" + subject +
                       "@example.com>\r\nDate: Mon, 1 Jan 2024 10:00:00 +0000\r\nMIME-Version: 1.0\r\n";
    // The header block is still open here. Each branch supplies the blank line that ends it, the
    // multipart one after adding its own Content-Type.
    if (attachment)
        text += "Content-Type: multipart/mixed; boundary=b\r\n\r\n--b\r\nContent-Type: text/plain\r\n\r\nhi\r\n"
                "--b\r\nContent-Type: application/pdf\r\nContent-Disposition: attachment; filename=a.pdf\r\n"
                "Content-Transfer-Encoding: base64\r\n\r\nAAAA\r\n--b--\r\n";
    else
        text += "\r\nbody\r\n";
    mail::MFMessageImport import;
    import.rfc822.assign(text.begin(), text.end());
    import.remoteID = subject;
    import.flags = flags;
    // Left at its default otherwise. The current time is what makes one message count for the
    // Today mailbox in spite of the old Date header.
    if (today) import.dateReceived = static_cast<int64_t>(std::time(nullptr));
    return import;
}

class SmartMailboxTest : public ::testing::Test {
protected:
    void SetUp() override {
        runloop::RunLoop::setMainThread();
        // A controller starts from the last count stored in the user
        // defaults, which last the whole run: none of an earlier case's.
        auto& defaults = gnd::GndUserDefaults::standardUserDefaults();
        // The keys are taken from the controllers, and the stored counts are cleared before the
        // instances are reset. Instances made later in the case then find no old number to start
        // from.
        for (const auto& controller : SharedMailboxController::allSharedInstances())
            defaults.removeObjectForKey(controller->badgeCountDefaultsKey());
        SharedMailboxController::resetSharedInstancesForTesting();
        lib = mail::MFMailMessageLibrary::defaultInstance();
        ASSERT_TRUE(lib);
        lib->setUserAddresses({"me@example.org"});
        lib->setVIPSenderAddresses({"vip@example.com"});
        // The library is the process's: each case counts in accounts of its own.
        static int cases = 0;
        // The counter goes up in the first initialiser and is read in the second, which runs after
        // it, so both IDs carry the same number: acct-a1 with acct-b1, then acct-a2 with acct-b2.
        const std::string idA = "acct-a" + std::to_string(++cases), idB = "acct-b" + std::to_string(cases);
        auto a = InboxAccount::make(idA, lib);
        auto b = InboxAccount::make(idB, lib);
        inboxA = lib->mailboxUidForAccountPath(idA, "INBOX", mail::kMFMailboxTypeInbox);
        inboxB = lib->mailboxUidForAccountPath(idB, "INBOX", mail::kMFMailboxTypeInbox);
        work = lib->mailboxUidForAccountPath(idA, "Work", mail::kMFMailboxTypeOrdinary);
        // The accounts are in place before the services are published, and both steps come before
        // a test asks for its first controller.
        services->provider->accounts = {a, b};
        MailAppServices::setShared(services);
        const uint64_t read = mail::kMFMessageFlagRead, flagged = mail::kMFMessageFlagFlagged;
        // The expected counts in the tests follow from this table. Seven of the nine messages lack
        // the read flag, which gives the Unread mailbox its 7. Adding or changing a row means
        // working out the counts for all eight kinds again.
        auto addedA = lib->addMessages(
            {
                message("vip-unread", "vip@example.com", "x@example.net", 0),
                message("vip-read", "vip@example.com", "x@example.net", read),
                message("flagged-unread", "c@example.com", "x@example.net", flagged),
                message("flagged-read", "c@example.com", "x@example.net", read | flagged),
                message("tome-unread", "d@example.com", "me@example.org", 0),
                message("attachment-unread", "f@example.com", "x@example.net", 0, true),
                message("today-unread", "g@example.com", "x@example.net", 0, false, true),
                message("notified-unread", "h@example.com", "x@example.net", 0),
                message("muted-unread", "i@example.com", "x@example.net", 0),
            },
            *inboxA);
        ASSERT_TRUE(addedA.ok());
        // Holds just the messages of the first inbox; those added below cannot be looked up by
        // subject.
        for (const auto& m : *addedA) bySubject[m->subject()] = m;
        // Gives the second inbox some content without touching a count, since the message is read,
        // unflagged and neither from a VIP nor to the user.
        ASSERT_TRUE(lib->addMessages({message("b-plain-read", "j@example.com", "x@example.net", read)}, *inboxB).ok());
        // Outside the inboxes: never counted.
        ASSERT_TRUE(lib->addMessages({message("work-vip-unread", "vip@example.com", "me@example.org", flagged)}, *work).ok());
        // Flags belong to the conversation, not the message, so they can be set only once the
        // library has assigned the conversation IDs.
        lib->setConversationFlags(mail::kMFConversationFlagNotify, bySubject["notified-unread"]->conversationID());
        lib->setConversationFlags(mail::kMFConversationFlagMute, bySubject["muted-unread"]->conversationID());
    }

    void TearDown() override {
        // The controllers go first, while the services are still published.
        SharedMailboxController::resetSharedInstancesForTesting();
        MailAppServices::setShared(nullptr);
    }

    // The controller with its counted mailboxes in place and its queue running.
    SharedMailboxController::Ref ready(uint64_t type) {
        auto controller = SharedMailboxController::sharedInstanceForSourceType(type);
        EXPECT_TRUE(controller);
        if (!controller) return nullptr;
        EXPECT_TRUE(runloop::RunLoop::main().runUntil([&] { return controller->mailboxes().size() == 2; }, 10s));
        controller->resume();
        return controller;
    }

    // Everything the controller's queue and the main queue hold now has run.
    void drain(const SharedMailboxController::Ref& controller) {
        // The order matters. Once the controller's queue has been passed, any result it sent to
        // the main queue lies ahead of the marker, so seeing the marker means those results were
        // handled. The other way round, a late result could slip in behind it.
        controller->queue()->sync([] {});
        bool marker = false;
        dispatch::Queue::main()->async([&] { marker = true; });
        ASSERT_TRUE(runloop::RunLoop::main().runUntil([&] { return marker; }, 10s));
    }

    std::shared_ptr<Services> services = std::make_shared<Services>();
    mail::MFMailMessageLibraryRef lib;
    mail::MFMailboxUidRef inboxA, inboxB, work;
    std::map<std::string, mail::MFLibraryMessageRef> bySubject;
};

TEST_F(SmartMailboxTest, EachKindCountsTheUnreadMessagesOfItsCriterionInTheInboxes) {
    struct Kind {
        uint64_t type;
        int64_t count;
        // Whether the mailbox is displayed while its count is still zero.
        bool shownAtZero;
        const char* member; // a message the smart mailbox includes
    };
    // Flagged is the one kind here that counts read messages too: flagged-unread and flagged-read
    // make 2. For the others the count covers unread messages, so vip-read leaves VIP at 1.
    const Kind kinds[] = {
        {kMFSourceTypeVIP, 1, true, "vip-unread"},
        {kMFSourceTypeFlagged, 2, false, "flagged-read"},
        {kMFSourceTypeUnread, 7, false, "tome-unread"},
        {kMFSourceTypeToCcMe, 1, false, "tome-unread"},
        {kMFSourceTypeAttachments, 1, false, "attachment-unread"},
        {kMFSourceTypeNotifiedThreads, 1, true, "notified-unread"},
        {kMFSourceTypeToday, 1, false, "today-unread"},
        {kMFSourceTypeMutedThreads, 1, true, "muted-unread"},
    };
    for (const auto& kind : kinds) {
        SCOPED_TRACE(kind.type);
        auto controller = ready(kind.type);
        ASSERT_TRUE(controller);
        // Has to be checked before the exposure is set, while the count is still zero. Afterwards
        // every kind has a count above zero and must be shown.
        EXPECT_EQ(controller->shouldBeDisplayed(), kind.shownAtZero);
        controller->setExposure(1);
        EXPECT_TRUE(runloop::RunLoop::main().runUntil([&] { return controller->badgeCount() == kind.count; }, 10s))
            << controller->badgeCount();
        EXPECT_TRUE(controller->shouldBeDisplayed());
        // The count is also written to the user defaults, from which a controller takes its
        // starting value.
        EXPECT_EQ(gnd::GndUserDefaults::standardUserDefaults().integerForKey(controller->badgeCountDefaultsKey()),
                  kind.count);
        EXPECT_TRUE(controller->shouldIncludeMessage(*bySubject[kind.member]));
        // The controllers are shared instances that live on through the loop, so each is taken off
        // the screen before the next kind is tried.
        controller->setExposure(0);
    }
}

TEST_F(SmartMailboxTest, CountsRunOnlyWhileListedAndTheLastRequestWins) {
    auto vip = ready(kMFSourceTypeVIP);
    ASSERT_TRUE(vip);
    std::vector<int64_t> announced;
    // Filtered to this controller, so counts of other smart mailboxes do not end up in the list. A
    // notification without the count key would show up as -1 and fail the comparisons.
    auto token = gnd::GndNotificationCenter::defaultCenter().addObserverForName(
        SharedMailboxControllerBadgeCountDidChange, vip.get(), nullptr, [&](const gnd::GndNotification& n) {
            announced.push_back(n.userInfo->getInt(SharedNetworkControllerBadgeCountKey).value_or(-1));
        });

    // Not listed: no count.
    vip->setBadgeCountNeedsUpdate();
    // Proving that nothing happened needs a full drain; checking right away would pass even with a
    // count still on its way.
    drain(vip);
    EXPECT_TRUE(announced.empty());

    // Taken off the screen while the count waits: the result is dropped.
    vip->suspend();
    vip->setExposure(1);
    vip->setExposure(0);
    vip->resume();
    drain(vip);
    EXPECT_TRUE(announced.empty());
    EXPECT_EQ(vip->badgeCount(), 0);

    // Listed: one count; listing again changes nothing.
    vip->setExposure(1);
    vip->setExposure(1);
    ASSERT_TRUE(runloop::RunLoop::main().runUntil([&] { return !announced.empty(); }, 10s));
    // The first announcement has arrived, but a second count might still be queued from the
    // repeated setExposure. Draining lets it surface, so the exact match with {1} means something.
    drain(vip);
    EXPECT_EQ(announced, std::vector<int64_t>{1});

    // The open list's exact count: announced once, even when set twice.
    vip->setBadgeCount(5);
    vip->setBadgeCount(5);
    // Compared without waiting, so setBadgeCount has to announce the change before it returns.
    EXPECT_EQ(announced, (std::vector<int64_t>{1, 5}));

    // An unread-count change of a mailbox that is not an inbox is ignored;
    // one of an inbox, or of no mailbox, recounts.
    vip->messageFlagChanged({MailChangeSetUnreadCountChanged, work.get(), nullptr});
    drain(vip);
    EXPECT_EQ(vip->badgeCount(), 5);
    vip->messageFlagChanged({MailChangeSetUnreadCountChanged, nullptr, nullptr});
    ASSERT_TRUE(runloop::RunLoop::main().runUntil([&] { return vip->badgeCount() == 1; }, 10s));

    // The flagged smart mailbox counts even when nobody looks at it.
    auto flagged = ready(kMFSourceTypeFlagged);
    // No exposure was set for this controller, unlike the VIP one, which ignored its request while
    // unlisted. The result of 2 must come from this change alone.
    flagged->messageFlagChanged({MailChangeSetUnreadCountChanged, inboxA.get(), nullptr});
    EXPECT_TRUE(runloop::RunLoop::main().runUntil([&] { return flagged->badgeCount() == 2; }, 10s));
    // The observer writes to a local vector by reference, so it must be gone before that vector
    // is.
    gnd::GndNotificationCenter::defaultCenter().removeObserver(token);
}

// The sampled change is looked at a second after it was posted, when the
// mailbox the poster named may be long gone.
TEST_F(SmartMailboxTest, ASampledChangeOutlivesTheMailboxItNamed) {
    auto vip = ready(kMFSourceTypeVIP);
    ASSERT_TRUE(vip);
    vip->setExposure(1);
    ASSERT_TRUE(runloop::RunLoop::main().runUntil([&] { return vip->badgeCount() == 1; }, 10s));
    // A false value that only a fresh count can turn back into 1, which makes the recount visible
    // although the library has not changed.
    vip->setBadgeCount(5);
    {
        // A copy with the same contents but a lifetime of its own. It is destroyed at the end of
        // this block, well before the sampled notification is looked at, so the handler must not
        // follow the pointer it was given.
        auto gone = std::make_shared<mail::MFMailboxUid>(*inboxA);
        gnd::GndNotificationCenter::defaultCenter().postNotificationName(MailChangeSetUnreadCountChanged, gone.get());
    }
    EXPECT_TRUE(runloop::RunLoop::main().runUntil([&] { return vip->badgeCount() == 1; }, 10s)) << vip->badgeCount();
}

TEST_F(SmartMailboxTest, ReadingAMessageLowersTheCountThroughTheChangeManager) {
    // The fixture has seven unread messages in the inboxes; marking one of them read must bring
    // the count to 6.
    auto unread = ready(kMFSourceTypeUnread);
    ASSERT_TRUE(unread);
    unread->setExposure(1);
    ASSERT_TRUE(runloop::RunLoop::main().runUntil([&] { return unread->badgeCount() == 7; }, 10s));
    ASSERT_TRUE(lib->setFlagsForMessages({{mail::MessageIsRead, true}}, {bySubject["vip-unread"]}));
    // The sampled unread-count subscription recounts within about a second.
    gnd::GndNotificationCenter::defaultCenter().postNotificationName(MailChangeSetUnreadCountChanged, inboxA.get());
    EXPECT_TRUE(runloop::RunLoop::main().runUntil([&] { return unread->badgeCount() == 6; }, 10s))
        << unread->badgeCount();
}

TEST_F(SmartMailboxTest, ThreadingOffDropsRelatedMessagesFromTheThreadAwareKinds) {
    auto& defaults = gnd::GndUserDefaults::standardUserDefaults();
    // Later cases thread by default again.
    struct Restore {
        gnd::GndUserDefaults& defaults;
        ~Restore() { defaults.removeObjectForKey("DisableThreadingKey"); }
    } restore{defaults};
    // Set explicitly before the controllers are fetched, so the first half does not depend on what
    // the default happens to be.
    defaults.setBoolForKey(false, "DisableThreadingKey");
    const uint64_t aware[] = {kMFSourceTypeVIP, kMFSourceTypeNotifiedThreads, kMFSourceTypeMutedThreads};
    for (auto type : aware) {
        auto c = ready(type);
        ASSERT_TRUE(c && c->countedCriterion());
        EXPECT_TRUE(c->countedCriterion()->includesRelatedMessages()) << type;
    }
    // The counterpart to the loop above: Unread leaves related messages out even while threading
    // is on.
    EXPECT_FALSE(ready(kMFSourceTypeUnread)->countedCriterion()->includesRelatedMessages());
    defaults.setBoolForKey(true, "DisableThreadingKey");
    // Changing the default is followed by this notification, which tells existing controllers to
    // rebuild their criterion. The checks below do not wait, so the change must have taken effect
    // by the time the post returns.
    gnd::GndNotificationCenter::defaultCenter().postNotificationName("MailApplicationsDisableThreadingKeyChanged");
    for (auto type : aware) {
        auto c = SharedMailboxController::sharedInstanceForSourceType(type);
        EXPECT_FALSE(c->countedCriterion()->includesRelatedMessages()) << type;
    }
}

TEST_F(SmartMailboxTest, FollowingOrMutingAThreadRecountsTheThreadKinds) {
    struct Case {
        uint64_t type;
        uint64_t flag;
        const char* subject; // an unread message of a thread without flags
    };
    // The chosen messages are unread and belong to threads the fixture left without flags, so
    // flagging one raises the count by exactly one, from 1 to 2.
    const Case cases[] = {
        {kMFSourceTypeNotifiedThreads, mail::kMFConversationFlagNotify, "tome-unread"},
        {kMFSourceTypeMutedThreads, mail::kMFConversationFlagMute, "attachment-unread"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.type);
        auto controller = ready(c.type);
        ASSERT_TRUE(controller);
        controller->setExposure(1);
        // Waits for the starting count first. Otherwise the later 2 might come from the initial
        // count running late, and the notification would not be tested.
        ASSERT_TRUE(runloop::RunLoop::main().runUntil([&] { return controller->badgeCount() == 1; }, 10s));
        // Flagging a thread changes no unread count: only the conversation
        // flags' own notification tells of it. The library outlives the case
        // and the conversation is found again by later ones: its flag goes.
        const int64_t conversation = bySubject[c.subject]->conversationID();
        // Keeps its own reference to the library and clears the flags when the loop body ends. It
        // is created before the flag is set, so a failing ASSERT cannot leave the thread flagged.
        struct Unflag {
            mail::MFMailMessageLibraryRef lib;
            int64_t conversation;
            ~Unflag() { lib->setConversationFlags(0, conversation); }
        } unflag{lib, conversation};
        ASSERT_TRUE(lib->setConversationFlags(c.flag, conversation));
        gnd::GndNotificationCenter::defaultCenter().postNotificationName(ConversationFlagsChanged, lib.get());
        EXPECT_TRUE(runloop::RunLoop::main().runUntil([&] { return controller->badgeCount() == 2; }, 10s))
            << controller->badgeCount();
        controller->setExposure(0);
    }
}

TEST_F(SmartMailboxTest, TodayIconIsMirroredOnlyWhenLayoutAndCalendarBothRunRightToLeft) {
    struct Case {
        bool layout, calendar, mirrored;
    };
    // All four combinations of the two settings; one of them alone must not mirror the icon.
    const Case cases[] = {{false, false, false}, {true, false, false}, {false, true, false}, {true, true, true}};
    // Fetched directly instead of through ready(), as the icon needs neither the mailboxes nor a
    // running count.
    auto today = SharedMailboxController::sharedInstanceForSourceType(kMFSourceTypeToday);
    for (const auto& c : cases) {
        services->rightToLeft = c.layout;
        services->calendarRightToLeft = c.calendar;
        // The icon is kept once made, so it has to be discarded before a changed layout setting
        // can show in the next one.
        today->invalidateIcon();
        ASSERT_TRUE(today->icon());
        EXPECT_EQ(today->icon()->name(), "today");
        EXPECT_EQ(today->icon()->isFlippedHorizontally(), c.mirrored) << c.layout << c.calendar;
    }
    EXPECT_EQ(SharedMailboxController::sharedInstanceForSourceType(kMFSourceTypeMutedThreads)->iconTintColor(),
              MailModelPalette::colorFor(MailModelColor::DarkGray));
}

} // namespace
} // namespace tessel::quillon
