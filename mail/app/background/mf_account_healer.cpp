#include "mail/app/background/mf_account_healer.h"

#include "platform/dispatch/dispatch.h"
#include "platform/foundation/gnd_thread.h"

namespace tessel::quillon {

std::shared_ptr<MFAccountHealer> MFAccountHealer::initWithAccountError(mail::MailAccountRef account,
                                                                       prim::Ref<prim::Error> error) {
    return std::shared_ptr<MFAccountHealer>(new MFAccountHealer(std::move(account), std::move(error)));
}

bool MFAccountHealer::shouldHealFromAlternateAccount() const { return false; }

void MFAccountHealer::healFromAlternateAccountWithCompletion(std::function<void(bool)> completion) {
    if (!completion) return;
    // Nothing to repair from: the outcome is NO, delivered on the main thread.
    if (gnd::GndThread::isMainThread()) {
        completion(false);
    } else {
        dispatch::Queue::main()->async([completion = std::move(completion)] { completion(false); });
    }
}

} // namespace tessel::quillon
