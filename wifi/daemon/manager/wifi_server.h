// The daemon's Mach service "com.corvex.wifi.manager": the service object
// held by the manager, publishing (check-in, registry, announcement), the
// dispatch of requests to the routine table, and the opening and ending
// of client connections.
#pragma once

#include <cstdint>
#include <string>

#include "platform/mach/message.h"
#include "platform/primlib/object.h"
#include "platform/runloop/runloop.h"
#include "wifi/daemon/wifi_mig_port.h"

struct WiFiManager;
struct WiFiClient;

inline constexpr const char* kWiFiManagerServiceName = "com.corvex.wifi.manager";
inline constexpr int32_t kWiFiServerMaxReplySize = 60;

struct WiFiServer final : tessel::prim::Object {
    static tessel::prim::TypeID staticTypeID();
    tessel::prim::TypeID typeID() const override { return staticTypeID(); }

    WiFiManager* manager = nullptr; // not retained: the manager owns the server
    tessel::runloop::RunLoop* runLoop = nullptr;
    std::string mode;
    WiFiMIGMachPort* servicePort = nullptr; // owned; null until first scheduled
    const char* bootstrapName = nullptr;    // not copied
    tessel::mach::KernReturn checkInResult = 0; // of the last check-in tried

    ~WiFiServer() override; // __WiFiServerFinalize
};

tessel::prim::TypeID WiFiServerGetTypeID();
// Null when the name or the manager is missing.
WiFiServer* WiFiServerCreate(const void* allocator, const char* bootstrapName, WiFiManager* manager);
void WiFiServerScheduleWithRunLoop(WiFiServer* server, tessel::runloop::RunLoop* runLoop,
                                   const tessel::runloop::Mode& mode);
void WiFiServerUnscheduleFromRunLoop(WiFiServer* server, tessel::runloop::RunLoop* runLoop,
                                     const tessel::runloop::Mode& mode);
// The service port's name; 0 until published.
tessel::mach::PortName WiFiServerGetServicePort(const WiFiServer* server);
// Whether the check-in was refused because the name is another process's
// (a second skeind started by hand, or one outside the launcher's job).
bool WiFiServerCheckInRefused(const WiFiServer* server);

// Ends a client connection (termination callback of every client): the
// client's requests are withdrawn, it leaves the manager's client sets and
// the registry, and the connection's reference is released.
void __WiFiServerClientTerminated(WiFiClient* client, void* server);
