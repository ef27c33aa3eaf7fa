/*
 * Keeps a sorted, filtered list of message records over a base source, and defines the smart
 * mailboxes that are such filters with a fixed criterion. _start() fills the list from the base
 * source and then listens to it; each change it handles goes through _baseSourceChanged() or
 * _conversationMerged(), which update the list or read it anew and post the outcome to this
 * source's own listeners. The list and its conversation bookkeeping are guarded by mf_lock, and
 * methods with the _nts_ prefix expect the caller to hold it. Some locked sections reach
 * criterion(), which locks again, so the lock has to be recursive. Questions about fetching,
 * accounts and mailboxes are mostly handed to the base source.
 */
#include "mail/app/model/criterion_sources.h"

#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <ctime>
#include <set>

#include "mail/app/model/mf_bulletin_subsection_ids.h"
#include "mail/app/model/mf_strings.h"
#include "mail/app/model/search_services.h"
#include "mail/app/model/shared_mailbox_controller.h"
#include "platform/foundation/gnd_bundle.h"
#include "platform/log/log.h"

namespace tessel::quillon {

namespace {

const log::Logger& sourceLog() {
    static const log::Logger logger("com.corvex.mail", "CriterionSource");
    return logger;
}


// The AND of what is there: none for nothing, the one criterion alone.
mail::MFMessageCriterionRef andOf(mail::MFMessageCriterionRef a, mail::MFMessageCriterionRef b) {
    if (!a) return b;
    if (!b) return a;
    return mail::MFMessageCriterion::andCompoundCriterionWithCriteria({std::move(a), std::move(b)});
}

// A caller's criterion for the length of one call (not owned).
mail::MFMessageCriterionRef borrowed(const mail::MFMessageCriterion* criterion) {
    // The aliasing constructor of shared_ptr with an empty owner gives a pointer that has no
    // reference count and deletes nothing. It must not be stored: it dangles as soon as the
    // caller's criterion goes away.
    return criterion ? mail::MFMessageCriterionRef(mail::MFMessageCriterionRef(), criterion) : nullptr;
}

// A null criterion still yields a filter here: andOf() then returns the journal criterion alone,
// so the result is not "everything".
mail::MFMessageCriterionRef notJournaled(mail::MFMessageCriterionRef criterion) {
    return andOf(std::move(criterion), mail::MFMessageCriterion::messageIsJournaledCriterion(false));
}

} // namespace

// ---- Classes by source type ----

namespace {

// Both lambdas capture nothing and are bound to T at compile time, so one table entry can make a
// criterion without a source object, or the source itself, from a type number alone. The declared
// return type of the second converts T's reference to the common base.
template <class T>
CriterionSourceClass classOf(const char* name) {
    return CriterionSourceClass{
        name,
        [](const MiniMallSourceRef& source) { return T::criterionForSource(source); },
        [](MiniMallSourceRef source) -> CriterionSourceRef { return T::initWithSource(std::move(source)); },
    };
}

// The numbers are repeated in the kinds' traits further down, from which type() answers, and the
// two places must agree: 7 finds TodayCriterionSource here, and that kind's traits also say 7.
const std::map<uint64_t, CriterionSourceClass>& classTable() {
    static const std::map<uint64_t, CriterionSourceClass> table = {
        {1, classOf<VIPCriterionSource>("VIPCriterionSource")},
        {2, classOf<FlaggedCriterionSource>("FlaggedCriterionSource")},
        {3, classOf<UnreadCriterionSource>("UnreadCriterionSource")},
        {4, classOf<IncludesMeCriterionSource>("IncludesMeCriterionSource")},
        {5, classOf<HasAttachmentsCriterionSource>("HasAttachmentsCriterionSource")},
        {6, classOf<NotifyThreadsCriterionSource>("NotifyThreadsCriterionSource")},
        {7, classOf<TodayCriterionSource>("TodayCriterionSource")},
        {8, classOf<MuteThreadsCriterionSource>("MuteThreadsCriterionSource")},
    };
    return table;
}

} // namespace

// The result points into the static table, so callers may keep it but must not delete it. A number
// outside the table, such as 0 or 9, gives null.
const CriterionSourceClass* CriterionSource::classForSourceType(uint64_t sourceType) {
    auto found = classTable().find(sourceType);
    return found == classTable().end() ? nullptr : &found->second;
}

// The table is keyed by number, so a name is found by walking it; the comparison is exact,
// including case.
const CriterionSourceClass* CriterionSource::classNamed(const std::string& name) {
    for (const auto& [type, cls] : classTable())
        if (name == cls.name) return &cls;
    return nullptr;
}

// ---- Making ----

mail::MFMessageCriterionRef CriterionSource::criterionForSource(const MiniMallSourceRef&) { return nullptr; }

// Logs and reports, nothing more: a caller has to stop on false. The methods below use baseSource_
// without testing it, so a source refused here must not be built.
bool CriterionSource::checkArguments(const MiniMallSourceRef& source, const mail::MFMessageCriterionRef& criterion) {
    // A source without a base or a criterion would list everything or
    // nothing; refuse it rather than guess.
    if (!source) {
        sourceLog().fault("Invalid parameter not satisfying: %{public}s", "source");
        return false;
    }
    if (!criterion) {
        sourceLog().fault("Invalid parameter not satisfying: %{public}s", "criterion");
        return false;
    }
    return true;
}

CriterionSourceRef CriterionSource::initWithSourceCriterion(MiniMallSourceRef source,
                                                            mail::MFMessageCriterionRef criterion) {
    return make<CriterionSource>(std::move(source), std::move(criterion));
}

CriterionSource::CriterionSource(MiniMallSourceRef source, mail::MFMessageCriterionRef criterion)
    : baseSource_(std::move(source)), criterion_(std::move(criterion)) {}

// Separate from the constructor for two reasons: shared_from_this() works only once a shared_ptr
// owns the object, and the load asks virtual questions, such as shouldIncludeWholeThreads(), that
// a constructor would answer for the base class instead of the kind. It has to run once after
// construction, before the list is used.
void CriterionSource::_start() {
    mf_lock();
    _nts_loadMessages();
    mf_unlock();
    // Every source is a GenericSource; its listeners hear what it posts, on
    // the posting thread, with the messages and changed flags.
    baseGeneric_ = std::dynamic_pointer_cast<GenericSource>(baseSource_);
    // The list is already loaded at this point, so a base of another type still gives a usable
    // source, but one that no longer changes with its base.
    if (!baseGeneric_) {
        sourceLog().error("#Warning %{public}s cannot follow its base source", className());
        return;
    }
    // The listener is stored in the base source, so a strong reference would keep this object
    // alive for as long as the base. With a weak one the destructor can run and remove the
    // listener; a call that comes too late finds nothing to lock and returns.
    std::weak_ptr<CriterionSource> weakSelf = std::static_pointer_cast<CriterionSource>(shared_from_this());
    listenerToken_ = baseGeneric_->addSourceChangeListener(GenericSource::SourceChangeListener(
        [weakSelf](const std::string& name, const std::vector<mail::MFMailMessageRef>& messages,
                   const mail::MFFlagsDictionary& changedFlags, int64_t conversationID, int64_t oldConversationID) {
            auto self = weakSelf.lock();
            if (!self) return;
            // A merge that names its conversations can be applied to the records in place. With
            // both numbers 0 it goes on to _baseSourceChanged(), which reads the whole list again.
            if (name == MiniMallSourceConversationHasMerged && (conversationID || oldConversationID))
                self->_conversationMerged(oldConversationID, conversationID);
            else
                self->_baseSourceChanged(name, messages, changedFlags);
        }));
}

// Translates the base source's notifications. Added messages, search results and flag changes may
// all bring in new records and share one path; a changed remote count does not touch the list and
// is passed on as it is. Names not tested here are dropped, so a new kind of notification needs
// its own branch to reach this source's listeners.
void CriterionSource::_baseSourceChanged(const std::string& name, const std::vector<mail::MFMailMessageRef>& messages,
                                         const mail::MFFlagsDictionary& changedFlags) {
    if (name == MiniMallSourceMessagesCompacted) {
        _messagesRemoved(messages, changedFlags);
    } else if (name == MiniMallSourceMessagesAdded || name == MiniMallSourceServerSearchResultsAdded ||
               name == MiniMallSourceMessageFlagsChanged) {
        _messagesArrived(name, messages, changedFlags);
    } else if (name == MiniMallSourceRemoteCountChanged) {
        postSourceNotification(MiniMallSourceRemoteCountChanged, messages, changedFlags);
    } else if (name == MiniMallSourceConversationHasMerged) {
        _conversationMerged();
    } else if (name == MiniMallSourceDidReload) {
        _reload();
    }
}

CriterionSource::~CriterionSource() {
    // A token of 0 means that no listener was registered, as when _start() could not follow the
    // base.
    if (baseGeneric_ && listenerToken_) baseGeneric_->removeSourceChangeListener(listenerToken_);
}

mail::MFMessageCriterionRef CriterionSource::criterion() const {
    mf_lock();
    auto criterion = criterion_;
    mf_unlock();
    return criterion;
}

void CriterionSource::setCriterion(mail::MFMessageCriterionRef criterion) {
    mf_lock();
    // The pointer comparison also covers two nulls. An equivalent criterion leaves the old one in
    // place, so setting the same filter again costs no query and posts no reload.
    bool same = criterion == criterion_ ||
                (criterion && criterion_ && criterion->isEquivalentToCriterion(*criterion_));
    if (!same) criterion_ = std::move(criterion);
    mf_unlock();
    // The reload runs after the unlock because it posts a notification, and listeners should not
    // be called while this method holds the lock.
    if (!same) _reload();
}

// ---- The list ----

bool CriterionSource::_wholeThreads() {
    return baseSource_->shouldThreadConversations() && shouldIncludeWholeThreads();
}

// Does nothing while loaded_ is set, so a fresh read needs _nts_dropList() first. The ordering and
// the threading mode are taken once per load and kept: the binary searches are valid only while
// comparator_ is the one the list was built with.
void CriterionSource::_nts_loadMessages() {
    if (loaded_) return;
    loaded_ = true;
    messageInfos_.clear();
    comparator_ = comparator();
    threads_ = shouldThreadConversations();
    conversationTopMessageInfos_.clear();
    std::vector<mail::MFMessageInfoRef> infos;
    if (_wholeThreads()) {
        // The presence of conversationHashes_, even empty, marks a list of whole conversations;
        // later steps test it instead of asking _wholeThreads() again. It must exist before the
        // records are inserted, since each insertion adds its conversation to it.
        conversationHashes_.emplace();
        infos = baseSource_->copyMessageInfosForConversationsContainingMessagesMatchingCriterion(criterion_.get());
    } else {
        infos = baseSource_->copyMessageInfosMatchingCriterion(criterion_.get());
    }
    _nts_insertMessageInfos(infos, nullptr);
}

// Leaves the object as before its first load. Dropping conversationHashes_ lets the next load
// choose again between whole conversations and single messages. Callers keep the lock until the
// reload is done, or readers would see an empty list.
void CriterionSource::_nts_dropList() {
    loaded_ = false;
    messageInfos_.clear();
    count_.store(0);
    conversations_.reset();
    conversationHashes_.reset();
    conversationTopMessageInfos_.clear();
    oldestKnownMessage_.reset();
}

// Finds the first position whose record does not sort before the wanted one; a negative comparator
// result means "listed sorts first". This is only right while messageInfos_ stays sorted by
// comparator_.
size_t CriterionSource::_nts_lowerBound(const mail::MFMessageInfo& info) const {
    auto it = std::lower_bound(messageInfos_.begin(), messageInfos_.end(), info,
                               [this](const mail::MFMessageInfoRef& listed, const mail::MFMessageInfo& wanted) {
                                   return comparator_(*listed, wanted) < 0;
                               });
    return static_cast<size_t>(it - messageInfos_.begin());
}

ptrdiff_t CriterionSource::_nts_indexOfMessageInfo(const mail::MFMessageInfo& info) {
    // Different messages can compare equal, for the order need not tell them apart, so the whole
    // run of equal records is searched with isEqual(). If positions 4 to 6 compare equal and the
    // wanted record is at 6, the search starts at 4 and returns 6.
    for (size_t i = _nts_lowerBound(info); i < messageInfos_.size() && comparator_(*messageInfos_[i], info) == 0; ++i)
        if (messageInfos_[i]->isEqual(info)) return static_cast<ptrdiff_t>(i);
    return -1;
}

// Returns false for a null or already listed record, which lets overlapping queries be inserted
// without duplicates. A new record goes behind those that compare equal: if positions 1 and 2 are
// its equals, at is 1, end stops at 3, and the record is put at 3.
bool CriterionSource::_nts_insertMessageInfo(const mail::MFMessageInfoRef& info,
                                             std::vector<mail::MFMailMessageRef>* collected) {
    if (!info) return false;
    size_t at = _nts_lowerBound(*info);
    size_t end = at;
    for (; end < messageInfos_.size() && comparator_(*messageInfos_[end], *info) == 0; ++end)
        if (messageInfos_[end]->isEqual(*info)) return false;
    messageInfos_.insert(messageInfos_.begin() + static_cast<ptrdiff_t>(end), info);
    // messageCount() reads this counter without the lock, so it has to be stored whenever the size
    // of the list changes.
    count_.store(messageInfos_.size());
    if (conversationHashes_) conversationHashes_->addIndex(static_cast<uint64_t>(info->conversationHash()));
    if (threads_) _nts_updateTopInfo(info);
    if (collected) {
        // The record stays listed even when the base source has no message for it; it is then just
        // missing from what gets announced.
        if (auto message = baseSource_->messageForMessageInfoCacheIfNotAlready(info, true))
            collected->push_back(std::move(message));
    }
    return true;
}

void CriterionSource::_nts_insertMessageInfos(const std::vector<mail::MFMessageInfoRef>& infos,
                                              std::vector<mail::MFMailMessageRef>* collected) {
    for (const auto& info : infos) _nts_insertMessageInfo(info, collected);
}

void CriterionSource::_nts_updateTopInfo(const mail::MFMessageInfoRef& info) {
    auto& kept = conversationTopMessageInfos_[info->conversationHash()];
    // The first record of a conversation is kept until one comes for which the comparator returns
    // exactly 1, that is, one that sorts after it. Equal records change nothing. A replacement
    // makes the sorted conversation list stale, so that is dropped and rebuilt on demand.
    if (!kept || comparator_(*info, *kept) == 1) {
        kept = info;
        conversations_.reset();
    }
}

// Recomputes everything keyed by conversation from the list itself. Removal needs this because a
// conversation's hash may go only when its last listed record has gone, and no count per
// conversation is kept.
void CriterionSource::_nts_rebuildConversationBookkeeping() {
    conversations_.reset();
    conversationTopMessageInfos_.clear();
    if (conversationHashes_) conversationHashes_->removeAllIndexes();
    for (const auto& info : messageInfos_) {
        if (conversationHashes_) conversationHashes_->addIndex(static_cast<uint64_t>(info->conversationHash()));
        if (threads_) _nts_updateTopInfo(info);
    }
}

const std::vector<mail::MFMessageInfoRef>& CriterionSource::_nts_conversations() {
    // Built on first use after a change and kept until conversations_ is reset. The returned
    // reference points into that cache, so it may be used only while the lock is held.
    if (!conversations_) {
        std::vector<mail::MFMessageInfoRef> tops;
        tops.reserve(conversationTopMessageInfos_.size());
        for (const auto& [hash, info] : conversationTopMessageInfos_) tops.push_back(info);
        // The conversations are sorted by the general MessageInfoComparator, not by comparator_,
        // so their order can differ from the order of the message list.
        std::stable_sort(tops.begin(), tops.end(), [](const mail::MFMessageInfoRef& a, const mail::MFMessageInfoRef& b) {
            return mail::MessageInfoComparator(*a, *b) < 0;
        });
        conversations_ = std::move(tops);
    }
    return *conversations_;
}

// Writes the hashes in ascending order with commas between, so that the same set gives the same
// text: 7, -2 and 5 become "-2,5,7". No hashes give null, which the query methods take as "no
// extra restriction"; callers must therefore test for an empty set before they query.
mail::MFMessageCriterionRef CriterionSource::conversationsCriterionForHashes(std::vector<int64_t> hashes) {
    if (hashes.empty()) return nullptr;
    std::sort(hashes.begin(), hashes.end());
    std::string expression;
    const char* separator = "";
    for (auto hash : hashes) {
        expression += separator + std::to_string(hash);
        separator = ",";
    }
    return std::make_shared<mail::MFMessageCriterion>(mail::kMFCriterionTypeConversationID,
                                                      mail::kMFCriterionQualifierIsEqualTo, expression);
}

std::vector<mail::MFMailMessageRef> CriterionSource::messages() {
    std::vector<mail::MFMailMessageRef> result;
    // The records are copied under the lock and the messages fetched after it is released, without
    // asking the base to cache them. Messages it cannot supply are left out, so the result can be
    // shorter than messageCount().
    for (const auto& info : copyMessageInfosMatchingCriterion(nullptr))
        if (auto message = baseSource_->messageForMessageInfoCacheIfNotAlready(info, false))
            result.push_back(std::move(message));
    return result;
}

// ---- Base-source changes ----

void CriterionSource::_messagesArrived(const std::string& name, const std::vector<mail::MFMailMessageRef>& messages,
                                       const mail::MFFlagsDictionary& changedFlags) {
    if (messages.empty()) return;
    // Only flag changes are told apart here. Server search results that enter the list are
    // announced as ordinary added messages.
    const bool flagChange = name == MiniMallSourceMessageFlagsChanged;
    std::vector<mail::MFMailMessageRef> added;
    std::vector<mail::MFMailMessageRef> flagChanged;
    std::vector<uint32_t> libraryIDs;
    std::set<int64_t> hashes;
    mf_lock();
    // Taken from the loaded list rather than from the current settings, so that new records follow
    // the mode the list was built in even if the preference has changed since.
    const bool whole = conversationHashes_.has_value();
    for (const auto& message : messages) {
        if (!message || (message->messageFlags() & mail::kMFMessageFlagDeleted)) continue;
        auto info = message->copyMessageInfo();
        if (!info) continue;
        // A listed message whose flags changed is reported without testing the criterion again. In
        // a list of unread messages, one that has just been read therefore stays until the next
        // reload. A message that is not listed goes on and may be added, for its new flags may
        // make it match.
        if (flagChange && _nts_indexOfMessageInfo(*info) >= 0) {
            flagChanged.push_back(message);
            continue;
        }
        if (whole) {
            // A message of a listed conversation belongs to the list whether or not it matches
            // itself, so it is inserted untested. For an unknown conversation the hash is noted
            // and the base source asked once after the loop: three new messages of one
            // conversation lead to one entry in the query, and its older messages come along.
            if (!conversationHashes_->containsIndex(static_cast<uint64_t>(info->conversationHash())))
                hashes.insert(info->conversationHash());
            else if (_nts_insertMessageInfo(info, nullptr))
                added.push_back(message);
            continue;
        }
        // Records that carry a library number are tested by the library in one query after the
        // loop instead of one by one.
        if (info->uidIsLibraryID()) {
            libraryIDs.push_back(info->uid());
            continue;
        }
        auto library = std::dynamic_pointer_cast<mail::MFLibraryMessage>(message);
        // Only library messages can be tested in memory. Any other message is left out unless the
        // source has no criterion at all.
        bool matches = !criterion_ || (library && criterion_->doesMessageSatisfyCriterion(*library));
        if (matches && _nts_insertMessageInfo(info, nullptr)) added.push_back(message);
    }
    if (!libraryIDs.empty()) {
        auto byID = std::make_shared<mail::MFMessageCriterion>(mail::kMFCriterionTypeLibraryID,
                                                               mail::kMFCriterionQualifierIsEqualTo, "");
        byID->setLibraryIdentifiers(libraryIDs);
        // The call adds this source's own criterion to the identifiers, so just the matching ones
        // come back. Messages inserted on this path are announced as the base source's objects,
        // not those of the notification.
        _nts_insertMessageInfos(copyMessageInfosMatchingCriterion(byID.get()), &added);
    }
    if (!hashes.empty()) {
        auto byConversation = conversationsCriterionForHashes({hashes.begin(), hashes.end()});
        _nts_insertMessageInfos(
            copyMessageInfosForConversationsContainingMessagesMatchingCriterion(byConversation.get()), &added);
    }
    mf_unlock();
    // Posted after the unlock, with both lists complete, so listeners that read this source
    // already find the new records.
    if (!added.empty()) postSourceNotification(MiniMallSourceMessagesAdded, std::move(added), changedFlags);
    if (!flagChanged.empty()) postSourceNotification(MiniMallSourceMessageFlagsChanged, std::move(flagChanged), changedFlags);
}

void CriterionSource::_messagesRemoved(const std::vector<mail::MFMailMessageRef>& messages,
                                       const mail::MFFlagsDictionary& changedFlags) {
    if (messages.empty()) return;
    std::vector<mail::MFMailMessageRef> removed;
    mf_lock();
    for (const auto& message : messages) {
        if (!message) continue;
        auto info = message->copyMessageInfo();
        if (!info) continue;
        // The lookup uses the order and isEqual(), not the object, so a notification may carry a
        // different copy of the message. One that is not listed is skipped and not announced.
        auto at = _nts_indexOfMessageInfo(*info);
        if (at < 0) continue;
        messageInfos_.erase(messageInfos_.begin() + at);
        removed.push_back(message);
    }
    count_.store(messageInfos_.size());
    // The top infos are rebuilt whenever the source threads, not only for
    // whole conversations: a removed top info would otherwise stay the
    // oldest known conversation.
    if (!removed.empty() && (conversationHashes_ || threads_)) _nts_rebuildConversationBookkeeping();
    // The cached message may be among those removed; the next request takes the last record that
    // is left.
    if (!removed.empty()) oldestKnownMessage_.reset();
    mf_unlock();
    if (!removed.empty()) postSourceNotification(MiniMallSourceMessagesCompacted, std::move(removed), changedFlags);
}

// Rewrites the hash in the shared records themselves, so arrays handed out earlier show the new
// conversation too. Mind the argument order: old before new here, new before old in
// postConversationMerged(). The merge is announced even if no listed record belonged to the old
// conversation.
void CriterionSource::_conversationMerged(int64_t oldID, int64_t newID) {
    std::vector<mail::MFMailMessageRef> collected;
    mf_lock();
    bool changed = false;
    for (const auto& info : messageInfos_) {
        if (info->conversationHash() == oldID) {
            info->setConversationHash(newID);
            changed = true;
        }
    }
    if (changed) {
        // The bookkeeping is keyed by conversation: move it to the new one.
        if (conversationHashes_ || threads_) _nts_rebuildConversationBookkeeping();
        if (conversationHashes_) {
            // The merged conversation can hold messages that were not listed before. The query
            // returns it whole, insertion skips the records already present, and only the rest are
            // collected and announced as added.
            auto merged = conversationsCriterionForHashes({newID});
            _nts_insertMessageInfos(copyMessageInfosForConversationsContainingMessagesMatchingCriterion(merged.get()),
                                    &collected);
        }
    }
    mf_unlock();
    postConversationMerged(newID, oldID);
    if (!collected.empty()) postSourceNotification(MiniMallSourceMessagesAdded, std::move(collected));
}

void CriterionSource::_conversationMerged() {
    // Without the merged conversations the listed records keep their old
    // hashes: read the list again.
    _reload();
}

void CriterionSource::_reload() {
    // Dropping and loading under one hold of the lock means that no other thread sees the gap
    // between them; messageCount() alone takes no lock and can briefly read a lower number.
    mf_lock();
    _nts_dropList();
    _nts_loadMessages();
    mf_unlock();
    postSourceNotification(MiniMallSourceDidReload);
}

// ---- The protocol ----

uint64_t CriterionSource::messageCount() { return count_.load(); }

std::vector<mail::MFMessageInfoRef> CriterionSource::copyMessageInfosMatchingCriterion(
    const mail::MFMessageCriterion* criterion) {
    // With a criterion the base source is asked, restricted by this source's own criterion as
    // well; the loaded list is not consulted. Without one the answer is a copy of the list,
    // including messages present only because their whole conversation is shown. The array is
    // copied, the records in it are shared.
    if (criterion)
        return baseSource_->copyMessageInfosMatchingCriterion(andOf(borrowed(criterion), this->criterion()).get());
    mf_lock();
    auto copy = messageInfos_;
    mf_unlock();
    return copy;
}

std::vector<mail::MFMessageInfoRef> CriterionSource::copyMessageInfosForConversationsContainingMessagesMatchingCriterion(
    const mail::MFMessageCriterion* criterion) {
    // A null argument leaves just this source's own criterion, so the answer then covers all its
    // conversations, not none.
    return baseSource_->copyMessageInfosForConversationsContainingMessagesMatchingCriterion(
        andOf(borrowed(criterion), this->criterion()).get());
}

int64_t CriterionSource::oldestKnownConversation() {
    mf_lock();
    const auto& conversations = _nts_conversations();
    // Answers 0 for an empty list, and also when the list was loaded without threading, since no
    // conversation records are kept then.
    int64_t hash = conversations.empty() ? 0 : conversations.back()->conversationHash();
    mf_unlock();
    return hash;
}

mail::MFMailMessageRef CriterionSource::oldestKnownMessage() {
    mf_lock();
    // The last record in list order counts as the oldest. A failed lookup leaves the cache null,
    // so the next call tries again.
    if (!oldestKnownMessage_ && !messageInfos_.empty())
        oldestKnownMessage_ = baseSource_->messageForMessageInfoCacheIfNotAlready(messageInfos_.back(), true);
    auto message = oldestKnownMessage_;
    mf_unlock();
    return message;
}

mail::MFMessageCriterionRef CriterionSource::loadMoreServerCriterion() {
    // The mail engine has no server form of a criterion yet, so no kind can
    // load older messages from or search the server.
    return nullptr;
}

int64_t CriterionSource::fetchNumOlderMessagesPreservingUID(uint64_t count, const std::optional<std::string>&) {
    auto serverCriterion = loadMoreServerCriterion();
    if (!serverCriterion) return -1;
    uint64_t have = baseSource_->allMessageCount();
    // The limit counts all messages, not just the new ones: 100 present and 50 more wanted give
    // 150. The first test keeps the subtraction in the second from wrapping, and a sum that does
    // not fit into 32 bits becomes 0xFFFFFFFE instead of a small number.
    uint64_t limit = (have > 0xFFFFFFFFull || count > 0xFFFFFFFFull - have) ? 0xFFFFFFFEull : have + count;
    int64_t result = baseSource_->fetchMessagesMatchingCriterionLimit(serverCriterion, static_cast<uint32_t>(limit));
    mf_lock();
    // A result of 0 or less marks the source as unable to load more, which canLoadOlderMessages()
    // reports; a later fetch that brings at least one message clears the mark.
    failedToLoadOlderMessages_ = result < 1;
    mf_unlock();
    return result;
}

bool CriterionSource::canLoadOlderMessages() {
    mf_lock();
    bool failed = failedToLoadOlderMessages_;
    mf_unlock();
    return !failed && baseSource_->canLoadOlderMessages() && supportsSearch() && loadMoreServerCriterion() != nullptr;
}

mail::MFMessageCriterionRef CriterionSource::equivalentCriterion() {
    return andOf(baseSource_->equivalentCriterion(), criterion());
}

mail::MFMailMessageRef CriterionSource::messageForMessageID(const std::string& messageID) {
    auto message = baseSource_->messageForMessageID(messageID);
    auto criterion = this->criterion();
    // The criterion decides here, not membership in the list. A message that cannot be tested
    // because it is not a library message counts as not found.
    if (!message || !criterion) return message;
    auto library = std::dynamic_pointer_cast<mail::MFLibraryMessage>(message);
    return library && criterion->doesMessageSatisfyCriterion(*library) ? message : nullptr;
}

MiniMallSourceSearchResult CriterionSource::storeSearchResultUsingSearchContextLimitError(
    const SourceSearchContextRef& context, uint32_t limit, prim::Ref<prim::Error>* error) {
    if (error) *error = nullptr;
    auto serverCriterion = loadMoreServerCriterion();
    if (!serverCriterion || !context) return {};
    // The criterion is narrowed on a copy, so the caller's context keeps its own and can be used
    // for another source.
    auto copy = context->mutableCopy();
    copy->setCriterion(andOf(serverCriterion, context->criterion()));
    return baseSource_->storeSearchResultUsingSearchContextLimitError(copy, limit, error);
}

uint64_t CriterionSource::type() const { return baseSource_->type(); }

std::string CriterionSource::diagnosticDescription() {
    mf_lock();
    std::string text = "\n";
    text += "    <" + className() + " : " + MFPointerDescription(this) + ">\n";
    text += "    criterion           : " + (criterion_ ? criterion_->description() : std::string("(null)")) + "\n";
    text += "    messages infos      : " + MFPointerDescription(&messageInfos_) + ", " + std::to_string(messageInfos_.size()) +
            " messages\n";
    text += "    conversations       : " + MFPointerDescription(conversations_ ? &*conversations_ : nullptr) + ", " +
            std::to_string(conversations_ ? conversations_->size() : 0) + " conversations\n";
    std::string hashes = "(null)";
    if (conversationHashes_) {
        hashes = "[";
        const char* separator = "";
        conversationHashes_->enumerateIndexesUsingBlock([&](uint64_t value) {
            // The index set stores unsigned values; casting back shows the hash as it is
            // elsewhere, so -1 is printed as -1 and not as 18446744073709551615.
            hashes += separator + std::to_string(static_cast<int64_t>(value));
            separator = ", ";
            return true;
        });
        hashes += "]";
    }
    text += "    conversation hashes : " + hashes + "\n";
    auto baseGeneric = std::dynamic_pointer_cast<GenericSource>(baseSource_);
    text += "    base source         : <" + (baseGeneric ? baseGeneric->className() : std::string("MiniMallSource")) +
            " : " + MFPointerDescription(baseSource_.get()) + ">\n";
    mf_unlock();
    return text;
}

// ---- Forwarded to the base source ----

bool CriterionSource::isProtectedDataAvailable() { return baseSource_->isProtectedDataAvailable(); }
void CriterionSource::setProtectedDataAvailable(bool available) { baseSource_->setProtectedDataAvailable(available); }
void CriterionSource::open() { baseSource_->open(); }
void CriterionSource::close() { baseSource_->close(); }
void CriterionSource::flushCaches() { baseSource_->flushCaches(); }
uint64_t CriterionSource::remoteMessageCount() { return baseSource_->remoteMessageCount(); }
mail::MFMailMessageRef CriterionSource::messageForMessageInfoCacheIfNotAlready(const mail::MFMessageInfoRef& info,
                                                                               bool cacheIfNotAlready) {
    return baseSource_->messageForMessageInfoCacheIfNotAlready(info, cacheIfNotAlready);
}
mail::MFMailMessageRef CriterionSource::cachedMessageForMessageInfo(const mail::MFMessageInfoRef& info) {
    return baseSource_->cachedMessageForMessageInfo(info);
}
std::map<uint32_t, mail::MFAddress> CriterionSource::copySendersByLibraryIDForConversation(int64_t conversation) {
    return baseSource_->copySendersByLibraryIDForConversation(conversation);
}
void CriterionSource::applyChanges() { baseSource_->applyChanges(); }
int64_t CriterionSource::fetchMobileSynchronouslyPreservingUIDOptionsError(uint64_t count,
                                                                           const std::optional<std::string>& uid,
                                                                           uint32_t options,
                                                                           prim::Ref<prim::Error>* error) {
    return baseSource_->fetchMobileSynchronouslyPreservingUIDOptionsError(count, uid, options, error);
}
uint64_t CriterionSource::currentFetchWindow() { return baseSource_->currentFetchWindow(); }
bool CriterionSource::needsFetch() { return baseSource_->needsFetch(); }
bool CriterionSource::shouldCompactOnFetch() { return baseSource_->shouldCompactOnFetch(); }
bool CriterionSource::representsMailboxUid(const mail::MFMailboxUidRef& mailbox) {
    return baseSource_->representsMailboxUid(mailbox);
}
bool CriterionSource::representsMailboxID(uint32_t mailboxID) { return baseSource_->representsMailboxID(mailboxID); }
int32_t CriterionSource::correspondingType() { return baseSource_->correspondingType(); }
bool CriterionSource::canFetchSearchResults() { return baseSource_->canFetchSearchResults(); }
std::string CriterionSource::mailboxName() { return baseSource_->mailboxName(); }
std::string CriterionSource::uniqueIDForStorage() { return baseSource_->uniqueIDForStorage(); }
bool CriterionSource::supportsSearch() { return baseSource_->supportsSearch(); }
bool CriterionSource::deleteMovesToTrash() { return baseSource_->deleteMovesToTrash(); }
bool CriterionSource::supportsArchiving() { return baseSource_->supportsArchiving(); }
bool CriterionSource::shouldArchiveByDefault() { return baseSource_->shouldArchiveByDefault(); }
bool CriterionSource::deleteMovesToTrashForMessageInfos(const std::vector<mail::MFMessageInfoRef>& infos) {
    return baseSource_->deleteMovesToTrashForMessageInfos(infos);
}
bool CriterionSource::supportsArchivingForMessageInfos(const std::vector<mail::MFMessageInfoRef>& infos) {
    return baseSource_->supportsArchivingForMessageInfos(infos);
}
bool CriterionSource::shouldArchiveByDefaultForMessageInfos(const std::vector<mail::MFMessageInfoRef>& infos) {
    return baseSource_->shouldArchiveByDefaultForMessageInfos(infos);
}
void CriterionSource::reloadPreferences() { baseSource_->reloadPreferences(); }
// Read from the base source at each call, while the list keeps the answer of its last load. A
// changed setting therefore shows in the list only after a reload.
bool CriterionSource::shouldThreadConversations() { return baseSource_->shouldThreadConversations(); }
bool CriterionSource::shouldIncludeWholeThreads() { return baseSource_->shouldIncludeWholeThreads(); }
bool CriterionSource::shouldShowUnreadCount() { return baseSource_->shouldShowUnreadCount(); }
bool CriterionSource::shouldPlayNewMailSound() { return baseSource_->shouldPlayNewMailSound(); }
bool CriterionSource::supportsThreadOperations() { return baseSource_->supportsThreadOperations(); }
bool CriterionSource::supportsFlagging() { return baseSource_->supportsFlagging(); }
std::vector<mail::MFMailboxUidRef> CriterionSource::mailboxUids() const { return baseSource_->mailboxUids(); }
mail::MFMailMessageLibraryRef CriterionSource::library() const { return baseSource_->library(); }
mail::MailAccountRef CriterionSource::accountForAutoFetch() { return baseSource_->accountForAutoFetch(); }
int64_t CriterionSource::fetchMessagesMatchingCriterionLimit(const mail::MFMessageCriterionRef& criterion,
                                                              uint32_t limit) {
    return baseSource_->fetchMessagesMatchingCriterionLimit(criterion, limit);
}
std::vector<mail::MFLibraryMessageRef> CriterionSource::copyMessagesWithRemoteIDsOptions(
    const std::set<std::string>& remoteIDs, uint32_t options) {
    return baseSource_->copyMessagesWithRemoteIDsOptions(remoteIDs, options);
}
std::vector<mail::MFLibraryMessageRef> CriterionSource::copyMessagesWithRemoteIDsOptionsInMailbox(
    const std::set<std::string>& remoteIDs, uint32_t options, const mail::MFMailboxUidRef& mailbox) {
    return baseSource_->copyMessagesWithRemoteIDsOptionsInMailbox(remoteIDs, options, mailbox);
}

// ---- The kinds ----
// What each smart mailbox fixes of its source. A null name or context
// means the base source's answer; an empty context means none.

namespace {

// One row of fixed answers per kind. The criterion is held as a function, not as an object,
// because the rows are static: a stored criterion for today would keep the date of its first use.
struct KindTraits {
    uint64_t type;
    mail::MFMessageCriterionRef (*criterion)();
    // Related messages follow the base source's threading; such kinds
    // rebuild their criterion when preferences are reloaded.
    bool threadAware;
    bool wholeThreads;
    const char* nameKey;
    const char* emptyKey;
    const char* context;
};

// The start of the day is taken when the criterion is made and there is no upper bound. An
// existing source keeps that day until it is given a new criterion.
mail::MFMessageCriterionRef todayCriterion() {
    return mail::MFMessageCriterion::dateReceivedCriterion(MFStartOfToday(), std::nullopt);
}

// Declared without a general definition, so a kind that lacks its traits row fails to link instead
// of running with default answers.
template <class Kind>
const KindTraits& traitsOf();

// The values after the name fill KindTraits by position and must follow the order of its fields.
// Two of them are adjacent booleans, threadAware and then wholeThreads, which the compiler cannot
// tell apart if swapped.
#define QUILLON_TRAITS(Name, ...)                     \
    template <>                                       \
    const KindTraits& traitsOf<Name>() {              \
        static const KindTraits traits{__VA_ARGS__};  \
        return traits;                                \
    }

QUILLON_TRAITS(VIPCriterionSource, 1, &mail::MFMessageCriterion::VIPSenderMessageCriterion, true, true, "VIP_INBOX",
               "NO_VIP_MAIL", kMFMailBulletinSubsectionVIP)
QUILLON_TRAITS(FlaggedCriterionSource, 2, &mail::MFMessageCriterion::flaggedMessageCriterion, false, false, nullptr,
               "NO_FLAGGED_MAIL", "com.corvex.quillon.context.flagged")
QUILLON_TRAITS(UnreadCriterionSource, 3, &mail::MFMessageCriterion::unreadMessageCriterion, false, false, nullptr,
               "NO_UNREAD_MAIL", nullptr)
QUILLON_TRAITS(IncludesMeCriterionSource, 4, &mail::MFMessageCriterion::includesMeCriterion, false, false, nullptr,
               "NO_MESSAGES_TO_ME", "com.corvex.quillon.context.toMe")
QUILLON_TRAITS(HasAttachmentsCriterionSource, 5, &mail::MFMessageCriterion::hasAttachmentsCriterion, false, false,
               nullptr, "NO_MESSAGES_WITH_ATTACHMENTS", "com.corvex.quillon.context.hasAttachments")
QUILLON_TRAITS(NotifyThreadsCriterionSource, 6, &mail::MFMessageCriterion::notifiedConversationCriterion, true, true,
               "NOTIFY_ME_MAILBOX", "NO_IMPORTANT_MAIL", kMFMailBulletinSubsectionThreadNotify)
QUILLON_TRAITS(TodayCriterionSource, 7, &todayCriterion, false, true, nullptr, "NO_MESSAGES_TODAY",
               "com.corvex.quillon.context.today")
QUILLON_TRAITS(MuteThreadsCriterionSource, 8, &mail::MFMessageCriterion::mutedConversationCriterion, true, true,
               "MUTED_MAILBOX", "NO_MUTED_MAIL", "")

#undef QUILLON_TRAITS

mail::MFMessageCriterionRef kindCriterion(const KindTraits& traits, const MiniMallSourceRef& source) {
    // The criterion may be shared and is reached through a pointer to const, so the
    // related-messages setting goes on a copy. A null source counts as one that does not thread.
    // The journal filter is added last, around the copy, and applies to every kind.
    auto own = traits.criterion();
    if (traits.threadAware && own) {
        auto widened = std::make_shared<mail::MFMessageCriterion>(*own);
        widened->setIncludesRelatedMessages(source && source->shouldThreadConversations());
        own = widened;
    }
    return notJournaled(std::move(own));
}

} // namespace

// Generates the same overrides for each kind from its traits row. A null context or name key falls
// back to the base source's answer. On reloadPreferences() the base source goes first, because the
// new criterion asks it whether to thread; setCriterion() then reloads the list only if the
// criterion really differs.
#define QUILLON_KIND(Name)                                                                                      \
    mail::MFMessageCriterionRef Name::criterionForSource(const MiniMallSourceRef& source) {                    \
        return kindCriterion(traitsOf<Name>(), source);                                                         \
    }                                                                                                           \
    uint64_t Name::type() const { return traitsOf<Name>().type; }                                               \
    bool Name::shouldIncludeWholeThreads() { return traitsOf<Name>().wholeThreads; }                            \
    std::string Name::noMessagesLabelText() { return MFLocalizedString(traitsOf<Name>().emptyKey); }            \
    std::string Name::bulletinsContext() {                                                                      \
        const char* context = traitsOf<Name>().context;                                                         \
        return context ? std::string(context) : baseSource()->bulletinsContext();                               \
    }                                                                                                           \
    std::string Name::mailboxName() {                                                                           \
        const char* key = traitsOf<Name>().nameKey;                                                             \
        return key ? MFLocalizedString(key) : CriterionSource::mailboxName();                                   \
    }                                                                                                           \
    void Name::reloadPreferences() {                                                                            \
        CriterionSource::reloadPreferences();                                                                   \
        if (traitsOf<Name>().threadAware) setCriterion(criterionForSource(baseSource()));                       \
    }

// A new kind needs three entries that belong together: a row in classTable(), a traits row with
// the same number, and a line here.
QUILLON_KIND(VIPCriterionSource)
QUILLON_KIND(FlaggedCriterionSource)
QUILLON_KIND(UnreadCriterionSource)
QUILLON_KIND(IncludesMeCriterionSource)
QUILLON_KIND(HasAttachmentsCriterionSource)
QUILLON_KIND(NotifyThreadsCriterionSource)
QUILLON_KIND(TodayCriterionSource)
QUILLON_KIND(MuteThreadsCriterionSource)

#undef QUILLON_KIND

} // namespace tessel::quillon
