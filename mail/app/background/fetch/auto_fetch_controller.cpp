/*
 * Runs mail fetches as a state machine on the main thread, leaving the slow work to an invocation
 * queue. A normal fetch passes through _tryFetchWithAccounts, the reachability check, the Wi-Fi
 * grace, the job list and the queued requests, and it ends in _finishAutoFetch when its count of
 * outstanding requests reaches zero. Pushes and fetches of named mailboxes skip those stages: they
 * go through _fetchChangedUids, with a counter and a power assertion of their own. Both paths
 * share _scheduleRequest and the single heal and retry in _healAndRetry. Requests finish on the
 * queue's thread, so their results hop back to the main thread before controller fields change.
 * The platform is reached mostly through AutoFetchEnvironment, a set of replaceable functions
 * handed to create().
 */
#include "mail/app/background/fetch/auto_fetch_controller.h"

#include <algorithm>
#include <chrono>
#include <set>

#include "mail/app/background/fetch/mf_account_healer.h"
#include "mail/app/background/mail_background_hooks.h"
#include "mail/app/background/storage/mf_disk_free_space_monitor.h"
#include "mail/app/background/upkeep/mf_diagnostic.h"
#include "mail/app/model/mail_app_services.h"
#include "mail/app/model/mail_error_values.h"
#include "mail/app/model/mf_mail_accounts_provider.h"
#include "mail/app/model/mf_programming_error.h"
#include "platform/dispatch/dispatch.h"
#include "platform/foundation/gnd_thread.h"
#include "platform/foundation/gnd_user_defaults.h"
#include "platform/keepalivelink/kl_settings.h"
#include "platform/log/log.h"
#include "platform/mailengine/mf_invocation_queue.h"
#include "platform/mailengine/mf_network_controller.h"
#include "platform/mailengine/mf_power_controller.h"
#include "platform/notify/notify.h"
#include "platform/programaid/pa_network_observer.h"
#include "platform/runloop/runloop.h"
#include "platform/touchviews/tv_view.h"

namespace tessel::quillon {

namespace {

const log::Logger& logger() {
    static const log::Logger kLog("com.corvex.mail", "AutoFetch");
    return kLog;
}

// A push request holds the device awake from its start until it ends, by
// whatever path it ends.
void releaseChangedUidsAssertion() {
    // Undoes one retain made in _doFetchChangedUids. Each of those requests needs one matching
    // release, so a new way for a push request to end has to come through here as well.
    mail::MFPowerController::sharedInstance().releaseAssertionWithIdentifier(kAutoFetchChangedUidsPowerAssertion);
}

// How long a fetch sits in WaitingForReachability before _reportReachabilityTimeout gives it up.
constexpr double kReachabilityWaitSeconds = 40;
constexpr double kWiFiWakeGraceSeconds = 9;
// The least time between the end of one fetch and the start of the next unforced one. Which of the
// two applies depends on whether the last fetch had visible sources.
constexpr double kThrottleWithSourcesSeconds = 30;
constexpr double kThrottleWithoutSourcesSeconds = 3;
constexpr double kRetryDelaySeconds = 5;
// Also used for building the job list and for every request on the push path, whatever its
// mailbox.
constexpr int kInboxPriority = 10;
constexpr int kOtherMailboxPriority = 7;
// Compared with the whole type of the finished fetch, leaving out the Force bit. A type with one
// bit more or less does not match, and no additional mailboxes are fetched after it.
constexpr int32_t kAdditionalMailboxesFetchType = 0x7C;
constexpr double kAdditionalMailboxesInterval = 21600; // 6 hours
constexpr double kAdditionalMailboxesIntervalTablet = 7200;
// Handed to runSkeletonFetch as its number of seconds; the controller itself does not time that
// run.
constexpr double kSkeletonFetchSeconds = 15;
constexpr double kLullwakeSeconds = 1800;
// The diagnostics code of a fetch refused for a full disk, and of a job
// list whose building failed.
constexpr int32_t kDiskFullDiagnosticCode = 31;
constexpr int32_t kJobListFailureDiagnosticCode = 1;

const char* yesNo(bool v) { return v ? "YES" : "NO"; }

// No list gives an empty string and an empty list gives "()", so the diagnostics show the two
// apart although sameAccounts treats them alike.
std::string describeAccounts(const std::optional<std::vector<mail::MailAccountRef>>& accounts) {
    if (!accounts) return "";
    std::string out = "(";
    for (size_t i = 0; i < accounts->size(); ++i) {
        if (i) out += ", ";
        out += (*accounts)[i] ? (*accounts)[i]->uniqueId() : std::string("(null)");
    }
    return out + ")";
}

// The same account list, an empty list standing for none.
bool sameAccounts(const std::optional<std::vector<mail::MailAccountRef>>& a,
                  const std::optional<std::vector<mail::MailAccountRef>>& b) {
    const bool aNone = !a || a->empty();
    const bool bNone = !b || b->empty();
    if (aNone || bNone) return aNone && bNone;
    // The order counts: the accounts A, B do not equal B, A. Such a request is kept as pending
    // instead of joining the running fetch.
    return *a == *b;
}

// Writes into the dictionary it was given and returns the same one. On success the error key is
// absent, so an observer can tell failure by its presence.
prim::Ref<prim::Dictionary> errorInfo(prim::Ref<prim::Dictionary> info, const prim::Ref<prim::Error>& error) {
    if (error) info->set(kAutoFetchErrorKey, MailErrorValue::make(error));
    return info;
}

} // namespace

// ---------------------------------------------------------------------------
// Pure rules

int64_t MFErrorCodeWithDataStatus(int dataStatus) { return dataStatus == 0 ? 0 : kMFErrorCodeNoDataAvailable; }

std::optional<std::string> autoFetchStateName(int32_t state) {
    // A name's position is the state's number: 0 gives Idle, 4 gives JoiningBackgroundFetches, and
    // -1 or 5 give no name. A new state needs its name at the matching place.
    static const char* const kNames[] = {"Idle", "WaitingForWiFi", "WaitingForReachability", "WaitingForJobList",
                                         "JoiningBackgroundFetches"};
    if (state >= 0 && state < static_cast<int32_t>(std::size(kNames))) return std::string(kNames[state]);
    logger().info("#Warning unable to create string for autofetch state %d!", state);
    return std::nullopt;
}

// Holds the whole decision without touching the controller, and the first rule that fits wins. For
// example, a push-capable account in push style is refused when the type lacks the PushAccounts
// bit, but the same account is fetched when it is visible and the application is not suspended.
AutoFetchAccountDecision autoFetchShouldFetchAccount(const AutoFetchAccountFacts& f, int32_t type) {
    if (!f.canFetch) return {false, ""};
    if (!f.inFetchAccounts) return {false, "is not in the set of accounts to fetch"};
    // Visibility overrides style and type, so this must stand before the style rules. A visible
    // account in a suspended application is judged by those rules like any other.
    if (f.visible && !f.suspended) return {true, "isVisible and not suspended"};
    if (f.pushCapable) {
        if (f.style == keepalivelink::kKLStylePoll) return {true, "pushCapable and poll style"};
        if (f.style == keepalivelink::kKLStylePush && (type & AutoFetchTypePushAccounts))
            return {true, "pushCapable, push style, options include push."};
        if (f.style == keepalivelink::kKLStyleManual && (type & AutoFetchTypeManualAccounts))
            return {true, "pushCapable, manual style, options include manual."};
        // Push-capable accounts end here and never reach the rules below, so fetchOnManual has no
        // say for them.
        return {false, "refused"};
    }
    // For accounts without push the poll interval decides together with the style. Two mixed cases
    // are refused whatever the type: manual style without fetchOnManual, and poll style with it.
    if (f.style != keepalivelink::kKLStyleManual && !f.fetchOnManual)
        return {true, "!pushCapable, !fetchOnManual, and !manual style"};
    if (f.style != keepalivelink::kKLStylePoll && f.fetchOnManual && (type & AutoFetchTypeManualAccounts))
        return {true, "fetchOnManual, not poll style, options include manual"};
    return {false, "refused"};
}

// Tells whether a running fetch can still honour the bits of a new request. The account bits are
// read while the job list is made, so adding them from WaitingForJobList on would have no effect.
// With Background running in that state, a request for Background may join, while Background with
// PushAccounts may not. The tests rely on the states being numbered in the order of the process.
bool autoFetchMayJoin(int32_t running, int32_t requested, int32_t state) {
    auto adds = [&](int32_t bit) { return (requested & bit) && !(running & bit); };
    if (adds(AutoFetchTypeBackground) && state >= AutoFetchStateWaitingForJobList) return false;
    if (adds(AutoFetchTypeManualAccounts) && state >= AutoFetchStateWaitingForJobList) return false;
    if (adds(AutoFetchTypePushAccounts) && state >= AutoFetchStateWaitingForJobList) return false;
    // Tested even when the running fetch already shows errors: some of its requests may have
    // completed by now, so a request to show errors gets a fetch of its own.
    if ((requested & AutoFetchTypeShowErrors) && state >= AutoFetchStateJoiningBackgroundFetches) return false;
    return true;
}

// Gives what is left of the grace after a wake. With a wake at 100 and now at 104 the result is 9
// - 4 = 5 seconds; at 120 the sum is -11, which the clamp turns into 0.
double autoFetchWiFiWakeDelay(bool wifiEnabled, double lastWake, double now) {
    if (!wifiEnabled) return 0;
    // A wake later than now (the clock was set back) waits the grace, no more.
    return std::clamp(kWiFiWakeGraceSeconds + (lastWake - now), 0.0, kWiFiWakeGraceSeconds);
}

// Asks the platform afresh rather than a controller's environment, so functions replaced through
// create() do not affect this answer.
double AutoFetchWiFiWakeDelay() {
    auto env = AutoFetchEnvironment::platform();
    return autoFetchWiFiWakeDelay(env.isWiFiEnabled(), env.lastSystemWakeDate(), env.now());
}

// ---------------------------------------------------------------------------
// The platform's answers

namespace {
// Process-wide, not per controller. The mutex guards the whole set, so a reader never sees half of
// a new one.
struct InstalledProcessors {
    std::mutex mutex;
    AutoFetchEnvironment::BackgroundProcessors processors;
};
InstalledProcessors& installedProcessors() {
    // Allocated once and never deleted, so it stays usable while other static objects are being
    // destroyed at exit.
    static auto* installed = new InstalledProcessors();
    return *installed;
}
} // namespace

// Replaces the set as a whole. A function left empty in the new set is thereby uninstalled, not
// kept from the old one.
void AutoFetchEnvironment::setBackgroundProcessors(BackgroundProcessors processors) {
    auto& installed = installedProcessors();
    std::lock_guard lock(installed.mutex);
    installed.processors = std::move(processors);
}

// Returns a copy, so a processor is called after the lock has been given back. A long fetch does
// not block the mutex, and a processor may install others without a deadlock.
AutoFetchEnvironment::BackgroundProcessors AutoFetchEnvironment::backgroundProcessors() {
    auto& installed = installedProcessors();
    std::lock_guard lock(installed.mutex);
    return installed.processors;
}

AutoFetchEnvironment AutoFetchEnvironment::platform() {
    AutoFetchEnvironment e;
    e.runSkeletonFetch = [](const std::vector<mail::MailAccountRef>& accounts, double seconds) {
        // Looked up at each call, so a processor installed after the controller was created is
        // found too.
        if (auto run = backgroundProcessors().runSkeletonFetch) run(accounts, seconds);
        else logger().info("#Autofetch no skeleton fetch processor in this process");
    };
    e.runLullwakeFetch = [](const std::vector<mail::MailAccountRef>& accounts, double seconds) {
        if (auto run = backgroundProcessors().runLullwakeFetch) run(accounts, seconds);
        else logger().info("#Autofetch lullwake: no dark-wake processor in this process");
    };
    e.lastAdditionalMailboxesFetchDate = []() -> std::optional<double> {
        auto get = backgroundProcessors().lastAdditionalMailboxesFetchDate;
        // Without an installed reader there is no date, which _finishAutoFetch takes to mean that
        // the additional mailboxes are due.
        return get ? get() : std::nullopt;
    };
    e.setLastAdditionalMailboxesFetchDate = [](double date) {
        if (auto set = backgroundProcessors().setLastAdditionalMailboxesFetchDate) set(date);
    };
    e.now = [] { return autoFetchReferenceSeconds(std::chrono::system_clock::now()); };
    // The returned function cancels by setting a flag. The queued block cannot be withdrawn: it
    // stays on the main queue until its time, with all that it captured, and then does nothing.
    e.after = [](double seconds, std::function<void()> block) -> std::function<void()> {
        auto cancelled = std::make_shared<std::atomic<bool>>(false);
        dispatch::Queue::main()->asyncAfter(
            std::chrono::duration_cast<dispatch::Duration>(std::chrono::duration<double>(seconds)),
            [cancelled, block = std::move(block)] {
                if (!*cancelled) block();
            });
        return [cancelled] { *cancelled = true; };
    };
    e.onMain = [](std::function<void()> block) { dispatch::Queue::main()->async(std::move(block)); };
    e.isNetworkReachable = [] { return programaid::PANetworkObserver::sharedInstance().isNetworkReachable(); };
    e.isWiFiEnabled = [] { return programaid::PANetworkObserver::sharedInstance().isWiFiEnabled(); };
    e.lastSystemWakeDate = [] {
        return autoFetchReferenceSeconds(keepalivelink::KLPersistentTimer::lastSystemWakeDate());
    };
    e.observeReachability = [](std::function<void(bool)> changed) -> std::function<void()> {
        // The address of this int is the observer's identity. The returned function shares
        // ownership of it, so the address stays valid and unique until the observer is removed.
        auto token = std::make_shared<int>(0);
        programaid::PANetworkObserver::sharedInstance().addNetworkReachableObserverSelector(
            token.get(), [changed](const gnd::GndNotification& n) {
                // A notification without the value counts as unreachable.
                changed(n.userInfo ? n.userInfo->getBool(programaid::PANetworkObserverReachable).value_or(false)
                                   : false);
            });
        return [token] { programaid::PANetworkObserver::sharedInstance().removeObserver(token.get()); };
    };
    // Zero means that data is available. MFErrorCodeWithDataStatus turns any other value into the
    // code for no data.
    e.dataStatus = [] { return mail::MFNetworkController::sharedInstance().isDataAvailable() ? 0 : 1; };
    // The link in use, not whether a Wi-Fi radio is there.
    e.isFatPipe = [] { return mail::MFNetworkController::sharedInstance().isFatPipe(); };
    e.style = [](const mail::MailAccount& a) {
        return keepalivelink::KLSettingsGetStyle(keepalivelink::kKLServiceClassMail, a.uniqueIdForKeepaliveLink());
    };
    e.pollInterval = [](const mail::MailAccount& a) {
        return keepalivelink::KLSettingsGetPollInterval(keepalivelink::kKLServiceClassMail,
                                                        a.uniqueIdForKeepaliveLink());
    };
    e.canPerformDiskWrites = [] {
        return MFDiskFreeSpaceMonitor::defaultMonitor()->canPerformDiskWritesUsingCachedDiskStatus(true);
    };
    // The application object's answers, asked at each call: the shell
    // registers its services after the controller may already exist.
    e.isSuspended = [] {
        // Without registered services the application counts as not suspended, so the rule for
        // visible accounts can still apply.
        auto services = MailAppServices::shared();
        return services && services->isApplicationSuspended();
    };
    e.isApplicationActive = [] {
        auto services = MailAppServices::shared();
        // Here missing services give the opposite default, active. Push requests are then marked
        // as foreground requests.
        return !services || services->isApplicationActive();
    };
    e.launchedToTest = [] {
        auto services = MailAppServices::shared();
        return services && services->launchedToTest();
    };
    e.isTablet = [] { return tv::TVScreen::mainScreen().idiom() == tv::TVUserInterfaceIdiom::Pad; };
    e.setUsesBackgroundNetwork = [](bool uses) {
        if (auto services = MailAppServices::shared()) services->setUsesBackgroundNetwork(uses);
    };
    e.updateSnapshotImage = [](const std::string& reason) {
        if (auto services = MailAppServices::shared()) services->updateSnapshotImageWithReason(reason);
    };
    e.displayError = [](const prim::Ref<prim::Error>& error, const mail::MailAccountRef& account, int mode) {
        if (auto services = MailAppServices::shared())
            services->displayErrorForAccountMode(error, account, static_cast<ErrorDisplayMode>(mode));
    };
    e.reportError = [](const prim::Ref<prim::Error>& error, const mail::MailAccountRef& account, bool diags) {
        MFDiagnostic::sharedManager()->submitMailCannotGetMailErrorForAccountSubmitNetworkDiags(error, account,
                                                                                              diags);
    };
    e.reportMailErrorCode = [](int32_t reportCode, bool diags) {
        MFDiagnostic::sharedManager()->submitMailCannotGetMailErrorDueToMailErrorCodeSubmitNetworkDiags(reportCode,
                                                                                                       diags);
    };
    e.activeAccounts = [] { return mail::MailAccount::activeAccounts(); };
    // Falls back on all active accounts while the services or their accounts provider are not
    // there yet.
    e.displayedAccounts = [] {
        if (auto services = MailAppServices::shared())
            if (auto provider = services->accountsProvider()) {
                auto set = provider->displayedAccounts();
                return std::vector<mail::MailAccountRef>(set.begin(), set.end());
            }
        return mail::MailAccount::activeAccounts();
    };
    e.processDeliveryQueue = [] { MailBackgroundHooks::installed().processDeliveryQueueAndPlaySoundOnSuccessForceAll(false, false); };
    e.queueInvocation = [](std::function<void()> work, int priority,
                           std::function<void(const std::shared_ptr<mail::MFActivityMonitor>&)> beforeQueue) {
        auto invocation = mail::MFMonitoredInvocation::invocationWithSelectorTargetTaskNamePriorityCanBeCancelled(
            std::move(work), nullptr, "", priority, false);
        // Must come before addInvocation: once added, the work may start on another thread, and
        // the start notification could then follow the fetch it announces.
        if (beforeQueue) beforeQueue(invocation->monitor());
        mail::MFInvocationQueue::sharedInvocationQueue()->addInvocation(invocation);
    };
    e.healSilently = [](const mail::MailAccountRef& account, const prim::Ref<prim::Error>& error,
                        std::function<void(bool)> completion) {
        MFAccountHealer::initWithAccountError(account, error)->healSilentlyWithCompletion(std::move(completion));
    };
    return e;
}

// ---------------------------------------------------------------------------
// Creation

std::shared_ptr<AutoFetchController> AutoFetchController::sharedController() {
    // Built on first use, and the result is kept, null included. The disabling default is
    // therefore read once per process, and callers have to be ready for a null controller.
    static std::shared_ptr<AutoFetchController> shared = [] () -> std::shared_ptr<AutoFetchController> {
        if (gnd::GndUserDefaults::standardUserDefaults().boolForKey(kAutoFetchDisabledDefault)) {
            logger().info("#Warning fetching disabled (AutoFetchDisabled = YES)");
            return nullptr;
        }
        return create();
    }();
    return shared;
}

// Creation takes two steps because start() calls shared_from_this(), which works only once a
// shared_ptr owns the object. It cannot be done from within the constructor.
std::shared_ptr<AutoFetchController> AutoFetchController::create(AutoFetchEnvironment environment) {
    auto controller = std::shared_ptr<AutoFetchController>(new AutoFetchController(std::move(environment)));
    controller->start();
    return controller;
}

// The histories are held by shared pointer because fetchHistory_ is also handed to the job list
// builder, which runs on another thread and may still be running when the controller goes.
AutoFetchController::AutoFetchController(AutoFetchEnvironment environment)
    : env_(std::move(environment)),
      fetchHistory_(std::make_shared<AutoFetchHistory>()),
      pushFetchHistory_(std::make_shared<AutoFetchHistory>()) {}

void AutoFetchController::start() {
    mail::MFDiagnostics::sharedController().addDiagnosticsGenerator(this);
    diagnosticsRegistered_ = true;
    logger().info("#Power [App Startup]");
    // The observers capture a weak pointer. A strong one would keep the controller alive through
    // its own registrations, and the destructor that removes them would never run.
    std::weak_ptr<AutoFetchController> weak = shared_from_this();
    auto& center = gnd::GndNotificationCenter::defaultCenter();
    observers_.push_back(center.addObserverForName(mail::MailAccountContentsDidChange, nullptr, nullptr,
                                                   [weak](const gnd::GndNotification& n) {
                                                       if (auto self = weak.lock()) self->_accountContentsDidChange(n);
                                                   }));
    auto monitor = MFDiskFreeSpaceMonitor::defaultMonitor();
    observers_.push_back(center.addObserverForName(
        kMFDiskFreeSpaceMonitorDidChangeNotification, monitor.get(), nullptr, [weak](const gnd::GndNotification& n) {
            auto self = weak.lock();
            if (!self) return;
            // A notification without the value counts as permission to write, so only an explicit
            // false stops the fetching.
            bool allow = n.userInfo ? n.userInfo->getBool(kMFDiskFreeSpaceMonitorAllowDiskWritesNotificationKey)
                                          .value_or(true)
                                    : true;
            self->_freeSpaceStatusDidChange(allow);
        }));
}

AutoFetchController::~AutoFetchController() {
    if (diagnosticsRegistered_) mail::MFDiagnostics::sharedController().removeDiagnosticsGenerator(this);
    // Covers a controller that goes while its job list is being built. The block that comes back
    // then finds no controller and skips _scheduleAllJobs, which would have released the
    // assertion.
    if (holdsAutoFetchAssertion_)
        mail::MFPowerController::sharedInstance().releaseAssertionWithIdentifier(kAutoFetchPowerAssertion);
    // Cancels whatever wait is still running. The waiting blocks hold only weak pointers, so one
    // that runs anyway does nothing.
    if (networkWakeupTimeout_) networkWakeupTimeout_();
    if (wifiWait_) wifiWait_();
    if (stopObservingReachability_) stopObservingReachability_();
    for (auto token : observers_) gnd::GndNotificationCenter::defaultCenter().removeObserver(token);
}

// Returns only after the block has run, which is why callers may capture locals by reference. On
// the main thread the block is called directly, because a sync onto the queue one is running on
// never returns. Do not call this while holding a lock that the main thread may want.
void AutoFetchController::onMainThreadWaiting(const std::function<void()>& block) {
    if (gnd::GndThread::isMainThread()) {
        block();
    } else {
        dispatch::Queue::main()->sync(block);
    }
}

void AutoFetchController::setDataSource(const std::shared_ptr<AutoFetchControllerDataSource>& dataSource) {
    onMainThreadWaiting([&] { dataSource_ = dataSource; });
}

// The data source is held weakly and may be gone at any time. The callers treat a null one as no
// visible sources and no objection to using the network.
std::shared_ptr<AutoFetchControllerDataSource> AutoFetchController::dataSource() const { return dataSource_.lock(); }

void AutoFetchController::postNotification(const std::string& name, prim::Ref<prim::Dictionary> userInfo) {
    gnd::GndNotification n;
    n.name = name;
    n.object = this;
    n.userInfo = std::move(userInfo);
    gnd::GndNotificationCenter::defaultCenter().postNotification(n);
}

// Changing the state through this method keeps the snapshot read by waitUntilIdle in step. A
// direct write to the field would leave waiters with the old answer.
void AutoFetchController::setAutoFetchState(int32_t state) {
    logger().info("#Autofetch autofetch state changing: %s => %s", autoFetchStateName(autoFetchState_).value_or("(null)"),
                  autoFetchStateName(state).value_or("(null)"));
    autoFetchState_ = state;
    signalIdle();
}

// Copies the idle condition under the mutex, so waiters on other threads need not read the main
// thread's fields. Idle takes both: no fetch process running and no push request outstanding. Call
// it after each change to either.
void AutoFetchController::signalIdle() {
    std::lock_guard lock(idleMutex_);
    idleSnapshot_ = autoFetchState_ == AutoFetchStateIdle && outstandingAccountChangeFetchRequests_ == 0;
    idleCondition_.notify_all();
}

// Returns true as soon as the controller is idle and false if the time runs out first.
bool AutoFetchController::waitUntilIdle(double seconds) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                                                            std::chrono::duration<double>(seconds));
    // State changes arrive as blocks on the main queue, so blocking the main thread would hold up
    // the very change it waits for. It turns the run loop in slices of at most 50 ms instead.
    if (gnd::GndThread::isMainThread()) {
        // The bookkeeping happens on this thread: run it while waiting.
        while (std::chrono::steady_clock::now() < deadline) {
            {
                // The inner scope gives the lock back before the run loop starts. The blocks run
                // there call signalIdle, which takes the same mutex.
                std::lock_guard lock(idleMutex_);
                if (idleSnapshot_) return true;
            }
            runloop::RunLoop::main().runUntil([&] {
                std::lock_guard lock(idleMutex_);
                return idleSnapshot_;
            }, std::chrono::milliseconds(50));
        }
        // A last look for a change made in the final slice. With zero seconds the loop is skipped
        // and this is the whole answer.
        std::lock_guard lock(idleMutex_);
        return idleSnapshot_;
    }
    std::unique_lock lock(idleMutex_);
    // The predicate is checked before sleeping and after each wake-up, so neither an earlier
    // notification nor a spurious one gives a wrong result.
    return idleCondition_.wait_until(lock, deadline, [this] { return idleSnapshot_; });
}

// Looks at the fetch process alone. Push requests may still be running when this is true, whereas
// waitUntilIdle waits for them too.
bool AutoFetchController::isIdle() const { return autoFetchState_ == AutoFetchStateIdle; }
int32_t AutoFetchController::autoFetchState() const { return autoFetchState_; }

int AutoFetchController::priorityForMailbox(const mail::MFMailboxUidRef& mailbox) {
    // A missing mailbox is ranked like an inbox, with priority 10 instead of 7.
    return !mailbox || mailbox->type() == mail::kMFMailboxTypeInbox ? kInboxPriority : kOtherMailboxPriority;
}

// ---------------------------------------------------------------------------
// Entry points

void AutoFetchController::fetchNow(int32_t type) { fetchNowWithAccounts(type, std::nullopt); }

void AutoFetchController::fetchNowWithAccounts(int32_t type,
                                               const std::optional<std::vector<mail::MailAccountRef>>& accounts) {
    // Waits for the request to be taken up, not for the fetch to end. Whether it started, joined,
    // was kept pending or was suppressed is not passed on.
    onMainThreadWaiting([&] { _tryFetchWithAccounts(type, accounts); });
}

// Merges the mailboxes of all sources and keeps the first occurrence of each ID. Two sources that
// share an inbox lead to one request for it, not two.
void AutoFetchController::fetchNowWithSources(int32_t type, const std::vector<MiniMallSourceRef>& sources) {
    std::vector<mail::MFMailboxUidRef> mailboxes;
    std::set<uint32_t> seen;
    for (const auto& source : sources) {
        if (!source) continue;
        for (const auto& mailbox : source->mailboxUids())
            if (mailbox && seen.insert(mailbox->mailboxID()).second) mailboxes.push_back(mailbox);
    }
    fetchNowWithMailboxes(type, mailboxes);
}

// Uses the push path with no account named, so neither the throttle nor the job list is involved.
// It returns once the requests are queued.
void AutoFetchController::fetchNowWithMailboxes(int32_t type, const std::vector<mail::MFMailboxUidRef>& mailboxes) {
    onMainThreadWaiting([&] {
        if (mailboxes.empty()) return;
        _fetchChangedUids(mailboxes, nullptr, type);
        // Nothing is outstanding if writes were refused or the list held only null mailboxes. No
        // completion would follow then, so the background network flag is cleared here.
        if (outstandingAccountChangeFetchRequests_ == 0) _accountChangedFinished();
    });
}

// Leaves out accounts whose poll interval is manual. Both the lullwake fetch and the fetch of
// additional mailboxes choose their accounts this way.
std::vector<mail::MailAccountRef> AutoFetchController::displayedAccountsNotManual() {
    std::vector<mail::MailAccountRef> accounts;
    for (const auto& account : env_.displayedAccounts())
        if (account && env_.pollInterval(*account) != keepalivelink::kKLPollIntervalManual) accounts.push_back(account);
    return accounts;
}

// The completion runs on the caller's thread as soon as the request has been taken up, before any
// mail need have arrived, and its error is always null. Its flag is false when the request was
// throttled, joined a running fetch or was kept pending.
void AutoFetchController::fetchNowWithTypeCompletion(int32_t type,
                                                     std::function<void(bool, prim::Ref<prim::Error>)> completion) {
    logger().info("#Autofetch MFMailUserEventAgent request fetch with type %d", type);
    bool fetched = false;
    onMainThreadWaiting([&] {
        if (type != AutoFetchTypeLullwake) {
            fetched = _tryFetchWithAccounts(type, std::nullopt);
            return;
        }
        // A lullwake request reports true even when it finds no account or no processor below.
        fetched = true;
        auto accounts = displayedAccountsNotManual();
        if (accounts.empty()) {
            logger().info("#Autofetch lullwake: no eligible accounts were found");
            return;
        }
        // The function is copied, so the block on the global queue does not need the controller to
        // stay alive.
        auto run = env_.runLullwakeFetch;
        if (!run) {
            logger().info("#Autofetch lullwake: no dark-wake processor in this process");
            return;
        }
        dispatch::Queue::global()->async([run, accounts] { run(accounts, kLullwakeSeconds); });
    });
    if (completion) completion(fetched, nullptr);
}

// Records the flag and announces it; no fetch begins here. _freeSpaceStatusDidChange therefore
// asks for one itself after calling this.
void AutoFetchController::startAutoFetch() {
    autoFetchStarted_ = true;
    notify::post(kMailApplicationAutoFetchStart);
}

void AutoFetchController::stopAutoFetch() {
    autoFetchStarted_ = false;
    notify::post(kMailApplicationAutoFetchStop);
}

bool AutoFetchController::isAutoFetchStarted() const { return autoFetchStarted_; }

void AutoFetchController::networkConfigurationChanged() {
    onMainThreadWaiting([&] {
        // With the network already known to be reachable there is nothing to gain. Otherwise a new
        // fetch begins its own wait for reachability, subject to the usual throttle.
        if (!isReachable_) _tryFetchWithAccounts(AutoFetchTypeBackground, std::nullopt);
    });
}

// ---------------------------------------------------------------------------
// The fetch process

bool AutoFetchController::_tryFetchWithAccounts(int32_t type, std::optional<std::vector<mail::MailAccountRef>> accounts) {
    MF_MAIN_THREAD_ASSERT();
    if (autoFetchState_ == AutoFetchStateIdle) {
        // Three cases skip the throttle: a forced type, a request to show errors after a fetch
        // that had some, and the first fetch of all, when no date is recorded yet.
        const bool exempt = (type & AutoFetchTypeForce) ||
                            ((type & AutoFetchTypeShowErrors) && lastAutoFetchHadErrors_) ||
                            lastNonvisibleAutoFetchDate_ == 0;
        if (!exempt) {
            const double throttle = lastAutoFetchHadSources_ ? kThrottleWithSourcesSeconds : kThrottleWithoutSourcesSeconds;
            // Measured from the end of the last fetch. If that ended 20 seconds ago, a new one is
            // suppressed when it had visible sources (20 < 30) and started when it had none (20 is
            // not below 3).
            if (env_.now() - lastNonvisibleAutoFetchDate_ < throttle) {
                logger().info("#Warning #Autofetch Suppressing background autofetch because it's too close to the last one");
                return false;
            }
        }
        _startAutoFetch(type, std::move(accounts));
        return true;
    }
    logger().info("#Warning #Autofetch Suppressing autofetch because there's already one inflight");
    // Without any bits there is nothing to add to the running fetch. Going on could leave a
    // pending fetch made of the Force bit alone.
    if (type == 0) return false;
    const bool accountsMatch = sameAccounts(accounts, fetchAccounts_);
    if (accountsMatch && autoFetchMayJoin(fetchType_, type, autoFetchState_)) {
        // The running fetch reads fetchType_ again at its later steps, so the added bits take
        // effect without a restart.
        fetchType_ |= type;
    } else {
        // Types of several waiting requests add up. Force is added because _finishAutoFetch starts
        // the pending fetch right after recording the finish time, and the throttle would refuse
        // it at zero seconds.
        pendingFetchType_ = pendingFetchType_ | type | AutoFetchTypeForce;
        pendingAccounts_ = std::move(accounts);
    }
    return false;
}

// Both early returns leave the state Idle and the previous fetch's fields as they were. Past them
// the process must end in _finishAutoFetch, which undoes what is set up here.
void AutoFetchController::_startAutoFetch(int32_t type, std::optional<std::vector<mail::MailAccountRef>> accounts) {
    if (env_.launchedToTest()) return;
    if (!env_.canPerformDiskWrites()) {
        logger().info("#Warning #Autofetch Suppressing autofetch because free space is critical.");
        if (env_.reportMailErrorCode) env_.reportMailErrorCode(kDiskFullDiagnosticCode, false);
        return;
    }
    if (outstandingAutoFetchRequests_ != 0)
        MFProgrammingError("-[AutoFetchController _startAutoFetch:withAccounts:] should not be called while there are "
                           "outstanding autofetch requests.");
    // The flag is separate from the list because an empty list is a valid snapshot. It marks a
    // process that has begun and has not been finished.
    if (haveVisibleSources_) MFProgrammingError("should not have existing visible stores for new auto fetch");
    env_.setUsesBackgroundNetwork(true);
    auto ds = dataSource();
    // Taken once, and used for the whole fetch. Sources that become visible later do not change
    // its visible requests.
    visibleSources_ = ds ? ds->copySourcesCurrentlyVisible() : std::vector<MiniMallSourceRef>{};
    haveVisibleSources_ = true;
    postNotification(kAutoFetchProcessStartNotification);
    lastAutoFetchHadErrors_ = false;
    // Chooses the throttle for the next request: 30 seconds after a fetch with visible sources, 3
    // after one without.
    lastAutoFetchHadSources_ = !visibleSources_.empty();
    fetchType_ = type;
    fetchAccounts_ = std::move(accounts);
    // May run the process to its end within this call, for instance when no data is available, so
    // nothing that relies on a running fetch should follow it.
    _checkForReachability();
}

void AutoFetchController::_checkForReachability() {
    std::string visible;
    for (const auto& source : visibleSources_)
        for (const auto& m : source->mailboxUids()) visible += (visible.empty() ? "" : ", ") + m->URLString();
    logger().info("#Autofetch Autofetch beginning. Visible stores are (%s)", visible);
    // A leftover timer would later time out a fetch it does not belong to.
    if (networkWakeupTimeout_) MFProgrammingError("should not be a reachability timeout timer.");
    // Done by the first fetch only. The observer then stays until the destructor and keeps
    // isReachable_ current between fetches.
    if (!monitoringReachability_) {
        std::weak_ptr<AutoFetchController> weak = shared_from_this();
        if (env_.observeReachability)
            stopObservingReachability_ = env_.observeReachability([weak](bool reachable) {
                if (auto self = weak.lock()) self->_reportReachabilityChange(reachable);
            });
        // Read after the observer is in place, so a change between the two steps is still
        // reported.
        isReachable_ = env_.isNetworkReachable();
        monitoringReachability_ = true;
    }
    // Checked before any waiting: without data service the fetch ends at once instead of using up
    // the 40 seconds.
    const int status = env_.dataStatus();
    if (status != 0) {
        logger().info("#Warning #Autofetch Cancelling autofetch, data status %d", status);
        if (int64_t code = MFErrorCodeWithDataStatus(status)) {
            auto error = prim::Error::make(kMFMessageErrorDomain, code, "");
            // Shown to the user only if the fetch was asked to show errors, but reported to
            // diagnostics either way.
            if (fetchType_ & AutoFetchTypeShowErrors) env_.displayError(error, nullptr, ErrorDisplayModeForced);
            env_.reportError(error, nullptr, true);
        }
        // A cancelled fetch takes the normal way out, so it also records the finish time, clears
        // the snapshot and starts a pending fetch.
        _finishAutoFetch();
        return;
    }
    if (isReachable_) {
        _checkForWiFi();
        return;
    }
    std::weak_ptr<AutoFetchController> weak = shared_from_this();
    networkWakeupTimeout_ = env_.after(kReachabilityWaitSeconds, [weak] {
        if (auto self = weak.lock()) self->_reportReachabilityTimeout();
    });
    // An empty function here means no timer, and the fetch could then stay in
    // WaitingForReachability with nothing to end it.
    if (!networkWakeupTimeout_) MFProgrammingError("should have made a network wakeup timeout timer.");
    setAutoFetchState(AutoFetchStateWaitingForReachability);
}

// Prepares the requests for the visible mailboxes first, then waits out the grace after a wake if
// some of it is left. The requests are only stored here; _scheduleAllJobs queues them.
void AutoFetchController::_checkForWiFi() {
    logger().info("#Autofetch Network stack is %s", isReachable_ ? "up" : "down");
    std::vector<AutoFetchRequestRef> visibleRequests;
    for (const auto& source : visibleSources_) {
        if (!source) continue;
        for (const auto& mailbox : source->mailboxUids()) {
            if (!mailbox) continue;
            // A mailbox is matched to its own account by identifier. The account of its source is
            // the fallback when that lookup finds none.
            auto account = mail::MailAccount::accountWithUniqueId(mailbox->accountIdentifier());
            if (!account) account = source->accountForAutoFetch();
            if (!account || !_shouldAutoFetchAccount(account, true)) continue;
            auto request = AutoFetchRequestPrivate::initRequestForMailboxUid(mailbox, account);
            request->setIsVisibleFetch(true);
            request->setIsUserRequested(fetchType_ & AutoFetchTypeUserRequested);
            request->setIsForegroundRequest(fetchType_ & AutoFetchTypeForeground);
            request->setShouldGrowFetchWindow(fetchType_ & AutoFetchTypeGrowFetchWindow);
            request->setIsScheduled(fetchType_ & AutoFetchTypeScheduled);
            // The key under which _reportSynchronousFetchCompletion adds up the request's
            // responsiveness. Despite the name of that map, these entries are per mailbox.
            request->setKey(std::to_string(mailbox->mailboxID()));
            visibleRequests.push_back(std::move(request));
        }
    }
    if (visibleRequests.empty()) {
        // No requests is stored as no value rather than as an empty list, since _createJobList and
        // _finishAutoFetch test only whether a value is there.
        visibleSourceJobRequests_.reset();
    } else {
        visibleSourceJobRequests_ = std::move(visibleRequests);
    }
    const double delay = isReachable_ ? autoFetchWiFiWakeDelay(env_.isWiFiEnabled(), env_.lastSystemWakeDate(), env_.now())
                                      : 0;
    if (delay > 0) {
        std::weak_ptr<AutoFetchController> weak = shared_from_this();
        wifiWait_ = env_.after(delay, [weak] {
            if (auto self = weak.lock()) {
                // The timer has fired, so its cancel function is dropped before the process moves
                // on.
                self->wifiWait_ = nullptr;
                self->_createJobList();
            }
        });
        setAutoFetchState(AutoFetchStateWaitingForWiFi);
    } else {
        _createJobList();
    }
}

// Collects the facts and leaves the choice to autoFetchShouldFetchAccount. An absent or empty
// fetchAccounts_ restricts nothing, so the list matters only when it names someone.
bool AutoFetchController::_shouldAutoFetchAccount(const mail::MailAccountRef& account, bool visible) {
    if (!account) return false;
    AutoFetchAccountFacts facts;
    facts.canFetch = account->canFetch();
    if (!facts.canFetch) return false;
    if (fetchAccounts_ && !fetchAccounts_->empty())
        facts.inFetchAccounts = std::find(fetchAccounts_->begin(), fetchAccounts_->end(), account) != fetchAccounts_->end();
    if (!facts.inFetchAccounts) {
        logger().info("#Warning #Autofetch should NOT fetch %{public}s: is not in the set of accounts to fetch",
                      account->uniqueId());
        return false;
    }
    // The data source can veto any account, visible ones included, because this comes before the
    // rule that favours them.
    if (auto ds = dataSource(); ds && !ds->canPerformNetworkOperationOnAccount(account)) {
        logger().info("#Warning #Autofetch should NOT fetch %{public}s: may not use the network now",
                      account->uniqueId());
        return false;
    }
    facts.style = env_.style(*account);
    facts.pushCapable = account->canReceiveNewMailNotifications();
    facts.fetchOnManual = env_.pollInterval(*account) == keepalivelink::kKLPollIntervalManual;
    facts.visible = visible;
    facts.suspended = env_.isSuspended();
    // Uses the type as it is now, with the bits that other requests have joined to it so far.
    auto decision = autoFetchShouldFetchAccount(facts, fetchType_);
    if (decision.fetch) {
        logger().info("#Autofetch should fetch %{public}s: %s", account->uniqueId(), decision.reason);
    } else {
        logger().info("#Warning #Autofetch should NOT fetch %{public}s. visible=%d style=%d pushCapable=%d "
                      "fetchOnManual=%d fetchType=%d",
                      account->uniqueId(), int(visible), int(facts.style), int(facts.pushCapable),
                      int(facts.fetchOnManual), fetchType_);
    }
    return decision.fetch;
}

// Chooses the accounts for a background fetch and has their job list built on the queue. If the
// type is not a background one, the network has gone or no account qualifies, only the visible
// requests are left to run.
void AutoFetchController::_createJobList() {
    MF_MAIN_THREAD_ASSERT();
    logger().info("#Autofetch WiFi up: %s", yesNo(env_.isFatPipe()));
    bool started = false;
    // Reachability is checked again because it may have been lost during the Wi-Fi wait.
    if (isReachable_ && (fetchType_ & AutoFetchTypeBackground)) {
        // The retry owed after a reachability timeout is met by this fetch.
        tryFetchWhenReachable_ = false;
        std::vector<mail::MailAccountRef> accounts;
        std::vector<mail::MFMailboxUidRef> visibleMailboxes;
        std::set<uint32_t> seenVisible;
        for (const auto& account : env_.activeAccounts()) {
            // Judged as not visible, so style and type decide alone. Visible mailboxes already
            // have requests of their own from _checkForWiFi.
            if (!_shouldAutoFetchAccount(account, false)) {
                if (account) logger().info("#Warning #Autofetch Should not auto fetch %{public}s", account->uniqueId());
                continue;
            }
            accounts.push_back(account);
            // Picks out the pushed mailboxes that a visible source represents, each ID once, and
            // passes them to the builder.
            for (const auto& mailbox : account->pushedMailboxUids()) {
                if (!mailbox || seenVisible.count(mailbox->mailboxID())) continue;
                for (const auto& source : visibleSources_) {
                    if (source && source->representsMailboxUid(mailbox)) {
                        seenVisible.insert(mailbox->mailboxID());
                        visibleMailboxes.push_back(mailbox);
                        break;
                    }
                }
            }
        }
        if (!accounts.empty()) {
            mail::MFPowerController::sharedInstance().retainAssertionWithIdentifier(kAutoFetchPowerAssertion);
            // Remembers the hold, so that _scheduleAllJobs or the destructor can give it back.
            holdsAutoFetchAssertion_ = true;
            // Made on the main thread because it is filled from the controller's fields. Only
            // run() goes to the queue.
            auto builder = std::make_shared<AutoFetchCreateJobListPrivate>(
                visibleMailboxes, accounts, accountResponsiveness_, fetchType_, fetchHistory_, env_.now());
            std::weak_ptr<AutoFetchController> weak = shared_from_this();
            auto onMain = env_.onMain;
            // Set before queueing. From here on autoFetchMayJoin refuses new account bits, as the
            // accounts have been handed to the builder.
            setAutoFetchState(AutoFetchStateWaitingForJobList);
            started = true;
            env_.queueInvocation(
                [builder, weak, onMain, report = env_.reportMailErrorCode]() mutable {
                    try {
                        builder->run();
                    } catch (const std::exception& e) {
                        // Go on with the visible requests only.
                        logger().error("Caught exception %s", e.what());
                        logger().error("Stack trace: %{public}s", "(unavailable)");
                        if (report) report(kJobListFailureDiagnosticCode, false);
                        // Replaces the failed builder with one that was given no mailboxes and no
                        // accounts, so the block below has a job list to read and the process goes
                        // on instead of stalling.
                        builder = std::make_shared<AutoFetchCreateJobListPrivate>(
                            std::vector<mail::MFMailboxUidRef>{}, std::vector<mail::MailAccountRef>{},
                            std::map<std::string, double>{}, 0, nullptr, 0);
                    }
                    onMain([builder, weak] {
                        if (auto self = weak.lock()) self->_createJobListFinished(builder->jobList());
                    });
                },
                kInboxPriority, nullptr);
        }
    }
    // The block queued above carries the process on. Falling through would queue the visible
    // requests or finish the fetch a second time.
    if (started) return;
    if (visibleSourceJobRequests_) {
        _scheduleAllJobs();
    } else {
        _finishAutoFetch();
    }
}

void AutoFetchController::_createJobListFinished(std::vector<AutoFetchRequestRef> jobList) {
    jobList_ = std::move(jobList);
    _scheduleAllJobs();
}

// Queues the job list and the visible requests together, or finishes at once when there are
// neither.
void AutoFetchController::_scheduleAllJobs() {
    const bool haveVisible = visibleSourceJobRequests_ && !visibleSourceJobRequests_->empty();
    if (!jobList_.empty() || haveVisible) {
        setAutoFetchState(AutoFetchStateJoiningBackgroundFetches);
        // Moved into a local, and the field cleared explicitly because a moved-from vector has no
        // promised content.
        auto jobs = std::move(jobList_);
        jobList_.clear();
        // Count them all first: a fast job must not finish the process
        // while the others are still being queued.
        outstandingAutoFetchRequests_ += jobs.size() + (haveVisible ? visibleSourceJobRequests_->size() : 0);
        for (const auto& request : jobs) _scheduleRequest(request, priorityForMailbox(request->mailbox()), false, 0);
        if (haveVisible) {
            auto visible = std::move(*visibleSourceJobRequests_);
            // Moving the list out leaves the optional itself set. It is reset because
            // _finishAutoFetch treats a set one as requests that were never queued.
            visibleSourceJobRequests_.reset();
            for (const auto& request : visible) _scheduleRequest(request, priorityForMailbox(request->mailbox()), false, 0);
        }
        visibleSourceJobRequests_.reset();
    } else {
        visibleSourceJobRequests_.reset();
        jobList_.clear();
        _finishAutoFetch();
    }
    // The assertion covers the building and queueing of the job list, not the running of the jobs.
    if (holdsAutoFetchAssertion_) {
        holdsAutoFetchAssertion_ = false;
        mail::MFPowerController::sharedInstance().releaseAssertionWithIdentifier(kAutoFetchPowerAssertion);
    }
}

// Queues one request and routes its result. The push flag selects the path, and with it the
// counter and assertion concerned. It is also true for fetchNowWithMailboxes, where
// request->isPush() may be false.
void AutoFetchController::_scheduleRequest(const AutoFetchRequestRef& request, int priority, bool push, double delay) {
    std::weak_ptr<AutoFetchController> weak = shared_from_this();
    auto queue = env_.queueInvocation;
    // A push request holds the changed-uids assertion until it completes
    // finally; one whose controller went meanwhile ends here and lets go.
    auto ended = [push] {
        if (push)
            releaseChangedUidsAssertion();
    };
    auto enqueue = [weak, request, priority, push, queue, ended] {
        auto self = weak.lock();
        if (!self) {
            ended();
            return;
        }
        // Counts queueings rather than requests: one that is retried adds two.
        ++self->queuedRequestCount_;
        if (request->isVisibleFetch()) {
            // Lets the data source hear of a visible fetch as the request carries it out. The hook
            // holds the controller weakly, because the request may outlive it.
            request->setVisibleFetchHook([weak](const AutoFetchRequestRef& r) {
                auto self = weak.lock();
                if (!self) return;
                if (auto ds = self->dataSource()) ds->willPerformVisibleStoreFetch(r);
            });
        }
        auto account = request->account();
        auto announce = [self, account, request](const std::shared_ptr<mail::MFActivityMonitor>& monitor) {
            // The status bar takes the object for the request's monitor.
            gnd::GndNotification n;
            n.name = kAutoFetchMailboxRequestStartNotification;
            n.object = monitor.get();
            n.userInfo = prim::dict(
                {{kAutoFetchJobAccountKey, account ? account->uniqueId() : std::string()},
                 {kAutoFetchJobMailboxUidKey, request->mailbox() ? request->mailbox()->URLString() : std::string()}});
            gnd::GndNotificationCenter::defaultCenter().postNotification(n);
        };
        // The work keeps the request alive but not the controller. If the controller goes
        // meanwhile, the request still runs, and only the power assertion is left to settle.
        queue(
            [weak, request, push, ended] {
                request->run();
                // Held strongly for the length of the call, so the controller cannot be destroyed
                // in the middle of handling the completion.
                if (auto self = weak.lock()) {
                    if (push) {
                        self->_fetchCompleted(request);
                    } else {
                        self->_reportSynchronousFetchCompletion(request);
                    }
                } else {
                    ended();
                }
            },
            priority, announce);
    };
    if (delay > 0) {
        // The cancel function is dropped, so a delayed retry cannot be called off. If the
        // controller has gone by then, the block ends the request itself.
        env_.after(delay, enqueue);
    } else {
        enqueue();
    }
}

// On the invocation's thread: a failed request with its retry left is
// healed silently (never on the main thread) and queued again 5 s later;
// its counts stay as they are.
bool AutoFetchController::_healAndRetry(const AutoFetchRequestRef& request, int priority, bool push) {
    // True means the request is not finished, and the caller must return without reporting it,
    // counting it down or releasing its assertion. False means the result is final.
    if (!request->error() || !request->retry()) return false;
    // Cleared before healing starts, so a second failure is final and a request runs twice at
    // most.
    request->setRetry(false);
    logger().info("#Autofetch Fetch failed initial attempt. Scheduling silent heal and retry...");
    std::weak_ptr<AutoFetchController> weak = shared_from_this();
    auto onMain = env_.onMain;
    // The outcome of the healing is ignored: the request is tried again either way.
    env_.healSilently(request->account(), request->error(), [weak, request, onMain, priority, push](bool) {
        // Returns to the main thread first, as _scheduleRequest changes a counter there.
        onMain([weak, request, priority, push] {
            if (auto self = weak.lock()) {
                self->_scheduleRequest(request, priority, push, kRetryDelaySeconds);
            } else if (push) {
                // No retry without the controller: the request ends here,
                // and so does its hold on the device.
                releaseChangedUidsAssertion();
            }
        });
    });
    return true;
}

// On the invocation's thread.
void AutoFetchController::_reportSynchronousFetchCompletion(const AutoFetchRequestRef& request) {
    if (_healAndRetry(request, priorityForMailbox(request->mailbox()), false)) return;
    std::weak_ptr<AutoFetchController> weak = shared_from_this();
    env_.onMain([weak, request] {
        auto self = weak.lock();
        // Unlike the push path, there is no assertion to release when the controller has gone.
        if (!self) return;
        if (self->autoFetchState_ != AutoFetchStateJoiningBackgroundFetches)
            MFProgrammingError("we should not get any fetches back while we're not waiting for them.");
        // Adds up over fetches; the totals are passed to the next job list builder and shown in
        // the diagnostics.
        if (request->key()) self->accountResponsiveness_[*request->key()] += request->responsiveness();
        auto mailbox = request->mailbox();
        auto account = request->account();
        if (mailbox) self->fetchHistory_->update(mailbox->URLString(), *request, self->env_.now());
        if (request->gotNewMessagesState() != kAutoFetchNoNewMessages)
            logger().info("#Autofetch Request got new messages for mailbox %{public}s of %{public}s",
                          mailbox ? mailbox->URLString() : std::string("(null)"),
                          account ? account->uniqueId() : std::string("(null)"));
        // Posted before the count goes down, so observers hear of the last job before they hear
        // that the process has finished.
        self->postNotification(
            kAutoFetchProcessJobCompletedNotification,
            errorInfo(prim::dict({{kAutoFetchJobAccountKey, account ? account->uniqueId() : std::string()},
                                  {kAutoFetchJobNewMessagesStateKey, static_cast<int64_t>(request->gotNewMessagesState())},
                                  {kAutoFetchJobMailboxUidKey, mailbox ? mailbox->URLString() : std::string()}}),
                      request->error()));
        // Saved first, because _finishAutoFetch may start a pending fetch, which overwrites
        // fetchType_. The errors below belong to the old type.
        const int32_t runningType = self->fetchType_;
        if (--self->outstandingAutoFetchRequests_ == 0) self->_finishAutoFetch();
        if (request->error()) {
            self->lastAutoFetchHadErrors_ = true;
            // Only inbox failures are shown and reported, and only if the fetch or the request
            // asks for errors. Any failure still sets the flag that exempts the next error-showing
            // request from the throttle.
            if (((runningType & AutoFetchTypeShowErrors) || request->displayErrors()) && mailbox &&
                mailbox->type() == mail::kMFMailboxTypeInbox) {
                self->env_.reportError(request->error(), account, true);
                self->env_.displayError(request->error(), account, ErrorDisplayModeBackground);
            }
        }
    });
}

// The common end of every fetch process, whether completed, cancelled or timed out. It returns to
// Idle, clears what belonged to this fetch, may start the additional mailboxes, and then either
// starts the pending fetch or announces that all is done.
void AutoFetchController::_finishAutoFetch() {
    const int32_t finishedType = fetchType_;
    setAutoFetchState(AutoFetchStateIdle);
    env_.processDeliveryQueue();
    postNotification(kAutoFetchProcessFinishedNotification);
    if (visibleSourceJobRequests_)
        MFProgrammingError("-[AutoFetchController _finishAutoFetch] should not be called while there are visible store "
                           "requests to enqueue.");
    visibleSources_.clear();
    haveVisibleSources_ = false;
    fetchAccounts_.reset();
    // Recorded for cancelled fetches too, so these also hold back the next unforced request.
    lastNonvisibleAutoFetchDate_ = env_.now();
    env_.setUsesBackgroundNetwork(false);

    // Force is masked out because a fetch that had to wait as pending always carries it.
    if ((finishedType & ~AutoFetchTypeForce) == kAdditionalMailboxesFetchType && env_.isFatPipe()) {
        const double interval = env_.isTablet() ? kAdditionalMailboxesIntervalTablet : kAdditionalMailboxesInterval;
        auto last = env_.lastAdditionalMailboxesFetchDate ? env_.lastAdditionalMailboxesFetchDate() : std::nullopt;
        const double now = env_.now();
        // Without a recorded date the fetch is due. If the last one was 10000 seconds ago, a
        // tablet fetches again (over 7200) and other devices wait (under 21600).
        if (!last || now - *last > interval) {
            auto accounts = displayedAccountsNotManual();
            if (!accounts.empty()) {
                logger().info("#Autofetch Scheduling fetch of additional mailboxes");
                auto record = env_.setLastAdditionalMailboxesFetchDate;
                auto run = env_.runSkeletonFetch;
                // Runs off the main thread, where a fetch given 15 seconds would hold up
                // everything else. All captures are copies, so the controller may go meanwhile.
                dispatch::Queue::global()->async([record, run, accounts, now] {
                    // Recorded before the run, so a run that fails or is cut short still counts
                    // for the interval.
                    if (record) record(now);
                    if (run) run(accounts, kSkeletonFetchSeconds);
                });
            }
        }
    }

    // Cleared before the start below, because that fetch may finish within the same call and come
    // back here. It would otherwise find itself still pending.
    if (pendingFetchType_ != 0) {
        const int32_t type = pendingFetchType_;
        auto accounts = std::move(pendingAccounts_);
        pendingFetchType_ = 0;
        // Moving from an optional leaves it set with an emptied value, so it is reset to mean no
        // list.
        pendingAccounts_.reset();
        logger().info("#Autofetch Finished background fetch, starting pending fetch with options %#x", type);
        _tryFetchWithAccounts(type, std::move(accounts));
        return;
    }
    logger().info("#Autofetch Finished background fetch call-back");
    logger().info("#Power [Fetch Complete]");
    // Posted only when nothing is pending. A chain of fetches gives one finished notification per
    // fetch but a single one of these at its end.
    postNotification(kAutoFetchDoneNotification);
    notify::post(kAutoFetchDoneNotification);
    env_.updateSnapshotImage("auto fetch completed");
}

// ---------------------------------------------------------------------------
// Network and disk events

void AutoFetchController::_reportReachabilityChange(bool reachable) {
    // Stored in every state, since later steps and the next fetch read it.
    isReachable_ = reachable;
    if (autoFetchState_ == AutoFetchStateWaitingForReachability && reachable) {
        _cleanUpReachabilityTimer();
        _checkForWiFi();
    } else if (autoFetchState_ == AutoFetchStateIdle && tryFetchWhenReachable_ && reachable) {
        _tryFetchWithAccounts(AutoFetchTypeBackground, std::nullopt);
    }
}

void AutoFetchController::_reportReachabilityTimeout() {
    if (autoFetchState_ != AutoFetchStateWaitingForReachability)
        MFProgrammingError("should only get reachability timeouts when we're waiting on reachability.");
    // Leaves a note for _reportReachabilityChange to fetch once the network returns.
    tryFetchWhenReachable_ = true;
    // Must come before the finish: a pending fetch started there passes through
    // _checkForReachability, which insists that no timer is left.
    _cleanUpReachabilityTimer();
    _finishAutoFetch();
}

void AutoFetchController::_cleanUpReachabilityTimer() {
    if (networkWakeupTimeout_) networkWakeupTimeout_();
    networkWakeupTimeout_ = nullptr;
}

void AutoFetchController::_freeSpaceStatusDidChange(bool allowWrites) {
    if (allowWrites) {
        // The exchange lets only the first permission after a stop restart the fetching. Further
        // ones, or one without a stop before it, do nothing.
        if (!stoppedForLowDisk_.exchange(false)) return;
        logger().info("#Autofetch low disk mode turned OFF, starting autofetch");
        startAutoFetch();
        fetchNow(AutoFetchTypeBackground);
    } else {
        stoppedForLowDisk_ = true;
        logger().info("#Warning #Autofetch low disk mode turned ON, stopping autofetch");
        stopAutoFetch();
    }
}

// ---------------------------------------------------------------------------
// Push and named mailboxes

void AutoFetchController::_accountContentsDidChange(const gnd::GndNotification& notification) {
    // Posted on the account's own thread: resolve the account and its
    // mailboxes now, continue on the main thread.
    mail::MailAccountRef account;
    if (notification.object) {
        // The notification carries a bare pointer. Going through weak_from_this gives a strong
        // reference, or null for an account already being destroyed, which is then ignored.
        auto* raw = static_cast<const mail::MailAccount*>(notification.object);
        account = std::const_pointer_cast<mail::MailAccount>(raw->weak_from_this().lock());
    }
    if (!account) return;
    std::vector<mail::MFMailboxUidRef> mailboxes;
    // Tells a list that matched nothing from no list at all. The first fetches nothing; the second
    // falls back on the primary mailbox.
    bool named = false;
    if (notification.userInfo) {
        if (auto urls = notification.userInfo->get<prim::Array>(mail::MailAccountContentsDidChangeUids)) {
            named = true;
            auto all = account->allMailboxUids();
            for (size_t i = 0; i < urls->size(); ++i) {
                auto url = urls->get<prim::String>(i);
                if (!url) continue;
                for (const auto& m : all)
                    if (m && m->URLString() == url->value()) {
                        mailboxes.push_back(m);
                        break;
                    }
            }
        }
    }
    if (!named) {
        if (auto primary = account->primaryMailboxUid()) mailboxes.push_back(primary);
    }
    std::weak_ptr<AutoFetchController> weak = shared_from_this();
    env_.onMain([weak, mailboxes, account] {
        auto self = weak.lock();
        if (!self) return;
        self->_fetchChangedUids(mailboxes, account, kAutoFetchReasonPush);
        // If no request was queued, no completion will come, so the finish is signalled here.
        if (self->outstandingAccountChangeFetchRequests_ == 0) self->_accountChangedFinished();
    });
}

void AutoFetchController::_fetchChangedUids(const std::vector<mail::MFMailboxUidRef>& mailboxes,
                                            const mail::MailAccountRef& account, int32_t type) {
    MF_MAIN_THREAD_ASSERT();
    // Refuses before anything is retained or counted, so the callers find the count unchanged and
    // nothing needs undoing.
    if (!env_.canPerformDiskWrites()) {
        logger().info("#Warning #Autofetch Suppressing fetched UID changes due to low disk space");
        return;
    }
    _doFetchChangedUids(mailboxes, account, type);
}

// Makes one request per mailbox, each with its own power hold and its own place in the count, both
// given back in _fetchCompleted. A mailbox listed twice is fetched twice, as nothing here removes
// duplicates.
void AutoFetchController::_doFetchChangedUids(const std::vector<mail::MFMailboxUidRef>& mailboxes,
                                              const mail::MailAccountRef& account, int32_t type) {
    if (outstandingAccountChangeFetchRequests_ > 0) env_.setUsesBackgroundNetwork(true);
    auto ds = dataSource();
    auto visibleSources = ds ? ds->copySourcesCurrentlyVisible() : std::vector<MiniMallSourceRef>{};
    const bool foreground = (type & AutoFetchTypeForeground) || env_.isApplicationActive();
    for (const auto& mailbox : mailboxes) {
        if (!mailbox) continue;
        bool visible = false;
        for (const auto& source : visibleSources)
            if (source && source->representsMailboxUid(mailbox)) {
                visible = true;
                break;
            }
        logger().info("#Autofetch Preparing to fetch changed %{public}s uid %{public}s",
                      account ? account->uniqueId() : std::string("(null)"), mailbox->URLString());
        // Taken before the request is queued, so the device is held for the waiting time as well
        // as for the fetch.
        mail::MFPowerController::sharedInstance().retainAssertionWithIdentifier(kAutoFetchChangedUidsPowerAssertion);
        auto request = AutoFetchRequestPrivate::initRequestForMailboxUid(mailbox, account);
        request->setIsVisibleFetch(visible);
        request->setIsUserRequested(type & AutoFetchTypeUserRequested);
        request->setShouldGrowFetchWindow(type & AutoFetchTypeGrowFetchWindow);
        request->setDownloadAllMessages(type & AutoFetchTypeDownloadAll);
        request->setIsForegroundRequest(foreground);
        request->setIsScheduled(type & AutoFetchTypeScheduled);
        request->setIsPush(type & AutoFetchTypePush);
        // The one flag that is inverted: the type bit asks for no bodies, and the request stores
        // whether to load them.
        request->setShouldLoadMessageBody(!(type & AutoFetchTypeNoBodies));
        request->setDontNotify(type & AutoFetchTypeDontNotify);
        postNotification(kAutoFetchPushStartedNotification,
                         request->dontNotify() ? prim::dict({{kAutoFetchDontNotifyKey, true}}) : nullptr);
        // Counted before queueing, so the completion always finds its own request in the count.
        ++outstandingAccountChangeFetchRequests_;
        signalIdle();
        // Runs at inbox priority whatever the mailbox, and _fetchCompleted uses the same priority
        // for the retry.
        _scheduleRequest(request, kInboxPriority, true, 0);
    }
}

// On the invocation's thread.
void AutoFetchController::_fetchCompleted(const AutoFetchRequestRef& request) {
    // A request to be retried keeps both its assertion and its place in the count, so nothing
    // below may run for it yet.
    if (_healAndRetry(request, kInboxPriority, true)) return;
    std::weak_ptr<AutoFetchController> weak = shared_from_this();
    env_.onMain([weak, request] {
        auto self = weak.lock();
        if (!self) {
            // The request completed finally: its assertion goes, also when
            // its controller went meanwhile (held, it would keep the device
            // awake for good).
            releaseChangedUidsAssertion();
            return;
        }
        auto mailbox = request->mailbox();
        auto account = request->account();
        if (request->gotNewMessagesState() != kAutoFetchNoNewMessages)
            logger().info("#Power [Push Received] account=%{public}s mailbox=%s",
                          account ? account->uniqueId() : std::string("(null)"), mailbox ? mailbox->path() : std::string());
        self->postNotification(
            kAutoFetchPushCompletedNotification,
            errorInfo(prim::dict({{kAutoFetchJobAccountKey, account ? account->uniqueId() : std::string()},
                                  {kAutoFetchJobNewMessagesStateKey, static_cast<int64_t>(request->gotNewMessagesState())},
                                  {kAutoFetchJobMailboxUidKey, mailbox ? mailbox->URLString() : std::string()},
                                  {kAutoFetchDontNotifyKey, request->dontNotify()}}),
                      request->error()));
        // Fetches of named mailboxes come this way too, but only those whose type had the push bit
        // enter the push history.
        if (request->isPush() && mailbox) self->pushFetchHistory_->update(mailbox->URLString(), *request, self->env_.now());
        if (--self->outstandingAccountChangeFetchRequests_ == 0) self->_accountChangedFinished();
        if (request->error()) {
            self->lastAutoFetchHadErrors_ = true;
            // Reported for any mailbox, unlike on the job path, where only inbox errors are.
            // Showing it depends on the request alone.
            self->env_.reportError(request->error(), account, true);
            if (request->displayErrors()) self->env_.displayError(request->error(), account, ErrorDisplayModeBackground);
        }
        releaseChangedUidsAssertion();
        self->env_.updateSnapshotImage("push fetch completed");
        // Comes last, so a thread in waitUntilIdle wakes only after this completion has been fully
        // handled.
        self->signalIdle();
    });
}

void AutoFetchController::_accountChangedFinished() { env_.setUsesBackgroundNetwork(false); }

// ---------------------------------------------------------------------------
// Diagnostics

std::string AutoFetchController::copyDiagnosticInformation() {
    // Pads the label, with its two leading spaces, to 34 columns so that the colons line up.
    // "current state" takes 15 and gets 19 spaces more; a longer label would be kept whole.
    auto line = [](const std::string& label, const std::string& value) {
        std::string padded = "  " + label;
        if (padded.size() < 34) padded.resize(34, ' ');
        return padded + ": " + value + "\n";
    };
    std::string responsiveness;
    for (const auto& [key, seconds] : accountResponsiveness_)
        responsiveness += (responsiveness.empty() ? "" : ", ") + key + " = " + std::to_string(seconds);
    std::string out = "\n==== Autofetcher State ====\n";
    out += line("current state", autoFetchStateName(autoFetchState_).value_or("(null)"));
    out += line("last fetch date (non-visible)", autoFetchDateString(lastNonvisibleAutoFetchDate_));
    out += line("last fetch had errors", yesNo(lastAutoFetchHadErrors_));
    out += line("last fetch had sources", yesNo(lastAutoFetchHadSources_));
    out += line("last fetch type", std::to_string(fetchType_));
    out += line("fetch accounts:", describeAccounts(fetchAccounts_));
    out += line("pending fetch type", std::to_string(pendingFetchType_)) + "\n";
    out += line("pending fetch accounts:", describeAccounts(pendingAccounts_));
    out += line("reachable", yesNo(isReachable_));
    out += line("monitoring reachability", yesNo(monitoringReachability_));
    out += line("fetch when reachable", yesNo(tryFetchWhenReachable_));
    out += line("outstanding push fetch requests", std::to_string(outstandingAccountChangeFetchRequests_));
    out += line("account responsiveness", responsiveness.empty() ? "-" : "{" + responsiveness + "}");
    out += "\n==== Autofetcher Joblist ====\n";
    // Asks the request class for its live requests. The controller's own jobList_ would not do, as
    // _scheduleAllJobs empties it when the requests are queued.
    for (const auto& request : AutoFetchRequestPrivate::liveRequests()) {
        auto account = request->account();
        out += "  uid: " + (request->mailbox() ? request->mailbox()->URLString() : std::string("(null)")) + "\n";
        out += "    account: " + (account ? account->uniqueId() : std::string("(null)")) + "\n";
        out += std::string("    isVisibleFetch: ") + yesNo(request->isVisibleFetch()) + "\n";
        out += std::string("    isUserRequested: ") + yesNo(request->isUserRequested()) + "\n";
        out += std::string("    isForegroundRequest: ") + yesNo(request->isForegroundRequest()) + "\n";
        out += std::string("    shouldGrowFetchWindow: ") + yesNo(request->shouldGrowFetchWindow()) + "\n";
    }
    out += "\n==== Fetch History ====\n" + fetchHistory_->dump();
    out += "\n==== Fetch History (Push) ====\n" + pushFetchHistory_->dump();
    return out;
}

} // namespace tessel::quillon
