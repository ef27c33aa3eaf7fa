// What clients of skeind see when the daemon fails under them: killed with
// requests in flight, the client library and skeintool fail what is
// pending at once and say why; stopped, skeintool says it got no answer
// (and keeps "refused" for a real refusal).
#include <gtest/gtest.h>

#include <signal.h>
#include <stdlib.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "platform/base/paths.h"
#include "platform/mach/message.h"
#include "platform/primlib/plist.h"
#include "platform/primlib/values.h"
#include "platform/runloop/runloop.h"
#include "platform/testing/helper_process.h"
#include "platform/testing/testing.h"
#include "platform/wifidriver/fixtures.h"
#include "wifi/client/skein_client.h"
#include "wifi/client/wifi_manager_client.h"
#include "wifi/daemon/tests/system/skeind_root_support.h"

namespace mach = tessel::mach;
namespace prim = tessel::prim;
using namespace std::chrono_literals;
using namespace skeind_test;
using tessel::testing::HelperProcess;
using Clock = std::chrono::steady_clock;

namespace {

constexpr const char* kHomePassword = "tessel-home-2026";
// Far more than any failure may take, far less than skeintool's own waits.
constexpr auto kPrompt = 10s;

// The framework's scan callback: the error it ended with, once.
struct ScanEnd {
    int calls = 0;
    int32_t error = 1;
};
void onScan(skein::WiFiDeviceClient*, const prim::Array*, int32_t error, void* context) {
    auto* end = static_cast<ScanEnd*>(context);
    ++end->calls;
    end->error = error;
}

class ClientFailureSystemTest : public ::testing::Test {
protected:
    void TearDown() override {
        if (stopped_ > 0) ::kill(stopped_, SIGCONT);
        ::unsetenv("SKEINTOOL_TIMEOUT");
        tools_.clear();
        if (manager_)
            skein::WiFiManagerClientUnscheduleFromRunLoop(manager_.get(), &tessel::runloop::RunLoop::current(),
                                                          tessel::runloop::kDefaultMode);
        devices_.reset();
        manager_.reset();
        clients_.clear();
        stopWarden();
    }

    // The run fixture with scans and joins that take a minute, so that
    // what the clients start is still pending when the daemon goes.
    void startSlowWiFi() {
        auto fixture = prim::readPlistFile(tessel::wifidriver::fixtureDirectory() / "run.plist");
        ASSERT_TRUE(fixture.ok());
        auto slow = prim::cast<prim::Dictionary>(prim::deepCopy(*fixture));
        ASSERT_TRUE(slow);
        slow->set("ScanDelay", 60.0);
        slow->set("AssociationDelay", 60.0);
        const auto path = tessel::testing::testRoot() / "slow_run.plist";
        ASSERT_TRUE(prim::writePlistFile(path, *slow, prim::PlistFormat::XML).ok());
        wifi_ = startSimulatedWiFi(path.string());
        ASSERT_TRUE(wifi_);
    }

    skein::Client* open() {
        auto client = skein::Client::open(0, nullptr, 30000);
        EXPECT_TRUE(client) << skeindOutput();
        if (!client) return nullptr;
        clients_.push_back(std::move(client));
        return clients_.back().get();
    }

    // True once skeind lists a session of each of `pids`.
    static bool sessionsOf(skein::Client& client, const std::vector<pid_t>& pids) {
        auto names = client.copyClientNames().as<prim::Array>();
        if (!names) return false;
        std::string all;
        for (const auto& n : *names)
            if (auto s = prim::cast<prim::String>(n)) all += s->value() + "\n";
        for (pid_t pid : pids)
            if (all.find("[" + std::to_string(pid) + "]") == std::string::npos) return false;
        return true;
    }

    std::unique_ptr<SimulatedWiFi> wifi_;
    std::vector<std::unique_ptr<skein::Client>> clients_;
    std::vector<std::unique_ptr<HelperProcess>> tools_;
    prim::Ref<skein::WiFiManagerClient> manager_;
    prim::Ref<prim::Array> devices_;
    pid_t stopped_ = 0;
};

TEST_F(ClientFailureSystemTest, WhatIsInFlightFailsAtOnceWhenSkeindIsKilled) {
    writeSkeindRoot({"skeintool"}, {});
    ASSERT_NO_FATAL_FAILURE(startSlowWiFi());
    skein::Client* watcher = open();
    ASSERT_TRUE(watcher);
    ASSERT_TRUE(waitForDevice(*watcher));

    // A scan of our own, pending on the driver, and the service's end watched.
    std::vector<skein::Callback> received;
    bool died = false;
    watcher->scheduleCallbacks(tessel::runloop::RunLoop::current(),
                               [&](const skein::Callback& cb) { received.push_back(cb); });
    watcher->setServiceDiedHandler([&] { died = true; });
    ASSERT_EQ(watcher->deviceScanAsync("en0", *prim::dict({{"SCAN_MAXAGE", 0}})).result(), 0);

    // The framework's scan.
    manager_ = skein::WiFiManagerClientCreate(nullptr, 0);
    ASSERT_TRUE(manager_);
    skein::WiFiManagerClientScheduleWithRunLoop(manager_.get(), &tessel::runloop::RunLoop::current(),
                                                tessel::runloop::kDefaultMode);
    devices_ = skein::WiFiManagerClientCopyDevices(manager_.get());
    ASSERT_TRUE(devices_ && !devices_->empty());
    ScanEnd frameworkScan;
    ASSERT_EQ(skein::WiFiDeviceClientScanAsync(skein::WiFiDeviceClientFromValue(devices_->at(0).get()),
                                               *prim::dict({{"SCAN_MAXAGE", 0}}), onScan, &frameworkScan),
              0);

    // skeintool scans and joins, each in whichever step the kill finds it.
    struct Tool {
        std::vector<std::string> args;
        std::string message;
    };
    const std::vector<Tool> kinds = {
        {{"scan"}, "scan failed: the Wi-Fi service restarted"},
        {{"join", "TesselHome", kHomePassword}, "join failed: the Wi-Fi service restarted"},
    };
    constexpr int kEach = 6;
    std::vector<pid_t> pids;
    for (int i = 0; i < kEach; ++i)
        for (const auto& kind : kinds) {
            tools_.push_back(std::make_unique<HelperProcess>("skeintool", kind.args, std::nullopt,
                                                             HelperProcess::Output::WithErrors));
            pids.push_back(tools_.back()->pid());
        }
    ASSERT_TRUE(tessel::testing::waitFor([&] { return sessionsOf(*watcher, pids); }, 60s)) << skeindOutput();

    // A call skeind holds unanswered: it never reads it once stopped, which
    // is only so when all its threads are (one still running answers it).
    skein::Client* caller = open();
    ASSERT_TRUE(caller);
    const pid_t daemon = skeindPid();
    ASSERT_GT(daemon, 0);
    stopped_ = daemon;
    ASSERT_TRUE(tessel::testing::stopProcess(daemon, kPrompt));
    std::atomic<bool> calling{false};
    std::atomic<bool> answered{false};
    mach::KernReturn callResult = mach::kSuccess;
    std::thread call([&] {
        calling = true;
        callResult = caller->getPower().kr;
        answered = true;
    });
    ASSERT_TRUE(tessel::testing::waitFor([&] { return calling.load(); }, 5s));

    ASSERT_EQ(::kill(daemon, SIGKILL), 0);
    stopped_ = 0;
    const auto killed = Clock::now();

    tessel::runloop::RunLoop::current().runUntil([&] { return died && frameworkScan.calls > 0; }, kPrompt);
    EXPECT_TRUE(died) << "no notice of skeind's end";
    EXPECT_EQ(frameworkScan.calls, 1);
    EXPECT_EQ(frameworkScan.error, skein::kWiFiClientErrorCancelled);
    EXPECT_TRUE(watcher->serviceDied());
    EXPECT_LT(Clock::now() - killed, kPrompt);
    for (const auto& cb : received) EXPECT_NE(cb.id, 96961) << "a scan result from a daemon that never scanned";

    EXPECT_TRUE(tessel::testing::waitFor([&] { return answered.load(); }, kPrompt));
    call.join();
    // Sent before the kill (the daemon died holding it) or, rarely, after.
    EXPECT_TRUE(callResult == mach::kMigServerDied || callResult == mach::kSendInvalidDest) << callResult;
    EXPECT_LT(Clock::now() - killed, kPrompt);

    for (size_t i = 0; i < tools_.size(); ++i) {
        const Tool& kind = kinds[i % kinds.size()];
        EXPECT_EQ(tools_[i]->wait(std::chrono::duration_cast<std::chrono::milliseconds>(kPrompt)), 1);
        EXPECT_LT(Clock::now() - killed, kPrompt) << kind.args[0];
        const std::string output = tools_[i]->readRest();
        EXPECT_NE(output.find(kind.message), std::string::npos) << output;
    }
}

// skeind stopped: no answer is no refusal. A program without the
// entitlement is refused, and told why.
TEST_F(ClientFailureSystemTest, SkeintoolTellsATimeOutFromARefusal) {
    writeSkeindRoot({}, {"skeintool"});
    {
        auto refused = HelperProcess::run("skeintool", {"devices"}, 60s);
        EXPECT_EQ(refused.status, 1);
        EXPECT_NE(refused.output.find("skeind refused the session: this program (" +
                                      (tessel::paths::binDir() / "skeintool").string() +
                                      ") lacks the com.corvex.wifi.manager-access entitlement in "),
                  std::string::npos)
            << refused.output;
    }

    ASSERT_TRUE(open()); // skeind runs
    const pid_t daemon = skeindPid();
    ASSERT_GT(daemon, 0);
    stopped_ = daemon;
    ASSERT_TRUE(tessel::testing::stopProcess(daemon, kPrompt));
    ASSERT_EQ(::setenv("SKEINTOOL_TIMEOUT", "2", 1), 0);
    const auto started = Clock::now();
    auto silent = HelperProcess::run("skeintool", {"devices"}, 60s);
    EXPECT_LT(Clock::now() - started, 20s) << "the lowered time-out was not used";
    EXPECT_EQ(silent.status, 1);
    EXPECT_NE(silent.output.find("skeind did not answer (timed out after 2 s)"), std::string::npos) << silent.output;
    EXPECT_EQ(silent.output.find("refused"), std::string::npos) << silent.output;
}

// A root no system was set up in, and a path with no root at all: each
// said as such, neither taken for a refused entitlement; nothing is started
// for a path that is not there.
TEST_F(ClientFailureSystemTest, SkeintoolTellsARootWithoutASystemFromNoRoot) {
    const std::filesystem::path root = tessel::testing::testRoot();
    const std::filesystem::path missing = root / "no-such-root";
    struct Case {
        const char* what;
        std::filesystem::path root;
        std::string message;
    } const cases[] = {
        {"no system", root, "no system runs in " + root.string() + " (TESSEL_ROOT)"},
        {"no root", missing, "there is no root at " + missing.string() + " (TESSEL_ROOT)"},
    };
    writeSkeindRoot({}, {});
    std::filesystem::remove(root / "System/Library/Security/entitlements.plist");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        HelperProcess tool("skeintool", {"devices"}, c.root, HelperProcess::Output::WithErrors);
        const std::string output = tool.readRest();
        EXPECT_EQ(tool.wait(60s), 1);
        EXPECT_NE(output.find(c.message), std::string::npos) << output;
        EXPECT_EQ(output.find("lacks"), std::string::npos) << output;
    }
    EXPECT_FALSE(std::filesystem::exists(missing));
}

} // namespace
