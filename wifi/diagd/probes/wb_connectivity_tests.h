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

// The configuration tests 1 and 4 take when given none; 3 and 6 have their
// own (Part of each test below).
prim::Ref<prim::Dictionary> WBDefaultPingLANConfiguration();
prim::Ref<prim::Dictionary> WBDefaultPingWANConfiguration();
prim::Ref<prim::Dictionary> WBDefaultPlbPingLANConfiguration();
prim::Ref<prim::Dictionary> WBDefaultPlbPingWANConfiguration();

} // namespace tessel::brisance
