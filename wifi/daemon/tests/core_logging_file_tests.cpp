// The log file's rotation, its paths and its lines' time stamps.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/time.h>

#include <unistd.h>

#include <cmath>
#include <ctime>
#include <regex>
#include <sstream>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "platform/base/paths.h"
#include "platform/lockvault/lockvault.h"
#include "platform/log/log.h"
#include "platform/runloop/runloop.h"
#include "platform/testing/testing.h"
#include "wifi/daemon/manager/wifi_logging_file.h"

namespace fs = std::filesystem;

namespace {

// A file of `size` bytes whose byte i is 'a' + i % 26, so a kept tail shows
// where it came from.
fs::path patterned(const char* name, uint64_t size) {
    fs::path p = tessel::testing::testRoot() / name;
    std::ofstream out(p, std::fstream::binary);
    std::string block(26 * 4096, '\0');
    for (size_t i = 0; i < block.size(); ++i) block[i] = char('a' + i % 26);
    for (uint64_t left = size; left > 0;) {
        const size_t n = size_t(std::min<uint64_t>(left, block.size()));
        out.write(block.data(), std::streamsize(n));
        left -= n;
    }
    return p;
}

TEST(LogFileRotation, AFileOfFiveMillionBytesKeepsItsLastHalf) {
    auto big = patterned("rotate.log", kWiFiLoggingRotateBytes);
    ASSERT_TRUE(__WiFiLoggingRotateLogFile(big));
    EXPECT_EQ(fs::file_size(big), kWiFiLoggingRotatedBytes);
    std::ifstream in(big, std::fstream::binary);
    char first = 0;
    in.get(first);
    // The kept part starts 2,500,000 bytes into the old file.
    EXPECT_EQ(first, char('a' + (kWiFiLoggingRotateBytes - kWiFiLoggingRotatedBytes) % 26));

    auto small = patterned("keep.log", kWiFiLoggingRotateBytes - 1);
    EXPECT_FALSE(__WiFiLoggingRotateLogFile(small));
    EXPECT_EQ(fs::file_size(small), kWiFiLoggingRotateBytes - 1);
    EXPECT_FALSE(__WiFiLoggingRotateLogFile(tessel::testing::testRoot() / "missing.log"));
}

TEST(LogFilePaths, StayUnderTheRoot) {
    struct Case {
        const char* name;
        bool accepted;
    } cases[] = {{"/Library/Logs/wifi.log", true},
                 {"Library/Logs/wifi.log", true},
                 {"/var/mobile/Library/Logs/CrashReporter/WiFi/wifi-1.log", true},
                 {"/Library/../Library/Logs/x.log", true},
                 {"/../etc/passwd", false},
                 {"../../outside.log", false},
                 {"/Library/../../outside.log", false},
                 {"", false},
                 {"/", false}};
    const std::string root = tessel::paths::resolve("").lexically_normal().string();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto p = WiFiLoggingResolvePath(c.name);
        ASSERT_EQ(p.has_value(), c.accepted);
        if (p) EXPECT_EQ(p->lexically_normal().string().rfind(root, 0), 0u);
    }
}

TEST(DebugProfile, ParsesWhatItAsks) {
    auto bytes = [](const std::string& s) { return std::vector<uint8_t>(s.begin(), s.end()); };
    const std::string head = "<?xml version=\"1.0\"?><plist version=\"1.0\">";
    auto on = bytes(head + "<dict><key>WiFiManagerLoggingEnabled</key><string>true</string></dict></plist>");
    auto off = bytes(head + "<dict><key>WiFiManagerLoggingEnabled</key><true/></dict></plist>");
    auto empty = bytes(head + "<dict/></plist>");
    auto array = bytes(head + "<array/></plist>");
    EXPECT_EQ(WiFiLoggingParseDebugProfile(on.data(), on.size()), 1);
    EXPECT_EQ(WiFiLoggingParseDebugProfile(off.data(), off.size()), 0); // only the string "true" asks
    EXPECT_EQ(WiFiLoggingParseDebugProfile(empty.data(), empty.size()), -2);
    EXPECT_EQ(WiFiLoggingParseDebugProfile(array.data(), array.size()), -1);
    EXPECT_EQ(WiFiLoggingParseDebugProfile(nullptr, 0), -1);
    auto garbage = bytes(head + "<dict><key>unterminated");
    std::string error;
    EXPECT_EQ(WiFiLoggingParseDebugProfile(garbage.data(), garbage.size(), &error), -3);
}


} // namespace

// ---- Opening, class C, the system log and the stale default log -------------

namespace {

std::string readAll(const fs::path& p) {
    std::ifstream in(p, std::fstream::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

} // namespace

// A profile that is no property list at all is a failure the system log
// hears of; one that is a property list of another kind only is not.
TEST(DebugProfile, AnUnreadableProfileIsAFailure) {
    const fs::path profile = WiFiLoggingDebugProfilePath();
    fs::create_directories(profile.parent_path());
    const std::string kFailure = "]: <private>: plist creation returned error";
    struct Case {
        const char* contents;
        size_t failures;
    } cases[] = {{"not a property list <", 1},
                 {"<?xml version=\"1.0\"?><plist version=\"1.0\"><array/></plist>", 0}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.contents);
        std::ofstream(profile, std::fstream::binary | std::fstream::trunc) << c.contents;
        const std::string before = readAll(tessel::log::logFilePath());
        WiFiLoggingLoadDebugSettings(nullptr);
        const std::string after = readAll(tessel::log::logFilePath());
        auto count = [&](const std::string& text) {
            size_t n = 0;
            for (size_t pos = text.find(kFailure); pos != std::string::npos; pos = text.find(kFailure, pos + 1)) ++n;
            return n;
        };
        EXPECT_EQ(count(after) - count(before), c.failures);
    }
    fs::remove(profile);
}

// Each line starts with the local time it was written, to the millisecond:
// lines across several seconds keep their order and read back as the times
// they were written at.
TEST(LogFileLines, EachLineCarriesItsLocalTimeToTheMillisecond) {
    const fs::path log = tessel::paths::resolve("Library/Logs/stamps.log");
    fs::remove(log);
    const auto now = [] {
        timeval tv{};
        ::gettimeofday(&tv, nullptr);
        return double(tv.tv_sec) + double(tv.tv_usec) / 1e6;
    };
    const double first = now();
    WiFiLoggingSetLogFile(nullptr, "/Library/Logs/stamps.log", false);
    ASSERT_TRUE(WiFiLoggingFileEnabledForTesting());
    int lines = 0;
    // Until two second boundaries have passed, so that the stamp is made
    // afresh at least twice.
    while (now() < std::floor(first) + 2.05) {
        WiFiLoggingPrint(kWiFiLogNotice, "stamped %d\n", lines++);
        ::usleep(20000);
    }
    // Closing the file writes a line of its own, so the end is read after.
    WiFiLoggingSetLogFile(nullptr, nullptr, false);
    const double last = now();

    // The file's own lines (its watch) come first, stamped the same way.
    const std::regex shape(R"(^(\d\d)/(\d\d)/(\d\d) (\d\d):(\d\d):(\d\d)\.(\d\d\d) <[A-Z]+>: (.*)$)");
    const std::regex stamped(R"(^stamped (\d+)$)");
    std::istringstream in(readAll(log));
    double previous = 0;
    int seen = 0;
    for (std::string line; std::getline(in, line);) {
        std::smatch m;
        ASSERT_TRUE(std::regex_match(line, m, shape)) << line;
        std::tm tm{};
        tm.tm_mon = std::stoi(m[1]) - 1;
        tm.tm_mday = std::stoi(m[2]);
        tm.tm_year = 100 + std::stoi(m[3]);
        tm.tm_hour = std::stoi(m[4]);
        tm.tm_min = std::stoi(m[5]);
        tm.tm_sec = std::stoi(m[6]);
        tm.tm_isdst = -1;
        const double at = double(std::mktime(&tm)) + std::stoi(m[7]) / 1000.0;
        EXPECT_GE(at, std::floor(first * 1000) / 1000) << line;
        EXPECT_LE(at, last) << line;
        EXPECT_GE(at, previous) << line;
        previous = at;
        const std::string text = m[8];
        std::smatch n;
        if (!std::regex_match(text, n, stamped)) continue;
        EXPECT_EQ(std::stoi(n[1]), seen) << line;
        ++seen;
    }
    EXPECT_EQ(seen, lines);
}

// A class C log opens only once the user unlocked after boot, and not over
// a log file already in use.
TEST(LogFileOpening, ClassCWaitsForTheFirstUnlock) {
    const fs::path classC = tessel::paths::resolve("Library/Logs/classc.log");
    fs::remove(classC); // the file this case makes, when it ran before in this root
    ASSERT_TRUE(tessel::lockvault::simulateBoot());
    WiFiLoggingSetLogFile(nullptr, "/Library/Logs/classc.log", true);
    EXPECT_FALSE(WiFiLoggingFileEnabledForTesting());
    EXPECT_FALSE(fs::exists(classC));

    ASSERT_TRUE(tessel::lockvault::setLockState(tessel::lockvault::kLockStateUnlocked));
    WiFiLoggingSetLogFile(nullptr, "/Library/Logs/classc.log", true);
    EXPECT_TRUE(WiFiLoggingFileEnabledForTesting());
    EXPECT_EQ(WiFiLoggingCurrentFileForTesting(), classC);
    WiFiLoggingPrint(kWiFiLogNotice, "class C line\n");
    EXPECT_NE(readAll(classC).find("<NOTICE>: class C line"), std::string::npos);

    // Already logging: another class C name only gets the rotation check.
    WiFiLoggingSetLogFile(nullptr, "/Library/Logs/other.log", true);
    EXPECT_EQ(WiFiLoggingCurrentFileForTesting(), classC);
    WiFiLoggingSetLogFile(nullptr, nullptr, false);
    EXPECT_FALSE(WiFiLoggingFileEnabledForTesting());
}

// Failure and file-state lines also go to the system log, with the
// absolute time in front.
TEST(LogFileOpening, FileLinesAreCopiedToTheSystemLog) {
    WiFiLoggingSetLogFile(nullptr, "/Library/Logs/wifi-test.log", false);
    ASSERT_TRUE(WiFiLoggingFileEnabledForTesting());
    WiFiLoggingSetLogFile(nullptr, "/../outside.log", false);
    WiFiLoggingSetLogFile(nullptr, nullptr, false);
    // Values are private in the system log unless the developer setting shows them.
    const std::string system = readAll(tessel::log::logFilePath());
    EXPECT_NE(system.find("[com.corvex.wifi:system] WiFi:["), std::string::npos) << system;
    EXPECT_NE(system.find("]: <private>: Will log to file: <private>"), std::string::npos);
    EXPECT_NE(system.find("]: <private>: refusing log file <private> outside the root"), std::string::npos);
    EXPECT_EQ(system.find("outside.log"), std::string::npos);
    // Notices are not copied.
    EXPECT_EQ(system.find("]: <private>: Current log file"), std::string::npos);
}

TEST(LogFileOpening, TheDefaultLogGoesAfterSevenDaysUntouched) {
    const fs::path log = tessel::paths::resolve("Library/Logs/wifi.log");
    fs::create_directories(log.parent_path());
    struct Case {
        const char* name;
        std::chrono::hours age;
        bool kept;
    } cases[] = {
        {"six days", std::chrono::hours(6 * 24), true},
        {"seven days and an hour", std::chrono::hours(7 * 24 + 1), false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        { std::ofstream(log) << "old lines\n"; }
        fs::last_write_time(log, fs::file_time_type::clock::now() - c.age);
        WiFiLoggingSetLogFile(nullptr, nullptr, false);
        EXPECT_EQ(fs::exists(log), c.kept);
    }
}

// A busy daemon's lines fill its file between preference changes: once they
// take it to 5,000,000 bytes, the run loop that opened it rotates it to its
// last 2,500,000, and again each time it fills up.
TEST(LogFileRotation, LinesThatFillTheFileRotateItOnTheRunLoop) {
    const fs::path log = tessel::paths::resolve("Library/Logs/busy.log");
    fs::remove(log);
    WiFiLoggingSetLogFile(nullptr, "/Library/Logs/busy.log", false);
    struct Close {
        ~Close() { WiFiLoggingSetLogFile(nullptr, nullptr, false); } // the later cases log to the ring
    } close;
    ASSERT_TRUE(WiFiLoggingFileEnabledForTesting());
    const std::string payload(1000, 'b');
    int written = 0;
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);
        while (fs::file_size(log) < kWiFiLoggingRotateBytes) WiFiLoggingPrint(kWiFiLogNotice, "busy %d %s\n", written++, payload);
        ASSERT_TRUE(tessel::runloop::RunLoop::current().runUntil(
            [&] { return fs::file_size(log) < kWiFiLoggingRotateBytes; }, std::chrono::seconds(10)));
        EXPECT_GE(fs::file_size(log), kWiFiLoggingRotatedBytes);
        // The newest lines are kept, and lines go on to the file.
        WiFiLoggingPrint(kWiFiLogNotice, "after %d\n", round);
        const std::string text = readAll(log);
        EXPECT_NE(text.find("busy " + std::to_string(written - 1) + " "), std::string::npos);
        EXPECT_NE(text.find("<NOTICE>: after " + std::to_string(round) + "\n"), std::string::npos);
    }
}

namespace {

size_t occurrences(const std::string& text, const std::string& what) {
    size_t n = 0;
    for (size_t pos = text.find(what); pos != std::string::npos; pos = text.find(what, pos + 1)) ++n;
    return n;
}

} // namespace

// The ring announces when it takes the lines over from a closed file, once,
// and the file announces when it takes them back.
TEST(LogFileOpening, TheRingIsAnnouncedWhenItTakesOverAndWhenAFileTakesBack) {
    const std::string kStart = "__WiFiLoggingLogBufferStateUpdate: start logging to temporary buffer.\n";
    const std::string kStop = "__WiFiLoggingLogBufferStateUpdate: stop logging into temporary buffer.\n";
    const fs::path log = tessel::paths::resolve("Library/Logs/handover.log");
    fs::remove(log);
    fs::remove(tessel::paths::resolve("Library/Logs/handover-2.log"));
    // From a known state: a file open, the ring not collecting.
    WiFiLoggingSetLogFile(nullptr, "/Library/Logs/handover-2.log", false);
    ASSERT_TRUE(WiFiLoggingFileEnabledForTesting());
    WiFiLoggingFlush();
    WiFiLoggingResetBuffer();

    WiFiLoggingSetLogFile(nullptr, nullptr, false);
    WiFiLoggingSetLogFile(nullptr, nullptr, false); // already collecting: said once
    EXPECT_EQ(occurrences(WiFiLoggingCopyBufferText(), kStart), 1u) << WiFiLoggingCopyBufferText();

    WiFiLoggingSetLogFile(nullptr, "/Library/Logs/handover.log", false);
    WiFiLoggingFlush();
    EXPECT_EQ(occurrences(readAll(log), kStop), 1u) << readAll(log);
    // Another name while a file is open: no ring to stop.
    const fs::path other = tessel::paths::resolve("Library/Logs/handover-3.log");
    fs::remove(other);
    WiFiLoggingSetLogFile(nullptr, "/Library/Logs/handover-3.log", false);
    EXPECT_EQ(occurrences(readAll(other), kStop), 0u);

    WiFiLoggingFlush();
    WiFiLoggingSetLogFile(nullptr, nullptr, false);
    EXPECT_EQ(occurrences(WiFiLoggingCopyBufferText(), kStart), 1u);
    // Both go to the system log too.
    const std::string system = readAll(tessel::log::logFilePath());
    EXPECT_NE(system.find("]: <private>: start logging to temporary buffer."), std::string::npos);
    EXPECT_NE(system.find("]: <private>: stop logging into temporary buffer."), std::string::npos);
}

// A dump that cannot make its folder says so in the system log alone: the
// daemon's own lines would only go into the ring it is emptying.
TEST(LogFileOpening, ADumpWithoutItsFolderIsReportedToTheSystemLogOnly) {
    const fs::path dir = tessel::paths::resolve("var/mobile/Library/Logs/CrashReporter/WiFi/WiFiManager");
    std::error_code ec;
    const fs::path aside = dir.string() + ".aside";
    fs::rename(dir, aside, ec);
    fs::create_directories(dir.parent_path());
    { std::ofstream(dir) << "not a folder"; }
    WiFiLoggingSetLogFile(nullptr, nullptr, false);
    WiFiLoggingPrint(kWiFiLogNotice, "a line for the dump\n");
    const std::string kSystemLine = "]: <private>: failed to create <private>";
    const std::string earlier = readAll(tessel::log::logFilePath());
    WiFiLoggingDumpBuffer();
    WiFiLoggingFlush();
    const std::string system = readAll(tessel::log::logFilePath());
    EXPECT_EQ(occurrences(system, kSystemLine) - occurrences(earlier, kSystemLine), 1u) << system;
    EXPECT_EQ(occurrences(system, "failed to create") - occurrences(earlier, "failed to create"), 1u);
    fs::remove(dir);
    if (fs::exists(aside)) fs::rename(aside, dir);
}
