// Facts about processes, and starting the system's helper processes.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/base/fd.h"

namespace tessel::process {

// Short name of this process: the one set by setName(), else the file name
// of the executable.
std::string name();
void setName(std::string name);

// The user this process runs as (its effective user's login name, or the
// number when the user has no entry).
std::string userName();

// Grows with every setName(): a copy of name() stays current while this
// answers the same (one atomic load, for callers that check on every use).
std::uint64_t nameChanges();

// Start time of a process in clock ticks since boot (field 22 of
// /proc/<pid>/stat); distinguishes a process from a later one that reuses
// its id. Empty when the process does not exist.
std::optional<unsigned long long> startTime(pid_t pid);

// The parent process id; empty when the process does not exist.
std::optional<pid_t> parentOf(pid_t pid);

bool isAlive(pid_t pid);

// Alive and not ending: neither a zombie (ended, not yet reaped) nor a
// process that is exiting.
bool isRunning(pid_t pid);

// Starts `program` detached from the caller: its own session, standard
// streams on /dev/null (so a test runner waiting on our output never waits
// on it), not a child that the caller must reap. Returns once it runs the
// program (so that it shows as that program, with its environment);
// false when it could not be started.
bool spawnDetached(const std::filesystem::path& program, const std::vector<std::string>& args);

// A daemon that starts detached (the launcher, the notification hubs, the
// simulated air) ends with the test that started it: the test main names
// itself in the environment (kTestOwnerVariable), which every process it
// starts inherits, and once that process is gone this one is sent SIGTERM,
// as if stopped by hand. A test that aborts (a sanitizer report) or is
// killed at its time-out leaves nothing running. Nothing is watched outside
// tests. Call it once SIGTERM is handled the way a stop should be.
inline constexpr const char* kTestOwnerVariable = "TESSEL_TEST_OWNER";
void endWithTestOwner();

// A stand-in daemon's stop. blockStopSignals(), at the start before any
// thread exists, keeps SIGTERM and SIGINT from every thread, so that
// waitForStop() takes them: it returns on either, or once TESSEL_ROOT is
// gone (a finished test's daemon ends with its root), looked at every second.
void blockStopSignals();
void waitForStop();

// Takes an exclusive lock on `path` (created 0644) without waiting. The
// lock lives as long as the returned descriptor; invalid when another
// process holds it.
UniqueFd tryLockFile(const std::filesystem::path& path);

// The same, for a program that runs once per root: the holder writes its
// pid in the file, for whoever finds it held. When another process holds
// it, `holder` (if given) gets the pid written there, 0 when none could be
// read; when the file cannot be opened at all it gets -1 (errno says why).
UniqueFd tryLockFileAsHolder(const std::filesystem::path& path, pid_t* holder = nullptr);

// The body of a hub that serves one TESSEL_ROOT on a socket of the run
// directory (the alert and notification hubs). Arguments: [--root DIR]
// (else $TESSEL_ROOT). Takes the lock `lockName` (another hub holds it:
// returns 0 at once) and writes its pid there, calls `start` with the
// socket's path (null answer: it cannot listen, the program fails), then
// serves until SIGTERM or SIGINT, the root's removal or the test owner's
// end, and removes the socket.
int runRootHub(int argc, char** argv, const char* program, const char* lockName, const char* socketName,
               const std::function<std::shared_ptr<void>(const std::filesystem::path& socket)>& start);

} // namespace tessel::process
