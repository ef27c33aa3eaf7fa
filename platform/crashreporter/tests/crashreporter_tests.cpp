#include <gtest/gtest.h>

#include <pthread.h>
#include <sys/prctl.h>

#include <atomic>
#include <fstream>
#include <regex>
#include <sstream>
#include <thread>

#include "platform/crashreporter/crashreporter.h"
#include "platform/testing/testing.h"

namespace tessel::crashreporter {
namespace {

TEST(CrashReporterTest, StackshotHoldsReasonCodeAndEveryThread) {
    std::atomic<bool> done{false};
    std::thread named([&] {
        pthread_setname_np(pthread_self(), "shot-worker");
        while (!done) std::this_thread::yield();
    });
    std::filesystem::path path;
    ASSERT_TRUE(testing::waitFor([&] {
        path = writeStackshot("BT Hopwire Timeout", 0xdeadbeef);
        return testing::readFile(path).find("shot-worker") != std::string::npos;
    }));
    done = true;
    named.join();
    const std::string text = testing::readFile(path);
    EXPECT_NE(text.find("Reason: BT Hopwire Timeout"), std::string::npos);
    EXPECT_NE(text.find("Code: 0xdeadbeef"), std::string::npos);
    EXPECT_EQ(path.parent_path(), reportDir());
    // The worker's line: its id, name and one letter of scheduler state.
    std::istringstream lines(text);
    std::string line;
    bool workerSeen = false;
    while (std::getline(lines, line))
        if (line.find("shot-worker") != std::string::npos) {
            workerSeen = true;
            EXPECT_TRUE(std::regex_match(line, std::regex("  [0-9]+ shot-worker [A-Za-z]"))) << "[" << line << "]";
        }
    EXPECT_TRUE(workerSeen);
}

TEST(CrashReporterTest, SubmittedFileIsCopiedUnderItsCategory) {
    const auto source = reportDir().parent_path() / "submit-source.bin";
    std::filesystem::create_directories(source.parent_path());
    { std::ofstream(source) << "accessory log"; }
    const auto copy = submitFile("143", source);
    ASSERT_FALSE(copy.empty());
    EXPECT_EQ(copy, reportDir() / "143" / "submit-source.bin");
    EXPECT_EQ(testing::readFile(copy), "accessory log");
    // A missing file, and categories that would leave the report directory.
    EXPECT_TRUE(submitFile("143", source.parent_path() / "missing.bin").empty());
    for (const char* bad : {"", "..", "../x", "a/b"}) EXPECT_TRUE(submitFile(bad, source).empty()) << bad;
}

TEST(CrashReporterTest, CrashReportIsOneHeaderLineThenTheReport) {
    const auto first = writeCrashReport("SIGSEGV", 0xb);
    const auto second = writeCrashReport("SIGABRT", 0x6);
    ASSERT_FALSE(first.empty());
    ASSERT_FALSE(second.empty());
    EXPECT_NE(first, second) << "two reports in one second keep their own files";
    EXPECT_EQ(first.parent_path(), crashLogDir());
    EXPECT_EQ(first.extension(), ".ips");
    const std::string text = testing::readFile(first);
    const size_t lineFeed = text.find('\n');
    ASSERT_NE(lineFeed, std::string::npos);
    const std::string header = text.substr(0, lineFeed);
    EXPECT_EQ(header.front(), '{');
    EXPECT_EQ(header.back(), '}');
    EXPECT_NE(header.find("\"bug_type\":\"109\""), std::string::npos);
    const std::string body = text.substr(lineFeed + 1);
    EXPECT_EQ(body.rfind("Process:", 0), 0u) << body;
    EXPECT_NE(body.find("Reason:          SIGSEGV\n"), std::string::npos);
    EXPECT_NE(body.find("Code:            0xb\n"), std::string::npos);
    EXPECT_NE(body.find("Threads:\n"), std::string::npos);
}

// The process's name as the kernel has it may hold anything: a quote stays
// inside the header's JSON string, and a name that is no file name gives
// the report file the name "unknown".
TEST(CrashReporterTest, AnOddProcessNameKeepsTheHeaderAndTheFileNameSound) {
    char own[17] = {};
    ASSERT_EQ(::prctl(PR_GET_NAME, own), 0);
    ASSERT_EQ(::prctl(PR_SET_NAME, "say \"hi\""), 0);
    const auto quoted = writeCrashReport("SIGSEGV", 0xb);
    ASSERT_EQ(::prctl(PR_SET_NAME, "up/down"), 0);
    const auto slashed = writeCrashReport("SIGSEGV", 0xb);
    ASSERT_EQ(::prctl(PR_SET_NAME, "tab\there"), 0);
    const auto tabbed = writeCrashReport("SIGSEGV", 0xb);
    ASSERT_EQ(::prctl(PR_SET_NAME, own), 0);

    ASSERT_FALSE(quoted.empty());
    const std::string text = testing::readFile(quoted);
    EXPECT_NE(text.find("{\"app_name\":\"say \\\"hi\\\"\",\"pid\":"), std::string::npos) << text.substr(0, text.find('\n'));
    ASSERT_FALSE(tabbed.empty());
    EXPECT_NE(testing::readFile(tabbed).find("{\"app_name\":\"tab\\u0009here\","), std::string::npos);
    ASSERT_FALSE(slashed.empty()) << "a name with a slash wrote no report";
    EXPECT_EQ(slashed.parent_path(), crashLogDir());
    EXPECT_EQ(slashed.filename().string().rfind("unknown-", 0), 0u) << slashed;
}

} // namespace
} // namespace tessel::crashreporter
