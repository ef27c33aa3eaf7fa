#include "mail/app/list/mf_swipable_table_view_cell.h"

namespace tessel::quillon {

MFSwipableTableViewCell::MFSwipableTableViewCell(tv::TVTableViewCellStyle style, std::string reuseIdentifier)
    : tv::TVTableViewCell(style, std::move(reuseIdentifier)) {
    setClipsToBounds(true);
}

const std::shared_ptr<tv::TVView>& MFSwipableTableViewCell::contentWrapperView() {
    // Made on first use: the cell must be owned by a shared pointer to take
    // subviews.
    if (!contentWrapperView_) {
        contentWrapperView_ = std::make_shared<tv::TVView>(bounds());
        contentWrapperView_->setAutoresizingMask(tv::TVViewAutoresizingFlexibleWidth | tv::TVViewAutoresizingFlexibleHeight);
        contentWrapperView_->setAutoresizesSubviews(true);
        contentWrapperView_->setLayoutMargins(layoutMargins());
        addSubview(contentWrapperView_);
        auto content = contentView();
        content->removeFromSuperview();
        content->setFrame(contentWrapperView_->bounds());
        content->setAutoresizingMask(tv::TVViewAutoresizingFlexibleWidth | tv::TVViewAutoresizingFlexibleHeight);
        contentWrapperView_->addSubview(content);
    }
    return contentWrapperView_;
}

void MFSwipableTableViewCell::layoutMarginsDidChange() {
    tv::TVTableViewCell::layoutMarginsDidChange();
    if (contentWrapperView_) contentWrapperView_->setLayoutMargins(layoutMargins());
}

void MFSwipableTableViewCell::prepareForReuse() {
    // A row reused while swiped comes back at rest.
    if (contentWrapperView_) contentWrapperView_->setFrame(bounds());
    tv::TVTableViewCell::prepareForReuse();
}

void MFSwipableTableViewCell::layoutSubviews() {
    tv::TVTableViewCell::layoutSubviews();
    auto& wrapper = contentWrapperView();
    // A row keeps its table's leading and trailing margins.
    if (auto table = tableView()) {
        auto margins = layoutMargins();
        margins.left = table->layoutMargins().left;
        margins.right = table->layoutMargins().right;
        setLayoutMargins(margins);
    }
    const tv::TVRect b = bounds();
    // The wrapper keeps its swipe offset; its size follows the cell.
    wrapper->setFrame(tv::TVRect(wrapper->frame().origin.x, 0, b.width(), b.height()));
    // Inside it the content makes room for the edit mode's selection control.
    contentView()->setFrame(contentViewFrameInRect(wrapper->bounds()));
    contentView()->setLayoutMargins(wrapper->layoutMargins());
}

tv::TVTableView* MFSwipableTableViewCell::tableView() const {
    for (auto v = superview(); v; v = v->superview())
        if (auto table = dynamic_cast<tv::TVTableView*>(v.get())) return table;
    return nullptr;
}

} // namespace tessel::quillon
