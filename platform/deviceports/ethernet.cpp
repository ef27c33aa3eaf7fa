// The user-space Ethernet interface on Linux: a TAP device of
// /dev/net/tun without packet information, so one read is one frame.
#include "platform/deviceports/ethernet.h"

#include <fcntl.h>
#include <linux/if.h>
#include <linux/if_tun.h>
#include <net/if_arp.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace tessel::deviceports {

namespace {

constexpr const char* kCloneDevice = "/dev/net/tun";

std::string failure(const char* what) { return std::string(what) + ": " + std::strerror(errno); }

} // namespace

std::unique_ptr<EthernetInterface> EthernetInterface::open(const std::string& name, std::string* error) {
    std::string ignored;
    std::string& why = error != nullptr ? *error : ignored;
    if (name.empty() || name.size() >= IFNAMSIZ) {
        why = "interface name must have 1 to 15 characters";
        return nullptr;
    }
    const int fd = ::open(kCloneDevice, O_RDWR | O_CLOEXEC);
    if (fd < 0) {
        why = failure(kCloneDevice);
        return nullptr;
    }
    ifreq request{};
    request.ifr_flags = IFF_TAP | IFF_NO_PI;
    std::memcpy(request.ifr_name, name.data(), name.size());
    if (::ioctl(fd, TUNSETIFF, &request) < 0) {
        why = failure("TUNSETIFF");
        ::close(fd);
        return nullptr;
    }
    int wake[2];
    if (::pipe2(wake, O_CLOEXEC | O_NONBLOCK) < 0) {
        why = failure("pipe");
        ::close(fd);
        return nullptr;
    }
    return std::unique_ptr<EthernetInterface>(new EthernetInterface(fd, wake, request.ifr_name));
}

EthernetInterface::EthernetInterface(int fd, int wake[2], std::string name)
    : fd_(fd), wakeRead_(wake[0]), wakeWrite_(wake[1]), name_(std::move(name)) {}

EthernetInterface::~EthernetInterface() {
    ::close(fd_);
    ::close(wakeRead_);
    ::close(wakeWrite_);
}

ssize_t EthernetInterface::readFrame(uint8_t* buffer, size_t capacity, int timeoutMs) {
    pollfd fds[2] = {{fd_, POLLIN, 0}, {wakeRead_, POLLIN, 0}};
    for (;;) {
        const int ready = ::poll(fds, 2, timeoutMs);
        if (ready < 0 && errno == EINTR) continue;
        if (ready < 0) return -1;
        if (ready == 0) return 0;
        if (fds[1].revents & POLLIN) {
            char drained[64];
            while (::read(wakeRead_, drained, sizeof drained) > 0) {
            }
            return 0;
        }
        if (fds[0].revents & (POLLERR | POLLHUP | POLLNVAL)) return -1;
        const ssize_t n = ::read(fd_, buffer, capacity);
        if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
        return n;
    }
}

bool EthernetInterface::writeFrame(const uint8_t* frame, size_t length) {
    if (frame == nullptr || length == 0 || length > kMaxFrame) return false;
    for (;;) {
        const ssize_t n = ::write(fd_, frame, length);
        if (n < 0 && errno == EINTR) continue;
        return n == ssize_t(length);
    }
}

void EthernetInterface::interrupt() {
    const char byte = 1;
    (void)!::write(wakeWrite_, &byte, 1);
}

namespace {

// Interface settings go through a socket's ioctls, named by the interface.
bool configure(const std::string& name, unsigned long command, ifreq& request) {
    const int socketFd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (socketFd < 0) return false;
    std::memcpy(request.ifr_name, name.data(), std::min(name.size(), size_t(IFNAMSIZ - 1)));
    const bool ok = ::ioctl(socketFd, command, &request) == 0;
    ::close(socketFd);
    return ok;
}

} // namespace

bool EthernetInterface::setHardwareAddress(const uint8_t address[6]) {
    ifreq request{};
    request.ifr_hwaddr.sa_family = ARPHRD_ETHER;
    std::memcpy(request.ifr_hwaddr.sa_data, address, 6);
    return configure(name_, SIOCSIFHWADDR, request);
}

bool EthernetInterface::setLinkUp(bool up) {
    ifreq request{};
    if (!configure(name_, SIOCGIFFLAGS, request)) return false;
    if (up) {
        request.ifr_flags = short(request.ifr_flags | IFF_UP);
    } else {
        request.ifr_flags = short(request.ifr_flags & ~IFF_UP);
    }
    return configure(name_, SIOCSIFFLAGS, request);
}

bool EthernetInterface::setMtu(int mtu) {
    ifreq request{};
    request.ifr_mtu = mtu;
    return configure(name_, SIOCSIFMTU, request);
}

std::string ethernetInterfaceName(const std::string& base) {
    const char* prefix = std::getenv("TESSEL_ETHERNET_PREFIX");
    std::string name = (prefix != nullptr ? std::string(prefix) : std::string()) + base;
    if (name.size() >= IFNAMSIZ) name.resize(IFNAMSIZ - 1);
    return name;
}

bool ethernetInterfacesAvailable(std::string* reason) {
    std::string ignored;
    std::string& why = reason != nullptr ? *reason : ignored;
    if (::geteuid() != 0) {
        why = "not running as root (making network interfaces needs it)";
        return false;
    }
    const int fd = ::open(kCloneDevice, O_RDWR | O_CLOEXEC);
    if (fd < 0) {
        why = failure(kCloneDevice);
        return false;
    }
    ::close(fd);
    return true;
}

} // namespace tessel::deviceports
