/*
 * Presents a connected Bluetooth keyboard or similar accessory to the system as a user HID device
 * and carries reports between the two. Creating the device and scheduling it on the queue are
 * separate steps, so requests can flow only after activation. Input reports pass straight through,
 * while get and set requests block the calling thread until the handler's answer arrives from
 * another thread. One lock guards the device pointer and another the single slot of request state,
 * so requests must come one at a time. Closing withdraws the device and fails a request still
 * waiting.
 */
#include "bluetooth/server/services/hid/virtual_hid_device.h"

#include <algorithm>
#include <cstring>

#include "bluetooth/server/clients/signposts.h"
#include "bluetooth/server/devices/device.h"
#include "bluetooth/server/devices/device_manager.h"
#include "bluetooth/stack/support/support.h"
#include "platform/log/log.h"

namespace kelp {
namespace {
const tessel::log::Logger kLog("com.corvex.bluetooth", "Server.HID");

namespace dp = tessel::deviceports;

// Identifiers of the extended reports the maker's accessories carry.
constexpr int64_t kExtendedData[] = {0x3B00000, 0x3B10000, 0x3B20000, 0x3B30000, 0x3B60000};

// The first word is the high half: words {1, 2} give 0x100000002.
uint64_t hostTime() {
    if (SignpostsEnabled()) return SignpostHidReport();
    uint32_t words[2] = {};
    ZB_AbsoluteTime_Get(words);
    return (uint64_t(words[0]) << 32) | words[1];
}

// The HID layer numbers report types from 0 (input); Bluetooth HID from 1.
uint8_t bluetoothReportType(uint32_t type) { return uint8_t(type + 1); }

dp::Return getReportCallback(void* context, uint32_t type, uint32_t reportId, uint8_t* report, size_t* length) {
    return static_cast<VirtualHidDevice*>(context)->onGetReport(type, reportId, report, length);
}

dp::Return setReportCallback(void* context, uint32_t type, uint32_t reportId, const uint8_t* report,
                             size_t length) {
    return static_cast<VirtualHidDevice*>(context)->onSetReport(type, reportId, report, length);
}

} // namespace

VirtualHidDevice::VirtualHidDevice(HidReportHandler* handler)
    : handler_(handler), queue_(tessel::dispatch::Queue::create("com.corvex.KelpClient.InputDevice")),
      properties_(tessel::prim::dict({{"Transport", "Bluetooth"}})) {}

VirtualHidDevice::~VirtualHidDevice() = default;

tessel::prim::Ref<tessel::prim::Dictionary> VirtualHidDevice::buildProperties(Device* device) {
    auto properties = tessel::prim::dict({{"Transport", "Bluetooth"}});
    if (device == nullptr) return properties;
    const BdAddr& address = device->getAddress();
    // The cast through int8_t keeps the sign, so an address byte of 0xDC is published as -36.
    properties->set("LocationID", int64_t(int8_t(address[2])));
    properties->set("SerialNumber", BDAddrToString(address.data()));
    properties->set("Product", device->getName());
    RefPtr<ByteBuffer> descriptor;
    uint16_t vendorId = 0, vendorIdSource = 0, productId = 0, version = 0;
    // Without a PnP record the descriptor and all four id properties are left out rather than
    // published as zeros.
    if (device->getPnpId(&descriptor, &vendorId, &vendorIdSource, &productId, &version)) {
        properties->set("ReportDescriptor",
                        tessel::prim::Data::make(ByteBuffer::data(descriptor), ByteBuffer::length(descriptor)));
        properties->set("VendorID", int64_t(vendorId));
        properties->set("VendorIDSource", int64_t(vendorIdSource));
        properties->set("ProductID", int64_t(productId));
        properties->set("VersionNumber", int64_t(version));
    }
    uint8_t authenticated = 0, category = 0;
    if (device->getQlinkHidInfo(&authenticated, &category)) {
        properties->set("Authenticated", authenticated != 0);
        properties->set("QLINKHIDAccessoryCategory", int64_t(category));
    }
    // The maker's accessories whose unplug report is the extended one.
    if (device->isCorvexHidAccessory()) {
        auto extended = tessel::prim::Array::make();
        for (int64_t value : kExtendedData) extended->append(value);
        properties->set("ExtendedData", extended);
    }
    return properties;
}

// Returns false and leaves hidDevice_ as it was when creation fails. With activateNow false the
// device stays idle until activate() schedules it.
bool VirtualHidDevice::createHidDevice(Device* device, bool activateNow) {
    properties_ = buildProperties(device);
    auto hid = dp::UserHidDevice::create(*properties_, dp::kUserHidStartWhenScheduled);
    if (!hid) {
        kLog.error("Failed to create HID device");
        return false;
    }
    // Both callbacks are registered before scheduling starts the device, so its first request
    // already finds them. They hold a bare pointer to this object, which must outlive the device's
    // use of them.
    hid->registerGetReportCallback(&getReportCallback, this);
    hid->registerSetReportCallback(&setReportCallback, this);
    if (activateNow) hid->scheduleWithQueue(queue_);
    std::lock_guard<std::mutex> guard(deviceLock_);
    hidDevice_ = std::move(hid);
    return true;
}

void VirtualHidDevice::releaseHidDevice() {
    std::shared_ptr<dp::UserHidDevice> hid;
    {
        // The pointer is moved out under the lock and torn down outside it, so threads calling
        // hidDevice() see null at once and are not held up by the cancel.
        std::lock_guard<std::mutex> guard(deviceLock_);
        hid = std::move(hidDevice_);
    }
    if (!hid) return;
    hid->unscheduleFromQueue(queue_);
    hid->cancel();
}

// Returns a shared reference, so a caller can go on using the device while another thread releases
// it.
std::shared_ptr<dp::UserHidDevice> VirtualHidDevice::hidDevice() const {
    std::lock_guard<std::mutex> guard(deviceLock_);
    return hidDevice_;
}

void VirtualHidDevice::open(Device* device) {
    createHidDevice(device, false);
    opened_ = true;
}

// Replaces the device with one built from the current properties and starts it at once. Input
// reports arriving between release and creation are discarded, and unlike close() this does not
// end a waiting request.
void VirtualHidDevice::republish(Device* device) {
    if (!opened_) return;
    releaseHidDevice();
    createHidDevice(device, true);
}

void VirtualHidDevice::activate() {
    if (auto hid = hidDevice()) hid->scheduleWithQueue(queue_);
}

void VirtualHidDevice::close() {
    // A second close finds no device and does nothing.
    if (!hidDevice()) return;
    releaseHidDevice();
    // Wakes a thread blocked in waitForRequest() with an error, since no answer may come any more.
    completeRequest(false, [] {});
}

// The object must have been allocated with new, and callers must not touch it after this call.
void VirtualHidDevice::destroy() {
    // The deletion waits behind every block already on the queue (a request
    // that is finishing), and runs elsewhere so that the queue is not
    // released by one of its own blocks.
    queue_->async([this] { tessel::dispatch::Queue::global()->async([this] { delete this; }); });
}

void VirtualHidDevice::inputReport(const uint8_t* data, size_t length) {
    auto hid = hidDevice();
    if (!hid) {
        kLog.info("The HID device hasn't fully opened yet, discarding input report");
        return;
    }
    hid->handleReport(hostTime(), data, length);
}

void VirtualHidDevice::getReportResult(bool success, const uint8_t* data, size_t length) {
    completeRequest(success, [&] {
        if (buffer_ == nullptr || length_ == nullptr) return;
        // On entry *length_ is the buffer's capacity, on return the bytes written: a 3-byte answer
        // to a 16-byte request sets it to 3, and a 20-byte answer is cut to 16. Null data gives 0.
        const size_t n = data != nullptr ? std::min(length, *length_) : 0;
        if (n != 0) std::memcpy(buffer_, data, n);
        *length_ = n;
    });
}

void VirtualHidDevice::setReportResult(bool success) { completeRequest(success, [] {}); }

uint32_t VirtualHidDevice::onGetReport(uint32_t type, uint32_t reportId, uint8_t* report, size_t* length) {
    if (report == nullptr || length == nullptr) return kHidReturnBadArgument;
    {
        // The destination must be in place before the request is sent, because the answer may
        // arrive before send() returns.
        std::lock_guard<std::mutex> guard(requestLock_);
        buffer_ = report;
        length_ = length;
    }
    // A feature request, type 2 here, goes to the handler as type 3.
    return waitForRequest(
        [&] { return handler_->getReport(this, bluetoothReportType(type), uint8_t(reportId)); });
}

uint32_t VirtualHidDevice::onSetReport(uint32_t type, uint32_t reportId, const uint8_t* report, size_t length) {
    return waitForRequest(
        [&] { return handler_->setReport(this, bluetoothReportType(type), uint8_t(reportId), report, length); });
}

// The request is marked waiting before it is sent, so that an answer that
// comes before the wait begins is kept; the lock is not held while sending,
// because sending takes the stack lock, under which the stack thread
// completes requests (and closes the device).
template <class Send>
uint32_t VirtualHidDevice::waitForRequest(Send send) {
    {
        std::lock_guard<std::mutex> guard(requestLock_);
        waiting_ = true;
        completed_ = false;
        result_ = false;
    }
    const bool sent = send();
    std::unique_lock<std::mutex> lock(requestLock_);
    // Clearing waiting_ makes completeRequest() drop a later answer, and the caller's buffer is
    // forgotten before it goes out of use.
    if (!sent) {
        waiting_ = false;
        buffer_ = nullptr;
        length_ = nullptr;
        return kHidReturnError;
    }
    // There is no timeout: a handler that accepted the request must lead to a result call, or
    // close() must end the wait. The predicate covers spurious wakeups and answers that came
    // before the wait.
    requestDone_.wait(lock, [this] { return completed_; });
    waiting_ = false;
    buffer_ = nullptr;
    length_ = nullptr;
    return result_ ? kHidReturnSuccess : kHidReturnError;
}

template <class Copy>
void VirtualHidDevice::completeRequest(bool success, Copy copy) {
    std::lock_guard<std::mutex> guard(requestLock_);
    // A late answer never writes into the buffer of a finished request.
    if (!waiting_ || completed_) return;
    result_ = success;
    // Runs under requestLock_ before completed_ is set, so the waiter cannot return and give up
    // its buffer during the copy.
    copy();
    completed_ = true;
    requestDone_.notify_all();
}

} // namespace kelp
