/*
 * Works out, on first use, the fonts, colours and heights that message-list rows are drawn with,
 * and keeps them in one object per row variant. An empty optional or a zero marks a value as not
 * yet computed, so each getter fills its own slot, and the row heights build on the fonts, leading
 * and paddings beneath them. invalidate() clears the slots and then posts the change notification;
 * the next read computes afresh. Subclasses supply the address and subject fonts, the top padding,
 * the summary line count and the default row height.
 */
#include "mail/app/list/mailbox_content_view_cell_layout_values.h"

#include <cmath>

#include "mail/app/list/mail_list_app_hooks.h"
#include "mail/app/model/mf_programming_error.h"
#include "mail/app/model/tv_color_quillon.h"
#include "platform/foundation/gnd_notification_center.h"
#include "platform/foundation/gnd_thread.h"

namespace tessel::quillon {

using tv::TVColor;
using tv::TVFont;
using tv::TVFontTextStyle;

namespace {

// Below this, two margins count as the same.
constexpr double kMarginTolerance = 1.1920928955078125e-07;

template <class T>
T& shared() {
    // The assertion comes before the static, so the first use is checked as well as the later
    // ones. Each T has its own static, which keeps the top hits object apart from the default one.
    MF_MAIN_THREAD_ASSERT();
    static auto* instance = new T; // kept for the life of the process
    return *instance;
}

} // namespace

MailboxContentViewCellLayoutValues& MailboxContentViewCellLayoutValues::sharedDefaultInstance() {
    return shared<DefaultMailboxContentViewCellLayoutValues>();
}

MailboxContentViewCellLayoutValues& MailboxContentViewCellLayoutValues::sharedTopHitsInstance() {
    return shared<TopHitsMailboxContentViewCellLayoutValues>();
}

MailboxContentViewCellLayoutValues& MailboxContentViewCellLayoutValues::sharedExpandedInstance() {
    return shared<ExpandedMailboxContentViewCellLayoutValues>();
}

void MailboxContentViewCellLayoutValues::invalidateSharedInstances() {
    // Each call makes the object if nobody has asked for it yet, and each invalidate() posts its
    // own notification, so an observer of the name alone hears three posts.
    sharedExpandedInstance().invalidate();
    sharedDefaultInstance().invalidate();
    sharedTopHitsInstance().invalidate();
}

double MailboxContentViewCellLayoutValues::pixelRounded(double value) {
    double scale = tv::TVScreen::mainScreen().scale();
    // With a scale of 2, 10.3 becomes 20.6, rounds to 21 and comes back as 10.5. A scale of zero
    // or less falls back to whole points, which also avoids dividing by zero.
    return scale > 0 ? std::round(value * scale) / scale : std::round(value);
}

double MailboxContentViewCellLayoutValues::pixelCeiled(double value) {
    double scale = tv::TVScreen::mainScreen().scale();
    return scale > 0 ? std::ceil(value * scale) / scale : std::ceil(value);
}

bool MailboxContentViewCellLayoutValues::largeTextEnabled() {
    return TVFont::isAccessibilityCategory(TVFont::preferredContentSizeCategory());
}

namespace {
std::function<int64_t()>& previewLinesProvider() {
    static std::function<int64_t()> provider;
    return provider;
}
} // namespace

int64_t MailboxContentViewCellLayoutValues::previewLines() {
    if (auto& provider = previewLinesProvider()) return provider();
    return MailListAppHooks::installed()->linesOfText();
}

void MailboxContentViewCellLayoutValues::setPreviewLinesProvider(std::function<int64_t()> provider) {
    // Row heights and fonts already computed from the old count stay cached; invalidate() has to
    // follow before the new count shows in them. An empty function brings back the application's
    // setting.
    previewLinesProvider() = std::move(provider);
}

TVFont MailboxContentViewCellLayoutValues::addressFont() {
    if (!addressFont_) addressFont_ = computeAddressFont();
    return *addressFont_;
}

TVFont MailboxContentViewCellLayoutValues::subjectFont() {
    if (!subjectFont_) subjectFont_ = computeSubjectFont();
    return *subjectFont_;
}

TVFont MailboxContentViewCellLayoutValues::summaryFont() {
    if (!summaryFont_) summaryFont_ = TVFont::preferredFontForTextStyle(TVFontTextStyle::Subheadline);
    return *summaryFont_;
}

TVFont MailboxContentViewCellLayoutValues::dateFont() {
    if (!dateFont_) dateFont_ = TVFont::preferredFontForTextStyle(TVFontTextStyle::Subheadline);
    return *dateFont_;
}

TVFont MailboxContentViewCellLayoutValues::mailboxFont() {
    if (!mailboxFont_) mailboxFont_ = TVFont::preferredFontForTextStyle(TVFontTextStyle::Subheadline);
    return *mailboxFont_;
}

TVColor MailboxContentViewCellLayoutValues::subjectColor() {
    if (!subjectColor_) subjectColor_ = TVColor::blackColor();
    return *subjectColor_;
}

TVColor MailboxContentViewCellLayoutValues::summaryColor() {
    if (!summaryColor_) summaryColor_ = TVColorQuillon::systemGrayColor();
    return *summaryColor_;
}

double MailboxContentViewCellLayoutValues::leading() {
    // Zero doubles as the mark for "not computed", here and in the other metrics; a result that
    // really is zero is simply worked out again at the next call.
    if (leading_ == 0) leading_ = pixelRounded(summaryFont()._bodyLeading());
    return leading_;
}

double MailboxContentViewCellLayoutValues::addressCapHeight() {
    // Cap height scaled by 24/22 and rounded up to a pixel: a cap height of 11 gives 12.
    if (addressCapHeight_ == 0) addressCapHeight_ = pixelCeiled(addressFont().capHeight() * 24 / 22);
    return addressCapHeight_;
}

double MailboxContentViewCellLayoutValues::summaryPaddingWithMargin(double margin) {
    // A body leading of 20 and a margin of 4 give 20 × 3 / 5 + 4 = 16, or 12 with large text. The
    // margin is added before rounding, so the sum lands on the pixel grid.
    double k = largeTextEnabled() ? 2 : 3;
    return pixelRounded(summaryFont()._bodyLeading() * k / 5 + margin);
}

double MailboxContentViewCellLayoutValues::topPadding() {
    if (topPadding_ == 0) topPadding_ = computeTopPadding();
    return topPadding_;
}

double MailboxContentViewCellLayoutValues::bottomPadding() {
    if (bottomPadding_ == 0) bottomPadding_ = summaryPaddingWithMargin(bottomMargin_);
    return bottomPadding_;
}

double MailboxContentViewCellLayoutValues::addressAndSubjectHeight() {
    double h = addressCapHeight();
    if (isSubjectVisible()) h += leading() * static_cast<double>(subjectNumberOfLines());
    return h;
}

double MailboxContentViewCellLayoutValues::compactRowHeight() { return 0; }

double MailboxContentViewCellLayoutValues::heightWithNumberOfSummaryLines(int64_t lines) {
    // With ordinary text, a visible subject, paddings of 12, a cap height of 16 and both leadings
    // at 20, two summary lines give 12 + 16 + 20 + 20 + 20 + 12 = 100. No summary lines give 60.
    double h = topPadding() + addressAndSubjectHeight();
    if (largeTextEnabled()) {
        // The date has a line of its own under the summary.
        h += dateFont()._bodyLeading() - dateFont().descender();
    }
    // The first summary line takes the pixel-rounded leading, the further ones the unrounded body
    // leading; the total is rounded once more below. Zero or negative counts add nothing.
    if (lines >= 1) h += leading();
    if (lines >= 2) h += summaryFont()._bodyLeading() * static_cast<double>(lines - 1);
    h = pixelRounded(h + bottomPadding());
    // Short rows keep the minimum height with their content at the top.
    if (h < kMailboxContentViewCellMinimumRowHeight) return kMailboxContentViewCellMinimumRowHeight;
    return std::ceil(h);
}

void MailboxContentViewCellLayoutValues::invalidate() {
    MF_MAIN_THREAD_ASSERT();
    addressFont_.reset();
    subjectFont_.reset();
    summaryFont_.reset();
    dateFont_.reset();
    mailboxFont_.reset();
    subjectColor_.reset();
    summaryColor_.reset();
    defaultRowHeight_ = compactRowHeight_ = 0;
    topMargin_ = bottomMargin_ = 0;
    topPadding_ = bottomPadding_ = 0;
    leading_ = addressCapHeight_ = 0;
    // Posted last, once the slots are empty, so an observer that reads a value in its handler gets
    // no figure from before the change.
    gnd::GndNotificationCenter::defaultCenter().postNotificationName(kMailboxContentViewCellLayoutValuesDidChange, this);
}

void MailboxContentViewCellLayoutValues::layoutMarginsDidChange(const tv::TVEdgeInsets& margins) {
    if (std::fabs(margins.top - topMargin_) < kMarginTolerance &&
        std::fabs(margins.bottom - bottomMargin_) < kMarginTolerance) {
        return;
    }
    // invalidate() sets both margins to zero, so the new ones are stored after it; the other way
    // round they would be lost. For the same reason, after an invalidation from elsewhere the
    // cells' unchanged non-zero margins count as a change.
    invalidate();
    topMargin_ = margins.top;
    bottomMargin_ = margins.bottom;
}

// ---- default and top hits

TVFont DefaultMailboxContentViewCellLayoutValues::computeAddressFont() {
    return TVFont::preferredFontForTextStyleWithTraits(TVFontTextStyle::Headline1, tv::TVFontSymbolicTraitTightLeading);
}

TVFont DefaultMailboxContentViewCellLayoutValues::computeSubjectFont() {
    auto category = TVFont::preferredContentSizeCategory();
    bool small = category == tv::TVContentSizeCategory::Small || category == tv::TVContentSizeCategory::ExtraSmall;
    // Without summary lines at a small size the subject steps down too.
    if (linesOfSummaryForCompact(false) == 0 && small) return TVFont::preferredFontForTextStyle(TVFontTextStyle::Subheadline2);
    // linesOfSummaryForCompact() is virtual: top hits answer 1, so their subject takes this font
    // at small sizes too.
    return TVFont::preferredFontForTextStyle(TVFontTextStyle::Subheadline1);
}

double DefaultMailboxContentViewCellLayoutValues::defaultRowHeight() {
    if (defaultRowHeight_ == 0) defaultRowHeight_ = heightWithNumberOfSummaryLines(linesOfSummaryForCompact(false));
    return defaultRowHeight_;
}

double DefaultMailboxContentViewCellLayoutValues::compactRowHeight() {
    if (compactRowHeight_ == 0) compactRowHeight_ = heightWithNumberOfSummaryLines(0);
    return compactRowHeight_;
}

TVColor DefaultMailboxContentViewCellLayoutValues::backgroundColorForSelectedStateDisclosureEnabled(int64_t state,
                                                                                                  bool disclosureEnabled) {
    // The order decides: selection wins over disclosure, and disclosure over multi-selection. The
    // sidebar tint is left for rows with none of the three, and white takes its place when there
    // is no tint.
    if (state == kMailboxContentCellStateSelected) {
        return disclosureEnabled ? TVColorQuillon::mailSelectedCellSystemLightGrayColor()
                                 : TVColorQuillon::mailSelectedCellColor();
    }
    if (disclosureEnabled) return TVColorQuillon::mailSystemLightGrayColor();
    if (state == kMailboxContentCellStateMultiSelected) return TVColor::whiteColor();
    return MailListAppHooks::installed()->sidebarTintColor().value_or(TVColor::whiteColor());
}

// ---- expanded

TVFont ExpandedMailboxContentViewCellLayoutValues::computeAddressFont() {
    return TVFont::preferredFontForTextStyleWithTraits(TVFontTextStyle::Headline, tv::TVFontSymbolicTraitBold);
}

TVFont ExpandedMailboxContentViewCellLayoutValues::computeSubjectFont() {
    return TVFont::preferredFontForTextStyle(TVFontTextStyle::Subheadline);
}

double ExpandedMailboxContentViewCellLayoutValues::computeTopPadding() {
    // Rounded to whole points, not pixels, and independent of the top margin: a body leading of 22
    // less a cap height of 16.5 gives 5.5, then 6.
    return std::round(addressFont()._bodyLeading() - addressCapHeight());
}

int64_t ExpandedMailboxContentViewCellLayoutValues::linesOfSummaryForCompact(bool compact) {
    if (compact) return 1;
    // The user's count less one, but at least one: 5 gives 4, while 2, 1 and 0 give 1.
    return std::max<int64_t>(previewLines() - 1, 1);
}

double ExpandedMailboxContentViewCellLayoutValues::_heightWithNumberOfSummaryLines(int64_t lines) {
    double a = addressFont()._bodyLeading();
    double s = summaryFont()._bodyLeading();
    // With an address leading of 22, a summary leading of 20 and one line: 14 + 22 + 20 − 0.5 =
    // 55.5. Neither the cell margins nor the 44-point minimum enter here, unlike in
    // heightWithNumberOfSummaryLines().
    return pixelRounded(a * 0.6363636363636364 + a + s * static_cast<double>(lines) - 0.5);
}

double ExpandedMailboxContentViewCellLayoutValues::defaultRowHeight() {
    if (defaultRowHeight_ == 0) defaultRowHeight_ = _heightWithNumberOfSummaryLines(linesOfSummaryForCompact(false));
    return defaultRowHeight_;
}

TVColor ExpandedMailboxContentViewCellLayoutValues::backgroundColorForSelectedStateDisclosureEnabled(int64_t state, bool) {
    return state == kMailboxContentCellStateSelected ? TVColorQuillon::mailSelectedCellSystemUltraLightGrayColor()
                                                     : TVColorQuillon::mailSystemUltraLightGrayColor();
}

} // namespace tessel::quillon
