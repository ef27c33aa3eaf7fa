// The pieces the card overview is built from: the card view that shows a
// lent content or snapshot view clipped to the card under a gradient, with
// a strip carrying a close button; the close button; a recognizer that only
// reports touches; and a view backed by a gradient layer. The overview
// positions and animates them; these classes only keep their subviews in
// shape. Main thread only.
#pragma once

#include "mail/app/scenes/cards/mf_scene_view.h"
#include "platform/touchviews/tv_controls.h"
#include "platform/touchviews/tv_gesture_recognizer.h"
#include "platform/touchviews/tv_shape_layer.h"

#include <cstdint>
#include <limits>
#include <memory>

namespace tessel::quillon {

// An index or count the layout has not pinned.
inline constexpr uint64_t GndNotFound = uint64_t(std::numeric_limits<int64_t>::max());

// Whether the device draws the overview's content shadows at full quality
// (graphics quality level 100). Asked once per process; tests may set it.
bool MFWayfarerTabsUsesHighGraphicsQuality();
void MFWayfarerTabsSetHighGraphicsQualityForTesting(bool high);

// A view painted by its gradient layer.
class TabGradientView : public tv::TVView {
public:
    explicit TabGradientView(const tv::TVRect& frame);
    std::string className() const override { return "_TabGradientView"; }
    void drawContent(tv::TVGraphics& graphics) const override;
    tv::TVGradientLayer& gradientLayer() { return gradient_; }
    const tv::TVGradientLayer& gradientLayer() const { return gradient_; }
    // Direction changes animate inside view animations.
    static bool _shouldAnimatePropertyWithKey(const std::string& key) {
        return key == "startPoint" || key == "endPoint";
    }

private:
    tv::TVGradientLayer gradient_;
};

class MFTiltedTabCloseButton : public tv::TVButton {
public:
    using tv::TVButton::TVButton;
    std::string className() const override { return "_MFTiltedTabCloseButton"; }
    void initializeViews();
    void setHighlighted(bool highlighted) override;
    void layoutSubviews() override;

    double normalImageAlpha() const { return normalImageAlpha_; }
    void setNormalImageAlpha(double alpha);
    double highlightedImageAlpha() const { return highlightedImageAlpha_; }
    void setHighlightedImageAlpha(double alpha);
    double highlightAnimationDuration() const { return highlightAnimationDuration_; }
    void setHighlightAnimationDuration(double d) { highlightAnimationDuration_ = d; }
    tv::TVEdgeInsets imageEdgeInsets() const { return imageEdgeInsets_; }
    void setImageEdgeInsets(tv::TVEdgeInsets insets) { imageEdgeInsets_ = insets; }
    bool adjustsImageWhenHighlighted() const { return adjustsImageWhenHighlighted_; }
    void setAdjustsImageWhenHighlighted(bool a) { adjustsImageWhenHighlighted_ = a; }
    const std::shared_ptr<tv::TVImageView>& imageView() const { return imageView_; }
    void setCloseImage(tv::TVImagePtr image);
    // Duration of the last highlight change's animation (tests).
    double lastHighlightAnimationDuration() const { return lastHighlightDuration_; }
    void _updateImageAlpha();

private:
    std::shared_ptr<tv::TVImageView> imageView_;
    double normalImageAlpha_ = 1;
    double highlightedImageAlpha_ = 1;
    double highlightAnimationDuration_ = 0;
    double lastHighlightDuration_ = 0;
    tv::TVEdgeInsets imageEdgeInsets_{};
    bool adjustsImageWhenHighlighted_ = true;
};

// Counts the touches down on its view and tells its touch-down target of
// every change; it never recognizes, so it blocks nothing.
class MFTouchDownTapRecognizer : public tv::TVGestureRecognizer {
public:
    explicit MFTouchDownTapRecognizer(Action action = {});
    std::string className() const { return "_MFTouchDownTapRecognizer"; }
    void touchesBegan(const std::vector<tv::TVTouchPtr>& touches, const tv::TVEvent& event) override;
    void touchesEnded(const std::vector<tv::TVTouchPtr>& touches, const tv::TVEvent& event) override;
    void touchesCancelled(const std::vector<tv::TVTouchPtr>& touches, const tv::TVEvent& event) override;
    void reset() override;
    size_t numberOfTouches() const { return count_; }
    const Action& touchdownAction() const { return touchdownAction_; }
    void setTouchdownAction(Action a) { touchdownAction_ = std::move(a); }
    bool delaysTouchesEnded() const { return delaysTouchesEnded_; }
    // Where the last touch came down (the view's coordinates; tests set
    // it) and whether the recognizer failed.
    void setTestLocation(tv::TVPoint p) { testLocation_ = p; }
    tv::TVPoint testLocation() const { return testLocation_; }
    bool hasTestLocation() const { return testLocation_.x == testLocation_.x; }
    void setFailedForTesting(bool f) { failed_ = f; }
    bool isFailed() const { return failed_; }
    void touchesChangedForTesting(long delta);

private:
    void report_();
    size_t count_ = 0;
    Action touchdownAction_;
    bool delaysTouchesEnded_ = false;
    bool failed_ = false;
    tv::TVPoint testLocation_{std::numeric_limits<double>::quiet_NaN(), 0};
};

class MFTiltedTabItemView : public MFSceneView {
public:
    explicit MFTiltedTabItemView(const tv::TVRect& frame);
    std::string className() const override { return "_MFTiltedTabItemView"; }
    void initializeViews() override;
    void layoutSubviews() override;

    uint64_t indexForLayout() const { return indexForLayout_; }
    void setIndexForLayout(uint64_t i) { indexForLayout_ = i; }
    uint64_t countForLayout() const { return countForLayout_; }
    void setCountForLayout(uint64_t c) { countForLayout_ = c; }
    bool closing() const { return closing_; }
    void setClosing(bool c) { closing_ = c; }
    bool finishedClosing() const { return finishedClosing_; }
    void setFinishedClosing(bool f) { finishedClosing_ = f; }
    double verticalScrollAdjustment() const { return verticalScrollAdjustment_; }
    void setVerticalScrollAdjustment(double a) { verticalScrollAdjustment_ = a; }
    tv::TVEdgeInsets contentClippingInsets() const { return contentClippingInsets_; }
    void setContentClippingInsets(tv::TVEdgeInsets i) { contentClippingInsets_ = i; }
    int64_t capturedInterfaceOrientation() const { return capturedOrientation_; }
    void setCapturedInterfaceOrientation(int64_t o) { capturedOrientation_ = o; }
    const tv::TVTransform3D& contentTransform() const { return contentTransform_; }
    void setContentTransform(const tv::TVTransform3D& t);
    bool autoresizesContentView() const { return autoresizesContentView_; }
    void setAutoresizesContentView(bool a) { autoresizesContentView_ = a; }
    // Null (infinite origin) when the card shows no close button.
    tv::TVRect closeButtonHitRect() const { return closeButtonHitRect_; }
    void setCloseButtonHitRect(const tv::TVRect& r) { closeButtonHitRect_ = r; }
    static tv::TVRect nullRect();
    static bool isNullRect(const tv::TVRect& r);

    const tv::TVViewPtr& borrowedContentView() const { return borrowedContentView_; }
    void setBorrowedContentView(tv::TVViewPtr view);
    unsigned contentViewType() const { return contentViewType_; }
    void setContentViewType(unsigned t) { contentViewType_ = t; }

    const tv::TVViewPtr& contentClipperView() const { return contentClipperView_; }
    const std::shared_ptr<TabGradientView>& contentShadowView() const { return contentShadowView_; }
    const tv::TVViewPtr& closeButtonWrapperView() const { return closeButtonWrapperView_; }
    const std::shared_ptr<MFTiltedTabCloseButton>& closeButton() const { return closeButton_; }
    const tv::TVViewPtr& maskCutoutView() const { return maskCutoutView_; }
    void installMaskCutoutView(const tv::TVViewPtr& cutout) override;
    void uninstallMaskCutoutView() override;

    void layoutHeaderViewAnimated(bool animated, bool showCloseButton);
    // Duration of the close button's last alpha change (tests).
    double lastCloseButtonFadeDuration() const { return lastCloseFade_; }

private:
    std::shared_ptr<TabGradientView> _newContentShadowView() const;

    uint64_t indexForLayout_ = GndNotFound;
    uint64_t countForLayout_ = GndNotFound;
    bool closing_ = false, finishedClosing_ = false;
    double verticalScrollAdjustment_ = 0;
    tv::TVEdgeInsets contentClippingInsets_{};
    int64_t capturedOrientation_ = 1;
    tv::TVTransform3D contentTransform_;
    bool autoresizesContentView_ = true;
    tv::TVRect closeButtonHitRect_;
    tv::TVViewPtr contentClipperView_;
    tv::TVViewPtr borrowedContentView_;
    unsigned contentViewType_ = 0;
    std::shared_ptr<TabGradientView> contentShadowView_;
    tv::TVViewPtr closeButtonWrapperView_;
    std::shared_ptr<MFTiltedTabCloseButton> closeButton_;
    tv::TVViewPtr maskCutoutView_;
    double lastCloseFade_ = -1;
};

} // namespace tessel::quillon
