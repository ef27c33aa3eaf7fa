#include "mail/app/scenes/tiltedtabs/mf_tilted_tab_item_view.h"

#include <limits>
#include <optional>

namespace tessel::quillon {

using tv::TVRect;

namespace {
std::optional<bool> gHighQualityOverride;
// The curve the overview's fades use in place of the platform's private one.
constexpr uint32_t kTabFadeOptions = 0x50000;
constexpr double kTabFadeDuration = 0.22;
} // namespace

bool MFWayfarerTabsUsesHighGraphicsQuality() {
    if (gHighQualityOverride) return *gHighQualityOverride;
    // Every device this system runs on draws at the full quality level.
    static const bool high = true;
    return high;
}

void MFWayfarerTabsSetHighGraphicsQualityForTesting(bool high) { gHighQualityOverride = high; }

// ---- TabGradientView ----

TabGradientView::TabGradientView(const TVRect& frame) : tv::TVView(frame) {
    setUserInteractionEnabled(false);
    setOpaque(false);
}

void TabGradientView::drawContent(tv::TVGraphics& graphics) const {
    if (!gradient_.colors.empty()) gradient_.drawInRect(graphics, bounds());
}

// ---- MFTiltedTabCloseButton ----

void MFTiltedTabCloseButton::initializeViews() {
    imageView_ = std::make_shared<tv::TVImageView>(bounds());
    imageView_->setUserInteractionEnabled(false);
    addSubview(imageView_);
    _updateImageAlpha();
}

void MFTiltedTabCloseButton::setCloseImage(tv::TVImagePtr image) {
    setImageForState(image, tv::TVControlStateNormal);
    if (imageView_) imageView_->setImage(std::move(image));
}

void MFTiltedTabCloseButton::setHighlighted(bool highlighted) {
    const bool changed = highlighted != isHighlighted();
    tv::TVButton::setHighlighted(highlighted);
    if (!changed) return;
    // Pressing shows at once; letting go fades back.
    lastHighlightDuration_ = highlighted ? 0 : highlightAnimationDuration_;
    tv::TVView::animateWithDurationDelayOptions(lastHighlightDuration_, 0, kTabFadeOptions,
                                                [this] { _updateImageAlpha(); });
}

void MFTiltedTabCloseButton::layoutSubviews() {
    tv::TVButton::layoutSubviews();
    if (imageView_)
        imageView_->setFrame(tv::TVEdgeInsetsInsetRect(TVRect{0, 0, bounds().width(), bounds().height()},
                                                       imageEdgeInsets_));
    _updateImageAlpha();
}

void MFTiltedTabCloseButton::setNormalImageAlpha(double alpha) {
    normalImageAlpha_ = alpha;
    _updateImageAlpha();
}

void MFTiltedTabCloseButton::setHighlightedImageAlpha(double alpha) {
    highlightedImageAlpha_ = alpha;
    _updateImageAlpha();
}

void MFTiltedTabCloseButton::_updateImageAlpha() {
    if (imageView_) imageView_->setAlpha(isHighlighted() ? highlightedImageAlpha_ : normalImageAlpha_);
}

// ---- MFTouchDownTapRecognizer ----

MFTouchDownTapRecognizer::MFTouchDownTapRecognizer(Action action) : tv::TVGestureRecognizer(std::move(action)) {
    delaysTouchesEnded_ = false;
    setCancelsTouchesInView(false);
}

void MFTouchDownTapRecognizer::report_() {
    if (touchdownAction_) touchdownAction_(*this);
}

void MFTouchDownTapRecognizer::touchesBegan(const std::vector<tv::TVTouchPtr>& touches, const tv::TVEvent&) {
    count_ += touches.size();
    // Where the finger came down, in the view's coordinates.
    if (!touches.empty()) testLocation_ = touches.front()->locationInView(view().get());
    report_();
}

void MFTouchDownTapRecognizer::touchesEnded(const std::vector<tv::TVTouchPtr>& touches, const tv::TVEvent&) {
    count_ -= std::min(count_, touches.size());
    report_();
}

void MFTouchDownTapRecognizer::touchesCancelled(const std::vector<tv::TVTouchPtr>& touches, const tv::TVEvent&) {
    count_ -= std::min(count_, touches.size());
    report_();
}

void MFTouchDownTapRecognizer::reset() {
    count_ = 0;
    failed_ = false;
    report_();
}

void MFTouchDownTapRecognizer::touchesChangedForTesting(long delta) {
    count_ = delta < 0 ? count_ - std::min(count_, size_t(-delta)) : count_ + size_t(delta);
    report_();
}

// ---- MFTiltedTabItemView ----

MFTiltedTabItemView::MFTiltedTabItemView(const TVRect& frame) : MFSceneView(frame), closeButtonHitRect_(nullRect()) {}

TVRect MFTiltedTabItemView::nullRect() {
    const double inf = std::numeric_limits<double>::infinity();
    return TVRect{inf, inf, 0, 0};
}

bool MFTiltedTabItemView::isNullRect(const TVRect& r) {
    return r.origin.x == std::numeric_limits<double>::infinity();
}

std::shared_ptr<TabGradientView> MFTiltedTabItemView::_newContentShadowView() const {
    auto shadow = std::make_shared<TabGradientView>(TVRect{0, 0, bounds().width(), bounds().height()});
    MFWayfarerTabsClassConstants::configureTabContentGradientLayer(shadow->gradientLayer());
    return shadow;
}

void MFTiltedTabItemView::initializeViews() {
    MFSceneView::initializeViews();
    indexForLayout_ = GndNotFound;
    countForLayout_ = GndNotFound;
    closeButtonWrapperView_ = std::make_shared<tv::TVView>(TVRect{0, 0, bounds().width(), 0});
    contentClipperView_ = std::make_shared<tv::TVView>(TVRect{0, 0, bounds().width(), bounds().height()});
    contentClipperView_->setClipsToBounds(true);
    addSubview(contentClipperView_);
    contentShadowView_ = _newContentShadowView();
    addSubview(contentShadowView_);
    if (!MFWayfarerTabsUsesHighGraphicsQuality()) contentShadowView_->setHidden(true);
    closeButton_ = std::make_shared<MFTiltedTabCloseButton>(TVRect{9, 0, 13, 13});
    closeButton_->initializeViews();
    closeButton_->setImageEdgeInsets({2, 2, 0, 0});
    closeButton_->setAdjustsImageWhenHighlighted(false);
    closeButton_->setNormalImageAlpha(1);
    closeButton_->setHighlightedImageAlpha(0.2);
    closeButtonWrapperView_->addSubview(closeButton_);
    closeButtonHitRect_ = nullRect();
    addSubview(closeButtonWrapperView_);
}

void MFTiltedTabItemView::setContentTransform(const tv::TVTransform3D& t) {
    contentTransform_ = t;
    if (contentClipperView_) contentClipperView_->setTransform3D(t);
}

void MFTiltedTabItemView::setBorrowedContentView(tv::TVViewPtr view) {
    if (view == borrowedContentView_) return;
    if (borrowedContentView_ && borrowedContentView_->superview() == contentClipperView_)
        borrowedContentView_->removeFromSuperview();
    borrowedContentView_ = std::move(view);
    if (!borrowedContentView_) return;
    if (contentShadowView_ && contentShadowView_->superview() == contentClipperView_)
        contentClipperView_->insertSubviewBelowSubview(borrowedContentView_, contentShadowView_.get());
    else
        contentClipperView_->addSubview(borrowedContentView_);
    // The inset part of the lent view falls outside the clipper.
    const TVRect b = borrowedContentView_->bounds();
    borrowedContentView_->setCenter({b.origin.x + b.width() / 2 - contentClippingInsets_.left,
                                     b.origin.y + b.height() / 2 - contentClippingInsets_.top});
}

void MFTiltedTabItemView::layoutSubviews() {
    MFSceneView::layoutSubviews();
    if (contentClipperView_) {
        tv::TVSize size = contentClipperView_->bounds().size;
        if (autoresizesContentView_) {
            const auto& i = contentClippingInsets_;
            size = {bounds().width() - i.left - i.right, bounds().height() - i.top - i.bottom};
        }
        contentClipperView_->setFrame({0, 0, size.width, size.height});
    }
    if (!MFWayfarerTabsUsesHighGraphicsQuality() && contentShadowView_)
        contentShadowView_->setHidden(!borrowedContentView_);
    if (maskCutoutView_) bringSubviewToFront(maskCutoutView_.get());
    if (closeButtonWrapperView_) bringSubviewToFront(closeButtonWrapperView_.get());
}

void MFTiltedTabItemView::installMaskCutoutView(const tv::TVViewPtr& cutout) {
    if (cutout == maskCutoutView_) return;
    uninstallMaskCutoutView();
    if (!cutout) return;
    maskCutoutView_ = cutout;
    MFSceneView::installMaskCutoutView(cutout);
    // It covers the clipped content, not the whole card.
    if (contentClipperView_) cutout->setFrame(contentClipperView_->frame());
    if (closeButtonWrapperView_) bringSubviewToFront(closeButtonWrapperView_.get());
}

void MFTiltedTabItemView::uninstallMaskCutoutView() {
    if (!maskCutoutView_) return;
    if (maskCutoutView_->superview().get() == this) maskCutoutView_->removeFromSuperview();
    maskCutoutView_.reset();
}

void MFTiltedTabItemView::layoutHeaderViewAnimated(bool animated, bool showCloseButton) {
    if (!closeButton_ || !closeButtonWrapperView_) return;
    const double target = showCloseButton ? 1 : 0;
    if (closeButton_->alpha() != target) {
        lastCloseFade_ = animated ? kTabFadeDuration : 0;
        if (animated)
            tv::TVView::animateWithDurationDelayOptions(kTabFadeDuration, 0, kTabFadeOptions,
                                                        [&] { closeButton_->setAlpha(target); });
        else
            closeButton_->setAlpha(target);
    }
    const double stripHeight = closeButtonWrapperView_->bounds().height();
    closeButton_->setFrame({9, (stripHeight - 13) * 0.5 - 0.5, 13, 13});
}

} // namespace tessel::quillon
