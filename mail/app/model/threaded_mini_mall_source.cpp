/*
 * Presents one conversation of a parent message source as a source of its own. It copies the
 * parent's matching infos into an ordered set, then listens to the parent, updates the set and
 * posts again only what concerns the conversation. sourceLock() guards the set, the conversation
 * ID and the flags about missing messages, and the listener's handlers release it before they
 * post. Whether older messages are missing, and how to load them, is left to callbacks installed
 * for the whole process. Bulk operations turn the set into library messages and give the shared
 * change manager one change for all of them.
 */
#include "mail/app/model/threaded_mini_mall_source.h"

#include <cinttypes>
#include <cstdio>
#include <mutex>
#include <set>

#include "mail/app/model/mail_app_services.h"
#include "mail/app/model/mail_change_manager.h"
#include "mail/app/model/mail_change_set.h"
#include "mail/app/model/message_operations.h"
#include "mail/app/model/mf_programming_error.h"
#include "mail/app/model/mf_strings.h"
#include "mail/app/model/unread_counts.h"
#include "platform/log/log.h"

namespace tessel::quillon {

namespace {

const log::Logger& generalLog() {
    static const log::Logger logger("com.corvex.mail", "General");
    return logger;
}

// Guards the object that queries() returns by reference. Callers copy the callback they need under
// this mutex and run it after letting go, so a slow query does not block
// setThreadMessageQueries().
std::mutex gQueriesMutex;
MFThreadMessageQueries& queries() {
    static MFThreadMessageQueries q;
    return q;
}

// The application's conversation URLs ("<scheme>://conversation/<hash>").
constexpr const char* kConversationURLScheme = "x-corvex-mail";

} // namespace

// Replaces the callbacks for every threaded source in the process. A call that has already copied
// an old callback still finishes with it.
void ThreadedMiniMallSource::setThreadMessageQueries(MFThreadMessageQueries q) {
    std::lock_guard lock(gQueriesMutex);
    queries() = std::move(q);
}

mail::MFMessageCriterionRef ThreadedMiniMallSource::conversationCriterion(int64_t conversationID) {
    // The longest 64-bit value, the lowest negative one, takes 20 characters and the terminator,
    // so the text is never cut.
    char expression[32];
    std::snprintf(expression, sizeof expression, "%" PRId64, conversationID);
    return std::make_shared<mail::MFMessageCriterion>(mail::kMFCriterionTypeConversationID, mail::kMFCriterionQualifierIsEqualTo,
                                                      expression);
}

// ---- Making ----

ThreadedMiniMallSource::ThreadedMiniMallSource(MiniMallSourceRef source, int64_t conversationID)
    : source_(std::move(source)), conversationID_(conversationID) {}

std::shared_ptr<ThreadedMiniMallSource> ThreadedMiniMallSource::initWithSourceConversationID(MiniMallSourceRef source,
                                                                                            int64_t conversationID) {
    if (!source) {
        MFInvalidParameter("source");
    }
    auto made = std::shared_ptr<ThreadedMiniMallSource>(new ThreadedMiniMallSource(std::move(source), conversationID));
    // Has to follow construction, because _start() calls shared_from_this(), which needs a shared
    // pointer that already owns the object.
    made->_start();
    return made;
}

void ThreadedMiniMallSource::_start() {
    {
        std::lock_guard lock(sourceLock());
        _nts_loadMessages();
    }
    parentGeneric_ = std::dynamic_pointer_cast<GenericSource>(source_);
    // A parent of another kind gives no change notices here, so the set stays as first loaded.
    if (!parentGeneric_) return;
    // The listener holds a weak reference: a strong one would keep this source alive for as long
    // as the parent held the listener, and the destructor that removes it would not run.
    std::weak_ptr<ThreadedMiniMallSource> weak = std::static_pointer_cast<ThreadedMiniMallSource>(shared_from_this());
    listenerToken_ = parentGeneric_->addSourceChangeListener(GenericSource::SourceChangeListener(
        [weak](const std::string& name, const std::vector<mail::MFMailMessageRef>& messages,
               const mail::MFFlagsDictionary& changedFlags, int64_t conversationID, int64_t oldConversationID) {
            auto self = weak.lock();
            if (!self) return;
            if (name == MiniMallSourceConversationHasMerged)
                self->_conversationHasMerged(conversationID, oldConversationID);
            else if (name == MiniMallSourceDidReload)
                self->_sourceDidReload();
            else if (name == MiniMallSourceMessageFlagsChanged || name == MiniMallSourceMessagesAdded ||
                     name == MiniMallSourceServerSearchResultsAdded || name == MiniMallSourceMessagesCompacted)
                self->_handleSourceNotification(name, messages, changedFlags);
        }));
}

ThreadedMiniMallSource::~ThreadedMiniMallSource() {
    if (parentGeneric_ && listenerToken_) parentGeneric_->removeSourceChangeListener(listenerToken_);
}

// Fills the set once, in the parent's order; the caller must hold sourceLock(). An existing set is
// left alone, even an empty one, so a real reload has to drop the set first.
void ThreadedMiniMallSource::_nts_loadMessages() {
    if (messageInfosSet_) return;
    messageInfosSet_ = std::make_unique<mail::MFMessageInfoOrderedSet>(source_->comparator());
    for (const auto& info : source_->copyMessageInfos())
        if (info && info->conversationHash() == conversationID_) messageInfosSet_->addMessageInfo(info);
}

// ---- Answers ----

int64_t ThreadedMiniMallSource::conversationID() const {
    std::lock_guard lock(sourceLock());
    return conversationID_;
}

uint64_t ThreadedMiniMallSource::messageCount() {
    std::lock_guard lock(sourceLock());
    return messageInfosSet_ ? messageInfosSet_->count() : 0;
}

// Sizes the same list that copyMessageInfos() returns, while messageCount() asks the set for its
// own count.
uint64_t ThreadedMiniMallSource::allMessageCount() {
    std::lock_guard lock(sourceLock());
    return messageInfosSet_ ? messageInfosSet_->allMessageInfos().size() : 0;
}

std::vector<mail::MFMessageInfoRef> ThreadedMiniMallSource::copyMessageInfos() {
    std::lock_guard lock(sourceLock());
    return messageInfosSet_ ? messageInfosSet_->allMessageInfos() : std::vector<mail::MFMessageInfoRef>{};
}

// A null criterion is answered from the local set. Any other is joined with the conversation's
// criterion and answered by the parent, so the result does not depend on what the set holds.
std::vector<mail::MFMessageInfoRef> ThreadedMiniMallSource::copyMessageInfosMatchingCriterion(
    const mail::MFMessageCriterion* criterion) {
    if (!criterion) return copyMessageInfos();
    // The aliasing constructor over an empty pointer makes a reference that does not own the
    // criterion: nothing is deleted here, and the caller must keep the criterion alive during the
    // call.
    auto both = mail::MFMessageCriterion::andCompoundCriterionWithCriteria(
        {mail::MFMessageCriterionRef(mail::MFMessageCriterionRef(), criterion), conversationCriterion(conversationID())});
    return source_->copyMessageInfosMatchingCriterion(both.get());
}

mail::MFMailMessageRef ThreadedMiniMallSource::oldestKnownMessage() {
    mail::MFMessageInfoRef last;
    {
        std::lock_guard lock(sourceLock());
        // Takes the last entry as the oldest, which relies on the parent's comparator putting
        // newer messages first.
        if (messageInfosSet_ && messageInfosSet_->count())
            last = messageInfosSet_->messageInfoAtIndex(messageInfosSet_->count() - 1);
    }
    return last ? source_->messageForMessageInfoCacheIfNotAlready(last, true) : nullptr;
}

mail::MFMessageCriterionRef ThreadedMiniMallSource::equivalentCriterion() {
    auto own = conversationCriterion(conversationID());
    auto parent = source_->equivalentCriterion();
    // A parent without a criterion puts no further limit on the conversation.
    return parent ? mail::MFMessageCriterion::andCompoundCriterionWithCriteria({parent, own}) : own;
}

std::string ThreadedMiniMallSource::bulletinsContext() {
    const int64_t id = conversationID();
    // Zero counts as no conversation, and a parent without a context gives its conversations none
    // either. Otherwise ID 42 yields a URL ending in "conversation/42".
    if (id == 0 || source_->bulletinsContext().empty()) return {};
    return std::string(kConversationURLScheme) + "://conversation/" + std::to_string(id);
}

std::map<uint32_t, mail::MFAddress> ThreadedMiniMallSource::copySendersByLibraryIDForConversation(int64_t conversation) {
    if (conversation != conversationID()) return {};
    return source_->copySendersByLibraryIDForConversation(conversation);
}

// ---- Following the parent ----

void ThreadedMiniMallSource::_handleSourceNotification(const std::string& name,
                                                       const std::vector<mail::MFMailMessageRef>& messages,
                                                       const mail::MFFlagsDictionary& changedFlags) {
    if (messages.empty()) return;
    const bool addition = name == MiniMallSourceMessagesAdded || name == MiniMallSourceServerSearchResultsAdded;
    const bool removal = name == MiniMallSourceMessagesCompacted;
    // Observers of this source hear of server search results as ordinary additions.
    const std::string repostName = name == MiniMallSourceServerSearchResultsAdded ? MiniMallSourceMessagesAdded : name;
    std::vector<mail::MFMailMessageRef> kept;
    {
        std::lock_guard lock(sourceLock());
        _nts_loadMessages();
        const size_t before = messageInfosSet_->count();
        for (const auto& message : messages) {
            auto info = message ? message->copyMessageInfo() : nullptr;
            if (!info) continue;
            if (addition) {
                if (info->conversationHash() == conversationID_ &&
                    messageInfosSet_->addMessageInfo(info) != mail::kMFNotFound)
                    kept.push_back(message);
            } else if (messageInfosSet_->indexOfMessageInfo(*info) != mail::kMFNotFound) {
                kept.push_back(message);
                if (removal) messageInfosSet_->removeMessageInfo(*info);
            }
        }
        // The number of missing messages was counted for the old set, so canLoadOlderMessages()
        // must count again.
        if (messageInfosSet_->count() != before) hasCountedMissingMessages_ = false;
    }
    // Posted after the lock is released, so an observer on another thread can query this source
    // without waiting for the posting to end. Nothing is posted when no message concerns the
    // conversation.
    if (!kept.empty()) postSourceNotification(repostName, std::move(kept), changedFlags);
}

// Follows a merge from either side. A source showing 7, when 7 merges into 9, relabels its infos
// to 9, takes 9 as its ID and then adds the parent's other messages of 9. A source already showing
// 9 only does the adding.
void ThreadedMiniMallSource::_conversationHasMerged(int64_t newID, int64_t oldID) {
    std::vector<mail::MFMailMessageRef> added;
    {
        std::lock_guard lock(sourceLock());
        const bool showsOld = conversationID_ == oldID, showsNew = conversationID_ == newID;
        generalLog().info("#ChangeSetActions ThreadedMiniMallSource will merge conversation %lld to %lld, has %s",
                          static_cast<long long>(oldID), static_cast<long long>(newID),
                          showsOld ? "old ID" : (showsNew ? "new ID" : "neither"));
        if (showsOld || showsNew) {
            _nts_loadMessages();
            if (showsOld) {
                // The set's records now belong to the surviving conversation.
                for (const auto& info : messageInfosSet_->uniqueMessageInfos()) info->setConversationHash(newID);
                // Must change under the same lock as the infos: later additions are compared with
                // this ID, and the old one would turn them away.
                conversationID_ = newID;
            }
            for (const auto& info : source_->copyMessageInfos()) {
                if (!info || info->conversationHash() != newID) continue;
                // Skips what the set already holds, so that only messages new to it are announced.
                if (messageInfosSet_->addMessageInfo(info) == mail::kMFNotFound) continue;
                if (auto message = source_->messageForMessageInfoCacheIfNotAlready(info, true))
                    added.push_back(std::move(message));
            }
            if (!added.empty()) hasCountedMissingMessages_ = false;
        }
    }
    // Goes out even when the merge concerns neither ID shown here, and before the additions, so
    // observers learn of the new ID before its messages arrive.
    postConversationMerged(newID, oldID);
    if (!added.empty()) postSourceNotification(MiniMallSourceMessagesAdded, std::move(added));
}

void ThreadedMiniMallSource::_sourceDidReload() {
    {
        std::lock_guard lock(sourceLock());
        // Without this, _nts_loadMessages() would find a set and return at once.
        messageInfosSet_.reset();
        _nts_loadMessages();
        hasCountedMissingMessages_ = false;
    }
    postSourceNotification(MiniMallSourceDidReload);
}

// ---- Missing thread messages ----

mail::MFMailMessageRef ThreadedMiniMallSource::_firstMessage() {
    std::lock_guard lock(sourceLock());
    if (!messageInfosSet_ || !messageInfosSet_->count()) return nullptr;
    return source_->messageForMessageInfoCacheIfNotAlready(messageInfosSet_->messageInfoAtIndex(0), true);
}

// Asks the cheap questions first and keeps the result of the count until the set changes.
// sourceLock() must be recursive, since _firstMessage() takes it again while it is held here.
bool ThreadedMiniMallSource::canLoadOlderMessages() {
    {
        std::lock_guard lock(sourceLock());
        // Written only by fetchNumOlderMessagesPreservingUID(); neither a reload nor new messages
        // clear it.
        if (didFailASearchForOlderMessages_) return false;
    }
    if (!source_->canLoadOlderMessages() || !supportsSearch()) return false;
    std::lock_guard lock(sourceLock());
    if (!hasCountedMissingMessages_) {
        auto first = std::dynamic_pointer_cast<mail::MFLibraryMessage>(_firstMessage());
        if (first) {
            std::function<int64_t(const mail::MFLibraryMessage&)> count;
            {
                std::lock_guard q(gQueriesMutex);
                count = queries().countOfMessagesMissingFromThreadContainingMessage;
            }
            // With no count callback installed the answer is false, and it is kept like a real
            // count. If the first message is no library message, nothing is kept and the next call
            // tries again.
            hasMissingMessages_ = count && count(*first) > 0;
            hasCountedMissingMessages_ = true;
        }
    }
    return hasMissingMessages_;
}

// Returns the loader's count, or -1 when there is no library message to start from or no loader.
// Both parameters are ignored, and no lock is held while the loader runs.
int64_t ThreadedMiniMallSource::fetchNumOlderMessagesPreservingUID(uint64_t, const std::optional<std::string>&) {
    auto first = std::dynamic_pointer_cast<mail::MFLibraryMessage>(_firstMessage());
    if (!first) return -1;
    std::function<int64_t(const mail::MFLibraryMessage&, bool*)> load;
    {
        std::lock_guard q(gQueriesMutex);
        load = queries().loadMoreMessagesForThreadContainingMessage;
    }
    // Starts as true so that a loader that does not report on this ends the search.
    bool noMore = true;
    const int64_t count = load ? load(*first, &noMore) : -1;
    {
        std::lock_guard lock(sourceLock());
        // A count of 3 with more to come leaves loading open, and so does 0 with more to come; -1,
        // or any count with no more to come, closes it.
        didFailASearchForOlderMessages_ = count < 0 || noMore;
    }
    if (count > 0)
        if (auto services = MailAppServices::shared())
            if (auto bookkeeping = services->fetchBookkeeping()) bookkeeping->searchedServer();
    return count;
}

// ---- Bulk operations ----

std::vector<mail::MFMailMessageRef> ThreadedMiniMallSource::_conversationMessages() {
    std::vector<mail::MFMailMessageRef> messages;
    // Walks a copy of the infos, so the lock is not held while the parent looks up messages; infos
    // that yield no message are passed over.
    for (const auto& info : copyMessageInfos())
        if (auto message = source_->messageForMessageInfoCacheIfNotAlready(info, true)) messages.push_back(std::move(message));
    return messages;
}

namespace {

MCSMessageSet libraryMessagesOf(const std::vector<mail::MFMailMessageRef>& messages) {
    MCSMessageSet set;
    for (const auto& m : messages)
        if (auto library = std::dynamic_pointer_cast<mail::MFLibraryMessage>(m)) set.insert(library);
    return set;
}

} // namespace

// Makes one flag change for the whole conversation; the four public mark methods differ only in
// the sets they pass. It does nothing without library messages or a change manager.
void ThreadedMiniMallSource::_markAll(const std::set<std::string>& flagsToSet, const std::set<std::string>& flagsToClear) {
    auto messages = libraryMessagesOf(_conversationMessages());
    auto manager = MailChangeManager::sharedChangeManager();
    if (messages.empty() || !manager) return;
    auto change = MailMessageChangeSet::initWithMessagesOperation(
        messages, MCSFlagChange::initWithFlagsToSetFlagsToClear(flagsToSet, flagsToClear));
    if (!change) return;
    // Each pause() needs its resume(): a return added between the two would leave the shared
    // manager paused. The move and delete methods below follow the same rule.
    manager->pause();
    manager->addChange(change);
    applyChanges();
    MCSObjects objects(messages.begin(), messages.end());
    manager->applyPendingChangesToMessages(objects);
    manager->resume();
}

void ThreadedMiniMallSource::markAllMessagesAsFlagged() { _markAll({mail::MessageIsFlagged}, {}); }
void ThreadedMiniMallSource::markAllMessagesAsNotFlagged() { _markAll({}, {mail::MessageIsFlagged}); }
void ThreadedMiniMallSource::markAllMessagesAsViewed() { _markAll({mail::MessageIsRead}, {}); }
void ThreadedMiniMallSource::markAllMessagesAsNotViewed() { _markAll({}, {mail::MessageIsRead}); }

void ThreadedMiniMallSource::moveAllMessagesWithObserverToMailbox(MiniMallSourceBulkOperationsDelegate* observer,
                                                                 const mail::MFMailboxUidRef& mailbox) {
    auto messages = libraryMessagesOf(_conversationMessages());
    auto manager = MailChangeManager::sharedChangeManager();
    if (!messages.empty() && manager && mailbox) {
        if (auto change = MailMessageChangeSet::initWithMessagesOperation(
                messages, MCSTransfer::initWithDestinationMarkAsRead(mailbox, false))) {
            manager->pause();
            manager->addChange(change);
            applyChanges();
            manager->resume();
        }
    }
    // Called even when there was nothing to move or no mailbox was given, so an observer cannot
    // take it as proof of a move.
    if (observer) observer->didDeleteAllMessagesInSource(shared_from_this());
}

// Action 2 archives, 0 follows shouldArchiveByDefault(), and any other value deletes. Must be
// called on the main thread.
void ThreadedMiniMallSource::markAllMessagesAsDeletedOrArchivedWithObserver(uint64_t action,
                                                                           MiniMallSourceBulkOperationsDelegate* observer) {
    MF_MAIN_THREAD_ASSERT();
    auto messages = libraryMessagesOf(_conversationMessages());
    auto manager = MailChangeManager::sharedChangeManager();
    if (!messages.empty() && manager) {
        // The store comes from whichever message the set puts first, and the one operation built
        // on it covers the whole conversation. Without a mailbox or a store no operation is made
        // and the messages stay as they are.
        auto any = *messages.begin();
        auto mailbox = any->mailbox();
        auto store = mailbox ? MFStoreForMailbox(*mailbox) : nullptr;
        // The store's default is the parent's: archive where it archives.
        const bool archive = action == 2 || (action == 0 && shouldArchiveByDefault());
        std::shared_ptr<MCSMessageOperation> operation;
        if (store) {
            if (archive)
                operation = MCSArchive::initWithStore(store);
            else
                operation = MCSDelete::initWithStore(store);
        }
        if (operation)
            if (auto change = MailMessageChangeSet::initWithMessagesOperation(messages, operation)) {
                manager->pause();
                manager->addChange(change);
                applyChanges();
                manager->resume();
            }
    }
    if (observer) observer->didDeleteAllMessagesInSource(shared_from_this());
}

// ---- Diagnostics ----

std::string ThreadedMiniMallSource::diagnosticDescription() {
    // Held throughout, so the values printed belong to one state. Each line is formatted into a
    // fixed buffer, and snprintf cuts a longer one instead of overrunning it.
    std::lock_guard lock(sourceLock());
    auto yes = [](bool b) { return b ? "YES" : "NO"; };
    char line[256];
    std::string text = "\n";
    std::snprintf(line, sizeof line, "    <%s : %p>\n", className().c_str(), static_cast<const void*>(this));
    text += line;
    std::snprintf(line, sizeof line, "    conversation id              : %lld\n", static_cast<long long>(conversationID_));
    text += line;
    std::snprintf(line, sizeof line, "    messages infos               : %p, %lu messages\n",
                  static_cast<const void*>(messageInfosSet_.get()),
                  static_cast<unsigned long>(messageInfosSet_ ? messageInfosSet_->count() : 0));
    text += line;
    std::snprintf(line, sizeof line, "    did fail a search for older  : %s\n", yes(didFailASearchForOlderMessages_));
    text += line;
    std::snprintf(line, sizeof line, "    has counted missing messages : %s\n", yes(hasCountedMissingMessages_));
    text += line;
    std::snprintf(line, sizeof line, "    has missing messages         : %s\n", yes(hasMissingMessages_));
    text += line;
    auto parent = std::dynamic_pointer_cast<GenericSource>(source_);
    std::snprintf(line, sizeof line, "    base source                  : <%s : %p>\n",
                  parent ? parent->className().c_str() : "MiniMallSource", static_cast<const void*>(source_.get()));
    text += line;
    return text;
}

} // namespace tessel::quillon
