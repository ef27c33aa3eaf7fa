// The driver side of user clients, for the processes that simulate the
// hardware's drivers: serve an endpoint, register methods by selector,
// send notifications to clients, share memory, and publish services into
// the registry.
//
//   DriverServer server("CorvexBTHci");
//   server.registerMethod({.selector = 0, .handler = [](const MethodCall&, MethodOutput&) {
//       return kReturnSuccess; }});
//   server.publishService({.name = "CorvexBTHci", .className = "CorvexBTHci"});
//   if (!server.start()) ...
//
// Requests are served by one thread of the server, in arrival order per
// client. A synchronous handler runs on that thread and holds up every
// client while it runs; a method that waits (for data, for the simulated
// hardware) should be asynchronous and complete its PendingReply later,
// from any thread. Malformed frames from a client cost that client its
// connection, nothing more.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/base/fd.h"
#include "platform/deviceports/deviceports.h"
#include "platform/deviceports/user_client.h"

namespace tessel::deviceports {

// Who is on the other end of a connection, as the kernel says (SO_PEERCRED).
struct ClientInfo {
    uint64_t id = 0; // unique within the server
    pid_t pid = 0;
    uid_t uid = 0;
    gid_t gid = 0;
    uint32_t type = 0; // the connection type it opened
};

struct MethodCall {
    ClientInfo client;
    uint32_t selector = 0;
    std::vector<uint64_t> scalars;
    std::vector<uint8_t> structure;
    uint32_t scalarOutputMax = 0;    // the caller's capacities
    uint32_t structureOutputMax = 0;
};

struct MethodOutput {
    std::vector<uint64_t> scalars;
    std::vector<uint8_t> structure;
};

// The reply of an asynchronous method. Copies share one reply; the first
// complete() sends it and later ones do nothing. When the last copy goes
// away without a complete(), the caller gets kReturnNoCompletion. Sending
// to a client that has gone is a no-op.
class PendingReply {
public:
    void complete(Return status, MethodOutput output = {}) const;
    const ClientInfo& client() const;
    struct State;

private:
    friend class DriverServer;
    std::shared_ptr<State> state_;
};

using SyncMethodHandler = std::function<Return(const MethodCall& call, MethodOutput& output)>;
using AsyncMethodHandler = std::function<void(const MethodCall& call, PendingReply reply)>;

// Accept any number of scalar inputs (up to kMaxScalarCount).
inline constexpr uint32_t kAnyScalarCount = 0xffffffffu;

struct MethodDefinition {
    uint32_t selector = 0;
    // Inputs the method takes: exactly this many scalars (or
    // kAnyScalarCount) and at most this many structure bytes. Other inputs
    // get kReturnBadArgument without reaching the handler.
    uint32_t scalarInputs = 0;
    uint32_t structureInputMax = 0;
    // Exactly one of the two.
    SyncMethodHandler handler;
    AsyncMethodHandler asyncHandler;
};

// A service as the description file writes it (README.md): published by
// a running driver, it joins the registry of every process until the
// driver stops or exits. `endpoint` defaults to the server's.
struct ServiceDefinition {
    std::string name;
    std::string className;                // defaults to `name`
    std::vector<std::string> superclasses;
    std::string bundle;
    std::string parent = "/";             // a device-tree or "IOService:" path
    std::string endpoint;
    prim::Ref<prim::Dictionary> properties;
    prim::Ref<prim::Dictionary> toDictionary() const;
};

class DriverServer {
public:
    // `endpoint`: a file-name-safe name; the socket is
    // <runDir>/drivers/<endpoint>.sock.
    explicit DriverServer(std::string endpoint);
    DriverServer(const DriverServer&) = delete;
    DriverServer& operator=(const DriverServer&) = delete;
    ~DriverServer(); // stop()

    // Configure before start().
    // Decides whether a client may open a connection of a type (default:
    // every type).
    void setOpenHandler(std::function<Return(const ClientInfo& client, uint32_t type)> handler);
    // Runs when an opened client's connection ends (close, exit, or a
    // malformed frame).
    void setCloseHandler(std::function<void(const ClientInfo& client)> handler);
    // Registering a selector again replaces its method.
    void registerMethod(MethodDefinition def);
    // Answers mapMemory: a descriptor the client can mmap (a memfd, say)
    // and the size to map.
    void setMemoryHandler(
        std::function<Return(const ClientInfo& client, uint32_t memoryType, UniqueFd& fd, uint64_t& size)> handler);

    // Serves the endpoint on a thread of its own. False when the endpoint
    // name is not safe, another live driver serves it, or the socket cannot
    // be made.
    bool start();
    // Stops serving, disconnects every client (their close handler runs),
    // withdraws the published services and removes the socket.
    void stop();
    bool running() const;
    const std::string& endpoint() const;

    // Adds a service to the set this driver publishes (rewriting the
    // published file at once when running, else at start()).
    // False when the definition is invalid.
    bool publishService(ServiceDefinition def);
    void unpublishServices();

    // Sends a notification to one opened client; kReturnNotFound when it
    // is not connected, kReturnMessageTooLarge over the limits,
    // kReturnNoSpace when the client has not read what was sent before.
    Return notify(uint64_t clientId, uint32_t type, std::vector<uint64_t> scalars = {},
                  std::vector<uint8_t> data = {});
    // To every opened client (not interest registrations).
    void notifyAll(uint32_t type, std::vector<uint64_t> scalars = {}, std::vector<uint8_t> data = {});
    // To every process registered for interest in this driver's services.
    void messageInterested(uint32_t type, std::vector<uint64_t> scalars = {}, std::vector<uint8_t> data = {});

    // Connected clients that opened a connection (interest ones excluded).
    std::vector<ClientInfo> clients() const;

    struct Impl;

private:
    std::shared_ptr<Impl> impl_;
};

} // namespace tessel::deviceports
