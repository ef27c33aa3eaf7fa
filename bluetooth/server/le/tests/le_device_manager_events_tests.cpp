// LE device manager and the daemon around it: what a pairing, an unpairing,
// a tag, the stack's start and the blacklist mode send to the LE server
// endpoint and the metrics reporter, the listener lists it joins, and the
// connected devices it hands to the HCI packet log.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "bluetooth/server/core/metric_events.h"
#include "bluetooth/server/core/stack_manager.h"
#include "bluetooth/server/core/work_queue.h"
#include "bluetooth/server/le/le_device_manager.h"
#include "bluetooth/server/le/le_security_manager.h"
#include "bluetooth/server/le/le_device_cache.h"
#include "platform/credstore/credstore.h"
#include "platform/lockvault/lockvault.h"
#include "platform/log/log.h"
#include "platform/testing/testing.h"

namespace kelp {
namespace {

namespace cs = tessel::credstore;

constexpr uint64_t kPeer = 0x00'0011'2233'4455ull;  // public
constexpr uint64_t kOther = 0x01'C011'2233'4466ull; // random static

struct LeDeviceManagerEventsTest : ::testing::Test {
    void SetUp() override {
        char dir[] = "/tmp/le-device-manager-events-XXXXXX";
        ASSERT_NE(mkdtemp(dir), nullptr);
        root = dir;
        std::filesystem::remove_all(cs::databasePath().parent_path());
        ASSERT_TRUE(tessel::lockvault::setLockState(tessel::lockvault::kLockStateUnlocked));
        auto cache = std::make_unique<LeDeviceCache>(LeDeviceCacheLocations::under(root / "lecache"));
        cache->setUnlockedSinceBootCheck([] { return true; });
        devices = std::make_unique<LeDeviceManager>(std::make_unique<LeDeviceCacheProxy>(std::move(cache)));
        security = std::make_unique<LeSecurityManager>(devices.get());
        devices->setSecurityManager(security.get());
        LeDeviceManager::Calls calls;
        calls.connectAlways = [this](const std::vector<LeDeviceUuid>& peers) {
            std::string line = "ConnectAlways [";
            for (const LeDeviceUuid& peer : peers) line += (line.back() == '[' ? "" : " ") + LeDeviceUuidString(peer);
            record(line + "]");
        };
        calls.connectOnce = [this](const LeDeviceUuid& peer) { record("ConnectOnce " + LeDeviceUuidString(peer)); };
        calls.accessoryAuth = [this](const LeDeviceUuid& peer) {
            record("CertaccAccessoryAuth " + LeDeviceUuidString(peer));
        };
        calls.preWarmAccessoryAuth = [this] { record("PreWarmCertaccAccessoryAuth"); };
        calls.submitMetricsEvent = [this](const MetricsEvent& e) {
            record("metrics " + std::to_string(e.type) + " " + LeDeviceUuidString(e.peer) + " " +
                   std::to_string(e.valueA) + " " + std::to_string(e.valueB));
        };
        calls.leEnabled = [this] { return leEnabled; };
        devices->setCalls(std::move(calls));
        devices->start();
        ASSERT_TRUE(tessel::testing::waitFor([&] { return devices->isProtectedCacheLoaded(); }));
        ASSERT_EQ(security->readRootKeys(), 0);
        peer = devices->trackAddress(kPeer, true, false);
        other = devices->trackAddress(kOther, true, false);
        ASSERT_NE(peer, LeDeviceUuid{});
        ASSERT_NE(other, LeDeviceUuid{});
    }
    void TearDown() override {
        devices.reset();
        security.reset();
        GetShoalkitQueue()->sync([] {});
        std::filesystem::remove_all(root);
        std::filesystem::remove_all(cs::databasePath().parent_path());
    }

    void record(std::string line) {
        std::lock_guard<std::mutex> lock(mu);
        sent.push_back(std::move(line));
    }
    std::vector<std::string> take() {
        std::lock_guard<std::mutex> lock(mu);
        return std::exchange(sent, {});
    }
    // The security manager holds an LTK for the device: it counts as paired.
    void holdKeys(const LeDeviceUuid& uuid, uint64_t address) {
        auto keys = MakeRef<LeKeySet>();
        std::vector<uint8_t> ltk(LeKeyTypeLength(kLeKeyRemoteLtk), 0x5C);
        keys->set(kLeKeyRemoteLtk, ltk.data(), ltk.size());
        security->writeKeysToDisk(address, uuid, keys);
        ASSERT_TRUE(security->isDevicePaired(uuid));
    }
    std::string id(const LeDeviceUuid& uuid) { return LeDeviceUuidString(uuid); }

    std::filesystem::path root;
    std::unique_ptr<LeDeviceManager> devices;
    std::unique_ptr<LeSecurityManager> security;
    LeDeviceUuid peer{}, other{};
    bool leEnabled = true;
    std::mutex mu;
    std::vector<std::string> sent;
};

TEST_F(LeDeviceManagerEventsTest, PairingCompletedReportsPublishesAndAuthenticatesTheAccessory) {
    struct Case {
        const char* what;
        uint8_t status;
        bool keysHeld;
        bool paired; // afterwards
    } cases[] = {
        {"success", 0, true, true},
        {"failed, the keys still held", 5, true, true},
        {"failed, the keys gone", 5, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const LeDeviceUuid uuid = devices->trackAddress(kPeer + 0x100 * (&c - cases), true, false);
        devices->pairingCompleted(uuid, 0); // paired before each case's event
        devices->setServiceChangedConfig(uuid, true);
        if (c.keysHeld) ASSERT_NO_FATAL_FAILURE(holdKeys(uuid, devices->getAddress(uuid, true)));
        devices->addTag(uuid, "HasBuiltinServices");
        devices->addTag(uuid, "needsCertaccAuthenticationCertClass2.0c");
        take();
        tessel::testing::FileMark log(tessel::log::logFilePath());

        devices->pairingCompleted(uuid, c.status);
        EXPECT_EQ(devices->isPaired(uuid), c.paired);
        EXPECT_EQ(devices->getServiceChangedConfig(uuid), c.paired);
        std::vector<std::string> expected = {
            c.keysHeld ? "ConnectAlways [" + id(uuid) + "]" : "ConnectAlways []",
            "metrics 10 " + id(uuid) + " " + std::to_string(c.status) + " 1",
        };
        if (c.paired) {
            expected.push_back("ConnectOnce " + id(uuid));
            expected.push_back("CertaccAccessoryAuth " + id(uuid));
        }
        EXPECT_EQ(take(), expected);
        EXPECT_EQ(log.has("Starting CERTACC Auth 2.0c with device \"" + id(uuid) + "\""), c.paired);
        devices->removeTag(uuid, "HasBuiltinServices"); // not in the next case's list
        take();
    }
    // Neither tag: only the metrics event.
    devices->pairingCompleted(other, 0);
    EXPECT_EQ(take(), (std::vector<std::string>{"metrics 10 " + id(other) + " 0 0"}));
}

TEST_F(LeDeviceManagerEventsTest, UnpairingReportsAndPublishesWhenTheDeviceUsedTheBuiltinServices) {
    devices->pairingCompleted(peer, 0);
    devices->pairingCompleted(other, 0);
    ASSERT_NO_FATAL_FAILURE(holdKeys(peer, kPeer));
    ASSERT_NO_FATAL_FAILURE(holdKeys(other, kOther));
    devices->addTag(peer, "HasBuiltinServices");
    devices->addTag(other, "HasBuiltinServices");
    devices->removeTag(other, "HasBuiltinServices");
    take();

    devices->deviceUnpaired(peer);
    EXPECT_EQ(take(), (std::vector<std::string>{"metrics 11 " + id(peer) + " 0 0", "ConnectAlways []"}));
    EXPECT_FALSE(devices->hasTag(peer, "HasBuiltinServices"));
    devices->deviceUnpaired(other);
    EXPECT_EQ(take(), (std::vector<std::string>{"metrics 11 " + id(other) + " 0 0"}));
    devices->deviceUnpaired(LeDeviceUuid{7});
    EXPECT_TRUE(take().empty()) << "no record, nothing reported";
}

TEST_F(LeDeviceManagerEventsTest, TagsReachTheEndpointAndTheSecurityManager) {
    ASSERT_NO_FATAL_FAILURE(holdKeys(peer, kPeer));
    EXPECT_TRUE(devices->addTag(peer, "HasBuiltinServices"));
    EXPECT_TRUE(devices->addTag(other, "HasBuiltinServices"));
    EXPECT_EQ(take(), (std::vector<std::string>{"ConnectAlways [" + id(peer) + "]", "ConnectAlways [" + id(peer) + "]"}))
        << "only paired devices are asked for";
    EXPECT_FALSE(devices->addTag(peer, "HasBuiltinServices")) << "already there";
    EXPECT_EQ(take(), (std::vector<std::string>{"ConnectAlways [" + id(peer) + "]"})) << "published all the same";
    EXPECT_TRUE(devices->removeTag(peer, "HasBuiltinServices"));
    EXPECT_EQ(take(), (std::vector<std::string>{"ConnectAlways []"}));

    EXPECT_TRUE(devices->addTag(peer, "needsCertaccAuthenticationCertClass2.0c"));
    EXPECT_TRUE(devices->removeTag(peer, "needsCertaccAuthenticationCertClass2.0c"));
    EXPECT_TRUE(devices->addTag(peer, "FastConnection"));
    EXPECT_EQ(take(), (std::vector<std::string>{"PreWarmCertaccAccessoryAuth"}));

    tessel::testing::FileMark log(tessel::log::logFilePath());
    EXPECT_TRUE(devices->addTag(peer, "IsWristlet"));
    EXPECT_TRUE(log.has("Device \"" + id(peer) + "\" is tagged as a watch"));
    EXPECT_TRUE(devices->removeTag(peer, "IsWristlet"));
    EXPECT_TRUE(log.has("Device \"" + id(peer) + "\" is untagged as a watch"));
    EXPECT_FALSE(devices->removeTag(LeDeviceUuid{7}, "IsWristlet"));
    EXPECT_TRUE(take().empty());
}

TEST_F(LeDeviceManagerEventsTest, StackStartAndBlacklistModePublishTheBuiltinServiceDevices) {
    EXPECT_TRUE(StackManager::instance()->stackEventListeners().contains(devices.get()));
    devices->stackDidStart();
    devices->blacklistModeChanged(true);
    EXPECT_TRUE(take().empty()) << "nothing to publish and not forced; blacklisting on asks for nothing";
    devices->blacklistModeChanged(false);
    EXPECT_EQ(take(), (std::vector<std::string>{"ConnectAlways []"}));

    ASSERT_NO_FATAL_FAILURE(holdKeys(peer, kPeer));
    devices->addTag(peer, "HasBuiltinServices");
    take();
    leEnabled = false;
    devices->stackDidStart();
    EXPECT_TRUE(take().empty()) << "LE off";
    leEnabled = true;
    devices->stackDidStart();
    EXPECT_EQ(take(), (std::vector<std::string>{"ConnectAlways [" + id(peer) + "]"}));

    devices->stop();
    EXPECT_FALSE(StackManager::instance()->stackEventListeners().contains(devices.get()));
}

TEST_F(LeDeviceManagerEventsTest, ConnectedDevicesGoToThePacketLog) {
    devices->setName(peer, "Watch", kLeNameOriginGap);
    devices->setName(other, "Idle", kLeNameOriginGap);
    devices->setConnected(peer, true);
    tessel::testing::FileMark log(tessel::log::logFilePath());
    devices->logConnectedDevices();
    EXPECT_TRUE(log.has("LE Device: handle 0x")) << log.text();
    EXPECT_TRUE(log.has(", Name Watch, Addr ")) << log.text();
    EXPECT_FALSE(log.has("Name Idle")) << "not connected";
}

} // namespace
} // namespace kelp
