// NetStateStore reachability: whether a host can be reached through the
// current network, with a callback when that changes.
//
//   auto r = netstate::Reachability::createWithName("cloud.example");
//   r->setCallback([](uint32_t flags) { ... flags & netstate::kReachabilityReachable ... });
//   r->scheduleWithQueue(queue);
//
// Nothing leaves this machine. By default the host is not resolved: it
// counts as reachable while the dynamic store names a primary IPv4
// interface ("PrimaryInterface" of State:/Network/Global/IPv4). Created
// with ReachabilityMode::ResolverAndRoutes, it answers from the resolver
// and the routes instead (reachabilityFromResolverAndRoutes below).
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "platform/dispatch/dispatch.h"
#include "platform/netstate/netstate.h"

namespace tessel::netstate {

enum ReachabilityFlags : uint32_t {
    kReachabilityReachable = 0x2,
    kReachabilityConnectionOnDemand = 0x20,
    kReachabilityIsLocalAddress = 0x10000,
    kReachabilityIsDirect = 0x20000,
};

enum class ReachabilityMode {
    PrimaryInterface,  // reachable while there is a primary IPv4 interface
    ResolverAndRoutes, // the host must resolve and have a route
};

// The flags of `host` from what the resolver and the routes hold:
// - resolving: an IPv4 literal is itself, "localhost" is 127.0.0.1, a name
//   of the hosts file (`hostsText`, "address name..." lines, '#' comments,
//   names matched without case) is its first IPv4 address; any other name
//   resolves, to an address not known here, only while the global DNS state
//   has "ServerAddresses". A host that does not resolve gives 0.
// - a loopback address is reachable, local and direct without any route;
// - otherwise a route needs the primary interface of the global IPv4 state:
//   an address of that interface (`interfaceIPv4` "Addresses") is local
//   and direct, one inside its subnets ("SubnetMasks", position by
//   position) direct, and any other host goes through the global IPv4
//   "Router" (reachable only when there is one).
uint32_t reachabilityFromResolverAndRoutes(std::string_view host, const prim::Dictionary* globalIPv4,
                                           const prim::Dictionary* globalDNS, const prim::Dictionary* interfaceIPv4,
                                           std::string_view hostsText);

class Reachability : public std::enable_shared_from_this<Reachability> {
public:
    // Null for an empty host name.
    static std::shared_ptr<Reachability> createWithName(std::string host,
                                                        ReachabilityMode mode = ReachabilityMode::PrimaryInterface);
    ~Reachability();

    const std::string& host() const { return host_; }
    // The flags now.
    uint32_t flags();
    void setCallback(std::function<void(uint32_t flags)> callback);
    // The callback runs on `queue` at each change (and once when scheduled).
    // False when the store cannot be watched.
    bool scheduleWithQueue(dispatch::QueuePtr queue);
    void unschedule();

private:
    Reachability(std::string host, ReachabilityMode mode) : host_(std::move(host)), mode_(mode) {}
    void changed();
    uint32_t flagsFromResolverAndRoutes(Session& session);

    std::string host_;
    ReachabilityMode mode_;
    std::mutex mu_;
    std::function<void(uint32_t)> callback_;
    SessionPtr session_;
};

} // namespace tessel::netstate
