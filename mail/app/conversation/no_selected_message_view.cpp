/*
 * Shows a white pane whose placeholder is made and titled in the constructor but attached by
 * layoutSubviews.
 */
#include "mail/app/conversation/no_selected_message_view.h"

#include "mail/app/model/mf_strings.h"

namespace tessel::quillon {

NoSelectedMessageView::NoSelectedMessageView(const tv::TVRect& frame)
    : tv::TVView(frame), placeholder_(std::make_shared<MFContentUnavailableView>(tv::TVRect{{0, 0}, frame.size}, 1)) {
    setBackgroundColor(tv::TVColor::whiteColor());
    placeholder_->setTitle(MFLocalizedString("NO_MESSAGE_SELECTED"));
    placeholder_->setAutoresizingMask(tv::TVViewAutoresizingFlexibleWidth | tv::TVViewAutoresizingFlexibleHeight);
}

void NoSelectedMessageView::layoutSubviews() {
    // Attaches once: on later passes the superview is already this view, so the autoresizing mask
    // alone keeps the placeholder filling the bounds.
    if (placeholder_->superview().get() != this) {
        placeholder_->setFrame(bounds());
        addSubview(placeholder_);
    }
    tv::TVView::layoutSubviews();
}

} // namespace tessel::quillon
