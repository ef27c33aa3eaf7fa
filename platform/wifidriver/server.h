// The program's event loop: the request, event and control sockets under
// TESSEL_ROOT, served one call at a time over a Driver.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "platform/wifidriver/driver.h"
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
// What the program looks at between calls, outside the sockets (the
// registry's roam parameters): run at least every kTickInterval seconds.
using Tick = std::function<void(Driver& driver, double now)>;
inline constexpr double kTickInterval = 0.1;
// Serves until SIGTERM or SIGINT; prints "wifidriver ready" once listening.
// Returns the exit status.
int serve(Environment env, Tick tick = {});

} // namespace tessel::wifidriver
