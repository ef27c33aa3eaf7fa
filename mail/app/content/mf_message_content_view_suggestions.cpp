/*
 * Keeps one session of calls to action and the banner that shows it, both made by the first batch
 * of suggestions and dropped together. Later batches join the same session. The banner reports the
 * user's choices back here, where a choice either confirms straight away or opens a controller
 * through the view's delegate. Once an action is confirmed or ignored, the banner is either
 * reloaded or, when that was the last one, taken away. The object hands itself out with
 * shared_from_this and weak_from_this, so a shared_ptr must own it before these methods are
 * called.
 */
#include "mail/app/content/mf_message_content_view_suggestions.h"

#include "mail/app/content/message_call_to_action.h"
#include "mail/app/content/message_calls_to_action_controller.h"
#include "mail/app/content/mf_message_content_view.h"
#include "platform/dispatch/dispatch.h"
#include "platform/touchviews/tv_alert_controller.h"
#include "platform/touchviews/tv_navigation_controller.h"

namespace tessel::quillon {

void MFMessageContentViewSuggestions::contentAnalysisFoundSuggestions(
    const std::vector<prim::Ref<prim::Object>>& suggestions) {
    contentAnalysisFoundCallsToAction(MessageCallToAction::callsToActionFromSuggestions(suggestions));
}

void MFMessageContentViewSuggestions::contentAnalysisFoundCallsToAction(const std::vector<MessageCallToActionRef>& actions) {
    auto view = view_.lock();
    // An empty batch must stop here, or it would put up a banner with nothing to show.
    if (!view || actions.empty() || !view->showsBanners()) return;
    if (!suggestionSession_) {
        suggestionSession_ = MessageSuggestionSession::initWithCallsToAction(actions);
        // This object hears from the session as its delegate. That needs shared_from_this, so it
        // happens here and could not be done in the constructor.
        suggestionSession_->setDelegate(shared_from_this());
    } else {
        suggestionSession_->addCallsToAction(actions);
    }
    // The banner outlives a single batch: a second batch finds it already made, reloads it from
    // the grown session and inserts the same object at index 0 again.
    if (!suggestionBanner_) {
        suggestionBanner_ = MessageSuggestionBannerView::initWithFrame({0, 0, view->bounds().width(), kBannerHeight});
        suggestionBanner_->setDataSource(suggestionSession_);
        suggestionBanner_->setSuggestionHandlingDelegate(shared_from_this());
    }
    suggestionBanner_->reloadData();
    view->headerView()->insertHeaderBlockAtIndexAnimated(suggestionBanner_, 0, true);
}

void MFMessageContentViewSuggestions::removeSuggestionBanner(bool animated) {
    auto view = view_.lock();
    // Taking the block out of the header needs the view, but the two resets below happen without
    // it. With both empty, the next batch starts a new session and a new banner.
    if (suggestionBanner_ && view) view->headerView()->removeHeaderBlockAnimated(suggestionBanner_, animated);
    suggestionBanner_.reset();
    suggestionSession_.reset();
}

// ---- The user's choices --------------------------------------------------------------------------

void MFMessageContentViewSuggestions::showConfirmationForActionPresentationSource(const MessageCallToActionRef& action,
                                                                                 const std::shared_ptr<tv::TVView>& sender) {
    if (!action) return;
    // Asked through the handler: an event's editor comes later (after its
    // geocoding), its sheet and viewer are not its confirmationViewController.
    std::weak_ptr<MFMessageContentViewSuggestions> weak = weak_from_this();
    // The handler may run later, so it holds the action and the sender strongly but this object
    // weakly. If this object has gone by then, nothing is presented and nothing is confirmed. A
    // null controller means there is nothing to ask the user, and the action is confirmed at once.
    action->prepareConfirmationViewControllerWithHandler(
        [weak, action, sender](std::shared_ptr<tv::TVViewController> controller) {
            auto self = weak.lock();
            if (!self) return;
            if (controller) self->_showModalViewControllerPresentationSource(controller, sender);
            else action->confirm();
        });
}

void MFMessageContentViewSuggestions::ignoreAction(const MessageCallToActionRef& action) {
    if (action) action->ignore();
}

void MFMessageContentViewSuggestions::displayMultipleCallsToActionPresentationSource(
    const std::vector<MessageCallToActionRef>&, const std::shared_ptr<tv::TVView>& sender) {
    // The list is built from the session and not from the actions passed in, so without a session
    // there is nothing to list.
    if (!suggestionSession_) return;
    _showModalViewControllerPresentationSource(
        MessageCallsToActionController::initWithSuggestionSessionDelegate(suggestionSession_, shared_from_this()), sender);
}

void MFMessageContentViewSuggestions::didConfirmAction(const MessageCallToActionRef& action) { settled_(action); }
void MFMessageContentViewSuggestions::didIgnoreAction(const MessageCallToActionRef& action) { settled_(action); }

// Confirmed and ignored actions end the same way. With A and B in the session, settling A finds
// two entries and posts a reload; if the session has since let go of A, settling B finds one equal
// entry and removes the banner.
void MFMessageContentViewSuggestions::settled_(const MessageCallToActionRef& action) {
    if (!suggestionSession_) return;
    // The session still holds the settled call to action here.
    const auto remaining = suggestionSession_->callsToAction();
    // The size alone is not enough: the one entry left must be the settled action, otherwise a
    // call to action still waiting for the user would lose its banner.
    if (remaining.size() == 1 && action && remaining.front()->isEqual(*action)) {
        removeSuggestionBanner(true);
        return;
    }
    std::weak_ptr<MFMessageContentViewSuggestions> weak = weak_from_this();
    // A reload made right here would still draw the settled action. Posting it to the main queue
    // lets the current call finish first, and the banner is looked up again because it may have
    // been removed in between.
    dispatch::Queue::main()->async([weak] {
        auto self = weak.lock();
        if (self && self->suggestionBanner_) self->suggestionBanner_->reloadData();
    });
}

// ---- Presentation ------------------------------------------------------------------------------

std::shared_ptr<tv::TVViewController> MFMessageContentViewSuggestions::presenting_() const {
    // Null when the view has gone, when it has no delegate, or when the delegate offers no
    // controller. Callers treat all three as nowhere to present.
    auto view = view_.lock();
    auto* delegate = view ? view->delegate() : nullptr;
    return delegate ? delegate->presentingViewControllerForMessageContentView(*view) : nullptr;
}

void MFMessageContentViewSuggestions::_showModalViewControllerPresentationSource(
    const std::shared_ptr<tv::TVViewController>& controller, const std::shared_ptr<tv::TVView>& source) {
    auto presenting = presenting_();
    if (!controller || !presenting) return;
    if (std::dynamic_pointer_cast<tv::TVAlertController>(controller)) {
        presenting->presentViewControllerAnimatedCompletion(controller, true, nullptr);
        return;
    }
    std::shared_ptr<tv::TVViewController> presented = controller;
    // A controller that already is a navigation controller is used as it is, so navigation bars
    // are not nested. The wrapper also supplies the navigation item that the Done button is set
    // on.
    if (!std::dynamic_pointer_cast<tv::TVNavigationController>(controller))
        presented = tv::TVNavigationController::create(controller);
    // The style comes before the popover controller is asked for, since that controller belongs to
    // the popover style. Its delegate and source are then set before presentation starts.
    presented->setModalPresentationStyle(tv::TVModalPresentationStyle::Popover);
    if (auto popover = presented->popoverPresentationController()) {
        popover->setDelegate(shared_from_this());
        MFSetPopoverSourceForSender(*popover, source);
    }
    // TouchViews shows a popover as it is asked: the style does not adapt.
    presentationControllerWillPresentWithAdaptiveStyle(*presented, presented->modalPresentationStyle());
    presenting->presentViewControllerAnimatedCompletion(presented, true, nullptr);
}

void MFMessageContentViewSuggestions::presentationControllerWillPresentWithAdaptiveStyle(
    tv::TVViewController& presented, tv::TVModalPresentationStyle style) {
    // Only a navigation controller with a top controller has a bar to adjust here; anything else
    // is left alone.
    auto* navigation = dynamic_cast<tv::TVNavigationController*>(&presented);
    auto top = navigation ? navigation->topViewController() : nullptr;
    if (!top) return;
    auto item = top->navigationItem();
    if (style == tv::TVModalPresentationStyle::None || style == tv::TVModalPresentationStyle::Popover) {
        // The button is compared by identity, so a right button the controller brought itself
        // stays. The other branch likewise fills the place only when it is empty.
        if (item->rightBarButtonItem() && item->rightBarButtonItem() == doneButton_) item->setRightBarButtonItem(nullptr);
    } else if (!item->rightBarButtonItem()) {
        item->setRightBarButtonItem(presentedControllerDoneButtonItem());
    }
}

const std::shared_ptr<tv::TVBarButtonItem>& MFMessageContentViewSuggestions::presentedControllerDoneButtonItem() {
    if (!doneButton_) {
        // This object owns the button and the button owns its action, so a strong capture would be
        // a cycle that keeps both alive. The one button is made on first request and then reused.
        std::weak_ptr<MFMessageContentViewSuggestions> weak = weak_from_this();
        doneButton_ = tv::TVBarButtonItem::itemWithBarButtonSystemItem(tv::TVBarButtonSystemItem::Done,
                                                                       [weak](tv::TVBarButtonItem&) {
                                                                           if (auto self = weak.lock())
                                                                               self->dismissPresentedViewController();
                                                                       });
    }
    return doneButton_;
}

void MFMessageContentViewSuggestions::dismissPresentedViewController() {
    // The presenting controller is looked up again at the time of the tap and not remembered from
    // the presentation, so nothing happens if the view or its delegate has gone.
    if (auto presenting = presenting_()) presenting->dismissViewControllerAnimatedCompletion(true);
}

} // namespace tessel::quillon
