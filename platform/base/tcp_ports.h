// Whether a socket of this network namespace listens on a TCP port, as the
// kernel's socket tables show it (IPv4 and IPv6). For a program that starts
// a server tool and must not answer before the tool takes connections.
#pragma once

#include <cstdint>

namespace tessel::net {

bool isListeningOnTcpPort(uint16_t port);

} // namespace tessel::net
