// The controller as a USB device ("Bluetooth USB Host Controller", class
// 0xE0), laid out as the Core Specification's USB transport: interface 0
// with the interrupt IN (events), bulk IN and bulk OUT (ACL) endpoints,
// interface 1 with isochronous endpoints in alternate settings 0 to 2
// (SCO). Commands arrive as class control requests. Served through the
// USB host access of DevicePorts; the host finds it by its registry
// properties.
#include <sys/eventfd.h>
#include <unistd.h>

#include <deque>
#include <mutex>

#include "platform/base/fd.h"
#include "platform/btcontroller/controller.h"
#include "platform/btcontroller/frontend.h"
#include "platform/btcontroller/hci.h"
#include "platform/deviceports/usb_host.h"
#include "platform/log/log.h"

namespace tessel::btc {

namespace {

namespace dp = tessel::deviceports;
namespace usb = tessel::deviceports::usb;

const log::Logger kLog("com.corvex.btcontroller", "USB");

constexpr uint8_t kInterruptIn = 0x81;
constexpr uint8_t kBulkIn = 0x82;
constexpr uint8_t kBulkOut = 0x02;
constexpr uint8_t kIsochIn = 0x83;
constexpr uint8_t kIsochOut = 0x03;
// Events reach the host in transfers of the interrupt endpoint's packet
// size, as on a real bus.
constexpr uint16_t kInterruptMaxPacket = 16;
constexpr uint16_t kBulkMaxPacket = 64;

usb::DeviceDescription description() {
    usb::DeviceDescription d;
    d.name = "Bluetooth USB Host Controller";
    d.vendorName = "Tessel";
    d.productName = "Bluetooth USB Host Controller";
    d.idVendor = 0xF055;
    d.idProduct = 0xB100;
    d.deviceClass = 0xE0;
    d.locationId = 0x14100000;
    d.frameListTime = 1000;
    usb::ConfigurationDescriptor c;
    c.value = 1;
    c.interfaces.push_back({0, 0, 0xE0, 0x01, 0x01,
                            {{kInterruptIn, usb::kTransferInterrupt, kInterruptMaxPacket, 1},
                             {kBulkIn, usb::kTransferBulk, kBulkMaxPacket, 0},
                             {kBulkOut, usb::kTransferBulk, kBulkMaxPacket, 0}}});
    // Alternate settings by voice channels: 0, 9 and 17 bytes a frame.
    const uint16_t isoch[] = {0, 9, 17};
    for (uint8_t alt = 0; alt < 3; ++alt)
        c.interfaces.push_back({1, alt, 0xE0, 0x01, 0x01,
                                {{kIsochIn, usb::kTransferIsochronous, isoch[alt], 1},
                                 {kIsochOut, usb::kTransferIsochronous, isoch[alt], 1}}});
    d.configurations.push_back(std::move(c));
    return d;
}

class UsbFrontEnd final : public DeviceFrontEnd {
public:
    bool open(const ControllerOptions& options, std::string* error) override {
        wake_.reset(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
        if (!wake_) return *error = "eventfd failed", false;
        usb::DeviceHandlers h;
        h.control = [this](const usb::DeviceRequest& r, const std::vector<uint8_t>& data, std::vector<uint8_t>*) {
            // The HCI class request carries one command; nothing else is
            // answered (a stall).
            if (r.requestType != 0x21 || r.request != 0xE0 || data.size() < 3 || size_t(data[2]) + 3 != data.size())
                return dp::kReturnUnsupported;
            fromHost(hci::kCommand, data);
            return dp::kReturnSuccess;
        };
        h.write = [this](uint8_t address, std::vector<uint8_t> bytes) {
            if (address != kBulkOut) return dp::kReturnBadArgument;
            fromHost(hci::kAcl, std::move(bytes));
            return dp::kReturnSuccess;
        };
        h.isochWrite = [this](uint8_t, uint64_t, const std::vector<uint16_t>&, std::vector<uint8_t> bytes) {
            fromHost(hci::kSco, std::move(bytes));
            return dp::kReturnSuccess;
        };
        server_ = std::make_unique<usb::DeviceServer>("btusb-" + options.id, description(), std::move(h));
        if (!server_->start()) {
            server_.reset();
            return *error = "cannot serve the USB device (another controller of this id?)", false;
        }
        return true;
    }

    void toHost(uint8_t type, std::span<const uint8_t> packet) override {
        if (!server_ || !powered_ || !server_->hostOpen()) return;
        if (type == hci::kEvent) {
            for (size_t at = 0; at < packet.size(); at += kInterruptMaxPacket) {
                const size_t n = std::min<size_t>(kInterruptMaxPacket, packet.size() - at);
                server_->sendIn(kInterruptIn, std::vector<uint8_t>(packet.begin() + long(at), packet.begin() + long(at + n)));
            }
        } else if (type == hci::kAcl) {
            server_->sendIn(kBulkIn, std::vector<uint8_t>(packet.begin(), packet.end()));
        }
        // SCO to the host would go on the isochronous IN endpoint, which
        // the host does not read.
    }

    int pollFd() const override { return wake_.get(); }

    void service() override {
        uint64_t n;
        while (::read(wake_.get(), &n, sizeof n) > 0) {
        }
        std::deque<std::pair<uint8_t, std::vector<uint8_t>>> in;
        {
            std::lock_guard<std::mutex> g(mutex_);
            in.swap(inbox_);
        }
        for (auto& [type, bytes] : in)
            if (powered_ && toCore_) toCore_(type, bytes);
    }

    void powerChanged(bool on) override {
        powered_ = on;
        if (on) return;
        if (server_) server_->clearIn();
        std::lock_guard<std::mutex> g(mutex_);
        inbox_.clear();
    }

    void close() override {
        if (server_) server_->stop();
        server_.reset();
    }

private:
    // On the server's thread: queued for the loop thread.
    void fromHost(uint8_t type, std::vector<uint8_t> bytes) {
        {
            std::lock_guard<std::mutex> g(mutex_);
            inbox_.emplace_back(type, std::move(bytes));
        }
        const uint64_t one = 1;
        if (::write(wake_.get(), &one, sizeof one) < 0) kLog.error("cannot wake the loop");
    }

    std::unique_ptr<usb::DeviceServer> server_;
    UniqueFd wake_;
    std::mutex mutex_;
    std::deque<std::pair<uint8_t, std::vector<uint8_t>>> inbox_;
    bool powered_ = true;
};

} // namespace

std::unique_ptr<DeviceFrontEnd> makeUsbFrontEnd() { return std::make_unique<UsbFrontEnd>(); }

} // namespace tessel::btc
