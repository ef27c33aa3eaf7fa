// skeind's file logging, started by its own wardend: lines in the log file
// in the file layout, the ring dumped when the file opens, the file
// re-created after it is deleted, and a debug profile's dated file.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <regex>
#include <string>

#include "platform/notify/notify.h"
#include "platform/primlib/plist.h"
#include "platform/primlib/values.h"
#include "platform/testing/testing.h"
#include "wifi/client/skein_client.h"
#include "wifi/daemon/tests/system/skeind_root_support.h"

namespace fs = std::filesystem;
namespace prim = tessel::prim;
using namespace std::chrono_literals;
using namespace skeind_test;
using tessel::testing::readFile;
using tessel::testing::testRoot;
using tessel::testing::waitFor;

namespace {

fs::path logFile() { return testRoot() / "Library/Logs/wifi.log"; }
fs::path crashReporter() { return testRoot() / "var/mobile/Library/Logs/CrashReporter/WiFi"; }

// Matches only names directly inside `dir` whose first characters are `prefix`, since rfind with
// position 0 looks nowhere else. A directory that can't be opened sets `ec` and gives an empty
// range, so the answer is false, and callers can poll before the daemon has created the directory.
bool anyFile(const fs::path& dir, const std::string& prefix) {
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(dir, ec))
        if (e.path().filename().string().rfind(prefix, 0) == 0) return true;
    return false;
}

class LoggingSystemTest : public ::testing::Test {
protected:
    void SetUp() override {
        writeSkeindRoot({}, {});
        fs::path prefs = testRoot() / "Library/Preferences/SystemConfiguration";
        fs::create_directories(prefs);
        // The preference has to be on disk before a test opens its client, because the look-up
        // made there is what starts skeind.
        ASSERT_TRUE(prim::writePlistFile(prefs / "com.corvex.wifi.plist", *prim::dict({{"LoggingFileEnabled", true}}),
                                         prim::PlistFormat::XML)
                        .ok());
    }
    void TearDown() override { stopWarden(); }
};

TEST_F(LoggingSystemTest, LinesGoToTheFileWhichIsRecreatedWhenDeleted) {
    auto client = skein::Client::open(0, nullptr, 30000);
    ASSERT_TRUE(client) << skeindOutput();
    // Once a line in the file layout has arrived the log file is open, so the power request below
    // is logged to an existing file.
    ASSERT_TRUE(waitFor([] { return readFile(logFile()).find("<NOTICE>: ") != std::string::npos; }, 20s))
        << skeindOutput();
    client->setPower(1);
    ASSERT_TRUE(waitFor([] { return readFile(logFile()).find("Manager power ON requested") != std::string::npos; }, 10s));
    // The layout: "MM/dd/yy HH:mm:ss.SSS <LEVEL>: message".
    const std::regex line(R"(\d\d/\d\d/\d\d \d\d:\d\d:\d\d\.\d\d\d <(NOTICE|ERROR)>: .*Manager power ON requested)");
    // A search, since the line may stand anywhere in the file. The dot in the pattern doesn't
    // match a newline, so time, level and message must share one line.
    EXPECT_TRUE(std::regex_search(readFile(logFile()), line)) << readFile(logFile()).substr(0, 2000);
    // What the ring held before the file opened was dumped.
    EXPECT_TRUE(waitFor([] { return anyFile(crashReporter() / "WiFiManager", "wifi-buf-"); }, 10s));

    fs::remove(logFile());
    ASSERT_TRUE(waitFor([] { return fs::exists(logFile()); }, 20s)) << skeindLog().substr(0, 2000);
    // The first request's line went with the deleted file, so the request is repeated to put the
    // same text into the new one.
    client->setPower(1);
    EXPECT_TRUE(waitFor([] { return readFile(logFile()).find("Manager power ON requested") != std::string::npos; }, 10s));
}

TEST_F(LoggingSystemTest, ADebugProfileStartsAFreshDatedFile) {
    auto client = skein::Client::open(0, nullptr, 30000);
    ASSERT_TRUE(client) << skeindOutput();
    // skeind is already logging to its ordinary file before the profile exists, so the profile is
    // taken up by a running daemon.
    ASSERT_TRUE(waitFor([] { return fs::exists(logFile()); }, 20s));
    fs::path profile = testRoot() / "private/var/Managed Preferences/mobile";
    fs::create_directories(profile);
    ASSERT_TRUE(prim::writePlistFile(profile / "com.corvex.SkeinClient.debug.plist",
                                     *prim::dict({{"WiFiManagerLoggingEnabled", "true"}}), prim::PlistFormat::XML)
                    .ok());
    // Posted only after the profile is written, so that whoever the notification wakes finds it
    // complete.
    ASSERT_EQ(tessel::notify::post("com.corvex.QPF._managementStatusChangedForDomains"), tessel::notify::kOK);
    // The "WiFiManager" subdirectory can't satisfy this: the comparison is case-sensitive, and the
    // "wifi-buf-" dumps inside it aren't listed.
    EXPECT_TRUE(waitFor([] { return anyFile(crashReporter(), "wifi-"); }, 20s));
    client->setPower(1);
    EXPECT_TRUE(waitFor(
        [] {
            std::error_code ec;
            // The dated part of the name isn't known here, so each file with the prefix is read
            // until one holds the message.
            for (const auto& e : fs::directory_iterator(crashReporter(), ec))
                if (e.path().filename().string().rfind("wifi-", 0) == 0 &&
                    readFile(e.path()).find("Manager power ON requested") != std::string::npos)
                    return true;
            return false;
        },
        10s));
}

} // namespace
