// The bulletin observer's sources for a process with one account that has
// VIP senders and neither followed conversations nor favourite mailboxes:
// what the system tests and the delivery benchmark run the provider with.
#pragma once

#include <vector>

#include "mail/app/background/notifications/mf_message_bulletins_observer.h"

namespace tessel::quillon::testing {

inline MFMessageBulletinsSources oneAccountBulletinSources(const mail::MailAccountRef& account) {
    MFMessageBulletinsSources sources;
    sources.activeAccounts = [account](prim::Ref<prim::Error>*) { return std::vector<mail::MailAccountRef>{account}; };
    sources.hasVIPSenders = [] { return true; };
    sources.hasSubscribedConversations = [] { return false; };
    sources.hasVisibleFavoriteMailboxes = [] { return false; };
    sources.favoriteMailboxesForAccount = [](const mail::MailAccountRef&) { return std::vector<mail::MFMailboxUidRef>{}; };
    return sources;
}

} // namespace tessel::quillon::testing
