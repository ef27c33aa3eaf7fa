#include "wifi/daemon/manager/wifi_routine_support.h"

#include "wifi/daemon/manager/wifi_client_record.h"
#include "wifi/daemon/wifi_logging.h"
#include "wifi/daemon/wifi_message_plists.h"
#include "wifi/daemon/wifi_mig_port.h"
#include "wifi/daemon/wifi_network.h"

namespace prim = tessel::prim;
namespace wire = skein::wire;
using tessel::mach::PortName;

std::string WiFiRoutineSignature(const skein::RoutineInfo& info) {
    std::string s = std::string("kern_return_t ") + info.name + "(mach_port_t";
    for (const char* c = info.arguments; *c; ++c) {
        switch (*c) {
        case 'i': s += ", int"; break;
        case 'd': s += ", double"; break;
        case 'a': s += ", uint64_t"; break;
        case 'p': s += ", vm_offset_t, mach_msg_type_number_t"; break;
        case 'P': s += ", mach_port_t"; break;
        case 'A': s += ", audit_token_t"; break;
        }
    }
    for (const char* c = info.results; *c; ++c) {
        switch (*c) {
        case 'i': s += ", int *"; break;
        case 'p': s += ", vm_offset_t *, mach_msg_type_number_t *"; break;
        case 'P': s += ", mach_port_t *"; break;
        }
    }
    return s + ")";
}

prim::Ref<prim::Value> WiFiRoutineCopyUnserialized(uint64_t address, uint32_t size) {
    if (!address || !size) return nullptr;
    return prim::Ref<prim::Value>::adopt(_WiFiCopyUnserialized(reinterpret_cast<const void*>(address), size));
}

prim::Ref<WiFiClient> WiFiRoutineCopyClient(PortName port) {
    return prim::Ref<WiFiClient>::adopt(
        static_cast<WiFiClient*>(WiFiPortRegistryCopyObjectOfType(port, WiFiClientGetTypeID())));
}

prim::Ref<WiFiClient> WiFiRoutineEntitledClient(PortName port, const char* routine) {
    prim::Ref<WiFiClient> client = WiFiRoutineCopyClient(port);
    if (!client) return nullptr;
    if (!(WiFiClientGetEntitlements(client.get()) & kWiFiClientEntitlementAccess)) {
        const skein::RoutineInfo* info = skein::routineNamed(routine);
        std::string signature = info ? WiFiRoutineSignature(*info) : std::string(routine);
        WiFiLoggingPrint(kWiFiLogError, "%s Client %@ has no entitlement\n", signature.c_str(),
                         WiFiClientGetProcessName(client.get()));
        return nullptr;
    }
    return client;
}

prim::Ref<WiFiNetwork> WiFiRoutineNetworkFrom(uint64_t address, uint32_t size) {
    auto dict = prim::cast<prim::Dictionary>(WiFiRoutineCopyUnserialized(address, size));
    if (!dict) return nullptr;
    return prim::Ref<WiFiNetwork>::adopt(WiFiNetworkCreate(nullptr, dict.get()));
}

prim::Ref<prim::Value> WiFiRoutineCall::plist(size_t i) const {
    if (i >= in.plists.size()) return nullptr;
    return WiFiRoutineCopyUnserialized(in.plists[i].address, in.plists[i].size);
}

prim::Ref<WiFiNetwork> WiFiRoutineCall::network(size_t i) const {
    if (i >= in.plists.size()) return nullptr;
    return WiFiRoutineNetworkFrom(in.plists[i].address, in.plists[i].size);
}

void WiFiRoutineCall::setPlist(const prim::Value* value, size_t i) {
    if (i >= out.plists.size() || !value) return;
    WiFiCopyToOutOfLineMemory(value, &out.plists[i].address, &out.plists[i].size);
}

prim::Ref<WiFiClient> WiFiRoutineCall::entitledClientOr(int32_t refused, int32_t noClient) {
    if (!client()) {
        if (noClient) setResult(noClient);
        return nullptr;
    }
    auto entitled = entitledClient();
    if (!entitled) setResult(refused);
    return entitled;
}

WiFiRoutineCaller WiFiRoutineCallerOf(WiFiRoutineCall& call, int32_t refused) {
    WiFiRoutineCaller c;
    c.client = refused ? call.entitledClientOr(refused) : call.entitledClient();
    if (c.client) c.manager = WiFiClientGetManager(c.client.get());
    return c;
}

void WiFiRoutineFillDefaults(const skein::RoutineInfo& info, wire::Fields& out) {
    for (const char* c = info.results; *c; ++c) {
        if (*c == 'i') out.ints.push_back(out.ints.empty() ? info.defaultResult : 0);
        if (*c == 'p') out.plists.push_back({});
        if (*c == 'P') out.ports.push_back(tessel::mach::kPortNull);
    }
}
