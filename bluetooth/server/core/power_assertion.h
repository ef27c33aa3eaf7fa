// A named keep-awake power assertion of the daemon, held exactly while the
// object lives.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

namespace kelp {

class PowerAssertion {
public:
    // Takes a "PreventUserIdleSystemSleep" assertion named after the
    // activity (reverse-DNS). A refused assertion is logged and the object
    // exists anyway: its users go on without it.
    explicit PowerAssertion(const std::string& name);
    virtual ~PowerAssertion();
    PowerAssertion(const PowerAssertion&) = delete;
    PowerAssertion& operator=(const PowerAssertion&) = delete;

    static std::unique_ptr<PowerAssertion> create(const std::string& name);

    uint32_t assertionId() const { return assertionId_; }

private:
    uint32_t assertionId_ = 0;
};

} // namespace kelp
