// The connectivity tests over the probes: the ping tests against a ping
// tool of the test's (a script at the platform path that answers, stays
// silent or fails per address, and records its arguments), the ChatBasics
// pings against loopback of a private network, the UrlLoader loop with a
// scripted ping, the WAN loops with and without one-shot, DNS, double NAT
// against a scripted traceroute, curl, the URL session's flags, the values
// of the network service and the concurrent runner.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cmath>
#include <filesystem>
#include <fstream>

#include "platform/base/paths.h"
#include "platform/foundation/gnd_task.h"
#include "platform/testing/network_namespace.h"
#include "platform/testing/testing.h"
#include "wifi/diagd/probes/tests/wb_probes_test_context.h"

namespace tessel::brisance {
namespace {

namespace fs = std::filesystem;
using probes_test::TestContext;
using Strings = std::vector<std::string>;

// Initialised before main, so the process has changed networks before a test body runs. An empty
// string means success; other text is the reason it failed, and SetUp then fails each test on it.
const std::string kPrivateNetwork = testing::enterPrivateNetwork();

// Puts an executable shell script where GndTask looks for a platform tool. A later call for the
// same path replaces the earlier script, which lets the table tests change a tool's behaviour from
// case to case.
void installTool(const std::string& platformPath, const std::string& body) {
    const fs::path path = gnd::GndTask::systemPath(platformPath);
    fs::create_directories(path.parent_path());
    // Removing first gives the script a new file, so nothing is written through a link or into a
    // script that may still be open elsewhere.
    fs::remove(path);
    {
        // The stream lives in its own block so that it is flushed and closed before the script can
        // be run; Linux refuses to execute a file that is still open for writing.
        std::ofstream f(path, std::ofstream::trunc);
        f << "#!/bin/sh\n" << body << "\n";
    }
    ::chmod(path.c_str(), 0755);
}

// Holds the mode files and argument logs that the scripts and the tests share. SetUp and TearDown
// remove the whole tree, but tools written by installTool lie outside these helpers and stay until
// they are replaced or removed.
fs::path scratch(const std::string& name) { return paths::root() / "probes-test" / name; }

// The platform ping's output for one echo, answered or not; "fail" exits
// as a tool that cannot run does.
void installPing() {
    // Both paths are pasted into the script text, so the script needs no environment variables. It
    // finds its mode in a file named after the address it is given.
    const std::string modes = scratch("ping-modes").string();
    const std::string calls = scratch("ping-calls").string();
    // The script takes its last argument as the address and appends its full argument line to the
    // log before it looks up the mode, so failing runs are recorded too. An address without a mode
    // file counts as "fail". Both "answer" and "silent" exit 0, so a caller can tell them apart
    // only by the output: a silent run reports 100.0% loss and has no round-trip line.
    installTool("/sbin/ping",
                "addr=''; for a in \"$@\"; do addr=\"$a\"; done\n"
                "printf '%s\\n' \"$*\" >> '" + calls + "'\n"
                "mode=$(cat '" + modes + "'/\"$addr\" 2>/dev/null || echo fail)\n"
                "case $mode in\n"
                "answer) printf 'PING %s (%s): 56 data bytes\\n64 bytes from %s: icmp_seq=0 ttl=64 time=0.500 ms\\n\\n"
                "--- %s ping statistics ---\\n1 packets transmitted, 1 packets received, 0.0%% packet loss\\n"
                "round-trip min/avg/max/stddev = 0.500/0.500/0.500/0.000 ms\\n' $addr $addr $addr $addr; exit 0;;\n"
                "silent) printf 'PING %s (%s): 56 data bytes\\n\\n--- %s ping statistics ---\\n"
                "1 packets transmitted, 0 packets received, 100.0%% packet loss\\n' $addr $addr $addr; exit 0;;\n"
                "*) echo 'ping: sendto: No route to host' >&2; exit 68;;\n"
                "esac");
}

// Holds the simulated network (facts_), the settings, and the probes with the context that runs
// tests by id. A test changes facts_ or settings_ first and then calls context_->run.
class ConnectivityTests : public ::testing::Test {
protected:
    // Also called by hand from the table tests, once per case, to get an empty ping log, default
    // facts and a context without events. It does not touch ipv6Router or the custom DNS and proxy
    // flags, so a case that changes those must set them itself.
    void SetUp() override {
        ASSERT_EQ(kPrivateNetwork, "") << "the test needs root for its own network namespace";
        fs::remove_all(scratch(""));
        fs::create_directories(scratch("ping-modes"));
        // Reinstalled each time because one test deletes the tool. No mode file exists yet, so a
        // ping fails until the test calls pingMode for that address.
        installPing();
        facts_.hasInterface = true;
        facts_.joined = true;
        facts_.interfaceName = "en0";
        facts_.hasService = true;
        facts_.ipv4Router = "192.168.1.1";
        facts_.ipv4Addresses = Strings{"192.168.1.20"};
        facts_.dnsServerAddresses = {"192.168.1.53", "192.168.1.54", "192.168.1.55"};
        // With 3 for IPv4 and 1 for IPv6, tests 14 and 15 find no custom configuration. The two
        // families differ: 3 is plain for IPv4 but counts as custom for IPv6.
        facts_.ipv4ConfigMethod = 3;
        facts_.ipv6ConfigMethod = 1;
        // This name resolves without any outside network, which the private network does not have.
        settings_.connectivityCheckHost = "localhost";
        settings_.referenceServerAddresses = {"198.51.100.1", "198.51.100.2", "198.51.100.3", "198.51.100.4"};
        makeProbes();
    }
    void TearDown() override { fs::remove_all(scratch("")); }

    // Must be called again after settings_ changes, since the settings are handed over at
    // construction. It also replaces the context, so events recorded so far are gone, and a ping
    // script set on the old probes has to be set again.
    void makeProbes() {
        probes_ = std::make_shared<WBConnectivityProbes>(settings_);
        // The reader returns facts_ as it stands at each call, so changes to facts_ take effect on
        // the next run without a rebuild.
        probes_->setFactsReader([this](WBDiagnosticsTestContext&) { return facts_; });
        context_ = std::make_unique<TestContext>(probes_);
    }
    // Replaces any earlier mode for the address. The trailing newline does no harm, because the
    // shell's command substitution strips it.
    void pingMode(const std::string& address, const std::string& mode) {
        std::ofstream(scratch("ping-modes") / address) << mode << "\n";
    }
    // The targets the ping tool was run on, in order, and their argument lines.
    Strings pingCalls() {
        Strings lines;
        std::ifstream in(scratch("ping-calls"));
        for (std::string line; std::getline(in, line);) lines.push_back(line);
        return lines;
    }
    Strings pingedTargets() {
        Strings out;
        for (const auto& line : pingCalls()) out.push_back(line.substr(line.rfind(' ') + 1));
        return out;
    }
    // Missing info, a missing list and an empty list all give an empty vector. A test that cares
    // about the difference has to check info() itself first.
    static std::vector<WBPingResultRef> pingResults(const WBDiagnosticsTestResultRef& r) {
        std::vector<WBPingResultRef> out;
        auto list = r->info() ? r->info()->getArray("PingResults") : nullptr;
        for (size_t i = 0; list && i < list->size(); ++i) out.push_back(list->get<WBPingResult>(i));
        return out;
    }

    // The facts reader points back into this fixture. Members are destroyed in reverse order, so
    // the context and the fixture's hold on the probes go before the facts they read.
    WBWiFiNetworkFacts facts_;
    WBConnectivitySettings settings_;
    std::shared_ptr<WBConnectivityProbes> probes_;
    std::unique_ptr<TestContext> context_;
};

// ---- The outcome shape every test shares ----

TEST_F(ConnectivityTests, EveryTestStampsItsIdAndTimesAndTheTableHoldsItsIds) {
    std::vector<int64_t> ids;
    for (const auto& [id, op] : context_->ops()) ids.push_back(id);
    // Compares order as well as content, so adding or removing a test in the table means changing
    // this list.
    EXPECT_EQ(ids, (std::vector<int64_t>{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 53, 54}));
    // These four read only facts or reachability flags, so they need no tool script. The
    // comparison of times is strict: equal start and end stamps would fail.
    for (int64_t id : {9, 12, 14, 16}) {
        auto r = context_->run(id);
        ASSERT_TRUE(r) << id;
        EXPECT_EQ(r->testID(), id);
        ASSERT_TRUE(r->testStarted() && r->testCompleted()) << id;
        EXPECT_LT(*r->testStarted(), *r->testCompleted()) << id;
    }
}

TEST_F(ConnectivityTests, WithoutAJoinedNetworkTheNetworkTestsProbeNothing) {
    facts_.joined = false;
    // Even test 4 gives no info here, whereas on a joined network without targets it gives an
    // empty list. The check for a joined network therefore comes before the result list is made.
    for (int64_t id : {1, 2, 3, 4, 5, 6, 7, 8}) {
        auto r = context_->run(id);
        ASSERT_TRUE(r) << id;
        EXPECT_FALSE(r->didPass()) << id;
        EXPECT_EQ(r->result(), 0) << id;
        EXPECT_FALSE(r->info()) << id;
    }
    EXPECT_TRUE(pingCalls().empty());
    EXPECT_TRUE(context_->events().empty());
}

TEST_F(ConnectivityTests, TheStatusManagersOwnViewWithoutAWiFiInterfaceIsNotJoined) {
    // Without a reader the probes fall back on their own view of the system, and the private
    // network offers no Wi-Fi interface. The values in facts_ play no part in this test.
    probes_->setFactsReader(nullptr);
    const auto facts = probes_->facts(*context_);
    EXPECT_FALSE(facts.hasInterface);
    EXPECT_FALSE(facts.joined);
    for (int64_t id : {1, 4, 8, 12, 13}) EXPECT_FALSE(context_->run(id)->didPass()) << id;
    EXPECT_TRUE(pingCalls().empty());
}

TEST_F(ConnectivityTests, AMissingToolFailsItsTestAndNothingElse) {
    // traceroute and curl are removed as well because a script installed by another test could
    // still be there.
    for (const char* tool : {"/sbin/ping", "/usr/sbin/traceroute", "/usr/local/bin/curl"})
        fs::remove(gnd::GndTask::systemPath(tool));
    // Makes sure that the failures below come from the missing tool: with the script in place this
    // address would have answered.
    pingMode("192.168.1.1", "answer");
    for (int64_t id : {1, 4, 54}) {
        auto r = context_->run(id);
        ASSERT_TRUE(r) << id;
        EXPECT_FALSE(r->didPass()) << id;
    }
    EXPECT_TRUE(pingResults(context_->run(4)).empty());
    // Test 8 looks for a condition, so its flags are opposed: result tells whether double NAT was
    // found, and pass is the reverse. No output means no hops, hence no double NAT and a pass.
    auto nat = context_->run(8);
    EXPECT_EQ(nat->result(), 0) << "no traceroute, no output";
    EXPECT_TRUE(nat->didPass());
    EXPECT_TRUE(context_->events().empty());
}

// ---- Test 1 and the ping-tool probe ----

TEST_F(ConnectivityTests, PingLANPassesWhenTheRouterAnswersAndKeepsTheResult) {
    pingMode("192.168.1.1", "answer");
    // Run without a configuration, so the count, timeout, wait and interval checked below are the
    // probe's defaults.
    auto r = context_->run(1);
    EXPECT_TRUE(r->didPass());
    EXPECT_EQ(r->result(), 1);
    ASSERT_TRUE(r->info());
    auto ping = r->info()->get<WBPingResult>("PingResult");
    ASSERT_TRUE(ping);
    EXPECT_EQ(ping->address(), "192.168.1.1");
    EXPECT_EQ(ping->interfaceName(), "en0");
    EXPECT_EQ(ping->count(), 1);
    EXPECT_EQ(ping->timeout(), 2.0);
    EXPECT_EQ(ping->wait(), 2.0) << "in seconds, as passed in";
    EXPECT_EQ(ping->interval(), 0.1);
    EXPECT_EQ(ping->trafficClass(), 0);
    EXPECT_EQ(ping->dataLength(), 0);
    EXPECT_EQ(ping->packetLoss(), 0.0);
    EXPECT_EQ(ping->avg(), 0.5);
    ASSERT_TRUE(ping->command());
    // The result keeps the wait in seconds while the tool gets milliseconds: 2.0 becomes "-W
    // 2000".
    EXPECT_NE(ping->command()->find("-W 2000"), std::string::npos) << *ping->command();
    EXPECT_NE(ping->output()->find("packet loss"), std::string::npos);
    ASSERT_TRUE(ping->startedAt() && ping->endedAt());
    EXPECT_LT(*ping->startedAt(), *ping->endedAt());

    const auto events = context_->events();
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0]->eventID(), 34);
    // The event takes its time from the end of the ping, not from when it was sent.
    EXPECT_EQ(events[0]->timestamp(), ping->endedAt());
    EXPECT_EQ(events[0]->info()->get<WBPingResult>("PingResult"), ping);
}

TEST_F(ConnectivityTests, PingLANCases) {
    // A null configuration asks for the defaults. `pinged` lists the exact targets in order, and
    // an empty list means that the tool must not have been run.
    struct Case {
        const char* name;
        std::optional<std::string> ipv4Router, ipv6Router;
        std::string mode;
        prim::Ref<prim::Dictionary> configuration;
        bool pass;
        Strings pinged;
        const char* argument; // in the tool's command line, when set
    };
    // A given dictionary replaces the defaults as a whole and is not merged with them: with only
    // PingTimeout set, the count falls to "-c 0". That case still passes because the script
    // answers whatever count it gets. The wait is again converted, 0.25 s to "-W 250", and traffic
    // class 800 appears as "-k VO".
    const Case cases[] = {
        {"no router", std::nullopt, std::nullopt, "answer", nullptr, false, {}, nullptr},
        {"a silent router", "192.168.1.1", std::nullopt, "silent", nullptr, false, {"192.168.1.1"}, nullptr},
        {"a tool that fails", "192.168.1.1", std::nullopt, "fail", nullptr, false, {"192.168.1.1"}, nullptr},
        {"an IPv6-only router", std::nullopt, "fe80::1", "answer", nullptr, true, {"fe80::1"}, nullptr},
        {"both: IPv4 first", "192.168.1.1", "fe80::1", "answer", nullptr, true, {"192.168.1.1"}, nullptr},
        {"a traffic class", "192.168.1.1", std::nullopt, "answer",
         prim::dict({{"PingCount", 3}, {"PingTrafficClass", 800}, {"PingWait", 0.5}}), true, {"192.168.1.1"},
         "-k VO"},
        {"the wait in milliseconds", "192.168.1.1", std::nullopt, "answer", prim::dict({{"PingWait", 0.25}}), true,
         {"192.168.1.1"}, "-W 250"},
        {"a given configuration without a count", "192.168.1.1", std::nullopt, "answer",
         prim::dict({{"PingTimeout", 1.0}}), true, {"192.168.1.1"}, "-c 0"},
        {"a data length past an echo's", "192.168.1.1", std::nullopt, "answer",
         prim::dict({{"PingDataLength", -1}}), true, {"192.168.1.1"}, "-s 65591"},
    };
    for (const auto& c : cases) {
        // A fresh start per case keeps the ping log and the events to this case alone; otherwise
        // the exact comparisons below would count earlier runs.
        SetUp();
        facts_.ipv4Router = c.ipv4Router;
        facts_.ipv6Router = c.ipv6Router;
        // Both routers get the same mode, so in the case with two routers IPv4 is chosen by
        // preference and not because IPv6 failed to answer.
        for (const auto& a : {"192.168.1.1", "fe80::1"}) pingMode(a, c.mode);
        auto r = context_->run(1, c.configuration);
        EXPECT_EQ(r->didPass(), c.pass) << c.name;
        EXPECT_EQ(r->result(), c.pass ? 1 : 0) << c.name;
        EXPECT_EQ(bool(r->info()), c.pass) << c.name << ": info only with a pass";
        EXPECT_EQ(pingedTargets(), c.pinged) << c.name;
        if (c.argument) {
            // Stops the test before the index below could read from an empty list.
            ASSERT_EQ(pingCalls().size(), 1u) << c.name;
            EXPECT_NE(pingCalls()[0].find(c.argument), std::string::npos) << c.name << ": " << pingCalls()[0];
        }
        // A silent router still gives a ping result, and so its event.
        EXPECT_EQ(context_->events().size(), c.mode == "fail" || c.pinged.empty() ? 0u : 1u) << c.name;
        TearDown();
    }
}

// ---- Test 4: the WAN loop ----

TEST_F(ConnectivityTests, PingWANLoops) {
    // `pinged` counts runs of the tool and `listed` counts ping results. They differ when the tool
    // fails, since a failed run leaves no result while a silent server does.
    struct Case {
        const char* name;
        prim::Ref<prim::Dictionary> configuration;
        std::vector<std::pair<const char*, const char*>> modes;
        bool pass;
        Strings pinged;
        size_t listed;
    };
    // One-shot is on without a configuration but off in a given one that lacks PingWANOneShot. Any
    // dictionary without that key therefore turns on the loop over all servers.
    const auto noOneShot = [] { return prim::dict({{"PingCount", 1}, {"PingTimeout", 1.0}}); };
    // Without one-shot the loop ends at the first answer: with .53 silent and both .54 and .55
    // answering, it pings .53 and .54, lists two results and never reaches .55. If .53 fails
    // instead, the same two are pinged but only the result of .54 is listed.
    const Case cases[] = {
        {"the defaults ping only the first server", nullptr,
         {{"192.168.1.53", "silent"}, {"192.168.1.54", "answer"}}, false, {"192.168.1.53"}, 1},
        {"the defaults with an answering first server", nullptr, {{"192.168.1.53", "answer"}}, true,
         {"192.168.1.53"}, 1},
        {"without one-shot every server until one answers", noOneShot(),
         {{"192.168.1.53", "silent"}, {"192.168.1.54", "answer"}, {"192.168.1.55", "answer"}}, true,
         {"192.168.1.53", "192.168.1.54"}, 2},
        {"without one-shot, all silent: one result each, all lost", noOneShot(),
         {{"192.168.1.53", "silent"}, {"192.168.1.54", "silent"}, {"192.168.1.55", "silent"}}, false,
         {"192.168.1.53", "192.168.1.54", "192.168.1.55"}, 3},
        {"one-shot on, all silent: only the first", prim::dict({{"PingWANOneShot", true}, {"PingCount", 1}}),
         {{"192.168.1.53", "silent"}, {"192.168.1.54", "silent"}}, false, {"192.168.1.53"}, 1},
        {"without one-shot a failing tool moves on", noOneShot(),
         {{"192.168.1.53", "fail"}, {"192.168.1.54", "answer"}}, true, {"192.168.1.53", "192.168.1.54"}, 1},
        {"one-shot stops at a failing tool with nothing listed", nullptr, {{"192.168.1.53", "fail"}}, false,
         {"192.168.1.53"}, 0},
        {"the reference servers when asked", prim::dict({{"PingWANUseCorvexDNS", true}, {"PingCount", 1}}),
         {{"198.51.100.1", "silent"}, {"198.51.100.2", "answer"}}, true, {"198.51.100.1", "198.51.100.2"}, 2},
    };
    for (const auto& c : cases) {
        SetUp();
        for (const auto& [address, mode] : c.modes) pingMode(address, mode);
        auto r = context_->run(4, c.configuration);
        EXPECT_EQ(r->didPass(), c.pass) << c.name;
        EXPECT_EQ(r->result(), c.pass ? 1 : 0) << c.name;
        ASSERT_TRUE(r->info()) << c.name << ": the list is there even when empty";
        const auto listed = pingResults(r);
        EXPECT_EQ(listed.size(), c.listed) << c.name;
        // A silent server must still carry a loss figure, so that a result without an answer can
        // be told from one that was never measured.
        for (const auto& p : listed) EXPECT_TRUE(p->packetLoss().has_value()) << c.name;
        EXPECT_EQ(pingedTargets(), c.pinged) << c.name;
        TearDown();
    }
}

TEST_F(ConnectivityTests, PingWANWithoutTargetsFailsWithAnEmptyList) {
    facts_.dnsServerAddresses.clear();
    auto r = context_->run(4);
    EXPECT_FALSE(r->didPass());
    // The network is joined, so the test runs and makes its list; no target means no answer, and
    // so no pass.
    ASSERT_TRUE(r->info());
    EXPECT_TRUE(pingResults(r).empty());
}

// ---- Tests 3 and 6: UrlLoader ----

class PlbPingScript {
public:
    // The n-th ping (from 0) succeeds when `answers` says so; each records its options.
    explicit PlbPingScript(std::vector<bool> answers) : answers_(std::move(answers)) {}
    // The returned function holds a pointer to this script, so the script must outlive every run
    // that uses it. It leaves the PingResult argument unfilled and reports success by its return
    // value alone.
    WBConnectivityProbes::PlbPing ping() {
        return [this](const std::string& target, const urlloader::PingOptions& options, urlloader::PingResult*) {
            std::lock_guard guard(lock_);
            targets_.push_back(target);
            options_.push_back(options);
            // The call was just added, so its index is the size minus one. With {false, true},
            // call 0 fails, call 1 succeeds and call 2 and later fail, as they lie past the end.
            const size_t n = targets_.size() - 1;
            return n < answers_.size() && answers_[n];
        };
    }
    // Returns a copy made under the lock, so a test can read it without racing a ping on another
    // thread.
    Strings targets() {
        std::lock_guard guard(lock_);
        return targets_;
    }
    std::vector<urlloader::PingOptions> options() {
        std::lock_guard guard(lock_);
        return options_;
    }

private:
    std::mutex lock_;
    std::vector<bool> answers_;
    Strings targets_;
    std::vector<urlloader::PingOptions> options_;
};

TEST_F(ConnectivityTests, UrlLoaderPingOfFourWithOneAnswerLosesSeventyFivePercentAndPasses) {
    // Three of the four pings go unanswered, which makes the loss 3 / 4 = 75.0. A single answer is
    // enough to pass.
    PlbPingScript script({false, true, false, false});
    probes_->setPlbPing(script.ping());
    auto r = context_->run(3, prim::dict({{"PingCount", 4}, {"PingTimeout", 0.5}, {"PingTrafficClass", 700},
                                          {"PingDataLength", 100}}));
    EXPECT_TRUE(r->didPass());
    auto ping = r->info()->get<WBPingResult>("PingResult");
    ASSERT_TRUE(ping);
    EXPECT_EQ(ping->packetLoss(), 75.0);
    EXPECT_EQ(ping->count(), 4);
    EXPECT_EQ(ping->wait(), 1.0);
    EXPECT_EQ(ping->interval(), 1.0);
    EXPECT_EQ(ping->trafficClass(), 700);
    EXPECT_EQ(ping->dataLength(), 100);
    EXPECT_EQ(ping->min(), ping->max()) << "one reply";
    EXPECT_EQ(ping->stddev(), 0.0);
    // Round brackets make four copies of the address; the count is met by four separate calls of
    // one packet each, as the options below confirm.
    EXPECT_EQ(script.targets(), Strings(4, "192.168.1.1"));
    for (const auto& o : script.options()) {
        EXPECT_EQ(o.packetCount, 1u);
        EXPECT_EQ(o.timeoutSeconds, 0.5);
        EXPECT_EQ(o.dataLength, 100u);
        EXPECT_EQ(o.trafficClass, 700);
        EXPECT_FALSE(o.serviceType) << "the tests give no service type";
    }
    ASSERT_EQ(context_->events().size(), 1u);
}

TEST_F(ConnectivityTests, UrlLoaderPingWithoutACountSendsNothingAndFails) {
    PlbPingScript script({true});
    probes_->setPlbPing(script.ping());
    // A given configuration without PingCount means a count of zero, as with the ping tool, so the
    // script is never called although it would answer.
    auto r = context_->run(3, prim::dict({{"PingTimeout", 1.0}}));
    EXPECT_FALSE(r->didPass());
    EXPECT_FALSE(r->info());
    EXPECT_TRUE(script.targets().empty());
    const auto events = context_->events();
    ASSERT_EQ(events.size(), 1u) << "the result is still made and sent";
    // The result can be reached only through the event here, since a failed test carries no info.
    auto ping = events[0]->info()->get<WBPingResult>("PingResult");
    // With nothing sent, loss and average have no value and are NaN. NaN is unequal even to
    // itself, so isnan is needed; the minimum stays at 0.0.
    EXPECT_TRUE(std::isnan(*ping->packetLoss()));
    EXPECT_TRUE(std::isnan(*ping->avg()));
    EXPECT_EQ(ping->min(), 0.0);
}

TEST_F(ConnectivityTests, UrlLoaderProbeRefusesOutOfRangeArguments) {
    PlbPingScript script({true});
    probes_->setPlbPing(script.ping());
    // A missing address, a count of 2147483647 and a timeout of 2147483647.0 are each refused by
    // returning no result.
    EXPECT_FALSE(probes_->performPlbPingWithAddressCountTimeoutTrafficClassNetworkServiceTypeDataLength(
        *context_, std::nullopt, 1, 1, std::nullopt, std::nullopt, 0, "en0"));
    EXPECT_FALSE(probes_->performPlbPingWithAddressCountTimeoutTrafficClassNetworkServiceTypeDataLength(
        *context_, "192.168.1.1", 2147483647, 1, std::nullopt, std::nullopt, 0, "en0"));
    EXPECT_FALSE(probes_->performPlbPingWithAddressCountTimeoutTrafficClassNetworkServiceTypeDataLength(
        *context_, "192.168.1.1", 1, 2147483647.0, std::nullopt, std::nullopt, 0, "en0"));
    auto ok = probes_->performPlbPingWithAddressCountTimeoutTrafficClassNetworkServiceTypeDataLength(
        *context_, "192.168.1.1", 1, 1, std::nullopt, 0x80, 0, "en0");
    ASSERT_TRUE(ok);
    // The first recorded call is the accepted one, and there is just one event, so the refused
    // calls neither pinged nor reported anything.
    EXPECT_EQ(script.options().at(0).serviceType, 0x80);
    EXPECT_TRUE(context_->events().size() == 1u);
}

TEST_F(ConnectivityTests, UrlLoaderWANLoopDefaultsToOneShot) {
    PlbPingScript script({false, true});
    probes_->setPlbPing(script.ping());
    auto r = context_->run(6);
    EXPECT_FALSE(r->didPass());
    EXPECT_EQ(script.targets(), (Strings{"192.168.1.53"}));
    EXPECT_EQ(pingResults(r).size(), 1u);

    // The first script has already used its first answer, so a new one is needed to start again
    // with a silent server. The dictionary lacks PingWANOneShot, and the loop goes on to the
    // second server.
    PlbPingScript again({false, true});
    probes_->setPlbPing(again.ping());
    r = context_->run(6, prim::dict({{"PingCount", 1}, {"PingTimeout", 1.0}}));
    EXPECT_TRUE(r->didPass());
    EXPECT_EQ(again.targets(), (Strings{"192.168.1.53", "192.168.1.54"}));
}

// ---- Tests 2 and 5: ChatBasics against loopback ----

TEST_F(ConnectivityTests, ChatBasicsPingsTheRouterAndBothWANListsAlways) {
    // Loopback answers inside the private network, so real echoes can be sent without outside
    // hosts. The result still names en0, the interface from the facts.
    facts_.ipv4Router = "127.0.0.1";
    auto lan = context_->run(2);
    EXPECT_TRUE(lan->didPass());
    auto ping = lan->info()->get<WBPingResult>("PingResult");
    ASSERT_TRUE(ping);
    EXPECT_EQ(ping->packetLoss(), 0.0);
    EXPECT_EQ(ping->timeout(), 1.0);
    EXPECT_EQ(ping->count(), 1);
    EXPECT_EQ(ping->interfaceName(), "en0");

    // A reference server answers: the DNS servers are still pinged.
    settings_.referenceServerAddresses = {"127.0.0.1", "127.0.0.2"};
    // The changed reference servers reach the probes only through a rebuild, while the DNS servers
    // set next are read from facts_ at run time.
    makeProbes();
    facts_.dnsServerAddresses = {"192.0.2.1", "127.0.0.3"};
    auto wan = context_->run(5);
    EXPECT_TRUE(wan->didPass());
    const auto listed = pingResults(wan);
    ASSERT_EQ(listed.size(), 2u) << "the unrouted server gives none";
    EXPECT_EQ(listed[0]->address(), "127.0.0.1");
    EXPECT_EQ(listed[1]->address(), "127.0.0.3");

    facts_.ipv4Router = "192.0.2.1"; // no route
    auto silent = context_->run(2);
    EXPECT_FALSE(silent->didPass());
    EXPECT_FALSE(silent->info());
}

// ---- Tests 7, 8, 9 ----

TEST_F(ConnectivityTests, ResolveDNSOfTheConnectivityCheckHost) {
    EXPECT_TRUE(context_->run(7)->didPass());
    // The .invalid top-level domain is reserved and never resolves, so this lookup fails on any
    // machine.
    settings_.connectivityCheckHost = "no-such-host.invalid";
    makeProbes();
    auto r = context_->run(7);
    EXPECT_FALSE(r->didPass());
    EXPECT_EQ(r->result(), 0);
}

TEST_F(ConnectivityTests, DoubleNATFromTheTraceroute) {
    const std::string calls = scratch("traceroute-calls").string();
    struct Case {
        const char* name;
        std::string script;
        bool doubleNAT;
    };
    const Case cases[] = {
        {"two private hops",
         "printf ' 1  192.168.1.1  0.102 ms\\n 2  10.0.0.1  0.160 ms\\n'", true},
        {"one private hop", "printf ' 1  192.168.1.1  0.102 ms\\n 2  198.51.100.1  0.160 ms\\n'", false},
        {"a traceroute that fails", "echo 'traceroute: unknown host' >&2; exit 1", false},
    };
    for (const auto& c : cases) {
        // The script overwrites its log, unlike the ping script, so the file holds just the latest
        // run and can be compared whole.
        installTool("/usr/sbin/traceroute", "printf '%s\\n' \"$*\" > '" + calls + "'\n" + c.script);
        auto r = context_->run(8);
        EXPECT_EQ(r->result(), c.doubleNAT ? 1 : 0) << c.name;
        EXPECT_EQ(r->didPass(), !c.doubleNAT) << c.name << ": exactly one flag";
        // Two hops are enough to decide, so the trace is limited to "-m 2" with one query per hop;
        // "-n" keeps addresses numeric. The target is the connectivity check host.
        EXPECT_EQ(testing::readFile(calls), "-n -m 2 -i en0 -w 1 -q 1 localhost\n") << c.name;
    }
}

TEST_F(ConnectivityTests, ReachCorvexReadsTheReachabilityFlags) {
    // Passing needs bit 0x2 set and bit 0x4 clear; other bits do not matter. So 3 and 0x40002
    // pass, while 6 and 0x10006 fail because both contain 0x4.
    const std::pair<uint32_t, bool> cases[] = {{0, false}, {2, true}, {3, true}, {6, false}, {4, false},
                                               {0x40002, true}, {0x10006, false}};
    for (const auto& [flags, pass] : cases) {
        context_->setReachability(flags);
        auto r = context_->run(9);
        EXPECT_EQ(r->didPass(), pass) << flags;
        EXPECT_EQ(r->result(), pass ? 1 : 0) << flags;
    }
}

// ---- Tests 10, 11, 54 ----

TEST_F(ConnectivityTests, RetrievalKeepsOneSessionPerForceWiFiFlag) {
    // Nothing listens on port 9 here: the loads fail fast.
    settings_.connectivityCheckHost = "127.0.0.1:9";
    makeProbes();
    // The session is made on the first load, not with the probes.
    EXPECT_FALSE(probes_->urlSession());
    EXPECT_FALSE(context_->run(10)->didPass());
    auto first = probes_->urlSession();
    ASSERT_TRUE(first);
    const auto& c = first->configuration();
    EXPECT_TRUE(c.ephemeral);
    EXPECT_TRUE(c.allowsCellularAccess) << "test 10 may use the cellular network";
    EXPECT_EQ(c.requestCachePolicy, gnd::GndURLRequestCachePolicy::ReloadIgnoringLocalCacheData);
    EXPECT_EQ(c.timeoutIntervalForRequest, 1.6);
    EXPECT_EQ(c.timeoutIntervalForResource, 1.6);
    EXPECT_EQ(c.HTTPMaximumConnectionsPerHost, 1);
    EXPECT_FALSE(context_->run(10)->didPass());
    EXPECT_EQ(probes_->urlSession(), first) << "kept for the same flag";

    // Test 11 uses the other flag, so the kept session cannot be reused: it is invalidated and
    // replaced. The probes hold one session at a time, and `first` can still be examined only
    // because the test keeps its own reference.
    EXPECT_FALSE(context_->run(11)->didPass());
    auto second = probes_->urlSession();
    ASSERT_TRUE(second);
    EXPECT_NE(second, first);
    EXPECT_FALSE(second->configuration().allowsCellularAccess) << "test 11 keeps off the cellular network";
    EXPECT_TRUE(first->isInvalidated());
    // Text that is not a usable URL makes the load return false.
    EXPECT_FALSE(probes_->performLoadViaGndURLSessionWithAddressAndForceWiFiInterface("not a url", false));
    probes_->invalidateURLSession();
    EXPECT_FALSE(probes_->urlSession());
}

TEST_F(ConnectivityTests, CurlPassesOnAnyOutput) {
    const std::string calls = scratch("curl-calls").string();
    // A pass needs both some output and exit status 0: "true" succeeds but prints nothing, and the
    // last script prints something but exits with 7. Neither passes.
    const std::pair<const char*, bool> cases[] = {
        {"echo '<html>ok</html>'", true}, {"true", false}, {"echo partial; exit 7", false}};
    for (const auto& [script, pass] : cases) {
        installTool("/usr/local/bin/curl", "printf '%s\\n' \"$*\" > '" + calls + "'\n" + script);
        auto r = context_->run(54);
        EXPECT_EQ(r->didPass(), pass) << script;
        EXPECT_EQ(r->result(), pass ? 1 : 0) << script;
        // The check host is given to curl as an https URL, and the request is tied to the
        // interface from the facts.
        EXPECT_EQ(testing::readFile(calls), "--interface en0 https://localhost\n");
    }
}

// ---- Tests 12 to 17: the network service ----

TEST_F(ConnectivityTests, AddressesAssigned) {
    // Keeps "no address list" apart from "an empty list"; both must fail.
    struct Case {
        const char* name;
        std::optional<std::string> router;
        std::optional<Strings> addresses;
        bool pass;
    };
    const Case cases[] = {
        {"router and address", "192.168.1.1", Strings{"192.168.1.20"}, true},
        {"no router", std::nullopt, Strings{"192.168.1.20"}, false},
        {"no addresses", "192.168.1.1", std::nullopt, false},
        {"an empty list", "192.168.1.1", Strings{}, false},
    };
    for (const auto& c : cases) {
        facts_.ipv4Router = c.router;
        facts_.ipv4Addresses = c.addresses;
        // The IPv6 facts mirror the IPv4 ones, present or absent together and with as many
        // addresses, so one expected outcome serves tests 12 and 13.
        facts_.ipv6Router = c.router ? std::optional<std::string>("fe80::1") : std::nullopt;
        facts_.ipv6Addresses = c.addresses ? std::optional<Strings>(Strings(c.addresses->size(), "2001:db8::20"))
                                           : std::nullopt;
        // The prefix builds the info keys, so test 12 is checked under IPv4Router and
        // IPv4Addresses and test 13 under the IPv6 names.
        for (auto [id, prefix] : {std::pair<int64_t, std::string>{12, "IPv4"}, {13, "IPv6"}}) {
            auto r = context_->run(id);
            EXPECT_EQ(r->didPass(), c.pass) << c.name << " " << id;
            EXPECT_EQ(r->result(), c.pass ? 1 : 0) << c.name << " " << id;
            EXPECT_EQ(bool(r->info()), c.pass) << c.name << " " << id;
            if (c.pass) {
                EXPECT_EQ(r->info()->getString(prefix + "Router"), id == 12 ? "192.168.1.1" : "fe80::1");
                EXPECT_EQ(r->info()->getArray(prefix + "Addresses")->size(), 1u);
            }
        }
    }
}

TEST_F(ConnectivityTests, CustomSettingsSetExactlyOneFlag) {
    // `condition` is whether a custom setting is expected to be found. A null infoKey means that
    // the result must carry no info at all.
    struct Case {
        int64_t id;
        int64_t ipv4, ipv6;
        bool dns, proxy;
        bool condition;
        const char* infoKey;
        int64_t infoValue;
    };
    // Test 14 reports any IPv4 method other than 3 and returns the value unchanged, up to
    // INT64_MAX. Tests 16 and 17 give no info even when they find something. The two rows with
    // only one of DNS and proxy set for test 17 show that it ignores the DNS flag.
    const Case cases[] = {
        {14, 3, 1, false, false, false, nullptr, 0},   {14, 4, 1, false, false, true, "IPv4ConfigMethod", 4},
        {14, 1, 1, false, false, true, "IPv4ConfigMethod", 1}, {14, INT64_MAX, 1, false, false, true, "IPv4ConfigMethod", INT64_MAX},
        {15, 3, 1, false, false, false, nullptr, 0},   {15, 3, 3, false, false, true, "IPv6ConfigMethod", 3},
        {16, 3, 1, false, false, false, nullptr, 0},   {16, 3, 1, true, false, true, nullptr, 0},
        {17, 3, 1, true, false, false, nullptr, 0},    {17, 3, 1, false, true, true, nullptr, 0},
    };
    for (const auto& c : cases) {
        facts_.ipv4ConfigMethod = c.ipv4;
        facts_.ipv6ConfigMethod = c.ipv6;
        facts_.isUsingCustomDNSSettings = c.dns;
        facts_.isUsingCustomProxySetting = c.proxy;
        auto r = context_->run(c.id);
        // result and pass are always opposite here: finding a custom setting sets result to 1 and
        // fails the test.
        EXPECT_EQ(r->result(), c.condition ? 1 : 0) << c.id << " " << c.ipv4 << " " << c.ipv6;
        EXPECT_EQ(r->didPass(), !c.condition) << c.id;
        if (c.infoKey) {
            ASSERT_TRUE(r->info()) << c.id;
            EXPECT_EQ(r->info()->getInt(c.infoKey), c.infoValue) << c.id;
        } else {
            EXPECT_FALSE(r->info()) << c.id;
        }
    }
}

// ---- Test 53 ----

TEST_F(ConnectivityTests, ConcurrentGathersEverySubResultWithoutTheInternalUUID) {
    facts_.ipv4ConfigMethod = 4; // test 14 then fails
    auto request = [](int64_t id, prim::Ref<prim::Dictionary> configuration) {
        auto r = WBDiagnosticsTestRequest::make();
        r->setTestID(id);
        r->setConfiguration(configuration);
        return r;
    };
    // Five requests, but 0 and 59 have no test behind them. They are skipped without a result and
    // without failing the run, which leaves three.
    auto requests = prim::array({request(12, prim::dict({{"Mark", "a"}})), request(14, nullptr),
                                 request(0, nullptr), request(59, nullptr), request(16, prim::dict({{"Mark", "c"}}))});
    auto r = context_->run(53, prim::dict({{"InternalUUID", "5B3F2D1E-0000-4000-8000-000000000001"},
                                           {"ConcurrentRequests", requests}}));
    EXPECT_FALSE(r->didPass()) << "one sub-test failed";
    EXPECT_EQ(r->result(), 0);
    auto results = r->info()->getArray("ConcurrentResults");
    ASSERT_TRUE(results);
    ASSERT_EQ(results->size(), 3u) << "ids without a test add nothing";
    // Collected in a set because the sub-tests run concurrently, so the order of their results is
    // not something to rely on.
    std::set<int64_t> ids;
    for (size_t i = 0; i < results->size(); ++i) {
        auto sub = results->get<WBDiagnosticsTestResult>(i);
        ASSERT_TRUE(sub);
        ids.insert(*sub->testID());
        // Test 14 was requested without a configuration, yet its result has one. The UUID given to
        // the outer run must not show up in it.
        ASSERT_TRUE(sub->configuration());
        EXPECT_FALSE(sub->configuration()->get("InternalUUID")) << *sub->testID();
    }
    EXPECT_EQ(ids, (std::set<int64_t>{12, 14, 16}));

    auto passing = context_->run(53, prim::dict({{"ConcurrentRequests", prim::array({request(12, nullptr)})}}));
    EXPECT_TRUE(passing->didPass());
    // Only pass sums up the sub-tests; result stays 0 whether they pass or fail.
    EXPECT_EQ(passing->result(), 0) << "result stays NO";
    // With no requests nothing can fail, so the run passes, and the list is present but empty.
    auto empty = context_->run(53, nullptr);
    EXPECT_TRUE(empty->didPass());
    EXPECT_EQ(empty->info()->getArray("ConcurrentResults")->size(), 0u);
}

} // namespace
} // namespace tessel::brisance
