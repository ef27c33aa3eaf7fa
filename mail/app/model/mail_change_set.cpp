/*
 * Changes to messages and mailboxes are kept here as objects that can be previewed, committed to
 * the stores and reverted. A change pairs an operation, which does the actual work, with what it
 * acts on: a set of messages, a whole store, or a mailbox edit; a transaction strings several
 * changes together and undoes the finished ones when a later one fails. A change has to be
 * finalized before it is applied, committed or reverted, and the factories of the single changes
 * do that themselves, while a transaction is filled first and finalized by its owner. Until the
 * commit, the same objects answer which cached objects would change and what the unread counts
 * would become. Message changes publish their state as snapshots under a mutex, so other threads
 * can go on asking while a commit runs.
 */
#include "mail/app/model/mail_change_set.h"

#include <cinttypes>
#include <cstdio>
#include <type_traits>

#include "mail/app/model/message_to_mailbox_uid_cache.h"
#include "mail/app/model/mf_programming_error.h"
#include "mail/app/model/mf_strings.h"
#include "mail/app/model/unread_counts.h"
#include "platform/log/log.h"

#include "mail/app/model/message_operations.h"
#include "mail/app/model/mailbox_operations.h"

namespace tessel::quillon {

namespace {

const log::Logger& changeLog() {
    static const log::Logger kLog("com.corvex.mail", "ChangeSets");
    return kLog;
}

// Operation texts may come as a string or as an optional one.
[[maybe_unused]] std::string textOf(const std::string& s) { return s; }
// A missing text becomes the empty string, so callers building a message need not tell the two
// apart.
[[maybe_unused]] std::string textOf(const std::optional<std::string>& s) { return s.value_or(std::string()); }
// The null test matters because constructing a std::string from a null pointer is undefined.
[[maybe_unused]] std::string textOf(const char* s) { return s ? s : ""; }

// An empty text becomes nullopt here, whereas the overload for an optional passes its argument
// through unchanged, even an engaged empty string.
[[maybe_unused]] std::optional<std::string> optionalTextOf(const std::string& s) {
    if (s.empty()) return std::nullopt;
    return s;
}
[[maybe_unused]] std::optional<std::string> optionalTextOf(const std::optional<std::string>& s) { return s; }


// The kind of text is chosen at compile time: a type with a description() method is asked for it,
// others are shown by their address. The probe takes a non-const reference because description()
// is not const on the changes of this file.
template <class T>
std::string describe(const std::shared_ptr<T>& object) {
    if (!object) return "(null)";
    if constexpr (requires(T& t) { t.description(); }) {
        return object->description();
    } else {
        return MFPointerDescription(object.get());
    }
}

// Walks the first set and looks each element up in the second, so the smaller set is best passed
// first, as copyChangeSetForFullPath does with its flag sets.
MCSMessageSet intersection(const MCSMessageSet& subset, const MCSMessageSet& within) {
    MCSMessageSet result;
    for (const auto& m : subset)
        if (within.count(m)) result.insert(m);
    return result;
}

} // namespace

std::string MCSMailboxFullPath(const mail::MFMailboxUid& mailbox) { return mailbox.URLString(); }

// ---- MCSChange ------------------------------------------------------------

MCSChange::~MCSChange() = default;

std::shared_ptr<mail::MFMonitoredInvocation> MCSChange::invocation() const {
    std::lock_guard guard(invocationMutex_);
    return invocation_;
}

void MCSChange::setInvocation(std::shared_ptr<mail::MFMonitoredInvocation> invocation) {
    // Holds the previous invocation past the end of the locked block. If this was its last
    // reference, its destructor then runs with the mutex free and cannot block a thread that is
    // calling invocation().
    std::shared_ptr<mail::MFMonitoredInvocation> old;
    {
        std::lock_guard guard(invocationMutex_);
        if (invocation_ == invocation) return;
        old = std::move(invocation_);
        invocation_ = std::move(invocation);
    }
    // `old` is released here, outside the lock.
}

// Called once the stores have accepted a change. The number comes from the generator that
// MFMessageInfo uses for its generations, and the atomic store lets other threads read it without
// a lock.
void MCSChange::drawCommittedNumber() { committedNumber_.store(mail::MFMessageInfo::newGenerationNumber()); }

void MCSChange::assertFinalized() const {
    if (!isFinalized()) MFProgrammingError("[self isFinalized]");
}

std::string MCSChange::description() { return "<MCSChange " + MFPointerDescription(this) + ">"; }

// ---- MailMessageChangeSet -------------------------------------------------

struct MailMessageChangeSet::State {
    // The messages the operation acts on. commit() and revert() replace them when the operation
    // reports new ones, for example after a move.
    MCSMessageSet messages;
    // Mailbox ID -> the store of that mailbox (kept while the change lives).
    std::map<uint32_t, mail::MFMailMessageStoreRef> stores;
    // The messages whose flag the change really flips, as opposed to those it merely covers.
    // Unread counts are worked out from these sets, so a message that was already read must not be
    // in markedRead.
    MCSMessageSet markedRead, markedUnread, flagged, unflagged;
    // Library IDs of the messages: two objects of one stored message are
    // the same message.
    std::set<uint32_t> libraryIDs;
};

MailMessageChangeSet::~MailMessageChangeSet() = default;

// Hands out the current snapshot. A published State is not modified afterwards: writers copy it,
// change the copy and swap the pointer under mutex_, so a caller can walk the sets without a lock.
// A method that needs several consistent answers should take one snapshot and keep it.
std::shared_ptr<const MailMessageChangeSet::State> MailMessageChangeSet::state() const {
    std::lock_guard guard(mutex_);
    return state_;
}

// The steps depend on each other: _setMessages publishes the first State, which
// _populateMessageSets dereferences, and the latter also asks operation_ what it will do.
// Finalizing comes last because the other methods assert it. A null operation yields a null
// change.
std::shared_ptr<MailMessageChangeSet> MailMessageChangeSet::initWithMessagesOperation(
    const MCSMessageSet& messages, std::shared_ptr<MCSMessageOperation> operation) {
    if (!operation) {
        changeLog().fault("Invalid parameter not satisfying: operation");
        return nullptr;
    }
    std::shared_ptr<MailMessageChangeSet> set(new MailMessageChangeSet());
    set->operation_ = std::move(operation);
    set->_setMessages(messages);
    set->_populateMessageSets();
    set->setFinalized();
    return set;
}

std::shared_ptr<MailMessageChangeSet>
MailMessageChangeSet::initWithMessagesUnreadMessagesReadMessagesFlaggedMessagesUnflaggedMessagesOperation(
    const MCSMessageSet& messages, const MCSMessageSet& unreadMessages, const MCSMessageSet& readMessages,
    const MCSMessageSet& flaggedMessages, const MCSMessageSet& unflaggedMessages,
    std::shared_ptr<MCSMessageOperation> operation) {
    // This variant takes the flag sets from the caller instead of reading the messages' present
    // flags. copyChangeSetForFullPath relies on that: by the time of the copy the flags may
    // already differ from what they were when the change was made.
    if (!operation) {
        changeLog().fault("Invalid parameter not satisfying: operation");
        return nullptr;
    }
    std::shared_ptr<MailMessageChangeSet> set(new MailMessageChangeSet());
    set->operation_ = std::move(operation);
    set->_setMessages(messages);
    {
        std::lock_guard guard(set->mutex_);
        auto state = std::make_shared<State>(*set->state_);
        state->markedUnread = unreadMessages;
        state->markedRead = readMessages;
        state->flagged = flaggedMessages;
        state->unflagged = unflaggedMessages;
        set->state_ = std::move(state);
    }
    set->setFinalized();
    return set;
}

// Replaces the messages along with everything derived from them: the stores, the library IDs and
// the cached records. The four flag sets are carried over as they are. The new State is built
// without the lock, since it calls into the library, and the lock is taken just to publish it.
void MailMessageChangeSet::_setMessages(const MCSMessageSet& messages) {
    auto current = state();
    if (current && current->messages == messages) return;
    auto next = current ? std::make_shared<State>(*current) : std::make_shared<State>();
    next->messages = messages;
    next->stores.clear();
    next->libraryIDs.clear();
    for (const auto& m : messages)
        if (m) next->libraryIDs.insert(m->libraryID());
    // A fresh cache: the messages may have just moved.
    mail::MFMailMessageLibraryRef library;
    // The first message that has a library supplies the one used for the mailbox cache; with no
    // library at all, the change ends up with no stores.
    for (const auto& m : messages)
        if (m && (library = m->library())) break;
    if (library) {
        auto cache = MessageToMailboxUidCache::initWithLibrary(library);
        for (const auto& m : messages) {
            // One store per mailbox is enough: for ten messages spread over two mailboxes, the
            // lookup below runs twice, provided it succeeds the first time for each.
            if (!m || next->stores.count(m->mailboxID())) continue;
            auto mailbox = cache ? cache->mailboxForMessage(m) : m->mailbox();
            auto lib = m->library();
            if (!mailbox || !lib) continue;
            next->stores[m->mailboxID()] = lib->storeForMailbox(*mailbox);
        }
    }
    std::lock_guard guard(mutex_);
    state_ = std::move(next);
    // The records were copied from the old messages, so applyPendingChangeToObjects has to make
    // them again.
    records_.reset();
}

// Sorts out which messages the operation would really alter, by their flags at this moment. With
// five messages of which two are already read, marking as read puts three into markedRead, and the
// unread count later drops by three, not five.
void MailMessageChangeSet::_populateMessageSets() {
    auto current = state();
    auto next = std::make_shared<State>(*current);
    next->markedRead.clear();
    next->markedUnread.clear();
    next->flagged.clear();
    next->unflagged.clear();
    for (const auto& m : next->messages) {
        if (!m) continue;
        bool read = m->messageFlags() & mail::kMFMessageFlagRead;
        bool flagged = m->messageFlags() & mail::kMFMessageFlagFlagged;
        // Read and unread exclude each other here, with read asked first; the flagged pair below
        // is decided independently, so one operation can fill a set of each pair.
        if (operation_->willMarkRead()) {
            if (!read) next->markedRead.insert(m);
        } else if (operation_->willMarkUnread()) {
            if (read) next->markedUnread.insert(m);
        }
        if (operation_->willUnflag()) {
            if (flagged) next->unflagged.insert(m);
        } else if (operation_->willFlag()) {
            if (!flagged) next->flagged.insert(m);
        }
    }
    std::lock_guard guard(mutex_);
    state_ = std::move(next);
}

MCSMessageSet MailMessageChangeSet::messagesMarkedRead() const { return state()->markedRead; }
MCSMessageSet MailMessageChangeSet::messagesMarkedUnread() const { return state()->markedUnread; }
MCSMessageSet MailMessageChangeSet::messagesFlagged() const { return state()->flagged; }
MCSMessageSet MailMessageChangeSet::messagesUnflagged() const { return state()->unflagged; }

// Looks up by the mailbox the message is in now. The result is null for a null message and for a
// mailbox that held none of this change's messages when the stores were gathered.
mail::MFMailMessageStoreRef MailMessageChangeSet::messageStoreForMessage(const mail::MFLibraryMessageRef& message) const {
    if (!message) return nullptr;
    auto st = state();
    auto it = st->stores.find(message->mailboxID());
    return it == st->stores.end() ? nullptr : it->second;
}

// Narrows the caller's objects to those this change covers and lets the operation sort them into
// the result. Message infos are matched by equality with records of the change's messages, library
// messages by their library ID, so a different object for the same stored message still matches.
MCSMessageChanges MailMessageChangeSet::applyPendingChangeToObjects(const MCSObjects& objects) {
    assertFinalized();
    auto st = state();
    std::shared_ptr<const std::vector<mail::MFMessageInfoRef>> records;
    MCSObjects picked;
    for (const auto& object : objects) {
        if (const auto& info = object.messageInfo()) {
            // The records are needed for message infos alone, so they are fetched at the first
            // one. They are built once under the lock and then shared by later calls, until
            // _setMessages drops them.
            if (!records) {
                std::lock_guard guard(mutex_);
                if (!records_) {
                    auto made = std::make_shared<std::vector<mail::MFMessageInfoRef>>();
                    for (const auto& m : st->messages)
                        if (m) made->push_back(m->copyMessageInfo());
                    records_ = made;
                }
                records = records_;
            }
            for (const auto& r : *records) {
                if (r && r->isEqual(*info)) {
                    picked.push_back(object);
                    break;
                }
            }
        } else if (auto message = object.libraryMessage()) {
            if (st->libraryIDs.count(message->libraryID())) picked.push_back(object);
        }
    }
    // The operation is called even when nothing was picked, so it has to cope with an empty list.
    return operation_->applyPendingChangeToObjects(picked);
}

bool MailMessageChangeSet::commit() {
    assertFinalized();
    auto st = state();
    MCSMessageSet failures;
    MCSMessageSet newMessages;
    // The operation fills both sets: the messages it could not change, which are then kept out of
    // the count adjustment, and the messages as they exist afterwards.
    bool result = operation_->commitToMessagesFailuresNewMessages(st->messages, failures, newMessages);
    _adjustStatusCountsForRevert(false, result, failures);
    // After a move the change names the messages where they now are, so a
    // later undo acts on them there.
    if (!newMessages.empty()) _setMessages(newMessages);
    changeLog().info("#ChangeSetActions Committed %{public}s with result %d (%{public}lu failures)",
                     description(), result ? 1 : 0, static_cast<unsigned long>(failures.size()));
    // A failed commit draws no number, so the change keeps whatever committed number it had.
    if (result) drawCommittedNumber();
    return result;
}

// Acts on the current messages, which after a committed move are the new ones. The status counts
// are adjusted with the opposite sign, again without the failures.
bool MailMessageChangeSet::revert() {
    assertFinalized();
    auto st = state();
    MCSMessageSet failures;
    MCSMessageSet newMessages;
    bool result = operation_->revertOnMessagesFailuresNewMessages(st->messages, failures, newMessages);
    _adjustStatusCountsForRevert(true, result, failures);
    if (!newMessages.empty()) _setMessages(newMessages);
    return result;
}

void MailMessageChangeSet::_adjustStatusCountsForRevert(bool revert, bool succeeded, const MCSMessageSet& failures) {
    // A badge that counted a change the stores refused would stay wrong
    // until the next sync.
    if (!succeeded) return;
    // Without a criterion the adjustment is the plain read or unread one. If three messages of a
    // mailbox were to be marked read and one failed, the mailbox gets -2 on commit; a revert
    // without failures gives back +3, so the two are symmetric only when the same messages fail.
    for (const auto& [mailbox, adjustment] : _unreadCountAdjustmentByMailboxForCriterion(nullptr, failures)) {
        if (!mailbox || adjustment == 0) continue;
        if (auto library = MFLibraryForMailbox(*mailbox))
            library->adjustLastSyncStatusCountByForMailbox(revert ? -adjustment : adjustment, mailbox->URLString());
    }
}

// Computes by how much the unread count of each mailbox moves. One of the four flag sets is
// chosen, its messages are counted per mailbox, and the count gets a sign: marking unread or
// flagging raises, marking read or unflagging lowers. The result is empty when the operation does
// not touch the flag being counted.
std::map<mail::MFMailboxUidRef, int64_t> MailMessageChangeSet::_unreadCountAdjustmentByMailboxForCriterion(
    const mail::MFMessageCriterion* criterion, const MCSMessageSet& leavingOut) {
    assertFinalized();
    std::map<mail::MFMailboxUidRef, int64_t> result;
    auto st = state();
    const MCSMessageSet* subset = nullptr;
    int sign = 0;
    // Some criteria count flagged messages in place of unread ones. For these the flag operations
    // matter, and marking as read leaves the count alone.
    bool flagsMode = criterion && mf_useFlaggedForUnreadCount(criterion);
    if (flagsMode) {
        if (operation_->willFlag()) {
            subset = &st->flagged;
            sign = 1;
        } else if (operation_->willUnflag()) {
            subset = &st->unflagged;
            sign = -1;
        }
    } else {
        if (operation_->willMarkRead()) {
            subset = &st->markedRead;
            sign = -1;
        } else if (operation_->willMarkUnread()) {
            subset = &st->markedUnread;
            sign = 1;
        }
    }
    if (!subset) return result;
    // The criterion is tested message by message only when it really narrows the count. In flagged
    // mode, or when it stands for no filter, the chosen set is counted whole.
    bool filter = criterion && !flagsMode && !MFCriterionIsNoneForUnreadCount(criterion);
    std::set<uint32_t> leftOut;
    for (const auto& m : leavingOut)
        if (m) leftOut.insert(m->libraryID());
    // Grouped by mailbox ID because two messages may hold different objects for the same mailbox,
    // which as map keys in the result could split one mailbox into two entries.
    std::map<uint32_t, std::pair<mail::MFMailboxUidRef, int64_t>> byMailbox;
    for (const auto& m : *subset) {
        if (!m || leftOut.count(m->libraryID())) continue;
        auto mailbox = m->mailbox();
        if (!mailbox) {
            auto store = messageStoreForMessage(m);
            changeLog().info("#ChangeSetActions Unable to get mailbox for message: %{public}u, store: %{public}s",
                             m->libraryID(), store ? MFPointerDescription(store.get()) : std::string("(null)"));
            continue;
        }
        // The entry is made before the filter is applied, so a mailbox whose messages all fail the
        // criterion appears with an adjustment of 0. Callers have to accept zeros.
        auto& entry = byMailbox[mailbox->mailboxID()];
        if (!entry.first) entry.first = mailbox;
        if (filter && !criterion->doesMessageSatisfyCriterion(*m)) continue;
        entry.second += 1;
    }
    for (const auto& [id, entry] : byMailbox) result[entry.first] = sign * entry.second;
    return result;
}

uint64_t MailMessageChangeSet::adjustUnreadCountWithCriterion(uint64_t count, const mail::MFMessageCriterion* criterion) {
    assertFinalized();
    // The sum is signed because lowering gives negative parts. Adding it to the unsigned count
    // directly could wrap: a count of 1 with a sum of -2 would become a huge number, hence
    // MFAddClamped.
    int64_t sum = 0;
    for (const auto& [mailbox, adjustment] : _unreadCountAdjustmentByMailboxForCriterion(criterion)) sum += adjustment;
    return MFAddClamped(count, sum);
}

// Makes a finalized change for the part of the messages whose store belongs to the given path,
// sharing the operation with the original. When nothing matches, the result is a change with no
// messages, not null.
std::shared_ptr<MCSChange> MailMessageChangeSet::copyChangeSetForFullPath(const std::string& path) {
    assertFinalized();
    auto st = state();
    MCSMessageSet messages;
    for (const auto& m : st->messages) {
        auto it = m ? st->stores.find(m->mailboxID()) : st->stores.end();
        if (it != st->stores.end() && it->second && it->second->mailbox() &&
            MCSMailboxFullPath(*it->second->mailbox()) == path)
            messages.insert(m);
    }
    // Cutting down the existing flag sets, instead of reading the flags again, keeps the copy's
    // count adjustments in line with those of the original.
    return initWithMessagesUnreadMessagesReadMessagesFlaggedMessagesUnflaggedMessagesOperation(
        messages, intersection(st->markedUnread, messages), intersection(st->markedRead, messages),
        intersection(st->flagged, messages), intersection(st->unflagged, messages), operation_);
}

MCSStoreSet MailMessageChangeSet::stores() {
    assertFinalized();
    MCSStoreSet result;
    for (const auto& [id, store] : state()->stores)
        if (store) result.insert(store);
    return result;
}

MCSAccountSet MailMessageChangeSet::accounts() {
    MCSAccountSet result;
    for (const auto& store : stores())
        if (store->mailbox())
            if (auto account = MFAccountForMailbox(*store->mailbox())) result.insert(account);
    return result;
}

std::set<std::string> MailMessageChangeSet::URLStrings() {
    std::set<std::string> result;
    for (const auto& store : stores())
        if (store->mailbox()) result.insert(store->mailbox()->URLString());
    return result;
}

bool MailMessageChangeSet::isRevertible() {
    return operation_->isRevertibleWithMessages(state()->messages);
}

// Engaged even when the set is empty; an empty optional is left for changes that do not name their
// messages.
std::optional<MCSMessageSet> MailMessageChangeSet::messagesSet() { return state()->messages; }

std::string MailMessageChangeSet::localizedErrorDescription() {
    return textOf(operation_->localizedErrorDescriptionForMessageCount(state()->messages.size()));
}

std::string MailMessageChangeSet::localizedErrorTitle() {
    return textOf(operation_->localizedErrorTitleForMessageCount(state()->messages.size()));
}

std::string MailMessageChangeSet::localizedChangeDescription() {
    return textOf(operation_->localizedShortOperationDescription());
}

int64_t MailMessageChangeSet::localizedChangeDescriptionPriority() {
    // The transaction takes its texts from the change with the highest priority, so a deletion
    // speaks for a group that also marks or flags messages.
    return dynamic_cast<MCSDelete*>(operation_.get()) ? 100 : 0;
}

std::string MailMessageChangeSet::description() {
    return describe(operation_) + " => " + std::to_string(state()->messages.size()) + " messages";
}

// ---- MailAllMessagesChangeSet ---------------------------------------------

std::shared_ptr<MailAllMessagesChangeSet> MailAllMessagesChangeSet::initWithMessageStoreOperation(
    mail::MFMailMessageStoreRef store, std::shared_ptr<MCSMessageOperation> operation) {
    if (!store || !operation) {
        changeLog().fault("Invalid parameter not satisfying: store && operation");
        return nullptr;
    }
    std::shared_ptr<MailAllMessagesChangeSet> set(new MailAllMessagesChangeSet());
    set->store_ = std::move(store);
    set->operation_ = std::move(operation);
    set->setFinalized();
    return set;
}

// No list of messages exists here, so objects are picked by mailbox ID alone. A store without a
// mailbox has nothing to compare with and changes nothing.
MCSMessageChanges MailAllMessagesChangeSet::applyPendingChangeToObjects(const MCSObjects& objects) {
    assertFinalized();
    if (!store_->mailbox()) return {};
    uint32_t mailboxID = store_->mailbox()->mailboxID();
    MCSObjects picked;
    for (const auto& object : objects) {
        if (const auto& info = object.messageInfo()) {
            if (info->mailboxID() == mailboxID) picked.push_back(object);
        } else if (auto message = object.libraryMessage()) {
            if (message->mailboxID() == mailboxID) picked.push_back(object);
        }
    }
    return operation_->applyPendingChangeToObjects(picked);
}

bool MailAllMessagesChangeSet::commit() {
    assertFinalized();
    bool result = false;
    // Only an operation that also implements MCSAllMessagesOperation can be committed to a whole
    // store; with another one the commit returns false and leaves the counts alone.
    if (auto whole = std::dynamic_pointer_cast<MCSAllMessagesOperation>(operation_))
        result = whole->commitToAllMessagesInStore(store_);
    if (!result) return result;
    drawCommittedNumber();
    // Every message of the mailbox now counts, or none does, whatever the
    // status count held before.
    if (const auto& mailbox = store_->mailbox()) {
        // Stays empty for operations that do not concern the read flag, such as flagging, and the
        // status count is then not written. Zero is a real value here, set after marking
        // everything read, so it cannot double as "no count".
        std::optional<uint64_t> count;
        if (operation_->willMarkUnread()) count = mf_serverNonDeletedCount(*mailbox);
        else if (operation_->willMarkRead()) count = 0;
        if (count)
            if (auto library = MFLibraryForMailbox(*mailbox))
                library->setLastSyncAndMostRecentStatusCountForMailbox(*count, mailbox->URLString());
    }
    return result;
}

std::shared_ptr<MCSChange> MailAllMessagesChangeSet::copyChangeSetForFullPath(const std::string& path) {
    assertFinalized();
    // The change covers a single mailbox, so there is nothing to split: it returns itself for its
    // own path and null for others. Unlike the copy of a message change, no new object is made.
    if (store_->mailbox() && MCSMailboxFullPath(*store_->mailbox()) == path) return shared_from_this();
    return nullptr;
}

// Mostly replaces the count instead of adding to it, because the whole mailbox changes. With 40
// undeleted messages of which 5 are unread, marking all unread gives 40 and marking all read gives
// 0, whatever count was passed in. An operation that does not touch the counted flag returns the
// count as it came.
uint64_t MailAllMessagesChangeSet::adjustUnreadCountWithCriterion(uint64_t count,
                                                                  const mail::MFMessageCriterion* criterion) {
    assertFinalized();
    bool flagsMode = criterion && mf_useFlaggedForUnreadCount(criterion);
    bool raising = flagsMode ? operation_->willFlag() : operation_->willMarkUnread();
    bool lowering = flagsMode ? operation_->willUnflag() : operation_->willMarkRead();
    if (raising) {
        if (!criterion || flagsMode || MFCriterionIsNoneForUnreadCount(criterion))
            return store_->nonDeletedCountIncludingServerSearchAndThreadSearch(true, true);
        // Every message the criterion matches is then unread, not only the
        // ones that were.
        if (!store_->mailbox()) return count;
        // The caller's criterion is a raw pointer, but the compound takes shared ones. Aliasing it
        // to an empty owner gives a pointer that neither owns nor deletes it, so the compound must
        // not outlive this call.
        auto both = mail::MFMessageCriterion::andCompoundCriterionWithCriteria(
            {mail::MFMessageCriterion::criterionForMailbox(*store_->mailbox()),
             std::shared_ptr<const mail::MFMessageCriterion>(std::shared_ptr<const mail::MFMessageCriterion>{},
                                                             criterion)});
        return store_->library()->countMatchingCriterion(both.get());
    }
    if (lowering) return 0;
    return count;
}

MCSStoreSet MailAllMessagesChangeSet::stores() {
    assertFinalized();
    return {store_};
}

MCSAccountSet MailAllMessagesChangeSet::accounts() {
    assertFinalized();
    if (store_->mailbox())
        if (auto account = MFAccountForMailbox(*store_->mailbox())) return {account};
    return {};
}

std::set<std::string> MailAllMessagesChangeSet::URLStrings() {
    assertFinalized();
    if (store_->mailbox()) return {store_->mailbox()->URLString()};
    return {};
}

std::string MailAllMessagesChangeSet::localizedErrorDescription() {
    // A whole store has no message count at hand, so kMFNotFound is passed in its place, here and
    // for the title.
    return textOf(operation_->localizedErrorDescriptionForMessageCount(mail::kMFNotFound));
}

std::string MailAllMessagesChangeSet::localizedErrorTitle() {
    return textOf(operation_->localizedErrorTitleForMessageCount(mail::kMFNotFound));
}

std::string MailAllMessagesChangeSet::localizedChangeDescription() {
    return textOf(operation_->localizedShortOperationDescription());
}

std::string MailAllMessagesChangeSet::description() {
    return describe(operation_) + " => all messages in store " +
           (store_->mailbox() ? store_->mailbox()->URLString() : MFPointerDescription(store_.get()));
}

// ---- MailMailboxChangeSet -------------------------------------------------

std::shared_ptr<MailMailboxChangeSet> MailMailboxChangeSet::initWithOperation(
    std::shared_ptr<MCSMailboxOperation> operation) {
    if (!operation) {
        changeLog().fault("Invalid parameter not satisfying: operation");
        return nullptr;
    }
    std::shared_ptr<MailMailboxChangeSet> set(new MailMailboxChangeSet());
    set->operation_ = std::move(operation);
    set->setFinalized();
    return set;
}

bool MailMailboxChangeSet::commit() {
    assertFinalized();
    bool result = operation_->commit();
    changeLog().info("#ChangeSetActions Committed %{public}s with result %d", description(), result ? 1 : 0);
    // A failed mailbox operation may have done part of its work, so it is reverted at once. The
    // result still reports the failure of the commit, not how the revert went.
    if (!result) revert();
    return result;
}

bool MailMailboxChangeSet::revert() {
    assertFinalized();
    return operation_->revert();
}

MCSAccountSet MailMailboxChangeSet::accounts() {
    if (auto account = operation_->accountForErrorHandling()) return {account};
    return {};
}

std::string MailMailboxChangeSet::localizedErrorDescription() {
    return textOf(operation_->localizedErrorDescription());
}

std::string MailMailboxChangeSet::localizedErrorTitle() {
    return textOf(operation_->localizedErrorTitle());
}

mail::MFMailboxUidRef MailMailboxChangeSet::mailboxToRemove() {
    return operation_->mailboxToRemove();
}

std::optional<std::string> MailMailboxChangeSet::modifiedMailboxName() {
    // An empty name from the operation may be turned into nullopt on the way, depending on which
    // text type the operation returns.
    return optionalTextOf(operation_->modifiedMailboxName());
}

mail::MFMailboxUidRef MailMailboxChangeSet::mailboxToMoveOrRename() {
    return operation_->mailboxToMoveOrRename();
}

mail::MFMailboxUidRef MailMailboxChangeSet::mailboxParentForMove() {
    return operation_->mailboxParentForMove();
}

std::string MailMailboxChangeSet::description() { return MCSChange::description() + " " + describe(operation_); }

// ---- MailChangeTransaction ------------------------------------------------

std::shared_ptr<MailChangeTransaction> MailChangeTransaction::init() {
    return std::shared_ptr<MailChangeTransaction>(new MailChangeTransaction());
}

// The order of adding is the order of commit. Adding is allowed only before finalizeChangeSet(),
// and a null change is dropped silently, though the finalized check comes first.
void MailChangeTransaction::addChangeSet(MCSChangeRef changeSet) {
    if (isFinalized()) MFProgrammingError("[self isFinalized] == NO");
    if (!changeSet) return;
    std::lock_guard guard(mutex_);
    pendingChangeSets_.push_back(std::move(changeSet));
}

// Finalizing twice trips the same check as adding too late, so the owner calls this exactly once.
void MailChangeTransaction::finalizeChangeSet() {
    if (isFinalized()) MFProgrammingError("[self isFinalized] == NO");
    setFinalized();
}

std::vector<MCSChangeRef> MailChangeTransaction::pendingChangeSets() const {
    std::lock_guard guard(mutex_);
    return pendingChangeSets_;
}

std::vector<MCSChangeRef> MailChangeTransaction::completedChangeSets() const {
    std::lock_guard guard(mutex_);
    return completedChangeSets_;
}

// Both lists are copied under one lock, so a change being moved between them is seen once. Pending
// changes come first: with A committed out of A, B, C the result is B, C, A, which is not the
// commit order.
std::vector<MCSChangeRef> MailChangeTransaction::allChangeSets() const {
    std::lock_guard guard(mutex_);
    std::vector<MCSChangeRef> all = pendingChangeSets_;
    all.insert(all.end(), completedChangeSets_.begin(), completedChangeSets_.end());
    return all;
}

// Commits the changes one by one and moves each to the completed list. The first failure reverts
// those already completed, so the stores are not deliberately left with half a transaction; no
// committed number is drawn for the transaction in that case.
bool MailChangeTransaction::commit() {
    assertFinalized();
    // The lists are locked only to move sets between them: readers on other
    // threads (apply, counts) never wait for a commit of the stores.
    for (;;) {
        MCSChangeRef set;
        {
            std::lock_guard guard(mutex_);
            if (pendingChangeSets_.empty()) break;
            set = pendingChangeSets_.front();
        }
        if (!set->commit()) {
            // The failed set stays first in the pending list.
            revert();
            return false;
        }
        std::lock_guard guard(mutex_);
        // The mutex was free during the commit, so the front is compared again before it is
        // erased, to avoid removing a different change.
        if (!pendingChangeSets_.empty() && pendingChangeSets_.front() == set)
            pendingChangeSets_.erase(pendingChangeSets_.begin());
        completedChangeSets_.push_back(set);
    }
    // Drawn after the last part, in addition to the numbers the parts drew for themselves. An
    // empty transaction also gets here and succeeds.
    drawCommittedNumber();
    return true;
}

// Undoes the completed changes from the last to the first, since a later one may build on an
// earlier one. The outcome of a single revert does not stop the loop, and the return value is true
// in any case.
bool MailChangeTransaction::revert() {
    assertFinalized();
    for (;;) {
        MCSChangeRef set;
        {
            std::lock_guard guard(mutex_);
            if (completedChangeSets_.empty()) break;
            set = completedChangeSets_.back();
        }
        (void)set->revert();
        std::lock_guard guard(mutex_);
        // Inserting at the front restores the original order. If A and B are completed and C
        // failed, pending goes from C to B, C and then to A, B, C, ready to be committed again, as
        // a redo would need.
        pendingChangeSets_.insert(pendingChangeSets_.begin(), set);
        if (!completedChangeSets_.empty() && completedChangeSets_.back() == set) completedChangeSets_.pop_back();
    }
    return true;
}

bool MailChangeTransaction::isRevertible() {
    assertFinalized();
    // One revertible part is enough to make the transaction revertible.
    for (const auto& set : allChangeSets())
        if (set->isRevertible()) return true;
    return false;
}

MCSMessageChanges MailChangeTransaction::applyPendingChangeToObjects(const MCSObjects& objects) {
    assertFinalized();
    MCSMessageChanges merged;
    // Only pending parts are applied, as the completed ones have already reached the stores. Each
    // part gets the caller's original objects, not the outcome of the part before it.
    for (const auto& set : pendingChangeSets()) {
        auto part = set->applyPendingChangeToObjects(objects);
        // Passing merged as input and assigning to it is fine, because the merge builds a separate
        // result before the assignment.
        merged = MCSChangeUtilities::mergeMessageChangesWithChanges(&merged, &part);
    }
    return merged;
}

std::shared_ptr<MCSChange> MailChangeTransaction::copyChangeSetForFullPath(const std::string& path) {
    assertFinalized();
    // The copy holds the pending parts that concern the path and is finalized here because its
    // methods assert that. If no part matches, the caller gets an empty transaction, not null.
    auto copy = init();
    for (const auto& set : pendingChangeSets())
        if (auto part = set->copyChangeSetForFullPath(path)) copy->addChangeSet(std::move(part));
    copy->finalizeChangeSet();
    return copy;
}

uint64_t MailChangeTransaction::adjustUnreadCountWithCriterion(uint64_t count, const mail::MFMessageCriterion* criterion) {
    assertFinalized();
    // The parts are chained, each starting from the count the previous one gave, so their order
    // matters. From 5, marking the whole mailbox read and then two messages unread gives 0 and
    // then 2; the other way round it ends at 0.
    for (const auto& set : pendingChangeSets()) count = set->adjustUnreadCountWithCriterion(count, criterion);
    return count;
}

std::set<std::string> MailChangeTransaction::URLStrings() {
    assertFinalized();
    std::set<std::string> result;
    // Limited to pending parts like the count adjustment, whereas stores() and accounts() also
    // include the completed ones.
    for (const auto& set : pendingChangeSets()) {
        auto part = set->URLStrings();
        result.insert(part.begin(), part.end());
    }
    return result;
}

MCSStoreSet MailChangeTransaction::stores() {
    assertFinalized();
    MCSStoreSet result;
    for (const auto& set : allChangeSets()) {
        auto part = set->stores();
        result.insert(part.begin(), part.end());
    }
    return result;
}

MCSAccountSet MailChangeTransaction::accounts() {
    MCSAccountSet result;
    for (const auto& store : stores())
        if (store->mailbox())
            if (auto account = MFAccountForMailbox(*store->mailbox())) result.insert(account);
    return result;
}

std::optional<MCSMessageSet> MailChangeTransaction::messagesSet() {
    MCSMessageSet result;
    // Parts that do not name their messages are skipped, and the result is engaged even if no part
    // named one.
    for (const auto& set : allChangeSets())
        if (auto part = set->messagesSet()) result.insert(part->begin(), part->end());
    return result;
}

// Picks the part whose texts stand for the whole transaction. With priorities 0, 100, 0 the second
// wins; on a tie the earlier one in allChangeSets() stays. The first part is taken whatever its
// priority, so null means the transaction is empty.
MCSChangeRef MailChangeTransaction::representative() const {
    MCSChangeRef best;
    int64_t bestPriority = 0;
    for (const auto& set : allChangeSets()) {
        int64_t priority = set->localizedChangeDescriptionPriority();
        if (!best || priority > bestPriority) {
            best = set;
            bestPriority = priority;
        }
    }
    return best;
}

std::string MailChangeTransaction::localizedChangeDescription() {
    auto r = representative();
    return r ? r->localizedChangeDescription() : std::string();
}

std::string MailChangeTransaction::localizedErrorDescription() {
    auto r = representative();
    return r ? r->localizedErrorDescription() : std::string();
}

std::string MailChangeTransaction::localizedErrorTitle() {
    auto r = representative();
    return r ? r->localizedErrorTitle() : std::string();
}

std::string MailChangeTransaction::description() {
    std::string text = "MailChangeTransaction (" + MFPointerDescription(this) + ") ";
    auto completed = completedChangeSets();
    auto pending = pendingChangeSets();
    if (!completed.empty()) {
        text += "Completed Change Sets:\n";
        for (const auto& set : completed) text += "\t" + set->description() + "\n";
    }
    if (!pending.empty()) {
        text += "Pending Change Sets:\n";
        for (const auto& set : pending) text += "\t" + set->description() + "\n";
    }
    return text;
}

// ---- MCSChangeUtilities ---------------------------------------------------

MCSObjectSet MCSChangeUtilities::allMessagesInChanges(const MCSMessageChanges& changes) {
    MCSObjectSet all;
    for (const char* key : {MCSChangeSetDeletedMessages, MCSChangeSetReadMessages, MCSChangeSetUnreadMessages,
                            MCSChangeSetFlaggedMessages, MCSChangeSetUnflaggedMessages}) {
        auto it = changes.find(key);
        if (it != changes.end()) all.insert(it->second.begin(), it->second.end());
    }
    return all;
}

const mail::MFFlagsDictionary* MCSChangeUtilities::flagChangesForKey(const std::string& key) {
    // Built once; a function-local static is safe for concurrent first callers.
    static const std::map<std::string, mail::MFFlagsDictionary> kFlags = {
        {MCSChangeSetDeletedMessages, {{mail::MessageIsDeleted, true}}},
        {MCSChangeSetReadMessages, {{mail::MessageIsRead, true}}},
        {MCSChangeSetUnreadMessages, {{mail::MessageIsRead, false}}},
        {MCSChangeSetFlaggedMessages, {{mail::MessageIsFlagged, true}}},
        {MCSChangeSetUnflaggedMessages, {{mail::MessageIsFlagged, false}}},
    };
    // The returned pointer refers into the static map, so callers may keep it but do not own it.
    // An unknown key gives null.
    auto it = kFlags.find(key);
    return it == kFlags.end() ? nullptr : &it->second;
}

MCSMessageChanges MCSChangeUtilities::mergeMessageChangesWithChanges(const MCSMessageChanges* a,
                                                                     const MCSMessageChanges* b) {
    // Unites the two sets of each key, and either argument may be null. Keys are not weighed
    // against each other: an object that is read in one and unread in the other ends up under
    // both.
    MCSMessageChanges merged;
    for (const char* key : {MCSChangeSetDeletedMessages, MCSChangeSetReadMessages, MCSChangeSetUnreadMessages,
                            MCSChangeSetFlaggedMessages, MCSChangeSetUnflaggedMessages}) {
        MCSObjectSet u;
        for (const auto* d : {a, b}) {
            if (!d) continue;
            auto it = d->find(key);
            if (it != d->end()) u.insert(it->second.begin(), it->second.end());
        }
        // Empty sets are left out, so the presence of a key means there is at least one object
        // under it.
        if (!u.empty()) merged.emplace(key, std::move(u));
    }
    return merged;
}

void addObjectToSetForKey(MCSMessageChanges& dictionary, const MCSChangeObject& object, const std::string& key) {
    // Checked before the map is indexed, because operator[] would otherwise create an entry for
    // the key, leaving an empty set behind.
    if (object.isNone() || key.empty()) return;
    dictionary[key].insert(object);
}

} // namespace tessel::quillon
