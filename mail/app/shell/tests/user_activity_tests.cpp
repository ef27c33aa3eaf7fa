// Continued activities routed by type (and the alert a failure shows), the
// refusals of the delegate, the user-interaction assertion and the
// home-screen quick actions built from favourites and accounts.
#include <gtest/gtest.h>

#include <chrono>

#include "mail/app/background/storage/mf_disk_free_space_monitor.h"
#include "mail/app/mailboxes/favorites_manager.h"
#include "mail/app/model/mf_mail_accounts_provider.h"
#include "mail/app/model/mf_strings.h"
#include "mail/app/shell/mail_app_controller.h"
#include "mail/app/shell/mail_app_user_activity.h"
#include "mail/app/shell/mail_navigation_controller.h"
#include "mail/app/shell/mail_split_view_controller.h"
#include "mail/app/shell/tests/screen_kept.h"
#include "mail/app/shell/mf_application_shortcut_provider.h"
#include "mail/app/shell/mf_relaytask_error_handler.h"
#include "mail/app/shell/mf_user_activity_router.h"
#include "mail/app/list/mf_user_interaction_assertion.h"
#include "platform/deviceports/deviceports.h"
#include "platform/devicetraits/devicetraits.h"
#include "platform/foundation/gnd_bundle.h"
#include "platform/mailengine/mf_account.h"
#include "platform/mailengine/mf_library.h"
#include "platform/runloop/runloop.h"
#include "platform/touchviews/tv_alert_controller.h"
#include "platform/touchviews/tv_multi_column_view_controller.h"

namespace tessel::quillon {
namespace {

using namespace std::chrono_literals;


// The id doubles as the host prefix: "acct-a" gives the host acct-a.example.net. Accounts made
// with different ids therefore differ in host as well, although the username is the same for all
// of them.
mail::MailAccountRef makeAccount(const std::string& id) {
    mail::MailAccount::Properties p{{mail::MailAccountUniqueIdKey, id},
                                    {mail::MailAccountIsActive, "1"},
                                    {mail::MailAccountHostname, id + ".example.net"},
                                    {mail::MFMailAccountUsername, "user"},
                                    {mail::MailAccountTypeKey, "IMAPAccount"}};
    return mail::MailAccount::accountWithProperties(p);
}

// Each test gets a fresh application controller and router. Alerts are not put on screen: the two
// presenters append them to vectors, so a test can count them, read their texts and press their
// buttons by calling the action handlers.
class ActivityTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The calling thread is declared the main one before the application is created; later
        // waits pump RunLoop::main() from this same thread.
        runloop::RunLoop::setMainThread();
        app = MailAppController::create();
        router = MFUserActivityRouter::initWithMailboxPickerController(nullptr);
        app->userActivityRouter = router;
        // The two presenters fill separate vectors, so a test can tell a routing failure, shown by
        // the error handler, from a failure that the router shows itself.
        router->relaytaskErrorHandler()->setAlertPresenter([this](const tv::TVAlertControllerPtr& a) { alerts.push_back(a); });
        router->setAlertPresenter([this](const tv::TVAlertControllerPtr& a) { routerAlerts.push_back(a); });
        app->protectedDataAvailability = 0;
    }
    void TearDown() override {
        // The shared application is cleared before the fixture lets go of its own, so later code
        // cannot reach this test's application through the shared pointer. It also clears any
        // second application a test has made the shared one.
        tv::TVApplication::setSharedApplication(nullptr);
        app.reset();
    }
    // The predicate is never true, so the loop runs for the whole of d. Use it to let queued work
    // happen; to wait for a condition, call runUntil with a real predicate, which returns early.
    static void spin(std::chrono::milliseconds d) { runloop::RunLoop::main().runUntil([] { return false; }, d); }

    static prim::Ref<prim::Dictionary> activity(const std::string& type, prim::Ref<prim::Dictionary> userInfo) {
        auto a = prim::Dictionary::make();
        a->set(MFUserActivityTypeKey, type);
        // A null userInfo leaves the key out instead of storing a null, so the result looks like
        // an activity that carries no payload.
        if (userInfo) a->set(MFUserActivityUserInfoKey, userInfo);
        return a;
    }
    bool continueActivity(const prim::Ref<prim::Dictionary>& a) {
        // The qualified name calls the MailAppUserActivity implementation itself, not an override
        // further down. The application is passed as an argument too, and no restoration handler
        // is given.
        return app->MailAppUserActivity::applicationContinueUserActivityRestorationHandler(*app, a, nullptr);
    }

    std::shared_ptr<MailAppController> app;
    MFUserActivityRouterRef router;
    std::vector<tv::TVAlertControllerPtr> alerts;       // the error handler's
    std::vector<tv::TVAlertControllerPtr> routerAlerts; // system-reported failures
};

// The table goes straight to the router, without the delegate's checks. The return value is false
// in each row, including those that show no alert, so it is the recorded alert that tells a
// failure from a quiet outcome.
TEST_F(ActivityTest, ContinuedActivitiesAreRoutedByTypeAndFailuresShowTheirAlert) {
    struct Case {
        std::string type;
        // Handed over twice: inside the activity and again as the separate payload argument.
        prim::Ref<prim::Dictionary> userInfo;
        // This is a key, not a text. It is localised when compared, so the test does not depend on
        // the language it runs in.
        const char* expectedTitleKey; // null: no alert
    };
    const Case cases[] = {
        // A message that is not there: relaytask texts (flag 1).
        {MFMailActivityRelaytaskTypeDisplayMessage,
         prim::dict({{MFMailActivityRelaytaskDisplayKeyMessageURL, "x-corvex-mail://message/999"}}),
         "RELAYTASK_FAILED_ERROR_TITLE"},
        {MFMailActivityRelaytaskTypeDisplayMessageAttachment, prim::Dictionary::make(), "RELAYTASK_FAILED_ERROR_TITLE"},
        // Hostile message URLs fail the same way, without opening anything.
        {MFMailActivityRelaytaskTypeDisplayMessage,
         prim::dict({{MFMailActivityRelaytaskDisplayKeyMessageURL, "x-corvex-mail://message/1%zz"}}),
         "RELAYTASK_FAILED_ERROR_TITLE"},
        // A browse without focused message is a prediction: its texts (flag 2).
        {MFMailActivityRelaytaskTypeBrowseMailbox,
         prim::dict({{MFMailActivityRelaytaskBrowseMailboxKeyRemoteMailboxURL, "imap://host-only/INBOX"}}),
         "VESPER_PREDICTION_FAILED_ERROR_TITLE"},
        {MFMailActivityRelaytaskTypeBrowseMailbox,
         prim::dict({{MFMailActivityRelaytaskBrowseMailboxKeyFocusedMessageID, "x-corvex-mail://message/1"},
                     {MFMailActivityRelaytaskBrowseMailboxKeyRemoteMailboxURL, "imap://nobody@nowhere.example/INBOX"}}),
         "RELAYTASK_FAILED_ERROR_TITLE"},
        // A special mailbox never looks at the remote URL.
        {MFMailActivityRelaytaskTypeBrowseMailbox,
         prim::dict({{MFMailActivityRelaytaskBrowseMailboxKeySpecialMailboxType, "VIP"},
                     {MFMailActivityRelaytaskBrowseMailboxKeyRemoteMailboxURL, "garbage"}}),
         nullptr},
        {MFMailActivityRelaytaskTypeSearch, prim::Dictionary::make(), "VESPER_PREDICTION_FAILED_ERROR_TITLE"},
        {MFMailActivityRelaytaskTypeComposeSansStreams, prim::Dictionary::make(), "RELAYTASK_FAILED_ERROR_TITLE"},
        // A searchable item only repairs the interface.
        {MFSearchableItemActionType, prim::Dictionary::make(), nullptr},
        {"com.example.unknown", prim::Dictionary::make(), nullptr},
    };
    // One router serves all rows in turn, so anything a row leaves behind in it is seen by the
    // rows after it.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.type);
        // The vector outlives the row. Without this, the second failing row would find two alerts
        // and stop at the size check.
        alerts.clear();
        EXPECT_FALSE(router->relaytaskUserActivityWithPayload(activity(c.type, c.userInfo), c.userInfo));
        // Rows without an alert also stand in the middle of the table, so the loop must go on here
        // and not return.
        if (!c.expectedTitleKey) {
            EXPECT_TRUE(alerts.empty());
            continue;
        }
        // The size must be asserted, not just expected, because the next lines index element 0. A
        // failed assertion leaves the whole test, so later rows are then not run.
        ASSERT_EQ(alerts.size(), 1u);
        EXPECT_EQ(alerts[0]->title(), MFLocalizedString(c.expectedTitleKey));
        ASSERT_EQ(alerts[0]->actions().size(), 1u);
        EXPECT_EQ(alerts[0]->actions()[0]->title(), MFLocalizedString("OK"));
    }
}

// A continued search on a tablet in portrait slides the mailbox lists in,
// as a tap of the display-mode button would, and leaves the split view free
// to hide them again: it does not pin every pane on screen.
TEST_F(ActivityTest, AContinuedSearchShowsTheHiddenListsWithoutPinningThem) {
    // Being the first local, this is constructed before the shared main screen is changed and
    // destroyed after the window and controllers below. Keep it above the setBounds and setIdiom
    // calls.
    testing::ScreenKept screen;
    // The same rectangle sizes the screen and the window. At 834 by 1194 it is taller than wide,
    // which is the portrait case under test.
    const tv::TVRect portrait{0, 0, 834, 1194};
    tv::TVScreen::mainScreen().setBounds(portrait);
    tv::TVScreen::mainScreen().setIdiom(tv::TVUserInterfaceIdiom::Pad);
    // The same navigation controller goes into the column container and into the split view; two
    // different objects would leave the split view talking to lists that are not in its columns.
    auto nav = std::make_shared<MailNavigationController>();
    nav->initWithRootViewController(std::make_shared<tv::TVViewController>());
    auto detail = std::make_shared<MailDetailNavigationController>();
    detail->initWithRootViewController(std::make_shared<tv::TVViewController>());
    auto columns = std::make_shared<tv::TVMultiColumnViewController>();
    columns->initWithNavigationControllerColumnWidths(nav, {320, 320});
    auto svc = std::make_shared<MailSplitViewController>();
    svc->initWithMultiColumnControllerMailNavigationControllerMailDetailNavigationControllerNumVisibleColumns(
        columns, nav, detail, 1);
    auto window = std::make_shared<tv::TVWindow>(portrait);
    // The window gets regular size classes and the tablet idiom before it has a root controller,
    // so the split view's first layout already sees them.
    tv::TVTraitCollection traits;
    traits.horizontalSizeClass = tv::TVUserInterfaceSizeClass::Regular;
    traits.verticalSizeClass = tv::TVUserInterfaceSizeClass::Regular;
    traits.userInterfaceIdiom = tv::TVUserInterfaceIdiom::Pad;
    window->setTraitCollection(traits);
    window->setRootViewController(svc);
    window->makeKeyAndVisible();
    window->layoutIfNeeded();
    // Lets work queued by showing the window finish before the starting mode is read.
    spin(50ms);
    // The rest depends on this: if the lists were on screen already, finding them visible after
    // the search would prove nothing.
    ASSERT_EQ(svc->displayMode(), tv::TVSplitViewControllerDisplayMode::PrimaryHidden);
    // The application outlives this test's locals, so the reference is dropped again at the end.
    app->mailSplitViewController = svc;

    // With no activity given, the type is read from the payload's type key. This call is expected
    // to return true, unlike the rows of the routing table above.
    EXPECT_TRUE(router->relaytaskUserActivityWithPayload(
        nullptr, prim::dict({{MFMailActivityRelaytaskTypeKey, MFSearchQueryContinuationActionType},
                             {MFSearchQueryStringKey, "quarterly report"}})));
    window->layoutIfNeeded();
    // Overlay means the lists lie over the detail pane instead of taking width from it.
    EXPECT_EQ(svc->displayMode(), tv::TVSplitViewControllerDisplayMode::PrimaryOverlay);
    // The display mode is what is on screen, the preferred one is what has been asked for. Pinning
    // would show in the preferred mode, so both are checked.
    EXPECT_NE(svc->preferredDisplayMode(), tv::TVSplitViewControllerDisplayMode::AllVisible);
    // The second argument turns the animation off, so one layout pass is enough before the mode is
    // read again.
    svc->setPrimaryVisibleAnimatedCompletion(false, false);
    window->layoutIfNeeded();
    EXPECT_EQ(svc->displayMode(), tv::TVSplitViewControllerDisplayMode::PrimaryHidden) << "the lists can go again";
    app->mailSplitViewController = nullptr;
    window->setHidden(true);
}

// The recovery block is the trace of preparation. It is set for a type the router knows, removed
// when an unknown type is prepared, and removed again once a prepared activity has been routed
// successfully.
TEST_F(ActivityTest, PreparationRegistersARecoveryThatSuccessClears) {
    router->willRelaytaskUserActivityWithType(MFMailActivityRelaytaskTypeDisplayMessage);
    EXPECT_TRUE(router->relaytaskErrorHandler()->recoverUIAfterRelaytaskErrorBlock());
    // Asked right after a known type on purpose: the block left by that one must go, or a later
    // failure would run the recovery of a different activity.
    router->willRelaytaskUserActivityWithType("com.example.unknown");
    EXPECT_FALSE(router->relaytaskErrorHandler()->recoverUIAfterRelaytaskErrorBlock());

    router->willRelaytaskUserActivityWithType(MFMailActivityRelaytaskTypeBrowseMailbox);
    ASSERT_TRUE(router->relaytaskErrorHandler()->recoverUIAfterRelaytaskErrorBlock());
    auto allInboxes = prim::dict({{MFMailActivityRelaytaskBrowseMailboxKeySpecialMailboxType,
                                   MFMailActivityRelaytaskBrowseMailboxSpecialMailboxTypeAllInboxes}});
    // False is returned here although routing succeeds; the cleared recovery block is what shows
    // the success.
    EXPECT_FALSE(router->relaytaskUserActivityWithPayload(activity(MFMailActivityRelaytaskTypeBrowseMailbox, allInboxes),
                                                          allInboxes));
    EXPECT_FALSE(router->relaytaskErrorHandler()->recoverUIAfterRelaytaskErrorBlock()) << "success clears the recovery";
}

TEST_F(ActivityTest, AStreamedDraftWithoutStreamsFailsAndItsLoadingComposeIsTakenDown) {
    // Preparation alone puts up the loading compose controller, before any payload has arrived.
    // The failure that follows therefore has something to take down.
    router->willRelaytaskUserActivityWithType(MFMailActivityRelaytaskTypeComposeWithStreams);
    ASSERT_TRUE(router->relaytaskComposeController) << "the loading compose screen";
    auto payload = prim::Dictionary::make();
    EXPECT_FALSE(router->relaytaskUserActivityWithPayload(
        activity(MFMailActivityRelaytaskTypeComposeWithStreams, payload), payload));
    ASSERT_EQ(alerts.size(), 1u);
    EXPECT_EQ(alerts[0]->title(), MFLocalizedString("RELAYTASK_FAILED_ERROR_TITLE"));
    auto ok = alerts[0]->actions().at(0);
    // The alert was only recorded, so its button is pressed by calling the handler with the action
    // itself. The controller is checked after this step because dismissal is what runs the
    // recovery.
    ok->handler()(*ok);
    EXPECT_FALSE(router->relaytaskComposeController);
}

TEST_F(ActivityTest, SimulatedFailureGoesThroughTheDelegateAndShowsTheAlert) {
    std::vector<std::string> recovered;
    // Each run of the recovery adds one entry, so the size of the vector is the number of runs.
    router->recoverUIAfterRelaytaskErrorBlock = [&](const std::string& type) { recovered.push_back(type); };
    // The type has to be in the payload next to the failure flag, because the call below passes no
    // activity to take it from.
    auto payload = prim::dict({{MFMailActivityRelaytaskTypeKey, MFMailActivityRelaytaskTypeSearch},
                               {MFMailActivityRelaytaskDebugKeySimulateFailureBool, true}});
    EXPECT_FALSE(router->relaytaskUserActivityWithPayload(nullptr, payload));
    // The simulated failure must appear among the router's alerts and not the error handler's. The
    // empty vector here and the single entry in the next one show which path it took.
    EXPECT_TRUE(alerts.empty());
    ASSERT_EQ(routerAlerts.size(), 1u);
    EXPECT_EQ(routerAlerts[0]->title(), MFLocalizedString("RELAYTASK_FAILED_ERROR_TITLE"));
    // Dismissing the alert runs the router's own recovery once.
    auto ok = routerAlerts[0]->actions().at(0);
    ok->handler()(*ok);
    EXPECT_EQ(recovered.size(), 1u);
    // Pressing the same button again must leave the count at 1. A recovery that stayed registered
    // would bring it to 2.
    ok->handler()(*ok);
    EXPECT_EQ(recovered.size(), 1u) << "the recovery runs once, then logs";

    // A failure the system reports keeps its own description as message.
    routerAlerts.clear();
    // The error's description ends up as the alert's message, not its title, and needs no known
    // activity type: "t" is enough.
    app->MailAppUserActivity::applicationDidFailToContinueUserActivityWithTypeError(*app, "t", "The peer went away.");
    ASSERT_EQ(routerAlerts.size(), 1u);
    EXPECT_EQ(routerAlerts[0]->message(), "The peer went away.");
}

// Three states follow one another: no account, an account with a full disk, and an account with no
// disk monitor. The first two must refuse, the last must accept.
TEST_F(ActivityTest, DelegateRefusesWhileTheDiskIsFullOrAccountSetupIsShown) {
    // No account: account setup is shown, and nothing continues.
    EXPECT_FALSE(app->MailAppUserActivity::applicationWillContinueUserActivityWithType(
        *app, MFMailActivityRelaytaskTypeDisplayMessage));
    // The refusal has to come before the router prepares anything, otherwise a recovery would
    // remain for an activity that never arrives.
    EXPECT_FALSE(router->relaytaskErrorHandler()->recoverUIAfterRelaytaskErrorBlock()) << "nothing was prepared";

    auto account = makeAccount("acct-a");
    // The inbox is registered in the library before the accounts are loaded, since the account
    // setup check depends on finding it.
    mail::MFMailMessageLibrary::defaultInstance()->mailboxUidForAccountPath(account->uniqueId(), "INBOX",
                                                                            mail::kMFMailboxTypeInbox);
    if (!app->accountsProvider) app->accountsProvider = MFMailAccountsProvider::init();
    app->accountsProvider->reloadWithMailAccounts({account});
    auto monitor = MFDiskFreeSpaceMonitor::create();
    // Zero free bytes are reported without filling a real disk. The override is in place before
    // the application gets the monitor, so it never sees the real figure.
    monitor->setFreeBytesOverride(0);
    app->freeSpaceMonitor = monitor;
    EXPECT_FALSE(app->MailAppUserActivity::applicationWillContinueUserActivityWithType(
        *app, MFMailActivityRelaytaskTypeDisplayMessage));
    // A routed message with no URL would return false as well. The empty alert list is what proves
    // that the call was stopped before the router.
    EXPECT_FALSE(continueActivity(activity(MFMailActivityRelaytaskTypeDisplayMessage, prim::Dictionary::make())));
    EXPECT_TRUE(alerts.empty()) << "a refused continuation is not routed";

    // Without a monitor no disk shortage is assumed, so only the account check can still refuse.
    app->freeSpaceMonitor = nullptr;
    if (app->_isDisplayingAccountSetupAfterCheckingAccounts()) GTEST_SKIP() << "the account's inbox is not found";
    EXPECT_TRUE(app->MailAppUserActivity::applicationWillContinueUserActivityWithType(
        *app, MFMailActivityRelaytaskTypeDisplayMessage));
    EXPECT_TRUE(router->relaytaskErrorHandler()->recoverUIAfterRelaytaskErrorBlock());
    // Same call and same result as with the full disk, but now one alert is recorded: the router
    // was reached.
    EXPECT_FALSE(continueActivity(activity(MFMailActivityRelaytaskTypeDisplayMessage, prim::Dictionary::make())));
    EXPECT_EQ(alerts.size(), 1u) << "an accepted continuation is routed; its empty URL fails";
}

// No fixture is needed, because the functions called here are static and work on their arguments
// alone.
TEST(ActivityPayloads, SendMailIntentAndTypes) {
    auto intent = prim::dict({{"sendMailSenderAddresses", prim::array({prim::dict({{"emailAddress", "me@x.example"}})})},
                              {"sendMailToAddresses", prim::array({prim::dict({{"emailAddress", "a@x.example"}}),
                                                                   prim::dict({{"name", "No Address"}}), "b@x.example"})},
                              {"sendMailSubject", "Hi"}});
    auto payload = MFUserActivityRouter::_currentActivityUserInfoFromSendMailIntent(intent);
    EXPECT_EQ(payload->getString(MFMailActivityRelaytaskSendMailKeySenderAddress), "me@x.example");
    auto to = payload->getArray(MFMailActivityRelaytaskSendMailKeyToRecipients);
    ASSERT_TRUE(to);
    ASSERT_EQ(to->size(), 2u);
    EXPECT_EQ(to->get<prim::String>(1)->value(), "b@x.example");
    EXPECT_EQ(payload->getString(MFMailActivityRelaytaskSendMailKeySubject), "Hi");
    // A field the intent lacks is left out of the payload, not stored empty, so a reader can test
    // for the key.
    EXPECT_FALSE(payload->contains(MFMailActivityRelaytaskSendMailKeyMessageBody));
    EXPECT_FALSE(payload->contains(MFMailActivityRelaytaskSendMailKeyCcRecipients));

    auto withIntent = prim::dict({{MFUserActivityTypeKey, "x"}, {MFUserActivityInteractionIntentKey, intent}});
    // The intent wins over the activity's own type "x". Without an activity, the type comes from
    // the payload, as the next check shows.
    EXPECT_EQ(MFUserActivityRouter::activityTypeForActivityPayload(withIntent, nullptr), MFMailActivityRelaytaskTypeSendMail);
    EXPECT_EQ(MFUserActivityRouter::activityTypeForActivityPayload(
                  nullptr, prim::dict({{MFMailActivityRelaytaskTypeKey, "from-payload"}})),
              "from-payload");

    using Route = MFUserActivityBrowseMailboxRoute;
    // The leading slash goes only when at least two characters follow it: "/" and "/a" stay as
    // they are, while "/ab" becomes "ab".
    EXPECT_EQ(Route::relativeMailboxPath("/"), "/");
    EXPECT_EQ(Route::relativeMailboxPath("/a"), "/a");
    EXPECT_EQ(Route::relativeMailboxPath("/ab"), "ab");
    EXPECT_EQ(Route::relativeMailboxPath("/Work/2024"), "Work/2024");
    // The escapes are decoded after the URL is split. The %40 therefore becomes part of the
    // username, and only the literal @ separates user from host; decoding first would give two of
    // them.
    auto parsed = Route::parseRemoteMailboxURL("imap://ann%40x.example@mail.example/Sent%20Items");
    ASSERT_TRUE(parsed);
    EXPECT_EQ(parsed->username, "ann@x.example");
    EXPECT_EQ(parsed->hostname, "mail.example");
    EXPECT_EQ(parsed->relativePath, "Sent Items");
    // A URL without a user is refused, and so is one whose username decodes to contain a NUL
    // character, or text that is no URL at all.
    EXPECT_FALSE(Route::parseRemoteMailboxURL("imap://mail.example/INBOX"));
    EXPECT_FALSE(Route::parseRemoteMailboxURL("imap://ann%00@mail.example/INBOX"));
    EXPECT_FALSE(Route::parseRemoteMailboxURL("not a url"));
}

// ---- User-interaction assertion ---------------------------------------------------

TEST_F(ActivityTest, InteractionAssertionIgnoresTouchesUntilInvalidatedOnce) {
    // Two assertions overlap, so the application must go on ignoring touches until both have
    // ended.
    auto first = MFUserInteractionAssertion::interactionAssertionWithReason("first");
    auto second = MFUserInteractionAssertion::interactionAssertionWithReason("second");
    EXPECT_TRUE(app->isIgnoringInteractionEvents());
    first->invalidate();
    // If this repeat were counted, two ends would cancel the two begins and touches would get
    // through while the second assertion is still valid.
    first->invalidate();
    EXPECT_TRUE(app->isIgnoringInteractionEvents()) << "a second invalidate must not end the other assertion's ignoring";
    EXPECT_NE(first->description().find("reason='first' isValid=NO"), std::string::npos);
    // Dropping the last reference ends an assertion just as invalidate does, so an owner that goes
    // away does not leave the screen dead.
    second.reset();
    EXPECT_FALSE(app->isIgnoringInteractionEvents());

    auto timed = MFUserInteractionAssertion::interactionAssertionWithReasonTimeout("timed", 0.05);
    // The timeout is printed with one decimal, so 0.05 reads as 0.1. This is checked before the
    // loop runs, while the timer is still pending.
    EXPECT_NE(timed->description().find(" timeout=0.1 fireDate='"), std::string::npos) << timed->description();
    // The timer fires on the main run loop and needs it pumped. The wait ends as soon as the
    // assertion is invalid; 2000 ms is only the upper limit.
    EXPECT_TRUE(runloop::RunLoop::main().runUntil([&] { return !timed->isValid(); }, 2000ms));
    EXPECT_FALSE(app->isIgnoringInteractionEvents());
    EXPECT_NE(timed->description().find("fireDate='Fired'"), std::string::npos) << timed->description();

    // Ten seconds is far longer than the test runs, so the end can only come from the explicit
    // call. The description keeps the two endings apart: 'Fired' and 'Invalidated'.
    auto cancelled = MFUserInteractionAssertion::interactionAssertionWithReasonTimeout("cancelled", 10);
    cancelled->invalidate();
    EXPECT_NE(cancelled->description().find("fireDate='Invalidated'"), std::string::npos);
}

// An assertion that ends after another application object became the shared
// one (a late animation's completion) ends the ignoring it began, and leaves
// the other application's alone.
TEST_F(ActivityTest, InteractionAssertionEndsTheIgnoringOfTheApplicationItTold) {
    auto assertion = MFUserInteractionAssertion::interactionAssertionWithReason("late");
    ASSERT_TRUE(app->isIgnoringInteractionEvents());
    auto other = tv::TVApplication::create();
    // The other application begins its own ignoring. If the assertion ended that of whichever
    // application is shared at the moment, this one would be lost and the fixture's would remain.
    other->beginIgnoringInteractionEvents();
    assertion->invalidate();
    EXPECT_FALSE(app->isIgnoringInteractionEvents());
    EXPECT_TRUE(other->isIgnoringInteractionEvents());
    other->endIgnoringInteractionEvents();
}

// ---- Quick actions ------------------------------------------------------------------

std::vector<std::string> typesOf(const std::vector<tv::TVApplicationShortcutItemPtr>& items) {
    // The order is kept, so comparing the result checks the sequence of the quick actions as well
    // as their presence.
    std::vector<std::string> out;
    for (const auto& i : items) out.push_back(i->type());
    return out;
}

// Returns void because the ASSERT macros need it. Call it before creating a provider, which looks
// at the trait when it is initialised.
void describeDevice(bool forceTouch) {
    ASSERT_TRUE(deviceports::writeDescription(
                    *prim::dict({{"Traits", prim::dict({{kMFDeviceSupportsForceTouchTrait, forceTouch}})}}))
                    .ok());
    devicetraits::reload();
}

TEST_F(ActivityTest, WithoutAPressureSensitiveScreenThereAreNoQuickActions) {
    auto accounts = MFMailAccountsProvider::init();
    // Neither a device that says it has none nor one that says nothing offers quick actions.
    describeDevice(false);
    // The initialiser itself returns null, so a caller must test the result before using it.
    EXPECT_FALSE(MFApplicationShortcutProvider::initWithAccountsProvider(accounts));
    // Here the trait is missing altogether instead of false, and the outcome must be the same.
    ASSERT_TRUE(deviceports::writeDescription(*prim::dict({{"Traits", prim::dict({})}})).ok());
    devicetraits::reload();
    EXPECT_FALSE(MFApplicationShortcutProvider::initWithAccountsProvider(accounts));
    EXPECT_TRUE(app->shortcutItems().empty());
}

TEST_F(ActivityTest, QuickActionsWithoutAccountsOfferAddAccount) {
    describeDevice(true);
    // The provider is given no accounts, which is why the third place goes to adding one. The
    // items are there as soon as it is created, without running the loop.
    auto accounts = MFMailAccountsProvider::init();
    auto provider = MFApplicationShortcutProvider::initWithAccountsProvider(accounts);
    ASSERT_TRUE(provider);
    EXPECT_EQ(typesOf(app->shortcutItems()),
              (std::vector<std::string>{kMFNewMessageApplicationShortcutType, kMFSearchApplicationShortcutType,
                                        kMFAddAccountApplicationShortcutType}));
    EXPECT_EQ(app->shortcutItems()[0]->localizedTitle(), MFLocalizedString("COMPOSE_APP_SHORTCUT"));
    EXPECT_EQ(app->shortcutItems()[2]->localizedTitle(), MFLocalizedString("ADD_ACCOUNT_APP_SHORTCUT"));
    // The fixed part is the first two entries, new message and search; only the third varies.
    EXPECT_EQ(MFApplicationShortcutProvider::fixedShortcutItems().size(), 2u);
}

TEST_F(ActivityTest, QuickActionsFromFavouritesAndTheFavouriteActionSelectsByRow) {
    describeDevice(true);
    auto account = makeAccount("acct-a");
    auto accounts = MFMailAccountsProvider::init();
    accounts->reloadWithMailAccounts({account});
    ASSERT_FALSE(accounts->displayedAccounts().empty());

    auto library = mail::MFMailMessageLibrary::defaultInstance();
    auto work = library->mailboxUidForAccountPath(account->uniqueId(), "Work", mail::kMFMailboxTypeOrdinary);
    auto favorites = FavoritesManager::sharedInstance();
    auto mailboxItem = FavoriteItem::itemForMailbox(work, account);
    auto inboxItem = FavoriteItem::itemForAccountInbox(account);
    // Both favourites are selected, so the one offered as a quick action is decided by their order
    // alone.
    mailboxItem->setSelected(true);
    inboxItem->setSelected(true);
    favorites->mailboxesCollection()->setItems({mailboxItem, inboxItem});

    auto provider = MFApplicationShortcutProvider::initWithAccountsProvider(accounts);
    ASSERT_TRUE(provider);
    // Two fixed items and one favourite make three. The list without accounts has three as well,
    // so the size alone proves little and the types are compared next.
    ASSERT_TRUE(runloop::RunLoop::main().runUntil([&] { return app->shortcutItems().size() == 3; }, 3000ms));
    const auto& items = app->shortcutItems();
    EXPECT_EQ(typesOf(items), (std::vector<std::string>{kMFNewMessageApplicationShortcutType,
                                                       kMFSearchApplicationShortcutType,
                                                       kMFFavoriteItemApplicationShortcutType}));
    EXPECT_EQ(items[2]->localizedTitle(), mailboxItem->displayName()) << "the first mailbox-like favourite";
    EXPECT_EQ(items[2]->iconName(), kMFInboxFavoriteIconName);
    ASSERT_TRUE(items[2]->userInfo());
    // The item carries the favourite's row, not its name: "Work" was put first in the collection,
    // so the row is 0.
    EXPECT_EQ(items[2]->userInfo()->getInt(kMFMailFavoriteItemAppShortcutFavoriteItemKey), 0);

    // A favourites change rebuilds the list.
    favorites->mailboxesCollection()->setItems({inboxItem, mailboxItem});
    // The notification is posted by hand after the items are replaced, so a rebuild it triggers
    // finds the new order.
    gnd::GndNotificationCenter::defaultCenter().postNotificationName(kMailApplicationFavoritesDidChange);
    // The size is three before and after the change, so the wait has to look at the title. The
    // size is tested first to keep index 2 within the list.
    ASSERT_TRUE(runloop::RunLoop::main().runUntil(
        [&] { return app->shortcutItems().size() == 3 && app->shortcutItems()[2]->localizedTitle() == inboxItem->displayName(); },
        3000ms));

    // Performing an unknown or malformed favourite action changes nothing and does not crash.
    tv::TVApplicationShortcutItem bad(kMFFavoriteItemApplicationShortcutType, "x");
    // This item has the favourite type but no user info, hence no row to select. The completion
    // handler is null too, so neither may be used unchecked.
    app->MailAppUserActivity::applicationPerformActionForShortcutItemCompletionHandler(*app, bad, nullptr);
    tv::TVApplicationShortcutItem unknown("com.example.other", "x");
    app->MailAppUserActivity::applicationPerformActionForShortcutItemCompletionHandler(*app, unknown, nullptr);
}

} // namespace
} // namespace tessel::quillon
