// MFFontMetricCache: fonts and lengths the mail UI derives from the user's
// text size, computed once per text-size setting. A change of the setting
// (when TouchViews announces it, or at the next lookup) or `invalidate`
// clears it and posts MFFontMetricCacheInvalidationNotification on the
// default notification centre. Main thread only.
#pragma once

#include <functional>
#include <map>
#include <string>
#include <utility>

#include "platform/touchviews/tv_font.h"

namespace tessel::compose {

inline constexpr const char* MFFontMetricCacheInvalidationNotification = "MFFontMetricCacheInvalidationNotification";

class MFFontMetricCache {
public:
    static MFFontMetricCache& sharedFontMetricCache();

    double cachedFloatForKey(const std::string& key, const std::function<double()>& compute);
    tv::TVFont cachedFontForKey(const std::string& key, const std::function<tv::TVFont()>& compute);
    // `value` (points at the default text size) scaled for the user's text
    // size by the style's metrics.
    double cachedScaledFloatWithValueFontStyle(double value, tv::TVFontTextStyle style);
    tv::TVFont cachedPreferredFontForStyle(tv::TVFontTextStyle style);
    // Clears everything and tells the observers.
    void invalidate();

private:
    void checkCategory_();
    std::map<std::string, double> floats_;
    std::map<std::string, tv::TVFont> fonts_;
    std::map<std::pair<double, tv::TVFontTextStyle>, double> scaled_;
    std::map<tv::TVFontTextStyle, tv::TVFont> styleFonts_;
    bool haveCategory_ = false;
    tv::TVContentSizeCategory category_{};
};

} // namespace tessel::compose
