// The library's part in the on-device search index: it feeds the index as
// it stores messages (one item per message: unique identifier = library ID
// in decimal, domain = the mailbox URL; people, subject, mailbox and date as
// attributes) and drops compacted messages from it; it builds the index
// query strings of typed text and counts how much of a mailbox is indexed.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/dispatch/dispatch.h"
#include "platform/indexfeed/if_searchable_index.h"
#include "platform/mailengine/mf_library.h"

namespace tessel::mail {

// Modifier bits of MFLibraryIndexQueryStringForPhrase.
enum MFIndexQueryModifier : unsigned {
    kMFIndexQueryCaseInsensitive = 1,
    kMFIndexQueryDiacriticInsensitive = 2,
    kMFIndexQueryWordBased = 4,
    kMFIndexQueryPrefix = 8,      // the last word (or the value) is a prefix
    kMFIndexQueryEachWord = 16,   // every word of the phrase on its own (and-ed)
};
inline constexpr unsigned kMFIndexQueryAllModifiers = 31;

// The index query for typed text over the attributes: with kMFIndexQueryEachWord
// every word must match one of the attributes, else the whole text must; the
// text is always escaped. Empty when the text holds no word and the query
// is word based, or no attribute is given.
std::string MFLibraryIndexQueryStringForPhrase(const std::string& phrase, const std::vector<std::string>& attributes,
                                               unsigned modifiers);

// The attribute set a stored message is indexed with.
indexfeed::IFSearchableItemAttributeSetPtr MFLibraryIndexAttributeSetForMessage(const MFLibraryMessage& message);

class MFLibraryIndexer : public MFMailMessageLibraryMiddleware, public std::enable_shared_from_this<MFLibraryIndexer> {
public:
    // Starts feeding `index` (default: the default index) with the library's
    // new messages; a library has one indexer, a second call returns it.
    static std::shared_ptr<MFLibraryIndexer> attachToLibrary(const MFMailMessageLibraryRef& library,
                                                             indexfeed::IFSearchableIndexRef index = nullptr);
    // The library's indexer, or none when nothing feeds an index from it.
    static std::shared_ptr<MFLibraryIndexer> indexerForLibrary(const MFMailMessageLibrary* library);
    ~MFLibraryIndexer() override;

    const indexfeed::IFSearchableIndexRef& index() const { return index_; }

    // Indexes messages already in the library (newest first, at most
    // `limit`), on the indexer's queue.
    void indexExistingMessages(uint64_t limit = kMFNotFound);
    // Returns once everything handed to the indexer so far is in the index.
    void waitUntilIdle();
    // Messages handed to the indexer and not yet written to the index.
    uint64_t pendingIndexItemsCount() const;
    // The serial queue the index is written on.
    const dispatch::QueuePtr& queue() const;

    // How many of the mailbox's messages are indexed: all of them, or of
    // its `limit` most recent.
    uint64_t indexedCountForMailbox(const MFMailboxUid& mailbox, uint64_t limit = kMFNotFound);

    // The index host's requests to index again: every stored message, or
    // the items named (library IDs in decimal; one naming no stored message
    // leaves the index). The handler runs once the index holds the result.
    void reindexAllSearchableItemsWithAcknowledgementHandler(std::function<void()> acknowledgementHandler);
    void reindexSearchableItemsWithIdentifiersAcknowledgementHandler(const std::vector<std::string>& identifiers,
                                                                     std::function<void()> acknowledgementHandler);

    void libraryDidAddMessages(MFMailMessageLibrary& library, const std::vector<MFLibraryMessageRef>& messages) override;

private:
    MFLibraryIndexer(MFMailMessageLibraryRef library, indexfeed::IFSearchableIndexRef index);
    void enqueue(std::vector<indexfeed::IFSearchableItemRef> items, std::vector<std::string> removed);
    std::weak_ptr<MFMailMessageLibrary> library_;
    indexfeed::IFSearchableIndexRef index_;
    int observerToken_ = 0;
    struct Impl;
    std::unique_ptr<Impl> impl_;
};
using MFLibraryIndexerRef = std::shared_ptr<MFLibraryIndexer>;

// A library's reindexing: through its indexer; a library that feeds no
// index has nothing to index again and acknowledges at once.
void MFLibraryReindexAllSearchableItems(const MFMailMessageLibrary* library, std::function<void()> acknowledgementHandler);
void MFLibraryReindexSearchableItemsWithIdentifiers(const MFMailMessageLibrary* library,
                                                    const std::vector<std::string>& identifiers,
                                                    std::function<void()> acknowledgementHandler);

// The library's count of items still to index: 0 when nothing feeds an
// index from it.
uint64_t MFLibraryPendingIndexItemsCount(const MFMailMessageLibrary* library);

} // namespace tessel::mail
