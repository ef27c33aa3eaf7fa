// What the PAN tests that carry real frames share: whether this machine
// lets a test make network namespaces and TAP devices (and has ip and
// ping), and a namespace of the test that an interface moves into.
#pragma once

#include <unistd.h>

#include <cstdlib>
#include <string>

#include "platform/deviceports/ethernet.h"

namespace pan_test {

inline int sh(const std::string& command) { return std::system((command + " >/dev/null 2>&1").c_str()); }

// Why namespaces and TAP devices cannot be made here, or empty.
inline std::string missingNetworking() {
    std::string reason;
    if (!tessel::deviceports::ethernetInterfacesAvailable(&reason)) return reason;
    if (sh("command -v ip") != 0) return "ip (iproute2) is not installed";
    if (sh("command -v ping") != 0) return "ping (iputils-ping) is not installed";
    const std::string probe = "pan-probe-" + std::to_string(::getpid());
    if (sh("ip netns add " + probe) != 0) return "ip netns add is not permitted";
    sh("ip netns del " + probe);
    return "";
}

// A network namespace of the test, removed with it (and the interfaces in it).
class NetworkNamespace {
public:
    explicit NetworkNamespace(std::string name) : name_(std::move(name)) {
        sh("ip netns del " + name_);
        ok_ = sh("ip netns add " + name_) == 0;
    }
    ~NetworkNamespace() {
        if (ok_) sh("ip netns del " + name_);
    }
    NetworkNamespace(const NetworkNamespace&) = delete;
    NetworkNamespace& operator=(const NetworkNamespace&) = delete;
    bool ok() const { return ok_; }
    // Moves the interface in and gives it an IPv4 address (/24), and, when
    // given, an Ethernet address and an IPv6 address (/64).
    bool adopt(const std::string& interface, const std::string& mac, const std::string& address,
               const std::string& address6 = "") const {
        return sh("ip link set " + interface + " netns " + name_) == 0 &&
               (mac.empty() || exec("ip link set " + interface + " address " + mac) == 0) &&
               exec("ip addr add " + address + "/24 dev " + interface) == 0 &&
               (address6.empty() || exec("ip -6 addr add " + address6 + "/64 dev " + interface + " nodad") == 0) &&
               exec("ip link set " + interface + " up") == 0 && exec("ip link set lo up") == 0;
    }
    int exec(const std::string& command) const { return sh("ip netns exec " + name_ + " " + command); }

private:
    std::string name_;
    bool ok_ = false;
};

} // namespace pan_test
