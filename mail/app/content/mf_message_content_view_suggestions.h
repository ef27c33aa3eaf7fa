// The suggestions banner of a message content view: the calls to action
// that content analysis found, their session, the banner above the body,
// and the controllers the user's choices present (confirmations, the list
// of several). One per content view, made by its banners. Main thread.
#pragma once

#include <memory>
#include <vector>

#include "mail/app/content/message_suggestion_banner_view.h"
#include "mail/app/content/message_suggestion_session.h"
#include "mail/app/content/mf_suggestion_handling_delegate.h"
#include "platform/primlib/values.h"
#include "platform/touchviews/tv_controls.h"
#include "platform/touchviews/tv_popover_presentation_controller.h"
#include "platform/touchviews/tv_view_controller.h"

namespace tessel::quillon {

class MFMessageContentView;

class MFMessageContentViewSuggestions : public MFSuggestionHandlingDelegate,
                                        public tv::TVPopoverPresentationControllerDelegate,
                                        public std::enable_shared_from_this<MFMessageContentViewSuggestions> {
public:
    explicit MFMessageContentViewSuggestions(const std::shared_ptr<MFMessageContentView>& view) : view_(view) {}

    // What content analysis found in the shown message.
    void contentAnalysisFoundSuggestions(const std::vector<prim::Ref<prim::Object>>& suggestions);
    void contentAnalysisFoundCallsToAction(const std::vector<MessageCallToActionRef>& callsToAction);
    // The banner goes, and with it the session.
    void removeSuggestionBanner(bool animated);

    const MessageSuggestionSessionRef& suggestionSession() const { return suggestionSession_; }
    const std::shared_ptr<MessageSuggestionBannerView>& suggestionBanner() const { return suggestionBanner_; }
    static constexpr double kBannerHeight = 100;

    // MFSuggestionHandlingDelegate
    void showConfirmationForActionPresentationSource(const MessageCallToActionRef& action,
                                                     const std::shared_ptr<tv::TVView>& sender) override;
    void ignoreAction(const MessageCallToActionRef& action) override;
    void displayMultipleCallsToActionPresentationSource(const std::vector<MessageCallToActionRef>& actions,
                                                        const std::shared_ptr<tv::TVView>& sender) override;
    void didConfirmAction(const MessageCallToActionRef& action) override;
    void didIgnoreAction(const MessageCallToActionRef& action) override;

    // Presenting what a choice opens: an alert as it is, anything else in a
    // navigation controller as a popover anchored at `source`.
    void _showModalViewControllerPresentationSource(const std::shared_ptr<tv::TVViewController>& controller,
                                                    const std::shared_ptr<tv::TVView>& source);
    // Before presentation, with the style it adapts to: a popover (or no
    // adaptation) needs no Done button, any other style gets one.
    void presentationControllerWillPresentWithAdaptiveStyle(tv::TVViewController& presented,
                                                            tv::TVModalPresentationStyle style);
    const std::shared_ptr<tv::TVBarButtonItem>& presentedControllerDoneButtonItem();
    void dismissPresentedViewController();
    void popoverPresentationControllerDidDismissPopover(tv::TVPopoverPresentationController&) override {}

private:
    void settled_(const MessageCallToActionRef& action);
    std::shared_ptr<tv::TVViewController> presenting_() const;

    std::weak_ptr<MFMessageContentView> view_;
    MessageSuggestionSessionRef suggestionSession_;
    std::shared_ptr<MessageSuggestionBannerView> suggestionBanner_;
    std::shared_ptr<tv::TVBarButtonItem> doneButton_;
};

} // namespace tessel::quillon
