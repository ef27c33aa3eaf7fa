#include "bluetooth/server/pairing/key_store.h"

#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "bluetooth/server/le/credstore_keys.h"
#include "platform/credstore/credstore.h"
#include "platform/log/log.h"
#include "platform/primlib/plist.h"
#include "platform/primlib/values.h"
#include "platform/sandbox/sandbox.h"
#include "platform/testing/testing.h"

namespace kelp {
namespace {

namespace cs = tessel::credstore;
namespace prim = tessel::prim;

const uint8_t kDevice[6] = {0x00, 0x1B, 0xDC, 0x50, 0x00, 0x01};
const std::string kAccount = "00:1B:DC:50:00:01";
const uint8_t kLocal[6] = {0xC0, 0xFF, 0xEE, 0x00, 0x00, 0x01};
const uint8_t kKey[16] = {0x01, 0x23, 0x45, 0x67, 0x89, 0xAB, 0xCD, 0xEF,
                          0xFE, 0xDC, 0xBA, 0x98, 0x76, 0x54, 0x32, 0x10};

class KeyStoreTest : public ::testing::Test {
protected:
    void SetUp() override { std::filesystem::remove_all(cs::databasePath().parent_path()); }
    void TearDown() override { std::filesystem::remove_all(cs::databasePath().parent_path()); }

    KeyStore* store = KeyStore::instance();

    static std::string text(uint32_t kind) {
        char buffer[80] = {};
        uint32_t length = sizeof buffer;
        return BTCSGetData(kind, kAccount, buffer, &length) == 0 ? std::string(buffer) : std::string("<none>");
    }
};

TEST(KeyTexts, FormatAndParse) {
    EXPECT_EQ(KeyStoreFormatKeyText(kKey, 16), "01-23-45-67-89-AB-CD-EF-FE-DC-BA-98-76-54-32-10");
    const uint8_t ratchet[5] = {0xAB, 0xCD, 0xEF, 0x01, 0xAB};
    EXPECT_EQ(KeyStoreFormatKeyText(ratchet, 5), "AB-CD-EF-01-ab") << "the last pair in lower case";

    const struct {
        const char* text;
        bool parses;
    } cases[] = {
        {"01-23-45-67-89-AB-CD-EF-FE-DC-BA-98-76-54-32-10", true},
        {"01-23-45-67-89-ab-cd-ef-fe-dc-ba-98-76-54-32-10", true},
        {"   0123456789abcdefFEDCBA9876543210", true},
        {"01-23-45-67-89-AB-CD-EF-FE-DC-BA-98-76-54-32-10 and more", true},
        {"01-23-45-67-89-AB-CD-EF-FE-DC-BA-98-76-54-32-10-", true},
        {"01-23-45-67-89-AB-CD-EF-FE-DC-BA-98-76-54-32", false}, // one byte short
        {"01--23-45-67-89-AB-CD-EF-FE-DC-BA-98-76-54-32-10", false},
        {"01:23-45-67-89-AB-CD-EF-FE-DC-BA-98-76-54-32-10", false},
        {"0G-23-45-67-89-AB-CD-EF-FE-DC-BA-98-76-54-32-10", false},
        {"\t01-23-45-67-89-AB-CD-EF-FE-DC-BA-98-76-54-32-10", false}, // blanks are spaces only
        {"1-23-45-67-89-AB-CD-EF-FE-DC-BA-98-76-54-32-10", false},
        {"", false},
    };
    for (const auto& c : cases) {
        uint8_t out[16] = {};
        EXPECT_EQ(KeyStoreParseKeyText(c.text, out, 16), c.parses) << c.text;
        if (c.parses) EXPECT_EQ(std::memcmp(out, kKey, 16), 0) << c.text;
        else EXPECT_EQ(std::vector<uint8_t>(out, out + 16), std::vector<uint8_t>(16, 0)) << "nothing filled";
    }
    uint8_t five[5] = {};
    ASSERT_TRUE(KeyStoreParseKeyText("AB-CD-EF-01-ab", five, 5));
    EXPECT_EQ(std::memcmp(five, ratchet, 5), 0);
}

TEST(LinkKeyRecords, TypesAndEmptiness) {
    const char* names[] = {"Combo",        "Local",          "Remote",          "DebugCombo",   "UnAuthenticated",
                           "Authenticated", "ChangedCombo", "UnAuthComboP256", "AuthComboP256"};
    for (uint32_t t = 0; t < 9; ++t) {
        EXPECT_STREQ(LinkKeyTypeName(t), names[t]);
        uint32_t back = 99;
        EXPECT_TRUE(LinkKeyTypeFromName(names[t], &back));
        EXPECT_EQ(back, t);
    }
    EXPECT_EQ(LinkKeyTypeName(9), nullptr);
    EXPECT_FALSE(LinkKeyTypeFromName("combo", nullptr)) << "names match exactly";

    LinkKeyRecord empty;
    EXPECT_TRUE(empty.isEmpty());
    EXPECT_EQ(empty.getKeyType(), 0u);
    const LinkKeyRecord kept(kKey, 5);
    EXPECT_FALSE(kept.isEmpty());
    EXPECT_EQ(kept.getKeyType(), 5u);
    EXPECT_EQ(LinkKeyRecord(kKey, 9).getKeyType(), 0u) << "an unknown type is not taken";
    const LinkKeyRecord fromStack = LinkKeyRecord::fromStack(kKey, 12);
    EXPECT_EQ(fromStack.getKeyType(), 12u);
    EXPECT_EQ(fromStack.getKnownKeyType(), 4u);
    const uint8_t zero[16] = {};
    EXPECT_TRUE(LinkKeyRecord(zero, 5).isEmpty()) << "whatever the type";
    LinkKeyRecord copy;
    copy = kept;
    EXPECT_EQ(std::memcmp(copy.getKey(), kKey, 16), 0);
}

TEST_F(KeyStoreTest, LinkKeysRoundTripAsTheirTexts) {
    ASSERT_EQ(store->writeLinkKey(kLocal, kDevice, LinkKeyRecord(kKey, 8)), 0);
    EXPECT_EQ(text(kBTCSLinkKey), "01-23-45-67-89-AB-CD-EF-FE-DC-BA-98-76-54-32-10");
    EXPECT_EQ(text(kBTCSLinkKeyType), "AuthComboP256");
    EXPECT_EQ(text(kBTCSLocalAddress), "C0:FF:EE:00:00:01");
    LinkKeyRecord read;
    ASSERT_EQ(store->readLinkKey(kLocal, kDevice, &read), 0);
    EXPECT_EQ(std::memcmp(read.getKey(), kKey, 16), 0);
    EXPECT_EQ(read.getKeyType(), 8u);

    // A type the table does not know is stored as UnAuthenticated.
    ASSERT_EQ(store->writeLinkKey(kLocal, kDevice, LinkKeyRecord::fromStack(kKey, 9)), 0);
    EXPECT_EQ(text(kBTCSLinkKeyType), "UnAuthenticated");
}

// What is stored decides: each case writes the three texts as they are
// and reads with this controller's address.
TEST_F(KeyStoreTest, ReadingStoredLinkKeys) {
    const char* good = "01-23-45-67-89-AB-CD-EF-FE-DC-BA-98-76-54-32-10";
    const struct {
        const char* name;
        const char* key;
        const char* type;
        const char* local;
        int32_t result;
    } cases[] = {
        {"as written", good, "Combo", "C0:FF:EE:00:00:01", 0},
        {"lower case, blanks first", "  0123456789abcdeffedcba9876543210", "Combo", "C0:FF:EE:00:00:01", 0},
        {"no local address: any controller", good, "Combo", nullptr, 0},
        {"another controller", good, "Combo", "C0:FF:EE:00:00:02", 150},
        {"a bad character", "01-23-45-67-89-AB-CD-EF-FE-DC-BA-98-76-54-32-1X", "Combo", nullptr, 151},
        {"a type in other letter case", good, "combo", nullptr, 151},
        {"no type", good, nullptr, nullptr, 150},
        {"an empty key", "", "Combo", nullptr, 150},
        {"no key", nullptr, "Combo", nullptr, 150},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        (void)_BTCSDeleteItem(kAccount, nullptr, false);
        if (c.key) ASSERT_EQ(BTCSSetData(kBTCSLinkKey, kAccount, c.key), 0);
        if (c.type) ASSERT_EQ(BTCSSetData(kBTCSLinkKeyType, kAccount, c.type), 0);
        if (c.local) ASSERT_EQ(BTCSSetData(kBTCSLocalAddress, kAccount, c.local), 0);
        LinkKeyRecord read = LinkKeyRecord::fromStack(kKey, 77);
        EXPECT_EQ(store->readLinkKey(kLocal, kDevice, &read), c.result);
        if (c.result == 0) {
            EXPECT_EQ(std::memcmp(read.getKey(), kKey, 16), 0);
            EXPECT_EQ(read.getKeyType(), 0u);
        } else {
            EXPECT_EQ(read.getKeyType(), 77u) << "nothing delivered";
        }
    }
    LinkKeyRecord read;
    ASSERT_EQ(BTCSSetData(kBTCSLinkKey, kAccount, good), 0);
    ASSERT_EQ(BTCSSetData(kBTCSLocalAddress, kAccount, "C0:FF:EE:00:00:02"), 0);
    EXPECT_EQ(store->readLinkKey(kLocal, kDevice, nullptr), 150);
    EXPECT_EQ(store->readLinkKey(nullptr, kDevice, &read), 0) << "no controller given: no comparison";
}

// A malformed key text is reported by the device, never by its content.
TEST_F(KeyStoreTest, AMalformedKeyIsNeverLogged) {
    tessel::testing::FileMark log(tessel::log::logFilePath());
    const char* secret = "DE-AD-BE-EF-DE-AD-BE-EF-DE-AD-BE-EF-DE-AD-BE-ZZ";
    ASSERT_EQ(BTCSSetData(kBTCSLinkKey, kAccount, secret), 0);
    ASSERT_EQ(BTCSSetData(kBTCSLinkKeyType, kAccount, "Combo"), 0);
    LinkKeyRecord read;
    EXPECT_EQ(store->readLinkKey(kLocal, kDevice, &read), 151);
    ASSERT_EQ(store->writeLinkKey(kLocal, kDevice, LinkKeyRecord(kKey, 4)), 0);
    ASSERT_EQ(store->readLinkKey(kLocal, kDevice, &read), 0);
    EXPECT_TRUE(tessel::testing::waitFor([&] { return log.has("Malformed link key data for device"); }));
    EXPECT_FALSE(log.has("DE-AD-BE-EF"));
    EXPECT_FALSE(log.has("DEADBEEF"));
    EXPECT_FALSE(log.has("01-23-45-67"));
}

TEST_F(KeyStoreTest, AnAllZeroKeyDeletesTheLinkKey) {
    ASSERT_EQ(store->writePinCode(kDevice, PinCode("0000")), 0);
    ASSERT_EQ(store->writeLinkKey(kLocal, kDevice, LinkKeyRecord(kKey, 5)), 0);
    const uint8_t zero[16] = {};
    ASSERT_EQ(store->writeLinkKey(kLocal, kDevice, LinkKeyRecord(zero, 5)), 0);
    LinkKeyRecord read;
    EXPECT_EQ(store->readLinkKey(kLocal, kDevice, &read), 150);
    EXPECT_EQ(text(kBTCSLinkKey), "<none>");
    EXPECT_EQ(text(kBTCSLinkKeyType), "<none>");
    EXPECT_EQ(text(kBTCSPincode), "0000") << "the rest of the item stays";

    ASSERT_EQ(store->writeLinkKey(kLocal, kDevice, LinkKeyRecord(kKey, 5)), 0);
    ASSERT_EQ(store->deleteLinkKey(kLocal, kDevice), 0);
    EXPECT_EQ(store->readLinkKey(kLocal, kDevice, &read), 150);
    ASSERT_EQ(store->writeLinkKey(kLocal, kDevice, LinkKeyRecord(kKey, 5)), 0);
    store->deleteAllLinkKeys();
    EXPECT_EQ(store->readLinkKey(kLocal, kDevice, &read), 150);
}

// The three writes of a link key are separate; when the key's own write
// fails, the answer is that failure even though the local address was
// written after it. The store refuses items above 1 MiB: the item is made
// so full that same-length replacements fit and the new key text does not.
TEST_F(KeyStoreTest, AFailedKeyWriteIsNotAnsweredByTheAddressWrite) {
    constexpr size_t kStoreLimit = 1 << 20;
    auto dict = prim::Dictionary::make();
    dict->set("LinkKeyType", prim::String::make("Combo"));
    dict->set("LocalAddress", prim::String::make("C0:FF:EE:00:00:09"));
    size_t filler = kStoreLimit - 200;
    for (;;) {
        dict->set("Pincode", prim::String::make(std::string(filler, '7')));
        const size_t size = prim::writePlist(*dict, prim::PlistFormat::Binary)->size();
        if (size + 20 <= kStoreLimit) {
            filler += kStoreLimit - 20 - size;
            dict->set("Pincode", prim::String::make(std::string(filler, '7')));
            break;
        }
        filler -= size + 20 - kStoreLimit;
    }
    ASSERT_LE(prim::writePlist(*dict, prim::PlistFormat::Binary)->size(), kStoreLimit - 10);
    ASSERT_EQ(_BTCSSetData(kAccount, nullptr, *dict, nullptr, false), 0);

    const int32_t result = store->writeLinkKey(kLocal, kDevice, LinkKeyRecord(kKey, 0));
    EXPECT_NE(result, 0) << "the key was not stored";
    EXPECT_EQ(result, cs::kStatusParam);
    EXPECT_EQ(text(kBTCSLocalAddress), "C0:FF:EE:00:00:01") << "the address write itself went through";
    LinkKeyRecord read;
    EXPECT_EQ(store->readLinkKey(kLocal, kDevice, &read), 150);
}

TEST_F(KeyStoreTest, PinCodes) {
    PinCode pin;
    EXPECT_EQ(store->readPinCode(kDevice, &pin), 155) << "no item";
    ASSERT_EQ(store->writeLinkKey(kLocal, kDevice, LinkKeyRecord(kKey, 5)), 0);
    EXPECT_EQ(store->readPinCode(kDevice, &pin), 155) << "no PIN in the item";
    for (const char* text : {"0000", "1", "1234567890123456"}) {
        ASSERT_EQ(store->writePinCode(kDevice, PinCode(text)), 0) << text;
        ASSERT_EQ(store->readPinCode(kDevice, &pin), 0) << text;
        EXPECT_EQ(pin.toString(), text) << "the longest PIN reads back whole too";
    }
    ASSERT_EQ(store->deletePinCode(kDevice), 0);
    EXPECT_EQ(store->readPinCode(kDevice, &pin), 155);
    LinkKeyRecord read;
    EXPECT_EQ(store->readLinkKey(kLocal, kDevice, &read), 0) << "the link key stays";
    ASSERT_EQ(store->writePinCode(kDevice, PinCode("0000")), 0);
    store->deleteAllPinCodes();
    EXPECT_EQ(store->readPinCode(kDevice, &pin), 155);
    EXPECT_EQ(store->unsupportedOperation1(), 2);
    EXPECT_EQ(store->unsupportedOperation2(), 2);
}

TEST_F(KeyStoreTest, WeaveKeysRoundTripAsTextAndBadTextIsMalformed) {
    std::array<uint8_t, 16> key{};
    for (size_t i = 0; i < key.size(); ++i) key[i] = uint8_t(0xA0 + i);
    for (uint32_t type : {KeyStore::kWeaveKey, KeyStore::kWeaveHint, KeyStore::kWeaveIrk, KeyStore::kWeaveEncKey,
                          KeyStore::kWeaveRatchet}) {
        SCOPED_TRACE(type);
        ASSERT_EQ(store->writeWeaveKey(kDevice, type, key.data()), 0);
        std::array<uint8_t, 16> out{};
        ASSERT_EQ(store->readWeaveKey(kDevice, type, out.data()), 0);
        const size_t length = type == KeyStore::kWeaveRatchet ? 5 : 16;
        EXPECT_TRUE(std::equal(key.begin(), key.begin() + length, out.begin()));
        EXPECT_TRUE(std::all_of(out.begin() + length, out.end(), [](uint8_t b) { return b == 0; }));
    }
    const std::pair<uint32_t, const char*> names[] = {{kBTCSWeaveAccKey, "A0-A1-A2-A3-A4-A5-A6-A7-A8-A9-AA-AB-AC-AD-AE-AF"},
                                                      {kBTCSWeaveAccRatchet, "A0-A1-A2-A3-a4"}};
    for (const auto& [kind, expected] : names) EXPECT_EQ(text(kind), expected);
    EXPECT_EQ(store->devicesWithWeaveKeys(),
              (std::vector<std::array<uint8_t, 6>>{{0x00, 0x1B, 0xDC, 0x50, 0x00, 0x01}}));

    const struct {
        const char* text;
        int32_t result;
    } reads[] = {
        {"  a0a1a2a3a4a5a6a7a8a9aaabacadaeaf trailing", 0},
        {"", 150},
        {"A0-A1-A2-A3-A4-A5-A6-A7-A8-A9-AA-AB-AC-AD-AE", 151},
        {"A0--A1-A2-A3-A4-A5-A6-A7-A8-A9-AA-AB-AC-AD-AE-AF", 151},
        {"G0-A1-A2-A3-A4-A5-A6-A7-A8-A9-AA-AB-AC-AD-AE-AF", 151},
    };
    for (const auto& r : reads) {
        SCOPED_TRACE(r.text);
        ASSERT_EQ(BTCSSetData(kBTCSWeaveAccIrk, kAccount, r.text), 0);
        std::array<uint8_t, 16> out{};
        EXPECT_EQ(store->readWeaveKey(kDevice, KeyStore::kWeaveIrk, out.data()), r.result);
        if (r.result == 0) EXPECT_EQ(out, key);
        else EXPECT_EQ(out, (std::array<uint8_t, 16>{})) << "nothing delivered";
    }
    std::array<uint8_t, 16> out{};
    EXPECT_EQ(store->readWeaveKey(kDevice, 5, out.data()), 3);
    EXPECT_EQ(store->writeWeaveKey(kDevice, 5, key.data()), 3);
    ASSERT_EQ(store->deleteWeaveKeys(kDevice), 0);
    EXPECT_EQ(store->readWeaveKey(kDevice, KeyStore::kWeaveKey, out.data()), 150);
    EXPECT_TRUE(store->devicesWithWeaveKeys().empty());
}

// The keys of many devices go in one transaction, and a write of what an
// item holds already leaves it as it was (no new modification date).
TEST_F(KeyStoreTest, WeaveKeysAreWrittenOnlyWhenTheyChange) {
    auto modified = [](const std::string& account) {
        auto item = cs::copyItem(cs::Query{cs::Store::System, kBTCSClassicGroup, account, false}, false);
        return item ? item->modificationDate : -1.0;
    };
    std::array<uint8_t, 16> key{};
    for (size_t i = 0; i < key.size(); ++i) key[i] = uint8_t(0x30 + i);
    ASSERT_EQ(store->writeWeaveKey(kDevice, KeyStore::kWeaveIrk, key.data()), 0);
    const double first = modified(kAccount);
    ASSERT_GT(first, 0);
    ASSERT_EQ(store->writeWeaveKey(kDevice, KeyStore::kWeaveIrk, key.data()), 0);
    EXPECT_EQ(modified(kAccount), first) << "the same key again is no write";

    const uint8_t ratchet[5] = {1, 2, 3, 4, 5};
    std::vector<KeyStore::WeaveDeviceKeys> devices(3);
    for (size_t d = 0; d < devices.size(); ++d) {
        devices[d].address = {0x00, 0x1B, 0xDC, 0x50, 0x01, uint8_t(d)};
        for (uint32_t type = 0; type < 4; ++type) devices[d].keys[type] = key.data();
        devices[d].keys[KeyStore::kWeaveRatchet] = ratchet;
    }
    ASSERT_EQ(store->writeWeaveKeysOfDevices(devices), 0);
    std::vector<double> dates;
    for (const auto& d : devices) {
        const std::string account = BTCSAccountOf(d.address.data());
        for (uint32_t type = 0; type <= KeyStore::kWeaveRatchet; ++type) {
            SCOPED_TRACE(account + " type " + std::to_string(type));
            std::array<uint8_t, 16> out{};
            ASSERT_EQ(store->readWeaveKey(d.address.data(), type, out.data()), 0);
            EXPECT_TRUE(std::equal(out.begin(), out.begin() + (type == KeyStore::kWeaveRatchet ? 5 : 16),
                                   type == KeyStore::kWeaveRatchet ? ratchet : key.data()));
        }
        dates.push_back(modified(account));
    }
    const std::array<uint8_t, 16> other{0xEE};
    devices[1].keys[KeyStore::kWeaveHint] = other.data();
    ASSERT_EQ(store->writeWeaveKeysOfDevices(devices), 0);
    EXPECT_EQ(modified(BTCSAccountOf(devices[0].address.data())), dates[0]);
    EXPECT_GT(modified(BTCSAccountOf(devices[1].address.data())), dates[1]) << "the changed device is written";
    EXPECT_EQ(modified(BTCSAccountOf(devices[2].address.data())), dates[2]);
    std::array<uint8_t, 16> out{};
    ASSERT_EQ(store->readWeaveKey(devices[1].address.data(), KeyStore::kWeaveHint, out.data()), 0);
    EXPECT_EQ(out, other);
    ASSERT_EQ(store->readWeaveKey(devices[1].address.data(), KeyStore::kWeaveIrk, out.data()), 0);
    EXPECT_EQ(out, key) << "the other keys of the item stay";
}

TEST_F(KeyStoreTest, AnInvalidWeaveTypeNeverReachesTheStore) {
    std::array<uint8_t, 16> out{};
    EXPECT_EQ(store->readWeaveKey(kDevice, 5, out.data()), 3);
    EXPECT_FALSE(std::filesystem::exists(cs::databasePath())) << "not even opened";
}

TEST_F(KeyStoreTest, CloudMasterKeys) {
    uint8_t first[16], second[16];
    EXPECT_EQ(store->readCloudMasterKeys(first, second), 1);
    uint8_t a[16], b[16];
    std::memset(a, 0x11, 16);
    std::memset(b, 0x22, 16);
    ASSERT_EQ(store->writeCloudMasterKeys(a, b), 0);
    ASSERT_EQ(store->readCloudMasterKeys(first, second), 0);
    EXPECT_EQ(std::memcmp(first, a, 16), 0);
    EXPECT_EQ(std::memcmp(second, b, 16), 0);
    ASSERT_EQ(store->writeCloudMasterKeys(b, a), 0) << "replaces the pair";
    ASSERT_EQ(store->readCloudMasterKeys(first, second), 0);
    EXPECT_EQ(std::memcmp(first, b, 16), 0);

    const std::vector<uint8_t> short31(31, 0x33);
    ASSERT_EQ(BTCSSetGlobalData(kBTCSCloudMasterKeyRoot, short31.data(), short31.size()), 0);
    EXPECT_EQ(store->readCloudMasterKeys(first, second), 1) << "31 bytes are not two keys";
    EXPECT_EQ(store->deleteCloudMasterKeys(), 0);
    EXPECT_EQ(store->readCloudMasterKeys(first, second), 1);
}

TEST_F(KeyStoreTest, CloudFastConnectIrkAndAddress) {
    uint8_t irk[16] = {}, address[6] = {};
    EXPECT_EQ(store->readCloudFCIRKAddress(irk, address), 1);
    uint8_t newIrk[16];
    std::memset(newIrk, 0x5C, 16);
    const uint8_t newAddress[6] = {0xD0, 1, 2, 3, 4, 5};
    ASSERT_EQ(store->writeCloudFCIRKAddress(newIrk, newAddress), 0);
    ASSERT_EQ(store->readCloudFCIRKAddress(irk, address), 0);
    EXPECT_EQ(std::memcmp(irk, newIrk, 16), 0);
    EXPECT_EQ(std::memcmp(address, newAddress, 6), 0);

    // Without the address the IRK is still delivered, with the address
    // read's code.
    ASSERT_EQ(BTCSDeleteGlobalData(kBTCSCloudFcAddress), 0);
    std::memset(irk, 0, sizeof irk);
    std::memset(address, 0xEE, sizeof address);
    EXPECT_EQ(store->readCloudFCIRKAddress(irk, address), kBTCSNotFound);
    EXPECT_EQ(std::memcmp(irk, newIrk, 16), 0);
    EXPECT_EQ(address[0], 0xEE);

    ASSERT_EQ(store->writeCloudFCIRKAddress(newIrk, newAddress), 0);
    EXPECT_EQ(store->deleteCloudFCIRKAddress(), 0);
    size_t length = 0;
    uint8_t scratch[16];
    EXPECT_EQ(BTCSGetGlobalData(kBTCSCloudFcIrk, scratch, sizeof scratch, &length), kBTCSNotFound);
    EXPECT_EQ(BTCSGetGlobalData(kBTCSCloudFcAddress, scratch, sizeof scratch, &length), kBTCSNotFound);
}

TEST_F(KeyStoreTest, SandboxExtensionsPassThrough) {
    const std::string path = "/tmp/trace", token = "key-store-token", none;
    EXPECT_EQ(store->consumeSandboxExtension(&path, nullptr), 0);
    EXPECT_EQ(store->consumeSandboxExtension(nullptr, &token), 0);
    EXPECT_EQ(tessel::sandbox::grantedPath(token), "") << "nothing was asked";
    ASSERT_EQ(store->consumeSandboxExtension(&path, &token), 0);
    EXPECT_EQ(tessel::sandbox::grantedPath(token), path);
    const std::string elsewhere = "/tmp/elsewhere";
    EXPECT_EQ(store->consumeSandboxExtension(&elsewhere, &token), 1);
    EXPECT_EQ(store->consumeSandboxExtension(&path, &none), 1);
    EXPECT_EQ(store->releaseSandboxExtension(&token), 0);
    EXPECT_EQ(tessel::sandbox::grantedPath(token), "");
    EXPECT_EQ(store->releaseSandboxExtension(nullptr), 0);
}

} // namespace
} // namespace kelp
