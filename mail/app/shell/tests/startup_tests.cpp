// Start-up of the application: the program refuses to run before the first
// unlock, announces itself system-wide before it reports the end of launch,
// and builds its window and view-controller hierarchy only in a foreground
// launch.
#include "mail/app/shell/mail_app_controller.h"

#include "mail/app/conversation/compose_button_item.h"
#include "mail/app/conversation/mf_key_command_registry.h"
#include "mail/app/mailboxes/favorites_manager.h"
#include "mail/app/mailboxes/mailbox_picker_controller.h"
#include "mail/app/model/mf_address_scanner.h"
#include "mail/app/scenes/cards/mf_application_scene_controller.h"
#include "mail/app/scenes/transfer/mf_transfer_split_view_controller.h"
#include "mail/app/shell/account_setup_controller.h"
#include "mail/app/shell/mail_navigation_controller.h"
#include "mail/app/shell/mail_split_view_controller.h"
#include "mail/app/shell/mf_user_activity_router.h"
#include "mail/app/shell/tests/app_fixture.h"
#include "mail/app/shell/tests/screen_kept.h"

#include "platform/accounts/corvex_account_manager.h"
#include "platform/base/paths.h"
#include "platform/base/process.h"
#include "platform/foundation/gnd_notification_center.h"
#include "platform/foundation/gnd_user_defaults.h"
#include "platform/lockvault/lockvault.h"
#include "platform/mailengine/mf_account.h"
#include "platform/mailengine/mf_local_account.h"
#include "platform/letteraid/letteraid.h"
#include "platform/notify/notify.h"
#include "platform/primlib/plist.h"
#include "platform/runloop/runloop.h"
#include "platform/testing/helper_process.h"
#include "platform/testing/test_case.h"
#include "platform/testing/testing.h"
#include "platform/timezone/locale_setting.h"
#include "platform/touchviews/tv_dump.h"
#include "platform/touchviews/tv_snapshot_view.h"
#include "platform/touchviews/tv_view_animation.h"

#include <gtest/gtest.h>

#include <csignal>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <chrono>
#include <memory>
#include <optional>
#include <set>
#include <filesystem>
#include <string>
#include <vector>

namespace tessel::quillon {
namespace {

namespace fs = std::filesystem;

// A check registration for the launch announcement, its first (always
// "changed") answer already taken.
int watchLaunchAnnouncement() {
    int token = 0;
    EXPECT_EQ(notify::registerCheck(kQuillonLaunchNotification, &token), notify::kOK);
    bool changed = false;
    notify::check(token, &changed);
    return token;
}

bool announced(int token) {
    bool changed = false;
    EXPECT_EQ(notify::check(token, &changed), notify::kOK);
    return changed;
}

std::string allLogText() {
    std::string text;
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(paths::logDir(), ec))
        text += tessel::testing::readFile(entry.path());
    return text;
}

// How often a line was logged: the logs are the process's, and a case counts
// from what the earlier cases left.
size_t timesLogged(const std::string& line) {
    const std::string log = allLogText();
    size_t n = 0;
    for (size_t at = log.find(line); at != std::string::npos; at = log.find(line, at + line.size())) ++n;
    return n;
}

// Where each name appears in `text`, in order; fails when one is missing or
// out of order.
void expectInOrder(const std::string& text, const std::vector<std::string>& names) {
    size_t at = 0;
    for (const auto& name : names) {
        size_t found = text.find(name, at);
        ASSERT_NE(found, std::string::npos) << name << " missing or out of order in:\n" << text;
        at = found + name.size();
    }
}

TEST(QuillonProgramTest, BeforeTheFirstUnlockTheProgramExitsAtOnce) {
    // The lock state is the root's, which earlier cases unlocked.
    ASSERT_TRUE(lockvault::simulateBoot());
    ASSERT_FALSE(lockvault::isUnlockedSinceBoot()) << "a device just booted";
    int token = watchLaunchAnnouncement();
    const std::string base = (tessel::testing::testRoot() / "screen").string();
    fs::remove(base + ".txt"); // an earlier case's screen
    const std::string refusal = "Exiting: device has not been unlocked after boot.";
    const size_t refusedBefore = timesLogged(refusal);
    tessel::testing::HelperProcess quillon("Quillon", {"--dump-screen", base});
    EXPECT_EQ(quillon.wait(), 0);
    EXPECT_FALSE(announced(token)) << "nothing runs before the first unlock";
    EXPECT_FALSE(fs::exists(base + ".txt"));
    EXPECT_EQ(timesLogged(refusal), refusedBefore + 1);
}

// The program starts on a root as a first start finds it (accounts that
// earlier cases left would show their list, whose screens the dump takes
// from the demo's mail), a root of its own: what it saves (its cards'
// autosaves and scene, its defaults) the in-process launches of later
// cases would restore. It shares the running services, the lock state and
// the logs of this one.
fs::path programRoot(const std::string& name) {
    const auto root = tessel::testing::caseDirectory(name);
    fs::create_directories(root);
    fs::create_directories(tessel::testing::testRoot() / "var");
    for (const char* shared : {"var", "System"})
        if (fs::exists(tessel::testing::testRoot() / shared))
            fs::create_directory_symlink(tessel::testing::testRoot() / shared, root / shared);
    return root;
}

TEST(QuillonProgramTest, AfterTheFirstUnlockTheProgramAnnouncesItselfAndShowsItsWindow) {
    const auto root = programRoot("quillon-program");
    ASSERT_TRUE(lockvault::setLockState(lockvault::kLockStateUnlocked));
    // Locked again: what counts is the first unlock since boot.
    ASSERT_TRUE(lockvault::setLockState(lockvault::kLockStateLocked));
    const std::string refusal = "Exiting: device has not been unlocked";
    const size_t refusedBefore = timesLogged(refusal);
    int token = watchLaunchAnnouncement();
    const std::string base = (tessel::testing::testRoot() / "screen").string();
    tessel::testing::HelperProcess quillon("Quillon", {"--dump-screen", base}, root,
                                           tessel::testing::HelperProcess::Output::WithErrors);
    const int status = quillon.wait();
    EXPECT_EQ(status, 0) << quillon.readRest();
    EXPECT_TRUE(announced(token));
    std::string text = tessel::testing::readFile(base + ".txt");
    EXPECT_EQ(text.rfind("MFWindow", 0), 0u) << text;
    EXPECT_NE(tessel::testing::readFile(base + ".svg").find("<svg"), std::string::npos);
    EXPECT_EQ(tessel::testing::readFile(base + ".png").rfind("\x89PNG\r\n\x1a\n", 0), 0u);
    // The mailbox picker as it shows on launch, beside the first screen.
    const auto picker = (tessel::testing::testRoot() / "mailboxes").string();
    std::string pickerText = tessel::testing::readFile(picker + ".txt");
    EXPECT_EQ(pickerText.rfind("MFWindow", 0), 0u) << pickerText;
    EXPECT_NE(pickerText.find("text=\"Mailboxes\""), std::string::npos) << pickerText;
    EXPECT_EQ(tessel::testing::readFile(picker + ".png").rfind("\x89PNG\r\n\x1a\n", 0), 0u);
    EXPECT_EQ(timesLogged(refusal), refusedBefore);
}

// The performance-test runner's way in: a named test starts once launch has
// finished, its testing calls come out as lines, and the process ends with
// the test's result.
TEST(QuillonProgramTest, ARunTestStartsTheNamedTestAndEndsWithItsResult) {
    const auto root = programRoot("quillon-run-test");
    ASSERT_TRUE(lockvault::setLockState(lockvault::kLockStateUnlocked));
    struct Case {
        std::vector<std::string> args;
        int status;
        std::string expected;
    };
    const std::vector<Case> cases = {
        // A tablet-only test on a phone fails, with no reason of its own.
        {{"--run-test", "ScrollMessagesInEditMode", "--test-option", "iterations=1"},
         1,
         "failed ScrollMessagesInEditMode: Not Specified\n"},
        {{"--run-test", "Theirs"}, 1, "--run-test: Theirs is not a test of the application"},
        {{"--run-test", "Theirs", "--test-option", "iterations"}, 2, "--test-option needs <key>=<value>"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args[1]);
        tessel::testing::HelperProcess quillon("Quillon", c.args, root, tessel::testing::HelperProcess::Output::WithErrors);
        const std::string output = quillon.readRest();
        EXPECT_EQ(quillon.wait(std::chrono::seconds(150)), c.status) << output;
        EXPECT_NE(output.find(c.expected), std::string::npos) << output;
    }
}

// A second Quillon on a root where one runs ends at once and says why; the
// first runs on, alone.
TEST(QuillonProgramTest, ASecondQuillonOnTheSameRootEndsAtOnceAndSaysWhy) {
    const auto root = programRoot("quillon-twice");
    ASSERT_TRUE(lockvault::setLockState(lockvault::kLockStateUnlocked));
    int token = watchLaunchAnnouncement();
    // No account idles, so the first waits (up to two minutes) for a push
    // that does not come: it runs until the test ends it.
    const auto pushReady = root / "push-ready";
    auto first = std::make_unique<tessel::testing::HelperProcess>(
        "Quillon", std::vector<std::string>{"--push-ready", pushReady.string()}, root,
        tessel::testing::HelperProcess::Output::WithErrors);
    const pid_t firstPid = first->pid();
    if (!tessel::testing::waitFor([&] { return announced(token); }, std::chrono::seconds(90))) {
        first->kill();
        FAIL() << "the first Quillon did not launch: " << first->readRest();
    }

    const std::string base = (root / "second-screen").string();
    tessel::testing::HelperProcess second("Quillon", {"--dump-screen", base}, root,
                                          tessel::testing::HelperProcess::Output::WithErrors);
    const std::string said = second.readRest();
    EXPECT_EQ(second.wait(std::chrono::seconds(60)), 1) << said;
    EXPECT_NE(said.find("another Quillon (pid " + std::to_string(firstPid) + ") is already running for"),
              std::string::npos)
        << said;
    EXPECT_FALSE(announced(token)) << "the second one launched";
    EXPECT_FALSE(fs::exists(base + ".txt")) << "the second one drew its screen";
    // Still running and still the holder (a process that ended, reaped or
    // not, holds no lock).
    EXPECT_FALSE(process::tryLockFile(paths::runDir() / "quillon.lock")) << "the first one ended";

    first.reset(); // killed and reaped
    EXPECT_FALSE(process::isAlive(firstPid));
    // Its end frees the root for the next Quillon.
    EXPECT_TRUE(process::tryLockFile(paths::runDir() / "quillon.lock"));
}

class InProcessLaunchTest : public ::testing::Test {
protected:
    void SetUp() override {
        runloop::RunLoop::setMainThread();
        launchToken = watchLaunchAnnouncement();
        didFinishObserver = gnd::GndNotificationCenter::defaultCenter().addObserverForName(
            kMailApplicationDidFinishLaunchingNotification, nullptr, nullptr, [this](const gnd::GndNotification& n) {
                events.push_back(announced(launchToken) ? "launch announced, then did finish" : "did finish alone");
                didFinishObject = n.object;
            });
        app = MailAppController::create();
        app->setDelegate(app);
    }
    void TearDown() override {
        gnd::GndNotificationCenter::defaultCenter().removeObserver(didFinishObserver);
        releaseApplication(app);
    }

    int launchToken = 0;
    gnd::GndObserverToken didFinishObserver = 0;
    std::vector<std::string> events;
    const void* didFinishObject = nullptr;
    std::shared_ptr<MailAppController> app;
};

TEST_F(InProcessLaunchTest, ForegroundLaunchAnnouncesThenFinishesAndBuildsTheHierarchy) {
    // A launch with no account (earlier cases of the process may have left some).
    ASSERT_TRUE(mail::MailAccount::setMailAccounts({}).ok());
    ASSERT_TRUE(app->launchWithOptions(prim::Dictionary::make()) == false) << "no option asks for anything";
    ASSERT_EQ(events, std::vector<std::string>{"launch announced, then did finish"});
    EXPECT_EQ(didFinishObject, static_cast<const void*>(app.get()));
    EXPECT_FALSE(app->finishedLaunching) << "launch finishes on the main queue's next turn";
    ASSERT_TRUE(runloop::RunLoop::main().runUntil([&] { return app->finishedLaunching; }, std::chrono::seconds(10)));

    ASSERT_TRUE(app->window);
    EXPECT_TRUE(app->window->isKeyWindow());
    EXPECT_EQ(app->window->rootViewController(), app->rootViewController());
    ASSERT_TRUE(app->sceneController);
    EXPECT_TRUE(app->mailSplitViewController && app->masterNavigationController && app->detailNavigationController);
    EXPECT_TRUE(app->userActivityRouter);
    EXPECT_TRUE(app->errorHandler && app->keyCommandRegistry && app->accountsProvider && app->autosavingLock);
    // The lower screens reach the application's registry and split view
    // through the sources its start installed.
    EXPECT_EQ(MFKeyCommandRegistry::globalRegistry(), app->keyCommandRegistry);
    auto columns = MFTransferSplitViewController::applicationSplitView();
    EXPECT_EQ(columns.splitView, app->mailSplitViewController);
    EXPECT_EQ(columns.multiColumnController, app->mailSplitViewController->multiColumnController());
    EXPECT_EQ(columns.detailNavigationController, app->mailSplitViewController->messageDetailNavController());
    auto transfer = MFTransferSplitViewController::initWithMessages({});
    transfer->setUsePushFromLeftPresentation(true);
    EXPECT_EQ(transfer->transitioningDelegate(), app->sceneController);
    transfer->setUsePushFromLeftPresentation(false);
    EXPECT_FALSE(transfer->transitioningDelegate());
    // The hierarchy as the platform prints it: the card stack over the split
    // view, whose primary column holds the list navigation with the mailbox
    // list (a phone shows the primary column only). With no account, account
    // setup is presented over it.
    const std::string hierarchy = app->sceneController->printHierarchy();
    expectInOrder(hierarchy, {"MFApplicationSceneController", "MailSplitViewController",
                              "TVMultiColumnViewController", "MailNavigationController", "MailboxPickerController",
                              "presented", "AccountSetupController"});
    EXPECT_EQ(app->mailSplitViewController->messageDetailNavController(), app->detailNavigationController);
    EXPECT_EQ(app->mailSplitViewController->messageListNavController(), app->masterNavigationController);
    auto setup = app->sceneController->presentedViewController();
    ASSERT_TRUE(setup);
    EXPECT_EQ(setup, std::static_pointer_cast<tv::TVViewController>(app->accountSetupController));
    // Selecting the default mailbox again does not present setup a second time.
    app->selectDefaultMailbox();
    EXPECT_EQ(app->sceneController->presentedViewController(), setup);
    EXPECT_EQ(app->sceneController->printHierarchy().find("AccountSetupController", hierarchy.find("AccountSetupController") + 1),
              std::string::npos);
    std::string dump = tv::TVViewTreeDump(*app->window);
    EXPECT_EQ(dump.rfind("MFWindow", 0), 0u) << dump;
    // The badge and quick actions wait for the delayed start-up tasks.
    EXPECT_FALSE(app->badgeController);
    EXPECT_FALSE(app->appShortcutProvider);
}

// On a wide screen the move screen, asked to push from the left, is
// presented by the scene controller's animators: its columns slide in from
// the leading edge over a still of the application's own, the detail
// column hidden meanwhile, and the presentation ends when they get there;
// its dismissal slides a still of them back out. Right to left, the
// leading edge is the right one and the shadow falls on the left.
TEST_F(InProcessLaunchTest, OnATabletTheMoveScreenPushesInFromTheLeadingEdgeAndBackOut) {
    quillon::testing::ScreenKept screen;
    tv::TVScreen::mainScreen().setBounds({0, 0, 1366, 1024});
    tv::TVScreen::mainScreen().setIdiom(tv::TVUserInterfaceIdiom::Pad);
    tv::TVScreen::mainScreen().setScale(2);
    ASSERT_TRUE(mail::MailAccount::setMailAccounts({}).ok());
    app->launchWithOptions(prim::Dictionary::make());
    ASSERT_TRUE(runloop::RunLoop::main().runUntil([&] { return app->finishedLaunching; }, std::chrono::seconds(10)));
    ASSERT_TRUE(tv::TVRenderLoop::shared().waitForAnimationsToEnd());
    auto detail = app->mailSplitViewController->messageDetailNavController();
    ASSERT_TRUE(detail && detail->viewIfLoaded() && detail->view()->window()) << "the detail column shows on a tablet";
    auto& loop = tv::TVRenderLoop::shared();
    tv::TVManualClockScope clock;
    struct Case {
        bool rightToLeft;
        double shadowOffsetX;
    };
    for (const Case c : {Case{false, 3}, Case{true, -3}}) {
        SCOPED_TRACE(c.rightToLeft ? "right to left" : "left to right");
        if (c.rightToLeft) {
            tv::TVTraitCollection traits;
            traits.layoutDirection = tv::TVUserInterfaceLayoutDirection::RightToLeft;
            app->window->setTraitCollection(traits);
        }
        auto transfer = MFTransferSplitViewController::initWithMessages({});
        transfer->setUsePushFromLeftPresentation(true);
        bool presented = false;
        detail->presentViewControllerAnimatedCompletion(transfer, true, [&] { presented = true; });
        ASSERT_TRUE(transfer->multiColumnController());
        auto columns = transfer->multiColumnController()->view();
        auto parent = columns->superview();
        ASSERT_TRUE(parent);
        const tv::TVRect end = columns->frame();
        ASSERT_GT(end.width(), 0);
        // The still of the application's columns lies just under the sliding ones.
        const auto& siblings = parent->subviews();
        const auto at = std::find(siblings.begin(), siblings.end(), columns);
        ASSERT_NE(at, siblings.begin());
        auto still = std::dynamic_pointer_cast<tv::TVSnapshotView>(*(at - 1));
        ASSERT_TRUE(still) << "a snapshot under the sliding columns";
        EXPECT_TRUE(parent->clipsToBounds());

        loop.advance(0.15);
        ASSERT_TRUE(tv::TVRenderLoop::runPostedCompletions());
        const double x = columns->presentationFrame().origin.x;
        if (c.rightToLeft) {
            EXPECT_GT(x, end.origin.x + 1);
            EXPECT_LT(x, end.origin.x + end.width() - 1);
        } else {
            EXPECT_LT(x, end.origin.x - 1);
            EXPECT_GT(x, end.origin.x - end.width() + 1);
        }
        EXPECT_DOUBLE_EQ(columns->shadowOpacity(), 0.5);
        EXPECT_EQ(columns->shadowOffset(), (tv::TVSize{c.shadowOffsetX, 0}));
        ASSERT_TRUE(columns->shadowPath());
        EXPECT_EQ(columns->shadowPath()->rect, columns->bounds());
        EXPECT_FALSE(columns->clipsToBounds());
        EXPECT_EQ(detail->view()->alpha(), 0) << "the detail column is hidden while the screen slides";
        EXPECT_TRUE(app->sceneController->isShowingWallpaperBackground());
        EXPECT_FALSE(presented);
        EXPECT_TRUE(transfer->isBeingPresented());

        ASSERT_TRUE(loop.advanceAndRunCompletions(1));
        EXPECT_TRUE(presented);
        EXPECT_EQ(transfer->appearanceState(), tv::TVAppearanceState::Appeared);
        EXPECT_EQ(columns->presentationFrame(), end);
        EXPECT_FALSE(still->superview());
        EXPECT_TRUE(columns->clipsToBounds());
        EXPECT_FALSE(columns->shadowPath());
        EXPECT_EQ(detail->view()->alpha(), 1);

        // Out again: a still of the columns slides towards the leading edge
        // in the transition's container while the screen gives way to it.
        bool dismissed = false;
        transfer->dismissViewControllerAnimatedCompletion(true, [&] { dismissed = true; });
        auto container = transfer->view()->superview();
        ASSERT_TRUE(container);
        auto leaving = std::dynamic_pointer_cast<tv::TVSnapshotView>(container->subviews().back());
        ASSERT_TRUE(leaving);
        EXPECT_EQ(leaving->shadowOffset(), (tv::TVSize{c.shadowOffsetX, 0}));
        EXPECT_TRUE(transfer->view()->isHidden());
        loop.advance(0.15);
        ASSERT_TRUE(tv::TVRenderLoop::runPostedCompletions());
        const double left = leaving->presentationFrame().origin.x - end.origin.x;
        EXPECT_GT(std::abs(left), 1);
        EXPECT_LT(std::abs(left), end.width() - 1);
        EXPECT_EQ(left < 0, !c.rightToLeft) << "towards the leading edge";
        EXPECT_FALSE(dismissed);
        ASSERT_TRUE(loop.advanceAndRunCompletions(1));
        EXPECT_TRUE(dismissed);
        EXPECT_FALSE(transfer->view()->window());
        EXPECT_FALSE(transfer->view()->isHidden());
        EXPECT_FALSE(detail->presentedViewController());
    }
}

// On a phone the split view is collapsed: the mailbox picker's toolbar, as
// its navigation controller shows it, ends with the compose button, and a
// tap on it opens a new message.
TEST_F(InProcessLaunchTest, CollapsedThePickersComposeButtonOpensANewMessage) {
    ASSERT_TRUE(mail::MailAccount::setMailAccounts({}).ok());
    app->launchWithOptions(prim::Dictionary::make());
    ASSERT_TRUE(runloop::RunLoop::main().runUntil([&] { return app->finishedLaunching; }, std::chrono::seconds(10)));
    ASSERT_TRUE(app->mailSplitViewController->isCollapsed());
    // Past account setup, back at the mailboxes.
    app->sceneController->dismissViewControllerAnimatedCompletion(false, nullptr);
    auto nav = app->masterNavigationController;
    nav->popToRootViewControllerAnimated(false);
    ASSERT_TRUE(runloop::RunLoop::main().runUntil(
        [&] { return nav->topViewController() == app->mailboxPickerController && !nav->toolbar()->items().empty(); },
        std::chrono::seconds(10)));
    auto compose = std::dynamic_pointer_cast<ComposeButtonItem>(nav->toolbar()->items().back());
    ASSERT_TRUE(compose) << "the toolbar ends with the compose button";
    EXPECT_FALSE(nav->isToolbarHidden());
    compose->press();
    EXPECT_TRUE(runloop::RunLoop::main().runUntil([&] { return app->isComposeWindowActive(); }, std::chrono::seconds(10)));
    app->dismissAnyModalViewControllerOrPopoverAnimated(false);
}

TEST_F(InProcessLaunchTest, BackgroundLaunchBuildsNoWindowAndAnswersTheLaunchOptions) {
    // An earlier case's application may have had the process's one back end.
    MailAppController::resetBackEndInitializationForTesting();
    EXPECT_FALSE(app->launchWithOptions(nullptr, tv::TVApplicationState::Background));
    EXPECT_TRUE(events.empty()) << "a background launch does not report the end of launch";
    EXPECT_FALSE(app->window);
    EXPECT_FALSE(app->sceneController);
    EXPECT_FALSE(app->mailboxPickerController);
    EXPECT_TRUE(app->userActivityRouter) << "the router exists, without a mailbox list";
    EXPECT_TRUE(app->accountStatusManager) << "the back end is initialised in a background launch too";
    EXPECT_TRUE(app->suggestionsDataProvider) << "the suggestions service harvests here: its provider is made";

    struct Case {
        const char* name;
        std::vector<std::string> keys;
        bool answer;
    };
    const Case cases[] = {
        {"nothing", {}, false},
        {"user activity", {tv::TVApplicationLaunchOptionsUserActivityDictionaryKey}, true},
        {"search result domain only", {tv::TVApplicationLaunchOptionsSearchResultDomainKey}, false},
        {"search result domain and identifier",
         {tv::TVApplicationLaunchOptionsSearchResultDomainKey, tv::TVApplicationLaunchOptionsSearchResultIdentifierKey},
         true},
        {"shortcut item", {tv::TVApplicationLaunchOptionsShortcutItemKey}, true},
    };
    auto accountStatusManager = app->accountStatusManager;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto options = prim::Dictionary::make();
        for (const auto& key : c.keys) options->set(key, "x");
        EXPECT_EQ(app->applicationDidFinishLaunchingWithOptions(*app, options), c.answer);
    }
    EXPECT_EQ(app->accountStatusManager, accountStatusManager) << "the back end is initialised once";
    EXPECT_FALSE(app->window);
}

// Another process's change of the mail accounts (posted system-wide) reaches
// the launched application as a change of its accounts default, and no
// longer once the application has gone.
TEST_F(InProcessLaunchTest, AMailAccountsChangeOfAnotherProcessIsAChangeOfTheAccountsDefault) {
    MailAppController::resetBackEndInitializationForTesting();
    app->launchWithOptions(nullptr, tv::TVApplicationState::Background);
    ASSERT_NE(app->accountChangeNotificationToken, 0);
    std::vector<std::string> keys;
    auto observer = gnd::GndNotificationCenter::defaultCenter().addObserverForName(
        MailDefaultsChangedNotification, nullptr, nullptr, [&](const gnd::GndNotification& n) {
            if (n.object) keys.push_back(*static_cast<const std::string*>(n.object));
        });
    ASSERT_EQ(notify::post(letteraid::kMFMailAccountsChangedNotification), notify::kOK);
    const bool heard = runloop::RunLoop::main().runUntil([&] { return !keys.empty(); }, std::chrono::seconds(10));
    gnd::GndNotificationCenter::defaultCenter().removeObserver(observer);
    ASSERT_TRUE(heard);
    EXPECT_EQ(keys.front(), MailAccountsKey);
    EXPECT_EQ(app->lastDefaultImageUpdateReason, std::string("defaults changed: ") + MailAccountsKey);
    const int token = app->accountChangeNotificationToken;
    std::weak_ptr<MailAppController> gone = app;
    releaseApplication(app);
    ASSERT_TRUE(runloop::RunLoop::main().runUntil([&] { return gone.expired(); }, std::chrono::seconds(20)));
    EXPECT_FALSE(notify::isValidToken(token)) << "the application's end ends its registration";
}

// Another process's change of the CorvexAccount configuration: the launched
// application reads the CorvexAccount accounts again and takes it as a
// change of its accounts default.
TEST_F(InProcessLaunchTest, ACorvexAccountChangeReloadsItsAccountsAndTheMailAccounts) {
    MailAppController::resetBackEndInitializationForTesting();
    app->launchWithOptions(nullptr, tv::TVApplicationState::Background);
    ASSERT_NE(app->corvexAccountChangeNotificationToken, 0);
    auto& manager = accounts::CXAccountManager::sharedManager();
    manager.reloadAccounts();
    std::vector<std::string> keys;
    auto observer = gnd::GndNotificationCenter::defaultCenter().addObserverForName(
        MailDefaultsChangedNotification, nullptr, nullptr, [&](const gnd::GndNotification& n) {
            if (n.object) keys.push_back(*static_cast<const std::string*>(n.object));
        });
    auto store = accounts::ACAccountStore::defaultStore();
    ASSERT_TRUE(store->saveAccountSync(accounts::ACAccount("corvex-cloud", accounts::ACAccountTypeIdentifierCorvexAccount)).ok());
    const bool heard = runloop::RunLoop::main().runUntil([&] { return !keys.empty(); }, std::chrono::seconds(10));
    gnd::GndNotificationCenter::defaultCenter().removeObserver(observer);
    EXPECT_TRUE(store->removeAccount("corvex-cloud").ok());
    ASSERT_TRUE(heard);
    EXPECT_EQ(keys.front(), MailAccountsKey);
    bool reloaded = false;
    for (const auto& a : manager.accounts()) reloaded |= a.identifier() == "corvex-cloud";
    EXPECT_TRUE(reloaded) << "the CorvexAccount accounts were read again";
}

// A change of the system's locale reaches the application as a significant
// time change.
TEST_F(InProcessLaunchTest, ALocaleChangeIsASignificantTimeChange) {
    MailAppController::resetBackEndInitializationForTesting();
    app->launchWithOptions(nullptr, tv::TVApplicationState::Background);
    timezone::startPostingCurrentLocaleChanges();
    int changes = 0;
    auto observer = gnd::GndNotificationCenter::defaultCenter().addObserverForName(
        tv::TVApplicationSignificantTimeChangeNotification, app.get(), nullptr,
        [&](const gnd::GndNotification&) { ++changes; });
    ASSERT_TRUE(timezone::setDefaultLocaleIdentifier("fr_FR"));
    const bool heard = runloop::RunLoop::main().runUntil([&] { return changes > 0; }, std::chrono::seconds(10));
    gnd::GndNotificationCenter::defaultCenter().removeObserver(observer);
    EXPECT_TRUE(timezone::setDefaultLocaleIdentifier(std::nullopt));
    ASSERT_TRUE(heard);
    EXPECT_TRUE(app->deferredNetworkDefaultsRegistration) << "the first time change defers the network defaults";
}

// SyncAgents' re-listen request: only its active mail accounts register
// for push again, each as a job of the shared invocation queue.
class SyncAgentsMailAccount : public mail::LocalAccount {
public:
    explicit SyncAgentsMailAccount(bool syncAgents) : LocalAccount({}), syncAgents_(syncAgents) {}
    bool isSyncAgentsAccount() const override { return syncAgents_; }
    void startListeningForNotifications() override { ++listens; }
    std::atomic<int> listens{0};

private:
    bool syncAgents_;
};

TEST_F(InProcessLaunchTest, SyncAgentsReListenRegistersItsAccountsAgain) {
    MailAppController::resetBackEndInitializationForTesting();
    app->launchWithOptions(nullptr, tv::TVApplicationState::Background);
    ASSERT_NE(app->syncAgentsReListenNotificationToken, 0);
    auto syncAgents = std::make_shared<SyncAgentsMailAccount>(true);
    auto inactive = std::make_shared<SyncAgentsMailAccount>(true);
    auto other = std::make_shared<SyncAgentsMailAccount>(false);
    syncAgents->setIsActive(true);
    other->setIsActive(true);
    inactive->setIsActive(false);
    ASSERT_TRUE(mail::MailAccount::setMailAccounts({syncAgents, inactive, other}).ok());
    ASSERT_EQ(notify::post(mail::kSyncAgentsReListenForAccountsNotification), notify::kOK);
    const bool heard = runloop::RunLoop::main().runUntil([&] { return syncAgents->listens > 0; }, std::chrono::seconds(10));
    EXPECT_TRUE(backgroundJobsEnd());
    EXPECT_TRUE(mail::MailAccount::setMailAccounts({}).ok());
    ASSERT_TRUE(heard);
    EXPECT_EQ(syncAgents->listens, 1);
    EXPECT_EQ(inactive->listens, 0) << "not active";
    EXPECT_EQ(other->listens, 0) << "not a SyncAgents account";
}

TEST_F(InProcessLaunchTest, TheEngineAsksTheApplicationAsItsUserAgent) {
    auto agent = mail::MFUserAgent();
    ASSERT_TRUE(agent) << "the initialiser installs the application as the engine's user agent";
    EXPECT_EQ(agent.get(), static_cast<mail::MFUserAgentProtocol*>(app.get()));
    // The engine's questions are answered from the application's state.
    EXPECT_FALSE(agent->isForeground()) << "not yet active";
    app->becomeActive();
    EXPECT_TRUE(agent->isForeground());
    EXPECT_TRUE(agent->isQuillon() && agent->isAllowedToAccessProtectedData() && agent->canRegisterForZNVPush() &&
                agent->canUseSeekwellIndex());
    agent.reset();
    releaseApplication(app);
    EXPECT_FALSE(mail::MFUserAgent()) << "the engine does not keep a gone application";
}

TEST_F(InProcessLaunchTest, AnAccountThatLostItsIdentifierIsHealedAndKeepsItsNewOne) {
    // The accounts file as an older release may have left it: one entry
    // without a unique identifier.
    auto entry = prim::Dictionary::make();
    entry->set(mail::MailAccountTypeKey, prim::str("IMAPAccount"));
    entry->set(mail::MFMailAccountUsername, prim::str("lost-id"));
    entry->set(mail::MailAccountHostname, prim::str("127.0.0.1"));
    auto entries = prim::Array::make();
    entries->append(entry);
    auto file = prim::Dictionary::make();
    file->set("MailAccounts", entries);
    ASSERT_TRUE(prim::writePlistFile(mail::MailAccount::accountsFilePath(), *file, prim::PlistFormat::XML, 0600).ok());

    mail::MailAccount::reloadAccounts();
    auto accounts = mail::MailAccount::mailAccounts();
    ASSERT_EQ(accounts.size(), 1u) << "the application heals the entry instead of dropping it";
    const std::string healedId = accounts[0]->uniqueId();
    EXPECT_FALSE(healedId.empty());
    // The new identifier is written back: a later load finds the same account.
    mail::MailAccount::reloadAccounts();
    accounts = mail::MailAccount::mailAccounts();
    ASSERT_EQ(accounts.size(), 1u);
    EXPECT_EQ(accounts[0]->uniqueId(), healedId);
    ASSERT_TRUE(mail::MailAccount::setMailAccounts({}).ok());
}

TEST_F(InProcessLaunchTest, SelectedAccountsNameTheOnlyAccount) {
    auto one = mail::LocalAccount::create({});
    auto two = mail::LocalAccount::create({});
    auto single = std::make_shared<const MailAccountSet>(MailAccountSet{one});
    app->setSelectedAccounts(single);
    EXPECT_EQ(app->selectedAccounts, single);
    EXPECT_EQ(app->lastSelectedAccountId, one->uniqueId());
    app->setSelectedAccounts(std::make_shared<const MailAccountSet>(MailAccountSet{one, two}));
    EXPECT_TRUE(app->lastSelectedAccountId.empty()) << "two accounts name none";
    app->setSelectedAccounts(nullptr);
    EXPECT_FALSE(app->selectedAccounts);
    EXPECT_TRUE(app->lastSelectedAccountId.empty());
}

TEST(MailAppControllerTest, FirstUserSignalDumpsDiagnosticsAndTheSecondIsConsumed) {
    runloop::RunLoop::setMainThread();
    auto dumps = [] { return timesLogged("Dumping diagnostic information..."); };
    const size_t before = dumps();
    auto app = MailAppController::create();
    ::kill(::getpid(), SIGUSR2);
    ::kill(::getpid(), SIGUSR1);
    ASSERT_TRUE(runloop::RunLoop::main().runUntil([&] { return dumps() > before; }, std::chrono::seconds(10)));
    // Still running after SIGUSR2, and it logged nothing of its own.
    ::kill(::getpid(), SIGUSR2);
    runloop::RunLoop::main().runUntil([] { return false; }, std::chrono::milliseconds(200));
    EXPECT_EQ(dumps(), before + 1) << "one dump for one SIGUSR1";
    releaseApplication(app);
}

TEST(MailAppControllerTest, TheAddressScannerFollowsTheDefaultLibrary) {
    runloop::RunLoop::setMainThread();
    MessageAddressScanner::resetForTesting();
    auto app = MailAppController::create();
    EXPECT_EQ(MessageAddressScanner::sharedInstance()->library(), mail::MFMailMessageLibrary::defaultInstance())
        << "it takes back the recents of deleted messages";
    releaseApplication(app);
    MessageAddressScanner::resetForTesting();
}

TEST(MFWindowTest, TheListenerHearsEveryTouchAfterTheWindowHasDeliveredIt) {
    runloop::RunLoop::setMainThread();
    auto window = std::make_shared<MFWindow>(tv::TVRect{0, 0, 100, 100});
    window->makeKeyAndVisible();
    std::vector<size_t> heard;
    window->setTouchEventListener([&](const std::vector<tv::TVTouchPtr>& touches) { heard.push_back(touches.size()); });
    tv::TVEventInjector injector(window);
    injector.tap({10, 10});
    injector.flush();
    EXPECT_EQ(heard, (std::vector<size_t>{1, 1})) << "down and up, one touch each";
    window->setTouchEventListener(nullptr);
    injector.tap({20, 20});
    injector.flush();
    EXPECT_EQ(heard.size(), 2u) << "a cleared listener hears nothing";
}

// Accounts of a server nobody listens on: enough to be displayed.
std::vector<mail::MailAccountRef> makeImapAccounts(int count) {
    std::vector<mail::MailAccountRef> accounts;
    for (int i = 0; i < count; ++i) {
        auto account = mail::MailAccount::accountWithProperties({{mail::MailAccountTypeKey, "IMAPAccount"},
                                                                {mail::MailAccountUniqueIdKey, "acct-" + std::to_string(i)},
                                                                {mail::MFMailAccountUsername, "user" + std::to_string(i)},
                                                                {mail::MailAccountHostname, "127.0.0.1"},
                                                                {mail::MailAccountPortNumber, "9"}});
        EXPECT_TRUE(account);
        accounts.push_back(account);
    }
    return accounts;
}

TEST(MailAppControllerTest, LastAccountViewedChoosesTheAccountsOnceAndIsForgotten) {
    runloop::RunLoop::setMainThread();
    // Nothing remembered means no favourite an earlier case last selected.
    FavoritesManager::resetSharedInstanceForTesting();
    gnd::GndUserDefaults::standardUserDefaults().removeObjectForKey(kFavoritesLastSelectedItemKey);
    auto accounts = makeImapAccounts(2);
    // The accounts go with the case, also when it stops half-way: a later
    // case's mailboxes of "acct-1" would otherwise belong to one of them.
    struct ForgetAccounts {
        ~ForgetAccounts() { EXPECT_TRUE(mail::MailAccount::setMailAccounts({}).ok()); }
    } forget;
    ASSERT_TRUE(mail::MailAccount::setMailAccounts(accounts).ok());
    auto app = MailAppController::create();
    app->accountsProvider->reloadWithMailAccounts(mail::MailAccount::mailAccounts());
    ASSERT_EQ(app->accountsProvider->displayedAccounts().size(), 2u);
    const auto firstOrdered = app->accountsProvider->orderedAccounts().front();
    auto& defaults = gnd::GndUserDefaults::standardUserDefaults();

    struct Case {
        const char* name;
        std::optional<std::string> lastAccountViewed;
        std::set<std::string> expected;
    };
    const Case cases[] = {
        {"one account by its identifier", "acct-1", {"acct-1"}},
        {"every account", std::string(kMailAllAccountsIdentifier), {"acct-0", "acct-1"}},
        {"an account no longer displayed", "acct-gone", {firstOrdered->uniqueId()}},
        {"nothing remembered", std::nullopt, {firstOrdered->uniqueId()}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.lastAccountViewed)
            defaults.setObjectForKey(prim::String::make(*c.lastAccountViewed), "LastAccountViewed");
        auto chosen = app->accountsToSelect();
        ASSERT_TRUE(chosen);
        std::set<std::string> ids;
        for (const auto& account : *chosen) ids.insert(account->uniqueId());
        EXPECT_EQ(ids, c.expected);
        EXPECT_FALSE(defaults.hasValueForKey("LastAccountViewed")) << "the key is read once";
    }
    releaseApplication(app);
}

TEST(MailAppControllerTest, ColumnWidthsFollowTheScreen) {
    runloop::RunLoop::setMainThread();
    auto app = MailAppController::create();
    struct Case {
        const char* name;
        tv::TVUserInterfaceIdiom idiom;
        tv::TVRect bounds;
        std::vector<double> widths;
    };
    const Case cases[] = {
        {"phone", tv::TVUserInterfaceIdiom::Phone, {0, 0, 390, 844}, {320, 320}},
        {"small tablet", tv::TVUserInterfaceIdiom::Pad, {0, 0, 768, 1024}, {320, 320}},
        {"large tablet", tv::TVUserInterfaceIdiom::Pad, {0, 0, 1024, 1366}, {287, 375}},
        {"large tablet, landscape", tv::TVUserInterfaceIdiom::Pad, {0, 0, 1366, 1024}, {287, 375}},
    };
    auto& screen = tv::TVScreen::mainScreen();
    const auto savedBounds = screen.bounds();
    const auto savedIdiom = screen.idiom();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        screen.setIdiom(c.idiom);
        screen.setBounds(c.bounds);
        EXPECT_EQ(app->_multiColumnWidths(), c.widths);
    }
    screen.setIdiom(savedIdiom);
    screen.setBounds(savedBounds);
    EXPECT_TRUE(app->isQuillon());
    EXPECT_TRUE(app->isAllowedToAccessProtectedData());
    EXPECT_FALSE(app->isForeground()) << "not launched yet";
    releaseApplication(app);
}

} // namespace
} // namespace tessel::quillon
