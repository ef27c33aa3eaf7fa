// quillgate.so run by the accounts host (ledgerhost-authentication) for this
// test as its client: credentials verified by logging in to a Dovecot of
// the test's own, a legacy Credstore password moved and then working,
// renewal through the alert hub answered as the user would (OK with a
// password, Cancel, dismissed), the answers an unentitled client gets, and
// no password in any log of the run.
#include <gtest/gtest.h>

#include <signal.h>

#include <cstdlib>
#include <map>
#include <sstream>

#include "mail/plugins/quillgate/quillgate.h"
#include "platform/base/paths.h"
#include "platform/credstore/credstore.h"
#include "platform/mailengine/mf_account.h"
#include "platform/mailengine/mf_message_credstore_manager.h"
#include "platform/mailengine/tests/dovecot_support.h"
#include "platform/primlib/plist.h"
#include "platform/testing/helper_process.h"
#include "platform/testing/testing.h"
#include "platform/usernotification/usernotification.h"

namespace tessel::quillgate {
namespace {

using namespace std::chrono_literals;
using accounts::ACAccount;
using mail::testing::DovecotServer;
using testing::HelperProcess;
namespace fs = std::filesystem;

constexpr const char* kServerPassword = "Dovecot-Pw-7781";

void writePolicy(bool entitled) {
    fs::path security = testing::testRoot() / "System/Library/Security";
    fs::create_directories(security);
    auto entitlements = prim::Dictionary::make();
    entitlements->set(ledgerhost::kLHAllAccountsAccessEntitlement, entitled);
    auto policy = prim::Dictionary::make();
    policy->set(fs::canonical("/proc/self/exe").string(),
                prim::dict({{"BundleIdentifier", "com.corvex.Preferences"}, {"Entitlements", entitlements}}));
    ASSERT_TRUE(prim::writePlistFile(security / "entitlements.plist", *policy, prim::PlistFormat::XML, 0644).ok());
}

// The host's answer, "key: value" lines as a map.
std::map<std::string, std::string> parse(const std::string& output) {
    std::map<std::string, std::string> out;
    std::istringstream in(output);
    std::string line;
    while (std::getline(in, line)) {
        auto colon = line.find(": ");
        if (colon != std::string::npos) out[line.substr(0, colon)] = line.substr(colon + 2);
    }
    return out;
}

// Every log file of the run, one after another.
std::string allLogs() {
    std::string text;
    std::error_code ec;
    if (!fs::is_directory(paths::resolve("var/log"), ec)) return text;
    for (const auto& entry : fs::recursive_directory_iterator(paths::resolve("var/log")))
        if (entry.is_regular_file()) text += testing::readFile(entry.path());
    return text;
}

std::vector<std::string> hostArgs(const std::string& command, const std::string& id) {
    return {"quillgate.so", command, id};
}

class QuillgateSystemTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        // Every line the host writes, private values shown: a password
        // that reached a log would be seen.
        ::setenv("TESSEL_LOG_LEVEL", "debug", 1);
        ::setenv("TESSEL_LOG_PRIVATE", "1", 1);
        // The leak check at the host's exit cannot walk the dynamic TLS of
        // threads that ran code of a dlopen'ed bundle (its tracer faults);
        // leaks are still found through the heap and the static roots.
        std::string error;
        server = DovecotServer::start(DovecotServer::Options{.password = kServerPassword, .loadFixtures = false}, &error).release();
        ASSERT_TRUE(server) << error;
    }
    static void TearDownTestSuite() {
        delete server;
        server = nullptr;
    }
    void SetUp() override {
        ASSERT_TRUE(server);
        writePolicy(true);
        // Each case starts with no accounts, credentials or legacy items.
        fs::remove_all(paths::resolve("Library/Accounts"));
        fs::remove_all(paths::resolve("Library/Credstore"));
    }
    void TearDown() override {
        // Nothing any call wrote or logged holds a password.
        const auto text = allLogs();
        EXPECT_EQ(text.find(kServerPassword), std::string::npos);
        EXPECT_EQ(text.find("typed-wrong-pw"), std::string::npos);
        EXPECT_EQ(text.find("legacy-pw-91"), std::string::npos);
        EXPECT_EQ(testing::readFile(paths::resolve("Library/Accounts/Accounts.plist")).find(kServerPassword), std::string::npos);
    }

    // An IMAP account of the server's user in the store, with a stored
    // credential when a password is given.
    ACAccount saveAccount(const std::string& id, std::optional<std::string> password, bool authenticated = false) {
        ACAccount a(id, accounts::ACAccountTypeIdentifierIMAP);
        a.setUsername(server->options().user);
        a.setAccountDescription("Home");
        a.setEnabledForDataclass(true, accounts::kAccountDataclassMail);
        a.setAuthenticated(authenticated);
        a.setAccountProperty(mail::MailAccountHostname, prim::String::make(server->host()));
        a.setAccountProperty(mail::MailAccountPortNumber, prim::Number::fromInt(server->port()));
        a.setAccountProperty(mail::MailAccountSSLEnabled, prim::Boolean::get(false));
        EXPECT_TRUE(accounts::ACAccountStore::defaultStore()->saveAccountSync(a).ok());
        if (password) {
            a.setCredential(accounts::ACAccountCredential(password));
            EXPECT_TRUE(ledgerhost::LHCredentialStoreManager::sharedInstance().setCredentialForAccount(a).ok());
        }
        return a;
    }
    std::optional<std::string> storedPassword(const ACAccount& a) {
        auto c = ledgerhost::LHCredentialStoreManager::sharedInstance().credentialForAccount(a, std::nullopt, nullptr);
        return c ? c->password() : std::nullopt;
    }
    static std::map<std::string, std::string> host(const std::string& command, const std::string& id) {
        auto run = HelperProcess::run("ledgerhost-authentication", hostArgs(command, id), 120s);
        EXPECT_EQ(run.status, 0) << run.output;
        return parse(run.output);
    }

    static DovecotServer* server;
};
DovecotServer* QuillgateSystemTest::server = nullptr;

TEST_F(QuillgateSystemTest, TheHostLoadsBundlesOnlyFromItsOwnDirectory) {
    saveAccount("any", std::nullopt);
    for (const std::string& bundle : {(paths::binDir() / "quillgate.so").string(), std::string("../bin/quillgate.so"), std::string("..")}) {
        auto run = HelperProcess::run("ledgerhost-authentication", {bundle, "push", "any"}, 60s);
        EXPECT_EQ(run.status, 2) << bundle;
    }
    EXPECT_EQ(HelperProcess::run("ledgerhost-authentication", {"none.so", "push", "any"}, 60s).status, 1);
    EXPECT_EQ(host("push", "any")["push"], "yes");
}

TEST_F(QuillgateSystemTest, VerificationLogsInToTheServer) {
    saveAccount("right", std::string(kServerPassword));
    auto good = host("verify", "right");
    EXPECT_EQ(good["account"], "right");
    EXPECT_EQ(good.count("error"), 0u) << good["error"];

    saveAccount("wrong", std::string("typed-wrong-pw"));
    auto bad = host("verify", "wrong");
    EXPECT_EQ(bad["account"], "wrong");
    EXPECT_EQ(bad.count("error"), 1u);

    // No credential at all: nothing to log in with.
    saveAccount("none", std::nullopt);
    EXPECT_EQ(host("verify", "none").count("error"), 1u);
}

TEST_F(QuillgateSystemTest, ALegacyPasswordMovesAndThenLogsIn) {
    auto account = saveAccount("legacy", std::nullopt);
    // The server's port is no common one: the item is keyed by it as is.
    ASSERT_TRUE(mail::MFMessageCredstoreManager::setPasswordForHost(server->host(), server->options().user, server->port(),
                                                                    "imap", kServerPassword));
    auto fetched = host("fetch", "legacy");
    EXPECT_EQ(fetched["credential"], "present");
    EXPECT_EQ(fetched["password"], "yes");
    EXPECT_EQ(storedPassword(account), std::optional<std::string>(kServerPassword));
    EXPECT_FALSE(mail::MFMessageCredstoreManager::passwordForHost(server->host(), server->options().user, server->port(), "imap"));
    EXPECT_EQ(host("verify", "legacy").count("error"), 0u);
    EXPECT_NE(allLogs().find("Quillgate: migrated credentials for account Home (legacy)"), std::string::npos);

    // A credential with a password keeps it; the legacy item stays.
    auto kept = saveAccount("kept", std::string(kServerPassword));
    kept.setUsername("other");
    ASSERT_TRUE(accounts::ACAccountStore::defaultStore()->saveAccountSync(kept).ok());
    ASSERT_TRUE(mail::MFMessageCredstoreManager::setPasswordForHost(server->host(), "other", server->port(), "imap", "legacy-pw-91"));
    EXPECT_EQ(host("fetch", "kept")["password"], "yes");
    EXPECT_EQ(storedPassword(kept), std::optional<std::string>(kServerPassword));
    EXPECT_EQ(mail::MFMessageCredstoreManager::passwordForHost(server->host(), "other", server->port(), "imap"),
              std::optional<std::string>("legacy-pw-91"));
}

TEST_F(QuillgateSystemTest, AnUnentitledClientGetsNoCredentialAndPermissionDenied) {
    writePolicy(false);
    auto account = saveAccount("locked", std::nullopt, true);
    ASSERT_TRUE(mail::MFMessageCredstoreManager::setPasswordForHost(server->host(), server->options().user, server->port(),
                                                                    "imap", "legacy-pw-91"));
    auto fetched = host("fetch", "locked");
    EXPECT_EQ(fetched["credential"], "none");
    EXPECT_EQ(fetched.count("error"), 0u);
    EXPECT_EQ(host("verify", "locked")["error"], "com.corvex.accounts 7");
    auto renewed = host("renew", "locked");
    EXPECT_EQ(renewed["result"], "2");
    EXPECT_EQ(renewed["error"], "com.corvex.accounts 7");
    // Nothing was moved, shown or changed.
    EXPECT_TRUE(mail::MFMessageCredstoreManager::passwordForHost(server->host(), server->options().user, server->port(), "imap"));
    EXPECT_FALSE(storedPassword(account));
    EXPECT_TRUE(accounts::ACAccountStore::defaultStore()->accountWithIdentifier("locked")->isAuthenticated());
    EXPECT_TRUE(usernotification::copyShownAlerts().empty());
}

TEST_F(QuillgateSystemTest, RenewalAsksTheUserThroughTheAlert) {
    struct Case {
        const char* what;
        uint32_t response;
        std::vector<std::string> typed;
        const char* result;
        std::optional<std::string> stored; // the credential afterwards
        bool authenticatedAfter;
        bool hubGone = false; // no answer at all: the alert hub ends
    };
    const Case cases[] = {
        {"OK with the password", usernotification::kDefaultResponse, {kServerPassword}, "0", kServerPassword, false},
        {"Cancel", usernotification::kAlternateResponse, {"typed-wrong-pw"}, "1", "typed-wrong-pw-old", false},
        {"dismissed without an answer", usernotification::kCancelResponse, {}, "2", "typed-wrong-pw-old", true},
        {"the hub gone before an answer", 0, {}, "2", "typed-wrong-pw-old", true, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        auto account = saveAccount("renew", std::string("typed-wrong-pw-old"), true);
        HelperProcess renewal("ledgerhost-authentication", hostArgs("renew", "renew"));

        std::vector<usernotification::ShownAlert> shown;
        ASSERT_TRUE(testing::waitFor(
            [&] {
                shown = usernotification::copyShownAlerts();
                return !shown.empty();
            },
            60s));
        ASSERT_EQ(shown.size(), 1u);
        const auto& alert = shown.front();
        EXPECT_EQ(alert.pid, renewal.pid());
        EXPECT_EQ(alert.timeout, 0);
        EXPECT_TRUE(alert.flags & usernotification::secureTextField(0));
        EXPECT_EQ(alert.contents->getString(usernotification::kAlertHeaderKey), std::optional<std::string>("Password Incorrect"));
        EXPECT_EQ(alert.contents->getString(usernotification::kAlertMessageKey),
                  std::optional<std::string>("Enter the password for the IMAP account “Home”"));
        auto allowed = alert.contents->getArray(usernotification::kAllowedApplicationsKey);
        ASSERT_TRUE(allowed && allowed->size() == 2);
        EXPECT_EQ(prim::cast<prim::String>(allowed->at(0))->value(), "com.corvex.Preferences");
        EXPECT_EQ(prim::cast<prim::String>(allowed->at(1))->value(), "com.corvex.quillon");
        // While the alert is up the account is not marked authenticated.
        EXPECT_FALSE(accounts::ACAccountStore::defaultStore()->accountWithIdentifier("renew")->isAuthenticated());

        if (c.hubGone) {
            const auto lock = testing::readFile(paths::runDir() / usernotification::hubLockName());
            const pid_t hub = pid_t(std::atol(lock.c_str()));
            ASSERT_GT(hub, 0) << lock;
            ASSERT_EQ(::kill(hub, SIGTERM), 0);
        } else {
            ASSERT_EQ(usernotification::respond(alert.identifier, c.response, c.typed), usernotification::kOK);
        }
        auto answer = parse(renewal.readRest());
        EXPECT_EQ(renewal.wait(60s), 0);
        EXPECT_EQ(answer["result"], c.result);
        EXPECT_EQ(answer.count("error"), 0u) << answer["error"];
        EXPECT_EQ(storedPassword(account), c.stored);
        EXPECT_EQ(accounts::ACAccountStore::defaultStore()->accountWithIdentifier("renew")->isAuthenticated(),
                  c.authenticatedAfter);
    }
    // The renewed password logs in.
    EXPECT_EQ(host("verify", "renew").count("error"), 1u); // the last case left the old one
    saveAccount("renewed", std::nullopt);
    HelperProcess renewal("ledgerhost-authentication", hostArgs("renew", "renewed"));
    std::vector<usernotification::ShownAlert> shown;
    ASSERT_TRUE(testing::waitFor([&] { return !(shown = usernotification::copyShownAlerts()).empty(); }, 60s));
    EXPECT_EQ(shown.front().contents->getString(usernotification::kAlertHeaderKey), std::optional<std::string>("Password Required"));
    ASSERT_EQ(usernotification::respond(shown.front().identifier, usernotification::kDefaultResponse, {kServerPassword}),
              usernotification::kOK);
    EXPECT_EQ(parse(renewal.readRest())["result"], "0");
    EXPECT_EQ(renewal.wait(60s), 0);
    EXPECT_EQ(host("verify", "renewed").count("error"), 0u);
    // The mail engine's own copy of the password is the renewed one too.
    EXPECT_EQ(credstore::copyPassword(mail::kMFAccountPasswordService, "renewed"), std::optional<std::string>(kServerPassword));
    EXPECT_EQ(host("renew-without-ui", "renewed")["result"], "2");
    // The host logged the renewals, private values shown, and no password.
    const auto logs = allLogs();
    EXPECT_NE(logs.find("Quillgate: renewing credentials for account Home (renewed) of type com.corvex.account.IMAP"),
              std::string::npos);
    EXPECT_NE(logs.find("Quillgate: renewing credentials succeeded"), std::string::npos);
    EXPECT_NE(logs.find("Quillgate: user cancelled credential renewal"), std::string::npos);
    EXPECT_NE(logs.find("Quillgate: credential renewal was aborted"), std::string::npos);
}

} // namespace
} // namespace tessel::quillgate
