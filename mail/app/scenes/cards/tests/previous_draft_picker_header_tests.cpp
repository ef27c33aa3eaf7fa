// The drafts header's caption: a spinner until a load has run, the
// no-drafts caption a second after a load ends, the drafts caption at once
// when drafts arrive.
#include <gtest/gtest.h>

#include <chrono>

#include "mail/app/model/mf_strings.h"
#include "mail/app/scenes/cards/previous_draft_picker_controller.h"
#include "mail/app/conversation/mf_view_controller_additions.h"
#include "platform/composesheet/mf_accessibility.h"
#include "platform/mailengine/mf_account.h"
#include "platform/runloop/runloop.h"
#include "platform/touchviews/tv_section_header_table_view.h"
#include "platform/touchviews/tv_table_view.h"

namespace tessel::quillon {
namespace {

using namespace std::chrono_literals;

TEST(PreviousDraftPickerHeaderTest, CaptionFollowsLoadsWithoutFlickering) {
    runloop::RunLoop::setMainThread();
    auto header = PreviousDraftPickerHeaderView::create({0, 0, 320, 36});
    EXPECT_TRUE(header->label()->text().empty());
    EXPECT_TRUE(header->activityIndicator()->isAnimating()) << "no load has run yet";

    header->setLoading(true);
    EXPECT_TRUE(header->completedFirstLoad());
    header->setLoading(false);
    EXPECT_TRUE(header->hasPendingUpdate());
    EXPECT_TRUE(header->label()->text().empty()) << "the caption waits";
    const auto start = std::chrono::steady_clock::now();
    ASSERT_TRUE(runloop::RunLoop::main().runUntil([&] { return !header->hasPendingUpdate(); }, 10s));
    EXPECT_GE(std::chrono::steady_clock::now() - start, 900ms);
    EXPECT_EQ(header->label()->text(), MFLocalizedString("PREVIOUS_DRAFT_PICKER_NO_DRAFTS"));
    EXPECT_FALSE(header->activityIndicator()->isAnimating());

    // Drafts change the caption at once, and cancel a pending update.
    header->setLoading(true);
    header->setHasDrafts(true);
    EXPECT_FALSE(header->hasPendingUpdate());
    EXPECT_NE(header->label()->text(), MFLocalizedString("PREVIOUS_DRAFT_PICKER_NO_DRAFTS"));
    EXPECT_FALSE(header->label()->text().empty());
}

// With an accessibility text size the new-message row takes the height its
// text needs, and the table keeps the plain margins (no extra leading
// margin lining the drafts up with the back button's text).
TEST(PreviousDraftPickerLayoutTest, LargeTextSizesTheNewMessageRowAndDropsTheBackButtonMargin) {
    runloop::RunLoop::setMainThread();
    ASSERT_TRUE(mail::MailAccount::setMailAccounts({}).ok());
    struct Case {
        bool largeText;
        double newMessageRowHeight;
        bool backButtonMargin;
    };
    for (const Case& c : {Case{false, 44, true}, Case{true, tv::TVTableViewAutomaticDimension, false}}) {
        SCOPED_TRACE(c.largeText ? "large text" : "standard text");
        compose::MFSetAccessibilityLargeTextEnabled(c.largeText);
        auto picker = PreviousDraftPickerController::init();
        auto table = picker->tableView();
        EXPECT_EQ(picker->tableViewHeightForRowAtIndexPath(*table, tv::TVIndexPath::indexPathForRowInSection(0, 0)),
                  c.newMessageRowHeight);
        const double plain = picker->systemMinimumLayoutMargins().left;
        const double extra = c.backButtonMargin ? mf_leadingEdgeToBackButtonText(*picker) : 0;
        EXPECT_DOUBLE_EQ(picker->tableViewDirectionalLayoutMargins().left, plain + extra);
    }
    compose::MFSetAccessibilityLargeTextEnabled(false);
}

// The table asks the picker for the drafts section's header, so the
// spinner and the caption show above the drafts.
TEST(PreviousDraftPickerLayoutTest, TheDraftsSectionShowsThePickersHeader) {
    runloop::RunLoop::setMainThread();
    ASSERT_TRUE(mail::MailAccount::setMailAccounts({}).ok());
    auto picker = PreviousDraftPickerController::init();
    auto table = std::dynamic_pointer_cast<tv::TVSectionHeaderTableView>(picker->tableView());
    ASSERT_TRUE(table);
    table->layoutIfNeeded();
    const auto& shown = table->visibleHeaderViews();
    const auto drafts = shown.find(1);
    ASSERT_NE(drafts, shown.end()) << "no header over the drafts";
    EXPECT_EQ(drafts->second, picker->tableViewViewForHeaderInSection(*table, 1)) << "the picker's own header";
    EXPECT_EQ(shown.count(0), 0u) << "the new-message section has no header view";
}

} // namespace
} // namespace tessel::quillon
