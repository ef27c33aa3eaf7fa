// NetStateStore reachability: whether a host can be reached through the
// current network, with a callback when that changes.
//
//   auto r = netstate::Reachability::createWithName("cloud.example");
//   r->setCallback([](uint32_t flags) { ... flags & netstate::kReachabilityReachable ... });
//   r->scheduleWithQueue(queue);
//
// Nothing leaves this machine, so the host is not resolved: it counts as
// reachable while the dynamic store names a primary IPv4 interface
// ("PrimaryInterface" of State:/Network/Global/IPv4).
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "platform/dispatch/dispatch.h"
#include "platform/netstate/netstate.h"

namespace tessel::netstate {

enum ReachabilityFlags : uint32_t {
    kReachabilityReachable = 0x2,
    kReachabilityConnectionOnDemand = 0x20,
};

class Reachability : public std::enable_shared_from_this<Reachability> {
public:
    // Null for an empty host name.
    static std::shared_ptr<Reachability> createWithName(std::string host);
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
    explicit Reachability(std::string host) : host_(std::move(host)) {}
    void changed();

    std::string host_;
    std::mutex mu_;
    std::function<void(uint32_t)> callback_;
    SessionPtr session_;
};

} // namespace tessel::netstate
