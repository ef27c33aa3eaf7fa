// Quillherald's rules with an account store in memory: which accounts are
// mail accounts, the child account of a parent, whose mail data a deletion
// deletes, which notifications a change posts, and the delayed update a
// burst of changes leads to. The mail engine's and the mail application's
// side are recorded instead of run (the system tests run them).
#include <gtest/gtest.h>

#include <chrono>
#include <mutex>
#include <thread>
#include <vector>

#include "mail/plugins/quillherald/quillherald.h"
#include "platform/letteraid/letteraid.h"
#include "platform/notify/notify.h"
#include "platform/testing/testing.h"

namespace tessel::quillherald {
namespace {

using namespace std::chrono_literals;
using accounts::ACAccount;
using Clock = std::chrono::steady_clock;

class MemoryStore : public ledgerhost::ACDAccountStore {
public:
    std::vector<ACAccount> accounts;
    std::vector<ACAccount> added;
    bool refuse = false;
    std::vector<ACAccount> allAccounts() const override {
        auto all = accounts;
        all.insert(all.end(), added.begin(), added.end());
        return all;
    }
    bool addAccountNoSave(const ACAccount& account, prim::Ref<prim::Error>* error) override {
        if (refuse) {
            if (error) *error = prim::makeError(accounts::kACErrorDomain, accounts::kACErrorStoreUnwritable, "refused");
            return false;
        }
        added.push_back(account);
        return true;
    }
};

// Records what would reach the mail application and the mail engine.
class Probe : public Quillherald {
public:
    // Whether the delayed updates have all run. The counter drops before
    // the last one reloads, so the reloads it made are counted too.
    bool updatesDone(size_t reloadsExpected) {
        std::lock_guard lock(mutex);
        return pendingUpdateCount() == 0 && reloads.size() >= reloadsExpected;
    }
    std::mutex mutex;
    std::vector<std::string> deleted;
    std::vector<Clock::time_point> reloads;
    std::vector<std::string> credentialUpdates;

protected:
    void _deleteDataWithMailAccount(const ACAccount& account) override {
        std::lock_guard lock(mutex);
        deleted.push_back(account.identifier());
    }
    void _reloadMailAccounts() override {
        std::lock_guard lock(mutex);
        reloads.push_back(Clock::now());
    }
    void _updateDeliveryAccountCredential(const std::string& identifier) override {
        std::lock_guard lock(mutex);
        credentialUpdates.push_back(identifier);
    }
};

ACAccount account(const std::string& id, const std::string& type, bool mailEnabled = true) {
    ACAccount a(id, type);
    a.setAccountDescription(id + " description");
    a.setEnabledForDataclass(mailEnabled, accounts::kAccountDataclassMail);
    return a;
}

ACAccount childOf(const ACAccount& parent, const std::string& type = accounts::ACAccountTypeIdentifierIMAPMail) {
    ACAccount c(parent.identifier() + "-child", type);
    c.setParentAccountIdentifier(parent.identifier());
    return c;
}

TEST(QuillheraldRules, AccountTypeSets) {
    struct Row {
        const char* type;
        bool leafMail, mailParent, delivery;
    };
    const Row rows[] = {
        {accounts::ACAccountTypeIdentifierExchange, true, false, false},
        {accounts::ACAccountTypeIdentifierHotmail, true, false, false},
        {accounts::ACAccountTypeIdentifierAol, true, false, false},
        {accounts::ACAccountTypeIdentifierYahoo, true, false, false},
        {accounts::ACAccountTypeIdentifierGmail, true, false, false},
        {accounts::ACAccountTypeIdentifierIMAP, true, false, false},
        {accounts::ACAccountTypeIdentifierPOP, true, false, false},
        {accounts::ACAccountTypeIdentifierIMAPMail, true, false, false},
        {accounts::ACAccountTypeIdentifierCorvexAccount, false, true, false},
        {accounts::ACAccountTypeIdentifierDesklineServer, false, true, false},
        {accounts::ACAccountTypeIdentifierSMTP, false, false, true},
        {accounts::ACAccountTypeIdentifierCloudIMAP, false, false, false},
        {"com.corvex.account.Calendar", false, false, false},
        {"", false, false, false},
    };
    for (const auto& row : rows) {
        auto a = account("a", row.type);
        EXPECT_EQ(Quillherald::_accountHasLeafMailAccountType(&a), row.leafMail) << row.type;
        EXPECT_EQ(Quillherald::_accountHasMailAccountParentType(&a), row.mailParent) << row.type;
        EXPECT_EQ(Quillherald::_accountHasLeafDeliveryAccountType(&a), row.delivery) << row.type;
    }
    EXPECT_FALSE(Quillherald::_accountHasLeafMailAccountType(nullptr));
}

TEST(QuillheraldRules, ChangeTypeNames) {
    const std::pair<int32_t, const char*> rows[] = {{1, "added"}, {2, "modified"}, {3, "deleted"}, {4, "not saved"},
                                                    {0, ""},      {5, ""},         {-1, ""}};
    for (const auto& [type, name] : rows) EXPECT_STREQ(accountChangeTypeName(type), name) << type;
}

TEST(QuillheraldChild, AParentGetsExactlyOneMailChild) {
    auto cloud = account("cloud", accounts::ACAccountTypeIdentifierCorvexAccount);
    auto deskline = account("desk", accounts::ACAccountTypeIdentifierDesklineServer);
    deskline.setAccountProperty("Hostname", prim::String::make("mail.company.example"));
    for (const auto& parent : {cloud, deskline}) {
        for (int32_t type : {1, 2}) {
            auto herald = std::make_shared<Probe>();
            MemoryStore store;
            EXPECT_TRUE(herald->accountWillChangeWithTypeInStoreOldAccount(&parent, type, store, nullptr)) << parent.identifier();
            ASSERT_EQ(store.added.size(), 1u);
            EXPECT_EQ(store.added[0].accountTypeIdentifier(), accounts::ACAccountTypeIdentifierIMAPMail);
            EXPECT_EQ(store.added[0].parentAccountIdentifier(), parent.identifier());
            // Saved again with its child in the store: nothing more.
            EXPECT_FALSE(herald->accountWillChangeWithTypeInStoreOldAccount(&parent, 2, store, &parent));
            EXPECT_EQ(store.added.size(), 1u);
        }
    }
}

TEST(QuillheraldChild, NoChildWhereNoneBelongsOrNoneCanBeMade) {
    auto herald = std::make_shared<Probe>();
    // A child of another type does not count as the mail child.
    auto cloud = account("cloud", accounts::ACAccountTypeIdentifierCorvexAccount);
    MemoryStore withOther;
    withOther.accounts = {cloud, childOf(cloud, accounts::ACAccountTypeIdentifierCloudIMAP)};
    EXPECT_TRUE(herald->accountWillChangeWithTypeInStoreOldAccount(&cloud, 1, withOther, nullptr));

    MemoryStore store;
    auto gmail = account("gmail", accounts::ACAccountTypeIdentifierGmail);
    EXPECT_FALSE(herald->accountWillChangeWithTypeInStoreOldAccount(&gmail, 1, store, nullptr));
    EXPECT_FALSE(herald->accountWillChangeWithTypeInStoreOldAccount(&cloud, 4, store, nullptr));
    // A company-server account that names no server.
    auto deskline = account("desk", accounts::ACAccountTypeIdentifierDesklineServer);
    EXPECT_FALSE(herald->accountWillChangeWithTypeInStoreOldAccount(&deskline, 1, store, nullptr));
    // The store refuses the child.
    store.refuse = true;
    EXPECT_FALSE(herald->accountWillChangeWithTypeInStoreOldAccount(&cloud, 1, store, nullptr));
    EXPECT_TRUE(store.added.empty());
}

TEST(QuillheraldDeletion, WhoseMailDataIsDeleted) {
    auto cloud = account("cloud", accounts::ACAccountTypeIdentifierCorvexAccount);
    auto bare = account("bare", accounts::ACAccountTypeIdentifierDesklineServer);
    struct Row {
        ACAccount old;
        std::vector<std::string> deleted;
    };
    const Row rows[] = {
        {cloud, {"cloud-child"}},
        {bare, {}},
        {account("gmail", accounts::ACAccountTypeIdentifierGmail), {"gmail"}},
        {account("pop", accounts::ACAccountTypeIdentifierPOP), {"pop"}},
        {account("smtp", accounts::ACAccountTypeIdentifierSMTP), {}},
        {account("other", "com.corvex.account.Calendar"), {}},
    };
    for (const auto& row : rows) {
        auto herald = std::make_shared<Probe>();
        MemoryStore store;
        store.accounts = {cloud, childOf(cloud), bare, row.old};
        EXPECT_FALSE(herald->accountWillChangeWithTypeInStoreOldAccount(&row.old, 3, store, &row.old));
        EXPECT_EQ(herald->deleted, row.deleted) << row.old.identifier();
    }
}

// Both notifications, counted by check tokens of this process (a post has
// set them when it returns).
class QuillheraldNotifications : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_EQ(notify::registerCheck(letteraid::kMFMailAccountsChangedNotification, &accountsToken_), notify::kOK);
        ASSERT_EQ(notify::registerCheck(letteraid::kMFNumberOfActiveAccountsChangedNotification, &activeToken_), notify::kOK);
        posted(accountsToken_);
        posted(activeToken_);
    }
    void TearDown() override {
        notify::cancel(accountsToken_);
        notify::cancel(activeToken_);
    }
    bool posted(int token) {
        bool changed = false;
        notify::check(token, &changed);
        return changed;
    }
    int accountsToken_ = 0, activeToken_ = 0;
};

TEST_F(QuillheraldNotifications, WhichChangePostsWhich) {
    auto enabled = account("imap", accounts::ACAccountTypeIdentifierIMAP, true);
    auto renamed = enabled;
    renamed.setAccountDescription("Another name");
    auto disabled = account("imap", accounts::ACAccountTypeIdentifierIMAP, false);
    auto smtp = account("smtp", accounts::ACAccountTypeIdentifierSMTP);
    auto other = account("other", "com.corvex.account.Calendar");
    struct Row {
        const char* what;
        const ACAccount* account;
        int32_t type;
        const ACAccount* old;
        bool accountsChanged, activeChanged;
    };
    const Row rows[] = {
        {"display name only", &renamed, 2, &enabled, true, false},
        {"mail switched off", &disabled, 2, &enabled, true, true},
        {"mail switched on", &enabled, 2, &disabled, true, true},
        {"enabled account added", &enabled, 1, nullptr, true, true},
        {"disabled account added", &disabled, 1, nullptr, true, false},
        {"deleted", nullptr, 3, &disabled, true, true},
        {"not saved", &disabled, 4, &enabled, false, false},
        {"outgoing account changed", &smtp, 2, &smtp, true, false},
        {"outgoing account not saved", &smtp, 4, &smtp, false, false},
        {"another kind of account", &other, 1, nullptr, false, false},
    };
    for (const auto& row : rows) {
        auto herald = std::make_shared<Probe>();
        MemoryStore store;
        herald->accountDidChangeWithTypeInStoreOldAccount(row.account, row.type, store, row.old);
        EXPECT_EQ(posted(accountsToken_), row.accountsChanged) << row.what;
        EXPECT_EQ(posted(activeToken_), row.activeChanged) << row.what;
        // A mail account's change leads to its delayed update.
        const bool mail = row.type != 4 && (row.type == 3 ? row.old : row.account) != &smtp &&
                          (row.type == 3 ? row.old : row.account) != &other;
        EXPECT_TRUE(testing::waitFor([&] { return herald->updatesDone(mail ? 1 : 0); }, 10s));
        std::lock_guard lock(herald->mutex);
        EXPECT_EQ(herald->reloads.size(), mail ? 1u : 0u) << row.what;
    }
}

TEST(QuillheraldUpdates, ABurstGivesOneReloadASecondAfterItsLastChange) {
    auto herald = std::make_shared<Probe>();
    MemoryStore store;
    auto a = account("imap", accounts::ACAccountTypeIdentifierIMAP);
    Clock::time_point last;
    for (int i = 0; i < 3; ++i) {
        if (i) std::this_thread::sleep_for(400ms); // the burst itself, not a wait
        last = Clock::now();
        herald->accountDidChangeWithTypeInStoreOldAccount(&a, 2, store, &a);
    }
    ASSERT_TRUE(testing::waitFor([&] { return herald->updatesDone(1); }, 20s));
    std::lock_guard lock(herald->mutex);
    ASSERT_EQ(herald->reloads.size(), 1u);
    EXPECT_GE(herald->reloads[0] - last, 1s);
}

TEST(QuillheraldUpdates, OutgoingCredentialOnlyForANewToken) {
    auto withToken = [](const char* token, bool dirty) {
        auto a = account("imap", accounts::ACAccountTypeIdentifierIMAP);
        if (token) a.setCredential(accounts::ACAccountCredential{"password", token});
        if (!dirty) a.clearDirtyProperties();
        return a;
    };
    const auto old = withToken("old-token", false);
    struct Row {
        const char* what;
        ACAccount account;
        bool updated;
    };
    const Row rows[] = {
        {"same token", withToken("old-token", true), false},
        {"new token", withToken("new-token", true), true},
        {"new token, not marked changed", withToken("new-token", false), false},
        {"credential removed", withToken(nullptr, true), true},
    };
    for (const auto& row : rows) {
        auto herald = std::make_shared<Probe>();
        MemoryStore store;
        auto changed = row.account;
        if (!row.account.credential() && row.updated) changed.setCredential(std::nullopt);
        herald->accountDidChangeWithTypeInStoreOldAccount(&changed, 2, store, &old);
        ASSERT_TRUE(testing::waitFor([&] { return herald->updatesDone(1); }, 10s));
        std::lock_guard lock(herald->mutex);
        EXPECT_EQ(herald->credentialUpdates, row.updated ? std::vector<std::string>{"imap"} : std::vector<std::string>{})
            << row.what;
        EXPECT_EQ(herald->reloads.size(), 1u) << row.what;
    }
}

} // namespace
} // namespace tessel::quillherald
