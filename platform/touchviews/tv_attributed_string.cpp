/*
 * Keeps UTF-8 text with coloured byte ranges and breaks it into lines that fit a size. Measuring
 * and drawing both go through layoutFor, which turns control characters into spaces, wraps or
 * truncates, and takes the size from the resulting lines. With caching on, the last layout answers
 * a later request only if text, attributes, size and options are all equal, so drawing in a size
 * other than the measured one lays the text out again. Colour runs play no part in the layout.
 */
#include "platform/touchviews/tv_attributed_string.h"

#include <algorithm>
#include <cmath>

namespace tessel::tv {

void TVAttributedString::addColorInRange(TVColor color, TVTextRange range) {
    if (range.location >= text_.size()) return;
    // Cut by subtraction, since location + length could overflow. In a text of 10 bytes, a range
    // at 7 of length 9 becomes one at 7 of length 3.
    range.length = std::min(range.length, text_.size() - range.location);
    if (range.length == 0) return;
    runs_.push_back({range, color});
}

TVColor TVAttributedString::colorAtIndex(size_t index) const {
    TVColor color = attributes_.color;
    // Runs may overlap. The scan does not stop at the first match, so the run added last wins.
    for (const auto& run : runs_)
        if (index >= run.range.location && index < run.range.location + run.range.length) color = run.color;
    return color;
}

namespace {

// Byte length of the UTF-8 sequence that starts with `c`.
size_t sequenceLength(unsigned char c) {
    if (c >= 0xF0) return 4;
    if (c >= 0xE0) return 3;
    if (c >= 0xC0) return 2;
    // A stray continuation byte counts as a character of its own, so a scan still advances through
    // malformed text.
    return 1;
}

// The longest prefix of `word` (whole characters) that fits `width`; at
// least one character so that a line always advances.
size_t fittingPrefix(const std::string& word, const TVFont& font, double width) {
    size_t end = 0;
    while (end < word.size()) {
        size_t next = std::min(word.size(), end + sequenceLength(static_cast<unsigned char>(word[end])));
        if (end > 0 && font.widthOfText(std::string_view(word).substr(0, next)) > width) break;
        end = next;
    }
    return end;
}

std::string truncated(const std::string& line, const TVFont& font, double width) {
    static const std::string kEllipsis = "\xE2\x80\xA6";
    if (font.widthOfText(line) <= width) return line;
    std::string cut = line;
    // Drops whole characters from the end, stepping back over continuation bytes (10xxxxxx). If
    // nothing fits, the ellipsis alone is returned, even when it is wider than `width`.
    while (!cut.empty() && font.widthOfText(cut + kEllipsis) > width) {
        size_t back = cut.size() - 1;
        while (back > 0 && (static_cast<unsigned char>(cut[back]) & 0xC0) == 0x80) --back;
        cut.erase(back);
    }
    return cut + kEllipsis;
}

} // namespace

std::shared_ptr<TVTextLayout> TVStringDrawingContext::layoutFor(const TVAttributedString& text, TVSize size,
                                                                uint32_t options) {
    if (cachesLayout_ && layout_ && layout_->text == text.string() && layout_->attributes == text.attributes() &&
        layout_->limit == size && layout_->options == options)
        return layout_;
    ++passes_;
    auto layout = std::make_shared<TVTextLayout>();
    layout->text = text.string();
    layout->attributes = text.attributes();
    layout->limit = size;
    layout->options = options;
    const TVFont& font = text.attributes().font;
    bool wraps = (options & TVStringDrawingUsesLineFragmentOrigin) && size.width > 0;
    // Control characters (line ends included) are drawn as spaces: one
    // paragraph per text.
    std::string flat = text.string();
    for (char& c : flat)
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) c = ' ';
    if (!wraps) {
        layout->lines.push_back(size.width > 0 && (options & TVStringDrawingTruncatesLastVisibleLine)
                                    ? truncated(flat, font, size.width)
                                    : flat);
    } else {
        std::string line;
        size_t i = 0;
        while (i < flat.size()) {
            size_t space = flat.find(' ', i);
            std::string word = flat.substr(i, space == std::string::npos ? std::string::npos : space - i);
            i = space == std::string::npos ? flat.size() : space + 1;
            // Repeated spaces yield empty words, which keeps those spaces inside a line; a single
            // space at the start of a line is lost.
            std::string candidate = line.empty() ? word : line + " " + word;
            if (font.widthOfText(candidate) <= size.width) {
                line = std::move(candidate);
                continue;
            }
            if (!line.empty()) layout->lines.push_back(line);
            line.clear();
            // A word wider than a whole line is cut into pieces. The part left over opens the next
            // line, where later words may join it.
            while (font.widthOfText(word) > size.width) {
                size_t n = fittingPrefix(word, font, size.width);
                layout->lines.push_back(word.substr(0, n));
                word.erase(0, n);
            }
            line = word;
        }
        if (!line.empty() || layout->lines.empty()) layout->lines.push_back(line);
        if (size.height > 0) {
            size_t fit = std::max<size_t>(1, size_t(std::floor(size.height / font.lineHeight())));
            if (layout->lines.size() > fit) {
                std::string rest;
                for (size_t k = fit - 1; k < layout->lines.size(); ++k) rest += (rest.empty() ? "" : " ") + layout->lines[k];
                layout->lines.resize(fit);
                layout->lines.back() = (options & TVStringDrawingTruncatesLastVisibleLine)
                                           ? truncated(rest, font, size.width)
                                           : layout->lines.back();
            }
        }
    }
    double width = 0;
    for (const auto& l : layout->lines) width = std::max(width, font.widthOfText(l));
    if (size.width > 0) width = std::min(width, size.width);
    // Empty text is 0 high although it has one (empty) line. Two lines of 17.2 make 34.4, reported
    // as 35.
    layout->size = {std::ceil(width), text.string().empty() ? 0 : std::ceil(font.lineHeight() * layout->lines.size())};
    if (cachesLayout_) layout_ = layout;
    return layout;
}

TVRect TVStringDrawingContext::boundingRectWithSize(const TVAttributedString& text, TVSize size, uint32_t options) {
    return {{0, 0}, layoutFor(text, size, options)->size};
}

std::vector<std::string> TVStringDrawingContext::linesForDrawingInRect(const TVAttributedString& text,
                                                                       const TVRect& rect, uint32_t options) {
    return layoutFor(text, rect.size, options)->lines;
}

} // namespace tessel::tv
