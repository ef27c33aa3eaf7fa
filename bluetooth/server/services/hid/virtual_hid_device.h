// One live HID host connection as the system's HID layer sees it: a user
// HID device (platform/deviceports) described by the remote device's
// record, fed with its input reports, whose get-report and set-report
// requests go to the HID host profile over the air through
// HidReportHandler and wait for their answer.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>

#include "platform/deviceports/user_hid.h"
#include "platform/dispatch/dispatch.h"
#include "platform/primlib/values.h"

namespace kelp {

class Device;
class VirtualHidDevice;

// The HID layer's answers to a report request.
inline constexpr uint32_t kHidReturnSuccess = 0;
inline constexpr uint32_t kHidReturnError = 0xE00002BC;
inline constexpr uint32_t kHidReturnBadArgument = 0xE00002C2;

// Report types in the Bluetooth HID numbering.
inline constexpr uint8_t kHidReportTypeInput = 1;
inline constexpr uint8_t kHidReportTypeOutput = 2;
inline constexpr uint8_t kHidReportTypeFeature = 3;

// What sends a virtual device's report requests over the air; true when
// the request went out (its answer then comes back through the virtual
// device's result operations).
class HidReportHandler {
public:
    virtual bool getReport(VirtualHidDevice* device, uint8_t reportType, uint8_t reportId) = 0;
    virtual bool setReport(VirtualHidDevice* device, uint8_t reportType, uint8_t reportId, const uint8_t* data,
                           size_t length) = 0;

protected:
    ~HidReportHandler() = default;
};

class VirtualHidDevice {
public:
    explicit VirtualHidDevice(HidReportHandler* handler);
    VirtualHidDevice(const VirtualHidDevice&) = delete;
    VirtualHidDevice& operator=(const VirtualHidDevice&) = delete;

    // Creates the user HID device, inactive until activate.
    virtual void open(Device* device);
    // Replaces the user HID device with one of fresh properties, active at
    // once (only while opened).
    virtual void republish(Device* device);
    virtual void activate();
    // Releases the user HID device; a waiting request fails.
    virtual void close();
    // The object deletes itself once its queue has drained; the owner
    // closes it first and never deletes it.
    virtual void destroy();
    virtual void inputReport(const uint8_t* data, size_t length);
    virtual void getReportResult(bool success, const uint8_t* data, size_t length);
    virtual void setReportResult(bool success);

    // The properties a device is published with.
    static tessel::prim::Ref<tessel::prim::Dictionary> buildProperties(Device* device);
    // The user HID device (null before open or after close), for tests.
    std::shared_ptr<tessel::deviceports::UserHidDevice> hidDevice() const;
    const tessel::dispatch::QueuePtr& queue() const { return queue_; }

    // The HID layer's callbacks (run on the queue); public for the tests
    // that play the HID layer directly.
    uint32_t onGetReport(uint32_t type, uint32_t reportId, uint8_t* report, size_t* length);
    uint32_t onSetReport(uint32_t type, uint32_t reportId, const uint8_t* report, size_t length);

protected:
    virtual ~VirtualHidDevice();

private:
    bool createHidDevice(Device* device, bool activateNow);
    void releaseHidDevice();
    template <class Send>
    uint32_t waitForRequest(Send send);
    template <class Copy>
    void completeRequest(bool success, Copy copy);

    HidReportHandler* handler_;
    bool opened_ = false;
    mutable std::mutex deviceLock_; // guards hidDevice_
    std::shared_ptr<tessel::deviceports::UserHidDevice> hidDevice_;
    tessel::dispatch::QueuePtr queue_;
    tessel::prim::Ref<tessel::prim::Dictionary> properties_;

    // The waiting request.
    std::mutex requestLock_;
    std::condition_variable requestDone_;
    bool waiting_ = false;
    bool completed_ = false;
    bool result_ = false;
    uint8_t* buffer_ = nullptr;
    size_t* length_ = nullptr;
};

} // namespace kelp
