// The accounts daemon's changes as its plug-ins see them: the type of each
// change, the old account, accounts a plug-in adds with a change, and a
// child account whose parent is missing.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "platform/base/paths.h"
#include "platform/ledgerhost/ledgerhost.h"

namespace tessel::ledgerhost {
namespace {

using accounts::ACAccount;

struct Call {
    bool will;
    std::string id;
    int32_t type;
    bool hadOld;
    bool credentialDirty;
    std::string oldToken;
};

// Records every call; adds a child under any account of type "parent-type".
class Recorder : public ACDAccountNotificationPlugin {
public:
    explicit Recorder(std::vector<Call>& calls) : calls_(calls) {}
    bool accountWillChangeWithTypeInStoreOldAccount(const ACAccount* account, int32_t type, ACDAccountStore& store,
                                                    const ACAccount* old) override {
        record(true, account, type, old);
        if (account && account->accountTypeIdentifier() == "parent-type" && store.childAccountsForAccount(*account).empty()) {
            ACAccount child(account->identifier() + "-child", "child-type");
            child.setParentAccountIdentifier(account->identifier());
            return store.addAccountNoSave(child, nullptr);
        }
        return false;
    }
    void accountDidChangeWithTypeInStoreOldAccount(const ACAccount* account, int32_t type, ACDAccountStore&,
                                                   const ACAccount* old) override {
        record(false, account, type, old);
    }

private:
    void record(bool will, const ACAccount* account, int32_t type, const ACAccount* old) {
        calls_.push_back({will, account ? account->identifier() : "", type, old != nullptr,
                          account && account->isPropertyDirty(accounts::ACPropertyKeyCredential),
                          old && old->credential() ? old->credential()->token() : ""});
    }
    std::vector<Call>& calls_;
};

class LedgerHostTest : public ::testing::Test {
protected:
    void SetUp() override {
        std::filesystem::remove_all(paths::resolve("Library/Accounts"));
        host_.addAccountNotificationPlugin(makeAccountNotificationBridge(std::make_shared<Recorder>(calls_)));
    }
    std::vector<Call> calls_;
    LedgerHost host_;
};

TEST_F(LedgerHostTest, SavesAndRemovesAreToldWithTheirTypes) {
    ACAccount a("a", "plain-type");
    a.setCredential(accounts::ACAccountCredential{"password", "first"});
    ASSERT_TRUE(host_.saveAccount(a).ok());
    a.setCredential(accounts::ACAccountCredential{"password", "second"});
    ASSERT_TRUE(host_.saveAccount(a).ok());
    ASSERT_TRUE(host_.removeAccount("a").ok());
    EXPECT_FALSE(host_.removeAccount("a").ok());
    ASSERT_EQ(calls_.size(), 6u);
    const int32_t types[] = {1, 1, 2, 2, 3, 3};
    for (size_t i = 0; i < calls_.size(); ++i) {
        EXPECT_EQ(calls_[i].will, i % 2 == 0) << i;
        EXPECT_EQ(calls_[i].type, types[i]) << i;
        EXPECT_EQ(calls_[i].hadOld, i >= 2) << i;
    }
    // The modification carries the writer's dirty credential and the old one.
    EXPECT_TRUE(calls_[3].credentialDirty);
    EXPECT_EQ(calls_[3].oldToken, "first");
    EXPECT_FALSE(host_.store()->credentialForAccount(ACAccount("a", "")).has_value());
}

TEST_F(LedgerHostTest, AccountsAddedDuringAChangeAreWrittenWithIt) {
    ASSERT_TRUE(host_.saveAccount(ACAccount("p", "parent-type")).ok());
    auto child = host_.store()->accountWithIdentifier("p-child");
    ASSERT_TRUE(child.has_value());
    EXPECT_EQ(child->parentAccountIdentifier(), "p");
    // The child's own addition is told to the plug-ins, before the parent's end.
    std::vector<std::string> order;
    for (const auto& c : calls_) order.push_back((c.will ? "will " : "did ") + c.id);
    EXPECT_EQ(order, (std::vector<std::string>{"will p", "will p-child", "did p-child", "did p"}));
    // Removing the parent takes the child with it.
    ASSERT_TRUE(host_.removeAccount("p").ok());
    EXPECT_TRUE(host_.store()->allAccounts().empty());
}

TEST_F(LedgerHostTest, AChildWhoseParentIsMissingIsNotSaved) {
    ACAccount orphan("orphan", "plain-type");
    orphan.setParentAccountIdentifier("nobody");
    auto saved = host_.saveAccount(orphan);
    ASSERT_FALSE(saved.ok());
    EXPECT_EQ(saved.error()->code(), accounts::kACErrorAccountNotFound);
    EXPECT_TRUE(host_.store()->allAccounts().empty());
    ASSERT_EQ(calls_.size(), 1u);
    EXPECT_FALSE(calls_[0].will);
    EXPECT_EQ(calls_[0].type, kACDAccountChangeTypeNotSaved);
}

TEST_F(LedgerHostTest, AnAccountWithoutIdentifierIsNotSavedNorTold) {
    auto saved = host_.saveAccount(ACAccount("", "plain-type"));
    ASSERT_FALSE(saved.ok());
    EXPECT_EQ(saved.error()->code(), accounts::kACErrorAccountNotFound);
    EXPECT_TRUE(calls_.empty());
    EXPECT_TRUE(host_.store()->allAccounts().empty());
}

// The old account and the account as stored carry no dirty marks of their
// own: a save that leaves the credential alone does not tell it as changed.
TEST_F(LedgerHostTest, OnlyTheWritersChangesAreToldAsDirty) {
    ACAccount a("a", "plain-type");
    a.setCredential(accounts::ACAccountCredential{"password", "first"});
    ASSERT_TRUE(host_.saveAccount(a).ok());
    ACAccount again("a", "plain-type");
    again.setAccountDescription("Renamed");
    ASSERT_TRUE(host_.saveAccount(again).ok());
    ASSERT_EQ(calls_.size(), 4u);
    EXPECT_FALSE(calls_[3].credentialDirty);
    EXPECT_EQ(calls_[3].oldToken, "first");
}

// Every plug-in hears every change, whatever an earlier one answered; no
// plug-in is no plug-in.
TEST_F(LedgerHostTest, EveryPluginHearsEachChange) {
    std::vector<Call> second;
    host_.addAccountNotificationPlugin(makeAccountNotificationBridge(std::make_shared<Recorder>(second)));
    host_.addAccountNotificationPlugin(nullptr);
    EXPECT_EQ(host_.accountNotificationPluginCount(), 2u);
    // The first recorder answers true for a parent, having added its child.
    ASSERT_TRUE(host_.saveAccount(ACAccount("p", "parent-type")).ok());
    std::vector<std::string> heard;
    for (const auto& c : second) heard.push_back((c.will ? "will " : "did ") + c.id);
    EXPECT_EQ(heard, (std::vector<std::string>{"will p", "will p-child", "did p-child", "did p"}));
}

// What a plug-in adds during a change: an account the store or the change
// already has is refused, the rest is seen by the change at once, written
// with it and then no longer pending.
class Adder : public ACDAccountNotificationPlugin {
public:
    std::vector<std::string> log;
    bool accountWillChangeWithTypeInStoreOldAccount(const ACAccount* account, int32_t, ACDAccountStore& store,
                                                    const ACAccount*) override {
        if (!account || account->identifier() != "q") return false;
        log.push_back(std::string("stored: ") + (store.addAccountNoSave(ACAccount("a", "t"), nullptr) ? "added" : "refused"));
        log.push_back(std::string("new: ") + (store.addAccountNoSave(ACAccount("n", "t"), nullptr) ? "added" : "refused"));
        log.push_back(std::string("again: ") + (store.addAccountNoSave(ACAccount("n", "t"), nullptr) ? "added" : "refused"));
        log.push_back(std::string("seen: ") + (store.accountWithIdentifier("n") ? "yes" : "no"));
        return true;
    }
    void accountDidChangeWithTypeInStoreOldAccount(const ACAccount* account, int32_t, ACDAccountStore& store,
                                                   const ACAccount*) override {
        if (account && account->identifier() == "last")
            log.push_back("accounts: " + std::to_string(store.allAccounts().size()));
    }
};

TEST_F(LedgerHostTest, AccountsAPluginAddsAreCheckedAndSeenByTheChange) {
    ASSERT_TRUE(host_.saveAccount(ACAccount("a", "t")).ok());
    auto adder = std::make_shared<Adder>();
    host_.addAccountNotificationPlugin(makeAccountNotificationBridge(adder));
    ASSERT_TRUE(host_.saveAccount(ACAccount("q", "t")).ok());
    EXPECT_TRUE(host_.store()->accountWithIdentifier("n").has_value());
    ASSERT_TRUE(host_.saveAccount(ACAccount("last", "t")).ok());
    EXPECT_EQ(adder->log, (std::vector<std::string>{"stored: refused", "new: added", "again: refused", "seen: yes",
                                                    "accounts: 4"}));
}

// A bundle of another build hands over bytes: what is no account archive is
// refused with the store's error, and nothing is written.
struct RawBridge : LHAccountNotificationBridge {
    bool accepted = true;
    std::string domain;
    int64_t code = 0;
    bool accountWillChange(const std::string*, int32_t, LHAccountStoreBridge& store, const std::string*) override {
        std::string message;
        accepted = store.addAccountArchiveNoSave("not an account", &domain, &code, &message);
        return false;
    }
    void accountDidChange(const std::string*, int32_t, LHAccountStoreBridge&, const std::string*) override {}
};

TEST_F(LedgerHostTest, BytesThatAreNoAccountAreRefused) {
    auto bridge = std::make_unique<RawBridge>();
    RawBridge* raw = bridge.get();
    host_.addAccountNotificationPlugin(std::move(bridge));
    ASSERT_TRUE(host_.saveAccount(ACAccount("a", "t")).ok());
    EXPECT_FALSE(raw->accepted);
    EXPECT_EQ(raw->domain, accounts::kACErrorDomain);
    EXPECT_EQ(raw->code, accounts::kACErrorStoreUnwritable);
    EXPECT_EQ(host_.store()->allAccounts().size(), 1u);
}

TEST(LedgerHostArchive, AnAccountTravelsWhole) {
    ACAccount a("id", "type");
    a.setAccountDescription("Work");
    a.setParentAccountIdentifier("parent");
    a.setEnabledForDataclass(true, accounts::kAccountDataclassMail);
    a.setAccountProperty("Hostname", prim::String::make("imap.example"));
    a.setCredential(accounts::ACAccountCredential{"oauth2", "token"});
    auto back = unarchiveAccount(archiveAccount(a));
    ASSERT_TRUE(back.has_value());
    EXPECT_EQ(back->accountDescription(), "Work");
    EXPECT_EQ(back->parentAccountIdentifier(), "parent");
    EXPECT_TRUE(back->isEnabledForDataclass(accounts::kAccountDataclassMail));
    EXPECT_EQ(back->credential(), a.credential());
    EXPECT_TRUE(back->isPropertyDirty(accounts::ACPropertyKeyCredential));
    EXPECT_FALSE(unarchiveAccount("not a property list").has_value());
}

} // namespace
} // namespace tessel::ledgerhost
