// Internet sharing over a hosted network: the sharing service's state in the
// dynamic store turns hosting on and off, discovery follows the sharing
// screen, and each session ends in a metric. The hosting password lives in
// the credential store under the hosted network's fixed SSID; it passes
// through here for one call and is never logged.
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include <algorithm>

#include "platform/deviceports/power.h"
#include "wifi/daemon/devicemanager/wifi_device_manager.h"
#include "wifi/daemon/devicemanager/wifi_device_manager_services.h"
#include "wifi/daemon/wifi_device.h"
#include "wifi/daemon/wifi_device_association.h"
#include "wifi/daemon/wifi_device_power.h"
#include "wifi/daemon/wifi_device_settings.h"
#include "wifi/daemon/wifi_logging.h"
#include "wifi/daemon/metrics/wifi_metrics.h"
#include "wifi/daemon/wifi_network.h"

using namespace tessel;
using prim::Ref;

namespace {

// Session metric statuses decided here.
constexpr int32_t kTHQStatusAlreadyEnabled = 2, kTHQStatusUnsupported = 3, kTHQStatusUserDisabled = 4,
                  kTHQStatusNotOnScreen = 5;
// Sent both when hosting is unsupported and when the service switching on leads to a start, so the
// two outcomes share one reason and differ by status.
constexpr int32_t kTHQReasonServiceOn = 4;

// Wall clock time in seconds with a fraction, for instance 12 s and 500000000 ns give 12.5. A
// failed read yields 0, which the session metric fields treat as "not set", so callers must test
// for 0 before storing it.
double timeOfDay() {
    timespec ts{};
    if (clock_gettime(CLOCK_REALTIME, &ts) != 0) return 0;
    return double(ts.tv_sec) + double(ts.tv_nsec) / 1e9;
}

bool canHost(WiFiDeviceManager* dm) { return WiFiDeviceIsHostAPCapable(dm->device.get()); }

// Fills the out parameter in either case, with null when there is no current network, and the Ref
// adopts the copy so the caller has nothing to release.
bool associated(WiFiDeviceManager* dm, Ref<WiFiNetwork>* current) {
    *current = Ref<WiFiNetwork>::adopt(
        WiFiDeviceCopyCurrentNetwork(dm->device.get(), WiFiDeviceManagerGetInterfaceName(dm)));
    return *current != nullptr;
}

// Parks the timer by arming it for "never" instead of destroying it, so the same timer can be
// armed again for the next idle period.
void parkTimer(WiFiDeviceManager* dm) { WiFiDeviceArmTimer(dm->thqTimer, kWiFiDeviceTimerNever); }

} // namespace

// Walks the stored sharing entity down through Hosts and Type, refreshes the three client counts
// on the manager and submits them. The dynamic store callback relies on that refresh: it reads the
// Wi-Fi and Bluetooth counts right after this returns. If a level is missing or is no dictionary,
// the function returns early and the counts stay as they were.
void WiFiDeviceManagerHotspotTransportTypeMetric(WiFiDeviceManager* dm) {
    // Taken here because inside the lambdas below __func__ would name the lambda's call operator
    // and not this function.
    const char* fn = __func__;
    if (!dm) return;
    auto* key = __WiFiDeviceManagerGetTHQDynamicStoreKey();
    if (!dm->dynamicStore || !key) {
        WiFiLoggingPrint(kWiFiLogNotice, "%s: null dynamicstoreref keys\n", fn);
        return;
    }
    // Held for the whole function, since thq, hosts and type below are plain pointers that own
    // nothing.
    auto stored = dm->dynamicStore->copyValue(key->view());
    // Each piece of the sharing entity on its own: its absence and a wrong
    // type are told apart.
    auto piece = [fn](const prim::Value* value, const char* name) -> const prim::Dictionary* {
        if (!value) {
            WiFiLoggingPrint(kWiFiLogNotice, "%s: null %s\n", fn, name);
            return nullptr;
        }
        auto* dict = dynamic_cast<const prim::Dictionary*>(value);
        if (!dict) WiFiLoggingPrint(kWiFiLogNotice, "%s: invalid %s\n", fn, name);
        return dict;
    };
    // Each step runs after the previous one succeeded, so a single broken level logs one line and
    // the levels under it stay silent.
    auto* thq = piece(stored.ok() ? stored->get() : nullptr, "thqDict");
    auto* hosts = thq ? piece(thq->get("Hosts").get(), "hostsDict") : nullptr;
    auto* type = hosts ? piece(hosts->get("Type").get(), "typeDict") : nullptr;
    if (!type) return;
    // A count the service leaves out keeps the last one known.
    auto count = [type](const char* name, uint8_t* last) {
        // Clamped before the narrowing cast: 300 becomes 255, where a bare cast to uint8_t would
        // wrap it to 44, and -1 becomes 0.
        if (auto n = type->getInt(name)) *last = uint8_t(std::clamp<int64_t>(*n, 0, 255));
    };
    count("Quayside", &dm->thqWifiClients);
    count("Bluetooth", &dm->thqBtClients);
    count("USB-Ethernet", &dm->thqUsbClients);
    WiFiLoggingPrint(kWiFiLogNotice, "%s: client count: WiFi %d, BT %d, USB %d \n", fn, int(dm->thqWifiClients),
                     int(dm->thqBtClients), int(dm->thqUsbClients));
    auto* counts = static_cast<uint8_t*>(std::malloc(3));
    if (!counts) return;
    // The order is Wi-Fi, Bluetooth, USB. The block carries no names or length, so position is all
    // that tells the counts apart.
    counts[0] = dm->thqWifiClients;
    counts[1] = dm->thqBtClients;
    counts[2] = dm->thqUsbClients;
    WiFiMetricsManagerSubmitHotspotTransportType(counts);
}

// Forces hosting on or off through the discovery switch. The return value is 0 on every path, so
// it tells the caller nothing about whether hosting changed; WiFiDeviceManagerGetTHQState does.
int32_t WiFiDeviceManagerSetTHQState(WiFiDeviceManager* dm, uint8_t enable, int32_t reason) {
    if (!dm) return 0;
    const bool on = enable != 0;
    if (on == dm->thqEnabled) {
        WiFiLoggingPrint(kWiFiLogNotice, "THQ is already %s\n", on ? "enabled" : "disabled");
        return 0;
    }
    if (on) {
        WiFiLoggingPrint(kWiFiLogNotice, "%s: Force THQ Service enable\n", __func__);
        WiFiDeviceManagerSetTHQDiscoveryState(dm, 1, 0, reason);
    } else {
        WiFiLoggingPrint(kWiFiLogNotice, "%s: Force THQ Service disable\n", __func__);
        // With stopNow at 0 this may arm the idle timer, and with stations associated it leaves
        // hosting up. The explicit stop that follows covers both: it tears hosting down at once
        // and parks the timer again, so the order of the two calls matters.
        WiFiDeviceManagerSetTHQDiscoveryState(dm, 0, 0, reason);
        __WiFiDeviceManagerStopTHQ(dm);
    }
    return 0;
}

// Turns discovery on or off and lets hosting follow. Enabling starts hosting if the sharing
// service is on. Disabling leaves hosting alone while stations are associated; otherwise it stops
// at once with stopNow, or after the idle timeout without it.
void WiFiDeviceManagerSetTHQDiscoveryState(WiFiDeviceManager* dm, uint8_t enable, uint8_t stopNow, int32_t reason) {
    if (!dm) return;
    dm->thqRequester = reason;
    // A reason of 0 clears the requester above but keeps the metric reason already noted, so a
    // pending session does not lose its cause.
    if (reason) dm->thqMetricReason = reason;
    if (!canHost(dm)) {
        // The metric is called with reason 0 because the real one was stored just above. Reason 5
        // ends here without a metric.
        if (reason != 5) __WiFiDeviceManagerRecordTHQSessionMetric(dm, 0, kTHQStatusUnsupported, 0, 0);
        return;
    }
    WiFiLoggingPrint(kWiFiLogNotice, "THQ Discovery %s\n", enable ? "enabled" : "disabled");
    // An idle timer left from an earlier disable must not fire now that discovery is wanted again.
    if (enable) parkTimer(dm);
    const bool sharing = __WiFiDeviceManagerGetTHQServiceState(dm);
    WiFiDeviceSetProperty(dm->device.get(), WiFiDeviceManagerGetInterfaceName(dm), "IO80211InterfaceTHQParams",
                          prim::dict({{"IO80211InterfaceEnableTHQDiscovery", enable != 0}}));
    // Must be set before the start below, which refuses a fresh start while this flag is 0.
    dm->thqDiscoveryEnabled = enable ? 1 : 0;
    if (enable) {
        if (sharing && !dm->thqEnabled) __WiFiDeviceManagerStartTHQ(dm);
        return;
    }
    if (!dm->thqEnabled || dm->thqAssociatedStations) return;
    if (stopNow) {
        if (dm->thqInRecovery) {
            // Recovery is dropped before stopping, so a later start takes the fresh path and not
            // the one that reuses a channel.
            dm->thqInRecovery = false;
            parkTimer(dm);
        }
        __WiFiDeviceManagerStopTHQ(dm);
    } else {
        WiFiLoggingPrint(kWiFiLogNotice, "%s: Starting THQ idle timer\n", "WiFiDeviceManagerSetTHQDiscoveryState");
        WiFiDeviceArmTimer(dm->thqTimer, kWiFiTHQIdleTimeout);
    }
}

// Decides whether hosting may start and hands over to the scan. The order of the tests is the
// policy: already running, start pending, service off, recovery with a known channel, not on the
// sharing screen, then a fresh scan. Three of the refusals end in a session metric; a pending
// start is just logged.
void __WiFiDeviceManagerStartTHQ(WiFiDeviceManager* dm) {
    if (!dm) return;
    // Stored first so that an attempt that goes on to the scan has its start time. A refusal that
    // records a status clears it again.
    if (const double now = timeOfDay(); now != 0) dm->thqMetricStartTime = now;
    if (dm->thqEnabled && !dm->thqInRecovery) {
        __WiFiDeviceManagerRecordTHQSessionMetric(dm, 0, kTHQStatusAlreadyEnabled, 0, 0);
        WiFiLoggingPrint(kWiFiLogNotice, "THQ is already enabled\n");
    } else if (dm->thqStartPending) {
        WiFiLoggingPrint(kWiFiLogNotice, "THQ start in pending\n");
    } else if (!__WiFiDeviceManagerGetTHQServiceState(dm)) {
        __WiFiDeviceManagerRecordTHQSessionMetric(dm, 0, kTHQStatusUserDisabled, 0, 0);
        WiFiLoggingPrint(kWiFiLogNotice, "User disabled THQ\n");
    } else if (dm->thqInRecovery && dm->thqChannel) {
        WiFiLoggingPrint(kWiFiLogNotice, "THQ in recovery. Using previously selected channel.\n");
        // Marks the start as pending, so another call that arrives before it is done stops at the
        // pending test and does not scan twice.
        dm->thqStartPending = 1;
        __WiFiDeviceManagerStartTHQScan(dm);
    } else if (!dm->thqDiscoveryEnabled) {
        WiFiLoggingPrint(kWiFiLogNotice, "Skip enabling THQ. Not on Internet Tethering screen.\n");
        __WiFiDeviceManagerRecordTHQSessionMetric(dm, 0, kTHQStatusNotOnScreen, 0, 0);
    } else {
        __WiFiDeviceManagerStartTHQScan(dm);
    }
}

// Tears hosting down in order: power assertion, DHCP service and session, network, then the flags
// and counters. Every part is tested on its own, so a half started session can be stopped too.
// Errors are logged and the teardown goes on.
void __WiFiDeviceManagerStopTHQ(WiFiDeviceManager* dm) {
    if (!dm) return;
    if (dm->thqPowerAssertion) {
        if (auto r = deviceports::releaseAssertion(dm->thqPowerAssertion); r != deviceports::kReturnSuccess)
            WiFiLoggingPrint(kWiFiLogError, "Stop THQ: Unable to release THQ PM Assertion error=%d\n", int(r));
        dm->thqPowerAssertion = 0;
    }
    if (dm->thqSession) {
        WiFiLoggingPrint(kWiFiLogNotice, "Stopping THQ session\n");
        // The session must still be attached for stopping the service and resetting the host
        // count, so detaching comes last and the pointer is cleared after it.
        if (int32_t err = _THQStopService(dm->thqSession, dm->thqServiceState))
            WiFiLoggingPrint(kWiFiLogError, "Unable to stop DHCP Service: %s\n", std::strerror(err));
        if (_THQSetHostCount(dm->thqSession, kTHQWiFiHostType, 0) != 0)
            WiFiLoggingPrint(kWiFiLogError, "%s: Error resetting THQ host count\n", "__WiFiDeviceManagerStopTHQ");
        if (int32_t err = _THQDetach(dm->thqSession))
            WiFiLoggingPrint(kWiFiLogError, "Unable to detach THQ session: %s\n", std::strerror(err));
        dm->thqSession = nullptr;
    }
    if (dm->thqNetwork) {
        WiFiLoggingPrint(kWiFiLogNotice, "Stopping THQ Network: %@\n", WiFiNetworkGetSSID(dm->thqNetwork.get()));
        // Moved into a local first, so the manager no longer refers to the network while it is
        // being stopped, and the local keeps it alive through the call.
        auto network = std::move(dm->thqNetwork);
        (void)WiFiDeviceManagerStopNetwork(dm, WiFiDeviceManagerGetInterfaceName(dm), network.get(), nullptr, nullptr);
    } else if (dm->thqStartPending == 2) {
        WiFiLoggingPrint(kWiFiLogNotice, "%s: THQ stopped while waiting for hostap. Stopping network.\n",
                         "__WiFiDeviceManagerStopTHQ");
        WiFiDeviceManagerStopWiFiDirectGroup(dm, WiFiDeviceManagerGetInterfaceName(dm), nullptr, nullptr, nullptr);
    }
    if (dm->thqEnabled) {
        dm->thqEnabled = false;
        WiFiLoggingPrint(kWiFiLogNotice, "Stopped Internet Connection Sharing over WiFi\n");
    }
    // Clearing the channel also closes the recovery path in the start function, which needs a
    // nonzero channel.
    dm->thqChannel = 0;
    dm->thqAssociatedStations = 0;
    dm->thqWifiClients = 0;
    parkTimer(dm);
    // Runs even if nothing was being hosted, so every stop of a valid manager triggers auto-join.
    __WiFiDeviceManagerRestartAutoJoinAfterHosting(dm);
}

// Collects one session's metric over several calls. Zero arguments mean "leave as is", and a
// status of 0 just stores the other values. The first nonzero status submits the record and resets
// the fields for the next session.
void __WiFiDeviceManagerRecordTHQSessionMetric(WiFiDeviceManager* dm, int32_t reason, int32_t status,
                                               double startTime, double endTime) {
    if (!dm) return;
    if (startTime != 0) dm->thqMetricStartTime = startTime;
    if (endTime != 0) dm->thqMetricEndTime = endTime;
    if (reason) dm->thqMetricReason = reason;
    if (!status) return;
    dm->thqMetricStatus = status;
    // Both ends are needed; otherwise the duration stays at the 0 left by the last reset. The
    // times are in seconds and the record is in milliseconds: start 100.0 and end 160.5 give 60.5,
    // sent as 60500.
    if (dm->thqMetricStartTime != 0 && dm->thqMetricEndTime != 0)
        dm->thqMetricDuration = dm->thqMetricEndTime - dm->thqMetricStartTime;
    const WiFiQRMSoftAPRecord record{static_cast<uint32_t>(dm->thqMetricReason),
                                     static_cast<uint32_t>(dm->thqMetricStatus), dm->thqMetricDuration * 1000};
    WiFiMetricsManagerSubmitSoftAPEvent(&record);
    dm->thqMetricReason = dm->thqMetricStatus = 0;
    dm->thqMetricDuration = dm->thqMetricStartTime = dm->thqMetricEndTime = 0;
}

// Reacts to a change of the sharing state: refreshes the counts, leaves the current network if
// clients are being served, starts or stops hosting, and triggers auto-join when the Wi-Fi link is
// free for it.
void __WiFiDeviceManagerDynamicStoreCallback(WiFiDeviceManager* dm) {
    if (!dm) {
        WiFiLoggingPrint(kWiFiLogError, "__WiFiDeviceManagerDynamicStoreCallback: manager reference is NULL\n");
        return;
    }
    if (!canHost(dm)) {
        WiFiLoggingPrint(kWiFiLogError, "__WiFiDeviceManagerDynamicStoreCallback: THQ not supported on device\n");
        __WiFiDeviceManagerRecordTHQSessionMetric(dm, kTHQReasonServiceOn, kTHQStatusUnsupported, 0, 0);
        return;
    }
    const bool on = __WiFiDeviceManagerGetTHQServiceState(dm);
    if (on) {
        WiFiDeviceManagerHotspotTransportTypeMetric(dm);
        Ref<WiFiNetwork> current;
        // USB clients are left out, so sharing to them alone keeps the current network. The
        // uint8_t counts are added as int, so 255 + 1 is 256 and does not wrap to 0.
        if (associated(dm, &current) && dm->thqWifiClients + dm->thqBtClients != 0) {
            WiFiLoggingPrint(kWiFiLogNotice, "THQ client count: wifi=%d bt=%d. Now disconnecting from %@\n",
                             int(dm->thqWifiClients), int(dm->thqBtClients), WiFiNetworkGetSSID(current.get()));
            WiFiDeviceManagerDisassociate(dm, dm->device.get(), 13);
        }
    } else {
        // Zeroed before the metric, because counts missing from the store keep their last value
        // and would otherwise be reported again after sharing ended.
        dm->thqWifiClients = dm->thqBtClients = dm->thqUsbClients = 0;
        WiFiDeviceManagerHotspotTransportTypeMetric(dm);
    }
    auto sameAs = [&](bool state) {
        WiFiLoggingPrint(kWiFiLogNotice, "THQ is already %s on %@\n", state ? "Enabled" : "Disabled",
                         WiFiDeviceGetHostApInterfaceName(dm->device.get()));
    };
    if (on == dm->thqServiceOn) {
        sameAs(on);
    } else {
        // The service's wish and actual hosting are tracked apart: thqServiceOn is what was asked
        // for, thqEnabled is whether hosting runs. They differ when a start was refused, for
        // example off the sharing screen.
        dm->thqServiceOn = on;
        if (on == dm->thqEnabled) {
            sameAs(on);
            return;
        }
        if (on) {
            WiFiLoggingPrint(kWiFiLogNotice, "THQ Enabled: Attempting to enable THQ Service\n");
            // Set directly because the start function records its refusals with reason 0, which
            // keeps this value.
            dm->thqMetricReason = kTHQReasonServiceOn;
            __WiFiDeviceManagerStartTHQ(dm);
        } else {
            WiFiLoggingPrint(kWiFiLogNotice, "THQ Disabled: Attempting to disable THQ Service\n");
            __WiFiDeviceManagerStopTHQ(dm);
        }
    }
    if (!on || dm->thqWifiClients + dm->thqBtClients == 0) WiFiDeviceManagerTriggerAutoJoin(dm, 2);
}

// Builds the hosted network's record around the fixed SSID, which the password functions use to
// reach the stored password. The caller owns the result and must adopt or release it. Null comes
// back for a null manager.
WiFiNetwork* __WiFiDeviceManagerCopyTHQNetworkRecord(WiFiDeviceManager* dm) {
    if (!dm) return nullptr;
    WiFiLoggingPrint(kWiFiLogNotice, "Preparing THQ Network Configuration Parameters\n");
    auto properties = prim::dict({{"AP_MODE_AUTH_LOWER", 1},
                                  {"AP_MODE_AUTH_UPPER", 8},
                                  {"AP_MODE_CYPHER_TYPE", 6},
                                  {"CHANNEL", int32_t(dm->thqChannel)},
                                  {"SSID_STR", kWiFiTHQNetworkSSID}});
    return WiFiNetworkCreate(nullptr, properties.get());
}

// Saves a new password and restarts hosting so that it takes effect. Returns 0 for a null manager,
// a null password or a failed save, and 1 otherwise, even if the start at the end is refused.
int32_t WiFiDeviceManagerSetTHQPassword(WiFiDeviceManager* dm, const prim::String* password) {
    const char* fn = "WiFiDeviceManagerSetThqPassword";
    auto record = Ref<WiFiNetwork>::adopt(__WiFiDeviceManagerCopyTHQNetworkRecord(dm));
    if (!record) {
        WiFiLoggingPrint(kWiFiLogNotice, "%s: error creating network struct\n", fn);
        return 0;
    }
    if (!password) return 0;
    auto stored = Ref<prim::String>::adopt(WiFiNetworkCopyPassword(record.get()));
    if (stored && stored->isEqual(*password)) {
        WiFiLoggingPrint(kWiFiLogNotice, "%s: new and current passwords are equal\n", fn);
    } else {
        if (!WiFiNetworkSetPassword(record.get(), password)) {
            WiFiLoggingPrint(kWiFiLogError, "Error saving password in credstore\n");
            return 0;
        }
        // Stopping clears thqEnabled, which makes the test below true and brings hosting back up
        // with the new password.
        if (stored && dm->thqServiceOn && dm->thqEnabled) {
            WiFiLoggingPrint(kWiFiLogNotice, "%s: Stopping THQ\n", fn);
            __WiFiDeviceManagerStopTHQ(dm);
        }
    }
    // Also reached with an unchanged password, so setting the same one again starts hosting if the
    // service is on but hosting is not.
    if (dm->thqServiceOn && !dm->thqEnabled) {
        WiFiLoggingPrint(kWiFiLogNotice, "%s: Starting THQ\n", fn);
        __WiFiDeviceManagerStartTHQ(dm);
    }
    return 1;
}

void WiFiDeviceManagerCopyTHQPassword(WiFiDeviceManager* dm, Ref<prim::String>* password) {
    const char* fn = "WiFiDeviceManagerCopyThqPassword";
    // Cleared first, so a caller never sees an old value when the record cannot be created.
    if (password) *password = nullptr;
    auto record = Ref<WiFiNetwork>::adopt(__WiFiDeviceManagerCopyTHQNetworkRecord(dm));
    if (!record) {
        WiFiLoggingPrint(kWiFiLogNotice, "%s: error creating network struct\n", fn);
        return;
    }
    auto stored = Ref<prim::String>::adopt(WiFiNetworkCopyPassword(record.get()));
    if (!stored) WiFiLoggingPrint(kWiFiLogError, "%s: Error reading tethering password\n", fn);
    if (password) *password = std::move(stored);
}

// Reads the sharing state without touching a manager. Without a numeric State the default result
// is returned. Unlike the metric above, a missing or negative count becomes 0 here instead of
// keeping the last one; 300 becomes 255.
WiFiTHQSharingState __WiFiDeviceManagerParseTHQSharingState(const prim::Value* value) {
    WiFiTHQSharingState state;
    auto* dict = dynamic_cast<const prim::Dictionary*>(value);
    auto number = dict ? dict->getInt("State") : std::nullopt;
    if (!number) return state;
    state.valid = true;
    state.on = *number == kTHQStateOn;
    auto hosts = dict->getDict("Hosts");
    auto type = hosts ? hosts->getDict("Type") : nullptr;
    auto count = [&](const char* name) -> uint8_t {
        auto n = type ? type->getInt(name) : std::nullopt;
        return n && *n > 0 ? uint8_t(std::min<int64_t>(*n, 255)) : 0;
    };
    state.wifiClients = count("Quayside");
    state.btClients = count("Bluetooth");
    state.usbClients = count("USB-Ethernet");
    return state;
}

uint8_t WiFiDeviceManagerGetTHQState(const WiFiDeviceManager* dm) { return dm && dm->thqEnabled ? 1 : 0; }
uint8_t WiFiDeviceManagerGetTHQStationCount(const WiFiDeviceManager* dm) { return dm ? dm->thqAssociatedStations : 0; }
uint8_t WiFiDeviceManagerGetTHQDiscoveryState(const WiFiDeviceManager* dm) { return dm ? dm->thqDiscoveryEnabled : 0; }

void __WiFiDeviceManagerRestartAutoJoinAfterHosting(WiFiDeviceManager* dm) {
    // Set before the call so that the trigger is in place when auto-join runs. There is no null
    // check: the manager must be valid, as it is when the stop function calls this.
    dm->autoJoinTrigger = 13; // THQEvent
    WiFiDeviceManagerTriggerAutoJoin(dm, 2);
}
