// The line executor's splitting and its edge cases, the simple commands,
// and command files.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "bluetooth/tool/chipwright.h"
#include "platform/base/paths.h"

namespace chipwright {
namespace {

using ::testing::internal::CaptureStderr;
using ::testing::internal::GetCapturedStderr;

struct LineRun {
    int result;
    std::string err;
    std::string output; // what the output slot received
};

LineRun run(const std::string& line) {
    char* output = nullptr;
    CaptureStderr();
    int r = chipwright_execute_line(line.c_str(), &output);
    LineRun out{r, GetCapturedStderr(), output ? output : ""};
    std::free(output);
    return out;
}

std::string words(int n, const char* word) {
    std::string s = "echo";
    for (int i = 1; i < n; ++i) s += std::string(" ") + word;
    return s;
}

TEST(ChipwrightExecutor, SplitsAndReports) {
    struct Case {
        const char* name;
        std::string line;
        int result;
        std::string err;
        std::string output;
    } cases[] = {
        {"empty line", "", 0, "", ""},
        {"blanks only", " \t  \t", 0, "", ""},
        {"comment without a blank", "#echo x", 0, "", ""},
        {"comment with a blank", "# echo x", 0, "", ""},
        {"tab separates", "echo\ta  \t b", 0, " a b\n", "a b "},
        {"quotes are ordinary", "echo \"a b\"", 0, " \"a b\"\n", "\"a b\" "},
        {"carriage return belongs to the word", "echo a\r", 0, " a\r\n", "a\r "},
        {"echo without arguments gives no output text", "echo", 0, "\n", ""},
        {"names are case-sensitive", "Quit", 0, "Quit - unknown command.\n", ""},
        {"unknown command", "frob x", 0, "frob - unknown command.\n", ""},
        {"a failing command is reported", "false", 1, "false returned 1\n", ""},
        {"msleep needs its argument", "msleep", 1, "usage: msleep <msec>\nmsleep returned 1\n", ""},
        {"msleep reads C notation", "msleep 0x10", 0, "", ""},
        {"if with a true test takes b", "if true ? echo yes : echo no", 0, " no\n", "no "},
        {"if with a false test takes a", "if false ? echo yes : echo no", 0, " yes\n", "yes "},
        {"if needs six words", "if a b c d", 1, "usage: if <test> ? a : bif returned 1\n", ""},
        {"if without ? is refused", "if true true true true true", 1, "usage: if <test> ? a : bif returned 1\n", ""},
        {"if with an empty a part fails", "if false ? : echo no x", 1, "if returned 1\n", ""},
        {"256 words run", words(256, "w"), 0, "", ""},
        {"257 words are refused", words(257, "w"), 1, "Too many arguments.\n", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        LineRun r = run(c.line);
        EXPECT_EQ(r.result, c.result);
        if (c.line.size() < 300) EXPECT_EQ(r.err, c.err);
        if (c.line.size() < 300) EXPECT_EQ(r.output, c.output);
    }
}

TEST(ChipwrightExecutor, HelpListsTheCommandsInOrder) {
    LineRun r = run("?");
    EXPECT_EQ(r.result, 0);
    EXPECT_EQ(r.err.rfind("Chipwright Help\n  ?                : Print out all commands and some help.\n", 0), 0u);
    EXPECT_LT(r.err.find("  autobaud "), r.err.find("  wake "));
    EXPECT_NE(r.err.find("Give any commands '-h' for more details.\n"), std::string::npos);
}

TEST(ChipwrightExecutor, QuitInServiceModeReturns) {
    chipwright_service_flag = true;
    EXPECT_EQ(run("quit").result, 0);
    EXPECT_EQ(run("exit").result, 0);
    chipwright_service_flag = false;
}

TEST(ChipwrightCommandFile, RunsEveryLineAndCountsFailures) {
    const std::string path = (tessel::paths::root() / "cmds").string();
    {
        std::ofstream f(path, std::fstream::binary);
        f << "echo one\n\nfalse\n# comment\necho last";
    }
    int failures = 0;
    CaptureStderr();
    EXPECT_EQ(chipwright_run_file(path.c_str(), &failures), 0);
    const std::string err = GetCapturedStderr();
    EXPECT_EQ(failures, 1);
    EXPECT_NE(err.find(" one\n"), std::string::npos);
    EXPECT_NE(err.find("false returned 1\n"), std::string::npos);
    // The last line has no line break and still runs in full.
    EXPECT_NE(err.find(" last\n"), std::string::npos);

    CaptureStderr();
    EXPECT_EQ(chipwright_run_file((path + ".missing").c_str()), 3);
    EXPECT_EQ(GetCapturedStderr(), "Unable to open file " + path + ".missing.\n");
}

// A one-shot run every line of which ran and succeeded exits 0; a failing
// line (reported on standard error) makes it exit 1, so that a script
// calling the tool sees the failure.
TEST(ChipwrightEntry, OneShotOptionsExitStatuses) {
    const std::string file = (tessel::paths::root() / "failing.cmds").string();
    std::ofstream(file, std::fstream::binary) << "false\necho after\n";
    struct Case {
        const char* name;
        std::vector<std::string> args;
        int status;
        const char* err; // a part of standard error
    } cases[] = {
        {"-c runs every piece and exits 0", {"-c", "msleep 10\n\necho done"}, 0, " done\n"},
        {"-c runs every piece after a failing one and exits 1", {"-c", "false\necho after"}, 1, " after\n"},
        {"-f runs every line after a failing one and exits 1", {"-f", file}, 1, " after\n"},
        {"-f exits 3 when its file cannot be opened", {"-f", file + ".missing"}, 3, "Unable to open file"},
        {"-F exits 1 when its sequence fails (no device here)", {"-F", "boot"}, 1, ""},
        {"-F refuses another word", {"-F", "boot2"}, 1, ""},
        {"an unknown option is skipped", {"-z", "-c", "echo next"}, 0, " next\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::string> words = {"Chipwright"};
        words.insert(words.end(), c.args.begin(), c.args.end());
        std::vector<char*> argv;
        for (std::string& w : words) argv.push_back(w.data());
        argv.push_back(nullptr);
        CaptureStderr();
        const int status = chipwright_main(int(words.size()), argv.data());
        const std::string err = GetCapturedStderr();
        EXPECT_EQ(status, c.status);
        EXPECT_NE(err.find(c.err), std::string::npos) << err;
    }
}

TEST(ChipwrightDeviceCommands, NeedAnOpenDevice) {
    chipwright_device_reset("<NONE>");
    LineRun r = run("hci reset");
    EXPECT_EQ(r.result, 0);
    EXPECT_EQ(r.err, "Device not open yet, use 'device' to open it.\n");
    EXPECT_EQ(run("hci -h").err.rfind("usage: hci <command>\n", 0), 0u);
    EXPECT_EQ(run("autobaud").result, 3);
    EXPECT_EQ(run("spam").result, 3);
}

} // namespace
} // namespace chipwright
