#include "mail/app/services/watch/mf_bangle_full_message_loader.h"

#include <algorithm>
#include <chrono>
#include <cstdio>

#include "mail/app/model/mail_protected_data_monitor.h"
#include "mail/app/services/watch/mf_bangle_records.h"
#include "platform/foundation/gnd_notification_center.h"
#include "platform/log/log.h"
#include "platform/mailengine/mf_library.h"
#include "platform/mailengine/mf_mime.h"
#include "platform/mailengine/mf_network_controller.h"
#include "platform/mailengine/mf_power_controller.h"

namespace tessel::quillon {
namespace {

const log::Logger& loaderLog() {
    static const log::Logger logger("com.corvex.quillon", "BangleServerFullMessageLoader");
    return logger;
}

constexpr const char* kPowerAssertion = "com.corvex.quillon.bangleServerFullMessageLoader";

bool libraryReadable() { return MailProtectedDataMonitor::sharedMonitor().protectedDataAvailability() == 0; }

// Runs one block unless cancelled before it starts.
class BlockOperation : public gnd::GndOperation {
public:
    explicit BlockOperation(std::function<void(const gnd::GndOperation&)> body) : body_(std::move(body)) {}
    void main() override {
        if (!isCancelled()) body_(*this);
    }

private:
    std::function<void(const gnd::GndOperation&)> body_;
};

} // namespace

// --- batch request ---------------------------------------------------------

MFBangleServerFullMessageLoaderBatchRequest::MFBangleServerFullMessageLoaderBatchRequest(
    const std::vector<std::string>& messageIds, BangleFullLoadCompletion completion)
    : completion_(std::move(completion)) {
    for (const auto& id : messageIds) {
        if (pending_.insert(id).second) outstanding_.push_back(id);
    }
}

std::vector<std::string> MFBangleServerFullMessageLoaderBatchRequest::dequeueAllMessageIds() {
    std::vector<std::string> ids;
    ids.swap(outstanding_);
    return ids;
}

std::optional<std::string> MFBangleServerFullMessageLoaderBatchRequest::dequeueMessageId() {
    if (outstanding_.empty()) return std::nullopt;
    std::string id = outstanding_.front();
    outstanding_.erase(outstanding_.begin());
    return id;
}

bool MFBangleServerFullMessageLoaderBatchRequest::enqueueMessageIds(const std::vector<std::string>& messageIds) {
    bool any = false;
    for (const auto& id : messageIds) any = enqueueMessageId(id) || any;
    return any;
}

bool MFBangleServerFullMessageLoaderBatchRequest::enqueueMessageId(const std::string& messageId) {
    if (!pending_.count(messageId)) return false;
    if (std::find(outstanding_.begin(), outstanding_.end(), messageId) == outstanding_.end())
        outstanding_.push_back(messageId);
    return true;
}

void MFBangleServerFullMessageLoaderBatchRequest::cancelRequestForMessageId(const std::string& messageId) {
    outstanding_.erase(std::remove(outstanding_.begin(), outstanding_.end(), messageId), outstanding_.end());
    pending_.erase(messageId);
    results_.erase(messageId);
}

void MFBangleServerFullMessageLoaderBatchRequest::addResults(const BangleRecordsById& records, bool isProtectedMessage) {
    for (const auto& [id, record] : records) addResult(record, isProtectedMessage);
}

void MFBangleServerFullMessageLoaderBatchRequest::addResult(const banglemail::BGMKMessage& record,
                                                            bool isProtectedMessage) {
    if (!pending_.erase(record.messageId)) return;
    results_[record.messageId] = record;
    includesProtected_ = includesProtected_ || isProtectedMessage;
}

std::string MFBangleServerFullMessageLoaderBatchRequest::description() const {
    char buf[96];
    std::snprintf(buf, sizeof buf, "<BatchRequest %p pending %zu outstanding %zu>", static_cast<const void*>(this),
                  pending_.size(), outstanding_.size());
    return buf;
}

// --- loader ----------------------------------------------------------------

std::shared_ptr<MFBangleServerFullMessageLoader> MFBangleServerFullMessageLoader::create(
    dispatch::QueuePtr callbackQueue) {
    auto loader = std::shared_ptr<MFBangleServerFullMessageLoader>(
        new MFBangleServerFullMessageLoader(std::move(callbackQueue)));
    loader->start();
    return loader;
}

MFBangleServerFullMessageLoader::MFBangleServerFullMessageLoader(dispatch::QueuePtr callbackQueue)
    : callbackQueue_(std::move(callbackQueue)),
      privateQueue_(dispatch::Queue::create("com.corvex.Quillon.BangleServerFullMessageLoader")),
      operationQueue_(gnd::GndOperationQueue::create("com.corvex.Quillon.BangleServerFullMessageLoader.operations",
                                                     dispatch::QoS::UserInitiated, 1)) {
    if (!callbackQueue_) callbackQueue_ = dispatch::Queue::main();
}

void MFBangleServerFullMessageLoader::start() {
    std::weak_ptr<MFBangleServerFullMessageLoader> weak = weak_from_this();
    privateQueue_->sync([&] {
        isProtectedDataAvailable_ = libraryReadable();
        isNetworkUp_ = mail::MFNetworkController::sharedInstance().isDataAvailable();
        suspendOrResumeOperationQueue();
    });
    networkObserverId_ = mail::MFNetworkController::sharedInstance().addObserver([weak, queue = privateQueue_](bool) {
        queue->async([weak] {
            if (auto self = weak.lock()) self->networkStatusChanged();
        });
    });
    auto& center = gnd::GndNotificationCenter::defaultCenter();
    for (const char* name : {mail::MailMessageLibraryDidBecomeAvailable, mail::MailMessageLibraryWillBecomeUnavailable,
                             mail::MailMessageLibraryDidFinishReconciliation}) {
        center.addObserver(this, name, nullptr, [weak](const gnd::GndNotification&) {
            if (auto self = weak.lock()) self->libraryAvailabilityChanged();
        });
    }
}

MFBangleServerFullMessageLoader::~MFBangleServerFullMessageLoader() {
    mail::MFNetworkController::sharedInstance().removeObserver(networkObserverId_);
    gnd::GndNotificationCenter::defaultCenter().removeObserver(this);
    operationQueue_->cancelAllOperations();
    operationQueue_->setSuspended(false);
}

double MFBangleServerFullMessageLoader::nextExponentialBackoff(double backoff) {
    if (backoff < 0) return 0;
    if (backoff == 0) return 10;
    if (backoff < 3600) return std::min(2 * backoff, 3600.0);
    return backoff;
}

void MFBangleServerFullMessageLoader::loadFullMessagesForMessageIds(const std::vector<std::string>& messageIds,
                                                                    BangleFullLoadCompletion completion) {
    if (messageIds.empty()) {
        callbackQueue_->async([completion] {
            if (completion) completion({}, false);
        });
        return;
    }
    auto self = shared_from_this();
    privateQueue_->async([self, messageIds, completion] {
        self->resetBackoffOnQueue();
        auto request = std::make_shared<MFBangleServerFullMessageLoaderBatchRequest>(messageIds, completion);
        self->requests_.push_back(request);
        loaderLog().info("MFBangleServerFullMessageLoader: Batch request scheduled - message count: %ld - request: %{public}s",
                         static_cast<long>(messageIds.size()), request->description().c_str());
        self->dispatchOperation();
    });
}

void MFBangleServerFullMessageLoader::attemptToCancelFullMessageLoadForMessageIds(
    const std::vector<std::string>& messageIds) {
    auto self = shared_from_this();
    privateQueue_->async([self, messageIds] {
        for (const auto& request : self->requests_)
            for (const auto& id : messageIds) request->cancelRequestForMessageId(id);
        // A batch left with nothing to wait for is answered now with what it
        // has; waiting for some other record to arrive could leave its
        // caller waiting for ever.
        self->completeFinishedRequests();
    });
}

void MFBangleServerFullMessageLoader::cancelAllPendingOperations() {
    auto self = shared_from_this();
    privateQueue_->async([self] {
        self->requests_.clear();
        self->failedMessageIdsByRequest_.clear();
        self->operationQueue_->cancelAllOperations();
    });
}

void MFBangleServerFullMessageLoader::resetExponentialBackoff() {
    auto self = shared_from_this();
    privateQueue_->async([self] { self->resetBackoffOnQueue(); });
}

void MFBangleServerFullMessageLoader::resetBackoffOnQueue() {
    currentBackoff_ = -1.0;
    isRetryScheduled_ = false;
}

size_t MFBangleServerFullMessageLoader::requestCount() const {
    size_t n = 0;
    privateQueue_->sync([&] { n = requests_.size(); });
    return n;
}

double MFBangleServerFullMessageLoader::currentBackoff() const {
    double b = 0;
    privateQueue_->sync([&] { b = currentBackoff_; });
    return b;
}

void MFBangleServerFullMessageLoader::dispatchOperation() {
    std::weak_ptr<MFBangleServerFullMessageLoader> weak = weak_from_this();
    operationQueue_->addOperation(std::make_shared<BlockOperation>([weak](const gnd::GndOperation&) {
        if (auto self = weak.lock()) self->processPendingRequests();
    }));
}

BangleBatchRequestRef MFBangleServerFullMessageLoader::dequeueMessageIdsFromFirstRequestAvailable(
    std::vector<std::string>* ids) {
    BangleBatchRequestRef found;
    privateQueue_->sync([&] {
        for (const auto& request : requests_) {
            auto taken = request->dequeueAllMessageIds();
            if (!taken.empty()) {
                *ids = std::move(taken);
                found = request;
                return;
            }
        }
    });
    return found;
}

bool MFBangleServerFullMessageLoader::isProtectedDataAvailableNow() {
    bool readable = false;
    privateQueue_->sync([&] { readable = isProtectedDataAvailable_; });
    return readable;
}

void MFBangleServerFullMessageLoader::processPendingRequests() {
    std::vector<std::string> ids;
    auto request = dequeueMessageIdsFromFirstRequestAvailable(&ids);
    if (!request) return;
    loaderLog().info("MFBangleServerFullMessageLoader: Message header request started - message count: %ld - request: %s",
                     static_cast<long>(ids.size()), request->description().c_str());
    bool isProtected = false;
    auto records = loadFullMessageForMessageIds(ids, &isProtected);
    if (!records.empty()) {
        loaderLog().info(
            "MFBangleServerFullMessageLoader: Message header requests finished successfully - message count: %ld - request: %s",
            static_cast<long>(records.size()), request->description().c_str());
        auto self = shared_from_this();
        privateQueue_->async([self, records, isProtected] { self->handleResults(records, isProtected); });
    }
    std::vector<std::string> failed;
    for (const auto& id : ids)
        if (!records.count(id)) failed.push_back(id);
    if (!failed.empty()) {
        loaderLog().error("MFBangleServerFullMessageLoader: Message header requests failed - message count: %ld - request: %s",
                          static_cast<long>(failed.size()), request->description().c_str());
        auto self = shared_from_this();
        privateQueue_->async([self, failed, request] { self->scheduleRetryForFailedMessageIds(failed, request); });
    }
}

BangleRecordsById MFBangleServerFullMessageLoader::loadFullMessageForMessageIds(const std::vector<std::string>& ids,
                                                                                bool* isProtectedMessage) {
    bool before = isProtectedDataAvailableNow();
    bool during = false;
    auto messages = libraryMessagesForMessageIdsProtectedDataAvailable(ids, &during);
    bool readable = before && during && isProtectedDataAvailableNow();
    BangleRecordsById records;
    if (readable) {
        loaderLog().debug("MFBangleServerFullMessageLoader: Protected data available. Message headers will be fetched from database");
        for (const auto& message : messages) {
            if (!message) continue;
            auto record = bangleMessage(*message);
            auto id = bangleMessageId(*message);
            record.messageId = id;
            records[id] = std::move(record);
        }
        *isProtectedMessage = true;
        return records;
    }
    loaderLog().debug("MFBangleServerFullMessageLoader: Protected data not available. Message headers will be downloaded from server");
    auto& power = mail::MFPowerController::sharedInstance();
    power.retainAssertionWithIdentifier(kPowerAssertion);
    // Grouped by the store of their mailbox; messages without one are left out.
    std::map<mail::MFMailMessageStoreRef, std::vector<mail::MFLibraryMessageRef>> byStore;
    auto library = mail::MFMailMessageLibrary::defaultInstance();
    for (const auto& message : messages) {
        auto mailbox = message ? message->mailbox() : nullptr;
        auto store = (library && mailbox) ? library->storeForMailbox(*mailbox) : nullptr;
        if (store) byStore[store].push_back(message);
    }
    for (const auto& [store, storeMessages] : byStore) {
        for (const auto& message : storeMessages) {
            auto headerData = store->headerDataForMessageDownloadIfNecessary(*message, true);
            if (!headerData || headerData->empty()) continue;
            auto headers = mail::MFParseMimeMessage(*headerData);
            auto record = bangleMessageWithHeaders(*message, &headers);
            auto id = bangleMessageId(*message);
            record.messageId = id;
            records[id] = std::move(record);
        }
    }
    power.releaseAssertionWithIdentifier(kPowerAssertion);
    *isProtectedMessage = false;
    return records;
}

void MFBangleServerFullMessageLoader::handleResults(const BangleRecordsById& records, bool isProtectedMessage) {
    // A record counts for every batch still waiting for its id.
    for (const auto& request : requests_) request->addResults(records, isProtectedMessage);
    completeFinishedRequests();
}

void MFBangleServerFullMessageLoader::completeFinishedRequests() {
    std::vector<BangleBatchRequestRef> done;
    for (const auto& request : requests_)
        if (request->isRequestCompleted()) done.push_back(request);
    if (done.empty()) return;
    for (const auto& request : done) {
        callbackQueue_->async([request] {
            loaderLog().info("MFBangleServerFullMessageLoader: Request completed - message count: %ld - request: %s",
                             static_cast<long>(request->results().size()), request->description().c_str());
            if (request->completionBlock())
                request->completionBlock()(request->results(), request->resultIncludesProtectedMessages());
        });
        failedMessageIdsByRequest_.erase(request);
    }
    requests_.erase(std::remove_if(requests_.begin(), requests_.end(),
                                   [](const BangleBatchRequestRef& r) { return r->isRequestCompleted(); }),
                    requests_.end());
}

void MFBangleServerFullMessageLoader::scheduleRetryForFailedMessageIds(const std::vector<std::string>& ids,
                                                                       const BangleBatchRequestRef& request) {
    failedMessageIdsByRequest_[request].insert(ids.begin(), ids.end());
    if (isRetryScheduled_) return;
    isRetryScheduled_ = true;
    currentBackoff_ = nextExponentialBackoff(currentBackoff_);
    loaderLog().info("MFBangleServerFullMessageLoader: Scheduling retry in %f seconds", currentBackoff_);
    std::weak_ptr<MFBangleServerFullMessageLoader> weak = weak_from_this();
    privateQueue_->asyncAfter(std::chrono::duration_cast<dispatch::Duration>(std::chrono::duration<double>(currentBackoff_)),
                              [weak] {
                                  if (auto self = weak.lock()) self->retryFailedRequests();
                              });
}

void MFBangleServerFullMessageLoader::retryFailedRequests() {
    for (const auto& [request, ids] : failedMessageIdsByRequest_) {
        loaderLog().info(
            "MFBangleServerFullMessageLoader: Enqueueing request to retry - message count: %ld - request: %{public}s",
            static_cast<long>(ids.size()), request->description().c_str());
        enqueueMessageIdsForRequest({ids.begin(), ids.end()}, request);
    }
    failedMessageIdsByRequest_.clear();
    isRetryScheduled_ = false;
}

void MFBangleServerFullMessageLoader::enqueueMessageIdsForRequest(const std::vector<std::string>& ids,
                                                                  const BangleBatchRequestRef& request) {
    if (request->enqueueMessageIds(ids)) dispatchOperation();
}

void MFBangleServerFullMessageLoader::suspendOrResumeOperationQueue() {
    bool canLoad = isNetworkUp_ || isProtectedDataAvailable_;
    if (canLoad && operationQueue_->isSuspended()) {
        operationQueue_->setSuspended(false);
        if (!requests_.empty())
            loaderLog().info("MFBangleServerFullMessageLoader: OperationQueue resumed - Request count: %ld",
                             static_cast<long>(requests_.size()));
    } else if (!canLoad && !operationQueue_->isSuspended()) {
        operationQueue_->setSuspended(true);
        if (!requests_.empty())
            loaderLog().info("MFBangleServerFullMessageLoader: OperationQueue suspended - Request count: %ld",
                             static_cast<long>(requests_.size()));
    }
}

void MFBangleServerFullMessageLoader::networkStatusChanged() {
    isNetworkUp_ = mail::MFNetworkController::sharedInstance().isDataAvailable();
    suspendOrResumeOperationQueue();
}

void MFBangleServerFullMessageLoader::libraryAvailabilityChanged() {
    std::weak_ptr<MFBangleServerFullMessageLoader> weak = weak_from_this();
    privateQueue_->async([weak] {
        auto self = weak.lock();
        if (!self) return;
        self->isProtectedDataAvailable_ = libraryReadable();
        self->suspendOrResumeOperationQueue();
    });
}

} // namespace tessel::quillon
