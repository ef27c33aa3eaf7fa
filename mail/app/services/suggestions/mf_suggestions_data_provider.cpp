#include "mail/app/services/suggestions/mf_suggestions_data_provider.h"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <set>

#include "mail/app/model/mail_protected_data_monitor.h"
#include "platform/activityscheduler/activityscheduler.h"
#include "platform/crashreporter/crashreporter.h"
#include "platform/foundation/gnd_notification_center.h"
#include "platform/log/log.h"
#include "platform/mailengine/mf_account.h"
#include "platform/mailengine/mf_network_controller.h"
#include "platform/mailengine/mf_suggestions_search.h"
#include "platform/mailengine/support/mf_future.h"
#include "platform/notify/notify.h"

namespace tessel::quillon {

namespace {

const log::Logger& logger() {
    static const log::Logger kLog("com.corvex.quillon", "Suggestions");
    return kLog;
}

// Loads what a message lookup needs at once (headers, flags, mailbox).
constexpr uint32_t kMessageLoadOptions = 0x18F;
// How often a wait for a download asks whether the loader still has it.
constexpr auto kLoaderCheckInterval = std::chrono::milliseconds(100);

std::atomic<int64_t>& serviceTimeoutOverride() {
    static std::atomic<int64_t> ns{0};
    return ns;
}
std::atomic<int64_t>& downloadTimeoutOverride() {
    static std::atomic<int64_t> ns{0};
    return ns;
}
dispatch::Duration serviceTimeout() {
    auto ns = serviceTimeoutOverride().load();
    return ns > 0 ? dispatch::Duration(ns) : dispatch::Duration(MFSuggestionsDataProvider::kServiceTimeout);
}
dispatch::Duration downloadTimeout() {
    auto ns = downloadTimeoutOverride().load();
    return ns > 0 ? dispatch::Duration(ns) : dispatch::Duration(MFSuggestionsDataProvider::kFullDownloadTimeout);
}

// The daily activity names one provider; a provider that is replaced must
// not take away its successor's registration.
std::atomic<const void*>& activityOwner() {
    static std::atomic<const void*> owner{nullptr};
    return owner;
}

// The service's answer through a promise, waited for at most the service
// time-out; none when it does not come in time or comes with an error.
template <class T, class Call>
std::optional<T> awaitService(Call call) {
    mail::MFPromise<T> promise;
    call([promise](T value, const prim::Ref<prim::Error>& error) {
        if (error)
            promise.finishWithError(error);
        else
            promise.finishWithResult(std::move(value));
    });
    auto future = promise.future();
    if (!future.wait(serviceTimeout()) || !future.result()) return std::nullopt;
    return future.result().value();
}

// The same for calls whose answer carries nothing: waited for, not read.
template <class Call>
void awaitServiceCompletion(Call call) {
    mail::MFPromise<void> promise;
    call([promise](const prim::Ref<prim::Error>&) { promise.finishWithResult(); });
    (void)promise.future().wait(serviceTimeout());
}

double nowSinceReferenceDate() { return prim::Date::now()->secondsSinceReferenceDate(); }

// The Message-ID of a record, when it is the string it should be.
std::optional<std::string> messageIdOfRecord(const hintminer::HMMailMessageRecord& record) {
    auto text = prim::cast<prim::String>(record.messageId());
    if (!text) return std::nullopt;
    return text->value();
}

std::string className(const prim::Ref<prim::Value>& value) { return value ? value->typeName() : "nil"; }

} // namespace

// ---------------------------------------------------------------------------
// The body-loader client

_MFSuggestionsMessageBodyLoaderClient::_MFSuggestionsMessageBodyLoaderClient(mail::MFMailMessageLibraryRef library,
                                                                             mail::MFLibraryMessageRef message,
                                                                             dispatch::SemaphorePtr semaphore)
    : library_(std::move(library)), message_(std::move(message)), semaphore_(std::move(semaphore)) {}

_MFSuggestionsMessageBodyLoaderClient::~_MFSuggestionsMessageBodyLoaderClient() { finished(); }

double _MFSuggestionsMessageBodyLoaderClient::ordering() {
    if (!message_ || !message_->headersIfAvailable()) return 0;
    return static_cast<double>(message_->dateReceived());
}

void _MFSuggestionsMessageBodyLoaderClient::finished() {
    if (finished_.exchange(true)) return;
    if (semaphore_) semaphore_->signal();
}

// ---------------------------------------------------------------------------
// The provider

bool MFSuggestionsDataProvider::isHarvestingSupported() { return hintminer::HMSuggestionsService::isHarvestingSupported(); }

void MFSuggestionsDataProvider::setTimeoutsForTesting(std::optional<dispatch::Duration> service,
                                                      std::optional<dispatch::Duration> download) {
    serviceTimeoutOverride() = service ? service->count() : 0;
    downloadTimeoutOverride() = download ? download->count() : 0;
}

MFSuggestionsDataProvider::MFSuggestionsDataProvider(mail::MFMailMessageLibraryRef library)
    : library_(std::move(library)) {
    char label[128];
    std::snprintf(label, sizeof label, "com.corvex.quillon.%s.%p", "MFSuggestionsDataProvider", static_cast<void*>(this));
    queue_ = dispatch::Queue::create(label);
    suggestionsQueue_ = dispatch::Queue::create(std::string(label) + ".suggestions", dispatch::QueueKind::Serial,
                                                dispatch::Queue::global(dispatch::QoS::Background));
    scheduledDownloadSemaphore_ = dispatch::Semaphore::create(1);
    harvesterService_ = &hintminer::HMSuggestionsService::serviceForMail();
}

std::shared_ptr<MFSuggestionsDataProvider> MFSuggestionsDataProvider::initWithLibrary(
    mail::MFMailMessageLibraryRef library) {
    auto provider = std::shared_ptr<MFSuggestionsDataProvider>(new MFSuggestionsDataProvider(std::move(library)));
    provider->start();
    return provider;
}

void MFSuggestionsDataProvider::start() {
    // Bodies cannot be stored while protected data is locked away.
    if (MailProtectedDataMonitor::sharedMonitor().protectedDataAvailability() != 0) {
        suspended_ = true;
        suggestionsQueue_->suspend();
    }
    std::weak_ptr<MFSuggestionsDataProvider> weak = weak_from_this();
    auto& center = gnd::GndNotificationCenter::defaultCenter();
    center.addObserver(this, mail::MailMessageLibraryDidFinishReconciliation, library_.get(),
                       [weak](const gnd::GndNotification&) {
                           if (auto self = weak.lock()) self->resume();
                       });
    center.addObserver(this, mail::MailMessageLibraryWillBecomeUnavailable, library_.get(),
                       [weak](const gnd::GndNotification&) {
                           if (auto self = weak.lock()) self->suspend();
                       });
    _registerHopwireActivity();
    auto status = notify::registerDispatch(hintminer::kHMFullDownloadRequestedNotification, &fullDownloadToken_, queue_,
                                           [weak](int) {
                                               if (auto self = weak.lock()) self->resumeFullDownloadProcessing();
                                           });
    if (status != notify::kOK) {
        logger().error("#Warning could not register for %{public}s: %u", hintminer::kHMFullDownloadRequestedNotification,
                       static_cast<unsigned>(status));
        fullDownloadToken_ = 0;
    }
}

MFSuggestionsDataProvider::~MFSuggestionsDataProvider() {
    gnd::GndNotificationCenter::defaultCenter().removeObserver(this);
    _unregisterHopwireActivity();
    if (fullDownloadToken_) (void)notify::cancel(fullDownloadToken_);
    // Batches left waiting run, find the provider gone and end.
    if (suspended_) suggestionsQueue_->resume();
}

void MFSuggestionsDataProvider::_registerHopwireActivity() {
    auto criteria = prim::dict({{activityscheduler::kCriteriaInterval, 24 * 60 * 60},
                                {activityscheduler::kCriteriaRepeating, true},
                                {activityscheduler::kCriteriaPriority, activityscheduler::kPriorityMaintenance},
                                {activityscheduler::kCriteriaRequireScreenSleep, true}});
    std::weak_ptr<MFSuggestionsDataProvider> weak = weak_from_this();
    activityOwner() = this;
    activityscheduler::registerActivity(kMFSuggestionsLostMessageActivity, criteria.get(), [weak](activityscheduler::State state) {
        if (state != activityscheduler::kStateRun) return;
        auto self = weak.lock();
        if (!self) return;
        self->refreshLostMessagesUntilDeferred(
            [] { return activityscheduler::shouldDefer(kMFSuggestionsLostMessageActivity); });
    });
}

void MFSuggestionsDataProvider::_unregisterHopwireActivity() {
    const void* self = this;
    if (activityOwner().compare_exchange_strong(self, nullptr))
        activityscheduler::unregisterActivity(kMFSuggestionsLostMessageActivity);
}

// ---- Suspension -------------------------------------------------------------

void MFSuggestionsDataProvider::suspend() {
    std::weak_ptr<MFSuggestionsDataProvider> weak = weak_from_this();
    queue_->async([weak] {
        auto self = weak.lock();
        if (!self || self->suspended_) return;
        self->suggestionsQueue_->suspend();
        self->suspended_ = true;
    });
}

void MFSuggestionsDataProvider::resume() {
    std::weak_ptr<MFSuggestionsDataProvider> weak = weak_from_this();
    queue_->async([weak] {
        auto self = weak.lock();
        if (!self || !self->suspended_) return;
        self->suggestionsQueue_->resume();
        self->suspended_ = false;
    });
}

bool MFSuggestionsDataProvider::isSuspended() const {
    bool suspended = false;
    queue_->sync([&] { suspended = suspended_; });
    return suspended;
}

// ---- Full downloads -----------------------------------------------------------

void MFSuggestionsDataProvider::resumeFullDownloadProcessing() { _scheduleBackgroundDownload(); }

void MFSuggestionsDataProvider::_scheduleBackgroundDownload() {
    // One batch waits at most; a later request is served by it.
    if (!scheduledDownloadSemaphore_->wait(dispatch::Clock::now())) return;
    std::weak_ptr<MFSuggestionsDataProvider> weak = weak_from_this();
    suggestionsQueue_->async([weak] {
        if (auto self = weak.lock()) self->_processBackgroundDownload();
    });
}

void MFSuggestionsDataProvider::pruneLingeringClients() {
    std::erase_if(lingering_, [](const auto& entry) {
        const auto& [client, loader] = entry;
        return client->isFinished() || !loader->isProcessingMessage(client->message());
    });
}

void MFSuggestionsDataProvider::_processBackgroundDownload() {
    scheduledDownloadSemaphore_->signal();
    pruneLingeringClients();
    auto* service = harvesterService_;
    auto keys = awaitService<std::vector<HMRecordRef>>([service](auto completion) {
                    service->fullDownloadRequestBatch(kFullDownloadBatchSize, std::move(completion));
                }).value_or(std::vector<HMRecordRef>{});
    const auto found = messagesForKeys(keys);
    if (found.size() < keys.size()) {
        std::vector<HMRecordRef> missing;
        for (const auto& key : keys) {
            bool has = false;
            for (const auto& [k, message] : found) has = has || k == key;
            if (!has) missing.push_back(key);
        }
        awaitServiceCompletion([service, &missing](auto completion) {
            service->resolveFullDownloadRequests(missing, std::move(completion));
        });
    }
    for (const auto& [key, message] : found) {
        auto semaphore = dispatch::Semaphore::create(0);
        auto client = std::make_shared<_MFSuggestionsMessageBodyLoaderClient>(library_, message, semaphore);
        auto mailbox = message->mailbox();
        auto account = mailbox ? mail::MailAccount::accountWithUniqueId(mailbox->accountIdentifier()) : nullptr;
        auto loader = account ? MessageBodyLoader::loaderForAccount(account) : nullptr;
        if (loader) loader->addSingleMessageClient(client);
        // Without a loader nothing holds the client: it goes at once.
        bool done = !loader;
        const auto deadline = dispatch::timeFromNow(downloadTimeout());
        while (!done) {
            if (semaphore->wait(std::min(deadline, dispatch::timeFromNow(kLoaderCheckInterval)))) {
                done = true;
            } else if (!loader->isProcessingMessage(message)) {
                // The loader let the client go without loading it (its
                // account is no longer active): nothing is left to wait for.
                done = true;
            } else if (dispatch::Clock::now() >= deadline) {
                break;
            }
        }
        if (!done && !client->isFinished()) {
            logger().info("#Warning full download of %@ did not end in time", message->messageID());
            // The loader holds clients weakly: this one is kept until its
            // download ends, so that it is not dropped unserved.
            lingering_.emplace_back(client, loader);
        }
        client.reset();
        awaitServiceCompletion([service, key = key](auto completion) {
            service->resolveFullDownloadRequests({key}, std::move(completion));
        });
    }
    if (!keys.empty()) _scheduleBackgroundDownload();
}

MFSuggestionsDataProvider::KeyedMessages MFSuggestionsDataProvider::messagesForKeys(
    const std::vector<HMRecordRef>& keys) const {
    KeyedMessages answer;
    // Keys by the hash of their Message-ID; one Message-ID may be asked for
    // by several accounts, each satisfied only by its own account's copy.
    std::multimap<int64_t, size_t> keyIndexByHash;
    std::vector<mail::MFMessageCriterionRef> criteria;
    for (size_t i = 0; i < keys.size(); ++i) {
        const auto& key = keys[i];
        if (!key) continue;
        auto messageId = messageIdOfRecord(*key);
        const int64_t hash = messageId ? mail::MFStringHashForMessageIDHeader(*messageId) : 0;
        if (hash == 0) {
            logger().notice("#Warning could not create hash from message ID %@",
                            messageId ? *messageId : className(key->messageId()));
            continue;
        }
        keyIndexByHash.emplace(hash, i);
        criteria.push_back(std::make_shared<const mail::MFMessageCriterion>(
            mail::kMFCriterionTypeHeader, mail::kMFCriterionQualifierIsEqualTo, *messageId, mail::H_MESSAGE_ID));
    }
    if (criteria.empty() || !library_) return answer;
    auto any = mail::MFMessageCriterion::orCompoundCriterionWithCriteria(std::move(criteria));
    std::map<size_t, mail::MFLibraryMessageRef> byKey;
    for (const auto& message : library_->messagesMatchingCriterionOptions(any.get(), kMessageLoadOptions)) {
        if (message->messageFlags() & mail::kMFMessageFlagDeleted) continue;
        auto mailbox = message->mailbox();
        if (!mailbox) continue;
        auto [from, to] = keyIndexByHash.equal_range(message->messageIDHash());
        for (auto it = from; it != to; ++it) {
            if (keys[it->second]->source() != mailbox->accountIdentifier()) continue;
            // The newest copy serves; one download a key.
            byKey.emplace(it->second, message);
        }
    }
    for (auto& [index, message] : byKey) answer.emplace_back(keys[index], std::move(message));
    return answer;
}

// ---- Lost messages -------------------------------------------------------------

void MFSuggestionsDataProvider::refreshLostMessagesUntilDeferred(const std::function<bool()>& shouldDefer) {
    queue_->sync([&] { nts_refreshLostMessages(shouldDefer); });
}

std::vector<MFSuggestionsDataProvider::HMRecordRef> MFSuggestionsDataProvider::unconfirmedLostMessages() const {
    std::vector<HMRecordRef> records;
    queue_->sync([&] { records = unconfirmedLostMessages_; });
    return records;
}

double MFSuggestionsDataProvider::lastUnconfirmedLostMessagesSearchTime() const {
    double time = 0;
    queue_->sync([&] { time = lastUnconfirmedLostMessagesSearchTime_; });
    return time;
}

void MFSuggestionsDataProvider::nts_refreshLostMessages(const std::function<bool()>& shouldDefer) {
    auto records = unconfirmedLostMessages_;
    if (records.empty()) {
        auto* service = harvesterService_;
        records = awaitService<std::vector<HMRecordRef>>([service](auto completion) {
                      service->messagesToRefreshWithCompletion(std::move(completion));
                  }).value_or(std::vector<HMRecordRef>{});
        lastUnconfirmedLostMessagesSearchTime_ = 0;
        if (records.empty()) return;
    }
    std::map<std::string, std::vector<HMRecordRef>> bySource;
    for (const auto& record : records)
        if (record) bySource[record->source()].push_back(record);

    const double searchTime = nowSinceReferenceDate();
    std::optional<size_t> limit;
    if (!mail::MFNetworkController::sharedInstance().isFatPipe()) limit = kSlowLinkMailboxLimit;

    // Every interrupted account's records are carried over, not only the
    // last account's: the next run picks up all of them.
    std::vector<HMRecordRef> found, lost, carried;
    for (const auto& [source, group] : bySource) {
        auto outcome = searchAccount(source, group, limit, shouldDefer);
        found.insert(found.end(), outcome.found.begin(), outcome.found.end());
        auto& into = outcome.interrupted ? carried : lost;
        into.insert(into.end(), outcome.remaining.begin(), outcome.remaining.end());
    }
    if (!carried.empty()) {
        unconfirmedLostMessages_ = std::move(carried);
        if (lastUnconfirmedLostMessagesSearchTime_ == 0) lastUnconfirmedLostMessagesSearchTime_ = searchTime;
    } else {
        unconfirmedLostMessages_.clear();
        lastUnconfirmedLostMessagesSearchTime_ = 0;
    }
    auto* service = harvesterService_;
    awaitServiceCompletion([service, &found, &lost](auto completion) {
        service->reportMessagesFoundLost(found, lost, std::move(completion));
    });
}

MFSuggestionsDataProvider::AccountSearch MFSuggestionsDataProvider::searchAccount(
    const std::string& source, const std::vector<HMRecordRef>& records, std::optional<size_t> mailboxLimit,
    const std::function<bool()>& shouldDefer) const {
    AccountSearch outcome;
    std::map<std::string, std::vector<HMRecordRef>> table;
    for (const auto& record : records) {
        auto messageId = messageIdOfRecord(*record);
        if (!messageId) {
            const auto kind = className(record->messageId());
            logger().fault("#Warning lost message record with a Message-ID of class %{public}s", kind);
            crashreporter::writeStackshot("Suggestions lost message Message-ID should be a string, not " + kind, 0);
            continue;
        }
        table[*messageId].push_back(record);
    }
    auto take = [&](const std::string& id, std::vector<HMRecordRef>& into) {
        auto it = table.find(id);
        if (it == table.end()) return size_t(0);
        const size_t n = it->second.size();
        into.insert(into.end(), it->second.begin(), it->second.end());
        table.erase(it);
        return n;
    };
    auto account = mail::MailAccount::accountWithUniqueId(source);
    std::vector<mail::MFMailboxUidRef> mailboxes;
    if (account && !table.empty())
        mailboxes = mail::mailboxesForSuggestionsLostMessageSearchPriorToTime(*account,
                                                                              lastUnconfirmedLostMessagesSearchTime_);
    size_t searched = 0;
    for (const auto& mailbox : mailboxes) {
        if (table.empty()) break;
        if ((shouldDefer && shouldDefer()) || (mailboxLimit && searched >= *mailboxLimit)) {
            outcome.interrupted = true;
            break;
        }
        std::set<std::string> ids;
        for (const auto& [id, group] : table) ids.insert(id);
        auto store = library_->storeForMailbox(*mailbox);
        uint64_t count = 0;
        if (store)
            for (const auto& id : mail::messageIdRollCall(*store, ids)) count += take(id, outcome.found);
        mail::updateSuggestionsLostMessageSearchResultCount(*mailbox, count);
        if (table.empty()) break;
        ++searched;
    }
    for (auto& [id, group] : table) outcome.remaining.insert(outcome.remaining.end(), group.begin(), group.end());
    return outcome;
}

} // namespace tessel::quillon
