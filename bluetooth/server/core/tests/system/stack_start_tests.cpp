// The stack manager's cold start over the simulated controller program and
// the restart path of a controller that stops answering. The stack runs as
// in the daemon (stack thread, stack lock, the transport's receive thread).
//
// The device manager does not write static settings nor keep the address
// yet: the test stands in for those two calls (the address from what the
// HCI initialisation read); the name and EIR writes reach the controller.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "bluetooth/server/core/fault_recovery.h"
#include "bluetooth/server/core/stack_manager.h"
#include "bluetooth/stack/hci/hci.h"
#include "bluetooth/stack/runtime/runtime.h"
#include "platform/base/paths.h"
#include "platform/testing/helper_process.h"
#include "platform/testing/testing.h"

namespace kelp {
namespace {

using namespace std::chrono_literals;
using tessel::testing::HelperProcess;
namespace paths = tessel::paths;

constexpr const char* kAddress = "00:11:22:33:44:55";

struct NameAnswer {
    std::mutex mutex;
    bool done = false;
    ZB_STATUS status = 0;
    std::string name;
} gName;
void onName(ZB_STATUS status, const char* name) {
    std::lock_guard<std::mutex> g(gName.mutex);
    gName.status = status;
    gName.name = name ? name : "";
    gName.done = true;
}

class StackStartTest : public ::testing::Test {
protected:
    void SetUp() override {
        controller_ = std::make_unique<HelperProcess>(
            "btcontroller", std::vector<std::string>{"--id", "a", "--address", kAddress, "--name", "sim", "--no-air"});
        ASSERT_TRUE(controller_->waitForLine("btcontroller ready"));
        const std::string value = "VIRT:VIRT:" + paths::resolve("dev/a").string();
        setenv("BT_HCI_TRANSPORT", value.c_str(), 1);
        SetRestartHandlerForTesting([this](uint32_t reason, const std::string& context) {
            std::lock_guard<std::mutex> g(mutex_);
            restarts_.emplace_back(reason, context);
        });
        SetErrorEventSinkForTesting([](uint32_t, uint32_t, const std::string&) {});
    }
    // The stack, its wait limit and the launcher its services started live
    // on in this process: a later case (here, or a kelpd case whose daemon
    // would inherit this transport from that launcher) starts afresh.
    void TearDown() override {
        if (ZB_StackWrapper_IsRunning()) EXPECT_EQ(StackManager::instance()->stop(), ZB_OK);
        SetCompletionTimeoutMsForTesting(kCompletionTimeoutMs);
        SetRestartHandlerForTesting(nullptr);
        SetErrorEventSinkForTesting(nullptr);
        EXPECT_TRUE(tessel::testing::stopLauncher());
        unsetenv("BT_HCI_TRANSPORT");
    }
    bool control(std::vector<std::string> words) {
        std::vector<std::string> args{"--control", "a"};
        args.insert(args.end(), words.begin(), words.end());
        HelperProcess ctl("btcontroller", args);
        const std::string reply = ctl.readLine();
        ctl.wait();
        return reply == "ok";
    }
    std::string controllerName() {
        {
            std::lock_guard<std::mutex> g(gName.mutex);
            gName.done = false;
        }
        {
            ZB_StackLock_Acquire();
            ZB_STATUS sent = ZB_HCI_ReadLocalName(onName);
            ZB_StackLock_Release();
            if (sent != ZB_OK) return "<refused>";
        }
        if (!tessel::testing::waitFor(
                [] {
                    std::lock_guard<std::mutex> g(gName.mutex);
                    return gName.done;
                },
                5s))
            return "<no answer>";
        std::lock_guard<std::mutex> g(gName.mutex);
        return gName.name;
    }
    size_t restartCount() {
        std::lock_guard<std::mutex> g(mutex_);
        return restarts_.size();
    }

    std::unique_ptr<HelperProcess> controller_;
    std::mutex mutex_;
    std::vector<std::pair<uint32_t, std::string>> restarts_;
};

TEST_F(StackStartTest, ColdStartReachesReadyAndWritesTheName) {
    StackManager* manager = StackManager::instance();
    ASSERT_EQ(manager->start(), ZB_OK);
    EXPECT_EQ(manager->getState(), STACK_READY);
    uint8_t address[6];
    ASSERT_EQ(manager->getLocalAddress(address), ZB_OK);
    const uint8_t expected[6] = {0x00, 0x11, 0x22, 0x33, 0x44, 0x55};
    EXPECT_EQ(std::memcmp(address, expected, 6), 0);
    // The configuration hook wrote the local-name buffer over "sim".
    EXPECT_EQ(controllerName(), LocalNameBuffer());

    manager->hostnameChanged("Garden phone");
    EXPECT_EQ(controllerName(), "Garden phone");

    EXPECT_EQ(manager->stop(), ZB_OK);
    EXPECT_EQ(manager->getState(), STACK_OFF);
    EXPECT_FALSE(ZB_StackWrapper_IsRunning());
    EXPECT_EQ(restartCount(), 0u);
}

// A controller that stops answering: the name write stalls, HCI reports the
// stall and the manager restarts the daemon (reason 621) instead of
// reporting an error to anyone.
TEST_F(StackStartTest, StalledControllerLeadsToTheRestartPath) {
    StackManager* manager = StackManager::instance();
    ASSERT_EQ(manager->start(), ZB_OK);
    // Longer than HCI's own command wait, so that the stall is HCI's.
    SetCompletionTimeoutMsForTesting(30000);
    ASSERT_TRUE(control({"drop", "0x0c13"}));
    std::thread([manager] { manager->hostnameChanged("Never written"); }).detach();
    ASSERT_TRUE(tessel::testing::waitFor([&] { return restartCount() >= 1; }, 15s));
    std::lock_guard<std::mutex> g(mutex_);
    EXPECT_EQ(restarts_[0].first, kRestartReasonHciStall);
}

} // namespace
} // namespace kelp
