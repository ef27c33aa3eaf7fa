// Search services the message model calls: the protocol of searching
// sources (MiniMallSearchWrapper) and the library search source, a message
// source over the search manager's searches of the message library and the
// servers. The search options record (SourceSearchContext) and the
// progress of a search (SearchProgress) are the search execution's.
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
#include "mail/app/search/execution/search_manager.h"
#include "mail/app/search/execution/search_progress.h"
#include "mail/app/search/execution/source_search_context.h"
#include "platform/mailengine/mf_library.h"

namespace tessel::quillon {

class MessageToMailboxUidCache;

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
class LibrarySearchSource : public GenericSource, public MiniMallSearchWrapper, public SearchManagerDelegate {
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

    // The manager of this source's searches (made on first use).
    SearchManagerRef searchManager();

    void searchManagerFoundMessagesForSearchWithIdentifierShouldWait(SearchManager& manager, const SearchMessages& messages,
                                                                    const SearchIdentifier& identifier,
                                                                    bool shouldWait) override;
    void searchManagerFinishedSearchWithIdentifier(SearchManager& manager, const SearchIdentifier& identifier) override;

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

    // Replaces the listed messages with `found`.
    void replaceListedMessages(std::map<uint32_t, mail::MFLibraryMessageRef> found);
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
    SearchManagerRef manager_;
    // The search whose batches count; others are stale.
    SearchIdentifier currentIdentifier_;
    // The identifier of synchronous local searches.
    const SearchIdentifier synchronousIdentifier_ = std::make_shared<const int64_t>(-1);
    // What a synchronous local search found so far.
    std::optional<std::map<uint32_t, mail::MFLibraryMessageRef>> synchronousFound_;
    std::map<uint32_t, mail::MFLibraryMessageRef> messages_; // by library ID
    int libraryToken_ = 0;
};
using LibrarySearchSourceRef = std::shared_ptr<LibrarySearchSource>;

} // namespace tessel::quillon
