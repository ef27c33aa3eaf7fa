// The agent in the test process, with the device's state set through the
// platform's notifications and what it asks of the mail application
// recorded: which activities it keeps registered in which state, the fetch
// types it sends, the coalesced push-state update and the launch on account
// changes.
#include "mail/plugins/quillwake/mf_mail_user_event_agent.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <atomic>
#include <mutex>
#include <optional>

#include "platform/activityscheduler/activityscheduler.h"
#include "platform/base/paths.h"
#include "platform/deviceports/power.h"
#include "platform/foredeck/foredeck_scenes.h"
#include "platform/keepalivelink/kl_settings.h"
#include "platform/log/log.h"
#include "platform/letteraid/letteraid.h"
#include "platform/lockvault/lockvault.h"
#include "platform/notify/notify.h"
#include "platform/postdesk/postdesk.h"
#include "platform/prefs/prefs.h"
#include "platform/programaid/radios_preferences.h"
#include "platform/sharedtools/wifi_manager.h"
#include "platform/testing/testing.h"

namespace {

using namespace tessel;
using namespace std::chrono_literals;
namespace as = activityscheduler;
namespace qw = quillwake;
namespace kl = keepalivelink;

// What the agent asked of the application.
struct Calls {
    std::mutex mutex;
    std::vector<std::pair<uint64_t, bool>> fetches; // type, may launch
    int resets = 0;
    int accountQueries = 0;
    std::vector<prim::Ref<prim::Dictionary>> opened; // options
    std::vector<prim::Ref<prim::Dictionary>> accounts;

    std::vector<std::pair<uint64_t, bool>> copyFetches() {
        std::lock_guard<std::mutex> lock(mutex);
        return fetches;
    }
    int resetCount() {
        std::lock_guard<std::mutex> lock(mutex);
        return resets;
    }
    size_t fetchCount() {
        std::lock_guard<std::mutex> lock(mutex);
        return fetches.size();
    }
};

class RecordingService final : public qw::UserEventAgentService {
public:
    RecordingService(std::shared_ptr<Calls> calls, bool launch) : calls_(std::move(calls)), launch_(launch) {}
    void fetchWithType(uint64_t type, std::function<void(bool)> completion) override {
        {
            std::lock_guard<std::mutex> lock(calls_->mutex);
            calls_->fetches.emplace_back(type, launch_);
        }
        if (completion) completion(true);
    }
    void resetPushState(std::function<void(bool, prim::Ref<prim::Error>)> completion) override {
        {
            std::lock_guard<std::mutex> lock(calls_->mutex);
            ++calls_->resets;
        }
        if (completion) completion(true, nullptr);
    }

private:
    std::shared_ptr<Calls> calls_;
    bool launch_;
};

qw::QuillonLink recordingLink(const std::shared_ptr<Calls>& calls) {
    qw::QuillonLink link;
    link.proxy = [calls](bool launch, qw::QuillonLink::ErrorHandler) {
        return std::make_shared<RecordingService>(calls, launch);
    };
    link.accountValuesForKeys = [calls](const std::vector<std::string>&,
                                        std::function<void(std::vector<prim::Ref<prim::Dictionary>>)> completion) {
        std::vector<prim::Ref<prim::Dictionary>> accounts;
        {
            std::lock_guard<std::mutex> lock(calls->mutex);
            ++calls->accountQueries;
            accounts = calls->accounts;
        }
        completion(accounts);
    };
    link.openApplication = [calls](const std::string&, prim::Ref<prim::Dictionary> options,
                                   std::function<void(prim::Ref<prim::Error>)> result) {
        {
            std::lock_guard<std::mutex> lock(calls->mutex);
            calls->opened.push_back(options);
        }
        result(nullptr);
    };
    return link;
}

void setNotifyState(const char* name, uint64_t value, bool announce = true) {
    if (announce) {
        ASSERT_EQ(notify::setNameStateAndPost(name, value), notify::kOK);
        return;
    }
    int token = 0;
    ASSERT_EQ(notify::registerCheck(name, &token), notify::kOK);
    ASSERT_EQ(notify::setState(token, value), notify::kOK);
    notify::cancel(token);
}

void setQuillonPreference(const char* key, prim::ValueArg value) {
    auto domain = quillcommon::openQuillonContainerDomain();
    ASSERT_TRUE(domain);
    ASSERT_TRUE((*domain)->setValue(key, std::move(value)));
    ASSERT_TRUE((*domain)->synchronize());
}

void setPollIntervalOverride(prim::ValueArg value) {
    auto domain = prefs::Domain::open(prefs::kGlobalDomain, quillcommon::MFQuillonUser);
    ASSERT_TRUE(domain);
    ASSERT_TRUE((*domain)->setValue(qw::kMailPCPollIntervalOverrideKey, std::move(value)));
    ASSERT_TRUE((*domain)->synchronize());
}

bool isRegistered(const char* identifier) { return as::copyCriteria(identifier) != nullptr; }

prim::Ref<prim::Dictionary> account(int64_t style, bool canFetch) {
    return prim::dict({{postdesk::PDAccountResultsKeyAccountReference, "account"},
                       {postdesk::PDAccountResultsKeyCanFetch, canFetch},
                       {postdesk::PDAccountResultsKeyPushConnectionStyle, style}});
}

// The device state a case starts from.
struct DeviceState {
    bool locked = false;
    bool pluggedIn = false;
    bool batterySaver = false;
    int64_t activeAccounts = 0;
    int64_t classPollInterval = 900;
};

// One agent per case, on its own queue; the case leaves no activity behind.
class QuillwakeAgent : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        // The scheduler framework where the agent loads it.
        const auto framework = paths::resolve(std::string_view(qw::kTandemActivitySchedulerPath).substr(1));
        std::filesystem::create_directories(framework.parent_path());
        std::error_code ignored;
        std::filesystem::create_symlink(paths::binDir() / "TandemActivityScheduler", framework, ignored);
    }

    void SetUp() override { clearActivities(); }
    void TearDown() override {
        agent_.reset();
        clearActivities();
        (void)programaid::RadiosPreferences::setAirplaneMode(false);
        (void)sharedtools::STWiFiManager::setAssociated(false);
        setPollIntervalOverride(nullptr);
        setQuillonPreference(qw::kLullwakeFetchesIntervalKey, nullptr);
    }

    static void clearActivities() {
        for (const char* id : {qw::kLullwakeFetchesActivity, qw::kScheduledFetchesActivity, qw::kFetchAfterUnlockActivity})
            as::unregisterActivity(id);
    }

    void install(const DeviceState& state) {
        // Unlocked once since boot, then in the case's lock state.
        ASSERT_TRUE(lockvault::setLockState(lockvault::kLockStateUnlocked));
        if (state.locked) ASSERT_TRUE(lockvault::setLockState(lockvault::kLockStateLocked));
        setNotifyState(qw::kPluggedInNotification, state.pluggedIn, false);
        setNotifyState(tessel::deviceports::kBatterySaverNotification, state.batterySaver, false);
        setQuillonPreference(qw::NumberOfActiveAccountsKey, state.activeAccounts);
        ASSERT_TRUE(kl::KLSettingsSetClassPollInterval(kl::kKLServiceClassMail, state.classPollInterval));
        calls_->accounts = {account(kl::kKLStylePush, true)};
        start();
    }

    void start() {
        agent_ = qw::MFMailUserEventAgent::initWithEventQueue(dispatch::Queue::create("test.quillwake"),
                                                              recordingLink(calls_));
        drain();
    }

    // Everything the agent queued so far has run, and so have the scheduler's
    // check-ins of what it registered.
    void drain() {
        agent_->queue()->sync([] {});
        std::atomic<bool> done{false};
        ASSERT_TRUE(as::registerCheckInActivity("test.quillwake.fence", [&](const as::ActivityPtr&) { done = true; }));
        ASSERT_TRUE(tessel::testing::waitFor([&] { return done.load(); }, 10s));
        as::unregisterActivity("test.quillwake.fence");
        agent_->queue()->sync([] {});
    }

    // Waits until no coalesced push-state update is pending and what it
    // started has run.
    bool waitForPushStateUpdate() {
        const bool done = tessel::testing::waitFor(
            [&] {
                bool pending = true;
                agent_->queue()->sync([&] { pending = agent_->hasPendingPushStateUpdate(); });
                return !pending;
            },
            10s);
        drain();
        return done;
    }

    // Posts a state change and waits until the agent has handled it.
    void change(const char* name, uint64_t value) {
        setNotifyState(name, value);
        drain();
    }

    std::shared_ptr<Calls> calls_ = std::make_shared<Calls>();
    qw::MFMailUserEventAgentPtr agent_;
};

// ---- Rules ------------------------------------------------------------------

TEST(QuillwakeRules, FetchTypesAndCriteriaPerState) {
    struct FetchCase {
        bool pluggedIn, wifi;
        uint64_t type;
    };
    for (const auto& c : {FetchCase{false, false, 528}, FetchCase{false, true, 528}, FetchCase{true, false, 528},
                          FetchCase{true, true, 656}}) {
        SCOPED_TRACE(::testing::Message() << "plugged in " << c.pluggedIn << ", Wi-Fi " << c.wifi);
        EXPECT_EQ(qw::scheduledFetchType(c.pluggedIn, c.wifi), c.type);
    }
    struct LullwakeCase {
        bool locked, pluggedIn, batterySaver, wanted;
    };
    for (const auto& c : {LullwakeCase{true, true, false, true}, LullwakeCase{false, true, false, false},
                          LullwakeCase{true, false, false, false}, LullwakeCase{true, true, true, false}}) {
        EXPECT_EQ(qw::wantsLullwakeFetches(c.locked, c.pluggedIn, c.batterySaver), c.wanted);
    }

    auto lullwake = qw::lullwakeFetchesCriteria();
    EXPECT_EQ(lullwake->getInt(as::kCriteriaInterval), 300);
    EXPECT_EQ(lullwake->getBool(as::kCriteriaRequireScreenSleep), true);
    EXPECT_EQ(lullwake->getBool(as::kCriteriaRequireInexpensiveNetworkConnectivity), true);

    // Automatic: the scheduler's hour, never on battery, inexpensive networks only.
    auto automatic = qw::scheduledFetchesCriteria(0, "MailFetch");
    EXPECT_EQ(automatic->getInt(as::kCriteriaInterval), as::kIntervalOneHour);
    EXPECT_EQ(automatic->getBool(as::kCriteriaAllowBattery), false);
    EXPECT_EQ(automatic->getBool(as::kCriteriaRequireInexpensiveNetworkConnectivity), true);
    EXPECT_EQ(automatic->getString(as::kCriteriaPriority), std::string(as::kPriorityUtility));
    EXPECT_EQ(automatic->getBool("MailFetch"), true);
    auto every = qw::scheduledFetchesCriteria(1800, nullptr);
    EXPECT_EQ(every->getInt(as::kCriteriaInterval), 1800);
    EXPECT_FALSE(every->contains(as::kCriteriaAllowBattery));
    EXPECT_FALSE(every->contains("MailFetch"));

    auto afterUnlock = qw::fetchAfterUnlockCriteria(120);
    EXPECT_EQ(afterUnlock->getInt(as::kCriteriaDelay), 120);
    EXPECT_EQ(afterUnlock->getBool(as::kCriteriaAllowBattery), false);
}

// ---- Activities per state ---------------------------------------------------------

// At install the direct runs of the power, battery-saver and lock handlers
// read the state; the dark-wake activity follows all three, the fetch after
// unlock follows the power handler alone.
TEST_F(QuillwakeAgent, ActivitiesRegisteredAtInstallFollowTheDeviceState) {
    struct Case {
        DeviceState state;
        bool lullwake, afterUnlock;
    };
    const Case cases[] = {
        {{.locked = true, .pluggedIn = true}, true, true},
        {{.locked = false, .pluggedIn = true}, false, true},
        {{.locked = true, .pluggedIn = false}, false, false},
        {{.locked = true, .pluggedIn = true, .batterySaver = true}, false, true},
        {{}, false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::Message() << "locked " << c.state.locked << ", plugged in " << c.state.pluggedIn
                                          << ", battery saver " << c.state.batterySaver);
        install(c.state);
        EXPECT_EQ(agent_->isScreenLocked(), c.state.locked);
        EXPECT_EQ(agent_->isPluggedIn(), c.state.pluggedIn);
        EXPECT_EQ(agent_->isBatterySaverEnabled(), c.state.batterySaver);
        EXPECT_EQ(isRegistered(qw::kLullwakeFetchesActivity), c.lullwake);
        EXPECT_EQ(isRegistered(qw::kFetchAfterUnlockActivity), c.afterUnlock);
        // No active accounts: the push state is neither reset nor read.
        EXPECT_FALSE(isRegistered(qw::kScheduledFetchesActivity));
        EXPECT_EQ(calls_->resetCount(), 0);
        EXPECT_EQ(calls_->accountQueries, 0);
        // The first runs of the battery-saver and lock handlers fetch nothing.
        EXPECT_EQ(calls_->fetchCount(), 0u);
        TearDown();
        calls_ = std::make_shared<Calls>();
    }
}

TEST_F(QuillwakeAgent, TheDarkWakeActivityFollowsLockPowerAndBatterySaver) {
    install({.locked = true, .pluggedIn = true});
    ASSERT_TRUE(isRegistered(qw::kLullwakeFetchesActivity));
    EXPECT_EQ(as::copyCriteria(qw::kLullwakeFetchesActivity)->getInt(as::kCriteriaInterval), 300);

    // Its first run fetches in the dark and moves it to the configured interval.
    ASSERT_TRUE(as::runActivityNow(qw::kLullwakeFetchesActivity));
    drain();
    EXPECT_EQ(calls_->copyFetches(), (std::vector<std::pair<uint64_t, bool>>{{qw::kFetchTypeLullwake, true}}));
    EXPECT_EQ(as::copyCriteria(qw::kLullwakeFetchesActivity)->getInt(as::kCriteriaInterval), 7200);

    // Each condition turning false drops it; turning back registers it anew at 300 s.
    struct Step {
        const char* name;
        uint64_t value;
        bool registered;
    };
    const Step steps[] = {
        {qw::kPluggedInNotification, 0, false},   {qw::kPluggedInNotification, 1, true},
        {tessel::deviceports::kBatterySaverNotification, 1, false}, {tessel::deviceports::kBatterySaverNotification, 0, true},
    };
    for (const auto& s : steps) {
        SCOPED_TRACE(::testing::Message() << s.name << " = " << s.value);
        change(s.name, s.value);
        ASSERT_EQ(isRegistered(qw::kLullwakeFetchesActivity), s.registered);
        if (s.registered) EXPECT_EQ(as::copyCriteria(qw::kLullwakeFetchesActivity)->getInt(as::kCriteriaInterval), 300);
    }
    ASSERT_TRUE(lockvault::setLockState(lockvault::kLockStateUnlocked));
    drain();
    EXPECT_FALSE(isRegistered(qw::kLullwakeFetchesActivity));

    // The configured interval is read when it registers.
    setQuillonPreference(qw::kLullwakeFetchesIntervalKey, 5400);
    ASSERT_TRUE(lockvault::setLockState(lockvault::kLockStateLocked));
    drain();
    ASSERT_TRUE(as::runActivityNow(qw::kLullwakeFetchesActivity));
    EXPECT_EQ(as::copyCriteria(qw::kLullwakeFetchesActivity)->getInt(as::kCriteriaInterval), 5400);
}

TEST_F(QuillwakeAgent, TheFetchAfterUnlockFollowsPowerLockAndBatterySaver) {
    install({.locked = true});
    EXPECT_FALSE(isRegistered(qw::kFetchAfterUnlockActivity));
    ASSERT_TRUE(lockvault::setLockState(lockvault::kLockStateUnlocked));
    drain();
    ASSERT_TRUE(isRegistered(qw::kFetchAfterUnlockActivity));
    EXPECT_EQ(as::copyCriteria(qw::kFetchAfterUnlockActivity)->getInt(as::kCriteriaDelay), 120);

    // Its run fetches with type 16 and may not start the application.
    ASSERT_TRUE(as::runActivityNow(qw::kFetchAfterUnlockActivity));
    drain();
    EXPECT_EQ(calls_->copyFetches(), (std::vector<std::pair<uint64_t, bool>>{{qw::kFetchTypeStateChange, false}}));

    // Lock cancels it; unlock with battery saver on schedules nothing.
    ASSERT_TRUE(lockvault::setLockState(lockvault::kLockStateLocked));
    drain();
    EXPECT_FALSE(isRegistered(qw::kFetchAfterUnlockActivity));
    change(tessel::deviceports::kBatterySaverNotification, 1);
    ASSERT_TRUE(lockvault::setLockState(lockvault::kLockStateUnlocked));
    drain();
    EXPECT_FALSE(isRegistered(qw::kFetchAfterUnlockActivity));

    // Plug-in schedules it with the configured delay, unplugging drops it.
    setQuillonPreference(qw::kFetchAfterUnlockDelayKey, 30);
    change(qw::kPluggedInNotification, 1);
    ASSERT_TRUE(isRegistered(qw::kFetchAfterUnlockActivity));
    EXPECT_EQ(as::copyCriteria(qw::kFetchAfterUnlockActivity)->getInt(as::kCriteriaDelay), 30);
    change(qw::kPluggedInNotification, 0);
    EXPECT_FALSE(isRegistered(qw::kFetchAfterUnlockActivity));
    setQuillonPreference(qw::kFetchAfterUnlockDelayKey, nullptr);
}

// The push-state update decides the scheduled activity from the accounts'
// styles and fetch ability and the class poll interval.
TEST_F(QuillwakeAgent, ThePushStateUpdateRegistersScheduledFetchesOnlyForAFetchableNonManualAccount) {
    struct Case {
        const char* name;
        std::vector<prim::Ref<prim::Dictionary>> accounts;
        int64_t classInterval;
        bool scheduled;
    };
    const Case cases[] = {
        {"one push account", {account(kl::kKLStylePush, true)}, 900, true},
        {"manual, even when it can fetch", {account(kl::kKLStyleManual, true)}, 900, false},
        {"none can fetch", {account(kl::kKLStylePoll, false), account(kl::kKLStylePush, false)}, 900, false},
        {"a fetchable poll account after a manual one", {account(kl::kKLStyleManual, true), account(kl::kKLStylePoll, true)}, 900, true},
        {"an unknown style that can fetch", {account(7, true)}, 900, true},
        {"manual class interval", {account(kl::kKLStylePush, true)}, -1, false},
        {"no accounts", {}, 900, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Registered before: the update must also take it away.
        ASSERT_TRUE(as::registerCheckInActivity(qw::kScheduledFetchesActivity, [](const as::ActivityPtr& a) {
            if (a->state() == as::kStateCheckIn) a->setCriteria(prim::dict({{as::kCriteriaInterval, 60}}).get());
        }));
        install({.activeAccounts = 1, .classPollInterval = c.classInterval});
        calls_->accounts = c.accounts;
        setNotifyState(kl::PCPreferencesDidChangeNotification, 0);
        ASSERT_TRUE(tessel::testing::waitFor([&] { return calls_->resetCount() >= 2; }, 10s));
        ASSERT_TRUE(waitForPushStateUpdate());
        EXPECT_EQ(isRegistered(qw::kScheduledFetchesActivity), c.scheduled);
        if (c.scheduled) EXPECT_EQ(as::copyCriteria(qw::kScheduledFetchesActivity)->getInt(as::kCriteriaInterval), 900);
        TearDown();
        calls_ = std::make_shared<Calls>();
    }
}

TEST_F(QuillwakeAgent, ScheduledFetchIntervalsComeFromTheClassSettingOrTheOverride) {
    struct Case {
        int64_t classInterval;
        std::optional<int64_t> override;
        int64_t interval;
        bool automatic;
    };
    const Case cases[] = {
        {1800, std::nullopt, 1800, false}, {1800, 600, 600, false}, {1800, 0, 1800, false},
        {1800, -5, 1800, false},           {0, std::nullopt, 3600, true}, {0, 300, 300, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::Message() << "class " << c.classInterval << ", override "
                                          << (c.override ? std::to_string(*c.override) : "none"));
        if (c.override) setPollIntervalOverride(*c.override);
        install({.activeAccounts = 1, .classPollInterval = c.classInterval});
        ASSERT_TRUE(isRegistered(qw::kScheduledFetchesActivity));
        auto criteria = as::copyCriteria(qw::kScheduledFetchesActivity);
        EXPECT_EQ(criteria->getInt(as::kCriteriaInterval), c.interval);
        EXPECT_EQ(criteria->getBool("MailFetch"), true) << "the framework's criterion key";
        EXPECT_EQ(criteria->contains(as::kCriteriaAllowBattery), c.automatic);
        TearDown();
        calls_ = std::make_shared<Calls>();
    }
}

TEST_F(QuillwakeAgent, AScheduledFetchAsksForTheFetchTypeOfPowerAndWiFi) {
    install({.activeAccounts = 1});
    ASSERT_TRUE(isRegistered(qw::kScheduledFetchesActivity));
    struct Case {
        bool pluggedIn, wifi;
        uint64_t type;
    };
    for (const auto& c : {Case{false, false, 528}, Case{false, true, 528}, Case{true, false, 528}, Case{true, true, 656}}) {
        SCOPED_TRACE(::testing::Message() << "plugged in " << c.pluggedIn << ", Wi-Fi " << c.wifi);
        ASSERT_TRUE(sharedtools::STWiFiManager::setAssociated(c.wifi));
        change(qw::kPluggedInNotification, c.pluggedIn);
        const size_t before = calls_->fetchCount();
        ASSERT_TRUE(as::runActivityNow(qw::kScheduledFetchesActivity));
        drain();
        // The simulated poll takes the same way.
        change(qw::kSimulatedPollNotification, 0);
        auto fetches = calls_->copyFetches();
        ASSERT_EQ(fetches.size(), before + 2);
        EXPECT_EQ(fetches[before], std::make_pair(c.type, true));
        EXPECT_EQ(fetches[before + 1], std::make_pair(c.type, true));
    }
}

TEST_F(QuillwakeAgent, AutoFetchNotificationsStartAndStopScheduledFetches) {
    install({.activeAccounts = 0});
    EXPECT_FALSE(isRegistered(qw::kScheduledFetchesActivity));
    change(qw::MailApplicationAutoFetchStart, 0);
    EXPECT_TRUE(isRegistered(qw::kScheduledFetchesActivity));
    change(qw::MailApplicationAutoFetchStop, 0);
    EXPECT_FALSE(isRegistered(qw::kScheduledFetchesActivity));
}

TEST_F(QuillwakeAgent, BatterySaverResetsPushAndStopsOrStartsScheduledFetches) {
    install({.activeAccounts = 0});
    change(tessel::deviceports::kBatterySaverNotification, 1);
    EXPECT_EQ(calls_->resetCount(), 1);
    EXPECT_FALSE(isRegistered(qw::kScheduledFetchesActivity));
    EXPECT_EQ(calls_->fetchCount(), 0u);
    change(tessel::deviceports::kBatterySaverNotification, 0);
    EXPECT_EQ(calls_->resetCount(), 2);
    EXPECT_TRUE(isRegistered(qw::kScheduledFetchesActivity));
    EXPECT_EQ(calls_->copyFetches(), (std::vector<std::pair<uint64_t, bool>>{{qw::kFetchTypeStateChange, true}}));
}

TEST_F(QuillwakeAgent, AirplaneModeOffAfterOnFetchesTwoSecondsLater) {
    install({});
    ASSERT_TRUE(programaid::RadiosPreferences::setAirplaneMode(true));
    ASSERT_TRUE(tessel::testing::waitFor([&] { return agent_->isAirplaneMode(); }, 10s));
    // Reported again unchanged: nothing.
    ASSERT_TRUE(programaid::RadiosPreferences::setAirplaneMode(true));
    drain();
    EXPECT_EQ(calls_->fetchCount(), 0u);

    const auto off = std::chrono::steady_clock::now();
    ASSERT_TRUE(programaid::RadiosPreferences::setAirplaneMode(false));
    ASSERT_TRUE(tessel::testing::waitFor([&] { return calls_->fetchCount() >= 1; }, 20s));
    EXPECT_GE(std::chrono::steady_clock::now() - off, 1900ms);
    EXPECT_EQ(calls_->copyFetches(), (std::vector<std::pair<uint64_t, bool>>{{qw::kFetchTypeStateChange, true}}));
    EXPECT_FALSE(agent_->isAirplaneMode());
}

TEST_F(QuillwakeAgent, PushSettingsBurstsGiveOneUpdate) {
    install({.activeAccounts = 1});
    const int before = calls_->resetCount();
    // Five changes queued back to back on the agent's queue.
    agent_->queue()->sync([] {
        for (int i = 0; i < 5; ++i) notify::post(kl::PCPreferencesDidChangeNotification);
    });
    ASSERT_TRUE(tessel::testing::waitFor([&] { return calls_->resetCount() > before; }, 10s));
    ASSERT_TRUE(waitForPushStateUpdate());
    EXPECT_EQ(calls_->resetCount(), before + 1);
}

TEST_F(QuillwakeAgent, NoActiveAccountsLeaveThePushStateAndTheScheduleAlone) {
    install({.activeAccounts = 1});
    ASSERT_TRUE(isRegistered(qw::kScheduledFetchesActivity));
    const int resets = calls_->resetCount();
    setQuillonPreference(qw::NumberOfActiveAccountsKey, "three"); // not a number: none
    EXPECT_EQ(agent_->numberOfActiveAccounts(), 0);
    calls_->accounts = {};
    setNotifyState(kl::PCPreferencesDidChangeNotification, 0);
    ASSERT_TRUE(waitForPushStateUpdate());
    EXPECT_EQ(calls_->resetCount(), resets);
    EXPECT_TRUE(isRegistered(qw::kScheduledFetchesActivity));
}

TEST_F(QuillwakeAgent, AnAccountCountChangeOpensTheApplicationSuspended) {
    install({});
    change(letteraid::kMFNumberOfActiveAccountsChangedNotification, 0);
    std::lock_guard<std::mutex> lock(calls_->mutex);
    ASSERT_EQ(calls_->opened.size(), 1u);
    EXPECT_EQ(calls_->opened[0]->getBool(foredeck::kOpenApplicationOptionActivateSuspended), true);
}

// The state lines carry their values as private ones, the activity's
// identifier included; only the airplane-mode line shows its value.
TEST_F(QuillwakeAgent, StateLinesKeepTheirValuesPrivate) {
    log::setShowPrivateValues(false);
    install({.locked = true, .pluggedIn = true});
    change(qw::MailApplicationAutoFetchStart, 0);
    std::ifstream in(log::logFilePath());
    const std::string logged((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    for (const char* line : {"device is <private>", "screen is <private>", "battery-saver mode is <private>",
                             "got notification: <private>", "Registering criteria for hopwire activity id <private>"})
        EXPECT_NE(logged.find(line), std::string::npos) << line;
    for (const char* shown : {"device is plugged in", "screen is locked", "got notification: MailApplicationAutoFetchStart",
                              "activity id com.corvex.quillon."})
        EXPECT_EQ(logged.find(shown), std::string::npos) << shown;
    log::reloadSettings();
}

TEST_F(QuillwakeAgent, BeforeTheFirstUnlockOnlyTheFirstUnlockObserverExists) {
    ASSERT_TRUE(lockvault::simulateBoot());
    setNotifyState(qw::kPluggedInNotification, 1, false);
    setNotifyState(tessel::deviceports::kBatterySaverNotification, 0, false);
    setQuillonPreference(qw::NumberOfActiveAccountsKey, 1);
    ASSERT_TRUE(kl::KLSettingsSetClassPollInterval(kl::kKLServiceClassMail, 900));
    calls_->accounts = {account(kl::kKLStylePush, true)};
    start();
    bool waiting = false;
    agent_->queue()->sync([&] { waiting = agent_->isWaitingForFirstUnlock(); });
    EXPECT_TRUE(waiting);
    EXPECT_FALSE(agent_->isInitialized());
    // State changes meanwhile touch nothing.
    change(qw::kPluggedInNotification, 1);
    change(qw::MailApplicationAutoFetchStart, 0);
    for (const char* id : {qw::kLullwakeFetchesActivity, qw::kScheduledFetchesActivity, qw::kFetchAfterUnlockActivity})
        EXPECT_FALSE(isRegistered(id)) << id;
    EXPECT_EQ(calls_->resetCount(), 0);

    ASSERT_TRUE(lockvault::setLockState(lockvault::kLockStateUnlocked));
    ASSERT_TRUE(tessel::testing::waitFor([&] { return agent_->isInitialized(); }, 10s));
    drain();
    agent_->queue()->sync([&] { waiting = agent_->isWaitingForFirstUnlock(); });
    EXPECT_FALSE(waiting);
    EXPECT_TRUE(agent_->isPluggedIn());
    EXPECT_TRUE(isRegistered(qw::kFetchAfterUnlockActivity));
    EXPECT_TRUE(isRegistered(qw::kScheduledFetchesActivity));
    EXPECT_EQ(calls_->resetCount(), 1);
}

} // namespace
