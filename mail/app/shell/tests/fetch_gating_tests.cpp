// What the application object answers automatic fetching: network gating
// per account and network, when automatic fetching runs, visible-store
// fetches, the sent and new-mail sounds, and the low-disk alert that blocks
// the application while free space is critical.
#include <gtest/gtest.h>

#include "mail/app/shell/tests/app_fixture.h"

#include <atomic>
#include <chrono>
#include <thread>

#include "mail/app/background/darkwake/mf_dark_wake_runs.h"
#include "mail/app/background/mail_background_hooks.h"
#include "mail/app/background/fetch/auto_fetch_controller.h"
#include "mail/app/background/storage/mf_disk_free_space_monitor.h"
#include "mail/app/background/notifications/mf_mail_bulletin_sound.h"
#include "mail/app/background/notifications/mf_mail_data_provider.h"
#include "mail/app/conversation/mf_view_controller_additions.h"
#include "mail/app/mailboxes/favorites_manager.h"
#include "mail/app/model/mail_app_services.h"
#include "mail/app/scenes/cards/mf_application_scene_controller.h"
#include "mail/app/shell/mail_app_controller.h"
#include "mail/app/conversation/mf_window.h"
#include "mail/app/shell/mail_app_fetch_gating.h"
#include "mail/app/shell/mail_app_model_services.h"
#include "mail/app/shell/mail_persistent_storage.h"
#include "platform/composesheet/mf_sound_controller.h"
#include "platform/foundation/gnd_notification_center.h"
#include "platform/foundation/gnd_user_defaults.h"
#include "platform/mailengine/mf_account.h"
#include "platform/mailengine/mf_imap_account.h"
#include "platform/mailengine/mf_local_account.h"
#include "platform/mailengine/mf_network_controller.h"
#include "platform/noticehub/noticehub.h"
#include "platform/ringtoneshelf/ringtoneshelf.h"
#include "platform/log/log.h"
#include "platform/mailengine/mf_library.h"
#include "platform/runloop/runloop.h"
#include "platform/testing/testing.h"
#include "platform/touchviews/tv_alert_controller.h"

namespace tessel::quillon {
namespace {

using namespace std::chrono_literals;

class FetchGatingTest : public MailAppFixture {
protected:
    void SetUp() override {
        compose::MFSoundController::clearRecordedPlays();
        mail::MFNetworkController::sharedInstance().setDataAvailable(true);
        MailAppFixture::SetUp();
    }
    static mail::MailAccountRef imapAccount(bool active = true) {
        return mail::IMAPAccount::create({{mail::MailAccountUniqueIdKey, "imap-1"},
                                          {mail::MailAccountHostname, "127.0.0.1"},
                                          {mail::MailAccountPortNumber, "1"},
                                          {mail::MFMailAccountUsername, "someone"},
                                          {mail::MailAccountIsActive, active ? "1" : "0"}});
    }
    static mail::MailAccountRef localAccount() {
        return mail::LocalAccount::create({{mail::MailAccountUniqueIdKey, "local-1"}});
    }
    static gnd::GndNotification freeSpace(bool allowed) {
        gnd::GndNotification n;
        n.name = kMFDiskFreeSpaceMonitorDidChangeNotification;
        n.userInfo = prim::dict({{kMFDiskFreeSpaceMonitorAllowDiskWritesNotificationKey, allowed}});
        return n;
    }
    bool alertIsOnScreen() const {
        auto alert = app->lowDiskAlertController;
        if (!alert) return false;
        for (auto vc = app->rootViewController()->presentedViewController(); vc; vc = vc->presentedViewController())
            if (vc == alert) return true;
        return false;
    }
};

// ---- Network gating -------------------------------------------------------------

TEST_F(FetchGatingTest, NetworkOperationsAreAllowedPerAccountAndNetwork) {
    struct Case {
        const char* name;
        mail::MailAccountRef account;
        bool dataAvailable;
        bool allowed;
    };
    const std::vector<Case> cases = {
        {"offline-capable account, network", localAccount(), true, true},
        {"offline-capable account, no network", localAccount(), false, true},
        {"server account, network", imapAccount(), true, true},
        {"server account, no network", imapAccount(), false, false},
        {"no account, no network", nullptr, false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        mail::MFNetworkController::sharedInstance().setDataAvailable(c.dataAvailable);
        EXPECT_EQ(app->canPerformNetworkOperationOnAccount(c.account), c.allowed);
        // The conversation view's asynchronous form answers the same.
        auto answer = app->accountCanPerformNetworkOperations(c.account).result();
        ASSERT_TRUE(answer);
        EXPECT_EQ(answer.value(), c.allowed);
    }
}

// ---- Automatic fetching ------------------------------------------------------------

TEST_F(FetchGatingTest, AutomaticFetchingRunsWhileSomeAccountCanFetch) {
    auto fetch = AutoFetchController::sharedController();
    ASSERT_TRUE(mail::MailAccount::setMailAccounts({localAccount(), imapAccount(false)}));
    fetch->startAutoFetch();
    app->updateAutoFetchState(false);
    EXPECT_FALSE(fetch->isAutoFetchStarted()) << "no account can fetch";

    ASSERT_TRUE(mail::MailAccount::setMailAccounts({localAccount(), imapAccount(true)}));
    app->updateAutoFetchState(false);
    EXPECT_TRUE(fetch->isAutoFetchStarted());
}

// Automatic fetching decides by the application's state: what the fetch
// controller's platform answers must follow the application object.
TEST_F(FetchGatingTest, FetchingAsksTheApplicationObjectForItsState) {
    const auto env = AutoFetchEnvironment::platform();
    showScreen();
    EXPECT_FALSE(env.isSuspended());
    EXPECT_TRUE(env.isApplicationActive());

    struct Step {
        const char* name;
        std::function<void()> act;
        bool suspended;
        bool active;
    };
    const std::vector<Step> steps = {
        {"background", [&] { app->enterBackground(); }, true, false},
        {"foreground again", [&] { app->enterForeground(); }, false, true},
        {"suspended for events only", [&] { app->suspendForEventsOnly(); }, true, true},
        {"resumed from events only", [&] { app->resumeForEventsOnly(); }, false, true},
        {"resigned active", [&] { app->resignActive(); }, false, false},
    };
    for (const auto& step : steps) {
        SCOPED_TRACE(step.name);
        step.act();
        EXPECT_EQ(env.isSuspended(), step.suspended);
        EXPECT_EQ(env.isApplicationActive(), step.active);
    }

    EXPECT_FALSE(env.launchedToTest());
    app->launchedToTest = true;
    EXPECT_TRUE(env.launchedToTest());
    app->launchedToTest = false;

    env.setUsesBackgroundNetwork(true);
    EXPECT_TRUE(app->usesBackgroundNetwork);
    env.setUsesBackgroundNetwork(false);
    EXPECT_FALSE(app->usesBackgroundNetwork);

    // Asked from a fetch's thread, the snapshot request reaches the
    // application on the main thread.
    app->lastDefaultImageUpdateReason.clear();
    std::thread([&] { env.updateSnapshotImage("auto fetch completed"); }).join();
    EXPECT_TRUE(spinUntil([&] { return app->lastDefaultImageUpdateReason == "auto fetch completed"; }));

    auto& screen = tv::TVScreen::mainScreen();
    const auto idiom = screen.idiom();
    screen.setIdiom(tv::TVUserInterfaceIdiom::Pad);
    EXPECT_TRUE(env.isTablet());
    screen.setIdiom(tv::TVUserInterfaceIdiom::Phone);
    EXPECT_FALSE(env.isTablet());
    screen.setIdiom(idiom);
}

TEST_F(FetchGatingTest, RetriedAutoFetchRecordsItsDateOrLogsOnlyAPublicError) {
    auto library = mail::MFMailMessageLibrary::defaultInstance();
    auto storage = MailPersistentStorage::sharedStorage();
    ASSERT_TRUE(storage);

    // An account that keeps its mail locally always "fetches".
    auto local = localAccount();
    auto localInbox = library->mailboxUidForAccountPath(local->uniqueId(), "INBOX", 7);
    app->autofetchAccountMailboxUid(local, localInbox);
    EXPECT_TRUE(storage->fetchDateForSource(localInbox->URLString()));

    // A server that refuses the connection: nothing recorded, nothing shown,
    // and the log names the account without its user, host or password.
    auto server = imapAccount();
    (void)server->setPassword("hunter2-secret");
    auto serverInbox = library->mailboxUidForAccountPath(server->uniqueId(), "INBOX", 7);
    app->autofetchAccountMailboxUid(server, serverInbox);
    EXPECT_FALSE(storage->fetchDateForSource(serverInbox->URLString()));
    std::string logText = testing::readFile(log::logFilePath());
    EXPECT_NE(logText.find("#Network Error occurred during autofetch but was suppressed intentionally."),
              std::string::npos);
    EXPECT_NE(logText.find("#Autofetch Autofetching after abort IMAPAccount account imap-1"), std::string::npos);
    EXPECT_EQ(logText.find("hunter2-secret"), std::string::npos);
    EXPECT_EQ(app->lowDiskAlertController, nullptr);
}

TEST_F(FetchGatingTest, VisibleStoreFetchWithoutTheMessageListShowsNoErrorsAndCompacts) {
    auto request = AutoFetchRequestPrivate::initRequestForMailboxUid(nullptr, imapAccount());
    request->setRemoteIDToPreserve("17");
    app->willPerformVisibleStoreFetch(request);
    EXPECT_FALSE(request->displayErrors());
    EXPECT_FALSE(request->remoteIDToPreserve().has_value());
    EXPECT_TRUE(request->shouldCompact());
}

// ---- Alert contexts ------------------------------------------------------------

// The screens below the shell hand their alert contexts to the application
// through its services: with none installed nothing reaches the application,
// and once the shell has installed them the visible screen's sets arrive.
TEST_F(FetchGatingTest, AScreensAlertContextsReachTheApplicationOnlyThroughItsServices) {
    class Screen : public tv::TVViewController, public MFViewControllerAdditions {
    public:
        std::set<std::string> mf_currentApplicationContexts() const override { return {"mailbox:INBOX"}; }
        std::set<std::string> mf_suppressedApplicationContexts() const override { return {"mailbox:INBOX", "compose"}; }
    };
    auto screen = std::make_shared<Screen>();
    auto nav = std::make_shared<tv::TVNavigationController>();
    nav->setViewControllers({screen});
    ASSERT_EQ(nav->visibleViewController(), screen);

    MailAppServices::setShared(nullptr);
    mf_updateAlertSuppressionContextsForReason(*screen, "test");
    EXPECT_TRUE(app->currentAlertContexts.empty());
    EXPECT_TRUE(app->currentAlertSuppresionContexts.empty());

    registerMailModelServices();
    mf_updateAlertSuppressionContextsForReason(*screen, "test");
    EXPECT_EQ(app->currentAlertContexts, (std::set<std::string>{"mailbox:INBOX"}));
    EXPECT_EQ(app->currentAlertSuppresionContexts, (std::set<std::string>{"compose", "mailbox:INBOX"}));
}

// Background work asks the application's state through its services: a
// notification provider made while none are installed counts the
// application as away from the screen and its section shows the setting's
// default preview lines; once the shell has installed them, the
// application's own answers come through.
TEST_F(FetchGatingTest, TheNotificationProviderAsksTheApplicationsStateOnlyThroughItsServices) {
    showScreen();
    ASSERT_TRUE(app->isForeground());
    gnd::GndUserDefaults::standardUserDefaults().setObjectForKey(prim::num(4), "LinesOfPreviewKey");
    ASSERT_EQ(app->linesOfText(true), 4);

    MailAppServices::setShared(nullptr);
    auto unattached = MFMailDataProvider::init();
    EXPECT_EQ(unattached->postingDelay(), 60.0) << "the suspended delay";
    EXPECT_EQ(unattached->sectionParameters().messageNumberOfLines, 2);

    registerMailModelServices();
    auto attached = MFMailDataProvider::init();
    EXPECT_EQ(attached->postingDelay(), 2.0) << "the foreground delay";
    EXPECT_EQ(attached->sectionParameters().messageNumberOfLines, 4);

    gnd::GndUserDefaults::standardUserDefaults().removeObjectForKey("LinesOfPreviewKey");
    app->linesOfText(true);
}

// The dark-wake fetch keeps the date of its additional mailboxes in the
// application's metadata store, reached through the services: nothing is
// kept or read while none are installed.
TEST_F(FetchGatingTest, TheDarkWakeFetchDateReachesTheMetadataStoreOnlyThroughTheServices) {
    installDarkWakeProcessors();
    auto environment = AutoFetchEnvironment::platform();
    auto storage = MailPersistentStorage::sharedStorage();
    storage->setLastAdditionalMailboxesFetchDate(nullptr);

    MailAppServices::setShared(nullptr);
    environment.setLastAdditionalMailboxesFetchDate(100);
    EXPECT_FALSE(storage->lastAdditionalMailboxesFetchDate());
    EXPECT_FALSE(environment.lastAdditionalMailboxesFetchDate());

    registerMailModelServices();
    environment.setLastAdditionalMailboxesFetchDate(200);
    ASSERT_TRUE(storage->lastAdditionalMailboxesFetchDate());
    EXPECT_EQ(storage->lastAdditionalMailboxesFetchDate()->secondsSinceReferenceDate(), 200);
    EXPECT_EQ(environment.lastAdditionalMailboxesFetchDate(), std::optional<double>(200));
    storage->waitForPendingSaves();
}

// The conversation view ranks the copies of a message by the favourites,
// which it asks through the background hooks: nothing while none are
// installed, the favourites manager's accounts once the shell has
// installed them (one sent mailbox, found or not, per visible account).
TEST_F(FetchGatingTest, TheConversationsFavouriteRankingReachesTheFavouritesOnlyThroughTheHooks) {
    auto favorites = FavoritesManager::sharedInstance();
    favorites->reloadWithAccounts({imapAccount()});
    const auto visibleAccounts = favorites->visibleItemsOfType(ItemTypeAccount).size();
    ASSERT_GT(visibleAccounts, 0u);

    MailBackgroundHooks::install({});
    auto none = MailBackgroundHooks::installed().favoriteMailboxRanking();
    EXPECT_TRUE(none.favoriteMailboxes.empty());
    EXPECT_TRUE(none.visibleAccountsSentMailboxes.empty());
    EXPECT_TRUE(none.hiddenAccountsInboxes.empty());

    registerMailModelServices();
    EXPECT_EQ(MailBackgroundHooks::installed().favoriteMailboxRanking().visibleAccountsSentMailboxes.size(),
              visibleAccounts);
}

// ---- Sounds -------------------------------------------------------------------------

TEST_F(FetchGatingTest, SentSoundOnlyWhenSomethingWasSent) {
    gnd::GndNotification n;
    n.name = "MFDeliveryQueueProcessingFinishedNotification";
    app->_deliveryQueueProcessingFinished(n); // no user info
    n.userInfo = prim::dict({{"sent", prim::array({})}, {"playSound", true}});
    app->_deliveryQueueProcessingFinished(n);
    EXPECT_TRUE(compose::MFSoundController::recordedPlays().empty());
}

TEST_F(FetchGatingTest, NewMailSoundPlaysOnlyInTheForegroundForTheVisibleContexts) {
    auto sound = [](const char* context) {
        gnd::GndNotification n;
        n.name = kMFMailNewBulletinSoundName;
        n.userInfo = prim::dict({{kMFMailNewBulletinSoundAlertContextsKey, prim::set({context})},
                                 {kMFMailNewBulletinSoundAlertSuppressionContextsKey, prim::set({})},
                                 {kMFMailNewBulletinSoundAccountIDOfSoundToPlayKey, "imap-1"},
                                 {kMFMailNewBulletinSoundLoudestStateKey, 3}});
        return n;
    };
    app->mf_updateCurrentContextsSuppressedContexts({"inbox-imap-1"}, {});
    app->_newBulletinSoundSent(sound("inbox-imap-1"));
    EXPECT_TRUE(compose::MFSoundController::recordedPlays().empty()) << "not in the foreground yet";

    showScreen();
    ASSERT_EQ(app->applicationState(), tv::TVApplicationState::Active);
    app->mf_updateCurrentContextsSuppressedContexts({"inbox-imap-1"}, {});
    app->_newBulletinSoundSent(sound("inbox-other"));
    EXPECT_TRUE(compose::MFSoundController::recordedPlays().empty()) << "another screen's mail";
    app->_newBulletinSoundSent(sound("inbox-imap-1"));
    auto plays = compose::MFSoundController::recordedPlays();
    ASSERT_EQ(plays.size(), 1u);
    EXPECT_EQ(plays[0].sound, "new-mail");
    EXPECT_EQ(plays[0].style, 3);
    EXPECT_EQ(plays[0].accountID, "imap-1");
}

// New mail about the mailbox on screen does not alert at the home screen as
// well (the application plays its own sound); once the application is off
// screen it alerts again.
TEST_F(FetchGatingTest, TheHomeScreenDoesNotAlertForTheMailboxOnScreen) {
    int32_t status = noticehub::kNHUnavailable;
    (void)noticehub::copyShownBulletins(&status); // starts this root's hub
    ASSERT_EQ(status, noticehub::kNHOK);
    auto queue = dispatch::Queue::create("com.corvex.test.quiet-mail-provider");
    // Posts by hand what the case wants shown.
    auto provider = std::make_shared<noticehub::NHEmptyDataProvider>(kMFQuillonBundleIdentifier);
    auto connection = noticehub::NHDataProviderConnection::create("com.corvex.test.quillon-screen", queue);
    ASSERT_TRUE(connection);
    auto proxy = connection->addDataProvider(provider);
    // The hub asks a new provider what it shows, and this one answers
    // nothing: a post that comes ahead of that question is taken off the
    // screen by the answer. The hub's cleared-info call comes after all of
    // the registration's, so its turn means the answer has been taken.
    auto registered = std::make_shared<std::atomic<bool>>(false);
    proxy->updateClearedInfoWithHandler([registered](const prim::Ref<prim::Dictionary>& stored) {
        *registered = true;
        return stored;
    });
    ASSERT_TRUE(testing::waitFor([&] { return registered->load(); }, 20s));
    const std::string inbox = "x-corvex-mailbox://imap-1/INBOX";
    auto newMail = [&](const std::string& id) {
        noticehub::NHBulletinRequest r;
        r.recordID = id;
        r.sectionID = kMFQuillonBundleIdentifier;
        r.title = "New mail " + id;
        r.date = noticehub::Clock::now();
        r.alertSuppressionContexts = {inbox};
        r.sound = noticehub::NHSound::withToneAlertConfiguration({ringtoneshelf::kToneAlertTypeNewMail, "imap-1"});
        proxy->addBulletinInterrupt(r, true);
    };
    auto shown = [](const std::string& id) -> std::optional<noticehub::ShownBulletin> {
        for (auto& b : noticehub::copyShownBulletins())
            if (b.request.recordID == id) return b;
        return std::nullopt;
    };
    auto handedOver = [&] { return app->globalQueueWork->wait(dispatch::Clock::now() + 20s); };

    showScreen();
    app->mf_updateCurrentContextsSuppressedContexts({inbox}, {inbox});
    ASSERT_TRUE(handedOver());
    const size_t playedBefore = ringtoneshelf::copyPlayedToneAlerts().size();
    // Each bulletin is read once, when it shows.
    std::optional<noticehub::ShownBulletin> onScreen, offScreen;
    newMail("on-screen");
    ASSERT_TRUE(testing::waitFor([&] { return (onScreen = shown("on-screen")).has_value(); }, 20s));
    EXPECT_FALSE(onScreen->interrupted) << "shown without alerting";
    EXPECT_EQ(ringtoneshelf::copyPlayedToneAlerts().size(), playedBefore);

    app->enterBackground(); // no delegate: only the state changes
    app->MailAppLifecycle::applicationDidEnterBackground(*app);
    ASSERT_TRUE(handedOver());
    newMail("off-screen");
    ASSERT_TRUE(testing::waitFor([&] { return (offScreen = shown("off-screen")).has_value(); }, 20s));
    EXPECT_TRUE(offScreen->interrupted);
    EXPECT_EQ(ringtoneshelf::copyPlayedToneAlerts().size(), playedBefore + 1);
    connection->invalidate();
}

TEST_F(FetchGatingTest, BulletinDataProviderStartsOnce) {
    app->bulletinsDataProvider.reset();
    app->startBulletinDataProvider();
    auto provider = app->bulletinsDataProvider;
    ASSERT_TRUE(provider);
    EXPECT_TRUE(provider->isStarted());
    app->startBulletinDataProvider();
    EXPECT_EQ(app->bulletinsDataProvider, provider);
}

// ---- Free space -----------------------------------------------------------------------

TEST_F(FetchGatingTest, LowDiskAlertIsShownWhileFreeSpaceIsCriticalAndGoneWhenItRecovers) {
    showScreen();
    app->_freeSpaceStatusDidChange(freeSpace(true));
    EXPECT_FALSE(app->lowDiskAlertController) << "adequate without an alert does nothing";

    app->_freeSpaceStatusDidChange(freeSpace(false));
    auto alert = app->lowDiskAlertController;
    ASSERT_TRUE(alert);
    EXPECT_TRUE(alertIsOnScreen());
    EXPECT_EQ(alert->title(), "Storage Almost Full");
    ASSERT_EQ(alert->actions().size(), 1u) << "one action: the alert blocks until space returns";
    EXPECT_EQ(alert->actions()[0]->title(), "Settings");

    // A second critical report, from another thread, shows no second alert.
    std::atomic<bool> done{false};
    std::thread other([&] {
        app->_freeSpaceStatusDidChange(freeSpace(false)); // waits for the main thread
        done = true;
    });
    EXPECT_TRUE(spinUntil([&] { return done.load(); }));
    other.join();
    EXPECT_EQ(app->lowDiskAlertController, alert);

    app->_freeSpaceStatusDidChange(freeSpace(true));
    EXPECT_FALSE(app->lowDiskAlertController);
    EXPECT_FALSE(alertIsOnScreen());
}

TEST_F(FetchGatingTest, CriticalFreeSpaceAtForegroundShowsTheAlertInsteadOfFetching) {
    showScreen();
    auto monitor = app->freeSpaceMonitor;
    ASSERT_TRUE(monitor);
    // The process's monitor: later cases find the disk as it really is.
    struct Restore {
        decltype(MailAppController::freeSpaceMonitor) monitor;
        ~Restore() { monitor->setFreeBytesOverride(std::nullopt); }
    } restore{monitor};
    monitor->setFreeBytesOverride(1024); // critically full
    spin(100ms);
    ASSERT_FALSE(app->lowDiskAlertController);
    app->_beginAutoFetchIfViable();
    ASSERT_TRUE(spinUntil([&] { return app->lowDiskAlertController != nullptr; }));
    EXPECT_TRUE(alertIsOnScreen());

    // Entering the background takes the alert down.
    app->MailAppLifecycle::applicationDidEnterBackground(*app);
    EXPECT_FALSE(app->lowDiskAlertController);
}

TEST_F(FetchGatingTest, SettingsActionClearsTheAlert) {
    showScreen();
    app->_presentLowDiskAlertController();
    auto alert = app->lowDiskAlertController;
    ASSERT_TRUE(alert);
    EXPECT_TRUE(alert->pressActionWithTitle("Settings"));
    EXPECT_FALSE(app->lowDiskAlertController);
    EXPECT_FALSE(alertIsOnScreen());
}

} // namespace
} // namespace tessel::quillon
