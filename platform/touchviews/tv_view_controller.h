// View controllers: view loading, containment, appearance callbacks,
// modal presentation, traits and sizes, state restoration hooks.
#pragma once

#include "platform/primlib/values.h"
#include "platform/touchviews/tv_view.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace tessel::tv {

class TVNavigationController;
class TVNavigationItem;
class TVSplitViewController;
class TVPresentationController;
class TVPopoverPresentationController;
class TVViewControllerTransitioningDelegate;
class TVViewControllerAnimatedTransitioning;
class TVViewControllerInteractiveTransitioning;

enum class TVModalPresentationStyle {
    FullScreen = 0,
    PageSheet = 1,
    FormSheet = 2,
    CurrentContext = 3,
    Custom = 4,
    OverFullScreen = 5,
    OverCurrentContext = 6,
    Popover = 7,
    None = -1,
    Automatic = -2,
};

// The action a show sends (`showViewControllerSender`); navigation
// controllers perform it.
inline constexpr const char* TVShowViewControllerAction = "showViewController:sender:";

// Where a controller is in its appearance: the callbacks come in the order
// Disappeared -> viewWillAppear -> Appearing -> viewDidAppear -> Appeared
// -> viewWillDisappear -> Disappearing -> viewDidDisappear -> Disappeared;
// a repeated request for the state it is already heading to is ignored.
enum class TVAppearanceState { Disappeared, Appearing, Appeared, Disappearing };

// Edges of a rectangle, as bits.
enum TVRectEdge : uint32_t {
    TVRectEdgeNone = 0,
    TVRectEdgeTop = 1,
    TVRectEdgeLeft = 2,
    TVRectEdgeBottom = 4,
    TVRectEdgeRight = 8,
    TVRectEdgeAll = 15,
};

class TVViewControllerPreviewing;
class TVViewControllerPreviewingDelegate;

class TVViewController : public TVResponder, public TVTraitEnvironment {
public:
    TVViewController();
    ~TVViewController() override;
    std::shared_ptr<TVViewController> sharedController() {
        return std::static_pointer_cast<TVViewController>(shared_from_this());
    }
    // The name the hierarchy print shows.
    virtual std::string className() const { return "TVViewController"; }

    // View loading. `view()` loads on first use: loadView (default: a plain
    // view the size of the main screen), then viewDidLoad.
    std::shared_ptr<TVView> view();
    std::shared_ptr<TVView> viewIfLoaded() const { return view_; }
    bool isViewLoaded() const { return view_ != nullptr; }
    void setView(const std::shared_ptr<TVView>& view);
    void loadViewIfNeeded() { (void)view(); }
    virtual void loadView();
    virtual void viewDidLoad() {}
    // ---- Unloading (tv_view_controller_unloading.cpp) ----
    // Drops a view that view() loaded (not one handed in with setView)
    // while it is in no window, then viewDidUnload; the next view() loads
    // it afresh.
    void unloadViewIfReloadable();
    virtual void viewDidUnload() {}
    virtual void viewWillLayoutSubviews() {}
    virtual void viewDidLayoutSubviews() {}

    // Pushed onto a navigation controller, it hides the bar at the bottom.
    bool hidesBottomBarWhenPushed() const { return hidesBottomBarWhenPushed_; }
    void setHidesBottomBarWhenPushed(bool h) { hidesBottomBarWhenPushed_ = h; }
    // The edges (TVRectEdge bits) at which a navigation controller lets the
    // view run under its bars. TouchViews lays views out between the bars
    // unless a controller asks; only the top and bottom bars count.
    uint32_t edgesForExtendedLayout() const { return edgesForExtendedLayout_; }
    void setEdgesForExtendedLayout(uint32_t edges);
    const std::string& title() const { return title_; }
    // Also the title of its navigation item, once it has one.
    virtual void setTitle(std::string t);

    // Appearance.
    virtual void viewWillAppear(bool animated) { (void)animated; }
    virtual void viewDidAppear(bool animated) { (void)animated; }
    virtual void viewWillDisappear(bool animated) { (void)animated; }
    virtual void viewDidDisappear(bool animated) { (void)animated; }
    // Containers that forward by hand answer false and call these.
    virtual bool shouldAutomaticallyForwardAppearanceMethods() const { return true; }
    void beginAppearanceTransition(bool isAppearing, bool animated);
    void endAppearanceTransition();
    TVAppearanceState appearanceState() const { return appearance_; }
    bool isBeingPresented() const { return beingPresented_; }
    bool isBeingDismissed() const { return beingDismissed_; }
    bool isMovingToParentViewController() const { return movingToParent_; }
    bool isMovingFromParentViewController() const { return movingFromParent_; }

    // Containment. addChildViewController sends the child
    // willMoveToParentViewController(this); the caller adds the child's view
    // and then sends didMoveToParentViewController(this). Removing: the
    // caller sends willMoveToParentViewController(nullptr), removes the
    // view; removeFromParentViewController sends didMove...(nullptr).
    void addChildViewController(const std::shared_ptr<TVViewController>& child);
    void removeFromParentViewController();
    // A container taking a child off before it ends the child's
    // disappearance: the link goes first (the child has no parent when it
    // hears it disappeared), removeFromParentViewController sends the
    // didMove...(nullptr) afterwards.
    void _detachFromParentViewController();
    virtual void willMoveToParentViewController(TVViewController* parent) { (void)parent; }
    virtual void didMoveToParentViewController(TVViewController* parent) { (void)parent; }
    const std::vector<std::shared_ptr<TVViewController>>& childViewControllers() const { return children_; }
    std::shared_ptr<TVViewController> parentViewController() const { return parent_.lock(); }

    // The nearest navigation / split view controller up the parents (and
    // presenters); the containers answer themselves through the as...()
    // hooks, which TVNavigationController and TVSplitViewController
    // override.
    // Virtual for controllers shown on behalf of another (a search screen
    // answers with its presenter's).
    virtual std::shared_ptr<TVNavigationController> navigationController() const;
    virtual std::shared_ptr<TVSplitViewController> splitViewController() const;
    // The least margins the system keeps at the leading and trailing edges:
    // 16 points in a compact (or unknown) width, 20 in a regular one.
    TVEdgeInsets systemMinimumLayoutMargins() const;
    virtual std::shared_ptr<TVNavigationController> asNavigationController() { return nullptr; }
    virtual std::shared_ptr<TVSplitViewController> asSplitViewController() { return nullptr; }
    // Made on first use by the navigation layer (tv_navigation_controller.cpp);
    // the slot lives here so every controller has one.
    std::shared_ptr<TVNavigationItem> navigationItem();
    std::shared_ptr<TVNavigationItem> navigationItem_;

    // Modal presentation, on the main run loop. Not animated: the whole
    // transition happens in the call and the completion runs before it
    // returns. Animated: viewWillAppear/viewWillDisappear in the call; the
    // view moves on the render loop (or as the transitioning delegate's
    // animator says, tv_transition.h) and the did-callbacks and the
    // completion come when it has got there. A controller already
    // presenting, or one in a transition, refuses with a logged warning and
    // no completion.
    // A subclass may put its own steps around every presentation from it.
    virtual void presentViewControllerAnimatedCompletion(const std::shared_ptr<TVViewController>& vc,
                                                         bool animated, std::function<void()> completion = {});
    // Shows a controller where this one stands: pushed onto its navigation
    // controller (animated), else presented over it. Defined in
    // tv_navigation_controller.cpp beside the push it uses.
    void showViewControllerSender(const std::shared_ptr<TVViewController>& vc, const void* sender);
    // Who takes a named action such as a show: the receiver when it can
    // perform it, else the nearest of its parents that can, else (from the
    // top of its parents) its presenter's chain; none when no one can. A
    // controller shown on behalf of another may ask that one first.
    virtual bool canPerformViewControllerActionWithSender(const std::string& action, const void* sender) const;
    virtual std::shared_ptr<TVViewController> targetViewControllerForActionSender(const std::string& action,
                                                                                  const void* sender) const;
    // Sent to the presenter or the presented: dismisses what the receiver
    // (or, when it presents nothing, its presenter) presents, and
    // everything above it. A controller that presents nothing passes the
    // request to its presenter's (so a presenter that overrides this hears
    // of a dismissal its presented controller starts).
    virtual void dismissViewControllerAnimatedCompletion(bool animated, std::function<void()> completion = {});
    // The coordinator of the presentation or dismissal this controller (or
    // a parent of it) takes part in, while it runs; none otherwise. Blocks
    // queued on it run with the transition, their completions as it ends.
    std::shared_ptr<TVViewControllerTransitionCoordinator> transitionCoordinator() const;
    std::shared_ptr<TVViewController> presentedViewController() const { return presented_; }
    // The presenter; for a controller a container shows modally on its own
    // (no toolkit presentation), its parent modal view controller.
    std::shared_ptr<TVViewController> presentingViewController() const {
        auto presenter = presenting_.lock();
        return presenter ? presenter : parentModal_.lock();
    }
    TVModalPresentationStyle modalPresentationStyle() const { return modalStyle_; }
    void setModalPresentationStyle(TVModalPresentationStyle s) { modalStyle_ = s; }
    // Where a popover presentation points (tv_popover_presentation_controller.h):
    // made on first use, kept with the controller.
    std::shared_ptr<TVPopoverPresentationController> popoverPresentationController();
    bool isModalInPresentation() const { return modalInPresentation_; }
    void setModalInPresentation(bool m) { modalInPresentation_ = m; }

    // ---- Custom presentation transitions (tv_transition.h) ----
    // Asked, when this controller is presented or dismissed with animation,
    // for the animator that runs it; not owned.
    std::shared_ptr<TVViewControllerTransitioningDelegate> transitioningDelegate() const { return transitioningDelegate_.lock(); }
    void setTransitioningDelegate(const std::shared_ptr<TVViewControllerTransitioningDelegate>& d) { transitioningDelegate_ = d; }

    // Traits and sizes. A controller's traits are its parent's (with the
    // parent's override for it), else its presenter's, else its window's.
    TVTraitCollection traitCollection() const override;
    void setOverrideTraitCollectionForChildViewController(const std::optional<TVTraitCollection>& traits,
                                                          const TVViewController* child);
    std::optional<TVTraitCollection> overrideTraitCollectionForChildViewController(const TVViewController* child) const;
    // Defaults forward to children (and the presented controller).
    virtual void willTransitionToTraitCollectionWithTransitionCoordinator(
        const TVTraitCollection& newCollection, TVViewControllerTransitionCoordinator& coordinator);
    virtual void viewWillTransitionToSizeWithTransitionCoordinator(
        TVSize size, TVViewControllerTransitionCoordinator& coordinator);
    TVSize preferredContentSize() const { return preferredContentSize_; }
    void setPreferredContentSize(TVSize s) { preferredContentSize_ = s; }

    // State restoration: a controller with an identifier is saved with its
    // scene (tv_application.h); the coder is a dictionary of plist values.
    const std::string& restorationIdentifier() const { return restorationIdentifier_; }
    void setRestorationIdentifier(std::string id) { restorationIdentifier_ = std::move(id); }
    virtual void encodeRestorableStateWithCoder(prim::Dictionary& coder) const { (void)coder; }
    virtual void decodeRestorableStateWithCoder(const prim::Dictionary& coder) { (void)coder; }

    // ---- Modal cards and rotation ----
    // The controller that shows this one as its own modal card, weakly
    // (presentingViewController answers it while nothing presents this one).
    std::shared_ptr<TVViewController> parentModalViewController() const { return parentModal_.lock(); }
    void setParentModalViewController(const std::shared_ptr<TVViewController>& parent) { parentModal_ = parent; }
    // Asked by the window before it rotates (TVWindowRotateToSize,
    // tv_window_rotation.h); false keeps the window as it is.
    virtual bool shouldAutorotate() const { return true; }

    bool isEditing() const { return editing_; }
    virtual void setEditingAnimated(bool editing, bool animated) { (void)animated; editing_ = editing; }

    // "<Class 0x...>, state: appeared, view: <TVView 0x...>" per line,
    // children indented, the presented controller after.
    std::string printHierarchy() const;

    std::shared_ptr<TVResponder> nextResponder() const override;

    // Previewing registrations (tv_view_controller_previewing.h): presses on
    // the source view ask the delegate for a preview.
    std::shared_ptr<TVViewControllerPreviewing> registerForPreviewingWithDelegateSourceView(
        const std::shared_ptr<TVViewControllerPreviewingDelegate>& delegate, const std::shared_ptr<TVView>& sourceView);
    void unregisterForPreviewingWithContext(const std::shared_ptr<TVViewControllerPreviewing>& context);
    const std::vector<std::shared_ptr<TVViewControllerPreviewing>>& previewingContexts() const { return previewingContexts_; }

    // Toolkit internals.
    void viewDidMoveToWindow_(TVWindow* window, bool visible);
    void notifyTraitChange_();
    void setPresenting_(const std::shared_ptr<TVViewController>& p) { presenting_ = p; }

protected:
    std::shared_ptr<TVWindow> responderWindow() const override;

private:
    void forwardAppearance_(bool appearing, bool animated, bool begin);
    void finishPresentation_(std::shared_ptr<TVViewController> vc, bool animated, std::function<void()> completion);
    void printInto_(std::string& out, int depth) const;
    std::shared_ptr<TVWindow> hostWindow_() const;

    std::shared_ptr<TVView> view_;
    bool viewLoadedHere_ = false;
    std::vector<std::shared_ptr<TVViewControllerPreviewing>> previewingContexts_;
    std::string title_;
    bool hidesBottomBarWhenPushed_ = false;
    uint32_t edgesForExtendedLayout_ = 0;
    TVAppearanceState appearance_ = TVAppearanceState::Disappeared;
    bool appearanceAnimated_ = false;
    bool beingPresented_ = false;
    bool beingDismissed_ = false;
    bool movingToParent_ = false;
    bool movingFromParent_ = false;
    bool detachedFromParent_ = false;
    bool inTransition_ = false;
    std::shared_ptr<TVViewControllerTransitionCoordinator> transitionCoordinator_;
    std::vector<std::shared_ptr<TVViewController>> children_;
    std::weak_ptr<TVViewController> parent_;
    std::shared_ptr<TVViewController> presented_;
    std::weak_ptr<TVViewController> presenting_;
    TVModalPresentationStyle modalStyle_ = TVModalPresentationStyle::Automatic;
    bool modalInPresentation_ = false;
    std::vector<std::pair<const TVViewController*, TVTraitCollection>> childTraitOverrides_;
    std::optional<TVTraitCollection> lastTraits_;
    std::shared_ptr<TVPopoverPresentationController> popover_;
    TVSize preferredContentSize_;
    std::string restorationIdentifier_;
    bool editing_ = false;
    std::weak_ptr<TVViewController> parentModal_;
    // Custom presentation transitions: the delegate and, while this
    // controller is presented by an animator, the container its view is in.
    void presentCustom_(const std::shared_ptr<TVViewController>& vc, const std::shared_ptr<TVWindow>& window,
                        const std::shared_ptr<TVViewControllerAnimatedTransitioning>& animator,
                        const std::shared_ptr<TVViewControllerInteractiveTransitioning>& interaction,
                        std::function<void()> completion);
    void dismissCustom_(std::vector<std::shared_ptr<TVViewController>> chain, bool full,
                        const std::shared_ptr<TVViewControllerAnimatedTransitioning>& animator,
                        const std::shared_ptr<TVViewControllerInteractiveTransitioning>& interaction,
                        std::function<void()> finish);
    std::weak_ptr<TVViewControllerTransitioningDelegate> transitioningDelegate_;
    std::shared_ptr<TVView> presentationContainer_;
};
using TVViewControllerPtr = std::shared_ptr<TVViewController>;

} // namespace tessel::tv
