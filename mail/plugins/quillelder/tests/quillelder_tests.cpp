// The legacy accounts migrator's rules, case by case: which accounts the
// file yields and in what order, the activity rule, the store type of each
// legacy type, the choice of a default sending account, and a migration
// into the store.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "mail/plugins/quillelder/quillelder.h"
#include "platform/base/paths.h"
#include "platform/prefs/prefs.h"
#include "platform/primlib/plist.h"

namespace tessel::quillelder {
namespace {

using prim::array;
using prim::dict;


// The default empty list of allowed types turns nothing away, so a dictionary without a type gives
// an account too, which the "no type" case below relies on.
std::shared_ptr<MFLegacyAccount> account(prim::Ref<prim::Dictionary> properties) {
    auto a = MFLegacyAccount::make(properties);
    EXPECT_TRUE(a);
    return a;
}

// The rows fix an order of precedence: an IsActive value that reads as a boolean decides first,
// then the SMTP type counts as active, then the mail data class does, and without these the
// account is inactive. The string "NO" is passed over instead of being read as false, so its SMTP
// account is still active.
TEST(QuillelderRules, ActivityOfLegacyProperties) {
    struct Case {
        const char* name;
        prim::Ref<prim::Dictionary> properties;
        bool active;
    };
    const auto mail = array({accounts::kAccountDataclassMail});
    const std::vector<Case> cases = {
        {"explicit true wins over no data class", dict({{kASSAccountType, kASSMailAccountType}, {kLegacyIsActiveKey, true}}), true},
        {"explicit false wins over SMTP", dict({{kASSAccountType, kASSSMTPAccountType}, {kLegacyIsActiveKey, false}}), false},
        {"a number answers as a boolean", dict({{kASSAccountType, kASSMailAccountType}, {kLegacyIsActiveKey, 1}}), true},
        {"a string is no flag", dict({{kASSAccountType, kASSSMTPAccountType}, {kLegacyIsActiveKey, "NO"}}), true},
        {"SMTP without a flag", dict({{kASSAccountType, kASSSMTPAccountType}}), true},
        {"mail data class enabled", dict({{kASSAccountType, kASSGmailAccountType}, {kASSAccountEnabledDataclasses, mail}}), true},
        {"other data classes only",
         dict({{kASSAccountType, kASSGmailAccountType}, {kASSAccountEnabledDataclasses, array({"com.corvex.Dataclass.Notes"})}}), false},
        {"nothing said", dict({{kASSAccountType, kASSMailAccountType}}), false},
    };
    for (const auto& c : cases) EXPECT_EQ(MFLegacyAccount::isActiveWithLegacyProperties(c.properties), c.active) << c.name;
}

// The class matters for the MailAccount type: POPAccount gives POP, LocalAccount gives nothing,
// and IMAPAccount or no class at all gives IMAP. A nullopt here is what makes a migration skip the
// account.
TEST(QuillelderRules, StoreTypeOfEachLegacyType) {
    struct Case {
        const char* type;
        // Null leaves the Class key out of the properties altogether, which is not the same input
        // as an empty class.
        const char* accountClass;
        std::optional<std::string> storeType;
    };
    const std::vector<Case> cases = {
        {kASSSMTPAccountType, nullptr, accounts::ACAccountTypeIdentifierSMTP},
        {kASSMailAccountType, "POPAccount", accounts::ACAccountTypeIdentifierPOP},
        {kASSMailAccountType, "LocalAccount", std::nullopt},
        {kASSMailAccountType, "IMAPAccount", accounts::ACAccountTypeIdentifierIMAP},
        {kASSMailAccountType, nullptr, accounts::ACAccountTypeIdentifierIMAP},
        {kASSGmailAccountType, nullptr, accounts::ACAccountTypeIdentifierGmail},
        {kASSYahooAccountType, nullptr, accounts::ACAccountTypeIdentifierYahoo},
        {kASSCloudIMAPAccountType, nullptr, accounts::ACAccountTypeIdentifierCloudIMAP},
        {kASSExchangeAccountType, nullptr, std::nullopt},
        {"FacebookAccount", nullptr, std::nullopt},
    };
    for (const auto& c : cases) {
        auto p = dict({{kASSAccountType, c.type}});
        if (c.accountClass) p->set(kASSAccountClass, c.accountClass);
        EXPECT_EQ(account(p)->accountTypeIdentifier(), c.storeType) << c.type << " " << (c.accountClass ? c.accountClass : "");
    }
}

// An account must be active, typed, neither SMTP nor local, and free of the sending restriction.
// Exchange passes although it has no store type, so being valid to send from does not mean that
// the account can be moved.
TEST(QuillelderRules, ValidDefaultSendingAccount) {
    const auto mail = array({accounts::kAccountDataclassMail});
    struct Case {
        const char* name;
        prim::Ref<prim::Dictionary> properties;
        bool valid;
    };
    // The rejected rows, apart from "inactive", are active accounts, so that the rule they name is
    // what rejects them: the SMTP one is active through its type, the others through their flag.
    // The Gmail row has neither flag nor data class and so fails on activity.
    const std::vector<Case> cases = {
        {"active IMAP", dict({{kASSAccountType, kASSMailAccountType}, {kLegacyIsActiveKey, true}}), true},
        {"active Exchange", dict({{kASSAccountType, kASSExchangeAccountType}, {kASSAccountEnabledDataclasses, mail}}), true},
        {"SMTP never", dict({{kASSAccountType, kASSSMTPAccountType}}), false},
        {"local never",
         dict({{kASSAccountType, kASSMailAccountType}, {kASSAccountClass, "LocalAccount"}, {kLegacyIsActiveKey, true}}), false},
        {"inactive", dict({{kASSAccountType, kASSGmailAccountType}}), false},
        {"restricted",
         dict({{kASSAccountType, kASSYahooAccountType},
               {kLegacyIsActiveKey, true},
               {kMFMailAccountRestrictSendingFromExternalProcesses, true}}),
         false},
        {"restriction off",
         dict({{kASSAccountType, kASSYahooAccountType},
               {kLegacyIsActiveKey, true},
               {kMFMailAccountRestrictSendingFromExternalProcesses, false}}),
         true},
        {"no type", dict({{kLegacyIsActiveKey, true}}), false},
    };
    for (const auto& c : cases) EXPECT_EQ(account(c.properties)->isValidDefaultSendingAccount(), c.valid) << c.name;
}

// Parents and children are flattened into one list, once for the mail types and once more for
// Exchange. An entry without a type is accepted by both passes and so appears twice.
TEST(QuillelderRules, AccountListOrderChildrenAndPasses) {
    // The parent "p" has a type that neither pass accepts, yet its children must still be taken.
    // The string among the children and the 7 at the end must be passed over without ending the
    // walk.
    auto settings = dict({{kASSPlistAccountsKey,
                           array({dict({{kASSAccountIdentifier, "p"},
                                        {kASSAccountType, "OtherParent"},
                                        {kLegacyIsActiveKey, false},
                                        {kASSAccountChildAccounts,
                                         array({dict({{kASSAccountIdentifier, "c1"}, {kASSAccountType, kASSSMTPAccountType}}),
                                                dict({{kASSAccountIdentifier, "c2"}, {kASSAccountType, kASSExchangeAccountType}}),
                                                "not a dictionary"})}}),
                                  dict({{kASSAccountIdentifier, "x"}, {kASSAccountType, kASSExchangeAccountType}}),
                                  dict({{kASSAccountIdentifier, "u"}}),
                                  dict({{kASSAccountIdentifier, "m"}, {kASSAccountType, kASSMailAccountType}}),
                                  // Children of an entry without identifier have no parent to name.
                                  dict({{kASSAccountChildAccounts, array({dict({{kASSAccountIdentifier, "lost"}})})}}), 7})}});
    // The mail pass yields c1, u, m and the entry without identifier, leaving c2 and x aside as
    // Exchange. The second pass yields c2, x, then u and the nameless entry again. That makes
    // eight accounts, with "p" and "lost" in neither pass.
    auto list = MFLegacyAccount::legacyAccountsWithAccountSettings(settings);
    // Filled in step, so that the same index in both lists speaks of the same account.
    std::vector<std::string> ids, parents;
    for (const auto& a : list) {
        ids.push_back(a->identifier());
        parents.push_back(a->parentAccountIdentifier());
    }
    // The entry without identifier is itself taken (it has no type), in both passes.
    EXPECT_EQ(ids, (std::vector<std::string>{"c1", "u", "m", "", "c2", "x", "u", ""}));
    // c1 and c2 still name "p" as their parent although "p" itself is not in the list; a migration
    // then has to find that parent in the store.
    EXPECT_EQ(parents, (std::vector<std::string>{"p", "", "", "", "p", "", "", ""}));
    // The first account is c1. It carries the false flag of "p" separately from its own activity,
    // which is true by the SMTP rule.
    EXPECT_FALSE(list[0]->parentAccountIsActive());

    // No settings, a root that is no dictionary, an Accounts value that is no array, and a
    // dictionary without Accounts: each gives an empty list, not an error.
    for (const auto& bad : std::vector<prim::Ref<prim::Value>>{nullptr, array({"x"}), dict({{kASSPlistAccountsKey, "x"}}), dict()})
        EXPECT_TRUE(MFLegacyAccount::legacyAccountsWithAccountSettings(bad).empty());
}

TEST(QuillelderRules, DescriptionNamesNoSecret) {
    auto a = account(dict({{kASSAccountIdentifier, "id-1"},
                           {kASSAccountType, kASSMailAccountType},
                           {kASSAccountDisplayName, "Home"},
                           {kLegacyPasswordKey, "hunter2"}}));
    const auto text = a->description();
    // A search with rfind from position 0 can match at the start alone, so this tests a prefix.
    // The address after it differs from run to run, which is why the text is checked in pieces.
    EXPECT_EQ(text.rfind("<MFLegacyAccount:0x", 0), 0u) << text;
    EXPECT_NE(text.find(" identifier:id-1 description:\"Home\" type:\"MailAccount\">"), std::string::npos) << text;
    EXPECT_EQ(text.find("hunter2"), std::string::npos);
}

// Runs the migrator in process on a settings file, the accounts store and the preference domains.
// SetUp does not remove the settings file of an earlier test; a test here either writes its own
// before building the migrator or gives another path or none.
class QuillelderMigration : public ::testing::Test {
protected:
    // The tests of this program share one root: each starts from an empty
    // store and no default sending account, in the container or before it.
    void SetUp() override {
        std::error_code ec;
        std::filesystem::remove(paths::resolve("Library/Accounts/Accounts.plist"), ec);
        // Both domains must be cleared, since a default found in either one stops the migrator
        // from choosing. A value left in the application's domain would make the test of a failed
        // default succeed without trying to write.
        for (auto domain : {prefs::Domain::open(kMFQuillonPreferenceDomain, kMobileUser),
                            prefs::Domain::open(kMFQuillonBundleIdentifier)}) {
            // A fatal failure in SetUp keeps the test body from running, so no test goes on with a
            // state that was not reset.
            ASSERT_TRUE(domain.ok());
            ASSERT_TRUE(domain.value()->removeValue(kMailDefaultSendingAccountKey).ok());
            ASSERT_TRUE(domain.value()->synchronize().ok());
        }
    }

    // The settings must not be null, as they are dereferenced. The path is returned for the
    // migrator's constructor, which takes it explicitly.
    std::filesystem::path write(const prim::Ref<prim::Value>& settings) {
        const auto path = LegacyMessageQuillhop::legacyAccountsPlistPath();
        std::filesystem::create_directories(path.parent_path());
        EXPECT_TRUE(prim::writePlistFile(path, *settings, prim::PlistFormat::XML, 0600).ok());
        return path;
    }
};

// Three accounts with three outcomes: "a" moves but is inactive, "b" is local and has no store
// type, and "c" moves with its password.
TEST_F(QuillelderMigration, EstimateAndProgressOfThreeAccounts) {
    const auto path = write(dict({{kASSPlistAccountsKey,
                                   array({dict({{kASSAccountIdentifier, "a"}, {kASSAccountType, kASSGmailAccountType}}),
                                          dict({{kASSAccountIdentifier, "b"}, {kASSAccountType, kASSMailAccountType},
                                                {kASSAccountClass, "LocalAccount"}}),
                                          dict({{kASSAccountIdentifier, "c"}, {kASSAccountType, kASSSMTPAccountType},
                                                {kLegacyPasswordKey, "s3cret"}})})}}));
    auto store = accounts::ACAccountStore::defaultStore();
    // The accounts are listed on construction, so the file has to be written before this line; the
    // estimate and the progress below already count them.
    LegacyMessageQuillhop migrator(path, store);
    // Already true before anything is saved: building the migrator is enough to silence the store
    // it was given.
    EXPECT_FALSE(store->notificationsEnabled());
    // The estimate is 0.1 s plus 0.1 s for each listed account: 0.1 + 3 * 0.1 = 0.4.
    EXPECT_FLOAT_EQ(migrator.estimatedDuration(), 0.4f);
    EXPECT_FLOAT_EQ(migrator.migrationProgress(), 0.0f);
    EXPECT_TRUE(migrator.performMigration());
    // Progress is the moved accounts over the listed ones. The skipped "b" is not counted, so a
    // finished run can stay below 1.
    EXPECT_FLOAT_EQ(migrator.migrationProgress(), 2.0f / 3.0f);

    auto c = store->accountWithIdentifier("c");
    ASSERT_TRUE(c);
    EXPECT_EQ(c->accountTypeIdentifier(), accounts::ACAccountTypeIdentifierSMTP);
    EXPECT_TRUE(c->isActive());
    ASSERT_TRUE(c->properties());
    // The password leaves the properties and is kept as the account's credential, read back below.
    EXPECT_FALSE(c->properties()->contains(kLegacyPasswordKey));
    auto credential = store->credentialForAccount(*c);
    ASSERT_TRUE(credential);
    EXPECT_EQ(credential->password(), std::optional<std::string>("s3cret"));
    EXPECT_FALSE(store->accountWithIdentifier("b"));
    // No account was valid to send from (a is inactive): none is set.
    auto prefsDomain = prefs::Domain::open(kMFQuillonPreferenceDomain, kMobileUser);
    ASSERT_TRUE(prefsDomain.ok());
    // "c" is active but SMTP, and "b" is local, so neither can stand in for "a".
    EXPECT_FALSE(prefsDomain.value()->copyValue(kMailDefaultSendingAccountKey));
}

TEST_F(QuillelderMigration, AnAccountWithoutIdentifierIsSkippedAndTheRunGoesOn) {
    const auto path = write(dict({{kASSPlistAccountsKey,
                                   array({dict({{kASSAccountType, kASSGmailAccountType}, {kLegacyIsActiveKey, true}}),
                                          dict({{kASSAccountIdentifier, "y"}, {kASSAccountType, kASSYahooAccountType},
                                                {kLegacyIsActiveKey, true}})})}}));
    auto store = accounts::ACAccountStore::defaultStore();
    LegacyMessageQuillhop migrator(path, store);
    EXPECT_TRUE(migrator.performMigration());
    // Two accounts listed, one moved: 1 / 2. The nameless one has a type, so it is listed once and
    // not by both passes.
    EXPECT_FLOAT_EQ(migrator.migrationProgress(), 0.5f);
    auto all = store->allAccounts();
    ASSERT_EQ(all.size(), 1u);
    EXPECT_EQ(all[0].identifier(), "y");
    // The legacy entry names no data classes, so the mail class enabled here does not come from
    // the file.
    EXPECT_TRUE(all[0].isEnabledForDataclass(accounts::kAccountDataclassMail));
}

// The account "g" is active Gmail and would be chosen, so the value already in the application's
// domain is the one thing that prevents it.
TEST_F(QuillelderMigration, ADefaultSendingAccountTheApplicationDomainHoldsIsNotReplaced) {
    const auto path = write(dict({{kASSPlistAccountsKey,
                                   array({dict({{kASSAccountIdentifier, "g"}, {kASSAccountType, kASSGmailAccountType},
                                                {kLegacyIsActiveKey, true}})})}}));
    auto application = prefs::Domain::open(kMFQuillonBundleIdentifier);
    ASSERT_TRUE(application.ok());
    // The value names no account in the store, and it still counts as a default already set.
    ASSERT_TRUE(application.value()->setValue(kMailDefaultSendingAccountKey, "chosen-before").ok());
    ASSERT_TRUE(application.value()->synchronize().ok());
    auto store = accounts::ACAccountStore::defaultStore();
    LegacyMessageQuillhop migrator(path, store);
    EXPECT_TRUE(migrator.performMigration());
    // The account still moves; the default stays the one chosen before.
    EXPECT_TRUE(store->accountWithIdentifier("g"));
    auto container = prefs::Domain::open(kMFQuillonPreferenceDomain, kMobileUser);
    ASSERT_TRUE(container.ok());
    (void)container.value()->synchronize();
    // The earlier choice is not copied into the container's domain either.
    EXPECT_FALSE(container.value()->copyValue(kMailDefaultSendingAccountKey));
    (void)application.value()->synchronize();
    EXPECT_EQ(application.value()->getString(kMailDefaultSendingAccountKey), std::optional<std::string>("chosen-before"));
}

TEST_F(QuillelderMigration, OnlyAFailedDefaultSendingAccountFailsTheRun) {
    // The account has to be valid to send from; otherwise no default would be written and the
    // blocked domain would go unnoticed.
    const auto path = write(dict({{kASSPlistAccountsKey,
                                   array({dict({{kASSAccountIdentifier, "g"}, {kASSAccountType, kASSGmailAccountType},
                                                {kLegacyIsActiveKey, true}})})}}));
    auto domain = prefs::Domain::open(kMFQuillonPreferenceDomain, kMobileUser);
    ASSERT_TRUE(domain.ok());
    // A directory where the domain's file goes: the domain cannot be written.
    std::error_code ec;
    // A plain file at this path would make creating the directory fail, so it is removed first.
    std::filesystem::remove(domain.value()->path(), ec);
    std::filesystem::create_directories(domain.value()->path() / "blocked");
    auto store = accounts::ACAccountStore::defaultStore();
    LegacyMessageQuillhop migrator(path, store);
    // The checks up to the cleanup are non-fatal on purpose of order: a fatal one would return
    // early and leave the blocking directory to the tests that follow.
    EXPECT_FALSE(migrator.performMigration());
    // The accounts are moved all the same.
    EXPECT_TRUE(store->accountWithIdentifier("g"));
    EXPECT_FLOAT_EQ(migrator.migrationProgress(), 1.0f);
    // The directory is not empty, so a plain remove would not do. Left in place, it would make the
    // synchronize in the next SetUp fail.
    std::filesystem::remove_all(domain.value()->path(), ec);
    (void)domain.value()->removeValue(kMailDefaultSendingAccountKey);
}

TEST_F(QuillelderMigration, AFailedSaveSkipsTheAccountAndTheRunStillSucceeds) {
    // An SMTP account has a store type but is never a default sender, so the save is the one step
    // that can go wrong here.
    const auto path = write(dict({{kASSPlistAccountsKey,
                                   array({dict({{kASSAccountIdentifier, "s"}, {kASSAccountType, kASSSMTPAccountType}})})}}));
    // A directory where the store's lock file goes: no save can be made.
    const auto lock = paths::resolve("Library/Accounts/Accounts.plist.lock");
    std::error_code ec;
    std::filesystem::remove(lock, ec);
    std::filesystem::create_directories(lock / "blocked");
    auto store = accounts::ACAccountStore::defaultStore();
    LegacyMessageQuillhop migrator(path, store);
    EXPECT_TRUE(migrator.performMigration());
    // The account was listed but not saved, so it does not count: 0 / 1.
    EXPECT_FLOAT_EQ(migrator.migrationProgress(), 0.0f);
    // Unblocked before the store is read, so that the empty list below cannot come from a read
    // that the directory hindered.
    std::filesystem::remove_all(lock, ec);
    EXPECT_TRUE(store->allAccounts().empty());
}

TEST_F(QuillelderMigration, NoFileOrNoPathGivesNothingAndSucceeds) {
    // Without a path the migrator must not fall back on the usual location, where an earlier test
    // may have left a settings file.
    for (const auto& path : std::vector<std::optional<std::filesystem::path>>{std::nullopt, "/nonexistent/legacy.plist"}) {
        LegacyMessageQuillhop migrator(path, accounts::ACAccountStore::defaultStore());
        EXPECT_TRUE(migrator.legacyMessageAccounts().empty());
        EXPECT_FLOAT_EQ(migrator.estimatedDuration(), 0.1f);
        // With nothing listed the progress is 1, not a division of zero by zero.
        EXPECT_FLOAT_EQ(migrator.migrationProgress(), 1.0f);
        EXPECT_TRUE(migrator.performMigration());
    }
}

} // namespace
} // namespace tessel::quillelder
