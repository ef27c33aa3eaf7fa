// The wrappers over the platform's real tools (the adapters over Debian's
// ping and killall), below this test's root.
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <mutex>

#include "platform/base/paths.h"
#include "platform/systools/systools.h"
#include "platform/testing/testing.h"
#include "wifi/diagd/engine/wb_peer_message_handler.h"
#include "wifi/diagd/tools/wb_task_util.h"

extern char** environ;

namespace tessel::brisance {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

struct Result {
    std::mutex m;
    bool done = false;
    WBError error;
    std::string out, commandLine;
    bool wait(std::chrono::milliseconds timeout = 30s) {
        return testing::waitFor(
            [this] {
                std::lock_guard g(m);
                return done;
            },
            timeout);
    }
    WBToolErrorBlock errorBlock() {
        return [this](const WBError& e) {
            std::lock_guard g(m);
            error = e;
            done = true;
        };
    }
    WBPingCompleteBlock pingBlock() {
        return [this](const std::string& o, const std::string&, const std::string& line) {
            std::lock_guard g(m);
            out = o;
            commandLine = line;
            done = true;
        };
    }
};

dispatch::QueuePtr queue() {
    static auto q = dispatch::Queue::create("tools.system", dispatch::QueueKind::Concurrent);
    return q;
}

class WBSystemTools : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(systools::install(paths::root())); }
};

// Debian ping processes whose command line holds `marker`.
int pingsWith(const std::string& marker) {
    int count = 0;
    for (const auto& entry : fs::directory_iterator("/proc")) {
        // A process may end while it is read: its command line is then empty.
        const std::string cmd = testing::readFile(entry.path() / "cmdline");
        if (cmd.rfind("/usr/bin/ping", 0) == 0 && cmd.find(marker) != std::string::npos) ++count;
    }
    return count;
}

TEST_F(WBSystemTools, PingOfTheLoopbackReportsThePlatformSummary) {
    Result r;
    pingWithAddressCountTrafficClassDataLengthInterfaceNameTimeoutWaitIntervalQueueErrorBlockCompleteBlock(
        "127.0.0.1", 2, std::string("BE"), 8, "lo", 5, 1000, 0.2, queue(), r.errorBlock(), r.pingBlock());
    ASSERT_TRUE(r.wait());
    std::lock_guard g(r.m);
    ASSERT_FALSE(r.error) << r.error->description();
    EXPECT_NE(r.out.find("2 packets transmitted, 2 packets received, 0.0% packet loss"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("round-trip min/avg/max/stddev = "), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("72 bytes from 127.0.0.1"), std::string::npos) << r.out;
    EXPECT_EQ(r.commandLine, "/sbin/ping -c 2 -b lo -k BE -i 0.2 -t 5.00 -W 1000 -s 64 127.0.0.1");
}

TEST_F(WBSystemTools, PingPastItsLimitIsKilledWithTheToolBeneathIt) {
    Result r;
    // A size no other ping uses, to find this one's Debian ping.
    pingWithTimeoutArgumentsQueueErrorBlockCompleteBlock(1.0, {"-c", "100", "-i", "0.5", "-s", "1237", "127.0.0.1"},
                                                         queue(), r.errorBlock(), r.pingBlock());
    EXPECT_TRUE(testing::waitFor([] { return pingsWith("1237") > 0; }, 10s));
    ASSERT_TRUE(r.wait());
    {
        std::lock_guard g(r.m);
        ASSERT_TRUE(r.error);
        EXPECT_TRUE(r.error->is(kWBErrorDomain, 3)) << r.error->description();
        EXPECT_EQ(r.out, "");
    }
    EXPECT_TRUE(testing::waitFor([] { return pingsWith("1237") == 0; }, 10s));
}

TEST_F(WBSystemTools, KillallEndsTheDaemonOfThisRoot) {
    // A daemon of this root (the test main gives us TESSEL_ROOT), known by
    // its pid file.
    char sleepName[] = "sleep";
    char forever[] = "60";
    char* argv[] = {sleepName, forever, nullptr};
    pid_t pid = 0;
    ASSERT_EQ(::posix_spawn(&pid, "/bin/sleep", nullptr, nullptr, argv, environ), 0);
    std::ofstream(paths::runDir() / "napd.pid") << pid << "\n";

    Result r;
    killallWithProcessNameTimeoutQueueErrorBlockCompleteBlock("napd", 5, queue(), r.errorBlock(),
                                                              [&r](const std::string&, const std::string&) {
                                                                  std::lock_guard g(r.m);
                                                                  r.done = true;
                                                              });
    ASSERT_TRUE(r.wait());
    {
        std::lock_guard g(r.m);
        EXPECT_FALSE(r.error) << r.error->description();
    }
    int status = 0;
    ASSERT_TRUE(testing::waitFor([&] { return ::waitpid(pid, &status, WNOHANG) == pid; }, 10s));
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL);

    // Once it is gone its pid file names no process of this root.
    Result again;
    killallWithProcessNameTimeoutQueueErrorBlockCompleteBlock("napd", 5, queue(), again.errorBlock(), nullptr);
    ASSERT_TRUE(again.wait());
    std::lock_guard g(again.m);
    ASSERT_TRUE(again.error);
    EXPECT_TRUE(again.error->is(kWBPosixErrorDomain, 1));
}

} // namespace
} // namespace tessel::brisance
