// The throughput tool's real output, as the runner hands it over (chunks
// through a pseudo-terminal, then the whole), read into progress records
// and a result: a server and a client of Debian's iperf3 on the loopback,
// run at the tool's platform path below this test's root.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <mutex>
#include <ostream>
#include <string>
#include <vector>

#include "platform/base/paths.h"
#include "platform/testing/testing.h"
#include "wifi/diagd/tools/wb_perf_parsers.h"
#include "wifi/diagd/tools/wb_task_util.h"

namespace tessel::brisance {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr const char* kToolPath = "/usr/local/bin/iperf3";
constexpr const char* kDebianTool = "/usr/bin/iperf3";

// A loopback port nothing listens on now.
int freePort() {
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    if (fd < 0) return 0;
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    int port = 0;
    if (::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 &&
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len) == 0)
        port = ntohs(a.sin_port);
    ::close(fd);
    return port;
}

// One run of the tool: what the runner reported, as it came.
struct ToolRun {
    std::mutex m;
    WBTaskPtr task;
    WBError startError, endError;
    std::vector<std::string> chunks;
    std::string chunkText, out;
    bool ended = false;

    void start(const std::vector<std::string>& arguments, double timeout, const dispatch::QueuePtr& queue) {
        runTaskWithLaunchPathArgumentsTimeoutQueueStartBlockUpdateBlockEndBlock(
            kToolPath, arguments, timeout, queue,
            [this](const WBTaskPtr& t, const WBError& e) {
                std::lock_guard g(m);
                task = t;
                startError = e;
                if (e) ended = true;
            },
            [this](const WBTaskPtr&, const std::optional<std::string>& o, const std::optional<std::string>&) {
                if (!o) return;
                std::lock_guard g(m);
                chunks.push_back(*o);
                chunkText += *o;
            },
            [this](const WBTaskPtr&, const WBError& e, const std::string& o, const std::string&) {
                std::lock_guard g(m);
                endError = e;
                out = o;
                ended = true;
            });
    }
    bool saw(const std::string& text) {
        std::lock_guard g(m);
        return chunkText.find(text) != std::string::npos;
    }
    bool hasEnded() {
        std::lock_guard g(m);
        return ended;
    }
    // Ends the tool if it still runs.
    void stop() {
        std::lock_guard g(m);
        if (task && !ended && task->processIdentifier() > 0) ::kill(task->processIdentifier(), SIGKILL);
    }
};

struct Case {
    const char* name;
    bool udp;
    bool download;
    int64_t streams;
};

void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

class WBPerfOutputSystem : public ::testing::TestWithParam<Case> {
protected:
    void SetUp() override {
        if (!fs::exists(kDebianTool)) GTEST_SKIP() << kDebianTool << " is missing (Debian package iperf3)";
        // The throughput tool's platform path below this root; every case
        // of the program shares the root, so an earlier case made it already.
        const fs::path link = paths::root() / fs::path(kToolPath).relative_path();
        fs::create_directories(link.parent_path());
        if (!fs::is_symlink(link)) fs::create_symlink(kDebianTool, link);
        // Each run holds a thread of its queue until its tool exits.
        serverQueue_ = dispatch::Queue::create("perf.system.server", dispatch::QueueKind::Concurrent);
        clientQueue_ = dispatch::Queue::create("perf.system.client", dispatch::QueueKind::Concurrent);
    }
    void TearDown() override {
        if (IsSkipped()) return; // no tool, so no run started
        client_.stop();
        server_.stop();
        EXPECT_TRUE(testing::waitFor([this] { return client_.hasEnded() && server_.hasEnded(); }, 10s));
    }

    dispatch::QueuePtr serverQueue_, clientQueue_;
    ToolRun server_, client_;
};

TEST_P(WBPerfOutputSystem, ProgressAndResultReadFromTheToolAsItRuns) {
    const Case& c = GetParam();
    const std::string port = std::to_string(freePort());
    ASSERT_NE(port, "0");
    // One test and the server is done; the limit only guards a hang.
    server_.start({"-s", "-1", "-p", port, "-fm"}, 30, serverQueue_);
    ASSERT_TRUE(testing::waitFor([this] { return server_.saw("Server listening"); }, 10s));

    std::vector<std::string> args = {"-c", "127.0.0.1", "-p", port};
    if (c.udp) args.push_back("-u");
    if (c.download) args.push_back("-R");
    args.push_back(c.udp ? "-b20M" : "-b0");
    if (c.streams > 1) args.push_back("-P" + std::to_string(c.streams));
    args.insert(args.end(), {"-t1", "-fm"});
    client_.start(args, 30, clientQueue_);
    ASSERT_TRUE(testing::waitFor([this] { return client_.hasEnded(); }, 30s)) << [this] {
        std::lock_guard g(client_.m);
        return client_.chunkText + (client_.task ? " (started)" : " (not started)");
    }();
    ASSERT_TRUE(testing::waitFor([this] { return server_.hasEnded(); }, 10s));

    auto configuration = WBPerfConfiguration::make();
    configuration->setUsingUDP(c.udp);
    configuration->setUpload(!c.download);
    if (c.streams > 1) configuration->setNumberOfClientStreams(c.streams);

    std::lock_guard g(client_.m);
    ASSERT_FALSE(client_.startError) << client_.startError->description();
    ASSERT_FALSE(client_.endError) << client_.endError->description() << "\n" << client_.out;

    // Progress: each chunk as the runner handed it over.
    int updates = 0;
    for (const auto& chunk : client_.chunks) {
        auto u = WBPerfUpdateParseUpdateOutputConfiguration(chunk, configuration.get());
        if (!u) continue;
        ++updates;
        ASSERT_TRUE(u->bitrate() && u->bytesTransferred() && u->intervalStart() && u->intervalEnd());
        EXPECT_GE(*u->intervalEnd(), *u->intervalStart());
        EXPECT_GE(*u->bitrate(), 0);
        if (c.udp && c.download) EXPECT_TRUE(u->jitter()) << chunk;
        if (c.udp && !c.download) EXPECT_TRUE(u->totalDatagrams()) << chunk;
        if (!c.udp && !c.download) EXPECT_TRUE(u->congestionWindow() || c.streams > 1) << chunk;
    }
    EXPECT_GE(updates, 1) << client_.out;

    // The result: the whole output.
    auto r = WBPerfResultParseCompletedOutputConfiguration(client_.out, configuration.get());
    ASSERT_TRUE(r) << client_.out;
    ASSERT_TRUE(r->bitrate() && r->duration() && r->sentBytes() && r->receivedBytes()) << client_.out;
    EXPECT_GT(*r->bitrate(), 0) << client_.out;
    EXPECT_GT(*r->sentBytes(), 0) << client_.out;
    EXPECT_GT(*r->receivedBytes(), 0) << client_.out;
    EXPECT_GT(*r->duration(), 0.5) << client_.out;
    EXPECT_LT(*r->duration(), 5.0) << client_.out;
    if (c.udp) {
        EXPECT_TRUE(r->jitter() && r->totalDatagrams() && r->lossPercent()) << client_.out;
        EXPECT_FALSE(r->retransmits());
    } else {
        EXPECT_TRUE(r->retransmits()) << client_.out;
        EXPECT_FALSE(r->jitter());
    }
}

INSTANTIATE_TEST_SUITE_P(Runs, WBPerfOutputSystem,
                         ::testing::Values(Case{"TCPUpload", false, false, 1}, Case{"TCPDownloadTwoStreams", false, true, 2},
                                           Case{"UDPUpload", true, false, 1}, Case{"UDPDownloadTwoStreams", true, true, 2}),
                         [](const auto& info) { return std::string(info.param.name); });

} // namespace
} // namespace tessel::brisance
