// The dns-sd stand-in: its lines as the platform's tool lays them out, the
// registry of live registrants, and a registration's life.
#include "platform/systools/systools_service_discovery.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fcntl.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <sstream>
#include <utility>

#include "platform/base/paths.h"
#include "platform/systools/systools.h"
#include "platform/testing/testing.h"

extern char** environ;

namespace tessel::systools {
namespace {

namespace fs = std::filesystem;

std::vector<std::string> fields(const std::string& line) {
    std::istringstream in(line);
    std::vector<std::string> out;
    for (std::string f; in >> f;) out.push_back(f);
    return out;
}

TEST(ServiceDiscoveryLines, BrowseLinesHaveSevenFieldsBeforeTheName) {
    ServiceRegistration r;
    r.type = "_quayside._tcp";
    r.instance = "Kitchen-Base";
    const auto added = fields(serviceDiscoveryBrowseLine(true, true, r));
    ASSERT_EQ(added.size(), 7u);
    EXPECT_EQ(added[1], "Add");
    EXPECT_EQ(added[2], "3") << "add, more coming";
    EXPECT_EQ(added[4], "local.");
    EXPECT_EQ(added[5], "_quayside._tcp.");
    EXPECT_EQ(added[6], "Kitchen-Base");
    const auto removed = fields(serviceDiscoveryBrowseLine(false, false, r));
    EXPECT_EQ(removed[1], "Rmv");
    EXPECT_EQ(removed[2], "0");
    r.instance = "Living Room";
    EXPECT_EQ(fields(serviceDiscoveryBrowseLine(true, false, r)).size(), 8u);

    r.host = "box.local.";
    r.port = 5009;
    r.txt = {"model=Q1", "v=2"};
    const std::string lookup = serviceDiscoveryLookupText(r);
    EXPECT_NE(lookup.find("  Living Room._quayside._tcp.local. can be reached at box.local.:5009 (interface 1)\n"
                          " model=Q1 v=2\n"),
              std::string::npos)
        << lookup;
}

fs::path registry() { return paths::runDir() / "dns-sd"; }

void writeRecord(const std::string& file, const std::string& text) {
    fs::create_directories(registry());
    std::ofstream(registry() / file, std::ofstream::binary) << text;
}

TEST(ServiceDiscoveryRegistry, OnlyWellFormedRecordsOfLiveRegistrantsCount) {
    fs::remove_all(registry());
    // A registrant that is gone: a child that has ended and been reaped.
    const pid_t gone = ::fork();
    if (gone == 0) ::_exit(0);
    ASSERT_GT(gone, 0);
    ::waitpid(gone, nullptr, 0);
    const std::string self = std::to_string(::getpid());
    writeRecord(self + ".service", self + "\n_quayside._tcp\nHall\nbox.local.\n5011\nmodel=Q1\n");
    writeRecord(std::to_string(gone) + ".service", std::to_string(gone) + "\n_quayside._tcp\nGone\nbox.local.\n1\n");
    writeRecord("bad-port.service", self + "\n_quayside._tcp\nBad\nbox.local.\n70000\n");
    writeRecord("edge-port.service", self + "\n_quayside._tcp\nEdge\nbox.local.\n65536\n");
    writeRecord("negative-port.service", self + "\n_quayside._tcp\nNegative\nbox.local.\n-1\n");
    writeRecord("short.service", self + "\n_quayside._tcp\n");
    writeRecord("pid.service", "x" + self + "\n_quayside._tcp\nPid\nbox.local.\n1\n");
    writeRecord(self + ".service.new", self + "\n_quayside._tcp\nStaged\nbox.local.\n1\n");

    const auto live = liveServiceRegistrations();
    ASSERT_EQ(live.size(), 1u);
    EXPECT_EQ(live[0].instance, "Hall");
    EXPECT_EQ(live[0].port, 5011);
    EXPECT_EQ(live[0].txt, std::vector<std::string>{"model=Q1"});
    fs::remove_all(registry());
}

// Runs the root's dns-sd with `args`; its pid.
pid_t spawnDnsSd(std::vector<std::string> args) {
    const std::string tool = (paths::root() / "usr/bin/dns-sd").string();
    args.insert(args.begin(), tool);
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    pid_t pid = -1;
    return posix_spawn(&pid, tool.c_str(), nullptr, nullptr, argv.data(), environ) == 0 ? pid : -1;
}

// The exit status of a dns-sd that should end by itself; one still running
// after 10 s fails the test and is killed.
int exitStatus(pid_t pid) {
    int status = 0;
    if (!testing::waitFor([&] { return ::waitpid(pid, &status, WNOHANG) == pid; }, std::chrono::seconds(10))) {
        ADD_FAILURE() << "dns-sd " << pid << " did not end within 10 s";
        ::kill(pid, SIGKILL);
        ::waitpid(pid, &status, 0);
        return -1;
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// A dns-sd that runs until ended, its standard output read as it comes.
class RunningDnsSd {
public:
    explicit RunningDnsSd(std::vector<std::string> args) {
        int fds[2];
        if (::pipe2(fds, O_CLOEXEC) != 0) return;
        const std::string tool = (paths::root() / "usr/bin/dns-sd").string();
        args.insert(args.begin(), tool);
        std::vector<char*> argv;
        for (auto& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, fds[1], STDOUT_FILENO);
        if (posix_spawn(&pid_, tool.c_str(), &actions, nullptr, argv.data(), environ) != 0) pid_ = -1;
        posix_spawn_file_actions_destroy(&actions);
        ::close(fds[1]);
        out_ = fds[0];
        ::fcntl(out_, F_SETFL, O_NONBLOCK);
    }
    ~RunningDnsSd() {
        if (pid_ > 0) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
        }
        if (out_ >= 0) ::close(out_);
    }
    pid_t pid() const { return pid_; }
    // The output so far.
    const std::string& output() {
        char buf[4096];
        ssize_t n;
        while ((n = ::read(out_, buf, sizeof buf)) > 0) text_.append(buf, size_t(n));
        return text_;
    }
    // Waits until the output holds a line that has every one of `words`.
    bool waitForLine(const std::vector<std::string>& words) {
        return testing::waitFor(
            [&] {
                std::istringstream lines(output());
                for (std::string line; std::getline(lines, line);) {
                    if (std::all_of(words.begin(), words.end(),
                                    [&](const std::string& w) { return line.find(w) != std::string::npos; }))
                        return true;
                }
                return false;
            },
            std::chrono::seconds(10));
    }
    // Ends it with SIGTERM; its exit status.
    int stop() {
        ::kill(pid_, SIGTERM);
        return exitStatus(std::exchange(pid_, -1));
    }

private:
    pid_t pid_ = -1;
    int out_ = -1;
    std::string text_;
};

TEST(ServiceDiscoveryTool, ARegistrationLastsWhileItsProcessRuns) {
    ASSERT_TRUE(install(paths::root()));
    fs::remove_all(registry());
    EXPECT_EQ(exitStatus(spawnDnsSd({"-R", "Hall", "_quayside._tcp", "local", "port"})), 64);
    EXPECT_EQ(exitStatus(spawnDnsSd({"-R", "Line\nFeed", "_quayside._tcp", "local", "1"})), 64);
    EXPECT_EQ(exitStatus(spawnDnsSd({"-Z"})), 64);
    EXPECT_EQ(exitStatus(spawnDnsSd({"-R", "", "_quayside._tcp", "local", "1"})), 64);
    EXPECT_EQ(exitStatus(spawnDnsSd({"-R", "Hall", "", "local", "1"})), 64);
    EXPECT_EQ(exitStatus(spawnDnsSd({"-R", "Hall", "_quayside._tcp", "local", "1", "a=b", "c=\nd"})), 64);
    EXPECT_EQ(exitStatus(spawnDnsSd({"-R", "Hall", "_quayside._tcp", "local", "65536"})), 64);
    EXPECT_EQ(exitStatus(spawnDnsSd({"-B"})), 64);
    EXPECT_EQ(exitStatus(spawnDnsSd({"-L", "Hall"})), 64);
    EXPECT_TRUE(liveServiceRegistrations().empty());

    const pid_t pid = spawnDnsSd({"-R", "Hall", "_quayside._tcp.", "local", "5011", "a=b"});
    ASSERT_GT(pid, 0);
    ASSERT_TRUE(testing::waitFor([] { return liveServiceRegistrations().size() == 1; }));
    const auto r = liveServiceRegistrations().front();
    EXPECT_EQ(r.pid, pid);
    EXPECT_EQ(r.type, "_quayside._tcp") << "the type without its trailing dot";
    EXPECT_EQ(r.txt, std::vector<std::string>{"a=b"});
    ::kill(pid, SIGTERM);
    EXPECT_EQ(exitStatus(pid), 0);
    EXPECT_TRUE(liveServiceRegistrations().empty());
    EXPECT_FALSE(fs::exists(registry() / (std::to_string(pid) + ".service"))) << "the record goes with it";
}

// Browse reports the type's registrations as they come and go, and no
// other type's; lookup tells where the named one is reached.
TEST(ServiceDiscoveryTool, BrowseAndLookupSeeTheLiveRegistrationsOfTheType) {
    ASSERT_TRUE(install(paths::root()));
    fs::remove_all(registry());
    RunningDnsSd hall({"-R", "Hall", "_quayside._tcp", "local", "5011", "model=Q1", "v=2"});
    RunningDnsSd other({"-R", "Porch", "_other._tcp", "local", "5012"});
    RunningDnsSd kitchen({"-R", "Kitchen", "_quayside._tcp", "local", "5013"});
    for (auto* registrant : {&hall, &other, &kitchen})
        ASSERT_TRUE(registrant->waitForLine({"Name now registered and active"})) << registrant->output();

    // Two at once: the first says more are coming (flags 3), the last not (2).
    RunningDnsSd browse({"-B", "_quayside._tcp."});
    ASSERT_TRUE(browse.waitForLine({"Add", " 3 ", "_quayside._tcp."})) << browse.output();
    ASSERT_TRUE(browse.waitForLine({"Add", " 2 ", "_quayside._tcp."})) << browse.output();
    EXPECT_TRUE(browse.waitForLine({"Add", "Hall"})) << browse.output();
    EXPECT_TRUE(browse.waitForLine({"Add", "Kitchen"})) << browse.output();
    RunningDnsSd attic({"-R", "Attic", "_quayside._tcp", "local", "5014"});
    ASSERT_TRUE(browse.waitForLine({"Add", " 2 ", "Attic"})) << browse.output();
    EXPECT_EQ(hall.stop(), 0);
    ASSERT_TRUE(browse.waitForLine({"Rmv", " 0 ", "_quayside._tcp.", "Hall"})) << browse.output();

    // Each lookup answers its own instance, whichever registered first.
    for (auto [name, port] : {std::pair{"Kitchen", "5013"}, std::pair{"Attic", "5014"}}) {
        SCOPED_TRACE(name);
        RunningDnsSd lookup({"-L", name, "_quayside._tcp"});
        ASSERT_TRUE(lookup.waitForLine({"  " + std::string(name) + "._quayside._tcp.local. can be reached at ",
                                        ".local.:" + std::string(port) + " (interface 1)"}))
            << lookup.output();
        EXPECT_EQ(lookup.stop(), 0);
        EXPECT_EQ(lookup.output().find("Porch"), std::string::npos) << lookup.output();
        EXPECT_EQ(lookup.output().find("Hall"), std::string::npos) << lookup.output();
    }
    EXPECT_EQ(browse.stop(), 0);
    EXPECT_EQ(browse.output().find("Porch"), std::string::npos) << browse.output();
}

} // namespace
} // namespace tessel::systools
