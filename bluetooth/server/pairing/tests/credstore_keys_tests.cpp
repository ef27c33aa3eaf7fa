#include "bluetooth/server/le/credstore_keys.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <array>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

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
const std::string kAccount = "00:11:22:33:44:55";

std::string plist(const prim::Ref<prim::Dictionary>& dict) {
    auto bytes = prim::writePlist(*dict, prim::PlistFormat::Binary).value();
    return std::string(bytes.begin(), bytes.end());
}

// Every case starts with an empty store on a device unlocked since boot.
class CredstoreKeys : public ::testing::Test {
protected:
    void SetUp() override {
        std::filesystem::remove_all(cs::databasePath().parent_path());
        ASSERT_TRUE(tessel::lockvault::setLockState(tessel::lockvault::kLockStateUnlocked));
    }
    void TearDown() override {
        BTCSSetDeviceLookup(nullptr);
        std::filesystem::remove_all(cs::databasePath().parent_path());
    }

    static std::optional<cs::Item> item(const char* group, const std::string& account) {
        return cs::copyItem(cs::Query{cs::Store::System, group, account, std::nullopt}, true);
    }
    static prim::Ref<prim::Dictionary> dictOf(const char* group, const std::string& account) {
        auto stored = item(group, account);
        if (!stored || !stored->secret) return nullptr;
        return prim::cast<prim::Dictionary>(*prim::readPlist(*stored->secret));
    }
    static void putRaw(const char* group, const std::string& account, std::string_view secret, bool sync,
                       const char* accessGroup = kBTCSAccessGroup) {
        ASSERT_EQ(cs::addItem(cs::Query{cs::Store::System, group, account, sync}, secret, cs::kAccessibleAlways,
                              cs::ItemAttributes{LeDeviceUuidString(kUuid), accessGroup}),
                  cs::Status::Ok);
    }
    static std::string getText(uint32_t kind, const std::string& account, int32_t* status, uint32_t capacity = 64) {
        std::vector<char> buffer(capacity + 1, 'x');
        uint32_t length = capacity;
        *status = BTCSGetData(kind, account, buffer.data(), &length);
        return std::string(buffer.data(), strnlen(buffer.data(), capacity));
    }
    // Makes the store unusable: its database path becomes a directory.
    static void breakTheStore() {
        std::filesystem::remove_all(cs::databasePath().parent_path());
        std::filesystem::create_directories(cs::databasePath());
    }
};

// The three tables of names: classic kinds, LE indexes, global kinds.
TEST_F(CredstoreKeys, NamesOfKindsAndIndexes) {
    const std::pair<uint32_t, const char*> classic[] = {
        {1, "Pincode"},       {2, "LinkKey"},        {4, "LinkKeyType"},  {8, "LocalAddress"},
        {16, "WeaveAccIRK"},  {32, "WeaveAccEncKey"}, {64, "WeaveAccKey"}, {128, "WeaveAccHint"},
        {256, "WeaveAccRachet"}};
    for (const auto& [kind, name] : classic) EXPECT_STREQ(BTCSClassicKeyName(kind), name) << kind;
    for (uint32_t kind : {0u, 3u, 6u, 512u, 0x80000000u}) EXPECT_EQ(BTCSClassicKeyName(kind), nullptr) << kind;

    const struct {
        int32_t index;
        const char* container;
        const char* name;
    } le[] = {{0, "Remote Encryption", "Long-term Key"},     {1, "Remote Encryption", "Long-term Key Length"},
              {2, "Remote Encryption", "Long-term Key Type"}, {3, "Remote Encryption", "Encrypted Diversifier"},
              {4, "Remote Encryption", "Random Number"},     {5, "Local Encryption", "Long-term Key"},
              {9, "Local Encryption", "Random Number"},      {10, nullptr, "Remote IRK"},
              {12, nullptr, "Remote CSRK"},                  {13, nullptr, "Local CSRK"},
              {14, nullptr, "Local Sign Counter"},           {15, nullptr, "Remote Sign Counter"},
              {16, nullptr, "Derive LKLTK"}};
    for (const auto& r : le) {
        EXPECT_STREQ(BTCSCopyLEKeyName(r.index), r.name) << r.index;
        // The key is stored under its name, in its container of the device's item.
        const uint8_t byte = uint8_t(r.index);
        ASSERT_EQ(BTCSSetLEData(kAddress, kUuid, r.index, &byte, 1, false), 0) << r.index;
        auto dict = dictOf(kBTCSLocalGroup, LeAddressToString(kAddress));
        ASSERT_TRUE(dict) << r.index;
        auto place = r.container ? dict->getDict(r.container) : dict;
        ASSERT_TRUE(place) << r.index;
        auto stored = place->getData(r.name);
        ASSERT_TRUE(stored) << r.index;
        EXPECT_EQ(stored->vector(), std::vector<uint8_t>{byte}) << r.index;
    }
    for (int32_t index : {-1, 11, 17, 99}) EXPECT_EQ(BTCSCopyLEKeyName(index), nullptr) << index;

    const std::pair<int32_t, const char*> global[] = {
        {1, "Encryption Root"},       {2, "Identity Root"},         {4, "Cloud Master Key Root"},
        {5, "Cloud Private Key Root"}, {6, "Cloud Public Key Root"}, {7, "Cloud Nonce Root"},
        {8, "Cloud FC IRK"},          {9, "Cloud FC Address"}};
    for (const auto& [kind, name] : global) EXPECT_STREQ(BTCSGlobalKeyName(kind), name) << kind;
    for (int32_t kind : {0, 3, 10, -1}) EXPECT_EQ(BTCSGlobalKeyName(kind), nullptr) << kind;
}

// A classic item: one binary property list of texts under the kinds'
// names, with every attribute the store is asked for.
TEST_F(CredstoreKeys, ClassicValuesMergeIntoOneItem) {
    for (uint32_t kind : {0u, 3u, 512u}) EXPECT_EQ(BTCSSetData(kind, kAccount, "x"), kBTCSInvalidKind) << kind;
    EXPECT_FALSE(item(kBTCSClassicGroup, kAccount)) << "an invalid kind writes nothing";

    ASSERT_EQ(BTCSSetData(kBTCSPincode, kAccount, "0000"), 0);
    ASSERT_EQ(BTCSSetData(kBTCSLinkKeyType, kAccount, "Authenticated"), 0);
    ASSERT_EQ(BTCSSetData(kBTCSPincode, kAccount, "1234"), 0) << "replaces";
    auto stored = item(kBTCSClassicGroup, kAccount);
    ASSERT_TRUE(stored);
    EXPECT_EQ(stored->accessGroup, kBTCSAccessGroup);
    EXPECT_FALSE(stored->synchronizable);
    EXPECT_EQ(stored->accessible, cs::kAccessibleAlwaysThisDeviceOnly);
    EXPECT_EQ(stored->label, "");
    EXPECT_EQ(stored->syncViewHint, "");
    cs::Item copy = *stored;
    EXPECT_EQ(prim::readPlist(*copy.secret).ok(), true);
    auto dict = dictOf(kBTCSClassicGroup, kAccount);
    ASSERT_TRUE(dict);
    EXPECT_EQ(dict->size(), 2u);
    EXPECT_EQ(dict->getString("Pincode"), "1234");
    EXPECT_EQ(dict->getString("LinkKeyType"), "Authenticated");

    int32_t status = 0;
    EXPECT_EQ(getText(kBTCSPincode, kAccount, &status), "1234");
    EXPECT_EQ(status, 0);
}

TEST_F(CredstoreKeys, ClassicReadsOfWhatIsNotThere) {
    int32_t status = 0;
    char buffer[16] = "junk";
    uint32_t length = sizeof buffer;
    EXPECT_EQ(BTCSGetData(kBTCSLinkKey, kAccount, buffer, &length), kBTCSNoDeviceItem);
    EXPECT_EQ(length, 0u);
    EXPECT_EQ(buffer[0], '\0');

    ASSERT_EQ(BTCSSetData(kBTCSPincode, kAccount, "0000"), 0);
    length = sizeof buffer;
    std::strcpy(buffer, "junk");
    EXPECT_EQ(BTCSGetData(kBTCSLinkKey, kAccount, buffer, &length), kBTCSNoValue);
    EXPECT_EQ(length, 0u);
    EXPECT_EQ(buffer[0], '\0');
    getText(3, kAccount, &status);
    EXPECT_EQ(status, kBTCSInvalidKind);

    // A value that is not text counts as missing; data that is no
    // dictionary reads as no item at all.
    auto dict = prim::Dictionary::make();
    dict->set("LinkKey", prim::Data::make(std::vector<uint8_t>(16, 1)));
    putRaw(kBTCSClassicGroup, "00:11:22:33:44:56", plist(dict), false);
    EXPECT_EQ(getText(kBTCSLinkKey, "00:11:22:33:44:56", &status), "");
    EXPECT_EQ(status, kBTCSNoValue);
    putRaw(kBTCSClassicGroup, "00:11:22:33:44:57", "not a property list", false);
    getText(kBTCSLinkKey, "00:11:22:33:44:57", &status);
    EXPECT_EQ(status, kBTCSNoDeviceItem);
    ASSERT_EQ(BTCSSetData(kBTCSPincode, "00:11:22:33:44:57", "4321"), 0) << "a write replaces the damaged item";
    EXPECT_EQ(getText(kBTCSPincode, "00:11:22:33:44:57", &status), "4321");
}

// The reported length is the text's in characters; a text that does not
// fit with its terminator is never delivered in part.
TEST_F(CredstoreKeys, ClassicTextsAndTheBuffer) {
    ASSERT_EQ(BTCSSetData(kBTCSPincode, kAccount, "12345678"), 0);
    const struct {
        uint32_t capacity;
        const char* text;
    } cases[] = {{9, "12345678"}, {64, "12345678"}, {8, ""}, {1, ""}};
    for (const auto& c : cases) {
        std::vector<char> buffer(c.capacity, 'x');
        uint32_t length = c.capacity;
        ASSERT_EQ(BTCSGetData(kBTCSPincode, kAccount, buffer.data(), &length), 0) << c.capacity;
        EXPECT_EQ(std::string(buffer.data()), c.text) << c.capacity;
        EXPECT_EQ(length, 8u) << c.capacity;
    }
    ASSERT_EQ(BTCSSetData(kBTCSPincode, kAccount, "\xC3\xA9t\xC3\xA9"), 0); // two-byte characters
    char buffer[16];
    uint32_t length = sizeof buffer;
    ASSERT_EQ(BTCSGetData(kBTCSPincode, kAccount, buffer, &length), 0);
    EXPECT_EQ(length, 3u);
    EXPECT_STREQ(buffer, "\xC3\xA9t\xC3\xA9");
}

// Removing values by mask: the local address goes only when it is the last.
TEST_F(CredstoreKeys, DeletingByMask) {
    using Values = std::map<std::string, std::string>;
    const Values key = {{"LinkKey", "K"}, {"LinkKeyType", "Combo"}, {"LocalAddress", "AA:BB:CC:DD:EE:FF"}};
    Values keyAndPin = key;
    keyAndPin["Pincode"] = "0000";
    const struct {
        const char* name;
        Values before;
        uint32_t mask;
        bool itemLeft;
        Values after;
    } cases[] = {
        {"link key only", key, 6, false, {}},
        {"with a PIN", keyAndPin, 6, true, {{"Pincode", "0000"}, {"LocalAddress", "AA:BB:CC:DD:EE:FF"}}},
        {"mask 8 keeps the address", keyAndPin, 8, true, keyAndPin},
        {"everything", keyAndPin, 0x1FF, false, {}},
        {"Weave keys", {{"WeaveAccIRK", "I"}, {"WeaveAccRachet", "R"}, {"Pincode", "1"}}, 496, true, {{"Pincode", "1"}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto dict = prim::Dictionary::make();
        for (const auto& [k, v] : c.before) dict->set(k, prim::String::make(v));
        ASSERT_EQ(_BTCSSetData(kAccount, nullptr, *dict, nullptr, false), 0);
        EXPECT_EQ(BTCSDeleteData(kAccount, c.mask), 0);
        auto left = dictOf(kBTCSClassicGroup, kAccount);
        ASSERT_EQ(bool(left), c.itemLeft);
        if (left) {
            Values after;
            for (const auto& key : left->keys()) {
                const std::string name = prim::cast<prim::String>(key)->value();
                after[name] = left->getString(name).value_or("?");
            }
            EXPECT_EQ(after, c.after);
        }
        (void)_BTCSDeleteItem(kAccount, nullptr, false);
    }
    EXPECT_EQ(BTCSDeleteData(kAccount, 6), kBTCSNoDeviceItem);
}

TEST_F(CredstoreKeys, EveryClassicItemIsListedAndCleared) {
    const std::vector<std::string> accounts = {"00:11:22:33:44:01", "00:11:22:33:44:02", "not an address"};
    for (const auto& account : accounts) {
        ASSERT_EQ(BTCSSetData(kBTCSPincode, account, "0000"), 0);
        ASSERT_EQ(BTCSSetData(kBTCSLinkKey, account, "K"), 0);
    }
    // A foreign group's copy of one account does not list it twice.
    auto dict = prim::Dictionary::make();
    dict->set("Pincode", prim::String::make("9"));
    putRaw(kBTCSClassicGroup, "00:11:22:33:44:01", plist(dict), false, "com.other");
    const auto addresses = BTCSCopyDeviceAddresses();
    ASSERT_EQ(addresses.size(), 2u);
    EXPECT_EQ(addresses[1], (std::array<uint8_t, 6>{0x00, 0x11, 0x22, 0x33, 0x44, 0x02}));

    std::vector<std::array<uint8_t, 6>> asked;
    static Device* const kDevice = reinterpret_cast<Device*>(0x1000);
    BTCSSetDeviceLookup([&](const uint8_t* a) {
        asked.push_back({a[0], a[1], a[2], a[3], a[4], a[5]});
        return kDevice;
    });
    std::vector<Device*> devices;
    BTCSCopyDevices(devices);
    EXPECT_EQ(devices, (std::vector<Device*>{kDevice, kDevice}));
    EXPECT_EQ(asked, addresses);

    BTCSDeleteDataForAllDevices(kBTCSPincode);
    int32_t status = 0;
    for (const auto& account : accounts) {
        getText(kBTCSPincode, account, &status);
        EXPECT_EQ(status, kBTCSNoValue) << account;
        EXPECT_EQ(getText(kBTCSLinkKey, account, &status), "K") << account;
    }
}

TEST_F(CredstoreKeys, AddressTexts) {
    const struct {
        const char* text;
        bool parses;
    } cases[] = {{"00:1B:DC:50:00:01", true}, {"00:1b:dc:50:00:01", true}, {" 00:1B:DC:50:00:01 ", true},
                 {"001BDC500001", true},      {"00:1B:DC:50:00", false},   {"00:1B:DC:50:00:01:02", false},
                 {"00:1B:DC:50:00:0G", false}, {":00:1B:DC:50:00:01", false}, {"", false}};
    for (const auto& c : cases) {
        uint8_t address[6] = {};
        EXPECT_EQ(BTCSAddressFromString(c.text, address), c.parses) << c.text;
        if (c.parses) EXPECT_EQ(BTCSAccountOf(address), "00:1B:DC:50:00:01") << c.text;
    }
}

// An item another access group holds is moved into ours before its data
// are used; when ours exists already, the foreign copy goes and ours is read.
TEST_F(CredstoreKeys, ForeignAccessGroupsAreRepaired) {
    auto foreign = prim::Dictionary::make();
    foreign->set("Pincode", prim::String::make("1111"));
    putRaw(kBTCSClassicGroup, kAccount, plist(foreign), false, "com.other.app");
    int32_t status = 0;
    EXPECT_EQ(getText(kBTCSPincode, kAccount, &status), "1111");
    EXPECT_EQ(status, 0);
    auto moved = item(kBTCSClassicGroup, kAccount);
    ASSERT_TRUE(moved);
    EXPECT_EQ(moved->accessGroup, kBTCSAccessGroup);

    // Case apart, the group is ours: nothing moves.
    const std::string other = "00:11:22:33:44:66";
    putRaw(kBTCSClassicGroup, other, plist(foreign), false, "COM.CORVEX.BLUETOOTH");
    EXPECT_EQ(getText(kBTCSPincode, other, &status), "1111");
    EXPECT_EQ(item(kBTCSClassicGroup, other)->accessGroup, "COM.CORVEX.BLUETOOTH");

    // Both: ours wins, the foreign one is deleted, ours is kept.
    const std::string both = "00:11:22:33:44:77";
    auto ours = prim::Dictionary::make();
    ours->set("Pincode", prim::String::make("2222"));
    putRaw(kBTCSClassicGroup, both, plist(foreign), false, "com.another.app");
    putRaw(kBTCSClassicGroup, both, plist(ours), false);
    EXPECT_EQ(getText(kBTCSPincode, both, &status), "2222");
    EXPECT_EQ(status, 0);
    auto all = cs::copyAllItems(cs::Query{cs::Store::System, kBTCSClassicGroup, both, std::nullopt});
    ASSERT_EQ(all.size(), 1u);
    EXPECT_EQ(all[0].accessGroup, kBTCSAccessGroup);
}

// A store that cannot be used stops every operation at once: nothing is
// written, and no caller reads it as a missing key.
TEST_F(CredstoreKeys, AnUnusableStoreAbortsEveryOperation) {
    breakTheStore();
    int32_t status = 0;
    getText(kBTCSPincode, kAccount, &status);
    EXPECT_EQ(status, kBTCSUpgradePending);
    EXPECT_EQ(BTCSSetData(kBTCSPincode, kAccount, "0000"), kBTCSUpgradePending);
    EXPECT_EQ(BTCSDeleteData(kAccount, 1), kBTCSUpgradePending);
    uint8_t out[16];
    size_t length = 0;
    EXPECT_EQ(BTCSGetGlobalData(kBTCSIdentityRoot, out, sizeof out, &length), kBTCSUpgradePending);
    const std::vector<uint8_t> irk(16, 1);
    EXPECT_EQ(BTCSSetLEData(kAddress, kUuid, 10, irk.data(), irk.size(), false), kBTCSUpgradePending);
    BTCSLeData read = BTCSCopyLEData(kAddress, 10);
    EXPECT_EQ(read.localStatus, kBTCSUpgradePending);
    EXPECT_FALSE(BTCSCopyLEAddresses(false)) << "no listing, not an empty one";
}

// A write the store refuses is answered as the failure it is. Here the
// global item sits in another program's access group, so ours cannot be
// updated.
TEST_F(CredstoreKeys, AFailedUpdateIsNoSuccess) {
    auto dict = prim::Dictionary::make();
    dict->set("KEY", prim::Data::make(std::vector<uint8_t>(16, 0xAA)));
    putRaw(kBTCSGlobalGroup, "Identity Root", plist(dict), false, "com.other.app");
    const std::vector<uint8_t> root(16, 0x55);
    const int32_t status = BTCSSetGlobalData(kBTCSIdentityRoot, root.data(), root.size());
    EXPECT_EQ(status, cs::kStatusItemNotFound);
    auto stored = dictOf(kBTCSGlobalGroup, "Identity Root");
    ASSERT_TRUE(stored);
    EXPECT_EQ(stored->getData("KEY")->vector(), std::vector<uint8_t>(16, 0xAA)) << "nothing was written";

    // Read first (which moves the item into our group), the write succeeds.
    uint8_t out[16];
    size_t length = 0;
    ASSERT_EQ(BTCSGetGlobalData(kBTCSIdentityRoot, out, sizeof out, &length), 0);
    EXPECT_EQ(BTCSSetGlobalData(kBTCSIdentityRoot, root.data(), root.size()), 0);
    ASSERT_EQ(BTCSGetGlobalData(kBTCSIdentityRoot, out, sizeof out, &length), 0);
    EXPECT_EQ(std::vector<uint8_t>(out, out + length), root);
}

TEST_F(CredstoreKeys, EmptyDictionariesAreNeverWritten) {
    auto empty = prim::Dictionary::make();
    EXPECT_EQ(_BTCSSetData(kAccount, nullptr, *empty, nullptr, false), cs::kStatusItemNotFound);
    EXPECT_FALSE(item(kBTCSClassicGroup, kAccount));
    ASSERT_EQ(BTCSSetData(kBTCSPincode, kAccount, "0000"), 0);
    EXPECT_EQ(_BTCSSetData(kAccount, nullptr, *empty, nullptr, false), 0);
    EXPECT_TRUE(dictOf(kBTCSClassicGroup, kAccount)->getString("Pincode")) << "not emptied";
    EXPECT_EQ(_BTCSSetData("", nullptr, *empty, nullptr, false), kBTCSQueryFailed);
}

TEST_F(CredstoreKeys, GlobalKeys) {
    const std::vector<uint8_t> root(16, 0xA5);
    uint8_t out[96] = {};
    size_t length = 99;
    EXPECT_EQ(BTCSGetGlobalData(kBTCSIdentityRoot, out, sizeof out, &length), kBTCSNotFound);
    ASSERT_EQ(BTCSSetGlobalData(kBTCSIdentityRoot, root.data(), root.size()), 0);
    ASSERT_EQ(BTCSGetGlobalData(kBTCSIdentityRoot, out, sizeof out, &length), 0);
    EXPECT_EQ(std::vector<uint8_t>(out, out + length), root);
    EXPECT_EQ(BTCSGetGlobalData(kBTCSEncryptionRoot, out, sizeof out, &length), kBTCSNotFound) << "kinds are apart";

    // More than the buffer holds: the buffer's worth, and the whole length.
    uint8_t small[8] = {};
    ASSERT_EQ(BTCSGetGlobalData(kBTCSIdentityRoot, small, sizeof small, &length), 0);
    EXPECT_EQ(length, 16u);
    EXPECT_EQ(std::vector<uint8_t>(small, small + 8), std::vector<uint8_t>(8, 0xA5));

    auto stored = item(kBTCSGlobalGroup, "Identity Root");
    ASSERT_TRUE(stored);
    EXPECT_EQ(stored->accessGroup, kBTCSAccessGroup);
    EXPECT_FALSE(stored->synchronizable);
    auto dict = dictOf(kBTCSGlobalGroup, "Identity Root");
    ASSERT_TRUE(dict && dict->getData("KEY"));
    EXPECT_EQ(dict->getData("KEY")->vector(), root);

    for (int32_t kind : {0, 3, 10, -1}) {
        EXPECT_EQ(BTCSSetGlobalData(kind, root.data(), root.size()), kBTCSInvalidKind) << kind;
        EXPECT_EQ(BTCSGetGlobalData(kind, out, sizeof out, &length), kBTCSInvalidKind) << kind;
        EXPECT_EQ(BTCSDeleteGlobalData(kind), kBTCSInvalidKind) << kind;
    }
    const uint8_t address[6] = {1, 2, 3, 4, 5, 6};
    ASSERT_EQ(BTCSSetGlobalData(kBTCSCloudFcIrk, root.data(), root.size()), 0);
    ASSERT_EQ(BTCSSetGlobalData(kBTCSCloudFcAddress, address, sizeof address), 0);
    for (int32_t kind : {kBTCSCloudFcIrk, kBTCSCloudFcAddress}) {
        EXPECT_EQ(BTCSDeleteGlobalData(kind), 0) << kind;
        EXPECT_EQ(BTCSGetGlobalData(kind, out, sizeof out, &length), kBTCSNotFound) << kind;
        EXPECT_FALSE(item(kBTCSGlobalGroup, BTCSGlobalKeyName(kind))) << kind;
    }
}

TEST_F(CredstoreKeys, DamagedGlobalItemsAreMissing) {
    auto notData = prim::Dictionary::make();
    notData->set("KEY", prim::String::make("text"));
    const std::pair<const char*, std::string> cases[] = {{"Encryption Root", "not a property list"},
                                                         {"Identity Root", plist(notData)},
                                                         {"Cloud Nonce Root", plist(prim::Dictionary::make())}};
    for (const auto& [account, secret] : cases) putRaw(kBTCSGlobalGroup, account, secret, false);
    for (int32_t kind : {kBTCSEncryptionRoot, kBTCSIdentityRoot, kBTCSCloudNonceRoot}) {
        uint8_t out[16];
        size_t length = 0;
        EXPECT_EQ(BTCSGetGlobalData(kind, out, sizeof out, &length), kBTCSNotFound) << kind;
        EXPECT_EQ(length, 0u) << kind;
    }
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
    EXPECT_EQ(stored->accessible, cs::kAccessibleAlwaysThisDeviceOnly);
    EXPECT_FALSE(stored->synchronizable);
    auto dict = dictOf(kBTCSLocalGroup, LeAddressToString(kAddress));
    ASSERT_TRUE(dict);
    ASSERT_TRUE(dict->getDict("Remote Encryption"));
    EXPECT_EQ(dict->getDict("Remote Encryption")->getData("Long-term Key")->vector(), ltk);
    EXPECT_EQ(dict->getDict("Remote Encryption")->getData("Encrypted Diversifier")->vector(), ediv);
    EXPECT_EQ(dict->getDict("Local Encryption")->getData("Long-term Key Type")->vector(), type);
    EXPECT_EQ(dict->getData("Remote IRK")->vector(), irk);

    BTCSLeData read = BTCSCopyLEData(kAddress, 10);
    EXPECT_EQ(read.localStatus, 0);
    EXPECT_EQ(read.local, irk);
    EXPECT_EQ(read.syncedStatus, kBTCSItemNotFound);
    std::vector<uint8_t> one;
    EXPECT_EQ(_BTCSCopyLEData(kAddress, 3, &one, kBTCSLocalGroup, false), 0);
    EXPECT_EQ(one, ediv);
    BTCSLeData absent = BTCSCopyLEData(kAddress, 5);
    EXPECT_EQ(absent.localStatus, 0) << "the item is there, the key is not";
    EXPECT_TRUE(absent.local.empty());

    auto listed = BTCSCopyLocalLEAddresses();
    ASSERT_TRUE(listed);
    ASSERT_EQ(listed->size(), 1u);
    EXPECT_EQ(listed->at(kAddress), kUuid);
    EXPECT_EQ(BTCSCopyLEAddresses(false)->at(kUuid), kAddress);

    // Removing a key whose nested place is missing changes nothing.
    ASSERT_EQ(BTCSSetLEData(kAddress, kUuid, 9, nullptr, 0, false), 0);
    // Removing every key deletes the item.
    for (int32_t t : {0, 3, 7}) ASSERT_EQ(BTCSSetLEData(kAddress, kUuid, t, nullptr, 0, false), 0);
    EXPECT_TRUE(item(kBTCSLocalGroup, LeAddressToString(kAddress))) << "the IRK is left";
    ASSERT_EQ(BTCSSetLEData(kAddress, kUuid, 10, nullptr, 0, false), 0);
    auto left = dictOf(kBTCSLocalGroup, LeAddressToString(kAddress));
    ASSERT_TRUE(left) << "the emptied nested dictionaries are kept";
    EXPECT_FALSE(left->contains("Remote IRK"));
}

TEST_F(CredstoreKeys, AnItemWithNothingLeftIsDeleted) {
    const std::vector<uint8_t> irk(16, 0x77);
    ASSERT_EQ(BTCSSetLEData(kAddress, kUuid, 10, irk.data(), irk.size(), false), 0);
    ASSERT_EQ(BTCSSetLEData(kAddress, kUuid, 10, nullptr, 0, false), 0);
    EXPECT_FALSE(item(kBTCSLocalGroup, LeAddressToString(kAddress)));
    EXPECT_EQ(BTCSSetLEData(kAddress, kUuid, 12, nullptr, 0, false), cs::kStatusItemNotFound) << "nothing to delete";
}

TEST_F(CredstoreKeys, OnlyTheRemoteIrkGoesToTheSynchronizableGroup) {
    const std::vector<uint8_t> irk(16, 0x42), ltk(16, 0x01);
    ASSERT_EQ(BTCSSetLEData(kAddress, kUuid, 10, irk.data(), irk.size(), true), 0);
    auto synced = item(kBTCSSyncGroup, LeAddressToString(kAddress));
    ASSERT_TRUE(synced);
    EXPECT_TRUE(synced->synchronizable);
    EXPECT_EQ(synced->syncViewHint, kBTCSSyncViewHint);
    EXPECT_EQ(synced->accessible, cs::kAccessibleAlways);
    BTCSLeData irkData = BTCSCopyLEData(kAddress, 10);
    EXPECT_EQ(irkData.syncedStatus, 0);
    EXPECT_EQ(irkData.synced, irk);
    EXPECT_EQ(irkData.localStatus, kBTCSItemNotFound);
    EXPECT_TRUE(irkData.local.empty());
    ASSERT_TRUE(BTCSCopySyncedLEAddresses());
    EXPECT_EQ(BTCSCopySyncedLEAddresses()->size(), 1u);

    // Any other index asked for as synchronizable lands in the local item,
    // where it is read back.
    ASSERT_EQ(BTCSSetLEData(kAddress, kUuid, 0, ltk.data(), ltk.size(), true), 0);
    auto local = cs::copyItem(cs::Query{cs::Store::System, kBTCSLocalGroup, LeAddressToString(kAddress), std::nullopt},
                              false);
    ASSERT_TRUE(local);
    EXPECT_FALSE(local->synchronizable);
    EXPECT_EQ(BTCSCopyLEData(kAddress, 0).local, ltk);

    EXPECT_EQ(BTCSDeleteLEData(kAddress), 0);
    EXPECT_FALSE(item(kBTCSSyncGroup, LeAddressToString(kAddress)));
    EXPECT_EQ(BTCSDeleteLEData(kAddress), cs::kStatusItemNotFound) << "the second deletion's code";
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
    auto stringIrk = prim::Dictionary::make();
    stringIrk->set("Remote IRK", "a string, not data");
    auto dataContainer = prim::Dictionary::make();
    dataContainer->set("Remote Encryption", prim::Data::make(std::vector<uint8_t>(16, 1)));
    const struct {
        const char* account;
        std::string secret;
    } cases[] = {
        {"Public 00:11:22:33:44:55", "garbage"},
        {"Public 00:11:22:33:44:56", plist(stringIrk)},
        {"Public 00:11:22:33:44:57", plist(dataContainer)},
    };
    for (const auto& c : cases) {
        putRaw(kBTCSLocalGroup, c.account, c.secret, false);
        const uint64_t address = LeAddressFromText(c.account);
        for (int32_t type : {0, 10}) {
            BTCSLeData data = BTCSCopyLEData(address, type);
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
    auto listed = BTCSCopyLocalLEAddresses();
    ASSERT_TRUE(listed);
    EXPECT_EQ(listed->size(), 3u) << "the zero address and the bad label are skipped";
}

} // namespace
} // namespace kelp
