#pragma once

// The message list's table cell: one message or one conversation row.

#include <cstdint>
#include <memory>
#include <string>

#include "platform/mailengine/mf_library.h"
#include "platform/touchviews/tv_table_view.h"

namespace tessel::quillon {

class MailboxContentViewCell : public tv::TVTableViewCell {
public:
    static constexpr const char* kReuseIdentifier = "MailboxContentViewCell";

    explicit MailboxContentViewCell(std::string reuseIdentifier = kReuseIdentifier)
        : tv::TVTableViewCell(tv::TVTableViewCellStyle::Subtitle, std::move(reuseIdentifier)) {}
    std::string className() const override { return "MailboxContentViewCell"; }

    // Row heights of the variants, from the shared layout values.
    static double defaultRowHeight();
    static double compactRowHeight();
    static double expandedRowHeight();
    static double topHitsRowHeight();
    // Drops every variant's cached fonts and metrics.
    static void invalidateCachedLayoutInformation();

    // Entry styles: 1 a single message, 2 a conversation.
    void setMessageEntryStyle(const mail::MFMailMessageRef& message, uint64_t entryStyle);
    void setHasUnreadMessagesHasAttachmentsHasFlaggedHasVIPHasNotifyHasMuteReceivedInterval(
        bool hasUnread, bool hasAttachments, bool hasFlagged, bool hasVIP, bool hasNotify, bool hasMute, double received);
    void updateFlagsFromMessageIsUnreadIsFlagged(const mail::MFMailMessageRef& message, bool isUnread, bool isFlagged);

    const mail::MFMailMessageRef& message() const { return message_; }
    uint64_t entryStyle() const { return entryStyle_; }
    bool isUnread() const { return unread_; }
    bool isFlagged() const { return flagged_; }
    bool hasAttachments() const { return hasAttachments_; }
    bool hasVIP() const { return hasVIP_; }
    bool hasNotify() const { return hasNotify_; }
    bool hasMute() const { return hasMute_; }
    double receivedInterval() const { return received_; }

private:
    mail::MFMailMessageRef message_;
    uint64_t entryStyle_ = 1;
    bool unread_ = false;
    bool flagged_ = false;
    bool hasAttachments_ = false;
    bool hasVIP_ = false;
    bool hasNotify_ = false;
    bool hasMute_ = false;
    double received_ = 0;
};

} // namespace tessel::quillon
