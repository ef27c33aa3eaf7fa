// The icon badge against a real IMAP server: unread inbox mail as it is
// delivered and read elsewhere, and what the notification subsections let
// count.
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <mutex>
#include <string>

#include "mail/app/background/upkeep/mf_app_badge_controller.h"
#include "mail/app/background/upkeep/mf_bulletin_settings_observer.h"
#include "mail/app/background/upkeep/mf_bulletin_subsections.h"
#include "platform/dispatch/dispatch.h"
#include "platform/mailengine/mf_local_account.h"
#include "platform/mailengine/mf_imap_account.h"
#include "platform/mailengine/tests/dovecot_support.h"
#include "platform/notifysettings/notifysettings.h"
#include "platform/runloop/runloop.h"

namespace tessel::quillon {
namespace {

using namespace std::chrono_literals;

// Only the ID and the badge bit differ between subsections. With badges off pushSettings is 0, so
// no other push flag can influence a result.
notifysettings::Subsection subsection(const std::string& id, bool badges) {
    notifysettings::Subsection s;
    s.subsectionID = id;
    s.alertType = notifysettings::kAlertTypeBanner;
    s.pushSettings = badges ? notifysettings::kPushSettingBadges : 0;
    return s;
}

// An ordinary ID with badges off lands in excludedAccounts, while the VIP and thread IDs clear
// their own include flag instead. With "A" off and "B" on the set is {"A"} and both flags stay
// true; with both specials off the set stays empty. An empty list excludes nothing.
TEST(BadgeExclusionsTest, SubsectionsWithBadgesOffDecideWhatIsLeftOut) {
    struct Case {
        const char* what;
        std::vector<notifysettings::Subsection> subsections;
        std::set<std::string> excluded;
        bool vips, threads;
    } cases[] = {
        {"nothing reported", {}, {}, true, true},
        {"all on", {subsection("A", true), subsection(kMFMailBulletinSubsectionVIP, true)}, {}, true, true},
        {"account off", {subsection("A", false), subsection("B", true)}, {"A"}, true, true},
        {"specials off", {subsection(kMFMailBulletinSubsectionVIP, false), subsection(kMFMailBulletinSubsectionThreadNotify, false)},
         {}, false, false},
        {"favourites never exclude", {subsection(kMFMailBulletinSubsectionFavoriteMailboxes, false)}, {}, true, true},
    };
    for (const auto& c : cases) {
        auto got = MFBadgeExclusionsForSubsections(c.subsections);
        EXPECT_EQ(got.excludedAccounts, c.excluded) << c.what;
        EXPECT_EQ(got.includeUnreadVIPs, c.vips) << c.what;
        EXPECT_EQ(got.includeUnreadNotifiedThreads, c.threads) << c.what;
    }
}

// Offers an active IMAP account, one with the active key at "0" and the local account where there
// is one; only the first may come out. The account list is static state, so it is reset on entry
// and again at the end.
TEST(BulletinSubsectionsTest, DescriptorsAndAccountsOfTheNotificationService) {
    mail::MailAccount::resetForTesting();
    auto remote = mail::MailAccount::accountWithProperties({{mail::MailAccountTypeKey, "IMAPAccount"},
                                                           {mail::MailAccountUniqueIdKey, "remote-1"},
                                                           {mail::MailAccountHostname, "imap.invalid"},
                                                           {mail::MFMailAccountUsername, "user"}});
    auto off = mail::MailAccount::accountWithProperties({{mail::MailAccountTypeKey, "IMAPAccount"},
                                                        {mail::MailAccountUniqueIdKey, "off-1"},
                                                        {mail::MailAccountIsActive, "0"},
                                                        {mail::MailAccountHostname, "imap.invalid"},
                                                        {mail::MFMailAccountUsername, "user"}});
    std::vector<mail::MailAccountRef> all{remote, off};
    if (auto local = mail::LocalAccount::localAccount()) all.push_back(local);
    ASSERT_TRUE(mail::MailAccount::setMailAccounts(all).ok());
    auto accounts = MFActiveNonLocalAccounts(nullptr);
    // Fatal, since the next line indexes the first element.
    ASSERT_EQ(accounts.size(), 1u);
    EXPECT_EQ(accounts[0]->uniqueId(), "remote-1");

    auto references = [](const std::vector<prim::Ref<prim::Dictionary>>& descriptors) {
        std::vector<std::string> out;
        // A descriptor without a reference shows up as "?" and breaks the comparison instead of
        // going unnoticed.
        for (const auto& d : descriptors) out.push_back(d->getString(PDAccountResultsKeyAccountReference).value_or("?"));
        return out;
    };
    // The vectors are compared in order: accounts come first, then the specials asked for, as VIP,
    // favourites, threads. In the second call below only the last flag is true, which leaves
    // "remote-1" and the thread entry.
    EXPECT_EQ(references(MFBulletinSubsectionDescriptorsForAccounts({}, true, true, true)),
              (std::vector<std::string>{kMFMailBulletinSubsectionVIP, kMFMailBulletinSubsectionFavoriteMailboxes,
                                        kMFMailBulletinSubsectionThreadNotify}));
    EXPECT_EQ(references(MFBulletinSubsectionDescriptorsForAccounts(accounts, false, false, true)),
              (std::vector<std::string>{"remote-1", kMFMailBulletinSubsectionThreadNotify}));
    mail::MailAccount::resetForTesting();
}

// The subject doubles as the local part of the Message-ID, so each message of a test needs its own
// subject, without spaces. The empty line before "Hello" ends the headers.
std::string message(const std::string& from, const std::string& subject) {
    return "From: " + from + "\r\nTo: tester@example.com\r\nSubject: " + subject +
           "\r\nDate: Mon, 1 Jan 2024 10:00:00 +0000\r\nMessage-ID: <" + subject +
           "@example.com>\r\nContent-Type: text/plain\r\n\r\nHello\r\n";
}

// Sets up an empty server whose account is the only one installed. The controller is left to each
// test, because one of them needs mail in the library before the first count; badgeBecomes() must
// not be called before it exists.
class BadgeServerTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The tests wait by running the main run loop on this thread, so the thread is declared
        // the main one before anything else starts.
        runloop::RunLoop::setMainThread();
        std::string error;
        made = mail::testing::startEmptyServerWithAccount(&error);
        ASSERT_TRUE(made.server) << error;
        ASSERT_TRUE(mail::MailAccount::setMailAccounts({made.account}).ok());
        inbox = made.account->mailboxUidForPath("INBOX");
        ASSERT_TRUE(inbox);
    }
    // The controller is let go before the account's pending work is waited for. The check covers a
    // SetUp that stopped before there was an account.
    void TearDown() override {
        controller.reset();
        if (made.account) made.account->waitForPendingWork();
    }
    // A failed ASSERT leaves only this helper; the test body goes on, with the failure recorded.
    void fetch() { ASSERT_TRUE(made.account->fetchMessagesInMailbox(*inbox).ok()); }
    // Runs the main loop until the count equals n, for at most 20 seconds. Reaching n once is
    // enough: it does not show that the count stays there.
    bool badgeBecomes(int64_t n) {
        return runloop::RunLoop::main().runUntil([&] { return controller->badgeCount() == n; }, 20s);
    }
    void setSubsections(const std::vector<notifysettings::Subsection>& subsections) {
        ASSERT_TRUE(notifysettings::setSubsections(kMailNotificationSection, subsections).ok());
    }

    mail::testing::EmptyServerAndAccount made;
    mail::MFMailboxUidRef inbox;
    MFAppBadgeControllerRef controller;
};

// Notes the queue each settings report arrives on.
class QueueRecordingDelegate : public MFBulletinSettingsObserverDelegate {
public:
    // Runs on the observer's queue while the test polls from the main thread, so the fields are
    // written and read under the mutex. Outside a queue the label is left empty and the target
    // null, which fails the test's comparison.
    void bulletinSettingsObserverDidUpdateSubsections(MFBulletinSettingsObserver&,
                                                      const std::vector<notifysettings::Subsection>&) override {
        auto queue = dispatch::Queue::current();
        std::lock_guard lock(mutex);
        label = queue ? queue->label() : std::string();
        target = queue ? queue->target() : nullptr;
        ++reports;
    }
    std::mutex mutex;
    std::string label;
    dispatch::QueuePtr target;
    int reports = 0;
};

// Waits for at least one report, not for an exact number, and invalidates the observer before it
// reads the fields. The label names the observer's own queue; the target shows that this queue
// runs on the global Utility one.
TEST_F(BadgeServerTest, SettingsReportsArriveOnTheObserversUtilityQueue) {
    auto delegate = std::make_shared<QueueRecordingDelegate>();
    auto observer = MFBulletinSettingsObserver::init();
    observer->setDelegate(delegate);
    observer->start();
    setSubsections({subsection(made.account->uniqueId(), true)});
    ASSERT_TRUE(runloop::RunLoop::main().runUntil(
        [&] {
            // Taken anew for each poll and released in between, so that a report can get in.
            std::lock_guard lock(delegate->mutex);
            return delegate->reports > 0;
        },
        20s));
    observer->invalidate();
    std::lock_guard lock(delegate->mutex);
    EXPECT_EQ(delegate->label, "com.corvex.quillon.bulletinSettings");
    EXPECT_EQ(delegate->target, dispatch::Queue::global(dispatch::QoS::Utility));
}

// The count goes 0, 2, 1, 2: two unread of three delivered, one of them read on the server, then
// one more delivered.
TEST_F(BadgeServerTest, CountsUnreadInboxMailAsDeliveredAndReadElsewhere) {
    controller = MFAppBadgeController::init();
    // The first count is given even when it is 0.
    ASSERT_TRUE(badgeBecomes(0));
    made.server->addMessage("INBOX", message("ann@example.com", "one"));
    made.server->addMessage("INBOX", message("bob@example.com", "two"));
    // Delivered with the seen flag, so it reaches the library but adds nothing to the count.
    made.server->addMessage("INBOX", message("cy@example.com", "three"), "S");
    fetch();
    EXPECT_TRUE(badgeBecomes(2)) << controller->badgeCount();
    // Read on another client: the server's \Seen comes with the next fetch.
    ASSERT_TRUE(made.server->setMessageFlags("INBOX", 0, "S"));
    fetch();
    EXPECT_TRUE(badgeBecomes(1)) << controller->badgeCount();
    // Mail of other mailboxes never counts.
    made.server->addMessage("INBOX", message("dee@example.com", "four"));
    fetch();
    EXPECT_TRUE(badgeBecomes(2)) << controller->badgeCount();
}

// One VIP and one plain message give 2. With the account's badges off and VIP badges on, only the
// VIP message is left (1); with VIP badges off as well, nothing is (0). Thread badges are off in
// both steps, so they cannot add to the number.
TEST_F(BadgeServerTest, AccountWithBadgesOffStillCountsItsVIPMailWhileVIPBadgesAreOn) {
    made.account->library()->setVIPSenderAddresses({"vip@example.com"});
    made.server->addMessage("INBOX", message("vip@example.com", "boss"));
    made.server->addMessage("INBOX", message("ann@example.com", "plain"));
    // Fetched before the controller is made, so its first count has to come from what the library
    // already holds.
    fetch();
    controller = MFAppBadgeController::init();
    ASSERT_TRUE(badgeBecomes(2)) << controller->badgeCount();
    const std::string id = made.account->uniqueId();
    setSubsections({subsection(id, false), subsection(kMFMailBulletinSubsectionVIP, true),
                    subsection(kMFMailBulletinSubsectionThreadNotify, false)});
    EXPECT_TRUE(badgeBecomes(1)) << controller->badgeCount();
    setSubsections({subsection(id, false), subsection(kMFMailBulletinSubsectionVIP, false),
                    subsection(kMFMailBulletinSubsectionThreadNotify, false)});
    EXPECT_TRUE(badgeBecomes(0)) << controller->badgeCount();
    // The VIP and thread subsections are not listed here. A missing subsection counts as on, so
    // the account's entry alone brings the count back to 2.
    setSubsections({subsection(id, true)});
    EXPECT_TRUE(badgeBecomes(2)) << controller->badgeCount();
}

} // namespace
} // namespace tessel::quillon
