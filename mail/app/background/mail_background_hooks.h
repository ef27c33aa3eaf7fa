// What background work asks of the parts above it: the delivery queue and
// the watch companion live in services, the favourites in mailboxes, all
// over background, so they are reached through these hooks, installed by
// the shell at start-up (registerMailModelServices). Until then the queue
// answers as an empty one, the watch adds no flags to a notification and
// there are no favourite mailboxes.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "mail/app/background/notifications/mf_mail_bulletin_requests.h"
#include "platform/mailengine/mf_account.h"
#include "platform/mailengine/mf_library.h"
#include "platform/primlib/values.h"

namespace tessel::quillon {

struct MailBackgroundHooks {
    // The shared delivery queue.
    std::function<uint64_t()> numberOfPendingMessages;
    std::function<bool()> deliveryQueueIsBusy;
    std::function<void(bool playSound, bool forceAll)> processDeliveryQueueAndPlaySoundOnSuccessForceAll;
    std::function<std::string()> copyDeliveryQueueDiagnosticInformation;
    // The watch companion's flags of a message to notify of; none sends an
    // empty dictionary.
    std::function<prim::Ref<prim::Dictionary>(const MFBulletinRequestFields&)> bangleBulletinFlags;
    // The favourites: an account's favourite mailboxes, and whether any
    // favourite mailbox is shown.
    std::function<std::vector<mail::MFMailboxUidRef>(const mail::MailAccountRef&)> favoriteMailboxesForAccount;
    std::function<bool()> hasVisibleFavoriteMailboxes;
    // The favourites by which the conversation view prefers one copy of a
    // message over another: the visible favourite mailboxes, the sent
    // mailboxes of the visible favourite accounts and the inboxes of the
    // hidden ones, each in the favourites' order (all empty while nothing
    // is installed).
    struct FavoriteMailboxRanking {
        std::vector<mail::MFMailboxUidRef> favoriteMailboxes, visibleAccountsSentMailboxes, hiddenAccountsInboxes;
    };
    std::function<FavoriteMailboxRanking()> favoriteMailboxRanking;

    static void install(MailBackgroundHooks hooks);
    // The installed hooks, each one set (the empty answers where nothing is
    // installed).
    static MailBackgroundHooks installed();
};

} // namespace tessel::quillon
