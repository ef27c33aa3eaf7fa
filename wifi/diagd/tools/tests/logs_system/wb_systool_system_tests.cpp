// The system-tool items against the running system: this process is in the
// test network's client namespace (the interface "en0", 192.168.1.20, the
// router 192.168.1.1), the platform's tools are the systools adapters over
// Debian's net-tools, iproute2 and tcpdump, and the packet trace of items
// 24 and 25 is read back with tshark.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <sstream>

#include "platform/base/paths.h"
#include "platform/dispatch/dispatch.h"
#include "platform/foundation/gnd_task.h"
#include "platform/systools/systools.h"
#include "platform/testing/diag_test_environment.h"
#include "platform/testing/diag_test_network.h"
#include "platform/testing/testing.h"
#include "platform/wifidriver/test_driver.h"
#include "wifi/diagd/engine/wb_log_item_receipt.h"
#include "wifi/diagd/status/engine_status_source.h"
#include "wifi/diagd/status/status_manager.h"
#include "wifi/diagd/tools/tests/wb_log_test_context.h"
#include "wifi/diagd/tools/wb_log_collectors.h"
#include "wifi/diagd/tools/wb_systool_log_items.h"

namespace tessel::brisance {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::DiagTestNetwork;

constexpr const char* kSuite = "WBSystemToolItemsOnTheNetwork";

// The network and the main thread in its client, from before the first
// test (the queues the items run their tools from are in the client too).
auto* const gNetwork = testing::DiagClientEnvironment::add(
    kSuite, {}, {"/usr/bin/tcpdump", "/usr/bin/tshark", "/bin/netstat", "/usr/sbin/ifconfig", "/bin/ip"});

std::string read(const fs::path& p) {
    std::ifstream in(p, std::ifstream::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

class WBSystemToolItemsOnTheNetwork : public ::testing::Test {
protected:
    void SetUp() override {
        if (!gNetwork->skip().empty()) GTEST_SKIP() << gNetwork->skip();
        ASSERT_TRUE(gNetwork->network());
        net_ = gNetwork->network();
        const auto threadNet = [] { return fs::read_symlink("/proc/thread-self/ns/net"); };
        fs::path queueNet;
        context_.taskQueue()->sync([&] { queueNet = threadNet(); });
        ASSERT_EQ(queueNet, threadNet()) << "the items' tools would run outside the client";
        ASSERT_TRUE(systools::install(paths::root()));
        output_ = paths::root() / "var/run" / ("systool-items-" + std::to_string(++runs_));
        fs::remove_all(output_);
        fs::create_directories(output_);
        // The status manager would name the driver's interface; here it is
        // the client's.
        const std::string name = net_->interfaceName();
        WBSystemToolLogHooksForTesting().wifiInterfaceName = [name](WBLogCollectionContext&) {
            return std::optional<std::string>(name);
        };
    }
    void TearDown() override {
        WBResetSystemToolLogHooks();
        if (!output_.empty()) fs::remove_all(output_);
    }

    WBLogItemRequestRef item(int64_t id, prim::Ref<prim::Dictionary> configuration = nullptr) {
        return WBLogTestContext::item(id, output_.string(), std::move(configuration));
    }
    WBLogItemReceiptRef collect(const WBLogItemRequestRef& request) {
        return table_.at(*request->itemID())(context_, request);
    }

    static inline int runs_ = 0;
    DiagTestNetwork* net_ = nullptr;
    fs::path output_;
    WBLogTestContext context_;
    WBLogCollectorTable table_ = WBMakeLogCollectorTable();
};

TEST_F(WBSystemToolItemsOnTheNetwork, ThePacketTraceHoldsTheTrafficBetweenItsTwoItems) {
    auto pre = item(24);
    auto receipt = collect(pre);
    ASSERT_TRUE(receipt);
    const std::string file = net_->interfaceName() + "_tcpdump.pcap";
    ASSERT_EQ(WBLogReceiptFiles(receipt), std::vector<std::string>{file});
    const std::string key = pre->uuid()->string();
    auto task = context_.task(key);
    ASSERT_TRUE(task) << "the trace runs on after its item";
    const fs::path pcap = output_ / file;
    ASSERT_TRUE(testing::waitFor([&] { return fs::exists(pcap); }, 20s)) << "tcpdump made no file";

    // Traffic on the client's link while the trace runs: it is written as
    // it is taken, so the file grows past its header.
    const auto size = fs::file_size(pcap);
    auto ping =
        net_->runIn(DiagTestNetwork::Node::Client, {"ping", "-n", "-c", "3", "-i", "0.2", net_->routerAddress()});
    EXPECT_EQ(ping.status, 0) << ping.output;
    // All six packets (each request and its reply: a record header of 16
    // bytes and at least 96 of frame) are in the file before item 25 ends
    // the trace.
    EXPECT_TRUE(testing::waitFor([&] { return fs::file_size(pcap) >= size + 6 * (16 + 96); }, 20s));

    collect(item(25, prim::dict({{kWBLogUUIDKey, key}})));
    EXPECT_TRUE(testing::waitFor([&] { return !context_.task(key); }, 20s)) << "item 25 ended the trace";
    EXPECT_FALSE(task->isRunning());

    // tshark reads the trace: the three echo requests from the client to
    // the router.
    const auto trace = net_->runIn(DiagTestNetwork::Node::Client,
                                   {"tshark", "-n", "-r", pcap.string(), "-Y", "icmp.type == 8", "-T", "fields",
                                    "-e", "ip.src", "-e", "ip.dst"});
    EXPECT_EQ(trace.status, 0) << trace.output;
    const std::string request = net_->clientAddress() + "\t" + net_->routerAddress() + "\n";
    size_t requests = 0;
    for (size_t at = 0; (at = trace.output.find(request, at)) != std::string::npos; at += request.size()) ++requests;
    EXPECT_EQ(requests, 3u) << trace.output;
    EXPECT_EQ(WBLogReceiptFiles(receipt), std::vector<std::string>{file});
}

TEST_F(WBSystemToolItemsOnTheNetwork, ACaptureEndsByItselfAtItsRotation) {
    const std::string path = "/" + (output_ / "short.pcap").lexically_relative(paths::root()).string();
    auto ended = dispatch::Semaphore::create(0);
    WBError startError, endError;
    bool started = false;
    tcpdumpWithInterfaceNameOutputPathTimeoutQueueStartBlockEndBlock(
        net_->interfaceName(), path, 1.2, context_.taskQueue(),
        [&](const WBError& e, const WBTaskPtr& task) {
            startError = e;
            started = bool(task);
        },
        [&](const WBError& e, const WBTaskPtr&, const std::string&, const std::string&) {
            endError = e;
            ended->signal();
        });
    ASSERT_TRUE(ended->wait(dispatch::timeFromNow(30s))) << "the capture did not end by itself";
    EXPECT_TRUE(started);
    EXPECT_FALSE(startError);
    EXPECT_FALSE(endError) << endError->description();
    const auto trace =
        net_->runIn(DiagTestNetwork::Node::Client, {"tshark", "-n", "-r", (output_ / "short.pcap").string()});
    EXPECT_EQ(trace.status, 0) << trace.output;
}

TEST_F(WBSystemToolItemsOnTheNetwork, TheDecoratedItemsShowTheClientsInterface) {
    // The router in the neighbour table first.
    net_->runIn(DiagTestNetwork::Node::Client, {"ping", "-n", "-c", "1", net_->routerAddress()});
    struct Case {
        int64_t id;
        const char* file;
        std::vector<std::string> texts;
    };
    const std::string en0 = net_->interfaceName();
    const std::vector<Case> cases = {
        {3, "netstat.txt", {"netstat -n -s -I " + en0 + " \n", "Kernel Interface table", "\n" + en0 + ": flags=",
                            "\n" + en0 + " ", "netstat -n -s \n", "Tcp:"}},
        {7, "ifconfig.txt", {"ifconfig -a -L -b -m -r -v \n", en0 + ": flags=", "inet " + net_->clientAddress()}},
        {4, "arp.txt", {"arp -n -a \n", "(" + net_->routerAddress() + ")"}},
        {6, "ndp.txt", {"ndp -n -a \n", "ndp -i " + en0 + " \n", "dev " + en0}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        auto receipt = collect(item(c.id));
        ASSERT_TRUE(receipt);
        EXPECT_EQ(WBLogReceiptFiles(receipt), std::vector<std::string>{c.file});
        const std::string text = read(output_ / c.file);
        for (const auto& t : c.texts) EXPECT_NE(text.find(t), std::string::npos) << t << " in\n" << text;
    }
}

// Without the tests' hook the interface is the status manager's Wi-Fi
// interface: the simulated driver's en0, which the client's link is named
// after.
TEST_F(WBSystemToolItemsOnTheNetwork, TheItemsTakeTheStatusManagersWiFiInterface) {
    auto driver = wifidriver::startSimulatedDriver("basic.plist");
    ASSERT_TRUE(driver);
    {
        auto source = ::brisance::status::WBMakeStatusManagerSource(::brisance::status::WBStatusManagerOptions{});
        ASSERT_TRUE(source);
        WBResetSystemToolLogHooks();
        WBLogTestContext context(source);
        auto receipt = table_.at(3)(context, item(3));
        ASSERT_TRUE(receipt);
        EXPECT_EQ(WBLogReceiptFiles(receipt), std::vector<std::string>{"netstat.txt"});
        const std::string text = read(output_ / "netstat.txt");
        EXPECT_NE(text.find("netstat -n -s -I en0 \n"), std::string::npos) << text;
        EXPECT_NE(text.find("\nen0: flags="), std::string::npos) << text;
    }
    driver.reset();
}

TEST_F(WBSystemToolItemsOnTheNetwork, AMissingToolLeavesItsItemEmptyAndTheNextItemRuns) {
    // This system has no sw_vers; top is procps' top.
    ASSERT_FALSE(checkLaunchPath("/usr/bin/sw_vers"));
    auto missing = collect(item(18));
    ASSERT_TRUE(missing);
    EXPECT_TRUE(WBLogReceiptFiles(missing).empty());
    EXPECT_FALSE(fs::exists(output_ / "sw_vers.txt"));
    auto top = collect(item(17));
    EXPECT_EQ(WBLogReceiptFiles(top), std::vector<std::string>{"top.txt"});
    EXPECT_NE(read(output_ / "top.txt").find("%CPU"), std::string::npos);
}

} // namespace
} // namespace tessel::brisance
