// The program's event loop: the request, event and control sockets under
// TESSEL_ROOT, served one call at a time over a Driver.
#pragma once

#include <string>
#include <vector>

#include "platform/wifidriver/environment.h"

namespace tessel::wifidriver {

struct ServerOptions {
    std::string fixture;                      // empty: the default environment
    std::vector<std::string> extraInterfaces; // "NAME" or "NAME,MAC"
};

// Parses the command line of `wifidriver`; false with a message on error.
bool parseOptions(const std::vector<std::string>& args, ServerOptions* out, std::string* error);
// Builds the environment the options describe.
bool buildEnvironment(const ServerOptions& options, Environment* env, std::string* error);
// Serves until SIGTERM or SIGINT; prints "wifidriver ready" once listening.
// Returns the exit status.
int serve(Environment env);

} // namespace tessel::wifidriver
