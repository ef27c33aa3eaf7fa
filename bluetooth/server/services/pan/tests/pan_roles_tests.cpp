// The PAN user role the consumer and device-to-device profiles share: when
// the stack will not take it, neither profile registers, and nothing is left
// held that a later release would have to give back.
#include <gtest/gtest.h>

#include "bluetooth/server/core/stack_lock_guard.h"
#include "bluetooth/server/services/pan/network_consumer_profile.h"
#include "bluetooth/server/services/pan/pan_user_profile.h"

namespace kelp {
namespace {

// No stack runs in this program, so the role cannot be taken.
TEST(PanUserRole, ARoleTheStackRefusesIsNotHeld) {
    StackLockGuard stack;
    EXPECT_NE(PanuRoleAcquire(), ZB_OK);
    EXPECT_EQ(PanuRoleRelease(), ZB_STATUS_INVALID_STATE) << "nothing was held";
    Profile* profiles[] = {NetworkConsumerProfile::instance(), PanUserProfile::instance()};
    for (Profile* profile : profiles) {
        SCOPED_TRACE(profile->getName());
        EXPECT_NE(profile->registerWithStack(), 0) << "registered without its role";
        EXPECT_NE(profile->deregisterFromStack(), 0) << "released a role it never held";
    }
    EXPECT_EQ(PanuRoleRelease(), ZB_STATUS_INVALID_STATE);
}

} // namespace
} // namespace kelp
