// The dns-sd stand-in: its lines as the platform's tool lays them out, the
// registry of live registrants, and a registration's life.
#include "platform/systools/systools_service_discovery.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <sstream>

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

int exitStatus(pid_t pid) {
    int status = 0;
    if (::waitpid(pid, &status, 0) != pid) return -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TEST(ServiceDiscoveryTool, ARegistrationLastsWhileItsProcessRuns) {
    ASSERT_TRUE(install(paths::root()));
    fs::remove_all(registry());
    EXPECT_EQ(exitStatus(spawnDnsSd({"-R", "Hall", "_quayside._tcp", "local", "port"})), 64);
    EXPECT_EQ(exitStatus(spawnDnsSd({"-R", "Line\nFeed", "_quayside._tcp", "local", "1"})), 64);
    EXPECT_EQ(exitStatus(spawnDnsSd({"-Z"})), 64);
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

} // namespace
} // namespace tessel::systools
