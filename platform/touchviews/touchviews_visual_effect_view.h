// A blur over what lies below a view. Nothing is blurred here: the view is
// drawn as the tinted veil the blur style leaves over its background.
#pragma once

#include "platform/touchviews/tv_view.h"

namespace tessel::tv {

enum class TVBlurEffectStyle { ExtraLight = 0, Light = 1, Dark = 2 };

class TVVisualEffectView : public TVView {
public:
    explicit TVVisualEffectView(TVBlurEffectStyle style, const TVRect& frame = {});
    std::string className() const override { return "TVVisualEffectView"; }
    TVBlurEffectStyle effectStyle() const { return style_; }

    // The veil of a style.
    static TVColor veilColorForStyle(TVBlurEffectStyle style);

private:
    TVBlurEffectStyle style_;
};

} // namespace tessel::tv
