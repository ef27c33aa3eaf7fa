/*
 * Wraps the concrete monitors in the closures that the status manager calls, so that it can read
 * values and start or stop monitoring without knowing their classes. The closures own their
 * monitors through shared pointers, which keeps a monitor alive as long as a copy of its closure
 * exists. Events travel the other way: receiverFor turns a monitor's status event into a model
 * event and passes it to the manager's block. A registry links the two Wi-Fi closures, so an
 * interface has to be made through makeWiFiInterface before interfaceSources can find its monitors
 * by name.
 */
#include "wifi/diagd/status/status_sources.h"

#include <algorithm>
#include <mutex>

#include "wifi/diagd/engine/wb_bluetooth_device.h"
#include "wifi/diagd/engine/wb_wifi_scan_result.h"
#include "wifi/diagd/status/bluetooth_controller.h"
#include "wifi/diagd/status/eap8021x_monitor.h"
#include "wifi/diagd/status/global_network_configuration.h"
#include "wifi/diagd/status/network_interface_configuration.h"
#include "wifi/diagd/status/network_service_configuration.h"
#include "wifi/diagd/status/power_management.h"
#include "wifi/diagd/status/power_source.h"
#include "wifi/diagd/status/reachability.h"
#include "wifi/diagd/status/skein_link.h"

namespace brisance::status {

namespace prim = tessel::prim;
namespace model = tessel::brisance;

namespace {

// The monitor's receiver for the manager's block: each status event as a
// model event; no block, no receiver.
StatusEventCallback receiverFor(WBEventCallback block) {
    // An empty block has to stay an empty receiver. Wrapped in the lambda below, it would look set
    // to the monitor and throw std::bad_function_call at the first event.
    if (!block) return nullptr;
    return [block = std::move(block)](const WiFiStatusEvent& e) { block(WBEventFromStatusEvent(e)); };
}

// Start and stop of any monitor, and the setter of its receiver.
template <class Monitor, class Setter>
WBMonitorSeam seamOf(const std::shared_ptr<Monitor>& monitor, Setter setter) {
    // A null monitor gives a seam with all three functions unset, so the closures below can use
    // the pointer without a check.
    if (!monitor) return {};
    // Each closure holds its own strong reference to the monitor. The setter is a pointer to a
    // member function, hence the ->* call, and it is the one thing that differs between monitor
    // classes.
    return {[monitor] { monitor->startEventMonitoring(); }, [monitor] { monitor->stopEventMonitoring(); },
            [monitor, setter](WBEventCallback block) { ((*monitor).*setter)(receiverFor(std::move(block))); }};
}

prim::Ref<prim::Array> bluetoothDevices(const std::vector<BluetoothDeviceSnapshot>& devices) {
    // No devices gives an empty array, not null. The array and its device objects are built anew
    // on each call, so two snapshots never share them.
    auto out = prim::Array::make();
    for (const auto& d : devices) {
        auto device = model::WBBluetoothDevice::make();
        device->setName(d.name);
        device->setAddress(d.address);
        device->setIsPaired(d.isPaired);
        device->setIsCloudPaired(d.isCloudPaired);
        device->setIsConnected(d.isConnected);
        out->append(device);
    }
    return out;
}

// The Wi-Fi interfaces the manager made, so that their own monitors serve
// as its interface sources.
class InterfaceRegistry {
public:
    void add(const std::shared_ptr<WBWiFiInterface>& interface) {
        std::lock_guard<std::mutex> guard(lock_);
        // Held weakly, so being listed here does not keep an interface alive; find passes over
        // entries whose interface is gone.
        made_.push_back(interface);
    }
    // Searches in the order of adding and returns a strong reference, or null when no live
    // interface has the name. The lock is held while the interface getters run and is not
    // recursive, so those getters must not come back into this registry.
    std::shared_ptr<WBWiFiInterface> find(const std::string& name) {
        std::lock_guard<std::mutex> guard(lock_);
        for (const auto& weak : made_) {
            auto interface = weak.lock();
            if (!interface) continue;
            if (interface->interfaceName() == name) return interface;
            // A peer link is found through its parent. If w0 has the peer p0, looking up "p0"
            // returns the peer's own object, and so the peer's monitors instead of those of w0.
            if (auto pairlane = interface->pairlaneInterface(); pairlane && pairlane->interfaceName() == name)
                return pairlane;
        }
        return nullptr;
    }

private:
    std::mutex lock_;
    std::vector<std::weak_ptr<WBWiFiInterface>> made_;
};

} // namespace

prim::Ref<prim::Array> WBStringArray(const std::optional<std::vector<std::string>>& texts) {
    // Keeps "no value" apart from "no entries": an empty optional gives null, while an empty
    // vector gives an empty array.
    if (!texts) return nullptr;
    auto out = prim::Array::make();
    for (const auto& t : *texts) out->append(prim::str(t));
    return out;
}

WBMonitorSeam WBMonitorSeamFor(const std::shared_ptr<WBGlobalNetworkConfiguration>& m) {
    return seamOf(m, &WBGlobalNetworkConfiguration::setUpdatedGlobalNetworkConfigurationCallback);
}
WBMonitorSeam WBMonitorSeamFor(const std::shared_ptr<WBIOPowerManagement>& m) {
    return seamOf(m, &WBIOPowerManagement::setUpdatedPowerManagementCallback);
}
WBMonitorSeam WBMonitorSeamFor(const std::shared_ptr<WBIOPowerSource>& m) {
    return seamOf(m, &WBIOPowerSource::setUpdatedPowerSourceCallback);
}
WBMonitorSeam WBMonitorSeamFor(const std::shared_ptr<WBReachability>& m) {
    return seamOf(m, &WBReachability::setUpdatedReachabilityCallback);
}
WBMonitorSeam WBMonitorSeamFor(const std::shared_ptr<WBNetworkInterfaceConfiguration>& m) {
    return seamOf(m, &WBNetworkInterfaceConfiguration::setUpdatedNetworkInterfaceCallback);
}
WBMonitorSeam WBMonitorSeamFor(const std::shared_ptr<WBNetworkServiceConfiguration>& m) {
    return seamOf(m, &WBNetworkServiceConfiguration::setUpdatedNetworkServiceCallback);
}
WBMonitorSeam WBMonitorSeamFor(const std::shared_ptr<WBEAP8021X>& m) {
    return seamOf(m, &WBEAP8021X::setUpdatedEAP8021XCallback);
}
WBMonitorSeam WBMonitorSeamFor(const std::shared_ptr<WBBluetoothController>& m) {
    return seamOf(m, &WBBluetoothController::setUpdatedBluetoothCallback);
}

WBInterfaceSources WBInterfaceSourcesFor(const std::shared_ptr<WBNetworkInterfaceConfiguration>& networkInterface,
                                         const std::shared_ptr<WBNetworkServiceConfiguration>& networkService,
                                         const std::shared_ptr<WBEAP8021X>& eap8021X) {
    // Each of the three monitors may be null by itself; its functions then stay unset, which the
    // manager reads as empty values.
    WBInterfaceSources s;
    if (networkInterface) {
        s.networkInterface = WBMonitorSeamFor(networkInterface);
        s.hardwareAddress = [networkInterface] { return networkInterface->hardwareAddress(); };
    }
    if (networkService) {
        s.networkService = WBMonitorSeamFor(networkService);
        // The getters run when the manager calls this closure, not when it is made, so each
        // snapshot gets the values of that moment.
        s.networkServiceValues = [networkService] {
            WBNetworkServiceValues v;
            v.serviceID = networkService->serviceID();
            v.ipv4ConfigMethod = networkService->ipv4ConfigMethod();
            v.ipv6ConfigMethod = networkService->ipv6ConfigMethod();
            v.ipv4Addresses = WBStringArray(networkService->ipv4Addresses());
            v.ipv6Addresses = WBStringArray(networkService->ipv6Addresses());
            v.dnsServerAddresses = WBStringArray(networkService->dnsServerAddresses());
            v.ipv4Router = networkService->ipv4Router();
            v.ipv6Router = networkService->ipv6Router();
            return v;
        };
    }
    if (eap8021X) {
        s.eap8021X = WBMonitorSeamFor(eap8021X);
        // The braces forbid narrowing: the code stops compiling if the getter's type could hold
        // values outside int64_t.
        s.eapolControlMode = [eap8021X] { return int64_t{eap8021X->controlMode()}; };
        s.eapolSupplicantState = [eap8021X] { return int64_t{eap8021X->supplicantState()}; };
    }
    return s;
}

std::optional<WBBluetoothSources> WBBluetoothSourcesFor(const std::shared_ptr<WBBluetoothController>& controller) {
    // None means there is no controller at all, which differs from a controller that exists but
    // answers false to isAvailable.
    if (!controller) return std::nullopt;
    WBBluetoothSources s;
    s.monitor = WBMonitorSeamFor(controller);
    s.isAvailable = [controller] { return controller->isAvailable(); };
    s.values = [controller] {
        WBBluetoothValues v;
        v.address = controller->address();
        v.powerOn = controller->powerOn();
        v.isDiscoverable = controller->isDiscoverable();
        v.isConnectable = controller->isConnectable();
        v.isScanning = controller->isScanning();
        v.devices = bluetoothDevices(controller->devices());
        return v;
    };
    return s;
}

std::optional<WBStatusManagerOptions> WBMakeStatusManagerOptions() {
    auto global = WBGlobalNetworkConfiguration::create();
    auto pm = WBIOPowerManagement::create();
    auto ps = WBIOPowerSource::create();
    auto corvex = WBReachability::initWithHostName(WBReferenceWebHostName());
    // These four are required together. If one cannot be made, the shared pointers release the
    // others and the caller gets no options. Bluetooth is not among them, since it is made later
    // and may be absent.
    if (!global || !pm || !ps || !corvex) return std::nullopt;

    WBStatusManagerOptions options;
    // A reference into options, so the assignments to s below fill the object that is returned.
    auto& s = options.sources;
    s.global = WBMonitorSeamFor(global);
    s.globalValues = [global] {
        WBGlobalNetworkValues v;
        v.ipv4InterfaceName = global->ipv4InterfaceName();
        v.ipv4ServiceName = global->ipv4ServiceName();
        v.ipv4ServiceID = global->ipv4ServiceID();
        v.ipv6InterfaceName = global->ipv6InterfaceName();
        v.ipv6ServiceName = global->ipv6ServiceName();
        v.ipv6ServiceID = global->ipv6ServiceID();
        v.ipv4Addresses = WBStringArray(global->ipv4Addresses());
        v.ipv6Addresses = WBStringArray(global->ipv6Addresses());
        v.ipv4Router = global->ipv4Router();
        v.ipv6Router = global->ipv6Router();
        v.dnsServerAddresses = WBStringArray(global->dnsServerAddresses());
        return v;
    };
    s.powerManagement = WBMonitorSeamFor(pm);
    s.powerStateCaps = [pm] { return pm->caps(); };
    s.powerSource = WBMonitorSeamFor(ps);
    // A seam carries one setter, so the low-battery slot needs its own closure. It acts on the
    // same power source, whose start and stop are in s.powerSource.
    s.setLowBatteryCallback = [ps](WBEventCallback block) { ps->setLowBatteryCallback(receiverFor(std::move(block))); };
    s.powerSourceValues = [ps] {
        WBPowerSourceValues v;
        v.powerSourceType = ps->powerSourceType();
        v.batteryWarningLevel = ps->batteryWarningLevel();
        v.internalBatteryLevel = ps->internalBatteryLevel();
        return v;
    };
    s.reachability = WBMonitorSeamFor(corvex);
    s.reachabilityFlags = [corvex] { return corvex->flags(); };
    // Nothing is created until the manager calls this, and a failed creation comes back as none.
    s.makeBluetoothController = [] { return WBBluetoothSourcesFor(WBBluetoothController::create()); };

    // The interface's security reads a network's WEP support from its scan
    // record; its known networks are the Wi-Fi daemon's.
    options.wifiHooks.supportsSecurity = [](const prim::Dictionary& record, int64_t security) {
        return tessel::brisance::WBScanRecordSupportsSecurity(record, security);
    };
    // The link is a temporary made for each call, so none is held between calls.
    options.wifiHooks.preferredNetworksList = [] { return SkeinLink().copyKnownNetworks(); };
    // Both closures below share the registry by shared pointer, which keeps it alive after this
    // function returns.
    auto registry = std::make_shared<InterfaceRegistry>();
    options.makeWiFiInterface = [registry](const WiFiInterfaceHooks& hooks) {
        auto interface = WBWiFiInterface::initWithInterfaceName(std::nullopt, hooks);
        // A failed creation is returned as null and never registered.
        if (interface) registry->add(interface);
        return interface;
    };
    s.interfaceSources = [registry](const std::string& name) {
        // An interface that is already known lends its own monitors, so no second set is built for
        // the same name.
        if (auto interface = registry->find(name))
            return WBInterfaceSourcesFor(interface->networkInterface(), interface->networkService(),
                                         interface->eap8021X());
        // For an unknown name, new monitors are built, and the returned closures are what keeps
        // them alive here.
        return WBInterfaceSourcesFor(WBNetworkInterfaceConfiguration::initWithInterfaceName(name),
                                     WBNetworkServiceConfiguration::initWithInterfaceName(name),
                                     WBEAP8021X::initWithInterfaceName(name));
    };
    return options;
}

} // namespace brisance::status
