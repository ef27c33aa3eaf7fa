// The vocabulary of mail errors that the message model and the shell share:
// how insistently an error wants attention, the mail engine's error domain
// and user-info keys, the change manager's failure notification, and errors
// carried in notification user info. The shell's error handler judges,
// words and shows them.
#pragma once

#include <cstdint>
#include <string>

#include "platform/primlib/error.h"
#include "platform/primlib/values.h"

namespace tessel::quillon {

// How insistently an error wants the user's attention.
enum ErrorDisplayMode : int {
    ErrorDisplayModeBackground = 0, // background work: fetch results, prompt answers
    ErrorDisplayModeOnce = 1,       // shown once per description until reset()
    ErrorDisplayModeForced = 2,     // an action the user waits for: always shown
};

// Error vocabulary of the mail engine that the engine's stand-in does not
// carry yet (its message-error domain, the keys of its error user info).
inline constexpr const char* kMFMessageErrorDomain = "MFMessageErrorDomain";
inline constexpr const char* kMFErrorTitleKey = "MFErrorTitle";
inline constexpr const char* kMFErrorShouldBeReportedToUserKey = "MFErrorShouldBeReportedToUser";
inline constexpr const char* kMFErrorLocalizedRecoverySuggestionKey = "NSLocalizedRecoverySuggestion";
inline constexpr const char* kMFSSLErrorCertificateKey = "MFSSLErrorCertificateKey";
inline constexpr const char* kMFSSLErrorCertificateDigestKey = "MFSSLErrorCertificateDigestKey";
inline constexpr const char* kMFRequestedWebLoginURLKey = "MFRequestedWebLoginURLKey";
inline constexpr const char* kMFSMIMEErrorKey = "MFSMIMEError";
inline constexpr const char* kMailErrorHandlerDoNotSanitize = "MailErrorHandlerDoNotSanitize";
inline constexpr const char* kMailErrorHandlerOverridingTitle = "MailErrorHandlerOverridingTitle";

// Posted by the change manager when a change could not be committed; its
// user info holds the error under "MailChangeSetErrorKey" (a MailErrorValue)
// and the unique ids of the accounts it touched under
// "MailChangeSetAccountKey" (a set).
inline constexpr const char* kMailChangeSetEncounteredError = "MailChangeSetEncounteredError";
inline constexpr const char* kMailChangeSetErrorKey = "MailChangeSetErrorKey";
inline constexpr const char* kMailChangeSetAccountKey = "MailChangeSetAccountKey";

// Errors in notification user info. Dictionaries hold values only: an error
// travels wrapped in a MailErrorValue (or as a dictionary {"domain", "code",
// "message"}).
class MailErrorValue final : public prim::Value {
public:
    static prim::TypeID staticTypeID();
    prim::TypeID typeID() const override { return staticTypeID(); }
    static prim::Ref<MailErrorValue> make(prim::Ref<prim::Error> error);
    const prim::Ref<prim::Error>& error() const { return error_; }
    std::string description() const override;
    prim::Ref<prim::Value> deepCopy() const override;

private:
    explicit MailErrorValue(prim::Ref<prim::Error> error) : error_(std::move(error)) {}
    prim::Ref<prim::Error> error_;
};
prim::Ref<prim::Error> errorFromUserInfoValue(const prim::Ref<prim::Value>& value);

// Error helpers of the engine's error category.
// An error made with a title (the engine's MFError).
prim::Ref<prim::Error> MFErrorWithDomainCodeLocalizedDescriptionTitleUserInfo(
    const std::string& domain, int64_t code, const std::string& description, const std::string& title,
    const prim::Ref<prim::Dictionary>& userInfo);
std::string mf_shortDescription(const prim::Ref<prim::Error>& error);
bool mf_shouldBeReportedToUser(const prim::Ref<prim::Error>& error);
bool mf_isSMIMEError(const prim::Ref<prim::Error>& error);

} // namespace tessel::quillon
