#include "mail/app/content/message_call_to_action_cell.h"

namespace tessel::quillon {

namespace {
// The content margins of a table row's content.
constexpr tv::TVEdgeInsets kRowContentMargins{8, 16, 8, 16};
} // namespace

MessageCallToActionCell::MessageCallToActionCell(tv::TVTableViewCellStyle style, std::string reuseIdentifier)
    : tv::TVTableViewCell(style, std::move(reuseIdentifier)) {
    setSelectionStyle(tv::TVTableViewCellSelectionStyle::None);
}

const std::shared_ptr<_MessageCallToActionCellView>& MessageCallToActionCell::actionView() {
    // Made on first use: the content view needs the cell to be shared first.
    if (!actionView_) {
        actionView_ = _MessageCallToActionCellView::initWithFrame({});
        // The cell shows its content view once something is put in it.
        if (contentView()->superview().get() != this) addSubview(contentView());
        contentView()->setLayoutMargins(kRowContentMargins);
        contentView()->addSubview(actionView_);
    }
    return actionView_;
}

tv::TVSize MessageCallToActionCell::sizeThatFits(tv::TVSize size) const {
    if (!actionView_) return {size.width, 0};
    // The width is required, the height as the content fits it.
    return {size.width, actionView_->sizeThatFits({size.width, 0}).height};
}

void MessageCallToActionCell::layoutSubviews() {
    tv::TVTableViewCell::layoutSubviews();
    // Tied to the content view's leading and trailing edges, over the whole row.
    actionView();
    const tv::TVRect content = contentView()->bounds();
    actionView_->setFrame({0, 0, content.width(), bounds().height()});
}

} // namespace tessel::quillon
