// The shell's own alerts through the real window manager: the gates of
// each kind, the menu sheet's entries, the responses of every button and
// the power-down screen's two answers.
#include <gtest/gtest.h>

#include <algorithm>
#include <optional>

#include "diagmode/shell/gnt_alert_manager.h"
#include "diagmode/shell/gnt_localization.h"
#include "diagmode/shell/gnt_network_view_controller.h"
#include "diagmode/shell/gnt_window.h"
#include "diagmode/shell/gnt_window_manager.h"
#include "platform/foundation/gnd_notification_center.h"
#include "platform/log/log.h"
#include "platform/primlib/plist.h"
#include "platform/runloop/runloop.h"
#include "platform/touchviews/tv_graphics.h"
#include "platform/touchviews/tv_modal_transition_style.h"
#include "platform/touchviews/tv_navigation_controller.h"
#include "platform/testing/testing.h"

namespace gantry {
namespace {

namespace ts = tessel;
namespace tv = tessel::tv;

// Runs the main loop until the condition holds, and returns false if the time runs out first. A
// condition that never holds turns this into a plain pause, as TearDown uses it.
bool runMainUntil(const std::function<bool()>& condition, std::chrono::milliseconds timeout = std::chrono::seconds(10)) {
    return ts::runloop::RunLoop::main().runUntil(condition, timeout);
}

// The text a key shows (the key itself where the table lacks it).
std::string L(const std::string& key) { return GNTLocalizedString(key); }
// The list is taken by value, so the keys are replaced in a copy and the caller's table stays as
// it was.
std::vector<std::string> Ls(std::vector<std::string> keys) {
    for (auto& k : keys) k = L(k);
    return keys;
}

// Keeps the order of the actions, so comparing the result checks the position of the entries as
// well as their presence.
std::vector<std::string> titlesOf(const std::shared_ptr<tv::TVAlertController>& alert) {
    std::vector<std::string> out;
    for (const auto& a : alert->actions()) out.push_back(a->title());
    return out;
}

// Each case gets a manager of its own, so flags never leak between cases.
class Alerts : public ::testing::Test {
protected:
    // Brings up the shared window manager before the case asks for its first alert.
    void SetUp() override { (void)GNTWindowManager::sharedInstance(); }
    // Cases with a loop also call this by hand at the end of a round. It works on the current
    // manager, so it has to run before that pointer is replaced, or the old manager's windows
    // would stay up. It then runs once more after the last round, which is why the alert and the
    // windows are tested for null first.
    void TearDown() override {
        // Whatever a case left on screen goes, so the next one starts clear.
        if (auto alert = manager->currentAlertController(); alert && alert->presentingViewController()) alert->cancel();
        manager->dismissThermalWarningWithCompletion();
        if (manager->powerDownWindow()) manager->powerDownWindow()->dismissViewControllerAnimated(false);
        if (manager->wiFiPickerWindow()) manager->wiFiPickerWindow()->dismissViewControllerAnimated(false);
        // Twenty milliseconds of run loop let the dismissals above proceed.
        runMainUntil([] { return false; }, std::chrono::milliseconds(20));
    }
    // Shows through `show` and answers whether it came up.
    bool shown(const std::function<void(GNTAlertManager::Completion)>& show) {
        // Empty until the completion answers, which keeps "no answer yet" apart from "refused". A
        // completion that never comes ends the wait after ten seconds and counts as not shown.
        std::optional<bool> answer;
        show([&](bool yes) { answer = yes; });
        runMainUntil([&] { return answer.has_value(); });
        return answer.value_or(false);
    }
    // Replaces the device description under the test root with one holding just this trait. The
    // file outlives the call, so the menu case writes it for every row, and the true of the WLAN
    // row does not reach the rows after it.
    static void setWapi(bool wapi) {
        auto description = ts::testing::testRoot() / "System/Library/DeviceDescription.plist";
        std::filesystem::create_directories(description.parent_path());
        auto traits = ts::prim::dict({{"wapi", ts::prim::boolean(wapi)}});
        ASSERT_TRUE(ts::prim::writePlistFile(description, *ts::prim::dict({{"Traits", traits}}), ts::prim::PlistFormat::XML).ok());
    }

    std::shared_ptr<GNTAlertManager> manager = std::make_shared<GNTAlertManager>();
};

// Exit comes first and Cancel last in every row, with the optional entries between them. With the
// picker up, the Wi-Fi entry disappears although its option is set: both options give Exit, Shut
// Down and Cancel. The picker does not block the sheet itself.
TEST_F(Alerts, TheMenuSheetOffersItsEntriesByOptionsPickerAndDevice) {
    struct Case {
        const char* name;
        uint64_t options;
        bool pickerUp;
        bool wapi;
        std::vector<std::string> titles;
    };
    const Case cases[] = {
        {"no options", 0, false, false, {"EXIT_DIAGNOSTICS", "CANCEL"}},
        {"Wi-Fi", GNTMenuSheetOptionWiFiSettings, false, false, {"EXIT_DIAGNOSTICS", "WIFI_SETTINGS", "CANCEL"}},
        {"WLAN on a wapi device", GNTMenuSheetOptionWiFiSettings, false, true, {"EXIT_DIAGNOSTICS", "WLAN_SETTINGS", "CANCEL"}},
        {"shut down", GNTMenuSheetOptionShutDown, false, false, {"EXIT_DIAGNOSTICS", "SHUT_DOWN", "CANCEL"}},
        {"all four", GNTMenuSheetOptionWiFiSettings | GNTMenuSheetOptionShutDown, false, false,
         {"EXIT_DIAGNOSTICS", "WIFI_SETTINGS", "SHUT_DOWN", "CANCEL"}},
        {"picker up", GNTMenuSheetOptionWiFiSettings | GNTMenuSheetOptionShutDown, true, false,
         {"EXIT_DIAGNOSTICS", "SHUT_DOWN", "CANCEL"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        setWapi(c.wapi);
        manager = std::make_shared<GNTAlertManager>();
        // The picker must be shown by the same manager that builds the sheet, and before it,
        // because the sheet's entries depend on that manager's picker state.
        if (c.pickerUp) ASSERT_TRUE(shown([&](auto done) { manager->showWiFiPickerWithCompletion(done); }));
        ASSERT_TRUE(shown([&](auto done) { manager->showMenuSheetWithOptionsCompletionResponse(c.options, done); }));
        auto sheet = manager->currentAlertController();
        ASSERT_TRUE(sheet);
        EXPECT_EQ(titlesOf(sheet), Ls(c.titles));
        EXPECT_EQ(sheet->preferredStyle(), tv::TVAlertControllerStyle::ActionSheet);
        EXPECT_EQ(sheet->actions().front()->style(), tv::TVAlertActionStyle::Destructive);
        EXPECT_EQ(sheet->actions().back()->style(), tv::TVAlertActionStyle::Cancel);
        // Takes down this row's sheet and picker while the manager still points at them. The next
        // row starts with a new manager.
        TearDown();
    }
}

TEST_F(Alerts, OnThePadBothSheetsAreAlerts) {
    auto& screen = tv::TVScreen::mainScreen();
    // The screen is shared by the whole process, so its idiom is kept here and put back at the
    // end.
    const auto idiom = screen.idiom();
    screen.setIdiom(tv::TVUserInterfaceIdiom::Pad);
    ASSERT_TRUE(shown([&](auto done) { manager->showMenuSheetWithOptionsCompletionResponse(0, done); }));
    EXPECT_EQ(manager->currentAlertController()->preferredStyle(), tv::TVAlertControllerStyle::Alert);
    // The exit confirmation is refused while another alert is visible, so the menu sheet has to go
    // first.
    manager->currentAlertController()->cancel();
    ASSERT_TRUE(shown([&](auto done) { manager->showExitConfirmationWithCompletionResponse(done); }));
    EXPECT_EQ(manager->currentAlertController()->preferredStyle(), tv::TVAlertControllerStyle::Alert);
    screen.setIdiom(idiom);
}

// A response number has meaning only together with its alert: Cancel answers 3 on the menu sheet
// but 1 on the confirmation, while Exit answers 0 on both. Code that handles a response must know
// which of the two it asked for.
TEST_F(Alerts, EveryButtonAnswersItsResponseAndClearsTheAlert) {
    struct Case {
        bool confirmation;
        const char* title;
        uint64_t response;
    };
    for (const Case& c : {Case{false, "EXIT_DIAGNOSTICS", 0}, Case{false, "WIFI_SETTINGS", 1}, Case{false, "SHUT_DOWN", 2},
                          Case{false, "CANCEL", 3}, Case{true, "EXIT_DIAGNOSTICS", 0}, Case{true, "CANCEL", 1}}) {
        SCOPED_TRACE(std::string(c.confirmation ? "confirmation " : "menu ") + c.title);
        std::optional<uint64_t> response;
        auto respond = [&](uint64_t r) { response = r; };
        if (c.confirmation)
            ASSERT_TRUE(shown([&](auto done) { manager->showExitConfirmationWithCompletionResponse(done, respond); }));
        else
            ASSERT_TRUE(shown([&](auto done) {
                // Both options are set so that all four buttons exist, whichever one the row
                // presses.
                manager->showMenuSheetWithOptionsCompletionResponse(GNTMenuSheetOptionWiFiSettings | GNTMenuSheetOptionShutDown,
                                                                    done, respond);
            }));
        EXPECT_TRUE(manager->alertVisible());
        if (c.confirmation) EXPECT_EQ(manager->currentAlertController()->title(), L("ARE_YOU_SURE"));
        EXPECT_EQ(manager->currentAlertController()->preferredStyle(), tv::TVAlertControllerStyle::ActionSheet);
        // The alert carries localized titles, so the key is translated before the button is looked
        // up. No run loop runs between the press and the checks below: the response has to arrive
        // and the alert has to be cleared within the press itself.
        ASSERT_TRUE(manager->currentAlertController()->pressActionWithTitle(L(c.title)));
        EXPECT_EQ(response, std::optional<uint64_t>(c.response));
        EXPECT_FALSE(manager->alertVisible());
    }
}

// Walks one manager through the gates in sequence, each step relying on what the previous ones
// left up. The menu sheet blocks a second sheet and the confirmation, the thermal warning blocks
// itself and the menu sheet, and the power-down screen blocks itself.
TEST_F(Alerts, GatesRefuseAKindThatIsUpOrCovered) {
    // Taken before the first request so that the log lines checked below come after it.
    ts::testing::FileMark log(ts::log::logFilePath());
    // Two home presses: one menu sheet.
    ASSERT_TRUE(shown([&](auto done) { manager->showMenuSheetWithOptionsCompletionResponse(0, done); }));
    EXPECT_TRUE(log.has("Menu sheet presented."));
    EXPECT_FALSE(shown([&](auto done) { manager->showMenuSheetWithOptionsCompletionResponse(0, done); }));
    EXPECT_TRUE(log.has("An alert is already visible."));
    EXPECT_FALSE(shown([&](auto done) { manager->showExitConfirmationWithCompletionResponse(done); }));
    // Clears the alert, so that the refusals that follow come from the thermal warning and not
    // from this sheet.
    manager->currentAlertController()->cancel();

    // The thermal warning keeps the menu sheet away but not the power-down screen.
    ASSERT_TRUE(shown([&](auto done) { manager->showThermalWarningWithCompletion(done); }));
    EXPECT_TRUE(manager->thermalWarningVisible());
    EXPECT_FALSE(shown([&](auto done) { manager->showThermalWarningWithCompletion(done); }));
    EXPECT_TRUE(log.has("Modal (1) is already visible."));
    EXPECT_FALSE(shown([&](auto done) { manager->showMenuSheetWithOptionsCompletionResponse(0, done); }));
    ASSERT_TRUE(shown([&](auto done) { manager->showPowerDownWithCompletionResponse(done); }));
    EXPECT_FALSE(shown([&](auto done) { manager->showPowerDownWithCompletionResponse(done); }));
    EXPECT_FALSE(manager->alertVisible()) << "a refused request touches no flag";

    bool dismissed = false;
    // The completion has to run during the call, because the flag is checked with no run loop in
    // between.
    manager->dismissThermalWarningWithCompletion([&] { dismissed = true; });
    EXPECT_TRUE(dismissed);
    EXPECT_FALSE(manager->thermalWarningVisible());
    EXPECT_FALSE(manager->thermalWarningWindow());

    EXPECT_TRUE(manager->_modalNotVisible(7)) << "kinds other than 0, 1 and 2 are never up";
    // The power-down screen shown over the thermal warning is still up after the warning has gone,
    // so the kinds are tracked separately.
    EXPECT_FALSE(manager->_modalNotVisible(GNTModalKindPowerDown));
}

TEST_F(Alerts, ThePowerDownScreenAnswersCancelOrPowerDown) {
    for (bool cancel : {true, false}) {
        SCOPED_TRACE(cancel ? "cancel" : "power down");
        manager = std::make_shared<GNTAlertManager>();
        std::optional<uint64_t> response;
        ASSERT_TRUE(shown([&](auto done) { manager->showPowerDownWithCompletionResponse(done, [&](uint64_t r) { response = r; }); }));
        // The test holds its own reference because the manager drops its pointer on cancel, and
        // the window's hidden state is checked after that.
        auto window = manager->powerDownWindow();
        ASSERT_TRUE(window);
        auto screen = std::dynamic_pointer_cast<ts::homedeck::HDPowerDownViewController>(window->presentedView());
        ASSERT_TRUE(screen);
        // The manager itself is the screen's delegate. This is how a tap or a slide on the screen
        // comes back as the response passed to the show call.
        EXPECT_EQ(screen->powerDownDelegate().get(), static_cast<ts::homedeck::HDPowerDownViewDelegate*>(manager.get()));
        ASSERT_TRUE(cancel ? screen->tapCancel() : screen->slideToPowerDown());
        // Cancel answers 1 and the slide answers 0. The visible flag drops in both cases, even
        // though the window stays after the slide.
        EXPECT_EQ(response, std::optional<uint64_t>(cancel ? 1 : 0));
        EXPECT_FALSE(manager->powerDownVisible());
        if (cancel) {
            EXPECT_FALSE(manager->powerDownWindow());
            // The manager forgets the window at once, but the window hides later, so this check
            // needs the run loop.
            EXPECT_TRUE(runMainUntil([&] { return window->isHidden(); }));
        } else {
            // The device is about to power off: the screen stays.
            EXPECT_EQ(manager->powerDownWindow(), window);
            EXPECT_FALSE(window->isHidden());
        }
        // After the slide the window is still up, and this dismisses it.
        TearDown();
    }
}

TEST_F(Alerts, ThePickersDoneButtonTakesThePickerDown) {
    ASSERT_TRUE(shown([&](auto done) { manager->showWiFiPickerWithCompletion(done); }));
    EXPECT_TRUE(manager->wiFiPickerVisible());
    auto window = manager->wiFiPickerWindow();
    ASSERT_TRUE(window);
    EXPECT_FALSE(shown([&](auto done) { manager->showWiFiPickerWithCompletion(done); }));
    // Posts the notification directly in place of a tap on the button. The manager must react
    // within the post: its flag and window are checked right after, and only the hiding is waited
    // for.
    ts::gnd::GndNotificationCenter::defaultCenter().postNotificationName(
        GNTNetworkViewControllerWillDismissFromDoneButtonNotification, nullptr);
    EXPECT_FALSE(manager->wiFiPickerVisible());
    EXPECT_FALSE(manager->wiFiPickerWindow());
    EXPECT_TRUE(runMainUntil([&] { return window->isHidden(); }));
}

TEST_F(Alerts, TheThermalWarningsBarIsFilledWithItsBlackPoint) {
    auto image = GNTAlertManager::_pointImageOfColor(tv::TVColor::blackColor());
    EXPECT_EQ(image->size().width, 1);
    EXPECT_EQ(image->size().height, 1);

    ASSERT_TRUE(shown([&](auto done) { manager->showThermalWarningWithCompletion(done); }));
    // The window presents a navigation controller with the warning as its top controller. The cast
    // gives null for any other kind of controller, and the assertion then stops the case before
    // the pointer is used.
    auto navigation = std::dynamic_pointer_cast<tv::TVNavigationController>(manager->thermalWarningWindow()->presentedView());
    ASSERT_TRUE(navigation);
    EXPECT_EQ(navigation->modalPresentationStyle(), tv::TVModalPresentationStyle::OverFullScreen);
    EXPECT_EQ(tv::TVModalTransitionStyleOf(*navigation), tv::TVModalTransitionStyle::CrossDissolve);
    auto warning = navigation->topViewController();
    ASSERT_TRUE(warning);
    EXPECT_EQ(warning->className(), "GNTTemperatureWarningViewController");
    EXPECT_EQ(tv::TVModalTransitionStyleOf(*warning), tv::TVModalTransitionStyle::CrossDissolve);
    auto bar = navigation->navigationBar();
    // Checks what the bar draws instead of which image it was given. The black image is a single
    // point, so it must be stretched: a fill counts only if it is at least as wide as the bar. The
    // height is not checked.
    auto ops = tv::TVDrawViewTree(*bar).ops();
    bool filled = std::any_of(ops.begin(), ops.end(), [&](const tv::TVDrawOp& op) {
        return op.kind == tv::TVDrawOp::Kind::Fill && op.color == tv::TVColor::blackColor() &&
               op.rect.size.width >= bar->bounds().size.width;
    });
    EXPECT_TRUE(filled) << "opaque black across the bar";
}

} // namespace
} // namespace gantry
