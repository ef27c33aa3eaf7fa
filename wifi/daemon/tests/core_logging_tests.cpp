// The daemon's log lines: prefix, ring buffer and its dump.
#include <gtest/gtest.h>

#include <cstdio>
#include <ctime>
#include <filesystem>
#include <regex>
#include <set>
#include <thread>

#include <sys/time.h>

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

// Offending bytes anywhere in long lines, also inside or just past a run of
// ASCII read a word at a time, and valid characters beside them.
TEST(CoreLoggingTest, InvalidUtf8InLongLinesBecomesQuestionMarksWhereverItIs) {
    for (size_t lead = 0; lead < 20; ++lead) {
        const std::string ascii(lead, 'a');
        const std::string in = ascii + "\xff" + ascii + "\xc3\xa9" + ascii + "\x80\x80" + ascii + "\xe2\x82";
        const std::string want = ascii + "?" + ascii + "\xc3\xa9" + ascii + "??" + ascii + "??";
        WiFiLoggingResetBuffer();
        WiFiLoggingPrint(kWiFiLogError, "<%s>\n", in);
        const std::string text = WiFiLoggingCopyBufferText();
        EXPECT_NE(text.find("<" + want + ">\n"), std::string::npos) << lead << ": " << text;
    }
}

// The prefix's fields are the local date and time, "%2d" where the
// month and hour take one digit.
TEST(CoreLoggingTest, ThePrefixHoldsTheLocalDate) {
    auto today = [] {
        const time_t now = ::time(nullptr);
        std::tm tm{};
        ::localtime_r(&now, &tm);
        char buf[32];
        std::snprintf(buf, sizeof buf, "%2d/%02d/%04d ", tm.tm_mon + 1, tm.tm_mday, tm.tm_year + 1900);
        return std::string(buf);
    };
    for (int attempt = 0; attempt < 3; ++attempt) {
        const std::string before = today();
        WiFiLoggingResetBuffer();
        WiFiLoggingPrint(kWiFiLogNotice, "dated\n");
        const std::string text = WiFiLoggingCopyBufferText();
        if (today() != before) continue; // midnight passed meanwhile
        EXPECT_TRUE(text.starts_with(before)) << before << " / " << text;
        return;
    }
}

// Lines of one thread in a row, the second after the clock's second has
// changed: each prefix holds the time of its own line.
TEST(CoreLoggingTest, ALineOfALaterSecondCarriesThatSecond) {
    auto secondNow = [] {
        timeval tv{};
        ::gettimeofday(&tv, nullptr);
        return tv.tv_sec;
    };
    auto clockText = [](time_t at) {
        std::tm tm{};
        ::localtime_r(&at, &tm);
        char buf[32];
        std::snprintf(buf, sizeof buf, "%2d:%02d:%02d.", tm.tm_hour, tm.tm_min, tm.tm_sec);
        return std::string(buf);
    };
    for (int attempt = 0; attempt < 3; ++attempt) {
        WiFiLoggingResetBuffer();
        WiFiLoggingPrint(kWiFiLogNotice, "earlier line\n");
        const time_t first = secondNow();
        while (secondNow() == first) std::this_thread::yield();
        const time_t later = secondNow();
        WiFiLoggingPrint(kWiFiLogNotice, "later line\n");
        if (secondNow() != later) continue; // the second changed again meanwhile
        const std::string text = WiFiLoggingCopyBufferText();
        const size_t line = text.find("later line\n");
        ASSERT_NE(line, std::string::npos) << text;
        const size_t start = text.rfind('\n', line) == std::string::npos ? 0 : text.rfind('\n', line) + 1;
        EXPECT_NE(text.substr(start, line - start).find(" " + clockText(later)), std::string::npos) << text;
        return;
    }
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
