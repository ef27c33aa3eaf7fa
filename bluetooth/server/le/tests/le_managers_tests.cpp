#include "bluetooth/server/le/le_managers.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "bluetooth/server/core/le_hooks.h"
#include "bluetooth/server/le/le_broadcaster.h"

namespace kelp {
namespace {

// The core's managers reach the LE managers only through the hooks: without
// them a peer has no records and no listener hears the broadcaster;
// installed, the answers and the events are the managers' own.
TEST(CoreLeHooks, TheCoresCallsReachTheLeManagersOnlyOnceInstalled) {
    struct Listener : LeEventListener {
        std::vector<bool> advertising;
        void leDeviceConnected(const LePeerId&) override {}
        void leDeviceDisconnected(const LePeerId&) override {}
        void advertisingStateChanged(bool on) override { advertising.push_back(on); }
    } listener;
    LeDeviceManager* devices = LeDeviceManager::instance();
    const uint64_t address = 0x00'0011'2233'4471ull;
    const LePeerId peer = devices->trackAddress(address, true, false);
    ASSERT_NE(peer, LePeerId{});
    ASSERT_TRUE(devices->setName(peer, "Hooked peer", 1));
    ASSERT_TRUE(devices->addTag(peer, "HasTS"));
    devices->setCloudIdentifier(peer, "cloud-7");

    SetCoreLeHooks({});
    EXPECT_EQ(CoreLe::peerName(peer), "");
    EXPECT_EQ(CoreLe::peerAddress(peer), 0u);
    EXPECT_EQ(CoreLe::peerCloudIdentifier(peer), "");
    EXPECT_FALSE(CoreLe::peerHasTag(peer, "HasTS"));
    EXPECT_TRUE(CoreLe::connectedDevices().empty());
    EXPECT_FALSE(CoreLe::hasConnections());
    EXPECT_FALSE(CoreLe::hasPairedDevices());
    CoreLe::addListener(&listener);
    LeBroadcaster::instance()->stackWillStop();
    EXPECT_TRUE(listener.advertising.empty());

    InstallCoreLeHooks();
    EXPECT_EQ(CoreLe::peerName(peer), "Hooked peer");
    EXPECT_EQ(CoreLe::peerAddress(peer), devices->getAddress(peer, false));
    EXPECT_NE(CoreLe::peerAddress(peer), 0u);
    EXPECT_EQ(CoreLe::peerCloudIdentifier(peer), "cloud-7");
    EXPECT_TRUE(CoreLe::peerHasTag(peer, "HasTS"));
    EXPECT_FALSE(CoreLe::peerHasTag(peer, "WatchDevice"));
    EXPECT_EQ(CoreLe::connectedDevices(), LeConnectionManager::instance()->getConnectedDeviceUuids());
    EXPECT_EQ(CoreLe::hasConnections(), LeConnectionManager::instance()->hasConnections());
    EXPECT_EQ(CoreLe::hasPairedDevices(), LeSecurityManager::instance()->hasPairedDevices());
    EXPECT_EQ(CoreLe::isAdvertising(), LeBroadcaster::instance()->isAdvertising());
    CoreLe::addListener(&listener);
    LeBroadcaster::instance()->stackWillStop();
    EXPECT_EQ(listener.advertising, std::vector<bool>{false});
    CoreLe::removeListener(&listener);
    LeBroadcaster::instance()->stackWillStop();
    EXPECT_EQ(listener.advertising, std::vector<bool>{false});
}

// Out-of-band data: 34 bytes, an 'r' and a 'c' block in either order.
TEST(LeOobData, BlocksInEitherOrderOtherTagsSkippedBadLengthsZeroed) {
    LeOobData data;
    for (uint8_t i = 0; i < 16; ++i) {
        data.random[i] = uint8_t(0x10 + i);
        data.confirm[i] = uint8_t(0xA0 + i);
    }
    const std::vector<uint8_t> wire = data.serialize();
    ASSERT_EQ(wire.size(), LeOobData::kSerializedSize);
    EXPECT_EQ(wire[0], 'r');
    EXPECT_EQ(wire[1], 0x10);
    EXPECT_EQ(wire[17], 'c');
    EXPECT_EQ(wire[33], 0xAF);

    std::vector<uint8_t> swapped(wire.begin() + 17, wire.end());
    swapped.insert(swapped.end(), wire.begin(), wire.begin() + 17);
    for (const auto& bytes : {wire, swapped}) {
        LeOobData read;
        ASSERT_TRUE(read.parse(bytes.data(), bytes.size()));
        EXPECT_EQ(read.random, data.random);
        EXPECT_EQ(read.confirm, data.confirm);
    }

    auto with = [&](size_t at, uint8_t value) {
        auto b = wire;
        b[at] = value;
        return b;
    };
    const std::vector<std::vector<uint8_t>> bad = {
        std::vector<uint8_t>(wire.begin(), wire.end() - 1), // 33 bytes
        [&] { auto b = wire; b.push_back(0); return b; }(), // 35 bytes
        {},
    };
    for (size_t i = 0; i < bad.size(); ++i) {
        LeOobData read = data;
        EXPECT_FALSE(read.parse(bad[i].data(), bad[i].size())) << i;
        EXPECT_EQ(read.random, (std::array<uint8_t, 16>{})) << i;
        EXPECT_EQ(read.confirm, (std::array<uint8_t, 16>{})) << i;
    }
    // A block of another tag is skipped (its value stays zero); a tag given
    // twice keeps the later block.
    const std::array<uint8_t, 16> zero{};
    struct Tagged {
        std::vector<uint8_t> bytes;
        std::array<uint8_t, 16> random, confirm;
    };
    const Tagged tagged[] = {
        {with(0, 'x'), zero, data.confirm},        // unknown first tag
        {with(17, 'R'), data.random, zero},        // tags are case-sensitive
        {with(17, 'r'), data.confirm, zero},       // the random block twice
        {with(0, 'c'), zero, data.confirm},        // the confirmation block twice
    };
    for (const Tagged& t : tagged) {
        LeOobData read;
        EXPECT_TRUE(read.parse(t.bytes.data(), t.bytes.size()));
        EXPECT_EQ(read.random, t.random);
        EXPECT_EQ(read.confirm, t.confirm);
    }
    LeOobData none;
    EXPECT_FALSE(none.parse(nullptr, LeOobData::kSerializedSize));
}

} // namespace
} // namespace kelp
