/*
 * Ties the collection view's margins to its frame and decides which gestures may run beside its
 * own. Each frame change first asks the margins delegate for directional insets, maps them to left
 * and right, and then reaches the base class.
 */
#include "mail/app/conversation/mf_conversation_view_collection_view.h"

#include "mail/app/content/mf_interface_direction.h"

#include <cstdio>

#include "platform/touchviews/tv_pan_gesture_recognizer.h"
#include "platform/touchviews/tv_pinch_gesture_recognizer.h"

namespace tessel::quillon {

void _MFConversationViewCollectionView::setFrame(const tv::TVRect& frame) {
    _updateLayoutMarginsForFrame(frame);
    tv::TVCollectionView::setFrame(frame);
}

MFDirectionalEdgeInsets _MFConversationViewCollectionView::_updateLayoutMarginsForFrame(const tv::TVRect& frame) {
    auto d = marginsDelegate_.lock();
    // Once the weakly held delegate is gone, the last insets stay in force.
    if (!d) return directionalMargins_;
    const auto insets = d->layoutMarginsForCollectionViewFrame(frame);
    const bool changed = !(insets == directionalMargins_);
    directionalMargins_ = insets;
    auto w = window();
    const bool rtl = w && mf_prefersRightToLeftInterfaceLayout(*w);
    // Leading 16 and trailing 8 become left 16 and right 8, or left 8 and right 16 in a
    // right-to-left window. Outside a window the left-to-right mapping applies.
    setLayoutMargins({insets.top, rtl ? insets.trailing : insets.leading, insets.bottom,
                      rtl ? insets.leading : insets.trailing});
    if (changed) collectionViewLayout()->invalidateLayout();
    // Reported even when the insets are equal; just the layout invalidation depends on a change.
    d->collectionViewMarginsDidChange(insets);
    return insets;
}

// A message body's own panning and zooming (in its web view) go on while
// the list scrolls.
bool _MFConversationViewCollectionView::gestureRecognizerShouldRecognizeSimultaneouslyWithGestureRecognizer(
    const tv::TVGestureRecognizer& own, const tv::TVGestureRecognizer& other) const {
    (void)own;
    if (!dynamic_cast<const tv::TVPanGestureRecognizer*>(&other) && !dynamic_cast<const tv::TVPinchGestureRecognizer*>(&other))
        return false;
    auto view = other.view();
    // The search starts at the parent, so the recognizer's own view is not tested.
    for (auto v = view ? view->superview() : nullptr; v; v = v->superview()) {
        const auto name = v->className();
        // Matches any class name ending in the seven letters "WebView"; the size check keeps the
        // subtraction from wrapping on shorter names.
        if (name.size() >= 7 && name.compare(name.size() - 7, 7, "WebView") == 0) return true;
    }
    return false;
}

std::string _MFConversationViewCollectionView::description() const {
    const auto m = layoutMargins();
    char text[192];
    std::snprintf(text, sizeof text, "<%s: %p> layoutMargins<t:%f l:%f b:%f r:%f>", className().c_str(),
                  static_cast<const void*>(this), m.top, m.left, m.bottom, m.right);
    return text;
}

} // namespace tessel::quillon
