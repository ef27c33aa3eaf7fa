#include "mail/app/conversation/mf_vibrant_card_view.h"

#include "mail/app/model/tv_color_quillon.h"

namespace tessel::quillon {

// The card lightens what lies behind it (linear dodge) rather than veiling it.
MFVibrantCardView::MFVibrantCardView(const tv::TVRect& frame) : tv::TVView(frame) {
    setBackgroundColor(TVColorQuillon::mailVibrantLightColor());
    setAutoresizingMask(tv::TVViewAutoresizingFlexibleWidth | tv::TVViewAutoresizingFlexibleHeight);
    layer().compositingFilter = tv::kTVFilterLinearDodgeBlendMode;
}

} // namespace tessel::quillon
