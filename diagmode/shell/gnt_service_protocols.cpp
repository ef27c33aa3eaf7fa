#include "diagmode/shell/gnt_service_protocols.h"

#include <memory>

#include "platform/gantryservices/gnts_ui_alert.h"

namespace gantry {

namespace gnd = tessel::gnd;
namespace hw = tessel::hopwire;

namespace {
gnd::GndClassList propertyListClasses() {
    return {&gnd::GndStringClass(), &gnd::GndNumberClass(), &gnd::GndDataClass(), &gnd::GndDateClass(),
            &gnd::GndArrayClass(),  &gnd::GndDictionaryClass()};
}

void addRemoteAlertMethods(hw::Interface& i) {
    i.addMethod(kGNTSCreateAlertSelector, {propertyListClasses(), {&gnd::GndNumberClass()}},
                std::vector<gnd::GndClassList>{{&gnd::GndNumberClass()}});
    i.addMethod(kGNTSReceiveResponseSelector, {{&gnd::GndStringClass()}, {&gnd::GndNumberClass()}},
                std::vector<gnd::GndClassList>{{&gnd::GndNumberClass()}});
}

void addSystemServicesMethods(hw::Interface& i) { i.addMethod(kGNTSExitGantrySelector, {}); }
} // namespace

hw::Interface GNTSRemoteAlertServerProtocolInterface() {
    hw::Interface i;
    addRemoteAlertMethods(i);
    return i;
}

hw::Interface GNTSSystemServicesProtocolInterface() {
    hw::Interface i;
    addSystemServicesMethods(i);
    return i;
}

hw::Interface GNTSServerProtocolInterface() {
    hw::Interface i;
    addRemoteAlertMethods(i);
    addSystemServicesMethods(i);
    return i;
}

tessel::prim::Ref<tessel::prim::Number> GNTSAlertResponseValue(uint64_t response) {
    return tessel::prim::Number::fromInt(static_cast<int64_t>(response));
}

uint64_t GNTSAlertResponseFromValue(const tessel::prim::Ref<tessel::prim::Value>& value) {
    auto n = tessel::prim::cast<tessel::prim::Number>(value);
    if (!n || !n->isInteger()) return kGNTSNoAlertResponse;
    if (n->kind() == tessel::prim::Number::Kind::UInt) return n->uint64Value();
    return static_cast<uint64_t>(n->int64Value());
}

hw::InterfacePtr GNTSClientRemoteInterface() {
    static const hw::InterfacePtr interface = [] {
        auto i = std::make_shared<hw::Interface>(GNTSServerProtocolInterface());
        i->setClasses(kGNTSCreateAlertSelector, {&tessel::gantryservices::GNTSUIAlert::secureCodingClass()}, 0, false);
        return i;
    }();
    return interface;
}

} // namespace gantry
