#include "mail/app/content/mf_message_display_metrics.h"

#include <cmath>

#include "platform/touchviews/tv_font.h"
#include "platform/touchviews/tv_view.h"

namespace tessel::quillon {

namespace {

double scaled(double value) { return tv::TVFontMetrics::scaledValueForValue(value, tv::TVFont::preferredContentSizeCategory()); }

double avatarFactor(tv::TVContentSizeCategory c) {
    using C = tv::TVContentSizeCategory;
    if (c <= C::Large) return 1;
    if (c == C::ExtraLarge) return 1.15;
    if (c == C::ExtraExtraLarge) return 1.3;
    return 1.45;
}

double onPixels(double value) { return MFRoundToScreenPixels(value); }

} // namespace

double MFRoundToScreenPixels(double value) {
    const double scale = tv::TVScreen::mainScreen().scale() > 0 ? tv::TVScreen::mainScreen().scale() : 1;
    return std::round(value * scale) / scale;
}

std::shared_ptr<const MFMessageDisplayMetrics> MFMessageDisplayMetrics::displayMetricsWithTraitCollectionLayoutMargins(
    const tv::TVTraitCollection& traits, tv::TVEdgeInsets layoutMargins) {
    if (traits.userInterfaceIdiom == tv::TVUserInterfaceIdiom::Unspecified) return nullptr;
    const bool compact = traits.userInterfaceIdiom == tv::TVUserInterfaceIdiom::Phone ||
                         traits.horizontalSizeClass == tv::TVUserInterfaceSizeClass::Compact;
    return std::shared_ptr<const MFMessageDisplayMetrics>(new MFMessageDisplayMetrics(traits, layoutMargins, compact));
}

double MFMessageDisplayMetrics::topToSenderBaselineInConversation() const { return onPixels(scaled(compact_ ? 28 : 32)); }
double MFMessageDisplayMetrics::topToSenderBaseline() const { return onPixels(scaled(compact_ ? 30 : 36)); }
double MFMessageDisplayMetrics::baselineToBaselineSpacingInConversation() const { return onPixels(scaled(compact_ ? 20 : 22)); }
double MFMessageDisplayMetrics::baselineToBaselineSpacing() const { return onPixels(scaled(compact_ ? 20 : 24)); }
double MFMessageDisplayMetrics::recipientBaselineToFirstSeparatorInConversation() const {
    return onPixels(scaled(compact_ ? 14 : 16));
}
double MFMessageDisplayMetrics::recipientBaselineToFirstSeparator() const { return onPixels(scaled(compact_ ? 16 : 18)); }
double MFMessageDisplayMetrics::footerTopToFirstBaselineInConversation() const { return onPixels(scaled(22)); }

double MFMessageDisplayMetrics::avatarDiameterForCurrentContentSize() const {
    return onPixels((compact_ ? 32 : 40) * avatarFactor(tv::TVFont::preferredContentSizeCategory()));
}

bool MFDisplayMetricsEqual(const MFMessageDisplayMetricsRef& a, const MFMessageDisplayMetricsRef& b) {
    if (!a || !b) return a == b;
    return a->isEqual(*b);
}

} // namespace tessel::quillon
