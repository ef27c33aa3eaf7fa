#include "platform/touchviews/tv_text_field_background_view.h"

#include "platform/touchviews/tv_graphics.h"

namespace tessel::tv {

TVTextFieldRoundedRectBackgroundView::TVTextFieldRoundedRectBackgroundView(const TVRect& frame, bool active)
    : TVView(frame), active_(active) {}

void TVTextFieldRoundedRectBackgroundView::drawContent(TVGraphics& graphics) const {
    if (!hasImage_) return;
    // The painter has no overlay blend. Overlay over the light bars these
    // fields sit on leaves the colour as it is, so such a layer paints
    // nothing; plus-darker over white is what plain alpha gives.
    if (compositingFilter_ == kTVFilterOverlayBlendMode) return;
    if (fill_) graphics.fillRect(bounds(), *fill_, cornerRadius());
    if (stroke_ && lineWidth_ > 0) graphics.strokeRect(bounds(), *stroke_, lineWidth_, cornerRadius());
}

void TVTextFieldRoundedRectBackgroundView::setEnabledAnimated(bool enabled, bool) {
    active_ = enabled;
    updateView();
}

void TVTextFieldRoundedRectBackgroundView::updateView() {
    fill_ = _fillColor(active_);
    stroke_ = _strokeColor(active_);
    hasImage_ = true;
}

void TVTextFieldRoundedRectBackgroundView::setCornerRadius(double radius) {
    TVView::setCornerRadius(radius);
    updateView();
}

std::optional<TVColor> TVTextFieldRoundedRectBackgroundView::_fillColor(bool active) const {
    return TVColor::colorWithRedGreenBlueAlpha(118.0 / 255, 118.0 / 255, 128.0 / 255, active ? 0.12 : 0.06);
}

std::optional<TVColor> TVTextFieldRoundedRectBackgroundView::_strokeColor(bool) const { return std::nullopt; }

} // namespace tessel::tv
