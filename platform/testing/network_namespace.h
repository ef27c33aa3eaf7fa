// A network of the test's own: a fresh network namespace holding only the
// loopback interface, up. Tests that send real packets (ICMP echo through a
// raw socket) use it so that they see no outside network and change nothing
// of the machine's; they run as root.
#pragma once

#include <net/if.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <string>

namespace tessel::testing {

// Moves the calling thread into the new namespace; call it from a static
// initialiser, before any thread starts, so that every thread the program
// starts later (queues, helpers, child processes) is in it too. Empty when
// done, else the reason.
inline std::string enterPrivateNetwork() {
    if (::unshare(CLONE_NEWNET) != 0) return std::string("unshare(CLONE_NEWNET): ") + std::strerror(errno);
    const int s = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (s < 0) return std::string("socket: ") + std::strerror(errno);
    ifreq request{};
    std::strncpy(request.ifr_name, "lo", IFNAMSIZ - 1);
    std::string error;
    if (::ioctl(s, SIOCGIFFLAGS, &request) != 0) {
        error = std::string("SIOCGIFFLAGS lo: ") + std::strerror(errno);
    } else {
        request.ifr_flags = short(request.ifr_flags | IFF_UP);
        if (::ioctl(s, SIOCSIFFLAGS, &request) != 0) error = std::string("SIOCSIFFLAGS lo: ") + std::strerror(errno);
    }
    ::close(s);
    return error;
}

// Whether the namespace answers ICMP echo (a router that stops answering:
// false). Only inside the private namespace, whose setting this is.
inline bool setEchoAnswered(bool answered) {
    std::ofstream out("/proc/sys/net/ipv4/icmp_echo_ignore_all");
    out << (answered ? "0" : "1") << '\n';
    out.flush();
    return bool(out);
}

} // namespace tessel::testing
