// TVTableViewHeaderFooterView: the view of a table section's header or
// footer: a text label, a content view, an optional background view, and
// the table (and its style) it is shown in.
#pragma once

#include <memory>
#include <string>

#include "platform/touchviews/tv_controls.h"
#include "platform/touchviews/tv_table_view.h"
#include "platform/touchviews/tv_view.h"

namespace tessel::tv {

class TVTableViewHeaderFooterView : public TVView {
public:
    explicit TVTableViewHeaderFooterView(const TVRect& frame = {});
    explicit TVTableViewHeaderFooterView(std::string reuseIdentifier);

    std::string className() const override { return "TVTableViewHeaderFooterView"; }
    const std::string& reuseIdentifier() const { return reuseIdentifier_; }

    // The header's text label, made on first use; subclasses answer their
    // own label through _label().
    TVLabelPtr textLabel() { return _label(); }
    // Subviews go here; it fills the view.
    const std::shared_ptr<TVView>& contentView();
    // Behind the content, filling the view; none by default.
    virtual std::shared_ptr<TVView> backgroundView() const { return backgroundView_; }
    virtual void setBackgroundView(std::shared_ptr<TVView> view);

    // The table the view is shown in (weakly) and that table's style.
    std::shared_ptr<TVTableView> tableView() const { return tableView_.lock(); }
    virtual void setTableView(const std::shared_ptr<TVTableView>& tableView) { tableView_ = tableView; }
    TVTableViewStyle tableViewStyle() const { return tableViewStyle_; }
    void setTableViewStyle(TVTableViewStyle style) { tableViewStyle_ = style; }

    virtual void prepareForReuse() {}
    void layoutSubviews() override;

protected:
    virtual TVLabelPtr _label();

private:
    std::string reuseIdentifier_;
    TVLabelPtr textLabel_;
    std::shared_ptr<TVView> contentView_;
    std::shared_ptr<TVView> backgroundView_;
    std::weak_ptr<TVTableView> tableView_;
    TVTableViewStyle tableViewStyle_ = TVTableViewStyle::Plain;
};
using TVTableViewHeaderFooterViewPtr = std::shared_ptr<TVTableViewHeaderFooterView>;

} // namespace tessel::tv
