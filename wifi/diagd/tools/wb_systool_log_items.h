// The system-tool items' reading of the system, replaceable by tests: the
// Wi-Fi interface's name (the status manager's Wi-Fi interface) and the
// host item 9 traces to (the diagnostics' reference web host).
#pragma once

#include <functional>
#include <optional>
#include <string>

#include "wifi/diagd/tools/wb_log_collection.h"

namespace tessel::brisance {

struct WBSystemToolLogHooks {
    std::function<std::optional<std::string>(WBLogCollectionContext&)> wifiInterfaceName;
    std::function<std::string()> referenceWebHost;
};
WBSystemToolLogHooks& WBSystemToolLogHooksForTesting();
void WBResetSystemToolLogHooks();

// The time item 24 waits after its capture has started, in seconds
// (1.5); shorter in tests.
void WBSetPacketTraceSettleTimeForTesting(double seconds);

} // namespace tessel::brisance
