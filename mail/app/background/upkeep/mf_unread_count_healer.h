// The unread-count healer: once after each activation of the application,
// when the first automatic fetch has finished, has the library recompute
// the unread counts of the mailboxes the user sees at a glance (the active
// accounts' primary mailboxes and the visible favourites) and announces
// each repaired mailbox.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "platform/dispatch/dispatch.h"
#include "platform/foundation/gnd_notification_center.h"
#include "platform/mailengine/mf_library.h"

namespace tessel::quillon {


inline constexpr const char* kMFUnreadCountHealerQueueName = "com.corvex.Quillon.unreadCountHealer";

class MFUnreadCountHealer : public std::enable_shared_from_this<MFUnreadCountHealer> {
public:
    using MailboxesSource = std::function<std::vector<mail::MFMailboxUidRef>()>;

    // The active accounts' primary mailboxes and the visible favourites the
    // source gives (the favourites manager's, which lives above background).
    static std::shared_ptr<MFUnreadCountHealer> initWithLibraryVisibleFavorites(mail::MFMailMessageLibraryRef library,
                                                                               MailboxesSource visibleFavorites);
    // The same with the primary mailboxes taken from a source too (tests).
    static std::shared_ptr<MFUnreadCountHealer> initWithLibraryMailboxSources(mail::MFMailMessageLibraryRef library,
                                                                             MailboxesSource primaryMailboxes,
                                                                             MailboxesSource visibleFavorites);
    ~MFUnreadCountHealer();

    void registerNotifications();
    void unregisterNotifications();

    const mail::MFMailMessageLibraryRef& library() const { return library_; }
    const dispatch::QueuePtr& processingQueue() const { return processingQueue_; }
    // 0: not healed since the last activation; 1: healed. Read on the queue.
    uint64_t state();

    void _handleAutoFetchDoneNotification();
    void _handleApplicationDidBecomeActiveNotification();
    void _heal();
    std::vector<mail::MFMailboxUidRef> _mailboxes();

private:
    MFUnreadCountHealer() = default;
    void _executeHealing();

    mail::MFMailMessageLibraryRef library_;
    uint64_t state_ = 0;
    dispatch::QueuePtr processingQueue_;
    MailboxesSource primaryMailboxes_;
    MailboxesSource visibleFavorites_;
    std::vector<gnd::GndObserverToken> observers_;
};
using MFUnreadCountHealerRef = std::shared_ptr<MFUnreadCountHealer>;

} // namespace tessel::quillon
