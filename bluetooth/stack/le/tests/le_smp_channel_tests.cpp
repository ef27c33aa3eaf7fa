// The SMP fixed channel as the LE stack keeps it for the security module:
// opened by the upper layer's registration, closed by its unregistration,
// and back after the stack stops and starts again while the registration
// stands; a pairing running when the stack stops is dropped.
#include <gtest/gtest.h>

#include <cstring>

#include "bluetooth/stack/l2cap/l2cap.h"
#include "bluetooth/stack/l2cap/tests/l2cap_bringup.h"
#include "bluetooth/stack/le/le_stack.h"
#include "bluetooth/stack/le/tests/le_controller_with_le.h"
#include "bluetooth/stack/security/security.h"

namespace {

void noTimer(uint32_t) {}

const LE_SMP_SECURITY_CALLBACKS kCallbacks = {};

bool smpChannelOpen() { return ZB_ChanMan_GetChannel(ZB_L2CAP_CID_LE_SMP, nullptr) == ZB_OK; }

class LeSmpChannel : public ::testing::Test {
protected:
    // L2CAP is brought up without a controller's initialisation.
    void SetUp() override {
        LE_SMP_Reset();
        LE_SMP_InstallHooks();
        start();
    }
    void TearDown() override {
        stop();
        LE_SMP_Reset();
    }
    static void start() {
        ASSERT_EQ(l2cap_test::bringUpL2capWithoutThread(noTimer), ZB_OK);
        ASSERT_EQ(LE_GAP_Init(), ZB_OK);
    }
    static void stop() {
        (void)LE_GAP_Terminate();
        BT_L2CAP_Queue_Terminate();
        ZB_L2CAP_Shutdown();
    }

    le_test::ControllerWithLe controller_;
};

TEST_F(LeSmpChannel, RegistrationOpensItAndItComesBackAfterARestart) {
    EXPECT_FALSE(smpChannelOpen());
    ASSERT_EQ(LE_SMP_RegisterSecurityCallbacks(&kCallbacks, nullptr, 1, 16, 1, 0), ZB_OK);
    EXPECT_TRUE(smpChannelOpen());
    stop();
    ASSERT_NO_FATAL_FAILURE(start());
    EXPECT_TRUE(smpChannelOpen()) << "the registration still stands";
    ASSERT_EQ(LE_SMP_UnregisterSecurityCallbacks(&kCallbacks), ZB_OK);
    EXPECT_FALSE(smpChannelOpen());
    stop();
    ASSERT_NO_FATAL_FAILURE(start());
    EXPECT_FALSE(smpChannelOpen());
}

// The upper layer's keys leave with it: no pairing can start from them
// and no private address is made from its identity key.
TEST_F(LeSmpChannel, UnregistrationForgetsTheRootKeysAndTheLocalIrk) {
    const uint8_t key[16] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
    ASSERT_EQ(LE_SMP_RegisterSecurityCallbacks(&kCallbacks, nullptr, 1, 16, 1, 0), ZB_OK);
    ASSERT_EQ(LE_SMP_SetRootKeys(key, key, key, key), ZB_OK);
    uint8_t address[6] = {0x4A, 0x01, 0x02};
    ASSERT_EQ(LE_SMP_GenerateResolvablePrivateAddress(address), ZB_OK);
    ASSERT_EQ(LE_SMP_UnregisterSecurityCallbacks(&kCallbacks), ZB_OK);
    const uint8_t zero[16] = {};
    EXPECT_EQ(std::memcmp(LE_SMP_GetLocalIrk(), zero, 16), 0);
    EXPECT_EQ(LE_SMP_GenerateResolvablePrivateAddress(address), ZB_STATUS_NOT_INITIALIZED);
    EXPECT_EQ(ZB_SMP_StartPairing(nullptr, 0), ZB_LE_SECURITY_ERROR_NO_ROOT_KEYS) << "no root keys left";
}

} // namespace
