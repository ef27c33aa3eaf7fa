// Test drivers of the location manager: they speak to the positioning
// service as the device would and run the interaction thread's run loop
// (the test's main thread) until the manager has heard it. Call them on
// the main thread.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <memory>

#include "platform/geoposition/location_manager.h"
#include "platform/runloop/runloop.h"
#include "wifi/daemon/context/wifi_location_manager.h"

// Runs what the interaction thread has been handed so far. The bound only
// ends a hang (a loaded machine can hold the loop for seconds); the flag is
// shared because a block that never ran still runs after we gave up.
inline void WiFiLocationTestSettle() {
    auto ran = std::make_shared<bool>(false);
    auto& main = tessel::runloop::RunLoop::main();
    main.perform([ran] { *ran = true; });
    if (!main.runUntil([&ran] { return *ran; }, std::chrono::seconds(60)))
        ADD_FAILURE() << "the interaction thread's run loop never ran what it was handed";
}

// The user's choice for the daemon's bundle; authorising starts passive updates.
inline void WiFiLocationTestAuthorize(bool authorized) {
    WiFiLocationTestSettle();
    namespace geo = tessel::geoposition;
    geo::positioning::setAuthorizationStatus(kWiFiLocationEffectiveBundle,
                                             authorized ? geo::kAuthorizationStatusAuthorizedAlways
                                                        : geo::kAuthorizationStatusDenied);
    WiFiLocationTestSettle();
}

// A fix of the device, as every updating manager hears it (none hears it
// unless authorised). Null: `manager` forgets its latest location.
inline void WiFiLocationTestReport(WiFiLocationManager* manager, const WiFiLocation* location) {
    WiFiLocationTestSettle();
    if (!location) {
        if (manager) manager->clearLatestLocationForTesting();
        return;
    }
    tessel::geoposition::positioning::reportLocation(location->position);
    WiFiLocationTestSettle();
}

// Whether any manager of the daemon's bundle now asks for a fix of this accuracy.
inline bool WiFiLocationTestRequested(double accuracy) {
    WiFiLocationTestSettle();
    for (const auto& r : tessel::geoposition::positioning::requests())
        if (r.bundle == kWiFiLocationEffectiveBundle && r.updating && r.desiredAccuracy == accuracy) return true;
    return false;
}
