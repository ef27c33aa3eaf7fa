/*
 * Answers per-message questions from the message's mailbox, its address lists and the account's
 * own addresses, keeping no state.
 */
#include "mail/app/model/mf_mail_message_quillon.h"

#include "platform/mailengine/support/mf_email_set.h"

namespace tessel::quillon {

mail::MailAccountRef MFMailMessageQuillon::accountForMessage(const mail::MFMailMessage& message) {
    auto mailbox = message.mailbox();
    return mailbox ? mail::MailAccount::accountWithUniqueId(mailbox->accountIdentifier()) : nullptr;
}

bool MFMailMessageQuillon::canBeTriaged(const mail::MFMailMessage& message) {
    auto mailbox = message.mailbox();
    return mailbox && !mail::MFMailboxUid::isOutgoingMailboxType(mailbox->type());
}

bool MFMailMessageQuillon::canReplyAll(const mail::MFMailMessage& message) {
    mail::MFEmailSet addresses;
    for (const auto* list : {&message.to(), &message.cc(), &message.senders()})
        for (const auto& a : *list) addresses.addObject(a.address);
    auto account = accountForMessage(message);
    // A message without a known account is judged by the default delivery account; if that is
    // missing too, no address is removed.
    if (!account) account = mail::MailAccount::defaultMailAccountForDelivery();
    if (account)
        for (const auto& own : account->emailAddresses()) addresses.removeObject(own);
    // Ann writing to the user and Bob leaves two addresses, so true; Ann writing to the user alone
    // leaves one, so false.
    return addresses.count() > 1;
}

} // namespace tessel::quillon
