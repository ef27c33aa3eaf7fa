// The accessory control service between two stacks: the peer plays the
// earphones (the accessory control record with its PSM, the Device ID of
// product 0x2002); the profile connects it through this stack's accessory
// control client (the PSM found by SDP), runs the set-up, which sends the
// phone's settings in order, keeps a later setting in step and hears the
// earphones' in-ear report; the disconnection removes the record.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "bluetooth/server/accessory/tests/accessory_key_test_support.h"
#include "bluetooth/server/accessory/tests/accessory_test_support.h"
#include "bluetooth/server/accessory/weave_pairing_manager.h"
#include "bluetooth/server/devices/device_settings.h"
#include "bluetooth/stack/l2cap/tests/system/two_stack_support.h"
#include "bluetooth/stack/profiles/avrcp/tests/system/profile_fixture.h"
#include "platform/testing/testing.h"

namespace kelp::accessory_testing {
namespace {

using namespace std::chrono_literals;
using l2cap_test::replyStatus;
using l2cap_test::splitWords;

constexpr const char* kLocal = "00:1B:DC:00:00:8A";
constexpr const char* kPeer = "00:1B:DC:00:00:8B";
const BdAddr kPeerAddress = {0x00, 0x1B, 0xDC, 0x00, 0x00, 0x8B};

class AccessoryServiceTwoStack : public profiles_test::ProfileTwoStack {
protected:
    AccessoryServiceTwoStack() : profiles_test::ProfileTwoStack(kLocal, kPeer, "acc-reset") {}

    void SetUp() override {
        ASSERT_NO_FATAL_FAILURE(profiles_test::ProfileTwoStack::SetUp());
        (void)DeviceManager::instance();
        deviceHooks.paired = true;
        previousDeviceHooks_ = SetDeviceHooks(&deviceHooks);
        // The earphones' stored settings do not outlive a case: a setting an
        // earlier case stored (in-ear detection off) would change this
        // case's set-up.
        DeviceSettings::instance()->removeDevice(DeviceManager::instance()->getDevice(kPeerAddress, true));
        previousHooks_ = SetAccessoryHooks(&hooks);
        static const bool started = GLVMService::instance()->start() == 0;
        ASSERT_TRUE(started);
        GLVMClient::instance()->resetForTesting();
    }
    void TearDown() override {
        GLVMService::instance()->getQueue()->sync([] {});
        GLVMClient::instance()->resetForTesting();
        SetAccessoryHooks(previousHooks_);
        SetDeviceHooks(previousDeviceHooks_);
        profiles_test::ProfileTwoStack::TearDown();
    }

    // The next accessory control message the earphones received.
    std::string earphonesGet(const std::string& cid) {
        const std::vector<std::string> w = splitWords(peer_->events().take("acc-message " + cid + " 4 ", 20s));
        return w.size() == 4 ? w[3] : "";
    }

    TestHooks hooks;
    kelp::testing::RecordingHooks deviceHooks;

private:
    AccessoryHooks* previousHooks_ = nullptr;
    DeviceHooks* previousDeviceHooks_ = nullptr;
};

TEST_F(AccessoryServiceTwoStack, EarphonesConnectAndGetTheSettings) {
    // Earphones: audio/video, headphones; the record names PSM 0x1001.
    ASSERT_EQ(replyStatus(peer_->command("class 4 6")), ZB_OK);
    ASSERT_EQ(replyStatus(peer_->command("acc-serve 0x1001")), ZB_OK);

    Device* d = DeviceManager::instance()->getDevice(kPeerAddress, true);
    d->setSupportedFeatures(1u << 1); // in-ear detection
    d->setMicMode(2);
    d->setDoubleTapAction(3);
    d->setConnectionOwned(false);
    // No SDP records yet: PSM 0, so the client finds it by SDP.
    ASSERT_EQ(GLVMClient::instance()->getGLVMPsm(d), 0);
    ASSERT_EQ(GLVMClient::instance()->Profile::connect(d), 0);

    const std::vector<std::string> req = splitWords(peer_->events().take("acc-connect-req ", 30s));
    ASSERT_EQ(req.size(), 4u);
    const std::string cid = req[1];
    EXPECT_EQ(req[2], "4");
    // The set-up, in order: event masks, microphone fixed left, in-ear
    // detection on, not owned, voice trigger off, the set-up request, double
    // tap on with action 3, the version data request (a 32-bit custom type
    // of a 1.2 accessory), the key status (no Weave master keys: no keys).
    for (const char* expected : {"0f00ffffffff", "09000102000000", "09000a02000000", "09000600000000",
                                 "09001202000000", "0d00", "09000700000000", "09000403000000", "1700200000000000",
                                 "30000500"})
        EXPECT_EQ(earphonesGet(cid), expected);
    ASSERT_TRUE(tessel::testing::waitFor([] { return GLVMClient::instance()->connectionCount() == 1; }));
    EXPECT_EQ(d->getInEarDetection(), true);

    // A later setting goes out at once.
    EXPECT_EQ(GLVMClient::instance()->setMicMode(d, 1), 0);
    EXPECT_EQ(earphonesGet(cid), "09000101000000");

    // The earphones report the primary bud out of ear, the secondary in.
    ASSERT_EQ(replyStatus(peer_->command("acc-send " + cid + " 0600010a")), ZB_OK);
    EXPECT_TRUE(tessel::testing::waitFor([d] {
        return GLVMClient::instance()->getPrimaryInEarStatus(d) == kOutOfEar &&
               GLVMClient::instance()->getSecondaryInEarStatus(d) == kInEar;
    }));

    // The disconnection takes the record down.
    ASSERT_EQ(GLVMClient::instance()->Profile::disconnect(d), 0);
    EXPECT_FALSE(peer_->events().take("acc-disconnect-req " + cid + " 4", 20s).empty());
    EXPECT_TRUE(tessel::testing::waitFor([] { return GLVMClient::instance()->connectionCount() == 0; }));
}

// Easy pairing with the companion up: the earphones and the companion are
// asked whether they are paired with each other; neither is, so both get
// the same fresh link key, and once both stored it the earphones learn
// the two hosts and the companion is told to connect.
TEST_F(AccessoryServiceTwoStack, EasyPairingGivesTheEarphonesAndTheCompanionOneKey) {
    const BdAddr local = {0x00, 0x1B, 0xDC, 0x00, 0x00, 0x8A};
    const BdAddr companion = {0x00, 0x1B, 0xDC, 0x00, 0x00, 0x77};
    const std::string companionWire = "770000dc1b00", localWire = "8a0000dc1b00";
    TestNeighbours neighbours;
    neighbours.local = local;
    ScopedNeighbours scoped(&neighbours);
    WeavePairingManager::instance()->resetForTesting();
    GLVMClient::instance()->setCompanionLink(companion, true, 5);

    ASSERT_EQ(replyStatus(peer_->command("class 4 6")), ZB_OK);
    ASSERT_EQ(replyStatus(peer_->command("acc-serve 0x1001")), ZB_OK);
    Device* d = DeviceManager::instance()->getDevice(kPeerAddress, true);
    d->setSupportedFeatures(1u << 1);
    d->setConnectionOwned(false);
    ASSERT_EQ(GLVMClient::instance()->Profile::connect(d), 0);
    const std::vector<std::string> req = splitWords(peer_->events().take("acc-connect-req ", 30s));
    ASSERT_EQ(req.size(), 4u);
    const std::string cid = req[1];

    // After the set-up and the key status, the earphones are asked about
    // the companion.
    std::string m;
    for (int i = 0; i < 20 && (m = earphonesGet(cid)) != "1500" + companionWire; ++i) {
    }
    ASSERT_EQ(m, "1500" + companionWire);
    ASSERT_TRUE(tessel::testing::waitFor([&] {
        std::lock_guard<std::mutex> guard(neighbours.mu);
        return std::count(neighbours.events.begin(), neighbours.events.end(),
                          "pair state request " + keyHex(kPeerAddress)) == 1;
    }));
    (void)neighbours.take();

    // Neither is paired: the same key goes to both.
    ASSERT_EQ(replyStatus(peer_->command("acc-send " + cid + " 1600" + companionWire + "00")), ZB_OK);
    GLVMClient::instance()->companionPairStatusResponse(kPeerAddress, kEasyPairNotPaired);
    const std::string key = TestNeighbours::randomKeyHex();
    EXPECT_EQ(earphonesGet(cid), "1200" + companionWire + "10" + key);
    ASSERT_TRUE(tessel::testing::waitFor([&] {
        std::lock_guard<std::mutex> guard(neighbours.mu);
        return !neighbours.events.empty();
    }));
    const std::vector<std::string> toCompanion = neighbours.take();
    ASSERT_EQ(toCompanion.size(), 1u);
    EXPECT_EQ(toCompanion[0].rfind("store link key extended " + keyHex(kPeerAddress), 0), 0u);
    EXPECT_NE(toCompanion[0].find(key), std::string::npos);

    // Both stored it: the earphones get the phone's address, then the
    // companion's, and the companion is told to connect.
    ASSERT_EQ(replyStatus(peer_->command("acc-send " + cid + " 1300" + companionWire + "01")), ZB_OK);
    GLVMClient::instance()->companionLinkKeyStoreResult(kPeerAddress, 0);
    EXPECT_EQ(earphonesGet(cid), "140002" + localWire + companionWire);
    EXPECT_TRUE(tessel::testing::waitFor([this] { return hooks.count("ConnectClassicDevice 0") == 1; }));
    // The key never reached the log.
    EXPECT_EQ(tessel::testing::readFile(tessel::log::logFilePath()).find(key), std::string::npos);

    ASSERT_EQ(GLVMClient::instance()->Profile::disconnect(d), 0);
    EXPECT_TRUE(tessel::testing::waitFor([] { return GLVMClient::instance()->connectionCount() == 0; }));
}

} // namespace
} // namespace kelp::accessory_testing
