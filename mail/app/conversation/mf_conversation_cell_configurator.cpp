/*
 * Answers what cell and size each message gets, and runs the animated growth of a message being
 * opened. The expansion record picks between the two reuse identifiers and between the two
 * heights, while the size record gives the width and the expanded height, so both have to be up to
 * date before an item is reloaded. A size query writes the expansion record when there is none.
 * Expanding a cell sets the animating flag and later a timestamp, and those two decide whether a
 * further height change joins the shared animator.
 */
#include "mail/app/conversation/mf_conversation_cell_configurator.h"

#include "mail/app/conversation/mf_collapsed_message_cell.h"
#include "mail/app/conversation/mf_conversation_view_flow_layout.h"
#include "mail/app/conversation/mf_expanded_message_cell.h"

namespace tessel::quillon {

namespace {
constexpr double kHeightChangeDuration = 0.5;
constexpr double kHighlightDuration = 0.45;
constexpr double kUnhighlightDuration = 0.4;
// Height changes this soon after an expansion animate along with it.
constexpr auto kFollowUpWindow = std::chrono::seconds(1);
} // namespace

std::shared_ptr<MFConversationCellConfigurator> MFConversationCellConfigurator::initWithCollectionView(
    std::shared_ptr<tv::TVCollectionView> collectionView) {
    return std::make_shared<MFConversationCellConfigurator>(std::move(collectionView));
}

MFConversationCellConfigurator::MFConversationCellConfigurator(std::shared_ptr<tv::TVCollectionView> collectionView)
    : collectionView_(std::move(collectionView)), expansion_(this) {
    // Both identifiers have to be registered before cellForItemAtIndexPathLoadingContext()
    // dequeues by them; with no collection view there is nothing to register with.
    if (!collectionView_) return;
    collectionView_->registerClassForCellWithReuseIdentifier<MFExpandedMessageCell>(kExpandedMessageCell);
    collectionView_->registerClassForCellWithReuseIdentifier(
        [](const std::string&) { return std::make_shared<MFCollapsedMessageCell>(); }, kCollapsedMessageCell);
}

const tv::TVViewPropertyAnimatorPtr& MFConversationCellConfigurator::heightChangeAnimator() {
    // Kept after it is made, so an expansion and the height changes that follow it run on one
    // animator instead of competing ones.
    if (!animator_) animator_ = std::make_shared<tv::TVViewPropertyAnimator>(kHeightChangeDuration, 1.0);
    return animator_;
}

void MFConversationCellConfigurator::setDisplayMetrics(MFMessageDisplayMetricsRef metrics) {
    if (MFDisplayMetricsEqual(metrics, metrics_)) return;
    // Stored before the walk, because the block hands each cell metrics_ and not the argument,
    // which has been moved from. Cells that are off screen get the new metrics when they are next
    // dequeued.
    metrics_ = std::move(metrics);
    enumerateVisibleCellsWithBlock([this](const MFConversationViewCellRef& cell, size_t, bool&) {
        cell->setDisplayMetrics(metrics_);
    });
}

MFConversationViewCellRef MFConversationCellConfigurator::cellForItemAtIndexPathLoadingContext(
    const tv::TVIndexPath& path, const compose::MFMessageLoadingContextRef& context) {
    auto d = delegate();
    const std::string id = d ? d->cellConfiguratorMessageIdAtIndexPath(*this, path) : std::string();
    // A message with no record yet is dequeued collapsed; the layout has
    // normally asked its size (which records it) first.
    const char* identifier = messageWithIdIsExpanded(id) ? kExpandedMessageCell : kCollapsedMessageCell;
    auto cell = std::dynamic_pointer_cast<MFConversationViewCell>(
        collectionView_->dequeueReusableCellWithReuseIdentifierForIndexPath(identifier, path));
    // Store, metrics and loading context go in before the delegate is told, so its callback works
    // on a cell that already has all three.
    cell->setContactStore(contactStore_);
    cell->setDisplayMetrics(metrics_);
    cell->setMessageLoadingContext(context);
    if (d) d->cellConfiguratorDidConfigureCellAtIndexPath(*this, cell, path);
    return cell;
}

bool MFConversationCellConfigurator::messageWithIdIsExpanded(const std::string& messageID) const {
    // A message without a record counts as not expanded here; only sizeForItemAtIndexPath() asks
    // the delegate and settles it.
    return expansion_.expansionStatusForCellWithMessageID(messageID) == MFConversationViewCellExpansionStatusExpanded;
}

// The width comes from the size record in both states, and only the height depends on expansion.
// With a recorded size of 390 by 620 and a default collapsed height of 88, the result is 390 by
// 620 when expanded and 390 by 88 when collapsed.
tv::TVSize MFConversationCellConfigurator::sizeForItemAtIndexPath(const tv::TVIndexPath& path) {
    auto d = delegate();
    if (!d) return {0, 0};
    const auto id = d->cellConfiguratorMessageIdAtIndexPath(*this, path);
    bool expanded;
    switch (expansion_.expansionStatusForCellWithMessageID(id)) {
    case MFConversationViewCellExpansionStatusExpanded: expanded = true; break;
    case MFConversationViewCellExpansionStatusCollapsed: expanded = false; break;
    default:
        expanded = d->cellConfiguratorMessageAtIndexPathShouldBeExpanded(*this, path);
        // Writing the answer down keeps the size and the cell class in agreement: the dequeue that
        // follows reads this record.
        expansion_.setMessageWithIDExpanded(id, expanded);
        break;
    }
    const auto display = sizes_.displaySizeForCellWithMessageID(id);
    // Collapsed cells have height 0 until metrics have been set.
    const double collapsed = metrics_ ? MFCollapsedMessageCell::defaultHeightWithDisplayMetrics(*metrics_) : 0;
    return {display.width, expanded ? display.height : collapsed};
}

// The index is the position among all visible cells, and cells of other classes are skipped but
// still counted: for one such cell followed by two message cells, the block sees 1 and 2.
void MFConversationCellConfigurator::enumerateVisibleCellsWithBlock(const CellBlock& block) {
    if (!collectionView_) return;
    bool stop = false;
    size_t index = 0;
    for (const auto& c : collectionView_->visibleCells()) {
        if (auto cell = std::dynamic_pointer_cast<MFConversationViewCell>(c)) block(cell, index, stop);
        if (stop) return;
        ++index;
    }
}

// Passes on the visible index, not a count of expanded cells: if the first and fourth visible
// cells are expanded, the block gets 0 and 3. Setting stop ends the outer walk too, as it is the
// same variable.
void MFConversationCellConfigurator::enumerateExpandedCellsWithBlock(const CellBlock& block) {
    enumerateVisibleCellsWithBlock([&](const MFConversationViewCellRef& cell, size_t index, bool& stop) {
        if (cell->isExpanded()) block(cell, index, stop);
    });
}

void MFConversationCellConfigurator::resetCaches() {
    expansion_.resetRecord();
    sizes_.resetAllCellSizes();
    // Without a timestamp the follow-up window is closed, so an expansion from before the reset no
    // longer draws later height changes into an animation.
    lastExpansion_.reset();
}

void MFConversationCellConfigurator::_setCellAtIndexPathHighlightedAnimatedCompletion(
    const tv::TVIndexPath& path, bool highlighted, bool animated, std::function<void(bool)> completion) {
    auto cell = collectionView_ ? std::dynamic_pointer_cast<MFConversationViewCell>(
                                      collectionView_->cellForItemAtIndexPath(path))
                                : nullptr;
    if (!cell) return;
    // Holds the cell strongly, so it outlives the animation even if the collection view lets go of
    // it.
    auto change = [cell, highlighted] {
        cell->setTransformScale(highlighted ? kHighlightScale : 1);
        cell->setHighlighted(highlighted);
    };
    if (animated) {
        tv::TVView::animateWithDurationDelayOptions(highlighted ? kHighlightDuration : kUnhighlightDuration, 0, 0, change,
                                                    completion);
        return;
    }
    change();
    // Without animation the completion runs before this method returns, and is told the change
    // finished.
    if (completion) completion(true);
}

void MFConversationCellConfigurator::expandCellAtIndexPathAnimatedHighlightFirst(const tv::TVIndexPath& path,
                                                                                  bool animated, bool highlightFirst) {
    auto d = delegate();
    if (!d || !collectionView_) return;
    const auto id = d->cellConfiguratorMessageIdAtIndexPath(*this, path);
    const double target = d->cellConfiguratorTargetHeightForExpandingCellAtIndexPath(*this, path);
    // Size and expansion are recorded ahead of the reload, which will ask for both. A target of 0
    // or less leaves the recorded size as it is.
    if (target > 0) sizes_.setIntrinsicSizeForCellWithMessageID({collectionView_->frame().width(), target}, id);
    expansion_.setMessageWithIDExpanded(id, true);
    auto layout = std::dynamic_pointer_cast<MFConversationViewFlowLayout>(collectionView_->collectionViewLayout());
    if (layout) {
        // The layout learns which item grows, and by what offset, before the batch update begins;
        // the completion below clears both again.
        layout->setExpandingIndexPath(path);
        layout->setAnimationOffset(d->cellConfiguratorAnimationOffsetForExpandingCellAtIndexPath(*this, path));
    }
    // The animator belongs to this object, so a strong reference in its completion would be a
    // cycle that keeps both alive.
    std::weak_ptr<MFConversationCellConfigurator> weak = weak_from_this();
    const auto& animator = heightChangeAnimator();
    animator->addCompletion([weak](tv::TVViewAnimatingPosition position) {
        auto self = weak.lock();
        if (!self || position != tv::TVViewAnimatingPosition::End) return;
        if (auto l = std::dynamic_pointer_cast<MFConversationViewFlowLayout>(self->collectionView_->collectionViewLayout())) {
            l->setExpandingIndexPath(std::nullopt);
            l->setAnimationOffset({0, 0});
        }
        self->animatingHeightChange_ = false;
    });
    animatingHeightChange_ = true;
    auto grow = [weak, path] {
        auto self = weak.lock();
        if (!self) return;
        const auto& a = self->heightChangeAnimator();
        a->addAnimations([&] {
            self->collectionView_->performBatchUpdatesCompletion([&] {
                self->collectionView_->reloadItemsAtIndexPaths({path});
                // Stamped as the reload is issued, not when the expansion was asked for, so time
                // spent on the highlight does not use up the follow-up window.
                self->lastExpansion_ = Clock::now();
            });
        });
        a->startAnimation();
    };
    // highlightFirst has an effect only together with animated; then the growth waits for the
    // highlight to finish.
    if (animated && highlightFirst)
        _setCellAtIndexPathHighlightedAnimatedCompletion(path, true, true, [grow](bool) { grow(); });
    else
        grow();
}

bool MFConversationCellConfigurator::animatePendingHeightChangesIfNecessary() {
    // With no timestamp this is zero, which the strict comparison below rejects, leaving the flag
    // alone to decide. For example, 0.4 s after an expansion the change animates; after 1.3 s,
    // with the flag clear, the method returns false.
    const auto since = lastExpansion_ ? Clock::now() - *lastExpansion_ : Clock::duration::zero();
    if (!animatingHeightChange_ && !(since > Clock::duration::zero() && since < kFollowUpWindow)) return false;
    const auto& a = heightChangeAnimator();
    // The batch names no items: it is there for heights that have changed already.
    a->addAnimations([&] { collectionView_->performBatchUpdatesCompletion([] {}); });
    a->startAnimation();
    return true;
}

void MFConversationCellConfigurator::expansionTrackerDidChangeCollapsingAllowed(MFConversationViewCellExpansionTracker&,
                                                                               bool) {
    // Either direction of the change affects every cell, so the new value is not passed on and no
    // paths are named.
    if (auto d = delegate()) d->cellConfiguratorDidInvalidateConfigurationForCellsAtIndexPaths(*this, std::nullopt);
}

} // namespace tessel::quillon
