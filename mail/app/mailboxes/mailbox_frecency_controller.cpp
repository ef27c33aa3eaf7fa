#include "mail/app/mailboxes/mailbox_frecency_controller.h"

namespace tessel::quillon {

std::shared_ptr<MailboxFrecencyController> MailboxFrecencyController::sharedInstance() {
    static std::shared_ptr<MailboxFrecencyController> instance(new MailboxFrecencyController());
    return instance;
}

void MailboxFrecencyController::recordEventWithMailboxURLString(std::string_view mailboxURLString) {
    if (mailboxURLString.empty()) return;
    std::lock_guard lock(mutex_);
    ++counts_[std::string(mailboxURLString)];
}

uint64_t MailboxFrecencyController::eventCountForMailboxURLString(std::string_view mailboxURLString) const {
    std::lock_guard lock(mutex_);
    auto it = counts_.find(mailboxURLString);
    return it == counts_.end() ? 0 : it->second;
}

} // namespace tessel::quillon
