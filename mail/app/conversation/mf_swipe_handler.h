// The swipe machinery of lists: the records shared by the handler and the
// configurator, the host protocol of a swipable list, the swipe handler
// that turns a pan into item offsets, thresholds and the decision at
// lift-off, and the configurator the handler reports to.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "mail/app/conversation/mf_swipe_action.h"
#include "mail/app/conversation/mf_swipe_action_pull_view.h"
#include "mail/app/conversation/mf_swipe_dismissal_gesture_recognizer.h"
#include "platform/layeranimator/layer_animator.h"
#include "platform/touchviews/tv_feedback_generator.h"
#include "platform/touchviews/tv_index_path.h"
#include "platform/touchviews/tv_pan_gesture_recognizer.h"

namespace tessel::tv {
class TVObservation;
}

namespace tessel::quillon {

enum MFSwipeDirection : uint64_t { MFSwipeDirectionNone = 0, MFSwipeDirectionLeft = 1, MFSwipeDirectionRight = 2 };
enum MFSwipeState : uint64_t {
    MFSwipeStateNormal = 0,
    MFSwipeStateMetConfirmationThreshold = 1,
    MFSwipeStatePerformingAction = 2,
};

// Thresholds carry the sign of the direction (negative for left).
struct MFSwipeConfiguration {
    uint64_t direction = MFSwipeDirectionNone;
    bool destructive = false;
    bool canBeTriggeredBySwipe = false;
    double openThreshold = 0;
    double confirmationThreshold = 0;
    std::string description() const;
    bool operator==(const MFSwipeConfiguration&) const = default;
};

struct MFSwipeInfo {
    uint64_t direction = MFSwipeDirectionNone;
    uint64_t state = MFSwipeStateNormal;
    bool animated = false;
    double offset = 0;          // target horizontal offset of the item
    double initialVelocity = 0; // in remaining distances per second
    double stiffness = 0;
    std::string description() const;
};

std::string MFSwipeDirectionName(uint64_t direction);
std::string MFSwipeStateName(uint64_t state);
double MFSwipeDirectionMultiplier(uint64_t direction);

// What a kind of list gives the swipe machinery.
class MFSwipeActionHost {
public:
    virtual ~MFSwipeActionHost() = default;
    virtual std::shared_ptr<tv::TVView> gestureRecognizerView() = 0;
    virtual std::shared_ptr<tv::TVView> itemContainerView() = 0;
    virtual std::shared_ptr<tv::TVView> viewForItemAtIndexPath(const tv::TVIndexPath& indexPath) = 0;
    virtual std::optional<tv::TVIndexPath> indexPathForTouchLocation(tv::TVPoint location) = 0;
    virtual std::vector<std::shared_ptr<MFSwipeAction>> leadingSwipeActionsForItemAtIndexPath(const tv::TVIndexPath& p) = 0;
    virtual std::vector<std::shared_ptr<MFSwipeAction>> trailingSwipeActionsForItemAtIndexPath(const tv::TVIndexPath& p) = 0;
    virtual void animateForDestructiveActionAtIndexPathWithSwipeInfoCompletion(const std::shared_ptr<MFSwipeAction>& action,
                                                                             const tv::TVIndexPath& indexPath,
                                                                             const MFSwipeInfo& info,
                                                                             std::function<void(bool)> completion) = 0;
    virtual bool swipeMayBeginForItemAtIndexPath(const tv::TVIndexPath&) { return true; }
    virtual void swipeWillBeginForItemAtIndexPath(const tv::TVIndexPath&) {}
    virtual void swipeDidEndForItemAtIndexPath(const tv::TVIndexPath&) {}
};

class MFSwipeHandler;

// The object between a list (its host), the swipe handler and the two pull
// views: it tracks the swiped item, places the pull view beside it, moves
// both for every step the handler reports, runs the chosen action (with the
// host's removal for destructive ones) and opens or closes a swipe for the
// list. One per host. What the handler calls is virtual (tests record it).
class MFSwipeActionUIConfigurator : public MFSwipeActionPullViewDelegate {
public:
    using Completion = std::function<void(bool finished)>;

    MFSwipeActionUIConfigurator(MFSwipeActionHost* host, int64_t style);
    ~MFSwipeActionUIConfigurator() override;
    // Second stage: makes the handler (which needs the host's views).
    void setUp();

    MFSwipeActionHost* swipeActionHost() const { return host_; }
    int64_t style() const { return style_; }
    MFSwipeHandler* swipeHandler() const { return handler_.get(); }
    const std::optional<tv::TVIndexPath>& swipedIndexPath() const { return swipedIndexPath_; }
    // With the host's will-begin and did-end notifications on a change.
    void setSwipedIndexPath(const std::optional<tv::TVIndexPath>& indexPath);
    // Opens the item's trailing side, or (none) closes the open item.
    void setSwipedIndexPathAnimatedCompletion(const std::optional<tv::TVIndexPath>& indexPath, bool animated,
                                              Completion completion);
    void updateConfiguration();
    void setSwipeEnabled(bool enabled);
    // The container scrolled (its bounds changed): while it is dragged or
    // animates a scroll, the open item closes.
    void containerBoundsDidChange();

    const std::shared_ptr<MFSwipeActionPullView>& leadingPullView() const { return leadingPullView_; }
    const std::shared_ptr<MFSwipeActionPullView>& trailingPullView() const { return trailingPullView_; }
    std::shared_ptr<MFSwipeActionPullView> activePullView() const;
    std::shared_ptr<MFSwipeActionPullView> _pullViewForSwipeDirection(uint64_t direction) const;
    uint64_t _swipeDirectionForPullView(const MFSwipeActionPullView& pullView) const;
    bool _prefersRTL() const { return prefersRTL_; }
    // Where the item's centre shows along x: where its spring has it while
    // it springs, else its frame's.
    double presentationCenterXOfItem(const tv::TVView& item) const;

    virtual bool swipeHandlerMayBeginSwipeAtLocation(MFSwipeHandler& handler, tv::TVPoint location);
    virtual bool touchAtLocationShouldDismissSwipedItemIsTouchUp(tv::TVPoint location, bool touchUp);
    virtual MFSwipeConfiguration configureForSwipeDirectionStartingAtTouchLocation(uint64_t direction, tv::TVPoint location);
    virtual void swipeHandlerDidBeginSwipe(MFSwipeHandler& handler);
    virtual void swipeHandlerDidGenerateSwipeWithInfo(MFSwipeHandler& handler, const MFSwipeInfo& info);
    virtual void swipeHandlerDidConfirmSwipeWithInfo(MFSwipeHandler& handler, const MFSwipeInfo& info);
    virtual void swipeHandlerDidEndSwipe(MFSwipeHandler& handler);
    virtual std::shared_ptr<tv::TVView> swipedItemView();

    // Pull view delegate.
    void swipeActionPullViewTappedAction(MFSwipeActionPullView& pullView, const MFSwipeActionRef& action) override;
    double confirmationDistanceForPrimaryActionInSwipeActionPullView(MFSwipeActionPullView& pullView) override;

    tv::TVRect _frameForPullViewInSwipedItemWithContainer(const MFSwipeActionPullView& pullView, const tv::TVView& item,
                                                          const tv::TVView& container) const;
    void _updateInsetsForPullViewInSwipedItemDirection(MFSwipeActionPullView& pullView, const tv::TVView& item,
                                                       uint64_t direction) const;

protected:
    void _moveItemAtIndexPathWithSwipeInfoCompletion(const tv::TVIndexPath& indexPath, const MFSwipeInfo& info,
                                                     Completion completion);
    void _performSwipeActionInPullviewSwipeInfo(const MFSwipeActionRef& action, MFSwipeActionPullView& pullView,
                                                const MFSwipeInfo& info);
    std::optional<tv::TVIndexPath> _clearAndCopySwipedIndexPath();
    void _resetSwipeViewsImmediately();
    std::shared_ptr<tv::TVView> _itemContainerView() const;

    MFSwipeActionHost* host_;
    std::optional<tv::TVIndexPath> swipedIndexPath_;
    std::unique_ptr<MFSwipeHandler> handler_;
    int64_t style_;
    std::shared_ptr<MFSwipeActionPullView> leadingPullView_, trailingPullView_;
    bool prefersRTL_ = false;
    // The item moved last, whose spring a new swipe stops.
    std::weak_ptr<tv::TVView> itemLayerView_;
    // The container's scrolling, while this lives.
    std::shared_ptr<tv::TVObservation> contentOffsetObservation_;
    // Blocks handed out (dismissals) hold this weakly.
    std::shared_ptr<MFSwipeActionUIConfigurator*> self_;
};

class MFSwipeHandler : public tv::TVGestureRecognizerDelegate {
public:
    explicit MFSwipeHandler(MFSwipeActionUIConfigurator* configurator);
    ~MFSwipeHandler() override;

    bool isActive() const { return active_; }
    void setActive(bool active);
    void initiateSwipeWithDirectionLocationUserInitiated(uint64_t direction, tv::TVPoint location, bool userInitiated);
    void updateSwipeConfiguration(const MFSwipeConfiguration& configuration);
    void cancelSwipe() { _clearSwipeInfo(); }
    const MFSwipeConfiguration& currentSwipeConfiguration() const { return configuration_; }
    uint64_t currentSwipeState() const { return state_; }
    double initialTranslation() const { return initialTranslation_; }
    double confirmationTranslationAdjustment() const { return confirmationTranslationAdjustment_; }
    const std::shared_ptr<tv::TVPanGestureRecognizer>& swipeActionPanRecognizer() const { return pan_; }
    const std::shared_ptr<MFSwipeDismissalGestureRecognizer>& dismissalGestureRecognizer() const { return dismissal_; }
    // Made on the first swipe.
    const std::optional<tv::TVStatesFeedbackBehavior>& swipeFeedbackBehavior() const { return feedback_; }

    // Recognizer delegate.
    bool gestureRecognizerShouldBegin(tv::TVGestureRecognizer& recognizer) override;
    bool gestureRecognizerShouldRecognizeSimultaneouslyWithGestureRecognizer(const tv::TVGestureRecognizer& recognizer,
                                                                            const tv::TVGestureRecognizer& other) const override;

    // The recognizers' actions (tests drive them with set figures).
    void _swipeRecognizerDidRecognize(tv::TVPanGestureRecognizer& pan);
    void _dismissalRecognizerDidRecognize(tv::TVGestureRecognizer& recognizer);

private:
    void _setUp();
    void _swipeRecognizerBegan(tv::TVPanGestureRecognizer& pan);
    void _swipeRecognizerChanged(tv::TVPanGestureRecognizer& pan);
    void _swipeRecognizerEndedWasCancelled(tv::TVPanGestureRecognizer& pan, bool cancelled);
    MFSwipeInfo _currentSwipeInfoWithTargetOffsetAnimatedUsingSpringWithStiffness(double offset, bool animated,
                                                                                 double stiffness);
    void _moveSwipedItemToOffsetAnimatedUsingSpringWithStiffness(double offset, bool animated, double stiffness);
    void _clearSwipeInfo();
    void deactivateFeedback();

    std::shared_ptr<MFSwipeDismissalGestureRecognizer> dismissal_;
    std::shared_ptr<tv::TVPanGestureRecognizer> pan_;
    MFSwipeConfiguration configuration_;
    uint64_t state_ = MFSwipeStateNormal;
    double initialTranslation_ = 0;
    double confirmationTranslationAdjustment_ = 0;
    bool active_ = false;
    MFSwipeActionUIConfigurator* configurator_;
    std::optional<tv::TVStatesFeedbackBehavior> feedback_;
    // The recognizers' delegate link: they hold it weakly, the handler owns it.
    std::shared_ptr<tv::TVGestureRecognizerDelegate> delegateLink_;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

} // namespace tessel::quillon
