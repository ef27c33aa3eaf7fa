/*
 * Keeps two switches in memory, each with a flag that says whether its value is settled. A getter
 * reads the user defaults only while the flag is down, and a setter raises it, so a set value
 * hides the stored one. One mutex guards all four fields.
 */
#include "mail/app/content/mf_internal_settings_cache.h"

#include "platform/foundation/gnd_user_defaults.h"

namespace tessel::quillon {

MFInternalSettingsCache& MFInternalSettingsCache::sharedCache() {
    // Allocated once and never deleted, so it stays usable while other statics are destroyed at
    // exit.
    static MFInternalSettingsCache* cache = new MFInternalSettingsCache();
    return *cache;
}

bool MFInternalSettingsCache::tiltedTabSkyViewEnabled() {
    std::lock_guard lock(mutex_);
    if (!tiltedRead_) {
        tilted_ = gnd::GndUserDefaults::standardUserDefaults().boolForKey(kTiltedTabViewSkyViewEnabledKey);
        tiltedRead_ = true;
    }
    return tilted_;
}

bool MFInternalSettingsCache::TVDebuggingEnabled() {
    std::lock_guard lock(mutex_);
    if (!debuggingRead_) {
        debugging_ = gnd::GndUserDefaults::standardUserDefaults().boolForKey(kTVDebuggingEnabledKey);
        debuggingRead_ = true;
    }
    return debugging_;
}

void MFInternalSettingsCache::setTiltedTabSkyViewEnabled(bool enabled) {
    std::lock_guard lock(mutex_);
    tilted_ = enabled;
    tiltedRead_ = true;
}

void MFInternalSettingsCache::setUIDebuggingEnabled(bool enabled) {
    std::lock_guard lock(mutex_);
    debugging_ = enabled;
    debuggingRead_ = true;
}

void MFInternalSettingsCache::resetForTesting() {
    std::lock_guard lock(mutex_);
    tiltedRead_ = debuggingRead_ = false;
    tilted_ = debugging_ = false;
}

} // namespace tessel::quillon
