// LE device manager: address tracking and device UUIDs, the memory limit
// with the LE device cache behind it, names, and damaged cache rows.
#include "bluetooth/server/le/le_device_manager.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <sqlite3.h>
#include <stdlib.h>

#include <filesystem>

#include "bluetooth/server/core/debug_settings.h"
#include "bluetooth/stack/hci/hci.h"
#include "bluetooth/server/le/tests/le_test_devices.h"

namespace kelp {
namespace {

constexpr uint64_t kPublic = 0x00'0011'2233'4455ull;
constexpr uint64_t kStatic = 0x01'C011'2233'4455ull;    // random static (top bits 11)
constexpr uint64_t kPrivate = 0x01'4011'2233'4455ull;   // resolvable private (01)
constexpr uint64_t kReserved = 0x01'8011'2233'4455ull;  // random, reserved sub-type 10

struct LeDeviceManagerTest : ::testing::Test {
    void SetUp() override {
        char dir[] = "/tmp/le-device-manager-XXXXXX";
        ASSERT_NE(mkdtemp(dir), nullptr);
        root = dir;
        for (int i = 0; i < 16; ++i) identityRoot[i] = uint8_t(0xA0 + i), encryptionRoot[i] = uint8_t(0x10 * i + 1);
    }
    void TearDown() override { std::filesystem::remove_all(root); }

    std::unique_ptr<LeDeviceManager> manager() {
        auto m = StartedLeDeviceManager(root);
        // After the start's own roots of this run.
        ZB_OS_SetIdentifierKeys(identityRoot, encryptionRoot);
        return m;
    }

    // AES-128 of the 7-byte stack form and the rest of the identity root.
    LeDeviceUuid expectedUuid(uint64_t address) {
        uint8_t block[16];
        std::memcpy(block, identityRoot, 16);
        LeAddressToStackBytes(address, block);
        LeDeviceUuid out{};
        EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
        int n = 0;
        EVP_EncryptInit_ex(ctx, EVP_aes_128_ecb(), nullptr, encryptionRoot, nullptr);
        EVP_CIPHER_CTX_set_padding(ctx, 0);
        EVP_EncryptUpdate(ctx, out.data(), &n, block, 16);
        EVP_CIPHER_CTX_free(ctx);
        return out;
    }

    std::filesystem::path root;
    uint8_t identityRoot[16], encryptionRoot[16];
};

TEST_F(LeDeviceManagerTest, UuidsDerivedFromAddressesMatchAes128) {
    auto m = manager();
    for (uint64_t address : {kPublic, kStatic, kPrivate}) {
        const LeDeviceUuid uuid = m->trackAddress(address, true, false);
        EXPECT_EQ(uuid, expectedUuid(address)) << LeAddressToString(address);
        EXPECT_EQ(m->trackAddress(address, true, false), uuid) << "the same device again";
    }
    for (uint64_t bad : {uint64_t(0), kReserved, uint64_t(0x02'0011'2233'4455ull)})
        EXPECT_EQ(m->trackAddress(bad, true, false), LeDeviceUuid{}) << LeAddressToString(bad);
    EXPECT_EQ(m->trackAddress(0x00'0099'2233'4455ull, false, false), LeDeviceUuid{}) << "not created";
}

TEST_F(LeDeviceManagerTest, LimitEvictsTheLeastRecentIdleDeviceAndTheCacheBringsItBack) {
    EXPECT_EQ(manager()->limit(), kLeDevicesInMemoryDefault);
    // The debug key sets the limit of the next manager.
    DebugSettings::instance()->setUInt("LeDeviceCache", "NumDevicesInMemory", 2);
    auto m = manager();
    DebugSettings::instance()->setUInt("LeDeviceCache", "NumDevicesInMemory", kLeDevicesInMemoryDefault);
    ASSERT_EQ(m->limit(), 2);
    const LeDeviceUuid a = m->trackAddress(kPublic, true, false);
    ASSERT_TRUE(m->setName(a, "First", kLeNameOriginAdvertisement)); // written: public address
    const LeDeviceUuid p = m->trackAddress(kPrivate, true, false);
    m->setName(p, "Private", kLeNameOriginAdvertisement); // a private address stays in memory only
    const LeDeviceUuid b = m->trackAddress(kStatic, true, false);
    EXPECT_FALSE(m->inMemory(a)) << "the first tracked goes";
    EXPECT_TRUE(m->inMemory(p));
    EXPECT_TRUE(m->inMemory(b));
    // Back from the cache under the same UUID, with its name.
    EXPECT_EQ(m->getName(a), "First");
    EXPECT_TRUE(m->inMemory(a));
    EXPECT_FALSE(m->inMemory(p)) << "then the least recent";
    // Never written: gone, and tracked again it gets the same derived UUID.
    EXPECT_FALSE(m->isKnownDevice(p));
    m->setConnected(b, true);
    EXPECT_EQ(m->trackAddress(kPrivate, true, false), p);
    EXPECT_TRUE(m->inMemory(b)) << "a connected device stays";
    EXPECT_FALSE(m->inMemory(a));
}

TEST_F(LeDeviceManagerTest, NamesFollowTheirOriginAndSurviveARestart) {
    {
        auto m = manager();
        const LeDeviceUuid a = m->trackAddress(kPublic, true, false);
        EXPECT_TRUE(m->setName(a, "Adv", kLeNameOriginAdvertisement));
        EXPECT_FALSE(m->setName(a, "Adv", kLeNameOriginAdvertisement)) << "same text, same origin";
        EXPECT_TRUE(m->setName(a, "Gap", kLeNameOriginGap));
        EXPECT_FALSE(m->setName(a, "Adv2", kLeNameOriginAdvertisement)) << "lower origin";
        EXPECT_TRUE(m->addTag(a, "FastConnection"));
        EXPECT_FALSE(m->addTag(LeDeviceUuid{1}, "FastConnection")) << "no such device";
        m->setResolvedAddress(a, kStatic);
        EXPECT_EQ(m->getAddress(a, false), kStatic);
        EXPECT_EQ(m->getAddress(a, true), kPublic);
    }
    auto m = manager();
    EXPECT_EQ(m->trackAddress(kStatic, false, false), LeDeviceUuid{})
        << "an unpaired device is found in the cache by its own address only";
    const LeDeviceUuid a = m->trackAddress(kPublic, false, false);
    ASSERT_NE(a, LeDeviceUuid{}) << "found by its address in the cache";
    EXPECT_EQ(m->getName(a), "Gap");
    int32_t origin = 0;
    EXPECT_TRUE(m->getNameOrigin(a, &origin));
    EXPECT_EQ(origin, kLeNameOriginGap);
    EXPECT_TRUE(m->hasTag(a, "FastConnection"));
    const uint8_t classic[6] = {0x00, 0x11, 0x22, 0x33, 0x44, 0x55};
    EXPECT_FALSE(m->getUuidForAddress(classic)) << "the identity is the resolved (random) address";
}

TEST_F(LeDeviceManagerTest, DamagedCacheRowsAreSkipped) {
    LeDeviceUuid a{};
    {
        auto m = manager();
        a = m->trackAddress(kPublic, true, false);
        m->setName(a, "Good", kLeNameOriginGap);
    }
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open((root / "lecache/Library/Database/com.corvex.KelpClient.ledevices.other.db").c_str(), &db),
              SQLITE_OK);
    ASSERT_EQ(sqlite3_exec(db,
                           "INSERT INTO OtherDevices (Uuid, Name, Address) VALUES "
                           "('not-a-uuid', 'Bad', 'Public 00:11:22:33:44:66'),"
                           "('11111111-2222-3333-4444-555555555555', 'Bad', 'Public 00:11:22:zz:44:77');"
                           "UPDATE OtherDevices SET NameOrigin = NULL WHERE Name = 'Good';",
                           nullptr, nullptr, nullptr),
              SQLITE_OK);
    sqlite3_close(db);
    auto m = manager();
    EXPECT_EQ(m->trackAddress(0x00'0011'2233'4466ull, false, false), LeDeviceUuid{});
    LeDeviceUuid bad{};
    ASSERT_TRUE(LeDeviceUuidFromString("11111111-2222-3333-4444-555555555555", &bad));
    EXPECT_FALSE(m->isKnownDevice(bad));
    int32_t origin = 0;
    ASSERT_TRUE(m->getNameOrigin(a, &origin));
    EXPECT_EQ(origin, kLeNameOriginNone) << "NULL reads as no known origin";
}

TEST(LeAddressTextTest, TextAndValidity) {
    EXPECT_EQ(LeAddressToString(kPublic), "Public 00:11:22:33:44:55");
    EXPECT_EQ(LeAddressToString(kStatic), "Random C0:11:22:33:44:55");
    EXPECT_EQ(LeAddressToString(0x01'0011'2233'44ABull), "Random 00:11:22:33:44:AB");
    EXPECT_EQ(LeAddressToString(0x00'0011'2233'44ABull), "Public 00:11:22:33:44:AB");
    EXPECT_TRUE(LeAddressIsIdentityStable(kPublic));
    EXPECT_TRUE(LeAddressIsIdentityStable(kStatic));
    EXPECT_FALSE(LeAddressIsIdentityStable(kPrivate));
    EXPECT_FALSE(LeAddressIsValidRemote(kReserved));
}

TEST(LeAddressTextTest, ParsingTable) {
    constexpr uint64_t kAb = 0x0011'2233'44ABull, kRandom = uint64_t(1) << 48;
    const struct {
        const char* text;
        uint64_t address;
    } cases[] = {
        {"Public 00:11:22:33:44:AB", kAb},
        {"00:11:22:33:44:AB", kAb},
        {"random 00:11:22:33:44:AB", kAb | kRandom}, // only "Public" is public
        {"Static 00:11:22:33:44:AB", kAb | kRandom},
        {"Random C0:11:22:33:44:55", kStatic},
        {"0:1:2:3:4:5", 0x0001'0203'0405ull},
        {"00:11:22:33:44:AB xyz", kAb},       // text after the sixth field
        {"100:11:22:33:44:AB", kAb}, // only the low 8 bits of a field count
        {"00:11:22:33:44:ABC", 0x0011'2233'44BCull},
        {"Public  00:11:22:33:44:55x", 0},    // 26 characters
        {"Random 00:11:22:33:44:AB0", 0},     // 25 characters, well formed at its start
        {"Random C0:11:22:33:44", 0},
        {"Public", 0},
        {"", 0},
        {"zz:11:22:33:44:55", 0},
        {"Public 00:11::33:44:55", 0},
    };
    for (const auto& c : cases) EXPECT_EQ(LeAddressFromText(c.text), c.address) << c.text;
}

TEST(LeDeviceRecordTest, NameRuleAndDescription) {
    LeDevice d;
    d.address = 0x01'0011'2233'44ABull;
    EXPECT_TRUE(d.updateName("Lamp", kLeNameOriginAdvertisement));
    EXPECT_TRUE(d.updateName("Lamp", kLeNameOriginGap)) << "a GAP name replaces an advertised one of the same text";
    EXPECT_FALSE(d.updateName("Other", kLeNameOriginAdvertisement)) << "never by a lower origin";
    d.name = "Abc";
    EXPECT_FALSE(d.updateName("Abc", kLeNameOriginGap));
    EXPECT_TRUE(d.updateName("Abd", kLeNameOriginGap));
    EXPECT_TRUE(d.updateName("a\xFF" "b\xC3\xA9", kLeNameOriginGap));
    EXPECT_EQ(d.name, "ab\xC3\xA9") << "invalid bytes are dropped";

    EXPECT_EQ(d.description(), "Random 00:11:22:33:44:AB, GAP name: \"ab\xC3\xA9\", Last seen position: none, "
                               "Last connected position: none");
    d.hasResolvedAddress = true;
    d.resolvedAddress = 0x00'0011'2233'4455ull;
    d.lastSeen = 30;
    d.dualMode = d.paired = true;
    d.cloudIdentifier = "cloud-1";
    d.name.clear();
    EXPECT_EQ(d.description(), "Random 00:11:22:33:44:AB (Public 00:11:22:33:44:55), Last seen position: 30, "
                               "Last connected position: none, dual-mode, paired, Nimbra: cloud-1");
}

} // namespace
} // namespace kelp
