// How the telephony adapter reports what it learns of the phone: six
// events, always made on the telephony queue. The telephony monitor
// implements it.
#pragma once

#include <cstdint>

#include "bluetooth/server/services/telephony/call_info.h"

namespace kelp::telephony {

class Delegate {
public:
    // The adapter's call list is already updated; `identifier` may be null.
    virtual void callStatusChanged(const GndUUIDRef& identifier) = 0;
    virtual void operatorStatusChanged() = 0;
    virtual void wirelessTechnologyChanged() = 0;
    virtual void registrationStatusChanged() = 0;
    virtual void signalStrengthChanged(uint8_t bars) = 0;
    virtual void transmitStateChanged(bool on) = 0;

protected:
    ~Delegate() = default;
};

// Results of the adapter's commands and queries.
enum TelephonyResult : int32_t {
    kTelephonyDone = 0,
    kTelephonyRefused = 2,       // refused, unsupported by the call, or not available
    kTelephonyNoCallInState = 13,
    kTelephonyHistoryEmpty = 14, // no outgoing call to redial
    kTelephonyNoSuchCall = 15,   // unknown call, not conferenced, virtual call present or absent
};

} // namespace kelp::telephony
