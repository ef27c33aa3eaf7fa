// Peer-link, ranging and GAS commands through the device's real command
// queue and executor: failures end their command exactly once and the next
// one runs; a GAS answer from the cache is delivered by the results source.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "platform/primlib/values.h"
#include "platform/runloop/runloop.h"
#include "wifi/daemon/wifi_command_queue.h"
#include "wifi/daemon/wifi_device.h"
#include "wifi/daemon/wifi_device_hosted.h"
#include "wifi/daemon/wifi_logging.h"
#include "wifi/daemon/wifi_network.h"

namespace prim = tessel::prim;
using prim::Array;
using prim::Dictionary;
using prim::Ref;
using prim::String;

namespace {

// The completions get a label as their context, so the list they append to is reached through this
// pointer. SetUp aims it at the fixture's order and TearDown clears it, so a completion may run
// only between the two.
std::vector<std::string>* gOrder = nullptr;

void statusDone(WiFiDevice*, String*, int32_t status, void* context) {
    gOrder->push_back(std::string(static_cast<const char*>(context)) + " " + std::to_string(status));
}
void rangingDone(WiFiDevice*, String*, Array*, int32_t status, void* context) {
    statusDone(nullptr, nullptr, status, context);
}
// A null array adds no second entry. One answered network is logged as "gas 0" and then "networks
// 1", which makes two entries for one completion.
void gasDone(WiFiDevice*, String*, Array* networks, int32_t status, void* context) {
    statusDone(nullptr, nullptr, status, context);
    if (networks) gOrder->push_back("networks " + std::to_string(networks->size()));
}

class DeviceQueueTest : public ::testing::Test {
protected:
    // The device is filled in by hand instead of through WiFiDeviceCreate, so the state these
    // tests start from is what is set here.
    void SetUp() override {
        WiFiLoggingResetBuffer();
        gOrder = &order;
        device = Ref<WiFiDevice>::adopt(new WiFiDevice);
        device->bsdName = prim::str("en0");
        device->interfaces = prim::dict({{"en0", prim::null()}});
        device->power = kWiFiDevicePowerOn;
        device->controllerProperties = prim::dict({{"deviceCapabilities", prim::array({58})}});
        device->runLoop = &loop;
        device->commandQueue = Ref<WiFiCommandQueue>::adopt(WiFiCommandQueueCreate(nullptr, 0));
        WiFiCommandQueueSetCallback(device->commandQueue.get(), __WiFiDeviceExecuteCommand, device.get());
        WiFiCommandQueueScheduleWithRunLoop(device->commandQueue.get(), &loop, mode.get());
        // The device owns the source, so the closure takes a plain pointer; a Ref captured here
        // would form a cycle and keep both alive.
        WiFiDevice* raw = device.get();
        device->vif.gasResultsSource = tessel::runloop::Source::create([raw] { __WiFiDeviceGasResultsSourceCallback(raw); });
        loop.addSource(device->vif.gasResultsSource);
    }
    // The run loop is the thread's own and outlives the fixture. A queue or source left on it
    // could still call into a destroyed device.
    void TearDown() override {
        WiFiCommandQueueUnscheduleFromRunLoop(device->commandQueue.get(), &loop, mode.get());
        loop.removeSource(device->vif.gasResultsSource);
        gOrder = nullptr;
    }

    // Both conditions matter: a command may end without a report, and a report may still be due
    // from the results source when the queue is empty. Extra reports do not stop the wait but fail
    // the exact comparison afterwards.
    bool drain(size_t reports) {
        return loop.runUntil(
            [&] { return order.size() >= reports && WiFiCommandQueueGetCount(device->commandQueue.get()) == 0; },
            std::chrono::seconds(5));
    }

    tessel::runloop::RunLoop& loop = tessel::runloop::RunLoop::current();
    Ref<String> mode = prim::str(tessel::runloop::kDefaultMode);
    std::vector<std::string> order;
    Ref<WiFiDevice> device;
};

TEST_F(DeviceQueueTest, FailedCommandsEndOnceAndTheNextRuns) {
    auto* name = device->bsdName.get();
    // Ends at once without its completion: empty peers, no Pairlane interface.
    ASSERT_EQ(WiFiDeviceRangingStartAsync(device.get(), name, Array::make().get(), rangingDone,
                                          const_cast<char*>("ranging")),
              0);
    // Zero means only that the command was queued; its failure shows when the loop runs.
    ASSERT_EQ(WiFiDeviceStopPairlaneAsync(device.get(), name, statusDone, const_cast<char*>("stop")), 0);
    // Runs its completion with the error.
    ASSERT_EQ(WiFiDeviceStartPairlaneAsync(device.get(), name, nullptr, statusDone, const_cast<char*>("start")), 0);
    ASSERT_EQ(WiFiDeviceStopWiFiDirectGroup(device.get(), name, statusDone, const_cast<char*>("group")), 0);
    // Four commands are queued but two reports are expected, because "ranging" and "stop" end
    // silently. The empty queue is what proves that those two ended.
    ASSERT_TRUE(drain(2));
    // The group stop reaches the library, which refuses without a session.
    EXPECT_EQ(order, (std::vector<std::string>{"start -3903", "group -3900"}));
}

TEST_F(DeviceQueueTest, CachedGasAnswerIsDeliveredThroughTheResultsSource) {
    auto network = [](const char* bssid) {
        return Ref<prim::Value>::adopt(
            WiFiNetworkCreate(nullptr, prim::dict({{"SSID_STR", "hs"}, {"BSSID", bssid}, {"CHANNEL", 6}}).get()));
    };
    auto request = prim::dict({{"GAS_NETWORKS", prim::array({network("0:1:2:3:4:5")})},
                               {"GAS_QUERY", prim::array({263})},
                               {"GAS_PROTOCOL", 0}});
    // The answer of an earlier driver query.
    device->vif.gas = {gasDone, const_cast<char*>("first")};
    // The completion and the pending request are set by hand as if a query were under way, so the
    // done event has a request to file its answer under.
    __WiFiDeviceSetPendingGasRequest(device.get(), request.get());
    auto results = prim::array({prim::dict({{"BSSID", "0:1:2:3:4:5"}, {"CHANNEL", 6}, {"ANQP_STATUS", 0}})});
    __WiFiDeviceProcessGasDoneEvent(device.get(), device->bsdName.get(), results.get(), 0);
    ASSERT_EQ(device->vif.gasCache.size(), 1u);
    // The "first" completion has logged by now; clearing leaves just the reports of the second
    // request.
    order.clear();

    // Built afresh with a new network record, so a cache hit has to come from equal content and
    // not from the same object.
    auto again = prim::dict({{"GAS_NETWORKS", prim::array({network("0:1:2:3:4:5")})},
                             {"GAS_QUERY", prim::array({263})},
                             {"GAS_PROTOCOL", 0}});
    ASSERT_EQ(WiFiDeviceGasStartAsync(device.get(), device->bsdName.get(), again.get(), gasDone,
                                      const_cast<char*>("gas")),
              0);
    // If the cached answer left its command open, this one would not run and drain would time out.
    ASSERT_EQ(WiFiDeviceStartPairlaneAsync(device.get(), device->bsdName.get(), nullptr, statusDone,
                                           const_cast<char*>("after")),
              0);
    ASSERT_TRUE(drain(3));
    EXPECT_EQ(order, (std::vector<std::string>{"gas 0", "networks 1", "after -3903"}));
}

} // namespace
