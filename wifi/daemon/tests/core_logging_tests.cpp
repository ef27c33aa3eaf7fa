// The daemon's log lines: prefix, ring buffer and its dump.
#include <gtest/gtest.h>

#include <filesystem>
#include <regex>
#include <set>

#include "platform/base/paths.h"
#include "platform/testing/testing.h"
#include "wifi/daemon/wifi_logging.h"

namespace {

TEST(CoreLoggingTest, LinesCarryTheLocalTimePrefix) {
    WiFiLoggingResetBuffer();
    WiFiLoggingPrint(kWiFiLogNotice, "%s: value %d\n", "fn", 5);
    const std::string text = WiFiLoggingCopyBufferText();
    EXPECT_TRUE(std::regex_match(text, std::regex(R"([ 1]\d/\d\d/\d{4} [ \d]\d:\d\d:\d\d\.\d{3} fn: value 5\n)")))
        << text;
    EXPECT_STREQ(WiFiLogLevelName(kWiFiLogNotice), "NOTICE");
    EXPECT_STREQ(WiFiLogLevelName(kWiFiLogError), "ERROR");
}

TEST(CoreLoggingTest, InvalidUtf8BecomesQuestionMarks) {
    WiFiLoggingResetBuffer();
    WiFiLoggingPrint(kWiFiLogError, "%s", std::string("a\xff" "b\xc3\xa9" "c\xe2\x82"));
    const std::string text = WiFiLoggingCopyBufferText();
    EXPECT_NE(text.find("a?b\xc3\xa9" "c??"), std::string::npos) << text;
}

TEST(CoreLoggingTest, RingKeepsTheMostRecentTextAndDumpsIt) {
    WiFiLoggingResetBuffer();
    const std::string chunk(1000, 'x');
    for (int i = 0; i < 400; ++i) WiFiLoggingPrint(kWiFiLogNotice, "%s %d\n", chunk, i);
    WiFiLoggingPrint(kWiFiLogNotice, "last line\n");
    std::string text = WiFiLoggingCopyBufferText();
    EXPECT_EQ(text.size(), kWiFiLoggingRingBytes);
    EXPECT_TRUE(text.ends_with("last line\n"));
    // The oldest lines are gone. Work an earlier case left running may log
    // meanwhile, so the line is known by its text, not its ending alone.
    EXPECT_EQ(text.find(chunk.substr(0, 20) + " 0\n"), std::string::npos);
    EXPECT_NE(text.find(chunk.substr(0, 20) + " 399\n"), std::string::npos);

    // Dumps of earlier cases may be there already: only this one's counts.
    const auto dir = tessel::paths::resolve("var/mobile/Library/Logs/CrashReporter/WiFi/WiFiManager");
    std::set<std::filesystem::path> earlier;
    std::error_code ec;
    for (const auto& e : std::filesystem::directory_iterator(dir, ec)) earlier.insert(e.path());
    WiFiLoggingDumpBuffer();
    WiFiLoggingFlush();
    EXPECT_TRUE(WiFiLoggingCopyBufferText().empty());
    std::vector<std::filesystem::path> files;
    for (const auto& e : std::filesystem::directory_iterator(dir))
        if (!earlier.count(e.path())) files.push_back(e.path());
    ASSERT_EQ(files.size(), 1u);
    EXPECT_TRUE(files[0].filename().string().starts_with("wifi-buf-"));
    EXPECT_EQ(tessel::testing::readFile(files[0]), text);
}

} // namespace
