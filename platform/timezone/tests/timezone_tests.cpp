#include "platform/timezone/timezone.h"

#include <gtest/gtest.h>

#include <fstream>

#include "platform/base/paths.h"

namespace tz = tessel::timezone;

TEST(TimeZone, DefaultZoneComesFromTheRootAndMayBeMissing) {
    ASSERT_TRUE(tz::setDefaultTimeZoneName(std::nullopt));
    EXPECT_EQ(tz::defaultTimeZoneName(), std::nullopt);
    ASSERT_TRUE(tz::setDefaultTimeZoneName("Asia/Jakarta"));
    EXPECT_EQ(tz::defaultTimeZoneName(), "Asia/Jakarta");
    ASSERT_TRUE(tz::setDefaultTimeZoneName(std::nullopt));
    EXPECT_EQ(tz::defaultTimeZoneName(), std::nullopt);
}

TEST(TimeZone, FileContentsThatAreNoZoneNameReadAsNone) {
    struct Case {
        const char* contents;
        std::optional<std::string> name;
    };
    const Case cases[] = {
        {"Europe/Oslo\n", "Europe/Oslo"},
        {"America/Argentina/Buenos_Aires  \r\n", "America/Argentina/Buenos_Aires"},
        {"Etc/GMT+5\nsecond line\n", "Etc/GMT+5"},
        {"UTC", "UTC"},
        {"", std::nullopt},
        {"\n", std::nullopt},
        {"../../etc/passwd\n", std::nullopt},
        {"/Europe/Oslo\n", std::nullopt},
        {"Europe//Oslo\n", std::nullopt},
        {"Europe/\n", std::nullopt},
        {"Europe/..\n", std::nullopt},
        {"Europe/.\n", std::nullopt},
        {"Europe/Oslo;rm\n", std::nullopt},
        {"Europe/Os lo\n", std::nullopt},
    };
    const auto path = tessel::paths::resolve("etc/timezone");
    ASSERT_TRUE(tessel::paths::ensureDirectory(path.parent_path()));
    for (const auto& c : cases) {
        {
            std::ofstream out(path, std::fstream::trunc | std::fstream::binary);
            out << c.contents;
        }
        EXPECT_EQ(tz::defaultTimeZoneName(), c.name) << c.contents;
    }
    EXPECT_FALSE(tz::setDefaultTimeZoneName("a/../b"));
    EXPECT_FALSE(tz::setDefaultTimeZoneName(std::string(65, 'A')));
    ASSERT_TRUE(tz::setDefaultTimeZoneName(std::nullopt));
}
