// The control commands and the screen recorder, over a plain system
// application with one window.
#include "diagmode/shell/control/gantry_control.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>
#include <algorithm>
#include <atomic>
#include <sys/socket.h>

#include "platform/base/unix_socket.h"
#include "platform/dispatch/dispatch.h"
#include "platform/notify/notify.h"
#include "platform/reardeck/reardeck_user_events.h"
#include "platform/runloop/runloop.h"
#include "platform/testing/testing.h"
#include "platform/touchviews/tv_application.h"
#include "platform/touchviews/tv_controls.h"
#include "platform/touchviews/tv_navigation_controller.h"
#include "platform/touchviews/tv_text_field.h"
#include "platform/touchviews/tv_view_controller.h"
#include "platform/touchviews/touchviews_window_levels.h"

using namespace tessel;
using namespace std::chrono_literals;

namespace {

// Fixture for the commands: one 390 x 844 window over a new system application, with a single
// button whose presses are counted in `taps`. Commands find their targets among the visible
// windows, not through an argument, so what SetUp shows and TearDown hides decides what a test can
// hit.
class Control : public ::testing::Test {
protected:
    void SetUp() override {
        app = tv::TVApplication::create<foredeck::FDSystemApplication>();
        app->launchWithOptions(nullptr);
        root = std::make_shared<tv::TVViewController>();
        window = std::make_shared<tv::TVWindow>(tv::TVRect{{0, 0}, {390, 844}});
        window->setRootViewController(root);
        window->makeKeyAndVisible();
        button = tv::TVButton::buttonWithType(tv::TVButtonType::System);
        button->setTitleForState("Start", tv::TVControlStateNormal);
        // The frame spans x 20 to 370 and y 700 to 750, so its centre is (195, 725), the point
        // that several tests tap by number. Moving the button means changing those commands too.
        button->setFrame({{20, 700}, {350, 50}});
        button->addTargetActionForControlEvents([this](tv::TVControl&, const tv::TVEvent*) { ++taps; },
                                                tv::TVControlEventTouchUpInside);
        root->view()->addSubview(button);
        // Lays the views out now, because a test may send its first command without having run the
        // main loop.
        window->layoutIfNeeded();
    }
    // Hiding the window takes it out of the visible windows, so the next test cannot paint, dump
    // or tap it. The shared application is cleared so that the next SetUp starts with its own.
    void TearDown() override {
        window->setHidden(true);
        tv::TVApplication::setSharedApplication(nullptr);
    }
    std::shared_ptr<foredeck::FDSystemApplication> app;
    std::shared_ptr<tv::TVViewController> root;
    std::shared_ptr<tv::TVWindow> window;
    tv::TVButtonPtr button;
    // Raised by the button's handler on touch up inside, so a higher count shows that both halves
    // of a tap arrived.
    int taps = 0;
};

TEST_F(Control, TapsByLabelAndByPoint) {
    EXPECT_EQ(gantry::GantryRunControlCommand("tap-label Start"), "ok");
    EXPECT_EQ(taps, 1);
    EXPECT_EQ(gantry::GantryRunControlCommand("tap 195 725"), "ok");
    EXPECT_EQ(taps, 2);
    // A tap that presses no control still answers "ok"; the unchanged count is what shows that the
    // button was missed.
    EXPECT_EQ(gantry::GantryRunControlCommand("tap 10 10"), "ok"); // the root view, not the button
    EXPECT_EQ(taps, 2);
    // Hidden views are left out of the label search, so the command that worked above must now
    // fail. Searching with rfind at position 0 tests that the reply starts with "error:", whatever
    // reason follows.
    button->setHidden(true);
    EXPECT_EQ(gantry::GantryRunControlCommand("tap-label Start").rfind("error:", 0), 0u);
    EXPECT_EQ(gantry::GantryRunControlCommand("tap-label Nowhere").rfind("error:", 0), 0u);
}

TEST_F(Control, TypesIntoTheFocusedField) {
    // Nothing has the focus yet, so there is no field to take the text and the command has to say
    // so.
    EXPECT_EQ(gantry::GantryRunControlCommand("type abc").rfind("error:", 0), 0u);
    auto field = std::make_shared<tv::TVTextField>();
    field->setFrame({{20, 100}, {350, 44}});
    root->view()->addSubview(field);
    ASSERT_TRUE(field->becomeFirstResponder());
    // The text is all that follows the command word, inner space included; a parser that split on
    // blanks would leave just "tessel" in the field.
    EXPECT_EQ(gantry::GantryRunControlCommand("type tessel home"), "ok");
    EXPECT_EQ(field->text(), "tessel home");
}

TEST_F(Control, ButtonsReachTheSystemApplication) {
    EXPECT_EQ(gantry::GantryRunControlCommand("button home down"), "ok");
    EXPECT_EQ(gantry::GantryRunControlCommand("button lock up"), "ok");
    EXPECT_EQ(gantry::GantryRunControlCommand("button ringer up"), "ok");
    // Three accepted commands leave three events in the order sent, so the indices below match the
    // commands above. ASSERT ends the test before a shorter list is indexed.
    ASSERT_EQ(app->eventsPassedToFramework().size(), 3u);
    EXPECT_EQ(app->eventsPassedToFramework()[0].usage, foredeck::kHIDUsageConsumerMenu);
    EXPECT_TRUE(app->eventsPassedToFramework()[0].down);
    EXPECT_EQ(app->eventsPassedToFramework()[1].usage, foredeck::kHIDUsageConsumerPower);
    EXPECT_EQ(app->eventsPassedToFramework()[2].usagePage, foredeck::kHIDPageTelephony);
    // In turn: no name, no direction, an unknown name, an unknown direction. Each must be refused
    // and not fall back to some default.
    for (const char* bad : {"button", "button home", "button volume down", "button home sideways"}) {
        EXPECT_EQ(gantry::GantryRunControlCommand(bad).rfind("error:", 0), 0u) << bad;
    }
}

TEST_F(Control, DumpShotAndUnknownCommands) {
    auto dump = gantry::GantryRunControlCommand("dump");
    EXPECT_NE(dump.find("Start"), std::string::npos);
    // A dump closes with a line holding a dot, and the direct call returns the reply without its
    // final newline, so the dot is the last character.
    EXPECT_EQ(dump.back(), '.');
    EXPECT_EQ(gantry::GantryRunControlCommand("shot first"), "ok");
    auto png = gantry::GantryScreensDirectory() / "first.png";
    ASSERT_TRUE(std::filesystem::exists(png));
    std::ifstream in(png, std::ifstream::binary);
    // A PNG file starts with the byte 0x89 and then the letters PNG, so the comparison skips one
    // byte. The array starts zeroed, so a file that is too short fails the comparison and leaves
    // no undefined bytes in it.
    char sig[8] = {};
    in.read(sig, 8);
    EXPECT_EQ(std::string(sig + 1, 3), "PNG");
    // NAME becomes a file name inside the screens directory, so a name that climbs out of it must
    // be refused.
    EXPECT_EQ(gantry::GantryRunControlCommand("shot ../escape").rfind("error:", 0), 0u);
    EXPECT_EQ(gantry::GantryRunControlCommand("frobnicate").rfind("error:", 0), 0u);
    EXPECT_EQ(gantry::GantryRunControlCommand("").rfind("error:", 0), 0u);
}

TEST_F(Control, RecorderWritesEachNewScreenOnce) {
    ASSERT_TRUE(gantry::GantryStartControl());
    auto latest = gantry::GantryScreensDirectory() / "latest.png";
    // Sets the baseline. The result is ignored because the screen may or may not equal the last
    // one written, for example by an earlier test.
    gantry::GantryRecordScreenIfChanged(); // whatever is showing now
    button->setTitleForState("Changed", tv::TVControlStateNormal);
    EXPECT_TRUE(gantry::GantryRecordScreenIfChanged());
    EXPECT_TRUE(std::filesystem::exists(latest));
    EXPECT_FALSE(gantry::GantryRecordScreenIfChanged()) << "an unchanged screen is not written again";
    // A screen that lasts only an instant is written too.
    button->setTitleForState("Brief", tv::TVControlStateNormal);
    // No wait and no run-loop pass lies between this title and the previous write, so a recorder
    // that limited its rate would fail here.
    EXPECT_TRUE(gantry::GantryRecordScreenIfChanged());
}

// Sends `commands` in one write to the control socket; the answers, once
// `lines` of them came (empty when they did not within 10 s).
std::string answersTo(const std::string& commands, size_t lines) {
    auto fd = net::connectUnix(gantry::GantryControlSocketPath());
    // A failed connection or write gives the same empty string as a timeout, so callers compare
    // with the full reply or check for empty first.
    if (!fd.valid() || !net::writeAll(fd.get(), commands.data(), commands.size())) return {};
    std::string got;
    // The control answers from the main run loop, which is this thread's own, so the client has to
    // run that loop while it waits.
    const bool all = runloop::RunLoop::main().runUntil(
        [&] {
            char buf[256];
            // A blocking read would stop the loop that has to produce the answer. This one takes
            // what is there; a result of zero or less adds nothing and the condition is tried
            // again.
            ssize_t n = ::recv(fd.get(), buf, sizeof buf, MSG_DONTWAIT);
            if (n > 0) got.append(buf, size_t(n));
            // Answers may come split or joined, so newlines are counted over all bytes received so
            // far: with `lines` at 3, two "ok" lines keep the loop waiting and the third ends it.
            return size_t(std::count(got.begin(), got.end(), '\n')) >= lines;
        },
        10s);
    return all ? got : std::string();
}

// Counts the numbered screens by their prefix, which leaves out latest.png and the first.png of
// the shot test.
size_t screensWritten() {
    size_t n = 0;
    // With an error code, a directory that cannot be opened gives an empty range, and so a count
    // of 0, where the plain constructor would throw.
    std::error_code ec;
    for (const auto& e : std::filesystem::directory_iterator(gantry::GantryScreensDirectory(), ec))
        if (e.path().filename().string().rfind("screen-", 0) == 0) ++n;
    return n;
}

// Commands that come together, in one read, each leave their screen.
TEST_F(Control, EachCommandsScreenIsWrittenWhenCommandsComeTogether) {
    ASSERT_TRUE(gantry::GantryStartControl());
    // Joins the counting handler from SetUp and relies on `taps` having been raised already: the
    // first press sets "Tapped 1", the very label the second command looks for.
    button->addTargetActionForControlEvents(
        [this](tv::TVControl&, const tv::TVEvent*) {
            button->setTitleForState("Tapped " + std::to_string(taps), tv::TVControlStateNormal);
        },
        tv::TVControlEventTouchUpInside);
    // Writes whatever shows now, so that the starting screen is not among those counted later.
    gantry::GantryRecordScreenIfChanged();
    const size_t before = screensWritten();
    // The second and third labels exist only after the command before them has run, so the
    // commands must be carried out in order. Writing the screen once after the whole read would
    // give before + 1, not before + 3.
    EXPECT_EQ(answersTo("tap-label Start\ntap-label Tapped 1\ntap-label Tapped 2\n", 3), "ok\nok\nok\n");
    EXPECT_EQ(taps, 3);
    EXPECT_EQ(screensWritten(), before + 3) << "\"Tapped 1\", \"Tapped 2\" and \"Tapped 3\"";
}

TEST_F(Control, SocketAnswersLineByLine) {
    ASSERT_TRUE(gantry::GantryStartControl());
    // A good line and an unknown one go out in a single write; each must get its own answer, in
    // the order sent.
    const std::string got = answersTo("tap-label Start\nfrobnicate\n", 2);
    ASSERT_FALSE(got.empty());
    EXPECT_EQ(got.substr(0, 3), "ok\n");
    EXPECT_NE(got.find("error: unknown command"), std::string::npos);
    EXPECT_EQ(taps, 1);
}

} // namespace

namespace {

// Three windows cover the same area, at level -4980, the fixture's own level and 2000, so the
// level alone decides which is painted last and which gets the tap.
TEST_F(Control, WindowsAreComposedByLevelAndTapsReachTheTopmost) {
    auto alert = std::make_shared<tv::TVLeveledWindow>(tv::TVRect{{0, 0}, {390, 844}});
    alert->setWindowLevel(2000);
    auto below = std::make_shared<tv::TVLeveledWindow>(tv::TVRect{{0, 0}, {390, 844}});
    below->setWindowLevel(-4980);
    auto alertRoot = std::make_shared<tv::TVViewController>();
    alert->setRootViewController(alertRoot);
    below->setRootViewController(std::make_shared<tv::TVViewController>());
    alert->makeKeyAndVisible();
    below->setHidden(false);
    auto windows = tv::TVVisibleWindowsInLevelOrder();
    ASSERT_EQ(windows.size(), 3u);
    EXPECT_EQ(windows.front(), below);
    EXPECT_EQ(windows.back(), alert);
    // The alert's window covers the button beneath it.
    EXPECT_EQ(gantry::GantryRunControlCommand("tap 195 725"), "ok");
    EXPECT_EQ(taps, 0);
    // Both extra windows are hidden again so that they drop out of the visible list; the one that
    // remains is the fixture's.
    alert->setHidden(true);
    below->setHidden(true);
    EXPECT_EQ(tv::TVVisibleWindowsInLevelOrder().size(), 1u);
}

// A window in front that paints nothing of its own takes a tap only on its
// views: on its clear part the tap reaches the window behind, unless its
// layer hit-tests as opaque.
TEST_F(Control, ATapOnAClearPartOfAFrontWindowReachesTheWindowBehind) {
    // This window gets no root view controller, so nothing but its button paints in it. The front
    // window in the test above has one, and there the tap stays in front.
    auto front = std::make_shared<tv::TVLeveledWindow>(tv::TVRect{{0, 0}, {390, 844}});
    front->setWindowLevel(tv::TVWindowLevelAlert);
    int frontTaps = 0;
    auto frontButton = tv::TVButton::buttonWithType(tv::TVButtonType::System);
    frontButton->setTitleForState("Dismiss", tv::TVControlStateNormal);
    // Spans y 100 to 150, so (195, 125) is its centre, while (195, 725), over the fixture's
    // button, falls on the clear part.
    frontButton->setFrame({{20, 100}, {350, 50}});
    frontButton->addTargetActionForControlEvents([&](tv::TVControl&, const tv::TVEvent*) { ++frontTaps; },
                                                 tv::TVControlEventTouchUpInside);
    front->addSubview(frontButton);
    front->makeKeyAndVisible();
    // Both counts are running totals over the table, so the order of the rows matters. After the
    // second row they stand at 1 and 1, and the third must leave them there: the layer keeps the
    // tap, but no control lies under it.
    struct Case {
        const char* command;
        bool opaqueHitTesting;
        int taps, frontTaps;
    } const cases[] = {
        {"tap 195 725", false, 1, 0}, // through the clear part to the button behind
        {"tap 195 125", false, 1, 1}, // on the front window's own button
        {"tap 195 725", true, 1, 1},  // the front window's layer keeps it
        {"tap-label Dismiss", false, 1, 2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.command);
        // Set anew for each row, so that the opaque layer of the third does not carry over to the
        // fourth.
        front->layer().hitTestsAsOpaque = c.opaqueHitTesting;
        EXPECT_EQ(gantry::GantryRunControlCommand(c.command), "ok");
        EXPECT_EQ(taps, c.taps);
        EXPECT_EQ(frontTaps, c.frontTaps);
    }
    // The button's handler refers to the local `frontTaps`, so the window must be out of reach of
    // taps once the test returns.
    front->setHidden(true);
}

} // namespace

namespace {

TEST_F(Control, NavigationBarItemsArePressedByTitle) {
    auto pane = std::make_shared<tv::TVViewController>();
    auto nav = tv::TVNavigationController::create(pane);
    int nexts = 0;
    auto next = tv::TVBarButtonItem::itemWithTitle("Next", tv::TVBarButtonItemStyle::Done,
                                                   [&](tv::TVBarButtonItem&) { ++nexts; });
    pane->navigationItem()->setRightBarButtonItems({next});
    // The navigation controller replaces the fixture's root, so its bar becomes the shown one,
    // whose items the command can press.
    window->setRootViewController(nav);
    window->layoutIfNeeded();
    EXPECT_EQ(gantry::GantryRunControlCommand("tap-label Next"), "ok");
    EXPECT_EQ(nexts, 1);
    // A disabled item must give an error and leave the count at 1; an "ok" would hide from the
    // caller that nothing was pressed.
    next->setEnabled(false);
    EXPECT_EQ(gantry::GantryRunControlCommand("tap-label Next").rfind("error:", 0), 0u);
    EXPECT_EQ(nexts, 1);
}

} // namespace

namespace {

// The back button is drawn by the bar: tap-label finds it by what it says,
// and the tap (by label or at its point) goes back one level.
TEST_F(Control, BackButtonIsTappedByItsTitleAndGoesBack) {
    auto first = std::make_shared<tv::TVViewController>();
    // The back button carries the title of the controller beneath the top one, so this is the
    // label to tap while the second controller shows.
    first->setTitle("Other Network");
    auto nav = tv::TVNavigationController::create(first);
    window->setRootViewController(nav);
    // Going back may run a transition on the main loop, so the stack is examined after it has
    // ended; ten seconds without an end fail the test.
    auto settle = [&] { return runloop::RunLoop::main().runUntil([&] { return !nav->isInTransition(); }, 10s); };
    // Each round pushes a new second controller and goes back from it, so both ways of tapping
    // start from the same stack. The point (40, 22) lies on the back button, at the left of the
    // bar.
    for (const char* how : {"tap-label Other Network", "tap 40 22"}) {
        SCOPED_TRACE(how);
        auto second = std::make_shared<tv::TVViewController>();
        second->setTitle("Security");
        // Pushed without animation, so the new controller is on top at once and its back button
        // can be tapped without waiting.
        nav->pushViewControllerAnimated(second, false);
        window->layoutIfNeeded();
        ASSERT_EQ(nav->topViewController(), second);
        EXPECT_EQ(gantry::GantryRunControlCommand(how), "ok");
        ASSERT_TRUE(settle());
        EXPECT_EQ(nav->topViewController(), first);
    }
}

} // namespace

namespace {

// Counts the return keys that reach a field's delegate, which tells a delivered key from a mere
// "ok" reply.
class ReturnCounter : public tv::TVTextFieldDelegate {
public:
    bool textFieldShouldReturn(tv::TVTextField&) override {
        ++returns;
        return true;
    }
    int returns = 0;
};

// The return key goes to the focused field's delegate, and a disabled key
// is an error the caller sees, not a silent "ok".
TEST_F(Control, ReturnKeyReachesTheFocusedField) {
    EXPECT_EQ(gantry::GantryRunControlCommand("return").rfind("error:", 0), 0u) << "no field has the focus";
    auto field = std::make_shared<tv::TVTextField>();
    auto delegate = std::make_shared<ReturnCounter>();
    field->setDelegate(delegate);
    // With this set, the return key is disabled while the field is empty, which gives the second
    // error below; the "x" typed later enables it.
    field->setEnablesReturnKeyAutomatically(true);
    field->setFrame({{20, 100}, {350, 44}});
    root->view()->addSubview(field);
    ASSERT_TRUE(field->becomeFirstResponder());
    EXPECT_EQ(gantry::GantryRunControlCommand("return").rfind("error:", 0), 0u) << "the empty field disables it";
    EXPECT_EQ(delegate->returns, 0);
    ASSERT_EQ(gantry::GantryRunControlCommand("type x"), "ok");
    EXPECT_EQ(gantry::GantryRunControlCommand("return"), "ok");
    EXPECT_EQ(delegate->returns, 1);
}

// A terminal client ends its lines with CR LF: the CR is no part of the
// command or its text.
TEST_F(Control, CarriageReturnEndsTheCommand) {
    // Both ways in are tried: the direct call with a CR left at its end, and the socket with CR
    // LF. A CR kept in the label would match no view.
    EXPECT_EQ(gantry::GantryRunControlCommand("tap-label Start\r"), "ok");
    EXPECT_EQ(taps, 1);
    ASSERT_TRUE(gantry::GantryStartControl());
    EXPECT_EQ(answersTo("tap-label Start\r\n", 1), "ok\n");
    EXPECT_EQ(taps, 2);
}

// A client that never ends its line is told so and let go, before its
// buffer grows without bound.
TEST_F(Control, EndlessLineIsRefusedAndTheClientClosed) {
    ASSERT_TRUE(gantry::GantryStartControl());
    auto fd = net::connectUnix(gantry::GantryControlSocketPath());
    ASSERT_TRUE(fd.valid());
    // One unfinished line of 8192 bytes, long enough to pass the control's limit for a command.
    const std::string endless(8192, 'x');
    ASSERT_TRUE(net::writeAll(fd.get(), endless.data(), endless.size()));
    std::string got;
    bool closed = false;
    ASSERT_TRUE(runloop::RunLoop::main().runUntil(
        [&] {
            char buf[256];
            ssize_t n = ::recv(fd.get(), buf, sizeof buf, MSG_DONTWAIT);
            if (n > 0) got.append(buf, size_t(n));
            // recv gives 0 once the other end has closed and a negative value while nothing has
            // come, so this tells the end of the connection from a pause. The error text is
            // collected first, since bytes sent before the close are read before the 0.
            closed = n == 0;
            return closed;
        },
        10s))
        << "the control kept the connection; got \"" << got << "\"";
    EXPECT_EQ(got, "error: command too long\n");
}

// What the control does stands for the user's touches and buttons: the
// idle timer hears of each input command.
TEST_F(Control, InputCommandsAreUserEvents) {
    // The handler runs on this queue and not in step with the test, hence the atomic counter and
    // the waiting below.
    auto queue = dispatch::Queue::create("gantry.control.test");
    // Shared with the handler: a failed step leaves the test before the cancel.
    auto events = std::make_shared<std::atomic<int>>(0);
    int token = 0;
    ASSERT_EQ(notify::registerDispatch(reardeck::kUserEventOccurredNotification, &token, queue,
                                       [events](int) { ++*events; }),
              notify::kOK);
    // Cancels the registration in its destructor, so this also happens when a failed ASSERT
    // returns early from the test.
    struct Cancel {
        int token;
        ~Cancel() { notify::cancel(token); }
    } cancel{token};
    auto field = std::make_shared<tv::TVTextField>();
    field->setFrame({{20, 100}, {350, 44}});
    root->view()->addSubview(field);
    // The focus gives "type" and "return" a field to act on in the loop below.
    ASSERT_TRUE(field->becomeFirstResponder());
    for (const char* command : {"tap 10 10", "tap-label Start", "type a", "return", "button home down"}) {
        SCOPED_TRACE(command);
        // Read again before each command, since earlier ones have raised it. The test asks for at
        // least one new event, not for an exact number.
        const int before = events->load();
        (void)gantry::GantryRunControlCommand(command);
        ASSERT_TRUE(tessel::testing::waitFor([&] { return events->load() > before; }, 10s)) << "no user event";
    }
}

} // namespace
