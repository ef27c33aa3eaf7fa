// Validation logs in to a real Dovecot: good settings pass, a wrong port,
// password or kind of account does not, and nothing is said yes to that
// was not tried.
#include <gtest/gtest.h>

#include <atomic>
#include <optional>

#include "platform/accountvalidator/mf_account_validator.h"
#include "platform/log/log.h"
#include "platform/mailengine/tests/dovecot_support.h"
#include "platform/mailengine/tests/postfix_support.h"
#include "platform/testing/testing.h"

namespace tessel::mail {
namespace {

using testing::DovecotServer;

// Starts a server for each test. Only logins are tried, so it runs without the mail fixtures.
class AccountValidatorTest : public ::testing::Test {
protected:
    void SetUp() override {
        std::string error;
        server = DovecotServer::start(DovecotServer::Options{.loadFixtures = false}, &error);
        // A fatal failure in SetUp keeps the test body from running, so the tests can use server
        // without checking it.
        ASSERT_TRUE(server) << error;
    }
    // The baseline the cases change one thing at a time. The SSL flag is left out because
    // validateAccountUseSSL sets it anyway.
    MFAccountValidationSettings good() const {
        MFAccountValidationSettings s;
        s.type = "IMAP";
        s.hostname = server->host();
        s.portNumber = server->port();
        s.username = server->options().user;
        s.password = server->options().password;
        return s;
    }
    // The validator works in the foreground, so the invocation has finished when it returns and
    // the answer can be read at once.
    bool validate(const MFAccountValidationSettings& s, bool useSSL = false) {
        MFAccountValidator validator(false);
        validator.validateAccountUseSSL(s, useSSL);
        validator.validationInvocation()();
        return validator.accountIsValid();
    }
    std::unique_ptr<DovecotServer> server;
};

TEST_F(AccountValidatorTest, OnlySettingsThatLogInAreValid) {
    EXPECT_TRUE(validate(good()));
    // The long kind name in lower case: both spellings and any case must be recognized.
    auto accountType = good();
    accountType.type = "imapaccount";
    EXPECT_TRUE(validate(accountType));

    // Each case breaks one thing in settings that are otherwise good, so a refusal can only be due
    // to that change.
    struct Case {
        const char* what;
        std::function<void(MFAccountValidationSettings&)> change;
        bool useSSL;
        int64_t code; // 0: an error of the engine's session
    };
    // Rows with a code are turned away before any connection. Those with 0 get as far as the
    // engine, and for them it is enough that some error is reported.
    const Case cases[] = {
        {"wrong password", [](auto& s) { s.password = "not-the-password"; }, false, 0},
        {"nobody listens", [](auto& s) { s.portNumber = 1; }, false, 0},
        {"TLS to a plain server", [](auto&) {}, true, 0},
        {"a kind that cannot be tried", [](auto& s) { s.type = "POP"; }, false, kMFAccountValidatorUnsupportedType},
        {"an IMAP server spoken to as SMTP", [](auto& s) { s.type = "SMTP"; }, false, 0},
        {"no password", [](auto& s) { s.password.reset(); }, false, kMFAccountValidatorIncomplete},
        {"no login", [](auto& s) { s.username.clear(); }, false, kMFAccountValidatorIncomplete},
        {"no host", [](auto& s) { s.hostname.clear(); }, false, kMFAccountValidatorIncomplete},
        {"no port", [](auto& s) { s.portNumber = 0; }, false, kMFAccountValidatorIncomplete},
        {"an empty password", [](auto& s) { s.password = ""; }, false, kMFAccountValidatorIncomplete},
    };
    for (const auto& c : cases) {
        // A new copy for each row; otherwise the changes would add up and later rows would fail
        // for an earlier reason.
        auto s = good();
        // Shorter than the default 30 seconds, so that a row left waiting for the server does not
        // hold up the test for long.
        s.timeoutSeconds = 5;
        c.change(s);
        MFAccountValidator validator(false);
        validator.validateAccountUseSSL(s, c.useSSL);
        validator.validationInvocation()();
        EXPECT_FALSE(validator.accountIsValid()) << c.what;
        // Asserted, not just expected, because the lines below read through the pointer.
        ASSERT_TRUE(validator.error()) << c.what;
        if (c.code) {
            EXPECT_EQ(validator.error()->domain(), kMFAccountValidatorErrorDomain) << c.what;
            EXPECT_EQ(validator.error()->code(), c.code) << c.what;
        }
    }
}

TEST_F(AccountValidatorTest, NothingRequestedIsNotValidAndTheBackgroundRunCompletes) {
    MFAccountValidator idle(false);
    // Runs with no settings recorded: that is an error of its own, not a crash or a silent "no".
    idle.validationInvocation()();
    EXPECT_FALSE(idle.accountIsValid());
    ASSERT_TRUE(idle.error());
    EXPECT_EQ(idle.error()->code(), kMFAccountValidatorNotRequested);

    MFAccountValidator background(true);
    background.validateAccountUseSSL(good(), false);
    // -1 means no answer yet, so that a "no" (0) can be told from a completion that never came.
    // Atomic because the completion runs on a queue's thread while this one polls.
    std::atomic<int> answer{-1};
    background.validate([&](bool valid) { answer = valid ? 1 : 0; });
    ASSERT_TRUE(tessel::testing::waitFor([&] { return answer.load() != -1; }));
    EXPECT_EQ(answer.load(), 1);

    // Without a background run the answer comes before validate returns.
    MFAccountValidator foreground(false);
    foreground.validateAccountUseSSL(good(), false);
    // A plain int will do here: the completion is called on this thread.
    int now = -1;
    foreground.validate([&](bool valid) { now = valid ? 1 : 0; });
    EXPECT_EQ(now, 1);
}

// An outgoing server is tried as a delivery would: STARTTLS with its
// certificate checked, then the login; nothing is sent.
TEST(AccountValidatorSMTPTest, AnOutgoingServerIsValidOnlyWhenItsCertificateAndLoginAreGood) {
    std::string error;
    auto servers = testing::startPostfixWithTlsAndAuth(&error);
    ASSERT_TRUE(servers.postfix) << error;
    auto& postfix = servers.postfix;

    // The untrusted row has the right login, so only the certificate can make it fail; the wrong
    // password row has a trusted certificate, so only the login can.
    struct Case {
        const char* what;
        bool trusted;
        const char* type;
        const char* user;
        std::optional<std::string> password;
        bool valid;
        int64_t code; // of a refusal before any connection; 0: none expected
    } cases[] = {
        {"trusted, right login", true, "SMTPAccount", "tester", "secret", true, 0},
        {"trusted, wrong password", true, "SMTPAccount", "tester", "wrong", false, 0},
        {"certificate not trusted", false, "SMTPAccount", "tester", "secret", false, 0},
        {"the short kind name", true, "smtp", "tester", "secret", true, 0},
        // A server that takes mail without a login is tried by connecting.
        {"no login at all", true, "SMTP", "", std::nullopt, true, 0},
        {"a login without its password", true, "SMTP", "tester", std::nullopt, false, kMFAccountValidatorIncomplete},
        {"a login with an empty password", true, "SMTP", "tester", "", false, kMFAccountValidatorIncomplete},
    };
    // Set before the first row, so that the check after the loop covers the log lines of all of
    // them.
    tessel::testing::FileMark mark(tessel::log::logFilePath());
    for (const auto& c : cases) {
        MFAccountValidationSettings s;
        s.type = c.type;
        s.hostname = postfix->host();
        s.portNumber = postfix->port();
        s.username = c.user;
        s.password = c.password;
        // An empty name leaves only the system's certificates, and the test server's is not among
        // them.
        s.trustedCertificateFile = c.trusted ? postfix->certificate().string() : std::string();
        s.timeoutSeconds = 20;
        MFAccountValidator validator(false);
        validator.validateAccountUseSSL(s, true);
        validator.validationInvocation()();
        // The server's own log goes into the failure message, where its side of the refusal can be
        // read.
        EXPECT_EQ(validator.accountIsValid(), c.valid) << c.what << postfix->log();
        // The rest checks the error, and a valid row has none.
        if (c.valid) continue;
        ASSERT_TRUE(validator.error()) << c.what;
        // A refusal with a code must come from the validator itself. One without must come from
        // another domain, which shows that the server was really tried.
        if (c.code) {
            EXPECT_EQ(validator.error()->domain(), kMFAccountValidatorErrorDomain) << c.what;
            EXPECT_EQ(validator.error()->code(), c.code) << c.what;
        } else EXPECT_NE(validator.error()->domain(), kMFAccountValidatorErrorDomain) << c.what << ": refused untried";
    }
    // "secret" is the password of rows that pass and of one that fails, so the log lines of both
    // outcomes are covered.
    EXPECT_FALSE(mark.has("secret")) << "a password reached the log";
}

} // namespace
} // namespace tessel::mail
