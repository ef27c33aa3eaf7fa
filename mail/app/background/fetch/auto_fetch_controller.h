// The automatic fetch controller: decides when the application fetches new
// mail without the user asking for one message, and drives those fetches.
// One fetch process runs at a time; a request arriving meanwhile joins it
// or becomes the one pending fetch. Fetches of mailboxes the server says
// changed (push) run beside it with their own bookkeeping.
//
// Bookkeeping runs on the main thread; requests run on the engine's shared
// invocation queue. Everything the controller asks of the platform and the
// application goes through AutoFetchEnvironment, so that tests can run it
// on a manual clock with a network of their choosing.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "mail/app/background/fetch/auto_fetch_request.h"
#include "mail/app/model/message_mini_mall.h"
#include "platform/foundation/gnd_notification_center.h"
#include "platform/mailengine/mf_account.h"
#include "platform/mailengine/support/mf_diagnostics.h"

namespace tessel::quillon {

// Fetch option bits.
enum AutoFetchType : int32_t {
    AutoFetchTypeForce = 0x1,
    AutoFetchTypeShowErrors = 0x2,
    AutoFetchTypePushAccounts = 0x4,
    AutoFetchTypeManualAccounts = 0x8,
    AutoFetchTypeBackground = 0x10,
    AutoFetchTypeUserRequested = 0x20,
    AutoFetchTypeForeground = 0x40,
    AutoFetchTypeGrowFetchWindow = 0x80,
    AutoFetchTypePush = 0x100,
    AutoFetchTypeScheduled = 0x200,
    AutoFetchTypeNoBodies = 0x400,
    AutoFetchTypeDontNotify = 0x800,
    AutoFetchTypeDownloadAll = 0x1000,
    AutoFetchTypeLullwake = 0x6000,
};

// Values callers pass.
inline constexpr int32_t kAutoFetchReasonNetworkChange = 16;
inline constexpr int32_t kAutoFetchReasonListModel = 29;
inline constexpr int32_t kAutoFetchReasonAfterSend = 109;
inline constexpr int32_t kAutoFetchReasonSources = 237;
// A push: push and user-requested.
inline constexpr int32_t kAutoFetchReasonPush = AutoFetchTypePush | AutoFetchTypeUserRequested;

enum AutoFetchState : int32_t {
    AutoFetchStateIdle = 0,
    AutoFetchStateWaitingForWiFi = 1,
    AutoFetchStateWaitingForReachability = 2,
    AutoFetchStateWaitingForJobList = 3,
    AutoFetchStateJoiningBackgroundFetches = 4,
};
// "Idle", "WaitingForWiFi", ...; none (and a warning) for another value.
std::optional<std::string> autoFetchStateName(int32_t state);

// Notification names (process centre, object: the controller, but for the
// request start, whose object is the request's activity monitor) and keys.
inline constexpr const char* kAutoFetchProcessStartNotification = "AutoFetchProcessStartNotification";
inline constexpr const char* kAutoFetchMailboxRequestStartNotification = "AutoFetchMailboxRequestStartNotification";
inline constexpr const char* kAutoFetchProcessJobCompletedNotification = "AutoFetchProcessJobCompletedNotification";
inline constexpr const char* kAutoFetchProcessFinishedNotification = "AutoFetchProcessFinishedNotification";
inline constexpr const char* kAutoFetchDoneNotification = "AutoFetchDoneNotification";
inline constexpr const char* kAutoFetchPushStartedNotification = "AutoFetchPushStartedNotification";
inline constexpr const char* kAutoFetchPushCompletedNotification = "AutoFetchPushCompletedNotification";
// The account's unique id.
inline constexpr const char* kAutoFetchJobAccountKey = "AutoFetchJobAccount";
// The mailbox's URL.
inline constexpr const char* kAutoFetchJobMailboxUidKey = "AutoFetchJobMailboxUid";
inline constexpr const char* kAutoFetchJobNewMessagesStateKey = "AutoFetchJobNewMessagesState";
// The final error, as a MailErrorValue.
inline constexpr const char* kAutoFetchErrorKey = "AutoFetchError";
inline constexpr const char* kAutoFetchDontNotifyKey = "AutoFetchDontNotify";

// System-wide notifications for the fetch scheduler.
inline constexpr const char* kMailApplicationAutoFetchStart = "MailApplicationAutoFetchStart";
inline constexpr const char* kMailApplicationAutoFetchStop = "MailApplicationAutoFetchStop";

// Power assertions.
inline constexpr const char* kAutoFetchPowerAssertion = "com.corvex.quillon.autofetch";
inline constexpr const char* kAutoFetchChangedUidsPowerAssertion = "com.corvex.mail.fetchchangeduids";

// The user default that leaves the process without a controller.
inline constexpr const char* kAutoFetchDisabledDefault = "AutoFetchDisabled";

// The mail error code of a data status: 0 for none (data available).
inline constexpr int64_t kMFErrorCodeNoDataAvailable = 1035;
int64_t MFErrorCodeWithDataStatus(int dataStatus);

// What the application answers the controller. Called on the main thread.
class AutoFetchControllerDataSource {
public:
    virtual ~AutoFetchControllerDataSource() = default;
    // The message sources on screen; the caller owns the answer.
    virtual std::vector<MiniMallSourceRef> copySourcesCurrentlyVisible() = 0;
    // Adjusts a fetch of a mailbox that is on screen just before it runs.
    virtual void willPerformVisibleStoreFetch(const AutoFetchRequestRef& request) = 0;
    // Whether the account may use the network now (the application's
    // per-account network rule); the account decision refuses it otherwise.
    virtual bool canPerformNetworkOperationOnAccount(const mail::MailAccountRef& account) {
        (void)account;
        return true;
    }
};

// The facts of one account the decision reads.
struct AutoFetchAccountFacts {
    bool canFetch = true;
    bool inFetchAccounts = true; // the running fetch is for all accounts, or lists this one
    int64_t style = 0;           // 0 push, 1 poll, 2 manual
    bool pushCapable = false;
    bool fetchOnManual = false; // poll interval -1
    bool visible = false;
    bool suspended = false; // suspended, or suspended for events only
};
struct AutoFetchAccountDecision {
    bool fetch = false;
    // The log text's reason (after the account's name); empty for a silent no.
    std::string reason;
};
// Whether a fetch with `fetchType` running fetches the account.
AutoFetchAccountDecision autoFetchShouldFetchAccount(const AutoFetchAccountFacts& facts, int32_t fetchType);

// Whether a request with bits `requested` may join a running fetch with
// bits `running` in `state` (the accounts compared apart).
bool autoFetchMayJoin(int32_t running, int32_t requested, int32_t state);

// The remainder of the 9-second Wi-Fi grace after the last system wake; 0
// with Wi-Fi off, and never more than the grace.
double autoFetchWiFiWakeDelay(bool wifiEnabled, double lastWake, double now);
double AutoFetchWiFiWakeDelay();

// Everything the controller asks of the platform and the application.
// Times are seconds since the reference date.
struct AutoFetchEnvironment {
    std::function<double()> now;
    // Runs `block` on the main thread after `seconds`; the answer cancels it.
    std::function<std::function<void()>(double seconds, std::function<void()> block)> after;
    // Runs `block` on the main thread soon (without waiting).
    std::function<void(std::function<void()>)> onMain;
    std::function<bool()> isNetworkReachable;
    std::function<bool()> isWiFiEnabled;
    std::function<double()> lastSystemWakeDate;
    // Registers the reachability observer (called with the new reachability
    // on the main thread); the answer removes it.
    std::function<std::function<void()>(std::function<void(bool)>)> observeReachability;
    std::function<int()> dataStatus; // 0: data available
    std::function<bool()> isFatPipe;
    std::function<int64_t(const mail::MailAccount&)> style;
    std::function<int64_t(const mail::MailAccount&)> pollInterval;
    std::function<bool()> canPerformDiskWrites;
    std::function<bool()> isSuspended;
    std::function<bool()> isApplicationActive;
    std::function<bool()> launchedToTest;
    std::function<bool()> isTablet;
    std::function<void(bool)> setUsesBackgroundNetwork;
    std::function<void(const std::string& reason)> updateSnapshotImage;
    std::function<void(const prim::Ref<prim::Error>&, const mail::MailAccountRef&, int mode)> displayError;
    std::function<void(const prim::Ref<prim::Error>&, const mail::MailAccountRef&, bool networkDiags)> reportError;
    // A failure of the controller's own, by the metrics report's error code
    // (no account, no server).
    std::function<void(int32_t reportCode, bool networkDiags)> reportMailErrorCode;
    std::function<std::vector<mail::MailAccountRef>()> activeAccounts;
    std::function<std::vector<mail::MailAccountRef>()> displayedAccounts;
    std::function<void()> processDeliveryQueue;
    std::function<std::optional<double>()> lastAdditionalMailboxesFetchDate;
    std::function<void(double)> setLastAdditionalMailboxesFetchDate;
    // The skeleton fetch of additional mailboxes and the dark-wake fetch;
    // platform() runs what the dark-wake area installed (logged when
    // nothing is). None: they are not run and logged.
    std::function<void(const std::vector<mail::MailAccountRef>&, double seconds)> runSkeletonFetch;
    std::function<void(const std::vector<mail::MailAccountRef>&, double seconds)> runLullwakeFetch;
    // Queues an invocation on the shared invocation queue; `beforeQueue`
    // gets its activity monitor first.
    std::function<void(std::function<void()> work, int priority,
                       std::function<void(const std::shared_ptr<mail::MFActivityMonitor>&)> beforeQueue)>
        queueInvocation;
    // The silent heal of a failed request's account (the account healer).
    std::function<void(const mail::MailAccountRef&, const prim::Ref<prim::Error>&, std::function<void(bool)>)>
        healSilently;

    // The platform's and the application's answers.
    static AutoFetchEnvironment platform();

    // What the dark-wake area installs for platform(): the skeleton and
    // dark-wake runs and the date of the last fetch of additional mailboxes.
    // Controllers made earlier ask for them at each use.
    struct BackgroundProcessors {
        std::function<void(const std::vector<mail::MailAccountRef>&, double seconds)> runSkeletonFetch;
        std::function<void(const std::vector<mail::MailAccountRef>&, double seconds)> runLullwakeFetch;
        std::function<std::optional<double>()> lastAdditionalMailboxesFetchDate;
        std::function<void(double)> setLastAdditionalMailboxesFetchDate;
    };
    static void setBackgroundProcessors(BackgroundProcessors processors);
    static BackgroundProcessors backgroundProcessors();
};

class AutoFetchController : public std::enable_shared_from_this<AutoFetchController>,
                            public mail::MFDiagnosticsGenerator {
public:
    // None when the user default "AutoFetchDisabled" is set.
    static std::shared_ptr<AutoFetchController> sharedController();
    // A controller of its own (tests), over `environment`.
    static std::shared_ptr<AutoFetchController> create(AutoFetchEnvironment environment = AutoFetchEnvironment::platform());
    ~AutoFetchController() override;

    // Not retained; stored on the main thread.
    void setDataSource(const std::shared_ptr<AutoFetchControllerDataSource>& dataSource);
    std::shared_ptr<AutoFetchControllerDataSource> dataSource() const;

    void fetchNow(int32_t type);
    // No accounts: every account.
    void fetchNowWithAccounts(int32_t type, const std::optional<std::vector<mail::MailAccountRef>>& accounts);
    void fetchNowWithSources(int32_t type, const std::vector<MiniMallSourceRef>& sources);
    void fetchNowWithMailboxes(int32_t type, const std::vector<mail::MFMailboxUidRef>& mailboxes);
    void fetchNowWithTypeCompletion(int32_t type, std::function<void(bool fetched, prim::Ref<prim::Error>)> completion);

    void startAutoFetch();
    void stopAutoFetch();
    // Whether the scheduler was last told to start (tests and the shell).
    bool isAutoFetchStarted() const;
    void networkConfigurationChanged();

    bool isIdle() const;
    int32_t autoFetchState() const;
    const std::vector<AutoFetchRequestRef>& jobList() const { return jobList_; }
    void setJobList(std::vector<AutoFetchRequestRef> list) { jobList_ = std::move(list); }
    // Its part of the diagnostics dump: the controller is a generator of the
    // diagnostics controller from its start to its end.
    std::string copyDiagnosticInformation() override;

    // Blocks until no fetch process and no push request is left (tests and
    // shutdown; not on the main thread unless the main queue is run).
    bool waitUntilIdle(double seconds);

    // ---- State that tests look at ----
    int32_t fetchType() const { return fetchType_; }
    int32_t pendingFetchType() const { return pendingFetchType_; }
    const std::optional<std::vector<mail::MailAccountRef>>& pendingFetchAccounts() const { return pendingAccounts_; }
    uint64_t outstandingAutoFetchRequests() const { return outstandingAutoFetchRequests_; }
    uint64_t outstandingAccountChangeFetchRequests() const { return outstandingAccountChangeFetchRequests_; }
    bool lastAutoFetchHadErrors() const { return lastAutoFetchHadErrors_; }
    bool tryFetchWhenReachable() const { return tryFetchWhenReachable_; }
    double lastNonvisibleAutoFetchDate() const { return lastNonvisibleAutoFetchDate_; }
    const std::map<std::string, double>& accountResponsiveness() const { return accountResponsiveness_; }
    const std::shared_ptr<AutoFetchHistory>& fetchHistory() const { return fetchHistory_; }
    const std::shared_ptr<AutoFetchHistory>& pushFetchHistory() const { return pushFetchHistory_; }
    // How many requests were handed to the invocation queue (retries too).
    uint64_t queuedRequestCount() const { return queuedRequestCount_; }

    // ---- Internal steps (public for the notification handlers and tests) ----
    bool _tryFetchWithAccounts(int32_t type, std::optional<std::vector<mail::MailAccountRef>> accounts);
    bool _shouldAutoFetchAccount(const mail::MailAccountRef& account, bool visible);
    void _accountContentsDidChange(const gnd::GndNotification& notification);
    void _freeSpaceStatusDidChange(bool allowWrites);
    void _reportReachabilityChange(bool reachable);

private:
    explicit AutoFetchController(AutoFetchEnvironment environment);
    void start();
    void setAutoFetchState(int32_t state);
    void _startAutoFetch(int32_t type, std::optional<std::vector<mail::MailAccountRef>> accounts);
    void _checkForReachability();
    void _checkForWiFi();
    void _createJobList();
    void _createJobListFinished(std::vector<AutoFetchRequestRef> jobList);
    void _scheduleAllJobs();
    void _scheduleRequest(const AutoFetchRequestRef& request, int priority, bool push, double delay);
    bool _healAndRetry(const AutoFetchRequestRef& request, int priority, bool push);
    void _reportSynchronousFetchCompletion(const AutoFetchRequestRef& request);
    void _fetchCompleted(const AutoFetchRequestRef& request);
    void _finishAutoFetch();
    void _reportReachabilityTimeout();
    void _cleanUpReachabilityTimer();
    void _fetchChangedUids(const std::vector<mail::MFMailboxUidRef>& mailboxes, const mail::MailAccountRef& account,
                           int32_t type);
    void _doFetchChangedUids(const std::vector<mail::MFMailboxUidRef>& mailboxes,
                             const mail::MailAccountRef& account, int32_t type);
    void _accountChangedFinished();
    void postNotification(const std::string& name, prim::Ref<prim::Dictionary> userInfo = nullptr);
    void onMainThreadWaiting(const std::function<void()>& block);
    void signalIdle();
    std::vector<mail::MailAccountRef> displayedAccountsNotManual();
    static int priorityForMailbox(const mail::MFMailboxUidRef& mailbox);

    AutoFetchEnvironment env_;
    std::weak_ptr<AutoFetchControllerDataSource> dataSource_;
    int32_t autoFetchState_ = AutoFetchStateIdle;
    int32_t fetchType_ = 0;
    int32_t pendingFetchType_ = 0;
    std::optional<std::vector<mail::MailAccountRef>> fetchAccounts_;
    std::optional<std::vector<mail::MailAccountRef>> pendingAccounts_;
    std::vector<MiniMallSourceRef> visibleSources_;
    bool haveVisibleSources_ = false;
    std::optional<std::vector<AutoFetchRequestRef>> visibleSourceJobRequests_;
    std::vector<AutoFetchRequestRef> jobList_;
    uint64_t outstandingAutoFetchRequests_ = 0;
    uint64_t outstandingAccountChangeFetchRequests_ = 0;
    double lastNonvisibleAutoFetchDate_ = 0;
    bool lastAutoFetchHadErrors_ = false;
    bool lastAutoFetchHadSources_ = false;
    std::map<std::string, double> accountResponsiveness_;
    std::function<void()> networkWakeupTimeout_;
    std::function<void()> wifiWait_;
    std::function<void()> stopObservingReachability_;
    bool isReachable_ = false;
    bool monitoringReachability_ = false;
    bool tryFetchWhenReachable_ = false;
    bool autoFetchStarted_ = false;
    bool holdsAutoFetchAssertion_ = false;
    bool diagnosticsRegistered_ = false;
    // Automatic fetching was stopped for low disk space and waits for the
    // monitor to allow writes again; other answers of the monitor (its first
    // measurement) start nothing.
    std::atomic<bool> stoppedForLowDisk_{false};
    uint64_t queuedRequestCount_ = 0;
    std::shared_ptr<AutoFetchHistory> fetchHistory_;
    std::shared_ptr<AutoFetchHistory> pushFetchHistory_;
    std::vector<gnd::GndObserverToken> observers_;

    // Guards the idle wait; the counts themselves change on the main thread.
    mutable std::mutex idleMutex_;
    std::condition_variable idleCondition_;
    bool idleSnapshot_ = true;
};
using AutoFetchControllerRef = std::shared_ptr<AutoFetchController>;

} // namespace tessel::quillon
