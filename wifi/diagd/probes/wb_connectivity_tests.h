// The connectivity tests of the diagnostics manager: ids 1 to 17 (pings
// of the router and the wider network three ways, DNS, double NAT,
// reachability, retrieval, the addresses and settings of the Wi-Fi network
// service), 53 (the concurrent runner) and 54 (curl). Each runs over the
// probes object, which holds the kept URL session.
#pragma once

#include <memory>

#include "wifi/diagd/diagnostics/wb_diagnostics_context.h"
#include "wifi/diagd/probes/wb_probes.h"

namespace tessel::brisance {

// Adds the tests' operations to the manager's table.
void WBAddConnectivityTests(WBDiagnosticsTestOperations& ops, std::shared_ptr<WBConnectivityProbes> probes);

// The configurations tests 1, 4 (the ping tool) and 3, 6 (UrlLoader) take
// when they are given none at all.
prim::Ref<prim::Dictionary> WBDefaultPingLANConfiguration();
prim::Ref<prim::Dictionary> WBDefaultPingWANConfiguration();
prim::Ref<prim::Dictionary> WBDefaultPlbPingLANConfiguration();
prim::Ref<prim::Dictionary> WBDefaultPlbPingWANConfiguration();

} // namespace tessel::brisance
