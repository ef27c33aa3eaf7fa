/*
 * Lays out one suggestion row by arithmetic over shared constraint records, since nothing else
 * evaluates them. The constructor builds the records and groups them into sets, updateConstraints
 * switches the two vertical sets, and solve_ turns constants, fonts and margins into frames and a
 * least height. Measuring and layout both go through solve_, so a row's height and its frames come
 * from the same sums. A new suggestion only marks the constraints stale, and the next layout pass
 * switches the sets before solving. A text-size change empties the shared metric cache first and
 * then refreshes fonts and constants from it.
 */
#include "mail/app/search/mf_search_suggestions_table_view_cell.h"

#include <algorithm>
#include <cmath>

#include "platform/composesheet/mf_accessibility.h"
#include "platform/composesheet/mf_font_metric_cache.h"
#include "platform/foundation/gnd_notification_center.h"

namespace tessel::quillon {

namespace {

compose::MFFontMetricCache& metrics() { return compose::MFFontMetricCache::sharedFontMetricCache(); }

// The name is a label for readers and is not parsed: the relation it spells out is carried out by
// hand in solve_, so changing one means changing the other. Records start inactive unless told
// otherwise, which leaves both vertical sets off until updateConstraints picks one.
MFSearchSuggestionsCellConstraintRef constraint(const char* name, double constant, bool active = false) {
    return std::make_shared<MFSearchSuggestionsCellConstraint>(MFSearchSuggestionsCellConstraint{name, constant, active});
}

// The sets hold shared pointers, so a flag changed here is also seen through the cell's single
// members, such as subtitleBaseline_.
void setActive(const MFSearchSuggestionsCellConstraints& set, bool active) {
    for (const auto& c : set) c->active = active;
}

// A label's first baseline sits one ascender below its top; each further
// line one line height lower.
double lastBaselineOffset(const tv::TVFont& font, double lines) {
    // With an ascender of 16 and a line height of 20, three lines put the last baseline at 16 + 2
    // * 20 = 56 below the label's top. Counts below one are treated as one line.
    return font.ascender() + std::max(0.0, lines - 1) * font.lineHeight();
}

// Derives the number of lines from the height the label asks for at this width. Rounding absorbs
// small differences: a height of 41 over a line height of 20 gives 2.05, hence 2 lines. Empty text
// or a font without a line height counts as one line, which also avoids dividing by zero.
double lineCount(const tv::TVLabel& label, double width) {
    const tv::TVFont font = label.font();
    if (label.text().empty() || font.lineHeight() <= 0) return 1;
    const double height = label.sizeThatFits({width, 0}).height;
    return std::max(1.0, std::round(height / font.lineHeight()));
}

} // namespace

MFSearchSuggestionsTableViewCell::MFSearchSuggestionsTableViewCell(tv::TVTableViewCellStyle style, std::string reuseIdentifier)
    : tv::TVTableViewCell(style, std::move(reuseIdentifier)) {
    glyph_ = std::make_shared<tv::TVImageView>();
    title_ = std::make_shared<tv::TVLabel>();
    subtitle_ = std::make_shared<tv::TVLabel>();
    title_->setFont(_titleFont());
    title_->setTextAlignment(tv::TVTextAlignment::Natural);
    subtitle_->setFont(_subtitleFont());
    subtitle_->setTextAlignment(tv::TVTextAlignment::Natural);
    applyLineRules_();
    // As the platform's cells do, the row takes its table's side margins.
    setPreservesSuperviewLayoutMargins(true);
    // The margins have to pass through the content view as well as the cell, because solve_ is
    // given the content view's margins.
    contentView()->setPreservesSuperviewLayoutMargins(true);
    contentView()->addSubview(glyph_);
    contentView()->addSubview(title_);
    contentView()->addSubview(subtitle_);

    // Against the content view's layout-margins guide.
    glyphCenterX_ = constraint("glyph.centerX = guide.leading + 9", 9, true);
    titleLeading_ = constraint("title.leading = guide.leading + 28", 28, true);
    // Of these five, solve_ reads only the first two constants. The trailing edge and the
    // subtitle's alignment with the title are written directly into its sums, so changing their
    // zeros here would move nothing.
    defaultConstraints_ = {glyphCenterX_, titleLeading_, constraint("title.trailing = guide.trailing", 0, true),
                           constraint("subtitle.leading = title.leading", 0, true),
                           constraint("subtitle.trailing = title.trailing", 0, true)};
    // Centres the glyph on the title's capital letters: a cap height of 12 puts its centre 6 above
    // the first baseline. The record belongs to none of the sets, and solve_ applies it in both
    // layouts.
    glyphVertical_ = constraint("glyph.centerY = title.firstBaseline - capHeight / 2", -_titleFont().capHeight() / 2, true);

    singleLineTitleBaseline_ = constraint("title.firstBaseline = top + singleLineTitleBaseline", singleLineTitleBaseline());
    singleLineBottomBaseline_ = constraint("bottom >= title.lastBaseline + singleLineBottomBaseline", singleLineBottomBaseline());
    titleOnlyConstraints_ = {singleLineTitleBaseline_, singleLineBottomBaseline_,
                             constraint("subtitle.centerY = title.centerY", 0)};

    titleBaseline_ = constraint("title.firstBaseline = top + twoLineTitleBaseline", twoLineTitleBaseline());
    interLabelBaseline_ = constraint("subtitle.firstBaseline = title.lastBaseline + twoLineInterLabelBaseline",
                                     twoLineInterLabelBaseline());
    subtitleBaseline_ = constraint("bottom >= subtitle.lastBaseline + twoLineBottomBaseline", twoLineBottomBaseline());
    subtitleConstraints_ = {titleBaseline_, interLabelBaseline_, subtitleBaseline_};

    // Registered after the constraint records exist, because the handler writes to them. The block
    // holds a bare pointer to the cell, which the destructor's removal keeps from outliving it.
    gnd::GndNotificationCenter::defaultCenter().addObserver(
        this, tv::TVContentSizeCategoryDidChangeNotification, nullptr,
        [this](const gnd::GndNotification&) { _preferredContentSizeCategoryDidChange(); });
    // Both labels are still empty here, so this selects the title-only set and gives solve_ a
    // definite layout before any suggestion arrives.
    updateConstraints();
}

MFSearchSuggestionsTableViewCell::~MFSearchSuggestionsTableViewCell() {
    gnd::GndNotificationCenter::defaultCenter().removeObserver(this);
}

tv::TVFont MFSearchSuggestionsTableViewCell::_titleFont() {
    return metrics().cachedFontForKey("MFSearchSuggestionsCell.titleFont", [] {
        return tv::TVFont::preferredFontForTextStyleWithTraits(tv::TVFontTextStyle::Body, 0);
    });
}

tv::TVFont MFSearchSuggestionsTableViewCell::_subtitleFont() {
    return metrics().cachedFontForKey("MFSearchSuggestionsCell.subtitleFont", [] {
        return tv::TVFont::preferredFontForTextStyleWithTraits(tv::TVFontTextStyle::Caption1, 0);
    });
}

// Height of one device pixel in points: 0.5 at scale 2. A trait collection without a positive
// scale falls back to the main screen, and if that has none either, to one whole point.
double MFSearchSuggestionsTableViewCell::onePixel_() const {
    double scale = traitCollection().displayScale;
    if (scale <= 0) scale = tv::TVScreen::mainScreen().scale();
    return scale > 0 ? 1 / scale : 1;
}

// Distance from the top to the title's baseline when there is no subtitle. Where the font leaves
// 28 unscaled and the display scale is 2, this is 27.5. The pixel is worked out beforehand so that
// the block captures a number and not the cell.
double MFSearchSuggestionsTableViewCell::singleLineTitleBaseline() const {
    const double pixel = onePixel_();
    return metrics().cachedFloatForKey("MFSearchSuggestionCell.singleLineTitleBaseline",
                                       [pixel] { return _titleFont()._scaledValueForValue(28) - pixel; });
}

double MFSearchSuggestionsTableViewCell::singleLineBottomBaseline() const {
    return metrics().cachedFloatForKey("MFSearchSuggestionCell.singleLineBottomBaseline",
                                       [] { return _titleFont()._scaledValueForValue(16); });
}

double MFSearchSuggestionsTableViewCell::twoLineTitleBaseline() const {
    const double pixel = onePixel_();
    return metrics().cachedFloatForKey("MFSearchSuggestionCell.twoLineTitleBaseline",
                                       [pixel] { return _titleFont()._scaledValueForValue(21) - pixel; });
}

// Scaled by the subtitle's font, unlike the other distances, so the gap between the labels follows
// the smaller text style.
double MFSearchSuggestionsTableViewCell::twoLineInterLabelBaseline() const {
    return metrics().cachedFloatForKey("MFSearchSuggestionCell.twoLineInterLabelBaseline",
                                       [] { return _subtitleFont()._scaledValueForValue(16); });
}

// Measured under the subtitle but scaled by the title's font. Unscaled, the two-line distances add
// up to 21 + 16 + 7 = 44, the same as 28 + 16 for a single line, so one-line labels give both
// layouts equal heights.
double MFSearchSuggestionsTableViewCell::twoLineBottomBaseline() const {
    return metrics().cachedFloatForKey("MFSearchSuggestionCell.twoLineBottomBaseline",
                                       [] { return _titleFont()._scaledValueForValue(7); });
}

// Follows the same large-text rule as applyLineRules_, so that the line break mode setSuggestion
// copies from these attributes agrees with the label's line limit. Hyphenation is requested only
// where words may wrap.
tv::TVTextAttributes MFSearchSuggestionsTableViewCell::_defaultLabelAttributesWithFont(const tv::TVFont& font) {
    tv::TVTextAttributes attributes;
    attributes.font = font;
    if (compose::MFAccessibilityLargeTextEnabled()) {
        attributes.lineBreakMode = tv::TVLineBreakMode::WordWrapping;
        attributes.hyphenationFactor = 1.0;
    } else {
        attributes.lineBreakMode = tv::TVLineBreakMode::TruncatingTail;
    }
    return attributes;
}

// Large accessibility text lets both labels wrap by words over any number
// of lines; otherwise each keeps to one truncated line. TouchViews truncates
// at the tail only, so the middle truncation asked for is the tail's.
void MFSearchSuggestionsTableViewCell::applyLineRules_() {
    const bool large = compose::MFAccessibilityLargeTextEnabled();
    for (const auto& label : {title_, subtitle_}) {
        label->setNumberOfLines(large ? 0 : 1);
        label->setLineBreakMode(large ? tv::TVLineBreakMode::WordWrapping : tv::TVLineBreakMode::TruncatingTail);
    }
}

// A null suggestion clears the image and both texts. The comparison is by pointer, so an object
// changed in place and set again is not reread.
void MFSearchSuggestionsTableViewCell::setSuggestion(const MFSearchAtomSuggestionRef& suggestion) {
    if (suggestion == suggestion_) return;
    suggestion_ = suggestion;
    glyph_->setImage(suggestion ? suggestion->image() : nullptr);
    const std::string title = suggestion ? suggestion->title() : std::string();
    const std::string subtitle = suggestion ? suggestion->subtitle() : std::string();
    titleText_ = title.empty() ? tv::TVAttributedString() : tv::TVAttributedString(title, _defaultLabelAttributesWithFont(_titleFont()));
    subtitleText_ = subtitle.empty() ? tv::TVAttributedString()
                                     : tv::TVAttributedString(subtitle, _defaultLabelAttributesWithFont(_subtitleFont()));
    title_->setText(titleText_.string());
    subtitle_->setText(subtitleText_.string());
    // An empty text carries no attributes from this cell, so the label keeps the mode
    // applyLineRules_ gave it.
    if (!title.empty()) title_->setLineBreakMode(titleText_.attributes().lineBreakMode);
    if (!subtitle.empty()) subtitle_->setLineBreakMode(subtitleText_.attributes().lineBreakMode);
    // The subtitle may have appeared or vanished, so a plain layout request would not be enough:
    // the vertical set has to be chosen again.
    setNeedsUpdateConstraints();
}

void MFSearchSuggestionsTableViewCell::setNeedsUpdateConstraints() {
    needsUpdateConstraints_ = true;
    setNeedsLayout();
}

// Keeps the two vertical sets exclusive by switching one off before the other goes on. The choice
// depends on the subtitle label's text, so that text must be set first.
void MFSearchSuggestionsTableViewCell::updateConstraints() {
    needsUpdateConstraints_ = false;
    if (!subtitle_->text().empty()) {
        setActive(titleOnlyConstraints_, false);
        setActive(defaultConstraints_, true);
        setActive(subtitleConstraints_, true);
    } else {
        setActive(subtitleConstraints_, false);
        setActive(defaultConstraints_, true);
        setActive(titleOnlyConstraints_, true);
    }
}

void MFSearchSuggestionsTableViewCell::rereadDistances_() {
    singleLineTitleBaseline_->constant = singleLineTitleBaseline();
    singleLineBottomBaseline_->constant = singleLineBottomBaseline();
    titleBaseline_->constant = twoLineTitleBaseline();
    interLabelBaseline_->constant = twoLineInterLabelBaseline();
    subtitleBaseline_->constant = twoLineBottomBaseline();
}

// The cache must be emptied before anything is read, or the fonts and distances of the old text
// size would come back. The constraint sets stay as they are because the texts have not changed;
// only the constants and the layout need refreshing.
void MFSearchSuggestionsTableViewCell::_preferredContentSizeCategoryDidChange() {
    metrics().invalidate();
    title_->setFont(_titleFont());
    subtitle_->setFont(_subtitleFont());
    applyLineRules_();
    glyphVertical_->constant = -_titleFont().capHeight() / 2;
    rereadDistances_();
    setNeedsLayout();
}

// Works from the top down without touching any view, so it can also answer for widths the cell
// does not have. With a content width of 320 and side margins of 16, the title starts at 16 + 28 =
// 44 and is 304 - 44 = 260 wide.
MFSearchSuggestionsTableViewCell::Solved MFSearchSuggestionsTableViewCell::solve_(double contentWidth,
                                                                                  const tv::TVEdgeInsets& margins) const {
    Solved s;
    const double guideLeading = margins.left;
    const double guideTrailing = contentWidth - margins.right;
    const double titleX = guideLeading + titleLeading_->constant;
    // Margins wider than the content would make this negative, so it stops at zero.
    const double width = std::max(0.0, guideTrailing - titleX);
    const tv::TVFont titleFont = title_->font(), subtitleFont = subtitle_->font();
    const double titleLines = lineCount(*title_, width);
    const double titleHeight = title_->text().empty() ? titleFont.lineHeight() : titleLines * titleFont.lineHeight();

    // This one flag stands for the whole subtitle set, so the result follows the last
    // updateConstraints and not the label's current text.
    const bool twoLine = subtitleBaseline_->active;
    s.titleFirstBaseline = twoLine ? titleBaseline_->constant : singleLineTitleBaseline_->constant;
    const double titleTop = s.titleFirstBaseline - titleFont.ascender();
    s.title = {titleX, titleTop, width, titleHeight};
    const double titleLastBaseline = titleTop + lastBaselineOffset(titleFont, titleLines);

    // With a title baseline at 20.5 and one line each, the subtitle's baseline falls at 20.5 + 16
    // = 36.5 and the least height is 36.5 + 7 = 43.5. A title that wraps pushes the subtitle down
    // by one title line height per extra line.
    if (twoLine) {
        const double subtitleLines = lineCount(*subtitle_, width);
        const double subtitleBaseline = titleLastBaseline + interLabelBaseline_->constant;
        const double subtitleTop = subtitleBaseline - subtitleFont.ascender();
        s.subtitle = {titleX, subtitleTop, width, subtitleLines * subtitleFont.lineHeight()};
        s.minimumHeight = subtitleTop + lastBaselineOffset(subtitleFont, subtitleLines) + subtitleBaseline_->constant;
    } else {
        // The empty subtitle still gets a one-line frame centred on the title, and it adds nothing
        // to the height.
        const double h = subtitleFont.lineHeight();
        s.subtitle = {titleX, s.title.midY() - h / 2, width, h};
        s.minimumHeight = titleLastBaseline + singleLineBottomBaseline_->constant;
    }

    // Negative intrinsic sizes count as zero, so the frame never has a negative extent. With a
    // leading margin of 16 the centre lies at 25 whatever the image's width, which keeps glyphs of
    // different widths aligned between rows.
    const tv::TVSize glyphSize = glyph_->intrinsicContentSize();
    const double gw = std::max(0.0, glyphSize.width), gh = std::max(0.0, glyphSize.height);
    const double centerX = guideLeading + glyphCenterX_->constant;
    const double centerY = s.titleFirstBaseline + glyphVertical_->constant;
    s.glyph = {centerX - gw / 2, centerY - gh / 2, gw, gh};
    return s;
}

double MFSearchSuggestionsTableViewCell::minimumContentHeight() const {
    return solve_(contentView()->bounds().width(), contentView()->layoutMargins()).minimumHeight;
}

double MFSearchSuggestionsTableViewCell::titleFirstBaseline() const {
    return solve_(contentView()->bounds().width(), contentView()->layoutMargins()).titleFirstBaseline;
}

// Only the proposed width matters; the proposed height is ignored. A width of zero or less falls
// back to the cell's present width.
tv::TVSize MFSearchSuggestionsTableViewCell::sizeThatFits(tv::TVSize size) const {
    const double width = size.width > 0 ? size.width : bounds().width();
    return {width, solve_(width, contentView()->layoutMargins()).minimumHeight};
}

void MFSearchSuggestionsTableViewCell::layoutSubviews() {
    // The content view joins the cell once the cell is shared (it cannot
    // in the constructor).
    if (contentView()->superview().get() != this) addSubview(contentView());
    // Must come before solve_, which reads the active flags.
    if (needsUpdateConstraints_) updateConstraints();
    // The base class lays out first, so the content view's bounds and margins are read after its
    // pass.
    tv::TVTableViewCell::layoutSubviews();
    const auto& content = contentView();
    const Solved s = solve_(content->bounds().width(), content->layoutMargins());
    glyph_->setFrame(s.glyph);
    title_->setFrame(s.title);
    subtitle_->setFrame(s.subtitle);
}

} // namespace tessel::quillon
