/*
 * Keeps a live list of the library messages that match a search and announces what joins or leaves
 * it. A request freezes its context, cancels the search before it and passes the work to a search
 * manager, which delivers batches back through the delegate methods. A batch counts only while its
 * identifier is the very object held as current, so clearing that identifier is what shuts out
 * late results. Library notifications then keep the list in step. The source lock guards the
 * context, identifier, progress and list, and notifications are posted after it is released here.
 */
#include "mail/app/model/search_services.h"

#include <algorithm>
#include <cstdio>

#include "mail/app/background/mf_programming_error.h"
#include "mail/app/model/message_to_mailbox_uid_cache.h"
#include "platform/log/log.h"

namespace tessel::quillon {
namespace {

const log::Logger& searchSourceLog() {
    static const log::Logger logger("com.corvex.mail", "LibrarySearchSource");
    return logger;
}

std::string identifierText(const SearchIdentifier& identifier) {
    return identifier ? std::to_string(*identifier) : std::string("(null)");
}

} // namespace

// ---------------------------------------------------------------------------
// LibrarySearchSource

std::shared_ptr<LibrarySearchSource> LibrarySearchSource::initWithLibraryPrimarySources(
    mail::MFMailMessageLibraryRef library, std::vector<MiniMallSourceRef> primarySources) {
    MF_PARAMETER_ASSERT(library);
    return std::shared_ptr<LibrarySearchSource>(new LibrarySearchSource(std::move(library), std::move(primarySources)));
}

LibrarySearchSource::LibrarySearchSource(mail::MFMailMessageLibraryRef library, std::vector<MiniMallSourceRef> primarySources)
    : library_(std::move(library)), primarySources_(std::move(primarySources)) {
    MF_PARAMETER_ASSERT(library_);
    // Sources without a criterion are passed over. With criteria A and B the base becomes "A or
    // B", with A alone it is A itself, and with none baseCriterion_ stays null.
    std::vector<mail::MFMessageCriterionRef> criteria;
    for (const auto& source : primarySources_) {
        if (!source) continue;
        if (auto c = source->equivalentCriterion()) criteria.push_back(std::move(c));
    }
    if (criteria.size() == 1) {
        baseCriterion_ = criteria.front();
    } else if (!criteria.empty()) {
        baseCriterion_ = mail::MFMessageCriterion::orCompoundCriterionWithCriteria(std::move(criteria));
    }
    // The members are set before the observer below is added, since a notification may arrive at
    // once and libraryChanged reads baseCriterion_.
    mailboxCache_ = std::make_shared<MessageToMailboxUidCache>(library_);
    // The library posts on the thread of each change, also while this source
    // is being destroyed on another.
    libraryToken_ = library_->addObserver(guardedCall<LibrarySearchSource>(
        [](LibrarySearchSource& source, const mail::MFLibraryNotification& n) { source.libraryChanged(n); }));
}

LibrarySearchSource::~LibrarySearchSource() {
    // Order matters: guarded calls are shut off first, so no notification runs into a source being
    // torn down; then the observer goes and the running search is cancelled.
    stopGuardedCalls();
    if (libraryToken_) library_->removeObserver(libraryToken_);
    cancelCurrentSearch();
}

SourceSearchContextRef LibrarySearchSource::currentSearchContext() const {
    std::lock_guard<std::recursive_mutex> guard(sourceLock());
    return context_;
}

// Joins what the primary sources cover with what the search asks for. Base B and context C give "B
// and C"; when one is missing the other stands alone; null means no limit.
mail::MFMessageCriterionRef LibrarySearchSource::effectiveCriterion() {
    auto context = currentSearchContext();
    mail::MFMessageCriterionRef contextCriterion = context ? context->criterion() : nullptr;
    if (baseCriterion_ && contextCriterion)
        return mail::MFMessageCriterion::andCompoundCriterionWithCriteria({baseCriterion_, contextCriterion});
    return contextCriterion ? contextCriterion : baseCriterion_;
}

// Two null contexts count as the same and a single null does not match. Otherwise isEqual decides,
// so an equal context in another object starts no new search.
bool LibrarySearchSource::contextIsCurrent(const SourceSearchContextRef& context) const {
    std::lock_guard<std::recursive_mutex> guard(sourceLock());
    if (!context || !context_) return context == context_;
    // The held context is immutable, so it takes a mutable one as its kind.
    return context_->isEqual(*context);
}

// Made on first use, because shared_from_this() needs a source already owned by a shared_ptr and
// cannot run in the constructor. The delegate is weak: a strong one would make source and manager
// keep each other alive.
SearchManagerRef LibrarySearchSource::searchManager() {
    std::lock_guard<std::recursive_mutex> guard(sourceLock());
    if (!manager_) {
        manager_ = SearchManager::initWithLibraryPrimarySources(library_, primarySources_);
        auto self = std::dynamic_pointer_cast<LibrarySearchSource>(shared_from_this());
        manager_->setDelegate(std::weak_ptr<SearchManagerDelegate>(self));
    }
    return manager_;
}

// The identifier is cleared under the lock before the manager hears of the cancel, so a batch
// still on its way no longer matches and is dropped. It reads manager_ directly because the
// destructor calls this, and searchManager() could need shared_from_this(), which no longer works
// there.
void LibrarySearchSource::cancelCurrentSearch() {
    SearchIdentifier identifier;
    SearchManagerRef manager;
    {
        std::lock_guard<std::recursive_mutex> guard(sourceLock());
        identifier = std::exchange(currentIdentifier_, nullptr);
        progress_.reset();
        manager = manager_;
    }
    if (manager && identifier) manager->cancelSearchWithIdentifier(identifier);
}

// Clears the list under the lock and reports the messages after it, so an observer that waits on
// another thread finds the lock free. An empty list posts nothing.
void LibrarySearchSource::emptySource() {
    std::vector<mail::MFMailMessageRef> removed;
    {
        std::lock_guard<std::recursive_mutex> guard(sourceLock());
        for (auto& [id, m] : messages_) removed.push_back(m);
        messages_.clear();
    }
    if (!removed.empty()) postSourceNotification(MiniMallSourceMessagesCompacted, std::move(removed));
}

// Swaps the whole list but reports only the difference. With 1, 2, 3 listed and 2, 3, 4 found, 1
// is posted as removed and then 4 as added; 2 and 3 cause no notification but now point to the
// objects in found.
void LibrarySearchSource::replaceListedMessages(std::map<uint32_t, mail::MFLibraryMessageRef> found) {
    std::vector<mail::MFMailMessageRef> added, removed;
    {
        std::lock_guard<std::recursive_mutex> guard(sourceLock());
        for (auto& [id, m] : messages_) {
            if (!found.count(id)) removed.push_back(m);
        }
        for (auto& [id, m] : found) {
            if (!messages_.count(id)) added.push_back(m);
        }
        messages_ = std::move(found);
    }
    if (!removed.empty()) postSourceNotification(MiniMallSourceMessagesCompacted, std::move(removed));
    if (!added.empty()) postSourceNotification(MiniMallSourceMessagesAdded, std::move(added));
}

void LibrarySearchSource::performSynchronousLocalSearchUsingContext(const SourceSearchContextRef& context) {
    if (contextIsCurrent(context)) return;
    cancelCurrentSearch();
    // The held context must be a copy: later changes the caller makes to its own must not reach
    // the one that new requests are compared with. A null context searches nothing, and the empty
    // result then clears the list.
    SourceSearchContextRef frozen = context ? context->copy() : nullptr;
    {
        std::lock_guard<std::recursive_mutex> guard(sourceLock());
        context_ = frozen;
        // One fixed identifier serves each synchronous search. The empty map made here tells the
        // found-messages delegate to gather instead of listing.
        currentIdentifier_ = synchronousIdentifier_;
        synchronousFound_.emplace();
    }
    // Its batches are gathered and listed at once, so that what the list
    // shows changes by what differs.
    if (frozen) searchManager()->synchronousLocalSearchUsingContextWithIdentifier(frozen, synchronousIdentifier_);
    std::map<uint32_t, mail::MFLibraryMessageRef> found;
    {
        std::lock_guard<std::recursive_mutex> guard(sourceLock());
        if (synchronousFound_) found = std::move(*synchronousFound_);
        synchronousFound_.reset();
        // Another thread may have begun a full search meanwhile; its identifier must stay, so only
        // the synchronous one is cleared.
        if (currentIdentifier_ == synchronousIdentifier_) currentIdentifier_ = nullptr;
    }
    replaceListedMessages(std::move(found));
}

// Starts a full search and returns its progress. Null comes back for a null context, which also
// ends the search and clears the list, for one equal to the held context, and when the manager
// gives no progress.
SearchProgressRef LibrarySearchSource::searchForMessagesUsingSearchContext(const SourceSearchContextRef& context) {
    if (!context) {
        cancelCurrentSearch();
        {
            std::lock_guard<std::recursive_mutex> guard(sourceLock());
            context_.reset();
        }
        emptySource();
        return nullptr;
    }
    if (contextIsCurrent(context)) return nullptr;
    cancelCurrentSearch();
    SourceSearchContextRef frozen = context->copy();
    {
        std::lock_guard<std::recursive_mutex> guard(sourceLock());
        context_ = frozen;
    }
    // A new search lists only its own results; one that skips the library
    // only adds to what is listed (a conversation loading older messages
    // keeps the ones it has).
    if (!frozen->shouldSkipLocalSearch()) emptySource();
    auto manager = searchManager();
    SearchProgressRef progress;
    {
        // Batches of the new search may come before the identifier is kept:
        // the lock holds them back until then.
        std::lock_guard<std::recursive_mutex> guard(sourceLock());
        progress = manager->fullSearchUsingSearchContext(frozen);
        if (!progress) return nullptr;
        currentIdentifier_ = progress->identifier();
        progress_ = progress;
    }
    // Cancelling the progress (the client, or the server half's time-out)
    // ends the search.
    std::weak_ptr<SearchManager> weakManager = manager;
    // Weak, like the manager above: this source holds the progress and the progress holds the
    // handler, so strong references would form a cycle.
    std::weak_ptr<LibrarySearchSource> weakSelf = std::dynamic_pointer_cast<LibrarySearchSource>(shared_from_this());
    SearchIdentifier identifier = progress->identifier();
    progress->setCancellationHandler([weakManager, weakSelf, identifier] {
        if (auto m = weakManager.lock()) m->cancelSearchWithIdentifier(identifier);
        // A cancelled search runs no more.
        if (auto self = weakSelf.lock()) {
            std::lock_guard<std::recursive_mutex> guard(self->sourceLock());
            // A progress cancelled late may belong to an earlier search; the check keeps it from
            // clearing the identifier of the one now running.
            if (self->currentIdentifier_ == identifier) {
                self->currentIdentifier_ = nullptr;
                self->progress_.reset();
            }
        }
    });
    return progress;
}

void LibrarySearchSource::searchManagerFoundMessagesForSearchWithIdentifierShouldWait(SearchManager& manager,
                                                                                      const SearchMessages& messages,
                                                                                      const SearchIdentifier& identifier,
                                                                                      bool shouldWait) {
    (void)manager;
    (void)shouldWait; // taken in here, before returning, either way
    std::vector<mail::MFMailMessageRef> added;
    {
        std::lock_guard<std::recursive_mutex> guard(sourceLock());
        // Identity decides, not the number: the pointers are compared. A batch of a cancelled or
        // replaced search ends here and is only logged.
        if (!identifier || identifier != currentIdentifier_) {
            searchSourceLog().info("#ChangeSetActions [%{public}s] ignored %ld messages", identifierText(identifier),
                                   static_cast<long>(messages.size()));
            return;
        }
        searchSourceLog().info("#ChangeSetActions [%{public}s] got %ld messages", identifierText(identifier),
                               static_cast<long>(messages.size()));
        for (const auto& m : messages) {
            if (!m) continue;
            // Synchronous results are set aside for replaceListedMessages; emplace keeps the first
            // object for a library ID and drops repeats.
            if (synchronousFound_ && identifier == synchronousIdentifier_) {
                synchronousFound_->emplace(m->libraryID(), m);
                continue;
            }
            // The insert succeeds only for an ID not yet listed, so a message found in two batches
            // is announced once.
            if (messages_.emplace(m->libraryID(), m).second) added.push_back(m);
        }
    }
    if (!added.empty()) postSourceNotification(MiniMallSourceMessagesAdded, std::move(added));
}

void LibrarySearchSource::searchManagerFinishedSearchWithIdentifier(SearchManager& manager,
                                                                    const SearchIdentifier& identifier) {
    (void)manager;
    searchSourceLog().info("#ChangeSetActions [%{public}s] %{public}s search finished", identifierText(identifier),
                           className());
    {
        std::lock_guard<std::recursive_mutex> guard(sourceLock());
        // A stale finish must not end the current search. The synchronous search returns here too:
        // performSynchronousLocalSearchUsingContext clears its identifier itself after gathering,
        // and no finish notification is posted for it.
        if (!identifier || identifier != currentIdentifier_ || identifier == synchronousIdentifier_) return;
        currentIdentifier_ = nullptr;
        progress_.reset();
    }
    postSourceNotification(MiniMallSourceDidFinishSearch);
}

bool LibrarySearchSource::isSearching() const {
    std::lock_guard<std::recursive_mutex> guard(sourceLock());
    return currentIdentifier_ != nullptr;
}

// Applies library changes to the list. Without a context there is no search to keep up to date, so
// each notification is passed over, conversation merges included.
void LibrarySearchSource::libraryChanged(const mail::MFLibraryNotification& n) {
    if (!currentSearchContext()) return;
    if (n.name == mail::MailMessageStoreMessagesAdded) {
        auto criterion = effectiveCriterion();
        std::vector<mail::MFMailMessageRef> added;
        {
            std::lock_guard<std::recursive_mutex> guard(sourceLock());
            for (const auto& m : n.messages) {
                if (!m || messages_.count(m->libraryID())) continue;
                if (criterion && !library_->messageSatisfiesCriterion(m->libraryID(), *criterion)) continue;
                messages_.emplace(m->libraryID(), m);
                added.push_back(m);
            }
        }
        if (!added.empty()) postSourceNotification(MiniMallSourceMessagesAdded, std::move(added));
    } else if (n.name == mail::MailMessageStoreMessagesCompacted) {
        std::vector<mail::MFMailMessageRef> removed;
        {
            std::lock_guard<std::recursive_mutex> guard(sourceLock());
            for (const auto& m : n.messages) {
                // erase returns 0 for an unlisted ID, so observers hear only of messages that were
                // in the list.
                if (m && messages_.erase(m->libraryID())) removed.push_back(m);
            }
        }
        if (!removed.empty()) postSourceNotification(MiniMallSourceMessagesCompacted, std::move(removed));
    } else if (n.name == mail::MailMessageStoreMessageFlagsChanged) {
        // A flag change reports the listed messages but does not test the criterion again: in a
        // search for unread mail, a message stays listed after it is read.
        std::vector<mail::MFMailMessageRef> listed;
        {
            std::lock_guard<std::recursive_mutex> guard(sourceLock());
            for (const auto& m : n.messages) {
                if (m && messages_.count(m->libraryID())) listed.push_back(m);
            }
        }
        if (!listed.empty()) postSourceNotification(MiniMallSourceMessageFlagsChanged, std::move(listed), n.changedFlags);
    } else if (n.name == mail::MailMessageLibraryConversationHasMerged) {
        postConversationMerged(n.conversationID, n.oldConversationID);
    }
}

uint64_t LibrarySearchSource::messageCount() {
    std::lock_guard<std::recursive_mutex> guard(sourceLock());
    return messages_.size();
}

uint64_t LibrarySearchSource::remoteAndLocalUnreadCount() {
    std::lock_guard<std::recursive_mutex> guard(sourceLock());
    return static_cast<uint64_t>(std::count_if(messages_.begin(), messages_.end(), [](const auto& entry) {
        return !(entry.second->messageFlags() & mail::kMFMessageFlagRead);
    }));
}

std::vector<mail::MFMessageInfoRef> LibrarySearchSource::copyMessageInfosMatchingCriterion(
    const mail::MFMessageCriterion* criterion) {
    // Works on a snapshot, so the criterion checks and info copies run without the source lock.
    // The shared pointers keep a message alive if it leaves the list meanwhile.
    std::vector<mail::MFLibraryMessageRef> listed;
    {
        std::lock_guard<std::recursive_mutex> guard(sourceLock());
        for (auto& [id, m] : messages_) listed.push_back(m);
    }
    std::vector<mail::MFMessageInfoRef> infos;
    for (auto& m : listed) {
        if (criterion && !library_->messageSatisfiesCriterion(m->libraryID(), *criterion)) continue;
        if (auto info = m->copyMessageInfo()) infos.push_back(info);
    }
    std::sort(infos.begin(), infos.end(), [](const auto& a, const auto& b) { return mail::MessageInfoComparator(*a, *b) < 0; });
    return infos;
}

mail::MFMailMessageRef LibrarySearchSource::messageForMessageInfoCacheIfNotAlready(const mail::MFMessageInfoRef& info,
                                                                                   bool cacheIfNotAlready) {
    (void)cacheIfNotAlready;
    if (auto cached = cachedMessageForMessageInfo(info)) return cached;
    // An unlisted message can be fetched only when the info's uid is a library ID; otherwise, or
    // for null info, the result is null. The fetched message does not join the list.
    return info && info->uidIsLibraryID() ? library_->messageWithLibraryID(info->uid()) : nullptr;
}

mail::MFMailMessageRef LibrarySearchSource::cachedMessageForMessageInfo(const mail::MFMessageInfoRef& info) {
    if (!info) return nullptr;
    std::lock_guard<std::recursive_mutex> guard(sourceLock());
    auto it = messages_.find(info->uid());
    return it == messages_.end() ? nullptr : it->second;
}

mail::MFMailMessageRef LibrarySearchSource::messageForMessageID(const std::string& messageID) {
    return library_->messageForMessageID(messageID);
}

std::vector<mail::MFMailboxUidRef> LibrarySearchSource::mailboxUids() const {
    std::vector<mail::MFMailboxUidRef> all;
    for (const auto& source : primarySources_) {
        if (!source) continue;
        for (auto& m : source->mailboxUids()) {
            bool known = std::any_of(all.begin(), all.end(), [&](const auto& o) { return o->isEqual(*m); });
            if (m && !known) all.push_back(m);
        }
    }
    return all;
}

std::string LibrarySearchSource::diagnosticDescription() {
    char line[128];
    std::lock_guard<std::recursive_mutex> guard(sourceLock());
    std::snprintf(line, sizeof line, "\n    <%s : %p>\n    messages                      : %zu\n    searching                     : %s\n",
                  className().c_str(), static_cast<const void*>(this), messages_.size(), progress_ ? "YES" : "NO");
    return line;
}

} // namespace tessel::quillon
