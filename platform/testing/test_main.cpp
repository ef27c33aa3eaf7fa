// GoogleTest entry point for every suite: each test process gets its own
// TESSEL_ROOT in a fresh temporary directory, removed when it ends.

#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <csignal>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "platform/base/fd.h"
#include "platform/base/paths.h"
#include "platform/base/process.h"
#include "platform/testing/testing.h"

namespace tessel::testing {
namespace {
std::filesystem::path g_root;
// Set while this process runs its cases: a process that ends in the middle
// of them must not end with the status of a pass.
std::atomic<pid_t> g_runningTests{0};

void reportEndedWhileRunning(const char* how) {
    char line[160];
    const int n = std::snprintf(line, sizeof line, "tessel-test: the test process called %s while its cases ran\n", how);
    if (n > 0) (void)!::write(2, line, size_t(std::min(n, int(sizeof line) - 1)));
}
} // namespace

const std::filesystem::path& testRoot() { return g_root; }

bool waitFor(const std::function<bool()>& condition, std::chrono::milliseconds timeout) {
    auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!condition()) {
        if (std::chrono::steady_clock::now() >= deadline) return condition();
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
}

bool stopLauncher(std::chrono::milliseconds timeout) { return stopLauncher(paths::root(), timeout); }

bool stopLauncher(const std::filesystem::path& root, std::chrono::milliseconds timeout) {
    std::ifstream in(root / "var/run/warden.pid");
    pid_t launcher = 0;
    if (!(in >> launcher) || launcher <= 0) return true;
    // Signalled through the descriptor, so that a stale id never reaches
    // another process; it becomes readable once the process has exited.
    UniqueFd pidfd(int(::syscall(SYS_pidfd_open, launcher, 0)));
    if (!pidfd) return errno == ESRCH;
    if (::syscall(SYS_pidfd_send_signal, pidfd.get(), SIGTERM, nullptr, 0) != 0) return errno == ESRCH;
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        pollfd p{pidfd.get(), POLLIN, 0};
        const int r = ::poll(&p, 1, int(std::max<std::chrono::milliseconds::rep>(left.count(), 0)));
        if (r > 0) return true;
        if (r == 0 || errno != EINTR) return false;
    }
}

bool stopProcess(pid_t pid, std::chrono::milliseconds timeout) {
    if (pid <= 0 || ::kill(pid, SIGSTOP) != 0) return false;
    const std::filesystem::path tasks = "/proc/" + std::to_string(pid) + "/task";
    return waitFor(
        [&] {
            std::error_code ec;
            bool any = false;
            for (const auto& task : std::filesystem::directory_iterator(tasks, ec)) {
                // The state follows the command name, which may hold ')'.
                const std::string stat = readFile(task.path() / "stat");
                const auto paren = stat.rfind(')');
                if (paren == std::string::npos || paren + 2 >= stat.size() || stat[paren + 2] != 'T') return false;
                any = true;
            }
            return any && !ec;
        },
        timeout);
}

std::string readFile(const std::filesystem::path& path) {
    std::ifstream in(path, std::fstream::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

std::vector<pid_t> processesOfTest(pid_t owner) {
    const std::string mark = std::string(process::kTestOwnerVariable) + "=" + std::to_string(owner);
    std::vector<pid_t> found;
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator("/proc", ec)) {
        const std::string name = entry.path().filename();
        if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos) continue;
        const pid_t pid = pid_t(std::stol(name));
        if (pid == owner) continue;
        const std::string environ = readFile(entry.path() / "environ");
        for (size_t at = 0; at < environ.size();) {
            const size_t end = std::min(environ.find('\0', at), environ.size());
            if (std::string_view(environ).substr(at, end - at) == mark) {
                found.push_back(pid);
                break;
            }
            at = end + 1;
        }
    }
    return found;
}

void endProcessesOfTest(pid_t owner, std::chrono::milliseconds grace, const std::function<bool(pid_t)>& keep) {
    auto left = [&] {
        std::vector<pid_t> pids = processesOfTest(owner);
        if (keep) std::erase_if(pids, keep);
        return pids;
    };
    std::vector<UniqueFd> running;
    for (pid_t pid : left()) {
        // Through descriptors, so that a reused id never gets the signal.
        UniqueFd fd(int(::syscall(SYS_pidfd_open, pid, 0)));
        if (fd && ::syscall(SYS_pidfd_send_signal, fd.get(), SIGTERM, nullptr, 0) == 0) running.push_back(std::move(fd));
    }
    auto waitAll = [&](std::chrono::steady_clock::time_point deadline) {
        for (auto& fd : running) {
            for (;;) {
                const auto wait = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
                pollfd p{fd.get(), POLLIN, 0};
                const int r = ::poll(&p, 1, int(std::max<std::chrono::milliseconds::rep>(wait.count(), 0)));
                if (r > 0) fd.reset(); // ended
                if (r >= 0 || errno != EINTR) break;
            }
        }
        std::erase_if(running, [](const UniqueFd& fd) { return !fd; });
    };
    waitAll(std::chrono::steady_clock::now() + grace);
    for (auto& fd : running) ::syscall(SYS_pidfd_send_signal, fd.get(), SIGKILL, nullptr, 0);
    waitAll(std::chrono::steady_clock::now() + std::chrono::seconds(5));
    // Started later, while the others were ending: the same.
    if (grace.count() > 0 && !left().empty()) endProcessesOfTest(owner, std::chrono::milliseconds(0), keep);
}

std::string commandOutput(const std::string& shellCommand) {
    std::string out;
    if (FILE* p = ::popen(shellCommand.c_str(), "r")) {
        char buf[4096];
        size_t n;
        while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
        ::pclose(p);
    }
    return out;
}

FileMark::FileMark(std::filesystem::path path) : path_(std::move(path)) { reset(); }

void FileMark::reset() {
    std::error_code ec;
    const auto size = std::filesystem::file_size(path_, ec);
    offset_ = ec ? 0 : std::size_t(size);
}

std::string FileMark::text() const {
    std::string all = readFile(path_);
    // A file made anew since the mark is read whole.
    return all.size() >= offset_ ? all.substr(offset_) : all;
}

} // namespace tessel::testing

namespace {

// Ends what this test started before its root goes: a daemon left running
// (a launcher, a hub) goes on writing its log, lock and socket files, and
// what it writes on its way out would make the root again.
void endProcessesOfThisTest(std::chrono::milliseconds grace) { tessel::testing::endProcessesOfTest(::getpid(), grace); }

// A watcher of the root after this process: a copy made now (no other
// thread runs yet), not a child of ours (a test's waitpid(-1) never meets
// it). Told that the root was removed (a byte on the pipe), it waits until
// every holder of the pipe's other end is gone (this process and what it
// forks without exec) and then says on our standard error whether the root
// is there again: whatever is in it was made after the removal. A process
// that ends without removing its root (killed, aborted) is not reported.
int startRootWatcher(const std::filesystem::path& root) {
    int ends[2];
    if (::pipe2(ends, O_CLOEXEC) != 0) return -1;
    const pid_t child = ::fork();
    if (child < 0) {
        ::close(ends[0]);
        ::close(ends[1]);
        return -1;
    }
    if (child == 0) {
        if (::fork() != 0) ::_exit(0);
        ::close(ends[1]);
        auto next = [&] {
            char byte;
            ssize_t n;
            while ((n = ::read(ends[0], &byte, 1)) < 0 && errno == EINTR) {}
            return n > 0;
        };
        const bool removed = next();
        while (next()) {}
        std::error_code ec;
        if (removed && std::filesystem::exists(root, ec)) {
            std::string made;
            int shown = 0;
            for (auto it = std::filesystem::recursive_directory_iterator(root, ec);
                 !ec && it != std::filesystem::recursive_directory_iterator() && shown < 8; it.increment(ec)) {
                if (it->is_directory(ec)) continue;
                made += " " + std::filesystem::relative(it->path(), root, ec).string();
                ++shown;
            }
            std::fprintf(stderr, "tessel-test: %s was made again after this test removed it:%s\n", root.c_str(),
                         made.empty() ? " (empty)" : made.c_str());
        }
        ::_exit(0);
    }
    ::close(ends[0]);
    int status = 0;
    while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {}
    return ends[1]; // held until this process ends
}

} // namespace

// A case that makes its process leave with _exit (a daemon's own restart
// path run in the test process, say) would otherwise end the program with
// status 0 before its cases have run, which CTest counts as passed. Forked
// children and death-test children pass through.
extern "C" void _exit(int status) {
    if (tessel::testing::g_runningTests.load() == ::getpid()) {
        tessel::testing::reportEndedWhileRunning("_exit");
        if (status == 0) status = 1;
    }
    ::syscall(SYS_exit_group, status);
    __builtin_unreachable();
}

int main(int argc, char** argv) {
    // A death test's child that runs the test binary again lives in its
    // parent's root, which the parent removes: a root of its own would be
    // left behind when it dies, as it is meant to.
    bool deathTestChild = false;
    for (int i = 1; i < argc; ++i)
        if (std::string_view(argv[i]).starts_with("--gtest_internal_run_death_test")) deathTestChild = true;
    // A death test's child runs the program again rather than being forked
    // as it is: a fork of a process with threads (queues, the allocator's
    // own) can inherit a lock one of them held and wait on it for ever. Set
    // before the command line is read, which may still ask otherwise.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    ::testing::InitGoogleTest(&argc, argv);
    if (const char* inherited = ::getenv("TESSEL_ROOT"); deathTestChild && inherited && *inherited) {
        tessel::testing::g_root = inherited;
        tessel::paths::setRootForTesting(inherited);
        return RUN_ALL_TESTS();
    }
    char tmpl[] = "/tmp/tessel-test-XXXXXX";
    char* dir = ::mkdtemp(tmpl);
    if (!dir) {
        perror("mkdtemp");
        return 2;
    }
    tessel::testing::g_root = dir;
    const bool keepRoot = ::getenv("TESSEL_KEEP_ROOT") != nullptr;
    static int watcher = -1;
    if (!keepRoot) watcher = startRootWatcher(dir);
    ::setenv("TESSEL_ROOT", dir, 1);
    // What this process starts detached ends with it, even when it aborts.
    ::setenv(tessel::process::kTestOwnerVariable, std::to_string(::getpid()).c_str(), 1);
    tessel::paths::setRootForTesting(dir);
    // The root goes at exit, after the exit work of what the tests used
    // (registered later, so run first: a queue finishing its writes).
    std::atexit([] {
        // exit() in the middle of the cases: the same as _exit above, once
        // the root is gone.
        const bool early = tessel::testing::g_runningTests.load() == ::getpid();
        if (::getenv("TESSEL_KEEP_ROOT") == nullptr) {
            endProcessesOfThisTest(std::chrono::seconds(10));
            std::error_code ec;
            std::filesystem::remove_all(tessel::testing::g_root, ec);
            if (ec)
                std::fprintf(stderr, "tessel-test: cannot remove %s: %s\n", tessel::testing::g_root.c_str(),
                             ec.message().c_str());
            if (watcher >= 0) (void)!::write(watcher, "r", 1);
        }
        if (early) {
            tessel::testing::reportEndedWhileRunning("exit");
            std::fflush(nullptr);
            ::syscall(SYS_exit_group, 1);
        }
    });
    // A case that runs the program again to see what an exit leaves behind
    // says so in the child's environment.
    if (::getenv("TESSEL_TEST_ENDS_BY_EXIT") == nullptr) tessel::testing::g_runningTests.store(::getpid());
    const int rc = RUN_ALL_TESTS();
    tessel::testing::g_runningTests.store(0);
    if (!keepRoot) {
        // Gone once before the statics go, too: removing it is the while in
        // which work the last case left on other threads ends, before what
        // it uses is destroyed. What the exit work writes after this goes
        // with the second removal, above.
        endProcessesOfThisTest(std::chrono::seconds(10));
        std::error_code ec;
        std::filesystem::remove_all(tessel::testing::g_root, ec);
    }
    return rc;
}
