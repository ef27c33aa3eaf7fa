#include "platform/touchviews/tv_activity_indicator_view.h"

namespace tessel::tv {

TVActivityIndicatorView::TVActivityIndicatorView(TVActivityIndicatorViewStyle style) : style_(style) {
    const TVSize s = sizeThatFits({0, 0});
    setFrame(TVRect(0, 0, s.width, s.height));
    setHidden(true);
}

TVSize TVActivityIndicatorView::sizeThatFits(TVSize) const {
    const double side = style_ == TVActivityIndicatorViewStyle::WhiteLarge ? 37 : 20;
    return {side, side};
}

void TVActivityIndicatorView::startAnimating() {
    animating_ = true;
    setHidden(false);
}

void TVActivityIndicatorView::stopAnimating() {
    animating_ = false;
    if (hidesWhenStopped_) setHidden(true);
}

void TVActivityIndicatorView::setHidesWhenStopped(bool hides) {
    hidesWhenStopped_ = hides;
    setHidden(hides && !animating_);
}

} // namespace tessel::tv
