/*
 * Turns the owner's actions on messages into changes and answers whether deleting or archiving
 * applies. The per-message marks build one operation, widen the messages to the copies the list
 * holds and hand a change set to the shared change manager, which stays paused while the list
 * models are notified. A destructive change takes that same route and then also removes its rows,
 * while the bulk marks go straight to the sources. Delete-everything records each source it asks
 * in emptiedSources_ until that source reports back. The capability questions combine the answers
 * of several sources and treat having nothing to ask as a no.
 */
#include "mail/app/model/message_mini_mall_operations.h"

#include <algorithm>

#include "mail/app/model/mail_change_manager.h"
#include "mail/app/model/message_mini_mall.h"
#include "mail/app/model/message_to_mailbox_uid_cache.h"
#include "mail/app/model/mf_programming_error.h"
#include "platform/foundation/gnd_notification_center.h"
#include "mail/app/model/mf_message_mini_mall_senders_cache.h"
#include "mail/app/model/message_operations.h"

namespace tessel::quillon {

namespace {

constexpr const char* kNoSources = "We don't have any MiniMallSources";

// The pointer comparison comes first, so two nulls count as equal and isEqual is reached only when
// both records exist. A null against a real record gives false.
bool sameRecord(const mail::MFMessageInfoRef& a, const mail::MFMessageInfoRef& b) {
    return a.get() == b.get() || (a && b && a->isEqual(*b));
}

// A linear scan, used here to keep result vectors free of duplicates while preserving the order in
// which records were added. The cost grows with the square of the list when it is called once per
// insertion.
bool containsRecord(const std::vector<mail::MFMessageInfoRef>& infos, const mail::MFMessageInfoRef& info) {
    return std::any_of(infos.begin(), infos.end(), [&](const auto& other) { return sameRecord(other, info); });
}

// Takes the flags to set first and the flags to clear second. Swapping the arguments reverses the
// action: ({MessageIsRead}, {}) marks as read, ({}, {MessageIsRead}) marks as unread.
std::shared_ptr<MCSMessageOperation> flagChange(std::set<std::string> toSet, std::set<std::string> toClear) {
    return MCSFlagChange::initWithFlagsToSetFlagsToClear(std::move(toSet), std::move(toClear));
}

std::shared_ptr<MCSMessageOperation> junkOperation(bool junk) {
    if (junk) return MCSJunk::init();
    return MCSNotJunk::init();
}

} // namespace

// The downcast is unchecked, so an object of this class may exist only as the base part of a
// MessageMiniMall.
MessageMiniMall& MessageMiniMallOperations::mall() { return static_cast<MessageMiniMall&>(*this); }

// ---- Operations on messages ------------------------------------------------------

void MessageMiniMallOperations::_addChangeSetToManager(const MCSChangeRef& changeSet) {
    // Returning before pause() means a null change leaves the manager untouched. Past this point
    // pause() and resume() form a pair, so a new early return between them would leave the manager
    // paused.
    if (!changeSet) return;
    MessageMiniMallLock lock(mall());
    auto manager = MailChangeManager::sharedChangeManager();
    manager->pause();
    manager->addChange(changeSet);
    // Every list model applies the pending change to its sources inside this
    // post, so all lists show it before it is committed.
    gnd::GndNotificationCenter::defaultCenter().postNotificationName("_MessageMiniMallDidAddChangesToChangeManager",
                                                                    &mall());
    manager->resume();
}

void MessageMiniMallOperations::_applyPendingChangesLocally() {
    // The sources are copied under the lock and applied after this scope has released it. When the
    // call arrives through the post in _addChangeSetToManager, the posting model still holds its
    // own lock around it.
    decltype(mall()._copySources()) sources;
    {
        MessageMiniMallLock lock(mall());
        sources = mall()._copySources();
    }
    for (const auto& source : sources) source->applyChanges();
}

void MessageMiniMallOperations::_applyOperationOnMessagesRemovalTest(const std::shared_ptr<MCSMessageOperation>& operation,
                                                                   const std::vector<MessageRef>& messages,
                                                                   const MessageMiniMallRemovalTest& removalTest) {
    // Shared path of the per-message marks: widen the messages to their copies, keep the library
    // messages, wrap them with the operation in one change set and hand that to the manager. A
    // null removalTest keeps every copy.
    if (!operation || messages.empty()) return;
    MCSMessageSet set;
    for (const auto& message : messagesIncludingDuplicateForMessagesRemovalTest(messages, removalTest)) {
        // The cast yields null for a message that isn't a library message, and such messages are
        // left out of the change. If none remains, the check below stops before an empty change
        // set is queued.
        if (auto library = std::dynamic_pointer_cast<mail::MFLibraryMessage>(message)) set.insert(library);
    }
    if (set.empty()) return;
    _addChangeSetToManager(MailMessageChangeSet::initWithMessagesOperation(set, operation));
}

void MessageMiniMallOperations::markMessagesAsViewed(const std::vector<MessageRef>& messages) {
    // No removal test, so copies in Sent and Archive become read too.
    _applyOperationOnMessagesRemovalTest(flagChange({mail::MessageIsRead}, {}), messages, nullptr);
}

void MessageMiniMallOperations::markMessagesAsNotViewed(const std::vector<MessageRef>& messages) {
    // Copies filed in Sent or Archive keep their read state here, unless one of the list's sources
    // stands for that mailbox type. The given messages themselves are changed wherever they are.
    _applyOperationOnMessagesRemovalTest(flagChange({}, {mail::MessageIsRead}), messages,
                                         removalTestForExcludedMailboxTypes());
}

void MessageMiniMallOperations::markMessagesAsFlagged(const std::vector<MessageRef>& messages) {
    // Flagging and unflagging both pass no test, so all copies the list knows of change together
    // and can't end up disagreeing because of where they are filed.
    _applyOperationOnMessagesRemovalTest(flagChange({mail::MessageIsFlagged}, {}), messages, nullptr);
}

void MessageMiniMallOperations::markMessagesAsNotFlagged(const std::vector<MessageRef>& messages) {
    _applyOperationOnMessagesRemovalTest(flagChange({}, {mail::MessageIsFlagged}), messages, nullptr);
}

void MessageMiniMallOperations::markMessagesAsJunk(const std::vector<MessageRef>& messages) {
    // Junk and not-junk use the same test, so marking a message and taking the mark back reach
    // copies by the same rule.
    _applyOperationOnMessagesRemovalTest(junkOperation(true), messages, removalTestForExcludedMailboxTypes());
}

void MessageMiniMallOperations::markMessagesAsNotJunk(const std::vector<MessageRef>& messages) {
    _applyOperationOnMessagesRemovalTest(junkOperation(false), messages, removalTestForExcludedMailboxTypes());
}

namespace {
// Returns by value on purpose: in the range-for loops below the returned container lives as long
// as the loop, whereas a reference to the parameter would dangle. With no sources the error is
// raised, and should that call return, the loop has nothing to visit.
template <class Sources>
Sources requireSources(Sources sources) {
    if (sources.empty()) MFProgrammingError(kNoSources);
    return sources;
}
} // namespace

// The four bulk marks ask each source directly. They build no change set and don't widen to
// copies, so neither the removal test nor the change notification plays a part here.
void MessageMiniMallOperations::markAllMessagesAsViewed() {
    for (const auto& source : requireSources(mall().sources())) source->markAllMessagesAsViewed();
}

void MessageMiniMallOperations::markAllMessagesAsNotViewed() {
    for (const auto& source : requireSources(mall().sources())) source->markAllMessagesAsNotViewed();
}

void MessageMiniMallOperations::markAllMessagesAsFlagged() {
    for (const auto& source : requireSources(mall().sources())) source->markAllMessagesAsFlagged();
}

void MessageMiniMallOperations::markAllMessagesAsNotFlagged() {
    for (const auto& source : requireSources(mall().sources())) source->markAllMessagesAsNotFlagged();
}

void MessageMiniMallOperations::markAllMessagesAsDeletedOrArchived(uint64_t choice) {
    MessageMiniMallLock lock(mall());
    auto sources = requireSources(mall()._copySources());
    for (const auto& source : sources) {
        // A source already in emptiedSources_ has a delete-everything under way and isn't asked
        // again until didDeleteAllMessagesInSource takes it out.
        if (mall().emptiedSources_.count(source) || !source->supportsDeleteAll()) continue;
        // The source is recorded before it is asked, because it may report completion during the
        // call. Recorded afterwards, its entry would be added once the report had already tried to
        // erase it, and the source would stay marked as emptied.
        mall().emptiedSources_.insert(source);
        source->markAllMessagesAsDeletedOrArchivedWithObserver(choice, &mall());
    }
    // The rows leave at once; the sources report the messages later.
    auto context = std::make_shared<MMRowsChangedContext>();
    if (mall().messageInfoSet_) {
        // The index paths are worked out from the rows still in the set, so this loop must run
        // before removeAllMessageInfos. With three rows, indexes 0, 1 and 2 are translated, and an
        // index without a path is left out. The copied rows go into the context for the owner.
        auto rows = mall().messageInfoSet_->uniqueMessageInfos();
        for (size_t i = 0; i < rows.size(); ++i) {
            if (auto path = mall()._indexPathForMessageInfoIndex(i)) context->removedIndexPaths.insert(*path);
        }
        context->removedMessageInfos = rows;
        mall().messageInfoSet_->removeAllMessageInfos();
    }
    // The sender cache, the conversations and their message count describe the rows just removed,
    // so they are reset with them. A leftover messageCountInCollections_ of 5 would make
    // localMessageCount report 5 for an empty list.
    if (auto cache = mall().senderCache()) cache->removeAllConversations();
    mall().messageCollections_.clear();
    mall().messageCountInCollections_ = 0;
    // Even with no row left to remove, the owner hears of a current
    // message the list no longer holds.
    mall()._filterTaskCompletedWithContext(context);
}

void MessageMiniMallOperations::didDeleteAllMessagesInSource(const MiniMallSourceRef& source) {
    // May run on any thread, hence the lock. Once erased, the source counts again in the server
    // and unread totals and can be asked to empty itself again. Erasing a source that isn't
    // recorded does nothing.
    MessageMiniMallLock lock(mall());
    mall().emptiedSources_.erase(source);
}

void MessageMiniMallOperations::performDestructiveChange(const MCSChangeRef& changeSet) {
    if (!changeSet) return;
    // The change is queued first, so the manager and the sources know of it before the rows go.
    // The call takes and releases its own lock before the one below is taken.
    _addChangeSetToManager(changeSet);
    auto messages = changeSet->messagesSet();
    // A change that names no messages has still been queued above; there are just no rows to
    // remove for it.
    if (!messages || messages->empty()) return;
    std::vector<MessageRef> removed(messages->begin(), messages->end());
    MessageMiniMallLock lock(mall());
    // A null context from _removeMessages means there is no row change to report, so the owner
    // isn't called.
    if (auto context = mall()._removeMessages(removed)) mall()._filterTaskCompletedWithContext(context);
}

// ---- Copies of messages --------------------------------------------------------

MessageMiniMallRemovalTest MessageMiniMallOperations::removalTestForExcludedMailboxTypes() {
    // Collects Sent and Archive as excluded types unless a source of this list represents them. An
    // inbox list excludes both, while a list showing Sent excludes just Archive, so copies there
    // can still be acted on.
    std::set<int> excluded;
    if (!mall()._anySourceRepresentsMailboxUidType(mail::kMFMailboxTypeSent)) excluded.insert(mail::kMFMailboxTypeSent);
    if (!mall()._anySourceRepresentsMailboxUidType(mail::kMFMailboxTypeArchive)) {
        excluded.insert(mail::kMFMailboxTypeArchive);
    }
    // With nothing to exclude, the null test lets callers skip filtering altogether.
    if (excluded.empty()) return nullptr;
    auto cache = MessageToMailboxUidCache::initWithLibrary(mail::MFMailMessageLibrary::defaultInstance());
    // The set and the cache are captured by value, so the test can outlive this call. It keeps
    // using the types found now, even if the list's sources change later.
    return [excluded, cache](const mail::MFMessageInfo& info) {
        // When in doubt a copy is kept: without a cache, or without a known mailbox, the test
        // answers false.
        if (!cache) return false;
        auto mailbox = cache->mailboxForMessageInfo(std::make_shared<mail::MFMessageInfo>(info));
        return mailbox && excluded.count(mailbox->type()) > 0;
    };
}

// Returns the given records first, without repeats and in their order, followed by the copies the
// list knows of. In a threaded list the copies come from the record's conversation, otherwise from
// the row set.
std::vector<MessageMiniMallOperations::InfoRef>
MessageMiniMallOperations::messageInfosIncludingDuplicateForMessageInfosRemovalTest(const std::vector<InfoRef>& infos,
                                                                                  const MessageMiniMallRemovalTest& test) {
    // Checked before any work because the loops below dereference each record.
    for (const auto& info : infos) {
        if (!info) MFProgrammingError("A set of MFMessageInfo is expected");
    }
    MessageMiniMallLock lock(mall());
    std::vector<InfoRef> result;
    for (const auto& info : infos) {
        if (!containsRecord(result, info)) result.push_back(info);
    }
    bool threaded = mall().allSourcesThreadMessages();
    // Walks the given records and not result, which grows inside the loop and could invalidate its
    // iterators.
    for (const auto& info : infos) {
        std::vector<InfoRef> copies;
        if (threaded) {
            if (auto conversation = mall()._messageCollectionInfoForMessageInfo(info)) {
                copies = conversation->duplicatesOfMessageInfo(*info);
            }
        } else if (mall().messageInfoSet_) {
            copies = mall().messageInfoSet_->duplicatesOfMessageInfo(*info);
        }
        for (const auto& copy : copies) {
            if (!containsRecord(result, copy)) result.push_back(copy);
        }
    }
    // The test can drop copies but not a given record. Given A with copies B in Archive and C in
    // the inbox, an inbox list returns A and C. A result of one record is the given one, so there
    // is nothing to test.
    if (test && result.size() > 1) {
        result.erase(std::remove_if(result.begin(), result.end(),
                                    [&](const InfoRef& r) { return !containsRecord(infos, r) && test(*r); }),
                     result.end());
    }
    return result;
}

// Translates messages to records, widens those and translates back. Null messages are dropped, and
// messages without a record can't be widened, so they are set aside and follow at the end.
std::vector<MessageMiniMallOperations::MessageRef>
MessageMiniMallOperations::messagesIncludingDuplicateForMessagesRemovalTest(const std::vector<MessageRef>& messages,
                                                                          const MessageMiniMallRemovalTest& test) {
    std::vector<InfoRef> infos;
    std::vector<MessageRef> unknown;
    for (const auto& message : messages) {
        if (!message) continue;
        if (auto info = message->copyMessageInfo()) {
            infos.push_back(info);
        } else {
            unknown.push_back(message);
        }
    }
    std::vector<MessageRef> result;
    // Drops nulls and repeats, comparing by object identity, and keeps the order of first
    // appearance. A copy whose message can't be found therefore disappears from the result.
    auto push = [&](const MessageRef& message) {
        if (message && std::find(result.begin(), result.end(), message) == result.end()) result.push_back(message);
    };
    auto widened = messageInfosIncludingDuplicateForMessageInfosRemovalTest(infos, test);
    // A widened record equal to that of a given message returns the caller's own object, so the
    // caller can recognise it in the result.
    for (const auto& info : widened) {
        // The given messages stand for themselves; copies are looked up.
        auto given = std::find_if(messages.begin(), messages.end(), [&](const MessageRef& m) {
            auto own = m ? m->copyMessageInfo() : nullptr;
            return own && own->isEqual(*info);
        });
        push(given != messages.end() ? *given : mall().messageForMessageInfo(info));
    }
    for (const auto& message : unknown) push(message);
    return result;
}

std::vector<MessageMiniMallOperations::MessageRef>
MessageMiniMallOperations::messagesIncludingDuplicatesForMessages(const std::vector<MessageRef>& messages) {
    return messagesIncludingDuplicateForMessagesRemovalTest(messages, removalTestForExcludedMailboxTypes());
}

// ---- Capabilities ----------------------------------------------------------------

namespace {
// Empty sources have no vote, and with no voter the answer is false. Sources with 0, 4 and 2
// messages answering no, yes and yes give true; two empty sources give false whatever they would
// answer.
template <class Sources, class Ask>
bool everyNonEmptySource(const Sources& sources, Ask ask) {
    bool any = false;
    for (const auto& source : sources) {
        if (source->messageCount() == 0) continue;
        any = true;
        if (!ask(source)) return false;
    }
    return any;
}
} // namespace

bool MessageMiniMallOperations::deleteMovesToTrash() {
    return everyNonEmptySource(mall().sources(), [](const auto& s) { return s->deleteMovesToTrash(); });
}

bool MessageMiniMallOperations::supportsArchiving() {
    return everyNonEmptySource(mall().sources(), [](const auto& s) { return s->supportsArchiving(); });
}

bool MessageMiniMallOperations::archivesByDefault() {
    return everyNonEmptySource(mall().sources(), [](const auto& s) { return s->shouldArchiveByDefault(); });
}

bool MessageMiniMallOperations::deleteMovesToTrashForMessage(const MessageRef& message) {
    // Without a message the question falls back to the whole list. With one, the source that holds
    // it decides alone, and a message no source claims gives false. The two methods below follow
    // the same pattern.
    if (!message) return deleteMovesToTrash();
    auto source = mall()._sourceForMessageInfo(message->copyMessageInfo());
    return source && source->deleteMovesToTrash();
}

bool MessageMiniMallOperations::supportsArchivingForMessage(const MessageRef& message) {
    if (!message) return supportsArchiving();
    auto source = mall()._sourceForMessageInfo(message->copyMessageInfo());
    return source && source->supportsArchiving();
}

bool MessageMiniMallOperations::archiveByDefaultForMessage(const MessageRef& message) {
    if (!message) return archivesByDefault();
    auto info = message->copyMessageInfo();
    auto source = mall()._sourceForMessageInfo(info);
    // Asks about this one record, whereas archivesByDefault asks each source for its general
    // default, so the two can differ for the same source.
    return source && source->shouldArchiveByDefaultForMessageInfos({info});
}

MessageMiniMallMessageInfosBySource
MessageMiniMallOperations::_copyMessageInfosBySourceForTableIndexPaths(const std::set<tv::TVIndexPath>& indexPaths) {
    MessageMiniMallMessageInfosBySource bySource;
    MessageMiniMallLock lock(mall());
    mall().ensureWeHaveLoadedMessages();
    bool threaded = mall().allSourcesThreadMessages();
    // Records that no source claims are skipped. The duplicate check matters when two selected
    // rows lead to the same records.
    auto add = [&](const InfoRef& info) {
        auto source = mall()._sourceForMessageInfo(info);
        if (!source) return;
        auto& list = bySource[source];
        if (!containsRecord(list, info)) list.push_back(info);
    };
    for (const auto& path : indexPaths) {
        auto row = mall()._messageInfoAtIndexPath(path);
        if (!row) continue;
        // In a threaded list a row stands for its whole conversation, so all its unique records
        // are asked about. A conversation with two records in source A and one in B gives A two
        // entries and B one.
        auto conversation = threaded ? mall()._messageCollectionInfoForMessageInfo(row) : nullptr;
        if (conversation) {
            for (const auto& info : conversation->uniqueMessageInfos()) add(info);
        } else {
            add(row);
        }
    }
    return bySource;
}

namespace {
template <class Ask>
bool everySourceOfRows(const MessageMiniMallMessageInfosBySource& bySource, Ask ask) {
    // Without this check, rows that resolve to nothing would pass as a yes, because the loop would
    // find no source to object.
    if (bySource.empty()) return false;
    for (const auto& [source, infos] : bySource) {
        if (!ask(source, infos)) return false;
    }
    return true;
}
} // namespace

bool MessageMiniMallOperations::deleteMovesToTrashForTableIndexPaths(const std::set<tv::TVIndexPath>& indexPaths) {
    return everySourceOfRows(_copyMessageInfosBySourceForTableIndexPaths(indexPaths),
                             [](const auto& s, const auto& infos) { return s->deleteMovesToTrashForMessageInfos(infos); });
}

bool MessageMiniMallOperations::supportsArchivingForTableIndexPaths(const std::set<tv::TVIndexPath>& indexPaths) {
    return everySourceOfRows(_copyMessageInfosBySourceForTableIndexPaths(indexPaths),
                             [](const auto& s, const auto& infos) { return s->supportsArchivingForMessageInfos(infos); });
}

bool MessageMiniMallOperations::shouldArchiveByDefaultForTableIndexPaths(const std::set<tv::TVIndexPath>& indexPaths) {
    return everySourceOfRows(_copyMessageInfosBySourceForTableIndexPaths(indexPaths), [](const auto& s, const auto& infos) {
        return s->shouldArchiveByDefaultForMessageInfos(infos);
    });
}

bool MessageMiniMallOperations::shouldArchiveByDefaultForTableIndexPath(const tv::TVIndexPath& indexPath) {
    // A path the validator rejects gets false before it is looked up in the rows. With no
    // validator set, each path goes on to the lookup.
    auto validator = mall().incomingIndexPathValidator();
    if (validator && !validator(indexPath)) return false;
    return shouldArchiveByDefaultForTableIndexPaths({indexPath});
}

} // namespace tessel::quillon
