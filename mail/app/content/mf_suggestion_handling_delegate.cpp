/*
 * Chooses a popover's anchor from its sender and leaves the popover untouched when there is no
 * sender.
 */
#include "mail/app/content/mf_suggestion_handling_delegate.h"

namespace tessel::quillon {

void MFSetPopoverSourceForSender(tv::TVPopoverPresentationController& popover, const std::shared_ptr<tv::TVView>& sender) {
    if (!sender) return;
    if (auto source = std::dynamic_pointer_cast<MFPopoverPresentationSource>(sender)) {
        source->mf_setAsSourceForPopoverPresentationController(popover);
        return;
    }
    // The rect has to be in the source view's coordinates: frame() is in the superview's, bounds()
    // in the sender's own.
    if (auto enclosing = sender->superview()) {
        popover.setSourceView(enclosing);
        popover.setSourceRect(sender->frame());
    } else {
        popover.setSourceView(sender);
        popover.setSourceRect(sender->bounds());
    }
}

} // namespace tessel::quillon
