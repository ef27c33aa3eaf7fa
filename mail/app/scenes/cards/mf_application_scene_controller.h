// The root view controller of the mail window: the mail browser as the
// primary card and the compose sheets as cards above it. One card may be
// active (in front, the browser pushed back and dimmed behind it); the
// others wait in the shelf at the bottom, from which they come back one
// at a time or all together in the tilted overview. Idle cards give their
// controllers back to the scene delegate (purging) and get fresh ones when
// needed (resurrection); the card set is saved after every change and
// comes back, purged, at the next launch. Main thread only.
#pragma once

#include <cstdint>
#include <functional>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "mail/app/scenes/cards/mf_actor_item.h"
#include "mail/app/scenes/cards/mf_actor_item_snapshot_cache.h"
#include "mail/app/scenes/cards/mf_card_withdrawal_gestures.h"
#include "mail/app/scenes/cards/mf_scene_layout.h"
#include "mail/app/scenes/tiltedtabs/mf_tilted_tab_view.h"
#include "mail/app/scenes/cards/mf_null_animation_transition_coordinator.h"
#include "mail/app/conversation/mf_key_command_registry.h"
#include "platform/dispatch/dispatch.h"
#include "platform/primlib/error.h"
#include "platform/primlib/values.h"
#include "platform/touchviews/tv_gesture_recognizer.h"
#include "platform/touchviews/tv_pan_gesture_recognizer.h"
#include "platform/touchviews/tv_spring_loaded_interaction.h"
#include "platform/touchviews/tv_transition.h"
#include "platform/touchviews/tv_view_controller.h"

namespace tessel::quillon {

class MFApplicationSceneController;

// Presentation options (a dictionary of these literal keys and values).
inline constexpr const char* kMFApplicationSceneOptionPresentWithdrawn = "MFApplicationSceneOptionPresentWithdrawn";
inline constexpr const char* kMFApplicationSceneOptionTransitionTypeKey = "MFApplicationSceneOptionTransitionTypeKey";
inline constexpr const char* kMFApplicationSceneOptionTransitionTypeSlideUp = "MFApplicationSceneOptionTransitionTypeSlideUp";
inline constexpr const char* kMFApplicationSceneOptionTransitionTypeCrossfade =
    "MFApplicationSceneOptionTransitionTypeCrossfade";
// Keys of the restoration dictionary and of its entries.
inline constexpr const char* kMFApplicationSceneActorItemsKey = "actorItems";
inline constexpr const char* kMFApplicationSceneActiveActorItemKey = "activeActorItem";
inline constexpr const char* kMFApplicationSceneResurrectionIdentifierKey = "resurrectionIdentifier";
inline constexpr const char* kMFApplicationSceneIdentificationStringKey = "identificationString";
inline constexpr const char* kMFApplicationSceneSnapshotIdentifierKey = "snapshotIdentifier";
inline constexpr const char* kMFApplicationSceneErrorDomain = "appSceneError";
inline constexpr int64_t kMFApplicationSceneErrorMissingResurrectionIdentifier = -103;

// Purging: the timer's period and how long a withdrawn card waits.
inline constexpr double kMFApplicationScenePurgeInterval = 30.0;
inline constexpr double kMFApplicationSceneDecayOldest = 60.0;
inline constexpr double kMFApplicationSceneDecay = 30.0;
inline constexpr size_t kMFApplicationSceneDepthPurgeThreshold = 4;
// The springs of the scene's own moves.
inline constexpr double kMFApplicationSceneAnimationDuration = 0.57;
inline constexpr double kMFApplicationSceneAnimationDamping = 400;
inline constexpr unsigned kMFAnimationOptionAllowUserInteraction = 2;
// Command-M withdraws the active card or brings the shelf's top one back.
inline constexpr uint32_t kMFCommandKeyModifier = 0x100000;

// How a dismissed card leaves the screen.
enum class MFApplicationSceneTransition { Slide, SlideUp, Crossfade };

// The scene delegate (the application object). Every method is optional:
// the defaults answer as a delegate that implements none of them.
class MFApplicationSceneDelegate {
public:
    virtual ~MFApplicationSceneDelegate() = default;
    virtual void applicationSceneControllerDidMakeViewControllerActive(MFApplicationSceneController&,
                                                                       const tv::TVViewControllerPtr&) {}
    virtual void applicationSceneControllerDidWithdrawActiveViewController(MFApplicationSceneController&,
                                                                           const tv::TVViewControllerPtr&) {}
    virtual void applicationSceneControllerDidCloseViewController(MFApplicationSceneController&,
                                                                  const tv::TVViewControllerPtr&) {}
    virtual void applicationSceneControllerDidClosePurgedViewControllerWithResurrectionIdentifier(
        MFApplicationSceneController&, const std::optional<std::string>&) {}
    // None: the active card is as wide as the scene.
    virtual std::optional<double> applicationSceneControllerPreferredWidthForViewController(
        MFApplicationSceneController&, const tv::TVViewControllerPtr&) {
        return std::nullopt;
    }
    virtual void applicationSceneControllerWillBeginFlushingRestorableStateToDisk(MFApplicationSceneController&) {}
    virtual void applicationSceneControllerDidFinishFlushingRestorableStateToDiskWithError(
        MFApplicationSceneController&, const prim::Ref<prim::Error>&) {}

    // Purging and resurrection: a delegate that answers true here answers
    // resurrection identifiers and makes controllers for them.
    virtual bool supportsActorPurgingAndResurrection() const { return false; }
    // Not implemented: every card may be purged.
    virtual bool shouldPurgeActorViewController(const tv::TVViewControllerPtr&) { return true; }
    virtual std::optional<std::string> resurrectionIdentifierForPurgingActorViewController(
        const tv::TVViewControllerPtr&) {
        return std::nullopt;
    }
    virtual void applicationSceneControllerDidPurgeActorViewControllerWithResurrectionIdentifier(
        MFApplicationSceneController&, const std::optional<std::string>&) {}
    virtual tv::TVViewControllerPtr actorViewControllerForResurrectionIdentifier(const std::string&) { return nullptr; }
    virtual std::shared_ptr<tv::TVView> dummyViewWithFrameForResurrectionIdentifier(const tv::TVRect&,
                                                                                   const std::optional<std::string>&) {
        return nullptr;
    }

    // What the shell measures for the scene's geometry.
    // Height of the status bar's frame inside the scene's view.
    virtual double applicationSceneControllerStatusBarOverlap(MFApplicationSceneController&) { return 0; }
    // Height of the message list's toolbar (part of the shelf's height).
    virtual double applicationSceneControllerMessageListToolbarHeight(MFApplicationSceneController&) { return 0; }
    // Whether the application's split view shows one column only.
    virtual bool applicationSceneControllerSplitViewIsCollapsed(MFApplicationSceneController&) { return false; }
};

// A view controller that prepares itself before the scene announces a
// trait change (the split view does); any other forwards the news to its
// children (MFForwardSceneTraitTransition).
class MFSceneTraitTransitionAdapting {
public:
    virtual ~MFSceneTraitTransitionAdapting() = default;
    virtual void applicationSceneControllerWillTransitionToTraitCollectionWithTransitionCoordinator(
        tv::TVViewController& sceneController, const tv::TVTraitCollection& traits,
        tv::TVViewControllerTransitionCoordinator& coordinator) = 0;
};
// Tells `controller` of the coming trait change: itself when it adapts,
// else each of its children in order.
void MFForwardSceneTraitTransition(tv::TVViewController& controller, tv::TVViewController& sceneController,
                                   const tv::TVTraitCollection& traits,
                                   tv::TVViewControllerTransitionCoordinator& coordinator);

// Where the restoration dictionary is kept (the application's metadata
// store). Without one the controller keeps it in memory.
class MFSceneRestorationStore {
public:
    virtual ~MFSceneRestorationStore() = default;
    virtual prim::Ref<prim::Dictionary> sceneRestorationDictionary() = 0;
    virtual void setSceneRestorationDictionary(const prim::Ref<prim::Dictionary>& dictionary) = 0;
    virtual void save() {}
};

class MFApplicationSceneController : public tv::TVViewController,
                                     public MFTiltedTabViewDelegate,
                                     public MFActorItemSnapshotCacheDelegate,
                                     public MFKeyCommandReacting,
                                     public tv::TVGestureRecognizerDelegate,
                                     public tv::TVViewControllerTransitioningDelegate {
public:
    static constexpr uint64_t kNotFound = static_cast<uint64_t>(std::numeric_limits<int64_t>::max());
    using Options = prim::Ref<prim::Dictionary>;
    using Clock = std::function<double()>; // seconds

    static std::shared_ptr<MFApplicationSceneController> initWithPrimaryViewController(
        const tv::TVViewControllerPtr& primaryViewController);
    ~MFApplicationSceneController() override;
    std::string className() const override { return "MFApplicationSceneController"; }

    // Not retained.
    void setSceneDelegate(const std::shared_ptr<MFApplicationSceneDelegate>& delegate);
    std::shared_ptr<MFApplicationSceneDelegate> sceneDelegate() const { return delegate_.lock(); }
    void setRestorationStore(const std::shared_ptr<MFSceneRestorationStore>& store) { store_ = store; }
    // Decay times come from here (tests move it); the system clock by default.
    void setClock(Clock clock) { clock_ = std::move(clock); }

    void setPrimaryViewController(const tv::TVViewControllerPtr& controller);
    tv::TVViewControllerPtr primaryViewController() const;
    std::shared_ptr<tv::TVSplitViewController> primarySplitViewController() const;
    // The card in front, else the primary view controller.
    tv::TVViewControllerPtr activeViewController() const;
    // The live cards' controllers, oldest first (purged cards have none).
    std::vector<tv::TVViewControllerPtr> actorViewControllers() const;
    template <class T>
    std::vector<std::shared_ptr<T>> actorViewControllersOfKind() const {
        std::vector<std::shared_ptr<T>> out;
        for (const auto& vc : actorViewControllers())
            if (auto t = std::dynamic_pointer_cast<T>(vc)) out.push_back(t);
        return out;
    }

    void presentModalViewControllerAnimated(const tv::TVViewControllerPtr& viewController, bool animated) {
        presentModalViewControllerAnimatedOptions(viewController, animated, nullptr);
    }
    void presentModalViewControllerAnimatedOptions(const tv::TVViewControllerPtr& viewController, bool animated,
                                                   const Options& options);
    void dismissViewControllerAnimated(const tv::TVViewControllerPtr& viewController, bool animated) {
        dismissViewControllerAnimatedOptions(viewController, animated, nullptr);
    }
    void dismissViewControllerAnimatedOptions(const tv::TVViewControllerPtr& viewController, bool animated,
                                              const Options& options);
    // The transition the last dismissal used (tests).
    MFApplicationSceneTransition lastDismissTransition() const { return lastTransition_; }
    void withdrawActiveViewControllerAnimated(bool animated);

    bool isExposeModeActivated() const { return flags_.exposeModeActivated; }
    void setExposeModeActivated(bool activated) { setExposeModeActivatedAnimated(activated, true); }
    void setExposeModeActivatedAnimated(bool activated, bool animated);

    // Purging and restoration.
    void setAutomaticallyPurgesInactiveActors(bool purges);
    bool automaticallyPurgesInactiveActors() const { return automaticallyPurges_; }
    bool hasPurgingTimer() const { return purgingTimer_ != nullptr; }
    void forciblyPurgeAllInactiveActorViewControllers();
    void flushRestorableStateToDisk();
    bool restoreStateFromDiskWithPrePresentationHandler(const std::function<void()>& handler);

    // Whether the wallpaper shows behind the cards (while a list is edited).
    void setShowWallpaperBackground(bool show);
    bool isShowingWallpaperBackground() const { return showWallpaperBackground_; }
    bool showsWallpaperBackground() const { return showWallpaperBackground_; }
    // 2 with the wallpaper, 0 without.
    int applicationBackgroundStyle() const { return showWallpaperBackground_ ? 2 : 0; }
    int statusBarStyle() const { return statusBarStyle_; }
    const homedeck::HDSAssertionPtr& wallpaperSuspensionAssertion() const;

    const MFNullAnimationTransitionCoordinatorPtr& activeTransitionCoordinator() const {
        return activeTransitionCoordinator_;
    }
    MFNullAnimationTransitionCoordinatorPtr coordinateAnimationWithDuration(
        double duration, double delay, double damping, double initialVelocity, unsigned options,
        const std::function<void()>& animations, const std::function<void(bool)>& completion);
    MFNullAnimationTransitionCoordinatorPtr coordinateAnimationWithDuration(double duration,
                                                                            const std::function<void()>& animations,
                                                                            const std::function<void(bool)>& completion) {
        return coordinateAnimationWithDuration(duration, 0, 0, 0, 0, animations, completion);
    }
    std::string allActorDescriptions() const;

    // View controller and responder.
    void loadView() override;
    void viewDidLoad() override;
    void viewWillLayoutSubviews() override;
    void viewDidLayoutSubviews() override {}
    void viewWillTransitionToSizeWithTransitionCoordinator(tv::TVSize size,
                                                           tv::TVViewControllerTransitionCoordinator& coordinator) override;
    void willTransitionToTraitCollectionWithTransitionCoordinator(
        const tv::TVTraitCollection& traits, tv::TVViewControllerTransitionCoordinator& coordinator) override;
    bool canBecomeFirstResponder() const override { return true; }
    std::vector<tv::TVKeyCommandPtr> keyCommands() const override;
    // Named actions: the scene's own two key commands, and for the others
    // the target the application's key command registry names, so that a
    // reactor the chain does not pass through still takes its actions.
    bool respondsToKeyCommandAction(std::string_view action) const override;
    bool respondsToAction(std::string_view action) const override { return respondsToKeyCommandAction(action); }
    std::shared_ptr<tv::TVResponder> targetForActionWithSender(std::string_view action, const void* sender) override;
    bool performActionWithSender(std::string_view action, const void* sender) override;
    // The shared change manager's, so that Command-Z reaches it from the
    // browser and from every card.
    std::shared_ptr<gnd::GndUndoManager> undoManager() const override;
    // The primary view controller's answer; turns when there is none.
    bool shouldAutorotate() const override;
    std::vector<tv::TVViewControllerPtr> _additionalViewControllersToCheckForUserActivity() const;
    // The move screen slides in from the leading edge; nothing else has
    // animators of the scene's own.
    std::shared_ptr<tv::TVViewControllerAnimatedTransitioning>
    animationControllerForPresentedControllerPresentingControllerSourceController(const tv::TVViewControllerPtr& presented,
                                                                                  const tv::TVViewControllerPtr& presenting,
                                                                                  const tv::TVViewControllerPtr& source) override;
    std::shared_ptr<tv::TVViewControllerAnimatedTransitioning> animationControllerForDismissedController(
        const tv::TVViewControllerPtr& dismissed) override;

    // Application state, told by the application controller.
    void _applicationDidEnterBackground();
    void _applicationDidBecomeActive();

    // ---- Cards (tests and the overview read them) ----
    const std::vector<_MFActorItemPtr>& actorItems() const { return actorItems_; }
    const _MFActorItemPtr& activeActorItem() const { return activeActorItem_; }
    const _MFActorItemPtr& primaryActorItem() const { return primaryActorItem_; }
    _MFActorItemPtr _actorItemAtIndex(uint64_t index) const;
    _MFActorItemPtr _actorItemForActorViewController(const tv::TVViewControllerPtr& controller, bool create,
                                                     const prim::Ref<prim::Dictionary>& encodedActor = nullptr);
    _MFActorItemPtr _actorItemForSnapshotIdentifier(const MFSnapshotIdentifier& identifier) const;
    const std::shared_ptr<MFTiltedTabView>& tiltedTabView() const { return tiltedTabView_; }
    const std::shared_ptr<MFRoundedCornerCutoutView>& backgroundCutoutView() const { return backgroundCutoutView_; }
    const MFActorItemSnapshotCachePtr& snapshotCache() const { return snapshotCache_; }
    const std::shared_ptr<tv::TVTapGestureRecognizer>& engageTapGesture() const { return engageTapGesture_; }
    const std::shared_ptr<tv::TVPanGestureRecognizer>& engagePanGesture() const { return engagePanGesture_; }
    // The card drag in progress: its axis and its touch samples.
    const MFCardDragTracker& dragTracker() const { return dragTracker_; }
    const _MFActorItemPtr& interactivelyAnimatingActorItem() const { return interactivelyAnimatingActorItem_; }
    bool isPrimaryViewProstrated() const { return flags_.primaryViewProstrated; }
    bool isPrimaryViewConstricted() const { return flags_.primaryViewConstricted; }
    uint64_t tabItemIndexToSelect() const { return tabItemIndexToSelect_; }
    // When the card was last withdrawn (clock seconds), none when it is not decaying.
    std::optional<double> decayStartForActorItem(const _MFActorItemPtr& item) const;

    // Geometry.
    MFSceneLayout sceneLayout() const;
    tv::TVRect _activeViewControllerFrame() const { return sceneLayout().activeViewControllerFrame(); }
    double _bottomShelfHeight() const;
    void _layoutPrimaryComponents();
    void _layoutTiltedTabView();
    void _layoutPrimaryViewControllerView();
    void _layoutActiveViewControllerView();
    void _layoutActorViewControllers();
    void _layoutActorItemAtIndex(const _MFActorItemPtr& item, size_t index);
    void _setPrimaryViewConstrictedForBottomShelf(bool constricted);
    void _setPrimaryViewProstratedAnimated(bool prostrated, bool animated, bool force = false);
    void _updatePrimaryActorMaskProstratedAnimated(bool prostrated, bool animated);
    void _setDimmingViewDimmedAnimated(bool dimmed, bool animated);
    void _animateSceneForActiveActorItem(bool animated, const _MFActorItemPtr& item);
    void _suspendWallpaperAnimationIfNecessary();

    // Purging internals (the timer and tests call them).
    void _purgeInactiveActorsTimerFired();
    void _purgeInactiveActorsBeyondDepthThreshold();
    void _purgeActorItem(const _MFActorItemPtr& item);
    bool _resurrectActorItemIfNecessary(const _MFActorItemPtr& item);
    std::vector<MFSnapshotIdentifier> _allSnapshotIdentifiers() const;
    std::vector<_MFActorItemPtr> _currentlyVisibleActorItems() const;
    void _ensureSnapshotsAreUpToDate();
    // The sky view's spring of the view's transform (from what shows).
    void _addDebugTransformAnimation();
    tv::TVBitmapImagePtr _generateSnapshotImageForActorView(const tv::TVView& view) const;
    // The last recorded error of a save (tests), null when none.
    const prim::Ref<prim::Error>& lastSaveError() const { return lastSaveError_; }

    // Gestures (the recognizers' actions land here; tests call them too).
    void _handleEngageTapAtLocation(tv::TVPoint location);
    void _handleEngagePanGesture(tv::TVPanGestureRecognizer& pan);
    bool gestureRecognizerShouldBegin(tv::TVGestureRecognizer& recognizer) override;
    bool _panMayBeginAtLocation(tv::TVPoint location);
    tv::TVRect _engagementRectForActor(const _MFActorItemPtr& item) const;
    void _activateDraftsFromShelf();
    void _springLoadWithTargetView(const tv::TVView* targetView);
    bool springLoadedShouldAllowInteractionAtLocation(tv::TVPoint location) const;
    void _makeTopActorItemActive();

    // ---- Overview (tilted tab view delegate) ----
    void tiltedTabViewWillPresent(MFTiltedTabView& view) override;
    void tiltedTabViewDidLayoutItems(MFTiltedTabView& view) override;
    void tiltedTabViewDidPresent(MFTiltedTabView&) override {}
    void tiltedTabViewWillDismiss(MFTiltedTabView& view) override;
    void tiltedTabViewDidDismiss(MFTiltedTabView& view) override;
    void tiltedTabViewDidScroll(MFTiltedTabView&) override { _ensureSnapshotsAreUpToDate(); }
    uint64_t numberOfItemsInTiltedTabView(MFTiltedTabView&) override { return actorItems_.size() + 1; }
    tv::TVViewPtr tiltedTabViewContentViewForItemAtIndex(MFTiltedTabView& view, uint64_t index) override;
    tv::TVViewPtr tiltedTabViewSnapshotViewForItemAtIndex(MFTiltedTabView& view, uint64_t index) override;
    tv::TVViewPtr tiltedTabViewMaskCutoutViewForItemAtIndex(MFTiltedTabView& view, uint64_t index) override;
    std::shared_ptr<MFActorItemHeaderView> tiltedTabViewHeaderViewForItemAtIndex(MFTiltedTabView& view,
                                                                                uint64_t index) override;
    void tiltedTabViewRelinquishContentView(MFTiltedTabView& view, const tv::TVViewPtr& content,
                                            uint64_t index) override;
    void tiltedTabViewRelinquishSnapshotView(MFTiltedTabView& view, const tv::TVViewPtr& snapshot,
                                             uint64_t index) override;
    void tiltedTabViewDidSelectItemAtIndex(MFTiltedTabView& view, uint64_t index) override;
    bool tiltedTabViewCanCloseItemAtIndex(MFTiltedTabView&, uint64_t index) override { return index != 0; }
    void tiltedTabViewCloseItemAtIndex(MFTiltedTabView& view, uint64_t index) override;
    void tiltedTabViewDidMoveItemAtIndex(MFTiltedTabView&, uint64_t, uint64_t) override {}
    double tiltedTabViewHeaderHeightForItemAtIndex(MFTiltedTabView& view, uint64_t index) override;
    tv::TVRect tiltedTabViewFrameForItemAtIndex(MFTiltedTabView& view, uint64_t index) override;
    tv::TVTransform3D tiltedTabViewLayerTransformForItemAtIndex(MFTiltedTabView& view, bool expanded,
                                                                uint64_t index) override;
    tv::TVEdgeInsets tiltedTabViewEdgeInsetsForItemAtIndex(MFTiltedTabView& view, bool expanded,
                                                           uint64_t index) override;
    double tiltedTabViewAlphaValueForItemAtIndex(MFTiltedTabView&, uint64_t) override { return 1; }

    // ---- Snapshot cache delegate ----
    tv::TVBitmapImagePtr snapshotCacheUpdatedSnapshotForItemWithIdentifier(MFActorItemSnapshotCache&,
                                                                           const MFSnapshotIdentifier&) override;
    void snapshotCacheDidCacheSnapshotForItemWithIdentifier(MFActorItemSnapshotCache&,
                                                            const MFSnapshotIdentifier&) override;
    void snapshotCacheDidEvictSnapshotForItemWithIdentifier(MFActorItemSnapshotCache&,
                                                            const MFSnapshotIdentifier&) override {}
    bool snapshotCacheShouldEvictSnapshotForItemWithIdentifier(MFActorItemSnapshotCache&,
                                                               const MFSnapshotIdentifier&) override;

private:
    MFApplicationSceneController();
    std::shared_ptr<MFApplicationSceneController> self_() const;
    bool sceneDelegateSupportsPurgingAndResurrection() const;
    void _presentActorItem(const _MFActorItemPtr& item, bool animated, const Options& options);
    void _setActiveActorItem(const _MFActorItemPtr& item, bool animated);
    void _willWithdrawActorItem(const _MFActorItemPtr& item);
    void _didWithdrawActorItem(const _MFActorItemPtr& item);
    void _removeActorItem(const _MFActorItemPtr& item);
    void _sceneStateDidChange();
    void _beginPurgingDecayForActorItemIfNecessary(const _MFActorItemPtr& item);
    void _saveRestorableState();
    void _withdrawAfterDrag(double initialVelocity);
    void _dismissMarkedUpComposeFromOnTopOfPreviewPane(const tv::TVViewControllerPtr& controller, const Options& options);
    // Sets the application's style only when it differs from the current one.
    void _setStatusBarStyle(int style);
    void _addSpringLoadedInteractionToActorItem(const _MFActorItemPtr& item);
    double now() const;
    prim::Ref<prim::Dictionary> storedDictionary() const;
    MFSceneLayout::RadiiState radiiState() const;

    struct Flags {
        bool primaryViewProstrated = false;
        bool primaryViewConstricted = false;
        bool exposeModeActivated = false;
        bool prefersSideLayout = false;
        bool prepareRadiusAnimationOnFirstLayout = false;
    };

    tv::TVViewPtr containerView_;
    std::shared_ptr<MFRoundedCornerCutoutView> backgroundCutoutView_;
    MFCardDragTracker dragTracker_;
    std::shared_ptr<tv::TVTapGestureRecognizer> engageTapGesture_;
    std::shared_ptr<tv::TVPanGestureRecognizer> engagePanGesture_;
    std::shared_ptr<tv::TVSpringLoadedInteraction> springLoadedInteraction_;
    dispatch::SourcePtr purgingTimer_;
    // Weak keys: a card that goes away drops out by itself.
    std::vector<std::pair<std::weak_ptr<_MFActorItem>, double>> decayTimes_;
    std::vector<_MFActorItemPtr> actorItems_;
    _MFActorItemPtr activeActorItem_;
    _MFActorItemPtr primaryActorItem_;
    tv::TVViewControllerPtr primaryViewController_;
    MFNullAnimationTransitionCoordinatorPtr activeTransitionCoordinator_;
    std::shared_ptr<MFTiltedTabView> tiltedTabView_;
    uint64_t tabItemIndexToSelect_ = kNotFound;
    _MFActorItemPtr interactivelyAnimatingActorItem_;
    MFActorItemSnapshotCachePtr snapshotCache_;
    Flags flags_;
    bool automaticallyPurges_ = false;
    bool showWallpaperBackground_ = false;
    std::weak_ptr<MFApplicationSceneDelegate> delegate_;
    std::shared_ptr<MFWallpaperSuspension> wallpaper_;
    MFPrimaryProstration prostration_;
    std::shared_ptr<MFSceneRestorationStore> store_;
    prim::Ref<prim::Dictionary> memoryStore_;
    prim::Ref<prim::Error> lastSaveError_;
    MFApplicationSceneTransition lastTransition_ = MFApplicationSceneTransition::Slide;
    int statusBarStyle_ = kMFStatusBarStyleDefault;
    Clock clock_;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};
using MFApplicationSceneControllerRef = std::shared_ptr<MFApplicationSceneController>;

} // namespace tessel::quillon
