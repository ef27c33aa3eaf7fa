// The status manager's monitors in the daemon: the global network
// configuration, power management, the power source and the reachability
// of the reference web host, made with the options; the Bluetooth
// controller on its first use; and per Wi-Fi interface the network
// interface, network service and 802.1X monitors the interface made for
// itself, so that each exists once.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "platform/primlib/values.h"
#include "wifi/diagd/status/status_manager.h"

namespace brisance::status {

class WBBluetoothController;
class WBEAP8021X;
class WBGlobalNetworkConfiguration;
class WBIOPowerManagement;
class WBIOPowerSource;
class WBNetworkInterfaceConfiguration;
class WBNetworkServiceConfiguration;
class WBReachability;

// Seams over the real monitors. A monitor left null stays unset: it reads
// as its empty value.
WBMonitorSeam WBMonitorSeamFor(const std::shared_ptr<WBGlobalNetworkConfiguration>& monitor);
WBMonitorSeam WBMonitorSeamFor(const std::shared_ptr<WBIOPowerManagement>& monitor);
WBMonitorSeam WBMonitorSeamFor(const std::shared_ptr<WBIOPowerSource>& monitor);
WBMonitorSeam WBMonitorSeamFor(const std::shared_ptr<WBReachability>& monitor);
WBMonitorSeam WBMonitorSeamFor(const std::shared_ptr<WBNetworkInterfaceConfiguration>& monitor);
WBMonitorSeam WBMonitorSeamFor(const std::shared_ptr<WBNetworkServiceConfiguration>& monitor);
WBMonitorSeam WBMonitorSeamFor(const std::shared_ptr<WBEAP8021X>& monitor);
WBMonitorSeam WBMonitorSeamFor(const std::shared_ptr<WBBluetoothController>& monitor);

// The sources of one interface's own monitors (any of them may be null).
WBInterfaceSources WBInterfaceSourcesFor(const std::shared_ptr<WBNetworkInterfaceConfiguration>& networkInterface,
                                         const std::shared_ptr<WBNetworkServiceConfiguration>& networkService,
                                         const std::shared_ptr<WBEAP8021X>& eap8021X);
// The controller's sources; none for no controller.
std::optional<WBBluetoothSources> WBBluetoothSourcesFor(const std::shared_ptr<WBBluetoothController>& controller);

// A list of texts as an array of strings; none stays none.
tessel::prim::Ref<tessel::prim::Array> WBStringArray(const std::optional<std::vector<std::string>>& texts);

// The options of the daemon's status manager. The global configuration,
// power management, power source and reachability monitors are made here;
// when one cannot be made, null (the manager cannot be made either).
// The Wi-Fi interface the manager makes is remembered, and its monitors
// (and those of its peer-link interface) become the interface sources; an
// interface the manager did not make gets monitors of its own.
std::optional<WBStatusManagerOptions> WBMakeStatusManagerOptions();

} // namespace brisance::status
