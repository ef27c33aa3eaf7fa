// The scroll view's inset adjustments and the range its offset moves in.
// The safe area here is the window's (status bar, home indicator) plus the
// bars of an enclosing navigation controller that cover the view's edge: a
// controller laid out under its bars scrolls its content clear of them.
#include "platform/touchviews/tv_navigation_controller.h"
#include "platform/touchviews/tv_table_view.h"

#include <algorithm>

namespace tessel::tv {

namespace {
// A bar that goes on from where the covered top (or bottom) of `mine`
// ends (the status bar's, under a navigation bar) covers it that far too.
void addCover(const TVView* bar, const TVRect& mine, TVEdgeInsets& area) {
    if (!bar || bar->isHidden() || !bar->window()) return;
    const TVRect r = bar->convertRectToView(bar->bounds(), nullptr);
    if (r.maxX() <= mine.minX() || r.minX() >= mine.maxX()) return;
    if (r.minY() <= mine.minY() + area.top && r.maxY() > mine.minY())
        area.top = std::max(area.top, r.maxY() - mine.minY());
    else if (r.maxY() >= mine.maxY() - area.bottom && r.minY() < mine.maxY())
        area.bottom = std::max(area.bottom, mine.maxY() - r.minY());
}
} // namespace

TVEdgeInsets TVScrollView::insetAdjustmentArea_() const {
    TVEdgeInsets area = safeAreaInsets();
    if (!window()) return area;
    const TVRect mine = convertRectToView(bounds(), nullptr);
    for (auto a = superview(); a; a = a->superview()) {
        auto vc = a->viewController();
        auto nav = vc ? vc->asNavigationController() : nullptr;
        if (!nav || !nav->isViewLoaded()) continue;
        if (!nav->isNavigationBarHidden()) addCover(nav->navigationBar().get(), mine, area);
        if (!nav->isToolbarHidden()) addCover(nav->toolbar().get(), mine, area);
    }
    return area;
}

TVEdgeInsets TVScrollView::adjustedContentInset() const {
    using B = TVScrollViewContentInsetAdjustmentBehavior;
    TVEdgeInsets in = contentInset();
    if (insetAdjustment_ == B::Never) return in;
    const TVEdgeInsets area = insetAdjustmentArea_();
    bool vertical = true, horizontal = true;
    if (insetAdjustment_ != B::Always) {
        const TVSize size = bounds().size;
        vertical = contentSize().height > size.height || alwaysBounceVertical_;
        horizontal = contentSize().width > size.width;
        // A controller's own view in a navigation stack clears the bars
        // whether or not its content scrolls.
        if (insetAdjustment_ == B::Automatic)
            if (auto vc = viewController())
                if (auto parent = vc->parentViewController(); parent && parent->asNavigationController())
                    vertical = true;
    }
    if (vertical) {
        in.top += area.top;
        in.bottom += area.bottom;
    }
    if (horizontal) {
        in.left += area.left;
        in.right += area.right;
    }
    return in;
}

TVEdgeInsets TVScrollView::adjustedScrollIndicatorInsets() const {
    TVEdgeInsets in = scrollIndicatorInsets();
    if (!adjustsIndicatorInsets_) return in;
    const TVEdgeInsets area = insetAdjustmentArea_();
    return {in.top + area.top, in.left + area.left, in.bottom + area.bottom, in.right + area.right};
}

double TVScrollView::minimumContentOffsetY_() const { return -adjustedContentInset().top; }

double TVScrollView::maximumContentOffsetY_() const {
    const TVEdgeInsets in = adjustedContentInset();
    return std::max(-in.top, contentSize().height + in.bottom - bounds().height());
}

} // namespace tessel::tv
