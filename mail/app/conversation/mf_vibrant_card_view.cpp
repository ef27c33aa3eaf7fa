#include "mail/app/conversation/mf_vibrant_card_view.h"

#include "mail/app/model/tv_color_quillon.h"

namespace tessel::quillon {

// The platform blends the card onto what lies behind (linear dodge); drawn
// here as the plain translucent colour.
MFVibrantCardView::MFVibrantCardView(const tv::TVRect& frame) : tv::TVView(frame) {
    setBackgroundColor(TVColorQuillon::mailVibrantLightColor());
    setAutoresizingMask(tv::TVViewAutoresizingFlexibleWidth | tv::TVViewAutoresizingFlexibleHeight);
}

} // namespace tessel::quillon
