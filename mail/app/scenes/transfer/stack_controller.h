// A small card-pile engine: a default card (what was on screen before
// stacking began) and a stack of cards, one per item, inside one container
// view. Each element runs its own state machine; the controller decides
// where each element should be and the element takes itself there. The
// engine knows nothing of mail: items are opaque objects, compared by
// identity. Main thread only.
#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/foundation/gnd_notification_center.h"
#include "platform/runloop/runloop.h"
#include "platform/touchviews/tv_navigation_bar_title_view.h"
#include "platform/touchviews/tv_view.h"

namespace tessel::quillon {

// Posted by a data source when an item's content has loaded; object = the item.
inline constexpr const char* kStackDataSourceDidLoadItemData = "StackDataSourceDidLoadItemData";

enum StackElementState : int32_t {
    StackElementStateAnimating = 0,
    StackElementStateInvisible = 1,
    StackElementStateFullsize = 2,
    StackElementStateDimmed = 3,
    StackElementStateStacked = 4,
    StackElementStateOffscreen = 5,
    StackElementStateUnderneath = 6,
};
// The word an element's description prints for a state.
std::string stackElementStateName(StackElementState state);

using StackItem = std::shared_ptr<void>;

class StackController;
class StackElement;

class StackDataSource {
public:
    virtual ~StackDataSource() = default;
    virtual tv::TVViewPtr stackContainerViewForStackController(StackController&) = 0;
    virtual tv::TVEdgeInsets stackContainerViewEdgeInsetsForStackController(StackController&) = 0;
    virtual StackItem defaultItemForStackController(StackController&) = 0;
    virtual tv::TVViewPtr stackControllerViewForItem(StackController&, const StackItem& item) = 0;
    virtual bool stackControllerIsDataLoadedForItemInView(StackController&, const StackItem& item, const tv::TVViewPtr& view) = 0;
    virtual void stackControllerLoadDataForItemInView(StackController&, const StackItem& item, const tv::TVViewPtr& view) = 0;
};

// Every message optional: the defaults do nothing.
class StackDelegate {
public:
    virtual ~StackDelegate() = default;
    virtual void stackControllerWillStartStackingViews(StackController&) {}
    virtual void stackControllerDidStopStackingViews(StackController&) {}
    virtual void stackControllerWillStartAnimatingViews(StackController&) {}
    virtual void stackControllerDidStopAnimatingViews(StackController&) {}
    virtual void stackControllerDataLoadTimedOutInViewForItem(StackController&, const tv::TVViewPtr&, const StackItem&) {}
    virtual void stackControllerWillStackViewForItem(StackController&, const tv::TVViewPtr&, const StackItem&) {}
    virtual void stackControllerWillDisplayViewForItem(StackController&, const tv::TVViewPtr&, const StackItem&) {}
    virtual void stackControllerWillRemoveViewForItem(StackController&, const StackItem&) {}
};

// What an element asks of its controller.
class StackElementDelegate {
public:
    virtual ~StackElementDelegate() = default;
    virtual tv::TVViewPtr stackContainerView() = 0;
    virtual tv::TVEdgeInsets stackContainerViewEdgeInsets() = 0;
    virtual int64_t maximumStackElementDepth() const = 0;
    virtual bool stackIsTerminating() const = 0;
    virtual tv::TVViewPtr viewForStackElement(StackElement&) = 0;
    virtual tv::TVViewPtr viewBelowStackElement(StackElement&) = 0;
    virtual void stackElementWillRemoveView(StackElement&, const tv::TVViewPtr& view) = 0;
    virtual void stackElementCurrentStateDidChangeFromTo(StackElement&, StackElementState from, StackElementState to) = 0;
    virtual void stackElementTargetStateDidChangeFromTo(StackElement&, StackElementState from, StackElementState to) = 0;
};

// Scale and translation of a card at a depth inside a card area of the
// given size (pure geometry, shared by the element and its tests).
struct StackCardGeometry {
    double scaleX = 1, scaleY = 1, translateX = 0, translateY = 0;
};
StackCardGeometry stackCardGeometry(tv::TVSize area, int64_t depth, double pixelScale);
// Border alpha of a card at a depth: 0.4 less 0.05 a level, 0.2 from depth 4 on.
double stackBorderAlphaForDepth(int64_t depth);
// Length and delay of the alpha animation of a card crossing the deepest
// visible level while its position moves from depth `from` to `to`.
struct StackFadeTiming {
    double duration = 0, delay = 0;
};
StackFadeTiming stackFadeOutTiming(int64_t from, int64_t to, int64_t maximumDepth);
StackFadeTiming stackFadeInTiming(int64_t from, int64_t to, int64_t maximumDepth);

class StackElement : public std::enable_shared_from_this<StackElement> {
public:
    static constexpr double kTransitionDuration = 0.35;

    StackElement(StackItem item, StackElementState state);
    ~StackElement();

    const StackItem& item() const { return item_; }
    StackElementDelegate* delegate() const { return delegate_; }
    void setDelegate(StackElementDelegate* delegate) { delegate_ = delegate; }

    StackElementState previousState() const { return previousState_; }
    StackElementState currentState() const { return currentState_; }
    void setCurrentState(StackElementState state);
    StackElementState nextState() const { return nextState_; }
    int64_t nextDepth() const { return nextDepth_; }
    StackElementState targetState() const { return targetState_; }
    void setTargetState(StackElementState state);
    int64_t targetDepth() const { return targetDepth_; }
    void setTargetDepth(int64_t depth) { targetDepth_ = depth; }
    void setNextStateNextDepthAnimated(StackElementState state, int64_t depth, bool animated);

    bool isVisible() const;
    bool isAnimating() const;
    tv::TVViewPtr itemView() { return itemViewCreateIfNeeded(true); }
    tv::TVViewPtr itemViewCreateIfNeeded(bool create);
    void removeView();
    void removeItemView();

    // Dimming is a multiply-colour effect of the card; `isDimmed` says
    // whether the effect is on (its colour is `dimmingColor`).
    void setDimmedAnimated(bool dimmed, bool animated);
    void removeDimmingFilter();
    bool isDimmed() const { return dimmed_; }
    static tv::TVColor dimmingColor();

    // Where the card is laid out: the transform applied to the frame the
    // card had when it was obtained (scale about its centre, then move).
    const tv::TVAffineTransform& itemTransform() const { return transform_; }
    std::string description() const;

    // Layout.
    void updateItemView(const tv::TVViewPtr& view, bool onStack, bool adjustSubviewIndex, int64_t stackDepth);
    double borderWidthWithStackDepth(int64_t depth) const;
    tv::TVColor borderColorWithStackDepth(int64_t depth) const;
    tv::TVAffineTransform stackTransformWithDepth(int64_t depth, tv::TVPoint translation = {}) const;
    tv::TVPoint offStackTranslation() const;

private:
    void hide(bool animated);
    void showFullsize(bool animated);
    void showDimmed(bool animated);
    void moveIntoStack(bool animated);
    void moveOutFromStack(bool animated);
    void fadeOutUnderneathStack(bool animated, int64_t previousDepth);
    void fadeInUnderneathStack(bool animated, int64_t previousDepth);
    void beginAnimationToState(StackElementState state, double duration, bool beginsFromCurrentState, bool animated,
                               const std::function<void()>& animations, const std::function<void(bool)>& completion = {});
    void applyTransform(const tv::TVViewPtr& view, const tv::TVAffineTransform& transform);
    tv::TVSize stackContainerSize() const;

    StackElementDelegate* delegate_ = nullptr;
    StackItem item_;
    tv::TVViewPtr itemView_;
    tv::TVRect baseFrame_;
    tv::TVViewPtr dimmingAnimationView_;
    // The dimming effect on screen: over an opaque card, multiplying by a
    // grey equals black laid over at one minus that grey's level.
    tv::TVViewPtr dimmingOverlayView_;
    void removeDimmingOverlay_();
    tv::TVAffineTransform transform_;
    bool dimmed_ = false;
    StackElementState previousState_, currentState_, nextState_, targetState_;
    int64_t nextDepth_ = 0, targetDepth_ = 0;
};

using StackElementPtr = std::shared_ptr<StackElement>;

class StackController : public StackElementDelegate, public std::enable_shared_from_this<StackController> {
public:
    static constexpr double kCoalesceWindow = 0.3;
    static constexpr double kCoalesceDelay = 0.1;
    static constexpr double kDataLoadTimeout = 0.05;

    StackController();
    ~StackController() override;

    void setDataSource(StackDataSource* source) { dataSource_ = source; }
    StackDataSource* dataSource() const { return dataSource_; }
    void setDelegate(StackDelegate* delegate) { delegate_ = delegate; }
    StackDelegate* delegate() const { return delegate_; }

    void displayStackedViewsForItemsAnimated(std::vector<StackItem> items, bool animated);
    void removeStackedViews(bool animated);
    bool hasStackedItems() const { return !stackedItems_.empty(); }
    bool isAnimating() const { return isAnimating_; }
    const StackItem& defaultItem() const { return defaultItem_; }
    const std::vector<StackItem>& itemsToDisplay() const { return itemsToDisplay_; }
    void setItemsToDisplay(std::vector<StackItem> items) { itemsToDisplay_ = std::move(items); }
    bool animateStateTransitions() const { return animateStateTransitions_; }
    int64_t maximumNumberOfVisibleStackElements() const { return 5; }
    int64_t maximumStackElementDepth() const override { return 4; }

    // For those who watch the pile: the items now stacked (last = top) and
    // the element of an item, if any.
    const std::vector<StackItem>& stackedItems() const { return stackedItems_; }
    StackElementPtr stackElementForItem(const StackItem& item) const;
    size_t stackElementCount() const { return elements_.size(); }
    bool hasPendingDisplayUpdate() const { return displayTimer_ != nullptr; }

    // StackElementDelegate
    tv::TVViewPtr stackContainerView() override { return container_; }
    tv::TVEdgeInsets stackContainerViewEdgeInsets() override { return insets_; }
    bool stackIsTerminating() const override { return isTerminating_; }
    tv::TVViewPtr viewForStackElement(StackElement& element) override { return stackedViewForItem(element.item()); }
    tv::TVViewPtr viewBelowStackElement(StackElement& element) override;
    void stackElementWillRemoveView(StackElement& element, const tv::TVViewPtr& view) override;
    void stackElementCurrentStateDidChangeFromTo(StackElement&, StackElementState from, StackElementState to) override;
    void stackElementTargetStateDidChangeFromTo(StackElement&, StackElementState from, StackElementState to) override;

private:
    tv::TVViewPtr stackedViewForItem(const StackItem& item);
    static void* keyForItem(const StackItem& item) { return item.get(); }
    bool isDefaultItem(const StackItem& item) const { return item.get() == defaultItem_.get(); }
    StackElementPtr stackElementForItemCreateIfNeeded(const StackItem& item, bool create);
    void removeStackElement(const StackElementPtr& element);
    void addStackedItem(const StackItem& item);
    void setNeedsToUpdateDisplayedItemsImmediately(bool needed, bool immediately);
    void updateDisplayedItems();
    void beginTransaction() { ++transactionCount_; }
    void endTransaction();
    void setNeedsToUpdateStackElements();
    void updateStackElements();
    void updateStackElement(StackElement& element);
    bool isDataAvailableForStackElementLoadIfNeeded(StackElement& element, bool load);
    bool isAnyStackElementBeingStacked() const;
    void setIsAnimating(bool animating);
    void updateIsAnimating();
    void stackDataSourceDidLoadItemData(const void* object);
    runloop::TimerPtr schedule(double seconds, std::function<void()> fn, const runloop::Mode& mode);

    StackDataSource* dataSource_ = nullptr;
    StackDelegate* delegate_ = nullptr;
    tv::TVViewPtr container_;
    tv::TVEdgeInsets insets_;
    StackItem defaultItem_;
    std::vector<StackItem> itemsToDisplay_;
    std::vector<StackItem> stackedItems_;
    std::vector<StackItem> orderedItems_;
    std::map<void*, StackElementPtr> elements_;
    std::map<void*, std::chrono::steady_clock::time_point> loadRequestDates_;
    std::optional<std::chrono::steady_clock::time_point> lastDisplayedItemsUpdateRequest_;
    uint64_t transactionCount_ = 0;
    bool updateNeeded_ = false;
    bool loadingData_ = false;
    bool animateStateTransitions_ = false;
    bool isAnimating_ = false;
    bool isTerminating_ = false;
    bool isSuspended_ = false;
    bool itemsBecameStacked_ = false;
    runloop::TimerPtr displayTimer_;
    runloop::TimerPtr elementsTimer_;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
    gnd::GndObserverToken loadObserver_ = 0;
};

} // namespace tessel::quillon
