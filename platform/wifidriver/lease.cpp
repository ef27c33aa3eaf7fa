/*
 * Builds an interface's simulated IPv4 lease and turns it into dynamic store entries. The three
 * key helpers serve both the writing and the removing side, so the keys listed for removal match
 * those written.
 */
#include "platform/wifidriver/lease.h"

#include "platform/netstate/netstate.h"

namespace tessel::wifidriver {

namespace {
std::string interfaceKey(const Lease& l) {
    return netstate::networkInterfaceEntityKey(netstate::kDomainState, l.interface, "IPv4");
}
std::string serviceKey(const Lease& l) {
    return netstate::networkServiceEntityKey(netstate::kDomainState, l.serviceID, "IPv4");
}
std::string globalKey() { return netstate::networkGlobalEntityKey(netstate::kDomainState, "IPv4"); }
} // namespace

Lease leaseFor(const std::string& interface, size_t index) {
    Lease l;
    l.interface = interface;
    // One service per interface, as the network configuration makes it.
    l.serviceID = "wifidriver-" + interface;
    // The modulo keeps the last octet within 10 to 249: index 0 gives .10, 239 gives .249, and 240
    // starts again at .10.
    l.address = "192.168.64." + std::to_string(10 + index % 240);
    l.subnetMask = "255.255.255.0";
    l.router = "192.168.64.1";
    return l;
}

prim::Ref<prim::Dictionary> leaseValues(const Lease& l) {
    auto addresses = prim::array({l.address});
    auto masks = prim::array({l.subnetMask});
    auto out = prim::Dictionary::make();
    out->set(interfaceKey(l), prim::dict({{"Addresses", addresses}, {"SubnetMasks", masks}, {"Router", l.router}}));
    out->set(serviceKey(l), prim::dict({{"Addresses", addresses},
                                        {"SubnetMasks", masks},
                                        {"Router", l.router},
                                        {"InterfaceName", l.interface}}));
    // The global key does not depend on the lease, so the values of two interfaces' leases meet at
    // this one entry.
    out->set(globalKey(), prim::dict({{"PrimaryInterface", l.interface},
                                      {"PrimaryService", l.serviceID},
                                      {"Router", l.router}}));
    return out;
}

// A key added to `leaseValues` must be added here too, or it would outlast the lease.
std::vector<std::string> leaseKeys(const Lease& l) { return {interfaceKey(l), serviceKey(l), globalKey()}; }

} // namespace tessel::wifidriver
