// The GATT side of the client sessions (clients/session_gatt.h): the
// gateway's client operations, its cache and restricted handles, and the
// local server's MTU and built-in services.
#pragma once

namespace kelp {

class GattGatewayClient;

// Installs it, with the one the completions of the sessions' operations go
// to (the application manager, above this layer), asked at each operation;
// kelpd at start-up before its own session attaches, and the server's test
// start. Again and again is harmless.
void InstallSessionGatt(GattGatewayClient* (*client)());

} // namespace kelp
