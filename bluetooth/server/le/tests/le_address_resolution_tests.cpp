// Address resolution and derived link keys of the LE security manager: the
// address hash and resolution against the Core Specification's sample data
// (Vol 3 Part H, Appendix D.7), each new private address of a paired peer
// resolving to its one device UUID, the accessory resolving-key cache, and
// the classic link keys derived from LE keys with their method switch.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <algorithm>
#include <cstring>
#include <filesystem>

#include "bluetooth/server/core/debug_settings.h"
#include "bluetooth/server/core/stack_lock_guard.h"
#include "bluetooth/server/core/work_queue.h"
#include "bluetooth/server/le/le_advertisement_data.h"
#include "bluetooth/server/le/le_device_manager.h"
#include "bluetooth/server/le/le_security_manager.h"
#include "bluetooth/server/le/tests/le_test_devices.h"
#include "bluetooth/server/le/credstore_keys.h"
#include "bluetooth/server/pairing/pairing.h"
#include "bluetooth/stack/security/security.h"
#include "platform/credstore/credstore.h"
#include "platform/lockvault/lockvault.h"

namespace kelp {
namespace {

// The classic link key the security manager holds as derived from the
// device's LE pairing.
bool readKey(const uint8_t six[6], uint8_t key[16], uint32_t* type) {
    LinkKeyRecord record;
    if (SecurityManager::instance()->getDerivedLinkKey(six, &record) != 0) return false;
    std::memcpy(key, record.getKey(), 16);
    *type = record.getKeyType();
    return true;
}

namespace cs = tessel::credstore;

// Appendix D.7: the IRK (most significant octet first), prand and ah.
constexpr uint8_t kSampleIrk[16] = {0xec, 0x02, 0x34, 0xa3, 0x57, 0xc8, 0xad, 0x05,
                                    0x34, 0x10, 0x10, 0xa6, 0x0a, 0x39, 0x7d, 0x9b};
constexpr uint8_t kSamplePrand[3] = {0x70, 0x81, 0x94};
constexpr uint8_t kSampleHash[3] = {0x0d, 0xfb, 0xaa};

constexpr uint64_t kIdentity = 0x01'C011'2233'4455ull; // random static
constexpr uint64_t kPublicIdentity = 0x00'0011'2233'4466ull;

constexpr uint64_t random(uint64_t sixBytes) { return 1ull << 48 | sixBytes; }

// IRKs as the pairing hands them over: least significant octet first.
std::array<uint8_t, 16> smpOrder(const uint8_t irk[16]) {
    std::array<uint8_t, 16> out;
    std::reverse_copy(irk, irk + 16, out.begin());
    return out;
}

// A resolvable private address of `irk` (SMP order) over a prand.
uint64_t privateAddress(const std::array<uint8_t, 16>& irk, uint32_t prand) {
    uint8_t p[3] = {uint8_t(0x40 | (prand >> 16 & 0x3F)), uint8_t(prand >> 8), uint8_t(prand)};
    uint8_t hash[3];
    EXPECT_EQ(ZB_SMP_AddressHash(irk.data(), p, hash), ZB_OK);
    uint64_t six = 0;
    for (uint8_t b : p) six = six << 8 | b;
    for (uint8_t b : hash) six = six << 8 | b;
    return random(six);
}

struct LeAddressResolutionTest : ::testing::Test {
    void SetUp() override {
        char dir[] = "/tmp/le-address-resolution-XXXXXX";
        ASSERT_NE(mkdtemp(dir), nullptr);
        root = dir;
        std::filesystem::remove_all(cs::databasePath().parent_path());
        ASSERT_TRUE(tessel::lockvault::setLockState(tessel::lockvault::kLockStateUnlocked));
        {
            StackLockGuard stack;
            LE_SMP_ClearResolvingList();
        }
        // The key store's accessory IRKs and the derived link keys, as kelpd
        // installs them.
        InstallLeClassicKeyHooks();
        devices = StartedLeDeviceManager(root);
        security = std::make_unique<LeSecurityManager>(devices.get());
    }
    void TearDown() override {
        GetShoalkitQueue()->sync([] {});
        security.reset();
        devices.reset();
        DebugSettings::instance()->setBool("LE", "EnableCrossTransportKeyDeriv3rdParty", false);
        uint8_t six[6];
        LeAddressToBytes(kPublicIdentity, six);
        SecurityManager::instance()->removeDerivedLinkKey(six);
        {
            StackLockGuard stack;
            LE_SMP_ClearResolvingList();
        }
        std::filesystem::remove_all(root);
        std::filesystem::remove_all(cs::databasePath().parent_path());
    }

    // Keys of a Secure Connections pairing with `ltkType`, the peer's IRK
    // and identity; `method` 0 leaves the derivation method out.
    static RefPtr<LeKeySet> keys(uint64_t identity, uint8_t ltkType, uint8_t method) {
        auto k = MakeRef<LeKeySet>();
        uint8_t ltk[16];
        for (size_t i = 0; i < sizeof ltk; ++i) ltk[i] = uint8_t(0x20 + i);
        const uint8_t sixteen = 16;
        k->set(kLeKeyLocalLtk, ltk, sizeof ltk);
        k->set(kLeKeyLocalLtkLength, &sixteen, 1);
        k->set(kLeKeyLocalLtkType, &ltkType, 1);
        const auto irk = smpOrder(kSampleIrk);
        k->set(kLeKeyRemoteIrk, irk.data(), irk.size());
        uint8_t typed[7];
        LeAddressToStackBytes(identity, typed);
        k->set(kLeKeyRemoteAddress, typed, sizeof typed);
        if (method != 0) k->set(kLeKeyDeriveLinkKey, &method, 1);
        return k;
    }

    LeDeviceUuid pair(uint64_t identity, const RefPtr<LeKeySet>& k) {
        const LeDeviceUuid uuid = devices->trackAddress(identity, true, false);
        devices->pairingCompleted(uuid, 0);
        security->writeKeysToDisk(identity, uuid, k);
        return uuid;
    }

    std::filesystem::path root;
    std::unique_ptr<LeDeviceManager> devices;
    std::unique_ptr<LeSecurityManager> security;
};

TEST(LeAddressHash, MatchesTheSampleData) {
    const auto irk = smpOrder(kSampleIrk);
    uint8_t hash[3];
    ASSERT_EQ(ZB_SMP_AddressHash(irk.data(), kSamplePrand, hash), ZB_OK);
    EXPECT_EQ(std::memcmp(hash, kSampleHash, 3), 0);
    EXPECT_EQ(privateAddress(irk, 0x308194), random(0x708194'0dfbaaull));
}

TEST_F(LeAddressResolutionTest, SampleAddressResolvesOnlyWhenResolvableAndItsHashMatches) {
    const LeDeviceUuid peer = pair(kIdentity, keys(kIdentity, 3, 0));
    const struct {
        const char* what;
        uint64_t address;
        bool resolves;
    } rows[] = {
        {"the sample address", random(0x708194'0dfbaaull), true},
        {"another hash", random(0x708194'0dfbabull), false},
        {"another prand", random(0x708195'0dfbaaull), false},
        {"public", 0x708194'0dfbaaull, false},
        {"static random", random(0xf08194'0dfbaaull), false},
        {"non-resolvable random", random(0x308194'0dfbaaull), false},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        const std::optional<LeDeviceUuid> found = security->resolveAddress(row.address);
        EXPECT_EQ(found.has_value(), row.resolves);
        if (found) EXPECT_EQ(*found, peer);
    }
}

TEST_F(LeAddressResolutionTest, EachNewPrivateAddressResolvesToTheSameDevice) {
    const LeDeviceUuid peer = pair(kIdentity, keys(kIdentity, 3, 0));
    const auto irk = smpOrder(kSampleIrk);
    ASSERT_TRUE(security->addToResolvingCache(kIdentity, irk.data()));
    for (uint32_t prand : {0x000001u, 0x12abcdu, 0x3fffffu}) {
        const uint64_t rpa = privateAddress(irk, prand);
        SCOPED_TRACE(LeAddressToString(rpa));
        // The client's question, and the stack's cache the scan reports pass.
        EXPECT_EQ(security->resolveAddress(rpa), std::optional<LeDeviceUuid>(peer));
        uint8_t typed[7], identity[7], found = 0;
        LeAddressToStackBytes(rpa, typed);
        {
            StackLockGuard stack;
            ASSERT_EQ(ZB_SMP_ResolveAddress(typed, identity, &found), ZB_OK);
        }
        ASSERT_EQ(found, 1);
        EXPECT_EQ(devices->trackAddress(PackStackAddress(identity), true, true), peer);
    }
    // A paired identity may not pair again under another IRK.
    uint8_t typed[7], stored[16];
    LeAddressToStackBytes(kIdentity, typed);
    StackLockGuard stack;
    EXPECT_TRUE(LE_SMP_FindIrkForIdentity(typed, stored));
}

TEST_F(LeAddressResolutionTest, AddressOfAnotherIrkDoesNotResolve) {
    pair(kIdentity, keys(kIdentity, 3, 0));
    std::array<uint8_t, 16> other = smpOrder(kSampleIrk);
    other[0] ^= 0x01;
    const uint64_t rpa = privateAddress(other, 0x123456);
    EXPECT_FALSE(security->resolveAddress(rpa).has_value());
    LeDeviceUuid peer{};
    uint8_t six[6];
    LeAddressToBytes(rpa, six);
    EXPECT_FALSE(security->resolveAddress(six, 1, &peer));
    EXPECT_EQ(peer, LeDeviceUuid{});
}

TEST_F(LeAddressResolutionTest, ResolvingKeyCacheKeepsThirtyAccessoriesAndResolvesThem) {
    const auto irk = smpOrder(kSampleIrk);
    // The same address and IRK twice take one entry: the 30th below still fits.
    security->updateIrkCacheEntry(kPublicIdentity, irk.data());
    security->updateIrkCacheEntry(kPublicIdentity, irk.data());

    // An accessory known only by its cached IRK resolves to its identity's device.
    const std::optional<LeDeviceUuid> found = security->resolveAddress(privateAddress(irk, 0x010203));
    ASSERT_TRUE(found);
    EXPECT_EQ(*found, devices->trackAddress(kPublicIdentity, false, true));

    for (uint64_t i = 1; i < kIrkCacheSize; ++i) security->updateIrkCacheEntry(kPublicIdentity + i, irk.data());
    const uint64_t last = kPublicIdentity + kIrkCacheSize;
    security->updateIrkCacheEntry(last, irk.data());
    uint8_t out[16];
    EXPECT_TRUE(security->lookupIrk(kPublicIdentity + kIrkCacheSize - 1, out));
    EXPECT_FALSE(security->lookupIrk(last, out)) << "a 31st accessory is not cached";

    security->removeIrkCacheEntry(kPublicIdentity);
    EXPECT_FALSE(security->lookupIrk(kPublicIdentity, out));
    security->updateIrkCacheEntry(last, irk.data());
    EXPECT_TRUE(security->lookupIrk(last, out)) << "the freed entry takes it";
}

// The accessories' IRKs live in the key store, so a manager of a new run
// (the daemon restarted) has its 30 entries back: the 30 first readable
// IRKs, never one whose text is damaged or a device without an IRK.
TEST_F(LeAddressResolutionTest, AccessoryIrksOfTheKeyStoreFillTheCacheAgainAfterARestart) {
    const auto irk = smpOrder(kSampleIrk);
    const auto six = [](uint64_t address) {
        std::array<uint8_t, 6> out;
        LeAddressToBytes(address, out.data());
        return out;
    };
    // Listed first (lower addresses): a damaged IRK and a hint alone.
    const uint64_t damaged = kPublicIdentity - 2, hintOnly = kPublicIdentity - 1;
    ASSERT_EQ(BTCSSetData(kBTCSWeaveAccIrk, LeAddressToString(damaged).substr(7), "not a key"), 0);
    ASSERT_EQ(KeyStore::instance()->writeWeaveKey(six(hintOnly).data(), KeyStore::kWeaveHint, irk.data()), 0);
    for (uint64_t i = 0; i <= kIrkCacheSize; ++i)
        ASSERT_EQ(KeyStore::instance()->writeWeaveKey(six(kPublicIdentity + i).data(), KeyStore::kWeaveIrk, irk.data()),
                  0);

    security.reset();
    security = std::make_unique<LeSecurityManager>(devices.get());
    security->reloadIrkCache();
    uint8_t out[16];
    for (uint64_t i = 0; i < kIrkCacheSize; ++i) {
        ASSERT_TRUE(security->lookupIrk(kPublicIdentity + i, out)) << i;
        EXPECT_EQ(std::memcmp(out, irk.data(), 16), 0);
    }
    EXPECT_FALSE(security->lookupIrk(kPublicIdentity + kIrkCacheSize, out)) << "a 31st accessory";
    EXPECT_FALSE(security->lookupIrk(damaged, out));
    EXPECT_FALSE(security->lookupIrk(hintOnly, out));
    // A private address of the first resolves to its identity's device.
    const std::optional<LeDeviceUuid> found = security->resolveAddress(privateAddress(irk, 0x0A0B0C));
    ASSERT_TRUE(found);
    EXPECT_EQ(*found, devices->trackAddress(kPublicIdentity, false, true));
}

TEST_F(LeAddressResolutionTest, SwitchingTheDerivationMethodAlternatesH7AndH6) {
    const LeDeviceUuid peer = pair(kPublicIdentity, keys(kPublicIdentity, 3, 0));
    uint8_t six[6], key[16], h7Key[16];
    uint32_t type = 0;
    LeAddressToBytes(kPublicIdentity, six);

    security->deriveLinkKey(peer, true);
    ASSERT_EQ(ByteBuffer::length(security->keysForDevice(peer)->get(kLeKeyDeriveLinkKey)), 1u);
    EXPECT_EQ(security->keysForDevice(peer)->get(kLeKeyDeriveLinkKey)->data()[0], 2) << "H7";
    EXPECT_TRUE(security->hasDerivationByte(six));
    ASSERT_TRUE(SecurityManager::instance()->hasDerivedLinkKey(six));
    LinkKeyRecord h7;
    ASSERT_EQ(SecurityManager::instance()->getDerivedLinkKey(six, &h7), 0);
    std::memcpy(h7Key, h7.getKey(), 16);
    type = h7.getKeyType();
    EXPECT_EQ(type, 5u) << "authenticated combination key from an authenticated LTK";

    security->deriveLinkKey(peer, true);
    EXPECT_EQ(security->keysForDevice(peer)->get(kLeKeyDeriveLinkKey)->data()[0], 1) << "H6";
    ASSERT_TRUE(readKey(six, key, &type));
    EXPECT_NE(std::memcmp(key, h7Key, 16), 0);

    // Unpairing takes the derived classic key with it.
    security->unpairDevice(peer);
    EXPECT_FALSE(SecurityManager::instance()->hasDerivedLinkKey(six));
    EXPECT_FALSE(readKey(six, key, &type));
}

// A key derived for the address since (a new pairing of the peer) is not the
// unpaired device's to take.
TEST_F(LeAddressResolutionTest, UnpairingLeavesANewerDerivedKeyOfTheAddress) {
    const LeDeviceUuid peer = pair(kPublicIdentity, keys(kPublicIdentity, 3, 1));
    uint8_t six[6], key[16];
    uint32_t type = 0;
    LeAddressToBytes(kPublicIdentity, six);
    security->deriveLinkKey(peer, false);
    ASSERT_TRUE(readKey(six, key, &type));
    uint8_t newer[16];
    for (size_t i = 0; i < sizeof newer; ++i) newer[i] = uint8_t(key[i] ^ 0x5A);
    ASSERT_EQ(SecurityManager::instance()->setDerivedLinkKey(six, LinkKeyRecord(newer, type)), 0);

    security->unpairDevice(peer);
    ASSERT_TRUE(readKey(six, key, &type)) << "the newer key stays";
    EXPECT_EQ(std::memcmp(key, newer, 16), 0);
    EXPECT_FALSE(security->isDevicePaired(peer));
}

TEST_F(LeAddressResolutionTest, DerivedKeyTagFollowsTheSettingSecureConnectionsAndTheWatchTag) {
    const struct {
        const char* what;
        bool setting, secureConnections, watch;
        bool tagged;
    } rows[] = {
        {"enabled", true, true, false, true},
        {"setting off", false, true, false, false},
        {"no local Secure Connections", true, false, false, false},
        {"the user's watch", true, true, true, false},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        TearDown();
        SetUp();
        DebugSettings::instance()->setBool("LE", "EnableCrossTransportKeyDeriv3rdParty", row.setting);
        security->initialize();
        const bool sc = row.secureConnections;
        security->setLocalSecureConnectionsCheck([sc] { return sc; });
        const LeDeviceUuid peer = pair(kPublicIdentity, keys(kPublicIdentity, 2, 1));
        if (row.watch) devices->addTag(peer, "IsWristlet");
        security->deriveLinkKeyForAddress(kPublicIdentity, security->keysForDevice(peer));
        uint8_t six[6], key[16];
        uint32_t type = 0;
        LeAddressToBytes(kPublicIdentity, six);
        ASSERT_TRUE(readKey(six, key, &type));
        EXPECT_EQ(type, 4u) << "unauthenticated combination key";
        EXPECT_EQ(devices->hasTag(peer, "HasDerivedLK"), row.tagged);
    }
}

TEST_F(LeAddressResolutionTest, NoLinkKeyWithoutMethodForCloudDevicesOrFromLegacyKeys) {
    const struct {
        const char* what;
        uint8_t ltkType, method;
        const char* cloudId;
    } rows[] = {
        {"no derivation method and no transport switch", 3, 0, ""},
        {"cloud paired", 3, 1, "cloud-id"},
        {"legacy authenticated LTK", 1, 1, ""},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        TearDown();
        SetUp();
        security->setLocalSecureConnectionsCheck([] { return true; });
        const LeDeviceUuid peer = pair(kPublicIdentity, keys(kPublicIdentity, row.ltkType, row.method));
        devices->setCloudIdentifier(peer, row.cloudId);
        security->deriveLinkKeyForAddress(kPublicIdentity, security->keysForDevice(peer));
        uint8_t six[6], key[16];
        uint32_t type = 0;
        LeAddressToBytes(kPublicIdentity, six);
        EXPECT_FALSE(SecurityManager::instance()->hasDerivedLinkKey(six));
        EXPECT_FALSE(readKey(six, key, &type));
    }
}

} // namespace
} // namespace kelp
