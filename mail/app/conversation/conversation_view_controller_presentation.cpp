// Contact cards from address atoms as popovers, every presentation from the
// conversation replacing a popover it shows, and the views that stay
// touchable beside a popover.
#include "mail/app/conversation/conversation_view_controller.h"
#include "mail/app/conversation/mf_destructive_triage_interaction.h"
#include "mail/app/conversation/mf_view_controller_additions.h"
#include "platform/foundation/gnd_user_defaults.h"
#include "platform/touchviews/tv_navigation_controller.h"

namespace tessel::quillon {

namespace {

// The popover's arrow points up or down.
constexpr uint32_t kArrowUpOrDown = 1 | 2;

// Replaces the whole left side of the bar; a null item clears it.
void setLeftItem(const tv::TVViewControllerPtr& vc, const tv::TVBarButtonItemPtr& item) {
    if (!vc) return;
    // A card shown in a navigation controller carries its items on its own title.
    auto shown = vc;
    // A navigation controller with nothing on its stack falls through and gets the item itself.
    if (auto nav = vc->asNavigationController(); nav && nav->topViewController()) shown = nav->topViewController();
    shown->navigationItem()->setLeftBarButtonItems(item ? std::vector<tv::TVBarButtonItemPtr>{item}
                                                        : std::vector<tv::TVBarButtonItemPtr>{});
}

} // namespace

void MFConversationViewController::messageViewControllerDidTapAddressAtomContactViewController(
    MFMessageViewController&, const std::shared_ptr<tv::TVView>& atom,
    const std::shared_ptr<contacts::CNContactViewController>& card) {
    if (!card) return;
    // The delegate link is what brings contactViewControllerDidCompleteWithContact back to this
    // controller.
    card->setDelegate(self_<contacts::CNContactViewControllerDelegate>());
    _displayViewControllerFromAtomAnimated(card, atom, true);
}

// Shows the controller as a popover anchored to the whole atom, and adds a Done button when the
// desired style is 0. Without an atom there is no anchor, so nothing is shown.
void MFConversationViewController::_displayViewControllerFromAtomAnimated(const tv::TVViewControllerPtr& vc,
                                                                         const std::shared_ptr<tv::TVView>& atom,
                                                                         bool animated) {
    if (!vc || !atom) return;
    if (desiredContextualControllerPresentationStyle(*this) != 0) {
        _showModalViewControllerFromViewSourceRectAnimatedCompletion(vc, atom, atom->bounds(), animated, nullptr);
        return;
    }
    std::weak_ptr<MFConversationViewController> weak = self_<MFConversationViewController>();
    // The button is set in the completion because presentedViewController does not return the new
    // controller until it has been presented. What it returns is normally the navigation
    // controller put around the card, which is why setLeftItem looks for the top one.
    _showModalViewControllerFromViewSourceRectAnimatedCompletion(vc, atom, atom->bounds(), animated, [weak] {
        if (auto self = weak.lock()) setLeftItem(self->presentedViewController(), self->contactLeftDoneButton());
    });
}

// Common path for popovers: wraps the controller if needed, anchors the popover, then presents
// through the override below, so a popover already on screen is replaced.
void MFConversationViewController::_showModalViewControllerFromViewSourceRectAnimatedCompletion(
    const tv::TVViewControllerPtr& vc, const std::shared_ptr<tv::TVView>& view, tv::TVRect sourceRect, bool animated,
    std::function<void()> completion) {
    if (!vc) return;
    tv::TVViewControllerPtr shown = vc;
    // A bare controller has no navigation bar, and the Done button needs one. A navigation
    // controller is used as it is.
    if (!vc->asNavigationController()) shown = tv::TVNavigationController::create(vc);
    shown->setModalPresentationStyle(tv::TVModalPresentationStyle::Popover);
    auto popover = shown->popoverPresentationController();
    popover->setPermittedArrowDirections(kArrowUpOrDown);
    popover->setSourceView(view);
    // As delegate, this controller hears about adaptive styles and can move the Done button to
    // suit them.
    popover->setDelegate(self_<tv::TVPopoverPresentationControllerDelegate>());
    // A rect of all zeros counts as not given and is swapped for the view's default one. A rect
    // with no size but an origin of 10, 10 is used unchanged.
    const bool zero = sourceRect.origin.x == 0 && sourceRect.origin.y == 0 && sourceRect.width() == 0 &&
                      sourceRect.height() == 0;
    popover->setSourceRect(zero && view ? _defaultSourceRectForView(*view) : sourceRect);
    presentViewControllerAnimatedCompletion(shown, animated, std::move(completion));
}

// A view controller can present one other at a time, so a popover on screen is dismissed first and
// the new presentation waits for that to finish. Other presentation styles go straight to the base
// class.
void MFConversationViewController::presentViewControllerAnimatedCompletion(const std::shared_ptr<tv::TVViewController>& vc,
                                                                          bool animated, std::function<void()> completion) {
    auto shown = presentedViewController();
    if (shown && shown->modalPresentationStyle() == tv::TVModalPresentationStyle::Popover) {
        std::weak_ptr<MFConversationViewController> weak = self_<MFConversationViewController>();
        // The lambda is mutable so that the caller's completion can be moved out of it. If this
        // controller is gone by then, nothing is presented and that completion does not run.
        dismissViewControllerAnimatedCompletion(false, [weak, vc, animated, completion = std::move(completion)]() mutable {
            if (auto self = weak.lock()) self->TVViewController::presentViewControllerAnimatedCompletion(vc, animated, std::move(completion));
        });
        return;
    }
    TVViewController::presentViewControllerAnimatedCompletion(vc, animated, std::move(completion));
}

// Built on first use and then shared by the places that show a Done button. The handler holds the
// controller weakly, because the controller owns the button and a strong reference would keep both
// alive.
const tv::TVBarButtonItemPtr& MFConversationViewController::contactLeftDoneButton() {
    if (!contactLeftDoneButton_) {
        std::weak_ptr<MFConversationViewController> weak = self_<MFConversationViewController>();
        contactLeftDoneButton_ =
            tv::TVBarButtonItem::itemWithBarButtonSystemItem(tv::TVBarButtonSystemItem::Done, [weak](tv::TVBarButtonItem&) {
                if (auto self = weak.lock()) self->_dismissPopover();
            });
    }
    return contactLeftDoneButton_;
}

void MFConversationViewController::_dismissPopover() { dismissViewControllerAnimatedCompletion(true); }

void MFConversationViewController::contactViewControllerDidCompleteWithContact(contacts::CNContactViewController& card,
                                                                              const contacts::CNContactRef&) {
    // Puts the Done button back after the card completes, since the adaptive style callback below
    // leaves a card in editing alone.
    if (desiredContextualControllerPresentationStyle(*this) == 0)
        card.navigationItem()->setLeftBarButtonItems({contactLeftDoneButton()});
}

void MFConversationViewController::presentationControllerWillPresentWithAdaptiveStyle(const tv::TVViewControllerPtr& presented,
                                                                                     int64_t style) {
    if (!presented) return;
    std::shared_ptr<contacts::CNContactViewController> card;
    // The card sits inside a navigation controller, so it is looked for among the direct children.
    // The loop stops at the first match, and card stays null if there is none.
    for (const auto& child : presented->childViewControllers())
        if ((card = std::dynamic_pointer_cast<contacts::CNContactViewController>(child))) break;
    // A card in editing keeps its own bar buttons.
    if (!card || card->isEditing()) return;
    auto item = card->navigationItem();
    // Style 0 puts Done on the left, -1 clears the left side and 2 puts Done on the right. Other
    // styles leave the bar as it is.
    if (style == 0) {
        item->setLeftBarButtonItems({contactLeftDoneButton()});
    } else if (style == -1) {
        item->setLeftBarButtonItems({});
    } else if (style == 2) {
        item->setRightBarButtonItems({contactLeftDoneButton()});
    }
}

std::vector<std::shared_ptr<tv::TVView>> MFConversationViewController::passthroughViews() {
    std::vector<tv::TVBarButtonItemPtr> items{markButtonItem_, replyButtonItem_};
    // Read at each call, so a changed preference counts from the next popover on. The delete
    // button stays touchable only while delete confirmation is switched on.
    if (gnd::GndUserDefaults::standardUserDefaults().boolForKey(ShowMessageDeleteConfirmationKey))
        items.push_back(deleteButtonItem_);
    std::vector<std::shared_ptr<tv::TVView>> views;
    // Items that are null or have no custom view are skipped, so the result can be empty.
    for (const auto& item : items)
        if (auto view = item ? item->customView() : nullptr) views.push_back(std::move(view));
    return views;
}

} // namespace tessel::quillon
