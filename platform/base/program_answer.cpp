/*
 * Runs a program as a child process, feeds it input over a socket and collects what it writes to a
 * pipe until end of file. Its exit status then decides whether the collected bytes count as an
 * answer. A Child object owns the process from the moment it is spawned, so an early return on
 * refusal, time-out or oversized output also kills and reaps it. Two small helpers serve the other
 * side, reading standard input up to a limit and writing the answer.
 */
#include "platform/base/program_answer.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <optional>
#include <thread>

#include "platform/base/fd.h"
#include "platform/base/unix_socket.h"

extern char** environ;

namespace tessel::process {

namespace {

// A started program; ends (killed when still running) and is reaped with
// this object.
class Child {
public:
    explicit Child(pid_t pid) : pid_(pid) {}
    // A copy would kill and reap the same pid a second time.
    Child(const Child&) = delete;
    Child& operator=(const Child&) = delete;
    ~Child() {
        // After a reap pid_ is -1, and kill(-1) would signal every process this one may signal.
        if (pid_ <= 0) return;
        ::kill(pid_, SIGKILL);
        wait();
    }
    pid_t pid() const { return pid_; }
    // The exit status by the deadline (-1 for a signal), or none while it
    // still runs then: a program that closed its answer but lingers is not
    // waited for past the host's limit.
    std::optional<int> waitUntil(std::chrono::steady_clock::time_point deadline) {
        // Polls every 5 ms. The status is looked at before the clock, so a program that has
        // already ended is reported even when the deadline has just passed.
        for (;;) {
            int status = 0;
            const pid_t done = ::waitpid(pid_, &status, WNOHANG);
            if (done < 0 && errno == EINTR) continue;
            if (done == pid_) {
                pid_ = -1;
                return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
            }
            // There is no child left to wait for; the -1 makes the caller report kFailed.
            if (done < 0) {
                pid_ = -1;
                return -1;
            }
            if (std::chrono::steady_clock::now() >= deadline) return std::nullopt;
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
    }
    int wait() {
        int status = 0;
        while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
        }
        pid_ = -1;
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }

private:
    pid_t pid_;
};

// Starts from a fresh answer, so a partial output read before the failure is not handed out.
ProgramAnswer failed(ProgramAnswer::Status status, std::string why) {
    ProgramAnswer a;
    a.status = status;
    a.why = std::move(why);
    return a;
}

} // namespace

ProgramAnswer runProgramForAnswer(const std::filesystem::path& program, const std::vector<std::string>& arguments,
                                  const std::vector<uint8_t>& input, const ProgramAnswerLimits& limits,
                                  const std::function<bool(pid_t)>& mayRun) {
    int in[2];
    int out[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, in) != 0)
        return failed(ProgramAnswer::kNotStarted, "no socket pair");
    UniqueFd inHost(in[0]), inChild(in[1]);
    if (::pipe2(out, O_CLOEXEC) != 0) return failed(ProgramAnswer::kNotStarted, "no pipe");
    UniqueFd outHost(out[0]), outChild(out[1]);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // The originals are close-on-exec but the dup2 copies are not, so of these descriptors the
    // program keeps only 0 and 1.
    posix_spawn_file_actions_adddup2(&actions, inChild.get(), STDIN_FILENO);
    posix_spawn_file_actions_adddup2(&actions, outChild.get(), STDOUT_FILENO);
    const std::string path = program.string();
    std::vector<char*> argv{const_cast<char*>(path.c_str())};
    for (const auto& a : arguments) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    pid_t pid = -1;
    const int spawned = ::posix_spawn(&pid, path.c_str(), &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    // posix_spawn returns the error number itself, hence strerror(spawned) and not errno.
    if (spawned != 0) return failed(ProgramAnswer::kNotStarted, "cannot start " + path + ": " + std::strerror(spawned));
    Child child(pid);
    // While the host held the pipe's write end, the read loop below would never see end of file.
    inChild.reset();
    outChild.reset();

    if (mayRun && !mayRun(child.pid())) return failed(ProgramAnswer::kRefused, path + " may not run here");

    // A program that never reads its input holds the host no longer than
    // its time limit; what it did not take is dropped.
    struct timeval sendLimit {};
    // 1500 ms becomes 1 s and 500000 µs.
    sendLimit.tv_sec = static_cast<time_t>(limits.timeLimit.count() / 1000);
    sendLimit.tv_usec = static_cast<suseconds_t>((limits.timeLimit.count() % 1000) * 1000);
    ::setsockopt(inHost.get(), SOL_SOCKET, SO_SNDTIMEO, &sendLimit, sizeof sendLimit);
    // The result is ignored because a program may answer without reading all its input. The
    // shutdown after it gives end of file to one that reads to the end.
    net::writeAll(inHost.get(), input.data(), input.size());
    ::shutdown(inHost.get(), SHUT_WR);

    ProgramAnswer answer;
    // The clock for the answer starts after the send and covers both reading and the exit.
    const auto deadline = std::chrono::steady_clock::now() + limits.timeLimit;
    for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) return failed(ProgramAnswer::kTimedOut, path + " did not answer in time");
        struct pollfd p {outHost.get(), POLLIN, 0};
        // Waits at most a second per round, which also keeps the cast to int in range; an empty
        // round goes back to the deadline check.
        int ready = ::poll(&p, 1, static_cast<int>(std::min<int64_t>(left.count(), 1000)));
        if (ready < 0 && errno == EINTR) continue;
        if (ready < 0) return failed(ProgramAnswer::kTooLarge, "cannot read the answer");
        if (ready == 0) continue;
        uint8_t buffer[8192];
        ssize_t got = ::read(outHost.get(), buffer, sizeof buffer);
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) return failed(ProgramAnswer::kTooLarge, "cannot read the answer");
        if (got == 0) break;
        // Checked before appending, so the answer never outgrows the limit: with 1000, 1000 bytes
        // pass and 1001 fail.
        if (answer.bytes.size() + static_cast<size_t>(got) > limits.maximumAnswer)
            return failed(ProgramAnswer::kTooLarge, path + " answered too much");
        answer.bytes.insert(answer.bytes.end(), buffer, buffer + got);
    }
    const std::optional<int> status = child.waitUntil(deadline);
    if (!status) return failed(ProgramAnswer::kTimedOut, path + " did not end in time");
    if (*status != 0) return failed(ProgramAnswer::kFailed, path + " failed with status " + std::to_string(*status));
    answer.status = ProgramAnswer::kAnswered;
    return answer;
}

std::optional<std::vector<uint8_t>> readStandardInput(size_t limit) {
    std::vector<uint8_t> bytes;
    uint8_t buffer[4096];
    for (;;) {
        ssize_t got = ::read(STDIN_FILENO, buffer, sizeof buffer);
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) return std::nullopt;
        if (got == 0) return bytes;
        // With a limit of 5000, reads of 4096 and 904 bytes pass, and one more byte gives none.
        // Empty input gives an empty vector, not none.
        if (bytes.size() + static_cast<size_t>(got) > limit) return std::nullopt;
        bytes.insert(bytes.end(), buffer, buffer + got);
    }
}

// The host sees the end only once standard output closes, so the program must still exit with
// status 0 in time.
bool writeStandardOutput(const std::vector<uint8_t>& bytes) {
    return net::writeAll(STDOUT_FILENO, bytes.data(), bytes.size());
}

} // namespace tessel::process
