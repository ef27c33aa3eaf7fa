// The accounts migrator's rules: which steps each stored version runs, the
// class of a stored account, and each step on a real account store.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "mail/plugins/quillhop/quillhop.h"
#include "platform/base/paths.h"
#include "platform/prefs/prefs.h"
#include "platform/primlib/values.h"

namespace tessel::quillhop {
namespace {

using accounts::ACAccount;

// The certificate step runs for version 0, and for any version when the backup came from another
// device; the provider step runs for versions 0 and 1. Versions outside 0 to 2, such as 7 and -1,
// have no one-time steps of their own, so -1 with another device gives the certificate step alone.
TEST(QuillhopLadder, StepsPerStoredVersion) {
    struct Case {
        int64_t version;
        bool otherDevice, certificate, provider;
    };
    const Case cases[] = {
        {0, false, true, true},   {0, true, true, true},   {1, false, false, true}, {1, true, true, true},
        {2, false, false, false}, {2, true, true, false},  {7, false, false, false}, {-1, false, false, false},
        {-1, true, true, false},
    };
    for (const auto& c : cases) {
        const auto steps = stepsForVersion(c.version, c.otherDevice);
        EXPECT_EQ(steps.certificateFlag, c.certificate) << c.version << " " << c.otherDevice;
        EXPECT_EQ(steps.providerFixUp, c.provider) << c.version << " " << c.otherDevice;
    }
}

// A stored "Class" wins over the account type: an SMTP account set to YahooSMTPAccount keeps that
// name, while the same type without the setting falls back to SMTPAccount. A type with no mail
// class of its own, here Notes, yields none.
TEST(QuillhopClassString, ClassSettingFirstThenAccountType) {
    struct Case {
        const char* type;
        const char* cls; // nullptr: no "Class" setting
        const char* expected;
    };
    const Case cases[] = {
        {accounts::ACAccountTypeIdentifierSMTP, nullptr, "SMTPAccount"},
        {accounts::ACAccountTypeIdentifierSMTP, "YahooSMTPAccount", "YahooSMTPAccount"},
        {accounts::ACAccountTypeIdentifierIMAP, nullptr, "IMAPAccount"},
        {accounts::ACAccountTypeIdentifierIMAP, kProviderIMAPAccountClass, kProviderIMAPAccountClass},
        {accounts::ACAccountTypeIdentifierPOP, nullptr, "POPAccount"},
        {"com.corvex.account.Notes", nullptr, ""},
        {accounts::ACAccountTypeIdentifierIMAP, "", "IMAPAccount"},
    };
    for (const auto& c : cases) {
        ACAccount a("a", c.type);
        if (c.cls) a.setAccountProperty(kClassKey, prim::String::make(c.cls));
        EXPECT_EQ(accountClassString(a), c.expected) << c.type;
    }
}

// These tests run the migrator inside the test process, on the same default store that seed()
// fills. What could outlive a test is the accounts directory, the recorded version and two
// environment variables, and SetUp resets them all.
class QuillhopStoreTest : public ::testing::Test {
protected:
    void SetUp() override {
        std::filesystem::remove_all(paths::resolve("Library/Accounts"));
        // The domain stays open in this process: the key goes, not the file.
        auto domain = quillcommon::openQuillonContainerDomain();
        ASSERT_TRUE(domain);
        ASSERT_TRUE(domain.value()->removeValue(kMessageAccountsVersionKey));
        ASSERT_TRUE(domain.value()->synchronize());
        ::unsetenv("TESSEL_UPGRADEMOVER_RESTORED_FROM_CLOUD_BACKUP");
        ::unsetenv("TESSEL_UPGRADEMOVER_BACKUP_FROM_DIFFERENT_DEVICE");
    }
    // Running the same reset afterwards keeps the environment variables and the version from
    // reaching the next test in this process.
    void TearDown() override { SetUp(); }

    static ACAccount account(const char* id, const char* type, const char* cls, const char* user, bool trusted) {
        ACAccount a(id, type);
        a.setUsername(user);
        if (cls) a.setAccountProperty(kClassKey, prim::String::make(cls));
        if (trusted) a.setAccountProperty(kMFServerSSLCertificateIsTrusted, prim::boolean(true));
        return a;
    }

    // Of these eight accounts the first two are removed for their class, which leaves 6. The two
    // provider-smtp accounts differ in the letter case of the mail domain. pop and notes both
    // carry the trust flag, but notes is not a mail account and must keep it.
    void seed() {
        for (const auto& a : {
                 account("yahoo-smtp", accounts::ACAccountTypeIdentifierSMTP, kYahooSMTPAccountClass, "me@yahoo.example", false),
                 account("cloud-smtp", accounts::ACAccountTypeIdentifierSMTP, kCloudSMTPAccountClass, "me@cloud.example", true),
                 account("plain-smtp", accounts::ACAccountTypeIdentifierSMTP, nullptr, "me@elsewhere.example", true),
                 account("provider-smtp", accounts::ACAccountTypeIdentifierSMTP, nullptr, "me@outland-mail.example", false),
                 account("provider-smtp-case", accounts::ACAccountTypeIdentifierSMTP, nullptr, "me@OUTLAND-MAIL.example", false),
                 account("provider-imap", accounts::ACAccountTypeIdentifierIMAP, kProviderIMAPAccountClass, "me@outland-mail.example", true),
                 account("pop", accounts::ACAccountTypeIdentifierPOP, nullptr, "me@pop.example", true),
                 account("notes", "com.corvex.account.Notes", nullptr, "me", true),
             })
            ASSERT_TRUE(store->saveAccountSync(a).ok());
    }

    // This looks for the property, not its value, and it also answers false when the account is
    // missing. A false answer therefore needs a second check that the account is still there; in
    // the first-run test the count of 6 gives it.
    bool trusted(const char* id) {
        auto a = store->accountWithIdentifier(id);
        return a && a->accountProperty(kMFServerSSLCertificateIsTrusted);
    }

    std::shared_ptr<accounts::ACAccountStore> store = accounts::ACAccountStore::defaultStore();
};

TEST_F(QuillhopStoreTest, FirstRunRunsEveryStepAndASecondChangesNothing) {
    seed();
    MessageQuillhop migrator(store);
    EXPECT_EQ(migrator.dataClassName(), "mfaccounts");
    EXPECT_EQ(migrator.estimatedDuration(), -1.0f);
    // With its key removed the version reads as 0, so both one-time steps run besides the removal.
    EXPECT_EQ(MessageQuillhop::currentVersion(), 0);
    ASSERT_TRUE(migrator.performMigration());
    EXPECT_EQ(MessageQuillhop::currentVersion(), 2);

    EXPECT_FALSE(store->accountWithIdentifier("yahoo-smtp"));
    EXPECT_FALSE(store->accountWithIdentifier("cloud-smtp"));
    EXPECT_EQ(store->allAccounts().size(), 6u);
    EXPECT_FALSE(trusted("plain-smtp"));
    EXPECT_FALSE(trusted("pop"));
    EXPECT_TRUE(trusted("notes")) << "not a mail account";

    auto imap = store->accountWithIdentifier("provider-imap");
    ASSERT_TRUE(imap);
    EXPECT_EQ(accountClassString(*imap), "IMAPAccount");
    auto d = imap->dictionary()->getDict("properties");
    ASSERT_TRUE(d);
    EXPECT_EQ(d->getString(kMailAccountHostname), kProviderIMAPHostname);
    // 993 is the standard port for IMAP over TLS, so it belongs together with the SSL setting
    // checked next.
    EXPECT_EQ(d->getInt(kMailAccountPortNumber), 993);
    EXPECT_EQ(d->getBool(kMailAccountSSLEnabled), true);
    EXPECT_EQ(d->getString(kSMTPIdentifierKey), std::string(kProviderSMTPHostname) + ":me@outland-mail.example");
    EXPECT_EQ(d->getString(kProtocolKey), "IMAPAccount");
    auto addresses = d->getArray(kMailAccountEmailAddresses);
    ASSERT_TRUE(addresses && addresses->size() == 1);

    auto smtp = store->accountWithIdentifier("provider-smtp")->dictionary()->getDict("properties");
    ASSERT_TRUE(smtp);
    EXPECT_EQ(smtp->getString(kMFMailAccountAuthenticationScheme), "");
    EXPECT_EQ(smtp->getString(kProtocolKey), "SMTP");
    auto otherCase = store->accountWithIdentifier("provider-smtp-case")->dictionary()->getDict("properties");
    EXPECT_FALSE(otherCase && otherCase->contains(kProtocolKey)) << "the domain test keeps letter case";
    auto plain = store->accountWithIdentifier("plain-smtp")->dictionary()->getDict("properties");
    EXPECT_FALSE(plain && plain->contains(kProtocolKey));

    // The comparison goes by position: index i must hold the same account before and after, so a
    // second run that stored the accounts in another order would fail just like one that changed a
    // property.
    const auto before = store->allAccounts();
    ASSERT_TRUE(migrator.performMigration());
    const auto after = store->allAccounts();
    ASSERT_EQ(before.size(), after.size());
    for (size_t i = 0; i < before.size(); ++i) EXPECT_TRUE(before[i].dictionary()->isEqual(*after[i].dictionary()));
}

// Version 1 leaves out the certificate step, so pop keeps its flag, while the provider step and
// the removal still run.
TEST_F(QuillhopStoreTest, VersionOneFixesTheProviderAndKeepsTheFlag) {
    seed();
    MessageQuillhop::setVersion(1);
    ASSERT_TRUE(MessageQuillhop(store).performMigration());
    EXPECT_TRUE(trusted("pop"));
    EXPECT_EQ(accountClassString(*store->accountWithIdentifier("provider-imap")), "IMAPAccount");
    EXPECT_FALSE(store->accountWithIdentifier("yahoo-smtp"));
    EXPECT_EQ(MessageQuillhop::currentVersion(), 2);
}

TEST_F(QuillhopStoreTest, RestoreFromAnotherDeviceClearsTheFlagAgainOnly) {
    struct Case {
        const char* differentDevice;
        bool flagCleared;
    };
    // The cloud-backup variable is "1" in both cases, so the different-device one decides. Its "0"
    // case shows that the value counts and not merely that the variable is set.
    for (const Case c : {Case{"1", true}, Case{"0", false}}) {
        // The reset has to come first, because it clears the version and both variables that are
        // set below. It is needed in each round, since the first case has already migrated the
        // store.
        SetUp();
        seed();
        MessageQuillhop::setVersion(2);
        ::setenv("TESSEL_UPGRADEMOVER_RESTORED_FROM_CLOUD_BACKUP", "1", 1);
        ::setenv("TESSEL_UPGRADEMOVER_BACKUP_FROM_DIFFERENT_DEVICE", c.differentDevice, 1);
        ASSERT_TRUE(MessageQuillhop(store).performMigration());
        EXPECT_EQ(trusted("pop"), !c.flagCleared) << c.differentDevice;
        // At version 2 the provider step does not run, so this account keeps its old class in both
        // cases, whether or not the flag is cleared.
        EXPECT_EQ(accountClassString(*store->accountWithIdentifier("provider-imap")), kProviderIMAPAccountClass);
        EXPECT_FALSE(store->accountWithIdentifier("cloud-smtp")) << "the removal runs every time";
    }
}

TEST_F(QuillhopStoreTest, UnreadableStoreChangesNothing) {
    std::filesystem::create_directories(paths::resolve("Library/Accounts"));
    const auto file = paths::resolve("Library/Accounts/Accounts.plist");
    { std::ofstream(file) << "not a property list"; }
    MessageQuillhop migrator(store);
    // The flag step reports the failed query; the file is left as it was.
    EXPECT_FALSE(migrator.performMigration());
    std::ifstream in(file);
    std::string text((std::istreambuf_iterator<char>(in)), {});
    EXPECT_EQ(text, "not a property list");
    // The version is recorded although the run failed, so a later run starts from 2 and does not
    // repeat the provider step.
    EXPECT_EQ(MessageQuillhop::currentVersion(), 2);
}

} // namespace
} // namespace tessel::quillhop
