// Text with a font and colours per range, and the string-drawing context
// that keeps a measured layout between measuring and drawing.
#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <vector>

#include "platform/touchviews/tv_font.h"
#include "platform/touchviews/tv_geometry.h"
#include "platform/touchviews/tv_view.h"

namespace tessel::tv {

enum class TVLineBreakMode { WordWrapping = 0, CharWrapping = 1, Clipping = 2, TruncatingHead = 3, TruncatingTail = 4 };

// Drawing options (bits).
enum TVStringDrawingOptions : uint32_t {
    TVStringDrawingUsesLineFragmentOrigin = 1,
    TVStringDrawingTruncatesLastVisibleLine = 32,
};

struct TVTextAttributes {
    TVFont font;
    TVColor color = TVColor::blackColor();
    TVLineBreakMode lineBreakMode = TVLineBreakMode::WordWrapping;
    double hyphenationFactor = 0;
    bool operator==(const TVTextAttributes&) const = default;
};

// Byte ranges of the UTF-8 text.
struct TVTextRange {
    size_t location = 0;
    size_t length = 0;
    bool operator==(const TVTextRange&) const = default;
};

class TVAttributedString {
public:
    struct ColorRun {
        TVTextRange range;
        TVColor color;
        bool operator==(const ColorRun&) const = default;
    };

    TVAttributedString() = default;
    TVAttributedString(std::string text, TVTextAttributes attributes)
        : text_(std::move(text)), attributes_(attributes) {}

    const std::string& string() const { return text_; }
    size_t length() const { return text_.size(); }
    const TVTextAttributes& attributes() const { return attributes_; }
    // Ranges past the end are cut to it; an empty range adds nothing.
    void addColorInRange(TVColor color, TVTextRange range);
    const std::vector<ColorRun>& colorRuns() const { return runs_; }
    // The colour of the byte at `index`.
    TVColor colorAtIndex(size_t index) const;

    bool operator==(const TVAttributedString&) const = default;

private:
    std::string text_;
    TVTextAttributes attributes_;
    std::vector<ColorRun> runs_;
};
using TVAttributedStringPtr = std::shared_ptr<const TVAttributedString>;

// The measured lines of one text at one width.
struct TVTextLayout {
    std::string text;
    TVTextAttributes attributes;
    TVSize limit; // the size asked for
    uint32_t options = 0;
    std::vector<std::string> lines;
    TVSize size;
};

// Keeps the layout of the last measurement so that drawing the same text in
// the same size does not lay it out again.
class TVStringDrawingContext {
public:
    void setCachesLayout(bool caches) { cachesLayout_ = caches; }
    std::shared_ptr<TVTextLayout> layout() const { return layout_; }
    void setLayout(std::shared_ptr<TVTextLayout> layout) { layout_ = std::move(layout); }
    // How many times text was laid out afresh.
    size_t layoutPasses() const { return passes_; }

    // Lines break at spaces (or anywhere in a word longer than a line) to
    // `size.width`; `size.height` 0 means no limit, else only the lines that
    // fit are kept, the last one truncated with options 32.
    TVRect boundingRectWithSize(const TVAttributedString& text, TVSize size, uint32_t options);
    // The lines as they would be drawn in `rect`.
    std::vector<std::string> linesForDrawingInRect(const TVAttributedString& text, const TVRect& rect,
                                                   uint32_t options);

private:
    std::shared_ptr<TVTextLayout> layoutFor(const TVAttributedString& text, TVSize size, uint32_t options);
    bool cachesLayout_ = false;
    std::shared_ptr<TVTextLayout> layout_;
    size_t passes_ = 0;
};

} // namespace tessel::tv
