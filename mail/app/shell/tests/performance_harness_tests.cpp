// The performance-test harness: names it does not know go to the default,
// named tests drive the real screens over a small library and record their
// testing calls in order, and a test whose screen is missing fails with its
// reason.
#include "mail/app/shell/mail_app_controller.h"
#include "mail/app/shell/mail_app_testing.h"
#include "mail/app/shell/compose_navigation_controller.h"
#include "mail/app/shell/mail_navigation_controller.h"

#include "mail/app/content/mf_animations.h"
#include "mail/app/list/mailbox_content_view_controller.h"
#include "mail/app/list/mf_swipable_table_view.h"
#include "mail/app/model/mail_change_manager.h"
#include "mail/app/model/mailbox_source.h"
#include "mail/app/scenes/cards/mf_application_scene_controller.h"
#include "platform/dispatch/dispatch.h"
#include "platform/foundation/gnd_notification_center.h"
#include "platform/layeranimator/layer_animator.h"
#include "platform/lockvault/lockvault.h"
#include "platform/log/log.h"
#include "platform/mailengine/mf_account.h"
#include "platform/runloop/runloop.h"
#include "platform/testing/test_case.h"
#include "platform/testing/testing.h"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

namespace tessel::quillon {
namespace {

using namespace std::chrono_literals;

std::vector<uint8_t> rfc822(const std::string& subject, int day) {
    std::string m = "From: Ann <ann@example.com>\r\nTo: me@example.com\r\nSubject: " + subject +
                    "\r\nDate: Mon, 0" + std::to_string(day) + " Jun 2026 09:00:00 +0000\r\nMessage-ID: <" + subject +
                    "@x>\r\nContent-Type: text/plain\r\n\r\nHello.\r\n";
    return {m.begin(), m.end()};
}

// The lines the lists' models, the conversation view's selection, the
// change manager and the harness logged since `mark`: where a delete stopped.
std::string changeActions(const tessel::testing::FileMark& mark) {
    std::istringstream in(mark.text());
    std::string line, out;
    while (std::getline(in, line))
        for (const char* part : {"#ChangeSetActions", "#Performance", "displaying conversation"})
            if (line.find(part) != std::string::npos) {
                out += line + "\n";
                break;
            }
    return out;
}

std::string describe(const MFTestingEvent& e) {
    switch (e.kind) {
    case MFTestingEvent::Kind::Started: return "started " + e.test;
    case MFTestingEvent::Kind::SubTestStarted: return "sub started " + e.subTest;
    case MFTestingEvent::Kind::SubTestFinished: return "sub finished " + e.subTest;
    case MFTestingEvent::Kind::Finished: return "finished " + e.test;
    case MFTestingEvent::Kind::Failed: return "failed " + e.test + ": " + e.failure;
    }
    return "";
}

class PerformanceHarnessTest : public ::testing::Test {
public:
    void SetUp() override {
        runloop::RunLoop::setMainThread();
        // The library's mailboxes belong to no account, so a delete is made
        // in place: under an account an earlier case left with the same
        // identifier it became a move to that account's trash, which this
        // library has not, and the failed move put the message back.
        ASSERT_TRUE(mail::MailAccount::setMailAccounts({}).ok());
        // The application runs after the first unlock: a locked device's
        // list does not read its rows.
        ASSERT_TRUE(lockvault::setLockState(lockvault::kLockStateUnlocked));
        ComposeNavigationController::setHostedInMailApplication(true);
        app = MailAppController::create();
        app->setDelegate(app);
        app->animationDragCoefficient = 0.01;
        app->plainDelayScale = 0.01;
        app->sceneController =
            MFApplicationSceneController::initWithPrimaryViewController(std::make_shared<tv::TVViewController>());
        app->sceneController->setSceneDelegate(app);
        app->window = std::make_shared<MFWindow>(tv::TVRect{{0, 0}, {390, 844}});
        app->window->setRootViewController(app->sceneController);
        app->window->makeKeyAndVisible();

        auto opened = mail::MFMailMessageLibrary::open(tessel::testing::caseDirectory("Library"));
        ASSERT_TRUE(opened.ok());
        library = *opened;
        inbox = library->mailboxUidForAccountPath("acct-1", "INBOX", mail::kMFMailboxTypeInbox);
    }
    void TearDown() override {
        // A case that stopped half-way leaves no tablet behind it.
        tv::TVScreen::mainScreen().setIdiom(tv::TVUserInterfaceIdiom::Phone);
        spin(20ms);
        if (app) app->window->setHidden(true);
        tv::TVApplication::setSharedApplication(nullptr);
        app.reset();
    }

    // The message list of `count` messages on the list navigation stack.
    void showList(int count) {
        for (int i = 1; i <= count; ++i) {
            auto added = library->addMessages(
                {mail::MFMessageImport{rfc822("m" + std::to_string(i), i), {}, 0, std::nullopt}}, *inbox);
            ASSERT_TRUE(added.ok());
        }
        list = MailboxContentViewController::init();
        list->loadViewIfNeeded();
        // The inbox as the list keeps a mailbox it is given: its source is
        // also the unfiltered one the filter starts from, and it has a filter.
        list->_setSources({std::make_shared<MailboxSource>(library, inbox)});
        list->_setFilterForMailboxesSourceType({inbox}, 0);
        if (count > 0)
            ASSERT_TRUE(runloop::RunLoop::main().runUntil(
                [&] { return list->tableView()->numberOfRowsInSection(0) == count; }, 5s));
        app->masterNavigationController = std::make_shared<MailNavigationController>();
        app->masterNavigationController->setViewControllers({list});
    }

    // A tablet launched to test, the list of `count` messages and its
    // conversation view on screen, as the detail column shows it.
    void showConversationOnTablet(int count) {
        tv::TVScreen::mainScreen().setIdiom(tv::TVUserInterfaceIdiom::Pad);
        app->launchedToTest = true;
        showList(count);
        auto conversation = list->conversationViewController();
        ASSERT_TRUE(conversation);
        app->window->addSubview(conversation->view());
    }

    // The application goes, as at the end of a run, while what it handed
    // on may still come.
    void endApplication() {
        app->window->setHidden(true);
        tv::TVApplication::setSharedApplication(nullptr);
        std::weak_ptr<MailAppController> gone = app;
        app.reset();
        ASSERT_TRUE(gone.expired());
    }
    // True once the main queue has run what was on it when this was asked.
    bool mainQueueDrained() {
        auto drained = std::make_shared<bool>(false);
        dispatch::Queue::main()->async([drained] { *drained = true; });
        return spinUntil([&] { return *drained; });
    }

    static void spin(std::chrono::milliseconds d) {
        auto until = std::chrono::steady_clock::now() + d;
        runloop::RunLoop::main().runUntil([&] { return std::chrono::steady_clock::now() >= until; }, d + 1s);
    }
    bool spinUntil(const std::function<bool()>& condition, std::chrono::milliseconds d = 5000ms) {
        return runloop::RunLoop::main().runUntil(condition, d);
    }
    bool ended() {
        for (const auto& e : app->events())
            if (e.kind == MFTestingEvent::Kind::Finished || e.kind == MFTestingEvent::Kind::Failed) return true;
        return false;
    }
    std::vector<std::string> recorded() {
        std::vector<std::string> out;
        for (const auto& e : app->events()) out.push_back(describe(e));
        return out;
    }
    static PerfrunTestOptions options(const std::string& name, int iterations = 1, int offset = 40) {
        return PerfrunTestOptions{{{"testName", name},
                                   {"iterations", std::to_string(iterations)},
                                   {"offset", std::to_string(offset)}}};
    }

    std::shared_ptr<MailAppController> app;
    mail::MFMailMessageLibraryRef library;
    mail::MFMailboxUidRef inbox;
    std::shared_ptr<MailboxContentViewController> list;
};

TEST_F(PerformanceHarnessTest, ANameOutsideTheListGoesToTheDefaultAndRunsNothing) {
    std::vector<std::string> asked;
    app->defaultRunTest = [&](const std::string& name, const PerfrunTestOptions&) {
        asked.push_back(name);
        return name == "Theirs";
    };
    EXPECT_TRUE(app->runTestOptions("Theirs", {}));
    // Contains none of the names, though a rule would take it.
    EXPECT_FALSE(app->runTestOptions("ShowPhotoPicker", {}));
    EXPECT_EQ(asked, (std::vector<std::string>{"Theirs", "ShowPhotoPicker"}));
    spin(50ms);
    EXPECT_TRUE(app->events().empty());
    EXPECT_EQ(MailAppTesting::allTestsName().size(), 60u);
}

struct NamedCase {
    std::string name;
    bool tablet;
    // Plays the platform's part (compose sheet and keyboard notifications).
    std::function<void(PerformanceHarnessTest&, MailAppController&)> drive;
    std::vector<std::string> expected;
};

TEST_F(PerformanceHarnessTest, TheLaunchRunTimesEachLoadOfAListsRows) {
    app->defaultRunTest = [](const std::string& name, const PerfrunTestOptions&) { return name == "launch"; };
    ASSERT_TRUE(app->runTestOptions("launch", {}));
    showList(2);
    EXPECT_EQ(recorded(), (std::vector<std::string>{"sub started messageLoadTime", "sub finished messageLoadTime"}));
    for (const auto& e : app->events()) EXPECT_EQ(e.test, "launch");

    // Outside the launch run a load is not timed.
    app->clearEvents();
    app->defaultRunTest = [](const std::string&, const PerfrunTestOptions&) { return true; };
    ASSERT_TRUE(app->runTestOptions("Theirs", {}));
    list->mall()->reload();
    list->mall()->ensureWeHaveLoadedMessages();
    EXPECT_TRUE(app->events().empty()) << recorded().size();
}

TEST_F(PerformanceHarnessTest, NamedTestsRecordStartSubTestsAndFinishInOrder) {
    auto postWhenComposing = [](PerformanceHarnessTest& t, MailAppController& a) {
        ASSERT_TRUE(t.spinUntil([&] { return a.isComposeWindowActive(); })) << "a compose sheet is shown";
        gnd::GndNotificationCenter::defaultCenter().postNotificationName(kMFMailComposeViewDidShow);
        gnd::GndNotificationCenter::defaultCenter().postNotificationName(kTVKeyboardDidShowNotification);
    };
    const std::vector<NamedCase> cases = {
        {"ShowCompose", false, postWhenComposing,
         {"started ShowCompose", "sub started ComposeViewAnimationStart", "sub finished ComposeViewAnimationStart",
          "finished ShowCompose"}},
        {"ScrollMessageList", false, nullptr, {"started ScrollMessageList", "finished ScrollMessageList"}},
        {"ScrollMessageList", true, nullptr, {"started ScrollMessageList", "finished ScrollMessageList"}},
        {"MailboxFilterEnable", false, nullptr, {"started MailboxFilterEnable", "finished MailboxFilterEnable"}},
        {"SelectSingleMessage", false, nullptr, {"started SelectSingleMessage", "finished SelectSingleMessage"}},
        {"MessageListSwipeAction", false, nullptr,
         {"started MessageListSwipeAction", "sub started SwipeActionOpen", "sub finished SwipeActionOpen",
          "sub started SwipeActionClose", "sub finished SwipeActionClose", "finished MessageListSwipeAction"}},
        {"RotateWithKeyboardFromPortrait", false, nullptr,
         {"started RotateWithKeyboardFromPortrait", "finished RotateWithKeyboardFromPortrait"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name + (c.tablet ? " (tablet)" : " (phone)"));
        tv::TVScreen::mainScreen().setIdiom(c.tablet ? tv::TVUserInterfaceIdiom::Pad : tv::TVUserInterfaceIdiom::Phone);
        if (!list) showList(6);
        app->dismissAnyModalViewControllerOrPopoverAnimated(false);
        spin(30ms);
        app->clearEvents();
        ASSERT_TRUE(app->runTestOptions(c.name, options(c.name)));
        EXPECT_TRUE(app->isTesting());
        if (c.drive) c.drive(*this, *app);
        // The swipe's open and close each end when their over-damped springs
        // come to rest, some seconds apiece on a loaded machine.
        ASSERT_TRUE(spinUntil([&] { return ended(); }, 20000ms)) << ::testing::PrintToString(recorded());
        spin(30ms);
        EXPECT_EQ(recorded(), c.expected);
        EXPECT_FALSE(app->isTesting()) << "the finish clears the current test";
        // A teardown may reload the list: the next case starts on all rows.
        ASSERT_TRUE(spinUntil([&] { return list->mall()->messageCount() == 6; }));
    }
    tv::TVScreen::mainScreen().setIdiom(tv::TVUserInterfaceIdiom::Phone);
}

TEST_F(PerformanceHarnessTest, TheRotationTestTurnsTheWindowAndBack) {
    showList(2);
    ASSERT_TRUE(app->runTestOptions("RotateWithKeyboardFromLandscape", options("RotateWithKeyboardFromLandscape")));
    // Landscape first, as the name asks.
    ASSERT_TRUE(spinUntil([&] { return app->window->bounds().size.width > app->window->bounds().size.height; }));
    ASSERT_TRUE(spinUntil([&] { return ended(); }));
    EXPECT_EQ(app->testOrientation(), 3);
    EXPECT_LT(app->window->bounds().size.width, app->window->bounds().size.height) << "rotated back to portrait";
    EXPECT_EQ(recorded().back(), "finished RotateWithKeyboardFromLandscape");
}

// The delete test deletes the selected message of the conversation view and
// measures its delete animation, from the first notification to the second;
// the prediction test presses the conversation view's move button and would
// end when a mailbox prediction shows.
TEST_F(PerformanceHarnessTest, TheConversationViewTestsMeasureItsDeleteAndItsMovePrediction) {
    tessel::testing::FileMark log(tessel::log::logFilePath());
    showConversationOnTablet(3);
    if (HasFatalFailure()) return;
    ASSERT_TRUE(app->runTestOptions("MessageDelete", options("MessageDelete")));
    ASSERT_TRUE(spinUntil([&] { return ended(); })) << ::testing::PrintToString(recorded()) << "\n" << changeActions(log);
    EXPECT_EQ(recorded(), (std::vector<std::string>{"started MessageDelete", "finished MessageDelete"}));
    EXPECT_TRUE(spinUntil([&] { return list->mall()->messageCount() == 2; }))
        << "the deleted message went\n" << changeActions(log);
    // The delete is the shared change manager's: done before the case ends.
    EXPECT_TRUE(MailChangeManager::sharedChangeManager()->waitUntilIdle(30));

    // With no prediction for the message the move goes to the mailbox
    // picker: the test has started and waits for a prediction that never
    // shows.
    app->clearEvents();
    ASSERT_TRUE(app->runTestOptions("MailboxPrediction", options("MailboxPrediction")));
    EXPECT_TRUE(spinUntil([&] { return !app->events().empty(); }));
    spin(100ms);
    EXPECT_EQ(recorded(), (std::vector<std::string>{"started MailboxPrediction"}));
    EXPECT_TRUE(app->isTesting());
    app->dismissAnyModalViewControllerOrPopoverAnimated(false);
}

// The reply run replies to the conversation view's message: the compose
// view's showing ends the sub-test (and, without a keyboard, the test), the
// keyboard's showing ends the test; the reply card goes afterwards.
TEST_F(PerformanceHarnessTest, TheReplyTestMeasuresTheReplySheetUntilItsKeyboardShows) {
    showConversationOnTablet(2);
    if (HasFatalFailure()) return;
    struct Case {
        std::string name;
        bool keyboard;
    };
    const std::vector<Case> cases = {{"ShowDismissReply", true}, {"ShowDismissReplyNoKeyboard", false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        app->clearEvents();
        ASSERT_TRUE(app->runTestOptions(c.name, options(c.name)));
        ASSERT_TRUE(spinUntil([&] { return app->isComposeWindowActive() || ended(); }))
            << ::testing::PrintToString(recorded());
        ASSERT_TRUE(app->isComposeWindowActive()) << ::testing::PrintToString(recorded());
        gnd::GndNotificationCenter::defaultCenter().postNotificationName(kMFMailComposeViewDidShow);
        if (c.keyboard) gnd::GndNotificationCenter::defaultCenter().postNotificationName(kTVKeyboardDidShowNotification);
        ASSERT_TRUE(spinUntil([&] { return ended(); }));
        EXPECT_EQ(recorded(), (std::vector<std::string>{"started " + c.name, "sub started ComposeViewAnimationStart",
                                                        "sub finished ComposeViewAnimationStart", "finished " + c.name}));
        EXPECT_TRUE(spinUntil([&] { return !app->isComposeWindowActive(); })) << "the teardown takes the reply away";
    }
}

// The filter tests switch the list's own filter and measure the load it
// brings; a list without a filter has nothing to switch.
TEST_F(PerformanceHarnessTest, TheFilterTestsSwitchTheListsOwnFilterOnAndOff) {
    // Each leaves the filter off: the enable test's teardown switches it off,
    // the picker enable test's picks no filter, which the filter model
    // answers by switching it off.
    const std::vector<std::string> cases = {"MailboxFilterEnable", "MailboxFilterDisable", "MailboxFilterPickerEnable",
                                            "MailboxFilterPickerDisable"};
    showList(3);
    app->sceneController = MFApplicationSceneController::initWithPrimaryViewController(app->masterNavigationController);
    app->sceneController->setSceneDelegate(app);
    app->window->setRootViewController(app->sceneController);
    app->window->layoutIfNeeded();
    ASSERT_TRUE(list->isMailboxFilterAvailable());
    // The list's own filter goes on and off.
    std::vector<bool> switched;
    auto watch = list->filterViewModel()->observableFilterEnabled()->subscribeWithResultBlock(
        [&](const bool& on) { switched.push_back(on); });
    for (const auto& name : cases) {
        SCOPED_TRACE(name);
        app->clearEvents();
        switched.clear();
        ASSERT_TRUE(app->runTestOptions(name, options(name)));
        ASSERT_TRUE(spinUntil([&] { return ended(); })) << ::testing::PrintToString(recorded());
        EXPECT_EQ(recorded(), (std::vector<std::string>{"started " + name, "finished " + name}));
        spin(50ms);
        EXPECT_FALSE(list->filterViewModel()->isFilterEnabled());
        EXPECT_EQ(switched, (std::vector<bool>{true, false}));
        app->dismissAnyModalViewControllerOrPopoverAnimated(false);
        // A picker the test's teardown dismissed slides away first.
        ASSERT_TRUE(spinUntil([&] { return !list->presentedViewController(); }));
        list->_sync_disableMailboxFilter();
        spin(50ms);
    }
    watch->cancel();
    // Without a filter the test fails at once.
    list->setFilterViewModel(nullptr);
    app->clearEvents();
    ASSERT_TRUE(app->runTestOptions("MailboxFilterEnable", options("MailboxFilterEnable")));
    ASSERT_TRUE(spinUntil([&] { return ended(); }));
    EXPECT_EQ(recorded(), (std::vector<std::string>{"failed MailboxFilterEnable: Not Specified"}));
}

TEST_F(PerformanceHarnessTest, ATestWhoseScreenIsMissingFailsWithItsReason) {
    struct Case {
        std::string name;
        int messages;
        std::string expected;
    };
    const std::vector<Case> cases = {
        // Every row is a conversation of one message: none to select.
        {"SelectConversationLandscape", 3,
         "failed SelectConversationLandscape: Couldn't find a conversation to select. Mall message count: 3"},
        // Tablet only, on a phone.
        {"ScrollMessagesInEditMode", 2, "failed ScrollMessagesInEditMode: Not Specified"},
        {"SelectConversation", 0,
         "failed SelectConversation: Couldn't find a conversation to select. Mall message count: 0"},
        {"ComposeToPseudoContact", 1,
         "failed ComposeToPseudoContact: The compose sheet has no recipient search results to measure"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        list.reset();
        library = *mail::MFMailMessageLibrary::open(tessel::testing::testRoot() / ("Library-" + c.name));
        inbox = library->mailboxUidForAccountPath("acct-1", "INBOX", mail::kMFMailboxTypeInbox);
        showList(c.messages);
        app->clearEvents();
        ASSERT_TRUE(app->runTestOptions(c.name, options(c.name)));
        ASSERT_TRUE(spinUntil([&] { return ended(); }));
        EXPECT_EQ(recorded(), (std::vector<std::string>{c.expected}));
        EXPECT_FALSE(app->isTesting());
    }
}

TEST_F(PerformanceHarnessTest, WithoutAMessageListTheComposeTestFailsAndFailureClearsTheTest) {
    ASSERT_TRUE(app->runTestOptions("ShowEmptyComposeLandscape", options("ShowEmptyComposeLandscape")));
    ASSERT_TRUE(spinUntil([&] { return ended(); }));
    EXPECT_EQ(recorded(), (std::vector<std::string>{"failed ShowEmptyComposeLandscape: Not Specified"}));
    EXPECT_FALSE(app->isTesting());
    EXPECT_FALSE(app->desiredMailboxName());
}

TEST_F(PerformanceHarnessTest, TheMessageWalkLoadsOneMessagePerIterationAndReportsItsShare) {
    tv::TVScreen::mainScreen().setIdiom(tv::TVUserInterfaceIdiom::Pad);
    showList(3);
    ASSERT_TRUE(app->runTestOptions("MessageIteration", options("MessageIteration", 2)));
    ASSERT_TRUE(spinUntil([&] { return !app->events().empty(); }));
    app->reportPerfrunTimings({{"render", 0.0}});
    // The message content reports each finished message (three loads: the
    // first and one per iteration).
    for (int i = 0; i < 3; ++i) {
        app->_messageContentLayerFinished();
        spin(10ms);
    }
    ASSERT_TRUE(ended()) << ::testing::PrintToString(recorded());
    EXPECT_EQ(recorded(), (std::vector<std::string>{"started MessageIteration", "sub started MessageLoad",
                                                    "sub finished MessageLoad", "sub started MessageLoad",
                                                    "sub finished MessageLoad", "sub started MessageLoad",
                                                    "sub finished MessageLoad", "finished MessageIteration"}));
    const auto& extra = app->events().back().extraResults;
    ASSERT_TRUE(extra.count("time") && extra.count("MMMessageDisplayPercentage") && extra.count("render"));
    EXPECT_EQ(std::get<std::string>(extra.at("MMMessageDisplayPercentageUnits")), "percent");
    EXPECT_FALSE(app->accumulatedTimings()) << "dropped at the end";
    // Outside the walk the content's reports do nothing.
    app->_messageContentLayerFinished();
    EXPECT_EQ(recorded().size(), 8u);
    tv::TVScreen::mainScreen().setIdiom(tv::TVUserInterfaceIdiom::Phone);
}

// A lasting observation (the conversation's message views) ends with the
// application, so a later notification finds nothing of it.
TEST_F(PerformanceHarnessTest, AnObservationEndsWithTheApplication) {
    const std::string name = "QuillonHarnessProbe";
    int heard = 0;
    app->installNotificationObserverForNotificationNameForOneNotificationUsingBlock(
        name, false, [&heard](const gnd::GndNotification&) { ++heard; });
    gnd::GndNotificationCenter::defaultCenter().postNotificationName(name);
    ASSERT_TRUE(spinUntil([&] { return heard == 1; }));
    endApplication();
    if (HasFatalFailure()) return;
    gnd::GndNotificationCenter::defaultCenter().postNotificationName(name);
    spin(30ms);
    EXPECT_EQ(heard, 1);
}

// A swipe's spring that comes to rest after the application went (a run
// that timed out, the runner gone) ends its sub-test nowhere: its completion
// finds no harness and neither records nor swipes on.
TEST_F(PerformanceHarnessTest, ASwipeThatEndsAfterTheApplicationWentIsDropped) {
    showList(6);
    auto table = std::dynamic_pointer_cast<MFSwipableTableView>(list->tableView());
    ASSERT_TRUE(table);
    ASSERT_TRUE(app->runTestOptions("MessageListSwipeAction", options("MessageListSwipeAction")));
    ASSERT_TRUE(spinUntil([&] { return recorded().size() == 2; })) << ::testing::PrintToString(recorded());
    ASSERT_EQ(recorded().back(), "sub started SwipeActionOpen");
    auto row = table->viewForItemAtIndexPath(tv::TVIndexPath(0, 0));
    ASSERT_TRUE(row);
    const std::string spring = std::string(layers::kPositionX) + "SpringAnimation";
    ASSERT_TRUE(mf_animationForKey(*row, spring)) << "the row still springs open";
    endApplication();
    if (HasFatalFailure()) return;
    // Over-damped: some seconds on a loaded machine.
    ASSERT_TRUE(spinUntil([&] { return !mf_animationForKey(*row, spring); }, 20000ms));
    ASSERT_TRUE(mainQueueDrained());
    EXPECT_EQ(table->deleteConfirmationIndexPath(), tv::TVIndexPath(0, 0)) << "no close was started for it";
}

// The same for a start the harness left on the main queue.
TEST_F(PerformanceHarnessTest, AStartStillQueuedWhenTheApplicationWentIsDropped) {
    ASSERT_TRUE(app->runTestOptions("RotateWithKeyboardFromPortrait", options("RotateWithKeyboardFromPortrait")));
    endApplication();
    if (HasFatalFailure()) return;
    EXPECT_TRUE(mainQueueDrained());
}

TEST_F(PerformanceHarnessTest, ReportedTimingsAccumulateByName) {
    app->reportPerfrunTimings({{"a", 1.5}, {"b", 2}});
    app->reportPerfrunTimings({{"a", 0.5}});
    ASSERT_TRUE(app->accumulatedTimings());
    EXPECT_DOUBLE_EQ(app->accumulatedTimings()->at("a"), 2.0);
    EXPECT_DOUBLE_EQ(app->accumulatedTimings()->at("b"), 2.0);
}

} // namespace
} // namespace tessel::quillon
