#include "wifi/daemon/manager/wifi_user_autojoin.h"

#include <pthread.h>

#include <algorithm>
#include <cmath>
#include <ctime>

#include "platform/primlib/values.h"
#include "wifi/daemon/manager/wifi_client_record.h"
#include "wifi/daemon/manager/wifi_context.h"
#include "wifi/daemon/manager/wifi_known_networks.h"
#include "wifi/daemon/manager/wifi_manager.h"
#include "wifi/daemon/manager/wifi_manager_commands.h"
#include "wifi/daemon/manager/wifi_manager_link.h"
#include "wifi/daemon/manager/wifi_manager_prefs.h"
#include "wifi/daemon/wifi_logging.h"
#include "wifi/daemon/wifi_network.h"

using namespace tessel;
using prim::Ref;

namespace {

constexpr double kValidSeconds = 60;
constexpr double kFenceMeters = 300;
constexpr int32_t kMotionDriving = 4;

const char* const kStateKey = "UserAutoJoinState";
const char* const kLocationKey = "UserAutoJoinDisabledLoc";
const char* const kTimestampKey = "UserAutoJoinDisableTimestamp";
const char* const kAutomaticEnablingDisabledKey = "UserAutoJoinAutomaticEnablingDisabled";

Ref<WiFiLocation> latestValidLocation(WiFiLocationManager* lm, bool* valid) {
    auto latest = Ref<WiFiLocation>::adopt(lm ? lm->latestLocation() : nullptr);
    *valid = latest && WiFiLocationManager::isLocationValidUptoSecondsIsHighAccuracy(latest.get(), kValidSeconds, true);
    return latest;
}

// Keeps the place in the file; the archive is the location's own.
void recordDisabledLocation(WiFiManager* manager, const Ref<WiFiLocation>& location) {
    auto archive = Ref<prim::Data>::adopt(WiFiLocationCopyArchive(location.get()));
    if (archive)
        (void)WiFiManagerSetPreferenceValue(manager, kLocationKey, archive.get(), false);
    else
        WiFiLoggingPrint(kWiFiLogNotice, "%s: failed to create archive of location", __func__);
    manager->userAutoJoin.disabledLocation = Ref<WiFiLocation>::adopt(WiFiLocationCreateCopy(location.get()));
    manager->userAutoJoin.awaitingLocation = 0;
    manager->userAutoJoin.noLocation = 0;
}

// The fence was left: motion decides from now on, on every later check too.
void forgetDisabledLocation(WiFiManager* manager) {
    manager->userAutoJoin.disabledLocation = nullptr;
    manager->userAutoJoin.awaitingLocation = 0;
    (void)WiFiManagerSetPreferenceValue(manager, kLocationKey, nullptr, false);
}

// Takes the current network out of auto-join until the re-enable date.
void disableCurrentNetworkUntil(WiFiManager* manager, const Ref<prim::Date>& until) {
    auto current = __WiFiManagerCopyCurrentNetwork(manager);
    if (!current)
        return;
    WiFiLoggingPrint(kWiFiLogNotice, "%s: connected to %@, disabling network from auto join until %@", __func__,
                     current, until);
    Ref<WiFiNetwork> known;
    if (auto& list = manager->adjustedKnownNetworks) {
        for (size_t i = 0; i < list->size() && !known; ++i) {
            auto n = list->get<WiFiNetwork>(i);
            if (n && WiFiNetworkIsEqual(n.get(), current.get()))
                known = n;
        }
    }
    if (!known) {
        WiFiLoggingPrint(kWiFiLogNotice, "%s: couldn't find matching known network", __func__);
        return;
    }
    if (!WiFiNetworkIsEnabled(known.get())) {
        WiFiLoggingPrint(kWiFiLogNotice, "%s network has auto join disabled, skipping disabled until date", __func__);
        return;
    }
    WiFiNetworkSetDisabledUntilDate(current.get(), until.get());
    WiFiNetworkSetEnabled(current.get(), false);
    (void)WiFiManagerUpdateNetwork(manager, current.get(), true);
    __WiFiManagerReloadNetworksDisabledUntil(manager);
}

int32_t computeUserInteractionMode(const WiFiManager* manager) {
    if (!manager->unlockedSinceBoot)
        return 0;
    if (!manager->lockState)
        return 1;
    return manager->displayState ? 2 : 3;
}

} // namespace

const char* WiFiManagerUserAutoJoinTriggerName(int32_t trigger) {
    switch (trigger) {
    case kWiFiUserAutoJoinTriggerInitialization: return "initialization";
    case kWiFiUserAutoJoinTriggerUser: return "user";
    case kWiFiUserAutoJoinTriggerPower: return "power";
    case kWiFiUserAutoJoinTriggerAssociation: return "association";
    case kWiFiUserAutoJoinTriggerRestart: return "restart";
    case kWiFiUserAutoJoinTriggerLocationChange: return "location change";
    case kWiFiUserAutoJoinTriggerTimeChange: return "time change";
    case kWiFiUserAutoJoinTriggerAssertionExternalPower: return "assertion + external power";
    case kWiFiUserAutoJoinTriggerCompanionConnected: return "companion connected";
    default: return "Unknown";
    }
}

uint8_t WiFiManagerGetUserAutoJoinState(WiFiManager* manager) {
    if (!manager) {
        WiFiLoggingPrint(kWiFiLogNotice, "%s: manager is NULL", __func__);
        return 1;
    }
    auto& u = manager->userAutoJoin;
    if (!u.loaded) {
        WiFiLoggingPrint(kWiFiLogNotice, "%s: fetching user auto join state from the plist", __func__);
        u.state = WiFiManagerGetPreferenceBool(manager, kStateKey, true) ? 1 : 0;
        u.noLocation = 1;
        if (auto archive = WiFiManagerGetPreferenceValue(manager, kLocationKey)) {
            WiFiLoggingPrint(kWiFiLogNotice, "%s: found location data for user auto join disabled", __func__);
            auto location = Ref<WiFiLocation>::adopt(WiFiLocationCreateFromArchive(archive.get()));
            if (location) {
                WiFiLoggingPrint(kWiFiLogNotice, "%s: setting disabled location to %@", __func__, location);
                u.disabledLocation = location;
                u.noLocation = 0;
            } else {
                WiFiLoggingPrint(kWiFiLogNotice, "%s: invalid location property in the plist, clearing out", __func__);
                (void)WiFiManagerSetPreferenceValue(manager, kLocationKey, nullptr, false);
            }
        } else {
            WiFiLoggingPrint(kWiFiLogNotice, "%s: no location data in plist", __func__);
        }
        if (auto date = prim::cast<prim::Date>(WiFiManagerGetPreferenceValue(manager, kTimestampKey))) {
            WiFiLoggingPrint(kWiFiLogNotice, "%s: found disabled date %@", __func__, date);
            u.expirationDate = date;
        } else {
            WiFiLoggingPrint(kWiFiLogNotice, "%s: no disabled date in plist", __func__);
        }
        u.loaded = 1;
    }
    WiFiLoggingPrint(kWiFiLogNotice, "%s: user auto join state %d", __func__, u.state);
    if (u.state == 0)
        WiFiManagerSendDeviceManagerCommand(manager, 10);
    return u.state;
}

void WiFiManagerSetUserAutoJoinState(WiFiManager* manager, uint8_t state, int32_t trigger) {
    if (!manager) {
        WiFiLoggingPrint(kWiFiLogNotice, "%s: wifiManagerRef is NULL!", __func__);
        return;
    }
    state = state ? 1 : 0;
    auto& u = manager->userAutoJoin;
    // Compare with the stored state, not the record's zero before the first
    // load: a switch-off that came first would otherwise be dropped.
    if (!u.loaded) (void)WiFiManagerGetUserAutoJoinState(manager);
    if (u.state == state) {
        WiFiLoggingPrint(kWiFiLogNotice, "%s: current state is already %d", __func__, state);
        if (state && (trigger == 1 || trigger == 2 || trigger == 3)) {
            WiFiLoggingPrint(kWiFiLogNotice, "%s: checking for networks disabled due to trigger %s (%d)", __func__,
                             WiFiManagerUserAutoJoinTriggerName(trigger), trigger);
            __WiFiManagerCheckNetworksDisabledUntil(manager, true);
        }
        return;
    }
    WiFiLoggingPrint(kWiFiLogNotice, "%s: user auto join state %d trigger %s (%d)", __func__, state,
                     WiFiManagerUserAutoJoinTriggerName(trigger), trigger);
    (void)WiFiManagerSetPreferenceValue(manager, kStateKey, prim::Boolean::get(state).get(), false);
    u.state = state;
    int32_t locationState = kWiFiUserAutoJoinLocationRecorded;
    auto* lm = manager->locationManager.get();

    if (!state) {
        if (WiFiManagerGetPreferenceBool(manager, kAutomaticEnablingDisabledKey, false)) {
            WiFiLoggingPrint(kWiFiLogNotice, "%s: automatic re-enabling is disabled", __func__);
        } else {
            if (!lm || !lm->isAuthorized()) {
                WiFiLoggingPrint(kWiFiLogNotice, "%s: wifi not authroized for location services", __func__);
                u.noLocation = 1;
                locationState = kWiFiUserAutoJoinLocationUnauthorized;
            } else {
                bool valid = false;
                auto latest = latestValidLocation(lm, &valid);
                WiFiLoggingPrint(kWiFiLogNotice, "%s: location update %@ isValid %d", __func__, latest, valid ? 1 : 0);
                if (!valid) {
                    locationState = kWiFiUserAutoJoinLocationAwaiting;
                    WiFiLoggingPrint(kWiFiLogNotice, "%s: requesting high accuracy location", __func__);
                    u.awaitingLocation = 1;
                    lm->requestHighAccuracyLocationUpdate();
                } else {
                    WiFiLoggingPrint(kWiFiLogNotice, "%s: disabled location for user auto join (%f, %f)", __func__,
                                     latest->latitude(), latest->longitude());
                    recordDisabledLocation(manager, latest);
                }
            }
            double now = prim::Date::now()->secondsSinceUnixEpoch();
            auto until = prim::Date::make(WiFiUserAutoJoinReenableTime(now) - prim::Date::kReferenceToUnix);
            (void)WiFiManagerSetPreferenceValue(manager, kTimestampKey, until.get(), false);
            u.expirationDate = until;
            WiFiLoggingPrint(kWiFiLogNotice, "%s: date to enable user auto join: %@", __func__, until);
            disableCurrentNetworkUntil(manager, until);
        }
    } else {
        if (!lm || !lm->isAuthorized())
            locationState = kWiFiUserAutoJoinLocationUnauthorized;
        u.awaitingLocation = 0;
        u.noLocation = 0;
        u.disabledLocation = nullptr;
        u.expirationDate = nullptr;
        (void)WiFiManagerSetPreferenceValue(manager, kTimestampKey, nullptr, false);
        (void)WiFiManagerSetPreferenceValue(manager, kLocationKey, nullptr, false);
        if (trigger != kWiFiUserAutoJoinTriggerLocationChange)
            __WiFiManagerCheckNetworksDisabledUntil(manager, true);
    }

    WiFiManagerSendUserAutoJoinCommand(manager, state, trigger, locationState);
    auto info = prim::dict({{"trigger", trigger}});
    for (const auto& client : manager->clients.snapshot())
        __WiFiManagerApplyUserAutoJoinState(client.get(), state, info.get());
}

void __WiFiManagerLocationManagerCallback(int32_t callbackType, void* context, const prim::Error* error) {
    auto* manager = static_cast<WiFiManager*>(context);
    WiFiLoggingPrint(kWiFiLogNotice, "%s: <Thread %p>, %s, context %p, error %@", __func__,
                     reinterpret_cast<const void*>(pthread_self()),
                     WiFiLocationManager::getStringOfCallbackType(callbackType), context,
                     error ? Ref<prim::Error>::retain(const_cast<prim::Error*>(error)) : Ref<prim::Error>());
    if (!manager) {
        WiFiLoggingPrint(kWiFiLogNotice, "%s: null manager ref", __func__);
        return;
    }
    auto* lm = manager->locationManager.get();
    auto& u = manager->userAutoJoin;
    if (u.awaitingLocation) {
        WiFiLoggingPrint(kWiFiLogNotice, "%s: user auto join disabled location update received", __func__);
        if (WiFiManagerGetUserAutoJoinState(manager)) {
            WiFiLoggingPrint(kWiFiLogNotice, "%s: user auto join is not disabled, location update not required",
                             __func__);
            return;
        }
        bool valid = false;
        auto latest = latestValidLocation(lm, &valid);
        WiFiLoggingPrint(kWiFiLogNotice, "%s: location update %@ isValid %d", __func__, latest, valid ? 1 : 0);
        if (valid) {
            recordDisabledLocation(manager, latest);
        } else {
            WiFiLoggingPrint(kWiFiLogNotice, "%s: location update is not high accuracy", __func__);
            u.noLocation = 1;
        }
        return;
    }
    if (!manager->geotagPending) {
        WiFiLoggingPrint(kWiFiLogNotice, "%s: no network waiting to be tagged", __func__);
        return;
    }
    if (error) {
        WiFiLoggingPrint(kWiFiLogNotice, "%s: errored %@", __func__,
                         Ref<prim::Error>::retain(const_cast<prim::Error*>(error)));
        return;
    }
    if (callbackType != kWiFiLocationCallbackLocationUpdate) {
        WiFiLoggingPrint(kWiFiLogNotice, "%s: ignoring callback", __func__);
        return;
    }
    bool valid = false;
    auto latest = latestValidLocation(lm, &valid);
    WiFiLocationManager::logLocationAddPrefixString(latest.get(), "__WiFiManagerLocationManagerCallback");
    WiFiLoggingPrint(kWiFiLogNotice, "%s: isValid %d", __func__, valid ? 1 : 0);
    if (valid)
        __WiFiManagerUpdateCurrentNetworkWithNewLocation(manager, latest.get());
}

namespace {

// Whether the device has left the place where auto-join was switched off,
// so that its motion decides. Logs why not.
bool leftTheDisabledPlace(WiFiManager* manager) {
    auto& u = manager->userAutoJoin;
    auto* lm = manager->locationManager.get();
    if (!lm || !lm->isAuthorized()) {
        WiFiLoggingPrint(kWiFiLogNotice, "%s: wifi not authroized for location services", __func__);
        return false;
    }
    if (u.noLocation) {
        WiFiLoggingPrint(kWiFiLogNotice, "%s: no location was available when disabled", __func__);
        return false;
    }
    if (!u.disabledLocation) {
        // The fence was left on an earlier check (or its location never came).
        if (u.awaitingLocation) {
            WiFiLoggingPrint(kWiFiLogNotice, "%s: no disabled location", __func__);
            return false;
        }
        WiFiLoggingPrint(kWiFiLogNotice, "%s: already past geofence. Checking motion activity.", __func__);
        return true;
    }
    bool valid = false;
    auto latest = latestValidLocation(lm, &valid);
    if (!valid) {
        WiFiLoggingPrint(kWiFiLogNotice, "%s: leeched location is not high accuracy", __func__);
        return false;
    }
    double distance = WiFiLocationGetDistanceFromLocation(latest.get(), u.disabledLocation.get()) - u.disabledLocation->horizontalAccuracy() -
                      latest->horizontalAccuracy();
    if (!(distance > kFenceMeters)) {
        WiFiLoggingPrint(kWiFiLogNotice, "%s, distance (%f) from disabling is less than fence size (%f)", __func__,
                         distance, kFenceMeters);
        return false;
    }
    WiFiLoggingPrint(kWiFiLogNotice, "%s: distance (%f) passed fence size (%f)", __func__, distance, kFenceMeters);
    forgetDisabledLocation(manager);
    return true;
}

// True when auto-join was switched back on.
bool reenableByMotion(WiFiManager* manager) {
    WiFiLoggingPrint(kWiFiLogNotice, "%s: motionState %@ (time %f)", __func__,
                     prim::str(WiFiMotionStateToString(manager->motionState)), manager->motionStateTime);
    if (manager->motionState == kMotionDriving) {
        WiFiLoggingPrint(kWiFiLogNotice, "%s: disregarding location change due to motion state driving", __func__);
        return false;
    }
    WiFiLoggingPrint(kWiFiLogNotice, "%s: enabling user auto join due to motion state", __func__);
    WiFiManagerSetUserAutoJoinState(manager, 1, kWiFiUserAutoJoinTriggerLocationChange);
    return true;
}

void reenableByDate(WiFiManager* manager) {
    auto& date = manager->userAutoJoin.expirationDate;
    if (!date) {
        WiFiLoggingPrint(kWiFiLogNotice, "%s: no user auto join expiration date", __func__);
    } else if (date->secondsSinceReferenceDate() < prim::Date::now()->secondsSinceReferenceDate()) {
        WiFiLoggingPrint(kWiFiLogNotice, "%s: enabling user auto join due to time (date: %@)", __func__, date);
        WiFiManagerSetUserAutoJoinState(manager, 1, kWiFiUserAutoJoinTriggerTimeChange);
    } else {
        WiFiLoggingPrint(kWiFiLogNotice, "%s: keeping user auto join disabled, not past date %@", __func__, date);
    }
}

} // namespace

void __WiFiManagerCheckUserAutoJoinEnable(WiFiManager* manager) {
    if (!manager)
        return;
    int32_t mode = computeUserInteractionMode(manager);
    if (mode == manager->userInteractionMode)
        return;
    manager->userInteractionMode = mode;
    if (mode == 1 || mode == 2) {
        if (!WiFiManagerGetUserAutoJoinState(manager)) {
            WiFiLoggingPrint(kWiFiLogNotice, "%s: user auto join state is disabled, checking to re-enable",
                             __func__);
            if (!(leftTheDisabledPlace(manager) && reenableByMotion(manager)))
                reenableByDate(manager);
        }
        __WiFiManagerCheckNetworksDisabledUntil(manager, false);
    }
    WiFiManagerSendDeviceManagerCommand(manager, 33);
}

int32_t WiFiManagerGetUserInteractionMode(WiFiManager* manager) {
    if (!manager) {
        WiFiLoggingPrint(kWiFiLogNotice, "%s: manager Param is NULL!", __func__);
        return 3;
    }
    return manager->userInteractionMode;
}
