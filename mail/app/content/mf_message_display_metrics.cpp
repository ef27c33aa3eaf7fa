/*
 * Supplies the vertical distances of a message's header and footer, and the avatar size, for one
 * set of traits and margins. A factory picks the compact or the regular variant and fills it in
 * before handing it out as const. Most distances are a base number scaled for a text style through
 * the shared font metric cache, so they follow the user's text size; the regular variant also adds
 * to some of them when the left margin is wide. Shared calculations in the base class call the
 * variant's own figures.
 */
#include "mail/app/content/mf_message_display_metrics.h"

#include <cmath>
#include <cstdio>
#include <map>
#include <typeinfo>

#include "platform/composesheet/mf_font_metric_cache.h"
#include "platform/touchviews/tv_view.h"

namespace tessel::quillon {

namespace {

using Style = tv::TVFontTextStyle;

// Shorthand for the figures below: the value is the unscaled distance, and the style names the
// text whose scaling it follows.
double scaled(double value, Style style) { return MFMessageDisplayMetrics::_scaledFloatWithValueFontStyle(value, style); }

// Built on first use; main thread only, as every caller is. The factors
// are single-precision, as the platform keeps them; the product is taken
// in double precision.
const std::map<tv::TVContentSizeCategory, float>& avatarFactors() {
    static const auto* table = [] {
        using C = tv::TVContentSizeCategory;
        // Allocated once and never freed, so the table stays valid for callers that run during
        // program exit.
        auto* t = new std::map<C, float>{
            {C::ExtraSmall, 1.0f},
            {C::Small, 1.0f},
            {C::Medium, 1.0f},
            {C::Large, 1.0f},
            {C::ExtraLarge, 1.15f},
            {C::ExtraExtraLarge, 1.3f},
            {C::ExtraExtraExtraLarge, 1.45f},
            {C::AccessibilityMedium, 1.45f},
            {C::AccessibilityLarge, 1.45f},
            {C::AccessibilityExtraLarge, 1.45f},
            {C::AccessibilityExtraExtraLarge, 1.45f},
            {C::AccessibilityExtraExtraExtraLarge, 1.45f},
        };
        return t;
    }();
    return *table;
}

constexpr const char* kRegularMetricsName = "messageRegularDisplayMetrics";

// Builds keys such as "messageRegularDisplayMetrics.bodyFont". The prefix keeps these entries
// apart from others in the shared cache.
std::string regularKey(const char* item) { return std::string(kRegularMetricsName) + "." + item; }

} // namespace

// Rounds to the nearest whole device pixel. At scale 2, 10.3 points is 20.6 pixels, which rounds
// to 21 and gives 10.5 points. A scale of zero or less counts as 1, which avoids a division by
// zero.
double MFRoundToScreenPixels(double value) {
    const double scale = tv::TVScreen::mainScreen().scale() > 0 ? tv::TVScreen::mainScreen().scale() : 1;
    return std::round(value * scale) / scale;
}

std::shared_ptr<const MFMessageDisplayMetrics> MFMessageDisplayMetrics::displayMetricsWithTraitCollectionLayoutMargins(
    const tv::TVTraitCollection& traits, tv::TVEdgeInsets layoutMargins) {
    std::shared_ptr<MFMessageDisplayMetrics> metrics;
    // Null means the traits do not yet say what device this is, so callers must be ready to get no
    // metrics.
    if (traits.userInterfaceIdiom == tv::TVUserInterfaceIdiom::Unspecified) return nullptr;
    // A phone gets the compact variant whatever its width; other devices get it only when their
    // width is compact. hasCompactLayout repeats this test on the stored traits, so the two must
    // change together.
    if (traits.userInterfaceIdiom == tv::TVUserInterfaceIdiom::Phone ||
        traits.horizontalSizeClass == tv::TVUserInterfaceSizeClass::Compact)
        metrics = std::make_shared<MFMessageDisplayMetricsCompact>();
    else
        metrics = std::make_shared<MFMessageDisplayMetricsRegular>();
    metrics->setTraitCollection(traits);
    metrics->setLayoutMargins(layoutMargins);
    return metrics;
}

double MFMessageDisplayMetrics::_scaledFloatWithValueFontStyle(double value, tv::TVFontTextStyle style) {
    return compose::MFFontMetricCache::sharedFontMetricCache().cachedScaledFloatWithValueFontStyle(value, style);
}

bool MFMessageDisplayMetrics::hasCompactLayout() const {
    if (traits_.userInterfaceIdiom == tv::TVUserInterfaceIdiom::Phone) return true;
    return traits_.horizontalSizeClass == tv::TVUserInterfaceSizeClass::Compact;
}

// The comparison is strict and looks at the left margin alone: 30 is not generous, 30.5 is.
bool MFMessageDisplayMetrics::hasGenerousMargins() const { return margins_.left > 30; }

bool MFMessageDisplayMetrics::prefersFlushSeparator() const { return hasCompactLayout() || !hasGenerousMargins(); }

double MFMessageDisplayMetrics::footerTopToFirstBaselineInConversation() const { return scaled(22, Style::Caption2); }

// What the sender line and one more line take up, less the avatar's height. If the compact 28 and
// 20 scale to themselves and the avatar is 40 high, 8 is left. The two distances come from the
// variant, so changing either one moves this padding too.
double MFMessageDisplayMetrics::messageBottomPaddingInConversation() const {
    return topToSenderBaselineInConversation() + baselineToBaselineSpacingInConversation() -
           avatarDiameterForCurrentContentSize();
}

double MFMessageDisplayMetrics::avatarDiameterForCurrentContentSize() const {
    // Stays 0, and so gives a diameter of 0, when the traits carry no size category or one the
    // table lacks.
    double factor = 0;
    if (const auto& category = traits_.preferredContentSizeCategory) {
        const auto& factors = avatarFactors();
        if (auto it = factors.find(*category); it != factors.end()) factor = it->second;
    }
    // A base diameter of 40 at ExtraLarge gives 40 × 1.15, which is 46. Pixel rounding also
    // absorbs the small error of the single-precision factor.
    return MFRoundToScreenPixels(avatarDiameter() * factor);
}

bool MFMessageDisplayMetrics::isEqual(const MFMessageDisplayMetrics& other) const {
    // The type is compared as well, because a compact and a regular object with equal traits and
    // margins still give different distances.
    return typeid(*this) == typeid(other) && traits_ == other.traits_ && margins_ == other.margins_;
}

// Leaves the margins out. Equal objects still hash alike, as they must; objects that differ only
// in margins share a hash and are told apart by isEqual.
std::size_t MFMessageDisplayMetrics::hash() const { return traits_.hash(); }

std::string MFMessageDisplayMetrics::description() const {
    char head[160];
    // snprintf cuts an overlong class name to fit the buffer and still terminates it. The traits
    // are appended as a string afterwards, so their length is not limited by it.
    std::snprintf(head, sizeof head, "<%s: %p> traitCollection = ", className(), static_cast<const void*>(this));
    return head + traits_.description();
}

bool MFDisplayMetricsEqual(const MFMessageDisplayMetricsRef& a, const MFMessageDisplayMetricsRef& b) {
    // Two nulls are equal, and a null never equals an object. The test also guards the dereference
    // below.
    if (!a || !b) return a == b;
    return a->isEqual(*b);
}

// ---- Compact ----

double MFMessageDisplayMetricsCompact::topToSenderBaseline() const { return scaled(32, Style::Headline); }
double MFMessageDisplayMetricsCompact::topToSenderBaselineInConversation() const { return scaled(28, Style::Headline); }
double MFMessageDisplayMetricsCompact::baselineToBaselineSpacing() const { return scaled(20, Style::Subheadline); }
double MFMessageDisplayMetricsCompact::baselineToBaselineSpacingInConversation() const {
    return scaled(20, Style::Footnote);
}
// Tied to the line spacing on purpose of one value: a change to baselineToBaselineSpacing moves
// the first separator as well.
double MFMessageDisplayMetricsCompact::recipientBaselineToFirstSeparator() const { return baselineToBaselineSpacing(); }
double MFMessageDisplayMetricsCompact::recipientBaselineToFirstSeparatorInConversation() const {
    return scaled(15, Style::Footnote);
}
double MFMessageDisplayMetricsCompact::firstSeparatorToSubjectBaseline() const { return scaled(32, Style::Headline); }
double MFMessageDisplayMetricsCompact::headerBottomPadding() const { return scaled(20, Style::Headline); }
double MFMessageDisplayMetricsCompact::statusIndicatorVerticalSpacing() const { return scaled(22, Style::Subheadline); }

// ---- Regular ----

double MFMessageDisplayMetricsRegular::topToSenderBaseline() const {
    double value = scaled(32, Style::Headline);
    // The margin's share is added after scaling, so it does not grow with the text. If 32 scales
    // to itself, a left margin of 40 gives 32 + 16 = 48, while a margin of 30 leaves 32.
    if (hasGenerousMargins()) value += 0.4 * layoutMargins().left;
    return value;
}
double MFMessageDisplayMetricsRegular::topToSenderBaselineInConversation() const {
    double value = scaled(32, Style::Headline);
    // In a conversation the addition is a flat 10 however wide the margin is, so 32 becomes 42 for
    // a margin of 40 or of 80.
    if (hasGenerousMargins()) value += 10;
    return value;
}
double MFMessageDisplayMetricsRegular::baselineToBaselineSpacing() const { return scaled(22, Style::Subheadline); }
double MFMessageDisplayMetricsRegular::baselineToBaselineSpacingInConversation() const {
    return scaled(24, Style::Footnote);
}
double MFMessageDisplayMetricsRegular::recipientBaselineToFirstSeparator() const { return scaled(20, Style::Footnote); }
double MFMessageDisplayMetricsRegular::recipientBaselineToFirstSeparatorInConversation() const {
    return scaled(18, Style::Footnote);
}
double MFMessageDisplayMetricsRegular::firstSeparatorToSubjectBaseline() const { return scaled(56, Style::Title2); }
double MFMessageDisplayMetricsRegular::statusIndicatorVerticalSpacing() const { return scaled(24, Style::Subheadline); }

double MFMessageDisplayMetricsRegular::headerBottomPadding() const {
    auto& cache = compose::MFFontMetricCache::sharedFontMetricCache();
    // Neither block uses this object's traits or margins, which is what lets all regular metrics
    // share one cache entry. Anything that varies by instance would have to go into the key.
    const tv::TVFont body = cache.cachedFontForKey(regularKey("bodyFont"), [] {
        return tv::TVFont::preferredFontForTextStyleWithTraits(tv::TVFontTextStyle::Body,
                                                               tv::TVFontSymbolicTraitLooseLeading);
    });
    // The block borrows the font by reference, so it has to run before this method returns. The
    // result is 56 scaled by the body font, less one line: with a scaled value of 56 and a line
    // height of 22.3, 33.7 rounds to 33.5 at screen scale 2.
    return cache.cachedFloatForKey(regularKey("headerBottomPadding"), [&body] {
        return MFRoundToScreenPixels(body._scaledValueForValue(56) - body.lineHeight());
    });
}

} // namespace tessel::quillon
