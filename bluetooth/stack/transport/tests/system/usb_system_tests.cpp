// The USB transport against the simulated controller as a USB device
// (`btcontroller --usb`): the stack's whole start with the HCI
// initialisation chain (events arrive in 16-byte interrupt transfers, so
// every long answer is reassembled), commands after it, ACL out, and a
// start with no device.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "bluetooth/stack/hci/hci.h"
#include "bluetooth/stack/runtime/runtime.h"
#include "bluetooth/stack/support/support.h"
#include "bluetooth/stack/transport/tests/system/line_test_support.h"
#include "bluetooth/stack/transport/tests/system/stack_test_support.h"
#include "bluetooth/stack/transport/zb_transport.h"
#include "bluetooth/stack/transport/zb_usb.h"
#include "platform/deviceports/usb_host.h"
#include "platform/testing/helper_process.h"
#include "platform/testing/testing.h"

namespace {

using namespace std::chrono_literals;
using tessel::testing::HelperProcess;
using transport_test::Locked;
using transport_test::readScanEnable;
using transport_test::StackTest;

void noTimer(uint32_t) {}

class UsbSystemTest : public StackTest {
protected:
    void TearDown() override {
        StackTest::TearDown();
        ZB_USB_SetDeviceWaitMs(ZB_USB_DEVICE_WAIT_MS);
    }
    void startController() { startController("a", {"--usb", "--address", "00:11:22:33:44:55", "--no-air"}); }
    using StackTest::startController;
    void startStack() { ASSERT_EQ(StackTest::startStack("USB"), ZB_OK); }
};

TEST_F(UsbSystemTest, InitialisationChainOverUsb) {
    startController();
    startStack();
    {
        Locked lock;
        ASSERT_EQ(ZB_HCI_GetState(), ZB_HCI_STATE_READY);
        EXPECT_EQ(ZB_HCI_GetInitStatus(), ZB_OK);
        EXPECT_EQ(ZB_Transport_Current(), &ZB_USBTransport);
        const ZB_HCI_CONTROLLER_INFO* info = ZB_HCI_GetControllerInfo();
        ASSERT_NE(info, nullptr);
        const uint8_t expected[6] = {0x55, 0x44, 0x33, 0x22, 0x11, 0x00};
        const uint8_t reversed[6] = {0x00, 0x11, 0x22, 0x33, 0x44, 0x55};
        EXPECT_TRUE(std::memcmp(info->localAddr, expected, 6) == 0 || std::memcmp(info->localAddr, reversed, 6) == 0);
        // The supported-commands answer (68 bytes) came in five transfers.
        EXPECT_TRUE(ZB_HCI_IsCommandSupported(ZB_HCI_GetCmdDesc(ZB_HCI_CMD_ID_READ_SCAN_ENABLE)));
        // ACL limited by the controller (1021), below the transport's 2048 - 4.
        EXPECT_EQ(ZB_HCIFlow_MaxAclLength(), 1021);
        EXPECT_EQ(ZB_Transport_PrepareForSleep(), ZB_OK);
    }
    // A command after the chain, answered through the delivery thread.
    uint8_t scan = 0xFF;
    EXPECT_EQ(readScanEnable(&scan), ZB_OK);
    EXPECT_EQ(scan, 0);
}

// ACL on the bulk pipe and SCO as an isochronous write, as HCI hands them
// over (the whole H4 packet); a packet type USB does not carry is fatal.
std::vector<uint8_t> gPacket;
std::vector<ZB_STATUS> gFatal;
uint8_t* testPacket(void) { return gPacket.empty() ? nullptr : gPacket.data(); }
void recordFatal(ZB_STATUS s) { gFatal.push_back(s); }
const ZB_USBCalls kSendCalls = {testPacket, ZB_StackWrapper_DeliverPackets, ZB_HCIIfc_DataErrorDetected, recordFatal};

TEST_F(UsbSystemTest, DataAndScoGoOut) {
    gFatal.clear(); // what an earlier case recorded
    startController();
    startStack();
    Locked lock;
    ZB_USB_SetCallsForTesting(&kSendCalls);
    gPacket = {2, 0x01, 0x20, 0x2C, 0x01};
    gPacket.resize(5 + 300, 0xAC);
    EXPECT_EQ(ZB_Transport_SendRequest(2, 0x2001, 300), ZB_HCI_TX_COMPLETE);
    gPacket = {3, 0x01, 0x00, 100};
    gPacket.resize(4 + 100, 0x5C);
    EXPECT_EQ(ZB_Transport_SendRequest(3, 0x0001, 100), ZB_HCI_TX_COMPLETE);
    EXPECT_EQ(ZB_Transport_SendRequest(3, 0x0001, 100), ZB_HCI_TX_COMPLETE) << "the next frames";
    gPacket.clear();
    EXPECT_EQ(ZB_Transport_SendRequest(2, 0x2001, 0), ZB_HCI_TX_COMPLETE) << "the host had nothing to send";
    EXPECT_TRUE(gFatal.empty());
    gPacket = {7, 0xF0, 0x01, 0x00};
    EXPECT_EQ(ZB_Transport_SendRequest(7, 0x01F0, 0), ZB_STATUS_OUT_OF_MEMORY);
    EXPECT_EQ(gFatal, (std::vector<ZB_STATUS>{ZB_STATUS_OUT_OF_MEMORY}));
    ZB_USB_SetCallsForTesting(nullptr);
}

// A controller that goes away leaves the transport without an open device:
// sends answer 1205 instead of reaching a dead pipe.
TEST_F(UsbSystemTest, DeviceGoneRefusesSends) {
    startController();
    startStack();
    controller_->kill();
    ASSERT_TRUE(tessel::testing::waitFor(
        [] {
            Locked lock;
            return ZB_Transport_SendRequest(1, 0x0C03, 0) == ZB_HCITRANS_IO_ERROR;
        },
        10s));
}

// No device within the wait: init gives up with 114 (the wait, 30 s by
// default, is shortened here).
TEST_F(UsbSystemTest, NoDeviceWithinTheWait) {
    ZB_StackWrapperToken_Init();
    ZB_USB_SetDeviceWaitMs(300);
    setenv("BT_HCI_TRANSPORT", "USB", 1);
    Locked lock;
    ZB_InitFlags_Clear();
    ZB_ConfigTable_Init();
    ZB_Dispatch_Init(nullptr, noTimer);
    const auto t0 = std::chrono::steady_clock::now();
    EXPECT_EQ(ZB_Transport_Init(), ZB_FAIL);
    EXPECT_GE(std::chrono::steady_clock::now() - t0, 300ms);
    EXPECT_LT(std::chrono::steady_clock::now() - t0, 10s);
    // Nothing is left running; sends have no device.
    EXPECT_EQ(ZB_Transport_SendRequest(1, 0x0C03, 0), ZB_HCITRANS_IO_ERROR);
}

} // namespace

// ---- Device choice and transfers against simulated devices in this process ----

namespace {

namespace dp = tessel::deviceports;
namespace usb = tessel::deviceports::usb;
using Bytes = std::vector<uint8_t>;

// What the devices saw, written on their server threads.
struct DeviceLog {
    std::mutex mutex;
    std::vector<usb::DeviceRequest> requests;
    std::vector<Bytes> commands;
    std::vector<Bytes> acl;
    std::vector<std::pair<uint64_t, std::vector<uint16_t>>> isoch;
};

usb::DeviceDescription makerDevice(bool brokenHci) {
    usb::DeviceDescription d;
    d.name = ZB_USB_PRODUCT_NAME;
    d.vendorName = "Maker";
    d.productName = ZB_USB_PRODUCT_NAME;
    d.idVendor = ZB_USB_MAKER_VENDOR_ID;
    d.idProduct = ZB_USB_MAKER_PRODUCTS[2];
    d.deviceClass = 0xE0;
    d.locationId = brokenHci ? 0x1 : 0x2;
    usb::ConfigurationDescriptor c;
    c.value = 1;
    // The maker's layout: other functions on 0 and 1, Bluetooth on 2 and 3.
    c.interfaces.push_back({0, 0, 0xFF, 0, 0, {{0x84, usb::kTransferBulk, 64, 0}}});
    c.interfaces.push_back({2, 0, 0xE0, 1, 1,
                            {{0x81, usb::kTransferInterrupt, 16, 1}, {0x82, usb::kTransferBulk, 64, 0},
                             {0x02, usb::kTransferBulk, 64, 0}}});
    // An OUT interrupt endpoint has no place on the HCI interface.
    if (brokenHci) c.interfaces.back().endpoints.push_back({0x05, usb::kTransferInterrupt, 16, 1});
    for (uint8_t alt = 0; alt < 3; ++alt)
        c.interfaces.push_back({3, alt, 0xE0, 1, 1,
                                {{0x83, usb::kTransferIsochronous, uint16_t(alt * 24), 1},
                                 {0x03, usb::kTransferIsochronous, uint16_t(alt * 24), 1}}});
    d.configurations.push_back(c);
    return d;
}

std::unique_ptr<usb::DeviceServer> serveDevice(const std::string& endpoint, bool brokenHci, DeviceLog* log) {
    usb::DeviceHandlers h;
    h.control = [log](const usb::DeviceRequest& r, const Bytes& data, Bytes*) {
        std::lock_guard<std::mutex> g(log->mutex);
        log->requests.push_back(r);
        log->commands.push_back(data);
        return dp::kReturnSuccess;
    };
    h.write = [log](uint8_t, Bytes bytes) {
        std::lock_guard<std::mutex> g(log->mutex);
        log->acl.push_back(std::move(bytes));
        return dp::kReturnSuccess;
    };
    h.isochWrite = [log](uint8_t, uint64_t frame, const std::vector<uint16_t>& lengths, Bytes) {
        std::lock_guard<std::mutex> g(log->mutex);
        log->isoch.emplace_back(frame, lengths);
        return dp::kReturnSuccess;
    };
    auto s = std::make_unique<usb::DeviceServer>(endpoint, makerDevice(brokenHci), std::move(h));
    EXPECT_TRUE(s->start());
    return s;
}

std::mutex gRxMutex;
std::vector<std::pair<uint8_t, Bytes>> gRx;
ZB_STATUS captureDeliver(ZB_RxPacketRecord* const* records, int32_t count) {
    {
        std::lock_guard<std::mutex> g(gRxMutex);
        for (int32_t i = 0; i < count; ++i)
            gRx.emplace_back(records[i]->packetType, Bytes(records[i]->bytes, records[i]->bytes + records[i]->length));
    }
    for (int32_t i = 0; i < count; ++i) ZB_USB_ReturnRxRecord(records[i]);
    return ZB_OK;
}
void ignoreError(ZB_STATUS) {}
const ZB_USBCalls kDeviceCalls = {testPacket, captureDeliver, ignoreError, recordFatal};

class UsbDeviceChoiceTest : public ::testing::Test {
protected:
    void SetUp() override {
        ZB_StackWrapperToken_Init();
        ZB_USB_SetCallsForTesting(&kDeviceCalls);
        ZB_USB_SetDeviceWaitMs(5000);
        setenv("BT_HCI_TRANSPORT", "USB", 1);
        // What an earlier case recorded: a count waited for must be this case's.
        gFatal.clear();
        {
            std::lock_guard<std::mutex> g(gRxMutex);
            gRx.clear();
        }
        Locked lock;
        ZB_InitFlags_Clear();
        ZB_ConfigTable_Init();
        ZB_Dispatch_Init(nullptr, noTimer);
    }
    void TearDown() override {
        {
            Locked lock;
            ZB_Transport_Terminate();
        }
        if (late_.joinable()) late_.join();
        ZB_USB_SetCallsForTesting(nullptr);
        ZB_USB_SetDeviceWaitMs(ZB_USB_DEVICE_WAIT_MS);
        unsetenv("BT_HCI_TRANSPORT");
    }
    DeviceLog brokenLog_, goodLog_;
    std::unique_ptr<usb::DeviceServer> broken_, good_;
    std::thread late_;
};

// The first device fails (a wrong endpoint on its HCI interface); init
// waits and opens the one that comes next, on the maker's interfaces 2
// and 3. Then every kind of packet both ways.
TEST_F(UsbDeviceChoiceTest, SkipsABrokenDeviceAndUsesTheNext) {
    broken_ = serveDevice("usbfake-broken", true, &brokenLog_);
    ASSERT_TRUE(tessel::testing::waitFor(
        [] { return dp::matchingService(dp::Matching::byClass(usb::kDeviceClassName)).valid(); }));
    late_ = std::thread([this] {
        std::this_thread::sleep_for(300ms);
        good_ = serveDevice("usbfake-good", false, &goodLog_);
    });
    {
        Locked lock;
        ASSERT_EQ(ZB_Transport_Init(), ZB_OK);
    }
    late_.join();

    Locked lock;
    gPacket = {1, 0x03, 0x0C, 0x00};
    EXPECT_EQ(ZB_Transport_SendRequest(1, 0x0C03, 0), ZB_HCI_TX_COMPLETE);
    gPacket = {2, 0x41, 0x20, 0x03, 0x00, 7, 8, 9};
    EXPECT_EQ(ZB_Transport_SendRequest(2, 0x2041, 3), ZB_HCI_TX_COMPLETE);
    gPacket = {3, 0x01, 0x00, 100};
    gPacket.resize(4 + 100, 0x5C);
    EXPECT_EQ(ZB_Transport_SendRequest(3, 0x0001, 97), ZB_HCI_TX_COMPLETE) << "SCO 3 + 97 bytes";
    EXPECT_EQ(ZB_Transport_SendRequest(3, 0x0001, 97), ZB_HCI_TX_COMPLETE);
    EXPECT_TRUE(gFatal.empty());

    // Events in 16-byte interrupt transfers, ACL in one bulk transfer.
    Bytes ev{0x0E, 20};
    for (uint8_t i = 0; i < 20; ++i) ev.push_back(i);
    good_->sendIn(0x81, Bytes(ev.begin(), ev.begin() + 16));
    good_->sendIn(0x81, Bytes(ev.begin() + 16, ev.end()));
    const Bytes acl{0x41, 0x20, 0x02, 0x00, 0xAA, 0xBB};
    good_->sendIn(0x82, acl);
    ZB_StackLock_Release();
    EXPECT_TRUE(tessel::testing::waitFor([] {
        std::lock_guard<std::mutex> g(gRxMutex);
        return gRx.size() == 2;
    }));
    EXPECT_TRUE(tessel::testing::waitFor([this] {
        std::lock_guard<std::mutex> g(goodLog_.mutex);
        return goodLog_.isoch.size() == 2 && goodLog_.acl.size() == 1 && goodLog_.commands.size() == 1;
    }));
    ZB_StackLock_Acquire();
    {
        std::lock_guard<std::mutex> g(gRxMutex);
        std::sort(gRx.begin(), gRx.end());
        EXPECT_EQ(gRx, (std::vector<std::pair<uint8_t, Bytes>>{{2, acl}, {4, ev}}));
    }
    std::lock_guard<std::mutex> g(goodLog_.mutex);
    EXPECT_TRUE(broken_->hostOpen()) << "the broken device was tried first";
    EXPECT_TRUE(brokenLog_.commands.empty());
    ASSERT_EQ(goodLog_.requests.size(), 1u);
    EXPECT_EQ(goodLog_.requests[0].requestType, 0x21);
    EXPECT_EQ(goodLog_.requests[0].request, 0xE0);
    EXPECT_EQ(goodLog_.requests[0].index, 2) << "the maker's HCI interface";
    EXPECT_EQ(goodLog_.commands[0], (Bytes{0x03, 0x0C, 0x00}));
    EXPECT_EQ(goodLog_.acl[0], (Bytes{0x41, 0x20, 0x03, 0x00, 7, 8, 9}));
    // Alternate setting 2: 48 bytes a frame; 16 frames a transfer at 1 ms.
    EXPECT_EQ(goodLog_.isoch[0].second, (std::vector<uint16_t>{48, 48, 4}));
    // The second follows the first without overlapping it: right after it
    // when sent in time, two frames after the bus's frame when sent later
    // (a busy machine can take longer than the first's 16 frames).
    EXPECT_GE(goodLog_.isoch[1].first, goodLog_.isoch[0].first + 16);
}


// What HCI hands over is the whole H4 packet; the device gets the packet
// without its indicator, its length the header's own (3 bytes for a
// command and for SCO, 4 for ACL with a 16-bit length) plus the payload.
TEST_F(UsbDeviceChoiceTest, EachPacketReachesTheDeviceWithItsOwnHeaderLength) {
    good_ = serveDevice("usbfake-good", false, &goodLog_);
    {
        Locked lock;
        ASSERT_EQ(ZB_Transport_Init(), ZB_OK);
    }
    Bytes longAcl = {2, 0x41, 0x20, 0x2C, 0x01};
    longAcl.resize(5 + 300, 0xAC);
    struct Case {
        Bytes packet;
        uint16_t handleOrOpcode;
        uint16_t length;
    };
    const std::vector<Case> commands = {
        {{1, 0x03, 0x0C, 0x00}, 0x0C03, 0},                   // Reset
        {{1, 0x1A, 0x0C, 0x01, 0x03}, 0x0C1A, 1},             // Write Scan Enable
        {{1, 0x24, 0x0C, 0x03, 0x0C, 0x02, 0x5A}, 0x0C24, 3}, // Write Class of Device
    };
    const std::vector<Case> acl = {
        {{2, 0x41, 0x20, 0x02, 0x00, 0xAA, 0xBB}, 0x2041, 2},
        {longAcl, 0x2041, 300},
    };
    {
        Locked lock;
        for (const auto& list : {commands, acl})
            for (const Case& c : list) {
                // The packet lies in a larger buffer, as HCI's does: what follows it is not sent.
                gPacket = c.packet;
                gPacket.resize(c.packet.size() + 8, 0xEE);
                EXPECT_EQ(ZB_Transport_SendRequest(c.packet[0], c.handleOrOpcode, c.length), ZB_HCI_TX_COMPLETE);
            }
        EXPECT_TRUE(gFatal.empty());
    }
    ASSERT_TRUE(tessel::testing::waitFor([this] {
        std::lock_guard<std::mutex> g(goodLog_.mutex);
        return goodLog_.commands.size() == 3 && goodLog_.acl.size() == 2;
    })) << "the device did not get every packet within 5 s";
    std::lock_guard<std::mutex> g(goodLog_.mutex);
    for (size_t i = 0; i < commands.size(); ++i) {
        const Bytes expected(commands[i].packet.begin() + 1, commands[i].packet.end());
        EXPECT_EQ(goodLog_.commands[i], expected) << "command " << i;
        EXPECT_EQ(goodLog_.requests[i].length, expected.size()) << "command " << i;
    }
    for (size_t i = 0; i < acl.size(); ++i)
        EXPECT_EQ(goodLog_.acl[i], Bytes(acl[i].packet.begin() + 1, acl[i].packet.end())) << "ACL " << i;
}

// Events, and the types HCI never sends, have no way to the device: the
// send fails and the stack is told, and nothing reaches a pipe.
TEST_F(UsbDeviceChoiceTest, PacketTypesUsbDoesNotCarryAreRefused) {
    good_ = serveDevice("usbfake-good", false, &goodLog_);
    {
        Locked lock;
        ASSERT_EQ(ZB_Transport_Init(), ZB_OK);
        for (uint8_t type : {uint8_t(0), uint8_t(4), uint8_t(5), uint8_t(7)}) {
            gPacket = {type, 0x0E, 0x04, 0x01, 0x03, 0x0C, 0x00};
            EXPECT_EQ(ZB_Transport_SendRequest(type, 0x0C03, 3), ZB_STATUS_OUT_OF_MEMORY) << "type " << int(type);
        }
        EXPECT_EQ(gFatal, std::vector<ZB_STATUS>(4, ZB_STATUS_OUT_OF_MEMORY));
        // A command still goes out afterwards.
        gPacket = {1, 0x03, 0x0C, 0x00};
        EXPECT_EQ(ZB_Transport_SendRequest(1, 0x0C03, 0), ZB_HCI_TX_COMPLETE);
    }
    ASSERT_TRUE(tessel::testing::waitFor([this] {
        std::lock_guard<std::mutex> g(goodLog_.mutex);
        return goodLog_.commands.size() == 1;
    })) << "the command after the refused packets did not arrive within 5 s";
    std::lock_guard<std::mutex> g(goodLog_.mutex);
    EXPECT_TRUE(goodLog_.acl.empty());
    EXPECT_TRUE(goodLog_.isoch.empty());
    EXPECT_EQ(goodLog_.commands[0], (Bytes{0x03, 0x0C, 0x00}));
}

} // namespace
