// The networks' address servers, as the simulated driver plays them: what an
// interface's lease puts in the dynamic store, and what ends with it.
#pragma once

#include <string>
#include <vector>

#include "platform/primlib/values.h"

namespace tessel::wifidriver {

struct Lease {
    std::string interface;
    std::string serviceID;
    std::string address;
    std::string subnetMask;
    std::string router;
};

// The lease of the `index`-th 802.11 interface: every network's server hands
// out 192.168.64.0/24 with its router at .1 and the interface at .(10 + index).
Lease leaseFor(const std::string& interface, size_t index);

// The store's keys and values while `lease` holds: the interface's and its
// service's IPv4 state, and the global IPv4 entity naming them primary.
prim::Ref<prim::Dictionary> leaseValues(const Lease& lease);

// Every key `leaseValues` writes, which go when the interface leaves.
std::vector<std::string> leaseKeys(const Lease& lease);

} // namespace tessel::wifidriver
