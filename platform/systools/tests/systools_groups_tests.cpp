// The network and system groups: their translations of the platform tools'
// arguments and output, the run-time limit of a Debian tool, and the
// adapters run as the system runs them (by their platform paths below this
// test's root).
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <fstream>
#include <sstream>

#include "platform/base/paths.h"
#include "platform/foundation/gnd_task.h"
#include "platform/systools/systools.h"
#include "platform/systools/systools_network.h"
#include "platform/systools/systools_system.h"
#include "platform/testing/testing.h"
#include "platform/systools/tests/systools_test_support.h"

namespace tessel::systools {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Checks the translations first, with literal arguments and output and no tool started, then the
// parts that do real work: the spin dump from this machine's /proc, the time limit on tools from
// /bin, and the installed adapters run by their platform paths. Refusals are checked on both
// levels, as an empty optional from a translation and as status 64 from the tool. Tests that write
// a spin dump into the root's tmp remove it again.
TEST(SystoolsNetstat, InterfaceCallsBecomeTheInterfaceTable) {
    struct Case {
        Args in;
        Args out;
        std::optional<std::string> interfaceName;
        bool extended;
    };
    // With "-I" the result starts with "-i", then "-e" if "-s" or "-qq" was given, then what is
    // left: "-n -s -I en0" becomes "-i -e -n". Without "-I" the "-s" stays and `extended` is
    // false.
    const std::vector<Case> cases = {
        {{"-n", "-s", "-I", "en0"}, {"-i", "-e", "-n"}, "en0", true},
        {{"-n", "-I", "en0"}, {"-i", "-n"}, "en0", false},
        {{"-qq", "-I", "en0"}, {"-i", "-e"}, "en0", true},
        {{"-n", "-s"}, {"-n", "-s"}, std::nullopt, false},
        {{"-n"}, {"-n"}, std::nullopt, false},
        {{"-qq", "-n"}, {"-n"}, std::nullopt, false},
    };
    for (const auto& c : cases) {
        // The cases have no names, so their arguments identify a failure.
        SCOPED_TRACE(::testing::PrintToString(c.in));
        const auto call = netstatCall(c.in);
        ASSERT_TRUE(call);
        EXPECT_EQ(call->args, c.out);
        EXPECT_EQ(call->interfaceName, c.interfaceName);
        EXPECT_EQ(call->extended, c.extended);
    }
    // No name after "-I", a name with path characters, and an empty name.
    for (const Args& bad : {Args{"-I"}, Args{"-n", "-I", "../x"}, Args{"-I", ""}}) {
        std::string why;
        EXPECT_FALSE(netstatCall(bad, &why)) << ::testing::PrintToString(bad);
        EXPECT_FALSE(why.empty());
    }
}

TEST(SystoolsNetstat, TheInterfaceTableIsCutToTheInterface) {
    // "en01" is here because it starts with "en0": a match on the prefix alone would keep its row
    // too.
    const std::string table = "Kernel Interface table\n"
                              "Iface      MTU    RX-OK RX-ERR RX-DRP RX-OVR    TX-OK TX-ERR TX-DRP TX-OVR Flg\n"
                              "en0       1500       12      0      0 0            10      0      0      0 BMRU\n"
                              "en01      1500        1      0      0 0             1      0      0      0 BMRU\n"
                              "lo       65536        4      0      0 0             4      0      0      0 LRU\n";
    NetstatCall call{{"-i"}, "en0", false};
    EXPECT_EQ(netstatInterfaceOutput(table, call),
              "Kernel Interface table\n"
              "Iface      MTU    RX-OK RX-ERR RX-DRP RX-OVR    TX-OK TX-ERR TX-DRP TX-OVR Flg\n"
              "en0       1500       12      0      0 0            10      0      0      0 BMRU\n");

    // The extended layout has no header row. A block runs from the line "<name>:" to the blank
    // line after it, and that blank line is kept with it.
    const std::string blocks = "Kernel Interface table\n"
                               "en0: flags=4163<UP,BROADCAST,RUNNING,MULTICAST>  mtu 1500\n"
                               "        RX packets 12  bytes 1000 (1000.0 B)\n"
                               "\n"
                               "en01: flags=4163<UP>  mtu 1500\n"
                               "        RX packets 1  bytes 10 (10.0 B)\n"
                               "\n"
                               "lo: flags=73<UP,LOOPBACK,RUNNING>  mtu 65536\n"
                               "        RX packets 4  bytes 400 (400.0 B)\n"
                               "\n";
    call.extended = true;
    EXPECT_EQ(netstatInterfaceOutput(blocks, call),
              "Kernel Interface table\n"
              "en0: flags=4163<UP,BROADCAST,RUNNING,MULTICAST>  mtu 1500\n"
              "        RX packets 12  bytes 1000 (1000.0 B)\n"
              "\n");
    // An interface that is not in the output leaves the title alone rather than an error.
    call.interfaceName = "wl9";
    EXPECT_EQ(netstatInterfaceOutput(blocks, call), "Kernel Interface table\n");
}

TEST(SystoolsNdp, ListingsBecomeIpCommands) {
    // The comparison with a plain vector holds only if the optional is filled, so it checks
    // acceptance and content at once. "-n" adds no command of its own.
    EXPECT_EQ(ndpCommands({"-n", "-a"}), (std::vector<Args>{{"-6", "neigh", "show"}}));
    EXPECT_EQ(ndpCommands({"-n", "-p"}), (std::vector<Args>{{"-6", "route", "show"}}));
    EXPECT_EQ(ndpCommands({"-n", "-r"}), (std::vector<Args>{{"-6", "route", "show", "default"}}));
    EXPECT_EQ(ndpCommands({"-i", "en0"}), (std::vector<Args>{{"-6", "ntable", "show", "dev", "en0"}}));
    // "-n" alone asks for no listing and is refused like an empty call; "a/b" is refused as an
    // interface name.
    for (const Args& bad : {Args{}, Args{"-n"}, Args{"-i"}, Args{"-i", "a/b"}, Args{"-x"}})
        EXPECT_FALSE(ndpCommands(bad)) << ::testing::PrintToString(bad);
}

TEST(SystoolsIfconfig, ThePlatformOnlyFlagsGo) {
    // What stays keeps its order.
    EXPECT_EQ(ifconfigArguments({"-a", "-L", "-b", "-m", "-r", "-v"}), (Args{"-a", "-v"}));
    EXPECT_EQ(ifconfigArguments({"en0"}), (Args{"en0"}));
}

TEST(SystoolsTcpdump, ThePlainCaptureWritesBelowTheRootPacketByPacket) {
    const auto call =
        tcpdumpCall({"-q", "-n", "-i", "en0", "-G", "60", "-W", "1", "-w", "/var/run/x/en0_tcpdump.pcap"},
                    "/r", true);
    // Only the value after "-w" changes; the added options go to the end. "-Z root" is there
    // because the last parameter was true.
    EXPECT_EQ(call.args, (Args{"-q", "-n", "-i", "en0", "-G", "60", "-W", "1", "-w",
                               "/r/var/run/x/en0_tcpdump.pcap", "-U", "-Z", "root"}));
    // The 60 of "-G" becomes the limit because "-W 1" asks for a single file.
    EXPECT_EQ(call.seconds, 60);
    // Without one file of a rotation there is no limit of the adapter's.
    const auto open = tcpdumpCall({"-i", "en0", "-w", "rel.pcap"}, "/r", false);
    // A relative file name is left as it is, and without running as root no "-Z" is added.
    EXPECT_EQ(open.args, (Args{"-i", "en0", "-w", "rel.pcap", "-U"}));
    EXPECT_EQ(open.seconds, 0);
    // A rotation over more files than one, or of no file count, is tcpdump's own.
    for (const Args& rotating : {Args{"-i", "en0", "-G", "60", "-w", "r.pcap"},
                                 Args{"-i", "en0", "-G", "60", "-W", "2", "-w", "r.pcap"}}) {
        // "-G" alone or with "-W 2" sets no limit, so a capture over several files is not cut off
        // after the first.
        EXPECT_EQ(tcpdumpCall(rotating, "/r", false).seconds, 0) << ::testing::PrintToString(rotating);
    }
}

TEST(SystoolsTop, TheOneShotListingIsBatchMode) {
    // The fixed options come first, then the translated pairs in the order given.
    EXPECT_EQ(topArguments({"-l", "1", "-o", "+cpu"}), (Args{"-b", "-w", "512", "-n", "1", "-o", "%CPU"}));
    // One case for each kind of refusal: a missing value, a count of zero, a key that is not
    // supported and an unknown option.
    for (const Args& bad : {Args{"-l"}, Args{"-l", "0"}, Args{"-o", "mem"}, Args{"-x", "1"}})
        EXPECT_FALSE(topArguments(bad)) << ::testing::PrintToString(bad);
}

TEST(SystoolsSpindump, TheReportListsEveryProcessWithItsThreads) {
    const auto report = writeSpindumpReport(paths::root());
    ASSERT_TRUE(report);
    EXPECT_EQ(report->parent_path(), paths::root() / "tmp");
    // rfind with position 0 looks only at the start, so this tests for a prefix.
    EXPECT_EQ(report->filename().string().rfind("spindump-", 0), 0u);
    std::ifstream in(*report);
    std::stringstream text;
    text << in.rdbuf();
    // The brackets make the match exact: pid 12 would otherwise be found in "[123]" or among the
    // thread numbers. The thread check below uses the pid as well, since on Linux a process's main
    // thread has the pid as its thread id.
    const std::string self = "[" + std::to_string(::getpid()) + "]";
    EXPECT_NE(text.str().find(self), std::string::npos);
    // This thread is the one writing the report: it runs.
    EXPECT_NE(text.str().find("  Thread " + std::to_string(::getpid()) + "    state R    waiting in "),
              std::string::npos)
        << text.str().substr(0, 2000);
    // Only processes: /proc's other entries (self, sys, ...) are not.
    std::istringstream lines(text.str());
    std::string line;
    // Counted so that the loop cannot pass by finding no process line at all.
    int processes = 0;
    while (std::getline(lines, line)) {
        if (line.rfind("Process:", 0) != 0) continue;
        ++processes;
        // Searched from the end, because a process name may itself hold " [".
        const size_t open = line.rfind(" [");
        ASSERT_NE(open, std::string::npos) << line;
        // Cuts out what stands between the brackets: in "a [42]" the size is 6 and `open` is 1, so
        // two characters are taken from position 3, "42".
        const std::string pid = line.substr(open + 2, line.size() - open - 3);
        EXPECT_TRUE(!pid.empty() && pid.find_first_not_of("0123456789") == std::string::npos && line.back() == ']')
            << line;
    }
    EXPECT_GT(processes, 1);
    fs::remove(*report);
}

TEST(SystoolsSpindump, AReportThatCannotBeWrittenIsNone) {
    // The failure has to show as an empty result, since runSpindump turns that into its message
    // and status 1.
    EXPECT_FALSE(writeSpindumpReport(rootWithFileFor(testing::testRoot(), "tmp")));
}

TEST(SystoolsDebianTool, ALimitEndsTheToolAsThoughItHadStopped) {
    // A steady clock, so that setting the system time during the test cannot change the measured
    // span.
    const auto start = std::chrono::steady_clock::now();
    // The sleep is ended after 0.3 seconds by SIGINT, yet the answer is 0 and not a status telling
    // of the signal.
    EXPECT_EQ(runDebianToolFor("/bin/sleep", {"30"}, nullptr, 0.3, SIGINT), 0);
    // Ten seconds are far below the thirty the sleep would take, which proves that the limit
    // worked, and still leave room for a slow machine.
    EXPECT_LT(std::chrono::steady_clock::now() - start, 10s);
    // A tool that ends first answers its own status.
    EXPECT_EQ(runDebianToolFor("/bin/sh", {"-c", "exit 4"}, nullptr, 30, SIGINT), 4);
}

class SystoolsGroupAdapters : public ::testing::Test {
protected:
    // Without the installed tools the platform paths would lead nowhere, so a failure here ends
    // the test before its body.
    void SetUp() override { ASSERT_TRUE(install(paths::root())); }
};

TEST_F(SystoolsGroupAdapters, TheNetworkToolsListTheLoopback) {
    auto table = runInstalled("/usr/sbin/netstat", {"-n", "-I", "lo"});
    EXPECT_EQ(table.status, 0);
    EXPECT_NE(table.out.find("Kernel Interface table"), std::string::npos) << table.out;
    // The line feed before and the blank after the name make sure that a row starts with exactly
    // "lo".
    EXPECT_NE(table.out.find("\nlo "), std::string::npos) << table.out;
    // The platform-only flags are given on purpose: the run succeeds only if they are removed
    // before net-tools sees them.
    auto ifconfig = runInstalled("/sbin/ifconfig", {"-a", "-L", "-b", "-m", "-r", "-v"});
    EXPECT_EQ(ifconfig.status, 0);
    EXPECT_NE(ifconfig.out.find("lo: flags="), std::string::npos) << ifconfig.out;
    auto ndp = runInstalled("/usr/sbin/ndp", {"-i", "lo"});
    EXPECT_EQ(ndp.status, 0);
    EXPECT_NE(ndp.out.find("dev lo"), std::string::npos) << ndp.out;
    // Refused by the translation, hence the usage status.
    EXPECT_EQ(runInstalled("/usr/sbin/ndp", {"-x"}).status, 64);
    // A listing that fails ends the run with ip's status; the rest are not run.
    auto missing = runInstalled("/usr/sbin/ndp", {"-i", "nosuchif0", "-a"});
    // Only "not 0" is asked for, because the number is ip's own.
    EXPECT_NE(missing.status, 0) << missing.out;
    EXPECT_EQ(runInstalled("/usr/sbin/arp", {"-n", "-a"}).status, 0);
}

TEST_F(SystoolsGroupAdapters, TopAndSpindumpReportTheSystem) {
    auto top = runInstalled("/usr/bin/top", {"-l", "1", "-o", "+cpu"});
    EXPECT_EQ(top.status, 0);
    // The column heading shows that top really printed its table, and did not just exit with 0.
    EXPECT_NE(top.out.find("%CPU"), std::string::npos) << top.out;
    auto spindump = runInstalled("/usr/sbin/spindump", {});
    EXPECT_EQ(spindump.status, 0);
    const std::string prefix = "Spindump written to /tmp/";
    // Fatal, because the file name is cut from the output by this prefix's length.
    ASSERT_EQ(spindump.out.rfind(prefix, 0), 0u) << spindump.out;
    std::string name = spindump.out.substr(prefix.size());
    // Drops the line feed at the end: for "x.txt\n" the last other character is at 4, so erasing
    // starts at 5.
    name.erase(name.find_last_not_of('\n') + 1);
    // The printed path is the one seen below the root, so the root has to be put in front to find
    // the file on the host.
    EXPECT_TRUE(fs::exists(paths::root() / "tmp" / name));
    fs::remove(paths::root() / "tmp" / name);
    // spindump takes no arguments, so even one ends with the usage status before a report is
    // written.
    EXPECT_EQ(runInstalled("/usr/sbin/spindump", {"-x"}).status, 64);
}

} // namespace
} // namespace tessel::systools
