/*
 * Keeps a line one device pixel thick across its axis and as long as the space offered along it;
 * sizing, intrinsic size and the painted rectangle all come from sizeThatFits.
 */
#include "mail/app/content/separator_layer.h"

#include "platform/touchviews/tv_view.h"

namespace tessel::quillon {

using namespace tessel::tv;


SeparatorLayer::SeparatorLayer() { setUp_(); }
SeparatorLayer::SeparatorLayer(const TVRect& frame) : TVView(frame) { setUp_(); }

void SeparatorLayer::setUp_() {
    setOpaque(true);
    setBackgroundColor(TVColor::whiteColor());
    setAutoresizingMask(TVViewAutoresizingFlexibleWidth);
    setAxis(0);
}

// At a scale of 2 this is 0.5 points.
double SeparatorLayer::separatorHeight() { return 1.0 / TVScreen::mainScreen().scale(); }
TVColor SeparatorLayer::_defaultSeparatorColor() { return TVColor::colorWithWhiteAlpha(0.78431, 1); }

void SeparatorLayer::setSeparatorTintColor(const TVColor& c) {
    // An equal tint neither counts as a redraw nor asks for layout.
    if (tint_ && *tint_ == c) return;
    tint_ = c;
    ++redraws_;
    setNeedsLayout();
}

void SeparatorLayer::setAxis(uint64_t axis) { axis_ = axis; }

// Axis 0 turns {320, 44} into {320, hairline}, axis 1 into {hairline, 44}; other values return the
// size unchanged.
TVSize SeparatorLayer::sizeThatFits(TVSize size) const {
    if (axis_ == 0) return {size.width, separatorHeight()};
    if (axis_ == 1) return {separatorHeight(), size.height};
    return size;
}

// The -1 passes through along the axis, leaving only the thickness fixed.
TVSize SeparatorLayer::intrinsicContentSize() const { return sizeThatFits({-1, -1}); }

TVRect SeparatorLayer::drawRect(const TVRect& rect) const {
    (void)rect;
    return TVRect({0, 0}, sizeThatFits(bounds().size));
}

} // namespace tessel::quillon
