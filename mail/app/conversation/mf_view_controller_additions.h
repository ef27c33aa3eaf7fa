// The conventions the application's view controllers share: the hooks by
// which they answer the application's own questions, the focus and popover
// requests they hand up to the split view, their default answers and the
// navigation answers. Main thread only.
//
// TouchViews classes cannot take methods of ours, so the categories are free
// functions over the platform objects; a view controller of the application
// that wants other answers than the defaults also derives from
// MFViewControllerAdditions and overrides the hooks there. The conversation
// view, the lowest screen that answers them, keeps them; the screens above
// (the lists, the mailboxes, the scenes, the shell's containers) take them
// from here.
#pragma once

#include "platform/touchviews/tv_controls.h"
#include "platform/touchviews/tv_navigation_controller.h"
#include "platform/touchviews/tv_split_view_controller.h"
#include "platform/touchviews/tv_view.h"
#include "platform/touchviews/tv_view_controller.h"

#include <cstdint>
#include <memory>
#include <set>
#include <string>
#include <vector>

namespace tessel::quillon {

// Insets by reading direction (top, leading, bottom, trailing).
struct MFDirectionalEdgeInsets {
    double top = 0, leading = 0, bottom = 0, trailing = 0;
    bool operator==(const MFDirectionalEdgeInsets&) const = default;
};

inline constexpr const char* MFMailWillPresentPopoverNotification = "MFMailWillPresentPopoverNotification";
inline constexpr const char* MFMailDidDismissPopoverNotification = "MFMailDidDismissPopoverNotification";

// ---- Hooks of the application's view controllers ---------------------------
// Every default is the plain view controller's answer; for a navigation
// controller the focus and popover defaults ask its top view controller.
class MFViewControllerAdditions {
public:
    virtual ~MFViewControllerAdditions() = default;

    // Defaults and utilities.
    virtual void viewWillFirstAppear(bool animated) { (void)animated; }
    virtual void viewWillReappear(bool animated) { (void)animated; }
    virtual void preventNextScrollbarFlash() {}
    virtual void preventScrollOnNextAppear() {}
    virtual bool snapshotOnTermination() const { return false; }
    // 1 keeps the controller on the stack; see the mailbox controllers.
    virtual int32_t propagateChangeDownwards(const std::string& userDefaultKey) { (void)userDefaultKey; return 1; }
    virtual bool wantsBarHidingWhenVerticallyCompact() const { return false; }
    virtual MFDirectionalEdgeInsets mf_extraContentMargins() const { return {}; }
    virtual MFDirectionalEdgeInsets mf_extraEditingMargins() const { return {}; }
    // The items of the controller's toolbar (TouchViews keeps none per
    // controller).
    virtual std::vector<tv::TVBarButtonItemPtr> mf_toolbarItems() const { return {}; }

    // Navigation hooks.
    virtual void removedFromMailNavigationController(tv::TVNavigationController& navigationController) {
        (void)navigationController;
    }
    virtual std::set<std::string> mf_currentApplicationContexts() const { return {}; }
    virtual std::set<std::string> mf_suppressedApplicationContexts() const { return {}; }
    // Whether the split view's back swipe may pop (the message list says no
    // while searching).
    virtual bool allowBackNavigationForSplitViewController(tv::TVSplitViewController& splitViewController) {
        (void)splitViewController; return true;
    }

    // Focus.
    virtual void focusViewControllerSenderAnimated(const tv::TVViewControllerPtr& viewController,
                                                   const tv::TVViewControllerPtr& sender, bool animated);
    virtual void unfocusViewControllerSenderAnimated(const tv::TVViewControllerPtr& viewController,
                                                     const tv::TVViewControllerPtr& sender, bool animated);
    virtual bool canResignFocus();
    virtual void willBecomeFocused(bool animated);
    virtual void didBecomeFocused(bool animated);
    virtual void willResignFocus(bool animated);
    virtual void didResignFocus(bool animated);
    virtual void willBecomeDimmed(bool animated);
    virtual void didBecomeDimmed(bool animated);
    virtual void willResignDimmed(bool animated);
    virtual void didResignDimmed(bool animated);

    // Popovers.
    virtual void showPopoverViewControllerFromBarButtonItemAnimated(const tv::TVViewControllerPtr& viewController,
                                                                    const tv::TVBarButtonItemPtr& item, bool animated);
    virtual bool canDismiss();
    virtual void willDismiss(bool animated);
    virtual void didDismiss(bool animated);

private:
    tv::TVViewController* self_();
};

// ---- Focus (TVViewController(Focus), TVNavigationController(Focus)) --------
void focus(tv::TVViewController& vc, bool animated);
void unfocus(tv::TVViewController& vc, bool animated);
// Sent to `receiver`: the split view acts; any other controller passes the
// request up with itself in place of `viewController`.
void focusViewControllerSenderAnimated(tv::TVViewController& receiver, const tv::TVViewControllerPtr& viewController,
                                       const tv::TVViewControllerPtr& sender, bool animated);
void unfocusViewControllerSenderAnimated(tv::TVViewController& receiver, const tv::TVViewControllerPtr& viewController,
                                         const tv::TVViewControllerPtr& sender, bool animated);
bool canResignFocus(tv::TVViewController& vc);
void willBecomeFocused(tv::TVViewController& vc, bool animated);
void didBecomeFocused(tv::TVViewController& vc, bool animated);
void willResignFocus(tv::TVViewController& vc, bool animated);
void didResignFocus(tv::TVViewController& vc, bool animated);
void willBecomeDimmed(tv::TVViewController& vc, bool animated);
void didBecomeDimmed(tv::TVViewController& vc, bool animated);
void willResignDimmed(tv::TVViewController& vc, bool animated);
void didResignDimmed(tv::TVViewController& vc, bool animated);

// ---- Popovers ----------------------------------------------------------------
void showPopoverViewControllerFromBarButtonItemAnimated(tv::TVViewController& receiver,
                                                        const tv::TVViewControllerPtr& viewController,
                                                        const tv::TVBarButtonItemPtr& item, bool animated);
bool canDismiss(tv::TVViewController& vc);
void willDismiss(tv::TVViewController& vc, bool animated);
void didDismiss(tv::TVViewController& vc, bool animated);

// What a popover presentation is anchored to. TouchViews has no popover
// presentation controller; the presenter fills this in for the controller it
// presents with style Popover.
class MFPopoverPresentationController {
public:
    enum ArrowDirection : uint32_t { kArrowUp = 1, kArrowDown = 2, kArrowLeft = 4, kArrowRight = 8, kArrowAny = 15 };
    std::weak_ptr<tv::TVView> sourceView;
    std::weak_ptr<tv::TVBarButtonItem> barButtonItem;
    std::vector<std::weak_ptr<tv::TVView>> passthroughViews;
    bool ignoreBarButtonItemSiblings = false;
    uint32_t permittedArrowDirections = kArrowAny;
    // Told of the popover's presentation and dismissal; not retained.
    std::weak_ptr<tv::TVViewController> delegate;
};
using MFPopoverPresentationControllerPtr = std::shared_ptr<MFPopoverPresentationController>;
// Made on first use; lives as long as the controller.
MFPopoverPresentationControllerPtr mf_popoverPresentationController(const tv::TVViewController& presented);
// Whether `presented` is shown in a popover.
bool mf_isInPopoverPresentation(const tv::TVViewController& presented);
// Popover presentation delegate answers.
void prepareForPopoverPresentation(const MFPopoverPresentationControllerPtr& presentation);
void popoverPresentationControllerDidDismissPopover(const MFPopoverPresentationControllerPtr& presentation);
// The application popover manager's pass-through views (ComposeSheet has no
// popover manager yet; none).
std::vector<std::weak_ptr<tv::TVView>> mf_allPassThroughViews();

// ---- View controller defaults and utilities (TVViewController(Quillon)) ----
void viewWillFirstAppear(tv::TVViewController& vc, bool animated);
void viewWillReappear(tv::TVViewController& vc, bool animated);
bool snapshotOnTermination(tv::TVViewController& vc);
int32_t propagateChangeDownwards(tv::TVViewController& vc, const std::string& userDefaultKey);
bool wantsBarHidingWhenVerticallyCompact(tv::TVViewController& vc);
MFDirectionalEdgeInsets mf_extraContentMargins(tv::TVViewController& vc);
MFDirectionalEdgeInsets mf_extraEditingMargins(tv::TVViewController& vc);
// Whether the application's split view shows its columns side by side (the
// application's services answer; false without them).
bool isInExpandedEnvironment(const tv::TVViewController& vc);
// 0 not expanded, 1 expanded on a phone, 2 expanded elsewhere.
int32_t desiredContextualControllerPresentationStyle(const tv::TVViewController& vc);
bool isReappearing(const tv::TVViewController& vc);
bool mf_viewHierarchyContainsView(tv::TVViewController& vc, const tv::TVView* view);
bool mf_toolbarContainsBarButtonItem(tv::TVViewController& vc, const tv::TVBarButtonItem* item);
bool mf_navigationItemContainsBarButtonItem(tv::TVViewController& vc, const tv::TVBarButtonItem* item);
void mf_dismissPresentedViewControllerInPopover(tv::TVViewController& vc);
double mf_heightOfStatusBarIntersectionWithView(tv::TVViewController& vc);
void mf_updateExtraNavigationBarMargins(tv::TVViewController& vc);
// The same for a controller that computes its own extra content margins.
void mf_updateExtraNavigationBarMargins(tv::TVViewController& vc, const MFDirectionalEdgeInsets& extraContentMargins);
double mf_leadingEdgeToBackButtonText(const tv::TVViewController& vc);
// Whether some ancestor (the controller included) is presenting or being
// presented modally right now.
bool mf_isPerformingModalTransition(const tv::TVViewController& vc);

// ---- Navigation categories ---------------------------------------------------
// TVNavigationController(MailNavigationController).isPopping
bool isPopping(const tv::TVNavigationController& nav);
// TVNavigationController(Utilities): the controller just below `vc`; null
// for the bottom one or one not in the stack.
tv::TVViewControllerPtr mf_viewControllerBefore(const tv::TVNavigationController& nav, const tv::TVViewController* vc);
void removedFromMailNavigationController(tv::TVViewController& vc, tv::TVNavigationController& nav);
std::set<std::string> mf_currentApplicationContexts(tv::TVViewController& vc);
std::set<std::string> mf_suppressedApplicationContexts(tv::TVViewController& vc);
// Only for its navigation controller's visible controller: logs and hands
// both sets to the application object (through the application's services;
// to nobody without them).
void mf_updateAlertSuppressionContextsForReason(tv::TVViewController& vc, const std::string& reason);

} // namespace tessel::quillon
