// GNTSTableViewController: the table pane the diagnostics-mode shell's
// panes are built on: a header text at the top, a table in the middle that
// the subclass feeds (it is the table's data source and delegate), and a
// footer view at the bottom (a button, typically).
#pragma once

#include <memory>
#include <string>

#include "platform/touchviews/tv_controls.h"
#include "platform/touchviews/tv_table_view.h"
#include "platform/touchviews/tv_view_controller.h"

namespace tessel::gantryservices {

class GNTSTableViewController : public tv::TVViewController,
                                public tv::TVTableViewDataSource,
                                public tv::TVTableViewDelegate {
public:
    // Points between the safe area's top and the header text, and around it.
    static constexpr double kHeaderTopMargin = 24;
    static constexpr double kHeaderSideMargin = 24;
    static constexpr double kHeaderBottomMargin = 16;
    // Height the footer takes when its view has no size of its own.
    static constexpr double kDefaultFooterHeight = 64;

    explicit GNTSTableViewController(tv::TVTableViewStyle style = tv::TVTableViewStyle::Grouped);
    std::string className() const override { return "GNTSTableViewController"; }

    // The header text; empty hides the header.
    const std::string& titleText() const { return titleText_; }
    void setTitleText(std::string text);
    // Shown below the table, across the pane; null: no footer.
    std::shared_ptr<tv::TVView> footerView() const { return footerView_; }
    void setFooterView(std::shared_ptr<tv::TVView> view);

    // These load the pane's view.
    tv::TVTableViewPtr tableView();
    tv::TVLabelPtr headerLabel();

    void loadView() override;
    void viewDidLayoutSubviews() override;

    int64_t tableViewNumberOfRowsInSection(tv::TVTableView&, int64_t) override { return 0; }
    // Subclasses that have rows answer their cells.
    tv::TVTableViewCellPtr tableViewCellForRowAtIndexPath(tv::TVTableView&, const tv::TVIndexPath&) override {
        return nullptr;
    }

private:
    void layoutPane_();

    tv::TVTableViewStyle style_;
    std::string titleText_;
    std::shared_ptr<tv::TVView> footerView_;
    tv::TVLabelPtr headerLabel_;
    tv::TVTableViewPtr tableView_;
    std::shared_ptr<tv::TVView> footerContainer_;
};

} // namespace tessel::gantryservices
