/*
 * Fetches the accounts' due mailboxes in passes until none is left or a limit stops it. A factory
 * sets a processor up, run() claims its name process-wide, and each pass chooses mailboxes, queues
 * one invocation per mailbox and waits until all have ended. Completions arrive in fetchCompleted,
 * which records failures, frees a limiter slot and lowers the running count that ends the pass.
 * Failed mailboxes and fetch counts outlast a pass, so later passes skip the former and the
 * maximum applies across passes. Fetch dates, disk state, host patterns and the fetch itself come
 * from replaceable functions in sources_.
 */
#include "mail/app/background/darkwake/mf_fetch_processor.h"

#include "mail/app/background/darkwake/mf_due_mailboxes.h"

#include <algorithm>
#include <chrono>
#include <regex>
#include <sstream>
#include <thread>

#include "mail/app/background/fetch/auto_fetch_request.h"
#include "mail/app/background/mail_background_hooks.h"
#include "mail/app/background/storage/mf_disk_free_space_monitor.h"
#include "mail/app/model/mail_app_services.h"
#include "mail/app/model/mailbox_frecency_controller.h"
#include "platform/foundation/gnd_user_defaults.h"
#include "platform/log/log.h"

namespace tessel::quillon {

namespace {

const log::Logger& logger() {
    static const log::Logger kLog("com.corvex.mail", "FetchProcessor");
    return kLog;
}

// Monotonic, so a change of the wall clock during a run neither shortens nor extends its time
// limit.
double steadySeconds() {
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

// Allocated once and not destroyed, so a run still going while the process exits can still use it.
DarkWakeRunningNames& runningNames() {
    static auto* names = new DarkWakeRunningNames();
    return *names;
}

uint64_t processorCount() {
    // hardware_concurrency() may return 0 when the count is unknown, hence the floor of 1.
    static const uint64_t count = std::max<uint64_t>(1, std::thread::hardware_concurrency());
    return count;
}

// Runs one fetch to its end on the work queue and reports the result. A mailbox that gets no
// request returns false and so counts as failed.
bool defaultRunFetch(const mail::MFMailboxUidRef& mailbox, const MFFetchProcessor& processor) {
    auto request = AutoFetchRequestPrivate::initRequestForMailboxUid(mailbox);
    if (!request) return false;
    auto account = request->account();
    request->setIsLullwakeFetch(true);
    request->setIsVisibleFetch(false);
    request->setIsUserRequested(false);
    request->setDownloadAllMessages(false);
    request->setIsForegroundRequest(false);
    auto sources = MFFetchProcessor::Sources::application();
    const bool dataAccess = account && sources.isDataAccessAccount && sources.isDataAccessAccount(*account);
    request->setShouldLoadMessageBody(processor.loadMessageBodies() && !dataAccess);
    request->setLoadNumOlderMessages(processor.loadNumOlderMessages());
    request->setShouldGrowFetchWindow(true);
    request->setCloseConnection(true);
    request->setDontNotify(true);
    request->run();
    return request->fetchedSuccessfully();
}

} // namespace

// Gives the limiter's slots and the batch per account: 1 processor gives 1 and 2, 2 give 1 and 4,
// 8 give 2 and 16. A count of 0 is treated as 1.
MFFetchProcessorLimits fetchProcessorLimitsForProcessorCount(uint64_t processors) {
    processors = std::max<uint64_t>(1, processors);
    return {processors > 2 ? 2u : 1u, static_cast<int64_t>(2 * processors)};
}

std::vector<mail::MailAccountRef> accountsExcludingHostnames(const std::vector<mail::MailAccountRef>& accounts,
                                                            const prim::Ref<prim::Value>& patterns) {
    auto list = prim::cast<prim::Array>(patterns);
    // A value that is no array, or an empty one, returns the list just as it came; past this point
    // null accounts are dropped too.
    if (!list || list->empty()) return accounts;
    std::vector<std::regex> expressions;
    for (size_t i = 0; i < list->size(); ++i) {
        auto entry = prim::cast<prim::String>(list->at(i));
        if (!entry) continue;
        try {
            // A pattern must cover the whole host name: .*\.example\.com excludes imap.example.com
            // but not example.com.
            expressions.emplace_back("^" + entry->value() + "$");
        } catch (const std::regex_error&) {
            // A pattern the user default got wrong excludes nothing.
            logger().error("#Warning #Autofetch lullwake: skipping invalid hostname pattern %@", entry->value());
        }
    }
    std::vector<mail::MailAccountRef> kept;
    for (const auto& account : accounts) {
        if (!account) continue;
        const std::string host = account->hostname();
        bool excluded = false;
        for (const auto& re : expressions) {
            std::smatch match;
            // An empty match does not count, so an account without a host name is kept even under
            // a pattern such as .* that matches everything.
            if (std::regex_match(host, match, re) && match.length(0) > 0) {
                excluded = true;
                break;
            }
        }
        if (excluded)
            logger().info("#Autofetch lullwake: excluding blacklisted hostname %@", host);
        else
            kept.push_back(account);
    }
    return kept;
}

// The metadata store is looked up at each call, not when the processor is made. While there is
// none, mailboxes have no fetch date and so count as never fetched, and saving does nothing.
MFFetchProcessor::Sources MFFetchProcessor::Sources::application() {
    Sources s;
    s.fetchDate = [](const std::string& url) -> prim::Ref<prim::Date> {
        auto store = MailFetchBookkeeping::shared();
        return store ? store->fetchDateForSource(url) : nullptr;
    };
    s.saveMetadata = [] {
        if (auto store = MailFetchBookkeeping::shared()) store->save();
    };
    s.favoriteMailboxes = [](const mail::MailAccountRef& account) {
        return MailBackgroundHooks::installed().favoriteMailboxesForAccount(account);
    };
    s.frecencyOrderedMailboxes = [](const mail::MailAccountRef& account) {
        auto frecency = MailboxFrecencyController::sharedInstance();
        return frecency ? frecency->orderedMailboxUidsForAccount(account) : std::vector<mail::MFMailboxUidRef>{};
    };
    s.canPerformDiskWrites = [] {
        return MFDiskFreeSpaceMonitor::defaultMonitor()->canPerformDiskWritesUsingCachedDiskStatus(false);
    };
    // Read again on each pass, when the accounts are filtered, so a changed default takes effect
    // from the next pass.
    s.blacklistedHosts = [] {
        return gnd::GndUserDefaults::standardUserDefaults().objectForKey(kPowerFetchingBlacklistedHostsDefault);
    };
    // This engine has no data-access accounts.
    s.isDataAccessAccount = [](const mail::MailAccount&) { return false; };
    s.runFetch = defaultRunFetch;
    return s;
}

// Hands out a shared_ptr because run() and its passes use weak_from_this and shared_from_this,
// which need the object to be owned by one.
std::shared_ptr<MFFetchProcessor> MFFetchProcessor::processorWithNameCondition(std::string name,
                                                                             mail::MFActivityConditionRef condition) {
    return std::shared_ptr<MFFetchProcessor>(new MFFetchProcessor(std::move(name), std::move(condition)));
}

MFFetchProcessor::MFFetchProcessor(std::string name, mail::MFActivityConditionRef condition)
    : workQueue_(mail::MFInvocationQueue::create("com.corvex.quillon.fetchProcessor.work")),
      stateQueue_(dispatch::Queue::create("com.corvex.quillon.fetchProcessor.state")),
      name_(std::move(name)),
      condition_(condition ? std::move(condition) : mail::MFActivityCondition::alwaysSatisfiedCondition()),
      sources_(Sources::application()) {
    // One thread runs the fetches one after another; with a limiter of 2, a second fetch waits in
    // the queue while the first runs.
    workQueue_->setMaxThreadCount(1);
    const auto limits = fetchProcessorLimitsForProcessorCount(processorCount());
    requestLimiterLimit_ = limits.requestLimiterLimit;
    accountMailboxesBatchSize_ = limits.accountMailboxesBatchSize;
}

MFFetchProcessor::~MFFetchProcessor() {
    // Ends the condition subscription, which run() leaves in place when it returns.
    if (cancelationToken_) cancelationToken_->cancel();
}

// Wide selection under strict conditions: pushed and favorite mailboxes are included, bodies are
// loaded, and the maximum of 50 counts distinct mailboxes over all passes.
std::shared_ptr<MFFetchProcessor> MFFetchProcessor::lullwakeProcessor() {
    mail::MFActivityConditionBuilder builder;
    builder.setRequireWiFi(true);
    builder.setRequireExternalPower(true);
    builder.setRequireScreenLocked(true);
    builder.setMinBatteryLevel(0.3);
    builder.setMaxThermalPressureLevel(1);
    auto p = processorWithNameCondition(kMFLullwakeFetchProcessorName,
                                        mail::MFActivityCondition::initWithBuilder(builder));
    p->setExcludedMailboxTypes({mail::kMFMailboxTypeJunk});
    p->setIncludePushedMailboxes(true);
    p->setIncludeFavoritesMailboxes(true);
    p->setLoadMessageBodies(true);
    p->setLoadNumOlderMessages(500);
    p->setMaximumMailboxesToFetch(50);
    p->setUseMailboxFrecencyRanking(false);
    return p;
}

// Lighter than the lullwake set-up: Wi-Fi is the one condition it sets, pushed and favorite
// mailboxes are left out, and neither bodies nor older messages are asked for. The maximum of 0
// means no maximum, so passes go on until nothing is due or another limit stops them.
std::shared_ptr<MFFetchProcessor> MFFetchProcessor::intelligentSkeletonFetchProcessor() {
    mail::MFActivityConditionBuilder builder;
    builder.setRequireWiFi(true);
    auto p = processorWithNameCondition(kMFIntelligentBackgroundFetchProcessorName,
                                        mail::MFActivityCondition::initWithBuilder(builder));
    p->setExcludedMailboxTypes({mail::kMFMailboxTypeTrash, mail::kMFMailboxTypeJunk});
    p->setIncludePushedMailboxes(false);
    p->setIncludeFavoritesMailboxes(false);
    p->setLoadMessageBodies(false);
    p->setLoadNumOlderMessages(0);
    p->setMaximumMailboxesToFetch(0);
    p->setUseMailboxFrecencyRanking(true);
    return p;
}

bool MFFetchProcessor::runSynchronously() {
    // 0 means no time limit, and also clears one left by an earlier timed run.
    stopTime_ = 0;
    return run();
}

// The limit is tested before each mailbox is handed over. A fetch already queued or running is not
// cut off by it, so the call can last longer than the given seconds.
bool MFFetchProcessor::runSynchronouslyWithDuration(double seconds) {
    stopTime_ = steadySeconds() + seconds;
    return run();
}

// Counts distinct mailbox URLs, so a mailbox fetched in three passes counts once. Counting happens
// at hand-over, so failed fetches are included.
uint64_t MFFetchProcessor::numberOfMailboxesFetched() const {
    std::lock_guard lock(countsMutex_);
    return mailboxFetchCounts_.size();
}

std::map<std::string, uint64_t> MFFetchProcessor::mailboxFetchCounts() const {
    std::lock_guard lock(countsMutex_);
    return mailboxFetchCounts_;
}

// Returns true once at least one pass has handed over its whole list. A run stopped within its
// first pass returns false even if some mailboxes were fetched.
bool MFFetchProcessor::run() {
    // The name is the key, not the object: a second processor of the same name returns at once
    // instead of waiting.
    if (!runningNames().insert(name_)) {
        logger().info("#Autofetch Canceling fetch %@ because one with the same name is currently running", name_);
        return false;
    }
    // Drops the subscription of an earlier run on this processor, so that there is one
    // subscription at a time.
    if (cancelationToken_) cancelationToken_->cancel();
    cancelationToken_ = std::make_shared<mail::MFCancelationToken>();
    // The subscription can outlast the run, so it holds the processor weakly and does not keep it
    // alive.
    std::weak_ptr<MFFetchProcessor> weak = weak_from_this();
    cancelationToken_->addCancelable(condition_->subscribeWithResultBlock([weak](bool satisfied) {
        if (satisfied) return;
        auto self = weak.lock();
        if (!self) return;
        std::lock_guard lock(self->invocationsMutex_);
        // Cancels only what has been handed over; the pass itself checks the condition again
        // before its next mailbox and stops there.
        for (const auto& [invocation, mailbox] : self->currentInvocations_) {
            auto account = mail::MailAccount::accountWithUniqueId(mailbox->accountIdentifier());
            logger().info("Canceling in-flight fetch for %{public}@",
                          account ? account->uniqueId() : mailbox->accountIdentifier());
            invocation->monitor()->cancel();
        }
    }));

    const auto start = std::chrono::steady_clock::now();
    bool any = false;
    // Repeats because a pass takes a limited batch from each account. It ends when nothing is
    // eligible any more or a pass was stopped early.
    for (int64_t pass = 0; pass < INT64_MAX; ++pass) {
        if (!_processEligibleMailboxesAndWait()) break;
        any = true;
    }
    std::ostringstream counts;
    counts << "{";
    for (const auto& [url, count] : mailboxFetchCounts()) counts << " " << url << " (" << count << ")";
    counts << " }";
    logger().info("#Autofetch Finished lullwake fetch. Duration: %.2fs Mailboxes fetched (%lu): %@",
                  std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count(),
                  static_cast<unsigned long>(numberOfMailboxesFetched()), counts.str());
    // Until this runs, insert refuses any other run of the same name.
    runningNames().erase(name_);
    return any;
}

std::vector<mail::MailAccountRef> MFFetchProcessor::_accountsExcludingBlacklistedHostnames() const {
    return accountsExcludingHostnames(accounts_, sources_.blacklistedHosts ? sources_.blacklistedHosts() : nullptr);
}

bool MFFetchProcessor::isFailed(const mail::MFMailboxUid& mailbox) const {
    std::lock_guard lock(failedMutex_);
    return failedMailboxes_.count(mailbox.URLString()) > 0;
}

// Filters each account's mailboxes, cuts them to the batch size, then merges the accounts and
// sorts by fetch date. The date sort orders the mailboxes already picked; it does not decide which
// are picked.
std::vector<mail::MFMailboxUidRef> MFFetchProcessor::_mailboxesToFetch() const {
    // With lastFetchDateCutoff_ at 600, a mailbox fetched 600 seconds ago or earlier is due, and
    // one fetched 599 seconds ago is not.
    const double cutoff = prim::Date::now()->secondsSinceReferenceDate() - static_cast<double>(lastFetchDateCutoff_);
    auto fetchDateOf = [&](const mail::MFMailboxUid& m) -> prim::Ref<prim::Date> {
        return sources_.fetchDate ? sources_.fetchDate(m.URLString()) : nullptr;
    };
    auto contains = [](const std::vector<mail::MFMailboxUidRef>& list, const mail::MFMailboxUid& m) {
        return std::any_of(list.begin(), list.end(), [&](const auto& x) { return x && x->isEqual(m); });
    };
    std::vector<mail::MFMailboxUidRef> result;
    for (const auto& account : _accountsExcludingBlacklistedHostnames()) {
        std::vector<mail::MFMailboxUidRef> pushed, favorites;
        // These lists name what to leave out, so they are filled only when the matching include
        // flag is off; an empty list excludes nothing.
        if (!includePushedMailboxes_) pushed = account->pushedMailboxUids();
        if (!includeFavoritesMailboxes_ && sources_.favoriteMailboxes) favorites = sources_.favoriteMailboxes(account);
        std::vector<mail::MFMailboxUidRef> candidates;
        for (const auto& m : account->allMailboxUids()) {
            // Without this test a mailbox that keeps failing could stay due and be picked in pass
            // after pass.
            if (!m || isFailed(*m)) continue;
            if (contains(pushed, *m) || contains(favorites, *m)) continue;
            if (!darkWakeMailboxIsEligible(*account, *m, excludedMailboxTypes_)) continue;
            if (!darkWakeMailboxIsDue(fetchDateOf(*m), cutoff)) continue;
            candidates.push_back(m);
        }
        if (useMailboxFrecencyRanking_ && sources_.frecencyOrderedMailboxes) {
            auto ranked = sources_.frecencyOrderedMailboxes(account);
            auto rank = [&](const mail::MFMailboxUid& m) {
                for (size_t i = 0; i < ranked.size(); ++i)
                    if (ranked[i] && ranked[i]->isEqual(m)) return i;
                // An unranked mailbox sorts after the ranked ones, and the stable sort keeps such
                // mailboxes in the account's order.
                return ranked.size();
            };
            std::stable_sort(candidates.begin(), candidates.end(),
                             [&](const auto& a, const auto& b) { return rank(*a) < rank(*b); });
        }
        // The batch applies per account: with a size of 16, two accounts with 20 and 5 candidates
        // give 21 mailboxes, and the other 4 are left for a later pass. A negative size takes
        // none.
        const size_t take = std::min<size_t>(static_cast<size_t>(std::max<int64_t>(0, accountMailboxesBatchSize_)),
                                             candidates.size());
        result.insert(result.end(), candidates.begin(), candidates.begin() + static_cast<std::ptrdiff_t>(take));
    }
    return sortMailboxesByDateNeverFirst(result, fetchDateOf);
}

// Lowers the count and tests it in one step on the state queue, so the call that brings it to 0 is
// the one that wakes the pass. Each increment, and the loop's own count, needs exactly one call.
void MFFetchProcessor::finishRequest() {
    stateQueue_->sync([this] {
        if (runningRequests_ > 0) --runningRequests_;
        if (runningRequests_ == 0 && finishedProcessing_) finishedProcessing_->signal();
    });
}

// Returns false when nothing was eligible or a limit stopped the loop, which ends the run. Even
// when stopped, it waits for the fetches already handed over.
bool MFFetchProcessor::_processEligibleMailboxesAndWait() {
    auto mailboxes = _mailboxesToFetch();
    if (mailboxes.empty()) {
        logger().info("#Autofetch Ending lullwake fetch because no eligible mailboxes were found");
        return false;
    }
    // The loop holds a count of its own until it has handed over or stopped
    // at its last mailbox: a fetch that ends before the next mailbox is
    // counted must not bring the count to 0 and end the pass early.
    runningRequests_ = 1;
    requestLimiter_ = dispatch::Semaphore::create(static_cast<long>(requestLimiterLimit_));
    finishedProcessing_ = dispatch::Semaphore::create(0);
    logger().info("#Autofetch lullwake: start processing %lu mailboxes", static_cast<unsigned long>(mailboxes.size()));
    bool handedAll = true;
    // Keeps the processor alive for the whole pass, whatever the caller does with its own
    // reference.
    auto self = shared_from_this();
    for (const auto& mailbox : mailboxes) {
        // Counted before hand-over, so that a fetch which ends at once finds its own count to
        // lower.
        stateQueue_->sync([this] { ++runningRequests_; });
        // Waits for a free slot before the checks below, so they see the state at hand-over and
        // not that from before a long wait.
        requestLimiter_->wait();
        // The reason is the line itself, so that it reads whole in the log.
        const char* stop = nullptr;
        if (!condition_->isSatisfied())
            stop = "#Autofetch Stopping lullwake fetch because requirements are no longer met";
        else if (stopTime_ != 0 && steadySeconds() >= stopTime_)
            stop = "#Autofetch Stopping fetch processor because time limit was exceeded";
        else if (sources_.canPerformDiskWrites && !sources_.canPerformDiskWrites())
            stop = "#Autofetch Ending lullwake fetch because disk is almost full";
        else if (maximumMailboxesToFetch_ != 0 && numberOfMailboxesFetched() >= maximumMailboxesToFetch_)
            stop = "#Autofetch Ending lullwake fetch because we have hit the maximum number of mailboxes to fetch";
        if (stop) {
            logger().info(stop);
            // This mailbox is not handed over, so no completion will follow; its slot and its
            // count are given back here.
            requestLimiter_->signal();
            finishRequest();
            handedAll = false;
            break;
        }
        struct Outcome {
            bool ran = false;
            bool ok = false;
        };
        // Shared by the fetch and the ended handler. An invocation that ends without running
        // leaves ran false, so its mailbox is treated as failed.
        auto outcome = std::make_shared<Outcome>();
        auto runFetch = sources_.runFetch ? sources_.runFetch : defaultRunFetch;
        std::weak_ptr<MFFetchProcessor> weak = self;
        auto invocation = mail::MFMonitoredInvocation::invocationWithSelectorTargetTaskNamePriorityCanBeCancelled(
            [outcome, runFetch, mailbox, weak] {
                auto processor = weak.lock();
                if (!processor) return;
                outcome->ran = true;
                outcome->ok = runFetch(mailbox, *processor);
            },
            nullptr, "", 10, true);
        // The engine has no low-priority bit apart from the priority itself.
        std::weak_ptr<mail::MFMonitoredInvocation> weakInvocation = invocation;
        invocation->setActivityEndedHandler([weak, weakInvocation, mailbox, outcome] {
            auto processor = weak.lock();
            auto inv = weakInvocation.lock();
            if (processor) processor->fetchCompleted(inv, mailbox, outcome->ran && outcome->ok);
        });
        {
            // Recorded before it is queued: a fast fetch could otherwise complete first, find no
            // entry to remove and leave a stale one behind. The entry also lets the condition
            // callback cancel it.
            std::lock_guard lock(invocationsMutex_);
            currentInvocations_.emplace_back(invocation, mailbox);
        }
        {
            std::lock_guard lock(countsMutex_);
            // Counted now and not at completion, so the maximum also covers fetches still in
            // flight.
            ++mailboxFetchCounts_[mailbox->URLString()];
        }
        workQueue_->addInvocation(invocation);
    }
    finishRequest(); // the loop's own count
    // Returns when the last fetch has lowered the count to 0. Only then may the semaphores be
    // dropped, since completions use both.
    finishedProcessing_->wait();
    finishedProcessing_.reset();
    requestLimiter_.reset();
    // Saved once per pass, after its fetches have ended, rather than once per mailbox.
    if (sources_.saveMetadata) sources_.saveMetadata();
    return handedAll;
}

// Called when an invocation ends, whether it ran, failed or was cancelled. The final
// finishRequest() must stay last, since it can release the waiting pass and let the next one
// choose mailboxes.
void MFFetchProcessor::fetchCompleted(const std::shared_ptr<mail::MFMonitoredInvocation>& invocation,
                                      const mail::MFMailboxUidRef& mailbox, bool fetchedSuccessfully) {
    auto account = mail::MailAccount::accountWithUniqueId(mailbox->accountIdentifier());
    const std::string identifier = account ? account->uniqueId() : mailbox->accountIdentifier();
    if (!fetchedSuccessfully) {
        logger().info("#Autofetch lullwake: %@ %p [%@ FAIL]", identifier, static_cast<const void*>(mailbox.get()),
                      mailbox->name());
        // A cancelled fetch lands here as well, so its mailbox is not tried again by this
        // processor.
        std::lock_guard lock(failedMutex_);
        failedMailboxes_.insert(mailbox->URLString());
    } else {
        auto library = mail::MFMailMessageLibrary::defaultInstance();
        auto store = library ? library->storeForMailbox(*mailbox) : nullptr;
        logger().info("#Autofetch lullwake: %@ %p [%@ %d %lu]", identifier, static_cast<const void*>(mailbox.get()),
                      mailbox->name(), library ? static_cast<int>(library->nonDeletedCountForMailbox(*mailbox)) : 0,
                      static_cast<unsigned long>(store ? store->serverMessageCount() : 0));
    }
    {
        std::lock_guard lock(invocationsMutex_);
        currentInvocations_.erase(std::remove_if(currentInvocations_.begin(), currentInvocations_.end(),
                                                 [&](const auto& entry) {
                                                     return entry.first == invocation;
                                                 }),
                                  currentInvocations_.end());
    }
    // The slot is freed before the count is lowered, because the pass resets requestLimiter_ as
    // soon as the count reaches 0.
    if (requestLimiter_) requestLimiter_->signal();
    finishRequest();
}

} // namespace tessel::quillon
