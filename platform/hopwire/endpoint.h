// Anonymous listeners and their endpoints: a service that has no name of its
// own hands its endpoint to a client inside a reply, and the client opens a
// connection to it. An endpoint is an `Fd` value and travels like one.
//
//   // Service
//   auto listener = hopwire::AnonymousListener::create(queue);
//   listener->setEventHandler([](const hopwire::ListenerEvent& e) { ... e.connection->resume(); });
//   listener->resume();
//   reply->setValue("endpoint", listener->endpoint());
//
//   // Client
//   auto c = hopwire::connectToEndpoint(reply->getValue("endpoint"), queue);
//
// Connections made from an endpoint know their peer as the kernel saw it:
// the client makes the socket pair itself, so its credentials are the
// process that called socketpair(), not what anyone says of it.
#pragma once

#include <memory>
#include <mutex>

#include "platform/hopwire/hopwire.h"

namespace tessel::hopwire {

class AnonymousListener;
using AnonymousListenerPtr = std::shared_ptr<AnonymousListener>;

class AnonymousListener : public std::enable_shared_from_this<AnonymousListener> {
public:
    // Events (new, suspended connections) arrive on `queue` (null: the
    // default global queue), one at a time. Null when no socket can be made.
    static AnonymousListenerPtr create(dispatch::QueuePtr queue);
    ~AnonymousListener();

    void setEventHandler(ListenerEventHandler handler);
    // Starts accepting; connection requests made before wait.
    void resume();
    // Stops accepting: later connections from the endpoint become invalid at
    // once; the handler gets a kConnectionInvalid error as its last event.
    void cancel();

    // A value to send to a client; the same endpoint for the listener's
    // whole life. Null after cancel().
    Ref<Fd> endpoint() const;

    // Connections handed over so far (tests and diagnostics).
    size_t acceptedCount() const;

private:
    explicit AnonymousListener(dispatch::QueuePtr queue) : queue_(std::move(queue)) {}
    void drain();

    dispatch::QueuePtr queue_;
    mutable std::mutex mu_;
    UniqueFd inbound_;
    Ref<Fd> endpoint_;
    dispatch::SourcePtr source_;
    ListenerEventHandler handler_;
    bool resumed_ = false;
    bool cancelled_ = false;
    size_t accepted_ = 0;
};

// Whether `value` can be an endpoint: an Fd of a Unix seqpacket socket.
bool isEndpoint(const Ref<Object>& value);

// A connection to the listener behind `endpoint`, delivering on
// `targetQueue`; like createWithSocket, it starts suspended and becomes
// invalid, not interrupted, when the listener or its peer goes away. Null
// when `endpoint` is not an endpoint.
ConnectionPtr connectToEndpoint(const Ref<Object>& endpoint, dispatch::QueuePtr targetQueue);

namespace detail {
// Sends one connection request (`byte` with `fd` passed along) on an
// endpoint's socket; false when it did not go. connectToEndpoint sends 'c'
// with a socket; tests send what a hostile client would.
bool sendEndpointRequest(int endpointFd, char byte, int fd);
} // namespace detail

} // namespace tessel::hopwire
