#include "platform/firstrun/firstrun_pane_header.h"

#include <gtest/gtest.h>

using namespace tessel;
using namespace tessel::firstrun;

TEST(FirstRunPaneHeader, FitsItsTextAndAlignsToTheLastBaselineWhenAsked) {
    auto made = BFRPaneHeaderView::create();
    auto& header = *made;
    ASSERT_EQ(header.textLabel()->superview().get(), &header);
    header.setText("Temperature");
    const auto fit = header.sizeThatFits({390, 0});
    EXPECT_EQ(fit.width, 390);
    const double labelHeight = header.textLabel()->sizeThatFits({390 - 2 * BFRPaneHeaderView::kSideMargin, 0}).height;
    EXPECT_GT(labelHeight, 0);
    EXPECT_EQ(fit.height, BFRPaneHeaderView::kTopMargin + labelHeight + BFRPaneHeaderView::kBottomMargin);

    header.setFrame({0, 0, 390, 300});
    header.layoutSubviews();
    EXPECT_EQ(header.textLabel()->frame().origin.y, BFRPaneHeaderView::kTopMargin);
    header.setAlignsLabelToLastBaseline(true);
    header.layoutSubviews();
    EXPECT_EQ(header.textLabel()->frame().origin.y, 300 - BFRPaneHeaderView::kBottomMargin - labelHeight);
}
