// The packet-capture manager over the real task runner and a capture tool
// of the test's own at the tool's platform path (it records its arguments,
// and how it behaves follows the output file's name), with the Wi-Fi
// interface's driver calls scripted: argument lists, the order of the
// driver calls, one capture at a time, cancel, teardown and late reports.
// The monitor-mode capture of the simulated radio is in
// tests/system/wb_wifi_sniff_system_tests.cpp.
#include "wifi/diagd/probes/wb_wifi_sniff_manager.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

#include "platform/base/paths.h"
#include "platform/dispatch/dispatch.h"
#include "platform/foundation/gnd_secure_coding.h"
#include "platform/testing/testing.h"
#include "wifi/diagd/engine/wb_manager_factories.h"
#include "wifi/diagd/engine/wb_request_queue.h"
#include "wifi/diagd/engine/wb_status_source.h"
#include "wifi/diagd/engine/wb_wifi_channel.h"

namespace tessel::brisance {
namespace {

namespace fs = std::filesystem;
using prim::Ref;
using Strings = std::vector<std::string>;
using namespace std::chrono_literals;

// Records its arguments beside the output file and its start and end in
// "tool.log"; an output name with "fail" exits 2, one with "hang" runs
// until it is killed, any other writes the file after 0.3 s and exits 0.
constexpr const char* kTool = R"sh(#!/bin/sh
out=""; prev=""
for a in "$@"; do [ "$prev" = "-w" ] && out="$a"; prev="$a"; done
log="$(dirname "$out")/tool.log"
printf '%s\n' "$@" > "$out.args"
echo "start $(basename "$out")" >> "$log"
case "$out" in
  *fail*) exit 2;;
  *hang*) echo $$ > "$out.pid"; exec sleep 60;;
esac
sleep 0.3
echo capture > "$out"
echo "end $(basename "$out")" >> "$log"
)sh";

bool isCode(const Ref<prim::Error>& e, const char* domain, int64_t code) { return e && e->is(domain, code); }

Strings linesOf(const fs::path& file) {
    std::istringstream in(testing::readFile(file));
    Strings out;
    for (std::string line; std::getline(in, line);) out.push_back(line);
    return out;
}

// A process that runs (not ended, not waiting to be reaped).
bool alive(pid_t pid) {
    const auto stat = testing::readFile("/proc/" + std::to_string(pid) + "/stat");
    const auto close = stat.rfind(')');
    if (pid <= 0 || close == std::string::npos || close + 2 >= stat.size()) return false;
    const char state = stat[close + 2];
    return state != 'Z' && state != 'X';
}

class WBWiFiSniffManagerTest : public ::testing::Test {
protected:
    void SetUp() override {
        dir = paths::runDir() / ("sniff-" + std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()));
        fs::create_directories(dir);
        installTool();
        WBSniffOperations ops;
        ops.interfaceName = [this] {
            std::lock_guard guard(lock);
            return interface;
        };
        ops.disassociate = [this] { record("disassociate"); };
        ops.setChannel = [this](const WBWiFiChannelRef& channel) {
            record("channel " + std::to_string(channel ? channel->channel().value_or(-1) : -1));
            return true;
        };
        makeManager(std::move(ops));
    }
    void TearDown() override {
        if (!manager) return;
        auto torn = dispatch::Semaphore::create(0);
        manager->teardownAndNotify([torn] { torn->signal(); });
        ASSERT_TRUE(torn->wait(dispatch::timeFromNow(std::chrono::seconds(30)))) << "no answer within 30 s";
        manager.reset();
    }

    static void installTool() {
        const fs::path tool = paths::root() / "usr/sbin/tcpdump";
        fs::create_directories(tool.parent_path());
        std::ofstream(tool) << kTool;
        ::chmod(tool.c_str(), 0755);
    }

    void makeManager(WBSniffOperations ops) {
        manager = WBWiFiSniffManager::initWithStatusManager(WBMakeNotReadyStatusSource(), std::move(ops));
        ASSERT_TRUE(manager);
    }

    void record(std::string call) {
        std::lock_guard guard(lock);
        calls.push_back(std::move(call));
    }

    struct Reply {
        std::string name;
        Ref<prim::Error> error;
    };

    // A request named `name` (its output file "<name>.pcap" in the test's
    // directory), answered into `replies`.
    std::shared_ptr<WBWiFiSnifferRequest> request(const std::string& name, double duration = 1,
                                                  bool monitor = true, int64_t channel = 6) {
        auto r = std::make_shared<WBWiFiSnifferRequest>();
        r->uuid = prim::UUID::random();
        r->channel = WBWiFiChannel::make();
        r->channel->setChannel(channel);
        r->channel->setFlags(2 | 8);
        r->duration = duration;
        r->monitorMode = monitor;
        r->outputFile = gnd::GndURLValue::fileURL((dir / (name + ".pcap")).string());
        r->reply = [this, name](Ref<prim::Error> e) {
            std::lock_guard guard(lock);
            replies.push_back({name, e});
        };
        return r;
    }
    fs::path output(const std::string& name) const { return dir / (name + ".pcap"); }

    std::vector<Reply> repliesNow() {
        std::lock_guard guard(lock);
        return replies;
    }
    bool repliedCount(size_t n, std::chrono::milliseconds within = 10s) {
        return testing::waitFor([&] { return repliesNow().size() >= n; }, within);
    }
    Strings callsNow() {
        std::lock_guard guard(lock);
        return calls;
    }
    Ref<prim::Error> cancel(const Ref<prim::UUID>& uuid) {
        auto box = std::make_shared<Ref<prim::Error>>();
        auto done = dispatch::Semaphore::create(0);
        manager->cancelRequestWithUUID(uuid, [box, done](Ref<prim::Error> e) {
            *box = e;
            done->signal();
        });
        EXPECT_TRUE(done->wait(dispatch::timeFromNow(std::chrono::seconds(30)))) << "no answer within 30 s";
        return *box;
    }
    pid_t hangingPid(const std::string& name) {
        pid_t pid = 0;
        testing::waitFor([&] {
            std::ifstream in(output(name).string() + ".pid");
            return bool(in >> pid);
        });
        return pid;
    }

    std::mutex lock;
    std::string interface = "en0";
    Strings calls;
    std::vector<Reply> replies;
    fs::path dir;
    std::unique_ptr<WBWiFiSniffManager> manager;
};

// The capture tool's arguments for each kind, with the duration rounded up
// to whole seconds; monitor mode leaves the network and tunes first.
TEST_F(WBWiFiSniffManagerTest, ArgumentListsAndDriverCalls) {
    struct Case {
        const char* name;
        double duration;
        bool monitor;
        Strings arguments; // "<out>" stands for the output path
        Strings calls;
    } cases[] = {
        {"monitor_9_5", 9.5, true, {"-i", "en0", "-I", "-G", "10", "-W", "1", "-w", "<out>"},
         {"disassociate", "channel 6"}},
        {"monitor_whole", 3, true, {"-i", "en0", "-I", "-G", "3", "-W", "1", "-w", "<out>"},
         {"disassociate", "channel 6"}},
        {"plain_0_2", 0.2, false, {"-q", "-n", "-i", "en0", "-G", "1", "-W", "1", "-w", "<out>"}, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        {
            std::lock_guard guard(lock);
            calls.clear();
            replies.clear();
        }
        manager->addRequest(request(c.name, c.duration, c.monitor));
        ASSERT_TRUE(repliedCount(1));
        EXPECT_EQ(repliesNow()[0].error, nullptr);
        Strings expected = c.arguments;
        for (auto& a : expected)
            if (a == "<out>") a = output(c.name).string();
        EXPECT_EQ(linesOf(output(c.name).string() + ".args"), expected);
        EXPECT_EQ(callsNow(), c.calls);
        EXPECT_TRUE(fs::exists(output(c.name)));
    }
}

// Requests added back to back run one after the other: the second tool
// starts only after the first one's end.
TEST_F(WBWiFiSniffManagerTest, OneCaptureAtATime) {
    manager->addRequest(request("first"));
    manager->addRequest(request("second"));
    manager->addRequest(request("third"));
    ASSERT_TRUE(repliedCount(3));
    EXPECT_EQ(linesOf(dir / "tool.log"),
              (Strings{"start first.pcap", "end first.pcap", "start second.pcap", "end second.pcap",
                       "start third.pcap", "end third.pcap"}));
    const auto got = repliesNow();
    EXPECT_EQ(got[0].name, "first");
    EXPECT_EQ(got[1].name, "second");
    EXPECT_EQ(got[2].name, "third");
    for (const auto& r : got) EXPECT_EQ(r.error, nullptr) << r.name;
    EXPECT_FALSE(manager->hasActiveRequest());
}

// Failures are passed on and the queue moves on: a tool that exits 2 (the
// POSIX error 2), no interface name and no tool at all (code 1 at the start).
TEST_F(WBWiFiSniffManagerTest, FailuresAnswerTheirRequestAndTheNextRuns) {
    manager->addRequest(request("fail"));
    manager->addRequest(request("next_one"));
    ASSERT_TRUE(repliedCount(2));
    auto got = repliesNow();
    EXPECT_TRUE(isCode(got[0].error, kWBPosixErrorDomain, 2)) << (got[0].error ? got[0].error->description() : "");
    EXPECT_EQ(got[1].error, nullptr);

    {
        std::lock_guard guard(lock);
        interface.clear();
    }
    manager->addRequest(request("no_interface"));
    ASSERT_TRUE(repliedCount(3));
    EXPECT_TRUE(isCode(repliesNow()[2].error, kWBErrorDomain, 1));
    EXPECT_FALSE(fs::exists(output("no_interface").string() + ".args"));
    {
        std::lock_guard guard(lock);
        interface = "en0";
    }

    fs::remove(paths::root() / "usr/sbin/tcpdump");
    manager->addRequest(request("no_tool"));
    manager->addRequest(request("no_tool_either"));
    ASSERT_TRUE(repliedCount(5));
    got = repliesNow();
    EXPECT_TRUE(isCode(got[3].error, kWBErrorDomain, 1));
    EXPECT_TRUE(isCode(got[4].error, kWBErrorDomain, 1));
    installTool();
}

// Cancel: a pending request answers 6 and the running capture goes on; the
// running one has its tool killed, answers 6 once and the canceller gets
// success; an unknown UUID answers 1.
TEST_F(WBWiFiSniffManagerTest, CancelPendingRunningAndUnknown) {
    auto running = request("hang");
    auto waiting = request("waiting");
    manager->addRequest(running);
    manager->addRequest(waiting);
    const pid_t pid = hangingPid("hang");
    ASSERT_TRUE(alive(pid));
    ASSERT_TRUE(testing::waitFor([&] { return manager->runningCapturePid() != 0; }));

    EXPECT_EQ(cancel(waiting->uuid), nullptr);
    ASSERT_TRUE(repliedCount(1));
    EXPECT_EQ(repliesNow()[0].name, "waiting");
    EXPECT_TRUE(isCode(repliesNow()[0].error, kWBErrorDomain, kWBErrorCancelled));
    EXPECT_TRUE(alive(pid));
    EXPECT_EQ(manager->pendingCount(), 0u);

    EXPECT_EQ(cancel(running->uuid), nullptr);
    ASSERT_TRUE(repliedCount(2));
    EXPECT_EQ(repliesNow()[1].name, "hang");
    EXPECT_TRUE(isCode(repliesNow()[1].error, kWBErrorDomain, kWBErrorCancelled));
    EXPECT_TRUE(testing::waitFor([&] { return !alive(pid); }));
    EXPECT_FALSE(manager->hasActiveRequest());

    // The killed tool's end reaches no request; a capture added now runs.
    manager->addRequest(request("later"));
    ASSERT_TRUE(repliedCount(3));
    EXPECT_EQ(repliesNow()[2].name, "later");
    EXPECT_EQ(repliesNow()[2].error, nullptr);
    EXPECT_EQ(repliesNow().size(), 3u);

    EXPECT_TRUE(isCode(cancel(prim::UUID::random()), kWBErrorDomain, 1));
    EXPECT_TRUE(isCode(cancel(running->uuid), kWBErrorDomain, 1));
}

// Teardown with two pending requests and one running capture: no replies,
// the tool killed, then the block.
TEST_F(WBWiFiSniffManagerTest, TeardownSendsNoReplies) {
    manager->addRequest(request("hang"));
    manager->addRequest(request("pending_a"));
    manager->addRequest(request("pending_b"));
    const pid_t pid = hangingPid("hang");
    ASSERT_TRUE(testing::waitFor([&] { return manager->runningCapturePid() == pid; }));
    EXPECT_EQ(manager->pendingCount(), 2u);

    auto torn = dispatch::Semaphore::create(0);
    bool called = false;
    manager->teardownAndNotify([&, torn] {
        called = true;
        torn->signal();
    });
    ASSERT_TRUE(torn->wait(dispatch::timeFromNow(std::chrono::seconds(30)))) << "no answer within 30 s";
    EXPECT_TRUE(called);
    EXPECT_TRUE(testing::waitFor([&] { return !alive(pid); }));
    EXPECT_EQ(manager->pendingCount(), 0u);
    EXPECT_FALSE(manager->hasActiveRequest());
    // The tool's end, when it comes, answers nothing.
    manager.reset();
    EXPECT_TRUE(repliesNow().empty());
}

// A scripted capture whose reports the test hands over when it likes.
struct HeldCapture {
    std::mutex lock;
    std::vector<std::pair<WBCaptureStartBlock, WBCaptureEndBlock>> runs;
    size_t count() {
        std::lock_guard guard(lock);
        return runs.size();
    }
    std::pair<WBCaptureStartBlock, WBCaptureEndBlock> run(size_t i) {
        std::lock_guard guard(lock);
        return runs.at(i);
    }
};

class WBWiFiSniffReportsTest : public WBWiFiSniffManagerTest {
protected:
    void SetUp() override {
        WBWiFiSniffManagerTest::SetUp();
        manager.reset();
        WBSniffOperations ops;
        ops.interfaceName = [] { return std::string("en0"); };
        ops.disassociate = [] {};
        ops.setChannel = [](const WBWiFiChannelRef&) { return true; };
        ops.monitorModeCapture = [this](const std::string&, const std::string&, double, const dispatch::QueuePtr&,
                                        WBCaptureStartBlock start, WBCaptureEndBlock end) {
            std::lock_guard guard(held.lock);
            held.runs.emplace_back(std::move(start), std::move(end));
        };
        makeManager(std::move(ops));
    }
    HeldCapture held;
};

// An end by the task runner's time limit (code 3) is a written file; any
// other error is passed on.
TEST_F(WBWiFiSniffReportsTest, TimeLimitEndIsSuccess) {
    struct Case {
        const char* name;
        Ref<prim::Error> end;
        bool success;
    } cases[] = {
        {"time limit", WBTaskError(kWBTaskErrorTimedOut, "timed out"), true},
        {"exit 0", nullptr, true},
        {"posix status 1", prim::Error::make(kWBPosixErrorDomain, 1, "exit 1"), false},
    };
    for (size_t i = 0; i < std::size(cases); ++i) {
        SCOPED_TRACE(cases[i].name);
        manager->addRequest(request(cases[i].name));
        ASSERT_TRUE(testing::waitFor([&] { return held.count() == i + 1; }));
        auto [start, end] = held.run(i);
        start(nullptr, nullptr);
        end(cases[i].end, nullptr, "", "");
        ASSERT_TRUE(repliedCount(i + 1));
        auto got = repliesNow()[i];
        if (cases[i].success)
            EXPECT_EQ(got.error, nullptr);
        else
            EXPECT_TRUE(isCode(got.error, kWBPosixErrorDomain, 1));
    }
}

// Reports of a cancelled run arriving late act on no later request: a
// cancel before the start report, then a new request that starts at once;
// the old run's start and end come after and answer nothing.
TEST_F(WBWiFiSniffReportsTest, LateReportsOfACancelledRunAnswerNothing) {
    auto first = request("first");
    manager->addRequest(first);
    ASSERT_TRUE(testing::waitFor([&] { return held.count() == 1; }));
    EXPECT_EQ(cancel(first->uuid), nullptr);
    ASSERT_TRUE(repliedCount(1));

    manager->addRequest(request("second"));
    ASSERT_TRUE(testing::waitFor([&] { return held.count() == 2; }));
    auto [oldStart, oldEnd] = held.run(0);
    oldStart(nullptr, nullptr);
    oldEnd(nullptr, nullptr, "", "");
    EXPECT_TRUE(manager->hasActiveRequest());
    auto [start, end] = held.run(1);
    start(nullptr, nullptr);
    end(nullptr, nullptr, "", "");
    ASSERT_TRUE(repliedCount(2));
    const auto got = repliesNow();
    ASSERT_EQ(got.size(), 2u);
    EXPECT_EQ(got[0].name, "first");
    EXPECT_TRUE(isCode(got[0].error, kWBErrorDomain, kWBErrorCancelled));
    EXPECT_EQ(got[1].name, "second");
    EXPECT_EQ(got[1].error, nullptr);
}

// A start error logs, answers and moves on at once.
TEST_F(WBWiFiSniffReportsTest, StartErrorMovesOn) {
    manager->addRequest(request("a"));
    manager->addRequest(request("b"));
    ASSERT_TRUE(testing::waitFor([&] { return held.count() == 1; }));
    held.run(0).first(WBTaskError(kWBTaskErrorNoQueue, "no pty"), nullptr);
    ASSERT_TRUE(testing::waitFor([&] { return held.count() == 2; }));
    ASSERT_TRUE(repliedCount(1));
    EXPECT_TRUE(isCode(repliesNow()[0].error, kWBErrorDomain, kWBTaskErrorNoQueue));
    held.run(1).first(nullptr, nullptr);
    held.run(1).second(nullptr, nullptr, "", "");
    ASSERT_TRUE(repliedCount(2));
    EXPECT_EQ(repliesNow()[1].error, nullptr);
}

TEST(WBWiFiSnifferRequestTest, Description) {
    WBWiFiSnifferRequest r;
    r.uuid = prim::UUID::parse("6F9619FF-8B86-D011-B42D-00C04FC964FF");
    ASSERT_TRUE(r.uuid);
    const std::string head = "UUID: " + r.uuid->string() + "\n";
    EXPECT_EQ(WBDescriptionForWiFiSnifferRequest(r), head + "Channel: 0 ((null))\n");
    r.channel = WBWiFiChannel::make();
    r.channel->setChannel(6);
    r.channel->setFlags(8);
    EXPECT_EQ(WBDescriptionForWiFiSnifferRequest(r), head + "Channel: 6 ((null))\n");
    r.channel->setFlags(8 | 2);
    EXPECT_EQ(WBDescriptionForWiFiSnifferRequest(r), head + "Channel: 6 (20 MHz)\n");
    r.channel->setChannel(36);
    r.channel->setFlags(16 | 0x400);
    EXPECT_EQ(WBDescriptionForWiFiSnifferRequest(r), head + "Channel: 36 (80 MHz)\n");
}

// The engine gets the registered manager, the stand-in without one, and
// none without a status manager.
TEST(WBWiFiSniffFactoryTest, RegisteredManagerReplacesTheStandIn) {
    EXPECT_EQ(WBWiFiSniffManager::initWithStatusManager(nullptr), nullptr);
    WBManagerFactories factories;
    factories.sniff = [](std::shared_ptr<WBStatusSource> source) -> std::unique_ptr<WBSniffService> {
        return WBWiFiSniffManager::initWithStatusManager(std::move(source));
    };
    WBSetManagerFactories(factories);
    auto made = WBMakeSniffService(WBMakeNotReadyStatusSource());
    EXPECT_NE(dynamic_cast<WBWiFiSniffManager*>(made.get()), nullptr);
    WBSetManagerFactories({});
    auto standIn = WBMakeSniffService(WBMakeNotReadyStatusSource());
    EXPECT_NE(dynamic_cast<WBUnavailableSniffManager*>(standIn.get()), nullptr);
}

} // namespace
} // namespace tessel::brisance
