// The launcher: launch descriptions, on-demand and keep-alive jobs, check-in
// rules, names checked in on the fly, and the control protocol's bounds.
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <functional>
#include <memory>
#include <sstream>
#include <thread>

#include "platform/base/paths.h"
#include "platform/base/unix_socket.h"
#include "platform/base/process.h"
#include "platform/primlib/plist.h"
#include "platform/testing/testing.h"
#include "platform/warden/launcher.h"
#include "platform/warden/protocol.h"
#include "platform/warden/warden.h"

namespace tessel::warden {
namespace {
namespace fs = std::filesystem;
using namespace std::chrono_literals;
using tessel::testing::testRoot;
using tessel::testing::waitFor;

// Generous: the suites run in parallel under sanitizers.
constexpr auto kLong = 20s;

prim::Ref<prim::Dictionary> job(const std::string& label, std::vector<std::string> args,
                                std::vector<std::string> services = {}, bool keepAlive = false,
                                bool runAtLoad = false) {
    auto d = prim::Dictionary::make();
    d->set("Label", label);
    d->set("Program", "warden_test_service");
    auto a = prim::Array::make();
    a->append("warden_test_service");
    for (auto& s : args) a->append(s);
    d->set("ProgramArguments", a);
    if (!services.empty()) {
        auto m = prim::Dictionary::make();
        for (auto& s : services) m->set(s, true);
        d->set("MachServices", m);
    }
    if (keepAlive) d->set("KeepAlive", true);
    if (runAtLoad) d->set("RunAtLoad", true);
    return d;
}

fs::path daemonsDir() {
    fs::path d = testRoot() / "System/Library/LaunchDaemons";
    fs::create_directories(d);
    return d;
}

void declare(const prim::Ref<prim::Dictionary>& d, const fs::path& dir = daemonsDir(), std::string file = {}) {
    if (file.empty()) file = d->getString("Label").value_or("unnamed");
    ASSERT_TRUE(prim::writePlistFile(dir / (file + ".plist"), *d, prim::PlistFormat::XML).ok());
}

std::string logPath(const std::string& name) { return (testRoot() / (name + ".starts")).string(); }

// The starts a helper noted: (pid, status) per line.
std::vector<std::pair<pid_t, int>> starts(const std::string& log) {
    std::vector<std::pair<pid_t, int>> out;
    std::istringstream in(tessel::testing::readFile(log));
    pid_t pid;
    int st;
    while (in >> pid >> st) out.emplace_back(pid, st);
    return out;
}

pid_t launcherPid() {
    std::ifstream in(paths::runDir() / "warden.pid");
    pid_t pid = 0;
    in >> pid;
    return pid;
}

std::string exchange(int fd, const std::string& text) {
    if (::send(fd, text.data(), text.size(), MSG_NOSIGNAL) != ssize_t(text.size())) return "send failed";
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, int(std::chrono::milliseconds(kLong).count())) != 1) return "no answer";
    char buf[512];
    ssize_t n = ::recv(fd, buf, sizeof buf, 0);
    return n > 0 ? std::string(buf, size_t(n)) : "closed";
}

// A process the test starts and ends itself.
class Child {
public:
    explicit Child(std::vector<std::string> args) {
        std::string program = paths::program("warden_test_service").string();
        args.insert(args.begin(), program);
        pid_ = ::fork();
        if (pid_ == 0) {
            std::vector<char*> argv;
            for (auto& a : args) argv.push_back(a.data());
            argv.push_back(nullptr);
            ::execv(program.c_str(), argv.data());
            ::_exit(127);
        }
    }
    ~Child() { stop(); }
    void stop() {
        if (pid_ <= 0) return;
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, nullptr, 0);
        pid_ = 0;
    }
    pid_t pid() const { return pid_; }

private:
    pid_t pid_ = 0;
};

// ---------------------------------------------------------------- descriptions

TEST(LaunchDescriptionTest, ParsesTheKeysAndRefusesUnusableOnes) {
    fs::path dir = testRoot() / "parse";
    fs::create_directories(dir);
    auto full = job("com.test.full", {"serve", "x"}, {"com.test.a", "com.test.b"}, true, true);
    auto env = prim::Dictionary::make();
    env->set("FOO", "bar");
    full->set("EnvironmentVariables", env);
    full->set("UserName", "nobody");
    auto services = full->getDict("MachServices");
    services->set("com.test.off", false);
    declare(full, dir);

    launcher::JobSpec j;
    std::string error;
    ASSERT_TRUE(launcher::parseJob(dir / "com.test.full.plist", &j, &error)) << error;
    EXPECT_EQ(j.label, "com.test.full");
    EXPECT_EQ(j.program, paths::program("warden_test_service"));
    EXPECT_EQ(j.arguments, (std::vector<std::string>{"warden_test_service", "serve", "x"}));
    EXPECT_EQ(j.services, (std::vector<std::string>{"com.test.a", "com.test.b"}));
    ASSERT_EQ(j.environment.size(), 1u);
    EXPECT_EQ(j.environment[0], (std::pair<std::string, std::string>{"FOO", "bar"}));
    EXPECT_TRUE(j.keepAlive);
    EXPECT_TRUE(j.runAtLoad);

    struct Case {
        const char* what;
        std::function<void(prim::Dictionary&)> spoil;
    };
    const Case bad[] = {
        {"no label", [](prim::Dictionary& d) { d.remove("Label"); }},
        {"relative program", [](prim::Dictionary& d) { d.set("Program", "bin/x"); }},
        {"no program at all",
         [](prim::Dictionary& d) {
             d.remove("Program");
             d.remove("ProgramArguments");
         }},
        {"argument that is not text", [](prim::Dictionary& d) { d.getArray("ProgramArguments")->append(5); }},
        {"service name with a slash", [](prim::Dictionary& d) { d.getDict("MachServices")->set("a/b", true); }},
        {"environment value that is not text",
         [](prim::Dictionary& d) {
             auto e = prim::Dictionary::make();
             e->set("X", 1);
             d.set("EnvironmentVariables", e);
         }},
    };
    for (const auto& c : bad) {
        auto d = job("com.test.bad", {"exit", "x"}, {"com.test.c"});
        c.spoil(*d);
        declare(d, dir, "com.test.bad");
        EXPECT_FALSE(launcher::parseJob(dir / "com.test.bad.plist", &j, &error)) << c.what;
    }
    std::ofstream(dir / "garbage.plist") << "not a property list";
    EXPECT_FALSE(launcher::parseJob(dir / "garbage.plist", &j, &error));
    // A bare ProgramArguments[0] names the program too.
    auto bare = job("com.test.bare", {"exit", "x"});
    bare->remove("Program");
    declare(bare, dir);
    ASSERT_TRUE(launcher::parseJob(dir / "com.test.bare.plist", &j, &error)) << error;
    EXPECT_EQ(j.program, paths::program("warden_test_service"));
}

TEST(LaunchDescriptionTest, EarlierDirectoriesWinNamesAndLabels) {
    fs::path root = testRoot() / "root", shipped = testRoot() / "shipped";
    fs::create_directories(root);
    fs::create_directories(shipped);
    declare(job("com.test.mine", {"exit", "x"}, {"com.test.shared"}), root);
    declare(job("com.test.theirs", {"exit", "x"}, {"com.test.shared", "com.test.only"}), shipped);
    declare(job("com.test.mine", {"sleep", "x"}, {"com.test.other"}), shipped);
    auto jobs = launcher::loadJobs({root, shipped, testRoot() / "missing"});
    ASSERT_EQ(jobs.size(), 2u);
    EXPECT_EQ(jobs[0].label, "com.test.mine");
    EXPECT_EQ(jobs[0].services, (std::vector<std::string>{"com.test.shared"}));
    EXPECT_EQ(jobs[1].label, "com.test.theirs");
    EXPECT_EQ(jobs[1].services, (std::vector<std::string>{"com.test.only"}));
}

TEST(LaunchDescriptionTest, DescendantsOfAProcess) {
    EXPECT_TRUE(launcher::isSelfOrDescendant(::getpid(), ::getpid()));
    EXPECT_TRUE(launcher::isSelfOrDescendant(::getpid(), ::getppid()));
    EXPECT_FALSE(launcher::isSelfOrDescendant(::getppid(), ::getpid()));
    Child c({"sleep", logPath("descendant")});
    EXPECT_TRUE(launcher::isSelfOrDescendant(c.pid(), ::getpid()));
    EXPECT_FALSE(launcher::isSelfOrDescendant(::getpid(), c.pid()));
}

// ---------------------------------------------------------------- jobs

// wardend reads the launch descriptions once, when it starts, and the one a
// case starts on demand would outlive it: each case ends it, with its jobs,
// and takes its descriptions away, so that the next starts a launcher of
// its own that sees only its own jobs.
class LauncherTest : public ::testing::Test {
protected:
    void TearDown() override {
        EXPECT_TRUE(tessel::testing::stopLauncher(kLong)) << "the case's launcher did not end";
        std::error_code ec;
        fs::remove_all(testRoot() / "System/Library/LaunchDaemons", ec);
    }
};

TEST_F(LauncherTest, AnOnDemandServiceStartsAtItsFirstConnection) {
    declare(job("com.test.ondemand", {"serve", "com.test.echo", logPath("echo")}, {"com.test.echo"}));
    EXPECT_EQ(lookUp("com.test.echo"), kSuccess);
    EXPECT_EQ(isRunning("com.test.echo"), kUnknownService) << "declared, but nobody holds it";
    std::this_thread::sleep_for(200ms);
    EXPECT_TRUE(starts(logPath("echo")).empty()) << "not started by a look-up alone";
    UniqueFd c;
    ASSERT_EQ(connect("com.test.echo", &c), kSuccess);
    // Sent before the service runs: it waits in the backlog.
    EXPECT_EQ(exchange(c.get(), "first"), "pong:first");
    EXPECT_EQ(isRunning("com.test.echo"), kSuccess);
    UniqueFd c2;
    ASSERT_EQ(connect("com.test.echo", &c2), kSuccess);
    EXPECT_EQ(exchange(c2.get(), "second"), "pong:second");
    auto s = starts(logPath("echo"));
    ASSERT_EQ(s.size(), 1u);
    EXPECT_EQ(s[0].second, kSuccess);
    // Its output goes to the label's file.
    EXPECT_TRUE(fs::exists(paths::logDir() / "com.test.ondemand.out"));
}

TEST_F(LauncherTest, AServiceThatExitsIsStartedAgainByTheNextConnection) {
    declare(job("com.test.again", {"serve", "com.test.again", logPath("again")}, {"com.test.again"}));
    UniqueFd c;
    ASSERT_EQ(connect("com.test.again", &c), kSuccess);
    ASSERT_EQ(exchange(c.get(), "a"), "pong:a");
    pid_t first = starts(logPath("again")).at(0).first;
    // Even the connection that started it sees the service, not wardend.
    ASSERT_TRUE(net::peerCredentials(c.get()));
    EXPECT_EQ(net::peerCredentials(c.get())->pid, first);
    ::kill(first, SIGKILL);
    // Depending on how far the kernel got with the kill, the send fails or the read sees the end.
    std::string after = exchange(c.get(), "b");
    EXPECT_TRUE(after == "closed" || after == "send failed") << "the connection died with its server: " << after;
    ASSERT_EQ(connect("com.test.again", &c), kSuccess);
    EXPECT_EQ(exchange(c.get(), "c"), "pong:c");
    auto s = starts(logPath("again"));
    ASSERT_EQ(s.size(), 2u);
    EXPECT_NE(s[1].first, first);
    EXPECT_EQ(net::peerCredentials(c.get())->pid, s[1].first) << "never the dead owner's identity";
}

// A connection still waiting in the backlog when its owner dies ends with
// it, like those it had accepted: it is not handed to the next owner, who
// never saw what came before. Its client hears at once and connects again.
TEST_F(LauncherTest, AConnectionWaitingForAnOwnerThatDiesEndsWithIt) {
    declare(job("com.test.backlog", {"hold", "com.test.backlog", logPath("backlog")}, {"com.test.backlog"}, true));
    UniqueFd c;
    ASSERT_EQ(connect("com.test.backlog", &c), kSuccess);
    // The connection is made once the job runs; its line in the log may
    // come a moment later.
    ASSERT_TRUE(waitFor([&] { return !starts(logPath("backlog")).empty(); }, kLong));
    const pid_t first = starts(logPath("backlog")).at(0).first;
    ASSERT_EQ(net::peerCredentials(c.get())->pid, first);
    ASSERT_EQ(::send(c.get(), "hello", 5, MSG_NOSIGNAL), 5); // waits in the never-accepted connection
    ASSERT_EQ(::kill(first, SIGKILL), 0);
    pollfd p{c.get(), POLLIN, 0};
    ASSERT_EQ(::poll(&p, 1, 5000), 1) << "the connection outlived its owner";
    char buf[16];
    EXPECT_LE(::recv(c.get(), buf, sizeof buf, MSG_DONTWAIT), 0);
    // The restarted owner serves new connections.
    ASSERT_TRUE(waitFor([&] { return starts(logPath("backlog")).size() >= 2; }, kLong));
    UniqueFd again;
    ASSERT_EQ(connect("com.test.backlog", &again), kSuccess);
    EXPECT_EQ(net::peerCredentials(again.get())->pid, starts(logPath("backlog")).at(1).first);
}

TEST_F(LauncherTest, AKeepAliveJobIsRestartedWheneverItExits) {
    declare(job("com.test.keepalive", {"exit", logPath("keepalive")}, {}, true));
    EXPECT_EQ(lookUp("com.test.nothing"), kUnknownService); // starts wardend
    ASSERT_TRUE(waitFor([&] { return starts(logPath("keepalive")).size() >= 3; }, kLong));
    auto s = starts(logPath("keepalive"));
    EXPECT_NE(s[0].first, s[1].first);
    EXPECT_NE(s[1].first, s[2].first);
}

TEST_F(LauncherTest, ARunAtLoadJobStartsWithTheLauncherAndStopsWithIt) {
    declare(job("com.test.atload", {"sleep", logPath("atload")}, {}, false, true));
    EXPECT_EQ(lookUp("com.test.nothing"), kUnknownService);
    ASSERT_TRUE(waitFor([&] { return starts(logPath("atload")).size() == 1; }, kLong));
    pid_t child = starts(logPath("atload"))[0].first;
    pid_t launcher = launcherPid();
    ASSERT_GT(launcher, 0);
    ASSERT_EQ(::kill(launcher, SIGTERM), 0);
    EXPECT_TRUE(waitFor([&] { return !process::isAlive(child); }, kLong)) << "the job outlived wardend";
    EXPECT_TRUE(waitFor([&] { return !process::isAlive(launcher); }, kLong));
    // The next call brings a new wardend up, which starts the job again.
    EXPECT_EQ(lookUp("com.test.nothing"), kUnknownService);
    EXPECT_TRUE(waitFor([&] { return starts(logPath("atload")).size() == 2; }, kLong));
}

TEST_F(LauncherTest, OnlyTheJobMayCheckInItsNames) {
    declare(job("com.test.owned", {"serve", "com.test.owned", logPath("owned")}, {"com.test.owned"}));
    UniqueFd l;
    EXPECT_EQ(checkIn("com.test.owned", &l), kNotPrivileged);
    EXPECT_FALSE(l);
    UniqueFd c;
    ASSERT_EQ(connect("com.test.owned", &c), kSuccess);
    EXPECT_EQ(exchange(c.get(), "x"), "pong:x");
    EXPECT_EQ(checkIn("com.test.owned", &l), kNotPrivileged) << "also while the job runs";
}

// ---------------------------------------------------------------- names on the fly

TEST_F(LauncherTest, NamesCheckedInOnTheFlyBelongToTheirHolderWhileItLives) {
    Child holder({"hold", "com.test.dynamic", logPath("holder")});
    ASSERT_TRUE(waitFor([&] { return starts(logPath("holder")).size() == 1; }, kLong));
    EXPECT_EQ(starts(logPath("holder"))[0].second, kSuccess);
    EXPECT_EQ(lookUp("com.test.dynamic"), kSuccess);
    EXPECT_EQ(isRunning("com.test.dynamic"), kSuccess);
    EXPECT_EQ(isRunning("com.test.nobody"), kUnknownService);
    UniqueFd l;
    EXPECT_EQ(checkIn("com.test.dynamic", &l), kNameInUse);
    holder.stop();
    ASSERT_TRUE(waitFor([&] { return lookUp("com.test.dynamic") == kUnknownService; }, kLong));
    EXPECT_EQ(isRunning("com.test.dynamic"), kUnknownService);
    ASSERT_EQ(checkIn("com.test.dynamic", &l), kSuccess);
    UniqueFd c;
    ASSERT_EQ(connect("com.test.dynamic", &c), kSuccess);
    // The connection waits on our listener.
    pollfd p{l.get(), POLLIN, 0};
    EXPECT_EQ(::poll(&p, 1, 5000), 1);
}

TEST_F(LauncherTest, NamesAreBounded) {
    const std::string longest(kMaxNameLength, 'n'), tooLong(kMaxNameLength + 1, 'n');
    for (const std::string& bad : {std::string(), tooLong, std::string("a/b"), std::string(".."),
                                   std::string("a\0b", 3)}) {
        UniqueFd fd;
        EXPECT_EQ(checkIn(bad, &fd), kBadName);
        EXPECT_EQ(lookUp(bad), kBadName);
        EXPECT_EQ(connect(bad, &fd), kBadName);
    }
    UniqueFd l, c;
    ASSERT_EQ(checkIn(longest, &l), kSuccess);
    ASSERT_EQ(connect(longest, &c), kSuccess);
    EXPECT_EQ(lookUp("~short"), kUnknownService);
}

TEST_F(LauncherTest, MalformedControlRequestsCloseTheirConnection) {
    EXPECT_EQ(lookUp("com.test.nothing"), kUnknownService);
    const std::vector<std::string> bad = {
        "x",
        std::string(12, '\0'),
        std::string(detail::kMaxRequestSize + 10, 'a'),
    };
    for (const auto& packet : bad) {
        UniqueFd fd = detail::connectSeqpacket(detail::controlSocketPath());
        ASSERT_TRUE(fd);
        EXPECT_EQ(exchange(fd.get(), packet), "closed");
    }
    // A request whose name length disagrees with the packet.
    detail::RequestHeader h{detail::kMagic, detail::kOpLookUp, 50};
    std::string packet(reinterpret_cast<const char*>(&h), sizeof h);
    packet += "short";
    UniqueFd fd = detail::connectSeqpacket(detail::controlSocketPath());
    EXPECT_EQ(exchange(fd.get(), packet), "closed");
    // A request of no known kind is not taken for a check-in.
    fd = detail::connectSeqpacket(detail::controlSocketPath());
    ASSERT_TRUE(fd);
    EXPECT_EQ(exchange(fd.get(), detail::encodeRequest(detail::Op(9), "com.test.unknownop")), "closed");
    EXPECT_EQ(lookUp("com.test.unknownop"), kUnknownService);
    EXPECT_EQ(lookUp("com.test.nothing"), kUnknownService) << "wardend still answers";
}

// Long names are reached under a short alias; a name spelled like that
// alias is a name of its own and never reaches the long-named service.
TEST_F(LauncherTest, ANameSpelledLikeAnotherNamesAliasIsItsOwn) {
    const std::string longName(100, 'l');
    UniqueFd listener;
    ASSERT_EQ(checkIn(longName, &listener), kSuccess);
    UniqueFd c;
    ASSERT_EQ(connect(longName, &c), kSuccess);
    const std::string alias = detail::serviceSocketName(longName);
    ASSERT_EQ(alias[0], '~');
    EXPECT_EQ(lookUp(alias), kUnknownService);
    UniqueFd other;
    EXPECT_NE(connect(alias, &other), kSuccess);
    EXPECT_FALSE(other);
}

TEST_F(LauncherTest, ALauncherEndsWhenItsRootGoesAway) {
    fs::path sub = testRoot() / "subroot";
    fs::create_directories(sub);
    pid_t child = ::fork();
    if (child == 0) {
        ::setenv("TESSEL_ROOT", sub.c_str(), 1);
        std::string program = paths::program("wardend").string();
        ::execl(program.c_str(), program.c_str(), "--foreground", nullptr);
        ::_exit(127);
    }
    ASSERT_TRUE(waitFor([&] { return fs::exists(sub / "var/run/warden.sock"); }, kLong));
    // wardend may be writing its log while the tree goes: try again until it is gone.
    EXPECT_TRUE(waitFor([&] {
        std::error_code ec;
        fs::remove_all(sub, ec);
        return !ec;
    }, kLong));
    int status = 0;
    EXPECT_TRUE(waitFor([&] { return ::waitpid(child, &status, WNOHANG) == child; }, kLong));
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    EXPECT_FALSE(fs::exists(sub)) << "nothing was made again below the old root";
}

// A launcher ends on SIGTERM long before whoever adopted it reaps it (init
// may take seconds): a test stopping it waits for the end, not the reaping.
TEST_F(LauncherTest, StoppingTheLauncherWaitsForItsEndNotForItsReaping) {
    pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        std::string program = paths::program("wardend").string();
        ::execl(program.c_str(), program.c_str(), "--foreground", nullptr);
        ::_exit(127);
    }
    ASSERT_TRUE(waitFor([&] { return launcherPid() == child; }, kLong));
    EXPECT_TRUE(tessel::testing::stopLauncher(kLong));
    // Ended, and still there to be reaped: a signal of 0 finds it alive.
    EXPECT_EQ(::kill(child, 0), 0);
    int status = 0;
    EXPECT_EQ(::waitpid(child, &status, WNOHANG), child) << "stopLauncher came back before wardend ended";
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    EXPECT_TRUE(tessel::testing::stopLauncher(kLong)) << "none left is none to stop";
}

// A test that dies (a sanitizer report, CTest's time-out) leaves its root
// behind; the launcher it started on demand, and that one's jobs, end with
// it all the same.
TEST_F(LauncherTest, ALauncherStartedOnDemandEndsWithTheTestThatStartedIt) {
    const fs::path sub = testRoot() / "owned-root";
    const fs::path jobs = sub / "System/Library/LaunchDaemons";
    fs::create_directories(jobs);
    const std::string log = (sub / "atload.starts").string();
    declare(job("com.test.owned-atload", {"sleep", log}, {}, false, true), jobs);
    pid_t owner = ::fork();
    ASSERT_GE(owner, 0);
    if (owner == 0) {
        ::setenv("TESSEL_ROOT", sub.c_str(), 1);
        ::setenv(process::kTestOwnerVariable, std::to_string(::getpid()).c_str(), 1);
        paths::setRootForTesting(sub);
        const bool started = lookUp("com.test.nothing") == kUnknownService &&
                             waitFor([&] { return starts(log).size() == 1; }, kLong);
        if (!started) ::_exit(1);
        ::kill(::getpid(), SIGKILL); // as CTest ends a test at its time-out
        ::_exit(2);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(owner, &status, 0), owner);
    ASSERT_TRUE(WIFSIGNALED(status)) << "the owner could not start the launcher and its job";
    std::ifstream in(sub / "var/run/warden.pid");
    pid_t launcher = 0;
    in >> launcher;
    ASSERT_GT(launcher, 0);
    const pid_t sleeper = starts(log).at(0).first;
    EXPECT_TRUE(waitFor([&] { return !process::isRunning(launcher); }, kLong)) << "wardend outlived its test";
    EXPECT_TRUE(waitFor([&] { return !process::isRunning(sleeper); }, kLong)) << "the job outlived its test";
    EXPECT_TRUE(fs::exists(sub)) << "the root stays for whoever looks at what the test left";
}

// A wardend started while an old one still holds the root (it is ending)
// leaves at once; the caller starts another rather than waiting out its
// time for one that is gone.
TEST_F(LauncherTest, ALauncherThatLeftBecauseAnOldOneHeldTheRootIsStartedAgain) {
    const fs::path sub = testRoot() / "held-root";
    fs::create_directories(sub / "System/Library/LaunchDaemons");
    pid_t owner = ::fork();
    ASSERT_GE(owner, 0);
    if (owner == 0) {
        ::setenv("TESSEL_ROOT", sub.c_str(), 1);
        ::setenv(process::kTestOwnerVariable, std::to_string(::getpid()).c_str(), 1);
        paths::setRootForTesting(sub);
        fs::create_directories(detail::instanceLockPath().parent_path());
        // The old launcher's lock, let go a moment after the first start.
        auto held = std::make_shared<UniqueFd>(process::tryLockFile(detail::instanceLockPath()));
        if (!*held) ::_exit(3);
        std::thread release([held] {
            std::this_thread::sleep_for(1500ms);
            held->reset();
        });
        const Status status = lookUp("com.test.nothing");
        release.join();
        ::_exit(status == kUnknownService ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(owner, &status, 0), owner);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << "no launcher answered after the old one let the root go";
    std::ifstream in(sub / "var/run/warden.pid");
    pid_t launcher = 0;
    in >> launcher;
    if (launcher > 0) EXPECT_TRUE(waitFor([&] { return !process::isRunning(launcher); }, kLong));
}

} // namespace
} // namespace tessel::warden
