// Chipwright's service mode: the Hopwire service "com.corvex.Chipwright"
// through which kelpd boots the controller, powers it on and puts it into
// deep sleep.
//
// A built-in script is the current firmware record's script (the script
// runner of chipwright_scripts.h); "RunCommand" runs tool command lines and
// collects their output text, "RunExternalScript" runs a command file.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "platform/hopwire/values.h"

namespace chipwright {

// Built-in script kinds, by their words "boot", "init" and "deepsleep".
enum class ScriptKind : int { Boot = 1, Init = 2, DeepSleep = 3 };

// The kind of an exact script word; 0 for anything else.
int scriptKindOf(std::string_view word);

// Runs a built-in script: 0 on success, else the failing step's result.
using ScriptRunner = std::function<int(ScriptKind kind)>;

// The script runner of this system: the current firmware record's script
// of that kind (run_builtin_script).
int runBuiltinScript(ScriptKind kind);

// How long a request of each kind may take before the process ends.
uint32_t watchdogSecondsFor(ScriptKind kind);

// What a built-in script request needs of the platform: the transport id
// (a boot over PCIe is tried twice) and the power cycle of the whole Wi-Fi
// and Bluetooth chip (0 or -1) that follows a failed PCIe boot.
struct ServicePlatform {
    std::function<uint16_t()> transportId;
    std::function<int()> powerCycle;
};
// This system's: transport_id and pcie_power_cycle.
const ServicePlatform& servicePlatform();

// Set when a PCIe boot failed; the next built-in script first power-cycles
// the chip, and a power cycle that succeeds clears it.
extern bool chip_power_cycle_pending;

// Handles one request dictionary and fills in the reply's fields
// ("result"; for RunBuiltinScript "manufacturer" and "firmware"; for
// RunCommand "output" when a command gave output text).
// `runner` runs the built-in scripts. The result holds the request's
// watchdog while it still runs (RunCommand, RunExternalScript): dropping it,
// once the reply is sent, cancels the watchdog.
std::shared_ptr<void> handleRequest(const tessel::hopwire::Dictionary& request, tessel::hopwire::Dictionary& reply,
                                    const ScriptRunner& runner,
                                    const ServicePlatform& platform = servicePlatform());

// Listens on "com.corvex.Chipwright" on the main queue and runs the main
// run loop: does not return while the service runs; 4 when the listener
// cannot be created.
int service_listen();

} // namespace chipwright
