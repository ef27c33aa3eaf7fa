// The telephony monitor's handle on the platform's telephony: it owns the
// Communicator, made with the monitor as its delegate, for exactly as long
// as the monitor has listeners, and forwards the monitor's commands and
// queries to it.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "bluetooth/server/services/telephony/communicator.h"

namespace kelp {

class TelephonyAdapter {
public:
    explicit TelephonyAdapter(telephony::Delegate* delegate);
    // Invalidates the Communicator: once this returns, the delegate hears
    // nothing more.
    virtual ~TelephonyAdapter();
    TelephonyAdapter(const TelephonyAdapter&) = delete;
    TelephonyAdapter& operator=(const TelephonyAdapter&) = delete;

    virtual bool supports3WC();
    virtual int32_t answerIncomingCall(std::string uid);
    virtual int32_t rejectIncomingCall();
    virtual int32_t hangupActiveCall();
    virtual int32_t releaseHeldCalls();
    virtual int32_t releaseActiveCalls(std::string uid);
    virtual int32_t holdActiveCalls(std::string uid);
    virtual int32_t addHeldCall();
    virtual int32_t releaseCall(const GndUUIDRef& identifier);
    virtual int32_t privateConference(const GndUUIDRef& identifier);
    virtual int32_t dialNumber(const PhoneNumber& number, std::string uid);
    virtual int32_t redialLastNumber(std::string uid);
    virtual int32_t sendDTMFTone(char key);
    virtual int32_t enableEchoCancellationNoiseReduction(bool enable);
    virtual int32_t addVirtualCall();
    virtual int32_t removeVirtualCall();
    virtual int32_t getCurrentCalls(CallList* calls);
    virtual int32_t getOperatorStatus(OperatorStatus* status);
    virtual BDRegistrationStatusRef getRegistrationStatus();
    // Mode 0: bars; 1: bars times 20.
    virtual int32_t getSignalStrength(int32_t* strength, int32_t mode);
    virtual int32_t getSubscriberNumber(PhoneNumber* number);
    virtual int32_t getMobileSubscriberIdentity(std::string* imsi);
    virtual int32_t getMobileEquipmentIdentity(std::string* imei);
    virtual std::optional<std::string> getCountryCode();
    virtual int32_t getTransmitState(bool* on);

    const std::shared_ptr<Communicator>& communicator() const { return communicator_; }

private:
    std::shared_ptr<Communicator> communicator_;
};

} // namespace kelp
