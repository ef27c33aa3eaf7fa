// The telephony monitor's handle on the platform's telephony: it owns the
// Communicator, made with the monitor as its delegate, for exactly as long
// as the monitor has listeners, and forwards the monitor's commands and
// queries to it.
#pragma once

#include <memory>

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

    const std::shared_ptr<Communicator>& communicator() const { return communicator_; }

private:
    std::shared_ptr<Communicator> communicator_;
};

} // namespace kelp
