// What the system's HID layer sees of another process's user HID devices:
// each process that creates one serves them on a socket under TESSEL_ROOT
// ("run/deviceports/userhid-<pid>.sock"), one request line and one reply
// line at a time, to peers of its own user (or root):
//
//   list                          devices ID...          (the active ones)
//   property ID KEY               property string HEX | number N | bool 0|1 | data HEX | none
//   reports ID                    reports HEX...         (the kept input reports, oldest first)
//   get ID TYPE REPORTID SIZE     get RESULT HEX|-       (requestGetReport; SIZE at most 4096)
//   set ID TYPE REPORTID HEX|-    set RESULT             (requestSetReport)
//
// Anything else, or an unknown device, answers "error". Tests are its
// callers; the creating process starts the server with its first device.
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <optional>
#include <string>

namespace tessel::deviceports {

std::filesystem::path userHidSocketPath(pid_t pid);

// Starts this process's server once (later calls do nothing).
void startUserHidInspector();

// One request to process `pid`'s server: its reply line without the line
// end; none when the server cannot be reached within `timeoutMs`.
std::optional<std::string> inspectUserHid(pid_t pid, const std::string& request, int timeoutMs = 10000);

} // namespace tessel::deviceports
