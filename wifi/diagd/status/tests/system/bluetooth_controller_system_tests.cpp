// The Bluetooth monitor with the Bluetooth daemon running: kelpd started
// on demand by the root's wardend, over a simulated controller on its UART.
// The settings client reaches kelpd's session interface; the radio's state
// comes back through the controller's getters, and its changes as event 3.
//
// With TESSEL_SHORTLINK_SEEDS set to a directory, the daemon's answers are
// written there as seeds of shortlink_wire_fuzz.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/base/paths.h"
#include "platform/deviceports/deviceports.h"
#include "platform/mach/bootstrap.h"
#include "platform/mach/port.h"
#include "platform/primlib/plist.h"
#include "platform/primlib/values.h"
#include "platform/shortlink/shortlink.h"
#include "platform/testing/helper_process.h"
#include "platform/testing/testing.h"
#include "wifi/diagd/status/bluetooth_controller.h"

namespace brisance::status {
namespace {

namespace fs = std::filesystem;
namespace prim = tessel::prim;
using namespace std::chrono_literals;
using tessel::testing::waitFor;

constexpr const char* kChip = "chip1";
// The description names the address too, as a device would.
const std::vector<uint8_t> kAddress = {2, 0x11, 0x22, 0x33, 0x44, 0x55};
// A product of the bring-up tool's catalogue, so that its boot script finds
// the controller's firmware.
const std::vector<uint8_t> kCataloguedProduct = {0x5e, 0x0d, 0x8c, 0x3b, 0x9f, 0x1a, 0x2e, 0x4d, 0x6c, 0x7b,
                                                 0x8a, 0x9f, 0x0e, 0x1d, 0x2c, 0x3b, 0x4a, 0x59, 0x68, 0x77};

std::string lowercase(std::string s) {
    for (char& c : s) c = char(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

std::string kelpdLog() { return tessel::testing::readFile(tessel::paths::logDir() / "kelpd.log"); }

// A session of the test's own, to give the daemon a paired device the way
// an accessory's pairing would (the accessory manager's stored pairing).
class TestSession {
public:
    bool open() {
        using namespace tessel::mach;
        if (bootstrapLookUp(tessel::shortlink::wire::kServiceName, &server_) != kSuccess) return false;
        if (portAllocate(kRightReceive, &reply_) != kSuccess || portAllocateWithSend(&callback_) != kSuccess) return false;
        namespace w = tessel::shortlink::wire;
        auto attached = call(w::Request(w::kAttach).port(callback_, kMoveSend).text("brisance-tests").u64(0).u64(0).build());
        auto a = w::attachAnswer(attached);
        if (!a) return false;
        liveness_ = a->liveness;
        auto got = w::u64Answer(call(w::Request(0xfa368).u64(a->session).build())); // the accessory manager
        if (!got) return false;
        manager_ = *got;
        return true;
    }
    // The paired device's handle in this session; 0 when refused.
    uint64_t addPairedDevice(const std::vector<uint8_t>& address, const std::string& name, uint32_t classOfDevice) {
        uint64_t packed = 0;
        std::memcpy(&packed, address.data(), std::min<size_t>(address.size(), 6));
        namespace w = tessel::shortlink::wire;
        auto answer = call(w::Request(0xfa373)
                               .u64(manager_)
                               .u64(packed)
                               .text(name)
                               .u32(classOfDevice)
                               .u32(0)
                               .u64(0x0706050403020100ull)
                               .u64(0x0f0e0d0c0b0a0908ull)
                               .build());
        return w::u64Answer(answer).value_or(0);
    }
    ~TestSession() {
        using namespace tessel::mach;
        if (callback_) portDestroy(callback_);
        if (reply_) portDestroy(reply_);
        if (liveness_) portDeallocate(liveness_);
        if (server_) portDeallocate(server_);
    }

private:
    std::vector<uint8_t> call(const std::vector<uint8_t>& request) {
        using namespace tessel::mach;
        std::vector<uint64_t> buffer(4096 / 8, 0);
        std::memcpy(buffer.data(), request.data(), request.size());
        auto* h = reinterpret_cast<MessageHeader*>(buffer.data());
        h->bits = (h->bits & ~kMsgBitsPortsMask) | msgBits(kCopySend, kMakeSendOnce);
        h->remotePort = server_;
        h->localPort = reply_;
        if (msg(h, kSendMsg | kRcvMsg | kRcvTimeout, MsgSize(request.size()), MsgSize(buffer.size() * 8), reply_, 10000) !=
            kSuccess)
            return {};
        const auto* p = reinterpret_cast<const uint8_t*>(buffer.data());
        std::vector<uint8_t> out(p, p + std::min<size_t>(h->size, buffer.size() * 8));
        msgDestroy(h);
        return out;
    }
    tessel::mach::PortName server_ = 0, reply_ = 0, callback_ = 0, liveness_ = 0;
    uint64_t manager_ = 0;
};

class BluetoothControllerSystemTest : public ::testing::Test {
protected:
    void SetUp() override {
        auto bluetooth = prim::dict({{"name", "bluetooth"},
                                     {"properties", prim::dict({{"local-mac-address", prim::bytes(kAddress)},
                                                                {"simulated-controller", kChip}})}});
        auto traits = prim::dict({{"InternalBuild", false}, {"ProductVersion", "12.4"},
                                  {"ProductHash", prim::bytes(kCataloguedProduct)}, {"WifiVendor", "Murata"}});
        auto description = prim::dict({{"DeviceTree", prim::dict({{"name", "device-tree"}, {"children", prim::array({bluetooth})}})},
                                       {"Traits", traits}});
        ASSERT_TRUE(tessel::deviceports::writeDescription(*description).ok());
        // brisanced reads the radio's and devices' addresses: it holds the
        // Bluetooth system entitlement.
        const fs::path security = tessel::testing::testRoot() / "System/Library/Security";
        fs::create_directories(security);
        auto policy = prim::dict({{fs::canonical("/proc/self/exe").string(),
                                   prim::dict({{"SigningIdentifier", "com.corvex.brisanced"},
                                               {"Entitlements", prim::dict({{"com.corvex.bluetooth.system", true}})}})}});
        ASSERT_TRUE(prim::writePlistFile(security / "entitlements.plist", *policy, prim::PlistFormat::XML).ok());
        controller_.emplace("btcontroller",
                            std::vector<std::string>{"--id", kChip, "--pty", "h4", "--pty-link", "dev/uart.bluetooth",
                                                     "--chipset", "3", "--manufacturer", "15", "--lmp-subversion",
                                                     "0x6103", "--power-lines", "--powered-off", "--no-air", "--address",
                                                     "02:11:22:33:44:55"});
        ASSERT_TRUE(controller_->waitForLine("btcontroller ready"));
        ::setenv("BT_HCI_TRANSPORT", "H4:POSIX", 1);
    }
    void TearDown() override {
        if (bt_) {
            bt_->setUpdatedBluetoothCallback(nullptr);
            bt_->stopEventMonitoring();
            bt_->waitForQueue();
            bt_.reset();
        }
        tessel::shortlink::SettingsClient::sharedInstance().disconnect();
        tessel::testing::stopLauncher();
        ::unsetenv("BT_HCI_TRANSPORT");
        controller_.reset();
    }

    size_t eventCount() {
        std::lock_guard lock(lock_);
        return events_.size();
    }

    std::optional<tessel::testing::HelperProcess> controller_;
    std::shared_ptr<WBBluetoothController> bt_;
    std::mutex lock_;
    std::vector<WiFiStatusEvent> events_;
};

TEST_F(BluetoothControllerSystemTest, ReadsTheRadioAndRaisesEvent3OnItsChanges) {
    bt_ = WBBluetoothController::create();
    ASSERT_TRUE(bt_);
    ASSERT_TRUE(waitFor([&] { return bt_->isAvailable(); }, 30s)) << kelpdLog();
    // The stack comes up and powers the radio on by itself.
    ASSERT_TRUE(waitFor([&] { return bt_->powerOn(); }, 60s)) << kelpdLog();
    auto address = bt_->address();
    ASSERT_TRUE(address);
    EXPECT_EQ(lowercase(*address), "02:11:22:33:44:55");
    EXPECT_FALSE(bt_->isScanning());
    EXPECT_TRUE(bt_->devices().empty()) << "nothing paired, nothing in range";

    // A stored pairing: listed once, with what the daemon knows of it.
    TestSession session;
    ASSERT_TRUE(session.open());
    ASSERT_NE(session.addPairedDevice({0x11, 0x22, 0x33, 0x44, 0x55, 0x66}, "Buds", 0x240404), 0u) << kelpdLog();
    std::vector<BluetoothDeviceSnapshot> devices;
    ASSERT_TRUE(waitFor([&] { return !(devices = bt_->devices()).empty(); }, 10s));
    ASSERT_EQ(devices.size(), 1u);
    EXPECT_EQ(devices[0].name, "Buds");
    EXPECT_TRUE(devices[0].isPaired);
    EXPECT_FALSE(devices[0].isConnected);
    EXPECT_FALSE(devices[0].isCloudPaired);
    EXPECT_FALSE(devices[0].isLowEnergy);
    ASSERT_TRUE(devices[0].address);
    EXPECT_EQ(lowercase(*devices[0].address), "11:22:33:44:55:66");
    // 0x240404: audio (major 4), wearable headset (minor 1).
    EXPECT_EQ(devices[0].majorClass, 4u);
    EXPECT_EQ(devices[0].minorClass, 1u);

    bt_->setUpdatedBluetoothCallback([this](const WiFiStatusEvent& e) {
        std::lock_guard lock(lock_);
        events_.push_back(e);
    });
    bt_->startEventMonitoring();
    bt_->startEventMonitoring();
    bt_->waitForQueue();
    EXPECT_TRUE(bt_->holdsItself());

    // Discoverable: the daemon's discoverability callback becomes event 3.
    auto& manager = tessel::shortlink::SettingsClient::sharedInstance();
    ASSERT_TRUE(manager.setDiscoverable(true));
    ASSERT_TRUE(waitFor([&] { return eventCount() > 0; }, 20s)) << kelpdLog();
    {
        std::lock_guard lock(lock_);
        for (const auto& e : events_) {
            EXPECT_EQ(e.eventID, kEventBluetoothStatus);
            EXPECT_FALSE(e.info) << "the receiver reads the state itself";
        }
    }
    EXPECT_TRUE(waitFor([&] { return bt_->isDiscoverable(); }, 10s));

    // Power off: event 3 again, and the getter follows.
    const size_t before = eventCount();
    ASSERT_TRUE(manager.setPowered(false));
    ASSERT_TRUE(waitFor([&] { return eventCount() > before; }, 20s)) << kelpdLog();
    EXPECT_TRUE(waitFor([&] { return !bt_->powerOn(); }, 20s));

    bt_->stopEventMonitoring();
    bt_->waitForQueue();
    EXPECT_FALSE(bt_->isMonitoringEvents());
    EXPECT_FALSE(bt_->holdsItself());
}

TEST_F(BluetoothControllerSystemTest, ARestartedDaemonIsReachedAgain) {
    bt_ = WBBluetoothController::create();
    ASSERT_TRUE(bt_);
    ASSERT_TRUE(waitFor([&] { return bt_->isAvailable(); }, 30s)) << kelpdLog();
    bt_->setUpdatedBluetoothCallback([this](const WiFiStatusEvent& e) {
        std::lock_guard lock(lock_);
        events_.push_back(e);
    });
    bt_->startEventMonitoring();
    bt_->waitForQueue();
    // The launcher ends, and kelpd with it: the session is gone. The next
    // query finds that out (availability changes: event 3) and a later one
    // attaches to the daemon the launcher starts again.
    ASSERT_TRUE(tessel::testing::stopLauncher());
    const size_t before = eventCount();
    EXPECT_FALSE(bt_->isDiscoverable());
    EXPECT_TRUE(waitFor([&] { return eventCount() > before; }, 20s));
    EXPECT_TRUE(waitFor([&] { return bt_->isAvailable(); }, 30s)) << kelpdLog();
}

} // namespace
} // namespace brisance::status
