// The companion link's version as the accessory control profile asks the
// stack for it: over a companion link that the stack's HCI brought up on
// its fake transport, found by the peer's typed LE address.
#include <gtest/gtest.h>

#include "bluetooth/server/accessory/accessory_hooks.h"
#include "bluetooth/server/accessory/glvm_client.h"
#include "bluetooth/server/le/le_device.h"
#include "bluetooth/server/le/le_device_manager.h"
#include "bluetooth/stack/companion/tests/cl_fixture.h"
#include "bluetooth/stack/support/tests/log_since_case.h"

namespace kelp {
namespace {

// A static random identity: the same six bytes as a public address name
// another device.
constexpr uint8_t kWatch[7] = {1, 0xC2, 0x11, 0x22, 0x33, 0x44, 0x55};

class CompanionVersionTest : public cl_test::ClFixture {
protected:
    // A companion link up to the watch whose VERSION said `peerVersion`.
    void linkWithVersion(uint8_t peerVersion) {
        ZB_HCI_CONNECTION* c = up(0x0040, 0, 15, kWatch);
        ASSERT_NE(c, nullptr);
        ASSERT_EQ(BT_CL_StartPeer(c), ZB_OK);
        sent();
        recv(c, version(peerVersion, 0x01));
        sent();
    }
    static uint64_t watchAddress(uint8_t type) { return LeAddressFromBytes(kWatch + 1, type); }
};

TEST_F(CompanionVersionTest, TheStackAnswersForThePeersTypedAddressOnly) {
    AccessoryHooks hooks;
    uint8_t version = 0;
    EXPECT_NE(hooks.companionPeerVersion(watchAddress(1), &version), ZB_OK) << "no link yet";
    linkWithVersion(6);
    EXPECT_EQ(hooks.companionPeerVersion(watchAddress(1), &version), ZB_OK);
    EXPECT_EQ(version, 6);
    version = 0;
    EXPECT_NE(hooks.companionPeerVersion(watchAddress(0), &version), ZB_OK) << "a public address is another peer";
    EXPECT_EQ(version, 0);
}

TEST_F(CompanionVersionTest, TheProfileLearnsTheVersionWhenTheLinkComesUp) {
    linkWithVersion(5);
    const LeDeviceUuid peer = LeDeviceManager::instance()->trackAddress(watchAddress(1), true, false);
    ASSERT_NE(peer, LeDeviceUuid{});
    GLVMClient* client = GLVMClient::instance();
    client->companionLinkConnected(peer);
    // The address is a private value of the log.
    EXPECT_TRUE(support_test::logHas("Brindle link connected with device \"<private>\" with version 5 "));
    EXPECT_FALSE(support_test::logHas("CL get version failed"));
    EXPECT_TRUE(client->isCompanionLinkUp());
    client->companionLinkDisconnected(peer);
    EXPECT_FALSE(client->isCompanionLinkUp());
}

} // namespace
} // namespace kelp
