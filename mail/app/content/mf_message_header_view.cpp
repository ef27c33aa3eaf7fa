/*
 * Keeps two orders in step: the header's own block list and the arranged subviews of the stack it
 * derives from, so adding, removing and pinning change both. Metrics, message and flags flow down
 * from the header to its blocks, and a block added later is handed the current metrics and message
 * on insertion. A layout pass runs top down: the delegate is told, the stack places the blocks,
 * then the separator policy is applied. A block only marks its constants as stale when something
 * changes and recomputes them in its own next layout. Without metrics the header places nothing.
 */
#include "mail/app/content/mf_message_header_view.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>

#include "mail/app/content/separator_layer.h"
#include "mail/app/content/mf_view_debugging.h"
#include "mail/app/model/tv_color_quillon.h"
#include "platform/composesheet/mf_accessibility.h"
#include "platform/log/log.h"

namespace tessel::quillon {

namespace {

const log::Logger& headerLog() {
    static const log::Logger logger("com.corvex.quillon", "MessageHeaderView");
    return logger;
}

// No colour, white or clear: nothing a separator would set apart.
bool isPlainBackground(const std::optional<tv::TVColor>& color) {
    // The empty case has to come first, since the other two tests read the colour's value. Zero
    // alpha counts as clear whatever the hue.
    return !color || *color == tv::TVColor::whiteColor() || color->alpha == 0;
}

} // namespace

// ---- The block base ----

MFMessageHeaderViewBlock::MFMessageHeaderViewBlock() = default;

// Called by `make` after construction, because the virtual calls below would not reach a derived
// block's overrides from the base constructor. The large-text flag is read before the views are
// created, so `createPrimaryViews` can already choose by it. `didInitialize` comes last, so what a
// block sets there wins over the separator defaults.
void MFMessageHeaderViewBlock::initWithFrame(tv::TVRect frame) {
    if (initialized_) return;
    initialized_ = true;
    setFrame(frame);
    usingLargeTextLayout_ = compose::MFAccessibilityLargeTextEnabled();
    setPreservesSuperviewLayoutMargins(true);
    setBackgroundColor(tv::TVColor::whiteColor());
    createPrimaryViews();
    initializePrimaryLayoutConstraints();
    setSeparatorDrawsFlushWithLeadingEdge(false);
    setSeparatorDrawsFlushWithTrailingEdge(true);
    didInitialize();
}

void MFMessageHeaderViewBlock::createPrimaryViews() {
    separator_ = std::make_shared<SeparatorLayer>();
    addSubview(separator_);
}

void MFMessageHeaderViewBlock::initializePrimaryLayoutConstraints() {
    // Starting values that hold until the first `updateConstraints` with metrics.
    guideWidth_ = 32;
    guideTrailing_ = 0;
}

void MFMessageHeaderViewBlock::updateConstraints() {
    // The flag is cleared even when there are no metrics yet; `setDisplayMetrics` raises it again
    // once they arrive, so the constants are still computed.
    needsUpdateConstraints_ = false;
    if (!metrics_) return;
    guideWidth_ = metrics_->avatarDiameterForCurrentContentSize();
    const double t = layoutMargins().right;
    // Negative means inside the trailing edge. With a right margin of 20 and a minimum spacing of
    // 8, a flush separator gives -max(8, 10) = -10, otherwise -20. With a margin of 12 the flush
    // case gives -max(8, 2) = -8, so the spacing is the least inset there.
    guideTrailing_ = metrics_->prefersFlushSeparator() ? -std::max(metrics_->minHorizontalSpacing(), t - 10) : -t;
}

void MFMessageHeaderViewBlock::setNeedsUpdateConstraints() {
    needsUpdateConstraints_ = true;
    setNeedsLayout();
}

void MFMessageHeaderViewBlock::updateConstraintsIfNeeded() {
    if (needsUpdateConstraints_) updateConstraints();
}

void MFMessageHeaderViewBlock::setDisplayMetrics(MFMessageDisplayMetricsRef metrics) {
    if (MFDisplayMetricsEqual(metrics, metrics_)) return;
    metrics_ = std::move(metrics);
    setNeedsUpdateConstraints();
}

// Only the flag is refreshed here; views already made are not rebuilt, so a block whose layout
// depends on it must react in its own override.
void MFMessageHeaderViewBlock::traitCollectionDidChange(const tv::TVTraitCollection* previous) {
    tv::TVView::traitCollectionDidChange(previous);
    usingLargeTextLayout_ = compose::MFAccessibilityLargeTextEnabled();
}

void MFMessageHeaderViewBlock::setSeparatorIsHidden(bool hidden) {
    separatorIsHidden_ = hidden;
    // There is no separator before `createPrimaryViews` has run, or if an override does not call
    // the base; the flag is kept all the same.
    if (separator_) separator_->setHidden(hidden);
}

void MFMessageHeaderViewBlock::setSeparatorDrawsFlushWithLeadingEdge(bool flush) {
    // The member starts out false, so without the "have" flag a first call with false would look
    // like no change and never request an update.
    if (haveLeading_ && flush == flushLeading_) return;
    haveLeading_ = true;
    flushLeading_ = flush;
    setNeedsUpdateConstraints();
}

void MFMessageHeaderViewBlock::setSeparatorDrawsFlushWithTrailingEdge(bool flush) {
    if (haveTrailing_ && flush == flushTrailing_) return;
    haveTrailing_ = true;
    flushTrailing_ = flush;
    setNeedsUpdateConstraints();
}

void MFMessageHeaderViewBlock::prepareForReuse() { context_.reset(); }

void MFMessageHeaderViewBlock::displayMessage(const compose::MFMessageLoadingContextRef& context) { context_ = context; }

void MFMessageHeaderViewBlock::setMessageFlagsConversationFlags(uint64_t, uint64_t) {}

tv::TVRect MFMessageHeaderViewBlock::trailingAccessoryViewLayoutGuide() const {
    const double width = bounds().width();
    // For a block 320 wide, a guide width of 32 and a trailing constant of -20, the column starts
    // at 268 and ends at 300.
    return {width + guideTrailing_ - guideWidth_, 0, guideWidth_, bounds().height()};
}

double MFMessageHeaderViewBlock::separatorLeading() const { return flushLeading_ ? 0 : layoutMargins().left + 1; }

double MFMessageHeaderViewBlock::separatorTrailing() const {
    const double width = bounds().width();
    return flushTrailing_ ? width : width - layoutMargins().right;
}

void MFMessageHeaderViewBlock::layoutSubviews() {
    // Must precede any use of the guide constants, which may be stale until now.
    updateConstraintsIfNeeded();
    tv::TVView::layoutSubviews();
    if (!separator_) return;
    const double height = SeparatorLayer::separatorHeight();
    const double leading = separatorLeading();
    // Sits on the block's bottom edge. With margins of 16 and no flush end, a 320 wide block gets
    // a line from 17 to 304, so 287 wide. In a block only 20 wide the ends would cross (17 and 4),
    // hence the floor of zero.
    separator_->setFrame({leading, bounds().height() - height, std::max(0.0, separatorTrailing() - leading), height});
}

// ---- The header view ----

MFMessageHeaderView::MFMessageHeaderView() {
    setBackgroundColor(tv::TVColor::clearColor());
    setTranslatesAutoresizingMaskIntoConstraints(false);
    setPreservesSuperviewLayoutMargins(true);
    setDistribution(tv::TVStackViewDistribution::Fill);
    setAxis(tv::TVLayoutConstraintAxis::Vertical);
}

ptrdiff_t MFMessageHeaderView::indexOf_(const MFMessageHeaderViewBlock* block) const {
    for (size_t i = 0; i < blocks_.size(); ++i)
        if (blocks_[i].get() == block) return static_cast<ptrdiff_t>(i);
    return -1;
}

void MFMessageHeaderView::insertArranged_(const MFMessageHeaderViewBlockRef& block, size_t index) {
    // The stack appends only: take the later ones off and put them back.
    std::vector<tv::TVViewPtr> later;
    // A copy, so taking views off below does not shift the indexes being read. Inserting X at 1
    // into A, B, C takes off B and C, appends X, then appends B and C again, giving A, X, B, C.
    const auto arranged = arrangedSubviews();
    for (size_t i = index; i < arranged.size(); ++i) later.push_back(arranged[i]);
    for (const auto& v : later) removeArrangedSubview(v.get());
    addArrangedSubview(block);
    for (const auto& v : later) addArrangedSubview(v);
}

void MFMessageHeaderView::addHeaderBlockAnimated(const MFMessageHeaderViewBlockRef& block, bool animated) {
    insertHeaderBlockAtIndexAnimated(block, blocks_.size(), animated);
}

void MFMessageHeaderView::insertHeaderBlockAtIndexAnimated(const MFMessageHeaderViewBlockRef& block, size_t index,
                                                           bool animated) {
    if (!block || indexOf_(block.get()) >= 0) return;
    // Keeps the pinned block on top. With three blocks, one of them pinned, index 0 becomes 1 and
    // index 2 becomes 3, the end; index 3 already means the end and stays.
    if (index < blocks_.size() && pinned_ && block != pinned_) ++index;
    index = std::min(index, blocks_.size());
    blocks_.insert(blocks_.begin() + static_cast<ptrdiff_t>(index), block);
    // Metrics go in before the message, so a block can rely on them while it fills its views.
    block->setDisplayMetrics(metrics_);
    if (context_) block->displayMessage(context_);
    if (!animated) {
        insertArranged_(block, index);
        return;
    }
    // Starts behind its predecessor and slides down into place.
    insertSubviewAtIndex(block, 0);
    block->setFrame(animationFrameForBlockAtIndex(*block, index));
    // Places the block's own content at the starting frame first, so that the animation moves a
    // finished block.
    block->layoutIfNeeded();
    insertArranged_(block, index);
    runLayoutAnimation_(nullptr);
}

void MFMessageHeaderView::removeHeaderBlockAnimated(const MFMessageHeaderViewBlockRef& block, bool animated) {
    if (!block) return;
    const ptrdiff_t index = indexOf_(block.get());
    if (index < 0) return;
    // Removal also unpins; adding the block again later does not pin it again.
    if (block == pinned_) pinned_.reset();
    if (!animated) {
        blocks_.erase(blocks_.begin() + index);
        removeArrangedSubview(block.get());
        block->removeFromSuperview();
        return;
    }
    // The list drops it at once; the view leaves once it has moved out,
    // unless it was put back meanwhile.
    blocks_.erase(blocks_.begin() + index);
    removeArrangedSubview(block.get());
    block->setFrame(animationFrameForBlockAtIndex(*block, static_cast<size_t>(index)));
    // The header is held weakly so a running animation does not keep it alive, while the block is
    // held strongly so that it still exists when it has to leave the view tree.
    std::weak_ptr<MFMessageHeaderView> weak = std::static_pointer_cast<MFMessageHeaderView>(shared_from_this());
    runLayoutAnimation_([weak, block](bool) {
        auto self = weak.lock();
        if (self && self->indexOf_(block.get()) < 0) block->removeFromSuperview();
    });
}

// Blocks still moving out from an earlier animated removal are no longer in the list; their own
// completion takes them off.
void MFMessageHeaderView::removeAllHeaderBlocksAnimated(bool) {
    pinned_.reset();
    for (const auto& block : blocks_) {
        removeArrangedSubview(block.get());
        block->removeFromSuperview();
    }
    blocks_.clear();
}

void MFMessageHeaderView::setHeaderBlocksAnimated(const std::vector<MFMessageHeaderViewBlockRef>& blocks, bool animated) {
    if (blocks == blocks_) return;
    if (blocks_.empty()) {
        for (const auto& block : blocks) addHeaderBlockAnimated(block, animated);
        return;
    }
    std::vector<size_t> removed, added;
    MFDiffWithArray(blocks_, blocks, removed, added);
    // Removal erases from `blocks_`, so the diff's indexes are only valid against this copy. Going
    // from A, B, C to B, D gives removed 0 and 2 and added 1: C and A leave, then D is appended.
    const auto old = blocks_;
    for (auto it = removed.rbegin(); it != removed.rend(); ++it) removeHeaderBlockAnimated(old[*it], animated);
    for (size_t index : added) addHeaderBlockAnimated(blocks[index], animated);
}

void MFMessageHeaderView::setPinnedBlock(const MFMessageHeaderViewBlockRef& block) {
    if (block == pinned_) return;
    pinned_ = block;
    // Null only unpins; the order stays as it is.
    if (!block) return;
    const ptrdiff_t index = indexOf_(block.get());
    if (index < 0) {
        constexpr const char* kMessage = "Blocks must be added to MFMessageHeaderViewBlock before they can be pinned.";
        headerLog().fault("%{public}s", kMessage);
        std::fprintf(stderr, "%s\n", kMessage);
        std::abort();
    }
    if (index == 0) return;
    // The list and the arranged views are changed together. A block pinned before is not removed,
    // it just becomes the second one.
    blocks_.erase(blocks_.begin() + index);
    blocks_.insert(blocks_.begin(), block);
    removeArrangedSubview(block.get());
    insertArranged_(block, 0);
    setNeedsLayout();
}

void MFMessageHeaderView::displayMessage(const compose::MFMessageLoadingContextRef& context) {
    // After `prepareForReuse` the same context passes this test again, because the stored one was
    // dropped.
    if (context == context_) return;
    context_ = context;
    for (const auto& block : blocks_) block->displayMessage(context_);
    setNeedsLayout();
}

void MFMessageHeaderView::setMessageFlagsConversationFlags(uint64_t messageFlags, uint64_t conversationFlags) {
    messageFlags_ = messageFlags;
    conversationFlags_ = conversationFlags;
    for (const auto& block : blocks_) block->setMessageFlagsConversationFlags(messageFlags, conversationFlags);
}

void MFMessageHeaderView::setDisplayMetrics(MFMessageDisplayMetricsRef metrics) {
    if (MFDisplayMetricsEqual(metrics, metrics_)) return;
    metrics_ = std::move(metrics);
    for (const auto& block : blocks_) block->setDisplayMetrics(metrics_);
    setNeedsLayout();
}

void MFMessageHeaderView::setBounds(const tv::TVRect& bounds) {
    tv::TVStackView::setBounds(bounds);
    // Told after the base call, so the delegate reads the new geometry. A delegate that sets the
    // frame or bounds from this callback re-enters it and must stop by itself.
    if (delegate_) delegate_->headerViewDidChangeHeight(*this);
}

void MFMessageHeaderView::setFrame(const tv::TVRect& frame) {
    tv::TVStackView::setFrame(frame);
    if (delegate_) delegate_->headerViewDidChangeHeight(*this);
}

tv::TVRect MFMessageHeaderView::animationFrameForBlockAtIndex(const MFMessageHeaderViewBlock& block,
                                                             size_t index) const {
    double bottom = 0;
    bool collapse = false;
    // Valid for both uses: on insertion the block is already in the list, on removal it is already
    // out, and either way its predecessor is at `index - 1`.
    if (index > 0 && index - 1 < blocks_.size()) {
        const auto& before = blocks_[index - 1];
        bottom = before->frame().maxY();
        const auto colour = before->backgroundColor();
        collapse = colour && mf_isTranslucent(*colour);
    }
    const double height = collapse ? 0 : block.bounds().height();
    // With a predecessor ending at 120 and a block 40 high, the frame starts at 80 and ends at
    // 120. Behind a translucent predecessor it is a line at 120, as the block would show through.
    // At index 0 it lies from -40 to 0, above the header.
    return {0, bottom - height, bounds().width(), height};
}

void MFMessageHeaderView::runLayoutAnimation_(std::function<void(bool)> completion) {
    // `shared_from_this` requires the header to be owned by a shared pointer.
    std::weak_ptr<MFMessageHeaderView> weak = std::static_pointer_cast<MFMessageHeaderView>(shared_from_this());
    tv::TVView::animateWithDurationDelayOptions(
        kLayoutAnimationDuration, 0, 0,
        [weak] {
            if (auto self = weak.lock()) self->layoutIfNeeded();
        },
        std::move(completion));
}

void MFMessageHeaderView::layoutSubviews() {
    // Told even when there are no metrics and the pass ends right after.
    if (delegate_) delegate_->headerViewWillLayoutSubviews(*this);
    if (!metrics_) return;
    tv::TVStackView::layoutSubviews();
    mf_activateDebugModeIfEnabled(*this);
    applySeparatorPolicy_();
}

// Needs metrics, which `layoutSubviews` has checked. It runs on each pass, and the trailing-edge
// setter ignores an unchanged value, so a repeated pass does not mark the blocks stale again.
void MFMessageHeaderView::applySeparatorPolicy_() {
    const bool flush = metrics_->prefersFlushSeparator();
    for (size_t i = 0; i < blocks_.size(); ++i) {
        const auto& block = blocks_[i];
        // Tested before the pinned case, so a lone pinned block counts as the last one and `i + 1`
        // below stays in range. The bottom line shows in a compact layout, or else only if the
        // bottom separator is set flush with the leading edge.
        if (i + 1 == blocks_.size()) {
            block->setSeparatorIsHidden(metrics_->hasCompactLayout() ? false : !bottomFlushLeading_);
            block->setSeparatorDrawsFlushWithTrailingEdge(flush);
        } else if (block == pinned_) {
            // The pinned block's line depends on the block beneath it: a plain background there
            // hides it, a coloured one shows it.
            block->setSeparatorIsHidden(isPlainBackground(blocks_[i + 1]->backgroundColor()));
            block->setSeparatorDrawsFlushWithTrailingEdge(true);
        } else {
            block->setSeparatorIsHidden(false);
            block->setSeparatorDrawsFlushWithTrailingEdge(flush);
        }
    }
}

} // namespace tessel::quillon
