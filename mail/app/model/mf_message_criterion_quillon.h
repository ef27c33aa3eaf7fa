// What the application adds to the mail engine's message criteria: the form
// a mail server can evaluate, the mailboxes and conversations a criterion
// names, and a criterion over the user's own addresses.
#pragma once

#include <cstdint>
#include <set>
#include <string>
#include <vector>

#include "platform/mailengine/mf_library.h"

namespace tessel::quillon {

class MFVIPSendersLibrary;

// An OR over the addresses, each a criterion of `type` (To, Cc or any
// address); none without addresses.
mail::MFMessageCriterionRef MFMyEmailAddressesCriterionWithType(int type, const std::set<std::string>& addresses);
// The same over the user's account addresses (MFUserAccountsEmailAddresses).
mail::MFMessageCriterionRef MFMyEmailAddressesCriterionWithType(int type);

// The criterion with every leaf a server cannot evaluate taken out and the
// VIP and to/cc-me leaves spelled as addresses; none when nothing a server
// can evaluate is left. A leaf of a type this does not know is taken out
// (and logged): a server must not be asked what nobody can say it means.
mail::MFMessageCriterionRef MFMailServerSideCriterion(const mail::MFMessageCriterion& criterion,
                                                      const MFVIPSendersLibrary* vips,
                                                      const std::set<std::string>& accountAddresses);

// The same with the shared VIP senders library and the user's account
// addresses.
mail::MFMessageCriterionRef MFMailServerSideCriterion(const mail::MFMessageCriterion& criterion);

// The conversation ids of the conversation leaves ("12, 34\n56"); a token
// that is neither a number nor a separator ends the scan of its leaf.
std::set<int64_t> MFReferencedConversations(const mail::MFMessageCriterion& criterion);
// The mailboxes of the mailbox leaves that an active account has, in walk order.
std::vector<mail::MFMailboxUidRef> MFReferencedMailboxes(const mail::MFMessageCriterion& criterion);

} // namespace tessel::quillon
