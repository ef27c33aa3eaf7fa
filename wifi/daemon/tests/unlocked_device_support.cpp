// Every case starts on a device that has been unlocked since boot, as a
// phone in use is: stored passwords are readable. A case about the time
// before the first unlock starts its own boot (lockvault::simulateBoot) in
// its set-up, which runs after this.
#include <gtest/gtest.h>

#include "platform/lockvault/lockvault.h"

namespace {

class UnlockedDevice : public ::testing::EmptyTestEventListener {
    void OnTestStart(const ::testing::TestInfo&) override {
        if (tessel::lockvault::getLockState() != tessel::lockvault::kLockStateUnlocked ||
            !tessel::lockvault::isUnlockedSinceBoot())
            (void)tessel::lockvault::setLockState(tessel::lockvault::kLockStateUnlocked);
    }
};

const bool kRegistered = [] {
    ::testing::UnitTest::GetInstance()->listeners().Append(new UnlockedDevice);
    return true;
}();

} // namespace
