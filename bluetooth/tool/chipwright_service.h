// Chipwright's service mode: the Hopwire service "com.corvex.Chipwright"
// through which kelpd boots the controller, powers it on and puts it into
// deep sleep.
//
// The tool's command interpreter and its firmware scripts are not here yet:
// a built-in script switches the power of the simulated controller that
// the device description names, "RunCommand" and "RunExternalScript" answer
// result 1.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "platform/hopwire/values.h"

namespace chipwright {

// Built-in script kinds, by their words "boot", "init" and "deepsleep".
enum class ScriptKind : int { Boot = 1, Init = 2, DeepSleep = 3 };

// The kind of an exact script word; 0 for anything else.
int scriptKindOf(std::string_view word);

// Runs a built-in script: 0 on success, else the failing step's result.
using ScriptRunner = std::function<int(ScriptKind kind)>;

// The script runner of this system: switches the simulated controller
// named by the device tree's "bluetooth" node (property
// "simulated-controller", default "btcontroller") on for "boot" and
// "init", off for "deepsleep". 1 when the controller does not answer.
int runBuiltinScript(ScriptKind kind);

// How long a request of each kind may take before the process ends.
uint32_t watchdogSecondsFor(ScriptKind kind);

// Handles one request dictionary and fills in the reply's fields
// ("result", and for RunBuiltinScript "manufacturer" and "firmware").
// `runner` runs the built-in scripts.
void handleRequest(const tessel::hopwire::Dictionary& request, tessel::hopwire::Dictionary& reply,
                   const ScriptRunner& runner);

// Listens on "com.corvex.Chipwright" on the main queue and runs the main
// run loop: does not return while the service runs; 4 when the listener
// cannot be created.
int service_listen();

} // namespace chipwright
