// A table cell whose content moves sideways inside a wrapper view when its
// row is swiped.
#pragma once

#include <memory>
#include <string>

#include "platform/touchviews/tv_table_view.h"

namespace tessel::quillon {

class MFSwipableTableViewCell : public tv::TVTableViewCell {
public:
    MFSwipableTableViewCell(tv::TVTableViewCellStyle style, std::string reuseIdentifier);
    std::string className() const override { return "MFSwipableTableViewCell"; }
    // The view that moves when the row is swiped; it holds the content view.
    const std::shared_ptr<tv::TVView>& contentWrapperView();
    void layoutMarginsDidChange() override;
    void prepareForReuse() override;
    void layoutSubviews() override;
    // The table the cell is in, if any.
    tv::TVTableView* tableView() const;

private:
    std::shared_ptr<tv::TVView> contentWrapperView_;
};

} // namespace tessel::quillon
