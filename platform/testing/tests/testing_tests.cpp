// The test support's own promises that tests of other areas build on.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/inotify.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include "platform/base/process.h"
#include "platform/testing/testing.h"

namespace {

// A process whose second thread echoes every byte it reads while the first
// sleeps, as a daemon's serving thread answers calls: a process stopped whole
// answers nothing, and once killed its end only hangs up.
TEST(StopProcess, NoThreadOfAStoppedProcessAnswers) {
    // One stop races the signal's way to the other threads, and mostly loses
    // it; a few in a row catch a stop that returns early.
    for (int round = 0; round < 50; ++round) {
        int ends[2];
        ASSERT_EQ(::socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, ends), 0);
        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            ::close(ends[0]);
            std::thread echo([fd = ends[1]] {
                char byte;
                while (::read(fd, &byte, 1) == 1)
                    if (::write(fd, &byte, 1) != 1) break;
            });
            for (;;) ::pause();
        }
        ::close(ends[1]);
        char byte = 'a';
        ASSERT_EQ(::write(ends[0], &byte, 1), 1);
        ASSERT_EQ(::read(ends[0], &byte, 1), 1) << "the echo thread runs";

        const bool stopped = tessel::testing::stopProcess(child);
        const ssize_t sent = ::write(ends[0], &byte, 1);
        ::kill(child, SIGKILL);
        ::waitpid(child, nullptr, 0);
        const ssize_t answer = ::read(ends[0], &byte, 1);
        ::close(ends[0]);
        ASSERT_TRUE(stopped) << round;
        ASSERT_EQ(sent, 1) << round;
        // Unanswered, the byte is left unread: the hang-up comes as a reset.
        ASSERT_NE(answer, 1) << "a thread answered after the stop, round " << round;
    }
}

TEST(StopProcess, FailsForNoProcess) { EXPECT_FALSE(tessel::testing::stopProcess(0)); }

// The cases below run this program again, with one of the RootLeftBehind
// cases, which do something only there.
constexpr const char* kInnerCase = "TESSEL_TESTING_INNER_CASE";

bool inner() { return ::getenv(kInnerCase) != nullptr; }

// A daemon this test starts and leaves running, that writes into the root
// on its way out, as the launcher writes its log when stopped.
TEST(RootLeftBehind, ADaemonThatWritesWhenStopped) {
    if (!inner()) GTEST_SKIP() << "run by RootRemoval";
    const auto root = tessel::testing::testRoot();
    const std::string script = "trap 'mkdir -p \"$TESSEL_ROOT/var/log\" && echo stopped > \"$TESSEL_ROOT/var/log/d.log\"; exit 0' "
                               "TERM; while :; do sleep 1 & wait $!; done";
    ASSERT_TRUE(tessel::process::spawnDetached("/bin/sh", {"-c", script}));
    std::printf("root %s\n", root.c_str());
}

// A writer that goes on after the root went: a copy of the test, made
// again by what it writes each time the root is removed (the program
// removes it once after its cases and once more at exit).
TEST(RootLeftBehind, AWriterAfterTheRemoval) {
    if (!inner()) GTEST_SKIP() << "run by RootRemoval";
    const auto root = tessel::testing::testRoot();
    std::printf("root %s\n", root.c_str());
    std::fflush(stdout);
    int ready[2];
    ASSERT_EQ(::pipe(ready), 0);
    if (::fork() == 0) {
        const int watch = ::inotify_init1(IN_CLOEXEC);
        bool watching = watch >= 0 && ::inotify_add_watch(watch, root.c_str(), IN_DELETE_SELF) >= 0;
        (void)::write(ready[1], "r", 1);
        for (int removal = 0; removal < 2 && watching; ++removal) {
            char events[4096];
            // Bounded: a program that never removes it again ends the wait.
            pollfd p{watch, POLLIN, 0};
            if (::poll(&p, 1, 10000) <= 0 || ::read(watch, events, sizeof events) <= 0) break;
            std::error_code ec;
            std::filesystem::create_directories(root / "var/log", ec);
            watching = ::inotify_add_watch(watch, root.c_str(), IN_DELETE_SELF) >= 0;
            std::ofstream(root / "var/log/late.log") << "late\n";
        }
        ::_exit(0);
    }
    char byte;
    ASSERT_EQ(::read(ready[0], &byte, 1), 1);
    ::close(ready[0]);
    ::close(ready[1]);
}

struct InnerRun {
    pid_t pid = -1;
    std::string output; // standard output and error, to their end
    std::filesystem::path root;
};

// Runs this program with one case; the output is read to its end, which
// comes when the program and whatever holds its output are gone.
InnerRun runInner(const char* testCase) {
    InnerRun run;
    int out[2];
    if (::pipe2(out, O_CLOEXEC) != 0) return run;
    run.pid = ::fork();
    if (run.pid == 0) {
        ::dup2(out[1], 1);
        ::dup2(out[1], 2);
        ::setenv(kInnerCase, "1", 1);
        const std::string filter = std::string("--gtest_filter=") + testCase;
        ::execl("/proc/self/exe", "testing_tests", filter.c_str(), static_cast<char*>(nullptr));
        ::_exit(127);
    }
    ::close(out[1]);
    char buf[4096];
    for (ssize_t n; (n = ::read(out[0], buf, sizeof buf)) != 0;)
        if (n > 0) run.output.append(buf, size_t(n));
        else if (errno != EINTR) break;
    ::close(out[0]);
    ::waitpid(run.pid, nullptr, 0);
    const auto at = run.output.find("root ");
    if (at != std::string::npos) run.root = run.output.substr(at + 5, run.output.find('\n', at) - at - 5);
    return run;
}

// What a test starts ends before its root is removed, so that what it
// writes on its way out goes into the root that is then removed, not a new
// one; and none of it is left running.
TEST(RootRemoval, WaitsForTheProcessesTheTestStartedToEnd) {
    const InnerRun run = runInner("RootLeftBehind.ADaemonThatWritesWhenStopped");
    ASSERT_FALSE(run.root.empty()) << run.output;
    const auto left = tessel::testing::processesOfTest(run.pid);
    for (pid_t pid : left) ::kill(pid, SIGKILL);
    EXPECT_TRUE(left.empty()) << "the daemon outlived its test";
    std::error_code ec;
    EXPECT_FALSE(std::filesystem::exists(run.root, ec)) << run.output;
    std::filesystem::remove_all(run.root, ec);
}

// A root something makes again after the test removed it is named on the
// program's own output, with what is in it.
TEST(RootRemoval, ARootMadeAgainIsReported) {
    const InnerRun run = runInner("RootLeftBehind.AWriterAfterTheRemoval");
    ASSERT_FALSE(run.root.empty()) << run.output;
    std::error_code ec;
    EXPECT_TRUE(std::filesystem::exists(run.root / "var/log/late.log", ec));
    EXPECT_NE(run.output.find("tessel-test: " + run.root.string() + " was made again after this test removed it: var/log/late.log"),
              std::string::npos)
        << run.output;
    std::filesystem::remove_all(run.root, ec);
}

} // namespace
