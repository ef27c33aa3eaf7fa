// TetherHub: the client of the internet-sharing service, as a network
// interface owner uses it to share the phone's connection over one of its
// interfaces. Library `tessel_tetherhub`.
//
//   auto client = tetherhub::Client::create(&why);
//   if (client && client->moreHostsAllowed()) {
//       client->startService(kServiceTypeShared, kNatTypeShared, kDeviceTypeBluetooth, "btnap2");
//       client->addHost(kHostTypeBluetooth);
//   }
//
// Every call waits for the sharing daemon's answer (at most a few seconds).
#pragma once

#include <cstdint>
#include <memory>
#include <string>

namespace tessel::tetherhub {

inline constexpr uint32_t kHostTypeBluetooth = 4;
inline constexpr uint32_t kServiceTypeShared = 201;
inline constexpr uint32_t kNatTypeShared = 302;
inline constexpr uint32_t kDeviceTypeBluetooth = 4;

class Client {
public:
    // Null, with the reason, when the sharing service cannot be reached or
    // refuses a client.
    static std::unique_ptr<Client> create(std::string* reason);
    // Destroys the client at the sharing service (its hosts go with it).
    virtual ~Client() = default;

    virtual bool moreHostsAllowed() = 0;
    virtual bool addHost(uint32_t hostType) = 0;
    virtual bool removeHost(uint32_t hostType) = 0;
    virtual bool setHosts(uint32_t hostType, uint32_t count) = 0;
    // Shares no particular external interface over `interfaceName`.
    virtual bool startService(uint32_t serviceType, uint32_t natType, uint32_t deviceType,
                              const std::string& interfaceName) = 0;
    virtual bool stopService() = 0;
};

} // namespace tessel::tetherhub
