// Sockets to and from netstated. Internal to platform/netstate.
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <span>
#include <vector>

#include "platform/base/fd.h"
#include "platform/base/unix_socket.h"
#include "platform/netstate/netstate.h"

namespace tessel::netstate::transport {

// Names a socket file in place of the service launcher, for tests and for
// running netstated by hand (`netstated --socket PATH`).
inline constexpr const char* kSocketOverrideEnv = "TESSEL_NETSTATE_SOCKET";

using net::connectSeqpacket;
using net::listenSeqpacket;

// A connection to the store of this TESSEL_ROOT: through the override
// socket when the environment names one, otherwise through the service
// launcher (which starts netstated on demand).
Status connectToStore(UniqueFd* out);

// Sends one record. False on any error (errno set; EAGAIN when a
// non-blocking socket is full).
bool sendRecord(int fd, std::span<const uint8_t> record, bool wait);

enum class RecvResult { Record, WouldBlock, Closed, Oversized, Failed };
// Receives one record into `buf` (resized to it). `wait`: block until one
// comes, else return WouldBlock.
RecvResult recvRecord(int fd, std::vector<uint8_t>& buf, bool wait);

} // namespace tessel::netstate::transport
