/*
 * Keeps four maps of derived lengths and fonts, all valid for the one text size held in category_.
 * Each lookup first compares that with the current setting, then answers from its map or computes
 * and stores the value. A change, noticed by a lookup or through the notification, empties the
 * four maps together and then tells the observers.
 */
#include "platform/composesheet/mf_font_metric_cache.h"

#include "platform/foundation/gnd_notification_center.h"
#include "platform/touchviews/tv_font.h"

namespace tessel::compose {

MFFontMetricCache& MFFontMetricCache::sharedFontMetricCache() {
    // Never destroyed, so its observer of the text size never outlives it.
    static MFFontMetricCache* cache = [] {
        auto* made = new MFFontMetricCache;
        // The user's new text size clears the cache at once, so the views
        // that follow its invalidation hear of the change when it happens.
        gnd::GndNotificationCenter::defaultCenter().addObserverForName(
            tv::TVContentSizeCategoryDidChangeNotification, nullptr, nullptr,
            [made](const gnd::GndNotification&) { made->checkCategory_(); });
        return made;
    }();
    return *cache;
}

void MFFontMetricCache::checkCategory_() {
    const auto now = tv::TVFont::preferredContentSizeCategory();
    // The first call only notes the setting. Nothing can be cached yet, since each lookup starts
    // with this check, so there is nothing to clear or announce.
    if (!haveCategory_) {
        haveCategory_ = true;
        category_ = now;
        return;
    }
    if (now == category_) return;
    // Stored before invalidate, because an observer may look up a font while it is being notified.
    // That lookup must find the categories equal, or it would invalidate again.
    category_ = now;
    invalidate();
}

double MFFontMetricCache::cachedFloatForKey(const std::string& key, const std::function<double()>& compute) {
    checkCategory_();
    // A stored value wins and compute is not called, so a key must stand for the same calculation
    // at every caller.
    if (auto it = floats_.find(key); it != floats_.end()) return it->second;
    const double value = compute();
    floats_[key] = value;
    return value;
}

tv::TVFont MFFontMetricCache::cachedFontForKey(const std::string& key, const std::function<tv::TVFont()>& compute) {
    checkCategory_();
    if (auto it = fonts_.find(key); it != fonts_.end()) return it->second;
    const tv::TVFont value = compute();
    fonts_[key] = value;
    return value;
}

double MFFontMetricCache::cachedScaledFloatWithValueFontStyle(double value, tv::TVFontTextStyle style) {
    checkCategory_();
    const auto key = std::make_pair(value, style);
    if (auto it = scaled_.find(key); it != scaled_.end()) return it->second;
    const double scaled = tv::TVFontMetrics::scaledValueForValueTextStyle(value, style, category_);
    scaled_[key] = scaled;
    return scaled;
}

tv::TVFont MFFontMetricCache::cachedPreferredFontForStyle(tv::TVFontTextStyle style) {
    checkCategory_();
    if (auto it = styleFonts_.find(style); it != styleFonts_.end()) return it->second;
    const tv::TVFont font = tv::TVFont::preferredFontForTextStyle(style);
    styleFonts_[style] = font;
    return font;
}

void MFFontMetricCache::invalidate() {
    floats_.clear();
    fonts_.clear();
    scaled_.clear();
    styleFonts_.clear();
    // Posted after the clearing, so that observers who ask again get newly computed values.
    gnd::GndNotificationCenter::defaultCenter().postNotificationName(MFFontMetricCacheInvalidationNotification, this);
}

} // namespace tessel::compose
