// A helper program of a test suite, run with its standard output on a
// pipe; killed when the object goes away. It inherits the test's
// TESSEL_ROOT unless another root is given.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/base/fd.h"

namespace tessel::testing {

class HelperProcess {
public:
    // What the pipe carries: standard output, or standard error as well.
    enum class Output { Standard, WithErrors };

    // `program` is a program of the build's bin directory. With `input` its
    // standard input holds that text (at most a pipe's buffer, 64 KiB) and
    // then ends; otherwise it inherits the test's.
    HelperProcess(std::string_view program, std::vector<std::string> args,
                  std::optional<std::filesystem::path> root = std::nullopt, Output output = Output::Standard,
                  std::optional<std::string> input = std::nullopt);
    HelperProcess(const HelperProcess&) = delete;
    HelperProcess& operator=(const HelperProcess&) = delete;
    ~HelperProcess() { kill(); }

    pid_t pid() const { return pid_; }

    // The next line of output, without its newline; empty at the end of the
    // output or after a minute.
    std::string readLine();

    // All the output still to come, until it ends (or a minute passes).
    std::string readRest();

    // Reads lines until one equals `line` (true) or the output ends (false).
    bool waitForLine(std::string_view line);

    // The exit status; -1 when it did not exit normally or was reaped already.
    int wait();
    // The same within `timeout`; a process still running then is killed (-1).
    int wait(std::chrono::milliseconds timeout);

    // Kills the process and waits until it is gone.
    void kill();

    // Runs `program` to its end (killed after `timeout`, status -1): its exit
    // status and all it wrote to standard output and standard error.
    struct Run {
        int status;
        std::string output;
    };
    static Run run(std::string_view program, std::vector<std::string> args, std::chrono::milliseconds timeout);

private:
    pid_t pid_ = -1;
    UniqueFd out_;
    std::string buffer_;
};

// A stand-in for a test killed before its destructors run (at its time-out):
// a forked copy of this process runs `start` and writes the line it returns,
// then waits; once the line is read, or `timeout` passes, the copy is killed
// with SIGKILL and reaped. The line, without its newline; empty when none
// came.
std::string lineOfKilledCopy(const std::function<std::string()>& start, std::chrono::milliseconds timeout);

} // namespace tessel::testing
