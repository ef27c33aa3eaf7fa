// Hopwire: named services, connections and typed dictionary messages
// between processes, with replies and the peer's kernel-vouched identity.
//
//   // Service
//   auto listener = hopwire::Listener::create("com.corvex.Chipwright", dispatch::Queue::main());
//   listener->setEventHandler([](const hopwire::ListenerEvent& e) {
//       if (!e.connection) return log(e.error);
//       e.connection->setEventHandler([](const hopwire::Ref<hopwire::Object>& event) {
//           auto msg = prim::cast<hopwire::Dictionary>(event);
//           if (!msg) return; // an Error: interrupted or invalid
//           auto reply = msg->createReply();
//           reply->setInt64("result", 0);
//           msg->remoteConnection()->send(reply);
//       });
//       e.connection->resume();
//   });
//   listener->resume();
//
//   // Client
//   auto c = hopwire::Connection::createForService("com.corvex.Chipwright", queue);
//   c->setEventHandler(...);
//   c->resume();
//   auto reply = c->sendWithReplySync(msg, std::chrono::seconds(30)); // Dictionary or Error
//
// Lifetime: a connection stays alive from its first resume() until its
// final event (connection invalid) has been delivered, whether or not
// anyone else holds it; then the library drops its handlers (so a handler
// may capture the connection) and its own reference. The finalizer runs
// when the last reference is gone. An object that the finalizer destroys
// must therefore not hold the connection strongly (keep a raw pointer or a
// weak_ptr: the connection outlives it).
#pragma once

#include <sys/types.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "platform/base/audit_token.h"
#include "platform/base/fd.h"
#include "platform/dispatch/dispatch.h"
#include "platform/hopwire/values.h"

namespace tessel::hopwire {

// Gets every event of a connection: a Dictionary (a message) or an Error
// (kConnectionInterrupted, kConnectionInvalid).
using EventHandler = std::function<void(const Ref<Object>& event)>;
// Gets the reply (a Dictionary) or an Error: kConnectionInterrupted or
// kConnectionInvalid when the connection went away first, kInvalidMessage
// when the message could not be sent.
using ReplyHandler = std::function<void(const Ref<Object>& reply)>;

class Connection : public std::enable_shared_from_this<Connection> {
public:
    // A client connection to the named service, delivering on `targetQueue`
    // (null: the default global queue). Nothing happens until resume(); the
    // first send after that connects (through warden, which starts an
    // on-demand service). An unknown name shows as kConnectionInvalid.
    static ConnectionPtr createForService(std::string serviceName, dispatch::QueuePtr targetQueue);

    // A connection over an already connected SOCK_SEQPACKET socket (one end
    // of a socketpair, for instance). Like a service-side connection, it
    // becomes invalid, not interrupted, when the peer closes.
    static ConnectionPtr createWithSocket(UniqueFd socket, dispatch::QueuePtr targetQueue);

    // The service name: of a client connection, or of the listener that
    // accepted a service-side one; empty for createWithSocket.
    const std::string& serviceName() const;

    // Set these before the first resume(); later changes apply to the next
    // event. Events of one connection run one at a time, in order, on the
    // target queue, whatever kind of queue that is; many connections may
    // share one serial queue.
    void setEventHandler(EventHandler handler);
    void setTargetQueue(dispatch::QueuePtr queue);
    // Runs once, on the target queue (after the last event), when the
    // connection object is destroyed.
    void setFinalizer(std::function<void()> finalizer);
    // A client connection's test of the service's process, made when it
    // connects and before anything is sent: a peer that fails it ends the
    // connection (kConnectionInvalid) with its messages unsent. It runs
    // under the connection's lock and must not call the connection.
    void setPeerRequirement(std::function<bool(const AuditToken& peer)> requirement);
    void setContext(void* context);
    void* context() const;

    // A connection starts suspended: the first resume() activates it.
    // suspend() and resume() nest; while suspended nothing is delivered,
    // the final event included. Reading pauses once many events wait.
    void resume();
    void suspend();
    // Ends the connection: undelivered messages are dropped, waiting reply
    // handlers get kConnectionInvalid, and the event handler gets
    // kConnectionInvalid as its last event. Sends after cancel() are dropped.
    void cancel();

    // One-way send. A reply made by createReply() must go on the connection
    // it answers. Returns false when the message was not sent: it cannot be
    // encoded (see Error::kInvalidMessage), the connection is cancelled or
    // invalid, or a reply is sent on the wrong connection.
    bool send(const Ref<Dictionary>& message);
    // The reply (or error) goes to `handler` on `queue` (null: the target
    // queue).
    void sendWithReply(const Ref<Dictionary>& message, dispatch::QueuePtr queue, ReplyHandler handler);
    // Waits for the reply: a Dictionary, or an Error (kReplyTimedOut after
    // `timeout`). A reply that comes later is dropped. Safe on any thread,
    // the target queue included.
    Ref<Object> sendWithReplySync(const Ref<Dictionary>& message,
                                  dispatch::Duration timeout = dispatch::Duration::max());

    // The peer as the kernel saw it when the socket was connected
    // (SO_PEERCRED). Zero / empty until a client connection has connected.
    pid_t peerPid() const;
    uid_t peerUid() const;
    gid_t peerGid() const;
    AuditToken peerAuditToken() const;
    // Through platform/security: null when the peer has no such entitlement
    // (or is gone, or unknown).
    Ref<Object> copyEntitlementValue(std::string_view key) const;
    std::optional<std::string> peerBundleIdentifier() const;

    ~Connection();

    struct Impl;

private:
    friend struct Impl;
    explicit Connection(std::shared_ptr<Impl> impl) : impl_(std::move(impl)) {}
    std::shared_ptr<Impl> impl_;
};

// A new connection (suspended: set its handler and resume it, or drop it
// to refuse the peer), or an error of the listener itself.
struct ListenerEvent {
    ConnectionPtr connection;
    Ref<Error> error;
};
using ListenerEventHandler = std::function<void(const ListenerEvent& event)>;

// Tells every connection this process's listeners accepted, and that is
// still open, that the process is about to end: each gets a
// kTerminationImminent event behind what it has waiting. A process calls it
// when it is told to stop (SIGTERM) or ends on its own, before it exits; it
// waits up to `wait` for each connection's queue to run a block queued after
// the event (mostly after its handler), and answers how many were told.
size_t announceTermination(dispatch::Duration wait = std::chrono::seconds(2));

class Listener;
using ListenerPtr = std::shared_ptr<Listener>;

class Listener : public std::enable_shared_from_this<Listener> {
public:
    // Checks in `serviceName` with warden and listens on its socket;
    // connections made before are waiting. Events are delivered on `queue`
    // (null: the default global queue), one at a time. Null when warden
    // refuses; `status` (when given) receives warden's answer.
    static ListenerPtr create(std::string serviceName, dispatch::QueuePtr queue, int* status = nullptr);

    const std::string& serviceName() const;
    void setEventHandler(ListenerEventHandler handler);
    // New connections target the listener's queue unless given another one.
    void resume();
    void suspend();
    // Stops listening; the handler gets a kConnectionInvalid error as its
    // last event. Accepted connections are not affected.
    void cancel();

    ~Listener();

    struct Impl;

private:
    explicit Listener(std::shared_ptr<Impl> impl) : impl_(std::move(impl)) {}
    std::shared_ptr<Impl> impl_;
};

// A hub serving connections on a socket of its own, outside warden: each
// message of a connection goes to `message`, its end (any error event) to
// `closed`, both on `queue`.
using ConnectionMessageHandler = std::function<void(Connection& connection, const Dictionary& message)>;
using ConnectionClosedHandler = std::function<void(Connection* connection)>;

// Accepts every connection waiting on the listening SOCK_SEQPACKET socket
// `listenFd` and resumes it with those handlers.
void acceptConnections(int listenFd, const dispatch::QueuePtr& queue, const ConnectionMessageHandler& message,
                       const ConnectionClosedHandler& closed);

// Accepts connections on `listenFd` as they come, for as long as `owner`
// lives: its handle(connection, message) gets each message and its
// closed(connection) each end. Cancel the source to stop.
template <class Owner>
dispatch::SourcePtr serveConnections(int listenFd, dispatch::QueuePtr queue, std::weak_ptr<Owner> owner) {
    auto source = dispatch::Source::createRead(listenFd, queue);
    source->setEventHandler([listenFd, queue, owner] {
        if (owner.expired()) return;
        acceptConnections(
            listenFd, queue,
            [owner](Connection& connection, const Dictionary& message) {
                if (auto self = owner.lock()) self->handle(connection, message);
            },
            [owner](Connection* connection) {
                if (auto self = owner.lock()) self->closed(connection);
            });
    });
    source->activate();
    return source;
}

} // namespace tessel::hopwire
