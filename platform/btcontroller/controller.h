// The btcontroller program: one core behind one host front-end (the virtual
// controller files, a pseudo-terminal, or a device front-end of frontend.h), on the shared air, with a control
// socket for misbehaviour at run time.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "platform/btcontroller/core.h"
#include "platform/btcontroller/framing.h"

namespace tessel::btc {

struct ControllerOptions {
    std::string id = "btcontroller";
    ControllerConfig config;
    enum class FrontEnd { Virtual, Pty, Device } frontEnd = FrontEnd::Virtual;
    std::string device;                     // FrontEnd::Device: "usb", "pcie" or "kpipe"
    bool poweredOn = true;                  // --powered-off: off until "power on"
    bool powerLines = false;                // --power-lines: dev/btpoweroff, btreset, btwake
    bool moduleDriver = false;              // --module-driver: CorvexBluetoothModule beside --pcie
    std::optional<std::string> virtualPath; // relative to TESSEL_ROOT; default dev/<id>
    LineFraming ptyFraming = LineFraming::H4;
    std::optional<std::string> ptyLink;     // relative to TESSEL_ROOT
    bool air = true;
    // --air-dir DIR: the air hub in DIR (absolute), shared with the
    // controllers of other roots that name it; by default the root's own.
    std::optional<std::filesystem::path> airDir;
    Faults faults;
    // H5 lines only: frames to the host dropped, then corrupted, from the
    // moment the link is active.
    unsigned h5Drop = 0;
    unsigned h5Corrupt = 0;
};

// Parses the command line (without argv[0]); an error message otherwise.
// The modes --air-hub and --control are handled by controllerMain.
std::variant<ControllerOptions, std::string> parseControllerOptions(const std::vector<std::string>& args);

// One line of the control protocol applied to a core's faults; the reply
// line ("ok", "error: ...", or the status for "status").
std::string applyControlCommand(Core& core, const std::string& line);
// The same with the line's framer, which also takes "h5drop N" and
// "h5corrupt N" (an error on a line without frames).
std::string applyControlCommand(Core& core, Framer* framer, const std::string& line);

// Where a controller of that id publishes its control socket and pty path.
std::filesystem::path controlSocketPath(const std::string& id);
std::filesystem::path ptyPathFile(const std::string& id);

// One line to the control socket of the controller `id`, and its reply
// line; nothing when no such controller answers.
std::optional<std::string> controlRequest(const std::string& id, const std::string& line);

int runController(const ControllerOptions& options);
int controllerMain(int argc, char** argv);

} // namespace tessel::btc
