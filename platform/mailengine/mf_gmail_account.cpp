#include "platform/mailengine/mf_gmail_account.h"

namespace tessel::mail {

std::shared_ptr<GmailAccount> GmailAccount::create(Properties properties) {
    std::shared_ptr<GmailAccount> account(new GmailAccount(std::move(properties)));
    account->journalLocalFlagChanges();
    return account;
}

} // namespace tessel::mail
