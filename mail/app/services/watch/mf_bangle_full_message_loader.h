// Turns watch message ids into complete watch message records for the watch
// companion server, also while the device is locked: records come from the
// library while protected data is readable, otherwise from headers fetched
// through the messages' stores. Batches are worked one operation at a time;
// what fails is retried with exponential back-off until it has a record or
// is cancelled. The operation queue stands still while neither the network
// nor protected data is available.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "platform/banglemail/banglemail.h"
#include "platform/dispatch/dispatch.h"
#include "platform/foundation/gnd_operation.h"

namespace tessel::quillon {

using BangleRecordsById = std::map<std::string, banglemail::BGMKMessage>;
using BangleFullLoadCompletion = std::function<void(const BangleRecordsById& records, bool includesProtectedMessages)>;

// One submitted batch. Shared by reference: the same object keys the
// failed-id table.
class MFBangleServerFullMessageLoaderBatchRequest {
public:
    MFBangleServerFullMessageLoaderBatchRequest(const std::vector<std::string>& messageIds,
                                                BangleFullLoadCompletion completion);

    std::vector<std::string> dequeueAllMessageIds();
    std::optional<std::string> dequeueMessageId();
    bool enqueueMessageIds(const std::vector<std::string>& messageIds);
    bool enqueueMessageId(const std::string& messageId);
    void cancelRequestForMessageId(const std::string& messageId);
    void addResults(const BangleRecordsById& records, bool isProtectedMessage);
    void addResult(const banglemail::BGMKMessage& record, bool isProtectedMessage);
    bool isRequestCompleted() const { return pending_.empty(); }
    const BangleRecordsById& results() const { return results_; }
    bool resultIncludesProtectedMessages() const { return includesProtected_; }
    const std::vector<std::string>& outstandingMessageIdRequests() const { return outstanding_; }
    const std::set<std::string>& pendingMessageIdRequests() const { return pending_; }
    const BangleFullLoadCompletion& completionBlock() const { return completion_; }
    std::string description() const;

private:
    std::vector<std::string> outstanding_; // in submission order, no repeats
    std::set<std::string> pending_;
    BangleRecordsById results_;
    bool includesProtected_ = false;
    BangleFullLoadCompletion completion_;
};
using BangleBatchRequestRef = std::shared_ptr<MFBangleServerFullMessageLoaderBatchRequest>;

class MFBangleServerFullMessageLoader : public std::enable_shared_from_this<MFBangleServerFullMessageLoader> {
public:
    static std::shared_ptr<MFBangleServerFullMessageLoader> create(dispatch::QueuePtr callbackQueue);
    ~MFBangleServerFullMessageLoader();

    void loadFullMessagesForMessageIds(const std::vector<std::string>& messageIds, BangleFullLoadCompletion completion);
    void attemptToCancelFullMessageLoadForMessageIds(const std::vector<std::string>& messageIds);
    // Drops every batch without calling its completion.
    void cancelAllPendingOperations();
    void resetExponentialBackoff();

    // The delay after `backoff`: 0 after a reset (below 0), then 10, doubling up to 3600.
    static double nextExponentialBackoff(double backoff);

    // State for diagnostics and tests (read on the private queue).
    size_t requestCount() const;
    double currentBackoff() const;
    bool isOperationQueueSuspended() const { return operationQueue_->isSuspended(); }
    const dispatch::QueuePtr& privateQueue() const { return privateQueue_; }

private:
    explicit MFBangleServerFullMessageLoader(dispatch::QueuePtr callbackQueue);
    void start();
    void dispatchOperation();
    void processPendingRequests();
    BangleBatchRequestRef dequeueMessageIdsFromFirstRequestAvailable(std::vector<std::string>* ids);
    bool isProtectedDataAvailableNow();
    BangleRecordsById loadFullMessageForMessageIds(const std::vector<std::string>& ids, bool* isProtectedMessage);
    void handleResults(const BangleRecordsById& records, bool isProtectedMessage);
    void completeFinishedRequests();
    void scheduleRetryForFailedMessageIds(const std::vector<std::string>& ids, const BangleBatchRequestRef& request);
    void retryFailedRequests();
    void enqueueMessageIdsForRequest(const std::vector<std::string>& ids, const BangleBatchRequestRef& request);
    void resetBackoffOnQueue();
    void suspendOrResumeOperationQueue();
    void networkStatusChanged();
    void libraryAvailabilityChanged();

    dispatch::QueuePtr callbackQueue_;
    dispatch::QueuePtr privateQueue_;
    gnd::GndOperationQueueRef operationQueue_;
    std::vector<BangleBatchRequestRef> requests_;
    uint64_t networkObserverId_ = 0;
    bool isProtectedDataAvailable_ = false;
    bool isNetworkUp_ = false;
    std::map<BangleBatchRequestRef, std::set<std::string>> failedMessageIdsByRequest_;
    bool isRetryScheduled_ = false;
    double currentBackoff_ = -1.0;
};
using MFBangleServerFullMessageLoaderRef = std::shared_ptr<MFBangleServerFullMessageLoader>;

} // namespace tessel::quillon
