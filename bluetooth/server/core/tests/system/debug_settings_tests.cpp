// Debug settings of a running kelpd (under its own wardend, with Chipwright
// and a simulated controller): HCI trace files start and stop when the
// "HCITraces" section changes and the managed-configuration notification is
// posted; a value of the wrong type counts as absent.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>

#include "bluetooth/server/core/debug_settings.h"
#include "bluetooth/server/core/tests/system/kelpd_system_support.h"
#include "platform/base/paths.h"
#include "platform/notify/notify.h"
#include "platform/prefs/prefs.h"
#include "platform/primlib/values.h"
#include "platform/testing/testing.h"

namespace kelp::testing {
namespace {

namespace fs = std::filesystem;
namespace prim = tessel::prim;
using namespace std::chrono_literals;
using tessel::testing::waitFor;

constexpr const char* kConfigLine = "Set HCI config ";

fs::path traceDirectory() { return tessel::paths::resolve("Library") / "Logs/Bluetooth"; }
fs::path latestTrace() { return traceDirectory() / "kelpd-hci-latest.tscb"; }

// Trace files rotated away by a stop ("kelpd-hci-<local time>.tscb").
size_t rotatedTraces() {
    size_t n = 0;
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(traceDirectory(), ec)) {
        std::string name = entry.path().filename().string();
        if (name.rfind("kelpd-hci-", 0) == 0 && name != "kelpd-hci-latest.tscb") ++n;
    }
    return n;
}

// The rest of the last HCI configuration line of the log.
std::string lastConfig() {
    std::string log = kelpdLog();
    size_t at = log.rfind(kConfigLine);
    if (at == std::string::npos) return {};
    at += std::string(kConfigLine).size();
    return log.substr(at, log.find('\n', at) - at);
}

class DebugSettingsSystemTest : public KelpdSystemTest {
protected:
    // Replaces the "HCITraces" section with `section`.
    void writeTraceSection(prim::ValueArg section) {
        auto domain = tessel::prefs::Domain::open(kDebugSettingsDomain);
        ASSERT_TRUE(domain);
        ASSERT_TRUE((*domain)->setValue("HCITraces", section).ok());
        ASSERT_TRUE((*domain)->synchronize().ok());
    }
    // The settings are first read on their own queue, not in step with the
    // stack's start-up: a test counts the re-reads it causes from there.
    void waitForFirstReading() {
        ASSERT_TRUE(waitFor([this] { return countOf(kelpdLogOfCase(), kConfigLine) > 0; }, 20s)) << kelpdLogTail();
    }
    // Posts the notification and waits for the re-read it causes (one more
    // HCI configuration line in the log); the new line's text.
    std::string postAndWaitForReload() {
        size_t before = countOf(kelpdLog(), kConfigLine);
        EXPECT_EQ(tessel::notify::post(kManagedConfigNotification), tessel::notify::kOK);
        EXPECT_TRUE(waitFor([&] { return countOf(kelpdLog(), kConfigLine) > before; }, 5s)) << kelpdLogTail();
        return lastConfig();
    }
};

TEST_F(DebugSettingsSystemTest, StackDebugStartsAndStopsTraceFilesAtRunTime) {
    auto client = startUntilStackReady();
    ASSERT_TRUE(client);
    ASSERT_NO_FATAL_FAILURE(waitForFirstReading());
    // Not an internal build: no trace without the setting.
    EXPECT_FALSE(fs::exists(latestTrace()));
    size_t started = countOf(kelpdLog(), "Successfully started HCI tracing");

    ASSERT_NO_FATAL_FAILURE(writeTraceSection(prim::dict({{"StackDebugEnabled", prim::num(1)}})));
    EXPECT_EQ(postAndWaitForReload(), "raw:0 HID:0 size:4997400 files:3");
    EXPECT_TRUE(waitFor([] { return fs::exists(latestTrace()); }, 5s)) << kelpdLogTail();
    // Every HCI packet is in it: the daemon's user alone reads it.
    EXPECT_EQ(fs::status(latestTrace()).permissions(), fs::perms::owner_read | fs::perms::owner_write);
    EXPECT_EQ(fs::status(traceDirectory()).permissions(), fs::perms::owner_all);
    // The line follows the file.
    EXPECT_TRUE(waitFor([&] { return countOf(kelpdLog(), "Successfully started HCI tracing") == started + 1; }, 2s));
    size_t rotated = rotatedTraces();
    size_t stopped = countOf(kelpdLog(), "Successfully stopped HCI tracing");

    // Stopping moves the current file aside under its local-time name.
    ASSERT_NO_FATAL_FAILURE(writeTraceSection(prim::dict({{"StackDebugEnabled", prim::str("NO")}})));
    postAndWaitForReload();
    EXPECT_TRUE(waitFor([] { return !fs::exists(latestTrace()); }, 5s)) << kelpdLogTail();
    EXPECT_EQ(rotatedTraces(), rotated + 1);
    EXPECT_TRUE(waitFor([&] { return countOf(kelpdLog(), "Successfully stopped HCI tracing") == stopped + 1; }, 2s));
}

// A wrong-typed value reads as if the key were absent, with a log line: its
// default applies, and the other keys of the section keep their effect
// (tracing stays on).
TEST_F(DebugSettingsSystemTest, WrongTypedValueIsIgnoredWithALogLine) {
    // Earlier cases of the process may have rotated traces of their own.
    const size_t rotatedBefore = rotatedTraces();
    ASSERT_NO_FATAL_FAILURE(
        writeTraceSection(prim::dict({{"StackDebugEnabled", prim::num(1)}, {"MaxTraces", prim::num(2)}})));
    auto client = startUntilStackReady();
    ASSERT_TRUE(client);
    ASSERT_NO_FATAL_FAILURE(waitForFirstReading());
    EXPECT_EQ(lastConfig(), "raw:0 HID:0 size:4997400 files:2");
    ASSERT_TRUE(waitFor([] { return fs::exists(latestTrace()); }, 5s)) << kelpdLogTail();

    struct Case {
        const char* what;
        prim::Ref<prim::Value> maxTraces;
        const char* config;
        bool invalidLine;
        bool wrongTypeLine;
    };
    const Case cases[] = {
        {"text", prim::str("two"), "raw:0 HID:0 size:4997400 files:3", false, true},
        {"array", prim::array({prim::num(4)}), "raw:0 HID:0 size:4997400 files:3", false, true},
        {"valid again", prim::num(4), "raw:0 HID:0 size:4997400 files:4", false, false},
        // A number out of range is refused with its own line and the fallback.
        {"negative", prim::num(-1), "raw:0 HID:0 size:4997400 files:5", true, false},
    };
    const char* wrongType = "Ignoring debug setting HCITraces/MaxTraces: not a number";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        size_t invalid = countOf(kelpdLog(), "Invalid HCI tracing parameters specified.  Using defaults");
        size_t mistyped = countOf(kelpdLog(), wrongType);
        ASSERT_NO_FATAL_FAILURE(
            writeTraceSection(prim::dict({{"StackDebugEnabled", prim::num(1)}, {"MaxTraces", c.maxTraces}})));
        EXPECT_EQ(postAndWaitForReload(), c.config);
        EXPECT_EQ(countOf(kelpdLog(), "Invalid HCI tracing parameters specified.  Using defaults"),
                  invalid + (c.invalidLine ? 1 : 0));
        EXPECT_EQ(countOf(kelpdLog(), wrongType) > mistyped, c.wrongTypeLine);
        EXPECT_TRUE(fs::exists(latestTrace()));
    }
    EXPECT_EQ(kelpdLogOfCase().find("Successfully stopped HCI tracing"), std::string::npos);
    EXPECT_EQ(rotatedTraces(), rotatedBefore);
}

} // namespace
} // namespace kelp::testing
