// A scroll view's own pinch: the scale follows the distance between the
// two fingers within the view's range, the content grows or shrinks with
// it about the point between them, and the delegate hears the zoom begin,
// change and end. The content itself is the delegate's to lay out.
#include "platform/touchviews/tv_pinch_gesture_recognizer.h"
#include "platform/touchviews/tv_table_view.h"

#include <algorithm>

namespace tessel::tv {

struct TVScrollView::Zooming : TVGestureRecognizerDelegate {
    explicit Zooming(TVScrollView* owner) : view(owner) {}

    // Only a view that may zoom, with the pinch on and a view named for the
    // scale, begins.
    bool gestureRecognizerShouldBegin(TVGestureRecognizer&) override {
        if (!view->isPinchEnabled() || view->maximumZoomScale() <= view->minimumZoomScale()) return false;
        auto d = view->scrollDelegate();
        zoomed = d ? d->viewForZoomingInScrollView(*view) : nullptr;
        return zoomed != nullptr;
    }
    bool gestureRecognizerShouldRecognizeSimultaneouslyWithGestureRecognizer(const TVGestureRecognizer& own,
                                                                            const TVGestureRecognizer& other) const override {
        return view->gestureRecognizerShouldRecognizeSimultaneouslyWithGestureRecognizer(own, other);
    }

    void begin() {
        startScale = view->zoomScale() > 0 ? view->zoomScale() : 1;
        unscaledSize = {view->contentSize().width / startScale, view->contentSize().height / startScale};
        view->setZoomState_(true, false);
        if (auto d = view->scrollDelegate()) d->scrollViewWillBeginZoomingWithView(*view, zoomed.get());
    }
    // The scale the fingers ask for, with the content point between them
    // kept where it is in the view.
    void follow(const TVPinchGestureRecognizer& pinch) {
        const double old = view->zoomScale();
        view->setZoomScale(startScale * pinch.scale());
        const double scale = view->zoomScale();
        // A range down to 0 may leave no scale to grow from.
        const double k = old > 0 ? scale / old : 1;
        const TVPoint centre = pinch.locationInView(view);
        const TVPoint offset = view->contentOffset();
        view->setContentSize({unscaledSize.width * scale, unscaledSize.height * scale});
        view->setContentOffset({centre.x * k - (centre.x - offset.x), centre.y * k - (centre.y - offset.y)});
        if (auto d = view->scrollDelegate()) d->scrollViewDidZoom(*view);
    }
    void end() {
        view->setZoomState_(false, false);
        auto keep = zoomed;
        zoomed.reset();
        if (auto d = view->scrollDelegate()) d->scrollViewDidEndZoomingWithViewAtScale(*view, keep.get(), view->zoomScale());
    }

    TVScrollView* view;
    std::shared_ptr<TVPinchGestureRecognizer> pinch;
    std::shared_ptr<TVView> zoomed;
    double startScale = 1;
    TVSize unscaledSize;
};

std::shared_ptr<TVGestureRecognizer> TVScrollView::pinchGestureRecognizer() {
    if (zoom_) return zoom_->pinch;
    if (maximumZoomScale_ <= minimumZoomScale_) return nullptr;
    zoom_ = std::make_shared<Zooming>(this);
    std::weak_ptr<Zooming> weak = zoom_;
    zoom_->pinch = std::make_shared<TVPinchGestureRecognizer>([weak](TVGestureRecognizer& g) {
        auto zoom = weak.lock();
        if (!zoom) return;
        auto keep = zoom->view->sharedView();
        auto& pinch = static_cast<TVPinchGestureRecognizer&>(g);
        switch (g.state()) {
        case TVGestureRecognizerState::Began:
            zoom->begin();
            zoom->follow(pinch);
            break;
        case TVGestureRecognizerState::Changed: zoom->follow(pinch); break;
        case TVGestureRecognizerState::Ended:
        case TVGestureRecognizerState::Cancelled: zoom->end(); break;
        default: break;
        }
    });
    zoom_->pinch->setDelegate(zoom_);
    return zoom_->pinch;
}

void TVScrollView::addPinchIfZoomable_() {
    if (!window() || maximumZoomScale_ <= minimumZoomScale_) return;
    // Asked for before the view was in a window, the pinch is made but not
    // yet added.
    if (zoom_ && zoom_->pinch->view()) return;
    addGestureRecognizer(pinchGestureRecognizer());
}

void TVScrollView::setMinimumZoomScale(double s) {
    minimumZoomScale_ = s;
    addPinchIfZoomable_();
}

void TVScrollView::setMaximumZoomScale(double s) {
    maximumZoomScale_ = s;
    addPinchIfZoomable_();
}

} // namespace tessel::tv
