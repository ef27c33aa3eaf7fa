// MFCollapsibleHeaderContentView: one text block of the conversation's
// collapsible subject header, placed so that its first baseline sits
// `topToFirstBaseline` below its top and it ends `lastBaselineToBottom`
// below its last baseline, whatever the font. The header keeps two of them
// (the expanded and the collapsed look) and moves between them.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "platform/touchviews/tv_navigation_bar_title_view.h"
#include "platform/touchviews/tv_text_view.h"

namespace tessel::quillon {

class MFCollapsibleHeaderContentView;

// The smallest change of a length or a progress the header acts on (2^-23).
inline constexpr double kMFCollapsibleHeaderEpsilon = 1.1920928955078125e-7;
// Rounded to the main screen's pixel grid.
double MFCollapsibleHeaderRoundToPixels(double value);

class MFCollapsibleHeaderContentViewDelegate {
public:
    virtual ~MFCollapsibleHeaderContentViewDelegate() = default;
    virtual void contentViewDidLayoutWithContentHeight(MFCollapsibleHeaderContentView& view, double height) {
        (void)view; (void)height;
    }
    virtual void contentViewDidCompleteTextLayout(MFCollapsibleHeaderContentView& view) { (void)view; }
};

// The block's text view: it draws the lines the block laid out, and keeps
// the look a selectable title has (data detectors, underlined links).
class _MFCollapsibleHeaderTextView : public tv::TVTextView {
public:
    using tv::TVTextView::TVTextView;
    std::string className() const override { return "_MFCollapsibleHeaderTextView"; }
    void drawContent(tv::TVGraphics& graphics) const override;

    const std::vector<std::string>& lines() const { return lines_; }
    void setLines_(std::vector<std::string> lines) { lines_ = std::move(lines); }
    tv::TVTextAlignment textAlignment() const { return alignment_; }
    void setTextAlignment(tv::TVTextAlignment a) { alignment_ = a; }
    bool isSelectable() const { return selectable_; }
    void setSelectable(bool s) { selectable_ = s; }
    // All detector types: ~0; none: 0.
    uint64_t dataDetectorTypes() const { return dataDetectorTypes_; }
    void setDataDetectorTypes(uint64_t t) { dataDetectorTypes_ = t; }
    // A single underline in this colour, or none.
    bool underlinesLinks() const { return underlinesLinks_; }
    tv::TVColor linkUnderlineColor() const { return linkUnderlineColor_; }
    void setLinkUnderline(bool underline, tv::TVColor color) { underlinesLinks_ = underline; linkUnderlineColor_ = color; }

private:
    std::vector<std::string> lines_;
    tv::TVTextAlignment alignment_ = tv::TVTextAlignment::Natural;
    bool selectable_ = false;
    uint64_t dataDetectorTypes_ = 0;
    bool underlinesLinks_ = false;
    tv::TVColor linkUnderlineColor_ = tv::TVColor::clearColor();
};

class MFCollapsibleHeaderContentView : public tv::TVView {
    struct Passkey {};

public:
    static std::shared_ptr<MFCollapsibleHeaderContentView> initWithFrame(const tv::TVRect& frame);
    MFCollapsibleHeaderContentView(Passkey, const tv::TVRect& frame);
    std::string className() const override { return "MFCollapsibleHeaderContentView"; }

    const std::shared_ptr<_MFCollapsibleHeaderTextView>& textView() const { return textView_; }
    void setDelegate(MFCollapsibleHeaderContentViewDelegate* delegate) { delegate_ = delegate; }
    MFCollapsibleHeaderContentViewDelegate* delegate() const { return delegate_; }

    const std::string& text() const { return textView_->text(); }
    void setText(const std::string& text);
    tv::TVFont font() const { return textView_->font(); }
    void setFont(const tv::TVFont& font);
    int64_t numberOfLines() const { return numberOfLines_; }
    void setNumberOfLines(int64_t n) { numberOfLines_ = n; }
    double contentWidth() const { return contentWidth_; }
    void setContentWidth(double width);
    bool isPrimary() const { return isPrimary_; }
    void setIsPrimary(bool primary);
    double topToFirstBaseline() const { return topToFirstBaseline_; }
    void setTopToFirstBaseline(double v) { topToFirstBaseline_ = v; }
    double lastBaselineToBottom() const { return lastBaselineToBottom_; }
    void setLastBaselineToBottom(double v) { lastBaselineToBottom_ = v; }
    // 0 automatic, 1 centred, 2 left, 3 right, 4 natural; others automatic.
    unsigned textAlignment() const { return textAlignment_; }
    void setTextAlignment(unsigned a) { textAlignment_ = a; }

    void clearSelection();
    // Lays the text out again and sizes the block around it.
    void reflow();

    // The first character's origin on its baseline, in the block.
    tv::TVPoint firstCharacterPosition() const;
    double fontCapHeight() const { return fontCapHeight_; }
    double lastBaselineY() const { return lastBaselineY_; }
    // Where the first line stops showing the text (its length when whole).
    size_t indexOfCharacterAtTruncationOrBreakPoint() const;
    double widthOfCharactersInRange(size_t location, size_t length) const;

    // Kept for the header: TouchViews has no layers.
    tv::TVPoint anchorPoint() const { return anchorPoint_; }
    void setAnchorPoint(tv::TVPoint p) { anchorPoint_ = p; }
    tv::TVAffineTransform transform() const { return transform_; }
    void setTransform(tv::TVAffineTransform t) { transform_ = t; }

    void layoutMarginsDidChange() override;

protected:
    void boundsSizeDidChange_(tv::TVSize oldSize) override;

private:
    void updateTextAlignmentForText_(const std::string& text);
    void layoutText_(double width);
    void invalidateCachedMetrics_();

    std::shared_ptr<_MFCollapsibleHeaderTextView> textView_;
    MFCollapsibleHeaderContentViewDelegate* delegate_ = nullptr;
    bool isPrimary_ = false;
    double topToFirstBaseline_ = 0;
    double lastBaselineToBottom_ = 0;
    double contentWidth_ = 0;
    unsigned textAlignment_ = 0;
    int64_t numberOfLines_ = 1;
    double layoutWidth_ = 0; // the width the lines were laid out in
    tv::TVPoint firstCharacterPosition_;
    double fontCapHeight_ = 0;
    double lastBaselineY_ = 0;
    tv::TVPoint anchorPoint_{0.5, 0.5};
    tv::TVAffineTransform transform_;
};
using MFCollapsibleHeaderContentViewPtr = std::shared_ptr<MFCollapsibleHeaderContentView>;

} // namespace tessel::quillon
