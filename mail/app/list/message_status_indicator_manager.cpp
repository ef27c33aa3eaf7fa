/*
 * Lays out a message row's status indicator images in one of two arrangements: a vertical stack,
 * or a stack for unread plus a horizontal run for the rest when large text is enabled. The ordered
 * list of option masks from tiers() drives everything: a mask's index is its priority and also its
 * slot in statusIndicatorViews_. The vertical layout first chooses which tiers fit, then assigns
 * frames and visibility, and finally hands over to the horizontal layout if needed. Both layouts
 * run on the main thread and rebuild the views when their number no longer matches the tiers.
 */
#include "mail/app/list/message_status_indicator_manager.h"

#include "mail/app/list/mailbox_content_view_cell_layout_values.h"
#include "mail/app/model/mf_mail_preferences.h"
#include "mail/app/model/mf_programming_error.h"
#include "mail/app/content/mf_interface_direction.h"
#include "platform/composesheet/mf_accessibility.h"
#include "platform/touchviews/tv_application.h"

namespace tessel::quillon {

// ---- MessageListStatusIndicatorManager ----

std::vector<MessageStatusIndicatorOptions> MessageListStatusIndicatorManager::tiers() {
    // With the shape style, bits 1 and 4 get separate slots; otherwise they share mask 5, giving
    // six tiers instead of seven. Mask 24 covers bits 8 and 16 in both lists.
    if (MFFlagStyleIsShape(false)) return {1, 4, 2, 32, 24, 64, 128};
    return {5, 2, 32, 24, 64, 128};
}

bool MessageListStatusIndicatorManager::canShowHorizontalIndicator() { return compose::MFAccessibilityLargeTextEnabled(); }

tv::TVImagePtr MessageListStatusIndicatorManager::primaryStatusIndicatorImage() const {
    for (auto tier : tiers())
        if (auto image = statusIndicatorImageWithOptionsMask(tier)) return image;
    return nullptr;
}

// Returns the first tier sharing a bit with the option, so option 8 matches mask 24 at index 4 in
// the shape list and index 3 in the other. An option of 0 matches nothing and gives kNotFound.
uint64_t MessageListStatusIndicatorManager::tierForIndicator(MessageStatusIndicatorOptions option) const {
    auto t = tiers();
    for (size_t i = 0; i < t.size(); ++i)
        if (t[i] & option) return i;
    return kNotFound;
}

void MessageListStatusIndicatorManager::_setUpIndicatorViews() {
    // Detach the old views before dropping them, since a superview would otherwise keep them on
    // screen. The new ones have no superview until the vertical layout adds them.
    for (auto& view : statusIndicatorViews_) view->removeFromSuperview();
    statusIndicatorViews_.clear();
    for (size_t i = 0; i < tiers().size(); ++i) statusIndicatorViews_.push_back(std::make_shared<tv::TVImageView>());
}

void MessageListStatusIndicatorManager::layoutStatusIndicatorViewsInRectContentViewHorizontalRectGenerator(
    const tv::TVRect& rect, tv::TVView& contentView, const HorizontalRectGenerator& generator) {
    MF_MAIN_THREAD_ASSERT();
    if (effectiveIndicatorOptions() == 0) {
        for (auto& view : statusIndicatorViews_) view->setAlpha(0);
        return;
    }
    const auto t = tiers();
    if (statusIndicatorViews_.size() != t.size()) _setUpIndicatorViews();
    const bool horizontal = canShowHorizontalIndicator();
    const double H = rect.height();
    double used = 0;
    size_t placed = 0;
    std::vector<char> shown(t.size(), 0);
    std::vector<double> gap(t.size(), 0);
    std::vector<MessageStatusIndicatorOptions> option(t.size(), 0);
    for (size_t i = 0; i < t.size(); ++i) {
        auto image = statusIndicatorImageWithOptionsMask(t[i]);
        if (!image) continue;
        if (horizontal && (t[i] & MessageStatusIndicatorOptionUnread) == 0) continue;
        const double g = placed > 0 ? 5 : 0;
        const double h = image->size().height;
        // With H = 30 and images 12 high, two tiers use 12 + 5 + 12 = 29, so a third would need 46
        // and must displace one. An image too tall on its own is skipped.
        if (used + g + h > H) {
            if (placed == 0) continue;
            // Only the first `placed` slots are looked at, by slot index.
            std::optional<size_t> victim;
            for (size_t k = 0; k < placed; ++k) {
                if (option[k] == 0 || !OptionShouldEvictOption(t[i], option[k])) continue;
                // Moves to a later candidate only if the current victim would itself evict it, so
                // ties keep the earlier slot.
                if (!victim || OptionShouldEvictOption(option[*victim], option[k])) victim = k;
            }
            if (!victim) continue;
            size_t v = *victim;
            shown[v] = 0;
            auto vImage = statusIndicatorViews_[v]->image();
            used -= gap[v] + (vImage ? vImage->size().height : 0);
            option[v] = 0;
        }
        statusIndicatorViews_[i]->setImage(image);
        gap[i] = g;
        shown[i] = 1;
        option[i] = t[i];
        used += g + h;
        placed += 1;
    }
    double y = rect.minY();
    bool overflow = false;
    for (size_t k = 0; k < t.size(); ++k) {
        auto& view = statusIndicatorViews_[k];
        bool show = shown[k] && !overflow;
        if (show) {
            auto image = view->image();
            tv::TVSize s = image ? image->size() : tv::TVSize{};
            y += gap[k];
            tv::TVRect frame(rect.minX() + MailboxContentViewCellLayoutValues::pixelRounded((rect.width() - s.width) / 2),
                             y, s.width, s.height);
            if (frame.maxY() > rect.maxY()) {
                // Once one view crosses the bottom edge, every later tier is hidden too, even a
                // smaller one that might fit.
                overflow = true;
                show = false;
            } else {
                view->setFrame(frame);
                y += s.height;
            }
        }
        view->setAlpha(show ? 1 : 0);
        if (!view->superview()) contentView.addSubview(view);
    }
    // Must follow the loop above, which sets the non-unread views to alpha 0 and attaches them;
    // this call makes them visible again.
    if (horizontal) layoutHorizontalStatusIndicatorViewsInRect(generator ? generator().value_or(tv::TVRect()) : tv::TVRect());
}

void MessageListStatusIndicatorManager::layoutHorizontalStatusIndicatorViewsInRect(const tv::TVRect& rect) {
    MF_MAIN_THREAD_ASSERT();
    const bool rtl = MFListPrefersRightToLeft();
    const auto t = tiers();
    if (statusIndicatorViews_.size() != t.size()) _setUpIndicatorViews();
    // Tiers run inward from the right edge, or from the left edge in right-to-left. With maxX 100
    // and widths 10 and 8, the left-to-right frames start at 90 and 77.
    double x = rtl ? rect.minX() : rect.maxX();
    const double centre = rect.minY() + rect.height() / 2;
    for (size_t i = 0; i < t.size(); ++i) {
        if (t[i] & MessageStatusIndicatorOptionUnread) continue;
        auto image = statusIndicatorImageWithOptionsMask(t[i]);
        if (!image) continue;
        auto& view = statusIndicatorViews_[i];
        view->setImage(image);
        const tv::TVSize s = image->size();
        const double y = MailboxContentViewCellLayoutValues::pixelRounded(centre - s.height / 2);
        if (rtl) {
            view->setFrame(tv::TVRect(x, y, s.width, s.height));
            x += s.width + 5;
        } else {
            view->setFrame(tv::TVRect(x - s.width, y, s.width, s.height));
            x = x - s.width - 5;
        }
        view->setAlpha(1);
    }
}

} // namespace tessel::quillon
