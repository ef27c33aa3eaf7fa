/*
 * Paints a blur style as one translucent background colour, picked once in the constructor, so the
 * view needs no drawing code of its own.
 */
#include "platform/touchviews/touchviews_visual_effect_view.h"

namespace tessel::tv {

TVVisualEffectView::TVVisualEffectView(TVBlurEffectStyle style, const TVRect& frame) : TVView(frame), style_(style) {
    setBackgroundColor(veilColorForStyle(style));
    // A veil: touches reach what lies below it.
    setUserInteractionEnabled(false);
}

TVColor TVVisualEffectView::veilColorForStyle(TVBlurEffectStyle style) {
    switch (style) {
    case TVBlurEffectStyle::ExtraLight: return TVColor::colorWithWhiteAlpha(0.97, 0.8);
    case TVBlurEffectStyle::Light: return TVColor::colorWithWhiteAlpha(0.9, 0.6);
    case TVBlurEffectStyle::Dark: return TVColor::colorWithWhiteAlpha(0.11, 0.73);
    }
    // Reached only by a value outside the enum, which leaves the veil fully transparent.
    return TVColor::clearColor();
}

} // namespace tessel::tv
