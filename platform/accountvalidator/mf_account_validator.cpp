#include "platform/accountvalidator/mf_account_validator.h"

#include <algorithm>
#include <cctype>

#include "platform/dispatch/dispatch.h"
#include "platform/log/log.h"
#include "platform/mailengine/mf_imap_connection.h"

namespace tessel::mail {

namespace {

const log::Logger& logger() {
    static const log::Logger kLog("com.corvex.mail", "AccountValidator");
    return kLog;
}

bool isIMAPType(std::string type) {
    std::transform(type.begin(), type.end(), type.begin(), [](unsigned char c) { return std::tolower(c); });
    return type == "imap" || type == "imapaccount";
}

} // namespace

MFAccountValidator::MFAccountValidator(bool performsValidationInBackground)
    : background_(performsValidationInBackground) {}

void MFAccountValidator::validateAccountUseSSL(MFAccountValidationSettings settings, bool useSSL) {
    settings.usesSSL = useSSL;
    settings_ = std::move(settings);
}

std::function<void()> MFAccountValidator::validationInvocation() {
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
    valid_ = false;
    error_ = nullptr;
    if (!settings_) {
        error_ = prim::makeError(kMFAccountValidatorErrorDomain, kMFAccountValidatorNotRequested, "nothing to validate");
        return;
    }
    const auto& s = *settings_;
    if (!isIMAPType(s.type)) {
        // Only incoming IMAP servers can be tried here: saying yes for a
        // server nobody talked to would heal an account onto a dead one.
        error_ = prim::makeError(kMFAccountValidatorErrorDomain, kMFAccountValidatorUnsupportedType,
                                 "accounts of type " + s.type + " cannot be validated");
        logger().info("not validating %{public}s:%u: type %{public}s cannot be validated", s.hostname,
                      unsigned(s.portNumber), s.type);
        return;
    }
    if (s.hostname.empty() || s.portNumber == 0 || s.username.empty() || !s.password || s.password->empty()) {
        error_ = prim::makeError(kMFAccountValidatorErrorDomain, kMFAccountValidatorIncomplete,
                                 "the settings lack a host, port, login or password");
        return;
    }
    MFIMAPServerConfig config;
    config.host = s.hostname;
    config.port = s.portNumber;
    config.tls = s.usesSSL;
    config.trustedCertificateFile = s.trustedCertificateFile;
    config.timeoutSeconds = s.timeoutSeconds;
    MFIMAPConnection connection;
    auto done = connection.connect(config);
    if (done) done = connection.login(s.username, *s.password);
    if (!done) {
        error_ = done.error();
        logger().info("validation of %{public}s:%u (ssl %d) failed: %{public}s", s.hostname, unsigned(s.portNumber),
                      int(s.usesSSL), error_ ? error_->description() : std::string());
        return;
    }
    connection.logout();
    valid_ = true;
    logger().info("validated %{public}s:%u (ssl %d)", s.hostname, unsigned(s.portNumber), int(s.usesSSL));
}

} // namespace tessel::mail
