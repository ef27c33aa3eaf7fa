// The user-space Ethernet interface: a network interface of the system whose
// frames this process sends and receives itself (on Linux a TAP device,
// opened by name and created when absent). The PAN connection callbacks move
// frames between it and the Bluetooth network connections. Library
// `tessel_deviceports_ethernet`.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

namespace tessel::deviceports {

class EthernetInterface {
public:
    // The largest frame: a 14-byte header and 1500 bytes of payload (an
    // 802.1Q tag is carried inside the payload).
    static constexpr size_t kMaxFrame = 1518;

    // Attaches to the interface `name` (at most 15 characters), creating it
    // when absent. Null, with the reason in `error`, when it cannot.
    static std::unique_ptr<EthernetInterface> open(const std::string& name, std::string* error);
    ~EthernetInterface();
    EthernetInterface(const EthernetInterface&) = delete;
    EthernetInterface& operator=(const EthernetInterface&) = delete;

    const std::string& name() const { return name_; }
    // Waits up to `timeoutMs` (-1: no limit) for one frame: its length, 0
    // when none came, -1 on an error (the interface is gone). A frame longer
    // than `capacity` is cut.
    ssize_t readFrame(uint8_t* buffer, size_t capacity, int timeoutMs);
    // One whole frame to the system's network stack; false on an error.
    bool writeFrame(const uint8_t* frame, size_t length);
    // Wakes a readFrame that waits (from another thread), which answers 0.
    void interrupt();
    // The interface's Ethernet address; set while the link is down.
    bool setHardwareAddress(const uint8_t address[6]);
    // The administrative link status (up: the system's stack may use it).
    bool setLinkUp(bool up);
    // The largest payload the system may hand to the interface.
    bool setMtu(int mtu);

private:
    EthernetInterface(int fd, int wake[2], std::string name);
    int fd_;
    int wakeRead_;
    int wakeWrite_;
    std::string name_;
};

// The system name of the interface an owner calls `base`: the base behind
// the prefix in TESSEL_ETHERNET_PREFIX (so that tests running at once get
// interfaces of their own), cut to 15 characters.
std::string ethernetInterfaceName(const std::string& base);

// Whether this process may make such interfaces: false, with the reason,
// when the device or the privilege is missing.
bool ethernetInterfacesAvailable(std::string* reason);

} // namespace tessel::deviceports
