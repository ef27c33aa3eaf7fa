// Client side of the service launcher `wardend`.
//
// Every named service (a message-interface service or a Hopwire listener)
// is a listening socket that wardend owns. A client reaches a service by
// connecting to it through wardend; a service's owner checks in and
// receives the listening socket, with every connection that is waiting on
// it. A service declared in a launch description that is not running is
// started by the first connection attempt (on demand) or at wardend's start
// (run at load); a keep-alive service is started again whenever it exits.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "platform/base/fd.h"

namespace tessel::warden {

// Results of the bootstrap calls.
enum Status : int {
    kSuccess = 0,
    kNotPrivileged = 1100,    // the name belongs to another program
    kNameInUse = 1101,        // already checked in by a running owner
    kUnknownService = 1102,   // no such name
    kServiceActive = 1103,
    kBadName = 1104,          // empty, too long or not a plain name
    kNoLauncher = 1105,       // wardend cannot be reached
    kFailed = 1199,
};

// Longest service name accepted.
inline constexpr size_t kMaxNameLength = 128;

// Takes ownership of `name`: returns its listening socket (SOCK_SEQPACKET,
// non-blocking, close-on-exec). Connections made before the check-in are
// waiting in its backlog. A name not declared by any launch description is
// created on the fly; a declared one may be checked in only by the process
// wardend started for it.
Status checkIn(std::string_view name, UniqueFd* listener);

// Connects to the service `name` (starting it when it is on demand and not
// running). The connected socket is SOCK_SEQPACKET, blocking, close-on-exec.
Status connect(std::string_view name, UniqueFd* connection);

// Whether `name` is known to wardend (declared or checked in).
Status lookUp(std::string_view name);

// Whether a running owner holds `name` now: kSuccess, or kUnknownService
// for a name nobody holds (an on-demand service that is not running
// included). Starts nothing.
Status isRunning(std::string_view name);

// Whether wardend answers for this root now. Starts nothing.
bool launcherRunning();

const char* statusText(int status);

} // namespace tessel::warden
