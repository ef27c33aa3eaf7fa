#include "mail/app/model/search_services.h"

#include <algorithm>
#include <cstdio>

#include "mail/app/background/mf_programming_error.h"
#include "mail/app/model/message_to_mailbox_uid_cache.h"

namespace tessel::quillon {

// ---------------------------------------------------------------------------
// SourceSearchContext

bool SourceSearchContext::isEqual(const SourceSearchContext& other) const {
    bool sameCriterion = (!criterion_ && !other.criterion_) ||
                         (criterion_ && other.criterion_ && criterion_->isEquivalentToCriterion(*other.criterion_));
    return sameCriterion && searchText_ == other.searchText_ && offset_ == other.offset_ &&
           shouldSearchAllMail_ == other.shouldSearchAllMail_ && shouldSkipLocalSearch_ == other.shouldSkipLocalSearch_ &&
           shouldSuppressErrors_ == other.shouldSuppressErrors_ && timeoutDelay_ == other.timeoutDelay_;
}

std::shared_ptr<const SourceSearchContext> SourceSearchContext::copy() const {
    return std::make_shared<const SourceSearchContext>(*this);
}

std::shared_ptr<MutableSourceSearchContext> SourceSearchContext::mutableCopy() const {
    auto copy = std::make_shared<MutableSourceSearchContext>();
    static_cast<SourceSearchContext&>(*copy) = *this;
    return copy;
}

// ---------------------------------------------------------------------------
// SearchProgress

double SearchProgress::fractionCompleted() const {
    std::lock_guard<std::mutex> guard(mutex_);
    return fraction_;
}

void SearchProgress::setFractionCompleted(double fraction) {
    std::lock_guard<std::mutex> guard(mutex_);
    fraction_ = std::clamp(fraction, 0.0, 1.0);
}

std::map<std::string, std::string> SearchProgress::userInfo() const {
    std::map<std::string, std::string> info{{kSearchManagerIdentifierKey, identifier_}};
    if (didStopSearchingEarly()) info[kSearchManagerDidStopSearchingEarlyKey] = "1";
    if (didTimeout()) info[kSearchManagerDidTimeoutKey] = "1";
    return info;
}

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
    mailboxCache_ = std::make_shared<MessageToMailboxUidCache>(library_);
    // The library posts on the thread of each change, also while this source
    // is being destroyed on another.
    libraryToken_ = library_->addObserver(guardedCall<LibrarySearchSource>(
        [](LibrarySearchSource& source, const mail::MFLibraryNotification& n) { source.libraryChanged(n); }));
}

LibrarySearchSource::~LibrarySearchSource() {
    stopGuardedCalls();
    if (libraryToken_) library_->removeObserver(libraryToken_);
    cancelCurrentSearch();
}

SourceSearchContextRef LibrarySearchSource::currentSearchContext() const {
    std::lock_guard<std::recursive_mutex> guard(sourceLock());
    return context_;
}

mail::MFMessageCriterionRef LibrarySearchSource::effectiveCriterion() {
    auto context = currentSearchContext();
    mail::MFMessageCriterionRef contextCriterion = context ? context->criterion() : nullptr;
    if (baseCriterion_ && contextCriterion)
        return mail::MFMessageCriterion::andCompoundCriterionWithCriteria({baseCriterion_, contextCriterion});
    return contextCriterion ? contextCriterion : baseCriterion_;
}

bool LibrarySearchSource::contextIsCurrent(const SourceSearchContextRef& context) const {
    std::lock_guard<std::recursive_mutex> guard(sourceLock());
    if (!context || !context_) return context == context_;
    return context->isEqual(*context_);
}

void LibrarySearchSource::cancelCurrentSearch() {
    std::lock_guard<std::recursive_mutex> guard(sourceLock());
    if (progress_) progress_->cancel();
    progress_.reset();
}

void LibrarySearchSource::emptySource() {
    std::vector<mail::MFMailMessageRef> removed;
    {
        std::lock_guard<std::recursive_mutex> guard(sourceLock());
        for (auto& [id, m] : messages_) removed.push_back(m);
        messages_.clear();
    }
    if (!removed.empty()) postSourceNotification(MiniMallSourceMessagesCompacted, std::move(removed));
}

void LibrarySearchSource::fillFromLocalSearch() {
    auto context = currentSearchContext();
    // A search that skips the library only adds to what is listed (a
    // conversation loading its older messages keeps the ones it has).
    if (context && context->shouldSkipLocalSearch()) return;
    std::map<uint32_t, mail::MFLibraryMessageRef> found;
    if (context) {
        auto criterion = effectiveCriterion();
        for (auto& m : library_->messagesMatchingCriterion(criterion.get())) {
            if (context->shouldStopSearching() && context->shouldStopSearching()()) break;
            found.emplace(m->libraryID(), m);
        }
    }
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
    {
        std::lock_guard<std::recursive_mutex> guard(sourceLock());
        context_ = context ? context->copy() : nullptr;
    }
    fillFromLocalSearch();
}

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
    SearchProgressRef progress;
    {
        std::lock_guard<std::recursive_mutex> guard(sourceLock());
        context_ = context->copy();
        char id[48];
        std::snprintf(id, sizeof id, "LibrarySearch-%p-%llu", static_cast<const void*>(this),
                      static_cast<unsigned long long>(nextSearch_++));
        progress = std::make_shared<SearchProgress>(id);
        progress_ = progress;
    }
    // Only the local library is searched here; the search ends with it.
    fillFromLocalSearch();
    if (context->shouldStopSearching() && context->shouldStopSearching()()) progress->setDidStopSearchingEarly();
    progress->setFractionCompleted(1.0);
    {
        std::lock_guard<std::recursive_mutex> guard(sourceLock());
        if (progress_ == progress) progress_.reset();
    }
    postSourceNotification(MiniMallSourceDidFinishSearch);
    return progress;
}

bool LibrarySearchSource::isSearching() const {
    std::lock_guard<std::recursive_mutex> guard(sourceLock());
    return progress_ != nullptr;
}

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
                if (m && messages_.erase(m->libraryID())) removed.push_back(m);
            }
        }
        if (!removed.empty()) postSourceNotification(MiniMallSourceMessagesCompacted, std::move(removed));
    } else if (n.name == mail::MailMessageStoreMessageFlagsChanged) {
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
