// MFConversationCellConfigurator: which kind of cell each message of the
// conversation gets (expanded or collapsed), its configuration and size,
// the press highlight, and the animated growth of a message being
// expanded, with the height changes that follow right after it joining
// the same animation. Main thread.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "mail/app/conversation/mf_conversation_view_cell.h"
#include "mail/app/conversation/mf_conversation_view_cell_expansion_tracker.h"
#include "mail/app/conversation/mf_conversation_view_cell_size_tracker.h"
#include "platform/touchviews/tv_view_property_animator.h"

namespace tessel::quillon {

class MFConversationCellConfigurator;

// The conversation view.
class MFConversationCellConfiguratorDelegate {
public:
    virtual ~MFConversationCellConfiguratorDelegate() = default;
    // The ID is the key of both the expansion and the size record, so a message must give the same
    // one on every call, wherever its index path moves.
    virtual std::string cellConfiguratorMessageIdAtIndexPath(MFConversationCellConfigurator& c,
                                                             const tv::TVIndexPath& path) = 0;
    // Asked only while the expansion record has nothing for the message.
    virtual bool cellConfiguratorMessageAtIndexPathShouldBeExpanded(MFConversationCellConfigurator& c,
                                                                    const tv::TVIndexPath& path) = 0;
    // The last step before the cell is handed to the collection view.
    virtual void cellConfiguratorDidConfigureCellAtIndexPath(MFConversationCellConfigurator& c,
                                                             const MFConversationViewCellRef& cell,
                                                             const tv::TVIndexPath& path) = 0;
    // None: every cell.
    virtual void cellConfiguratorDidInvalidateConfigurationForCellsAtIndexPaths(
        MFConversationCellConfigurator& c, const std::optional<std::vector<tv::TVIndexPath>>& paths) = 0;
    // 0 or less: not known yet.
    virtual double cellConfiguratorTargetHeightForExpandingCellAtIndexPath(MFConversationCellConfigurator& c,
                                                                          const tv::TVIndexPath& path) = 0;
    // Asked once per expansion, after the target height, and only if the collection view uses an
    // MFConversationViewFlowLayout.
    virtual tv::TVSize cellConfiguratorAnimationOffsetForExpandingCellAtIndexPath(MFConversationCellConfigurator& c,
                                                                                 const tv::TVIndexPath& path) = 0;
};

// Must be owned by a shared_ptr: the expansion animation reaches back through weak_from_this(),
// which locks to null on an object that is not, and the growth would then do nothing.
class MFConversationCellConfigurator : public MFConversationViewCellExpansionTrackerDelegate,
                                       public std::enable_shared_from_this<MFConversationCellConfigurator> {
public:
    using Clock = std::chrono::system_clock;
    // Reuse identifiers, one per cell class; the constructor registers both and the expansion
    // record chooses between them.
    static constexpr const char* kExpandedMessageCell = "kExpandedMessageCell";
    static constexpr const char* kCollapsedMessageCell = "kCollapsedMessageCell";
    // Given to a highlighted cell; an unhighlighted one gets 1. For a cell 400 points wide it
    // takes off 8 points, 4 on each side.
    static constexpr double kHighlightScale = 0.98;

    static std::shared_ptr<MFConversationCellConfigurator> initWithCollectionView(
        std::shared_ptr<tv::TVCollectionView> collectionView);
    // Public so that make_shared can call it; initWithCollectionView() is the way to get an object
    // with the ownership the class needs.
    explicit MFConversationCellConfigurator(std::shared_ptr<tv::TVCollectionView> collectionView);

    void setDelegate(const std::shared_ptr<MFConversationCellConfiguratorDelegate>& d) { delegate_ = d; }
    // Null once the delegate is gone. Methods lock it once and keep that reference for the whole
    // call, so it cannot disappear between two questions.
    std::shared_ptr<MFConversationCellConfiguratorDelegate> delegate() const { return delegate_.lock(); }
    MFConversationViewCellExpansionTracker& expansionTracker() { return expansion_; }
    MFConversationViewCellSizeTracker& sizeTracker() { return sizes_; }
    const MFCachingContactStoreRef& contactStore() const { return contactStore_; }
    // Unlike setDisplayMetrics(), this does not touch visible cells; the store is given to cells
    // as they are dequeued.
    void setContactStore(MFCachingContactStoreRef store) { contactStore_ = std::move(store); }
    const std::shared_ptr<tv::TVCollectionView>& collectionView() const { return collectionView_; }
    const MFMessageDisplayMetricsRef& displayMetrics() const { return metrics_; }
    // Equal metrics change nothing; new ones reach every visible cell.
    void setDisplayMetrics(MFMessageDisplayMetricsRef metrics);
    const std::optional<Clock::time_point>& lastAnimatedExpansionTimestamp() const { return lastExpansion_; }
    // Opens the follow-up window at the given time; none closes it.
    void setLastAnimatedExpansionTimestamp(std::optional<Clock::time_point> t) { lastExpansion_ = t; }
    bool animatingHeightChange() const { return animatingHeightChange_; }
    // While set, animatePendingHeightChangesIfNecessary() animates whatever the timestamp says.
    void setAnimatingHeightChange(bool a) { animatingHeightChange_ = a; }
    // Made on first use: 0.5 s, damping 1.
    const tv::TVViewPropertyAnimatorPtr& heightChangeAnimator();
    // Setting null makes the next heightChangeAnimator() build the default one again.
    void setHeightChangeAnimator(tv::TVViewPropertyAnimatorPtr a) { animator_ = std::move(a); }

    MFConversationViewCellRef cellForItemAtIndexPathLoadingContext(const tv::TVIndexPath& path,
                                                                   const compose::MFMessageLoadingContextRef& context);
    bool messageWithIdIsExpanded(const std::string& messageID) const;
    tv::TVSize sizeForItemAtIndexPath(const tv::TVIndexPath& path);

    using CellBlock = std::function<void(const MFConversationViewCellRef& cell, size_t index, bool& stop)>;
    // Set stop to true to end the walk after the current cell.
    void enumerateVisibleCellsWithBlock(const CellBlock& block);
    void enumerateExpandedCellsWithBlock(const CellBlock& block);
    // Forgets expansion, sizes and the last expansion time together. The delegate is then asked
    // again, message by message, which should start expanded.
    void resetCaches();

    // Does nothing when no message cell is on screen at the path.
    void setCellAtIndexPathHighlightedAnimated(const tv::TVIndexPath& path, bool highlighted, bool animated) {
        _setCellAtIndexPathHighlightedAnimatedCompletion(path, highlighted, animated, nullptr);
    }
    void _setCellAtIndexPathHighlightedAnimatedCompletion(const tv::TVIndexPath& path, bool highlighted, bool animated,
                                                          std::function<void(bool)> completion);
    // Needs both a delegate and a collection view, and does nothing without them.
    void expandCellAtIndexPathAnimatedHighlightFirst(const tv::TVIndexPath& path, bool animated, bool highlightFirst);
    // Returns true when it has started the animation itself, false when the change falls outside
    // any expansion and the caller has to apply it.
    bool animatePendingHeightChangesIfNecessary();

    void expansionTrackerDidChangeCollapsingAllowed(MFConversationViewCellExpansionTracker& tracker,
                                                    bool allowed) override;

private:
    std::shared_ptr<tv::TVCollectionView> collectionView_;
    // Weak, so the configurator does not keep its delegate alive.
    std::weak_ptr<MFConversationCellConfiguratorDelegate> delegate_;
    // Constructed with a pointer to this object, which it calls back when collapsing is allowed or
    // forbidden; being a member, it cannot outlive that pointer.
    MFConversationViewCellExpansionTracker expansion_;
    MFConversationViewCellSizeTracker sizes_;
    MFCachingContactStoreRef contactStore_;
    MFMessageDisplayMetricsRef metrics_;
    tv::TVViewPropertyAnimatorPtr animator_;
    // Time of the last expansion's reload, none before the first and after resetCaches().
    std::optional<Clock::time_point> lastExpansion_;
    // True from the moment an expansion is requested, before any highlight, until the animator's
    // completion reports the end position.
    bool animatingHeightChange_ = false;
};
using MFConversationCellConfiguratorRef = std::shared_ptr<MFConversationCellConfigurator>;

} // namespace tessel::quillon
