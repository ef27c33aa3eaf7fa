// The address hash against the Core Specification's sample data, the AES-128
// under it against RFC 4493's subkey example, and resolution of random
// addresses over stored identity keys.
#include <gtest/gtest.h>

#include <cstring>

#include "bluetooth/stack/runtime/runtime.h"
#include "bluetooth/stack/security/security.h"

namespace {

// Vol 3 Part H Appendix D.7: k, r (low 24 bits) and ah.
const uint8_t kIrk[16] = {0xec, 0x02, 0x34, 0xa3, 0x57, 0xc8, 0xad, 0x05,
                          0x34, 0x10, 0x10, 0xa6, 0x0a, 0x39, 0x7d, 0x9b};
const uint8_t kPrand[3] = {0x70, 0x81, 0x94};
const uint8_t kHash[3] = {0x0d, 0xfb, 0xaa};

class SmpAddress : public ::testing::Test {
protected:
    void SetUp() override {
        ZB_SMP_ClearIdentityKeys();
        ZB_SMP_SetLocalIrk(nullptr);
    }
    void TearDown() override { SetUp(); }
};

TEST_F(SmpAddress, Aes128OfTheZeroBlockIsRfc4493SubkeyL) {
    const uint8_t key[16] = {0x2b, 0x7e, 0x15, 0x16, 0x28, 0xae, 0xd2, 0xa6,
                             0xab, 0xf7, 0x15, 0x88, 0x09, 0xcf, 0x4f, 0x3c};
    const uint8_t l[16] = {0x7d, 0xf7, 0x6b, 0x0c, 0x1a, 0xb8, 0x99, 0xb3,
                           0x3e, 0x42, 0xf0, 0x47, 0xb9, 0x1b, 0x54, 0x6f};
    const uint8_t zero[16] = {};
    uint8_t out[16];
    ASSERT_EQ(ZB_AES128_Encrypt(key, 16, zero, 16, out, 16), ZB_OK);
    EXPECT_EQ(std::memcmp(out, l, 16), 0);
}

TEST_F(SmpAddress, HashMatchesSampleData) {
    // The address hash takes the key in SMP order; the table keeps it most
    // significant first.
    uint8_t irkSmp[16];
    for (size_t i = 0; i < 16; ++i) irkSmp[i] = kIrk[15 - i];
    uint8_t hash[3];
    ASSERT_EQ(ZB_SMP_AddressHash(irkSmp, kPrand, hash), ZB_OK);
    EXPECT_EQ(std::memcmp(hash, kHash, 3), 0);

    ZB_SMP_SetLocalIrk(kIrk);
    uint8_t buffer[6] = {0x70, 0x81, 0x94, 0, 0, 0};
    ASSERT_EQ(ZB_SMP_LocalAddressHash(buffer), ZB_OK);
    EXPECT_EQ(std::memcmp(buffer + 3, kHash, 3), 0);
    EXPECT_EQ(std::memcmp(buffer, kPrand, 3), 0) << "prand is left as it was";
}

TEST_F(SmpAddress, LocalHashRefusesZeroKeyAndZeroPrand) {
    uint8_t buffer[6] = {0x70, 0x81, 0x94, 0, 0, 0};
    EXPECT_EQ(ZB_SMP_LocalAddressHash(buffer), ZB_STATUS_NOT_INITIALIZED);
    ZB_SMP_SetLocalIrk(kIrk);
    uint8_t zeroPrand[6] = {};
    EXPECT_EQ(ZB_SMP_LocalAddressHash(zeroPrand), ZB_STATUS_INVALID_PARAMETERS);
    EXPECT_EQ(ZB_SMP_LocalAddressHash(nullptr), ZB_STATUS_INVALID_PARAMETERS);
}

TEST_F(SmpAddress, ResolvesOnlyResolvableAddressesWithAKnownKey) {
    const uint8_t identity[7] = {0, 0x00, 0x1b, 0xdc, 0x01, 0x02, 0x03};
    const uint8_t otherIdentity[7] = {1, 0xc1, 0x22, 0x33, 0x44, 0x55, 0x66};
    uint8_t otherKey[16];
    std::memset(otherKey, 0x5a, sizeof otherKey);
    ASSERT_EQ(ZB_SMP_AddIdentityKey(otherIdentity, otherKey), ZB_OK);
    ASSERT_EQ(ZB_SMP_AddIdentityKey(identity, kIrk), ZB_OK);

    struct Case {
        const char* name;
        uint8_t address[7];
        bool found;
    } cases[] = {
        {"resolvable, known key", {1, 0x70, 0x81, 0x94, 0x0d, 0xfb, 0xaa}, true},
        {"resolvable, wrong hash", {1, 0x70, 0x81, 0x94, 0x0d, 0xfb, 0xab}, false},
        {"public type", {0, 0x70, 0x81, 0x94, 0x0d, 0xfb, 0xaa}, false},
        {"non-resolvable random", {1, 0x30, 0x81, 0x94, 0x0d, 0xfb, 0xaa}, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        uint8_t out[7] = {};
        uint8_t found = 0xff;
        ASSERT_EQ(ZB_SMP_ResolveAddress(c.address, out, &found), ZB_OK);
        EXPECT_EQ(found != 0, c.found);
        if (c.found) EXPECT_EQ(std::memcmp(out, identity, 7), 0);
    }

    ZB_SMP_RemoveIdentityKey(identity);
    const uint8_t rpa[7] = {1, 0x70, 0x81, 0x94, 0x0d, 0xfb, 0xaa};
    uint8_t out[7];
    uint8_t found = 1;
    ASSERT_EQ(ZB_SMP_ResolveAddress(rpa, out, &found), ZB_OK);
    EXPECT_EQ(found, 0) << "a removed key no longer resolves";
    EXPECT_EQ(ZB_SMP_ResolveAddress(rpa, nullptr, &found), ZB_STATUS_INVALID_PARAMETERS);
}

// However many bonded peers there are, each one's key is kept.
TEST_F(SmpAddress, IdentityTableGrowsWithThePeersAndReplacesKeysInPlace) {
    uint8_t identity[7] = {0, 1, 2, 3, 4, 5, 0};
    uint8_t key[16];
    std::memcpy(key, kIrk, sizeof key);
    for (uint32_t i = 0; i < 100; ++i) {
        identity[6] = uint8_t(i);
        key[0] = uint8_t(i);
        ASSERT_EQ(ZB_SMP_AddIdentityKey(identity, key), ZB_OK) << i;
    }
    identity[6] = 0;
    EXPECT_EQ(ZB_SMP_AddIdentityKey(identity, kIrk), ZB_OK) << "same identity: replaced, not added";
    uint8_t kept[16];
    for (uint32_t i : {0u, 31u, 32u, 99u}) {
        identity[6] = uint8_t(i);
        ASSERT_TRUE(LE_SMP_FindIrkForIdentity(identity, kept)) << i;
        EXPECT_EQ(kept[0], i == 0 ? kIrk[0] : uint8_t(i)) << i;
    }
    ZB_SMP_ClearIdentityKeys();
    EXPECT_FALSE(LE_SMP_FindIrkForIdentity(identity, kept));
}

// The resolving list under its own names: a second entry for an identity
// replaces the first, removal answers 120 when nothing matched, and the
// IRK pairing checks against comes only from an entry that does not allow
// pairing again with another key.
TEST_F(SmpAddress, ResolvingListReplacesRemovesAndKeepsTheRePairFlag) {
    const uint8_t a[7] = {0, 0x00, 0x1b, 0xdc, 0x00, 0x00, 0x0a};
    const uint8_t b[7] = {1, 0xc1, 0x22, 0x33, 0x44, 0x55, 0x66};
    uint8_t otherKey[16];
    std::memset(otherKey, 0x5a, sizeof otherKey);
    uint8_t irk[16];
    EXPECT_EQ(LE_SMP_RemoveResolvingEntry(a), LE_SMP_RESOLVING_ENTRY_NOT_FOUND) << "empty list";
    ASSERT_EQ(LE_SMP_AddResolvingEntry(a, otherKey, 0), ZB_OK);
    ASSERT_EQ(LE_SMP_AddResolvingEntry(b, otherKey, 1), ZB_OK);
    ASSERT_EQ(LE_SMP_AddResolvingEntry(a, kIrk, 0), ZB_OK);
    ASSERT_TRUE(LE_SMP_FindIrkForIdentity(a, irk));
    EXPECT_EQ(std::memcmp(irk, kIrk, 16), 0) << "the second key replaced the first";
    EXPECT_FALSE(LE_SMP_FindIrkForIdentity(b, irk)) << "b may pair again with another key";

    // b's entry still resolves its addresses.
    uint8_t rpa[7] = {1, 0x70, 0x81, 0x94};
    uint8_t otherSmp[16];
    for (size_t i = 0; i < 16; ++i) otherSmp[i] = otherKey[15 - i];
    ASSERT_EQ(ZB_SMP_AddressHash(otherSmp, rpa + 1, rpa + 4), ZB_OK);
    uint8_t out[7] = {};
    uint8_t found = 0;
    ASSERT_EQ(LE_SMP_ResolveAddress(rpa, out, &found), ZB_OK);
    ASSERT_EQ(found, 1);
    EXPECT_EQ(std::memcmp(out, b, 7), 0);

    EXPECT_EQ(LE_SMP_RemoveResolvingEntry(a), ZB_OK);
    EXPECT_FALSE(LE_SMP_FindIrkForIdentity(a, irk)) << "one entry remained for a, and it went";
    EXPECT_EQ(LE_SMP_RemoveResolvingEntry(a), LE_SMP_RESOLVING_ENTRY_NOT_FOUND);
    LE_SMP_ClearResolvingList();
    ASSERT_EQ(LE_SMP_ResolveAddress(rpa, out, &found), ZB_OK);
    EXPECT_EQ(found, 0) << "a cleared list resolves nothing";
    EXPECT_EQ(LE_SMP_AddResolvingEntry(nullptr, kIrk, 0), ZB_STATUS_INVALID_PARAMETERS);
}

// Only a random address with 01 in its top bits is resolved against the
// list: the others answer 101 even where an IRK's hash matches, which the
// single-key check still reports.
TEST_F(SmpAddress, ResolveAddressRefusesWhatIsNotResolvable) {
    const uint8_t identity[7] = {0, 0x00, 0x1b, 0xdc, 0x01, 0x02, 0x03};
    ASSERT_EQ(LE_SMP_AddResolvingEntry(identity, kIrk, 0), ZB_OK);
    // A static-looking address (11 in the top bits) whose hash matches kIrk.
    uint8_t irkSmp[16];
    for (size_t i = 0; i < 16; ++i) irkSmp[i] = kIrk[15 - i];
    uint8_t staticMatch[7] = {1, 0xf0, 0x81, 0x94};
    ASSERT_EQ(ZB_SMP_AddressHash(irkSmp, staticMatch + 1, staticMatch + 4), ZB_OK);

    struct Case {
        const char* name;
        uint8_t address[7];
        ZB_STATUS status;
        bool found;
        bool irkMatches;
    } cases[] = {
        {"resolvable, the sample hash", {1, 0x70, 0x81, 0x94, 0x0d, 0xfb, 0xaa}, ZB_OK, true, true},
        {"resolvable, another hash", {1, 0x70, 0x81, 0x94, 0x0d, 0xfb, 0xab}, ZB_OK, false, false},
        {"public, the sample octets", {0, 0x70, 0x81, 0x94, 0x0d, 0xfb, 0xaa}, ZB_STATUS_INVALID_PARAMETERS, false, false},
        {"non-resolvable random", {1, 0x30, 0x81, 0x94, 0x0d, 0xfb, 0xaa}, ZB_STATUS_INVALID_PARAMETERS, false, false},
        {"11 in the top bits, hash matching", {staticMatch[0], staticMatch[1], staticMatch[2], staticMatch[3],
                                               staticMatch[4], staticMatch[5], staticMatch[6]},
         ZB_STATUS_INVALID_PARAMETERS, false, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        uint8_t out[7] = {};
        uint8_t found = 0xff;
        EXPECT_EQ(LE_SMP_ResolveAddress(c.address, out, &found), c.status);
        EXPECT_EQ(found != 0, c.found);
        if (c.found) EXPECT_EQ(std::memcmp(out, identity, 7), 0);
        EXPECT_EQ(LE_SMP_ResolveAddressWithIrk(c.address, kIrk), c.irkMatches);
        // The older name answers 0 for what cannot be resolved, as scans expect.
        EXPECT_EQ(ZB_SMP_ResolveAddress(c.address, out, &found), ZB_OK);
        EXPECT_EQ(found != 0, c.found);
    }
    uint8_t found = 0;
    EXPECT_EQ(LE_SMP_ResolveAddress(cases[0].address, nullptr, &found), ZB_STATUS_INVALID_PARAMETERS);
}

TEST_F(SmpAddress, GeneratedResolvableAddressCarriesTheSampleHash) {
    uint8_t address[6] = {0x70, 0x81, 0x94, 0, 0, 0};
    EXPECT_EQ(LE_SMP_GenerateResolvablePrivateAddress(address), ZB_STATUS_NOT_INITIALIZED) << "no local IRK yet";
    ZB_SMP_SetLocalIrk(kIrk);
    ASSERT_EQ(LE_SMP_GenerateResolvablePrivateAddress(address), ZB_OK);
    EXPECT_EQ(std::memcmp(address + 3, kHash, 3), 0);
    uint8_t typed[7] = {1};
    std::memcpy(typed + 1, address, 6);
    EXPECT_TRUE(LE_SMP_ResolveAddressWithIrk(typed, kIrk));
    uint8_t zeroPrand[6] = {0, 0, 0, 1, 2, 3};
    EXPECT_EQ(LE_SMP_GenerateResolvablePrivateAddress(zeroPrand), ZB_STATUS_INVALID_PARAMETERS);
    EXPECT_EQ(LE_SMP_GenerateResolvablePrivateAddress(nullptr), ZB_STATUS_INVALID_PARAMETERS);
}

} // namespace
