// A child process started by path: launch path, arguments, standard
// input, output and error, launch, process identifier, wait until exit and
// termination status. System tools are run by their platform path; the
// path is looked up below TESSEL_ROOT, where the system's tools live.
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <vector>

namespace tessel::gnd {

// What launch() and waitUntilExit() throw.
class GndTaskException : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

class GndTask {
public:
    static std::shared_ptr<GndTask> create();
    ~GndTask();

    // Where a platform path ("/sbin/ping") is found: the same path below
    // TESSEL_ROOT. A relative path is taken as it stands.
    static std::filesystem::path systemPath(const std::string& launchPath);

    void setLaunchPath(std::string path) { launchPath_ = std::move(path); }
    const std::string& launchPath() const { return launchPath_; }
    void setArguments(std::vector<std::string> arguments) { arguments_ = std::move(arguments); }
    const std::vector<std::string>& arguments() const { return arguments_; }

    // Descriptors the child gets; -1 (the default) is /dev/null. The task
    // does not own them.
    void setStandardInput(int fd) { stdin_ = fd; }
    void setStandardOutput(int fd) { stdout_ = fd; }
    void setStandardError(int fd) { stderr_ = fd; }

    // Starts the child. Throws GndTaskException when it cannot be started
    // (no launch path, already launched, the program cannot be run).
    void launch();
    pid_t processIdentifier() const { return pid_; }
    bool isRunning() const;

    // Blocks until the child has ended and reaps it. Throws
    // GndTaskException when the task was never launched.
    void waitUntilExit();
    // The exit status, or the number of the signal that ended the child.
    int terminationStatus() const;

    // Sends `signo` to the child while it has not been reaped; false once
    // it has (its process id may already belong to another process).
    bool sendSignal(int signo);

private:
    GndTask() = default;

    std::string launchPath_;
    std::vector<std::string> arguments_;
    int stdin_ = -1;
    int stdout_ = -1;
    int stderr_ = -1;
    pid_t pid_ = 0;
    mutable std::mutex mutex_;
    bool reaped_ = false;
    int status_ = 0;
};

} // namespace tessel::gnd
