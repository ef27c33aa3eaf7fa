#include "platform/systools/systools.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>

#include "platform/base/paths.h"
#include "platform/foundation/gnd_task.h"
#include "platform/foundation/gnd_url_session.h"
#include "platform/testing/http_test_server.h"
#include "platform/testing/testing.h"
#include "platform/systools/tests/systools_test_support.h"

extern char** environ;

namespace tessel::systools {
namespace {

namespace fs = std::filesystem;

// The tools and the URL sessions of a root trust one file.
TEST(SystoolsTrust, TheTrustStoreIsTheURLSessionsTrustedFile) {
    EXPECT_EQ(trustStore(paths::root()), paths::resolve(gnd::GndTrustedCertificatesPath));
}

TEST(SystoolsPing, ArgumentsBecomeIputilsArguments) {
    struct Case {
        const char* name;
        std::vector<std::string> in;
        std::vector<std::string> out;
    };
    const std::vector<Case> cases = {
        {"wrapper form",
         {"-c", "3", "-b", "en0", "-k", "VO", "-i", "0.5", "-t", "4.25", "-W", "1500", "-s", "156", "10.0.0.1"},
         {"-n", "-c", "3", "-I", "en0", "-Q", "184", "-i", "0.500", "-w", "5", "-W", "1.500", "-s", "156",
          "10.0.0.1"}},
        {"no class", {"-c", "1", "-b", "lo", "-W", "250", "127.0.0.1"},
         {"-n", "-c", "1", "-I", "lo", "-W", "0.250", "127.0.0.1"}},
        {"short time-out is a whole second", {"-t", "0.10", "host"}, {"-n", "-w", "1", "host"}},
        {"background class", {"-k", "BK", "host"}, {"-n", "-Q", "32", "host"}},
        {"loopback bound to another interface", {"-c", "1", "-b", "en0", "-s", "66", "localhost"},
         {"-n", "-c", "1", "-s", "66", "localhost"}},
        {"loopback address", {"-b", "en0", "127.0.0.1"}, {"-n", "127.0.0.1"}},
        {"IPv6 loopback", {"-b", "en0", "-c", "1", "::1"}, {"-n", "-c", "1", "::1"}},
        // iputils takes a deadline of 0 for none at all.
        {"no time-out is still a whole second", {"-t", "0", "host"}, {"-n", "-w", "1", "host"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto args = pingArguments(c.in);
        ASSERT_TRUE(args);
        EXPECT_EQ(*args, c.out);
    }
}

TEST(SystoolsPing, RefusedArguments) {
    const std::vector<std::vector<std::string>> cases = {
        {},                          // no address
        {"-c"},                      // no value
        {"-c", "x", "host"},         // not a number
        {"-c", "-1", "host"},        // negative
        {"-k", "FAST", "host"},      // unknown class
        {"-W", "nan", "host"},       // not finite
        {"-q", "host"},              // unknown option
        {"a", "b"},                  // two addresses
        {"-b", "", "host"},          // empty interface
        {"-i", "-1", "host"},        // negative interval
        {"-t", "-2", "host"},        // negative time-out
        {"-W", "-500", "host"},      // negative wait
    };
    for (const auto& in : cases) {
        std::string why;
        EXPECT_FALSE(pingArguments(in, &why)) << ::testing::PrintToString(in);
        EXPECT_FALSE(why.empty());
    }
}

TEST(SystoolsPing, OutputLinesTakeThePlatformForm) {
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"rtt min/avg/max/mdev = 0.043/0.050/0.061/0.007 ms",
         "round-trip min/avg/max/stddev = 0.043/0.050/0.061/0.007 ms"},
        {"3 packets transmitted, 3 received, 0% packet loss, time 2003ms",
         "3 packets transmitted, 3 packets received, 0.0% packet loss"},
        {"3 packets transmitted, 1 received, +2 errors, 66.6667% packet loss, time 2002ms",
         "3 packets transmitted, 1 packets received, 66.7% packet loss"},
        {"0 packets transmitted, 0 received, time 0ms", "0 packets transmitted, 0 packets received, 0.0% packet loss"},
        // Duplicates can make more replies than requests; loss never goes below 0.
        {"2 packets transmitted, 4 received, +2 duplicates, 0% packet loss",
         "2 packets transmitted, 4 packets received, 0.0% packet loss"},
        {"64 bytes from 127.0.0.1: icmp_seq=1 ttl=64 time=0.043 ms",
         "64 bytes from 127.0.0.1: icmp_seq=1 ttl=64 time=0.043 ms"},
        {"3 packets transmitted", "3 packets transmitted"},
        {"99999999999999999999999 packets transmitted, 1 received, ",
         "99999999999999999999999 packets transmitted, 1 received, "},
        {"", ""},
    };
    for (const auto& [in, out] : cases) EXPECT_EQ(pingOutputLine(in), out) << in;
}

TEST(SystoolsPing, TrafficClasses) {
    EXPECT_EQ(trafficClassTos("BE"), 0);
    EXPECT_EQ(trafficClassTos("VI"), 0x80);
    EXPECT_EQ(trafficClassTos("CTL"), 0xc0);
    EXPECT_FALSE(trafficClassTos("be"));
    EXPECT_FALSE(trafficClassTos(""));
}

TEST(SystoolsInstall, ALinkThatCannotBeMadeFailsTheInstall) {
    // /sbin/ping has no folder to go in.
    EXPECT_FALSE(install(rootWithFileFor(testing::testRoot(), "sbin")));
}

TEST(SystoolsTools, AToolOfNoGroupIsNotHere) {
    EXPECT_EQ(runTool("sw_vers", {}), 127);
    EXPECT_EQ(runTool("", {}), 127);
}

class SystoolsInstalled : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(install(paths::root())); }
};

TEST_F(SystoolsInstalled, PingOfTheLoopbackPrintsThePlatformSummary) {
    auto ran = runInstalled("/sbin/ping", {"-c", "2", "-b", "lo", "-i", "0.2", "-t", "5", "-W", "1000", "127.0.0.1"});
    EXPECT_EQ(ran.status, 0) << ran.out;
    EXPECT_NE(ran.out.find("2 packets transmitted, 2 packets received, 0.0% packet loss"), std::string::npos)
        << ran.out;
    EXPECT_NE(ran.out.find("round-trip min/avg/max/stddev = "), std::string::npos) << ran.out;
}

TEST_F(SystoolsInstalled, PingWithRefusedArgumentsExitsWithUsage) {
    auto ran = runInstalled("/sbin/ping", {"-k", "FAST", "127.0.0.1"});
    EXPECT_EQ(ran.status, 64);
}

TEST_F(SystoolsInstalled, CurlAndTracerouteRunDebiansTools) {
    auto curl = runInstalled("/usr/local/bin/curl", {"--version"});
    EXPECT_EQ(curl.status, 0);
    EXPECT_EQ(curl.out.rfind("curl ", 0), 0u) << curl.out;
    auto traceroute = runInstalled("/usr/sbin/traceroute", {"-n", "-m", "1", "-w", "1", "-q", "1", "127.0.0.1"});
    EXPECT_EQ(traceroute.status, 0);
    EXPECT_NE(traceroute.out.find("127.0.0.1"), std::string::npos) << traceroute.out;
}

// curl of a root with a trust store trusts its authorities (a test's
// server certificate), and without one only the machine's bundle.
TEST_F(SystoolsInstalled, CurlTrustsTheRootsStoreInPlaceOfTheMachines) {
    std::string why;
    auto server = testing::HttpTestServer::start({.tls = true}, &why);
    ASSERT_TRUE(server) << why;
    server->writeFile("hello.txt", "hello from the test server\n");
    const fs::path store = trustStore(paths::root());
    fs::remove(store);
    const auto refused = runInstalled("/usr/local/bin/curl", {"-sS", server->tlsURL("/hello.txt")});
    EXPECT_EQ(refused.status, 60) << refused.out; // curl's "peer certificate cannot be authenticated"
    fs::create_directories(store.parent_path());
    fs::copy_file(server->certificateFile(), store, fs::copy_options::overwrite_existing);
    const auto fetched = runInstalled("/usr/local/bin/curl", {"-sS", server->tlsURL("/hello.txt")});
    fs::remove(store);
    EXPECT_EQ(fetched.status, 0);
    EXPECT_EQ(fetched.out, "hello from the test server\n");
}

TEST(SystoolsIperf3, ThePlatformOnlyOptionIsDropped) {
    using Strings = std::vector<std::string>;
    EXPECT_EQ(iperf3Arguments({"-s", "-p", "9002", "--corvex-rcvanyif", "-6", "-fm"}),
              (Strings{"-s", "-p", "9002", "-6", "-fm"}));
    EXPECT_EQ(iperf3Arguments({"-c", "192.0.2.1", "-p", "9001", "-b0", "-fm", ""}),
              (Strings{"-c", "192.0.2.1", "-p", "9001", "-b0", "-fm", ""}));
}

TEST_F(SystoolsInstalled, Iperf3RunsDebiansTool) {
    auto ran = runInstalled("/usr/local/bin/iperf3", {"--corvex-rcvanyif", "--version"});
    EXPECT_EQ(ran.status, 0) << ran.out;
    EXPECT_EQ(ran.out.rfind("iperf ", 0), 0u) << ran.out;
}

// A child that sleeps, with the root it runs in.
pid_t startSleeper(const std::string& root) {
    std::vector<std::string> env;
    for (char** e = environ; *e; ++e)
        if (std::string_view(*e).rfind("TESSEL_ROOT=", 0) != 0) env.push_back(*e);
    if (!root.empty()) env.push_back("TESSEL_ROOT=" + root);
    std::vector<char*> envp;
    for (auto& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);
    char sleepName[] = "sleep";
    char forever[] = "60";
    char* argv[] = {sleepName, forever, nullptr};
    pid_t pid = 0;
    EXPECT_EQ(::posix_spawn(&pid, "/bin/sleep", nullptr, nullptr, argv, envp.data()), 0);
    return pid;
}

bool endsWithin(pid_t pid, int& status) {
    return testing::waitFor([&] { return ::waitpid(pid, &status, WNOHANG) == pid; }, std::chrono::seconds(10));
}

void writePidFile(const std::string& name, pid_t pid) {
    std::ofstream(paths::runDir() / (name + ".pid")) << pid << "\n";
}

TEST_F(SystoolsInstalled, KillallSignalsTheProcessOfThisRootThatItsPidFileNames) {
    const pid_t pid = startSleeper(paths::root().string());
    writePidFile("sleepyd", pid);
    auto ran = runInstalled("/usr/bin/killall", {"-9", "sleepyd"});
    EXPECT_EQ(ran.status, 0);
    int status = 0;
    ASSERT_TRUE(endsWithin(pid, status));
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL);
}

TEST_F(SystoolsInstalled, KillallTakesSignalsByNameOrNumber) {
    const std::pair<const char*, int> cases[] = {{"-USR1", SIGUSR1}, {"-SIGHUP", SIGHUP}, {"-15", SIGTERM}};
    for (auto [argument, signo] : cases) {
        SCOPED_TRACE(argument);
        const pid_t pid = startSleeper(paths::root().string());
        writePidFile("sleepyd", pid);
        EXPECT_EQ(runInstalled("/usr/bin/killall", {argument, "sleepyd"}).status, 0);
        int status = 0;
        ASSERT_TRUE(endsWithin(pid, status));
        EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == signo);
    }
    for (const char* bad : {"-USR3", "-SIG", "-usr1", "-0"})
        EXPECT_EQ(runInstalled("/usr/bin/killall", {bad, "sleepyd"}).status, 64) << bad;
}

TEST_F(SystoolsInstalled, KillallLeavesEverythingElseAlone) {
    // A process of another root named by our pid file, one of no root, a
    // name with no pid file and names that would leave the run folder.
    const pid_t other = startSleeper("/tmp/another-root");
    const pid_t none = startSleeper("");
    writePidFile("otherd", other);
    writePidFile("noned", none);
    for (const char* name : {"otherd", "noned", "absentd", "../otherd", "sleep"}) {
        SCOPED_TRACE(name);
        EXPECT_EQ(runInstalled("/usr/bin/killall", {"-9", name}).status, 1);
    }
    EXPECT_EQ(runInstalled("/usr/bin/killall", {"-9"}).status, 64);
    EXPECT_EQ(runInstalled("/usr/bin/killall", {"-999", "otherd"}).status, 64);
    int status = 0;
    EXPECT_EQ(::waitpid(other, &status, WNOHANG), 0);
    EXPECT_EQ(::waitpid(none, &status, WNOHANG), 0);
    for (pid_t pid : {other, none}) {
        ::kill(pid, SIGKILL);
        ::waitpid(pid, &status, 0);
    }
}

TEST(SystoolsTar, ArchiveAndFolderPathsAreTakenBelowTheRoot) {
    const std::filesystem::path root = "/r";
    struct Case {
        std::vector<std::string> given, expected;
    } cases[] = {
        {{"-czf", "/out/a.tgz", "-C", "/var/log", "."}, {"-czf", "/r/out/a.tgz", "-C", "/r/var/log", "."}},
        {{"-czf", "/o.tgz", "-C", "/d", "f.txt"}, {"-czf", "/r/o.tgz", "-C", "/r/d", "f.txt"}},
        {{"-xzf", "/a.tgz", "-C", "/out", "."}, {"-xzf", "/r/a.tgz", "-C", "/r/out", "."}},
        // Relative paths, members and long options stand as they are.
        {{"-czf", "rel.tgz", "-C", "dir", "/member"}, {"-czf", "rel.tgz", "-C", "dir", "/member"}},
        {{"--list", "-tzf", "/a.tgz"}, {"--list", "-tzf", "/r/a.tgz"}},
        // A long option that happens to end in "f" names no archive.
        {{"-czf", "/a.tgz", "--exclude=*.pdf", "/member"}, {"-czf", "/r/a.tgz", "--exclude=*.pdf", "/member"}},
    };
    for (const auto& c : cases) EXPECT_EQ(tarArguments(c.given, root), c.expected);
}

} // namespace
} // namespace tessel::systools
