#include "mail/plugins/quillwake/mf_mail_user_event_agent.h"

#include <dlfcn.h>

#include <chrono>

#include "mail/extensions/common/pd_hopwire_service.h"
#include "mail/extensions/common/pd_mail_services.h"
#include "platform/base/paths.h"
#include "platform/deviceports/power.h"
#include "platform/foredeck/foredeck_scenes.h"
#include "platform/foundation/gnd_secure_coding.h"
#include "platform/keepalivelink/kl_settings.h"
#include "platform/letteraid/letteraid.h"
#include "platform/lockvault/lockvault.h"
#include "platform/log/log.h"
#include "platform/notify/notify.h"
#include "platform/postdesk/postdesk_protocols.h"
#include "platform/prefs/prefs.h"
#include "platform/sharedtools/wifi_manager.h"

namespace tessel::quillwake {

namespace as = activityscheduler;

namespace {

const log::Logger kLog("com.corvex.quillon", "Quillwake");

const char* yesNo(bool value) { return value ? "YES" : "NO"; }

// Quillon's defaults, read afresh: Quillon and the settings write them from
// other processes.
int64_t quillonIntegerPreference(const char* key, int64_t fallback) {
    auto domain = quillcommon::openQuillonContainerDomain();
    if (!domain) return fallback;
    (void)(*domain)->synchronize();
    return (*domain)->getInt(key).value_or(fallback);
}

int64_t pollIntervalOverride() {
    auto domain = prefs::Domain::open(prefs::kGlobalDomain, quillcommon::MFQuillonUser);
    if (!domain) return 0;
    (void)(*domain)->synchronize();
    return (*domain)->getInt(kMailPCPollIntervalOverrideKey).value_or(0);
}

uint64_t notifyState(int token) {
    uint64_t state = 0;
    (void)notify::getState(token, &state);
    return state;
}

// Fills the scheduler's fresh criteria dictionary with the rule's.
void fill(prim::Dictionary& criteria, const prim::Ref<prim::Dictionary>& from) {
    for (const auto& [key, value] : *from) criteria.set(key, value);
}

std::string errorText(const prim::Ref<prim::Error>& error) {
    if (!error) return "(null)";
    return error->message().empty() ? error->description() : error->message();
}

// ---- The default link -------------------------------------------------------

class RemoteUserEventAgentService final : public UserEventAgentService {
public:
    explicit RemoteUserEventAgentService(postdesk::PDRemoteProxyRef proxy) : proxy_(std::move(proxy)) {}
    ~RemoteUserEventAgentService() override = default;

    void fetchWithType(uint64_t type, std::function<void(bool)> completion) override {
        auto proxy = proxy_;
        proxy_->invoke(postdesk::PDDUserEventAgentFetchWithTypeSelector, {prim::Number::fromUInt(type)},
                       [proxy, completion](hopwire::Arguments reply) {
                           if (completion) completion(replyBool(reply));
                           proxy->invalidate(); // one use per proxy
                       });
    }
    void resetPushState(std::function<void(bool, prim::Ref<prim::Error>)> completion) override {
        auto proxy = proxy_;
        proxy_->invoke(postdesk::PDDUserEventAgentResetPushStateSelector, {},
                       [proxy, completion](hopwire::Arguments reply) {
                           prim::Ref<prim::Error> error;
                           if (reply.size() > 1)
                               if (auto e = prim::cast<gnd::GndErrorValue>(reply[1])) error = e->error();
                           if (completion) completion(replyBool(reply), error);
                           proxy->invalidate();
                       });
    }

private:
    static bool replyBool(const hopwire::Arguments& reply) {
        if (reply.empty()) return false;
        if (auto b = prim::cast<prim::Boolean>(reply[0])) return b->value();
        if (auto n = prim::cast<prim::Number>(reply[0])) return n->exactInt64().value_or(0) != 0;
        return false;
    }
    postdesk::PDRemoteProxyRef proxy_;
};

} // namespace

QuillonLink defaultQuillonLink() {
    QuillonLink link;
    link.proxy = [](bool launch, QuillonLink::ErrorHandler onError) -> UserEventAgentServicePtr {
        auto proxy = postdesk::PDHopwireService::remoteProxyForHopwireInterface(
            postdesk::GndHopwireInterface::interfaceWithProtocol(postdesk::PDDUserEventAgentProtocol,
                                                                 postdesk::userEventAgentProtocolInterface()),
            launch, std::move(onError));
        return std::make_shared<RemoteUserEventAgentService>(std::move(proxy));
    };
    link.accountValuesForKeys = [](const std::vector<std::string>& keys,
                                   std::function<void(std::vector<prim::Ref<prim::Dictionary>>)> completion) {
        postdesk::PDAccounts::accountValuesForKeys(keys, std::move(completion));
    };
    link.openApplication = [](const std::string& bundleIdentifier, prim::Ref<prim::Dictionary> options,
                              std::function<void(prim::Ref<prim::Error>)> result) {
        foredeck::FDSystemService::sharedInstance().openApplication({bundleIdentifier, "Quillwake", std::move(options)},
                                                                    std::move(result));
    };
    return link;
}

// ---- Rules ------------------------------------------------------------------

uint64_t scheduledFetchType(bool pluggedIn, bool wifiAssociated) {
    return pluggedIn && wifiAssociated ? kFetchTypeScheduledOnPowerAndWiFi : kFetchTypeScheduled;
}

bool wantsLullwakeFetches(bool screenLocked, bool pluggedIn, bool batterySaverEnabled) {
    return screenLocked && pluggedIn && !batterySaverEnabled;
}

prim::Ref<prim::Dictionary> lullwakeFetchesCriteria() {
    return prim::dict({{as::kCriteriaRequireScreenSleep, true},
                       {as::kCriteriaRequireInexpensiveNetworkConnectivity, true},
                       {as::kCriteriaInterval, kFirstLullwakeInterval}});
}

prim::Ref<prim::Dictionary> scheduledFetchesCriteria(int64_t pollInterval, const char* mailFetchKey) {
    auto criteria = prim::dict({{as::kCriteriaInterval, pollInterval != 0 ? pollInterval : as::kIntervalOneHour},
                                {as::kCriteriaPriority, as::kPriorityUtility}});
    if (mailFetchKey) criteria->set(mailFetchKey, true);
    if (pollInterval == 0) {
        criteria->set(as::kCriteriaAllowBattery, false);
        criteria->set(as::kCriteriaRequireInexpensiveNetworkConnectivity, true);
    }
    return criteria;
}

prim::Ref<prim::Dictionary> fetchAfterUnlockCriteria(int64_t delaySeconds) {
    return prim::dict({{as::kCriteriaDelay, delaySeconds},
                       {as::kCriteriaAllowBattery, false},
                       {as::kCriteriaRequireInexpensiveNetworkConnectivity, true}});
}

const char* mailFetchCriterionKey() {
    static const char* const key = [] () -> const char* {
        const auto path = paths::resolve(std::string_view(kTandemActivitySchedulerPath).substr(1));
        void* framework = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
        if (!framework) {
            log::Logger().notice("### Failed to Soft Linked: %{public}s", kTandemActivitySchedulerPath);
            return nullptr;
        }
        auto* symbol = static_cast<const char* const*>(dlsym(framework, "_TASCTSMailFetchKey"));
        return symbol ? *symbol : nullptr;
    }();
    return key;
}

void registerActivity(const std::string& identifier, CriteriaBlock criteria, RunBlock run) {
    as::registerCheckInActivity(identifier, [identifier, criteria, run](const as::ActivityPtr& activity) {
        switch (activity->state()) {
        case as::kStateRun:
            if (run) run(activity);
            return;
        case as::kStateCheckIn: {
            auto fresh = prim::Dictionary::make();
            if (criteria) criteria(*fresh);
            auto current = activity->copyCriteria();
            if (current && current->isEqual(*fresh)) return;
            kLog.info("Registering criteria for hopwire activity id %s", identifier);
            activity->setCriteria(fresh.get());
            return;
        }
        default:
            return;
        }
    });
}

// ---- The agent --------------------------------------------------------------

std::shared_ptr<MFMailUserEventAgent> MFMailUserEventAgent::initWithEventQueue(dispatch::QueuePtr queue,
                                                                               QuillonLink link) {
    std::shared_ptr<MFMailUserEventAgent> agent(new MFMailUserEventAgent(std::move(queue), std::move(link)));
    // Start-up runs on the agent queue like every later state change.
    std::weak_ptr<MFMailUserEventAgent> weak = agent;
    agent->_queue->async([weak] {
        if (auto self = weak.lock()) self->initialize();
    });
    return agent;
}

MFMailUserEventAgent::MFMailUserEventAgent(dispatch::QueuePtr queue, QuillonLink link)
    : _queue(queue ? std::move(queue) : dispatch::Queue::create("MFMailUserEventAgent")), _link(std::move(link)) {}

MFMailUserEventAgent::~MFMailUserEventAgent() {
    {
        std::lock_guard<std::mutex> lock(_tokensMutex);
        for (int token : _tokens)
            if (token != -1) notify::cancel(token);
        _tokens.clear();
    }
    if (_firstUnlockToken) notify::cancel(_firstUnlockToken);
    if (_throttleTimer) _throttleTimer->cancel();
    _throttleTimer = nullptr;
    _radiosPreferences = nullptr;
    if (_appStateMonitor) _appStateMonitor->invalidate();
    _appStateMonitor = nullptr;
}

bool MFMailUserEventAgent::deviceUnlockedSinceBoot() const { return lockvault::isUnlockedSinceBoot(); }

void MFMailUserEventAgent::initialize() {
    if (!deviceUnlockedSinceBoot()) {
        kLog.notice("waiting for first unlock");
        std::weak_ptr<MFMailUserEventAgent> weak = weak_from_this();
        int token = 0;
        if (notify::registerDispatch(lockvault::kFirstUnlockNotification, &token, _queue, [weak](int token) {
                auto self = weak.lock();
                if (!self) return;
                kLog.notice("got first-unlock notification");
                notify::cancel(token);
                self->_firstUnlockToken = 0;
                self->initialize();
            }) == notify::kOK)
            _firstUnlockToken = token;
        // The unlock may have come between the question and the
        // registration: its notification is then gone, the state is not.
        if (deviceUnlockedSinceBoot() && _firstUnlockToken) {
            notify::cancel(_firstUnlockToken);
            _firstUnlockToken = 0;
        } else {
            return;
        }
    }
    if (_initialized.exchange(true)) return;
    kLog.notice("initializing Quillwake plugin");
    _radiosPreferences = programaid::RadiosPreferences::initWithQueue(_queue);
    if (_radiosPreferences) {
        _radiosPreferences->setDelegate(shared_from_this());
        _isAirplaneMode = _radiosPreferences->airplaneMode();
    }
    startAppObserver();
    startListeningForPowerNotifications();
    startListeningForBatterySaverNotifications();
    startListeningForScreenUnlockNotifications();
    startListeningForOtherNotifications();
    updateLullwakeFetches();
    updatePushState();
}

void MFMailUserEventAgent::startAppObserver() {
    _appStateMonitor = reardeck::ApplicationStateMonitor::create({kMFQuillonBundleIdentifier},
                                                                 reardeck::kApplicationStateTerminated);
    if (!_appStateMonitor) return;
    _appStateMonitor->setHandler([](const prim::Ref<prim::Dictionary>& change) {
        kLog.notice("#Warning application was terminated: %@", change);
    });
}

int MFMailUserEventAgent::listen(const char* name, std::function<void(MFMailUserEventAgent&, int)> handler) {
    std::weak_ptr<MFMailUserEventAgent> weak = weak_from_this();
    int token = 0;
    if (notify::registerDispatch(name, &token, _queue, [weak, handler](int token) {
            if (auto self = weak.lock()) handler(*self, token);
        }) != notify::kOK)
        return 0;
    std::lock_guard<std::mutex> lock(_tokensMutex);
    _tokens.push_back(token);
    return token;
}

void MFMailUserEventAgent::startListeningForPowerNotifications() {
    if (int token = listen(kPluggedInNotification, [](MFMailUserEventAgent& a, int t) { a.powerChanged(t); }))
        powerChanged(token);
}

void MFMailUserEventAgent::startListeningForBatterySaverNotifications() {
    if (int token = listen(tessel::deviceports::kBatterySaverNotification,
                           [](MFMailUserEventAgent& a, int t) { a.batterySaverChanged(t, false); }))
        batterySaverChanged(token, true);
}

void MFMailUserEventAgent::startListeningForScreenUnlockNotifications() {
    if (int token = listen(lockvault::kLockStateNotification, [](MFMailUserEventAgent& a, int t) { a.lockStateChanged(t, false); }))
        lockStateChanged(token, true);
}

void MFMailUserEventAgent::startListeningForOtherNotifications() {
    listen(MailApplicationAutoFetchStart, [](MFMailUserEventAgent& a, int) {
        kLog.info("got notification: %@", MailApplicationAutoFetchStart);
        a.startScheduledFetches();
    });
    listen(MailApplicationAutoFetchStop, [](MFMailUserEventAgent& a, int) {
        kLog.info("got notification: %@", MailApplicationAutoFetchStop);
        a.cancelScheduledFetches();
    });
    listen(keepalivelink::PCPreferencesDidChangeNotification, [](MFMailUserEventAgent& a, int) {
        kLog.info("got notification: %@", keepalivelink::PCPreferencesDidChangeNotification);
        a.updatePushStateThrottled();
    });
    listen(letteraid::kMFNumberOfActiveAccountsChangedNotification, [](MFMailUserEventAgent& a, int) {
        kLog.info("got notification: kMFNumberOfActiveAccountsChangedNotification");
        a.handleActiveAccountsChangedNotification();
    });
    listen(kSimulatedPollNotification, [](MFMailUserEventAgent& a, int) {
        kLog.info("got simulated poll event");
        a.handleScheduledFetch();
    });
    listen(MailInternalSettingsDidChange, [](MFMailUserEventAgent& a, int) {
        kLog.info("got internal settings change event");
        a.updateLullwakeFetches();
    });
}

void MFMailUserEventAgent::powerChanged(int token) {
    _isPluggedIn = notifyState(token) != 0;
    kLog.notice("device is %@", _isPluggedIn ? "plugged in" : "not plugged in");
    updateLullwakeFetches();
    if (_isPluggedIn) scheduleDelayedFetch();
    else cancelPendingDelayedFetch();
}

void MFMailUserEventAgent::batterySaverChanged(int token, bool first) {
    _isBatterySaverEnabled = notifyState(token) != 0;
    kLog.notice("battery-saver mode is %@", _isBatterySaverEnabled ? "ON" : "OFF");
    // The first, direct run only reads the state.
    if (!first) handleBatterySaverModeNotification();
}

void MFMailUserEventAgent::lockStateChanged(int token, bool first) {
    _isScreenLocked = notifyState(token) != 0;
    kLog.notice("screen is %@", _isScreenLocked ? "locked" : "unlocked");
    if (!first) handleScreenLockStateNotification();
}

void MFMailUserEventAgent::handleBatterySaverModeNotification() {
    if (auto proxy = mailServiceProxy()) {
        proxy->resetPushState([](bool, prim::Ref<prim::Error> error) {
            if (error) kLog.error("#Warning resetPushStateWithCompletion returned error: %@", error);
            else kLog.info("resetPushStateWithCompletion returned success");
        });
    }
    updateLullwakeFetches();
    if (_isBatterySaverEnabled) {
        cancelScheduledFetches();
        return;
    }
    startScheduledFetches();
    if (auto proxy = mailServiceProxy())
        proxy->fetchWithType(kFetchTypeStateChange, [](bool didFetch) { kLog.info("fetchWithType returned %d", didFetch); });
}

void MFMailUserEventAgent::handleScreenLockStateNotification() {
    updateLullwakeFetches();
    if (_isScreenLocked) cancelPendingDelayedFetch();
    else if (!_isBatterySaverEnabled) scheduleDelayedFetch();
}

void MFMailUserEventAgent::airplaneModeChanged() {
    const bool on = _radiosPreferences && _radiosPreferences->airplaneMode();
    kLog.notice("airplane mode is %{public}s", on ? "ON" : "OFF");
    if (on == _isAirplaneMode) return;
    _isAirplaneMode = on;
    if (on) return;
    std::weak_ptr<MFMailUserEventAgent> weak = weak_from_this();
    _queue->asyncAfter(std::chrono::seconds(2), [weak] {
        auto self = weak.lock();
        if (!self) return;
        if (auto proxy = self->mailServiceProxy())
            proxy->fetchWithType(kFetchTypeStateChange,
                                 [](bool) { kLog.info("scheduled fetch (reason: airplane mode OFF)"); });
    });
}

void MFMailUserEventAgent::updateLullwakeFetches() {
    as::unregisterActivity(kLullwakeFetchesActivity);
    if (!wantsLullwakeFetches(_isScreenLocked, _isPluggedIn, _isBatterySaverEnabled)) {
        kLog.info("Canceling lullwake fetches");
        return;
    }
    const int64_t interval = quillonIntegerPreference(kLullwakeFetchesIntervalKey, kDefaultLullwakeFetchesInterval);
    kLog.notice("Registering for lullwake fetches (interval: %d seconds)", interval);
    std::weak_ptr<MFMailUserEventAgent> weak = weak_from_this();
    registerActivity(
        kLullwakeFetchesActivity,
        [](prim::Dictionary& criteria) {
            fill(criteria, lullwakeFetchesCriteria());
        },
        [weak, interval](const as::ActivityPtr& activity) {
            if (auto self = weak.lock()) {
                self->_queue->async([weak] {
                    auto agent = weak.lock();
                    if (!agent) return;
                    kLog.notice("Triggering lullwake fetch");
                    if (auto proxy = agent->mailServiceProxy())
                        proxy->fetchWithType(kFetchTypeLullwake, [](bool didFetch) {
                            kLog.info("fetchWithType returned (didFetch: %{public}s)", yesNo(didFetch));
                        });
                });
            }
            // After the first run the configured interval takes over.
            auto criteria = activity->copyCriteria();
            if (criteria && criteria->getInt(as::kCriteriaInterval) == kFirstLullwakeInterval) {
                criteria->set(as::kCriteriaInterval, interval);
                activity->setCriteria(criteria.get());
            }
        });
}

void MFMailUserEventAgent::startScheduledFetches() {
    cancelScheduledFetches();
    int64_t interval = keepalivelink::PCSettingsGetClassPollInterval(keepalivelink::kKLServiceClassMail);
    if (const int64_t override = pollIntervalOverride(); override > 0) {
        interval = override;
        kLog.notice("overriding scheduled fetch interval: %ld seconds", override);
    }
    if (interval != 0) kLog.notice("Registering for scheduled fetches (interval: %d seconds)", interval);
    else kLog.notice("Registering for scheduled fetches (interval: automatic)");
    // The scheduler's interval is 64-bit; the setting is a 32-bit value.
    const int64_t widened = static_cast<int32_t>(interval);
    const char* mailFetchKey = mailFetchCriterionKey();
    std::weak_ptr<MFMailUserEventAgent> weak = weak_from_this();
    registerActivity(
        kScheduledFetchesActivity,
        [widened, mailFetchKey](prim::Dictionary& criteria) {
            fill(criteria, scheduledFetchesCriteria(widened, mailFetchKey));
        },
        [weak](const as::ActivityPtr&) {
            if (auto self = weak.lock()) {
                self->_queue->async([weak] {
                    auto agent = weak.lock();
                    if (!agent) return;
                    kLog.notice("Triggering scheduled fetch");
                    agent->handleScheduledFetch();
                });
            }
        });
}

void MFMailUserEventAgent::cancelScheduledFetches() { as::unregisterActivity(kScheduledFetchesActivity); }

void MFMailUserEventAgent::handleScheduledFetch() {
    const uint64_t type = scheduledFetchType(_isPluggedIn, _isPluggedIn && sharedtools::STWiFiManager::sharedInstance().isAssociated());
    if (auto proxy = mailServiceProxy())
        proxy->fetchWithType(type, [](bool didFetch) {
            kLog.info("fetchWithType returned (didFetch: %{public}s)", yesNo(didFetch));
        });
}

void MFMailUserEventAgent::scheduleDelayedFetch() {
    cancelPendingDelayedFetch();
    const int64_t delay = quillonIntegerPreference(kFetchAfterUnlockDelayKey, kDefaultFetchAfterUnlockDelay);
    kLog.notice("Scheduling delayed fetch after unlock (delay: %d seconds)", delay);
    std::weak_ptr<MFMailUserEventAgent> weak = weak_from_this();
    registerActivity(
        kFetchAfterUnlockActivity,
        [delay](prim::Dictionary& criteria) {
            fill(criteria, fetchAfterUnlockCriteria(delay));
        },
        [weak](const as::ActivityPtr&) {
            if (auto self = weak.lock()) {
                self->_queue->async([weak] {
                    auto agent = weak.lock();
                    if (!agent) return;
                    // The application is not started for it.
                    if (auto proxy = agent->mailServiceProxyLaunchingMail(false))
                        proxy->fetchWithType(kFetchTypeStateChange, [](bool didFetch) {
                            kLog.info("fetchWithType after unlock returned (didFetch: %@)", yesNo(didFetch));
                        });
                });
            }
        });
}

void MFMailUserEventAgent::cancelPendingDelayedFetch() {
    kLog.info("Canceling delayed fetch");
    as::unregisterActivity(kFetchAfterUnlockActivity);
}

int64_t MFMailUserEventAgent::numberOfActiveAccounts() const {
    return quillonIntegerPreference(NumberOfActiveAccountsKey, 0);
}

void MFMailUserEventAgent::updatePushStateThrottled() {
    cancelThrottleTimer();
    _throttleTimer = dispatch::Source::createTimer(_queue);
    std::weak_ptr<MFMailUserEventAgent> weak = weak_from_this();
    _throttleTimer->setEventHandler([weak] {
        auto self = weak.lock();
        if (!self) return;
        self->updatePushState();
        self->cancelThrottleTimer();
    });
    _throttleTimer->setTimer(dispatch::timeFromNow(std::chrono::milliseconds(200)), dispatch::Duration::zero(),
                             dispatch::Duration::zero());
    _throttleTimer->activate();
}

void MFMailUserEventAgent::cancelThrottleTimer() {
    if (_throttleTimer) _throttleTimer->cancel();
    _throttleTimer = nullptr;
}

void MFMailUserEventAgent::updatePushState() {
    if (numberOfActiveAccounts() == 0) {
        kLog.notice("not updating push state because there are no active accounts");
        return;
    }
    kLog.notice("updating push state for accounts");
    if (auto proxy = mailServiceProxy()) {
        proxy->resetPushState([](bool, prim::Ref<prim::Error> error) {
            if (error) kLog.error("#Warning resetPushStateWithCompletion returned error: %@", error);
            else kLog.info("resetPushStateWithCompletion returned success");
        });
    }
    if (!_link.accountValuesForKeys) return;
    std::weak_ptr<MFMailUserEventAgent> weak = weak_from_this();
    _link.accountValuesForKeys(
        {postdesk::PDAccountResultsKeyAccountReference, postdesk::PDAccountResultsKeyCanFetch,
         postdesk::PDAccountResultsKeyPCStyle},
        [weak](std::vector<prim::Ref<prim::Dictionary>> accounts) {
            auto self = weak.lock();
            if (!self) return;
            bool fetchable = false;
            for (const auto& account : accounts) {
                if (!account) continue;
                const int64_t style = account->getInt(postdesk::PDAccountResultsKeyPCStyle).value_or(-1);
                const char* name = style == keepalivelink::kKLStylePush     ? "push"
                                   : style == keepalivelink::kKLStylePoll   ? "poll"
                                   : style == keepalivelink::kKLStyleManual ? "manual"
                                                                            : "unknown";
                kLog.info("PC style for account %@: %@",
                          account->get(postdesk::PDAccountResultsKeyAccountReference), name);
                if (style == keepalivelink::kKLStyleManual) continue;
                if (account->getBool(postdesk::PDAccountResultsKeyCanFetch).value_or(false)) {
                    fetchable = true;
                    break;
                }
            }
            const int64_t interval = keepalivelink::PCSettingsGetClassPollInterval(keepalivelink::kKLServiceClassMail);
            kLog.info("poll interval: %d", interval);
            if (interval != keepalivelink::kKLPollIntervalManual && fetchable) {
                kLog.notice("detected at least one non-manual account, starting scheduled fetches");
                self->startScheduledFetches();
            } else {
                kLog.notice("all accounts are manual, stopping scheduled fetches");
                self->cancelScheduledFetches();
            }
        });
}

void MFMailUserEventAgent::handleActiveAccountsChangedNotification() { launchQuillon(); }

void MFMailUserEventAgent::launchQuillon() {
    // The scene manager's option, resolved once.
    static const char* const activateSuspendedKey = foredeck::kOpenApplicationOptionActivateSuspended;
    auto options = prim::Dictionary::make();
    if (activateSuspendedKey) options->set(activateSuspendedKey, true);
    if (!_link.openApplication) return;
    _link.openApplication(kMFQuillonBundleIdentifier, options, [](prim::Ref<prim::Error> error) {
        if (error) kLog.error("#Warning failed to launch %@ (%@)", kMFQuillonBundleIdentifier, error);
    });
}

UserEventAgentServicePtr MFMailUserEventAgent::mailServiceProxy() { return mailServiceProxyLaunchingMail(true); }

UserEventAgentServicePtr MFMailUserEventAgent::mailServiceProxyLaunchingMail(bool launch) {
    if (!_link.proxy) return nullptr;
    return _link.proxy(launch, [](prim::Ref<prim::Error> error) {
        kLog.error("#Warning PostDesk connection failed: %@", errorText(error));
    });
}

MFMailUserEventAgentPtr installAgent(dispatch::QueuePtr queue) {
    static std::mutex mutex;
    static auto* agent = new MFMailUserEventAgentPtr; // kept for the process's life
    std::lock_guard<std::mutex> lock(mutex);
    if (!*agent) {
        *agent = MFMailUserEventAgent::initWithEventQueue(std::move(queue));
        kLog.notice("agent installed");
    }
    return *agent;
}

} // namespace tessel::quillwake
