#include "wifi/daemon/manager/wifi_server.h"

#include "platform/mach/bootstrap.h"
#include "platform/mach/mig.h"
#include "platform/mach/port.h"
#include "platform/notify/notify.h"
#include "platform/warden/warden.h"
#include "wifi/client/skein_routines.h"
#include "wifi/client/skein_wire.h"
#include "wifi/daemon/manager/wifi_client_record.h"
#include "wifi/daemon/manager/wifi_manager_power.h"
#include "wifi/daemon/manager/wifi_routines.h"
#include "wifi/daemon/wifi_logging.h"
#include "wifi/daemon/wifi_process_transactions.h"

namespace mach = tessel::mach;
namespace prim = tessel::prim;

prim::TypeID WiFiServer::staticTypeID() {
    static const prim::TypeID id = prim::registerType("WiFiServer");
    return id;
}

prim::TypeID WiFiServerGetTypeID() { return WiFiServer::staticTypeID(); }

namespace {

bool __WiFiServerDemux(mach::MessageHeader* request, mach::MessageHeader* reply) {
    if (request->id < skein::kFirstRoutineId || request->id > skein::kLastRoutineId) return false;
    // The transaction keeps the process from being ended as idle mid-request.
    WiFiProcessTransactionBegin();
    bool handled = WiFiRoutinesDemux(request, reply);
    WiFiProcessTransactionEnd();
    return handled;
}

void __WiFiServerServicePortCallback(WiFiMIGMachPort*, mach::MessageHeader* request, mach::MessageHeader* reply,
                                     void*) {
    __WiFiServerDemux(request, reply);
}

void __WiFiServerConnectionPortCallback(WiFiClient*, mach::MessageHeader* request, mach::MessageHeader* reply,
                                        void*) {
    __WiFiServerDemux(request, reply);
}

} // namespace

WiFiServer::~WiFiServer() {
    if (!servicePort) return;
    mach::PortName name = WiFiMIGMachPortGetPort(servicePort);
    if (runLoop) WiFiMIGMachPortUnscheduleFromRunLoop(servicePort, runLoop, mode);
    WiFiPortRegistryRemove(name);
    servicePort->release();
    servicePort = nullptr;
    mach::portModRefs(name, mach::kRightReceive, -1);
}

WiFiServer* WiFiServerCreate(const void*, const char* bootstrapName, WiFiManager* manager) {
    if (!bootstrapName || !manager) return nullptr;
    (void)WiFiMIGMachPortGetTypeID(); // the registry comes with the port class
    auto* server = new WiFiServer;
    server->bootstrapName = bootstrapName;
    server->manager = manager;
    return server;
}

void WiFiServerScheduleWithRunLoop(WiFiServer* server, tessel::runloop::RunLoop* runLoop,
                                   const tessel::runloop::Mode& mode) {
    if (!server) return;
    server->runLoop = runLoop;
    server->mode = mode;
    if (!server->servicePort) {
        mach::PortName right = mach::kPortNull;
        server->checkInResult = mach::bootstrapCheckIn(server->bootstrapName, &right);
        if (server->checkInResult != mach::kSuccess) return;
        WiFiMIGMachPort* port = WiFiMIGMachPortCreate(nullptr, kWiFiServerMaxReplySize, right);
        if (!port) {
            mach::portModRefs(right, mach::kRightReceive, -1);
            return;
        }
        server->servicePort = port;
        WiFiMIGMachPortSetDemuxCallback(port, __WiFiServerServicePortCallback, server);
        WiFiPortRegistryAdd(WiFiMIGMachPortGetPort(port), server);
        WiFiLoggingPrint(kWiFiLogNotice, "Making WiFi Manager available for all to see\n");
        tessel::notify::post(skein::wire::kWiFiManagerAvailableNotification);
    }
    WiFiMIGMachPortScheduleWithRunLoop(server->servicePort, runLoop, mode);
}

void WiFiServerUnscheduleFromRunLoop(WiFiServer* server, tessel::runloop::RunLoop* runLoop,
                                     const tessel::runloop::Mode& mode) {
    if (!server || !server->servicePort) return;
    WiFiMIGMachPortUnscheduleFromRunLoop(server->servicePort, runLoop, mode);
}

mach::PortName WiFiServerGetServicePort(const WiFiServer* server) {
    return server ? WiFiMIGMachPortGetPort(server->servicePort) : mach::kPortNull;
}

bool WiFiServerCheckInRefused(const WiFiServer* server) {
    if (!server) return false;
    switch (server->checkInResult) {
    case tessel::warden::kNotPrivileged:
    case tessel::warden::kServiceActive:
    case tessel::warden::kNameInUse: return true;
    default: return false;
    }
}

// ---- Connections ----------------------------------------------------------------

KernReturn _wifi_manager_open(PortName port, int32_t clientType, int32_t pid, PortName callbackPort,
                              PortName* connectionPort, int32_t* result, const tessel::AuditToken& auditToken) {
    *connectionPort = mach::kPortNull;
    *result = 0;
    prim::Ref<WiFiServer> server = prim::Ref<WiFiServer>::adopt(
        static_cast<WiFiServer*>(WiFiPortRegistryCopyObjectOfType(port, WiFiServerGetTypeID())));
    if (!server) {
        WiFiLoggingPrint(kWiFiLogError, "Failed to acquire WiFiServerRef for mach port\n");
        if (callbackPort) mach::portDeallocate(callbackPort);
        return mach::kSuccess;
    }
    // The process id the client states is only a label: the kernel's token decides.
    (void)pid;
    WiFiClient* client = WiFiClientCreate(nullptr, uint32_t(clientType), server->manager, uint32_t(auditToken.pid()),
                                          uint32_t(kWiFiServerMaxReplySize), callbackPort, auditToken);
    if (!client) {
        WiFiLoggingPrint(kWiFiLogError, "Failed to create WiFi Manager client for pid=%d\n", auditToken.pid());
        if (callbackPort) mach::portDeallocate(callbackPort);
        return mach::kSuccess;
    }
    if (!WiFiClientCheckEntitlements(client)) {
        WiFiLoggingPrint(kWiFiLogError, "%s Client %@ has no entitlement\n",
                         "kern_return_t _wifi_manager_open(mach_port_t, int, int, mach_port_t, mach_port_t *, int *, "
                         "audit_token_t)",
                         WiFiClientGetProcessName(client));
        // The record forgot the callback right; it is ours to drop.
        if (callbackPort) mach::portDeallocate(callbackPort);
        *result = 1;
        client->release();
        return mach::kSuccess;
    }
    WiFiClientSetMessageCallback(client, __WiFiServerConnectionPortCallback, server.get());
    WiFiClientSetInvalidationCallback(client, __WiFiServerClientTerminated, server.get());
    WiFiClientScheduleWithRunLoop(client, server->runLoop, server->mode);
    WiFiManagerAddClient(server->manager, client);
    *connectionPort = WiFiClientGetPort(client);
    WiFiPortRegistryAdd(*connectionPort, client);
    if (WiFiClientGetType(client) == kWiFiClientTypeBackground)
        WiFiLoggingPrint(kWiFiLogError, "Attached client %@ is background application\n",
                         WiFiClientGetProcessName(client));
    return mach::kSuccess; // the creation reference now belongs to the connection
}

KernReturn _wifi_manager_close(PortName port) {
    prim::Ref<WiFiClient> client = prim::Ref<WiFiClient>::adopt(
        static_cast<WiFiClient*>(WiFiPortRegistryCopyObjectOfType(port, WiFiClientGetTypeID())));
    if (client) WiFiClientInvalidate(client.get());
    return mach::kSuccess;
}

void __WiFiServerClientTerminated(WiFiClient* client, void* context) {
    auto* server = static_cast<WiFiServer*>(context);
    if (!client) return;
    WiFiManager* manager = WiFiClientGetManager(client);
    WiFiManagerSetWoWState(manager, client, 0, 2);
    WiFiManagerSetBackgroundScanNetworks(manager, client, nullptr);
    WiFiManagerSetQuiesceState(manager, client, 0);
    WiFiManagerRemoveHostedNetworks(manager, client);
    WiFiManagerRemoveClient(server ? server->manager : manager, client);
    WiFiClientSetMessageCallback(client, nullptr, nullptr);
    WiFiClientSetInvalidationCallback(client, nullptr, nullptr);
    WiFiPortRegistryRemove(WiFiClientGetPort(client));
    client->release(); // the connection's reference
}

void _wifi_manager_client_died(WiFiClient* client) {
    if (!client) return;
    __WiFiServerClientTerminated(client, client->invalidationContext);
}
