/*
 * Keeps at most one delivery view in the row's leading inset. The flag update stores the delivery
 * state in inDelivery_, and the layout pass reads it, asks the queue for an error and picks the
 * view. Both views are made on first need and kept for later passes.
 */
#include "mail/app/list/outbox_content_view_cell.h"

#include <cmath>

#include "mail/app/list/message_status_indicator_manager.h"
#include "mail/app/model/mail_app_services.h"
#include "mail/app/model/tv_color_quillon.h"
#include "mail/app/services/delivery/mf_delivery_queue.h"
#include "platform/composesheet/mf_accessibility.h"
#include "platform/mailengine/mf_account.h"

namespace tessel::quillon {

OutboxContentViewCell::OutboxContentViewCell(std::string reuseIdentifier)
    : MailboxContentViewCell(std::move(reuseIdentifier)) {}

prim::Ref<prim::Error> OutboxContentViewCell::lastDeliveryError() {
    return MFDeliveryQueue::sharedDeliveryQueue()->lastErrorForMessage(message());
}

void OutboxContentViewCell::updateFlagsFromMessageIsUnreadIsFlagged(const mail::MFMailMessageRef& message,
                                                                   bool isUnread, bool isFlagged) {
    auto current = this->message();
    // Reads the cell's own message, not the argument; a cell without a message counts as not in
    // delivery.
    inDelivery_ = current && (current->messageFlags() & kMFMessageFlagBeingDelivered) != 0;
    // Only stopping happens here; layoutStatusIndicatorViews() starts the spinner once it is
    // placed.
    if (!inDelivery_ && activityIndicator_) activityIndicator_->stopAnimating();
    setUserInteractionEnabled(!inDelivery_);
    MailboxContentViewCell::updateFlagsFromMessageIsUnreadIsFlagged(message, isUnread, isFlagged);
}

tv::TVActivityIndicatorView& OutboxContentViewCell::ensureActivityIndicator() {
    if (!activityIndicator_)
        activityIndicator_ = std::make_shared<tv::TVActivityIndicatorView>(tv::TVActivityIndicatorViewStyle::Gray);
    return *activityIndicator_;
}

tv::TVButton& OutboxContentViewCell::ensureErrorButton() {
    if (!errorButton_) {
        errorButton_ = tv::TVButton::buttonWithType(kOutboxErrorButtonType);
        errorButton_->setTintColor(TVColorQuillon::systemRedColor());
        // The stand-in platform draws no glyph for the button type: its image gives the size.
        errorButton_->setImageForState(tv::TVImage::systemImageNamed("exclamationmark.circle"),
                                       tv::TVControlStateNormal);
        // Must follow the image, because placeDeliveryView() reads the size from the frame.
        errorButton_->sizeToFit();
        std::weak_ptr<tv::TVResponder> weak = weak_from_this();
        // The cell owns the button and the button its handler, so a strong reference would be a
        // cycle. The weak one is tested before this is used.
        errorButton_->addTargetActionForControlEvents(
            [weak, this](tv::TVControl&, const tv::TVEvent*) {
                if (weak.lock()) _errorButtonPressed();
            },
            tv::TVControlEventTouchUpInside);
    }
    return *errorButton_;
}

void OutboxContentViewCell::placeDeliveryView(tv::TVView& view, const std::shared_ptr<tv::TVView>& other, bool left,
                                              double inset) {
    auto content = contentView();
    const tv::TVSize size = view.frame().size;
    // Centres the view in the inset: an inset of 40 and a width of 20 give a margin of 10, so x is
    // 10 on the left, or 290 on the right of a 320 wide content view.
    const double margin = std::floor((inset - size.width) / 2);
    const double x = left ? margin : content->bounds().maxX() - size.width - margin;
    const double y = std::floor((bounds().height() - size.height) / 2);
    view.setFrame(tv::TVRect(x, y, size.width, size.height));
    // A view already in place only gets its new frame; the other one is removed when the two swap.
    if (view.superview() != content) {
        if (other) other->removeFromSuperview();
        content->addSubview(view.sharedView());
    }
}

void OutboxContentViewCell::layoutStatusIndicatorViews() {
    auto error = lastDeliveryError();
    const double inset = leadingInset();
    // On the leading side, except with large text where it moves to the trailing one.
    const bool leftToRight = !MFListPrefersRightToLeft();
    const bool large = compose::MFAccessibilityLargeTextEnabled();
    // True for left to right with normal text and for right to left with large text.
    const bool left = leftToRight != large;
    // Delivery comes first, so an error from an earlier try stays hidden while the message is
    // being sent.
    if (inDelivery_) {
        auto& indicator = ensureActivityIndicator();
        placeDeliveryView(indicator, errorButton_, left, inset);
        indicator.startAnimating();
        return;
    }
    if (!error) {
        if (activityIndicator_) activityIndicator_->removeFromSuperview();
        if (errorButton_) errorButton_->removeFromSuperview();
        return;
    }
    placeDeliveryView(ensureErrorButton(), activityIndicator_, left, inset);
}

void OutboxContentViewCell::_errorButtonPressed() {
    // Asked again, since the queue's answer may have changed since the layout.
    auto error = lastDeliveryError();
    if (!error) return;
    // Stays null when the error names no account; the error is shown all the same.
    mail::MailAccountRef account;
    if (error->userInfo())
        if (auto id = error->userInfo()->getString(kMFDeliveryQueueAccountKey))
            account = mail::MailAccount::accountWithUniqueId(*id);
    if (auto services = MailAppServices::shared()) services->displayErrorForAccountMode(error, account, ErrorDisplayModeForced);
}

} // namespace tessel::quillon
