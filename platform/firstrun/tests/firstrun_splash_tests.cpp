#include "platform/firstrun/firstrun_splash.h"

#include <gtest/gtest.h>

#include "platform/touchviews/tv_application.h"

using namespace tessel;

namespace {

TEST(SplashController, ButtonsRunTheirActionsAndSitBelowTheHeader) {
    auto pane = std::make_shared<firstrun::BFRSplashController>("Title", "Detail", "Diagnostics");
    int first = 0, second = 0;
    pane->addButton("Start", firstrun::kSplashButtonStyleBold, [&] { ++first; });
    auto window = std::make_shared<tv::TVWindow>(tv::TVRect{{0, 0}, {390, 844}});
    window->setRootViewController(pane);
    window->makeKeyAndVisible();
    // A button added after the view loaded joins it too.
    pane->addButton("Exit", firstrun::kSplashButtonStyleLink, [&] { ++second; });
    window->layoutIfNeeded();
    ASSERT_EQ(pane->buttons().size(), 2u);
    auto start = pane->buttons()[0], exit = pane->buttons()[1];
    EXPECT_EQ(start->superview().get(), pane->view().get());
    EXPECT_LT(start->frame().origin.y, exit->frame().origin.y);
    auto header = pane->headerView()->frame();
    EXPECT_LT(header.origin.y + header.size.height, start->frame().origin.y);
    start->sendActionsForControlEvents(tv::TVControlEventTouchUpInside);
    exit->sendActionsForControlEvents(tv::TVControlEventTouchUpInside);
    exit->sendActionsForControlEvents(tv::TVControlEventTouchDown);
    EXPECT_EQ(first, 1);
    EXPECT_EQ(second, 1);
}

} // namespace
