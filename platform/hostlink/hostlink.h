// Host pairing service stand-in: a computer attached to the device reaches a
// named service on it, and the service sends it messages.
#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "platform/base/fd.h"

namespace tessel::hostlink {

// Results: 0, or a service launcher status (platform/warden), or
// kAgentUnreachable.
inline constexpr int kSuccess = 0;
// The device's own pairing agent cannot be reached (openDeviceConnection).
inline constexpr int kAgentUnreachable = 1300;

// One attached computer.
class Connection {
public:
    explicit Connection(UniqueFd fd) : fd_(std::move(fd)) {}
    // One message; false once the computer is gone or the connection closed.
    bool send(const void* bytes, size_t length);
    void close();
    bool isOpen();

private:
    std::mutex mutex_;
    UniqueFd fd_;
};

using AttachHandler = std::function<void(std::shared_ptr<Connection>)>;

class Service {
public:
    // Checks `name` in with the service launcher and calls `onAttach`, on the
    // service's own thread, for every computer that attaches. Only under a
    // running launcher: without one the answer is the launcher's
    // kNoLauncher, and nothing is started.
    static int checkIn(const std::string& name, AttachHandler onAttach, std::unique_ptr<Service>* out);
    // Stops taking computers; connections handed out stay as they are.
    ~Service();

private:
    Service(UniqueFd listener, UniqueFd wake, AttachHandler onAttach);
    void run(int wakeRead);

    UniqueFd listener_;
    UniqueFd wakeWrite_;
    AttachHandler onAttach_;
    std::thread thread_;
};

// The device's own side: a connection to the pairing agent, which keeps
// the device's values (its user-assigned name, read with libDeviceTraits
// while the connection is open). The agent keeps them in the device
// description: without a readable description there is no agent to reach.
class DeviceConnection {
public:
    explicit DeviceConnection(UniqueFd record) : record_(std::move(record)) {}
    void close() { record_.reset(); }
    bool isOpen() const { return bool(record_); }

private:
    UniqueFd record_;
};

// kSuccess with `*out` open, or kAgentUnreachable.
int openDeviceConnection(std::unique_ptr<DeviceConnection>* out);

// The computer's side: attaches to the service `name`. Each read of the
// socket (SOCK_SEQPACKET, blocking) gives one message.
int attach(const std::string& name, UniqueFd* connection);

} // namespace tessel::hostlink
