// The simulated chip reset under a running kelpd by someone else writing its
// power lines: kelpd takes the chip's report as the hardware error it is and
// restarts, and the next kelpd has the chip booted afresh. Reading the line
// files resets nothing.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>

#include "bluetooth/server/core/tests/system/kelpd_system_support.h"
#include "platform/base/paths.h"
#include "platform/testing/testing.h"

namespace kelp::testing {
namespace {

using namespace std::chrono_literals;
using tessel::testing::waitFor;

std::string line(const char* name) { return (tessel::paths::root() / "dev" / name).string(); }

class ControllerResetSystemTest : public KelpdSystemTest {};

TEST_F(ControllerResetSystemTest, ReadingTheLinesChangesNothingAResetWrittenOnOneRestartsKelpd) {
    // Every look at the logs below is at this case's part of them: the
    // process's logs keep the daemons of earlier cases.
    auto client = startUntilStackReady();
    ASSERT_TRUE(client);
    ASSERT_EQ(client->attach("com.corvex.controller.reset.tests"), 0);

    // As `grep -c x dev/btreset dev/btwake dev/btpoweroff` does.
    for (const char* name : {"btreset", "btwake", "btpoweroff"}) {
        int fd = ::open(line(name).c_str(), O_RDONLY | O_CLOEXEC);
        ASSERT_GE(fd, 0) << name;
        char c;
        EXPECT_EQ(::read(fd, &c, 1), 0);
        ::close(fd);
    }
    // A round trip through the daemon and its stack: still the first kelpd.
    client.reset();
    client = SessionClient::connect();
    ASSERT_TRUE(client);
    ASSERT_EQ(client->attach("com.corvex.controller.reset.tests"), 0);
    EXPECT_EQ(kelpdStarts(wardenLogFrom_).size(), 1u) << wardenLog();
    EXPECT_EQ(kelpdLogOfCase().find("Hardware error"), std::string::npos) << kelpdLogTail();

    // A reset pulse written on the chip's reset line.
    ::close(::open(line("btreset").c_str(), O_WRONLY | O_CLOEXEC));
    EXPECT_TRUE(waitFor([this] { return kelpdLogOfCase().find("Hardware error - ") != std::string::npos; }, 10s))
        << kelpdLogTail();
    EXPECT_TRUE(waitFor([this] { return kelpdLogOfCase().find("Bluetooth error - restarting") != std::string::npos; }, 15s))
        << kelpdLogTail();

    // The next kelpd boots the chip again and brings its stack up.
    client.reset();
    EXPECT_TRUE(waitFor([this] { return wardenLogOfCase().find("exited with status 0") != std::string::npos; }, 15s))
        << wardenLog();
    EXPECT_TRUE(waitFor(
        [&] {
            client = SessionClient::connect();
            return client && client->attach("com.corvex.controller.reset.tests") == 0;
        },
        15s))
        << wardenLog();
    EXPECT_TRUE(waitFor([this] { return countOf(kelpdLogOfCase(), "-> STACK_READY") >= 2; }, 30s))
        << wardenLog() << kelpdLogTail();
    EXPECT_GE(kelpdStarts(wardenLogFrom_).size(), 2u) << wardenLog();
    // The boot's own power cycle, with the bring-up tool on the line, is no
    // error of the new kelpd's.
    EXPECT_EQ(countOf(kelpdLogOfCase(), "Hardware error - "), 1u) << kelpdLogTail();
}

} // namespace
} // namespace kelp::testing
