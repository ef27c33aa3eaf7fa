#include "mail/app/list/mailbox_content_view_cell.h"

#include "mail/app/list/mailbox_content_view_cell_layout_values.h"

namespace tessel::quillon {

double MailboxContentViewCell::defaultRowHeight() {
    return MailboxContentViewCellLayoutValues::sharedDefaultInstance().defaultRowHeight();
}

double MailboxContentViewCell::compactRowHeight() {
    return MailboxContentViewCellLayoutValues::sharedDefaultInstance().compactRowHeight();
}

double MailboxContentViewCell::expandedRowHeight() {
    return MailboxContentViewCellLayoutValues::sharedExpandedInstance().defaultRowHeight();
}

double MailboxContentViewCell::topHitsRowHeight() {
    return MailboxContentViewCellLayoutValues::sharedTopHitsInstance().defaultRowHeight();
}

void MailboxContentViewCell::invalidateCachedLayoutInformation() {
    MailboxContentViewCellLayoutValues::invalidateSharedInstances();
}

void MailboxContentViewCell::setMessageEntryStyle(const mail::MFMailMessageRef& message, uint64_t entryStyle) {
    message_ = message;
    entryStyle_ = entryStyle;
    std::string sender;
    std::string subject;
    if (message) {
        if (auto first = message->firstSender()) sender = first->displayName.empty() ? first->address : first->displayName;
        subject = message->subject();
        received_ = static_cast<double>(message->dateReceived());
    }
    textLabel()->setText(sender);
    detailTextLabel()->setText(subject);
}

void MailboxContentViewCell::setHasUnreadMessagesHasAttachmentsHasFlaggedHasVIPHasNotifyHasMuteReceivedInterval(
    bool hasUnread, bool hasAttachments, bool hasFlagged, bool hasVIP, bool hasNotify, bool hasMute, double received) {
    unread_ = hasUnread;
    hasAttachments_ = hasAttachments;
    flagged_ = hasFlagged;
    hasVIP_ = hasVIP;
    hasNotify_ = hasNotify;
    hasMute_ = hasMute;
    received_ = received;
}

void MailboxContentViewCell::updateFlagsFromMessageIsUnreadIsFlagged(const mail::MFMailMessageRef& message, bool isUnread,
                                                                    bool isFlagged) {
    unread_ = isUnread;
    flagged_ = isFlagged;
    // Bit 0x1000000 of the message flags marks a VIP sender.
    hasVIP_ = message && (message->messageFlags() & 0x1000000) != 0;
}

} // namespace tessel::quillon
