/*
 * Draws the toggle as two overlapping labels, one for each state, and switches by swapping their
 * alphas. initWithFrame() must run first, since the setters write to both labels without a null
 * check. Fonts size the labels, and layoutSubviews() then only moves them, so each keeps its own
 * text width.
 */
#include "mail/app/content/mf_expandable_caption_view_detail_toggle_button.h"

#include "mail/app/model/mf_strings.h"
#include "mail/app/model/tv_color_quillon.h"

namespace tessel::quillon {

_MFExpandableCaptionViewDetailToggleButton::_MFExpandableCaptionViewDetailToggleButton() = default;

void _MFExpandableCaptionViewDetailToggleButton::initWithFrame(const tv::TVRect& frame) {
    setFrame(frame);
    setCharge(-1);
    showLabel_ = std::make_shared<tv::TVLabel>();
    showLabel_->setText(MFLocalizedString("DETAILS"));
    hideLabel_ = std::make_shared<tv::TVLabel>();
    hideLabel_->setText(MFLocalizedString("HIDE_DETAILS"));
    hideLabel_->setAlpha(0);
    addSubview(showLabel_);
    addSubview(hideLabel_);
    setTintColor(TVColorQuillon::mailInteractiveColor());
    // Called directly so that the labels have their colour from the start, whether or not setting
    // the tint reports a change.
    tintColorDidChange();
    setFont(tv::TVFont::preferredFontForTextStyle(tv::TVFontTextStyle::Footnote));
    setContentHorizontalAlignment(alignment_);
}

std::string _MFExpandableCaptionViewDetailToggleButton::dumpText() const { return labelInView()->text(); }

void _MFExpandableCaptionViewDetailToggleButton::setFont(const tv::TVFont& font) {
    // The flag lets the first call through even if the font equals the member's initial value;
    // otherwise the labels would never be sized.
    if (fontSet_ && font_ == font) return;
    fontSet_ = true;
    font_ = font;
    // Both labels are sized, the transparent one too, so a switch needs no new measuring.
    for (const auto& label : {showLabel_, hideLabel_}) {
        label->setFont(font);
        label->sizeToFit();
    }
    setNeedsLayout();
}

void _MFExpandableCaptionViewDetailToggleButton::setDetailsVisible(bool visible) {
    if (visible == detailsVisible_) return;
    detailsVisible_ = visible;
    hideLabel_->setAlpha(visible ? 1 : 0);
    showLabel_->setAlpha(visible ? 0 : 1);
    setNeedsLayout();
}

void _MFExpandableCaptionViewDetailToggleButton::setContentHorizontalAlignment(int64_t alignment) {
    alignment_ = alignment;
    const auto textAlignment = alignment == 1 ? tv::TVTextAlignment::Left : tv::TVTextAlignment::Right;
    showLabel_->setTextAlignment(textAlignment);
    hideLabel_->setTextAlignment(textAlignment);
    setNeedsLayout();
}

void _MFExpandableCaptionViewDetailToggleButton::setHighlighted(bool highlighted) {
    tv::TVButton::setHighlighted(highlighted);
    // A 0.1 s fade.
    auto label = labelInView();
    tv::TVView::animateWithDuration(0.1, [&] { label->setAlpha(highlighted ? 0.5 : 1); });
}

tv::TVSize _MFExpandableCaptionViewDetailToggleButton::intrinsicContentSize() const {
    return labelInView()->frame().size;
}

void _MFExpandableCaptionViewDetailToggleButton::layoutSubviews() {
    tv::TVButton::layoutSubviews();
    // Each label keeps its own width, against the trailing side unless left-aligned.
    const double width = bounds().size.width;
    for (const auto& label : {showLabel_, hideLabel_}) {
        auto frame = label->frame();
        // Right-aligned in a toggle 80 wide, a label of 50 starts at 30 and one of 70 at 10, so
        // their right edges meet.
        frame.origin.x = alignment_ == 1 ? 0 : width - frame.size.width;
        frame.origin.y = 0;
        label->setFrame(frame);
    }
}

void _MFExpandableCaptionViewDetailToggleButton::tintColorDidChange() {
    // A tint change can arrive before initWithFrame() has made the labels. They are made together,
    // so checking one is enough.
    if (!showLabel_) return;
    showLabel_->setTextColor(tintColor());
    hideLabel_->setTextColor(tintColor());
}

} // namespace tessel::quillon
