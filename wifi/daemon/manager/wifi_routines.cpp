#include "wifi/daemon/manager/wifi_routines.h"

#include <algorithm>
#include <cstring>
#include <iterator>
#include <string>

#include "platform/mach/port.h"
#include "wifi/client/skein_routines.h"
#include "wifi/client/skein_wire.h"
#include "wifi/daemon/manager/wifi_client_record.h"
#include "wifi/daemon/manager/wifi_known_networks.h"
#include "wifi/daemon/manager/wifi_manager_add_network.h"
#include "wifi/daemon/manager/wifi_manager_commands.h"
#include "wifi/daemon/manager/wifi_manager_device_events.h"
#include "wifi/daemon/manager/wifi_manager_prefs.h"
#include "wifi/daemon/manager/wifi_routine_support.h"
#include "wifi/daemon/manager/wifi_user_autojoin.h"
#include "wifi/daemon/wifi_logging.h"
#include "wifi/daemon/wifi_message_plists.h"
#include "wifi/daemon/wifi_network.h"

namespace mach = tessel::mach;
namespace prim = tessel::prim;
namespace wire = skein::wire;

namespace {

// ---- The common steps of every handler (wifi_routine_support.h) -----------------------

prim::Ref<prim::Value> copyUnserialized(uint64_t address, uint32_t size) {
    return WiFiRoutineCopyUnserialized(address, size);
}
prim::Ref<WiFiClient> copyClient(PortName port) { return WiFiRoutineCopyClient(port); }
prim::Ref<WiFiClient> entitledClient(PortName port, const char* routine) {
    return WiFiRoutineEntitledClient(port, routine);
}
prim::Ref<WiFiNetwork> networkFrom(uint64_t address, uint32_t size) { return WiFiRoutineNetworkFrom(address, size); }

// ---- Stubs ---------------------------------------------------------------------------

using Handler = WiFiRoutineHandler;

void runStub(const skein::RoutineInfo& info, Handler handler, mach::MessageHeader* request,
             mach::MessageHeader* reply) {
    std::string_view args = info.arguments;
    if (args.find('A') != std::string_view::npos) {
        if (mach::KernReturn kr = mach::checkAuditTrailer(request); kr != mach::kSuccess)
            return mach::setReturnCode(reply, kr);
    }
    wire::Fields in;
    if (mach::KernReturn kr = wire::decode(request, args, false, &in); kr != mach::kSuccess)
        return mach::setReturnCode(reply, kr);
    wire::Fields out;
    handler(request->localPort, in, mach::requestAuditToken(request), out);
    // Every argument region goes back on every path.
    for (const auto& r : in.plists)
        if (r.address) mach::vmDeallocate(r.address, r.size);
    for (char c : std::string_view(info.results))
        if (c == 'P') out.portDispositions.push_back(mach::kMoveSend);
    wire::encode(reply, info.results, out, true, true);
}

// Routines that answer 74 when no client is registered for the request
// port (the peer services, and device routines that report a missing
// client as a missing device manager).
constexpr int32_t kNoClientResult = 74;
constexpr int32_t kAnswersNoClient[] = {69739, 69740, 69741, 69742, 69753, 69754,
                                        69755, 69756, 69757, 69758, 69770};

// The routines whose work is not here yet: the pattern of every handler
// (client, entitlement) with the routine's default results.
void commonHandler(const skein::RoutineInfo& info, PortName port, wire::Fields& out) {
    const bool registered = static_cast<bool>(copyClient(port));
    const bool noClientAnswer =
        !registered && std::find(std::begin(kAnswersNoClient), std::end(kAnswersNoClient), info.id) !=
                           std::end(kAnswersNoClient);
    for (const char* c = info.results; *c; ++c) {
        if (*c == 'i') {
            const int32_t first = noClientAnswer ? kNoClientResult : info.defaultResult;
            out.ints.push_back(out.ints.empty() ? first : 0);
        }
        if (*c == 'p') out.plists.push_back({});
        if (*c == 'P') out.ports.push_back(mach::kPortNull);
    }
    prim::Ref<WiFiClient> client = entitledClient(port, info.name);
    (void)client;
}

template <int32_t Id>
void commonStub(mach::MessageHeader* request, mach::MessageHeader* reply) {
    const skein::RoutineInfo& info = *skein::routineInfo(Id);
    runStub(
        info,
        [](PortName port, const wire::Fields&, const tessel::AuditToken&, wire::Fields& out) {
            commonHandler(*skein::routineInfo(Id), port, out);
        },
        request, reply);
}

// ---- Adapters from the message fields to the handlers ----------------------------------

void openAdapter(PortName port, const wire::Fields& in, const tessel::AuditToken& token, wire::Fields& out) {
    PortName connection = 0;
    int32_t result = 0;
    _wifi_manager_open(port, in.ints[0], in.ints[1], in.ports[0], &connection, &result, token);
    out.ports.push_back(connection);
    out.ints.push_back(result);
}
void closeAdapter(PortName port, const wire::Fields&, const tessel::AuditToken&, wire::Fields&) {
    _wifi_manager_close(port);
}
void copyNetworksAdapter(PortName port, const wire::Fields& in, const tessel::AuditToken&, wire::Fields& out) {
    wire::Region r;
    _wifi_manager_copy_networks(port, in.ints[0], &r.address, &r.size);
    out.plists.push_back(r);
}
void addNetworkAdapter(PortName port, const wire::Fields& in, const tessel::AuditToken&, wire::Fields&) {
    _wifi_manager_add_network(port, in.plists[0].address, in.plists[0].size);
}
void updateNetworkAdapter(PortName port, const wire::Fields& in, const tessel::AuditToken&, wire::Fields&) {
    _wifi_manager_update_network(port, in.plists[0].address, in.plists[0].size);
}
void removeNetworkAdapter(PortName port, const wire::Fields& in, const tessel::AuditToken&, wire::Fields&) {
    _wifi_manager_remove_network(port, in.plists[0].address, in.plists[0].size, in.ints[0]);
}
void setEnableStateAdapter(PortName port, const wire::Fields& in, const tessel::AuditToken&, wire::Fields&) {
    _wifi_manager_set_enable_state(port, in.ints[0]);
}
void setClientTypeAdapter(PortName port, const wire::Fields& in, const tessel::AuditToken&, wire::Fields&) {
    _wifi_manager_set_client_type(port, in.ints[0]);
}
void setEventMaskAdapter(PortName port, const wire::Fields& in, const tessel::AuditToken&, wire::Fields&) {
    _wifi_manager_set_event_mask(port, in.ints[0]);
}
void deviceSetEventMaskAdapter(PortName port, const wire::Fields& in, const tessel::AuditToken&, wire::Fields&) {
    _wifi_device_set_event_mask(port, in.plists[0].address, in.plists[0].size, in.ints[0]);
}
void getAskToJoinStateAdapter(PortName port, const wire::Fields&, const tessel::AuditToken&, wire::Fields& out) {
    int32_t state = 0;
    _wifi_manager_get_ask_to_join_state(port, &state);
    out.ints.push_back(state);
}
void setUserAutoJoinStateAdapter(PortName port, const wire::Fields& in, const tessel::AuditToken&, wire::Fields&) {
    _wifi_manager_set_user_auto_join_state(port, in.ints[0]);
}

void addNetworkAsyncAdapter(PortName port, const wire::Fields& in, const tessel::AuditToken&, wire::Fields&) {
    _wifi_manager_add_network_async(port, in.plists[0].address, in.plists[0].size, in.plists[1].address,
                                    in.plists[1].size);
}
void dispatchNotificationResponseAdapter(PortName port, const wire::Fields& in, const tessel::AuditToken&,
                                         wire::Fields&) {
    _wifi_manager_dispatch_notification_response(port, in.ints[0], in.ints[1], in.plists[0].address,
                                                 in.plists[0].size);
}

struct Served {
    int32_t id;
    Handler handler;
};
constexpr Served kServed[] = {
    {69690, openAdapter},
    {69691, closeAdapter},
    {69693, copyNetworksAdapter},
    {69696, addNetworkAdapter},
    {69697, addNetworkAsyncAdapter},
    {69698, updateNetworkAdapter},
    {69699, removeNetworkAdapter},
    {69704, dispatchNotificationResponseAdapter},
    {69705, setEnableStateAdapter},
    {69709, getAskToJoinStateAdapter},
    {69724, setClientTypeAdapter},
    {69725, setEventMaskAdapter},
    {69743, deviceSetEventMaskAdapter},
    {69789, setUserAutoJoinStateAdapter},
};

Handler servedHandler(int32_t id) {
    for (const auto& s : kServed)
        if (s.id == id) return s.handler;
    if (Handler h = WiFiManagerRoutineHandler(id)) return h;
    if (Handler h = WiFiDeviceRoutineHandler(id)) return h;
    return WiFiPolicyRoutineHandler(id);
}

template <size_t... I>
std::vector<mach::Routine> makeRoutines(std::index_sequence<I...>) {
    std::vector<mach::Routine> routines;
    routines.reserve(sizeof...(I));
    auto add = [&](int32_t id, mach::Stub common) {
        if (Handler h = servedHandler(id)) {
            const skein::RoutineInfo* info = skein::routineInfo(id);
            routines.push_back({id, [info, h](mach::MessageHeader* rq, mach::MessageHeader* rp) {
                                    runStub(*info, h, rq, rp);
                                }});
        } else {
            routines.push_back({id, std::move(common)});
        }
    };
    (add(skein::kFirstRoutineId + int32_t(I), commonStub<skein::kFirstRoutineId + int32_t(I)>), ...);
    return routines;
}

} // namespace

const mach::RoutineTable& WiFiRoutineTable() {
    static const mach::RoutineTable table(skein::kFirstRoutineId, skein::kLastRoutineId,
                                          makeRoutines(std::make_index_sequence<skein::kRoutineCount>{}));
    return table;
}

bool WiFiRoutinesDemux(mach::MessageHeader* request, mach::MessageHeader* reply) {
    return WiFiRoutineTable().demux(request, reply);
}

bool WiFiRoutineHasHandler(int32_t id) { return servedHandler(id) != nullptr; }

// ---- Handlers -------------------------------------------------------------------------------

KernReturn _wifi_manager_copy_networks(PortName port, int32_t enabledOnly, uint64_t* networks,
                                       uint32_t* networksSize) {
    *networks = 0;
    *networksSize = 0;
    prim::Ref<WiFiClient> client = entitledClient(port, __func__);
    if (!client) return mach::kSuccess;
    WiFiManager* manager = WiFiClientGetManager(client.get());
    if (!manager) return mach::kSuccess;
    // The known-network list itself (loaded on first use), or its enabled part.
    prim::Array* cache = WiFiManagerGetKnownNetworksCache(manager);
    if (!cache || cache->empty()) return mach::kSuccess;
    auto known = prim::Array::make();
    for (const auto& item : *cache) {
        WiFiNetwork* n = WiFiNetworkFromValue(item.get());
        if (n && (!enabledOnly || WiFiNetworkIsEnabled(n))) known->append(item);
    }
    if (known->empty()) return mach::kSuccess;
    auto records = prim::Ref<prim::Array>::adopt(WiFiNetworkCopyRecordArray(known.get()));
    WiFiCopyToOutOfLineMemory(records.get(), networks, networksSize);
    return mach::kSuccess;
}

namespace {

void logNetworkRequest(const char* what, WiFiNetwork* network, WiFiClient* client) {
    WiFiLoggingPrint(kWiFiLogNotice, "%s network <%@>, requested by \"%@\"\n", what, WiFiNetworkGetSSID(network),
                     WiFiClientGetProcessName(client));
}

// The network-configuration daemon hands back records it read from the
// preferences; their join bookkeeping is the daemon's own and must not be
// overwritten by an older copy.
bool isNetworkConfigurationDaemon(WiFiClient* client) {
    const prim::String* name = WiFiClientGetProcessName(client);
    return name && name->value() == "netstated";
}

} // namespace

KernReturn _wifi_manager_add_network(PortName port, uint64_t network, uint32_t networkSize) {
    prim::Ref<WiFiClient> client = entitledClient(port, __func__);
    if (!client || !WiFiClientGetManager(client.get())) return mach::kSuccess;
    if (auto record = networkFrom(network, networkSize)) {
        logNetworkRequest("Add", record.get(), client.get());
        WiFiManagerAddNetwork(WiFiClientGetManager(client.get()), record.get(), 1);
    }
    return mach::kSuccess;
}

KernReturn _wifi_manager_update_network(PortName port, uint64_t network, uint32_t networkSize) {
    prim::Ref<WiFiClient> client = entitledClient(port, __func__);
    if (!client || !WiFiClientGetManager(client.get())) return mach::kSuccess;
    if (auto record = networkFrom(network, networkSize)) {
        logNetworkRequest("Update", record.get(), client.get());
        if (isNetworkConfigurationDaemon(client.get())) {
            WiFiLoggingPrint(kWiFiLogNotice, "%s: removing internal properties from network\n", __func__);
            WiFiNetworkRemoveInternalProperties(record.get());
        }
        WiFiManagerUpdateNetwork(WiFiClientGetManager(client.get()), record.get(), true);
    }
    return mach::kSuccess;
}

KernReturn _wifi_manager_remove_network(PortName port, uint64_t network, uint32_t networkSize, int32_t reason) {
    prim::Ref<WiFiClient> client = entitledClient(port, __func__);
    if (!client || !WiFiClientGetManager(client.get())) return mach::kSuccess;
    if (auto record = networkFrom(network, networkSize)) {
        logNetworkRequest("Remove", record.get(), client.get());
        WiFiManagerRemoveNetwork(WiFiClientGetManager(client.get()), record.get(), reason);
    }
    return mach::kSuccess;
}

KernReturn _wifi_manager_set_enable_state(PortName port, int32_t enable) {
    prim::Ref<WiFiClient> client = entitledClient(port, __func__);
    if (!client) return mach::kSuccess;
    WiFiManager* manager = WiFiClientGetManager(client.get());
    if (manager) {
        if (enable) {
            WiFiManagerReleaseAutoJoinForClient(manager, client.get());
            // Resume auto-join even when the enable state did not change.
            WiFiManagerApplyToDeviceManagers(manager, 2);
        } else {
            WiFiManagerDisableAutoJoinForClient(manager, client.get());
        }
    }
    WiFiLoggingPrint(kWiFiLogNotice, "Auto join %s by \"%@\"\n", enable ? "ENABLED" : "DISABLED",
                     WiFiClientGetProcessName(client.get()));
    return mach::kSuccess;
}

KernReturn _wifi_manager_set_client_type(PortName port, int32_t type) {
    prim::Ref<WiFiClient> client = entitledClient(port, __func__);
    if (!client) return mach::kSuccess;
    uint32_t newType = type == int32_t(kWiFiClientTypeBackground) ? kWiFiClientTypeBackground : kWiFiClientTypeNormal;
    WiFiLoggingPrint(kWiFiLogNotice, "Client %@ set type to %s application\n", WiFiClientGetProcessName(client.get()),
                     newType == kWiFiClientTypeBackground ? "background" : "normal");
    WiFiManager* manager = WiFiClientGetManager(client.get());
    if (newType == WiFiClientGetType(client.get()) || !manager) return mach::kSuccess;
    WiFiManagerRemoveClient(manager, client.get());
    WiFiClientSetType(client.get(), newType);
    WiFiManagerAddClient(manager, client.get());
    return mach::kSuccess;
}

KernReturn _wifi_manager_set_event_mask(PortName port, int32_t mask) {
    prim::Ref<WiFiClient> client = entitledClient(port, __func__);
    if (client) WiFiClientSetEventMask(client.get(), uint32_t(mask));
    return mach::kSuccess;
}

KernReturn _wifi_device_set_event_mask(PortName port, uint64_t interfaceName, uint32_t interfaceNameSize,
                                       int32_t mask) {
    prim::Ref<WiFiClient> client = entitledClient(port, __func__);
    if (!client) return mach::kSuccess;
    auto name = prim::cast<prim::String>(copyUnserialized(interfaceName, interfaceNameSize));
    // Only an interface this client can address (it listed the devices or
    // created the interface) has a mask; any other name is an unknown one.
    if (name && WiFiClientGetDeviceManagerForInterface(client.get(), name.get()))
        WiFiClientSetDeviceEventMask(client.get(), name, uint32_t(mask));
    return mach::kSuccess;
}

KernReturn _wifi_manager_set_user_auto_join_state(PortName port, int32_t enable) {
    prim::Ref<WiFiClient> client = entitledClient(port, __func__);
    if (!client) return mach::kSuccess;
    WiFiLoggingPrint(kWiFiLogNotice, "Set user auto join enabled requested by \"%@\" enabled %d\n",
                     WiFiClientGetProcessName(client.get()), enable);
    // Only the low byte counts, as for the other switches of the service.
    if (WiFiManager* manager = WiFiClientGetManager(client.get()))
        WiFiManagerSetUserAutoJoinState(manager, uint8_t(enable), 0);
    return mach::kSuccess;
}

KernReturn _wifi_manager_get_ask_to_join_state(PortName port, int32_t* state) {
    *state = 0;
    prim::Ref<WiFiClient> client = entitledClient(port, __func__);
    if (!client) return mach::kSuccess;
    if (WiFiManager* manager = WiFiClientGetManager(client.get())) *state = WiFiManagerGetAskToJoinState(manager);
    return mach::kSuccess;
}

KernReturn _wifi_manager_add_network_async(PortName port, uint64_t network, uint32_t networkSize, uint64_t options,
                                           uint32_t optionsSize) {
    prim::Ref<WiFiClient> client = entitledClient(port, __func__);
    if (!client || !WiFiClientGetManager(client.get())) return mach::kSuccess;
    auto record = networkFrom(network, networkSize);
    if (!record) return mach::kSuccess;
    prim::Ref<prim::Dictionary> dictionary;
    if (options && optionsSize) {
        // Options that are there must be a dictionary; anything else asks nothing.
        dictionary = prim::cast<prim::Dictionary>(copyUnserialized(options, optionsSize));
        if (!dictionary) return mach::kSuccess;
    }
    WiFiManagerAddNetworkAsync(WiFiClientGetManager(client.get()), client.get(), record.get(), dictionary.get());
    return mach::kSuccess;
}

KernReturn _wifi_manager_dispatch_notification_response(PortName port, int32_t identifier, int32_t response,
                                                        uint64_t dictionary, uint32_t dictionarySize) {
    prim::Ref<WiFiClient> client = entitledClient(port, __func__);
    if (!client || !WiFiClientGetManager(client.get())) return mach::kSuccess;
    auto answer = prim::cast<prim::Dictionary>(copyUnserialized(dictionary, dictionarySize));
    WiFiManagerDispatchNotificationResponse(WiFiClientGetManager(client.get()), identifier, response, answer.get());
    return mach::kSuccess;
}
