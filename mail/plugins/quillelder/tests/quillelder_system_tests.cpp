// quillelder.so run by the data-migration host stand-in (the upgrademover
// program) on legacy account settings files. Every legacy account must end
// up in the accounts store or be logged as skipped, a second run must change
// and duplicate nothing, and no password may reach the log.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>

#include "mail/plugins/quillcommon/migrator_host_run.h"
#include "mail/plugins/quillelder/quillelder.h"
#include "platform/base/paths.h"
#include "platform/prefs/prefs.h"
#include "platform/testing/testing.h"

namespace tessel::quillelder {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

class QuillelderSystemTest : public ::testing::Test {
protected:
    // Run in one process the tests share a root: each starts from an empty
    // store, no settings file and no default sending account.
    void SetUp() override {
        std::error_code ec;
        fs::remove(paths::resolve("Library/Accounts/Accounts.plist"), ec);
        fs::remove(LegacyMessageQuillhop::legacyAccountsPlistPath(), ec);
        auto domain = prefs::Domain::open(kMFQuillonPreferenceDomain, kMobileUser);
        ASSERT_TRUE(domain.ok());
        (void)domain.value()->synchronize();
        ASSERT_TRUE(domain.value()->removeValue(kMailDefaultSendingAccountKey).ok());
        ASSERT_TRUE(domain.value()->synchronize().ok());
    }

    void placeSettings(const char* fixture) {
        const auto path = LegacyMessageQuillhop::legacyAccountsPlistPath();
        fs::create_directories(path.parent_path());
        fs::copy_file(fs::path(QUILLELDER_FIXTURES) / fixture, path, fs::copy_options::overwrite_existing);
    }

    using Run = quillcommon::MigratorRun;

    Run migrate() { return quillcommon::runMigratorBundle("quillelder.so"); }

    static size_t count(const std::string& text, const std::string& what) { return quillcommon::occurrences(text, what); }

    static std::map<std::string, accounts::ACAccount> storeAccounts() {
        std::map<std::string, accounts::ACAccount> out;
        for (const auto& a : accounts::ACAccountStore::defaultStore()->allAccounts()) {
            EXPECT_FALSE(out.count(a.identifier())) << "duplicate " << a.identifier();
            out.emplace(a.identifier(), a);
        }
        return out;
    }

    static std::string storeBytes() { return testing::readFile(paths::resolve("Library/Accounts/Accounts.plist")); }

    static std::optional<std::string> defaultSendingAccount() {
        auto domain = prefs::Domain::open(kMFQuillonPreferenceDomain, kMobileUser);
        if (!domain) return std::nullopt;
        (void)domain.value()->synchronize();
        return domain.value()->getString(kMailDefaultSendingAccountKey);
    }
};

TEST_F(QuillelderSystemTest, EveryLegacyAccountIsMovedOrSkippedAndARerunChangesNothing) {
    // The cloud parent was set up in the store before the upgrade.
    ASSERT_TRUE(accounts::ACAccountStore::defaultStore()
                    ->saveAccountSync(accounts::ACAccount("cloud-parent", accounts::ACAccountTypeIdentifierCorvexAccount))
                    .ok());
    placeSettings("com.corvex.accountsettings.plist");

    // The first run shows the log's private values, so that each skip can be
    // told by its account.
    ::setenv("TESSEL_LOG_PRIVATE", "1", 1);
    const Run first = migrate();
    ::unsetenv("TESSEL_LOG_PRIVATE");
    EXPECT_EQ(first.status, 0) << first.output;
    // Eleven legacy accounts: the one without type is listed by both passes.
    EXPECT_NE(first.output.find("data class mfaccounts_legacy, estimated 1.2 s, progress 0, migration succeeded"),
              std::string::npos)
        << first.output;

    auto all = storeAccounts();
    struct Expect {
        const char* id;
        const char* type;
        const char* parent;
        bool active;
        bool mail;
        const char* authentication;
    };
    const std::vector<Expect> moved = {
        {"cloud-imap", accounts::ACAccountTypeIdentifierCloudIMAP, "cloud-parent", true, false, "parent"},
        {"cloud-smtp", accounts::ACAccountTypeIdentifierSMTP, "cloud-parent", true, false, "parent"},
        {"pop-home", accounts::ACAccountTypeIdentifierPOP, "", true, false, ""},
        {"imap-work", accounts::ACAccountTypeIdentifierIMAP, "", true, true, ""},
        {"imap-work-smtp", accounts::ACAccountTypeIdentifierSMTP, "imap-work", false, false, ""},
        {"gmail-1", accounts::ACAccountTypeIdentifierGmail, "", true, true, ""},
    };
    EXPECT_EQ(all.size(), moved.size() + 1);
    for (const auto& e : moved) {
        SCOPED_TRACE(e.id);
        ASSERT_TRUE(all.count(e.id));
        const auto& a = all.at(e.id);
        EXPECT_EQ(a.accountTypeIdentifier(), e.type);
        EXPECT_EQ(a.parentAccountIdentifier(), e.parent);
        EXPECT_EQ(a.isActive(), e.active);
        EXPECT_EQ(a.isEnabledForDataclass(accounts::kAccountDataclassMail), e.mail);
        EXPECT_EQ(a.authenticationType(), e.authentication);
        ASSERT_TRUE(a.properties());
        for (const char* dropped : {kASSAccountSyncIdentifier, kASSAccountTypeString, kASSAccountShortTypeString, kLegacyIsActiveKey,
                                    kLegacyPasswordKey})
            EXPECT_FALSE(a.properties()->contains(dropped)) << dropped;
    }
    EXPECT_EQ(all.at("cloud-imap").username(), "ann@cloud.example");
    auto passwordOf = [](const char* id) -> std::optional<std::string> {
        auto store = accounts::ACAccountStore::defaultStore();
        auto account = store->accountWithIdentifier(id);
        auto credential = account ? store->credentialForAccount(*account) : std::nullopt;
        return credential ? credential->password() : std::nullopt;
    };
    EXPECT_EQ(passwordOf("cloud-imap"), std::optional<std::string>("cloud-secret-1"));
    EXPECT_EQ(passwordOf("pop-home"), std::optional<std::string>("pop-secret-2"));

    // The other five: the local account, the Exchange one, the untyped one
    // (twice) and the child of a parent the store does not hold.
    EXPECT_EQ(count(first.log, "skipping migration"), 4u) << first.log;
    for (const char* line : {"No account type for account local with type MailAccount, skipping migration",
                             "No account type for account exchange-1 with type ExchangeAccount, skipping migration",
                             "No account type for account untyped with type , skipping migration",
                             "Failed to find parent account with identifier orphan-parent", "Migrated 6 Message.framework accounts",
                             "Set default sending account to cloud-imap"})
        EXPECT_NE(first.log.find(line), std::string::npos) << line << "\n" << first.log;
    EXPECT_EQ(count(first.log, "with type , skipping migration"), 2u);
    EXPECT_EQ(first.log.find("secret"), std::string::npos) << first.log;
    EXPECT_EQ(defaultSendingAccount(), std::optional<std::string>("cloud-imap"));

    // Again on the same file: the same accounts, saved again, none added.
    const std::string before = storeBytes();
    const Run second = migrate();
    EXPECT_EQ(second.status, 0) << second.output;
    EXPECT_EQ(storeBytes(), before);
    EXPECT_NE(second.log.find("Migrated 6 Message.framework accounts"), std::string::npos) << second.log;
    EXPECT_EQ(second.log.find("Set default sending account"), std::string::npos) << second.log;
    // Without them, the accounts stay private.
    EXPECT_EQ(count(second.log, "No account type for account <private> with type <private>, skipping migration"), 4u)
        << second.log;
    EXPECT_NE(second.log.find("Failed to find parent account with identifier <private>"), std::string::npos) << second.log;
    EXPECT_EQ(second.log.find("secret"), std::string::npos) << second.log;
    EXPECT_EQ(defaultSendingAccount(), std::optional<std::string>("cloud-imap"));
}

TEST_F(QuillelderSystemTest, ABadOrMissingSettingsFileMigratesNothingAndFailsNothing) {
    for (const char* fixture : {"unreadable.plist", "wrong-shape.plist", static_cast<const char*>(nullptr)}) {
        SCOPED_TRACE(fixture ? fixture : "no file");
        fs::remove(LegacyMessageQuillhop::legacyAccountsPlistPath());
        if (fixture) placeSettings(fixture);
        const Run run = migrate();
        EXPECT_EQ(run.status, 0) << run.output;
        EXPECT_NE(run.output.find("data class mfaccounts_legacy, estimated 0.1 s, progress 1, migration succeeded"),
                  std::string::npos)
            << run.output;
        EXPECT_NE(run.log.find("No Message.framework accounts to migrate."), std::string::npos) << run.log;
        EXPECT_TRUE(storeAccounts().empty());
        EXPECT_FALSE(defaultSendingAccount());
    }
}

} // namespace
} // namespace tessel::quillelder
