// The outbox sends only messages of an account the user has: the
// unsubscribe messages of these tests are from me@example.com. The account
// is added for the life of the object.
#pragma once

#include <vector>

#include "platform/mailengine/mf_account.h"
#include "platform/mailengine/mf_imap_account.h"

namespace tessel::quillon {

struct SenderAccount {
    SenderAccount() {
        previous = tessel::mail::MailAccount::mailAccounts();
        auto all = previous;
        all.push_back(tessel::mail::IMAPAccount::create({{tessel::mail::MFMailAccountUsername, "me"},
                                                         {tessel::mail::MailAccountHostname, "127.0.0.1"},
                                                         {tessel::mail::MailAccountEmailAddresses, "me@example.com"}}));
        (void)tessel::mail::MailAccount::setMailAccounts(all);
    }
    ~SenderAccount() { (void)tessel::mail::MailAccount::setMailAccounts(previous); }
    std::vector<tessel::mail::MailAccountRef> previous;
};

} // namespace tessel::quillon
