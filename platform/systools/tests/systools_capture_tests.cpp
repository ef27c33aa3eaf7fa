// tcpdump's monitor mode: the arguments it takes, and the installed tool
// capturing the simulated driver's air into a file below the root.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "platform/base/paths.h"
#include "platform/foundation/gnd_task.h"
#include "platform/systools/systools.h"
#include "platform/testing/testing.h"
#include "platform/wifidriver/test_driver.h"

namespace tessel::systools {
namespace {

namespace fs = std::filesystem;

// Checks the monitor capture on two levels: a table of argument lists goes straight to
// monitorCaptureArguments, and the installed tool is run as a task by its platform path. The
// fixture installs the tools below the root before each of its tests, and runInstalled waits for
// the task and returns its exit status. Expected are 64 for refused arguments, 1 for a capture
// that cannot be made and 0 for a finished one.
TEST(SystoolsCapture, MonitorCaptureArguments) {
    // Rows with `ok` false leave the last three fields empty, since the loop does not compare
    // them.
    const struct {
        const char* name;
        Args args;
        bool ok;
        std::string interfaceName, file;
        // 1e9 is what a call without "-G" gives: in practice no limit.
        double seconds;
    } cases[] = {
        {"the runner's form", {"-i", "en0", "-I", "-G", "10", "-W", "1", "-w", "/var/run/a.pcap"}, true, "en0",
         "/var/run/a.pcap", 10},
        {"any order, no rotation", {"-I", "-w", "b.pcap", "-i", "en1"}, true, "en1", "b.pcap", 1e9},
        {"not monitor mode", {"-i", "en0", "-G", "1", "-W", "1", "-w", "c.pcap"}, false, "", "", 0},
        {"no interface", {"-I", "-G", "1", "-w", "c.pcap"}, false, "", "", 0},
        {"no file", {"-I", "-i", "en0", "-G", "1"}, false, "", "", 0},
        {"to standard output", {"-I", "-i", "en0", "-w", "-"}, false, "", "", 0},
        {"rotation not a number", {"-I", "-i", "en0", "-G", "ten", "-w", "c.pcap"}, false, "", "", 0},
        {"rotation zero", {"-I", "-i", "en0", "-G", "0", "-w", "c.pcap"}, false, "", "", 0},
        {"rotation with a unit", {"-I", "-i", "en0", "-G", "10s", "-w", "c.pcap"}, false, "", "", 0},
        {"one file with a tail", {"-I", "-i", "en0", "-W", "1x", "-w", "c.pcap"}, false, "", "", 0},
        {"more than one file", {"-I", "-i", "en0", "-G", "1", "-W", "2", "-w", "c.pcap"}, false, "", "", 0},
        {"value missing", {"-I", "-i", "en0", "-w"}, false, "", "", 0},
        {"unknown option", {"-I", "-i", "en0", "-w", "c.pcap", "-n"}, false, "", "", 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::string why;
        auto got = monitorCaptureArguments(c.args, &why);
        // Stops the test on a mismatch, because `got` is dereferenced below; the reason given by
        // the parser goes into the message.
        ASSERT_EQ(got.has_value(), c.ok) << why;
        if (!got) {
            // A refusal has to say why.
            EXPECT_FALSE(why.empty());
            continue;
        }
        EXPECT_EQ(got->interfaceName, c.interfaceName);
        EXPECT_EQ(got->file, c.file);
        // Exact comparison is fine here: 10 and 1e9 both have exact double values.
        EXPECT_EQ(got->seconds, c.seconds);
    }
}

// The status is asked for only after the wait, so a test can look at the capture file as soon as
// this returns.
int runInstalled(const std::string& platformPath, std::vector<std::string> args) {
    auto task = gnd::GndTask::create();
    task->setLaunchPath(platformPath);
    task->setArguments(std::move(args));
    task->launch();
    task->waitUntilExit();
    return task->terminationStatus();
}

class SystoolsCaptureInstalled : public ::testing::Test {
protected:
    // A fatal failure in SetUp keeps the test body from running against tools that were not
    // installed.
    void SetUp() override { ASSERT_TRUE(install(paths::root())); }
};

TEST_F(SystoolsCaptureInstalled, RefusedArgumentsAndNoDriver) {
    // A rotation of zero seconds is refused as in the table above, here seen as the tool's exit
    // status.
    EXPECT_EQ(runInstalled("/usr/sbin/tcpdump", {"-I", "-i", "en0", "-G", "0", "-w", "/var/run/x.pcap"}), 64);
    // Without the simulated driver there is no radio to hear.
    EXPECT_EQ(runInstalled("/usr/sbin/tcpdump", {"-I", "-i", "en0", "-G", "1", "-W", "1", "-w", "/var/run/x.pcap"}), 1);
    // A run that failed must not leave a capture file behind.
    EXPECT_FALSE(fs::exists(paths::runDir() / "x.pcap"));
    // A trace of the interface's own traffic is not this tool's.
    EXPECT_EQ(runInstalled("/usr/sbin/tcpdump", {"-q", "-n", "-i", "en0", "-G", "1", "-W", "1", "-w", "y.pcap"}), 1);
}

// The capture file's platform path is taken below the root, and a path
// already there stays as it is.
TEST_F(SystoolsCaptureInstalled, CaptureFilesLandBelowTheRoot) {
    // The handle is kept until both captures are over.
    auto driver = wifidriver::startSimulatedDriver("basic.plist");
    ASSERT_TRUE(driver);
    EXPECT_EQ(runInstalled("/usr/sbin/tcpdump", {"-i", "en0", "-I", "-G", "1", "-W", "1", "-w", "/var/run/p.pcap"}), 0);
    // A pcap file opens with a header of 24 bytes, so anything larger holds packet data as well.
    EXPECT_GT(fs::file_size(paths::runDir() / "p.pcap"), 24u);
    // This path already starts with the root. Were the root put in front again, q.pcap would land
    // elsewhere and file_size would throw for the missing file.
    const auto rooted = (paths::runDir() / "q.pcap").string();
    EXPECT_EQ(runInstalled("/usr/sbin/tcpdump", {"-i", "en0", "-I", "-G", "1", "-W", "1", "-w", rooted}), 0);
    EXPECT_GT(fs::file_size(rooted), 24u);
}

} // namespace
} // namespace tessel::systools
