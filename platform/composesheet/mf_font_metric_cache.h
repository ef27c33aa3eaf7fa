// MFFontMetricCache: fonts and lengths the mail UI derives from the user's
// text size, computed once per text-size setting. A change of the setting
// (seen at the next lookup, as TouchViews posts none) or `invalidate`
// clears it and posts MFFontMetricCacheInvalidationNotification on the
// default notification centre. Main thread only.
#pragma once

#include <functional>
#include <map>
#include <string>

#include "platform/touchviews/tv_font.h"

namespace tessel::compose {

inline constexpr const char* MFFontMetricCacheInvalidationNotification = "MFFontMetricCacheInvalidationNotification";

class MFFontMetricCache {
public:
    static MFFontMetricCache& sharedFontMetricCache();

    double cachedFloatForKey(const std::string& key, const std::function<double()>& compute);
    tv::TVFont cachedFontForKey(const std::string& key, const std::function<tv::TVFont()>& compute);
    // Clears everything and tells the observers.
    void invalidate();

private:
    void checkCategory_();
    std::map<std::string, double> floats_;
    std::map<std::string, tv::TVFont> fonts_;
    bool haveCategory_ = false;
    tv::TVContentSizeCategory category_{};
};

} // namespace tessel::compose
