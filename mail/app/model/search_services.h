// Search services the message model calls: the search options record
// (SourceSearchContext), the progress of a search (SearchProgress), the
// protocol of searching sources (MiniMallSearchWrapper) and the library
// search source, a message source over searches of the message library.
//
// The search subsystem fills these in; here they search the local library.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "mail/app/model/generic_source.h"
#include "platform/mailengine/mf_library.h"

namespace tessel::quillon {

class MessageToMailboxUidCache;
class MutableSourceSearchContext;

inline constexpr const char* kSearchManagerIdentifierKey = "SearchManagerIdentifierKey";
inline constexpr const char* kSearchManagerDidStopSearchingEarlyKey = "SearchManagerDidStopSearchingEarlyKey";
inline constexpr const char* kSearchManagerDidTimeoutKey = "SearchManagerDidTimeoutKey";

// The options of one search. Immutable; MutableSourceSearchContext sets.
class SourceSearchContext {
public:
    SourceSearchContext() = default;
    virtual ~SourceSearchContext() = default;

    const mail::MFMessageCriterionRef& criterion() const { return criterion_; }
    const std::string& searchText() const { return searchText_; }
    uint64_t offset() const { return offset_; }
    bool shouldSearchAllMail() const { return shouldSearchAllMail_; }
    bool shouldSkipLocalSearch() const { return shouldSkipLocalSearch_; }
    bool shouldSuppressErrors() const { return shouldSuppressErrors_; }
    // YES ends the search.
    const std::function<bool()>& shouldStopSearching() const { return shouldStopSearching_; }
    double timeoutDelay() const { return timeoutDelay_; }

    // Same criterion (equivalent), text, offset and switches.
    bool isEqual(const SourceSearchContext& other) const;

    std::shared_ptr<const SourceSearchContext> copy() const;
    std::shared_ptr<MutableSourceSearchContext> mutableCopy() const;

protected:
    mail::MFMessageCriterionRef criterion_;
    std::string searchText_;
    uint64_t offset_ = 0;
    bool shouldSearchAllMail_ = false;
    bool shouldSkipLocalSearch_ = false;
    bool shouldSuppressErrors_ = false;
    std::function<bool()> shouldStopSearching_;
    double timeoutDelay_ = 0;
};

class MutableSourceSearchContext : public SourceSearchContext {
public:
    void setCriterion(mail::MFMessageCriterionRef criterion) { criterion_ = std::move(criterion); }
    void setSearchText(std::string text) { searchText_ = std::move(text); }
    void setOffset(uint64_t offset) { offset_ = offset; }
    void setShouldSearchAllMail(bool v) { shouldSearchAllMail_ = v; }
    void setShouldSkipLocalSearch(bool v) { shouldSkipLocalSearch_ = v; }
    void setShouldSuppressErrors(bool v) { shouldSuppressErrors_ = v; }
    void setShouldStopSearching(std::function<bool()> block) { shouldStopSearching_ = std::move(block); }
    void setTimeoutDelay(double seconds) { timeoutDelay_ = seconds; }
};
using MutableSourceSearchContextRef = std::shared_ptr<MutableSourceSearchContext>;

// The progress of one search. Thread-safe.
class SearchProgress {
public:
    explicit SearchProgress(std::string identifier) : identifier_(std::move(identifier)) {}

    double fractionCompleted() const;
    void setFractionCompleted(double fraction);
    bool isCancelled() const { return cancelled_.load(); }
    void cancel() { cancelled_.store(true); }

    // User info: "SearchManagerIdentifierKey" and, on an early end,
    // "SearchManagerDidStopSearchingEarlyKey" or "SearchManagerDidTimeoutKey".
    const std::string& identifier() const { return identifier_; }
    bool didStopSearchingEarly() const { return stoppedEarly_.load(); }
    bool didTimeout() const { return timedOut_.load(); }
    void setDidStopSearchingEarly() { stoppedEarly_.store(true); }
    void setDidTimeout() { timedOut_.store(true); }
    std::map<std::string, std::string> userInfo() const;

private:
    std::string identifier_;
    mutable std::mutex mutex_;
    double fraction_ = 0;
    std::atomic<bool> cancelled_{false};
    std::atomic<bool> stoppedEarly_{false};
    std::atomic<bool> timedOut_{false};
};
using SearchProgressRef = std::shared_ptr<SearchProgress>;

// The protocol of searching sources.
class MiniMallSearchWrapper {
public:
    virtual ~MiniMallSearchWrapper() = default;
    // Starts a search unless the context equals the current one; its
    // progress, or none when nothing started.
    virtual SearchProgressRef searchForMessagesUsingSearchContext(const SourceSearchContextRef& context) = 0;
    // YES while a search identifier is held.
    virtual bool isSearching() const = 0;
    virtual void performSynchronousLocalSearchUsingContext(const SourceSearchContextRef& context) = 0;
};

// A message source over searches of the library.
class LibrarySearchSource : public GenericSource, public MiniMallSearchWrapper {
public:
    // The library is required (a missing one is a programming error).
    static std::shared_ptr<LibrarySearchSource> initWithLibraryPrimarySources(
        mail::MFMailMessageLibraryRef library, std::vector<MiniMallSourceRef> primarySources);
    ~LibrarySearchSource() override;

    std::string className() const override { return "LibrarySearchSource"; }

    // From the primary sources' equivalent criteria; may be none.
    const mail::MFMessageCriterionRef& baseCriterion() const { return baseCriterion_; }
    mail::MFMailMessageLibraryRef library() const override { return library_; }
    const std::vector<MiniMallSourceRef>& primarySources() const { return primarySources_; }
    std::shared_ptr<MessageToMailboxUidCache> messageToMailboxUidCache() const { return mailboxCache_; }
    SourceSearchContextRef currentSearchContext() const;

    // What the source lists: the base criterion and the current context's.
    virtual mail::MFMessageCriterionRef effectiveCriterion();

    SearchProgressRef searchForMessagesUsingSearchContext(const SourceSearchContextRef& context) override;
    bool isSearching() const override;
    void performSynchronousLocalSearchUsingContext(const SourceSearchContextRef& context) override;

    uint64_t messageCount() override;
    uint64_t remoteAndLocalUnreadCount() override;
    std::vector<mail::MFMessageInfoRef> copyMessageInfosMatchingCriterion(
        const mail::MFMessageCriterion* criterion) override;
    mail::MFMailMessageRef messageForMessageInfoCacheIfNotAlready(const mail::MFMessageInfoRef& info,
                                                                  bool cacheIfNotAlready) override;
    mail::MFMailMessageRef cachedMessageForMessageInfo(const mail::MFMessageInfoRef& info) override;
    mail::MFMailMessageRef messageForMessageID(const std::string& messageID) override;
    std::vector<mail::MFMailboxUidRef> mailboxUids() const override;
    bool supportsFlagging() override { return true; }
    bool supportsSearch() override { return true; }
    bool shouldThreadConversations() override { return true; }
    mail::MFMessageCriterionRef equivalentCriterion() override { return effectiveCriterion(); }
    std::string diagnosticDescription() override;

protected:
    LibrarySearchSource(mail::MFMailMessageLibraryRef library, std::vector<MiniMallSourceRef> primarySources);

    // Replaces the listed messages with the library's matches of the
    // effective criterion (nothing without a context); a context that skips
    // the local search leaves them as they are.
    void fillFromLocalSearch();
    // Drops the listed messages.
    void emptySource();
    // Ends the running search, if any.
    void cancelCurrentSearch();

private:
    void libraryChanged(const mail::MFLibraryNotification& n);
    bool contextIsCurrent(const SourceSearchContextRef& context) const;

    mail::MFMailMessageLibraryRef library_;
    std::vector<MiniMallSourceRef> primarySources_;
    mail::MFMessageCriterionRef baseCriterion_;
    std::shared_ptr<MessageToMailboxUidCache> mailboxCache_;
    SourceSearchContextRef context_;
    SearchProgressRef progress_;
    std::map<uint32_t, mail::MFLibraryMessageRef> messages_; // by library ID
    int libraryToken_ = 0;
    uint64_t nextSearch_ = 1;
};
using LibrarySearchSourceRef = std::shared_ptr<LibrarySearchSource>;

} // namespace tessel::quillon
