// The manager's preference handling: the single writer, the reading rules,
// the preferences pass with its migrations and defaults, and airplane and
// low-power mode. A bare manager with the two sessions stands in for a
// created one; the files are checked as another process would read them.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>

#include "platform/base/paths.h"
#include "platform/netstate/preferences.h"
#include "platform/prefs/prefs.h"
#include "platform/primlib/plist.h"
#include "platform/primlib/values.h"
#include "platform/runloop/runloop.h"
#include "wifi/daemon/manager/wifi_logging_file.h"
#include "wifi/daemon/manager/wifi_manager.h"
#include "wifi/daemon/manager/wifi_manager_prefs.h"
#include "wifi/daemon/tests/core_support.h"
#include "wifi/daemon/wifi_network.h"
#include "wifi/daemon/wifi_preferences_session.h"
#include "wifi/daemon/wifi_process_transactions.h"

namespace {

using namespace tessel;
using prim::Ref;

// Both preferences callbacks take their flags as a mask and act on this bit. The cases below also
// pass a bare 1, which carries no apply, to show that such a call changes nothing.
constexpr uint32_t kApply = netstate::kPreferencesNotificationApply;

// Two parties share every case: the manager with its own sessions, and separate sessions on the
// same files that play another process. Nothing is scheduled on a run loop unless a case does it,
// so a change reaches the manager when the case calls a callback by hand, which keeps the order of
// events fixed.
class ManagerPrefsTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The files have to be empty before the manager is made and its sessions opened, because
        // most cases count on absent keys and therefore on defaults.
        wifi_core_test::clearWiFiPreferences();
        manager = prim::make<WiFiManager>();
        manager->wifiPreferences = netstate::Preferences::create(kWiFiPreferencesSessionName, kWiFiPreferencesFile);
        manager->radioPreferences =
            netstate::Preferences::create(kWiFiPreferencesSessionName, kWiFiRadioPreferencesFile);
        // A fatal failure in SetUp makes the framework skip the test body, so the cases use both
        // sessions without testing them again.
        ASSERT_TRUE(manager->wifiPreferences && manager->radioPreferences);
        // These are distinct sessions with pending changes of their own. What they set stays
        // unseen by the manager until it is committed to the file.
        other = netstate::Preferences::create("other", kWiFiPreferencesFile);
        radio = netstate::Preferences::create("settings", kWiFiRadioPreferencesFile);
        auto d = prefs::Domain::open(kWiFiNetworkPreferencesDomain);
        ASSERT_TRUE(d.ok());
        network = d.value();
    }
    // The cases leave Wi-Fi off, airplane mode on and its remembered state in
    // the files; a manager made by a later case would start from them.
    void TearDown() override { wifi_core_test::clearWiFiPreferences(); }

    // What another writer of the Wi-Fi file would do.
    void writeWiFi(std::initializer_list<std::pair<std::string_view, prim::ValueArg>> values) {
        // A null value removes the key. The tables below use that to return to an absent
        // preference after an earlier row has stored one. A failed assertion here leaves this
        // helper but not the calling case.
        for (const auto& [k, v] : values) ASSERT_TRUE(other->setValue(k, v).ok());
        // This puts the values in the file but asks nobody to apply them. A case that wants the
        // manager to react must call the pass itself or follow with applyChanges.
        ASSERT_TRUE(other->commitChanges().ok());
    }
    // Reads the property list straight from disk and goes round the manager's session, so an
    // uncommitted change does not show. A file that cannot be read gives an empty dictionary,
    // which lets the absent-key checks work before anything has been written.
    Ref<prim::Dictionary> wifiFile() {
        auto r = prim::readPlistFile(manager->wifiPreferences->path());
        return r ? prim::cast<prim::Dictionary>(r.value()) : prim::Dictionary::make();
    }
    // Writes both switches every time, commits, and runs the radio callback before returning, so a
    // case can check powerState and the remembered state on its next line.
    void setRadio(bool airplane, bool lowPower) {
        ASSERT_TRUE(radio->setValue("AirplaneMode", airplane).ok());
        ASSERT_TRUE(radio->setValue("LowPowerMode", lowPower).ok());
        ASSERT_TRUE(radio->commitChanges().ok());
        __WiFiManagerRadioPreferencesCallback(manager->radioPreferences.get(), kApply, manager.get());
    }
    // Synchronizes first so that the answer reflects what the manager last stored and not an older
    // view of the domain. Null means that no state is being remembered.
    Ref<prim::Dictionary> originalState() {
        (void)network->synchronize();
        return network->getDictionary("original-network-state");
    }

    Ref<WiFiManager> manager;
    netstate::PreferencesPtr other;
    netstate::PreferencesPtr radio;
    prefs::DomainPtr network;
};

TEST_F(ManagerPrefsTest, SingleWriterCommitsUnlessTheCallerHoldsTheLock) {
    // The count belongs to the whole process, so the case compares it with a starting value
    // instead of zero. The setter has to end what it begins on the locked and the unlocked path
    // alike.
    int64_t transactions = WiFiProcessTransactionCount();
    // The final false says that the caller does not hold the lock. The setter then locks, writes
    // and commits by itself, and the value is in the file as soon as it returns.
    EXPECT_TRUE(WiFiManagerSetPreferenceValue(manager.get(), "WakeMode", prim::num(2).get(), false));
    EXPECT_EQ(wifiFile()->getInt("WakeMode"), 2);
    EXPECT_EQ(WiFiProcessTransactionCount(), transactions);

    // Removing a key that is not there succeeds, and removing one that is
    // reaches the file.
    EXPECT_TRUE(WiFiManagerSetPreferenceValue(manager.get(), "missing", nullptr, false));
    EXPECT_TRUE(WiFiManagerSetPreferenceValue(manager.get(), "WakeMode", nullptr, false));
    EXPECT_FALSE(wifiFile()->get("WakeMode"));

    EXPECT_FALSE(WiFiManagerSetPreferenceValue(manager.get(), nullptr, prim::num(1).get(), false));

    // Locked: the caller commits.
    ASSERT_TRUE(WiFiPreferencesLock(manager->wifiPreferences.get()));
    EXPECT_TRUE(WiFiManagerSetPreferenceValue(manager.get(), "alwaysScan", prim::boolean(true).get(), true));
    EXPECT_FALSE(wifiFile()->get("alwaysScan"));
    // The true asks the unlock to commit. Until this line alwaysScan is pending in the manager's
    // session, which is why the file lacked it just above.
    ASSERT_TRUE(WiFiPreferencesUnlock(manager->wifiPreferences.get(), true));
    EXPECT_EQ(wifiFile()->getBool("alwaysScan"), true);
    EXPECT_EQ(WiFiProcessTransactionCount(), transactions);
}

// A refused write and a missing manager are failures: their lines also
// reach the system log.
TEST_F(ManagerPrefsTest, FailuresAreCopiedToTheSystemLog) {
    using wifi_core_test::systemLogCount;
    // The log outlives a single case, so lines are counted before and after and the difference is
    // checked. The search text holds <private> where the method name and the key would stand.
    const size_t refused = systemLogCount("]: <private>: failed to set <private> = ");
    // A string with a NUL in it cannot be stored in the file (the answer is
    // the unlock's).
    (void)WiFiManagerSetPreferenceValue(manager.get(), "Broken", prim::str(std::string("a\0b", 3)).get(), false);
    // The explicit length 3 in the call above keeps the NUL inside the string. Built from the bare
    // literal it would end at the first letter and be an ordinary value that can be stored.
    EXPECT_FALSE(wifiFile()->get("Broken"));
    EXPECT_EQ(systemLogCount("]: <private>: failed to set <private> = "), refused + 1);
    const size_t missing = systemLogCount("]: <private>: manager is NULL");
    EXPECT_FALSE(__WiFiManagerAirplaneModeStickinessUserPreference(nullptr));
    EXPECT_EQ(systemLogCount("]: <private>: manager is NULL"), missing + 1);
}

TEST_F(ManagerPrefsTest, AFailedLockStillBalancesTheTransaction) {
    // Without a session there is nothing to lock, so the setter takes its failure path. It must
    // still close the transaction there, or the count would stay one too high.
    manager->wifiPreferences = nullptr;
    int64_t transactions = WiFiProcessTransactionCount();
    EXPECT_FALSE(WiFiManagerSetPreferenceValue(manager.get(), "WakeMode", prim::num(2).get(), false));
    EXPECT_EQ(WiFiProcessTransactionCount(), transactions);
}

// In the rows for strings, numbers and the boolean the default is the opposite of the expected
// answer, so a reader that merely returned its default would fail. The date and the missing key
// are the reverse: neither has a meaning as a boolean, so the default of true comes back.
TEST_F(ManagerPrefsTest, ReadingRules) {
    struct Case {
        const char* name;
        prim::ValueArg value;
        bool defaultValue;
        bool expected;
    } cases[] = {
        {"string 0", "0", true, false},       {"string 1", "1", false, true},
        {"word", "YES", true, false},         {"number 2", 2, false, true},
        {"number 0", 0, true, false},         {"boolean", true, false, true},
        {"date", prim::Date::now(), true, true}, {"missing", nullptr, true, true},
    };
    for (const auto& c : cases) {
        // All rows reuse one key. The last row's null therefore has to remove the date that the
        // row before it stored.
        writeWiFi({{"Key", c.value}});
        EXPECT_EQ(WiFiManagerGetPreferenceBool(manager.get(), "Key", c.defaultValue), c.expected) << c.name;
    }
    // The boolean reader accepts digits in a string, but the integer reader does not: a stored "5"
    // gives the default 9, and the number 5 gives 5.
    writeWiFi({{"Int", "5"}});
    EXPECT_EQ(WiFiManagerGetPreferenceInteger(manager.get(), "Int", 9), 9); // only numbers count
    writeWiFi({{"Int", 5}});
    EXPECT_EQ(WiFiManagerGetPreferenceInteger(manager.get(), "Int", 9), 5);
}

TEST_F(ManagerPrefsTest, FirstPassStoresDefaultsAndWritesTheMissingOnes) {
    __WiFiManagerPreferencesCallback(manager->wifiPreferences.get(), 1, manager.get()); // commit only: ignored
    // 255 is what the field holds before any pass has run. The pass below turns it into 0, so
    // finding 255 here proves that the call without the apply bit did no reading.
    EXPECT_EQ(manager->wapiEnabled, 255);

    __WiFiManagerPreferencesCallback(manager->wifiPreferences.get(), kApply, manager.get());
    EXPECT_EQ(manager->wapiEnabled, 0);
    EXPECT_EQ(manager->allowDisassociation, 1);
    EXPECT_EQ(manager->wakeMode, 1);
    EXPECT_EQ(manager->multiStageAutoJoin, 1);
    EXPECT_EQ(manager->optimizedAutoJoin, 1);
    EXPECT_EQ(manager->learningPhase, 1);
    EXPECT_EQ(manager->fallbackPreference, 2u);
    EXPECT_EQ(manager->lqa.mode, 1);
    EXPECT_EQ(manager->lqa.askIfAppropriateDisconnect, 1);
    EXPECT_EQ(manager->joinMode, 1);
    // AllowEnable is absent from the empty file, and absence counts as on.
    EXPECT_EQ(manager->powerState, uint32_t(kWiFiPowerStateOn));

    auto file = wifiFile();
    // The join mode is stored by name: joinMode 1 corresponds to "Preferred", and the pass writes
    // the name although nobody had set it.
    EXPECT_EQ(file->getString(netstate::kPreferencesWiFiJoinModeKey), "Preferred");
    EXPECT_EQ(manager->disassociationInterval, 1800.0);
    EXPECT_EQ(file->getDouble("DisassociationInterval"), 1800.0); // the default, written back
    EXPECT_TRUE(file->get<prim::Date>("deviceUpdatedDate"));
    EXPECT_EQ(file->getBool("mStageAutoJoin"), true);

    // A second pass finds nothing to change and rewrites nothing.
    auto before = prim::readPlistFile(manager->wifiPreferences->path());
    __WiFiManagerPreferencesCallback(manager->wifiPreferences.get(), kApply, manager.get());
    auto after = prim::readPlistFile(manager->wifiPreferences->path());
    ASSERT_TRUE(before && after);
    // The whole file is compared, deviceUpdatedDate included, so a pass that renewed the date each
    // time would fail here. With the session scheduled, such a pass would keep causing its own
    // next run.
    EXPECT_TRUE(before.value()->isEqual(*after.value()));
}

TEST_F(ManagerPrefsTest, PassReadsStoredValues) {
    writeWiFi({{"AllowDisassociation", false},
               {"WakeMode", 3},
               {"WAPIEnabled", 1}, // only a boolean counts
               {netstate::kPreferencesWiFiJoinModeKey, "Ranked"},
               {"Fallback Preference", 7},
               {"DisassociationInterval", 60},
               {"DisableBlackList", "1"},
               {"AllowEnable", 0}});
    __WiFiManagerPreferencesCallback(manager->wifiPreferences.get(), kApply, manager.get());
    EXPECT_EQ(manager->allowDisassociation, 0);
    EXPECT_EQ(manager->wakeMode, 3);
    EXPECT_EQ(manager->wapiEnabled, 0);
    // "Ranked" maps to 4, the same pairing that WiFiManagerSetJoinMode uses when it stores a mode.
    EXPECT_EQ(manager->joinMode, 4);
    EXPECT_EQ(manager->fallbackPreference, 7u);
    EXPECT_EQ(manager->disassociationInterval, 60.0);
    // The string "1" is accepted for this switch, whereas the number 1 for WAPIEnabled in the same
    // file leaves wapiEnabled at 0.
    EXPECT_EQ(manager->disableBlackList, 1);
    // AllowEnable decides the power state directly: the stored 0 turns Wi-Fi off in the same pass.
    EXPECT_EQ(manager->powerState, uint32_t(kWiFiPowerStateOff));
    writeWiFi({{"WAPIEnabled", true}});
    __WiFiManagerPreferencesCallback(manager->wifiPreferences.get(), kApply, manager.get());
    EXPECT_EQ(manager->wapiEnabled, 1);
}

TEST_F(ManagerPrefsTest, ARestrictionPolicyForcesAutoJoinTestModeOff) {
    writeWiFi({{"ATJTestModeEnabled", true}});
    __WiFiManagerPreferencesCallback(manager->wifiPreferences.get(), kApply, manager.get());
    // Test mode has to be seen on first. Otherwise the 0 expected after the policy arrives could
    // be nothing more than a default.
    EXPECT_EQ(manager->atjTestMode, 1);

    writeWiFi({{"List of policies", prim::array({prim::dict({{"PolicyType", 1}, {"PolicyUUID", "P"}})})}});
    __WiFiManagerPreferencesCallback(manager->wifiPreferences.get(), kApply, manager.get());
    ASSERT_TRUE(manager->policies);
    EXPECT_EQ(manager->policies->size(), 1u);
    EXPECT_EQ(manager->atjTestMode, 0);
    // The pass corrects the file as well as the field, so the next reading does not bring the
    // stored true back.
    EXPECT_EQ(wifiFile()->getBool("ATJTestModeEnabled"), false);
}

TEST_F(ManagerPrefsTest, LegacyBooleansBecomeNumbers) {
    struct Case {
        bool allowEnable;
        int64_t stored;
        // The two conversions differ for false. AllowEnable becomes 0, but the remembered
        // wifi-network becomes 4; for true both become 1.
        int64_t legacyNetworkState;
    } cases[] = {{true, 1, 1}, {false, 0, 4}};
    for (const auto& c : cases) {
        writeWiFi({{"AllowEnable", c.allowEnable}});
        // The old form is planted in the network domain, where the remembered state lives, and
        // synchronized so that the pass finds it.
        ASSERT_TRUE(network->setValue("original-network-state", prim::dict({{"wifi-network", c.allowEnable}})).ok());
        ASSERT_TRUE(network->synchronize().ok());
        __WiFiManagerPreferencesCallback(manager->wifiPreferences.get(), kApply, manager.get());
        // The typed lookup is the point of the check, since a value still held as a boolean would
        // not show that the migration had happened.
        auto stored = wifiFile()->get<prim::Number>("AllowEnable");
        ASSERT_TRUE(stored) << c.allowEnable;
        EXPECT_EQ(stored->int64Value(), c.stored);
        auto original = originalState();
        ASSERT_TRUE(original);
        auto n = original->get<prim::Number>("wifi-network");
        ASSERT_TRUE(n);
        EXPECT_EQ(n->int64Value(), c.legacyNetworkState);
    }
}

// The two logging switches are read in every form a writer may have left
// (absent, number, integer string, boolean) and stored back as booleans.
TEST_F(ManagerPrefsTest, LoggingSwitchesAreWrittenBackAsBooleans) {
    const std::filesystem::path log = paths::resolve("Library/Logs/writeback.log");
    // A guard object does the cleaning because an ASSERT in the loop returns early, and its
    // destructor runs on that path too. It detaches the log before it removes the file, so logging
    // no longer has the file in use.
    struct LoggingOff {
        std::filesystem::path file;
        ~LoggingOff() {
            WiFiLoggingSetLogFile(nullptr, nullptr, false);
            std::filesystem::remove(file);
        }
    } off{log};
    writeWiFi({{"LoggingFile", "/Library/Logs/writeback.log"}});
    // Any nonzero number counts as true, whether stored as 7 or as "12". In the first row both
    // keys are absent, read as false and are still written, so the assertion that both booleans
    // exist holds there too.
    struct Case {
        prim::ValueArg enabled; // null: absent
        prim::ValueArg classC;
        bool enabledRead;
        bool classCRead;
    } cases[] = {
        {nullptr, nullptr, false, false},
        {1, "1", true, true},
        {0, "0", false, false},
        {true, 7, true, true},
        {"12", false, true, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.enabledRead << "/" << c.classCRead);
        writeWiFi({{"LoggingFileEnabled", c.enabled}, {"LoggingFileClassC", c.classC}});
        __WiFiManagerPreferencesCallback(manager->wifiPreferences.get(), kApply, manager.get());
        auto file = wifiFile();
        auto enabled = file->get<prim::Boolean>("LoggingFileEnabled");
        auto classC = file->get<prim::Boolean>("LoggingFileClassC");
        ASSERT_TRUE(enabled && classC);
        EXPECT_EQ(enabled->value(), c.enabledRead);
        EXPECT_EQ(classC->value(), c.classCRead);
        // Writing the switches back must leave the path beside them as it was, in every row.
        EXPECT_EQ(file->getString("LoggingFile"), "/Library/Logs/writeback.log");
    }
}

TEST_F(ManagerPrefsTest, CustomNetworkSettingsAndJoinMode) {
    WiFiManagerSetCustomNetworkSettings(manager.get(), nullptr); // equal to none: nothing
    EXPECT_FALSE(wifiFile()->get("Custom network settings"));
    auto settings = prim::dict({{"set", "A"}});
    WiFiManagerSetCustomNetworkSettings(manager.get(), settings.get());
    ASSERT_TRUE(WiFiManagerGetCustomNetworkSettings(manager.get()));
    EXPECT_TRUE(WiFiManagerGetCustomNetworkSettings(manager.get())->isEqual(*settings));
    EXPECT_TRUE(wifiFile()->get<prim::Dictionary>("Custom network settings"));
    settings->set("set", "B"); // the manager kept its own copy
    EXPECT_EQ(WiFiManagerGetCustomNetworkSettings(manager.get())->getString("set"), "A");
    // None clears the field without touching the file.
    WiFiManagerSetCustomNetworkSettings(manager.get(), nullptr);
    EXPECT_FALSE(WiFiManagerGetCustomNetworkSettings(manager.get()));
    EXPECT_TRUE(wifiFile()->get<prim::Dictionary>("Custom network settings"));

    struct Case {
        int32_t mode;
        const char* stored;
    } modes[] = {{0, "Automatic"}, {2, "Recent"}, {3, "Strongest"}, {4, "Ranked"}, {1, "Preferred"}};
    for (const auto& c : modes) {
        // The mode is stored under its name, and with false as the last argument it is already in
        // the file on return.
        WiFiManagerSetJoinMode(manager.get(), c.mode, false);
        EXPECT_EQ(manager->joinMode, c.mode);
        EXPECT_EQ(wifiFile()->getString(netstate::kPreferencesWiFiJoinModeKey), c.stored);
    }
    // The named modes run from 0 to 4, so 5 has no name to store. joinMode remains at 1, which the
    // last row had set.
    WiFiManagerSetJoinMode(manager.get(), 5, false);
    EXPECT_EQ(manager->joinMode, 1);
}

// On the run loop: another writer's apply reaches the pass, and the pass's
// own write-backs settle instead of re-running it without end.
TEST_F(ManagerPrefsTest, AppliedChangesReachThePassAndItSettles) {
    auto& loop = runloop::RunLoop::current();
    int passes = 0;
    WiFiManager* m = manager.get();
    ASSERT_TRUE(manager->wifiPreferences
                    ->setCallback([m, &passes](netstate::Preferences& p, uint32_t flags) {
                        if (flags & kApply) ++passes;
                        __WiFiManagerPreferencesCallback(&p, flags, m);
                    })
                    .ok());
    ASSERT_TRUE(manager->wifiPreferences->scheduleWithRunLoop(loop, runloop::kDefaultMode).ok());
    // This first pass is called directly and goes round the lambda, so it is not counted. What may
    // be counted afterwards are notifications caused by its write-backs.
    __WiFiManagerPreferencesCallback(manager->wifiPreferences.get(), kApply, m);
    // The condition is never true, so the loop runs for the full 500 milliseconds and delivers
    // whatever the first pass set off. The next 300 milliseconds must then add nothing; a pass
    // that rewrote the file each time would keep raising the count.
    loop.runUntil([] { return false; }, std::chrono::milliseconds(500));
    int settled = passes;
    loop.runUntil([] { return false; }, std::chrono::milliseconds(300));
    EXPECT_EQ(passes, settled);

    writeWiFi({{"AllowEnable", 0}});
    // The commit inside writeWiFi only changes the file. This call sends the apply that wakes the
    // manager's session, and the wait ends as soon as Wi-Fi is off, with five seconds as the
    // limit.
    ASSERT_TRUE(other->applyChanges().ok());
    EXPECT_TRUE(loop.runUntil([&] { return manager->powerState == kWiFiPowerStateOff; }, std::chrono::seconds(5)));
}

TEST_F(ManagerPrefsTest, OrphanedSetCleanUpIsScheduledOnceAndUnscheduledOnce) {
    struct Step {
        // A null requirement removes the key, and the pass then leaves both flags at 0. Later
        // steps set one flag and clear the other, so after the first change exactly one of them is
        // 1.
        prim::ValueArg required;
        uint8_t scheduled;
        uint8_t unscheduled;
    } steps[] = {
        {nullptr, 0, 0}, // absent: nothing
        {true, 1, 0},    {true, 1, 0}, // already scheduled
        {false, 0, 1},   {false, 0, 1}, // already unscheduled
        {true, 1, 0},
    };
    // Each change of the schedule is also a line of the system log.
    using wifi_core_test::systemLogCount;
    // The closing newline ties the match to the end of a log line, so longer messages that merely
    // begin this way are not counted.
    const char* kSchedule = "]: <private>: Schedule\n";
    const char* kUnschedule = "]: <private>: Unschedule\n";
    const size_t schedules = systemLogCount(kSchedule), unschedules = systemLogCount(kUnschedule);
    for (const auto& step : steps) {
        writeWiFi({{"IsOrphanedNZSCleanUpRequired", step.required}});
        __WiFiManagerPreferencesCallback(manager->wifiPreferences.get(), kApply, manager.get());
        EXPECT_EQ(manager->orphanedSetsCleanupScheduled, step.scheduled);
        EXPECT_EQ(manager->orphanedSetsCleanupUnscheduled, step.unscheduled);
    }
    // Of the three steps that require the clean-up, the second repeats the first and logs nothing,
    // which leaves two lines. The two steps that do not require it yield one line for the same
    // reason.
    EXPECT_EQ(systemLogCount(kSchedule), schedules + 2);
    EXPECT_EQ(systemLogCount(kUnschedule), unschedules + 1);
}

TEST_F(ManagerPrefsTest, NetworkListsAndQueries) {
    auto network = [](const char* ssid, bool enabled, bool until, const char* bundle) {
        // adopt takes over the reference that the Create call hands out instead of adding another.
        // The Copy results below are treated in the same way.
        auto n = Ref<WiFiNetwork>::adopt(WiFiNetworkCreate(nullptr, prim::dict({{"SSID_STR", ssid}}).get()));
        WiFiNetworkSetEnabled(n.get(), enabled);
        if (until) WiFiNetworkSetDisabledUntilDate(n.get(), prim::Date::now().get());
        if (bundle) WiFiNetworkAddBundleIdentifier(n.get(), prim::str(bundle).get());
        return n;
    };
    // Without a list of known networks both copies return null. Further down, a list that exists
    // but has no match gives an empty array, so callers can tell the two apart.
    EXPECT_FALSE(Ref<prim::Array>::adopt(WiFiManagerCopyNetworks(manager.get())));
    EXPECT_FALSE(Ref<prim::Array>::adopt(WiFiManagerCopyNetworksWithBundleIdentifier(manager.get(),
                                                                                     prim::str("x").get())));
    // The number 1 is a marker, not a network. It still being there after the reload shows that
    // the list was left alone and not rebuilt as an empty one.
    manager->disabledUntilNetworks = prim::array({1});
    __WiFiManagerReloadNetworksDisabledUntil(manager.get()); // no networks: the list keeps its content
    EXPECT_EQ(manager->disabledUntilNetworks->size(), 1u);

    // A network enters the list when it is disabled and also has an until date. A has the date but
    // is enabled, C is disabled without a date, so B and D remain, in their original order.
    manager->adjustedKnownNetworks = prim::Array::make();
    for (auto n : {network("A", true, true, "com.a"), network("B", false, true, "com.A"),
                   network("C", false, false, nullptr), network("D", false, true, "com.a")})
        manager->adjustedKnownNetworks->append(n);
    __WiFiManagerReloadNetworksDisabledUntil(manager.get());
    ASSERT_EQ(manager->disabledUntilNetworks->size(), 2u);
    EXPECT_EQ(WiFiNetworkGetSSID(manager->disabledUntilNetworks->get<WiFiNetwork>(0).get())->value(), "B");
    EXPECT_EQ(WiFiNetworkGetSSID(manager->disabledUntilNetworks->get<WiFiNetwork>(1).get())->value(), "D");

    auto all = Ref<prim::Array>::adopt(WiFiManagerCopyNetworks(manager.get()));
    ASSERT_TRUE(all);
    EXPECT_EQ(all->size(), 4u);
    auto bundle = Ref<prim::Array>::adopt(
        WiFiManagerCopyNetworksWithBundleIdentifier(manager.get(), prim::str("com.a").get()));
    ASSERT_TRUE(bundle);
    EXPECT_EQ(bundle->size(), 2u); // case matters: "com.A" is not it
    auto none = Ref<prim::Array>::adopt(
        WiFiManagerCopyNetworksWithBundleIdentifier(manager.get(), prim::str("org.none").get()));
    ASSERT_TRUE(none);
    EXPECT_TRUE(none->empty());
    auto enabled = Ref<prim::Array>::adopt(WiFiManagerCopyEnabledNetworks(manager.get()));
    ASSERT_TRUE(enabled);
    EXPECT_EQ(enabled->size(), 1u);
    // The answer is the reverse of askToJoinDismissed: 1 while nothing has been dismissed, 0
    // afterwards.
    EXPECT_EQ(WiFiManagerGetAskToJoinState(manager.get()), 1);
    manager->askToJoinDismissed = 1;
    EXPECT_EQ(WiFiManagerGetAskToJoinState(manager.get()), 0);
}

TEST_F(ManagerPrefsTest, EventMaskText) {
    // Every name brings its own leading space, so names can simply follow one another. A bit
    // without a name adds nothing: 0x200 alone gives empty text, and the third row sets three bits
    // but yields two names.
    struct Case {
        uint64_t mask;
        const char* text;
    } cases[] = {
        {0x1 | 0x800000, " Pwr AuJo"},
        {0x200, ""},
        {0x40000 | 0x2 | 0x80000, " Lnk Pairlane"},
        {0x4 | 0x400 | 0x8000, " Att Bss Rst"},
    };
    for (const auto& c : cases) {
        // The function appends to what it is given, so each row needs a fresh string.
        std::string text;
        __WiFiManagerAppendEventMaskText(c.mask, text);
        EXPECT_EQ(text, c.text) << std::hex << c.mask;
    }
}

TEST_F(ManagerPrefsTest, AirplaneModeTurnsWiFiOffAndRestoresIt) {
    manager->powerState = kWiFiPowerStateOn;
    setRadio(true, false);
    EXPECT_EQ(manager->powerState, uint32_t(kWiFiPowerStateOff));
    auto original = originalState();
    ASSERT_TRUE(original);
    // The remembered 1 is the state from before the mode began. It has to be taken before Wi-Fi is
    // turned off, or there would be nothing to restore.
    EXPECT_EQ(original->getInt("wifi-network"), 1);
    EXPECT_EQ(network->getBool("AirplaneModeEnabled"), true);

    setRadio(false, false);
    EXPECT_EQ(manager->powerState, uint32_t(kWiFiPowerStateOn));
    // The record is removed once it has been used, so the next mode starts by remembering the
    // state of its own time.
    EXPECT_FALSE(originalState());
    // Absent and false are equally good here. Wi-Fi stayed off throughout the mode, so no
    // preference for keeping it on may be learned.
    EXPECT_EQ(wifiFile()->getBool("KeepWiFiPoweredAirplaneMode").value_or(false), false);
}

TEST_F(ManagerPrefsTest, AirplaneModeStickiness) {
    // Preferred and permitted: Wi-Fi stays on, and the preference stays true.
    writeWiFi({{"KeepWiFiPoweredAirplaneMode", true}});
    manager->powerState = kWiFiPowerStateOn;
    // The preferences pass is not run after the write above, so the radio callback has to look up
    // the stickiness preference itself.
    setRadio(true, false);
    EXPECT_EQ(manager->powerState, uint32_t(kWiFiPowerStateOn));
    setRadio(false, false);
    EXPECT_EQ(manager->powerState, uint32_t(kWiFiPowerStateOn));
    EXPECT_EQ(wifiFile()->getBool("KeepWiFiPoweredAirplaneMode"), true);

    // Preferred but not permitted: off as usual.
    writeWiFi({{"KeepWiFiPoweredAirplaneModeEnabled", false}});
    // The preference is still true from the first half, and the permission alone decides. While
    // its key was absent it counted as given; an explicit false overrules the preference.
    setRadio(true, false);
    EXPECT_EQ(manager->powerState, uint32_t(kWiFiPowerStateOff));
}

TEST_F(ManagerPrefsTest, TurningWiFiOnDuringAirplaneModeIsLearned) {
    manager->powerState = kWiFiPowerStateOff;
    setRadio(true, false);
    manager->powerState = kWiFiPowerStateOn; // the user turned it on by hand
    // Leaving the mode with Wi-Fi on does not bring back the earlier off state. It is taken as a
    // wish to keep Wi-Fi on in airplane mode and stored as the preference.
    setRadio(false, false);
    EXPECT_EQ(manager->powerState, uint32_t(kWiFiPowerStateOn));
    EXPECT_EQ(wifiFile()->getBool("KeepWiFiPoweredAirplaneMode"), true);
}

TEST_F(ManagerPrefsTest, TheFirstModeKeepsTheRememberedState) {
    manager->powerState = kWiFiPowerStateOn;
    setRadio(true, false); // remembered: ON; now OFF
    // Wi-Fi is already off when the second mode begins. Remembering again here would replace on
    // with off, and Wi-Fi would not return when both modes end.
    setRadio(true, true);  // low power joins: still ON remembered
    EXPECT_EQ(originalState()->getInt("wifi-network"), 1);
    // Airplane mode ends while low power goes on, so the record must survive this change. Only the
    // next call, which ends the last mode, may restore the state and drop the record.
    setRadio(false, true); // one mode still lasts
    EXPECT_TRUE(originalState());
    setRadio(false, false);
    EXPECT_FALSE(originalState());
    EXPECT_EQ(manager->powerState, uint32_t(kWiFiPowerStateOn));
}

TEST_F(ManagerPrefsTest, NothingChangedMeansNothingDone) {
    manager->powerState = kWiFiPowerStateOn;
    setRadio(false, false);
    EXPECT_FALSE(originalState());
    EXPECT_EQ(manager->powerState, uint32_t(kWiFiPowerStateOn));
    // Neither call is followed by an expectation: the case passes if both return. The first lacks
    // the apply bit, and the second has no manager to work on.
    __WiFiManagerRadioPreferencesCallback(manager->radioPreferences.get(), 1, manager.get());
    __WiFiManagerRadioPreferencesCallback(manager->radioPreferences.get(), kApply, nullptr);
}

} // namespace
