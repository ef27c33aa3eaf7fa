// The test support's own promises that tests of other areas build on.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <thread>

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

} // namespace
