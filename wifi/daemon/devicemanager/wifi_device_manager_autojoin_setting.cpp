// The user's auto-join switch as this interface keeps it: switching off
// leaves the current network and stops auto-join, switching on starts it
// again; every change goes to the soft-error service, and a change the user
// made pairs its off-event with the following on-event in a metric.
#include <cmath>
#include <cstdint>
#include <limits>

#include "wifi/daemon/devicemanager/wifi_device_manager.h"
#include "wifi/daemon/context/wifi_location_manager.h"
#include "wifi/daemon/metrics/wifi_metrics.h"
#include "wifi/daemon/wifi_device_association.h"
#include "wifi/daemon/wifi_logging.h"
#include "wifi/daemon/wifi_network.h"

using namespace tessel;
using prim::Ref;

namespace {

// The location must be this fresh, and of high accuracy, to measure how far
// the user moved while auto-join was off.
constexpr double kLeechedLocationMaxAge = 120;
constexpr int32_t kDisassociationReasonUserAutoJoin = 17;
constexpr uint32_t kAutoJoinTriggerUserAutoJoin = 16;
constexpr int32_t kLocationStateNoDisableLocation = 3;
constexpr int32_t kNoTrigger = -1;

uint64_t wholeMetres(double metres) {
    if (!std::isfinite(metres) || metres <= 0) return 0;
    if (metres >= static_cast<double>(std::numeric_limits<uint64_t>::max()))
        return std::numeric_limits<uint64_t>::max();
    return static_cast<uint64_t>(metres);
}

// The leeched location when it may be used for the distance, else null.
Ref<WiFiLocation> keptLocation(WiFiDeviceManager* dm, const char* fn) {
    if (!dm->locationManager || !dm->locationManager->isAuthorized()) return nullptr;
    auto location = Ref<WiFiLocation>::adopt(__WiFiDeviceManagerCopyLeechedLocation(dm));
    if (!location) return nullptr;
    if (WiFiLocationManager::isLocationValidUptoSecondsIsHighAccuracy(location.get(), kLeechedLocationMaxAge, true)) {
        WiFiLoggingPrint(kWiFiLogNotice, "%s: leeched location is high accuracy\n", fn);
        return location;
    }
    WiFiLoggingPrint(kWiFiLogNotice, "%s: leeched location is NOT high accuracy discarding\n", fn);
    return nullptr;
}

void submit(WiFiUserAutoJoinEventRecord* record, const char* fn) {
    if (!record) {
        WiFiLoggingPrint(kWiFiLogNotice, "%s: failed to create blacklisting event metric\n", fn);
        return;
    }
    WiFiMetricsManagerSubmitUserBlacklistEvent(record);
}

} // namespace

void __WiFiDeviceManagerSendSoftError(WiFiDeviceManager* dm, const char* fn, int32_t event, prim::Value* data) {
    if (WiFiDeviceManagerGetCallback<WiFiDeviceManagerCallbackKind::SoftError>(dm))
        __WiFiDeviceManagerNotify<WiFiDeviceManagerCallbackKind::SoftError>(dm, event, data);
    else
        WiFiLoggingPrint(kWiFiLogNotice, "%s: softErrorManagerService callback is NULL!\n", fn);
}

uint8_t __WiFiDeviceManagerGetUserAutoJoin(const WiFiDeviceManager* dm) {
    if (!dm) {
        WiFiLoggingPrint(kWiFiLogError, "%s: null device manager\n", __func__);
        return 0;
    }
    return dm->userAutoJoinState;
}

WiFiUserAutoJoinEventRecord* __WiFiDeviceManagerCreateUserAutoJoinOnEvent(const prim::Value* storedEvent,
                                                                          const WiFiLocation* currentLocation,
                                                                          double now, int32_t trigger,
                                                                          int32_t locationState) {
    const char* fn = "__WiFiDeviceManagerSubmitUserAutoJoinChangeMetric";
    auto* record = new WiFiUserAutoJoinEventRecord;
    record->enabled = 1;
    record->trigger = trigger;
    record->locationState = locationState;
    // The store's entries are read field by field: one of the wrong type
    // counts as missing.
    const auto* event = dynamic_cast<const prim::Dictionary*>(storedEvent);
    if (event) {
        record->networkIdentifier = event->get<prim::String>("ssid");
        if (auto flags = event->getInt("authFlag");
            flags && *flags >= std::numeric_limits<int32_t>::min() && *flags <= std::numeric_limits<int32_t>::max())
            record->authFlags = static_cast<int32_t>(*flags);
        if (auto date = event->getDate("blacklistDate")) {
            const double elapsed = now - date->secondsSinceReferenceDate();
            if (std::isfinite(elapsed)) record->secondsDisabled = elapsed;
        }
    }
    if (currentLocation) {
        auto disabledAt =
            Ref<WiFiLocation>::adopt(event ? WiFiLocationCreateFromArchive(event->get("location").get()) : nullptr);
        if (disabledAt) {
            const double metres = __WiFiDeviceManagerDistanceBetween(currentLocation, disabledAt.get());
            WiFiLoggingPrint(kWiFiLogNotice, "%s: distance between disable and enable %f\n", fn, metres);
            record->distanceMetres = wholeMetres(metres);
        } else {
            WiFiLoggingPrint(kWiFiLogNotice, "%s: no location for disable event\n", fn);
            record->locationState = kLocationStateNoDisableLocation;
        }
    } else {
        WiFiLoggingPrint(kWiFiLogNotice, "%s: no location for enable event\n", fn);
    }
    return record;
}

void __WiFiDeviceManagerSubmitUserAutoJoinChangeMetric(WiFiDeviceManager* dm, bool enabled, int32_t trigger,
                                                       int32_t locationState, WiFiNetwork* currentNetwork) {
    const char* fn = __func__;
    if (!dm) return;
    if (trigger == kNoTrigger) {
        WiFiLoggingPrint(kWiFiLogNotice, "%s: skipping metrics due to no trigger\n", fn);
        return;
    }
    WiFiLoggingPrint(kWiFiLogNotice, "%s enabled %d, trigger %d, locState %d\n", fn, int(enabled), trigger,
                     locationState);
    auto location = keptLocation(dm, fn);
    auto* store = dm->networkStore;

    if (!enabled) {
        Ref<prim::String> identifier;
        int32_t flags = -1;
        if (currentNetwork && WiFiNetworkGetSSID(currentNetwork)) {
            identifier = Ref<prim::String>::retain(WiFiNetworkGetSSID(currentNetwork));
            flags = WiFiNetworkGetSecurityFlags(currentNetwork);
        } else {
            identifier = prim::str(prim::UUID::random()->string());
            WiFiLoggingPrint(kWiFiLogNotice, "%s: no network creating UUID %@\n", fn, identifier.get());
        }
        if (store) store->saveUserAutoJoinEventWithUUIDAuthFlagsLocation(identifier.get(), flags, location.get());
        auto* record = new WiFiUserAutoJoinEventRecord;
        record->networkIdentifier = identifier;
        record->authFlags = flags;
        record->locationState = locationState;
        submit(record, fn);
        return;
    }

    auto events = Ref<prim::Array>::adopt(store ? store->copyUserAutoJoinEvents() : nullptr);
    if (!events || events->empty()) {
        WiFiLoggingPrint(kWiFiLogNotice, "%s: no user auto join events in store\n", fn);
        return;
    }
    WiFiLoggingPrint(kWiFiLogNotice, "%s: user auto join events %@\n", fn, events.get());
    submit(__WiFiDeviceManagerCreateUserAutoJoinOnEvent(events->get<prim::Value>(0).get(), location.get(),
                                                        prim::Date::now()->secondsSinceReferenceDate(), trigger,
                                                        locationState),
           fn);
    store->removeAllUserAutoJoinEvents();
}

void WiFiDeviceManagerSetUserAutoJoin(WiFiDeviceManager* dm, uint8_t state, int32_t trigger, int32_t locationState) {
    const char* fn = __func__;
    if (!dm) {
        WiFiLoggingPrint(kWiFiLogError, "%s: null device manager\n", fn);
        return;
    }
    const uint8_t enabled = state ? 1 : 0;
    if (dm->userAutoJoinState == enabled) {
        WiFiLoggingPrint(kWiFiLogNotice, "%s: user auto join is already %d\n", fn, int(enabled));
        return;
    }
    WiFiLoggingPrint(kWiFiLogNotice, "%s: setting user auto join %d (trigger %d, locState %d)\n", fn, int(enabled),
                     trigger, locationState);
    dm->userAutoJoinState = enabled;
    dm->userAutoJoinTrigger = trigger;
    dm->userAutoJoinLocationState = locationState;

    Ref<WiFiNetwork> current;
    if (!enabled) {
        current = Ref<WiFiNetwork>::adopt(
            WiFiDeviceCopyCurrentNetwork(dm->device.get(), WiFiDeviceManagerGetInterfaceName(dm)));
        if (current) {
            WiFiLoggingPrint(kWiFiLogNotice, "%s: user auto join disabled, disconnecting from current network %@\n", fn,
                             current.get());
            WiFiDeviceManagerDisassociate(dm, dm->device.get(), kDisassociationReasonUserAutoJoin);
        } else {
            WiFiLoggingPrint(kWiFiLogNotice, "%s: No current network\n", fn);
        }
    }
    __WiFiDeviceManagerSendSoftError(
        dm, fn, enabled ? kWiFiSoftErrorEventUserAutoJoinEnabled : kWiFiSoftErrorEventUserAutoJoinDisabled, nullptr);
    __WiFiDeviceManagerSubmitUserAutoJoinChangeMetric(dm, enabled != 0, trigger, locationState, current.get());

    WiFiDeviceManagerAbortAutoJoin(dm);
    __WiFiDeviceManagerClearProblematicNetworkState(dm, 1);
    dm->autoJoinTrigger = kAutoJoinTriggerUserAutoJoin;
    if (enabled) WiFiDeviceManagerTriggerAutoJoin(dm, 2);
    __WiFiDeviceManagerSetBackgroundScan(dm);
}
