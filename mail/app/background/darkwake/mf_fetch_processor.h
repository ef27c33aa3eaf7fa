// MFFetchProcessor: fetches many mailboxes in one run while the device grants
// a background window. Picks the due mailboxes, runs one automatic fetch
// request per mailbox through a one-thread invocation queue with at most one
// or two fetches outstanding, and stops when its condition is lost, its time
// is spent, the disk is nearly full or enough mailboxes were fetched. Passes
// repeat while each gets through all of its mailboxes.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "platform/dispatch/dispatch.h"
#include "platform/mailengine/mf_account.h"
#include "platform/mailengine/mf_activity_condition.h"
#include "platform/mailengine/mf_invocation_queue.h"
#include "platform/primlib/values.h"

namespace tessel::quillon {

inline constexpr const char* kMFLullwakeFetchProcessorName = "com.corvex.quillon.fetch.lullwake";
inline constexpr const char* kMFIntelligentBackgroundFetchProcessorName =
    "com.corvex.quillon.fetch.intelligentBackgroundFetch";
// The application default: host names (regular expressions) never fetched
// in a background window.
inline constexpr const char* kPowerFetchingBlacklistedHostsDefault = "PowerFetchingBlacklistedHosts";

// The limits that follow from the machine's processor count.
struct MFFetchProcessorLimits {
    uint64_t requestLimiterLimit;
    int64_t accountMailboxesBatchSize;
};
MFFetchProcessorLimits fetchProcessorLimitsForProcessorCount(uint64_t processors);

// The accounts whose host name matches none of `patterns` (each anchored at
// both ends). `patterns` that is not an array, or is empty, drops nothing; an
// entry that is no string or no valid regular expression is skipped.
std::vector<mail::MailAccountRef> accountsExcludingHostnames(const std::vector<mail::MailAccountRef>& accounts,
                                                            const prim::Ref<prim::Value>& patterns);

class MFFetchProcessor : public std::enable_shared_from_this<MFFetchProcessor> {
public:
    // What the processor reads of the application; the defaults are the
    // application's own, tests replace them.
    struct Sources {
        // The metadata store's fetch date of a mailbox URL; none when never.
        std::function<prim::Ref<prim::Date>(const std::string& url)> fetchDate;
        std::function<void()> saveMetadata;
        std::function<std::vector<mail::MFMailboxUidRef>(const mail::MailAccountRef&)> favoriteMailboxes;
        std::function<std::vector<mail::MFMailboxUidRef>(const mail::MailAccountRef&)> frecencyOrderedMailboxes;
        // Asked with a fresh measurement before each fetch.
        std::function<bool()> canPerformDiskWrites;
        // The application default of excluded host names.
        std::function<prim::Ref<prim::Value>()> blacklistedHosts;
        // Whether an account is a data-access (SyncAgents) account.
        std::function<bool(const mail::MailAccount&)> isDataAccessAccount;
        // Runs one fetch request and answers whether it fetched successfully
        // (default: the automatic fetch request of the mailbox).
        std::function<bool(const mail::MFMailboxUidRef&, const MFFetchProcessor&)> runFetch;
        static Sources application();
    };

    static std::shared_ptr<MFFetchProcessor> processorWithNameCondition(std::string name,
                                                                        mail::MFActivityConditionRef condition);
    static std::shared_ptr<MFFetchProcessor> lullwakeProcessor();
    static std::shared_ptr<MFFetchProcessor> intelligentSkeletonFetchProcessor();
    ~MFFetchProcessor();

    bool runSynchronously();
    bool runSynchronouslyWithDuration(double seconds);
    void _setRequestLimiterLimit(uint64_t limit) { requestLimiterLimit_ = limit; }
    uint64_t requestLimiterLimit() const { return requestLimiterLimit_; }

    const std::string& name() const { return name_; }
    const mail::MFActivityConditionRef& condition() const { return condition_; }
    void setAccounts(const std::vector<mail::MailAccountRef>& accounts) { accounts_ = accounts; }
    const std::vector<mail::MailAccountRef>& accounts() const { return accounts_; }
    void setExcludedMailboxTypes(const std::vector<int>& types) { excludedMailboxTypes_ = types; }
    const std::vector<int>& excludedMailboxTypes() const { return excludedMailboxTypes_; }
    bool loadMessageBodies() const { return loadMessageBodies_; }
    void setLoadMessageBodies(bool v) { loadMessageBodies_ = v; }
    bool includePushedMailboxes() const { return includePushedMailboxes_; }
    void setIncludePushedMailboxes(bool v) { includePushedMailboxes_ = v; }
    bool includeFavoritesMailboxes() const { return includeFavoritesMailboxes_; }
    void setIncludeFavoritesMailboxes(bool v) { includeFavoritesMailboxes_ = v; }
    bool useMailboxFrecencyRanking() const { return useMailboxFrecencyRanking_; }
    void setUseMailboxFrecencyRanking(bool v) { useMailboxFrecencyRanking_ = v; }
    int64_t accountMailboxesBatchSize() const { return accountMailboxesBatchSize_; }
    void setAccountMailboxesBatchSize(int64_t v) { accountMailboxesBatchSize_ = v; }
    int64_t lastFetchDateCutoff() const { return lastFetchDateCutoff_; }
    void setLastFetchDateCutoff(int64_t v) { lastFetchDateCutoff_ = v; }
    uint64_t loadNumOlderMessages() const { return loadNumOlderMessages_; }
    void setLoadNumOlderMessages(uint64_t v) { loadNumOlderMessages_ = v; }
    uint64_t maximumMailboxesToFetch() const { return maximumMailboxesToFetch_; }
    void setMaximumMailboxesToFetch(uint64_t v) { maximumMailboxesToFetch_ = v; }
    void setSources(Sources sources) { sources_ = std::move(sources); }

    // Distinct mailboxes handed to a fetch in this run.
    uint64_t numberOfMailboxesFetched() const;
    // How often each mailbox (by URL) was handed to a fetch (one per pass).
    std::map<std::string, uint64_t> mailboxFetchCounts() const;

    // ---- Steps (public for tests) ----
    std::vector<mail::MailAccountRef> _accountsExcludingBlacklistedHostnames() const;
    std::vector<mail::MFMailboxUidRef> _mailboxesToFetch() const;
    bool _processEligibleMailboxesAndWait();

private:
    MFFetchProcessor(std::string name, mail::MFActivityConditionRef condition);
    bool run();
    void finishRequest();
    void fetchCompleted(const std::shared_ptr<mail::MFMonitoredInvocation>& invocation,
                        const mail::MFMailboxUidRef& mailbox, bool fetchedSuccessfully);
    bool isFailed(const mail::MFMailboxUid& mailbox) const;

    mutable std::mutex countsMutex_;
    std::map<std::string, uint64_t> mailboxFetchCounts_;
    std::shared_ptr<mail::MFInvocationQueue> workQueue_;
    dispatch::QueuePtr stateQueue_;
    dispatch::SemaphorePtr finishedProcessing_;
    dispatch::SemaphorePtr requestLimiter_;
    uint64_t requestLimiterLimit_ = 1;
    uint64_t runningRequests_ = 0;
    std::mutex invocationsMutex_;
    std::vector<std::pair<std::shared_ptr<mail::MFMonitoredInvocation>, mail::MFMailboxUidRef>> currentInvocations_;
    mutable std::mutex failedMutex_;
    std::set<std::string> failedMailboxes_; // by URL
    double stopTime_ = 0;                   // steady seconds; 0: none
    std::shared_ptr<mail::MFCancelationToken> cancelationToken_;
    bool loadMessageBodies_ = false;
    bool includePushedMailboxes_ = false;
    bool includeFavoritesMailboxes_ = false;
    bool useMailboxFrecencyRanking_ = false;
    std::string name_;
    std::vector<mail::MailAccountRef> accounts_;
    int64_t accountMailboxesBatchSize_ = 2;
    int64_t lastFetchDateCutoff_ = 900;
    uint64_t loadNumOlderMessages_ = 0;
    uint64_t maximumMailboxesToFetch_ = 0;
    std::vector<int> excludedMailboxTypes_;
    mail::MFActivityConditionRef condition_;
    Sources sources_;
};
using MFFetchProcessorRef = std::shared_ptr<MFFetchProcessor>;

} // namespace tessel::quillon
