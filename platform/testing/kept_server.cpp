#include "platform/testing/kept_server.h"

#include <fcntl.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/signalfd.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <thread>

namespace tessel::testing {

namespace {

// Everything below up to the class runs in the keeper, a forked copy of a
// test that may have threads: system calls only, no allocation.

// The keeper's descriptors.
constexpr int kReport = 3, kOwner = 4, kOutput = 5, kNull = 6, kNetns = 7;

long long nowMs() {
    timespec t{};
    ::clock_gettime(CLOCK_MONOTONIC, &t);
    return (long long)t.tv_sec * 1000 + t.tv_nsec / 1000000;
}

// "/proc/self/task/<pid>/children": the processes the keeper is parent of,
// its own children and every orphan of the tree that it took as subreaper.
void childrenPath(char (&path)[64]) {
    const char head[] = "/proc/self/task/";
    const char tail[] = "/children";
    size_t n = 0;
    for (const char* c = head; *c; ++c) path[n++] = *c;
    char digits[16];
    size_t d = 0;
    for (long v = ::getpid(); v > 0; v /= 10) digits[d++] = char('0' + v % 10);
    while (d > 0) path[n++] = digits[--d];
    for (const char* c = tail; *c; ++c) path[n++] = *c;
    path[n] = 0;
}

// `sig` to the server's group while the server is not reaped, and to each
// child of the keeper and its group (a master that made a session of its
// own, and its workers), never to the keeper's or the test's group. Only a
// process not reaped yet holds its number: once the server is reaped its
// number may be another process's (another test's group leader, on a busy
// machine), and what is left of its group are orphans the keeper took.
void signalTree(pid_t server, bool serverReaped, int sig, const char* children, pid_t keep1, pid_t keep2) {
    if (!serverReaped) ::kill(-server, sig);
    const int fd = ::open(children, O_RDONLY | O_CLOEXEC);
    if (fd < 0) return;
    char buf[1024];
    long pid = 0;
    bool inNumber = false;
    auto hit = [&](pid_t p) {
        const pid_t group = ::getpgid(p);
        if (group > 1 && group != keep1 && group != keep2) ::kill(-group, sig);
        ::kill(p, sig);
    };
    for (ssize_t n; (n = ::read(fd, buf, sizeof buf)) > 0 || (n < 0 && errno == EINTR);) {
        for (ssize_t i = 0; i < n; ++i) {
            if (buf[i] >= '0' && buf[i] <= '9') {
                pid = pid * 10 + (buf[i] - '0');
                inNumber = true;
            } else if (inNumber) {
                hit(pid_t(pid));
                pid = 0;
                inNumber = false;
            }
        }
    }
    if (inNumber) hit(pid_t(pid));
    ::close(fd);
}

// Ends the whole tree: returns once the keeper has no child left. As
// subreaper it receives each orphan before the orphan's parent can be
// reaped, so no child means no descendant.
void endTree(pid_t server, long long graceMs, pid_t testGroup) {
    char children[64];
    childrenPath(children);
    const pid_t own = ::getpgrp();
    int sig = graceMs > 0 ? SIGTERM : SIGKILL;
    const long long start = nowMs();
    long long lastSent = -1000000;
    bool serverReaped = false;
    for (;;) {
        const long long now = nowMs();
        if (sig == SIGTERM && now - start >= graceMs) {
            sig = SIGKILL;
            lastSent = -1000000;
        }
        // Again now and then: an orphan taken meanwhile has not had it.
        if (now - lastSent >= 100) {
            signalTree(server, serverReaped, sig, children, own, testGroup);
            lastSent = now;
        }
        int status = 0;
        pid_t r;
        while ((r = ::waitpid(-1, &status, WNOHANG)) > 0)
            if (r == server) serverReaped = true;
        if (r < 0 && errno == ECHILD) return;
        ::poll(nullptr, 0, 10);
    }
}

[[noreturn]] void runKeeper(char* const* argv, bool inNetns, long long graceMs, pid_t testGroup) {
    ::setpgid(0, 0); // out of reach of a kill of the test's group
    ::prctl(PR_SET_CHILD_SUBREAPER, 1);
    // Stop requests arrive as signals, taken through a descriptor.
    sigset_t all;
    sigfillset(&all);
    ::sigprocmask(SIG_BLOCK, &all, nullptr);
    const pid_t keeper = ::getpid();
    const pid_t server = ::fork();
    if (server == 0) {
        sigset_t none;
        sigemptyset(&none);
        ::sigprocmask(SIG_SETMASK, &none, nullptr);
        ::setpgid(0, 0);
        ::prctl(PR_SET_PDEATHSIG, SIGKILL);
        if (::getppid() != keeper) ::_exit(127);
        if (inNetns && ::setns(kNetns, CLONE_NEWNET) != 0) ::_exit(126);
        ::dup2(kNull, STDIN_FILENO);
        ::dup2(kOutput, STDOUT_FILENO);
        ::dup2(kOutput, STDERR_FILENO);
        ::close_range(3, ~0U, 0);
        ::execv(argv[0], argv);
        ::_exit(127);
    }
    if (server > 0) ::setpgid(server, server);
    (void)!::write(kReport, &server, sizeof server);
    ::close(kReport);
    if (server < 0) ::_exit(1);

    sigset_t stop;
    sigemptyset(&stop);
    sigaddset(&stop, SIGTERM);
    sigaddset(&stop, SIGUSR1);
    const int signals = ::signalfd(-1, &stop, SFD_CLOEXEC);
    const int serverFd = int(::syscall(SYS_pidfd_open, server, 0));
    pollfd watch[3] = {{kOwner, POLLIN, 0}, {signals, POLLIN, 0}, {serverFd, POLLIN, 0}};
    for (;;) {
        if (::poll(watch, 3, -1) < 0) {
            if (errno == EINTR) continue;
            break;
        }
        if (watch[1].revents) {
            signalfd_siginfo info{};
            if (::read(signals, &info, sizeof info) == ssize_t(sizeof info) && info.ssi_signo == SIGUSR1) graceMs = 0;
            break;
        }
        if (watch[0].revents || watch[2].revents) break; // the test or the server ended
    }
    endTree(server, graceMs, testGroup);
    ::_exit(0);
}

// Puts each descriptor at 3 + its index (-1: that one closed), and closes
// every other: the keeper keeps no pipe end of the test's open.
void placeDescriptors(const int (&fds)[5]) {
    int high[5];
    for (int i = 0; i < 5; ++i) high[i] = fds[i] >= 0 ? ::fcntl(fds[i], F_DUPFD, 1000) : -1;
    for (int i = 0; i < 5; ++i)
        if (high[i] >= 0) ::dup2(high[i], 3 + i);
    ::close_range(3 + 5, ~0U, 0);
    for (int i = 0; i < 5; ++i)
        if (high[i] < 0) ::close(3 + i);
}

} // namespace

bool KeptServer::start(const Options& options) {
    stop();
    if (options.argv.empty()) return false;
    std::vector<char*> argv;
    for (const auto& a : options.argv) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    const int output = options.output.empty()
                           ? ::open("/dev/null", O_WRONLY | O_CLOEXEC)
                           : ::open(options.output.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    const int null = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    const int owner = int(::syscall(SYS_pidfd_open, ::getpid(), 0));
    int report[2] = {-1, -1};
    auto closeAll = [&] {
        for (int fd : {output, null, owner, report[0], report[1]})
            if (fd >= 0) ::close(fd);
    };
    if (output < 0 || null < 0 || owner < 0 || ::pipe2(report, O_CLOEXEC) != 0) {
        closeAll();
        return false;
    }
    const long long graceMs = options.grace.count();
    const pid_t testGroup = ::getpgrp();
    const int keep[5] = {report[1], owner, output, null, options.netns};
    const pid_t keeper = ::fork();
    if (keeper == 0) {
        placeDescriptors(keep);
        runKeeper(argv.data(), options.netns >= 0, graceMs, testGroup);
    }
    ::close(report[1]);
    report[1] = -1;
    pid_t server = -1;
    if (keeper > 0) {
        ssize_t n;
        while ((n = ::read(report[0], &server, sizeof server)) < 0 && errno == EINTR) {}
        if (n != ssize_t(sizeof server)) server = -1;
    }
    closeAll();
    if (keeper < 0) return false;
    keeper_ = keeper;
    pid_ = server;
    grace_ = options.grace;
    if (server <= 0) {
        stop();
        return false;
    }
    return true;
}

bool KeptServer::ended() {
    if (keeper_ <= 0) return true;
    int status = 0;
    if (::waitpid(keeper_, &status, WNOHANG) != keeper_) return false;
    keeper_ = pid_ = -1;
    return true;
}

void KeptServer::stop() { end(SIGTERM); }
void KeptServer::kill() { end(SIGUSR1); }

void KeptServer::end(int signal) {
    if (keeper_ <= 0) return;
    ::kill(keeper_, signal);
    // The keeper gives up on nothing; this bound only covers a keeper that
    // was itself stopped or killed.
    const auto deadline = std::chrono::steady_clock::now() + grace_ + std::chrono::seconds(20);
    int status = 0;
    while (::waitpid(keeper_, &status, WNOHANG) == 0) {
        if (std::chrono::steady_clock::now() >= deadline) {
            // Not the server's group: the keeper may have reaped the server,
            // and its number may be another process's now.
            ::kill(keeper_, SIGKILL);
            while (::waitpid(keeper_, &status, 0) < 0 && errno == EINTR) {}
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    keeper_ = pid_ = -1;
}

} // namespace tessel::testing
