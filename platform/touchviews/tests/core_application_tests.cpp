/*
 * Drives an application, its key commands, touches, alerts and scene restoration from test code,
 * and compares the calls that result with an expected list. Callbacks and handlers append short
 * lines to a Journal, and take() hands those lines over in order and empties it, so a missing,
 * extra or swapped call fails the comparison. Touch cases queue input through TVEventInjector and
 * must call flush() before the journal shows any effect. The shared application, the main run loop
 * and the saved state file outlive a single step, so a case has to clear what it leaves behind for
 * the next one.
 */
#include "platform/base/paths.h"
#include "platform/runloop/runloop.h"
#include "platform/testing/testing.h"
#include "platform/touchviews/tests/core_support.h"
#include "platform/touchviews/tv_alert_controller.h"
#include "platform/touchviews/tv_application.h"
#include "platform/touchviews/tv_controls.h"
#include "platform/touchviews/tv_gesture_recognizer.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>

using namespace tessel::tv;
using tessel::runloop::RunLoop;
using tvtest::Journal;
using Lines = std::vector<std::string>;
using namespace std::chrono_literals;

namespace {

// The application as its own delegate, the way the mail application is.
class RecordingApp : public TVApplication, public TVApplicationDelegate {
public:
    explicit RecordingApp(Journal& j) : j_(j) {}
    bool applicationDidFinishLaunchingWithOptions(TVApplication& app, const TVLaunchOptions&) override {
        // The state is written as a number taken during the callback itself, before any later
        // transition: a foreground launch gives 1 here and a background launch gives 2.
        j_.add(std::string("didFinishLaunching state=") + std::to_string(int(app.applicationState())));
        return true;
    }
    void applicationDidBecomeActive(TVApplication&) override { j_.add("didBecomeActive"); }
    void applicationWillResignActive(TVApplication&) override { j_.add("willResignActive"); }
    void applicationDidEnterBackground(TVApplication&) override { j_.add("didEnterBackground"); }
    void applicationWillEnterForeground(TVApplication&) override { j_.add("willEnterForeground"); }
    void applicationWillTerminate(TVApplication&) override { j_.add("willTerminate"); }
    // This and the next three hooks take no application argument because they are the
    // application's own overrides, while those taking a TVApplication& are the delegate's. Both
    // kinds write to one journal, which is how the tests can check the way they interleave.
    void applicationWillSuspend() override { j_.add("applicationWillSuspend"); }
    void applicationWillResume() override { j_.add("applicationWillResume"); }
    void applicationDidResume() override { j_.add("applicationDidResume"); }
    void didReceiveMemoryWarning() override { j_.add("didReceiveMemoryWarning"); }
    void applicationDidReceiveMemoryWarning(TVApplication&) override { j_.add("delegate.memoryWarning"); }
    std::vector<TVKeyCommandPtr> keyCommands() const override { return appCommands; }
    std::vector<TVKeyCommandPtr> appCommands;

private:
    // Held by reference, so the journal has to outlive the application; the tests declare it first
    // for that reason.
    Journal& j_;
};

// One object plays both roles, so application hooks and delegate callbacks land in the same
// journal. Creating it also makes it the shared application, replacing the one an earlier case
// made.
std::shared_ptr<RecordingApp> makeApp(Journal& j) {
    auto app = TVApplication::create<RecordingApp>(j);
    app->setDelegate(app);
    return app;
}

TEST(TVApplicationTest, LifecycleCallbacksComeInThePlatformsOrder) {
    Journal j;
    auto app = makeApp(j);
    EXPECT_EQ(TVApplication::sharedApplication(), app);
    EXPECT_TRUE(app->launchWithOptions(nullptr));
    EXPECT_EQ(app->applicationState(), TVApplicationState::Active);
    app->enterBackground();
    EXPECT_EQ(app->applicationState(), TVApplicationState::Background);
    app->enterBackground(); // already there
    // Coming back is reported in two halves, with the delegate's call ahead of the application's
    // own hook each time: willEnterForeground, applicationWillResume, then didBecomeActive,
    // applicationDidResume.
    app->enterForeground();
    app->simulateMemoryWarning();
    app->terminateWithSuccess();
    // A repeated termination must add nothing, so the expected list ends with a single
    // willTerminate.
    app->terminateWithSuccess();
    // The second enterBackground() leaves no trace either: willResignActive, didEnterBackground
    // and applicationWillSuspend appear once each.
    EXPECT_EQ(j.take(), (Lines{"didFinishLaunching state=1", "didBecomeActive", "willResignActive", "didEnterBackground",
                               "applicationWillSuspend", "willEnterForeground", "applicationWillResume",
                               "didBecomeActive", "applicationDidResume", "didReceiveMemoryWarning",
                               "delegate.memoryWarning", "willTerminate"}));
    EXPECT_FALSE(app->launchWithOptions(nullptr)) << "one launch per process";
    // Termination stopped the main run loop while nothing ran it; that stop
    // is still pending and would end a later case's first wait at once.
    RunLoop::main().runUntil([] { return false; }, std::chrono::milliseconds(0));
}

TEST(TVApplicationTest, BackgroundLaunchStaysInTheBackground) {
    Journal j;
    auto app = makeApp(j);
    app->launchWithOptions(nullptr, TVApplicationState::Background);
    EXPECT_EQ(app->applicationState(), TVApplicationState::Background);
    // A launch into the background finishes launching but never becomes active, so didBecomeActive
    // must not follow.
    EXPECT_EQ(j.take(), (Lines{"didFinishLaunching state=2"}));
}

TEST(TVApplicationTest, ApplicationMainRunsUntilTerminated) {
    Journal j;
    std::shared_ptr<RecordingApp> made;
    // Queued before the loop runs, this ends the application from inside it. TVApplicationMain
    // would otherwise have nothing here to make it return. The block runs after launch has
    // finished, which is why willTerminate comes last in the journal.
    RunLoop::main().perform([&] { TVApplication::sharedApplication()->terminateWithSuccess(); });
    // The factory keeps a second reference in made, so the application stays alive in the test
    // after the main function returns.
    int rc = TVApplicationMain(0, nullptr, [&] { return made = std::make_shared<RecordingApp>(j); }, {});
    EXPECT_EQ(rc, 0);
    EXPECT_EQ(j.take(), (Lines{"didFinishLaunching state=1", "didBecomeActive", "willTerminate"}));
}

class KeyController : public TVViewController {
public:
    std::vector<TVKeyCommandPtr> keyCommands() const override { return commands; }
    std::vector<TVKeyCommandPtr> commands;
};

class FocusView : public TVView {
public:
    using TVView::TVView;
    // Lets the view accept first responder status, which the test needs in order to start the key
    // search at the view instead of at the controller.
    bool canBecomeFirstResponder() const override { return true; }
    std::vector<TVKeyCommandPtr> keyCommands() const override { return commands; }
    std::vector<TVKeyCommandPtr> commands;
};

// The same input is bound at several levels, and each handler journals its owner's name, so the
// list shows which level answered. The search goes from the first responder outwards: field, then
// its controller, then the application.
TEST(TVApplicationTest, KeyCommandsAreFoundAlongTheResponderChain) {
    Journal j;
    auto app = makeApp(j);
    auto window = std::make_shared<TVWindow>(TVRect{0, 0, 400, 800});
    auto vc = std::make_shared<KeyController>();
    auto field = std::make_shared<FocusView>(TVRect{0, 0, 100, 30});
    auto cmd = [&](const std::string& input, uint32_t flags, const std::string& who) {
        // The name is captured by value because the handler runs long after this helper has
        // returned; the journal is a local of the test and can be captured by reference.
        return TVKeyCommand::keyCommandWithInputModifierFlagsAction(input, flags, [&j, who](const TVKeyCommand& c) {
            j.add(who + ":" + c.input());
        });
    };
    field->commands = {cmd("n", TVKeyModifierCommand, "field")};
    // Command-N is bound here as well as on the field, so once the field has focus its own binding
    // must win. Command-Shift-R exists here alone, so it shows the search moving on past the
    // field.
    vc->commands = {cmd("n", TVKeyModifierCommand, "vc"), cmd("r", TVKeyModifierCommand | TVKeyModifierShift, "vc")};
    app->appCommands = {cmd(TVKeyInputEscape, 0, "app")};
    window->setRootViewController(vc);
    window->makeKeyAndVisible();
    vc->view()->addSubview(field);

    EXPECT_TRUE(app->handleKeyInput("n", TVKeyModifierCommand)); // no first responder: from the controller
    ASSERT_TRUE(field->becomeFirstResponder());
    EXPECT_TRUE(field->isFirstResponder());
    EXPECT_TRUE(app->handleKeyInput("n", TVKeyModifierCommand));
    EXPECT_TRUE(app->handleKeyInput("r", TVKeyModifierCommand | TVKeyModifierShift));
    EXPECT_FALSE(app->handleKeyInput("r", TVKeyModifierCommand)) << "modifiers must match exactly";
    // Neither the field nor the controller binds Escape, so this one has to travel the whole chain
    // to the application's commands.
    EXPECT_TRUE(app->handleKeyInput(TVKeyInputEscape, 0));
    field->removeFromSuperview();
    EXPECT_EQ(window->firstResponder(), nullptr) << "leaving the window resigns";
    EXPECT_EQ(j.take(), (Lines{"vc:n", "field:n", "vc:r", "app:" + TVKeyInputEscape}));
}

class TouchTest : public ::testing::Test {
protected:
    // The application is created but not launched, so no lifecycle lines get into the journal and
    // a test can start by expecting it empty.
    void SetUp() override {
        app = makeApp(j);
        window = std::make_shared<TVWindow>(TVRect{0, 0, 400, 800});
        window->makeKeyAndVisible();
    }
    // Declared ahead of app because members are destroyed in reverse order and the application
    // holds a reference to it.
    Journal j;
    std::shared_ptr<RecordingApp> app;
    std::shared_ptr<TVWindow> window;
};

TEST_F(TouchTest, ButtonSendsTouchUpInsideOnlyWhenLiftedInside) {
    auto button = TVButton::buttonWithType(TVButtonType::System);
    // The button covers x 100 to 180 and y 100 to 140, so {120, 110} is inside, while {300, 500}
    // and {10, 10} are outside.
    button->setFrame({100, 100, 80, 40});
    window->addSubview(button);
    button->addTargetActionForControlEvents([&](TVControl&, const TVEvent*) { j.add("down"); }, TVControlEventTouchDown);
    button->addTargetActionForControlEvents([&](TVControl&, const TVEvent*) { j.add("inside"); }, TVControlEventTouchUpInside);
    button->addTargetActionForControlEvents([&](TVControl&, const TVEvent*) { j.add("outside"); }, TVControlEventTouchUpOutside);
    TVEventInjector inject(window);
    inject.tap({120, 110});
    EXPECT_TRUE(j.lines.empty()) << "delivered on the run loop";
    inject.flush();
    EXPECT_EQ(j.take(), (Lines{"down", "inside"}));

    auto t = inject.touchDown({120, 110});
    inject.touchMove(t, {300, 500});
    // No point is given, so the touch lifts where it last moved, at {300, 500}. The button still
    // hears about it because the touch began inside.
    inject.touchUp(t);
    inject.flush();
    EXPECT_EQ(j.take(), (Lines{"down", "outside"}));

    inject.tap({10, 10}); // misses
    button->setEnabled(false);
    // The same point that worked before now gives nothing, because the button is disabled. Both
    // taps are flushed together, so the empty journal covers the miss as well.
    inject.tap({120, 110});
    inject.flush();
    EXPECT_TRUE(j.lines.empty());

    button->setEnabled(true);
    app->beginIgnoringInteractionEvents();
    inject.tap({120, 110});
    // The flush has to come before interaction is allowed again, so that the tap is delivered
    // while events are being ignored.
    inject.flush();
    EXPECT_TRUE(j.lines.empty()) << "ignored while the application ignores interaction";
    app->endIgnoringInteractionEvents();
    inject.tap({120, 110});
    inject.flush();
    EXPECT_EQ(j.take(), (Lines{"down", "inside"}));
}

TEST_F(TouchTest, TapRecognizerCountsTapsAndTakesTheTouchFromTheView) {
    auto button = TVButton::buttonWithType(TVButtonType::Custom);
    button->setFrame({0, 0, 200, 200});
    window->addSubview(button);
    button->addTargetActionForControlEvents([&](TVControl&, const TVEvent*) { j.add("inside"); }, TVControlEventTouchUpInside);
    button->addTargetActionForControlEvents([&](TVControl&, const TVEvent*) { j.add("cancel"); }, TVControlEventTouchCancel);
    auto doubleTap = std::make_shared<TVTapGestureRecognizer>([&](TVGestureRecognizer& g) {
        // The window's origin is {0, 0}, so the location reported equals the injected point.
        auto p = g.locationInView(window.get());
        j.add("double tap at " + describe(p));
    });
    doubleTap->setNumberOfTapsRequired(2);
    window->addGestureRecognizer(doubleTap); // on an ancestor: sees the button's touches
    TVEventInjector inject(window);
    // The first tap reaches the button as usual. On the second the recognizer fires and the
    // button's touch is cancelled, so it reports a cancel instead of another touch up inside.
    inject.tap({50, 60}, 2);
    inject.flush();
    EXPECT_EQ(j.take(), (Lines{"inside", "double tap at {50, 60}", "cancel"}));
    EXPECT_EQ(doubleTap->state(), TVGestureRecognizerState::Possible) << "reset after the touch ended";

    // Moving too far is not a tap.
    auto t = inject.touchDown({50, 60});
    // Set by hand before delivery so that the tap count already satisfies the recognizer, leaving
    // the movement as the reason it does not fire.
    t->tapCount_ = 2;
    // Moves 40 points sideways but stays within the 200 by 200 button, so the button still sees a
    // normal touch up inside.
    inject.touchMove(t, {90, 60});
    inject.touchUp(t);
    inject.flush();
    EXPECT_EQ(j.take(), (Lines{"inside"}));
}

TEST_F(TouchTest, LongPressBeginsAfterItsDurationOnTheRunLoop) {
    auto view = std::make_shared<TVView>(TVRect{0, 0, 200, 200});
    window->addSubview(view);
    auto press = std::make_shared<TVLongPressGestureRecognizer>([&](TVGestureRecognizer& g) {
        j.add("state " + std::to_string(int(g.state())));
    });
    press->setMinimumPressDuration(0.05);
    view->addGestureRecognizer(press);
    TVEventInjector inject(window);
    auto t = inject.touchDown({20, 20});
    inject.flush();
    EXPECT_TRUE(j.lines.empty());
    // No new touch is injected here: the first line has to come from the run loop as the press
    // duration passes. The 2 second limit keeps a failure from hanging the test.
    RunLoop::main().runUntil([&] { return !j.lines.empty(); }, 2s);
    inject.touchMove(t, {25, 25});
    inject.touchUp(t);
    inject.flush();
    // State 1 comes from the wait, 2 from the move and 3 from the lift, so the action runs for
    // each stage of the press.
    EXPECT_EQ(j.take(), (Lines{"state 1", "state 2", "state 3"}));

    // Lifted early: fails, no actions, and the timer firing later finds nothing.
    auto early = inject.touchDown({20, 20});
    inject.touchUp(early);
    inject.flush();
    // Waits 100 ms, twice the 0.05 s press duration, so a timer left over from the early touch has
    // time to fire.
    RunLoop::main().runInMode(tessel::runloop::kDefaultMode, 100ms);
    EXPECT_TRUE(j.lines.empty());
}

class AlertTest : public TouchTest {
protected:
    void SetUp() override {
        // Must run first, because it creates the window that receives the root controller below.
        TouchTest::SetUp();
        root = std::make_shared<TVViewController>();
        window->setRootViewController(root);
        alert = TVAlertController::alertControllerWithTitleMessagePreferredStyle("Delete?", "It cannot be undone.",
                                                                                 TVAlertControllerStyle::Alert);
        alert->addAction(TVAlertAction::actionWithTitleStyleHandler("Cancel", TVAlertActionStyle::Cancel,
                                                                    [&](TVAlertAction& a) { handled(a); }));
        alert->addAction(TVAlertAction::actionWithTitleStyleHandler("Delete", TVAlertActionStyle::Destructive,
                                                                    [&](TVAlertAction& a) { handled(a); }));
    }
    // Looks at the presentation at the moment the handler runs, so the journal line itself tells
    // whether the alert was dismissed before or after its handler.
    void handled(TVAlertAction& a) {
        j.add(a.title() + (root->presentedViewController() ? " (alert still up)" : " (alert gone)"));
    }
    std::shared_ptr<TVViewController> root;
    std::shared_ptr<TVAlertController> alert;
};

TEST_F(AlertTest, PressingAnActionDismissesThenRunsItsHandlerOnce) {
    EXPECT_FALSE(alert->pressActionWithTitle("Delete")) << "not presented yet";
    root->presentViewControllerAnimatedCompletion(alert, false);
    EXPECT_FALSE(alert->pressActionWithTitle("Archive"));
    EXPECT_TRUE(alert->pressActionWithTitle("Delete"));
    EXPECT_FALSE(alert->pressActionWithTitle("Delete")) << "dismissed";
    EXPECT_EQ(j.take(), (Lines{"Delete (alert gone)"}));

    // The same alert object can be presented again after being dismissed, and its actions still
    // work.
    root->presentViewControllerAnimatedCompletion(alert, false);
    EXPECT_TRUE(alert->cancel());
    EXPECT_EQ(j.take(), (Lines{"Cancel (alert gone)"}));
}

TEST_F(AlertTest, PressDuringTheAnimatedPresentationIsRefusedNotLost) {
    bool shown = false;
    root->presentViewControllerAnimatedCompletion(alert, true, [&] { shown = true; });
    // The animation has not finished, so the press returns false and runs no handler. The alert
    // stays usable, and the same press succeeds once the completion has run.
    EXPECT_FALSE(alert->pressActionWithTitle("Delete"));
    ASSERT_TRUE(RunLoop::main().runUntil([&] { return shown; }, 2s));
    EXPECT_TRUE(alert->pressActionWithTitle("Delete"));
    EXPECT_EQ(j.take(), (Lines{"Delete (alert gone)"}));
}

TEST_F(AlertTest, OnlyOneCancelActionAndDisabledActionsDoNothing) {
    // SetUp has already added a cancel action, so a second one is refused and the count stays at
    // two.
    EXPECT_FALSE(alert->addAction(TVAlertAction::actionWithTitleStyleHandler("Never mind", TVAlertActionStyle::Cancel)));
    EXPECT_EQ(alert->actions().size(), 2u);
    // Index 1 is "Delete", since actions keep the order in which SetUp added them.
    alert->actions()[1]->setEnabled(false);
    root->presentViewControllerAnimatedCompletion(alert, false);
    EXPECT_FALSE(alert->pressActionWithTitle("Delete"));
    EXPECT_EQ(root->presentedViewController(), alert);
    EXPECT_TRUE(j.lines.empty());
}

TEST_F(AlertTest, TappingTheActionButtonOnScreenPressesIt) {
    root->presentViewControllerAnimatedCompletion(alert, false);
    // Find the "Delete" button in the alert's view and tap its middle.
    std::shared_ptr<TVButton> button;
    // A std::function is used because the lambda calls itself by name to walk the whole view tree.
    std::function<void(const TVViewPtr&)> find = [&](const TVViewPtr& v) {
        if (auto b = std::dynamic_pointer_cast<TVButton>(v); b && b->currentTitle() == "Delete") button = b;
        for (auto& s : v->subviews()) find(s);
    };
    find(alert->view());
    ASSERT_TRUE(button);
    // Converted out of the button's own coordinates, because the injector takes points in the
    // window's.
    TVPoint mid = button->convertPointToView({button->bounds().midX(), button->bounds().midY()}, nullptr);
    TVEventInjector inject(window);
    inject.tap(mid);
    inject.flush();
    EXPECT_EQ(j.take(), (Lines{"Delete (alert gone)"}));
}

class RestorableController : public TVViewController {
public:
    void encodeRestorableStateWithCoder(tessel::prim::Dictionary& coder) const override { coder.set("selected", selected); }
    void decodeRestorableStateWithCoder(const tessel::prim::Dictionary& coder) override {
        // A missing key gives -1, which differs from the initial 0, so a test can tell a
        // controller that was never asked to decode from one that found no value.
        selected = coder.getInt("selected").value_or(-1);
    }
    int64_t selected = 0;
};

// Saved state lives under the process's root, shared by every case: each
// case leaves no state file behind for the next one to find.
class TVSceneTest : public ::testing::Test {
protected:
    void TearDown() override {
        std::error_code ec;
        // The path depends on the scene's name, so a throwaway scene is enough to find the file.
        // The error code overload keeps a missing file from throwing.
        std::filesystem::remove(TVScene("main").stateFilePath(), ec);
    }
};

TEST_F(TVSceneTest, SavesAndRestoresControllersByRestorationPath) {
    Journal j;
    auto app = makeApp(j);
    auto scene = app->connectScene("main");
    ASSERT_TRUE(scene);
    // Called twice to get two separate trees with the same identifiers, the second standing in for
    // a fresh launch whose selections are all still 0.
    auto build = [] {
        auto root = std::make_shared<RestorableController>();
        auto child = std::make_shared<RestorableController>();
        auto anonymous = std::make_shared<RestorableController>();
        root->setRestorationIdentifier("root");
        child->setRestorationIdentifier("list");
        root->addChildViewController(child);
        root->addChildViewController(anonymous); // no identifier: not saved
        auto w = std::make_shared<TVWindow>();
        w->setRootViewController(root);
        return std::tuple{w, root, child, anonymous};
    };
    auto [w1, root1, child1, anon1] = build();
    root1->selected = 3;
    child1->selected = 42;
    anon1->selected = 9;
    scene->setWindow(w1);
    scene->setRestorationDictionary(tessel::prim::dict({{"cards", 2}}));
    ASSERT_TRUE(scene->saveRestorableState());

    auto [w2, root2, child2, anon2] = build();
    // Built directly, because connectScene("main") would return the scene already connected, with
    // its window and dictionary still set.
    auto again = std::make_shared<TVScene>("main");
    again->setWindow(w2);
    ASSERT_TRUE(again->restoreState());
    EXPECT_EQ(root2->selected, 3);
    EXPECT_EQ(child2->selected, 42);
    // Still the initial 0, neither the saved tree's 9 nor the -1 that decoding without a value
    // would leave.
    EXPECT_EQ(anon2->selected, 0);
    ASSERT_TRUE(again->restorationDictionary());
    EXPECT_EQ(again->restorationDictionary()->getInt("cards"), 2);
}

TEST_F(TVSceneTest, MissingOrDamagedStateRestoresNothingAndBadNamesAreRefused) {
    Journal j;
    auto app = makeApp(j);
    EXPECT_EQ(app->connectScene("../escape"), nullptr);
    EXPECT_EQ(app->connectScene(""), nullptr);
    auto scene = app->connectScene("main");
    EXPECT_EQ(app->connectScene("main"), scene);
    auto root = std::make_shared<RestorableController>();
    root->setRestorationIdentifier("root");
    root->selected = 5;
    auto w = std::make_shared<TVWindow>();
    w->setRootViewController(root);
    scene->setWindow(w);
    EXPECT_FALSE(scene->restoreState()); // nothing saved yet
    // Three kinds of damage: plain text, a binary property list header followed by junk, and a
    // well-formed property list whose top level is an array and not a dictionary.
    for (const char* bytes : {"not a plist at all", "bplist00\xff\xff\xff",
                              "<?xml version=\"1.0\"?><plist version=\"1.0\"><array/></plist>"}) {
        SCOPED_TRACE(bytes);
        // Nothing has been saved in this case, so the directory may not exist yet, and an output
        // stream does not create one.
        tessel::paths::ensureDirectory(std::filesystem::path(scene->stateFilePath()).parent_path());
        // The stream is a temporary, so it is closed at the end of this statement and the bytes
        // are in the file before restoreState() reads it.
        std::ofstream(scene->stateFilePath(), std::fstream::binary | std::fstream::trunc) << bytes;
        EXPECT_FALSE(scene->restoreState());
        // A failed restore must leave the controller as it was, so the 5 set above has to survive
        // all three inputs.
        EXPECT_EQ(root->selected, 5);
    }
}

} // namespace
