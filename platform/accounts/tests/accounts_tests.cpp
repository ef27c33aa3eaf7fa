// The account store: accounts read back as saved, the mail data class
// found on the accounts enabled for it, saves from two threads both kept,
// and a damaged store read as empty.
#include <gtest/gtest.h>

#include <fstream>
#include <thread>

#include "platform/accounts/accounts.h"
#include "platform/base/paths.h"
#include "platform/testing/testing.h"

namespace tessel::accounts {
namespace {

ACAccount mailAccount(std::string id, std::string parent = {}) {
    ACAccount a(std::move(id), "com.corvex.account.IMAP");
    a.setParentAccountIdentifier(std::move(parent));
    a.setEnabledForDataclass(true, kAccountDataclassMail);
    return a;
}

// Each case starts from an empty store.
class ACAccountStoreTest : public ::testing::Test {
protected:
    void SetUp() override { std::filesystem::remove_all(paths::resolve("Library/Accounts")); }
};

TEST_F(ACAccountStoreTest, AccountsReadBackAndAreFoundByDataclass) {
    auto store = ACAccountStore::defaultStore();
    ASSERT_TRUE(store->saveAccountSync(mailAccount("parent")).ok());
    ASSERT_TRUE(store->saveAccountSync(mailAccount("child", "parent")).ok());
    ACAccount notes("notes", "com.corvex.account.Notes");
    notes.setEnabledForDataclass(true, "com.corvex.Dataclass.Notes");
    ASSERT_TRUE(store->saveAccountSync(notes).ok());
    EXPECT_EQ(store->accountIdentifiersEnabledForDataclass(kAccountDataclassMail),
              (std::vector<std::string>{"parent", "child"}));
    auto child = store->accountWithIdentifier("child");
    ASSERT_TRUE(child);
    EXPECT_EQ(child->parentAccountIdentifier(), "parent");

    child->setEnabledForDataclass(false, kAccountDataclassMail);
    bool done = false, ok = false;
    store->saveAccount(*child, [&](bool success, prim::Ref<prim::Error>) {
        ok = success;
        done = true;
    });
    ASSERT_TRUE(testing::waitFor([&] { return done; }, std::chrono::seconds(10)));
    EXPECT_TRUE(ok);
    EXPECT_EQ(store->accountIdentifiersEnabledForDataclass(kAccountDataclassMail), (std::vector<std::string>{"parent"}));
    EXPECT_FALSE(store->removeAccount("nobody").ok());
    EXPECT_TRUE(store->removeAccount("notes").ok());
    EXPECT_EQ(store->allAccounts().size(), 2u);
}

TEST_F(ACAccountStoreTest, SavesFromTwoThreadsAreBothKept) {
    auto store = ACAccountStore::defaultStore();
    std::thread a([&] {
        for (int i = 0; i < 20; ++i) ASSERT_TRUE(store->saveAccountSync(mailAccount("a" + std::to_string(i))).ok());
    });
    std::thread b([&] {
        for (int i = 0; i < 20; ++i) ASSERT_TRUE(store->saveAccountSync(mailAccount("b" + std::to_string(i))).ok());
    });
    a.join();
    b.join();
    EXPECT_EQ(store->allAccounts().size(), 40u);
}

TEST_F(ACAccountStoreTest, ADamagedStoreReadsAsEmpty) {
    std::filesystem::create_directories(paths::resolve("Library/Accounts"));
    std::ofstream(paths::resolve("Library/Accounts/Accounts.plist")) << "not a property list";
    auto store = ACAccountStore::defaultStore();
    EXPECT_TRUE(store->allAccounts().empty());
    EXPECT_TRUE(store->accountIdentifiersEnabledForDataclass(kAccountDataclassMail).empty());
}

} // namespace
} // namespace tessel::accounts
