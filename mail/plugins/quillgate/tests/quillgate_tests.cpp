// Quillgate in the test's own process: the legacy Credstore lookup values
// per class and port, the password move on fetch and when it must not
// happen, the alert's allowed applications, titles and message, the log
// line, and the answers to unentitled clients and unloadable accounts.
#include <gtest/gtest.h>

#include "mail/plugins/quillgate/quillgate.h"
#include "platform/base/paths.h"
#include "platform/credstore/credstore.h"
#include "platform/dispatch/dispatch.h"
#include "platform/mailengine/mf_message_credstore_manager.h"
#include "platform/testing/testing.h"
#include "platform/usernotification/usernotification.h"

namespace tessel::quillgate {
namespace {

using accounts::ACAccount;
using accounts::ACAccountCredential;
using mail::MFMessageCredstoreManager;

ACAccount makeAccount(const std::string& id, const std::string& type,
                      std::vector<std::pair<std::string, prim::Ref<prim::Value>>> properties = {}) {
    ACAccount a(id, type);
    a.setUsername("user@example.org");
    for (auto& [k, v] : properties) a.setAccountProperty(k, v);
    if (!a.accountProperty(mail::MailAccountHostname)) a.setAccountProperty(mail::MailAccountHostname, prim::String::make("mail.example.org"));
    return a;
}

prim::Ref<prim::Value> num(int64_t n) { return prim::Number::fromInt(n); }
prim::Ref<prim::Value> str(const char* s) { return prim::String::make(s); }

ledgerhost::LHClient entitledClient() {
    auto e = prim::Dictionary::make();
    e->set(ledgerhost::kLHAllAccountsAccessEntitlement, true);
    return ledgerhost::LHClient("com.example.settings", e);
}

class QuillgateTest : public ::testing::Test {
protected:
    void SetUp() override {
        std::filesystem::remove_all(paths::resolve("Library/Credstore"));
        std::filesystem::remove_all(paths::resolve("Library/Accounts"));
    }
    Quillgate gate;
};

TEST_F(QuillgateTest, LegacyLookupValuesFollowTheClassAndPortRules) {
    struct Case {
        const char* what;
        ACAccount account;
        std::string host;
        uint16_t port;
        const char* protocol;
    };
    const Case cases[] = {
        {"SMTP on a common port", makeAccount("a", accounts::ACAccountTypeIdentifierSMTP, {{"PortNumber", num(587)}}),
         "mail.example.org", 25, "smtp"},
        {"SMTP over SSL by default", makeAccount("a", accounts::ACAccountTypeIdentifierSMTP, {{"SSLEnabled", prim::Boolean::get(true)}}),
         "mail.example.org", 25, "smtp"},
        {"SMTP on a custom port", makeAccount("a", accounts::ACAccountTypeIdentifierSMTP, {{"PortNumber", num(2525)}}),
         "mail.example.org", 2525, "smtp"},
        {"IMAP on the secure port", makeAccount("a", accounts::ACAccountTypeIdentifierIMAP, {{"PortNumber", str("993")}}),
         "mail.example.org", 143, "imap"},
        {"IMAP without a port, over SSL", makeAccount("a", accounts::ACAccountTypeIdentifierIMAP, {{"SSLEnabled", str("YES")}}),
         "mail.example.org", 143, "imap"},
        {"IMAP on a custom port", makeAccount("a", accounts::ACAccountTypeIdentifierIMAP, {{"PortNumber", num(10143)}}),
         "mail.example.org", 10143, "imap"},
        {"IMAP with port zero", makeAccount("a", accounts::ACAccountTypeIdentifierIMAP, {{"PortNumber", num(0)}}),
         "mail.example.org", 143, "imap"},
        {"IMAP with a port that is no number", makeAccount("a", accounts::ACAccountTypeIdentifierIMAP, {{"PortNumber", str("x1")}}),
         "mail.example.org", 143, "imap"},
        {"POP on its secure port", makeAccount("a", accounts::ACAccountTypeIdentifierPOP, {{"PortNumber", num(995)}}),
         "mail.example.org", 110, "pop3"},
        {"Gmail: fixed host, always SSL", makeAccount("a", accounts::ACAccountTypeIdentifierGmail), "imap.gmail.com", 143, "imap"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(mf_hostname(c.account), c.host);
        EXPECT_EQ(mf_legacyCredstoreProtocol(c.account), c.protocol);
        EXPECT_EQ(mf_legacyPortNumberForCredstore(c.account), c.port);
    }
    EXPECT_FALSE(mf_usesSSL(makeAccount("a", accounts::ACAccountTypeIdentifierIMAP, {{"SSLEnabled", str("maybe")}})));
    EXPECT_TRUE(mf_usesSSL(makeAccount("a", accounts::ACAccountTypeIdentifierYahoo)));
    EXPECT_EQ(mf_accountClass(ACAccount("a", "com.example.unknown")), nullptr);
}

TEST_F(QuillgateTest, FetchMovesALegacyPasswordIntoANewCredentialOnce) {
    auto account = makeAccount("imap-1", accounts::ACAccountTypeIdentifierIMAP, {{"PortNumber", num(993)}});
    ASSERT_TRUE(MFMessageCredstoreManager::setPasswordForHost("mail.example.org", "user@example.org", 143, "imap", "legacy-pw"));

    prim::Ref<prim::Error> error;
    auto credential = gate.credentialForAccountClientError(account, entitledClient(), &error);
    ASSERT_TRUE(credential);
    EXPECT_EQ(credential->password(), std::optional<std::string>("legacy-pw"));
    EXPECT_EQ(account.credential(), credential);
    EXPECT_FALSE(MFMessageCredstoreManager::passwordForHost("mail.example.org", "user@example.org", 143, "imap"));
    auto stored = ledgerhost::LHCredentialStoreManager::sharedInstance().credentialForAccount(account, std::nullopt, nullptr);
    ASSERT_TRUE(stored);
    EXPECT_EQ(stored->password(), std::optional<std::string>("legacy-pw"));

    // The next fetch finds the stored credential and moves nothing.
    error = nullptr;
    auto again = gate.credentialForAccountClientError(account, entitledClient(), &error);
    ASSERT_TRUE(again);
    EXPECT_EQ(again->password(), std::optional<std::string>("legacy-pw"));
    EXPECT_FALSE(error);
}

TEST_F(QuillgateTest, NothingMovesWhenItMustNot) {
    auto& manager = ledgerhost::LHCredentialStoreManager::sharedInstance();
    struct Case {
        const char* what;
        ACAccount account;
        uint16_t legacyPort;
        std::optional<std::string> storedPassword; // a credential the account has already
        bool entitled;
    };
    const Case cases[] = {
        {"a credential that has a password", makeAccount("c1", accounts::ACAccountTypeIdentifierIMAP), 143, "current", true},
        {"a Yahoo account", makeAccount("c2", accounts::ACAccountTypeIdentifierYahoo), 143, std::nullopt, true},
        {"an unentitled client", makeAccount("c3", accounts::ACAccountTypeIdentifierIMAP), 143, std::nullopt, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        auto account = c.account;
        const std::string host = mf_hostname(account);
        ASSERT_TRUE(MFMessageCredstoreManager::setPasswordForHost(host, "user@example.org", c.legacyPort, "imap", "legacy-pw"));
        if (c.storedPassword) {
            account.setCredential(ACAccountCredential(c.storedPassword));
            ASSERT_TRUE(manager.setCredentialForAccount(account).ok());
            account.setCredential(std::nullopt);
        }
        prim::Ref<prim::Error> error;
        auto credential = gate.credentialForAccountClientError(
            account, c.entitled ? entitledClient() : ledgerhost::LHClient("com.example.other", nullptr), &error);
        if (!c.entitled) {
            EXPECT_FALSE(credential);
            EXPECT_FALSE(error); // the client is told nothing
        } else if (c.storedPassword) {
            ASSERT_TRUE(credential);
            EXPECT_EQ(credential->password(), c.storedPassword);
        } else {
            EXPECT_FALSE(credential);
            EXPECT_TRUE(mail::mf_isMissingAccountCredentialError(error));
        }
        EXPECT_EQ(MFMessageCredstoreManager::passwordForHost(host, "user@example.org", c.legacyPort, "imap"),
                  std::optional<std::string>("legacy-pw"));
    }
}

TEST_F(QuillgateTest, AnUnreadableCredentialIsPassedOutAndNothingMoves) {
    auto account = makeAccount("bad", accounts::ACAccountTypeIdentifierIMAP);
    ASSERT_EQ(credstore::setPassword(accounts::kACCredentialService, "bad", "garbage"), credstore::Status::Ok);
    ASSERT_TRUE(MFMessageCredstoreManager::setPasswordForHost("mail.example.org", "user@example.org", 143, "imap", "legacy-pw"));
    prim::Ref<prim::Error> error;
    EXPECT_FALSE(gate.credentialForAccountClientError(account, entitledClient(), &error));
    ASSERT_TRUE(error);
    EXPECT_TRUE(error->is(accounts::kACErrorDomain, accounts::kACErrorStoreUnreadable));
    EXPECT_TRUE(MFMessageCredstoreManager::passwordForHost("mail.example.org", "user@example.org", 143, "imap"));
}

TEST_F(QuillgateTest, AllowedApplicationsFollowTheEnabledDataclasses) {
    using List = std::vector<std::string>;
    struct Case {
        const char* what;
        const char* type;
        std::vector<const char*> dataclasses;
        List expected;
    };
    const Case cases[] = {
        {"no data class", accounts::ACAccountTypeIdentifierIMAP, {}, {"com.corvex.Preferences"}},
        {"mail only", accounts::ACAccountTypeIdentifierIMAP, {accounts::kAccountDataclassMail},
         {"com.corvex.Preferences", "com.corvex.quillon"}},
        {"SMTP without mail", accounts::ACAccountTypeIdentifierSMTP, {}, {"com.corvex.Preferences", "com.corvex.quillon"}},
        {"everything", accounts::ACAccountTypeIdentifierIMAP,
         {accounts::kAccountDataclassNotes, accounts::kAccountDataclassMail, accounts::kAccountDataclassReminders,
          accounts::kAccountDataclassCalendars, accounts::kAccountDataclassContacts},
         {"com.corvex.Preferences", "com.corvex.PeopleBook", "com.corvex.ringpad", "com.corvex.calpad",
          "com.corvex.reminders", "com.corvex.jotpad", "com.corvex.quillon"}},
        {"contacts and notes", accounts::ACAccountTypeIdentifierIMAP,
         {accounts::kAccountDataclassContacts, accounts::kAccountDataclassNotes},
         {"com.corvex.Preferences", "com.corvex.PeopleBook", "com.corvex.ringpad", "com.corvex.jotpad"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        ACAccount account("a", c.type);
        for (const char* d : c.dataclasses) account.setEnabledForDataclass(true, d);
        EXPECT_EQ(gate._promptBundleIdentifierWhitelistWithAccount(account), c.expected);
    }
}

TEST_F(QuillgateTest, PromptTitlesAndMessage) {
    EXPECT_EQ(gate._passwordPromptTitleWithCredential(std::nullopt), "Password Required");
    EXPECT_EQ(gate._passwordPromptTitleWithCredential(ACAccountCredential()), "Password Required");
    EXPECT_EQ(gate._passwordPromptTitleWithCredential(ACAccountCredential(std::string(""))), "Password Required");
    EXPECT_EQ(gate._passwordPromptTitleWithCredential(ACAccountCredential(std::string("pw"))), "Password Incorrect");

    auto account = makeAccount("a", accounts::ACAccountTypeIdentifierGmail);
    account.setAccountDescription("Home %@");
    EXPECT_EQ(gate._passwordPromptMessageWithAccount(account), "Enter the password for the Gmail account “Home %@”");
    account.setAccountDescription("");
    EXPECT_EQ(gate._passwordPromptMessageWithAccount(account), "Enter the password for the Gmail account “user@example.org”");

    account.setCredential(ACAccountCredential(std::string("old")));
    auto contents = gate.passwordPromptContents(account);
    EXPECT_EQ(contents->getString(usernotification::kAlertHeaderKey), std::optional<std::string>("Password Incorrect"));
    EXPECT_EQ(contents->getString(usernotification::kDefaultButtonTitleKey), std::optional<std::string>("OK"));
    EXPECT_EQ(contents->getString(usernotification::kAlternateButtonTitleKey), std::optional<std::string>("Cancel"));
    auto fields = contents->getArray(usernotification::kTextFieldTitlesKey);
    ASSERT_TRUE(fields && fields->size() == 1);
    EXPECT_EQ(prim::cast<prim::String>(fields->at(0))->value(), "Password");
    EXPECT_TRUE(usernotification::isValidContents(*contents));
}

TEST_F(QuillgateTest, LogLineText) {
    ACAccount account("id-1", accounts::ACAccountTypeIdentifierIMAP);
    account.setAccountDescription("Work");
    EXPECT_EQ(Quillgate::logText(&account, "verifying credentials", ""),
              "Quillgate: verifying credentials for account Work (id-1) of type com.corvex.account.IMAP");
    EXPECT_EQ(Quillgate::logText(nullptr, "", "options: {}"), "Quillgate: options: {}");
    EXPECT_EQ(Quillgate::logText(nullptr, "", ""), "Quillgate:");
    EXPECT_EQ(formatWithObjects("%@ and %@, %d", {"a%@", "b"}), "a%@ and b, %d");
}

// The verification's answer, waited for.
std::pair<std::optional<ACAccount>, prim::Ref<prim::Error>> verify(Quillgate& gate, const ACAccount& account,
                                                                    const ledgerhost::LHAccountStorePtr& store) {
    auto done = dispatch::Semaphore::create(0);
    std::pair<std::optional<ACAccount>, prim::Ref<prim::Error>> answer;
    gate.verifyCredentialsForAccountAccountStoreCompletion(account, store, [&](auto a, auto e) {
        answer = {a, e};
        done->signal();
    });
    EXPECT_TRUE(done->wait(dispatch::timeFromNow(std::chrono::seconds(30))));
    return answer;
}

// The renewal's answer, waited for.
std::pair<int, prim::Ref<prim::Error>> renew(Quillgate& gate, const ACAccount& account,
                                             const ledgerhost::LHAccountStorePtr& store,
                                             const prim::Ref<prim::Dictionary>& options) {
    auto done = dispatch::Semaphore::create(0);
    std::pair<int, prim::Ref<prim::Error>> answer{-1, nullptr};
    gate.renewCredentialsForAccountAccountStoreOptionsCompletion(account, store, options, [&](int r, auto e) {
        answer = {r, e};
        done->signal();
    });
    EXPECT_TRUE(done->wait(dispatch::timeFromNow(std::chrono::seconds(30))));
    return answer;
}

TEST_F(QuillgateTest, UnentitledStoresAndUnloadableAccountsFail) {
    auto unentitled = std::make_shared<ledgerhost::LHAccountStore>(accounts::ACAccountStore::defaultStore(),
                                                                   ledgerhost::LHClient("com.example.other", nullptr));
    auto entitled = std::make_shared<ledgerhost::LHAccountStore>(accounts::ACAccountStore::defaultStore(), entitledClient());
    auto account = makeAccount("v", accounts::ACAccountTypeIdentifierIMAP);
    ACAccount unknown("u", "com.example.unknown");

    auto [verified, error] = verify(gate, account, unentitled);
    EXPECT_FALSE(verified);
    EXPECT_TRUE(error && error->is(accounts::kACErrorDomain, 7));
    std::tie(verified, error) = verify(gate, unknown, entitled);
    ASSERT_TRUE(verified);
    EXPECT_EQ(verified->identifier(), "u");
    EXPECT_TRUE(error && error->is(mail::kMFAccountErrorDomain, mail::kMFAccountErrorInvalid));

    struct RenewCase {
        const char* what;
        ledgerhost::LHAccountStorePtr store;
        ACAccount account;
        std::string domain;
        int64_t code;
    };
    const RenewCase renewals[] = {
        {"unentitled", unentitled, account, accounts::kACErrorDomain, accounts::kACErrorPermissionDenied},
        {"unloadable", entitled, unknown, mail::kMFAccountErrorDomain, mail::kMFAccountErrorInvalid},
    };
    for (const auto& c : renewals) {
        SCOPED_TRACE(c.what);
        auto [result, renewError] = renew(gate, c.account, c.store, prim::Dictionary::make());
        EXPECT_EQ(result, accounts::ACAccountCredentialRenewResultFailed);
        EXPECT_TRUE(renewError && renewError->is(c.domain, c.code));
    }
}

TEST_F(QuillgateTest, RenewalWithoutUserInterfaceRemarksTheAccountAuthenticated) {
    auto store = std::make_shared<ledgerhost::LHAccountStore>(accounts::ACAccountStore::defaultStore(), entitledClient());
    for (bool authenticated : {true, false}) {
        SCOPED_TRACE(authenticated);
        auto account = makeAccount(authenticated ? "auth" : "unauth", accounts::ACAccountTypeIdentifierIMAP);
        account.setAuthenticated(authenticated);
        ASSERT_TRUE(store->store()->saveAccountSync(account).ok());
        auto [result, error] = renew(gate, account, store, prim::dict({{accounts::kACRenewCredentialsShouldAvoidUIKey, true}}));
        EXPECT_EQ(result, accounts::ACAccountCredentialRenewResultFailed);
        EXPECT_FALSE(error);
        EXPECT_EQ(store->store()->accountWithIdentifier(account.identifier())->isAuthenticated(), authenticated);
    }
}

TEST_F(QuillgateTest, PushOnlyForMailAccountsTheEngineCanPush) {
    EXPECT_TRUE(gate.isPushSupportedForAccount(makeAccount("p1", accounts::ACAccountTypeIdentifierIMAP)));
    auto inactive = makeAccount("p2", accounts::ACAccountTypeIdentifierIMAP);
    inactive.setActive(false);
    EXPECT_FALSE(gate.isPushSupportedForAccount(inactive));
    EXPECT_FALSE(gate.isPushSupportedForAccount(makeAccount("p3", accounts::ACAccountTypeIdentifierSMTP)));
    EXPECT_FALSE(gate.isPushSupportedForAccount(ACAccount("p4", "com.example.unknown")));
}

} // namespace
} // namespace tessel::quillgate
