// The scroll view's inset observations and the table's hidden header.
#include "platform/touchviews/tv_table_view.h"

namespace tessel::tv {

namespace {
bool sameInsets(const TVEdgeInsets& a, const TVEdgeInsets& b) {
    return a.top == b.top && a.left == b.left && a.bottom == b.bottom && a.right == b.right;
}
} // namespace

void TVScrollView::setContentInset(TVEdgeInsets i) {
    // An equal value returns before any notification, so an observer that sets the same insets
    // again does not start another round.
    if (sameInsets(i, contentInset_)) return;
    contentInset_ = i;
    insetChanged_(false);
}

void TVScrollView::setScrollIndicatorInsets(TVEdgeInsets i) {
    if (sameInsets(i, scrollIndicatorInsets_)) return;
    scrollIndicatorInsets_ = i;
    insetChanged_(true);
}

TVObservationRef TVScrollView::observeContentInset(std::function<void(TVEdgeInsets)> observer) {
    return observeInset_(false, std::move(observer));
}

TVObservationRef TVScrollView::observeScrollIndicatorInsets(std::function<void(TVEdgeInsets)> observer) {
    return observeInset_(true, std::move(observer));
}

TVObservationRef TVScrollView::observeInset_(bool indicator, std::function<void(TVEdgeInsets)> observer) {
    const uint64_t token = nextInsetToken_++;
    // The observer is copied, not moved, because the next line still calls it: each new observer
    // hears the current value at once, before the caller receives the observation.
    insetObservers_.push_back({token, indicator, observer});
    if (observer) observer(indicator ? scrollIndicatorInsets_ : contentInset_);
    // Held weakly so that an outstanding observation does not keep the view alive; cancelling
    // after the view is gone does nothing.
    std::weak_ptr<TVResponder> weak = weak_from_this();
    return std::make_shared<TVObservation>([weak, token] {
        auto view = std::static_pointer_cast<TVScrollView>(weak.lock());
        if (!view) return;
        auto& list = view->insetObservers_;
        list.erase(std::remove_if(list.begin(), list.end(), [&](const InsetObserver& o) { return o.token == token; }), list.end());
    });
}

void TVScrollView::insetChanged_(bool indicator) {
    // A copy: an observer may cancel itself or another.
    const auto observers = insetObservers_;
    const TVEdgeInsets value = indicator ? scrollIndicatorInsets_ : contentInset_;
    for (const auto& o : observers) {
        if (o.indicator != indicator || !o.fn) continue;
        // The copy can hold observers removed during this pass. If A's callback cancels B, B is
        // still in the copy but its token is gone from the live list, so it is skipped.
        const bool live = std::any_of(insetObservers_.begin(), insetObservers_.end(), [&](const InsetObserver& x) { return x.token == o.token; });
        if (live) o.fn(value);
    }
}

void TVTableView::_scrollToTopHidingTableHeader(bool animated) {
    // With an adjusted top inset of 20 and a hiding height of 44, the offset becomes -20 + 44 =
    // 24; without a header it is -20, the top of the range.
    const double hidden = tableHeaderView() ? headerHidingHeight_ : 0;
    setContentOffsetAnimated({contentOffset().x, -adjustedContentInset().top + hidden}, animated);
}

} // namespace tessel::tv
