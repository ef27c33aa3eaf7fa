#pragma once

// What the triage of the list, the conversation and the services asks of a
// message beyond the mail engine.

#include "platform/mailengine/mf_account.h"
#include "platform/mailengine/mf_library.h"

namespace tessel::quillon {

struct MFMailMessageQuillon {
    // True when, once the account's own addresses are left out, more than
    // one of the message's senders and recipients remains.
    static bool canReplyAll(const mail::MFMailMessage& message);
    // Whether triage may act on the message: it lies in a mailbox, and not
    // in the outbox, whose messages are still being sent.
    static bool canBeTriaged(const mail::MFMailMessage& message);
    // The account the message belongs to (through its mailbox), or none.
    static mail::MailAccountRef accountForMessage(const mail::MFMailMessage& message);
};

} // namespace tessel::quillon
