// A voice-trigger framework for the tests: its preferences class answers the
// setting from the environment variable TESSEL_TEST_VOICE_TRIGGER ("1" on),
// read anew at every call.
#include <cstdlib>
#include <cstring>

#include "bluetooth/server/core/system_monitor.h"

namespace {

int gPreferences;

void* sharedPreferences() { return &gPreferences; }

bool voiceTriggerEnabled(void* preferences) {
    const char* value = std::getenv("TESSEL_TEST_VOICE_TRIGGER");
    return preferences == &gPreferences && value != nullptr && std::strcmp(value, "1") == 0;
}

} // namespace

extern "C" __attribute__((visibility("default"))) const kelp::VoiceTriggerPreferencesClass VTPreferences = {
    sharedPreferences, voiceTriggerEnabled};
