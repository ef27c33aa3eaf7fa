// Runs a program for one answer, as the platform's extension hosts run
// their extensions: the program gets its arguments, `input` on standard
// input (a socket, so that a program that never reads it costs the host a
// failed send rather than a signal), and whatever it writes to standard
// output until it ends is its answer. The host may refuse the process by
// its pid before any input goes; a program that takes longer than the
// time limit, or answers more than the limit, is killed.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace tessel::process {

struct ProgramAnswer {
    enum Status {
        kAnswered,  // it ended with status 0; `bytes` holds its answer
        kRefused,   // `mayRun` refused the started process (it was killed)
        kNotStarted,
        kTimedOut,  // no end within the time limit
        kTooLarge,  // more than the answer limit, or the answer could not be read
        kFailed,    // it ended with another status or a signal
    };
    Status status = kNotStarted;
    std::string why;
    std::vector<uint8_t> bytes;
};

struct ProgramAnswerLimits {
    std::chrono::milliseconds timeLimit = std::chrono::seconds(60);
    size_t maximumAnswer = 16u << 20;
};

ProgramAnswer runProgramForAnswer(const std::filesystem::path& program, const std::vector<std::string>& arguments,
                                  const std::vector<uint8_t>& input, const ProgramAnswerLimits& limits,
                                  const std::function<bool(pid_t)>& mayRun = nullptr);

// The program's side: its standard input to the end (none when it is
// longer than `limit` or cannot be read), and its answer written whole.
std::optional<std::vector<uint8_t>> readStandardInput(size_t limit);
bool writeStandardOutput(const std::vector<uint8_t>& bytes);

} // namespace tessel::process
