// The device's GAS cache, ranging capability answers, group and hosted-network
// completions and the peer-link commands, on a device record built directly
// (no driver session: a request that reaches the library answers -3900, no
// command queue: finishing a command does nothing).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/primlib/values.h"
#include "wifi/daemon/wifi_device.h"
#include "wifi/daemon/wifi_device_hosted.h"
#include "wifi/daemon/wifi_device_scan.h"
#include "wifi/daemon/wifi_logging.h"
#include "wifi/daemon/wifi_network.h"
#include "wifi/daemon/wifi_virtual_interface.h"

namespace prim = tessel::prim;
using prim::Array;
using prim::Dictionary;
using prim::Ref;
using prim::String;

namespace {

bool logged(const std::string& text) { return WiFiLoggingCopyBufferText().find(text) != std::string::npos; }

struct Calls {
    int count = 0;
    int32_t status = 1234;
    Ref<Array> results;
    std::vector<std::string> order;
};

void statusCallback(WiFiDevice*, String*, int32_t status, void* context) {
    auto* calls = static_cast<Calls*>(context);
    ++calls->count;
    calls->status = status;
    calls->order.push_back("completion");
}

void gasCallback(WiFiDevice*, String*, Array* networks, int32_t status, void* context) {
    auto* calls = static_cast<Calls*>(context);
    ++calls->count;
    calls->status = status;
    calls->results = Ref<Array>::retain(networks);
}

void rangingCallback(WiFiDevice*, String*, Array* results, int32_t status, void* context) {
    gasCallback(nullptr, nullptr, results, status, context);
}

void hostApState(WiFiDevice*, String* name, void* context, int32_t state) {
    auto* calls = static_cast<Calls*>(context);
    EXPECT_EQ(name, nullptr);
    calls->order.push_back("state " + std::to_string(state));
}

class DeviceHostedTest : public ::testing::Test {
protected:
    void SetUp() override {
        WiFiLoggingResetBuffer();
        WiFiDeviceSetRetrySleepForTesting([](double) {});
        device = Ref<WiFiDevice>::adopt(new WiFiDevice);
        device->bsdName = prim::str("en0");
        device->interfaces = prim::dict({{"en0", prim::null()}});
    }
    void TearDown() override { WiFiDeviceSetRetrySleepForTesting(nullptr); }

    void addVirtualInterface(const char* name, int role) {
        auto vif = prim::make<WiFiVirtualInterface>();
        vif->device = device.get();
        vif->parameters = prim::dict({{"VIRT_IF_NAME", name}, {"VIRT_IF_ROLE", role}});
        vif->name = vif->parameters->get<String>("VIRT_IF_NAME").get();
        device->interfaces->set(name, vif);
    }

    static Ref<prim::Value> network(const char* bssid, int channel) {
        auto properties = prim::dict({{"SSID_STR", "hotspot"}});
        if (bssid) properties->set("BSSID", bssid);
        if (channel) properties->set("CHANNEL", channel);
        return Ref<prim::Value>::adopt(WiFiNetworkCreate(nullptr, properties.get()));
    }
    static Ref<Dictionary> gasRequest(Ref<Array> networks, int query = 263) {
        return prim::dict({{"GAS_NETWORKS", networks}, {"GAS_QUERY", prim::array({query})}, {"GAS_PROTOCOL", 0}});
    }
    static Ref<Dictionary> result(const char* bssid, int channel, int status) {
        return prim::dict({{"BSSID", bssid}, {"CHANNEL", channel}, {"ANQP_STATUS", status}});
    }

    // What a successful driver query followed by its event 57 leaves behind.
    void answerFromDriver(const Ref<Dictionary>& request, const Ref<Array>& results, Calls* calls) {
        device->vif.gas = {gasCallback, calls};
        __WiFiDeviceSetPendingGasRequest(device.get(), request.get());
        __WiFiDeviceProcessGasDoneEvent(device.get(), device->bsdName.get(), results.get(), 0);
    }

    Ref<WiFiDevice> device;
};

// ---- Ranging capabilities ---------------------------------------------------------------

TEST_F(DeviceHostedTest, RangingAnswersWithoutCapabilities) {
    EXPECT_TRUE(WiFiDeviceIsMultipleChannelRangingSupported(device.get()));
    EXPECT_FALSE(WiFiDeviceIsSWCorrectionRequiredForRanging(device.get()));
    uint16_t suggestion = 0;
    EXPECT_TRUE(WiFiDeviceIsChannelSupportedForRanging(device.get(), 36, &suggestion));
    EXPECT_TRUE(WiFiDeviceIsMultipleChannelRangingSupported(nullptr));
    EXPECT_FALSE(WiFiDeviceIsSWCorrectionRequiredForRanging(nullptr));
}

TEST_F(DeviceHostedTest, RangingFeatureBits) {
    struct Case {
        int features;
        bool multi, correction;
    } cases[] = {{0, true, false}, {1, false, false}, {2, true, true}, {3, false, true}};
    for (const auto& c : cases) {
        device->vif.rangingCapabilities = prim::dict({{"RANGING_FEATURES", c.features}});
        EXPECT_EQ(WiFiDeviceIsMultipleChannelRangingSupported(device.get()), c.multi) << c.features;
        EXPECT_EQ(WiFiDeviceIsSWCorrectionRequiredForRanging(device.get()), c.correction) << c.features;
    }
}

TEST_F(DeviceHostedTest, ChannelSupportedForRangingSuggestsTheFirstListedChannel) {
    auto channels = [](std::initializer_list<int> list) {
        auto array = Array::make();
        array->append(prim::dict({{"RANGING_CHANNEL_FLAGS", 1}})); // no channel: changes nothing
        for (int c : list) array->append(prim::dict({{"RANGING_CHANNEL", c}}));
        return array;
    };
    struct Case {
        std::initializer_list<int> listed;
        uint16_t channel;
        bool supported;
        uint16_t suggestion;
    } cases[] = {{{149, 36}, 36, true, 0}, {{149, 157}, 36, false, 149}, {{}, 36, true, 0}};
    for (const auto& c : cases) {
        device->vif.rangingCapabilities = prim::dict({{"RANGING_SUPP_CHANNELS", channels(c.listed)}});
        uint16_t suggestion = 0;
        EXPECT_EQ(WiFiDeviceIsChannelSupportedForRanging(device.get(), c.channel, &suggestion), c.supported);
        EXPECT_EQ(suggestion, c.suggestion);
        EXPECT_EQ(WiFiDeviceIsChannelSupportedForRanging(device.get(), c.channel, nullptr), c.supported);
    }
    EXPECT_TRUE(logged("channel 36 is not supported for ranging, suggested channel 149"));
}

TEST_F(DeviceHostedTest, RangingCommandChecksAndCompletion) {
    Calls calls;
    EXPECT_EQ(__WiFiDeviceRangingStartAsyncQueued(device.get(), nullptr, prim::array({"a"}).get(), rangingCallback,
                                                  &calls),
              -3900);
    EXPECT_EQ(__WiFiDeviceRangingStartAsyncQueued(device.get(), device->bsdName.get(), Array::make().get(),
                                                  rangingCallback, &calls),
              -3900);
    EXPECT_EQ(calls.count, 0);
    EXPECT_TRUE(logged("null ifName.") && logged("empty peers."));

    // The library refuses (no session): the completion gets the error.
    auto peers = prim::array({prim::dict({{"STATION_MAC", "2:0:0:0:0:1"}})});
    EXPECT_EQ(__WiFiDeviceRangingStartAsyncQueued(device.get(), device->bsdName.get(), peers.get(), rangingCallback,
                                                  &calls),
              -3900);
    EXPECT_EQ(calls.count, 1);
    EXPECT_EQ(calls.status, -3900);

    // Event 83: the result report first, then the completion, once.
    Calls reports;
    device->vif.rangingResult = {[](WiFiDevice*, String*, Array* results, void* context) {
                                     static_cast<Calls*>(context)->results = Ref<Array>::retain(results);
                                     ++static_cast<Calls*>(context)->count;
                                 },
                                 &reports};
    device->vif.ranging = {rangingCallback, &calls};
    auto results = prim::array(
        {prim::dict({{"STATION_MAC", "2:0:0:0:0:1"}, {"RANGING_STATUS", 0}, {"RANGING_DISTANCE", 3}})});
    __WiFiDeviceProcessRangingDoneEvent(device.get(), device->bsdName.get(), results.get(), 0);
    EXPECT_EQ(reports.count, 1);
    EXPECT_EQ(calls.count, 2);
    EXPECT_EQ(calls.status, 0);
    EXPECT_EQ(calls.results.get(), results.get());
    EXPECT_FALSE(device->vif.ranging);
    EXPECT_TRUE(logged("peer 2:0:0:0:0:1 status 0 distance 3m"));
}

TEST_F(DeviceHostedTest, SetRangeableNeedsTheCapability) {
    EXPECT_EQ(WiFiDeviceSetRangeable(nullptr, device->bsdName.get(), true, nullptr), -3900);
    EXPECT_EQ(WiFiDeviceSetRangeable(device.get(), nullptr, true, nullptr), -3900);
    EXPECT_EQ(WiFiDeviceSetRangeable(device.get(), device->bsdName.get(), true, nullptr), -3907);
}

// ---- GAS ---------------------------------------------------------------------------------

TEST_F(DeviceHostedTest, GasAnswerIsCachedAndAnswersTheSameRequest) {
    auto networks = prim::array({network("0:1:2:3:4:5", 6), network("0:1:2:3:4:6", 11), network(nullptr, 0)});
    auto results = prim::array({result("0:1:2:3:4:5", 6, 0), result("0:1:2:3:4:6", 11, 0)});
    Calls first;
    answerFromDriver(gasRequest(networks), results, &first);
    ASSERT_EQ(first.count, 1);
    EXPECT_EQ(first.status, 0);
    EXPECT_EQ(device->vif.gasCache.size(), 1u);
    EXPECT_FALSE(device->vif.pendingGasRequest);
    EXPECT_TRUE(logged("Adding GAS cache entry"));

    // The same protocol and query for networks the cache covers: no driver
    // request, the results source delivers.
    auto again = prim::array({network("0:1:2:3:4:6", 11)});
    Calls second;
    EXPECT_EQ(__WiFiDeviceGasStartQueued(device.get(), device->bsdName.get(), gasRequest(again).get(), gasCallback,
                                         &second),
              0);
    EXPECT_TRUE(logged("found matching request. Using cached result"));
    EXPECT_EQ(second.count, 0);
    ASSERT_TRUE(device->vif.pendingGasResults);
    __WiFiDeviceGasResultsSourceCallback(device.get());
    ASSERT_EQ(second.count, 1);
    EXPECT_EQ(second.status, 0);
    ASSERT_TRUE(second.results);
    auto* answered = WiFiNetworkFromValue(second.results->at(0).get());
    ASSERT_TRUE(answered);
    auto* response = WiFiNetworkGetProperty(answered, "HS20GasResponse");
    ASSERT_TRUE(response);
    EXPECT_TRUE(response->isEqual(*results->at(1)));
    EXPECT_FALSE(device->vif.pendingGasResults);
    EXPECT_EQ(device->vif.gasCache.size(), 1u); // a cached answer is not cached again
}

TEST_F(DeviceHostedTest, GasCacheMisses) {
    auto networks = prim::array({network("0:1:2:3:4:5", 6)});
    Calls filled;
    answerFromDriver(gasRequest(networks), prim::array({result("0:1:2:3:4:5", 6, 0)}), &filled);
    ASSERT_EQ(device->vif.gasCache.size(), 1u);

    struct Case {
        const char* what;
        Ref<Dictionary> request;
    } cases[] = {
        {"other query", gasRequest(prim::array({network("0:1:2:3:4:5", 6)}), 264)},
        {"other channel", gasRequest(prim::array({network("0:1:2:3:4:5", 1)}))},
        {"network not cached", gasRequest(prim::array({network("0:1:2:3:4:9", 6)}))},
        {"more networks than results",
         gasRequest(prim::array({network("0:1:2:3:4:5", 6), network("0:1:2:3:4:5", 6)}))},
    };
    for (const auto& c : cases) {
        Calls calls;
        WiFiLoggingResetBuffer();
        // A miss goes to the library, which refuses without a session.
        EXPECT_EQ(__WiFiDeviceGasStartQueued(device.get(), device->bsdName.get(), c.request.get(), gasCallback, &calls),
                  -3900)
            << c.what;
        EXPECT_TRUE(logged("No matching cache entry found. Will send GAS request.")) << c.what;
        EXPECT_EQ(calls.count, 1) << c.what;
        EXPECT_EQ(calls.status, -3900) << c.what;
    }

    // Entries older than an hour are dropped when the cache is used.
    auto* entry = static_cast<WiFiCacheEntry*>(device->vif.gasCache.front().get());
    entry->timestamp -= 3601;
    Calls calls;
    EXPECT_EQ(__WiFiDeviceGasStartQueued(device.get(), device->bsdName.get(), gasRequest(networks).get(), gasCallback,
                                         &calls),
              -3900);
    EXPECT_TRUE(device->vif.gasCache.empty());
}

TEST_F(DeviceHostedTest, GasResultWithBadStatusIsDeliveredButNotCached) {
    auto networks = prim::array({network("0:1:2:3:4:5", 6), network("0:1:2:3:4:6", 6)});
    Calls calls;
    answerFromDriver(gasRequest(networks), prim::array({result("0:1:2:3:4:5", 6, 0), result("0:1:2:3:4:6", 6, 1)}),
                     &calls);
    EXPECT_EQ(calls.count, 1);
    EXPECT_TRUE(device->vif.gasCache.empty());
    EXPECT_TRUE(logged("One or more GAS results status is not OK."));
    EXPECT_TRUE(logged("GAS response from 0:1:2:3:4:6 ch   6 status 1"));
}

TEST_F(DeviceHostedTest, GasRefusedForVirtualAndUnknownInterfaces) {
    addVirtualInterface("plx0", 4);
    Calls calls;
    auto request = gasRequest(prim::array({network("0:1:2:3:4:5", 6)}));
    EXPECT_EQ(__WiFiDeviceGasStartQueued(device.get(), prim::str("plx0").get(), request.get(), gasCallback, &calls),
              -3900);
    EXPECT_TRUE(logged("Gas request is not supported on virtual interfaces."));
    EXPECT_EQ(__WiFiDeviceGasStartQueued(device.get(), prim::str("en7").get(), request.get(), gasCallback, &calls),
              -3900);
    EXPECT_TRUE(logged("Unknown interface en7"));
    EXPECT_EQ(calls.count, 0);
    EXPECT_FALSE(device->vif.gas);
}

TEST_F(DeviceHostedTest, GasRequestWithoutNetworksFailsThroughItsCompletion) {
    Calls calls;
    auto request = prim::dict({{"GAS_QUERY", prim::array({263})}, {"GAS_PROTOCOL", 0}});
    EXPECT_EQ(__WiFiDeviceGasStartQueued(device.get(), device->bsdName.get(), request.get(), gasCallback, &calls),
              -3900);
    EXPECT_EQ(calls.count, 1);
    EXPECT_EQ(calls.status, -3900);
    EXPECT_FALSE(calls.results);
}

TEST_F(DeviceHostedTest, MergeAndBSSIDs) {
    auto networks = prim::array({network("0:1:2:3:4:5", 6), network(nullptr, 0), network("0:1:2:3:4:5", 11)});
    auto bssids = Ref<Array>::adopt(__WiFiDeviceCopyNetworkBSSIDs(networks.get()));
    ASSERT_EQ(bssids->size(), 2u);

    __WiFiDeviceMergeGasResponses(networks.get(), Array::make().get());
    EXPECT_TRUE(logged("No GAS responses found"));
    auto answer = result("0:1:2:3:4:5", 6, 0);
    __WiFiDeviceMergeGasResponses(networks.get(), prim::array({answer, prim::dict({{"CHANNEL", 1}})}).get());
    // Only the first network of that BSSID takes the response.
    EXPECT_TRUE(WiFiNetworkGetProperty(WiFiNetworkFromValue(networks->at(0).get()), "HS20GasResponse"));
    EXPECT_FALSE(WiFiNetworkGetProperty(WiFiNetworkFromValue(networks->at(2).get()), "HS20GasResponse"));
}

TEST_F(DeviceHostedTest, PurgeEmptiesCacheAndPendingState) {
    Calls calls;
    answerFromDriver(gasRequest(prim::array({network("0:1:2:3:4:5", 6)})),
                     prim::array({result("0:1:2:3:4:5", 6, 0)}), &calls);
    __WiFiDeviceSetPendingGasResults(device.get(), Array::make().get());
    __WiFiDeviceSetPendingGasRequest(device.get(), prim::dict().get());
    __WiFiDeviceGasCacheTimerCallback(device.get());
    EXPECT_TRUE(device->vif.gasCache.empty());
    EXPECT_FALSE(device->vif.pendingGasResults);
    EXPECT_FALSE(device->vif.pendingGasRequest);
    EXPECT_TRUE(logged("gasCache: Purging GAS cache"));
}

// ---- Wi-Fi Direct group and hosted network ----------------------------------------------

TEST_F(DeviceHostedTest, GroupStartReportsAndSetsActiveFlag) {
    Calls calls;
    device->vif.hostApState = {hostApState, &calls};
    device->vif.groupStart = {statusCallback, &calls};
    __WiFiDeviceProcessWiFiDirectGroupStartedEvent(device.get(), device->bsdName.get(), 0);
    EXPECT_TRUE(device->vif.wifiDirectGroupActive);
    EXPECT_FALSE(device->vif.groupStart);
    EXPECT_EQ(calls.order, (std::vector<std::string>{"completion", "state 1"}));
    EXPECT_TRUE(logged("Successfully started WiFi Direct Group"));
}

TEST_F(DeviceHostedTest, StoppingAGroupStillStartingFailsTheStartFirst) {
    Calls start;
    device->vif.groupStart = {statusCallback, &start};
    Calls stop;
    (void)WiFiDeviceStopWiFiDirectGroup(device.get(), device->bsdName.get(), statusCallback, &stop);
    EXPECT_EQ(start.count, 1);
    EXPECT_EQ(start.status, -3905);
    EXPECT_TRUE(logged("hostap never started. Invoking error callback."));
}

TEST_F(DeviceHostedTest, GroupCommandsOnVirtualInterfaces) {
    addVirtualInterface("p2p0", 2);
    Calls start;
    EXPECT_EQ(__WiFiDeviceStartWiFiDirectGroupQueued(device.get(), prim::str("p2p0").get(), prim::dict().get(),
                                                     statusCallback, &start),
              -3900);
    EXPECT_EQ(start.count, 1);
    EXPECT_EQ(start.status, -3900);
    EXPECT_TRUE(logged("Start WiFi Direct Group is not supported by p2p0"));

    Calls stop;
    EXPECT_EQ(__WiFiDeviceStopWiFiDirectGroupQueued(device.get(), prim::str("p2p0").get(), statusCallback, &stop),
              -3900);
    EXPECT_EQ(stop.count, 0);
    EXPECT_TRUE(logged("Stop WiFi Direct Group is not suported by p2p0"));
}

TEST_F(DeviceHostedTest, HostApStateChangeRunsTheStoredCompletionOnce) {
    Calls calls;
    device->vif.hostedNetworkStart = {statusCallback, &calls};
    __WiFiDeviceProcessHostApStateChange(device.get(), device->bsdName.get(), 16);
    __WiFiDeviceProcessHostApStateChange(device.get(), device->bsdName.get(), 0);
    EXPECT_EQ(calls.count, 1);
    EXPECT_EQ(calls.status, 16);
    EXPECT_TRUE(logged("Error: null callback"));
}

// ---- Virtual interfaces and the peer link --------------------------------------------------

TEST_F(DeviceHostedTest, PairlaneOperationsWithoutThePairlaneInterface) {
    addVirtualInterface("p2p0", 2);
    EXPECT_EQ(WiFiDeviceGetPairlaneInterfaceName(device.get()), nullptr);
    auto key = prim::bytes(std::string_view("k"));
    EXPECT_EQ(WiFiDeviceStartAdvertisingService(device.get(), key.get(), key.get()), -3903);
    EXPECT_EQ(WiFiDeviceStopBrowsingForService(device.get(), nullptr), -3903);
    EXPECT_EQ(WiFiDeviceTrafficRegistration(device.get(), prim::dict().get()), -3903);
    EXPECT_TRUE(logged("No Pairlane interface found."));

    Calls start;
    EXPECT_EQ(__WiFiDeviceStartPairlaneQueued(device.get(), device->bsdName.get(), nullptr, statusCallback, &start),
              -3903);
    EXPECT_EQ(start.count, 1);
    EXPECT_EQ(start.status, -3903);
    EXPECT_FALSE(device->vif.pairlaneStart);
    Calls stop;
    EXPECT_EQ(__WiFiDeviceStopPairlaneQueued(device.get(), device->bsdName.get(), statusCallback, &stop), -3903);
    EXPECT_EQ(stop.count, 0);
    EXPECT_TRUE(logged("not an Pairlane interface."));
}

TEST_F(DeviceHostedTest, FindsThePairlaneInterfaceByRole) {
    addVirtualInterface("p2p0", 2);
    addVirtualInterface("plx0", 4);
    auto* name = WiFiDeviceGetPairlaneInterfaceName(device.get());
    ASSERT_TRUE(name);
    EXPECT_EQ(name->value(), "plx0");
    EXPECT_EQ(__WiFiDeviceFindPairlaneInterface(device.get()), WiFiDeviceGetPairlaneInterface(device.get()));
    // Not available without its link state in the dynamic store.
    EXPECT_FALSE(WiFiDeviceGetPairlaneAvailability(device.get(), name));
    EXPECT_FALSE(WiFiDeviceGetPairlaneAvailability(device.get(), prim::str("p2p0").get()));
}

TEST_F(DeviceHostedTest, DeleteRefusesUnknownAndOwnInterfaces) {
    EXPECT_EQ(WiFiDeviceDeleteWiFiDirectInterface(device.get(), prim::str("en9").get()), -3900);
    EXPECT_TRUE(logged("Unknown interface en9"));
    EXPECT_EQ(WiFiDeviceDeleteWiFiDirectInterface(device.get(), device->bsdName.get()), -3900);
    EXPECT_TRUE(logged("en0 is not a virtual interface"));

    // A delete the driver refuses keeps the object and reports no change.
    addVirtualInterface("p2p0", 2);
    EXPECT_EQ(WiFiDeviceDeleteWiFiDirectInterface(device.get(), prim::str("p2p0").get()), -3900);
    EXPECT_TRUE(device->interfaces->contains("p2p0"));
    EXPECT_FALSE(device->vif.changedVirtualInterfaceName);
}

TEST_F(DeviceHostedTest, SyncStateOfUnknownInterfaces) {
    EXPECT_EQ(WiFiDeviceGetPairlaneSyncState(device.get(), prim::str("en9").get(), nullptr), 0);
    EXPECT_EQ(WiFiDeviceSetPairlaneSyncState(device.get(), prim::str("en9").get(), true), -3900);
    EXPECT_EQ(WiFiDeviceCopyPairlanePeerList(device.get(), prim::str("en9").get()), nullptr);
    EXPECT_TRUE(logged("unknown interface en9"));
}

} // namespace
