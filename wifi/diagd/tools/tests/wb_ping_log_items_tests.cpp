// The ping items' parser and statistics, the tool way's run of the ping
// tool (a script at its platform path that shows how it was called), and
// the report of a system without a Wi-Fi interface.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>

#include "platform/base/paths.h"
#include "wifi/diagd/status/status_manager.h"
#include "wifi/diagd/tools/tests/wb_status_test_context.h"
#include "wifi/diagd/tools/wb_ping_log_items.h"
#include "wifi/diagd/tools/wb_status_report_texts.h"

namespace tessel::brisance {
namespace {

namespace fs = std::filesystem;
namespace status = ::brisance::status;
using status_test::itemRequest;
using status_test::readFile;
using status_test::TestLogContext;

// Each case gives the tool's text and the five figures wanted from it. The loss and the round-trip
// figures come from separate lines, so either can be present without the other.
TEST(PingOutput, SummaryAndRoundTripLinesFillTheStatistics) {
    const struct {
        const char* name;
        std::string output;
        // Empty means that the field must stay unset. A ping without replies has a loss of 100 but
        // no times, and zeros there would read as very fast replies.
        std::optional<double> loss, min, avg, max, stddev;
    } cases[] = {
        {"platform summary",
         "PING 192.168.1.1 (192.168.1.1): 66 data bytes\n"
         "74 bytes from 192.168.1.1: icmp_seq=0 ttl=64 time=1.111 ms\n\n"
         "--- 192.168.1.1 ping statistics ---\n"
         "10 packets transmitted, 9 packets received, 10.0% packet loss\n"
         "round-trip min/avg/max/stddev = 1.111/2.222/3.333/0.444 ms\n",
         10.0, 1.111, 2.222, 3.333, 0.444},
        {"no reply: loss only", "1 packets transmitted, 0 packets received, 100.0% packet loss\n", 100.0, {}, {}, {}, {}},
        {"the last line of each kind wins",
         "3 packets transmitted, 3 packets received, 0.0% packet loss\nround-trip a = 1/2/3/4 ms\n"
         "3 packets transmitted, 2 packets received, 33.3% packet loss\nround-trip a = 5/6/7/8 ms\n",
         33.3, 5, 6, 7, 8},
        {"short lines are passed over", "loss\nround-trip x =\nround-trip x = 1/2/3\n", {}, {}, {}, {}, {}},
        {"runs of blanks are empty words", "10  packets transmitted, 9 packets received, 10.0% packet loss\n",
         0.0, {}, {}, {}, {}},
        {"no trailing line feed", "round-trip min/avg/max/stddev = 0.5/0.6/0.7/0.1 ms", {}, 0.5, 0.6, 0.7, 0.1},
    };
    for (const auto& c : cases) {
        // A fresh result for each case, so that figures from an earlier text cannot stand in for
        // ones the parser failed to set.
        auto r = WBPingResult::make();
        // Fields are found by position among words split at single blanks. In "10  packets
        // transmitted, 9 packets received, 10.0% packet loss" the second blank adds an empty word
        // and moves the rest along by one; the place that held "10.0%" then holds "received,",
        // which is no number, and the loss reads 0.0.
        WBParsePingOutput(c.output, r);
        EXPECT_EQ(r->packetLoss(), c.loss) << c.name;
        EXPECT_EQ(r->min(), c.min) << c.name;
        EXPECT_EQ(r->avg(), c.avg) << c.name;
        EXPECT_EQ(r->max(), c.max) << c.name;
        EXPECT_EQ(r->stddev(), c.stddev) << c.name;
        // The full text is kept even when none of its lines gave a figure, so the raw output can
        // still be shown.
        EXPECT_EQ(r->output(), c.output) << c.name;
    }
    // The byte 0xff cannot occur in UTF-8. The good summary line before it does not help: the text
    // is refused as a whole, and neither the loss nor the output is set.
    auto r = WBPingResult::make();
    WBParsePingOutput("1 packets transmitted, 0 packets received, 100.0% packet loss\n\xff", r);
    EXPECT_FALSE(r->packetLoss()) << "output that is not UTF-8 is left alone";
    EXPECT_FALSE(r->output());
    // A null result is allowed; the call just has to return.
    WBParsePingOutput("x", nullptr);
}

// Takes the times of the answered echoes and the number sent; the gap between the two is the loss.
TEST(PingStatistics, OverTheAnsweredEchoes) {
    // For the first case the sum is 31 over 7 samples, an average of about 4.43. The deviation
    // divides by the 7 samples and not by 6: 151 / 7 - (31 / 7)^2 is about 1.959, whose root is
    // 1.3997. Seven answers to 10 echoes are 30% loss. With no samples the times are 0 and not a
    // division by zero.
    const struct {
        std::vector<double> samples;
        int64_t count;
        WBPingStatistics expected;
    } cases[] = {
        {{2, 4, 4, 4, 5, 5, 7}, 10, {2, 31.0 / 7, 7, 1.3997084244475304, 30}},
        {{}, 10, {0, 0, 0, 0, 100}},
        {{3}, 1, {3, 3, 3, 0, 0}},
    };
    for (const auto& c : cases) {
        const auto s = WBPingStatisticsOfSamples(c.samples, c.count);
        EXPECT_DOUBLE_EQ(s.min, c.expected.min);
        EXPECT_DOUBLE_EQ(s.avg, c.expected.avg);
        EXPECT_DOUBLE_EQ(s.max, c.expected.max);
        // The deviation gets a fixed margin because its sums and square root can round differently
        // depending on the order of the steps.
        EXPECT_NEAR(s.stddev, c.expected.stddev, 1e-9);
        EXPECT_DOUBLE_EQ(s.packetLoss, c.expected.packetLoss);
    }
}

class PingItemsTest : public ::testing::Test {
protected:
    // The context is built on the manager, so the manager comes first, and the assertion keeps a
    // test from running without one.
    void SetUp() override {
        dir_ = status_test::freshOutputDirectory("ping-items");
        manager_ = status_test::managerWithoutWiFi();
        ASSERT_TRUE(manager_);
        context_ = std::make_unique<TestLogContext>(manager_);
    }
    // Undoes SetUp in reverse: the context goes before the manager it was given, and the directory
    // goes last, when neither is left to write to it.
    void TearDown() override {
        context_.reset();
        manager_.reset();
        fs::remove_all(dir_);
    }
    // A ping tool that prints its arguments and a platform summary.
    void installPingScript() {
        // The script goes below the platform root and not into dir_, so TearDown does not remove
        // it and it can still be there for a later test.
        const fs::path path = paths::root() / "sbin/ping";
        fs::create_directories(path.parent_path());
        // Removing the old entry first means that a new file is made; if the path were a link,
        // writing straight to it would change the link's target.
        fs::remove(path);
        // The stream is a temporary that closes at the end of this statement, so the script is
        // complete before it is made executable and run. Its round-trip figures are binary
        // fractions (0.25, 0.125), which lets the tests compare them exactly.
        std::ofstream(path) << "#!/bin/sh\necho \"args: $*\"\n"
                               "echo '2 packets transmitted, 1 packets received, 50.0% packet loss'\n"
                               "echo 'round-trip min/avg/max/stddev = 0.250/0.500/0.750/0.125 ms'\n";
        ::chmod(path.c_str(), 0755);
    }

    fs::path dir_;
    std::shared_ptr<status::WBStatusManager> manager_;
    std::unique_ptr<TestLogContext> context_;
};

TEST_F(PingItemsTest, TheToolWayRunsThePingToolAndPostsItsResult) {
    installPingScript();
    // Shows how arguments become options: a wait of 2 seconds becomes "-W 2000" in milliseconds,
    // class 700 becomes "-k VI", and a data length of 13 becomes "-s 69", 56 more than asked for.
    // The second call below has the same offset, 10 giving 66.
    auto r = WBPingWithAddress(*context_, "192.0.2.7", 2, 2, 2, 0.1, 700, "lo", 13);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->command(), "/sbin/ping -c 2 -b lo -k VI -i 0.1 -t 2.00 -W 2000 -s 69 192.0.2.7");
    // The script echoes what it was really started with, so this checks the call itself, while
    // command() is just the text recorded for it. That text names /sbin/ping without the root the
    // script was installed under.
    EXPECT_NE(r->output()->find("args: -c 2 -b lo -k VI -i 0.1 -t 2.00 -W 2000 -s 69 192.0.2.7"), std::string::npos);
    EXPECT_EQ(r->address(), "192.0.2.7");
    EXPECT_EQ(r->count(), 2);
    EXPECT_EQ(r->wait(), 2.0) << "seconds, as asked for";
    EXPECT_EQ(r->trafficClass(), 700);
    EXPECT_EQ(r->dataLength(), 13);
    EXPECT_EQ(r->packetLoss(), 50.0);
    EXPECT_EQ(r->min(), 0.25);
    EXPECT_EQ(r->stddev(), 0.125);
    EXPECT_FALSE(r->interfaceName()) << "the Wi-Fi interface's name, and there is none";
    EXPECT_LE(*r->startedAt(), *r->endedAt());

    // One ping posts one event, stamped with the time the ping ended and holding the very result
    // object that was returned, not a copy.
    auto events = context_->events();
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0]->eventID(), 34);
    EXPECT_EQ(events[0]->timestamp(), r->endedAt());
    EXPECT_EQ(events[0]->info()->get<WBPingResult>("PingResult").get(), r.get());

    // Without a traffic class there is no "-k"; the class reads 0.
    auto plain = WBPingWithAddress(*context_, "192.0.2.7", 1, 2, 2, 0.1, std::nullopt, "lo", 10);
    ASSERT_TRUE(plain);
    EXPECT_EQ(plain->command(), "/sbin/ping -c 1 -b lo -i 0.1 -t 2.00 -W 2000 -s 66 192.0.2.7");
    EXPECT_EQ(plain->trafficClass(), 0);
}

TEST_F(PingItemsTest, NoTargetOrNoInterfaceIsNoResultAndNoEvent) {
    // With a working tool in place, the refusals below come from the arguments and not from a
    // missing program.
    installPingScript();
    EXPECT_FALSE(WBPingWithAddress(*context_, std::nullopt, 1, 2, 2, 0.1, std::nullopt, "lo", 10));
    EXPECT_FALSE(WBPingWithAddress(*context_, "192.0.2.7", 1, 2, 2, 0.1, std::nullopt, "", 10));
    EXPECT_FALSE(WBPingUsingUrlLoader(*context_, std::nullopt, 1, 1, std::nullopt, std::nullopt));
    // The largest 32-bit signed value is refused in either of these two places, where any further
    // arithmetic in that width would overflow.
    EXPECT_FALSE(WBPingUsingUrlLoader(*context_, "192.0.2.7", 2147483647, 1, std::nullopt, std::nullopt));
    EXPECT_FALSE(WBPingUsingUrlLoader(*context_, "192.0.2.7", 1, 2147483647, std::nullopt, std::nullopt));
    EXPECT_TRUE(context_->events().empty());
}

// Without a Wi-Fi interface nothing has a name or a router: the radio
// reads as off, there is no LAN section, and every tool ping fails.
TEST_F(PingItemsTest, ToolReportWithoutAWiFiInterface) {
    // The script would answer with an average of 0.500 ms, so the 0.00 ms in the report shows that
    // its figures were not used.
    installPingScript();
    auto receipt = context_->collect(itemRequest(2, dir_));
    ASSERT_TRUE(receipt);
    EXPECT_EQ(WBLogReceiptFiles(receipt), std::vector<std::string>{"ping.txt"});
    const std::string text = readFile(dir_ / "ping.txt");
    const std::string& sep = kWBReportSeparator;
    // The labels must stay in the order in which the report prints them, as the whole text is
    // matched at once.
    std::string qos;
    for (const char* label : {"BE", "BK_SYS", "BK", "RD", "OAM", "AV", "RV", "VI", "VO", "CTL"})
        qos += std::string(label) + " -- FAIL -- 0.00 ms\n";
    // Parentheses and dots of the fixed text are escaped, while sep and qos go in as they are and
    // are read as pattern text. The second WAN line matches any run of digits and dots, so the
    // address used there can change without touching the test.
    const std::regex expected(
        "!!! Wi-Fi is OFF\n\n" + sep + "Ping localhost \\(loopback\\)\n" + sep + "FAIL -- 0\\.00 ms\n\n" + sep +
        "Ping WAN\n" + sep + "\\(null\\) -- FAIL -- 0\\.00 ms\n[0-9.]+ -- FAIL -- 0\\.00 ms\n\n" + sep +
        "Ping QOS \\(\\(null\\)\\)\n" + sep + qos + "\n" + sep + "Ping Performance \\(\\(null\\)\\)\n" + sep +
        "count=0\nmin=0\\.00 ms\nmax=0\\.00 ms\navg=0\\.00 ms\nstddev=0\\.00 ms\nloss=0\\.00%\n");
    // regex_match has to cover the whole text, so an added or missing section fails, such as a LAN
    // section that should not be there.
    EXPECT_TRUE(std::regex_match(text, expected)) << text;
    EXPECT_TRUE(context_->events().empty());
}

// Checks the event by itself, without a tool run: its time is the result's end time, and the
// result is its sole entry.
TEST(PingResultEvent, CarriesTheResult) {
    auto r = WBPingResult::make();
    r->setEndedAt(1234.5);
    auto e = WBPingResultEvent(r);
    EXPECT_EQ(e->eventID(), 34);
    EXPECT_EQ(e->timestamp(), 1234.5);
    ASSERT_TRUE(e->info());
    EXPECT_EQ(e->info()->size(), 1u);
    EXPECT_EQ(e->info()->get<WBPingResult>("PingResult").get(), r.get());
}

} // namespace
} // namespace tessel::brisance
