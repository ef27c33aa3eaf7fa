// A finger dragging a scroll view's content: what the scroll view tells its
// delegate about the drag, and what a drag does to the keyboard. The drag
// itself is the scroll view's own pan recognizer (tv_table_view.h,
// `TVScrollView::panGestureRecognizer`). Main thread only.
#pragma once

#include <memory>

namespace tessel::tv {

class TVScrollView;
class TVView;

// What a drag of the content does to the keyboard: nothing; dismiss it as
// the drag begins; or dismiss it when the finger lets go over the keyboard
// (the keyboard follows a finger that moves onto it).
enum class TVScrollViewKeyboardDismissMode { None = 0, OnDrag = 1, Interactive = 2 };

// How much of the safe area (with the bars of a navigation controller
// that cover the view) is added to the content inset: automatic (as
// scrollable axes, and top and bottom always for a controller's view in a
// navigation controller), only along the axes that scroll (or always
// bounce), nothing, or always all of it.
enum class TVScrollViewContentInsetAdjustmentBehavior { Automatic = 0, ScrollableAxes = 1, Never = 2, Always = 3 };

// A finger starts or stops dragging the content; a flick goes on moving it
// (decelerating) after the finger leaves, and ends on its own.
class TVScrollViewDelegate {
public:
    virtual ~TVScrollViewDelegate() = default;
    virtual void scrollViewWillBeginDragging(TVScrollView& scrollView) { (void)scrollView; }
    virtual void scrollViewDidEndDraggingWillDecelerate(TVScrollView& scrollView, bool decelerate) {
        (void)scrollView, (void)decelerate;
    }
    virtual void scrollViewDidEndDecelerating(TVScrollView& scrollView) { (void)scrollView; }

    // Zooming by pinch (tv_table_view.h, `TVScrollView::pinchGestureRecognizer`):
    // the view the scale applies to (none: the pinch does not begin), then
    // the zoom's beginning, each change of the scale and its end.
    virtual std::shared_ptr<TVView> viewForZoomingInScrollView(TVScrollView& scrollView) {
        (void)scrollView;
        return nullptr;
    }
    virtual void scrollViewWillBeginZoomingWithView(TVScrollView& scrollView, TVView* view) { (void)scrollView, (void)view; }
    virtual void scrollViewDidZoom(TVScrollView& scrollView) { (void)scrollView; }
    virtual void scrollViewDidEndZoomingWithViewAtScale(TVScrollView& scrollView, TVView* view, double scale) {
        (void)scrollView, (void)view, (void)scale;
    }
};

} // namespace tessel::tv
