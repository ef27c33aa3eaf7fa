// Joins the PAN services to the server: the network provider, network
// consumer and gaming rows of the service manager's table, and the local
// device's republishing of the gaming record after its registered services
// change. kelpd calls it at start-up, before the service manager is made.
#pragma once

namespace kelp {

void InstallPanServices();

} // namespace kelp
