// quillhop.so run by the data-migration host stand-in (the upgrademover
// program) on an account store of the old layout. Every account must be
// found afterwards in its new form or be one of the outgoing accounts the
// log reports removed; a second run changes nothing; no password reaches
// the log.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>

#include "mail/plugins/quillcommon/migrator_host_run.h"
#include "mail/plugins/quillcommon/quillon_container.h"
#include "platform/accounts/accounts.h"
#include "platform/base/paths.h"
#include "platform/primlib/values.h"
#include "platform/testing/testing.h"

namespace tessel {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;
using accounts::ACAccount;

// Every account of the old store gets this text as its password, so one constant serves two
// checks: each kept account must still hold it, and the migrator's log must not contain it.
constexpr const char* kPassword = "hunter2-secret";

// A null cls leaves the "Class" property out altogether, so the migrator has to go by the account
// type.
struct Old {
    const char* id;
    const char* type;
    const char* cls; // nullptr: none stored
    const char* user;
    bool trusted;
    const char* parent = "";
};

// The store as an older system left it.
const Old kOldStore[] = {
    {"yahoo-smtp", accounts::ACAccountTypeIdentifierSMTP, "YahooSMTPAccount", "me@yahoo.example", true},
    {"cloud-smtp", accounts::ACAccountTypeIdentifierSMTP, "CloudSMTPAccount", "me@cloud.example", false},
    {"plain-smtp", accounts::ACAccountTypeIdentifierSMTP, nullptr, "me@elsewhere.example", true},
    {"provider-smtp", accounts::ACAccountTypeIdentifierSMTP, "SMTPAccount", "me@outland-mail.example", true},
    {"provider-imap", accounts::ACAccountTypeIdentifierIMAP, "OutlandIMAPAccount", "me@outland-mail.example", true},
    {"imap", accounts::ACAccountTypeIdentifierIMAP, nullptr, "me@imap.example", true},
    {"gmail", accounts::ACAccountTypeIdentifierGmail, "GmailAccount", "me@gmail.example", true},
    {"pop", accounts::ACAccountTypeIdentifierPOP, nullptr, "me@pop.example", false},
    {"cloud-parent", "com.corvex.account.Cloud", nullptr, "me@cloud.example", false},
    {"cloud-child", accounts::ACAccountTypeIdentifierIMAPMail, nullptr, "me@cloud.example", true, "cloud-parent"},
};

// Each test starts from the ten accounts of kOldStore and no recorded version, so the migrator
// begins at version 0. The tests judge a run from outside: by its exit status, output and log, and
// by the files it leaves.
class QuillhopSystemTest : public ::testing::Test {
protected:
    void SetUp() override {
        fs::remove_all(paths::resolve("Library/Accounts"));
        // The accounts' layout version is kept in this file, so a version left by an earlier test
        // would make the run skip its one-time steps.
        fs::remove(quillcommon::quillonPreferencesDirectory() / "com.corvex.quillon.plist");
        auto store = accounts::ACAccountStore::defaultStore();
        for (const auto& o : kOldStore) {
            ACAccount a(o.id, o.type);
            a.setUsername(o.user);
            a.setParentAccountIdentifier(o.parent);
            a.setEnabledForDataclass(true, accounts::kAccountDataclassMail);
            if (o.cls) a.setAccountProperty("Class", prim::String::make(o.cls));
            if (o.trusted) a.setAccountProperty("MFServerSSLCertificateIsTrusted", prim::boolean(true));
            a.setAccountProperty("Password", prim::String::make(kPassword));
            ASSERT_TRUE(store->saveAccountSync(a).ok());
        }
    }

    using Run = quillcommon::MigratorRun;
    Run migrate() { return quillcommon::runMigratorBundle("quillhop.so"); }

    static std::map<std::string, prim::Ref<prim::Dictionary>> stored() {
        std::map<std::string, prim::Ref<prim::Dictionary>> out;
        for (const auto& a : accounts::ACAccountStore::defaultStore()->allAccounts()) out[a.identifier()] = a.dictionary();
        return out;
    }
};

TEST_F(QuillhopSystemTest, EveryAccountIsMigratedOrReportedRemovedAndARerunChangesNothing) {
    const Run first = migrate();
    ASSERT_EQ(first.status, 0) << first.output << first.log;
    EXPECT_NE(first.output.find("data class mfaccounts, estimated -1 s, progress -1, migration succeeded"),
              std::string::npos)
        << first.output;
    EXPECT_NE(first.log.find("Removed 2 delivery accounts that should not have been persisted"), std::string::npos)
        << first.log;
    EXPECT_NE(first.log.find("Migrating Mail accounts from version 0 to version 2"), std::string::npos) << first.log;
    EXPECT_EQ(first.log.find(kPassword), std::string::npos);

    auto after = stored();
    // Every account of the old store: removed under the rule, or kept.
    size_t kept = 0, removed = 0;
    for (const auto& o : kOldStore) {
        const std::string cls = o.cls ? o.cls : "";
        // The rule is spelled out again from the two class names, so each row gets its verdict
        // from the table and not from the log. The ten rows give 2 removed and 8 kept; plain-smtp
        // and provider-smtp have the same account type as the removed ones but stay, because the
        // class decides.
        if (cls == "YahooSMTPAccount" || cls == "CloudSMTPAccount") {
            // count() is used because operator[] would insert an empty entry for the missing id
            // and upset the size check after the loop.
            EXPECT_FALSE(after.count(o.id)) << o.id;
            ++removed;
            continue;
        }
        ASSERT_TRUE(after.count(o.id)) << o.id;
        ++kept;
        auto props = after[o.id]->getDict("properties");
        ASSERT_TRUE(props) << o.id;
        // Six of the kept accounts started with the flag and must lose it, cloud-child among them.
        // pop and cloud-parent started without it, so for them this shows that none was added.
        EXPECT_FALSE(props->contains("MFServerSSLCertificateIsTrusted")) << o.id;
        EXPECT_EQ(props->getString("Password"), kPassword) << o.id;
        EXPECT_EQ(after[o.id]->getString("parentAccountIdentifier").value_or(""), o.parent) << o.id;
    }
    EXPECT_EQ(kept + removed, std::size(kOldStore));
    EXPECT_EQ(after.size(), kept);

    auto imap = after["provider-imap"]->getDict("properties");
    EXPECT_EQ(imap->getString("Class"), "IMAPAccount");
    EXPECT_EQ(imap->getString("Hostname"), "imap.outland-mail.example");
    EXPECT_EQ(imap->getString("SMTPIdentifier"), "smtp.outland-mail.example:me@outland-mail.example");
    EXPECT_EQ(after["provider-smtp"]->getDict("properties")->getString("Protocol"), "SMTP");
    EXPECT_FALSE(after["plain-smtp"]->getDict("properties")->contains("Protocol"));

    // This run starts from the recorded version 2, so the one-time steps are left out. The removal
    // of outgoing accounts still runs, but it finds nothing and logs no line about delivery
    // accounts.
    const Run second = migrate();
    ASSERT_EQ(second.status, 0) << second.output;
    EXPECT_EQ(second.log.find("delivery accounts"), std::string::npos) << second.log;
    auto again = stored();
    ASSERT_EQ(again.size(), after.size());
    for (const auto& [id, d] : after) EXPECT_TRUE(d->isEqual(*again[id])) << id;
}

// SetUp stores a valid list, which is then cut down to an unclosed fragment. The migrator must
// report the failed read and must not take it for an empty list and write that back, hence the
// exact comparison of the text.
TEST_F(QuillhopSystemTest, AStoreThatIsNoListIsLeftAlone) {
    const fs::path file = paths::resolve("Library/Accounts/Accounts.plist");
    { std::ofstream(file) << "<array><dict>"; }
    const Run run = migrate();
    EXPECT_EQ(testing::readFile(file), "<array><dict>");
    EXPECT_NE(run.log.find("failed to get accounts"), std::string::npos) << run.log;
    EXPECT_NE(run.output.find("data class mfaccounts"), std::string::npos) << run.output;
}

TEST_F(QuillhopSystemTest, FailedRemovalsAreEachTriedAndReportedAndTheVersionIsStillSet) {
    // A store that cannot be locked takes no change; every change fails.
    const fs::path lock = paths::resolve("Library/Accounts/Accounts.plist.lock");
    fs::remove(lock);
    // A directory in the lock file's place stops changes but not reading, so the migrator still
    // finds the two accounts and fails when it tries to remove them.
    fs::create_directories(lock);
    const Run run = migrate();
    EXPECT_EQ(run.status, 1) << run.output;
    EXPECT_NE(run.output.find("migration failed"), std::string::npos) << run.output;
    size_t failures = 0;
    // Each search goes on from one place past the last hit. Two hits mean that the second removal
    // was tried after the first had failed; giving up at the first failure would leave the count
    // at 1.
    for (size_t at = run.log.find("failed to remove account"); at != std::string::npos;
         at = run.log.find("failed to remove account", at + 1))
        ++failures;
    EXPECT_EQ(failures, 2u) << run.log;
    EXPECT_NE(run.log.find("Removed 2 delivery accounts"), std::string::npos) << run.log;
    EXPECT_EQ(stored().size(), std::size(kOldStore));
    // SetUp deleted this file, so the key must come from this run: a failed migration records its
    // version too.
    EXPECT_NE(testing::readFile(quillcommon::quillonPreferencesDirectory() / "com.corvex.quillon.plist")
                  .find("MessageAccountsVersion"),
              std::string::npos);
}

TEST_F(QuillhopSystemTest, EntriesThatAreNoAccountSurviveTheMigration) {
    // An entry without an identifier, written by some other version.
    const fs::path file = paths::resolve("Library/Accounts/Accounts.plist");
    std::string text = testing::readFile(file);
    // The last closing tag belongs to the outer list. Arrays inside an account's entry close
    // earlier, so a forward search could put the new entries inside an account.
    const auto at = text.rfind("</array>");
    ASSERT_NE(at, std::string::npos);
    text.insert(at, "<dict><key>accountType</key><string>com.corvex.account.SMTP</string></dict><string>odd</string>");
    { std::ofstream(file) << text; }
    ASSERT_EQ(migrate().status, 0);
    const std::string after = testing::readFile(file);
    EXPECT_NE(after.find("<string>odd</string>"), std::string::npos) << after;
    EXPECT_EQ(stored().size(), std::size(kOldStore) - 2);
}

} // namespace
} // namespace tessel
