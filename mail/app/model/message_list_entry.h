// What the list model fills in a row it is asked to show: the row's cell
// implements it (the message list's cell), so the model never names the cell.
// Main thread.
#pragma once

#include <cstdint>

#include "platform/mailengine/mf_library.h"

namespace tessel::quillon {

class MessageListEntry {
public:
    virtual ~MessageListEntry() = default;
    virtual void setMessageEntryStyle(const mail::MFMailMessageRef& message, uint64_t entryStyle) = 0;
    virtual void setHasUnreadMessagesHasAttachmentsHasFlaggedHasVIPHasNotifyHasMuteReceivedInterval(
        bool hasUnread, bool hasAttachments, bool hasFlagged, bool hasVIP, bool hasNotify, bool hasMute,
        double received) = 0;
    virtual void updateFlagsFromMessageIsUnreadIsFlagged(const mail::MFMailMessageRef& message, bool isUnread,
                                                         bool isFlagged) = 0;
};

} // namespace tessel::quillon
