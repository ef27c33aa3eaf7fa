#include "bluetooth/server/pairing/credstore_keys.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <filesystem>
#include <string>
#include <vector>

#include "bluetooth/server/pairing/pairing.h"
#include "platform/credstore/credstore.h"
#include "platform/lockvault/lockvault.h"
#include "platform/primlib/plist.h"
#include "platform/primlib/values.h"

namespace kelp {
namespace {

namespace cs = tessel::credstore;
namespace prim = tessel::prim;

const uint64_t kAddress = 0x0000C01122334455ull | (uint64_t(1) << 48); // random static
const LeDeviceUuid kUuid = {0x10, 0x21, 0x32, 0x43, 0x54, 0x65, 0x76, 0x87,
                            0x98, 0xA9, 0xBA, 0xCB, 0xDC, 0xED, 0xFE, 0x0F};

// Every case starts with an empty store on a device unlocked since boot.
class CredstoreKeys : public ::testing::Test {
protected:
    void SetUp() override {
        std::filesystem::remove_all(cs::databasePath().parent_path());
        ASSERT_TRUE(tessel::lockvault::setLockState(tessel::lockvault::kLockStateUnlocked));
    }
    void TearDown() override { std::filesystem::remove_all(cs::databasePath().parent_path()); }

    static std::optional<cs::Item> item(const char* group, const std::string& account) {
        return cs::copyItem(cs::Query{cs::Store::System, group, account, std::nullopt}, true);
    }
    static void putRaw(const char* group, const std::string& account, std::string_view secret, bool sync) {
        ASSERT_EQ(cs::addItem(cs::Query{cs::Store::System, group, account, sync}, secret, cs::kAccessibleAlways,
                              cs::ItemAttributes{LeDeviceUuidString(kUuid), kBTCSAccessGroup}),
                  cs::Status::Ok);
    }
};

TEST_F(CredstoreKeys, GlobalKeysRoundTripUnderTheirKindNames) {
    const std::vector<uint8_t> root(16, 0xA5);
    uint8_t out[96] = {};
    size_t length = 99;
    EXPECT_EQ(BTCSGetGlobalKey(kBTCSIdentityRoot, out, sizeof out, &length), kBTCSNotFound);
    ASSERT_EQ(BTCSSetGlobalKey(kBTCSIdentityRoot, root.data(), root.size()), 0);
    ASSERT_EQ(BTCSGetGlobalKey(kBTCSIdentityRoot, out, sizeof out, &length), 0);
    EXPECT_EQ(std::vector<uint8_t>(out, out + length), root);
    EXPECT_EQ(BTCSGetGlobalKey(kBTCSEncryptionRoot, out, sizeof out, &length), kBTCSNotFound) << "kinds are apart";
    EXPECT_EQ(BTCSGetGlobalKey(kBTCSIdentityRoot, out, 8, &length), kBTCSNotFound) << "no room: not read";

    auto stored = item(kBTCSGlobalGroup, "Identity Root");
    ASSERT_TRUE(stored);
    EXPECT_EQ(stored->label, "Identity Root");
    EXPECT_EQ(stored->accessGroup, kBTCSAccessGroup);
    auto dict = prim::cast<prim::Dictionary>(*prim::readPlist(*stored->secret));
    ASSERT_TRUE(dict);
    ASSERT_TRUE(dict->getData("KEY"));
    EXPECT_EQ(dict->getData("KEY")->vector(), root);

    for (int32_t kind : {0, 3, 10, -1}) {
        EXPECT_EQ(BTCSSetGlobalKey(kind, root.data(), root.size()), kBTCSInvalidKind) << kind;
        EXPECT_EQ(BTCSGetGlobalKey(kind, out, sizeof out, &length), kBTCSInvalidKind) << kind;
    }
}

TEST_F(CredstoreKeys, DamagedGlobalItemIsMissing) {
    putRaw(kBTCSGlobalGroup, "Encryption Root", "not a property list", false);
    uint8_t out[16];
    size_t length = 0;
    EXPECT_EQ(BTCSGetGlobalKey(kBTCSEncryptionRoot, out, sizeof out, &length), kBTCSNotFound);
    EXPECT_EQ(length, 0u);
}

TEST_F(CredstoreKeys, LeKeysLiveInTheirContainersUnderTheDevice) {
    const std::vector<uint8_t> ltk(16, 0x11), ediv{0x12, 0x34}, irk(16, 0x77), type{3};
    ASSERT_EQ(BTCSSetLEData(kAddress, kUuid, 0, ltk.data(), ltk.size(), false), 0);
    ASSERT_EQ(BTCSSetLEData(kAddress, kUuid, 3, ediv.data(), ediv.size(), false), 0);
    ASSERT_EQ(BTCSSetLEData(kAddress, kUuid, 7, type.data(), type.size(), false), 0);
    ASSERT_EQ(BTCSSetLEData(kAddress, kUuid, 10, irk.data(), irk.size(), false), 0);
    EXPECT_EQ(BTCSSetLEData(kAddress, kUuid, 11, irk.data(), 7, false), kBTCSInvalidKind) << "memory only";
    EXPECT_EQ(BTCSSetLEData(kAddress, kUuid, 17, type.data(), 1, false), kBTCSInvalidKind) << "memory only";

    auto stored = item(kBTCSLocalGroup, LeAddressToString(kAddress));
    ASSERT_TRUE(stored);
    EXPECT_EQ(stored->account, "Random C0:11:22:33:44:55");
    EXPECT_EQ(stored->label, LeDeviceUuidString(kUuid));
    EXPECT_EQ(stored->accessGroup, kBTCSAccessGroup);
    EXPECT_FALSE(stored->synchronizable);
    auto dict = prim::cast<prim::Dictionary>(*prim::readPlist(*stored->secret));
    ASSERT_TRUE(dict);
    ASSERT_TRUE(dict->getDict("Remote Encryption"));
    EXPECT_EQ(dict->getDict("Remote Encryption")->getData("Long-term Key")->vector(), ltk);
    EXPECT_EQ(dict->getDict("Remote Encryption")->getData("Encrypted Diversifier")->vector(), ediv);
    EXPECT_EQ(dict->getDict("Local Encryption")->getData("Long-term Key Type")->vector(), type);
    EXPECT_EQ(dict->getData("Remote IRK")->vector(), irk);

    BTCSLeData read = BTCSCopyLEData(kAddress, 10);
    EXPECT_EQ(read.localStatus, 0);
    EXPECT_EQ(read.local, irk);
    EXPECT_EQ(read.syncedStatus, kBTCSNotFound);
    BTCSLeData absent = BTCSCopyLEData(kAddress, 5);
    EXPECT_EQ(absent.localStatus, kBTCSNotFound);
    EXPECT_TRUE(absent.local.empty());

    auto listed = BTCSCopyLEAddresses(false);
    ASSERT_TRUE(listed);
    ASSERT_EQ(listed->size(), 1u);
    EXPECT_EQ(listed->at(kUuid), kAddress);

    // Removing every key deletes the item.
    for (int32_t t : {0, 3, 7}) ASSERT_EQ(BTCSSetLEData(kAddress, kUuid, t, nullptr, 0, false), 0);
    EXPECT_TRUE(item(kBTCSLocalGroup, LeAddressToString(kAddress))) << "the IRK is left";
    ASSERT_EQ(BTCSSetLEData(kAddress, kUuid, 10, nullptr, 0, false), 0);
    EXPECT_FALSE(item(kBTCSLocalGroup, LeAddressToString(kAddress)));
}

TEST_F(CredstoreKeys, OnlyTheRemoteIrkGoesToTheSynchronizableGroup) {
    const std::vector<uint8_t> irk(16, 0x42), ltk(16, 0x01);
    ASSERT_EQ(BTCSSetLEData(kAddress, kUuid, 10, irk.data(), irk.size(), true), 0);
    ASSERT_EQ(BTCSSetLEData(kAddress, kUuid, 0, ltk.data(), ltk.size(), true), 0);
    auto synced = item(kBTCSSyncGroup, LeAddressToString(kAddress));
    ASSERT_TRUE(synced);
    EXPECT_TRUE(synced->synchronizable);
    BTCSLeData irkData = BTCSCopyLEData(kAddress, 10);
    EXPECT_EQ(irkData.syncedStatus, 0);
    EXPECT_EQ(irkData.synced, irk);
    EXPECT_EQ(irkData.localStatus, kBTCSNotFound);
    EXPECT_EQ(BTCSCopyLEData(kAddress, 0).local, ltk) << "the LTK went to the local group";
    ASSERT_TRUE(BTCSCopyLEAddresses(true));
    EXPECT_EQ(BTCSCopyLEAddresses(true)->size(), 1u);

    BTCSDeleteLEData(kAddress);
    EXPECT_FALSE(item(kBTCSSyncGroup, LeAddressToString(kAddress)));
    EXPECT_FALSE(item(kBTCSLocalGroup, LeAddressToString(kAddress)));
}

TEST_F(CredstoreKeys, SynchronizableGroupWaitsForTheFirstUnlock) {
    const std::vector<uint8_t> irk(16, 0x42);
    ASSERT_EQ(BTCSSetLEData(kAddress, kUuid, 10, irk.data(), irk.size(), true), 0);
    ASSERT_TRUE(tessel::lockvault::simulateBoot());
    EXPECT_FALSE(BTCSCopyLEAddresses(true)) << "not listed before the first unlock";
    ASSERT_TRUE(BTCSCopyLEAddresses(false)) << "the local group is";
    BTCSLeData before = BTCSCopyLEData(kAddress, 10);
    EXPECT_EQ(before.syncedStatus, kBTCSInteractionNotAllowed);
    EXPECT_TRUE(before.synced.empty());
    EXPECT_EQ(BTCSSetLEData(kAddress, kUuid, 10, nullptr, 0, true), kBTCSInteractionNotAllowed);

    ASSERT_TRUE(tessel::lockvault::setLockState(tessel::lockvault::kLockStateUnlocked));
    BTCSLeData after = BTCSCopyLEData(kAddress, 10);
    EXPECT_EQ(after.syncedStatus, 0);
    EXPECT_EQ(after.synced, irk);
}

// Items that do not decode, or whose label or account does not, are
// skipped: never read as keys.
TEST_F(CredstoreKeys, DamagedLeItemsAreSkipped) {
    const struct {
        const char* account;
        std::string secret;
    } cases[] = {
        {"Public 00:11:22:33:44:55", "garbage"},
        {"Public 00:11:22:33:44:56", [] {
             auto d = prim::Dictionary::make();
             d->set("Remote IRK", "a string, not data");
             auto b = prim::writePlist(*d, prim::PlistFormat::Binary).value();
             return std::string(b.begin(), b.end());
         }()},
        {"Public 00:11:22:33:44:57", [] {
             auto d = prim::Dictionary::make();
             d->set("Remote Encryption", prim::Data::make(std::vector<uint8_t>(16, 1)));
             auto b = prim::writePlist(*d, prim::PlistFormat::Binary).value();
             return std::string(b.begin(), b.end());
         }()},
    };
    for (const auto& c : cases) {
        putRaw(kBTCSLocalGroup, c.account, c.secret, false);
        const uint64_t address = LeAddressFromText(c.account);
        for (int32_t type : {0, 10}) {
            BTCSLeData data = BTCSCopyLEData(address, type);
            EXPECT_EQ(data.localStatus, kBTCSNotFound) << c.account;
            EXPECT_TRUE(data.local.empty()) << c.account;
            EXPECT_TRUE(data.damaged) << c.account;
        }
        // A write replaces the damaged item with a sound one.
        const std::vector<uint8_t> irk(16, 9);
        ASSERT_EQ(BTCSSetLEData(address, kUuid, 10, irk.data(), irk.size(), false), 0);
        EXPECT_EQ(BTCSCopyLEData(address, 10).local, irk) << c.account;
    }
    ASSERT_EQ(cs::addItem(cs::Query{cs::Store::System, kBTCSLocalGroup, "Public 00:00:00:00:00:00", false}, "x",
                          cs::kAccessibleAlways, cs::ItemAttributes{LeDeviceUuidString(kUuid), ""}),
              cs::Status::Ok);
    ASSERT_EQ(cs::addItem(cs::Query{cs::Store::System, kBTCSLocalGroup, "Public 00:11:22:33:44:99", false}, "x",
                          cs::kAccessibleAlways, cs::ItemAttributes{"not a uuid", ""}),
              cs::Status::Ok);
    auto listed = BTCSCopyLEAddresses(false);
    ASSERT_TRUE(listed);
    EXPECT_EQ(listed->size(), 1u) << "the zero address and the bad label are skipped";
}

// A device's classic item keeps each value under its kind's name as text;
// removing its last value removes the item.
TEST_F(CredstoreKeys, ClassicItemValuesAreMergedAndTheEmptyItemGoes) {
    const std::string account = "00:11:22:33:44:55";
    EXPECT_EQ(BTCSGetData(kBTCSWeaveAccIrk, account, nullptr), kBTCSInvalidKind);
    std::string text;
    EXPECT_EQ(BTCSGetData(kBTCSWeaveAccIrk, account, &text), kBTCSNoDeviceItem);
    EXPECT_EQ(BTCSSetData(3, account, "x"), kBTCSInvalidKind) << "two kind bits";
    ASSERT_EQ(BTCSSetData(kBTCSWeaveAccIrk, account, "AA-BB"), 0);
    ASSERT_EQ(BTCSSetData(kBTCSWeaveAccHint, account, "CC"), 0);
    EXPECT_EQ(BTCSGetData(kBTCSWeaveAccKey, account, &text), kBTCSNoValue);
    ASSERT_EQ(BTCSGetData(kBTCSWeaveAccIrk, account, &text), 0);
    EXPECT_EQ(text, "AA-BB");
    const auto stored = item(kBTCSClassicGroup, account);
    ASSERT_TRUE(stored && stored->secret);
    EXPECT_EQ(stored->accessGroup, kBTCSAccessGroup);
    auto dict = prim::cast<prim::Dictionary>(*prim::readPlist(*stored->secret));
    ASSERT_TRUE(dict);
    EXPECT_EQ(dict->getString("WeaveAccIRK"), "AA-BB");
    EXPECT_EQ(dict->getString("WeaveAccHint"), "CC");
    EXPECT_EQ(BTCSCopyDevices(), std::vector<std::string>{account});

    ASSERT_EQ(BTCSDeleteData(account, kBTCSWeaveAccIrk), 0);
    EXPECT_EQ(BTCSGetData(kBTCSWeaveAccIrk, account, &text), kBTCSNoValue);
    ASSERT_EQ(BTCSDeleteData(account, kBTCSWeaveAccHint), 0);
    EXPECT_FALSE(item(kBTCSClassicGroup, account)) << "nothing left in it";
    EXPECT_EQ(BTCSDeleteData(account, kBTCSWeaveAccHint), kBTCSNoDeviceItem);
}

// The accessory pairing keys: each type round-trips in its text form, and
// what cannot be read answers the key store's codes.
TEST_F(CredstoreKeys, WeaveKeysRoundTripAsTextAndBadTextIsMalformed) {
    const uint8_t address[6] = {0x00, 0x11, 0x22, 0x33, 0x44, 0x55};
    const std::string account = "00:11:22:33:44:55";
    KeyStore* store = KeyStore::instance();
    std::array<uint8_t, 16> key{};
    for (size_t i = 0; i < key.size(); ++i) key[i] = uint8_t(0xA0 + i);
    for (uint32_t type : {KeyStore::kWeaveKey, KeyStore::kWeaveHint, KeyStore::kWeaveIrk, KeyStore::kWeaveEncKey,
                          KeyStore::kWeaveRatchet}) {
        SCOPED_TRACE(type);
        ASSERT_EQ(store->writeWeaveKey(address, type, key.data()), 0);
        std::array<uint8_t, 16> out{};
        ASSERT_EQ(store->readWeaveKey(address, type, out.data()), 0);
        const size_t length = type == KeyStore::kWeaveRatchet ? 5 : 16;
        EXPECT_TRUE(std::equal(key.begin(), key.begin() + length, out.begin()));
        EXPECT_TRUE(std::all_of(out.begin() + length, out.end(), [](uint8_t b) { return b == 0; }));
    }
    std::string text;
    ASSERT_EQ(BTCSGetData(kBTCSWeaveAccRatchet, account, &text), 0);
    EXPECT_EQ(text, "A0-A1-A2-A3-a4") << "the last pair in lower case";
    ASSERT_EQ(BTCSGetData(kBTCSWeaveAccIrk, account, &text), 0);
    EXPECT_EQ(text, "A0-A1-A2-A3-A4-A5-A6-A7-A8-A9-AA-AB-AC-AD-AE-AF");
    EXPECT_EQ(store->devicesWithWeaveKeys(), (std::vector<std::array<uint8_t, 6>>{
                                                 {0x00, 0x11, 0x22, 0x33, 0x44, 0x55}}));

    const struct {
        const char* text;
        int32_t result;
    } reads[] = {
        {"  a0a1a2a3a4a5a6a7a8a9aaabacadaeaf trailing", 0}, // blanks, lower case, no dashes
        {"", 150},
        {"A0-A1-A2-A3-A4-A5-A6-A7-A8-A9-AA-AB-AC-AD-AE", 151}, // one byte short
        {"A0--A1-A2-A3-A4-A5-A6-A7-A8-A9-AA-AB-AC-AD-AE-AF", 151},
        {"G0-A1-A2-A3-A4-A5-A6-A7-A8-A9-AA-AB-AC-AD-AE-AF", 151},
    };
    for (const auto& r : reads) {
        SCOPED_TRACE(r.text);
        ASSERT_EQ(BTCSSetData(kBTCSWeaveAccIrk, account, r.text), 0);
        std::array<uint8_t, 16> out{};
        EXPECT_EQ(store->readWeaveKey(address, KeyStore::kWeaveIrk, out.data()), r.result);
        if (r.result == 0) EXPECT_EQ(out, key);
        else EXPECT_EQ(out, (std::array<uint8_t, 16>{})) << "nothing delivered";
    }
    std::array<uint8_t, 16> out{};
    EXPECT_EQ(store->readWeaveKey(address, 5, out.data()), 3);
    EXPECT_EQ(store->writeWeaveKey(address, 5, key.data()), 3);
    ASSERT_EQ(store->deleteWeaveKeys(address), 0);
    EXPECT_EQ(store->readWeaveKey(address, KeyStore::kWeaveKey, out.data()), 150);
    EXPECT_TRUE(store->devicesWithWeaveKeys().empty());
}

} // namespace
} // namespace kelp
