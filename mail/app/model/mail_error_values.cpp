/*
 * Turns errors into values that a dictionary can hold and back again, and builds or queries errors
 * through the keys of their user info. The mf_ helpers read what the error constructor here or
 * other code put there, and treat a missing error, dictionary or key as a plain default.
 */
#include "mail/app/model/mail_error_values.h"

#include "platform/mailengine/mf_account.h"
#include "platform/primlib/future.h"

namespace tessel::quillon {

prim::TypeID MailErrorValue::staticTypeID() {
    static const prim::TypeID id = prim::registerType("MailErrorValue");
    return id;
}

prim::Ref<MailErrorValue> MailErrorValue::make(prim::Ref<prim::Error> error) {
    return prim::Ref<MailErrorValue>::adopt(new MailErrorValue(std::move(error)));
}

std::string MailErrorValue::description() const {
    return error_ ? error_->description() : std::string("(null)");
}

prim::Ref<prim::Value> MailErrorValue::deepCopy() const {
    // The wrapper has no setters, so a copy is the same object with one more reference. The cast
    // is needed because the method is const.
    return prim::Ref<prim::Value>::retain(const_cast<MailErrorValue*>(this));
}

prim::Ref<prim::Error> errorFromUserInfoValue(const prim::Ref<prim::Value>& value) {
    if (!value) return nullptr;
    if (auto wrapped = prim::cast<MailErrorValue>(value)) return wrapped->error();
    if (auto d = prim::cast<prim::Dictionary>(value)) {
        auto domain = d->getString("domain");
        auto code = d->getInt("code");
        // Domain and code are required. {"domain": "D", "code": 5} gives error 5 with an empty
        // message, while a dictionary without a code gives null.
        if (!domain || !code) return nullptr;
        return prim::makeError(*domain, *code, d->getString("message").value_or(std::string()),
                               d->getDict("userInfo"));
    }
    return nullptr;
}

// ---- The engine's error category ------------------------------------------

prim::Ref<prim::Error> MFErrorWithDomainCodeLocalizedDescriptionTitleUserInfo(
    const std::string& domain, int64_t code, const std::string& description, const std::string& title,
    const prim::Ref<prim::Dictionary>& userInfo) {
    // Copied first, so that setting or removing the title leaves the caller's dictionary alone.
    auto info = userInfo ? prim::deepCopy(userInfo) : prim::Dictionary::make();
    if (title.empty()) {
        info->remove(kMFErrorTitleKey);
    } else {
        info->set(kMFErrorTitleKey, title);
    }
    return prim::makeError(domain, code, description, info);
}

std::string mf_shortDescription(const prim::Ref<prim::Error>& error) {
    if (!error || !error->userInfo()) return {};
    return error->userInfo()->getString(kMFErrorTitleKey).value_or(std::string());
}

bool mf_shouldBeReportedToUser(const prim::Ref<prim::Error>& error) {
    if (!error) return false;
    // An explicit flag wins over the cancellation tests below: a cancelled error flagged true is
    // still reported.
    if (error->userInfo())
        if (auto flag = error->userInfo()->getBool(kMFErrorShouldBeReportedToUserKey)) return *flag;
    // What the user cancelled needs no alert.
    if (error->is(mail::kMFAccountErrorDomain, mail::kMFAccountErrorCancelled)) return false;
    if (prim::isCancellation(error)) return false;
    return true;
}

bool mf_isSMIMEError(const prim::Ref<prim::Error>& error) {
    return error && error->userInfo() && error->userInfo()->getBool(kMFSMIMEErrorKey).value_or(false);
}

} // namespace tessel::quillon
