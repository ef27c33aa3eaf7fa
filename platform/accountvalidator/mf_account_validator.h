// MFAccountValidator: whether a set of server settings works, found the way
// the platform finds it: by connecting to the server and logging in with
// the account's login, through the mail engine's own IMAP session or its
// SMTP client (TLS with the server's certificate and name checked, or plain
// TCP). Nothing of the account changes; the password is handed to the
// server and never kept or logged.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "platform/primlib/error.h"

namespace tessel::mail {

class MFAccount;

// The settings to try.
struct MFAccountValidationSettings {
    // "IMAP" or "IMAPAccount", "SMTP" or "SMTPAccount" (case ignored);
    // other kinds cannot be validated here.
    std::string type;
    std::string hostname;
    uint16_t portNumber = 0;
    bool usesSSL = false;
    std::string username;
    std::optional<std::string> password;
    // Extra trusted certificates (PEM) besides the system's; empty: none.
    std::string trustedCertificateFile;
    int timeoutSeconds = 30;
};

inline constexpr const char* kMFAccountValidatorErrorDomain = "com.corvex.mail.accountvalidator";
enum MFAccountValidatorError : int64_t {
    kMFAccountValidatorUnsupportedType = 1, // no validation for this kind of account
    kMFAccountValidatorIncomplete = 2,      // no host, port, login or password
    kMFAccountValidatorNotRequested = 3,    // validateAccountUseSSL was not called
};

class MFAccountValidator {
public:
    // In the background: the invocation runs on a global queue and the
    // completion (if any) is called there; otherwise it runs on the
    // caller's thread.
    explicit MFAccountValidator(bool performsValidationInBackground);

    // Records what to validate; `useSSL` overrides the settings' own flag.
    void validateAccountUseSSL(MFAccountValidationSettings settings, bool useSSL);
    // Records the account's own settings and password as they are, with no
    // other ports or security tried when they fail. The account's property
    // "TrustedCertificateFile" names extra trusted certificates.
    void validateAccountWithoutFallbacks(const MFAccount& account);
    // The work of the validation: connect, log in, log out.
    std::function<void()> validationInvocation();
    // Runs the invocation now (or queues it in the background); the
    // completion gets accountIsValid().
    void validate(std::function<void(bool)> completion = nullptr);

    bool accountIsValid() const { return valid_; }
    // Why the last validation failed; none when it succeeded or never ran.
    const prim::Ref<prim::Error>& error() const { return error_; }

private:
    void run();

    bool background_ = false;
    std::optional<MFAccountValidationSettings> settings_;
    bool valid_ = false;
    prim::Ref<prim::Error> error_;
};

} // namespace tessel::mail
