/*
 * Draws one attributed string and reuses its text layout between measuring and drawing. Both go
 * through _performWithStringDrawingContext, which lends the stored layout to a fresh context and
 * takes it back afterwards; setting a different text drops it. The const queries use contexts of
 * their own and leave the stored layout alone.
 */
#include "mail/app/list/mf_simple_label.h"

namespace tessel::quillon {

namespace {
constexpr uint32_t kOptions = tv::TVStringDrawingUsesLineFragmentOrigin | tv::TVStringDrawingTruncatesLastVisibleLine;
}

void MFSimpleLabel::setAttributedText(std::shared_ptr<const tv::TVAttributedString> text) {
    // An equal text in a new object keeps the layout; a null on either side drops it.
    if (!text || !attributed_ || !(*text == *attributed_)) layout_.reset();
    attributed_ = std::move(text);
    // The platform label carries the plain text, font and colour the
    // pictures draw.
    if (attributed_) {
        setFont(attributed_->attributes().font);
        setTextColor(attributed_->attributes().color);
        setText(attributed_->string());
    } else {
        setText({});
    }
}

void MFSimpleLabel::_performWithStringDrawingContext(const DrawingBlock& block) {
    tv::TVStringDrawingContext context;
    context.setCachesLayout(true);
    // The context lives for this call only, so the layout must be handed in before the block and
    // read back after it. The block runs with a null text too, which is why the callers check for
    // it.
    context.setLayout(layout_);
    block(context, kOptions, attributed_.get());
    passes_ += context.layoutPasses();
    layout_ = context.layout();
}

tv::TVRect MFSimpleLabel::textRectForBounds(const tv::TVRect& bounds) {
    tv::TVRect rect;
    _performWithStringDrawingContext([&](tv::TVStringDrawingContext& context, uint32_t options,
                                         const tv::TVAttributedString* text) {
        if (text) rect = context.boundingRectWithSize(*text, bounds.size, options);
    });
    // Only the size is measured; the position is the one asked for.
    rect.origin = bounds.origin;
    return rect;
}

std::vector<std::string> MFSimpleLabel::drawTextInRect(const tv::TVRect& rect) {
    std::vector<std::string> lines;
    _performWithStringDrawingContext([&](tv::TVStringDrawingContext& context, uint32_t options,
                                         const tv::TVAttributedString* text) {
        if (text) lines = context.linesForDrawingInRect(*text, rect, options);
    });
    return lines;
}

tv::TVSize MFSimpleLabel::sizeThatFits(tv::TVSize size) const {
    if (!attributed_) return {0, 0};
    tv::TVStringDrawingContext context;
    return context.boundingRectWithSize(*attributed_, size, kOptions).size;
}

std::optional<tv::TVView::DumpTextStyle> MFSimpleLabel::dumpTextStyle() const {
    if (!attributed_) return std::nullopt;
    const auto& a = attributed_->attributes();
    DumpTextStyle style;
    tv::TVStringDrawingContext context;
    style.lines = context.linesForDrawingInRect(*attributed_, tv::TVRect({0, 0}, bounds().size), kOptions);
    // Zero lines means no limit here; a limit of 2 cuts five laid-out lines to the first two.
    if (numberOfLines() > 0 && style.lines.size() > static_cast<size_t>(numberOfLines()))
        style.lines.resize(static_cast<size_t>(numberOfLines()));
    style.pointSize = a.font.pointSize;
    style.bold = a.font.bold;
    style.color = a.color;
    style.firstBaseline = a.font.ascender();
    style.lineHeight = a.font.lineHeight();
    style.alignRight = textAlignment() == tv::TVTextAlignment::Right;
    return style;
}

} // namespace tessel::quillon
