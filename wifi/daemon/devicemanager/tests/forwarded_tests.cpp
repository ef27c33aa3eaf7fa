// Soft-error sources, action frames, the auto-join metrics query and the
// notifications passed on to the owner and the link-quality manager.
#include <cstring>

#include "devicemanager_support.h"
#include "wifi/daemon/metrics/wifi_metrics.h"

namespace dmtest {
namespace {

struct SoftErrors {
    std::vector<int32_t> kinds;
    std::vector<Ref<prim::Value>> data;
};
void onSoftError(WiFiDeviceManager*, int32_t kind, prim::Value* data, void* context) {
    auto* s = static_cast<SoftErrors*>(context);
    s->kinds.push_back(kind);
    s->data.push_back(Ref<prim::Value>::retain(data));
}

using ForwardedEvents = DeviceManagerTest;

TEST_F(ForwardedEvents, SoftErrorSourcesReachTheServiceWithTheirKinds) {
    auto* ctx = dm_.get();
    // No slot: each source logs and nothing else happens.
    __WiFiDeviceManagerMalaiseEventCallback(device_.get(), en0_.get(), ctx, 7);
    EXPECT_TRUE(logHas("__WiFiDeviceManagerMalaiseEventCallback: softErrorManagerService callback is NULL!"));

    SoftErrors heard;
    WiFiDeviceManagerRegisterCallback<K::SoftError>(dm_.get(), onSoftError, &heard);
    auto history = prim::dict({{"TX_FAIL", 3}});
    __WiFiDeviceManagerMalaiseEventCallback(device_.get(), en0_.get(), ctx, 0x1122334455667788ull);
    __WiFiDeviceManagerTxFailEventCallback(device_.get(), en0_.get(), ctx, nullptr);
    __WiFiDeviceManagerTxFailEventCallback(device_.get(), en0_.get(), ctx, history.get());
    __WiFiDeviceManagerRoamStatusEventCallback(device_.get(), en0_.get(), ctx);
    EXPECT_EQ(heard.kinds, (std::vector<int32_t>{5, 4, 11}));
    auto* code = dynamic_cast<prim::Number*>(heard.data[0].get());
    ASSERT_TRUE(code);
    EXPECT_EQ(code->uint64Value(), 0x1122334455667788ull);
    EXPECT_EQ(heard.data[1].get(), history.get());
    EXPECT_FALSE(heard.data[2]);
    EXPECT_TRUE(logHas("txFailHistoryData is NULL!"));

    WiFiLoggingResetBuffer();
    __WiFiDeviceManagerRoamStatusEventCallback(device_.get(), en0_.get(), nullptr);
    EXPECT_TRUE(logHas("deviceManagerRef is NULL!"));
}

TEST_F(ForwardedEvents, ActionFramesBecomeTheirRecord) {
    openAndSchedule();
    // Not associated: nothing is submitted.
    __WiFiDeviceManagerActionFrameEventCallback(device_.get(), en0_.get(), dm_.get(), prim::dict().get());
    EXPECT_TRUE(logHas("currentNetwork is NULL!"));
    ASSERT_TRUE(joined("CoffeeShop"));

    struct Case {
        const char* name;
        Ref<Dictionary> frame;
        std::vector<uint8_t> expected; // bytes 8..23
    };
    const Case cases[] = {
        {"category only", prim::dict({{"CATEGORY_CODE", 10}}),
         {10, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}},
        {"a BSS transition request",
         prim::dict({{"CATEGORY_CODE", 10}, {"ACTION_CODE", 7}, {"DIALOG_TOKEN", 3}, {"BTM_RSP_STATUS", 1},
                     {"DISASSOC_TIMEOUT", 0x0102}, {"VALIDITY_INTERVAL", 9}, {"BSS_TERM_DELAY", 4},
                     {"PREF_CANDIDATE_INCLUDED", 1}, {"ABRIDGED", 1}, {"DISASSOC_IMMINENT", 1},
                     {"BSS_TERM_INCLUDED", 1}, {"ESS_TERM_INCLUDED", 1}}),
         {10, 7, 3, 1, 0, 0, 0x02, 0x01, 9, 4, 1, 1, 1, 1, 1, 0}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        __WiFiDeviceManagerActionFrameEventCallback(device_.get(), en0_.get(), dm_.get(), c.frame.get());
        uint32_t id = 0;
        std::string payload;
        ASSERT_TRUE(WiFiMetricsCopyLastSubmissionForTesting("WiFiMetricsManagerSubmitActionFrameEvent", &id, &payload));
        EXPECT_EQ(id, 0x9005bu);
        ASSERT_EQ(payload.size(), kWiFiActionFrameStatsSize);
        // The OUI of the joined access point (00:1a:2b:00:00:01).
        EXPECT_EQ(payload.substr(0, 4), std::string("\x00\x1a\x2b\x00", 4));
        int32_t environment = 0;
        std::memcpy(&environment, payload.data() + 4, 4);
        EXPECT_EQ(environment, 1);
        EXPECT_EQ(std::vector<uint8_t>(payload.begin() + 8, payload.end()), c.expected);
    }
}

TEST_F(ForwardedEvents, OwnerForwardsDropWhatTheyCannotPassOn) {
    std::vector<std::string> heard;
    WiFiDeviceManagerRegisterCallback<K::VirtualInterface>(
        dm_.get(),
        [](WiFiDeviceManager*, prim::Value* name, bool created, void* ctx) {
            static_cast<std::vector<std::string>*>(ctx)->push_back(
                std::string(created ? "+" : "-") + dynamic_cast<prim::String*>(name)->value());
        },
        &heard);
    __WiFiDeviceManagerVirtualInterfaceStateCallback(device_.get(), nullptr, dm_.get(), true);
    __WiFiDeviceManagerVirtualInterfaceStateCallback(device_.get(), prim::str("p2p1").get(), dm_.get(), true);
    __WiFiDeviceManagerVirtualInterfaceStateCallback(device_.get(), prim::str("p2p1").get(), dm_.get(), false);
    EXPECT_EQ(heard, (std::vector<std::string>{"+p2p1", "-p2p1"}));

    std::vector<bool> reports;
    WiFiDeviceManagerRegisterCallback<K::ScanBackoffReport>(
        dm_.get(),
        [](WiFiDeviceManager*, prim::Value* data, void* ctx) {
            static_cast<std::vector<bool>*>(ctx)->push_back(dynamic_cast<Dictionary*>(data) != nullptr);
        },
        &reports);
    __WiFiDeviceManagerScanBackoffCallback(device_.get(), en0_.get(), prim::num(3).get(), dm_.get());
    __WiFiDeviceManagerScanBackoffCallback(device_.get(), en0_.get(), prim::dict({{"backoff", 2}}).get(), dm_.get());
    EXPECT_EQ(reports, (std::vector<bool>{false, true}));

    dm_->lqaManager->lqaMode = 2; // the mode that probes
    __WiFiDeviceManagerPrimaryInterfaceCallback(device_.get(), en0_.get(), dm_.get());
    __WiFiDeviceManagerGatewayARPStateCallback(device_.get(), en0_.get(), dm_.get(), 1);
    EXPECT_TRUE(logHas("WiFiLQAMgrSetWiFiPrimaryInterface: initProbeHappened 0 lqaState 0"));
    EXPECT_FALSE(dm_->lqaManager->initProbeHappened) << "no init probe without an association";
    EXPECT_EQ(dm_->lqaManager->gatewayARPState, 1);
}

TEST_F(ForwardedEvents, TheAutoJoinMetricsQueryAnswersACopy) {
    prim::Value* metrics = nullptr;
    __WiFiDeviceManagerQueryAJMetricsCallback(device_.get(), en0_.get(), dm_.get(), nullptr);
    EXPECT_TRUE(logHas("AJMetrics is NULL!"));
    dm_->aj.metrics.triggerAttempts[9] = 3;
    __WiFiDeviceManagerQueryAJMetricsCallback(device_.get(), en0_.get(), dm_.get(), &metrics);
    auto owned = Ref<prim::Value>::adopt(metrics);
    auto* d = dynamic_cast<Dictionary*>(owned.get());
    ASSERT_TRUE(d);
    EXPECT_EQ(d->getInt("VoltraResource"), 3);
}

} // namespace
} // namespace dmtest
