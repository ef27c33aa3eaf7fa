// Which window the screen gives a touch to: views and opaque areas take it,
// a clear window's own area lets it through unless its layer hit-tests as
// opaque.
#include <gtest/gtest.h>

#include <memory>
#include <optional>

#include "platform/touchviews/touchviews_screen_touches.h"
#include "platform/touchviews/touchviews_window_levels.h"
#include "platform/touchviews/tv_application.h"

namespace tessel::tv {
namespace {

TEST(ScreenTouchesTest, AClearWindowsOwnAreaTakesATouchOnlyWhenItsLayerHitTestsAsOpaque) {
    auto app = TVApplication::create();
    auto back = std::make_shared<TVWindow>(TVRect{0, 0, 100, 100});
    back->setBackgroundColor(TVColor::whiteColor());
    auto front = std::make_shared<TVLeveledWindow>(TVRect{0, 0, 100, 100});
    front->setWindowLevel(TVWindowLevelAlert);
    auto button = std::make_shared<TVView>(TVRect{10, 10, 20, 20});
    front->addSubview(button);
    back->makeKeyAndVisible();
    front->makeKeyAndVisible();

    struct Case {
        bool opaqueHitTesting;
        std::optional<TVColor> background;
        TVPoint point;
        std::shared_ptr<TVWindow> taker;
    };
    const Case cases[] = {
        {false, std::nullopt, {15, 15}, front},               // on a view of the front window
        {false, std::nullopt, {60, 60}, back},                // through its clear area
        {false, TVColor::clearColor(), {60, 60}, back},       // a clear colour is no colour
        {true, std::nullopt, {60, 60}, front},                // its layer counts as opaque
        {false, TVColor::whiteColor(), {60, 60}, front},      // it paints its area
        {false, TVColor::colorWithWhiteAlpha(1, 0.5), {60, 60}, back},       // half of it shows what is behind
    };
    for (const auto& c : cases) {
        front->layer().hitTestsAsOpaque = c.opaqueHitTesting;
        front->setBackgroundColor(c.background);
        EXPECT_EQ(TVWindowTakingTouchAtScreenPoint(c.point), c.taker)
            << c.opaqueHitTesting << " " << c.point.x << "," << c.point.y;
    }
    // Past every window the touch is not the application's.
    back->setBackgroundColor(std::nullopt);
    front->layer().hitTestsAsOpaque = false;
    front->setBackgroundColor(std::nullopt);
    EXPECT_EQ(TVWindowTakingTouchAtScreenPoint({60, 60}), nullptr);
    EXPECT_EQ(TVWindowTakingTouchAtScreenPoint({150, 60}), nullptr) << "outside every window";
    // A window moved on the screen is asked in its own coordinates.
    back->setFrame({200, 0, 100, 100});
    back->layer().hitTestsAsOpaque = true;
    EXPECT_EQ(TVWindowTakingTouchAtScreenPoint({250, 50}), back);
    TVApplication::setSharedApplication(nullptr);
}

} // namespace
} // namespace tessel::tv
