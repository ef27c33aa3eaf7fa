// Notification settings: a section round-trips, sections stay apart, and a
// watch hears exactly its own section's changes.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <thread>

#include "platform/notifysettings/notifysettings.h"
#include "platform/prefs/prefs.h"
#include "platform/primlib/values.h"

namespace tessel::notifysettings {
namespace {

TEST(NotifySettingsTest, SectionsRoundTripAndStayApart) {
    EXPECT_TRUE(copySubsections("com.corvex.quillon").empty());
    const std::vector<Subsection> mail = {{"com.corvex.quillon.bulletin-subsection.FavoriteMailboxes", kAlertTypeBanner, true, false},
                                          {"com.corvex.quillon.bulletin-subsection.VIP", kAlertTypeNone, false, true}};
    ASSERT_TRUE(setSubsections("com.corvex.quillon", mail).ok());
    ASSERT_TRUE(setSubsections("com.corvex.other", {{"x", kAlertTypeAlert, true, true}}).ok());
    EXPECT_EQ(copySubsections("com.corvex.quillon"), mail);
    EXPECT_EQ(copySubsections("com.corvex.other").size(), 1u);
    EXPECT_FALSE(setSubsections("", mail).ok());
    ASSERT_TRUE(setSubsections("com.corvex.quillon", {}).ok());
    EXPECT_TRUE(copySubsections("com.corvex.quillon").empty());
}

// Every field of a whole section and of its subsections reads back; new
// subsections alone leave the section's own settings as they were.
TEST(NotifySettingsTest, AWholeSectionRoundTripsAndKeepsItsSettingsWhenItsSubsectionsChange) {
    SectionInfo info;
    info.sectionID = "com.corvex.whole";
    info.sectionType = 2;
    info.version = 3;
    info.suppressedSettings = 4;
    info.pushSettings = 5;
    info.alertType = kAlertTypeAlert;
    info.showsInNotificationCenter = true;
    info.showsOnLockScreen = true;
    info.contentPreviewSetting = 6;
    info.subsections = {{"a", kAlertTypeBanner, true, false, 7, 8, 9, 10}, {"b", kAlertTypeNone, false, true, 0, 0, 0, 0}};
    ASSERT_TRUE(setSectionInfo(info).ok());
    EXPECT_EQ(copySectionInfo("com.corvex.whole"), info);
    EXPECT_EQ(copySubsections("com.corvex.whole"), info.subsections);

    const std::vector<Subsection> other = {{"c", kAlertTypeAlert, true, true, 1, 2, 3, 4}};
    ASSERT_TRUE(setSubsections("com.corvex.whole", other).ok());
    auto expected = info;
    expected.subsections = other;
    EXPECT_EQ(copySectionInfo("com.corvex.whole"), expected);

    // A section of subsections alone has the section-level defaults.
    ASSERT_TRUE(setSubsections("com.corvex.listonly", other).ok());
    SectionInfo listOnly;
    listOnly.sectionID = "com.corvex.listonly";
    listOnly.subsections = other;
    EXPECT_EQ(copySectionInfo("com.corvex.listonly"), listOnly);

    EXPECT_FALSE(copySectionInfo("com.corvex.never"));
    EXPECT_FALSE(copySectionInfo(""));
    SectionInfo unnamed;
    EXPECT_FALSE(setSectionInfo(unnamed).ok());
    const auto ids = copySectionIDs();
    for (const char* id : {"com.corvex.whole", "com.corvex.listonly"})
        EXPECT_NE(std::find(ids.begin(), ids.end(), id), ids.end()) << id;
}

// Subsections without an identifier are none; the others keep their order.
TEST(NotifySettingsTest, SubsectionsWithoutAnIdentifierAreSkipped) {
    ASSERT_TRUE(setSubsections("com.corvex.partial", {{"", kAlertTypeAlert}, {"kept", kAlertTypeBanner}, {"", kAlertTypeNone}}).ok());
    const auto read = copySubsections("com.corvex.partial");
    ASSERT_EQ(read.size(), 1u);
    EXPECT_EQ(read[0].subsectionID, "kept");
    EXPECT_FALSE(watchAllSections(nullptr, [](const std::string&) {}));
    EXPECT_FALSE(watchAllSections(dispatch::Queue::create("q"), nullptr));
    EXPECT_FALSE(watchSection("x", dispatch::Queue::create("q"), nullptr));
}

// A section or subsection stored without some of its values (an older
// writer's) reads with each missing one at its default.
TEST(NotifySettingsTest, ValuesAStoredSectionLacksReadAsTheirDefaults) {
    auto domain = prefs::Domain::open("com.corvex.notificationsettings", "mobile");
    ASSERT_TRUE(domain.ok());
    auto bare = prim::dict({{"subsections", prim::array({prim::dict({{"subsectionID", "m"}})})}});
    ASSERT_TRUE((*domain)->setValue("com.corvex.bare", bare).ok());
    ASSERT_TRUE((*domain)->synchronize().ok());
    SectionInfo expected;
    expected.sectionID = "com.corvex.bare";
    expected.subsections = {Subsection{"m"}};
    EXPECT_EQ(copySectionInfo("com.corvex.bare"), expected);
}

TEST(NotifySettingsTest, AWatchHearsItsSectionOnly) {
    std::atomic<int> heard{0};
    auto queue = dispatch::Queue::create("notifysettings.test");
    auto watch = watchSection("com.corvex.quillon", queue, [&] { ++heard; });
    ASSERT_TRUE(watch);
    ASSERT_TRUE(setSubsections("com.corvex.other", {{"x", kAlertTypeAlert, true, true}}).ok());
    ASSERT_TRUE(setSubsections("com.corvex.quillon", {{"y", kAlertTypeBanner, false, false}}).ok());
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (heard.load() == 0 && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    queue->sync([] {});
    EXPECT_EQ(heard.load(), 1);
    watch.reset();
    ASSERT_TRUE(setSubsections("com.corvex.quillon", {}).ok());
    queue->sync([] {});
    EXPECT_EQ(heard.load(), 1) << "a released watch hears nothing";
}

} // namespace
} // namespace tessel::notifysettings
