// A device manager without a driver for the checks over stored histories:
// its sets empty, the default background-scan thresholds, a device whose
// capabilities a test chooses (68: RSSI gating), and entries aged by the
// seconds given.
#pragma once

#include <gtest/gtest.h>

#include <initializer_list>
#include <string>

#include "platform/primlib/values.h"
#include "wifi/daemon/devicemanager/autojoin/wifi_autojoin.h"
#include "wifi/daemon/devicemanager/wifi_device_manager.h"
#include "wifi/daemon/wifi_device.h"
#include "wifi/daemon/wifi_logging.h"
#include "wifi/daemon/wifi_network.h"

namespace histtest {

using namespace tessel;
using prim::Array;
using prim::Dictionary;
using prim::Ref;

// Timestamps in the stored entries use this same scale in seconds, so an age is subtracted from it
// directly.
inline double now() { return prim::Date::now()->secondsSinceReferenceDate(); }
// Searches the whole buffer, not just the latest line. Constructing a Manager resets the buffer,
// so a test that builds one per case cannot match a line left by an earlier case.
inline bool logHas(const std::string& text) { return WiFiLoggingCopyBufferText().find(text) != std::string::npos; }

// A problematic-state entry `age` seconds old.
inline Ref<prim::Value> entry(int reason, double age, int data = 0) {
    // The time is fixed when the entry is built, so it grows slightly older while a test runs.
    // Ages near a limit therefore need a margin, such as 3540 and 3660 around one hour.
    return prim::dict({{"problematicStateEntryReason", reason},
                       {"problematicStateEntryReasonData", data},
                       {"problematicStateEntryTimestamp", now() - age}});
}
// A blacklisting record `age` seconds before `at`.
inline Ref<prim::Value> record(int reason, double at, double age) {
    // The caller supplies the base time, so a test can later compare the stored time exactly with
    // at - age.
    return prim::dict({{"bgScanBlacklistingTimeStamp", at - age},
                       {"bgScanBlacklistingReason", WiFiBGScanBlacklistTriggerReasonName(reason)},
                       {"bgScanBlacklistingReasonNum", reason}});
}

// An rssi of 0 means that no RSSI property is set, and null entries leave the network without a
// history.
inline Ref<WiFiNetwork> network(const std::string& ssid, Ref<Array> entries = nullptr, int rssi = 0) {
    auto properties = prim::dict({{"SSID_STR", ssid}});
    if (rssi) properties->set("RSSI", rssi);
    auto n = Ref<WiFiNetwork>::adopt(WiFiNetworkCreate(nullptr, properties.get()));
    if (entries) WiFiNetworkSetProperty(n.get(), "problematicState", entries.get());
    return n;
}

// The network with one property more.
inline Ref<WiFiNetwork> with(Ref<WiFiNetwork> n, const char* key, Ref<prim::Value> value) {
    // Changes the given network in place and returns the same object, so calls can be nested
    // inside an expression.
    WiFiNetworkSetProperty(n.get(), key, value.get());
    return n;
}

// Gives null both for a missing property and for a value of another type. The pointer is not
// owning, so fetch it again after a call that may replace the array.
inline Array* arrayOf(const WiFiNetwork* n, const char* key) {
    return dynamic_cast<Array*>(WiFiNetworkGetProperty(n, key));
}

struct Manager {
    explicit Manager(std::initializer_list<int> capabilities = {}) {
        // The loop goes over addresses so that it assigns the members themselves, and each one
        // gets an array of its own.
        for (auto* list : {&dm->problematicNetworks, &dm->potentiallyProblematicNetworks, &dm->userCanceledNetworks,
                           &dm->bgScanBlacklist, &dm->potentialBgScanBlacklist, &dm->broadcastNetworks,
                           &dm->directedNetworks, &dm->disabledNetworks})
            *list = Array::make();
        dm->missingPasswordNetworks = Dictionary::make();
        dm->lqaManager = prim::make<WiFiLQAMgr>();
        WiFiLQAMgrSetDefaultConfig(dm->lqaManager.get()); // as creation leaves it
        WiFiDeviceManagerSetBGScanBlacklistThresholds(dm.get());
        dm->signalStrengthThreshold = -80;
        auto caps = Array::make();
        // With no capabilities given the array exists but is empty, so gating is off unless a test
        // passes 68.
        for (int c : capabilities) caps->append(prim::num(c));
        dm->device = Ref<WiFiDevice>::adopt(new WiFiDevice);
        dm->device->controllerProperties = prim::dict({{"deviceCapabilities", caps}});
        // Comes last so that anything logged during the setup above is dropped before the test's
        // own calls.
        WiFiLoggingResetBuffer();
    }
    WiFiDeviceManager* operator->() const { return dm.get(); }
    WiFiDeviceManager* get() const { return dm.get(); }
    // The initializer runs before the constructor body, which already relies on dm being set.
    Ref<WiFiDeviceManager> dm = prim::make<WiFiDeviceManager>();
};

} // namespace histtest
