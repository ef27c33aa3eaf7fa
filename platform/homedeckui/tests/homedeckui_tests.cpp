// The power-down screen: each choice reaches the delegate once per
// showing, from a tap on its control as from the test calls, and nothing
// is reported while the screen is not shown.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/homedeckui/hd_power_down_view_controller.h"
#include "platform/touchviews/tv_application.h"
#include "platform/touchviews/tv_view.h"

namespace tessel::homedeck {
namespace {

// Keeps the calls as words in order of arrival, so a test can check both which choice came and how
// often.
struct Recorder : HDPowerDownViewDelegate {
    std::vector<std::string> calls;
    void powerDownViewRequestCancel(HDPowerDownViewController&) override { calls.push_back("cancel"); }
    void powerDownViewRequestPowerDown(HDPowerDownViewController&) override { calls.push_back("power down"); }
};

// Each test gets a key window with a plain root controller and a new screen that is not presented
// until show(). The fixture holds the strong reference to the delegate, because the screen keeps
// only a weak one.
class PowerDownScreen : public ::testing::Test {
protected:
    void SetUp() override {
        window = std::make_shared<tv::TVWindow>(tv::TVScreen::mainScreen().bounds());
        root = std::make_shared<tv::TVViewController>();
        window->setRootViewController(root);
        window->makeKeyAndVisible();
        screen = HDPowerDownViewControllerFactory::newPowerDownViewController();
        delegate = std::make_shared<Recorder>();
        screen->setPowerDownDelegate(delegate);
    }
    void show() { root->presentViewControllerAnimatedCompletion(screen, false); }
    void tap(const tv::TVButtonPtr& button) {
        tv::TVEventInjector injector(window);
        // The tap needs the button's middle outside the button's own coordinates, hence the
        // conversion of its bounds.
        auto frame = button->convertRectToView(button->bounds(), nullptr);
        injector.tap({frame.midX(), frame.midY()});
        injector.flush();
    }

    std::shared_ptr<tv::TVWindow> window;
    std::shared_ptr<tv::TVViewController> root;
    HDPowerDownViewControllerPtr screen;
    std::shared_ptr<Recorder> delegate;
};

TEST_F(PowerDownScreen, FactoryMakesAnOverFullScreenController) {
    EXPECT_EQ(screen->modalPresentationStyle(), tv::TVModalPresentationStyle::OverFullScreen);
    EXPECT_EQ(screen->className(), "HDPowerDownViewController");
}

TEST_F(PowerDownScreen, TapsOnTheControlsReportTheChoiceOncePerShowing) {
    struct Case {
        const char* name;
        bool slide;
        const char* expected;
    };
    // The same controller is shown twice, so the second round also proves that appearing again
    // clears the earlier report; otherwise the cancel tap would be refused.
    for (const Case& c : {Case{"slide", true, "power down"}, Case{"cancel", false, "cancel"}}) {
        SCOPED_TRACE(c.name);
        delegate->calls.clear();
        show();
        tap(c.slide ? screen->sliderButton() : screen->cancelButton());
        EXPECT_EQ(delegate->calls, std::vector<std::string>{c.expected});
        // A second gesture on the same showing reports nothing more.
        EXPECT_FALSE(c.slide ? screen->slideToPowerDown() : screen->tapCancel());
        // In the "slide" round this is the other control, refused as well because one flag covers
        // both choices.
        EXPECT_FALSE(screen->tapCancel());
        EXPECT_EQ(delegate->calls.size(), 1u);
        root->dismissViewControllerAnimatedCompletion(false);
    }
}

TEST_F(PowerDownScreen, NothingIsReportedWhileNotShownOrWithoutDelegate) {
    // With no presenting controller, report_ returns before it sets its flag, so the second
    // refusal is not a result of the first gesture.
    EXPECT_FALSE(screen->slideToPowerDown());
    EXPECT_FALSE(screen->tapCancel());
    EXPECT_TRUE(delegate->calls.empty());
    delegate.reset(); // the screen holds its delegate weakly
    show();
    // The choice is accepted with no one to tell: report_ sets its flag and answers true before it
    // would call a delegate.
    EXPECT_TRUE(screen->slideToPowerDown());
    EXPECT_TRUE(screen->hasReported());
}

TEST_F(PowerDownScreen, ATouchLiftedAwayFromTheTrackOrAGestureWhileGoingReportsNothing) {
    show();
    tv::TVEventInjector injector(window);
    // Read after show(), since the slider is created in loadView.
    const auto track = screen->sliderButton()->convertRectToView(screen->sliderButton()->bounds(), nullptr);
    const auto screenSize = tv::TVScreen::mainScreen().bounds();
    auto touch = injector.touchDown({track.midX(), track.midY()});
    // Far outside the track: on a screen 800 high the touch ends at y 795, while the track ends at
    // 120 + 76 = 196.
    injector.touchMove(touch, {5, screenSize.height() - 5});
    injector.touchUp(touch);
    injector.flush();
    EXPECT_TRUE(delegate->calls.empty()) << "the slider was let go away from its track";
    EXPECT_FALSE(screen->hasReported());

    // Animated, so the screen is still leaving when the gestures come. Nothing has been reported
    // in this showing, so the refusals below cannot come from the reported flag.
    root->dismissViewControllerAnimatedCompletion(true);
    EXPECT_FALSE(screen->slideToPowerDown()) << "the screen is on its way out";
    EXPECT_FALSE(screen->tapCancel());
    EXPECT_TRUE(delegate->calls.empty());
}

} // namespace
} // namespace tessel::homedeck
