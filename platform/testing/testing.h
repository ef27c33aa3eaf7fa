// Support shared by the test suites.
#pragma once

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include <sys/types.h>

namespace tessel::testing {

// The fresh TESSEL_ROOT this test process runs in.
const std::filesystem::path& testRoot();

// Polls `condition` until it holds or `timeout` passes. For conditions
// another process or thread makes true; code on a run loop should use
// RunLoop::runUntil instead.
bool waitFor(const std::function<bool()>& condition,
             std::chrono::milliseconds timeout = std::chrono::seconds(5));

// Sends SIGTERM to the wardend serving this root, if one does, and waits
// until it has ended (its descriptors and instance lock released), at most
// `timeout`; true when none is left. It is not this process's child: it may
// stay a zombie until init reaps it, which a signal of 0 would take for
// still running.
bool stopLauncher(std::chrono::milliseconds timeout = std::chrono::seconds(10));
// The same for the wardend of another root (a second device the test runs).
bool stopLauncher(const std::filesystem::path& root, std::chrono::milliseconds timeout = std::chrono::seconds(10));

// Sends SIGSTOP to `pid` and waits until every thread of it has stopped, at
// most `timeout`; true once they all have. kill() returns before the stop
// takes hold: the thread that takes the signal stops the others when it
// next runs, and until then they go on serving what they are sent.
bool stopProcess(pid_t pid, std::chrono::milliseconds timeout = std::chrono::seconds(10));

// The processes started (directly or not) by the test process `owner`
// that still run: those that name it in kTestOwnerVariable in what they
// were started with, which is what /proc shows.
std::vector<pid_t> processesOfTest(pid_t owner);

// Ends the processes of processesOfTest(owner) but those `keep` answers
// true for: each is sent SIGTERM, as if stopped by hand, and killed once
// `grace` has passed, and each is waited for (at most 5 s more after the
// kill). Those started meanwhile are then killed as well.
void endProcessesOfTest(pid_t owner, std::chrono::milliseconds grace,
                        const std::function<bool(pid_t)>& keep = nullptr);

// Reads a whole file; empty when it cannot be read.
std::string readFile(const std::filesystem::path& path);

// The standard output of a shell command line (an archive listed by tar or
// cpio); what was read when the command cannot be run or fails.
std::string commandOutput(const std::string& shellCommand);

// What a file gained after a point: for a file every test of the process
// writes (its log), so that a test looks only at its own lines.
class FileMark {
public:
    // Marks the file's present end.
    explicit FileMark(std::filesystem::path path);
    void reset();
    // The text written since the mark.
    std::string text() const;
    bool has(const std::string& needle) const { return text().find(needle) != std::string::npos; }

private:
    std::filesystem::path path_;
    std::size_t offset_ = 0;
};

} // namespace tessel::testing
