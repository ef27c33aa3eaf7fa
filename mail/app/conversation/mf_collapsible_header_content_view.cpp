/*
 * Breaks a subject into lines, measures where its first and last baselines fall and sizes a view
 * around them. Changes of text, font, width or margins lead to reflow(), where layoutText_ fills
 * the text view's lines and the cached metrics and calls the delegate, before the text view's
 * frame and the block's bounds are set. The size change comes back through boundsSizeDidChange_,
 * which reports a new height and rechecks the alignment. The setters for line count and baseline
 * distances just store a value, so reflow() has to follow them.
 */
#include "mail/app/conversation/mf_collapsible_header_content_view.h"

#include <algorithm>
#include <cmath>

#include "platform/touchviews/tv_attributed_string.h"
#include "platform/touchviews/tv_graphics.h"

namespace tessel::quillon {
namespace {

constexpr double kEpsilon = kMFCollapsibleHeaderEpsilon;
constexpr const char* kEllipsis = "\xE2\x80\xA6";

double roundToPixels(double v) { return MFCollapsibleHeaderRoundToPixels(v); }

// Whether the text's first letter with a direction of its own is Hebrew or
// Arabic (the scripts a subject is written right-to-left in).
bool readsRightToLeft(const std::string& text) {
    // The lead byte gives the sequence length and the top bits: 0xD7 0x90 becomes (0x17 << 6) |
    // 0x10 = 0x5D0, a Hebrew letter. The size checks keep a sequence cut off at the end from being
    // read past the text.
    for (size_t i = 0; i < text.size();) {
        const unsigned char c = static_cast<unsigned char>(text[i]);
        uint32_t cp = c;
        size_t n = 1;
        if (c >= 0xF0 && i + 3 < text.size()) { cp = ((c & 0x07u) << 18) | ((text[i + 1] & 0x3Fu) << 12) | ((text[i + 2] & 0x3Fu) << 6) | (text[i + 3] & 0x3Fu); n = 4; }
        else if (c >= 0xE0 && i + 2 < text.size()) { cp = ((c & 0x0Fu) << 12) | ((text[i + 1] & 0x3Fu) << 6) | (text[i + 2] & 0x3Fu); n = 3; }
        else if (c >= 0xC0 && i + 1 < text.size()) { cp = ((c & 0x1Fu) << 6) | (text[i + 1] & 0x3Fu); n = 2; }
        i += n;
        if (cp >= 0x0590 && cp <= 0x08FF) return true;
        // ASCII digits, spaces and punctuation decide nothing, so "12 " before a Hebrew word still
        // gives true. Text without a deciding letter ends up false.
        if ((cp >= 'A' && cp <= 'Z') || (cp >= 'a' && cp <= 'z') || (cp >= 0x00C0 && cp < 0x0590)) return false;
    }
    return false;
}

} // namespace

double MFCollapsibleHeaderRoundToPixels(double v) {
    // The floor of 1 keeps the division from meeting zero. At a scale of 2, 10.3 becomes 21 / 2 =
    // 10.5.
    const double scale = std::max(1.0, tv::TVScreen::mainScreen().scale());
    return std::round(v * scale) / scale;
}

void _MFCollapsibleHeaderTextView::drawContent(tv::TVGraphics& graphics) const {
    if (lines_.empty()) return;
    const tv::TVFont f = font();
    // Natural falls to 0 like Left, which agrees with the x of 0 that invalidateCachedMetrics_
    // gives both.
    const int align = alignment_ == tv::TVTextAlignment::Center ? 1 : alignment_ == tv::TVTextAlignment::Right ? 2 : 0;
    const tv::TVRect b = bounds();
    graphics.textLines(lines_, {b.minX(), b.minY(), b.width(), f.lineHeight() * double(lines_.size())}, f,
                       tv::TVColor::blackColor(), align, f.lineHeight());
}

std::shared_ptr<MFCollapsibleHeaderContentView> MFCollapsibleHeaderContentView::initWithFrame(const tv::TVRect& frame) {
    auto view = std::make_shared<MFCollapsibleHeaderContentView>(Passkey{}, frame);
    // Added here and not in the constructor, because the block has no shared owner until
    // make_shared returns.
    view->addSubview(view->textView_);
    return view;
}

MFCollapsibleHeaderContentView::MFCollapsibleHeaderContentView(Passkey, const tv::TVRect& frame) : tv::TVView(frame) {
    textView_ = std::make_shared<_MFCollapsibleHeaderTextView>();
    textView_->setEditable(false);
    textView_->setBackgroundColor(tv::TVColor::clearColor());
    textView_->setOpaque(false);
    textView_->setClipsToBounds(false);
}

void MFCollapsibleHeaderContentView::setText(const std::string& text) {
    // Takes the argument because text() still returns the old text. It precedes reflow(), whose
    // metrics depend on the alignment.
    updateTextAlignmentForText_(text);
    textView_->setText(text);
    reflow();
}

void MFCollapsibleHeaderContentView::setFont(const tv::TVFont& font) {
    textView_->setFont(font);
    // Follows the font change, since automatic alignment measures the text in the current font.
    updateTextAlignmentForText_(text());
    reflow();
}

void MFCollapsibleHeaderContentView::setContentWidth(double width) {
    if (width == contentWidth_) return;
    contentWidth_ = width;
    reflow();
}

void MFCollapsibleHeaderContentView::setIsPrimary(bool primary) {
    // Returning early on a first call with false is fine: the text view starts out unselectable,
    // without detectors or underlines, which matches isPrimary_ = false.
    if (primary == isPrimary_) return;
    isPrimary_ = primary;
    textView_->setSelectable(primary);
    textView_->setDataDetectorTypes(primary ? ~uint64_t(0) : 0);
    textView_->setLinkUnderline(primary, primary ? tv::TVColor::blackColor().colorWithAlphaComponent(0.25)
                                                 : tv::TVColor::clearColor());
}

void MFCollapsibleHeaderContentView::clearSelection() {
    textView_->resignFirstResponder();
    textView_->setSelectedRange({});
}

void MFCollapsibleHeaderContentView::layoutText_(double width) {
    layoutWidth_ = width;
    std::vector<std::string> lines;
    const std::string& t = text();
    if (!t.empty() && width > 0) {
        tv::TVStringDrawingContext context;
        const tv::TVAttributedString string(t, {font()});
        // Three lines of a 20-point line height give a 60-point rectangle, which is what limits
        // the line count. Without a limit the height passed is 0.
        const double height = numberOfLines_ > 0 ? font().lineHeight() * double(numberOfLines_) : 0;
        lines = context.linesForDrawingInRect(
            string, {0, 0, width, height},
            tv::TVStringDrawingUsesLineFragmentOrigin | tv::TVStringDrawingTruncatesLastVisibleLine);
    }
    textView_->setLines_(std::move(lines));
    // Empty text has its lines cleared above but keeps the previous metrics, and the delegate is
    // not called.
    if (t.empty()) return;
    invalidateCachedMetrics_();
    // The metrics are fresh at this point, but the frame and bounds are still the old ones:
    // reflow() sets them after this returns.
    if (delegate_) delegate_->contentViewDidCompleteTextLayout(*this);
}

void MFCollapsibleHeaderContentView::invalidateCachedMetrics_() {
    const tv::TVFont f = font();
    fontCapHeight_ = f.capHeight();
    const auto& lines = textView_->lines();
    double x = 0;
    if (!lines.empty()) {
        // Capped at the layout width so that x cannot go negative. In a width of 300, a 200-point
        // first line starts at 50 when centred and at 100 when right-aligned.
        const double lineWidth = std::min(layoutWidth_, f.widthOfText(lines.front()));
        const auto a = textView_->textAlignment();
        if (a == tv::TVTextAlignment::Center) x = (layoutWidth_ - lineWidth) / 2;
        else if (a == tv::TVTextAlignment::Right) x = layoutWidth_ - lineWidth;
    }
    firstCharacterPosition_ = {x, f.ascender()};
    // Measured from the text view's top: three lines of height 20 with an ascender of 16 put the
    // last baseline at 2 * 20 + 16 = 56.
    lastBaselineY_ = numberOfLines_ == 1 || lines.size() < 2
                         ? firstCharacterPosition_.y
                         : f.lineHeight() * double(lines.size() - 1) + f.ascender();
}

void MFCollapsibleHeaderContentView::reflow() {
    const tv::TVEdgeInsets m = layoutMargins();
    const double w = std::max(0.0, contentWidth_ - m.left - m.right);
    // Has to run first: the line count and the baselines used below come from it.
    layoutText_(w);
    const double h = text().empty() ? 0 : font().lineHeight() * double(textView_->lines().size());
    // With a first baseline wanted at 55 and an ascender of 16, the text view starts at 39.
    const double y = roundToPixels(topToFirstBaseline_ - firstCharacterPosition_.y);
    textView_->setFrame({m.left, y, w, h});
    // Continuing with three 20-point lines and 16 below the last baseline: the text view ends at
    // 39 + 60 = 99, and 16 + 56 - 60 = 12 more gives 111, which is 16 below the last baseline at
    // 95.
    const double bottom = textView_->frame().maxY() + roundToPixels(lastBaselineToBottom_ + lastBaselineY_ - h);
    setBounds({0, 0, contentWidth_, bottom});
}

tv::TVPoint MFCollapsibleHeaderContentView::firstCharacterPosition() const {
    const tv::TVEdgeInsets m = layoutMargins();
    return {firstCharacterPosition_.x + m.left, firstCharacterPosition_.y + m.top};
}

// The result is a byte offset. "Quarterly report" shown as "Quarter…" is 10 bytes and no prefix of
// the text, so the three ellipsis bytes go and 7 is returned. A first line that is a prefix keeps
// an ellipsis of its own.
size_t MFCollapsibleHeaderContentView::indexOfCharacterAtTruncationOrBreakPoint() const {
    const auto& lines = textView_->lines();
    const std::string& t = text();
    if (lines.empty()) return 0;
    std::string first = lines.front();
    // A truncated line ends in the ellipsis, which is not the text's.
    if (t.compare(0, first.size(), first) != 0 && first.size() >= 3 &&
        first.compare(first.size() - 3, 3, kEllipsis) == 0)
        first.resize(first.size() - 3);
    return std::min(first.size(), t.size());
}

double MFCollapsibleHeaderContentView::widthOfCharactersInRange(size_t location, size_t length) const {
    const std::string& t = text();
    // substr throws when the start lies past the end; a length that runs over the end is simply
    // cut.
    if (location >= t.size()) return 0;
    return font().widthOfText(std::string_view(t).substr(location, length));
}

void MFCollapsibleHeaderContentView::boundsSizeDidChange_(tv::TVSize oldSize) {
    tv::TVView::boundsSizeDidChange_(oldSize);
    const tv::TVSize now = bounds().size;
    // Differences within kEpsilon count as rounding noise, and a block without text does not
    // report its height.
    if (std::fabs(now.height - oldSize.height) > kEpsilon && !text().empty() && delegate_)
        delegate_->contentViewDidLayoutWithContentHeight(*this, now.height);
    if (std::fabs(now.width - oldSize.width) > kEpsilon) updateTextAlignmentForText_(text());
}

void MFCollapsibleHeaderContentView::layoutMarginsDidChange() {
    tv::TVView::layoutMarginsDidChange();
    updateTextAlignmentForText_(text());
    reflow();
}

void MFCollapsibleHeaderContentView::updateTextAlignmentForText_(const std::string& text) {
    // Without text there is nothing to measure, so the alignment in force stays.
    if (text.empty()) return;
    tv::TVTextAlignment alignment;
    switch (textAlignment_) {
    case 1: alignment = tv::TVTextAlignment::Center; break;
    case 2: alignment = tv::TVTextAlignment::Left; break;
    case 3: alignment = tv::TVTextAlignment::Right; break;
    case 4: alignment = tv::TVTextAlignment::Natural; break;
    default: {
        const tv::TVEdgeInsets m = layoutMargins();
        const double room = contentWidth_ - m.left - m.right;
        // In a width of 375 with margins of 16, 343 is left: a 320-point text leaves 23 and is
        // centred, a 330-point text leaves 13 and goes to its reading side.
        if (room - font().widthOfText(text) > 20) alignment = tv::TVTextAlignment::Center;
        else alignment = readsRightToLeft(text) ? tv::TVTextAlignment::Right : tv::TVTextAlignment::Left;
    }
    }
    if (alignment == textView_->textAlignment()) return;
    textView_->setTextAlignment(alignment);
    // The first character moves with the alignment.
    if (!textView_->lines().empty()) invalidateCachedMetrics_();
}

} // namespace tessel::quillon
