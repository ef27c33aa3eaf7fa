#include "bluetooth/stack/security/security.h"

#include <gtest/gtest.h>

#include <array>
#include <string>

#include "bluetooth/stack/runtime/runtime.h"
#include "bluetooth/stack/support/support.h"

namespace {

uint32_t securityMode() { return 2; }
uint32_t securityLevel(ZB_SECMGR_SERVICE_UUID, const uint8_t*) { return 2; }

const uint8_t kAddress[6] = {0x00, 0x11, 0x22, 0x33, 0x44, 0x55};

class Security : public ::testing::Test {
protected:
    void SetUp() override {
        ZB_InitFlags_Clear();
        ZB_ConfigTable_Init();
        // No transport here: a failed check must not ask one left behind by
        // an earlier suite for a capture.
        ZB_SoftAssert_SetDriverLookup(nullptr);
        ZB_SoftAssert_ResetDriver();
    }
};

TEST_F(Security, EachManagerRefusesSecondInit) {
    struct Case {
        const char* name;
        ZB_STATUS (*init)();
    } cases[] = {
        {"devmgr", [] { return ZB_DEVMGR_Init(nullptr); }},
        {"policymgr", [] { return ZB_POLICYMGR_Init(nullptr); }},
        {"secmgr", [] { return ZB_SECMGR_Init(); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.init(), ZB_OK);
        EXPECT_EQ(c.init(), ZB_STATUS_ALREADY_INITIALIZED);
    }
}

TEST_F(Security, RegisterEseNeedsEveryEntryButDisconnected) {
    ZB_SECMGR_ESE table{};
    // Any function will do for a registration that never calls it.
    using Entry = void (*)(void);
    Entry* entries = reinterpret_cast<Entry*>(&table);
    static_assert(sizeof table == 15 * sizeof(Entry));
    for (int i = 0; i < 15; ++i) entries[i] = reinterpret_cast<Entry>(+[] {});
    EXPECT_EQ(ZB_SECMGR_RegisterESE(nullptr), ZB_STATUS_INVALID_PARAMETERS);
    EXPECT_EQ(ZB_SECMGR_RegisterESE(&table), ZB_OK);

    table.disconnected = nullptr;
    EXPECT_EQ(ZB_SECMGR_RegisterESE(&table), ZB_OK) << "the disconnected entry is optional";

    for (int slot : {0, 4, 7, 11, 13, 14}) {
        ZB_SECMGR_ESE missing = table;
        reinterpret_cast<Entry*>(&missing)[slot] = nullptr;
        EXPECT_EQ(ZB_SECMGR_RegisterESE(&missing), ZB_STATUS_INVALID_PARAMETERS) << "entry " << slot;
    }
}

TEST_F(Security, RegisterSecurityDbNeedsBothEntries) {
    ZB_SECMGR_SECURITY_DB full{securityMode, securityLevel};
    ZB_SECMGR_SECURITY_DB noMode{nullptr, securityLevel};
    ZB_SECMGR_SECURITY_DB noLevel{securityMode, nullptr};
    EXPECT_EQ(ZB_SECMGR_RegisterSecurityDB(&full), ZB_OK);
    EXPECT_EQ(ZB_SECMGR_RegisterSecurityDB(&noMode), ZB_STATUS_INVALID_PARAMETERS);
    EXPECT_EQ(ZB_SECMGR_RegisterSecurityDB(&noLevel), ZB_STATUS_INVALID_PARAMETERS);
    EXPECT_EQ(ZB_SECMGR_RegisterSecurityDB(nullptr), ZB_STATUS_INVALID_PARAMETERS);
}

TEST_F(Security, LinkQueriesWithoutLinks) {
    ZB_HCI_CONNECTION* connection = nullptr;
    EXPECT_EQ(ZB_DEVMGR_GetAclHandleFromAddr(nullptr, &connection), ZB_STATUS_INVALID_PARAMETERS);
    EXPECT_EQ(ZB_DEVMGR_GetAclHandleFromAddr(kAddress, nullptr), ZB_STATUS_INVALID_PARAMETERS);
    EXPECT_EQ(ZB_DEVMGR_GetAclHandleFromAddr(kAddress, &connection), ZB_DEVMGR_NO_CONNECTION);

    EXPECT_EQ(ZB_DEVMGR_RequestSniff(kAddress, 800, 400, 4, 1), ZB_STATUS_NOT_INITIALIZED);
    ASSERT_EQ(ZB_DEVMGR_Init(nullptr), ZB_OK);
    EXPECT_EQ(ZB_DEVMGR_RequestSniff(kAddress, 800, 400, 4, 1), ZB_DEVMGR_NO_CONNECTION);
    EXPECT_TRUE(ZB_DEVMGR_SniffAllLinks());
}

uint8_t g_lastHardwareError = 0;

TEST_F(Security, HardwareErrorReachesRegisteredCallback) {
    EXPECT_NE(ZB_DEVMGR_RegisterHardwareErrorCallback(nullptr), ZB_OK);
    ZB_DEVMGR_NotifyHardwareError(1); // nobody registered: nothing happens
    ASSERT_EQ(ZB_DEVMGR_RegisterHardwareErrorCallback([](uint8_t code) { g_lastHardwareError = code; }), ZB_OK);
    ZB_DEVMGR_NotifyHardwareError(245);
    EXPECT_EQ(g_lastHardwareError, 245);
}

TEST_F(Security, DebugKeysReachTheKeyGeneration) {
    // With the flag the generator answers the one fixed debug pair; without
    // it, fresh keys each time.
    auto generate = [](std::array<uint8_t, 64>& publicKey) {
        std::array<uint8_t, 96> keyPair{};
        ASSERT_EQ(ZB_P256_GenerateKeyPair(publicKey.data(), keyPair.data()), ZB_OK);
    };
    std::array<uint8_t, 64> first{}, second{};
    ZB_SMP_SetDebugKeys(1);
    generate(first);
    generate(second);
    EXPECT_EQ(first, second);
    ZB_SMP_SetDebugKeys(0);
    generate(second);
    EXPECT_NE(first, second);
    generate(first);
    EXPECT_NE(first, second);
}

} // namespace
