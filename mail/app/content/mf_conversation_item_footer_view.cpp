/*
 * Lays out the strip below a message: an optional see-more title and a button for the message's
 * actions. render() turns an attribution into a title or hides it; a new title, new metrics or a
 * font-cache invalidation asks for layout. Layout places the actions button first, because the
 * title gets the width that button leaves, then computes the strip's height and passes it to
 * setBounds, which tells the delegate. initWithFrame has to run before render or layout, as both
 * use its views unchecked.
 */
#include "mail/app/content/mf_conversation_item_footer_view.h"

#include <algorithm>
#include <cmath>

#include "mail/app/content/mf_expandable_caption_view.h"
#include "mail/app/model/mf_strings.h"
#include "mail/app/content/mf_view_debugging.h"
#include "platform/composesheet/mf_accessibility.h"
#include "platform/composesheet/mf_content_size_image_name.h"
#include "platform/composesheet/mf_font_metric_cache.h"
#include "platform/foundation/gnd_notification_center.h"

namespace tessel::quillon {

std::optional<MFConversationItemFooterMetrics> MFConversationItemFooterMetricsFromDisplayMetrics(
    const MFMessageDisplayMetricsRef& metrics) {
    if (!metrics) return std::nullopt;
    MFConversationItemFooterMetrics out;
    out.footerTopToFirstBaselineInConversation = metrics->footerTopToFirstBaselineInConversation();
    out.messageBottomPaddingInConversation = metrics->messageBottomPaddingInConversation();
    out.hasCompactLayout = metrics->hasCompactLayout();
    return out;
}

namespace {

constexpr double kHitAreaCharge = -0.2;
// The see-more title keeps this far from the reveal-actions button.
constexpr double kButtonGap = 10;

} // namespace

// Both fonts come from the shared cache, so a new text size reaches them
// with the cache's invalidation.
tv::TVFont MFConversationItemFooterView::nameFont() {
    return compose::MFFontMetricCache::sharedFontMetricCache().cachedPreferredFontForStyle(tv::TVFontTextStyle::Caption2);
}

tv::TVFont MFConversationItemFooterView::prefixFont() {
    return compose::MFFontMetricCache::sharedFontMetricCache().cachedFontForKey("conversationItemFooterView.prefixFont", [] {
        return tv::TVFont::preferredFontForTextStyleWithTraits(tv::TVFontTextStyle::Caption2, tv::TVFontSymbolicTraitBold);
    });
}

void MFConversationItemFooterView::initWithFrame(const tv::TVRect& frame) {
    // Calls the base directly: the override would count and report a height change.
    tv::TVView::setFrame(frame);
    setBackgroundColor(tv::TVColor::whiteColor());
    seeMoreButton_ = tv::TVButton::buttonWithType(tv::TVButtonType::System);
    seeMoreButton_->setCharge(kHitAreaCharge);
    seeMoreTitle_ = std::make_shared<tv::TVLabel>();
    seeMoreTitle_->setLineBreakMode(tv::TVLineBreakMode::TruncatingTail);
    seeMoreTitle_->setNumberOfLines(compose::MFAccessibilityLargeTextEnabled() ? 2 : 1);
    // As a subview of the button, the title is placed from 0, 0 in the button's own coordinates
    // and disappears when the button is hidden.
    seeMoreButton_->addSubview(seeMoreTitle_);
    seeMoreButton_->setHidden(true);
    addSubview(seeMoreButton_);
    revealActionsButton_ = tv::TVButton::buttonWithType(tv::TVButtonType::System);
    revealActionsButton_->setCharge(kHitAreaCharge);
    addSubview(revealActionsButton_);
    _updateIcon();
    auto& center = gnd::GndNotificationCenter::defaultCenter();
    // Removing first keeps a repeated call from registering twice. The block below captures a bare
    // pointer, so the destructor must remove the observer.
    center.removeObserver(this, compose::MFFontMetricCacheInvalidationNotification);
    center.addObserver(this, compose::MFFontMetricCacheInvalidationNotification, nullptr,
                       [this](const gnd::GndNotification&) { _fontMetricCacheDidInvalidate(); });
}

MFConversationItemFooterView::~MFConversationItemFooterView() { gnd::GndNotificationCenter::defaultCenter().removeObserver(this); }

MFFooterAttributedTitle MFConversationItemFooterView::_attributedButtonTitleWithSenderName(
    const std::optional<std::string>& name) {
    if (!name || name->empty()) {
        const std::string text = MFLocalizedString("SEE_MORE");
        // Without a name the whole text is the bold range.
        return {text, prefixFont(), std::pair<size_t, size_t>{0, text.size()}, prefixFont()};
    }
    MFFooterAttributedTitle title{MFFormatLocalized(MFLocalizedString("SEE_MORE_FROM_SENDER %@"), {*name}), nameFont(),
                                  std::nullopt, prefixFont()};
    std::string bold = MFLocalizedString("SEE_MORE_FROM_SENDER_BOLD_PORTION");
    // Getting the key back is taken as having no entry for the bold part, and the plain see-more
    // text is looked for instead. If "See More" is found at the start of "See More from Ann", the
    // range is {0, 8}. An empty string would match at 0, so it is ruled out; no match leaves the
    // title without a bold part.
    if (bold == "SEE_MORE_FROM_SENDER_BOLD_PORTION") bold = MFLocalizedString("SEE_MORE");
    if (const size_t at = title.text.find(bold); !bold.empty() && at != std::string::npos)
        title.boldRange = std::pair<size_t, size_t>{at, bold.size()};
    return title;
}

void MFConversationItemFooterView::render(int64_t type, const std::optional<std::string>& senderName) {
    // None shows the button too, with the plain title if no name came along. A type outside these
    // three leaves the last state standing.
    if (type == MFQuotedContentAttributionTypeNone || type == MFQuotedContentAttributionTypeSender)
        showAttributionWithSenderName(senderName);
    else if (type == MFQuotedContentAttributionTypeUnknown)
        hideAttribution();
}

void MFConversationItemFooterView::showAttributionWithSenderName(const std::optional<std::string>& name) {
    senderName_ = name;
    _updateAttributedTitle();
    seeMoreButton_->setHidden(false);
}

void MFConversationItemFooterView::hideAttribution() {
    seeMoreButton_->setHidden(true);
    senderName_.reset();
    // With title_ gone, a later font invalidation does not rebuild the text of a hidden button.
    title_.reset();
    seeMoreTitle_->setText({});
}

void MFConversationItemFooterView::_updateAttributedTitle() {
    title_ = _attributedButtonTitleWithSenderName(senderName_);
    seeMoreTitle_->setText(title_->text);
    seeMoreTitle_->setFont(title_->font);
    if (title_->boldRange)
        seeMoreTitle_->setFontInRange(title_->boldFont, {title_->boldRange->first, title_->boldRange->second});
    seeMoreTitle_->setTextColor(seeMoreButton_->tintColor());
    setNeedsLayout();
}

void MFConversationItemFooterView::_updateIcon() {
    auto image = tv::TVImage::imageNamed(compose::MFModernUIContentSizeAwareImageNameWithPrefix("MFRevealMessageActionsIcon"));
    if (rightToLeft()) image = image->imageWithHorizontallyFlippedOrientation();
    revealActionsButton_->setImageForState(image, tv::TVControlStateNormal);
    setNeedsLayout();
}

void MFConversationItemFooterView::setDisplayMetrics(const std::optional<MFConversationItemFooterMetrics>& metrics) {
    // Compared by value, because each layout pass reports to the delegate even when the height
    // stays the same.
    if (metrics == metrics_) return;
    metrics_ = metrics;
    setNeedsLayout();
}

void MFConversationItemFooterView::_fontMetricCacheDidInvalidate() {
    const bool compact = metrics_ && metrics_->hasCompactLayout;
    seeMoreTitle_->setNumberOfLines(compact && compose::MFAccessibilityLargeTextEnabled() ? 2 : 1);
    // The title keeps the fonts it was built with, so it has to be built again to pick up the new
    // ones.
    if (title_) _updateAttributedTitle();
    _updateIcon();
}

void MFConversationItemFooterView::setBounds(const tv::TVRect& bounds) {
    tv::TVView::setBounds(bounds);
    ++reports_;
    if (delegate_) delegate_->footerViewDidChangeHeight(*this);
}

void MFConversationItemFooterView::setFrame(const tv::TVRect& frame) {
    tv::TVView::setFrame(frame);
    ++reports_;
    if (delegate_) delegate_->footerViewDidChangeHeight(*this);
}

bool MFConversationItemFooterView::rightToLeft() const { return MFHeaderPrefersRightToLeft(*this); }

void MFConversationItemFooterView::layoutActionButtonWithBounds(const tv::TVRect& b) {
    revealActionsButton_->sizeToFit();
    const tv::TVSize size = revealActionsButton_->frame().size;
    const double padding = metrics_ ? metrics_->messageBottomPaddingInConversation : 0;
    const double x = rightToLeft() ? layoutMargins().left : b.size.width - (size.width + layoutMargins().right);
    // Measured from the lower edge: in a strip 60 high, a button 30 high with padding 12 gets y =
    // 60 - 37 = 23 and ends 7 above the edge.
    const double y = b.size.height - (size.height + padding - 5);
    revealActionsButton_->setFrame({MFHeaderRoundToPixels(x), MFHeaderRoundToPixels(y), size.width, size.height});
}

// Needs the actions button's current frame, so it runs after layoutActionButtonWithBounds.
void MFConversationItemFooterView::layoutSeeMoreButton() {
    if (seeMoreButton_->isHidden()) return;
    const tv::TVRect b = bounds();
    const tv::TVRect reveal = revealActionsButton_->frame();
    const double left = layoutMargins().left, right = layoutMargins().right;
    const double available = std::max(0.0, b.size.width - reveal.size.width - left - right - kButtonGap);
    tv::TVSize size = seeMoreTitle_->sizeThatFits({available, 0});
    size.width = std::min(size.width, available);
    seeMoreTitle_->setFrame({0, 0, size.width, size.height});
    const double firstBaseline = metrics_ ? metrics_->footerTopToFirstBaselineInConversation : 0;
    // Puts the title's first baseline at the metrics' distance from the top: distance 24 and an
    // offset of 11 within the label give y = 13.
    const double y = MFHeaderRoundToPixels(firstBaseline - (seeMoreTitle_->frame().minY() + MFLabelFirstBaselineOffset(*seeMoreTitle_)));
    double x, width;
    if (rightToLeft()) {
        // Mirrored, the actions button stands at the left. With width 320, margins 16 and a button
        // 30 wide, the title may use 304 - 56 = 248, the same as 274 - 26 in the other direction.
        width = std::min(size.width, (b.size.width - right) - (reveal.maxX() + kButtonGap));
        x = b.size.width - (width + right);
    } else {
        x = left;
        width = std::min(size.width, reveal.minX() - (left + kButtonGap));
    }
    // A very narrow strip makes the room negative.
    width = std::max(0.0, width);
    seeMoreTitle_->setFrame({0, 0, width, size.height});
    seeMoreButton_->setFrame({MFHeaderRoundToPixels(x), y, width, size.height});
}

void MFConversationItemFooterView::layoutSubviews() {
    tv::TVView::layoutSubviews();
    tv::TVRect b = bounds();
    layoutActionButtonWithBounds(b);
    layoutSeeMoreButton();
    double h = metrics_ ? metrics_->footerTopToFirstBaselineInConversation + metrics_->messageBottomPaddingInConversation : 0;
    // Counted after layoutSeeMoreButton has given the label its width. A second line adds one line
    // height, so 24 + 12 with lines of 13 becomes 49.
    if (metrics_ && metrics_->hasCompactLayout && compose::MFAccessibilityLargeTextEnabled() && !seeMoreButton_->isHidden()) {
        // The extra lines of a wrapped title.
        const double lines = double(std::max<size_t>(1, seeMoreTitle_->linesToDraw().size()));
        h += (lines - 1) * seeMoreTitle_->font().lineHeight();
    }
    h = MFHeaderRoundToPixels(h);
    // The actions button hangs from the lower edge, so a new height moves it. Its x does not
    // change, and the title's width stays valid.
    if (h != b.size.height) layoutActionButtonWithBounds({b.origin, {b.size.width, h}});
    b.size.height = h;
    setBounds(b);
    mf_activateDebugModeIfEnabled(*this);
}

} // namespace tessel::quillon
