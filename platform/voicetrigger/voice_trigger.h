// The voice-trigger framework as its loaders see it: a loadable library that
// exports its preferences class as one record, looked up by name.
#pragma once

namespace tessel::voicetrigger {

// Where the system keeps the framework, under TESSEL_ROOT, and the name of
// the record it exports.
inline constexpr const char* kFrameworkPath = "/System/Library/PrivateFrameworks/VoiceTrigger.framework/VoiceTrigger";
inline constexpr const char* kPreferencesClass = "VTPreferences";

struct PreferencesClass {
    // The shared preferences object.
    void* (*sharedPreferences)();
    bool (*voiceTriggerEnabled)(void* preferences);
};

// The user's setting: a boolean in the mobile user's preferences domain.
inline constexpr const char* kDomain = "com.corvex.voicetrigger";
inline constexpr const char* kUser = "mobile";
inline constexpr const char* kEnabledKey = "VoiceTriggerEnabled";

} // namespace tessel::voicetrigger
