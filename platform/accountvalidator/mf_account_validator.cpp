/*
 * Finds out whether server settings work by logging in with them. A recording method copies the
 * settings into settings_; validate() or the function from validationInvocation() then calls
 * run(), which turns away unsupported kinds and incomplete settings before any connection and
 * gives the rest to trySMTP or tryIMAP. The outcome is left in valid_ and error_, which no lock
 * guards: with a background validator, read them from the completion on.
 */
#include "platform/accountvalidator/mf_account_validator.h"

#include <algorithm>
#include <cctype>

#include "platform/dispatch/dispatch.h"
#include "platform/log/log.h"
#include "platform/mailengine/mf_account_loader.h"
#include "platform/mailengine/mf_imap_connection.h"
#include "platform/mailengine/mf_outgoing_message_delivery.h"

namespace tessel::mail {

namespace {

const log::Logger& logger() {
    static const log::Logger kLog("com.corvex.mail", "AccountValidator");
    return kLog;
}

enum class Kind { IMAP, SMTP, Other };

// Takes a copy to lower-case in place: "IMAPAccount" becomes "imapaccount" and is IMAP, while
// "POP" is Other. The unsigned char parameter matters, because tolower is undefined for negative
// char values.
Kind kindOf(std::string type) {
    std::transform(type.begin(), type.end(), type.begin(), [](unsigned char c) { return std::tolower(c); });
    if (type == "imap" || type == "imapaccount") return Kind::IMAP;
    if (type == "smtp" || type == "smtpaccount") return Kind::SMTP;
    return Kind::Other;
}

prim::Result<void> trySMTP(const MFAccountValidationSettings& s) {
    MFSMTPLoginCheck check;
    check.host = s.hostname;
    check.port = s.portNumber;
    check.usesSSL = s.usesSSL;
    check.trustedCertificateFile = s.trustedCertificateFile;
    check.user = s.username;
    // run() lets a missing password through only when the user name is empty too, so the empty
    // string here stands for "no login".
    check.password = s.password.value_or(std::string());
    check.timeoutSeconds = s.timeoutSeconds;
    return MFCheckSMTPLogin(check);
}

prim::Result<void> tryIMAP(const MFAccountValidationSettings& s) {
    MFIMAPServerConfig config;
    config.host = s.hostname;
    config.port = s.portNumber;
    config.tls = s.usesSSL;
    config.trustedCertificateFile = s.trustedCertificateFile;
    config.timeoutSeconds = s.timeoutSeconds;
    MFIMAPConnection connection;
    auto done = connection.connect(config);
    // Each step runs only if the one before it worked, so the first failure is what gets returned.
    // The outcome of the logout is not looked at: the login has already given the answer.
    if (done) done = connection.login(s.username, s.password.value_or(std::string()));
    if (done) connection.logout();
    return done;
}

} // namespace

MFAccountValidator::MFAccountValidator(bool performsValidationInBackground)
    : background_(performsValidationInBackground) {}

// Replaces an earlier request, but valid_ and error_ keep the previous outcome until the next run.
void MFAccountValidator::validateAccountUseSSL(MFAccountValidationSettings settings, bool useSSL) {
    settings.usesSSL = useSSL;
    settings_ = std::move(settings);
}

// Copies the values now, so later changes to the account are not seen by the run. The timeout
// stays at its default of 30 seconds, and a certificate property that is absent or not a string
// leaves the file name empty.
void MFAccountValidator::validateAccountWithoutFallbacks(const MFAccount& account) {
    MFAccountValidationSettings settings;
    settings.type = account.accountClass().validationType;
    settings.hostname = account.hostname();
    settings.portNumber = account.portNumber();
    settings.usesSSL = account.usesSSL();
    settings.username = account.username();
    settings.password = account.password();
    if (auto file = prim::cast<prim::String>(account.persistentAccount().accountProperty(MailAccountTrustedCertificateFile)))
        settings.trustedCertificateFile = file->value();
    settings_ = std::move(settings);
}

std::function<void()> MFAccountValidator::validationInvocation() {
    // Holds a plain pointer to this validator, which must outlive the function and any run of it;
    // the same goes for the queued block in validate().
    return [this] { run(); };
}

void MFAccountValidator::validate(std::function<void(bool)> completion) {
    if (!background_) {
        run();
        if (completion) completion(valid_);
        return;
    }
    dispatch::Queue::global()->async([this, completion] {
        run();
        if (completion) completion(valid_);
    });
}

void MFAccountValidator::run() {
    // Reset first, so that each early return below leaves "not valid" and no answer of a previous
    // run survives.
    valid_ = false;
    error_ = nullptr;
    if (!settings_) {
        error_ = prim::makeError(kMFAccountValidatorErrorDomain, kMFAccountValidatorNotRequested, "nothing to validate");
        return;
    }
    const auto& s = *settings_;
    const Kind kind = kindOf(s.type);
    if (kind == Kind::Other) {
        // Only IMAP and SMTP servers can be tried here: saying yes for a
        // server nobody talked to would heal an account onto a dead one.
        error_ = prim::makeError(kMFAccountValidatorErrorDomain, kMFAccountValidatorUnsupportedType,
                                 "accounts of type " + s.type + " cannot be validated");
        logger().info("not validating %{public}s:%u: type %{public}s cannot be validated", s.hostname,
                      unsigned(s.portNumber), s.type);
        return;
    }
    // An incoming server always needs the login; an outgoing one only when
    // the account has one (some servers take mail from their network).
    const bool hasPassword = s.password && !s.password->empty();
    // For SMTP an empty user name is complete by itself, but "tester" with a missing or empty
    // password is not. IMAP needs both.
    const bool loginComplete = kind == Kind::IMAP ? !s.username.empty() && hasPassword
                                                  : s.username.empty() || hasPassword;
    if (s.hostname.empty() || s.portNumber == 0 || !loginComplete) {
        error_ = prim::makeError(kMFAccountValidatorErrorDomain, kMFAccountValidatorIncomplete,
                                 "the settings lack a host, port, login or password");
        return;
    }
    const prim::Result<void> done = kind == Kind::SMTP ? trySMTP(s) : tryIMAP(s);
    if (!done) {
        // Passed on as the engine gave it. Errors made in this function carry the validator's own
        // domain, which tells a caller that no server was contacted.
        error_ = done.error();
        logger().info("validation of %{public}s:%u (ssl %d) failed: %{public}s", s.hostname, unsigned(s.portNumber),
                      int(s.usesSSL), error_ ? error_->description() : std::string());
        return;
    }
    valid_ = true;
    logger().info("validated %{public}s:%u (ssl %d)", s.hostname, unsigned(s.portNumber), int(s.usesSSL));
}

} // namespace tessel::mail
