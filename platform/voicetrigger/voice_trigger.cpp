// The voice-trigger framework on Linux: its preferences class answers the
// setting from the user's preferences domain.
#include "platform/voicetrigger/voice_trigger.h"

#include "platform/prefs/prefs.h"

namespace tessel::voicetrigger {
namespace {

int gPreferences;

void* sharedPreferences() { return &gPreferences; }

bool voiceTriggerEnabled(void* preferences) {
    if (preferences != &gPreferences) return false;
    auto domain = prefs::Domain::open(kDomain, kUser);
    if (!domain) return false;
    // A change the user made since the last read counts at once.
    (void)(*domain)->synchronize();
    return (*domain)->getBool(kEnabledKey).value_or(false);
}

} // namespace
} // namespace tessel::voicetrigger

extern "C" __attribute__((visibility("default"))) const tessel::voicetrigger::PreferencesClass VTPreferences = {
    tessel::voicetrigger::sharedPreferences, tessel::voicetrigger::voiceTriggerEnabled};
