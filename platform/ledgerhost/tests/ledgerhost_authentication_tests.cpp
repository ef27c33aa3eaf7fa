// LedgerHost's account-authentication side: credentials kept in the
// Credstore and never in the account store's file, a missing credential
// told apart from an unreadable one, entitlements that count only when
// true, and bundles that cannot be loaded.
#include <gtest/gtest.h>

#include "platform/base/paths.h"
#include "platform/credstore/credstore.h"
#include "platform/ledgerhost/ledgerhost_authentication.h"
#include "platform/testing/testing.h"

namespace tessel::ledgerhost {
namespace {

class LedgerHostAuthenticationTest : public ::testing::Test {
protected:
    void SetUp() override {
        std::filesystem::remove_all(paths::resolve("Library/Accounts"));
        (void)credstore::removePassword(accounts::kACCredentialService, "acct");
    }
};

TEST_F(LedgerHostAuthenticationTest, CredentialsRoundTripThroughTheCredstoreOnly) {
    auto& manager = LHCredentialStoreManager::sharedInstance();
    accounts::ACAccount account("acct", accounts::ACAccountTypeIdentifierIMAP);

    prim::Ref<prim::Error> error;
    EXPECT_FALSE(manager.credentialForAccount(account, std::nullopt, &error));
    ASSERT_TRUE(error);
    EXPECT_TRUE(error->is(accounts::kACErrorDomain, accounts::kACErrorCredentialNotFound));

    account.setCredential(accounts::ACAccountCredential(std::string("s3cr<et>&")));
    ASSERT_TRUE(manager.setCredentialForAccount(account).ok());
    error = nullptr;
    auto back = manager.credentialForAccount(account, std::nullopt, &error);
    ASSERT_TRUE(back);
    EXPECT_FALSE(error);
    EXPECT_EQ(back->password(), std::optional<std::string>("s3cr<et>&"));

    // The store's file never carries the secret.
    auto store = std::make_shared<LHAccountStore>(accounts::ACAccountStore::defaultStore(), LHClient());
    ASSERT_TRUE(store->store()->saveAccountSync(account).ok());
    EXPECT_EQ(testing::readFile(paths::resolve("Library/Accounts/Accounts.plist")).find("s3cr"), std::string::npos);
    auto attached = store->accountWithIdentifier("acct");
    ASSERT_TRUE(attached && attached->credential());
    EXPECT_EQ(attached->credential()->password(), std::optional<std::string>("s3cr<et>&"));

    // An empty credential stays an empty one; no credential removes it.
    account.setCredential(accounts::ACAccountCredential());
    ASSERT_TRUE(manager.setCredentialForAccount(account).ok());
    back = manager.credentialForAccount(account, std::nullopt, nullptr);
    ASSERT_TRUE(back);
    EXPECT_FALSE(back->password());
    account.setCredential(std::nullopt);
    ASSERT_TRUE(manager.setCredentialForAccount(account).ok());
    EXPECT_FALSE(manager.credentialForAccount(account, std::nullopt, nullptr));
}

TEST_F(LedgerHostAuthenticationTest, AnUnreadableStoredCredentialIsNoMissingOne) {
    ASSERT_EQ(credstore::setPassword(accounts::kACCredentialService, "acct", "not a property list"), credstore::Status::Ok);
    prim::Ref<prim::Error> error;
    EXPECT_FALSE(LHCredentialStoreManager::sharedInstance().credentialForAccount(
        accounts::ACAccount("acct", accounts::ACAccountTypeIdentifierIMAP), std::nullopt, &error));
    ASSERT_TRUE(error);
    EXPECT_TRUE(error->is(accounts::kACErrorDomain, accounts::kACErrorStoreUnreadable));
}

TEST_F(LedgerHostAuthenticationTest, OnlyATrueEntitlementCounts) {
    struct Case {
        prim::Ref<prim::Value> value;
        bool entitled;
    };
    const Case cases[] = {
        {prim::Boolean::get(true), true},
        {prim::Boolean::get(false), false},
        {prim::String::make("true"), false},
        {prim::Number::fromInt(1), false},
        {nullptr, false},
    };
    for (const auto& c : cases) {
        auto entitlements = prim::Dictionary::make();
        if (c.value) entitlements->set(kLHAllAccountsAccessEntitlement, c.value);
        EXPECT_EQ(LHClient("com.example.client", entitlements).hasEntitlement(kLHAllAccountsAccessEntitlement), c.entitled);
    }
    EXPECT_FALSE(LHClient().hasEntitlement(kLHAllAccountsAccessEntitlement));
}

TEST_F(LedgerHostAuthenticationTest, BundlesThatCannotBeLoadedSayWhy) {
    auto missing = LHAuthenticationPluginBundle::load((testing::testRoot() / "none.so").string());
    ASSERT_FALSE(missing);
    EXPECT_TRUE(missing.error()->is(kLHErrorDomain, kLHErrorBundleNotLoaded));
    // A shared object without the entry.
    auto noEntry = LHAuthenticationPluginBundle::load("libc.so.6");
    ASSERT_FALSE(noEntry);
    EXPECT_EQ(noEntry.error()->message(), "the bundle has no principal class");
}

} // namespace
} // namespace tessel::ledgerhost
