// Compose presentation of the application object: opening, resuming,
// dismissing and saving compose cards, the compose account, the delivery
// callbacks, the remembered autosave identifier, and the application's key
// commands.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "mail/app/services/delivery/mf_mail_compose_controller_view_delegate_handler.h"
#include "mail/app/services/delivery/mf_mail_compose_delivery_controller.h"
#include "platform/composesheet/mf_composition_context.h"
#include "platform/composesheet/mf_mail_compose_controller.h"
#include "platform/foundation/gnd_notification_center.h"
#include "platform/primlib/error.h"
#include "platform/touchviews/tv_responder.h"
#include "platform/touchviews/tv_view_controller.h"

namespace tessel::tv {
class TVBarButtonItem;
class TVNavigationController;
} // namespace tessel::tv

namespace tessel::mail {
class MailAccount;
class MFMailMessage;
} // namespace tessel::mail

namespace tessel::quillon {

class MailAppController;
class ComposeNavigationController;

// User default holding the autosave identifier of the open composition.
inline constexpr const char* kLastAutosaveIdentifierKey = "LastAutosaveIdentifier";
// Posted by the compose framework when a composition was sent.
inline constexpr const char* MailComposeControllerDidSendMail = "MailComposeControllerDidSendMail";

// Popover delegate of the previous-draft picker: full screen when compact,
// wrapped in a plain navigation controller so it keeps a bar.
class PreviousDraftPickerPopoverPresentationDelegate {
public:
    tv::TVModalPresentationStyle adaptivePresentationStyleForPresentationController(
        const tv::TVViewController& presented) const;
    std::shared_ptr<tv::TVViewController> presentationControllerViewControllerForAdaptivePresentationStyle(
        const std::shared_ptr<tv::TVViewController>& presented, tv::TVModalPresentationStyle style) const;
};

// Answers the compose delegate handler and the compose delivery controller
// (the application object hands itself to both).
class MailAppCompose : public MFMailComposeControllerViewDelegateHandlerHost,
                       public MFMailComposeDeliveryControllerDelegate {
public:
    using CompletionBlock = std::function<void()>;

    void showComposeWithContextAnimatedInitialTitleCompletionBlock(
        std::shared_ptr<compose::MFMailCompositionContext> context, bool animated,
        std::optional<std::string> initialTitle, CompletionBlock completionBlock);
    std::shared_ptr<ComposeNavigationController> composeControllerForCompositionContext(
        std::shared_ptr<compose::MFMailCompositionContext> context);

    void composeButtonClicked(const std::shared_ptr<tv::TVBarButtonItem>& sender = nullptr);
    void composeButtonLongPressed(const std::shared_ptr<tv::TVBarButtonItem>& sender);
    void composeShortcutInvoked(const tv::TVKeyCommand* sender = nullptr);
    void resumeCompositionOfDraft(std::shared_ptr<mail::MFMailMessage> draft);
    void resumeComposeWithCompositionContextAnimated(std::shared_ptr<compose::MFMailCompositionContext> context,
                                                     bool animated);
    void _switchToComposeWithAutosavedMessageWithIdentifier(const std::string& identifier);

    void dismissComposeViewControllerAnimatedAfterSending(compose::MFMailComposeController& composeController,
                                                         bool animated, bool afterSending) override;
    void _dismissComposeViewControllerAnimated(compose::MFMailComposeController& composeController, bool animated);
    std::function<void()> takeComposeCompletionBlock() override;
    std::shared_ptr<MFMailComposeDeliveryControllerDelegate> composeDeliveryDelegate() override;
    bool isComposeWindowActive();

    // `isDefault` (may be null) tells whether the default account was chosen.
    std::shared_ptr<mail::MailAccount> composeAccountIsDefault(bool* isDefault);

    void _saveCompositionAsDraft(const std::shared_ptr<ComposeNavigationController>& card);
    void _saveAllCompositionsAsDrafts();
    void recordDrawingInsertStatsWithMailComposeController(compose::MFMailComposeController& composeController) override;
    void _submitQRMMailFeatureEngagementReportForComposeWithLongPress(bool longPress);
    // Handler of "MailComposeControllerDidSendMail" and of finished deliveries.
    void _mailWasSent(const gnd::GndNotification& notification);
    std::shared_ptr<tv::TVViewController> _viewControllerForComposition();

    std::optional<std::string> lastAutosaveIdentifier() const;
    // nullopt removes the preference; written to disk at once.
    void setLastAutosaveIdentifier(const std::optional<std::string>& identifier);

    // Delivery delegate callbacks (any thread; the work moves to the main queue).
    void mailComposeDeliveryControllerWillAttemptToSend(MFMailComposeDeliveryController& controller) override;
    void mailComposeDeliveryControllerDidAttemptToSendOutgoingMessageDelivery(
        MFMailComposeDeliveryController& controller, const mail::MFOutgoingMessageDeliveryRef& delivery) override;
    void mailComposeDeliveryControllerDidAttemptToSaveDraftAccountResult(MFMailComposeDeliveryController& controller,
                                                                        const std::string& accountIdentifier,
                                                                        bool result) override;
    // The decision behind the send callback: an alert for any status but 0
    // and 4 while the data network is available.
    void _handleDeliveryAttemptStatusAccountError(int64_t deliveryStatus,
                                                  const std::shared_ptr<mail::MailAccount>& account,
                                                  const prim::Ref<prim::Error>& error);

    // Key commands of the application object (TVResponder hooks).
    // delegate: keyCommands (TVResponder::keyCommands override)
    std::vector<tv::TVKeyCommandPtr> keyCommands() const;
    // Where key events go: the registry while the browser is in front,
    // else the key window's first responder.
    // delegate: _responderForKeyEvents (TVApplication::_responderForKeyEvents override)
    std::shared_ptr<tv::TVResponder> _responderForKeyEvents();

    // The document preview controller class, loaded by path at first need;
    // absent here, so no presented controller counts as a preview.
    static bool isDocumentPreviewController(const tv::TVViewController* controller);

private:
    MailAppController& app();
    const MailAppController& app() const;
    void presentPreviousDraftPicker_(const std::shared_ptr<tv::TVBarButtonItem>& sender);
    std::shared_ptr<ComposeNavigationController> cardForComposeController_(
        const compose::MFMailComposeController& composeController);
};

} // namespace tessel::quillon
