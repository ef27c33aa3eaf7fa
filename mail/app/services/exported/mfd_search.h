// The search service of PDDSearchProtocol: a client names the result keys it
// wants, a PostDesk criterion and option bits, and receives the matching
// messages as records through its own PDDSearchResultsProtocol, in groups
// of at most 32, followed by one message without records that ends the
// search (with the error, when there is one). One object serves one search.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <unordered_set>
#include <vector>

#include "mail/app/model/message_mini_mall.h"
#include "mail/app/model/message_mini_mall_observer.h"
#include "mail/app/model/mf_results_generator.h"
#include "mail/app/model/search_progress.h"
#include "mail/app/services/server/mf_hopwire_endpoint_service.h"
#include "platform/foundation/gnd_notification_center.h"
#include "platform/mailengine/mf_activity_monitor.h"
#include "platform/mailengine/mf_library.h"
#include "platform/postdesk/postdesk.h"
#include "platform/postdesk/postdesk_protocols.h"

namespace tessel::quillon {

// Search errors (PDMailSearchErrorDomain).
enum MFDSearchError : int64_t {
    kMFDSearchErrorAlreadyRequested = 1500,
    kMFDSearchErrorNoSearchableAccount = 1501,
    kMFDSearchErrorNoCriterion = 1502,
    kMFDSearchErrorUnsupportedCriterion = 1503,
    kMFDSearchErrorCancelled = 1504,
};

inline constexpr const char* kMFDFindMessageDataSelector = postdesk::PDDSearchFindSelector;
inline constexpr const char* kMFDFoundResultsSelector = postdesk::PDDSearchFoundResultsSelector;

// The engine's criterion for a PostDesk criterion (its dictionary form);
// null when it cannot be converted.
mail::MFMessageCriterionRef MFDMessageCriterionFromPostDeskCriterion(const prim::Ref<prim::Value>& criterion);

// The library load options the keys need.
uint32_t MFDSearchLibraryOptionsForKeys(const std::vector<std::string>& keys);

// Keeps only messages of the given mailboxes (by URL).
class MFMailboxMessageIterationFilter {
public:
    explicit MFMailboxMessageIterationFilter(const std::vector<mail::MFMailboxUidRef>& mailboxes);
    bool acceptsMessage(const mail::MFLibraryMessage& message) const;

private:
    std::set<std::string> mailboxURLs_;
};
using MFMailboxMessageIterationFilterRef = std::shared_ptr<const MFMailboxMessageIterationFilter>;

// Gathers the messages of one search into groups of at most 32 and sends
// each group's records, built one group at a time on a serial queue, in
// order.
class _MFDSearchResultsQueue {
public:
    using ResultsSink = std::function<void(prim::Ref<prim::Array> records)>;
    static constexpr size_t kMaximumGroupSize = 32;

    _MFDSearchResultsQueue(std::vector<std::string> keys, ResultsSink resultsProxy,
                           MFMailboxMessageIterationFilterRef filter);
    const MFMailboxMessageIterationFilterRef& filter() const { return filter_; }
    // Adds a message (one the filter lets through); a full group goes at once.
    void handleMessage(const mail::MFLibraryMessageRef& message);
    // Sends what is pending.
    void flush();

private:
    bool handleItems(const std::vector<mail::MFLibraryMessageRef>& items);

    std::mutex mu_;
    std::vector<mail::MFLibraryMessageRef> pending_;
    dispatch::QueuePtr scheduler_;
    ResultsSink resultsProxy_;
    MFMailboxMessageIterationFilterRef filter_;
    std::unique_ptr<MFMessageResultsGenerator> generator_; // only on scheduler_
};

class MFDSearch : public MFHopwireServer,
                  public MessageMiniMallObserver,
                  public std::enable_shared_from_this<MFDSearch> {
public:
    static std::string protocolName() { return postdesk::PDDSearchProtocol; }
    static hopwire::InterfacePtr exportedInterface();
    static hopwire::InterfacePtr remoteObjectInterface();
    static MFHopwireEndpointInfoRef endpointInfo();
    // Makes the broker publish this class under its protocol.
    static void registerWithBroker();

    static std::shared_ptr<MFDSearch> initWithClient(MFHopwireClientRef client);
    ~MFDSearch() override;

    void handleCall(const std::string& selector, hopwire::Arguments arguments, hopwire::ReplyBlock reply) override;
    void findMessageDataMatchingCriterionOptions(const prim::Ref<prim::Array>& keys,
                                                 const prim::Ref<prim::Value>& criterion, uint64_t options);
    void start();
    void stop();
    bool shouldCancel() const;

    // Where the records and the end go; the client's proxy unless a test
    // sets another.
    using FoundResults = std::function<void(prim::Ref<prim::Array>, prim::Ref<prim::Error>)>;
    void setFoundResultsHandlerForTesting(FoundResults handler) { foundResultsForTesting_ = std::move(handler); }
    void setLibraryForTesting(std::shared_ptr<mail::MFMailMessageLibrary> library) { library_ = std::move(library); }
    // The invocation that runs the search, for tests that wait on it.
    std::shared_ptr<mail::MFActivityMonitor> monitor() const;

    static bool _hasSearchableMailAccount();

    // ---- MessageMiniMallObserver (device index and server searches) ----
    void miniMallMessageCountWillChange(const MessageMiniMallNotification&) override {}
    void miniMallMessageCountDidChange(const MessageMiniMallNotification& notification) override;
    void miniMallMessagesAtIndexPathsChanged(const MessageMiniMallNotification&) override {}
    void miniMallStartFetch(const MessageMiniMallNotification&) override {}
    void miniMallFinishedFetch(const MessageMiniMallNotification&) override {}
    void miniMallCurrentMessageRemoved(const MessageMiniMallNotification&) override {}
    void miniMallDidLoadMessages(const MessageMiniMallNotification&) override {}
    void miniMallGrowingMailboxesChanged(const MessageMiniMallNotification&) override {}
    void miniMallDidFinishSearch(const MessageMiniMallNotification& notification) override;

private:
    explicit MFDSearch(MFHopwireClientRef client);
    void foundResults(prim::Ref<prim::Array> records, prim::Ref<prim::Error> error);
    void _registerForAutoFetchFinishedNotification();
    // Stops waiting for the fetch and starts the search, once.
    void _autoFetchDone();
    void _backgroundSearch();
    void _performLibrarySearch();
    // Runs the list model's search and waits for its end (or a stop).
    void _performMallSearch();
    // Main thread, at the model's end of search: hands over the messages of
    // its rows not sent yet, loading the rows first when they are not.
    void _handOverRowsNotSent();
    // Notes a message as sent; false when it was already.
    bool _noteSent(const mail::MFLibraryMessage& message);
    std::shared_ptr<MessageMiniMall> mall();
    bool _shouldPerformMallSearch() const;
    uint32_t _libraryOptions() const;

    std::shared_ptr<mail::MFMailMessageLibrary> library_;
    mutable std::mutex mu_;
    std::shared_ptr<mail::MFActivityMonitor> monitor_;
    mail::MFMessageCriterionRef criteria_;
    MFMailboxMessageIterationFilterRef filter_;
    uint64_t options_ = 0;
    std::optional<std::vector<std::string>> keys_;
    std::shared_ptr<_MFDSearchResultsQueue> resultsQueue_;
    std::shared_ptr<MessageMiniMall> mall_;
    SearchProgressRef searchProgress_;
    // The list model's end of search, awaited by the background search.
    std::condition_variable searchFinished_;
    bool mallSearchFinished_ = false;
    // The background search waits for the model's end of search.
    bool awaitingMallSearch_ = false;
    // Library IDs of the messages handed to the results queue by the model's
    // callbacks: a load reports no added rows, so its rows are handed over
    // from the model at the end, less these.
    std::unordered_set<uint32_t> sentLibraryIDs_;
    std::atomic<bool> stopped_{false};
    std::optional<gnd::GndObserverToken> autoFetchToken_;
    std::optional<gnd::GndObserverToken> libraryToken_;
    FoundResults foundResultsForTesting_;
};

} // namespace tessel::quillon
