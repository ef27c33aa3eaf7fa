// The setup assistant's pending mark, as the cloud pairing reads it, and the
// notification its end posts.
#include "platform/firstrun/firstrun.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "platform/base/paths.h"
#include "platform/notify/notify.h"

using namespace tessel;

TEST(FirstRun, PendingFromTheMarkUntilFinishedAndTheEndIsPosted) {
    std::filesystem::remove(paths::resolve("Library/FirstRun/NeedsToRun"));
    EXPECT_FALSE(firstrun::BYFirstRunNeedsToRun()) << "no mark: nothing to run";
    ASSERT_TRUE(firstrun::markNeedsToRun());
    EXPECT_TRUE(firstrun::BYFirstRunNeedsToRun());
    EXPECT_TRUE(firstrun::markNeedsToRun()) << "marking twice keeps it pending";

    int token = 0;
    ASSERT_EQ(notify::registerCheck(firstrun::BYFirstRunFinishedStrataNotification, &token), notify::kOK);
    bool changed = true;
    ASSERT_EQ(notify::check(token, &changed), notify::kOK); // the first check reports the registration
    ASSERT_EQ(notify::check(token, &changed), notify::kOK);
    ASSERT_FALSE(changed);
    EXPECT_TRUE(firstrun::finish());
    EXPECT_FALSE(firstrun::BYFirstRunNeedsToRun());
    ASSERT_EQ(notify::check(token, &changed), notify::kOK);
    EXPECT_TRUE(changed) << "the end is posted before finish returns";
    notify::cancel(token);
}

TEST(FirstRun, AMarkThatCannotGoIsNoFinish) {
    const auto mark = paths::resolve("Library/FirstRun/NeedsToRun");
    std::filesystem::remove_all(mark);
    std::filesystem::create_directories(mark / "in the way"); // a directory that is not empty cannot be removed
    EXPECT_TRUE(firstrun::BYFirstRunNeedsToRun());
    EXPECT_FALSE(firstrun::finish());
    EXPECT_TRUE(firstrun::BYFirstRunNeedsToRun());
    std::filesystem::remove_all(mark);
}
