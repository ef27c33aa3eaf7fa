// LE security manager: root keys and device key sets in the credential
// store (the real platform/credstore), their validation, the paired test,
// the synchronizable group before and after the first unlock, and key
// material kept out of the log and the state dump.
#include "bluetooth/server/le/le_security_manager.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <cstdio>
#include <filesystem>
#include <future>
#include <mutex>
#include <string>

#include "bluetooth/server/core/work_queue.h"
#include "bluetooth/server/le/le_device_manager.h"
#include "bluetooth/server/le/credstore_keys.h"
#include "platform/credstore/credstore.h"
#include "platform/lockvault/lockvault.h"
#include "platform/log/log.h"
#include "platform/testing/testing.h"
#include "bluetooth/server/le/tests/le_test_devices.h"

namespace kelp {
namespace {

namespace cs = tessel::credstore;

// The 01 above the six address bytes marks a random address, and the two top bits of 0xC0, both
// set, make it a static one. It does not change, so it can serve as an identity address.
constexpr uint64_t kPeer = 0x01'C011'2233'4455ull; // random static

// A missing buffer becomes an empty vector, so a comparison with a real key fails instead of
// crashing. Absent and zero-length keys look alike here.
std::vector<uint8_t> bytesOf(const RefPtr<ByteBuffer>& b) {
    return b ? std::vector<uint8_t>(b->data(), b->data() + b->length()) : std::vector<uint8_t>{};
}

std::string hex(const std::vector<uint8_t>& bytes, const char* format) {
    std::string out;
    // Room for the longest format in use, "%02X ": two digits, a space and the terminator.
    // snprintf would cut a longer one short.
    char digits[4];
    for (uint8_t b : bytes) {
        std::snprintf(digits, sizeof digits, format, b);
        out += digits;
    }
    return out;
}

// Gives each test an empty credential store, an unlocked device and a device cache directory of
// its own. Calling start() again within a test acts as a daemon restart: the managers are new,
// while the store and the cache directory carry over.
struct LeSecurityManagerTest : ::testing::Test {
    void SetUp() override {
        char dir[] = "/tmp/le-security-manager-XXXXXX";
        ASSERT_NE(mkdtemp(dir), nullptr);
        root = dir;
        // The store lies at the platform's own path, not under root. Items left there by another
        // case would look like existing root keys and pairings.
        std::filesystem::remove_all(cs::databasePath().parent_path());
        // Some tests end after a simulated boot, so the unlocked state is set anew rather than
        // taken for granted.
        ASSERT_TRUE(tessel::lockvault::setLockState(tessel::lockvault::kLockStateUnlocked));
    }
    void TearDown() override {
        // Key writes may still be queued. They have to finish before the directories go, or they
        // could put files back after the removal.
        GetShoalkitQueue()->sync([] {});
        std::filesystem::remove_all(root);
        std::filesystem::remove_all(cs::databasePath().parent_path());
    }

    // A daemon's start: a device manager over the test's cache and a
    // security manager over it.
    void start() {
        // The old security manager points at the old device manager, which the next line destroys,
        // so it has to go first.
        security.reset();
        devices = StartedLeDeviceManager(root);
        security = std::make_unique<LeSecurityManager>(devices.get());
    }

    // Keys of a Secure Connections pairing, each byte telling its type.
    static RefPtr<LeKeySet> pairingKeys() {
        auto keys = MakeRef<LeKeySet>();
        // Type 11, the remote address, is left out on purpose: the round-trip test expects it in
        // the loaded set although the pairing never supplied it.
        for (int32_t type : {0, 3, 4, 5, 8, 9, 10, 12, 13, 14, 15}) {
            std::vector<uint8_t> value(LeKeyTypeLength(type));
            // The start depends on the type and the step is 3, so keys that get swapped or shifted
            // show up. Type 5 runs B5, B8, BB; the last byte of a 16-byte type 10 is 0xB0 + 10 +
            // 45 = 0xE7.
            for (size_t i = 0; i < value.size(); ++i) value[i] = uint8_t(0xB0 + type + 3 * i);
            keys->set(type, value.data(), value.size());
        }
        const uint8_t one[] = {16}, scType[] = {3}, method[] = {1};
        keys->set(kLeKeyRemoteLtkLength, one, 1);
        keys->set(kLeKeyLocalLtkLength, one, 1);
        keys->set(kLeKeyLocalLtkType, scType, 1);
        keys->set(kLeKeyRemoteLtkType, scType, 1);
        keys->set(kLeKeyDeriveLinkKey, method, 1);
        return keys;
    }

    // A paired device of this daemon: known, its keys written.
    LeDeviceUuid pair(const RefPtr<LeKeySet>& keys) {
        // Both managers have to learn of the pairing: pairingCompleted tells the device manager,
        // and writing the keys makes the security manager count the device as paired. Calling this
        // again for the same address gives the same identifier, which later tests rely on.
        const LeDeviceUuid uuid = devices->trackAddress(kPeer, true, false);
        devices->pairingCompleted(uuid, 0);
        security->writeKeysToDisk(kPeer, uuid, keys);
        return uuid;
    }

    std::filesystem::path root;
    std::unique_ptr<LeDeviceManager> devices;
    std::unique_ptr<LeSecurityManager> security;
};

std::vector<uint8_t> globalKey(int32_t kind) {
    // Large enough for the largest value asked for, the 96-byte cloud private key root. A failed
    // read returns an empty vector, so the size checks catch it.
    uint8_t out[96];
    size_t length = 0;
    if (BTCSGetGlobalData(kind, out, sizeof out, &length) != 0) return {};
    return std::vector<uint8_t>(out, out + length);
}

TEST_F(LeSecurityManagerTest, RootKeysAreGeneratedOnceAndKeptAcrossRestarts) {
    start();
    EXPECT_FALSE(security->hasRootKeys());
    // With the store empty, this call makes the root keys and writes them. The later calls find
    // them and have to return the same bytes.
    ASSERT_EQ(security->readRootKeys(), 0);
    EXPECT_TRUE(security->hasRootKeys());
    const std::vector<uint8_t> ir = globalKey(kBTCSIdentityRoot), er = globalKey(kBTCSEncryptionRoot);
    EXPECT_EQ(ir.size(), 16u);
    EXPECT_EQ(er.size(), 16u);
    EXPECT_NE(ir, er);
    EXPECT_EQ(globalKey(kBTCSCloudPrivateKeyRoot).size(), 96u);
    EXPECT_EQ(globalKey(kBTCSCloudPublicKeyRoot).size(), 64u);
    EXPECT_EQ(globalKey(kBTCSCloudNonceRoot).size(), 16u);
    // Kept for its modification date, which is compared after the restart.
    const auto written = cs::copyItem(cs::Query{cs::Store::System, kBTCSGlobalGroup, "Identity Root", std::nullopt}, false);
    ASSERT_TRUE(written);

    start(); // the next run reads them back, writing nothing
    ASSERT_EQ(security->readRootKeys(), 0);
    EXPECT_EQ(globalKey(kBTCSIdentityRoot), ir);
    EXPECT_EQ(globalKey(kBTCSEncryptionRoot), er);
    const auto again = cs::copyItem(cs::Query{cs::Store::System, kBTCSGlobalGroup, "Identity Root", std::nullopt}, false);
    // Equal keys alone would not show this: a run that wrote the same bytes back would pass the
    // checks above. The unchanged date rules that out.
    EXPECT_EQ(again->modificationDate, written->modificationDate);

    // A lost encryption root alone is made again; the identity root stays.
    ASSERT_EQ(cs::deleteItem(cs::Query{cs::Store::System, kBTCSGlobalGroup, "Encryption Root", std::nullopt}),
              cs::Status::Ok);
    start();
    ASSERT_EQ(security->readRootKeys(), 0);
    EXPECT_EQ(globalKey(kBTCSIdentityRoot), ir);
    // The size is checked as well because an empty result would also differ from the old key and
    // satisfy the next line.
    EXPECT_EQ(globalKey(kBTCSEncryptionRoot).size(), 16u);
    EXPECT_NE(globalKey(kBTCSEncryptionRoot), er);
}

TEST_F(LeSecurityManagerTest, KeySetsRoundTripThroughTheCredentialStore) {
    // Taken before the first start, so the later search for key bytes covers root key generation,
    // pairing, loading and the dump.
    tessel::testing::FileMark log(tessel::log::logFilePath());
    start();
    ASSERT_EQ(security->readRootKeys(), 0);
    const RefPtr<LeKeySet> keys = pairingKeys();
    const LeDeviceUuid uuid = pair(keys);
    EXPECT_TRUE(security->isDevicePaired(uuid));

    // The new managers share no memory with the old ones, so what they know of the device comes
    // from disk.
    start();
    security->initialize();
    ASSERT_TRUE(security->isDevicePaired(uuid)) << "loaded from the store at start";
    EXPECT_EQ(security->getPairedDevices(), std::vector<LeDeviceUuid>{uuid});
    const RefPtr<LeKeySet> loaded = security->keysForDevice(uuid);
    ASSERT_TRUE(loaded);
    for (int32_t type = 0; type < kLeKeyTypeCount; ++type)
        if (keys->has(type)) EXPECT_EQ(bytesOf(loaded->get(type)), bytesOf(keys->get(type))) << type;
    uint8_t typed[7];
    LeAddressToStackBytes(kPeer, typed);
    // The seven-byte address was not among the pairing's keys. It comes from the address the keys
    // were written under.
    EXPECT_EQ(bytesOf(loaded->get(kLeKeyRemoteAddress)), std::vector<uint8_t>(typed, typed + 7));
    // The session marker is not carried into a loaded set.
    EXPECT_FALSE(loaded->has(kLeKeySessionMarker));

    // Neither the log nor the state dump carries a key's bytes.
    security->statedump();
    const std::string text = log.text();
    // These two checks show that the dump really listed the key set. Without them, an empty log
    // would pass the search for leaked bytes.
    EXPECT_NE(text.find("statedump: Security keys:"), std::string::npos);
    EXPECT_NE(text.find("Remote LTK: Yes (16 bytes)"), std::string::npos);
    for (int32_t type : {0, 5, 10, 12, 13}) {
        const std::vector<uint8_t> key = bytesOf(keys->get(type));
        for (const char* format : {"%02x", "%02X", "%02X "}) {
            const std::string h = hex(key, format);
            // Twelve characters are enough to catch a key printed in part: six bytes in the packed
            // formats, four in the spaced one, where a byte takes three characters.
            EXPECT_EQ(text.find(h.substr(0, 12)), std::string::npos) << LeKeyTypeName(type) << " as " << format;
        }
    }
    // A root key that could not be read would give an empty string, which find reports at position
    // 0, so the check fails rather than passing for want of a key.
    for (int32_t kind : {kBTCSIdentityRoot, kBTCSEncryptionRoot, kBTCSCloudNonceRoot})
        EXPECT_EQ(text.find(hex(globalKey(kind), "%02x").substr(0, 12)), std::string::npos) << kind;

    // Unpairing forgets the keys here and in the store.
    security->unpairDevice(uuid);
    EXPECT_FALSE(security->isDevicePaired(uuid));
    // A failed copy counts as an empty map here, and the device must not be in it.
    EXPECT_FALSE(BTCSCopyLEAddresses(false).value_or(std::map<LeDeviceUuid, uint64_t>{}).count(uuid));
}

TEST_F(LeSecurityManagerTest, DamagedKeyItemIsSkippedLoggedAndNeverUsed) {
    start();
    ASSERT_EQ(security->readRootKeys(), 0);
    const LeDeviceUuid uuid = pair(pairingKeys());
    // Replaces the payload and leaves the item's group and address alone, so the next load still
    // finds the item and has to cope with its content.
    ASSERT_EQ(cs::updateItem(cs::Query{cs::Store::System, kBTCSLocalGroup, LeAddressToString(kPeer), std::nullopt},
                             cs::ItemChange{std::string("\x01\x02 damaged"), std::nullopt}),
              cs::Status::Ok);
    // Taken after the damage and before the restart, so the messages found below come from loading
    // the item.
    tessel::testing::FileMark log(tessel::log::logFilePath());
    start();
    security->initialize();
    EXPECT_FALSE(security->isDevicePaired(uuid));
    // isDevicePaired could also be false for a set that lacks pairing keys. This makes sure that
    // no set exists at all.
    EXPECT_FALSE(security->keysForDevice(uuid)) << "no key set is made from it";
    EXPECT_TRUE(log.has("Damaged \"BluetoothLE\" item"));
    EXPECT_TRUE(log.has("Removing incomplete pairing info for device"));
    EXPECT_FALSE(cs::copyItem(cs::Query{cs::Store::System, kBTCSLocalGroup, LeAddressToString(kPeer), std::nullopt},
                              false))
        << "the damaged item is deleted";
}

TEST_F(LeSecurityManagerTest, ValidationOfStoredKeySets) {
    start();
    const uint8_t sixteen[16] = {1}, two[2] = {1, 2}, eight[8] = {3}, len16[1] = {16}, sc[1] = {2}, legacy[1] = {0};
    uint8_t debugKey[16] = {0x4B, 0x45, 0x4C, 0x50, 0x2D, 0x44, 0x45, 0x42,
                            0x55, 0x47, 0x2D, 0x4C, 0x54, 0x4B, 0x2D, 0x31};
    uint8_t reversedDebug[16];
    // The comparison has to hold in both byte orders, so the table offers the same key forwards
    // and backwards.
    std::reverse_copy(debugKey, debugKey + 16, reversedDebug);
    struct Key {
        int32_t type;
        const uint8_t* bytes;
        size_t length;
    };
    // The numbers are key types. A remote LTK (0) needs its EDIV (3) and Rand (4); a Secure
    // Connections value in type 7 needs the local LTK (5); a local Rand (9) needs the local EDIV
    // (8). A set with nothing in it breaks none of these rules and is valid.
    const struct {
        const char* name;
        std::vector<Key> keys;
        bool valid;
    } cases[] = {
        {"remote LTK, EDIV and Rand without a length", {{0, sixteen, 16}, {3, two, 2}, {4, eight, 8}}, true},
        {"remote LTK without EDIV", {{0, sixteen, 16}, {4, eight, 8}}, false},
        {"a Secure Connections type without a local LTK", {{7, sc, 1}}, false},
        {"a Secure Connections local LTK", {{7, sc, 1}, {5, sixteen, 16}}, true},
        {"local Rand without local EDIV", {{9, eight, 8}}, false},
        {"local Rand and EDIV", {{9, eight, 8}, {8, two, 2}, {7, legacy, 1}}, true},
        {"nothing at all", {}, true},
        {"the debug LTK", {{0, debugKey, 16}, {1, len16, 1}, {3, two, 2}, {4, eight, 8}}, false},
        {"the debug LTK reversed", {{0, reversedDebug, 16}, {1, len16, 1}, {3, two, 2}, {4, eight, 8}}, false},
        {"the debug LTK without a length byte", {{0, debugKey, 16}, {3, two, 2}, {4, eight, 8}}, true},
    };
    for (const auto& c : cases) {
        // A new set per case, so that keys of an earlier case cannot complete a later one.
        LeKeySet keys;
        for (const Key& k : c.keys) keys.set(k.type, k.bytes, k.length);
        EXPECT_EQ(security->validateKeys(keys), c.valid) << c.name;
    }
}

TEST_F(LeSecurityManagerTest, PairedAndStoredKeysFollowTheKeyTypes) {
    start();
    const uint8_t b[16] = {};
    // One key type at a time shows which types count. A Rand or EDIV of either side makes a
    // pairing; an IRK or CSRK is stored without making one; the session marker does neither.
    const struct {
        int32_t only;
        bool paired, stored;
    } cases[] = {{kLeKeyRemoteIrk, false, true},  {kLeKeyRemoteRand, true, true}, {kLeKeyLocalEdiv, true, true},
                 {kLeKeySessionMarker, false, false}, {kLeKeyRemoteCsrk, false, true}};
    for (const auto& c : cases) {
        LeDeviceUuid uuid{};
        // Gives each case its own identifier, never the all-zero one that elsewhere stands for no
        // device. The address is shifted by the type as well, so the cases do not share a store
        // item.
        uuid[0] = uint8_t(c.only + 1);
        auto keys = MakeRef<LeKeySet>();
        keys->set(c.only, b, LeKeyTypeLength(c.only));
        security->writeKeysToDisk(kPeer + c.only, uuid, keys);
        EXPECT_EQ(security->isDevicePaired(uuid), c.paired) << LeKeyTypeName(c.only);
        EXPECT_EQ(security->hasStoredKeys(uuid), c.stored) << LeKeyTypeName(c.only);
    }
    EXPECT_TRUE(security->hasPairedDevices());
    // Two of the five cases pair: the remote Rand and the local EDIV.
    EXPECT_EQ(security->getPairedDevices().size(), 2u);
}

// Counts unpairings. The counter is atomic because the callbacks come from the queue while the
// test's own thread reads it.
struct RecordingListener : LeSecurityListener {
    std::atomic<int> unpaired{0};
    void pairingCompleted(const LeDeviceUuid&, uint8_t) override {}
    void deviceUnpaired(const LeDeviceUuid&) override { ++unpaired; }
    void encryptionChanged(const LeDeviceUuid&, bool) override {}
};

TEST_F(LeSecurityManagerTest, AListenerAddedTwiceHearsEachEventOnce) {
    start();
    RecordingListener listener;
    security->addListener(&listener);
    security->addListener(&listener);
    security->unpairDevice(LeDeviceUuid{0x42});
    // Listeners are called through the queue, so the count is final only once the queue has
    // drained.
    GetShoalkitQueue()->sync([] {});
    EXPECT_EQ(listener.unpaired.load(), 1);
    // The listener is a local, so the manager must forget it before the test returns.
    security->removeListener(&listener);
}

// The GATT work the registered hooks start: the name update after every
// pairing outcome, the cached database cleared when a paired device's
// encryption fails, and the bond deletion, whose end finishes the
// unpairing (at once when it could not start).
TEST_F(LeSecurityManagerTest, PairingAndUnpairingStartTheRegisteredGattSequences) {
    start();
    ASSERT_EQ(security->readRootKeys(), 0);
    RecordingListener listener;
    security->addListener(&listener);
    std::vector<LeDeviceUuid> nameUpdates, deletions, cleared;
    std::function<void()> finish;
    // Captured by reference, so that setting it further down changes what the same hook answers.
    int32_t deleteAnswer = 0;
    LeGattSequenceHooks hooks;
    hooks.beginGapNameUpdate = [&](const LeDeviceUuid& device) { nameUpdates.push_back(device); };
    hooks.clearDatabase = [&](const LeDeviceUuid& device) { cleared.push_back(device); };
    hooks.beginDeleteBond = [&](const LeDeviceUuid& device, std::function<void()> finished) {
        deletions.push_back(device);
        // Stored and not called, which puts the end of the bond deletion in the test's hands.
        finish = std::move(finished);
        return deleteAnswer;
    };
    security->setGattSequenceHooks(hooks);

    const LeDeviceUuid uuid = devices->trackAddress(kPeer, true, false);
    security->onPairingCompleted(kPeer, 0, ZB_LE_SECURITY_TIMEOUT, "");
    EXPECT_EQ(nameUpdates, std::vector<LeDeviceUuid>{uuid}) << "every outcome reads the name, a failed one too";
    security->onPairingCompleted(kPeer, 0, ZB_OK, "");
    EXPECT_EQ(nameUpdates, (std::vector<LeDeviceUuid>{uuid, uuid}));

    // The successful outcome above brought no keys, so the security manager still does not count
    // the device as paired and the hook stays silent.
    security->onEncryptionChanged(kPeer, ZB_LE_SECURITY_TIMEOUT, false, false);
    EXPECT_TRUE(cleared.empty()) << "not paired: its database stays";
    // The address is already tracked, so pairing it gives the same identifier that the hooks
    // recorded.
    ASSERT_EQ(pair(pairingKeys()), uuid);
    security->onEncryptionChanged(kPeer, ZB_OK, true, false);
    EXPECT_TRUE(cleared.empty()) << "encrypted: nothing to clear";
    security->onEncryptionChanged(kPeer, ZB_LE_SECURITY_TIMEOUT, false, false);
    EXPECT_EQ(cleared, std::vector<LeDeviceUuid>{uuid}) << "a paired device's failed encryption";

    security->unpairDevice(pair(pairingKeys()));
    GetShoalkitQueue()->sync([] {});
    ASSERT_EQ(deletions, std::vector<LeDeviceUuid>{uuid});
    EXPECT_FALSE(security->isDevicePaired(uuid)) << "the keys go at once";
    EXPECT_EQ(listener.unpaired.load(), 0) << "unpaired only when the sequence ends";
    ASSERT_TRUE(finish);
    // Ends the deletion sequence. The listeners hear of the unpairing through the queue, hence the
    // drain before the count is read.
    finish();
    GetShoalkitQueue()->sync([] {});
    EXPECT_EQ(listener.unpaired.load(), 1);

    // Any callback handed over now is merely stored by the hook, so the second unpairing can come
    // only from the manager finishing by itself on this nonzero answer.
    deleteAnswer = 312; // no GATT link: nothing to wait for
    security->unpairDevice(pair(pairingKeys()));
    GetShoalkitQueue()->sync([] {});
    EXPECT_EQ(deletions.size(), 2u);
    EXPECT_EQ(listener.unpaired.load(), 2);

    // Deletions stay at 2 while the count rises to 3: a device without a pairing skips the GATT
    // work, yet listeners are still told.
    security->unpairDevice(LeDeviceUuid{0x42}); // not paired: no sequence
    GetShoalkitQueue()->sync([] {});
    EXPECT_EQ(deletions.size(), 2u);
    EXPECT_EQ(listener.unpaired.load(), 3);
    security->setGattSequenceHooks({});
    security->removeListener(&listener);
}

// The layers above hear of every pairing outcome (the local device, with
// the reported status) and, for a paired device's encrypted link, the
// controller is given its public address.
TEST_F(LeSecurityManagerTest, PairingOutcomesReachTheLocalDeviceAndEncryptionWritesThePublicAddress) {
    start();
    ASSERT_EQ(security->readRootKeys(), 0);
    // Guards reported, which is filled from the queue. The list of written addresses needs no
    // lock: the test reads it right after the call, without draining the queue.
    std::mutex lock;
    std::vector<uint8_t> reported;
    std::vector<uint64_t> written;
    struct ResetHooks { // before the locals they capture go, whatever fails
        ~ResetHooks() {
            LeSecurityManager::setRemotePublicAddressCommand({});
            LeSecurityManager::setLocalDevicePairingNotification({});
        }
    } reset;
    LeSecurityManager::setLocalDevicePairingNotification([&](uint8_t status) {
        std::lock_guard<std::mutex> guard(lock);
        reported.push_back(status);
    });
    LeSecurityManager::setRemotePublicAddressCommand([&](uint64_t address) {
        written.push_back(address);
        return 0;
    });
    const LeDeviceUuid uuid = devices->trackAddress(kPeer, true, false);
    // These come back as 171, 176, 1 and 0. Status 4815 has no result of its own and falls back to
    // 1.
    for (ZB_STATUS status : {ZB_LE_SECURITY_TIMEOUT, ZB_LE_SECURITY_ERROR_CRYPTO_FAILED, ZB_STATUS(4815), ZB_OK})
        security->onPairingCompleted(kPeer, 0, status, "");
    GetShoalkitQueue()->sync([] {});
    {
        std::lock_guard<std::mutex> guard(lock);
        EXPECT_EQ(reported, (std::vector<uint8_t>{171, 176, 1, 0}));
    }

    // An encrypted link is not enough: without stored keys the address is not written. The three
    // calls that follow vary the pairing and the encryption until both hold.
    security->onEncryptionChanged(kPeer, ZB_OK, true, true);
    EXPECT_TRUE(written.empty()) << "not paired";
    ASSERT_EQ(pair(pairingKeys()), uuid);
    security->onEncryptionChanged(kPeer, ZB_LE_SECURITY_TIMEOUT, false, false);
    EXPECT_TRUE(written.empty()) << "not encrypted";
    security->onEncryptionChanged(kPeer, ZB_OK, true, false);
    EXPECT_EQ(written, std::vector<uint64_t>{kPeer});
    // A refused or unsupported command is only logged.
    LeSecurityManager::setRemotePublicAddressCommand([&](uint64_t address) {
        written.push_back(address);
        return 3;
    });
    // The command is sent again for the next encrypted link, so the count is 2: the address is not
    // remembered as already written.
    security->onEncryptionChanged(kPeer, ZB_OK, true, false);
    EXPECT_EQ(written.size(), 2u);
}

// The daemon's managers: a pairing the flow completes marks the device
// paired in the device cache, so that the next start, before any unlock,
// finds it in the paired table and loads its keys.
TEST_F(LeSecurityManagerTest, APairingTheFlowCompletesIsFoundAgainAtTheNextStartBeforeAnUnlock) {
    // The pairing runs through the process-wide managers. The fixture's own pair, created further
    // down, plays the next start.
    LeDeviceManager* daemonDevices = LeDeviceManager::instance();
    LeSecurityManager* daemonSecurity = LeSecurityManager::instance();
    daemonDevices->start();
    ASSERT_EQ(daemonSecurity->readRootKeys(), 0);
    const LeDeviceUuid uuid = daemonDevices->trackAddress(kPeer, true, false);
    ASSERT_NE(uuid, LeDeviceUuid{});
    const RefPtr<LeKeySet> keys = pairingKeys();
    // Hands the keys over one at a time, as the stack does during a pairing, with the outcome
    // reported after the last one. Nothing here calls writeKeysToDisk; storing the keys is left to
    // the flow.
    for (int32_t type : std::initializer_list<int32_t>{0, 3, 4, 5, 8, 9, 10, 12, 13, 14, 15, kLeKeyRemoteLtkLength,
                                                       kLeKeyLocalLtkLength, kLeKeyLocalLtkType, kLeKeyRemoteLtkType}) {
        const RefPtr<ByteBuffer> bytes = keys->get(type);
        daemonSecurity->onKeyGenerated(kPeer, type, bytes->data(), bytes->length());
    }
    daemonSecurity->onPairingCompleted(kPeer, 0, ZB_OK, "");
    // The keys are written on the queue, so they are in the store only after this. The device
    // manager is stopped afterwards, before the boot is simulated.
    GetShoalkitQueue()->sync([] {});
    EXPECT_TRUE(daemonDevices->isPaired(uuid));
    daemonDevices->stop();

    ASSERT_TRUE(tessel::lockvault::simulateBoot());
    // Opens the system locations instead of the fixture's directory, because that is where the
    // process-wide device manager kept its records.
    auto cache = std::make_unique<LeDeviceCache>(LeDeviceCacheLocations::system());
    // Tells the cache that no unlock has happened since the boot. It must be set before the device
    // manager takes the cache over and starts.
    cache->setUnlockedSinceBootCheck([] { return false; });
    devices = std::make_unique<LeDeviceManager>(std::make_unique<LeDeviceCacheProxy>(std::move(cache)));
    devices->start();
    security = std::make_unique<LeSecurityManager>(devices.get());
    // Loads the local keys alone, the part that has to be readable before the first unlock.
    security->loadLocalKeys();
    EXPECT_TRUE(devices->isPaired(uuid));
    EXPECT_TRUE(security->isDevicePaired(uuid)) << "the key set of the pairing, loaded at the start";
}

// The synchronizable group opens with the first unlock: a watch's remote
// IRK synced from another device is loaded only then.
TEST_F(LeSecurityManagerTest, SyncedKeysLoadAfterTheFirstUnlock) {
    start();
    ASSERT_EQ(security->readRootKeys(), 0);
    const LeDeviceUuid uuid = devices->trackAddress(kPeer, true, false);
    const std::vector<uint8_t> irk(16, 0x5A);
    // The last argument puts the IRK into the synchronizable group. This has to happen before the
    // simulated boot, which closes that group until the next unlock.
    ASSERT_EQ(BTCSSetLEData(kPeer, uuid, kLeKeyRemoteIrk, irk.data(), irk.size(), true), 0);
    ASSERT_TRUE(tessel::lockvault::simulateBoot());

    security->initialize();
    EXPECT_FALSE(security->keysForDevice(uuid)) << "nothing of the synced group before the first unlock";

    // Nothing else is called on the manager: the unlock itself has to set off the loading. It
    // happens asynchronously, so the next line waits for the key set to appear.
    ASSERT_TRUE(tessel::lockvault::setLockState(tessel::lockvault::kLockStateUnlocked));
    ASSERT_TRUE(tessel::testing::waitFor([&] { return bool(security->keysForDevice(uuid)); }));
    EXPECT_EQ(bytesOf(security->keysForDevice(uuid)->get(kLeKeyRemoteIrk)), irk);
    EXPECT_FALSE(security->isDevicePaired(uuid)) << "a remote IRK alone is no pairing";
}

} // namespace
} // namespace kelp

namespace kelp {
namespace {

// Keys that cloud pairing obtained complete a pairing of their own: the
// device takes the GAP name, the cloud identifier and the keys (written to
// the credential store), listeners hear success and the GAP name is read.
TEST_F(LeSecurityManagerTest, CloudPairingCompletesAPairingWithItsNameAndKeys) {
    start();
    std::vector<LeDeviceUuid> nameReads;
    LeGattSequenceHooks hooks;
    hooks.beginGapNameUpdate = [&](const LeDeviceUuid& device) { nameReads.push_back(device); };
    security->setGattSequenceHooks(hooks);
    struct : LeSecurityListener {
        // Protects the list, which is filled on the queue and read on the test's thread.
        std::mutex mutex;
        std::vector<std::pair<LeDeviceUuid, uint8_t>> completed;
        void pairingCompleted(const LeDeviceUuid& d, uint8_t status) override {
            std::lock_guard<std::mutex> lock(mutex);
            completed.push_back({d, status});
        }
        void deviceUnpaired(const LeDeviceUuid&) override {}
        void encryptionChanged(const LeDeviceUuid&, bool) override {}
    } listener;
    security->addListener(&listener);

    // No pairing flow precedes this call. Address, name, keys and identifier are all it gets, and
    // it tracks the device itself.
    const LeDeviceUuid device = security->completeCloudPairing(kPeer, "Cloud Earbuds", pairingKeys(), "nimbra-7");
    ASSERT_NE(device, LeDeviceUuid{});
    GetShoalkitQueue()->sync([] {}); // the listeners' blocks and the key write
    EXPECT_EQ(devices->trackAddress(kPeer, false, true), device);
    EXPECT_EQ(devices->getName(device), "Cloud Earbuds");
    int32_t origin = 0;
    // The origin is checked besides the name, since it records where a name came from. A cloud
    // pairing's name is filed as a GAP name.
    ASSERT_TRUE(devices->getNameOrigin(device, &origin));
    EXPECT_EQ(origin, kLeNameOriginGap);
    EXPECT_EQ(devices->getCloudIdentifier(device), "nimbra-7");
    ASSERT_TRUE(security->keysForDevice(device));
    EXPECT_TRUE(security->keysForDevice(device)->has(kLeKeyRemoteIrk));
    // Reads the store directly. The set checked just above is the manager's copy in memory and
    // would not show that the write took place.
    EXPECT_TRUE(security->readKeysFromCredstore(kPeer)->has(kLeKeyRemoteIrk)) << "written as a pairing's keys";
    EXPECT_EQ(nameReads, std::vector<LeDeviceUuid>{device});
    {
        std::lock_guard<std::mutex> lock(listener.mutex);
        EXPECT_EQ(listener.completed, (std::vector<std::pair<LeDeviceUuid, uint8_t>>{{device, 0}}));
    }
    // Address 0 is refused and answered with the all-zero identifier, which callers have to test
    // for.
    EXPECT_EQ(security->completeCloudPairing(0, "None", pairingKeys(), ""), LeDeviceUuid{}) << "no valid address";
    security->setGattSequenceHooks({});
    security->removeListener(&listener);
}

// Work a pairing queued (the key write) may run after its manager is gone
// (a daemon stopping); it then does nothing.
TEST_F(LeSecurityManagerTest, QueuedWorkOfAManagerThatIsGoneDoesNothing) {
    start();
    std::promise<void> release;
    // Bounded, so that a case that stops early does not hold the queue.
    GetShoalkitQueue()->async([held = release.get_future().share()] { held.wait_for(std::chrono::seconds(30)); });
    ASSERT_NE(security->completeCloudPairing(kPeer, "Cloud Earbuds", pairingKeys(), "nimbra-7"), LeDeviceUuid{});
    // The manager goes while its key write is still waiting. Releasing the queue first would let
    // the write finish and prove nothing.
    security.reset();
    release.set_value();
    GetShoalkitQueue()->sync([] {});
    // A new manager is needed to read the store. With nothing stored for the address it still
    // returns a set, just without the IRK.
    start();
    EXPECT_FALSE(security->readKeysFromCredstore(kPeer)->has(kLeKeyRemoteIrk)) << "the key write went with its manager";
}

TEST(LePairingFlowTables, StackStatusesReportAsClientResults) {
    // Two stack statuses, 0 and 4831, report as 0. A status without a result of its own, such as
    // 4815, reports as 1.
    const struct {
        ZB_STATUS stack;
        uint8_t reported;
    } cases[] = {{0, 0},      {4831, 0},   {4809, 167}, {4808, 168}, {4805, 170}, {4807, 171},
                 {4827, 172}, {4818, 173}, {4819, 174}, {4824, 175}, {4825, 176}, {4815, 1}};
    for (const auto& c : cases) EXPECT_EQ(LeSecurityManager::pairingResultFor(c.stack), c.reported) << c.stack;
}

TEST(LePairingFlowTables, KeySetFillsTheStackRecordWithoutSignatureKeys) {
    auto keys = MakeRef<LeKeySet>();
    auto fill = [&](int32_t type, uint8_t first) {
        std::vector<uint8_t> v(LeKeyTypeLength(type));
        for (size_t i = 0; i < v.size(); ++i) v[i] = uint8_t(first + i);
        keys->set(type, v.data(), v.size());
    };
    for (int32_t t : {kLeKeyRemoteLtk, kLeKeyRemoteRand, kLeKeyLocalLtk, kLeKeyLocalRand, kLeKeyRemoteIrk,
                      kLeKeyRemoteAddress, kLeKeyRemoteCsrk, kLeKeyLocalCsrk})
        fill(t, uint8_t(0x10 * t));
    // Low byte first: 0x34, 0x12 has to arrive as 0x1234 and 0x78, 0x56 as 0x5678.
    const uint8_t ediv[2] = {0x34, 0x12}, localEdiv[2] = {0x78, 0x56};
    keys->set(kLeKeyRemoteEdiv, ediv, 2);
    keys->set(kLeKeyLocalEdiv, localEdiv, 2);
    // The three one-byte values differ, so a mix-up of the two LTK types and the link key function
    // would show below.
    const uint8_t sixteen = 16, scType = 3, legacyType = 1, h7 = 2;
    keys->set(kLeKeyRemoteLtkLength, &sixteen, 1);
    keys->set(kLeKeyRemoteLtkType, &legacyType, 1);
    keys->set(kLeKeyLocalLtkLength, &sixteen, 1);
    keys->set(kLeKeyLocalLtkType, &scType, 1);
    keys->set(kLeKeyDeriveLinkKey, &h7, 1);

    LE_SMP_KEYS out;
    LeSecurityManager::toStackKeys(*keys, &out);
    // 0x1FF is nine flag bits, all set.
    EXPECT_EQ(out.present, 0x1FF);
    EXPECT_EQ(out.ltk[0], 0x00);
    EXPECT_EQ(out.keySize, 16);
    EXPECT_EQ(out.keyType, 1);
    EXPECT_EQ(out.ediv, 0x1234);
    EXPECT_EQ(out.rand[0], 0x40);
    EXPECT_EQ(out.scLtk[0], 0x50);
    EXPECT_EQ(out.scLtk[15], 0x5F);
    EXPECT_EQ(out.scKeySize, 16);
    EXPECT_EQ(out.scKeyType, 3);
    EXPECT_EQ(out.localEdiv, 0x5678);
    EXPECT_EQ(out.localRand[0], 0x90);
    EXPECT_EQ(out.irk[0], 0xA0);
    EXPECT_EQ(out.identityAddr[0], 0xB0);
    EXPECT_EQ(out.linkKeyFunction, 2);

    // Only the local length present: the flag is set, type and key stay empty.
    auto lengthOnly = MakeRef<LeKeySet>();
    lengthOnly->set(kLeKeyLocalLtkLength, &sixteen, 1);
    // The record still holds the full set from above, where scKeyType was 3. The 0 expected below
    // shows that filling starts by clearing it.
    LeSecurityManager::toStackKeys(*lengthOnly, &out);
    // The local length alone raises this flag, and no other flag is left over from the earlier
    // call.
    EXPECT_EQ(out.present, LE_SMP_KEYS_SC_LTK);
    EXPECT_EQ(out.scKeyType, 0);
}

} // namespace
} // namespace kelp

namespace kelp {
namespace {

// The record of an agent's answers keeps the last ones only: a daemon that
// runs for weeks answers many pairings.
TEST_F(LeSecurityManagerTest, TheRecordOfAnswersKeepsTheLastOnes) {
    start();
    // Eight more than fit, so answers 1 to 8 are dropped and the oldest one kept is number 9,
    // which is what total minus the capacity plus 1 comes to.
    const size_t total = LeSecurityManager::kRecordedResponses + 8;
    for (size_t i = 1; i <= total; ++i) security->respondToPairing(LeDeviceUuid{uint8_t(i)}, true, uint32_t(i));
    const std::vector<LePairingResponse> kept = security->pendingResponses();
    ASSERT_EQ(kept.size(), LeSecurityManager::kRecordedResponses);
    EXPECT_EQ(kept.front().device, LeDeviceUuid{uint8_t(total - LeSecurityManager::kRecordedResponses + 1)});
    EXPECT_EQ(kept.back().device, LeDeviceUuid{uint8_t(total)});
    // The passkey carries the full number of the answer, while the identifier holds just its low
    // byte.
    EXPECT_EQ(kept.back().passkey, total);
}

// A watch's remote IRK in the synchronizable group alone (its pairing is
// another device's) makes its record known again, but not paired: neither
// here nor in the device manager, whose paired table would keep it.
TEST_F(LeSecurityManagerTest, ASyncedWatchIrkAloneLeavesTheDeviceUnpairedInBothManagers) {
    start();
    ASSERT_EQ(security->readRootKeys(), 0);
    const LeDeviceUuid uuid = devices->trackAddress(kPeer, true, false);
    std::vector<uint8_t> irk(16);
    for (size_t i = 0; i < irk.size(); ++i) irk[i] = uint8_t(0x40 + i);
    // Written to the synchronizable group alone: no local item exists for this address, as on a
    // device that did not do the pairing itself.
    ASSERT_EQ(BTCSSetLEData(kPeer, uuid, kLeKeyRemoteIrk, irk.data(), irk.size(), true), 0);

    // Called directly, because the device is unlocked and the group already open. The test above
    // goes through the unlock instead.
    security->loadSyncedKeys();
    const RefPtr<LeKeySet> keys = security->keysForDevice(uuid);
    ASSERT_TRUE(keys) << "the synced IRK is loaded";
    EXPECT_EQ(bytesOf(keys->get(kLeKeyRemoteIrk)), irk);
    // Both managers are asked, since each keeps its own idea of what is paired and a loaded key
    // set could change either.
    EXPECT_FALSE(security->isDevicePaired(uuid));
    EXPECT_FALSE(devices->isPaired(uuid));
    EXPECT_FALSE(devices->getServiceChangedConfig(uuid));
}

// A watch met by a private address has its keys stored under its identity
// address: tagging it copies that item's IRK to the synchronizable group,
// and untagging takes it out again.
TEST_F(LeSecurityManagerTest, TaggingAWatchMetByAPrivateAddressSyncsTheIrkOfItsIdentity) {
    // The two top bits of 0x5A are 01, which marks a resolvable private address, where the 0xC0 of
    // kPeer marks a static one.
    constexpr uint64_t kPrivate = 0x01'5A11'2233'4455ull; // resolvable private
    start();
    ASSERT_EQ(security->readRootKeys(), 0);
    const LeDeviceUuid uuid = devices->trackAddress(kPrivate, true, false);
    // Ties the private address to the identity address, so that getAddress below returns kPeer,
    // under which the keys are then written.
    devices->setResolvedAddress(uuid, kPeer);
    devices->pairingCompleted(uuid, 0);
    const RefPtr<LeKeySet> keys = pairingKeys();
    // Where a completed pairing files them: the identity address.
    security->writeKeysToDisk(devices->getAddress(uuid, false), uuid, keys);

    security->deviceTaggedAsWatch(uuid);
    // Looked up under the identity address. The device was tracked by its private one, so the
    // tagging has to go through the resolved address to find the item.
    EXPECT_EQ(BTCSCopyLEData(kPeer, kLeKeyRemoteIrk).synced, bytesOf(keys->get(kLeKeyRemoteIrk)));
    security->deviceUntaggedAsWatch(uuid);
    // Untagging takes back just the synchronized copy that tagging made, which is the part this
    // check reads.
    EXPECT_TRUE(BTCSCopyLEData(kPeer, kLeKeyRemoteIrk).synced.empty());
}

} // namespace
} // namespace kelp
