// ./run.sh's two long runs with this build's programs: the system
// (scripts/start-system.sh) says once that it is up and, stopped with
// SIGTERM to its process group, ends every process it started within two
// seconds, the daemons exiting by themselves with status 0, and answers
// brisancetool's status without skeind refusing brisanced; the mail run
// (scripts/run-mail.sh) leaves nothing running.
#include <gtest/gtest.h>
#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include "platform/base/paths.h"
#include "platform/lockvault/lockvault.h"
#include "platform/netstate/netstate.h"
#include "platform/primlib/values.h"
#include "platform/testing/helper_process.h"
#include "platform/testing/testing.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using tessel::testing::readFile;
using tessel::testing::testRoot;
using tessel::testing::waitFor;

const fs::path kScripts = fs::path(TESSEL_SOURCE_DIR) / "scripts";

// Whether `pid` runs (a zombie does not).
// The system stops within two seconds. Built with the sanitizers, every
// process also checks its heap for leaks on its way out, which on a loaded
// machine can take seconds of its own; the launcher's five-second limit
// (its "did not stop" line, checked below) still tells a daemon that hangs.
#if defined(__SANITIZE_ADDRESS__)
constexpr auto kStopBound = 10s;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
constexpr auto kStopBound = 10s;
#else
constexpr auto kStopBound = 2s;
#endif
#else
constexpr auto kStopBound = 2s;
#endif

bool running(pid_t pid) {
    std::string stat = readFile(fs::path("/proc") / std::to_string(pid) / "stat");
    size_t close = stat.rfind(')');
    return close != std::string::npos && close + 2 < stat.size() && stat[close + 2] != 'Z';
}

// Whether `text` holds `prefix` followed by the end of a NUL-separated
// field or by a path below it.
bool holdsRoot(const std::string& text, const std::string& prefix) {
    for (size_t at = text.find(prefix); at != std::string::npos; at = text.find(prefix, at + 1)) {
        const size_t end = at + prefix.size();
        if (end < text.size() && (text[end] == '\0' || text[end] == '/')) return true;
    }
    return false;
}

// A process of this test's root (or of a root below it, as the mail run's
// device) other than the test itself: its environment names the root, or
// its command line does (the hubs' "--root"). Zombies do not run.
bool ofThisRoot(pid_t pid) {
    if (pid == ::getpid() || !running(pid)) return false;
    const fs::path proc = fs::path("/proc") / std::to_string(pid);
    const std::string root = testRoot().string();
    if (holdsRoot('\0' + readFile(proc / "environ"), '\0' + ("TESSEL_ROOT=" + root))) return true;
    return holdsRoot(readFile(proc / "cmdline"), std::string("--root") + '\0' + root);
}

std::set<pid_t> processesOfThisRoot() {
    std::set<pid_t> out;
    DIR* dir = ::opendir("/proc");
    if (!dir) return out;
    while (dirent* e = ::readdir(dir)) {
        char* end = nullptr;
        long pid = std::strtol(e->d_name, &end, 10);
        if (pid > 0 && !*end && ofThisRoot(pid_t(pid))) out.insert(pid_t(pid));
    }
    ::closedir(dir);
    return out;
}

std::string commandOf(pid_t pid) {
    std::string c = readFile(fs::path("/proc") / std::to_string(pid) / "cmdline");
    for (char& ch : c)
        if (ch == '\0') ch = ' ';
    return c;
}

std::string describe(const std::set<pid_t>& pids) {
    std::string out;
    for (pid_t p : pids) out += std::to_string(p) + " " + commandOf(p) + "\n";
    return out;
}

// Starts `script` with `args` in a process group of its own, its output in
// `output`.
pid_t startScript(const fs::path& script, const fs::path& output, const std::vector<std::string>& args = {}) {
    std::string path = script.string();
    std::vector<char*> argv = {path.data()};
    std::vector<std::string> words = args;
    for (auto& w : words) argv.push_back(w.data());
    argv.push_back(nullptr);
    std::string bin = "TESSEL_BIN_DIR=" + tessel::paths::binDir().string();
    // Emptied before the script runs: a caller waiting for a line must not
    // find it in an earlier run's output.
    ::close(::open(output.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644));
    pid_t pid = ::fork();
    if (pid == 0) {
        ::setpgid(0, 0);
        int out = ::open(output.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        ::dup2(out, 1);
        ::dup2(out, 2);
        ::putenv(bin.data());
        ::execv(path.c_str(), argv.data());
        ::_exit(127);
    }
    ::setpgid(pid, pid);
    return pid;
}

// The exit status of `pid` within `timeout`, -1 otherwise.
int exitStatus(pid_t pid, std::chrono::milliseconds timeout) {
    int status = 0;
    bool done = waitFor([&] { return ::waitpid(pid, &status, WNOHANG) == pid; }, timeout);
    return done && WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

class RunScriptsTest : public ::testing::Test {
protected:
    void TearDown() override {
        // Whatever is left of a failed run. The group only while its leader
        // is not reaped: a reaped leader's number may be another process's.
        if (group_ > 0 && ::waitpid(group_, nullptr, WNOHANG) == 0) ::kill(-group_, SIGKILL);
        for (pid_t p : processesOfThisRoot()) ::kill(p, SIGKILL);
    }
    pid_t group_ = 0;
};

TEST_F(RunScriptsTest, StoppingTheSystemEndsEveryProcessWithinTwoSecondsAndTheDaemonsExitCleanly) {
    const fs::path output = testRoot() / "system.out";
    group_ = startScript(kScripts / "start-system.sh", output);
    ASSERT_TRUE(waitFor([&] { return readFile(output).find("System is up") != std::string::npos; }, 90s))
        << readFile(output);
    // All of it: the daemons and the helpers they start on the side.
    std::set<pid_t> started;
    ASSERT_TRUE(waitFor(
        [&] {
            started = processesOfThisRoot();
            std::string all = describe(started);
            return all.find("notifyd") != std::string::npos && all.find("--air-hub") != std::string::npos;
        },
        20s))
        << describe(started);
    for (const char* program : {"wardend", "kelpd", "skeind", "btcontroller", "Chipwright", "netstated"})
        EXPECT_NE(describe(started).find(program), std::string::npos) << program << "\n" << describe(started);
    // The phone is in use: unlocked since this boot, so saved passwords read.
    EXPECT_TRUE(waitFor([] { return tessel::lockvault::isUnlockedSinceBoot(); }, 20s));

    // Watched by pid, which is cheap: a scan of every process for its root
    // takes long on a loaded machine. A scan afterwards finds nothing new.
    ASSERT_EQ(::kill(-group_, SIGTERM), 0);
    EXPECT_TRUE(waitFor([&] { return std::none_of(started.begin(), started.end(), running); }, kStopBound))
        << describe(started);
    EXPECT_EQ(exitStatus(group_, 5s), 0);
    EXPECT_EQ(describe(processesOfThisRoot()), "");
    group_ = 0;

    const std::string launcher = readFile(tessel::paths::logDir() / "wardend.log");
    EXPECT_EQ(launcher.find("did not stop"), std::string::npos) << launcher;
    for (const char* label : {"com.corvex.server.bluetooth (pid ", "com.corvex.skeind (pid "}) {
        size_t at = launcher.rfind(label);
        ASSERT_NE(at, std::string::npos) << label;
        std::string line = launcher.substr(at, launcher.find('\n', at) - at);
        EXPECT_NE(line.find("exited with status 0"), std::string::npos) << line;
    }
    std::string said = readFile(output);
    EXPECT_EQ(said.find("System is up"), said.rfind("System is up")) << "said once";
}

// brisancetool's status, as the README shows it: brisanced answers it and
// reads the current network from skeind, which the run's policy lets it do,
// so skeind refuses nobody.
TEST_F(RunScriptsTest, TheStatusOfBrisancetoolIsAnsweredWithoutARefusal) {
    const fs::path output = testRoot() / "status.out";
    group_ = startScript(kScripts / "start-system.sh", output);
    ASSERT_TRUE(waitFor([&] { return readFile(output).find("System is up") != std::string::npos; }, 90s))
        << readFile(output);
    const fs::path skeindLog = tessel::paths::logDir() / "skeind.log";
    const tessel::testing::FileMark skeind(skeindLog);
    auto status = tessel::testing::HelperProcess::run("brisancetool", {"status"}, 60s);
    EXPECT_EQ(status.status, 0) << status.output;
    // brisanced is skeind's only client here (its name is a private value).
    EXPECT_TRUE(skeind.has("Creating client for \"")) << skeind.text();
    EXPECT_FALSE(skeind.has("has no entitlement")) << skeind.text();

    ASSERT_EQ(::kill(-group_, SIGTERM), 0);
    EXPECT_EQ(exitStatus(group_, 30s), 0);
    group_ = 0;
}

// kelptool as the README shows it: the run's headset is in range, found by
// its name, pairs with the number confirmed and is forgotten again.
TEST_F(RunScriptsTest, KelptoolFindsPairsAndUnpairsTheRunsHeadset) {
    const fs::path output = testRoot() / "headset.out";
    group_ = startScript(kScripts / "start-system.sh", output);
    ASSERT_TRUE(waitFor([&] { return readFile(output).find("System is up") != std::string::npos; }, 90s))
        << readFile(output);
    // The headset's stack comes up beside kelpd's: scan until it answers.
    tessel::testing::HelperProcess::Run scan{};
    EXPECT_TRUE(waitFor(
        [&] {
            scan = tessel::testing::HelperProcess::run("kelptool", {"scan", "10"}, 60s);
            return scan.output.find("00:1B:DC:0F:00:42 TesselHeadset") != std::string::npos;
        },
        90s))
        << scan.output;
    auto pair = tessel::testing::HelperProcess::run("kelptool", {"pair", "00:1B:DC:0F:00:42", "--yes"}, 120s);
    EXPECT_EQ(pair.status, 0) << pair.output;
    EXPECT_NE(pair.output.find("pair 00:1B:DC:0F:00:42: paired"), std::string::npos) << pair.output;
    auto unpair = tessel::testing::HelperProcess::run("kelptool", {"unpair", "00:1B:DC:0F:00:42"}, 60s);
    EXPECT_EQ(unpair.status, 0) << unpair.output;

    ASSERT_EQ(::kill(-group_, SIGTERM), 0);
    EXPECT_EQ(exitStatus(group_, 30s), 0);
    group_ = 0;
}

// The run's simulated driver plays the networks' address servers, as the
// diagnostics mode's does: joined, en0 gets an address and becomes the
// primary IPv4 interface once its lease's exchange is over, which
// brisancetool's status shows, and loses both when left.
TEST_F(RunScriptsTest, TheSystemGivesAJoinedInterfaceAnAddressAndMakesItPrimary) {
    const fs::path output = testRoot() / "lease.out";
    group_ = startScript(kScripts / "start-system.sh", output);
    ASSERT_TRUE(waitFor([&] { return readFile(output).find("System is up") != std::string::npos; }, 90s))
        << readFile(output);
    auto store = tessel::netstate::Session::create("run_tests");
    ASSERT_TRUE(store);
    const std::string key = tessel::netstate::networkGlobalEntityKey(tessel::netstate::kDomainState, "IPv4");
    const auto primary = [&]() -> std::string {
        auto value = store->copyValue(key);
        auto d = value ? tessel::prim::cast<tessel::prim::Dictionary>(value.value()) : nullptr;
        return d ? d->getString("PrimaryInterface").value_or("") : "";
    };
    EXPECT_EQ(primary(), "");
    auto join = tessel::testing::HelperProcess::run("skeintool", {"join", "TesselHome", "tessel-home-2026"}, 90s);
    ASSERT_EQ(join.status, 0) << join.output;
    EXPECT_TRUE(waitFor([&] { return primary() == "en0"; }, 30s)) << primary();
    auto status = tessel::testing::HelperProcess::run("brisancetool", {"status"}, 60s);
    EXPECT_EQ(status.status, 0) << status.output;
    // Whole lines: the Wi-Fi service's addresses and the primary ones.
    for (const char* line : {"\nIPv4 addresses: 192.168.64.10\n", "\nprimary IPv4 addresses: 192.168.64.10\n"})
        EXPECT_NE(status.output.find(line), std::string::npos) << line << "in\n" << status.output;
    const std::string interfaceKey =
        tessel::netstate::networkInterfaceEntityKey(tessel::netstate::kDomainState, "en0", "IPv4");
    auto leave = tessel::testing::HelperProcess::run("skeintool", {"leave"}, 60s);
    EXPECT_EQ(leave.status, 0) << leave.output;
    EXPECT_TRUE(waitFor([&] { return primary().empty(); }, 30s)) << primary();
    EXPECT_FALSE(store->copyValue(interfaceKey)) << "the address stays after the lease ended";

    ASSERT_EQ(::kill(-group_, SIGTERM), 0);
    EXPECT_EQ(exitStatus(group_, 30s), 0);
    group_ = 0;
}

TEST_F(RunScriptsTest, TheMailRunLeavesNothingRunning) {
    if (!fs::exists(tessel::paths::binDir() / "quillon_demo")) GTEST_SKIP() << "no mail application in this build";
    const fs::path output = testRoot() / "mail.out";
    group_ = startScript(kScripts / "run-mail.sh", output);
    EXPECT_EQ(exitStatus(group_, 300s), 0) << readFile(output);
    group_ = 0;
    EXPECT_TRUE(fs::exists(testRoot() / "quillon/first-screen.txt")) << readFile(output);
    // It says where each screen went, and leaves the view trees in their files.
    const std::string said = readFile(output);
    for (const char* screen : {"first-screen", "first-screen-swiped", "first-screen-edit", "mailboxes", "mailbox-list"}) {
        const std::string png = (testRoot() / "quillon" / (std::string(screen) + ".png")).string();
        EXPECT_NE(said.find(png), std::string::npos) << said;
        EXPECT_TRUE(fs::exists(png)) << png;
    }
    EXPECT_EQ(said.find("MFWindow frame="), std::string::npos) << said;
    // The VIP's message delivered while the application listened over IDLE
    // shows at the hub with its summary, the VIP subsection, two actions and
    // a sound.
    const std::string shown = readFile(testRoot() / "quillon" / "notification.txt");
    EXPECT_NE(said.find((testRoot() / "quillon" / "notification.txt").string()), std::string::npos) << said;
    for (const char* line : {"sender: Dana Partner\n", "subject: Lunch on Friday?\n",
                             "summary: Shall we meet at the corner place at noon? I booked a table for two.\n",
                             "bulletin-subsection.VIP", "actions: MFMailBulletinSwipeActionTrash",
                             " MFMailBulletinSwipeActionRead", "sound: tone alert type"})
        EXPECT_NE(shown.find(line), std::string::npos) << line << " in\n" << shown;
    // Each extension's host ran it against the running application, and the
    // plug-in's scheduled fetch reached it.
    for (const char* file : {"notification-content.png", "widget.png", "search-index.txt", "cache-purge.txt",
                             "storage-usage.txt", "compose-service.png", "user-event-agent.txt"}) {
        const std::string recorded = (testRoot() / "quillon" / file).string();
        EXPECT_NE(said.find("extensions: " + recorded), std::string::npos) << said;
        EXPECT_TRUE(fs::exists(recorded)) << recorded;
    }
    EXPECT_NE(readFile(testRoot() / "quillon" / "widget.txt").find("VIPs shown: 1\n"), std::string::npos);
    EXPECT_NE(readFile(testRoot() / "quillon" / "user-event-agent.txt")
                  .find("Quillon: #Autofetch MFMailUserEventAgent request fetch with type "),
              std::string::npos);
    EXPECT_TRUE(waitFor([] { return processesOfThisRoot().empty(); }, 10s)) << describe(processesOfThisRoot());
}

// The mail run's two commands a person types: a search of the fixture
// library, and a message sent through a local Postfix into Dovecot's inbox;
// each leaves nothing running.
TEST_F(RunScriptsTest, TheMailRunSearchesTheLibraryAndSendsThroughPostfix) {
    if (!fs::exists(tessel::paths::binDir() / "quillon_demo")) GTEST_SKIP() << "no mail application in this build";
    struct Case {
        const char* what;
        std::vector<std::string> args;
        std::vector<std::string> said;
    } const cases[] = {
        {"search", {"search", "dana"},
         {"\"Dana Partner\" <dana@partner.example>  Contract draft for review  (INBOX)\n", " found for \"dana\"\n"}},
        {"search for nothing", {"search", "zebrafinch"}, {"0 messages found for \"zebrafinch\"\n"}},
        {"send", {"send", "kim@example.com", "Minutes", "The minutes are attached."},
         {"sent: Delivered\n", "delivered to kim@example.com: "}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const fs::path output = testRoot() / "mail-command.out";
        group_ = startScript(kScripts / "run-mail.sh", output, c.args);
        EXPECT_EQ(exitStatus(group_, 120s), 0) << readFile(output);
        group_ = 0;
        const std::string said = readFile(output);
        for (const auto& line : c.said) EXPECT_NE(said.find(line), std::string::npos) << line << " in\n" << said;
        if (c.args.front() == "send") {
            // The file Postfix delivered holds the message as sent.
            const size_t at = said.find("delivered to kim@example.com: ");
            ASSERT_NE(at, std::string::npos) << said;
            const size_t from = at + std::string("delivered to kim@example.com: ").size();
            const std::string delivered = readFile(said.substr(from, said.find('\n', from) - from));
            EXPECT_NE(delivered.find("\nSubject: Minutes"), std::string::npos) << delivered;
            EXPECT_NE(delivered.find("The minutes are attached."), std::string::npos) << delivered;
        }
        EXPECT_TRUE(waitFor([] { return processesOfThisRoot().empty(); }, 10s)) << describe(processesOfThisRoot());
    }
}

TEST_F(RunScriptsTest, ASecondMailRunOnTheSameRootDrawsTheSameScreens) {
    if (!fs::exists(tessel::paths::binDir() / "quillon_demo")) GTEST_SKIP() << "no mail application in this build";
    // The screens whose view trees a run leaves, among them the compose
    // cards, which a launch brings back from the run before.
    const char* const screens[] = {"first-screen", "mailboxes", "mailbox-list", "conversation", "cards", "cards-overview"};
    std::vector<std::string> first;
    for (int run = 0; run < 2; ++run) {
        SCOPED_TRACE(run == 0 ? "first run" : "second run");
        const fs::path output = testRoot() / ("mail-" + std::to_string(run) + ".out");
        group_ = startScript(kScripts / "run-mail.sh", output);
        ASSERT_EQ(exitStatus(group_, 300s), 0) << readFile(output);
        group_ = 0;
        for (size_t i = 0; i < std::size(screens); ++i) {
            const std::string tree = readFile(testRoot() / "quillon" / (std::string(screens[i]) + ".txt"));
            ASSERT_FALSE(tree.empty()) << screens[i];
            if (run == 0) first.push_back(tree);
            else EXPECT_EQ(tree, first[i]) << screens[i] << " differs on the used root";
        }
        EXPECT_TRUE(waitFor([] { return processesOfThisRoot().empty(); }, 10s)) << describe(processesOfThisRoot());
    }
}

// The system, then the diagnostics mode, then the system again, on one
// root: the diagnostics mode starts only what it needs (not the Bluetooth
// daemon and its controller the system left described there), and each
// run's clients are let in by the entitlement policy it writes.
TEST_F(RunScriptsTest, TheSystemAndTheDiagnosticsModeTakeTurnsOnOneRoot) {
    for (const char* program : {"Gantry", "reardeckhost", "Gantrystart.so", "gantry_diagnostics_app"})
        if (!fs::exists(tessel::paths::binDir() / program)) GTEST_SKIP() << "no " << program << " in this build";
    const fs::path policy = testRoot() / "System/Library/Security/entitlements.plist";
    const auto lets = [&](const char* program) {
        return readFile(policy).find("<key>" + (tessel::paths::binDir() / program).string() + "</key>") !=
               std::string::npos;
    };
    // Starts `script`, waits for `line` in its output, checks the
    // processes then and stops it with SIGTERM to its group.
    const auto runUntil = [&](const char* script, const char* line, const std::function<void()>& check) {
        SCOPED_TRACE(script);
        const fs::path output = testRoot() / (std::string(script) + ".out");
        group_ = startScript(kScripts / script, output);
        ASSERT_TRUE(waitFor([&] { return readFile(output).find(line) != std::string::npos; }, 90s)) << readFile(output);
        check();
        ASSERT_EQ(::kill(-group_, SIGTERM), 0);
        exitStatus(group_, 20s);
        group_ = 0;
        EXPECT_TRUE(waitFor([] { return processesOfThisRoot().empty(); }, 20s)) << describe(processesOfThisRoot());
    };
    const auto systemRun = [&] {
        runUntil("start-system.sh", "System is up", [&] {
            EXPECT_TRUE(lets("skeintool"));
            EXPECT_TRUE(lets("brisancetool"));
            EXPECT_TRUE(lets("kelptool"));
        });
    };
    systemRun();
    runUntil("run-diagmode.sh", "Screens:", [&] {
        // Jobs kept alive start as the launcher starts, before skeind has
        // published its manager: whatever would run runs by now.
        std::string all;
        EXPECT_TRUE(waitFor(
            [&] {
                all = describe(processesOfThisRoot());
                return all.find("reardeckhost") != std::string::npos && all.find("wifidriver") != std::string::npos;
            },
            30s))
            << all;
        for (const char* program : {"kelpd", "btcontroller", "Chipwright", "driftpaird", "hailcastd", "kelp_remote_device"})
            EXPECT_EQ(all.find(program), std::string::npos) << program << " runs in the diagnostics mode:\n" << all;
        EXPECT_TRUE(lets("Gantry"));
    });
    systemRun();
}

// A picture run that fails says why where its caller sees it, not only
// in the application's log.
TEST_F(RunScriptsTest, AFailedPictureRunSaysWhyOnStandardError) {
    if (!fs::exists(tessel::paths::binDir() / "quillon_demo")) GTEST_SKIP() << "no mail application in this build";
    ASSERT_TRUE(tessel::lockvault::setLockState(tessel::lockvault::kLockStateUnlocked));
    const fs::path missing = testRoot() / "no-such-directory" / "first-screen";
    const auto run = tessel::testing::HelperProcess::run("Quillon", {"--dump-screen", missing.string()}, 120s);
    EXPECT_EQ(run.status, 1) << run.output;
    EXPECT_NE(run.output.find("Quillon: --dump-screen: could not write " + missing.string() + ".txt"), std::string::npos)
        << run.output;
}

// A client run with no system up starts the notification hub detached, and
// it stays for the root; `./run.sh stop` ends it and names it.
TEST_F(RunScriptsTest, StopEndsTheHubsAClientStartedAndNamesThem) {
    ASSERT_TRUE(tessel::lockvault::setLockState(tessel::lockvault::kLockStateUnlocked));
    const auto hubs = [] {
        size_t n = 0;
        for (pid_t p : processesOfThisRoot())
            if (commandOf(p).find("notifyd") != std::string::npos) ++n;
        return n;
    };
    ASSERT_TRUE(waitFor([&] { return hubs() > 0; }, 15s)) << "the client started no hub";
    const auto run = tessel::testing::HelperProcess::run((kScripts.parent_path() / "run.sh").string(), {"stop"}, 60s);
    EXPECT_EQ(run.status, 0) << run.output;
    EXPECT_NE(run.output.find("stopped notifyd (pid "), std::string::npos) << run.output;
    EXPECT_TRUE(waitFor([&] { return processesOfThisRoot().empty(); }, kStopBound))
        << describe(processesOfThisRoot());
}

// Both mail programs print their usage on --help and end; a mistyped
// argument is refused with the usage rather than run on (or crash).
TEST_F(RunScriptsTest, TheMailProgramsAnswerHelpAndRefuseBadArguments) {
    if (!fs::exists(tessel::paths::binDir() / "quillon_demo")) GTEST_SKIP() << "no mail application in this build";
    // Quillon reads its arguments before anything else, an unlocked phone
    // or not; unlocked, a refused argument cannot be the lock's doing.
    ASSERT_TRUE(tessel::lockvault::setLockState(tessel::lockvault::kLockStateUnlocked));
    struct Case {
        const char* program;
        std::vector<std::string> args;
        bool ok;
    } const cases[] = {
        {"Quillon", {"--help"}, true},
        {"Quillon", {"--dump-screnn", "x"}, false},
        {"Quillon", {"--dump-screen"}, false},
        {"quillon_demo", {"--help"}, true},
        {"quillon_demo", {"--bogus"}, false},
        {"quillon_demo", {"a", "b"}, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.program) + " " + c.args.front());
        const auto run = tessel::testing::HelperProcess::run(c.program, c.args, 30s);
        if (c.ok) EXPECT_EQ(run.status, 0) << run.output;
        else EXPECT_GT(run.status, 0) << run.output;
        EXPECT_NE(run.output.find("usage: " + std::string(c.program)), std::string::npos) << run.output;
    }
}

} // namespace
