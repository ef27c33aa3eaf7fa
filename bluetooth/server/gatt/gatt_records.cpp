#include "bluetooth/server/gatt/gatt_gateway.h"

#include <algorithm>

#include "bluetooth/server/le/uuid_value.h"
#include "platform/log/log.h"

namespace kelp {
namespace {
const tessel::log::Logger kLog("com.corvex.bluetooth", "Server.GATT");
}

int32_t GattGateway::start(const GattProcedure& procedure) {
    std::function<int32_t(const GattProcedure&)> runner;
    {
        std::lock_guard<std::mutex> lock(mu_);
        runner = runner_;
    }
    if (runner) return runner(procedure);
    // Without a link record nothing would ever complete the procedure: the
    // requester hears so now instead of waiting.
    if (!noLinkLogged_.exchange(true))
        kLog.error("GATT client procedures are not available yet: no device has a GATT link record (%d)",
                   int(kGattNoLinkRecord));
    return kGattNoLinkRecord;
}

void GattGateway::setProcedureRunnerForTesting(std::function<int32_t(const GattProcedure&)> runner) {
    std::lock_guard<std::mutex> lock(mu_);
    runner_ = std::move(runner);
}


} // namespace kelp
