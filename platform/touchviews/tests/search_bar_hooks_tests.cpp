// The hooks the mail search screen relies on: a replacement search field,
// the cancel button, inset observations, the table's hidden header,
// previewing registrations, the text-size notification and the bottom
// palette.
#include <gtest/gtest.h>

#include "platform/foundation/gnd_notification_center.h"
#include "platform/touchviews/tv_font.h"
#include "platform/touchviews/tv_navigation_controller.h"
#include "platform/touchviews/tv_search_controller.h"
#include "platform/touchviews/tv_table_view.h"
#include "platform/touchviews/tv_view_controller_previewing.h"

namespace tessel::tv {
namespace {

// Logs the calls by name into one list, so a test can check their order and number together with a
// single comparison.
class RecordingBarDelegate : public TVSearchBarDelegate {
public:
    void searchBarTextDidBeginEditing(TVSearchBar&) override { events.push_back("begin"); }
    void searchBarTextDidChange(TVSearchBar&) override { events.push_back("change"); }
    void searchBarSearchButtonClicked(TVSearchBar&) override { events.push_back("search"); }
    void searchBarCancelButtonClicked(TVSearchBar&) override { events.push_back("cancel"); }
    std::vector<std::string> events;
};

TEST(SearchBarHooksTest, AReplacementFieldTakesThePlaceOfTheTextField) {
    auto bar = std::make_shared<TVSearchBar>();
    bar->setFrame({0, 0, 320, 52});
    // The bar's own field until something else is installed.
    ASSERT_TRUE(bar->_searchBarTextField());
    auto replacement = std::make_shared<TVView>();
    // Only some keys are taken: "searchField" installs the view, while "text" is refused with
    // false. The checks below show that the refused call leaves the installed replacement in
    // place.
    EXPECT_TRUE(bar->setValueForKey("searchField", replacement));
    EXPECT_FALSE(bar->setValueForKey("text", replacement));
    EXPECT_EQ(bar->searchField(), replacement);
    EXPECT_EQ(bar->_searchBarTextFieldOrMailReplacementView(), replacement);
    // With a replacement installed, the accessor for the bar's own field answers null. Callers
    // that can work with either must use the combined accessor above.
    EXPECT_FALSE(bar->_searchBarTextField());
    EXPECT_EQ(replacement->superview(), bar);
    // The replacement was made without a frame, so it is this layout pass that gives it the
    // field's rectangle.
    bar->layoutIfNeeded();
    EXPECT_EQ(replacement->frame(), bar->searchFieldFrame());
}

TEST(SearchBarHooksTest, EditingEventsAndTheCancelButtonReachTheDelegate) {
    auto bar = std::make_shared<TVSearchBar>();
    auto delegate = std::make_shared<RecordingBarDelegate>();
    bar->setDelegate(delegate);
    bar->_searchFieldBeginEditing();
    bar->_searchFieldEditingChanged();
    bar->_searchFieldReturnPressed();
    // A hidden cancel button cannot be pressed.
    bar->pressCancelButton();
    bar->setFrame({0, 0, 320, 52});
    bar->setShowsCancelButtonAnimated(true, false);
    ASSERT_TRUE(bar->_cancelButton());
    bar->layoutIfNeeded();
    // Showing the button shortens the field: its right edge must end before the button's left
    // edge, so the two never overlap in a bar 320 points wide.
    EXPECT_LT(bar->searchFieldFrame().maxX(), bar->_cancelButton()->frame().minX());
    bar->pressCancelButton();
    // The cancel button was pressed twice, but just one "cancel" is logged, from the press made
    // after the button was shown.
    EXPECT_EQ(delegate->events, (std::vector<std::string>{"begin", "change", "search", "cancel"}));
    bar->_setEnabledAnimated(false, false);
    // Disabling the bar reaches its cancel button too; the button stays in place and only stops
    // being enabled.
    EXPECT_FALSE(bar->_cancelButton()->isEnabled());
}

TEST(SearchBarHooksTest, InsetObservationsHearTheValueThenChangesUntilCancelled) {
    auto scroll = std::make_shared<TVScrollView>();
    std::vector<double> tops, indicatorBottoms;
    // The callback runs once during registration with the current inset, which is why 0 heads both
    // lists. The returned token has to be kept, because letting go of it ends the observation.
    auto content = scroll->observeContentInset([&](TVEdgeInsets i) { tops.push_back(i.top); });
    auto indicator = scroll->observeScrollIndicatorInsets([&](TVEdgeInsets i) { indicatorBottoms.push_back(i.bottom); });
    scroll->setContentInset({10, 0, 0, 0});
    scroll->setContentInset({10, 0, 0, 0});  // unchanged: not reported
    scroll->setScrollIndicatorInsets({0, 0, 5, 0});
    content->cancel();
    // Cancelling a second time is allowed and does nothing more, so an owner need not remember
    // whether it has already cancelled.
    content->cancel();
    scroll->setContentInset({20, 0, 0, 0});
    indicator.reset();  // released: ends too
    scroll->setScrollIndicatorInsets({0, 0, 7, 0});
    // The 0 comes from registration and the 10 from the first change. The repeated 10 is dropped
    // as unchanged, and the 20 is set after the cancel.
    EXPECT_EQ(tops, (std::vector<double>{0, 10}));
    EXPECT_EQ(indicatorBottoms, (std::vector<double>{0, 5}));
}

TEST(SearchBarHooksTest, ScrollingToTopHidesTheHeadersHidingHeight) {
    auto table = std::make_shared<TVTableView>();
    table->setFrame({0, 0, 320, 480});
    table->setContentInset({64, 0, 0, 0});
    table->_setHeightForTableHeaderViewHiding(44);
    table->_scrollToTopHidingTableHeader(false);
    // The hiding height of 44 is already set but has no effect without a header view. The top is
    // then minus the top inset, -64, which places the content just below the inset.
    EXPECT_EQ(table->contentOffset().y, -64) << "no header: just the top";
    auto header = std::make_shared<TVView>(TVRect{0, 0, 320, 44});
    table->setTableHeaderView(header);
    table->setTableHeaderViewShouldAutoHide(true);
    EXPECT_TRUE(table->tableHeaderViewShouldAutoHide());
    table->_scrollToTopHidingTableHeader(false);
    // With a header that may hide, the offset goes 44 further down, to -20, so the content after
    // the header starts right at the inset.
    EXPECT_EQ(table->contentOffset().y, -64 + 44);
}

class PreviewDelegate : public TVViewControllerPreviewingDelegate {
public:
    TVViewControllerPtr previewingContextViewControllerForLocation(TVViewControllerPreviewing&, TVPoint location) override {
        // Offers a preview only above y = 100. The source view is 200 tall, so the points tried at
        // y = 10 and y = 150 both lie inside it, and the null for the second comes from this
        // answer and not from missing the view.
        return location.y < 100 ? preview : nullptr;
    }
    void previewingContextCommitViewController(TVViewControllerPreviewing&, const TVViewControllerPtr& c) override { committed = c; }
    TVViewControllerPtr preview = std::make_shared<TVViewController>();
    TVViewControllerPtr committed;
};

TEST(SearchBarHooksTest, PreviewingRegistrationsAskTheirDelegateUntilUnregistered) {
    auto controller = std::make_shared<TVViewController>();
    auto source = std::make_shared<TVView>(TVRect{0, 0, 320, 200});
    auto delegate = std::make_shared<PreviewDelegate>();
    auto context = controller->registerForPreviewingWithDelegateSourceView(delegate, source);
    ASSERT_EQ(controller->previewingContexts().size(), 1u);
    EXPECT_EQ(context->sourceView(), source);
    // The context passes the location on to the delegate and hands back the very controller it
    // returned.
    EXPECT_EQ(context->previewAtLocation({10, 10}), delegate->preview);
    EXPECT_FALSE(context->previewAtLocation({10, 150}));
    context->commitViewController(delegate->preview);
    EXPECT_EQ(delegate->committed, delegate->preview);
    controller->unregisterForPreviewingWithContext(context);
    EXPECT_TRUE(controller->previewingContexts().empty());
    // The test still holds the context, and the delegate would offer a preview at y = 10. Null
    // here shows that unregistering cuts the context off from its delegate even while others keep
    // it alive.
    EXPECT_FALSE(context->previewAtLocation({10, 10}));
}

TEST(SearchBarHooksTest, ChangingTheTextSizePostsOnce) {
    // The category is shared by the whole process, so it is remembered here and put back below;
    // otherwise later tests would run with another text size.
    const auto original = TVFont::preferredContentSizeCategory();
    int posts = 0;
    auto& center = gnd::GndNotificationCenter::defaultCenter();
    auto token = center.addObserverForName(TVContentSizeCategoryDidChangeNotification, nullptr, nullptr,
                                           [&](const gnd::GndNotification&) { ++posts; });
    // Picks a category that surely differs from the current one. Setting an equal one posts
    // nothing, and the count at the end would be short.
    const auto other = original == TVContentSizeCategory::ExtraLarge ? TVContentSizeCategory::Large : TVContentSizeCategory::ExtraLarge;
    TVFont::setPreferredContentSizeCategory(other);
    TVFont::setPreferredContentSizeCategory(other);
    TVFont::setPreferredContentSizeCategory(original);
    // The block refers to a local counter, so it has to be removed before the test returns; a
    // later post would write to a variable that is gone.
    center.removeObserver(token);
    // Three sets make two posts: the first changes the category, the second repeats it and is
    // silent, and the third, which restores the original, is a change again.
    EXPECT_EQ(posts, 2);
}

TEST(SearchBarHooksTest, TheBottomPaletteIsTheBarShowingTheSearchBar) {
    auto root = std::make_shared<TVViewController>();
    auto nav = TVNavigationController::create(root);
    // Edge 2 is the bottom one. It has no palette until the shown controller's navigation item
    // carries a search controller.
    EXPECT_FALSE(nav->existingPaletteForEdge(2));
    root->navigationItem()->setSearchController(std::make_shared<TVSearchController>());
    EXPECT_EQ(nav->existingPaletteForEdge(2), nav->navigationBar());
    // The search bar gives a palette to the bottom edge alone; asking for edge 1 still finds none.
    EXPECT_FALSE(nav->existingPaletteForEdge(1));
}

} // namespace
} // namespace tessel::tv
