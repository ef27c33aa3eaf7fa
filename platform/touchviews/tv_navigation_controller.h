// Navigation controllers: a stack of view controllers with a navigation
// bar of items, push and pop with the appearance callbacks in order, and
// the back button. Main thread only.
//
// Not animated, a push or pop completes inside the call. Animated, the
// will-callbacks (delegate willShow, old viewWillDisappear, new
// viewWillAppear) run in the call; the views slide on the render loop
// (tv_transition.h) and the did-callbacks come when they have got there;
// meanwhile isInTransition() is true. A new push or pop during a
// transition first completes the pending one.
//
// A navigation controller pushed onto another (the detail column's on a
// collapsed split view) is nested: while it is the outer one's top, the
// outer hides its bars and gives it its whole view, and the nested one's
// bar shows the outer stack's items below its own, so its back button
// leads back out of it.
#pragma once

#include "platform/touchviews/tv_controls.h"
#include "platform/touchviews/tv_search_controller.h"
#include "platform/touchviews/tv_view.h"
#include "platform/touchviews/tv_view_controller.h"

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace tessel::tv {

class TVNavigationController;
class TVNavigationBar;

// The bar of items under a navigation controller's content. Its dump text
// is the titles of the items without a custom view joined by " | ". The custom views of its items are
// its subviews, laid out in item order: fixed spaces take their width,
// other items without a custom view 44 points, and the flexible spaces
// share what is left; a custom view takes its item's width, else its
// intrinsic width, else a share.
class TVToolbar : public TVView {
public:
    TVToolbar() = default;
    std::string className() const override { return "TVToolbar"; }
    std::string dumpText() const override;
    const std::vector<TVBarButtonItemPtr>& items() const { return items_; }
    void setItems(std::vector<TVBarButtonItemPtr> items) { setItemsAnimated(std::move(items), false); }
    virtual void setItemsAnimated(std::vector<TVBarButtonItemPtr> items, bool animated);
    void layoutSubviews() override;
    // The bar's background (reaching down over the bottom safe area when
    // the bar sits on it), its top hairline and the items that have no
    // custom view, in the tint colour.
    void drawContent(TVGraphics& graphics) const override;
    // Where each item sits along the bar.
    struct Slot {
        TVBarButtonItemPtr item;
        double x = 0, width = 0;
    };
    std::vector<Slot> itemSlots() const;

private:
    std::vector<TVBarButtonItemPtr> items_;
};
using TVToolbarPtr = std::shared_ptr<TVToolbar>;

enum class TVNavigationItemLargeTitleDisplayMode { Automatic = 0, Always = 1, Never = 2 };

// What the navigation bar shows for one view controller.
class TVNavigationItem {
public:
    TVNavigationItem() = default;
    explicit TVNavigationItem(std::string title) : title_(std::move(title)) {}

    const std::string& title() const { return title_; }
    void setTitle(std::string t) { title_ = std::move(t); }
    // A line of text the bar shows above the title row (in a row of its
    // own, which makes the bar taller), empty for none.
    const std::string& prompt() const { return prompt_; }
    void setPrompt(std::string p);
    std::shared_ptr<TVView> titleView() const { return titleView_; }
    // The bar showing the item puts the view in place of its title.
    void setTitleView(std::shared_ptr<TVView> v);
    // The title the item's back button shows on the item above it; empty:
    // the item's title, else "Back".
    const std::string& backButtonTitle() const { return backButtonTitle_; }
    void setBackButtonTitle(std::string t) { backButtonTitle_ = std::move(t); }
    std::shared_ptr<TVBarButtonItem> backBarButtonItem() const { return backBarButtonItem_; }
    void setBackBarButtonItem(std::shared_ptr<TVBarButtonItem> item) { backBarButtonItem_ = std::move(item); }
    bool hidesBackButton() const { return hidesBackButton_; }
    void setHidesBackButton(bool h) { hidesBackButton_ = h; }
    void setHidesBackButtonAnimated(bool h, bool animated) { (void)animated; hidesBackButton_ = h; }

    const std::vector<std::shared_ptr<TVBarButtonItem>>& leftBarButtonItems() const { return left_; }
    const std::vector<std::shared_ptr<TVBarButtonItem>>& rightBarButtonItems() const { return right_; }
    void setLeftBarButtonItems(std::vector<std::shared_ptr<TVBarButtonItem>> items) { left_ = std::move(items); }
    void setRightBarButtonItems(std::vector<std::shared_ptr<TVBarButtonItem>> items) { right_ = std::move(items); }
    void setLeftBarButtonItemsAnimated(std::vector<std::shared_ptr<TVBarButtonItem>> items, bool animated) {
        (void)animated; left_ = std::move(items);
    }
    void setRightBarButtonItemsAnimated(std::vector<std::shared_ptr<TVBarButtonItem>> items, bool animated) {
        (void)animated; right_ = std::move(items);
    }
    std::shared_ptr<TVBarButtonItem> leftBarButtonItem() const { return left_.empty() ? nullptr : left_.front(); }
    std::shared_ptr<TVBarButtonItem> rightBarButtonItem() const { return right_.empty() ? nullptr : right_.front(); }
    void setLeftBarButtonItem(std::shared_ptr<TVBarButtonItem> item);
    void setRightBarButtonItem(std::shared_ptr<TVBarButtonItem> item);
    bool leftItemsSupplementBackButton() const { return leftItemsSupplementBackButton_; }
    void setLeftItemsSupplementBackButton(bool s) { leftItemsSupplementBackButton_ = s; }

    TVNavigationItemLargeTitleDisplayMode largeTitleDisplayMode() const { return largeTitleDisplayMode_; }
    void setLargeTitleDisplayMode(TVNavigationItemLargeTitleDisplayMode m) { largeTitleDisplayMode_ = m; }

    // The search whose bar the navigation bar shows under the item's title;
    // none: no search field.
    const TVSearchControllerPtr& searchController() const { return searchController_; }
    void setSearchController(TVSearchControllerPtr controller);
    // Set by the navigation bar that shows the item, which hears of its
    // search controller changing.
    void setNavigationBar_(const std::shared_ptr<TVNavigationBar>& bar) { navigationBar_ = bar; }

private:
    std::string title_;
    std::string prompt_;
    std::shared_ptr<TVView> titleView_;
    std::string backButtonTitle_;
    std::shared_ptr<TVBarButtonItem> backBarButtonItem_;
    bool hidesBackButton_ = false;
    std::vector<std::shared_ptr<TVBarButtonItem>> left_, right_;
    bool leftItemsSupplementBackButton_ = false;
    TVNavigationItemLargeTitleDisplayMode largeTitleDisplayMode_ = TVNavigationItemLargeTitleDisplayMode::Automatic;
    TVSearchControllerPtr searchController_;
    std::weak_ptr<TVNavigationBar> navigationBar_;
};
using TVNavigationItemPtr = std::shared_ptr<TVNavigationItem>;

// The bar over a navigation controller's content: the items of its stack,
// the top one's title and, below it, the back button of the one under it.
// Its dump text is "< Back | Title" (no back part when there is none). The
// top item's search bar is its subview, across the bar under the title.
class TVNavigationBar : public TVView {
public:
    TVNavigationBar() = default;
    std::string className() const override { return "TVNavigationBar"; }
    std::string dumpText() const override;
    // The bar's background (reaching up over the status bar when the bar
    // sits under it) and bottom hairline; the back button (chevron and the
    // previous item's title) or the left items, the right items, and the
    // top item's title centred, or its large title under them when the
    // bar shows large titles.
    void drawContent(TVGraphics& graphics) const override;

    const std::vector<TVNavigationItemPtr>& items() const { return items_; }
    void setItemsAnimated(std::vector<TVNavigationItemPtr> items, bool animated);
    TVNavigationItemPtr topItem() const { return items_.empty() ? nullptr : items_.back(); }
    TVNavigationItemPtr backItem() const { return items_.size() < 2 ? nullptr : items_[items_.size() - 2]; }
    // The back button shows: a back item exists and the top item does not
    // hide it.
    bool isBackButtonShown() const;
    // What the back button says (see TVNavigationItem::backButtonTitle).
    std::string backButtonTitle() const;
    // A tap on the back button: asks the navigation controller to pop one
    // level, animated. False when no back button is shown.
    bool pressBackButton();
    // Where the back button is drawn (chevron and title, the row's height),
    // in the bar's coordinates; empty when none is drawn.
    TVRect backButtonRect() const;
    // A touch that ends on the back button presses it.
    void touchesEnded(const std::vector<TVTouchPtr>& touches, const TVEvent& event) override;

    bool prefersLargeTitles() const { return prefersLargeTitles_; }
    void setPrefersLargeTitles(bool p);
    // 44 points, 96 with large titles shown for the top item, and the
    // height of the top item's search bar more when it has one.
    double barHeight() const;
    bool isTranslucent() const { return translucent_; }
    void setTranslucent(bool t) { translucent_ = t; }

    // Set by the navigation controller that owns the bar.
    void setNavigationController_(const std::shared_ptr<TVNavigationController>& nav) { navigationController_ = nav; }
    // The top item's search controller changed: its bar comes in (or goes)
    // and the bar's height with it.
    void searchControllerDidChange_();
    // The top item's title view changed, or asked for another height.
    void titleViewDidChange_();
    void layoutSubviews() override;

private:
    // Puts the top item's title view over the bar's title rows (as tall as
    // it asks, when it is a TVNavigationBarTitleView), taking out one shown
    // for an item before, and tells it what the bar's items cover.
    void placeTitleView_();
    // Where the leading items end and the trailing ones begin on the row.
    std::pair<double, double> itemExtents_() const;
    std::weak_ptr<TVView> shownTitleView_;
    bool showsLargeTitle_() const;
    // The title rows' height, above the search bar.
    double titleHeight_() const;
    TVSearchBarPtr topSearchBar_() const;
    // Puts the top item's search bar in the bar under the title, taking out
    // one shown for an item before.
    void placeSearchBar_();
    std::vector<TVNavigationItemPtr> items_;
    std::weak_ptr<TVSearchBar> shownSearchBar_;
    bool prefersLargeTitles_ = false;
    bool translucent_ = true;
    std::weak_ptr<TVNavigationController> navigationController_;
};
using TVNavigationBarPtr = std::shared_ptr<TVNavigationBar>;

enum class TVNavigationControllerOperation { None = 0, Push = 1, Pop = 2 };

// A custom push or pop. The navigation controller hands the animator a
// context: the container the views move in (the navigation controller's
// view), the two controllers and their frames; the animator adds the
// incoming view to the container, animates, and says when it is done with
// completeTransition. Until then the navigation controller is in
// transition and holds its did-callbacks.
enum class TVTransitionContextViewControllerKey { From = 0, To = 1 };
// The views a transition moves (a presentation's context answers none for
// a presenter whose view stays where it is).
enum class TVTransitionContextViewKey { From = 0, To = 1 };

// Held by the navigation controller while its transition runs; an
// animator that outlives the call keeps it with shared_from_this.
class TVViewControllerContextTransitioning : public std::enable_shared_from_this<TVViewControllerContextTransitioning> {
public:
    virtual ~TVViewControllerContextTransitioning() = default;
    virtual TVViewPtr containerView() const = 0;
    virtual TVViewControllerPtr viewControllerForKey(TVTransitionContextViewControllerKey key) const = 0;
    virtual TVViewPtr viewForKey(TVTransitionContextViewKey key) const {
        auto vc = viewControllerForKey(key == TVTransitionContextViewKey::From ? TVTransitionContextViewControllerKey::From
                                                                              : TVTransitionContextViewControllerKey::To);
        return vc ? vc->view() : nullptr;
    }
    virtual TVRect initialFrameForViewController(const TVViewController* vc) const = 0;
    virtual TVRect finalFrameForViewController(const TVViewController* vc) const = 0;
    virtual bool isInteractive() const = 0;
    virtual bool transitionWasCancelled() const = 0;
    virtual void updateInteractiveTransition(double percentComplete) = 0;
    virtual void finishInteractiveTransition() = 0;
    virtual void cancelInteractiveTransition() = 0;
    // The transition ends: completed (the new stack stands) or not (the
    // old one comes back).
    virtual void completeTransition(bool didComplete) = 0;
};

class TVViewControllerAnimatedTransitioning {
public:
    virtual ~TVViewControllerAnimatedTransitioning() = default;
    virtual double transitionDuration(TVViewControllerContextTransitioning* context) = 0;
    virtual void animateTransition(TVViewControllerContextTransitioning& context) = 0;
    virtual void animationEnded(bool transitionCompleted) { (void)transitionCompleted; }
};

class TVViewControllerInteractiveTransitioning {
public:
    virtual ~TVViewControllerInteractiveTransitioning() = default;
    virtual void startInteractiveTransition(TVViewControllerContextTransitioning& context) = 0;
};

class TVNavigationControllerDelegate {
public:
    virtual ~TVNavigationControllerDelegate() = default;
    // A custom animation for an animated push or pop; none: the standard one.
    virtual std::shared_ptr<TVViewControllerAnimatedTransitioning>
    navigationControllerAnimationControllerForOperationFromViewControllerToViewController(
        TVNavigationController& navigationController, TVNavigationControllerOperation operation,
        const TVViewControllerPtr& from, const TVViewControllerPtr& to) {
        (void)navigationController; (void)operation; (void)from; (void)to;
        return nullptr;
    }
    // Who drives that animation by hand; none: it runs by itself.
    virtual std::shared_ptr<TVViewControllerInteractiveTransitioning>
    navigationControllerInteractionControllerForAnimationController(
        TVNavigationController& navigationController,
        const std::shared_ptr<TVViewControllerAnimatedTransitioning>& animationController) {
        (void)navigationController; (void)animationController;
        return nullptr;
    }
    virtual void navigationControllerWillShowViewControllerAnimated(TVNavigationController& navigationController,
                                                                    const TVViewControllerPtr& viewController,
                                                                    bool animated) {
        (void)navigationController; (void)viewController; (void)animated;
    }
    virtual void navigationControllerDidShowViewControllerAnimated(TVNavigationController& navigationController,
                                                                   const TVViewControllerPtr& viewController,
                                                                   bool animated) {
        (void)navigationController; (void)viewController; (void)animated;
    }
};

class TVNavigationController : public TVViewController {
public:
    using NavigationBarFactory = std::function<TVNavigationBarPtr()>;
    using ToolbarFactory = std::function<std::shared_ptr<TVToolbar>()>;

    TVNavigationController();
    ~TVNavigationController() override;
    std::string className() const override { return "TVNavigationController"; }

    // Second-stage initialisers, after make_shared (the stack needs
    // shared_from_this). Each answers this controller.
    std::shared_ptr<TVNavigationController> initWithRootViewController(const TVViewControllerPtr& root);
    // Null factories: the plain bar and toolbar.
    std::shared_ptr<TVNavigationController> initWithNavigationBarClassToolbarClass(NavigationBarFactory bar,
                                                                                    ToolbarFactory toolbar);
    static std::shared_ptr<TVNavigationController> create(const TVViewControllerPtr& root = nullptr);

    // The stack, bottom first.
    const std::vector<TVViewControllerPtr>& viewControllers() const { return stack_; }
    void setViewControllers(std::vector<TVViewControllerPtr> vcs) { setViewControllersAnimated(std::move(vcs), false); }
    void setViewControllersAnimated(std::vector<TVViewControllerPtr> vcs, bool animated);
    TVViewControllerPtr topViewController() const { return stack_.empty() ? nullptr : stack_.back(); }
    // The top view controller, or what it (or the navigation controller)
    // presents modally.
    TVViewControllerPtr visibleViewController() const;

    // Pushing a controller already in the stack, or one that has another
    // parent, is refused with a logged warning.
    void pushViewControllerAnimated(const TVViewControllerPtr& vc, bool animated);
    // Null when only the root is left.
    TVViewControllerPtr popViewControllerAnimated(bool animated);
    // The controllers popped, bottom first; empty when `vc` is the top one
    // or not in the stack.
    std::vector<TVViewControllerPtr> popToViewControllerAnimated(const TVViewControllerPtr& vc, bool animated);
    std::vector<TVViewControllerPtr> popToRootViewControllerAnimated(bool animated);

    TVNavigationControllerOperation lastOperation() const { return lastOperation_; }
    // Hooks for subclasses with transitions of their own; nothing is
    // animated headless, so the answers change no behaviour here.
    virtual bool _willPerformCustomNavigationTransitionForPush() const { return false; }
    virtual bool _willPerformCustomNavigationTransitionForPop() const { return false; }
    virtual bool _shouldCrossFadeNavigationBar() const { return false; }
    bool isInTransition() const { return transition_ != nullptr; }

    // Clip underlap while transitioning: while a push or pop runs, the
    // navigation controller's view clips what its content draws outside
    // it (a view sliding in from beyond an edge); after, its own clipping
    // stands again. Off by default.
    bool _clipUnderlapWhileTransitioning() const { return clipUnderlapWhileTransitioning_; }
    void _setClipUnderlapWhileTransitioning(bool clip) { clipUnderlapWhileTransitioning_ = clip; }

    std::shared_ptr<TVNavigationControllerDelegate> delegate() const { return delegate_.lock(); }
    // Not owned.
    void setDelegate(const std::shared_ptr<TVNavigationControllerDelegate>& d) { delegate_ = d; }

    TVNavigationBarPtr navigationBar();
    // The palette at an edge of the bar (2: the bottom one, where the top
    // item's search bar sits), or none. The bottom palette is the
    // navigation bar itself while it shows a search bar, so a view that
    // grows it grows the bar.
    TVViewPtr existingPaletteForEdge(int64_t edge);
    bool isNavigationBarHidden() const { return navigationBarHidden_; }
    void setNavigationBarHidden(bool h) { setNavigationBarHiddenAnimated(h, false); }
    void setNavigationBarHiddenAnimated(bool hidden, bool animated);
    std::shared_ptr<TVToolbar> toolbar();
    bool isToolbarHidden() const { return toolbarHidden_; }
    void setToolbarHidden(bool h) { setToolbarHiddenAnimated(h, false); }
    void setToolbarHiddenAnimated(bool hidden, bool animated);
    bool hidesBarsOnSwipe() const { return hidesBarsOnSwipe_; }
    void setHidesBarsOnSwipe(bool h) { hidesBarsOnSwipe_ = h; }

    // ---- Status-bar underlap ----
    // Frozen, the bars keep the top inset (the status bar they reach under)
    // they had when frozen, wherever the view moves; unfrozen (the default)
    // they follow the view's safe area at every layout.
    bool shouldFreezeUnderlapsStatusBar() const { return underlapFrozen_; }
    void setShouldFreezeUnderlapsStatusBar(bool freeze);

    // TVViewController.
    std::shared_ptr<TVNavigationController> asNavigationController() override;
    bool shouldAutomaticallyForwardAppearanceMethods() const override { return false; }
    void loadView() override;
    void viewWillAppear(bool animated) override;
    void viewDidAppear(bool animated) override;
    void viewWillDisappear(bool animated) override;
    void viewDidDisappear(bool animated) override;

    // Lays out the bars and the top controller's view; the content lies
    // between the navigation bar and the toolbar.
    void layoutContent_();
    // The navigation controller this one is pushed onto; none when it is
    // not nested.
    std::shared_ptr<TVNavigationController> nestingNavigationController_() const;
    // The back button of a nested controller's root leads out of it.
    TVViewControllerPtr popViewControllerOrLeaveNestingAnimated_(bool animated);
    // Completes a pending animated transition now.
    void finishTransition_();

private:
    struct Transition;
    class TransitionContext;
    double underlapTop_() const;
    bool underlapFrozen_ = false;
    double frozenUnderlapTop_ = 0;
    void ensureSetUp_();
    // The custom animation's end: completed or sent back.
    void completeCustomTransition_(bool didComplete);
    // Where a controller's view stands between the bars, as the top one.
    TVRect contentFrameForViewController_(const TVViewController& vc) const;
    void transitionTo_(std::vector<TVViewControllerPtr> newStack, TVNavigationControllerOperation op, bool animated);
    bool isShowing_() const;
    void updateBarItems_();
    // The top controller is a nested navigation controller.
    bool showsNestedTop_() const;

    std::vector<TVViewControllerPtr> stack_;
    std::weak_ptr<TVNavigationControllerDelegate> delegate_;
    NavigationBarFactory barFactory_;
    ToolbarFactory toolbarFactory_;
    TVNavigationBarPtr bar_;
    std::shared_ptr<TVToolbar> toolbar_;
    bool navigationBarHidden_ = false;
    bool toolbarHidden_ = true;
    bool hidesBarsOnSwipe_ = false;
    TVNavigationControllerOperation lastOperation_ = TVNavigationControllerOperation::None;
    std::shared_ptr<Transition> transition_;

    // Clip underlap while transitioning: the view's own clipping, while a
    // transition overrides it.
    void beginUnderlapClip_();
    void endUnderlapClip_();
    bool clipUnderlapWhileTransitioning_ = false;
    std::optional<bool> clipsBeforeTransition_;
};
using TVNavigationControllerPtr = std::shared_ptr<TVNavigationController>;

// What the bars share in their pictures: the translucent material, its
// hairline, and an item drawn in its slot (its title, image or system
// item; custom views draw themselves).
TVColor TVBarBackgroundColor();
TVColor TVBarHairlineColor();
// The bar's bounds, reaching over the window's safe area above (a
// navigation bar) or below (a toolbar) when the bar borders it.
TVRect TVBarBackgroundRect(const TVView& bar, bool upward);
// Answers the width the item took.
double TVDrawBarButtonItem(TVGraphics& graphics, const TVBarButtonItem& item, const TVRect& slot, const TVColor& tint,
                           bool alignLeading = false);
double TVBarButtonItemWidth(const TVBarButtonItem& item);

} // namespace tessel::tv
