// GoogleTest entry point for every suite: each test process gets its own
// TESSEL_ROOT in a fresh temporary directory, removed when it ends.

#include <gtest/gtest.h>
#include <poll.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <csignal>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string_view>
#include <thread>
#include <utility>

#include "platform/base/fd.h"
#include "platform/base/paths.h"
#include "platform/base/process.h"
#include "platform/testing/testing.h"

namespace tessel::testing {
namespace {
std::filesystem::path g_root;
}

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

int main(int argc, char** argv) {
    // A death test's child that runs the test binary again lives in its
    // parent's root, which the parent removes: a root of its own would be
    // left behind when it dies, as it is meant to.
    bool deathTestChild = false;
    for (int i = 1; i < argc; ++i)
        if (std::string_view(argv[i]).starts_with("--gtest_internal_run_death_test")) deathTestChild = true;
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
    ::setenv("TESSEL_ROOT", dir, 1);
    // What this process starts detached ends with it, even when it aborts.
    ::setenv(tessel::process::kTestOwnerVariable, std::to_string(::getpid()).c_str(), 1);
    tessel::paths::setRootForTesting(dir);
    int rc = RUN_ALL_TESTS();
    if (!::getenv("TESSEL_KEEP_ROOT")) {
        // Helpers still running (a hub, a queue finishing a write) may make
        // a file while the tree goes; once the root itself is gone nothing
        // makes it again, so a few more tries settle it.
        for (int i = 0; i < 20; ++i) {
            std::error_code ec;
            std::filesystem::remove_all(tessel::testing::g_root, ec);
            if (!std::filesystem::exists(tessel::testing::g_root, ec)) break;
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
    }
    return rc;
}
