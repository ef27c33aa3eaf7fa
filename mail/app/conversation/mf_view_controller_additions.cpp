/*
 * Puts focus, popover, margin and alert-context questions to a view controller through free
 * functions, whether or not it derives from MFViewControllerAdditions. A free function with a
 * matching hook calls the member when the controller has one and otherwise applies a default. By
 * default, focus and popover requests climb from parent to parent, while focus notices and the
 * questions canResignFocus and canDismiss go down to a navigation controller's top controller. The
 * conversation view controller is asked separately for bar hiding and contexts. Popover state
 * lives in one side table keyed by the presented controller.
 */
#include "mail/app/conversation/mf_view_controller_additions.h"

#include "mail/app/content/mf_side_table.h"
#include "mail/app/conversation/conversation_view_controller.h"
#include "mail/app/model/mail_app_services.h"

#include "platform/composesheet/mf_accessibility.h"
#include "platform/foundation/gnd_notification_center.h"
#include "platform/log/log.h"
#include "platform/touchviews/tv_application.h"
#include "platform/touchviews/tv_graphics.h"

#include <algorithm>

namespace tessel::quillon {

using namespace tessel::tv;

namespace {

const log::Logger& uiLog() {
    static const log::Logger logger("com.corvex.mail", "SharedUI");
    return logger;
}

// A cast across classes: null means the controller has no hooks and the caller falls back to its
// default.
MFViewControllerAdditions* additions(TVViewController& vc) { return dynamic_cast<MFViewControllerAdditions*>(&vc); }

// The conversation view answers its own bar hiding and alert contexts
// without deriving from the hooks.
MFConversationViewController* conversationOf(TVViewController& vc) {
    return dynamic_cast<MFConversationViewController*>(&vc);
}

// Where a focus or popover request goes next: the parent, else (for focus)
// the split view controller.
TVViewControllerPtr upwardReceiver(const TVViewController& vc, bool splitFallback) {
    if (auto parent = vc.parentViewController()) return parent;
    if (!splitFallback) return nullptr;
    auto svc = vc.splitViewController();
    // A split view controller that names itself would be asked again and again, so the climb ends
    // there.
    if (svc && svc.get() == &vc) return nullptr;
    return svc;
}

// Null for a controller that is not a navigation controller, and for a navigation controller that
// reports no top; callers treat both as nobody to pass to.
TVViewControllerPtr topOf(TVViewController& vc) {
    if (auto nav = vc.asNavigationController()) return nav->topViewController();
    return nullptr;
}

MFSideTable<TVViewController, MFPopoverPresentationControllerPtr>& popoverTable() {
    static MFSideTable<TVViewController, MFPopoverPresentationControllerPtr> t;
    return t;
}

// Default answers shared by the hooks and the free functions.
void defaultFocusRequest(TVViewController& receiver, const TVViewControllerPtr& sender, bool animated, bool focus) {
    // One step of the climb. The receiver names itself as the view controller and leaves the
    // sender alone: when C in navigation controller N in split view S asks for focus, N is told
    // (C, C) and, if N keeps the default, S is told (N, C). Without a next receiver the request
    // ends here.
    auto next = upwardReceiver(receiver, true);
    if (!next) return;
    auto self = receiver.sharedController();
    if (focus) focusViewControllerSenderAnimated(*next, self, sender, animated);
    else unfocusViewControllerSenderAnimated(*next, self, sender, animated);
}

template <class F>
void passToTop(TVViewController& vc, F&& f) {
    if (auto top = topOf(vc)) f(*top);
}

} // namespace

// ---- MFViewControllerAdditions defaults ------------------------------------

TVViewController* MFViewControllerAdditions::self_() { return dynamic_cast<TVViewController*>(this); }

// The view controller passed in is not used, because the next receiver is told about this
// controller instead.
void MFViewControllerAdditions::focusViewControllerSenderAnimated(const TVViewControllerPtr& viewController,
                                                                  const TVViewControllerPtr& sender, bool animated) {
    (void)viewController;
    if (auto* self = self_()) defaultFocusRequest(*self, sender, animated, true);
}
void MFViewControllerAdditions::unfocusViewControllerSenderAnimated(const TVViewControllerPtr& viewController,
                                                                    const TVViewControllerPtr& sender, bool animated) {
    (void)viewController;
    if (auto* self = self_()) defaultFocusRequest(*self, sender, animated, false);
}
// Defers to the top controller of a navigation controller; without one the answer is yes. A null
// self_() means the hooks are mixed into an object that is not a view controller.
bool MFViewControllerAdditions::canResignFocus() {
    auto* self = self_();
    if (!self) return true;
    auto top = topOf(*self);
    // Qualified, because the bare name would find this member, which takes no argument and hides
    // the free function.
    return top ? quillon::canResignFocus(*top) : true;
}

// By default a notice is forwarded to the top controller, and nothing happens in a controller
// without one. It goes through the free function so that the top controller's own hook, if it has
// one, gets the notice.
#define QUILLON_PASS_TO_TOP(name)                                                      \
    void MFViewControllerAdditions::name(bool animated) {                              \
        if (auto* self = self_()) passToTop(*self, [&](TVViewController& t) { quillon::name(t, animated); }); \
    }
QUILLON_PASS_TO_TOP(willBecomeFocused)
QUILLON_PASS_TO_TOP(didBecomeFocused)
QUILLON_PASS_TO_TOP(willResignFocus)
QUILLON_PASS_TO_TOP(didResignFocus)
QUILLON_PASS_TO_TOP(willBecomeDimmed)
QUILLON_PASS_TO_TOP(didBecomeDimmed)
QUILLON_PASS_TO_TOP(willResignDimmed)
QUILLON_PASS_TO_TOP(didResignDimmed)
QUILLON_PASS_TO_TOP(willDismiss)
QUILLON_PASS_TO_TOP(didDismiss)
#undef QUILLON_PASS_TO_TOP

void MFViewControllerAdditions::showPopoverViewControllerFromBarButtonItemAnimated(const TVViewControllerPtr& viewController,
                                                                                   const TVBarButtonItemPtr& item,
                                                                                   bool animated) {
    auto* self = self_();
    if (!self) return;
    // Only parents are asked, without the split view fallback of the focus requests; at the top
    // the request is dropped.
    if (auto parent = self->parentViewController())
        quillon::showPopoverViewControllerFromBarButtonItemAnimated(*parent, viewController, item, animated);
}
bool MFViewControllerAdditions::canDismiss() {
    auto* self = self_();
    if (!self) return true;
    auto top = topOf(*self);
    return top ? quillon::canDismiss(*top) : true;
}

// ---- Focus -------------------------------------------------------------------

void focus(TVViewController& vc, bool animated) {
    // Starts at the next receiver up, not at vc itself, and vc is both the controller to focus and
    // the sender.
    auto self = vc.sharedController();
    if (auto next = upwardReceiver(vc, true)) focusViewControllerSenderAnimated(*next, self, self, animated);
}
void unfocus(TVViewController& vc, bool animated) {
    auto self = vc.sharedController();
    if (auto next = upwardReceiver(vc, true)) unfocusViewControllerSenderAnimated(*next, self, self, animated);
}
void focusViewControllerSenderAnimated(TVViewController& receiver, const TVViewControllerPtr& viewController,
                                       const TVViewControllerPtr& sender, bool animated) {
    // The hook replaces the default altogether, so an override that should let the request climb
    // on has to call the base member.
    if (auto* a = additions(receiver)) a->focusViewControllerSenderAnimated(viewController, sender, animated);
    else defaultFocusRequest(receiver, sender, animated, true);
}
void unfocusViewControllerSenderAnimated(TVViewController& receiver, const TVViewControllerPtr& viewController,
                                         const TVViewControllerPtr& sender, bool animated) {
    if (auto* a = additions(receiver)) a->unfocusViewControllerSenderAnimated(viewController, sender, animated);
    else defaultFocusRequest(receiver, sender, animated, false);
}
bool canResignFocus(TVViewController& vc) {
    if (auto* a = additions(vc)) return a->canResignFocus();
    auto top = topOf(vc);
    return top ? canResignFocus(*top) : true;
}

// Free forms of the notices. A controller with hooks gets the member alone; the return keeps the
// top controller from hearing the notice twice, as the member's default already passes it on.
#define QUILLON_FOCUS_HOOK(name)                                                \
    void name(TVViewController& vc, bool animated) {                            \
        if (auto* a = additions(vc)) { a->name(animated); return; }              \
        passToTop(vc, [&](TVViewController& t) { name(t, animated); });          \
    }
QUILLON_FOCUS_HOOK(willBecomeFocused)
QUILLON_FOCUS_HOOK(didBecomeFocused)
QUILLON_FOCUS_HOOK(willResignFocus)
QUILLON_FOCUS_HOOK(didResignFocus)
QUILLON_FOCUS_HOOK(willBecomeDimmed)
QUILLON_FOCUS_HOOK(didBecomeDimmed)
QUILLON_FOCUS_HOOK(willResignDimmed)
QUILLON_FOCUS_HOOK(didResignDimmed)
QUILLON_FOCUS_HOOK(willDismiss)
QUILLON_FOCUS_HOOK(didDismiss)
#undef QUILLON_FOCUS_HOOK

// ---- Popovers ----------------------------------------------------------------

void showPopoverViewControllerFromBarButtonItemAnimated(TVViewController& receiver, const TVViewControllerPtr& viewController,
                                                        const TVBarButtonItemPtr& item, bool animated) {
    if (auto* a = additions(receiver)) {
        a->showPopoverViewControllerFromBarButtonItemAnimated(viewController, item, animated);
        return;
    }
    if (auto parent = receiver.parentViewController())
        showPopoverViewControllerFromBarButtonItemAnimated(*parent, viewController, item, animated);
}
bool canDismiss(TVViewController& vc) {
    if (auto* a = additions(vc)) return a->canDismiss();
    auto top = topOf(vc);
    return top ? canDismiss(*top) : true;
}

MFPopoverPresentationControllerPtr mf_popoverPresentationController(const TVViewController& presented) {
    // The first call for a controller creates its presentation controller, and later calls find
    // the same one. The slot is a reference into the table, so the assignment below is what stores
    // it.
    auto& slot = popoverTable().obtain(mf_sharedOf(presented));
    if (!slot) slot = std::make_shared<MFPopoverPresentationController>();
    return slot;
}

// The popover style alone is not enough, since it can be set before the controller is presented.
bool mf_isInPopoverPresentation(const TVViewController& presented) {
    return presented.presentingViewController() != nullptr &&
           presented.modalPresentationStyle() == TVModalPresentationStyle::Popover;
}

std::vector<std::weak_ptr<TVView>> mf_allPassThroughViews() { return {}; }

void prepareForPopoverPresentation(const MFPopoverPresentationControllerPtr& presentation) {
    // Posted before the null check, so observers hear it even without a presentation, and before
    // the two settings below, which overwrite whatever an observer put there.
    gnd::GndNotificationCenter::defaultCenter().postNotificationName(MFMailWillPresentPopoverNotification,
                                                                    presentation.get());
    if (!presentation) return;
    presentation->ignoreBarButtonItemSiblings = true;
    presentation->passthroughViews = mf_allPassThroughViews();
}

void popoverPresentationControllerDidDismissPopover(const MFPopoverPresentationControllerPtr& presentation) {
    gnd::GndNotificationCenter::defaultCenter().postNotificationName(MFMailDidDismissPopoverNotification,
                                                                    presentation.get());
}

// ---- View controller defaults --------------------------------------------------

void viewWillFirstAppear(TVViewController& vc, bool animated) {
    if (auto* a = additions(vc)) a->viewWillFirstAppear(animated);
}
void viewWillReappear(TVViewController& vc, bool animated) {
    if (auto* a = additions(vc)) a->viewWillReappear(animated);
}
bool snapshotOnTermination(TVViewController& vc) {
    auto* a = additions(vc);
    return a ? a->snapshotOnTermination() : false;
}
int32_t propagateChangeDownwards(TVViewController& vc, const std::string& key) {
    auto* a = additions(vc);
    return a ? a->propagateChangeDownwards(key) : 1;
}
bool wantsBarHidingWhenVerticallyCompact(TVViewController& vc) {
    // Hooks take precedence; the conversation view is tried only without them, and other
    // controllers answer no.
    if (auto* a = additions(vc)) return a->wantsBarHidingWhenVerticallyCompact();
    auto* conversation = conversationOf(vc);
    return conversation && conversation->wantsBarHidingWhenVerticallyCompact();
}
MFDirectionalEdgeInsets mf_extraContentMargins(TVViewController& vc) {
    auto* a = additions(vc);
    return a ? a->mf_extraContentMargins() : MFDirectionalEdgeInsets{};
}
MFDirectionalEdgeInsets mf_extraEditingMargins(TVViewController& vc) {
    auto* a = additions(vc);
    return a ? a->mf_extraEditingMargins() : MFDirectionalEdgeInsets{};
}

bool isInExpandedEnvironment(const TVViewController& vc) {
    (void)vc;
    return MFMailAppIsInExpandedEnvironment();
}

// 0 outside the expanded environment; inside it, 1 for the phone idiom and 2 for the others.
int32_t desiredContextualControllerPresentationStyle(const TVViewController& vc) {
    if (!isInExpandedEnvironment(vc)) return 0;
    return vc.traitCollection().userInterfaceIdiom == TVUserInterfaceIdiom::Phone ? 1 : 2;
}

bool mf_isPerformingModalTransition(const TVViewController& vc) {
    return vc.isBeingPresented() || vc.isBeingDismissed();
}

// A pop in the navigation controller counts on the Pad too, which is why it is checked before the
// early return; modal transitions count only on other idioms.
bool isReappearing(const TVViewController& vc) {
    if (auto nav = vc.navigationController()) {
        if (isPopping(*nav)) return true;
    }
    if (TVDevice::currentDevice().userInterfaceIdiom() == TVUserInterfaceIdiom::Pad) return false;
    if (mf_isPerformingModalTransition(vc)) return true;
    // A container's transition is flagged on the container, not on the children it carries along,
    // so the parents are asked too.
    for (auto cur = vc.parentViewController(); cur; cur = cur->parentViewController()) {
        if (mf_isPerformingModalTransition(*cur)) return true;
    }
    return false;
}

bool mf_viewHierarchyContainsView(TVViewController& vc, const TVView* view) {
    if (!view || !vc.isViewLoaded()) return false;
    auto root = vc.viewIfLoaded();
    // Walks up from the view instead of searching the tree below the root, and the root itself
    // counts as contained. The cast is there only to obtain a shared pointer.
    for (auto cur = const_cast<TVView*>(view)->sharedView(); cur; cur = cur->superview()) {
        if (cur == root) return true;
    }
    return false;
}

namespace {
std::vector<TVBarButtonItemPtr> toolbarItemsOf(TVViewController& vc) {
    if (auto* a = additions(vc)) {
        // An empty answer from the hook is taken as no answer and falls through to the navigation
        // toolbar.
        auto items = a->mf_toolbarItems();
        if (!items.empty()) return items;
    }
    // The toolbar of a navigation controller shows its top controller's items.
    auto nav = vc.navigationController();
    // A controller lower in the stack gets none, since the items shown are not its own.
    if (nav && nav->topViewController().get() == &vc) return nav->toolbar()->items();
    return {};
}
bool containsItem(const std::vector<TVBarButtonItemPtr>& items, const TVBarButtonItem* item) {
    return std::any_of(items.begin(), items.end(), [&](const TVBarButtonItemPtr& i) { return i.get() == item; });
}
} // namespace

bool mf_toolbarContainsBarButtonItem(TVViewController& vc, const TVBarButtonItem* item) {
    if (!item) return false;
    return containsItem(toolbarItemsOf(vc), item);
}

bool mf_navigationItemContainsBarButtonItem(TVViewController& vc, const TVBarButtonItem* item) {
    if (!item) return false;
    auto navItem = vc.navigationItem();
    return containsItem(navItem->leftBarButtonItems(), item) || containsItem(navItem->rightBarButtonItems(), item);
}

void mf_dismissPresentedViewControllerInPopover(TVViewController& vc) {
    auto presented = vc.presentedViewController();
    if (!presented || !mf_isInPopoverPresentation(*presented)) return;
    // Uses find rather than obtain, so that asking does not create an entry for a popover that has
    // none.
    auto* slot = popoverTable().find(presented.get());
    MFPopoverPresentationControllerPtr popover = slot ? *slot : nullptr;
    bool belongs = false;
    if (popover) {
        auto source = popover->sourceView.lock();
        auto item = popover->barButtonItem.lock();
        // The popover belongs here if its anchor does: the source view in vc's tree, or the bar
        // item in its toolbar or navigation item. The anchors are weak; once both are gone nothing
        // matches and the popover stays.
        belongs = (source && mf_viewHierarchyContainsView(vc, source.get())) ||
                  (item && mf_toolbarContainsBarButtonItem(vc, item.get())) ||
                  (item && mf_navigationItemContainsBarButtonItem(vc, item.get()));
    }
    if (belongs) vc.dismissViewControllerAnimatedCompletion(false);
}

double mf_heightOfStatusBarIntersectionWithView(TVViewController& vc) {
    auto app = TVApplication::sharedApplication();
    auto key = app ? app->keyWindow() : nullptr;
    if (!key || !vc.isViewLoaded()) return 0;
    // The status bar is the top safe-area band of the key window.
    TVRect statusBar(0, 0, key->bounds().width(), key->windowSafeAreaInsets().top);
    if (statusBar.isEmpty()) return 0;
    auto view = vc.viewIfLoaded();
    // Both rectangles must be in the view's coordinates. With a 20-point bar and a view whose top
    // is 12 points down the window, the bar spans -12 to 8 there and the overlap is 8.
    TVRect inView = view->convertRectFromView(statusBar, key.get());
    TVRect hit = inView.intersection(view->bounds());
    return hit.isEmpty() ? 0 : hit.height();
}

void mf_updateExtraNavigationBarMargins(TVViewController& vc) {
    mf_updateExtraNavigationBarMargins(vc, mf_extraContentMargins(vc));
}

void mf_updateExtraNavigationBarMargins(TVViewController& vc, const MFDirectionalEdgeInsets& extra) {
    auto own = vc.navigationController();
    if (!own) return;
    std::shared_ptr<TVNavigationController> nav = own;
    // When the navigation controller sits inside another, the outer one's bar gets the margins.
    if (auto parent = own->parentViewController()) {
        if (auto outer = parent->navigationController()) nav = outer;
    }
    bool rtl = vc.traitCollection().layoutDirection == TVUserInterfaceLayoutDirection::RightToLeft;
    TVEdgeInsets sys = vc.view()->layoutMargins();
    // Leading is the right side in right-to-left layout. With system margins of 8 left and 20
    // right, leading is then 20 and trailing 8; the target below turns them back into left 8 and
    // right 20.
    MFDirectionalEdgeInsets wanted{sys.top, rtl ? sys.right : sys.left, sys.bottom, rtl ? sys.left : sys.right};
    auto bar = nav->navigationBar();
    // Large accessibility text takes the whole width: no extra margins.
    if (!compose::MFAccessibilityLargeTextEnabled()) {
        wanted.top += extra.top;
        wanted.leading += extra.leading;
        wanted.trailing += extra.trailing;
        wanted.bottom = extra.bottom;
        // With a large title the leading margin shrinks by 2: a system margin of 16 plus 4 extra
        // gives 20, then 18. In Automatic mode the bar's own preference decides.
        auto mode = vc.navigationItem()->largeTitleDisplayMode();
        if (mode == TVNavigationItemLargeTitleDisplayMode::Always ||
            (mode == TVNavigationItemLargeTitleDisplayMode::Automatic && bar->prefersLargeTitles()))
            wanted.leading -= 2;
    }
    TVEdgeInsets target{wanted.top, rtl ? wanted.trailing : wanted.leading, wanted.bottom,
                        rtl ? wanted.leading : wanted.trailing};
    // Equal margins stop here, so repeated calls do not ask for layout again.
    if (bar->layoutMargins() == target) return;
    bar->setLayoutMargins(target);
    bar->setNeedsLayout();
}

double mf_leadingEdgeToBackButtonText(const TVViewController& vc) {
    bool compact = vc.traitCollection().verticalSizeClass == TVUserInterfaceSizeClass::Compact;
    auto image = compact ? TVImage::imageNamed("TVNavigationBarBackIndicatorLandscape", {12, 17})
                         : TVImage::imageNamed("TVNavigationBarBackIndicatorDefault", {13, 21});
    // An indicator 13 points wide gives 13 - 8 + 6 = 11; one 12 points wide gives 10.
    return image->size().width - 8 + 6;
}

// ---- Navigation categories ----------------------------------------------------

bool isPopping(const TVNavigationController& nav) { return nav.lastOperation() == TVNavigationControllerOperation::Pop; }

// Searches from the top of the stack down. In [A, B, C] the answer for C is B; for the root A it
// is null, the same as for a controller not in the stack.
TVViewControllerPtr mf_viewControllerBefore(const TVNavigationController& nav, const TVViewController* vc) {
    const auto& stack = nav.viewControllers();
    for (size_t i = stack.size(); i-- > 0;) {
        if (stack[i].get() == vc) return i == 0 ? nullptr : stack[i - 1];
    }
    return nullptr;
}

void removedFromMailNavigationController(TVViewController& vc, TVNavigationController& nav) {
    if (auto* a = additions(vc)) a->removedFromMailNavigationController(nav);
}
std::set<std::string> mf_currentApplicationContexts(TVViewController& vc) {
    if (auto* a = additions(vc)) return a->mf_currentApplicationContexts();
    auto* conversation = conversationOf(vc);
    return conversation ? conversation->mf_currentApplicationContexts() : std::set<std::string>{};
}
std::set<std::string> mf_suppressedApplicationContexts(TVViewController& vc) {
    if (auto* a = additions(vc)) return a->mf_suppressedApplicationContexts();
    auto* conversation = conversationOf(vc);
    // The conversation view may answer with no value at all, which becomes an empty set here.
    return conversation ? conversation->mf_suppressedApplicationContexts().value_or(std::set<std::string>{})
                        : std::set<std::string>{};
}

namespace {
std::string joined(const std::set<std::string>& s) {
    std::string out;
    for (const auto& e : s) {
        if (!out.empty()) out += ", ";
        out += e;
    }
    return out;
}
} // namespace

void mf_updateAlertSuppressionContextsForReason(TVViewController& vc, const std::string& reason) {
    auto nav = vc.navigationController();
    // Only the controller visible in its navigation controller reports, so one covered in the
    // stack does not pass on its contexts in place of the visible one's. The reason serves the log
    // line alone and does not affect the update.
    if (!nav || nav->visibleViewController().get() != &vc) return;
    auto current = mf_currentApplicationContexts(vc);
    auto suppressed = mf_suppressedApplicationContexts(vc);
    uiLog().info("#Bulletins %@: updating contexts: current {%@} suppressed {%@}", reason, joined(current),
                 joined(suppressed));
    MFMailAppUpdateCurrentContextsSuppressedContexts(current, suppressed);
}

} // namespace tessel::quillon
