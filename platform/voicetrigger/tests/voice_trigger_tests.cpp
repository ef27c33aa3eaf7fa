#include "platform/voicetrigger/voice_trigger.h"

#include <dlfcn.h>

#include <filesystem>
#include <fstream>
#include <string>

#include <gtest/gtest.h>

#include "platform/base/paths.h"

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

// The user's file as another process (or the user by hand) leaves it.
std::filesystem::path userFile() {
    return paths::root() / "Users" / kUser / "Library/Preferences" / (std::string(kDomain) + ".plist");
}

void writeUserFile(const std::string& body) {
    std::filesystem::create_directories(userFile().parent_path());
    std::ofstream out(userFile(), std::ofstream::binary | std::ofstream::trunc);
    out << body;
    ASSERT_TRUE(out.good());
}

std::string plistWith(const std::string& value) {
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\"><dict><key>" + std::string(kEnabledKey) +
           "</key>" + value + "</dict></plist>\n";
}

TEST(VoiceTriggerFramework, AFileWrittenOutsideTheProcessCountsAtTheNextRead) {
    const PreferencesClass* cls = loadClass();
    ASSERT_NE(cls, nullptr) << dlerror();
    void* preferences = cls->sharedPreferences();

    struct Case {
        const char* name;
        std::string body;
        bool enabled;
    } cases[] = {
        {"on", plistWith("<true/>"), true},
        {"off", plistWith("<false/>"), false},
        {"on again", plistWith("<true/>"), true},
        {"a date", plistWith("<date>2020-01-01T00:00:00Z</date>"), false},
        {"on once more", plistWith("<true/>"), true},
        {"damaged", "<plist version=\"1.0\"><dict><key>", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        writeUserFile(c.body);
        EXPECT_EQ(cls->voiceTriggerEnabled(preferences), c.enabled);
    }
    std::filesystem::remove(userFile());
}

TEST(VoiceTriggerFramework, OnlyTheSharedObjectAnswersAndAnUnreadableFileReadsAsOff) {
    const PreferencesClass* cls = loadClass();
    ASSERT_NE(cls, nullptr) << dlerror();
    writeUserFile(plistWith("<true/>"));
    ASSERT_TRUE(cls->voiceTriggerEnabled(cls->sharedPreferences()));
    int other = 0;
    EXPECT_FALSE(cls->voiceTriggerEnabled(&other)) << "an object the framework did not hand out";
    EXPECT_FALSE(cls->voiceTriggerEnabled(nullptr));

    // A directory where the user's file belongs: nothing can be read.
    std::filesystem::remove(userFile());
    std::filesystem::create_directories(userFile());
    EXPECT_FALSE(cls->voiceTriggerEnabled(cls->sharedPreferences()));
    std::filesystem::remove(userFile());
}

} // namespace
} // namespace tessel::voicetrigger
