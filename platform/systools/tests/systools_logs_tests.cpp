// The log group's tools: syslog and log over the platform log's files,
// security over the credential store, and the Wi-Fi test tool.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <fstream>

#include "platform/base/paths.h"
#include "platform/credstore/credstore.h"
#include "platform/systools/systools.h"
#include "platform/testing/testing.h"

namespace tessel::systools {
namespace {

namespace fs = std::filesystem;

// A platform log line written at `unixTime`, as the log writes it in UTC.
std::string logLine(std::time_t unixTime, const std::string& text) {
    std::tm tm{};
    ::gmtime_r(&unixTime, &tm);
    char head[40];
    std::strftime(head, sizeof head, "%Y-%m-%d %H:%M:%S", &tm);
    return std::string(head) + ".000000+0000 42 Default [com.corvex.test:logs] " + text + "\n";
}

TEST(SystoolsLogLines, TheHeadGivesTheLinesTime) {
    struct Case {
        const char* line;
        std::optional<double> time;
    };
    const std::vector<Case> cases = {
        {"2024-05-01 12:34:56.123456+0200 4242 Default [a:b] text", 1714559696.123456},
        {"2024-05-01 10:34:56.000000+0000 1 Default [a:b] text", 1714559696.0},
        {"2024-05-01 05:04:56.500000-0530 1 x", 1714559696.5},
        {"2024-05-01 12:34:56.123456+0200", 1714559696.123456},
        {"2024-05-01 12:34:56.123456", std::nullopt},
        {"2024-05-01 12:34:56,123456+0200 x", std::nullopt},
        {"2024-05-01 12:34:56.12x456+0200 x", std::nullopt},
        {"2024-05-01 12:34:56.123456*0200 x", std::nullopt},
        {"2024-05-01 12:34:56.123456+2460 x", std::nullopt},
        {"2024-05-01 12:34:56.-12345+0200 x", std::nullopt},
        {"\tcontinued line of a message", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& c : cases) {
        const auto t = platformLogLineTime(c.line);
        ASSERT_EQ(t.has_value(), c.time.has_value()) << c.line;
        if (t) EXPECT_NEAR(*t, *c.time, 1e-6) << c.line;
    }
}

// `unixTime` in local time, laid out by strftime's `format`.
std::string localText(std::time_t unixTime, const char* format) {
    std::tm local{};
    ::localtime_r(&unixTime, &local);
    char text[40];
    std::strftime(text, sizeof text, format, &local);
    return text;
}

class SystoolsLogTools : public ::testing::Test {
protected:
    void SetUp() override {
        logs_ = paths::root() / "var/log";
        fs::create_directories(logs_);
        for (const auto& entry : fs::directory_iterator(logs_))
            if (entry.path().extension() == ".log") fs::remove(entry.path());
        out_ = std::string("/logtools/") + ::testing::UnitTest::GetInstance()->current_test_info()->name();
        fs::remove_all(root(out_));
        fs::create_directories(root(out_));
    }
    void TearDown() override { fs::remove_all(root(out_)); }
    static fs::path root(const std::string& systemPath) { return paths::root() / fs::path(systemPath).relative_path(); }
    void log(const std::string& process, const std::string& lines) {
        std::ofstream(logs_ / (process + ".log"), std::ofstream::app) << lines;
    }
    fs::path logs_;
    std::string out_;
};

TEST_F(SystoolsLogTools, SyslogWritesTheLinesSinceBootInTimeOrder) {
    const std::time_t now = std::time(nullptr);
    log("alpha", logLine(100, "before boot") + logLine(now - 2, "alpha early") + logLine(now, "alpha late"));
    log("beta", logLine(now - 1, "beta middle"));
    ASSERT_EQ(runTool("syslog", {"-B", "-x", out_ + "/syslog.csl"}), 0);
    const std::string text = testing::readFile(root(out_) / "syslog.csl");
    EXPECT_EQ(text.find("before boot"), std::string::npos);
    const size_t early = text.find("alpha early"), middle = text.find("beta middle"), late = text.find("alpha late");
    ASSERT_NE(late, std::string::npos) << text;
    EXPECT_LT(early, middle);
    EXPECT_LT(middle, late);
    // Without -B every line is there.
    ASSERT_EQ(runTool("syslog", {"-x", out_ + "/all.csl"}), 0);
    EXPECT_NE(testing::readFile(root(out_) / "all.csl").find("before boot"), std::string::npos);
}

// A line without a head of its own (the rest of a message) keeps the time
// of the line before it, so it stays after it and since boot.
TEST_F(SystoolsLogTools, SyslogKeepsALinesContinuationWithIt) {
    const std::time_t now = std::time(nullptr);
    log("alpha", logLine(now - 2, "alpha starts") + "\tand goes on\n");
    log("beta", logLine(now - 3, "beta first") + logLine(now - 1, "beta last"));
    ASSERT_EQ(runTool("syslog", {"-B", "-x", out_ + "/syslog.csl"}), 0);
    const std::string text = testing::readFile(root(out_) / "syslog.csl");
    const size_t first = text.find("beta first"), starts = text.find("alpha starts"), on = text.find("and goes on"),
                 last = text.find("beta last");
    ASSERT_NE(on, std::string::npos) << text;
    EXPECT_LT(first, starts) << text;
    EXPECT_LT(starts, on) << text;
    EXPECT_LT(on, last) << text;
}

// The newest lines that fit: the size is counted in bytes with its unit,
// and an older line never fills the room a newer one left.
TEST_F(SystoolsLogTools, LogCollectSizesCountBytesOfTheNewestLines) {
    const std::time_t now = std::time(nullptr);
    std::string lines;
    for (int i = 0; i < 40; ++i) lines += logLine(now - 100 + i, "line " + std::to_string(i) + " of the alpha log");
    log("alpha", lines);
    struct Case {
        const char* size;
        uint64_t bytes;
    };
    for (const Case& c : {Case{"1k", 1024}, Case{"1K", 1024}, Case{"1m", 1 << 20}, Case{"2000", 2000}}) {
        SCOPED_TRACE(c.size);
        const std::string archive = out_ + "/" + c.size + ".logarchive";
        ASSERT_EQ(runTool("log", {"collect", "--size", c.size, "--output", archive}), 0);
        const std::string kept = testing::readFile(root(archive) / "alpha.log");
        // The kept lines are the end of the log, as many as fit.
        ASSERT_LE(kept.size(), c.bytes);
        EXPECT_EQ(lines.substr(lines.size() - kept.size()), kept);
        if (kept.size() < lines.size()) {
            const std::string rest = lines.substr(0, lines.size() - kept.size());
            const size_t before = rest.rfind('\n', rest.size() - 2);
            const size_t next = rest.size() - (before == std::string::npos ? 0 : before + 1);
            EXPECT_GT(kept.size() + next, c.bytes) << "the next older line would have fitted";
        }
    }
    // A short old line behind a long one that does not fit stays out.
    const std::string shortOld = logLine(now - 20, "a"), newest = logLine(now - 5, "c");
    log("beta", shortOld + logLine(now - 10, std::string(400, 'b')) + newest);
    const std::string gap = out_ + "/gap.logarchive";
    ASSERT_EQ(runTool("log", {"collect", "--size", std::to_string(newest.size() + shortOld.size() + 1), "--output",
                              gap}),
              0);
    EXPECT_EQ(testing::readFile(root(gap) / "beta.log"), newest);
    // A size past what 64 bits count is refused, not wrapped.
    EXPECT_EQ(runTool("log", {"collect", "--size", "99999999999999g", "--output", out_ + "/huge.logarchive"}), 64);
    EXPECT_FALSE(fs::exists(root(out_) / "huge.logarchive"));
}

// A start may carry a time of the day as well as the day.
TEST_F(SystoolsLogTools, LogCollectStartsAtATimeOfTheDay) {
    const std::time_t now = std::time(nullptr);
    log("alpha", logLine(now - 60, "a minute ago") + logLine(now, "now"));
    const std::string start = localText(now - 30, "%Y-%m-%d %H:%M:%S");
    ASSERT_EQ(runTool("log", {"collect", "--start", start, "--output", out_ + "/timed.logarchive"}), 0);
    EXPECT_EQ(testing::readFile(root(out_) / "timed.logarchive/alpha.log"), logLine(now, "now"));
}

TEST_F(SystoolsLogTools, LogCollectKeepsTheNewestLinesThatFitOrThoseFromTheStartDay) {
    const std::time_t now = std::time(nullptr);
    const std::string old = logLine(now - 3 * 86400, "three days ago");
    const std::string recent = logLine(now - 10, "ten seconds ago");
    const std::string last = logLine(now, "now");
    log("alpha", old + last);
    log("beta", recent);

    ASSERT_EQ(runTool("log", {"collect", "--size", std::to_string(recent.size() + last.size()), "--output",
                              out_ + "/sized.logarchive"}),
              0);
    EXPECT_EQ(testing::readFile(root(out_) / "sized.logarchive/alpha.log"), last);
    EXPECT_EQ(testing::readFile(root(out_) / "sized.logarchive/beta.log"), recent);

    const std::string day = localText(now - 86400, "%Y-%m-%d");
    ASSERT_EQ(runTool("log", {"collect", "--start", day, "--output", out_ + "/day.logarchive"}), 0);
    EXPECT_EQ(testing::readFile(root(out_) / "day.logarchive/alpha.log"), last);
    EXPECT_EQ(testing::readFile(root(out_) / "day.logarchive/beta.log"), recent);

    // An archive is never written over, and bad arguments are refused.
    EXPECT_EQ(runTool("log", {"collect", "--size", "2m", "--output", out_ + "/day.logarchive"}), 73);
    EXPECT_EQ(testing::readFile(root(out_) / "day.logarchive/alpha.log"), last);
    for (const std::vector<std::string>& bad :
         {std::vector<std::string>{}, {"show"}, {"collect"}, {"collect", "--size", "2x", "--output", "x"},
          {"collect", "--start", "yesterday", "--output", "x"}, {"collect", "--output"}}) {
        EXPECT_EQ(runTool("log", bad), 64) << (bad.empty() ? "" : bad[0]);
    }
    EXPECT_EQ(runTool("syslog", {"-B"}), 64);
}

TEST_F(SystoolsLogTools, SecurityShowsAttributesAndNeverTheSecret) {
    credstore::deleteItem({credstore::Store::System, "Quayside", std::nullopt, std::nullopt});
    EXPECT_EQ(runTool("security", {"item", "-q", "class=genp,sync=0,svce=Quayside"}), 1) << "nothing matches";
    ASSERT_EQ(credstore::addItem({credstore::Store::System, "Quayside", "Office", std::nullopt}, "s3cret-value",
                                 credstore::kAccessibleAfterFirstUnlock, {"Office label", "com.corvex.quayside"}),
              credstore::Status::Ok);
    ::testing::internal::CaptureStdout();
    const int status = runTool("security", {"item", "-q", "class=genp,sync=0,svce=Quayside"});
    std::fflush(stdout);
    const std::string out = ::testing::internal::GetCapturedStdout();
    EXPECT_EQ(status, 0);
    EXPECT_NE(out.find("svce: Quayside\nacct: Office\nsync: 0\nlabl: Office label\nagrp: com.corvex.quayside\n"),
              std::string::npos)
        << out;
    EXPECT_EQ(out.find("s3cret"), std::string::npos);
    // The synchronizable ones are other items.
    EXPECT_EQ(runTool("security", {"item", "-q", "class=genp,sync=1,svce=Quayside"}), 1);
    EXPECT_EQ(runTool("security", {"sync", "-i"}), 1);
    for (const std::vector<std::string>& bad :
         {std::vector<std::string>{"item", "-q", "svce=Quayside"}, {"item", "-q", "class=inet,svce=Quayside"},
          {"item", "-q", "class=genp"}, {"item", "-q", "class=genp,svce=Quayside,sync=2"}, {"item"}}) {
        EXPECT_EQ(runTool("security", bad), 64) << bad.back();
    }
    credstore::deleteItem({credstore::Store::System, "Quayside", std::nullopt, std::nullopt});
}

// The test tool hands its command to the Wi-Fi client tool of the system's
// programs, and answers what that answers; without one it answers 1.
TEST_F(SystoolsLogTools, TheWiFiTestToolAsksTheWiFiClientTool) {
    const fs::path bin = root(out_) / "bin";
    fs::create_directories(bin);
    const char* was = ::getenv("TESSEL_BIN_DIR");
    const std::string saved = was ? was : "";
    ::setenv("TESSEL_BIN_DIR", bin.c_str(), 1);
    EXPECT_EQ(runTool("wifitesttool", {"--", "getScoreForNetwork"}), 1);
    const fs::path asked = root(out_) / "asked.txt";
    std::ofstream(bin / "skeintool") << "#!/bin/sh\necho \"$@\" > '" << asked.string() << "'\nexit 3\n";
    fs::permissions(bin / "skeintool", fs::perms::owner_all);
    EXPECT_EQ(runTool("wifitesttool", {"--", "getGeoTagsForNetwork"}), 3);
    EXPECT_EQ(testing::readFile(asked), "-- getGeoTagsForNetwork\n");
    if (was)
        ::setenv("TESSEL_BIN_DIR", saved.c_str(), 1);
    else
        ::unsetenv("TESSEL_BIN_DIR");
}

} // namespace
} // namespace tessel::systools
