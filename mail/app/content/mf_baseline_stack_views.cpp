/*
 * Builds two empty stack views set up for baseline layout, to which the caller adds the rows or
 * columns.
 */
#include "mail/app/content/mf_baseline_stack_views.h"

#include <memory>

namespace tessel::quillon {

tv::TVStackViewPtr mf_baselineAlignedVerticalStackView() {
    auto s = std::make_shared<tv::TVStackView>(tv::TVRectZero);
    // Without this the autoresizing mask would add constraints of its own that conflict with the
    // caller's.
    s->setTranslatesAutoresizingMaskIntoConstraints(false);
    s->setAxis(tv::TVLayoutConstraintAxis::Vertical);
    s->setAlignment(tv::TVStackViewAlignment::Fill);
    s->setBaselineRelativeArrangement(true);
    return s;
}

tv::TVStackViewPtr mf_baselineAlignedHorizontalStackView() {
    auto s = std::make_shared<tv::TVStackView>(tv::TVRectZero);
    s->setTranslatesAutoresizingMaskIntoConstraints(false);
    s->setAxis(tv::TVLayoutConstraintAxis::Horizontal);
    s->setAlignment(tv::TVStackViewAlignment::FirstBaseline);
    // Columns share the width by their intrinsic sizes, so a longer label gets more.
    s->setDistribution(tv::TVStackViewDistribution::FillProportionally);
    return s;
}

} // namespace tessel::quillon
