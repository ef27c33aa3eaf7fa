/*
 * Measures and draws one attributed text, keeping its layout between calls. textRectForBounds and
 * drawTextInRect go through _performWithStringDrawingContext, which lends the kept layout to a
 * context and takes back what the context holds afterwards; setAttributedText drops it when the
 * text changes. sizeThatFits and drawContent are const and use a context of their own, so they
 * leave the kept layout and the pass count alone.
 */
#include "mail/app/content/mf_simple_label.h"

#include <algorithm>

#include "platform/touchviews/tv_graphics.h"

namespace tessel::quillon {

namespace {
constexpr uint32_t kOptions = tv::TVStringDrawingUsesLineFragmentOrigin | tv::TVStringDrawingTruncatesLastVisibleLine;
}

void MFSimpleLabel::setAttributedText(std::shared_ptr<const tv::TVAttributedString> text) {
    // The comparison needs the old text, so it comes before the move. A null on either side drops
    // the layout too.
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
    // The layout goes in before the block runs and is read back after it. The context ends with
    // this call, so the block must not keep a reference to it, and it must allow for a null text.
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

void MFSimpleLabel::drawContent(tv::TVGraphics& graphics) const {
    if (!attributed_) return;
    const auto& a = attributed_->attributes();
    tv::TVStringDrawingContext context;
    auto lines = context.linesForDrawingInRect(*attributed_, tv::TVRect({0, 0}, bounds().size), kOptions);
    // A limit of zero or less means no limit; otherwise the extra lines are cut off without a new
    // ellipsis.
    if (numberOfLines() > 0 && lines.size() > static_cast<size_t>(numberOfLines()))
        lines.resize(static_cast<size_t>(numberOfLines()));
    const std::string& text = attributed_->string();
    double baseline = bounds().minY() + a.font.ascender();
    size_t from = 0;
    // For a line of two bytes, size() - 3 wraps to npos, which equals rfind's answer when there is
    // no ellipsis; the size() >= 3 test keeps such a line whole.
    for (const auto& line : lines) {
        // Where the line's characters stand in the text, for their colours;
        // a truncated line ends in an ellipsis of the last colour.
        const size_t at = text.find(line.substr(0, line.rfind("\xE2\x80\xA6") == line.size() - 3 && line.size() >= 3
                                                         ? line.size() - 3
                                                         : line.size()),
                                    from);
        const size_t start = at == std::string::npos ? from : at;
        double x = bounds().minX();
        size_t i = 0;
        while (i < line.size()) {
            // An ellipsis can reach past the end of the text, so the index is held to the last
            // byte.
            const tv::TVColor color = attributed_->colorAtIndex(std::min(start + i, text.empty() ? 0 : text.size() - 1));
            size_t j = i + 1;
            while (j < line.size() && start + j < text.size() && attributed_->colorAtIndex(start + j) == color) ++j;
            if (start + j >= text.size()) j = line.size();
            // Whole characters only.
            while (j < line.size() && (static_cast<unsigned char>(line[j]) & 0xC0) == 0x80) ++j;
            const std::string part = line.substr(i, j - i);
            graphics.text(part, {x, baseline}, a.font, color);
            x += a.font.widthOfText(part);
            i = j;
        }
        // The next search starts behind this line, so repeated words get their own colours: if "to
        // be to be" is set as two lines "to be", the second search starts at 5 and finds 6, not 0.
        from = start + line.size();
        baseline += a.font.lineHeight();
    }
}

} // namespace tessel::quillon
