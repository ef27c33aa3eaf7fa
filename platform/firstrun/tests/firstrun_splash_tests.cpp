#include "platform/firstrun/firstrun_splash.h"

#include <gtest/gtest.h>

#include <algorithm>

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
    EXPECT_EQ(exit->superview().get(), pane->view().get()) << "the later button";
    EXPECT_EQ(pane->view()->backgroundColor(), tv::TVColor::whiteColor());
    // Stacked at the bottom, the later one lower, 8 points apart, inside the side margins.
    const auto s = start->frame(), e = exit->frame();
    EXPECT_EQ(e.origin.y - (s.origin.y + s.size.height), 8);
    EXPECT_EQ(s.origin.x, 24);
    EXPECT_EQ(s.size.width, 390 - 2 * 24);
    auto header = pane->headerView()->frame();
    EXPECT_LT(header.origin.y + header.size.height, start->frame().origin.y);
    // The header holds its icon, title and detail, the last one ending at its bottom.
    double bottom = 0;
    for (const auto& v : pane->headerView()->subviews()) {
        EXPECT_GT(v->frame().size.height, 0);
        bottom = std::max(bottom, v->frame().origin.y + v->frame().size.height);
    }
    EXPECT_EQ(pane->headerView()->subviews().size(), 3u);
    EXPECT_EQ(header.size.height, bottom);
    start->sendActionsForControlEvents(tv::TVControlEventTouchUpInside);
    exit->sendActionsForControlEvents(tv::TVControlEventTouchUpInside);
    exit->sendActionsForControlEvents(tv::TVControlEventTouchDown);
    EXPECT_EQ(first, 1);
    EXPECT_EQ(second, 1);
}

} // namespace
