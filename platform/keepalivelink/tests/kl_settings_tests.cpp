#include "platform/keepalivelink/kl_settings.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "platform/notify/notify.h"

namespace {

using namespace tessel::keepalivelink;
using namespace std::chrono_literals;

// Cases of one process share a root: each uses accounts of its own.
std::string account(const char* name) {
    static int runs = 0;
    return std::string(name) + "-" + std::to_string(++runs);
}

TEST(KeepaliveLinkSettings, StyleAndPollIntervalPerAccountWithDefaultsAndRefusals) {
    const auto a = account("a"), b = account("b");
    EXPECT_EQ(KLSettingsGetStyle(kKLServiceClassMail, a), kKLDefaultStyle);
    EXPECT_EQ(KLSettingsGetPollInterval(kKLServiceClassMail, a), kKLDefaultPollInterval);

    ASSERT_TRUE(KLSettingsSetStyle(kKLServiceClassMail, a, kKLStylePoll).ok());
    ASSERT_TRUE(KLSettingsSetPollInterval(kKLServiceClassMail, a, 1800).ok());
    ASSERT_TRUE(KLSettingsSetStyle(kKLServiceClassMail, b, kKLStyleManual).ok());
    ASSERT_TRUE(KLSettingsSetPollInterval(kKLServiceClassMail, b, 60).ok());

    EXPECT_EQ(KLSettingsGetStyle(kKLServiceClassMail, a), kKLStylePoll);
    EXPECT_EQ(KLSettingsGetPollInterval(kKLServiceClassMail, a), 1800);
    EXPECT_EQ(KLSettingsGetStyle(kKLServiceClassMail, b), kKLStyleManual);
    EXPECT_EQ(KLSettingsGetPollInterval(kKLServiceClassMail, b), kKLPollIntervalManual) << "a manual account does not poll";
    // Another service class keeps its own settings for the same account.
    EXPECT_EQ(KLSettingsGetStyle(2, a), kKLDefaultStyle);

    for (int64_t style : {int64_t(-1), int64_t(3)}) EXPECT_FALSE(KLSettingsSetStyle(kKLServiceClassMail, a, style).ok());
    for (int64_t seconds : {int64_t(0), int64_t(-2)}) EXPECT_FALSE(KLSettingsSetPollInterval(kKLServiceClassMail, a, seconds).ok());
    EXPECT_FALSE(KLSettingsSetStyle(kKLServiceClassMail, "", kKLStylePush).ok());
    EXPECT_EQ(KLSettingsGetStyle(kKLServiceClassMail, a), kKLStylePoll);
    EXPECT_EQ(KLSettingsGetPollInterval(kKLServiceClassMail, a), 1800);
}

TEST(KeepaliveLinkSettings, LastSystemWakeIsTheBootUntilAWakeIsRecorded) {
    const auto boot = KLPersistentTimer::lastSystemWakeDate();
    EXPECT_GT(boot.time_since_epoch(), 0s);
    EXPECT_LE(boot, std::chrono::system_clock::now());
    const auto wake = std::chrono::system_clock::now() - 3s;
    ASSERT_TRUE(KLPersistentTimer::setLastSystemWakeDate(wake).ok());
    EXPECT_LT(std::chrono::abs(KLPersistentTimer::lastSystemWakeDate() - wake), 1ms);
}

} // namespace

// Clients learn of every written change from the notification, and read the
// class setting under its client name.
TEST(KeepaliveLinkSettings, AWrittenChangeIsAnnounced) {
    int token = 0;
    ASSERT_EQ(tessel::notify::registerCheck(PCPreferencesDidChangeNotification, &token), tessel::notify::kOK);
    bool changed = false;
    ASSERT_EQ(tessel::notify::check(token, &changed), tessel::notify::kOK); // the first check is always true
    ASSERT_TRUE(KLSettingsSetClassPollInterval(kKLServiceClassMail, 1200).ok());
    ASSERT_EQ(tessel::notify::check(token, &changed), tessel::notify::kOK);
    EXPECT_TRUE(changed);
    EXPECT_EQ(PCSettingsGetClassPollInterval(kKLServiceClassMail), 1200);
    // A refused value writes nothing and announces nothing.
    EXPECT_FALSE(KLSettingsSetClassPollInterval(kKLServiceClassMail, -5).ok());
    ASSERT_EQ(tessel::notify::check(token, &changed), tessel::notify::kOK);
    EXPECT_FALSE(changed);
    tessel::notify::cancel(token);
}

TEST(KeepaliveLinkSettings, TheClassPollsAutomaticallyManuallyOrEverySoManySeconds) {
    static int runs = 0;
    const int kClass = 100 + ++runs; // of this run of this case only
    EXPECT_EQ(KLSettingsGetClassPollInterval(kClass), 900) << "never set";
    for (int64_t seconds : {int64_t(0), kKLPollIntervalManual, int64_t(1), int64_t(3600)}) {
        ASSERT_TRUE(KLSettingsSetClassPollInterval(kClass, seconds).ok()) << seconds;
        EXPECT_EQ(KLSettingsGetClassPollInterval(kClass), seconds);
        EXPECT_EQ(PCSettingsGetClassPollInterval(kClass), seconds);
    }
    EXPECT_FALSE(KLSettingsSetClassPollInterval(kClass, -2).ok());
    EXPECT_EQ(KLSettingsGetClassPollInterval(kClass), 3600);
    EXPECT_EQ(KLSettingsGetPollInterval(kClass, "*"), 3600) << "the class entry is its own";
    // An account's manual interval stays manual.
    const auto a = account("manual");
    ASSERT_TRUE(KLSettingsSetPollInterval(kClass, a, kKLPollIntervalManual).ok());
    EXPECT_EQ(KLSettingsGetPollInterval(kClass, a), kKLPollIntervalManual);
    EXPECT_EQ(KLSettingsGetStyle(kClass, a), kKLDefaultStyle);
}
