// The LE audio service in the service manager: its only profile is the LE
// audio profile, and it is never connected through the service manager
// (the earpieces start their sessions), so every device is recorded as not
// supporting it. Its work queue runs the profile's timers.
#pragma once

#include "bluetooth/server/services/service.h"

namespace kelp {

class LEAService : public Service {
public:
    static LEAService* instance();
    ~LEAService() override;

    void updateServiceSupport(Device* device) override;

private:
    LEAService();
};

} // namespace kelp
