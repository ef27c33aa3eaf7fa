// A hairline view across or along its axis.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "platform/touchviews/tv_view.h"

namespace tessel::quillon {

// A hairline.
class SeparatorLayer : public tv::TVView {
public:
    SeparatorLayer();
    explicit SeparatorLayer(const tv::TVRect& frame);
    std::string className() const override { return "SeparatorLayer"; }
    static double separatorHeight();
    static tv::TVColor _defaultSeparatorColor();
    void setSeparatorTintColor(const tv::TVColor& c);
    uint64_t axis() const { return axis_; }
    void setAxis(uint64_t axis);
    tv::TVSize sizeThatFits(tv::TVSize size) const override;
    tv::TVSize intrinsicContentSize() const override;
    // The filled rectangle drawRect: would paint.
    tv::TVRect drawRect(const tv::TVRect& rect) const;
    // Required (1000) across the axis, 250 along it.
    float compressionResistancePriority(uint64_t axis) const { return axis == axis_ ? 250.f : 1000.f; }
    float huggingPriority(uint64_t axis) const { return compressionResistancePriority(axis); }
    unsigned redrawCount() const { return redraws_; }

private:
    void setUp_();
    std::optional<tv::TVColor> tint_;
    uint64_t axis_ = 0;
    unsigned redraws_ = 0;
};

} // namespace tessel::quillon
