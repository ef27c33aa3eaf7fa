// Background tasks of the application: work that must finish before the
// process may be suspended (a reply a host waits for, an autosave). Each task
// may run for the background time allowance after it began (30 s unless set
// otherwise); one still open then expires: its expiration handler runs on
// the main queue and the task ends with it. Thread-safe.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

namespace tessel::tv {

using TVBackgroundTaskIdentifier = uint64_t;
inline constexpr TVBackgroundTaskIdentifier TVBackgroundTaskInvalid = 0;

// Begins a task; never answers TVBackgroundTaskInvalid.
TVBackgroundTaskIdentifier TVBeginBackgroundTaskWithName(const std::string& name,
                                                         std::function<void()> expirationHandler);
// Ends a task; an ended, expired or unknown identifier is ignored.
void TVEndBackgroundTask(TVBackgroundTaskIdentifier identifier);
// Tasks begun and neither ended nor expired.
size_t TVOpenBackgroundTaskCount();
// The allowance of the tasks begun from now on, in seconds.
void TVSetBackgroundTimeAllowance(double seconds);
double TVBackgroundTimeAllowance();

} // namespace tessel::tv
