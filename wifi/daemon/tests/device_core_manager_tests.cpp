// What the device needs of its device manager: events reaching the manager's
// callbacks, soft errors, the trigger-disconnect settings, country codes and
// the argument checks of the operations the device side calls.
#include <gtest/gtest.h>

#include <vector>

#include "wifi/daemon/wifi_command_queue.h"
#include "wifi/daemon/wifi_device.h"
#include "wifi/daemon/devicemanager/wifi_device_manager.h"
#include "wifi/daemon/wifi_logging.h"
#include "wifi/daemon/wifi_network.h"

namespace {

using namespace tessel;
using prim::Ref;
using K = WiFiDeviceManagerCallbackKind;

bool logHas(const std::string& text) { return WiFiLoggingCopyBufferText().find(text) != std::string::npos; }

struct SoftError {
    int32_t kind;
    int64_t value;
};

class DeviceManagerSideTest : public ::testing::Test {
protected:
    void SetUp() override {
        WiFiLoggingResetBuffer();
        device_ = prim::make<WiFiDevice>();
        device_->bsdName = prim::str("en0");
        device_->interfaces = prim::dict({{"en0", prim::null()}});
        device_->commandQueue = Ref<WiFiCommandQueue>::adopt(WiFiCommandQueueCreate(nullptr, 0));
        dm_ = Ref<WiFiDeviceManager>::adopt(WiFiDeviceManagerCreate(nullptr, device_.get()));
        ASSERT_TRUE(dm_);
        WiFiDeviceManagerRegisterCallback<K::SoftError>(
            dm_.get(),
            [](WiFiDeviceManager*, int32_t kind, prim::Value* data, void* ctx) {
                auto* n = dynamic_cast<prim::Number*>(data);
                static_cast<std::vector<SoftError>*>(ctx)->push_back({kind, n ? n->int64Value() : -1});
            },
            &softErrors_);
    }
    Ref<WiFiDevice> device_;
    Ref<WiFiDeviceManager> dm_;
    std::vector<SoftError> softErrors_;
};

TEST_F(DeviceManagerSideTest, DeviceEventsReachTheManagersCallbacks) {
    std::vector<std::string> heard;
    WiFiDeviceManagerRegisterCallback<K::DeviceLink>(
        dm_.get(),
        [](WiFiDeviceManager*, WiFiDevice*, prim::Dictionary* event, void* ctx) {
            static_cast<std::vector<std::string>*>(ctx)->push_back("link " + *event->getString("k"));
        },
        &heard);
    WiFiDeviceManagerRegisterCallback<K::BackgroundScanState>(
        dm_.get(),
        [](WiFiDeviceManager*, bool suspended, void* ctx) {
            static_cast<std::vector<std::string>*>(ctx)->push_back(suspended ? "suspended" : "resumed");
        },
        &heard);
    auto& c = device_->callbacks;
    c.linkEvent.function(device_.get(), device_->bsdName.get(), c.linkEvent.context, prim::dict({{"k", "up"}}).get());
    c.bgScanState.function(device_.get(), device_->bsdName.get(), true, c.bgScanState.context);
    c.bgScanState.function(device_.get(), device_->bsdName.get(), false, c.bgScanState.context);
    EXPECT_EQ(heard, (std::vector<std::string>{"link up", "suspended", "resumed"}));

    // Malaise events become soft errors of kind 5 with the failure code.
    c.malaiseEvent.function(device_.get(), device_->bsdName.get(), c.malaiseEvent.context, 77);
    ASSERT_EQ(softErrors_.size(), 1u);
    EXPECT_EQ(softErrors_[0].kind, 5);
    EXPECT_EQ(softErrors_[0].value, 77);
}

TEST_F(DeviceManagerSideTest, NoNetworksFoundIsASoftErrorOnlyWhileNotAssociated) {
    WiFiDeviceManagerNoNetworksFoundNotification(dm_.get(), 0);
    ASSERT_EQ(softErrors_.size(), 1u);
    EXPECT_EQ(softErrors_[0].kind, 2);
    dm_->currentNetwork = Ref<WiFiNetwork>::adopt(WiFiNetworkCreate(nullptr, prim::dict({{"SSID_STR", "x"}}).get()));
    WiFiDeviceManagerNoNetworksFoundNotification(dm_.get(), 0);
    EXPECT_EQ(softErrors_.size(), 1u);
    EXPECT_TRUE(logHas("associated, not reporting no network soft-error"));
    WiFiDeviceManagerRegisterCallback<K::SoftError>(dm_.get(), nullptr, nullptr);
    dm_->currentNetwork = nullptr;
    WiFiDeviceManagerNoNetworksFoundNotification(dm_.get(), 0);
    EXPECT_TRUE(logHas("softErrorManagerService callback is NULL!"));
}

// The device manager hands a client's trigger-disconnect dictionary to its
// link-quality manager and answers its result unchanged.
TEST_F(DeviceManagerSideTest, TriggerDisconnectParametersReachTheLinkQualityManager) {
    EXPECT_EQ(WiFiDeviceManagerSetTrgDiscParams(nullptr, prim::Dictionary::make().get()), -3900);
    EXPECT_EQ(WiFiDeviceManagerSetTrgDiscParams(dm_.get(), nullptr), -3900);
    EXPECT_EQ(WiFiDeviceManagerSetTrgDiscParams(
                  dm_.get(), prim::dict({{"trgDiscEnable", true}, {"trgDiscPoorRssiThres", -78}, {"other", 1}}).get()),
              0);
    auto* lqa = dm_->lqaManager.get();
    EXPECT_TRUE(lqa->lqaEnable);
    EXPECT_EQ(lqa->rssiBrcks[0], -78);

    EXPECT_EQ(WiFiDeviceManagerSetTrgDiscParams(
                  dm_.get(), prim::dict({{"trgDiscTxPerSigEnable", true}, {"trgDiscTblIndex", 3},
                                         {"trgDiscTxPerThres", 9}, {"trgDiscMinTxFrames", 4}}).get()),
              -3900);
    EXPECT_TRUE(logHas("TrgDiscTxPerThres - Invalid TblIndex <0, 3>"));
}

TEST_F(DeviceManagerSideTest, OperationsCheckTheirArguments) {
    EXPECT_EQ(WiFiDeviceManagerAppTrafficRegistration(dm_.get(), nullptr), -3900);
    EXPECT_TRUE(logHas("device manager or traffic Reg is NULL"));
    EXPECT_EQ(WiFiDeviceManagerAssociateAsync(nullptr, nullptr, nullptr, nullptr, nullptr, 0), -3900);
    EXPECT_TRUE(logHas("null manager"));
    EXPECT_FALSE(WiFiDeviceManagerCopyInterfaceStateInfo(nullptr, nullptr));
    // The radio is off: queuing is refused and nothing waits for a completion.
    EXPECT_EQ(WiFiDeviceManagerScanAsync(dm_.get(), device_->bsdName.get(), prim::Dictionary::make().get(), nullptr,
                                         nullptr),
              82);
    auto network = Ref<WiFiNetwork>::adopt(WiFiNetworkCreate(nullptr, prim::dict({{"SSID_STR", "x"}}).get()));
    EXPECT_EQ(WiFiDeviceManagerAssociateAsync(dm_.get(), device_->bsdName.get(), network.get(), nullptr, nullptr, 0), 82);
    EXPECT_TRUE(dm_->pendingAssociations.empty());
}

TEST_F(DeviceManagerSideTest, DisassociationTellsBothAssociationCallbacks) {
    std::vector<std::string> heard;
    WiFiDeviceManagerRegisterCallback<K::WillAssociate>(
        dm_.get(),
        [](WiFiDeviceManager*, WiFiDevice*, WiFiNetwork* n, void* ctx) {
            static_cast<std::vector<std::string>*>(ctx)->push_back(n ? "will" : "will(none)");
        },
        &heard);
    WiFiDeviceManagerRegisterCallback<K::DidAssociate>(
        dm_.get(),
        [](WiFiDeviceManager*, WiFiDevice*, WiFiNetwork* n, prim::Dictionary*, void* ctx) {
            static_cast<std::vector<std::string>*>(ctx)->push_back(n ? "did" : "did(none)");
        },
        &heard);
    dm_->disassociationDisabled = true;
    WiFiDeviceManagerDisassociate(dm_.get(), device_.get(), 7);
    EXPECT_TRUE(heard.empty());
    dm_->disassociationDisabled = false;
    WiFiDeviceManagerDisassociate(dm_.get(), device_.get(), 7);
    EXPECT_EQ(heard, (std::vector<std::string>{"will(none)", "did(none)"}));
    EXPECT_TRUE(logHas("runloop not yet setup. Invoking didAssociate callback directly."));
}

TEST_F(DeviceManagerSideTest, StartedNetworksAndTheirRoles) {
    auto hosted = prim::dict({{"SSID_STR", "hotspot"}});
    EXPECT_EQ(WiFiDeviceManagerStartNetwork(dm_.get(), device_->bsdName.get(), 5, hosted.get(), nullptr, nullptr),
              -3900);
    // Pairlane on an interface that is not the device's Pairlane one.
    EXPECT_EQ(WiFiDeviceManagerStartNetwork(dm_.get(), device_->bsdName.get(), 4, hosted.get(), nullptr, nullptr),
              82);
    // Radio off: refused at once, nothing hosted.
    EXPECT_EQ(WiFiDeviceManagerStartNetwork(dm_.get(), device_->bsdName.get(), 1, hosted.get(), nullptr, nullptr), 82);
    EXPECT_FALSE(dm_->disassociationDisabled);
    EXPECT_FALSE(WiFiDeviceManagerCopyStartedNetworks(dm_.get()));

    auto stranger = Ref<WiFiNetwork>::adopt(WiFiNetworkCreate(nullptr, hosted.get()));
    EXPECT_EQ(WiFiDeviceManagerStopNetwork(dm_.get(), device_->bsdName.get(), stranger.get(), nullptr, nullptr), -3900);
    dm_->startedNetworks = prim::array({stranger});
    EXPECT_EQ(WiFiDeviceManagerStopNetwork(dm_.get(), device_->bsdName.get(), stranger.get(), nullptr, nullptr), -3902);

    // A stop the device refuses still completes, and the record leaves the set.
    WiFiNetworkSetIntProperty(stranger.get(), "networkRole", 1);
    int32_t code = 0;
    EXPECT_EQ(WiFiDeviceManagerStopNetwork(dm_.get(), device_->bsdName.get(), stranger.get(),
                                           [](WiFiDeviceManager*, prim::String*, int32_t c, prim::Dictionary*, void* ctx) {
                                               *static_cast<int32_t*>(ctx) = c;
                                           },
                                           &code),
              0);
    EXPECT_EQ(code, 82);
    EXPECT_TRUE(logHas("Unable to stop network (82)"));
    EXPECT_FALSE(WiFiDeviceManagerCopyStartedNetworks(dm_.get()));
}

TEST_F(DeviceManagerSideTest, ReleasingTheManagerEmptiesTheDeviceSlots) {
    EXPECT_TRUE(device_->callbacks.power);
    dm_ = nullptr;
    EXPECT_FALSE(device_->callbacks.power);
    EXPECT_FALSE(device_->callbacks.linkEvent);
    EXPECT_FALSE(device_->vif.hostApState);
}

} // namespace
