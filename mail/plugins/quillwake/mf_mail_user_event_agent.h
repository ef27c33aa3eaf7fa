// Quillwake: keeps the mail application fetching while it is not in the
// foreground. One agent per process watches the device's state (first
// unlock, battery saver, external power, screen lock, airplane mode, the
// push-connection settings, the number of active accounts, the
// application's own auto-fetch notifications) and keeps three background
// activities registered: dark-wake fetches while the device sleeps on power,
// scheduled fetches, and one delayed fetch after unlock or plug-in. When one
// runs it asks Quillon to fetch through Quillon's user-event-agent service.
//
// Every state change runs on the agent's serial queue (the host's event
// queue).
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "mail/app/model/mail_app_notifications.h"
#include "mail/plugins/quillcommon/quillon_container.h"
#include "platform/activityscheduler/activityscheduler.h"
#include "platform/dispatch/dispatch.h"
#include "platform/primlib/error.h"
#include "platform/primlib/values.h"
#include "platform/programaid/radios_preferences.h"
#include "platform/reardeck/reardeck.h"

namespace tessel::quillwake {

// ---- Names ------------------------------------------------------------------

inline constexpr const char* kLullwakeFetchesActivity = "com.corvex.quillon.lullwakeFetches";
inline constexpr const char* kScheduledFetchesActivity = "com.corvex.quillon.scheduledFetches";
inline constexpr const char* kFetchAfterUnlockActivity = "com.corvex.quillon.fetchAfterUnlock";

using quillon::kMFQuillonBundleIdentifier;
inline constexpr const char* kLullwakeFetchesIntervalKey = "LullwakeFetchesInterval";
inline constexpr const char* kFetchAfterUnlockDelayKey = "FetchAfterUnlockDelay";
// Written by Quillon after each account reload.
inline constexpr const char* NumberOfActiveAccountsKey = "NumberOfActiveAccountsKey";
// In the global preferences of the user.
inline constexpr const char* kMailPCPollIntervalOverrideKey = "MailPCPollIntervalOverride";

inline constexpr int64_t kDefaultLullwakeFetchesInterval = 7200;
inline constexpr int64_t kDefaultFetchAfterUnlockDelay = 120;
// The dark-wake activity's first interval; later ones follow the setting.
inline constexpr int64_t kFirstLullwakeInterval = 300;

inline constexpr const char* kPluggedInNotification = "com.corvex.homedeck.pluggedin";
inline constexpr const char* kSimulatedPollNotification = "com.corvex.quillon.afc.poll";

// The names Quillon posts (its own); the agent observes the three last ones.
inline constexpr const char* MailApplicationWillSuspendNotification = quillon::MailApplicationWillSuspend;
using quillon::MailApplicationDidChangeRemoteImageLoading;
using quillon::MailApplicationDidChangePreviewLinesNotification;
using quillon::MailApplicationDidChangeShowToCCNotification;
using quillon::MailApplicationDidChangeFlagStyleNotification;
using quillon::MailApplicationDidChangeSwipeActions;
using quillon::MailApplicationDidChangeConversationOrder;
using quillon::MailApplicationDidChangeConversationViewIncludesRelatedMessages;
using quillon::MailApplicationDidChangeConversationViewCollapseReadMessagesNotification;
using quillon::MailApplicationDidChangeAccountDisplayName;
using quillon::MailApplicationDidChangeAccounts;
using quillon::MailApplicationDidChangeAccountsKeyAccountIdentifiers;
inline constexpr const char* MailApplicationDidChangeAccountsKeyPreviousAccountIdentifiers =
    "identifiersOfPreviouslyDisplayedAccounts";
inline constexpr const char* MailApplicationDidFinishLaunching = quillon::kMailApplicationDidFinishLaunchingNotification;
using quillon::MailApplicationMemoryWarningNotification;
inline constexpr const char* MailApplicationStatusBarProgressDidHideNotification =
    quillon::MailApplicationStatusBarProgressDidHide;
using quillon::MailApplicationsDisableThreadingKeyChanged;
using quillon::MailApplicationProtectedDataWillBecomeUnavailable;
using quillon::MailApplicationProtectedDataDidBecomeAvailable;
using quillon::MailApplicationProtectedDataWasReconciled;
using quillon::MailApplicationProtectedDataForMailboxWasReconciled;
inline constexpr const char* MailApplicationAutoFetchStart = "MailApplicationAutoFetchStart";
inline constexpr const char* MailApplicationAutoFetchStop = "MailApplicationAutoFetchStop";
inline constexpr const char* MailInternalSettingsDidChange = "MailInternalSettingsDidChange";

// Fetch types (flag words Quillon reads): 0x80 grows the fetch window,
// 0x200 marks a scheduled request, 0x6000 is the dark-wake fetch.
inline constexpr uint64_t kFetchTypeStateChange = 16;
inline constexpr uint64_t kFetchTypeScheduled = 528;
inline constexpr uint64_t kFetchTypeScheduledOnPowerAndWiFi = 656;
inline constexpr uint64_t kFetchTypeLullwake = 0x6000;

// Where the scheduler framework with the mail-fetch criterion key lives
// (below the root).
inline constexpr const char* kTandemActivitySchedulerPath =
    "/System/Library/PrivateFrameworks/TandemActivityScheduler.framework/TandemActivityScheduler";

// ---- Rules ------------------------------------------------------------------

// The fetch type of a scheduled fetch.
uint64_t scheduledFetchType(bool pluggedIn, bool wifiAssociated);
// Whether the dark-wake activity is wanted: locked, on power, no battery saver.
bool wantsLullwakeFetches(bool screenLocked, bool pluggedIn, bool batterySaverEnabled);
prim::Ref<prim::Dictionary> lullwakeFetchesCriteria();
// `pollInterval` 0 is automatic (the scheduler's hour, not on battery, only
// over inexpensive networks); any other value is passed on unchanged.
// `mailFetchKey` null leaves the mail-fetch criterion out.
prim::Ref<prim::Dictionary> scheduledFetchesCriteria(int64_t pollInterval, const char* mailFetchKey);
prim::Ref<prim::Dictionary> fetchAfterUnlockCriteria(int64_t delaySeconds);

// The mail-fetch criterion key of the scheduler framework, resolved once;
// null when the framework or its symbol is missing.
const char* mailFetchCriterionKey();

// Registers `identifier` with the check-in marker: at check-in a fresh
// criteria dictionary is filled by `criteria` and set unless equal to the
// current ones; at a run `run` gets the activity; other states do nothing.
using CriteriaBlock = std::function<void(prim::Dictionary& criteria)>;
using RunBlock = std::function<void(const activityscheduler::ActivityPtr& activity)>;
void registerActivity(const std::string& identifier, CriteriaBlock criteria, RunBlock run);

// ---- What the agent calls outside ----------------------------------------------

// Quillon's user-event-agent service, one proxy per call site.
class UserEventAgentService {
public:
    virtual ~UserEventAgentService() = default;
    virtual void fetchWithType(uint64_t type, std::function<void(bool didFetch)> completion) = 0;
    virtual void resetPushState(std::function<void(bool success, prim::Ref<prim::Error> error)> completion) = 0;
};
using UserEventAgentServicePtr = std::shared_ptr<UserEventAgentService>;

struct QuillonLink {
    using ErrorHandler = std::function<void(prim::Ref<prim::Error>)>;
    // A new proxy; `launch` lets it start Quillon when it is not running.
    std::function<UserEventAgentServicePtr(bool launch, ErrorHandler connectionError)> proxy;
    // PostDesk's account values (one dictionary per account).
    std::function<void(const std::vector<std::string>& keys,
                       std::function<void(std::vector<prim::Ref<prim::Dictionary>>)> completion)>
        accountValuesForKeys;
    // The scene manager's open of an application with options.
    std::function<void(const std::string& bundleIdentifier, prim::Ref<prim::Dictionary> options,
                       std::function<void(prim::Ref<prim::Error>)> result)>
        openApplication;
};
// Through the mail-services client, PostDesk and the scene manager.
QuillonLink defaultQuillonLink();

// ---- The agent --------------------------------------------------------------

class MFMailUserEventAgent : public programaid::RadiosPreferencesDelegate,
                             public std::enable_shared_from_this<MFMailUserEventAgent> {
public:
    // The queue may be null: the agent then makes its own.
    static std::shared_ptr<MFMailUserEventAgent> initWithEventQueue(dispatch::QueuePtr queue,
                                                                    QuillonLink link = defaultQuillonLink());
    ~MFMailUserEventAgent() override;

    const dispatch::QueuePtr& queue() const { return _queue; }

    bool deviceUnlockedSinceBoot() const;
    void airplaneModeChanged() override;

    // Last states read (for tests and the host's report).
    bool isBatterySaverEnabled() const { return _isBatterySaverEnabled; }
    bool isScreenLocked() const { return _isScreenLocked; }
    bool isPluggedIn() const { return _isPluggedIn; }
    bool isAirplaneMode() const { return _isAirplaneMode; }
    // Whether start-up after the first unlock has run.
    bool isInitialized() const { return _initialized; }
    // Only on the agent queue: a first-unlock observer is registered; a
    // coalesced push-state update is pending.
    bool isWaitingForFirstUnlock() const { return _firstUnlockToken != 0; }
    bool hasPendingPushStateUpdate() const { return _throttleTimer != nullptr; }

    int64_t numberOfActiveAccounts() const;

private:
    MFMailUserEventAgent(dispatch::QueuePtr queue, QuillonLink link);

    void initialize();
    void startAppObserver();
    void startListeningForPowerNotifications();
    void startListeningForBatterySaverNotifications();
    void startListeningForScreenUnlockNotifications();
    void startListeningForOtherNotifications();
    // Registers on the agent queue; the token goes to _tokens only when it
    // worked. 0 when it did not.
    int listen(const char* name, std::function<void(MFMailUserEventAgent& agent, int token)> handler);

    void powerChanged(int token);
    void batterySaverChanged(int token, bool first);
    void lockStateChanged(int token, bool first);
    void handleBatterySaverModeNotification();
    void handleScreenLockStateNotification();
    void handleActiveAccountsChangedNotification();

    void updateLullwakeFetches();
    void startScheduledFetches();
    void cancelScheduledFetches();
    void handleScheduledFetch();
    void scheduleDelayedFetch();
    void cancelPendingDelayedFetch();
    void updatePushState();
    void updatePushStateThrottled();
    void cancelThrottleTimer();

    UserEventAgentServicePtr mailServiceProxy();
    UserEventAgentServicePtr mailServiceProxyLaunchingMail(bool launch);
    void launchQuillon();

    dispatch::QueuePtr _queue;
    QuillonLink _link;
    dispatch::SourcePtr _throttleTimer;
    std::shared_ptr<reardeck::ApplicationStateMonitor> _appStateMonitor;
    std::shared_ptr<programaid::RadiosPreferences> _radiosPreferences;
    std::mutex _tokensMutex;
    std::vector<int> _tokens;
    int _firstUnlockToken = 0;
    std::atomic<bool> _isBatterySaverEnabled{false};
    std::atomic<bool> _isScreenLocked{false};
    std::atomic<bool> _isPluggedIn{false};
    std::atomic<bool> _isAirplaneMode{false};
    std::atomic<bool> _initialized{false};
};
using MFMailUserEventAgentPtr = std::shared_ptr<MFMailUserEventAgent>;

// The process's one agent: made by the first call, on `queue`; later calls
// return it and change nothing.
MFMailUserEventAgentPtr installAgent(dispatch::QueuePtr queue);

} // namespace tessel::quillwake
