#include "mail/app/background/mf_account_status_manager.h"

namespace tessel::quillon {

std::shared_ptr<MFAccountStatusManager> MFAccountStatusManager::init() {
    return std::shared_ptr<MFAccountStatusManager>(new MFAccountStatusManager());
}

MFAccountStatusManager::MFAccountStatusManager()
    : queue_(dispatch::Queue::create("com.corvex.quillon.AccountStatusManager")) {}

void MFAccountStatusManager::setErrorForAccountIdentifier(prim::Ref<prim::Error> error,
                                                          const std::string& accountIdentifier) {
    auto self = shared_from_this();
    queue_->async([self, error = std::move(error), accountIdentifier] {
        if (error) {
            self->errors_[accountIdentifier] = error;
        } else {
            self->errors_.erase(accountIdentifier);
        }
    });
}

prim::Ref<prim::Error> MFAccountStatusManager::errorForAccountIdentifier(const std::string& accountIdentifier) const {
    prim::Ref<prim::Error> error;
    queue_->sync([&] {
        auto it = errors_.find(accountIdentifier);
        if (it != errors_.end()) error = it->second;
    });
    return error;
}

} // namespace tessel::quillon
