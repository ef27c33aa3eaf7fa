#include "platform/voicetrigger/voice_trigger.h"

#include <dlfcn.h>

#include <gtest/gtest.h>

#include "platform/prefs/prefs.h"
#include "platform/primlib/values.h"

namespace tessel::voicetrigger {
namespace {

const PreferencesClass* loadClass() {
    // Loaded once for the process, as the daemon does.
    static void* handle = dlopen(TESSEL_VOICE_TRIGGER_FRAMEWORK, RTLD_NOW | RTLD_LOCAL);
    if (handle == nullptr) return nullptr;
    return static_cast<const PreferencesClass*>(dlsym(handle, kPreferencesClass));
}

void setPreference(prim::Ref<prim::Value> value) {
    auto domain = prefs::Domain::open(kDomain, kUser);
    ASSERT_TRUE(domain);
    ASSERT_TRUE((*domain)->setValue(kEnabledKey, value));
    ASSERT_TRUE((*domain)->synchronize());
}

TEST(VoiceTriggerFramework, AnswersTheUsersPreference) {
    const PreferencesClass* cls = loadClass();
    ASSERT_NE(cls, nullptr) << dlerror();
    ASSERT_NE(cls->sharedPreferences, nullptr);
    ASSERT_NE(cls->voiceTriggerEnabled, nullptr);
    void* preferences = cls->sharedPreferences();
    ASSERT_NE(preferences, nullptr);

    struct Case {
        const char* name;
        prim::Ref<prim::Value> value; // null: absent
        bool enabled;
    } cases[] = {
        {"on", prim::Boolean::get(true), true},
        {"off", prim::Boolean::get(false), false},
        {"absent", nullptr, false},
        {"on again, read anew", prim::Boolean::get(true), true},
        {"not a setting", prim::String::make("loud"), false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        setPreference(c.value);
        EXPECT_EQ(cls->voiceTriggerEnabled(preferences), c.enabled);
    }
    setPreference(nullptr);
}

} // namespace
} // namespace tessel::voicetrigger
