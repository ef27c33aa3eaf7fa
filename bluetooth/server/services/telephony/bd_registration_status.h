// The phone's network registration as the adapter last read it.
#pragma once

#include <memory>
#include <string>

namespace kelp {

class BDRegistrationStatus {
public:
    BDRegistrationStatus(bool service, bool roaming) : service_(service), roaming_(roaming) {}

    // Registered on a network, home or roaming.
    bool service() const { return service_; }
    bool roaming() const { return roaming_; }
    bool isEqual(const BDRegistrationStatus* other) const;
    std::string description() const;

private:
    bool service_;
    bool roaming_;
};

using BDRegistrationStatusRef = std::shared_ptr<const BDRegistrationStatus>;

} // namespace kelp
