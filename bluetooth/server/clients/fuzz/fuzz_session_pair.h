// The server end of a connection pair for a fuzzed session; the client end
// drops everything it is sent. Both live for the whole run.
#pragma once

#include <sys/socket.h>

#include <cstddef>
#include <cstdint>
#include <span>

#include "platform/hopwire/hopwire.h"
#include "platform/hopwire/wire.h"

namespace kelp::fuzzing {

inline tessel::hopwire::ConnectionPtr serverEndOfPair() {
    int sv[2];
    ::socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, sv);
    static tessel::hopwire::ConnectionPtr peer = tessel::hopwire::Connection::createWithSocket(
        tessel::UniqueFd(sv[0]), tessel::dispatch::Queue::create("peer"));
    peer->setEventHandler([](const tessel::hopwire::Ref<tessel::hopwire::Object>&) {});
    peer->resume();
    static tessel::hopwire::ConnectionPtr server =
        tessel::hopwire::Connection::createWithSocket(tessel::UniqueFd(sv[1]), nullptr);
    return server;
}

// One input: the bytes as the connection would decode them, the message (if
// any) handed to the session as if a client had sent it.
template <class Session>
int receiveFrame(Session* session, const uint8_t* bytes, size_t size) {
    auto frame = tessel::hopwire::wire::decode(std::span<const uint8_t>(bytes, size), {});
    if (frame) session->receive(frame->message);
    return 0;
}

} // namespace kelp::fuzzing
