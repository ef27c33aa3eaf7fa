// The small shared layer the application's screens stand on: the focus and
// popover conventions by which view controllers hand requests up to the
// split view, default answers of view controllers to the application's own
// questions, navigation answers, spring animation helpers, the dimming view
// and a few screen, debugging and window answers. Main thread only. (Bar
// items, the status toolbar, the separator and gradient views and the table
// cell base live with the areas that use them.)
//
// TouchViews classes cannot take methods of ours, so the categories are free
// functions over the platform objects; a view controller of the application
// that wants other answers than the defaults also derives from
// MFViewControllerAdditions and overrides the hooks there.
#pragma once

#include "platform/primlib/values.h"
#include "platform/touchviews/tv_controls.h"
#include "platform/touchviews/tv_navigation_controller.h"
#include "platform/touchviews/tv_split_view_controller.h"
#include "platform/touchviews/tv_table_view.h"
#include "platform/touchviews/tv_view.h"
#include "platform/touchviews/tv_view_controller.h"

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace tessel::quillon {

class MailSplitViewController;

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
    virtual bool allowBackNavigationForSplitViewController(MailSplitViewController& splitViewController) {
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
// Whether the application's split view shows its columns side by side.
bool mf_mailSplitViewIsExpanded();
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

// TVSplitViewController(Quillon).shouldSnapshot: true only when every child
// answers true (true with none); `childShouldSnapshot` is the per-controller
// answer of the launch-snapshot code.
bool mf_splitViewControllerShouldSnapshot(const tv::TVSplitViewController& svc,
                                          const std::function<bool(const tv::TVViewControllerPtr&)>& childShouldSnapshot);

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
// both sets to the application object.
void mf_updateAlertSuppressionContextsForReason(tv::TVViewController& vc, const std::string& reason);

// ---- Screens, debugging, windows --------------------------------------
double mf_maxDimension();
bool mf_isLargeFormatPad();
bool mf_debugModeEnabled(const tv::TVView& view);
void mf_activateDebugModeIfEnabled(tv::TVView& view);
void mf_enableDebugModeInView(tv::TVView& view);
// The debug border TouchViews has no layer for; kept per view.
struct MFDebugBorder { tv::TVColor color; double width = 0; };
std::optional<MFDebugBorder> mf_debugBorder(const tv::TVView& view);
bool mf_prefersRightToLeftInterfaceLayout(const tv::TVWindow& window);
void mf_resetPrefersRightToLeftInterfaceLayoutForTesting();

// ---- Animations (CAAnimation, CAMediaTimingFunction, CALayer (Quillon)) ------
// TouchViews has no layers: an animation is a description attached to a
// view under a key, completed at once as TouchViews animations are.
struct MFAnimation {
    enum class Kind { Basic, Spring, MailSpring };
    Kind kind = Kind::Basic;
    std::string keyPath;
    std::optional<double> fromValue, toValue;
    double mass = 1, stiffness = 100, damping = 10, velocity = 0;
    bool additive = false;
    std::function<void(bool)> completion;   // "MFAnimationCompletionKey"
};
using MFAnimationPtr = std::shared_ptr<MFAnimation>;
// Type 0 basic, 1 spring (mass 2, stiffness 300, damping 400), else null.
MFAnimationPtr mf_animationWithKeyPathType(const std::string& keyPath, int64_t type);
// "Basic", "Weave Spring", else empty.
std::string shortDescriptionWithAnimationType(int64_t type);
void mf_setAnimationCompletion(MFAnimation& animation, std::function<void(bool)> completion);
void mf_executeAnimationCompletionFinished(const MFAnimation& animation, bool finished);

struct MFMediaTimingFunction {
    std::string name;           // a named platform curve, or empty for a cubic one
    float c1x = 0, c1y = 0, c2x = 1, c2y = 1;
};
MFMediaTimingFunction mf_functionWithName(const std::string& name);

void mf_animateKeyPathFromValueToValueUsingSpringWithStiffnessInitialVelocityCompletion(
    tv::TVView& layer, const std::string& keyPath, std::optional<double> fromValue, std::optional<double> toValue,
    double stiffness, double initialVelocity, std::function<void(bool)> completion);
void mf_animateXPositionUsingSpringWithStiffnessInitialVelocityCompletion(tv::TVView& layer, double stiffness,
                                                                         double initialVelocity,
                                                                         std::function<void(bool)> completion);
// The animations added to a view, by key (tests and diagnostics).
MFAnimationPtr mf_animationForKey(const tv::TVView& layer, const std::string& key);

// ---- Small views -------------------------------------------------------------
class DimmingView;
class DimmingViewDelegate {
public:
    virtual ~DimmingViewDelegate() = default;
    virtual void dimmingViewWasTapped(DimmingView& view) = 0;
};

// A translucent view over content.
class DimmingView : public tv::TVView {
public:
    DimmingView();
    explicit DimmingView(const tv::TVRect& frame);
    std::string className() const override { return "DimmingView"; }
    static tv::TVColor dimmingColor();
    std::shared_ptr<DimmingViewDelegate> delegate() const { return delegate_.lock(); }
    void setDelegate(const std::shared_ptr<DimmingViewDelegate>& d) { delegate_ = d; }
    bool transparent() const;
    void setTransparent(bool t);
    void touchesEnded(const std::vector<tv::TVTouchPtr>& touches, const tv::TVEvent& event) override;

private:
    std::weak_ptr<DimmingViewDelegate> delegate_;
};

} // namespace tessel::quillon
