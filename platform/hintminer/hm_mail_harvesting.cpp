// The suggestions service's harvesting of mail, held in the process: the
// requests and lost messages a test queues, and every call that came back.
#include "platform/hintminer/hm_mail_harvesting.h"

#include <algorithm>
#include <atomic>

#include "platform/hintminer/hm_realtime_suggestions.h"
#include "platform/notify/notify.h"

namespace tessel::hintminer {

namespace {

// One flag for the whole process, outside any instance's mutex_, hence atomic.
// resetHarvestingForTesting does not touch it, so a value set by one test stays for the next.
std::atomic<bool>& harvestingSupported() {
    static std::atomic<bool> supported{true};
    return supported;
}

} // namespace

// The static registers the type on the first call, and later calls return the same id.
prim::TypeID HMMailMessageRecord::staticTypeID() {
    static const prim::TypeID id = prim::registerType("HMMailMessageRecord");
    return id;
}

prim::Ref<HMMailMessageRecord> HMMailMessageRecord::make(prim::Ref<prim::Value> messageId, std::string source) {
    return prim::Ref<HMMailMessageRecord>::adopt(new HMMailMessageRecord(std::move(messageId), std::move(source)));
}

// Wraps the text as a prim::String and goes through the overload above, so both end in the same
// private constructor.
prim::Ref<HMMailMessageRecord> HMMailMessageRecord::make(std::string messageId, std::string source) {
    return make(prim::String::make(std::move(messageId)), std::move(source));
}

std::string HMMailMessageRecord::description() const {
    return prim::defaultDescription(*this) + " source " + source_;
}

bool HMSuggestionsService::isHarvestingSupported() { return harvestingSupported().load(); }

void HMSuggestionsService::setHarvestingSupportedForTesting(bool supported) { harvestingSupported() = supported; }

// Completions go to the global queue instead of running inside the caller's call. This method
// takes mutex_ itself, so callers use it after their own locked block has closed. The delay is
// read once here, and a later change does not move answers already queued.
void HMSuggestionsService::answer(std::function<void()> deliver) {
    dispatch::Duration delay;
    {
        std::lock_guard lock(mutex_);
        delay = answerDelay_;
    }
    if (delay > dispatch::Duration::zero())
        dispatch::Queue::global()->asyncAfter(delay, std::move(deliver));
    else
        dispatch::Queue::global()->async(std::move(deliver));
}

// Hands out the oldest requests without removing them: with five pending and a limit of 2, each
// call returns the same first two until resolveFullDownloadRequests takes them out.
void HMSuggestionsService::fullDownloadRequestBatch(size_t limit, KeysCompletion completion) {
    std::vector<prim::Ref<HMFullDownloadKey>> batch;
    {
        std::lock_guard lock(mutex_);
        const size_t n = std::min(limit, fullDownloadRequests_.size());
        batch.assign(fullDownloadRequests_.begin(), fullDownloadRequests_.begin() + long(n));
        // The call is logged even when the batch is empty or no completion was given. The last
        // field stays empty except in Report calls.
        harvestingCalls_.push_back({HarvestingCall::Kind::Batch, batch, {}});
    }
    // The lambda holds its own copy of the batch, as it runs after this method may have returned.
    if (completion) answer([completion = std::move(completion), batch] { completion(batch, nullptr); });
}

void HMSuggestionsService::resolveFullDownloadRequests(const std::vector<prim::Ref<HMFullDownloadKey>>& keys,
                                                       Completion completion) {
    {
        std::lock_guard lock(mutex_);
        // Every pending entry equal to one of the keys goes, duplicates included. Keys that match
        // nothing are ignored here but still appear in the log.
        std::erase_if(fullDownloadRequests_, [&](const prim::Ref<HMFullDownloadKey>& pending) {
            return std::find(keys.begin(), keys.end(), pending) != keys.end();
        });
        harvestingCalls_.push_back({HarvestingCall::Kind::Resolve, keys, {}});
    }
    if (completion) answer([completion = std::move(completion)] { completion(nullptr); });
}

void HMSuggestionsService::messagesToRefreshWithCompletion(LostCompletion completion) {
    std::vector<prim::Ref<HMLostMessage>> lost;
    {
        std::lock_guard lock(mutex_);
        // Unlike the download requests, lost messages are handed out once: the swap empties the
        // list, so a second call gets nothing until more are added. This happens without a
        // completion too.
        lost.swap(lostMessages_);
        harvestingCalls_.push_back({HarvestingCall::Kind::MessagesToRefresh, lost, {}});
    }
    if (completion) answer([completion = std::move(completion), lost] { completion(lost, nullptr); });
}

void HMSuggestionsService::reportMessagesFoundLost(const std::vector<prim::Ref<HMLostMessage>>& found,
                                                   const std::vector<prim::Ref<HMLostMessage>>& lost,
                                                   Completion completion) {
    {
        std::lock_guard lock(mutex_);
        // The report is only logged, found records before lost ones; lostMessages_ stays as it
        // was.
        harvestingCalls_.push_back({HarvestingCall::Kind::Report, found, lost});
    }
    if (completion) answer([completion = std::move(completion)] { completion(nullptr); });
}

void HMSuggestionsService::requestFullDownloadsForTesting(const std::vector<prim::Ref<HMFullDownloadKey>>& keys) {
    {
        // The lock closes before the notification is posted, so an observer that asks for a batch
        // at once can take the lock and finds the new keys already queued.
        std::lock_guard lock(mutex_);
        fullDownloadRequests_.insert(fullDownloadRequests_.end(), keys.begin(), keys.end());
    }
    (void)notify::post(kHMFullDownloadRequestedNotification);
}

// No notification goes out here; the records wait for the next messagesToRefreshWithCompletion.
void HMSuggestionsService::loseMessagesForTesting(const std::vector<prim::Ref<HMLostMessage>>& records) {
    std::lock_guard lock(mutex_);
    lostMessages_.insert(lostMessages_.end(), records.begin(), records.end());
}

void HMSuggestionsService::setAnswerDelayForTesting(dispatch::Duration delay) {
    std::lock_guard lock(mutex_);
    answerDelay_ = delay;
}

// Returns a copy made under the lock, so a test can read it while calls on other threads add to
// the log.
std::vector<HMSuggestionsService::HarvestingCall> HMSuggestionsService::harvestingCalls() const {
    std::lock_guard lock(mutex_);
    return harvestingCalls_;
}

size_t HMSuggestionsService::pendingFullDownloadRequestCount() const {
    std::lock_guard lock(mutex_);
    return fullDownloadRequests_.size();
}

// Answers already queued carry their own data and still arrive after the reset.
void HMSuggestionsService::resetHarvestingForTesting() {
    std::lock_guard lock(mutex_);
    fullDownloadRequests_.clear();
    lostMessages_.clear();
    harvestingCalls_.clear();
    answerDelay_ = dispatch::Duration::zero();
}

} // namespace tessel::hintminer
