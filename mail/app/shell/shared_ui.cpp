/*
 * Answers interface questions and passes requests between view controllers for code that doesn't
 * know their concrete classes. A free function first looks for the MFViewControllerAdditions side
 * of a controller and calls its hook; without one it uses the default here. Focus and popover
 * requests climb towards parents, while focus, dimming and dismissal callbacks go down to a
 * navigation controller's top controller. Popover records, debug borders and animations live in
 * side tables keyed by object address, which drop an entry once its owner is gone. The tables take
 * no lock, so calls must not overlap across threads.
 */
#include "mail/app/shell/shared_ui.h"

#include "mail/app/model/mf_strings.h"
#include "mail/app/model/tv_color_quillon.h"
#include "mail/app/shell/mail_app_controller.h"
#include "mail/app/shell/mail_browser_support.h"
#include "mail/app/shell/mail_split_view_controller.h"
#include "mail/app/shell/mf_internal_settings_cache.h"

#include "platform/composesheet/mf_accessibility.h"
#include "platform/foundation/gnd_bundle.h"
#include "platform/foundation/gnd_notification_center.h"
#include "platform/log/log.h"
#include "platform/touchviews/tv_graphics.h"

#include <algorithm>
#include <cmath>

namespace tessel::quillon {

using namespace tessel::tv;

namespace {

const log::Logger& uiLog() {
    static const log::Logger logger("com.corvex.mail", "SharedUI");
    return logger;
}


// A cast across to the hook class, which a concrete controller inherits beside TVViewController.
// Null means the class doesn't take part, and the callers then fall back to their default answer.
MFViewControllerAdditions* additions(TVViewController& vc) { return dynamic_cast<MFViewControllerAdditions*>(&vc); }

// Null for an object no shared pointer owns.
std::shared_ptr<const TVViewController> sharedOf(const TVViewController& vc) {
    return std::static_pointer_cast<const TVViewController>(vc.weak_from_this().lock());
}

// Where a focus or popover request goes next: the parent, else (for focus)
// the split view controller.
TVViewControllerPtr upwardReceiver(const TVViewController& vc, bool splitFallback) {
    if (auto parent = vc.parentViewController()) return parent;
    if (!splitFallback) return nullptr;
    auto svc = vc.splitViewController();
    // A controller that reports itself as its split view controller must end the chain here.
    // Otherwise defaultFocusRequest would send the request back to the same receiver without end.
    if (svc && svc.get() == &vc) return nullptr;
    return svc;
}

// Null both for a controller that isn't a navigation controller and for a navigation controller
// with no top, so downward calls end at either.
TVViewControllerPtr topOf(TVViewController& vc) {
    if (auto nav = vc.asNavigationController()) return nav->topViewController();
    return nullptr;
}

// Per-object records TouchViews has no slot for, dropped once the object is gone.
template <class Owner, class Value>
class SideTable {
public:
    // Never creates an entry, so a lookup leaves no record behind. The pointer stays good while
    // the owner lives, since map nodes don't move when other entries are added.
    Value* find(const Owner* owner) {
        prune_();
        auto it = map_.find(owner);
        return it == map_.end() ? nullptr : &it->second.second;
    }
    // An owner no shared pointer holds gets a slot that is not kept.
    Value& obtain(const std::shared_ptr<const Owner>& owner) {
        // Pruning comes before the lookup because a new object may be allocated at the address of
        // a destroyed one. The stale entry has to go first, or the new owner would inherit its
        // value.
        prune_();
        if (!owner) {
            // One slot shared by all unowned callers of this table type. It is cleared on each
            // such call, so a value written through it lasts only until the next one.
            static Value scratch;
            scratch = Value{};
            return scratch;
        }
        auto& e = map_[owner.get()];
        // A key just inserted by operator[] holds an empty weak pointer, which counts as expired.
        // The same test therefore fills in the owner and a fresh value for a new entry and leaves
        // a live one alone.
        if (e.first.expired()) { e.first = owner; e.second = Value{}; }
        return e.second;
    }

private:
    // Walks the whole table, so each find or obtain costs time in proportion to its size. The
    // iterator returned by erase is used because the erased one is no longer valid.
    void prune_() {
        for (auto it = map_.begin(); it != map_.end();) {
            if (it->second.first.expired()) it = map_.erase(it); else ++it;
        }
    }
    std::map<const Owner*, std::pair<std::weak_ptr<const Owner>, Value>> map_;
};

// Function-local statics, so each table is built on first use and doesn't depend on the
// initialization order of other files.
SideTable<TVViewController, MFPopoverPresentationControllerPtr>& popoverTable() {
    static SideTable<TVViewController, MFPopoverPresentationControllerPtr> t;
    return t;
}
SideTable<TVView, MFDebugBorder>& debugBorderTable() {
    static SideTable<TVView, MFDebugBorder> t;
    return t;
}
SideTable<TVView, std::map<std::string, MFAnimationPtr>>& animationTable() {
    static SideTable<TVView, std::map<std::string, MFAnimationPtr>> t;
    return t;
}

std::shared_ptr<const TVView> sharedViewOf(const TVView& v) {
    return std::static_pointer_cast<const TVView>(v.weak_from_this().lock());
}

// Default answers shared by the hooks and the free functions.
void defaultFocusRequest(TVViewController& receiver, const TVViewControllerPtr& sender, bool animated, bool focus) {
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

// The incoming controller is dropped on purpose: the next level up is told about this receiver,
// its own direct child. An override that doesn't call this default stops the climb.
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
// Asks the top controller through the free function, so that one's own override is respected.
// Controllers with no top agree to resign.
bool MFViewControllerAdditions::canResignFocus() {
    auto* self = self_();
    if (!self) return true;
    auto top = topOf(*self);
    return top ? quillon::canResignFocus(*top) : true;
}

// Default for the paired callbacks: hand the call to the top controller, if there is one. The
// quillon:: prefix is needed because inside the class the plain name finds the one-argument member
// and hides the free function.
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
    // Passes the popover up unchanged, unlike a focus request, and only to the parent. There is no
    // split view fallback, so a controller without a parent drops the request.
    auto* self = self_();
    if (!self) return;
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
    auto self = vc.sharedController();
    if (auto next = upwardReceiver(vc, true)) focusViewControllerSenderAnimated(*next, self, self, animated);
}
void unfocus(TVViewController& vc, bool animated) {
    auto self = vc.sharedController();
    if (auto next = upwardReceiver(vc, true)) unfocusViewControllerSenderAnimated(*next, self, self, animated);
}
// Each step of the climb comes back through this function, so a class with its own hook can take
// over at any level, and plain controllers in between just relay.
void focusViewControllerSenderAnimated(TVViewController& receiver, const TVViewControllerPtr& viewController,
                                       const TVViewControllerPtr& sender, bool animated) {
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

// Free form of the callbacks. A class with hooks gets the call and decides itself whether to pass
// it on; for others it goes straight to the top controller. The inner call is this same function,
// so nested navigation controllers are followed down to the last top.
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

// Creates the record on first request and returns the same one for as long as the presented
// controller lives. If no shared pointer owns that controller, the result is usable but isn't
// remembered for a later lookup.
MFPopoverPresentationControllerPtr mf_popoverPresentationController(const TVViewController& presented) {
    auto& slot = popoverTable().obtain(sharedOf(presented));
    if (!slot) slot = std::make_shared<MFPopoverPresentationController>();
    return slot;
}

// The style alone isn't enough, since it can be set long before presentation. The controller must
// also have a presenter now.
bool mf_isInPopoverPresentation(const TVViewController& presented) {
    return presented.presentingViewController() != nullptr &&
           presented.modalPresentationStyle() == TVModalPresentationStyle::Popover;
}

std::vector<std::weak_ptr<TVView>> mf_allPassThroughViews() { return {}; }

void prepareForPopoverPresentation(const MFPopoverPresentationControllerPtr& presentation) {
    // Posted before the null check, so observers are notified even without a presentation and then
    // get a null object. The two settings below are written after the post.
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
    // Controllers without the hook class are skipped here, and the value queries that follow give
    // them a fixed answer: no snapshot, 1 for a downward change and zero margins.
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
// Controllers without hooks are not simply answered false: the conversation support code decides
// for them.
bool wantsBarHidingWhenVerticallyCompact(TVViewController& vc) {
    if (auto* a = additions(vc)) return a->wantsBarHidingWhenVerticallyCompact();
    return browser::conversationWantsBarHiding(vc);
}
MFDirectionalEdgeInsets mf_extraContentMargins(TVViewController& vc) {
    auto* a = additions(vc);
    return a ? a->mf_extraContentMargins() : MFDirectionalEdgeInsets{};
}
MFDirectionalEdgeInsets mf_extraEditingMargins(TVViewController& vc) {
    auto* a = additions(vc);
    return a ? a->mf_extraEditingMargins() : MFDirectionalEdgeInsets{};
}

// Also false while there is no application controller or it has no split view controller yet, so
// early callers are treated as being in a collapsed layout.
bool mf_mailSplitViewIsExpanded() {
    auto app = MailAppController::sharedController();
    if (!app || !app->mailSplitViewController) return false;
    return !app->mailSplitViewController->isCollapsed();
}

bool isInExpandedEnvironment(const TVViewController& vc) {
    (void)vc;
    return mf_mailSplitViewIsExpanded();
}

// 0 when the split view is collapsed or absent, whatever the device. When expanded, 1 on a phone
// and 2 on any other idiom.
int32_t desiredContextualControllerPresentationStyle(const TVViewController& vc) {
    if (!isInExpandedEnvironment(vc)) return 0;
    return vc.traitCollection().userInterfaceIdiom == TVUserInterfaceIdiom::Phone ? 1 : 2;
}

bool mf_isPerformingModalTransition(const TVViewController& vc) {
    return vc.isBeingPresented() || vc.isBeingDismissed();
}

// A pop in the enclosing navigation controller counts on every device. A pad then answers false
// before any modal check. Elsewhere a modal transition of this controller or any ancestor counts,
// because a child inside a container being presented or dismissed isn't marked itself.
bool isReappearing(const TVViewController& vc) {
    if (auto nav = vc.navigationController()) {
        if (isPopping(*nav)) return true;
    }
    if (TVDevice::currentDevice().userInterfaceIdiom() == TVUserInterfaceIdiom::Pad) return false;
    if (mf_isPerformingModalTransition(vc)) return true;
    for (auto cur = vc.parentViewController(); cur; cur = cur->parentViewController()) {
        if (mf_isPerformingModalTransition(*cur)) return true;
    }
    return false;
}

// Climbs from the view to the root, so the cost follows the depth of the view and not the size of
// the tree. The root counts as containing itself. An unloaded controller answers false without
// loading its view.
bool mf_viewHierarchyContainsView(TVViewController& vc, const TVView* view) {
    if (!view || !vc.isViewLoaded()) return false;
    auto root = vc.viewIfLoaded();
    for (auto cur = const_cast<TVView*>(view)->sharedView(); cur; cur = cur->superview()) {
        if (cur == root) return true;
    }
    return false;
}

namespace {
// Items from the hook win when there are any; an empty list falls through to the navigation
// toolbar. That toolbar is used only if this controller is on top, as otherwise its items belong
// to another one.
std::vector<TVBarButtonItemPtr> toolbarItemsOf(TVViewController& vc) {
    if (auto* a = additions(vc)) {
        auto items = a->mf_toolbarItems();
        if (!items.empty()) return items;
    }
    // The toolbar of a navigation controller shows its top controller's items.
    auto nav = vc.navigationController();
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

// Closes the popover only if it is anchored in this controller: its source view lies in this view
// tree, or its bar button item is in this toolbar or navigation item. A popover anchored elsewhere
// stays open.
void mf_dismissPresentedViewControllerInPopover(TVViewController& vc) {
    auto presented = vc.presentedViewController();
    if (!presented || !mf_isInPopoverPresentation(*presented)) return;
    // Uses find and not mf_popoverPresentationController, which would create an empty record. With
    // no record there is no anchor to compare, so nothing is dismissed.
    auto* slot = popoverTable().find(presented.get());
    MFPopoverPresentationControllerPtr popover = slot ? *slot : nullptr;
    bool belongs = false;
    if (popover) {
        // The anchors are weak, so each is locked once and kept for the tests. One that is already
        // gone simply doesn't match.
        auto source = popover->sourceView.lock();
        auto item = popover->barButtonItem.lock();
        belongs = (source && mf_viewHierarchyContainsView(vc, source.get())) ||
                  (item && mf_toolbarContainsBarButtonItem(vc, item.get())) ||
                  (item && mf_navigationItemContainsBarButtonItem(vc, item.get()));
    }
    if (belongs) vc.dismissViewControllerAnimatedCompletion(false);
}

// Height of the part of this view that lies under the status bar, in the view's own coordinates.
// With a top inset of 20 and a view starting 8 points down the window, the band runs from -8 to 12
// in the view, and the result is 12. No key window, no loaded view or no overlap gives 0.
double mf_heightOfStatusBarIntersectionWithView(TVViewController& vc) {
    auto app = TVApplication::sharedApplication();
    auto key = app ? app->keyWindow() : nullptr;
    if (!key || !vc.isViewLoaded()) return 0;
    // The status bar is the top safe-area band of the key window.
    TVRect statusBar(0, 0, key->bounds().width(), key->windowSafeAreaInsets().top);
    if (statusBar.isEmpty()) return 0;
    auto view = vc.viewIfLoaded();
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
    // The bar to adjust is normally that of the controller's own navigation controller. If that
    // one's parent sits inside another navigation controller, the outer bar is used.
    std::shared_ptr<TVNavigationController> nav = own;
    if (auto parent = own->parentViewController()) {
        if (auto outer = parent->navigationController()) nav = outer;
    }
    bool rtl = vc.traitCollection().layoutDirection == TVUserInterfaceLayoutDirection::RightToLeft;
    TVEdgeInsets sys = vc.view()->layoutMargins();
    // Margins are worked out as leading and trailing and turned back into left and right below. In
    // a right-to-left layout with a right margin of 20 and a leading extra of 8, leading becomes
    // 28 and is written to the right side.
    MFDirectionalEdgeInsets wanted{sys.top, rtl ? sys.right : sys.left, sys.bottom, rtl ? sys.left : sys.right};
    auto bar = nav->navigationBar();
    // Large accessibility text takes the whole width: no extra margins.
    if (!compose::MFAccessibilityLargeTextEnabled()) {
        wanted.top += extra.top;
        wanted.leading += extra.leading;
        wanted.trailing += extra.trailing;
        wanted.bottom = extra.bottom;
        auto mode = vc.navigationItem()->largeTitleDisplayMode();
        // Large titles apply when the item demands them, or when it leaves the choice to a bar
        // that prefers them. Leading is then 2 less: 28 in the example above becomes 26.
        if (mode == TVNavigationItemLargeTitleDisplayMode::Always ||
            (mode == TVNavigationItemLargeTitleDisplayMode::Automatic && bar->prefersLargeTitles()))
            wanted.leading -= 2;
    }
    TVEdgeInsets target{wanted.top, rtl ? wanted.trailing : wanted.leading, wanted.bottom,
                        rtl ? wanted.leading : wanted.trailing};
    // Leaves an unchanged bar alone, so repeated calls with the same result don't ask for another
    // layout pass.
    if (bar->layoutMargins() == target) return;
    bar->setLayoutMargins(target);
    bar->setNeedsLayout();
}

// Derived from the back indicator's width, with a separate image for compact height. An image 13
// wide gives 11, and one 12 wide gives 10.
double mf_leadingEdgeToBackButtonText(const TVViewController& vc) {
    bool compact = vc.traitCollection().verticalSizeClass == TVUserInterfaceSizeClass::Compact;
    auto image = compact ? TVImage::imageNamed("TVNavigationBarBackIndicatorLandscape", {12, 17})
                         : TVImage::imageNamed("TVNavigationBarBackIndicatorDefault", {13, 21});
    return image->size().width - 8 + 6;
}

// Every child must agree, and the first refusal ends the check. A missing predicate counts as
// refusal, yet a split view with no children answers true either way.
bool mf_splitViewControllerShouldSnapshot(const TVSplitViewController& svc,
                                          const std::function<bool(const TVViewControllerPtr&)>& childShouldSnapshot) {
    for (const auto& child : svc.childViewControllers()) {
        if (!childShouldSnapshot || !childShouldSnapshot(child)) return false;
    }
    return true;
}

// ---- Navigation categories ----------------------------------------------------

bool isPopping(const TVNavigationController& nav) { return nav.lastOperation() == TVNavigationControllerOperation::Pop; }

// Searches from the top of the stack down. In a stack A, B, C the controller before C is B. The
// root has none before it, and a controller not on the stack gives null as well.
TVViewControllerPtr mf_viewControllerBefore(const TVNavigationController& nav, const TVViewController* vc) {
    const auto& stack = nav.viewControllers();
    // The test reads i before lowering it, so the loop ends properly at 0 although size_t can't go
    // negative.
    for (size_t i = stack.size(); i-- > 0;) {
        if (stack[i].get() == vc) return i == 0 ? nullptr : stack[i - 1];
    }
    return nullptr;
}

void removedFromMailNavigationController(TVViewController& vc, TVNavigationController& nav) {
    if (auto* a = additions(vc)) a->removedFromMailNavigationController(nav);
}
// A controller with hooks supplies its own set, even if empty. The conversation support code is
// asked only when there are no hooks.
std::set<std::string> mf_currentApplicationContexts(TVViewController& vc) {
    if (auto* a = additions(vc)) return a->mf_currentApplicationContexts();
    return browser::conversationCurrentApplicationContexts(vc);
}
std::set<std::string> mf_suppressedApplicationContexts(TVViewController& vc) {
    if (auto* a = additions(vc)) return a->mf_suppressedApplicationContexts();
    return browser::conversationSuppressedApplicationContexts(vc);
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

// Only the visible controller may report its contexts. Without this check a covered controller
// could replace the contexts of the one on screen.
void mf_updateAlertSuppressionContextsForReason(TVViewController& vc, const std::string& reason) {
    auto nav = vc.navigationController();
    if (!nav || nav->visibleViewController().get() != &vc) return;
    auto current = mf_currentApplicationContexts(vc);
    auto suppressed = mf_suppressedApplicationContexts(vc);
    uiLog().info("#Bulletins %@: updating contexts: current {%@} suppressed {%@}", reason, joined(current),
                 joined(suppressed));
    if (auto app = MailAppController::sharedController()) app->mf_updateCurrentContextsSuppressedContexts(current, suppressed);
}

// ---- Screens, stack views, debugging, windows ----------------------------------

double mf_maxDimension() {
    auto b = TVScreen::mainScreen().bounds();
    return std::max(b.width(), b.height());
}

bool mf_isLargeFormatPad() {
    // The limit is exclusive: a pad whose longer side is 1366 counts as large, one of exactly 1200
    // doesn't.
    return TVDevice::currentDevice().userInterfaceIdiom() == TVUserInterfaceIdiom::Pad && mf_maxDimension() > 1200;
}

bool mf_debugModeEnabled(const TVView& view) {
    (void)view;
    return MFInternalSettingsCache::sharedCache().TVDebuggingEnabled();
}

void mf_activateDebugModeIfEnabled(TVView& view) {
    if (mf_debugModeEnabled(view)) mf_enableDebugModeInView(view);
}

// Marks the view and all its present descendants. Subviews added later have no border until this
// runs again, and a repeated call just overwrites the records.
void mf_enableDebugModeInView(TVView& view) {
    // Baseline drawing does not exist here; the border is what shows.
    debugBorderTable().obtain(sharedViewOf(view)) = MFDebugBorder{TVColor{1, 0, 0, 0.25}, 1};
    for (const auto& sub : view.subviews()) mf_enableDebugModeInView(*sub);
}

std::optional<MFDebugBorder> mf_debugBorder(const TVView& view) {
    auto* b = debugBorderTable().find(&view);
    return b ? std::optional<MFDebugBorder>(*b) : std::nullopt;
}

namespace {
std::optional<bool>& rtlCache() {
    static std::optional<bool> cache;
    return cache;
}
} // namespace

// The first window asked settles the answer for the whole process. Later calls ignore their window
// until the reset function clears the cache.
bool mf_prefersRightToLeftInterfaceLayout(const TVWindow& window) {
    auto& cache = rtlCache();
    if (!cache) cache = window.traitCollection().layoutDirection == TVUserInterfaceLayoutDirection::RightToLeft;
    return *cache;
}
void mf_resetPrefersRightToLeftInterfaceLayoutForTesting() { rtlCache().reset(); }

// ---- Animations ---------------------------------------------------------------------

MFAnimationPtr mf_animationWithKeyPathType(const std::string& keyPath, int64_t type) {
    if (type != 0 && type != 1) return nullptr;
    auto a = std::make_shared<MFAnimation>();
    a->keyPath = keyPath;
    if (type == 1) {
        a->kind = MFAnimation::Kind::Spring;
        a->mass = 2;
        a->stiffness = 300;
        a->damping = 400;
    }
    return a;
}

std::string shortDescriptionWithAnimationType(int64_t type) {
    if (type == 0) return "Basic";
    if (type == 1) return "Weave Spring";
    return {};
}

void mf_setAnimationCompletion(MFAnimation& animation, std::function<void(bool)> completion) {
    // An empty function is ignored and doesn't clear a completion set earlier.
    if (completion) animation.completion = std::move(completion);
}

void mf_executeAnimationCompletionFinished(const MFAnimation& animation, bool finished) {
    if (animation.completion) animation.completion(finished);
}

MFMediaTimingFunction mf_functionWithName(const std::string& name) {
    // The one custom curve carries its control points and an empty name. Any other name is passed
    // through unchecked, with the default control points.
    if (name == "MediaTimingFunctionMailWeave") return {std::string(), 0.2236f, 0.002f, 0.5534f, 0.9529f};
    MFMediaTimingFunction f;
    f.name = name;
    return f;
}

// Records the animation for mf_animationForKey and reports its end before returning, so the
// completion must be ready to run inside this call. The layer's property itself isn't touched
// here.
void mf_animateKeyPathFromValueToValueUsingSpringWithStiffnessInitialVelocityCompletion(
    TVView& layer, const std::string& keyPath, std::optional<double> fromValue, std::optional<double> toValue,
    double stiffness, double initialVelocity, std::function<void(bool)> completion) {
    // With animations off the completion still runs, with true, so callers waiting for it carry
    // on. No record is stored.
    if (!TVView::areAnimationsEnabled()) {
        if (completion) completion(true);
        return;
    }
    auto a = std::make_shared<MFAnimation>();
    a->kind = MFAnimation::Kind::MailSpring;
    a->keyPath = keyPath;
    a->fromValue = fromValue;
    a->toValue = toValue;
    a->velocity = initialVelocity;
    a->stiffness = stiffness;
    a->damping = 100;
    a->additive = false;
    mf_setAnimationCompletion(*a, std::move(completion));
    // The key is the path plus a suffix: "position.x" is stored as "position.xSpringAnimation",
    // which is what mf_animationForKey must be given. A second animation of the same path replaces
    // the first.
    animationTable().obtain(sharedViewOf(layer))[keyPath + "SpringAnimation"] = a;
    // Animations here apply at once, so the spring has ended.
    mf_executeAnimationCompletionFinished(*a, true);
}

// Both end values are left unset, so the record holds only the spring's settings and the path.
void mf_animateXPositionUsingSpringWithStiffnessInitialVelocityCompletion(TVView& layer, double stiffness,
                                                                         double initialVelocity,
                                                                         std::function<void(bool)> completion) {
    mf_animateKeyPathFromValueToValueUsingSpringWithStiffnessInitialVelocityCompletion(
        layer, "position.x", std::nullopt, std::nullopt, stiffness, initialVelocity, std::move(completion));
}

MFAnimationPtr mf_animationForKey(const TVView& layer, const std::string& key) {
    auto* m = animationTable().find(&layer);
    if (!m) return nullptr;
    auto it = m->find(key);
    return it == m->end() ? nullptr : it->second;
}

// ---- DimmingView ---------------------------------------------------------------------------

DimmingView::DimmingView() { setBackgroundColor(dimmingColor()); }
DimmingView::DimmingView(const TVRect& frame) : TVView(frame) { setBackgroundColor(dimmingColor()); }

TVColor DimmingView::dimmingColor() { return TVColorQuillon::mailDimmingColor(); }

// Read from the background colour and not from a separate flag, so setting that colour directly
// changes this answer too.
bool DimmingView::transparent() const { return backgroundColor() == TVColor::clearColor(); }
void DimmingView::setTransparent(bool t) { setBackgroundColor(t ? TVColor::clearColor() : dimmingColor()); }

void DimmingView::touchesEnded(const std::vector<TVTouchPtr>& touches, const TVEvent& event) {
    (void)touches; (void)event;
    // One tap report per call, however many touches ended, and none without a delegate.
    if (auto d = delegate()) d->dimmingViewWasTapped(*this);
}

} // namespace tessel::quillon
