// MFInternalSettingsCache: the engineering switches of the application,
// read once per process from its user defaults and never written by it.
#pragma once

#include <mutex>

namespace tessel::quillon {

inline constexpr const char* kTiltedTabViewSkyViewEnabledKey = "TiltedTabViewSkyViewEnabled";
inline constexpr const char* kTVDebuggingEnabledKey = "TVDebuggingEnabled";

class MFInternalSettingsCache {
public:
    static MFInternalSettingsCache& sharedCache();

    bool tiltedTabSkyViewEnabled();
    bool TVDebuggingEnabled();
    // In memory only; nothing is written to the user defaults.
    void setTiltedTabSkyViewEnabled(bool enabled);
    void setUIDebuggingEnabled(bool enabled);

    // Forget what was read (tests switch TESSEL_ROOT between cases).
    void resetForTesting();

private:
    MFInternalSettingsCache() = default;
    std::mutex mutex_;
    bool tiltedRead_ = false, tilted_ = false;
    bool debuggingRead_ = false, debugging_ = false;
};

} // namespace tessel::quillon
