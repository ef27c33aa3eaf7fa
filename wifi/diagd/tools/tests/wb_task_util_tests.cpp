#include "wifi/diagd/tools/wb_task_util.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <sstream>

#include "platform/base/paths.h"
#include "platform/log/log.h"
#include "platform/testing/testing.h"
#include "wifi/diagd/engine/wb_peer_message_handler.h"

namespace tessel::brisance {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Puts a shell script at a platform path below the test root.
void installTool(const std::string& platformPath, const std::string& body, unsigned mode = 0755) {
    const fs::path path = gnd::GndTask::systemPath(platformPath);
    fs::create_directories(path.parent_path());
    // Another case may have left a link to the platform's tools there:
    // replace it, never write through it.
    fs::remove(path);
    {
        std::ofstream f(path, std::ofstream::trunc);
        f << "#!/bin/sh\n" << body << "\n";
    }
    ::chmod(path.c_str(), mode);
}

// A tool that prints each of its arguments on a line of its own.
void installRecorder(const std::string& platformPath) {
    installTool(platformPath, "for a in \"$@\"; do printf '%s\\n' \"$a\"; done");
}

std::string lines(const std::vector<std::string>& words) {
    std::string s;
    for (auto& w : words) s += w + "\n";
    return s;
}

dispatch::QueuePtr taskQueue() {
    static auto q = dispatch::Queue::create("tools.tests", dispatch::QueueKind::Concurrent);
    return q;
}

// What a run handed back, gathered from the blocks.
struct Outcome {
    std::mutex m;
    int starts = 0;
    int ends = 0;
    bool done = false;
    WBError error;
    WBTaskPtr startTask;           // what the start block was given
    std::string out, err;          // from the end or complete block
    std::string updatesOut, updatesErr;
    std::vector<char> order;       // 's', 'u', 'e'
    std::vector<dispatch::QueuePtr> queues;
    bool badUpdate = false;        // an update with both or neither chunk

    void note(char what) {
        order.push_back(what);
        queues.push_back(dispatch::Queue::current());
    }
    bool wait(std::chrono::milliseconds timeout = 20s) {
        return testing::waitFor(
            [this] {
                std::lock_guard g(m);
                return done;
            },
            timeout);
    }
};

void runCore(const std::string& path, std::vector<std::string> args, double timeout, Outcome& o) {
    runTaskWithLaunchPathArgumentsTimeoutQueueStartBlockUpdateBlockEndBlock(
        path, std::move(args), timeout, taskQueue(),
        [&o](const WBTaskPtr& task, const WBError& error) {
            std::lock_guard g(o.m);
            ++o.starts;
            o.startTask = task;
            o.note('s');
            if (error) {
                o.error = error;
                o.done = true;
            }
        },
        [&o](const WBTaskPtr&, const std::optional<std::string>& out, const std::optional<std::string>& err) {
            std::lock_guard g(o.m);
            o.note('u');
            if (out.has_value() == err.has_value()) o.badUpdate = true;
            if (out) o.updatesOut += *out;
            if (err) o.updatesErr += *err;
        },
        [&o](const WBTaskPtr&, const WBError& error, const std::string& out, const std::string& err) {
            std::lock_guard g(o.m);
            ++o.ends;
            o.note('e');
            o.error = error;
            o.out = out;
            o.err = err;
            o.done = true;
        });
}

// The error, update and complete form: the error, or "completed:" and the
// output.
void runErrorForm(const std::string& path, Outcome& o) {
    runTaskWithLaunchPathArgumentsTimeoutQueueErrorBlockUpdateBlockCompleteBlock(
        path, std::nullopt, 0, taskQueue(),
        [&o](const WBTaskPtr&, const WBError& error) {
            std::lock_guard g(o.m);
            o.error = error;
            o.done = true;
        },
        nullptr,
        [&o](const WBTaskPtr&, const std::string& out, const std::string&) {
            std::lock_guard g(o.m);
            o.out = "completed:" + out;
            o.done = true;
        });
}

// The error, update and complete form, as the wrappers use it.
WBToolErrorBlock errorInto(Outcome& o) {
    return [&o](const WBError& error) {
        std::lock_guard g(o.m);
        o.error = error;
        o.done = true;
    };
}
WBToolCompleteBlock completeInto(Outcome& o) {
    return [&o](const std::string& out, const std::string& err) {
        std::lock_guard g(o.m);
        o.out = out;
        o.err = err;
        o.done = true;
    };
}

TEST(WBTaskRunner, ToolThatIsMissingOrNotExecutableGivesCode1AndOnlyTheStartBlock) {
    installTool("/usr/bin/notexec", "echo ran", 0644);
    for (const char* path : {"/usr/bin/nosuchtool", "/usr/bin/notexec", "/usr/bin", ""}) {
        SCOPED_TRACE(path);
        testing::FileMark log(log::logFilePath());
        Outcome o;
        runCore(path, {}, 0, o);
        ASSERT_TRUE(o.wait());
        std::lock_guard g(o.m);
        ASSERT_TRUE(o.error);
        EXPECT_TRUE(o.error->is(kWBErrorDomain, 1)) << o.error->description();
        EXPECT_EQ(o.starts, 1);
        EXPECT_EQ(o.ends, 0);
        const std::string line = "'" + std::string(path) + "' does not exist, will not run task";
        EXPECT_TRUE(testing::waitFor([&] { return log.has(line); })) << log.text();
    }
    EXPECT_FALSE(checkLaunchPath("/usr/bin/notexec"));
}

TEST(WBTaskRunner, MissingToolReachesTheErrorBlockOfTheOtherForm) {
    Outcome o;
    runErrorForm("/usr/bin/nosuchtool", o);
    ASSERT_TRUE(o.wait());
    std::lock_guard g(o.m);
    ASSERT_TRUE(o.error);
    EXPECT_TRUE(o.error->is(kWBErrorDomain, 1));
    EXPECT_EQ(o.out, "");
}

TEST(WBTaskRunner, NoQueueGivesCode2) {
    Outcome o;
    runTaskWithLaunchPathArgumentsTimeoutQueueStartBlockUpdateBlockEndBlock(
        "/bin/true", std::nullopt, 0, nullptr,
        [&o](const WBTaskPtr& task, const WBError& error) {
            std::lock_guard g(o.m);
            EXPECT_EQ(task, nullptr);
            o.error = error;
            o.done = true;
        },
        nullptr, nullptr);
    ASSERT_TRUE(o.wait());
    std::lock_guard g(o.m);
    ASSERT_TRUE(o.error);
    EXPECT_TRUE(o.error->is(kWBErrorDomain, 2));
}

TEST(WBTaskRunner, ToolThatCannotBeStartedGivesCode7) {
    // Executable, but its interpreter does not exist: the launch fails.
    const fs::path path = gnd::GndTask::systemPath("/usr/bin/badinterp");
    fs::create_directories(path.parent_path());
    {
        std::ofstream f(path);
        f << "#!/nonexistent/interpreter\n";
    }
    ::chmod(path.c_str(), 0755);
    Outcome o;
    runCore("/usr/bin/badinterp", {}, 0, o);
    ASSERT_TRUE(o.wait());
    std::lock_guard g(o.m);
    ASSERT_TRUE(o.error);
    EXPECT_TRUE(o.error->is(kWBErrorDomain, 7)) << o.error->description();
    EXPECT_EQ(o.starts, 1);
    EXPECT_EQ(o.ends, 0);
    // The task was made before its launch failed: it comes with the error.
    ASSERT_NE(o.startTask, nullptr);
    EXPECT_EQ(o.startTask->launchPath(), "/usr/bin/badinterp");
}

TEST(WBTaskRunner, StreamsArriveApartThroughTerminalsInOrderOnOnePrivateQueue) {
    installTool("/usr/bin/twostreams",
                "[ -t 1 ] && echo out-is-terminal\n"
                "[ -t 2 ] && echo err-is-terminal >&2\n"
                "printf 'line1\\nline2\\n'\n"
                "echo oops >&2\n"
                "echo \"args:$#:$1:$2\"");
    Outcome o;
    runCore("/usr/bin/twostreams", {"a b", "c"}, 0, o);
    ASSERT_TRUE(o.wait());
    std::lock_guard g(o.m);
    EXPECT_FALSE(o.error) << o.error->description();
    EXPECT_EQ(o.out, "out-is-terminal\nline1\nline2\nargs:2:a b:c\n");
    EXPECT_EQ(o.err, "err-is-terminal\noops\n");
    // Every chunk came through an update, in its own slot.
    EXPECT_EQ(o.updatesOut, o.out);
    EXPECT_EQ(o.updatesErr, o.err);
    EXPECT_FALSE(o.badUpdate);
    ASSERT_GE(o.order.size(), 3u);
    EXPECT_EQ(o.order.front(), 's');
    EXPECT_EQ(o.order.back(), 'e');
    EXPECT_EQ(o.starts, 1);
    EXPECT_EQ(o.ends, 1);
    for (auto& q : o.queues) EXPECT_EQ(q, o.queues.front());
    EXPECT_NE(o.queues.front(), taskQueue());
}

TEST(WBTaskRunner, NonZeroExitIsAPosixErrorWithTheStatus) {
    installTool("/usr/bin/fails", "echo partial\nexit 3");
    Outcome core;
    runCore("/usr/bin/fails", {}, 0, core);
    ASSERT_TRUE(core.wait());
    {
        std::lock_guard g(core.m);
        ASSERT_TRUE(core.error);
        EXPECT_TRUE(core.error->is(kWBPosixErrorDomain, 3)) << core.error->description();
        EXPECT_EQ(core.out, "partial\n"); // the end block still gets the output
    }

    Outcome o;
    runErrorForm("/usr/bin/fails", o);
    ASSERT_TRUE(o.wait());
    std::lock_guard g(o.m);
    ASSERT_TRUE(o.error);
    EXPECT_TRUE(o.error->is(kWBPosixErrorDomain, 3));
    EXPECT_EQ(o.out, "");
}

TEST(WBTaskRunner, ToolPastItsLimitIsKilledWithCode3AndNoOutput) {
    installTool("/usr/bin/sleeper", "echo before\nexec sleep 60");
    Outcome o;
    const auto began = std::chrono::steady_clock::now();
    runCore("/usr/bin/sleeper", {}, 1.0, o);
    ASSERT_TRUE(o.wait(30s));
    const auto took = std::chrono::steady_clock::now() - began;
    std::lock_guard g(o.m);
    ASSERT_TRUE(o.error);
    EXPECT_TRUE(o.error->is(kWBErrorDomain, 3)) << o.error->description();
    EXPECT_EQ(o.out, "");
    EXPECT_EQ(o.err, "");
    EXPECT_GE(took, 900ms);
    EXPECT_LT(took, 20s);
}

TEST(WBTaskRunner, ToolThatEndsBeforeItsLimitIsNotReported) {
    installTool("/usr/bin/quick", "echo done");
    Outcome o;
    runCore("/usr/bin/quick", {}, 0.3, o);
    ASSERT_TRUE(o.wait());
    {
        std::lock_guard g(o.m);
        EXPECT_FALSE(o.error);
        EXPECT_EQ(o.out, "done\n");
    }
    // The timer fires after the exit and must not change anything: wait
    // until a later one has fired.
    std::atomic<bool> later{false};
    dispatch::Queue::global()->asyncAfter(500ms, [&later] { later = true; });
    ASSERT_TRUE(testing::waitFor([&] { return later.load(); }));
    std::lock_guard g(o.m);
    EXPECT_EQ(o.ends, 1);
}

// ---- wrappers ----

struct WrapperCase {
    const char* name;
    const char* tool;
    std::vector<std::string> expected;
    std::function<void(Outcome&)> call;
};

TEST(WBToolWrappers, EachPassesItsExactArguments) {
    const auto q = taskQueue();
    const Args given = {"-x", "y z"};
    const std::vector<WrapperCase> cases = {
        {"ditto", "/usr/bin/ditto", {"/src", "/dst"},
         [&](Outcome& o) { dittoWithSourceDestinationTimeoutQueueErrorBlockCompleteBlock("/src", "/dst", 5, q, errorInto(o), completeInto(o)); }},
        {"untar", "/usr/bin/tar", {"-xzf", "/a.tgz", "-C", "/out", "."},
         [&](Outcome& o) { untarWithSourceDestinationTimeoutQueueErrorBlockCompleteBlock("/a.tgz", "/out", 5, q, errorInto(o), completeInto(o)); }},
        {"spindump", "/usr/sbin/spindump", {},
         [&](Outcome& o) { spindumpWithTimeoutQueueErrorBlockCompleteBlock(5, q, errorInto(o), completeInto(o)); }},
        {"full profiler", "/usr/sbin/system_profiler", {"-detailLevel", "full", "-timeout", "13", "-xml"},
         [&](Outcome& o) { fullSystemProfilerWithTimeoutQueueErrorBlockCompleteBlock(12.6, q, errorInto(o), completeInto(o)); }},
        {"mini profiler", "/usr/sbin/system_profiler", {"-detailLevel", "mini", "-xml"},
         [&](Outcome& o) { miniSystemProfilerWithTimeoutQueueErrorBlockCompleteBlock(5, q, errorInto(o), completeInto(o)); }},
        {"curl", "/usr/local/bin/curl", {"--interface", "en0", "http://host/"},
         [&](Outcome& o) { curlWithAddressInterfaceNameTimeoutQueueErrorBlockCompleteBlock("http://host/", "en0", 5, q, errorInto(o), completeInto(o)); }},
        {"traceroute", "/usr/sbin/traceroute", {"-n", "-m", "30", "-i", "en0", "-w", "2", "-q", "1", "8.8.8.8"},
         [&](Outcome& o) { tracerouteWithAddressMaxTTLWaittimeQueriesInterfaceNameTimeoutQueueErrorBlockCompleteBlock("8.8.8.8", 30, 2, 1, "en0", 5, q, errorInto(o), completeInto(o)); }},
        {"sw_vers", "/usr/bin/sw_vers", {},
         [&](Outcome& o) { swversWithTimeoutQueueErrorBlockCompleteBlock(5, q, errorInto(o), completeInto(o)); }},
        {"sysctl", "/usr/sbin/sysctl", {"hw.model"},
         [&](Outcome& o) { sysctlHWModelWithTimeoutQueueErrorBlockCompleteBlock(5, q, errorInto(o), completeInto(o)); }},
        {"netstat", "/usr/sbin/netstat", given,
         [&](Outcome& o) { netstatWithTimeoutArgumentsQueueErrorBlockCompleteBlock(5, given, q, errorInto(o), completeInto(o)); }},
        {"ndp", "/usr/sbin/ndp", given,
         [&](Outcome& o) { ndpWithTimeoutArgumentsQueueErrorBlockCompleteBlock(5, given, q, errorInto(o), completeInto(o)); }},
        {"arp", "/usr/sbin/arp", given,
         [&](Outcome& o) { arpWithTimeoutArgumentsQueueErrorBlockCompleteBlock(5, given, q, errorInto(o), completeInto(o)); }},
        {"kextstat", "/usr/sbin/kextstat", {},
         [&](Outcome& o) { kextstatWithTimeoutQueueErrorBlockCompleteBlock(5, q, errorInto(o), completeInto(o)); }},
        {"ifconfig", "/sbin/ifconfig", given,
         [&](Outcome& o) { ifconfigWithTimeoutArgumentsQueueErrorBlockCompleteBlock(5, given, q, errorInto(o), completeInto(o)); }},
        {"ipconfig", "/usr/sbin/ipconfig", {"getpacket", "en0"},
         [&](Outcome& o) { ipconfigWithInterfaceNameTimeoutQueueErrorBlockCompleteBlock("en0", 5, q, errorInto(o), completeInto(o)); }},
        {"scutil", "/usr/sbin/scutil", {"-p", "--snapshot"},
         [&](Outcome& o) { scutilWithTimeoutQueueErrorBlockCompleteBlock(5, q, errorInto(o), completeInto(o)); }},
        {"top", "/usr/bin/top", {"-l", "1", "-o", "+cpu"},
         [&](Outcome& o) { topWithTimeoutQueueErrorBlockCompleteBlock(5, q, errorInto(o), completeInto(o)); }},
        {"fullsweep", "/usr/bin/fullsweep", {"-l", "-b", "-A", "fullsweep", "-f", "/tmp/sweep"},
         [&](Outcome& o) { fullsweepWithTimeoutOutputPathQueueErrorBlockCompleteBlock(5, "/tmp/sweep", q, errorInto(o), completeInto(o)); }},
        {"strataup", "/usr/local/bin/strataup", {"-p", "/", "list"},
         [&](Outcome& o) { strataupListWithTimeoutQueueErrorBlockCompleteBlock(5, q, errorInto(o), completeInto(o)); }},
        {"killall", "/usr/bin/killall", {"-9", "skeind"},
         [&](Outcome& o) { killallWithProcessNameTimeoutQueueErrorBlockCompleteBlock("skeind", 5, q, errorInto(o), completeInto(o)); }},
        {"dttool", "/usr/local/bin/dttool", {"-c", "wifibrisance", "-o", "*", "-p", "*"},
         [&](Outcome& o) { dttoolWithTimeoutQueueErrorBlockCompleteBlock(5, q, errorInto(o), completeInto(o)); }},
        {"syslog", "/usr/bin/syslog", {"-B", "-x", "/var/tmp/sys.log"},
         [&](Outcome& o) { syslogWithTimeoutOutputURLQueueErrorBlockCompleteBlock(5, "file:///var/tmp/sys.log", q, errorInto(o), completeInto(o)); }},
        {"nvram", "/usr/sbin/nvram", {"boot-args"},
         [&](Outcome& o) { nvramBootArgsWithTimeoutQueueErrorBlockCompleteBlock(5, q, errorInto(o), completeInto(o)); }},
        {"wl", "/bin/sh", {"/usr/local/bin/wl", "curpower"},
         [&](Outcome& o) { wlCurpowerWithTimeoutQueueErrorBlockCompleteBlock(5, q, errorInto(o), completeInto(o)); }},
        {"reporter", "/System/Library/Frameworks/KelpPorts.framework/Resources/BluetoothReporter", {},
         [&](Outcome& o) { bluetoothReporterWithTimeoutQueueErrorBlockCompleteBlock(5, q, errorInto(o), completeInto(o)); }},
        {"corvexbt", "/usr/local/bin/corvexbt", {"--dumpPacketLog", "bt.pklg"},
         [&](Outcome& o) { corvexbtDumpPacketLogWithFileNameTimeoutQueueErrorBlockCompleteBlock("bt.pklg", 5, q, errorInto(o), completeInto(o)); }},
        {"pmset", "/usr/bin/pmset", {"-g", "everything"},
         [&](Outcome& o) { pmsetEverythingWithTimeoutQueueErrorBlockCompleteBlock(5, q, errorInto(o), completeInto(o)); }},
        {"security", "/usr/local/bin/security", given,
         [&](Outcome& o) { securityWithTimeoutArgumentsQueueErrorBlockCompleteBlock(5, given, q, errorInto(o), completeInto(o)); }},
        {"wifi test tool", kWBWiFiTestToolPath, given,
         [&](Outcome& o) { wifiTestToolWithTimeoutArgumentsQueueErrorBlockCompleteBlock(5, given, q, errorInto(o), completeInto(o)); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        installRecorder(c.tool);
        Outcome o;
        c.call(o);
        ASSERT_TRUE(o.wait());
        std::lock_guard g(o.m);
        ASSERT_FALSE(o.error) << o.error->description();
        EXPECT_EQ(o.out, lines(c.expected));
    }
}

TEST(WBToolWrappers, IoregPassesItsUpdatesOn) {
    installRecorder("/usr/sbin/ioreg");
    Outcome o;
    std::string updates;
    ioregWithTimeoutQueueErrorBlockUpdateBlockCompleteBlock(
        5, taskQueue(), errorInto(o),
        [&](const std::optional<std::string>& out, const std::optional<std::string>&) {
            std::lock_guard g(o.m);
            if (out) updates += *out;
        },
        completeInto(o));
    ASSERT_TRUE(o.wait());
    std::lock_guard g(o.m);
    EXPECT_EQ(o.out, lines({"-w", "0", "-l", "-x"}));
    EXPECT_EQ(updates, o.out);
}

struct PingOutcome : Outcome {
    std::string commandLine;
};

TEST(WBToolWrappers, PingArgumentsAndCommandLine) {
    installRecorder("/sbin/ping");
    struct Case {
        const char* name;
        std::optional<std::string> trafficClass;
        long dataLength;
        std::vector<std::string> expected;
    };
    const std::vector<Case> cases = {
        {"no class, no data", std::nullopt, 0,
         {"-c", "3", "-b", "en0", "-i", "0.5", "-t", "4.25", "-W", "1500", "-s", "56", "192.168.1.1"}},
        {"class and data", "VO", 100,
         {"-c", "3", "-b", "en0", "-k", "VO", "-i", "0.5", "-t", "4.25", "-W", "1500", "-s", "156", "192.168.1.1"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        PingOutcome o;
        pingWithAddressCountTrafficClassDataLengthInterfaceNameTimeoutWaitIntervalQueueErrorBlockCompleteBlock(
            "192.168.1.1", 3, c.trafficClass, c.dataLength, "en0", 4.25, 1500.9, 0.5, taskQueue(), errorInto(o),
            [&o](const std::string& out, const std::string& err, const std::string& line) {
                std::lock_guard g(o.m);
                o.out = out;
                o.err = err;
                o.commandLine = line;
                o.done = true;
            });
        ASSERT_TRUE(o.wait());
        std::lock_guard g(o.m);
        ASSERT_FALSE(o.error) << o.error->description();
        EXPECT_EQ(o.out, lines(c.expected));
        std::string line = "/sbin/ping";
        for (auto& a : c.expected) line += " " + a;
        EXPECT_EQ(o.commandLine, line);
    }

    PingOutcome o;
    pingWithTimeoutArgumentsQueueErrorBlockCompleteBlock(
        5, {"-c", "1", "host"}, taskQueue(), errorInto(o),
        [&o](const std::string& out, const std::string&, const std::string& line) {
            std::lock_guard g(o.m);
            o.out = out;
            o.commandLine = line;
            o.done = true;
        });
    ASSERT_TRUE(o.wait());
    std::lock_guard g(o.m);
    EXPECT_EQ(o.out, lines({"-c", "1", "host"}));
    EXPECT_EQ(o.commandLine, "/sbin/ping -c 1 host");
}

TEST(WBToolWrappers, TarNamesTheFolderAndFileOfAFileSource) {
    installRecorder("/usr/bin/tar");
    fs::create_directories(gnd::GndTask::systemPath("/a/b"));
    std::ofstream(gnd::GndTask::systemPath("/a/b/c.log")) << "x";
    struct Case {
        const char* source;
        std::vector<std::string> expected;
    };
    for (const auto& c : std::vector<Case>{
             {"/a/b/c.log", {"-czf", "/out.tgz", "-C", "/a/b", "c.log"}},
             {"/a/b", {"-czf", "/out.tgz", "-C", "/a/b", "."}},
         }) {
        SCOPED_TRACE(c.source);
        Outcome o;
        tarWithSourceDestinationTimeoutQueueErrorBlockCompleteBlock(c.source, "/out.tgz", 5, taskQueue(), errorInto(o),
                                                                    completeInto(o));
        ASSERT_TRUE(o.wait());
        std::lock_guard g(o.m);
        ASSERT_FALSE(o.error) << o.error->description();
        EXPECT_EQ(o.out, lines(c.expected));
    }
}

TEST(WBToolWrappers, TarOfAMissingSourceIsPosixError2WithoutRunning) {
    installTool("/usr/bin/tar", "echo ran");
    Outcome o;
    tarWithSourceDestinationTimeoutQueueErrorBlockCompleteBlock("/no/such/file", "/out.tgz", 5, taskQueue(),
                                                                errorInto(o), completeInto(o));
    ASSERT_TRUE(o.wait());
    std::lock_guard g(o.m);
    ASSERT_TRUE(o.error);
    EXPECT_TRUE(o.error->is(kWBPosixErrorDomain, 2)) << o.error->description();
    EXPECT_EQ(o.out, "");
}

TEST(WBToolWrappers, MissingRequiredArgumentGivesCode1AndRunsNothing) {
    const auto q = taskQueue();
    const std::vector<std::pair<const char*, std::function<void(Outcome&)>>> cases = {
        {"ditto", [&](Outcome& o) { dittoWithSourceDestinationTimeoutQueueErrorBlockCompleteBlock("", "/d", 5, q, errorInto(o), completeInto(o)); }},
        {"tar", [&](Outcome& o) { tarWithSourceDestinationTimeoutQueueErrorBlockCompleteBlock("/s", "", 5, q, errorInto(o), completeInto(o)); }},
        {"untar", [&](Outcome& o) { untarWithSourceDestinationTimeoutQueueErrorBlockCompleteBlock("", "/d", 5, q, errorInto(o), completeInto(o)); }},
        {"ping", [&](Outcome& o) {
             pingWithAddressCountTrafficClassDataLengthInterfaceNameTimeoutWaitIntervalQueueErrorBlockCompleteBlock(
                 "1.1.1.1", 1, std::nullopt, 0, "", 1, 1000, 1, q, errorInto(o),
                 [&o](const std::string&, const std::string&, const std::string&) {
                     std::lock_guard g(o.m);
                     o.out = "ran";
                     o.done = true;
                 });
         }},
        {"curl", [&](Outcome& o) { curlWithAddressInterfaceNameTimeoutQueueErrorBlockCompleteBlock("", "en0", 5, q, errorInto(o), completeInto(o)); }},
        {"traceroute", [&](Outcome& o) { tracerouteWithAddressMaxTTLWaittimeQueriesInterfaceNameTimeoutQueueErrorBlockCompleteBlock("8.8.8.8", 3, 1, 1, "", 5, q, errorInto(o), completeInto(o)); }},
        {"ipconfig", [&](Outcome& o) { ipconfigWithInterfaceNameTimeoutQueueErrorBlockCompleteBlock("", 5, q, errorInto(o), completeInto(o)); }},
        {"fullsweep", [&](Outcome& o) { fullsweepWithTimeoutOutputPathQueueErrorBlockCompleteBlock(5, "", q, errorInto(o), completeInto(o)); }},
        {"killall", [&](Outcome& o) { killallWithProcessNameTimeoutQueueErrorBlockCompleteBlock("", 5, q, errorInto(o), completeInto(o)); }},
        {"syslog", [&](Outcome& o) { syslogWithTimeoutOutputURLQueueErrorBlockCompleteBlock(5, "", q, errorInto(o), completeInto(o)); }},
        {"corvexbt", [&](Outcome& o) { corvexbtDumpPacketLogWithFileNameTimeoutQueueErrorBlockCompleteBlock("", 5, q, errorInto(o), completeInto(o)); }},
    };
    for (auto* tool : {"/usr/bin/ditto", "/usr/bin/tar", "/sbin/ping", "/usr/local/bin/curl", "/usr/sbin/traceroute",
                       "/usr/sbin/ipconfig", "/usr/bin/fullsweep", "/usr/bin/killall", "/usr/bin/syslog",
                       "/usr/local/bin/corvexbt"})
        installTool(tool, "echo ran");
    for (const auto& [name, call] : cases) {
        SCOPED_TRACE(name);
        Outcome o;
        call(o);
        ASSERT_TRUE(o.wait());
        std::lock_guard g(o.m);
        ASSERT_TRUE(o.error);
        EXPECT_TRUE(o.error->is(kWBErrorDomain, 1)) << o.error->description();
        EXPECT_EQ(o.out, "");
    }
}

TEST(WBToolWrappers, CapturesRoundTheirPeriodUpAndStartErrorFirst) {
    installRecorder("/usr/sbin/tcpdump");
    struct Case {
        const char* name;
        std::function<void(WBCaptureStartBlock, WBCaptureEndBlock)> call;
        std::vector<std::string> expected;
    };
    const auto q = taskQueue();
    const std::vector<Case> cases = {
        {"monitor mode",
         [&](WBCaptureStartBlock s, WBCaptureEndBlock e) {
             monitorModeWithInterfaceNameOutputPathTimeoutQueueStartBlockEndBlock("en0", "/cap.pcap", 10.2, q, s, e);
         },
         {"-i", "en0", "-I", "-G", "11", "-W", "1", "-w", "/cap.pcap"}},
        {"tcpdump",
         [&](WBCaptureStartBlock s, WBCaptureEndBlock e) {
             tcpdumpWithInterfaceNameOutputPathTimeoutQueueStartBlockEndBlock("en0", "/cap.pcap", 10.2, q, s, e);
         },
         {"-q", "-n", "-i", "en0", "-G", "11", "-W", "1", "-w", "/cap.pcap"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Outcome o;
        c.call(
            [&o](const WBError& error, const WBTaskPtr& task) {
                std::lock_guard g(o.m);
                ++o.starts;
                EXPECT_FALSE(error);
                EXPECT_NE(task, nullptr);
            },
            [&o](const WBError& error, const WBTaskPtr& task, const std::string& out, const std::string&) {
                std::lock_guard g(o.m);
                EXPECT_NE(task, nullptr);
                o.error = error;
                o.out = out;
                o.done = true;
            });
        ASSERT_TRUE(o.wait());
        std::lock_guard g(o.m);
        EXPECT_EQ(o.starts, 1);
        ASSERT_FALSE(o.error) << o.error->description();
        EXPECT_EQ(o.out, lines(c.expected));
    }

    Outcome o;
    tcpdumpWithInterfaceNameOutputPathTimeoutQueueStartBlockEndBlock(
        "en0", "", 10, q,
        [&o](const WBError& error, const WBTaskPtr& task) {
            std::lock_guard g(o.m);
            EXPECT_EQ(task, nullptr);
            o.error = error;
            o.done = true;
        },
        nullptr);
    ASSERT_TRUE(o.wait());
    std::lock_guard g(o.m);
    ASSERT_TRUE(o.error);
    EXPECT_TRUE(o.error->is(kWBErrorDomain, 1));
}

} // namespace
} // namespace tessel::brisance

namespace tessel::brisance {
namespace {

// Which wrappers hand their time-out to the runner and which leave the
// bound to the tool itself: a tool slower than the time-out is killed by
// the first kind only.
TEST(WBToolWrappers, OnlyWrappersWithALimitHandTheirTimeOutToTheRunner) {
    const auto q = taskQueue();
    for (const char* tool : {"/usr/sbin/system_profiler", "/sbin/ping"}) installTool(tool, "sleep 1.5; echo slow");
    struct Case {
        const char* name;
        bool limited;
        std::function<void(Outcome&)> call;
    };
    const std::vector<Case> cases = {
        {"mini profiler", true,
         [&](Outcome& o) { miniSystemProfilerWithTimeoutQueueErrorBlockCompleteBlock(0.5, q, errorInto(o), completeInto(o)); }},
        {"full profiler", false,
         [&](Outcome& o) { fullSystemProfilerWithTimeoutQueueErrorBlockCompleteBlock(0.5, q, errorInto(o), completeInto(o)); }},
        {"ping with arguments", true,
         [&](Outcome& o) {
             pingWithTimeoutArgumentsQueueErrorBlockCompleteBlock(
                 0.5, {"host"}, q, errorInto(o), [&o](const std::string& out, const std::string&, const std::string&) {
                     std::lock_guard g(o.m);
                     o.out = out;
                     o.done = true;
                 });
         }},
        {"ping of an address", false,
         [&](Outcome& o) {
             pingWithAddressCountTrafficClassDataLengthInterfaceNameTimeoutWaitIntervalQueueErrorBlockCompleteBlock(
                 "host", 1, std::nullopt, 0, "en0", 0.5, 100, 1, q, errorInto(o),
                 [&o](const std::string& out, const std::string&, const std::string&) {
                     std::lock_guard g(o.m);
                     o.out = out;
                     o.done = true;
                 });
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Outcome o;
        c.call(o);
        ASSERT_TRUE(o.wait());
        std::lock_guard g(o.m);
        if (c.limited) {
            ASSERT_TRUE(o.error);
            EXPECT_TRUE(o.error->is(kWBErrorDomain, 3)) << o.error->description();
        } else {
            EXPECT_FALSE(o.error) << o.error->description();
            EXPECT_EQ(o.out, "slow\n");
        }
    }
}

} // namespace
} // namespace tessel::brisance
