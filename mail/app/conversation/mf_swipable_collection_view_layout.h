// MFSwipableCollectionViewLayout: the conversation's flow layout with swipe
// actions on its items. It is the swipe machinery's host over the
// collection view it lays out: a horizontal pan on an item uncovers the
// actions its swipe delegate gives for that side, and one item at a time
// stays open. Main thread.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "mail/app/conversation/mf_conversation_view_flow_layout.h"
#include "mail/app/conversation/mf_swipe_handler.h"

namespace tessel::quillon {

class MFSwipableCollectionViewLayout;

class MFSwipableCollectionViewLayoutDelegate {
public:
    virtual ~MFSwipableCollectionViewLayoutDelegate() = default;
    // Revealed by a swipe to the right.
    virtual std::vector<MFSwipeActionRef> swipableCollectionViewLayoutLeadingSwipeActionsForItemAtIndexPath(
        MFSwipableCollectionViewLayout& layout, const tv::TVIndexPath& indexPath) = 0;
    // Revealed by a swipe to the left.
    virtual std::vector<MFSwipeActionRef> swipableCollectionViewLayoutTrailingSwipeActionsForItemAtIndexPath(
        MFSwipableCollectionViewLayout& layout, const tv::TVIndexPath& indexPath) = 0;
    virtual void swipableCollectionViewLayoutWillBeginSwipeAtIndexPath(MFSwipableCollectionViewLayout& layout,
                                                                      const tv::TVIndexPath& indexPath) {
        (void)layout; (void)indexPath;
    }
};

class MFSwipableCollectionViewLayout : public MFConversationViewFlowLayout, public MFSwipeActionHost {
public:
    MFSwipableCollectionViewLayout();
    ~MFSwipableCollectionViewLayout() override;

    std::shared_ptr<MFSwipableCollectionViewLayoutDelegate> swipeDelegate() const { return swipeDelegate_.lock(); }
    // Not owned.
    void setSwipeDelegate(const std::shared_ptr<MFSwipableCollectionViewLayoutDelegate>& delegate) {
        swipeDelegate_ = delegate;
    }
    // Puts the swipe recognizers on the collection view the layout lays out
    // now; once, the first time it has one.
    void installSwipeHandling();
    bool hasSwipeHandling() const { return configurator_ && configurator_->swipeHandler(); }
    MFSwipeActionUIConfigurator& configurator() { return *configurator_; }

    // The item with open actions.
    std::optional<tv::TVIndexPath> swipedIndexPath() const;
    // Opens the item's trailing actions, or (none) closes the open item.
    void setSwipedIndexPathAnimatedCompletion(const std::optional<tv::TVIndexPath>& indexPath, bool animated,
                                              std::function<void()> completion);

    // MFSwipeActionHost.
    std::shared_ptr<tv::TVView> gestureRecognizerView() override { return view_.lock(); }
    std::shared_ptr<tv::TVView> itemContainerView() override { return view_.lock(); }
    std::shared_ptr<tv::TVView> viewForItemAtIndexPath(const tv::TVIndexPath& indexPath) override;
    std::optional<tv::TVIndexPath> indexPathForTouchLocation(tv::TVPoint location) override;
    std::vector<MFSwipeActionRef> leadingSwipeActionsForItemAtIndexPath(const tv::TVIndexPath& p) override;
    std::vector<MFSwipeActionRef> trailingSwipeActionsForItemAtIndexPath(const tv::TVIndexPath& p) override;
    // A conversation's rows leave through the list model's batch, not here.
    void animateForDestructiveActionAtIndexPathWithSwipeInfoCompletion(const MFSwipeActionRef& action,
                                                                     const tv::TVIndexPath& indexPath,
                                                                     const MFSwipeInfo& info,
                                                                     std::function<void(bool)> completion) override;
    // Only while this layout lays the items out.
    bool swipeMayBeginForItemAtIndexPath(const tv::TVIndexPath& p) override;
    void swipeWillBeginForItemAtIndexPath(const tv::TVIndexPath& p) override;

private:
    std::weak_ptr<MFSwipableCollectionViewLayoutDelegate> swipeDelegate_;
    std::weak_ptr<tv::TVView> view_;
    std::unique_ptr<MFSwipeActionUIConfigurator> configurator_;
};
using MFSwipableCollectionViewLayoutRef = std::shared_ptr<MFSwipableCollectionViewLayout>;

} // namespace tessel::quillon
