// A whole screen of the list classes: a split view over a navigation stack
// with a table, seen through the view-tree dump after a batch update.
#include "platform/touchviews/tv_dump.h"
#include "platform/touchviews/tv_navigation_controller.h"
#include "platform/touchviews/tv_split_view_controller.h"
#include "platform/touchviews/tv_table_view.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tessel::tv {
namespace {

// Puts a table controller in a navigation stack inside a split view, changes its rows in a batch
// update and searches the text dump of the window's views for frames and labels. `subjects` gives
// both the row count and the cell text, so it must be changed before the table is told which rows
// went and came. The cell class is registered when the view loads, ahead of the dequeues. The
// window then turns compact, which moves the detail controller onto the stack.
class Inbox : public TVTableViewController {
public:
    std::vector<std::string> subjects{"Lunch?", "Build is green", "Invoice"};
    Inbox() { setTitle("Inbox"); }
    void viewDidLoad() override { tableView()->registerClassForCellReuseIdentifier<TVTableViewCell>("Message"); }
    int64_t tableViewNumberOfRowsInSection(TVTableView&, int64_t) override { return int64_t(subjects.size()); }
    TVTableViewCellPtr tableViewCellForRowAtIndexPath(TVTableView& tv, const TVIndexPath& p) override {
        auto cell = tv.dequeueReusableCellWithIdentifierForIndexPath("Message", p);
        cell->textLabel()->setText(subjects[size_t(p.row())]);
        return cell;
    }
};

TEST(ListsScreen, DumpShowsColumnsBarAndRows) {
    auto inbox = std::make_shared<Inbox>();
    auto nav = TVNavigationController::create(inbox);
    auto detail = std::make_shared<TVViewController>();
    auto svc = std::make_shared<TVSplitViewController>();
    svc->setViewControllers({nav, detail});
    auto window = std::make_shared<TVWindow>(TVRect{0, 0, 1180, 820});
    TVTraitCollection regular;
    regular.horizontalSizeClass = TVUserInterfaceSizeClass::Regular;
    window->setTraitCollection(regular);
    window->setRootViewController(svc);
    window->makeKeyAndVisible();
    window->layoutIfNeeded();

    // The deletion counts in the old list, where row 1 is "Build is green"; the insertion counts
    // in the new one, where row 2 is "New: Release notes". Three rows less one plus one must equal
    // the three subjects now here.
    inbox->subjects = {"Lunch?", "Invoice", "New: Release notes"};
    auto table = inbox->tableView();
    table->performBatchUpdatesCompletion([&] {
        table->deleteRowsAtIndexPaths({{0, 1}}, TVTableViewRowAnimation::Automatic);
        table->insertRowsAtIndexPaths({{0, 2}}, TVTableViewRowAnimation::Automatic);
    });
    window->layoutIfNeeded();
    const std::string dump = TVViewTreeDump(*window);
    auto has = [&](const std::string& s) { return dump.find(s) != std::string::npos; };
    EXPECT_TRUE(has("TVNavigationBar frame={{0, 0}, {320, 44}}")) << dump;
    EXPECT_TRUE(has("text=\"Inbox\"")) << dump;
    EXPECT_TRUE(has("TVTableView frame={{0, 44}, {320, 776}}")) << dump;
    // The inserted row is the third: two rows of 44 points put it at 88 in the table's own
    // coordinates.
    EXPECT_TRUE(has("TVTableViewCell frame={{0, 88}, {320, 44}}")) << dump;
    EXPECT_TRUE(has("text=\"New: Release notes\"")) << dump;
    EXPECT_FALSE(has("Build is green")) << dump;
    EXPECT_TRUE(has("frame={{320, 0}, {860, 820}}")) << dump; // the detail column

    // Compact width: the detail joins the navigation stack.
    TVTraitCollection compact;
    compact.horizontalSizeClass = TVUserInterfaceSizeClass::Compact;
    window->setTraitCollection(compact);
    window->layoutIfNeeded();
    EXPECT_EQ(nav->topViewController(), detail);
    // The detail has no title, so nothing follows the separator.
    EXPECT_EQ(nav->navigationBar()->dumpText(), "< Inbox | ");
    EXPECT_TRUE(TVViewTreeSVG(*window).find("<svg") != std::string::npos);
}

} // namespace
} // namespace tessel::tv
