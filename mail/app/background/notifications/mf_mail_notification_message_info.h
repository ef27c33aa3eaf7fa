// The record of one message on its way to a new-mail notification: the
// message's result values, and what depends on the user's setup worked out
// once at creation (VIP sender, notified thread, favourite mailbox, and from
// those the subsections, the section subtype and the grouping name).
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "mail/app/background/notifications/mf_mail_bulletin_sections.h"
#include "mail/app/background/upkeep/mf_delayed_messages_presenter.h"
#include "platform/mailengine/mf_account.h"
#include "platform/mailengine/mf_library.h"
#include "platform/primlib/values.h"

namespace tessel::quillon {

// The setters and getters of the copied fields, as a builder block sees them.
class MFMailNotificationMessageInfoBuilder {
public:
    virtual ~MFMailNotificationMessageInfoBuilder() = default;
    std::string globalMessageReference, localMessageReference, accountReference, messageReference;
    std::optional<double> dateReceived; // seconds since 1970
    uint64_t messageStatus = 0;
    std::string mailboxURLString, messageIDHash, senderCommentedAddress;
    std::optional<std::string> subject;
    std::optional<std::string> messageBodySummary; // none: not loaded yet
    std::vector<std::string> suppressionContext;
    int32_t mailboxType = 0;
    std::string subtitle;
    std::string title; // stored only: title() computes the shown one
};

// What the delayed presenter holds for one message until it is posted.
class MFMailNotificationMessageInfo : public MFDelayedMessageInfo, public MFMailNotificationMessageInfoBuilder {
public:
    // A record from a message result dictionary; absent keys leave fields empty.
    static std::shared_ptr<MFMailNotificationMessageInfo> notificationMessageInfoFromMessage(const prim::Dictionary& message);
    static std::shared_ptr<MFMailNotificationMessageInfo> initWithMessageInfoBuilder(
        const std::function<void(MFMailNotificationMessageInfoBuilder&)>& block);

    // Where the favourite mailboxes of an account come from (the favourites
    // manager unless set; tests set their own). Process-wide.
    using FavoriteMailboxesProvider = std::function<std::vector<mail::MFMailboxUidRef>(const mail::MailAccountRef&)>;
    static void setFavoriteMailboxesProvider(FavoriteMailboxesProvider provider);

    // The sender's display name, else the whole sender, else "NO_FROM".
    std::string title() const;

    const mail::MFMailboxUidRef& mailboxUID() const { return mailboxUID_; }
    const mail::MailAccountRef& account() const { return account_; }
    const std::string& senderAddressCommentOnly() const { return senderAddressCommentOnly_; }
    bool showLoading() const { return showLoading_; }
    void setShowLoading(bool v) { showLoading_ = v; }
    int64_t sectionSubtype() const { return sectionSubtype_; }
    const std::set<std::string>& subsectionIDs() const { return subsectionIDs_; }
    const std::string& coalesceThreadID() const { return coalesceThreadID_; }
    bool isVIPSender() const;
    bool isNotifyThread() const;
    bool isInFavoriteMailbox() const;

private:
    MFMailNotificationMessageInfo() = default;
    int64_t computeSectionSubtype() const;
    std::set<std::string> computeSubsectionIDs() const;
    std::string computeCoalesceThreadID() const;

    mail::MFMailboxUidRef mailboxUID_;
    std::string senderAddressCommentOnly_;
    bool showLoading_ = false;
    mail::MailAccountRef account_;
    int64_t sectionSubtype_ = 0;
    std::set<std::string> subsectionIDs_;
    std::string coalesceThreadID_;
};
using MFMailNotificationMessageInfoRef = std::shared_ptr<MFMailNotificationMessageInfo>;

} // namespace tessel::quillon
