// GNTSystem: starts the shell's services in their order, runs the 300 s
// inactivity timer, and is the one way out of the diagnostics mode: the
// check-out, which gives the user's Wi-Fi power back and asks the platform
// to reboot or power off.
#pragma once

#include <memory>

#include "diagmode/shell/gnt_server.h"
#include "platform/keepalivelink/keepalivelink.h"

namespace gantry {

class GNTWiFiManager;

class GNTSystem : public GNTSystemServicesServerDelegate, public std::enable_shared_from_this<GNTSystem> {
public:
    // The persistent timer's service identifier and interval.
    static constexpr const char* kInactivityTimerIdentifier = "com.corvex.Gantry.inactivitytimer";
    static constexpr double kInactivityTimeout = 300;

    GNTSystem();
    ~GNTSystem() override;

    // Starts the services (main thread).
    void start();

    // Every way out ends here: the user's Wi-Fi power is restored (on the
    // main thread, before anything else), then the platform is asked to
    // reboot (YES) or power off (NO). Callable from any thread.
    static void checkoutAndReboot(bool reboot);
    static void _checkOutUserSettings();

    // The service's exit request (already on the main queue).
    void exitRequestedWithServer(GNTServer& server) override;

    GNTWiFiManager& wifiManager() const { return *wifiManager_; }
    const tessel::keepalivelink::PCPersistentTimerPtr& inactivityTimer() const { return inactivityTimer_; }

    // Whether a check-out asked the platform to shut down in this process,
    // and (tests only) forgetting it.
    static bool checkedOut();
    static void resetCheckOutForTesting();

    void _registerForNotifications();
    void _startInactivityTimer();
    void _stopInactivityTimerNotification();
    void _stopInactivityTimer();
    void _inactivityTimerFired();

private:
    GNTWiFiManager* wifiManager_;
    tessel::keepalivelink::PCPersistentTimerPtr inactivityTimer_;
};
using GNTSystemPtr = std::shared_ptr<GNTSystem>;

} // namespace gantry
