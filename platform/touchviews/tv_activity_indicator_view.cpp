/*
 * Draws the spokes of a resting indicator in the colour and size of its style, and ties the hidden
 * state to the animating flag. Starting shows the view; stopping hides it only while
 * `hidesWhenStopped_` is set.
 */
#include "platform/touchviews/tv_activity_indicator_view.h"

#include <algorithm>
#include <cmath>
#include <numbers>

#include "platform/touchviews/tv_graphics.h"

namespace tessel::tv {

TVActivityIndicatorView::TVActivityIndicatorView(TVActivityIndicatorViewStyle style) : style_(style) {
    // Inside a constructor this virtual call reaches this class's version, not a subclass's
    // override.
    const TVSize s = sizeThatFits({0, 0});
    setFrame(TVRect(0, 0, s.width, s.height));
    setHidden(true);
}

TVSize TVActivityIndicatorView::sizeThatFits(TVSize) const {
    const double side = style_ == TVActivityIndicatorViewStyle::WhiteLarge ? 37 : 20;
    return {side, side};
}

void TVActivityIndicatorView::drawContent(TVGraphics& graphics) const {
    const TVRect b = bounds();
    const double side = std::min(b.size.width, b.size.height);
    if (side <= 0) return;
    const bool large = style_ == TVActivityIndicatorViewStyle::WhiteLarge;
    const TVColor color = style_ == TVActivityIndicatorViewStyle::Gray ? TVColor::colorWithWhiteAlpha(0.43, 1)
                                                                        : TVColor::whiteColor();
    const TVPoint centre{b.origin.x + b.size.width / 2, b.origin.y + b.size.height / 2};
    // At side 20 the spokes run from 4.5 to 9 points off the centre, at side 37 from 8.5 to 17.
    const double outer = side / 2 - (large ? 1.5 : 1.0);
    const double inner = outer * 0.5;
    const double width = large ? 3.5 : 2.0;
    // The leading spoke at twelve o'clock, the ones behind it fading.
    constexpr int kSpokes = 12;
    for (int i = 0; i < kSpokes; ++i) {
        // The minus sign steps anticlockwise: spoke 3 lies at nine o'clock.
        const double angle = -std::numbers::pi / 2 - 2 * std::numbers::pi * i / kSpokes;
        const double c = std::cos(angle), s = std::sin(angle);
        // Falls evenly from 1 at the first spoke to 0.3 at the last.
        const double alpha = 1.0 - 0.7 * i / (kSpokes - 1);
        graphics.line({centre.x + inner * c, centre.y + inner * s}, {centre.x + outer * c, centre.y + outer * s},
                      color.colorWithAlphaComponent(alpha), width);
    }
}

void TVActivityIndicatorView::startAnimating() {
    animating_ = true;
    setHidden(false);
}

void TVActivityIndicatorView::stopAnimating() {
    animating_ = false;
    if (hidesWhenStopped_) setHidden(true);
}

// Sets the hidden state at once: turning this off reveals a stopped view.
void TVActivityIndicatorView::setHidesWhenStopped(bool hides) {
    hidesWhenStopped_ = hides;
    setHidden(hides && !animating_);
}

} // namespace tessel::tv
