#include "platform/mailengine/mf_gmail_account.h"

namespace tessel::mail {

std::shared_ptr<GmailAccount> GmailAccount::create(Properties properties) {
    return std::shared_ptr<GmailAccount>(new GmailAccount(std::move(properties)));
}

} // namespace tessel::mail
