#include <gtest/gtest.h>

#include <fstream>

#include "platform/ringtoneshelf/ringtoneshelf.h"

namespace tessel::ringtoneshelf {
namespace {

TEST(RingtoneShelf, PlayedAlertsAreRecordedInOrderAndStayOneLineEach) {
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

} // namespace
} // namespace tessel::ringtoneshelf
