// MFPowerController: named power assertions that keep work going while the
// device would sleep, and the battery-saver state. A stand-in that counts
// assertions in the process; an assertion held past its allowance expires,
// as the system takes back one that was never released. Tests set the
// battery-saver state.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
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

    // An identifier held without a break for the allowance (30 s unless set
    // otherwise; the value when it was first retained counts) expires: it is
    // no longer held, its holders' later releases are absorbed, and the
    // expiry observers hear of it on their queues.
    void setAssertionAllowance(double seconds);
    double assertionAllowance() const;
    int addAssertionExpiryObserver(dispatch::QueuePtr queue, std::function<void(const std::string& identifier)> observer);
    // After it returns no call of the observer starts.
    void removeAssertionExpiryObserver(int token);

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
    void expireAssertion(const std::string& identifier, uint64_t generation);

    struct Held {
        int count = 0;
        uint64_t generation = 0;
    };
    std::map<std::string, Held> assertions_;
    // Releases still owed by the holders of an expired assertion.
    std::map<std::string, int> expiredReleases_;
    uint64_t nextGeneration_ = 1;
    double allowance_ = 30.0;
    struct ExpiryObserver {
        dispatch::QueuePtr queue;
        std::function<void(const std::string&)> observer;
        std::shared_ptr<std::atomic<bool>> live;
    };
    std::map<int, ExpiryObserver> expiryObservers_;
    int nextExpiryObserver_ = 1;
    bool listening_ = false;
    bool batterySaver_ = false;
    std::function<void(bool)> handler_;
    std::map<int, std::function<void(bool)>> powerObservers_;
    int nextPowerObserver_ = 1;
    int sourcesToken_ = 0; // the power-source notification, once observed
};

// The system's sleep and wake as the application hears them: systemWillSleep
// before the system sleeps (the sleep waits until it returns), systemDidWake
// once the system has powered on again, assertionDidExpire when one of the
// process's power assertions expired.
struct MFPowerObserverCallbacks {
    std::function<void()> systemWillSleep;
    std::function<void()> systemDidWake;
    std::function<void()> assertionDidExpire;
};
// Registers the callbacks with the system's power messages, delivered on
// `queue`. Answers a token for MFUnregisterPowerObserver; 0 when the power
// service cannot be reached or no queue is given.
int MFRegisterPowerObserver(dispatch::QueuePtr queue, MFPowerObserverCallbacks callbacks);
// After it returns no callback of the registration starts.
void MFUnregisterPowerObserver(int token);

} // namespace tessel::mail
