#include "platform/foundation/gnd_task.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <filesystem>

#include "platform/base/paths.h"

namespace tessel::gnd {
namespace {

TEST(GndTask, PlatformPathsAreFoundBelowTheRoot) {
    EXPECT_EQ(GndTask::systemPath("/sbin/ping"), paths::root() / "sbin/ping");
    EXPECT_EQ(GndTask::systemPath("relative/tool"), std::filesystem::path("relative/tool"));
}

TEST(GndTask, LaunchFailuresThrow) {
    auto none = GndTask::create();
    EXPECT_THROW(none->launch(), GndTaskException);
    EXPECT_THROW(none->waitUntilExit(), GndTaskException);

    auto missing = GndTask::create();
    missing->setLaunchPath("/no/such/tool");
    EXPECT_THROW(missing->launch(), GndTaskException);
    EXPECT_FALSE(missing->isRunning());
    EXPECT_FALSE(missing->sendSignal(SIGKILL));
}

TEST(GndTask, ExitStatusSignalsAndOutput) {
    // The root's /bin/sh is the system's shell.
    const auto sh = GndTask::systemPath("/bin/sh");
    std::filesystem::create_directories(sh.parent_path());
    std::error_code ec;
    std::filesystem::create_symlink("/bin/sh", sh, ec);

    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    auto task = GndTask::create();
    task->setLaunchPath("/bin/sh");
    task->setArguments({"-c", "echo \"$0\"; exit 5"});
    task->setStandardOutput(fds[1]);
    task->launch();
    ::close(fds[1]);
    EXPECT_GT(task->processIdentifier(), 0);
    EXPECT_THROW(task->launch(), GndTaskException);
    char buf[64] = {};
    EXPECT_GT(::read(fds[0], buf, sizeof buf - 1), 0);
    ::close(fds[0]);
    EXPECT_STREQ(buf, "/bin/sh\n"); // the child sees the platform path as its name
    task->waitUntilExit();
    EXPECT_EQ(task->terminationStatus(), 5);
    EXPECT_FALSE(task->isRunning());
    // Reaped: its id may belong to another process now.
    EXPECT_FALSE(task->sendSignal(SIGKILL));

    auto sleeper = GndTask::create();
    sleeper->setLaunchPath("/bin/sh");
    sleeper->setArguments({"-c", "exec sleep 60"});
    sleeper->launch();
    EXPECT_TRUE(sleeper->isRunning());
    // A group of its own: a signal to ours (a terminal's ^C) does not reach it.
    EXPECT_EQ(::getpgid(sleeper->processIdentifier()), sleeper->processIdentifier());
    EXPECT_TRUE(sleeper->sendSignal(SIGKILL));
    sleeper->waitUntilExit();
    EXPECT_EQ(sleeper->terminationStatus(), SIGKILL);
}

} // namespace
} // namespace tessel::gnd
