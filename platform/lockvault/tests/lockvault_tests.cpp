/*
 * Exercises the lock state through its public calls, against the real state file and notification
 * names. The fixture boots before each case, so none depends on what another left behind. Posts
 * are counted by handlers on a dispatch queue and therefore waited for, while state values can be
 * read as soon as the change returns, because they are set before it does.
 */
#include "platform/lockvault/lockvault.h"

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>

#include "platform/dispatch/dispatch.h"
#include "platform/notify/notify.h"
#include "platform/testing/testing.h"

using namespace tessel;

// The lock state is one file per root: each case starts from a boot.
class Lockvault : public ::testing::Test {
protected:
    // A boot also announces itself, so the state values published under the names are reset along
    // with the file.
    void SetUp() override { ASSERT_TRUE(lockvault::simulateBoot()); }
};

TEST_F(Lockvault, BootsLockedAndNotUnlocked) {
    EXPECT_EQ(lockvault::getLockState(), lockvault::kLockStateLocked);
    EXPECT_FALSE(lockvault::isUnlockedSinceBoot());
}

TEST_F(Lockvault, FirstUnlockIsRememberedUntilTheNextBoot) {
    // Locking a device that is already locked must not count as an unlock.
    ASSERT_TRUE(lockvault::setLockState(lockvault::kLockStateLocked));
    EXPECT_FALSE(lockvault::isUnlockedSinceBoot());
    ASSERT_TRUE(lockvault::setLockState(lockvault::kLockStateUnlocked));
    EXPECT_EQ(lockvault::getLockState(), lockvault::kLockStateUnlocked);
    EXPECT_TRUE(lockvault::isUnlockedSinceBoot());
    // Locking again changes the lock state but must keep the record of the unlock; only the boot
    // further down clears it here.
    ASSERT_TRUE(lockvault::setLockState(lockvault::kLockStateLocked));
    EXPECT_EQ(lockvault::getLockState(), lockvault::kLockStateLocked);
    EXPECT_TRUE(lockvault::isUnlockedSinceBoot());
    ASSERT_TRUE(lockvault::simulateBoot());
    EXPECT_FALSE(lockvault::isUnlockedSinceBoot());
}

TEST_F(Lockvault, ChangesSetTheStateValueAndPostBothNames) {
    auto q = dispatch::Queue::create("lockvault.test");
    // Atomic because the handlers add to them on the queue while this thread reads them.
    std::atomic<int> lockPosts{0}, statusPosts{0};
    int t1 = 0, t2 = 0;
    ASSERT_EQ(notify::registerDispatch(lockvault::kLockStateNotification, &t1, q, [&](int) { ++lockPosts; }),
              notify::kOK);
    ASSERT_EQ(notify::registerDispatch(lockvault::kLockStatusNotification, &t2, q, [&](int) { ++statusPosts; }),
              notify::kOK);
    ASSERT_TRUE(lockvault::setLockState(lockvault::kLockStateUnlocked));
    // Starts at a value that is never published, so the check for 0 cannot pass on a variable left
    // untouched.
    uint64_t v = 99;
    ASSERT_EQ(notify::getState(t1, &v), notify::kOK);
    EXPECT_EQ(v, 0u);
    ASSERT_TRUE(lockvault::setLockState(lockvault::kLockStateLocked));
    ASSERT_EQ(notify::getState(t1, &v), notify::kOK);
    EXPECT_NE(v, 0u);
    // One unlock and one lock, each posting both names once, make two of each.
    EXPECT_TRUE(tessel::testing::waitFor([&] { return lockPosts == 2 && statusPosts == 2; }));
    // The handlers refer to locals of this case, so the registrations must not outlast it.
    notify::cancel(t1);
    notify::cancel(t2);
}

// Readers of the first-unlock name's state value learn the same as
// isUnlockedSinceBoot: 1 from the first unlock, 0 again after a boot.
TEST_F(Lockvault, TheFirstUnlockStateValueFollowsTheUnlockSinceBoot) {
    // Registers a new token for each reading, which shows that the value is kept with the name
    // after the token that set it was cancelled.
    auto value = [] {
        int token = 0;
        uint64_t v = 99;
        EXPECT_EQ(notify::registerCheck(lockvault::kFirstUnlockNotification, &token), notify::kOK);
        EXPECT_EQ(notify::getState(token, &v), notify::kOK);
        notify::cancel(token);
        return v;
    };
    EXPECT_EQ(value(), 0u);
    ASSERT_TRUE(lockvault::setLockState(lockvault::kLockStateUnlocked));
    EXPECT_EQ(value(), 1u);
    ASSERT_TRUE(lockvault::setLockState(lockvault::kLockStateLocked));
    EXPECT_EQ(value(), 1u);
    ASSERT_TRUE(lockvault::simulateBoot());
    EXPECT_EQ(value(), 0u);
}

TEST_F(Lockvault, DamagedStateFileReadsAsBoot) {
    // Unlocks first, so that the locked answer below can come only from the damaged file and not
    // from the state before it.
    ASSERT_TRUE(lockvault::setLockState(lockvault::kLockStateUnlocked));
    FILE* f = std::fopen(lockvault::statePath().c_str(), "w");
    ASSERT_NE(f, nullptr);
    // The text breaks off inside the key element, so it is no complete plist.
    std::fputs("<plist><dict><key>locked", f);
    std::fclose(f);
    EXPECT_EQ(lockvault::getLockState(), lockvault::kLockStateLocked);
    EXPECT_FALSE(lockvault::isUnlockedSinceBoot());
}

TEST_F(Lockvault, ParseStateDefaultsToBoot) {
    // Both start as the opposite of the boot values, which proves that parseState fills them in
    // even when it returns false.
    bool locked = false, unlocked = true;
    // This is a well-formed plist, but its root is an array where a dictionary is needed.
    EXPECT_FALSE(lockvault::parseState("<plist><array/></plist>", &locked, &unlocked));
    EXPECT_TRUE(locked);
    EXPECT_FALSE(unlocked);
    EXPECT_TRUE(lockvault::parseState(
        "<plist><dict><key>locked</key><false/><key>unlockedSinceBoot</key><true/></dict></plist>", &locked,
        &unlocked));
    EXPECT_FALSE(locked);
    EXPECT_TRUE(unlocked);
    // A state file without a value, or with one of another kind, has the
    // boot's value for it.
    for (const char* text : {"<plist><dict/></plist>",
                             "<plist><dict><key>locked</key><string>no</string>"
                             "<key>unlockedSinceBoot</key><integer>1</integer></dict></plist>"}) {
        // Set back in each round, as the round before left the boot values in them and the checks
        // would then prove nothing.
        locked = false, unlocked = true;
        // The root is a dictionary, so decoding succeeds although neither text gives a usable
        // value: the second has a string and an integer where booleans belong.
        EXPECT_TRUE(lockvault::parseState(text, &locked, &unlocked)) << text;
        EXPECT_TRUE(locked) << text;
        EXPECT_FALSE(unlocked) << text;
    }
}

// Only an unlock unlocks: a state of no known value locks.
TEST_F(Lockvault, AStateOtherThanUnlockedLocks) {
    // Starts unlocked, so the locked result must come from the value 2.
    ASSERT_TRUE(lockvault::setLockState(lockvault::kLockStateUnlocked));
    ASSERT_TRUE(lockvault::setLockState(static_cast<lockvault::LockState>(2)));
    EXPECT_EQ(lockvault::getLockState(), lockvault::kLockStateLocked);
}

TEST_F(Lockvault, AStateThatCannotBeWrittenIsAFailure) {
    namespace fs = std::filesystem;
    // The file has to go first, because a directory cannot be created at a path that a regular
    // file holds.
    fs::remove(lockvault::statePath());
    // A directory in the file's place makes the write fail even for a user whom file permissions
    // would not stop.
    fs::create_directories(lockvault::statePath() / "in-the-way");
    EXPECT_FALSE(lockvault::setLockState(lockvault::kLockStateUnlocked));
    EXPECT_FALSE(lockvault::simulateBoot());
    // The directory has contents, so a plain remove would fail. With nothing left at the path, the
    // state reads as locked.
    fs::remove_all(lockvault::statePath());
    EXPECT_EQ(lockvault::getLockState(), lockvault::kLockStateLocked);
}

TEST_F(Lockvault, OnlyTheFirstUnlockSinceBootPostsFirstUnlock) {
    auto q = dispatch::Queue::create("lockvault.first");
    std::atomic<int> firstUnlocks{0}, statusPosts{0};
    int t1 = 0, t2 = 0;
    ASSERT_EQ(notify::registerDispatch(lockvault::kFirstUnlockNotification, &t1, q, [&](int) { ++firstUnlocks; }),
              notify::kOK);
    ASSERT_EQ(notify::registerDispatch(lockvault::kLockStatusNotification, &t2, q, [&](int) { ++statusPosts; }),
              notify::kOK);
    // Four changes with two unlocks among them: the first unlock posts the name, the second finds
    // the flag already set and does not.
    ASSERT_TRUE(lockvault::setLockState(lockvault::kLockStateLocked));
    ASSERT_TRUE(lockvault::setLockState(lockvault::kLockStateUnlocked));
    ASSERT_TRUE(lockvault::setLockState(lockvault::kLockStateLocked));
    ASSERT_TRUE(lockvault::setLockState(lockvault::kLockStateUnlocked));
    // Every post of one queue arrives in order: four status posts mean the
    // first-unlock posts they went with have arrived too.
    ASSERT_TRUE(tessel::testing::waitFor([&] { return statusPosts == 4; }));
    // An unlock posts its status before its first-unlock name, so a wrong second post could still
    // be queued behind the fourth status. The empty block runs after the handlers already waiting,
    // which lets the count below catch it.
    q->sync([] {});
    EXPECT_EQ(firstUnlocks, 1);
    // The boot clears the flag, so the next unlock is a first one again and takes the count from 1
    // to 2.
    ASSERT_TRUE(lockvault::simulateBoot());
    ASSERT_TRUE(lockvault::setLockState(lockvault::kLockStateUnlocked));
    EXPECT_TRUE(tessel::testing::waitFor([&] { return firstUnlocks == 2; }));
    notify::cancel(t1);
    notify::cancel(t2);
}
