#include "platform/timezone/locale_setting.h"

#include <gtest/gtest.h>

#include <fstream>

#include "platform/base/paths.h"
#include "platform/foundation/gnd_notification_center.h"
#include "platform/notify/notify.h"
#include "platform/runloop/runloop.h"

namespace tz = tessel::timezone;
using namespace tessel;

TEST(LocaleSetting, TheLangLineOfTheRootNamesTheLocale) {
    struct Case {
        const char* contents;
        std::optional<std::string> id;
    };
    const Case cases[] = {
        {"LANG=de_DE.UTF-8\n", "de_DE"},
        {"# set by the installer\nLANG=\"tr_TR.UTF-8\"\n", "tr_TR"},
        {"LANG=sr_RS@latin\n", "sr_RS"},
        {"LANGUAGE=fr\n", std::nullopt},
        {"LANG=../etc\n", std::nullopt},
        {"", std::nullopt},
    };
    const auto path = paths::resolve("etc/locale");
    ASSERT_TRUE(paths::ensureDirectory(path.parent_path()));
    for (const auto& c : cases) {
        SCOPED_TRACE(c.contents);
        std::ofstream(path, std::ofstream::trunc) << c.contents;
        EXPECT_EQ(tz::defaultLocaleIdentifier(), c.id);
    }
    EXPECT_FALSE(tz::setDefaultLocaleIdentifier("de_DE;rm"));
    ASSERT_TRUE(tz::setDefaultLocaleIdentifier(std::nullopt));
    EXPECT_EQ(tz::defaultLocaleIdentifier(), std::nullopt);
}

// A change of the setting reaches the application's own centre as the
// current-locale change; setting the same locale again is no change.
TEST(LocaleSetting, AChangeIsPostedAsTheCurrentLocaleChange) {
    runloop::RunLoop::setMainThread();
    ASSERT_TRUE(tz::setDefaultLocaleIdentifier("en_GB"));
    tz::startPostingCurrentLocaleChanges();
    int heard = 0;
    auto& center = gnd::GndNotificationCenter::defaultCenter();
    auto observer = center.addObserverForName(tz::kGndCurrentLocaleDidChangeNotification, nullptr, nullptr,
                                              [&](const gnd::GndNotification&) { ++heard; });
    ASSERT_TRUE(tz::setDefaultLocaleIdentifier("de_DE"));
    EXPECT_TRUE(runloop::RunLoop::main().runUntil([&] { return heard == 1; }, std::chrono::seconds(10)));
    EXPECT_EQ(tz::defaultLocaleIdentifier(), "de_DE");
    // A post has reached this process's check registration when it returns.
    int token = 0;
    bool changed = false;
    ASSERT_EQ(notify::registerCheck(tz::kSystemLocaleDidChangeNotification, &token), notify::kOK);
    notify::check(token, &changed);
    ASSERT_TRUE(tz::setDefaultLocaleIdentifier("de_DE"));
    notify::check(token, &changed);
    EXPECT_FALSE(changed) << "the same locale again posts nothing";
    ASSERT_TRUE(tz::setDefaultLocaleIdentifier(std::nullopt));
    notify::check(token, &changed);
    EXPECT_TRUE(changed);
    EXPECT_TRUE(runloop::RunLoop::main().runUntil([&] { return heard == 2; }, std::chrono::seconds(10)));
    notify::cancel(token);
    center.removeObserver(observer);
}
