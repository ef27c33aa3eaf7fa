/*
 * Assembles a grey bar from a background, two labels and an optional bell, and places them by
 * hand. The setters change only content and ask for a new layout; positions are worked out in
 * layoutSubviews(), where the bell's rectangle feeds the alternate label's and both feed the
 * subject's, so the subject gets the room the others leave. Reading direction and screen scale are
 * looked up afresh during that calculation, not stored in the view.
 */
#include "mail/app/model/thread_banner_view.h"

#include <cmath>

#include "mail/app/model/mail_app_services.h"
#include "platform/touchviews/tv_font.h"

namespace tessel::quillon {
namespace {

constexpr double kEdgeInset = 8;
// Added to the bell's width and not to its right edge, so it includes the bell's own inset: a bell
// 14 wide spans 8 to 22 and the text after it starts at 14 + 16 = 30, which leaves 8 clear.
constexpr double kIconGap = 16;
constexpr double kLabelGap = 4;

// Until the shared services exist, the layout counts as left to right.
bool isRightToLeft() {
    auto services = MailAppServices::shared();
    return services && services->prefersRightToLeftInterfaceLayout();
}

// Falls back to 1 because the rounding helpers divide by this value.
double screenScale() {
    double scale = tv::TVScreen::mainScreen().scale();
    return scale > 0 ? scale : 1;
}

// Goes to the nearest device pixel: at scale 2, 7.3 becomes 14.6, then 15, and comes back as 7.5.
double roundToPixel(double v) { return std::round(v * screenScale()) / screenScale(); }

// The smallest rectangle on the pixel grid that holds `r`.
tv::TVRect integralOnPixels(const tv::TVRect& r) {
    const double s = screenScale();
    double x0 = std::floor(r.minX() * s) / s, y0 = std::floor(r.minY() * s) / s;
    double x1 = std::ceil(r.maxX() * s) / s, y1 = std::ceil(r.maxY() * s) / s;
    // Insets wider than the bar would put the right edge before the left one; the clamp turns that
    // into an empty rectangle instead of a negative size.
    return {x0, y0, std::max(0.0, x1 - x0), std::max(0.0, y1 - y0)};
}

// The bells are the settings bundle's artwork, drawn flat white on the bar;
// this system's bundle carries none, so the image stands by its name.
tv::TVImagePtr bellImage(const char* name) { return tv::TVImage::imageNamed(name); }

tv::TVLabelPtr makeLabel() {
    auto label = std::make_shared<tv::TVLabel>();
    label->setTextColor(tv::TVColor::whiteColor());
    label->setFont(tv::TVFont::preferredFontForTextStyle(tv::TVFontTextStyle::Subheadline2));
    label->setTextAlignment(tv::TVTextAlignment::Natural);
    label->setBackgroundColor(tv::TVColor::clearColor());
    return label;
}

} // namespace

// Leaves the labels and the background null until build() has run, and the text setters and
// layoutSubviews() use them unchecked, so banners are to be made through create().
ThreadBannerView::ThreadBannerView(const tv::TVRect& frame) : tv::TVTableViewHeaderFooterView(frame) {}

std::shared_ptr<ThreadBannerView> ThreadBannerView::create(const tv::TVRect& frame) {
    auto banner = std::make_shared<ThreadBannerView>(frame);
    banner->build();
    return banner;
}

void ThreadBannerView::build() {
    backgroundView_ = std::make_shared<tv::TVView>(bounds());
    backgroundView_->setBackgroundColor(tv::TVColor::colorWithRedGreenBlueAlpha(201.0 / 255, 201.0 / 255, 206.0 / 255, 1));
    subjectLabel_ = makeLabel();
    alternateLabel_ = makeLabel();
    // Added first so that it lies behind both labels.
    addSubview(backgroundView_);
    addSubview(subjectLabel_);
    addSubview(alternateLabel_);
}

tv::TVImagePtr ThreadBannerView::notifyIconImage() {
    static const tv::TVImagePtr image = bellImage("bell-sm-filled");
    return image;
}

tv::TVImagePtr ThreadBannerView::muteIconImage() {
    static const tv::TVImagePtr image = bellImage("bell-mute-sm-outline");
    return image;
}

void ThreadBannerView::setText(const std::string& text) {
    subjectLabel_->setText(text);
    setNeedsLayout();
}

void ThreadBannerView::setAlternateText(const std::string& text) {
    alternateLabel_->setText(text);
    setNeedsLayout();
}

void ThreadBannerView::setThreadFlagIconStyle(int style) {
    switch (static_cast<ThreadFlagIconStyle>(style)) {
    case ThreadFlagIconStyle::None:
        if (threadFlagIcon_) threadFlagIcon_->removeFromSuperview();
        // The pointer must be cleared too: rectForNotifyIconWithBounds() takes a non-null icon as
        // one that needs room.
        threadFlagIcon_.reset();
        setNeedsLayout();
        break;
    case ThreadFlagIconStyle::Notify:
        _setThreadFlagIcon(notifyIconImage());
        break;
    case ThreadFlagIconStyle::Mute:
        _setThreadFlagIcon(muteIconImage());
        break;
    }
}

void ThreadBannerView::_setThreadFlagIcon(const tv::TVImagePtr& image) {
    if (threadFlagIcon_) {
        threadFlagIcon_->setImage(image);
        // Layout reads the bell's size from this frame, so a new image has to update it here; a
        // null image gives a zero size, which the labels treat as no bell.
        threadFlagIcon_->setFrame({threadFlagIcon_->frame().origin, image ? image->size() : tv::TVSize{}});
    } else {
        threadFlagIcon_ = std::make_shared<tv::TVImageView>(image);
        addSubview(threadFlagIcon_);
    }
    setNeedsLayout();
}

void ThreadBannerView::setTableView(const std::shared_ptr<tv::TVTableView>& tableView) {
    tv::TVTableViewHeaderFooterView::setTableView(tableView);
    // Losing the table keeps the style last taken.
    if (tableView) setTableViewStyle(tableView->style());
}

tv::TVRect ThreadBannerView::rectForNotifyIconWithBounds(const tv::TVRect& bounds) const {
    if (!threadFlagIcon_) return tv::TVRectZero;
    tv::TVSize size = threadFlagIcon_->frame().size;
    return {kEdgeInset, roundToPixel(bounds.minY() + (bounds.height() - size.height) / 2), size.width, size.height};
}

tv::TVRect ThreadBannerView::rectForAlternateLabelWithBounds(const tv::TVRect& bounds, const tv::TVRect& iconRect) const {
    tv::TVSize size = alternateLabel_->sizeThatFits(bounds.size);
    double y = roundToPixel(bounds.minY() + (bounds.height() - size.height) / 2);
    double x = isRightToLeft() ? (iconRect.width() > 0 ? iconRect.width() + kIconGap : kEdgeInset)
                               : bounds.maxX() - size.width - kEdgeInset - iconRect.width();
    return {x, y, size.width, size.height};
}

tv::TVRect ThreadBannerView::rectForSubjectWithBounds(const tv::TVRect& bounds, const tv::TVRect& alternateRect,
                                                      const tv::TVRect& iconRect) const {
    tv::TVEdgeInsets insets;
    if (isRightToLeft()) {
        insets.right = kEdgeInset;
        insets.left = alternateRect.maxX() + kLabelGap;
    } else {
        insets.left = iconRect.width() > 0 ? iconRect.width() + kIconGap : kEdgeInset;
        // The distance from the bar's right edge to the alternate text, plus the gap. In a bar 320
        // wide with no bell and an alternate text 40 wide, that text starts at 272, so the right
        // inset is 52 and the subject runs from 8 to 268.
        insets.right = bounds.maxX() - alternateRect.minX() + kLabelGap;
    }
    return integralOnPixels(tv::TVEdgeInsetsInsetRect(bounds, insets));
}

void ThreadBannerView::layoutSubviews() {
    tv::TVTableViewHeaderFooterView::layoutSubviews();
    const tv::TVRect b = bounds();
    backgroundView_->setFrame(b);
    // The order matters, as each rectangle is an input of the next.
    const tv::TVRect icon = rectForNotifyIconWithBounds(b);
    const tv::TVRect alternate = rectForAlternateLabelWithBounds(b, icon);
    const tv::TVRect subject = rectForSubjectWithBounds(b, alternate, icon);
    if (threadFlagIcon_) threadFlagIcon_->setFrame(icon);
    alternateLabel_->setFrame(alternate);
    subjectLabel_->setFrame(subject);
}

} // namespace tessel::quillon
