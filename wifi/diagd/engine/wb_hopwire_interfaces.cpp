#include "wifi/diagd/engine/wb_hopwire_interfaces.h"

#include "wifi/diagd/engine/wb_model.h"

namespace tessel::brisance {

namespace {

using gnd::GndClassList;
using Positions = std::vector<GndClassList>;

const gnd::GndCodingClass* cls(const WBModelClass& c) { return &c.coding; }

GndClassList error() { return {&gnd::GndErrorClass()}; }
GndClassList number() { return {&gnd::GndNumberClass()}; }
GndClassList text() { return {&gnd::GndStringClass()}; }
GndClassList uuid() { return {&gnd::GndUUIDClass()}; }
GndClassList url() { return {&gnd::GndURLClass()}; }
GndClassList numbers() { return {&gnd::GndArrayClass(), &gnd::GndNumberClass()}; }
GndClassList peer() { return {cls(WBPeer::modelClass())}; }
GndClassList listOf(const WBModelClass& c) { return {&gnd::GndArrayClass(), cls(c)}; }
GndClassList one(const WBModelClass& c) { return {cls(c)}; }

} // namespace

hopwire::InterfacePtr WBHopwireRequestInterface() {
    auto i = std::make_shared<hopwire::Interface>();
    i->addMethod(kWBStartBrowsing, {}, Positions{error()});
    i->addMethod(kWBStopBrowsing, {}, Positions{error()});
    i->addMethod(kWBStartMonitoringEvents, {numbers()}, Positions{error()});
    i->addMethod(kWBStopMonitoringEvents, {numbers()}, Positions{error()});
    i->addMethod(kWBQueryPeerCache, {}, Positions{error(), listOf(WBPeer::modelClass())});
    i->addMethod(kWBQueryLocalPeer, {}, Positions{error(), peer()});
    i->addMethod(kWBQueryStatus, {peer()}, Positions{error(), one(WBStatus::modelClass())});
    i->addMethod(kWBRunDiagnostics, {listOf(WBDiagnosticsTestRequest::modelClass()), peer(), uuid()},
                 Positions{error(), listOf(WBDiagnosticsTestResult::modelClass())});
    i->addMethod(kWBQueryDebugConfiguration, {peer()}, Positions{error(), one(WBDebugConfiguration::modelClass())});
    i->addMethod(kWBSetDebugConfiguration, {one(WBDebugConfiguration::modelClass()), peer()}, Positions{error()});
    i->addMethod(kWBCollectLogItems, {listOf(WBLogItemRequest::modelClass()), number(), peer(), uuid()},
                 Positions{error(), listOf(WBLogItemReceipt::modelClass()), url()});
    i->addMethod(kWBRunWiFiSniffer, {one(WBWiFiChannel::modelClass()), number(), peer(), uuid()},
                 Positions{error(), url()});
    i->addMethod(kWBRunPerformanceTest, {one(WBPerfConfiguration::modelClass()), uuid()},
                 Positions{error(), one(WBPerfResult::modelClass())});
    i->addMethod(kWBCancelRequest, {uuid()}, Positions{error()});
    i->addMethod(kWBCancelAllRequests, {}, Positions{error()});
    i->addMethod(kWBLog, {text(), number()}, Positions{error()});
    return i;
}

hopwire::InterfacePtr WBHopwireEventInterface() {
    auto i = std::make_shared<hopwire::Interface>();
    i->addMethod(kWBReceivedEvent, {one(WBEvent::modelClass())});
    i->addMethod(kWBCompletedDiagnosticsTest, {one(WBDiagnosticsTestResult::modelClass()),
                                               one(WBDiagnosticsTestRequest::modelClass()), peer(), number(), uuid()});
    i->addMethod(kWBCollectedLogItem, {one(WBLogItemReceipt::modelClass()), one(WBLogItemRequest::modelClass()), peer(),
                                       number(), uuid()});
    i->addMethod(kWBUpdatedPerformanceTest, {one(WBPerfUpdate::modelClass()), uuid()});
    return i;
}

} // namespace tessel::brisance
