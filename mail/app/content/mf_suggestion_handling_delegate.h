// Who handles calls to action, and what anchors the popovers they show.
#pragma once

#include <memory>
#include <vector>

#include "platform/touchviews/tv_popover_presentation_controller.h"
#include "platform/touchviews/tv_view.h"

namespace tessel::quillon {

class MessageCallToAction;
using MessageCallToActionRef = std::shared_ptr<MessageCallToAction>;

// A view that places popovers shown on its behalf.
class MFPopoverPresentationSource {
public:
    virtual ~MFPopoverPresentationSource() = default;
    virtual void mf_setAsSourceForPopoverPresentationController(tv::TVPopoverPresentationController& popover) = 0;
};

// Anchors `popover` at `sender`: a presentation source places it itself;
// any other view anchors it at its own frame in its enclosing view (or at
// its bounds when it has none).
void MFSetPopoverSourceForSender(tv::TVPopoverPresentationController& popover, const std::shared_ptr<tv::TVView>& sender);

class MFSuggestionHandlingDelegate {
public:
    virtual ~MFSuggestionHandlingDelegate() = default;
    // The user chose the primary action.
    virtual void showConfirmationForActionPresentationSource(const MessageCallToActionRef& action,
                                                             const std::shared_ptr<tv::TVView>& sender) = 0;
    // The user dismissed it.
    virtual void ignoreAction(const MessageCallToActionRef& action) = 0;
    // The user opened a banner that stands for several.
    virtual void displayMultipleCallsToActionPresentationSource(const std::vector<MessageCallToActionRef>& actions,
                                                                const std::shared_ptr<tv::TVView>& sender) = 0;
    // After a call to action was confirmed, or ignored (or settled without
    // confirmation).
    virtual void didConfirmAction(const MessageCallToActionRef& action) = 0;
    virtual void didIgnoreAction(const MessageCallToActionRef& action) = 0;
};

} // namespace tessel::quillon
