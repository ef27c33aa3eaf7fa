// The account store: accounts read back as saved, the mail data class
// found on the accounts enabled for it, saves from two threads both kept,
// and a damaged store read as empty.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <thread>

#include "platform/accounts/accounts.h"
#include "platform/accounts/corvex_account_manager.h"
#include "platform/base/paths.h"
#include "platform/credstore/credstore.h"
#include "platform/notify/notify.h"
#include "platform/primlib/plist.h"
#include "platform/testing/testing.h"

namespace tessel::accounts {
namespace {

// Builds the account in memory only; a test has to save it before the store knows it. Without a
// parent argument the parent identifier is empty, which makes the account a top-level one.
ACAccount mailAccount(std::string id, std::string parent = {}) {
    ACAccount a(std::move(id), "com.corvex.account.IMAP");
    a.setParentAccountIdentifier(std::move(parent));
    a.setEnabledForDataclass(true, kAccountDataclassMail);
    return a;
}

// Each case starts from an empty store.
class ACAccountStoreTest : public ::testing::Test {
protected:
    // Removes the directory and not just its contents, so a case starts with no store file at all.
    // A missing directory is no error to remove_all. Nothing is cleaned up afterwards: the files
    // of the last case stay until the next run.
    void SetUp() override { std::filesystem::remove_all(paths::resolve("Library/Accounts")); }
};

TEST_F(ACAccountStoreTest, AccountsReadBackAndAreFoundByDataclass) {
    auto store = ACAccountStore::defaultStore();
    ASSERT_TRUE(store->saveAccountSync(mailAccount("parent")).ok());
    ASSERT_TRUE(store->saveAccountSync(mailAccount("child", "parent")).ok());
    // Of another type and data class: it has to stay out of the mail query below and still count
    // in allAccounts().
    ACAccount notes("notes", "com.corvex.account.Notes");
    notes.setEnabledForDataclass(true, "com.corvex.Dataclass.Notes");
    ASSERT_TRUE(store->saveAccountSync(notes).ok());
    // Compared as a vector, so the order counts too: the accounts come back in the order they were
    // saved.
    EXPECT_EQ(store->accountIdentifiersEnabledForDataclass(kAccountDataclassMail),
              (std::vector<std::string>{"parent", "child"}));
    auto child = store->accountWithIdentifier("child");
    ASSERT_TRUE(child);
    EXPECT_EQ(child->parentAccountIdentifier(), "parent");

    // Changes only this copy; the store still has mail enabled for the child until the save below.
    child->setEnabledForDataclass(false, kAccountDataclassMail);
    bool done = false, ok = false;
    store->saveAccount(*child, [&](bool success, prim::Ref<prim::Error>) {
        ok = success;
        done = true;
    });
    ASSERT_TRUE(testing::waitFor([&] { return done; }, std::chrono::seconds(10)));
    EXPECT_TRUE(ok);
    EXPECT_EQ(store->accountIdentifiersEnabledForDataclass(kAccountDataclassMail), (std::vector<std::string>{"parent"}));
    // Removing an identifier the store does not have is reported as a failure, not passed over as
    // already done.
    EXPECT_FALSE(store->removeAccount("nobody").ok());
    EXPECT_TRUE(store->removeAccount("notes").ok());
    // Three accounts were saved and one removed. The second save of "child" replaced its record;
    // had it added another, the count would be 3.
    EXPECT_EQ(store->allAccounts().size(), 2u);
}

// The identifiers of the threads do not overlap (a0 to a19, b0 to b19), so no save replaces
// another. If a save could write back a list read before the other thread's save, that account
// would be lost and the count would fall below 40.
TEST_F(ACAccountStoreTest, SavesFromTwoThreadsAreBothKept) {
    auto store = ACAccountStore::defaultStore();
    std::thread a([&] {
        // A failed ASSERT in here returns from the lambda only: it ends this thread's loop, and
        // the test still goes on to the joins and the count.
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
    // SetUp removed the directory, and an ofstream does not create one.
    std::filesystem::create_directories(paths::resolve("Library/Accounts"));
    // The stream is a temporary, so the text is flushed and the file closed at the end of this
    // statement, before the store reads it.
    std::ofstream(paths::resolve("Library/Accounts/Accounts.plist")) << "not a property list";
    auto store = ACAccountStore::defaultStore();
    // These two queries return plain lists and show damage as "nothing there". A caller that must
    // tell damaged from empty uses accountsWithAccountTypeIdentifiers, which returns an error for
    // the same file.
    EXPECT_TRUE(store->allAccounts().empty());
    EXPECT_TRUE(store->accountIdentifiersEnabledForDataclass(kAccountDataclassMail).empty());
}

TEST_F(ACAccountStoreTest, EverySettingOfAnAccountReadsBackFromTheStore) {
    auto store = ACAccountStore::defaultStore();
    ACAccount a("settings", ACAccountTypeIdentifierIMAP);
    a.setParentAccountIdentifier("parent");
    a.setUsername("ann");
    a.setAccountDescription("Work mail");
    // Off on purpose: a record without the key reads as active, so only false shows that the
    // setting was really written.
    a.setActive(false);
    a.setAuthenticated(true);
    a.setAuthenticationType(kAccountAuthenticationTypeParent);
    a.setAccountProperty("Hostname", prim::String::make("imap.example.org"));
    a.setEnabledForDataclass(true, kAccountDataclassNotes);
    ASSERT_TRUE(store->saveAccountSync(a).ok());

    auto back = store->accountWithIdentifier("settings");
    ASSERT_TRUE(back);
    EXPECT_EQ(back->accountTypeIdentifier(), ACAccountTypeIdentifierIMAP);
    EXPECT_EQ(back->parentAccountIdentifier(), "parent");
    EXPECT_EQ(back->username(), "ann");
    EXPECT_EQ(back->accountDescription(), "Work mail");
    EXPECT_FALSE(back->isActive());
    EXPECT_TRUE(back->isAuthenticated());
    EXPECT_EQ(back->authenticationType(), kAccountAuthenticationTypeParent);
    // The cast gives null when the property is absent or of another type, so the assertion has to
    // come before the value is read.
    auto host = prim::cast<prim::String>(back->accountProperty("Hostname"));
    ASSERT_TRUE(host) << "the account's own settings were not stored";
    EXPECT_EQ(host->value(), "imap.example.org");
    EXPECT_EQ(back->enabledDataclasses(), (std::set<std::string>{kAccountDataclassNotes}));
}

// A setting changed on one copy of an account leaves the other copies as
// they were read, even where both came from one stored record.
TEST_F(ACAccountStoreTest, ACopysSettingsAreItsOwn) {
    // Works on objects in memory and saves nothing. One change overwrites a key both accounts
    // have, the other adds a key. If the copies shared one set of properties, the original would
    // show port 143 and a host name.
    ACAccount original("copies", ACAccountTypeIdentifierIMAP);
    original.setAccountProperty("Port", prim::Number::fromInt(993));
    ACAccount copy = original;
    copy.setAccountProperty("Port", prim::Number::fromInt(143));
    copy.setAccountProperty("Hostname", prim::String::make("other.example.org"));
    auto port = prim::cast<prim::Number>(original.accountProperty("Port"));
    ASSERT_TRUE(port);
    EXPECT_EQ(port->int64Value(), 993);
    EXPECT_FALSE(original.accountProperty("Hostname"));
}

// A store written by another version: entries this code cannot read as
// accounts stay in the file through a save, and a record without the
// "active" key is of an account that is on.
TEST_F(ACAccountStoreTest, EntriesOfAnotherVersionAreKeptThroughASave) {
    // Four entries, of which only the first is an account: then a dictionary with an unknown key,
    // a bare string, and a dictionary whose identifier is empty.
    auto list = prim::Array::make();
    list->append(prim::dict({{"identifier", "old"}, {"accountType", ACAccountTypeIdentifierPOP}}));
    list->append(prim::dict({{"futureKey", "kept"}}));
    list->append(prim::String::make("not an account"));
    list->append(prim::dict({{"identifier", ""}, {"accountType", ACAccountTypeIdentifierPOP}}));
    std::filesystem::create_directories(paths::resolve("Library/Accounts"));
    const auto file = paths::resolve("Library/Accounts/Accounts.plist");
    // Written straight through the property list code, since the store's own save could not
    // produce such entries.
    ASSERT_TRUE(prim::writePlistFile(file, *list, prim::PlistFormat::XML).ok());

    auto store = ACAccountStore::defaultStore();
    auto old = store->accountWithIdentifier("old");
    ASSERT_TRUE(old);
    EXPECT_TRUE(old->isActive());
    // A save is what puts the foreign entries at risk: a store that wrote back only the accounts
    // it understood would drop three of the four.
    ASSERT_TRUE(store->saveAccountSync(mailAccount("new")).ok());

    auto written = prim::readPlistFile(file);
    ASSERT_TRUE(written.ok());
    auto entries = prim::cast<prim::Array>(written.value());
    ASSERT_TRUE(entries);
    // The four entries written by hand plus "new".
    ASSERT_EQ(entries->size(), 5u);
    bool futureKept = false, textKept = false, unnamedKept = false;
    // The entries are looked up by content, not by position. The one without an identifier must
    // still have exactly its two keys; a third would mean the save had filled something in.
    for (size_t i = 0; i < entries->size(); ++i) {
        if (auto d = prim::cast<prim::Dictionary>(entries->at(i)); d && d->getString("futureKey") == "kept") futureKept = true;
        if (auto s = prim::cast<prim::String>(entries->at(i)); s && s->value() == "not an account") textKept = true;
        // An entry without an identifier is no account, and stays as it was.
        if (auto d = prim::cast<prim::Dictionary>(entries->at(i)); d && d->getString("identifier") == "")
            unnamedKept = d->size() == 2;
    }
    EXPECT_TRUE(futureKept);
    EXPECT_TRUE(textKept);
    EXPECT_TRUE(unnamedKept);
    // Only "old" and "new" are accounts; the other three of the five entries stay in the file
    // without being listed.
    EXPECT_EQ(store->allAccounts().size(), 2u);
}

TEST_F(ACAccountStoreTest, ACredentialIsStoredWithItsAccountAndGoesWithIt) {
    auto store = ACAccountStore::defaultStore();
    ACAccount a = mailAccount("credentialed");
    // Setting the credential marks it dirty, and that is what makes the save store it along with
    // the account.
    a.setCredential(ACAccountCredential(std::optional<std::string>("s3cret")));
    ASSERT_TRUE(store->saveAccountSync(a).ok());
    prim::Ref<prim::Error> error;
    auto credential = store->credentialForAccount(a, &error);
    ASSERT_TRUE(credential) << "a dirty credential was not stored with its account";
    EXPECT_EQ(credential->password(), std::optional<std::string>("s3cret"));

    ACAccount token = mailAccount("token");
    // The other form of credential, a type with a token. It must come back without a password, so
    // the two forms are not mixed up on reading.
    token.setCredential(ACAccountCredential("oauth2", "tok"));
    ASSERT_TRUE(store->saveAccountSync(token).ok());
    auto tokenBack = store->credentialForAccount(token);
    ASSERT_TRUE(tokenBack);
    EXPECT_EQ(tokenBack->credentialType(), "oauth2");
    EXPECT_EQ(tokenBack->token(), "tok");
    EXPECT_FALSE(tokenBack->password());

    ASSERT_TRUE(store->removeAccount("credentialed").ok());
    // Cleared so that the error checked below can only come from the next call.
    error = nullptr;
    EXPECT_FALSE(store->credentialForAccount(a, &error)) << "a removed account's credential stayed behind";
    ASSERT_TRUE(error);
    EXPECT_EQ(error->code(), kACErrorCredentialNotFound);
    // The removal took away the credential of its own account only.
    EXPECT_TRUE(store->credentialForAccount(token));
    // SetUp deletes just Library/Accounts, so this case removes its last credential through the
    // store.
    ASSERT_TRUE(store->removeAccount("token").ok());
}

// A save whose credential cannot be stored fails and writes no account; one
// that clears a credential never stored is a plain save.
TEST_F(ACAccountStoreTest, ASaveIsWholeWithItsCredential) {
    auto store = ACAccountStore::defaultStore();
    ACAccount refused = mailAccount("refused");
    // 1,048,576 + 1 characters, one more than 1 MiB, a size that cannot be stored as a credential.
    refused.setCredential(ACAccountCredential(std::optional<std::string>(std::string((1u << 20) + 1, 'p'))));
    auto saved = store->saveAccountSync(refused);
    ASSERT_FALSE(saved.ok());
    EXPECT_EQ(saved.error()->code(), kACErrorStoreUnwritable);
    // The account itself must be absent as well: a record written before the credential failed
    // would leave an account that cannot log in.
    EXPECT_FALSE(store->accountWithIdentifier("refused"));

    ACAccount cleared = mailAccount("cleared");
    // Clearing marks the property dirty even though none was set, so this save does have a
    // credential to take away and must accept that there is none.
    cleared.setCredential(std::nullopt);
    ASSERT_TRUE(cleared.isPropertyDirty(ACPropertyKeyCredential));
    EXPECT_TRUE(store->saveAccountSync(cleared).ok());
    EXPECT_TRUE(store->accountWithIdentifier("cleared"));
}

// The store names every account and its user: it is the owner's alone.
TEST_F(ACAccountStoreTest, TheStoreIsTheOwnersOnly) {
    // The initializer sets the mask and keeps the previous one; the destructor puts it back even
    // when an ASSERT leaves the test early. With 022 a file created with the usual 0666 ends up as
    // 0644, so 0600 can only come from the store itself.
    struct Umask {
        mode_t before = ::umask(022);
        ~Umask() { ::umask(before); }
    } umask022;
    ASSERT_TRUE(ACAccountStore::defaultStore()->saveAccountSync(mailAccount("private")).ok());
    struct stat st {};
    ASSERT_EQ(::stat(paths::resolve("Library/Accounts/Accounts.plist").c_str(), &st), 0);
    // 07777 drops the file type bits and keeps the permissions with setuid, setgid and sticky, so
    // none of those may be set either.
    EXPECT_EQ(st.st_mode & 07777, 0600u);
}

TEST_F(ACAccountStoreTest, TypeQueriesAnswerAnUnreadableStoreWithAnError) {
    auto store = ACAccountStore::defaultStore();
    auto none = store->accountsWithAccountTypeIdentifiers({ACAccountTypeIdentifierIMAP});
    ASSERT_TRUE(none.ok()) << "a store not yet written is empty, not unreadable";
    EXPECT_TRUE(none.value().empty());

    ASSERT_TRUE(store->saveAccountSync(mailAccount("imap")).ok());
    ASSERT_TRUE(store->saveAccountSync(ACAccount("smtp", ACAccountTypeIdentifierSMTP)).ok());
    ASSERT_TRUE(store->saveAccountSync(ACAccount("pop", ACAccountTypeIdentifierPOP)).ok());
    // POP is asked for first, yet the answer follows the order of saving: "imap", then "pop". The
    // SMTP account saved between them is left out.
    auto found = store->accountsWithAccountTypeIdentifiers({ACAccountTypeIdentifierPOP, ACAccountTypeIdentifierIMAP});
    ASSERT_TRUE(found.ok());
    ASSERT_EQ(found.value().size(), 2u);
    EXPECT_EQ(found.value()[0].identifier(), "imap");
    EXPECT_EQ(found.value()[1].identifier(), "pop");

    // Replaces a store that was just read without trouble, so the error below is due to the
    // contents alone.
    std::ofstream(paths::resolve("Library/Accounts/Accounts.plist"), std::ofstream::trunc) << "not a property list";
    auto damaged = store->accountsWithAccountTypeIdentifiers({ACAccountTypeIdentifierIMAP});
    ASSERT_FALSE(damaged.ok());
    EXPECT_EQ(damaged.error()->code(), kACErrorStoreUnreadable);
}

// Top-level accounts have no parent: an account without an identifier
// (not yet saved) is the parent of none of them.
TEST_F(ACAccountStoreTest, ChildAccountsAreThoseNamingTheirParent) {
    auto store = ACAccountStore::defaultStore();
    ASSERT_TRUE(store->saveAccountSync(mailAccount("top")).ok());
    ASSERT_TRUE(store->saveAccountSync(mailAccount("kid", "top")).ok());
    ASSERT_TRUE(store->saveAccountSync(mailAccount("grandkid", "kid")).ok());
    // Only direct children count: "grandkid" names "kid" as its parent and is not in the list.
    auto kids = store->childAccountsForAccount(*store->accountWithIdentifier("top"));
    ASSERT_EQ(kids.size(), 1u);
    EXPECT_EQ(kids[0].identifier(), "kid");
    // "top" has an empty parent identifier and a new ACAccount has an empty identifier. Comparing
    // the two as they are would make "top" its child.
    EXPECT_TRUE(store->childAccountsForAccount(ACAccount()).empty());
}

// A save or removal of a CorvexAccount account tells every process of the
// configuration change; other accounts, and a store whose notifications are
// off, tell nothing. The manager sees the change once it reloads.
TEST_F(ACAccountStoreTest, CorvexAccountChangesArePostedAndReloaded) {
    int token = 0;
    ASSERT_EQ(notify::registerCheck(kCorvexAccountConfigurationChangedNotification, &token), notify::kOK);
    bool changed = false;
    // The result is thrown away: this check uses up whatever is pending, so that posted() tells
    // only of later changes.
    notify::check(token, &changed);
    // Asking uses the answer up: each call tells whether something was posted since the check
    // before it. Call it once per step.
    auto posted = [&] {
        bool c = false;
        EXPECT_EQ(notify::check(token, &c), notify::kOK);
        return c;
    };
    auto store = ACAccountStore::defaultStore();
    auto& manager = CXAccountManager::sharedManager();
    // The manager lives as long as the process and may still hold accounts from before SetUp
    // emptied the store.
    manager.reloadAccounts();
    ASSERT_TRUE(manager.accounts().empty());

    ASSERT_TRUE(store->saveAccountSync(mailAccount("imap")).ok());
    EXPECT_FALSE(posted()) << "not a CorvexAccount account";
    ASSERT_TRUE(store->saveAccountSync(ACAccount("cloud", ACAccountTypeIdentifierCorvexAccount)).ok());
    EXPECT_TRUE(posted());
    EXPECT_TRUE(manager.accounts().empty()) << "kept until reloaded";
    manager.reloadAccounts();
    ASSERT_EQ(manager.accounts().size(), 1u);
    EXPECT_EQ(manager.accounts()[0].identifier(), "cloud");

    // Switched on again before the removal below, which is expected to post.
    store->setNotificationsEnabled(false);
    ASSERT_TRUE(store->saveAccountSync(ACAccount("quiet", ACAccountTypeIdentifierCorvexAccount)).ok());
    EXPECT_FALSE(posted()) << "notifications off";
    store->setNotificationsEnabled(true);
    ASSERT_TRUE(store->removeAccount("cloud").ok());
    EXPECT_TRUE(posted()) << "a removal is a change too";
    notify::cancel(token);
}

} // namespace
} // namespace tessel::accounts
