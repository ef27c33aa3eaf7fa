// Which newly arrived messages deserve a new-mail notification. One cutoff
// per mailbox: mail received before it never notifies. Cutoffs only move
// forward: when the user reads mail, when a batch arrives with a known
// earlier boundary, and when saved cutoffs come back with the hub's cleared
// information.
#pragma once

#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/foundation/gnd_notification_center.h"
#include "platform/mailengine/mf_account.h"
#include "platform/mailengine/mf_library.h"

namespace tessel::quillon {

class MFMessageBulletinsFilter {
public:
    // Mailbox URL string -> cutoff, seconds since 1970.
    using CutoffTable = std::map<std::string, double>;

    MFMessageBulletinsFilter();
    ~MFMessageBulletinsFilter();
    MFMessageBulletinsFilter(const MFMessageBulletinsFilter&) = delete;
    MFMessageBulletinsFilter& operator=(const MFMessageBulletinsFilter&) = delete;

    // Moves the cutoffs of the whole batch first, then answers the messages
    // that pass, in their order. `afterDate` in seconds since 1970.
    std::vector<mail::MFMailMessageRef> messagesNeedingNotificationAfterDate(
        const std::vector<mail::MFMailMessageRef>& messages, std::optional<double> afterDate);
    // Messages whose flags changed: a read one lifts its mailbox's cutoff
    // to its date received.
    void updateCutoffForMailboxesWithMessages(const std::vector<mail::MFMailMessageRef>& messages);
    // Saved cutoffs merged in; an earlier one than held is ignored.
    void updateCutoffForMailboxesWithDate(const CutoffTable& cutoffs);
    void removeMailboxesForAccount(const mail::MailAccount& account);
    void removeMailbox(const mail::MFMailboxUid& mailbox);
    // A copy of the table, for other parties.
    CutoffTable notificationCutoffsByMailbox() const;
    CutoffTable notificationCutoffDateByMailbox() const { return notificationCutoffsByMailbox(); }
    void setNotificationCutoffDateByMailbox(CutoffTable table);

    // "MailApplicationDidChangeAccounts": accounts no longer displayed lose
    // the cutoffs of all their mailboxes. Runs on the posting thread.
    void handleAccountsChanged(const gnd::GndNotification& notification);

private:
    // Table held.
    void updateCutoffForMailboxWithMessage(const mail::MFMailMessage& message, std::optional<double> afterDate);
    bool messagePassTest(const mail::MFMailMessage& message) const;

    // The accounts handler runs on foreign threads; the table's one lock
    // keeps every read and write of it exclusive.
    mutable std::mutex m_;
    CutoffTable table_;
    gnd::GndObserverToken accountsToken_ = 0;
};

} // namespace tessel::quillon
