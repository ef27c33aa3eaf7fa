// The on-device search index: items with their attributes in one SQLite
// database (words in an FTS5 table), queried with index query strings
// (if_query.h). Every value reaches SQLite as a bound parameter; query
// strings are parsed, never pasted into SQL.
//
// Thread-safe: each call opens its own connection, so processes and
// threads share the database under SQLite's locking.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "platform/indexfeed/if_query.h"
#include "platform/indexfeed/if_searchable_item.h"
#include "platform/primlib/error.h"

namespace tessel::indexfeed {

class IFSearchableIndex;
using IFSearchableIndexRef = std::shared_ptr<IFSearchableIndex>;

class IFSearchableIndex {
public:
    // <TESSEL_ROOT>/var/mobile/Library/IndexFeed/index.db, one object per
    // root.
    static IFSearchableIndexRef defaultSearchableIndex();
    static IFSearchableIndexRef indexAtPath(std::filesystem::path path);

    const std::filesystem::path& path() const { return path_; }

    // Adds the items, replacing those with the same unique identifiers
    // (their engagement stays). All or nothing.
    prim::Result<void> indexSearchableItems(const std::vector<IFSearchableItemRef>& items);
    prim::Result<void> deleteSearchableItemsWithIdentifiers(const std::vector<std::string>& uniqueIdentifiers);
    prim::Result<void> deleteSearchableItemsWithDomainIdentifiers(const std::vector<std::string>& domainIdentifiers);
    prim::Result<void> deleteAllSearchableItems();

    // Which of the identifiers are indexed.
    prim::Result<std::set<std::string>> indexedIdentifiers(const std::vector<std::string>& uniqueIdentifiers);
    prim::Result<uint64_t> itemCount();

    // One more engagement of the user with the item (top hits rank it up).
    prim::Result<void> recordEngagementWithIdentifier(const std::string& uniqueIdentifier);
    prim::Result<uint64_t> engagementCountForIdentifier(const std::string& uniqueIdentifier);

    // The items matching the query, newest first (content creation date),
    // with only the attributes named in `fetchAttributes` (all when empty);
    // when `fetchAttributes` names the relevance attribute, bit i of its
    // number says that `rankingQueries[i]` matched (the first 64). Batches
    // of at most `batchSize` go to `found`; a true `shouldStop` ends the
    // search between batches.
    struct Search {
        std::string queryString;
        std::vector<std::string> fetchAttributes;
        std::vector<std::string> rankingQueries;
        std::vector<std::string> filterQueries; // and-ed with the query
        size_t batchSize = 100;
        uint64_t limit = UINT64_MAX;
    };
    prim::Result<void> search(const Search& search, const std::function<void(std::vector<IFSearchableItemRef>)>& found,
                              const std::function<bool()>& shouldStop = {});

    // The best `hitCount` items for the words of a phrase: every word a
    // prefix of a word of the item, the filter queries all true; ranked by
    // how well the words match, then engagement, then date.
    prim::Result<std::vector<IFSearchableItemRef>> topHits(const std::string& phrase, const std::vector<std::string>& filterQueries,
                                                           const std::vector<std::string>& fetchAttributes, size_t hitCount);

private:
    explicit IFSearchableIndex(std::filesystem::path path) : path_(std::move(path)) {}
    std::filesystem::path path_;
};

} // namespace tessel::indexfeed
