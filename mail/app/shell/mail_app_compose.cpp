/*
 * Opens, resumes, saves and closes compose cards for the application object, and answers the
 * callbacks of mail deliveries. New messages, restored drafts and recovered autosaves each become
 * a composition context and meet in one show method, which wraps the context in a card and
 * presents it through the scene controller or over a document preview. Closing goes the other way:
 * from a compose controller to its card among the scene's actors, then to a transition and a
 * refresh of the message list. The two directions share state kept on the application object,
 * namely the pending completion block and the flag for editing an existing draft, while the last
 * autosave identifier lives in the user defaults.
 */
#include "mail/app/shell/mail_app_compose.h"

#include <chrono>
#include <mutex>

#include "mail/app/background/fetch/auto_fetch_controller.h"
#include "mail/app/background/upkeep/mf_diagnostic.h"
#include "mail/app/conversation/conversation_view_controller.h"
#include "mail/app/list/mailbox_content_view_controller.h"
#include "mail/app/mailboxes/mailbox_picker_controller.h"
#include "mail/app/scenes/cards/mf_application_scene_controller.h"
#include "mail/app/scenes/cards/previous_draft_picker_controller.h"
#include "mail/app/shell/compose_navigation_controller.h"
#include "mail/app/shell/mail_app_controller.h"
#include "mail/app/shell/mail_error_handler.h"
#include "mail/app/shell/mail_navigation_controller.h"
#include "mail/app/shell/mail_split_view_controller.h"
#include "mail/app/conversation/mf_key_command_registry.h"
#include "mail/app/shell/mf_user_activity_router.h"
#include "platform/dispatch/dispatch.h"
#include "platform/foundation/gnd_bundle.h"
#include "platform/foundation/gnd_thread.h"
#include "platform/foundation/gnd_user_defaults.h"
#include "platform/log/log.h"
#include "platform/mailengine/mf_account.h"
#include "platform/mailengine/mf_activity_monitor.h"
#include "platform/mailengine/mf_invocation_queue.h"
#include "platform/mailengine/mf_library.h"
#include "platform/mailengine/mf_network_controller.h"
#include "platform/previewpane/pv_preview_controller.h"
#include "platform/touchviews/tv_application.h"

namespace tessel::quillon {

namespace {

// The logger is built at the first call and shared by later ones; initialization of a
// function-local static is thread-safe.
const log::Logger& logger() {
    static const log::Logger l("com.corvex.mail", "Compose");
    return l;
}

constexpr int kErrorDisplayModeCompose = 2;
constexpr int32_t kFetchReasonMailSent = 109;
constexpr int kDraftSavePriority = 7;
constexpr int kApplicationWorkPriority = 18;
// Counted from the moment the withdrawal is requested, not from the end of its animation.
constexpr auto kResumeAfterWithdrawDelay = std::chrono::milliseconds(600);

// Tells the kind of device, not the width of the window: a tablet in a compact environment still
// answers true, which is why the draft picker also looks at the size class.
bool isPad() { return tv::TVScreen::mainScreen().idiom() == tv::TVUserInterfaceIdiom::Pad; }

// Null without a picker and also when the picker has no list, so callers test the result before
// using it.
std::shared_ptr<MailboxContentViewController> messageList(MailAppController& app) {
    return app.mailboxPickerController ? app.mailboxPickerController->mailboxContentViewController() : nullptr;
}

// The compose controllers of this process remember the identifier of the
// composition that autosaved last, so start-up can offer it again.
void observeAutosavesOnce() {
    // The show method comes here for every card. Without the flag each presentation would add one
    // more observer, and after three cards a single autosave would be stored three times.
    static std::once_flag once;
    std::call_once(once, [] {
        compose::MFMailComposeController::addSmartAutosaveObserver([](compose::MFMailComposeController& controller) {
            // Compositions with the remote option are left out, so their identifiers never replace
            // the one stored for this process.
            if (controller.options() & compose::MFMailComposeControllerOptionRemote) return;
            if (auto id = controller.autosaveIdentifier()) {
                // The block runs later on the main queue, when the controller reference may no
                // longer be valid. It therefore takes its own copy of the identifier and a weak
                // pointer, which does not prolong the controller's life.
                auto value = *id;
                std::weak_ptr<compose::MFMailComposeController> weakController = controller.weak_from_this();
                dispatch::Queue::main()->async([value, weakController] {
                    // A composition that ended meanwhile has no autosave to offer.
                    auto c = weakController.lock();
                    if (!c || c->isFinished()) return;
                    if (auto app = MailAppController::sharedController()) app->setLastAutosaveIdentifier(value);
                });
            }
        });
    });
}

} // namespace

// An unchecked downcast: it holds only while this object is the base part of a MailAppController,
// so the class must not be instantiated on its own.
MailAppController& MailAppCompose::app() { return static_cast<MailAppController&>(*this); }
const MailAppController& MailAppCompose::app() const { return static_cast<const MailAppController&>(*this); }

// --- PreviousDraftPickerPopoverPresentationDelegate ------------------------------

tv::TVModalPresentationStyle PreviousDraftPickerPopoverPresentationDelegate::adaptivePresentationStyleForPresentationController(
    const tv::TVViewController&) const {
    // The answer does not depend on the controller passed in; presentPreviousDraftPicker_ asks
    // only when the width is compact.
    return tv::TVModalPresentationStyle::FullScreen;
}

// The presented controller becomes the root of a new navigation controller; the style argument
// plays no part in the result.
std::shared_ptr<tv::TVViewController>
PreviousDraftPickerPopoverPresentationDelegate::presentationControllerViewControllerForAdaptivePresentationStyle(
    const std::shared_ptr<tv::TVViewController>& presented, tv::TVModalPresentationStyle) const {
    return tv::TVNavigationController::create(presented);
}

// --- Presenting ------------------------------------------------------------------

std::shared_ptr<ComposeNavigationController> MailAppCompose::composeControllerForCompositionContext(
    std::shared_ptr<compose::MFMailCompositionContext> context) {
    auto card = ComposeNavigationController::initWithComposition(std::move(context));
    if (!card) return nullptr;
    // The host pointer shares ownership with the application object but points at its handler-host
    // base. It is set only when the shared controller really is this object, since otherwise the
    // pointer would tie this object's address to the lifetime of another one.
    if (auto& handler = app().mailComposeControllerViewDelegateHandler) {
        // The handler calls back into this object when a composition ends.
        if (auto self = MailAppController::sharedController(); self && self.get() == &app())
            handler->setHost(std::shared_ptr<MFMailComposeControllerViewDelegateHandlerHost>(
                self, static_cast<MFMailComposeControllerViewDelegateHandlerHost*>(this)));
        // This delegate also serves as a mark: _saveCompositionAsDraft compares it with the
        // handler to learn whether the draft's delivery is already taken care of.
        card->setMailComposeDelegate(handler);
    }
    return card;
}

// The one way in for showing a card. The order matters: the card is made first, so that when none
// can be made the method returns with the pending block, the draft flag and the message list
// untouched; the completion block passed in is then not called.
void MailAppCompose::showComposeWithContextAnimatedInitialTitleCompletionBlock(
    std::shared_ptr<compose::MFMailCompositionContext> context, bool animated, std::optional<std::string> initialTitle,
    CompletionBlock completionBlock) {
    (void)animated; // always animated
    // Comes before the card exists, so the first autosave of the new composition is already
    // observed.
    observeAutosavesOnce();
    // The context is passed as a copy of the shared pointer, not moved, because its compose type
    // and markup attachment are read again below.
    auto card = composeControllerForCompositionContext(context);
    if (!card) {
        logger().error("Unable to create ComposeNavigationController");
        return;
    }
    if (initialTitle) card->setInitialTitle(*initialTitle);
    // Read again at dismissal, where it helps to choose the crossfade, and reset to false there.
    if (context && context->composeType() == compose::MFMailComposeTypeRestoreDraft) app().isEditingExistingDraft = true;
    if (isPad()) {
        // Both requests concern the list's next appearance, so they have to be made before the
        // card covers it.
        if (auto list = messageList(app())) {
            list->preventNextScrollbarFlash();
            list->preventScrollOnNextAppear();
        }
        // Set back to true by the dismissal when the split view is not collapsed.
        app()._setMasterViewScrollsToTop(false);
    }
    // A block left from an earlier presentation ends now, before the new card.
    if (auto pending = std::move(app().composeCompletionBlock)) {
        // The slot is emptied before the block runs. The block may itself show a card or take the
        // completion block, and would otherwise meet itself there; a moved-from std::function has
        // no specified content, hence the explicit null.
        app().composeCompletionBlock = nullptr;
        pending();
    }
    // An empty block leaves the slot empty, and takeComposeCompletionBlock then returns an empty
    // function.
    if (completionBlock) app().composeCompletionBlock = std::move(completionBlock);

    // Must precede the read of rootViewController() on the next line, so that the read sees the
    // result of this call.
    app()._initializeWindowRootViewControllerOnceShouldFinish(true);
    auto root = app().rootViewController();
    // The card goes over the preview only if two things hold: the context names an attachment to
    // mark up, and what the root presents is a document preview. With nothing presented, the null
    // pointer fails the preview test and the scene controller gets the card.
    const bool markup = context && context->attachmentToMarkupContentID.has_value();
    if (markup && root && isDocumentPreviewController(root->presentedViewController().get())) {
        root->presentedViewController()->presentViewControllerAnimatedCompletion(card, true);
    } else if (app().sceneController) {
        app().sceneController->presentModalViewControllerAnimated(card, true);
    } else {
        logger().error("no scene controller to present the compose card");
    }
}

// A draft is opened with the restore type, which makes the show method set isEditingExistingDraft.
// A null draft is not an error: it starts an empty new message with the keyboard up.
void MailAppCompose::resumeCompositionOfDraft(std::shared_ptr<mail::MFMailMessage> draft) {
    std::shared_ptr<compose::MFMailCompositionContext> context;
    if (draft) {
        context = compose::MFMailCompositionContext::initWithURLComposeTypeOriginalMessage(
            "", compose::MFMailComposeTypeRestoreDraft, std::move(draft));
    } else {
        context = std::make_shared<compose::MFMailCompositionContext>(compose::MFMailComposeTypeNew);
        context->setShowKeyboardImmediately(true);
    }
    showComposeWithContextAnimatedInitialTitleCompletionBlock(std::move(context), true, std::nullopt, nullptr);
}

// With no card in front the context is shown at once. Otherwise the active card is withdrawn first
// and the new one follows after the delay.
void MailAppCompose::resumeComposeWithCompositionContextAnimated(
    std::shared_ptr<compose::MFMailCompositionContext> context, bool animated) {
    if (!isComposeWindowActive()) {
        showComposeWithContextAnimatedInitialTitleCompletionBlock(std::move(context), animated, std::nullopt, nullptr);
        return;
    }
    // The scene controller cannot be null here, because isComposeWindowActive() answers false
    // without one.
    app().sceneController->withdrawActiveViewControllerAnimated(animated);
    // The delayed block owns nothing of the application object. The weak pointer tells whether it
    // still lives, and the raw pointer is only compared, never followed, to make sure the block
    // acts for the object that scheduled it.
    std::weak_ptr<MailAppController> weakApp = MailAppController::sharedController();
    MailAppController* self = &app();
    dispatch::Queue::main()->asyncAfter(kResumeAfterWithdrawDelay, [weakApp, self, context, animated] {
        auto strong = weakApp.lock();
        if (!strong || strong.get() != self) return;
        strong->showComposeWithContextAnimatedInitialTitleCompletionBlock(context, animated, std::nullopt, nullptr);
    });
}

void MailAppCompose::_switchToComposeWithAutosavedMessageWithIdentifier(const std::string& identifier) {
    auto context = compose::MFMailCompositionContext::initRecoveringAutosaveWithIdentifier(identifier);
    context->setShowKeyboardImmediately(true);
    showComposeWithContextAnimatedInitialTitleCompletionBlock(std::move(context), true, std::nullopt, nullptr);
}

// The check is repeated although keyCommands() offers the shortcut only without an active card,
// since a card may have come to the front after the commands were listed.
void MailAppCompose::composeShortcutInvoked(const tv::TVKeyCommand*) {
    if (!isComposeWindowActive()) composeButtonClicked(nullptr);
}

// Only the scene's active controller counts; a card that is among the actors but not in front
// gives false.
bool MailAppCompose::isComposeWindowActive() {
    if (!app().sceneController) return false;
    return std::dynamic_pointer_cast<ComposeNavigationController>(app().sceneController->activeViewController()) != nullptr;
}

// --- New message and the previous-draft picker -------------------------------

std::shared_ptr<mail::MailAccount> MailAppCompose::composeAccountIsDefault(bool* isDefault) {
    auto setFlag = [isDefault](bool v) {
        if (isDefault) *isDefault = v;
    };
    // The account is looked for in a fixed order: the last selected one, then that of the message
    // in the visible conversation, then the default. A stored identifier that no longer matches an
    // account falls through to the next step.
    if (!app().lastSelectedAccountId.empty()) {
        if (auto account = mail::MailAccount::accountWithUniqueId(app().lastSelectedAccountId)) {
            setFlag(false);
            return account;
        }
    }
    auto defaultAccount = [] () -> std::shared_ptr<mail::MailAccount> {
        // The library's default: the first account in use that can send
        // from an address; an account the user turned off never sends.
        auto active = mail::MailAccount::activeAccounts();
        // An account without addresses is skipped at first. If no active account has one, the
        // first active account is still returned, and the caller then sets no sending address;
        // without active accounts the result is null.
        for (const auto& a : active)
            if (a && !a->emailAddresses().empty()) return a;
        return active.empty() ? nullptr : active.front();
    };
    // A conversation counts only while its view is in a window. viewIfLoaded() is used so that the
    // mere question does not load the view.
    if (auto list = messageList(app())) {
        auto conversation = list->conversationViewController();
        auto view = conversation ? conversation->viewIfLoaded() : nullptr;
        if (view && view->window()) {
            std::shared_ptr<mail::MailAccount> account;
            if (auto message = conversation->targetMessageForBarButtonTriage())
                if (auto mailbox = message->mailbox())
                    account = mail::MailAccount::accountWithUniqueId(mailbox->accountIdentifier());
            if (account) {
                setFlag(false);
                return account;
            }
            // A visible conversation without a message, mailbox or matching account ends the
            // search too, with the default account.
            setFlag(true);
            return defaultAccount();
        }
    }
    setFlag(true);
    return defaultAccount();
}

// Also reached from the keyboard shortcut and from the draft picker's new-message choice; the
// sender is not used, so they pass null.
void MailAppCompose::composeButtonClicked(const std::shared_ptr<tv::TVBarButtonItem>&) {
    auto root = app().rootViewController();
    if (root) {
        auto presented = root->presentedViewController();
        // While a popover is open the button only closes it, and a second tap is needed to
        // compose. The picker's full-screen wrapper is given the popover style as well, so it is
        // treated the same way.
        if (presented && presented->modalPresentationStyle() == tv::TVModalPresentationStyle::Popover) {
            root->dismissViewControllerAnimatedCompletion(true);
            return;
        }
    }
    logger().notice("#CloudSync Created invocation to update aliases.");
    mail::MFInvocationQueue::sharedInvocationQueue()->addInvocation(
        mail::MFMonitoredInvocation::invocationWithSelectorTargetTaskNamePriorityCanBeCancelled(
            [] {
                // The mail engine has no alias update for its accounts yet
                // (updateEmailAliasesForActiveAccounts); the invocation keeps
                // its place in the queue for when it does.
            },
            nullptr, "", kApplicationWorkPriority, false));

    bool isDefault = false;
    auto account = composeAccountIsDefault(&isDefault);
    auto context = std::make_shared<compose::MFMailCompositionContext>(compose::MFMailComposeTypeNew);
    context->setShowKeyboardImmediately(true);
    context->setPrefersFirstLineSelection(true);
    // Without an account, or with one that has no addresses, the context keeps whatever sending
    // address it has by itself.
    if (account) {
        auto addresses = account->emailAddresses();
        if (!addresses.empty()) context->setSendingAddress(addresses.front());
    }
    context->usingDefaultAccount = isDefault;
    showComposeWithContextAnimatedInitialTitleCompletionBlock(context, true, std::nullopt, nullptr);
    _submitQRMMailFeatureEngagementReportForComposeWithLongPress(false);
}

void MailAppCompose::composeButtonLongPressed(const std::shared_ptr<tv::TVBarButtonItem>& sender) {
    presentPreviousDraftPicker_(sender);
    _submitQRMMailFeatureEngagementReportForComposeWithLongPress(true);
}

// Builds the picker, gives it a block that carries out the choice, and presents it either directly
// or inside a navigation controller. Without a root controller there is nothing to present on and
// nothing happens.
void MailAppCompose::presentPreviousDraftPicker_(const std::shared_ptr<tv::TVBarButtonItem>& sender) {
    (void)sender; // the anchor of the popover arrow
    auto root = app().rootViewController();
    if (!root) return;
    auto picker = PreviousDraftPickerController::init();
    // The picker stores the action block, so the block holds the application object weakly and
    // does not keep it alive.
    std::weak_ptr<MailAppController> weakApp = MailAppController::sharedController();
    picker->setActionBlock([weakApp](int64_t action, const mail::MFLibraryMessageRef& message) {
        auto strong = weakApp.lock();
        if (!strong) return;
        // The choice runs once the picker is gone, so the new-message path
        // does not take the closing picker for an open one.
        auto act = [weakApp, action, message] {
            // Locked a second time because this part may run after the dismissal, well after the
            // outer block and its strong pointer are gone.
            auto app = weakApp.lock();
            if (!app || action == kPreviousDraftPickerActionCancel) return;
            if (message)
                app->resumeCompositionOfDraft(message);
            else
                app->composeButtonClicked(nullptr);
        };
        // With something still presented, the choice becomes the completion of its dismissal; with
        // nothing left to dismiss it runs right away.
        if (auto r = strong->rootViewController(); r && r->presentedViewController())
            r->dismissViewControllerAnimatedCompletion(true, act);
        else
            act();
    });
    // Created at the first use and then reused for later pickers.
    if (!app().previousDraftPickerPopoverPresentationDelegate)
        app().previousDraftPickerPopoverPresentationDelegate =
            std::make_shared<PreviousDraftPickerPopoverPresentationDelegate>();
    std::shared_ptr<tv::TVViewController> presented = picker;
    presented->setModalPresentationStyle(tv::TVModalPresentationStyle::Popover);
    // A compact environment shows the popover full screen, with a bar.
    if (root->traitCollection().horizontalSizeClass == tv::TVUserInterfaceSizeClass::Compact) {
        const auto& d = *app().previousDraftPickerPopoverPresentationDelegate;
        auto style = d.adaptivePresentationStyleForPresentationController(*picker);
        presented = d.presentationControllerViewControllerForAdaptivePresentationStyle(picker, style);
        // The wrapper is a new controller and does not take over the picker's style.
        // composeButtonClicked looks at the style of the controller that is presented, so it has
        // to be set here again.
        presented->setModalPresentationStyle(tv::TVModalPresentationStyle::Popover);
    }
    root->presentViewControllerAnimatedCompletion(presented, true);
}

// --- Dismissing ------------------------------------------------------------------

std::shared_ptr<ComposeNavigationController> MailAppCompose::cardForComposeController_(
    const compose::MFMailComposeController& composeController) {
    // A compose controller is matched to its card by address, so the controller must be the very
    // object the card holds. Null means that there is no scene or that none of its actors is the
    // card.
    if (!app().sceneController) return nullptr;
    for (const auto& vc : app().sceneController->actorViewControllers()) {
        auto card = std::dynamic_pointer_cast<ComposeNavigationController>(vc);
        if (card && card->_mailComposeController().get() == &composeController) return card;
    }
    return nullptr;
}

void MailAppCompose::dismissComposeViewControllerAnimatedAfterSending(compose::MFMailComposeController& composeController,
                                                                     bool animated, bool afterSending) {
    (void)animated; // always animated
    // May be null when the card is not among the scene's actors. The scene's dismissal is then
    // skipped, but the list update and the resets at the end still take place.
    auto card = cardForComposeController_(composeController);
    auto scene = app().sceneController;
    auto split = app().mailSplitViewController;
    // Without two visible sides there is no list beside the card to bring up to date, so a plain
    // dismissal is enough.
    if (!split || split->isCollapsed()) {
        if (scene && card) scene->dismissViewControllerAnimated(card, true);
    } else {
        auto list = messageList(app());
        bool editable = list && list->isEditableMailbox();
        auto root = app().rootViewController();
        // Anything else presented over the root goes away with the card, but a document preview
        // stays.
        if (root && root->presentedViewController() &&
            !isDocumentPreviewController(root->presentedViewController().get()))
            root->dismissViewControllerAnimatedCompletion(true);

        // Sending always gives the slide up. Otherwise the crossfade needs an editable mailbox,
        // orientation 1 or 2, and an existing draft being edited; the same draft closed at
        // orientation 3 gets the plain slide. Without an application object the orientation counts
        // as 1.
        std::string transition = "MFApplicationSceneOptionTransitionTypeSlide";
        if (afterSending) {
            transition = kMFApplicationSceneOptionTransitionTypeSlideUp;
        } else {
            int64_t orientation = tv::TVApplication::sharedApplication()
                                      ? tv::TVApplication::sharedApplication()->statusBarOrientation()
                                      : 1;
            bool portrait = orientation == 1 || orientation == 2;
            if (editable && portrait && app().isEditingExistingDraft)
                transition = kMFApplicationSceneOptionTransitionTypeCrossfade;
        }
        if (scene && card)
            scene->dismissViewControllerAnimatedOptions(
                card, true, prim::dict({{kMFApplicationSceneOptionTransitionTypeKey, transition}}));

        // The router lets go of the card only if it refers to this one; a reference to another
        // card is left alone.
        if (app().userActivityRouter && card && app().userActivityRouter->relaytaskComposeController == card)
            app().userActivityRouter->relaytaskComposeController = nullptr;

        // Only an editable mailbox is refreshed, as the message shown there may be the draft just
        // closed. After sending, the shown message is cleared; after saving, it is cleared with
        // interaction held off first; any other resolution shows the current message again, or
        // null if the list has no mall.
        if (editable && list) {
            if (afterSending) {
                list->displayMessageAnimated(nullptr, true);
            } else if (composeController.resolution() == compose::MFComposeResolutionSaveDraft) {
                list->beginIgnoringUserInteractionForDraftRefresh();
                list->displayMessageOptionsAnimated(nullptr, 2, false);
            } else {
                list->displayMessageOptionsAnimated(list->mall() ? list->mall()->currentMessage() : nullptr,
                                                    kMailboxContentDisplayOptionSingleMessage, true);
            }
        }
        app()._setMasterViewScrollsToTop(true);
    }
    // Both resets apply to the collapsed and the split case alike, so the next card does not
    // inherit the draft flag.
    app().isEditingExistingDraft = false;
    // The composition has ended, so start-up must not offer it. The isFinished() check in the
    // autosave observer keeps a block still waiting in the main queue from storing the identifier
    // again.
    setLastAutosaveIdentifier(std::nullopt);
}

void MailAppCompose::_dismissComposeViewControllerAnimated(compose::MFMailComposeController& composeController,
                                                           bool animated) {
    dismissComposeViewControllerAnimatedAfterSending(composeController, animated, false);
}

std::shared_ptr<MFMailComposeDeliveryControllerDelegate> MailAppCompose::composeDeliveryDelegate() {
    // The pointer shares the application object's reference count while pointing at its
    // delivery-delegate base, so whoever holds it strongly keeps the whole object alive.
    return std::shared_ptr<MFMailComposeDeliveryControllerDelegate>(MailAppController::sharedController(),
                                                                    static_cast<MFMailComposeDeliveryControllerDelegate*>(this));
}

// Hands the block over once: a second call returns an empty function, so the caller has to test
// the result before calling it.
std::function<void()> MailAppCompose::takeComposeCompletionBlock() {
    auto block = std::move(app().composeCompletionBlock);
    app().composeCompletionBlock = nullptr;
    return block;
}

// --- Drafts, statistics, reports ---------------------------------------------------

void MailAppCompose::_saveCompositionAsDraft(const std::shared_ptr<ComposeNavigationController>& card) {
    if (!card || !card->_mailComposeController()) return;
    auto composeController = card->_mailComposeController();
    // The save comes before either delivery path, so what is delivered is the composition as it
    // stands now.
    composeController->forceSaveAsDraft();
    // The application's compose delegate queues the draft's delivery itself.
    if (app().mailComposeControllerViewDelegateHandler &&
        composeController->mailComposeDelegate() == app().mailComposeControllerViewDelegateHandler)
        return;
    // Reached only for a composition whose delegate is not the application's handler; queuing a
    // delivery for the others as well would handle the same draft twice.
    auto delivery = MFMailComposeDeliveryController::initWithComposeController(composeController);
    if (!delivery) return;
    delivery->setDelegate(std::shared_ptr<MFMailComposeDeliveryControllerDelegate>(
        MailAppController::sharedController(), static_cast<MFMailComposeDeliveryControllerDelegate*>(this)));
    // The queued block holds the delivery controller by shared pointer, which keeps it alive after
    // this method returns and until the work has run.
    mail::MFInvocationQueue::sharedInvocationQueue()->addInvocation(
        mail::MFMonitoredInvocation::invocationWithSelectorTargetTaskNamePriorityCanBeCancelled(
            [delivery] { delivery->deliverMessage(); }, delivery, "", kDraftSavePriority, true));
}

void MailAppCompose::_saveAllCompositionsAsDrafts() {
    if (!app().sceneController) return;
    for (const auto& vc : app().sceneController->actorViewControllers()) {
        auto card = std::dynamic_pointer_cast<ComposeNavigationController>(vc);
        // Other actors of the scene fail the cast and are passed over, as are cards that report no
        // changes.
        if (card && card->isDirty()) _saveCompositionAsDraft(card);
    }
}

void MailAppCompose::recordDrawingInsertStatsWithMailComposeController(compose::MFMailComposeController& composeController) {
    int64_t inserted = composeController.drawingInsertCount();
    // Without drawings there is nothing to report, so the log has no entries with a count of zero.
    if (inserted == 0) return;
    // The attachment analytics controller of the mail support library is
    // not on this platform; the decision is logged instead.
    auto resolution = composeController.resolution();
    // A saved draft counts as sent: three drawings in a draft that is saved are logged as "send",
    // and three in a composition that ends any other way but sending as "abandon".
    bool sent = resolution == compose::MFComposeResolutionSend ||
                (resolution == compose::MFComposeResolutionSaveDraft && inserted > 0);
    logger().debug("drawing insert stats: %{public}s with %lld drawings", sent ? "send" : "abandon",
                   static_cast<long long>(inserted));
}

void MailAppCompose::_submitQRMMailFeatureEngagementReportForComposeWithLongPress(bool longPress) {
    // Stays in effect without a master navigation controller, and when its top controller is none
    // of the kinds tested below.
    int32_t view = kMFDiagnosticComposeViewOther;
    if (auto nav = app().masterNavigationController) {
        auto top = nav->topViewController();
        // Compared by identity and tested first: the detail navigation controller can itself be on
        // top of the master's stack, and is then reported as the collapsed detail.
        if (top && app().detailNavigationController &&
            top.get() == static_cast<tv::TVViewController*>(app().detailNavigationController.get()))
            view = kMFDiagnosticComposeViewCollapsedDetail;
        else if (std::dynamic_pointer_cast<MailboxPickerController>(top))
            view = kMFDiagnosticComposeViewMailboxList;
        else if (std::dynamic_pointer_cast<MailboxContentViewController>(top))
            view = kMFDiagnosticComposeViewMessageList;
    }
    if (auto d = MFDiagnostic::sharedManager()) d->submitFeatureEngagementReportForComposeWithLongPressInView(longPress, view);
}

void MailAppCompose::_mailWasSent(const gnd::GndNotification& notification) {
    // On another thread the method sends itself to the main queue and returns. The notification is
    // copied because the reference may not outlive this call, and the application object is looked
    // up afresh when the block runs.
    if (!gnd::GndThread::isMainThread()) {
        auto copy = notification;
        dispatch::Queue::main()->async([copy] {
            if (auto app = MailAppController::sharedController()) app->_mailWasSent(copy);
        });
        return;
    }
    if (auto fetch = AutoFetchController::sharedController()) fetch->fetchNow(kFetchReasonMailSent);
}

std::shared_ptr<tv::TVViewController> MailAppCompose::_viewControllerForComposition() { return app().rootViewController(); }

std::optional<std::string> MailAppCompose::lastAutosaveIdentifier() const {
    return gnd::GndUserDefaults::standardUserDefaults().stringForKey(kLastAutosaveIdentifierKey);
}

void MailAppCompose::setLastAutosaveIdentifier(const std::optional<std::string>& identifier) {
    auto& defaults = gnd::GndUserDefaults::standardUserDefaults();
    // An empty identifier is treated like nullopt and removes the entry, so an empty string is
    // never stored by this method.
    if (identifier && !identifier->empty())
        defaults.setObjectForKey(*identifier, kLastAutosaveIdentifierKey);
    else
        defaults.removeObjectForKey(kLastAutosaveIdentifierKey);
    defaults.synchronize();
}

// --- Delivery callbacks ----------------------------------------------------------

void MailAppCompose::mailComposeDeliveryControllerWillAttemptToSend(MFMailComposeDeliveryController&) {
    // The mailbox and status text set here are cleared again in the callback that follows the
    // attempt. Without a current monitor there is nowhere to show progress.
    auto monitor = mail::MFActivityMonitor::currentMonitor();
    if (!monitor) return;
    monitor->setMailbox(mail::MailAccount::outboxMailboxUid());
    monitor->setStatusMessage(gnd::GndBundle::mainBundle().localizedStringForKey("SENDING", "Main"));
}

void MailAppCompose::mailComposeDeliveryControllerDidAttemptToSendOutgoingMessageDelivery(
    MFMailComposeDeliveryController& controller, const mail::MFOutgoingMessageDeliveryRef& delivery) {
    auto error = controller.error();
    // A controller that recorded no status is taken to have failed transiently, not to have
    // succeeded.
    int64_t status = controller.lastDeliveryStatus().value_or(mail::kMFDeliveryStatusTransientFailure);
    // Stays null when the delivery carries no message; the failure is then passed on without an
    // account.
    std::shared_ptr<mail::MailAccount> account;
    if (delivery && delivery->message()) account = mail::MFAccountThatMessageIsFrom(*delivery->message(), true);
    _handleDeliveryAttemptStatusAccountError(status, account, error);
    if (auto monitor = mail::MFActivityMonitor::currentMonitor()) {
        monitor->setStatusMessage("");
        monitor->setMailbox(nullptr);
    }
}

void MailAppCompose::_handleDeliveryAttemptStatusAccountError(int64_t deliveryStatus,
                                                              const std::shared_ptr<mail::MailAccount>& account,
                                                              const prim::Ref<prim::Error>& error) {
    if (deliveryStatus == 0 || deliveryStatus == 4) return;
    // Without a data connection the failure is dropped here and no alert is shown.
    if (!mail::MFNetworkController::sharedInstance().isDataAvailable()) return;
    app().displayErrorForAccountMode(error, MailErrorAccount(account), kErrorDisplayModeCompose);
}

void MailAppCompose::mailComposeDeliveryControllerDidAttemptToSaveDraftAccountResult(
    MFMailComposeDeliveryController& controller, const std::string& accountIdentifier, bool result) {
    // Success needs no notice. A failed save is reported under the same network condition as a
    // failed send, with the account looked up from its identifier.
    if (result) return;
    if (!mail::MFNetworkController::sharedInstance().isDataAvailable()) return;
    app().displayErrorForAccountMode(controller.error(), MailErrorAccount(mail::MailAccount::accountWithUniqueId(accountIdentifier)),
                                     kErrorDisplayModeCompose);
}

// --- Key commands ------------------------------------------------------------------

std::vector<tv::TVKeyCommandPtr> MailAppCompose::keyCommands() const {
    // The cast is needed only because isComposeWindowActive() is not const; it reads state and
    // changes nothing.
    auto& self = const_cast<MailAppCompose&>(*this);
    // Naming the base class turns off virtual dispatch, so this takes the platform's own list and
    // does not come back to an override. The new-message command is added after it.
    std::vector<tv::TVKeyCommandPtr> commands = app().tv::TVApplication::keyCommands();
    // Decided anew at each call, so the command is offered only while no compose card is in front.
    if (!self.isComposeWindowActive()) {
        std::weak_ptr<MailAppController> weakApp = MailAppController::sharedController();
        commands.push_back(tv::TVKeyCommand::keyCommandWithInputModifierFlagsAction(
            "n", tv::TVKeyModifierCommand,
            [weakApp](const tv::TVKeyCommand& command) {
                if (auto strong = weakApp.lock()) strong->composeShortcutInvoked(&command);
            },
            gnd::GndBundle::mainBundle().localizedStringForKey("TITLE_NEW_MESSAGE", "Main")));
    }
    return commands;
}

std::shared_ptr<tv::TVResponder> MailAppCompose::_responderForKeyEvents() {
    auto scene = app().sceneController;
    // The registry gets the keys only while the scene's primary controller is the active one. With
    // a card in front the platform's choice applies, so typing reaches the card and is not taken
    // as browser commands.
    if (scene && scene->activeViewController() == scene->primaryViewController() && app().keyCommandRegistry)
        return app().keyCommandRegistry;
    return app().tv::TVApplication::_responderForKeyEvents();
}

// --- Utilities ---------------------------------------------------------------------

// The preview framework is the PreviewPane stand-in, linked into the
// application, so its controller class is always there to compare with.
bool MailAppCompose::isDocumentPreviewController(const tv::TVViewController* controller) {
    // A null controller gives false, which lets callers pass the result of
    // presentedViewController() unchecked; classes derived from the preview controller count as
    // previews too.
    return dynamic_cast<const tv::PVPreviewController*>(controller) != nullptr;
}

} // namespace tessel::quillon
