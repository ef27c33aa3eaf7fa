#include "bluetooth/server/core/power_assertion.h"

#include "platform/deviceports/power.h"
#include "platform/log/log.h"

namespace kelp {
namespace {
const tessel::log::Logger kLog("com.corvex.bluetooth", "Server.Core");
namespace dp = tessel::deviceports;
} // namespace

PowerAssertion::PowerAssertion(const std::string& name) {
    dp::AssertionID id = 0;
    const dp::Return result = dp::createAssertion("PreventUserIdleSystemSleep", dp::kAssertionLevelOn, name, &id);
    if (result != dp::kReturnSuccess) {
        kLog.error("Failed to take assertionId for name: %{public}s, return value was: %d", name, int(result));
        return;
    }
    assertionId_ = id;
}

PowerAssertion::~PowerAssertion() {
    const dp::Return result = dp::releaseAssertion(assertionId_);
    if (result != dp::kReturnSuccess)
        kLog.error("Failed to release assertionId: %d, return value was %d", int(assertionId_), int(result));
}

std::unique_ptr<PowerAssertion> PowerAssertion::create(const std::string& name) {
    return std::make_unique<PowerAssertion>(name);
}

} // namespace kelp
