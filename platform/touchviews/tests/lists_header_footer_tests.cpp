// Section header and footer views: their label, content and background
// views and the table they are shown in.
#include <gtest/gtest.h>

#include "platform/touchviews/tv_table_view_header_footer_view.h"

namespace tessel::tv {
namespace {

TEST(TableViewHeaderFooterView, LabelContentBackgroundAndTable) {
    auto header = std::make_shared<TVTableViewHeaderFooterView>(TVRect(0, 0, 320, 28));
    auto label = header->textLabel();
    ASSERT_TRUE(label);
    EXPECT_EQ(header->textLabel(), label);
    EXPECT_EQ(label->superview(), header->contentView());
    EXPECT_FALSE(header->backgroundView());

    auto background = std::make_shared<TVView>();
    header->setBackgroundView(background);
    header->layoutIfNeeded();
    // Behind the content, filling the view; the label inset by the margin.
    EXPECT_EQ(header->subviews().front(), background);
    EXPECT_EQ(background->frame(), TVRect(0, 0, 320, 28));
    EXPECT_EQ(header->contentView()->frame(), TVRect(0, 0, 320, 28));
    EXPECT_EQ(label->frame(), TVRect(16, 0, 288, 28));
    // A replacement takes the old one out.
    header->setBackgroundView(nullptr);
    EXPECT_FALSE(background->superview());

    auto table = std::make_shared<TVTableView>(TVRect(0, 0, 320, 480), TVTableViewStyle::InsetGrouped);
    header->setTableView(table);
    EXPECT_EQ(header->tableView(), table);
    // The base keeps the table weakly and leaves the style to its owner.
    EXPECT_EQ(header->tableViewStyle(), TVTableViewStyle::Plain);
    table.reset();
    EXPECT_FALSE(header->tableView());
}

} // namespace
} // namespace tessel::tv
