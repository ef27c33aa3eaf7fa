// MFVibrantCardView: the translucent card behind a collapsed row.
#pragma once

#include "platform/touchviews/tv_view.h"

namespace tessel::quillon {

class MFVibrantCardView : public tv::TVView {
public:
    explicit MFVibrantCardView(const tv::TVRect& frame);
    std::string className() const override { return "MFVibrantCardView"; }
};

} // namespace tessel::quillon
