// Queries of the index that run in the background: a query string with
// fetch attributes and ranking queries (IFSearchQuery), and the top hits
// for a typed phrase (IFTopHitSearchQuery). Both call their found-items
// handler with each batch and then their completion handler exactly once
// (with an error on failure or cancellation), on a queue of their own.
#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/dispatch/dispatch.h"
#include "platform/indexfeed/if_searchable_index.h"

namespace tessel::indexfeed {

using IFFoundItemsHandler = std::function<void(const std::vector<IFSearchableItemRef>& items)>;
using IFCompletionHandler = std::function<void(const prim::Ref<prim::Error>& error)>;

class IFSearchQueryContext {
public:
    std::vector<std::string> fetchAttributes;
    // Bit i of an item's relevance: ranking query i matched it.
    std::vector<std::string> rankingQueries;
    std::vector<std::string> filterQueries;
    std::vector<std::string> protectionClasses;
};

class IFQueryBase : public std::enable_shared_from_this<IFQueryBase> {
public:
    virtual ~IFQueryBase() = default;
    void setFoundItemsHandler(IFFoundItemsHandler handler);
    void setCompletionHandler(IFCompletionHandler handler);
    // Runs once; a second start does nothing.
    void start();
    // Ends the query: no more batches, the completion gets the cancellation
    // error (at once when it has not run yet).
    void cancel();
    bool isCancelled() const { return cancelled_.load(); }
    // The index (default: the default index).
    void setIndex(IFSearchableIndexRef index);
    IFSearchableIndexRef index();

protected:
    IFQueryBase();
    virtual prim::Result<void> run(const IFSearchableIndexRef& index, const std::function<void(std::vector<IFSearchableItemRef>)>& found) = 0;

private:
    void complete(const prim::Ref<prim::Error>& error);
    std::mutex mutex_;
    IFFoundItemsHandler found_;
    IFCompletionHandler completion_;
    IFSearchableIndexRef index_;
    std::atomic<bool> cancelled_{false};
    bool started_ = false;
    bool completed_ = false;
};

class IFSearchQuery : public IFQueryBase {
public:
    static std::shared_ptr<IFSearchQuery> initWithQueryStringQueryContext(std::string queryString, IFSearchQueryContext context);
    const std::string& queryString() const { return queryString_; }
    const IFSearchQueryContext& queryContext() const { return context_; }

protected:
    prim::Result<void> run(const IFSearchableIndexRef& index, const std::function<void(std::vector<IFSearchableItemRef>)>& found) override;

private:
    IFSearchQuery(std::string queryString, IFSearchQueryContext context)
        : queryString_(std::move(queryString)), context_(std::move(context)) {}
    std::string queryString_;
    IFSearchQueryContext context_;
};

class IFTopHitSearchQuery : public IFQueryBase {
public:
    // `attributes` to fetch (none: all); `hitCount` items at most.
    static std::shared_ptr<IFTopHitSearchQuery> initWithSearchStringKeyboardLanguageAttributesHitCount(
        std::string searchString, std::string keyboardLanguage, std::vector<std::string> attributes, size_t hitCount);

    const std::string& searchString() const { return searchString_; }
    const std::string& keyboardLanguage() const { return keyboardLanguage_; }
    size_t hitCount() const { return hitCount_; }
    void setFilterQueries(std::vector<std::string> queries) { filterQueries_ = std::move(queries); }
    const std::vector<std::string>& filterQueries() const { return filterQueries_; }
    void setProtectionClasses(std::vector<std::string> classes) { protectionClasses_ = std::move(classes); }
    const std::vector<std::string>& protectionClasses() const { return protectionClasses_; }

    // The user opened (interaction type 0) or otherwise used a found item:
    // later top hits rank it higher.
    void userEngagedWithResultInteractionType(const IFSearchableItemRef& item, int interactionType);

protected:
    prim::Result<void> run(const IFSearchableIndexRef& index, const std::function<void(std::vector<IFSearchableItemRef>)>& found) override;

private:
    IFTopHitSearchQuery(std::string searchString, std::string keyboardLanguage, std::vector<std::string> attributes, size_t hitCount)
        : searchString_(std::move(searchString)), keyboardLanguage_(std::move(keyboardLanguage)), attributes_(std::move(attributes)),
          hitCount_(hitCount) {}
    std::string searchString_;
    std::string keyboardLanguage_;
    std::vector<std::string> attributes_;
    size_t hitCount_;
    std::vector<std::string> filterQueries_;
    std::vector<std::string> protectionClasses_;
};

} // namespace tessel::indexfeed
