// MFCircularProgressView: a ring that fills clockwise from the top with a
// download's progress. Style 0 is the plain ring; `stroke` is its width.
// Told that its progress finished, it shows a full ring. Main thread only.
#pragma once

#include <algorithm>
#include <cmath>
#include <string>

#include "platform/touchviews/tv_graphics.h"
#include "platform/touchviews/tv_view.h"

namespace tessel::compose {

class MFCircularProgressView : public tv::TVView {
public:
    MFCircularProgressView(int64_t style, double stroke) : style_(style), stroke_(stroke) {
        setBackgroundColor(tv::TVColor::clearColor());
        setOpaque(false);
    }
    std::string className() const override { return "MFCircularProgressView"; }
    std::string dumpText() const override { return "progress=" + std::to_string(static_cast<int>(progress_ * 100)); }
    int64_t style() const { return style_; }
    double stroke() const { return stroke_; }
    double progress() const { return progress_; }
    void setProgress(double progress) { progress_ = std::clamp(progress, 0.0, 1.0); }
    void progressDidFinish() { progress_ = 1; }
    tv::TVSize sizeThatFits(tv::TVSize) const override { return {kSide, kSide}; }
    tv::TVSize intrinsicContentSize() const override { return {kSide, kSide}; }
    static constexpr double kSide = 26;

    void drawContent(tv::TVGraphics& graphics) const override {
        const tv::TVRect b = bounds();
        const double side = std::min(b.width(), b.height());
        const tv::TVRect ring{b.midX() - side / 2 + stroke_ / 2, b.midY() - side / 2 + stroke_ / 2, side - stroke_,
                              side - stroke_};
        graphics.strokeRect(ring, tintColor().colorWithAlphaComponent(0.25), stroke_, ring.width() / 2);
        // The filled part in short chords, clockwise from the top.
        const double radius = ring.width() / 2;
        const int steps = static_cast<int>(std::ceil(progress_ * 48));
        for (int i = 0; i < steps; ++i) {
            const double a0 = -M_PI / 2 + 2 * M_PI * progress_ * i / steps;
            const double a1 = -M_PI / 2 + 2 * M_PI * progress_ * (i + 1) / steps;
            graphics.line({ring.midX() + radius * std::cos(a0), ring.midY() + radius * std::sin(a0)},
                          {ring.midX() + radius * std::cos(a1), ring.midY() + radius * std::sin(a1)}, tintColor(), stroke_);
        }
    }

private:
    int64_t style_;
    double stroke_;
    double progress_ = 0;
};

} // namespace tessel::compose
