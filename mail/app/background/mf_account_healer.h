// Repairs an account from alternate settings when an error calls for it.
#pragma once

#include <functional>
#include <memory>

#include "platform/mailengine/mf_account.h"
#include "platform/primlib/error.h"

namespace tessel::quillon {

class MFAccountHealer {
public:
    static std::shared_ptr<MFAccountHealer> initWithAccountError(mail::MailAccountRef account,
                                                                 prim::Ref<prim::Error> error);

    const mail::MailAccountRef& account() const { return account_; }
    const prim::Ref<prim::Error>& error() const { return error_; }
    // Whether the error calls for a repair from alternate settings. No
    // alternate settings exist for the accounts of this engine: never.
    bool shouldHealFromAlternateAccount() const;
    // Repairs on the main thread and calls the completion with the outcome.
    void healFromAlternateAccountWithCompletion(std::function<void(bool)> completion);

private:
    MFAccountHealer(mail::MailAccountRef account, prim::Ref<prim::Error> error)
        : account_(std::move(account)), error_(std::move(error)) {}
    mail::MailAccountRef account_;
    prim::Ref<prim::Error> error_;
};
using MFAccountHealerRef = std::shared_ptr<MFAccountHealer>;

} // namespace tessel::quillon
