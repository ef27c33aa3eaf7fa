/*
 * Exercises the tessel log library end to end: a case logs through handles, then reads the
 * resulting text back from disk and compares it with what was sent. A fixture gives each case a
 * fresh root directory and puts the process name, environment and settings back afterwards, since
 * those are shared by the whole process. The reading side goes from raw file text through a strict
 * line parser to lines filtered by tag, so a torn or headless line shows up as a parse failure and
 * not as a missing match. Later cases fork children or start threads that write to one file, and
 * the rotation cases read the numbered older files before the current one. Writers must be joined
 * or waited for before the file is read.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cctype>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/base/paths.h"
#include "platform/base/process.h"
#include "platform/log/log.h"
#include "platform/testing/test_case.h"
#include "platform/testing/testing.h"

namespace fs = std::filesystem;
using namespace tessel;

namespace {

// One parsed log line. The parser fills it only from text that has the full head, so a value
// inside an optional has all five parts set, though the message may be empty.
struct Line {
    std::string time; // date, time and zone
    pid_t pid = 0;
    std::string level;
    // Kept with its brackets, for example "[com.tessel.test:fork]", so the tags passed to the
    // readers below must be written with brackets too.
    std::string tag;
    std::string message;
};

// Checks the length before any character, so a short string gives false and is not read past its
// end. The cast to unsigned char is needed because std::isdigit is undefined for negative values,
// which bytes above 0x7F can be where char is signed.
bool digitsAt(const std::string& s, std::size_t pos, std::size_t count) {
    if (s.size() < pos + count) return false;
    for (std::size_t i = pos; i < pos + count; ++i)
        if (!std::isdigit(static_cast<unsigned char>(s[i]))) return false;
    return true;
}

// "YYYY-MM-DD HH:MM:SS.uuuuuu+zzzz <pid> <Level> [<subsystem>:<category>] <message>";
// empty when the line is not whole.
std::optional<Line> parseLine(const std::string& s) {
    // The stamp's length: 10 for the date, 1 space, 8 for the time, 1 dot, 6 digits, 1 sign and 4
    // zone digits make 31, so index 31 must hold the space before the process id.
    constexpr std::size_t kStamp = 31;
    // The order of the tests keeps the indexing valid: each digitsAt proves the string reaches the
    // character before the one looked at next. With a string of just four digits, s[4] is the
    // terminating null, which differs from '-', and the chain stops there.
    if (!(digitsAt(s, 0, 4) && s[4] == '-' && digitsAt(s, 5, 2) && s[7] == '-' && digitsAt(s, 8, 2) &&
          s[10] == ' ' && digitsAt(s, 11, 2) && s[13] == ':' && digitsAt(s, 14, 2) && s[16] == ':' &&
          digitsAt(s, 17, 2) && s[19] == '.' && digitsAt(s, 20, 6) && (s[26] == '+' || s[26] == '-') &&
          digitsAt(s, 27, 4) && s.size() > kStamp && s[kStamp] == ' '))
        return std::nullopt;
    Line line;
    line.time = s.substr(0, kStamp);
    // The id starts at index 32. With "... 123 Info [" pidEnd is 35, and 35 - 31 - 1 gives the 3
    // digits to check and convert.
    std::size_t pidEnd = s.find(' ', kStamp + 1);
    if (pidEnd == std::string::npos || !digitsAt(s, kStamp + 1, pidEnd - kStamp - 1)) return std::nullopt;
    line.pid = static_cast<pid_t>(std::stol(s.substr(kStamp + 1, pidEnd - kStamp - 1)));
    std::size_t levelEnd = s.find(' ', pidEnd + 1);
    if (levelEnd == std::string::npos) return std::nullopt;
    line.level = s.substr(pidEnd + 1, levelEnd - pidEnd - 1);
    static const std::set<std::string> kLevels = {"Debug", "Info", "Default", "Error", "Fault"};
    // An unknown level word or a missing bracket rejects the line. This is what catches text of
    // one entry that landed in the middle of another's head.
    if (!kLevels.count(line.level) || levelEnd + 1 >= s.size() || s[levelEnd + 1] != '[') return std::nullopt;
    // The tag ends at the first "] " after the bracket, so a later "] " stays in the message. A
    // line whose message is empty still has to end in the space after the bracket, or it is
    // rejected.
    std::size_t tagEnd = s.find("] ", levelEnd + 1);
    if (tagEnd == std::string::npos) return std::nullopt;
    line.tag = s.substr(levelEnd + 1, tagEnd + 1 - levelEnd - 1);
    // When nothing follows the space, tagEnd + 2 equals the size, for which substr returns an
    // empty string and does not throw.
    line.message = s.substr(tagEnd + 2);
    return line;
}

struct FileContents {
    std::vector<Line> lines; // those with the wanted tag
    std::size_t broken = 0;  // lines of any tag that did not parse
};

// Reads the current log file only, not its rotations. Parse failures are counted for the whole
// file because a broken line has no tag that could be relied on, so a case that expects zero is
// also checking lines it did not write itself.
FileContents readLog(const std::string& tag) {
    FileContents out;
    std::istringstream in(tessel::testing::readFile(log::logFilePath()));
    std::string text;
    while (std::getline(in, text)) {
        auto line = parseLine(text);
        if (!line) {
            ++out.broken;
            continue;
        }
        if (line->tag == tag) out.lines.push_back(*line);
    }
    return out;
}

// Gives the messages in file order and drops the broken count. A case that must notice torn lines
// has to call readLog itself.
std::vector<std::string> messages(const std::string& tag) {
    std::vector<std::string> out;
    for (const auto& l : readLog(tag).lines) out.push_back(l.message);
    return out;
}

// Each case logs below a root of its own: the files a process's log lines
// go to outlive a case, and a case reads its file whole.
class LogOutput : public ::testing::Test {
protected:
    // The root must exist and be set before the settings are reloaded, so that the case starts
    // from the new root and not from state left by the one before.
    void SetUp() override {
        originalName_ = process::name();
        const fs::path root = tessel::testing::caseDirectory("log");
        fs::create_directories(root);
        paths::setRootForTesting(root);
        log::reloadSettings();
    }
    // The variables are removed before the reload, because a reload reads the environment and
    // would otherwise carry a case's level or mirroring into the next case.
    void TearDown() override {
        process::setName(originalName_);
        for (const char* v : {"TESSEL_LOG_LEVEL", "TESSEL_LOG_STDERR"}) ::unsetenv(v);
        paths::setRootForTesting(tessel::testing::testRoot());
        log::reloadSettings();
    }
    // The name on entry, kept because several cases rename the process and the name decides which
    // log file is used.
    std::string originalName_;
};

} // namespace

// Checks the head's parts one by one against a single notice, whose level is written as "Default".
// The path expected is the root, then var/log, then the process name with ".log".
TEST_F(LogOutput, LinesCarryTimeProcessLevelAndNames) {
    const log::Logger logger("com.corvex.bluetooth", "Server.Core");
    EXPECT_EQ(logger.subsystem(), "com.corvex.bluetooth");
    EXPECT_EQ(logger.category(), "Server.Core");
    logger.notice("hello %d from %{public}s", 5, "test");

    EXPECT_EQ(log::logFilePath(), paths::root() / "var/log" / (process::name() + ".log"));
    auto contents = readLog("[com.corvex.bluetooth:Server.Core]");
    EXPECT_EQ(contents.broken, 0u);
    ASSERT_EQ(contents.lines.size(), 1u);
    EXPECT_EQ(contents.lines[0].pid, ::getpid());
    EXPECT_EQ(contents.lines[0].level, "Default");
    EXPECT_EQ(contents.lines[0].message, "hello 5 from test");

    // Handles with the same names are the same handle; the default one has its own.
    EXPECT_EQ(logger, log::Logger("com.corvex.bluetooth", "Server.Core"));
    log::defaultLogger().error("plain");
    EXPECT_EQ(messages("[default:default]"), std::vector<std::string>{"plain"});
}

// Covers both ways to set the minimum, by call and by environment. The first expectation has to
// come before the loop, since the loop leaves the minimum at Fault.
TEST_F(LogOutput, MinimumLevelFiltersLowerLevels) {
    const log::Level all[] = {log::Level::Debug, log::Level::Info, log::Level::Default, log::Level::Error,
                              log::Level::Fault};
    EXPECT_EQ(log::minimumLevel(), log::Level::Info) << "debug is off by default";
    for (log::Level minimum : all) {
        // A category for each minimum keeps the rounds apart, as they all write to the same file.
        const log::Logger logger("com.tessel.test", std::string("min-") + log::levelName(minimum));
        log::setMinimumLevel(minimum);
        // The message is the level's own name, so the level in the head can be compared with the
        // message without a separate table. With a minimum of Error, only "Error" and "Fault" are
        // expected.
        for (log::Level level : all) logger.log(level, "%{public}s", log::levelName(level));
        std::vector<std::string> expected;
        for (log::Level level : all)
            if (level >= minimum) expected.push_back(log::levelName(level));
        auto lines = readLog("[com.tessel.test:" + logger.category() + "]").lines;
        std::vector<std::string> got;
        for (const auto& l : lines) {
            EXPECT_EQ(l.level, l.message);
            got.push_back(l.message);
        }
        EXPECT_EQ(got, expected) << "minimum " << log::levelName(minimum);
    }

    struct EnvCase {
        const char* value;
        log::Level level;
    };
    // The first case also shows that a reload replaces a level set by call, as the minimum is
    // still Fault at that point. "DEFAULT" shows that case does not matter, and "nonsense" must
    // give Info.
    for (auto c : {EnvCase{"debug", log::Level::Debug}, EnvCase{"DEFAULT", log::Level::Default},
                   EnvCase{"info", log::Level::Info}, EnvCase{"nonsense", log::Level::Info}}) {
        ::setenv("TESSEL_LOG_LEVEL", c.value, 1);
        log::reloadSettings();
        EXPECT_EQ(log::minimumLevel(), c.level) << c.value;
    }
    ::setenv("TESSEL_LOG_LEVEL", "debug", 1);
    log::reloadSettings();
    const log::Logger logger("com.tessel.test", "env");
    logger.debug("visible");
    EXPECT_EQ(messages("[com.tessel.test:env]"), std::vector<std::string>{"visible"});
}

// The path is asked for again after the rename, and both the reported path and the place the line
// really lands must follow the new name without a reload.
TEST_F(LogOutput, FileFollowsProcessName) {
    process::setName("renamed-daemon");
    EXPECT_EQ(log::logFilePath(), paths::root() / "var/log/renamed-daemon.log");
    log::Logger("com.tessel.test", "rename").notice("after rename");
    EXPECT_EQ(messages("[com.tessel.test:rename]"), std::vector<std::string>{"after rename"});
}

// Lines written one after another without reloading the settings: each goes
// to the file of the name and root of its moment, including a rename back to
// an earlier name and a root set again to the same directory.
TEST_F(LogOutput, EachLineGoesToTheFileOfItsNameAndRoot) {
    const fs::path home = paths::root();
    const fs::path other = home / "other-root";
    ASSERT_TRUE(fs::create_directories(other));
    const log::Logger logger("com.tessel.test", "moves");
    const struct {
        const char* name;
        fs::path root;
    } steps[] = {
        {"first-name", home}, {"first-name", home},  {"second-name", home}, {"first-name", home},
        {"first-name", other}, {"second-name", other}, {"second-name", home}, {"second-name", home},
    };
    // Written before the first step, so that the process has already logged to one file when the
    // name starts to change. It is not among the expected lines, whose files are those of the step
    // names.
    logger.notice("before");
    std::map<fs::path, std::vector<std::string>> expected;
    for (std::size_t i = 0; i < std::size(steps); ++i) {
        if (process::name() != steps[i].name) process::setName(steps[i].name);
        // The root is set only when it differs, except in the last step, where it is set to the
        // value it already has. That step checks that setting the same root again does not lose or
        // misplace a line.
        if (paths::root() != steps[i].root || i == std::size(steps) - 1) paths::setRootForTesting(steps[i].root);
        logger.notice("line %zu", i);
        expected[steps[i].root / "var/log" / (std::string(steps[i].name) + ".log")].push_back(
            "line " + std::to_string(i));
    }
    paths::setRootForTesting(home);
    for (const auto& [file, lines] : expected) {
        std::vector<std::string> got;
        std::istringstream in(tessel::testing::readFile(file));
        for (std::string text; std::getline(in, text);) {
            auto line = parseLine(text);
            ASSERT_TRUE(line) << text;
            // The tag filter lets other handles write to the same files, but the parse check above
            // it applies to any line found there.
            if (line->tag == "[com.tessel.test:moves]") got.push_back(line->message);
        }
        EXPECT_EQ(got, lines) << file;
    }
}

// The head follows each line's handle and level, as they change from line to
// line on one thread, names too long to keep with the head included.
TEST_F(LogOutput, EachHeadCarriesItsOwnHandleAndLevel) {
    const log::Logger a("com.tessel.test", "head-a");
    const log::Logger b("com.tessel.test", "head-b");
    // The category is 5 + 300 = 305 characters long, and must come out whole in the tag.
    const log::Logger longer("com.tessel.test", "head-" + std::string(300, 'n'));
    const struct {
        const log::Logger* logger;
        log::Level level;
    } writes[] = {
        {&a, log::Level::Default}, {&a, log::Level::Default}, {&a, log::Level::Error}, {&b, log::Level::Error},
        {&longer, log::Level::Fault}, {&longer, log::Level::Fault}, {&b, log::Level::Info}, {&a, log::Level::Info},
        {&longer, log::Level::Default}, {&a, log::Level::Default},
    };
    for (std::size_t i = 0; i < std::size(writes); ++i) writes[i].logger->log(writes[i].level, "write %zu", i);
    std::istringstream in(tessel::testing::readFile(log::logFilePath()));
    std::vector<Line> got;
    for (std::string text; std::getline(in, text);) {
        auto line = parseLine(text);
        ASSERT_TRUE(line) << text;
        // The common prefix picks up all three handles in one list, so the order between them is
        // checked as well. Reading them tag by tag would lose it.
        if (line->tag.starts_with("[com.tessel.test:head-")) got.push_back(*line);
    }
    ASSERT_EQ(got.size(), std::size(writes));
    for (std::size_t i = 0; i < std::size(writes); ++i) {
        const std::string tag = "[com.tessel.test:" + writes[i].logger->category() + "]";
        EXPECT_EQ(got[i].tag, tag) << i;
        EXPECT_EQ(got[i].level, log::levelName(writes[i].level)) << i;
        EXPECT_EQ(got[i].pid, ::getpid()) << i;
        EXPECT_EQ(got[i].message, "write " + std::to_string(i));
    }
}

TEST_F(LogOutput, ControlCharactersAreEscapedAndEveryLineHasAHead) {
    const log::Logger logger("com.tessel.test", "escape");
    // This one call gives three lines. The newline ends "a", the tab is kept in "b\tc", the
    // carriage return from the value ends that line, and the byte 0x01 is written as the four
    // characters \x01.
    logger.notice("a\nb\tc%{public}s", "\r\x01");
    logger.notice("%{public}s", std::string(3 * log::kMaxMessageBytes, 'x'));
    auto contents = readLog("[com.tessel.test:escape]");
    EXPECT_EQ(contents.broken, 0u);
    ASSERT_EQ(contents.lines.size(), 4u);
    EXPECT_EQ(contents.lines[0].message, "a");
    EXPECT_EQ(contents.lines[1].message, "b\tc");
    EXPECT_EQ(contents.lines[2].message, "\\x01");
    // The text is three times the limit, so it is cut to kMaxMessageBytes, and the three bytes of
    // a UTF-8 ellipsis come on top of the limit, not out of it.
    EXPECT_EQ(contents.lines[3].message, std::string(log::kMaxMessageBytes, 'x') + "\xE2\x80\xA6");

    // Long messages are scanned eight characters at a time: control
    // characters at every place in and across those runs, beside tabs and UTF-8.
    const struct {
        std::string text;
        std::vector<std::string> logged;
    } cases[] = {
        {"0123456789abcdef\x7f", {"0123456789abcdef\\x7f"}},
        {"0123456\x1f" "89abcdef", {"0123456\\x1f" "89abcdef"}},
        {"01234567\n9abcdefgh", {"01234567", "9abcdefgh"}},
        {"\t\t\t\t\t\t\t\t\t\x02", {"\t\t\t\t\t\t\t\t\t\\x02"}},
        {"caf\xC3\xA9 cr\xC3\xA8" "me \xE2\x80\xA6\r!", {"caf\xC3\xA9 cr\xC3\xA8" "me \xE2\x80\xA6", "!"}},
        {"\x80\x81\xFF\xFE" "abcdefgh", {"\x80\x81\xFF\xFE" "abcdefgh"}},
    };
    const log::Logger runs("com.tessel.test", "escape.runs");
    std::vector<std::string> expected;
    for (const auto& c : cases) {
        runs.notice("%{public}s", c.text);
        // A text with a line break adds two expected lines, so the six texts make eight lines in
        // all.
        expected.insert(expected.end(), c.logged.begin(), c.logged.end());
    }
    EXPECT_EQ(messages("[com.tessel.test:escape.runs]"), expected);
}

// A forked child's lines carry its own process id, though the parent's
// was known before the fork.
TEST_F(LogOutput, AForkedChildLogsItsOwnProcessId) {
    const log::Logger logger("com.tessel.test", "fork");
    // Logging before the fork makes the parent's id known to the library, so the child starts with
    // any state that was kept from it.
    logger.notice("from the parent");
    pid_t child = ::fork();
    ASSERT_GE(child, 0);
    // The child leaves through _exit, so it does not go on to run the rest of the test program,
    // its exit handlers or a flush of stdio buffers copied from the parent.
    if (child == 0) {
        logger.notice("from the child");
        ::_exit(0);
    }
    int status = 0;
    // Waiting before reading fixes the file's order: the parent's line was written before the fork
    // and the child's is complete once it has ended.
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    auto lines = readLog("[com.tessel.test:fork]").lines;
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0].pid, ::getpid());
    EXPECT_EQ(lines[1].message, "from the child");
    EXPECT_EQ(lines[1].pid, child);
}

// A message's own line end closes its entry; a line break inside it starts
// a line with the entry's head, whether the format or a value brought it,
// and blank lines are left out.
TEST_F(LogOutput, AMessagesLineBreaksStartLinesWithItsHead) {
    const log::Logger logger("com.tessel.test", "line-end");
    logger.notice("Searching for transport: \"%{public}s\"\n", "VIRT");
    logger.notice("control: %{public}s \u2192 %{public}s", "power on", "ok\n");
    logger.notice("Received Signal %d\n\n", 15);
    logger.notice("reply\r\n");
    logger.notice("a\nb\n");
    // A message of nothing but a line end is not dropped: it leaves one line with an empty
    // message, the "" in the expected list. Blank lines are left out only where the entry has
    // other text, as in the next call.
    logger.notice("\n");
    logger.notice("\nToo frequent(%f secs) rssi event from driver, ignoring\n\n", 0.4);
    logger.error("-----\n WiFiManager starting <main thread %d>\n-----\n", 7);
    logger.notice("list: %{public}s", "{\n    a = 1;\r\n    b = 2;\n}");
    const auto contents = readLog("[com.tessel.test:line-end]");
    EXPECT_EQ(contents.broken, 0u);
    std::vector<std::string> got;
    for (const auto& line : contents.lines) got.push_back(line.message);
    EXPECT_EQ(got, (std::vector<std::string>{"Searching for transport: \"VIRT\"", "control: power on \u2192 ok",
                                             "Received Signal 15", "reply", "a", "b", "",
                                             "Too frequent(0.400000 secs) rssi event from driver, ignoring", "-----",
                                             " WiFiManager starting <main thread 7>", "-----", "list: {",
                                             "    a = 1;", "    b = 2;", "}"}));
    // The banner's three lines are one entry: one head, written together.
    ASSERT_EQ(contents.lines.size(), got.size());
    // The banner's index in the list: six calls give one line each, "a\nb\n" gives two, so eight
    // lines (0 to 7) come before it. Adding or removing a call above it means changing this
    // number.
    const std::size_t banner = 8;
    for (std::size_t i = banner; i < banner + 3; ++i) {
        EXPECT_EQ(contents.lines[i].level, "Error") << i;
        EXPECT_EQ(contents.lines[i].pid, ::getpid()) << i;
        // An equal time down to the microsecond is what shows that the three lines share one head
        // and were not logged as separate entries.
        EXPECT_EQ(contents.lines[i].time, contents.lines[banner].time) << i;
    }
}

// Lines of several threads must never mix, whatever their length.
TEST_F(LogOutput, ManyThreadsWriteWholeLines) {
    constexpr int kThreads = 8;
    constexpr int kLines = 250;
    const log::Logger logger("com.tessel.test", "threads");
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        // The thread number is captured by value because the loop goes on changing t while the
        // thread runs. The rest may be captured by reference, as the threads are joined before
        // those variables go.
        threads.emplace_back([&, t] {
            // Each thread has its own letter and length, from 1000 characters of 'A' to 3100 of
            // 'H', so a piece of one thread's line inside another's would change the text compared
            // below.
            const std::string payload(1000 + 300 * t, static_cast<char>('A' + t));
            for (int i = 0; i < kLines; ++i) logger.notice("%d %d %{public}s", t, i, payload);
        });
    }
    for (auto& th : threads) th.join();

    auto contents = readLog("[com.tessel.test:threads]");
    EXPECT_EQ(contents.broken, 0u);
    ASSERT_EQ(contents.lines.size(), static_cast<std::size_t>(kThreads * kLines));
    std::map<int, int> nextSeq;
    for (const auto& line : contents.lines) {
        int t = -1, i = -1;
        ASSERT_EQ(std::sscanf(line.message.c_str(), "%d %d", &t, &i), 2) << line.message.substr(0, 40);
        ASSERT_TRUE(t >= 0 && t < kThreads);
        // Order is required within a thread, not between threads. A number's first use starts at 0
        // in the map, so a lost, repeated or swapped line fails at the first sequence number that
        // does not fit.
        EXPECT_EQ(i, nextSeq[t]++) << "thread " << t << " lines out of order or lost";
        const std::string expected =
            std::to_string(t) + " " + std::to_string(i) + " " + std::string(1000 + 300 * t, static_cast<char>('A' + t));
        EXPECT_EQ(line.message, expected);
    }
}

namespace {

// Runs `write` in `children` forked processes (who = 1 …), each with its own
// open file description, and in this one (who = 0); waits for them all.
void writeInProcesses(int children, const std::function<void(int who)>& write) {
    std::vector<pid_t> pids;
    for (int c = 1; c <= children; ++c) {
        pid_t pid = ::fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            // The reload comes before the child's first line, because the file the parent may have
            // open is inherited through the fork and would otherwise be shared.
            log::reloadSettings();
            write(c);
            ::_exit(0);
        }
        pids.push_back(pid);
    }
    write(0);
    for (pid_t pid : pids) {
        int status = 0;
        ASSERT_EQ(::waitpid(pid, &status, 0), pid);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    }
}

} // namespace

// Processes of the same name append to one file, each with its own descriptor.
TEST_F(LogOutput, ProcessesSharingTheFileWriteWholeLines) {
    constexpr int kChildren = 4;
    constexpr int kLines = 200;
    const log::Logger logger("com.tessel.test", "processes");
    logger.notice("parent opened the file");
    auto writeLines = [&](int who) {
        const std::string payload(4000, static_cast<char>('a' + who));
        for (int i = 0; i < kLines; ++i) logger.notice("%d %d %{public}s", who, i, payload);
    };
    writeInProcesses(kChildren, writeLines);

    auto contents = readLog("[com.tessel.test:processes]");
    EXPECT_EQ(contents.broken, 0u);
    // Five writers with 200 lines each and the parent's first line make 1001. readLog looks at the
    // current file alone, so the count also fails if the file was rotated on the way.
    ASSERT_EQ(contents.lines.size(), static_cast<std::size_t>((kChildren + 1) * kLines + 1));
    std::map<int, int> nextSeq;
    std::set<pid_t> pids;
    for (std::size_t n = 1; n < contents.lines.size(); ++n) {
        const auto& line = contents.lines[n];
        int who = -1, i = -1;
        ASSERT_EQ(std::sscanf(line.message.c_str(), "%d %d", &who, &i), 2);
        ASSERT_TRUE(who >= 0 && who <= kChildren);
        EXPECT_EQ(i, nextSeq[who]++);
        EXPECT_EQ(line.message.size(), std::to_string(who).size() + std::to_string(i).size() + 2 + 4000);
        // The payload has no spaces, so the last space marks where it begins. From there on, any
        // character but the writer's own letter means that lines were mixed.
        EXPECT_EQ(line.message.find_first_not_of(static_cast<char>('a' + who), line.message.rfind(' ') + 1),
                  std::string::npos);
        pids.insert(line.pid);
    }
    EXPECT_EQ(pids.size(), static_cast<std::size_t>(kChildren + 1));
}

TEST_F(LogOutput, MirrorsToStderrAndFallsBackToIt) {
    const log::Logger logger("com.tessel.test", "stderr");
    ::testing::internal::CaptureStderr();
    logger.notice("quiet");
    // Switched on between two lines under the same capture, so the first must be missing from
    // stderr while the file holds both: mirroring adds a copy and does not divert the line.
    log::setMirrorToStderr(true);
    logger.notice("mirrored");
    std::string err = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(err.find("quiet"), std::string::npos);
    EXPECT_NE(err.find("[com.tessel.test:stderr] mirrored\n"), std::string::npos);
    EXPECT_EQ(messages("[com.tessel.test:stderr]"), (std::vector<std::string>{"quiet", "mirrored"}));

    ::setenv("TESSEL_LOG_STDERR", "1", 1);
    // The variable counts only from a reload on, and the reload after its removal also clears the
    // mirroring switched on by call above. The fallback check needs it off, or the line would
    // reach stderr anyway.
    log::reloadSettings();
    EXPECT_TRUE(log::mirrorToStderr());
    ::unsetenv("TESSEL_LOG_STDERR");
    log::reloadSettings();
    EXPECT_FALSE(log::mirrorToStderr());

    // A log "file" that cannot be opened: lines go to stderr instead.
    process::setName("blocked");
    // Makes a directory at the log file's own path, which cannot be opened for writing. The rename
    // comes first because the old name's file already exists.
    ASSERT_TRUE(paths::ensureDirectory(log::logFilePath()));
    ::testing::internal::CaptureStderr();
    logger.notice("fallback");
    err = ::testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("[com.tessel.test:stderr] fallback\n"), std::string::npos);
    // The captured text without its final newline must parse, so a line sent to stderr carries the
    // same head as one in the file.
    ASSERT_TRUE(parseLine(err.substr(0, err.size() - 1)).has_value()) << err;
}

namespace {

// Uses += and not /, as the number is part of the file name: "x.log" becomes "x.log.1", not an
// entry inside a directory.
fs::path rotated(int n) {
    fs::path p = log::logFilePath();
    p += "." + std::to_string(n);
    return p;
}

// The log file of the process and its rotations, oldest first.
std::vector<fs::path> logFiles() {
    std::vector<fs::path> out;
    // A higher number is an older file, so counting down gives the oldest first. It starts one
    // above the kept count, so that a file beyond the limit is also listed and removed.
    for (int n = log::kKeptFiles + 1; n >= 1; --n)
        if (fs::exists(rotated(n))) out.push_back(rotated(n));
    if (fs::exists(log::logFilePath())) out.push_back(log::logFilePath());
    return out;
}

// Works on the current process name's files, so it must be called after setName.
void removeLogFiles() {
    for (const auto& f : logFiles()) fs::remove(f);
}

// The most a file holds: its bound, what one process writes before it
// looks again, and the line that passed the bound.
constexpr std::uint64_t kFileCeiling = log::kMaxFileBytes + log::kRotationCheckBytes + 2 * log::kMaxMessageBytes;

// "<who> <seq> <payload>" lines of `tag` in the files, oldest first; fails
// on a line that is not whole.
std::vector<std::pair<int, int>> sequenceLines(const std::string& tag) {
    std::vector<std::pair<int, int>> out;
    for (const auto& file : logFiles()) {
        std::istringstream in(tessel::testing::readFile(file));
        for (std::string text; std::getline(in, text);) {
            auto line = parseLine(text);
            // An expectation and not an assertion, because the ASSERT macros need a function that
            // returns void. The broken line is reported and then skipped.
            EXPECT_TRUE(line) << file << ": " << text.substr(0, 80);
            if (!line || line->tag != tag) continue;
            int who = -1, seq = -1;
            EXPECT_EQ(std::sscanf(line->message.c_str(), "%d %d", &who, &seq), 2);
            out.emplace_back(who, seq);
        }
    }
    return out;
}

} // namespace

// A file that reaches its bound becomes ".1", the older ones move up by one
// and the oldest beyond the kept count goes: however much is written, the
// files stay bounded and the newest lines are all there, in order.
TEST_F(LogOutput, AFullFileRotatesAndTheKeptFilesStayBounded) {
    process::setName("rotating");
    removeLogFiles();
    const log::Logger logger("com.tessel.test", "rotate");
    // The 64 bytes left free make room for the "0 <number> " in front, so the message stays within
    // the limit and is not cut.
    const std::string payload(log::kMaxMessageBytes - 64, 'r');
    // Counts payload bytes only, while the files also hold the heads. Two files' worth more than
    // the kept count is written, enough to fill the kept files and push at least one out.
    const std::uint64_t total = (log::kKeptFiles + 2) * log::kMaxFileBytes;
    int lines = 0;
    for (std::uint64_t written = 0; written < total; written += payload.size()) logger.notice("0 %d %{public}s", lines++, payload);

    EXPECT_FALSE(fs::exists(rotated(log::kKeptFiles + 1)));
    std::uint64_t sum = 0;
    for (int n = 1; n <= log::kKeptFiles; ++n) {
        ASSERT_TRUE(fs::exists(rotated(n))) << n;
        // A file is moved aside only once it has reached its bound, so a rotated file smaller than
        // that would mean a rotation came too early.
        EXPECT_GE(fs::file_size(rotated(n)), log::kMaxFileBytes) << n;
    }
    for (const auto& file : logFiles()) {
        EXPECT_LE(fs::file_size(file), kFileCeiling) << file;
        sum += fs::file_size(file);
    }
    EXPECT_LE(sum, (log::kKeptFiles + 1) * kFileCeiling);

    // What is kept is the newest lines without a gap.
    auto got = sequenceLines("[com.tessel.test:rotate]");
    ASSERT_FALSE(got.empty());
    EXPECT_EQ(got.back().second, lines - 1);
    // The files are read oldest first, so the numbers must go up by exactly one even where one
    // file ends and the next begins. A gap would be a line lost in a rotation.
    for (std::size_t i = 1; i < got.size(); ++i) ASSERT_EQ(got[i].second, got[i - 1].second + 1) << i;
    EXPECT_LT(got.size(), static_cast<std::size_t>(lines)) << "the oldest file was dropped";
    removeLogFiles();
}

// A file left full by an earlier run is rotated by the first line written.
TEST_F(LogOutput, AFileLeftFullIsRotatedOnTheFirstLine) {
    process::setName("left-full");
    removeLogFiles();
    // The case's root starts without var/log, and an ofstream does not create missing directories.
    ASSERT_TRUE(paths::ensureDirectory(log::logFilePath().parent_path()));
    { std::ofstream(log::logFilePath()) << "old\n"; }
    // Growing the file fills it with zero bytes up to exactly the bound, without writing that much
    // text. The stream above is a temporary and is already closed here.
    fs::resize_file(log::logFilePath(), log::kMaxFileBytes);
    log::Logger("com.tessel.test", "left-full").notice("new run");
    // An exact size shows that the new line was not added to the old file before it was moved.
    EXPECT_EQ(fs::file_size(rotated(1)), log::kMaxFileBytes);
    EXPECT_EQ(messages("[com.tessel.test:left-full]"), std::vector<std::string>{"new run"});
    removeLogFiles();
}

// Processes sharing the file rotate it once between them: the one that
// finds it full renames it, the others move to the new file. No line is lost.
TEST_F(LogOutput, ProcessesSharingAFullFileRotateItOnce) {
    constexpr int kChildren = 3;
    process::setName("shared-rotation");
    removeLogFiles();
    const log::Logger logger("com.tessel.test", "shared-rotation");
    const std::string payload(8000, 's');
    // Together past the bound once, well short of twice.
    const int perProcess = static_cast<int>(log::kMaxFileBytes * 3 / 2 / (kChildren + 1) / payload.size());
    writeInProcesses(kChildren, [&](int who) {
        for (int i = 0; i < perProcess; ++i) logger.notice("%d %d %{public}s", who, i, payload);
    });

    EXPECT_TRUE(fs::exists(rotated(1)));
    EXPECT_FALSE(fs::exists(rotated(2))) << "rotated more than once";
    std::map<int, int> next;
    for (const auto& [who, seq] : sequenceLines("[com.tessel.test:shared-rotation]")) {
        ASSERT_TRUE(who >= 0 && who <= kChildren);
        // Each process's numbers must run on across the move from the old file to the new one. How
        // the processes interleave is left open.
        EXPECT_EQ(seq, next[who]++) << "process " << who;
    }
    // Looking up a process that left no lines gives 0 in the map, so a writer that is missing
    // entirely fails here, as does one whose last lines were lost.
    for (int who = 0; who <= kChildren; ++who) EXPECT_EQ(next[who], perProcess) << "process " << who;
    removeLogFiles();
}

TEST_F(LogOutput, LinesInsideAnActivityCarryItsIdAlsoWhereItsWorkIsCarried) {
    const log::Logger logger("com.corvex.test", "Activity");
    logger.notice("before");
    std::function<void()> later;
    std::uint64_t id = 0;
    {
        log::Activity activity("Unread Count Healing");
        id = activity.id();
        EXPECT_NE(id, 0u);
        // The second activity lives only for this expression and never becomes the current one, as
        // no scope is opened on it.
        EXPECT_NE(log::Activity("another").id(), id) << "each activity has its own id";
        log::Activity::Scope scope(activity);
        EXPECT_EQ(log::Activity::currentId(), id);
        logger.notice("inside");
        // The carried function is stored outside the block and runs after both the scope and the
        // activity are gone, on a thread with no activity of its own. Its line must still have the
        // id, so the id has to travel with the function.
        later = log::Activity::carry([&] { logger.notice("carried"); });
    }
    EXPECT_EQ(log::Activity::currentId(), 0u) << "the scope's end restores none";
    // Joined at once, so "carried" is in the file before "after" and the expected order is fixed.
    std::thread([&] { later(); }).join();
    logger.notice("after");

    const std::string mark = "activity:" + std::to_string(id) + " ";
    auto contents = readLog("[com.corvex.test:Activity]");
    ASSERT_EQ(contents.lines.size(), 4u);
    const std::vector<std::pair<std::string, bool>> expected = {
        {"before", false}, {mark + "inside", true}, {mark + "carried", true}, {"after", false}};
    for (std::size_t i = 0; i < expected.size(); ++i) {
        EXPECT_EQ(contents.lines[i].message, expected[i].first) << i;
        if (!expected[i].second) EXPECT_EQ(contents.lines[i].message.find("activity:"), std::string::npos) << i;
    }
    // The line that announces an activity has a subsystem of its own and carries the same mark in
    // front, so the id stands in it twice. The first such line is taken, as "another" was created
    // later.
    EXPECT_EQ(messages("[com.corvex.log:Activity]").front(),
              mark + "Activity " + std::to_string(id) + " begins: Unread Count Healing");
}
