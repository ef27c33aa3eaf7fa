// Reachability from the resolver and the routes: how a host resolves (a
// literal, localhost, the hosts file, a configured DNS server) and which
// route then reaches it.
#include <gtest/gtest.h>

#include <cstdint>

#include "platform/netstate/reachability.h"

namespace tessel::netstate {
namespace {

// Reachable through a router: neither the local nor the direct flag is set.
constexpr uint32_t kR = kReachabilityReachable;
// An address of the machine itself counts as direct too, so this differs from kDirect only by the
// local flag.
constexpr uint32_t kLocal = kReachabilityReachable | kReachabilityIsLocalAddress | kReachabilityIsDirect;
constexpr uint32_t kDirect = kReachabilityReachable | kReachabilityIsDirect;

TEST(ReachabilityFromResolverAndRoutes, ResolvesThenFindsARoute) {
    auto routed = prim::dict({{"PrimaryInterface", "en0"}, {"Router", "192.168.1.1"}});
    auto noRouter = prim::dict({{"PrimaryInterface", "en0"}});
    auto dns = prim::dict({{"ServerAddresses", prim::array({"192.168.1.1"})}});
    auto noServers = prim::dict({{"ServerAddresses", prim::array({})}});
    auto en0 = prim::dict({{"Addresses", prim::array({"192.168.1.20"})}, {"SubnetMasks", prim::array({"255.255.255.0"})}});
    // Covers a comment line, runs of spaces, a second name on a line, a comment after the names,
    // an IPv6 address and an address off the link.
    const char* hosts =
        "# local names\n"
        "127.0.0.1 localhost\n"
        "192.168.1.7   printer.home   Printer # the one upstairs\n"
        "fe80::1 v6only\n"
        "10.9.8.7 far.example\n";
    struct Case {
        const char* name;
        const char* host;
        // Null stands for no primary interface. The pointers are borrowed from the dictionaries
        // above, which outlive the table.
        const prim::Dictionary* ipv4;
        const prim::Dictionary* dns;
        uint32_t flags;
    };
    const Case cases[] = {
        {"a name with a DNS server and a router", "www.corvex.example", routed.get(), dns.get(), kR},
        {"a name without DNS", "www.corvex.example", routed.get(), nullptr, 0},
        {"a name with an empty server list", "www.corvex.example", routed.get(), noServers.get(), 0},
        {"a name without a router", "www.corvex.example", noRouter.get(), dns.get(), 0},
        {"a name without a primary interface", "www.corvex.example", nullptr, dns.get(), 0},
        {"the interface's own address", "192.168.1.20", noRouter.get(), nullptr, kLocal},
        {"an address on the link", "192.168.1.99", noRouter.get(), nullptr, kDirect},
        {"an address off the link", "8.8.8.8", routed.get(), nullptr, kR},
        {"an address off the link without a router", "8.8.8.8", noRouter.get(), nullptr, 0},
        {"loopback needs no route", "127.0.0.1", nullptr, nullptr, kLocal},
        {"localhost", "LocalHost", nullptr, nullptr, kLocal},
        {"a hosts-file name on the link", "printer.home", noRouter.get(), nullptr, kDirect},
        {"hosts-file names match without case", "PRINTER", noRouter.get(), nullptr, kDirect},
        {"a hosts-file name off the link", "far.example", routed.get(), nullptr, kR},
        {"an IPv6-only hosts entry does not resolve", "v6only", routed.get(), nullptr, 0},
        {"a commented-out name", "upstairs", routed.get(), nullptr, 0},
    };
    // The interface's addresses are passed in every case, including those without a primary
    // interface.
    for (const auto& c : cases)
        EXPECT_EQ(reachabilityFromResolverAndRoutes(c.host, c.ipv4, c.dns, en0.get(), hosts), c.flags) << c.name;
    // Without the interface's addresses nothing is on the link.
    EXPECT_EQ(reachabilityFromResolverAndRoutes("192.168.1.99", routed.get(), nullptr, nullptr, ""), kR);
}

} // namespace
} // namespace tessel::netstate
