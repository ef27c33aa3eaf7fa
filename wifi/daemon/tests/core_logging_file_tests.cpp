// The log file's rotation and its paths.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "platform/base/paths.h"
#include "platform/testing/testing.h"
#include "wifi/daemon/wifi_logging_file.h"

namespace fs = std::filesystem;

namespace {

// A file of `size` bytes whose byte i is 'a' + i % 26, so a kept tail shows
// where it came from.
fs::path patterned(const char* name, uint64_t size) {
    fs::path p = tessel::testing::testRoot() / name;
    std::ofstream out(p, std::ios::binary);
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
    std::ifstream in(big, std::ios::binary);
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
}

} // namespace
