/*
 * Stacks a description and a load button over a gradient, spacing them by font metrics and not by
 * the edges of their frames. The factory makes the object first and adds the subviews afterwards,
 * when a shared pointer owns it. Layout places the label, then the button from the label's frame,
 * and the fitted height is read from the button's frame, so layout has to run before sizing.
 */
#include "mail/app/content/message_load_indicator.h"

#include <cmath>

namespace tessel::quillon {

namespace {

double rounded(double v) {
    const double scale = tv::TVScreen::mainScreen().scale();
    return std::round(v * scale) / scale;
}

// From a label's top to the top of its first line's capitals, and from its
// last baseline to its bottom.
double capOffsetFromTop(const tv::TVFont& font) { return font.ascender() - font.capHeight(); }
double baselineOffsetFromBottom(const tv::TVFont& font) { return font.lineHeight() - font.ascender(); }

} // namespace

std::shared_ptr<MessageLoadIndicator> MessageLoadIndicator::initWithDescriptionButton(const std::string& description,
                                                                                      MessageLoadButtonRef button) {
    auto indicator = std::make_shared<MessageLoadIndicator>(description, std::move(button));
    indicator->setUp_();
    return indicator;
}

MessageLoadIndicator::MessageLoadIndicator(const std::string& description, MessageLoadButtonRef button)
    : description_(description),
      backgroundGradient_(std::make_shared<MFGradientView>()),
      control_(std::move(button)),
      label_(std::make_shared<tv::TVLabel>()) {}

void MessageLoadIndicator::setUp_() {
    // The width comes first because layout centres within the bounds and sizeThatFits returns
    // their width; the height is found at the end by sizeToFit.
    setFrame({0, 0, tv::TVScreen::mainScreen().bounds().width(), 0});
    const auto white = tv::TVColor::whiteColor();
    backgroundGradient_->setGradientColors({white, white.colorWithAlphaComponent(0.95), white.colorWithAlphaComponent(0)});
    backgroundGradient_->setLocations({0, 0.75, 1});
    // The gradient runs from bottom to top, so location 0 is the solid white lower edge, 0.75 is
    // still nearly solid and 1 is the clear upper edge.
    backgroundGradient_->setStartPoint({0.5, 1});
    backgroundGradient_->setEndPoint({0.5, 0});
    setBackgroundColor(tv::TVColor::clearColor());
    setOpaque(false);
    label_->setFont(tv::TVFont::preferredFontForTextStyle(tv::TVFontTextStyle::Subheadline2));
    label_->setTextColor(tv::TVColor::grayColor());
    label_->setNumberOfLines(2);
    label_->setTextAlignment(tv::TVTextAlignment::Center);
    label_->setText(description_);
    addSubview(backgroundGradient_);
    addSubview(control_);
    addSubview(label_);
    layoutSubviews();
    sizeToFit();
}

void MessageLoadIndicator::layoutSubviews() {
    tv::TVView::layoutSubviews();
    const tv::TVRect b = bounds();
    backgroundGradient_->setFrame(b);
    sendSubviewToBack(backgroundGradient_.get());
    const auto labelFont = label_->font();
    const auto labelSize = label_->sizeThatFits({std::max(0.0, b.width() - kLabelInset), 0});
    // The rounded term is the distance from the footer's top to the top of the capitals; taking
    // off the cap offset turns it into a frame position. With a leading of 22 it is round(14.85 +
    // 15) = 30, and a cap offset of 4 puts the label at 26.
    const double labelTop =
        std::round(0.675 * tv::TVFont::preferredFontForTextStyle(tv::TVFontTextStyle::Subheadline2)._bodyLeading() + 15) -
        capOffsetFromTop(labelFont);
    label_->setFrame({rounded((b.width() - labelSize.width) / 2), rounded(labelTop), labelSize.width, labelSize.height});
    // Refreshes the button's bounds, whose size is read next; it changes when the spinner comes or
    // goes.
    control_->sizeToFit();
    const auto buttonSize = control_->bounds().size;
    // Measures from the label's last baseline to the top of the button title's capitals. With a
    // label bottom of 60, a baseline offset of 3, a body leading of 22 and a cap offset of 4, the
    // top is 60 - 3 + 23.98 - 4 = 76.98.
    const double buttonTop = label_->frame().maxY() - baselineOffsetFromBottom(labelFont) +
                             1.09 * tv::TVFont::preferredFontForTextStyle(tv::TVFontTextStyle::Body)._bodyLeading() -
                             capOffsetFromTop(control_->titleLabel()->font());
    control_->setFrame({rounded((b.width() - buttonSize.width) / 2), rounded(buttonTop), buttonSize.width, buttonSize.height});
}

tv::TVSize MessageLoadIndicator::sizeThatFits(tv::TVSize) const {
    // Ignores the proposed size and relies on the button's frame from the latest layout.
    return {bounds().width(), control_->frame().maxY() + kBottomPadding};
}

} // namespace tessel::quillon
