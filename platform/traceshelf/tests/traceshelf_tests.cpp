/*
 * Tests how levels are stored, shared and defaulted, using real property-list files. Two objects
 * made for one name meet only in the file, so a case writes through one and reads through the
 * other. Files stay behind after a run, so a case must not assume an empty start unless it removes
 * its file or never writes the key it checks.
 */
#include "platform/traceshelf/traceshelf.h"

#include <gtest/gtest.h>

#include <fstream>
#include <string>

#include "platform/testing/testing.h"

namespace tessel::traceshelf {
namespace {

TEST(TraceShelfTest, UnsafeNamesMakeNoSubsystem) {
    for (const char* name : {"", "..", "a/b", "."}) EXPECT_FALSE(Subsystem::create(name)) << name;
}

TEST(TraceShelfTest, OwnLevelsOverrideTheDefaultsAndAreSeenByEveryObject) {
    auto a = Subsystem::create("com.corvex.test.levels");
    ASSERT_TRUE(a);
    std::filesystem::remove(a->path()); // what an earlier run of the case left
    EXPECT_EQ(a->enabledLevel(), kLevelInherit);
    EXPECT_EQ(a->effectiveEnabledLevel(), kDefaultEnabledLevel);
    EXPECT_EQ(a->effectivePersistedLevel(), kDefaultPersistedLevel);

    // Debug is 4 and off is 1, both different from the default of 2, so a wrong fallback to the
    // default would show.
    ASSERT_TRUE(a->setEnabledLevel(kLevelDebug));
    ASSERT_TRUE(a->setPersistedLevel(kLevelOff));
    auto b = Subsystem::create("com.corvex.test.levels");
    EXPECT_EQ(b->effectiveEnabledLevel(), kLevelDebug);
    EXPECT_EQ(b->effectivePersistedLevel(), kLevelOff);

    // Inheriting removes just this one key, and reading through the first object shows that it
    // holds no stale copy.
    ASSERT_TRUE(b->setEnabledLevel(kLevelInherit));
    EXPECT_EQ(a->effectiveEnabledLevel(), kDefaultEnabledLevel);
    EXPECT_EQ(a->persistedLevel(), kLevelOff) << "the other level is kept";
}

TEST(TraceShelfTest, LevelsOutsideTheScaleAreRefusedOrReadAsInherited) {
    auto s = Subsystem::create("com.corvex.test.bad");
    // 5 is one above debug and -1 one below inherit, the nearest values the setter refuses.
    EXPECT_FALSE(s->setEnabledLevel(5));
    EXPECT_FALSE(s->setEnabledLevel(-1));
    EXPECT_EQ(s->enabledLevel(), kLevelInherit);

    // The refused writes above may have left no directory behind, and the stream below does not
    // make one.
    std::filesystem::create_directories(levelsDirectory());
    std::ofstream(s->path()) << "not a property list";
    EXPECT_EQ(s->effectiveEnabledLevel(), kDefaultEnabledLevel) << "an unreadable file holds no levels";
    EXPECT_TRUE(s->setPersistedLevel(kLevelInfo)) << "and is replaced by the next write";
    EXPECT_EQ(s->persistedLevel(), kLevelInfo);
}

// The file another writer left: only the levels of the scale count.
TEST(TraceShelfTest, AFilesLevelsOffTheScaleReadAsInherited) {
    auto s = Subsystem::create("com.corvex.test.written");
    ASSERT_TRUE(s);
    std::filesystem::create_directories(levelsDirectory());
    const auto write = [&](const std::string& body) {
        // The stream is a temporary, so the file is closed and complete when the statement ends.
        std::ofstream(s->path()) << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\">" << body
                                 << "</plist>\n";
    };
    for (const char* value : {"<integer>-3</integer>", "<integer>0</integer>", "<integer>5</integer>",
                              "<string>4</string>"}) {
        SCOPED_TRACE(value);
        // The second key is a good 3 each time: a bad neighbour must not spoil it.
        write(std::string("<dict><key>Enable</key>") + value + "<key>Persist</key><integer>3</integer></dict>");
        EXPECT_EQ(s->enabledLevel(), kLevelInherit);
        EXPECT_EQ(s->effectiveEnabledLevel(), kDefaultEnabledLevel);
        EXPECT_EQ(s->persistedLevel(), kLevelInfo);
    }
    write("<array><integer>4</integer></array>");
    EXPECT_EQ(s->enabledLevel(), kLevelInherit) << "a file that is not a dictionary holds no levels";
}

TEST(TraceShelfTest, EachSubsystemHasItsOwnLevels) {
    auto a = Subsystem::create("com.corvex.test.one");
    auto b = Subsystem::create("com.corvex.test.two");
    ASSERT_TRUE(a && b);
    ASSERT_TRUE(a->setEnabledLevel(kLevelDebug));
    // No case writes this second subsystem's file, so a level here could only have leaked from the
    // first.
    EXPECT_EQ(b->enabledLevel(), kLevelInherit);
    EXPECT_NE(a->path(), b->path());
}

} // namespace
} // namespace tessel::traceshelf
