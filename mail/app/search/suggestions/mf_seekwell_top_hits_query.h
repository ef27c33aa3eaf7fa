// The index's top hits for a typed phrase: a query of the on-device index
// that collects the found items and settles a future with them.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "platform/foundation/gnd_progress.h"
#include "platform/indexfeed/if_search_query.h"
#include "platform/primlib/future.h"

namespace tessel::quillon {

class MFSeekwellTopHitsQueryResult;
using MFSeekwellTopHitsQueryResultRef = std::shared_ptr<MFSeekwellTopHitsQueryResult>;

class MFSeekwellTopHitsQueryResult {
public:
    MFSeekwellTopHitsQueryResult(std::shared_ptr<indexfeed::IFTopHitSearchQuery> query, std::vector<indexfeed::IFSearchableItemRef> items)
        : topHitSearchQuery_(std::move(query)), foundItems_(std::move(items)) {}

    const std::shared_ptr<indexfeed::IFTopHitSearchQuery>& topHitSearchQuery() const { return topHitSearchQuery_; }
    const std::vector<indexfeed::IFSearchableItemRef>& foundItems() const { return foundItems_; }
    // The found items' unique identifiers as numbers (computed once).
    const std::set<uint32_t>& libraryIdentifiers();
    void setLibraryIdentifiers(std::set<uint32_t> identifiers) { libraryIdentifiers_ = std::move(identifiers); }
    // The index of the first found item with that identifier; not found
    // (kMFSearchNotFound) when none.
    int64_t seekwellTopHitsIndexOfMessageLibraryID(const std::string& libraryID) const;
    // Tells the index the user engaged with that item (when it is found).
    void userDidInteractWithLibraryIdentifier(const std::string& libraryID) const;

private:
    std::shared_ptr<indexfeed::IFTopHitSearchQuery> topHitSearchQuery_;
    std::vector<indexfeed::IFSearchableItemRef> foundItems_;
    std::optional<std::set<uint32_t>> libraryIdentifiers_;
    std::mutex mutex_;
};

class MFSeekwellTopHitsQuery : public std::enable_shared_from_this<MFSeekwellTopHitsQuery> {
public:
    static std::shared_ptr<MFSeekwellTopHitsQuery> initWithSearchStringFilterQueriesKeyboardLanguageLimit(
        std::string searchString, std::vector<std::string> filterQueries, std::string keyboardLanguage, size_t limit,
        indexfeed::IFSearchableIndexRef index = nullptr);

    void start();
    // Cancels the progress, and so the query.
    void cancel() { progress_->cancel(); }
    prim::Future<MFSeekwellTopHitsQueryResultRef> seekwellTopHitsQueryResultFuture() const { return promise_.future(); }

    const std::string& searchString() const { return searchString_; }
    const std::vector<std::string>& filterQueries() const { return filterQueries_; }
    const std::string& keyboardLanguage() const { return keyboardLanguage_; }
    size_t limit() const { return limit_; }
    std::shared_ptr<indexfeed::IFTopHitSearchQuery> topHitSearchQuery() const;
    std::vector<indexfeed::IFSearchableItemRef> foundItems() const;
    const gnd::GndProgressRef& progress() const { return progress_; }
    const std::string& logPrefix() const { return logPrefix_; }

    // What the index's handlers call (public for tests that drive them).
    void searchFoundItems(const std::vector<indexfeed::IFSearchableItemRef>& items);
    void searchDidComplete(const prim::Ref<prim::Error>& error);

private:
    MFSeekwellTopHitsQuery(std::string searchString, std::vector<std::string> filterQueries, std::string keyboardLanguage, size_t limit);
    void cancelQuery();

    std::string searchString_;
    std::vector<std::string> filterQueries_;
    std::string keyboardLanguage_;
    size_t limit_;
    std::shared_ptr<indexfeed::IFTopHitSearchQuery> topHitSearchQuery_;
    std::vector<indexfeed::IFSearchableItemRef> foundItems_;
    prim::Promise<MFSeekwellTopHitsQueryResultRef> promise_;
    gnd::GndProgressRef progress_;
    gnd::GndProgressRef internalProgress_;
    std::string logPrefix_;
    mutable std::mutex lock_;
};
using MFSeekwellTopHitsQueryRef = std::shared_ptr<MFSeekwellTopHitsQuery>;

} // namespace tessel::quillon
