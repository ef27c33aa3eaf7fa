// MFPowerController: named power assertions that keep work going while the
// device would sleep, and the battery-saver state. A stand-in that counts
// assertions in the process; tests set the battery-saver state.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <string>

namespace tessel::mail {

class MFPowerController {
public:
    static MFPowerController& sharedInstance();

    // Assertions nest: each retain needs one release.
    void retainAssertionWithIdentifier(const std::string& identifier);
    void releaseAssertionWithIdentifier(const std::string& identifier);
    int assertionCountForIdentifier(const std::string& identifier) const;
    bool isHoldingAssertion() const;

    // An event of the mail application's energy use for the platform's
    // power log (category kMFEnergyLedgerCategory).
    static constexpr int64_t kMFEnergyLedgerCategory = 58;
    void logEnergyLedgerEvent(const std::string& name, const std::map<std::string, int64_t>& data);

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

} // namespace tessel::mail
