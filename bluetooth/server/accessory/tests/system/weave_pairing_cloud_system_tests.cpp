// The Weave pairing key manager with the real stand-in cloud pairing daemon
// (driftpaird): a phone signs in to an account without keys and creates
// them, uploads its accessory's record, gets the record a second phone of
// the account uploaded, and signs out. Keys go to the real key store under
// the test's root; the neighbours record what reaches the stack, the LE
// managers and the pairing manager.
#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "bluetooth/server/accessory/tests/accessory_key_test_support.h"
#include "bluetooth/server/accessory/tests/accessory_test_support.h"
#include "bluetooth/server/accessory/tests/system/cloud_daemon_identity.h"
#include "bluetooth/server/accessory/weave_device_info.h"
#include "bluetooth/server/accessory/weave_pairing_manager.h"
#include "bluetooth/server/clients/testclient/commanded_program.h"
#include "bluetooth/server/devices/device_manager.h"
#include "bluetooth/server/devices/tests/device_fixture.h"
#include "bluetooth/server/pairing/key_store.h"
#include "bluetooth/stack/support/tests/log_since_case.h"
#include "platform/notify/notify.h"
#include "platform/prefs/prefs.h"
#include "platform/testing/testing.h"

namespace kelp::accessory_testing {
namespace {

using namespace std::chrono_literals;
using tessel::testing::waitFor;

const BdAddr kOurs{0x00, 0x1B, 0xDC, 0x0F, 0x01, 0x02};
const BdAddr kTheirs{0x00, 0x1B, 0xDC, 0x0F, 0x01, 0x03};
// The key manager's last line of a merge of the cloud's list.
constexpr const char* kMergeDone = "Weave Device list Update Required ? ";

class WeaveCloudSystemTest : public ::testing::Test {
protected:
    void SetUp() override {
        (void)DeviceManager::instance();
        previousDeviceHooks_ = SetDeviceHooks(&deviceHooks);
        previousHooks_ = SetAccessoryHooks(&hooks);
        m()->resetForTesting();
        ours = DeviceManager::instance()->getDevice(kOurs, true);
        theirs = DeviceManager::instance()->getDevice(kTheirs, true);
        for (const BdAddr& a : {kOurs, kTheirs}) (void)KeyStore::instance()->deleteWeaveKeys(a.data());
        (void)KeyStore::instance()->deleteCloudMasterKeys();

        // An account without keys or records, whatever an earlier case left.
        std::filesystem::remove(tessel::testing::testRoot() / "Library/CloudPairing/Account.plist");
        ASSERT_NO_FATAL_FAILURE(trustCloudPairingDaemon(true));
        daemon.emplace("driftpaird", "driftpaird", std::vector<std::string>{});
        ASSERT_TRUE(daemon->valid());
        ASSERT_EQ(daemon->lineStartingWith("ready"), "ready");
        client = CloudPairingClient::create({.delayedQueue = delayed, .delay = 50ms});
        m()->setClientForTesting(client.get());
        neighbours.paired = false;
        m()->stackDidStart();
    }
    void TearDown() override {
        if (client) client->unregisterListener(m());
        m()->setClientForTesting(nullptr);
        m()->resetForTesting();
        client.reset();
        delayed->sync([] {});
        if (daemon) EXPECT_EQ(daemon->finish(), 0);
        for (const BdAddr& a : {kOurs, kTheirs}) (void)KeyStore::instance()->deleteWeaveKeys(a.data());
        (void)KeyStore::instance()->deleteCloudMasterKeys();
        SetAccessoryHooks(previousHooks_);
        SetDeviceHooks(previousDeviceHooks_);
    }
    static WeavePairingManager* m() { return WeavePairingManager::instance(); }
    std::string line(const std::string& prefix) { return daemon->lineStartingWith(prefix); }
    bool masterKeys(AccessoryKey* key, AccessoryKey* hint) {
        return KeyStore::instance()->readCloudMasterKeys(key->data(), hint->data()) == 0;
    }
    bool hasEvent(const std::string& e) {
        std::lock_guard<std::mutex> g(neighbours.mu);
        return std::find(neighbours.events.begin(), neighbours.events.end(), e) != neighbours.events.end();
    }
    size_t hintTableSize() {
        std::lock_guard<std::mutex> g(neighbours.mu);
        return neighbours.table.size();
    }
    std::optional<uint32_t> cloudStatus(Device* d) {
        auto r = m()->recordForTesting(d);
        if (!r) return std::nullopt;
        return r->cloudStatus;
    }

    TestHooks hooks;
    kelp::testing::RecordingHooks deviceHooks;
    TestNeighbours neighbours;
    ScopedNeighbours scoped{&neighbours};
    tessel::dispatch::QueuePtr delayed = tessel::dispatch::Queue::create("test.weavecloud.delayed");
    std::optional<leclient::CommandedProgram> daemon;
    std::shared_ptr<CloudPairingClient> client;
    Device* ours = nullptr;
    Device* theirs = nullptr;

private:
    AccessoryHooks* previousHooks_ = nullptr;
    DeviceHooks* previousDeviceHooks_ = nullptr;
};

TEST_F(WeaveCloudSystemTest, SignInUploadMergeAndSignOut) {
    // Sign-in: the account has no keys, so this phone makes them.
    ASSERT_TRUE(client->registerListener(m()));
    ASSERT_EQ(line("received getSignInStatus"), "received getSignInStatus");
    ASSERT_EQ(line("received getMasterKey"), "received getMasterKey");
    ASSERT_EQ(line("stored master keys"), "stored master keys");
    AccessoryKey key{}, hint{};
    ASSERT_TRUE(waitFor([&] { return masterKeys(&key, &hint); }, 10s));
    ASSERT_EQ(line("received getAccessoryKey"), "received getAccessoryKey");
    // The account's empty list is merged before our accessory comes.
    ASSERT_TRUE(waitFor([] { return support_test::logHas("Weave Device list Update Required ? No"); }, 10s));
    EXPECT_TRUE(m()->isSignedInForTesting());

    // Our accessory: its first key request makes the record, its keys
    // upload it, and the cloud's answer marks it synchronised.
    AccessoryKey accessoryKey{}, accessoryHint{};
    {
        StackLockGuard stack;
        ASSERT_EQ(m()->getAccessoryKeys(ours, &accessoryKey, &accessoryHint), 0);
    }
    ASSERT_EQ(m()->updateAccessoryIrk(ours, AccessoryKey{0x21}), 0);
    ASSERT_EQ(m()->updateEncryptionKey(ours, AccessoryKey{0x31}), 0);
    ASSERT_EQ(line("stored devices"), "stored devices 1");
    ASSERT_TRUE(waitFor([&] { return cloudStatus(ours) == kWeaveCloudSynced; }, 10s));

    // A second phone of the account adds its accessory to the list and the
    // account's phones are asked to fetch.
    auto other = CloudPairingClient::create({.delayedQueue = delayed, .delay = 50ms});
    std::vector<WeaveDeviceInfoRecord> list = m()->deviceInfoRecords();
    ASSERT_EQ(list.size(), 1u);
    WeaveDeviceInfo added;
    added.address = kTheirs;
    ASSERT_TRUE(WeaveDeriveAccessoryKeys(key, hint, kTheirs, &added.accessoryKey, &added.hint));
    added.ratchet = 3;
    added.irk = AccessoryKey{0x41};
    added.encKey = AccessoryKey{0x51};
    added.name = "Their Buds";
    added.services = 0x80000;
    added.productId = 0x200E;
    list.push_back(EncodeWeaveDeviceInfo(added));
    other->uploadDeviceInfo(list.data(), list.size());
    ASSERT_EQ(line("stored devices"), "stored devices 2");
    // The merge marks the records synchronised before it hands the stack
    // its table and stores their keys; its last line says it has done all.
    const size_t mergesBefore = support_test::logCount(kMergeDone);
    ASSERT_EQ(tessel::notify::post(kCloudPairingFetchNotification), tessel::notify::kOK);
    ASSERT_TRUE(waitFor([&] { return support_test::logCount(kMergeDone) > mergesBefore; }, 10s));
    EXPECT_EQ(cloudStatus(theirs), kWeaveCloudSynced);
    EXPECT_EQ(cloudStatus(ours), kWeaveCloudSynced);
    const auto record = m()->recordForTesting(theirs);
    ASSERT_TRUE(record.has_value());
    EXPECT_EQ(record->accessoryKey, added.accessoryKey);
    EXPECT_EQ(record->ratchet, 3u);
    EXPECT_EQ(theirs->getName(), "Their Buds");
    EXPECT_TRUE(hasEvent("incoming pairing " + keyHex(kTheirs)));
    EXPECT_TRUE(hasEvent("link key " + keyHex(added.accessoryKey) + " type 4 notify 0"));
    EXPECT_TRUE(hasEvent("peer key " + keyHex(added.encKey)));
    EXPECT_EQ(hintTableSize(), 2u);
    uint8_t stored[16] = {};
    ASSERT_EQ(KeyStore::instance()->readWeaveKey(kTheirs.data(), KeyStore::kWeaveKey, stored), 0);
    EXPECT_EQ(keyHex(stored, 16), keyHex(added.accessoryKey));

    // Signing out removes both accessories here and the master keys.
    ASSERT_TRUE(daemon->command("signin 0"));
    ASSERT_EQ(line("signin 0"), "signin 0");
    ASSERT_TRUE(waitFor([&] { return m()->recordCountForTesting() == 0 && !masterKeys(&key, &hint); }, 10s));
    EXPECT_FALSE(m()->isSignedInForTesting());
    EXPECT_TRUE(hasEvent("unpair " + keyHex(kOurs)));
    EXPECT_TRUE(hasEvent("unpair " + keyHex(kTheirs)));
    for (const BdAddr& a : {kOurs, kTheirs})
        EXPECT_NE(KeyStore::instance()->readWeaveKey(a.data(), KeyStore::kWeaveKey, stored), 0);
    auto prefs = tessel::prefs::Domain::open(kWeaveSignInDomain);
    ASSERT_TRUE(prefs.ok());
    (void)(*prefs)->synchronize();
    EXPECT_EQ((*prefs)->getString(kWeaveSignInKey), "SignedOut");
    // Signed out, a key request makes nothing and nothing is uploaded.
    {
        StackLockGuard stack;
        EXPECT_EQ(m()->getAccessoryKeys(ours, &accessoryKey, &accessoryHint), 1);
    }
    const size_t before = client->uploadedRecords().size();
    m()->uploadDeviceInfo();
    EXPECT_EQ(client->uploadedRecords().size(), before);
}

} // namespace
} // namespace kelp::accessory_testing
