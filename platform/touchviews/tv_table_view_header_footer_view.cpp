#include "platform/touchviews/tv_table_view_header_footer_view.h"

namespace tessel::tv {

TVTableViewHeaderFooterView::TVTableViewHeaderFooterView(const TVRect& frame) : TVView(frame) {}

TVTableViewHeaderFooterView::TVTableViewHeaderFooterView(std::string reuseIdentifier)
    : reuseIdentifier_(std::move(reuseIdentifier)) {}

const std::shared_ptr<TVView>& TVTableViewHeaderFooterView::contentView() {
    if (!contentView_) {
        contentView_ = std::make_shared<TVView>(bounds());
        addSubview(contentView_);
    }
    return contentView_;
}

TVLabelPtr TVTableViewHeaderFooterView::_label() {
    if (!textLabel_) {
        textLabel_ = std::make_shared<TVLabel>();
        contentView()->addSubview(textLabel_);
    }
    return textLabel_;
}

void TVTableViewHeaderFooterView::setBackgroundView(std::shared_ptr<TVView> view) {
    if (backgroundView_ == view) return;
    if (backgroundView_) backgroundView_->removeFromSuperview();
    backgroundView_ = std::move(view);
    if (backgroundView_) insertSubviewAtIndex(backgroundView_, 0);
    setNeedsLayout();
}

void TVTableViewHeaderFooterView::layoutSubviews() {
    TVView::layoutSubviews();
    if (backgroundView_) backgroundView_->setFrame(bounds());
    if (contentView_) contentView_->setFrame(bounds());
    // The plain label of a section title: inset by the usual margin.
    if (textLabel_ && contentView_) textLabel_->setFrame(contentView_->bounds().insetBy(16, 0));
}

} // namespace tessel::tv
