// The Weave pairing key manager: key derivation and the ratchet, the
// records created on demand, the cloud identity, the stack's table and
// events, the outcome of a Weave pairing exchange, unpairing, and the
// address texts. Keys go to the real key store under the test root; the
// neighbours record what reaches the stack and the pairing manager.
#include <gtest/gtest.h>

#include <cstring>

#include "bluetooth/server/accessory/tests/accessory_key_test_support.h"
#include "bluetooth/server/accessory/tests/accessory_test_support.h"
#include "bluetooth/server/accessory/weave_pairing_manager.h"
#include "bluetooth/server/clients/bt_session_api.h"
#include "bluetooth/server/clients/le_server_endpoint.h"
#include "bluetooth/server/devices/bbfc.h"
#include "bluetooth/server/pairing/key_store.h"
#include "bluetooth/server/pairing/pairing.h"
#include "bluetooth/stack/support/tests/log_since_case.h"

namespace kelp::accessory_testing {
namespace {

using support_test::caseLog;
using support_test::logHas;

const AccessoryKey kMasterKey = {0x00, 0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07,
                                 0x08, 0x09, 0x0A, 0x0B, 0x0C, 0x0D, 0x0E, 0x0F};
const AccessoryKey kMasterHint = {0xF0, 0xE1, 0xD2, 0xC3, 0xB4, 0xA5, 0x96, 0x87,
                                  0x78, 0x69, 0x5A, 0x4B, 0x3C, 0x2D, 0x1E, 0x0F};

AccessoryKey aes(const AccessoryKey& key, const uint8_t* block) {
    AccessoryKey out{};
    EXPECT_EQ(WP_AesEncryptBlock(key.data(), block, out.data()), ZB_OK);
    return out;
}

TEST(WeaveDerivation, TheBlockAndTheKeysFollowTheAddress) {
    const BdAddr a = {0x01, 0x02, 0x03, 0x04, 0x05, 0x06};
    EXPECT_EQ(keyHex(WeaveDerivationBlock(a)), "01020304050606050403020103010701");
    // The cipher is AES-128 (the standard's example block).
    const uint8_t plain[16] = {0x00, 0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77,
                               0x88, 0x99, 0xAA, 0xBB, 0xCC, 0xDD, 0xEE, 0xFF};
    EXPECT_EQ(keyHex(aes(kMasterKey, plain)), "69c4e0d86a7b0430d8cdb78070b4c55a");

    AccessoryKey key{}, hint{};
    ASSERT_TRUE(WeaveDeriveAccessoryKeys(kMasterKey, kMasterHint, a, &key, &hint));
    const auto block = WeaveDerivationBlock(a);
    EXPECT_EQ(keyHex(key), keyHex(aes(kMasterKey, block.data())));
    EXPECT_EQ(keyHex(hint), keyHex(aes(kMasterHint, block.data())));
    // Another phone of the account derives the same; another address not.
    AccessoryKey key2{}, hint2{};
    ASSERT_TRUE(WeaveDeriveAccessoryKeys(kMasterKey, kMasterHint, a, &key2, &hint2));
    EXPECT_EQ(key, key2);
    EXPECT_EQ(hint, hint2);
    ASSERT_TRUE(WeaveDeriveAccessoryKeys(kMasterKey, kMasterHint, {0x01, 0x02, 0x03, 0x04, 0x05, 0x07}, &key2, &hint2));
    EXPECT_NE(key, key2);
}

TEST(WeaveDerivation, TheRatchetItemIsBigEndianWithTheCloudStatus) {
    const auto item = WeaveRatchetItem(0x01020304, 0x102);
    EXPECT_EQ(keyHex(item), "0102030402");
    uint32_t ratchet = 0, status = 0;
    WeaveReadRatchetItem(item.data(), &ratchet, &status);
    EXPECT_EQ(ratchet, 0x01020304u);
    EXPECT_EQ(status, 2u);
}

TEST(BDAddrText, SixPairsWithOptionalColons) {
    struct Case {
        const char* text;
        bool ok;
    } cases[] = {
        {"A1:b2:C3:d4:E5:f6", true},
        {"  a1b2c3d4e5f6", true},
        {"a1:b2c3:d4e5:f6", true},
        {"\ta1:b2:c3:d4:e5:f6", true},
        {"a1:b2:c3:d4:e5", false},
        {"g1:00:00:00:00:00", false},
        {"", false},
    };
    for (const Case& c : cases) {
        DeviceAddress a{};
        EXPECT_EQ(BDAddrFromString(c.text, &a), c.ok) << c.text;
        if (c.ok) EXPECT_EQ(keyHex(a), "a1b2c3d4e5f6") << c.text;
    }
}

class WeaveManagerTest : public AccessoryServiceTest {
protected:
    void SetUp() override {
        AccessoryServiceTest::SetUp();
        m()->resetForTesting();
        device = makeDevice();
        (void)KeyStore::instance()->deleteWeaveKeys(device->getAddress().data());
        (void)KeyStore::instance()->deleteCloudFCIRKAddress();
    }
    void TearDown() override {
        m()->resetForTesting();
        (void)KeyStore::instance()->deleteWeaveKeys(device->getAddress().data());
        (void)KeyStore::instance()->deleteCloudFCIRKAddress();
        AccessoryServiceTest::TearDown();
    }
    static WeavePairingManager* m() { return WeavePairingManager::instance(); }
    void signIn() { m()->setCloudStateForTesting(kMasterKey, kMasterHint, true); }
    std::string storedHex(uint32_t kind) {
        uint8_t out[16] = {};
        const size_t n = kind == KeyStore::kWeaveRatchet ? 5 : 16;
        if (KeyStore::instance()->readWeaveKey(device->getAddress().data(), kind, out) != 0) return "none";
        return keyHex(out, n);
    }
    // The record's accessory key, as a new one is derived.
    AccessoryKey derived() {
        AccessoryKey key{}, hint{};
        EXPECT_TRUE(WeaveDeriveAccessoryKeys(kMasterKey, kMasterHint, device->getAddress(), &key, &hint));
        return key;
    }
    int32_t getKeys(AccessoryKey* key, AccessoryKey* hint) {
        StackLockGuard stack;
        return m()->getAccessoryKeys(device, key, hint);
    }

    Device* device = nullptr;
    TestNeighbours neighbours;
    ScopedNeighbours scoped{&neighbours};
};

TEST_F(WeaveManagerTest, NoRecordWithoutMasterKeysOrSignedOut) {
    AccessoryKey key{}, hint{};
    EXPECT_EQ(getKeys(&key, &hint), 1);
    EXPECT_TRUE(logHas("Cloud master accessory key is not available"));
    m()->setCloudStateForTesting(kMasterKey, kMasterHint, false);
    EXPECT_EQ(getKeys(&key, &hint), 1);
    EXPECT_EQ(m()->updateAccessoryIrk(device, AccessoryKey{1}), 1);
    EXPECT_EQ(m()->updateDeviceRachet(device, 3), 1);
    EXPECT_TRUE(logHas("Device not signed in / master key not available. signed in = 0"));
    EXPECT_EQ(m()->recordCountForTesting(), 0u);
    EXPECT_EQ(storedHex(KeyStore::kWeaveKey), "none");
}

TEST_F(WeaveManagerTest, AFirstKeyRequestMakesAStoredRecordWithRatchetOne) {
    signIn();
    AccessoryKey key{}, hint{};
    ASSERT_EQ(getKeys(&key, &hint), 0);
    EXPECT_EQ(key, derived());
    auto record = m()->recordForTesting(device);
    ASSERT_TRUE(record.has_value());
    EXPECT_EQ(record->ratchet, 1u);
    EXPECT_EQ(storedHex(KeyStore::kWeaveKey), keyHex(key));
    EXPECT_EQ(storedHex(KeyStore::kWeaveHint), keyHex(hint));
    EXPECT_EQ(storedHex(KeyStore::kWeaveRatchet), "0000000100");
    EXPECT_TRUE(m()->hasWeaveKeys(device));
    EXPECT_EQ(neighbours.take(), (std::vector<std::string>{"add paired"}));
    // A second request finds the record.
    ASSERT_EQ(getKeys(&key, &hint), 0);
    EXPECT_EQ(m()->recordCountForTesting(), 1u);
    EXPECT_TRUE(neighbours.take().empty());
    // No line shows a key or hint.
    EXPECT_EQ(caseLog().find(keyHex(key)), std::string::npos);
    EXPECT_EQ(caseLog().find(keyHex(hint)), std::string::npos);
}

TEST_F(WeaveManagerTest, TheRatchetAdvancesTheKeyOnlyForward) {
    signIn();
    AccessoryKey key{}, hint{};
    ASSERT_EQ(getKeys(&key, &hint), 0);
    EXPECT_EQ(m()->updateDeviceRachet(device, 4), 0);
    AccessoryKey expected = key;
    for (int i = 0; i < 3; ++i) {
        AccessoryKey next{};
        WP_RatchetKey(expected.data(), next.data());
        expected = next;
    }
    auto record = m()->recordForTesting(device);
    ASSERT_TRUE(record.has_value());
    EXPECT_EQ(record->ratchet, 4u);
    EXPECT_EQ(record->accessoryKey, expected);
    EXPECT_EQ(storedHex(KeyStore::kWeaveKey), keyHex(expected));
    EXPECT_EQ(storedHex(KeyStore::kWeaveRatchet), "0000000400");

    // Backwards changes nothing; the same value returns without storing.
    EXPECT_EQ(m()->updateDeviceRachet(device, 2), 0);
    EXPECT_EQ(m()->recordForTesting(device)->accessoryKey, expected);
    (void)KeyStore::instance()->deleteWeaveKeys(device->getAddress().data());
    EXPECT_EQ(m()->updateDeviceRachet(device, 4), 0);
    EXPECT_EQ(storedHex(KeyStore::kWeaveKey), "none");
    // A jump no accessory makes is refused.
    EXPECT_EQ(m()->updateDeviceRachet(device, 0xFFFFFFFF), 1);
    EXPECT_EQ(m()->recordForTesting(device)->ratchet, 4u);
}

TEST_F(WeaveManagerTest, TheCloudIdentityIsDerivedOnceAndStored) {
    AccessoryKey irk{};
    BdAddr address{};
    EXPECT_EQ(m()->getCloudIdentity(&irk, &address), 1);
    signIn();
    ASSERT_EQ(m()->getCloudIdentity(&irk, &address), 0);
    EXPECT_EQ(irk, aes(kMasterKey, kMasterHint.data()));
    const AccessoryKey second = aes(kMasterHint, kMasterKey.data());
    EXPECT_EQ(keyHex(address), keyHex(second.data(), 6));
    uint8_t storedIrk[16] = {}, storedAddress[6] = {};
    ASSERT_EQ(KeyStore::instance()->readCloudFCIRKAddress(storedIrk, storedAddress), 0);
    EXPECT_EQ(keyHex(storedIrk, 16), keyHex(irk));
    EXPECT_EQ(support_test::logCount("Cloud master IRK is not available so generate it"), 1u);
    AccessoryKey again{};
    ASSERT_EQ(m()->getCloudIdentity(&again, &address), 0);
    EXPECT_EQ(again, irk);
    EXPECT_EQ(support_test::logCount("Cloud master IRK is not available so generate it"), 1u);
}

// The daemon's fast connect asks the manager for the key of its private
// address; signed out there is none and the LE step is skipped.
TEST_F(WeaveManagerTest, FastConnectTakesTheCloudIdentityKey) {
    struct Uninstall {
        ~Uninstall() { SetBbfcCloudIrkSource(nullptr); }
    } uninstall;
    InstallBbfcCloudIrkSource();
    const std::unique_ptr<BbfcOperations> ops = MakeDaemonBbfcOperations();
    std::array<uint8_t, 16> irk{};
    EXPECT_EQ(ops->getCloudIrk(&irk), 1);
    signIn();
    ASSERT_EQ(ops->getCloudIrk(&irk), 0);
    AccessoryKey expected{};
    BdAddr address{};
    ASSERT_EQ(m()->getCloudIdentity(&expected, &address), 0);
    EXPECT_EQ(keyHex(irk), keyHex(expected));
    std::array<uint8_t, 6> rpa{};
    ASSERT_EQ(BBFC::makePrivateAddress(*ops, irk, &rpa), 0);
    EXPECT_EQ(rpa[0] & 0xC0, 0x40) << "a resolvable private address";
}

TEST_F(WeaveManagerTest, KeysFromTheAccessoryGoToTheRecord) {
    EXPECT_EQ(m()->recordCountForTesting(), 0u);
    signIn();
    const AccessoryKey irk = {0x11, 0x22}, enc = {0x33, 0x44};
    EXPECT_EQ(m()->updateAccessoryIrk(device, irk), 0);
    auto record = m()->recordForTesting(device);
    ASSERT_TRUE(record.has_value());
    EXPECT_EQ(record->irk, irk);
    EXPECT_EQ(record->leAddress, PublicLeAddress(device->getAddress()));
    EXPECT_EQ(record->accessoryKey, derived());
    // The resolving key alone stores nothing.
    EXPECT_EQ(storedHex(KeyStore::kWeaveKey), "none");
    EXPECT_EQ(m()->updateEncryptionKey(device, enc), 0);
    EXPECT_EQ(m()->recordForTesting(device)->encKey, enc);
}

TEST_F(WeaveManagerTest, DisabledOperationsAnswerTheirNotEnabledCase) {
    signIn();
    neighbours.allowed = false;
    EXPECT_FALSE(m()->isEnabled());
    EXPECT_EQ(m()->updateAccessoryIrk(device, AccessoryKey{1}), 2);
    EXPECT_EQ(m()->updateEncryptionKey(device, AccessoryKey{1}), 2);
    EXPECT_EQ(m()->updateDeviceRachet(device, 2), 2);
    EXPECT_EQ(m()->deviceUnpaired(device), 0);
    EXPECT_FALSE(m()->hasWeaveKeys(device));
    neighbours.allowed = true;
    hooks.phone = false;
    EXPECT_FALSE(m()->isEnabled());
    hooks.phone = true;
    EXPECT_TRUE(m()->isEnabled());
}

TEST_F(WeaveManagerTest, TheStackGetsTheTableWhileItRuns) {
    signIn();
    AccessoryKey key{}, hint{};
    ASSERT_EQ(getKeys(&key, &hint), 0); // before the stack: no table
    ASSERT_EQ(m()->updateEncryptionKey(device, AccessoryKey{0x55}), 0);
    ASSERT_EQ(m()->updateAccessoryIrk(device, AccessoryKey{0x66}), 0);
    (void)neighbours.take();
    m()->stackDidStart();
    EXPECT_TRUE(m()->isStackStartedForTesting());
    const auto events = neighbours.take();
    ASSERT_EQ(events.size(), 5u);
    EXPECT_EQ(events[0], "wp init");
    EXPECT_EQ(events[1], "wp callbacks set");
    EXPECT_EQ(events[2], "wp table 1");
    EXPECT_EQ(events[3], "peer key " + keyHex(AccessoryKey{0x55}));
    EXPECT_EQ(events[4], "irk " + keyHex(AccessoryKey{0x66}));
    ASSERT_EQ(neighbours.table.size(), 1u);
    EXPECT_EQ(keyHex(neighbours.table[0].address, 6), keyHex(device->getAddress()));
    EXPECT_EQ(keyHex(neighbours.table[0].accessoryKey, 16), keyHex(key));
    EXPECT_EQ(keyHex(neighbours.table[0].hint, 16), keyHex(hint));
    EXPECT_EQ(neighbours.table[0].ratchetCounter, 1u);
    // A second start changes nothing; a ratchet rewrites the table.
    m()->stackDidStart();
    EXPECT_TRUE(neighbours.take().empty());
    ASSERT_EQ(m()->updateDeviceRachet(device, 2), 0);
    EXPECT_EQ(neighbours.take(), (std::vector<std::string>{"wp table 1"}));
    EXPECT_EQ(neighbours.table[0].ratchetCounter, 2u);

    m()->stackWillStop();
    EXPECT_EQ(neighbours.take(), (std::vector<std::string>{"wp terminate"}));
    m()->stackDidStop();
    EXPECT_EQ(m()->stackListCountForTesting(), 0u);
    // Stopped: the table is not written.
    ASSERT_EQ(m()->updateDeviceRachet(device, 3), 0);
    EXPECT_TRUE(neighbours.take().empty());
}

TEST_F(WeaveManagerTest, APairingOutcomeByItsStatus) {
    signIn();
    AccessoryKey key{}, hint{};
    ASSERT_EQ(getKeys(&key, &hint), 0);
    (void)neighbours.take();
    const AccessoryKey newKey = {0x77}, link = {0x88};
    struct Case {
        uint8_t status;
        std::vector<std::string> events;
        const char* log;
    } cases[] = {
        {2, {}, "peer device has no pairing keys BT_WEAVE_PAIRING_KEY_NOT_FOUND"},
        {8, {}, "We dont have keys for the peer device BT_WEAVE_PAIRING_NO_KEYS_FOR_PEER"},
        {5, {"disconnect " + keyHex(device->getAddress())}, "Weave Pairing failed, force disconnecting"},
        {0, {"link key " + keyHex(link) + " type 4 notify 1"}, "Successfully stored WeavePairing device information"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(int(c.status));
        m()->pairingCompleted(device, c.status, hint, newKey, 9, link);
        EXPECT_EQ(neighbours.take(), c.events);
        EXPECT_TRUE(logHas(c.log));
    }
    // Only the success updated the record.
    auto record = m()->recordForTesting(device);
    ASSERT_TRUE(record.has_value());
    EXPECT_EQ(record->accessoryKey, newKey);
    EXPECT_EQ(record->ratchet, 9u);
    EXPECT_EQ(storedHex(KeyStore::kWeaveKey), keyHex(newKey));
    EXPECT_EQ(caseLog().find(keyHex(link)), std::string::npos);
}

TEST_F(WeaveManagerTest, TheStacksReportIsHandledOnTheRootQueue) {
    signIn();
    AccessoryKey key{}, hint{};
    ASSERT_EQ(getKeys(&key, &hint), 0);
    (void)neighbours.take();
    const AccessoryKey link = {0x99};
    WeavePairingManager::pairingCompleteCallback(device->getAddress().data(), 0, hint.data(), key.data(), 0,
                                                 link.data());
    ASSERT_TRUE(tessel::testing::waitFor([this] {
        std::lock_guard<std::mutex> guard(neighbours.mu);
        return !neighbours.events.empty();
    }));
    GetRootQueue()->sync([] {});
    EXPECT_EQ(neighbours.take(), (std::vector<std::string>{"link key " + keyHex(link) + " type 4 notify 1"}));
    // A success without its keys is taken as a failure: disconnected.
    WeavePairingManager::pairingCompleteCallback(device->getAddress().data(), 0, nullptr, nullptr, 0, nullptr);
    GetRootQueue()->sync([] {});
    EXPECT_EQ(neighbours.take(), (std::vector<std::string>{"disconnect " + keyHex(device->getAddress())}));
}

TEST_F(WeaveManagerTest, UnpairingRemovesTheRecordAndItsKeys) {
    signIn();
    EXPECT_EQ(m()->deviceUnpaired(device), 1);
    EXPECT_TRUE(logHas(" not in Weave pairing list"));
    AccessoryKey key{}, hint{};
    ASSERT_EQ(getKeys(&key, &hint), 0);
    m()->stackDidStart();
    (void)neighbours.take();
    EXPECT_EQ(m()->deviceUnpaired(device), 1);
    EXPECT_EQ(m()->recordCountForTesting(), 0u);
    EXPECT_EQ(storedHex(KeyStore::kWeaveKey), "none");
    EXPECT_FALSE(m()->hasWeaveKeys(device));
    EXPECT_EQ(neighbours.take(), (std::vector<std::string>{"wp table 0"}));
    EXPECT_TRUE(logHas("Weave paired device list is empty"));
}

TEST_F(WeaveManagerTest, StartLoadsTheStoredRecordsAndHearsUnpairing) {
    signIn();
    AccessoryKey key{}, hint{};
    ASSERT_EQ(getKeys(&key, &hint), 0);
    ASSERT_EQ(m()->updateDeviceRachet(device, 3), 0);
    ASSERT_EQ(KeyStore::instance()->writeCloudMasterKeys(kMasterKey.data(), kMasterHint.data()), 0);
    const WeaveDevice before = *m()->recordForTesting(device);
    m()->resetForTesting();
    ASSERT_EQ(m()->recordCountForTesting(), 0u);

    m()->start();
    auto record = m()->recordForTesting(device);
    ASSERT_TRUE(record.has_value());
    EXPECT_EQ(record->accessoryKey, before.accessoryKey);
    EXPECT_EQ(record->hint, before.hint);
    EXPECT_EQ(record->ratchet, 3u);
    EXPECT_EQ(record->leAddress, PublicLeAddress(device->getAddress()));
    EXPECT_TRUE(logHas("readCloudMasterKeys res = 0, 32"));
    EXPECT_TRUE(logHas("Cloud master keys are "));
    // The security manager's word that the link key went removes it.
    SecurityManager::instance()->notifyDeviceUnpaired(device);
    EXPECT_EQ(m()->recordCountForTesting(), 0u);
    EXPECT_EQ(storedHex(KeyStore::kWeaveKey), "none");
    m()->stop();
    (void)KeyStore::instance()->deleteCloudMasterKeys();
    // Stopped: no longer listening.
    ASSERT_EQ(getKeys(&key, &hint), 1); // the master keys went with the reset
    SecurityManager::instance()->notifyDeviceUnpaired(device);
    EXPECT_EQ(support_test::logCount(" not in Weave pairing list"), 0u);
}

// A client asks of a device's handle whether the device is cloud-paired:
// the manager's answer while it runs, no device once it stopped.
TEST_F(WeaveManagerTest, TheClientCallAsksWhetherADeviceIsCloudPaired) {
    signIn();
    AccessoryKey key{}, hint{};
    ASSERT_EQ(getKeys(&key, &hint), 0);
    BTSession session = 0;
    ASSERT_EQ(BTSessionAttach("com.test.weave-query", &session), BT_SUCCESS);
    BTDeviceAddress address{};
    std::memcpy(address.bytes, device->getAddress().data(), 6);
    BTDevice handle = 0;
    ASSERT_EQ(BTDeviceFromAddress(session, &address, &handle), BT_SUCCESS);

    m()->start();
    uint32_t flag = 99;
    EXPECT_EQ(BTDeviceCheckAccessoryLink(handle, &flag), BT_SUCCESS);
    EXPECT_EQ(flag, BT_FLAG_YES);
    (void)KeyStore::instance()->deleteWeaveKeys(device->getAddress().data());
    EXPECT_EQ(BTDeviceCheckAccessoryLink(handle, &flag), BT_SUCCESS);
    EXPECT_EQ(flag, 0u) << "no accessory key stored for it any more";
    m()->stop();
    flag = 99;
    EXPECT_EQ(BTDeviceCheckAccessoryLink(handle, &flag), BT_SUCCESS);
    EXPECT_EQ(flag, 0u);
    EXPECT_EQ(BTDeviceCheckAccessoryLink(handle + 0x200, &flag), BT_ERROR_INVALID_HANDLE);
    BTSessionDetach(&session);
    (void)KeyStore::instance()->deleteCloudMasterKeys();
}

TEST_F(WeaveManagerTest, TheStateDumpNamesDevicesOnInternalBuildsOnly) {
    signIn();
    AccessoryKey key{}, hint{};
    ASSERT_EQ(getKeys(&key, &hint), 0);
    hooks.internal = false;
    const size_t before = support_test::logCount("statedump:  ");
    m()->statedump();
    EXPECT_EQ(support_test::logCount("statedump:  "), before);
    hooks.internal = true;
    m()->statedump();
    EXPECT_EQ(support_test::logCount("statedump:  "), before + 1);
    EXPECT_TRUE(logHas("statedump: ----------------- Weave Pairing Manager ------------------"));
    // Without Weave pairing there is no section.
    neighbours.allowed = false;
    const size_t headers = support_test::logCount("Weave Pairing Manager ---");
    m()->statedump();
    EXPECT_EQ(support_test::logCount("Weave Pairing Manager ---"), headers);
    EXPECT_EQ(caseLog().find(keyHex(key)), std::string::npos);
}

} // namespace
} // namespace kelp::accessory_testing
