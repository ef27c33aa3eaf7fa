#include "platform/traceshelf/traceshelf.h"

#include <gtest/gtest.h>

#include <fstream>

#include "platform/testing/testing.h"

namespace tessel::traceshelf {
namespace {

TEST(TraceShelfTest, UnsafeNamesMakeNoSubsystem) {
    for (const char* name : {"", "..", "a/b", "."}) EXPECT_FALSE(Subsystem::create(name)) << name;
}

TEST(TraceShelfTest, OwnLevelsOverrideTheDefaultsAndAreSeenByEveryObject) {
    auto a = Subsystem::create("com.corvex.test.levels");
    ASSERT_TRUE(a);
    EXPECT_EQ(a->enabledLevel(), kLevelInherit);
    EXPECT_EQ(a->effectiveEnabledLevel(), kDefaultEnabledLevel);
    EXPECT_EQ(a->effectivePersistedLevel(), kDefaultPersistedLevel);

    ASSERT_TRUE(a->setEnabledLevel(kLevelDebug));
    ASSERT_TRUE(a->setPersistedLevel(kLevelOff));
    auto b = Subsystem::create("com.corvex.test.levels");
    EXPECT_EQ(b->effectiveEnabledLevel(), kLevelDebug);
    EXPECT_EQ(b->effectivePersistedLevel(), kLevelOff);

    ASSERT_TRUE(b->setEnabledLevel(kLevelInherit));
    EXPECT_EQ(a->effectiveEnabledLevel(), kDefaultEnabledLevel);
    EXPECT_EQ(a->persistedLevel(), kLevelOff) << "the other level is kept";
}

TEST(TraceShelfTest, LevelsOutsideTheScaleAreRefusedOrReadAsInherited) {
    auto s = Subsystem::create("com.corvex.test.bad");
    EXPECT_FALSE(s->setEnabledLevel(5));
    EXPECT_FALSE(s->setEnabledLevel(-1));
    EXPECT_EQ(s->enabledLevel(), kLevelInherit);

    std::filesystem::create_directories(levelsDirectory());
    std::ofstream(s->path()) << "not a property list";
    EXPECT_EQ(s->effectiveEnabledLevel(), kDefaultEnabledLevel) << "an unreadable file holds no levels";
    EXPECT_TRUE(s->setPersistedLevel(kLevelInfo)) << "and is replaced by the next write";
    EXPECT_EQ(s->persistedLevel(), kLevelInfo);
}

} // namespace
} // namespace tessel::traceshelf
