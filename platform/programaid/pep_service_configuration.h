// ProgramAid's service configuration (stand-in): the network defaults each
// application registers for itself, kept in the preferences domain
// "com.corvex.programaid.networkdefaults" under TESSEL_ROOT, one entry per
// application identifier, so that the network services read them from any
// process.
#pragma once

#include <optional>
#include <string>

#include "platform/primlib/values.h"

namespace tessel::programaid {

inline constexpr const char* kPEPNetworkDefaultsDomain = "com.corvex.programaid.networkdefaults";

class PEPServiceConfiguration {
public:
    static PEPServiceConfiguration& sharedInstance();

    // Registers (again) the application's network defaults: its entry
    // holds the date of the registration. False when the identifier is
    // empty or the entry cannot be written.
    bool registerNetworkDefaultsForAppID(const std::string& appID);
    // The date of the application's last registration, as stored; null
    // when it never registered.
    prim::Ref<prim::Date> networkDefaultsRegistrationDateForAppID(const std::string& appID) const;

private:
    PEPServiceConfiguration() = default;
};

} // namespace tessel::programaid
