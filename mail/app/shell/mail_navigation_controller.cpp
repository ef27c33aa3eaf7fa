/*
 * Runs the mail browser's two navigation stacks and ties their transitions, bars and notifications
 * together. When the detail stack sits on top of the list stack, the list one passes its
 * transition questions down to it. The detail one answers from a flag that it sets on choosing an
 * animation between conversation views and clears once a view has been shown. The detail stack is
 * its own delegate, so its set-up must run before these callbacks can arrive. The list stack's
 * delegate posts notifications and keeps the split view's button title in step. A user default
 * adds a double tap leading to a debugging overlay.
 */
#include "mail/app/shell/mail_navigation_controller.h"

#include "mail/app/shell/mail_app_compose.h"
#include "mail/app/shell/mail_app_controller.h"
#include "mail/app/shell/mail_browser_support.h"
#include "mail/app/shell/mail_split_view_controller.h"
#include "mail/app/shell/mf_ui_debugging_overlay_view_controller.h"

#include "platform/foundation/gnd_notification_center.h"
#include "platform/foundation/gnd_user_defaults.h"

#include <algorithm>
#include <cstdint>

namespace tessel::quillon {

using namespace tessel::tv;

namespace {

// One record serves the whole process and is overwritten by each post. Its shared pointers keep
// both view controllers alive until the next post replaces them.
MailNavigationNotificationInfo& lastInfo() {
    static MailNavigationNotificationInfo info;
    return info;
}

bool isPad() { return TVDevice::currentDevice().userInterfaceIdiom() == TVUserInterfaceIdiom::Pad; }

// The record is filled before the notification goes out, so an observer that calls
// mf_lastNavigationNotification() from its handler finds the objects belonging to that same
// notification.
void postNavigationNotification(const char* name, TVNavigationController& nav, const TVViewControllerPtr& vc,
                                bool animated) {
    auto previous = mf_viewControllerBefore(nav, vc.get());
    lastInfo() = MailNavigationNotificationInfo{vc, previous, animated};
    auto info = prim::dict({{MailNavigationControllerNewViewControllerKey, reinterpret_cast<uintptr_t>(vc.get())},
                            {MailNavigationControllerAnimatedKey, animated}});
    // The key is left out, not set to zero, when nothing comes before the new view controller, so
    // observers have to test for its presence.
    if (previous) info->set(MailNavigationControllerPreviousViewControllerKey, reinterpret_cast<uintptr_t>(previous.get()));
    gnd::GndNotificationCenter::defaultCenter().postNotificationName(name, &nav, info);
}

} // namespace

// The reference is to the shared record, which the next post overwrites; copy the record to keep
// it longer.
const MailNavigationNotificationInfo& mf_lastNavigationNotification() { return lastInfo(); }

// ---- MailNavigationController ---------------------------------------------------

MailNavigationController::MailNavigationController() = default;
MailNavigationController::~MailNavigationController() = default;

// The base class takes the root first, and the shared set-up then adjusts the finished controller.
// The static cast needs no run-time check because the shared pointer refers to this very object.
std::shared_ptr<MailNavigationController> MailNavigationController::initWithRootViewController(
    const TVViewControllerPtr& root) {
    TVNavigationController::initWithRootViewController(root);
    commonSetUp_();
    return std::static_pointer_cast<MailNavigationController>(sharedController());
}

std::shared_ptr<MailNavigationController> MailNavigationController::initWithNavigationBarClassToolbarClass(
    NavigationBarFactory bar, ToolbarFactory toolbar) {
    TVNavigationController::initWithNavigationBarClassToolbarClass(std::move(bar), std::move(toolbar));
    commonSetUp_();
    return std::static_pointer_cast<MailNavigationController>(sharedController());
}

// Every initializer of this class ends here. The clear background goes together with the
// non-opaque flag: a view marked opaque promises to fill its whole area, which a clear one does
// not.
void MailNavigationController::commonSetUp_() {
    view()->setBackgroundColor(TVColor::clearColor());
    view()->setOpaque(false);
    _setClipUnderlapWhileTransitioning(true);
}

bool MailNavigationController::shouldAutorotate() const {
    // TouchViews controllers have no rotation answer of their own; all may rotate.
    return true;
}

namespace {
// Gives null when the top view controller is of another kind, and the three overrides below then
// fall back on the base class.
std::shared_ptr<MailDetailNavigationController> topDetail(const TVNavigationController& nav) {
    return std::dynamic_pointer_cast<MailDetailNavigationController>(nav.topViewController());
}
} // namespace

// With a detail stack on top, its answer stands alone and the base class is not asked on this
// object. That lets a custom animation picked by the detail stack also count for the outer one.
bool MailNavigationController::_willPerformCustomNavigationTransitionForPop() const {
    if (auto d = topDetail(*this)) return d->_willPerformCustomNavigationTransitionForPop();
    return TVNavigationController::_willPerformCustomNavigationTransitionForPop();
}
bool MailNavigationController::_willPerformCustomNavigationTransitionForPush() const {
    if (auto d = topDetail(*this)) return d->_willPerformCustomNavigationTransitionForPush();
    return TVNavigationController::_willPerformCustomNavigationTransitionForPush();
}
bool MailNavigationController::_shouldCrossFadeNavigationBar() const {
    // After a collapse the detail navigation controller is on top.
    if (auto d = topDetail(*this)) return d->_shouldCrossFadeNavigationBar();
    return TVNavigationController::_shouldCrossFadeNavigationBar();
}

// The user default is read again at each appearance, so a change to it takes effect the next time
// this controller appears, without a restart.
void MailNavigationController::viewDidAppear(bool animated) {
    TVNavigationController::viewDidAppear(animated);
    auto bar = navigationBar();
    if (gnd::GndUserDefaults::standardUserDefaults().boolForKey("EnableDoubleTapToShowSpec")) {
        if (!navbarDoubleTapRecognizer_) {
            // This controller owns the recognizer and the recognizer owns the closure, so a strong
            // capture here would form a cycle and neither would be freed.
            std::weak_ptr<MailNavigationController> weak =
                std::static_pointer_cast<MailNavigationController>(sharedController());
            navbarDoubleTapRecognizer_ = std::make_shared<TVTapGestureRecognizer>([weak](TVGestureRecognizer& g) {
                if (auto self = weak.lock()) self->doubleTappedNavbar(g);
            });
            navbarDoubleTapRecognizer_->setNumberOfTapsRequired(2);
        }
        // The recognizer outlives a single appearance, so the bar is searched first; otherwise
        // coming back to this screen would add it again.
        const auto& attached = bar->gestureRecognizers();
        if (std::find(attached.begin(), attached.end(), navbarDoubleTapRecognizer_) == attached.end())
            bar->addGestureRecognizer(navbarDoubleTapRecognizer_);
    } else if (navbarDoubleTapRecognizer_) {
        // Turning the default off undoes both steps: the recognizer leaves the bar, and the reset
        // lets a later appearance build a new one.
        bar->removeGestureRecognizer(navbarDoubleTapRecognizer_.get());
        navbarDoubleTapRecognizer_.reset();
    }
}

void MailNavigationController::doubleTappedNavbar(TVGestureRecognizer& recognizer) {
    (void)recognizer;
    // Other states of the gesture are ignored, so that one double tap presents one picker.
    if (recognizer.state() != TVGestureRecognizerStateRecognized) return;
    auto picker = std::make_shared<TVImagePickerController>();
    picker->setSourceType(TVImagePickerControllerSourceType::PhotoLibrary);
    picker->setAllowsEditing(false);
    // The aliasing pointer shares this object's ownership.
    std::shared_ptr<TVImagePickerControllerDelegate> self(sharedController(),
                                                          static_cast<TVImagePickerControllerDelegate*>(this));
    picker->setDelegate(self);
    presentViewControllerAnimatedCompletion(picker, true);
}

void MailNavigationController::imagePickerControllerDidFinishPickingMediaWithInfo(
    TVImagePickerController& picker, const std::map<std::string, TVImagePtr>& info) {
    // Without a usable image, whether the key is absent or its pointer null, the picker is simply
    // dismissed and no overlay follows.
    auto it = info.find(kTVImagePickerControllerOriginalImage);
    if (it == info.end() || !it->second) {
        picker.dismissViewControllerAnimatedCompletion(true);
        return;
    }
    // The overlay can be presented once the picker has gone.
    std::weak_ptr<TVViewController> weak = sharedController();
    // The image is captured by value because the info map is only borrowed for this call, while
    // the completion may run later. The weak pointer covers the case where this controller has
    // gone by then.
    picker.dismissViewControllerAnimatedCompletion(true, [weak, image = it->second] {
        if (auto self = weak.lock())
            self->presentViewControllerAnimatedCompletion(MFUIDebuggingOverlayViewController::initWithSpecImage(image),
                                                          true);
    });
}

// ---- MailDetailNavigationController --------------------------------------------

MailDetailNavigationController::MailDetailNavigationController() = default;
MailDetailNavigationController::~MailDetailNavigationController() = default;

// Runs the set-up alone, without a base initializer, so the stack gets no root view controller
// here.
std::shared_ptr<MailDetailNavigationController> MailDetailNavigationController::init() {
    commonSetUp_();
    return std::static_pointer_cast<MailDetailNavigationController>(sharedController());
}

std::shared_ptr<MailDetailNavigationController> MailDetailNavigationController::initWithRootViewController(
    const TVViewControllerPtr& root) {
    TVNavigationController::initWithRootViewController(root);
    commonSetUp_();
    return std::static_pointer_cast<MailDetailNavigationController>(sharedController());
}

std::shared_ptr<MailDetailNavigationController> MailDetailNavigationController::initWithNavigationBarClassToolbarClass(
    NavigationBarFactory bar, ToolbarFactory toolbar) {
    TVNavigationController::initWithNavigationBarClassToolbarClass(std::move(bar), std::move(toolbar));
    commonSetUp_();
    return std::static_pointer_cast<MailDetailNavigationController>(sharedController());
}

void MailDetailNavigationController::commonSetUp_() {
    // Its own delegate; the aliasing pointer shares this object's ownership.
    std::shared_ptr<TVNavigationControllerDelegate> self(sharedController(),
                                                         static_cast<TVNavigationControllerDelegate*>(this));
    // This has to come before the first push or pop that should animate, since the animation
    // choice and the bar updates below are reached through the delegate.
    setDelegate(self);
    view()->setBackgroundColor(TVColor::clearColor());
    view()->setOpaque(false);
    _setClipUnderlapWhileTransitioning(true);
    rememberedDisplayMode_ = 0;
}

// Walks the stack from one end and stops at the first conversation view, or returns null if there
// is none. With a stack of conversation A, a preview, then conversation B, a search from the top
// gives B and one from the bottom gives A.
TVViewControllerPtr MailDetailNavigationController::_findConversationViewControllerStartingFromTopOfStack(bool fromTop) const {
    const auto& stack = viewControllers();
    if (fromTop) {
        for (auto it = stack.rbegin(); it != stack.rend(); ++it)
            if (browser::isConversationView(it->get())) return *it;
    } else {
        for (const auto& vc : stack)
            if (browser::isConversationView(vc.get())) return vc;
    }
    return nullptr;
}

TVViewControllerPtr MailDetailNavigationController::topMostConversationViewController() const {
    return _findConversationViewControllerStartingFromTopOfStack(true);
}
TVViewControllerPtr MailDetailNavigationController::bottomMostConversationViewController() const {
    return _findConversationViewControllerStartingFromTopOfStack(false);
}

bool MailDetailNavigationController::containsTransferStackViewController() const {
    const auto& stack = viewControllers();
    // Position in the stack does not matter, and an empty stack gives false.
    return std::any_of(stack.begin(), stack.end(), [](const TVViewControllerPtr& vc) {
        return browser::isTransferStackView(vc.get());
    });
}

int64_t MailDetailNavigationController::ancestorSplitViewControllerDisplayMode() const {
    // Zero doubles as "nothing remembered". A mode noted before a size change therefore wins over
    // the split view's current one until this controller leaves its parent.
    if (rememberedDisplayMode_ != 0) return rememberedDisplayMode_;
    auto svc = splitViewController();
    return svc ? static_cast<int64_t>(svc->displayMode()) : 0;
}

// Swiping hides the bars only if there is a top view controller, the height is compact and that
// view controller asks for it. The result depends on both the stack and the traits, so it is
// worked out again whenever either changes.
void MailDetailNavigationController::updateBarHiding_() {
    auto top = topViewController();
    bool compact = traitCollection().verticalSizeClass == TVUserInterfaceSizeClass::Compact;
    setHidesBarsOnSwipe(top && compact && quillon::wantsBarHidingWhenVerticallyCompact(*top));
}

std::shared_ptr<TVViewControllerAnimatedTransitioning>
MailDetailNavigationController::navigationControllerAnimationControllerForOperationFromViewControllerToViewController(
    TVNavigationController&, TVNavigationControllerOperation op, const TVViewControllerPtr& from,
    const TVViewControllerPtr& to) {
    // The custom animation needs a tablet, a conversation view at both ends and a real operation.
    // In every other case null is returned, which leaves the transition to the platform.
    if (isPad() && browser::isConversationView(from.get()) && browser::isConversationView(to.get()) &&
        op != TVNavigationControllerOperation::None) {
        bool push = op == TVNavigationControllerOperation::Push;
        // A push animates with the outgoing view's controller, a pop with the incoming one's.
        auto& owner = push ? *from : *to;
        // The second argument is true for a pop. For a push from A to B, A supplies the animation;
        // for the pop back from B to A, A is the incoming view and supplies it again.
        if (auto animation = browser::conversationAnimationController(owner, !push, nullptr)) {
            // The flag is raised only once an animation really exists, because the three
            // transition overrides below report a custom transition on the strength of it.
            isPerformingCustomTransition_ = true;
            return animation;
        }
    }
    // Clears what an earlier transition may have left, so that a platform transition is not
    // reported as a custom one.
    isPerformingCustomTransition_ = false;
    return nullptr;
}

std::shared_ptr<TVViewControllerInteractiveTransitioning>
MailDetailNavigationController::navigationControllerInteractionControllerForAnimationController(
    TVNavigationController&, const std::shared_ptr<TVViewControllerAnimatedTransitioning>& animationController) {
    // On a phone the platform's own transitions stand, with no drag of ours.
    if (!isPad()) return nullptr;
    return browser::conversationInteractionController(animationController);
}

void MailDetailNavigationController::navigationControllerWillShowViewControllerAnimated(TVNavigationController& nav,
                                                                                        const TVViewControllerPtr& vc,
                                                                                        bool animated) {
    (void)nav; (void)vc; (void)animated;
    updateBarHiding_();
}

void MailDetailNavigationController::navigationControllerDidShowViewControllerAnimated(TVNavigationController& nav,
                                                                                       const TVViewControllerPtr& vc,
                                                                                       bool animated) {
    (void)nav; (void)animated;
    // Swiping may have hidden the navigation bar on the previous view; each newly shown view
    // starts with it visible.
    if (isNavigationBarHidden()) setNavigationBarHidden(false);
    bool compact = traitCollection().verticalSizeClass == TVUserInterfaceSizeClass::Compact;
    // Applies only when the toolbar is already hidden, so this step can reveal it but never hides
    // a visible one. Conversation views are left as they are.
    if (vc && isToolbarHidden() && compact && !browser::isConversationView(vc.get())) {
        // A document preview keeps the toolbar hidden; anything else has it
        // as it asks to be pushed.
        setToolbarHidden(MailAppCompose::isDocumentPreviewController(vc.get()) || vc->hidesBottomBarWhenPushed());
    }
    // The transition is over once the view has been shown, so the overrides go back to the base
    // class's answers.
    isPerformingCustomTransition_ = false;
}

bool MailDetailNavigationController::_willPerformCustomNavigationTransitionForPop() const {
    // The flag can only add to the base class's answer: when it is false, the base class decides
    // alone.
    return isPerformingCustomTransition_ || TVNavigationController::_willPerformCustomNavigationTransitionForPop();
}
bool MailDetailNavigationController::_willPerformCustomNavigationTransitionForPush() const {
    return isPerformingCustomTransition_ || TVNavigationController::_willPerformCustomNavigationTransitionForPush();
}
bool MailDetailNavigationController::_shouldCrossFadeNavigationBar() const {
    return isPerformingCustomTransition_ || TVNavigationController::_shouldCrossFadeNavigationBar();
}

// A rotation can change the vertical size class without any push or pop, so the swipe setting has
// to be refreshed here as well.
void MailDetailNavigationController::traitCollectionDidChange(const TVTraitCollection* previous) {
    TVNavigationController::traitCollectionDidChange(previous);
    updateBarHiding_();
}

void MailDetailNavigationController::viewWillTransitionToSizeWithTransitionCoordinator(
    TVSize size, TVViewControllerTransitionCoordinator& coordinator) {
    // The mode is read before the base class handles the size change, so what is kept is the mode
    // in force beforehand. Without a split view, the earlier remembered value stays.
    if (auto svc = splitViewController()) rememberedDisplayMode_ = static_cast<int64_t>(svc->displayMode());
    TVNavigationController::viewWillTransitionToSizeWithTransitionCoordinator(size, coordinator);
}

void MailDetailNavigationController::didMoveToParentViewController(TVViewController* parent) {
    TVNavigationController::didMoveToParentViewController(parent);
    // A null parent means removal. Forgetting the mode makes the next split view answer for
    // itself.
    if (!parent) rememberedDisplayMode_ = 0;
}

// ---- MailNavigationControllerDelegate --------------------------------------------

void MailNavigationControllerDelegate::navigationControllerWillShowViewControllerAnimated(TVNavigationController& nav,
                                                                                          const TVViewControllerPtr& vc,
                                                                                          bool animated) {
    // Observers are told before the split view's button changes, so they must not expect the new
    // title there yet.
    postNavigationNotification(MailNavigationControllerWillShowViewControllerNotification, nav, vc, animated);
    // The split view around the stack comes first; if there is none, or it is of another class,
    // the application's own is used. When neither is found, or there is no view controller, the
    // title stays as it was.
    auto svc = std::dynamic_pointer_cast<MailSplitViewController>(nav.splitViewController());
    if (!svc) {
        if (auto app = MailAppController::sharedController()) svc = app->mailSplitViewController;
    }
    if (svc && vc) svc->setMailDisplayModeButtonTitle(vc->title());
}

void MailNavigationControllerDelegate::navigationControllerDidShowViewControllerAnimated(TVNavigationController& nav,
                                                                                         const TVViewControllerPtr& vc,
                                                                                         bool animated) {
    // Posting again renews the shared record, so an observer of this notification does not see
    // what a navigation in between may have left there.
    postNavigationNotification(MailNavigationControllerDidShowViewControllerNotification, nav, vc, animated);
}

} // namespace tessel::quillon
