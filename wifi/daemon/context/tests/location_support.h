// Test drivers of the location manager: they speak to the positioning
// service as the device would and run the interaction thread's run loop
// (the test's main thread) until the manager has heard it. Call them on
// the main thread.
#pragma once

#include "platform/geoposition/location_manager.h"
#include "platform/runloop/runloop.h"
#include "wifi/daemon/context/wifi_location_manager.h"

// Runs what the interaction thread has been handed so far.
inline void WiFiLocationTestSettle() {
    bool ran = false;
    auto& main = tessel::runloop::RunLoop::main();
    main.perform([&ran] { ran = true; });
    main.runUntil([&ran] { return ran; }, std::chrono::seconds(5));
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
