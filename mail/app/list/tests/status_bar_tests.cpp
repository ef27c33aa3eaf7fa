// The mail status bar: the record it builds from the notifications and
// monitor messages it hears, and what it shows for each.
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <string>
#include <vector>

#include "mail/app/background/fetch/mf_account_status_manager.h"
#include "mail/app/list/mail_status_bar.h"
#include "mail/app/model/mf_strings.h"
#include "mail/app/services/delivery/mf_delivery_queue.h"
#include "mail/app/shell/mail_persistent_storage.h"
#include "platform/foundation/gnd_notification_center.h"
#include "platform/mailengine/mf_account.h"
#include "platform/mailengine/mf_network_controller.h"
#include "platform/nimbraquota/nimbraquota.h"
#include "platform/runloop/runloop.h"
#include "platform/touchviews/tv_application.h"
#include "platform/testing/testing.h"

namespace tessel::quillon {
namespace {

using namespace std::chrono_literals;

// Each case gets a bar of its own, two inboxes in two separate accounts, and an observer that
// counts the bar's state posts and keeps the last one. The members are public because the table
// test drives the fixture from lambdas through a StatusBarTest reference.
class StatusBarTest : public ::testing::Test {
public:
    void SetUp() override {
        // The helpers below run the main loop from the test body, so the thread running the test
        // has to be the main thread before any of them is called.
        runloop::RunLoop::setMainThread();
        library = mail::MFMailMessageLibrary::defaultInstance();
        ASSERT_TRUE(library);
        // The library and the fetch dates stored for its mailboxes last the
        // whole run: each case shows mailboxes of accounts of its own.
        static int cases = 0;
        // The counter is static and grows on each SetUp(), not on each test. The table test calls
        // SetUp() again for every row, so its rows also get fresh accounts: the first call makes
        // status-a1 and status-b1, the next status-a2 and status-b2.
        const std::string tag = std::to_string(++cases);
        accountA = "status-a" + tag;
        accountB = "status-b" + tag;
        inbox = library->mailboxUidForAccountPath(accountA, "INBOX", mail::kMFMailboxTypeInbox);
        work = library->mailboxUidForAccountPath(accountB, "INBOX", mail::kMFMailboxTypeInbox);
        bar = MailStatusBar::create();
        posted = 0;
        // The bar is passed as the object to observe, which ties the count to this bar's posts.
        // The block captures the fixture, so the token has to be removed before the fixture is
        // destroyed.
        token = gnd::GndNotificationCenter::defaultCenter().addObserverForName(
            kMailStatusBarStateDidChange, bar.get(), nullptr, [this](const gnd::GndNotification& n) {
                ++posted;
                lastPosted = n.userInfo ? n.userInfo->getDict(kMailStatusBarStateDidChangeStatusKey) : nullptr;
            });
        // The network controller is shared by the whole run, so the state is set here as well as
        // in TearDown(), and a case starts online whatever ran before it.
        mail::MFNetworkController::sharedInstance().setDataAvailable(true);
    }

    void TearDown() override {
        // The observer goes first, so posts that settle() lets through below no longer touch the
        // counters.
        gnd::GndNotificationCenter::defaultCenter().removeObserver(token);
        mail::MFNetworkController::sharedInstance().setDataAvailable(true);
        // Whatever the bar still queued for the main thread runs before it goes.
        settle();
        bar.reset();
    }

    // Lets the bar's queue and then the main queue run what they hold.
    void settle() {
        // The empty synchronous block returns once the work queued before it has run. This comes
        // before the main loop, because that work can itself queue more for the main thread. The
        // predicate below is constantly false, so the loop runs for its full 20 ms.
        bar->queue()->sync([] {});
        runloop::RunLoop::main().runUntil([] { return false; }, 20ms);
    }

    // Runs the main loop until the bar's current record passes the test, and returns false after
    // five seconds. A bar without a record yet counts as not there. The test may run many times on
    // passing records, so it should have no side effects.
    bool becomes(const std::function<bool(const prim::Dictionary&)>& test) {
        return runloop::RunLoop::main().runUntil(
            [&] {
                auto status = bar->currentStatus();
                return status && test(*status);
            },
            5s);
    }

    bool stateBecomes(int64_t state) {
        return becomes([&](const prim::Dictionary& s) { return s.getInt(kMFStatusBarStateKey) == state; });
    }

    // Replaces the set of visible mailboxes; it does not add to it. The delegate is an empty weak
    // pointer, since these cases look at the record and the view alone.
    void show(std::vector<mail::MFMailboxUidRef> mailboxes) {
        bar->setDelegateWithVisibleMailboxes(std::weak_ptr<MailStatusBarDelegate>(), mailboxes);
    }

    std::shared_ptr<mail::MFActivityMonitor> monitorFor(const mail::MFMailboxUidRef& mailbox) {
        auto monitor = mail::MFActivityMonitor::create();
        monitor->setMailbox(mailbox);
        return monitor;
    }

    // Builds the dictionary a monitor would send. The item progress is fixed at 0.75 and must not
    // leak into the counts: a message with 2 of 10 is still expected as a local count of exactly
    // 2.
    static prim::Ref<prim::Dictionary> message(const std::string& text, int64_t current, int64_t max) {
        auto m = prim::Dictionary::make();
        m->set(kMonitoredActivityDictMessage, prim::String::make(text));
        m->set(kMonitoredActivityCurrentCount, prim::Number::fromInt(current));
        m->set(kMonitoredActivityMaxCount, prim::Number::fromInt(max));
        m->set(kMonitoredActivityCurrentItemProgress, prim::Number::fromDouble(0.75));
        return m;
    }

    // The monitor travels as the notification's object and the mailbox as its URL string in the
    // info. Later messages and the end notification have to name the same monitor to concern this
    // fetch.
    void autofetchStarts(const std::shared_ptr<mail::MFActivityMonitor>& monitor, const mail::MFMailboxUidRef& mailbox) {
        auto info = prim::Dictionary::make();
        info->set(kAutoFetchJobMailboxUidKey, prim::String::make(mailbox->URLString()));
        gnd::GndNotificationCenter::defaultCenter().postNotificationName(kAutoFetchMailboxRequestStartNotification,
                                                                         monitor.get(), info);
    }

    std::string accountA, accountB;
    mail::MFMailMessageLibraryRef library;
    mail::MFMailboxUidRef inbox, work;
    MailStatusBarRef bar;
    gnd::GndObserverToken token = 0;
    int posted = 0;
    prim::Ref<prim::Dictionary> lastPosted;
};

// A missing key reads as an empty text, so a comparison with "" passes both when the key has no
// string and when the string is empty.
std::string textOf(const prim::Dictionary& status, const char* key) { return status.getString(key).value_or(""); }

// Each row starts from a bar showing the inbox and drives it the way the
// application does; the record and the view's text are what a person sees.
TEST_F(StatusBarTest, StatesAndTextsFollowWhatTheBarHears) {
    // The state, text, local and total fields are compared with the record, shown with the bar's
    // own statusText(), and view with the text of its view. They can differ: for 2 of 10 the
    // record and the bar keep "Downloading %@ of %@", while the view reads "Downloading 2 of 10".
    struct Case {
        const char* name;
        std::function<void(StatusBarTest&)> drive;
        int64_t state;
        std::string text;
        int64_t local, total;
        std::string shown;
        std::string view;
    };
    // The rows expect state 1 when nothing goes on, 2 for an activity without counts, and 3 for a
    // counted download or for sending. Unsent messages leave the record at state 1 with an empty
    // text; they appear in statusText() and as a second line in the view.
    std::vector<Case> cases = {
        {"idle", [](StatusBarTest&) {}, 1, "", 0, 0, "", "Updated Just Now"},
        {"fetch started", [](StatusBarTest& t) { t.autofetchStarts(t.monitorFor(t.inbox), t.inbox); }, 2,
         "Checking for Mail…", 0, 0, "Checking for Mail…", "Checking for Mail…"},
        {"fetch waits for the network",
         [](StatusBarTest& t) {
             // The network goes away before the fetch is announced, so the fetch meets a missing
             // network from its start.
             mail::MFNetworkController::sharedInstance().setDataAvailable(false);
             t.autofetchStarts(t.monitorFor(t.inbox), t.inbox);
         },
         2, "Connecting…", 0, 0, "Connecting…", "Connecting…"},
        {"the network comes while the fetch waits",
         [](StatusBarTest& t) {
             mail::MFNetworkController::sharedInstance().setDataAvailable(false);
             t.autofetchStarts(t.monitorFor(t.inbox), t.inbox);
             // Waiting here makes sure the bar took up the fetch while offline. Without it the
             // network could be back before the bar handled the start, and the row would pass
             // without testing the change. A failed ASSERT leaves just this lambda; the loop still
             // goes on to its own checks.
             ASSERT_TRUE(t.stateBecomes(2));
             mail::MFNetworkController::sharedInstance().setDataAvailable(true);
         },
         2, "Checking for Mail…", 0, 0, "Checking for Mail…", "Checking for Mail…"},
        {"counted download",
         [](StatusBarTest& t) {
             auto monitor = t.monitorFor(t.inbox);
             t.autofetchStarts(monitor, t.inbox);
             t.bar->handleMonitorStatusChangeStatus(monitor, message("Downloading %@ of %@", 2, 10));
         },
         3, "Downloading %@ of %@", 2, 10, "Downloading %@ of %@", "Downloading 2 of 10"},
        {"two visible mailboxes: the counted one wins and counts add up",
         [](StatusBarTest& t) {
             // Both inboxes must be visible for the counts to add up: 2 of 10 and 1 of 5 give 3 of
             // 15. The fetch of work starts first and has no counts until the last message, so the
             // wait for state 3 in between shows that a counted mailbox wins over an uncounted
             // one.
             t.show({t.inbox, t.work});
             auto a = t.monitorFor(t.inbox), b = t.monitorFor(t.work);
             t.autofetchStarts(b, t.work);
             t.autofetchStarts(a, t.inbox);
             t.bar->handleMonitorStatusChangeStatus(a, message("Downloading", 2, 10));
             ASSERT_TRUE(t.stateBecomes(3));
             t.bar->handleMonitorStatusChangeStatus(b, message("Downloading", 1, 5));
         },
         3, "Downloading", 3, 15, "Downloading", "Downloading"},
        {"a message of a mailbox nobody shows changes nothing",
         [](StatusBarTest& t) {
             // The loop showed the inbox alone, so this monitor belongs to a mailbox outside the
             // visible set and the record has to stay idle.
             auto monitor = t.monitorFor(t.work);
             t.bar->handleMonitorStatusChangeStatus(monitor, message("Downloading", 1, 5));
         },
         1, "", 0, 0, "", "Updated Just Now"},
        {"sending while the inbox is shown",
         [](StatusBarTest&) {
             gnd::GndNotificationCenter::defaultCenter().postNotificationName(
                 kMFDeliveryQueueProcessingStartedNotification, MFDeliveryQueue::sharedDeliveryQueue().get());
         },
         3, "Sending…", 0, 0, "Sending…", "Sending…"},
        {"unsent messages", [](StatusBarTest& t) { t.bar->setUnsentCount(2); }, 1, "", 0, 0, "2 Unsent Messages",
         "Updated Just Now\n2 Unsent Messages"},
        {"one unsent message", [](StatusBarTest& t) { t.bar->setUnsentCount(1); }, 1, "", 0, 0, "1 Unsent Message",
         "Updated Just Now\n1 Unsent Message"},
        {"undoing a change",
         [](StatusBarTest& t) {
             // The monitor has no mailbox of its own here; the mailbox argument alone says where
             // the text belongs. The text is looked up by its key, and the row expects the
             // localized result.
             t.bar->setMonitorStatusForMailbox(mail::MFActivityMonitor::create(), MFLocalizedString("REVERTING_CHANGE"),
                                               t.inbox);
         },
         2, "Undoing…", 0, 0, "Undoing…", "Undoing…"},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The framework has already run SetUp() once, so each row first takes down the bar in
        // place and then builds a new one. The TearDown() for the last row is left to the
        // framework.
        TearDown();
        SetUp();
        show({inbox});
        c.drive(*this);
        // All four values are awaited together, because the record may pass through other states
        // on the way; a counted download, for example, can first show as state 2 with counts of 0.
        ASSERT_TRUE(becomes([&](const prim::Dictionary& s) {
            return s.getInt(kMFStatusBarStateKey) == c.state && textOf(s, kMFStatusBarStatusKey) == c.text &&
                   s.getInt(kMFStatusBarLocalCountKey) == c.local && s.getInt(kMFStatusBarTotalCountKey) == c.total;
        })) << bar->currentStatus()->description();
        // One snapshot serves all the checks below, including the comparison with the posted
        // record, so they speak of the same moment.
        auto status = bar->currentStatus();
        // Every record carries all eleven keys and a date.
        EXPECT_EQ(status->size(), 11u);
        EXPECT_TRUE(status->getDate(kMFStatusBarLastUpdateTimeKey));
        EXPECT_EQ(bar->state(), c.state);
        EXPECT_EQ(bar->statusText(), c.shown);
        // The view and the listeners get the record on the main thread.
        ASSERT_TRUE(runloop::RunLoop::main().runUntil(
            [&] { return lastPosted && lastPosted->isEqual(*status) && bar->view()->status(); }, 5s));
        EXPECT_EQ(bar->view()->statusText(), c.view);
    }
}

TEST_F(StatusBarTest, TheLastUpdateIsTheEarliestFetchOfTheShownMailboxes) {
    auto storage = MailPersistentStorage::sharedStorage();
    ASSERT_TRUE(storage);
    auto now = prim::Date::now()->secondsSinceReferenceDate();
    // The inbox was fetched ten minutes ago and work two hours ago. The inbox alone gives now -
    // 600; with both shown the earlier date wins, which is now - 7200.
    storage->setFetchDateForSource(prim::Date::make(now - 600), inbox->URLString());
    storage->setFetchDateForSource(prim::Date::make(now - 7200), work->URLString());
    show({inbox});
    ASSERT_TRUE(stateBecomes(1));
    EXPECT_DOUBLE_EQ(bar->currentStatus()->getDate(kMFStatusBarLastUpdateTimeKey)->secondsSinceReferenceDate(), now - 600);
    show({inbox, work});
    ASSERT_TRUE(becomes([&](const prim::Dictionary& s) {
        return s.getDate(kMFStatusBarLastUpdateTimeKey)->secondsSinceReferenceDate() == now - 7200;
    }));
    // A finished fetch reads the new date.
    auto monitor = monitorFor(work);
    autofetchStarts(monitor, work);
    ASSERT_TRUE(stateBecomes(2));
    // The new date must be stored before the end of the fetch is posted, since the bar reads the
    // dates when it hears of the end. Work then stands at now - 60 and the inbox at now - 600, so
    // the earliest is now the inbox's.
    storage->setFetchDateForSource(prim::Date::make(now - 60), work->URLString());
    // With the minimum time at zero the bar does not hold the activity text back before it returns
    // to idle.
    bar->setMinimumBarRefreshTime(0);
    gnd::GndNotificationCenter::defaultCenter().postNotificationName(kMonitoredActivityEnded, monitor.get());
    ASSERT_TRUE(becomes([&](const prim::Dictionary& s) {
        return s.getInt(kMFStatusBarStateKey) == 1 &&
               s.getDate(kMFStatusBarLastUpdateTimeKey)->secondsSinceReferenceDate() == now - 600;
    }));
}

// A visible mailbox keeps its activity text at least the minimum time;
// one nobody shows is cleared as soon as its monitor ends.
TEST_F(StatusBarTest, AnActivityTextStaysHalfASecondOnlyWhereItIsShown) {
    for (bool visible : {true, false}) {
        SCOPED_TRACE(visible ? "shown" : "not shown");
        TearDown();
        SetUp();
        show({visible ? inbox : work});
        // In the second pass show() names only work, so the inbox has to be made known to the bar
        // separately before a monitor is set for it.
        bar->addMailbox(inbox);
        auto monitor = monitorFor(inbox);
        bar->setMonitorStatusForMailbox(monitor, "Checking", inbox);
        // The clock starts before the end is posted, and the end follows at once. A bar that
        // cleared the text on hearing it would return to idle well under 500 ms.
        auto began = std::chrono::steady_clock::now();
        bar->handleMonitorStatusChangeStatus(monitor, message("Checking", 0, 0));
        gnd::GndNotificationCenter::defaultCenter().postNotificationName(kMonitoredActivityEnded, monitor.get());
        if (visible) {
            // State 2 has to be seen first. Otherwise the wait for state 1 could be met by the
            // idle record from before the activity, and the measured time would mean nothing.
            ASSERT_TRUE(stateBecomes(2));
            ASSERT_TRUE(stateBecomes(1));
            EXPECT_GE(std::chrono::steady_clock::now() - began, 500ms);
        } else {
            // The entry went idle at once: a new monitor is taken.
            auto next = monitorFor(inbox);
            // A busy mailbox refuses a second monitor, so the new text can appear only if the
            // first monitor's entry is free again. The inbox is shown afterwards to bring that
            // text into the record.
            bar->setMonitorStatusForMailbox(next, "Again", inbox);
            show({inbox});
            ASSERT_TRUE(becomes([](const prim::Dictionary& s) { return textOf(s, kMFStatusBarStatusKey) == "Again"; }));
        }
    }
}

TEST_F(StatusBarTest, ASecondMonitorForABusyMailboxIsRefused) {
    show({inbox});
    auto first = monitorFor(inbox);
    bar->setMonitorStatusForMailbox(first, "First", inbox);
    bar->setMonitorStatusForMailbox(monitorFor(inbox), "Second", inbox);
    // The counted message comes after the refused call and gives the test something to wait for:
    // once the local count is 1, the bar has moved past both calls and the text can be checked.
    bar->handleMonitorStatusChangeStatus(first, message("First", 1, 4));
    ASSERT_TRUE(becomes([](const prim::Dictionary& s) { return s.getInt(kMFStatusBarLocalCountKey) == 1; }));
    EXPECT_EQ(textOf(*bar->currentStatus(), kMFStatusBarStatusKey), "First");
}

TEST_F(StatusBarTest, AResetMessageOrTheEndOfSendingReturnsToIdle) {
    show({inbox});
    bar->setMinimumBarRefreshTime(0);
    auto monitor = monitorFor(inbox);
    autofetchStarts(monitor, inbox);
    ASSERT_TRUE(stateBecomes(2));
    auto reset = prim::Dictionary::make();
    // The message carries the reset flag alone, without text or counts, and that is enough to end
    // the activity.
    reset->set(kMonitoredActivityReset, prim::Boolean::get(true));
    bar->handleMonitorStatusChangeStatus(monitor, reset);
    // Idle must be reached before sending starts, so that the states 3 and 1 below can come from
    // the delivery queue alone.
    ASSERT_TRUE(stateBecomes(1));

    auto& center = gnd::GndNotificationCenter::defaultCenter();
    auto queue = MFDeliveryQueue::sharedDeliveryQueue();
    center.postNotificationName(kMFDeliveryQueueProcessingStartedNotification, queue.get());
    ASSERT_TRUE(stateBecomes(3));
    center.postNotificationName(kMFDeliveryQueueProcessingFinishedNotification, queue.get());
    ASSERT_TRUE(stateBecomes(1));
}

TEST_F(StatusBarTest, TheSameUnsentCountRebuildsButPostsNothing) {
    show({inbox});
    bar->setUnsentCount(3);
    ASSERT_TRUE(becomes([](const prim::Dictionary& s) { return s.getInt(kMFStatusBarUnsentCountKey) == 3; }));
    // The post for the first change must have arrived before the count is taken; a late one would
    // look like a post for the second call.
    settle();
    int before = posted;
    bar->setUnsentCount(3);
    // No change is expected, so there is no condition to wait for. The bar just gets time in which
    // an unwanted post would arrive.
    settle();
    EXPECT_EQ(posted, before);
}

TEST_F(StatusBarTest, AccountErrorsNameTheAccountOrTheMissingNetworkAndTheTapShowsThem) {
    auto made = [](const std::string& id) {
        return mail::MailAccount::accountWithProperties({{mail::MailAccountUniqueIdKey, id},
                                                         {mail::MailAccountTypeKey, "IMAPAccount"},
                                                         {mail::MailAccountHostname, id + ".example.net"},
                                                         {mail::MFMailAccountUsername, "user"}});
    };
    // The account identifiers are the same strings SetUp() used as account paths for the two
    // inboxes, which is what links a visible mailbox to its account.
    ASSERT_TRUE(mail::MailAccount::setMailAccounts({made(accountA), made(accountB)}).ok());
    auto manager = MFAccountStatusManager::init();
    bar->setAccountStatusManager(manager);
    std::vector<std::string> shown;
    // The handler gets either an error, kept as "domain:code", or an account identifier. One list
    // can therefore tell which of the two a tap produced.
    bar->setAccountErrorHandler([&](prim::Ref<prim::Error> error, const std::string& account) {
        shown.push_back(error ? error->domain() + ":" + std::to_string(error->code()) : account);
    });
    show({inbox});
    ASSERT_TRUE(stateBecomes(1));
    // With no account error there is nothing to show, and a press must not reach the handler.
    bar->subtitlePressed();
    EXPECT_TRUE(shown.empty());

    struct Case {
        const char* name;
        std::vector<std::string> failing;
        bool offline;
        std::string message;
        std::string tap;
        // A failed fetch reported without an error object.
        bool withoutErrorObject = false;
    };
    // The error names the account as the person knows it.
    auto named = [](const std::string& id) { return mail::MailAccount::accountWithUniqueId(id)->displayName(); };
    // One failing account is named in the text and its identifier goes to the handler. Two give a
    // general text and an error with code 1042. Being offline takes precedence over both failures
    // and gives code 1044. The table is built after the accounts are registered, because the names
    // are looked up at once.
    const Case cases[] = {
        {"one account", {accountA}, false, "Account Error: " + named(accountA) + ". Details…", accountA},
        {"two accounts", {accountA, accountB}, false, "Account Errors Details…", "MFMessageErrorDomain:1042"},
        {"offline", {accountA, accountB}, true, "Network Offline Details…", "MFMessageErrorDomain:1044"},
        {"failed, no error object", {accountB}, false, "Account Error: " + named(accountB) + ". Details…",
         accountB, true},
    };
    show({inbox, work});
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The manager lives through all the rows, so errors of the previous row are cleared for
        // both accounts first.
        for (const auto& a : {accountA, accountB}) manager->setErrorForAccountIdentifier(nullptr, a);
        for (const auto& a : c.failing) {
            if (c.withoutErrorObject)
                manager->updateAccountStatusForAccount(mail::MailAccount::accountWithUniqueId(a),
                                                       MFAccountStatusFetchFailed, nullptr);
            else
                manager->setErrorForAccountIdentifier(prim::Error::make("MFMessageErrorDomain", 1, "failed"), a);
        }
        // The network is switched before the notification is posted, so a record rebuilt because
        // of it already sees this row's network state.
        mail::MFNetworkController::sharedInstance().setDataAvailable(!c.offline);
        gnd::GndNotificationCenter::defaultCenter().postNotificationName(kMFAccountStatusDidChangeNotification);
        ASSERT_TRUE(becomes(
            [&](const prim::Dictionary& s) { return textOf(s, kMFStatusBarAccountErrorsKey) == c.message; }))
            << bar->currentStatus()->description();
        shown.clear();
        // The person taps the bar in its window.
        auto window = std::make_shared<tv::TVWindow>(tv::TVRect{0, 0, 390, 44});
        // The tap goes through the view in a real window, not through subtitlePressed(). The point
        // at 100, 10 lies inside the 390 by 44 window.
        window->addSubview(bar->view());
        window->makeKeyAndVisible();
        tv::TVEventInjector inject(window);
        inject.tap({100, 10}, 1);
        inject.flush();
        // The view outlives this row's window, so it is taken out and can go into the next row's
        // window.
        bar->view()->removeFromSuperview();
        ASSERT_EQ(shown.size(), 1u);
        EXPECT_EQ(shown[0], c.tap);
    }
    for (const auto& a : {accountA, accountB}) manager->setErrorForAccountIdentifier(nullptr, a);
    gnd::GndNotificationCenter::defaultCenter().postNotificationName(kMFAccountStatusDidChangeNotification);
    // The key must give no string at all here; textOf() could not tell that from an empty one.
    ASSERT_TRUE(becomes([](const prim::Dictionary& s) { return !s.getString(kMFStatusBarAccountErrorsKey); }));
    EXPECT_FALSE(bar->hasPressedAction());
    ASSERT_TRUE(mail::MailAccount::setMailAccounts({}).ok());
}

// The storage upgrade offer of the user's cloud account shows on the bar of
// that account's mailboxes, and follows the offer service's changes.
TEST_F(StatusBarTest, TheCloudAccountsStorageOfferShowsAndFollowsTheOfferService) {
    auto& offers = nimbraquota::NQOfferManager::sharedOfferManager();
    auto account = [](const std::string& id, const std::string& parent) {
        return mail::MailAccount::accountWithProperties({{mail::MailAccountUniqueIdKey, id},
                                                         {mail::MailAccountTypeKey, "IMAPAccount"},
                                                         {mail::MailAccountHostname, id + ".example.net"},
                                                         {mail::MFMailAccountUsername, "user"},
                                                         {"ParentAccountIdentifier", parent}});
    };
    // The parent identifier ties each mail account to a cloud account. With cloud-1 as the primary
    // one, the offer belongs to the first account's mailboxes and not to the second's.
    ASSERT_TRUE(mail::MailAccount::setMailAccounts({account(accountA, "cloud-1"), account(accountB, "cloud-2")}).ok());
    offers.setPrimaryCloudAccountIdentifier("cloud-1");
    offers.setCurrentOffer(nimbraquota::NQOffer{"Upgrade to 50 GB", false, 2});
    auto offerIs = [&](const std::string& text) {
        return becomes([&](const prim::Dictionary& s) { return textOf(s, kMFStatusBarNBQOfferKey) == text; });
    };
    show({inbox});
    // These checks use EXPECT so that a failure still reaches the end of the test, where the
    // shared offer manager and the account list are reset.
    EXPECT_TRUE(offerIs("Upgrade to 50 GB")) << bar->currentStatus()->description();
    // Only the flag changes while the text stays the same, and that alone must take the offer off
    // the bar. The next offer appears without another show(), so the bar has to follow the service
    // by itself.
    offers.setCurrentOffer(nimbraquota::NQOffer{"Upgrade to 50 GB", true, 2});
    EXPECT_TRUE(offerIs("")) << "an offer not to be shown";
    offers.setCurrentOffer(nimbraquota::NQOffer{"Upgrade to 200 GB", false, 3});
    EXPECT_TRUE(offerIs("Upgrade to 200 GB"));
    // The other account belongs to another cloud account: no offer there.
    show({work});
    EXPECT_TRUE(offerIs(""));
    offers.setCurrentOffer(std::nullopt);
    offers.setPrimaryCloudAccountIdentifier(std::nullopt);
    ASSERT_TRUE(mail::MailAccount::setMailAccounts({}).ok());
}

TEST_F(StatusBarTest, TheDiagnosticsNameTheRecordAndTheShownMailboxes) {
    show({inbox});
    ASSERT_TRUE(stateBecomes(1));
    auto text = bar->copyDiagnosticInformation();
    // Searching backwards from position 0 can match only at the very start, so this checks that
    // the text begins with the heading.
    EXPECT_EQ(text.rfind("\n==== Mail Status Bar ====\n", 0), 0u);
    EXPECT_NE(text.find(inbox->URLString()), std::string::npos);
    EXPECT_NE(text.find("MFStatusBarStateKey"), std::string::npos);
}

} // namespace
} // namespace tessel::quillon
