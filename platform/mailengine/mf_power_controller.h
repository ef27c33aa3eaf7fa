// MFPowerController: named power assertions that keep work going while the
// device would sleep, and the battery-saver state. A stand-in that counts
// assertions in the process; tests set the battery-saver state.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <string>

#include "platform/dispatch/dispatch.h"
#include "platform/primlib/values.h"

namespace tessel::mail {

// The category under which mail's events reach the power log.
inline constexpr int64_t kMFPowerLogMailCategory = 33;

class MFPowerController {
public:
    static MFPowerController& sharedInstance();

    // Posts one event to the platform's power log (EnergyLedger) under the
    // mail category. Fire and forget: an event that cannot be stored is
    // dropped, so callers never wait on the ledger.
    static void powerLog(const std::string& eventName, const prim::Ref<prim::Dictionary>& payload);

    // Assertions nest: each retain needs one release.
    void retainAssertionWithIdentifier(const std::string& identifier);
    void releaseAssertionWithIdentifier(const std::string& identifier);
    int assertionCountForIdentifier(const std::string& identifier) const;
    bool isHoldingAssertion() const;

    // On external power: the device's own battery (a published power source
    // of type "InternalBattery") says "AC Power"; a device that publishes
    // no battery runs on fixed power and is always plugged in.
    bool isPluggedIn() const;
    // Observers of the power state: called on a queue of the controller
    // with isPluggedIn() whenever the power sources change. The token
    // removes one; after removal it is not called again.
    int addPowerObserver(std::function<void(bool pluggedIn)> observer);
    void removePowerObserver(int token);

    void startListeningForBatterySaverNotifications();
    bool isListeningForBatterySaverNotifications() const;
    bool isBatterySaverModeEnabled() const;
    // Reported to the listener only once listening has started.
    void setBatterySaverModeEnabled(bool enabled);
    void setBatterySaverChangeHandler(std::function<void(bool enabled)> handler);

private:
    MFPowerController() = default;
    mutable std::mutex mutex_;
    std::map<std::string, int> assertions_;
    bool listening_ = false;
    bool batterySaver_ = false;
    std::function<void(bool)> handler_;
    std::map<int, std::function<void(bool)>> powerObservers_;
    int nextPowerObserver_ = 1;
    int sourcesToken_ = 0; // the power-source notification, once observed
};

// The system's sleep and wake as the application hears them: systemWillSleep
// before the system sleeps (the sleep waits until it returns), systemDidWake
// once the system has powered on again.
struct MFPowerObserverCallbacks {
    std::function<void()> systemWillSleep;
    std::function<void()> systemDidWake;
};
// Registers the callbacks with the system's power messages, delivered on
// `queue`. Answers a token for MFUnregisterPowerObserver; 0 when the power
// service cannot be reached or no queue is given.
int MFRegisterPowerObserver(dispatch::QueuePtr queue, MFPowerObserverCallbacks callbacks);
// After it returns no callback of the registration starts.
void MFUnregisterPowerObserver(int token);

} // namespace tessel::mail
