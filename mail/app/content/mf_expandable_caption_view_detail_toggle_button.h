// The "Details" / "Hide" toggle at the trailing end of a message header's
// recipients line: two labels cross-faded, so the button's size is the
// one in view and its text never comes from button titles.
#pragma once

#include <memory>
#include <string>

#include "platform/touchviews/tv_controls.h"

namespace tessel::quillon {

class _MFExpandableCaptionViewDetailToggleButton : public tv::TVButton {
public:
    _MFExpandableCaptionViewDetailToggleButton();
    // Builds the labels; call once after make_shared.
    void initWithFrame(const tv::TVRect& frame);
    std::string className() const override { return "_MFExpandableCaptionViewDetailToggleButton"; }
    std::string dumpText() const override;

    void setTitleForState(std::string, uint32_t) {}
    // Both labels' font (the button's own title font is unused).
    const tv::TVFont& font() const { return font_; }
    void setFont(const tv::TVFont& font);
    bool detailsVisible() const { return detailsVisible_; }
    void setDetailsVisible(bool visible);
    // 1 (left) aligns both labels left, anything else right.
    int64_t contentHorizontalAlignment() const { return alignment_; }
    void setContentHorizontalAlignment(int64_t alignment);
    void setHighlighted(bool highlighted) override;

    tv::TVSize intrinsicContentSize() const override;
    tv::TVSize sizeThatFits(tv::TVSize) const override { return intrinsicContentSize(); }
    void layoutSubviews() override;
    void tintColorDidChange() override;
    void drawContent(tv::TVGraphics&) const override {}

    const tv::TVLabelPtr& showDetailsLabel() const { return showLabel_; }
    const tv::TVLabelPtr& hideDetailsLabel() const { return hideLabel_; }
    // Both baselines are the show-details label's.
    tv::TVView* viewForFirstBaselineLayout() const { return showLabel_.get(); }

private:
    const tv::TVLabelPtr& labelInView() const { return detailsVisible_ ? hideLabel_ : showLabel_; }
    tv::TVLabelPtr showLabel_, hideLabel_;
    tv::TVFont font_;
    bool fontSet_ = false;
    bool detailsVisible_ = false;
    int64_t alignment_ = 2;
};
using MFExpandableCaptionViewDetailToggleButtonRef = std::shared_ptr<_MFExpandableCaptionViewDetailToggleButton>;

} // namespace tessel::quillon
