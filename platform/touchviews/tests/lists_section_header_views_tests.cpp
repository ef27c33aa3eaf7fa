// Section header views of a table: placed over each section's header space
// for the sections in view, asked anew at each layout, none for a delegate
// that brings no views; the table header laid out again after a scroll.
#include "platform/touchviews/tv_section_header_table_view.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

namespace tessel::tv {
namespace {

// Ten sections of three 40-point rows under 30-point headers.
class Sections : public TVTableViewDataSource, public TVTableViewDelegate, public TVTableViewSectionHeaderViews {
public:
    int64_t numberOfSectionsInTableView(TVTableView&) override { return 10; }
    int64_t tableViewNumberOfRowsInSection(TVTableView&, int64_t) override { return 3; }
    TVTableViewCellPtr tableViewCellForRowAtIndexPath(TVTableView& t, const TVIndexPath& p) override {
        return t.dequeueReusableCellWithIdentifierForIndexPath("c", p);
    }
    std::optional<double> tableViewHeightForRowAtIndexPath(TVTableView&, const TVIndexPath&) override { return 40; }
    std::optional<double> tableViewHeightForHeaderInSection(TVTableView&, int64_t) override { return 30; }
    // Section 1 deliberately brings no view. The ask is logged before the answer, so asked also
    // holds sections that answered null, and it is never cleared: it grows over the layouts of a
    // test.
    std::shared_ptr<TVView> tableViewViewForHeaderInSection(TVTableView&, int64_t section) override {
        asked.push_back(section);
        return section == 1 ? nullptr : std::make_shared<TVView>();
    }
    std::vector<int64_t> asked;
};

// Counts its layout passes.
class Header : public TVView {
public:
    using TVView::TVView;
    void layoutSubviews() override { ++passes; }
    int passes = 0;
};

class SectionHeaderViews : public ::testing::Test {
protected:
    void SetUp() override {
        table->registerClassForCellReuseIdentifier<TVTableViewCell>("c");
        table->setDataSource(sections);
        // One object serves as data source and delegate. Header views are asked of the delegate,
        // so replacing only the delegate keeps the rows and drops the views.
        table->setDelegate(sections);
    }
    std::shared_ptr<Sections> sections = std::make_shared<Sections>();
    std::shared_ptr<TVSectionHeaderTableView> table = std::make_shared<TVSectionHeaderTableView>(TVRect{0, 0, 320, 300});
};

TEST_F(SectionHeaderViews, ViewsCoverTheHeaderSpaceOfTheSectionsInView) {
    table->layoutIfNeeded();
    // 150 points a section: sections 0 and 1 are in a 300-point view.
    EXPECT_EQ(sections->asked, (std::vector<int64_t>{0, 1}));
    // Both sections were asked, but a null answer leaves no entry in visibleHeaderViews, whose
    // keys are section numbers.
    ASSERT_EQ(table->visibleHeaderViews().size(), 1u) << "section 1 has no view";
    EXPECT_EQ(table->visibleHeaderViews().at(0)->frame(), (TVRect{0, 0, 320, 30}));
    // The header space exists even where no view fills it: section 0 takes 30 + 3 * 40 = 150
    // points, so section 1's header starts at 150. Index 10 is one past the last section and
    // yields the zero rect.
    EXPECT_EQ(table->rectForHeaderInSection(1), (TVRect{0, 150, 320, 30}));
    EXPECT_EQ(table->rectForHeaderInSection(10), TVRectZero);

    // The view now covers 400 to 700. Section 2 spans 300 to 450, so its rows are partly in view
    // while its header, 300 to 330, is not. Sections 3 and 4 start at 450 and 600; section 0's
    // view is no longer listed.
    table->setContentOffset({0, 400});
    table->layoutIfNeeded();
    EXPECT_EQ(sections->asked, (std::vector<int64_t>{0, 1, 3, 4})) << "section 2's header scrolled away";
    ASSERT_EQ(table->visibleHeaderViews().size(), 2u);
    EXPECT_EQ(table->visibleHeaderViews().at(3)->frame(), (TVRect{0, 450, 320, 30}));
    EXPECT_EQ(table->visibleHeaderViews().at(3)->superview(), table);
}

TEST_F(SectionHeaderViews, ADelegateWithoutViewsShowsNone) {
    auto plain = std::make_shared<TVTableViewDelegate>();
    table->setDelegate(plain);
    table->layoutIfNeeded();
    EXPECT_TRUE(table->visibleHeaderViews().empty());
    EXPECT_TRUE(sections->asked.empty());
}

TEST_F(SectionHeaderViews, TheTableHeaderIsLaidOutAgainAfterAScroll) {
    auto header = std::make_shared<Header>(TVRect{0, 0, 320, 44});
    table->setTableHeaderView(header);
    table->layoutIfNeeded();
    // The number of passes in the first layout is not fixed by the test, so later counts are
    // compared with this baseline.
    const int first = header->passes;
    table->setNeedsLayout();
    table->layoutIfNeeded();
    EXPECT_EQ(header->passes, first) << "no scroll, no new pass";
    table->setContentOffset({0, 10});
    table->layoutIfNeeded();
    EXPECT_EQ(header->passes, first + 1);
}

TEST_F(SectionHeaderViews, TheTableFooterSitsUnderTheLastSectionAndAddsItsHeight) {
    table->layoutIfNeeded();
    EXPECT_EQ(table->contentSize().height, 1500);
    auto footer = std::make_shared<TVView>(TVRect{0, 0, 100, 60});
    // Only the footer's height of 60 is kept; the table sets its origin and width. The content
    // grows from 10 * 150 = 1500 to 1560.
    table->setTableFooterView(footer);
    table->layoutIfNeeded();
    EXPECT_EQ(footer->superview(), table);
    EXPECT_EQ(footer->frame(), (TVRect{0, 1500, 320, 60})) << "under ten 150-point sections, full width";
    EXPECT_EQ(table->contentSize().height, 1560);

    // A replacement takes the old one out; none gives the height back.
    auto other = std::make_shared<TVView>(TVRect{0, 0, 320, 20});
    // The old footer must leave its superview within the setter, since no layout runs before the
    // check. The content height is read only after the next layout.
    table->setTableFooterView(other);
    EXPECT_FALSE(footer->superview());
    table->setTableFooterView(nullptr);
    table->layoutIfNeeded();
    EXPECT_FALSE(other->superview());
    EXPECT_FALSE(table->tableFooterView());
    EXPECT_EQ(table->contentSize().height, 1500);
}

} // namespace
} // namespace tessel::tv
