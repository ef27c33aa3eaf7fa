#pragma once

// The label of a message row's address, subject and summary: measuring and
// drawing share one text layout.

#include <functional>
#include <memory>
#include <vector>

#include "platform/touchviews/tv_attributed_string.h"
#include "platform/touchviews/tv_controls.h"

namespace tessel::quillon {

class MFSimpleLabel : public tv::TVLabel {
public:
    using DrawingBlock = std::function<void(tv::TVStringDrawingContext&, uint32_t, const tv::TVAttributedString*)>;

    std::string className() const override { return "MFSimpleLabel"; }

    const tv::TVAttributedString* attributedText() const { return attributed_.get(); }
    // Drops the kept layout unless the text is equal to the current one.
    void setAttributedText(std::shared_ptr<const tv::TVAttributedString> text);

    tv::TVRect textRectForBounds(const tv::TVRect& bounds);
    // The lines drawn in `rect`.
    std::vector<std::string> drawTextInRect(const tv::TVRect& rect);
    tv::TVSize sizeThatFits(tv::TVSize size) const override;
    // Its lines from the top, as the drawing context sets them, each part
    // in the colour of its range.
    void drawContent(tv::TVGraphics& graphics) const override;

    void _performWithStringDrawingContext(const DrawingBlock& block);
    std::shared_ptr<tv::TVTextLayout> layout() const { return layout_; }
    void setLayout(std::shared_ptr<tv::TVTextLayout> layout) { layout_ = std::move(layout); }
    // Fresh layouts made so far (measuring and then drawing the same text
    // at the same width makes one).
    size_t layoutPasses() const { return passes_; }

private:
    std::shared_ptr<const tv::TVAttributedString> attributed_;
    std::shared_ptr<tv::TVTextLayout> layout_;
    size_t passes_ = 0;
};

} // namespace tessel::quillon
