/*
 * Checks the pane header's measuring and layout, and the table row style, against values worked
 * out from the same margins and fonts, so no text height is hard-coded. The style test changes the
 * idiom of the shared main screen and puts it back at its end, since other tests in the process
 * see the same screen.
 */
#include "platform/firstrun/firstrun_pane_header.h"
#include "platform/firstrun/firstrun_table_style.h"

#include <cmath>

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

    // The frame is taller than the text needs so that the two alignments differ; at exactly the
    // fitted height both would put the label at kTopMargin.
    header.setFrame({0, 0, 390, 300});
    header.layoutSubviews();
    EXPECT_EQ(header.textLabel()->frame().origin.y, BFRPaneHeaderView::kTopMargin);
    EXPECT_EQ(header.textLabel()->frame().origin.x, BFRPaneHeaderView::kSideMargin);
    EXPECT_EQ(header.textLabel()->frame().size.width, 390 - 2 * BFRPaneHeaderView::kSideMargin);
    header.setAlignsLabelToLastBaseline(true);
    header.layoutSubviews();
    EXPECT_EQ(header.textLabel()->frame().origin.y, 300 - BFRPaneHeaderView::kBottomMargin - labelHeight);
}

TEST(FirstRunPaneHeader, ATitleIsMeasuredAtTheWidthBetweenTheMargins) {
    auto header = BFRPaneHeaderView::create();
    const double inside = 390 - 2 * BFRPaneHeaderView::kSideMargin;
    // A title that fits on a line one margin wider, and wraps between both margins.
    std::string text = "Temperature";
    auto lines = [&](double width) { return header->textLabel()->sizeThatFits({width, 0}).height; };
    // The title grows word by word until it needs more height at 342 points than at 366. At that
    // length, a header that took off only one side margin would measure too small and fail the
    // last check.
    for (int words = 0; words < 60; ++words) {
        header->setText(text);
        if (lines(inside) > lines(inside + BFRPaneHeaderView::kSideMargin)) break;
        text += " high";
    }
    // Without this, a loop that ran through its 60 words and found no such title would leave the
    // check below proving nothing.
    ASSERT_GT(lines(inside), lines(inside + BFRPaneHeaderView::kSideMargin)) << "no title wraps between the margins";
    EXPECT_EQ(header->sizeThatFits({390, 0}).height,
              BFRPaneHeaderView::kTopMargin + lines(inside) + BFRPaneHeaderView::kBottomMargin);
}

TEST(FirstRunTableStyle, RowsTakeTheFontsLineWithRoomAboveAndBelowAndNeverLessThanTheTable) {
    auto& screen = tv::TVScreen::mainScreen();
    const auto idiom = screen.idiom();
    const auto& style = BFRStyle::sharedStyle();
    struct Case {
        tv::TVUserInterfaceIdiom idiom;
        double points;
    };
    for (const auto c : {Case{tv::TVUserInterfaceIdiom::Phone, 17}, Case{tv::TVUserInterfaceIdiom::Pad, 18}}) {
        screen.setIdiom(c.idiom);
        const auto font = BFRStyleTableCellFont(style);
        EXPECT_EQ(font.pointSize, c.points);
        tv::TVTableView table(tv::TVRect(0, 0, 320, 480));
        // A row height of 1 lets the font decide; line + 31 is one point above the font's result,
        // so the table decides.
        table.setRowHeight(1);
        const double line = std::ceil(font.lineHeight());
        EXPECT_EQ(BFRStyleTableCellSingleLineHeightForTableView(style, table), line + 30) << c.points;
        table.setRowHeight(line + 31);
        EXPECT_EQ(BFRStyleTableCellSingleLineHeightForTableView(style, table), line + 31) << "the table's own height";
    }
    screen.setIdiom(idiom);
}
