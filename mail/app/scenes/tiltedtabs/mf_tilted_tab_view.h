// The card overview of the compose scene: every card of the scene as a
// vertically scrolling stack, each tilted back in perspective. Item 0 is the
// primary mail browser, items 1 and up the compose cards. The view owns no
// content: it borrows a snapshot view (or, for the chosen card, the live
// content view) per card from its delegate and gives it back when done.
// Every geometric change is applied to the model at once and then animated
// additively by a spring from the old value, so an interrupted animation
// continues smoothly. Main thread only.
#pragma once

#include "mail/app/scenes/tiltedtabs/mf_tilted_tab_item_view.h"
#include "platform/composesheet/mf_spring_animation.h"
#include "platform/layeranimator/display_link.h"
#include "platform/touchviews/tv_pan_gesture_recognizer.h"
#include "platform/touchviews/tv_table_view.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <unordered_map>
#include <vector>

namespace tessel::quillon {

class MFTiltedTabView;

// Every method is required; index = item index (0: the primary browser).
class MFTiltedTabViewDelegate {
public:
    virtual ~MFTiltedTabViewDelegate() = default;
    virtual void tiltedTabViewWillPresent(MFTiltedTabView& view) = 0;
    virtual void tiltedTabViewDidLayoutItems(MFTiltedTabView& view) = 0;
    virtual void tiltedTabViewDidPresent(MFTiltedTabView& view) = 0;
    virtual void tiltedTabViewWillDismiss(MFTiltedTabView& view) = 0;
    virtual void tiltedTabViewDidDismiss(MFTiltedTabView& view) = 0;
    virtual void tiltedTabViewDidScroll(MFTiltedTabView& view) = 0;
    virtual uint64_t numberOfItemsInTiltedTabView(MFTiltedTabView& view) = 0;
    virtual tv::TVViewPtr tiltedTabViewContentViewForItemAtIndex(MFTiltedTabView& view, uint64_t index) = 0;
    virtual tv::TVViewPtr tiltedTabViewSnapshotViewForItemAtIndex(MFTiltedTabView& view, uint64_t index) = 0;
    virtual tv::TVViewPtr tiltedTabViewMaskCutoutViewForItemAtIndex(MFTiltedTabView& view, uint64_t index) = 0;
    virtual std::shared_ptr<MFActorItemHeaderView> tiltedTabViewHeaderViewForItemAtIndex(MFTiltedTabView& view,
                                                                                        uint64_t index) = 0;
    virtual void tiltedTabViewRelinquishContentView(MFTiltedTabView& view, const tv::TVViewPtr& content,
                                                    uint64_t index) = 0;
    virtual void tiltedTabViewRelinquishSnapshotView(MFTiltedTabView& view, const tv::TVViewPtr& snapshot,
                                                     uint64_t index) = 0;
    virtual void tiltedTabViewDidSelectItemAtIndex(MFTiltedTabView& view, uint64_t index) = 0;
    virtual bool tiltedTabViewCanCloseItemAtIndex(MFTiltedTabView& view, uint64_t index) = 0;
    virtual void tiltedTabViewCloseItemAtIndex(MFTiltedTabView& view, uint64_t index) = 0;
    virtual void tiltedTabViewDidMoveItemAtIndex(MFTiltedTabView& view, uint64_t from, uint64_t to) = 0;
    virtual double tiltedTabViewHeaderHeightForItemAtIndex(MFTiltedTabView& view, uint64_t index) = 0;
    // The card's full-size frame in the coordinates of the tab view's superview.
    virtual tv::TVRect tiltedTabViewFrameForItemAtIndex(MFTiltedTabView& view, uint64_t index) = 0;
    virtual tv::TVTransform3D tiltedTabViewLayerTransformForItemAtIndex(MFTiltedTabView& view, bool expanded,
                                                                        uint64_t index) = 0;
    virtual tv::TVEdgeInsets tiltedTabViewEdgeInsetsForItemAtIndex(MFTiltedTabView& view, bool expanded,
                                                                   uint64_t index) = 0;
    virtual double tiltedTabViewAlphaValueForItemAtIndex(MFTiltedTabView& view, uint64_t index) = 0;
};

// ---- Curves of the overview (free functions beside the gradients) ----
inline constexpr double kMFTiltedTabPerspective = -0.000908711;
double MFWayfarerTabsHeaderHeight();
double MFWayfarerTabsTiltAngleForTabCount(double count);
double MFWayfarerTabsContentShadowOpacityForTabCount(double count);
double MFWayfarerTabsScrollingEffectTiltForOffset(double offset);
double MFWayfarerTabsScrollingEffectZPositionForOffset(double offset, double height);

// One spring the view added: which view and property, the additive
// from-value (the difference to the new model value) and its velocity.
struct MFTiltedTabSpring {
    std::weak_ptr<tv::TVView> view;
    std::string keyPath;
    std::vector<double> from;
    double velocity = 0;
    bool linearTiming = false;
    bool additive = true;
    bool counted = true;
    std::shared_ptr<compose::MFSpringAnimation> animation;
};

// A tilt of the device moves the stack's sublayer transform between two
// ends along each axis; the toolkit has no motion input, so the group is
// data the scroll view carries while installed.
struct MFTabInterpolatingMotionEffect {
    std::string keyPath;
    bool horizontal = true;
    tv::TVTransform3D minimumRelativeValue, maximumRelativeValue;
};
struct MFTabMotionEffectGroup {
    std::vector<MFTabInterpolatingMotionEffect> motionEffects;
};

// The scroll view of the stack; its sublayer transform carries the
// perspective and the parallax.
class MFTiltedTabScrollView : public tv::TVScrollView {
public:
    using tv::TVScrollView::TVScrollView;
    std::function<void()> didScroll;
    void scrollViewDidScroll_() override { if (didScroll) didScroll(); }
    tv::TVTransform3D sublayerTransform;
    bool alwaysBounceVertical = false;
    bool showsScrollIndicators = true;
    bool sortsSublayersByDepth = false;
    std::vector<std::shared_ptr<MFTabMotionEffectGroup>> motionEffects;
};

// The long-press and tap recognizers of the view; a test may move them.
class MFTabLongPressRecognizer : public tv::TVLongPressGestureRecognizer {
public:
    using tv::TVLongPressGestureRecognizer::TVLongPressGestureRecognizer;
    void setTestState(tv::TVGestureRecognizerState s) { setState(s); }
};
class MFTabTapRecognizer : public tv::TVTapGestureRecognizer {
public:
    using tv::TVTapGestureRecognizer::TVTapGestureRecognizer;
    void setTestState(tv::TVGestureRecognizerState s) { setState(s); }
};

class MFTiltedTabView : public tv::TVView, public tv::TVGestureRecognizerDelegate {
public:
    using ItemPtr = std::shared_ptr<MFTiltedTabItemView>;

    explicit MFTiltedTabView(const tv::TVRect& frame);
    ~MFTiltedTabView() override;
    // Builds the subviews and recognizers (the view must be shared first).
    void initializeViews();
    static std::shared_ptr<MFTiltedTabView> make(const tv::TVRect& frame);
    std::string className() const override { return "MFTiltedTabView"; }

    MFTiltedTabViewDelegate* delegate() const { return delegate_; }
    void setDelegate(MFTiltedTabViewDelegate* d) { delegate_ = d; }
    bool isPresented() const { return presented_; }
    void setPresented(bool presented) { setPresentedAnimated(presented, false); }
    void setPresentedAnimated(bool presented, bool animated);
    bool isAnimating() const { return animating_; }
    bool reorderingEnabled() const { return reorderingEnabled_; }
    void setReorderingEnabled(bool enabled);
    uint64_t rotationStyle() const { return rotationStyle_; }
    void setRotationStyle(uint64_t s) { rotationStyle_ = s; }
    void selectItemAtIndexAnimated(uint64_t index, bool animated);
    ItemPtr tabItemAtIndex(uint64_t index) const;
    std::set<uint64_t> visibleIndexSet() const;
    void updateSnapshotsIfNecessary();
    void layoutItemsAnimated(bool animated);

    std::shared_ptr<compose::MFSpringAnimation> _basicAnimationForViewWithKeyPath(const tv::TVView* view,
                                                                                   const std::string& keyPath);
    void _updateSpringAnimationForView(const tv::TVViewPtr& view, const tv::TVRect& frame,
                                       double verticalScrollAdjustment, bool animated);

    void setFrame(const tv::TVRect& frame) override;
    void layoutSubviews() override;
    tv::TVViewPtr hitTest(tv::TVPoint p, const tv::TVEvent* event) override;
    void scrollViewDidScroll();
    // Stop callback of every counted spring.
    void animationDidStopFinished(const MFTiltedTabSpring& spring, bool finished);

    bool gestureRecognizerShouldBegin(tv::TVGestureRecognizer& g) override;
    bool gestureRecognizerShouldReceiveTouch(tv::TVGestureRecognizer& g, const tv::TVTouch& touch) override;

    // ---- Metrics (points) ----
    static double scrollEffectFactor(double count);
    double topArea(double count) const;
    double minimumSpacing() const;
    double spacing(double count) const;
    tv::TVSize contentSizeForCount(double count) const;
    double closeProgressForLayout() const;
    double baseOffsetForItemAtIndex(uint64_t index, double count) const;
    struct ItemOffset { double offset; uint64_t index; double count; };
    ItemOffset baseOffsetForItem(const MFTiltedTabItemView& item) const;
    double slideDistance() const;
    static double orientationTurn(int64_t from, int64_t to);
    tv::TVRect _hitRectForItem(const MFTiltedTabItemView& item) const;
    ItemPtr _tiltedTabItemForLocation(tv::TVPoint scrollPoint) const;

    // ---- Gestures ----
    void _tabPressUpdated(tv::TVGestureRecognizer& g);
    void _tabSelectionRecognized(tv::TVGestureRecognizer& g);
    void _tabCloseRecognized(tv::TVGestureRecognizer& g);
    void _tabReorderRecognized(tv::TVGestureRecognizer& g);
    void _closeButtonPressed(const tv::TVView* sender);
    void _closeItem(const ItemPtr& item);
    bool _gestureRecognizerShouldInteractWithItem(const tv::TVGestureRecognizer& g, const ItemPtr& item) const;
    void _setPressedItemAnimated(const ItemPtr& item, bool animated);
    void _updateReorderGesture();
    void _resetInteractiveReorderOffsetAtLocation(tv::TVPoint p);
    void _setReorderScrollVelocity(double v);
    void _reorderScroll(double frameDuration);

    // ---- State, for the scene controller and tests ----
    // The status bar height the top area leaves free.
    double statusBarHeight() const { return statusBarHeight_; }
    void setStatusBarHeight(double h) { statusBarHeight_ = h; }
    const std::shared_ptr<MFTiltedTabScrollView>& scrollView() const { return scrollView_; }
    const std::shared_ptr<TabGradientView>& statusBarGradient() const { return statusBarGradient_; }
    const std::vector<ItemPtr>& visibleItems() const { return visibleItems_; }
    const std::vector<ItemPtr>& itemsInvolvedInAnimation() const { return itemsInvolvedInAnimation_; }
    size_t allTabItemCount() const { return allTabItems_.size(); }
    uint64_t activeAnimationCount() const { return activeAnimationCount_; }
    // Springs added since the last call of takeAddedSprings.
    std::vector<MFTiltedTabSpring> takeAddedSprings();
    // Stops every running counted spring, as their end would.
    void finishRunningAnimations();
    const std::shared_ptr<MFTouchDownTapRecognizer>& pressRecognizer() const { return pressRecognizer_; }
    const std::shared_ptr<tv::TVPanGestureRecognizer>& tabCloseRecognizer() const { return tabCloseRecognizer_; }
    const std::shared_ptr<MFTabLongPressRecognizer>& tabReorderRecognizer() const { return tabReorderRecognizer_; }
    const std::shared_ptr<MFTabTapRecognizer>& tabSelectionRecognizer() const { return tabSelectionRecognizer_; }
    const ItemPtr& pressedItem() const { return pressedItem_; }
    const ItemPtr& interactivelyClosingItem() const { return interactivelyClosingItem_; }
    const ItemPtr& interactivelyReorderingItem() const { return interactivelyReorderingItem_; }
    double interactiveCloseProgress() const { return interactiveCloseProgress_; }
    double interactiveReorderOffset() const { return interactiveReorderOffset_; }
    double reorderScrollVelocity() const { return reorderScrollVelocity_; }
    bool hasReorderScrollDisplayLink() const { return reorderScrollDisplayLink_ != nullptr; }
    bool parallaxInstalled() const { return parallaxInstalled_; }
    const std::shared_ptr<MFTabMotionEffectGroup>& parallaxMotionEffectGroup() const { return parallaxGroup_; }
    // The model transform of a card or strip (about its anchor point).
    tv::TVTransform3D layerTransformOf(const tv::TVView* view) const;
    // Where a point of the tab view's touches is (tests feed recognizers).
    tv::TVPoint locationOf(const tv::TVGestureRecognizer& g) const;
    void setTestTouchLocation(std::optional<tv::TVPoint> p) { testTouchLocation_ = p; }

private:
    ItemPtr _tabItem();
    void _relinquishBorrowedViews();
    void _updateItemsInvolvedInAnimation();
    void _finishAnimations();
    void _sendPresentedStateDidChangeToDelegateIfNeeded();
    void _invalidateAllSnapshots();
    int64_t _currentOrientation() const;
    void _installMotionEffectOntoScrollView();
    void _uninstallMotionEffectOntoScrollView();
    uint64_t visibleIndexOf(const MFTiltedTabItemView* item) const;
    void updateSpring(const tv::TVViewPtr& view, const tv::TVRect& frame, const tv::TVTransform3D& transform,
                      const tv::TVTransform3D& userTransform, double opacity, double adjustment, bool animated);
    void updateBounds(const tv::TVViewPtr& view, const tv::TVRect& bounds, bool animated);
    void addSpring(const tv::TVViewPtr& view, const std::string& keyPath, std::vector<double> from,
                   bool counted = true, bool additive = true);
    double _velocityForSpringAnimations() const;
    void setLayerTransform(const tv::TVViewPtr& view, const tv::TVTransform3D& t);
    void scheduleSpringEnd();

    MFTiltedTabViewDelegate* delegate_ = nullptr;
    bool presented_ = false;
    bool sentDidPresentToDelegate_ = false, sentDidDismissToDelegate_ = false;
    bool animating_ = false;
    std::shared_ptr<tv::TVPanGestureRecognizer> tabCloseRecognizer_;
    std::shared_ptr<MFTabLongPressRecognizer> tabReorderRecognizer_;
    std::shared_ptr<MFTabTapRecognizer> tabSelectionRecognizer_;
    std::shared_ptr<MFTouchDownTapRecognizer> pressRecognizer_;
    bool suppressingScrollViewDidScroll_ = false;
    std::shared_ptr<MFTiltedTabScrollView> scrollView_;
    std::vector<ItemPtr> visibleItems_;
    std::vector<ItemPtr> allTabItems_;
    std::shared_ptr<TabGradientView> statusBarGradient_;
    uint64_t activeAnimationCount_ = 0;
    ItemPtr interactivelyClosingItem_;
    double interactiveCloseProgress_ = 0;
    double interactiveCloseVelocity_ = 0;
    ItemPtr onlyHorizontalVelocityItem_;
    bool applyVelocityOnlyToHorizontalPosition_ = false;
    ItemPtr pressedItem_;
    MFTiltedTabItemView* selectedItem_ = nullptr;
    ItemPtr interactivelyReorderingItem_;
    double interactiveReorderOffsetDistanceFromTouch_ = 0;
    double interactiveReorderOffset_ = 0;
    bool reorderOffsetNeedsReset_ = false;
    std::shared_ptr<layers::DisplayLink> reorderScrollDisplayLink_;
    double reorderScrollVelocity_ = 0;
    double reorderScrollOffsetError_ = 0;
    std::vector<ItemPtr> itemsInvolvedInAnimation_;
    std::vector<ItemPtr> itemsCurrentlyClosing_;
    tv::TVImagePtr closeButtonImage_;
    bool parallaxInstalled_ = false;
    std::shared_ptr<MFTabMotionEffectGroup> parallaxGroup_;
    bool reorderingEnabled_ = false;
    uint64_t rotationStyle_ = 2;
    double statusBarHeight_ = 20;
    std::unordered_map<const tv::TVView*, tv::TVTransform3D> layerTransforms_;
    std::vector<MFTiltedTabSpring> running_;
    std::vector<MFTiltedTabSpring> added_;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
    bool springEndScheduled_ = false;
    std::optional<tv::TVPoint> testTouchLocation_;
};

} // namespace tessel::quillon
