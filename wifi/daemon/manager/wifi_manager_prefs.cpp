/*
 * Moves Wi-Fi settings between the preferences file, the manager's fields and the device managers.
 * The preferences pass locks the session, reads the keys into locals, unlocks with a commit flag
 * and only then calls the setters, because those lock the session again for their own writes. A
 * typical setter compares the new value with the manager's field, stops when they match, and
 * otherwise stores it, sends a device manager command and writes the key. A second callback
 * follows airplane and low-power mode and keeps the earlier power state in a separate domain until
 * both modes are off. Further functions re-enable networks disabled until a date and hand out
 * lists.
 */
#include "wifi/daemon/manager/wifi_manager_prefs.h"

#include <pthread.h>

#include <cstdlib>
#include <vector>

#include "platform/portalprobe/portalprobe.h"
#include "platform/prefs/prefs.h"
#include "wifi/daemon/devicemanager/wifi_device_manager.h"
#include "wifi/daemon/manager/wifi_client_record.h"
#include "wifi/daemon/manager/wifi_context.h"
#include "wifi/daemon/manager/wifi_known_networks.h"
#include "wifi/daemon/manager/wifi_logging_file.h"
#include "wifi/daemon/manager/wifi_maintenance_tasks.h"
#include "wifi/daemon/manager/wifi_manager.h"
#include "wifi/daemon/manager/wifi_manager_commands.h"
#include "wifi/daemon/manager/wifi_manager_policies.h"
#include "wifi/daemon/manager/wifi_manager_power.h"
#include "wifi/daemon/manager/wifi_user_autojoin.h"
#include "wifi/daemon/wifi_device.h"
#include "wifi/daemon/wifi_device_power.h"
#include "wifi/daemon/wifi_logging.h"
#include "wifi/daemon/wifi_network.h"
#include "wifi/daemon/wifi_network_lists.h"
#include "wifi/daemon/wifi_preferences_session.h"
#include "wifi/daemon/wifi_process_transactions.h"

using namespace tessel;
using prim::Ref;

namespace {

constexpr uint32_t kApply = netstate::kPreferencesNotificationApply;
// Seven days in seconds: 7 * 24 * 3600 = 604800.
constexpr double kLearningPhaseSeconds = 604800.0;

// The reading rules every key of the Wi-Fi file follows.
bool boolFromValue(const Ref<prim::Value>& v, bool defaultValue) {
    // Any non-zero number is true, so 2 and -1 read as true just as 1 does.
    if (auto n = prim::cast<prim::Number>(v))
        return n->int64Value() != 0;
    if (auto b = prim::cast<prim::Boolean>(v))
        return b->value();
    // Text is parsed as a leading decimal number: "1" and "12abc" are true, while "0", "yes" and
    // "true" are false. Text without digits therefore gives false, not the default.
    if (auto s = prim::cast<prim::String>(v))
        return std::strtoll(s->value().c_str(), nullptr, 10) != 0;
    // The default is used only for a missing key or a type not handled above.
    return defaultValue;
}

// Stricter than the boolean reader: a stored boolean or a numeric string is not converted and
// yields the default.
long integerFromValue(const Ref<prim::Value>& v, long defaultValue) {
    if (auto n = prim::cast<prim::Number>(v))
        return static_cast<long>(n->int64Value());
    return defaultValue;
}

Ref<prim::Value> readPreference(netstate::Preferences* prefs, const char* key) {
    if (!prefs || !key)
        return nullptr;
    // The read is bracketed by a process transaction. The argument check returns before the begin,
    // so begin and end stay paired on both paths.
    WiFiProcessTransactionBegin();
    auto v = prefs->getValue(key);
    WiFiProcessTransactionEnd();
    return v;
}

// The index in this table is the join mode number: reading turns a string into its index, and
// WiFiManagerSetJoinMode writes the entry at that index. Reordering entries would change the
// meaning of modes held in the manager. The loop bound 5 and the setter's upper limit 4 must
// follow the table's length.
const char* const kJoinModeValues[] = {
    netstate::kPreferencesWiFiJoinModeAutomatic, netstate::kPreferencesWiFiJoinModePreferred,
    netstate::kPreferencesWiFiJoinModeRecent,    netstate::kPreferencesWiFiJoinModeStrongest,
    netstate::kPreferencesWiFiJoinModeRanked,
};

// Returns -1 for a missing value, a value that is not a string, or a string that matches no entry
// exactly. The pass then keeps its default mode.
int32_t joinModeFromValue(const Ref<prim::Value>& v) {
    auto s = prim::cast<prim::String>(v);
    if (!s)
        return -1;
    for (int32_t i = 0; i < 5; ++i)
        if (s->value() == kJoinModeValues[i])
            return i;
    return -1;
}

// Null when the domain cannot be opened, so callers must test the result before using it.
prefs::DomainPtr networkDomain() {
    auto d = prefs::Domain::open(kWiFiNetworkPreferencesDomain);
    return d ? d.value() : nullptr;
}

// The preferences pass re-enters itself through the custom-settings write;
// a value that never reads back equal must not recurse without end.
int gPreferencesCallbackDepth = 0;
constexpr int kMaxPreferencesCallbackDepth = 4;

// "AllowEnable": a number as is; a legacy boolean is migrated to a number,
// together with a legacy boolean "wifi-network" in the remembered
// airplane-mode state. Returns the power value; *migrated when the session
// holds a change to commit.
long __WiFiManagerReadPowerState(WiFiManager* manager, bool* migrated) {
    // Call this with the session locked. A migrated number is only set in the session here; the
    // caller has to pass the raised flag on to the unlock, or the change is not committed.
    auto prefs = manager->wifiPreferences.get();
    auto v = readPreference(prefs, "AllowEnable");
    // A missing key means power on: 1 is also the value the radio callback passes to switch Wi-Fi
    // back on.
    if (!v)
        return 1;
    if (auto n = prim::cast<prim::Number>(v))
        return static_cast<long>(n->int64Value());
    if (auto b = prim::cast<prim::Boolean>(v)) {
        long power = b->value() ? 1 : 0;
        auto number = prim::Number::fromInt(power);
        if (!number) {
            WiFiLoggingPrint(kWiFiLogError, "%s: error creating PlbNumber", __func__);
        } else if (prefs->setValue("AllowEnable", number)) {
            *migrated = true;
        }
        // The remembered state is migrated whether or not the number above could be stored, since
        // it lives in a different domain with its own synchronize.
        if (auto domain = networkDomain()) {
            (void)domain->synchronize();
            auto previous = domain->getDictionary("original-network-state");
            if (!previous) {
                WiFiLoggingPrint(kWiFiLogError, "%s: no previousSettings", __func__);
            } else if (auto legacy = previous->get<prim::Boolean>("wifi-network")) {
                // A legacy true becomes 1 and false becomes 4. The radio callback reads this entry
                // as a number and would take a leftover boolean as 0.
                previous->set("wifi-network", legacy->value() ? 1 : 4);
                (void)domain->setValue("original-network-state", previous);
                (void)domain->synchronize();
            }
        }
        return power;
    }
    // Any other type counts as power on and is left in the file as it was.
    WiFiLoggingPrint(kWiFiLogError, "%s: cannot read boolean value", __func__);
    return 1;
}

// Passes locked = false, so each call takes the session lock and commits by itself. It belongs
// after the pass has unlocked, not inside its reading phase.
void writeBool(WiFiManager* manager, const char* key, bool value) {
    (void)WiFiManagerSetPreferenceValue(manager, key, prim::Boolean::get(value).get(), false);
}

void writeInteger(WiFiManager* manager, const char* key, int64_t value) {
    (void)WiFiManagerSetPreferenceValue(manager, key, prim::Number::fromInt(value).get(), false);
}

// Two flags record which request was made last. While both are 0, either value of the preference
// leads to its call; afterwards a repeated value is only logged, and a changed value flips both
// flags and makes the opposite call.
void __WiFiManagerCheckNZSCleanUpScheduling(WiFiManager* manager, const Ref<prim::Value>& required) {
    auto flag = prim::cast<prim::Boolean>(required);
    // A missing key or a value that is not a boolean leaves both flags and any earlier request
    // alone.
    if (!flag) {
        WiFiLoggingPrint(kWiFiLogNotice, "%s: null isOrphanedNZSCleanUpRequiredRef", __func__);
        return;
    }
    if (flag->value()) {
        if (!manager->orphanedSetsCleanupScheduled) {
            WiFiLoggingPrintWithSystemLog(kWiFiLogError, "%s: Schedule", __func__);
            manager->orphanedSetsCleanupScheduled = 1;
            manager->orphanedSetsCleanupUnscheduled = 0;
            if (manager->maintenanceTaskManager) manager->maintenanceTaskManager->scheduleOrphanedSetsCleanUp();
        } else {
            WiFiLoggingPrint(kWiFiLogNotice, "%s: Already Scheduled", __func__);
        }
    } else {
        if (!manager->orphanedSetsCleanupUnscheduled) {
            manager->orphanedSetsCleanupScheduled = 0;
            manager->orphanedSetsCleanupUnscheduled = 1;
            WiFiLoggingPrintWithSystemLog(kWiFiLogError, "%s: Unschedule", __func__);
            if (manager->maintenanceTaskManager) manager->maintenanceTaskManager->unScheduleOrphanedSetsCleanUp();
        } else {
            WiFiLoggingPrint(kWiFiLogNotice, "%s: Already Unscheduled", __func__);
        }
    }
}

const char* enabledText(bool on) { return on ? "Enabled" : "Disabled"; }

} // namespace

// ---- readers ---------------------------------------------------------------

bool WiFiManagerGetPreferenceBool(WiFiManager* manager, const char* key, bool defaultValue) {
    if (!manager)
        return defaultValue;
    // A null session or key reads as a null value, so the caller gets its default in those cases
    // too.
    return boolFromValue(readPreference(manager->wifiPreferences.get(), key), defaultValue);
}

long WiFiManagerGetPreferenceInteger(WiFiManager* manager, const char* key, long defaultValue) {
    if (!manager)
        return defaultValue;
    return integerFromValue(readPreference(manager->wifiPreferences.get(), key), defaultValue);
}

Ref<prim::Value> WiFiManagerGetPreferenceValue(WiFiManager* manager, const char* key) {
    if (!manager)
        return nullptr;
    return readPreference(manager->wifiPreferences.get(), key);
}

// ---- the single writer -------------------------------------------------------

bool WiFiManagerSetPreferenceValue(WiFiManager* manager, const char* key, prim::Value* value, bool locked) {
    // A null value asks for removal of the key. With locked set, the caller already holds the
    // session lock and must commit and unlock itself; otherwise this function locks, writes and
    // unlocks.
    if (!key || !manager)
        return false;
    auto prefs = manager->wifiPreferences.get();
    if (!locked && !WiFiPreferencesLock(prefs)) {
        // The lock opened a transaction even though it failed; close it.
        (void)WiFiPreferencesUnlock(prefs, false);
        return false;
    }
    bool written = false;
    // Without a session nothing is written and the flag stays false, yet the unlock below still
    // runs when the lock was taken here.
    if (prefs) {
        if (value) {
            // The caller keeps its own reference to the value; the one retained here belongs to
            // the session call.
            auto r = prefs->setValue(key, Ref<prim::Value>::retain(value));
            written = r.ok();
            if (!r)
                WiFiLoggingPrintWithSystemLog(kWiFiLogError, "%s: failed to set %s = %@: %s", __func__, key, value,
                                              r.error()->message());
        } else if (prefs->getValue(key)) {
            // Reached only when the key exists, so that removing an absent key is not reported as
            // a failure.
            auto r = prefs->removeValue(key);
            written = r.ok();
            if (!r)
                WiFiLoggingPrintWithSystemLog(kWiFiLogError, "%s: failed to remove %s: %s", __func__, key,
                                              r.error()->message());
        } else {
            // The key is already absent, which is the state asked for, so this counts as success.
            written = true;
        }
    }
    // No commit happens on this path: the result only says that the session accepted the change.
    if (locked)
        return written;
    // The write result decides whether the unlock commits, and the unlock's own result is what the
    // caller sees. A write that was accepted can still end in false.
    return WiFiPreferencesUnlock(prefs, written);
}

bool WiFiManagerSetPreferenceValueAndNotify(WiFiManager* manager, const char* key, prim::Value* value) {
    // The write is finished and the lock released before the pass starts, because the pass takes
    // the lock itself.
    bool result = WiFiManagerSetPreferenceValue(manager, key, value, false);
    // A failed write runs no pass. The apply flag is handed over because the pass returns at once
    // without it.
    if (result)
        __WiFiManagerPreferencesCallback(manager->wifiPreferences.get(), kApply, manager);
    return result;
}

// ---- the preferences pass ------------------------------------------------------

void __WiFiManagerPreferencesCallback(netstate::Preferences* prefs, uint32_t flags, WiFiManager* manager) {
    WiFiLoggingPrint(kWiFiLogNotice, "%s: <thread %p>, %d", __func__, reinterpret_cast<const void*>(pthread_self()),
                     flags);
    // Notifications without the apply bit are ignored, as is a null manager.
    if (!(flags & kApply) || !manager)
        return;
    // The test comes before the increment, so passes entered at depths 0 to 3 run and one entered
    // at depth 4 is skipped.
    if (gPreferencesCallbackDepth >= kMaxPreferencesCallbackDepth) {
        WiFiLoggingPrint(kWiFiLogError, "%s: preferences pass nested too deeply, skipped", __func__);
        return;
    }
    // Paired with the decrement at the very end. There is no return in between; one added later
    // must decrement too, or the counter would creep up until passes are skipped for good.
    ++gPreferencesCallbackDepth;
    (void)prefs;
    // The pass works on the manager's own session and not on the one that came with the
    // notification, so reads, writes and lock all concern the same object.
    auto session = manager->wifiPreferences.get();

    bool locked = WiFiPreferencesLock(session);
    (void)locked; // a failed lock is logged; the pass reads anyway
    // The log file first, so that the lines of this pass go where the file
    // now says; its keys are written back under this lock.
    bool commit = WiFiLoggingApplyPreferences(manager, true);

    // These three go straight into the manager's fields. Most values below stay in locals instead,
    // because their setters compare against the field: storing early would make them see no change
    // and send no command.
    manager->allowDisassociation = WiFiManagerGetPreferenceBool(manager, "AllowDisassociation", true);
    manager->alwaysScan = WiFiManagerGetPreferenceBool(manager, "alwaysScan", false);
    manager->wakeMode = static_cast<int32_t>(WiFiManagerGetPreferenceInteger(manager, "WakeMode", 1));
    bool lpas = WiFiManagerGetPreferenceBool(manager, "lpasEnable", true);
    // Unknown until the apply step below, which then always hands the value on.
    manager->wapiEnabled = 255;
    bool wapi = false;
    // Only a real boolean counts here; a number or string leaves it false, unlike the keys read
    // through WiFiManagerGetPreferenceBool.
    if (auto b = prim::cast<prim::Boolean>(readPreference(session, "WAPIEnabled")))
        wapi = b->value();
    // Must happen before the unlock, since it may put migrated values into the session and raise
    // the commit flag.
    long power = __WiFiManagerReadPowerState(manager, &commit);

    bool nonUI = WiFiManagerIsNonUIRelease();
    // The default is mode 0, automatic, on a non-UI release and mode 1, preferred, otherwise.
    int32_t joinMode = nonUI ? 0 : 1;
    auto joinValue = readPreference(session, netstate::kPreferencesWiFiJoinModeKey);
    if (!joinValue) {
        // Only a missing key gets the default written. An unrecognised string stays in the file
        // while the pass uses the default.
        if (session && session->setValue(netstate::kPreferencesWiFiJoinModeKey, prim::str(kJoinModeValues[joinMode])))
            commit = true;
    } else if (int32_t m = joinModeFromValue(joinValue); m >= 0) {
        joinMode = m;
    }

    auto fallback = WiFiManagerGetPreferenceInteger(manager, "Fallback Preference", 2);
    double interval = 1800;
    if (auto n = prim::cast<prim::Number>(readPreference(session, "DisassociationInterval")))
        interval = n->doubleValue();
    auto custom = prim::cast<prim::Dictionary>(readPreference(session, "Custom network settings"));
    bool multiStage = WiFiManagerGetPreferenceBool(manager, "mStageAutoJoin", true);
    bool disableBlackList = WiFiManagerGetPreferenceBool(manager, "DisableBlackList", false);
    bool atjTestMode = WiFiManagerGetPreferenceBool(manager, "ATJTestModeEnabled", false);
    bool lqaOverride = WiFiManagerGetPreferenceBool(manager, "OverrideWiFiFallBackPrefMode", false);
    auto lqaMode = WiFiManagerGetPreferenceInteger(manager, "LinkQualityAssessmentMode", 1);
    bool lqaAsk = WiFiManagerGetPreferenceBool(manager, "TrgDiscAskIfAppropriateDisconnect", true);
    bool lqaAggressive = WiFiManagerGetPreferenceBool(manager, "EnableAggressiveTrgDisc", true);
    auto policyRecords = prim::cast<prim::Array>(readPreference(session, "List of policies"));
    bool optimized = WiFiManagerGetPreferenceBool(manager, "optimizedAutoJoin", true);
    bool scan5Ghz = WiFiManagerGetPreferenceBool(manager, "Enable5GhzAutoJoinScan", false);
    auto updatedDate = prim::cast<prim::Date>(readPreference(session, "deviceUpdatedDate"));
    // Kept as a raw value and not turned into a boolean, because a missing key has its own meaning
    // for the scheduling check: do nothing.
    auto cleanUpRequired = readPreference(session, skein::kWiFiPreferencesIsOrphanedSCCleanUpRequired);
    bool cqLocal = WiFiManagerGetPreferenceBool(manager, "ConnectionQualityLocalCollectionEnabled", false);
    bool cqPrivacy = WiFiManagerGetPreferenceBool(manager, "ConnectionQualityPrivacyRestrictionsDisabled", false);
    auto localeParams = prim::cast<prim::Dictionary>(readPreference(session, "LocaleTestParams"));

    // Migrations and the logging keys are written together with a missing
    // join-mode default, so that none is left uncommitted in the session.
    (void)WiFiPreferencesUnlock(session, commit);

    // Apply, in this order.
    Ref<prim::Array> policies;
    // The create function returns an owned reference, which adopt takes over without retaining
    // again. Without records the setter receives null.
    if (policyRecords)
        policies = Ref<prim::Array>::adopt(WiFiPolicyCreateArrayFromRecords(policyRecords.get()));
    WiFiManagerSetPolicies(manager, policies.get());
    WiFiManagerSetMultiStageAutoJoin(manager, multiStage);
    WiFiManagerSetOptimizedAutoJoin(manager, optimized, scan5Ghz, updatedDate.get());
    if (manager->wapiEnabled != (wapi ? 1 : 0)) {
        manager->wapiEnabled = wapi ? 1 : 0;
        WiFiManagerSendDeviceManagerCommand(manager, 25);
    }
    WiFiManagerSetPowerExt(manager, static_cast<uint32_t>(power));
    WiFiManagerSetBlacklistingDisabled(manager, disableBlackList);
    // This overrides only the local value. The stored key is rewritten with false only if the
    // manager's test mode field was not already 0, because the setter returns early on equal
    // values.
    if (WiFiManagerIsRestrictionPolicyActive(manager)) {
        WiFiLoggingPrint(kWiFiLogNotice, "%s: Overwriting ATJ to false due to active restriction policy", __func__);
        atjTestMode = false;
    }
    WiFiManagerSetAutoJoinTestMode(manager, atjTestMode);
    if (localeParams && manager->localeManager) {
        double timeout = 0;
        if (auto n = localeParams->get<prim::Number>("cachedLocaleTimeout"))
            timeout = n->doubleValue();
        // An MCC that no network could have is no forced MCC.
        uint32_t mcc = 0;
        // Accepts 1 to 999. Zero, -5 or 1000 all leave the MCC at 0.
        if (auto n = localeParams->get<prim::Number>("mcc"); n && n->int64Value() > 0 && n->int64Value() <= 999)
            mcc = static_cast<uint32_t>(n->int64Value());
        WiFiLocaleManagerSetTestParams(manager->localeManager.get(),
                                       localeParams->get<prim::Boolean>("enableTestMode").get(), mcc, timeout);
    }
    // May run a whole nested pass through the notifying write when the settings differ. The outer
    // pass then goes on with the locals it read before.
    WiFiManagerSetCustomNetworkSettings(manager, custom.get());
    WiFiManagerSetDisassociationInterval(manager, interval);
    // Passes locked = false because the session was unlocked before the apply step.
    WiFiManagerSetJoinMode(manager, joinMode, false);
    WiFiManagerSetFallbackPreference(manager, static_cast<uint32_t>(fallback));
    WiFiManagerSetLPASEnabled(manager, lpas);
    WiFiManagerSetLQASettings(manager, static_cast<int32_t>(lqaMode), lqaOverride, lqaAsk, lqaAggressive);
    manager->scanThrottle.count = 0;
    manager->scanThrottle.interval = 0;
    WiFiManagerSendDeviceManagerCommand(manager, 29);
    __WiFiManagerCheckNZSCleanUpScheduling(manager, cleanUpRequired);
    WiFiManagerSetConnectionQualityLocalCollectionEnabled(manager, cqLocal);
    WiFiManagerSetPrivacyRestrictionsForWiFiConnectionQualityDisabled(manager, cqPrivacy);
    --gPreferencesCallbackDepth;
}

// ---- airplane and low-power mode ---------------------------------------------------

void __WiFiManagerRadioPreferencesCallback(netstate::Preferences* prefs, uint32_t flags, WiFiManager* manager) {
    if (!(flags & kApply) || !manager)
        return;
    // The session from the notification is preferred; a caller that passes null gets the manager's
    // radio session.
    auto radio = prefs ? prefs : manager->radioPreferences.get();
    if (!radio)
        return;
    radio->synchronize();
    auto domain = networkDomain();
    if (!domain)
        return;
    (void)domain->synchronize();
    // The radio session holds the modes as they are now, the domain the modes as last handled
    // here. Comparing them turns a notification into a change. Note the different airplane keys:
    // "AirplaneMode" in the session, "AirplaneModeEnabled" in the domain.
    bool airplane = boolFromValue(radio->getValue("AirplaneMode"), false);
    bool lowPower = boolFromValue(radio->getValue("LowPowerMode"), false);
    bool wasAirplane = domain->getBool("AirplaneModeEnabled").value_or(false);
    bool wasLowPower = domain->getBool("LowPowerMode").value_or(false);
    bool changed = false;
    if (airplane != wasAirplane) {
        WiFiLoggingPrint(kWiFiLogNotice, "Airplane mode %s", enabledText(airplane));
        (void)domain->setValue("AirplaneModeEnabled", airplane);
        changed = true;
    }
    if (lowPower != wasLowPower) {
        WiFiLoggingPrint(kWiFiLogNotice, "Low Power Mode %s", enabledText(lowPower));
        (void)domain->setValue("LowPowerMode", lowPower);
        changed = true;
    }
    // Without a change in either mode, the notification must not touch the power state again.
    if (!changed)
        return;
    (void)domain->synchronize();

    // Two separate conditions: the user's wish to keep Wi-Fi on, false by default, and whether
    // that wish may be honoured, true by default. Wi-Fi stays powered only when both hold.
    bool keepPowered = __WiFiManagerAirplaneModeStickinessUserPreference(manager);
    bool permitted = WiFiManagerGetPreferenceBool(manager, "KeepWiFiPoweredAirplaneModeEnabled", true);

    if (airplane || lowPower) {
        WiFiLoggingPrint(kWiFiLogNotice, "WiFi current state: %s", WiFiGetPowerStateName(manager->powerState));
        // For example, airplane mode starts with Wi-Fi on and stores that state. If low-power mode
        // follows while Wi-Fi is off, the entry exists and is not overwritten, so the later
        // restore still aims at on.
        if (!domain->getDictionary("original-network-state")) {
            // The state from the start of the first of the two modes is the one kept.
            (void)domain->setValue("original-network-state",
                                   prim::dict({{"wifi-network", static_cast<int64_t>(manager->powerState)}}));
            (void)domain->synchronize();
        }
        if (keepPowered && permitted) {
            WiFiLoggingPrint(kWiFiLogNotice, "%s: Leaving WiFi powered due to user preference", __func__);
        } else {
            if (keepPowered)
                WiFiLoggingPrint(kWiFiLogNotice,
                                 "%s: User preference is to leave WiFi powered, but power stickiness is disabled.",
                                 __func__);
            WiFiManagerSetPowerExt(manager, 0);
        }
        return;
    }

    // Reached only when both modes are off after a change. Without a remembered state there is
    // nothing to restore.
    auto original = domain->getDictionary("original-network-state");
    if (!original || !original->get("wifi-network"))
        return;
    // A remembered value that is not a number is treated as 0.
    int64_t saved = 0;
    if (auto n = original->get<prim::Number>("wifi-network"))
        saved = n->int64Value();
    // Captured before any restore below, so the power change made by the restore cannot be
    // mistaken for the state Wi-Fi had while the mode was active.
    int64_t current = manager->powerState;
    bool currentOn = current == kWiFiPowerStateOn;
    if (permitted) {
        WiFiLoggingPrint(kWiFiLogNotice, "%s: airplane mode stickiness is enabled", __func__);
        // The preference follows the state at the end of the mode. If Wi-Fi was on by then, the
        // preference becomes true and the next airplane mode leaves it powered; if it was not on,
        // the preference becomes false.
        if (keepPowered != currentOn) {
            WiFiLoggingPrint(kWiFiLogNotice, "%s: setting airplane mode stickiness preference to %s", __func__,
                             currentOn ? "ON" : "OFF");
            __WiFiManagerSetAirplaneModeStickinessUserPreference(manager, currentOn);
        }
    } else {
        WiFiLoggingPrint(kWiFiLogNotice, "%s: airplane mode stickiness is disabled", __func__);
    }
    if (saved != current) {
        WiFiLoggingPrint(kWiFiLogNotice, "WiFi previous state: %s current state: %s", WiFiGetPowerStateName(saved),
                         WiFiGetPowerStateName(current));
        // Restoring only goes upwards: from off to restricted, or from off or restricted to on.
        // With Wi-Fi on now and off remembered, it stays on.
        bool restore = (current == kWiFiPowerStateOff && saved == kWiFiPowerStateRestricted) ||
                       ((current == kWiFiPowerStateOff || current == kWiFiPowerStateRestricted) &&
                        saved == kWiFiPowerStateOn);
        if (restore)
            WiFiManagerSetPowerExt(manager, saved == kWiFiPowerStateOn ? 1 : 0);
    }
    (void)domain->removeValue("original-network-state");
    (void)domain->synchronize();
}

bool __WiFiManagerAirplaneModeStickinessUserPreference(WiFiManager* manager) {
    if (!manager) {
        WiFiLoggingPrintWithSystemLog(kWiFiLogError, "%s: manager is NULL\n", __func__);
        return false;
    }
    return WiFiManagerGetPreferenceBool(manager, "KeepWiFiPoweredAirplaneMode", false);
}

void __WiFiManagerSetAirplaneModeStickinessUserPreference(WiFiManager* manager, bool keepPowered) {
    WiFiLoggingPrint(kWiFiLogNotice, "%s: setting airplane mode stickiness preference to %d", __func__,
                     keepPowered ? 1 : 0);
    writeBool(manager, "KeepWiFiPoweredAirplaneMode", keepPowered);
}

// ---- switches ------------------------------------------------------------------

void WiFiManagerSetMultiStageAutoJoin(WiFiManager* manager, bool enabled) {
    // An equal value ends here without command or write. This lets the preferences pass feed file
    // values through the setter without writing the same values back every time.
    if (!manager || manager->multiStageAutoJoin == (enabled ? 1 : 0))
        return;
    manager->multiStageAutoJoin = enabled;
    WiFiManagerSendDeviceManagerCommand(manager, 23);
    writeBool(manager, "mStageAutoJoin", enabled);
}

void WiFiManagerSetOptimizedAutoJoin(WiFiManager* manager, bool optimized, bool enable5GhzScan,
                                     const prim::Date* deviceUpdatedDate) {
    if (!manager)
        return;
    // A missing date counts as a device that was just updated. With a date 3 days back the
    // difference is 259200 and learning is on; at 8 days it is 691200 and learning is off. At
    // exactly 604800 it is off as well.
    double now = prim::Date::now()->secondsSinceReferenceDate();
    bool learning = !deviceUpdatedDate || now - deviceUpdatedDate->secondsSinceReferenceDate() < kLearningPhaseSeconds;
    // The learning phase is compared too, because it can end merely through time passing while
    // both stored settings stay the same.
    if (manager->optimizedAutoJoin == (optimized ? 1 : 0) &&
        manager->enable5GhzAutoJoinScan == (enable5GhzScan ? 1 : 0) && manager->learningPhase == (learning ? 1 : 0))
        return;
    if (manager->learningPhase != (learning ? 1 : 0))
        WiFiLoggingPrintWithSystemLog(kWiFiLogError, "Device updated learning phase to %s", learning ? "ENABLED" : "DISABLED");
    manager->optimizedAutoJoin = optimized;
    manager->enable5GhzAutoJoinScan = enable5GhzScan;
    manager->learningPhase = learning;
    WiFiManagerSendDeviceManagerCommand(manager, 24);
    writeBool(manager, "optimizedAutoJoin", optimized);
    writeBool(manager, "Enable5GhzAutoJoinScan", enable5GhzScan);
    // Records the start of the learning phase, so that later passes measure from a fixed date.
    if (!deviceUpdatedDate)
        (void)WiFiManagerSetPreferenceValue(manager, "deviceUpdatedDate", prim::Date::now().get(), false);
}

void WiFiManagerSetFallbackPreference(WiFiManager* manager, uint32_t value) {
    if (!manager || manager->fallbackPreference == value)
        return;
    manager->fallbackPreference = value;
    WiFiManagerSendDeviceManagerCommand(manager, 21);
    writeInteger(manager, "Fallback Preference", value);
}

void WiFiManagerSetBlacklistingDisabled(WiFiManager* manager, bool disabled) {
    if (!manager || manager->disableBlackList == (disabled ? 1 : 0))
        return;
    WiFiLoggingPrint(kWiFiLogNotice, "%s BlackListing", disabled ? "Disabling" : "Enabling");
    manager->disableBlackList = disabled;
    WiFiManagerSendDeviceManagerCommand(manager, 30);
    writeBool(manager, "DisableBlackList", disabled);
}

void WiFiManagerSetAutoJoinTestMode(WiFiManager* manager, bool enabled) {
    if (!manager || manager->atjTestMode == (enabled ? 1 : 0))
        return;
    manager->atjTestMode = enabled;
    WiFiManagerSendDeviceManagerCommand(manager, 34);
    writeBool(manager, "ATJTestModeEnabled", enabled);
}

void WiFiManagerSetLQASettings(WiFiManager* manager, int32_t mode, uint8_t overrideFallbackPrefMode,
                               uint8_t askIfAppropriateDisconnect, uint8_t aggressiveTriggerDisconnect) {
    if (!manager) {
        WiFiLoggingPrintWithSystemLog(kWiFiLogError, "%s: null manager", __func__);
        return;
    }
    // A reference, so the assignments below change the manager's own settings.
    auto& l = manager->lqa;
    if (l.mode == mode && l.overrideFallbackPrefMode == overrideFallbackPrefMode &&
        l.askIfAppropriateDisconnect == askIfAppropriateDisconnect &&
        l.aggressiveTriggerDisconnect == aggressiveTriggerDisconnect)
        return;
    l.mode = mode;
    l.overrideFallbackPrefMode = overrideFallbackPrefMode;
    l.askIfAppropriateDisconnect = askIfAppropriateDisconnect;
    l.aggressiveTriggerDisconnect = aggressiveTriggerDisconnect;
    // The command carries a pointer to the manager's settings, so the fields have to be filled in
    // first. Nothing is written to the preferences file here.
    WiFiManagerSendDeviceManagerCommand(manager, 35, &manager->lqa);
}

void WiFiManagerSetConnectionQualityLocalCollectionEnabled(WiFiManager* manager, bool enabled) {
    if (!manager || manager->connectionQualityLocalCollection == (enabled ? 1 : 0))
        return;
    WiFiLoggingPrint(kWiFiLogNotice, "%s: setting connection quality local collection to %d", __func__,
                     enabled ? 1 : 0);
    // Only the field changes: this switch sends no command and writes no key.
    manager->connectionQualityLocalCollection = enabled;
}

void WiFiManagerSetPrivacyRestrictionsForWiFiConnectionQualityDisabled(WiFiManager* manager, bool disabled) {
    if (!manager || manager->connectionQualityPrivacyRestrictionsDisabled == (disabled ? 1 : 0))
        return;
    WiFiLoggingPrint(kWiFiLogNotice, "%s: arePrivacyRestrictionsForWiFiConnectionQualityDisabled now set to %d",
                     __func__, disabled ? 1 : 0);
    writeBool(manager, "ConnectionQualityPrivacyRestrictionsDisabled", disabled);
    manager->connectionQualityPrivacyRestrictionsDisabled = disabled;
}

void WiFiManagerSetDisassociationInterval(WiFiManager* manager, double interval) {
    // The default is written back on the first pass, although it equals the
    // value the manager starts with.
    if (!manager || (manager->disassociationInterval == interval &&
                     WiFiManagerGetPreferenceValue(manager, "DisassociationInterval")))
        return;
    // Kept in the field and in the file; no device manager command is sent for it.
    manager->disassociationInterval = interval;
    (void)WiFiManagerSetPreferenceValue(manager, "DisassociationInterval", prim::Number::fromDouble(interval).get(),
                                        false);
}

void __WiFiManagerCheckNetworksDisabledUntil(WiFiManager* manager, bool removeAll) {
    WiFiLoggingPrint(kWiFiLogNotice, "%s: Checking networks disabled until date (removeAll %d)", __func__,
                     removeAll ? 1 : 0);
    if (!manager) {
        WiFiLoggingPrint(kWiFiLogNotice, "%s: null manager", __func__);
        return;
    }
    // Held across the updates below, which rebuild the list.
    auto list = manager->disabledUntilNetworks;
    // While the user's auto-join state is off, no network is re-enabled, not even with removeAll
    // set.
    if (!list || !WiFiManagerGetUserAutoJoinState(manager) || list->empty())
        return;
    const double now = prim::Date::now()->secondsSinceReferenceDate();
    std::vector<Ref<WiFiNetwork>> due;
    for (size_t i = 0; i < list->size(); ++i) {
        auto network = list->get<WiFiNetwork>(i);
        // Only disabled networks with a date qualify. One that is disabled without a date stays
        // disabled, even with removeAll.
        if (!network || WiFiNetworkIsEnabled(network.get()))
            continue;
        auto* until = WiFiNetworkGetDisabledUntilDate(network.get());
        if (!until)
            continue;
        WiFiLoggingPrint(kWiFiLogNotice, "%s: %@ disabled until %@", __func__, network,
                         Ref<prim::Date>::retain(until));
        // The date must lie strictly in the past: for a date at 1000 seconds, a check at 1000
        // skips the network and one at 1001 takes it. With removeAll the date does not matter.
        if (!removeAll && !(now > until->secondsSinceReferenceDate()))
            continue;
        WiFiLoggingPrint(kWiFiLogNotice, "%s: enabling network %@", __func__, network);
        // Collected first and changed after the loop, so that the updates do not interfere with
        // walking the list.
        due.push_back(network);
    }
    for (const auto& network : due) {
        // Date and enabled state are both set before the update call, so the manager receives the
        // network in its final state.
        WiFiNetworkSetDisabledUntilDate(network.get(), nullptr);
        WiFiNetworkSetEnabled(network.get(), true);
        (void)WiFiManagerUpdateNetwork(manager, network.get(), true);
    }
    // Drops the networks just enabled from the list; when none was due, the list is still correct.
    if (!due.empty())
        __WiFiManagerReloadNetworksDisabledUntil(manager);
}

// ---- setters and queries ------------------------------------------------------------

void WiFiManagerSetCustomNetworkSettings(WiFiManager* manager, prim::Dictionary* settings) {
    if (!manager)
        return;
    auto& current = manager->customNetworkSettings;
    // Null settings equal only an absent current value; otherwise the contents are compared, not
    // the pointers.
    bool equal = settings ? (current && current->isEqual(*settings)) : !current;
    if (equal)
        return;
    // The copy keeps later changes to the caller's dictionary out of the manager. It must be
    // stored before the notifying write: the nested pass reads the key back, normally finds it
    // equal to this field and so ends the recursion. Null clears the field without touching the
    // file.
    current = settings ? prim::deepCopy(Ref<prim::Value>::retain(settings)) : nullptr;
    WiFiManagerSendDeviceManagerCommand(manager, 4);
    if (settings)
        (void)WiFiManagerSetPreferenceValueAndNotify(manager, "Custom network settings", current.get());
}

prim::Dictionary* WiFiManagerGetCustomNetworkSettings(WiFiManager* manager) {
    if (!manager)
        return nullptr;
    // The pointer is borrowed. It stays valid only as long as the manager keeps this same settings
    // object, and callers must not release it.
    return prim::cast<prim::Dictionary>(manager->customNetworkSettings).get();
}

void WiFiManagerSetJoinMode(WiFiManager* manager, int32_t mode, bool locked) {
    if (!manager || manager->joinMode == mode)
        return;
    // What a mode above 4 would mean is not settled: refuse it before it
    // reaches the device managers.
    if (mode < 0 || mode > 4) {
        WiFiLoggingPrint(kWiFiLogError, "%s: invalid join mode %d", __func__, mode);
        return;
    }
    // The range check above also keeps the table index below within bounds. The caller's locked
    // flag is passed on, so a caller holding the lock has to commit by itself.
    manager->joinMode = mode;
    WiFiManagerSendDeviceManagerCommand(manager, 19);
    (void)WiFiManagerSetPreferenceValue(manager, netstate::kPreferencesWiFiJoinModeKey,
                                        prim::str(kJoinModeValues[mode]).get(), locked);
}

void __WiFiManagerReloadNetworksDisabledUntil(WiFiManager* manager) {
    if (!manager) {
        WiFiLoggingPrint(kWiFiLogNotice, "%s: null manager\n", __func__);
        return;
    }
    auto& known = manager->adjustedKnownNetworks;
    if (!known || known->empty())
        return;
    auto collected = prim::Array::make();
    for (size_t i = 0; i < known->size(); ++i) {
        auto network = known->get<WiFiNetwork>(i);
        // Networks that are enabled, or disabled without a date, stay out of the list, since no
        // date will ever make them due.
        if (!network || WiFiNetworkIsEnabled(network.get()))
            continue;
        if (auto until = WiFiNetworkGetDisabledUntilDate(network.get())) {
            WiFiLoggingPrint(kWiFiLogNotice, "%s: Adding %@ disabled until %@\n", __func__, network, until);
            collected->append(network);
        }
    }
    // A new array replaces the old one instead of editing it, so a caller still holding the
    // previous list can go on using it.
    manager->disabledUntilNetworks = collected;
}

std::vector<Ref<WiFiDevice>> WiFiManagerCopyDevices(WiFiManager* manager) {
    // The vector holds references, so the devices stay alive while the caller walks it even if the
    // manager's own list changes meanwhile.
    return manager ? manager->devices.snapshot() : std::vector<Ref<WiFiDevice>>{};
}

std::vector<Ref<WiFiDeviceManager>> WiFiManagerCopyDeviceManagers(WiFiManager* manager) {
    return manager ? manager->deviceManagers.snapshot() : std::vector<Ref<WiFiDeviceManager>>{};
}

void WiFiManagerSubmitBgScanBlacklistingHistory(WiFiManager* manager) {
    if (!manager) {
        WiFiLoggingPrint(kWiFiLogNotice, "%s: wifiManagerRef is NULL!\n", __func__);
        return;
    }
    for (const auto& dm : WiFiManagerCopyDeviceManagers(manager)) WiFiDeviceManagerSubmitBgScanBlacklistingHistory(dm.get());
}

prim::Array* WiFiManagerCopyNetworks(WiFiManager* manager) {
    // An empty list is reported as null, not as an empty array, so callers need only one test.
    if (!manager || !manager->adjustedKnownNetworks || manager->adjustedKnownNetworks->empty())
        return nullptr;
    auto out = prim::Array::make();
    for (size_t i = 0; i < manager->adjustedKnownNetworks->size(); ++i)
        out->append(manager->adjustedKnownNetworks->at(i));
    // Ownership passes to the caller, who has to release the array. The networks in it are shared
    // with the manager, not duplicated.
    return out.detach();
}

prim::Array* WiFiManagerCopyEnabledNetworks(WiFiManager* manager) {
    if (!manager || !manager->adjustedKnownNetworks)
        return nullptr;
    return WiFiCopyEnabledNetworks(manager->adjustedKnownNetworks.get());
}

prim::Array* WiFiManagerCopyNetworksWithBundleIdentifier(WiFiManager* manager, const prim::String* bundleId) {
    // Null means there are no known networks at all. If networks exist but none matches, the
    // caller gets an empty array that it owns.
    if (!manager || !manager->adjustedKnownNetworks || manager->adjustedKnownNetworks->empty())
        return nullptr;
    auto out = prim::Array::make();
    for (size_t i = 0; i < manager->adjustedKnownNetworks->size(); ++i) {
        auto network = manager->adjustedKnownNetworks->get<WiFiNetwork>(i);
        if (!network)
            continue;
        auto id = WiFiNetworkGetBundleIdentifier(network.get());
        // A null bundle identifier matches nothing, not even networks that have no identifier
        // themselves.
        if (id && bundleId && id->value() == bundleId->value())
            out->append(network);
    }
    return out.detach();
}

// Gives 0 only when a manager exists and the prompt was dismissed; a null manager yields 1.
int WiFiManagerGetAskToJoinState(WiFiManager* manager) { return manager && manager->askToJoinDismissed ? 0 : 1; }

void __WiFiManagerApplyUserAutoJoinState(WiFiClient* client, uint8_t state, prim::Dictionary* info) {
    if (client)
        WiFiClientDispatchUserAutoJoinStateChange(client, state,
                                                  info ? Ref<prim::Value>::retain(info) : Ref<prim::Value>());
}

void __WiFiManagerAppendEventMaskText(uint64_t mask, std::string& text) {
    // Words appear in table order, not in bit order: 0x800005 gives " Pwr AuJo Att". Bits without
    // an entry, such as 0x200, add nothing.
    static const struct {
        uint64_t bit;
        const char* word;
    } kWords[] = {
        {0x1, " Pwr"},     {0x2, " Lnk"},      {0x800000, " AuJo"}, {0x4, " Att"},      {0x8, " Rmv"},
        {0x10, " Prf"},    {0x20, " Not"},     {0x40, " ScCu"},     {0x80, " ScUpFu"},  {0x100, " ScUpTr"},
        {0x400, " Bss"},   {0x800, " ResSc"},  {0x1000, " bgS"},    {0x2000, " WowEn"}, {0x4000, " LQM"},
        {0x8000, " Rst"},  {0x10000, " VrtA"}, {0x20000, " VrtR"},  {0x40000, " Pairlane"},
    };
    // Appends to the caller's text without clearing it; the leading space in each word is the
    // separator.
    for (const auto& w : kWords)
        if (mask & w.bit)
            text += w.word;
}

void __WiFiManagerForgetCaptiveNetwork(prim::Data* ssid) {
    // Takes over the reference the removal queued with it.
    auto owned = Ref<prim::Data>::adopt(ssid);
    // The length is passed explicitly because an SSID is raw bytes that may contain zeros and has
    // no terminator.
    if (owned)
        (void)portalprobe::forgetSSID(
            std::string_view(reinterpret_cast<const char*>(owned->bytes().data()), owned->bytes().size()));
}
