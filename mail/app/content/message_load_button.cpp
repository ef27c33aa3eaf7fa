/*
 * Sizes, lays out and drives a button whose visible title is a separate label and whose spinner
 * exists only while downloading. Measuring and layout both read the downloading flag and the
 * spinner to keep room for it, and both take the title's width limit from the superview. A touch
 * runs through began, moved and ended; an accepted tap switches the state and then sends the
 * actions itself.
 */
#include "mail/app/content/message_load_button.h"

#include <algorithm>
#include <cmath>

namespace tessel::quillon {

namespace {

// Rounds up to whole device pixels, so the button is not cut smaller than its measured content: at
// scale 2, 10.2 becomes ceil(20.4) / 2 = 10.5.
double integral(double v) {
    const double scale = tv::TVScreen::mainScreen().scale();
    return std::ceil(v * scale) / scale;
}

} // namespace

MessageLoadButton::MessageLoadButton() : titleLabel_(std::make_shared<tv::TVLabel>()) {
    const auto font = tv::TVFont::preferredFontForTextStyle(tv::TVFontTextStyle::Subheadline2);
    setFont(font);
    titleLabel_->setFont(font);
    titleLabel_->setNumberOfLines(2);
    titleLabel_->setTextColor(tv::TVColor::systemBlueColor());
    titleLabel_->setTextAlignment(tv::TVTextAlignment::Left);
    titleLabel_->setLineBreakMode(tv::TVLineBreakMode::WordWrapping);
    // The label covers part of the button; without this it could take touches meant for the
    // button.
    titleLabel_->setUserInteractionEnabled(false);
    setBackgroundColor(tv::TVColor::clearColor());
    setOpaque(false);
}

void MessageLoadButton::addTitleLabel_() {
    // Not in the constructor: a subview needs its superview owned.
    if (!titleLabel_->superview()) addSubview(titleLabel_);
}

void MessageLoadButton::setText(const std::string& text) {
    setTitleForState(text, tv::TVControlStateNormal);
    titleLabel_->setText(text);
    addTitleLabel_();
    setNeedsLayout();
}

// Without a superview the screen's width is the limit. In a superview 320 wide, a spinner 20 wide
// leaves 320 - (20 + 5 + 20) = 275 while downloading; the result is held at zero or more.
double MessageLoadButton::availableTitleWidth() const {
    const auto parent = superview();
    double width = parent ? parent->bounds().width() : tv::TVScreen::mainScreen().bounds().width();
    if (downloading_ && spinny_) width -= spinny_->intrinsicContentSize().width + kSpinnerGap + kDownloadingInset;
    return std::max(0.0, width);
}

tv::TVSize MessageLoadButton::sizeThatFits(tv::TVSize) const {
    const double available = availableTitleWidth();
    auto title = titleLabel_->sizeThatFits({available, 0});
    double width = std::min(title.width, available);
    double height = title.height;
    if (downloading_ && spinny_) {
        const auto spinner = spinny_->intrinsicContentSize();
        // The inset is taken from the title's room but not added here: a title filling those 275
        // points gives a button of 300, which leaves 20 of the superview's 320 free.
        width += spinner.width + kSpinnerGap;
        height = std::max(height, spinner.height);
    }
    return {integral(width), integral(height)};
}

void MessageLoadButton::layoutSubviews() {
    tv::TVButton::layoutSubviews();
    addTitleLabel_();
    const auto origin = titleLabel_->frame().origin;
    const auto title = titleLabel_->sizeThatFits({availableTitleWidth(), 0});
    // Only the size is set; the label keeps the origin it already had.
    titleLabel_->setFrame({origin, {std::min(title.width, availableTitleWidth()), title.height}});
    if (downloading_ && spinny_) {
        const auto s = spinny_->intrinsicContentSize();
        spinny_->setFrame({bounds().width() - s.width, std::round((bounds().height() - s.height) / 2), s.width, s.height});
    }
}

void MessageLoadButton::setDownloading(bool downloading) {
    // Also keeps a repeated call from adding a second spinner beside the first.
    if (downloading == downloading_) return;
    downloading_ = downloading;
    if (downloading) {
        spinny_ = std::make_shared<tv::TVActivityIndicatorView>(tv::TVActivityIndicatorViewStyle::Gray);
        addSubview(spinny_);
        spinny_->startAnimating();
        setEnabled(false);
    } else {
        if (spinny_) {
            spinny_->stopAnimating();
            spinny_->removeFromSuperview();
        }
        spinny_.reset();
        setEnabled(true);
    }
    setNeedsLayout();
    // The button's fitted size changes with the spinner, so a superview that centres it has to
    // place it again.
    if (auto parent = superview()) parent->setNeedsLayout();
}

void MessageLoadButton::touchesBegan(const std::vector<tv::TVTouchPtr>& touches, const tv::TVEvent& event) {
    dragged_ = false;
    tv::TVButton::touchesBegan(touches, event);
}

void MessageLoadButton::touchesMoved(const std::vector<tv::TVTouchPtr>& touches, const tv::TVEvent& event) {
    dragged_ = true;
    tv::TVButton::touchesMoved(touches, event);
}

void MessageLoadButton::touchesEnded(const std::vector<tv::TVTouchPtr>& touches, const tv::TVEvent& event) {
    if (!isEnabled() || touches.empty()) return;
    // Still highlighted (the finger stayed on it) or never moved.
    needsToSendMouseUpEvents_ = isHighlighted() || !dragged_;
    setHighlighted(false);
    if (!needsToSendMouseUpEvents_) return;
    // The order matters: a handler that finishes at once and calls setDownloading(false) then has
    // the last word, and the spinner does not stay on.
    setDownloading(true);
    sendActionsForControlEvents(tv::TVControlEventTouchUpInside | tv::TVControlEventPrimaryActionTriggered, &event);
}

} // namespace tessel::quillon
