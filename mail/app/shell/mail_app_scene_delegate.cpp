#include "mail/app/shell/mail_app_scene_delegate.h"

#include <condition_variable>
#include <mutex>

#include "mail/app/shell/compose_navigation_controller.h"
#include "mail/app/shell/mail_app_controller.h"
#include "mail/app/shell/mail_navigation_controller.h"
#include "mail/app/shell/mail_split_view_controller.h"
#include "mail/app/conversation/mf_view_controller_additions.h"
#include "platform/composesheet/pd_autosave.h"
#include "platform/dispatch/dispatch.h"
#include "platform/log/log.h"
#include "platform/mailengine/mf_library.h"
#include "platform/touchviews/tv_application.h"
#include "platform/touchviews/tv_split_view_controller.h"

namespace tessel::quillon {

namespace {

const log::Logger& logger() {
    static const log::Logger l("com.corvex.mail", "SceneDelegate");
    return l;
}

// The two conditions of the application object's autosavingLock: idle, and flushing while
// restorable state is being written to disk.
constexpr int64_t kAutosavingIdle = 1;
constexpr int64_t kAutosavingFlushing = 2;
// Shared by both failures of a forced autosave, the timeout and the missing identifier; only the
// message text tells them apart.
constexpr int64_t kAutosaveMissingIdentifierCode = 1030;
constexpr auto kAutosaveStaleAfter = std::chrono::seconds(5);
constexpr auto kFlushAfterCloseDelay = std::chrono::seconds(1);
constexpr auto kPurgedDraftSaveDelay = std::chrono::seconds(3);

// Doubles as the type test of the delegate methods: null for a null pointer and for any controller
// that is not a compose card.
std::shared_ptr<ComposeNavigationController> asCard(const tv::TVViewControllerPtr& vc) {
    return std::dynamic_pointer_cast<ComposeNavigationController>(vc);
}

} // namespace

// The cast is unchecked. It holds only as long as every MailAppSceneDelegate is the base part of a
// MailAppController, so the class must not be instantiated or derived from in another way.
MailAppController& MailAppSceneDelegate::app() { return static_cast<MailAppController&>(*this); }

// Phones get 523 in a regular width and the frame width otherwise; idioms other than phone and pad
// keep the frame width. The pad's result depends on the room beside the message list and on
// whether the window fills the screen.
double MFPreferredCardWidth(const MFCardWidthInputs& in) {
    using tv::TVUserInterfaceIdiom;
    bool regular = in.horizontalSizeClass == tv::TVUserInterfaceSizeClass::Regular;
    double w = in.frameWidth;
    if (in.idiom == TVUserInterfaceIdiom::Phone) return regular ? 523 : w;
    if (in.idiom != TVUserInterfaceIdiom::Pad) return w;
    // With all columns visible the list column is taken off first: bounds 1194 and column 320
    // leave 874, which is returned as it is.
    if (regular && in.allColumnsVisible) w = in.boundsWidth - in.messageListColumnWidth;
    bool notFullScreen = in.screenWidth != in.applicationFrameWidth;
    // Bounds 1366 and column 320 leave 1046, above 1000, so the result is the frame width less 60:
    // 1306 for a frame of 1366. Bounds 1024 leave 704, which is kept in full screen but also
    // becomes the frame width less 60 when the window is narrower than the screen.
    if (regular && (w > 1000 || (w < 768 && notFullScreen))) return in.frameWidth - 60;
    return w;
}

// Returns the card's existing identifier when its autosave is still valid, or when the card is
// clean or was saved recently. Otherwise it forces a new autosave and blocks the calling thread
// until that answers or the timeout passes.
std::optional<std::string> MFResurrectionIdentifierForComposeCard(ComposeNavigationController& card,
                                                                  std::chrono::system_clock::time_point now,
                                                                  std::chrono::milliseconds timeout) {
    auto lastAutosave = card.lastAutosaveDate();
    bool dirty = card.isDirty();
    if (card.autosaveIsValid()) return card.autosaveIdentifier();
    // A card never autosaved counts as stale. Otherwise the age must exceed 5 seconds: a dirty
    // card saved 3 seconds ago keeps its identifier, one saved 6 seconds ago is saved again.
    bool stale = !lastAutosave || (now - *lastAutosave) > kAutosaveStaleAfter;
    if (!(dirty && stale)) return card.autosaveIdentifier();

    struct Wait {
        std::mutex mutex;
        std::condition_variable cv;
        bool done = false;
        std::string identifier;
    };
    // Owned jointly with the handler, because the handler may run after the wait has timed out and
    // this function has returned; locals captured by reference would be gone by then.
    auto wait = std::make_shared<Wait>();
    // Called before the mutex is taken below, so a handler that runs at once on this thread does
    // not deadlock.
    card.autosaveWithHandler([wait](const std::string& identifier) {
        std::lock_guard lock(wait->mutex);
        wait->identifier = identifier;
        wait->done = true;
        wait->cv.notify_all();
    });
    std::unique_lock lock(wait->mutex);
    // The predicate covers a handler that finished before the wait began as well as spurious
    // wake-ups. A handler that needs this very thread cannot run during the wait and ends in the
    // timeout.
    bool finished = wait->cv.wait_for(lock, timeout, [&] { return wait->done; });
    prim::Ref<prim::Error> error;
    if (!finished)
        error = prim::Error::make(mail::kMFMessageLibraryErrorDomain, kAutosaveMissingIdentifierCode, "autosave timed out");
    else if (wait->identifier.empty())
        error = prim::Error::make(mail::kMFMessageLibraryErrorDomain, kAutosaveMissingIdentifierCode,
                                  "autosave delivered no identifier");
    // A failed save returns nothing, not the card's older identifier, which would bring back an
    // outdated text.
    if (error) {
        logger().error("** [AutoSave]: app controller timed out while autosaving: %{public}@", error->description());
        return std::nullopt;
    }
    logger().notice("** [AutoSave]: app controller re-saved cc with new resurrection ID: %@", wait->identifier);
    return wait->identifier;
}

void MailAppSceneDelegate::applicationSceneControllerDidMakeViewControllerActive(MFApplicationSceneController&,
                                                                                 const tv::TVViewControllerPtr&) {
    // Turned off while another view controller is active and on again in the withdrawal callback
    // below; the two calls have to stay paired.
    app()._setMasterViewScrollsToTop(false);
}

void MailAppSceneDelegate::applicationSceneControllerDidWithdrawActiveViewController(MFApplicationSceneController&,
                                                                                     const tv::TVViewControllerPtr&) {
    app()._setMasterViewScrollsToTop(true);
}

void MailAppSceneDelegate::applicationSceneControllerDidCloseViewController(MFApplicationSceneController& sceneController,
                                                                            const tv::TVViewControllerPtr& viewController) {
    // Only a compose card is saved as a draft, but the delayed flush below follows the closing of
    // any view controller.
    if (auto card = asCard(viewController)) app()._saveCompositionAsDraft(card);
    // Held weakly so that the delayed flush does not keep a closed scene alive. The static cast
    // back is valid because the pointer was taken from an MFApplicationSceneController.
    std::weak_ptr<tv::TVResponder> weakScene = sceneController.shared_from_this();
    dispatch::Queue::main()->asyncAfter(kFlushAfterCloseDelay, [weakScene] {
        if (auto scene = std::static_pointer_cast<MFApplicationSceneController>(weakScene.lock()))
            scene->flushRestorableStateToDisk();
    });
}

void MailAppSceneDelegate::applicationSceneControllerDidClosePurgedViewControllerWithResurrectionIdentifier(
    MFApplicationSceneController&, const std::optional<std::string>& identifier) {
    if (!identifier || identifier->empty()) return;
    // A vanished autosave would otherwise become an empty draft.
    if (!ComposeNavigationController::hasAutosavedMessageWithIdentifier(*identifier)) {
        logger().error("closed purged card has no autosave %{public}@; nothing to save", *identifier);
        return;
    }
    auto card = app().composeControllerForCompositionContext(
        compose::MFMailCompositionContext::initRecoveringAutosaveWithIdentifier(*identifier));
    if (!card) return;
    // Nothing presents this card, so nothing else would load its view before the draft is saved.
    card->loadViewIfNeeded();
    std::weak_ptr<MailAppController> weakApp = MailAppController::sharedController();
    // The block owns the card, which otherwise would be destroyed on return, before the save. The
    // application object is held weakly, and if it has gone the save is skipped.
    dispatch::Queue::main()->asyncAfter(kPurgedDraftSaveDelay, [weakApp, card] {
        if (auto strong = weakApp.lock()) strong->_saveCompositionAsDraft(card);
    });
}

std::optional<double> MailAppSceneDelegate::applicationSceneControllerPreferredWidthForViewController(
    MFApplicationSceneController&, const tv::TVViewControllerPtr& viewController) {
    if (!viewController) return std::nullopt;
    auto view = viewController->view();
    MFCardWidthInputs in;
    in.idiom = tv::TVScreen::mainScreen().idiom();
    in.horizontalSizeClass = viewController->traitCollection().horizontalSizeClass;
    in.frameWidth = view->frame().width();
    in.boundsWidth = view->bounds().width();
    if (app().detailNavigationController)
        in.allColumnsVisible = app().detailNavigationController->ancestorSplitViewControllerDisplayMode() ==
                               static_cast<int64_t>(tv::TVSplitViewControllerDisplayMode::AllVisible);
    auto widths = app()._multiColumnWidths();
    // Index 1 is the message list's column. With fewer than two widths it counts as 0, and the
    // card is measured against the full bounds.
    in.messageListColumnWidth = widths.size() > 1 ? widths[1] : 0;
    in.screenWidth = tv::TVScreen::mainScreen().bounds().width();
    auto window = tv::TVApplication::sharedApplication() ? tv::TVApplication::sharedApplication()->keyWindow() : nullptr;
    // Without a key window the screen width is used for both, so the layout counts as full screen.
    in.applicationFrameWidth = window ? window->frame().width() : in.screenWidth;
    return MFPreferredCardWidth(in);
}

void MailAppSceneDelegate::applicationSceneControllerWillBeginFlushingRestorableStateToDisk(MFApplicationSceneController&) {
    if (!app().autosavingLock) return;
    // The lock is taken only to change its condition and is not held during the flush; the
    // condition tells others that a flush is under way.
    app().autosavingLock->lock();
    app().autosavingLock->unlockWithCondition(kAutosavingFlushing);
}

void MailAppSceneDelegate::applicationSceneControllerDidFinishFlushingRestorableStateToDiskWithError(
    MFApplicationSceneController&, const prim::Ref<prim::Error>&) {
    if (!app().autosavingLock) return;
    // The error is ignored on purpose of the state: a failed flush also returns to idle, or code
    // waiting for that condition would go on waiting.
    app().autosavingLock->lock();
    app().autosavingLock->unlockWithCondition(kAutosavingIdle);
}

bool MailAppSceneDelegate::shouldPurgeActorViewController(const tv::TVViewControllerPtr& viewController) {
    auto card = asCard(viewController);
    if (!card) return false;
    // Recorded before the decision, so it also happens when the purge is then refused.
    if (card->_mailComposeController()) app().recordDrawingInsertStatsWithMailComposeController(*card->_mailComposeController());
    auto composeView = card->composeViewController() ? card->composeViewController()->viewIfLoaded() : nullptr;
    auto mailView = std::dynamic_pointer_cast<MFMailComposeView>(composeView);
    // A compose view that is still loading keeps its card from being purged. A view not loaded at
    // all does not, and viewIfLoaded avoids creating one just to ask.
    return !(mailView && mailView->isLoading());
}

std::optional<std::string> MailAppSceneDelegate::resurrectionIdentifierForPurgingActorViewController(
    const tv::TVViewControllerPtr& viewController) {
    auto card = asCard(viewController);
    if (!card) return std::nullopt;
    // May block this thread for up to the default timeout while the card is saved.
    auto id = MFResurrectionIdentifierForComposeCard(*card, std::chrono::system_clock::now());
    // A failed or empty result leaves the previously remembered identifier in place.
    if (id && !id->empty()) app().setLastAutosaveIdentifier(*id);
    return id;
}

void MailAppSceneDelegate::applicationSceneControllerDidPurgeActorViewControllerWithResurrectionIdentifier(
    MFApplicationSceneController& sceneController, const std::optional<std::string>&) {
    // Flushed at once, not after the delay used for closing, since the purged card can now be
    // reached only through its identifier.
    sceneController.flushRestorableStateToDisk();
}

tv::TVViewControllerPtr MailAppSceneDelegate::actorViewControllerForResurrectionIdentifier(const std::string& identifier) {
    if (!ComposeNavigationController::hasAutosavedMessageWithIdentifier(identifier)) {
        // An empty card in place of the lost one would look like data loss.
        logger().error("no autosaved composition %{public}@ to resurrect", identifier);
        return nullptr;
    }
    return app().composeControllerForCompositionContext(
        compose::MFMailCompositionContext::initRecoveringAutosaveWithIdentifier(identifier));
}

std::shared_ptr<tv::TVView> MailAppSceneDelegate::dummyViewWithFrameForResurrectionIdentifier(
    const tv::TVRect& frame, const std::optional<std::string>& identifier) {
    auto keyWindow = tv::TVApplication::sharedApplication() ? tv::TVApplication::sharedApplication()->keyWindow() : nullptr;
    // A reference to the application object's own field, so the controller made here is kept and
    // the set-up below is done only once.
    auto& dummy = app().dummySnapshotComposeViewController;
    if (!dummy) {
        dummy = ComposeNavigationController::initWithCompositionMailComposeControllerOptions(
            nullptr, compose::MFMailComposeControllerOptionRemote);
        if (!dummy) return nullptr;
        dummy->setTopBarDockedAnimated(true, false);
        dummy->prepareToBeWithdrawnAsActiveSceneActor();
        dummy->view()->setUserInteractionEnabled(false);
        if (keyWindow) {
            // Laid out once in a real window, just below the visible area.
            dummy->view()->setFrame(tv::TVRect(frame.origin.x, keyWindow->frame().height(), frame.width(), frame.height()));
            keyWindow->addSubview(dummy->view());
        }
    }
    std::shared_ptr<compose::MFMailCompositionContext> context;
    if (identifier && !identifier->empty()) {
        context = compose::MFMailCompositionContext::initRecoveringAutosaveWithIdentifier(*identifier);
    } else {
        context = std::make_shared<compose::MFMailCompositionContext>();
    }
    // Set before the body is cleared below, because the clearing reaches the context through the
    // compose controller and would otherwise hit the previous one.
    dummy->_setCompositionContext(context);
    // Only the header fields are drawn.
    if (auto controller = dummy->_mailComposeController()) controller->compositionContext()->messageBody.clear();
    auto view = dummy->view();
    view->setFrame(frame);
    view->setNeedsLayout();
    // Forces the layout now, so that the view can be drawn as soon as it is returned.
    view->layoutIfNeeded();
    // The window was needed for the layout only. The parent is checked first because on later
    // calls the view may sit in a place the caller chose, and is then left there.
    if (keyWindow && view->superview().get() == static_cast<tv::TVView*>(keyWindow.get())) view->removeFromSuperview();
    // The same view is returned each time, so a new call changes the content and frame of what an
    // earlier caller received.
    return view;
}

double MailAppSceneDelegate::applicationSceneControllerStatusBarOverlap(MFApplicationSceneController& sceneController) {
    return mf_heightOfStatusBarIntersectionWithView(sceneController);
}

double MailAppSceneDelegate::applicationSceneControllerMessageListToolbarHeight(MFApplicationSceneController&) {
    auto split = app().mailSplitViewController;
    auto nav = split ? split->messageListNavController() : nullptr;
    auto toolbar = nav ? nav->toolbar() : nullptr;
    // 0 when the split view, its list column or the toolbar is missing.
    return toolbar ? toolbar->bounds().height() : 0;
}

bool MailAppSceneDelegate::applicationSceneControllerSplitViewIsCollapsed(MFApplicationSceneController&) {
    auto split = app().mailSplitViewController;
    // No split view counts as not collapsed.
    return split && split->isCollapsed();
}

} // namespace tessel::quillon
