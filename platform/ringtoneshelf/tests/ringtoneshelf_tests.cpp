#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "platform/ringtoneshelf/ringtoneshelf.h"
#include "platform/ringtoneshelf/tone_manager.h"

namespace tessel::ringtoneshelf {
namespace {

// The cases of this program share one root: each starts with no alerts played.
class RingtoneShelf : public testing::Test {
protected:
    void SetUp() override { std::filesystem::remove_all(playedToneAlertsPath().parent_path()); }
};

TEST_F(RingtoneShelf, PlayedAlertsAreRecordedInOrderAndStayOneLineEach) {
    EXPECT_TRUE(copyPlayedToneAlerts().empty());
    ASSERT_TRUE(playToneAlert({kToneAlertTypeNewMail, "account-1"}, "noticehubd").ok());
    ASSERT_TRUE(playToneAlert({kToneAlertTypeNewMail, "odd\ttopic\nwith breaks"}, "pl\x01" "ayer").ok());
    // A damaged line is skipped, the rest still read.
    { std::ofstream(playedToneAlertsPath(), std::ofstream::app) << "garbage line\n12\tx\t5\tp\tt\n"; }
    ASSERT_TRUE(playToneAlert({2, ""}, "tool").ok());

    auto played = copyPlayedToneAlerts();
    ASSERT_EQ(played.size(), 3u);
    EXPECT_EQ(played[0].configuration, (ToneAlertConfiguration{kToneAlertTypeNewMail, "account-1"}));
    EXPECT_EQ(played[0].player, "noticehubd");
    EXPECT_EQ(played[0].pid, ::getpid());
    EXPECT_EQ(played[1].configuration.topic, "odd topic with breaks");
    EXPECT_EQ(played[1].player, "pl ayer");
    EXPECT_EQ(played[2].configuration, (ToneAlertConfiguration{2, ""}));
    EXPECT_LE(played[0].when, played[2].when);
}

TEST_F(RingtoneShelf, EveryControlCharacterBecomesABlank) {
    // Tab, line breaks, other C0 controls and DEL would each split or blur a record.
    const struct {
        std::string in;
        std::string out;
    } cases[] = {
        {"a\tb", "a b"},   {"a\nb", "a b"},   {"a\rb", "a b"},
        {"a\x1f" "b", "a b"}, {"a\x7f" "b", "a b"}, {"caf\xc3\xa9", "caf\xc3\xa9"},
    };
    for (const auto& c : cases) {
        ASSERT_TRUE(playToneAlert({1, c.in}, c.in).ok());
        const auto played = copyPlayedToneAlerts();
        ASSERT_FALSE(played.empty());
        EXPECT_EQ(played.back().configuration.topic, c.out) << "topic " << testing::PrintToString(c.in);
        EXPECT_EQ(played.back().player, c.out) << "player " << testing::PrintToString(c.in);
    }
}

TEST_F(RingtoneShelf, AnAlertIsStampedWithTheTimeItWasPlayed) {
    const auto before = std::chrono::time_point_cast<std::chrono::microseconds>(std::chrono::system_clock::now());
    ASSERT_TRUE(playToneAlert({kToneAlertTypeNewMail, "t"}, "p").ok());
    const auto after = std::chrono::system_clock::now();
    const auto played = copyPlayedToneAlerts();
    ASSERT_EQ(played.size(), 1u);
    EXPECT_GE(played[0].when, before);
    EXPECT_LE(played[0].when, after);
}

TEST_F(RingtoneShelf, ADamagedRecordIsSkippedAndTheOthersRead) {
    const char* damaged[] = {
        "",                       // empty
        "1\t2\t5\tplayer",        // no topic field
        "1\t2\t5",                // two fields short
        "x\t2\t5\tp\tt",           // time not a number
        "1\t2x\t5\tp\tt",          // pid with trailing junk
        "1\t2\t\tp\tt",            // empty type
        "1\t2\t99999999999999999999\tp\tt", // type out of range
    };
    for (const char* line : damaged) {
        std::filesystem::remove_all(playedToneAlertsPath().parent_path());
        ASSERT_TRUE(playToneAlert({1, "before"}, "p").ok());
        { std::ofstream(playedToneAlertsPath(), std::ofstream::app) << line << "\n"; }
        ASSERT_TRUE(playToneAlert({2, "after"}, "p").ok());
        const auto played = copyPlayedToneAlerts();
        ASSERT_EQ(played.size(), 2u) << testing::PrintToString(std::string(line));
        EXPECT_EQ(played[0].configuration.topic, "before");
        EXPECT_EQ(played[1].configuration.topic, "after");
    }
    // A well-formed line written by another player reads in full.
    std::filesystem::remove_all(playedToneAlertsPath().parent_path());
    ASSERT_TRUE(playToneAlert({1, "x"}, "p").ok());
    { std::ofstream(playedToneAlertsPath(), std::ofstream::app) << "1000000\t42\t7\tmaild\tacct 9\n"; }
    const auto played = copyPlayedToneAlerts();
    ASSERT_EQ(played.size(), 2u);
    EXPECT_EQ(played[1].when, std::chrono::system_clock::time_point(std::chrono::seconds(1)));
    EXPECT_EQ(played[1].pid, 42);
    EXPECT_EQ(played[1].configuration, (ToneAlertConfiguration{7, "acct 9"}));
    EXPECT_EQ(played[1].player, "maild");
}

TEST_F(RingtoneShelf, AnAlertThatCannotBeRecordedIsAnError) {
    // The shelf's folder is taken by a file: nothing can be recorded.
    const auto folder = playedToneAlertsPath().parent_path();
    std::filesystem::create_directories(folder.parent_path());
    { std::ofstream(folder) << "not a folder"; }
    EXPECT_FALSE(playToneAlert({kToneAlertTypeNewMail, "t"}, "p").ok());
    std::filesystem::remove(folder);
    ASSERT_TRUE(std::filesystem::create_directories(folder));
    // The log itself is a folder: opening it for append fails.
    std::filesystem::create_directories(playedToneAlertsPath());
    EXPECT_FALSE(playToneAlert({kToneAlertTypeNewMail, "t"}, "p").ok());
    EXPECT_TRUE(copyPlayedToneAlerts().empty());
}

// A tone chosen for a type and topic reads back, apart from other topics
// and types, until it is set to none; a store that is not a property list
// reads as no choice and is replaced by the next one.
TEST_F(RingtoneShelf, ToneChoicesReadBackPerTypeAndTopicUntilCleared) {
    EXPECT_EQ(currentToneIdentifierForAlertType(kToneAlertTypeNewMail, "a"), std::nullopt);
    ASSERT_TRUE(setToneIdentifierForAlertType("tone.chime", kToneAlertTypeNewMail, "a").ok());
    ASSERT_TRUE(setToneIdentifierForAlertType("tone.bell", kToneAlertTypeNewMail, "b").ok());
    ASSERT_TRUE(setToneIdentifierForAlertType("tone.horn", 1, "a").ok());
    EXPECT_EQ(currentToneIdentifierForAlertType(kToneAlertTypeNewMail, "a"), "tone.chime");
    EXPECT_EQ(currentToneIdentifierForAlertType(kToneAlertTypeNewMail, "b"), "tone.bell");
    EXPECT_EQ(currentToneIdentifierForAlertType(1, "a"), "tone.horn");
    ASSERT_TRUE(setToneIdentifierForAlertType(std::nullopt, kToneAlertTypeNewMail, "a").ok());
    EXPECT_EQ(currentToneIdentifierForAlertType(kToneAlertTypeNewMail, "a"), std::nullopt);
    EXPECT_EQ(currentToneIdentifierForAlertType(kToneAlertTypeNewMail, "b"), "tone.bell");
    EXPECT_EQ(currentToneIdentifierForAlertType(1, "a"), "tone.horn");

    std::ofstream(toneChoicesPath(), std::ofstream::trunc) << "not a property list";
    EXPECT_EQ(currentToneIdentifierForAlertType(kToneAlertTypeNewMail, "b"), std::nullopt);
    ASSERT_TRUE(setToneIdentifierForAlertType("tone.chime", kToneAlertTypeNewMail, "c").ok());
    EXPECT_EQ(currentToneIdentifierForAlertType(kToneAlertTypeNewMail, "c"), "tone.chime");
}

} // namespace
} // namespace tessel::ringtoneshelf
