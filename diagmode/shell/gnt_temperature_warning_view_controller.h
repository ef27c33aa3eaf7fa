// GNTTemperatureWarningViewController: the full-screen warning the alert
// manager shows while the device is thermally blocked: a black table with
// one empty section whose header is the setup assistant's pane header
// ("TEMPERATURE") and whose footer shows the hot or cold image (by the
// thermal manager's level) over the model's thermal alert text.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "platform/firstrun/firstrun_pane_header.h"
#include "platform/touchviews/tv_controls.h"
#include "platform/touchviews/tv_table_view.h"
#include "platform/touchviews/tv_view_controller.h"

namespace gantry {

class GNTTemperatureWarningViewController : public tessel::tv::TVViewController,
                                            public tessel::tv::TVTableViewDelegate,
                                            public tessel::tv::TVTableViewDataSource {
public:
    static constexpr double kFooterHeight = 97;
    static constexpr double kFooterHeightTablet = 119;
    static constexpr double kTextFontSize = 24;
    static constexpr double kTextFontSizeTablet = 26;
    static constexpr double kHeaderExtraHeight = 50;
    static constexpr const char* kCellIdentifier = "cellIdentifier";

    std::string className() const override { return "GNTTemperatureWarningViewController"; }
    void viewDidLoad() override;
    void viewDidLayoutSubviews() override;

    const tessel::tv::TVTableViewPtr& tableView() const { return tableView_; }
    const tessel::firstrun::BFRPaneHeaderViewPtr& firstRunHeaderView() const { return firstRunHeaderView_; }
    const std::shared_ptr<tessel::tv::TVView>& containerFooterView() const { return containerFooterView_; }
    // The footer's image and text (tests).
    std::shared_ptr<tessel::tv::TVImageView> footerImageView() const { return footerImageView_; }
    tessel::tv::TVLabelPtr footerLabel() const { return footerLabel_; }

    // Data source and delegate: one section, no rows.
    int64_t numberOfSectionsInTableView(tessel::tv::TVTableView&) override { return 1; }
    int64_t tableViewNumberOfRowsInSection(tessel::tv::TVTableView&, int64_t) override { return 0; }
    tessel::tv::TVTableViewCellPtr tableViewCellForRowAtIndexPath(tessel::tv::TVTableView& tableView,
                                                                  const tessel::tv::TVIndexPath& indexPath) override;
    std::optional<double> tableViewHeightForHeaderInSection(tessel::tv::TVTableView& tableView, int64_t section) override;
    std::optional<double> tableViewHeightForFooterInSection(tessel::tv::TVTableView& tableView, int64_t section) override;
    // The section's header and footer views (section 0 only).
    std::shared_ptr<tessel::tv::TVView> tableViewViewForHeaderInSection(tessel::tv::TVTableView& tableView, int64_t section);
    std::shared_ptr<tessel::tv::TVView> tableViewViewForFooterInSection(tessel::tv::TVTableView& tableView, int64_t section);

private:
    void setupView();
    void setupTableView();
    void setupHeaderView();
    void setupFooterView();

    tessel::tv::TVTableViewPtr tableView_;
    tessel::firstrun::BFRPaneHeaderViewPtr firstRunHeaderView_;
    std::shared_ptr<tessel::tv::TVView> containerFooterView_;
    std::shared_ptr<tessel::tv::TVImageView> footerImageView_;
    tessel::tv::TVLabelPtr footerLabel_;
};

} // namespace gantry
