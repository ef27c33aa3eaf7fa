#include "platform/bangleregistry/bangleregistry.h"

#include <gtest/gtest.h>

#include <atomic>

#include "platform/base/paths.h"
#include "platform/dispatch/dispatch.h"
#include "platform/foundation/gnd_notification_center.h"
#include "platform/notify/notify.h"
#include "platform/primlib/plist.h"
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

// The pairing and the compatibility state live in one file: writing one
// keeps the other.
TEST_F(BangleRegistry, PairingAndCompatibilityStateKeepEachOther) {
    auto& registry = bangleregistry::BRPairedDeviceRegistry::sharedInstance();
    ASSERT_TRUE(bangleregistry::setCompatibilityState(2));
    ASSERT_TRUE(bangleregistry::pair({"phone-1", "watch-1", "/tmp/hub.sock"}));
    EXPECT_EQ(registry.compatibilityState(), 2) << "pairing lost the state";
    ASSERT_TRUE(bangleregistry::setCompatibilityState(3));
    auto p = bangleregistry::copyPairing();
    ASSERT_TRUE(p) << "a state change lost the pairing";
    EXPECT_EQ(p->pairedDevice, "watch-1");
    ASSERT_TRUE(bangleregistry::unpair());
    EXPECT_EQ(registry.compatibilityState(), 3) << "unpairing lost the state";
}

// A pairing needs all three parts: one missing is refused when written and
// reads as nothing paired when a file holds it.
TEST_F(BangleRegistry, APairingWithoutAllItsPartsIsNone) {
    const bangleregistry::Pairing incomplete[] = {
        {"", "watch-1", "/tmp/hub.sock"},
        {"phone-1", "", "/tmp/hub.sock"},
        {"phone-1", "watch-1", ""},
    };
    for (const auto& p : incomplete) {
        SCOPED_TRACE(p.localDevice + "|" + p.pairedDevice + "|" + p.hub.string());
        EXPECT_FALSE(bangleregistry::pair(p));
        EXPECT_FALSE(bangleregistry::copyPairing());

        paths::ensureDirectory(paths::resolve("Library/BangleRegistry"));
        auto stored = prim::dict({{"localDevice", p.localDevice}, {"pairedDevice", p.pairedDevice}, {"hub", p.hub.string()}});
        ASSERT_TRUE(prim::writePlistFile(paths::resolve("Library/BangleRegistry/registry.plist"), *stored,
                                         prim::PlistFormat::Binary)
                        .ok());
        EXPECT_FALSE(bangleregistry::copyPairing()) << "a stored pairing with an empty part was read";
        std::filesystem::remove(paths::resolve("Library/BangleRegistry/registry.plist"));
    }
}
