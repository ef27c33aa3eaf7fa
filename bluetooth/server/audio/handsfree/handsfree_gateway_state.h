// The hands-free gateway's telephony snapshot: the calls, the indicator
// values the units are shown, the ring information, the virtual call flags
// and a SCO route change held back until a unit's audio link is down.
// Plain records: the gateway creates them and fills them in.
//
// The record's own mutex guards only `calls` and `callSetup`; every other
// field is read and written under the gateway's mutex.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "bluetooth/server/services/telephony/call_info.h"
#include "bluetooth/server/services/telephony/phone_number.h"
#include "bluetooth/server/core/sync.h"
#include "bluetooth/server/services/telephony/bd_registration_status.h"

namespace kelp {

// A SCO route change the gateway holds until the unit's audio link is down.
struct PendingScoRouteChange {
    uint32_t dataSource = 0; // four-character code
    uint32_t routeReason = 0; // four-character code
    uint32_t sampleRate = 0; // Hz
    uint16_t handle = 0;
};

// Indicator values as the log lines name them.
const char* HeldStatusText(int32_t heldStatus);
const char* CallSetupText(int32_t callSetup);

class HandsfreeGatewayState {
public:
    // ---- calls and callSetup, under the record's mutex ----
    CallList calls();
    void setCalls(const CallList& calls);
    // Replaces the list only when the new one differs; true when they were equal.
    bool setCallsIfDifferent(const CallList& calls);
    int32_t callSetup();
    void setCallSetup(int32_t value);
    // Without the lock: the callers are on the telephony queue.
    bool isCallSetup(int32_t value) const { return callSetup_ == value; }

    // The call list's queries, on `calls` without the lock.
    bool hasIncoming() const { return calls_.hasIncoming(); }
    bool hasWaiting() const { return calls_.hasWaiting(); }
    bool hasAlerting() const { return calls_.hasAlerting(); }
    bool hasDialing() const { return calls_.hasDialing(); }
    uint32_t activeCount() const { return calls_.activeCount(); }
    uint32_t outgoingCount() const { return calls_.outgoingCount(); }
    uint32_t heldCount() const { return calls_.heldCount(); }

    uint16_t agFeatures() const { return agFeatures_; }
    void setAgFeatures(uint16_t v) { agFeatures_ = v; }
    uint8_t holdFeatures() const { return holdFeatures_; }
    void setHoldFeatures(uint8_t v) { holdFeatures_ = v; }

    int32_t operatorMode() const { return operatorMode_; }
    const std::string& operatorName() const { return operatorName_; }
    void setOperator(int32_t mode, const std::string& name) {
        operatorMode_ = mode;
        operatorName_ = name;
    }

    const BDRegistrationStatusRef& registrationStatus() const { return registrationStatus_; }
    void setRegistrationStatus(BDRegistrationStatusRef status) { registrationStatus_ = std::move(status); }
    // The service and roam indicators: false without a stored status.
    bool hasService() const { return registrationStatus_ && registrationStatus_->service(); }
    bool isRoaming() const { return registrationStatus_ && registrationStatus_->roaming(); }

    uint8_t signalLevel() const { return signalLevel_; }
    void setSignalLevel(uint8_t v) { signalLevel_ = v; }
    uint8_t batteryLevel() const { return batteryLevel_; }
    void setBatteryLevel(uint8_t v) { batteryLevel_ = v; }
    bool callPresent() const { return callPresent_; }
    void setCallPresent(bool v) { callPresent_ = v; }
    int32_t heldStatus() const { return heldStatus_; }
    void setHeldStatus(int32_t v) { heldStatus_ = v; }

    const CallList& sentCalls() const { return sentCalls_; }
    void setSentCalls(const CallList& calls) { sentCalls_ = calls; }

    bool virtualCallActive() const { return virtualCallActive_; }
    void setVirtualCallActive(bool v) { virtualCallActive_ = v; }
    bool leavingVirtualCall() const { return leavingVirtualCall_; }
    void setLeavingVirtualCall(bool v) { leavingVirtualCall_ = v; }
    bool ignoreChup() const { return ignoreChup_; }
    void setIgnoreChup(bool v) { ignoreChup_ = v; }

    // ---- ring information ----
    int32_t ringType() const { return ringType_; }
    // The dial string of the ringing number (up to a pause or wait).
    std::string ringNumber() const { return ringNumber_.dialString(); }
    const PhoneNumber& ringPhoneNumber() const { return ringNumber_; }
    const std::string& ringName() const { return ringName_; }
    void setRing(const PhoneNumber& number, const std::string& name, int32_t type);
    void resetRing();

    // ---- the held-back SCO route change; a new one replaces the old ----
    void setPendingScoRouteChange(std::unique_ptr<PendingScoRouteChange> change) {
        pendingScoRouteChange_ = std::move(change);
    }
    const PendingScoRouteChange* pendingScoRouteChange() const { return pendingScoRouteChange_.get(); }
    // Hands the change over (and forgets it); none when none is held.
    std::unique_ptr<PendingScoRouteChange> takePendingScoRouteChange() { return std::move(pendingScoRouteChange_); }
    void clearPendingScoRouteChange() { pendingScoRouteChange_.reset(); }

private:
    Mutex mutex_;
    CallList calls_;
    uint16_t agFeatures_ = 0;
    uint8_t holdFeatures_ = 0;
    int32_t operatorMode_ = 0;
    std::string operatorName_;
    BDRegistrationStatusRef registrationStatus_;
    uint8_t signalLevel_ = 0;
    uint8_t batteryLevel_ = 0;
    bool callPresent_ = false;
    int32_t callSetup_ = 0;
    int32_t heldStatus_ = 0;
    CallList sentCalls_;
    bool virtualCallActive_ = false;
    int32_t ringType_ = 0;
    PhoneNumber ringNumber_;
    std::string ringName_;
    bool leavingVirtualCall_ = false;
    bool ignoreChup_ = false;
    std::unique_ptr<PendingScoRouteChange> pendingScoRouteChange_;
};

} // namespace kelp
