// Device front-ends: the ways a host reaches the controller other than a
// line (virtual files, pseudo-terminal). Each stands in for a bus a real
// chip sits on (USB, the PCIe converged transport, the kernel driver's
// shared-memory pipes) and carries whole HCI packets, so no framer is
// involved.
//
// The program's loop owns the core and is single-threaded: a front-end may
// serve its bus from threads of its own, but hands packets to the core only
// from service(), which the loop calls when pollFd() is readable, and gets
// the core's packets through toHost() on the loop thread.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace tessel::btc {

struct ControllerOptions;

class DeviceFrontEnd {
public:
    // A packet for the core: hci::kCommand, kAcl or kSco, bytes from the
    // HCI header on.
    using ToCore = std::function<void(uint8_t type, std::span<const uint8_t> packet)>;

    virtual ~DeviceFrontEnd() = default;

    // Makes the bus reachable for hosts. False with a reason on failure.
    virtual bool open(const ControllerOptions& options, std::string* error) = 0;
    // A packet from the core (hci::kEvent, kAcl, kSco), on the loop thread.
    virtual void toHost(uint8_t type, std::span<const uint8_t> packet) = 0;
    // Readable when service() has work; -1 for none.
    virtual int pollFd() const = 0;
    // Hands what hosts sent to the core (through toCore) and does the
    // front-end's own bookkeeping; on the loop thread.
    virtual void service() = 0;
    // The milliseconds at which service() wants to run again, if any.
    virtual std::optional<uint64_t> nextDeadline() const { return std::nullopt; }
    // A control command of this front-end's own (for example a bus event
    // to raise): the reply line, or nothing when the command is not its.
    virtual std::optional<std::string> control(const std::vector<std::string>& /*words*/) { return std::nullopt; }
    // The controller was powered off or on: powered off, what is queued
    // for the host is dropped and the bus goes quiet.
    virtual void powerChanged(bool /*on*/) {}
    // Words the control socket's `status` adds for this bus (" key value"...).
    virtual std::string status() const { return {}; }
    // Undoes open(): services withdrawn, sockets and files removed.
    virtual void close() {}

    void setToCore(ToCore toCore) { toCore_ = std::move(toCore); }

protected:
    ToCore toCore_;
};

// The front-ends by name ("usb", "pcie", "kpipe"); null for a name that
// has no front-end.
std::unique_ptr<DeviceFrontEnd> makeDeviceFrontEnd(const std::string& name);

// One factory per front-end, each in its own file.
std::unique_ptr<DeviceFrontEnd> makeUsbFrontEnd();
std::unique_ptr<DeviceFrontEnd> makePcieFrontEnd();
std::unique_ptr<DeviceFrontEnd> makeKpipeFrontEnd();

} // namespace tessel::btc
