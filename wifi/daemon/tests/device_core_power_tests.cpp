// Opening a device against the simulated driver, its radio power (with the
// busy retry and the flush of queued commands), and interface property and
// channel reads; then what the device manager registers on its device.
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "platform/deviceports/deviceports.h"
#include "platform/primlib/plist.h"
#include "platform/runloop/runloop.h"
#include "platform/testing/helper_process.h"
#include "platform/testing/testing.h"
#include "platform/wifidriver/wifidriver.h"
#include "wifi/daemon/wifi_command_queue.h"
#include "wifi/daemon/wifi_device.h"
#include "wifi/daemon/devicemanager/wifi_device_manager.h"
#include "wifi/daemon/wifi_logging.h"
#include "wifi/daemon/wifi_network.h"
#include "wifi/driverapi/corvex80211.h"

namespace {

using namespace tessel;
using prim::Ref;

bool logHas(const std::string& text) { return WiFiLoggingCopyBufferText().find(text) != std::string::npos; }

void describeHardware() {
    auto en0 = prim::dict({{"name", "en0"},
                           {"superclasses", prim::array({"IO80211Interface"})},
                           {"properties", prim::dict({{"BSD Name", "en0"}})}});
    auto core = prim::dict({{"name", "CorvexBCMWLANCore"},
                            {"superclasses", prim::array({"IO80211Controller"})},
                            {"properties", prim::dict({{"ProductName", "sim"}})},
                            {"children", prim::array({en0})}});
    auto wlan = prim::dict({{"name", "wlan"}, {"services", prim::array({core})}});
    ASSERT_TRUE(deviceports::writeDescription(
                    *prim::dict({{"DeviceTree", prim::dict({{"children", prim::array({wlan})}})}}))
                    .ok());
}

// en0 with wake-on-wireless (20) and link-quality assessment (53).
std::string writeFixture() {
    auto en0 = prim::dict({{"Name", "en0"},
                           {"MAC", "02:11:22:33:44:55"},
                           {"Capabilities", prim::array({0, 1, 3, 13, 14, 20, 53})}});
    auto fixture = prim::dict({{"Interfaces", prim::array({en0})}, {"AccessPoints", prim::Array::make()}});
    auto path = (tessel::testing::testRoot() / "devcore_fixture.plist").string();
    EXPECT_TRUE(prim::writePlistFile(path, *fixture, prim::PlistFormat::XML, 0644).ok());
    return path;
}

int gSleeps = 0;
std::vector<int32_t>* gCodes = nullptr;
void associationCallback(WiFiDevice*, prim::String*, WiFiNetwork*, prim::Dictionary*, int32_t error, void*) {
    gCodes->push_back(error);
}

class DevicePowerTest : public ::testing::Test {
protected:
    void SetUp() override {
        describeHardware();
        WiFiLoggingResetBuffer();
        gSleeps = 0;
        gCodes = &codes_;
        WiFiDeviceSetRetrySleepForTesting([](double) { ++gSleeps; });
        device_ = Ref<WiFiDevice>::adopt(
            WiFiDeviceCreate(nullptr, deviceports::matchingService(deviceports::Matching::byBSDName("en0"))));
        ASSERT_TRUE(device_);
        en0_ = device_->bsdName;
    }
    void TearDown() override {
        if (device_) __WiFiDeviceFlushCommandQueue(device_.get());
        device_ = nullptr;
        driver_.reset();
        WiFiDeviceSetRetrySleepForTesting(nullptr);
        gCodes = nullptr;
    }
    void startDriver() {
        driver_ = std::make_unique<tessel::testing::HelperProcess>("wifidriver",
                                                            std::vector<std::string>{"--fixture", writeFixture()});
        ASSERT_TRUE(driver_->waitForLine("wifidriver ready"));
    }
    void control(const std::string& line) {
        std::string reply;
        ASSERT_EQ(wifidriver::control(line, &reply), 0);
        ASSERT_EQ(reply, "ok") << line;
    }
    // An association waiting in the queue (the executor held back).
    void queueAssociation() {
        WiFiCommandQueueSetCallback(device_->commandQueue.get(), nullptr, nullptr);
        auto network = Ref<WiFiNetwork>::adopt(WiFiNetworkCreate(nullptr, prim::dict({{"SSID_STR", "Home"}}).get()));
        en0_->retain();
        network->retain();
        ASSERT_EQ(__WiFiDeviceCommandEnqueueAssociation(device_.get(), en0_.get(),
                                                        {network.get(), &associationCallback, nullptr}, nullptr),
                  0);
    }

    std::unique_ptr<tessel::testing::HelperProcess> driver_;
    Ref<WiFiDevice> device_;
    Ref<prim::String> en0_;
    std::vector<int32_t> codes_;
    int32_t stopStatus_ = 1;
};

TEST_F(DevicePowerTest, OpenReadsPowerBoundsCapabilitiesAndChannels) {
    startDriver();
    ASSERT_EQ(WiFiDeviceOpen(device_.get()), 1);
    EXPECT_TRUE(device_->opened);
    EXPECT_EQ(device_->power, 1u);
    EXPECT_TRUE(logHas("Device power state = ON"));
    EXPECT_TRUE(logHas("Device RSSI bounds ("));
    auto& props = *device_->controllerProperties;
    ASSERT_TRUE(props.getArray("deviceCapabilities"));
    EXPECT_EQ(props.getBool("deviceSupportsWoW"), true);
    EXPECT_TRUE(WiFiDeviceIsLQACapable(device_.get()));
    EXPECT_FALSE(WiFiDeviceIsPairlaneCapable(device_.get()));
    EXPECT_EQ(props.getInt("SignalStrengthThreshold"), device_->rssiThreshold);
    ASSERT_FALSE(device_->supportedChannels->empty());
    for (const auto& entry : *device_->supportedChannels)
        EXPECT_TRUE(prim::cast<prim::Dictionary>(entry)->get("SUP_CHANNEL"));

    // Opening again does not talk to the driver: the failure armed here is
    // still waiting for the next request.
    control("fail 1 5 106");
    EXPECT_EQ(WiFiDeviceOpen(device_.get()), 1);
    prim::Value* raw = nullptr;
    EXPECT_EQ(Corvex80211GetValueCopy(device_->session, 106, nullptr, &raw), 5);

    WiFiDeviceClose(device_.get());
    EXPECT_FALSE(device_->opened);
    EXPECT_FALSE(device_->session);
}

TEST_F(DevicePowerTest, OpenWithoutADriverFails) {
    EXPECT_EQ(WiFiDeviceOpen(device_.get()), 0);
    EXPECT_FALSE(device_->opened);
    EXPECT_FALSE(device_->session);
    EXPECT_FALSE(device_->controllerProperties->get("deviceCapabilities"));
}

TEST_F(DevicePowerTest, PowerReadsRetryABusyDriver) {
    startDriver();
    ASSERT_EQ(WiFiDeviceOpen(device_.get()), 1);
    gSleeps = 0;
    control("fail 6 16 19");
    EXPECT_EQ(WiFiDeviceGetPower(device_.get(), en0_.get()), 1u);
    EXPECT_EQ(gSleeps, 6);

    // A driver that stays busy: the stored state answers.
    gSleeps = 0;
    control("fail 7 16 19");
    device_->power = 3;
    EXPECT_EQ(WiFiDeviceGetPower(device_.get(), en0_.get()), 3u);
    EXPECT_EQ(gSleeps, 6);

    EXPECT_EQ(WiFiDeviceGetPower(device_.get(), prim::str("en5").get()), 3u);
    EXPECT_TRUE(logHas("Unknown interface en5"));
}

TEST_F(DevicePowerTest, PowerChangesFlushQueuedCommandsFirst) {
    startDriver();
    ASSERT_EQ(WiFiDeviceOpen(device_.get()), 1);
    queueAssociation();

    // The same value: nothing is sent and nothing is failed.
    control("fail 1 5 19");
    EXPECT_EQ(WiFiDeviceSetPower(device_.get(), en0_.get(), 1), 0);
    EXPECT_EQ(WiFiCommandQueueGetCount(device_->commandQueue.get()), 1);
    EXPECT_TRUE(codes_.empty());
    EXPECT_TRUE(logHas("WiFiDeviceSetPower: Setting power to ON on interface en0"));

    // A change fails the queue with 82 even though the driver then refuses.
    const int32_t refused = WiFiDeviceSetPower(device_.get(), en0_.get(), 0);
    EXPECT_NE(refused, 0);
    EXPECT_EQ(codes_, std::vector<int32_t>{82});
    EXPECT_EQ(WiFiCommandQueueGetCount(device_->commandQueue.get()), 0);
    EXPECT_EQ(device_->power, 1u);

    EXPECT_EQ(WiFiDeviceSetPower(device_.get(), en0_.get(), 0), 0);
    EXPECT_EQ(device_->power, 0u);
    EXPECT_EQ(WiFiDeviceGetPower(device_.get(), en0_.get()), 0u);
    // Radio off: commands are refused with 82.
    EXPECT_EQ(WiFiDeviceStopNetworkTetheringAsync(device_.get(), en0_.get(), nullptr, nullptr), 82);

    EXPECT_EQ(WiFiDeviceSetPower(device_.get(), prim::str("en5").get(), 1), -3900);
}

TEST_F(DevicePowerTest, PropertyReadsByRequestNumberAndByName) {
    startDriver();
    ASSERT_EQ(WiFiDeviceOpen(device_.get()), 1);
    auto copy = [&](const prim::Value* key) {
        return Ref<prim::Value>::adopt(WiFiDeviceCopyProperty(device_.get(), en0_.get(), key));
    };

    auto bounds = prim::cast<prim::Dictionary>(copy(prim::num(106).get()));
    ASSERT_TRUE(bounds);
    EXPECT_TRUE(bounds->get("RSSI_MIN"));
    EXPECT_FALSE(copy(prim::num(int64_t{1} << 40).get())); // no 32-bit request number

    device_->lastRssi = -61;
    device_->lastScaledRssi = 0.25f;
    auto rssi = prim::cast<prim::Dictionary>(copy(prim::str("RSSI").get()));
    ASSERT_TRUE(rssi);
    EXPECT_EQ(rssi->size(), 2u);
    EXPECT_EQ(rssi->getInt("RSSI_CTL_AGR"), -61);
    EXPECT_EQ(rssi->getInt("RSSI_UNIT"), -1);
    for (const char* key : {"ScaledRSSI", "Strength"}) {
        auto scaled = prim::cast<prim::Number>(copy(prim::str(key).get()));
        ASSERT_TRUE(scaled);
        EXPECT_DOUBLE_EQ(scaled->doubleValue(), 0.25);
    }
    auto product = copy(prim::str("ProductName").get());
    ASSERT_TRUE(product);
    EXPECT_EQ(prim::cast<prim::String>(product)->value(), "sim");
    // The controller's registry is read afresh.
    ASSERT_EQ(device_->controller.setProperty("LateKey", 5), deviceports::kReturnSuccess);
    auto late = prim::cast<prim::Number>(copy(prim::str("LateKey").get()));
    ASSERT_TRUE(late);
    EXPECT_EQ(late->int64Value(), 5);
    auto power = prim::cast<prim::Array>(copy(prim::str("POWER").get())); // from the link summary
    EXPECT_TRUE(power);
    EXPECT_FALSE(copy(prim::str("NoSuchProperty").get()));
    EXPECT_FALSE(copy(prim::boolean(true).get()));

    // Not associated: the scaled rate is 1.
    auto rate = prim::cast<prim::Number>(copy(prim::str("ScaledRate").get()));
    ASSERT_TRUE(rate);
    EXPECT_DOUBLE_EQ(rate->doubleValue(), 1.0);

    EXPECT_FALSE(WiFiDeviceCopyProperty(device_.get(), prim::str("en5").get(), "RSSI"));
    EXPECT_TRUE(logHas("Unknown interface en5"));
}

TEST_F(DevicePowerTest, SupportedChannelReads) {
    startDriver();
    ASSERT_EQ(WiFiDeviceOpen(device_.get()), 1);
    auto channels = prim::Array::make();
    EXPECT_EQ(WiFiDeviceCopySupportedChannels(device_.get(), en0_.get(), nullptr), -3900);
    EXPECT_EQ(WiFiDeviceCopySupportedChannels(device_.get(), prim::str("en5").get(), channels.get()), 0);
    EXPECT_TRUE(channels->empty());
    EXPECT_EQ(WiFiDeviceCopySupportedChannels(device_.get(), en0_.get(), channels.get()), 0);
    const size_t once = channels->size();
    EXPECT_GT(once, 0u);
    EXPECT_EQ(WiFiDeviceCopySupportedChannels(device_.get(), en0_.get(), channels.get()), 0);
    EXPECT_EQ(channels->size(), 2 * once); // appended

    control("fail 1 5 254");
    EXPECT_EQ(WiFiDeviceCopySupportedChannels(device_.get(), en0_.get(), channels.get()), 5);
    EXPECT_TRUE(logHas("Could not read CORVEX80211_IOC_HW_SUPPORTED_CHANNELS err=5"));
}

// Opening after the run loop was stored schedules the device: its timers
// and sources, event monitoring and the queue go on the run loop; closing
// takes them off again.
TEST_F(DevicePowerTest, OpeningSchedulesADeviceWhoseRunLoopWasStored) {
    startDriver();
    auto& loop = runloop::RunLoop::current();
    auto mode = prim::str(runloop::kDefaultMode);
    EXPECT_EQ(WiFiDeviceScheduleWithRunLoop(device_.get(), &loop, mode.get()), 0);
    EXPECT_FALSE(device_->primaryWaitTimer);
    ASSERT_EQ(WiFiDeviceOpen(device_.get()), 1);
    EXPECT_TRUE(device_->primaryWaitTimer);
    EXPECT_TRUE(device_->routabilityWaitTimer);
    EXPECT_TRUE(device_->scanResultsSource);
    EXPECT_TRUE(device_->scanCacheTimer);
    EXPECT_TRUE(device_->vif.virtualInterfaceChangeSource);
    EXPECT_NE(device_->interestNotification, 0u);
    EXPECT_TRUE(Corvex80211GetEventSocket(device_->session));
    EXPECT_EQ(device_->commandQueue->runLoop, &loop);
    EXPECT_TRUE(device_->ipParamsInitialised);
    EXPECT_TRUE(logHas("Pairlane is not supported"));

    // The primary-wait timer reports through its slot once armed.
    static int fired = 0;
    fired = 0;
    WiFiDeviceSetPrimaryWaitCallback(device_.get(), [](WiFiDevice*, prim::String*, void*) { ++fired; }, nullptr);
    WiFiDeviceArmTimer(device_->primaryWaitTimer, 0.01);
    ASSERT_TRUE(loop.runUntil([] { return fired == 1; }, std::chrono::seconds(2)));

    // A queued command now starts from the run loop, not inside the call.
    EXPECT_EQ(WiFiDeviceStopNetworkTetheringAsync(device_.get(), prim::str("en9").get(),
                                                  [](WiFiDevice*, prim::String*, int32_t status, void* ctx) {
                                                      *static_cast<int32_t*>(ctx) = status;
                                                  },
                                                  &stopStatus_),
              0);
    EXPECT_EQ(stopStatus_, 1);
    ASSERT_TRUE(loop.runUntil([&] { return stopStatus_ == -3900; }, std::chrono::seconds(2)));

    WiFiDeviceClose(device_.get());
    EXPECT_FALSE(device_->runLoop);
    EXPECT_EQ(device_->interestNotification, 0u);
    EXPECT_FALSE(device_->commandQueue->runLoop);
}

// The device manager registers its handlers on the device at creation and
// takes them away again when it goes; opening reads capability 66 and the
// link-quality assessment version once.
TEST_F(DevicePowerTest, DeviceManagerRegistersOnItsDevice) {
    startDriver();
    {
        auto dm = Ref<WiFiDeviceManager>::adopt(WiFiDeviceManagerCreate(nullptr, device_.get()));
        ASSERT_TRUE(dm);
        EXPECT_EQ(device_->callbacks.power.context, dm.get());
        EXPECT_EQ(device_->callbacks.linkEvent.context, dm.get());
        EXPECT_EQ(device_->callbacks.autoJoinMetrics.context, dm.get());
        EXPECT_TRUE(device_->vif.hostApState);
        EXPECT_FALSE(device_->callbacks.bssidChanged); // nothing registers that one

        std::vector<uint32_t> powers;
        WiFiDeviceManagerRegisterCallback<WiFiDeviceManagerCallbackKind::DevicePower>(
            dm.get(), [](WiFiDeviceManager*, uint32_t power, void* ctx) {
                static_cast<std::vector<uint32_t>*>(ctx)->push_back(power);
            },
            &powers);
        ASSERT_EQ(WiFiDeviceManagerOpen(dm.get(), 0), 1);
        EXPECT_EQ(WiFiDeviceManagerGetPower(dm.get()), 1u);
        EXPECT_TRUE(dm->lqaCapable);
        EXPECT_EQ(dm->lqaVersion, 0);
        EXPECT_FALSE(dm->hasCapability66);
        EXPECT_EQ(WiFiDeviceManagerSetPower(dm.get(), 0), 0);
        EXPECT_EQ(powers, std::vector<uint32_t>{0});

        // An aborted auto-join session withdraws the command it queued.
        ASSERT_EQ(WiFiDeviceManagerSetPower(dm.get(), 1), 0);
        queueAssociation(); // the head
        auto network = Ref<WiFiNetwork>::adopt(WiFiNetworkCreate(nullptr, prim::dict({{"SSID_STR", "Work"}}).get()));
        ASSERT_EQ(WiFiDeviceManagerAssociateAsync(dm.get(), en0_.get(), network.get(), nullptr, nullptr, 3), 0);
        EXPECT_NE(dm->autoJoinCommandId, 0u);
        // The head, the leave every join queues first, and the join.
        EXPECT_EQ(WiFiCommandQueueGetCount(device_->commandQueue.get()), 3);
        WiFiDeviceManagerAbortAutoJoinSession(dm.get());
        EXPECT_EQ(dm->autoJoinCommandId, 0u);
        EXPECT_EQ(WiFiCommandQueueGetCount(device_->commandQueue.get()), 2);
        EXPECT_EQ(WiFiDeviceGetAssociationReason(device_.get()), 3u);
        WiFiDeviceManagerClose(dm.get(), 0);
    }
    EXPECT_FALSE(device_->callbacks.power); // the slots do not outlive the manager
}

} // namespace
