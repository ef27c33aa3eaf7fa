// The daemon's one entry to the phone's telephony. Whoever cares about
// calls, the operator, the registration, the signal or the transmitter
// registers a listener (on the telephony queue); the monitor owns the
// telephony adapter exactly while it has listeners, fans each of the
// adapter's events out to them in registration order, and passes the
// hands-free gateway's commands and queries through to the adapter.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "bluetooth/server/services/telephony/call_info.h"
#include "bluetooth/server/core/listener_list.h"
#include "bluetooth/server/services/telephony/bd_registration_status.h"
#include "bluetooth/server/services/telephony/telephony_delegate.h"

namespace kelp {

class TelephonyAdapter;

class TelephonyEventListener {
public:
    // A call changed; the monitor's calls are already updated. The
    // identifier may be null.
    virtual void callStatusChanged(const GndUUIDRef& identifier) { (void)identifier; }
    virtual void operatorStatusChanged() {}
    virtual void wirelessTechnologyChanged() {}
    virtual void registrationStatusChanged() {}
    virtual void signalStrengthChanged(uint8_t bars) { (void)bars; }
    // True while the cellular transmitter is on.
    virtual void transmitStateChanged(bool on) { (void)on; }

protected:
    // Registrants remove themselves before they go away; nobody deletes
    // through this interface.
    ~TelephonyEventListener() = default;
};

class TelephonyMonitor final : public telephony::Delegate, public ListenerListOwner<TelephonyEventListener> {
public:
    static TelephonyMonitor* instance();

    // The daemon's start and stop sequence: they carry the metrics
    // reporter's and leave the monitor's own state alone.
    void start();
    void stop();

    // Both on the telephony queue, never from one of its callbacks' hops.
    void addListener(TelephonyEventListener* listener);
    void removeListener(TelephonyEventListener* listener);
    bool hasAdapter() const;

    // Pass-through to the adapter; without one (no listener registered)
    // codes are 2, the bool true and the objects absent.
    bool supports3WC();
    int32_t answerIncomingCall(std::string uid);
    int32_t rejectIncomingCall();
    int32_t hangupActiveCall();
    int32_t releaseHeldCalls();
    int32_t releaseActiveCalls(std::string uid);
    int32_t holdActiveCalls(std::string uid);
    int32_t addHeldCall();
    int32_t releaseCall(const GndUUIDRef& identifier);
    int32_t privateConference(const GndUUIDRef& identifier);
    int32_t dialNumber(const PhoneNumber& number, std::string uid);
    int32_t redialLastNumber(std::string uid);
    int32_t sendDTMFTone(char key);
    int32_t addVirtualCall();
    int32_t removeVirtualCall();
    int32_t getCurrentCalls(CallList* calls);
    int32_t getOperatorStatus(OperatorStatus* status);
    BDRegistrationStatusRef getRegistrationStatus();
    // Mode 0: bars; 1: bars times 20.
    int32_t getSignalStrength(int32_t* strength, int32_t mode);
    int32_t getSubscriberNumber(PhoneNumber* number);
    int32_t getMobileSubscriberIdentity(std::string* imsi);
    int32_t getMobileEquipmentIdentity(std::string* imei);
    // The ISO code of the registered network's country.
    std::optional<std::string> getCountryCode();
    int32_t getTransmitState(bool* on);

    // The adapter's events (on the telephony queue).
    void callStatusChanged(const GndUUIDRef& identifier) override;
    void operatorStatusChanged() override;
    void wirelessTechnologyChanged() override;
    void registrationStatusChanged() override;
    void signalStrengthChanged(uint8_t bars) override;
    void transmitStateChanged(bool on) override;

private:
    TelephonyMonitor() : listeners_(this) {}
    ~TelephonyMonitor() override = default;

    void firstListenerAdded(MonitoredListenerList<TelephonyEventListener>* list) override;
    void lastListenerRemoved(MonitoredListenerList<TelephonyEventListener>* list) override;
    std::shared_ptr<TelephonyAdapter> adapter() const;

    MonitoredListenerList<TelephonyEventListener> listeners_;
    mutable std::mutex adapterLock_;
    std::shared_ptr<TelephonyAdapter> adapter_;
    // The adapter of the last listener's removal, destroyed once the list's
    // lock is released (its end waits for the telephony queue).
    std::shared_ptr<TelephonyAdapter> retired_;
};

// Makes the stack manager follow the cellular transmitter as its call state
// (SetTransmitStateSource, core/stack_manager.h); kelpd does it at start-up.
void InstallStackTransmitState();

} // namespace kelp
