// The application object's account state: reloading the accounts and
// reconciling the selection, obsolete account locations and the removal of
// their data, the account-setup restriction, and emptying trash.
#include <gtest/gtest.h>

#include <chrono>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "mail/app/list/mailbox_content_view_controller.h"
#include "mail/app/mailboxes/account_list_controller.h"
#include "mail/app/mailboxes/mailbox_picker_controller.h"
#include "mail/app/model/mail_app_services.h"
#include "mail/app/model/mf_mail_accounts_provider.h"
#include "mail/app/shell/account_setup_controller.h"
#include "mail/app/shell/mail_app_account_state.h"
#include "mail/app/shell/mail_app_controller.h"
#include "mail/app/shell/mail_app_model_services.h"
#include "mail/app/shell/mail_navigation_controller.h"
#include "platform/foundation/gnd_notification_center.h"
#include "platform/foundation/gnd_user_defaults.h"
#include "platform/mailengine/mf_account.h"
#include "platform/mailengine/mf_invocation_queue.h"
#include "platform/mailengine/mf_library.h"
#include "platform/mailengine/mf_local_account.h"
#include "platform/mailengine/mf_network_controller.h"
#include "platform/runloop/runloop.h"
#include "platform/touchviews/tv_alert_controller.h"

namespace tessel::quillon {
namespace {

using namespace std::chrono_literals;

// The host name is made from the id, so accounts with different ids differ in location too: "a" is
// at a.example.net, "b" at b.example.net. The active flag is stored as text, "1" or "0", like the
// other properties.
mail::MailAccountRef imapAccount(const std::string& id, bool active = true) {
    return mail::MailAccount::accountWithProperties({{mail::MailAccountTypeKey, "IMAPAccount"},
                                                     {mail::MailAccountUniqueIdKey, id},
                                                     {mail::MailAccountIsActive, active ? "1" : "0"},
                                                     {mail::MailAccountHostname, id + ".example.net"},
                                                     {mail::MailAccountPortNumber, "993"},
                                                     {mail::MFMailAccountUsername, "user"}});
}

// An aggregate, so a test can write {"a"} for an active account and {"a", false} for one that is
// switched off.
struct AccountDesc {
    std::string id;
    bool active = true;
};

// The list given is the complete one: an account left out of it counts as deleted at the next
// reload. A failed assertion leaves only this helper, not the test that called it, which then goes
// on with the accounts stored before.
void storeAccounts(const std::vector<AccountDesc>& descs) {
    std::vector<mail::MailAccountRef> accounts;
    for (const auto& s : descs) accounts.push_back(imapAccount(s.id, s.active));
    ASSERT_TRUE(mail::MailAccount::setMailAccounts(accounts).ok());
}

// A null set gives an empty result, so null and empty selections look the same through this
// helper.
std::set<std::string> idsOf(const MailAccountSetRef& accounts) {
    std::set<std::string> ids;
    if (accounts)
        for (const auto& a : *accounts) ids.insert(a->uniqueId());
    return ids;
}

// A value that is not a set gives an empty result, and items that are not strings are left out. A
// wrong payload therefore shows up as a difference in the comparison, not as a crash.
std::set<std::string> stringsOf(const prim::Ref<prim::Value>& value) {
    std::set<std::string> out;
    if (auto set = prim::cast<prim::Set>(value))
        for (const auto& item : *set)
            if (auto s = prim::cast<prim::String>(item)) out.insert(s->value());
    return out;
}

// Gives each test an application object of its own, which is also its own delegate. The hooks and
// the shared application are process-wide, so TearDown has to undo what a test installed there.
class AccountStateTest : public ::testing::Test {
protected:
    // The thread that runs the test is declared the main thread before anything else, because
    // reloading the accounts insists on being called there.
    void SetUp() override {
        runloop::RunLoop::setMainThread();
        app = MailAppController::create();
        app->setDelegate(app);
    }
    // The hooks are static and would outlive the test. Some of them capture locals of a test by
    // reference, such as the clock's `now`, so they must be gone before another test can reach
    // them.
    void TearDown() override {
        MailAppAccountState::setAccountRestrictionStateSource(nullptr);
        MailAppAccountState::setAbsoluteSecondsClock(nullptr);
        MailAppAccountState::setTrashEmptier(nullptr);
        tv::TVApplication::setSharedApplication(nullptr);
    }
    // Runs the main run loop until the condition holds or the time is up. Tests use it for steps
    // that do not finish within the call that starts them, such as the launch.
    static bool spinUntil(const std::function<bool()>& condition, std::chrono::milliseconds d = 5000ms) {
        return runloop::RunLoop::main().runUntil(condition, d);
    }

    std::shared_ptr<MailAppController> app;
};

// ---- Reload and selection ------------------------------------------------------

struct ReloadCase {
    const char* name;
    std::vector<AccountDesc> before;
    // Each id must also be in `before`: the loop looks the account up by id and stops the test
    // when there is none.
    std::set<std::string> selected;
    std::vector<AccountDesc> after;
    // The selection after the reload (none: no selection at all).
    std::optional<std::set<std::string>> expectedSelection;
    // The default mailbox is to be selected on the next resume (a reset in
    // the background).
    bool expectReset;
};

// All rows run on one application object, one after another. Each therefore sets its whole
// starting state first: the accounts, the selection, the reset flag and the stored account order.
TEST_F(AccountStateTest, ReloadReconcilesTheSelectionInTheBackground) {
    // In the background a reset holds the default selection and leaves the
    // mailbox to select for the next resume, so every choice can be seen.
    app->launchWithOptions(nullptr, tv::TVApplicationState::Background);
    ASSERT_EQ(app->applicationState(), tv::TVApplicationState::Background);

    // A reset is expected as soon as one selected account is gone, even if another remains. In the
    // last row a and b are selected and a is removed: the selection becomes c, the first in the
    // stored order c, b, a, and not the surviving b. An empty selection stays empty when the
    // accounts go from two to three, but the very first account is selected.
    const std::vector<ReloadCase> cases = {
        {"kept account stays selected from two to three", {{"a"}, {"b"}}, {"a"}, {{"a"}, {"b"}, {"c"}},
         std::set<std::string>{"a"}, false},
        {"selected account deleted", {{"a"}, {"b"}}, {"a"}, {{"b"}}, std::set<std::string>{"b"}, true},
        {"selected account switched off", {{"a"}, {"b"}}, {"a"}, {{"a", false}, {"b"}}, std::set<std::string>{"b"},
         true},
        {"first account arrived", {}, {}, {{"a"}}, std::set<std::string>{"a"}, true},
        {"last account left", {{"a"}}, {"a"}, {}, std::nullopt, true},
        {"nothing selected from two to three", {{"a"}, {"b"}}, {}, {{"a"}, {"b"}, {"c"}}, std::nullopt, false},
        {"one of two selected accounts kept", {{"a"}, {"b"}, {"c"}}, {"a", "b"}, {{"b"}, {"c"}},
         std::set<std::string>{"c"}, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        storeAccounts(c.before);
        // Brings the application to the `before` accounts. This reload may itself change the
        // selection and raise the reset flag, so both are set by hand only after it.
        app->_resetAccounts();
        MailAccountSet selected;
        for (const auto& id : c.selected) {
            auto account = mail::MailAccount::accountWithUniqueId(id);
            ASSERT_TRUE(account);
            selected.insert(account);
        }
        // No selection is stored as null, not as an empty set.
        app->selectedAccounts = selected.empty() ? nullptr : std::make_shared<const MailAccountSet>(selected);
        app->shouldSelectDefaultMailboxOnResume = false;
        // The order is the reverse of the one in which the rows store their accounts. A default
        // taken from the stored order can thus be told from one that takes the first stored
        // account.
        gnd::GndUserDefaults::standardUserDefaults().setObjectForKey(prim::array({"c", "b", "a"}), kMailAccountsOrderKey);

        storeAccounts(c.after);
        // The reload under test: it compares the new accounts with the selection set just above.
        app->_resetAccounts();

        // For a row without an expected selection, a null set and an empty one are both accepted.
        if (c.expectedSelection)
            EXPECT_EQ(idsOf(app->selectedAccounts), *c.expectedSelection);
        else
            EXPECT_FALSE(app->selectedAccounts && !app->selectedAccounts->empty()) << "selection should stay empty";
        EXPECT_EQ(static_cast<bool>(app->shouldSelectDefaultMailboxOnResume), c.expectReset);
        // Removed in each round, so that the first reload of the next row and the tests that
        // follow do not see this order.
        gnd::GndUserDefaults::standardUserDefaults().removeObjectForKey(kMailAccountsOrderKey);
    }
}

// The first reload makes a and b the displayed accounts before anyone observes, so what is
// recorded below comes from the second reload alone.
TEST_F(AccountStateTest, ReloadTellsWhichAccountsWereAndAreDisplayed) {
    storeAccounts({{"a"}, {"b"}});
    app->_resetAccounts();

    std::set<std::string> before, after;
    int composeReloads = 0;
    auto& center = gnd::GndNotificationCenter::defaultCenter();
    // The results are read straight after the reload, without running the loop, so the
    // notification has to be delivered before _resetAccounts returns. Only notifications posted
    // with this application as their object are taken.
    auto t1 = center.addObserverForName(MailApplicationDidChangeAccounts, app.get(), nullptr,
                                        [&](const gnd::GndNotification& n) {
                                            before = stringsOf(n.userInfo->get(kIdentifiersOfPreviouslyDisplayedAccountsKey));
                                            after = stringsOf(n.userInfo->get(kIdentifiersOfDisplayedAccountsKey));
                                        });
    auto t2 = center.addObserverForName(MFMailComposeControllerShouldReloadAccounts, app.get(), nullptr,
                                        [&](const gnd::GndNotification&) { ++composeReloads; });
    // One account goes, one stays, one is new and one is switched off. The last must appear
    // neither among the displayed ids nor in the stored number of active accounts, which is 2 for
    // b and c.
    storeAccounts({{"b"}, {"c"}, {"off", false}});
    app->_resetAccounts();
    // The observers write to locals of this test, so they are removed before those go out of
    // scope.
    center.removeObserver(t1);
    center.removeObserver(t2);

    EXPECT_EQ(before, (std::set<std::string>{"a", "b"}));
    EXPECT_EQ(after, (std::set<std::string>{"b", "c"}));
    EXPECT_EQ(composeReloads, 1);
    EXPECT_EQ(gnd::GndUserDefaults::standardUserDefaults().integerForKey(NumberOfActiveAccountsKey), 2);
}

// The fixture has made the test's own thread the main thread, so the call needs a second thread to
// be wrong. The death assertion runs the block in a child process, and the test run itself
// survives the abort.
TEST_F(AccountStateTest, ReloadOffTheMainThreadIsAProgrammingError) {
    EXPECT_DEATH(
        {
            std::thread t([&] { app->_resetAccounts(); });
            t.join();
        },
        "This method must be called on the main thread");
}

// ---- Obsolete account locations --------------------------------------------------

class VacuumRecorder {
public:
    // The hook keeps a plain pointer to this recorder, so the recorder must stay alive until the
    // vacuums it is to see have ended. Tests wait for them before they read the list.
    VacuumRecorder() {
        MailAppAccountState::setObsoleteAccountDataVacuumer([this](const std::string& url) {
            std::lock_guard lock(mu_);
            urls_.push_back(url);
        });
    }
    // Takes the hook out again, since it would otherwise point to a destroyed recorder.
    ~VacuumRecorder() { MailAppAccountState::setObsoleteAccountDataVacuumer(nullptr); }
    // Returns a copy made under the lock, so the caller can go through it while a vacuum adds
    // more.
    std::vector<std::string> urls() const {
        std::lock_guard lock(mu_);
        return urls_;
    }

private:
    mutable std::mutex mu_;
    std::vector<std::string> urls_;
};

TEST(ObsoleteAccountDataTest, ObsoleteLocationsAreVacuumedAndTheListCleared) {
    runloop::RunLoop::setMainThread();
    storeAccounts({{"live"}});
    const std::string live = mail::MailAccount::accountWithUniqueId("live")->URLString();
    ASSERT_FALSE(live.empty());
    const std::string gone = "imap://user@gone.example.net:993";

    VacuumRecorder recorder;
    MailAppAccountState state;
    state.markAccountURLStringAsObsolete(gone);
    state.markAccountURLStringAsObsolete(gone);              // twice: one entry
    state.markAccountURLStringAsObsolete(live.substr(0, 12)); // still the start of a live account's location
    // The vacuum does not run within the marking call, so reading the recorder without this wait
    // could find it still empty.
    ASSERT_TRUE(MailAppAccountState::waitForObsoleteAccountDataVacuum(10));

    // A location may be vacuumed again by a vacuum queued meanwhile; the
    // live one never is.
    auto urls = recorder.urls();
    EXPECT_EQ(std::set<std::string>(urls.begin(), urls.end()), std::set<std::string>{gone});
    EXPECT_FALSE(gnd::GndUserDefaults::standardUserDefaults().hasValueForKey(kObsoleteAccountURLsKey))
        << "the list is cleared once nothing new arrived meanwhile";
}

TEST(ObsoleteAccountDataTest, ALocationIsObsoleteOnlyWhenNoAccountStartsWithIt) {
    runloop::RunLoop::setMainThread();
    MailAppAccountState state;
    storeAccounts({});
    EXPECT_TRUE(state.accountURLStringIsObsolete("imap://anything")) << "no account at all";

    storeAccounts({{"a"}});
    const std::string url = mail::MailAccount::accountWithUniqueId("a")->URLString();
    struct Case {
        std::string candidate;
        bool obsolete;
    };
    // The candidate has to be the start of an account's location, not the other way round. The
    // full location and the location less its last character still match the account. With "/more"
    // added, the candidate is longer than the location, no account starts with it and it is
    // obsolete.
    const Case cases[] = {
        {url, false},
        {url.substr(0, url.size() - 1), false},
        {url + "/more", true},
        {"imap://user@b.example.net:993", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.candidate);
        EXPECT_EQ(state.accountURLStringIsObsolete(c.candidate), c.obsolete);
    }
}

// The last known location is kept on the account itself. A check compares it with the present one,
// marks the old one if they differ and then remembers the new one.
TEST(ObsoleteAccountDataTest, AChangedServerLocationMarksTheOldOneOnce) {
    runloop::RunLoop::setMainThread();
    VacuumRecorder recorder;
    MailAppAccountState state;
    storeAccounts({{"a"}});
    auto account = mail::MailAccount::accountWithUniqueId("a");
    const std::string first = account->URLString();

    // First sight: only remembered.
    state._checkAccountURL(account);
    EXPECT_EQ(account->valueForKey(kLastKnownURLKey), first);
    // These checks count on the stored list being empty when the test begins; an entry left by an
    // earlier test would make them fail.
    EXPECT_FALSE(gnd::GndUserDefaults::standardUserDefaults().hasValueForKey(kObsoleteAccountURLsKey));
    // A second check with the location unchanged must mark nothing.
    state._checkAccountURL(account);
    EXPECT_FALSE(gnd::GndUserDefaults::standardUserDefaults().hasValueForKey(kObsoleteAccountURLsKey));

    // The location is derived from the properties, so a new host name is enough to change it.
    account->setValueForKey(mail::MailAccountHostname, "moved.example.net");
    const std::string second = account->URLString();
    ASSERT_NE(first, second);
    state._checkAccountURL(account);
    EXPECT_EQ(account->valueForKey(kLastKnownURLKey), second);
    ASSERT_TRUE(MailAppAccountState::waitForObsoleteAccountDataVacuum(10));
    // The old location is no prefix of the new one here, so its data goes.
    EXPECT_EQ(recorder.urls(), std::vector<std::string>{first});
}

// ---- Restriction -----------------------------------------------------------------------

TEST(AccountRestrictionTest, WhenSetupIsRefused) {
    struct Case {
        const char* name;
        MFAccountRestrictionState state;
        bool restricted;
    };
    // The values are the explicit setting, whether the device is multi-user, and whether such a
    // device has the allowance. An explicit no decides by itself, whatever the other two say. With
    // nothing set, only a multi-user device without the allowance is refused.
    const Case cases[] = {
        {"nothing set", {kMFRestrictionUnset, false, false}, false},
        {"explicitly allowed", {kMFRestrictionExplicitYes, false, false}, false},
        {"explicitly forbidden", {kMFRestrictionExplicitNo, false, false}, true},
        {"forbidden wins over the multi-user allowance", {kMFRestrictionExplicitNo, true, true}, true},
        {"multi-user device without allowance", {kMFRestrictionUnset, true, false}, true},
        {"multi-user device with allowance", {kMFRestrictionUnset, true, true}, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(MailAppAccountState::accountSetupIsRestricted(c.state), c.restricted);
    }
}

TEST_F(AccountStateTest, RestrictedSetupShowsTheAlertAndOKEndsTheApplicationInTheBackground) {
    // Installed before the launch, because with no accounts the launch may already present the
    // setup screen and ask for the restriction.
    MailAppAccountState::setAccountRestrictionStateSource(
        [] { return MFAccountRestrictionState{kMFRestrictionExplicitNo, false, false}; });
    storeAccounts({});
    app->launchWithOptions(prim::Dictionary::make());
    ASSERT_TRUE(spinUntil([&] { return app->finishedLaunching; }));
    // Presents the setup screen only if the launch has not done so, so that it is not put up
    // twice.
    if (!app->accountSetupController) app->_presentAccountSetupController();

    ASSERT_TRUE(app->accountSetupController);
    EXPECT_TRUE(app->displayingAccountSetup());
    auto alert = app->accountRestrictionAlert();
    ASSERT_TRUE(alert);
    EXPECT_EQ(alert->title(), "Account Changes Not Allowed");
    EXPECT_EQ(alert->actions().size(), 1u);
    EXPECT_EQ(alert->presentingViewController(), app->accountSetupController) << "on the top-most screen";
    // The flag is already raised while the alert is showing, before OK is pressed.
    EXPECT_TRUE(app->shouldTerminateInBackground);

    // OK is pressed once the alert is up.
    ASSERT_TRUE(spinUntil([&] { return !alert->isBeingPresented(); }));
    ASSERT_TRUE(alert->pressActionWithTitle("OK"));
    // The result is not checked here; the two expectations below tell whether the application
    // failed to leave the foreground or failed to end.
    spinUntil([&] { return app->isTerminated(); }, 2000ms);
    EXPECT_NE(app->applicationState(), tv::TVApplicationState::Active);
    EXPECT_TRUE(app->isTerminated()) << "the application ends instead of staying in the background";
}

TEST_F(AccountStateTest, UnrestrictedSetupShowsNoAlert) {
    storeAccounts({});
    app->launchWithOptions(prim::Dictionary::make());
    ASSERT_TRUE(spinUntil([&] { return app->finishedLaunching; }));
    app->_presentAccountSetupController();
    ASSERT_TRUE(app->accountSetupController);
    EXPECT_FALSE(app->accountRestrictionAlert());
    EXPECT_FALSE(app->shouldTerminateInBackground);

    // Setup reports completion with no account displayed: it stays.
    app->accountSetupControllerDidChangeFinished(*app->accountSetupController, true);
    // The completion is remembered although the screen stays up.
    EXPECT_TRUE(app->accountSetupFinished);
    EXPECT_TRUE(app->displayingAccountSetup());

    // Once an account is displayed it is dismissed and its state cleared.
    storeAccounts({{"a"}});
    (void)app->accountsProvider->reloadWithMailAccounts(mail::MailAccount::mailAccounts());
    // Only the accounts provider was reloaded, without a full _resetAccounts. It is this second
    // report of completion that finds a displayed account and dismisses the screen.
    app->accountSetupControllerDidChangeFinished(*app->accountSetupController, true);
    EXPECT_FALSE(app->accountSetupController);
    EXPECT_FALSE(app->accountSetupFinished);
}

// ---- Trash -------------------------------------------------------------------------------

TEST_F(AccountStateTest, TrashIsEmptiedAtMostOncePerDay) {
    int64_t now = 1'000'000;
    // The clock reads `now` by reference, so assigning to `now` moves the time for the
    // application.
    MailAppAccountState::setAbsoluteSecondsClock([&] { return now; });
    std::vector<std::string> emptied;
    MailAppAccountState::setTrashEmptier([&](const mail::MailAccountRef& a) { emptied.push_back(a->uniqueId()); });
    auto a = imapAccount("a");
    auto b = imapAccount("b");

    // From the first emptying at 1,000,000, account a is refused at 3,600 and at 86,400 seconds
    // later and accepted at 86,401: more than a full day must have passed. Account b is accepted
    // at 3,600 because its time is counted separately. This gives a, b, a.
    const int64_t first = now;
    app->emptyTrashForAccount(a);
    now = first + 3600;
    app->emptyTrashForAccount(a); // within the hour
    app->emptyTrashForAccount(b); // another account has its own day
    now = first + 86400;          // one day: not yet
    app->emptyTrashForAccount(a);
    now = first + 86401;
    app->emptyTrashForAccount(a);
    // A null account is accepted and ignored; it adds no entry to the list.
    app->emptyTrashForAccount(nullptr);
    EXPECT_EQ(emptied, (std::vector<std::string>{"a", "b", "a"}));
}

// With no emptier set, the account empties its trash itself: the trash's
// messages go from the library, rows and files; other mailboxes keep theirs.
TEST_F(AccountStateTest, DueTrashIsEmptiedByTheAccount) {
    MailAppAccountState::setAbsoluteSecondsClock([] { return int64_t{5'000'000}; });
    auto account = mail::LocalAccount::create({});
    auto library = account->library();
    ASSERT_TRUE(library);
    auto trash = account->mailboxUidOfTypeCreateIfNeeded(mail::kMFMailboxTypeTrash, true);
    auto drafts = account->mailboxUidOfTypeCreateIfNeeded(mail::kMFMailboxTypeDrafts, true);
    ASSERT_TRUE(trash && drafts);
    // Builds a small raw message with CRLF line ends and an empty line between headers and body.
    // The id goes into the subject and the Message-ID, so that no two of the imported messages are
    // the same.
    auto import = [](const std::string& id) {
        mail::MFMessageImport i;
        const std::string raw = "From: a@example.com\r\nSubject: " + id + "\r\nMessage-ID: <" + id +
                                "@x>\r\n\r\nbody\r\n";
        i.rfc822.assign(raw.begin(), raw.end());
        i.dateReceived = 100;
        return i;
    };
    auto trashed = library->addMessages({import("t1"), import("t2")}, *trash);
    auto kept = library->addMessages({import("d1")}, *drafts);
    ASSERT_TRUE(trashed && kept);
    // The file is named after the library id the message received on import. The path is worked
    // out while the message still exists.
    const auto file = library->directory() / "Messages" / (std::to_string(trashed.value()[0]->libraryID()) + ".eml");
    // Without this check, the later expectation that the file is gone would also hold if it had
    // never been written.
    ASSERT_TRUE(std::filesystem::exists(file));

    app->emptyTrashForAccount(account);
    EXPECT_TRUE(account->trashMessages().empty());
    EXPECT_FALSE(library->messageWithLibraryID(trashed.value()[0]->libraryID()));
    EXPECT_FALSE(std::filesystem::exists(file));
    EXPECT_TRUE(library->messageWithLibraryID(kept.value()[0]->libraryID())) << "not in the trash";
    (void)library->compactMessages(kept.value());
}

// ---- Push listening ------------------------------------------------------------

// An account that tells the order of its push calls; stopping takes a while,
// as closing an idling connection does.
class PushOrderAccount : public mail::MailAccount {
public:
    // The constructor is private, so std::make_shared cannot reach it and the object is created
    // with new here.
    static std::shared_ptr<PushOrderAccount> make(const std::string& id, bool fetchable) {
        std::shared_ptr<PushOrderAccount> account(new PushOrderAccount({{mail::MailAccountUniqueIdKey, id}}));
        account->fetchable_ = fetchable;
        return account;
    }
    std::string accountTypeString() const override { return "PushOrderAccount"; }
    bool canFetch() const override { return fetchable_; }
    void stopListeningForNotifications() override {
        record("stop");
        // The pause widens the gap between the two entries, and the lock is not held during it. A
        // start that did not wait for the stop would be recorded in between, as "stop", "start",
        // "stopped".
        std::this_thread::sleep_for(100ms);
        record("stopped");
    }
    void startListeningForNotifications() override { record("start"); }
    std::vector<std::string> calls() const {
        std::lock_guard lock(mu_);
        return calls_;
    }

private:
    explicit PushOrderAccount(Properties p) : MailAccount(std::move(p)) {}
    // The calls arrive on worker threads of the invocation queue, so each entry is added under the
    // lock.
    void record(const char* call) {
        std::lock_guard lock(mu_);
        calls_.push_back(call);
    }
    bool fetchable_ = true;
    mutable std::mutex mu_;
    std::vector<std::string> calls_;
};

TEST(PushRestartTest, EachAccountStartsAgainOnlyAfterItsStopHasEnded) {
    auto a = PushOrderAccount::make("a", true);
    auto b = PushOrderAccount::make("b", true);
    auto local = PushOrderAccount::make("c", false);
    // With a single worker the tasks would run one after another and the order would come out
    // right by itself, so the test would prove nothing.
    ASSERT_GT(mail::MFInvocationQueue::sharedInvocationQueue()->maxThreadCount(), 1u) << "the race needs two workers";
    MailAppAccountState::restartPushListeningForAccounts({a, b, local}, nullptr);
    ASSERT_TRUE(mail::MFInvocationQueue::sharedInvocationQueue()->waitUntilIdle(std::chrono::seconds(10)))
        << "the restart did not end within 10 s";
    const std::vector<std::string> restarted{"stop", "stopped", "start"};
    EXPECT_EQ(a->calls(), restarted);
    EXPECT_EQ(b->calls(), restarted);
    EXPECT_EQ(local->calls(), (std::vector<std::string>{"stop", "stopped"})) << "an account that cannot fetch only stops";
}

// Turning threading off asks every list on the stack: a list left without
// sources goes with everything above it; screens that are no list stay.
TEST_F(AccountStateTest, AThreadingChangeDropsAListLeftWithoutSourcesAndWhatIsAboveIt) {
    auto below = std::make_shared<tv::TVViewController>();
    // Created without any sources, which is the state in which a threading change drops a list.
    auto emptied = MailboxContentViewController::init();
    auto above = std::make_shared<tv::TVViewController>();
    auto nav = std::make_shared<MailNavigationController>()->initWithRootViewController(below);
    nav->pushViewControllerAnimated(emptied, false);
    nav->pushViewControllerAnimated(above, false);
    // The application looks for lists on this stack, so the test's own stack is put in its place.
    app->masterNavigationController = nav;
    auto& defaults = gnd::GndUserDefaults::standardUserDefaults();
    defaults.setObjectForKey(prim::boolean(true), "DisableThreadingKey");
    // The handler is called directly, so the test does not depend on how a change of the defaults
    // is announced.
    app->userDefaultsDidChange("DisableThreadingKey");
    defaults.removeObjectForKey("DisableThreadingKey");
    // Of the three controllers, the empty list and the one above it are gone. The size is asserted
    // first because front() needs a stack that is not empty.
    ASSERT_EQ(nav->viewControllers().size(), 1u);
    EXPECT_EQ(nav->viewControllers().front(), below);
}


// ---- The mailbox screens' questions --------------------------------------------

// The account list asks the network rule of each row.
class NetworkAskingAccountList : public AccountListController {
public:
    using AccountListController::canPerformNetworkOperationOnAccount;
};

// The mailbox screens sit below the shell and reach the application only
// through its services. While none are installed an account list lets every
// account use the network (no rule refuses it) and a picker ends its toolbar
// with a plain fixed space; once the shell has installed them, every answer
// is the application's own.
TEST_F(AccountStateTest, TheMailboxScreensReachTheApplicationOnlyThroughItsServices) {
    auto& network = mail::MFNetworkController::sharedInstance();
    // The network controller is shared by the whole process; its state is kept here and put back
    // at the end of the test.
    const bool hadData = network.isDataAvailable();
    // Without data the application's own rule refuses the account, which makes its answer differ
    // from the one given with no services installed.
    network.setDataAvailable(false);
    auto work = imapAccount("work");
    auto list = std::make_shared<NetworkAskingAccountList>();
    std::vector<std::string> opened;
    // Records the address and reports success, so nothing is really opened and openURL can answer
    // true.
    app->setPlatformURLOpener([&](const gnd::GndURL& url) {
        opened.push_back(url.absoluteString());
        return true;
    });

    MailAppServices::setShared(nullptr);
    EXPECT_TRUE(list->canPerformNetworkOperationOnAccount(work));
    auto unattached = MailboxPickerController::initWithAccountsProvider(nullptr);
    ASSERT_FALSE(unattached->toolbarItems().empty());
    // Compares the objects themselves: with no services installed the picker must have made its
    // own space item and not hold the application's.
    EXPECT_NE(unattached->toolbarItems().front(), app->toolbarFixedSpaceItem());

    registerMailModelServices();
    auto services = MailAppServices::shared();
    ASSERT_TRUE(services);
    // This is the same list object as before, so the services are looked up at each question and
    // not kept from the time the list was made.
    EXPECT_FALSE(list->canPerformNetworkOperationOnAccount(work)) << "the application's rule: no data, no offline use";
    auto attached = MailboxPickerController::initWithAccountsProvider(nullptr);
    ASSERT_FALSE(attached->toolbarItems().empty());
    EXPECT_EQ(attached->toolbarItems().front(), app->toolbarFixedSpaceItem());
    EXPECT_EQ(services->toolbarFixedSpaceItem(), app->toolbarFixedSpaceItem());
    EXPECT_EQ(services->applicationObject(), app);
    EXPECT_EQ(services->sidebarTintColor(), std::optional<tv::TVColor>(app->sidebarTintColor()));
    EXPECT_TRUE(services->pulledToRefresh(nullptr));

    EXPECT_TRUE(services->setSelectedAccounts({work}));
    // The selection set through the services must arrive in the application object, and the
    // services must read the same one back.
    EXPECT_EQ(idsOf(app->selectedAccounts), (std::set<std::string>{"work"}));
    EXPECT_EQ(services->selectedAccounts(), (std::vector<mail::MailAccountRef>{work}));

    EXPECT_TRUE(services->openURL("https://help.example.net/accounts"));
    EXPECT_EQ(opened, (std::vector<std::string>{"https://help.example.net/accounts"}));

    // Gone with the application object: the empty answers again.
    tv::TVApplication::setSharedApplication(nullptr);
    // The fixture's own reference is dropped as well as the shared one. `services` is still held
    // and has to answer without an application; TearDown does not use `app`, so it may stay null.
    app.reset();
    EXPECT_FALSE(services->applicationObject());
    EXPECT_FALSE(services->toolbarFixedSpaceItem());
    EXPECT_FALSE(services->sidebarTintColor());
    EXPECT_FALSE(services->pulledToRefresh(nullptr));
    EXPECT_FALSE(services->setSelectedAccounts({work}));
    EXPECT_TRUE(services->selectedAccounts().empty());
    EXPECT_FALSE(services->openURL("https://help.example.net/accounts"));
    EXPECT_FALSE(services->composeButtonClicked(nullptr));
    EXPECT_FALSE(services->composeButtonLongPressed(nullptr));
    network.setDataAvailable(hadData);
}

} // namespace
} // namespace tessel::quillon
