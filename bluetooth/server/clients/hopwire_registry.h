// The Hopwire services of the LE client interfaces.
#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "platform/hopwire/hopwire.h"

namespace kelp {

class HopwireServiceRegistry {
public:
    static HopwireServiceRegistry* instance();

    static constexpr const char* kAttService = "com.corvex.server.bluetooth.le.att.hopwire";
    static constexpr const char* kPipeService = "com.corvex.server.bluetooth.le.pipe.hopwire";
    static constexpr const char* kGeneralService = "com.corvex.server.bluetooth.general.hopwire";

    // Creates the three listeners (those not yet made); true only when all
    // three exist.
    bool start();
    tessel::hopwire::ListenerPtr listener(const std::string& name) const;

private:
    HopwireServiceRegistry() = default;
    mutable std::mutex mu_;
    std::map<std::string, tessel::hopwire::ListenerPtr> listeners_;
};

} // namespace kelp
