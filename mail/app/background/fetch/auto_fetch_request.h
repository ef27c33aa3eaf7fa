// One fetch of one mailbox (AutoFetchRequestPrivate), the builder of the
// background job list (AutoFetchCreateJobListPrivate) and the rows of the
// per-mailbox fetch histories (AutoFetchHistoryEntry).
//
// A request runs once (twice after a failure with its retry left) on a
// thread of the engine's shared invocation queue; its creator reads its
// fields only after the run has ended.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "platform/mailengine/mf_account.h"
#include "platform/mailengine/mf_activity_monitor.h"
#include "platform/primlib/error.h"

namespace tessel::mail {
class IMAPAccount;
}
namespace tessel::postdesk {
class PDFetchMetricsController;
}

namespace tessel::quillon {

// New-messages states of a fetch.
inline constexpr uint64_t kAutoFetchNoNewMessages = 0;
inline constexpr uint64_t kAutoFetchNewMessages = 1;
// The name of a new-messages state; none (and a warning) for an unknown one.
std::optional<std::string> autoFetchNewMessagesStateName(uint64_t state);

// The power-log event of a request's summary.
inline constexpr const char* kAutoFetchPowerLogEvent = "AFC";

// Error code of a fetch that failed without saying why.
inline constexpr int64_t kAutoFetchUnknownFetchError = 1030;

class AutoFetchRequestPrivate;
using AutoFetchRequestRef = std::shared_ptr<AutoFetchRequestPrivate>;

// What the data source may change of a visible request before it fetches.
class AFCVisibleMailboxFetch {
public:
    virtual ~AFCVisibleMailboxFetch() = default;
    virtual std::shared_ptr<mail::MFActivityMonitor> monitor() const = 0;
    virtual const mail::MFMailboxUidRef& mailbox() const = 0;
    virtual bool willGrowFetchWindow() const = 0;
    virtual void setShouldCompact(bool compact) = 0;
    virtual void setRemoteIDToPreserve(std::optional<std::string> remoteID) = 0;
    virtual void setDisplayErrors(bool display) = 0;
};

class AutoFetchRequestPrivate : public AFCVisibleMailboxFetch,
                                public std::enable_shared_from_this<AutoFetchRequestPrivate> {
public:
    // The mailbox's account, or `account` when there is no mailbox yet.
    static AutoFetchRequestRef initRequestForMailboxUid(mail::MFMailboxUidRef mailbox,
                                                        mail::MailAccountRef account = nullptr);
    ~AutoFetchRequestPrivate() override;

    // The fetch; never on the main thread.
    void run();
    // The power-log summary of the last run.
    void logSummary(const std::optional<std::string>& accountLoggingIdentifier, const prim::Ref<prim::Error>& error);

    // ---- Seams the application fills in ----
    // The server fetch of one mailbox (default: the IMAP account's fetch;
    // `withoutBodies` when a body loader takes the new messages). Returns
    // how many messages were fetched.
    using MailboxFetcher = std::function<prim::Result<size_t>(const mail::MailAccountRef&,
                                                              const mail::MFMailboxUidRef&, bool withoutBodies)>;
    static void setMailboxFetcher(MailboxFetcher fetcher);
    // The data source's willPerformVisibleStoreFetch, called on the main
    // thread while the run waits (set by the controller).
    using VisibleFetchHook = std::function<void(const AutoFetchRequestRef&)>;
    void setVisibleFetchHook(VisibleFetchHook hook) { visibleFetchHook_ = std::move(hook); }
    // The body loader of the account: told that new messages of the
    // mailbox are coming; answers whether a loader takes them. None, or
    // false: messages are fetched whole.
    using NewMessagesHook = std::function<bool(const mail::MailAccountRef&, const mail::MFMailboxUidRef&)>;
    static void setBeginAddingNewMessagesHook(NewMessagesHook hook);

    // ---- Fields ----
    const mail::MFMailboxUidRef& uid() const { return mailbox_; }
    const mail::MFMailboxUidRef& mailbox() const override { return mailbox_; }
    mail::MailAccountRef account() const;
    const std::optional<std::string>& key() const { return key_; }
    void setKey(std::optional<std::string> key) { key_ = std::move(key); }
    const std::optional<std::string>& remoteIDToPreserve() const { return remoteID_; }
    void setRemoteIDToPreserve(std::optional<std::string> remoteID) override { remoteID_ = std::move(remoteID); }
    std::shared_ptr<mail::MFActivityMonitor> monitor() const override { return monitor_.lock(); }
    int64_t result() const { return result_; }
    bool fetchedSuccessfully() const { return result_ >= 0; }
    const prim::Ref<prim::Error>& error() const { return error_; }
    void setError(prim::Ref<prim::Error> error) { error_ = std::move(error); }
    double responsiveness() const { return responsiveness_; }
    uint64_t gotNewMessagesState() const { return gotNewMessagesState_; }
    // The bytes the last run moved (its monitor's; the metrics' totals).
    uint64_t totalBytesSent() const { return bytesWritten_; }
    uint64_t totalBytesReceived() const { return bytesRead_; }

    bool isVisibleFetch() const { return isVisibleFetch_; }
    void setIsVisibleFetch(bool v) { isVisibleFetch_ = v; }
    bool isUserRequested() const { return isUserRequested_; }
    void setIsUserRequested(bool v) { isUserRequested_ = v; }
    bool isForegroundRequest() const { return isForegroundRequest_; }
    void setIsForegroundRequest(bool v) { isForegroundRequest_ = v; }
    bool shouldGrowFetchWindow() const { return shouldGrowFetchWindow_; }
    bool willGrowFetchWindow() const override { return shouldGrowFetchWindow_; }
    void setShouldGrowFetchWindow(bool v) { shouldGrowFetchWindow_ = v; }
    bool isScheduled() const { return isScheduled_; }
    void setIsScheduled(bool v) { isScheduled_ = v; }
    bool isPush() const { return isPush_; }
    void setIsPush(bool v) { isPush_ = v; }
    bool isLullwakeFetch() const { return isLullwakeFetch_; }
    void setIsLullwakeFetch(bool v) { isLullwakeFetch_ = v; }
    bool downloadAllMessages() const { return downloadAllMessages_; }
    void setDownloadAllMessages(bool v) { downloadAllMessages_ = v; }
    bool shouldLoadMessageBody() const { return shouldLoadMessageBody_; }
    void setShouldLoadMessageBody(bool v) { shouldLoadMessageBody_ = v; }
    bool shouldCompact() const { return compactMailbox_; }
    void setShouldCompact(bool v) override { compactMailbox_ = v; }
    bool displayErrors() const { return displayErrors_; }
    void setDisplayErrors(bool v) override { displayErrors_ = v; }
    bool dontNotify() const { return dontNotify_; }
    void setDontNotify(bool v) { dontNotify_ = v; }
    bool retry() const { return retry_; }
    void setRetry(bool v) { retry_ = v; }
    bool closeConnection() const { return closeConnection_; }
    void setCloseConnection(bool v) { closeConnection_ = v; }
    uint64_t loadNumOlderMessages() const { return loadNumOlderMessages_; }
    void setLoadNumOlderMessages(uint64_t n) { loadNumOlderMessages_ = n; }

    // The trigger the fetch metrics report: 1 push, 2 scheduled, 3 dark
    // wake, 4 user-requested, 0 other.
    int trigger() const;
    // The power log's cause: "push", "poll", "lullwake", "user", "other".
    std::string cause() const;
    // The mailbox type the fetch metrics report: 0 without a mailbox; the
    // engine's archive, trash, sent, drafts, outbox and inbox give 3, 5, 4,
    // 1, 1, 2; any other type 1.
    static int32_t metricsMailboxType(const mail::MFMailboxUid* mailbox);
    // Whether the fetch metrics report this run: it sent something, and it
    // was scheduled or pushed.
    bool shouldReportMetrics() const { return bytesWritten_ != 0 && (isScheduled_ || isPush_); }
    // The fetch metrics of this request (created with it; its source is
    // this request).
    postdesk::PDFetchMetricsController& metricsController() const { return *metricsController_; }
    // The fetch size the run asks for and its log label ("same", "grew").
    static constexpr int64_t kUnlimitedFetchSize = INT64_MAX;

    // Every request from its creation until its run ends (the dump lists them).
    static std::vector<AutoFetchRequestRef> liveRequests();

private:
    AutoFetchRequestPrivate() = default;
    void leaveLiveSet();
    void loadOlderMessages(mail::IMAPAccount& account, const mail::MFMailboxUidRef& mailbox, bool withoutBodies);

    mail::MFMailboxUidRef mailbox_;
    mail::MailAccountRef account_;
    std::optional<std::string> key_;
    std::optional<std::string> remoteID_;
    std::weak_ptr<mail::MFActivityMonitor> monitor_;
    int64_t result_ = 0;
    prim::Ref<prim::Error> error_;
    double responsiveness_ = 0;
    uint64_t gotNewMessagesState_ = 0;
    uint64_t bytesRead_ = 0;
    uint64_t bytesWritten_ = 0;
    bool isVisibleFetch_ = false;
    bool isUserRequested_ = false;
    bool isForegroundRequest_ = false;
    bool shouldGrowFetchWindow_ = false;
    bool isScheduled_ = false;
    bool isPush_ = false;
    bool isLullwakeFetch_ = false;
    bool downloadAllMessages_ = false;
    bool shouldLoadMessageBody_ = true;
    bool compactMailbox_ = true;
    bool displayErrors_ = false;
    bool dontNotify_ = false;
    bool retry_ = true;
    bool closeConnection_ = false;
    uint64_t loadNumOlderMessages_ = 0;
    VisibleFetchHook visibleFetchHook_;
    struct MetricsSource;
    std::shared_ptr<MetricsSource> metricsSource_;
    std::unique_ptr<postdesk::PDFetchMetricsController> metricsController_;
};

// One row of a fetch history, kept per mailbox path.
class AutoFetchHistoryEntry {
public:
    explicit AutoFetchHistoryEntry(std::string mailboxPath) : mailboxPath_(std::move(mailboxPath)) {}
    const std::string& mailboxPath() const { return mailboxPath_; }
    uint64_t frequency = 0;
    double lastFetchTime = 0; // seconds since the reference date
    double lastFetchDuration = 0;
    uint64_t newMessagesState = 0;
    // The entry's lines of the diagnostic dump.
    std::string dump() const;

private:
    std::string mailboxPath_;
};

// A fetch history: mailbox path to entry, locked for every access.
class AutoFetchHistory {
public:
    // Counts the request's fetch for `path` at `now`.
    void update(const std::string& path, const AutoFetchRequestPrivate& request, double now);
    std::optional<AutoFetchHistoryEntry> entryForPath(const std::string& path) const;
    std::string dump() const;

private:
    mutable std::mutex mutex_;
    std::map<std::string, AutoFetchHistoryEntry> entries_;
};

// Builds the ordered background job list of a fetch, off the main thread.
class AutoFetchCreateJobListPrivate {
public:
    AutoFetchCreateJobListPrivate(std::vector<mail::MFMailboxUidRef> visibleUids,
                                  std::vector<mail::MailAccountRef> accounts,
                                  std::map<std::string, double> accountResponsiveness, int32_t fetchType,
                                  std::shared_ptr<const AutoFetchHistory> history, double now);
    void run();
    const std::vector<AutoFetchRequestRef>& jobList() const { return jobList_; }
    // The order of the accounts run() walks (after it has run).
    const std::vector<mail::MailAccountRef>& orderedAccounts() const { return accounts_; }

private:
    std::vector<mail::MFMailboxUidRef> visibleUids_;
    std::vector<mail::MailAccountRef> accounts_;
    std::map<std::string, double> accountResponsiveness_;
    bool isUserRequested_, isForegroundRequest_, shouldGrowFetchWindow_;
    std::shared_ptr<const AutoFetchHistory> history_;
    double now_;
    std::vector<AutoFetchRequestRef> jobList_;
};

// Seconds since the reference date (2001-01-01 UTC) of a wall-clock time.
double autoFetchReferenceSeconds(std::chrono::system_clock::time_point when);
std::string autoFetchDateString(double referenceSeconds);

} // namespace tessel::quillon
