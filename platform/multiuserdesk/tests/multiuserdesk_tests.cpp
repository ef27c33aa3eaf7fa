// The user-switch service in process: whom it calls, what an unregistration
// leaves behind, and which sync tasks it counts as running.
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "platform/multiuserdesk/multiuserdesk.h"

namespace tessel::multiuserdesk {
namespace {

struct Stakeholder : MUDUserSyncStakeholder {
    int switches = 0;
    int uploads = 0;
    void willSwitchUser() override { ++switches; }
    void uploadContent() override { ++uploads; }
};

// The shared manager outlives each case: every case takes back what it registered.
class MultiUserDesk : public ::testing::Test {
protected:
    MUDUserManager& manager = MUDUserManager::sharedManager();
    void TearDown() override { manager.setRunningInSyncBubbleForTesting(false); }
};

TEST_F(MultiUserDesk, TheCurrentUserIsTheProcesssOwnOutsideTheSyncBubble) {
    EXPECT_EQ(manager.currentUser().uid, ::getuid());
    manager.setRunningInSyncBubbleForTesting(true);
    EXPECT_NE(manager.currentUser().uid, ::getuid());
    manager.setRunningInSyncBubbleForTesting(false);
    EXPECT_EQ(manager.currentUser().uid, ::getuid());
}

TEST_F(MultiUserDesk, EveryLiveStakeholderIsCalledUntilItIsUnregistered) {
    auto first = std::make_shared<Stakeholder>();
    auto second = std::make_shared<Stakeholder>();
    auto gone = std::make_shared<Stakeholder>();
    manager.registerUserSyncStakeholderWithMachServiceName(first, "com.corvex.test.first");
    manager.registerUserSyncStakeholderWithMachServiceName(nullptr, "com.corvex.test.nobody");
    manager.registerUserSyncStakeholderWithMachServiceName(second, "com.corvex.test.second");
    manager.registerUserSyncStakeholderWithMachServiceName(gone, "com.corvex.test.gone");
    const Stakeholder* goneAddress = gone.get();
    gone.reset(); // held weakly: nobody calls what went away
    EXPECT_EQ(manager.registeredServiceNames(),
              (std::vector<std::string>{"com.corvex.test.first", "com.corvex.test.second", "com.corvex.test.gone"}))
        << "a null stakeholder is not registered";

    manager.simulateWillSwitchUser();
    manager.simulateUploadContent();
    manager.simulateUploadContent();
    for (const auto* s : {first.get(), second.get()}) {
        EXPECT_EQ(s->switches, 1);
        EXPECT_EQ(s->uploads, 2);
    }

    manager.unregisterStakeHolderStatusReason(first.get(), 3, "done here");
    auto last = manager.lastUnregistration();
    ASSERT_TRUE(last);
    EXPECT_EQ(last->machServiceName, "com.corvex.test.first");
    EXPECT_EQ(last->status, 3);
    EXPECT_EQ(last->reason, "done here");
    manager.simulateUploadContent();
    EXPECT_EQ(first->uploads, 2) << "no longer called";
    EXPECT_EQ(second->uploads, 3);

    // One that was never registered changes nothing, the last record included.
    Stakeholder stranger;
    manager.unregisterStakeHolderStatusReason(&stranger, 9, "never here");
    EXPECT_EQ(manager.lastUnregistration()->machServiceName, "com.corvex.test.first");
    EXPECT_EQ(manager.registeredServiceNames(),
              (std::vector<std::string>{"com.corvex.test.second", "com.corvex.test.gone"}));

    manager.unregisterStakeHolderStatusReason(second.get(), 0, "");
    manager.unregisterStakeHolderStatusReason(goneAddress, 0, "");
    EXPECT_TRUE(manager.registeredServiceNames().empty());
}

TEST_F(MultiUserDesk, ATwiceRegisteredStakeholderGoesOneRegistrationAtATime) {
    auto s = std::make_shared<Stakeholder>();
    manager.registerUserSyncStakeholderWithMachServiceName(s, "com.corvex.test.a");
    manager.registerUserSyncStakeholderWithMachServiceName(s, "com.corvex.test.b");
    manager.unregisterStakeHolderStatusReason(s.get(), 1, "first");
    EXPECT_EQ(manager.lastUnregistration()->machServiceName, "com.corvex.test.a");
    EXPECT_EQ(manager.registeredServiceNames(), std::vector<std::string>{"com.corvex.test.b"});
    manager.unregisterStakeHolderStatusReason(s.get(), 2, "second");
    EXPECT_EQ(manager.lastUnregistration()->machServiceName, "com.corvex.test.b");
    EXPECT_TRUE(manager.registeredServiceNames().empty());
}

bool listed(const MUDSyncTaskRef& task) {
    const auto active = MUDSyncTask::activeTasks();
    return std::count(active.begin(), active.end(), task) == 1;
}

TEST_F(MultiUserDesk, ASyncTaskIsActiveFromItsBeginToItsEnd) {
    auto task = MUDSyncTask::taskWithNameReasonForBundleID("upload", "user switch", "com.corvex.quillon");
    EXPECT_EQ(task->name(), "upload");
    EXPECT_EQ(task->reason(), "user switch");
    EXPECT_EQ(task->bundleID(), "com.corvex.quillon");
    auto other = MUDSyncTask::taskWithNameReasonForBundleID("other", "", "");
    EXPECT_FALSE(task->isActive());
    EXPECT_FALSE(listed(task));

    task->end(); // an end without a begin ends nothing
    other->begin();
    task->begin();
    task->begin(); // listed once however often it begins
    EXPECT_TRUE(task->isActive());
    EXPECT_TRUE(listed(task));
    EXPECT_TRUE(listed(other));

    task->end();
    EXPECT_FALSE(task->isActive());
    EXPECT_FALSE(listed(task));
    EXPECT_TRUE(listed(other)) << "another task's end leaves it";

    task->begin(); // a task may run again
    EXPECT_TRUE(listed(task));
    task->end();
    other->end();
    EXPECT_FALSE(listed(other));
}

TEST_F(MultiUserDesk, ATaskThatWentAwayIsNoLongerListed) {
    auto task = MUDSyncTask::taskWithNameReasonForBundleID("dropped", "", "");
    task->begin();
    const size_t before = MUDSyncTask::activeTasks().size();
    task.reset();
    EXPECT_EQ(MUDSyncTask::activeTasks().size(), before - 1);
}

} // namespace
} // namespace tessel::multiuserdesk
