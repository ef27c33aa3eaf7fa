/*
 * Holds the messages found by the current search in a cache keyed by library ID and tells its
 * listeners when that set changes. A new context cancels the held search and starts one in the
 * search manager, whose batches come back through the relay, are checked against the held
 * identifier and enter the cache on the work queue. Store changes go through the same queue and
 * are matched again before they touch the cache. The source lock guards the context, the
 * identifier, the generation and the cache; posts are made after it is released. Posting needs
 * shared_from_this, so a source must be owned by a shared_ptr.
 */
#include "mail/app/search/library_search_source.h"

#include <algorithm>
#include <cstdio>
#include <unordered_set>

#include "mail/app/model/conversation_flags_library.h"
#include "mail/app/model/mail_change_manager.h"
#include "mail/app/model/mail_change_set.h"
#include "mail/app/model/mailbox_source.h"
#include "mail/app/model/mf_programming_error.h"
#include "mail/app/model/mf_strings.h"
#include "mail/app/model/threaded_mini_mall_source.h"
#include "platform/foundation/gnd_user_defaults.h"
#include "platform/log/log.h"

namespace tessel::quillon {

namespace {

const log::Logger& searchSourceLog() {
    static const log::Logger logger("com.corvex.mail", "LibrarySearchSource");
    return logger;
}

// The user default that turns threading off.
constexpr const char* kDisableThreadingKey = "DisableThreadingKey";
// Options of the library's matching when the results follow the store.
constexpr uint32_t kRestrictedMatchOptions = 0x1000;

// For the log only. Searches are told apart by the identifier's pointer, so two synchronous
// searches, both numbered -1, look the same in this text.
std::string identifierText(const SearchIdentifier& identifier) {
    return identifier ? std::to_string(*identifier) : std::string("(null)");
}

void logIgnoredBatch(const SearchIdentifier& identifier, const SearchMessages& messages) {
    searchSourceLog().info("#ChangeSetActions [%{public}s] ignored %ld messages", identifierText(identifier),
                           static_cast<long>(messages.size()));
}

} // namespace

// Hears the search manager for the source: a source can only hand out a
// reference to itself once it is held, and the relay's calls never reach a
// source whose destruction has begun.
struct LibrarySearchSource::Relay : SearchManagerDelegate {
    // Bundles the three arguments into one for the guarded call. The messages are a bare pointer
    // to the caller's list, good only until the call returns.
    struct Found {
        const SearchMessages* messages;
        SearchIdentifier identifier;
        bool shouldWait;
    };
    std::function<void(const Found&)> found;
    std::function<void(const SearchIdentifier&)> finished;

    void searchManagerFoundMessagesForSearchWithIdentifierShouldWait(SearchManager&, const SearchMessages& messages,
                                                                    const SearchIdentifier& identifier,
                                                                    bool shouldWait) override {
        if (found) found(Found{&messages, identifier, shouldWait});
    }
    void searchManagerFinishedSearchWithIdentifier(SearchManager&, const SearchIdentifier& identifier) override {
        if (finished) finished(identifier);
    }
};

// ---------------------------------------------------------------------------
// Creation

std::shared_ptr<LibrarySearchSource> LibrarySearchSource::initWithLibraryPrimarySources(
    mail::MFMailMessageLibraryRef library, std::vector<MiniMallSourceRef> primarySources) {
    MF_PARAMETER_ASSERT(library);
    // Handing out a shared_ptr from the start is what lets the methods below call
    // shared_from_this.
    return std::shared_ptr<LibrarySearchSource>(new LibrarySearchSource(std::move(library), std::move(primarySources)));
}

LibrarySearchSource::LibrarySearchSource(mail::MFMailMessageLibraryRef library, std::vector<MiniMallSourceRef> primarySources)
    : library_(std::move(library)) {
    MF_PARAMETER_ASSERT(library_);
    char label[64];
    std::snprintf(label, sizeof label, "LibrarySearchSource.%p", static_cast<const void*>(this));
    workQueue_ = dispatch::Queue::create(label);

    // The library posts on the thread of each change, also while this
    // source is being destroyed on another.
    libraryToken_ = library_->addObserver(guardedCall<LibrarySearchSource>(
        [](LibrarySearchSource& source, const mail::MFLibraryNotification& n) { source.libraryChanged(n); }));
    conversationFlagsToken_ = gnd::GndNotificationCenter::defaultCenter().addObserverForName(
        ConversationFlagsChanged, nullptr, nullptr,
        guardedCall<LibrarySearchSource>([](LibrarySearchSource& source, const gnd::GndNotification& n) {
            // Without a conversation ID there is nothing to look up, so the notification is
            // dropped. Missing flags count as 0, which sets the conversation to no flags.
            if (!n.userInfo) return;
            auto conversation = n.userInfo->getInt(kConversationFlagsChangedConversationIdKey);
            if (!conversation) return;
            auto flags = n.userInfo->getInt(kConversationFlagsChangedFlagsKey).value_or(0);
            source.conversationFlagsChanged(*conversation, static_cast<uint64_t>(flags));
        }));

    primarySources_ = std::move(primarySources);
    // Null sources are dropped here once, so the loops over primarySources_ in the other methods
    // need no check.
    std::erase(primarySources_, nullptr);
    std::vector<mail::MFMessageCriterionRef> criteria;
    for (const auto& source : primarySources_) {
        // A source without a criterion adds nothing to the base criterion, but it stays in
        // primarySources_ and still answers the mailbox and capability questions.
        if (auto c = source->equivalentCriterion()) {
            criteria.push_back(std::move(c));
        } else {
            searchSourceLog().info("#Warning source has no equivalent criterion! %{public}s", source->description());
        }
    }
    // Joined with OR: a message belongs to the base when the criterion of at least one primary
    // source takes it. effectiveCriterion narrows a search with this.
    baseCriterion_ = mail::MFMessageCriterion::orCompoundCriterionWithCriteria(std::move(criteria));

    searchManager_ = SearchManager::initWithLibraryPrimarySources(library_, primarySources_);
    relay_ = std::make_shared<Relay>();
    relay_->found = guardedCall<LibrarySearchSource>([](LibrarySearchSource& source, const Relay::Found& call) {
        source.searchManagerFoundMessagesForSearchWithIdentifierShouldWait(*call.messages, call.identifier, call.shouldWait);
    });
    relay_->finished = guardedCall<LibrarySearchSource>([](LibrarySearchSource& source, const SearchIdentifier& identifier) {
        source.searchManagerFinishedSearchWithIdentifier(identifier);
    });
    // Set only after both functions of the relay are filled, so a call from the manager does not
    // find them empty.
    searchManager_->setDelegate(relay_);
    mailboxCache_ = std::make_shared<MessageToMailboxUidCache>(library_);
    reloadPreferences();
}

LibrarySearchSource::~LibrarySearchSource() {
    // Comes first, so that a notification on another thread cannot enter a source whose members
    // are going away. The observers are removed next, and the delegate is cleared before the
    // cancel, so the ending searches have nobody here to report to.
    stopGuardedCalls();
    if (libraryToken_) library_->removeObserver(libraryToken_);
    if (conversationFlagsToken_) gnd::GndNotificationCenter::defaultCenter().removeObserver(conversationFlagsToken_);
    searchManager_->setDelegate({});
    searchManager_->cancelAllSearches();
}

// ---------------------------------------------------------------------------
// State

SearchIdentifier LibrarySearchSource::searchIdentifier() const {
    std::lock_guard guard(sourceLock());
    return searchIdentifier_;
}

// Stays true after a search is cancelled through its progress, because only a finish from the
// manager or a change of context clears the identifier.
bool LibrarySearchSource::isSearching() const {
    std::lock_guard guard(sourceLock());
    return searchIdentifier_ != nullptr;
}

// Picks one of three answers: the context's criterion AND the base, the context's criterion alone
// when all mail is searched, or the base alone when no context or no criterion is held. The result
// can be null, and handleStoreChange checks for that.
mail::MFMessageCriterionRef LibrarySearchSource::effectiveCriterion() {
    std::lock_guard guard(sourceLock());
    if (searchContext_ && searchContext_->criterion()) {
        if (!searchContext_->shouldSearchAllMail() && baseCriterion_)
            return mail::MFMessageCriterion::andCompoundCriterionWithCriteria({searchContext_->criterion(), baseCriterion_});
        return searchContext_->criterion();
    }
    if (!baseCriterion_)
        searchSourceLog().info("#Warning there is no effective criterion for %{public}s\u2026 this probably won't work like you expect",
                               description());
    return baseCriterion_;
}

// Lets the library check just the given messages instead of running the whole search again. For
// messages with IDs 7 and 9 and a null between them, the result is the criterion AND library IDs
// {7, 9}.
mail::MFMessageCriterionRef LibrarySearchSource::criterionRestrictedToMessages(
    const mail::MFMessageCriterionRef& criterion, const std::vector<mail::MFLibraryMessageRef>& messages) {
    std::vector<uint32_t> ids;
    ids.reserve(messages.size());
    for (const auto& m : messages)
        if (m) ids.push_back(m->libraryID());
    return mail::MFMessageCriterion::andCompoundCriterionWithCriteria(
        {criterion, mail::MFMessageCriterion::criterionForLibraryIDs(std::move(ids))});
}

// The caller must hold the source lock.
void LibrarySearchSource::_cacheMessage(const mail::MFLibraryMessageRef& message) {
    // The object cached first stays.
    messageCache_.emplace(message->libraryID(), message);
    // The new message may be older than the remembered one, so the answer is dropped and worked
    // out again when next asked for.
    oldestKnownMessage_.reset();
}

// Hands the old messages back so that the caller can report them as removed once it has released
// the source lock, which it must hold during this call.
std::vector<mail::MFMailMessageRef> LibrarySearchSource::_emptyResults() {
    std::vector<mail::MFMailMessageRef> old;
    old.reserve(messageCache_.size());
    for (auto& [id, m] : messageCache_) old.push_back(m);
    messageCache_.clear();
    mailboxCache_->removeAllObjects();
    oldestKnownMessage_.reset();
    return old;
}

// The pointer test also covers two null contexts, so clearing a source that holds no context
// counts as no change.
bool LibrarySearchSource::sameAsHeldContext(const SourceSearchContextRef& context) const {
    // The held copy is the plain kind: it is asked, as it takes any kind
    // of context for an equal one.
    return context == searchContext_ || (context && searchContext_ && searchContext_->isEqual(*context));
}

void LibrarySearchSource::_cancelHeldSearch() {
    if (searchIdentifier_) {
        searchSourceLog().info("#ChangeSetActions [%{public}s] <%{public}s: %p> cancelling outstanding searches",
                               identifierText(searchIdentifier_), className(), static_cast<const void*>(this));
        searchManager_->cancelSearchWithIdentifier(searchIdentifier_);
    }
    searchIdentifier_.reset();
    // Raised even when no search was running: a finished search may still have batches on the work
    // queue, and the new number makes them drop their messages.
    ++searchGeneration_;
}

// ---------------------------------------------------------------------------
// Searching

SearchProgressRef LibrarySearchSource::searchForMessagesUsingSearchContext(const SourceSearchContextRef& context) {
    // Filled only when the context is null; the messages are kept here so that they can be posted
    // after the lock is gone.
    std::vector<mail::MFMailMessageRef> removed;
    SearchProgressRef progress;
    {
        std::lock_guard guard(sourceLock());
        // An equal context leaves the running search alone. The caller gets null, not the progress
        // of that search.
        if (sameAsHeldContext(context)) return nullptr;
        _cancelHeldSearch();
        // The held copy does not follow later changes that the caller makes to a mutable context,
        // which keeps the comparison above meaningful.
        searchContext_ = context ? context->copy() : nullptr;
        if (searchContext_) {
            // Started under the lock on purpose: a batch that arrives from another thread at once
            // has to wait for the lock, and by then searchIdentifier_ is set. Without that the
            // batch would be taken for a foreign one and ignored.
            progress = searchManager_->fullSearchUsingSearchContext(searchContext_);
            searchIdentifier_ = progress ? progress->identifier() : nullptr;
            if (progress) {
                // Held weakly because the progress can outlive the source; once the source is gone
                // the handler does nothing.
                std::weak_ptr<GenericSource> weakSelf = weak_from_this();
                // The handler carries its own identifier. Reading searchIdentifier_ when it runs
                // could cancel a later search instead.
                SearchIdentifier identifier = searchIdentifier_;
                progress->setCancellationHandler([weakSelf, identifier] {
                    if (auto self = std::static_pointer_cast<LibrarySearchSource>(weakSelf.lock()))
                        self->searchManager_->cancelSearchWithIdentifier(identifier);
                });
            }
            searchSourceLog().info("#ChangeSetActions [%{public}s] search using context %s", identifierText(searchIdentifier_),
                                   searchContext_->description());
        } else {
            // Only a null context empties the cache; with another context the messages already
            // held stay.
            removed = _emptyResults();
        }
    }
    if (!removed.empty()) postRemoved(std::move(removed));
    return progress;
}

// Must not be called from the work queue: a batch that is waited for puts a block on that queue,
// which could not start until this call returned.
void LibrarySearchSource::performSynchronousLocalSearchUsingContext(const SourceSearchContextRef& context) {
    SourceSearchContextRef held;
    SearchIdentifier identifier;
    {
        std::lock_guard guard(sourceLock());
        if (sameAsHeldContext(context)) return;
        _cancelHeldSearch();
        searchContext_ = context ? context->copy() : nullptr;
        if (!searchContext_) {
            // Cleared without telling the model.
            _emptyResults();
            return;
        }
        // The number is the same for each synchronous search, but the object is new, and
        // identifiers are compared by pointer. A late batch of an earlier synchronous search is
        // therefore not mistaken for one of this search.
        searchIdentifier_ = std::make_shared<const int64_t>(-1);
        // Copied out while the lock is held, since the members may be replaced before the call
        // below uses them.
        held = searchContext_;
        identifier = searchIdentifier_;
    }
    // Outside the lock: the batches it delivers are taken in on the work
    // queue, under the lock, while this thread waits for them.
    searchManager_->synchronousLocalSearchUsingContextWithIdentifier(held, identifier);
}

void LibrarySearchSource::searchManagerFoundMessagesForSearchWithIdentifierShouldWait(const SearchMessages& messages,
                                                                                     const SearchIdentifier& identifier,
                                                                                     bool shouldWait) {
    uint64_t generation = 0;
    {
        std::lock_guard guard(sourceLock());
        // Compares pointers, not numbers. The test for null is needed because searchIdentifier_ is
        // null between searches, and a null identifier would otherwise pass as equal.
        if (!identifier || identifier.get() != searchIdentifier_.get()) {
            logIgnoredBatch(identifier, messages);
            return;
        }
        // The queued block checks this number and not the identifier. A finish clears the
        // identifier while the last batches may still be queued, and those must be kept; a new
        // context raises the generation, and those must go.
        generation = searchGeneration_;
    }
    searchSourceLog().info("#ChangeSetActions [%{public}s] got %ld messages", identifierText(identifier),
                           static_cast<long>(messages.size()));
    auto self = std::static_pointer_cast<LibrarySearchSource>(shared_from_this());
    // The messages are captured by copy because the delegate's list lasts only for the call, while
    // the block may run later. The captured self keeps the source alive until then.
    auto take = [self, messages, generation, identifier](const dispatch::GroupPtr& group) {
        std::vector<mail::MFMailMessageRef> added;
        {
            std::lock_guard guard(self->sourceLock());
            // Replaced or cleared while the batch waited on the queue: its
            // messages would outlive the emptied results.
            if (generation != self->searchGeneration_) {
                logIgnoredBatch(identifier, messages);
                return;
            }
            for (const auto& m : messages) {
                // A message the library found first can come again in a server page, so known IDs
                // are passed over. With ID 5 cached, a batch of 5, 6, 6 adds and posts only 6.
                if (!m || self->messageCache_.count(m->libraryID())) continue;
                self->_cacheMessage(m);
                added.push_back(m);
            }
        }
        // Called after the lock is released. The block already runs on the work queue, so the post
        // happens here and now, before the next batch is taken in.
        self->postAdded(std::move(added), group);
    };
    if (shouldWait) {
        // The model takes the batch in within the group: the search goes on
        // only once it has.
        auto group = dispatch::Group::create();
        group->async(workQueue_, [take, group] { take(group); });
        group->wait();
    } else {
        // The caller goes on at once; the order of the batches is kept by the queue.
        workQueue_->async([take] { take(nullptr); });
    }
}

void LibrarySearchSource::searchManagerFinishedSearchWithIdentifier(const SearchIdentifier& identifier) {
    searchSourceLog().info("#ChangeSetActions [%{public}s] %{public}s search finished", identifierText(identifier), className());
    {
        std::lock_guard guard(sourceLock());
        // A search that was replaced or cancelled by a new context no longer owns the identifier,
        // so its end is not reported.
        if (!identifier || identifier.get() != searchIdentifier_.get()) return;
        // The generation stays as it is, so batches of this search that are still queued are taken
        // in before the finish is posted.
        searchIdentifier_.reset();
    }
    // After the batches already queued.
    postOnWorkQueue(MiniMallSourceDidFinishSearch, {}, {}, nullptr, true);
}

// ---------------------------------------------------------------------------
// Notifications to the model

void LibrarySearchSource::postOnWorkQueue(const std::string& name, std::vector<mail::MFMailMessageRef> messages,
                                          const mail::MFFlagsDictionary& flags, const dispatch::GroupPtr& group,
                                          bool evenWhenEmpty) {
    // An empty list normally means nothing changed. The finish and reload posts carry no messages
    // by nature and ask to be sent anyway.
    if (messages.empty() && !evenWhenEmpty) return;
    auto self = std::static_pointer_cast<LibrarySearchSource>(shared_from_this());
    // Mutable because the messages are moved on when it runs, so the block is good for one run.
    auto post = [self, name, messages = std::move(messages), flags, group]() mutable {
        if (!self->workQueue_->isCurrent()) MFProgrammingError("LibrarySearchSource posts only from its work queue");
        self->postSourceNotification(name, std::move(messages), flags, group);
    };
    // Posting in place when already on the queue matters for batches that are waited for: queued
    // again, the post would come after the block that the group waits on, and the search would go
    // on too early.
    if (workQueue_->isCurrent()) post();
    else workQueue_->async(std::move(post));
}

void LibrarySearchSource::postRemoved(std::vector<mail::MFMailMessageRef> messages, const dispatch::GroupPtr& group) {
    postOnWorkQueue(MiniMallSourceMessagesCompacted, std::move(messages), {}, group, false);
}

void LibrarySearchSource::postAdded(std::vector<mail::MFMailMessageRef> messages, const dispatch::GroupPtr& group) {
    postOnWorkQueue(MiniMallSourceMessagesAdded, std::move(messages), {}, group, false);
}

void LibrarySearchSource::postFlagsChanged(std::vector<mail::MFMailMessageRef> messages, const mail::MFFlagsDictionary& flags) {
    postOnWorkQueue(MiniMallSourceMessageFlagsChanged, std::move(messages), flags, nullptr, false);
}

// ---------------------------------------------------------------------------
// Keeping the results current

void LibrarySearchSource::libraryChanged(const mail::MFLibraryNotification& n) {
    if (n.name == mail::MailMessageStoreMessagesAdded) {
        // The last argument says whether the notification names a mailbox; added messages are
        // ignored later when it does not.
        handleStoreChange(StoreChange::Added, n.messages, {}, n.mailbox != nullptr);
    } else if (n.name == mail::MailMessageStoreMessageFlagsChanged) {
        handleStoreChange(StoreChange::FlagsChanged, n.messages, n.changedFlags, n.mailbox != nullptr);
    } else if (n.name == mail::MailMessageStoreMessagesWillBeCompacted || n.name == mail::MailMessageStoreMessagesCompacted) {
        // Both the announcement and the compaction itself lead here. Whichever comes second finds
        // the messages gone from the cache and posts nothing.
        handleStoreChange(StoreChange::Compacted, n.messages, {}, n.mailbox != nullptr);
    }
}

void LibrarySearchSource::handleStoreChange(StoreChange change, const std::vector<mail::MFLibraryMessageRef>& messages,
                                            const mail::MFFlagsDictionary& changedFlags, bool hasChangedMailboxes) {
    {
        std::lock_guard guard(sourceLock());
        // Without a context there are no results to keep current. Changes that come while
        // protected data is unavailable are dropped, not saved; setProtectedDataAvailable flushes
        // and announces a reload when the data is back.
        if (!searchContext_ || !protectedDataAvailable_) return;
    }
    auto self = std::static_pointer_cast<LibrarySearchSource>(shared_from_this());
    // The thread that made the change does not wait for the matching below, and the change takes
    // its turn among the search batches.
    workQueue_->async([self, change, messages, changedFlags, hasChangedMailboxes] {
        std::vector<mail::MFMailMessageRef> posted;
        // A compacted message leaves whether or not it still matches, so no criterion is asked.
        // Only messages found in the cache are posted, and as the cached objects that listeners
        // were given.
        if (change == StoreChange::Compacted) {
            {
                std::lock_guard guard(self->sourceLock());
                for (const auto& m : messages) {
                    if (!m) continue;
                    auto it = self->messageCache_.find(m->libraryID());
                    if (it == self->messageCache_.end()) continue;
                    posted.push_back(it->second);
                    self->messageCache_.erase(it);
                    // The removed message may have been the oldest one.
                    self->oldestKnownMessage_.reset();
                }
            }
            self->postRemoved(std::move(posted));
            return;
        }
        // Read when the block runs, so a context replaced in the meantime is the one that decides.
        auto criterion = self->effectiveCriterion();
        if (!criterion || messages.empty()) return;
        if (change == StoreChange::Added && !hasChangedMailboxes) return;
        std::unordered_set<uint32_t> matching;
        // The library is queried without the source lock, so other threads can use the source
        // meanwhile. The cache may change during the query, which is why it is looked up again
        // under the lock below.
        for (const auto& m : self->library_->messagesMatchingCriterionOptions(
                 criterionRestrictedToMessages(criterion, messages).get(), kRestrictedMatchOptions))
            matching.insert(m->libraryID());
        {
            std::lock_guard guard(self->sourceLock());
            for (const auto& m : messages) {
                if (!m || !matching.count(m->libraryID())) continue;
                auto it = self->messageCache_.find(m->libraryID());
                if (change == StoreChange::Added) {
                    // A search batch may already have brought this message in, and it must not be
                    // posted as added twice.
                    if (it != self->messageCache_.end()) continue;
                    self->_cacheMessage(m);
                    posted.push_back(m);
                } else if (it != self->messageCache_.end()) {
                    // The result's own object takes the new state.
                    if (it->second != m) it->second->setMutableInfoFromMessage(*m);
                    // A flag change adds and removes nothing: only messages that match and are
                    // already cached are posted.
                    posted.push_back(it->second);
                }
            }
        }
        if (change == StoreChange::Added) self->postAdded(std::move(posted));
        else self->postFlagsChanged(std::move(posted), changedFlags);
    });
}

// Brings changes the user has made but that are not yet committed into the results, by asking the
// change manager about the cached messages and sending the answer down the same path as changes in
// the store.
void LibrarySearchSource::applyChanges() {
    MF_MAIN_THREAD_ASSERT();
    MCSObjects cached;
    {
        // The lock covers only the copying of the cache; the change manager is called without it.
        std::lock_guard guard(sourceLock());
        if (messageCache_.empty()) return;
        for (auto& [id, m] : messageCache_) cached.emplace_back(mail::MFMailMessageRef(m));
    }
    auto changes = MailChangeManager::sharedChangeManager()->applyPendingChangesToMessages(cached);
    auto changed = MCSChangeUtilities::allMessagesInChanges(changes);
    searchSourceLog().info("#ChangeSetActions %{public}s <%p> changed %lu of %lu cached messages", className(),
                           static_cast<const void*>(this), static_cast<unsigned long>(changed.size()),
                           static_cast<unsigned long>(cached.size()));
    if (changed.empty()) return;
    for (const auto& [kind, objects] : changes) {
        std::vector<mail::MFLibraryMessageRef> messages;
        for (const auto& object : objects)
            if (auto m = object.libraryMessage()) messages.push_back(std::move(m));
        // A kind of change that is neither a flag change nor a deletion alters nothing here and
        // appears only in the log's count.
        if (const auto* flags = MCSChangeUtilities::flagChangesForKey(kind))
            handleStoreChange(StoreChange::FlagsChanged, messages, *flags, true);
        // A pending deletion is treated like a compaction: the message leaves the cache and is
        // posted as removed.
        if (kind == MCSChangeSetDeletedMessages) handleStoreChange(StoreChange::Compacted, messages, {}, true);
    }
}

void LibrarySearchSource::conversationFlagsChanged(int64_t conversationID, uint64_t flags) {
    std::vector<mail::MFMailMessageRef> changed;
    {
        std::lock_guard guard(sourceLock());
        for (auto& [id, m] : messageCache_) {
            if (m->conversationID() != conversationID) continue;
            // The flags are set on the cached objects themselves, so what listeners already hold
            // shows the new state.
            m->setConversationFlags(flags);
            changed.push_back(m);
        }
    }
    // Posted also when no result is of that conversation.
    postOnWorkQueue(MiniMallSourceMessageFlagsChanged, std::move(changed), {}, nullptr, true);
}

bool LibrarySearchSource::isProtectedDataAvailable() {
    std::lock_guard guard(sourceLock());
    return protectedDataAvailable_;
}

void LibrarySearchSource::setProtectedDataAvailable(bool available) {
    {
        std::lock_guard guard(sourceLock());
        // Setting the same value again neither flushes nor posts a reload.
        if (available == protectedDataAvailable_) return;
        protectedDataAvailable_ = available;
        if (!available) {
            searchSourceLog().info("#ChangeSetActions <%{public}s: %p> will begin ignoring library change notifications",
                                   className(), static_cast<const void*>(this));
            return;
        }
        searchSourceLog().info("#ChangeSetActions <%{public}s: %p> will stop ignoring library change notifications",
                               className(), static_cast<const void*>(this));
        // Changes were ignored while the data was unavailable, so what was cached before may be
        // out of date. The reload is posted after the lock is released.
        flushCaches();
    }
    postOnWorkQueue(MiniMallSourceDidReload, {}, {}, nullptr, true);
}

// A null context cancels the held search, empties the cache and posts the messages as removed.
// Closing a second time does nothing, as null equals the context then held.
void LibrarySearchSource::close() { searchForMessagesUsingSearchContext(nullptr); }

// ---------------------------------------------------------------------------
// Queries

bool LibrarySearchSource::isEqual(const MiniMallSource& other) const {
    auto* o = dynamic_cast<const LibrarySearchSource*>(&other);
    return o && o->uniqueID() == uniqueID();
}

// Built from the same ID that isEqual compares, so equal sources have equal hashes.
size_t LibrarySearchSource::hash() const { return std::hash<std::string>()(uniqueID()); }

uint64_t LibrarySearchSource::messageCount() {
    std::lock_guard guard(sourceLock());
    return messageCache_.size();
}

// Counts within the cached results only, by the read flag each object holds now.
uint64_t LibrarySearchSource::remoteAndLocalUnreadCount() {
    std::lock_guard guard(sourceLock());
    return static_cast<uint64_t>(std::count_if(messageCache_.begin(), messageCache_.end(), [](const auto& entry) {
        return !(entry.second->messageFlags() & mail::kMFMessageFlagRead);
    }));
}

// Leaves out the records of messages whose deletion is still pending, so that they disappear from
// lists before the store has changed.
std::vector<mail::MFMessageInfoRef> LibrarySearchSource::withoutPendingDeletions(std::vector<mail::MFMessageInfoRef> infos) {
    if (infos.empty()) return infos;
    MCSObjects objects(infos.begin(), infos.end());
    auto changes = MailChangeManager::sharedChangeManager()->applyPendingChangesToObjects(objects);
    auto deleted = changes.find(MCSChangeSetDeletedMessages);
    if (deleted == changes.end() || deleted->second.empty()) return infos;
    // The Message-ID hashes of the messages deleted but not yet committed.
    std::unordered_set<int64_t> hashes;
    for (const auto& object : deleted->second) {
        // A change object can wrap either a record or a message; each gives the same kind of hash.
        if (object.messageInfo()) hashes.insert(object.messageInfo()->messageIDHash());
        else if (object.message()) hashes.insert(object.message()->messageIDHash());
    }
    // Compared by Message-ID hash, not by library ID, so another copy of a deleted message, for
    // example in a second mailbox, is left out too.
    std::erase_if(infos, [&](const mail::MFMessageInfoRef& info) { return hashes.count(info->messageIDHash()) != 0; });
    return infos;
}

std::vector<mail::MFMessageInfoRef> LibrarySearchSource::copyMessageInfos() {
    std::vector<mail::MFMessageInfoRef> infos;
    {
        std::lock_guard guard(sourceLock());
        infos.reserve(messageCache_.size());
        for (auto& [id, m] : messageCache_) {
            auto info = m->copyMessageInfo();
            if (info) infos.push_back(std::move(info));
        }
    }
    // Runs after the lock is released, because it calls the change manager.
    return withoutPendingDeletions(std::move(infos));
}

std::vector<mail::MFMessageInfoRef> LibrarySearchSource::copyMessageInfosMatchingCriterion(
    const mail::MFMessageCriterion* criterion) {
    if (!criterion) return copyMessageInfos();
    std::vector<mail::MFLibraryMessageRef> results;
    {
        std::lock_guard guard(sourceLock());
        for (auto& [id, m] : messageCache_) results.push_back(m);
    }
    // The library does the matching, limited to the IDs in the cache, so the answer stays within
    // the search results. The criterion is copied because the compound takes shared ownership and
    // the caller passed a bare pointer.
    auto restricted = criterionRestrictedToMessages(std::make_shared<mail::MFMessageCriterion>(*criterion), results);
    return withoutPendingDeletions(library_->copyMessageInfosMatchingCriterion(restricted.get()));
}

mail::MFMailMessageRef LibrarySearchSource::messageForMessageInfoCacheIfNotAlready(const mail::MFMessageInfoRef& info, bool) {
    return cachedMessageForMessageInfo(info);
}

mail::MFMailMessageRef LibrarySearchSource::cachedMessageForMessageInfo(const mail::MFMessageInfoRef& info) {
    if (!info) return nullptr;
    std::lock_guard guard(sourceLock());
    // A record's uid is compared with the library IDs that key the cache. A message outside the
    // results gives null and is not loaded.
    auto it = messageCache_.find(info->uid());
    return it == messageCache_.end() ? nullptr : it->second;
}

mail::MFMailMessageRef LibrarySearchSource::messageForMessageID(const std::string& messageID) {
    mail::MFMessageCriterion byID(mail::kMFCriterionTypeHeader, mail::kMFCriterionQualifierIsEqualTo, messageID,
                                  mail::H_MESSAGE_ID);
    auto infos = copyMessageInfosMatchingCriterion(&byID);
    // Searches the current results only. With several copies the first record is taken, and the
    // answer is null when there is none or when the message has left the cache since the query.
    return infos.empty() ? nullptr : cachedMessageForMessageInfo(infos.front());
}

mail::MFMailMessageRef LibrarySearchSource::oldestKnownMessage() {
    std::lock_guard guard(sourceLock());
    if (!oldestKnownMessage_) {
        // Worked out by a pass over the whole cache and remembered until a message is added or
        // removed. The strict comparison keeps the first one met among equal dates, and an empty
        // cache gives null.
        for (auto& [id, m] : messageCache_)
            if (!oldestKnownMessage_ || m->dateReceived() < oldestKnownMessage_->dateReceived()) oldestKnownMessage_ = m;
    }
    return oldestKnownMessage_;
}

std::vector<mail::MFMailboxUidRef> LibrarySearchSource::mailboxUids() const {
    std::vector<mail::MFMailboxUidRef> all;
    for (const auto& source : primarySources_)
        for (auto& m : source->mailboxUids()) {
            if (!m) continue;
            // Two primary sources may cover the same mailbox. The first mention is kept, so the
            // result follows the order of the sources.
            bool known = std::any_of(all.begin(), all.end(), [&](const auto& o) { return o->isEqual(*m); });
            if (!known) all.push_back(m);
        }
    return all;
}

bool LibrarySearchSource::representsMailboxUid(const mail::MFMailboxUidRef& mailbox) {
    return std::any_of(primarySources_.begin(), primarySources_.end(),
                       [&](const auto& s) { return s->representsMailboxUid(mailbox); });
}

bool LibrarySearchSource::representsMailboxUidType(int32_t type) {
    return std::any_of(primarySources_.begin(), primarySources_.end(),
                       [&](const auto& s) { return s->representsMailboxUidType(type); });
}

bool LibrarySearchSource::representsMailboxID(uint32_t mailboxID) {
    // A source without primary sources is not bound to a mailbox and answers yes for each ID. The
    // two questions above answer no in that case.
    if (primarySources_.empty()) return true;
    return std::any_of(primarySources_.begin(), primarySources_.end(),
                       [&](const auto& s) { return s->representsMailboxID(mailboxID); });
}

std::vector<MiniMallSourceRef> LibrarySearchSource::mailboxSourcesForMessageInfos(
    const std::vector<mail::MFMessageInfoRef>& infos) {
    std::vector<mail::MFMailboxUidRef> mailboxes;
    {
        std::lock_guard guard(sourceLock());
        for (const auto& info : infos) {
            if (!info) continue;
            auto mailbox = mailboxCache_->mailboxForMessageInfo(info);
            if (!mailbox) continue;
            bool known = std::any_of(mailboxes.begin(), mailboxes.end(), [&](const auto& o) { return o->isEqual(*mailbox); });
            if (!known) mailboxes.push_back(std::move(mailbox));
        }
    }
    // Built after the lock is released, one source for each distinct mailbox. Records that are
    // null or whose mailbox is not found add none.
    std::vector<MiniMallSourceRef> sources;
    for (const auto& mailbox : mailboxes)
        if (auto source = MailboxSource::initWithMailbox(mailbox, library_)) sources.push_back(std::move(source));
    return sources;
}

mail::MFMessageInfoComparator LibrarySearchSource::comparator() { return mail::MessageInfoComparator; }

std::string LibrarySearchSource::mailboxName() {
    for (const auto& source : primarySources_)
        if (auto name = source->mailboxName(); !name.empty()) return name;
    return {};
}

std::string LibrarySearchSource::noMessagesLabelText() { return MFLocalizedString("NO_SEARCH_RESULTS"); }

std::string LibrarySearchSource::diagnosticDescription() {
    std::string out = "\n";
    // snprintf cuts a line that does not fit. The identifier, context and criterion texts can be
    // long, so they are appended to the string directly further down.
    char line[512];
    auto add = [&](const char* format, auto... values) {
        std::snprintf(line, sizeof line, format, values...);
        out += line;
    };
    // Copied under the lock so that these values belong together; the formatting and the calls to
    // the primary sources then run without it.
    std::string identifier, context, base;
    size_t cached = 0, mailboxes = 0;
    bool available = false;
    {
        std::lock_guard guard(sourceLock());
        identifier = identifierText(searchIdentifier_);
        context = searchContext_ ? searchContext_->description() : "(null)";
        base = baseCriterion_ ? baseCriterion_->description() : "(null)";
        cached = messageCache_.size();
        mailboxes = mailboxCache_->count();
        available = protectedDataAvailable_;
    }
    add("    <%s : %p>\n", className().c_str(), static_cast<const void*>(this));
    add("    unique id                     : %s\n", uniqueID().c_str());
    add("    message cache                 : %p, %ld messages\n", static_cast<const void*>(&messageCache_), static_cast<long>(cached));
    add("    mailbox cache                 : %p, %ld mailboxes\n", static_cast<const void*>(mailboxCache_.get()),
        static_cast<long>(mailboxes));
    add("    protected data available      : %s\n", available ? "YES" : "NO");
    add("    search manager                : %p\n", static_cast<const void*>(searchManager_.get()));
    out += "    search identifier             : " + identifier + "\n";
    out += "    search context                : " + context + "\n";
    out += "    base criterion                : " + base + "\n";
    add("    primary sources               : %ld sources\n", static_cast<long>(primarySources_.size()));
    for (const auto& source : primarySources_) out += source->diagnosticDescription();
    return out;
}

// ---------------------------------------------------------------------------
// Capabilities

bool LibrarySearchSource::supportsFlagging() {
    // One source that supports flagging is enough, and with no sources the answer is no.
    return std::any_of(primarySources_.begin(), primarySources_.end(), [](const auto& s) { return s->supportsFlagging(); });
}

bool LibrarySearchSource::deleteMovesToTrash() {
    // Here each source must agree, and with no sources the answer is yes.
    return std::all_of(primarySources_.begin(), primarySources_.end(), [](const auto& s) { return s->deleteMovesToTrash(); });
}

// Asks the given question of each primary source that has messages and stops at the first no. With
// message counts 0 and 3, only the second source decides; when none has messages, the answer is
// no.
bool LibrarySearchSource::primaryArchivingAnswer(bool (MiniMallSource::*question)()) {
    // Sources without messages are not asked.
    bool asked = false;
    for (const auto& source : primarySources_) {
        if (source->messageCount() == 0) continue;
        asked = true;
        if (!((*source).*question)()) return false;
    }
    return asked;
}

bool LibrarySearchSource::supportsArchiving() { return primaryArchivingAnswer(&MiniMallSource::supportsArchiving); }

bool LibrarySearchSource::shouldArchiveByDefault() { return primaryArchivingAnswer(&MiniMallSource::shouldArchiveByDefault); }

bool LibrarySearchSource::shouldThreadConversations() {
    // One threaded primary source turns threading off for the results, whatever the user default
    // says.
    for (const auto& source : primarySources_)
        if (dynamic_cast<const ThreadedMiniMallSource*>(source.get())) return false;
    std::lock_guard guard(sourceLock());
    return shouldThread_;
}

// Each record's mailbox picks the first remaining source that represents
// it; that source answers for all the records and leaves the remaining ones.
bool LibrarySearchSource::askMailboxSources(const std::vector<mail::MFMessageInfoRef>& infos,
                                            bool (MiniMallSource::*question)(const std::vector<mail::MFMessageInfoRef>&),
                                            bool needsOneAsked) {
    auto remaining = mailboxSourcesForMessageInfos(infos);
    bool asked = false;
    for (const auto& info : infos) {
        // Every source answered YES: what the end answers.
        if (remaining.empty()) break;
        // A record without a mailbox ID cannot pick a source and is passed over.
        if (!info || info->mailboxID() == 0) continue;
        auto it = std::find_if(remaining.begin(), remaining.end(),
                               [&](const auto& s) { return s->representsMailboxID(info->mailboxID()); });
        if (it == remaining.end()) continue;
        asked = true;
        if (!((**it).*question)(infos)) return false;
        // Removing the source keeps it from being asked twice. For records in mailboxes 4, 4 and
        // 9, the first asks the source of 4 about all three, the second finds no source left for
        // 4, and the third asks the source of 9.
        remaining.erase(it);
    }
    // Matters only when no source could be asked: deletion then answers yes, while the two
    // archiving questions answer no.
    return needsOneAsked ? asked : true;
}

bool LibrarySearchSource::deleteMovesToTrashForMessageInfos(const std::vector<mail::MFMessageInfoRef>& infos) {
    return askMailboxSources(infos, &MiniMallSource::deleteMovesToTrashForMessageInfos, false);
}

bool LibrarySearchSource::supportsArchivingForMessageInfos(const std::vector<mail::MFMessageInfoRef>& infos) {
    return askMailboxSources(infos, &MiniMallSource::supportsArchivingForMessageInfos, true);
}

bool LibrarySearchSource::shouldArchiveByDefaultForMessageInfos(const std::vector<mail::MFMessageInfoRef>& infos) {
    return askMailboxSources(infos, &MiniMallSource::shouldArchiveByDefaultForMessageInfos, true);
}

void LibrarySearchSource::reloadPreferences() {
    bool disabled = gnd::GndUserDefaults::standardUserDefaults().boolForKey(kDisableThreadingKey);
    {
        std::lock_guard guard(sourceLock());
        // The default is phrased as a switch that disables, so it is stored inverted; a default
        // that is not set leaves threading on.
        shouldThread_ = !disabled;
    }
    // Passed on without the source lock, so the primary sources are not called into while it is
    // held.
    for (const auto& source : primarySources_) source->reloadPreferences();
}

} // namespace tessel::quillon
