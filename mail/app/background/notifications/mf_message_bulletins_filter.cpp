/*
 * Decides which mail may raise a notification by testing a message's flags and its date against a
 * table keyed by mailbox URL string. A batch takes two passes under one lock: the first raises
 * cutoffs, the second tests the messages against the result. The other update calls feed the same
 * table and keep the later date, while the setter replaces it whole. Account changes arrive
 * through the notification center and end in the removal calls.
 */
#include "mail/app/background/notifications/mf_message_bulletins_filter.h"

#include <algorithm>

#include "platform/primlib/values.h"
#include "mail/app/model/mail_app_notifications.h"

namespace tessel::quillon {

namespace {
constexpr const char* kPreviouslyDisplayed = "identifiersOfPreviouslyDisplayedAccounts";

// An empty string stands for a message without a mailbox: no cutoff is stored for it, and the test
// skips its date check.
std::string mailboxURLString(const mail::MFMailMessage& message) {
    auto mailbox = message.mailbox();
    return mailbox ? mailbox->URLString() : std::string();
}

// A missing dictionary or key gives an empty list, the same as a list with no entries.
std::vector<std::string> stringsOf(const prim::Ref<prim::Dictionary>& info, const char* key) {
    std::vector<std::string> out;
    if (!info) return out;
    auto array = info->getArray(key);
    if (!array) return out;
    for (size_t i = 0; i < array->size(); ++i)
        if (auto s = array->get<prim::String>(i)) out.push_back(s->value());
    return out;
}
} // namespace

MFMessageBulletinsFilter::MFMessageBulletinsFilter() {
    // The handler holds a bare this, so the token must be given back before the object goes; the
    // destructor does that.
    accountsToken_ = gnd::GndNotificationCenter::defaultCenter().addObserverForName(
        MailApplicationDidChangeAccounts, nullptr, nullptr, [this](const gnd::GndNotification& n) { handleAccountsChanged(n); });
}

MFMessageBulletinsFilter::~MFMessageBulletinsFilter() {
    gnd::GndNotificationCenter::defaultCenter().removeObserver(accountsToken_);
}

void MFMessageBulletinsFilter::updateCutoffForMailboxWithMessage(const mail::MFMailMessage& message,
                                                                 std::optional<double> afterDate) {
    // The candidate is the later of the batch boundary and a read message's own date. With
    // afterDate 100, a read message from 150 gives 150 and an unread one gives 100; with neither
    // there is nothing to store.
    std::optional<double> candidate = afterDate;
    if (message.messageFlags() & mail::kMFMessageFlagRead) {
        double received = static_cast<double>(message.dateReceived());
        if (!candidate || received > *candidate) candidate = received;
    }
    std::string url = mailboxURLString(message);
    if (url.empty() || !candidate) return;
    auto it = table_.find(url);
    if (it == table_.end()) table_.emplace(url, *candidate);
    else if (it->second < *candidate) it->second = *candidate;
}

bool MFMessageBulletinsFilter::messagePassTest(const mail::MFMailMessage& message) const {
    uint64_t flags = message.messageFlags();
    if (flags & (mail::kMFMessageFlagRead | mail::kMFMessageFlagServerSearchResult)) return false;
    // A muted conversation stays quiet unless the sender is a VIP.
    if ((message.conversationFlags() & mail::kMFConversationFlagMute) && !(flags & mail::kMFMessageFlagSenderIsVIP))
        return false;
    std::string url = mailboxURLString(message);
    if (!url.empty()) {
        auto it = table_.find(url);
        // Mail received exactly at the cutoff still notifies.
        if (it != table_.end() && static_cast<double>(message.dateReceived()) < it->second) return false;
    }
    return true;
}

std::vector<mail::MFMailMessageRef> MFMessageBulletinsFilter::messagesNeedingNotificationAfterDate(
    const std::vector<mail::MFMailMessageRef>& messages, std::optional<double> afterDate) {
    // Held over both passes, so no other thread can move a cutoff between raising and testing. The
    // two private helpers rely on it and take no lock themselves.
    std::lock_guard lock(m_);
    for (const auto& m : messages)
        if (m) updateCutoffForMailboxWithMessage(*m, afterDate);
    std::vector<mail::MFMailMessageRef> passed;
    // Testing only now lets a read message from 150 silence an unread one from 140 in the same
    // mailbox, even if the unread one came first in the batch.
    for (const auto& m : messages)
        if (m && messagePassTest(*m)) passed.push_back(m);
    return passed;
}

void MFMessageBulletinsFilter::updateCutoffForMailboxesWithMessages(const std::vector<mail::MFMailMessageRef>& messages) {
    std::lock_guard lock(m_);
    for (const auto& m : messages) {
        if (!m) continue;
        // Handing in the held cutoff as the boundary means an unread message changes nothing here.
        std::optional<double> current;
        auto it = table_.find(mailboxURLString(*m));
        if (it != table_.end()) current = it->second;
        updateCutoffForMailboxWithMessage(*m, current);
    }
}

void MFMessageBulletinsFilter::updateCutoffForMailboxesWithDate(const CutoffTable& cutoffs) {
    std::lock_guard lock(m_);
    for (const auto& [url, date] : cutoffs) {
        auto it = table_.find(url);
        if (it == table_.end()) table_.emplace(url, date);
        else if (it->second < date) it->second = date;
    }
}

// Takes no lock itself: removeMailbox locks for each mailbox, and std::mutex cannot be locked
// twice by one thread.
void MFMessageBulletinsFilter::removeMailboxesForAccount(const mail::MailAccount& account) {
    for (const auto& mailbox : account.allMailboxUids())
        if (mailbox) removeMailbox(*mailbox);
}

void MFMessageBulletinsFilter::removeMailbox(const mail::MFMailboxUid& mailbox) {
    std::lock_guard lock(m_);
    table_.erase(mailbox.URLString());
}

MFMessageBulletinsFilter::CutoffTable MFMessageBulletinsFilter::notificationCutoffsByMailbox() const {
    std::lock_guard lock(m_);
    return table_;
}

// Unlike the update calls this can also lower or drop cutoffs.
void MFMessageBulletinsFilter::setNotificationCutoffDateByMailbox(CutoffTable table) {
    std::lock_guard lock(m_);
    table_ = std::move(table);
}

void MFMessageBulletinsFilter::handleAccountsChanged(const gnd::GndNotification& notification) {
    auto before = stringsOf(notification.userInfo, kPreviouslyDisplayed);
    auto now = stringsOf(notification.userInfo, MailApplicationDidChangeAccountsKeyAccountIdentifiers);
    // With A and B displayed before and B and C now, only A loses its cutoffs.
    for (const auto& id : before) {
        if (std::find(now.begin(), now.end(), id) != now.end()) continue;
        if (auto account = mail::MailAccount::accountWithUniqueId(id)) removeMailboxesForAccount(*account);
    }
}

} // namespace tessel::quillon
