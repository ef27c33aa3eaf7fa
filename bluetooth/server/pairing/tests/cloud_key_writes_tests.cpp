// The cloud fast-connect IRK and address are two items: a write the store
// refuses for either is a failed write, so that the caller does not go on
// with an IRK the next run cannot read.
#include "bluetooth/server/pairing/key_store.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <cstring>
#include <filesystem>
#include <string>

#include "bluetooth/server/le/credstore_keys.h"
#include "platform/credstore/credstore.h"

namespace kelp {
namespace {

namespace cs = tessel::credstore;

class CloudKeyWrites : public ::testing::Test {
protected:
    void SetUp() override { std::filesystem::remove_all(cs::databasePath().parent_path()); }
    void TearDown() override { std::filesystem::remove_all(cs::databasePath().parent_path()); }

    // The store refuses every new item of this account from now on.
    static void refuseNewItemsOf(const std::string& account) {
        uint8_t scratch = 0;
        ASSERT_EQ(BTCSSetGlobalData(kBTCSEncryptionRoot, &scratch, 1), 0) << "the store exists";
        sqlite3* db = nullptr;
        ASSERT_EQ(sqlite3_open(cs::databasePath().c_str(), &db), SQLITE_OK);
        const std::string trigger = "CREATE TRIGGER refuse BEFORE INSERT ON credentials WHEN NEW.account = '" +
                                    account + "' BEGIN SELECT RAISE(ABORT, 'refused'); END";
        EXPECT_EQ(sqlite3_exec(db, trigger.c_str(), nullptr, nullptr, nullptr), SQLITE_OK) << sqlite3_errmsg(db);
        sqlite3_close(db);
    }
};

TEST_F(CloudKeyWrites, EitherItemTheStoreRefusesFailsTheWrite) {
    uint8_t irk[16];
    std::memset(irk, 0x5C, sizeof irk);
    const uint8_t address[6] = {0xD0, 1, 2, 3, 4, 5};
    for (const char* refused : {"Cloud FC IRK", "Cloud FC Address"}) {
        SCOPED_TRACE(refused);
        std::filesystem::remove_all(cs::databasePath().parent_path());
        refuseNewItemsOf(refused);
        EXPECT_EQ(KeyStore::instance()->writeCloudFCIRKAddress(irk, address), KeyStore::kCloudKeyFailed);
    }
}

} // namespace
} // namespace kelp
