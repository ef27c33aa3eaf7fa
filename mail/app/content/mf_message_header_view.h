// MFMessageHeaderView: the stack of header blocks above a message body (the
// participants, the mailbox sash, the message information, a draft's
// fields, the banners). It owns their order, keeps one optional pinned
// block on top, hands every block the same message, flags and display
// metrics, draws the separators between blocks by one policy and tells its
// delegate of every bounds change. MFMessageHeaderViewBlock is the base of
// every block. Main thread only.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "mail/app/content/mf_message_display_metrics.h"
#include "platform/composesheet/mf_message_loading_context.h"
#include "platform/touchviews/tv_controls.h"
#include "platform/touchviews/tv_view.h"

namespace tessel::quillon {

class SeparatorLayer;

class MFMessageHeaderViewBlock : public tv::TVView {
public:
    MFMessageHeaderViewBlock();
    // Made through here: the block's views need the block to exist first.
    template <class Block = MFMessageHeaderViewBlock, class... Args>
    static std::shared_ptr<Block> make(tv::TVRect frame = {}, Args&&... args) {
        auto block = std::make_shared<Block>(std::forward<Args>(args)...);
        block->MFMessageHeaderViewBlock::initWithFrame(frame);
        return block;
    }
    std::string className() const override { return "MFMessageHeaderViewBlock"; }
    // Reads the large-text setting, white background, the primary views and
    // constraints, the separator inset at the leading end, flush at the
    // trailing one. Safe to call once.
    void initWithFrame(tv::TVRect frame);
    bool isInitialized() const { return initialized_; }

    // Run last by `initWithFrame`, for what a kind sets over the base's
    // start (nothing in the base).
    virtual void didInitialize() {}
    virtual void createPrimaryViews();
    virtual void initializePrimaryLayoutConstraints();
    // Refreshes the constants from the metrics.
    virtual void updateConstraints();
    void setNeedsUpdateConstraints();
    bool needsUpdateConstraints() const { return needsUpdateConstraints_; }
    void updateConstraintsIfNeeded();

    const MFMessageDisplayMetricsRef& displayMetrics() const { return metrics_; }
    // Equal metrics change nothing.
    virtual void setDisplayMetrics(MFMessageDisplayMetricsRef metrics);
    void traitCollectionDidChange(const tv::TVTraitCollection* previous) override;
    bool separatorIsHidden() const { return separatorIsHidden_; }
    virtual void setSeparatorIsHidden(bool hidden);
    bool separatorDrawsFlushWithLeadingEdge() const { return flushLeading_; }
    virtual void setSeparatorDrawsFlushWithLeadingEdge(bool flush);
    bool separatorDrawsFlushWithTrailingEdge() const { return flushTrailing_; }
    virtual void setSeparatorDrawsFlushWithTrailingEdge(bool flush);
    bool usingLargeTextLayout() const { return usingLargeTextLayout_; }
    virtual void prepareForReuse();
    const compose::MFMessageLoadingContextRef& messageLoadingContext() const { return context_; }
    virtual void displayMessage(const compose::MFMessageLoadingContextRef& context);
    virtual void setMessageFlagsConversationFlags(uint64_t messageFlags, uint64_t conversationFlags);

    const std::shared_ptr<SeparatorLayer>& separator() const { return separator_; }
    // The trailing accessory column (status indicators, the sash icon), in
    // the block's coordinates, and its two constants: width, and distance
    // from the trailing edge (negative: inside).
    tv::TVRect trailingAccessoryViewLayoutGuide() const;
    double trailingAccessoryViewLayoutGuideWidth() const { return guideWidth_; }
    double trailingAccessoryViewLayoutGuideTrailing() const { return guideTrailing_; }
    // Where the separator's ends sit, from the block's leading edge.
    double separatorLeading() const;
    double separatorTrailing() const;

    void layoutSubviews() override;

private:
    bool initialized_ = false;
    bool separatorIsHidden_ = false;
    bool flushLeading_ = false;
    bool flushTrailing_ = false;
    bool haveLeading_ = false, haveTrailing_ = false;
    bool usingLargeTextLayout_ = false;
    bool needsUpdateConstraints_ = false;
    compose::MFMessageLoadingContextRef context_;
    MFMessageDisplayMetricsRef metrics_;
    std::shared_ptr<SeparatorLayer> separator_;
    double guideWidth_ = 32;
    double guideTrailing_ = 0;
};
using MFMessageHeaderViewBlockRef = std::shared_ptr<MFMessageHeaderViewBlock>;
// The name the conversation's code knows the block base by.
using MFMessageHeaderBlock = MFMessageHeaderViewBlock;
using MFMessageHeaderBlockRef = MFMessageHeaderViewBlockRef;

class MFMessageHeaderView;

class MFMessageHeaderViewDelegate {
public:
    virtual ~MFMessageHeaderViewDelegate() = default;
    virtual void headerViewDidChangeHeight(MFMessageHeaderView& headerView) = 0;
    // Before the blocks are placed: the owner may size the header to them.
    virtual void headerViewWillLayoutSubviews(MFMessageHeaderView& headerView) { (void)headerView; }
};

class MFMessageHeaderView : public tv::TVStackView {
public:
    MFMessageHeaderView();
    std::string className() const override { return "MFMessageHeaderView"; }

    const std::vector<MFMessageHeaderViewBlockRef>& headerBlocks() const { return blocks_; }
    void addHeaderBlockAnimated(const MFMessageHeaderViewBlockRef& block, bool animated);
    // Behind a pinned block an index short of the count moves down by one.
    void insertHeaderBlockAtIndexAnimated(const MFMessageHeaderViewBlockRef& block, size_t index, bool animated);
    void removeHeaderBlockAnimated(const MFMessageHeaderViewBlockRef& block, bool animated);
    // Always at once.
    void removeAllHeaderBlocksAnimated(bool animated);
    // Blocks kept keep their order; new ones follow them.
    void setHeaderBlocks(const std::vector<MFMessageHeaderViewBlockRef>& blocks) { setHeaderBlocksAnimated(blocks, false); }
    void setHeaderBlocksAnimated(const std::vector<MFMessageHeaderViewBlockRef>& blocks, bool animated);

    const MFMessageHeaderViewBlockRef& pinnedBlock() const { return pinned_; }
    // The block must be in the list already; it moves to the top.
    void setPinnedBlock(const MFMessageHeaderViewBlockRef& block);
    // The conversation's names for the same.
    const MFMessageHeaderViewBlockRef& pinnedHeaderBlock() const { return pinned_; }
    void setPinnedHeaderBlock(const MFMessageHeaderViewBlockRef& block) { setPinnedBlock(block); }

    const compose::MFMessageLoadingContextRef& messageLoadingContext() const { return context_; }
    void setMessageLoadingContext(const compose::MFMessageLoadingContextRef& context) { context_ = context; }
    void displayMessage(const compose::MFMessageLoadingContextRef& context);
    uint64_t messageFlags() const { return messageFlags_; }
    uint64_t conversationFlags() const { return conversationFlags_; }
    void setMessageFlagsConversationFlags(uint64_t messageFlags, uint64_t conversationFlags);
    const MFMessageDisplayMetricsRef& displayMetrics() const { return metrics_; }
    void setDisplayMetrics(MFMessageDisplayMetricsRef metrics);
    bool bottomSeparatorDrawsFlushWithLeadingEdge() const { return bottomFlushLeading_; }
    void setBottomSeparatorDrawsFlushWithLeadingEdge(bool flush) {
        bottomFlushLeading_ = flush;
        setNeedsLayout();
    }
    MFMessageHeaderViewDelegate* delegate() const { return delegate_; }
    void setDelegate(MFMessageHeaderViewDelegate* delegate) { delegate_ = delegate; }
    // Drops the loading context; the blocks keep theirs.
    void prepareForReuse() { context_.reset(); }

    // Every call tells the delegate, changed or not.
    void setBounds(const tv::TVRect& bounds);
    void setFrame(const tv::TVRect& frame) override;
    // Nothing at all without display metrics.
    void layoutSubviews() override;

    // Where a block at `index` starts an animated insertion (and ends an
    // animated removal): its bottom on its predecessor's, across the whole
    // width, of no height behind a translucent predecessor.
    tv::TVRect animationFrameForBlockAtIndex(const MFMessageHeaderViewBlock& block, size_t index) const;
    // The spring the blocks move by.
    static constexpr float kLayoutAnimationDuration = 0.35f;
    static constexpr double kLayoutAnimationDamping = 1.0;

private:
    void insertArranged_(const MFMessageHeaderViewBlockRef& block, size_t index);
    void applySeparatorPolicy_();
    void runLayoutAnimation_(std::function<void(bool)> completion);
    ptrdiff_t indexOf_(const MFMessageHeaderViewBlock* block) const;

    std::vector<MFMessageHeaderViewBlockRef> blocks_;
    MFMessageHeaderViewBlockRef pinned_;
    compose::MFMessageLoadingContextRef context_;
    MFMessageDisplayMetricsRef metrics_;
    MFMessageHeaderViewDelegate* delegate_ = nullptr;
    bool bottomFlushLeading_ = false;
    uint64_t messageFlags_ = 0;
    uint64_t conversationFlags_ = 0;
};

// The indexes removed from `before` and added in `after`, by the longest
// common run of equal elements (each ascending).
template <class T>
void MFDiffWithArray(const std::vector<T>& before, const std::vector<T>& after, std::vector<size_t>& removed,
                     std::vector<size_t>& added) {
    const size_t n = before.size(), m = after.size();
    std::vector<std::vector<size_t>> lcs(n + 1, std::vector<size_t>(m + 1, 0));
    for (size_t i = n; i-- > 0;)
        for (size_t j = m; j-- > 0;)
            lcs[i][j] = before[i] == after[j] ? lcs[i + 1][j + 1] + 1 : std::max(lcs[i + 1][j], lcs[i][j + 1]);
    removed.clear();
    added.clear();
    size_t i = 0, j = 0;
    while (i < n && j < m) {
        if (before[i] == after[j]) {
            ++i;
            ++j;
        } else if (lcs[i + 1][j] >= lcs[i][j + 1]) {
            removed.push_back(i++);
        } else {
            added.push_back(j++);
        }
    }
    while (i < n) removed.push_back(i++);
    while (j < m) added.push_back(j++);
}

} // namespace tessel::quillon
