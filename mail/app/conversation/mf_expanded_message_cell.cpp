/*
 * Hosts a message view controller's content view inside a conversation cell and passes the cell's
 * state on to it. Display metrics and the single-message setting may arrive before or after the
 * controller: setting the controller applies the current values, and later changes are forwarded.
 * Without a controller the forwarding methods do nothing and the queries answer false.
 */
#include "mail/app/conversation/mf_expanded_message_cell.h"

#include "platform/composesheet/mf_address_atom.h"

namespace tessel::quillon {

MFExpandedMessageCell::MFExpandedMessageCell(std::string reuseIdentifier)
    : MFConversationViewCell(std::move(reuseIdentifier)) {
    setRoundsCellCorners(true);
}

void MFExpandedMessageCell::setMessageViewController(MFMessageViewControllerRef controller) {
    // Setting the same controller again leaves the view hierarchy alone.
    if (controller == controller_) return;
    if (controller_) controller_->view()->removeFromSuperview();
    controller_ = std::move(controller);
    if (!controller_) return;
    auto view = controller_->messageContentView();
    // Fills the content view now; the mask below keeps it filled when the cell is resized.
    view->setFrame(contentView()->bounds());
    view->setAutoresizingMask(tv::TVViewAutoresizingFlexibleWidth | tv::TVViewAutoresizingFlexibleHeight);
    // The message takes the cell's side margins, as the collapsed rows do,
    // so its header block sits where theirs does.
    view->setPreservesSuperviewLayoutMargins(true);
    contentView()->addSubview(view);
    view->setDisplayMetrics(displayMetrics());
    // Replays a setting that may have been made while the cell had no controller.
    controller_->setConfiguredForSingleMessageDisplay(single_);
}

void MFExpandedMessageCell::setConfiguredForSingleMessageDisplay(bool single) {
    single_ = single;
    if (controller_) controller_->setConfiguredForSingleMessageDisplay(single);
    setRoundsCellCorners(!single);
}

bool MFExpandedMessageCell::isEligibleForAutomaticallyMarkingAsRead() const {
    return controller_ && controller_->messageContentView()->hasVisibleContent();
}

void MFExpandedMessageCell::setMessageFlagsConversationFlags(uint64_t messageFlags, uint64_t conversationFlags) {
    if (controller_)
        controller_->messageContentView()->headerView()->setMessageFlagsConversationFlags(messageFlags, conversationFlags);
}

bool MFExpandedMessageCell::canBeginDragWithTouchAtPoint(tv::TVPoint point) const {
    if (!controller_) return false;
    auto header = controller_->messageContentView()->headerView();
    // The point arrives in the cell's coordinates, while the bounds check and hit test need the
    // header's.
    const auto inHeader = header->convertPointFromView(point, this);
    if (!header->bounds().containsPoint(inHeader)) return false;
    auto hit = header->hitTest(inHeader, nullptr);
    // The touch may land on a subview of an atom, so the walk goes up from the hit view to the
    // header. If nothing is hit, the loop doesn't run and the drag is allowed.
    for (auto v = hit; v && v.get() != header.get(); v = v->superview())
        if (std::dynamic_pointer_cast<compose::MFModernAddressAtom>(v)) return false;
    return true;
}

void MFExpandedMessageCell::_displayMetricsDidChange() {
    if (controller_) controller_->messageContentView()->setDisplayMetrics(displayMetrics());
}

} // namespace tessel::quillon
