// USB host access against a simulated device served in the same process
// (its DeviceServer is a driver like any other: the host reaches it over
// the user-client socket).
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <mutex>
#include <thread>

#include "platform/deviceports/usb_host.h"
#include "platform/runloop/runloop.h"
#include "platform/testing/testing.h"

namespace {

using namespace std::chrono_literals;
using namespace tessel::deviceports;
using tessel::runloop::RunLoop;
using Bytes = std::vector<uint8_t>;

usb::DeviceDescription testDevice() {
    usb::DeviceDescription d;
    d.name = "Test Radio";
    d.vendorName = "Maker";
    d.productName = "Test Radio";
    d.idVendor = 0x1234;
    d.idProduct = 0x5678;
    d.deviceClass = 0xE0;
    d.locationId = 0x14200000;
    d.frameListTime = 125;
    usb::ConfigurationDescriptor c;
    c.value = 3;
    c.interfaces.push_back({0, 0, 0xE0, 1, 1,
                            {{0x81, usb::kTransferInterrupt, 16, 1}, {0x82, usb::kTransferBulk, 64, 0},
                             {0x02, usb::kTransferBulk, 64, 0}}});
    c.interfaces.push_back({1, 0, 0xE0, 1, 1, {{0x03, usb::kTransferIsochronous, 0, 1}}});
    c.interfaces.push_back({1, 2, 0xE0, 1, 1, {{0x03, usb::kTransferIsochronous, 48, 1}}});
    d.configurations.push_back(c);
    return d;
}

// What the device saw, written on the server thread.
struct Seen {
    std::mutex mutex;
    std::vector<usb::DeviceRequest> requests;
    std::vector<Bytes> controlData;
    std::vector<std::pair<uint8_t, Bytes>> writes;
    uint64_t isochFrame = 0;
    std::vector<uint16_t> isochLengths;
    Bytes isochBytes;
};

class UsbHostTest : public ::testing::Test {
protected:
    void SetUp() override {
        usb::DeviceHandlers h;
        h.control = [this](const usb::DeviceRequest& r, const Bytes& data, Bytes* in) {
            std::lock_guard<std::mutex> g(seen_.mutex);
            seen_.requests.push_back(r);
            seen_.controlData.push_back(data);
            if (in) *in = Bytes(r.length, 0xAB);
            return kReturnSuccess;
        };
        h.write = [this](uint8_t address, Bytes bytes) {
            std::lock_guard<std::mutex> g(seen_.mutex);
            seen_.writes.emplace_back(address, std::move(bytes));
            return kReturnSuccess;
        };
        h.isochWrite = [this](uint8_t, uint64_t frame, const std::vector<uint16_t>& lengths, Bytes bytes) {
            std::lock_guard<std::mutex> g(seen_.mutex);
            seen_.isochFrame = frame;
            seen_.isochLengths = lengths;
            seen_.isochBytes = std::move(bytes);
            return kReturnSuccess;
        };
        server_ = std::make_unique<usb::DeviceServer>("usbtest", testDevice(), std::move(h));
        ASSERT_TRUE(server_->start());
        ASSERT_TRUE(tessel::testing::waitFor([] { return matchingService(Matching::byClass(usb::kDeviceClassName)).valid(); }));
        service_ = matchingService(Matching::byClass(usb::kDeviceClassName));
        ASSERT_EQ(usb::Device::create(service_, &device_), kReturnSuccess);
        device_->setEventTarget(Target::runLoop(RunLoop::current()));
    }
    void TearDown() override {
        if (device_) device_->close();
        server_->stop();
    }

    // Opens the device, selects its configuration and opens interface 0.
    std::shared_ptr<usb::Interface> openHci() {
        EXPECT_EQ(device_->open(), kReturnSuccess);
        EXPECT_EQ(device_->setConfiguration(3), kReturnSuccess);
        std::shared_ptr<usb::Interface> i;
        EXPECT_EQ(device_->openInterface(0, &i), kReturnSuccess);
        if (i) i->setEventTarget(Target::runLoop(RunLoop::current()));
        return i;
    }

    Seen seen_;
    std::unique_ptr<usb::DeviceServer> server_;
    Entry service_;
    std::shared_ptr<usb::Device> device_;
};

TEST_F(UsbHostTest, RegistryPropertiesAndDescriptors) {
    EXPECT_EQ(service_.stringProperty(usb::kProductNameKey), "Test Radio");
    EXPECT_EQ(service_.stringProperty(usb::kVendorNameKey), "Maker");
    EXPECT_EQ(service_.intProperty(usb::kDeviceClassKey), 0xE0);
    EXPECT_EQ(device_->name(), "Test Radio");
    EXPECT_EQ(device_->vendor(), 0x1234);
    EXPECT_EQ(device_->product(), 0x5678);
    EXPECT_EQ(device_->location(), 0x14200000u);

    uint8_t count = 0;
    ASSERT_EQ(device_->configurationCount(&count), kReturnSuccess);
    ASSERT_EQ(count, 1);
    usb::ConfigurationDescriptor c;
    ASSERT_EQ(device_->configuration(0, &c), kReturnSuccess);
    EXPECT_EQ(c.value, 3);
    ASSERT_EQ(c.interfaces.size(), 3u);
    EXPECT_EQ(c.interfaces[2].alternate, 2);
    ASSERT_EQ(c.interfaces[0].endpoints.size(), 3u);
    EXPECT_EQ(c.interfaces[0].endpoints[0].maxPacketSize, 16);
    EXPECT_EQ(c.interfaces[0].endpoints[1].transferType, usb::kTransferBulk);
    EXPECT_EQ(device_->configuration(1, &c), kReturnNotFound);

    uint32_t frameTime = 0;
    ASSERT_EQ(device_->frameListTime(&frameTime), kReturnSuccess);
    EXPECT_EQ(frameTime, 125u);
}

TEST_F(UsbHostTest, OpenIsExclusiveAndNeededForTransfers) {
    EXPECT_EQ(device_->setConfiguration(3), kReturnNotOpen);
    ASSERT_EQ(device_->open(), kReturnSuccess);
    std::shared_ptr<usb::Device> other;
    ASSERT_EQ(usb::Device::create(service_, &other), kReturnSuccess);
    EXPECT_EQ(other->open(), kReturnExclusiveAccess);
    std::shared_ptr<usb::Interface> i;
    EXPECT_EQ(device_->openInterface(0, &i), kReturnNotReady) << "no configuration selected yet";
    EXPECT_EQ(device_->setConfiguration(9), kReturnNotFound);
    ASSERT_EQ(device_->setConfiguration(3), kReturnSuccess);
    EXPECT_EQ(device_->openInterface(7, &i), kReturnNotFound);

    // Once the first closes, the other may have it.
    device_->close();
    EXPECT_TRUE(tessel::testing::waitFor([&] { return other->open() == kReturnSuccess; }));
}

TEST_F(UsbHostTest, ControlRequestsBothWays) {
    openHci();
    std::vector<std::pair<Return, Bytes>> done;
    auto record = [&](Return s, Bytes b) { done.emplace_back(s, std::move(b)); };
    ASSERT_EQ(device_->deviceRequest({0x21, 0xE0, 0, 0, 3}, {0x03, 0x0C, 0x00}, record), kReturnSuccess);
    ASSERT_EQ(device_->deviceRequest({0xA1, 0x01, 0, 0, 4}, {}, record), kReturnSuccess);
    EXPECT_EQ(device_->deviceRequest({0x21, 0xE0, 0, 0, 5}, {1, 2}, record), kReturnBadArgument)
        << "OUT data must be as long as the request says";
    ASSERT_TRUE(RunLoop::current().runUntil([&] { return done.size() == 2; }, 5s));
    EXPECT_EQ(done[0], (std::pair<Return, Bytes>{kReturnSuccess, {}}));
    EXPECT_EQ(done[1], (std::pair<Return, Bytes>{kReturnSuccess, Bytes(4, 0xAB)}));
    std::lock_guard<std::mutex> g(seen_.mutex);
    ASSERT_EQ(seen_.requests.size(), 2u);
    EXPECT_EQ(seen_.requests[0].request, 0xE0);
    EXPECT_EQ(seen_.controlData[0], (Bytes{0x03, 0x0C, 0x00}));
}

TEST_F(UsbHostTest, ReadsCompleteInOrderAndSplitLargeTransfers) {
    auto hci = openHci();
    ASSERT_TRUE(hci);
    std::vector<Bytes> got;
    std::function<void(Return, Bytes)> again;
    // Read 8 bytes at a time, as a reader that resubmits on completion.
    again = [&](Return s, Bytes b) {
        if (s == kReturnNotOpen) return; // the read left waiting at close
        ASSERT_EQ(s, kReturnSuccess);
        got.push_back(std::move(b));
        hci->readPipe(0x81, 8, again);
    };
    server_->sendIn(0x81, {1, 2, 3}); // before the read: kept for it
    ASSERT_EQ(hci->readPipe(0x81, 8, again), kReturnSuccess);
    ASSERT_TRUE(RunLoop::current().runUntil([&] { return got.size() == 1; }, 5s));
    Bytes twenty(20);
    for (size_t i = 0; i < twenty.size(); ++i) twenty[i] = uint8_t(i);
    server_->sendIn(0x81, twenty);
    ASSERT_TRUE(RunLoop::current().runUntil([&] { return got.size() == 4; }, 5s));
    EXPECT_EQ(got[0], (Bytes{1, 2, 3}));
    EXPECT_EQ(got[1], Bytes(twenty.begin(), twenty.begin() + 8));
    EXPECT_EQ(got[2], Bytes(twenty.begin() + 8, twenty.begin() + 16));
    EXPECT_EQ(got[3], Bytes(twenty.begin() + 16, twenty.end()));

    // Closing ends the read still waiting.
    std::atomic<Return> last{kReturnSuccess};
    again = [&](Return s, Bytes) { last = s; };
    hci->readPipe(0x82, 64, again);
    std::this_thread::sleep_for(50ms);
    device_->close();
    EXPECT_TRUE(RunLoop::current().runUntil([&] { return last.load() == kReturnNotOpen; }, 5s));
}

TEST_F(UsbHostTest, PipeChecks) {
    auto hci = openHci();
    ASSERT_TRUE(hci);
    // Completions through the run loop; refusals the driver makes come
    // back as completions, those the host can see at once as the call's answer.
    std::vector<Return> results;
    auto rec = [&](Return s, Bytes) { results.push_back(s); };
    ASSERT_EQ(hci->writePipe(0x02, {9, 8, 7}, rec), kReturnSuccess);
    ASSERT_EQ(hci->readPipe(0x85, 64, rec), kReturnSuccess);
    ASSERT_EQ(hci->writePipe(0x03, {1}, rec), kReturnSuccess);
    EXPECT_EQ(hci->writePipe(0x82, {1}, rec), kReturnBadArgument) << "an IN address is not written";
    EXPECT_EQ(hci->readPipe(0x02, 8, rec), kReturnBadArgument) << "an OUT address is not read";
    ASSERT_TRUE(RunLoop::current().runUntil([&] { return results.size() == 3; }, 5s));
    std::sort(results.begin(), results.end());
    EXPECT_EQ(results, (std::vector<Return>{kReturnSuccess, kReturnBadArgument, kReturnBadArgument}));
    std::lock_guard<std::mutex> g(seen_.mutex);
    ASSERT_FALSE(seen_.writes.empty());
    EXPECT_EQ(seen_.writes[0], (std::pair<uint8_t, Bytes>{0x02, {9, 8, 7}}));
}

TEST_F(UsbHostTest, IsochronousWritesByFrame) {
    openHci();
    std::shared_ptr<usb::Interface> sco;
    ASSERT_EQ(device_->openInterface(1, &sco), kReturnSuccess);
    EXPECT_EQ(sco->endpoints()[0].maxPacketSize, 0);
    ASSERT_EQ(sco->setAlternate(2), kReturnSuccess);
    EXPECT_EQ(sco->setAlternate(5), kReturnNotFound);
    ASSERT_EQ(sco->endpoints().size(), 1u);
    EXPECT_EQ(sco->endpoints()[0].maxPacketSize, 48);
    sco->setEventTarget(Target::runLoop(RunLoop::current()));

    uint64_t f1 = 0, f2 = 0;
    ASSERT_EQ(device_->busFrameNumber(&f1), kReturnSuccess);
    std::this_thread::sleep_for(5ms);
    ASSERT_EQ(device_->busFrameNumber(&f2), kReturnSuccess);
    EXPECT_GE(f2, f1 + 40) << "125 us frames";

    std::vector<Return> results;
    auto rec = [&](Return s, Bytes) { results.push_back(s); };
    Bytes pkt(100, 0x5A);
    EXPECT_EQ(sco->writeIsochPipe(0x03, pkt, f2 + 2, {48, 48, 3}, rec), kReturnBadArgument) << "lengths must add up";
    ASSERT_EQ(sco->writeIsochPipe(0x03, pkt, f2 + 2, {48, 48, 4}, rec), kReturnSuccess);
    ASSERT_EQ(sco->writeIsochPipe(0x03, Bytes(49), f2 + 2, {49}, rec), kReturnSuccess);
    ASSERT_TRUE(RunLoop::current().runUntil([&] { return results.size() == 2; }, 5s));
    EXPECT_EQ(results[0], kReturnSuccess);
    EXPECT_EQ(results[1], kReturnBadArgument) << "a frame over the endpoint's packet size";
    std::lock_guard<std::mutex> g(seen_.mutex);
    EXPECT_EQ(seen_.isochFrame, f2 + 2);
    EXPECT_EQ(seen_.isochLengths, (std::vector<uint16_t>{48, 48, 4}));
    EXPECT_EQ(seen_.isochBytes, pkt);
}

} // namespace
