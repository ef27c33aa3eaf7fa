// Applies what the user changed on the watch (read, flagged, junk, archived,
// deleted) to the phone's library: only the differences from the library's
// state, as change sets of the application's change manager, so that they
// reach the server the way a change made on the phone does.
#pragma once

#include <memory>
#include <vector>

#include "mail/app/model/mail_change_set.h"
#include "mail/app/model/message_operations.h"
#include "platform/banglemail/bangle_watch_requests.h"
#include "platform/dispatch/dispatch.h"

namespace tessel::quillon {

class MFBangleServerMessageUpdater {
public:
    MFBangleServerMessageUpdater();
    ~MFBangleServerMessageUpdater();
    MFBangleServerMessageUpdater(const MFBangleServerMessageUpdater&) = delete;
    MFBangleServerMessageUpdater& operator=(const MFBangleServerMessageUpdater&) = delete;

    // Queues the update and returns at once. Ids that name no library
    // message are skipped.
    void updateMessages(const banglemail::BGMKMessageStatusUpdates& statuses);

    // The queue the updates run on, so that a caller can wait for them.
    const dispatch::QueuePtr& queue() const { return queue_; }

    // The change sets one update adds, in the order they are added: flag,
    // unflag, mark read, mark unread, junk, then per mailbox archive and
    // delete. Nothing for a status equal to the library's.
    static std::vector<std::shared_ptr<MailMessageChangeSet>> changeSetsForStatuses(
        const banglemail::BGMKMessageStatusUpdates& statuses);

    static void _addOperationWithMessagesToChangeManager(const std::shared_ptr<MCSMessageOperation>& operation,
                                                         const MCSMessageSet& messages,
                                                         std::vector<std::shared_ptr<MailMessageChangeSet>>& changes);
    static bool _statusContainsState(uint64_t status, uint64_t state) { return (status & state) != 0; }

private:
    dispatch::QueuePtr queue_;
};

} // namespace tessel::quillon
