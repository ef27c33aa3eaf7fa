#include "platform/bangleregistry/bangleregistry.h"

#include <gtest/gtest.h>

#include <atomic>

#include "platform/base/paths.h"
#include "platform/dispatch/dispatch.h"
#include "platform/foundation/gnd_notification_center.h"
#include "platform/notify/notify.h"
#include "platform/testing/testing.h"

using namespace tessel;

class BangleRegistry : public ::testing::Test {
protected:
    void SetUp() override { std::filesystem::remove(paths::resolve("Library/BangleRegistry/registry.plist")); }
};

TEST_F(BangleRegistry, PairingIsKeptAndAnnounced) {
    EXPECT_FALSE(bangleregistry::copyPairing());
    auto q = dispatch::Queue::create("bangleregistry.test");
    std::atomic<int> posts{0};
    int token = 0;
    ASSERT_EQ(notify::registerDispatch(bangleregistry::kDeviceDidPairNotification, &token, q, [&](int) { ++posts; }),
              notify::kOK);
    ASSERT_TRUE(bangleregistry::pair({"phone-1", "watch-1", "/tmp/hub.sock"}));
    auto p = bangleregistry::copyPairing();
    ASSERT_TRUE(p);
    EXPECT_EQ(p->localDevice, "phone-1");
    EXPECT_EQ(p->pairedDevice, "watch-1");
    EXPECT_EQ(p->hub, "/tmp/hub.sock");
    EXPECT_TRUE(tessel::testing::waitFor([&] { return posts.load() == 1; }));
    EXPECT_FALSE(bangleregistry::pair({"", "watch-1", "/tmp/hub.sock"}));
    ASSERT_TRUE(bangleregistry::unpair());
    EXPECT_FALSE(bangleregistry::copyPairing());
    notify::cancel(token);
}

TEST_F(BangleRegistry, DamagedFileReadsAsNothingPaired) {
    paths::ensureDirectory(paths::resolve("Library/BangleRegistry"));
    FILE* f = fopen(paths::resolve("Library/BangleRegistry/registry.plist").c_str(), "w");
    ASSERT_TRUE(f);
    fputs("bplist00garbage", f);
    fclose(f);
    EXPECT_FALSE(bangleregistry::copyPairing());
    EXPECT_EQ(bangleregistry::BRPairedDeviceRegistry::sharedInstance().compatibilityState(), 0);
}

TEST_F(BangleRegistry, CompatibilityStateReachesInProcessObservers) {
    auto& registry = bangleregistry::BRPairedDeviceRegistry::sharedInstance();
    std::atomic<int64_t> seen{-1};
    auto token = gnd::GndNotificationCenter::defaultCenter().addObserverForName(
        bangleregistry::BRPairedDeviceRegistryDeviceDidEnterCompatibilityStateNotification, nullptr, nullptr,
        [&](const gnd::GndNotification& n) {
            if (n.userInfo) seen = n.userInfo->getInt(bangleregistry::BRPairedDeviceRegistryCompatibilityStateKey).value_or(-2);
        });
    ASSERT_TRUE(bangleregistry::setCompatibilityState(2));
    EXPECT_EQ(registry.compatibilityState(), 2);
    EXPECT_TRUE(tessel::testing::waitFor([&] { return seen.load() == 2; }));
    gnd::GndNotificationCenter::defaultCenter().removeObserver(token);
}
