// User clients: a connection from a program to the driver behind a
// service, over which it calls the driver's methods by selector with
// scalar and structure inputs and outputs, receives the driver's
// asynchronous notifications, and maps memory the driver shares.
//
//   std::shared_ptr<UserClient> uc;
//   if (UserClient::open(service, 0, &uc) != kReturnSuccess) ...
//   auto r = uc->call(kMethodOpen);
//   uint64_t in[] = {3};
//   auto r2 = uc->call(kMethodRead, in, descriptorBytes, 0, 1024);
//   uc->close();
//
// The driver is a process serving the service's endpoint (driver.h); the
// connection is a Unix SOCK_SEQPACKET socket at
// <runDir>/drivers/<endpoint>.sock, and the driver learns who called from
// SO_PEERCRED. All members are thread-safe: calls from several threads
// are in flight at once, each waiting for its own reply.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <vector>

#include "platform/deviceports/deviceports.h"
#include "platform/deviceports/wire.h"

namespace tessel::deviceports {

// Limits of one call (the driver may declare smaller ones per method).
inline constexpr size_t kMaxScalarCount = wire::kMaxScalars;
inline constexpr size_t kMaxStructureSize = wire::kMaxStructureSize;

// Connection type reserved for interest notifications
// (NotificationPort::addInterestNotification); open() refuses it.
inline constexpr uint32_t kInterestConnectionType = 0xffffffffu;

struct CallResult {
    Return status = kReturnSuccess;
    std::vector<uint64_t> scalars;
    std::vector<uint8_t> structure;
    bool ok() const { return status == kReturnSuccess; }
};

struct DriverNotification {
    uint32_t type = 0;
    std::vector<uint64_t> scalars;
    std::vector<uint8_t> data;
};

// Memory a driver shares with the client, mapped read-write and shared:
// what either side writes, the other sees. Unmapped when destroyed.
class MemoryMapping {
public:
    MemoryMapping() = default;
    MemoryMapping(const MemoryMapping&) = delete;
    MemoryMapping& operator=(const MemoryMapping&) = delete;
    MemoryMapping(MemoryMapping&& o) noexcept;
    MemoryMapping& operator=(MemoryMapping&& o) noexcept;
    ~MemoryMapping();

    void* address() const { return address_; }
    size_t size() const { return size_; }
    std::span<uint8_t> bytes() const { return {static_cast<uint8_t*>(address_), size_}; }
    bool valid() const { return address_ != nullptr; }

private:
    friend class UserClient;
    void* address_ = nullptr;
    size_t size_ = 0;
};

class UserClient : public std::enable_shared_from_this<UserClient> {
public:
    // Connects to the driver of `service` and asks it to open a connection
    // of `type`; the driver's open handler may refuse with its own code.
    // kReturnBadArgument: invalid entry or the reserved type;
    // kReturnUnsupported: the service has no user-client endpoint;
    // kReturnNotResponding: no driver serves the endpoint;
    // kReturnTimeout: the driver did not answer within `openTimeout`.
    static Return open(const Entry& service, uint32_t type, std::shared_ptr<UserClient>* out,
                       std::chrono::milliseconds openTimeout = std::chrono::seconds(10));

    // Calls method `selector`. `scalarOutputMax` and `structureOutputMax`
    // are the caller's capacities; a driver that answers more gives
    // kReturnOverrun and no outputs. Waits for the reply however long the
    // driver takes (a method may block until data arrives); close() from
    // another thread ends the wait with kReturnNotOpen.
    // kReturnMessageTooLarge: inputs or capacities over kMaxScalarCount /
    // kMaxStructureSize (nothing is sent); kReturnUnsupported: the driver
    // has no such method; kReturnBadArgument: inputs the method does not
    // take; kReturnNotResponding: the driver went away.
    CallResult call(uint32_t selector, std::span<const uint64_t> scalars = {},
                    std::span<const uint8_t> structure = {}, uint32_t scalarOutputMax = 0,
                    uint32_t structureOutputMax = 0);

    // The same in the shape of the platform's C call: on entry
    // `*scalarOutputCount` and `*structureOutputSize` are the capacities
    // (null pointers mean 0), on return the sizes the driver gave.
    Return callMethod(uint32_t selector, const uint64_t* scalarInput, uint32_t scalarInputCount,
                      const void* structureInput, size_t structureInputSize, uint64_t* scalarOutput,
                      uint32_t* scalarOutputCount, void* structureOutput, size_t* structureOutputSize);

    // Notifications the driver sends to this client run `handler` on
    // `target`, in the order sent. Notifications that arrive before a
    // handler is set are dropped. A null handler stops delivery.
    void setNotificationHandler(Target target, std::function<void(const DriverNotification&)> handler);

    // Maps the driver's memory of `memoryType` (the driver decides what a
    // type means and may refuse with its own code).
    Return mapMemory(uint32_t memoryType, MemoryMapping* out);

    // Closes the connection: calls in flight end with kReturnNotOpen, and
    // every later call returns it. The driver's close handler runs. Safe to
    // call more than once; the destructor calls it.
    void close();
    bool isOpen() const;

    // The id the driver gave this connection, and the service it was
    // opened on.
    uint64_t clientId() const;
    const Entry& service() const;

    ~UserClient();

    struct Impl;

private:
    UserClient() = default;
    std::shared_ptr<Impl> impl_;
    Entry service_;
    friend class NotificationPort;
    // Opens with any type, the reserved one included.
    static Return openInternal(const Entry& service, uint32_t type, std::shared_ptr<UserClient>* out,
                               std::chrono::milliseconds openTimeout);
};

} // namespace tessel::deviceports
