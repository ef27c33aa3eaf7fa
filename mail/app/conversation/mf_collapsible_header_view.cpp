/*
 * Blends a title header between an expanded and a collapsed text block by a progress from 0
 * (expanded) to 1 (collapsed). Scroll callbacks and touches move targetProgress_; the display link
 * springs currentProgress_ towards it and sets the height, and layoutSubviews turns it into
 * alphas, transforms and the super title's size. The spring's velocity is the gap between
 * previousProgress_ and currentProgress_, so code that jumps sets all three values equal. The
 * blocks report back through their delegate calls, which pass on the expanded height and compute
 * xScale_. Widths and margins go the other way, down to the blocks and the super title label.
 */
#include "mail/app/conversation/mf_collapsible_header_view.h"

#include <algorithm>
#include <cmath>

#include "mail/app/content/mf_view_debugging.h"
#include "mail/app/content/mf_interface_direction.h"
#include "platform/composesheet/mf_font_metric_cache.h"
#include "platform/foundation/gnd_notification_center.h"
#include "platform/kdebug/kdebug.h"
#include "platform/touchviews/tv_font.h"

namespace tessel::quillon {
namespace {

constexpr double kEpsilon = kMFCollapsibleHeaderEpsilon;
constexpr uint32_t kCollapseTraceCode = 0x2B8E14E4;
// 17-point super title shrinking to 15.
constexpr double kSuperTitleShrink = 0.11764705882352944;
constexpr double kSuperTitleFontSize = 17;
constexpr double kSpringStiffness = 900;
constexpr double kSpringDamping = 50;

double roundToPixels(double v) { return MFCollapsibleHeaderRoundToPixels(v); }

tv::TVFont expandedFont() {
    return compose::MFFontMetricCache::sharedFontMetricCache().cachedFontForKey(
        MFCollapsibleHeaderView::fontMetricCacheKey("expandedFont"),
        [] { return tv::TVFont::preferredFontForTextStyle(tv::TVFontTextStyle::Body); });
}

tv::TVFont collapsedFont() {
    return compose::MFFontMetricCache::sharedFontMetricCache().cachedFontForKey(
        MFCollapsibleHeaderView::fontMetricCacheKey("collapsedFont"), [] { return tv::TVFont::systemFontOfSize(11); });
}

// The cache key is made from the word alone, not from the value, so each word has to stay with one
// value.
double scaledByExpandedFont(const char* word, double value) {
    return compose::MFFontMetricCache::sharedFontMetricCache().cachedFloatForKey(
        MFCollapsibleHeaderView::fontMetricCacheKey(word), [value] {
            return tv::TVFontMetrics::scaledValueForValue(value, tv::TVFont::preferredContentSizeCategory());
        });
}

// A translation by (t·dx, t·dy), then a scale meeting (sx, sy) at t = 1.
tv::TVAffineTransform progressTransform(double t, double dx, double dy, double sx, double sy) {
    // Linear in t: with dx = -40 and sx = 0.6, t = 0.5 gives a shift of -20 and a scale of 0.8,
    // and t = 0 leaves the block as it is.
    return tv::TVAffineTransform::makeTranslation(t * dx, t * dy).scaled(1 - (1 - sx) * t, 1 - (1 - sy) * t);
}

} // namespace

std::shared_ptr<MFCollapsibleHeaderView> MFCollapsibleHeaderView::initWithFrame(const tv::TVRect& frame) {
    auto header = std::make_shared<MFCollapsibleHeaderView>(Passkey{}, frame);
    // Runs once the header has its shared owner, so the block members are null during
    // construction; contentViewDidCompleteTextLayout checks for that.
    header->createPrimaryViews_();
    return header;
}

MFCollapsibleHeaderView::MFCollapsibleHeaderView(Passkey, const tv::TVRect& frame)
    : tv::TVNavigationBarTitleView(frame) {
    setAutoresizingMask(2); // flexible width
    setHideStandardTitle(true);
    // The callback holds a bare this, so the destructor has to remove the observer.
    gnd::GndNotificationCenter::defaultCenter().addObserver(
        this, compose::MFFontMetricCacheInvalidationNotification, nullptr, [this](const gnd::GndNotification&) {
            updateFontBasedAttributes_();
            setNeedsLayout();
        });
}

// The observer, the display link and the blocks all point back here without owning the header. The
// blocks are shared and may outlive it, so their delegate pointers are cleared as well.
MFCollapsibleHeaderView::~MFCollapsibleHeaderView() {
    gnd::GndNotificationCenter::defaultCenter().removeObserver(this);
    if (displayLink_) displayLink_->invalidate();
    if (contentView_) contentView_->setDelegate(nullptr);
    if (collapsedContentView_) collapsedContentView_->setDelegate(nullptr);
}

void MFCollapsibleHeaderView::createPrimaryViews_() {
    const tv::TVRect blockFrame{0, 0, bounds().width(), 0};
    contentView_ = MFCollapsibleHeaderContentView::initWithFrame(blockFrame);
    contentView_->setDelegate(this);
    contentView_->setNumberOfLines(3);
    contentView_->setIsPrimary(true);
    contentView_->setFont(expandedFont());
    addSubview(contentView_);
    collapsedContentView_ = MFCollapsibleHeaderContentView::initWithFrame(blockFrame);
    collapsedContentView_->setDelegate(this);
    collapsedContentView_->setFont(collapsedFont());
    // This block is added after the expanded one and lies over it; if it took touches, the
    // selectable text below would not get them.
    collapsedContentView_->setUserInteractionEnabled(false);
    collapsedContentView_->setTextAlignment(1);
    collapsedContentView_->setNumberOfLines(1);
    addSubview(collapsedContentView_);
    // The blocks lay their text out in the width they are made with.
    contentView_->setContentWidth(blockFrame.width());
    collapsedContentView_->setContentWidth(blockFrame.width());
    updateFontBasedAttributes_();
    // Created after the blocks are set up; updateSuperTitleLabelLayoutWithBounds_ returns early
    // while it is null.
    superTitleLabel_ = std::make_shared<tv::TVLabel>();
    superTitleLabel_->setFont(tv::TVFont::boldSystemFontOfSize(kSuperTitleFontSize));
    addSubview(superTitleLabel_);
    mf_activateDebugModeIfEnabled(*superTitleLabel_);
    mf_activateDebugModeIfEnabled(*this);
}

// Both baseline distances are only stored by their setters, so each block needs the closing
// reflow(), although setFont has already done one with the old distances.
void MFCollapsibleHeaderView::updateFontBasedAttributes_() {
    contentView_->setFont(expandedFont());
    contentView_->setTopToFirstBaseline(scaledByExpandedFont("contentViewTopToFirstBaseline", 55));
    contentView_->setLastBaselineToBottom(scaledByExpandedFont("contentViewlastBaselineToBottom", 16));
    contentView_->reflow();
    collapsedContentView_->setFont(collapsedFont());
    // These distances are fixed, so the collapsed block comes to 35 + 9 = 44 high whatever its
    // font, apart from pixel rounding; the expanded distances scale with the content size
    // category.
    collapsedContentView_->setTopToFirstBaseline(35);
    collapsedContentView_->setLastBaselineToBottom(9);
    collapsedContentView_->reflow();
}

void MFCollapsibleHeaderView::setDelegate(const std::shared_ptr<MFCollapsibleHeaderViewDelegate>& delegate) {
    delegate_ = delegate;
    // The scroll view is asked for when the delegate is set, and a null delegate drops it.
    hostScrollView_ = delegate ? delegate->hostScrollViewForCollapsibleHeader(*this) : nullptr;
}

void MFCollapsibleHeaderView::setTitle(const std::string& title) {
    if (title == title_) return;
    title_ = title;
    // Set before the text goes in, because laying it out can call
    // contentViewDidLayoutWithContentHeight at once, and that is where the flag is read and
    // cleared.
    titleChanged_ = true;
    contentView_->setText(title_);
    // xScale_ is computed after each block's text layout. The first time the collapsed block still
    // holds the old title; this second layout compares the same title in both.
    collapsedContentView_->setText(title_);
}

void MFCollapsibleHeaderView::setSuperTitle(const std::string& superTitle) {
    if (superTitle == superTitle_) return;
    superTitle_ = superTitle;
    updateSuperTitleLabelLayoutWithBounds_(bounds());
}

double MFCollapsibleHeaderView::contentHeight() const { return contentView_->bounds().height(); }

// An expanded height of 111 and a collapsed one of 44 give 67. It can be zero or less when the
// blocks are about equally high, so code that divides by it checks first.
double MFCollapsibleHeaderView::maximumTravel() const {
    return contentHeight() - collapsedContentView_->bounds().height();
}

// hostScrollViewDidScroll writes targetProgress_ directly instead, so a selection survives the
// scrolling itself and goes when the drag ends.
void MFCollapsibleHeaderView::setTargetProgress(double progress) {
    targetProgress_ = std::clamp(progress, 0.0, 1.0);
    contentView_->clearSelection();
}

void MFCollapsibleHeaderView::setCollapsedAnimated(bool collapsed, bool animated) {
    kdebug::trace(kCollapseTraceCode, 0, 0, 0, 0);
    setTargetProgress(collapsed ? 1 : 0);
    collapsed_ = collapsed;
    if (animated) return; // the spring carries it
    tv::TVView::performWithoutAnimation([&] {
        // With all three equal the spring has neither velocity nor distance left, so the next tick
        // does not move the header away again.
        currentProgress_ = previousProgress_ = targetProgress_;
        updateHeightWithProgress_(currentProgress_);
        setNeedsLayout();
    });
}

// ---- Following the host scroll view ----

void MFCollapsibleHeaderView::hostScrollViewWillBeginDragging(tv::TVScrollView& scrollView) {
    // Kept without the inset, as is the offset it is later subtracted from in
    // hostScrollViewDidScroll.
    initialScrollPosition_ = scrollView.contentOffset().y;
    // Ends any spring movement still under way, so the drag starts from a settled progress.
    currentProgress_ = previousProgress_ = targetProgress_;
}

void MFCollapsibleHeaderView::hostScrollViewDidScroll(tv::TVScrollView& scrollView) {
    const double travel = maximumTravel();
    // Also guards the divisions by travel below.
    if (travel <= kEpsilon) return;
    // Coasting after the finger left follows the committed direction only.
    if (scrollView.isDecelerating() && !scrollView.isTracking()) return;
    const double offset = scrollView.contentOffset().y;
    const double y = offset + scrollView.contentInset().top;
    double candidate;
    // Near the top the scroll position itself is the progress: y = 30 of a travel of 60 gives 0.5.
    // Further down an expanded header counts from where the drag began, so going from 500 to 530
    // gives 0.5 too. A collapsed one keeps its target there.
    if (y < travel) candidate = y / travel;
    else if (!collapsed_) candidate = (offset - initialScrollPosition_) / travel;
    else candidate = targetProgress_;
    // Pulling past the top makes y negative, which counts as fully expanded.
    candidate = std::clamp(candidate, 0.0, 1.0);
    // With a target of 0.4, a candidate of 0.3 is ignored while the velocity is zero or positive
    // and taken when it is negative. Scrolling without a finger can lower the target but not raise
    // it, so it may expand the header and does not collapse it.
    double target;
    // While the finger moves one way the header only moves that way, so
    // small reversals do not make it flicker.
    if (scrollView.isTracking())
        target = scrollView._verticalVelocity() >= 0 ? std::max(targetProgress_, candidate)
                                                     : std::min(targetProgress_, candidate);
    else
        target = std::min(targetProgress_, candidate);
    targetProgress_ = std::clamp(target, 0.0, 1.0);
    if (std::fabs(targetProgress_ - currentProgress_) >= kEpsilon) setNeedsLayout();
}

void MFCollapsibleHeaderView::hostScrollViewWillEndDraggingWithVelocityTargetContentOffset(
    tv::TVScrollView& scrollView, tv::TVPoint velocity, tv::TVPoint* targetContentOffset) {
    const double travel = maximumTravel();
    const double top = scrollView.contentInset().top;
    // Judged by where the scroll will come to rest, or by the present offset when no target is
    // passed.
    const double y = (targetContentOffset ? targetContentOffset->y : scrollView.contentOffset().y) + top;
    bool collapse;
    // With a travel of 60 and a top inset of 100, a target offset of -60 gives y = 40, which is
    // past half: the header collapses and the offset becomes 60 - 100 = -40. A target of -70 gives
    // exactly half, which expands and sends the offset to -100. The epsilon test avoids dividing
    // zero by zero.
    if (y >= 0 && y <= travel) {
        // Never rest half way: settle on whichever end is nearer.
        collapse = travel > kEpsilon && y / travel > 0.5;
        if (targetContentOffset) *targetContentOffset = collapse ? tv::TVPoint{0, travel - top} : tv::TVPoint{0, -top};
    } else if (velocity.y > 0.25) {
        // A rest position outside the collapsing range leaves the offset alone and goes by
        // velocity. Values above 0.25 collapse the header.
        collapse = true;
    } else if (velocity.y <= -0.25) {
        // A quick move back keeps the last committed state, so a collapsed header does not open in
        // the middle of the content.
        collapse = collapsed_;
    } else {
        // A slow release settles on the end nearer to what is shown now.
        collapse = currentProgress_ > 0.5;
    }
    // currentProgress_ is left alone, so the spring covers the remaining distance.
    setTargetProgress(collapse ? 1 : 0);
    collapsed_ = collapse;
    initialScrollPosition_ = kNoDrag;
}

// ---- The spring ----

void MFCollapsibleHeaderView::_displayLinkDidFire(double dt) {
    // A tick without duration would divide by zero in the velocity.
    if (dt <= 0) return;
    // The velocity is previous minus current: with it the progress comes to
    // the target from one side at the usual frame rates.
    const double w = (previousProgress_ - currentProgress_) / dt;
    // From 0 to a target of 1 at 60 ticks a second, the first step is 900 / 3600 = 0.25. On the
    // next, w = -15 and a = 675 + 750 = 1425, so w1 = 8.75 and the step is about 0.146, bringing
    // the progress to about 0.396.
    const double a = (targetProgress_ - currentProgress_) * kSpringStiffness - w * kSpringDamping;
    const double w1 = w + dt * a;
    const double step = dt * w1;
    // Stored after the step is worked out and before the progress moves; the next tick reads its
    // velocity from this pair.
    previousProgress_ = currentProgress_;
    auto host = hostScrollView();
    const bool tracking = host && host->isTracking();
    // Under a finger, steps below 0.1 jump straight to the target so that the header keeps up with
    // the drag. Otherwise the jump happens once the steps have become too small to see.
    if (std::fabs(step) < kEpsilon || (tracking && std::fabs(step) < 0.1)) currentProgress_ = targetProgress_;
    else currentProgress_ += step;
    currentProgress_ = std::clamp(currentProgress_, 0.0, 1.0);
    // Done on each tick with a positive duration, even at rest, so a changed block height or a
    // progress set elsewhere reaches the header's height without a call of its own.
    updateHeightWithProgress_(currentProgress_);
    if (std::fabs(currentProgress_ - previousProgress_) >= kEpsilon) {
        setNeedsLayout();
        layoutIfNeeded();
    }
}

// With heights of 111 and 44, a progress of 0.5 gives 44 + 33.5 = 77.5 on a screen of scale 2. The
// ends give the two block heights.
void MFCollapsibleHeaderView::updateHeightWithProgress_(double progress) {
    const double collapsedHeight = collapsedContentView_->bounds().height();
    setHeight(roundToPixels(collapsedHeight + roundToPixels((1 - progress) * maximumTravel())));
}

// ---- Drawing a progress ----

void MFCollapsibleHeaderView::layoutSubviews() {
    tv::TVNavigationBarTitleView::layoutSubviews();
    const double p = currentProgress_;
    // Each block turns about the start of its first baseline, so scaling
    // keeps that point in place; without layers the frames stay put and the
    // anchor and transform are kept as values.
    for (const auto& block : {contentView_, collapsedContentView_}) {
        const tv::TVRect b = block->bounds();
        const tv::TVPoint first = block->firstCharacterPosition();
        // The anchor is a fraction of the block's size, so an empty side falls back to the middle
        // instead of dividing by zero.
        block->setAnchorPoint({b.width() > 0 ? first.x / b.width() : 0.5,
                               b.height() > 0 ? block->topToFirstBaseline() / b.height() : 0.5});
        block->setFrame({0, 0, b.width(), b.height()});
    }
    contentView_->setAlpha(1 - p);
    collapsedContentView_->setAlpha(p);
    const double dx = collapsedContentView_->firstCharacterPosition().x - contentView_->firstCharacterPosition().x;
    const double dy = collapsedContentView_->topToFirstBaseline() - contentView_->topToFirstBaseline();
    const double sx = xScale_ > 0 ? xScale_ : 1;
    const double expandedCap = contentView_->fontCapHeight();
    // Vertical scale comes from the cap heights and horizontal scale from measured text widths, as
    // two fonts need not differ by the same factor both ways.
    const double sy = expandedCap > 0 && collapsedContentView_->fontCapHeight() > 0
                          ? collapsedContentView_->fontCapHeight() / expandedCap
                          : 1;
    contentView_->setTransform(progressTransform(p, dx, dy, sx, sy));
    // The inverse movement, run backwards: the expanded block has shifted by p·dx while this one
    // is still (1 - p)·dx short of its place, so both first characters share one spot at any
    // progress and the cross-fade does not show two titles side by side.
    collapsedContentView_->setTransform(progressTransform(1 - p, -dx, -dy, 1 / sx, 1 / sy));
    const double s = 1 - p * kSuperTitleShrink;
    superTitleTransform_ = tv::TVAffineTransform::makeScale(s, s).translated(0, -9 * p);
    applySuperTitleTransform_();
}

// TouchViews draws no transforms: the label shows its scale as its point
// size, in the frame the transform would give it about its centre.
void MFCollapsibleHeaderView::applySuperTitleTransform_() {
    // Starts from the stored untransformed frame, not from the label's current one; otherwise the
    // scale would build up with each layout pass.
    const tv::TVAffineTransform t = superTitleTransform_;
    const tv::TVRect f = superTitleFrame_;
    superTitleLabel_->setFont(tv::TVFont::boldSystemFontOfSize(kSuperTitleFontSize * t.a));
    // At a scale of 15/17 a 170-point label becomes 150 wide around the shifted centre, with its
    // font at 15 points to match.
    const double w = f.width() * t.a, h = f.height() * t.d;
    superTitleLabel_->setFrame({f.midX() + t.tx - w / 2, f.midY() + t.ty - h / 2, w, h});
}

// ---- Width, margins, super title ----

void MFCollapsibleHeaderView::boundsSizeDidChange_(tv::TVSize oldSize) {
    const double width = bounds().width();
    // Compared with the width the blocks were laid out for, not with oldSize, so the height
    // changes of a running collapse do not lay the text out again.
    if (std::fabs(width - contentView_->contentWidth()) >= kEpsilon) {
        contentView_->setContentWidth(width);
        collapsedContentView_->setContentWidth(width);
        updateSuperTitleLabelLayoutWithBounds_(bounds());
    }
    tv::TVNavigationBarTitleView::boundsSizeDidChange_(oldSize);
}

tv::TVEdgeInsets MFCollapsibleHeaderView::_contentInsetsWithExclusionRectsWantsUniformHorizontalInsets(
    const std::vector<tv::TVRect>& rects, bool uniform) {
    const tv::TVEdgeInsets margins = layoutMargins();
    const double width = bounds().width();
    const double middle = width / 2;
    // The left union starts at the zero rectangle, the right one at the right edge.
    double leftMaxX = 0;
    double rightMinX = width;
    for (const auto& r : rects) {
        // A rectangle that reaches the middle counts as a right one. In a width of 375 with
        // margins of 16, rectangles spanning 0 to 60 and 335 to 375 give insets of 60 and 40, or
        // 60 on both sides when uniform.
        if (r.maxX() < middle) leftMaxX = std::max(leftMaxX, r.maxX());
        else rightMinX = std::min(rightMinX, r.minX());
    }
    tv::TVEdgeInsets insets{0, std::max(margins.left, leftMaxX), 0, std::max(margins.right, width - rightMinX)};
    if (uniform) insets.left = insets.right = std::max(insets.left, insets.right);
    if (mf_debugModeEnabled(*this)) {
        // The outlines of the previous call go first, or they would pile up with each query.
        for (const auto& v : debugOutlines_) v->removeFromSuperview();
        debugOutlines_.clear();
        for (const auto& r : rects) {
            auto outline = std::make_shared<tv::TVView>(r);
            outline->setBorderWidth(1);
            outline->setBorderColor(tv::TVColor::colorWithRedGreenBlueAlpha(0, 1, 0, 1));
            outline->setUserInteractionEnabled(false);
            addSubview(outline);
            debugOutlines_.push_back(outline);
        }
    }
    return insets;
}

void MFCollapsibleHeaderView::updateContentViewMargins_() {
    contentView_->setLayoutMargins(layoutMargins());
    // Equal insets on both sides keep the centred collapsed title in the middle of the header,
    // even with overlays of different widths.
    const tv::TVEdgeInsets insets = _contentInsetsWithExclusionRectsWantsUniformHorizontalInsets(contentOverlayRects(), true);
    collapsedContentView_->setLayoutMargins(insets);
    // Insets that stay the same skip the super title's layout.
    if (!(insets == collapsedInsets_)) {
        collapsedInsets_ = insets;
        updateSuperTitleLabelLayoutWithBounds_(bounds());
    }
}

bool MFCollapsibleHeaderView::rightToLeft_() const {
    auto w = window();
    // Without a window the direction is unknown and counts as left-to-right.
    return w && mf_prefersRightToLeftInterfaceLayout(*w);
}

double MFCollapsibleHeaderView::_maximumSuperTitleWidthForViewBounds(const tv::TVRect& b) const {
    // The const_cast is needed because in debug mode the call replaces the outline subviews.
    const tv::TVEdgeInsets insets =
        const_cast<MFCollapsibleHeaderView*>(this)->_contentInsetsWithExclusionRectsWantsUniformHorizontalInsets(
            contentOverlayRects(), false);
    // The label is centred, so the trailing inset is taken off twice: 375 with an inset of 40
    // leaves 295. The leading side is not counted, since the back button is given the room the
    // label leaves.
    return b.width() - 2 * (rightToLeft_() ? insets.left : insets.right);
}

void MFCollapsibleHeaderView::updateSuperTitleLabelLayoutWithBounds_(const tv::TVRect& b) {
    if (!superTitleLabel_) return;
    // Laid out untransformed, the transform put back after.
    superTitleLabel_->setFont(tv::TVFont::boldSystemFontOfSize(kSuperTitleFontSize));
    superTitleLabel_->setText(superTitle_);
    superTitleLabel_->sizeToFit();
    tv::TVRect frame = superTitleLabel_->frame();
    // sizeToFit gives the text's natural width; a longer super title is cut to the permitted width
    // before being centred.
    frame.size.width = std::min(frame.width(), _maximumSuperTitleWidthForViewBounds(b));
    frame.origin.x = roundToPixels(b.minX() + (b.width() - frame.width()) / 2);
    // The label draws its line centred top to bottom: its baseline is the
    // ascender below a line-high label's top.
    const tv::TVFont font = superTitleLabel_->font();
    const double baseline = (frame.height() - font.lineHeight()) / 2 + font.ascender();
    // Puts the baseline at 28: a 20-point-high label with a line height of 20 and an ascender of
    // 16 starts at 12.
    frame.origin.y = roundToPixels(28 - baseline);
    superTitleLabel_->setFrame(frame);
    // Has to be stored before applySuperTitleTransform_ runs, which starts from it;
    // transitionOffset_ reads it as well.
    superTitleFrame_ = frame;
    const double leading = rightToLeft_() ? layoutMargins().right : layoutMargins().left;
    // A label starting at 100 with a leading margin of 16 leaves 76 for the button. Being centred,
    // the label has as much room on its right, so minX serves right-to-left layouts too.
    setBackButtonMaximumWidth(frame.minX() - (leading + 8));
    applySuperTitleTransform_();
}

void MFCollapsibleHeaderView::layoutMarginsDidChange() {
    tv::TVNavigationBarTitleView::layoutMarginsDidChange();
    updateContentViewMargins_();
}

void MFCollapsibleHeaderView::contentDidChange() {
    if (window()) updateContentViewMargins_();
}

// ---- Blocks ----

void MFCollapsibleHeaderView::contentViewDidLayoutWithContentHeight(MFCollapsibleHeaderContentView& view,
                                                                   double height) {
    // Both blocks report here, but the header's content height is the expanded block's alone.
    if (&view != contentView_.get()) return;
    if (auto d = delegate()) d->collapsibleHeaderDidChangeContentHeight(*this, height);
    // A new subject is always shown expanded.
    if (titleChanged_) {
        // Cleared before the jump so that one title change expands the header once; later height
        // changes, such as from a new width, keep the collapsed state.
        titleChanged_ = false;
        setCollapsedAnimated(false, false);
    }
}

void MFCollapsibleHeaderView::contentViewDidCompleteTextLayout(MFCollapsibleHeaderContentView&) {
    if (!contentView_ || !collapsedContentView_) return; // still being built
    // Compares the part of the title that both first lines show. If that is 7 bytes, 70 points
    // wide expanded and 42 collapsed, xScale_ is 0.6. A width of zero gives 1.
    const size_t n = std::min(contentView_->indexOfCharacterAtTruncationOrBreakPoint(),
                              collapsedContentView_->indexOfCharacterAtTruncationOrBreakPoint());
    const double expanded = contentView_->widthOfCharactersInRange(0, n);
    xScale_ = expanded > 0 ? collapsedContentView_->widthOfCharactersInRange(0, n) / expanded : 1;
}

// ---- Touches, view tree, transitions ----

void MFCollapsibleHeaderView::touchesEnded(const std::vector<tv::TVTouchPtr>& touches, const tv::TVEvent& event) {
    tv::TVNavigationBarTitleView::touchesEnded(touches, event);
    // A finished touch expands the header and does not toggle it; one that is already expanded
    // keeps its target of 0.
    setCollapsedAnimated(false, true);
}

void MFCollapsibleHeaderView::willMoveToSuperview(tv::TVView* newSuperview) {
    tv::TVNavigationBarTitleView::willMoveToSuperview(newSuperview);
    // The old link goes even when moving straight to another superview, so two links never drive
    // the spring at once. Without a superview there is no link, and an animated change waits until
    // the header is added again.
    if (displayLink_) displayLink_->invalidate();
    displayLink_.reset();
    if (!newSuperview) return;
    displayLink_ = layers::DisplayLink::displayLinkWithCallback(
        [this](layers::DisplayLink& link) { _displayLinkDidFire(link.duration()); });
    displayLink_->addToMainRunLoop();
}

tv::TVAffineTransform MFCollapsibleHeaderView::transitionOffset_(int location) const {
    if (location != 1 && location != 2) return tv::TVAffineTransform::identity();
    const tv::TVRect label = superTitleFrame_;
    const tv::TVEdgeInsets m = layoutMargins();
    const double width = bounds().width();
    const bool rtl = rightToLeft_();
    // Location 1 is the leading margin and 2 the trailing one. Left-to-right, with a width of 375,
    // margins of 16 and a label starting at 100, they give -84 and 259. The offset is measured on
    // the super title but moves the whole header.
    double dx;
    if (location == 1) dx = rtl ? (width - m.right) - label.maxX() : m.left - label.minX();
    else dx = rtl ? m.left - label.maxX() : (width - m.right) - label.minX();
    return tv::TVAffineTransform::makeTranslation(dx, 0);
}

void MFCollapsibleHeaderView::_navigationBarTransitionWillBegin(int kind, bool willBeDisplayed) {
    setAlpha(willBeDisplayed ? 0 : 1);
    // Kind 0 brings the header in from the trailing side and kind 1 from the leading side; other
    // kinds just fade.
    setTransform(willBeDisplayed ? transitionOffset_(kind == 1 ? 1 : kind == 0 ? 2 : 0)
                                 : tv::TVAffineTransform::identity());
}

void MFCollapsibleHeaderView::_performNavigationBarTransition(int kind, bool willBeDisplayed) {
    setAlpha(willBeDisplayed ? 1 : 0);
    // The sides are swapped against the start: a header that leaves goes out opposite to where one
    // of the same kind comes in.
    setTransform(willBeDisplayed ? tv::TVAffineTransform::identity()
                                 : transitionOffset_(kind == 1 ? 2 : kind == 0 ? 1 : 0));
}

void MFCollapsibleHeaderView::_navigationBarTransitionCompleted(int, bool) {
    // Restores the header whichever way the transition went, so one that was faded out is visible
    // when it is used again.
    setTransform(tv::TVAffineTransform::identity());
    setAlpha(1);
}

} // namespace tessel::quillon
