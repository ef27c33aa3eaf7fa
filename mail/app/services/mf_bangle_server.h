// The watch companion server. No watch link exists on this platform: the
// paired watch's mailbox selection is whatever its account handler last set
// (none until then).
#pragma once

#include <memory>
#include <mutex>
#include <vector>

#include "mail/app/services/watch/mf_bangle_account_handler.h"
#include "platform/mailengine/mf_library.h"

namespace tessel::quillon {

// kMFBangleServerWatchedMailboxesDidChange is posted by the watch account
// handler (watch/mf_bangle_account_handler.h).

inline constexpr const char* kMFBangleServerRequestWatchAccountReauthenticationNotification =
    "MFBangleServerRequestWatchAccountReauthenticationNotification";

class MFBangleServer {
public:
    static std::shared_ptr<MFBangleServer> sharedInstance();

    // The mailboxes the paired watch shows.
    std::vector<mail::MFMailboxUidRef> watchedMailboxes() const;
    // The watch account handler's report of a new selection: kept, and
    // posted as kMFBangleServerWatchedMailboxesDidChange (main thread).
    void setWatchedMailboxes(std::vector<mail::MFMailboxUidRef> mailboxes);

private:
    MFBangleServer() = default;
    mutable std::mutex mutex_;
    std::vector<mail::MFMailboxUidRef> watched_;
};

} // namespace tessel::quillon
