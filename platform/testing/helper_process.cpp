/*
 * Starts a child program with its output on a pipe, then reads from it, waits for it or kills it.
 * The constructor leaves behind the pipe's reading end and the pid. The reading methods share one
 * buffer, so text received past a line is kept for the next call. The waiting methods and kill()
 * share the pid, which turns to -1 once the child is reaped; it is also -1 when the start failed.
 * The free function at the end forks this process without an exec and kills the copy afterwards.
 */
#include "platform/testing/helper_process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

#include "platform/base/paths.h"

extern char** environ;

namespace tessel::testing {

HelperProcess::HelperProcess(std::string_view program, std::vector<std::string> args,
                             std::optional<std::filesystem::path> root, Output output,
                             std::optional<std::string> input) {
    // Everything the child needs is made before fork.
    std::vector<std::string> argvStore = {paths::program(std::string(program)).string()};
    // argv and envp hold bare pointers into these string vectors, so each vector is filled
    // completely before data() is taken; a later push_back could move the strings.
    argvStore.insert(argvStore.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (auto& a : argvStore) argv.push_back(a.data());
    argv.push_back(nullptr);
    std::vector<std::string> envStore;
    // With a root given, an inherited TESSEL_ROOT is left out, so that the child sees just the one
    // added below. The prefix compared is 12 characters long, the equals sign included.
    for (char** e = environ; *e; ++e)
        if (!root || std::string_view(*e).substr(0, 12) != "TESSEL_ROOT=") envStore.emplace_back(*e);
    if (root) envStore.push_back("TESSEL_ROOT=" + root->string());
    std::vector<char*> envp;
    for (auto& e : envStore) envp.push_back(e.data());
    envp.push_back(nullptr);

    // The input is written whole before the child starts, so the pipe is
    // closed behind it and the child sees its end.
    UniqueFd in;
    if (input) {
        int inFds[2];
        // An early return here or below leaves pid_ at -1, so wait() gives -1 and kill() does
        // nothing.
        if (::pipe2(inFds, O_CLOEXEC) != 0) return;
        in.reset(inFds[0]);
        UniqueFd writer(inFds[1]);
        // Text beyond the pipe's buffer fails the start instead of blocking it.
        ::fcntl(writer.get(), F_SETFL, O_NONBLOCK);
        for (size_t done = 0; done < input->size();) {
            ssize_t n = ::write(writer.get(), input->data() + done, input->size() - done);
            if (n < 0 && errno == EINTR) continue;
            // A full pipe ends up here as well: the non-blocking write gives -1 with EAGAIN, and
            // nothing has been forked yet.
            if (n <= 0) return;
            done += size_t(n);
        }
    }
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) return;
    out_.reset(fds[0]);
    pid_t parent = ::getpid();
    pid_ = ::fork();
    if (pid_ == 0) {
        // A helper never outlives its test, even one killed for a time-out.
        ::prctl(PR_SET_PDEATHSIG, SIGKILL);
        // The parent may have died between fork and prctl, in which case no death signal would
        // come; a changed parent pid reveals that.
        if (::getppid() != parent) ::_exit(127);
        // dup2 clears close-on-exec on the copy, so descriptors 0, 1 and 2 survive the exec while
        // the original pipe ends close by themselves.
        if (in) ::dup2(in.get(), 0);
        ::dup2(fds[1], 1);
        if (output == Output::WithErrors) ::dup2(fds[1], 2);
        ::execve(argv[0], argv.data(), envp.data());
        ::_exit(127);
    }
    ::close(fds[1]);
}

// Serves from the buffer first and reads more only when it holds no newline. With "ab\ncd"
// buffered, the first call returns "ab"; if the output then ends, the next returns "cd" although
// no newline followed it. After a time-out the partial text stays in the buffer.
std::string HelperProcess::readLine() {
    for (;;) {
        if (auto nl = buffer_.find('\n'); nl != std::string::npos) {
            std::string line = buffer_.substr(0, nl);
            buffer_.erase(0, nl + 1);
            return line;
        }
        if (!out_) return std::exchange(buffer_, {});
        pollfd p{out_.get(), POLLIN, 0};
        if (::poll(&p, 1, 60000) <= 0) return {};
        char chunk[256];
        ssize_t n = ::read(out_.get(), chunk, sizeof chunk);
        if (n <= 0) return std::exchange(buffer_, {});
        buffer_.append(chunk, static_cast<size_t>(n));
    }
}

// Takes over what readLine() had left in the buffer, then reads to the end. The minute is counted
// afresh for each wait, so a program that keeps writing may take longer in total.
std::string HelperProcess::readRest() {
    std::string out = std::exchange(buffer_, {});
    while (out_) {
        pollfd p{out_.get(), POLLIN, 0};
        if (::poll(&p, 1, 60000) <= 0) break;
        char chunk[256];
        ssize_t n = ::read(out_.get(), chunk, sizeof chunk);
        if (n <= 0) break;
        out.append(chunk, static_cast<size_t>(n));
    }
    return out;
}

bool HelperProcess::waitForLine(std::string_view line) {
    for (;;) {
        std::string l = readLine();
        if (l == line) return true;
        if (l.empty()) return false;
    }
}

int HelperProcess::wait() {
    if (pid_ <= 0) return -1;
    int status = 0;
    while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {}
    // The number may be given to another process once the child is reaped, so it is forgotten at
    // once and a later kill() cannot hit a stranger.
    pid_ = -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

int HelperProcess::wait(std::chrono::milliseconds timeout) {
    if (pid_ <= 0) return -1;
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    int status = 0;
    for (;;) {
        // The child is checked before the clock, so one that has already ended gives its status
        // even with a timeout of zero.
        pid_t r = ::waitpid(pid_, &status, WNOHANG);
        if (r == pid_) {
            pid_ = -1;
            return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        }
        if (r < 0 && errno != EINTR) return -1;
        if (std::chrono::steady_clock::now() >= deadline) {
            kill();
            return -1;
        }
        ::usleep(10 * 1000);
    }
}

HelperProcess::Run HelperProcess::run(std::string_view program, std::vector<std::string> args,
                                     std::chrono::milliseconds timeout) {
    HelperProcess p(program, std::move(args), std::nullopt, Output::WithErrors);
    int status = p.wait(timeout);
    return {status, p.readRest()};
}

void HelperProcess::kill() {
    // A pid of -1 or 0 would make the system call signal a whole set of processes instead of one
    // child.
    if (pid_ <= 0) return;
    ::kill(pid_, SIGKILL);
    wait();
}

std::string lineOfKilledCopy(const std::function<std::string()>& start, std::chrono::milliseconds timeout) {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) return {};
    const pid_t copy = ::fork();
    if (copy < 0) {
        ::close(fds[0]);
        ::close(fds[1]);
        return {};
    }
    if (copy == 0) {
        ::close(fds[0]);
        const std::string line = start() + "\n";
        (void)!::write(fds[1], line.data(), line.size());
        for (;;) ::pause(); // killed here
    }
    ::close(fds[1]);
    UniqueFd in(fds[0]);
    std::string said;
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (said.find('\n') == std::string::npos) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        // A negative count must not reach poll(), which would take it as no time limit at all.
        if (left.count() <= 0) break;
        pollfd p{in.get(), POLLIN, 0};
        const int r = ::poll(&p, 1, int(left.count()));
        if (r < 0 && errno == EINTR) continue;
        if (r <= 0) break;
        char buf[512];
        const ssize_t n = ::read(in.get(), buf, sizeof buf);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        said.append(buf, size_t(n));
    }
    ::kill(copy, SIGKILL);
    int status = 0;
    while (::waitpid(copy, &status, 0) < 0 && errno == EINTR) {}
    return said.substr(0, said.find('\n'));
}

} // namespace tessel::testing
