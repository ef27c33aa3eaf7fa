// The base of a navigation item's custom title view that works with its
// bar: it may hide the bar's own title, ask for its height and a narrower
// back button, learn which parts of it other bar items cover, and take part
// in the bar's push and pop transitions. The bar puts it over its title
// rows, as tall as it asks (at least the bar's row), and tells it what the
// bar's items cover; tests call the transition hooks. TouchViews has no layers, so the transform and the
// anchor point are values kept for the owner; pictures draw views untransformed.
#pragma once

#include <vector>

#include "platform/touchviews/tv_view.h"

namespace tessel::tv {

// A scale and a translation (a point p maps to (a·p.x + tx, d·p.y + ty)).
struct TVAffineTransform {
    double a = 1, d = 1, tx = 0, ty = 0;
    static TVAffineTransform identity() { return {}; }
    static TVAffineTransform makeTranslation(double x, double y) { return {1, 1, x, y}; }
    static TVAffineTransform makeScale(double sx, double sy) { return {sx, sy, 0, 0}; }
    // Scales the space this transform maps from (CGAffineTransformScale).
    TVAffineTransform scaled(double sx, double sy) const { return {a * sx, d * sy, tx, ty}; }
    // Translates in the space this transform maps from (CGAffineTransformTranslate).
    TVAffineTransform translated(double x, double y) const { return {a, d, tx + a * x, ty + d * y}; }
    bool isIdentity() const { return a == 1 && d == 1 && tx == 0 && ty == 0; }
    bool operator==(const TVAffineTransform&) const = default;
};

// Transition kinds as the bar reports them: 1 a push, 0 a pop.
class TVNavigationBarTitleView : public TVView {
public:
    using TVView::TVView;
    std::string className() const override { return "TVNavigationBarTitleView"; }

    bool hidesStandardTitle() const { return hideStandardTitle_; }
    void setHideStandardTitle(bool hide) { hideStandardTitle_ = hide; }
    double height() const { return height_; }
    // The bar showing it (and the content under the bar) follows.
    void setHeight(double height) {
        if (height == height_) return;
        height_ = height;
        if (auto bar = superview()) {
            bar->setNeedsLayout();
            if (auto container = bar->superview()) container->setNeedsLayout();
        }
    }
    double backButtonMaximumWidth() const { return backButtonMaximumWidth_; }
    void setBackButtonMaximumWidth(double width) { backButtonMaximumWidth_ = width; }
    // The rectangles of this view that other bar items cover (in its bounds).
    const std::vector<TVRect>& contentOverlayRects() const { return overlayRects_; }
    void setContentOverlayRects_(std::vector<TVRect> rects) {
        overlayRects_ = std::move(rects);
        contentDidChange();
    }
    // The bar's items or layout around the title changed.
    virtual void contentDidChange() {}

    virtual void _navigationBarTransitionWillBegin(int kind, bool willBeDisplayed) { (void)kind; (void)willBeDisplayed; }
    virtual void _performNavigationBarTransition(int kind, bool willBeDisplayed) { (void)kind; (void)willBeDisplayed; }
    virtual void _navigationBarTransitionCompleted(int kind, bool willBeDisplayed) { (void)kind; (void)willBeDisplayed; }

    TVAffineTransform transform() const { return transform_; }
    void setTransform(TVAffineTransform t) { transform_ = t; }

private:
    bool hideStandardTitle_ = false;
    double height_ = 0;
    double backButtonMaximumWidth_ = -1; // none asked
    std::vector<TVRect> overlayRects_;
    TVAffineTransform transform_;
};

} // namespace tessel::tv
