/*
 * Gives the source base class its behaviour beyond neutral answers: picking a sort order, reacting
 * to a reconciled mailbox and announcing changes. An announcement goes first to the listeners
 * registered on this one source, called directly, and then through postMiniMallSourceNotification
 * with the same data packed in a MiniMallSourceChange. The listener map and its token counter are
 * guarded by listenersMutex_, which is not held while a listener runs.
 */
#include "mail/app/model/generic_source.h"

#include <algorithm>
#include <cstdio>

#include "mail/app/model/message_mini_mall.h"
#include "mail/app/model/mf_programming_error.h"
#include "platform/foundation/gnd_notification_center.h"

namespace tessel::quillon {

bool MiniMallSourceIsOutboxMailbox(const mail::MFMailboxUidRef& mailbox) {
    return mailbox && mailbox->type() == mail::kMFMailboxTypeOutbox;
}

std::string GenericSource::description() const {
    char buf[96];
    std::snprintf(buf, sizeof buf, "<%s: %p>", className().c_str(), static_cast<const void*>(this));
    return buf;
}

mail::MFMessageInfoComparator GenericSource::comparator() {
    int32_t type = correspondingType();
    if (type == mail::kMFMailboxTypeSent || type == 104) return mail::MessageInfoSentDateComparator;
    return mail::MessageInfoComparator;
}

std::vector<mail::MFMailboxUidRef> GenericSource::mailboxUids() const {
    MFProgrammingError(className() + " must override mailboxUids");
}

void GenericSource::protectedDataForMailboxWasReconciled(const mail::MFMailboxUidRef& mailbox) {
    if (!mailbox) return;
    auto mailboxes = mailboxUids();
    // Mailboxes are matched with isEqual, not by pointer, so another object for the same mailbox
    // counts; null entries are skipped.
    bool ours = std::any_of(mailboxes.begin(), mailboxes.end(),
                            [&](const mail::MFMailboxUidRef& m) { return m && m->isEqual(*mailbox); });
    if (!ours) return;
    // Flushing comes first because listeners run inside the post: one that reads the source again
    // at once would otherwise meet the old caches.
    flushCaches();
    postSourceNotification(MiniMallSourceDidReload);
}

uint64_t GenericSource::addSourceChangeListener(SourceChangeListener listener) {
    std::lock_guard<std::mutex> guard(listenersMutex_);
    // Tokens count up from 1 and are not reused: if listener 1 is removed, the next one still gets
    // 2, so a stale token cannot remove a newer listener.
    uint64_t token = nextListener_++;
    listeners_[token] = std::make_shared<SourceChangeListener>(std::move(listener));
    return token;
}

uint64_t GenericSource::addSourceChangeListener(SourceContentsListener listener) {
    return addSourceChangeListener(SourceChangeListener(
        [listener = std::move(listener)](const std::string& name, const std::vector<mail::MFMailMessageRef>& messages,
                                         const mail::MFFlagsDictionary& changedFlags, int64_t, int64_t) {
            listener(name, messages, changedFlags);
        }));
}

void GenericSource::_notifyListeners(const std::string& name, const std::vector<mail::MFMailMessageRef>& messages,
                                     const mail::MFFlagsDictionary& changedFlags, int64_t conversationID,
                                     int64_t oldConversationID) {
    // The pointers are copied under the lock and called after it, so a listener may add or remove
    // listeners, itself included, without deadlock, and its function stays alive during the call.
    std::vector<std::shared_ptr<SourceChangeListener>> listeners;
    {
        std::lock_guard<std::mutex> guard(listenersMutex_);
        for (auto& [token, l] : listeners_) listeners.push_back(l);
    }
    for (auto& l : listeners) (*l)(name, messages, changedFlags, conversationID, oldConversationID);
}

// A round of calls that copied the list earlier may still reach this listener after the removal
// returns.
void GenericSource::removeSourceChangeListener(uint64_t token) {
    std::lock_guard<std::mutex> guard(listenersMutex_);
    listeners_.erase(token);
}

void GenericSource::postSourceNotification(const std::string& name, std::vector<mail::MFMailMessageRef> messages,
                                           mail::MFFlagsDictionary changedFlags, dispatch::GroupPtr group) {
    // This must stay ahead of the moves below, which would leave the listeners empty messages and
    // flags.
    _notifyListeners(name, messages, changedFlags, 0, 0);
    MiniMallSourceChange change;
    change.messages = std::move(messages);
    change.changedFlags = std::move(changedFlags);
    change.group = std::move(group);
    postMiniMallSourceNotification(name, this, change);
}

void GenericSource::postConversationMerged(int64_t conversationID, int64_t oldConversationID) {
    MiniMallSourceChange change;
    change.conversationID = conversationID;
    change.oldConversationID = oldConversationID;
    _notifyListeners(MiniMallSourceConversationHasMerged, {}, {}, conversationID, oldConversationID);
    postMiniMallSourceNotification(MiniMallSourceConversationHasMerged, this, change);
}

} // namespace tessel::quillon
